/*
** "wrapped brick": a running-bond wall on (s, t). Cells of one brick and
** one head joint repeat across, rows of one brick and one bed joint up,
** and every odd row is shifted by half a cell. The preview softens each
** brick edge over fuzz x joint with KiSmoothStep; the full entry box-filters
** the hard-edged wall over the pixel footprint exactly (bed joints and the
** bricks of even and odd rows up, head joints across each row class) and
** blends into the point value for footprints narrow against the fuzz.
** Arguments past the ninth are older versions kept for stored data.
**
** Registration: main thread, start-up. UNIFORMS and LOAD run where the
** instance changes; shading on any render thread (reads the instance only).
*/
#include <algorithm>

#include "ki_slate_gpu_texts.h"
#include "shaders/slate/pattern/closed_form.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
    FloatParam(kDimension, "brick width", 1, KI_VERSION_KERO72, 60, FromZero()),
    FloatParam(kDimension, "brick height", 0.5, KI_VERSION_KERO72, 61, FromZero()),
    FloatParam(kDimension, "mortar size", 0.1, KI_VERSION_KERO72, 62, FromZero()),
    ColourParam("brick colour", Colour(1, 0.58f, 0.19f), KI_VERSION_KERO56, 63),
    ColourParam("mortar colour", Colour(0.58f, 0.58f, 0.58f), KI_VERSION_KERO56, 64),
    FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO76, 65, Limits(0, 1)),
    Local(kPredef, "texture map max s", Float(0), KI_VERSION_KERO56, 27),
    Local(kPredef, "texture map max t", Float(0), KI_VERSION_KERO56, 28),
    // Older versions: the sizes as bounded fractions, the fuzz unbounded.
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 59, FromZero()),
    Local(kLocal, "fuzz", Float(0.5), KI_VERSION_KERO56, 66),
    FloatParam(kLocal, "brick width", 1, KI_VERSION_KERO56, 67, Limits(0, 1)),
    FloatParam(kLocal, "brick height", 0.5, KI_VERSION_KERO56, 68, Limits(0, 1)),
    FloatParam(kLocal, "mortar size", 0.1, KI_VERSION_KERO56, 69, Limits(0, 0.5)),
};
constexpr ParamIndices kArg{kParams};

template <KtNat32 N>
constexpr KtNat32 kPair[] = {N, FindParam(kParams, kParams[N].name, 1)};  // newer first
constexpr KtNat32 kScaleHistory[] = {kArg(KI_PARAM_SCALE_ID), FindParam(kParams, "scale")};
constexpr HistorySpec kHistories[] = {{kScaleHistory},                 {kPair<kArg("brick width")>},
                                      {kPair<kArg("brick height")>},   {kPair<kArg("mortar size")>},
                                      {kPair<kArg("fuzz")>}};

enum class Uni {
  inv_ps, inv_pt, ps, pt,
  left0, left1, right0, right1, top0, top1, bottom0, bottom1,
  pair, inv_pair, lo, hi, blend, head, bed, least_s, least_t,
  brick, mortar, gpu_brick, gpu_mortar, gpu_param0, gpu_param1, gpu_param2, count
};
constexpr UniformSpec kF = Internal(KI_TYPE_FLOAT);
constexpr UniformSpec kUniforms[] = {
    kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF,
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    {kGpuUniform, KI_TYPE_COLOUR, "BrickColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "MortarColour", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param2", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

void set_arg(KtShaderData &d, KtNat32 a, KtFloat v) noexcept {
  ArgCell(d, a).type = KI_TYPE_FLOAT;
  ArgCell(d, a).value.f32 = v;
}

KtStatus brick_uniforms(KtShaderData &d) noexcept {
  SetCorrectedColour(d, kArg("brick colour"), Uni::brick, Uni::gpu_brick);
  SetCorrectedColour(d, kArg("mortar colour"), Uni::mortar, Uni::gpu_mortar);
  d.flags[4] = 1;
  const KtFloat scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), bw = ArgFloat(d, kArg("brick width")),
                bh = ArgFloat(d, kArg("brick height")), ms = ArgFloat(d, kArg("mortar size"));
  // A zero or negative scale or size must not give a zero or negative period.
  const KtFloat ps = std::max(std::fabs((bw + ms) * scale), 0.0001f);
  const KtFloat pt = std::max(std::fabs((bh + ms) * scale), 0.0001f);
  const KtFloat f = std::clamp(ArgFloat(d, kArg("fuzz")), 0.0f, 1.0f);
  set_arg(d, kArg("fuzz"), f);
  const KtFloat w = std::fabs(scale * bw), g = std::fabs(scale * bh), l = std::fabs(scale * ms);
  const KtFloat m = (1 - f) * l / 2, e = (1 + f) * l / 2;
  const KtFloat k = std::max(f * l / ps, f * l / pt);
  const KtFloat lo = 0.5f * k, hi = 0.8f * k, head = l / ps, bed = l / pt;
  const std::pair<Uni, KtFloat> slots[] = {
      {Uni::ps, ps},
      {Uni::pt, pt},
      {Uni::left0, m / ps},
      {Uni::left1, e / ps},
      {Uni::right0, (w + m) / ps},
      {Uni::right1, (w + e) / ps},
      {Uni::top0, (g + m) / pt},
      {Uni::top1, (g + e) / pt},
      {Uni::bottom0, m / pt},
      {Uni::bottom1, e / pt},
      {Uni::inv_ps, 1 / ps},
      {Uni::inv_pt, 1 / pt},
      {Uni::pair, 2 * pt},
      {Uni::inv_pair, (1 / pt) * 0.5f},
      {Uni::head, head},
      {Uni::bed, bed},
      {Uni::lo, lo},
      {Uni::hi, hi},
      {Uni::blend, hi - lo > 0 ? 1 / (hi - lo) : 0.0f},
      {Uni::least_s, f * 0.375f * head},
      {Uni::least_t, f * 0.375f * bed},
  };
  for (const auto &[slot, v] : slots) SetUniformFloat(d, slot, v);
  const auto u = [&](Uni s) { return UniformFloat(d, s); };
  SetHPoint(d, Uni::gpu_param0, u(Uni::ps), u(Uni::pair), u(Uni::inv_ps), u(Uni::inv_pair));
  SetHPoint(d, Uni::gpu_param1, u(Uni::left0), u(Uni::left1), u(Uni::right0), u(Uni::right1));
  SetHPoint(d, Uni::gpu_param2, u(Uni::bottom0), u(Uni::bottom1), u(Uni::top0), u(Uni::top1));
  // One repeat, before "scale": a cell across and a pair of rows up.
  set_arg(d, kArg("texture map max s"), bw + ms);
  set_arg(d, kArg("texture map max t"), 2 * (bh + ms));
  return KI_STATUS_OK;
}

// 1 inside a brick, 0 in the joints, softened over the fuzz.
KtFloat brick_value(const KtShaderData &d, double s, double t) noexcept {
  const auto u = [&](Uni slot) { return UniformFloat(d, slot); };
  auto x = static_cast<KtFloat>(WrappedRemainder(s, u(Uni::ps))) * u(Uni::inv_ps);
  auto y = static_cast<KtFloat>(WrappedRemainder(t, u(Uni::pair))) * u(Uni::inv_pair);
  if (y >= 0.5f) {  // the odd row of the pair, half a cell along
    x = x > 0.5f ? x - 0.5f : x + 0.5f;
    y -= 0.5f;
  }
  y *= 2;
  return KiSmoothStep(u(Uni::left0), u(Uni::left1), x) * (1 - KiSmoothStep(u(Uni::right0), u(Uni::right1), x)) *
         KiSmoothStep(u(Uni::bottom0), u(Uni::bottom1), y) * (1 - KiSmoothStep(u(Uni::top0), u(Uni::top1), y));
}

void point_colour(const KtShaderData &d, double s, double t, Rgb &out) noexcept {
  Blend(out.c, UniformTriple(d, Uni::mortar), UniformTriple(d, Uni::brick), brick_value(d, s, t));
}

KtStatus shade_preview(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  Rgb out;
  point_colour(c.data, g.s, g.t, out);
  std::memcpy(g.Co, out.c, sizeof out.c);
  return KI_STATUS_OK;
}

// The share of [a0, a1] in joints of fraction `joint` (joints at [n, n + joint)),
// or a point sample of it when the interval has no width.
KtFloat joint_length(KtFloat a0, KtFloat a1, KtFloat joint) noexcept {
  if (static_cast<double>(a1 - a0) > 1e-6) return KiRectWaveIntegration(a0, a1, joint);
  return WrappedRemainder(a0, 1) < joint ? 1.0f : 0.0f;
}

// The mortar fraction of the hard-edged wall over a footprint in cells and rows.
KtFloat mortar_fraction(const KtShaderData &d, Span a, Span b) noexcept {
  const auto u = [&](Uni slot) { return UniformFloat(d, slot); };
  if (a.width() < u(Uni::least_s)) a.widen_to(u(Uni::least_s));
  if (b.width() < u(Uni::least_t)) b.widen_to(u(Uni::least_t));
  const KtFloat head = u(Uni::head), bed = u(Uni::bed);
  // Half a joint along: joints then start on whole numbers.
  a.lo += head * 0.5f, a.hi += head * 0.5f;
  b.lo += bed * 0.5f, b.hi += bed * 0.5f;
  KtFloat ds = a.width(), dt = b.width(), A = 0, B = 0, C = 0;
  if (static_cast<double>(dt) > 1e-6) {
    A = KiRectWaveIntegration(b.lo, b.hi, bed);
    B = 2 * KiRectWaveIntegration((b.lo - bed) * 0.5f, (b.hi - bed) * 0.5f, (1 - bed) * 0.5f);
    C = std::clamp(dt - A - B, 0.0f, dt);
  } else {
    dt = 1;
    (WrappedRemainder(b.lo, 1) < bed ? A : WrappedRemainder(b.lo, 2) < 1 ? B : C) = 1;
  }
  const KtFloat se = B > 0 ? joint_length(a.lo, a.hi, head) : 0;
  const KtFloat so = C > 0 ? joint_length(a.lo + 0.5f, a.hi + 0.5f, head) : 0;
  if (static_cast<double>(ds) <= 1e-6) ds = 1;
  return (A * ds + B * se + C * so) / (dt * ds);
}

KtStatus shade_full(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  Footprint f;
  if (!QueryFootprint(f)) return shade_preview(c);
  const auto u = [&](Uni slot) { return UniformFloat(d, slot); };
  const auto fl = [](double v) { return static_cast<KtFloat>(v); };
  Span a{fl(f.s0) * u(Uni::inv_ps), fl(f.s1) * u(Uni::inv_ps)}, b{fl(f.t0) * u(Uni::inv_pt), fl(f.t1) * u(Uni::inv_pt)};
  a.grow(), b.grow();
  const KtFloat D = std::max(a.width(), b.width());
  Rgb out;
  BlendByWidth(
      D, u(Uni::lo), u(Uni::hi), u(Uni::blend),
      [&](Rgb &p) { point_colour(d, (f.s0 + f.s1) * 0.5, (f.t0 + f.t1) * 0.5, p); },
      [&](Rgb &area) { Blend(area.c, UniformTriple(d, Uni::brick), UniformTriple(d, Uni::mortar), mortar_fraction(d, a, b)); },
      out);
  std::memcpy(g.Co, out.c, sizeof out.c);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "s", "t"};

constexpr ShaderSpec kBrick = PatternShader<kUsesCo | kUsesST>(
    "wrapped brick", KI_SHADER_CLASS_COLOUR, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
    PreviewAndFull<shade_preview, shade_full, brick_uniforms>(), KV_GPU(wrapped_brick_colour));

}  // namespace

KV_SHADER_ENTRIES(wrapped_brick_colour, kBrick)
KtStatus kvs_wrapped_brick_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_brick_colour)); }
