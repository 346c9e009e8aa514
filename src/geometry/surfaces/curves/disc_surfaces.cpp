/*
** Pieces of a surface cut at its discontinuities, each an evaluated surface
** restricted to a sub-rectangle that takes its derivatives from inside the
** piece at an edge lying on a discontinuity, and the curves seen on such a
** piece. Neither owns what it stands on; both live in free lists of the
** module and are read-only while evaluated.
*/
#include "geometry/common/tolerance.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"

namespace {

using kv_tolerance::relative_equal;

// Calls on a piece are forwarded to the surface beneath through that surface's call table, in the
// same parameters. Normals and derivatives first pass the pair through inside(), which may shift
// it off a flagged edge, while positions are still taken at the exact pair. A curve on a piece
// gets its parameter-plane answers from the wrapped curve but its tangent from the piece, so the
// shifted derivatives reach the curve too. The initialise step of each kind must run before its
// create function can return anything but null, because both the records and the call table come
// from there.
constexpr KtInt32 kMsgDiscSurface = 778;
constexpr KtInt32 kMsgDiscCurve = 779;
// A piece running from 2 to 4 in u gets an offset of 0.002, so derivatives asked for at a flagged
// u of 2 are taken at 2.002.
constexpr KtDouble kOffset = 0.001;  // of the piece's range

// The cast holds only while header stays the first member of KvDiscSurface, since callers are
// handed the address of that header.
KvDiscSurface *piece(KtSurface *s) noexcept { return reinterpret_cast<KvDiscSurface *>(s); }
KtSurface *under(KtSurface *s) noexcept { return piece(s)->surface; }

// Only the piece's own record goes back to the list; the surface beneath is left as it is.
KtStatus ds_destroy(KtSurface *s) noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->disc_surface_list ? KiFreeListDeallocate(v->disc_surface_list, s) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
const char *ds_name(KtSurface *) noexcept { return "disc-surface"; }
KtNat32 ds_type(KtSurface *) noexcept { return KI_SURFACE_TYPE_DISC; }
// The flag is tested on the piece, not on the surface beneath. Creation clears it in a cut
// direction, so a piece of a periodic surface answers 0 there and keeps the full period in the
// direction that was not cut.
template <KtNat32 flag, KtDouble (*KtSurfaceOps::*op)(KtSurface *)>
KtDouble ds_period(KtSurface *s) noexcept {
  return (s->flags & flag) && under(s)->ops->*op ? (under(s)->ops->*op)(under(s)) : 0.0;
}
// Either output may be null. An empty or reversed range still writes its ends but answers 0.
template <KtDouble KvDiscSurface::*lo, KtDouble KvDiscSurface::*hi>
KtNat32 ds_range(KtSurface *s, KtDouble *min, KtDouble *max) noexcept {
  if (min) *min = piece(s)->*lo;
  if (max) *max = piece(s)->*hi;
  return piece(s)->*hi > piece(s)->*lo ? 1 : 0;
}
// A piece reports no discontinuities inside itself and leaves the caller's pointer unwritten.
KtNat32 ds_discs(KtSurface *, const KtDouble **) noexcept { return 0; }

// The pair moved inside the piece at a flagged edge; false when it stays.
bool inside(const KvDiscSurface *p, const KtDouble uv[2], KtDouble out[2]) noexcept {
  const KtNat32 f = p->header.flags;
  out[0] = uv[0], out[1] = uv[1];
  // The two directions are handled apart, so a corner on two flagged edges moves in both u and v.
  // The shift starts from the value given, not from the stored edge, and the lower edge wins if a
  // value matches both.
  if ((f & kKvDiscULo) && relative_equal(uv[0], p->u_lo)) out[0] = uv[0] + p->u_offset;
  else if ((f & kKvDiscUHi) && relative_equal(uv[0], p->u_hi)) out[0] = uv[0] - p->u_offset;
  if ((f & kKvDiscVLo) && relative_equal(uv[1], p->v_lo)) out[1] = uv[1] + p->v_offset;
  else if ((f & kKvDiscVHi) && relative_equal(uv[1], p->v_hi)) out[1] = uv[1] - p->v_offset;
  // This exact comparison tells callers whether the point needs a second evaluation. A shift lost
  // to rounding, or an offset of zero, counts as not moved.
  return out[0] != uv[0] || out[1] != uv[1];
}

// The position at the exact pair, by the point call-back when the class has one.
KtStatus exact_point(KtSurface *s, const KtDouble uv[2], KtDouble point[3]) noexcept {
  KtSurface *u = under(s);
  // Both the flag and the call-back are needed; otherwise the point comes from a first-derivative
  // evaluation whose tangents are thrown away.
  if ((u->flags & KI_SURFACE_HAS_POINT) && u->ops->point) return u->ops->point(u, uv, point);
  KtDouble du[3], dv[3];
  return u->ops->derivs1 ? u->ops->derivs1(u, uv, point, du, dv) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

// The pair is not shifted here, so the position agrees with the one the derivative calls give
// back.
KtStatus ds_point(KtSurface *s, const KtDouble uv[2], KtDouble point[3]) noexcept {
  return under(s)->ops->point ? under(s)->ops->point(under(s), uv, point) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus ds_normal(KtSurface *s, const KtDouble uv[2], KtDouble normal[3]) noexcept {
  KtDouble at[2];
  // The result can be ignored because a normal carries no position that would have to be put back.
  inside(piece(s), uv, at);
  return under(s)->ops->normal ? under(s)->ops->normal(under(s), at, normal) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus ds_derivs1(KtSurface *s, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]) noexcept {
  KtDouble at[2];
  const bool moved = inside(piece(s), uv, at);
  KtSurface *u = under(s);
  if (!u->ops->derivs1) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = u->ops->derivs1(u, at, point, du, dv);
  // The evaluation above wrote the point of the shifted pair, which lies slightly off the edge, so
  // it is overwritten with the exact one. For a piece from 0 to 0.5 with its upper edge flagged, a
  // call at 0.5 takes derivatives at 0.4995 and the point at 0.5. After a failure the outputs are
  // left alone.
  if (moved && !KI_FAILED(status)) status |= exact_point(s, uv, point);
  return status;
}
KtStatus ds_derivs2(KtSurface *s, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                    KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  KtDouble at[2];
  const bool moved = inside(piece(s), uv, at);
  KtSurface *u = under(s);
  if (!u->ops->derivs2) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = u->ops->derivs2(u, at, point, du, dv, duu, duv, dvv);
  // As in ds_derivs1, only the position is put back; all five derivative vectors stay those of the
  // shifted pair.
  if (moved && !KI_FAILED(status)) status |= exact_point(s, uv, point);
  return status;
}
// The box needs no mapping because a piece keeps the parameters of the surface beneath. It is not
// clipped to the piece's rectangle.
KtStatus ds_bound(KtSurface *s, const KtDouble box[4], KtBounds *bounds) noexcept {
  return under(s)->ops->bound ? under(s)->ops->bound(under(s), box, bounds) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus ds_prop(KtSurface *s, const KtDouble uv[2], KtNat32 id, KtData *cell) noexcept {
  // Properties are read at the exact pair, even on a flagged edge. A surface without the call-back
  // gives KI_STATUS_FAIL here, not the bad-argument status of the evaluators.
  return under(s)->ops->property ? under(s)->ops->property(under(s), uv, id, cell) : KI_STATUS_FAIL;
}
// Copying through the table gives null, so a caller must be ready for a piece that yields no copy.
void *ds_copy(KtSurface *) noexcept { return nullptr; }
KtStatus ds_debug(KtSurface *s) noexcept {
  const KvDiscSurface *p = piece(s);
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgDiscSurface, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(p->surface);
  for (KtDouble x : {p->u_lo, p->u_hi, p->v_lo, p->v_hi, p->u_offset, p->v_offset}) KiDiagnosticDouble(x);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

// This constant is only the pattern: Pieces::make copies it into module memory, and new pieces are
// given that copy.
constexpr KtSurfaceOps kDiscSurfaceOps = {
    .destroy = ds_destroy,
    .name = ds_name,
    .type = ds_type,
    .u_period = ds_period<KI_SURFACE_U_PERIODIC, &KtSurfaceOps::u_period>,
    .u_range = ds_range<&KvDiscSurface::u_lo, &KvDiscSurface::u_hi>,
    .u_discs = ds_discs,
    .v_period = ds_period<KI_SURFACE_V_PERIODIC, &KtSurfaceOps::v_period>,
    .v_range = ds_range<&KvDiscSurface::v_lo, &KvDiscSurface::v_hi>,
    .v_discs = ds_discs,
    .empty9 = nullptr,
    .empty10 = nullptr,
    .point = ds_point,
    .normal = ds_normal,
    .derivs1 = ds_derivs1,
    .derivs2 = ds_derivs2,
    .bound = ds_bound,
    .property = ds_prop,
    .copy = ds_copy,
    .debug = ds_debug,
};

// ---- the curves seen on a piece ----

KvDiscSurfCurve *dc(KtCurve *c) noexcept { return reinterpret_cast<KvDiscSurfCurve *>(c); }
// There is no null test here because KvDiscSurfCurveCreate refuses a curve that is null or has no
// class. The wrapped curve must outlive this one, as nearly every call goes through it.
KtCurveClass *inner(KtCurve *c) noexcept { return dc(c)->curve->curve_class; }

KtStatus dcurve_destroy(KtCurve *c) noexcept { return KvDiscSurfCurveDestroy(c); }
const char *dcurve_name(KtCurve *) noexcept { return "discont-surf-curve"; }
KtNat32 dcurve_type(KtCurve *) noexcept { return KI_CURVE_TYPE_DISC; }
// One function fills both the periodic and the closed slots, so a curve on a piece answers 0 to
// both whatever the wrapped curve says.
KtNat32 dcurve_zero(KtCurve *) noexcept { return 0; }
KtDouble dcurve_period(KtCurve *) noexcept { return 0.0; }
KtNat32 dcurve_param_range(KtCurve *c, KtDouble *lo, KtDouble *hi) noexcept {
  // Without a range call-back the answer is 0 and the outputs stay unwritten, so the return value
  // must be tested before they are used.
  return inner(c)->range ? inner(c)->range(dc(c)->curve, lo, hi) : 0;
}
KtNat32 dcurve_order(KtCurve *c) noexcept { return inner(c)->order ? inner(c)->order(dc(c)->curve) : 0; }
KtNat32 dcurve_discs(KtCurve *c, const KtDouble **values) noexcept {
  return inner(c)->discs ? inner(c)->discs(dc(c)->curve, values) : 0;
}
// This gives the surface passed at creation, not the one the wrapped curve refers to.
KtSurface *dcurve_get_surface(KtCurve *c) noexcept { return dc(c)->surface; }
KtStatus dcurve_t_to_uv_point(KtCurve *c, KtDouble t, KtDouble uv[2]) noexcept {
  return inner(c)->uv_point ? inner(c)->uv_point(dc(c)->curve, t, uv) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus dcurve_t_to_uv_deriv(KtCurve *c, KtDouble t, KtDouble uv[2], KtDouble duv[2]) noexcept {
  return inner(c)->uv_deriv ? inner(c)->uv_deriv(dc(c)->curve, t, uv, duv) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus dcurve_t_to_point(KtCurve *c, KtDouble t, KtDouble point[3]) noexcept {
  // The position comes from the wrapped curve's own point call; only the tangent goes through the
  // surface held here.
  return inner(c)->point ? inner(c)->point(dc(c)->curve, t, point) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
// The tangent by the chain rule on the piece's own derivatives.
KtStatus dcurve_evaluate(KtCurve *c, KtDouble t, KtDouble point[3], KtDouble deriv[3]) noexcept {
  // The outer curve is passed together with its own call-back, which does the unwrapping itself.
  // Handing over the wrapped curve here would make that call-back cast the wrong record.
  return kv_sf_curve_tangent(dc(c)->surface, c, dcurve_t_to_uv_deriv, t, point, deriv);
}
KtStatus dcurve_t_to_deriv(KtCurve *c, KtDouble t, KtDouble deriv[3]) noexcept {
  KtDouble point[3];
  return dcurve_evaluate(c, t, point, deriv);
}
KtStatus dcurve_t_to_prop(KtCurve *c, KtDouble t, KtNat32 id, KtData *cell) noexcept {
  return inner(c)->property ? inner(c)->property(dc(c)->curve, t, id, cell) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
KtStatus dcurve_debug(KtCurve *c) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, kMsgDiscCurve, KI_MODULE_SURFACES);
  KiDiagnosticGenericPtr(dc(c)->surface);
  KiDiagnosticGenericPtr(dc(c)->curve);
  KiDiagnosticDouble(0.0);
  KiDiagnosticDouble(0.0);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

constexpr KtCurveClass kDiscCurveClass = {
    .destroy = dcurve_destroy,
    .name = dcurve_name,
    .type = dcurve_type,
    .periodic = dcurve_zero,
    .period = dcurve_period,
    .range = dcurve_param_range,
    .closed = dcurve_zero,
    .order = dcurve_order,
    .discs = dcurve_discs,
    .empty9 = nullptr,
    .empty10 = nullptr,
    .get_surface = dcurve_get_surface,
    .uv_point = dcurve_t_to_uv_point,
    .uv_deriv = dcurve_t_to_uv_deriv,
    .point = dcurve_t_to_point,
    .deriv = dcurve_t_to_deriv,
    .property = dcurve_t_to_prop,
    .evaluate = dcurve_evaluate,
    .empty18 = nullptr,
    .arc_length = nullptr,
    .arc_length_parameter = nullptr,
    .debug = dcurve_debug,
};

// A list and a module-owned copy of a table, made, purged and dropped
// together; each refuses with 0x40000012 when the list's state is not
// the one it expects.
template <KtFreeList KtSurfVars::*list, class T, T *KtSurfVars::*table>
struct ListAndTable {
  // The table is allocated first and the list only if that worked, so one test of the list covers
  // both failures. After a failure the list field is null again and a later call can retry.
  static KtStatus make(const T &from, KtNat32 id, KtNat32 block) noexcept {
    KtSurfVars *v = kv_sf_vars();
    if (!v || v->*list) return KI_STATUS_ERROR_BAD_ARGUMENT;
    T *copy = static_cast<T *>(KiAllocate(sizeof(T)));
    v->*list = copy ? KiFreeListCreate(id, block) : nullptr;
    if (!(v->*list)) {
      KiDeallocate(copy);
      return KI_STATUS_NO_MEMORY;
    }
    *copy = from;
    v->*table = copy;
    return KI_STATUS_OK;
  }
  static KtStatus purge() noexcept {
    KtSurfVars *v = kv_sf_vars();
    return v && v->*list ? KiFreeListPurge(v->*list) : KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  static KtStatus drop() noexcept {
    KtSurfVars *v = kv_sf_vars();
    if (!v || !(v->*list)) return KI_STATUS_ERROR_BAD_ARGUMENT;
    // The table is freed and both fields are cleared even when destroying the list reports a
    // failure, so make can run again. Objects of this kind must be finished with by now, since
    // their call table goes too.
    const KtStatus status = KiFreeListDestroy(v->*list);
    KiDeallocate(v->*table);
    v->*list = nullptr;
    v->*table = nullptr;
    return status;
  }
};
using Pieces = ListAndTable<&KtSurfVars::disc_surface_list, KtSurfaceOps, &KtSurfVars::disc_surface_ops>;
using PieceCurves = ListAndTable<&KtSurfVars::disc_curve_list, KtCurveClass, &KtSurfVars::disc_curve_ops>;

}  // namespace

// The array full holds the whole surface's u low, u high, v low and v high. The edges are compared
// with it exactly, so an outer edge must be passed as the very same value or it is taken for a
// cut.
KtSurface *KvDiscSurfaceCreate(KtSurface *surface, const KtDouble full[4], KtDouble u_lo, KtDouble u_hi,
                               KtDouble v_lo, KtDouble v_hi, int cut_u, int cut_v) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!surface || !full || !v || !v->disc_surface_list) return nullptr;
  auto *p = static_cast<KvDiscSurface *>(KiFreeListAllocate(v->disc_surface_list));
  if (!p) return nullptr;
  *p = KvDiscSurface{};
  p->surface = surface;
  p->u_lo = u_lo, p->u_hi = u_hi, p->v_lo = v_lo, p->v_hi = v_hi;
  // The piece starts from the flags of the surface beneath, and the edits below must come after
  // this call because they work on the header it fills.
  KvSurfaceCreate(&p->header, v->disc_surface_ops, surface->flags);
  KtNat32 &f = p->header.flags;
  if (cut_u) {
    // A strip cut from a closed or periodic direction no longer joins up with itself.
    f &= ~(KI_SURFACE_U_PERIODIC | KI_SURF_FLAG_U_CLOSED);
    // With a full u range of 0 to 1 and a piece from 0.25 to 1, the low edge loses its pole flag
    // and is marked for shifting, the high edge keeps its flags, and the offset becomes 0.00075.
    // In an uncut direction the offset stays 0 and no edge is marked.
    if (u_lo != full[0]) f = (f & ~KI_SURF_FLAG_UMIN_POLE) | kKvDiscULo;
    if (u_hi != full[1]) f = (f & ~KI_SURF_FLAG_UMAX_POLE) | kKvDiscUHi;
    p->u_offset = (u_hi - u_lo) * kOffset;
  }
  if (cut_v) {
    f &= ~(KI_SURFACE_V_PERIODIC | KI_SURF_FLAG_V_CLOSED);
    if (v_lo != full[2]) f = (f & ~KI_SURF_FLAG_VMIN_POLE) | kKvDiscVLo;
    if (v_hi != full[3]) f = (f & ~KI_SURF_FLAG_VMAX_POLE) | kKvDiscVHi;
    p->v_offset = (v_hi - v_lo) * kOffset;
  }
  return &p->header;
}

// A null surface is accepted, but the tangent calls then answer with the bad-argument status.
KtCurve *KvDiscSurfCurveCreate(KtSurface *surface, KtCurve *curve) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!curve || !curve->curve_class || !v || !v->disc_curve_list) return nullptr;
  auto *c = static_cast<KvDiscSurfCurve *>(KiFreeListAllocate(v->disc_curve_list));
  if (!c) return nullptr;
  *c = KvDiscSurfCurve{};
  c->surface = surface;
  c->curve = curve;
  KiCurveInitialise(c, v->disc_curve_ops);
  return &c->header;
}

// The wrapped curve and the surface are not touched; whoever made them still has to release them.
KtStatus KvDiscSurfCurveDestroy(KtCurve *c) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!c || !v || !v->disc_curve_list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListDeallocate(v->disc_curve_list, c);
}

KtStatus KvInitialiseDiscontSurfaces() noexcept {
  return Pieces::make(kDiscSurfaceOps, KI_FREE_LIST_SURF_DISC_SURFACE, sizeof(KvDiscSurface));
}
KtStatus KvTerminateDiscontSurfaces() noexcept { return Pieces::drop(); }
KtStatus KvPurgeDiscontSurfaces() noexcept { return Pieces::purge(); }
// Curves have their own list and table, so this step neither needs nor implies the one for pieces.
KtStatus KvInitialiseDiscSurfaceCurve() noexcept {
  return PieceCurves::make(kDiscCurveClass, KI_FREE_LIST_SURF_DISC_CURVE, sizeof(KvDiscSurfCurve));
}
KtStatus KvTerminateDiscSurfaceCurve() noexcept { return PieceCurves::drop(); }
KtStatus KvPurgeDiscSurfaceCurve() noexcept { return PieceCurves::purge(); }
