/*
** "spherical": s follows the angle around an axis through a centre point,
** from the reference direction towards "origin", t the angle from the
** axis; with a "radius" both scale by the point's distance from the centre
** over that radius, so the radius carries true arc lengths.
**
** Registration: main thread, start-up. Uniforms run on the thread that
** prepares the instance; shading on any render thread (it reads the
** instance only and writes the caller's globals).
*/
#include <cmath>

#include "ki/parameter.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "shaders/quartz/texture_space/texture_space_frame.h"

namespace {

// Turns a shading point into s, t, two directions and two lengths, using angles about a centre.
// The uniforms step must run first: it leaves scale factors, a frame of three perpendicular
// directions and the radius switch in the instance's cells. Shading reads those cells, takes the
// centre from the parameters again, and splits the point's offset into a part along the axis and a
// part across it. Points within 0.001 of the axis or the centre take paths of their own, because
// the divisions break down there.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
constexpr LimitSpec kAtLeast0 = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kUnbounded3 = Limits3(-kUnbounded, kUnbounded, false, false);
constexpr double kTwoPi = 6.283185307179586, kPi = 3.141592653589793;

// The two point names occur twice. The current rows come first, so a plain kArg lookup finds them;
// the older ones are occurrence 1.
constexpr ParamSpec kParams[] = {
    Local(kLocal, "latitude scale", Float(1), KI_VERSION_KERO56, 58).with_range(kAtLeast0),
    Local(kLocal, "longitude scale", Float(1), KI_VERSION_KERO56, 59).with_range(kAtLeast0),
    QzRoundPoint("centre point", 0, 60, true),
    QzRoundPoint("origin", 1, 61, true),
    Local(kLocal, "axis direction", Vector(0, 0, 1), KI_VERSION_KERO56, 62)
        .with_range(kUnbounded3)
        .with_hint(Limits3(-1, 1)),
    Local(kDimension, "radius", Float(0), KI_VERSION_KERO75, 63).with_range(kAtLeast0),
    QzRoundPoint("origin", 1, 65, false),
    QzRoundPoint("centre point", 0, 64, false),
};
constexpr ParamIndices kArg{kParams};
// Same order as kUniforms, whose types must match; the assertion there compares only the counts.
enum class Slot { f0, f1, f2, f3, axis, reference, side, radius_on, count };

// A direction across the axis when the given one has none.
QzVec across(QzVec v, QzVec a) noexcept {
  if (kv_qz_length(v) >= 0.001) return v;
  // Both results are perpendicular to a. The first serves an axis close to z, where (-a.y, a.x, 0)
  // would vanish: (0, 0, 1) gives (-1, 0, 0).
  return (std::fabs(a.x) < 0.001 && std::fabs(a.y) < 0.001) ? QzVec{-a.z, 0, a.x} : QzVec{-a.y, a.x, 0};
}

KtStatus uniforms(KtShaderData &d) noexcept {
  const KtFloat lat = ArgFloat(d, kArg("latitude scale")), lon = ArgFloat(d, kArg("longitude scale"));
  // The values for a scale of 1e-6, kept for anything smaller so that a scale of 0 is never
  // divided by.
  KtFloat f0 = 6.2831855e-6f, f1 = 159154.94f, f2 = 3.1415927e-6f, f3 = 318309.88f;
  if (lat >= 1e-6f) f0 = 6.2831855f * lat, f1 = 1.0f / f0;
  if (lon >= 1e-6f) f2 = 3.1415927f * lon, f3 = 1.0f / f2;
  const KtFloat radius = ArgFloat(d, kArg("radius"));
  const bool radius_on = radius > 1e-6f;
  // With radius 2 and scale 1, f1 becomes 1/(4 pi); shade multiplies it by the distance, so at
  // distance 4 one full turn spans s = 2.
  if (radius_on) f0 *= radius, f2 *= radius, f1 /= radius, f3 /= radius;
  SetFloat(UniformCell(d, Slot::f0), f0);
  SetFloat(UniformCell(d, Slot::f1), f1);
  SetFloat(UniformCell(d, Slot::f2), f2);
  SetFloat(UniformCell(d, Slot::f3), f3);
  kv_qz_set_bool(UniformCell(d, Slot::radius_on), radius_on);

  QzVec A = kv_qz_vec(ArgTriple(d, kArg("axis direction")));
  A = kv_qz_length(A) < 0.001 ? QzVec{0, 0, 1} : kv_qz_stored(kv_qz_normalise(A));
  const QzVec R = kv_qz_stored(kv_qz_normalise(
      across(kv_qz_vec(ArgTriple(d, kArg("origin"))) - kv_qz_vec(ArgTriple(d, kArg("centre point"))), A)));
  const QzVec S = kv_qz_stored(kv_qz_normalise(across(kv_qz_cross(A, R), A)));
  kv_qz_set_triple(UniformCell(d, Slot::reference), KI_TYPE_VECTOR, R);
  kv_qz_set_triple(UniformCell(d, Slot::side), KI_TYPE_VECTOR, S);
  // R need not be square to the given axis, so the stored axis is rebuilt from R and S: axis (0,
  // 0, 1) with R along (1, 0, 1) tilts to (-0.707, 0, 0.707).
  kv_qz_set_triple(UniformCell(d, Slot::axis), KI_TYPE_VECTOR, kv_qz_normalise(kv_qz_cross(R, S)));
  return KI_STATUS_OK;
}

KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const QzVec A = kv_qz_vec(UniformTriple(d, Slot::axis)), R = kv_qz_vec(UniformTriple(d, Slot::reference));
  const QzVec S = kv_qz_vec(UniformTriple(d, Slot::side));
  double f0 = UniformFloat(d, Slot::f0), f1 = UniformFloat(d, Slot::f1), f2 = UniformFloat(d, Slot::f2),
         f3 = UniformFloat(d, Slot::f3);
  const QzVec D = kv_qz_vec(g.P) - kv_qz_vec(ArgTriple(d, kArg("centre point")));
  const double h = kv_qz_dot(D, A);
  const QzVec Q = D - A * h;
  const double w = kv_qz_length(Q);
  const bool on_axis = w < 0.001;
  const double cos_phi = on_axis ? kv_qz_dot(Q, R) * 999.99994 : kv_qz_dot(Q, R) / w;
  // Rounding can push the cosine just past 1 or -1, where acos gives NaN.
  const double phi = cos_phi >= 1 ? 0 : cos_phi <= -1 ? kPi : std::acos(cos_phi);
  const double dist = kv_qz_length(D);
  double theta = 0.001;
  if (dist >= 0.001) {
    // The minus measures theta from the negative axis: with scale 1 and no radius, t is near 0
    // there, -0.5 at the equator and -1 on the positive axis.
    const double cos_theta = -h / dist;
    theta = cos_theta >= 1 ? 0.001 : cos_theta <= -1 ? kPi : std::acos(cos_theta);
    if (UniformBool(d, Slot::radius_on)) f0 /= dist, f1 *= dist, f2 /= dist, f3 *= dist;
  }
  QzPlacement p;
  // acos covers half a turn; the side vector picks the half. At scale 1, a point along S gives s =
  // 0.25 and one along -S 0.75. Exactly on the reference direction the dot product is 0, so s is
  // 1, not 0.
  p.s = (kv_qz_dot(D, S) > 0 ? phi : kTwoPi - phi) * f1;
  p.t = -theta * f3;
  if (on_axis) {
    // The cross product of A and D nearly vanishes here, so the frame's own directions serve and
    // ds and dt stay 1.
    p.dPds = S, p.dPdt = A;
  } else {
    p.ds = f0 * w, p.dt = dist * f2;
    p.dPds = kv_qz_normalise(kv_qz_cross(A, D));
    p.dPdt = kv_qz_normalise(kv_qz_cross(p.dPds, D));
  }
  kv_qz_place(g, p);
  return KI_STATUS_OK;
}

constexpr auto &kHistories = QzRoundHistories<kParams>::all;
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),
                                     Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR),
                                     Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_BOOLEAN)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kSpherical = ShaderRow(
    "spherical", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories,
    kUniforms, kQzPlacementGlobals, {.shade = ShadeEntry<shade>, .uniforms = DataEntry<uniforms>});

}  // namespace

KV_SHADER_ENTRIES(spherical_texture_space, kSpherical)
KtStatus kvs_spherical_texture_space() noexcept { return RegisterShader(KV_SHADER(spherical_texture_space)); }
