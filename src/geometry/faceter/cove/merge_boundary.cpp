/*
** Merging a cell's clipped loops with its boundary: the open pieces that
** enter and leave the cell are joined by walking the boundary leaves
** counter-clockwise from where one piece leaves to where the next enters,
** every leaf end passed becoming a point, so neighbouring cells meet
** without cracks. Closed loops are copied; a cell holding only holes gets
** its whole boundary as an outer loop.
**
** Sides: 0 bottom (u rising), 1 right (v rising), 2 top (u falling),
** 3 left (v falling); a corner belongs to the side that starts there. The
** leaves of the four sides are chained, for one call, through their own
** right-child links (null in leaves) and undone before returning.
** Crossing records live in the context's cove state, grown by 16.
*/
#include <algorithm>
#include <cassert>
#include <cmath>

#include "geometry/faceter/faceter_private.h"
#include "ki/faceter_cove.h"
#include "ki/faceter_trim.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kGrowth = 16;

kv_fa_cove_state *cove() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->cove : nullptr;
}
KtDouble tol0() noexcept { return kv_fa_precision(0); }
KtDouble cove_tol() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? c->settings->cove_tolerance.load(std::memory_order_relaxed) : 10 * tol0();
}
bool close(KtDouble a, KtDouble b, KtDouble t) noexcept { return kv_fa_close_to(a, b, t); }

KtSegmentLoop *&next_of(KtSegmentLoop *l) noexcept { return kv_fa_next_loop(l); }

// A leaf's ends as parameter points (the quad vertices carry surface vertices).
KtSurfaceVertex *vertex_of(KtQuadVertex *v) noexcept { return static_cast<KtSurfaceVertex *>(v->point); }
bool leaf(const KtQuadEdge *e) noexcept { return !e->first; }
bool rising(int side) noexcept { return side < 2; }
KtSurfaceVertex *near_end(const KtQuadEdge *e, int side) noexcept {
  return vertex_of(rising(side) ? e->start : e->end);
}
KtSurfaceVertex *far_end(const KtQuadEdge *e, int side) noexcept {
  return vertex_of(rising(side) ? e->end : e->start);
}
// The coordinate along a side, growing in its walking direction.
KtDouble along(KtDouble u, KtDouble v, int side) noexcept {
  switch (side) {
    case 0: return u;
    case 1: return v;
    case 2: return -u;
    default: return -v;
  }
}

// Appends a side's leaves in walking order to its chain; the running position counts them.
void chain_quad_edge(kv_fa_cove_state &s, int side, KtQuadEdge *e, KtQuadEdge *&tail, KtNat32 &position) noexcept {
  // Iterative in-order walk: a side may hold tens of thousands of leaves.
  KtQuadEdge *stack[64];
  int depth = 0;
  stack[depth++] = e;
  while (depth) {
    KtQuadEdge *x = stack[--depth];
    if (leaf(x)) {
      if (tail) tail->second = x;
      else s.chain[side] = x;
      tail = x;
      ++position;
      continue;
    }
    assert(depth + 2 <= 64);  // edges halve at most KV_QUAD_LEVEL_STOP times
    if (rising(side)) stack[depth++] = x->second, stack[depth++] = x->first;
    else stack[depth++] = x->first, stack[depth++] = x->second;
  }
}

void begin_merge_seg_loops_with_bdy(kv_fa_cove_state &s, KtQuad *cell) noexcept {
  KtNat32 position = 0;
  for (int side = 0; side < 4; ++side) {
    s.chain[side] = nullptr;
    s.first_position[side] = position;
    KtQuadEdge *tail = nullptr;
    if (KtQuadEdge *e = KvQuadFindEdge(cell, side)) chain_quad_edge(s, side, e, tail, position);
  }
}

void end_merge_seg_loops_with_bdy(kv_fa_cove_state &s) noexcept {
  for (KtQuadEdge *&head : s.chain) {
    for (KtQuadEdge *e = head; e;) {
      KtQuadEdge *next = e->second;
      e->second = nullptr;
      e = next;
    }
    head = nullptr;
  }
}

// The crossing of point (u, v): its side, leaf and position; 0 when it is off the boundary.
int calculate_segment_int_data(const kv_fa_cove_state &s, const KtDouble r[4], KtDouble u, KtDouble v, KtDouble t,
                               KtCrossing &c) noexcept {
  int side;
  if (close(v, r[2], t)) side = u >= r[1] ? 1 : 0;
  else if (close(u, r[1], t)) side = v >= r[3] ? 2 : 1;
  else if (close(v, r[3], t)) side = u <= r[0] ? 3 : 2;
  else if (close(u, r[0], t)) side = v <= r[2] ? 0 : 3;
  else {
    c.position = 0, c.side = 0, c.leaf = s.chain[0];
    return 0;
  }
  KtNat32 position = s.first_position[side];
  for (KtQuadEdge *e = s.chain[side]; e; e = e->second, ++position) {
    const KtSurfaceVertex *f = far_end(e, side);
    if (along(f->u, f->v, side) > along(u, v, side)) {
      c.leaf = e, c.position = position, c.side = KtNat8(side);
      return 1;
    }
  }
  side = (side + 1) % 4;
  c.leaf = s.chain[side], c.position = s.first_position[side], c.side = KtNat8(side);
  return 1;
}

void crossing_of(const kv_fa_cove_state &s, const KtDouble r[4], const KtSegment *p, KtCrossing &c) noexcept {
  if (!calculate_segment_int_data(s, r, p->x, p->y, tol0(), c)) calculate_segment_int_data(s, r, p->x, p->y, cove_tol(), c);
}

bool grow(kv_fa_cove_state &s) noexcept {
  const KtNat32 capacity = s.capacity + kGrowth;
  auto *records = static_cast<KtCrossing *>(KiReallocate(s.records, capacity * sizeof(KtCrossing)));
  if (!records) return false;
  s.records = records;
  auto *sorted = static_cast<KtCrossing **>(KiReallocate(s.sorted, capacity * sizeof(KtCrossing *)));
  if (!sorted) return false;
  s.sorted = sorted;
  s.capacity = capacity;
  return true;
}

// The point of a record along its side.
KtDouble along_of(const KtCrossing &c) noexcept { return along(c.segment->x, c.segment->y, c.side); }
bool same_place(const KtCrossing &a, const KtCrossing &b) noexcept {
  return a.side == b.side && close(along_of(a), along_of(b), tol0());
}

bool check_s_data(const kv_fa_cove_state &s) noexcept {
  for (KtNat32 i = 0; i < s.count; ++i)
    if (!s.sorted[i]->taken) return true;
  return false;
}

// The sorted record after the point at position along the boundary.
KtCrossing *find_next_segment_loop(const kv_fa_cove_state &s, KtNat32 position, KtDouble u, KtDouble v) noexcept {
  for (KtNat32 i = 0; i < s.count; ++i) {
    KtCrossing *c = s.sorted[i];
    if (c->position > position) return c;
    if (c->position == position) {
      const KtDouble a = along_of(*c), b = along(u, v, c->side);
      if (a > b && !close(a, b, tol0())) return c;
    }
  }
  return s.sorted[0];
}

bool end_is_after_start(const KtCrossing &exit, const KtCrossing &entry, KtDouble u, KtDouble v) noexcept {
  const KtDouble e = along(u, v, exit.side), b = along_of(entry);
  return e > b || close(e, b, tol0());
}

void append_vertex(KtSurfaceVertex *x) noexcept {
  const KtDouble p[2] = {x->u, x->v};
  KvNewSegment(p, x);
}

// The near ends of the leaves after the exit's up to and including the entry's.
void walk_boundary(const kv_fa_cove_state &s, const KtCrossing &exit, const KtCrossing &entry, bool round) noexcept {
  if (exit.leaf == entry.leaf && !round) return;
  KtQuadEdge *e = exit.leaf;
  int side = exit.side;
  KtNat32 steps = 0;
  do {
    e = e->second;
    while (!e) {
      side = (side + 1) % 4;
      e = s.chain[side];
    }
    append_vertex(near_end(e, side));
  } while (e != entry.leaf && ++steps < 0x7FFFFFFFu);
}

}  // namespace

KtSegmentLoop *KvMergeSegmentLoopsWithQuadBoundary(KtQuad *cell, const KtDouble r[4], KtSegmentLoop *loops) noexcept {
  kv_fa_cove_state *sp = cove();
  if (!cell || !r || !sp) return nullptr;
  kv_fa_cove_state &s = *sp;
  KtSegmentLoop *pieces = loops ? KvCopySegmentLoop(loops, 0x1, nullptr) : nullptr;
  if (loops && !pieces) return nullptr;
  KtSegmentLoop *closed = KvExtractSegmentLoops(&pieces, KV_SEGMENT_LOOP_RING);
  KtSegmentLoop *result = closed ? KvCopySegmentLoop(closed, 0x3, nullptr) : nullptr;
  KvDeallocateSegmentLoop(&closed, 0, nullptr);
  if (!pieces) {
    KtSegmentLoop *top = nullptr;
    for (KtSegmentLoop *l = result; l && !top; l = next_of(l))
      if (KvGetClosedSegmentLoopDepth(l, result) == 0) top = l;
    if (top && !(top->flags & KV_SEGMENT_LOOP_OUTER) && (top->flags & (KV_SEGMENT_LOOP_HOLE | KV_SEGMENT_LOOP_SINGLE))) {
      begin_merge_seg_loops_with_bdy(s, cell);
      KvBeginSegments();
      for (int side = 0; side < 4; ++side)
        for (KtQuadEdge *e = s.chain[side]; e; e = e->second) append_vertex(near_end(e, side));
      end_merge_seg_loops_with_bdy(s);
      result = KvEndSegments(KV_MERGED_LOOP_TYPE, result);
    }
    return result;
  }

  const KtInt32 warn = KvWarnOfNullSegments(0);
  begin_merge_seg_loops_with_bdy(s, cell);
  s.count = 0;
  bool failed = false;
  for (KtSegmentLoop *l = pieces; l && !failed; l = next_of(l)) {
    if (!l->first) continue;
    if (s.count == s.capacity && !grow(s)) {
      kv_fa_mem_error();
      failed = true;
      break;
    }
    KtCrossing &c = s.records[s.count];
    c = KtCrossing{l->first, l, 0, nullptr, 0, 0};
    crossing_of(s, r, l->first, c);
    ++s.count;
  }
  // Pointed at once all are in: a growth moves the records.
  for (KtNat32 i = 0; i < s.count; ++i) s.sorted[i] = &s.records[i];
  // Walking order: position, then along the side; a second entry at the same place goes.
  std::stable_sort(s.sorted, s.sorted + s.count, [](const KtCrossing *a, const KtCrossing *b) {
    return a->position != b->position ? a->position < b->position : along_of(*a) < along_of(*b);
  });
  KtNat32 kept = 0;
  for (KtNat32 i = 0; i < s.count; ++i)
    if (!kept || !same_place(*s.sorted[kept - 1], *s.sorted[i])) s.sorted[kept++] = s.sorted[i];
  if (kept > 1 && same_place(*s.sorted[kept - 1], *s.sorted[0])) --kept;
  s.count = kept;

  KtCrossing *current = s.count ? s.sorted[0] : nullptr, *started = nullptr;
  while (current && !failed && check_s_data(s)) {
    for (KtNat32 guard = 0; current->taken && guard <= s.count; ++guard)
      current = find_next_segment_loop(s, current->position, current->segment->x, current->segment->y);
    if (!started) {
      KvBeginSegments();
      started = current;
    }
    current->taken = 1;
    KtSegmentLoop *piece = current->loop;
    const KtDouble p0[2] = {piece->first->x, piece->first->y};
    KvPutSegment(p0, piece->first->user);
    KtCrossing exit = *current;
    KtDouble eu = p0[0], ev = p0[1];
    const bool single = piece->flags & KV_SEGMENT_LOOP_SINGLE;
    if (!single) {
      KtSegment *last = piece->last ? piece->last : KvFindLastSegment(piece->first);
      for (KtSegment *x = piece->first; x != last && x->next;) {
        x = x->next;
        const KtDouble p[2] = {x->x, x->y};
        KvNewSegment(p, x->user);
      }
      exit.segment = last;
      crossing_of(s, r, last, exit);
      eu = last->x, ev = last->y;
    }
    KtCrossing *next = find_next_segment_loop(s, exit.position, eu, ev);
    for (KtNat32 guard = 0; next->taken && next != started && guard <= s.count; ++guard)
      next = find_next_segment_loop(s, next->position, next->segment->x, next->segment->y);
    const bool round = exit.leaf == next->leaf &&
                       (end_is_after_start(exit, *next, eu, ev) || (single && next == current));
    walk_boundary(s, exit, *next, round);
    if (!check_s_data(s)) break;
    if (next->taken) {
      result = KvEndSegments(KV_MERGED_LOOP_TYPE, result);
      started = nullptr;
      current = next;
    } else {
      current = next;
    }
  }
  if (started) result = KvEndSegments(KV_MERGED_LOOP_TYPE, result);
  end_merge_seg_loops_with_bdy(s);
  KvWarnOfNullSegments(warn);
  KvDeallocateSegmentLoop(&pieces, 0, nullptr);
  return result;
}
