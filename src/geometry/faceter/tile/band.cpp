/*
** Band tiling of a trimmed quad tree (a non-zero faceting quality): the
** cut cells, the cut-away cells and the tiles whose border passes within
** 0.408 of a cell size of a trimming piece form a band; its outline is
** traced along the leaf edges into loops that keep the band on their
** left, the points the cells put into the trimming loops are thinned
** where they crowd, and the whole band is covered by one cove on the
** root. The tiles outside the band are tessellated as usual, so the two
** meet on the outline's quad vertices without cracks.
**
** Workload: one pass over the leaves to test edges, one to trace and
** tile, one cove of every trimming point. Edge flags 0x1 (too close) and
** 0x8 (traced) and the cell marks are set on the tree at hand, which is
** the calling thread's. Called from KvTileAndCoveSurface only.
*/
#include <cassert>
#include <new>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/faceter_tile.h"
#include "ki/faceter_trim.h"
#include "ki/geomops_ids.h"
#include "ki/matrix.h"
#include "ki/status.h"

namespace {

constexpr KtNat8 kTested = 0x1, kNearTrim = 0x2, kDone = 0x4;  // cell marks
constexpr KtNat8 kTooClose = 0x1, kTraced = 0x8;                // quad-edge flags
constexpr KtDouble kEdgeShare = 0.166666;                       // of a cell size squared
constexpr KtDouble kMeanShare = 0.66666;
constexpr KtNat32 kClosedBand = KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED;
constexpr int kTurnLimit = 64;  // edges round one vertex, far above what a tree makes

KtFacetContext *context() noexcept { return KvFacetGetContext(); }
KtSurfaceCell *cell_of(KtQuad *q) noexcept { return q ? static_cast<KtSurfaceCell *>(KvGetQuadData(q)) : nullptr; }
const KtSurfaceVertex *vertex_at(const KtQuadVertex *v) noexcept { return static_cast<const KtSurfaceVertex *>(v->point); }

// Kind 1 or 2, or a tile near a trim: in the band.
bool in_band(KtQuad *q) noexcept {
  const KtSurfaceCell *c = cell_of(q);
  assert(c);  // every quad of a trimmed tree carries one
  if (!c) return true;  // never tessellated: its memory ran out
  return c->kind != KV_SURFACE_CELL_TILE || (c->mark & (kTested | kNearTrim));
}
void mark_near(KtQuad *q) noexcept {
  if (KtSurfaceCell *c = cell_of(q); c && c->kind == KV_SURFACE_CELL_TILE) c->mark |= kNearTrim;
}

// Edges 0 and 1 have their quad on the left, 2 and 3 on the right.
KtQuad *far_side(KtQuadEdge *h, int side) noexcept { return side < 2 ? h->right : h->left; }

bool next_is_first(const KtSegmentLoop *l, const KtSegment *p) noexcept { return p->next == l->first; }

// f on each point of a loop, first through last; a ring once round, since
// cells put points in behind its last.
template <typename F>
void for_each_point(KtSegmentLoop *l, F &&f) {
  const bool ring = l->flags & KV_SEGMENT_LOOP_RING;
  KtSegment *last = ring ? nullptr : l->last ? l->last : KvFindLastSegment(l->first);
  for (KtSegment *p = l->first; p;) {
    KtSegment *next = p == last || next_is_first(l, p) ? nullptr : p->next;
    f(p);
    p = next;
  }
}

// True when a point of the pieces lies closer to S-E than the square root of threshold.
bool too_close(const KtSurfaceVertex *s, const KtSurfaceVertex *e, KtSegmentLoop *pieces, KtDouble threshold) noexcept {
  const KtDouble du = e->u - s->u, dv = e->v - s->v, length = KiSqrtFast(du * du + dv * dv);
  if (length <= 0) return false;
  const KtDouble nu = du / length, nv = dv / length;
  bool hit = false;
  for (KtSegmentLoop *l = pieces; l && !hit; l = kv_fa_next_loop(l)) {
    for_each_point(l, [&](KtSegment *p) {
      if (hit) return;
      const KtDouble pu = p->x - s->u, pv = p->y - s->v, g = pu * nu + pv * nv;
      KtDouble d;
      if (g < 0) d = pu * pu + pv * pv;
      else if (g > length) d = (p->x - e->u) * (p->x - e->u) + (p->y - e->v) * (p->y - e->v);
      else d = pu * pu + pv * pv - g * g;
      hit = d < threshold;
    });
  }
  return hit;
}

bool accept_cell_edge(KtQuadEdge *edge, KtSegmentLoop *pieces, KtDouble threshold) noexcept {
  return !too_close(vertex_at(edge->start), vertex_at(edge->end), pieces, threshold);
}

// Flags the edge's leaf halves and pulls the tiles beyond them into the band.
void flag_side(KtQuadEdge *e, int side) noexcept {
  kv_fa_leaf_halves(e, [&](KtQuadEdge *h) {
    if (h->flags & kTooClose) return;
    h->flags |= kTooClose;
    mark_near(far_side(h, side));
  });
}

// The leaf half of e at vertex v.
KtQuadEdge *half_at(KtQuadEdge *e, const KtQuadVertex *v) noexcept {
  KtQuadEdge *found = nullptr;
  kv_fa_leaf_halves(e, [&](KtQuadEdge *h) {
    if (!found && (h->start == v || h->end == v)) found = h;
  });
  return found;
}

// Every edge round the vertex too close, the tiles on both sides in the band.
void flag_corner(KtQuadVertex *v, KtQuadEdge *from) noexcept {
  KtQuadEdge *e = from;
  for (int n = 0; e && n < kTurnLimit; ++n) {
    e->flags |= kTooClose;
    mark_near(e->left);
    mark_near(e->right);
    e = KvQuadVertexGetNextCCWQuadEdge(v, e, 0, nullptr);
    if (e == from) break;
  }
}

KtInt32 flag_quad_edges(KtQuad *quad) noexcept {
  KtFacetContext *c = context();
  KtSurfaceCell *cell = cell_of(quad);
  if (!c || !cell) return 0;
  if (cell->kind == KV_SURFACE_CELL_OUTSIDE) {
    cell->mark |= kDone;
    return 0;
  }
  if (!cell->pieces) return 0;
  auto &band = c->quads.band;
  void *corner[4];
  KvGetQuadCorners(quad, corner);
  const auto *sw = static_cast<const KtSurfaceVertex *>(corner[0]), *ne = static_cast<const KtSurfaceVertex *>(corner[2]);
  const KtDouble width = ne->u - sw->u, height = ne->v - sw->v;
  band.width_sum += width, band.height_sum += height, ++band.count;
  bool failed[4] = {};
  KtQuadEdge *edges[4];
  for (int i = 0; i < 4; ++i) {
    edges[i] = KvQuadFindEdge(quad, i);
    KtQuadEdge *e = edges[i];
    if (!e) continue;
    bool beyond = false;  // a quad on the far side that is not cut away
    kv_fa_leaf_halves(e, [&](KtQuadEdge *h) {
      const KtSurfaceCell *o = cell_of(far_side(h, i));
      beyond |= o && o->kind != KV_SURFACE_CELL_OUTSIDE;
    });
    if (!beyond) continue;
    const KtDouble size = i == KV_QUAD_SOUTH || i == KV_QUAD_NORTH ? height : width;
    failed[i] = !accept_cell_edge(e, cell->pieces, kEdgeShare * size * size);
    if (failed[i]) flag_side(e, i);
  }
  // Corners 1 (south, east), 2 (east, north), 3 (north, west), 0 (west, south).
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    if (!failed[i] || !failed[j]) continue;
    KtQuadVertex *v = i == 0 ? edges[0]->end : i == 1 ? edges[1]->end : i == 2 ? edges[2]->start : edges[3]->start;
    flag_corner(v, half_at(edges[i], v));
  }
  cell->mark |= kTested;
  return 0;
}

// ---- Outline tracing ----

KtSegment *new_point(const KtQuadVertex *v) noexcept {
  const KtSurfaceVertex *x = vertex_at(v);
  const KtDouble uv[2] = {x->u, x->v};
  return KvCreateSegment(uv, v->point, nullptr);
}

bool add_vertex(const KtQuadVertex *v) noexcept {
  auto &band = context()->quads.band;
  KtSegment *s = new_point(v);
  if (!s) return false;
  band.last->next = s;
  band.last = s;
  return true;
}

// Exactly one side in the band, both sides there, not too close.
KtInt32 acceptable(KtQuadVertex *, KtQuadEdge *e) noexcept {
  if ((e->flags & kTooClose) || !e->left || !e->right) return 0;
  return in_band(e->left) != in_band(e->right) ? 1 : 0;
}

bool same_point(const KtSegment *a, const KtSegment *b) noexcept { return a->x == b->x && a->y == b->y; }

void free_chain(KtSegment *s) noexcept {
  while (s) {
    KtSegment *next = s->next;
    KvDeallocateSegment(&s, nullptr);
    s = next;
  }
}

KtSegmentLoop *last_loop(KtSegmentLoop *list) noexcept {
  while (list && kv_fa_next_loop(list)) list = kv_fa_next_loop(list);
  return list;
}

// An open chain joined with those found so far, by their end points.
bool join_open(KtSegment *first, KtSegment *last) noexcept {
  auto &band = context()->quads.band;
  KtSegmentLoop *before = nullptr, *after = nullptr;  // ends where we start; starts where we end
  for (KtSegmentLoop *l = band.open; l; l = kv_fa_next_loop(l)) {
    if (!before && same_point(l->last, first)) before = l;
    else if (!after && same_point(last, l->first)) after = l;
  }
  if (before && before == after) before = nullptr;
  if (before) {
    KtSegment *rest = first->next;
    KvDeallocateSegment(&first, nullptr);
    if (!rest) return true;
    before->last->next = rest;
    before->last = last;
    first = before->first;
  }
  if (after) {
    KtSegment *head = after->first;
    last->next = head->next;
    last = after->last == head ? last : after->last;
    KvDeallocateSegment(&head, nullptr);
    if (before) {  // three into one: the emptied record goes
      before->last = last;
      for (KtSegmentLoop **at = &band.open; *at; at = &kv_fa_next_loop(*at))
        if (*at == after) {
          *at = kv_fa_next_loop(after);
          break;
        }
      after->first = after->last = nullptr;
      kv_fa_next_loop(after) = nullptr;
      KvDeallocateSegmentLoop(&after, 0, nullptr);
    } else {
      after->first = first;
      after->last = last;
    }
  }
  if (before || after) return true;
  KtSegmentLoop *l = KvSegmentLoopCreate(KV_SEGMENT_LOOP_OPEN, first, last, band.open);
  if (!l) return false;
  band.open = l;
  return true;
}

// A chain whose two ends meet one and the same open chain closes it into a ring.
bool closes_open(KtSegment *first, KtSegment *last) noexcept {
  auto &band = context()->quads.band;
  for (KtSegmentLoop **at = &band.open; *at; at = &kv_fa_next_loop(*at)) {
    KtSegmentLoop *l = *at;
    if (l->first == l->last || !same_point(l->last, first) || !same_point(last, l->first)) continue;
    KtSegment *rest = first->next, *before_last = l->last;
    KvDeallocateSegment(&first, nullptr);
    if (rest != last) {  // our inner points go behind the chain's last
      l->last->next = rest;
      for (before_last = rest; before_last->next != last;) before_last = before_last->next;
    }
    KvDeallocateSegment(&last, nullptr);
    before_last->next = l->first;
    l->last = before_last;
    l->flags = kClosedBand;
    *at = kv_fa_next_loop(l);
    kv_fa_next_loop(l) = band.closed;
    band.closed = l;
    return true;
  }
  return false;
}

// Traces the band's outline from the leaf half at vertex s.
void process_quad_edge(KtQuadEdge *half, KtQuadVertex *s) noexcept {
  if (!half || (half->flags & (kTraced | kTooClose)) || !half->left || !half->right) return;
  if (in_band(half->left) == in_band(half->right)) return;
  auto &band = context()->quads.band;
  band.first = band.last = new_point(s);
  if (!band.first) {
    kv_fa_mem_error();
    return;
  }
  bool closed = false, ok = true;
  KtQuadEdge *e = half;
  KtQuadVertex *at = s;
  for (;;) {
    e->flags |= kTraced;
    KtQuadVertex *w = e->start == at ? e->end : e->start;
    at = w;
    if (w == s) {
      closed = true;
      break;
    }
    if (!(ok = add_vertex(w))) break;
    KtQuadEdge *next = KvQuadVertexGetNextCWQuadEdge(w, e, 0, acceptable);
    if (!next) break;
    if (next->flags & kTraced) {
      closed = w == s;
      break;
    }
    e = next;
  }
  KtSegment *first = band.first, *last = band.last;
  band.first = band.last = nullptr;
  assert(first != last);  // a half has two ends
  if (ok && closed) {
    last->next = first;
    if (KtSegmentLoop *l = KvSegmentLoopCreate(kClosedBand, first, last, band.closed)) {
      band.closed = l;
      return;
    }
    last->next = nullptr;
  } else if (ok && (closes_open(first, last) || join_open(first, last))) {
    return;
  }
  kv_fa_mem_error();
  free_chain(first);
}

KtInt32 generate_loops(KtQuad *quad) noexcept {
  KtSurfaceCell *cell = cell_of(quad);
  if (!cell || (cell->mark & kDone)) return 0;
  if (!in_band(quad)) {
    KvTileAndCove(quad);
    cell->mark |= kDone;
    return 0;
  }
  for (int i = 0; i < 4; ++i) {
    KtQuadEdge *e = KvQuadFindEdge(quad, i);
    if (i < 2) kv_fa_leaf_halves(e, [](KtQuadEdge *h) { process_quad_edge(h, h->start); });
    else kv_fa_leaf_halves_backward(e, [](KtQuadEdge *h) { process_quad_edge(h, h->end); });
  }
  return 0;
}

// ---- Thinning ----

bool interpolated(const KtSegment *p) noexcept {
  const auto *x = static_cast<const KtSurfaceVertex *>(p->user);
  return x && (x->flags & KV_FA_VERTEX_INTERPOLATED);
}
KtDouble distance(const KtSegment *a, const KtSegment *b) noexcept {
  const KtDouble du = a->x - b->x, dv = a->y - b->y;
  return KiSqrtFast(du * du + dv * dv);
}

// A copy of the loop owning its points, crowded interpolated points dropped; null when memory runs out.
KtSegmentLoop *thin_loop(KtSegmentLoop *l, KtDouble spacing) {
  std::vector<KtSegment *> points;
  for_each_point(l, [&](KtSegment *p) { points.push_back(p); });
  std::vector<KtSegment *> kept;
  for (size_t i = 0; i < points.size();) {
    KtSegment *p = points[i];
    if (i == 0 || !interpolated(p)) {
      kept.push_back(p), ++i;
      continue;
    }
    if (distance(p, kept.back()) < spacing) {
      ++i;
      continue;
    }
    size_t far = 0;
    for (size_t j = i + 1; j < points.size(); ++j) {
      if (distance(points[j], p) > spacing) {
        far = j;
        break;
      }
      if (!interpolated(points[j])) break;
    }
    if (far) kept.push_back(p), i = far;
    else ++i;
  }
  KtSegment *head = nullptr, *tail = nullptr;
  for (KtSegment *p : kept) {
    KtSegment *copy = KvCopySegment(p, nullptr);
    if (!copy) {
      if (tail) tail->next = nullptr;
      free_chain(head);
      return nullptr;
    }
    copy->next = nullptr;
    if (tail) tail->next = copy;
    else head = copy;
    tail = copy;
  }
  const bool ring = (l->flags & KV_SEGMENT_LOOP_RING) != 0;
  if (ring && tail) tail->next = head;
  KtSegmentLoop *copy = KvSegmentLoopCreate(l->flags & ~KV_SEGMENT_LOOP_SHARED, head, tail, nullptr);
  if (!copy) {
    if (tail) tail->next = nullptr;
    free_chain(head);
  }
  return copy;
}

// The control's value, read quietly: module 22 may be absent.
struct QuickThreshold {
  QuickThreshold() noexcept {
    saved_ok = KvControlGetQuiet(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, &saved) == KI_STATUS_OK;
    if (!saved_ok) return;
    KtData off = saved;
    off.value.n32 = 0;
    KiControlSet(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, &off);
  }
  ~QuickThreshold() {
    if (saved_ok) KiControlSet(KI_CONTROL_GEOMOPS_QUICK_THRESHOLD, &saved);
  }
  QuickThreshold(const QuickThreshold &) = delete;
  QuickThreshold &operator=(const QuickThreshold &) = delete;
  KtData saved{};
  bool saved_ok = false;
};

}  // namespace

KtStatus KvTileAndCoveBetter(KtQuad *root) noexcept {
  KtFacetContext *c = context();
  KtSurfaceCell *top = cell_of(root);
  if (!c || !root || !top) return KI_STATUS_BAD_ARGUMENT;
  auto &band = c->quads.band;
  band = {};
  KvApplyToQuad(root, flag_quad_edges, 1);
  // No cut cell summed: nothing to thin (0/0 read as 0).
  band.width = band.count ? kMeanShare * band.width_sum / band.count : 0;
  band.height = band.count ? kMeanShare * band.height_sum / band.count : 0;
  KvApplyToQuad(root, generate_loops, 1);
  if (top->kind != KV_SURFACE_CELL_CUT) {  // every leaf was a plain tile or cut away
    KvDeallocateSegmentLoop(&band.closed, 1, nullptr);
    KvDeallocateSegmentLoop(&band.open, 1, nullptr);
    return KI_STATUS_OK;
  }
  KtInt32 reversed = 0;
  KvClassifyClosedSegmentLoops(band.closed, &reversed);
  band.loops = band.closed;
  if (KtSegmentLoop *end = last_loop(band.loops)) kv_fa_next_loop(end) = band.open;
  else band.loops = band.open;
  band.closed = band.open = nullptr;
  bool failed = false;
  const KtDouble spacing = (band.width + band.height) * 0.5;
  try {
    std::vector<KtSegmentLoop *> copies;
    for (KtSegmentLoop *l = top->pieces; l; l = kv_fa_next_loop(l)) {
      if (!l->first) continue;
      KtSegmentLoop *copy = thin_loop(l, spacing);
      if (!copy) {
        failed = true;
        break;
      }
      copies.push_back(copy);
    }
    for (size_t i = copies.size(); i-- > 0;) {  // in their order, in front
      kv_fa_next_loop(copies[i]) = band.loops;
      band.loops = copies[i];
    }
  } catch (const std::bad_alloc &) {
    failed = true;
  }
  if (failed) {
    kv_fa_mem_error();
  } else {
    const QuickThreshold careful;  // the band's loops are long: every ear searched
    KtSegmentLoop *pieces = top->pieces;
    top->pieces = band.loops;
    KvTileAndCove(root);
    top->pieces = pieces;
  }
  KvDeallocateSegmentLoop(&band.loops, 1, nullptr);
  return KI_STATUS_OK;
}
