/*
** "surface evaluation": zebra stripes for judging a surface's continuity.
** The stripes lie on the inside of an infinite cylinder about an axis
** parallel to x, y or z; each point's reflected eye ray is followed to the
** wall and the hit angle about the axis picks band or base colour through
** a band profile with soft edges. The full render averages the band weight
** over the angles the footprint's corners reflect to, taken the short way
** round.
**
** Registration: main thread, start-up. Load, uniforms, unload and the
** adaptors outside rendering; shading on any render thread (it only reads
** the instance's record).
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"
#include "shaders/cobalt/evaluation/evaluation_family.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kAxes[] = {0, 1, 2};
constexpr LimitSpec kAtLeastZero3 = Limits3(0, kUnbounded, true, false);

// The current parameters come first and the older forms of five of them follow under the same
// names. kArg(name) finds the first entry of a name and kArg(name, 1) the second, so an older form
// must stay behind its successor.
constexpr ParamSpec kParams[] = {
    ColourParam("base colour", Colour(1, 1, 1), KI_VERSION_KERO56, 58),
    ColourParam("band colour", Colour(1, 0.5, 0.5), KI_VERSION_KERO56, 59),
    RangedParam(kDimension, "centre", Point(0, 0, 0), KI_VERSION_KERO72, 60, kAtLeastZero3, Limits3(0, 1)),
    Local(kLocal, "axis", Enum(0), KI_VERSION_KERO60, 61).with_enum({kAxes, {}}),
    FloatParam(kDimension, "radius", 100, KI_VERSION_KERO72, 62, Limits(0, kUnbounded, true, false)),
    RangedParam(kLocal, "bands", Int(50), KI_VERSION_KERO60, 63, Limits(0, 10000000, true, false), Limits(50, 500)),
    FloatParam(kLocal, "coverage", 0.2, KI_VERSION_KERO56, 64, Limits(0, 1), Limits(0.1, 0.9)),
    FloatParam(kLocal, "fuzz", 0.2, KI_VERSION_KERO56, 65, Limits(0, 1), Limits(0.1, 0.5)),
    FloatParam(kLocal, "min angle", 10, KI_VERSION_KERO76, 66, Limits(0, 90), Limits(0, 45)),
    Standard(KI_PARAM_SCALE_ID, KI_VERSION_KERO71),
    RangedParam(kLocal, "axis", Int(0), KI_VERSION_KERO56, 72, Limits(0, 2)),
    FloatParam(kLocal, "min angle", 0.1, KI_VERSION_KERO56, 68, Limits(0, 90), Limits(0, 0.5)),
    RangedParam(kLocal, "centre", Point(0, 0, 0), KI_VERSION_KERO56, 69, kAtLeastZero3, Limits3(0, 1)),
    FloatParam(kLocal, "radius", 100, KI_VERSION_KERO56, 70, Limits(0, kUnbounded, true, false)),
    RangedParam(kLocal, "bands", Int(50), KI_VERSION_KERO56, 71, Limits(0, 1000000), Limits(50, 500)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kCentreVersions[] = {kArg("centre"), kArg("centre", 1)};
constexpr KtNat32 kAxisVersions[] = {kArg("axis"), kArg("axis", 1)};
constexpr KtNat32 kRadiusVersions[] = {kArg("radius"), kArg("radius", 1)};
constexpr KtNat32 kBandsVersions[] = {kArg("bands"), kArg("bands", 1)};
constexpr KtNat32 kAngleVersions[] = {kArg("min angle"), kArg("min angle", 1)};
constexpr HistorySpec kHistories[] = {
    {kCentreVersions}, {kAxisVersions}, {kRadiusVersions}, {kBandsVersions}, {kAngleVersions}};

// The slots name the rows of kUniforms by position, so a slot added or moved here needs the same
// change there.
enum class Slot { unused0, unused1, radius, radius2, centre_u, centre_v, per_radian, half_fuzz, band_end, period_end,
                  index_u, index_v, index_a, axial_limit, period_integral, record, base, band, param0, param1, param2,
                  gpu_base, gpu_band, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_INT32),   Internal(KI_TYPE_INT32),
    Internal(KI_TYPE_INT32),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),   Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), {kGpuUniform, KI_TYPE_HPOINT, "Param0", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "Param1", {}},        {kGpuUniform, KI_TYPE_HPOINT, "Param2", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "BaseColour", {}},    {kGpuUniform, KI_TYPE_COLOUR, "BandColour", {}},
};
// This compares the counts; two rows swapped or given the wrong type would still pass.
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The record the shading entries read.
struct Evaluation {
  // zebra_uniforms fills the record with one brace list in declaration order, so a field moved
  // here has to move there too.
  KtFloat radius, radius2, centre_u, centre_v, per_radian, half_fuzz, band_end, period_end, coverage;
  KtInt32 u, v, a;
  KtFloat axial_limit, period_integral;
  // Both point into the instance's own uniform cells (Slot::band, Slot::base); the record does not
  // own them.
  const KtFloat *band, *base;
  KtFloat axial_sine;  // |sin(axial limit)|, what each point compares with
};

// The real-time requirements: Pw, N, Co and UnitI.
constexpr KtNat32 kLoadedFlags = KI_COBALT_ZEBRA_LOADED_FLAGS;
constexpr double kTwoPi = 6.283185307179586;

void put_int(KtData &c, KtInt32 v) noexcept { c.type = KI_TYPE_INT32, c.value.i32 = v; }
void put4(KtData &c, KtFloat x, KtFloat y, KtFloat z, KtFloat w) noexcept {
  c.type = KI_TYPE_HPOINT, c.value.f[0] = x, c.value.f[1] = y, c.value.f[2] = z, c.value.f[3] = w;
}

// t reduced to [0, 1) as fmod(t, 1), or 1 + fmod(t, 1) below 0 (exact
// either way), rounded to single precision.
KtFloat reduce(double t) noexcept {
  // For example, 2.75 gives 0.75, and -0.25 leaves a remainder of -0.25 and gives 0.75 as well.
  const double r = t - std::trunc(t);
  return static_cast<KtFloat>(t >= 0 ? r : 1 + r);
}

// The band weight of the profile with linear edges, integrated from 0 to x.
KtFloat integrate(const Evaluation &e, double x) noexcept {
  // The weight rises over [0, hf], stays 1 up to e1 and falls to 0 at e2. With coverage and fuzz
  // both 0.2 these are 0.1, 0.3 and 0.4: x = 0.2 gives 0.05 + 0.1 = 0.15, and x = 0.35 gives 0.3 -
  // 0.0125 = 0.2875. With no fuzz, hf is 0 and e1 equals e2, so neither branch that divides by hf
  // is reached.
  const double hf = e.half_fuzz, e1 = e.band_end, e2 = e.period_end, c = e.coverage;
  if (x < 0.0000099999997) return 0;
  if (x < hf) return static_cast<KtFloat>(x * x / (2 * hf));
  if (x < e1) return static_cast<KtFloat>(hf / 2 + (x - hf));
  if (x < e2) return static_cast<KtFloat>(hf + c - (e2 - x) * (e2 - x) / (2 * hf));
  return static_cast<KtFloat>(e1);
}

void mix(KtFloat out[3], const KtFloat *from, const KtFloat *to, KtFloat w) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = from[i] + (to[i] - from[i]) * w;
}

// The colour at position t of a band period.
void find_colour(const Evaluation &e, double position, KtFloat out[3]) noexcept {
  // The tests run from the end of the period down, each relying on the ones before it. With
  // coverage and fuzz at 0.2, position 3.15 reduces to 0.15 and is pure band, 3.35 lies in the
  // falling edge, and 3.7 is base.
  const KtFloat t = reduce(position);
  if (t > e.period_end) return mix(out, e.base, e.base, 0);
  if (t > e.band_end) return mix(out, e.band, e.base, KiSmoothStep(e.band_end, e.period_end, t));
  if (t > e.half_fuzz) return mix(out, e.band, e.band, 0);
  mix(out, e.base, e.band, KiSmoothStep(0, e.half_fuzz, t));
}

// The angle about the axis where the reflection of I about N from P meets
// the cylinder; false when P is on or outside it or the reflection runs
// within "min angle" of the axis. `corner` takes the full entry's forms.
bool hit_angle(const Evaluation &e, const KtFloat P[3], const KtFloat I[3], const KtFloat N[3], bool corner,
               double *theta) noexcept {
  const KtFloat du = P[e.u] - e.centre_u, dv = P[e.v] - e.centre_v, d2 = du * du + dv * dv;
  // Written as a negated comparison so that a NaN distance is turned away too. Past this line
  // radius2 - d2 is positive, which the square root below relies on.
  if (!(e.radius2 > d2)) return false;
  KtFloat R[3];
  KiReflect(R, I, N);
  if (!(std::fabs(R[e.a]) < e.axial_sine)) return false;
  KtFloat Du = 0, Dv = 0;
  // The axis component is dropped and the rest normalised, which leaves a two-dimensional problem:
  // a ray inside a circle.
  const double length = std::sqrt(static_cast<double>(R[e.u]) * R[e.u] + static_cast<double>(R[e.v]) * R[e.v]);
  if (corner || R[e.u] != 0 || R[e.v] != 0) {
    const double inverse = 1 / length;
    Du = static_cast<KtFloat>(R[e.u] * inverse), Dv = static_cast<KtFloat>(R[e.v] * inverse);
  }
  // lambda is the positive root of |(du, dv) + lambda * D| = radius, the way forward to the wall.
  // With radius 5, (du, dv) = (3, 0) and D = (0, 1), m is 0, lambda is sqrt(25 - 9) = 4 and the
  // hit is (3, 4).
  const KtFloat m = du * Du + dv * Dv, lambda = std::sqrt(m * m - d2 + e.radius2) - m;
  KtFloat c = (du + lambda * Du) / e.radius;
  // Rounding can carry the cosine just past 1 or -1, where acos would return NaN; a cosine that is
  // already NaN becomes 1.
  c = c >= 1 || std::isnan(c) ? 1.0f : c <= -1 ? -1.0f : c;
  const KtFloat xv = dv + lambda * Dv;
  // acos covers half a turn, so the sign of the second coordinate picks the half. The hit (3, 4)
  // on radius 5 gives acos 0.6 = 0.927, and (3, -4) gives 6.283 - 0.927 = 5.356.
  if (xv > 0)
    *theta = corner ? static_cast<double>(std::acos(c)) : std::acos(static_cast<double>(c));
  else
    *theta = kTwoPi - std::acos(static_cast<double>(c));
  return true;
}

void point_sample(const Evaluation &e, const KtFloat P[3], const KtFloat I[3], const KtFloat N[3],
                  KtFloat out[3]) noexcept {
  double theta = 0;
  if (!hit_angle(e, P, I, N, false, &theta)) return mix(out, e.base, e.base, 0);
  // The product is a position counted in band periods, of which find_colour uses the fraction.
  find_colour(e, static_cast<KtFloat>(theta * e.per_radian), out);
}

KtStatus zebra_load(KtShaderData &d) noexcept {
  auto *e = static_cast<Evaluation *>(KiAllocate(sizeof(Evaluation)));
  if (e) *e = Evaluation{};
  // The cell takes the pointer even when the allocation failed, because the uniforms and shading
  // entries test it for null before they use the record.
  KtData &c = UniformCell(d, Slot::record);
  c.type = KI_TYPE_POINTER, c.value.ptr = e;
  d.flags[7] = kLoadedFlags;
  return e ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus zebra_unload(KtShaderData &d) noexcept {
  KtData &c = UniformCell(d, Slot::record);
  KiDeallocate(c.value.ptr);
  // Cleared so that the slot does not keep the address of freed memory.
  c.value.ptr = nullptr;
  return KI_STATUS_OK;
}

// The slots are filled first, since the record and the GPU parameters below read several of them
// back. Without a record the slots are still set, apart from the period integral.
KtStatus zebra_uniforms(KtShaderData &d) noexcept {
  for (Slot s : {Slot::base, Slot::band}) {
    KtData &c = UniformCell(d, s);
    const KtFloat *arg = ArgTriple(d, s == Slot::base ? kArg("base colour") : kArg("band colour"));
    c.type = KI_TYPE_COLOUR;
    for (int i = 0; i < 3; ++i) c.value.f[i] = arg[i];
    // Gamma works on the slot's copy, so the argument stays as entered and another run does not
    // apply it twice.
    KiShadeApplyGlobalGamma(c.value.f);
  }
  d.flags[4] = 1;
  const KtNat32 axis = ArgNat(d, kArg("axis"));
  // u and v span the plane across the axis a: axis 1 gives (0, 2, 1), axis 2 gives (0, 1, 2), and
  // 0 or another value gives (1, 2, 0), the x axis.
  const KtInt32 u = axis == 1 || axis == 2 ? 0 : 1, v = axis == 1 ? 2 : axis == 2 ? 1 : 2,
                a = axis == 1 ? 1 : axis == 2 ? 2 : 0;
  put_int(UniformCell(d, Slot::index_u), u);
  put_int(UniformCell(d, Slot::index_v), v);
  put_int(UniformCell(d, Slot::index_a), a);
  // Just two coordinates of the centre are used; the cylinder is infinite, so the one along the
  // axis has no effect.
  const KtFloat *centre = ArgTriple(d, kArg("centre"));
  SetUniformFloat(d, Slot::centre_u, centre[u]);
  SetUniformFloat(d, Slot::centre_v, centre[v]);
  const KtFloat coverage = ArgFloat(d, kArg("coverage")), fuzz = ArgFloat(d, kArg("fuzz"));
  // This is bands / (2 pi), about 7.96 for 50 bands. As the count is whole, a full turn ends on a
  // whole period and the pattern meets itself without a seam.
  SetUniformFloat(d, Slot::per_radian, static_cast<KtFloat>(ArgInt(d, kArg("bands"))) * 0.5f / 3.1415927f);
  SetUniformFloat(d, Slot::half_fuzz, fuzz * 0.5f);
  SetUniformFloat(d, Slot::band_end, fuzz * 0.5f + coverage);
  SetUniformFloat(d, Slot::period_end, coverage + fuzz);
  // The floor comes before the scale, so a radius of 0 at scale 10 gives 0.01. hit_angle divides
  // by this value.
  const KtFloat r = std::max(ArgFloat(d, kArg("radius")), 0.001f) * ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  SetUniformFloat(d, Slot::radius, r);
  SetUniformFloat(d, Slot::radius2, r * r);
  // The complement of "min angle" in radians: 10 degrees gives 80, or 1.396. Its sine bounds the
  // reflection's axis component, and zebra_full also uses the angle itself as its marker for a
  // miss.
  SetFloat(UniformCell(d, Slot::axial_limit),
           static_cast<KtFloat>((90 - static_cast<double>(ArgFloat(d, kArg("min angle")))) * 0.017453292519943295));
  auto *e = UniformPointer<Evaluation>(d, Slot::record);
  if (e) {
    *e = {r, r * r, centre[u], centre[v], UniformFloat(d, Slot::per_radian), UniformFloat(d, Slot::half_fuzz),
          UniformFloat(d, Slot::band_end), UniformFloat(d, Slot::period_end), coverage, u, v, a,
          UniformFloat(d, Slot::axial_limit), 0, UniformTriple(d, Slot::band), UniformTriple(d, Slot::base),
          std::fabs(std::sin(UniformFloat(d, Slot::axial_limit)))};
    // integrate reads the profile from the record, so this has to follow the assignment above. It
    // is measured at 1 because the profile may run past the period: coverage 0.9 with fuzz 0.4
    // gives 0.9 here, while band_end is 1.1.
    e->period_integral = integrate(*e, 1);
    SetUniformFloat(d, Slot::period_integral, e->period_integral);
  }
  const auto copy = [&](Slot to, Slot from) {
    KtData &c = UniformCell(d, to);
    c.type = KI_TYPE_COLOUR;
    for (int i = 0; i < 3; ++i) c.value.f[i] = UniformTriple(d, from)[i];
  };
  // These copies come after the gamma step, so the GPU colours match those the shading entries
  // use.
  copy(Slot::gpu_base, Slot::base);
  copy(Slot::gpu_band, Slot::band);
  // The cell holds four floats, so the axis indices travel as floats beside the centre.
  put4(UniformCell(d, Slot::param0), static_cast<KtFloat>(u), static_cast<KtFloat>(v), centre[u], centre[v]);
  put4(UniformCell(d, Slot::param1), r * r, static_cast<KtFloat>(a), std::fabs(std::sin(UniformFloat(d, Slot::axial_limit))), r);
  put4(UniformCell(d, Slot::param2), UniformFloat(d, Slot::per_radian), UniformFloat(d, Slot::period_end),
       UniformFloat(d, Slot::band_end), UniformFloat(d, Slot::half_fuzz));
  return KI_STATUS_OK;
}

KtStatus zebra_preview(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  if (const auto *e = UniformPointer<const Evaluation>(c.data, Slot::record)) point_sample(*e, g.Pw, g.unitI, g.N, g.Co);
  return KI_STATUS_OK;
}

// The corners' angles become one interval, which is converted to band periods; the weight is the
// profile's integral over it divided by its length. Without a record Co is left as it was.
KtStatus zebra_full(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const auto *ep = UniformPointer<const Evaluation>(c.data, Slot::record);
  if (!ep) return KI_STATUS_OK;
  const Evaluation &e = *ep;
  bool first = true;
  // lowest and highest are offsets from the first corner's angle, and start at 0 because that
  // corner's own offset is 0.
  double theta0 = 0, lowest = 0, highest = 0;
  const bool corners = kv_co_evaluation::ForEachCorner([&](KtShadeContext corner) {
    KtFloat P[3] = {0, 0, 0}, N[3] = {0, 0, 1}, I[3] = {0, 0, -1};
    KiShadeContextGetPw(corner, P);
    KiShadeContextGetDisplacedN(corner, N);
    KiShadeContextGetUnitI(corner, I);
    double theta = 0;
    if (!hit_angle(e, P, I, N, true, &theta)) theta = e.axial_limit;  // the marker
    if (first) {
      theta0 = theta, first = false;
      return;
    }
    // A difference of more than half a turn is taken the other way round. With theta0 = 0.1 and
    // theta = 6.2 the offset is 6.2 - 6.283 - 0.1 = -0.183, not 6.1, so a footprint across the
    // seam stays narrow.
    double off = theta - theta0;
    if (theta > theta0 && off > 3.141592653589793) off = theta - 6.2831855 - theta0;
    else if (theta <= theta0 && theta0 - theta > 3.141592653589793) off = theta + 6.2831855 - theta0;
    lowest = std::min(lowest, off), highest = std::max(highest, off);
  });
  if (!corners) return zebra_preview(c);
  const double lo = theta0 + lowest, hi = theta0 + highest;
  // An interval without width would divide by zero below, so it is coloured as a single angle.
  // When every corner missed, both ends equal the marker and the result is the base colour.
  if (lo == hi) {
    if (static_cast<KtFloat>(lo) == e.axial_limit) mix(g.Co, e.base, e.base, 0);
    else find_colour(e, static_cast<KtFloat>(lo * e.per_radian), g.Co);
    return KI_STATUS_OK;
  }
  double A = lo * e.per_radian, B = hi * e.per_radian;
  if (A < 0) {
    // Both ends move by the same whole number of periods, which keeps phase and width: -1.25 and
    // 0.5 get k = 2 and become 0.75 and 2.5.
    const double k = std::trunc(-A) + 1;
    A += k, B += k;
  }
  // No bands: the interval has no length in periods, and the point's answer stands.
  if (!(B > A)) return zebra_preview(c);
  // n counts the whole periods strictly between the two ends, and is -1 when both lie in the same
  // one. A = 0.75 and B = 2.5 give 2 - 0 - 1 = 1.
  const double fa = reduce(A), fb = reduce(B), n = (B - fb) - (A - fa) - 1;
  const double Ia = integrate(e, fa), Ib = integrate(e, fb), P1 = e.period_integral;
  // Within one period the two integrals are subtracted; otherwise the rest of the first period, n
  // whole ones and the start of the last are added. With coverage and fuzz at 0.2, 0.75 to 2.5
  // gives (0.3 - 0.3 + 0.3 + 0.3) / 1.75 = 0.343, and 3.05 to 3.25 gives (0.2 - 0.0125) / 0.2 =
  // 0.9375.
  const double w = n < 0 ? (Ib - Ia) / (fb - fa) : (P1 - Ia + Ib + (n > 0 ? n * P1 : 0)) / (B - A);
  mix(g.Co, e.base, e.band, static_cast<KtFloat>(w));
  return KI_STATUS_OK;
}

// Instances older than 7.6 kept "min angle" as a fraction of a right angle.
KtStatus adapt_min_angle(KtShaderData &d) noexcept {
  // The old default of 0.1 becomes 9 degrees.
  ArgCell(d, kArg("min angle")).value.f32 = ArgFloat(d, kArg("min angle", 1)) * 90;
  return KI_STATUS_OK;
}
// Instances older than 6.0 kept "axis" as an integer.
KtStatus adapt_axis(KtShaderData &d) noexcept {
  // The number carries over unchanged, since 0, 1 and 2 stand for the same axes in both forms.
  ArgCell(d, kArg("axis")).value.n32 = ArgCell(d, kArg("axis", 1)).value.n32;
  return KI_STATUS_OK;
}

}  // namespace

// The adaptors under the names the database journals.
inline KtStatus ki_adaptor_function_surface_evaluation_colour_76r(KtShaderData *d) noexcept {
  return DataEntry<adapt_min_angle>(d);
}
inline KtStatus ki_adaptor_function_surface_evaluation_colour_60r(KtShaderData *d) noexcept {
  return DataEntry<adapt_axis>(d);
}

namespace {

// Each adaptor carries the version at which the current form of its parameter entered kParams. The
// table sits in a reopened namespace because it needs the two functions above, which are declared
// outside it.
constexpr AdaptorSpec kAdaptors[] = {{ki_adaptor_function_surface_evaluation_colour_76r, KI_VERSION_KERO76},
                                     {ki_adaptor_function_surface_evaluation_colour_60r, KI_VERSION_KERO60}};
// zebra_preview uses all four; zebra_full writes Co itself and takes position, normal and eye ray
// from the corner contexts.
constexpr const char *kGlobals[] = {"Co", "Pw", "N", "unitI"};

constexpr ShaderSpec kZebra = {
    .user_name = "surface evaluation",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = KI_VERSION_KERO56,
    .params = kParams,
    .histories = kHistories,
    .uniforms = kUniforms,
    .globals = kGlobals,
    .default_flags = {3, 0, 4, 35, 0, 1, 0, 0, 0, 0},
    .entries = {.preview = ShadeEntry<zebra_preview>,
                .full = ShadeEntry<zebra_full>,
                .uniforms = DataEntry<zebra_uniforms>,
                .load = DataEntry<zebra_load>,
                .unload = DataEntry<zebra_unload>},
    .adaptors = kAdaptors,
    .gpu = {GpuKind::kShader,
            cgki_shader_function_surface_evaluation_colour,
            openglki_shader_function_surface_evaluation_colour,
            {},
            cg_utilski_shader_function_surface_evaluation_colour,
            opengl_utilski_shader_function_surface_evaluation_colour},
};

}  // namespace

KV_SHADER_ENTRIES(surface_evaluation_colour, kZebra)
KtStatus kvs_surface_evaluation_colour() noexcept { return RegisterShader(KV_SHADER(surface_evaluation_colour)); }
