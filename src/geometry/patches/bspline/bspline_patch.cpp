/*
** B-spline patches: the record (header, u16 orders, owned knots), the
** surface class "kv:bspline-patch" and its KtPatchFuncs, and evaluation of
** points with first and second derivatives. Evaluation works on the
** homogeneous mesh, one row curve at a time along u, then along v over the
** rows' results; derivatives come from differences of the control net.
** Scratch is the calling thread's and grows only when an order exceeds
** its capacity, so evaluation allocates nothing once warm.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/object_stream_ids.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

// Evaluates a tensor-product spline in three stages: bases finds the knot span and the basis
// values in each direction, curve combines control values with them, and project turns the
// homogeneous results into model-space ones. The three evaluation entry points differ only in the
// level they pass down, and evaluate and project must get the same one. Records own their knot
// vectors and are shared through patch.use, the last destroy freeing them. Scratch and the cached
// refined record live in the KvPtBSplineArea, so they are set up after the free list and taken
// down before it.
constexpr KtDouble kSpanGuard = 1e-10;
// Scratch doubles per unit of capacity: six basis arrays, then the row
// curves (value, first and second u-derivative, 4 coordinates each).
constexpr size_t kScratchPerOrder = 6 + 12;

// One parameter direction's working set for a single evaluation: the patch's knots and three
// pointers into the thread's scratch, none of them owned. bases sets span and curve reads it, so
// bases has to run first.
struct Dir {
  KtNat32 n, k;
  const KtDouble *knots;
  KtDouble *b0, *b1, *b2;  // bases of orders k, k-1, k-2
  KtInt32 span;
};

// The bases of t up to `level` derivatives (order k, and k-1, k-2 below it).
void bases(Dir &d, KtDouble t, int level) noexcept {
  const KtInt32 k = static_cast<KtInt32>(d.k);
  // For order 2 and level 2 this gives 1: b2 stays unset, and curve leaves the second derivative
  // at zero because it needs k >= 3 to read b2.
  const int lift = level < k - 1 ? level : k - 1;  // a derivative past the degree is zero
  // cell goes in as the order wanted and comes back as the span index. For k = 4 and lift = 2 the
  // first call yields order 2 in b2, and the two further calls raise it to order 3 in b1 and order
  // 4 in b0.
  KtInt32 cell = k - lift;
  KtDouble *low = lift == 2 ? d.b2 : lift == 1 ? d.b1 : d.b0;
  KvComputeBSplineBasis(d.n, d.k, d.knots, t, nullptr, &cell, low);
  d.span = cell;
  // The order drops by one and the count rises by one, so their sum, the number of knots, stays
  // the same.
  if (lift == 2) KvComputeBSplineBasis(d.n + 1, d.k - 1, d.knots, t, d.b2, &cell, d.b1);
  if (lift >= 1) KvComputeBSplineBasis(d.n, d.k, d.knots, t, d.b1, &cell, d.b0);
}

inline void axpy(KtDouble *y, KtDouble a, const KtDouble *x) noexcept {
  for (int c = 0; c < 4; ++c) y[c] += a * x[c];
}

// Value and derivatives up to level of the curve whose control values
// (4 coordinates) point(i) gives, on d's span.
template <class Point>
void curve(const Dir &d, int level, Point point, KtDouble out[3][4]) noexcept {
  const KtInt32 k = static_cast<KtInt32>(d.k), s = d.span;
  const KtDouble *t = d.knots;
  std::memset(out, 0, sizeof(KtDouble) * 12);
  // On span s only the k points s - k + 1 to s carry weight: for k = 4 and s = 5 these are points
  // 2 to 5.
  for (KtInt32 r = 0; r < k; ++r) axpy(out[0], d.b0[r], point(s - k + 1 + r));
  if (level >= 1 && k >= 2)
    for (KtInt32 i = s - k + 2; i <= s; ++i) {
      const KtDouble den = t[i + k - 1] - t[i];
      // A zero-length knot interval, as repeated knots give, contributes nothing; its term is
      // dropped rather than divided by zero.
      if (den > -kSpanGuard && den < kSpanGuard) continue;
      // The first derivative sums (k - 1) * b1 * (P[i] - P[i-1]) / den. For a cubic with unit knot
      // spacing and b1 = 0.5, den is 3 and a = 3 * 0.5 / 3 = 0.5.
      const KtDouble a = (k - 1) * d.b1[i - (s - k + 2)] / den;
      axpy(out[1], a, point(i));
      axpy(out[1], -a, point(i - 1));
    }
  if (level >= 2 && k >= 3)
    for (KtInt32 i = s - k + 3; i <= s; ++i) {
      const KtDouble outer = t[i + k - 2] - t[i];
      if (outer > -kSpanGuard && outer < kSpanGuard) continue;
      const KtDouble f = (k - 1) * (k - 2) * d.b2[i - (s - k + 3)] / outer;
      const KtDouble d1 = t[i + k - 1] - t[i], d0 = t[i + k - 2] - t[i - 1];
      // These are differences of differences, gathered by control point. For a cubic with unit
      // spacing, outer = 2 and d1 = d0 = 3, so f = 3 * b2, a1 = a0 = b2, and the three additions
      // below form b2 * (P[i] - 2 * P[i-1] + P[i-2]).
      const KtDouble a1 = (d1 > -kSpanGuard && d1 < kSpanGuard) ? 0.0 : f / d1;
      const KtDouble a0 = (d0 > -kSpanGuard && d0 < kSpanGuard) ? 0.0 : f / d0;
      axpy(out[2], a1, point(i));
      axpy(out[2], -a1 - a0, point(i - 1));
      axpy(out[2], a0, point(i - 2));
    }
}

KtBSplinePatch *as_patch(void *p) noexcept { return static_cast<KtBSplinePatch *>(p); }

// Grows the thread's scratch for the patch's orders; false when no memory.
bool ensure_scratch(KvPtBSplineArea &a, KtNat32 order) noexcept {
  if (a.scratch && order <= a.capacity) return true;
  const KtNat32 capacity = order > a.capacity ? order : a.capacity;
  // The new block is obtained before the old one is freed, so a failed allocation leaves the old
  // scratch and capacity in place. Nothing is copied, since evaluate refills the scratch on each
  // call.
  auto *block = static_cast<KtDouble *>(KiAllocate(capacity * kScratchPerOrder * sizeof(KtDouble)));
  if (!block) return false;
  KiDeallocate(a.scratch);
  a.scratch = block;
  a.capacity = capacity;
  return true;
}

// Homogeneous P and its derivatives up to level (0, 1, 2) at uv:
// h[0] A, h[1] Au, h[2] Av, h[3] Auu, h[4] Auv, h[5] Avv.
KtStatus evaluate(const KtBSplinePatch *p, const KtDouble uv[2], int level, KtDouble h[6][4]) noexcept {
  KtPatchContext *c = kv_pt_context();
  // A record whose counts do not fit its orders would index outside its knots and mesh.
  if (!c || !p || !p->u_knots || !p->v_knots || p->u_order < 1 || p->v_order < 1 || p->patch.nu < p->u_order ||
      p->patch.nv < p->v_order)
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtBSplineArea &a = c->bspline;
  if (!ensure_scratch(a, p->u_order > p->v_order ? p->u_order : p->v_order)) return KI_STATUS_NO_MEMORY;
  const KtPatch &hd = p->patch;
  const KtDouble *mesh = (hd.flags & KI_PATCH_RATIONAL) && hd.points && !hd.point_pointers ? hd.points
                                                                                            : KvGetCMesh(&hd);
  if (!mesh) return KI_STATUS_NO_MEMORY;
  const size_t cap = a.capacity;
  KtDouble *s = a.scratch;
  // Scratch is cut by capacity, not by order: with capacity 5 the bases start at 0, 5, 10, 15, 20
  // and 25 and the rows at 30, leaving 60 doubles for up to five rows of 12.
  Dir du{hd.nu, p->u_order, p->u_knots, s, s + cap, s + 2 * cap, 0};
  Dir dv{hd.nv, p->v_order, p->v_knots, s + 3 * cap, s + 4 * cap, s + 5 * cap, 0};
  KtDouble *rows = s + 6 * cap;  // kv rows of 12
  bases(du, uv[0], level);
  bases(dv, uv[1], level);
  const KtInt32 kv = p->v_order, first_row = dv.span - kv + 1;
  const KtNat32 nu = hd.nu;
  for (KtInt32 r = 0; r < kv; ++r) {
    const KtDouble *row = mesh + size_t(first_row + r) * nu * 4;
    // Each row keeps its value, first and second u-derivative as four doubles at offsets 0, 4 and
    // 8, which is where along_v picks them up by u_level.
    curve(du, level, [row](KtInt32 i) { return row + size_t(i) * 4; },
          reinterpret_cast<KtDouble(*)[4]>(rows + size_t(r) * 12));
  }
  KtDouble out[3][4];
  auto along_v = [&](int u_level, int v_level, int into0, int into1, int into2) {
    curve(dv, v_level, [&](KtInt32 j) { return rows + size_t(j - first_row) * 12 + u_level * 4; }, out);
    std::memcpy(h[into0], out[0], sizeof out[0]);
    if (into1 >= 0) std::memcpy(h[into1], out[1], sizeof out[1]);
    if (into2 >= 0) std::memcpy(h[into2], out[2], sizeof out[2]);
  };
  // At level 2 the three calls give A, Av, Avv, then Au, Auv, then Auu. Lower levels leave the
  // higher entries of h unset, so nothing may read past the level asked for.
  along_v(0, level, 0, level >= 1 ? 2 : -1, level >= 2 ? 5 : -1);
  if (level >= 1) along_v(1, level >= 2 ? 1 : 0, 1, level >= 2 ? 4 : -1, -1);
  if (level >= 2) along_v(2, 0, 3, -1, -1);
  return KI_STATUS_OK;
}

// Model-space values from homogeneous ones (quotient rule when rational).
void project(const KtBSplinePatch *p, int level, const KtDouble h[6][4], KtDouble *o[6]) noexcept {
  const bool rational = p->patch.flags & KI_PATCH_RATIONAL;
  const int count = level == 0 ? 1 : level == 1 ? 3 : 6;
  if (!rational) {
    for (int n = 0; n < count; ++n) std::memcpy(o[n], h[n], 3 * sizeof(KtDouble));
    return;
  }
  const KtDouble w = h[0][3];
  for (int c = 0; c < 3; ++c) {
    const KtDouble P = h[0][c] / w;
    o[0][c] = P;
    if (level < 1) continue;
    const KtDouble Pu = (h[1][c] - h[1][3] * P) / w, Pv = (h[2][c] - h[2][3] * P) / w;
    o[1][c] = Pu;
    o[2][c] = Pv;
    if (level < 2) continue;
    // From Auu = wuu * P + 2 * wu * Pu + w * Puu, solved for Puu; P, Pu and Pv therefore have to
    // be worked out first.
    o[3][c] = (h[3][c] - h[3][3] * P - 2 * h[1][3] * Pu) / w;
    o[4][c] = (h[4][c] - h[4][3] * P - h[1][3] * Pv - h[2][3] * Pu) / w;
    o[5][c] = (h[5][c] - h[5][3] * P - 2 * h[2][3] * Pv) / w;
  }
}

KtStatus bsp_point(void *data, const KtDouble uv[2], KtDouble point[3]) noexcept {
  KtDouble h[6][4];
  if (KtStatus s = evaluate(as_patch(data), uv, 0, h); s != KI_STATUS_OK) return s;
  KtDouble *o[6] = {point};
  project(as_patch(data), 0, h, o);
  return KI_STATUS_OK;
}

KtStatus bsp_derivs1(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]) noexcept {
  KtDouble h[6][4];
  if (KtStatus s = evaluate(as_patch(data), uv, 1, h); s != KI_STATUS_OK) return s;
  KtDouble *o[6] = {point, du, dv};
  project(as_patch(data), 1, h, o);
  return KI_STATUS_OK;
}

KtStatus bsp_derivs2(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                     KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  KtDouble h[6][4];
  if (KtStatus s = evaluate(as_patch(data), uv, 2, h); s != KI_STATUS_OK) return s;
  KtDouble *o[6] = {point, du, dv, duu, duv, dvv};
  project(as_patch(data), 2, h, o);
  return KI_STATUS_OK;
}

KtStatus bsp_destroy(void *data) noexcept { return KvBSplinePatchDestroy(as_patch(data)); }

void *bsp_copy(void *data) noexcept {
  if (data) ++as_patch(data)->patch.use;
  return data;
}

// Object stream: the header, the orders (u low, v high) and both knot vectors.
KtStatus bsp_write(void *data, void *stream) noexcept {
  const KtBSplinePatch *p = as_patch(data);
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // A u order of 4 and a v order of 3 pack to 0x00030004. bsp_read splits the word the same way,
  // so both must change together.
  KtNat32 orders = KtNat32{p->v_order} << 16 | p->u_order;
  KtStatus status = KvWritePatch(&p->patch, stream);
  // Statuses are combined, and the later writes still run after a failure.
  status |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &orders, stream);
  status |= kv_pt_write_doubles(stream, size_t{p->patch.nu} + p->u_order, p->u_knots);
  return status | kv_pt_write_doubles(stream, size_t{p->patch.nv} + p->v_order, p->v_knots);
}

// Whole or nothing: a header that is not an owned B-spline mesh, orders that
// do not fit the counts, or knots that are short, long or decreasing give null.
void *bsp_read(void *stream) noexcept {
  KtBSplinePatch *r = KvBSplinePatchAllocate();
  if (!r) return nullptr;
  KtNat32 orders = 0;
  KtStatus status = KvReadPatch(&r->patch, stream);
  if (!KI_FAILED(status)) status |= KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &orders, stream);
  const KtNat32 ku = orders & 0xFFFFu, kv = orders >> 16, nu = r->patch.nu, nv = r->patch.nv;
  // Counts and orders are checked before the knot reads, because nu + ku and nv + kv are the
  // lengths those reads ask for.
  if (!KI_FAILED(status) && (!kv_pt_owned_header(r->patch, KI_PATCH_BSPLINE) || !kv_pt_orders_fit(nu, ku) ||
                             !kv_pt_orders_fit(nv, kv)))
    status |= KI_STATUS_FAIL;
  if (!KI_FAILED(status)) status |= kv_pt_read_doubles(stream, size_t{nu} + ku, true, &r->u_knots);
  if (!KI_FAILED(status)) status |= kv_pt_read_doubles(stream, size_t{nv} + kv, true, &r->v_knots);
  if (KI_FAILED(status)) {
    // Whatever count the header read left, 1 makes the destroy call free the record along with any
    // knot vector read so far.
    r->patch.use = 1;
    KvBSplinePatchDestroy(r);
    return nullptr;
  }
  r->u_order = KtNat16(ku);
  r->v_order = KtNat16(kv);
  return r;
}

KtStatus bsp_orders_debug(void *data) noexcept {
  const KtBSplinePatch *p = as_patch(data);
  const struct {
    KtInt32 msg;
    KtNat32 order, count;
    const KtDouble *knots;
  } dirs[] = {{kKvPtMsgUOrder, p->u_order, KtNat32{p->patch.nu} + p->u_order, p->u_knots},
              {kKvPtMsgVOrder, p->v_order, KtNat32{p->patch.nv} + p->v_order, p->v_knots}};
  for (const auto &d : dirs) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, d.msg, KI_MODULE_PATCH);
    KiDiagnosticInt32(static_cast<KtInt32>(d.order));
    KiDiagnosticInt32(static_cast<KtInt32>(d.count));
    KiDiagnosticEnd();
    KvDebugKnotVector(d.count, d.knots);
  }
  return KI_STATUS_OK;
}

KtStatus bsp_debug(void *data) noexcept {
  if (!data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvDebugPatch("bspline_patch", &as_patch(data)->patch, bsp_orders_debug);
  return KI_STATUS_OK;
}

KtStatus bsp_property(void *, const KtDouble *, KtNat32, KtData *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

}  // namespace

KtStatus kv_pt_bsplp_bounds(void *data, const KtDouble box[4], KtBounds *bounds) noexcept;

KvPtBSplineCalls kv_pt_bspline_calls() noexcept {
  // Function types are erased to KtFunc here, so each pointer has to be cast back to its own type
  // before it is called.
  return {reinterpret_cast<KtFunc>(&bsp_destroy), reinterpret_cast<KtFunc>(&bsp_point),
          reinterpret_cast<KtFunc>(&bsp_derivs1), reinterpret_cast<KtFunc>(&bsp_derivs2),
          reinterpret_cast<KtFunc>(&bsp_copy), reinterpret_cast<KtFunc>(&bsp_write),
          reinterpret_cast<KtFunc>(&bsp_read)};
}

// Frees what the record holds and zeroes it, but leaves the record itself to the caller, who
// returns it to the free list. The temporary and cached records of the bounds code go this way,
// without regard to use.
void kv_pt_bspline_release(KtBSplinePatch *r) noexcept {
  if (!r) return;
  KvDestroyPatch(&r->patch);
  KiDeallocate(r->u_knots);
  KiDeallocate(r->v_knots);
  std::memset(r, 0, sizeof *r);
}

// Builds a record in place with copied knots and no mesh. Old contents are overwritten, not freed.
// If the v copy fails, the record already owns the u copy, so the caller has to release it. use
// stays 0, which KvBSplinePatchDestroy treats as a last holder.
KtStatus pt_BSplinePatchInit(KtBSplinePatch *r, KtNat32 flags, KtNat32 nu, KtNat32 u_order,
                             const KtDouble *u_knots, KtNat32 nv, KtNat32 v_order,
                             const KtDouble *v_knots) noexcept {
  std::memset(r, 0, sizeof *r);
  r->patch.nu = static_cast<KtNat16>(nu);
  r->patch.nv = static_cast<KtNat16>(nv);
  r->patch.type = KI_PATCH_BSPLINE;
  r->patch.flags = static_cast<KtNat16>(flags);
  r->patch.serial = kv_pt_next_serial();
  r->u_order = static_cast<KtNat16>(u_order);
  r->v_order = static_cast<KtNat16>(v_order);
  if (u_knots && !(r->u_knots = KvCopyKnotVector(nu + u_order, u_knots))) return KI_STATUS_FATAL_NO_MEMORY;
  if (v_knots && !(r->v_knots = KvCopyKnotVector(nv + v_order, v_knots))) return KI_STATUS_FATAL_NO_MEMORY;
  return KI_STATUS_OK;
}

extern "C" KtBSplinePatch *KvBSplinePatchAllocate() noexcept {
  KtPatchContext *c = kv_pt_context();
  auto *r = c && c->bspline.list ? static_cast<KtBSplinePatch *>(KiFreeListAllocate(c->bspline.list)) : nullptr;
  if (r) std::memset(r, 0, sizeof *r);
  return r;
}

// Takes over the knot arrays without copying: kv_pt_bspline_release frees them with KiDeallocate,
// so they must come from the matching allocator. On a null return nothing was taken and the caller
// still owns them.
extern "C" KtBSplinePatch *KvBSplinePatchCreate(KtNat32 flags, KtNat32 nu, KtNat32 u_order, KtDouble *u_knots,
                                                KtNat32 nv, KtNat32 v_order, KtDouble *v_knots,
                                                KtDouble *mesh) noexcept {
  KtBSplinePatch *r = KvBSplinePatchAllocate();
  if (!r) return nullptr;
  KvInitPatch(&r->patch, KI_PATCH_BSPLINE, flags, nu, nv, mesh);
  r->u_order = static_cast<KtNat16>(u_order);
  r->v_order = static_cast<KtNat16>(v_order);
  r->u_knots = u_knots;
  r->v_knots = v_knots;
  return r;
}

extern "C" KtStatus KvBSplinePatchDestroy(KtBSplinePatch *patch) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!patch || !c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (patch->patch.use > 1) {
    --patch->patch.use;
    return KI_STATUS_OK;
  }
  kv_pt_bspline_release(patch);
  return KiFreeListDeallocate(c->bspline.list, patch);
}

extern "C" const KtPatchFuncs *KvBSplinePatchFuncs() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? &c->bspline.funcs : nullptr;
}

extern "C" KtSurfaceClass *KvBSplinePatchClass() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? c->bspline.surface_class : nullptr;
}

KtStatus KvInitialiseBSplinePatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || c->bspline.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtBSplineArea &a = c->bspline;
  const KvPtSlot slots[] = {
      kv_pt_slot(KI_SURF_SLOT_DESTROY, &bsp_destroy),       kv_pt_slot(KI_SURF_SLOT_POINT, &bsp_point),
      kv_pt_slot(KI_SURF_SLOT_DERIVS1, &bsp_derivs1),       kv_pt_slot(KI_SURF_SLOT_DERIVS2, &bsp_derivs2),
      kv_pt_slot(KI_SURF_SLOT_BOUNDS, &kv_pt_bsplp_bounds), kv_pt_slot(KI_SURF_SLOT_PROPERTY, &bsp_property),
      kv_pt_slot(KI_SURF_SLOT_COPY, &bsp_copy),             kv_pt_slot(KI_SURF_SLOT_WRITE, &bsp_write),
      kv_pt_slot(KI_SURF_SLOT_READ, &bsp_read),             kv_pt_slot(KI_SURF_SLOT_DEBUG, &bsp_debug),
  };
  if (KtStatus s = kv_pt_kind_start({KI_FREE_LIST_PATCH_BSPLINE, sizeof(KtBSplinePatch), "kv:bspline-patch", slots,
                                     KI_KVA_TAG_BSPLINE_PATCH},
                                    &a.list, &a.surface_class);
      KI_FAILED(s))
    return s;
  a.funcs = KtPatchFuncs{};
  a.funcs.destroy = bsp_destroy;
  a.funcs.point = bsp_point;
  a.funcs.derivs1 = bsp_derivs1;
  a.funcs.derivs2 = bsp_derivs2;
  a.funcs.bounds = kv_pt_bsplp_bounds;
  a.funcs.copy = bsp_copy;
  a.funcs.write = bsp_write;
  a.funcs.read = bsp_read;
  a.funcs.debug = bsp_debug;
  a.funcs.tag = KI_KVA_TAG_BSPLINE_PATCH;
  // The starting crease tolerance is 2.5 degrees, about 0.00095 as 1 - cos.
  KvSetPatchNormDiscTol(2.5);
  return KvThreadInitialiseBSplinePatches(a);
}

KtStatus KvTerminateBSplinePatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->bspline.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtBSplineArea &a = c->bspline;
  // The thread's part goes first, since it returns the cached refined record to a.list, which
  // kv_pt_kind_stop then takes down.
  KvThreadTerminateBSplinePatches(a);
  kv_pt_kind_stop(&a.list, &a.surface_class);
  return KI_STATUS_OK;
}

KtStatus KvPurgeBSplinePatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->bspline.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(c->bspline.list);
}

// The pointers are overwritten, not freed, so the area must own no refined record or scratch on
// entry. Capacity stays 0 until the block exists, which keeps it in step with scratch.
KtStatus KvThreadInitialiseBSplinePatches(KvPtBSplineArea &a) noexcept {
  a.cached = nullptr;
  a.cached_serial = 0;
  a.refined = nullptr;
  a.capacity = 0;
  a.scratch = static_cast<KtDouble *>(KiAllocate(kKvPtScratchStart * kScratchPerOrder * sizeof(KtDouble)));
  if (!a.scratch) return KI_STATUS_NO_MEMORY;
  a.capacity = kKvPtScratchStart;
  return KI_STATUS_OK;
}

void KvThreadTerminateBSplinePatches(KvPtBSplineArea &a) noexcept {
  if (a.refined) {
    kv_pt_bspline_release(a.refined);
    KiFreeListDeallocate(a.list, a.refined);
  }
  a.refined = nullptr;
  a.cached = nullptr;
  KiDeallocate(a.scratch);
  a.scratch = nullptr;
  a.capacity = 0;
}
