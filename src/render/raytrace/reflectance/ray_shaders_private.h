// C++ only.
/*
** What the two ray-trace reflectance shaders share: their registration
** functions (run by the module's initialise, main thread), the specular
** exponent of a roughness, the normal clamp every shading and scatter
** function starts with, and the reading of a traced ray's result.
**
** Shading and scatter entries run on render threads, each on its own
** shading globals and the instance data it is handed; no lock, no state of
** their own beyond the instance's scatter record. Included by the files of
** this folder and their tests.
*/
#ifndef KV_RS_RAY_SHADERS_PRIVATE_H
#define KV_RS_RAY_SHADERS_PRIVATE_H

#include <cmath>

#include <span>

#include "ki/api.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shading.h"
#include "ki/shading_optics.h"
#include "ki/status.h"
#include "ki/types.h"
#include "ki/shader_kit.h"

// Registration bodies; each answers its commit's status.
KI_API KtStatus kvs_mirror_reflectance() noexcept;
KI_API KtStatus kvs_glass_reflectance() noexcept;

// The version words the two shaders' parameters were introduced at.
constexpr KtVersion kv_rs_version_56 = 0x5060300u;  // the shaders' own release
constexpr KtVersion kv_rs_version_60 = 0x6000300u;  // the standard-parameter roles
constexpr KtVersion kv_rs_version_82 = 0x8020300u;  // "reflect environment"

// Default-flag words the entries change.
constexpr KtNat32 kv_rs_load_word = 7;      // set by the load entry
constexpr KtNat32 kv_rs_specular_word = 8;  // bit 0: a specular term is shaded

// Uniform and parameter flags: 256 internal, 1792 GPU, 5888 GPU with an
// extended kind; 5 a predefined output.
constexpr KtNat32 kv_rs_internal = KI_PARAM_TYPE_UNIFORM;
constexpr KtNat32 kv_rs_gpu = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kv_rs_gpu_extended = kv_rs_gpu | KI_PARAM_TYPE_EXTENDED;
constexpr KtNat32 kv_rs_output = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;

// The Phong exponent of a roughness: its inverse, capped at 10000 for a
// roughness too small to invert usefully.
inline double kv_rs_exponent(KtFloat roughness) noexcept {
  return std::fabs(roughness) < 0.0001f ? 10000.0 : 1.0 / roughness;
}

// Whether a traced ray produced a colour: the tracer answers non-zero on a
// hit; a failure (no tracer context, no memory) produced nothing.
inline bool kv_rs_traced(KtStatus result) noexcept { return result != KI_STATUS_OK && !KI_FAILED(result); }

// Clamps the shading normal in place against the geometric normal and I.
inline void kv_rs_clamp_normal(KtShaderGlobals &g, const KtFloat I[3]) noexcept { KiClampNormal(g.N, I, g.Ng); }

// A scatter function's own copy of the shading normal, clamped against
// the incoming direction; the globals stay as they are.
inline void kv_rs_scatter_normal(const KtShaderGlobals &g, const KtFloat *incoming, KtFloat N[3]) noexcept {
  for (int i = 0; i < 3; ++i) N[i] = g.N[i];
  KiClampNormal(N, incoming, g.Ng);
}

// The integral of the specular lobe of a roughness about the normal
// clamped against the direction (the scatter-integral entries).
inline KtStatus kv_rs_lobe_integral(void *globals, KtFloat roughness, KtFloat *direction, KtFloat *result) noexcept {
  if (!globals || !direction || !result) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  KtFloat N[3];
  kv_rs_scatter_normal(g, direction, N);
  return KvSpecularScatterIntegral(N, g.Ng, direction, kv_rs_exponent(roughness), result);
}

inline void kv_rs_add_scaled(KtFloat out[3], KtDouble k, const KtFloat c[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<KtFloat>(out[i] + k * c[i]);
}

// ---- the instance's scatter record and flag words ----

// Load: word 7 of the instance's flags, and no scatter record yet.
inline void kv_rs_load(KtShaderData &d, KtNat32 word, KtNat32 record_arg) noexcept {
  d.flags[kv_rs_load_word] = word;
  d.args[record_arg].value.ptr = nullptr;
}

inline void kv_rs_free_record(KtShaderData &d, KtNat32 record_arg) noexcept {
  KiDeallocate(d.args[record_arg].value.ptr);
  d.args[record_arg].value.ptr = nullptr;
}

// Prescatter: a record R filled by fill(R &), unless the instance has one;
// without memory KI_STATUS_NO_MEMORY and the scatter draws as without one.
template <class R, class Fill>
KtStatus kv_rs_make_record(KtShaderData &d, KtNat32 record_arg, Fill fill) noexcept {
  if (d.args[record_arg].value.ptr) return KI_STATUS_OK;
  auto *r = static_cast<R *>(KiAllocate(sizeof(R)));
  if (!r) return KI_STATUS_NO_MEMORY;
  fill(*r);
  d.args[record_arg].value.ptr = r;
  return KI_STATUS_OK;
}

inline void kv_rs_set_specular_bit(KtShaderData &d, bool on) noexcept {
  d.flags[kv_rs_specular_word] = (d.flags[kv_rs_specular_word] & ~1u) | (on ? 1u : 0u);
}

// What the two descriptions share: class, release, default flags and
// both GPU languages.
constexpr ShaderSpec kv_rs_describe(const char *name, std::span<const ParamSpec> params,
                                    std::span<const HistorySpec> histories, std::span<const UniformSpec> uniforms,
                                    std::span<const char *const> globals, const EntryTable &entries, const char *cg,
                                    const char *glsl) {
  ShaderSpec s;
  s.user_name = name;
  s.class_id = KI_SHADER_CLASS_REFLECTANCE;
  s.version = kv_rs_version_56;
  s.params = params, s.histories = histories, s.uniforms = uniforms, s.globals = globals;
  s.default_flags = {3, 0, 4, 35, 0, 1, 0, 0, 0, 0};
  s.entries = entries;
  s.gpu = {GpuKind::kShader, cg, glsl};
  return s;
}

// The description of shader <stem>: the file's entry functions shade,
// uniforms, prescatter, scatter_integral, scatter, postscatter, load and
// unload, its GPU texts by their names, with the file's kParams,
// kHistories, kUniforms and kGlobals.
#define KV_RS_DESCRIPTION(stem)                                                                              \
  kv_rs_describe(#stem, kParams, kHistories, kUniforms, kGlobals,                                            \
                 EntryTable{.shade = ShadeEntry<shade>,                                                      \
                            .uniforms = DataEntry<uniforms>,                                                 \
                            .prescatter = DataEntry<prescatter>,                                             \
                            .scatter_integral = scatter_integral,                                            \
                            .scatter = scatter,                                                              \
                            .postscatter = DataEntry<postscatter>,                                           \
                            .load = DataEntry<load>,                                                         \
                            .unload = DataEntry<unload>},                                                    \
                 cgki_shader_function_##stem##_reflectance, openglki_shader_function_##stem##_reflectance)

#endif
