// C++ only. A light entity edited by the shader-table numbers of its
// shader's arguments. Every operation maps the light's current shader to
// the argument it touches; a light whose shader has no such argument is
// left alone and the operation answers VL_INVALID (or the getter's default).
#ifndef VELUM_VL_LIGHT_H
#define VELUM_VL_LIGHT_H

#include "velum/vl_base.h"

namespace velum {

class Material;

class VL_API Light : public Entity {
 public:
  enum LightFallOff : int { kNoFallOff = 0, kLinearFallOff = 1, kSquareFallOff = 2 };

  explicit Light(_KtEntity *entity) noexcept : Entity(entity) {}
  ~Light() override;

  virtual KtStatus SetIntensity(float intensity);                   // 5
  virtual float GetIntensity();                                     // -1 when it has none
  virtual KtStatus SetColour(float *colour);
  virtual KtStatus GetColour(float *colour);
  virtual KtStatus SetShadows(int shadows, int softShadows);
  virtual int GetShadows(int *softShadows);                         // 10
  virtual KtStatus SetLocation(float *point);
  virtual KtStatus GetLocation(float *point);
  virtual KtStatus SetTo(float *to);
  virtual KtStatus GetTo(float *to);
  virtual KtStatus SetConeAngle(float coneAngle, float coneDeltaAngle);  // 15
  virtual float GetConeAngle();
  virtual float GetConeDeltaAngle();
  // Quality 0-100 (above 100 counts as 100): shadow resolution 128-4096, shadow quality 6-12.
  virtual KtStatus SetQuality(unsigned int quality);
  virtual KtStatus SetFallOff(LightFallOff falloff);
  virtual LightFallOff GetFallOff();                                // 20
  virtual KtStatus SetPhysical(int physical);
  virtual int IsPhysical();
  virtual KtStatus SetScattering(int scattering);
  virtual int IsScattering();
  virtual KtStatus SetLightMaterial(Material *material) = 0;        // 25
  virtual Material *GetLightMaterial() = 0;
};

// The light material is a plain reference: neither copied nor deleted.
class VL_API LightImpl : public Light {
 public:
  explicit LightImpl(_KtEntity *entity) noexcept : Light(entity), mLightMaterial(nullptr) {}
  ~LightImpl() override;
  KtStatus SetLightMaterial(Material *material) noexcept override;
  Material *GetLightMaterial() noexcept override;

 private:
  Material *mLightMaterial;
};

}  // namespace velum

#endif
