/*
** Arc-length curves: completing a curve class, walking a parameter
** interval in pieces between the curve's discontinuities, the length of a
** piece by Simpson's rule with halving and its inverse by Newton's method.
** Nothing here keeps state: each call works on the curve and its own
** locals, so faceting workers may measure curves at once.
**
** Every class gets the discontinuity-aware pair: choosing by the first
** curve initialised would let that curve decide for all curves of the
** class, and without discontinuities the pair walks one piece, which is
** the simple computation.
*/
#include <cmath>

#include "geometry/common/tolerance.h"
#include "geometry/surfaces/surfaces_private.h"

namespace {

using kv_tolerance::relative_equal;

constexpr KtDouble kProbe = 0.01;     // one-sided speed probes next to a discontinuity
constexpr KtDouble kMinSpacing = 0.01;  // samples this close need no convergence test
constexpr int kMaxTests = 10;
constexpr int kMaxNewtonSteps = 50;

const char *undefined_curve_name(KtCurve *) noexcept { return "undefined_curve"; }
KtNat32 undefined_curve_type(KtCurve *) noexcept { return KI_CURVE_TYPE_UNDEFINED; }

// |C'(t)|; 0 when the class cannot say.
KtDouble speed(KtCurve *c, KtDouble t) noexcept {
  KtDouble d[3] = {0, 0, 0};
  if (!c->curve_class->deriv || KI_FAILED(c->curve_class->deriv(c, t, d))) return 0.0;
  const KtDouble s = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  return std::isfinite(s) ? s : 0.0;
}

KtNat32 discontinuities(KtCurve *c, const KtDouble **values) noexcept {
  *values = nullptr;
  const KtNat32 n = c->curve_class->discs ? c->curve_class->discs(c, values) : 0;
  return *values ? n : 0;
}

// Signed length from t0 to t1 over one piece (its flags place the probes).
KtDouble arc_length(KtCurve *c, KtNat32 flags, KtDouble t0, KtDouble t1, KtDouble tol) noexcept {
  if (relative_equal(t0, t1, tol)) return 0.0;
  const KtDouble h = t1 - t0;
  const KtDouble sign = h <= 0 ? -1.0 : 1.0;
  KtDouble step = h / 2;
  const KtDouble ends = speed(c, flags & kKvCurvePieceFromDisc ? t0 + h * kProbe : t0) +
                        speed(c, flags & kKvCurvePieceToDisc ? t1 - h * kProbe : t1);
  KtDouble interior = speed(c, t0 + step);
  KtDouble s = step / 3 * (ends + 4 * interior);
  long intervals = 2;
  for (int tests = 0;;) {
    step /= 2;
    intervals *= 2;
    KtDouble fresh = 0;
    for (long i = 1; i < intervals; i += 2) fresh += speed(c, t0 + KtDouble(i) * step);
    const KtDouble next = step / 3 * (ends + 2 * interior + 4 * fresh);
    interior += fresh;
    if (sign * step <= kMinSpacing) return next;
    if (++tests == kMaxTests || std::fabs(s - next) < (1 + std::fabs(s) + std::fabs(next)) * tol) return next;
    s = next;
  }
}

// The parameter at signed length s from t0 inside a piece [t0, t1] of
// length l. Newton's steps stay inside the bracket that the lengths so far
// give; a step that would leave it, or a vanishing speed, bisects instead,
// and the steps are capped.
KtDouble arc_length_parameter(KtCurve *c, KtNat32 flags, KtDouble t0, KtDouble t1, KtDouble l, KtDouble s,
                              KtDouble tol) noexcept {
  const KtNat32 from = flags & kKvCurvePieceFromDisc;
  KtDouble t = l != 0 ? t0 + (t1 - t0) * s / l : t0;
  KtDouble below = t0, above = t1;  // length short of s at below, past it at above
  KtDouble reached = arc_length(c, from, t0, t, tol);
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    if (std::fabs(s - reached) < (1 + std::fabs(s) + std::fabs(reached)) * tol) break;
    // Lengths grow in the direction of travel: short means move on.
    if ((reached - s) * (l < 0 ? -1.0 : 1.0) < 0) below = t;
    else above = t;
    const KtDouble v = speed(c, t);
    KtDouble next = v > 0 ? t - (reached - s) / v : below;
    const KtDouble lo = below < above ? below : above, hi = below < above ? above : below;
    if (!(v > 0) || !(next > lo && next < hi)) next = 0.5 * (below + above);
    t = next;
    reached = arc_length(c, from, t0, t, tol);
  }
  return t;
}

// The end of the range the sign of s travels to, and its code.
bool aimed_end(KtCurve *c, KtDouble s, KtDouble *end, KtNat32 *code) noexcept {
  KtDouble lo = 0, hi = 0;
  if (!c->curve_class->range || !c->curve_class->range(c, &lo, &hi)) return false;
  const bool forward = (s > 0) == (hi > lo);
  *end = forward ? hi : lo;
  *code = forward ? kKvArcReachedEnd : kKvArcReachedStart;
  return true;
}

struct LengthWalk {
  KtDouble sum, tol;
};

KtStatus curve_arc_length(void *curve, void *data, KtNat32 flags, KtDouble a, KtDouble b) noexcept {
  auto *w = static_cast<LengthWalk *>(data);
  w->sum += arc_length(static_cast<KtCurve *>(curve), flags, a, b, w->tol);
  return KI_STATUS_OK;
}

struct ParameterWalk {
  KtDouble t, remaining, tol;
  KtNat32 code;
};

KtStatus curve_arc_length_parameter(void *curve, void *data, KtNat32 flags, KtDouble a, KtDouble b) noexcept {
  auto *w = static_cast<ParameterWalk *>(data);
  auto *c = static_cast<KtCurve *>(curve);
  if (w->remaining == 0.0) {
    w->code = 0;
    return KI_STATUS_FAIL;
  }
  const KtDouble l = arc_length(c, flags, a, b, w->tol);
  if (relative_equal(w->remaining, l, w->tol)) {
    w->t = b;
    w->remaining = 0;
  } else if (std::fabs(w->remaining) > std::fabs(l)) {
    w->t = b;
    w->remaining -= l;
  } else {
    w->t = arc_length_parameter(c, flags, a, b, l, w->remaining, w->tol);
    w->remaining = 0;
    w->code = 0;
    return KI_STATUS_FAIL;
  }
  return KI_STATUS_OK;
}

// One call; a status with bit 0x2 is the walk's end.
bool call(KtCurvePieceFunc f, void *curve, void *data, KtNat32 flags, KtDouble a, KtDouble b, KtStatus *status) noexcept {
  *status = f(curve, data, flags, a, b);
  return !(*status & KI_STATUS_FAIL);
}

}  // namespace

KtDouble simple_arc_length(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tol) noexcept {
  return c ? arc_length(c, kKvCurvePieceAtStart | kKvCurvePieceAtEnd, t0, t1, tol) : 0.0;
}

KtDouble disc_arc_length(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tol) noexcept {
  LengthWalk w{0.0, tol};
  if (c) KiCurveApply(c, &w, t0, t1, curve_arc_length);
  return w.sum;
}

KtNat32 simple_arc_length_parameter(KtCurve *c, KtDouble *t, KtDouble *s, KtDouble tol) noexcept {
  if (!c || !t || !s || std::fabs(*s) < tol) return 0;
  KtDouble end = 0;
  KtNat32 code = 0;
  if (!aimed_end(c, *s, &end, &code)) return kKvArcNoRange;
  const KtDouble l = arc_length(c, kKvCurvePieceAtStart | kKvCurvePieceAtEnd, *t, end, tol);
  if (relative_equal(*s, l, tol)) {
    *t = end;
    *s = 0;
    return code;
  }
  if (std::fabs(*s) > std::fabs(l)) {
    *t = end;
    *s -= l;
    return code | kKvArcLeftOver;
  }
  *t = arc_length_parameter(c, kKvCurvePieceAtStart | kKvCurvePieceAtEnd, *t, end, l, *s, tol);
  *s = 0;
  return 0;
}

KtNat32 disc_arc_length_parameter(KtCurve *c, KtDouble *t, KtDouble *s, KtDouble tol) noexcept {
  if (!c || !t || !s || std::fabs(*s) < kv_tolerance::kRelative) return 0;
  KtDouble end = 0;
  KtNat32 code = 0;
  if (!aimed_end(c, *s, &end, &code)) return kKvArcNoRange;
  ParameterWalk w{*t, *s, tol, code};
  KiCurveApply(c, &w, *t, end, curve_arc_length_parameter);
  *t = w.t;
  *s = w.remaining;
  return w.code | (w.remaining != 0.0 ? kKvArcLeftOver : 0);
}

void KiCurveInitialise(void *curve, KtCurveClass *k) noexcept {
  if (!curve || !k) return;
  static_cast<KtCurve *>(curve)->curve_class = k;
  if (!k->name) k->name = undefined_curve_name;
  if (!k->type) k->type = undefined_curve_type;
  if (!k->arc_length) k->arc_length = disc_arc_length;
  if (!k->arc_length_parameter) k->arc_length_parameter = disc_arc_length_parameter;
}

// A discontinuity equal to the start is passed over (flag 0x4 on the first
// piece), so no piece has length 0 there.
KtStatus KiCurveApply(void *curve, void *data, KtDouble a, KtDouble b, KtCurvePieceFunc f) noexcept {
  auto *c = static_cast<KtCurve *>(curve);
  if (!c || !c->curve_class || !f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtDouble *d = nullptr;
  const long n = long(discontinuities(c, &d));
  constexpr KtNat32 both = kKvCurvePieceAtStart | kKvCurvePieceAtEnd;
  if (n == 0) return f(curve, data, both, a, b);
  // The walk in the direction of travel: x(k) is the k-th discontinuity met,
  // ahead(x, y) that x lies beyond y.
  const bool forward = b > a;
  const auto at = [&](long k) { return forward ? d[k] : d[n - 1 - k]; };
  const auto ahead = [&](KtDouble x, KtDouble y) { return forward ? x > y : x < y; };
  long k = 0;
  while (k < n && !relative_equal(at(k), a) && !ahead(at(k), a)) ++k;
  if (k == n) return f(curve, data, both, a, b);
  KtNat32 m = kKvCurvePieceAtStart;
  while (k < n && relative_equal(at(k), a)) {
    m = kKvCurvePieceAtStart | kKvCurvePieceFromDisc;
    ++k;
  }
  KtStatus status = KI_STATUS_OK;
  if (k == n || ahead(at(k), b)) {
    if (k < n && relative_equal(at(k), b)) return f(curve, data, m | kKvCurvePieceAtEnd | kKvCurvePieceToDisc, a, b);
    return f(curve, data, m | kKvCurvePieceAtEnd, a, b);
  }
  if (relative_equal(at(k), b)) return f(curve, data, m | kKvCurvePieceAtEnd | kKvCurvePieceToDisc, a, b);
  if (!call(f, curve, data, m | kKvCurvePieceToDisc, a, at(k), &status)) return status;
  KtDouble previous = at(k++);
  constexpr KtNat32 inner = kKvCurvePieceFromDisc | kKvCurvePieceToDisc;
  for (; k < n && ahead(b, at(k)) && !relative_equal(at(k), b); ++k) {
    if (relative_equal(at(k), previous)) continue;  // a repeated value makes no piece
    if (!call(f, curve, data, inner, previous, at(k), &status)) return status;
    previous = at(k);
  }
  const bool to_disc = k < n && relative_equal(at(k), b);
  return f(curve, data, kKvCurvePieceFromDisc | kKvCurvePieceAtEnd | (to_disc ? kKvCurvePieceToDisc : 0), previous, b);
}
