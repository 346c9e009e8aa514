// C++ only. The natural light studio: a light studio lit by daylight, its
// light named "Sun" placed by altitude and azimuth or by place, date and
// time, its other lights the sky lights. A session view hands it a copy of
// the studio for real-time rendering, whose sun follows every placement.
#ifndef VELUM_VL_NATURAL_LIGHT_STUDIO_H
#define VELUM_VL_NATURAL_LIGHT_STUDIO_H

#include "velum/vl_light_studio.h"

namespace velum {

class VL_API NaturalLightStudio : public LightStudio {
 public:
  using LightStudio::LightStudio;
  ~NaturalLightStudio() override;
  // Slots 6-10. Angles in the sun light's units (degrees); VL_INVALID
  // without an entity or a "Sun" light.
  virtual KtStatus SetAltitudeAzimuth(float altitude, float azimuth) = 0;
  virtual KtStatus GetAltitudeAzimuth(float *altitude, float *azimuth) = 0;
  // The north angle turns the sun's north (0, 1, 0) about its up.
  virtual KtStatus SetLocationTime(int year, int month, int day, int hour, int minute, int second, int zone,
                                   float latitude, float longitude, float northAngle) = 0;
  virtual KtStatus GetSunIntensity(float *intensity) = 0;
  virtual KtStatus SetSunIntensity(float intensity) = 0;
};

class VL_API NaturalLightStudioImpl : public NaturalLightStudio {
 public:
  class VL_API LightIterator {
   public:
    virtual ~LightIterator();
    virtual Light *GetFirst() = 0;
    virtual Light *GetNext() = 0;
    virtual bool IsEnd() = 0;
  };
  class VL_API LightVector {
   public:
    virtual ~LightVector();
    virtual void AddLight(Light *light) = 0;
    // Removes the entry (not the light object); an index past the end does nothing.
    virtual void RemoveLight(unsigned index) = 0;
    // A new iterator the caller deletes.
    virtual LightIterator *CreateLightIterator() = 0;
  };

  // Wraps the studio entity, finds its sun and lists its sky lights.
  explicit NaturalLightStudioImpl(_KtEntity *entity) noexcept;
  // Destroys the real-time copy, the light objects and the studio entity.
  ~NaturalLightStudioImpl() override;
  NaturalLightStudioImpl(const NaturalLightStudioImpl &) = delete;
  NaturalLightStudioImpl &operator=(const NaturalLightStudioImpl &) = delete;

  KtStatus SetAltitudeAzimuth(float altitude, float azimuth) override;
  KtStatus GetAltitudeAzimuth(float *altitude, float *azimuth) override;
  KtStatus SetLocationTime(int year, int month, int day, int hour, int minute, int second, int zone, float latitude,
                           float longitude, float northAngle) override;
  // The sun intensity last set or learnt (1.0 at first).
  KtStatus GetSunIntensity(float *intensity) override;
  KtStatus SetSunIntensity(float intensity) override;

  // The object of the "Sun" light (without an entity when there is none).
  Light *GetSunLight() noexcept;
  // A new iterator over the sky lights; the caller deletes it.
  LightIterator *GetSkyLightIterator() noexcept;
  _KtEntity *GetRealTimeSun() const noexcept { return mRealTimeSun; }
  KtStatus SetRealTimeSunShadows(int shadows) noexcept;
  // Takes the view's real-time copy of the studio (owned from now on; a
  // different earlier copy is destroyed) and tunes it for the real-time renderer.
  void SetRealTimeSunStudio(_KtEntity *studio, int shadows) noexcept;
  void _PopulateSkyLights() noexcept;

 private:
  bool SunValid() noexcept;
  _KtEntity *mRealTimeSunStudio;
  _KtEntity *mRealTimeSun;
  Light *mSunLight;
  float mSunIntensity;
  LightVector *mSkyLights;
};

}  // namespace velum

#endif
