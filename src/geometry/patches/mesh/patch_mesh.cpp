/*
** Patch meshes: one surface over a rectangle of element patches of one
** kind sharing one control mesh, the surface class "kv:patch-mesh" and its
** KtPatchFuncs. A parameter maps to an element and the element's unit
** parameters; evaluation is the element kind's, with first derivatives
** scaled by the element counts over the range. The locate cache is the
** calling thread's, keyed by (address, serial). A parameter outside the
** rectangle takes the nearest element (index clamped to [0, n-1]), so no
** read leaves the element array. Meshes are read-only during evaluation.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/patches/patches_private.h"
#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/memory.h"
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

KtStatus pm_point(void *data, const KtDouble uv[2], KtDouble point[3]) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtPatchMesh *m = as_mesh(data);
  KtDouble st[2];
  void *e = find_patch(c->meshes, m, uv, st);
  return m->funcs->point(e, st, point);
}

KtStatus pm_derivs2(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3],
                    KtDouble duu[3], KtDouble duv[3], KtDouble dvv[3]) noexcept {
  KtPatchContext *c = kv_pt_context();
  if (!c || !data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtPatchMesh *m = as_mesh(data);
  KtDouble st[2];
  void *e = find_patch(c->meshes, m, uv, st);
  const KtStatus s = duu ? m->funcs->derivs2(e, st, point, du, dv, duu, duv, dvv)
                         : m->funcs->derivs1(e, st, point, du, dv);
  for (int k = 0; k < 3; ++k) {  // the second derivatives stay the element's, as the kind defines them
    du[k] *= c->meshes.su;
    dv[k] *= c->meshes.sv;
  }
  return s;
}

KtStatus pm_derivs1(void *data, const KtDouble uv[2], KtDouble point[3], KtDouble du[3], KtDouble dv[3]) noexcept {
  return pm_derivs2(data, uv, point, du, dv, nullptr, nullptr, nullptr);
}

KtStatus pm_destroy(void *data) noexcept { return KvPatchMeshDestroy(as_mesh(data)); }

void *pm_copy(void *data) noexcept {
  if (data) ++as_mesh(data)->patch.use;
  return data;
}

KtStatus pm_property(void *, const KtDouble *, KtNat32, KtData *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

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

KtStatus pm_debug(void *data) noexcept {
  if (!data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvDebugPatch("patch_mesh", &as_mesh(data)->patch, debug_patch_mesh);
  return KI_STATUS_OK;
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
  for (size_t e = 0; m->patches && e < count; ++e)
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
  // No stored form yet: its elements would come back without their shared points.
  const KvPtSlot slots[] = {
      kv_pt_slot(KI_SURF_SLOT_DESTROY, &pm_destroy),   kv_pt_slot(KI_SURF_SLOT_POINT, &pm_point),
      kv_pt_slot(KI_SURF_SLOT_DERIVS1, &pm_derivs1),   kv_pt_slot(KI_SURF_SLOT_PROPERTY, &pm_property),
      kv_pt_slot(KI_SURF_SLOT_COPY, &pm_copy),         kv_pt_slot(KI_SURF_SLOT_DEBUG, &pm_debug),
  };
  if (KtStatus s = kv_pt_kind_start({KI_FREE_LIST_PATCH_MESH, sizeof(KtPatchMesh), "kv:patch-mesh", slots,
                                     KI_KVA_TAG_PATCH_MESH},
                                    &a.list, &a.surface_class);
      KI_FAILED(s))
    return s;
  a.funcs = KtPatchFuncs{};
  a.funcs.destroy = pm_destroy;
  a.funcs.point = pm_point;
  a.funcs.derivs1 = pm_derivs1;
  a.funcs.derivs2 = pm_derivs2;
  a.funcs.copy = pm_copy;
  a.funcs.debug = pm_debug;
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
