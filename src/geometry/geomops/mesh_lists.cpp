/*
** The free lists of the records the operations share: the meshes, faces,
** edges and edge references of triangulation's face-and-edge mesh, and
** polygon property 531 that intersection keeps its edge loops in. Made at
** initialise, destroyed at terminate; a second initialise or a terminate
** without one is refused.
*/
#include "geometry/geomops/geomops_private.h"
#include "ki/geometry.h"

namespace {

constexpr KvGoListRow kMeshLists[] = {
    {&KtGeopsVars::meshes, KI_FREE_LIST_GEOMOPS_MESH, sizeof(KtGeopsMesh)},
    {&KtGeopsVars::faces, KI_FREE_LIST_GEOMOPS_MESH_FACE, sizeof(KtGeopsFace)},
    {&KtGeopsVars::edges, KI_FREE_LIST_GEOMOPS_MESH_EDGE, sizeof(KtGeopsEdge)},
    {&KtGeopsVars::edge_refs, KI_FREE_LIST_GEOMOPS_MESH_EDGE_REF, sizeof(KtGeopsEdgeRef)},
};

}  // namespace

KtStatus kv_go_make_lists(std::span<const KvGoListRow> rows) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v) return KI_STATUS_FATAL_NO_MEMORY;
  for (const KvGoListRow &r : rows)
    if (v->*r.list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (const KvGoListRow &r : rows)
    if (!(v->*r.list = KiFreeListCreate(r.id, r.size))) status = KI_STATUS_FATAL_NO_MEMORY;
  return status;
}

KtStatus kv_go_destroy_lists(std::span<const KvGoListRow> rows) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  bool any = false;
  for (const KvGoListRow &r : rows) {
    if (!(v->*r.list)) continue;
    any = true;
    status |= KiFreeListDestroy(v->*r.list);
    v->*r.list = nullptr;
  }
  return any ? status : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus kv_go_init_mesh_lists() noexcept { return kv_go_make_lists(kMeshLists); }
KtStatus kv_go_term_mesh_lists() noexcept { return kv_go_destroy_lists(kMeshLists); }

KtStatus kv_go_init_d0_prop() noexcept {
  // Refused only for want of memory: the operations could not hold their data.
  return KiPolygonDeclareProperty("kigeops:d0_data:531", KI_TYPE_GENERIC_PTR, 1) ? KI_STATUS_OK : KI_STATUS_FAIL;
}
