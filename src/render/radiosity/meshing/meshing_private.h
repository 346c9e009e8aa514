// C++ only.
/*
** What the meshing files share: element and vertex helpers the initial
** meshing call-backs (callbacks.cpp) and the adaptive refinement
** (refine.cpp) both apply to the records of the mesh primitive whose
** offsets are cached, and the call-back sets of initial meshing. Module
** thread only; included by src/render/radiosity/meshing/ alone.
*/
#ifndef KV_RP_MESHING_PRIVATE_H
#define KV_RP_MESHING_PRIVATE_H

#include <unordered_map>
#include <utility>
#include <vector>

#include "ki/geomops.h"
#include "render/radiosity/module/radiosity_private.h"

// The corners of a triangle from its ring head; false unless it has three.
bool kv_rp_triangle_corners(KtPoly p, KtVref out[3]) noexcept;
// The element's centre from its three corners.
void kv_rp_element_centre(KtPoly p) noexcept;
// A vertex's inverse face count after it gained or lost one element.
void kv_rp_vertex_gain_face(KtVert v) noexcept;
void kv_rp_vertex_lose_face(KtVert v) noexcept;
// The side among the element's slots 0-2 (and slot 3 with four) joining a and b.
KtRadiosityEdge *kv_rp_side_of(KtPoly p, KtVert a, KtVert b, int slots = 3) noexcept;
// The side's element slot that names `from` names `to`.
void kv_rp_move_side(KtRadiosityEdge *side, KtPoly from, KtPoly to) noexcept;

// Element operations of the call-backs (the mode flag: 1 mesh-point mode).
extern "C" KI_API KtStatus kv_rp_poly_tri_props(KtRadiosityEntity *entity, KtPoly element, KtNat32 mp) noexcept;
extern "C" KI_API KtVert kv_rp_poly_edge_split(KtPrim primitive, KtPoly polygon, KtVref corner, KtPoly other,
                                               KtVref other_corner) noexcept;
extern "C" KI_API KtPoly kv_rp_poly_insert_bridge(KtRadiosityEntity *entity, KtPoly p, KtVref a, KtVref b,
                                                  KtNat32 mp) noexcept;
extern "C" KI_API KtStatus kv_rp_poly_edge_swap(KtRadiosityEntity *entity, KtPoly p, KtVref cp, KtPoly q, KtVref cq,
                                                KtNat32 mp) noexcept;

// The call-backs, as the triangulator calls them.
extern "C" {
KI_API KtStatus kv_rp_patch_tri_props_mp(KtPrim primitive, KtPoly polygon) noexcept;
KI_API KtStatus kv_rp_patch_tri_props_vtx(KtPrim primitive, KtPoly polygon) noexcept;
KI_API KtVert kv_rp_facet_edge_split_mp(KtPrim primitive, KtPoly polygon, KtVref corner, KtPoly other,
                                        KtVref other_corner, KtDouble t) noexcept;
KI_API KtVert kv_rp_facet_edge_split_vtx(KtPrim primitive, KtPoly polygon, KtVref corner, KtPoly other,
                                         KtVref other_corner, KtDouble t) noexcept;
KI_API KtPoly kv_rp_patch_insert_bridge_mp(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept;
KI_API KtPoly kv_rp_patch_insert_bridge_vtx(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept;
KI_API KtPoly kv_rp_element_insert_bridge_mp(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept;
KI_API KtPoly kv_rp_element_insert_bridge_vtx(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) noexcept;
KI_API KtStatus kv_rp_patch_edge_swap_mp(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept;
KI_API KtStatus kv_rp_patch_edge_swap_vtx(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept;
KI_API KtStatus kv_rp_element_edge_swap_mp(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept;
KI_API KtStatus kv_rp_element_edge_swap_vtx(KtPrim primitive, KtPoly p, KtVref cp, KtPoly q, KtVref cq) noexcept;
}

// The current entity's edges by their unordered ends, in ring order, while
// the triangulator makes its triangles: a side is then found without a walk
// of the whole ring (which would make meshing quadratic). An entry whose
// edge has since changed ends is passed over, so the index answers what
// the ring's search would, as long as no edge changes ends between two
// look-ups (splits and swaps come after the triangles). The scope sets it
// for one entity and drops it on every exit.
struct KvRpEdgeIndex {
  struct Hash {
    size_t operator()(const std::pair<KtVert, KtVert> &k) const noexcept {
      return std::hash<const void *>()(k.first) * 31 + std::hash<const void *>()(k.second);
    }
  };
  std::unordered_map<std::pair<KtVert, KtVert>, std::vector<KtRadiosityEdge *>, Hash> by_ends;
};
class KvRpEdgeIndexScope {
 public:
  explicit KvRpEdgeIndexScope(KtRadiosityEntity *entity) noexcept;
  ~KvRpEdgeIndexScope();
  KvRpEdgeIndexScope(const KvRpEdgeIndexScope &) = delete;
  KvRpEdgeIndexScope &operator=(const KvRpEdgeIndexScope &) = delete;

 private:
  KvRpEdgeIndex index_;
  bool set_ = false;
};
// kv_rp_create_edge through the index when one is set for the entity.
KtRadiosityEdge *kv_rp_side_edge(KtRadiosityEntity *entity, KtVert a, KtVert b, KtNat32 *match, bool search) noexcept;

// The four sets of initial meshing, by index: 0 patch level in mesh-point
// mode, 1 patch level in vertex mode, 2 and 3 the element level.
struct KvRpMeshingSets {
  KtMeshingCallBacks *set[4];
};
// Makes and fills the four sets; on failure those made are destroyed and
// KI_STATUS_FATAL_NO_MEMORY is returned.
extern "C" KI_API KtStatus kv_rp_make_meshing_sets(KvRpMeshingSets &sets) noexcept;
extern "C" KI_API void kv_rp_destroy_meshing_sets(KvRpMeshingSets &sets) noexcept;

// Meshes one entity whose mesh primitive holds its polygons (the steps of
// one entity's initial meshing: refinement list, triangulation, flags).
extern "C" KI_API KtStatus rp_enti_init_mesh(KtRadiosityEntity *entity, KtBoolean view_dependent,
                                             KvRpMeshingSets *sets, KtNat32 pass) noexcept;
// Appends the element refinements (by edge length, to a count) to the list.
extern "C" KI_API KtStatus rp_grow_elt_meshrefs(const KtRadiosityRefinement *r, KtNat32 pass,
                                                KtMeshingCallBacks *elements, _gref **list) noexcept;
// Triangulates the primitive by the list, then destroys the list and its refinements.
extern "C" KI_API KtStatus rp_facet_geops_meshing(KtPrim mesh, _gref *list) noexcept;

#endif
