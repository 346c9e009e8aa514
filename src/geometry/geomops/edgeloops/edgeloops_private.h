/*
** Edge loops over the winged edges of a polygon or mesh primitive: the
** records, the field view they are read through, and the calls that
** build, walk, classify, split and dissolve them. C++ only; included by
** the files of src/geometry/geomops/ (the intersection reads the loops).
**
** A polygon with loops has its outer boundary and every hole as a ring of
** edge uses (polygon property 531 names its first loop); its corner ring
** is stale until the loops are destroyed. Edge wings: wing 0 follows the
** edge in its first polygon's loop at the end vertex, wing 1 in its second
** polygon's loop at the start vertex. Records come from two module-wide
** free lists; one operation at a time, no locks.
*/
#ifndef KV_GO_EDGELOOPS_PRIVATE_H
#define KV_GO_EDGELOOPS_PRIVATE_H

#include <cstring>

#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/utils/utils_private.h"
#include "ki/geometry.h"
#include "ki/geomops_intersect.h"

// KiGoEdgeFlag bits.
constexpr KtNat32 kKvGoEdgeOpen = 0x2, kKvGoEdgeSplit = 0x10, kKvGoEdgeModule = 0x20,
                  kKvGoEdgeIntersection = 0x200, kKvGoEdgeForward = 0x400, kKvGoEdgeBackward = 0x800,
                  kKvGoEdgeCollapsed = 0x100000, kKvGoEdgeNew = 0x8000000;
constexpr KtNat32 kKvGoBridgeFlags = kKvGoEdgeNew | kKvGoEdgeModule;
constexpr KtNat32 kKvGoIsectEdgeFlags = kKvGoEdgeNew | kKvGoEdgeIntersection | kKvGoEdgeModule;

// Use flags.
constexpr KtNat8 kKvGoUseForward = KI_EDGE_USE_FORWARD, kKvGoUseBackward = KI_EDGE_USE_BACKWARD,
                 kKvGoUseDoubled = KI_EDGE_USE_DOUBLED;

constexpr KtStatus kKvGoLostEdge = KI_SEVERITY_ERROR;          // a polygon lost its last usable edge
constexpr KtStatus kKvGoPolygonFailed = KI_SEVERITY_ERROR | 2;  // this polygon cannot be done
constexpr KtStatus kKvGoBrokenWings = KI_STATUS_WARNING;        // the winged structure broke

// Record offsets of one layout (-1 when absent), read and written here only.
struct KvGoTopo {
  KtPrim prim = nullptr;
  KtInt32 e_next = -1, e_flags = -1, e_vref = -1, e_polys = -1, e_wings = -1;
  KtInt32 p_edge = -1, p_corners = -1, p_plane = -1, p_flags = -1, p_next = -1, p_loops = -1;
  KtInt32 v_pos = -1, v_next = -1, v_covert = -1, v_normal = -1;
  // From the layout's cached offsets; false when it lacks the winged-edge fields.
  bool bind(KtPrim primitive) noexcept;

  template <class T>
  static T get(const void *r, KtInt32 at) noexcept { return kv_go_get<T>(r, at); }
  template <class T>
  static void put(void *r, KtInt32 at, const T &v) noexcept { kv_go_set(r, at, v); }
  static constexpr KtInt32 kWord = KtInt32(sizeof(void *));

  KtEdge next(KtEdge e) const noexcept { return get<KtEdge>(e, e_next); }
  void set_next(KtEdge e, KtEdge n) const noexcept { put(e, e_next, n); }
  KtNat32 flags(KtEdge e) const noexcept { return get<KtNat32>(e, e_flags); }
  void set_flags(KtEdge e, KtNat32 f) const noexcept { put(e, e_flags, f); }
  void add_flags(KtEdge e, KtNat32 f) const noexcept { set_flags(e, flags(e) | f); }
  void clear_flags(KtEdge e, KtNat32 f) const noexcept { set_flags(e, flags(e) & ~f); }
  KtVref vref(KtEdge e) const noexcept { return get<KtVref>(e, e_vref); }
  void set_vref(KtEdge e, KtVref r) const noexcept { put(e, e_vref, r); }
  KtVert start(KtEdge e) const noexcept { return vref(e)->vertex; }
  KtVert end(KtEdge e) const noexcept { return vref(e)->next->vertex; }
  KtPoly poly(KtEdge e, int side) const noexcept { return get<KtPoly>(e, e_polys + side * kWord); }
  void set_poly(KtEdge e, int side, KtPoly p) const noexcept { put(e, e_polys + side * kWord, p); }
  bool interior(KtEdge e) const noexcept { return poly(e, 0) == poly(e, 1); }
  KtEdge wing(KtEdge e, int side) const noexcept { return get<KtEdge>(e, e_wings + side * kWord); }
  void set_wing(KtEdge e, int side, KtEdge w) const noexcept { put(e, e_wings + side * kWord, w); }

  KtEdge poly_edge(KtPoly p) const noexcept { return get<KtEdge>(p, p_edge); }
  void set_poly_edge(KtPoly p, KtEdge e) const noexcept { put(p, p_edge, e); }
  KtVref corners(KtPoly p) const noexcept { return get<KtVref>(p, p_corners); }
  void set_corners(KtPoly p, KtVref r) const noexcept { put(p, p_corners, r); }
  const KtFloat *plane(KtPoly p) const noexcept {
    return p_plane < 0 ? nullptr : reinterpret_cast<const KtFloat *>(static_cast<const char *>(static_cast<const void *>(p)) + p_plane);
  }
  KtFloat *plane_mut(KtPoly p) const noexcept {
    return reinterpret_cast<KtFloat *>(static_cast<char *>(static_cast<void *>(p)) + p_plane);
  }
  KtNat32 poly_flags(KtPoly p) const noexcept { return p_flags < 0 ? 0 : get<KtNat32>(p, p_flags); }
  void set_poly_flags(KtPoly p, KtNat32 f) const noexcept {
    if (p_flags >= 0) put(p, p_flags, f);
  }
  KtPoly poly_next(KtPoly p) const noexcept { return get<KtPoly>(p, p_next); }
  void set_poly_next(KtPoly p, KtPoly n) const noexcept { put(p, p_next, n); }
  KtEdgeLoop *loops(KtPoly p) const noexcept { return p_loops < 0 ? nullptr : get<KtEdgeLoop *>(p, p_loops); }
  void set_loops(KtPoly p, KtEdgeLoop *l) const noexcept {
    if (p_loops >= 0) put(p, p_loops, l);
  }
  const KtFloat *pos(KtVert v) const noexcept {
    return reinterpret_cast<const KtFloat *>(static_cast<const char *>(static_cast<const void *>(v)) + v_pos);
  }
  KtFloat *pos_mut(KtVert v) const noexcept {
    return reinterpret_cast<KtFloat *>(static_cast<char *>(static_cast<void *>(v)) + v_pos);
  }
  KtVert vert_next(KtVert v) const noexcept { return get<KtVert>(v, v_next); }
  void set_vert_next(KtVert v, KtVert n) const noexcept { put(v, v_next, n); }
};

// The start vertex of a use, its end, and the wing side it continues by.
inline KtVert kv_go_use_start(const KvGoTopo &t, const KtEdgeUse *u) noexcept {
  return u->flags & kKvGoUseForward ? t.start(u->edge) : t.end(u->edge);
}
inline KtVert kv_go_use_end(const KvGoTopo &t, const KtEdgeUse *u) noexcept {
  return u->flags & kKvGoUseForward ? t.end(u->edge) : t.start(u->edge);
}

// Calls f(polygon) over the polygon ring as it is when each is reached.
template <class F>
void kv_go_each_poly(const KvGoTopo &t, F f) noexcept {
  auto first = static_cast<KtPoly>(kv_go_ring_head(t.prim, KI_PROP_PRIM_POLYS));
  if (!first) return;
  KtPoly p = first;
  do {
    KtPoly n = t.poly_next(p);
    if (!f(p)) return;
    p = n;
  } while (p != first);
}

// The projection of a plane normal: kept axes (u, v) and whether the
// polygon faces up (its dropped component above 0).
struct KvGoProjection {
  int u, v;
  bool up;
};
KvGoProjection kv_go_projection(const KtFloat *normal) noexcept;

// Records (edgeloops/records.cpp).
KtStatus kv_go_loops_free_list_init() noexcept;
KtStatus kv_go_loops_free_list_term() noexcept;
KtEdgeUse *kv_go_use_new(KtEdge edge, KtNat8 flags) noexcept;
void kv_go_use_free(KtEdgeUse *u) noexcept;
KtEdgeLoop *kv_go_loop_new(KtNat8 kind) noexcept;
void kv_go_loop_free(KtEdgeLoop *l) noexcept;
KtNat32 kv_go_loop_length(const KtEdgeLoop *l) noexcept;
KtStatus go_add_to_edge_loop(KtEdgeLoop *loop, KtEdge edge, bool forward) noexcept;
KtStatus go_update_eloop(KtEdgeUse *use, KtEdge new_edge) noexcept;
void go_wipe_eloop(KtEdgeUse *use, const KvGoTopo &t) noexcept;
// Frees every loop of a ring with its uses (the walk flags cleared).
void kv_go_loops_release(KtEdgeLoop *ring, const KvGoTopo &t) noexcept;
KtStatus go_check_poly_edge(KtPrim p, KtEdge e, KtNat32 excluded, const KvGoTopo &t) noexcept;
bool go_pt_near_line(const KtFloat *p, const KtFloat *a, const KtFloat *b) noexcept;
bool go_point_near_edge(const KtFloat *p, const KtFloat *a, const KtFloat *b) noexcept;
void go_set_wings(KtEdge a, KtEdge b, const KvGoTopo &t, int mode) noexcept;
KtEdge go_create_new_edge(KtPrim p, KtPoly poly, const KvGoTopo &t, KtVert start, KtVert end, bool intersection,
                          bool link) noexcept;
// Links e into the primitive's edge ring right after its head.
void kv_go_link_edge(const KvGoTopo &t, KtEdge e) noexcept;
// Unlinks e from the edge ring and destroys it.
KtStatus kv_go_delete_edge(const KvGoTopo &t, KtEdge e) noexcept;

// Walking and splitting (edgeloops/walk.cpp).
bool go_walk_and_check_a_loop(KtPoly poly, const KvGoTopo &t, KtEdge e, int side, bool *passed_back) noexcept;
KtEdgeLoop *go_walk_a_loop(KtPoly poly, const KvGoTopo &t, KtEdge e, int side) noexcept;
KtNat8 go_loop_classify(const KtEdgeLoop *loop, const KvGoTopo &t, int u, int v, bool up, bool shortcut) noexcept;
bool go_bdry_loop_inner(const KtEdgeLoop *loop, const KvGoTopo &t) noexcept;
// Moves each hole of *holes inside a container right behind it; the ring
// left in *holes held none.
void go_compare_holes_with_bdry(KtEdgeLoop *containers, KtEdgeLoop **holes, const KvGoTopo &t, int u, int v) noexcept;
KtPoly go_create_poly_from_loops(KtPrim p, const KvGoTopo &t, KtPoly poly, KtEdgeLoop *loops) noexcept;
// The polygon's loops classified and the polygon split, one per container.
KtStatus kv_go_split_by_loops(KtPrim p, KtPoly poly, const KvGoTopo &t) noexcept;

// Making and dissolving (edgeloops/create.cpp, edgeloops/destroy.cpp;
// kv_go_prim_create_loops and kv_go_prim_destroy_loops in ki/geomops_intersect.h).
KtStatus go_loop_link_loop(KtEdgeLoop *hole, const KvGoTopo &t, KtPoly poly, KtEdgeLoop *boundary) noexcept;

#endif
