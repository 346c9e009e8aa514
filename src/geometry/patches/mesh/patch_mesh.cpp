/*
** Patch meshes: one surface over a rectangle of element patches of one
** kind sharing one control mesh, the surface class "kv:patch-mesh" and its
** KtPatchFuncs. A parameter maps to an element and the element's unit
** parameters; evaluation is the element kind's, with first derivatives
** scaled by the element counts over the range. The locate cache is the
** calling thread's, keyed by (address, serial). A parameter outside the
** rectangle takes the nearest element (index clamped to [0, n-1]), so no
** read leaves the element array. Meshes are read-only during evaluation.
**
** The object-stream form carries what rebuilds the mesh: the header with
** the whole control mesh (nu x nv as the control mesh counts them), the
** range, the steps and the closed directions, and for bicubic elements
** their bases; the reader builds the elements over the points it read, so
** no element comes back without its points.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/object_stream_ids.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace {

constexpr size_t kNoElement = SIZE_MAX;

KtPatchMesh *as_mesh(void *p) noexcept { return static_cast<KtPatchMesh *>(p); }

// Element index of x along one direction of n elements, clamped; x = (t - min) * scale.
size_t element_index(KtDouble x, KtNat32 n) noexcept {
  if (!(x > 0)) return 0;  // below the range, or NaN
  if (x >= n) return n - 1;
  return size_t(x);
}

// The element holding uv, with its local parameters in st.
void *find_patch(KvPtPatchMeshArea &a, const KtPatchMesh *m, const KtDouble uv[2], KtDouble st[2]) noexcept {
  if (a.mesh != m || a.mesh_serial != m->patch.serial) {
    a.mesh = m;
    a.mesh_serial = m->patch.serial;
    a.su = m->patch.nu / (m->u_max - m->u_min);
    a.sv = m->patch.nv / (m->v_max - m->v_min);
    a.element = kNoElement;
  }
  const size_t iu = element_index((uv[0] - m->u_min) * a.su, m->patch.nu);
  const size_t jv = element_index((uv[1] - m->v_min) * a.sv, m->patch.nv);
  const size_t e = jv * m->patch.nu + iu;
  if (e != a.element) {
    a.uo = m->u_min + KtDouble(iu) / a.su;
    a.vo = m->v_min + KtDouble(jv) / a.sv;
    a.element = e;
  }
  st[0] = (uv[0] - a.uo) * a.su;
  st[1] = (uv[1] - a.vo) * a.sv;
  return m->patches[e];
}

KtStatus patch_mesh_point(void *data, const KtDouble uv[2], KtDouble point[3]) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtPatchMesh *m = as_mesh(data);
  KtDouble st[2];
  void *e = find_patch(c->meshes, m, uv, st);
  return m->funcs->point(e, st, point);
}

KtStatus patch_mesh_derivs2(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                            KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtPatchMesh *m = as_mesh(data);
  KtDouble st[2];
  void *e = find_patch(c->meshes, m, uv, st);
  const KtStatus s =
      duu ? m->funcs->derivs2(e, st, point, du, dv, duu, duv, dvv) : m->funcs->derivs1(e, st, point, du, dv);
  for (int k = 0; k < 3; ++k) {  // the second derivatives stay the element's, as the kind defines them
    du[k] *= c->meshes.su;
    dv[k] *= c->meshes.sv;
  }
  return s;
}

KtStatus patch_mesh_derivs(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3],
                           KtDouble dv[3]) noexcept {
  return patch_mesh_derivs2(data, uv, point, du, dv, nullptr, nullptr, nullptr);
}

KtStatus patch_mesh_destroy(void *data) noexcept { return KvPatchMeshDestroy(as_mesh(data)); }

void *patch_mesh_copy(void *data) noexcept {
  if (data) ++as_mesh(data)->patch.use;
  return data;
}

KtStatus patch_mesh_prop(void *, const KtDouble *, KtNat32, KtData *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

KtStatus debug_patch_mesh(void *data) noexcept {
  const KtPatchMesh *m = as_mesh(data);
  if (!m->funcs->debug) return KI_STATUS_OK;
  for (KtNat32 j = 0; j < m->patch.nv; ++j)
    for (KtNat32 i = 0; i < m->patch.nu; ++i) {
      KiDiagnosticBegin(KI_STATUS_DEBUG, kKvPtMsgMeshElement, KI_MODULE_PATCH);
      KiDiagnosticNat32(i);
      KiDiagnosticNat32(j);
      KiDiagnosticEnd();
      m->funcs->debug(m->patches[size_t{j} * m->patch.nu + i]);
    }
  return KI_STATUS_OK;
}

KtStatus patch_mesh_debug(void *data) noexcept {
  if (!data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvDebugPatch("patch_mesh", &as_mesh(data)->patch, debug_patch_mesh);
  return KI_STATUS_OK;
}

KtStatus patch_mesh_write(void *data, void *stream) noexcept {
  const KtPatchMesh *m = data ? as_mesh(data) : nullptr;
  if (!m || !m->patches || !m->mesh_nu) return KI_STATUS_ERROR_BAD_ARGUMENT;  // not one of ours
  KtPatch h = m->patch;
  h.nu = m->mesh_nu;
  h.nv = m->mesh_nv;
  KtStatus s = KvWritePatch(&h, stream);
  for (KtDouble d : {m->u_min, m->u_max, m->v_min, m->v_max})
    s |= KiSurfaceWriteObject(KI_DATA_OBJECT_DOUBLE, &d, stream);
  KtNat32 steps = KtNat32{m->v_step} << 16 | m->u_step, closed = m->closed;
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &steps, stream);
  s |= KiSurfaceWriteObject(KI_DATA_OBJECT_NAT32, &closed, stream);
  if ((m->patch.type & 0xFu) == KI_PATCH_BICUBIC)
    s |= kv_pt_bicubic_write_bases(static_cast<const KtBiCubicPatch *>(m->patches[0]), stream);
  return s;
}

// Null when any part is refused: an element kind no mesh is made of, counts the creators refuse, an
// empty or reversed range, a point count off the control mesh's.
void *patch_mesh_read(void *stream) noexcept {
  KtPatch h{};
  if (KI_FAILED(KvReadPatch(&h, stream))) return nullptr;
  KtDouble r[4] = {};
  KtNat32 steps = 0, closed = 0;
  KtStatus s = KI_STATUS_OK;
  for (KtDouble &d : r) s |= KiSurfaceReadObject(KI_DATA_OBJECT_DOUBLE, &d, stream);
  s |= KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &steps, stream);
  s |= KiSurfaceReadObject(KI_DATA_OBJECT_NAT32, &closed, stream);
  const KtNat32 kind = h.type & 0xFu;
  size_t mu = 0, mv = 0;
  const bool sound = !KI_FAILED(s) && (h.type & ~0xFu) == KI_PATCH_MESH && h.points && !h.point_pointers &&
                     closed <= 3 && r[0] < r[1] && r[2] < r[3] && std::isfinite(r[1] - r[0]) &&
                     std::isfinite(r[3] - r[2]) &&
                     kv_pt_mesh_counts(kind, h.nu, h.nv, steps & 0xFFFFu, steps >> 16, closed, &mu, &mv);
  if (!sound) {
    KvDestroyPatch(&h);
    return nullptr;
  }
  KtPatchMesh *m = kv_pt_build_mesh(kind, (h.flags & KI_PATCH_RATIONAL) ? 1 : 0, h.nu, h.nv, steps & 0xFFFFu,
                                    steps >> 16, closed, h.points);
  if (!m) return nullptr;  // the points went with the refused build
  m->u_min = r[0], m->u_max = r[1], m->v_min = r[2], m->v_max = r[3];
  if (kind == KI_PATCH_BICUBIC) {
    auto *first = static_cast<KtBiCubicPatch *>(m->patches[0]);
    if (KI_FAILED(kv_pt_bicubic_read_bases(first, stream))) {
      KvPatchMeshDestroy(m);
      return nullptr;
    }
    KvPatchMeshSetBases(m, first->u_basis, first->v_basis);  // the first element owns caller-defined ones
  }
  return m;
}

bool bicubic_elements(const KtPatchMesh *m) noexcept {
  return m && (m->patch.type & 0xFu) == KI_PATCH_BICUBIC && m->patches && m->patch.nu && m->patch.nv;
}

}  // namespace

extern "C" KtPatchMesh *KvPatchMeshCreate(KtNat32 kind, KtNat32 flags, KtNat32 nu, KtNat32 nv, const KtDouble range[4],
                                          const KtPatchFuncs *funcs, void **patches, KtDouble *mesh) noexcept {
  KtPatchContext *c = kv_pt_context();
  auto *m = c && c->meshes.list ? static_cast<KtPatchMesh *>(KiFreeListAllocate(c->meshes.list)) : nullptr;
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  KvInitPatch(&m->patch, (kind & 0xFu) | KI_PATCH_MESH, flags & ~KI_PATCH_SHARED_MESH, nu, nv, mesh);
  if (range) m->u_min = range[0], m->u_max = range[1], m->v_min = range[2], m->v_max = range[3];
  m->funcs = funcs;
  m->patches = patches;
  return m;
}

extern "C" KtStatus KvPatchMeshDestroy(KtPatchMesh *m) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!m || !c || !c->meshes.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (m->patch.use > 1) {
    --m->patch.use;
    return KI_STATUS_OK;
  }
  const size_t count = size_t{m->patch.nu} * m->patch.nv;
  for (size_t e = count; m->patches && e-- > 0;)  // the first last: it may own bases the others share
    if (m->patches[e]) m->funcs->destroy(m->patches[e]);
  if (c->meshes.mesh == m) c->meshes.mesh = nullptr;
  KvDestroyPatch(&m->patch);
  KiDeallocate(m->patches);
  return KiFreeListDeallocate(c->meshes.list, m);
}

extern "C" KtSurfaceClass *KvPatchMeshClass() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? c->meshes.surface_class : nullptr;
}

extern "C" const KtPatchFuncs *KvPatchMeshFuncs() noexcept {
  KtPatchContext *c = kv_pt_context();
  return c ? &c->meshes.funcs : nullptr;
}

extern "C" KtStatus KvPatchMeshGetBases(const KtPatchMesh *m, const KtDouble **u, const KtDouble **v) noexcept {
  if (!bicubic_elements(m)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvBiCubicPatchGetBases(static_cast<const KtBiCubicPatch *>(m->patches[0]), u, v);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvPatchMeshSetBases(KtPatchMesh *m, const KtDouble *u, const KtDouble *v) noexcept {
  if (!bicubic_elements(m)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const size_t count = size_t{m->patch.nu} * m->patch.nv;
  for (size_t e = 0; e < count; ++e) KvBiCubicPatchSetBases(static_cast<KtBiCubicPatch *>(m->patches[e]), u, v);
  return KI_STATUS_OK;
}

void KvThreadInitialisePatchMeshes(KvPtPatchMeshArea &a) noexcept {
  a.mesh = nullptr;
  a.element = kNoElement;
}

KtStatus KvInitialisePatchMeshes() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || c->meshes.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvPtPatchMeshArea &a = c->meshes;
  const KvPtSlot slots[] = {
      kv_pt_slot(KI_SURF_SLOT_DESTROY, &patch_mesh_destroy), kv_pt_slot(KI_SURF_SLOT_POINT, &patch_mesh_point),
      kv_pt_slot(KI_SURF_SLOT_DERIVS1, &patch_mesh_derivs),  kv_pt_slot(KI_SURF_SLOT_PROPERTY, &patch_mesh_prop),
      kv_pt_slot(KI_SURF_SLOT_COPY, &patch_mesh_copy),       kv_pt_slot(KI_SURF_SLOT_DEBUG, &patch_mesh_debug),
      kv_pt_slot(KI_SURF_SLOT_WRITE, &patch_mesh_write),     kv_pt_slot(KI_SURF_SLOT_READ, &patch_mesh_read),
  };
  if (KtStatus s = kv_pt_kind_start(
          {KI_FREE_LIST_PATCH_MESH, sizeof(KtPatchMesh), "kv:patch-mesh", slots, KI_KVA_TAG_PATCH_MESH}, &a.list,
          &a.surface_class);
      KI_FAILED(s))
    return s;
  a.funcs = KtPatchFuncs{};
  a.funcs.destroy = patch_mesh_destroy;
  a.funcs.point = patch_mesh_point;
  a.funcs.derivs1 = patch_mesh_derivs;
  a.funcs.derivs2 = patch_mesh_derivs2;
  a.funcs.copy = patch_mesh_copy;
  a.funcs.debug = patch_mesh_debug;
  a.funcs.write = patch_mesh_write;
  a.funcs.read = patch_mesh_read;
  a.funcs.tag = KI_KVA_TAG_PATCH_MESH;
  KvThreadInitialisePatchMeshes(a);
  return KI_STATUS_OK;
}

KtStatus KvTerminatePatchMeshes() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->meshes.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_pt_kind_stop(&c->meshes.list, &c->meshes.surface_class);
  KvThreadInitialisePatchMeshes(c->meshes);
  return KI_STATUS_OK;
}

KtStatus KvPurgePatchMeshes() noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !c->meshes.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return KiFreeListPurge(c->meshes.list);
}
