/*
** Tile-and-cove of a trimmed quad tree: every quad carries a cell record
** of its kind (tile, cut, outside). A child of a cut cell is cut by the
** parent's pieces, or, when none reaches it, judged by its centre against
** the classification loops; a child of a tile or an outside cell inherits
** the kind. Outside cells are never refined. Leaves are then tessellated:
** tiles as plain quads, cut cells by the cove along their pieces.
**
** The quad tree's points are surface vertices, as on untrimmed trees, so
** neighbouring trees and the cove share them. Cell records come from the
** context's own free list; one thread works on one tree.
** At a non-zero faceting quality the cut cells are covered together, in
** one cove of the band along the trims (band.cpp). With a vertex test the
** tiles are triangulated through their boundary chains (silhouettes).
** When the loops were repaired, the points the cells added to their own
** copies go back into the trimming loops afterwards.
*/
#include <cassert>
#include <cmath>
#include <new>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_ids.h"
#include "ki/faceter_silhouette.h"
#include "ki/faceter_tile.h"
#include "ki/faceter_vertices.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kCellPolygonMax = 10;  // the restricted leaf hands at most an 8-gon

KtFacetContext *context() noexcept { return KvFacetGetContext(); }
kv_fa_tile_state *tile() noexcept {
  KtFacetContext *c = context();
  return c ? &c->tile : nullptr;
}
KtSurfaceCell *cell_of(KtQuad *q) noexcept { return static_cast<KtSurfaceCell *>(KvGetQuadData(q)); }
KtTrimmedRoot *root_record(KtQuad *q) noexcept { return static_cast<KtTrimmedRoot *>(KvGetRootQuadData(q)); }

KtSurfaceCell *create_surface_cell_ptr(KtInt32 kind, KtSegmentLoop *pieces, KtInt32 word) noexcept {
  kv_fa_tile_state *t = tile();
  auto *cell = t && t->cells ? static_cast<KtSurfaceCell *>(KiFreeListAllocate(t->cells)) : nullptr;
  if (cell) *cell = KtSurfaceCell{pieces, word, KtNat8(kind), 0};
  return cell;
}

void deallocate_surface_cell_ptr(void *data) noexcept {
  auto *cell = static_cast<KtSurfaceCell *>(data);
  kv_fa_tile_state *t = tile();
  if (!cell) return;
  KvDeallocateSegmentLoop(&cell->pieces, 1, nullptr);  // shared: records only
  if (t && t->cells) KiFreeListDeallocate(t->cells, cell);
}

// The cell's box from its corner vertices.
void box_of(KtQuad *q, KtDouble box[4]) noexcept {
  void *corner[4];
  KvGetQuadCorners(q, corner);
  const auto *sw = static_cast<const KtSurfaceVertex *>(corner[0]);
  const auto *ne = static_cast<const KtSurfaceVertex *>(corner[2]);
  box[0] = sw->u, box[1] = ne->u, box[2] = sw->v, box[3] = ne->v;
}

// After cells inserted points behind a ring's last point.
void reset_last_points(KtQuad *root) noexcept {
  KtTrimmedRoot *r = root_record(root);
  if (!r) return;
  for (KtSegmentLoop *list : {r->loops, r->cell_loops})
    for (KtSegmentLoop *l = list; l; l = kv_fa_next_loop(l))
      if ((l->flags & KV_SEGMENT_LOOP_RING) && l->first) l->last = last_of_segments(l);
}

void fail_memory() noexcept { kv_fa_mem_error(); }

void subdivide_surface_quad(KtQuad *quad, KtQuad **children, KtNat32 flag) noexcept {
  kv_fa_tile_state *t = tile();
  KtSurfaceCell *parent = cell_of(quad);
  const KtInt32 n = KvGetNumberOfQuadChildren(quad);
  for (KtInt32 i = 0; i < n; ++i) {
    KtQuad *child = KvGetQuadChild(quad, i);
    if (!child) continue;
    KtInt32 kind = parent ? parent->kind : KV_SURFACE_CELL_OUTSIDE;  // no record: nothing to tile
    KtSegmentLoop *pieces = nullptr;
    if (parent && parent->kind == KV_SURFACE_CELL_CUT) {
      KtDouble box[4];
      box_of(child, box);
      kind = classify_cell_wrt_loop_segments(box, parent->pieces, &pieces);
    }
    KtSurfaceCell *cell = create_surface_cell_ptr(kind, pieces, 0);
    if (!cell) {
      KvDeallocateSegmentLoop(&pieces, 1, nullptr);
      fail_memory();
    }
    KvSetQuadData(child, cell);
  }
  if (t && t->subdivided) t->subdivided(quad, children, flag);
}

KtNat8 converged_surface_quad(KtQuad *quad, KtQuad *parent) noexcept {
  kv_fa_tile_state *t = tile();
  const KtSurfaceCell *cell = cell_of(quad);
  if (!cell || cell->kind == KV_SURFACE_CELL_OUTSIDE || !t || !t->converged) return KV_QUAD_FINAL;
  return t->converged(quad, parent);
}

void *interpolate_surface_vertex(void *a, void *b) noexcept {
  return KvSurfaceVertexInterpolate(static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b));
}

void tesselate_quad_cell(KtInt32 count, void **points, void *) noexcept {
  kv_fa_tile_state *t = tile();
  assert(count <= kCellPolygonMax);
  if (!t || !t->polygon || count < 1 || count > kCellPolygonMax) return;
  KtSurfaceVertex *v[kCellPolygonMax];
  for (KtInt32 i = 0; i < count; ++i) v[i] = static_cast<KtSurfaceVertex *>(points[i]);
  t->polygon(count, v, 0);
}

KtStatus tile_triangle(void *a, void *b, void *c) noexcept {
  kv_fa_tile_state *t = tile();
  KtSurfaceVertex *v[3] = {static_cast<KtSurfaceVertex *>(a), static_cast<KtSurfaceVertex *>(b),
                           static_cast<KtSurfaceVertex *>(c)};
  if (t && t->polygon) t->polygon(3, v, 0);
  return KI_STATUS_OK;
}

KtStatus make_list(kv_fa_tile_state &t, bool thread_safe) noexcept {
  t.cells = KiFreeListCreate(KI_FREE_LIST_FACET_SURFACE_CELL, sizeof(KtSurfaceCell));
  if (!t.cells) return KI_STATUS_BAD_ARGUMENT;
  if (thread_safe) KiFreeListThreadSafetySet(t.cells, 0);  // locked, as the thread copy's lists are
  t.respect_segments = 1;
  return KI_STATUS_OK;
}

std::vector<KtSegment *> points_of(const KtSegmentLoop *l) {
  std::vector<KtSegment *> out;
  KtSegment *last = l->last ? l->last : KvFindLastSegment(l->first);
  for (KtSegment *s = l->first; s; s = s == last ? nullptr : s->next) out.push_back(s);
  return out;
}

// The loop's chain relinked in this order; a ring closed again.
void relink(KtSegmentLoop *l, const std::vector<KtSegment *> &points, KtSegment *after_last) noexcept {
  if (points.empty()) {
    l->first = l->last = nullptr;
    return;
  }
  for (size_t i = 0; i + 1 < points.size(); ++i) points[i]->next = points[i + 1];
  l->first = points.front();
  l->last = points.back();
  l->last->next = (l->flags & KV_SEGMENT_LOOP_RING) ? l->first : after_last;
}

// The trimming and cell loops walked together; the cursor passes only
// loops that were given a cell loop.
void update_loops(KtTrimmedRoot *r) noexcept {
  KtSegmentLoop *cell = r->cell_loops;
  for (KtSegmentLoop *l = r->loops; l && cell; l = kv_fa_next_loop(l)) {
    const KtNat32 f = l->flags;
    const bool exterior = f & KV_SEGMENT_LOOP_EXTERIOR;
    if (f & KV_SEGMENT_LOOP_DEGENERATE) {
      if (exterior) continue;
      update_loop(l, cell);
    } else if (f & (0x008u | KV_SEGMENT_LOOP_HOLE | KV_SEGMENT_LOOP_BOX_BORDER | KV_SEGMENT_LOOP_OPEN)) {
      if (f & KV_SEGMENT_LOOP_REPAIRED) update_loop(l, cell);
    } else if (f & KV_SEGMENT_LOOP_SINGLE) {
      if (exterior) continue;
    }
    cell = kv_fa_next_loop(cell);
  }
}

}  // namespace

void update_loop(KtSegmentLoop *a_loop, KtSegmentLoop *b_loop) noexcept {
  if (!a_loop || !b_loop || !a_loop->first || !b_loop->first || a_loop == b_loop) return;
  const bool ring = a_loop->flags & KV_SEGMENT_LOOP_RING;
  try {
    const std::vector<KtSegment *> a = points_of(a_loop), b = points_of(b_loop);
    KtSegment *a_after = ring ? nullptr : a.back()->next, *b_after = b.back()->next;
    if (b_loop->flags & KV_SEGMENT_LOOP_RING) b_after = nullptr;
    std::vector<KtSegment *> out, kept;  // A's new order, B's matched points
    out.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    long pa = -1;  // where A's last matched point sits in out
    const auto run_into_a = [&](size_t from, size_t to, size_t at) {
      out.insert(out.begin() + long(at), b.begin() + long(from), b.begin() + long(to));
    };
    while (i < a.size()) {
      if (j < b.size() && a[i]->user == b[j]->user) {
        out.push_back(a[i]);
        kept.push_back(b[j]);
        pa = long(out.size()) - 1;
        ++i, ++j;
        continue;
      }
      if (j >= b.size()) {  // B is used up: the rest of A stays
        out.push_back(a[i++]);
        continue;
      }
      // Passed over: points of A that B lacks (spikes taken out).
      size_t k = b.size();
      long sa = -1;
      while (i < a.size()) {
        for (k = j; k < b.size() && b[k]->user != a[i]->user; ++k) {}
        if (k < b.size()) break;
        out.push_back(a[i++]);
        sa = long(out.size()) - 1;
      }
      if (i == a.size()) {  // A ran out: B's remaining points go in after its last match
        const KtSegment *end = ring ? a.front() : nullptr;
        const bool after_a = end && pa >= 0 && KvSegmentBetweenSegments(out[size_t(pa)], a.back(), end);
        run_into_a(j, b.size(), after_a || pa < 0 ? out.size() : size_t(pa) + 1);
        j = b.size();
        break;
      }
      if (k > j) {
        if (pa < 0) run_into_a(j, k, 0);
        else if (sa >= 0 && KvSegmentBetweenSegments(out[size_t(pa)], out[size_t(sa)], a[i]))
          run_into_a(j, k, size_t(sa) + 1);
        else run_into_a(j, k, size_t(pa) + 1);
      }
      j = k;
    }
    if (j < b.size()) run_into_a(j, b.size(), out.size());  // A ended first: B's rest goes behind it
    relink(a_loop, out, a_after);
    relink(b_loop, kept, b_after);
  } catch (const std::bad_alloc &) {
    kv_fa_mem_error();  // the points stay where they are
  }
}

KtInt32 classify_cell_wrt_loop_segments(const KtDouble box[4], KtSegmentLoop *parent, KtSegmentLoop **pieces) noexcept {
  kv_fa_tile_state *t = tile();
  if (!t || !pieces) return KV_SURFACE_CELL_OUTSIDE;
  *pieces = nullptr;
  bool cut = false;
  for (KtSegmentLoop *l = parent; l; l = kv_fa_next_loop(l))
    cut |= KvClassifyCellWrtSegments(box, l, t->interpolate, pieces, 1, t->respect_segments) != 0;
  if (cut) return KV_SURFACE_CELL_CUT;
  if (!t->class_loops) return KV_SURFACE_CELL_OUTSIDE;
  const KtDouble u = 0.5 * (box[0] + box[1]), v = 0.5 * (box[2] + box[3]);
  KtInt32 inside = 0;
  for (const KtSegmentLoop *l = t->class_loops; l; l = kv_fa_next_loop(const_cast<KtSegmentLoop *>(l)))
    inside += KvPointInSegments(u, v, l);
  return inside % 2 ? KV_SURFACE_CELL_TILE : KV_SURFACE_CELL_OUTSIDE;
}

void KvSubdivideTrimmedSurface(KtQuad *root, KtQuadConvergedFunc converged, KtSegmentInterpolateFunc interpolate,
                               KtQuadNotifyFunc subdivided) noexcept {
  kv_fa_tile_state *t = tile();
  if (!root || !t) return;
  t->converged = converged, t->interpolate = interpolate, t->subdivided = subdivided;
  KtTrimmedRoot *r = root_record(root);
  t->class_loops = r ? r->class_loops : nullptr;
  KvSubdivideQuad(root, 1, 0, converged_surface_quad, interpolate_surface_vertex, subdivide_surface_quad);
  reset_last_points(root);
}

KtNat32 KvAlignTrimmedSurface(KtQuad *root, KtNat8 mask, KtSegmentInterpolateFunc interpolate,
                              KtQuadNotifyFunc subdivided) noexcept {
  kv_fa_tile_state *t = tile();
  if (!root || !t) return 0;
  t->interpolate = interpolate, t->subdivided = subdivided;
  KtTrimmedRoot *r = root_record(root);
  t->class_loops = r ? r->class_loops : nullptr;
  const KtNat32 result = KvQuadAlignEdges(root, mask, 1, interpolate_surface_vertex, subdivide_surface_quad);
  if (result && t->class_loops) reset_last_points(root);
  return result;
}

KtInt32 KvTileAndCove(KtQuad *quad) noexcept {
  kv_fa_tile_state *t = tile();
  KtSurfaceCell *cell = cell_of(quad);
  if (!t || !cell) return 0;
  switch (cell->kind) {
    case KV_SURFACE_CELL_CUT: {
      // The cove reads a cell's data as its pieces.
      KvSetQuadData(quad, cell->pieces);
      const KtStatus status = KvCoveSegmentsInCell(quad, t->setting, nullptr, t->polygon, t->vertex);
      KvSetQuadData(quad, cell);
      return KtInt32(status);
    }
    case KV_SURFACE_CELL_TILE:
      if (t->vertex) return KtInt32(KvTesselateSegVertexSilhoQuad(quad, tile_triangle, t->vertex));
      KvTesselateRestrictedLeafQuad(quad, t->setting, tesselate_quad_cell);
      return 0;
    default:
      return 0;
  }
}

KtStatus KvTileAndCoveSurface(KtQuad *root, KtInt32 setting, KtSegmentInterpolateFunc interpolate, KtInt32 word,
                              KtTilePolygonFunc polygon, KtSegmentFilterFunc vertex) noexcept {
  kv_fa_tile_state *t = tile();
  if (!root || !t) return KI_STATUS_BAD_ARGUMENT;
  t->interpolate = interpolate, t->polygon = polygon, t->word = word, t->vertex = vertex, t->setting = setting;
  KtTrimmedRoot *r = root_record(root);
  t->class_loops = r ? r->class_loops : nullptr;
  const KtStatus status = KvFacetGetQuality() ? KvTileAndCoveBetter(root) : KtStatus(KvApplyToQuad(root, KvTileAndCove, 1));
  if (r && r->repair) update_loops(r);
  return status;
}

void KvSetTileCoveRespectSegments(KtInt32 on) noexcept {
  if (kv_fa_tile_state *t = tile()) t->respect_segments = on;
}

void KvDeallocateTiledSurface(KtQuad *root, KtQuadDestroyFunc vertex_destroy) noexcept {
  kv_fa_tile_state *t = tile();
  if (!root || !t) return;
  // A tessellation that stopped early left the cells' points in the copies:
  // the trimming loops, which free their points' vertices, take them first.
  if (KtTrimmedRoot *r = root_record(root); r && r->repair) update_loops(r);
  deallocate_root_data(root_record(root));
  KvSetRootQuadData(root, nullptr);
  t->vertex_destroy = nullptr;  // the pieces share their points: only records go
  KvQuadDestroy(root, vertex_destroy, deallocate_surface_cell_ptr);
}

KtInt32 KvSegmentBetweenSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r) noexcept {
  if (!p || !q || !r) return 0;
  const KtDouble t1 = kv_fa_precision(1);
  bool known = false;
  KtDouble m = 0;
  if (kv_fa_close_to(q->x, r->x, t1)) {
    if (!kv_fa_close_to(p->x, q->x, t1)) return 0;
  } else {
    m = (p->x - q->x) / (r->x - q->x), known = true;
  }
  if (kv_fa_close_to(q->y, r->y, t1)) {
    if (!kv_fa_close_to(p->y, q->y, t1)) return 0;
  } else {
    const KtDouble m2 = (p->y - q->y) / (r->y - q->y);
    if (known && !kv_fa_close_to(m, m2, t1)) return 0;
    m = m2, known = true;
  }
  if (!known) return 0;
  const bool at_end = std::fabs(m - 1) < t1 * (2 + std::fabs(m));
  return (m > 0 || std::fabs(m) < t1) && m < 1 && !at_end ? 1 : 0;
}

KtStatus KvInitialiseTileAndCove() noexcept {
  kv_fa_tile_state *t = tile();
  if (!t || t->cells) return KI_STATUS_BAD_ARGUMENT;
  return make_list(*t, false);
}
KtStatus KvPurgeTileAndCove() noexcept {
  kv_fa_tile_state *t = tile();
  if (!t || !t->cells) return KI_STATUS_BAD_ARGUMENT;
  return KiFreeListPurge(t->cells);
}
KtStatus KvTerminateTileAndCove() noexcept {
  kv_fa_tile_state *t = tile();
  if (!t || !t->cells) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = KiFreeListDestroy(t->cells);
  t->cells = nullptr;
  return status;
}
KtStatus KvThreadInitialiseTileAndCove(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  return make_list(thread->tile, true);
}
KtStatus KvThreadTerminateTileAndCove(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = thread->tile.cells ? KiFreeListDestroy(thread->tile.cells) : KI_STATUS_OK;
  thread->tile.cells = nullptr;
  return status;
}
