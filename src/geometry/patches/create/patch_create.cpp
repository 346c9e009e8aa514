/*
** The public creators of patch surface primitives (bilinear and bicubic
** patches and meshes, Bezier and B-spline patches) with the properties
** faceting and connection read (parameter box, bounds, discontinuities,
** surface flags), and the cubic bases of bicubic primitives. Every
** creator copies the caller's arrays and leaves nothing behind on a
** failure. Index arithmetic is in size_t: nu*nv*stride overflows 32 bits
** long before memory runs out. Main thread, like every model edit.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

// Serves two purposes: mesh_flags runs the pole test when its mask holds one of these bits, and
// the bilinear creators add all four to the mask they pass on.
constexpr KtBitfield kPoles =
    KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_UMAX_POLE | KI_SURF_FLAG_VMAX_POLE | KI_SURF_FLAG_UMIN_POLE;
// Parameter boxes are ordered u low, u high, v low, v high. This one is used by every creator here
// except the B-spline one, which derives its box from the knots.
constexpr KtDouble kUnitBox[4] = {0, 1, 0, 1};

KtNat32 rational_flag(KtInt32 rational) noexcept { return rational ? KI_PATCH_RATIONAL : 0; }

// Box, bounds of the control mesh and the discontinuity arrays (handed over, or freed when empty).
KtStatus set_uv_bound(KtPrim p, const KtDouble box[4]) noexcept {
  KtData cell{KI_TYPE_DOUBLE_PTR, 0, {}};
  // The cell points straight at the four doubles, and the cast is there only because the cell's
  // pointer is not const.
  cell.value.ptr = const_cast<KtDouble *>(box);
  return KiPrimitiveSetProperty(p, KI_PROP_PRIM_SURF_UV_BOUND, &cell);
}

KtStatus set_bounds(KtPrim p, KtInt32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *mesh) noexcept {
  KtBounds b{};
  KvCMeshGetBound(rational != 0, nu, nv, mesh, &b);
  return KiPrimitiveSetBounds(p, b.v);
}

// Takes over values whatever the outcome, so callers must not free or read the array afterwards.
// With a count of zero no property is written at all.
KtStatus store_discs(KtPrim p, KtNat32 count_id, KtNat32 array_id, KtNat32 count, KtDouble *values) noexcept {
  if (!count) {
    KiDeallocate(values);
    return KI_STATUS_OK;
  }
  KtData cell{KI_TYPE_NAT32, 0, {}};
  // The cell carries the address of the value, here that of a by-value parameter, so it is good
  // only for the duration of this call.
  cell.value.ptr = &count;
  KtStatus s = KiPrimitiveSetProperty(p, count_id, &cell);
  cell.type = KI_TYPE_DOUBLE_PTR;
  // For the array the cell holds the address of the pointer, one level more than the box cell in
  // set_uv_bound.
  cell.value.ptr = &values;
  s |= KiPrimitiveSetProperty(p, array_id, &cell);
  if (KI_FAILED(s)) KiDeallocate(values);
  return s;
}

// The flags the control mesh shows, under mask.
KtStatus mesh_flags(KtPrim p, KtInt32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *m, KtBitfield mask) noexcept {
  const KtNat32 r = rational != 0;
  // Planarity is tested whatever the mask says; a result the mask does not allow is dropped at the
  // end.
  KtBitfield bits = KvCMeshIsPlanar(r, nu, nv, m) ? KI_SURF_FLAG_PLANAR : 0;
  // Closed and linear exclude each other per direction. When the mask lacks the closed bit the
  // closed test is skipped and the linear test runs instead, so a trimmed patch can still be
  // marked linear.
  if ((mask & KI_SURF_FLAG_U_CLOSED) && KvCMeshIsUClosed(r, nu, nv, m))
    bits |= KI_SURF_FLAG_U_CLOSED;
  else if (KvCMeshIsULinear(r, nu, nv, m))
    bits |= KI_SURF_FLAG_U_LINEAR;
  if ((mask & KI_SURF_FLAG_V_CLOSED) && KvCMeshIsVClosed(r, nu, nv, m))
    bits |= KI_SURF_FLAG_V_CLOSED;
  else if (KvCMeshIsVLinear(r, nu, nv, m))
    bits |= KI_SURF_FLAG_V_LINEAR;
  if (mask & kPoles) bits |= KvCMeshHasPoles(r, nu, nv, m);
  // KvCMeshHasPoles may report poles the caller ruled out. If the mask keeps only the two v pole
  // bits, a reported UMIN pole is removed by the & here.
  return KiPrimitiveSetSurfaceFlags(p, bits & mask, mask);
}

// A primitive over data, or null with the data destroyed.
KtPrim wrap(KtSurfaceClass *cls, void *data, KtStatus (*destroy)(void *)) noexcept {
  // Accepting null lets a creator call this right after a failed record creation. The creator must
  // already have freed its control array in that case, since there is no record to free it
  // through.
  if (!data) return nullptr;
  KtPrim p = KiPrimitiveCreateSurface(cls, data);
  // The record owns the control mesh by now, so destroying it releases both. That is why creators
  // simply return when this function gives null.
  if (!p) destroy(data);
  return p;
}

// Ends a creator: the primitive, or null with it destroyed (and its patch with it).
KtPrim finish(KtPrim p, KtStatus s) noexcept {
  // A null primitive passes through unchanged, and a status that KI_FAILED does not count as a
  // failure keeps the primitive.
  if (p && KI_FAILED(s)) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  return p;
}

// These adapters give the typed destroy functions the one void pointer signature wrap expects. The
// class and the adapter passed to wrap must match the record type, as the cast is unchecked.
KtStatus destroy_bilinear(void *d) noexcept { return KvBiLinearPatchDestroy(static_cast<KtPatch *>(d)); }
KtStatus destroy_bicubic(void *d) noexcept { return KvBiCubicPatchDestroy(static_cast<KtBiCubicPatch *>(d)); }
KtStatus destroy_bezier(void *d) noexcept { return KvBezierPatchDestroy(static_cast<KtBSplinePatch *>(d)); }
KtStatus destroy_bspline(void *d) noexcept { return KvBSplinePatchDestroy(static_cast<KtBSplinePatch *>(d)); }
KtStatus destroy_mesh(void *d) noexcept { return KvPatchMeshDestroy(static_cast<KtPatchMesh *>(d)); }

// One element kind of a mesh: points per side and how an element is made over its point pointers.
struct Element {
  KtNat32 kind;
  KtNat32 side;
  // Returns null on failure, in which case the pointer array still belongs to the caller; on
  // success the element takes it.
  void *(*make)(KtNat32 flags, KtDouble **points) noexcept;
  const KtPatchFuncs *(*funcs)() noexcept;
};
void *make_bilinear(KtNat32 flags, KtDouble **points) noexcept { return KvBiLinearPatchCreate(flags, points); }
void *make_bicubic(KtNat32 flags, KtDouble **points) noexcept {
  return KvBiCubicPatchCreate(flags, nullptr, nullptr, points);
}
constexpr Element kBiLinear = {KI_PATCH_BILINEAR, 2, make_bilinear, KvBiLinearPatchFuncs};
constexpr Element kBiCubic = {KI_PATCH_BICUBIC, 4, make_bicubic, KvBiCubicPatchFuncs};

// Null for any other kind. kv_pt_mesh_counts turns that into a refusal, which callers rely on
// before they use the element.
const Element *element_of(KtNat32 kind) noexcept {
  return kind == KI_PATCH_BILINEAR ? &kBiLinear : kind == KI_PATCH_BICUBIC ? &kBiCubic : nullptr;
}

// Candidates k / m between elements, filtered by sampled normals and stored.
KtStatus mesh_discs(KtPrim p, KtPatchMesh *m) noexcept {
  const KtNat32 mu = m->patch.nu, mv = m->patch.nv;
  // Only boundaries between elements are candidates, one fewer than the elements. Both counts are
  // at least 1 for a built mesh, so the subtraction cannot wrap.
  KtNat32 nu = mu - 1, nv = mv - 1;
  if (!nu && !nv) return KI_STATUS_OK;
  auto *u = nu ? static_cast<KtDouble *>(KiAllocate(nu * sizeof(KtDouble))) : nullptr;
  auto *v = nv ? static_cast<KtDouble *>(KiAllocate(nv * sizeof(KtDouble))) : nullptr;
  // A null array is an error only where the direction has candidates; a mesh one element wide
  // leaves u null on purpose.
  if ((nu && !u) || (nv && !v)) {
    KiDeallocate(u);
    KiDeallocate(v);
    return KI_STATUS_NO_MEMORY;
  }
  // The unit range is split evenly among the elements: with mu = 4 the candidates are 0.25, 0.5
  // and 0.75. The ends 0 and 1 are not listed, not even for a closed mesh.
  for (KtNat32 k = 0; k < nu; ++k) u[k] = KtDouble(k + 1) / mu;
  for (KtNat32 k = 0; k < nv; ++k) v[k] = KtDouble(k + 1) / mv;
  // The counts go in by address because the filter may lower them; the arrays are filtered in
  // place, so store_discs must see the counts as they are afterwards.
  KvCheckPatchDiscontinuitiesOld(m, KvPatchMeshFuncs(), kUnitBox, &nu, u, &nv, v);
  const KtStatus s = store_discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, nu, u);
  // The plain | always evaluates its right side, so v is handed over or freed even when storing u
  // failed. A short-circuit here would leak v.
  return s | store_discs(p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, nv, v);
}

// A mesh primitive with its box, discontinuities and bounds; null (nothing left) on failure.
KtPrim mesh_primitive(KtPatchMesh *m, KtInt32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *control,
                      KtStatus *status) noexcept {
  KtPrim p = wrap(KvPatchMeshClass(), m, destroy_mesh);
  if (!p) return nullptr;
  // From here on a failure is reported through status while the primitive is still returned alive.
  // The creator has to pass both to finish, which destroys it.
  KtStatus s = set_uv_bound(p, kUnitBox);
  if (!KI_FAILED(s)) s |= mesh_discs(p, m);
  if (!KI_FAILED(s)) s |= set_bounds(p, rational, nu, nv, control);
  *status = s;
  return p;
}

// Compares with the knot tolerance instead of exactly, so a range limit that differs from a knot
// only by rounding counts as the same value.
bool equal(KtDouble a, KtDouble b) noexcept { return kv_pt_knot_equal(a, b); }

// Equal neighbours are accepted, since repeated knots are legal in a knot vector.
bool monotone(const KtDouble *k, size_t count) noexcept {
  for (size_t i = 1; i < count; ++i)
    if (!(k[i] >= k[i - 1])) return false;  // NaN refused too
  return true;
}

// The primitive's patch record when it is of the class.
void *data_of(KtPrim p, KtSurfaceClass *cls) noexcept {
  KtData cell{};
  // The property yields the address of the stored class pointer, hence the extra dereference
  // before comparing. A primitive of another class gives null, which keeps callers from casting a
  // foreign record.
  if (!p || !cls || KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_CLASS, &cell) != KI_STATUS_OK || !cell.value.ptr ||
      *static_cast<KtSurfaceClass *const *>(cell.value.ptr) != cls)
    return nullptr;
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_DATA, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  // The record remains the primitive's property; callers may change it but not free it.
  return *static_cast<void *const *>(cell.value.ptr);
}

}  // namespace

// Works out how many elements a control mesh yields per direction, and refuses layouts that do not
// fit. Bit 0 of closed wraps u, bit 1 wraps v. The outputs mean something only when the result is
// true.
bool kv_pt_mesh_counts(KtNat32 kind, size_t nu, size_t nv, size_t u_step, size_t v_step, KtNat32 closed, size_t *mu,
                       size_t *mv) noexcept {
  const Element *e = element_of(kind);
  // The 0xFFFF limit matters because the mesh record keeps the point counts in 16 bits. Having at
  // least side points also keeps n - side below from wrapping round.
  if (!e || nu > 0xFFFF || nv > 0xFFFF || nu < e->side || nv < e->side || !u_step || !v_step) return false;
  if (e->side == 2 && (u_step != 1 || v_step != 1)) return false;
  const size_t side = e->side;
  auto count = [&](size_t n, size_t step, bool wraps) -> size_t {
    // A closed direction starts an element at every step: 6 points with step 3 give 2 bicubic
    // elements, the second using points 3, 4, 5 and 0.
    if (wraps) return n / step;
    // An open direction must end exactly on its last point. Bicubic with step 3: 7 points give (7
    // - 4) / 3 + 1 = 2 elements, while 8 points leave a remainder of 1 and return 0, meaning
    // refused.
    if (step > 1 && (n - side) % step) return 0;
    return (n - side) / step + 1;
  };
  *mu = count(nu, u_step, closed & 1u);
  *mv = count(nv, v_step, closed & 2u);
  return *mu && *mv && *mu <= 0xFFFF && *mv <= 0xFFFF;
}

// mu x mv elements over the nu x nv control mesh, element (a, b) starting at column a * u_step and row
// b * v_step, indices wrapping round.
KtPatchMesh *kv_pt_build_mesh(KtNat32 kind, KtInt32 rational, size_t nu, size_t nv, size_t su, size_t sv,
                              KtNat32 closed, KtDouble *control) noexcept {
  size_t mu = 0, mv = 0;
  const Element *e = element_of(kind);
  // Takes over control on every path: it is freed on failure and belongs to the mesh on success.
  // This check also covers an unknown kind, so e is not null below it.
  if (!control || !kv_pt_mesh_counts(kind, nu, nv, su, sv, closed, &mu, &mv)) {
    KiDeallocate(control);
    return nullptr;
  }
  const size_t stride = rational ? 4 : 3, count = mu * mv, side = e->side;
  auto **patches = static_cast<void **>(KiAllocate(count * sizeof(void *)));
  if (!patches) {
    KiDeallocate(control);
    return nullptr;
  }
  // The slots are filled one by one below, and a failure midway destroys the mesh; clearing them
  // first keeps garbage pointers out of the unbuilt ones.
  std::memset(patches, 0, count * sizeof(void *));
  KtPatchMesh *m = KvPatchMeshCreate(e->kind, rational_flag(rational), KtNat32(mu), KtNat32(mv), kUnitBox, e->funcs(),
                                     patches, control);
  // Up to this point both arrays are freed by hand. Once the mesh exists it owns them, so the
  // later failure paths only destroy the mesh.
  if (!m) {
    KiDeallocate(patches);
    KiDeallocate(control);
    return nullptr;
  }
  m->mesh_nu = KtNat16(nu);
  m->mesh_nv = KtNat16(nv);
  m->u_step = KtNat16(su);
  m->v_step = KtNat16(sv);
  m->closed = KtNat16(closed & 3u);
  for (size_t b = 0; b < mv; ++b)
    for (size_t a = 0; a < mu; ++a) {
      auto **points = static_cast<KtDouble **>(KiAllocate(side * side * sizeof(KtDouble *)));
      if (!points) return KvPatchMeshDestroy(m), nullptr;
      // Points are row-major, with u running fastest. The remainder only takes effect in a closed
      // direction; in an open one the last element ends at index n - 1. With nu = 6 and su = 3,
      // element a = 1 reads columns 3, 4, 5 and 6 % 6 = 0.
      for (size_t r = 0; r < side; ++r)
        for (size_t c = 0; c < side; ++c)
          points[r * side + c] = control + (((b * sv + r) % nv) * nu + (a * su + c) % nu) * stride;
      // The shared flag marks points as an array of pointers into the mesh's control array rather
      // than a flat array of its own, so neighbouring elements refer to the same coordinates.
      void *patch = e->make(KI_PATCH_SHARED_MESH | rational_flag(rational), points);
      if (!patch) {
        KiDeallocate(points);
        return KvPatchMeshDestroy(m), nullptr;
      }
      patches[b * mu + a] = patch;
    }
  return m;
}

bool kv_pt_knots_fit(KtNat32 n, KtNat32 order, const KtDouble *knots) noexcept {
  // The order of the tests matters: the knots are read only after the pointer and the counts are
  // accepted. The sum is taken in size_t so that it cannot wrap in 32 bits.
  return knots && order > 1 && kv_pt_orders_fit(n, order) && n > 1 && monotone(knots, size_t{n} + order);
}

extern "C" KtPrim KiPrimitiveCreateBiLinearPatch(KtInt32 rational, const KtDouble *points) noexcept {
  KtDouble *control = KvCMeshCreate(rational != 0, 2, 2, points);
  if (!control) return nullptr;
  KtPatch *patch = KvBiLinearPatchCreate(rational_flag(rational), control);
  // The copy belongs to this function until the patch exists. Afterwards it lives as long as the
  // patch, so the calls below may still read it.
  if (!patch) KiDeallocate(control);
  KtPrim p = wrap(KvBiLinearPatchClass(), patch, destroy_bilinear);
  if (!p) return nullptr;
  const KtNat32 r = rational != 0;
  KtStatus s = set_uv_bound(p, kUnitBox) | set_bounds(p, rational, 2, 2, control);
  // Two points per side make both directions linear by construction, so only planarity and poles
  // have to be tested.
  const KtBitfield bits = KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR |
                          (KvCMeshIsPlanar(r, 2, 2, control) ? KI_SURF_FLAG_PLANAR : 0) |
                          KvCMeshHasPoles(r, 2, 2, control);
  s |=
      KiPrimitiveSetSurfaceFlags(p, bits, KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR | kPoles);
  return finish(p, s);
}

extern "C" KtPrim KiPrimitiveCreateBiLinearMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_closed, KtInt32 nv,
                                                KtInt32 v_closed, const KtDouble *points) noexcept {
  if (nu <= 1 || nv <= 1 || !points || nu > 0xFFFF || nv > 0xFFFF) return nullptr;
  KtDouble *control = KvCMeshCreate(rational != 0, KtNat32(nu), KtNat32(nv), points);
  if (!control) return nullptr;
  // Adjacent elements share an edge, hence step 1. Closing u adds an element that joins the last
  // column to the first: 4 columns give 3 elements when open and 4 when closed.
  KtPatchMesh *m = kv_pt_build_mesh(KI_PATCH_BILINEAR, rational, size_t(nu), size_t(nv), 1, 1,
                                    (u_closed ? 1u : 0u) | (v_closed ? 2u : 0u), control);
  KtStatus s = KI_STATUS_OK;
  KtPrim p = m ? mesh_primitive(m, rational, KtNat32(nu), KtNat32(nv), control, &s) : nullptr;
  if (!p) return nullptr;
  const KtNat32 r = rational != 0, n = KtNat32(nu), k = KtNat32(nv);
  KtBitfield bits = KvCMeshIsPlanar(r, n, k, control) ? KI_SURF_FLAG_PLANAR : 0;
  // Closure follows the caller's argument, not a comparison of the points as in mesh_flags: the
  // wrapped indices close the mesh without a repeated row or column.
  if (u_closed)
    bits |= KI_SURF_FLAG_U_CLOSED;
  else if (KvCMeshIsULinear(r, n, k, control))
    bits |= KI_SURF_FLAG_U_LINEAR;
  if (v_closed)
    bits |= KI_SURF_FLAG_V_CLOSED;
  else if (KvCMeshIsVLinear(r, n, k, control))
    bits |= KI_SURF_FLAG_V_LINEAR;
  bits |= KvCMeshHasPoles(r, n, k, control);
  if (!KI_FAILED(s))
    s |= KiPrimitiveSetSurfaceFlags(p, bits,
                                    KI_SURF_FLAG_U_CLOSED | KI_SURF_FLAG_V_CLOSED | KI_SURF_FLAG_U_LINEAR |
                                        KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR | kPoles);
  return finish(p, s);
}

extern "C" KtPrim KiPrimitiveCreateBiCubicPatch(KtInt32 rational, const KtDouble *points) noexcept {
  KtDouble *control = KvCMeshCreate(rational != 0, 4, 4, points);
  if (!control) return nullptr;
  KtBiCubicPatch *patch = KvBiCubicPatchCreate(rational_flag(rational), nullptr, nullptr, control);
  if (!patch) KiDeallocate(control);
  KtPrim p = wrap(KvBiCubicPatchClass(), patch, destroy_bicubic);
  if (!p) return nullptr;
  // Unlike the bilinear and Bezier creators, this one sets no surface flags from the control
  // points.
  return finish(p, set_uv_bound(p, kUnitBox) | set_bounds(p, rational, 4, 4, control));
}

extern "C" KtPrim KiPrimitiveCreateBiCubicMesh(KtInt32 rational, KtInt32 nu, KtInt32 u_step, KtInt32 u_closed,
                                               KtInt32 nv, KtInt32 v_step, KtInt32 v_closed,
                                               const KtDouble *points) noexcept {
  // The signs have to be checked before the casts to size_t, where a negative value would become a
  // huge one.
  if (nu <= 0 || nv <= 0 || u_step <= 0 || v_step <= 0 || !points) return nullptr;
  const KtNat32 closed = (u_closed ? 1u : 0u) | (v_closed ? 2u : 0u);
  size_t mu = 0, mv = 0;
  // Refuses a bad layout before the points are copied. The counts are not used further here, as
  // kv_pt_build_mesh computes them again.
  if (!kv_pt_mesh_counts(KI_PATCH_BICUBIC, size_t(nu), size_t(nv), size_t(u_step), size_t(v_step), closed, &mu, &mv))
    return nullptr;
  KtDouble *control = KvCMeshCreate(rational != 0, KtNat32(nu), KtNat32(nv), points);
  if (!control) return nullptr;
  KtPatchMesh *m = kv_pt_build_mesh(KI_PATCH_BICUBIC, rational, size_t(nu), size_t(nv), size_t(u_step), size_t(v_step),
                                    closed, control);
  KtStatus s = KI_STATUS_OK;
  KtPrim p = m ? mesh_primitive(m, rational, KtNat32(nu), KtNat32(nv), control, &s) : nullptr;
  if (!p) return nullptr;
  // Only closure asked for by the caller is flagged; with both directions open the flag call is
  // skipped.
  const KtBitfield bits = (u_closed ? KI_SURF_FLAG_U_CLOSED : 0) | (v_closed ? KI_SURF_FLAG_V_CLOSED : 0);
  if (!KI_FAILED(s) && bits) s |= KiPrimitiveSetSurfaceFlags(p, bits, bits);
  return finish(p, s);
}

extern "C" KtPrim KiPrimitiveCreateBezierPatch(KtInt32 rational, KtInt32 nu, KtInt32 nv,
                                               const KtDouble *points) noexcept {
  if (nu <= 1 || nv <= 1 || !points || nu > 0xFFFF || nv > 0xFFFF) return nullptr;
  KtDouble *control = KvCMeshCreate(rational != 0, KtNat32(nu), KtNat32(nv), points);
  if (!control) return nullptr;
  // A Bezier patch takes no knots or orders: its order in each direction equals its point count.
  KtBSplinePatch *patch = KvBezierPatchCreate(rational_flag(rational), KtNat32(nu), KtNat32(nv), control);
  if (!patch) KiDeallocate(control);
  KtPrim p = wrap(KvBezierPatchClass(), patch, destroy_bezier);
  if (!p) return nullptr;
  KtStatus s = set_uv_bound(p, kUnitBox) | set_bounds(p, rational, KtNat32(nu), KtNat32(nv), control);
  if (!KI_FAILED(s)) s |= mesh_flags(p, rational, KtNat32(nu), KtNat32(nv), control, 0xFFF);
  return finish(p, s);
}

extern "C" KtPrim KiPrimitiveCreateBSplinePatch(KtInt32 rational, KtInt32 nu, KtInt32 u_order, const KtDouble *u_knots,
                                                KtDouble u_min, KtDouble u_max, KtInt32 nv, KtInt32 v_order,
                                                const KtDouble *v_knots, KtDouble v_min, KtDouble v_max,
                                                const KtDouble *points) noexcept {
  if (nu < 0 || nv < 0 || u_order < 0 || v_order < 0 || !points) return nullptr;
  const KtNat32 n = KtNat32(nu), k = KtNat32(nv), ou = KtNat32(u_order), ov = KtNat32(v_order);
  // Both knot vectors are checked while still the caller's, before anything is copied and before
  // they are indexed by order and count below.
  if (!kv_pt_knots_fit(n, ou, u_knots) || !kv_pt_knots_fit(k, ov, v_knots)) return nullptr;
  if ((u_min > u_max && !equal(u_min, u_max)) || (v_min > v_max && !equal(v_min, v_max))) return nullptr;
  // A B-spline is defined from knot order - 1 to knot n. With order 4, n = 5 and knots 0 0 0 0 1 2
  // 2 2 2 that is knots[3] = 0 to knots[5] = 2.
  const KtDouble ua = u_knots[ou - 1], ub = u_knots[n], va = v_knots[ov - 1], vb = v_knots[k];
  // The requested range is cut to the defined one: asking for 0.5 to 9 on a domain of 0 to 2 gives
  // 0.5 to 2.
  const KtDouble box[4] = {ua > u_min ? ua : u_min, ub < u_max ? ub : u_max, va > v_min ? va : v_min,
                           vb < v_max ? vb : v_max};
  KtDouble *uk = KvCopyKnotVector(n + ou, u_knots), *vk = KvCopyKnotVector(k + ov, v_knots);
  KtDouble *control = KvCMeshCreate(rational != 0, n, k, points);
  KtBSplinePatch *patch =
      uk && vk && control ? KvBSplinePatchCreate(rational_flag(rational), n, ou, uk, k, ov, vk, control) : nullptr;
  // Covers a failed copy as well as a failed creation; in both cases none of the three arrays has
  // found an owner yet.
  if (!patch) {
    KiDeallocate(uk);
    KiDeallocate(vk);
    KiDeallocate(control);
  }
  KtPrim p = wrap(KvBSplinePatchClass(), patch, destroy_bspline);
  if (!p) return nullptr;
  KtStatus s = set_uv_bound(p, box);
  KtDouble *ud = nullptr, *vd = nullptr;
  KtNat32 cu = KvBSplineKnotDiscontinuities(n, ou, uk, box[0], box[1], &ud);
  KtNat32 cv = KvBSplineKnotDiscontinuities(k, ov, vk, box[2], box[3], &vd);
  // The filter may lower both counts, so it has to run before the arrays are stored.
  if (cu || cv) KvCheckPatchDiscontinuities(patch, box, &cu, ud, &cv, vd);
  // Both calls run even if an earlier step failed, because they are also what releases ud and vd.
  s |= store_discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, cu, ud);
  s |= store_discs(p, KI_PROP_PRIM_SURF_NUM_V_DISC, KI_PROP_PRIM_SURF_V_DISC, cv, vd);
  s |= set_bounds(p, rational, n, k, control);
  // A domain cut short of the knots cannot close that way; cut at both ends it has no poles either.
  KtBitfield mask = 0xFFF;
  // True where the box stops short of the knot domain. A box of 0.5 to 2 on a domain of 0 to 2
  // sets only u_lo, which removes the closed bit for u and makes mesh_flags test u for linearity
  // instead.
  const bool u_lo = !equal(box[0], ua), u_hi = !equal(box[1], ub), v_lo = !equal(box[2], va), v_hi = !equal(box[3], vb);
  if (u_lo || u_hi) mask &= ~KI_SURF_FLAG_U_CLOSED;
  if (u_lo && u_hi) mask &= ~(KI_SURF_FLAG_UMIN_POLE | KI_SURF_FLAG_UMAX_POLE);
  if (v_lo || v_hi) mask &= ~KI_SURF_FLAG_V_CLOSED;
  if (v_lo && v_hi) mask &= ~(KI_SURF_FLAG_VMIN_POLE | KI_SURF_FLAG_VMAX_POLE);
  if (!KI_FAILED(s)) s |= mesh_flags(p, rational, n, k, control, mask);
  return finish(p, s);
}

extern "C" KtStatus KiGetStandardCubicBasis(KtInt32 kind, const KtDouble **out) noexcept {
  // The range check guards the table index below. The caller receives a pointer into that shared
  // table, not a copy, and must not free it.
  if (kind < 0 || kind > 3 || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = kKvPtCubicBases[kind];
  return KI_STATUS_OK;
}

extern "C" KtStatus KiPrimitiveSetBases(KtPrim p, const KtDouble *u, const KtDouble *v) noexcept {
  if (!u || !v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The class decides where the bases go: a single bicubic patch is tried first, then a mesh.
  if (auto *b = static_cast<KtBiCubicPatch *>(data_of(p, KvBiCubicPatchClass()))) {
    KvBiCubicPatchSetBases(b, u, v);
    return KI_STATUS_OK;
  }
  // For a primitive that is neither class data_of gives null, and the outcome is whatever status
  // the mesh function returns for it.
  return KvPatchMeshSetBases(static_cast<KtPatchMesh *>(data_of(p, KvPatchMeshClass())), u, v);
}

extern "C" KtStatus KiPrimitiveGetBases(KtPrim p, const KtDouble **u, const KtDouble **v) noexcept {
  // Same order of classes as in KiPrimitiveSetBases, so a getter call reaches the record the
  // setter changed.
  if (const auto *b = static_cast<const KtBiCubicPatch *>(data_of(p, KvBiCubicPatchClass()))) {
    KvBiCubicPatchGetBases(b, u, v);
    return KI_STATUS_OK;
  }
  return KvPatchMeshGetBases(static_cast<const KtPatchMesh *>(data_of(p, KvPatchMeshClass())), u, v);
}
