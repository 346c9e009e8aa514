/*
** "cylindrical": s runs around an axis from the reference direction an
** "origin" point gives, t along the axis. With a "radius" s is arc length
** relative to a cylinder of that radius, so a texture keeps its size at any
** distance from the axis.
**
** Registration: main thread, start-up. Uniforms run on the thread that
** prepares the instance; shading on any render thread (it only reads the
** uniform block and writes the caller's globals).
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

// Places a point by splitting its offset from the axis into a height, which gives t, and a radial
// part, whose angle from a reference direction gives s. uniforms() reduces the parameters to a
// frame (foot, axis, reference, tangent) and to scales stored as pairs: a factor that turns a
// measure into a coordinate, and the size of one unit. shade() reads only those slots and no
// parameter, so uniforms() must run after every parameter change and before shading.
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
// Zero lies inside this range, so uniforms() has to give a zero scale or radius a meaning of its
// own.
constexpr LimitSpec kAtLeast0 = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kUnbounded3 = Limits3(-kUnbounded, kUnbounded, false, false);
constexpr double kTwoPi = 6.283185307179586;

constexpr ParamSpec kParams[] = {
    Local(kLocal, "scale around axis", Float(1), KI_VERSION_KERO56, 58).with_range(kAtLeast0),
    Local(kLocal, "scale along axis", Float(1), KI_VERSION_KERO56, 59).with_range(kAtLeast0),
    QzRoundPoint("centre point", 0, 60, true),
    Local(kLocal, "axis direction", Vector(0, 0, 1), KI_VERSION_KERO56, 61)
        .with_range(kUnbounded3)
        .with_hint(Limits3(-1, 1)),
    QzRoundPoint("origin", 1, 62, true),
    Local(kDimension, "radius", Float(0), KI_VERSION_KERO75, 63).with_range(kAtLeast0),
    QzRoundPoint("origin", 1, 65, false),
    QzRoundPoint("centre point", 0, 64, false),
};
constexpr ParamIndices kArg{kParams};
// Keep this order in step with kUniforms: the static_assert below compares only the counts, so
// swapped slots of different types would still compile.
enum class Slot { around, step, along_scale, along_factor, foot, axis, reference, tangent, radius_on, count };


KtStatus uniforms(KtShaderData &d) noexcept {
  const KtFloat sa = ArgFloat(d, kArg("scale around axis"));
  // A scale under 1e-6 counts as 1e-6: A0 is 2 pi times that and B0 its reciprocal, so nothing is
  // divided by zero.
  KtFloat A0 = 6.2831855e-6f, B0 = 159154.94f;
  if (std::fabs(sa) >= 1e-6f) {
    A0 = static_cast<KtFloat>(sa * kTwoPi);
    B0 = static_cast<KtFloat>(1.0 / A0);
  }
  const KtFloat sl = ArgFloat(d, kArg("scale along axis"));
  SetFloat(UniformCell(d, Slot::along_scale), sl != 0 ? sl : 1);
  SetFloat(UniformCell(d, Slot::along_factor), sl != 0 ? 1.0 / sl : 1);
  const KtFloat radius = ArgFloat(d, kArg("radius"));
  const bool radius_on = radius > 1e-6f;
  // shade() later multiplies B0 by the point's distance. With radius 2 and scale 1, half a turn at
  // distance 4 gives s = pi * 4 / (4 pi) = 1; without a radius it gives 0.5.
  if (radius_on) A0 *= radius, B0 /= radius;
  SetFloat(UniformCell(d, Slot::around), A0);
  SetFloat(UniformCell(d, Slot::step), B0);
  kv_qz_set_bool(UniformCell(d, Slot::radius_on), radius_on);

  QzVec a = kv_qz_vec(ArgTriple(d, kArg("axis direction")));
  a = static_cast<KtFloat>(kv_qz_length(a)) < 0.001f ? QzVec{0, 0, 1} : kv_qz_stored(kv_qz_normalise(a));
  const QzVec centre = kv_qz_vec(ArgTriple(d, kArg("centre point"))), origin = kv_qz_vec(ArgTriple(d, kArg("origin")));
  // The foot is the origin's projection onto the axis, so the reference is perpendicular to the
  // axis and t is 0 at the origin's height.
  const QzVec F = kv_qz_stored(centre + a * kv_qz_dot(origin - centre, a));
  QzVec r0 = kv_qz_stored(origin - F);
  // Both replacements are perpendicular to the axis. The second vanishes for an axis along z, so
  // that case takes the first: (0, 0, 1) gives (-1, 0, 0).
  if (kv_qz_length(r0) < 0.001)  // the origin lies on the axis
    r0 = (std::fabs(a.x) < 0.001 && std::fabs(a.y) < 0.001) ? QzVec{-a.z, 0, a.x} : QzVec{-a.y, a.x, 0};
  r0 = kv_qz_stored(kv_qz_normalise(r0));
  kv_qz_set_triple(UniformCell(d, Slot::foot), KI_TYPE_POINT, F);
  kv_qz_set_triple(UniformCell(d, Slot::axis), KI_TYPE_VECTOR, a);
  kv_qz_set_triple(UniformCell(d, Slot::reference), KI_TYPE_VECTOR, r0);
  kv_qz_set_triple(UniformCell(d, Slot::tangent), KI_TYPE_VECTOR, kv_qz_normalise(kv_qz_cross(a, r0)));
  return KI_STATUS_OK;
}

KtStatus shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const QzVec F = kv_qz_vec(UniformTriple(d, Slot::foot)), a = kv_qz_vec(UniformTriple(d, Slot::axis));
  const QzVec r0 = kv_qz_vec(UniformTriple(d, Slot::reference)), T = kv_qz_vec(UniformTriple(d, Slot::tangent));
  const QzVec delta = kv_qz_vec(g.P) - F;
  const double u = kv_qz_dot(delta, a);
  const QzVec rad = delta - a * u;
  const KtFloat v = static_cast<KtFloat>(kv_qz_length(rad));
  // Closer than 0.001 the radial direction is unreliable or zero, so the distance is held at 0.001
  // and the stored tangent serves as dPds.
  const bool on_axis = v < 0.001f;
  const KtFloat vp = on_axis ? 0.001f : v;
  const double k = on_axis ? 999.99994 : 1.0 / v;
  const QzVec rn = kv_qz_stored(rad * k);
  const KtFloat cosine = static_cast<KtFloat>(kv_qz_dot(rn, r0));
  // Rounding can carry the cosine past 1 or -1, where acos would return NaN.
  const KtFloat angle = cosine >= 1 ? 0.001f : cosine <= -1 ? static_cast<KtFloat>(M_PI) : std::acos(cosine);
  double A = UniformFloat(d, Slot::around), B = UniformFloat(d, Slot::step);
  if (UniformBool(d, Slot::radius_on)) A /= vp, B *= vp;
  QzPlacement p;
  // acos covers only half a turn, so the tangent's side decides the rest. A quarter turn on the
  // far side becomes 2 pi - pi / 2, which is s = 0.75 at scale 1 without a radius.
  p.s = (kv_qz_dot(delta, T) > 0 ? angle : kTwoPi - angle) * B;
  p.dPds = on_axis ? T : kv_qz_normalise(kv_qz_cross(a, rn));
  // With a radius, A was divided by vp, so the product is the same at every distance; without one,
  // a unit of s widens with distance.
  p.ds = vp * A;
  p.t = -u * UniformFloat(d, Slot::along_factor);
  p.dPdt = -a;
  p.dt = UniformFloat(d, Slot::along_scale);
  kv_qz_place(g, p);
  return KI_STATUS_OK;
}

constexpr auto &kHistories = QzRoundHistories<kParams>::all;
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),
                                     Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_POINT),  Internal(KI_TYPE_VECTOR),
                                     Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_VECTOR), Internal(KI_TYPE_BOOLEAN)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr ShaderSpec kCylindrical = ShaderRow(
    "cylindrical", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams,
    kHistories, kUniforms, kQzPlacementGlobals, {.shade = ShadeEntry<shade>, .uniforms = DataEntry<uniforms>});

}  // namespace

KV_SHADER_ENTRIES(cylindrical_texture_space, kCylindrical)
KtStatus kvs_cylindrical_texture_space() noexcept { return RegisterShader(KV_SHADER(cylindrical_texture_space)); }
