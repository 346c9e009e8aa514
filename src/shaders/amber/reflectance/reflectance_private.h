// C++ only.
/*
** What the Amber reflectances share: the flag and version words of their
** descriptions, the rules that turn arguments into derived values (the
** specular exponent, the index in effect, the blur quality in effect), the
** per-instance glossy record behind the glossy and blurred families, and
** the reflection and refraction callbacks those families hand to the
** shading core's glossy terms.
**
** The glossy record is the one piece of an instance that render threads
** write: a change of the blur quality in effect (the render-wide control
** moved) rebuilds its sampling table under the record's own mutex and
** publishes the new table by an atomic pointer; every shading call reads a
** snapshot of the published table on its own stack, so the preview flag
** and the table a term samples by are the call's own. Tables replaced
** while rendering are kept until the next uniforms call or unload, which
** run outside rendering.
**
** Included by the files of this folder and its tests.
*/
#ifndef KV_AM_REFLECTANCE_PRIVATE_H
#define KV_AM_REFLECTANCE_PRIVATE_H

#include <atomic>
#include <cmath>
#include <mutex>

#include "ki/amber_reflectance.h"
#include "ki/api.h"
#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_reflectance.h"
#include "ki/types.h"

// Registration bodies, in the built-in list's rows.
KtStatus kvs_glossy_metal_reflectance() noexcept;
KtStatus kvs_glossy_dielectric_reflectan() noexcept;
KtStatus kvs_glossy_glass_reflectance() noexcept;
KtStatus kvs_glossy_mirror_reflectance() noexcept;
KtStatus kvs_blurred_conductor_reflectan() noexcept;
KtStatus kvs_blurred_dielectric_reflecta() noexcept;
KtStatus kvs_blurred_glass_reflectance() noexcept;
KtStatus kvs_blurred_mirror_reflectance() noexcept;
KtStatus kvs_conductor_reflectance() noexcept;
KtStatus kvs_dielectric_reflectance() noexcept;
KtStatus kvs_lit_appearance_reflectance() noexcept;

constexpr KtNat32 kv_am_internal = KI_PARAM_TYPE_UNIFORM;  // 256, "Unnamed"
constexpr KtNat32 kv_am_gpu = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;  // 1792
constexpr KtNat32 kv_am_gpu_ext = kv_am_gpu | KI_PARAM_TYPE_EXTENDED;                          // 5888
constexpr KtNat32 kv_am_predef = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;                   // 5

constexpr KtNat32 kv_am_load_opaque = 0x10f0022u;       // flag word 7 of the opaque members
constexpr KtNat32 kv_am_load_transparent = 0x10f0062u;  // ... and of the transmissive ones
constexpr KtFloat kv_am_default_index = 1.59144f;

// Extended kinds of the GPU slots the renderer fills.
constexpr KtNat32 kv_am_kind_spec_exp = 5;
constexpr KtNat32 kv_am_kind_no_refract = 19;

constexpr DefaultFlagWords kv_am_default_flags = {3, 0, 4, 35, 0, 1, 0, 0, 0, 0};

// A family member's description: a reflectance of the family's flag
// words whose GPU texts call the given libraries.
constexpr ShaderSpec kv_am_describe(const char *name, KtVersion v, std::span<const ParamSpec> params,
                                    std::span<const UniformSpec> slots, std::span<const char *const> globals,
                                    const EntryTable &entries, const char *cg, const char *glsl,
                                    std::span<const char *const> libraries = {}) {
  ShaderSpec s;
  s.user_name = name;
  s.class_id = KI_SHADER_CLASS_REFLECTANCE;
  s.version = v;
  s.params = params, s.uniforms = slots, s.globals = globals;
  s.default_flags = kv_am_default_flags;
  s.raytrace = true;  // every one of them traces its reflections
  s.entries = entries;
  s.gpu = {GpuKind::kShader, cg, glsl, libraries};
  return s;
}

// 1/roughness, or 10000 for a roughness too small to invert usefully.
inline KtFloat kv_am_exponent(KtFloat roughness) noexcept {
  return std::fabs(roughness) < 0.0001f ? 10000.0f : 1.0f / roughness;
}
// An index below 1 is out of range: the default glass index stands in.
inline KtFloat kv_am_index(KtFloat refraction) noexcept {
  return refraction < 1.0f ? kv_am_default_index : refraction;
}
// The quality the glossy term samples by: by settings 0 scaled (control x
// own), 1 own, 2 the control; any other setting keeps `previous`. At most
// 10, and 0 (one perfect ray) for a blur too small to see.
KtFloat kv_am_blur_quality(KtInt32 settings, KtFloat own, KtFloat blur, KtFloat previous) noexcept;
// Whether two qualities differ by at least 1e-6 (1 + |a| + |b|).
inline bool kv_am_moved(KtFloat a, KtFloat b) noexcept {
  return std::fabs(a - b) >= 0.000001f * (1.0f + std::fabs(a) + std::fabs(b));
}

inline KtFloat kv_am_lerp(KtFloat a, KtFloat b, KtFloat t) noexcept { return a * (1 - t) + b * t; }
inline void kv_am_lerp3(KtFloat out[3], const KtFloat a[3], const KtFloat b[3], KtFloat t) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = kv_am_lerp(a[i], b[i], t);
}
inline KtFloat kv_am_max3(const KtFloat c[3]) noexcept { return std::fmax(c[0], std::fmax(c[1], c[2])); }
inline void kv_am_add_scaled(KtFloat out[3], KtFloat k, const KtFloat c[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] += k * c[i];
}

// The GPU drop-off code (a, b) of a drop-off type.
void kv_am_drop_off_code(KtNat32 type, KtFloat out[2]) noexcept;
// "DropOff" = (the code of the type, the curve parameter, w as it was).
void kv_am_drop_off_uniform(KtData &cell, KtNat32 type, KtFloat curve) noexcept;
// The drop-off weight at the calling thread's point: 1 when KiDropOff
// fails or leaves it unwritten (a kind above 5).
KtFloat kv_am_drop_off(KtInt32 type, KtInt32 direction, KtFloat curve) noexcept;

// The drop-off enumerations' values (no names) and an enumeration parameter over them.
constexpr KtNat32 kv_am_drop_types[] = {0, 1, 2, 3, 4, 5};
constexpr KtNat32 kv_am_drop_directions[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

// Result := (ambient A + diffuse D) x C, each term only when its factor is above 0.
void kv_am_lit(KtFloat out[3], KtFloat ambient, KtFloat diffuse, const KtFloat C[3]) noexcept;

// A solid dielectric's light at the point of g (its "Co" the surface
// colour C): from inside the ambient and diffuse terms times C; the
// Fresnel-weighted specular term (times C from inside) when its factor is
// above 0; the refracted ray weighted by (1 - F) times the transmission
// factor times C; the mirror ray weighted by the mirror factor times F
// (none from inside, all of it on total internal reflection).
struct KvAmSolid {
  KtFloat ambient, diffuse, specular, transmission, mirror, index, exponent;
};
void kv_am_solid_light(const KtShaderGlobals &g, const KvAmSolid &f, KtFloat res[3]) noexcept;

// ---- the instance's glossy record ----

struct GlossyRecord {
  KtGlossyData *data = nullptr;                    // the shading core's record; its state is the published table
  std::atomic<kt_si_glossy_data *> table{nullptr};
  std::atomic<KtFloat> quality{0.0f};              // the blur quality in effect the table was made for
  std::mutex lock;                                 // held while a table is rebuilt
  struct GlossyRetired *retired = nullptr;              // tables replaced while rendering
};

// Exported for the tests, which drive a record from several threads.
// Load: a record with the sample counts (first, second); null without memory.
KI_API GlossyRecord *kv_am_glossy_create(KtNat32 first, KtNat32 second) noexcept;
// Unload: frees the record, its tables and its data.
KI_API void kv_am_glossy_destroy(GlossyRecord *r) noexcept;

// The record a family member keeps in its uniform slot: made at load with
// 2000 first rays and the member's second count (the instance then counts
// as changed), freed at unload.
inline GlossyRecord *kv_am_glossy_of(const KtShaderData &d, KtNat32 slot) noexcept {
  return static_cast<GlossyRecord *>(d.uniforms[slot].value.ptr);
}
inline void kv_am_glossy_attach(KtShaderData &d, KtNat32 slot, KtNat32 second) noexcept {
  d.flags[8] &= ~1u;
  d.uniforms[slot].value.ptr = kv_am_glossy_create(2000, second);
}
inline void kv_am_glossy_detach(KtShaderData &d, KtNat32 slot) noexcept {
  kv_am_glossy_destroy(kv_am_glossy_of(d, slot));
  d.uniforms[slot].value.ptr = nullptr;
}
// Uniforms (outside rendering): frees the retired tables, then as refresh
// with the blur factor too.
KI_API void kv_am_glossy_set(GlossyRecord *r, KtFloat blur, KtFloat quality) noexcept;
// Shading: republishes the table when the quality in effect moved, and
// writes the instance's slot of it (slot may be null) under the same lock.
KI_API void kv_am_glossy_refresh(GlossyRecord *r, KtFloat quality, KtFloat *slot) noexcept;

// What one glossy term samples by: a stack copy of the header and the
// published table.
struct GlossySnapshot {
  KtGlossyData header{};
  KtGlossyHandle handle{};
};
// False (and nothing to sample by) without a record.
KI_API bool kv_am_glossy_snapshot(const GlossyRecord *r, bool preview, GlossySnapshot &s) noexcept;

// ---- callbacks ----

// What a glossy term calls back through: a reserved word, the glossy-sample
// callback and the perfect-reflection callback; each record below starts
// with one and adds the fields its callbacks read.
using KtGlossyCallbackRecord = KtGlossySampler;

// Mirror reflection: the traced colour, unweighted.
struct ReflectionRecord {
  KtGlossyCallbackRecord base;
};
// Refraction along the record's transmitted direction; the pseudo-incident
// direction is its mirror image about N, so a lobe about the mirror
// direction of it is a lobe about T.
struct RefractionRecord {
  KtGlossyCallbackRecord base;
  KtFloat pseudo[3];
  KtFloat T[3];
};
ReflectionRecord kv_am_reflection_record() noexcept;
RefractionRecord kv_am_refraction_record() noexcept;
// Fills the refraction record's two directions from T at the normal N.
void kv_am_aim_refraction(RefractionRecord &r, const KtFloat T[3], const KtFloat N[3]) noexcept;

// Whether a traced ray's status says it hit.
inline bool kv_am_traced(KtStatus result) noexcept { return result != KI_STATUS_OK && !KI_FAILED(result); }

// A metal's reflection: each ray weighted by the callback's weight times
// the conductor Fresnel reflectance F of the complex index n - ik; with
// colour_drop off, by F + (weight - F) d instead (d the point's drop-off).
struct ConductorRecord {
  KtGlossyCallbackRecord base;
  KtFloat n[3], k[3];
  KtFloat d;
  KtNat32 colour_drop;
};
ConductorRecord kv_am_conductor_record(const KtFloat n[3], const KtFloat k[3], bool colour_drop,
                                       bool first_word) noexcept;

// A glossy term of a record; black when the term fails or without a snapshot.
void kv_am_glossy_term(KtFloat out[3], KtGlossyCallbackRecord *record, const GlossySnapshot *s, KtFloat weight) noexcept;
// The glossy term of the refraction along T at the normal N.
inline void kv_am_refracted_term(KtFloat out[3], const KtFloat T[3], const KtFloat N[3], const GlossySnapshot *s,
                                 KtFloat weight) noexcept {
  RefractionRecord r = kv_am_refraction_record();
  kv_am_aim_refraction(r, T, N);
  kv_am_glossy_term(out, &r.base, s, weight);
}
// The shadow-catcher term: only hitting rays count; *hits their fraction.
void kv_am_catcher_term(KtFloat out[3], KtGlossyCallbackRecord *record, const GlossySnapshot *s, KtFloat weight,
                        KtFloat *hits) noexcept;

// The shadow-transmission answer t (1 - (1 - c)^5) for cosine c.
KtFloat kv_am_shadow_transmission(KtFloat t, KtFloat c) noexcept;

#endif
