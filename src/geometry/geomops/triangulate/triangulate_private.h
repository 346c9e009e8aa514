/*
** What the triangulation files of the module share: the two-dimensional
** loop triangulation (loop2d.cpp), the face-and-edge mesh with its flips,
** splits and refinements (mesh*.cpp) and the triangulation of polygon and
** mesh primitives (triangulate.cpp). C++ only; included by the files of
** src/geometry/geomops/triangulate/ alone.
**
** All state of one triangulation lives in a KvGoCall on the caller's
** stack and in the mesh it builds; the records come from the module's
** free lists (meshes, faces, edges, edge references: shared and unlocked,
** so one primitive triangulation runs at a time) and from the calling
** thread's context (segments, loops, nodes), so segment loops may be
** triangulated on several threads at once.
*/
#ifndef KV_GO_TRIANGULATE_PRIVATE_H
#define KV_GO_TRIANGULATE_PRIVATE_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "geometry/geomops/geomops_private.h"
#include "ki/geometry_fields.h"
#include "system/kit/mix64.h"

constexpr KtStatus kKvGoFail = KI_SEVERITY_ERROR | KI_STATUS_FAIL;  // a record that cannot be made
constexpr KtStatus kKvGoNullVertex = 0x10u;                         // a triangle maker given a null vertex

// Face flags beside the number in bits 0-23.
constexpr KtNat32 kKvGoFaceNumber = 0xFFFFFFu;
constexpr KtNat32 kKvGoFaceTriangle = 0x1000000u;  // made from a triangle or by a bridge
constexpr KtNat32 kKvGoFaceSplit = 0x2000000u;     // lost an edge to a refinement split
constexpr KtNat32 kKvGoFaceShared = 0x4000000u;    // met an edge already used in its direction

// Mesh-state flags of a triangulation.
constexpr KtNat32 kKvGoStateMark = 0x1u;     // the primitive becomes a triangulated mesh
constexpr KtNat32 kKvGoStateReuse = 0x2u;    // start from the kept mesh
constexpr KtNat32 kKvGoStateKeep = 0x4u;     // keep the mesh for a later pass
constexpr KtNat32 kKvGoStateDestroy = 0x8u;  // destroy the mesh at the end
constexpr KtNat32 kKvGoStateDefault = kKvGoStateMark | kKvGoStateDestroy;

// ---- the two-dimensional loop triangulation ----

using KvGoEmit = KtStatus (*)(void *a, void *b, void *c);
using KvGoFilter = KtInt32 (*)(void *user);
// The same with a caller's pointer first: what the polygon triangulation uses.
using KvGoEmitWith = KtStatus (*)(void *data, void *a, void *b, void *c);

// Triangulates a closed counter-clockwise loop; mode 0 for polygons, 1 for
// the loops of callers (the reachability test only).
KtStatus kv_go_triangulate_loop(const KtSegmentLoop *loop, KtNat32 mode, KvGoEmitWith emit, void *data,
                                KvGoFilter filter) noexcept;

// ---- field references of the primitive's layout ----

struct KvGoFields {
  KtContents contents = nullptr;
  KvFieldRef polys, npolys, corners, next, plane, world;
  // Reads contents' references; false without a corner ring, ring link or position.
  bool bind(KtPrim primitive) noexcept;
  KtVref corners_of(KtPoly p) const noexcept { return kv_field_load<KtVref>(p, corners); }
  void set_corners(KtPoly p, KtVref v) const noexcept { kv_field_store(p, corners, v); }
  KtPoly next_of(KtPoly p) const noexcept { return kv_field_load<KtPoly>(p, next); }
  void set_next(KtPoly p, KtPoly q) const noexcept { kv_field_store(p, next, q); }
  const KtFloat *normal_of(KtPoly p) const noexcept {
    return plane.offset >= 0 ? kv_field_array<KtFloat>(p, plane, 3) : nullptr;
  }
  const KtFloat *position(KtVert v) const noexcept { return kv_field_array<KtFloat>(v, world, 3); }
};

// The first corner of p, from its first on, that pred accepts; null when none.
template <class Pred>
KtVref kv_go_corner_where(const KvGoFields &f, KtPoly p, Pred pred) noexcept {
  const KtVref handle = f.corners_of(p);
  if (!handle) return nullptr;
  for (KtVref c = handle->next;; c = c->next) {
    if (pred(c)) return c;
    if (c == handle) return nullptr;
  }
}

// ---- the mesh ----

struct KvGoEdgeKey {
  KtVert a, b;
  bool operator==(const KvGoEdgeKey &o) const noexcept { return a == o.a && b == o.b; }
};
struct KvGoEdgeKeyHash {
  size_t operator()(const KvGoEdgeKey &k) const noexcept {
    return size_t(kv_mix64(reinterpret_cast<uintptr_t>(k.a) ^ kv_mix64(reinterpret_cast<uintptr_t>(k.b))));
  }
};

// What the mesh keeps beside its record: the lookup of edges by their
// unordered vertex pair (the first edge in ring order, as a scan of the ring
// from its head would find it), and the edges now on the stack.
struct KvGoEdgeInfo {
  uint64_t made = 0;      // creation order: the ring's order after its head
  KtNat32 on_stack = 0;   // times the edge is on the stack
};
struct KvGoMeshIndex {
  std::unordered_map<KvGoEdgeKey, std::vector<KtGeopsEdge *>, KvGoEdgeKeyHash> edges;
  std::unordered_map<KtGeopsEdge *, KvGoEdgeInfo> info;
  uint64_t made = 0;
  // Edges changed ends since the lookup was made (flips, splits): it is
  // made again from the ring before the next search.
  bool stale = false;
  KvGoFields fields;
};

// The mesh with its index; the index lives as long as the mesh.
KtGeopsMesh *kv_go_mesh_create(KtPrim primitive) noexcept;
KvGoMeshIndex *kv_go_mesh_index(const KtGeopsMesh *mesh) noexcept;
KtStatus kv_go_mesh_destroy(KtGeopsMesh *mesh) noexcept;

KtGeopsFace *kv_go_face_from_polygon(KtGeopsMesh *mesh, KtPoly polygon) noexcept;
// Creates or finds the edge a-b; direction 1 along, 3 reversed, 0 new.
KtGeopsEdge *go_create_edge(KtGeopsMesh *mesh, KtVert a, KtVert b, KtNat32 *direction, bool search) noexcept;
// Takes the face off the mesh (a triangle whose polygon was given up).
void kv_go_face_forget(KtGeopsMesh *mesh, KtGeopsFace *face) noexcept;
KtGeopsEdgeRef *kv_go_edge_ref_create(KtGeopsEdge *edge) noexcept;
// A face alone in the ring (the mesh's first) or after `after`.
KtGeopsFace *kv_go_face_create(KtGeopsMesh *mesh, KtGeopsFace *after) noexcept;
// Gives the edge new ends, keeping the lookup by vertex pair true.
void kv_go_edge_set_ends(KtGeopsMesh *mesh, KtGeopsEdge *e, KtVert a, KtVert b) noexcept;
KtDouble kv_go_edge_length(const KtGeopsMesh *mesh, const KtGeopsEdge *e) noexcept;
// Frees every face (edges lose their faces) or every edge.
void kv_go_mesh_drop_faces(KtGeopsMesh *mesh) noexcept;
void kv_go_mesh_drop_edges(KtGeopsMesh *mesh) noexcept;

// The edge stack.
KtStatus kv_go_edge_stack_initialise(KtGeopsMesh *mesh) noexcept;
bool kv_go_edge_on_stack(const KtGeopsMesh *mesh, KtGeopsEdge *edge) noexcept;
// Pushes an edge that has two faces and is not yet on the stack; false when the stack cannot grow.
bool kv_go_edge_push_candidate(KtGeopsMesh *mesh, KtGeopsEdge *edge) noexcept;
bool kv_go_edge_push(KtGeopsMesh *mesh, KtGeopsEdge *edge) noexcept;
KtGeopsEdge *kv_go_edge_pop(KtGeopsMesh *mesh) noexcept;

KtStatus kv_go_mesh_CDT(KtGeopsMesh *mesh, KtNat32 swap_mode, KtMeshingEdgeSwapFunc swap) noexcept;
KtStatus kv_go_flip_edges(KtGeopsMesh *mesh, bool all, KtMeshingEdgeSwapFunc swap) noexcept;
KtStatus kv_go_mesh_max_edge_length(KtGeopsMesh *mesh, KtDouble length, KtNat32 swap_mode,
                                    const KtMeshingRefinement &r) noexcept;
KtStatus kv_go_mesh_poly_count(KtGeopsMesh *mesh, KtNat32 count, KtNat32 swap_mode,
                               const KtMeshingRefinement &r) noexcept;
// Pre-splits long polygon edges; *mesh in (may be null) and out.
KtStatus kv_go_edge_splitting(KtPrim primitive, KtDouble length, bool keep_edges, const KtMeshingRefinement &r,
                              KtGeopsMesh **mesh) noexcept;
// The split candidate of the refinements: the longest edge with a first face (0.1 percent to win).
KtGeopsEdge *kv_go_split_candidate(const KtGeopsMesh *mesh) noexcept;
KtStatus kv_go_split_face_edge(KtGeopsMesh *mesh, KtGeopsFace *F, KtVref start, KtGeopsEdgeRef *ref, KtNat32 k,
                               KtMeshingEdgeSplitFunc split, bool push) noexcept;
KtGeopsEdge *kv_go_insert_bridge(KtGeopsMesh *mesh, KtGeopsFace *F, KtVref a, KtVref b,
                                 KtMeshingInsertBridgeFunc bridge, bool push) noexcept;

// ---- triangulation ----

// The primitive check: ring link and plane in the layout, edges removed.
KtStatus kv_go_check_prim(KtPrim primitive, bool *edges_removed) noexcept;
// Removes corners at the position of their predecessor (within 1e-8).
KtStatus go_check_poly(KtPrim primitive, KtPoly polygon, const KvGoFields &f) noexcept;
// The mesh of the primitive: one face per polygon, corners cleaned first.
KtGeopsMesh *kv_go_prim_mesh_create(KtPrim primitive, KtStatus *status, bool *edges_removed) noexcept;

#endif
