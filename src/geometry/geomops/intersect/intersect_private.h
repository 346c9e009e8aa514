/*
** Polygon intersection: the crossing lists of a polygon's loops with the
** other polygon's plane, the pieces of the line of intersection inside
** both (KtPointOnLine chains), their insertion as edges, and the pair
** loops of KiPrimitiveReferenceIntersect and "Interpenetration". C++ only;
** included by src/geometry/geomops/intersect/ alone.
**
** All geometry is single precision. The state (epsilon, scratch, free
** lists) is module-wide and unlocked: one operation at a time, not
** re-entrant.
*/
#ifndef KV_GO_INTERSECT_PRIVATE_H
#define KV_GO_INTERSECT_PRIVATE_H

#include <vector>

#include "geometry/geomops/edgeloops/edgeloops_private.h"

// Segment classes.
constexpr KtNat32 kKvGoInside = 256, kKvGoOnBoundary = 512, kKvGoOutside = 1024;

constexpr KtInt32 kKvGoMsgBadState = 544;     // a classification state that is none of the three
constexpr KtInt32 kKvGoMsgEmptyInput = 545;   // warning: nothing to intersect
constexpr KtInt32 kKvGoMsgAlongEdge = 540;    // warning: a new edge's ends coincide

constexpr KtStatus kKvGoEmpty = 16;
constexpr KtStatus kKvGoInterrupted = 64;

struct KtIsectCrossing {
  KtNat8 code;         // KiIsectCode
  KtNat8 extra[3];     // codes merged into this crossing
  KtNat32 count;       // codes held while gathering; the segment class after
  KtVert vertex;       // on the other plane, or null inside an edge
  KtEdge identity;
  KtFloat point[3];
  KtFloat t;
  KtIsectCrossing *next;
};

struct KtPointOnLine {
  KtPointOnLine *next;
  KtNat32 klass;       // 256 starts a piece (or joins two), 1024 ends one
  KtFloat point[3];
  KtFloat t;
  KtVert vertex[2];    // of the first and the second polygon
  KtEdge edge[2];
  KtFloat line[2][3];  // the two-dimensional lines of those edges
};

// Module-wide intersection state, alive from initialise to terminate.
struct KvGoIsect {
  KtFreeList crossings = nullptr, points = nullptr;
  KtFloat eps = 1e-5f;  // go_lv_eps
  struct Corner {
    KtVert vertex;
    KtEdge edge;          // the edge that starts at it
    KtNat32 side;         // 1 below, 2 on, 4 above
    KtFloat delta;
    const KtFloat *pos;
  };
  std::vector<Corner> corners;  // scratch, kept between calls
  bool edge_error = false;
  // Boundary pieces lying on the other plane, one store per polygon of a pair.
  struct Piece {
    KtFloat a[3], b[3];
  };
  std::vector<Piece> stores[2];
  // The d0 quad, for one operation.
  KtPrim d0 = nullptr;
  KtPoly d0_poly = nullptr;
  KtVert d0_corners[4] = {};
};
KvGoIsect *kv_go_isect() noexcept;

KtStatus kv_go_isect_free_list_init() noexcept;
KtStatus kv_go_isect_free_list_term() noexcept;

KtFloat go_eval_geom_epsilon(const KtFloat bounds[6]) noexcept;
KtStatus go_poly_eval_bounds(const KtEdgeLoop *loops, const KvGoTopo &t, KtFloat out[6]) noexcept;
KtIsectCrossing *go_poly_intersect_plane(const KtFloat plane[4], KtPoly poly, const KvGoTopo &t,
                                         const KtFloat origin[3], const KtFloat dir[3], int which) noexcept;
KtStatus go_update_isect_ll(KtIsectCrossing **list, const KtFloat point[3], KtVert vertex, KtFloat t, KtEdge identity,
                            KtNat8 code) noexcept;
KtStatus go_clean_isect_ll(KtIsectCrossing *list) noexcept;
KtStatus go_classify_left_segments(KtIsectCrossing **list) noexcept;
KtStatus go_classify_right_segments(KtIsectCrossing **list) noexcept;
void kv_go_points_release(KtPointOnLine *chain) noexcept;
KtPointOnLine *kv_go_point_new() noexcept;

KtStatus go_poly_intersect_poly(KtPrim p1, KtPoly q1, const KvGoTopo &t1, KtPrim p2, KtPoly q2, const KvGoTopo &t2,
                                bool both) noexcept;
KtStatus go_prim_intersect_prim(KtPrim a, const KvGoTopo &ta, KtPrim b, const KvGoTopo &tb) noexcept;
// Every unordered pair of distinct polygons of a whose boxes meet, once each.
KtStatus go_prim_intersect_self(KtPrim a, const KvGoTopo &t, bool both) noexcept;

// The d0 quad and cuts along a plane (coplanar.cpp).
KtStatus go_init_d0() noexcept;
KtStatus go_term_d0() noexcept;
KtStatus go_process_on_on_store(const std::vector<KvGoIsect::Piece> &pieces, KtPrim p, KtPoly q,
                                const KvGoTopo &t) noexcept;
// Coplanar polygons: with bit 0 of KI_CONTROL_GEOMOPS_COPLANAR_FLAGS the edges of each primitive cut into the other polygon.
KtStatus kv_go_coplanar(KtPrim p1, KtPoly q1, const KvGoTopo &t1, KtPrim p2, KtPoly q2, const KvGoTopo &t2) noexcept;

// Edge insertion (insert.cpp).
KtStatus kv_go_add_intersect_edges(KtPrim p, KtPoly poly, const KvGoTopo &t, KtPointOnLine *chain, bool first) noexcept;
KtVert kv_go_create_vertex(KtPrim p, KtPoly poly, const KvGoTopo &t, KtEdge edge, const KtFloat point[3]) noexcept;
KtEdge go_split_edge(KtPrim p, KtPoly poly, const KvGoTopo &t, KtEdge e, KtVert v) noexcept;
KtEdge go_locate_rCW(KtEdge e, const KvGoTopo &t) noexcept;

#endif
