/*
** Dividing and merging colinear vectors: stored vectors that overlap a
** new one on its line are cut at each other's ends and at the new
** vector's, so that overlapping stretches share their ends; each stretch
** keeps its highest-priority vector, with the others hung on it as
** alternatives. Everything runs along the new vector's major axis with a
** coordinate tolerance. Lists are check lists from the grid's free list;
** weights come from the module's list 0x190001.
*/
#include <algorithm>
#include <cmath>
#include <utility>

#include "render/hiddenline/store/hl_store.h"

namespace {

// Complement of the marks, so `flags &= kChainMarks` clears them and leaves the other bits alone.
constexpr KtNat32 kChainMarks = ~KV_HL_CHAIN_MARKS;
// Pairwise division makes pieces that are cut again in turn; past this
// many a pathological input stops being divided rather than run long.
constexpr KtInt32 kMaxPieces = 1 << 16;

KtHLVars &vars() noexcept { return *kv_hl_vars(); }

// The end indexes say which end holds each limit, in the form point() and params() take: 0 for the
// start, nonzero for the end. A vector running from 9 to 2 has lo 2 at end 1 and hi 9 at end 0.
struct Extent {
  KtFloat lo, hi;
  int lo_end, hi_end;
};

Extent extent(const KtHLVector *v, int axis) noexcept {
  Extent e;
  hl_vector_limits(v, axis, &e.lo, &e.lo_end, &e.hi, &e.hi_end);
  return e;
}

KtFloat *point(KtHLVector *v, int end) noexcept { return end ? v->end : v->start; }
KtFloat *params(KtHLVector *v, int end) noexcept { return end ? v->end_parameters : v->start_parameters; }

// A copy of v with its alternatives; the chain ends where a copy failed.
KtHLVector *copy_chain(const KtHLVector *v) noexcept {
  KtHLVector *head = hl_copy_vect(v);
  if (!head) return nullptr;
  KtHLVector *last = head;
  for (const KtHLVector *a = v->next_alternative; a; a = a->next_alternative) {
    KtHLVector *c = hl_copy_vect(a);
    if (!c) break;
    last->next_alternative = c;
    last = c;
  }
  return head;
}

// Moves end `end` of v and of each of its alternatives onto coordinate q.
void move_chain(KtHLVector *v, int axis, KtFloat q, int end) noexcept {
  // Each member is its own source, so its depth and parameters come from its own line; only
  // coordinate q is common. The same end index is used for all, which is why chains are aligned
  // when they are hung.
  for (KtHLVector *a = v; a; a = a->next_alternative) hl_modify_colinear_vector(a, axis, q, a, end);
}

// Visible wins over hidden: the receiver can turn visible here, but is never turned hidden.
void take_class(KtHLVector *to, const KtHLVector *from, KtNat32 bits) noexcept {
  if (from->flags & bits & KV_HL_VISIBLE) to->flags = (to->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN;
  if (from->flags & bits & KV_HL_SILHOUETTE) to->flags |= KV_HL_SILHOUETTE;
}

// Every member of a chain turned to run as p: the ones a vector carries
// turn with it, else a later cut would move their other ends.
void align_chain(const KtHLVector *p, KtHLVector *chain) noexcept {
  for (KtHLVector *a = chain; a; a = a->next_alternative) hl_alt_vect_align(p, a);
}

void free_node(KtHLCheckNode *n) noexcept { KiFreeListDeallocate(vars().grid.checks, n); }

}  // namespace

// Puts end k of t at coordinate q and interpolates everything else along s. With s from 2 to 10
// and q = 4, u is 0.25, so the result is three quarters start and one quarter end. s and t may be
// the same vector, hence the locals: nothing is written until all values are worked out.
void hl_modify_colinear_vector(const KtHLVector *s, int axis, KtFloat q, KtHLVector *t, int k) noexcept {
  const double d = double(s->end[axis]) - s->start[axis];
  // Within the source: a nearly square-on alternative would else be carried
  // far along its own line, out of the view its ends lie in.
  const double u = std::fabs(d) <= 1e-6 ? 0 : std::clamp((q - s->start[axis]) / d, 0.0, 1.0);
  KtFloat p[4], uv[2];
  for (int j = 0; j < 4; ++j) p[j] = KtFloat(s->start[j] * (1 - u) + s->end[j] * u);
  for (int j = 0; j < 2; ++j) uv[j] = KtFloat(s->start_parameters[j] * (1 - u) + s->end_parameters[j] * u);
  // Set exactly, because rounding, the clamp or u = 0 may have left another value, and pieces cut
  // at the same q must meet there.
  p[axis] = q;
  KtFloat *to = point(t, k), *tp = params(t, k);
  for (int j = 0; j < 4; ++j) to[j] = p[j];
  tp[0] = uv[0], tp[1] = uv[1];
  hl_update_pixel_bounds(t);
}

// Cuts n at p1 and p2: the outer parts are added to the list as copies and n itself shrinks to the
// middle, so the caller's node stays valid. With n 0..10, p1 = 3, p2 = 7, the list gains 0..3 and
// 7..10, n becomes 3..7 and the result is 2. A cut within t of an end is not made. Returns -1 when
// n does not reach into p1..p2, with n untouched.
int hl_divide_old_vect(KtHLVector *n, int axis, KtFloat p1, KtFloat t, KtFloat p2, KtHLCheckNode **list) noexcept {
  const Extent e = extent(n, axis);
  const KtFloat lo = e.lo + t, hi = e.hi - t;
  if (p1 >= hi || p2 <= lo) return -1;
  const bool cut1 = lo < p1 && p1 < hi, cut2 = lo < p2 && p2 < hi;
  int made = 0;
  if (cut1)
    if (KtHLVector *c = copy_chain(n)) {
      move_chain(c, axis, p1, e.hi_end);  // [lo, P1]
      if (hl_add_vector_checklist(c, 1, list, 0))
        ++made;
      else
        hl_dealloc_vect(c);
    }
  if (cut2)
    if (KtHLVector *c = copy_chain(n)) {
      move_chain(c, axis, p2, e.lo_end);  // [P2, hi]
      if (hl_add_vector_checklist(c, 1, list, 0))
        ++made;
      else
        hl_dealloc_vect(c);
    }
  // Trimmed only now, since both copies had to be taken from the whole of n. The trim goes ahead
  // even if a copy failed, so the result counts pieces listed, not cuts made.
  if (cut1) move_chain(n, axis, p1, e.lo_end);
  if (cut2) move_chain(n, axis, p2, e.hi_end);
  return made;
}

// Cuts each candidate at v's two ends; v is not cut. With v 2..8 and a candidate 0..5, the
// candidate becomes 2..5 and 0..2 goes to pieces. The outer parts go on a list of their own, so
// this walk never meets them.
KtInt32 hl_process_colinear_vectlist(KtHLVector *v, int axis, KtHLCheckNode *candidates, KtFloat t,
                                     KtHLCheckNode **pieces) noexcept {
  v->flags &= kChainMarks;
  const Extent ve = extent(v, axis);
  KtInt32 made = 0;
  for (KtHLCheckNode *c = candidates; c; c = c->next) {
    if (!c->vector) continue;
    c->vector->flags &= kChainMarks;
    KtFloat low, high;
    if (!hl_test_common_interval(v, axis, c->vector, t, &low, &high)) continue;
    const int r = hl_divide_old_vect(c->vector, axis, ve.lo, t, ve.hi, pieces);
    if (r > 0) made += r;
  }
  return made;
}

// Works in two passes: first every overlapping pair is cut at the ends of its common stretch, then
// stretches with equal ends are merged into one node. The second pass relies on the first, as it
// compares only whole extents.
void hl_divide_colinear_vectlist(KtHLVector *v, int axis, KtHLCheckNode **list, KtFloat t, KtInt32 *count) noexcept {
  const Extent ve = extent(v, axis);
  KtInt32 made = 0;
  for (KtHLCheckNode *a = *list; a; a = a->next) {
    if (!a->vector) continue;
    for (KtHLCheckNode *b = a->next; b && made < kMaxPieces; b = b->next) {
      if (!b->vector) continue;
      KtFloat lo1, hi1, lo2, hi2;
      // Tested again for each b because the cuts below shorten a. Without overlap with v no
      // further b matters, hence break; a b that misses a is merely skipped.
      if (!hl_test_common_interval(v, axis, a->vector, t, &lo1, &hi1)) break;
      if (!hl_test_common_interval(a->vector, axis, b->vector, t, &lo2, &hi2)) continue;
      if (!(hi1 > lo2 + t && hi2 - t > lo1)) continue;
      const KtFloat il = std::fmax(lo1, lo2), ih = std::fmin(hi1, hi2);
      const Extent ae = extent(a->vector, axis), be = extent(b->vector, axis);
      // Snaps each cut to an existing end, v's first, then a's, else b's, so that small
      // differences do not pile up. With v 0..10, a 2..12 and b 4..8, the common stretch is 4..8:
      // b stays whole and a becomes 4..8, with 2..4 and 8..12 added to the list.
      const KtFloat p1 = std::fabs(il - ve.lo) < t ? ve.lo : std::fabs(il - ae.lo) < t ? ae.lo : be.lo;
      const KtFloat p2 = std::fabs(ih - ve.hi) < t ? ve.hi : std::fabs(ih - ae.hi) < t ? ae.hi : be.hi;
      int r = hl_divide_old_vect(b->vector, axis, p1, t, p2, list);
      if (r > 0) made += r;
      r = hl_divide_old_vect(a->vector, axis, p1, t, p2, list);
      if (r > 0) made += r;
    }
  }
  *count += made;
  // Equal stretches merge: the one with priority keeps its node.
  for (KtHLCheckNode **sp = list; *sp;) {
    KtHLCheckNode *s = *sp;
    bool s_lost = false;
    if (s->vector)
      for (KtHLCheckNode **tp = &s->next; *tp;) {
        KtHLCheckNode *tn = *tp;
        KtHLVector *tv = tn->vector;
        KtDouble m, c;
        KtInt32 ym;
        // A vector with the other major axis and almost no slope hardly extends along this one, so
        // its limits here cannot be compared.
        if (!tv || hl_vector_line_equation(tv, &m, &c, &ym) || (ym != axis && !(std::fabs(m) > 1e-6))) {
          tp = &tn->next;
          continue;
        }
        const Extent se = extent(s->vector, axis), te = extent(tv, axis);
        if (!(std::fabs(te.lo - se.lo) < t && std::fabs(te.hi - se.hi) < t)) {
          tp = &tn->next;
          continue;
        }
        --*count;
        if (hl_vector_priority(s->vector, tv)) {
          *tp = tn->next;
          free_node(tn);
          if (!hl_alt_vect_assign(s->vector, &tv, t)) hl_dealloc_vect(tv);
        } else {
          KtHLVector *sv = s->vector;
          *sp = s->next;
          free_node(s);
          // A refused vector still belongs to the caller of hl_alt_vect_assign, so it is freed
          // here; its node has already gone.
          if (!hl_alt_vect_assign(tv, &sv, t)) hl_dealloc_vect(sv);
          // The link at sp already leads to the next node, so it must not advance. The winner is
          // still in the list and gets its own turn as s.
          s_lost = true;
          break;
        }
      }
    if (!s_lost) sp = &s->next;
  }
}

// Shares of the low and high end at a coordinate strictly inside v: for v 2..10 and coordinate 4
// they are 0.75 and 0.25. On an end or outside the result is 0 and weights is not written.
int hl_vector_weight(const KtHLVector *v, int axis, KtFloat weights[2], KtFloat coordinate) noexcept {
  const Extent e = extent(v, axis);
  if (!(e.lo < coordinate && coordinate < e.hi)) return 0;
  const KtFloat w = e.hi - e.lo <= 1e-6f ? 0 : (coordinate - e.lo) / (e.hi - e.lo);
  weights[0] = 1 - w, weights[1] = w;
  return 1;
}

int hl_check_weight_list(const KtHLWeightNode *list, KtFloat weight, KtFloat t) noexcept {
  for (; list; list = list->next)
    if (std::fabs(list->weight - weight) < t) return 1;
  return 0;
}

// Turns the candidates' ends that fall inside v into cut positions, as fractions from v's low end.
// With v 0..10 and a candidate 3..12, only 3 counts and gives 0.3. The list is added to, not
// cleared, so calls for candidates and pieces can share it. Here b bounds fractions, not
// coordinates.
KtInt32 hl_create_weight_list(const KtHLVector *v, int axis, KtHLCheckNode *candidates, KtFloat t,
                              KtHLWeightNode **weights) noexcept {
  const KtFloat b = 0.1f * t;
  KtInt32 added = 0;
  for (KtHLCheckNode *c = candidates; c; c = c->next) {
    if (!c->vector) continue;
    KtFloat low, high, w[2];
    if (!hl_test_common_interval(v, axis, c->vector, t, &low, &high)) continue;
    const Extent ne = extent(c->vector, axis);
    if (!(ne.hi - ne.lo > t)) continue;
    for (KtFloat x : {ne.lo, ne.hi}) {
      if (!hl_vector_weight(v, axis, w, x) || !(b < w[1] && w[1] < 1 - b) || hl_check_weight_list(*weights, w[1], b))
        continue;
      auto *n = static_cast<KtHLWeightNode *>(hl_take(vars().lists[0], sizeof(KtHLWeightNode)));
      // Without a node this cut is left out and v stays in one piece there.
      if (!n) continue;
      n->weight = w[1];
      KtHLWeightNode **at = weights;
      while (*at && !((*at)->weight > w[1])) at = &(*at)->next;
      // Inserted in rising order, which hl_divide_new_vect needs as it cuts from one weight to the
      // next.
      n->next = *at, *at = n;
      ++added;
    }
  }
  return added;
}

KtInt32 hl_divide_new_vect(KtHLVector *v, int i, int j, KtHLWeightNode *weights, KtHLCheckNode **list) noexcept {
  // Original ends are kept because every weight refers to the whole of v, not to what is left of
  // it.
  KtFloat pi[4], pj[4], ui[2], uj[2];
  for (int k = 0; k < 4; ++k) pi[k] = point(v, i)[k], pj[k] = point(v, j)[k];
  for (int k = 0; k < 2; ++k) ui[k] = params(v, i)[k], uj[k] = params(v, j)[k];
  auto at = [&](KtHLVector *t, int end, KtFloat w) {
    for (int k = 0; k < 4; ++k) point(t, end)[k] = pi[k] * (1 - w) + pj[k] * w;
    for (int k = 0; k < 2; ++k) params(t, end)[k] = ui[k] * (1 - w) + uj[k] * w;
  };
  KtInt32 made = 0;
  // Negative means no cut yet: the first copy keeps v's own end i, and v is left alone if there
  // were no weights.
  KtFloat previous = -1;
  for (KtHLWeightNode *n = weights; n;) {
    if (KtHLVector *c = hl_copy_vect(v)) {
      if (previous >= 0) at(c, i, previous);
      at(c, j, n->weight);
      if (hl_add_vector_checklist(c, 1, list, 1))
        ++made;
      else
        hl_dealloc_vect(c);
    }
    previous = n->weight;
    KtHLWeightNode *next = n->next;
    KiFreeListDeallocate(vars().lists[0], n);
    n = next;
  }
  if (previous >= 0) {
    at(v, i, previous);
    hl_update_pixel_bounds(v);
  }
  return made;
}

// Takes the first vector with both ends within t of v's out of the list and hands it to the
// caller. Unlinking matters: a vector left there would later be passed on a second time by
// hl_add_old_colinear.
KtHLVector *hl_match_colinear_vect(const KtHLVector *v, int axis, KtHLCheckNode **list, KtFloat t) noexcept {
  const Extent ve = extent(v, axis);
  for (KtHLCheckNode **p = list; *p; p = &(*p)->next) {
    KtHLVector *n = (*p)->vector;
    KtFloat low, high;
    if (!n || !hl_test_common_interval(v, axis, n, t, &low, &high)) continue;
    const Extent ne = extent(n, axis);
    if (std::fabs(ne.lo - ve.lo) < t && std::fabs(ne.hi - ve.hi) < t) {
      KtHLCheckNode *node = *p;
      *p = node->next;
      free_node(node);
      return n;
    }
  }
  return nullptr;
}

// Compares the ends paired as they run with the ends paired crosswise. For p 0 to 10 and a 9 to 1
// the sums are 162 and 2, so a is turned; a tie leaves it.
void hl_alt_vect_align(const KtHLVector *p, KtHLVector *a) noexcept {
  if (hl_screen_distsq(p->start, a->start) + hl_screen_distsq(p->end, a->end) >
      hl_screen_distsq(p->end, a->start) + hl_screen_distsq(p->start, a->end)) {
    for (int k = 0; k < 4; ++k) std::swap(a->start[k], a->end[k]);
    for (int k = 0; k < 2; ++k) std::swap(a->start_parameters[k], a->end_parameters[k]);
  }
}

// Hangs x on p. A result of 1 means x was taken over, perhaps folded into another vector and
// freed, so the caller must not use it again; 0 means x is still the caller's to free. The slot is
// not updated in either case.
int hl_alt_vect_assign(KtHLVector *p, KtHLVector **slot, KtFloat t) noexcept {
  KtHLVector *x = *slot;
  // Bucket lists are linked through the equation, so x must have left the buckets before it comes
  // here.
  hl_free_line_equation(x);
  if (!vars().keep_all) {
    // Done before any test, so both vectors share these bits even if x is then refused.
    for (KtNat32 bit : {KV_HL_SILHOUETTE, KV_HL_STARTS_INSIDE, KV_HL_ENDS_INSIDE})
      if ((p->flags | x->flags) & bit) p->flags |= bit, x->flags |= bit;
    if (!hl_test_lines_depth(p, x, 100.0 * t)) return 0;
    x->flags = p->flags & KV_HL_VISIBLE ? (x->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN
                                        : (x->flags | KV_HL_HIDDEN) & ~KV_HL_VISIBLE;
    if (p->next_alternative) {
      // With one place to fill, x replaces the present alternative only if it has priority over
      // it.
      if (!hl_vector_priority(x, p->next_alternative)) return 0;
      hl_dealloc_vect(p->next_alternative);
      p->next_alternative = nullptr;
    }
    // One alternative in this mode: what X carried goes, else chains grow
    // with every merge of a line drawn many times over.
    hl_dealloc_vect(x->next_alternative);
    x->next_alternative = nullptr;
    hl_alt_vect_align(p, x);
    p->next_alternative = x;
    return 1;
  }
  // Members of the same edge as P fold into P.
  KtHLVector *rest = nullptr, **tail = &rest;
  for (KtHLVector *m = x; m;) {
    KtHLVector *next = m->next_alternative;
    m->next_alternative = nullptr;
    if (hl_edge_common(p, m)) {
      take_class(p, m, KV_HL_VISIBLE | KV_HL_SILHOUETTE);
      hl_dealloc_vect(m);
    } else {
      *tail = m, tail = &m->next_alternative;
    }
    m = next;
  }
  // Everything x carried was folded into p and freed, which still counts as taken over.
  if (!rest) return 1;
  if (!p->next_alternative) {
    align_chain(p, rest);
    p->next_alternative = rest;
    return 1;
  }
  for (KtHLVector *m = rest; m;) {
    KtHLVector *next = m->next_alternative;
    m->next_alternative = nullptr;
    bool dropped = false;
    // Answer 1 drops m, answer 2 drops a in favour of m; the walk then goes on, so m can displace
    // several. In both cases the class passes between m and p, not to a.
    for (KtHLVector **ap = &p->next_alternative; *ap && !dropped;) {
      KtHLVector *a = *ap;
      const int r = hl_edge_common(a, m);
      if (r == 1) {
        take_class(p, m, KV_HL_VISIBLE | KV_HL_SILHOUETTE);
        hl_dealloc_vect(m);
        dropped = true;
      } else if (r == 2) {
        *ap = a->next_alternative;
        a->next_alternative = nullptr;
        take_class(m, p, KV_HL_VISIBLE | KV_HL_SILHOUETTE);
        hl_dealloc_vect(a);
      } else {
        ap = &a->next_alternative;
      }
    }
    if (!dropped) {
      hl_alt_vect_align(p, m);
      KtHLVector **ap = &p->next_alternative;
      while (*ap && !hl_vector_priority(m, *ap)) ap = &(*ap)->next_alternative;
      // Goes in before the first alternative that m has priority over.
      m->next_alternative = *ap, *ap = m;
    }
    m = next;
  }
  return 1;
}

// Keeps the list in order along the axis: v goes before the first vector that starts, give or take
// t, past its high end. With 0..3 and 7..10 listed, 3..7 lands between them. On 0 nothing was
// listed and v remains the caller's.
int hl_add_vector_enter_list(KtHLVector *v, int axis, KtFloat t, KtHLCheckNode **list, KtInt32 *count) noexcept {
  auto *n = static_cast<KtHLCheckNode *>(hl_take(vars().grid.checks, sizeof(KtHLCheckNode)));
  if (!n) return 0;
  n->vector = v, n->value = 1;
  const Extent ve = extent(v, axis);
  KtHLCheckNode **at = list;
  for (; *at; at = &(*at)->next) {
    const KtHLVector *o = (*at)->vector;
    if (o && extent(o, axis).lo + t > ve.hi) break;
  }
  n->next = *at, *at = n;
  ++*count;
  return 1;
}

// Moves every vector over to final_list and empties the source list; a vector that gets no node is
// freed.
void hl_add_old_colinear(int axis, KtHLCheckNode **list, KtHLCheckNode **final_list, KtFloat t,
                         KtInt32 *count) noexcept {
  for (KtHLCheckNode *n = *list; n;) {
    KtHLCheckNode *next = n->next;
    if (n->vector && !hl_add_vector_enter_list(n->vector, axis, t, final_list, count)) hl_dealloc_vect(n->vector);
    free_node(n);
    n = next;
  }
  *list = nullptr;
}

namespace {

struct Merge {
  KtHLCheckNode *candidates = nullptr, *pieces = nullptr;
  KtInt32 count = 0, piece_count = 0;
};

}  // namespace

// Returns the vector that survives. v_state tells what became of v: 1 it survives, 0 match took it
// over, -1 match won but refused it and the caller must free v. A losing match needs no such care,
// being hung or freed here.
KtHLVector *hl_merge_pair(KtHLVector *v, KtHLVector *match, KtFloat t, int *v_state) noexcept {
  if (hl_vector_priority(match, v)) {
    *v_state = hl_alt_vect_assign(match, &v, t) ? 0 : -1;
    return match;
  }
  if (!hl_alt_vect_assign(v, &match, t)) hl_dealloc_vect(match);
  *v_state = 1;
  return v;
}

// Merges v with the vectors in list without touching the buckets. On return list holds the old
// stretches no part of v matched, and second has gained v's cut pieces and the winners of their
// merges. Result 1 means v survives, 0 that another vector took it over, -1 that it has no line
// equation or was refused; on -1 v is still the caller's.
int kv_hl_process_colinear_list(KtHLVector *v, KtHLVectorNode **list, KtInt32 *count, KtHLVectorNode **second,
                                KtInt32 *second_count) noexcept {
  KtDouble m, c;
  KtInt32 ym;
  if (hl_vector_line_equation(v, &m, &c, &ym)) return -1;
  if (!*list) return 1;
  const KtFloat tau = vars().screen_tolerance, fine = tau / 2;
  Merge g;
  for (KtHLVectorNode *n = *list; n; n = n->next)
    if (hl_add_vector_checklist(n->vector, 0, &g.candidates, 1)) ++g.count;
  hl_destroy_vector_vectlist(*list);
  *list = nullptr, *count = 0;
  hl_divide_colinear_vectlist(v, ym, &g.candidates, fine, count);
  g.piece_count = hl_process_colinear_vectlist(v, ym, g.candidates, fine, &g.pieces);
  KtHLWeightNode *weights = nullptr;
  hl_create_weight_list(v, ym, g.candidates, fine, &weights);
  hl_create_weight_list(v, ym, g.pieces, fine, &weights);
  KtHLCheckNode *new_pieces = nullptr, *kept = nullptr;
  if (weights) {
    const Extent e = extent(v, ym);
    hl_divide_new_vect(v, e.lo_end, e.hi_end, weights, &new_pieces);
  }
  auto keep = [&](KtHLVector *k) {
    if (!hl_add_vector_checklist(k, 1, &kept, 0)) hl_dealloc_vect(k);
  };
  // Pieces are matched before v itself, and each match leaves its list, so no old vector merges
  // twice.
  for (KtHLCheckNode *n = new_pieces; n;) {
    KtHLCheckNode *next = n->next;
    KtHLVector *piece = n->vector, *match = hl_match_colinear_vect(piece, ym, &g.candidates, fine);
    if (!match && g.piece_count) match = hl_match_colinear_vect(piece, ym, &g.pieces, fine);
    int state = 1;
    keep(match ? hl_merge_pair(piece, match, tau, &state) : piece);
    if (state < 0) hl_dealloc_vect(piece);
    free_node(n);
    n = next;
  }
  int result = 1;
  // By now v is only its last stretch if it was cut; it is matched with the wider tolerance.
  KtHLVector *match = hl_match_colinear_vect(v, ym, &g.candidates, tau);
  if (!match) match = hl_match_colinear_vect(v, ym, &g.pieces, tau);
  if (match) {
    KtHLVector *keeper = hl_merge_pair(v, match, tau, &result);
    // A surviving v is reported by the result alone and is not put in second.
    if (keeper != v) keep(keeper);
  }
  KtHLCheckNode *ordered = nullptr;
  KtInt32 ordered_count = 0;
  hl_add_old_colinear(ym, &g.candidates, &ordered, tau, &ordered_count);
  hl_add_old_colinear(ym, &g.pieces, &ordered, tau, &ordered_count);
  for (KtHLCheckNode *n = ordered; n;) {
    KtHLCheckNode *next = n->next;
    // Pushed at the front, so list ends up running from the high end to the low.
    if (auto *node = static_cast<KtHLVectorNode *>(hl_take(vars().store.nodes, sizeof(KtHLVectorNode)))) {
      node->vector = n->vector, node->next = *list, *list = node, ++*count;
    } else {
      hl_dealloc_vect(n->vector);
    }
    free_node(n);
    n = next;
  }
  for (KtHLCheckNode *n = kept; n;) {
    KtHLCheckNode *next = n->next;
    if (auto *node = static_cast<KtHLVectorNode *>(hl_take(vars().store.nodes, sizeof(KtHLVectorNode)))) {
      node->vector = n->vector, node->next = *second, *second = node, ++*second_count;
    } else {
      hl_dealloc_vect(n->vector);
    }
    free_node(n);
    n = next;
  }
  return result;
}
