// C++ only.
/*
** The NPR module's shaders: the registration table its initialise walks
** (one row per shader, in the module's fixed registration order) and the
** pieces the shader files share: the light records of the shadow and
** technical shaders, the version word, the two hidden
** reflectance rows and typed writers of uniform cells. Registration runs
** on the main thread at the module's start; the writers run in uniforms
** entries, on the thread that resets the instance.
**
** The order, as a contract ("pen" stands where it is built): "buffered
** image", "z colour", "phong cartoon", "phong cartoon 3", "edge", "3band
** mphong", "technical", "painting", "random stipple", "line integral
** convolution", "lowpass filter", "pencil seed", "random grid", "shadow"
** (transparency), "shadow" (reflectance), "pen", "npr simple wood", "npr
** blue marble", "npr image", "two shaders", "npr atmospheric". A shader
** that lands adds its row at its place; rows are never moved.
**
** Included by the files of src/render/npr/shaders/, the module's entry
** and its tests.
*/
#ifndef KV_NP_SHADERS_H
#define KV_NP_SHADERS_H

#include <span>

#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "ki/status.h"
#include "ki/types.h"

#define KV_NPR_SHADERS(X)                 \
  X(kvs_z_colour_colour)                  \
  X(kvs_phong_cartoon_reflectance)        \
  X(kvs_phong_cartoon_3_reflectance)      \
  X(kvs_3band_mphong_reflectance)         \
  X(kvs_technical_reflectance)            \
  X(kvs_pencil_seed_colour)               \
  X(kvs_shadow_transparency)              \
  X(kvs_shadow_reflectance)               \
  X(kvs_pen_postprocess)                  \
  X(kvs_npr_simple_wood_colour)           \
  X(kvs_npr_blue_marble_colour)

#define KV_NP_DECLARE(f) KtStatus f() noexcept;
KV_NPR_SHADERS(KV_NP_DECLARE)
#undef KV_NP_DECLARE

// The table in order, for the module's start and the tests.
struct KvNprShaderRow {
  const char *function;
  KtStatus (*registration)() noexcept;
};
KI_API std::span<const KvNprShaderRow> kv_np_shader_rows() noexcept;

// The light records the shadow and technical shaders own through their
// uniform slot 0, made by their uniforms entries. One light of the
// reflectance "shadow" (a ring: the last points to the first):
struct KtShadowLight {
  KtShader light;
  KtFloat weight;
  KtFloat direction[3];  // unit, from the light's "to" toward its "location"
  KtInt32 has_direction;
  KtFloat location[3];
  KtInt32 has_location;
  KtShadowLight *next;
};

// One light of the transparency "shadow" (a ring).
struct KtShadowMatteLight {
  KtShader light;
  KtFloat weight;
  KtShadowMatteLight *next;
};

// One light of "technical" (null-terminated).
struct KtTechnicalLight {
  KtFloat position[3];
  KtFloat direction[3];  // zero for point lights
  KtTechnicalLight *next;
};

namespace kv_np_shader {

constexpr KtVersion kVersion = KI_VERSION_KERO56;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// The hidden rows every reflectance ends with; no entry here reads them.
constexpr ParamSpec Kd() { return Local(kPredefined, "reflectance kd", Float(0), kVersion, 5); }
constexpr ParamSpec Kt() { return Local(kPredefined, "reflectance kt", Float(0), kVersion, 6); }
// A shader's own parameter at the common version.
constexpr ParamSpec Own(const char *name, ValueSpec fallback, KtNat32 uid, KtNat32 type = KI_TYPE_NULL) {
  return Local(kLocal, name, fallback, kVersion, uid, type);
}

inline void PutFloat(KtData &cell, KtFloat v) noexcept {
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = v;
}
inline void PutInt(KtData &cell, KtInt32 v) noexcept {
  cell.type = KI_TYPE_INT32;
  cell.value.i32 = v;
}
inline void PutBool(KtData &cell, bool v) noexcept {
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = v ? KI_TRUE : KI_FALSE;
}
inline void PutTriple(KtData &cell, KtNat32 type, const KtFloat v[3], KtFloat scale = 1.0f) noexcept {
  cell.type = type;
  for (int i = 0; i < 3; ++i) cell.value.f[i] = scale * v[i];
}
// A colour argument after the global gamma, times scale.
void PutGammaColour(KtData &cell, const KtFloat colour[3], KtFloat scale = 1.0f) noexcept;

}  // namespace kv_np_shader

#endif
