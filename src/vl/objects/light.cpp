/*
** Lights: each operation finds the argument it touches through the table
** of the light shaders' argument numbers, by the light's current shader.
*/
#include "velum/vl_light.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

using namespace st;

// The argument's number on the light's current shader; 0 when it has none
// or the light cannot be read.
KtNat32 Argument(_KtEntity *light, LightArgument argument) noexcept {
  KtNat32 index = 0;
  if (!light || ReadIndex(light, &index) != VL_OK) return 0;
  // A shader's place in kLightShaders is also its column in every row of kLightArguments, so the
  // two tables must keep the same order. The shader at i = 2 takes its numbers from column 2.
  for (unsigned i = 0; i < sizeof kLightShaders / sizeof kLightShaders[0]; ++i)
    if (kLightShaders[i] == index) return kLightArguments[argument][i];
  // A shader outside the table is treated like one without the argument: Set answers VL_INVALID
  // and Get answers false.
  return 0;
}

KtStatus Set(_KtEntity *light, LightArgument argument, const KtData &cell) noexcept {
  const KtNat32 id = Argument(light, argument);
  // The number is tested first because 0 stands for "no argument" and must not reach Write as if
  // it were one.
  return id ? Write(light, id, cell) : VL_INVALID;
}

// Reads the argument into `cell`; false when the light has none.
bool Get(_KtEntity *light, LightArgument argument, KtData *cell, KtStatus *status = nullptr) noexcept {
  const KtNat32 id = Argument(light, argument);
  if (!id) return false;
  // True means that the argument exists, not that the read succeeded; a caller that must tell the
  // two apart passes `status`.
  const KtStatus s = Read(light, id, cell);
  if (status) *status = s;
  return true;
}

KtStatus GetTriple(_KtEntity *light, LightArgument argument, float *out) noexcept {
  KtData cell{};
  KtStatus status = VL_INVALID;
  if (!out || !Get(light, argument, &cell, &status)) return VL_INVALID;
  // `out` needs room for three floats, and its contents count just when the result is VL_OK.
  CopyTriple(cell, out);
  return status;
}

KtStatus SetPoint(_KtEntity *light, LightArgument argument, const float *p) noexcept {
  if (!p) return VL_INVALID;
  return Set(light, argument, kv_cell_triple(KI_TYPE_POINT, p[0], p[1], p[2]));
}

}  // namespace

Light::~Light() = default;

KtStatus Light::SetIntensity(float intensity) { return Set(mEntity, kLightIntensity, kv_cell_float(intensity)); }

float Light::GetIntensity() {
  KtData cell{};
  // The -1 sets a light without an intensity argument apart from one whose intensity is 0.
  return Get(mEntity, kLightIntensity, &cell) ? cell.value.f32 : -1.0f;
}

KtStatus Light::SetColour(float *colour) {
  return colour ? Set(mEntity, kLightColour, Colour(colour)) : VL_INVALID;
}

KtStatus Light::GetColour(float *colour) { return GetTriple(mEntity, kLightColour, colour); }

KtStatus Light::SetShadows(int shadows, int softShadows) {
  KtStatus status = Set(mEntity, kLightShadows, kv_cell_boolean(shadows ? 1 : 0));
  // The shadow type is optional: on a shader without it, `softShadows` has no effect and the
  // result is that of the flag alone.
  if (const KtNat32 type = Argument(mEntity, kLightShadowType))
    status |= Write(mEntity, type, kv_cell_enum(softShadows ? 1 : 2));
  return status;
}

int Light::GetShadows(int *softShadows) {
  KtData cell{};
  if (!Get(mEntity, kLightShadows, &cell)) return 0;
  KtData type{};
  // `softShadows` keeps the caller's value when the light has no shadow type, so give it a default
  // before the call. The type is read whether or not shadows are on.
  if (Get(mEntity, kLightShadowType, &type) && softShadows) *softShadows = type.value.n32 == kShadowTypeSoft ? 1 : 0;
  return cell.value.boolean ? 1 : 0;
}

KtStatus Light::SetLocation(float *point) { return SetPoint(mEntity, kLightLocation, point); }
KtStatus Light::GetLocation(float *point) { return GetTriple(mEntity, kLightLocation, point); }
KtStatus Light::SetTo(float *to) { return SetPoint(mEntity, kLightTo, to); }
KtStatus Light::GetTo(float *to) { return GetTriple(mEntity, kLightTo, to); }

KtStatus Light::SetConeAngle(float coneAngle, float coneDeltaAngle) {
  // Both numbers are looked up before either write, so a light with just one of the two angles is
  // refused unchanged.
  const KtNat32 angle = Argument(mEntity, kLightConeAngle), delta = Argument(mEntity, kLightConeDeltaAngle);
  if (!angle || !delta) return VL_INVALID;
  // A plain | runs both writes, whatever the first one answers.
  return Write(mEntity, angle, kv_cell_float(coneAngle)) | Write(mEntity, delta, kv_cell_float(coneDeltaAngle));
}

float Light::GetConeAngle() {
  KtData cell{};
  return Get(mEntity, kLightConeAngle, &cell) ? cell.value.f32 : 0.0f;
}

float Light::GetConeDeltaAngle() {
  KtData cell{};
  return Get(mEntity, kLightConeDeltaAngle, &cell) ? cell.value.f32 : 0.0f;
}

KtStatus Light::SetQuality(unsigned int quality) {
  // Quality is a percentage, and anything above 100 counts as 100. Quality 0 gives resolution 128
  // and level 6, 50 gives 2112 and 9, and 100 gives 4096 and 12.
  const float q = static_cast<float>(quality < 100 ? quality : 100) * 0.01f;
  const KtInt32 resolution = static_cast<KtInt32>(q * 3968.0f) + 128;
  const KtInt32 level = static_cast<KtInt32>(q * 6.0f) + 6;
  KtStatus status = Set(mEntity, kLightShadowResolution, kv_cell_int32(resolution));
  if (const KtNat32 id = Argument(mEntity, kLightShadowQuality)) status = Write(mEntity, id, kv_cell_int32(level));
  return status;
}

KtStatus Light::SetFallOff(LightFallOff falloff) {
  // The range is tested before the cast, so a number outside the enumeration does not reach the
  // shader, whose own numbers lie one above the enumerators.
  if (falloff < kNoFallOff || falloff > kSquareFallOff) return VL_INVALID;
  return Set(mEntity, kLightFallOff, kv_cell_enum(static_cast<KtNat32>(falloff) + 1));
}

Light::LightFallOff Light::GetFallOff() {
  KtData cell{};
  if (!Get(mEntity, kLightFallOff, &cell)) return kNoFallOff;
  // Any number other than the linear and square ones reads as no falloff, the same answer as for a
  // light without the argument.
  return cell.value.n32 == kFallOffLinear ? kLinearFallOff : cell.value.n32 == kFallOffSquare ? kSquareFallOff
                                                                                             : kNoFallOff;
}

KtStatus Light::SetPhysical(int physical) {
  return Set(mEntity, kLightIntensityUnits, kv_cell_enum(physical ? 3 : 0));
}

int Light::IsPhysical() {
  KtData cell{};
  return Get(mEntity, kLightIntensityUnits, &cell) && cell.value.n32 == kIntensityUnitsPhysical ? 1 : 0;
}

KtStatus Light::SetScattering(int scattering) {
  return Set(mEntity, kLightScattering, kv_cell_boolean(scattering ? 1 : 0));
}

int Light::IsScattering() {
  KtData cell{};
  return Get(mEntity, kLightScattering, &cell) && cell.value.boolean ? 1 : 0;
}

LightImpl::~LightImpl() = default;

KtStatus LightImpl::SetLightMaterial(Material *material) noexcept {
  // The material is just recorded for GetLightMaterial; nothing is written to the light's entity
  // here.
  mLightMaterial = material;
  return VL_OK;
}

Material *LightImpl::GetLightMaterial() noexcept { return mLightMaterial; }

}  // namespace velum
