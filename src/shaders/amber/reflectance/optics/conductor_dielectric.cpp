/*
** "conductor" and "dielectric": one perfect reflection (and, for the
** dielectric, one perfect refraction) weighted by the exact Fresnel
** reflectance of the material, over ambient, diffuse and specular light;
** and one scattering event at a time for callers that trace paths. The
** conductor keeps its event shares in a block of three floats from
** prescatter to postscatter (or unload); the dielectric draws through the
** shading core's solid scatter and reports its lobe's integral.
**
** Both carry their lighting factors twice: the standard roles and the
** first release's own definitions, tied by parameter histories.
**
** Registration: main thread, start-up. Load, uniforms and the scatter
** set-up run outside rendering; shading and scatter on any render thread
** (they only read the instance).
*/
#include <iterator>

#include "ki/memory.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_kit_params.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/shading_utilities.h"
#include "ki_amber_gpu_texts.h"
#include "shaders/amber/reflectance/reflectance_private.h"

// Two materials share one pattern: uniforms prepare the exponent and the optical constants, shade
// sums the light and traces rays, and scatter draws one event. The conductor weights its single
// mirror ray per channel, while the dielectric hands its factors to kv_am_solid_light, which
// splits the light into a reflected and a refracted ray. For scatter, the conductor needs a block
// of shares that prescatter allocates and uniforms refreshes; the dielectric needs the uniforms
// alone. Scatter works on a clamped copy of the normal, whereas shade clamps the normal in the
// globals.
extern "C" void CheapFresnel(KtFloat out[3], const KtFloat n[3], const KtFloat k[3]) noexcept {
  if (!out || !n || !k) return;
  for (int i = 0; i < 3; ++i) {
    // This is the reflectance at normal incidence, so no angle enters. An index of 1.5 without
    // absorption gives 0.25 / 6.25 = 0.04. The inputs of a channel are read before its output is
    // written, so the output may be the same array as an input.
    const KtFloat a = n[i] - 1, b = n[i] + 1, k2 = k[i] * k[i];
    out[i] = (a * a + k2) / (b * b + k2);
  }
}

namespace {

constexpr LimitSpec kUnit = Limits(0, 1);

// ---- the conductor ----

enum class CUni { exponent, n, k, params0, fresnel, spec_exp, count };

// The shading code reads the standard entries. The plain-named factors and roughness further down
// take part through the histories only, apart from the optical constants, which exist once.
constexpr ParamSpec kConductorParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0.1), KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.1), KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.8), KI_VERSION_KERO60),
    Standard(KI_PARAM_MIRROR_FACTOR_ID, KI_VERSION_KERO60),
    Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction red", 0.13764, KI_VERSION_KERO56, 63, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction green", 0.128079, KI_VERSION_KERO56, 64, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction blue", 0.156556, KI_VERSION_KERO56, 65, Limits(0, 4), Limits(0, 4)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption red", 3.75633, KI_VERSION_KERO56, 66, Limits(0.0001, 10)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption green", 4.37743, KI_VERSION_KERO56, 67, Limits(0.0001, 10)),
    FloatParam(KI_PARAM_TYPE_LOCAL, "absorption blue", 2.3437, KI_VERSION_KERO56, 68, Limits(0.0001, 10)),
    ReflectanceKd(KI_VERSION_KERO56),
    ReflectanceKt(KI_VERSION_KERO56),
    Local(kv_am_predef, "scatter data", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 14),
    FloatParam(KI_PARAM_TYPE_LOCAL, "ambient factor", 0.1, KI_VERSION_KERO56, 69, kUnit, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "diffuse factor", 0.1, KI_VERSION_KERO56, 70, kUnit, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "specular factor", 0.8, KI_VERSION_KERO56, 71, kUnit, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "mirror factor", 0.8, KI_VERSION_KERO56, 72, kUnit, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "roughness", 0.1, KI_VERSION_KERO56, 73, kUnit, kUnit),
};
constexpr ParamIndices kCArg{kConductorParams};
// The uniforms read the three channels of each from the first on.
static_assert(kCArg("refraction blue") == kCArg("refraction red") + 2 &&
              kCArg("absorption blue") == kCArg("absorption red") + 2);
// Each role: the standard definition, then the first release's.
constexpr KtNat32 kCAmbient[] = {kCArg(KI_PARAM_AMBIENT_FACTOR_ID), kCArg("ambient factor")};
constexpr KtNat32 kCDiffuse[] = {kCArg(KI_PARAM_DIFFUSE_FACTOR_ID), kCArg("diffuse factor")};
constexpr KtNat32 kCSpecular[] = {kCArg(KI_PARAM_SPECULAR_FACTOR_ID), kCArg("specular factor")};
constexpr KtNat32 kCMirror[] = {kCArg(KI_PARAM_MIRROR_FACTOR_ID), kCArg("mirror factor")};
constexpr KtNat32 kCRoughness[] = {kCArg(KI_PARAM_ROUGHNESS_ID), kCArg("roughness")};
constexpr HistorySpec kConductorHistories[] = {{kCAmbient}, {kCDiffuse}, {kCSpecular}, {kCMirror}, {kCRoughness}};

// The first three cells are read by shading and scatter here; the last three pass factors, the
// normal-incidence reflectance and the exponent to the GPU texts.
constexpr UniformSpec kConductorUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {kv_am_gpu, KI_TYPE_HPOINT, "Params0", {}},
    {kv_am_gpu, KI_TYPE_COLOUR, "Fresnel", {}},
    {kv_am_gpu, KI_TYPE_FLOAT, "SpecExp", {}, kv_am_kind_spec_exp},
};
static_assert(ArgCount<CUni>() == std::size(kConductorUniforms));

// Cumulative shares of absorption, diffuse and glossy; the mirror takes the
// rest; nothing at all is absorbed.
void fill_shares(KtFloat p[3], const KtShaderData &d) noexcept {
  // With factors 0.1, 0.1, 0.8 and 1 the sum is 2 and the shares are 0.05, 0.1 and 0.5. A draw of
  // 0.3 is glossy and one of 0.7 is the mirror.
  const KtFloat a = ArgFloat(d, kCArg(KI_PARAM_AMBIENT_FACTOR_ID)), k = ArgFloat(d, kCArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
                s = ArgFloat(d, kCArg(KI_PARAM_SPECULAR_FACTOR_ID)), m = ArgFloat(d, kCArg(KI_PARAM_MIRROR_FACTOR_ID)),
                sum = a + k + s + m;
  if (sum == 0) {
    // Dividing by a sum of 0 is avoided here. The first share of 2 exceeds a draw from the unit
    // range, so the scatter call ends in absorption.
    p[0] = 2, p[1] = p[2] = 0;
    return;
  }
  p[0] = a / sum, p[1] = (a + k) / sum, p[2] = (a + k + s) / sum;
}

// Both materials use this from their uniforms callback. It changes bit 0 and leaves the other
// flags of the word as they are.
void set_specular_bit(KtShaderData &d, KtFloat specular) noexcept {
  d.flags[8] = (d.flags[8] & ~1u) | (specular > 0 ? 1u : 0u);
}

KtStatus conductor_load(KtShaderData &d) noexcept {
  d.flags[7] = kv_am_load_opaque;
  // The cell must start as null: prescatter takes a pointer found there for a finished block, and
  // unload would free it.
  ArgCell(d, kCArg("scatter data")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Serves as the postscatter callback too. Clearing the cell keeps a later unload from freeing the
// same block twice and lets the next prescatter allocate afresh.
KtStatus conductor_unload(KtShaderData &d) noexcept {
  KtData &cell = ArgCell(d, kCArg("scatter data"));
  KiDeallocate(cell.value.ptr);
  cell.value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Copies the parameters into the uniforms and, during a scatter session, renews the shares in
// place. Of the shared reflectance outputs it sets the diffuse one.
KtStatus conductor_uniforms(KtShaderData &d) noexcept {
  ArgCell(d, kCArg(kReflectanceKd)).value.f32 = ArgFloat(d, kCArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  const KtFloat e = kv_am_exponent(ArgFloat(d, kCArg(KI_PARAM_ROUGHNESS_ID)));
  UniformCell(d, CUni::exponent).value.f32 = e;
  KtFloat *n = UniformCell(d, CUni::n).value.f, *k = UniformCell(d, CUni::k).value.f;
  for (int i = 0; i < 3; ++i)
    n[i] = d.args[kCArg("refraction red") + i].value.f32, k[i] = d.args[kCArg("absorption red") + i].value.f32;
  KtFloat *p = UniformCell(d, CUni::params0).value.f;
  p[0] = ArgFloat(d, kCArg(KI_PARAM_AMBIENT_FACTOR_ID)), p[1] = ArgFloat(d, kCArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
  p[2] = ArgFloat(d, kCArg(KI_PARAM_SPECULAR_FACTOR_ID)), p[3] = ArgFloat(d, kCArg(KI_PARAM_MIRROR_FACTOR_ID));
  // This has to follow the loop above, because it reads the n and k cells that the loop fills.
  CheapFresnel(UniformCell(d, CUni::fresnel).value.f, n, k);
  UniformCell(d, CUni::spec_exp).value.f32 = e;
  // The pointer is null when no scatter session is open, and then there is nothing to update.
  if (auto *shares = ArgPointer<KtFloat>(d, kCArg("scatter data"))) fill_shares(shares, d);
  set_specular_bit(d, ArgFloat(d, kCArg(KI_PARAM_SPECULAR_FACTOR_ID)));
  return KI_STATUS_OK;
}

KtStatus conductor_prescatter(KtShaderData &d) noexcept {
  KtData &cell = ArgCell(d, kCArg("scatter data"));
  // An existing block is kept, since conductor_uniforms already brings it up to date. Replacing
  // the pointer would leak the old block.
  if (cell.value.ptr) return KI_STATUS_OK;
  auto *p = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
  if (!p) return KI_STATUS_NO_MEMORY;
  // The block is filled before it is stored, so the cell does not expose unset shares. If the
  // allocation fails, the cell stays null.
  fill_shares(p, d);
  cell.value.ptr = p;
  return KI_STATUS_OK;
}

// Sums ambient and diffuse light, the highlight and one traced reflection in a local array, and
// writes g.Co once at the end.
KtStatus conductor_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KiClampNormal(g.N, g.unitI, g.Ng);
  const KtFloat C[3] = {g.Co[0], g.Co[1], g.Co[2]};
  const KtFloat *n = UniformTriple(d, CUni::n), *k = UniformTriple(d, CUni::k);
  KtFloat res[3], S[3];
  kv_am_lit(res, ArgFloat(d, kCArg(KI_PARAM_AMBIENT_FACTOR_ID)), ArgFloat(d, kCArg(KI_PARAM_DIFFUSE_FACTOR_ID)), C);
  // The specular term is added only if the factor is positive and the call succeeds; otherwise S
  // holds no usable value.
  if (ArgFloat(d, kCArg(KI_PARAM_SPECULAR_FACTOR_ID)) > 0 &&
      KiSpecularFresnelTerm(S, n, k, UniformFloat(d, CUni::exponent)) == KI_STATUS_OK)
    kv_am_add_scaled(res, ArgFloat(d, kCArg(KI_PARAM_SPECULAR_FACTOR_ID)), S);
  if (const KtFloat m = ArgFloat(d, kCArg(KI_PARAM_MIRROR_FACTOR_ID)); m > 0) {
    KtFloat Fr[3], R[3], w[3], traced[3] = {0, 0, 0};
    // One call yields both the reflectance per channel and the mirror direction.
    KiFresnelReflect(Fr, R, n, k);
    for (int i = 0; i < 3; ++i) w[i] = m * Fr[i];
    // One ray serves three channels, so its weight is the largest of them. Mirror factor 0.8 with
    // reflectance (0.9, 0.7, 0.5) gives weights (0.72, 0.56, 0.4) and a ray weight of 0.72. The
    // channel weights are applied to the returned colour below.
    KiRayTraceReflected(traced, R, g.Pw, kv_am_max3(w));
    for (int i = 0; i < 3; ++i) res[i] += traced[i] * w[i];
  }
  for (int i = 0; i < 3; ++i) g.Co[i] = res[i];
  return KI_STATUS_OK;
}

}  // namespace

// Shared by the dielectric and the lit appearance. It reads the surface colour from g.Co and
// leaves the sum in res, so the caller decides how to store it. The index and exponent must be the
// prepared uniforms, not the raw parameters.
void kv_am_solid_light(const KtShaderGlobals &g, const KvAmSolid &f, KtFloat res[3]) noexcept {
  const bool inside = g.inside_solid != 0;
  const KtFloat C[3] = {g.Co[0], g.Co[1], g.Co[2]};
  KtFloat S[3] = {0, 0, 0}, traced[3];
  res[0] = res[1] = res[2] = 0;
  // Ambient and diffuse light are added on the inner side only; seen from outside, the surface has
  // just the highlight and the traced rays.
  if (inside) kv_am_lit(res, f.ambient, f.diffuse, C);
  if (f.specular > 0) {  // a factor of 0 adds nothing
    KiSpecularSolidFresnelTerm(S, f.index, f.exponent);
    // Inside, the highlight is tinted by the surface colour; outside it keeps the colour of the
    // light.
    for (int i = 0; i < 3; ++i) res[i] += f.specular * S[i] * (inside ? C[i] : 1.0f);
  }
  // The mirror starts at its full factor. That value stands if the call below returns false, where
  // no refracted ray exists and the light is reflected undivided. R is used after either result.
  KtFloat Kr = 1, R[3], T[3], u = f.mirror;
  if (KiFresnelSolidReflect(&Kr, R, T, f.index)) {
    KtFloat w[3];
    // What is not reflected passes through, tinted by the surface. With Kr 0.04, transmission 0.9
    // and colour (1, 0.5, 0), the weights are (0.864, 0.432, 0).
    for (int i = 0; i < 3; ++i) w[i] = (1 - Kr) * f.transmission * C[i];
    traced[0] = traced[1] = traced[2] = 0;
    KiRayTraceRefracted(traced, T, g.Pw, kv_am_max3(w));
    for (int i = 0; i < 3; ++i) res[i] += traced[i] * w[i];
    // Once a refracted ray has been traced, the inner side sends no mirror ray, so each point
    // inside traces one ray and the path does not branch there. Outside, a mirror factor of 0.9
    // with Kr 0.04 leaves 0.036.
    u = inside ? 0 : u * Kr;
  }
  if (u > 0) {
    // The array still holds the refracted colour when both rays are traced, so it is cleared
    // before it is used again.
    traced[0] = traced[1] = traced[2] = 0;
    KiRayTraceReflected(traced, R, g.Pw, u);
    kv_am_add_scaled(res, u, traced);
  }
}

namespace {

// ---- the dielectric ----

enum class DUni { exponent, index, params0, params1, spec_exp, no_refract, count };

// As with the conductor, the callbacks read the standard entries, and the histories tie the
// plain-named ones to them. "refraction" has a single definition and is read by name.
constexpr ParamSpec kDielectricParams[] = {
    StandardTemplate(KI_PARAM_AMBIENT_FACTOR_ID, 58, Float(0), KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0), KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_SPECULAR_FACTOR_ID, 60, Float(0.9), KI_VERSION_KERO60),
    Standard(KI_PARAM_TRANSMIT_FACTOR_ID, KI_VERSION_KERO60),
    StandardTemplate(KI_PARAM_MIRROR_FACTOR_ID, 62, Float(0.9), KI_VERSION_KERO60),
    Standard(KI_PARAM_ROUGHNESS_ID, KI_VERSION_KERO60),
    FloatParam(KI_PARAM_TYPE_LOCAL, "refraction", kv_am_default_index, KI_VERSION_KERO56, 64, Limits(1, 4),
               Limits(1, 2.5)),
    ReflectanceKd(KI_VERSION_KERO56),
    ReflectanceKt(KI_VERSION_KERO56),
    FloatParam(KI_PARAM_TYPE_LOCAL, "ambient factor", 0, KI_VERSION_KERO56, 65, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "diffuse factor", 0, KI_VERSION_KERO56, 66, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "specular factor", 0.9, KI_VERSION_KERO56, 67, Limits(0, 10), kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "transmission factor", 0.9, KI_VERSION_KERO56, 68, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "mirror factor", 0.9, KI_VERSION_KERO56, 69, kUnit),
    FloatParam(KI_PARAM_TYPE_LOCAL, "roughness", 0.1, KI_VERSION_KERO56, 70, kUnit, Limits(0.001, 0.1)),
};
constexpr ParamIndices kDArg{kDielectricParams};
constexpr KtNat32 kDAmbient[] = {kDArg(KI_PARAM_AMBIENT_FACTOR_ID), kDArg("ambient factor")};
constexpr KtNat32 kDDiffuse[] = {kDArg(KI_PARAM_DIFFUSE_FACTOR_ID), kDArg("diffuse factor")};
constexpr KtNat32 kDSpecular[] = {kDArg(KI_PARAM_SPECULAR_FACTOR_ID), kDArg("specular factor")};
constexpr KtNat32 kDTransmission[] = {kDArg(KI_PARAM_TRANSMIT_FACTOR_ID), kDArg("transmission factor")};
constexpr KtNat32 kDMirror[] = {kDArg(KI_PARAM_MIRROR_FACTOR_ID), kDArg("mirror factor")};
constexpr KtNat32 kDRoughness[] = {kDArg(KI_PARAM_ROUGHNESS_ID), kDArg("roughness")};
constexpr HistorySpec kDielectricHistories[] = {{kDAmbient}, {kDDiffuse}, {kDSpecular},
                                                {kDTransmission}, {kDMirror}, {kDRoughness}};

constexpr UniformSpec kDielectricUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    {kv_am_gpu, KI_TYPE_HPOINT, "Params0", {}},
    {kv_am_gpu, KI_TYPE_HPOINT, "Params1", {}},
    {kv_am_gpu_ext, KI_TYPE_FLOAT, "SpecExp", {}, kv_am_kind_spec_exp},
    {kv_am_gpu_ext, KI_TYPE_FLOAT, "NoRefract", {}, kv_am_kind_no_refract},
};
static_assert(ArgCount<DUni>() == std::size(kDielectricUniforms));

KtStatus dielectric_load(KtShaderData &d) noexcept {
  // The bit is added to the word without disturbing the others, while flag 7 is overwritten as a
  // whole.
  d.flags[4] |= 0x400u;
  d.flags[7] = kv_am_load_transparent;
  return KI_STATUS_OK;
}

// Sets both shared reflectance outputs, transmission and diffuse, and stores the index after
// kv_am_index has processed it, so that shading and scatter agree on one value.
KtStatus dielectric_uniforms(KtShaderData &d) noexcept {
  ArgCell(d, kDArg(kReflectanceKt)).value.f32 = ArgFloat(d, kDArg(KI_PARAM_TRANSMIT_FACTOR_ID));
  ArgCell(d, kDArg(kReflectanceKd)).value.f32 = ArgFloat(d, kDArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  const KtFloat e = kv_am_exponent(ArgFloat(d, kDArg(KI_PARAM_ROUGHNESS_ID))),
                index = kv_am_index(ArgFloat(d, kDArg("refraction")));
  UniformCell(d, DUni::exponent).value.f32 = e;
  UniformCell(d, DUni::index).value.f32 = index;
  KtFloat *p = UniformCell(d, DUni::params0).value.f;
  p[0] = ArgFloat(d, kDArg(KI_PARAM_AMBIENT_FACTOR_ID)), p[1] = ArgFloat(d, kDArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
  p[2] = ArgFloat(d, kDArg(KI_PARAM_SPECULAR_FACTOR_ID)), p[3] = ArgFloat(d, kDArg(KI_PARAM_MIRROR_FACTOR_ID));
  KtFloat *p1 = UniformCell(d, DUni::params1).value.f;
  // Two of the four components are filled: the transmission and the reciprocal of the index. An
  // index of 1.6 is passed as 0.625.
  p1[0] = ArgFloat(d, kDArg(KI_PARAM_TRANSMIT_FACTOR_ID)), p1[1] = 1 / index;
  UniformCell(d, DUni::spec_exp).value.f32 = e;
  set_specular_bit(d, ArgFloat(d, kDArg(KI_PARAM_SPECULAR_FACTOR_ID)));
  return KI_STATUS_OK;
}

// A shadow ray gets a weight and leaves g.Co alone; an ordinary ray gets the full solid light.
// Both ways out undo the reversal of the normals.
KtStatus dielectric_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KiClampNormal(g.N, g.unitI, g.Ng);
  // The normals are reversed for the duration of this call. A new return path has to call this
  // again first, or later users of the globals would see reversed normals.
  KiReverseNormals();
  const KtFloat t = ArgFloat(d, kDArg(KI_PARAM_TRANSMIT_FACTOR_ID));
  if (g.weight_only) {  // the core asks for the transmission of a shadow ray
    // The absolute value drops the sign, so the cosine is the same whichever way the normal
    // points.
    const KtFloat cosine = std::fabs(g.N[0] * g.unitI[0] + g.N[1] * g.unitI[1] + g.N[2] * g.unitI[2]);
    g.weight = kv_am_shadow_transmission(t, cosine);
    KiReverseNormals();
    return KI_STATUS_OK;
  }
  const KvAmSolid solid = {ArgFloat(d, kDArg(KI_PARAM_AMBIENT_FACTOR_ID)), ArgFloat(d, kDArg(KI_PARAM_DIFFUSE_FACTOR_ID)),
                           ArgFloat(d, kDArg(KI_PARAM_SPECULAR_FACTOR_ID)), t,
                           ArgFloat(d, kDArg(KI_PARAM_MIRROR_FACTOR_ID)), UniformFloat(d, DUni::index),
                           UniformFloat(d, DUni::exponent)};
  // The sum is collected apart from g.Co because kv_am_solid_light reads the surface colour from
  // there.
  KtFloat res[3];
  kv_am_solid_light(g, solid, res);
  for (int i = 0; i < 3; ++i) g.Co[i] = res[i];
  KiReverseNormals();
  return KI_STATUS_OK;
}

KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

// The shading normal of a scatter call, clamped against the incident
// direction; the globals stay as they are.
void scatter_normal(const KtShaderGlobals &g, const KtFloat *incident, KtFloat N[3]) noexcept {
  // The clamp works in place, so it is applied to a copy. A scatter call can then take the globals
  // as const.
  for (int i = 0; i < 3; ++i) N[i] = g.N[i];
  KiClampNormal(N, incident, g.Ng);
}

}  // namespace

// One event: absorbed, diffuse, glossy or mirror by the scatter shares;
// glossy alone when the request asks for the lobe (or no shares exist).
static KtStatus conductor_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incident, KtFloat *out,
                                  KtNat32 *event, KtFloat *weight) noexcept {
  if (!globals || !data || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  const auto &d = *static_cast<KtShaderData *>(data);
  const KtNat32 request = *event;
  KtFloat N[3];
  scatter_normal(g, incident, N);
  // Each event this material can produce is a reflection, so a request that rules reflection out
  // ends in absorption.
  if (!(request & KI_SCATTER_ALLOW_REFLECTION)) {
    *event = KI_SCATTER_ABSORBED;
    return KI_STATUS_OK;
  }
  const KtFloat *p = ArgPointer<const KtFloat>(d, kCArg("scatter data"));
  if (!(request & KI_SCATTER_GLOSSY_ONLY)) {
    // Without shares there is no basis for choosing an event, so the call succeeds with event 0. A
    // glossy request does not come through here and needs no shares.
    if (!p) {
      *event = 0;
      return KI_STATUS_OK;
    }
    const KtFloat u = KiShadeRandomFloat();
    // The shares are cumulative, so a single draw is tested in rising order, and a draw that
    // passes the last one is a mirror event. Swapping the tests would give the diffuse event the
    // absorbed share as well.
    if (p[0] > u) {
      *event = KI_SCATTER_ABSORBED;
      return KI_STATUS_OK;
    }
    if (p[1] > u) {
      *event = KI_SCATTER_DIFFUSE;
      return KiDiffuseScatter(N, out);
    }
    // A mirror event returns the exact reflection and leaves the weight untouched; the glossy
    // branch below does supply a weight.
    if (!(p[2] > u)) {
      *event = KI_SCATTER_MIRROR_REFLECTION;
      KiReflect(out, incident, N);
      return KI_STATUS_OK;
    }
  }
  *event = KI_SCATTER_SPECULAR_REFLECTION | KI_SCATTER_FRESNEL_WEIGHT;  // 0x860000
  KtFloat unused[3];
  // The scatter call is given an array for the weight in either case; the local one is dropped
  // when the caller passed null.
  return KiSpecularFresnelScatter(N, UniformTriple(d, CUni::n), UniformTriple(d, CUni::k),
                                  UniformFloat(d, CUni::exponent), incident, out, weight ? weight : unused);
}

static KtStatus dielectric_scatter(void *globals, void *data, void *, KtNat32, KtFloat *incident, KtFloat *out,
                                   KtNat32 *event, KtFloat *weight) noexcept {
  if (!globals || !data || !event || !incident || !out) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  const auto &d = *static_cast<KtShaderData *>(data);
  KtFloat N[3];
  scatter_normal(g, incident, N);
  constexpr KtNat32 kAll = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION | KI_SCATTER_GLOSSY_ONLY;
  // The call below settles reflection or transmission by itself, so the request must carry all
  // three bits. Otherwise event 0 is returned with a success status.
  if ((*event & kAll) != kAll) {
    *event = 0;
    return KI_STATUS_OK;
  }
  KtFloat unused[3];
  // The event is passed on by pointer, since the solid scatter decides which kind took place and
  // reports it there.
  return KiSpecularSolidFresnelScatter(N, UniformFloat(d, DUni::exponent), incident, UniformFloat(d, DUni::index),
                                       event, out, weight ? weight : unused);
}

static KtStatus dielectric_scatter_integral(void *globals, void *data, KtNat32, KtFloat *incident,
                                            KtFloat *result) noexcept {
  if (!result) return KI_STATUS_BAD_ARGUMENT;
  if (!globals || !data || !incident) return KI_STATUS_BAD_ARGUMENT;
  const auto &g = *static_cast<KtShaderGlobals *>(globals);
  KtFloat N[3];
  // Uses the same clamped normal as dielectric_scatter, so the integral belongs to the lobe that
  // is drawn from.
  scatter_normal(g, incident, N);
  return KvSpecularScatterIntegral(N, g.Ng, incident, UniformFloat(*static_cast<KtShaderData *>(data), DUni::exponent),
                                   result);
}

namespace {

constexpr const char *kConductorGlobals[] = {"Co", "Pw", "Ng", "N", "unitI"};
// Adds "inside_solid" to the conductor's list, because kv_am_solid_light branches on the side of
// the surface.
constexpr const char *kDielectricGlobals[] = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid"};

// The conductor's Cg text is the blurred conductor's.
const char *const cgki_shader_function_conductor_reflectance = cgki_shader_function_blurred_conductor_reflectance;

// Postscatter and unload are one function, so the share block is freed by whichever comes first.
const ShaderSpec kConductor = {
    .user_name = "conductor",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO56,
    .params = kConductorParams,
    .histories = kConductorHistories,
    .uniforms = kConductorUniforms,
    .globals = kConductorGlobals,
    .default_flags = kv_am_default_flags,
    .raytrace = true,
    .entries = {.shade = ShadeEntry<conductor_shade>,
                .uniforms = DataEntry<conductor_uniforms>,
                .prescatter = DataEntry<conductor_prescatter>,
                .scatter = conductor_scatter,
                .postscatter = DataEntry<conductor_unload>,
                .load = DataEntry<conductor_load>,
                .unload = DataEntry<conductor_unload>},
    .gpu = {GpuKind::kShader, cgki_shader_function_conductor_reflectance,
            openglki_shader_function_conductor_reflectance},
};

// Nothing is allocated for an instance, so there are no prescatter and postscatter entries and
// unload has no work.
const ShaderSpec kDielectric = {
    .user_name = "dielectric",
    .class_id = KI_SHADER_CLASS_REFLECTANCE,
    .version = KI_VERSION_KERO56,
    .params = kDielectricParams,
    .histories = kDielectricHistories,
    .uniforms = kDielectricUniforms,
    .globals = kDielectricGlobals,
    .default_flags = kv_am_default_flags,
    .raytrace = true,
    .entries = {.shade = ShadeEntry<dielectric_shade>,
                .uniforms = DataEntry<dielectric_uniforms>,
                .scatter_integral = dielectric_scatter_integral,
                .scatter = dielectric_scatter,
                .load = DataEntry<dielectric_load>,
                .unload = DataEntry<nothing>},
    .gpu = {GpuKind::kShader, cgki_shader_function_dielectric_reflectance,
            openglki_shader_function_dielectric_reflectance},
};

}  // namespace

KV_SHADER_ENTRIES(conductor_reflectance, kConductor)
KtStatus kvs_conductor_reflectance() noexcept { return RegisterShader(KV_SHADER(conductor_reflectance)); }
KV_SHADER_ENTRIES(dielectric_reflectance, kDielectric)
KtStatus kvs_dielectric_reflectance() noexcept { return RegisterShader(KV_SHADER(dielectric_reflectance)); }
