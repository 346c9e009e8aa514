/*
** Reading and finishing a quad tree: corners, midpoints and the points
** along an edge; boundary edges; traversals of quads and of the vertices
** along their edges; sharing points across periodic seams, with
** neighbouring trees and along collapsed edges; and the tessellation of
** leaves, closing the restriction's T-junctions with each split edge's
** first midpoint. The modes 3 and 4 shapes are one table of rings.
** Runs on the thread that owns the tree; the current quad is its context's.
*/
#include "geometry/faceter/faceter_private.h"

namespace {

// May be null, so the callers here test it before they touch quads.current.
KtFacetContext *context() noexcept { return KvFacetGetContext(); }
void set_current(KtQuad *q) noexcept {
  if (KtFacetContext *c = context()) c->quads.current = q;
}
// An edge is on the boundary when a quad is missing on one side of it; a null edge is not.
bool boundary(const KtQuadEdge *e) noexcept { return e && (!e->left || !e->right); }

// A null point from a call-back means "leave this vertex as it is".
void replace(KtQuadVertex *v, void *point) noexcept {
  if (v && point) v->point = point;
}

// Both vertices take the shared point; the marked one no longer owns it.
void share_pair(KtQuadVertex *keep, KtQuadVertex *mark, KtQuadShareFunc share) {
  // Halves that meet in one vertex need no sharing, and marking it would take its point from its
  // only owner.
  if (!keep || !mark || keep == mark) return;
  void *p = share(keep->point, mark->point);
  if (!p) return;
  keep->point = mark->point = p;
  mark->flags |= KV_QUAD_VERTEX_SHARED;
}

// Shares the start points of paired leaf halves; false where the trees differ.
bool share_along(KtQuadEdge *a, KtQuadEdge *b, KtQuadShareFunc share, KtQuadShareNotifyFunc notify) {
  // Fails when just one of the two edges is split. Pairs shared before the mismatch stay shared:
  // nothing is rolled back.
  if (!a || !b || !a->first != !b->first) return false;
  if (a->first) return share_along(a->first, b->first, share, notify) && share_along(a->second, b->second, share, notify);
  if (notify) notify(nullptr, nullptr);
  // Only start points are paired here, so the far end of the whole edge is left to the caller.
  // With one split on both sides, the start and the midpoint are shared, the end is not.
  if (share) share_pair(a->start, b->start, share);
  return true;
}

// Pre-order walk. Over all quads, any non-zero result stops it and is returned. Over leaves, only
// results with bit 0x2 stop it: a leaf that returns 1 lets the walk go on and its 1 is dropped,
// while 3 ends the walk and is returned.
KtInt32 apply(KtQuad *q, KtQuadApplyFunc f, bool leaves) {
  if (!q) return 0;
  // Read before f runs, so children that f gives to a leaf are not visited in this walk.
  const KtInt32 n = q->child_count == 3 ? 3 : q->child_count;  // never the intermediate quad
  if (!leaves || !n) {
    // Set before the call so that f can ask KvCurrentQuad which quad it is working on.
    set_current(q);
    const KtInt32 r = leaves ? (n ? 0 : f(q)) : f(q);
    if (leaves ? (r & 0x2) : r) return r;
  }
  for (KtInt32 i = 0; i < n; ++i)
    if (const KtInt32 r = apply(q->children[i], f, leaves)) return r;
  return 0;
}

// Rings C0 M0 C1 M1 C2 M2 C3 M3 as 0-7; each row the polygons of one set
// of split edges (bits 0x1-0x8), triangles first as mode 3, then mode 4's.
struct Shape {
  KtNat8 count;
  // The corner count of each polygon; their sum is how much of ring the row uses, at most 6 * 4 =
  // 24.
  KtNat8 sizes[6];
  KtNat8 ring[24];
};
constexpr KtNat8 C0 = 0, M0 = 1, C1 = 2, M1 = 3, C2 = 4, M2 = 5, C3 = 6, M3 = 7;
// Indexed by the split mask. A leaf with s midpoints is a polygon of 4 + s corners and needs 2 + s
// triangles, from 2 in row 0x0 to 6 in row 0xF. All polygons run in ring direction, wrapping from
// 7 to 0, which keeps the winding the same across leaves; a changed row must keep this.
constexpr Shape kMode3[16] = {
    {2, {3, 3}, {C0, C1, C2, C0, C2, C3}},
    {3, {3, 3, 3}, {C0, M0, C3, M0, C1, C2, M0, C2, C3}},
    {3, {3, 3, 3}, {C1, M1, C0, M1, C2, C3, M1, C3, C0}},
    {4, {3, 3, 3, 3}, {C0, M0, C3, M0, C1, M1, M0, M1, C3, M1, C2, C3}},
    {3, {3, 3, 3}, {C2, M2, C1, M2, C3, C0, M2, C0, C1}},
    {4, {3, 3, 3, 3}, {C0, M0, C3, M0, M2, C3, M0, C1, M2, C1, C2, M2}},
    {4, {3, 3, 3, 3}, {C1, M1, C0, M1, C2, M2, M1, M2, C0, M2, C3, C0}},
    {5, {3, 3, 3, 3, 3}, {C3, C0, M2, C0, M0, M2, M0, C1, M1, M0, M1, M2, M1, C2, M2}},
    {3, {3, 3, 3}, {C3, M3, C2, M3, C0, C1, M3, C1, C2}},
    {4, {3, 3, 3, 3}, {C3, M3, C2, M3, C0, M0, M3, M0, C2, M0, C1, C2}},
    {4, {3, 3, 3, 3}, {C1, M1, C0, M1, M3, C0, M1, C2, M3, C2, C3, M3}},
    {5, {3, 3, 3, 3, 3}, {C2, C3, M1, C3, M3, M1, M3, C0, M0, M3, M0, M1, M0, C1, M1}},
    {4, {3, 3, 3, 3}, {C2, M2, C1, M2, C3, M3, M2, M3, C1, M3, C0, C1}},
    {5, {3, 3, 3, 3, 3}, {C1, C2, M0, C2, M2, M0, M2, C3, M3, M2, M3, M0, M3, C0, M0}},
    {5, {3, 3, 3, 3, 3}, {C0, C1, M3, C1, M1, M3, M1, C2, M2, M1, M2, M3, M2, C3, M3}},
    {6, {3, 3, 3, 3, 3, 3}, {C0, M0, M3, M0, C1, M1, C2, M2, M1, M2, C3, M3, M0, M1, M3, M2, M3, M1}},
};
// Mode 4 where it differs from mode 3: quads in place of triangle pairs.
struct Mode4 {
  KtNat8 split;
  Shape shape;
};
// Lists no midpoint, two opposite ones and three. Masks with one midpoint, two adjacent ones or
// all four are absent and keep their mode 3 row.
constexpr Mode4 kMode4[] = {
    {0x0, {1, {4}, {C0, C1, C2, C3}}},
    {0x5, {2, {4, 4}, {C0, M0, M2, C3, M0, C1, C2, M2}}},
    {0xA, {2, {4, 4}, {C0, C1, M1, M3, M3, M1, C2, C3}}},
    {0x7, {4, {4, 3, 3, 3}, {C3, C0, M0, M2, M0, C1, M1, M0, M1, M2, M1, C2, M2}}},
    {0xE, {4, {4, 3, 3, 3}, {C0, C1, M1, M3, M1, C2, M2, M1, M2, M3, M2, C3, M3}}},
    {0xD, {4, {4, 3, 3, 3}, {C1, C2, M2, M0, M2, C3, M3, M2, M3, M0, M3, C0, M0}}},
    {0xB, {4, {4, 3, 3, 3}, {C2, C3, M3, M1, M3, C0, M0, M3, M0, M1, M0, C1, M1}}},
};

}  // namespace

// Corners in ring order. The north edge runs from corner 3 to corner 2, against the ring, so its
// end comes before its start. On failure out is left untouched.
void *KvGetQuadCorners(KtQuad *quad, void *out[4]) noexcept {
  if (!quad || !out) return nullptr;
  KtQuadEdge *s = KvQuadFindEdge(quad, KV_QUAD_SOUTH), *n = KvQuadFindEdge(quad, KV_QUAD_NORTH);
  if (!s || !n) return nullptr;
  out[0] = s->start->point;
  out[1] = s->end->point;
  out[2] = n->end->point;
  out[3] = n->start->point;
  return out[3];
}

KtInt32 KvGetQuadMidVertices(KtQuad *quad, void *out[4]) noexcept {
  if (!quad || !out) return -1;
  KtInt32 found = 0;
  for (KtInt32 i = 0; i < 4; ++i) {
    KtQuadEdge *e = KvQuadFindEdge(quad, i);
    // The end of the first half is the midpoint of the edge; deeper splits are not reported.
    out[i] = e && e->first ? e->first->end->point : nullptr;
    found += out[i] != nullptr;
  }
  return found;
}

// count carries the room in out on entry and the number of points written on return. An edge split
// once gives three: start, midpoint, end. Points beyond the room are dropped without a sign.
KtInt32 KvGetQuadEdgeVertices(KtQuad *quad, KtInt32 i, KtInt32 *count, void **out) noexcept {
  if (!count) return 0;
  // The error goes into count, -1 for no quad and -2 for a bad side; the returned value is 0 in
  // both cases.
  if (!quad) return *count = -1, 0;
  if (i < 0 || i > 3) return *count = -2, 0;
  KtQuadEdge *e = KvQuadFindEdge(quad, i);
  const KtInt32 room = *count;
  KtInt32 n = 0;
  if (e && room >= 1 && out) {
    out[n++] = e->start->point;
    kv_fa_leaf_halves(e, [&](KtQuadEdge *h) {
      if (n < room) out[n++] = h->end->point;
    });
  }
  return *count = n;
}

KtInt32 KvQuadBoundaryEdge(KtQuad *quad, KtInt32 i) noexcept {
  // Wraps the side into 0-3 for negative values too: -1 gives (-1 + 4) % 4 = 3.
  return quad && boundary(KvQuadFindEdge(quad, ((i % 4) + 4) % 4)) ? 1 : 0;
}
KtNat32 KvFindBoundaryEdges(KtQuad *quad) noexcept {
  KtNat32 bits = 0;
  for (KtInt32 i = 0; i < 4; ++i)
    if (KvQuadBoundaryEdge(quad, i)) bits |= 1u << i;
  return bits;
}
KtInt32 KvBoundaryQuad(KtQuad *quad) noexcept { return KvFindBoundaryEdges(quad) ? 1 : 0; }
KtQuad *KvCurrentQuad(void) noexcept {
  KtFacetContext *c = context();
  return c ? c->quads.current : nullptr;
}
KtQuad *KvGetNeighbouringQuad(void) noexcept { return nullptr; }

KtInt32 KvApplyToQuad(KtQuad *root, KtQuadApplyFunc function, KtInt32 leaves_only) noexcept {
  if (!root || !function) return 0;
  return apply(root, function, leaves_only != 0);
}

// Goes once round the quad. Sides 2 and 3 run against the ring, so they are walked backward by
// their ends; a corner is thus visited once, with the bit of the side that begins there: corner 2
// gets 0x4, not 0x2.
void KvApplyToQuadVertices(KtQuad *quad, KtQuadVertexFunc function) noexcept {
  if (!quad || !function) return;
  for (KtInt32 i = 0; i < 4; ++i) {
    KtQuadEdge *e = KvQuadFindEdge(quad, i);
    const KtNat32 bit = 1u << i;
    if (i < 2) kv_fa_leaf_halves(e, [&](KtQuadEdge *h) { replace(h->start, function(h->start->point, bit)); });
    else kv_fa_leaf_halves_backward(e, [&](KtQuadEdge *h) { replace(h->end, function(h->end->point, bit)); });
  }
}

// Here each chosen side is walked whole, both ends included. With mask 0x3, corner 1 is visited
// twice, as the end of side 0 and the start of side 1, and the second call gets the point the
// first one left.
void KvApplyToQuadEdgeVertices(KtQuad *quad, KtNat32 mask, KtQuadVertexFunc function) noexcept {
  if (!quad || !function) return;
  for (KtInt32 i = 0; i < 4; ++i) {
    KtQuadEdge *e = KvQuadFindEdge(quad, i);
    if (!(mask & (1u << i)) || !e) continue;
    const KtNat32 bit = 1u << i;
    kv_fa_leaf_halves(e, [&](KtQuadEdge *h) { replace(h->start, function(h->start->point, bit)); });
    replace(e->end, function(e->end->point, bit));
  }
}

void KvShareQuadEdges(KtQuad *root, KtQuadShareFunc share) noexcept {
  if (!KvRootQuad(root) || !share) return;
  const KtNat32 period = KvGetQuadPeriod(root);
  KtQuadEdge *e[4];
  for (KtInt32 i = 0; i < 4; ++i) e[i] = KvQuadFindEdge(root, i);
  if (period & KV_QUAD_PERIODIC_U) {
    share_along(e[KV_QUAD_WEST], e[KV_QUAD_EAST], share, nullptr);
    // share_along leaves out the far ends. With V periodic as well, the V pass takes care of those
    // corners.
    if (!(period & KV_QUAD_PERIODIC_V)) share_pair(e[KV_QUAD_WEST]->end, e[KV_QUAD_EAST]->end, share);
  }
  if (period & KV_QUAD_PERIODIC_V) {
    share_along(e[KV_QUAD_SOUTH], e[KV_QUAD_NORTH], share, nullptr);
    // Periodic both ways, all four corners are one point: the U pass paired corner 0 with 1, the V
    // pass pairs 0 with 3, and this pairs 0 with 2.
    if (period & KV_QUAD_PERIODIC_U) share_pair(e[KV_QUAD_SOUTH]->start, e[KV_QUAD_NORTH]->end, share);
    else share_pair(e[KV_QUAD_SOUTH]->end, e[KV_QUAD_NORTH]->end, share);
  }
}

// Our vertices keep their points and the neighbour's are marked as shared. A side without a
// neighbour is skipped and does not count as failure; 0 means a mismatch, with the sides before it
// already shared.
KtInt32 KvQuadShareEdges(KtQuad *root, KtNat32 mask, KtQuadShareNotifyFunc notify, KtQuadShareFunc share) noexcept {
  if (!KvRootQuad(root) || (!notify && !share)) return 0;
  for (KtInt32 i = 0; i < 4; ++i) {
    KtQuad *n = root->root->neighbours[i];
    if (!(mask & (1u << i)) || !n) continue;
    // Our side i lies against the neighbour's opposite side: 1 meets 3, 2 meets 0. Opposite sides
    // run the same way, so starts pair with starts.
    KtQuadEdge *ours = KvQuadFindEdge(root, i), *theirs = KvQuadFindEdge(n, (i + 2) % 4);
    if (!share_along(ours, theirs, share, notify)) return 0;
    if (share) share_pair(ours->end, theirs->end, share);
  }
  return 1;
}

// Merges the points along an edge one after another: for A, M, B it calls share(A, M), then
// share(result, B). A null result leaves that vertex alone, and the next one is merged with the
// last point that was accepted.
void KvCollapseQuadEdges(KtQuad *quad, KtNat32 mask, KtQuadShareFunc share) noexcept {
  if (!quad || !share) return;
  for (KtInt32 i = 0; i < 4; ++i) {
    KtQuadEdge *e = KvQuadFindEdge(quad, i);
    if (!(mask & (1u << i)) || !e) continue;
    void *current = e->start->point;
    kv_fa_leaf_halves(e, [&](KtQuadEdge *h) {
      void *p = share(current, h->end->point);
      if (!p) return;
      h->end->point = h->start->point = current = p;
      h->end->flags |= KV_QUAD_VERTEX_SHARED;
    });
  }
}

namespace {

// One leaf's polygons, handed the context every emit passes on.
void tessellate_leaf(KtFacetContext *c, KtQuad *leaf, KtInt32 mode, KtQuadEmitFunc emit) noexcept {
  if (c) c->quads.current = leaf;
  void *ring[8] = {};
  KtNat32 split = 0;
  KtQuadEdge *e[4];  // a leaf holds its edges, unless it is a handed-over slot's
  for (KtInt32 i = 0; i < 4; ++i) e[i] = leaf->edges[i] ? leaf->edges[i] : KvQuadFindEdge(leaf, i);
  if (e[KV_QUAD_SOUTH] && e[KV_QUAD_NORTH]) {  // the corners as KvGetQuadCorners gives them
    ring[0] = e[KV_QUAD_SOUTH]->start->point, ring[2] = e[KV_QUAD_SOUTH]->end->point;
    ring[4] = e[KV_QUAD_NORTH]->end->point, ring[6] = e[KV_QUAD_NORTH]->start->point;
  }
  for (KtInt32 i = 0; i < 4; ++i) {
    ring[2 * i + 1] = e[i] && e[i]->first ? e[i]->first->end->point : nullptr;
    // A midpoint without a point counts as no split, so the table row never names an empty
    // midpoint.
    if (ring[2 * i + 1]) split |= 1u << i;
  }
  // Modes 0 to 2 emit a single polygon of the points present, in ring order: with only side 0
  // split, C0 M0 C1 C2 C3. Any other mode but 4 falls through to the mode 3 table.
  if (mode >= 0 && mode <= 2) {
    void *polygon[8];
    KtInt32 n = 0;
    for (void *p : ring)
      if (p) polygon[n++] = p;
    return emit(n, polygon, c);
  }
  const Shape *shape = &kMode3[split];
  if (mode == 4)
    for (const Mode4 &m : kMode4)
      if (m.split == split) shape = &m.shape;
  const KtNat8 *at = shape->ring;
  for (KtNat8 k = 0; k < shape->count; ++k) {
    // This array lives only for the emit call; a receiver that keeps the polygon must copy it.
    void *polygon[4];
    for (KtNat8 j = 0; j < shape->sizes[k]; ++j) polygon[j] = ring[*at++];
    emit(shape->sizes[k], polygon, c);
  }
}

}  // namespace

// Leaves the leaf as current quad afterwards, unlike KvTesselateQuad, which clears it.
void KvTesselateRestrictedLeafQuad(KtQuad *leaf, KtInt32 mode, KtQuadEmitFunc emit) noexcept {
  if (leaf && emit) tessellate_leaf(context(), leaf, mode, emit);
}

void KvTesselateQuad(KtQuad *root, KtInt32 mode, KtQuadEmitFunc emit) noexcept {
  if (!root) return;
  struct Leaf {
    static void tessellate(KtFacetContext *c, KtQuad *q, KtInt32 mode, KtQuadEmitFunc emit) {
      const KtInt32 n = q->child_count == 3 ? 3 : q->child_count;
      if (!n) return emit ? tessellate_leaf(c, q, mode, emit) : void();
      for (KtInt32 i = 0; i < n; ++i) tessellate(c, q->children[i], mode, emit);
    }
  };
  Leaf::tessellate(context(), root, mode, emit);
  set_current(nullptr);
}

// ---- Walks around a vertex ----

namespace {

// Corner numbers at the start and end of sides 0-3. They must agree with kCornerEdges, which lists
// the two sides that meet at a corner: side 2 runs from corner 3 to 2, and corner 2 joins sides 1
// and 2.
constexpr KtInt32 kStartCorner[4] = {0, 1, 3, 0}, kEndCorner[4] = {1, 2, 2, 3};
constexpr KtInt32 kCornerEdges[4][2] = {{0, 3}, {0, 1}, {1, 2}, {2, 3}};
constexpr int kWalkLimit = 64;  // edges around one vertex, far above what a tree makes

// The leaf half of e that ends or starts at v, other than `not_this`.
KtQuadEdge *leaf_at(KtQuadEdge *e, KtQuadVertex *v, KtQuadEdge *not_this) {
  KtQuadEdge *found = nullptr;
  kv_fa_leaf_halves(e, [&](KtQuadEdge *h) {
    if (!found && h != not_this && (h->start == v || h->end == v)) found = h;
  });
  return found;
}

// One turn about v from the leaf edge e, into the quad on that side.
KtQuadEdge *turn(KtQuadVertex *v, KtQuadEdge *e, bool ccw) {
  if (!v || !e || (e->start != v && e->end != v)) return nullptr;
  // Turning counter-clockwise, the quad lies left of an edge that leaves v and right of one that
  // arrives there; clockwise it is the other way round.
  KtQuad *q = ccw == (e->start == v) ? e->left : e->right;
  if (!q) return nullptr;
  for (KtInt32 i = 0; i < 4; ++i) {
    KtQuadEdge *side = KvQuadFindEdge(q, i);
    // The edge may be only a part of a larger quad's side, so the side is found by descent, not by
    // comparing pointers.
    if (KvRelativeQuadEdgeDepth(e, side) < 0) continue;
    if (side->start != v && side->end != v) return leaf_at(side, v, e);  // v inside a larger quad's edge
    const KtInt32 corner = side->start == v ? kStartCorner[i] : kEndCorner[i];
    // The next edge is on the other side meeting at this corner. If side 0 starts at v, the corner
    // is 0, its sides are 0 and 3, and the turn goes on to side 3.
    const KtInt32 other = kCornerEdges[corner][0] == i ? kCornerEdges[corner][1] : kCornerEdges[corner][0];
    return leaf_at(KvQuadFindEdge(q, other), v, nullptr);
  }
  return nullptr;
}

// At the boundary a counter-clockwise step can jump the gap outside the tree. At corner 0 of a
// lone quad with nothing left of side 3, it turns clockwise from side 3 to side 0, which is a
// boundary edge and is returned.
KtQuadEdge *step(KtQuadVertex *v, KtQuadEdge *e, bool ccw, bool stop) {
  if (KtQuadEdge *next = turn(v, e, ccw)) return next;
  if (!ccw || stop) return nullptr;
  // Along the boundary: clockwise through the inside to the next boundary edge.
  KtQuadEdge *at = e;
  for (int n = 0; n < kWalkLimit; ++n) {
    at = turn(v, at, false);
    if (!at || at == e) return nullptr;
    if (boundary(at)) return at;
  }
  return nullptr;
}

// The starting edge is offered to accept last, when the walk has come full circle, so it can
// itself be the result; if it is refused there, the answer is null. Without accept the first
// step's edge is returned.
KtQuadEdge *walk(KtQuadVertex *v, KtQuadEdge *e, bool ccw, bool stop, KtQuadAcceptFunc accept) {
  KtQuadEdge *at = e;
  for (int n = 0; n < kWalkLimit; ++n) {
    at = step(v, at, ccw, stop);
    if (!at) return nullptr;
    if (!accept || accept(v, at)) return at;
    if (at == e) return nullptr;
  }
  return nullptr;
}

}  // namespace

KtQuadVertex *KvQuadEdgeVertex(KtQuadEdge *edge, KtInt32 end) noexcept {
  return edge ? (end ? edge->end : edge->start) : nullptr;
}

KtQuadEdge *KvQuadVertexGetNextCCWQuadEdge(KtQuadVertex *vertex, KtQuadEdge *edge, KtInt32 stop_at_boundary,
                                           KtQuadAcceptFunc accept) noexcept {
  return walk(vertex, edge, true, stop_at_boundary != 0, accept);
}

// The stop flag is ignored: a clockwise walk ends at the boundary whatever the caller passes.
KtQuadEdge *KvQuadVertexGetNextCWQuadEdge(KtQuadVertex *vertex, KtQuadEdge *edge, KtInt32,
                                          KtQuadAcceptFunc accept) noexcept {
  return walk(vertex, edge, false, true, accept);
}
