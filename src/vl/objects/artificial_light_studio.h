// C++ only. The artificial light studio every session view owns: the
// user's own lights, in a light-studio entity "Artificial Light Studio"
// that holds two light studios, "Fixed Light Studio" (marked for the
// standard renders) and "RealTime Light Studio" (marked for real-time
// renders). Each light object handed in belongs to the studio from then
// on and its entity sits below the matching part; both lists keep their
// lights in the order they were added (or found, for a restored view).
// Included by the session view and the layer's tests; driven from one
// thread, like the rest of the layer.
#ifndef VL_OBJECTS_ARTIFICIAL_LIGHT_STUDIO_H
#define VL_OBJECTS_ARTIFICIAL_LIGHT_STUDIO_H

#include "velum/vl_light_studio.h"
#include "velum/vl_lists.h"

namespace velum {

inline constexpr char kArtificialLightStudioName[] = "Artificial Light Studio";
inline constexpr char kFixedLightStudioName[] = "Fixed Light Studio";
inline constexpr char kRealTimeLightStudioName[] = "RealTime Light Studio";

// A new light-studio entity of that name on the "light studio" interface,
// aligned to the world (0x60800A := 0) and fixed in it; null when refused.
VL_API _KtEntity *CreateLightStudioEntity(const char *name) noexcept;
// Mark a studio for the standard renders (usage GI, STANDARD, AUTO) or the
// real-time ones (ACTIVE), real-time shadows on; the usage write's status.
VL_API KtStatus SetLightStudioStandard(_KtEntity *studio) noexcept;
VL_API KtStatus SetLightStudioRealTime(_KtEntity *studio) noexcept;

class VL_API ArtificialLightStudioImpl : public ArtificialLightStudio {
 public:
  // Wraps the studio: lights already below its parts are listed in entity
  // order, parts missing are made, marked and attached.
  explicit ArtificialLightStudioImpl(_KtEntity *studio) noexcept;
  // Destroys every light held, the two parts, then the studio.
  ~ArtificialLightStudioImpl() override;
  ArtificialLightStudioImpl(const ArtificialLightStudioImpl &) = delete;
  ArtificialLightStudioImpl &operator=(const ArtificialLightStudioImpl &) = delete;

  // VL_INVALID for no light, a light without an entity or a list that
  // cannot grow; else the status of attaching it (the light is kept either way).
  KtStatus AddFixedLight(Light *light) noexcept override;
  // VL_INVALID for a light not in the list; else the detach's status. The
  // light goes back to the caller.
  KtStatus RemoveFixedLight(Light *light) noexcept override;
  KtStatus AddRealTimeLight(Light *light) noexcept override;
  KtStatus RemoveRealTimeLight(Light *light) noexcept override;
  // The index-th light added (from 0); null past the end.
  Light *GetFixedLight(unsigned index) noexcept override;
  Light *GetRealTimeLight(unsigned index) noexcept override;

  // A session view's studio: around the "Artificial Light Studio" below
  // the view entity, else around a new one; null without memory.
  static ArtificialLightStudioImpl *ForView(_KtEntity *view) noexcept;
  // A new light object wrapping the light entity (the caller owns it).
  static Light *CreateLight(_KtEntity *light) noexcept;

  _KtEntity *GetFixedStudioEntity() const noexcept { return mFixedStudio; }
  _KtEntity *GetRealTimeStudioEntity() const noexcept { return mRealTimeStudio; }

 private:
  _KtEntity *mRealTimeStudio;  // owned
  _KtEntity *mFixedStudio;     // owned
  GenListHdlr *mFixedLights;     // of Light*, owned with the lights
  GenListHdlr *mRealTimeLights;  // of Light*, owned with the lights
};

}  // namespace velum

#endif
