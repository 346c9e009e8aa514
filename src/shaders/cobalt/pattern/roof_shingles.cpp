/*
** The displacement "wrapped roof shingles": the relief of a roof of
** overlapping shingles on (s, t). Rows advance along t, each shifted along
** s by the row offset; a tile rises along t at the tile angle from where
** it leaves the tile below, its lower edge resting on that tile. A tile's
** length varies with its lattice indices, so its lower edge may reach into
** the next row; its edge profile (straight, castellated, saw-tooth, curved
** slot-tooth) may uncover the tile below. Sides and lower edge are
** chamfered, the flat carries a noise grain. Only the shading normal
** changes: it becomes the normal of that height field.
**
** Lattice indices are 64-bit, from coordinates saturated first, so far-off
** points stay defined; a record the uniforms entry never filled gives a
** flat surface. The GPU texts draw the same layout with a plainer tile.
**
** Registration: main thread, start-up. Load, unload and uniforms outside
** rendering; shading on any render thread (it only reads the record and
** the thread's own globals).
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_bump.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/pattern/roof_shingles.h"

namespace {

// Reduces the shader's arguments to a record of lengths and slopes, then answers height queries
// from that record alone. The uniforms entry fills the record, picks an edge classifier and copies
// derived numbers into the GPU cells; the shade entry hands kawara_st_func and the record to
// KiCalculateNormal2D. For a point, kawara_st_func finds row, column and tile-local coordinates,
// asks the classifier whether the tile covers it, tries the next row if not, and leaves the relief
// to get_tile_height. Load must precede uniforms, and uniforms must precede shading, because the
// record is what links them.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kLiteral = kGpuUniform | 0x2000;  // written into the GPU text as a literal
constexpr LimitSpec kAtLeastZero = Limits(0, kUnbounded, true, false);
constexpr double kPi = 3.141592653589793;

// These numbers are both the values of the "pattern" argument and the GLPattern literal, so they
// can't be renumbered here alone.
enum Pattern : KtNat32 { kRectangular = 1, kCastellated = 2, kSawTooth = 3, kSlotTooth = 4 };
constexpr KtNat32 kPatterns[] = {kRectangular, kCastellated, kSawTooth, kSlotTooth};
// Matched to kPatterns by position. A new profile needs an entry at the same place in both arrays
// and a case in classifier_of, or it is drawn as rectangular.
constexpr const char *kPatternNames[] = {"Rectangular", "Double castellated", "Triple saw-tooth",
                                         "Triple curved slot-tooth"};

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "scale", 1, KI_VERSION_KERO76, 58, kAtLeastZero),
    Local(kLocal, "pattern", Enum(kRectangular), KI_VERSION_KERO76, 59).with_enum({kPatterns, kPatternNames}),
    FloatParam(kLocal, "tile width", 0.24, KI_VERSION_KERO76, 60, kAtLeastZero),
    FloatParam(kLocal, "tile height", 0.165, KI_VERSION_KERO76, 61, kAtLeastZero),
    FloatParam(kLocal, "vertical offset variation", 0, KI_VERSION_KERO76, 62, Limits(0, 1)),
    FloatParam(kLocal, "tile thickness", 0.015, KI_VERSION_KERO76, 63, kAtLeastZero, Limits(0.01, 0.3)),
    FloatParam(kLocal, "tile angle", 10, KI_VERSION_KERO76, 64, Limits(0, 80), Limits(0, 45)),  // degrees
    FloatParam(kLocal, "overlap area", 0.1, KI_VERSION_KERO76, 65, Limits(0, 1), Limits(0, 0.8)),
    FloatParam(kLocal, "row offset", 0.5, KI_VERSION_KERO76, 66, Limits(0, 1)),
    FloatParam(kLocal, "grain amplitude", 0.1, KI_VERSION_KERO76, 67, Limits(0, 1)),
    FloatParam(kLocal, "grains horizontal scale", 0.01, KI_VERSION_KERO76, 68, kAtLeastZero),
    FloatParam(kLocal, "grains vertical scale", 0.03, KI_VERSION_KERO76, 69, kAtLeastZero),
    FloatParam(kLocal, "grains threshold", 0.5, KI_VERSION_KERO76, 70, Limits(0, 1)),
    FloatParam(kLocal, "side chamfer", 0.005, KI_VERSION_KERO76, 71, Limits(0, 0.025)),
    FloatParam(kLocal, "bottom chamfer", 0.005, KI_VERSION_KERO76, 72, Limits(0, 0.025)),
};
constexpr ParamIndices kArg{kParams};

// Slots address kUniforms by position. The assertion below compares only the counts, so swapping
// two entries in one list would still build and send values to the wrong cells.
enum class Slot { record, inverse_scale, param1, param2, param4, param5, param6, param7, param8, param9, param10,
                  param11, pattern, count };
constexpr UniformSpec Gpu(const char *name) { return {kGpuUniform, KI_TYPE_HPOINT, name, {}}; }
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT), Gpu("Param1"), Gpu("Param2"), Gpu("Param4"),
    Gpu("Param5"),  Gpu("Param6"), Gpu("Param7"), Gpu("Param8"), Gpu("Param9"), Gpu("Param10"), Gpu("Param11"),
    {kLiteral, KI_TYPE_FLOAT, "GLPattern", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// Both callers test the result for null before they use it.
KtKawaraData *record_of(const KtShaderData &d) noexcept { return UniformPointer<KtKawaraData>(d, Slot::record); }

void put(KtShaderData &d, Slot s, KtFloat x, KtFloat y, KtFloat z, KtFloat w) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = KI_TYPE_HPOINT, c.value.f[0] = x, c.value.f[1] = y, c.value.f[2] = z, c.value.f[3] = w;
}

// ---- the lower-edge classifiers ----

KtInt32 classify_point_rectangular(KtFloat, KtFloat t, KtFloat, KtFloat length, KtFloat *distance,
                                   const KtKawaraData *) noexcept {
  *distance = length - t;
  return 1;
}

// The two notches span 1/8 to 3/8 and 5/8 to 7/8 of the width, where the edge is pulled back by
// the castellation depth. At the default width 0.24 and scale 1 that is s in (0.03, 0.09) and
// (0.15, 0.21), shortened by 0.01.
KtInt32 classify_point_blocky(KtFloat s, KtFloat t, KtFloat, KtFloat length, KtFloat *distance,
                              const KtKawaraData *r) noexcept {
  const KtFloat *b = r->castellation;
  if ((s > b[0] && s < b[1]) || (s > b[2] && s < b[3])) {
    const KtFloat edge = length - r->castellation_depth;
    // A point exactly on the notch edge still counts as on the tile, with distance 0; the two saw
    // profiles treat that case as beyond the edge.
    if (t > edge) return 2;
    *distance = edge - t;
    return 1;
  }
  *distance = length - t;
  return 1;
}

KtInt32 classify_point_saw(KtFloat s, KtFloat t, KtFloat width, KtFloat length, KtFloat *distance,
                           const KtKawaraData *r) noexcept {
  // Three equal teeth per tile: u is the position within one tooth, so the same profile repeats
  // every third of the width.
  const KtFloat u = std::fmod(s, width / 3), h = r->saw_tooth_height;
  // The edge climbs to h, holds, then falls back. The three stretches are 0.503, 0.403 and 0.094
  // of a tooth and add up to 1, so the fall reaches 0 just where the next tooth begins.
  const KtFloat e = u < r->saw_rise_end     ? h * u / r->saw_rise_end
                    : u < r->saw_fall_start ? h
                                            : (1 - (u - r->saw_fall_start) / r->saw_fall) * h;
  // Teeth are cut out of the tile's length: at the plateau the edge is at the full length, at a
  // tooth's root it is h shorter. The clamp keeps the root from going below 0 on a tile shorter
  // than its teeth.
  const KtFloat edge = std::max(0.0f, length - h) + e;
  if (!(t < edge)) return 2;
  *distance = edge - t;
  return 1;
}

KtInt32 classify_point_soft_saw(KtFloat s, KtFloat t, KtFloat width, KtFloat length, KtFloat *distance,
                                const KtKawaraData *r) noexcept {
  // One tooth is a rounded corner of radius R, a rise, a fall and a second corner: 0.03 + 0.541 +
  // 0.399 + 0.03 of the tooth's width, which is 1.
  const KtFloat p = width / 3, u = std::fmod(s, p), R = r->corner_radius, R2 = r->corner_radius_squared;
  KtFloat e;
  if (u < R) {
    e = R - std::sqrt(std::max(0.0f, R2 - u * u));
  } else if (u < r->soft_rise_end) {
    // Maps the rise to x in -1 to 1. Dividing atan(pi x) by arctangent_span gives -0.5 to 0.5, so
    // e runs from soft_rise_base to base plus span, an S-shaped flank.
    const KtFloat x = 2 * (1 - (r->soft_rise_end - u) / r->soft_rise_length) - 1;
    e = r->soft_rise_base + (std::atan(static_cast<KtFloat>(kPi) * x) / r->arctangent_span + 0.5f) * r->soft_rise_span;
  } else if (u < r->soft_fall_end) {
    // The sine falls from 1 to 0 across this stretch. The fall starts at 0.227 + 0.062 = 0.289 and
    // the rise ends at 0.186 + 0.103 = 0.289, so the two meet without a step, and that peak equals
    // soft_tooth_depth: there the edge is at the full length.
    e = r->soft_fall_base +
        r->soft_fall_span * std::sin((r->soft_fall_end - u) / r->soft_fall_length * static_cast<KtFloat>(kPi / 2));
  } else {
    e = R - std::sqrt(std::max(0.0f, R2 - (p - u) * (p - u)));  // rounding may put p - u a hair past R
  }
  const KtFloat edge = length - r->soft_tooth_depth + e;
  if (!(t < edge)) return 2;
  *distance = edge - t;
  return 1;
}

// The choice is made while the uniforms are set, so shading calls through a pointer and doesn't
// switch per point. A value outside the enum gets the rectangular edge.
KtKawaraClassifier classifier_of(KtNat32 pattern) noexcept {
  switch (pattern) {
    case kCastellated: return classify_point_blocky;
    case kSawTooth: return classify_point_saw;
    case kSlotTooth: return classify_point_soft_saw;
    default: return classify_point_rectangular;
  }
}

// ---- the entries ----

KtStatus shingles_load(KtShaderData &d) noexcept {
  MakeRecord<KtKawaraData>(d, Slot::record);  // flat until the uniforms fill it
  d.flags[7] |= KI_COBALT_ROOF_SHINGLES_LOADED_FLAGS;
  return KI_STATUS_OK;
}

KtStatus shingles_unload(KtShaderData &d) noexcept {
  // Pairs with MakeRecord in the load entry; the record belongs to this shader instance.
  FreeRecord(d, Slot::record);
  return KI_STATUS_OK;
}

// Fills the record first and then copies from it into the GPU cells, so a derived value has to be
// assigned before the put that sends it. Without a record it returns OK and leaves the cells as
// they are.
KtStatus shingles_uniforms(KtShaderData &d) noexcept {
  KtKawaraData *rp = record_of(d);
  if (!rp) return KI_STATUS_OK;
  KtKawaraData &r = *rp;
  const KtFloat scale = ArgFloat(d, kArg("scale")), tile_height = ArgFloat(d, kArg("tile height"));
  const KtFloat overlap = ArgFloat(d, kArg("overlap area"));
  // The lower bounds here and below keep later divisions defined: width and row height are
  // inverted, and the chamfers divide distances in the height code. A scale of 0 therefore gives a
  // tiny pattern, not a division by zero.
  const KtFloat c = scale > 0.0001f ? scale : 0.0001f;
  const KtFloat L = std::max(c * tile_height, 1e-6f), T = std::max(c * ArgFloat(d, kArg("tile thickness")), 1e-6f);
  const auto a = static_cast<KtFloat>(ArgFloat(d, kArg("tile angle")) * 0.017453292519943295);
  const KtFloat Bc = std::max(c * ArgFloat(d, kArg("bottom chamfer")), 1e-6f);
  // Agrees with the bound on c: scale 0 gives 10000, which is 1 / 0.0001.
  const KtFloat inverse_scale = std::fabs(scale) < 0.0001f ? 10000.0f : 1 / scale;
  const KtFloat hs = ArgFloat(d, kArg("grains horizontal scale")), vs = ArgFloat(d, kArg("grains vertical scale"));
  r.scale = c;
  r.vertical_offset_variation = ArgFloat(d, kArg("vertical offset variation"));
  r.row_offset = ArgFloat(d, kArg("row offset"));
  r.grain_amplitude = c * ArgFloat(d, kArg("grain amplitude")) * 0.01f;
  // A grain size of 0.01 gives frequency 100; sizes of 1e-6 or less share the cap of one million.
  r.grain_s_frequency = hs > 1e-6f ? 1 / hs : 1000000.0f;
  r.grain_t_frequency = vs > 1e-6f ? 1 / vs : 1000000.0f;
  r.grain_threshold = ArgFloat(d, kArg("grains threshold"));
  r.side_chamfer = std::max(c * ArgFloat(d, kArg("side chamfer")), 1e-6f);
  r.bottom_chamfer = Bc;
  // A row is the uncovered part of a tile, projected onto the surface. With the defaults H = 0.9 *
  // 0.165 * cos 10 degrees, about 0.1462. Full overlap or a tiny scale would make it vanish, so it
  // is held at 0.0001.
  const KtFloat W = c * ArgFloat(d, kArg("tile width")), H = (1 - overlap) * L * std::cos(a);
  r.width = W > 0.0001f ? W : 0.0001f;
  r.row_height = H > 0.0001f ? H : 0.0001f;
  r.inverse_width = 1 / r.width;
  r.inverse_row_height = 1 / r.row_height;
  // The tile's height where it leaves the one below. With the defaults it is about 0.0029 and the
  // tip, tile_rise, about 0.0287; slope is the difference, gained over one row and not per unit of
  // t.
  r.start_height = L * overlap * std::sin(a);
  r.tile_rise = L * std::sin(a);
  r.vertical_offset = r.vertical_offset_variation * r.row_height;
  r.row_shift = r.row_offset * r.width;
  r.side_chamfer_again = r.side_chamfer;
  r.width_less_chamfer = r.width - r.side_chamfer;
  r.half_thickness = 0.5f * T;
  // The bottom chamfer is the long side of a right triangle with legs T and Bc, tilted by the tile
  // angle and projected along t and along the height. With the defaults the slant is about 0.0158
  // and its length along t about 0.0075.
  const KtFloat b = std::atan(T / Bc);
  r.chamfer_slant = T / std::sin(b);
  r.bottom_chamfer_length = r.chamfer_slant * std::cos(b - a);
  r.bottom_chamfer_drop = r.chamfer_slant * std::cos(static_cast<KtFloat>(kPi / 2) - b + a);
  r.slope = r.tile_rise - r.start_height;
  r.grain_s_step = inverse_scale * r.grain_s_frequency;
  r.grain_t_step = inverse_scale * r.grain_t_frequency;
  const KtFloat w = r.width;
  r.castellation[0] = w / 8, r.castellation[1] = 3 * w / 8, r.castellation[2] = 5 * w / 8, r.castellation[3] = 7 * w / 8;
  // Proportional to tile height, reaching 0.01 at height 0.165 and scale 1.
  r.castellation_depth = tile_height / 0.165f * (scale > 0.0001f ? scale * 0.01f : 1e-6f);  // the raw scale
  r.saw_rise_end = 0.503f * w / 3;
  r.saw_plateau = 0.403f * w / 3;
  r.saw_fall = 0.094f * w / 3;
  r.saw_tooth_height = 0.1f * w * std::cos(a) / 3;
  r.saw_fall_start = r.saw_rise_end + r.saw_plateau;
  r.corner_radius = 0.03f * w / 3;
  r.soft_rise_length = 0.541f * w / 3;
  r.soft_fall_length = 0.399f * w / 3;
  r.corner_radius_squared = r.corner_radius * r.corner_radius;
  const KtFloat Y = w * std::cos(a) / 3;
  r.soft_tooth_depth = 0.289f * Y;
  r.soft_rise_base = 0.186f * Y;
  r.soft_rise_span = 0.103f * Y;
  r.soft_fall_base = 0.227f * Y;
  r.soft_fall_span = 0.062f * Y;
  r.soft_rise_end = r.corner_radius + r.soft_rise_length;
  r.soft_fall_end = r.soft_rise_end + r.soft_fall_length;
  // The full range of atan(pi x) for x from -1 to 1; the soft-saw rise divides by it to normalise
  // its curve.
  r.arctangent_span = std::atan(static_cast<KtFloat>(kPi)) - std::atan(static_cast<KtFloat>(-kPi));
  const KtNat32 pattern = ArgNat(d, kArg("pattern"));
  r.classifier = classifier_of(pattern);

  KtData &inverse = UniformCell(d, Slot::inverse_scale);
  inverse.type = KI_TYPE_FLOAT, inverse.value.f32 = inverse_scale;
  put(d, Slot::param1, r.grain_amplitude, r.grain_threshold, r.grain_s_step, r.grain_t_step);
  put(d, Slot::param2, r.width, r.row_height, r.inverse_width, r.inverse_row_height);
  put(d, Slot::param4, r.vertical_offset, r.row_shift, r.side_chamfer_again, r.width_less_chamfer);
  put(d, Slot::param5, r.half_thickness, r.bottom_chamfer_length, r.bottom_chamfer_drop, r.slope);
  put(d, Slot::param6, r.saw_fall_start, r.saw_rise_end, r.saw_fall, r.saw_tooth_height);
  put(d, Slot::param7, scale > 0.0001f ? scale * 0.003f : 3e-7f, r.castellation_depth, 0, 0);
  put(d, Slot::param8, r.corner_radius, r.soft_rise_length, r.soft_fall_length, r.corner_radius_squared);
  put(d, Slot::param9, r.soft_rise_base, r.soft_rise_span, r.soft_fall_base, r.soft_fall_span);
  put(d, Slot::param10, r.soft_rise_end, r.soft_fall_end, r.soft_tooth_depth, r.arctangent_span);
  put(d, Slot::param11, r.castellation[0], r.castellation[1], r.castellation[2], r.castellation[3]);
  // The profile goes to the GPU as a float, while the CPU uses the classifier pointer; both come
  // from the same argument, so they must be set together.
  KtData &literal = UniformCell(d, Slot::pattern);
  literal.type = KI_TYPE_FLOAT, literal.value.f32 = static_cast<KtFloat>(pattern);
  return KI_STATUS_OK;
}

// Leaves the globals alone when there is no record or no normal to write. The record is passed as
// the untyped data pointer that kawara_st_func casts back, so the two types have to stay in step.
KtStatus shingles_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtKawaraData *r = record_of(c.data);
  if (r && g.N) KiCalculateNormal2D(g.N, g.s, g.t, kawara_st_func, r);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"N", "s", "t"};
constexpr const char *kLibraries[] = {"KVD noise", "KVD displacement"};
constexpr GpuCode kGpu = {.kind = GpuKind::kShader,
                          .cg = cgki_shader_function_wrapped_roof_shingles_displacement,
                          .glsl = openglki_shader_function_wrapped_roof_shingles_displacement,
                          .libraries = kLibraries,
                          .cg_utility = cg_utilski_shader_function_wrapped_roof_shingles_displacement,
                          .glsl_utility = opengl_utilski_shader_function_wrapped_roof_shingles_displacement};

constexpr ShaderSpec kShingles = ShaderRow("wrapped roof shingles", KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO76,
                                           {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                           {.shade = ShadeEntry<shingles_shade>,
                                            .uniforms = DataEntry<shingles_uniforms>,
                                            .load = DataEntry<shingles_load>,
                                            .unload = DataEntry<shingles_unload>},
                                           kGpu);

// ---- the height field ----

// floor(x) as a lattice index: far enough out that index +- 1 stays in
// int64 and sin/cos of it stay defined; x is a number.
std::int64_t lattice(double x) noexcept {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  // A NaN would pass through clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::floor(x), -kLimit, kLimit));
}

// x mod m in [0, m).
double remainder_of(double x, double m) noexcept {
  // fmod keeps the sign of x, so a negative remainder is lifted by m: -0.05 with m = 0.24 gives
  // 0.19, which keeps tiles continuous across zero.
  const double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

// How far a tile's lower edge reaches past its row.
KtFloat length_offset(std::int64_t column, std::int64_t row, const KtKawaraData &r) noexcept {
  return static_cast<KtFloat>(
      std::fabs(std::sin(static_cast<double>(column)) * std::cos(static_cast<double>(row)) * r.vertical_offset));
}

// s and k are the position within the tile, dist the way left to its lower edge. The result is the
// lower of a side-chamfer height and a bottom-chamfer height, with grain cut only where neither
// chamfer lowers the surface.
KtFloat get_tile_height(std::int64_t column, std::int64_t row, const KtKawaraData &r, KtFloat s, KtFloat k,
                        KtFloat dist) noexcept {
  const KtFloat H = r.row_height, C = r.side_chamfer, W = r.width;
  // k + dist is the edge's own position along t. Past one row it lies on the next tile, which has
  // already risen by slope * (reach - 1).
  const KtFloat reach = (k + dist) / H;
  const KtFloat top = r.start_height + (reach > 1 ? r.slope * (reach - 1) : 0.0f);  // the tile below, under the edge
  const KtFloat base = r.slope * k / H + r.start_height;
  KtFloat side = base, weight = 0;
  if (s < C || s > W - C) {
    // v is 1 at the tile's side and 0 where the chamfer ends, so the side sinks by half the
    // thickness and meets the flat smoothly.
    const KtFloat v = s < C ? 1 - s / C : 1 - (W - s) / C;
    if (v > 0) side = base - KiSmoothStep(0, 1, v) * r.half_thickness;
  } else {
    // Fades the grain in over half a chamfer width, so it doesn't start abruptly beside the
    // chamfer.
    weight = KiSmoothStep(0, C * 0.5, std::min(s - C, (W - C) - s));
  }
  KtFloat bottom = base;
  const KtFloat Lb = r.bottom_chamfer_length;
  if (dist < Lb) {
    const KtFloat diff = base - top;
    // The arc runs from sin 30 degrees = 0.5 at the edge to sin 90 degrees = 1 at Lb, where it
    // joins the flat. Alone it would stop halfway above the tile below, hence the blends nearer
    // the edge.
    const auto c1 = static_cast<KtFloat>(top + diff * std::sin(dist * (kPi / 3) / Lb + kPi / 6));
    if (dist >= 0.4f * Lb) {
      bottom = c1;
    } else {  // pulled to a line that meets the tile below at the edge
      // 0.3 pi is the arc's angle at dist = 0.4 Lb, so the line l ends exactly on the arc.
      // Changing the 0.4 means changing this constant too, or a step appears.
      const auto p = static_cast<KtFloat>(top + diff * std::sin(0.3 * kPi));
      const KtFloat l = top + (p - top) * dist / (0.4f * Lb);
      // Two blends meet at 0.2 Lb, where both equal l: the outer one turns into the arc at 0.4 Lb,
      // the inner one flattens towards top at the edge.
      if (dist >= 0.2f * Lb) {
        const KtFloat m = (dist - 0.2f * Lb) / (0.2f * Lb);
        bottom = c1 * m + l * (1 - m);
      } else {
        const KtFloat f = dist / (0.2f * Lb), q = top + 0.2f * diff * KiSmoothStep(0, 0.4f * Lb, dist);
        bottom = l * f + q * (1 - f);
      }
    }
  }
  const KtFloat h = std::min(side, bottom);
  if (h < base || !(r.grain_amplitude > 0)) return h;
  // Each tile shifts the noise by its indices, so adjacent tiles don't continue one grain pattern.
  // Index 0, whose product would give no shift, takes a fixed one.
  const double s_arg = (column ? static_cast<double>(column) * 48.31 : 241.55) + static_cast<double>(r.grain_s_step) * s;
  const double t_arg = (row ? static_cast<double>(row) * 23.76 : 118.8) + static_cast<double>(k) * r.grain_t_step;
  KtFloat n = KiNoise2(s_arg, t_arg);
  // Noise under the threshold leaves the surface untouched; the rest cuts with its full value, not
  // with the excess over the threshold.
  if (n < r.grain_threshold) n = 0;
  return h - n * r.grain_amplitude * KiSmoothStep(Lb, 2 * Lb, dist) * weight;
}

}  // namespace

KtFloat kawara_st_func(KtDouble s, KtDouble t, void *data) noexcept {
  const auto &r = *static_cast<const KtKawaraData *>(data);
  // The negated comparisons also reject NaN, and a zero-filled record stops at the width test
  // before the classifier is called.
  if (!(r.width > 0) || !(r.row_height > 0) || !r.classifier || !std::isfinite(s) || !std::isfinite(t) ||
      !std::isfinite(r.width) || !std::isfinite(r.row_height) || !std::isfinite(r.row_shift))
    return 0;
  const double W = r.width, H = r.row_height, shift = r.row_shift;
  std::int64_t row = lattice(t / H);
  // Each row is shifted by its index times the row shift. With the defaults, s = 0.3 and t = 0.2
  // fall in row 1: sp = 0.42, column 1, and 0.18 across the tile.
  double sp = s + static_cast<double>(row) * shift;
  auto t_rel = static_cast<KtFloat>(remainder_of(t, H));
  // The tile of the row before may reach over this row's start.
  const double s_prev = sp - shift;
  const std::int64_t column_prev = lattice(s_prev / W);
  const KtFloat d_prev = length_offset(column_prev, row - 1, r);
  std::int64_t column;
  KtFloat d;
  // The offset is at most the variation times the row height, so with a variation up to 1 looking
  // one row back is enough. Row, column, sp, t_rel and d change together, since they must all
  // describe the same tile.
  if (d_prev > t_rel) {
    row -= 1, column = column_prev, sp = s_prev, t_rel += r.row_height, d = d_prev;
  } else {
    column = lattice(sp / W), d = length_offset(column, row, r);
  }
  auto s_rel = static_cast<KtFloat>(remainder_of(sp, W));
  KtFloat dist = 0;
  if (r.classifier(s_rel, t_rel, r.width, r.row_height + d, &dist, &r) == 1)
    return get_tile_height(column, row, r, s_rel, t_rel, dist);
  // In a gap of the edge profile: the next row's tile shows through.
  const double s_next = sp + shift;
  const std::int64_t row_next = row + 1;
  // Plain subtraction, not a remainder: the point usually lies before the next row's start, and
  // the negative value continues that tile's slope downwards. With the defaults t = 0.14 gives
  // about -0.0062.
  const auto t_next = static_cast<KtFloat>(t - static_cast<double>(row_next) * H);
  s_rel = static_cast<KtFloat>(remainder_of(s_next, W));
  // This tile is tested at the plain row height, without its length offset. If it doesn't cover
  // the point either, the height is 0.
  if (r.classifier(s_rel, t_next, r.width, r.row_height, &dist, &r) != 1) return 0;
  return get_tile_height(lattice(s_next / W), row_next, r, s_rel, t_next, dist);
}

KV_SHADER_ENTRIES(wrapped_roof_shingles_displacement, kShingles)
KtStatus kvs_wrapped_roof_shingles_displ() noexcept {
  return RegisterShader(KV_SHADER(wrapped_roof_shingles_displacement));
}
