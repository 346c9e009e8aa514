/*
** The specular final-gather light source: directions drawn from the
** material's scattering function, each followed by the cache's sample
** function and averaged into a glossy contribution; how many draws comes
** from the lobe's spread through the ray-count curve. Execute runs on
** every render thread at once and reads the settings only; the material
** memo it asks is the calling thread's own (one table a thread, so no
** lock). Image begin and end run on the thread that drives the image.
*/
#include <cmath>
#include <new>

#include "ki/colour_ids.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/shading_reflectance.h"
#include "render/irradiance/sources/ic_light_sources.h"

namespace {

// Execute turns these two class ids away, and the irradiance source answers these same two and no
// others. The lists have to change together, or a class is gathered by both sources or by neither.
constexpr KtNat32 kDiffuse = 0, kAnisotropicDiffuse = 9;
constexpr KtNat32 kScatterFlags = 11;
constexpr KtNat32 kGatherReflected = 0x40000u, kGatherTransmitted = 0x80000u, kWeighted = 0x20000u;
constexpr KtNat32 kGlossyComponents = 0x60u;
constexpr KtStatus kBareBadArgument = 0x12u;
// Minus the logarithm of KV_IC_SPREAD_MIN, and one over the distance between the logarithms of the
// two spread limits. Changing a limit in the header means recomputing both: ln 0.5235988 is about
// -0.647, and (-0.647 + 7.3727) * 0.14868 gives 1.
constexpr double kLogMin = 7.372663497924805, kLogScale = 0.14868487417697906;

// The shader kit's scatter and scatter-integral entries, called through their exact types.
using ScatterFunc = KtStatus (*)(void *globals, void *data, void *, KtNat32 cls, KtFloat *incoming,
                                 KtFloat *direction, KtNat32 *flags, KtFloat *weight);
using SpreadFunc = KtStatus (*)(void *globals, void *data, KtNat32 cls, KtFloat *incoming, KtFloat *alpha);

// The curve is set up again at each image begin because the interface shader may have rewritten
// quality and limits since the last one. A source without settings stays disabled.
KtStatus image_begin(KtLightSource *source) {
  KtICSpecularSettings *s = kv_ic_specular_settings(source);
  if (!kv_ic_sFG_wanted() || !s) return KvLightSourceEnable(source, 0);
  kv_ic_specular_setup_curve(s);
  return KvLightSourceEnable(source, 1);
}
KtStatus image_end(KtLightSource *source) { return KvLightSourceEnable(source, 0); }

KtStatus execute(KtLightSource *source, void *globals, void *cls, KtContribution *contribution) {
  return ic_specular_source_execute(source, globals, cls, contribution);
}

// Every reflectance shader of the render list, prepared or released for scattering.
KtStatus each_reflectance(KtStatus (*step)(KtShader)) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (KtPrimRef list = KiRenderPrimitiveListGet()) {
    KtPrimRef node = list;
    // The list is circular and the walk starts after its head, so the head comes last and a single
    // node is still visited once. A shader shared by several primitives gets the step once for
    // each of them.
    do {
      node = node->next;
      KtMaterial m = KiPrimitiveGetMaterial(node->primitive);
      if (KtShader r = m ? KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE) : nullptr) status |= step(r);
    } while (node != list);
    status |= KiRenderPrimitiveListRelease();
  }
  return status;
}

}  // namespace

double kv_ic_specular_alpha(double spread) noexcept {
  if (!(spread > KV_IC_SPREAD_MIN)) return KV_IC_SPREAD_MIN;  // also NaN: ln would be -inf and normalising divide by 0
  return spread < KV_IC_SPREAD_MAX ? spread : KV_IC_SPREAD_MAX;
}

// Expects an alpha already clamped; anything else leaves [0, 1]. Equal ratios of spread take equal
// steps: 0.0181, the geometric mean of the limits, gives about 0.5.
double kv_ic_specular_t(double alpha) noexcept { return (std::log(alpha) + kLogMin) * kLogScale; }

// A fixed ray count wins over the curve; zero quality or a missing curve means a single draw. With
// quality 0.1 and limits 40 and 1000 the curve's output range is 4 to 100, so a look-up of 4 makes
// 5 draws. The cap leaves room for the final + 1 in 32 bits, and a NaN look-up falls to 1, so the
// result is never 0 and execute can divide by it.
KtNat32 kv_ic_specular_ray_count(const KtICSpecularSettings *s, double alpha) noexcept {
  if (s->rays) return s->rays;
  if (s->quality == 0 || !s->curve) return 1;
  const double n = s->curve->LookUp(static_cast<float>(kv_ic_specular_t(alpha)));
  return static_cast<KtNat32>(n > 0 ? std::min(n, 4294967294.0) : 0.0) + 1;
}

void kv_ic_specular_setup_curve(KtICSpecularSettings *s) noexcept {
  if (s->quality == 0 || !s->curve) return;
  s->curve->SetCurveFlatness(s->flatness);
  s->curve->SetInRange(1);
  s->curve->SetOutRange(s->quality * float(s->lower), s->quality * float(s->upper));
}

KtICSpecularSettings *kv_ic_specular_settings(KtLightSource *source) noexcept {
  return source && source->data ? static_cast<KtICSpecularSettings *>(source->data->data) : nullptr;
}

// Evaluate starts at 0, so the source adds nothing until its settings are written. A pipeline or
// curve that could not be made is left null and does not fail the creation: without a curve the
// ray count falls back to 1 unless a fixed count is set.
KtLightSource *kv_ic_init_specular_light_source() noexcept {
  KtLightSource *source = KvLightSourceCreate();
  if (!source) return nullptr;
  void *block = KiAllocate(sizeof(KtICSpecularSettings));
  if (!block) {
    KvLightSourceDestroy(source);
    return nullptr;
  }
  KtShader pipeline = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "final gather");
  KtData bits{};
  bits.type = KI_TYPE_BITFIELD;
  bits.value.n32 = kGlossyComponents;
  if (pipeline && KI_FAILED(KiShaderSetArg(pipeline, "reflection components", &bits)))
    KiShaderDestroy(pipeline), pipeline = nullptr;
  auto *s = new (block) KtICSpecularSettings{
      kv_ic_one_bounce_func, pipeline, reinterpret_cast<KvIcSaturateFunc>(KiCallBackGet(KI_CALL_BACK_COLOUR_SATURATE)),
      {1, 1, 1}, 0, 1, 0, 0, 0.1f, 0.5f, 1500, 40, 0, KcSpecularAnalysis{}, new (std::nothrow) KcInterpolator(0.5f)};
  KvLightSourceSetCallBack(source, 4, reinterpret_cast<KtFunc>(&execute));
  KvLightSourceSetCallBack(source, 0, reinterpret_cast<KtFunc>(&image_begin));
  KvLightSourceSetCallBack(source, 1, reinterpret_cast<KtFunc>(&image_end));
  source->data->data = s;
  return source;
}

// The record was built by placement new in a KiAllocate block, so it takes an explicit destructor
// call and KiDeallocate, never delete. What it owns goes first, and the source's pointer is
// cleared before the source itself is destroyed.
KtStatus kv_ic_term_specular_light_source(KtLightSource *source) noexcept {
  if (!source) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (KtICSpecularSettings *s = kv_ic_specular_settings(source)) {
    if (s->pipeline) status |= KiShaderDestroy(s->pipeline);
    s->analysis.Release();
    delete s->curve;
    s->~KtICSpecularSettings();
    KiDeallocate(s);
    source->data->data = nullptr;
  }
  return status | KvLightSourceDestroy(source);
}

// The bitwise or runs both calls even when one fails. The language leaves their order open, so
// neither may depend on the other.
KtStatus kv_ic_specular_source_image_begin(KtLightSource *source) noexcept {
  if (!source) return kBareBadArgument;
  return KvLightSourceRegister(source, KV_IC_SOURCE_TYPE_SPECULAR) | each_reflectance(KiShaderPrescatter);
}

KtStatus kv_ic_specular_source_image_end(KtLightSource *source) noexcept {
  if (!source) return kBareBadArgument;
  return KvLightSourceUnregister(source, KV_IC_SOURCE_TYPE_SPECULAR) | each_reflectance(KiShaderPostscatter);
}

KtStatus ic_specular_source_execute(KtLightSource *source, void *globals, void *cls,
                                    KtContribution *contribution) noexcept {
  if (!contribution) return KI_STATUS_BAD_ARGUMENT;
  *contribution = KtContribution{};
  // The contribution is already cleared here, so every early return below leaves it black.
  const KtNat32 c = KiReflectanceClassGetId(static_cast<const KtReflectanceClass *>(cls));
  if (c == kDiffuse || c == kAnisotropicDiffuse) return KI_STATUS_OK;
  KtICSpecularSettings *s = kv_ic_specular_settings(source);
  auto *g = static_cast<KtShaderGlobals *>(globals);
  kv_ic_type_vars *vars = kv_ic_vars();
  if (!s || !s->evaluate || !s->sample || !g || !g->material || !g->Pw || !vars) return KI_STATUS_OK;
  KtFunc scatter_entry = nullptr, spread_entry = nullptr;
  void *data = nullptr;
  if (KtStatus status = vars->specular.Analyse(g->material, scatter_entry, spread_entry, data)) return status;
  if (!scatter_entry) return KI_STATUS_OK;
  const auto scatter = reinterpret_cast<ScatterFunc>(scatter_entry);
  const auto spread = reinterpret_cast<SpreadFunc>(spread_entry);
  float P[3] = {g->Pw[0], g->Pw[1], g->Pw[2]}, G[3] = {g->Ng[0], g->Ng[1], g->Ng[2]};
  if (kv_ic_dot(G, g->Ni) < 0)
    for (float &x : G) x = -x;
  KtData plane{};
  if (KtStatus status = KiPolygonGetProperty(static_cast<KtPrim>(g->prim), static_cast<KtPoly>(g->poly),
                                             KI_PROP_POLY_PLANE, &plane))
    return status;
  const auto *abcd = static_cast<const KtFloat *>(plane.value.ptr);
  if (!abcd) return KI_STATUS_BAD_ARGUMENT;
  // Removes the point's signed distance from the plane, which needs a unit normal. For plane (0,
  // 0, 1, -2) and z = 2.5, e is 0.5 and z becomes 2.
  if (const float e = abcd[0] * P[0] + abcd[1] * P[1] + abcd[2] * P[2] + abcd[3]; e != 0)
    for (int a = 0; a < 3; ++a) P[a] -= e * abcd[a];
  double alpha = KV_IC_SPREAD_MIN;
  if (spread) {
    KtFloat a = 0;
    if (KtStatus status = spread(g, data, c, g->unitI, &a); KI_FAILED(status)) return status;
    alpha = kv_ic_specular_alpha(a);
  }
  // Each return between this push and the pop after the loop has to pop first, or the thread would
  // stay in the light-source context.
  if (KtStatus status = KvLightSourceContextPush(KV_IC_SOURCE_CONTEXT)) return status;
  const KtNat32 n = kv_ic_specular_ray_count(s, alpha);
  double sum[3] = {0, 0, 0};
  KtNat32 gathered = 0;
  const float *N = g->N ? g->N : g->Ni;
  for (KtNat32 i = 0; i < n; ++i) {
    // Scatter writes through these, so they are set afresh for each draw.
    KtNat32 flags = kScatterFlags;
    float direction[3] = {0, 0, 0}, weight[3] = {1, 1, 1};
    if (KtStatus status = scatter(g, data, nullptr, c, g->unitI, direction, &flags, weight); KI_FAILED(status)) {
      KvLightSourceContextPop();
      return status;
    }
    // A reflected draw must leave on the geometric normal's side and a transmitted one on the
    // other. Draws that fail this, or lie exactly in the surface, are dropped.
    const float side = kv_ic_dot(G, direction);
    if (!((flags & kGatherReflected) && side > 0) && !((flags & kGatherTransmitted) && side < 0)) continue;
    float distance = 0, colour[3] = {0, 0, 0};
    if (KtStatus status = s->sample(P, direction, 1.0f, g->poly, nullptr, s->pipeline, kGlossyComponents, &distance,
                                    colour)) {
      KvLightSourceContextPop();
      return status;
    }
    if (flags & kWeighted)
      for (int a = 0; a < 3; ++a) colour[a] *= weight[a];
    // The cosine uses the shading normal, unlike the side test above; its absolute value lets
    // transmitted draws count too.
    const double cosine = std::fabs(kv_ic_dot(direction, N));
    for (int a = 0; a < 3; ++a) sum[a] += colour[a] * cosine;
    ++gathered;
  }
  KvLightSourceContextPop();
  if (gathered) {
    // Divides by all draws, not by those gathered, so a dropped draw counts as black: four draws
    // with two gathered at 0.5 each give 0.25.
    double factor = double(s->output_scale) / n;
    // Alpha is at least KV_IC_SPREAD_MIN, so this cannot divide by zero; the gain reaches about
    // 1592 at the narrowest lobe.
    if (s->normalise) factor /= alpha;
    float out[3];
    for (int a = 0; a < 3; ++a) out[a] = static_cast<float>(sum[a] * factor);
    if (s->saturate)
      if (KtStatus status = s->saturate(out, s->saturation_amount, out); KI_FAILED(status)) return status;
    for (int a = 0; a < 3; ++a) contribution->colour[a] = out[a] * s->filter[a];
  }
  return KI_STATUS_OK;
}
