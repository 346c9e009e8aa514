/*
** "wrapped grid" as a colour and as a transparency: tiles of "width" by
** "height" between lines "grid size" wide, each line centred on a whole
** period, every edge softened over fuzz x line width. The preview is the
** softened point value; the full entry box-filters the hard lines over the
** pixel footprint per axis and blends into the point value for footprints
** narrow against the fuzz. One template serves both twins: each trait gives
** its arguments, its fuzz floor, the values on the lines and in the tiles,
** its GPU slots and where it writes. Arguments past the current ones are
** older versions kept for stored data.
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

// The slots both twins hold first, in this order.
enum class Cell {
  inv_ps, inv_pt, ps, pt, left0, left1, right0, right1, top0, top1, bottom0, bottom1,
  lo, hi, blend, line_s, line_t, least_s, least_t, count
};
constexpr KtNat32 kCells = ArgCount<Cell>();
constexpr UniformSpec kF = Internal(KI_TYPE_FLOAT);

// What the uniforms derive, in cell units.
struct Lines {
  KtFloat ps, pt, a, b, cs, ct;
};

struct ColourTwin {
  using Value = Rgb;
  static constexpr ParamSpec kParams[] = {
      Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
      FloatParam(kDimension, "width", 0.8, KI_VERSION_KERO72, 59, FromZero(), Limits(0, 1)),
      FloatParam(kDimension, "height", 0.8, KI_VERSION_KERO72, 60, FromZero(), Limits(0, 1)),
      Standard(KI_PARAM_GRID_SIZE_ID, KI_VERSION_KERO60),
      ColourParam("grid colour", Colour(1, 0, 0), KI_VERSION_KERO56, 62),
      ColourParam("background colour", Colour(1, 1, 1), KI_VERSION_KERO56, 63),
      FloatParam(kLocal, "fuzz", 0, KI_VERSION_KERO56, 64, Limits(0, 1)),
      Local(kPredef, "texture map max s", Float(0), KI_VERSION_KERO56, 27),
      Local(kPredef, "texture map max t", Float(0), KI_VERSION_KERO56, 28),
      // Older versions.
      FloatParam(kLocal, "width", 0.8, KI_VERSION_KERO56, 65, Limits(0, 1)),
      FloatParam(kLocal, "height", 0.8, KI_VERSION_KERO56, 66, Limits(0, 1)),
      FloatParam(kLocal, "scale", 1, KI_VERSION_KERO60, 67, FromZero()),
      FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 68, Limits(0, 1)),
      FloatParam(kLocal, "grid size", 0.2, KI_VERSION_KERO56, 69, Limits(0, 1)),
  };
  static constexpr ParamIndices kArg{kParams};
  static constexpr KtNat32 kScale[] = {kArg(KI_PARAM_SCALE_ID), FindParam(kParams, "scale"),
                                       FindParam(kParams, "scale", 1)};
  static constexpr KtNat32 kWidth[] = {kArg("width"), FindParam(kParams, "width", 1)};
  static constexpr KtNat32 kHeight[] = {kArg("height"), FindParam(kParams, "height", 1)};
  static constexpr KtNat32 kGridSize[] = {kArg(KI_PARAM_GRID_SIZE_ID), FindParam(kParams, "grid size")};
  static constexpr HistorySpec kHistories[] = {{kScale}, {kWidth}, {kHeight}, {kGridSize}};

  enum class Uni { background = kCells, grid, gpu_background, gpu_grid, gpu0, gpu1, gpu2, count };
  static constexpr UniformSpec kUniforms[] = {
      kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF,
      Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
      {kGpuUniform, KI_TYPE_COLOUR, "BackColour", {}},
      {kGpuUniform, KI_TYPE_COLOUR, "GridColour", {}},
      {kGpuUniform, KI_TYPE_HPOINT, "Params0", {}},
      {kGpuUniform, KI_TYPE_HPOINT, "Params1", {}},
      {kGpuUniform, KI_TYPE_HPOINT, "Params2", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));
  static constexpr KtFloat kLeastFuzz = 0;

  static void colours(KtShaderData &d) noexcept {
    SetCorrectedColour(d, kArg("background colour"), Uni::background, Uni::gpu_background);
    SetCorrectedColour(d, kArg("grid colour"), Uni::grid, Uni::gpu_grid);
  }
  // Grouped by edge, both axes in each.
  static void gpu(KtShaderData &d, const Lines &l) noexcept {
    SetHPoint(d, Uni::gpu0, l.ps, l.pt, 1 / l.ps, 1 / l.pt);
    SetHPoint(d, Uni::gpu1, l.a / l.ps, l.a / l.pt, l.b / l.ps, l.b / l.pt);
    SetHPoint(d, Uni::gpu2, (l.cs + l.a) / l.ps, (l.ct + l.a) / l.pt, (l.cs + l.b) / l.ps, (l.ct + l.b) / l.pt);
  }
  static Value line(const KtShaderData &d) noexcept { return triple(d, Uni::grid); }
  static Value tile(const KtShaderData &d) noexcept { return triple(d, Uni::background); }
  static void write(const KtShaderData &, KtShaderGlobals &g, const Value &v) noexcept {
    std::memcpy(g.Co, v.c, sizeof v.c);
  }
  static Value triple(const KtShaderData &d, Uni slot) noexcept {
    Value v;
    std::memcpy(v.c, UniformTriple(d, slot), sizeof v.c);
    return v;
  }
};

struct CoverageTwin {
  using Value = Cover;
  static constexpr ParamSpec kParams[] = {
      Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
      FloatParam(kDimension, "width", 0.8, KI_VERSION_KERO56, 60, FromZero(), Limits(0, 1)),
      FloatParam(kDimension, "height", 0.8, KI_VERSION_KERO56, 61, FromZero(), Limits(0, 1)),
      Standard(KI_PARAM_GRID_SIZE_ID, KI_VERSION_KERO60),
      FloatParam(kLocal, "transparency", 0, KI_VERSION_KERO56, 63, Limits(0, 1)),
      FloatParam(kLocal, "fuzz", 0.5, KI_VERSION_KERO56, 64, Limits(0, 1)),
      Local(kPredef, "texture map max s", Float(0), KI_VERSION_KERO56, 27),
      Local(kPredef, "texture map max t", Float(0), KI_VERSION_KERO56, 28),
      // Older versions.
      FloatParam(kLocal, "scale", 1, KI_VERSION_KERO56, 59, FromZero()),
      FloatParam(kLocal, "grid size", 0.2, KI_VERSION_KERO56, 65, Limits(0, 1)),
  };
  static constexpr ParamIndices kArg{kParams};
  static constexpr KtNat32 kScale[] = {kArg(KI_PARAM_SCALE_ID), FindParam(kParams, "scale")};
  static constexpr KtNat32 kGridSize[] = {kArg(KI_PARAM_GRID_SIZE_ID), FindParam(kParams, "grid size")};
  static constexpr HistorySpec kHistories[] = {{kScale}, {kGridSize}};

  enum class Uni { gpu0 = kCells, gpu1, gpu2, count };
  static constexpr UniformSpec kUniforms[] = {
      kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF, kF,
      {kGpuUniform, KI_TYPE_HPOINT, "Params0", {}},
      {kGpuUniform, KI_TYPE_HPOINT, "Params1", {}},
      {kGpuUniform, KI_TYPE_HPOINT, "Params2", {}},
  };
  static_assert(ArgCount<Uni>() == std::size(kUniforms));
  // Keeps the least footprint widths above 0 wherever there are lines.
  static constexpr KtFloat kLeastFuzz = 0.001f;

  static void colours(KtShaderData &) noexcept {}
  // Grouped by axis.
  static void gpu(KtShaderData &d, const Lines &l) noexcept {
    SetHPoint(d, Uni::gpu0, l.ps, l.pt, 1 / l.ps, 1 / l.pt);
    SetHPoint(d, Uni::gpu1, l.a / l.ps, l.b / l.ps, (l.cs + l.a) / l.ps, (l.cs + l.b) / l.ps);
    SetHPoint(d, Uni::gpu2, l.a / l.pt, l.b / l.pt, (l.ct + l.a) / l.pt, (l.ct + l.b) / l.pt);
  }
  static Value line(const KtShaderData &) noexcept { return {1}; }
  static Value tile(const KtShaderData &) noexcept { return {0}; }
  static void write(const KtShaderData &d, KtShaderGlobals &g, const Value &v) noexcept {
    g.alpha = v.a;
    const KtFloat t = ArgFloat(d, kArg("transparency"));  // as stored
    g.To[0] = g.To[1] = g.To[2] = t;
  }
};

void set_arg(KtShaderData &d, KtNat32 a, KtFloat v) noexcept {
  ArgCell(d, a).type = KI_TYPE_FLOAT;
  ArgCell(d, a).value.f32 = v;
}

// The share of [v0, v1] on lines of fraction `line` centred on whole numbers; a
// footprint too narrow to integrate tests its lower end and counts as width 1.
KtFloat line_length(KtFloat v0, KtFloat &width, KtFloat v1, KtFloat line) noexcept {
  if (static_cast<double>(width) > 1e-6) return KiRectWaveIntegration(v0 + line / 2, v1 + line / 2, line);
  width = 1;
  return WrappedRemainder(v0 + line / 2, 1) < line ? 1.0f : 0.0f;
}

template <class T>
struct Grid {
  using Value = typename T::Value;
  static KtFloat u(const KtShaderData &d, Cell c) noexcept { return UniformFloat(d, c); }

  static KtStatus uniforms(KtShaderData &d) noexcept {
    T::colours(d);
    d.flags[4] = 1;
    const KtFloat scale = ArgFloat(d, T::kArg(KI_PARAM_SCALE_ID)), w = ArgFloat(d, T::kArg("width")),
                  h = ArgFloat(d, T::kArg("height")), g = ArgFloat(d, T::kArg(KI_PARAM_GRID_SIZE_ID));
    // A period that is not positive (zero sizes or scale; NaN too) becomes 1.
    KtFloat ps = std::fabs((w + g) * scale), pt = std::fabs((h + g) * scale);
    if (!(ps > 0)) ps = 1;
    if (!(pt > 0)) pt = 1;
    const KtFloat f = std::clamp(ArgFloat(d, T::kArg("fuzz")), T::kLeastFuzz, 1.0f);
    set_arg(d, T::kArg("fuzz"), f);
    const KtFloat l = std::fabs(scale * g), cs = std::fabs(scale * w), ct = std::fabs(scale * h);
    const Lines lines{ps, pt, l * (1 - f) / 2, l * (1 + f) / 2, cs, ct};
    const KtFloat band = std::max(f * l / ps, f * l / pt), lo = 0.5f * band, hi = 0.8f * band;
    const KtFloat a = lines.a, b = lines.b;
    const KtFloat values[kCells] = {1 / ps, 1 / pt, ps, pt, a / ps, b / ps, (cs + a) / ps, (cs + b) / ps,
                                    (ct + a) / pt, (ct + b) / pt, a / pt, b / pt, lo, hi,
                                    hi - lo > 0 ? 1 / (hi - lo) : 0.0f, l / ps, l / pt,
                                    0.375f * f * l / ps, 0.375f * f * l / pt};
    for (KtNat32 i = 0; i < kCells; ++i) SetUniformFloat(d, static_cast<Cell>(i), values[i]);
    T::gpu(d, lines);
    // One repeat, before "scale".
    set_arg(d, T::kArg("texture map max s"), w + g);
    set_arg(d, T::kArg("texture map max t"), h + g);
    return KI_STATUS_OK;
  }

  // 1 inside a tile, 0 on a line.
  static KtFloat tile_value(const KtShaderData &d, double s, double t) noexcept {
    const auto x = static_cast<KtFloat>(WrappedRemainder(s, u(d, Cell::ps))) * u(d, Cell::inv_ps);
    const auto y = static_cast<KtFloat>(WrappedRemainder(t, u(d, Cell::pt))) * u(d, Cell::inv_pt);
    return KiSmoothStep(u(d, Cell::left0), u(d, Cell::left1), x) *
           (1 - KiSmoothStep(u(d, Cell::right0), u(d, Cell::right1), x)) *
           KiSmoothStep(u(d, Cell::bottom0), u(d, Cell::bottom1), y) *
           (1 - KiSmoothStep(u(d, Cell::top0), u(d, Cell::top1), y));
  }
  static Value point(const KtShaderData &d, double s, double t) noexcept {
    Value v;
    v.mix(T::line(d), T::tile(d), tile_value(d, s, t));
    return v;
  }

  static KtStatus preview(ShadeContext &c) noexcept {
    KtShaderGlobals &g = Globals(c);
    T::write(c.data, g, point(c.data, g.s, g.t));
    return KI_STATUS_OK;
  }

  // The share of the footprint on lines: those of constant t cover It / dy
  // of it, those of constant s Is / dx of the rest.
  static KtFloat line_share(const KtShaderData &d, Span x, Span y) noexcept {
    if (x.width() < u(d, Cell::least_s)) x.widen_to(u(d, Cell::least_s));
    if (y.width() < u(d, Cell::least_t)) y.widen_to(u(d, Cell::least_t));
    KtFloat dx = x.width(), dy = y.width();
    const KtFloat it = line_length(y.lo, dy, y.hi, u(d, Cell::line_t));
    const KtFloat is = line_length(x.lo, dx, x.hi, u(d, Cell::line_s));
    return (it * dx + is * (dy - it)) / (dy * dx);
  }

  static KtStatus full(ShadeContext &c) noexcept {
    KtShaderGlobals &g = Globals(c);
    const KtShaderData &d = c.data;
    Footprint f;
    if (!QueryFootprint(f)) return preview(c);
    const auto fl = [](double v) { return static_cast<KtFloat>(v); };
    Span x{fl(f.s0) * u(d, Cell::inv_ps), fl(f.s1) * u(d, Cell::inv_ps)};
    Span y{fl(f.t0) * u(d, Cell::inv_pt), fl(f.t1) * u(d, Cell::inv_pt)};
    x.grow(), y.grow();
    Value out;
    BlendByWidth(
        std::max(x.width(), y.width()), u(d, Cell::lo), u(d, Cell::hi), u(d, Cell::blend),
        [&](Value &p) { p = point(d, (f.s0 + f.s1) * 0.5, (f.t0 + f.t1) * 0.5); },
        [&](Value &area) { area.mix(T::tile(d), T::line(d), line_share(d, x, y)); }, out);
    T::write(d, g, out);
    return KI_STATUS_OK;
  }
};

constexpr const char *kColourGlobals[] = {"Co", "s", "t"};
constexpr const char *kCoverageGlobals[] = {"To", "s", "t", "alpha"};

constexpr ShaderSpec kColour =
    PatternShader<kUsesCo | kUsesST>("wrapped grid", KI_SHADER_CLASS_COLOUR, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
                                     ColourTwin::kParams, ColourTwin::kHistories, ColourTwin::kUniforms, kColourGlobals,
                                     PreviewAndFull<Grid<ColourTwin>>(), KV_GPU(wrapped_grid_colour));

constexpr ShaderSpec kCoverage = PatternShader<kUsesAlpha | kUsesST>(
    "wrapped grid", KI_SHADER_CLASS_TRANSPARENCY, {1, 3, 3, 35, 0, 0, 0, 0, 0, 0}, CoverageTwin::kParams,
    CoverageTwin::kHistories, CoverageTwin::kUniforms, kCoverageGlobals, PreviewAndFull<Grid<CoverageTwin>>(),
    KV_GPU_CG_ONLY(wrapped_grid_transparency));

}  // namespace

KV_SHADER_ENTRIES(wrapped_grid_colour, kColour)
KtStatus kvs_wrapped_grid_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_grid_colour)); }
KV_SHADER_ENTRIES(wrapped_grid_transparency, kCoverage)
KtStatus kvs_wrapped_grid_transparency() noexcept { return RegisterShader(KV_SHADER(wrapped_grid_transparency)); }
