/*
** "wrapped square" transparency: coverage "inside coverage" within a
** rectangle of (s, t), "outside coverage" beyond it, each edge a band of
** width fuzz x size centred on the bound, across which KiSmoothStep moves
** from one to the other. The preview point-samples; the full entry
** box-filters the footprint against the hard rectangle, blending into the
** point sample below 0.8 band widths, and point-samples below half a band
** width - also when the band has no width at all, so that the squares the
** decal entity makes with both fuzzes 0 stay covered inside. The last four
** arguments are older versions kept for stored data.
**
** Registration: main thread, start-up. LOAD and UNIFORMS run where the
** instance changes; shading on any render thread (reads the instance).
*/
#include <algorithm>

#include "ki/shading_antialias.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "s min", 0, KI_VERSION_KERO60, 58, Unbounded(), Limits(0, 1)),
    FloatParam(kLocal, "s max", 1, KI_VERSION_KERO60, 59, Unbounded(), Limits(0, 1)),
    FloatParam(kLocal, "t min", 0, KI_VERSION_KERO60, 60, Unbounded(), Limits(0, 1)),
    FloatParam(kLocal, "t max", 1, KI_VERSION_KERO60, 61, Unbounded(), Limits(0, 1)),
    FloatParam(kLocal, "s fuzz", 0.1, KI_VERSION_KERO56, 62, Limits(0, 1)),
    FloatParam(kLocal, "t fuzz", 0.1, KI_VERSION_KERO56, 63, Limits(0, 1)),
    FloatParam(kLocal, "inside coverage", 1, KI_VERSION_KERO56, 64, Limits(0, 1)),
    FloatParam(kLocal, "outside coverage", 0, KI_VERSION_KERO56, 65, Limits(0, 1)),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
    // Older versions.
    FloatParam(kLocal, "t max", 1, KI_VERSION_KERO56, 70, Limits(0, 1)),
    FloatParam(kLocal, "s min", 0, KI_VERSION_KERO56, 67, Limits(0, 1)),
    FloatParam(kLocal, "s max", 1, KI_VERSION_KERO56, 68, Limits(0, 1)),
    FloatParam(kLocal, "t min", 0, KI_VERSION_KERO56, 69, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

template <KtNat32 N>
constexpr KtNat32 kPair[] = {N, FindParam(kParams, kParams[N].name, 1)};  // newer first
constexpr HistorySpec kHistories[] = {
    {kPair<kArg("s min")>}, {kPair<kArg("s max")>}, {kPair<kArg("t min")>}, {kPair<kArg("t max")>}};

enum class Uni {
  s0, s1, s2, s3, t0, t1, t2, t3, span, edges,
  s_point, s_box, s_blend, t_point, t_box, t_blend,
  gpu_s, gpu_t, gpu_alpha, count
};
constexpr UniformSpec kF = Internal(KI_TYPE_FLOAT);
constexpr UniformSpec kUniforms[] = {
    kF, kF, kF, kF, kF, kF, kF, kF, kF, Internal(KI_TYPE_GENERIC_PTR), kF, kF, kF, kF, kF, kF,
    {kGpuUniform, KI_TYPE_HPOINT, "SData", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "TData", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "AlphaData", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

// What the point sampler reads: each axis's band edges, the coverages and
// the step between them. Read from the slots at each sample; slot 9, the
// record that repeats them, stays unset, so an instance owns no memory of
// its own and one whose record could not be made cannot sample nothing.
struct Edges {
  KtFloat s0, s2, s1, s3, t0, t2, t1, t3, outside, inside, span;
};

Edges edges_of(const KtShaderData &d) noexcept {
  const auto u = [&](Uni s) { return UniformFloat(d, s); };
  return {u(Uni::s0), u(Uni::s2), u(Uni::s1), u(Uni::s3), u(Uni::t0), u(Uni::t2), u(Uni::t1), u(Uni::t3),
          ArgFloat(d, kArg("outside coverage")), ArgFloat(d, kArg("inside coverage")), u(Uni::span)};
}

// The band slots of one axis: half and 0.8 band widths and the blend's reciprocal, in double.
void set_band(KtShaderData &d, Uni point, Uni box, Uni blend, KtFloat half) noexcept {
  const double full = 2.0 * half;
  const auto lo = static_cast<KtFloat>(0.5 * full), hi = static_cast<KtFloat>(0.8 * full);
  const double gap = static_cast<double>(hi) - lo;
  SetUniformFloat(d, point, lo);
  SetUniformFloat(d, box, hi);
  SetUniformFloat(d, blend, gap > 0 ? static_cast<KtFloat>(1.0 / gap) : 0.0f);
}

// One axis of the rectangle, its bounds ordered and scaled.
struct Extent {
  KtFloat lo, hi;
};
Extent extent(const KtShaderData &d, KtNat32 min, KtNat32 max) noexcept {
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), a = ArgFloat(d, min), b = ArgFloat(d, max);
  return {std::min(a, b) * scale, std::max(a, b) * scale};
}

// Half the band width of one axis.
KtFloat half_band(const KtShaderData &d, KtNat32 min, KtNat32 max, KtNat32 fuzz) noexcept {
  return std::fabs((ArgFloat(d, max) - ArgFloat(d, min)) * ArgFloat(d, fuzz)) * 0.5f *
         ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
}

KtStatus square_uniforms(KtShaderData &d) noexcept {
  const Extent s = extent(d, kArg("s min"), kArg("s max")), t = extent(d, kArg("t min"), kArg("t max"));
  const KtFloat hs = half_band(d, kArg("s min"), kArg("s max"), kArg("s fuzz"));
  const KtFloat ht = half_band(d, kArg("t min"), kArg("t max"), kArg("t fuzz"));
  const KtFloat inside = ArgFloat(d, kArg("inside coverage")), outside = ArgFloat(d, kArg("outside coverage")),
                span = inside - outside;
  const Edges e{s.lo - hs, s.hi - hs, s.lo + hs, s.hi + hs, t.lo - ht, t.hi - ht, t.lo + ht, t.hi + ht,
                outside, inside, span};
  const std::pair<Uni, KtFloat> slots[] = {{Uni::s0, e.s0}, {Uni::s1, e.s1}, {Uni::s2, e.s2}, {Uni::s3, e.s3},
                                           {Uni::t0, e.t0}, {Uni::t1, e.t1}, {Uni::t2, e.t2}, {Uni::t3, e.t3},
                                           {Uni::span, span}};
  for (const auto &[slot, v] : slots) SetUniformFloat(d, slot, v);
  set_band(d, Uni::s_point, Uni::s_box, Uni::s_blend, hs);
  set_band(d, Uni::t_point, Uni::t_box, Uni::t_blend, ht);
  SetHPoint(d, Uni::gpu_s, e.s0, e.s2, e.s1, e.s3);
  SetHPoint(d, Uni::gpu_t, e.t0, e.t2, e.t1, e.t3);
  SetHPoint(d, Uni::gpu_alpha, outside, span, 0, 0);
  return KI_STATUS_OK;
}

// The soft edge weight of one axis, 0 beyond the outer band edges.
KtFloat edge_weight(KtFloat x, KtFloat x0, KtFloat x1, KtFloat x2, KtFloat x3) noexcept {
  if (x > x2) return 1 - KiSmoothStep(x2, x3, x);
  if (x > x1) return 1;
  return KiSmoothStep(x0, x1, x);
}

KtFloat point_sample(const Edges &e, KtFloat s, KtFloat t) noexcept {
  if (s > e.s3 || s < e.s0 || t > e.t3 || t < e.t0) return e.outside;
  return std::min(edge_weight(s, e.s0, e.s1, e.s2, e.s3), edge_weight(t, e.t0, e.t1, e.t2, e.t3)) * e.span +
         e.outside;
}

KtStatus shade_preview(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  g.alpha = point_sample(edges_of(c.data), g.s, g.t);
  return KI_STATUS_OK;
}

// One axis of the footprint's weight: the point's soft edge up to half a
// band width (a band of no width included), the hard rectangle's box
// coverage from 0.8 band widths, linearly blended in between.
KtFloat footprint_weight(KtFloat lo, KtFloat hi, KtFloat x, KtFloat square_lo, KtFloat square_hi, KtFloat point,
                         KtFloat box, KtFloat blend, const KtFloat edge[4]) noexcept {
  const KtFloat w = hi - lo;
  const KtFloat us = edge_weight(x, edge[0], edge[1], edge[2], edge[3]);
  if (w <= point) return us;
  const KtFloat ms = std::max(0.0f, std::min(hi, square_hi) - std::max(lo, square_lo)) / w;
  if (w < box) return us + (ms - us) * (w - point) * blend;
  return ms;
}

KtStatus shade_full(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  KtDouble range[4];
  if (KI_FAILED(KiShadingSTRange(range))) return shade_preview(c);
  const Edges e = edges_of(d);
  const KtFloat se[4] = {e.s0, e.s1, e.s2, e.s3}, te[4] = {e.t0, e.t1, e.t2, e.t3};
  const auto u = [&](Uni s) { return UniformFloat(d, s); };
  const Extent sx = extent(d, kArg("s min"), kArg("s max")), tx = extent(d, kArg("t min"), kArg("t max"));
  const KtFloat ws = footprint_weight(KtFloat(range[0]), KtFloat(range[1]), g.s, sx.lo, sx.hi, u(Uni::s_point),
                                      u(Uni::s_box), u(Uni::s_blend), se);
  const KtFloat wt = footprint_weight(KtFloat(range[2]), KtFloat(range[3]), g.t, tx.lo, tx.hi, u(Uni::t_point),
                                      u(Uni::t_box), u(Uni::t_blend), te);
  g.alpha = std::min(ws, wt) * u(Uni::span) + e.outside;
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"s", "t", "alpha"};

constexpr ShaderSpec kSquare = PatternShader<kUsesAlpha | kUsesST>(
    "wrapped square", KI_SHADER_CLASS_TRANSPARENCY, {1, 1, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms,
    kGlobals, PreviewAndFull<shade_preview, shade_full, square_uniforms>(),
    KV_GPU_CG_ONLY(wrapped_square_transparency));

}  // namespace

KV_SHADER_ENTRIES(wrapped_square_transparency, kSquare)
KtStatus kvs_wrapped_square_transparency() noexcept { return RegisterShader(KV_SHADER(wrapped_square_transparency)); }
