/*
** The colour "paving": stones of the paving pattern, each a turbulent mix
** of two colours with a fine grain, and joints running from a centre
** colour on the wall line to an edge colour at the stone, broken up by
** noise. The preview point-samples the pattern; the full entry filters it
** over the pixel's footprint in closed form (the joint's coverage of the
** footprint, a tent profile across the joint averaged over the window, and
** both colours pulled toward their means as the window grows), widening
** the filter where the surface is seen at a grazing angle. The GPU texts
** draw flat mean colours.
**
** The incident vector of the grazing factor is the world-space point less
** the eye ("Pw"): object-space "P" would mix spaces on moved objects.
**
** Registration: main thread, start-up. Load, unload, prerender and
** uniforms outside rendering; shading on any render thread (it reads the
** instance and writes the thread's own "Co").
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/memory.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/shading_antialias.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/pattern/paving.h"

namespace {

using namespace paving;

constexpr ParamSpec kParams[] = {
    kScale,
    kShapeVariation,
    kSmoothness,
    kSlabSize,
    kMortarSize,
    kPatternOffset,
    ColourParam("paving colour 1", Colour(0.635, 0.658, 0.612), KI_VERSION_KERO76, 64),
    ColourParam("paving colour 2", Colour(0.505, 0.498, 0.416), KI_VERSION_KERO76, 65),
    FloatParam(kLocal, "paving colour variation scale", 0.5, KI_VERSION_KERO76, 66, kAtLeastZero),
    Grain(0.07),
    kGrainScale,
    ColourParam("mortar centre colour", Colour(0.702, 0.675, 0.6), KI_VERSION_KERO76, 69),
    ColourParam("mortar edge colour", Colour(0.412, 0.384, 0.275), KI_VERSION_KERO76, 70),
    FloatParam(kLocal, "mortar colour variation", 1, KI_VERSION_KERO76, 71, kUnit),
    FloatParam(kLocal, "mortar colour variation scale", 0.2, KI_VERSION_KERO76, 72, kAtLeastZero),
    kIrregularity,
};
constexpr ParamIndices kArg{kParams};
// Derive is handed the shader data alone, with no table of indices, so the rows it reads must sit
// at the same places in both paving shaders. Inserting or dropping a row ahead of this one stops
// the build here instead of shifting arguments silently.
static_assert(kArg("mortar irregularity") == 15);

// The enumerators follow kUniforms row by row: slot i is declared by row i. Those up to
// mortar_edge are internal cells used on the CPU; from param0 on they are the named values handed
// to the GPU.
enum class Slot {
  frequency, range, table, half_irregularity, seed, eye, view, have_view, texels, built_for, grain_frequency,
  mortar_frequency, stone_frequency, mortar_fraction, colour1, colour2, mortar_centre, mortar_edge,
  param0, paving_colour1, paving_colour2, param1, mortar_colour1, mortar_colour2, param2, pattern_offset,
  gpu_frequency, search_range, lut, count
};
constexpr UniformSpec Gpu(KtNat32 type, const char *name) { return {kGpuUniform, type, name, {}}; }
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_INT32),   Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_INT32),   Internal(KI_TYPE_VECTOR),  Internal(KI_TYPE_VECTOR),  Internal(KI_TYPE_BOOLEAN),
    Internal(KI_TYPE_POINTER), Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_COLOUR),  Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),  Internal(KI_TYPE_COLOUR),
    Gpu(KI_TYPE_HPOINT, "Param0"),
    Gpu(KI_TYPE_COLOUR, "PavingColour1"),
    Gpu(KI_TYPE_COLOUR, "PavingColour2"),
    Gpu(KI_TYPE_HPOINT, "Param1"),
    Gpu(KI_TYPE_COLOUR, "MortarColour1"),
    Gpu(KI_TYPE_COLOUR, "MortarColour2"),
    Gpu(KI_TYPE_HPOINT, "Param2"),
    Gpu(KI_TYPE_VECTOR, "PatternOffset"),
    Gpu(KI_TYPE_FLOAT, "Frequency"),
    Gpu(KI_TYPE_FLOAT, "SearchRange"),
    {kGpuTexture, KI_TYPE_POINTER, "DispLUT", {}},
};
// Compares the number of slots with the number of rows and nothing else. Two swapped rows would
// pass, so a new slot has to be inserted at the same position in both lists.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The real-time requirements: "N", "P", "Co" and "UnitI".
constexpr KtNat32 kLoadedFlags = KI_COBALT_PAVING_LOADED_FLAGS;
constexpr KtInt32 kEye = 4, kViewDirection = 19;

KtFloat *table_of(const KtShaderData &d) noexcept { return UniformPointer<KtFloat>(d, Slot::table); }
KtFloat uf(const KtShaderData &d, Slot s) noexcept { return UniformFloat(d, s); }
const KtFloat *ut(const KtShaderData &d, Slot s) noexcept { return UniformTriple(d, s); }

// A FLOAT cell gets its first component alone, and y and z are ignored; with another type three
// components are written, those left out as 0.
void put(KtShaderData &d, Slot s, KtNat32 type, KtFloat x, KtFloat y = 0, KtFloat z = 0) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = type, c.value.f[0] = x;
  if (type != KI_TYPE_FLOAT) c.value.f[1] = y, c.value.f[2] = z;
}
void put_int(KtShaderData &d, Slot s, KtNat32 type, KtInt32 v) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = type, c.value.i32 = v;
}

// Allocates the jitter table and its texels once per instance, for paving_uniforms to fill. A
// failed allocation is not reported here: the null table makes pattern_point answer false, and
// shading then leaves "Co" as it was.
KtStatus paving_load(KtShaderData &d) noexcept {
  for (auto [slot, floats] : {std::pair{Slot::table, kJitterCount}, std::pair{Slot::texels, kTexelFloats}}) {
    KtData &c = UniformCell(d, slot);
    c.type = KI_TYPE_POINTER;
    c.value.ptr = KiAllocate(sizeof(KtFloat) * static_cast<std::size_t>(floats));
  }
  KtData &lut = UniformCell(d, Slot::lut);
  lut.type = KI_TYPE_POINTER, lut.value.ptr = nullptr;
  // Shape variation is limited to 0 or more, so -1 matches no permitted argument and the first
  // paving_uniforms call finds a different value and builds the table.
  put(d, Slot::built_for, KI_TYPE_FLOAT, -1.0f);
  d.flags[7] |= kLoadedFlags;
  return KI_STATUS_OK;
}

// Releases what paving_load and RefreshJitter put into the cells. The pointers are cleared as
// well, so table_of answers null afterwards and nothing reads released memory through it.
KtStatus paving_unload(KtShaderData &d) noexcept {
  DestroyJitterTexture(&UniformCell(d, Slot::lut).value.ptr);
  for (Slot s : {Slot::table, Slot::texels}) {
    KiDeallocate(UniformCell(d, s).value.ptr);
    UniformCell(d, s).value.ptr = nullptr;
  }
  return KI_STATUS_OK;
}

KtStatus paving_prerender(KtShaderData &d) noexcept {
  KtData eye{}, view{};
  const bool have_eye = KiViewGetParameter(KiViewGet(), kEye, &eye) == KI_STATUS_OK && eye.value.ptr;
  // The view direction is asked for only once the eye was found, so have_view being set means that
  // both are known. The flags also guard the reads of e and v below, which may be null; an unknown
  // vector is stored as zeros.
  const bool have_view =
      have_eye && KiViewGetParameter(KiViewGet(), kViewDirection, &view) == KI_STATUS_OK && view.value.ptr;
  const auto *e = static_cast<const KtFloat *>(eye.value.ptr), *v = static_cast<const KtFloat *>(view.value.ptr);
  put(d, Slot::eye, KI_TYPE_VECTOR, have_eye ? e[0] : 0, have_eye ? e[1] : 0, have_eye ? e[2] : 0);
  put(d, Slot::view, KI_TYPE_VECTOR, have_view ? v[0] : 0, have_view ? v[1] : 0, have_view ? v[2] : 0);
  put_int(d, Slot::have_view, KI_TYPE_BOOLEAN, have_view ? 1 : 0);
  return have_view ? 1 : 0;
}

// The order of the steps matters: the frequencies and corrected colours are stored in the internal
// slots first, and the GPU slots further down are filled by reading those back. Moving a GPU line
// up would send the values of the previous run.
KtStatus paving_uniforms(KtShaderData &d) noexcept {
  const Slot colours[] = {Slot::colour1, Slot::colour2, Slot::mortar_centre, Slot::mortar_edge};
  const KtNat32 args[] = {kArg("paving colour 1"), kArg("paving colour 2"), kArg("mortar centre colour"),
                          kArg("mortar edge colour")};
  for (int i = 0; i < 4; ++i) {
    const KtFloat *c = ArgTriple(d, args[i]);
    put(d, colours[i], KI_TYPE_COLOUR, c[0], c[1], c[2]);
    // Gamma is applied to the cell, not to the argument. Since the cell is refilled from the
    // argument on every run, repeated runs do not correct a colour twice.
    KiShadeApplyGlobalGamma(UniformCell(d, colours[i]).value.f);
  }
  put_int(d, Slot::seed, KI_TYPE_INT32, kSeed);
  const Derived v = Derive(d);
  put(d, Slot::mortar_fraction, KI_TYPE_FLOAT, v.mortar_fraction);
  put(d, Slot::frequency, KI_TYPE_FLOAT, v.frequency);
  put_int(d, Slot::range, KI_TYPE_INT32, v.range);
  put(d, Slot::half_irregularity, KI_TYPE_FLOAT, v.half_irregularity);
  put(d, Slot::grain_frequency, KI_TYPE_FLOAT, VariationFrequency(v.cell, ArgFloat(d, kArg("paving grain variation scale"))));
  put(d, Slot::mortar_frequency, KI_TYPE_FLOAT, VariationFrequency(v.cell, ArgFloat(d, kArg("mortar colour variation scale"))));
  put(d, Slot::stone_frequency, KI_TYPE_FLOAT, VariationFrequency(v.cell, ArgFloat(d, kArg("paving colour variation scale"))));
  const KtFloat shape = ArgFloat(d, kArg("shape variation"));
  // The slot passes in the shape variation the table stands for and takes back the one it stands
  // for now, so a rerun with the same argument keeps table and texture. This has to stay outside
  // rendering, because render threads read the table without a lock.
  put(d, Slot::built_for, KI_TYPE_FLOAT,
      RefreshJitter(uf(d, Slot::built_for), shape, table_of(d), UniformPointer<KtFloat>(d, Slot::texels),
                    &UniformCell(d, Slot::lut).value.ptr));
  UniformCell(d, Slot::lut).type = KI_TYPE_POINTER;
  put(d, Slot::gpu_frequency, KI_TYPE_FLOAT, v.frequency);
  // The GPU search is held at 2 while the CPU goes up to kMaxSearchRange. A shape variation of 3
  // gives floor(1.5 + 0.5) + 1 = 3 for the CPU and 2 here; the default 0.6 gives 1 for both.
  put(d, Slot::search_range, KI_TYPE_FLOAT, v.range >= 2 ? 2.0f : static_cast<KtFloat>(v.range));
  const auto hpoint = [&](Slot s, KtFloat x, KtFloat y, KtFloat z) { put(d, s, KI_TYPE_HPOINT, x, y, z); };
  hpoint(Slot::param0, shape, ArgFloat(d, kArg("paving smoothness")), v.mortar_fraction);
  hpoint(Slot::param1, uf(d, Slot::stone_frequency), ArgFloat(d, kArg("paving grain variation")),
         uf(d, Slot::grain_frequency));
  hpoint(Slot::param2, ArgFloat(d, kArg("mortar colour variation")), uf(d, Slot::mortar_frequency),
         v.half_irregularity);
  const Slot copies[][2] = {{Slot::paving_colour1, Slot::colour1},
                            {Slot::paving_colour2, Slot::colour2},
                            {Slot::mortar_colour1, Slot::mortar_centre},
                            {Slot::mortar_colour2, Slot::mortar_edge}};
  for (const auto &c : copies) put(d, c[0], KI_TYPE_COLOUR, ut(d, c[1])[0], ut(d, c[1])[1], ut(d, c[1])[2]);
  const KtFloat *offset = ArgTriple(d, kArg("pattern offset"));
  put(d, Slot::pattern_offset, KI_TYPE_VECTOR, offset[0], offset[1], offset[2]);
  return KI_STATUS_OK;
}

struct Rgb {
  KtFloat c[3];
};

Rgb stone_colour(const KtShaderData &d, const KtFloat p[3]) noexcept {
  const KtFloat fs = uf(d, Slot::stone_frequency), fg = uf(d, Slot::grain_frequency);
  const KtFloat ps[3] = {fs * p[0], fs * p[1], fs * p[2]}, pg[3] = {fg * p[0], fg * p[1], fg * p[2]};
  const KtFloat t = KiTurbulence3(ps, 4), n = KiNoise3(pg), g = ArgFloat(d, kArg("paving grain variation"));
  const KtFloat *A = ut(d, Slot::colour1), *B = ut(d, Slot::colour2);
  Rgb r;
  for (int i = 0; i < 3; ++i) {
    const KtFloat c = B[i] + (A[i] - B[i]) * t;
    r.c[i] = c + (n * c - c) * g;
  }
  return r;
}

// The joint's noise colour, between the centre and the edge colour.
Rgb noise_colour(const KtShaderData &d, const KtFloat p[3]) noexcept {
  const KtFloat fm = uf(d, Slot::mortar_frequency), q[3] = {fm * p[0], fm * p[1], fm * p[2]};
  const KtFloat n = KiNoise3(q);
  const KtFloat *E = ut(d, Slot::mortar_centre), *F = ut(d, Slot::mortar_edge);
  Rgb h;
  for (int i = 0; i < 3; ++i) h.c[i] = E[i] + (F[i] - E[i]) * n;
  return h;
}

// Blends a smooth centre-to-edge gradient G with the noise colour H; rel is 0 on the wall line and
// 1 at the joint's full width. The noise gets the weight v (0.3 + 0.7 rel), so it grows toward the
// stone. joint_window uses the same weight, averaged, and the two must change together.
Rgb mortar_colour(const KtShaderData &d, const KtFloat p[3], KtFloat rel) noexcept {
  const double v = ArgFloat(d, kArg("mortar colour variation"));
  const auto addon = static_cast<KtFloat>(0.7 * v), addon_min = static_cast<KtFloat>(0.3 * v);
  // The weight of the gradient. With v = 1 it falls from 0.7 at the wall line to 0 at the stone,
  // where the noise colour stands alone; with v = 0 it is 1 throughout and the noise has no
  // effect.
  const KtFloat b = (1 - addon - addon_min) + addon * (1 - rel);
  const KtFloat *E = ut(d, Slot::mortar_centre), *F = ut(d, Slot::mortar_edge);
  const Rgb H = noise_colour(d, p);
  Rgb r;
  for (int i = 0; i < 3; ++i) {
    const KtFloat G = E[i] + (F[i] - E[i]) * rel;
    r.c[i] = H.c[i] + (G - H.c[i]) * b;
  }
  return r;
}

void write(KtShaderGlobals &g, const Rgb &c) noexcept { std::copy(c.c, c.c + 3, g.Co); }

// The unfiltered colour at one pattern point, used by the preview and as the fallback of
// paving_full. Stone returns before the joint's noise is evaluated, and both colours are computed
// only in the transition band, where the stone weight blends them.
void point_sample(const KtShaderData &d, KtShaderGlobals &g, const KtFloat p[3]) noexcept {
  const Sample s = SamplePoint(p, d.uniforms[DataIndex(Slot::range)].value.i32, table_of(d), g.N, uf(d, Slot::mortar_fraction),
                               uf(d, Slot::half_irregularity), ArgFloat(d, kArg("paving smoothness")), false);
  const Classified k = Classify(s.distance, s.width);
  if (k.part == Part::kStone) return write(g, stone_colour(d, p));
  const Rgb mortar = mortar_colour(d, p, k.rel_pos);
  if (k.part == Part::kMortar) return write(g, mortar);
  const Rgb stone = stone_colour(d, p);
  for (int i = 0; i < 3; ++i) g.Co[i] = mortar.c[i] + (stone.c[i] - mortar.c[i]) * k.weight;
}

bool pattern_point(const KtShaderData &d, const KtShaderGlobals &g, KtFloat p[3]) noexcept {
  if (!table_of(d) || !g.P) return false;
  const KtFloat f = uf(d, Slot::frequency), *offset = ArgTriple(d, kArg("pattern offset"));
  // The offset is added before scaling, so it is measured in the units of "P" and not in cells: at
  // a frequency of 2, an offset of 1 moves the pattern by two cells.
  for (int i = 0; i < 3; ++i) p[i] = f * (g.P[i] + offset[i]);
  return true;
}

KtStatus paving_preview(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat p[3];
  if (pattern_point(c.data, g, p)) point_sample(c.data, g, p);
  return KI_STATUS_OK;
}

// Works in double because the product of two floats is exact there, which keeps precision when the
// terms nearly cancel.
double dot(const KtFloat *a, const KtFloat *b) noexcept {
  return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] + static_cast<double>(a[2]) * b[2];
}
// True when every component is within 0.000001 of zero. Callers leave early on such a vector, as
// its length is a divisor later on.
bool degenerate(const KtFloat v[3]) noexcept {
  return std::fabs(v[0]) < 0.000001f && std::fabs(v[1]) < 0.000001f && std::fabs(v[2]) < 0.000001f;
}

// The widening of the filter at grazing angles, 0 (face-on) to 1.
KtFloat grazing(const KtShaderData &d, const KtShaderGlobals &g, const KtFloat p[3], const KtFloat wall[3],
                const KtFloat incident[3]) noexcept {
  if (!UniformBool(d, Slot::have_view) || !g.N) return 1;
  const KtFloat *N = g.N, *V = ut(d, Slot::view);
  const KtFloat pv[3] = {p[0] + V[0], p[1] + V[1], p[2] + V[2]};
  // Equal to the dot product of V and N up to rounding. Taking that share of N away from V leaves
  // vp, the part of the view direction that lies in the surface.
  const auto along = static_cast<KtFloat>(dot(pv, N) - dot(p, N));
  const KtFloat vp[3] = {V[0] - along * N[0], V[1] - along * N[1], V[2] - along * N[2]};
  if (degenerate(vp)) return 1;
  double a = 0;
  if (dot(N, wall) < 0.99) {
    const double inv = 1 / std::sqrt(dot(vp, vp));
    // The cross product of normal and wall normal runs along the joint on the surface, and has
    // unit length when the two are perpendicular. Then a is the squared sine between view and
    // joint: 0 looking along the joint, 1 looking across it. When both normals nearly agree the
    // product would vanish, so a stays 0.
    const KtFloat joint[3] = {N[1] * wall[2] - N[2] * wall[1], N[2] * wall[0] - N[0] * wall[2],
                              N[0] * wall[1] - N[1] * wall[0]};
    const double along_joint = dot(vp, joint) * inv;
    a = 1 - along_joint * along_joint;
  }
  const double c = -(dot(incident, N) / std::sqrt(dot(incident, incident)));
  // The sine of the angle of incidence times the sine from above. Rounding can push 1 - c * c
  // slightly below 0, and the max keeps the roots from turning into NaN. Looking across a joint at
  // 60 degrees gives 0.866, which makes paving_full widen its filter by 1.5 * 0.866 + 1, about
  // 2.3.
  return static_cast<KtFloat>(std::sqrt(std::max(0.0, 1 - c * c)) * std::sqrt(std::max(0.0, a)));
}

// The tent profile across the joint averaged over [lo, hi] (t) and the
// weight of the noise colour.
struct Window {
  KtFloat t, mix;
};
Window joint_window(KtFloat D, KtFloat M, KtFloat B, double variation) noexcept {
  const KtFloat a = 0.5f - D / (2 * M), e = B / (2 * M);
  const auto held = [](KtFloat x) { return x >= 1 ? 1.0f : x < 0 ? 0.0f : x; };
  const KtFloat lo = held(a - e), hi = held(a + e);
  // The window lies on one side of the peak, where the tent is a straight line, so its mean is its
  // value at the midpoint. For 0.05 ... 0.45 that is t = 0.5, and c, the mean relative distance
  // from the wall, is 1 - t = 0.5.
  if ((lo <= 0.5f && hi <= 0.5f) || (lo >= 0.5f && hi >= 0.5f)) {
    const KtFloat m = (lo + hi) / 2;
    const KtFloat t = m <= 0.5f ? 2 * m : 2 * (1 - m);
    const KtFloat c = m <= 0.5f ? (0.5f - lo) + (0.5f - hi) : (lo - 0.5f) + (hi - 0.5f);
    return {t, static_cast<KtFloat>(variation * (0.7 * c + 0.3))};
  }
  // The window straddles the peak, so each slope is integrated separately and the sum divided by
  // the window's length. For 0.3 ... 0.6 the parts of L are 0.08 and 0.045; 0.125 / 0.3 doubled
  // gives t = 0.833, and c comes to 0.167. Slivers under 0.000001 are left out, which also avoids
  // a division by zero.
  const KtFloat m1 = std::min(hi, 0.5f), m2 = std::min(hi, 1.0f);
  KtFloat L = 0, c = 0;
  if (m1 - lo >= 0.000001f) L = (lo + m1) / 2 * (m1 - lo), c = (m1 - lo) * (1 - lo - m1);
  if (m2 - m1 >= 0.000001f) L += (1 - (m2 + m1) / 2) * (m2 - m1), c += (m2 - m1) * (m2 + m1 - 1);
  if (std::fabs(hi - lo) >= 0.000001f) L /= hi - lo, c /= hi - lo;
  return {2 * L, static_cast<KtFloat>(variation * (0.7f * c + 0.3f))};
}

// Filters in closed form when the footprint is wider than the joint. Without an antialiasing
// context, with failing sample coordinates, or with the eye on the point it falls back to
// point_sample, so "Co" is still written.
KtStatus paving_full(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  KtFloat p[3];
  if (!pattern_point(d, g, p)) return KI_STATUS_OK;
  KtAAContext *context = KiAAContextGet();
  if (!context) return point_sample(d, g, p), KI_STATUS_OK;
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  const KtStatus status = KiAAContextGetSPPCoordsP(context, &count, &points);
  if (status & KI_STATUS_FAIL) return point_sample(d, g, p), KI_STATUS_OK;
  KtFloat lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  // A status that is neither OK nor a failure, or an empty list, leaves the box at zero. The size
  // is then 0, and the comparison with the mortar fraction below picks the point sample.
  if (status == KI_STATUS_OK && points && count > 0) {
    std::copy(points, points + 3, lo), std::copy(points, points + 3, hi);
    for (KtNat32 k = 1; k < count; ++k)
      for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], points[3 * k + i]), hi[i] = std::max(hi[i], points[3 * k + i]);
  }
  const KtFloat *at = g.Pw ? g.Pw : g.P, *eye = ut(d, Slot::eye);
  const KtFloat incident[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
  if (degenerate(incident)) return point_sample(d, g, p), KI_STATUS_OK;
  const KtFloat diag[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  // The diagonal of the box around the sample points, scaled to cells. The pattern offset is not
  // needed, since it cancels in a difference.
  const KtFloat size = static_cast<KtFloat>(std::sqrt(dot(diag, diag))) * uf(d, Slot::frequency);
  const KtFloat fraction = uf(d, Slot::mortar_fraction);
  if (fraction >= size) return point_sample(d, g, p), KI_STATUS_OK;
  // Half the footprint, held to half a cell: a size of 0.3 gives 0.15, and sizes from 1 up give
  // 0.5.
  KtFloat B = size >= 1 ? 0.5f : 0.5f * size;
  const Sample s = SamplePoint(p, d.uniforms[DataIndex(Slot::range)].value.i32, table_of(d), g.N, fraction,
                               uf(d, Slot::half_irregularity), ArgFloat(d, kArg("paving smoothness")), true);
  const KtFloat D = s.distance, M = s.width;
  constexpr double kPi = 3.141592653589793;
  KtFloat coverage;
  // The point lies in the joint. Coverage stays at 1 until B exceeds 4 M / pi and then thins out:
  // M = 0.1 gives 0.85 at B = 0.15.
  if (M >= D) {
    coverage = B >= 0.000001f ? std::min(1.0f, static_cast<KtFloat>((4 * M) / (kPi * B))) : 1.0f;
  } else {
    // This uses B before the widening, while gain, joint_window and k use it after, so the two
    // lines must not be swapped. With D = 0.2, M = 0.1 and B = 0.3, h is 0.424; a grazing factor
    // of 0 gives coverage 0.333 * 0.424 = 0.14, and a factor of 1 widens B to 0.75 and gives 0.31.
    const KtFloat h = B >= 0.000001f ? static_cast<KtFloat>((4 * M) / (kPi * B)) : 1e20f;
    B = static_cast<KtFloat>(1.5 * grazing(d, g, p, s.wall_normal, incident) + 1) * B;
    const KtFloat gain = B >= 0.000001f ? std::max(0.0f, (B - D) / B) : 1.0f;
    coverage = std::min(1.0f, gain * h);
  }
  const Window w = joint_window(D, M, B, ArgFloat(d, kArg("mortar colour variation")));
  // How far the noisy colours are pulled to their means; it reaches 1 at B = 0.5, where the window
  // spans a whole cell and detail would alias.
  const KtFloat k = std::min(1.0f, 2 * B);
  const KtFloat *E = ut(d, Slot::mortar_centre), *F = ut(d, Slot::mortar_edge), *A = ut(d, Slot::colour1),
                *Bc = ut(d, Slot::colour2);
  const Rgb H = noise_colour(d, p);
  Rgb S = stone_colour(d, p);
  // The grain factor of stone_colour at a noise of 0.5, that is 1 - g / 2: 0.965 for the default
  // 0.07. Together with the midpoint of both colours it gives the mean the stone fades to, so a
  // change to the grain formula there has to be repeated here.
  const auto q = static_cast<KtFloat>((1 - static_cast<double>(ArgFloat(d, kArg("paving grain variation")))) * 0.5 + 0.5);
  for (int i = 0; i < 3; ++i) {
    const KtFloat G = F[i] + w.t * (E[i] - F[i]);
    const KtFloat h = H.c[i] + k * ((F[i] + 0.5f * (E[i] - F[i])) - H.c[i]);
    const KtFloat mortar = G + (h - G) * w.mix;
    S.c[i] = S.c[i] + ((Bc[i] + (A[i] - Bc[i]) * 0.5f) * q - S.c[i]) * k;
    g.Co[i] = S.c[i] + (mortar - S.c[i]) * coverage;
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P"};
constexpr const char *kLibraries[] = {"KVD turbulence", "KVD noise"};

constexpr ShaderSpec kSpec = ShaderRow("paving", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO76,
                                       {2, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                       {.preview = ShadeEntry<paving_preview>,
                                        .full = ShadeEntry<paving_full>,
                                        .uniforms = DataEntry<paving_uniforms>,
                                        .prerender = DataEntry<paving_prerender>,
                                        .load = DataEntry<paving_load>,
                                        .unload = DataEntry<paving_unload>},
                                       KV_GPU_UTILITY(paving_colour, kLibraries));

}  // namespace

KV_SHADER_ENTRIES(paving_colour, kSpec)
KtStatus kvs_paving_colour() noexcept { return RegisterShader(KV_SHADER(paving_colour)); }
