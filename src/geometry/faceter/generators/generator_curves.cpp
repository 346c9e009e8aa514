/*
** Generator curves: an iso-parameter line of an evaluated surface as a
** curve of its own, so that the curve faceter takes it like a boundary
** curve. The u class answers for t -> S(c, t), the v class for
** t -> S(t, c); each slot forwards to the surface's operation in the
** other direction. The classes are copied into each faceter context from
** the constant tables below; the surfaces module completes them (arc
** length) when the first curve is initialised.
*/
#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/faceter_generators.h"
#include "ki/status.h"
#include "ki/surfaces_ids.h"

namespace {

// Bits of the surface's flags word. A line of constant u is walked in v, so the u class tests the
// V bits and the v class the U bits.
constexpr KtNat32 kClosedU = 0x10, kClosedV = 0x20, kLinearU = 0x40, kLinearV = 0x80;
constexpr KtNat32 kPeriodicU = 0x1000, kPeriodicV = 0x2000;

// The cast holds only while KtGenCurve and KtCurve agree on where curve_class lies.
KtGenCurve *gen(KtCurve *c) noexcept { return reinterpret_cast<KtGenCurve *>(c); }
// Null for a curve without a surface; the slots that use it then answer 0 or KI_STATUS_FAIL
// instead of calling through it.
const KtSurfaceOps *ops(KtCurve *c) noexcept { return gen(c)->surface ? gen(c)->surface->ops : nullptr; }
KtNat32 flags(KtCurve *c) noexcept { return gen(c)->surface ? gen(c)->surface->flags : 0; }

// The surface point of curve parameter t: (c, t) on a u line, (t, c) on a v line.
template <bool U>
void uv_of(KtCurve *c, KtDouble t, KtDouble uv[2]) noexcept {
  // With value 0.25 and t 0.7 a u line gives (0.25, 0.7) and a v line (0.7, 0.25).
  uv[0] = U ? gen(c)->value : t;
  uv[1] = U ? t : gen(c)->value;
}

KtStatus gcurve_destroy(KtCurve *c) noexcept {
  KvGenCurveDestroy(gen(c));
  return KI_STATUS_OK;
}
template <bool U>
const char *gcurve_name(KtCurve *) noexcept {
  return U ? "u-generator-curve" : "v-generator-curve";
}
template <bool U>
KtNat32 gcurve_type(KtCurve *) noexcept {
  return U ? KV_GEN_CURVE_U_TYPE : KV_GEN_CURVE_V_TYPE;
}
template <bool U>
KtNat32 gcurve_periodic(KtCurve *c) noexcept {
  // Answers the flag bit itself, not 1, so callers may only test it against zero.
  return flags(c) & (U ? kPeriodicV : kPeriodicU);
}
template <bool U>
KtDouble gcurve_period(KtCurve *c) noexcept {
  const KtSurfaceOps *o = ops(c);
  // The period wanted is that of the moving parameter, v on a u line; a surface without the
  // operation counts as having period 0.
  const auto f = o ? (U ? o->v_period : o->u_period) : nullptr;
  return f ? f(gen(c)->surface) : 0;
}
template <bool U>
KtNat32 gcurve_range(KtCurve *c, KtDouble *lo, KtDouble *hi) noexcept {
  const KtSurfaceOps *o = ops(c);
  const auto f = o ? (U ? o->v_range : o->u_range) : nullptr;
  return f ? f(gen(c)->surface, lo, hi) : 0;
}
template <bool U>
KtNat32 gcurve_closed(KtCurve *c) noexcept {
  return flags(c) & (U ? kClosedV : kClosedU);
}
template <bool U>
KtNat32 gcurve_order(KtCurve *c) noexcept {
  // Order 2 is claimed only where the surface is linear in the moving parameter; 0 gives no order.
  return flags(c) & (U ? kLinearV : kLinearU) ? 2 : 0;
}
template <bool U>
KtNat32 gcurve_discs(KtCurve *c, const KtDouble **values) noexcept {
  const KtSurfaceOps *o = ops(c);
  const auto f = o ? (U ? o->v_discs : o->u_discs) : nullptr;
  return f ? f(gen(c)->surface, values) : 0;
}
KtSurface *gcurve_surface(KtCurve *c) noexcept { return gen(c)->surface; }
template <bool U>
KtStatus gcurve_uv_point(KtCurve *c, KtDouble t, KtDouble uv[2]) noexcept {
  uv_of<U>(c, t, uv);
  return KI_STATUS_OK;
}
template <bool U>
KtStatus gcurve_uv_deriv(KtCurve *c, KtDouble t, KtDouble uv[2], KtDouble duv[2]) noexcept {
  uv_of<U>(c, t, uv);
  // In uv the line is straight and walked at unit speed, so the derivative is constant: (0, 1) on
  // a u line, (1, 0) on a v line.
  duv[0] = U ? 0 : 1;
  duv[1] = U ? 1 : 0;
  return KI_STATUS_OK;
}
template <bool U>
KtStatus gcurve_point(KtCurve *c, KtDouble t, KtDouble point[3]) noexcept {
  const KtSurfaceOps *o = ops(c);
  if (!o || !o->point) return KI_STATUS_FAIL;
  KtDouble uv[2];
  uv_of<U>(c, t, uv);
  return o->point(gen(c)->surface, uv, point);
}
// The point and the derivative along the line; the other derivative to scratch.
template <bool U>
KtStatus gcurve_evaluate(KtCurve *c, KtDouble t, KtDouble point[3], KtDouble deriv[3]) noexcept {
  const KtSurfaceOps *o = ops(c);
  if (!o || !o->derivs1) return KI_STATUS_FAIL;
  KtDouble uv[2], other[3];
  uv_of<U>(c, t, uv);
  // derivs1 writes the u derivative before the v derivative. A u line moves in v, so it keeps the
  // second and sends the first to scratch; swapping the arguments would give the tangent across
  // the line.
  return U ? o->derivs1(gen(c)->surface, uv, point, other, deriv) : o->derivs1(gen(c)->surface, uv, point, deriv, other);
}
template <bool U>
KtStatus gcurve_deriv(KtCurve *c, KtDouble t, KtDouble deriv[3]) noexcept {
  KtDouble point[3];
  return gcurve_evaluate<U>(c, t, point, deriv);
}
template <bool U>
KtStatus gcurve_property(KtCurve *c, KtDouble t, KtNat32 id, KtData *cell) noexcept {
  const KtSurfaceOps *o = ops(c);
  if (!o || !o->property) return KI_STATUS_FAIL;
  KtDouble uv[2];
  uv_of<U>(c, t, uv);
  return o->property(gen(c)->surface, uv, id, cell);
}
KtStatus gcurve_debug(KtCurve *) noexcept { return KI_STATUS_OK; }

template <bool U>
constexpr _KtCurveClass table() noexcept {
  _KtCurveClass k{};
  k.destroy = gcurve_destroy;
  k.name = gcurve_name<U>;
  k.type = gcurve_type<U>;
  k.periodic = gcurve_periodic<U>;
  k.period = gcurve_period<U>;
  k.range = gcurve_range<U>;
  k.closed = gcurve_closed<U>;
  k.order = gcurve_order<U>;
  k.discs = gcurve_discs<U>;
  k.get_surface = gcurve_surface;
  k.uv_point = gcurve_uv_point<U>;
  k.uv_deriv = gcurve_uv_deriv<U>;
  k.point = gcurve_point<U>;
  k.deriv = gcurve_deriv<U>;
  k.property = gcurve_property<U>;
  k.evaluate = gcurve_evaluate<U>;
  k.debug = gcurve_debug;  // arc length (19, 20) filled by the curve initialise
  return k;
}
// Built at compile time and left untouched: each context works on a writable copy, which the curve
// initialise can complete.
constexpr _KtCurveClass kUClass = table<true>(), kVClass = table<false>();

kv_fa_generator_state *state() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->generators : nullptr;
}

}  // namespace

// Takes a curve from the free list and ties it to a surface it only points to, so the surface must
// outlive it. Null means that the generator curves are not initialised or that memory ran out. The
// caller gives the curve back through KvGenCurveDestroy.
KtGenCurve *KvGenCurveCreate(KtSurface *surface, KtDouble value, KtInt32 is_u) noexcept {
  kv_fa_generator_state *g = state();
  if (!g || !g->curves || !g->classes) return nullptr;
  auto *c = static_cast<KtGenCurve *>(kv_fa_free_list_allocate(g->curves));
  if (!c) return nullptr;
  *c = KtGenCurve{nullptr, surface, value};
  KtCurveClass *k = &g->classes[is_u ? 0 : 1];
  // Looked up at each creation, so a surfaces module that comes up later is used from the next
  // curve on.
  if (const auto init = KvCallBackAs<decltype(&KiCurveInitialise)>(KI_CALL_BACK_SURF_CURVE_INITIALISE))
    init(c, k);
  else
    c->curve_class = k;  // without the surfaces module: no arc length
  return c;
}

KtStatus KvGenCurveDestroy(KtGenCurve *curve) noexcept {
  kv_fa_generator_state *g = state();
  if (!curve || !g || !g->curves) return KI_STATUS_BAD_ARGUMENT;
  return kv_fa_free_list_deallocate(g->curves, curve);
}

// The curve list doubles as the mark of being initialised: a repeated call finds it and succeeds
// without making anything.
KtStatus KvInitialiseGeneratorCurve() noexcept {
  kv_fa_generator_state *g = state();
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  if (g->curves) return KI_STATUS_OK;
  auto *classes = static_cast<_KtCurveClass *>(KiAllocate(2 * sizeof(_KtCurveClass)));
  // No list is attempted without the class block, so the one test below covers both failures and
  // g->curves stays null after either.
  g->curves = classes ? kv_fa_free_list_create(KI_FREE_LIST_FACET_GENERATOR_CURVES, sizeof(KtGenCurve)) : nullptr;
  if (!g->curves) {
    KiDeallocate(classes);
    return KI_STATUS_NO_MEMORY;
  }
  // The order is fixed by KvGenCurveCreate, which takes index 0 for a u line and 1 for a v line.
  classes[0] = kUClass;
  classes[1] = kVClass;
  g->classes = classes;
  return KI_STATUS_OK;
}

KtStatus KvPurgeGeneratorCurve() noexcept {
  kv_fa_generator_state *g = state();
  return g && g->curves ? KiFreeListPurge(g->curves) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvTerminateGeneratorCurve() noexcept {
  kv_fa_generator_state *g = state();
  if (!g || !g->curves) return KI_STATUS_BAD_ARGUMENT;
  // Worker copies hold this same list pointer, which is why the module drops them before this
  // step. Both pointers are cleared whatever the list's destroy answers, so a second call is
  // refused rather than freeing twice.
  const KtStatus status = KiFreeListDestroy(g->curves);
  g->curves = nullptr;
  KiDeallocate(g->classes);
  g->classes = nullptr;
  return status;
}

// The property call-back given to KvFacetDataInit by both builds in generators.cpp. It works for
// boundary and generator curves alike because it goes through the curve's own class; the vertex
// argument is not used.
KtStatus curve_data_prop(void *curve, KtDouble t, KtSurfaceVertex *, KtNat32 id, KtData *cell) noexcept {
  auto *c = static_cast<KtCurve *>(curve);
  if (!c || !c->curve_class || !c->curve_class->property) return KI_STATUS_BAD_ARGUMENT;
  return c->curve_class->property(c, t, id, cell);
}
