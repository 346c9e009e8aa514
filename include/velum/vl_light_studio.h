// C++ only. Light studios: a light-studio entity whose child lights light a
// view. The ambient, fill and key kinds are plain studios a session view
// keeps one of each; the artificial kind's interface adds its fixed and
// real-time light lists.
#ifndef VELUM_VL_LIGHT_STUDIO_H
#define VELUM_VL_LIGHT_STUDIO_H

#include "velum/vl_base.h"

namespace velum {

class Light;

class VL_API LightStudio : public Entity {
 public:
  explicit LightStudio(_KtEntity *entity) noexcept : Entity(entity) {}
  ~LightStudio() override;
  // Slot 5: the studio's intensity scale (stored as 0 below 0.01); VL_INVALID without an entity.
  virtual KtStatus SetIntensityScale(float scale);
  // 1 when the light's entity is a light child of the studio's entity.
  int ContainsLight(Light *light) noexcept;
};

// A studio for real-time display; the light-studio interface alone.
class VL_API RealTimeLightStudio : public LightStudio {
 public:
  using LightStudio::LightStudio;
  ~RealTimeLightStudio() override;
};
class VL_API RealTimeLightStudioImpl : public RealTimeLightStudio {
 public:
  using RealTimeLightStudio::RealTimeLightStudio;
  ~RealTimeLightStudioImpl() override;
};

class VL_API AmbientLightStudio : public LightStudio {
 public:
  using LightStudio::LightStudio;
  ~AmbientLightStudio() override;
};
class VL_API AmbientLightStudioImpl : public AmbientLightStudio {
 public:
  using AmbientLightStudio::AmbientLightStudio;
  ~AmbientLightStudioImpl() override;
};
class VL_API FillLightStudio : public LightStudio {
 public:
  using LightStudio::LightStudio;
  ~FillLightStudio() override;
};
class VL_API FillLightStudioImpl : public FillLightStudio {
 public:
  using FillLightStudio::FillLightStudio;
  ~FillLightStudioImpl() override;
};
class VL_API KeyLightStudio : public LightStudio {
 public:
  using LightStudio::LightStudio;
  ~KeyLightStudio() override;
};
class VL_API KeyLightStudioImpl : public KeyLightStudio {
 public:
  using KeyLightStudio::KeyLightStudio;
  ~KeyLightStudioImpl() override;
};

class VL_API ArtificialLightStudio : public LightStudio {
 public:
  using LightStudio::LightStudio;
  ~ArtificialLightStudio() override;
  virtual KtStatus AddFixedLight(Light *light) = 0;  // 6
  virtual KtStatus RemoveFixedLight(Light *light) = 0;
  virtual KtStatus AddRealTimeLight(Light *light) = 0;
  virtual KtStatus RemoveRealTimeLight(Light *light) = 0;
  virtual Light *GetFixedLight(unsigned index) = 0;
  virtual Light *GetRealTimeLight(unsigned index) = 0;  // 11
};

}  // namespace velum

#endif
