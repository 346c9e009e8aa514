/*
** Triangle meshes: the header and strip records (free lists 0x160008 and
** 0x160009), primitive property 314 that holds a counted reference to a
** header, and the strip accessors.
**
** The strips name the vertices of the primitive they were built on, so a
** copy, which has vertices of its own, starts without them (it converts
** again for strips over its own vertices): sharing the header would leave
** the copy's strips naming the original's vertices, freed with it, and
** write them into the copy's archive. A destroyed or re-converted
** primitive gives its reference back, and the last one frees the strips
** (their vertex-reference rings, not the vertices) and the header.
*/
#include "geometry/geomops/counted_property.h"
#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/strips/strips_private.h"
#include "ki/diagnostics.h"

namespace {

constexpr char kPropertyName[] = "kigeops:tri_mesh:314";

constexpr KvGoListRow kLists[] = {
    {&KtGeopsVars::strip_work, KI_FREE_LIST_GEOMOPS_STRIP_WORK, sizeof(_gref)},
    {&KtGeopsVars::tri_meshes, KI_FREE_LIST_GEOMOPS_TRI_MESH, sizeof(KtTriMesh)},
    {&KtGeopsVars::tri_strips, KI_FREE_LIST_GEOMOPS_TRI_STRIP, sizeof(KtTriStrip)},
};

using Property = KvGoCountedProperty<KI_PROP_PRIM_TRI_MESH, KtTriMesh, nullptr, kv_go_tri_mesh_release>;

KtStatus go_tri_mesh_debug(KtPrim primitive, void *record) noexcept {
  KtTriMesh **slot = Property::slot_in(primitive, record);
  if (!slot || !*slot || !(*slot)->first) return KI_STATUS_OK;
  KtNat32 strips = 0;
  for (KtTriStrip *s = (*slot)->first; s; s = s->next) ++strips;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvGoMsgTriMeshDebug, KI_MODULE_GEOMOPS);
  KiDiagnosticGenericPtr(*slot);
  KiDiagnosticNat32(strips);
  KiDiagnosticNat32((*slot)->references);
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_go_init_tri_mesh() noexcept {
  KtGeopsVars *v = kv_go_vars();
  KtStatus status = v && v->tri_meshes ? KI_STATUS_OK : kv_go_make_lists(kLists);  // a second start keeps them
  status |= Property::declare(kPropertyName, reinterpret_cast<KtFunc>(&go_tri_mesh_debug));
  return status | kv_go_tri_mesh_declare_io_slots();
}

KtStatus kv_go_tri_mesh_held(KtPrim primitive, KtTriMesh **out) noexcept { return Property::held_by(primitive, out); }

KtStatus kv_go_term_tri_mesh() noexcept { return kv_go_destroy_lists(kLists); }

KtTriMesh *kv_go_tri_mesh_new() noexcept {
  KtGeopsVars *v = kv_go_vars();
  auto *m = v && v->tri_meshes ? static_cast<KtTriMesh *>(KiFreeListAllocate(v->tri_meshes)) : nullptr;
  if (m) *m = KtTriMesh{nullptr, 1};
  return m;
}

KtTriStrip *kv_go_tri_strip_new() noexcept {
  KtGeopsVars *v = kv_go_vars();
  auto *s = v && v->tri_strips ? static_cast<KtTriStrip *>(KiFreeListAllocate(v->tri_strips)) : nullptr;
  if (s) *s = KtTriStrip{nullptr, nullptr, 0};
  return s;
}

void kv_go_tri_mesh_free(KtTriMesh *mesh) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (mesh && v && v->tri_meshes) KiFreeListDeallocate(v->tri_meshes, mesh);
}

void kv_go_tri_strip_free(KtTriStrip *strip) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (strip && v && v->tri_strips) KiFreeListDeallocate(v->tri_strips, strip);
}

KtStatus kv_go_tri_mesh_release(KtPrim primitive, KtTriMesh *mesh) noexcept {
  if (!mesh) return KI_STATUS_OK;
  if (mesh->references >= 2) {
    --mesh->references;
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  for (KtTriStrip *s = mesh->first; s;) {  // a loop: a mesh may hold 10^5 strips
    KtTriStrip *next = s->next;
    if (s->vertices) status |= KiVertexReferenceDestroy(primitive, s->vertices, 0);
    kv_go_tri_strip_free(s);
    s = next;
  }
  kv_go_tri_mesh_free(mesh);
  return status;
}

KtTriStrip *KiTriMeshGetTriStrip(KtTriMesh *mesh) noexcept { return mesh ? mesh->first : nullptr; }
KtTriStrip *KiTriStripGetNext(KtTriStrip *strip) noexcept { return strip ? strip->next : nullptr; }
KtVref KiTriStripGetFirstVertex(KtTriStrip *strip) noexcept { return strip ? strip->vertices : nullptr; }
KtNat32 KiTriStripGetPolygonDirection(KtTriStrip *strip) noexcept {
  return strip ? strip->flags & KI_TRI_STRIP_DIRECTION : 0;
}
KtNat32 KiTriStripGetFlags(KtTriStrip *strip) noexcept { return strip ? strip->flags : 0; }
