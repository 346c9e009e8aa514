/*
** The root of a trimmed surface's quad tree: the trimming loops split into
** rings and open chains, the chains closed against the box's border,
** the whole set classified (kinds, orientation), shared copies made for
** the cells to cut and for the centre test, loop points just outside the
** box snapped onto it, and the root cell's kind decided.
**
** Spikes (points where a loop doubles back on itself) are repaired in
** copies: every spike leaves the classification loops; in the cell loops
** a spike into the material stays, one into the cut-away part goes. The
** repair word then says the cell loops are records of their own, to be
** reconciled with the trimming loops after tessellation. One thread
** works on one root with its context.
*/
#include <cmath>

#include "geometry/faceter/faceter_private.h"
#include "ki/diagnostics.h"
#include "ki/faceter_tile.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// Returns a reference, so callers both read and relink the list through it, and its address can
// serve as a tail or cursor pointer.
KtSegmentLoop *&next_of(KtSegmentLoop *l) noexcept { return kv_fa_next_loop(l); }

KtSegmentLoop *last_loop(KtSegmentLoop *l) noexcept {
  while (l && next_of(l)) l = next_of(l);
  return l;
}

// Cuts the list after its n-th loop; the rest.
KtSegmentLoop *cut_after(KtSegmentLoop *l, KtNat32 n) noexcept {
  // A count of zero means the first part is empty: nothing is cut and the whole list is the rest.
  if (!n) return l;
  // Starts at 1 because l already is the first loop. With n = 2 it steps once, and the cut falls
  // after the second loop.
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
    // A ring's last point leads back to its first, so the walk stops at last and not only at a
    // null.
    for (KtSegment *s = l->first; s; s = s == last ? nullptr : s->next) {
      // Takes y within tolerance of an edge as inside, because y is snapped only further down; a
      // point just off a corner can then move in both coordinates.
      const bool v_in = equal(s->y, box[2], t) || equal(s->y, box[3], t) || (s->y > box[2] && s->y < box[3]);
      bool out_u = false;
      if (equal(s->x, box[0], t)) {
        // Only the outer side moves. With box x from 0 to 2 and t = 1e-6, x = -1e-7 becomes 0,
        // while x = 1e-7 is left alone. A point far off in y keeps its x.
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
        // The flag covers both directions by now: set here it means y is beyond the box, set above
        // it means x is, and in that case y is not snapped.
        out_u = true;
      }
      beyond |= out_u;
    }
  }
  return beyond;
}

// The reversed set's outermost loop: the box's border, counter-clockwise.
KtSegmentLoop *box_border(const KtDouble box[4]) noexcept {
  // The box is held as x low, x high, y low, y high. A box of {0, 2, 0, 1} gives (0,0), (2,0),
  // (2,1), (0,1).
  const KtDouble at[4][2] = {{box[0], box[2]}, {box[1], box[2]}, {box[1], box[3]}, {box[0], box[3]}};
  KtSegment *first = nullptr, *last = nullptr;
  // Runs from the last corner to the first, since each new point is handed the one that follows
  // it. The first point made is therefore the chain's last.
  for (int i = 3; i >= 0; --i) {
    KtSegment *s = KvCreateSegment(at[i], nullptr, first);
    if (!s) {
      for (KtSegment *x = first; x;) {
        // The successor is read before the point is freed.
        KtSegment *n = x->next;
        KvDeallocateSegment(&x, nullptr);
        x = n;
      }
      return nullptr;
    }
    if (!last) last = s;
    first = s;
  }
  // The chain is closed into a ring only once the loop record exists; until then the points form a
  // plain chain that can be freed one by one.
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

constexpr KtNat32 kRingKindMask = 0x301u;  // ring, single point, degenerate
// Flags a loop keeps when it proves degenerate, and the flags it is then given.
constexpr KtNat32 kDegenerateKeep = 0x803u, kDegeneratePattern = 0x204u;
constexpr KtNat32 kExteriorPoint = KV_SEGMENT_LOOP_SINGLE | KV_SEGMENT_LOOP_EXTERIOR;
constexpr KtNat32 kPointOrDegenerate = KV_SEGMENT_LOOP_SINGLE | KV_SEGMENT_LOOP_DEGENERATE;

// A copy that could not be made: the ones made go, the caller sees none.
KtInt32 fail_copies(KtSegmentLoop **out) noexcept {
  KvDeallocateSegmentLoop(out, 1, nullptr);
  kv_fa_mem_error();
  return 0;
}

// The merged loops go, their copies in b taking over the points they share.
void release_merged(KtSegmentLoop *merged, KtSegmentLoop *b) noexcept {
  // Walks both lists in step, as b was made from merged loop by loop. When b could not be made, x
  // is null and each merged loop is destroyed whole.
  for (KtSegmentLoop *m = merged, *x = b; m;) {
    KtSegmentLoop *next = next_of(m);
    next_of(m) = nullptr;  // this record alone
    if (x && (x->flags & KV_SEGMENT_LOOP_SHARED) && x->first == m->first) {
      // The copy takes over the merged loop's own shared flag: if that loop owned its points the
      // copy now owns them, and if it only borrowed them the copy still borrows. Only the record m
      // may go then, or the copy would be left with freed points.
      x->flags = (x->flags & ~KV_SEGMENT_LOOP_SHARED) | (m->flags & KV_SEGMENT_LOOP_SHARED);
      KvDeallocateSegmentLoop(&m, 0, nullptr);
    } else {
      KvSegmentLoopDestroy(m, nullptr);
    }
    m = next;
    x = x ? next_of(x) : nullptr;
  }
}

// Unlinks the loop after *at (or the head) from its list and frees it.
void drop_loop(KtSegmentLoop **at) noexcept {
  KtSegmentLoop *l = *at;
  *at = next_of(l);
  KvSegmentLoopDestroy(l, nullptr);
}

// A single point or degenerate trimming loop classifies nothing: its
// classification copy goes, and its cell copy too when it bounds nothing
// the cells need (outer, or a point outside everything).
void drop_degenerate_copies(KtSegmentLoop *closed, KtSegmentLoop *&k1, KtSegmentLoop *&a) noexcept {
  // The cursors point at links, not loops, so dropping a loop moves the cursor to its successor.
  // The three lists must start in the same order with one copy per trimming loop, or the pairs
  // slip.
  KtSegmentLoop **at_k = &k1, **at_a = &a;
  for (KtSegmentLoop *l = closed; l && *at_k && *at_a; l = next_of(l)) {
    if (!(l->flags & kPointOrDegenerate)) {
      at_k = &next_of(*at_k), at_a = &next_of(*at_a);
      continue;
    }
    // Read before the drop, since the classification copy alone holds the kind found for this loop
    // and is freed on the next line.
    const KtNat32 kind = (*at_a)->flags;
    drop_loop(at_a);
    if ((kind & KV_SEGMENT_LOOP_OUTER) || (kind & kExteriorPoint) == kExteriorPoint) {
      drop_loop(at_k);
      l->flags |= KV_SEGMENT_LOOP_EXTERIOR;
    } else {
      (*at_k)->flags = ((*at_k)->flags & KV_SEGMENT_LOOP_KIND_KEEP) | kind;
      at_k = &next_of(*at_k);
    }
  }
}

// Open sets: the point loops leave the classification loops, and a point
// lying in the cut-away part leaves the cell loops.
void drop_exterior_points(KtSegmentLoop *open, KtSegmentLoop *&k2, KtSegmentLoop *&b, KtInt32 reversed) noexcept {
  // These go first, so the test below counts real rings only and a point loop is not tested
  // against its own copy.
  for (KtSegmentLoop **at = &b; *at;)
    if ((*at)->flags & kPointOrDegenerate) drop_loop(at);
    else at = &next_of(*at);
  KtSegmentLoop **at_k = &k2;
  for (KtSegmentLoop *l = open; l && *at_k; l = next_of(l)) {
    // The count is odd inside the rings. Normally an even count, 0, is cut away and equals
    // reversed = 0; in a reversed set the inside is cut away, and 1 equals reversed = 1.
    if ((l->flags & KV_SEGMENT_LOOP_SINGLE) && segment_in_segment_loops(l->first, b) == reversed) {
      drop_loop(at_k);
      l->flags |= KV_SEGMENT_LOOP_EXTERIOR;
    } else {
      at_k = &next_of(*at_k);
    }
  }
}

}  // namespace

// Makes new loop records over the same points, marked shared so that freeing them leaves the
// points alone. Null is the answer both for an empty list and for a failure, so callers must check
// whether the list had loops.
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

// Pairs the lists by position and stops at the shorter. The shared flag is masked out because the
// trimming loops own their points, whatever their copies do. Loops already marked degenerate keep
// their flags.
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

// Frees the record with its cell and classification loops. The trimming loops are only let go of,
// as they stay with the caller.
void deallocate_root_data(KtTrimmedRoot *root) noexcept {
  if (!root) return;
  KvDeallocateSegmentLoop(&root->cell_loops, 1, nullptr);
  KvDeallocateSegmentLoop(&root->class_loops, 1, nullptr);
  root->loops = nullptr;
  KiDeallocate(root);
}

KtSegmentLoop *copy_segment_loop(KtSegmentLoop *loop, KtNat32 mode) noexcept {
  if (!loop) return nullptr;
  KtSegmentLoop *next = next_of(loop);
  // The link is cut for the duration of the copy and restored afterwards, so the list is briefly
  // changed even though the loop is only read.
  next_of(loop) = nullptr;  // this loop alone
  KtSegmentLoop *copy = KvCopySegmentLoop(loop, mode, nullptr);
  next_of(loop) = next;
  return copy;
}

// Call-back for the classification copies: answering 0 for each spike lets all of them be removed.
KtInt32 segment_degenerate(KtSegment *, KtSegmentLoop *) noexcept { return 0; }

// Even-odd test over the rings; points and degenerate loops are left out by the mask. A point
// inside an outer ring and a hole within it counts 2 and gives 0, one inside the outer ring alone
// counts 1 and gives 1.
KtInt32 segment_in_segment_loops(const KtSegment *point, const KtSegmentLoop *list) noexcept {
  if (!point) return 0;
  KtInt32 inside = 0;
  for (const KtSegmentLoop *l = list; l; l = kv_fa_next_loop(const_cast<KtSegmentLoop *>(l)))
    if ((l->flags & kRingKindMask) == KV_SEGMENT_LOOP_RING) inside += KvPointInSegments(point->x, point->y, l);
  return inside & 1;
}

// Call-back that answers 1 when a spike's point lies in the material, which keeps the spike. The
// loops to test against come from the context, where process_degenerate_loops puts them before
// each repair.
KtInt32 segment_in_loop(KtSegment *point, KtSegmentLoop *) noexcept {
  KtFacetContext *c = context();
  if (!c || !point) return 0;
  const kv_fa_tile_state &t = c->tile;
  if (t.veto_mode == 1) return segment_in_segment_loops(point, t.veto_loops);
  if (!t.veto_loops) return 0;
  const bool outer = t.veto_loops->flags & KV_SEGMENT_LOOP_OUTER;
  // Inside an outer loop or outside a hole is material, so the answer is 1 when the two truths
  // agree.
  return (KvPointInSegments(point->x, point->y, t.veto_loops) != 0) == outer ? 1 : 0;
}

// Gives one copy per loop, in list order, and marks the originals that had spikes. Returns 1 when
// a loop was changed or is a single point, which tells KvPreprocessLoops that the cell loops need
// their own treatment.
KtInt32 generate_classification_loops(KtSegmentLoop *list, KtSegmentLoop **out) noexcept {
  *out = nullptr;
  KtSegmentLoop **tail = out;
  KtInt32 result = 0;
  for (KtSegmentLoop *l = list; l; l = next_of(l)) {
    KtSegmentLoop *copy = copy_segment_loop(l, 3);
    if (!copy) return fail_copies(out);
    KtInt32 n = 0;
    KtDouble sum = 0;
    if (KvProcessDegenerateLoop(copy, segment_degenerate, nullptr, &n, &sum)) {
      if (copy->flags & KV_SEGMENT_LOOP_DEGENERATE) {
        l->flags = (l->flags & kDegenerateKeep) | kDegeneratePattern;
      } else {
        l->flags |= KV_SEGMENT_LOOP_REPAIRED;
        // The copy needs the mark too, since copy_segment_loop_kinds later writes the copy's flags
        // back over the loop's.
        copy->flags |= KV_SEGMENT_LOOP_REPAIRED;
      }
      result = 1;
    } else {
      if (l->flags & KV_SEGMENT_LOOP_SINGLE) result = 1;
      // Nothing was changed, so the separate copy is given up for one made in mode 1.
      KvSegmentLoopDestroy(copy, nullptr);
      if (!(copy = copy_segment_loop(l, 1))) return fail_copies(out);
    }
    *tail = copy;
    tail = &next_of(copy);
  }
  return result;
}

// Builds the cell loops, repairing again only the loops marked as repaired, this time with
// segment_in_loop deciding for each spike. In mode 0 each loop is tested against its own partner
// in class_list, in mode 1 against the whole list.
KtInt32 process_degenerate_loops(KtSegmentLoop *list, KtSegmentLoop *class_list, KtInt32 mode,
                                 KtSegmentLoop **out) noexcept {
  *out = nullptr;
  KtFacetContext *c = context();
  if (!c) return 0;
  kv_fa_tile_state &t = c->tile;
  t.veto_mode = mode;
  if (mode == 1) t.veto_loops = class_list;
  KtSegmentLoop **tail = out;
  KtInt32 result = 0;
  KtSegmentLoop *veto = class_list;
  for (KtSegmentLoop *p = list; p; p = next_of(p), veto = mode == 0 && veto ? next_of(veto) : veto) {
    if (mode == 0) t.veto_loops = veto;
    KtSegmentLoop *copy = nullptr;
    if (p->flags & KV_SEGMENT_LOOP_REPAIRED) {
      if (!(copy = copy_segment_loop(p, 3))) return fail_copies(out);
      KtInt32 n = 0;
      KtDouble sum = 0;
      if (KvProcessDegenerateLoop(copy, segment_in_loop, nullptr, &n, &sum)) {
        result = 1;
      } else {
        KvSegmentLoopDestroy(copy, nullptr);
        // All spikes stayed, so the loop counts as unrepaired after all and does not raise the
        // result.
        p->flags &= ~KV_SEGMENT_LOOP_REPAIRED;
        if (!(copy = copy_segment_loop(p, 1))) return fail_copies(out);
      }
    } else {
      if ((p->flags & kExteriorPoint) == kExteriorPoint) result = 1;
      if (!(copy = copy_segment_loop(p, 1))) return fail_copies(out);
    }
    *tail = copy;
    tail = &next_of(copy);
  }
  return result;
}

KtInt32 KvPreprocessLoops(KtSegmentLoop **loops, KtQuad *root, KtDouble box[4], KtInt32 mode, KtInt32 strict,
                          KtInt32 *repair, KtInt32 *reversed, KtSegmentInterpolateFunc interpolate,
                          KtSegmentLoop **cell_loops, KtSegmentLoop **class_loops) noexcept {
  KtFacetContext *c = context();
  if (c) c->tile.preprocess_interpolate = interpolate;
  if (cell_loops) *cell_loops = nullptr;
  if (class_loops) *class_loops = nullptr;
  if (reversed) *reversed = 0;
  if (!loops || !*loops || !cell_loops || !class_loops || !reversed) return 0;
  // The caller's wish is read before the same word is cleared to serve as the answer.
  const bool fix = repair && *repair;
  if (repair) *repair = 0;
  // A box with its x limits inverted asks for the loops' own bounds, which are written into the
  // caller's array.
  if (box[1] < box[0]) KvGetSegmentLoopBound2d(*loops, box);
  // Takes rings and single points out of the list; what remains in *loops are the open chains.
  KtSegmentLoop *closed = KvExtractSegmentLoops(loops, KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_SINGLE);
  KtSegmentLoop *open = *loops;
  *loops = nullptr;
  KtSegmentLoop *a = nullptr, *b0 = nullptr, *b = nullptr, *k1 = nullptr, *k2 = nullptr;
  KtInt32 rc = 0, ro = 0;
  bool ran_out = false;
  if (closed) {
    rc = fix ? generate_classification_loops(closed, &a) : 0;
    if (!fix) a = share_segments(closed);
    ran_out = !a;
  }
  if (open && !ran_out) {
    if (c) c->tile.reversed = 0;
    if (fix) {
      // Repairs twice: first the open chains themselves, then the loops the merge with the border
      // makes of them, since closing a chain can produce new spikes.
      const KtInt32 r1 = generate_classification_loops(open, &b0);
      KtSegmentLoop *merged = b0 ? KvMergeSegmentLoopsWithQuadBoundary(root, box, b0) : nullptr;
      const KtInt32 r2 = merged ? generate_classification_loops(merged, &b) : 0;
      ro = r1 || r2;
      release_merged(merged, b);
      ran_out = !b0 || !merged || !b;
    } else {
      b = KvMergeSegmentLoopsWithQuadBoundary(root, box, open);
      ran_out = !b;
    }
  }
  KtInt32 ok = 0;
  if (!ran_out) {
    const KtNat32 na = KvSegmentLoopCount(a);
    // Closed and merged loops are classified as one set, because a loop's kind depends on the
    // others. The count na marks the seam where the list is parted again.
    KtSegmentLoop *all = join_segment_loops(a, b);
    ok = KvClassifyClosedSegmentLoops(all, reversed);
    a = na ? all : nullptr;
    b = cut_after(all, na);
  }
  if (c) c->tile.reversed = *reversed;
  const auto give_back = [&] {
    for (KtSegmentLoop **l : {&a, &b0, &b, &k1, &k2}) KvDeallocateSegmentLoop(l, 1, nullptr);
  };
  if (ran_out) {
    *loops = join_segment_loops(closed, open);
    give_back();
    return 0;
  }
  if (!ok) {  // no reference: taken as reversed, repaired loops as holes
    *reversed = 1;
    k1 = share_segments(closed);
    k2 = share_segments(open);
    *loops = join_segment_loops(closed, open);
    if ((closed && !k1) || (open && !k2)) {
      give_back();
      return 0;
    }
    for (KtSegmentLoop *l = k1; l; l = next_of(l))
      if (l->flags & (KV_SEGMENT_LOOP_DEGENERATE | KV_SEGMENT_LOOP_REPAIRED))
        l->flags = (l->flags & KV_SEGMENT_LOOP_KIND_KEEP) | KV_SEGMENT_LOOP_KIND_HOLE;
    KvDeallocateSegmentLoop(&a, 1, nullptr);
    KvDeallocateSegmentLoop(&b0, 1, nullptr);
    *cell_loops = join_segment_loops(k1, k2);
    *class_loops = b;
    // In strict mode this is a failure although both output lists are set, so the caller has to
    // free them.
    return strict ? 0 : 1;
  }
  // Must come before the cell copies are made: they are copied from the trimming loops and take
  // their kinds from them.
  copy_segment_loop_kinds(closed, a);
  bool made = true;
  if (!fix || mode == 0 || !rc) {
    k1 = share_segments(a);
    made = !a || k1;
  } else if ((rc = process_degenerate_loops(closed, a, 0, &k1)) == 1) {
    drop_degenerate_copies(closed, k1, a);
  }
  made = made && (!closed || k1);
  if (fix && mode == 0) {
    k2 = b0;  // the repaired copies serve the cells as they are
    // Ownership has passed to k2; left set, b0 would be freed below together with the cell loops.
    b0 = nullptr;
  } else if (!fix || !ro) {
    // The cells get the chains as they were, without the border pieces that the merge added for
    // classification.
    k2 = share_segments(open);
  } else if ((ro = process_degenerate_loops(open, b, 1, &k2)) == 1) {
    drop_exterior_points(open, k2, b, *reversed);
  }
  made = made && (!open || k2);
  KvDeallocateSegmentLoop(&b0, 1, nullptr);
  *loops = join_segment_loops(closed, open);
  if (!made) {
    give_back();
    return 0;
  }
  *cell_loops = join_segment_loops(k1, k2);
  *class_loops = join_segment_loops(a, b);
  // By now rc and ro may hold the second pass's answer: if every spike was kept, the word says 0
  // although the first pass found some.
  if (repair) *repair = rc || ro ? 1 : 0;
  return 1;
}

// Builds the root quad, its record and its cell. *root is set only when KV_TRIMMED_ROOT_MADE is
// returned; a surface trimmed away entirely has an answer of its own, apart from failure.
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
    // Nothing can fail from here on, so the quad takes the record and the cell only when both
    // exist.
    KvSetRootQuadData(q, record);
    KvSetQuadData(q, cell);
    *root = q;
    return KV_TRIMMED_ROOT_MADE;
  };
  // Without trimming loops the whole box is one uncut tile.
  if (!loops || !*loops) return attach(KV_SURFACE_CELL_TILE, nullptr);
  // A copy, because KvPreprocessLoops may write to its box and this one is const.
  KtDouble b[4] = {box[0], box[1], box[2], box[3]};
  KtInt32 repair = 1, reversed = 0;
  KtSegmentLoop *cell_loops = nullptr, *class_loops = nullptr;
  if (!KvPreprocessLoops(loops, q, b, 1, strict, &repair, &reversed, interpolate, &cell_loops, &class_loops)) {
    // The record does not hold the lists yet, so they are freed by hand here.
    KvDeallocateSegmentLoop(&cell_loops, 1, nullptr);
    KvDeallocateSegmentLoop(&class_loops, 1, nullptr);
    KiDeallocate(record);
    KvQuadDestroy(q, nullptr, nullptr);
    return KV_TRIMMED_ROOT_FAILED;
  }
  // From here deallocate_root_data frees the lists along with the record.
  record->repair = repair, record->loops = *loops, record->cell_loops = cell_loops, record->class_loops = class_loops;
  if (reversed) {
    KtSegmentLoop *border = box_border(box);
    if (!border) {
      deallocate_root_data(record);
      KvQuadDestroy(q, nullptr, nullptr);
      return KV_TRIMMED_ROOT_FAILED;
    }
    // With the border counted, a point in no trimming ring has a count of 1 and is material, and a
    // point inside one ring has 2 and is cut away.
    record->class_loops = join_segment_loops(border, record->class_loops);
  }
  // Done before the root cell is classified, so points a rounding error outside the box do not
  // count as beyond it. Points that really lie outside are only reported, and work goes on.
  if (snap_points(record->cell_loops, box)) {
    KiDiagnosticBegin(KI_SEVERITY_DEBUG, KV_FA_MSG_LOOP_OUTSIDE_BOX, KI_MODULE_FACETER);
    KiDiagnosticEnd();
  }
  // Set ahead of the classification below, which is passed only the box and the cell loops.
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
