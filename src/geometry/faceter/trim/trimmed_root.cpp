/*
** The root of a trimmed surface's quad tree: the trimming loops split into
** rings and open chains, the chains closed against the box's border,
** the whole set classified (kinds, orientation), shared copies made for
** the cells to cut and for the centre test, loop points just outside the
** box snapped onto it, and the root cell's kind decided.
**
** Limits: the spike repair of the loops is not made; loops are used as
** they come (the repair word stays 0, so no reconciliation is needed
** after tessellation). One thread works on one root with its context.
*/
#include <cmath>

#include "geometry/faceter/faceter_private.h"
#include "ki/diagnostics.h"
#include "ki/faceter_tile.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

KtSegmentLoop *&next_of(KtSegmentLoop *l) noexcept { return kv_fa_next_loop(l); }

KtSegmentLoop *last_loop(KtSegmentLoop *l) noexcept {
  while (l && next_of(l)) l = next_of(l);
  return l;
}

// Cuts the list after its n-th loop; the rest.
KtSegmentLoop *cut_after(KtSegmentLoop *l, KtNat32 n) noexcept {
  if (!n) return l;
  for (KtNat32 i = 1; l && i < n; ++i) l = next_of(l);
  if (!l) return nullptr;
  KtSegmentLoop *rest = next_of(l);
  next_of(l) = nullptr;
  return rest;
}

// Equality by faceter tolerance 1, relative to the values' size.
bool equal(KtDouble a, KtDouble b, KtDouble t) noexcept { return std::fabs(a - b) < t * (1 + std::fabs(a) + std::fabs(b)); }

// Moves points just outside the box onto it; true when one lies beyond.
bool snap_points(KtSegmentLoop *list, const KtDouble box[4]) noexcept {
  const KtDouble t = KvGetFacetTolerance(1);
  bool beyond = false;
  for (KtSegmentLoop *l = list; l; l = next_of(l)) {
    KtSegment *last = l->last ? l->last : KvFindLastSegment(l->first);
    for (KtSegment *s = l->first; s; s = s == last ? nullptr : s->next) {
      const bool v_in = equal(s->y, box[2], t) || equal(s->y, box[3], t) || (s->y > box[2] && s->y < box[3]);
      bool out_u = false;
      if (equal(s->x, box[0], t)) {
        if (s->x < box[0] && v_in) s->x = box[0];
      } else if (equal(s->x, box[1], t)) {
        if (s->x > box[1] && v_in) s->x = box[1];
      } else if (s->x < box[0] || s->x > box[1]) {
        out_u = true;
      }
      if (equal(s->y, box[2], t)) {
        if (!out_u && s->y < box[2]) s->y = box[2];
      } else if (equal(s->y, box[3], t)) {
        if (!out_u && s->y > box[3]) s->y = box[3];
      } else if (s->y < box[2] || s->y > box[3]) {
        out_u = true;
      }
      beyond |= out_u;
    }
  }
  return beyond;
}

// The reversed set's outermost loop: the box's border, counter-clockwise.
KtSegmentLoop *box_border(const KtDouble box[4]) noexcept {
  const KtDouble at[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
  KtSegment *first = nullptr, *last = nullptr;
  for (int i = 3; i >= 0; --i) {
    KtSegment *s = KvCreateSegment(at[i], nullptr, first);
    if (!s) {
      for (KtSegment *x = first; x;) {
        KtSegment *n = x->next;
        KvDeallocateSegment(&x, nullptr);
        x = n;
      }
      return nullptr;
    }
    if (!last) last = s;
    first = s;
  }
  KtSegmentLoop *l = KvSegmentLoopCreate(KV_SEGMENT_LOOP_KIND_BOX_BORDER, first, last, nullptr);
  if (l) last->next = first;
  else
    for (KtSegment *x = first; x;) {
      KtSegment *n = x == last ? nullptr : x->next;
      KvDeallocateSegment(&x, nullptr);
      x = n;
    }
  return l;
}

KtFacetContext *context() noexcept { return KvFacetGetContext(); }

}  // namespace

KtSegmentLoop *share_segments(const KtSegmentLoop *list) noexcept {
  KtSegmentLoop *out = nullptr, **tail = &out;
  for (const KtSegmentLoop *l = list; l; l = kv_fa_next_loop(const_cast<KtSegmentLoop *>(l))) {
    KtSegmentLoop *c = KvSegmentLoopCreate(l->flags | KV_SEGMENT_LOOP_SHARED, l->first, l->last, nullptr);
    if (!c) {
      KvDeallocateSegmentLoop(&out, 0, nullptr);
      return nullptr;
    }
    *tail = c;
    tail = &next_of(c);
  }
  return out;
}

void copy_segment_loop_kinds(KtSegmentLoop *list, const KtSegmentLoop *kinds) noexcept {
  for (; list && kinds; list = next_of(list), kinds = kv_fa_next_loop(const_cast<KtSegmentLoop *>(kinds)))
    if (!(list->flags & KV_SEGMENT_LOOP_DEGENERATE))
      list->flags = ((list->flags & KV_SEGMENT_LOOP_KIND_KEEP) | kinds->flags) & ~KV_SEGMENT_LOOP_SHARED;
}

KtSegmentLoop *join_segment_loops(KtSegmentLoop *a, KtSegmentLoop *b) noexcept {
  if (!a) return b;
  next_of(last_loop(a)) = b;
  return a;
}

void deallocate_root_data(KtTrimmedRoot *root) noexcept {
  if (!root) return;
  KvDeallocateSegmentLoop(&root->cell_loops, 1, nullptr);
  KvDeallocateSegmentLoop(&root->class_loops, 1, nullptr);
  root->loops = nullptr;
  KiDeallocate(root);
}

KtInt32 KvPreprocessLoops(KtSegmentLoop **loops, KtQuad *root, KtDouble box[4], KtInt32, KtInt32 strict,
                          KtInt32 *repair, KtInt32 *reversed, KtSegmentInterpolateFunc interpolate,
                          KtSegmentLoop **cell_loops, KtSegmentLoop **class_loops) noexcept {
  KtFacetContext *c = context();
  if (c) c->tile.preprocess_interpolate = interpolate;
  if (cell_loops) *cell_loops = nullptr;
  if (class_loops) *class_loops = nullptr;
  if (reversed) *reversed = 0;
  if (!loops || !*loops || !cell_loops || !class_loops || !reversed) return 0;
  if (box[1] < box[0]) KvGetSegmentLoopBound2d(*loops, box);
  KtSegmentLoop *closed = KvExtractSegmentLoops(loops, KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_SINGLE);
  KtSegmentLoop *open = *loops;
  *loops = nullptr;
  // Shared copies only: the spike repair is not made.
  KtSegmentLoop *a = share_segments(closed), *k1 = nullptr, *k2 = nullptr, *b = nullptr;
  bool ran_out = closed && !a;
  if (open && !ran_out) {
    b = KvMergeSegmentLoopsWithQuadBoundary(root, box, open);
    k2 = share_segments(open);
    ran_out = !b || !k2;
  }
  KtInt32 ok = 0;
  if (!ran_out) {
    const KtNat32 na = KvSegmentLoopCount(a);
    KtSegmentLoop *all = join_segment_loops(a, b);
    ok = KvClassifyClosedSegmentLoops(all, reversed);
    a = na ? all : nullptr;
    b = cut_after(all, na);
  }
  if (c) c->tile.reversed = *reversed;
  *loops = join_segment_loops(closed, open);
  if (ran_out) {
    KvDeallocateSegmentLoop(&a, 1, nullptr);
    KvDeallocateSegmentLoop(&b, 1, nullptr);
    KvDeallocateSegmentLoop(&k2, 1, nullptr);
    return 0;
  }
  if (!ok) {  // no reference: taken as reversed, repaired loops as holes
    *reversed = 1;
    k1 = share_segments(closed);
    for (KtSegmentLoop *l = k1; l; l = next_of(l))
      if (l->flags & (KV_SEGMENT_LOOP_DEGENERATE | KV_SEGMENT_LOOP_REPAIRED))
        l->flags = (l->flags & KV_SEGMENT_LOOP_KIND_KEEP) | KV_SEGMENT_LOOP_KIND_HOLE;
    KvDeallocateSegmentLoop(&a, 1, nullptr);
    *cell_loops = join_segment_loops(k1, k2);
    *class_loops = b;
    if (repair) *repair = 0;
    return strict ? 0 : 1;
  }
  copy_segment_loop_kinds(closed, a);
  k1 = share_segments(a);
  *cell_loops = join_segment_loops(k1, k2);
  *class_loops = join_segment_loops(a, b);
  if (repair) *repair = 0;
  return 1;
}

KtInt32 KvCreateTrimmedSurfaceRoot(const KtDouble box[4], void *const corners[4], KtSegmentLoop **loops,
                                   KtInt32 strict, KtSegmentInterpolateFunc interpolate, KtQuad **root) noexcept {
  if (root) *root = nullptr;
  KtFacetContext *c = context();
  if (!box || !corners || !root || !c) return KV_TRIMMED_ROOT_FAILED;
  c->tile.interpolate = interpolate;
  KtQuad *q = KvRootQuadCreate(corners);
  if (!q) return KV_TRIMMED_ROOT_FAILED;
  auto *record = static_cast<KtTrimmedRoot *>(KiAllocate(sizeof(KtTrimmedRoot)));
  if (!record) {
    KvQuadDestroy(q, nullptr, nullptr);
    return KV_TRIMMED_ROOT_FAILED;
  }
  *record = KtTrimmedRoot{};
  // Records the cell of the root, or gives everything back.
  const auto attach = [&](KtInt32 kind, KtSegmentLoop *pieces) {
    KtSurfaceCell *cell = c->tile.cells ? static_cast<KtSurfaceCell *>(KiFreeListAllocate(c->tile.cells)) : nullptr;
    if (!cell) {
      KvDeallocateSegmentLoop(&pieces, 1, nullptr);
      deallocate_root_data(record);
      KvQuadDestroy(q, nullptr, nullptr);
      return KV_TRIMMED_ROOT_FAILED;
    }
    *cell = KtSurfaceCell{kind == KV_SURFACE_CELL_CUT ? pieces : nullptr, 0, KtNat8(kind), 0};
    KvSetRootQuadData(q, record);
    KvSetQuadData(q, cell);
    *root = q;
    return KV_TRIMMED_ROOT_MADE;
  };
  if (!loops || !*loops) return attach(KV_SURFACE_CELL_TILE, nullptr);
  KtDouble b[4] = {box[0], box[1], box[2], box[3]};
  KtInt32 repair = 0, reversed = 0;
  KtSegmentLoop *cell_loops = nullptr, *class_loops = nullptr;
  if (!KvPreprocessLoops(loops, q, b, 1, strict, &repair, &reversed, interpolate, &cell_loops, &class_loops)) {
    KvDeallocateSegmentLoop(&cell_loops, 1, nullptr);
    KvDeallocateSegmentLoop(&class_loops, 1, nullptr);
    KiDeallocate(record);
    KvQuadDestroy(q, nullptr, nullptr);
    return KV_TRIMMED_ROOT_FAILED;
  }
  record->repair = repair, record->loops = *loops, record->cell_loops = cell_loops, record->class_loops = class_loops;
  if (reversed) {
    KtSegmentLoop *border = box_border(box);
    if (!border) {
      deallocate_root_data(record);
      KvQuadDestroy(q, nullptr, nullptr);
      return KV_TRIMMED_ROOT_FAILED;
    }
    record->class_loops = join_segment_loops(border, record->class_loops);
  }
  if (snap_points(record->cell_loops, box)) {
    KiDiagnosticBegin(KI_SEVERITY_DEBUG, KV_FA_MSG_LOOP_OUTSIDE_BOX, KI_MODULE_FACETER);
    KiDiagnosticEnd();
  }
  c->tile.class_loops = record->class_loops;
  KtSegmentLoop *pieces = nullptr;
  const KtInt32 kind = classify_cell_wrt_loop_segments(box, record->cell_loops, &pieces);
  if (kind == KV_SURFACE_CELL_OUTSIDE) {
    deallocate_root_data(record);
    KvQuadDestroy(q, nullptr, nullptr);
    return KV_TRIMMED_ROOT_CUT_AWAY;
  }
  return attach(kind, pieces);
}
