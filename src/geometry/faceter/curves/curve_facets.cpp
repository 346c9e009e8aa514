/*
** Curve faceting: a parameter interval bisected until every chord meets
** the usable refinement's criteria (screen flatness, deviation in space,
** tangent angle, parameter-plane flatness, arc length, levels and extra
** samples), the points streamed in parameter order to begin, add and end.
** With clipping, runs behind the eye are dropped and the stream broken
** into separate runs; a run that ends behind the eye at a piece's end is
** carried to the next piece by the context's end-pending flag.
**
** Vertices come from a free list made per call on the output record (its
** presence marks a curve in progress); when a vertex cannot be had the
** call goes on with vertices on its own stack and stops subdividing.
** Recursion depth is bounded by the maximum level (at most 255), and by
** KV_FACET_CURVE_UNBOUNDED_LEVEL when no criterion bounds it.
** Each context facets on its own output records; no locks.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_curves.h"
#include "ki/status.h"
#include "ki/transform_calls.h"

namespace {

constexpr KtNat32 kTangentsNeeded = 0x4u;  // output property flag
constexpr KtNat32 kStateNegative = 0x80000000u;
constexpr KtNat32 kMemoryBit = 0x4u;  // of the shared memory-failure word
// Offset given for a point with no usable screen position; it is meant to exceed the flatness
// tolerance, so the chord is split rather than accepted.
constexpr KtDouble kFar = 1e20;

// One point of the curve. The parameter t is set first, evaluate fills the rest from it, and only
// project fills screen, so screen holds nothing usable until both have run in that order.
struct KtCurveVertex {
  KtDouble t;
  KtDouble world[3];
  KtDouble local[3];
  KtDouble uv[2];
  KtDouble tangent[3];
  KtFloat screen[4];
  KtNat32 flags;
};

KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble dist2(const KtDouble a[3], const KtDouble b[3]) noexcept {
  const KtDouble d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return dot(d, d);
}
KtDouble p1() noexcept { return kv_fa_precision(1); }

// One call's fixed inputs.
struct Run {
  KtCurve *curve;
  const _KtCurveClass *cls;
  KtSurface *surface;  // of a curve on a surface, else null
  KtTransform transform;
  KtUseableFacetRefinement r;
  KtFacetData *out;
  const KtFacetView *view;
  // Set only when the caller asks for clipping and a view exists; otherwise emit_chord ignores the
  // in-front flags.
  bool clip;
  KtNat32 max_level;
  KtCurvePointFunc begin, add, end;
  // The vertex behind the eye where an open run currently stops. Whether it becomes the run's end
  // or an inner point is known only when a later chord is emitted, so it must stay allocated and
  // keep its address until then.
  KtCurveVertex *pending;
  decltype(&KiTransformDoublePoint) map_point;
  decltype(&KiTransformDoubleVector) map_vector;
};

bool uses(const Run &x, KtNat32 bit) noexcept { return x.r.r.flags & bit; }
// Depends on an output flag as well as the surface, so KvFacetCurve settles both before the first
// evaluate. Clearing x.surface is enough to turn off every parameter-plane path.
bool on_surface(const Run &x) noexcept { return x.surface && (x.out->flags & KV_FA_NEEDS_PARAMETRIC); }

void emit(const Run &x, KtCurvePointFunc f, const KtCurveVertex *v) noexcept {
  f(x.out, v->t, v->uv, v->world, v->tangent, v->screen);
}

void derivative_at(const Run &x, KtDouble t, KtDouble d[3]) noexcept {
  d[0] = d[1] = d[2] = 0;
  if (x.cls->deriv) x.cls->deriv(x.curve, t, d);
}

// Two derivatives either side of t, widening five times.
bool nearby_derivative(const Run &x, KtDouble t, KtDouble d[3]) noexcept {
  KtDouble lo_end = 0, hi_end = 0;
  const bool ranged = x.cls->range && x.cls->range(x.curve, &lo_end, &hi_end);
  // The step is a hundredth of the curve's range, so on a range of 0 to 1 the fifth pass looks
  // 0.05 to either side. At t = 0 the lower sample is clamped and stays at 0 while the upper one
  // moves away.
  const KtDouble h = ranged ? 0.01 * (hi_end - lo_end) : 0.01;
  KtDouble lo = t, hi = t;
  for (int i = 0; i < 5; ++i) {
    lo -= h;
    hi += h;
    if (ranged) lo = std::max(lo, lo_end), hi = std::min(hi, hi_end);
    KtDouble a[3], b[3];
    derivative_at(x, lo, a);
    derivative_at(x, hi, b);
    // The sum is not halved because evaluate normalises the tangent afterwards. At a cusp the two
    // sides may cancel, and if they do so on all five passes the tangent is reported degenerate.
    for (int k = 0; k < 3; ++k) d[k] = a[k] + b[k];
    if (std::sqrt(dot(d, d)) >= p1()) return true;
  }
  return false;
}

void world_of(const Run &x, const KtDouble local[3], KtDouble world[3]) noexcept {
  if (x.transform && x.map_point) x.map_point(world, local, x.transform);
  else std::memcpy(world, local, 3 * sizeof(KtDouble));
}

// 1 when the tangent is degenerate.
int evaluate(const Run &x, KtCurveVertex &v) noexcept {
  // A vertex counts as in front until project finds otherwise, so one that is never projected is
  // never clipped.
  v.flags = KV_CURVE_VERTEX_IN_FRONT;
  const bool tangents = x.out->flags & kTangentsNeeded;
  KtDouble d[3] = {0, 0, 0};
  v.uv[0] = v.uv[1] = 0;
  if (on_surface(x)) {
    if (tangents && x.cls->uv_deriv && x.surface->ops->derivs1) {
      KtDouble duv[2] = {0, 0}, su[3], sv[3];
      x.cls->uv_deriv(x.curve, v.t, v.uv, duv);
      x.surface->ops->derivs1(x.surface, v.uv, v.local, su, sv);
      // Chain rule: the curve's direction in space is its (u, v) derivative applied to the
      // surface's two partial derivatives. With duv = (2, 0) the result is twice su.
      for (int k = 0; k < 3; ++k) d[k] = duv[0] * su[k] + duv[1] * sv[k];
    } else {
      if (x.cls->uv_point) x.cls->uv_point(x.curve, v.t, v.uv);
      x.surface->ops->point(x.surface, v.uv, v.local);
    }
  } else if (tangents && x.cls->evaluate) {
    x.cls->evaluate(x.curve, v.t, v.local, d);
  } else {
    if (x.cls->point) x.cls->point(x.curve, v.t, v.local);
    if (tangents && !x.cls->evaluate) derivative_at(x, v.t, d);
  }
  bool degenerate = false;
  // A vanishing derivative is replaced by the direction found nearby, and only when that fails too
  // is the vertex degenerate. The test runs on the untransformed derivative; the length test
  // further down also catches a transform that flattens the direction to nothing.
  if (tangents && std::sqrt(dot(d, d)) < p1()) degenerate = !nearby_derivative(x, v.t, d);
  world_of(x, v.local, v.world);
  if (x.transform && x.map_vector) x.map_vector(v.tangent, d, x.transform);
  else std::memcpy(v.tangent, d, sizeof d);
  if (!tangents) return 0;
  const KtDouble n = std::sqrt(dot(v.tangent, v.tangent));
  if (degenerate || n <= 0) {
    // The tangent is left unnormalised here, so the unit-length assumption in turned does not hold
    // for this vertex.
    v.flags |= KV_CURVE_VERTEX_DEGENERATE;
    return 1;
  }
  for (KtDouble &c : v.tangent) c /= n;
  return 0;
}

bool in_front(const KtCurveVertex &v) noexcept { return v.flags & KV_CURVE_VERTEX_IN_FRONT; }

void project(const Run &x, KtCurveVertex &v) noexcept {
  // Only clears the flag and never sets it, so a vertex must go through evaluate before it is
  // projected.
  if (!KvFacetViewProjectPoint(x.view, v.world, v.screen)) v.flags &= ~KV_CURVE_VERTEX_IN_FRONT;
}

// The screen offset of an interpolated screen point c and a sample point s.
KtDouble offset(const Run &x, const KtFloat c[4], const KtCurveVertex &s) noexcept {
  // The test on c[3] is written as a negation so that a NaN also ends up as far. Vertex s must
  // already be projected, since its flag and screen position are read here.
  if (!in_front(s) || !(c[3] > x.view->near_limit)) return kFar;
  return KvCalculateOffset(x.view, c, s.screen);
}

bool turned(const KtDouble a[3], const KtDouble b[3], KtDouble tolerance) noexcept {
  // For unit tangents the left side is 1 - cos(angle), so the tolerance is in that measure and not
  // an angle: tangents 60 degrees apart give 0.5. Because the comparison is >=, a tolerance of 0
  // rejects even parallel tangents and splits down to the maximum level.
  return std::fabs(dot(a, b) - 1) >= tolerance;
}

KtDouble deviation2(const KtCurveVertex &a, const KtCurveVertex &b, const KtCurveVertex &m) noexcept {
  KtDouble d[3], e[3];
  for (int k = 0; k < 3; ++k) d[k] = b.world[k] - a.world[k], e[k] = m.world[k] - a.world[k];
  const KtDouble dd = dot(d, d), ee = dot(e, e);
  // When the ends nearly coincide, as on a closed curve, there is no chord direction to divide by,
  // so the squared distance from a to m is used instead.
  if (dd < p1()) return ee;
  const KtDouble de = dot(d, e);
  // Squared distance of m from the infinite line through a and b, by Pythagoras. With d = (4, 0,
  // 0) and e = (1, 3, 0) it is 10 - 16 / 16 = 9. No root is taken, so surf_dev has to be a squared
  // distance as well.
  return ee - de * de / dd;
}

// The surface point at the mean of two vertices' (u, v), in world space.
void surface_mean(const Run &x, const KtCurveVertex &a, const KtCurveVertex &b, KtDouble world[3]) noexcept {
  const KtDouble uv[2] = {(a.uv[0] + b.uv[0]) / 2, (a.uv[1] + b.uv[1]) / 2};
  KtDouble local[3];
  x.surface->ops->point(x.surface, uv, local);
  world_of(x, local, world);
}

// The extra samples of one step: 1 when any fails against the straight interpolation.
int check_samples(const Run &x, const KtCurveVertex &a, const KtCurveVertex &b) noexcept {
  const KtNat8 k = x.out->sampling[1][0];
  // With no samples requested or no fractions supplied the chord passes, leaving the decision to
  // the midpoint tests already made.
  if (!k || !x.out->fractions) return 0;
  const KtNat32 flags = x.r.r.flags;
  for (KtNat8 i = 0; i < k && i < KV_FA_SAMPLES; ++i) {
    const KtDouble f = x.out->fractions[i];
    KtCurveVertex s{};
    // The sample is taken at the same fraction of the parameter interval as the interpolated point
    // it is compared with, so uneven parameter speed along a straight chord also counts as
    // deviation on screen and in (u, v).
    s.t = a.t + f * (b.t - a.t);
    evaluate(x, s);
    if (flags & KV_FA_IN_USE_FLATNESS) {
      project(x, s);
      KtFloat c[4];
      for (int j = 0; j < 4; ++j) c[j] = KtFloat(a.screen[j] + f * (b.screen[j] - a.screen[j]));
      if (offset(x, c, s) > x.r.r.flatness && (in_front(a) || in_front(s) || in_front(b))) return 1;
    }
    if ((flags & KV_FA_IN_USE_SURF_DEV) && deviation2(a, b, s) > x.r.r.surf_dev) return 1;
    if ((flags & KV_FA_IN_USE_NORM_DEV) &&
        (turned(s.tangent, a.tangent, x.r.r.norm_dev) || turned(s.tangent, b.tangent, x.r.r.norm_dev)))
      return 1;
    if ((flags & KV_FA_IN_USE_UV_FLATNESS) && on_surface(x)) {
      const KtDouble du = s.uv[0] - (a.uv[0] + f * (b.uv[0] - a.uv[0]));
      const KtDouble dv = s.uv[1] - (a.uv[1] + f * (b.uv[1] - a.uv[1]));
      if (du * du + dv * dv > x.r.r.uv_flatness) return 1;
    }
  }
  return 0;
}

constexpr KtNat32 kCriteria = KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_NORM_DEV |
                              KV_FA_IN_USE_UV_FLATNESS | KV_FA_IN_USE_ARC_LENGTH;

// 1: subdivide further; 0: the chord a-b is good. Evaluates m first.
int check_curve_convergence(const Run &x, KtNat32 level, const KtCurveVertex &a, const KtCurveVertex &b,
                            KtCurveVertex &m) noexcept {
  // The midpoint is evaluated before any return, and projected on every path when flatness is in
  // use, because the caller either emits m or makes it an end of two new chords, whose tests read
  // its screen position and flag.
  m.t = (a.t + b.t) / 2;
  evaluate(x, m);
  const KtFacetRefinement &r = x.r.r;
  const bool flat = uses(x, KV_FA_IN_USE_FLATNESS);
  // The maximum level is tested first and so wins over min_level. Each level halves the interval:
  // a max_level of 3 gives at most 8 chords.
  if (level >= x.max_level) {
    if (flat) project(x, m);
    return 0;
  }
  // With no criterion there is nothing to satisfy, so the interval is split evenly down to
  // max_level, which KvFacetCurve caps for this case.
  if (!uses(x, kCriteria)) return 1;
  if (flat) {
    project(x, m);
    if (level < r.min_level) return 1;
    KtFloat c[4];
    for (int j = 0; j < 4; ++j) c[j] = (a.screen[j] + b.screen[j]) / 2;
    // A chord with all three points behind the eye is not split for flatness, although its offset
    // comes out as kFar. When just some are behind, that same kFar forces splitting, which narrows
    // down the place where the curve passes the eye.
    const bool any_in_front = in_front(a) || in_front(m) || in_front(b);
    if (offset(x, c, m) > r.flatness && any_in_front) return 1;
    // The chord must also lie close to the surface at the mean (u, v) of its ends, which can
    // differ from the curve's own midpoint when the curve bends in the parameter plane.
    if (on_surface(x)) {
      KtCurveVertex sp{};
      surface_mean(x, a, b, sp.world);
      sp.flags = in_front(m) ? KV_CURVE_VERTEX_IN_FRONT : 0;
      if (sp.flags) project(x, sp);
      if (offset(x, c, sp) > r.flatness && any_in_front) return 1;
    }
  } else if (level < r.min_level) {
    return 1;
  }
  if (uses(x, KV_FA_IN_USE_SURF_DEV)) {
    if (deviation2(a, b, m) > r.surf_dev) return 1;
    if (on_surface(x)) {
      KtDouble s[3];
      surface_mean(x, a, b, s);
      if (dist2(m.world, s) > r.surf_dev) return 1;
    }
  }
  if (uses(x, KV_FA_IN_USE_NORM_DEV)) {
    // Comparing only the two ends would accept a full circle, whose end tangents are equal, so at
    // the top level a closed curve is always split and other curves are also checked at the
    // midpoint. Deeper levels compare just the ends.
    if (level == 0) {
      if (x.cls->closed && x.cls->closed(x.curve)) return 1;
      if (turned(m.tangent, a.tangent, r.norm_dev) || turned(m.tangent, b.tangent, r.norm_dev)) return 1;
    } else if (turned(a.tangent, b.tangent, r.norm_dev)) {
      return 1;
    }
  }
  if (uses(x, KV_FA_IN_USE_UV_FLATNESS) && on_surface(x)) {
    const KtDouble du = m.uv[0] - (a.uv[0] + b.uv[0]) / 2, dv = m.uv[1] - (a.uv[1] + b.uv[1]) / 2;
    if (du * du + dv * dv > r.uv_flatness) return 1;
  }
  if (uses(x, KV_FA_IN_USE_ARC_LENGTH) && x.cls->arc_length) {
    // Splits while the two half chords are too short a share of the true length: with arc_length
    // 0.99 and a length of 10, chords totalling 9.8 fall below 9.9. Lengths are taken before the
    // transform, and fabs allows for an interval walked downwards.
    const KtDouble chords = std::sqrt(dist2(a.local, m.local)) + std::sqrt(dist2(m.local, b.local));
    if (chords < r.arc_length * std::fabs(x.cls->arc_length(x.curve, a.t, b.t, 0.0001))) return 1;
  }
  // The samples come last because each one costs a further curve evaluation, and they are limited
  // to levels below sampling[1][1].
  if (level < x.out->sampling[1][1] && check_samples(x, a, b)) return 1;
  return 0;
}

// A vertex from the call's list, or null with the failure recorded: no
// vertex, the memory bit, or the interrupt call-back firing.
KtCurveVertex *take(const Run &x) noexcept {
  KtFacetData *o = x.out;
  void *block = o->curve_vertices ? KiFreeListAllocate(o->curve_vertices) : nullptr;
  const bool memory = !block || (o->memory_failure && (*o->memory_failure & kMemoryBit));
  // The mask spaces out the polling: with a mask of 7 the call-back runs when the counter is 0, 8,
  // 16 and so on. The counter does not advance on a memory failure.
  const bool interrupted = !memory && o->interrupt && (o->interrupt_counter++ & o->interrupt_mask) == 0 && o->interrupt();
  if (!memory && !interrupted) return static_cast<KtCurveVertex *>(block);
  if (block) KiFreeListDeallocate(o->curve_vertices, block);
  // The first failure stays on record: once the state is negative, a later one adds nothing.
  if (!(o->state & kStateNegative)) o->state |= memory ? (KV_FA_STATE_STOP | KV_FA_STATE_MEMORY)
                                                       : (KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED);
  return nullptr;
}
void give(const Run &x, KtCurveVertex *v, const KtCurveVertex *own) noexcept {
  // A pending vertex is kept because resume_at still compares its address and may emit it. If it
  // is still pending when its owner lets go, it lasts until the list is destroyed.
  if (v && v != own && v != x.pending && x.out->curve_vertices) KiFreeListDeallocate(x.out->curve_vertices, v);
}

// The pending run's end, or a new run's begin, before a chord that starts at a.
void resume_at(Run &x, KtCurveVertex *a) noexcept {
  if (x.pending) {
    // Neighbouring chords share their vertex, so an equal address means the open run ended exactly
    // where this chord starts. The run then continues through that point instead of being broken
    // in two.
    if (x.pending == a) {
      emit(x, x.add, a);
    } else {
      emit(x, x.end, x.pending);
      emit(x, x.begin, a);
    }
    x.pending = nullptr;
  } else {
    emit(x, x.begin, a);
  }
}

// A good chord a-b (m evaluated), by which of a, b and m lie in front.
void emit_chord(Run &x, KtCurveVertex *a, KtCurveVertex *b, KtCurveVertex *m, KtCurvePointFunc piece_end) noexcept {
  if (!x.clip) {
    // Only b is emitted, since a went out as the start of the curve or as the end of the previous
    // chord.
    emit(x, piece_end, b);
    return;
  }
  const bool A = in_front(*a), B = in_front(*b), M = in_front(*m);
  // A run reaches one vertex past the visible part, so lines are cut at the eye and not short of
  // it. If a and m are in front and b is behind, b is left pending; should the next chord's
  // midpoint be in front again, b is added and the run goes on. If that midpoint is behind but its
  // far end in front, the run ends at b and a new one begins at the midpoint.
  if (A && B) {
    if (!M) emit(x, x.add, m);
    emit(x, piece_end, b);
  } else if (A) {
    if (M) x.pending = b;
    else emit(x, x.end, m);
  } else if (B) {
    if (!M) {
      if (x.pending) emit(x, x.end, x.pending), x.pending = nullptr;
      emit(x, x.begin, m);
    } else {
      resume_at(x, a);
    }
    emit(x, piece_end, b);
  } else if (M) {
    resume_at(x, a);
    emit(x, x.add, m);
    x.pending = b;
  }
}

void recursively_facet_curve(Run &x, KtNat32 level, KtCurveVertex *a, KtCurveVertex *b,
                             KtCurvePointFunc piece_end) noexcept {
  KtCurveVertex own{};
  KtCurveVertex *m = take(x);
  if (!m) {
    // A stack vertex can stand in for m here because emit_chord only ever makes b pending, never
    // m, so no pointer to it outlives this call.
    own.t = (a->t + b->t) / 2;
    evaluate(x, own);
    if (uses(x, KV_FA_IN_USE_FLATNESS)) project(x, own);
    emit_chord(x, a, b, &own, piece_end);
    return;
  }
  if (!(x.out->state & kStateNegative) && check_curve_convergence(x, level, *a, *b, *m)) {
    // The lower half goes first to keep parameter order, and it closes with add because m is an
    // inner point. Only the upper half inherits piece_end: two full levels over 0 to 1 give add at
    // 0.25, 0.5 and 0.75, then piece_end at 1.
    recursively_facet_curve(x, level + 1, a, m, x.add);
    recursively_facet_curve(x, level + 1, m, b, piece_end);
  } else {
    emit_chord(x, a, b, m, piece_end);
  }
  give(x, m, nullptr);
}

kv_fa_curve_state *curve_state() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->curves : nullptr;
}

}  // namespace

// These take the place of call-backs the caller left out, so emit needs no null test. The end
// version also swallows the last point of a piece whose successor will emit it.
void null_begin_points(KtFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *,
                       const KtFloat *) noexcept {}
void null_end_points(KtFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *,
                     const KtFloat *) noexcept {}

KtStatus KvFacetCurve(void *curve, KtTransform transform, const KtUseableFacetRefinement *refinement, KtNat32 flags,
                      KtDouble t0, KtDouble t1, KtFacetData *output, KtCurvePointFunc begin, KtCurvePointFunc add,
                      KtCurvePointFunc end) noexcept {
  kv_fa_curve_state *cs = curve_state();
  if (!curve || !refinement || !output || !add || !cs) return KI_STATUS_BAD_ARGUMENT;
  auto *c = static_cast<KtCurve *>(curve);
  if (!c->curve_class) return KI_STATUS_BAD_ARGUMENT;
  // A call-back that facets another curve onto the same output record is refused here, before
  // anything has been allocated or changed.
  if (output->curve_vertices) {
    output->state |= KV_FA_STATE_INIT_FAILED;
    return KI_STATUS_FAIL;
  }
  Run x{};
  x.curve = c;
  x.cls = c->curve_class;
  x.transform = transform;
  // Copied because the flags and tolerances are adjusted below for this call alone.
  x.r = *refinement;
  x.out = output;
  x.view = static_cast<const KtFacetView *>(output->view);
  x.clip = (flags & KV_FACET_CURVE_CLIP) && x.view;
  x.begin = begin ? begin : null_begin_points;
  x.add = add;
  x.end = end ? end : null_end_points;
  if (transform) {
    x.map_point = KvCallFetch<kv_transform_call::DoublePoint>();
    x.map_vector = KvCallFetch<kv_transform_call::DoubleVector>();
  }
  // Flatness needs a view to measure on.
  if (!x.view) x.r.r.flags &= ~KV_FA_IN_USE_FLATNESS;
  if (x.r.r.flags & KV_FA_IN_USE_BDY_FACTOR) {
    if (x.r.r.flags & KV_FA_IN_USE_FLATNESS) x.r.r.flatness = x.r.bdy_flatness;
    if (x.r.r.flags & KV_FA_IN_USE_SURF_DEV) x.r.r.surf_dev = x.r.bdy_surf_dev;
    if (x.r.r.flags & KV_FA_IN_USE_NORM_DEV) x.r.r.norm_dev = x.r.bdy_norm_dev;
  }
  // Without any criterion the maximum level alone would allow 2^255 points.
  x.max_level = x.r.r.max_level;
  if (!(x.r.r.flags & kCriteria)) x.max_level = std::min<KtNat32>(x.max_level, KV_FACET_CURVE_UNBOUNDED_LEVEL);

  output->curve_vertices = KiFreeListCreate(KI_FREE_LIST_FACET_CURVE_VERTEX, sizeof(KtCurveVertex));
  // Made and used by this call's thread alone: no lock.
  if (output->curve_vertices) KiFreeListThreadSafetySet(output->curve_vertices, 1);
  KtCurveVertex own_a{}, own_b{};
  KtCurveVertex *a = take(x), *b = a ? take(x) : nullptr;
  // Both ends come from the list or both from the stack. The stack pair lives for the whole call,
  // so either may become pending.
  if (!b) {
    give(x, a, nullptr);
    a = &own_a, b = &own_b;
  }
  a->t = t0;
  b->t = t1;
  // The surface and the output flags have to be settled before the first evaluate, which reads
  // them to decide whether to compute tangents and (u, v). The flags are only added to, so they
  // remain set on the output afterwards.
  if (x.cls->get_surface) x.surface = x.cls->get_surface(c);
  if (x.r.r.flags & KV_FA_IN_USE_FLATNESS) output->flags |= KV_FA_SCREEN_GIVEN;
  if (x.r.r.flags & KV_FA_IN_USE_NORM_DEV) output->flags |= kTangentsNeeded;
  if ((x.r.r.flags & KV_FA_IN_USE_UV_FLATNESS) && x.surface) output->flags |= KV_FA_NEEDS_PARAMETRIC;
  if (on_surface(x) && !x.surface->ops->point) x.surface = nullptr;

  const bool goes_on = flags & KV_FACET_CURVE_GOES_ON, no_last = flags & KV_FACET_CURVE_NO_LAST;
  evaluate(x, *a);
  KtCurveVertex *m = nullptr;
  if (kv_fa_close(t0, t1)) {
    if (x.r.r.flags & KV_FA_IN_USE_FLATNESS) project(x, *a);
    // An empty interval is a single point, emitted as a begin, an end, both or neither depending
    // on its place in the chain of pieces.
    if (!cs->end_pending) {
      if (!goes_on) emit(x, x.begin, a);
      if (!no_last) emit(x, x.end, a);
    } else if (!goes_on) {
      emit(x, x.end, a);
      if (no_last) emit(x, x.begin, a);
    } else if (!no_last) {
      emit(x, x.end, a);
    }
    // A middle piece of no length emits nothing, so a run left open by the previous piece must go
    // on waiting. In the other cases it has just been closed.
    if (!(goes_on && no_last)) cs->end_pending = false;
  } else {
    const int degenerate = evaluate(x, *b) & 1;
    // With no tangent at either end, the curve is drawn as one straight chord without any tests.
    bool direct = degenerate && (a->flags & KV_CURVE_VERTEX_DEGENERATE);
    if (!direct && !(x.r.r.flags & KV_FA_IN_USE_UV_FLATNESS) && x.cls->order && x.cls->order(c) == 2 && x.surface &&
        (x.surface->flags & KI_SURF_FLAG_U_LINEAR) && (x.surface->flags & KI_SURF_FLAG_V_LINEAR))
      direct = true;
    if (x.r.r.flags & KV_FA_IN_USE_FLATNESS) project(x, *a), project(x, *b);
    if (direct) {
      if (!cs->end_pending) {
        emit(x, goes_on ? x.add : x.begin, a);
      } else if (!goes_on) {
        emit(x, x.end, a);
        emit(x, x.begin, a);
      } else {
        emit(x, x.add, a);
      }
      cs->end_pending = false;
      if (!no_last) emit(x, x.end, b);
    } else {
      if (x.clip && !in_front(*a)) {
        // The earlier piece left its run open at this same point, but its vertex went with that
        // call's list. Making a pending puts the run back in the state it was in, so resume_at can
        // continue or close it.
        x.pending = cs->end_pending ? a : nullptr;
      } else if (!cs->end_pending) {
        emit(x, goes_on ? x.add : x.begin, a);
      } else if (goes_on) {
        emit(x, x.add, a);
      } else {
        emit(x, x.end, a);
        emit(x, x.begin, a);
      }
      cs->end_pending = false;
      KtCurveVertex own_m{};
      m = take(x);
      KtCurveVertex *mid = m ? m : &own_m;
      if (m && !(output->state & kStateNegative) && check_curve_convergence(x, 0, *a, *b, *m)) {
        recursively_facet_curve(x, 1, a, m, x.add);
        // With no_last the final point is swallowed, as the next piece starts at the same
        // parameter and emits it there.
        recursively_facet_curve(x, 1, m, b, no_last ? null_end_points : x.end);
      } else {
        if (!m) {
          mid->t = (a->t + b->t) / 2;
          evaluate(x, *mid);
        }
        if (!no_last && !x.pending && (!x.clip || in_front(*a))) emit(x, x.end, b);
      }
    }
  }
  if (m && m != x.pending) give(x, m, nullptr);
  if (x.pending) {
    // Only a run stopped at b itself can be carried over, because the next piece starts there. A
    // run pending anywhere else is closed now.
    if (no_last && x.pending == b) cs->end_pending = true;
    else emit(x, x.end, x.pending);
  }
  // Vertices not yet given back, such as a and b, go with the list. The pointer must then be
  // nulled or the next call would be refused as already in progress. The status does not report a
  // vertex shortage or an interrupt; those appear only in output->state.
  const KtStatus status = output->curve_vertices ? KiFreeListDestroy(output->curve_vertices) : KI_STATUS_OK;
  output->curve_vertices = nullptr;
  return status;
}

KtStatus KvFacetDiscCurve(void *curve, KtTransform transform, const KtUseableFacetRefinement *refinement,
                          KtNat32 flags, KtDouble t0, KtDouble t1, KtNat32 count, const KtDouble *disc,
                          KtFacetData *output, KtCurvePointFunc begin, KtCurvePointFunc add,
                          KtCurvePointFunc end) noexcept {
  const auto piece = [&](KtNat32 f, KtDouble a, KtDouble b) {
    return KvFacetCurve(curve, transform, refinement, f, a, b, output, begin, add, end);
  };
  if (!count || !disc) return piece(flags, t0, t1);
  const auto inside = [&](KtDouble d) { return t0 < t1 ? d < t1 && !kv_fa_close(d, t1) : d > t1 && !kv_fa_close(d, t1); };
  // The discontinuities strictly inside, in walking order: disc[first], disc[first + step], ...
  const bool up = t0 < t1;
  // Signed, since walking downwards can take the index to -1.
  const std::int64_t step = up ? 1 : -1, n_all = count;
  std::int64_t first = up ? 0 : n_all - 1;
  while (first >= 0 && first < n_all && ((up ? disc[first] < t0 : disc[first] > t0) || kv_fa_close(disc[first], t0)))
    first += step;
  std::int64_t n = 0;
  // The values must be in ascending order. For 0 to 3 with {0, 1, 2, 3}, the 0 and 3 are dropped
  // as equal to the ends, leaving n = 2 and the pieces 0-1, 1-2 and 2-3; walked from 3 to 0, the
  // pieces are 3-2, 2-1 and 1-0. A repeated value just makes an empty middle piece.
  for (std::int64_t k = first; k >= 0 && k < n_all && inside(disc[k]); k += step) ++n;
  if (!n) return piece(flags, t0, t1);
  const auto at = [&](std::int64_t k) { return disc[first + k * step]; };
  KtStatus status = piece(flags | KV_FACET_CURVE_NO_LAST, t0, at(0));
  // Stops at the first failed piece, so the stream may be left without its end call.
  if (KI_FAILED(status)) return status;
  for (std::int64_t k = 1; k < n; ++k) {
    status = piece(flags | KV_FACET_CURVE_GOES_ON | KV_FACET_CURVE_NO_LAST, at(k - 1), at(k));
    if (KI_FAILED(status)) return status;
  }
  return piece(flags | KV_FACET_CURVE_GOES_ON, at(n - 1), t1);
}

KtStatus KvInitialiseFacetCurve() noexcept {
  kv_fa_curve_state *s = curve_state();
  if (!s || s->initialised) return KI_STATUS_BAD_ARGUMENT;
  *s = {true, false};
  return KI_STATUS_OK;
}
KtStatus KvTerminateFacetCurve() noexcept {
  kv_fa_curve_state *s = curve_state();
  if (!s || !s->initialised) return KI_STATUS_BAD_ARGUMENT;
  *s = {false, false};
  return KI_STATUS_OK;
}
KtStatus KvThreadInitialiseFacetCurve(KtFacetContext *thread) noexcept {
  if (!thread || !thread->curves.initialised) return KI_STATUS_BAD_ARGUMENT;
  // Drops any run left waiting, so the next curve does not start by closing it.
  thread->curves.end_pending = false;
  return KI_STATUS_OK;
}
