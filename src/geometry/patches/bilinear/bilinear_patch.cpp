/*
** Bilinear patches: four control points (P00, P10, P01, P11), optionally
** rational, interpolated linearly in u and v, the surface class
** "kv:bilinear-patch" and its KtPatchFuncs. Bounds over a parameter box
** are the box of its four corner points, which hold the patch: a bilinear
** piece lies in the hull of its corners. Records come from the module's
** free list; evaluation reads only the record and the thread's mesh cache.
*/
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/free_list.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

// Evaluates a 2 x 2 patch from its four-coordinate mesh: weighted blends the corners, and the
// point, derivative and bounds calls divide by the blended weight. Callers reach the same
// functions by two routes, the surface-class slots and the KtPatchFuncs table, both set up by
// KvInitialiseBiLinearPatches. Records are shared by counting: blp_copy raises use, and
// KvBiLinearPatchDestroy lowers it until the last holder frees the record. The context's list
// pointer doubles as the initialised mark, which creation, destruction, purging and termination
// test first.
KtPatch *as_patch(void *p) noexcept { return static_cast<KtPatch *>(p); }

// N, Nu, Nv, Nuv in 4 coordinates at (u, v).
void weighted(const KtDouble *m, KtDouble u, KtDouble v, KtDouble h[4][4]) noexcept {
  const KtDouble a = 1 - u, b = 1 - v;
  // The mesh is four points of four doubles with u running fastest, so P10 starts at m + 4 and P01
  // at m + 8. At u = 0.25, v = 0.5 the weights of P00, P10, P01, P11 are 0.375, 0.125, 0.375,
  // 0.125.
  const KtDouble *p00 = m, *p10 = m + 4, *p01 = m + 8, *p11 = m + 12;
  for (int c = 0; c < 4; ++c) {
    h[0][c] = b * (a * p00[c] + u * p10[c]) + v * (a * p01[c] + u * p11[c]);
    h[1][c] = b * (p10[c] - p00[c]) + v * (p11[c] - p01[c]);
    h[2][c] = a * (p01[c] - p00[c]) + u * (p11[c] - p10[c]);
    // The mixed difference is the same at any u and v, since the blend has a single uv term.
    h[3][c] = p11[c] - p01[c] - p10[c] + p00[c];
  }
}

KtStatus blp_point(void *data, const KtDouble uv[2], KtDouble point[3]) noexcept {
  const KtDouble *m = data ? kv_pt_hmesh(as_patch(data)) : nullptr;
  if (!m) return KI_STATUS_NO_MEMORY;
  KtDouble h[4][4];
  weighted(m, uv[0], uv[1], h);
  for (int c = 0; c < 3; ++c) point[c] = h[0][c] / h[0][3];
  return KI_STATUS_OK;
}

KtStatus blp_derivs2(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                     KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  const KtDouble *m = data ? kv_pt_hmesh(as_patch(data)) : nullptr;
  if (!m) return KI_STATUS_NO_MEMORY;
  KtDouble h[4][4];
  weighted(m, uv[0], uv[1], h);
  const KtDouble w = h[0][3];
  for (int c = 0; c < 3; ++c) {
    // Quotient rule from A = w * P: Au = wu * P + w * Pu, solved for Pu. With A = 6, w = 2, Au =
    // 4, wu = 1 this gives P = 3 and Pu = (4 - 3) / 2 = 0.5.
    const KtDouble P = h[0][c] / w, Pu = (h[1][c] - h[1][3] * P) / w, Pv = (h[2][c] - h[2][3] * P) / w;
    point[c] = P;
    du[c] = Pu;
    dv[c] = Pv;
    // duv alone decides whether second derivatives are written, so a caller passing it must pass
    // duu and dvv as well; blp_derivs1 passes null for all three.
    if (duv) {
      duu[c] = dvv[c] = 0.0;  // zero for rational patches too, as the kind defines them
      duv[c] = (h[3][c] - h[3][3] * P - h[2][3] * Pu - h[1][3] * Pv) / w;
    }
  }
  return KI_STATUS_OK;
}

KtStatus blp_derivs1(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]) noexcept {
  return blp_derivs2(data, uv, point, du, dv, nullptr, nullptr, nullptr);
}

KtStatus blp_bounds(void *data, const KtDouble box[4], KtBounds *bounds) noexcept {
  const KtDouble *m = data ? kv_pt_hmesh(as_patch(data)) : nullptr;
  if (!m) return KI_STATUS_NO_MEMORY;
  const KtDouble corners[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
  KtDouble points[4][3];
  for (int k = 0; k < 4; ++k) {
    const KtDouble u = corners[k][0], v = corners[k][1];
    if ((u == 0.0 || u == 1.0) && (v == 0.0 || v == 1.0)) {  // a control point, taken as it is
      // The box is u low, u high, v low, v high. At u = 1, v = 0 the index is 1 (P10); at u = 0, v
      // = 1 it is 2 (P01).
      const KtDouble *q = m + 4 * ((v == 1.0 ? 2 : 0) + (u == 1.0 ? 1 : 0));
      for (int c = 0; c < 3; ++c) points[k][c] = q[c] / q[3];
    } else if (KtStatus s = blp_point(data, corners[k], points[k]); s != KI_STATUS_OK) {
      return s;
    }
  }
  // The points are already divided by their weights, so they go in as a 4 x 1 net of plain x, y, z
  // triples.
  KvCMeshGetBound(0, 4, 1, &points[0][0], bounds);
  return KI_STATUS_OK;
}

KtStatus blp_destroy(void *data) noexcept { return KvBiLinearPatchDestroy(as_patch(data)); }

// The same pointer comes back with one more use, to be matched by one destroy call; null passes
// through.
void *blp_copy(void *data) noexcept {
  if (data) ++as_patch(data)->use;
  return data;
}

KtStatus blp_property(void *, const KtDouble *, KtNat32, KtData *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

KtStatus blp_debug(void *data) noexcept {
  if (!data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvDebugPatch("bi_linear_patch", as_patch(data), nullptr);
  return KI_STATUS_OK;
}

KtStatus blp_write(void *data, void *stream) noexcept { return KvWritePatch(static_cast<KtPatch *>(data), stream); }

// The header alone; anything but an owned 2 x 2 bilinear mesh gives null.
void *blp_read(void *stream) noexcept {
  KtPatch *r = KvBiLinearPatchCreate(0, nullptr);
  if (!r) return nullptr;
  if (KI_FAILED(KvReadPatch(r, stream)) || !kv_pt_bilinear_header(*r)) {
    // The count must be 1 here, whatever the read left in the header, or KvBiLinearPatchDestroy
    // would only lower it and the record would stay allocated.
    r->use = 1;
    KvBiLinearPatchDestroy(r);
    return nullptr;
  }
  return r;
}

}  // namespace

extern "C" KtPatch *KvBiLinearPatchCreate(KtNat32 flags, void *mesh) noexcept {
  KtPatchContext *c = kv_pt_context();
  auto *p = c && c->bilinear.list ? static_cast<KtPatch *>(KiFreeListAllocate(c->bilinear.list)) : nullptr;
  if (!p) return nullptr;
  std::memset(p, 0, sizeof *p);
  KvInitPatch(p, KI_PATCH_BILINEAR, flags, 2, 2, mesh);
  return p;
}

extern "C" KtStatus KvBiLinearPatchDestroy(KtPatch *patch) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!patch || !c || !c->bilinear.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Counts of 0 and 1 both mean the last holder.
  if (patch->use > 1) {
    --patch->use;
    return KI_STATUS_OK;
  }
  KvDestroyPatch(patch);
  return KiFreeListDeallocate(c->bilinear.list, patch);
}

extern "C" const KtPatchFuncs *KvBiLinearPatchFuncs() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? &c->bilinear.funcs : nullptr;
}

extern "C" KtSurfaceClass *KvBiLinearPatchClass() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? c->bilinear.surface_class : nullptr;
}

KtStatus KvInitialiseBiLinearPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  // A list already set means a second start, which is refused so that the live list and class are
  // not overwritten.
  if (!c || c->bilinear.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtBiLinearArea &a = c->bilinear;
  const KvPtSlot slots[] = {
      kv_pt_slot(KI_SURF_SLOT_DESTROY, &blp_destroy),   kv_pt_slot(KI_SURF_SLOT_POINT, &blp_point),
      kv_pt_slot(KI_SURF_SLOT_DERIVS1, &blp_derivs1),   kv_pt_slot(KI_SURF_SLOT_DERIVS2, &blp_derivs2),
      kv_pt_slot(KI_SURF_SLOT_BOUNDS, &blp_bounds),     kv_pt_slot(KI_SURF_SLOT_PROPERTY, &blp_property),
      kv_pt_slot(KI_SURF_SLOT_COPY, &blp_copy),         kv_pt_slot(KI_SURF_SLOT_WRITE, &blp_write),
      kv_pt_slot(KI_SURF_SLOT_READ, &blp_read),         kv_pt_slot(KI_SURF_SLOT_DEBUG, &blp_debug),
  };
  if (KtStatus s = kv_pt_kind_start({KI_FREE_LIST_PATCH_BILINEAR, sizeof(KtPatch), "kv:bilinear-patch", slots,
                                     KI_KVA_TAG_BILINEAR_PATCH},
                                    &a.list, &a.surface_class);
      KI_FAILED(s))
    return s;
  // Filled only after the class has started, so a failed start leaves the table as it was. A
  // function added to the slots must be added here too if callers of the table are to reach it.
  a.funcs = KtPatchFuncs{};
  a.funcs.destroy = blp_destroy;
  a.funcs.point = blp_point;
  a.funcs.derivs1 = blp_derivs1;
  a.funcs.derivs2 = blp_derivs2;
  a.funcs.bounds = blp_bounds;
  a.funcs.copy = blp_copy;
  a.funcs.write = blp_write;
  a.funcs.read = blp_read;
  a.funcs.debug = blp_debug;
  a.funcs.tag = KI_KVA_TAG_BILINEAR_PATCH;
  return KI_STATUS_OK;
}

KtStatus KvTerminateBiLinearPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->bilinear.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_pt_kind_stop(&c->bilinear.list, &c->bilinear.surface_class);
  return KI_STATUS_OK;
}

KtStatus KvPurgeBiLinearPatches() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->bilinear.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(c->bilinear.list);
}
