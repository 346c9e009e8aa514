/*
** "wrapped checker" as a colour and as a transparency: a board of unit
** period in (s, t) / "scale", the square at the origin odd. The preview is
** the softened checker value; the full entry takes the exact box average
** of the hard board over the pixel footprint, blends into the point value
** for footprints narrow against the fuzz, and pulls footprints stretched
** along a diagonal of the board towards the board's mean along that
** diagonal, which the s, t box overstates. One template serves both twins;
** each trait gives its values (colours or coverages), its uniform layout
** and where it writes. "size" is the older "scale": a stored "size" is the
** board's repeat.
**
** Registration: main thread, start-up. UNIFORMS and LOAD run where the
** instance changes; shading on any render thread (reads the instance only).
*/
#include <algorithm>

#include "ki/slate_shaders.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/pattern/closed_form.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

// The numbers both twins derive from "scale" and "fuzz".
struct Board {
  KtFloat frequency, softness, lo, hi, blend, least;
};
Board board_of(KtFloat scale, KtFloat fuzz) noexcept {
  // The softness takes the clamped fuzz, the least width the fuzz as stored.
  const KtFloat h = fuzz < 0 ? 0.0f : fuzz > 1 ? 0.5f : fuzz * 0.5f;
  const KtFloat lo = 0.5f * h, hi = 0.8f * h;
  return {GuardedReciprocal(scale, 1e-6, 1000000.0f), h, lo, hi, hi - lo > 0 ? 1 / (hi - lo) : 0.0f, fuzz * 0.375f};
}

struct ColourTwin {
  using Value = Rgb;
  static constexpr ParamSpec kParams[] = {
      Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
      ColourParam("odd colour", Colour(1, 1, 1), KI_VERSION_KERO56, 59),
      ColourParam("even colour", Colour(0, 0, 0), KI_VERSION_KERO56, 60),
      FloatParam(kLocal, "fuzz", 0, KI_VERSION_KERO56, 61, Limits(0, 1)),
      FloatParam(kLocal, "size", 1, KI_VERSION_KERO56, 62, FromZero()),
  };
  static constexpr ParamIndices kArg{kParams};
  enum class Uni { frequency, softness, lo, hi, blend, least, odd, even, gpu_odd, gpu_even, gpu_params, count };
  static constexpr UniformSpec kF = Internal(KI_TYPE_FLOAT);
  static constexpr UniformSpec kUniforms[] = {
      kF, kF, kF, kF, kF, kF, Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
      {kGpuUniform, KI_TYPE_COLOUR, "OddColour", {}},
      {kGpuUniform, KI_TYPE_COLOUR, "EvenColour", {}},
      {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));

  // After the board's slots are set.
  static void uniforms(KtShaderData &d, const Board &b) noexcept {
    SetCorrectedColour(d, kArg("odd colour"), Uni::odd, Uni::gpu_odd);
    SetCorrectedColour(d, kArg("even colour"), Uni::even, Uni::gpu_even);
    SetHPoint(d, Uni::gpu_params, b.frequency, b.softness, 0, 0);
  }
  static Value odd(const KtShaderData &d) noexcept { return triple(d, Uni::odd); }
  static Value even(const KtShaderData &d) noexcept { return triple(d, Uni::even); }
  static Value point(const KtShaderData &d, KtFloat v) noexcept {
    Value out;
    out.mix(odd(d), even(d), v);
    return out;
  }
  static void write(KtShaderGlobals &g, const Value &v) noexcept { std::memcpy(g.Co, v.c, sizeof v.c); }
  static Value triple(const KtShaderData &d, Uni slot) noexcept {
    Value v;
    std::memcpy(v.c, UniformTriple(d, slot), sizeof v.c);
    return v;
  }
};

struct CoverageTwin {
  using Value = Cover;
  static constexpr ParamSpec kParams[] = {
      Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO60),
      FloatParam(kLocal, "odd coverage", 1, KI_VERSION_KERO56, 59, Limits(0, 1)),
      FloatParam(kLocal, "even coverage", 0, KI_VERSION_KERO56, 60, Limits(0, 1)),
      FloatParam(kLocal, "fuzz", 0, KI_VERSION_KERO56, 61, Limits(0, 1)),
      FloatParam(kLocal, "size", 1, KI_VERSION_KERO56, 62, FromZero()),
  };
  static constexpr ParamIndices kArg{kParams};
  enum class Uni { frequency, step, softness, lo, hi, blend, least, gpu_params, count };
  static constexpr UniformSpec kF = Internal(KI_TYPE_FLOAT);
  static constexpr UniformSpec kUniforms[] = {
      kF, kF, kF, kF, kF, kF, kF, {kGpuUniform, KI_TYPE_HPOINT, "Params", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));

  // After the board's slots are set.
  static void uniforms(KtShaderData &d, const Board &b) noexcept {
    const KtFloat o = ArgFloat(d, kArg("odd coverage"));
    SetUniformFloat(d, Uni::step, ArgFloat(d, kArg("even coverage")) - o);
    SetHPoint(d, Uni::gpu_params, b.frequency, b.softness, o, UniformFloat(d, Uni::step));
  }
  static Value odd(const KtShaderData &d) noexcept { return {ArgFloat(d, kArg("odd coverage"))}; }
  static Value even(const KtShaderData &d) noexcept { return {ArgFloat(d, kArg("even coverage"))}; }
  static Value point(const KtShaderData &d, KtFloat v) noexcept {
    return {ArgFloat(d, kArg("odd coverage")) + UniformFloat(d, Uni::step) * v};
  }
  static void write(KtShaderGlobals &g, const Value &v) noexcept { g.alpha = v.a; }
};

template <class T>
struct Checker {
  using Uni = typename T::Uni;
  using Value = typename T::Value;

  static KtFloat u(const KtShaderData &d, Uni slot) noexcept { return UniformFloat(d, slot); }

  static KtStatus uniforms(KtShaderData &d) noexcept {
    const Board b = board_of(ArgFloat(d, T::kArg(KI_PARAM_SCALE_ID)), ArgFloat(d, T::kArg("fuzz")));
    SetUniformFloat(d, Uni::frequency, b.frequency), SetUniformFloat(d, Uni::softness, b.softness);
    SetUniformFloat(d, Uni::lo, b.lo), SetUniformFloat(d, Uni::hi, b.hi), SetUniformFloat(d, Uni::blend, b.blend);
    SetUniformFloat(d, Uni::least, b.least);
    d.flags[4] = 1;
    T::uniforms(d, b);
    return KI_STATUS_OK;
  }

  static Value point(const KtShaderData &d, double s, double t) noexcept {
    return T::point(d, kv_ba_checker_blurred(s, t, u(d, Uni::frequency), u(d, Uni::softness)));
  }

  static KtStatus preview(ShadeContext &c) noexcept {
    KtShaderGlobals &g = Globals(c);
    T::write(g, point(c.data, g.s, g.t));
    return KI_STATUS_OK;
  }

  static KtStatus full(ShadeContext &c) noexcept {
    KtShaderGlobals &g = Globals(c);
    const KtShaderData &d = c.data;
    KtDouble r[4], diag[4];
    if (KiShadingSTRangeExtended(r, diag) != 0) return preview(c);
    const KtFloat q = u(d, Uni::frequency);
    const auto fl = [](double v) { return static_cast<KtFloat>(v); };
    Span a{fl(r[0]) * q, fl(r[1]) * q}, b{fl(r[2]) * q, fl(r[3]) * q};
    const KtFloat wd = fl(diag[1] - diag[0]) * q, we = fl(diag[3] - diag[2]) * q;
    // A footprint stretched along a diagonal: the board's mean along the line through its centre.
    const bool along_sum = we < wd;
    const KtFloat centre = along_sum ? fl(diag[3] + diag[2]) * q / 2 : (fl(diag[1] + diag[0]) * q + 1) / 2;
    const KtFloat shorter = along_sum ? we : wd, longer = along_sum ? wd : we;
    const KtFloat weight = (1 - KiSmoothStep(0.2, 1, shorter)) * KiSmoothStep(0.05, 1, longer);
    const KtFloat D = std::max(a.width(), b.width());
    Value out;
    BlendByWidth(
        D, u(d, Uni::lo), u(d, Uni::hi), u(d, Uni::blend),
        [&](Value &p) { p = point(d, (r[0] + r[1]) * 0.5, (r[2] + r[3]) * 0.5); },
        [&](Value &area) {
          if (D > 0.3f) {
            const KtFloat grow = 1 + KiSmoothStep(0.3, 1, D);
            a.widen_to(a.width() * grow), b.widen_to(b.width() * grow);
          } else {
            const KtFloat least = u(d, Uni::least);
            if (a.width() < least) a.widen_to(least);
            if (b.width() < least) b.widen_to(least);
          }
          area.mix(T::even(d), T::odd(d), average_checker_board_mix_factor(a.lo, a.hi, b.lo, b.hi));
        },
        out);
    // Only a positive weight: a NaN one (a NaN footprint) must not blend in a line never worked out.
    if (weight > 0) {
      const auto x = static_cast<KtFloat>(WrappedRemainder(centre, 1));
      Value line;
      line.mix(T::even(d), T::odd(d), x <= 0.5f ? 2 * x : 2 * (1 - x));
      out.mix(out, line, weight);
    }
    T::write(g, out);
    return KI_STATUS_OK;
  }
};

constexpr const char *kColourGlobals[] = {"Co", "s", "t"};
constexpr const char *kCoverageGlobals[] = {"s", "t", "alpha"};
constexpr HistorySpec ScaleHistory(const KtNat32 (&pair)[2]) { return {pair}; }
constexpr KtNat32 kColourPair[] = {ColourTwin::kArg(KI_PARAM_SCALE_ID), ColourTwin::kArg("size")};
constexpr KtNat32 kCoveragePair[] = {CoverageTwin::kArg(KI_PARAM_SCALE_ID), CoverageTwin::kArg("size")};
constexpr HistorySpec kColourHistories[] = {ScaleHistory(kColourPair)};
constexpr HistorySpec kCoverageHistories[] = {ScaleHistory(kCoveragePair)};

constexpr ShaderSpec kColour = PatternShader<kUsesCo | kUsesST>(
    "wrapped checker", KI_SHADER_CLASS_COLOUR, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, ColourTwin::kParams, kColourHistories,
    ColourTwin::kUniforms, kColourGlobals, PreviewAndFull<Checker<ColourTwin>>(), KV_GPU(wrapped_checker_colour));

constexpr ShaderSpec kCoverage = PatternShader<kUsesAlpha | kUsesST>(
    "wrapped checker", KI_SHADER_CLASS_TRANSPARENCY, {1, 1, 3, 35, 0, 0, 0, 0, 0, 0}, CoverageTwin::kParams,
    kCoverageHistories, CoverageTwin::kUniforms, kCoverageGlobals, PreviewAndFull<Checker<CoverageTwin>>(),
    KV_GPU_CG_ONLY(wrapped_checker_transparency));

}  // namespace

KV_SHADER_ENTRIES(wrapped_checker_colour, kColour)
KtStatus kvs_wrapped_checker_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_checker_colour)); }
KV_SHADER_ENTRIES(wrapped_checker_transparency, kCoverage)
KtStatus kvs_wrapped_checker_transparenc() noexcept { return RegisterShader(KV_SHADER(wrapped_checker_transparency)); }
