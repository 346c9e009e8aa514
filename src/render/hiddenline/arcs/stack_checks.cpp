/*
** Checks of the arc stacks before they are drawn: arcs of one stack that
** are the same edge are merged, the marks settled and the arc of highest
** priority put first, stacks whose arcs continue one another round the
** circle joined, and arcs that nearly close made full circles, their end
** points set from their angles. Pulling line ends onto arc ends and
** cutting arcs of different circles where they cross are not done here:
** the arcs are drawn as joined. Runs on the thread of the module's
** execution.
*/
#include <cmath>
#include <cstring>
#include <numbers>

#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

KtHLVars &vars() noexcept { return *kv_hl_vars(); }

// C's marks into B: visible over hidden, silhouette added.
void merge_marks(KtHLCircle *b, const KtHLCircle *c) noexcept {
  if (c->flags & KV_HL_VISIBLE) b->flags = (b->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN;
  if (c->flags & KV_HL_SILHOUETTE) b->flags |= KV_HL_SILHOUETTE;
}

void common_edge(KtHLDrivingEdge &d, const KtHLCircle *a) noexcept {
  hl_circle_drvedge(d, a, 0);
  d.start[2] = d.end[2] = KtFloat(a->depth);
  for (int j = 0; j < 2; ++j) d.start_parameters[j] = d.end_parameters[j] = -1;
}

void free_stack_arcs(KtHLCircle *a) noexcept {
  while (a) {
    KtHLCircle *n = a->next;
    hl_free_arc(a);
    a = n;
  }
}

// Steps 1-4 on one stack.
void settle(KtHLCircleStack *k, double t) noexcept {
  // Same edges: same primitive and user word, or the common-edge call-back.
  for (KtHLCircle **bp = &k->first; *bp;) {
    KtHLCircle *b = *bp;
    bool b_gone = false;
    for (KtHLCircle **cp = &b->next; *cp;) {
      KtHLCircle *c = *cp;
      int r = 0;
      if (b->primitive == c->primitive && b->user == c->user) {
        r = 1;
      } else if (vars().common_edge) {
        KtHLDrivingEdge db, dc;
        common_edge(db, b), common_edge(dc, c);
        r = vars().common_edge(&db, &dc);
      }
      if (r == 1) {
        merge_marks(b, c);
        *cp = c->next;
        hl_free_arc(c);
      } else if (r == 2) {
        merge_marks(c, b);
        *bp = b->next;
        hl_free_arc(b);
        b_gone = true;
        break;
      } else {
        cp = &c->next;
      }
    }
    if (!b_gone) bp = &b->next;
  }
  if (!k->first) return;
  // Marks.
  bool visible = false, silhouette = false;
  for (const KtHLCircle *a = k->first; a; a = a->next)
    visible |= (a->flags & KV_HL_VISIBLE) != 0, silhouette |= (a->flags & KV_HL_SILHOUETTE) != 0;
  for (KtHLCircle *a = k->first; a; a = a->next) {
    if (visible) a->flags = (a->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN;
    if (silhouette) a->flags |= KV_HL_SILHOUETTE;
  }
  // Priority: the best arc to the head.
  KtHLCircle **best = &k->first;
  for (KtHLCircle **a = &k->first; (*a)->next; a = &(*a)->next)
    if (!hl_circle_priority(*best, (*a)->next)) best = &(*a)->next;
  if (*best != k->first) {
    KtHLCircle *h = *best;
    *best = h->next;
    h->next = k->first, k->first = h;
  }
  // Depth: arcs at the head's depth right behind it, in their order.
  KtHLCircle *head = k->first, *near = nullptr, **near_tail = &near;
  const double d = head->depth;
  for (KtHLCircle **a = &head->next; *a;) {
    if (std::fabs((*a)->depth - d) < t) {
      KtHLCircle *m = *a;
      *a = m->next;
      m->next = nullptr, *near_tail = m, near_tail = &m->next;
    } else {
      a = &(*a)->next;
    }
  }
  *near_tail = head->next, head->next = near;
  for (KtHLCircle *a = head->next; a; a = a->next) {
    if (!visible || std::fabs(a->depth - d) < t)
      a->flags = (a->flags | KV_HL_HIDDEN) & ~KV_HL_VISIBLE;
    else
      a->flags = (a->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN;
  }
}

int count(const KtHLCircle *a) noexcept {
  int n = 0;
  for (; a; a = a->next) ++n;
  return n;
}

void toggle_silhouette(KtHLCircle *first, bool on) noexcept {
  for (KtHLCircle *a = first; a; a = a->next) a->flags = on ? a->flags | KV_HL_SILHOUETTE : a->flags & ~KV_HL_SILHOUETTE;
}

}  // namespace

int hl_intervals_add(const KtHLCircle *j, const KtHLCircle *k, int *je, KtDouble th, int *ke, KtDouble *s,
                     KtDouble *e) noexcept {
  const double a1 = j->start, b1 = j->end, a2 = k->start, b2 = k->end;
  const auto set = [&](int x, int y, double from, double to) {
    *je = x, *ke = y, *s = from, *e = to;
    return 1;
  };
  if (std::fabs(b1 - a2) < th) return set(0, 1, a1, b2);
  if (std::fabs(b2 - a1) < th) return set(1, 0, a2, b1);
  if (b1 > kTwoPi && std::fabs(b1 - kTwoPi - a2) < th) return set(1, 0, a1, b1 + (b2 - a2));
  if (b2 > kTwoPi && std::fabs(b2 - kTwoPi - a1) < th) return set(0, 1, a2, b2 + (b1 - a1));
  if (b1 < kTwoPi && std::fabs(b1 + kTwoPi - a2) < th) return set(1, 0, a1, b1 + (b2 - a2));
  if (b2 < kTwoPi && std::fabs(b2 + kTwoPi - a1) < th) return set(0, 1, a2, b2 + (b1 - a1));
  return 0;
}

int hl_connect_stacks(const KtHLCircle *a, int a_end, int b_end, const KtHLCircle *b) noexcept {
  if (count(a) != count(b)) return -1;
  for (const KtHLCircle *x = a; x; x = x->next) {
    KtHLDrivingEdge dx;
    hl_circle_drvedge(dx, x, a_end);
    bool any = false;
    for (const KtHLCircle *y = b; y && !any; y = y->next) {
      KtHLDrivingEdge dy;
      hl_circle_drvedge(dy, y, b_end);
      const KtInt32 r = hl_check_connect(&dx, &dy);
      any = r >= 1 && r <= 4;
    }
    if (!any) return 0;
  }
  return 1;
}

KtStatus hl_check_stacks(KtHLCircleStack **stacks, KtDouble t) noexcept {
  KtHLCircleStack *&list = *stacks;
  if (!list) return 0;
  KtFreeList nodes = vars().circular.stack_list;
  for (KtHLCircleStack **k = &list; *k;) {
    settle(*k, t);
    if (!(*k)->first) {  // every arc merged away: nothing to draw
      KtHLCircleStack *gone = *k;
      *k = gone->next;
      KiFreeListDeallocate(nodes, gone);
    } else {
      k = &(*k)->next;
    }
  }
  // Joining stacks whose heads continue one another.
  for (KtHLCircleStack *s1 = list; s1; s1 = s1->next) {
    for (KtHLCircleStack **s2p = &s1->next; *s2p;) {
      KtHLCircleStack *s2 = *s2p;
      KtHLCircle *h1 = s1->first, *h2 = s2->first;
      int e1, e2;
      double from, to;
      if (!hl_circles_agree(h1, h2) || !hl_intervals_add(h1, h2, &e1, t / h1->radius, &e2, &from, &to)) {
        s2p = &s2->next;
        continue;
      }
      int g = hl_connect_stacks(h1, e1, e2, h2);
      if (g == 0 && !s2->next) break;
      if (g == 0) {
        const bool had = h2->flags & KV_HL_SILHOUETTE;
        toggle_silhouette(h2, !had);
        g = hl_connect_stacks(h1, e1, e2, h2);
        toggle_silhouette(h2, had);
      }
      if (g != 1) {
        s2p = &s2->next;
        continue;
      }
      h1->start = from, h1->end = to;
      *s2p = s2->next;
      free_stack_arcs(s2->first);
      KiFreeListDeallocate(nodes, s2);
      s2p = &s1->next;  // compared again from the start
    }
  }
  // Full circles, and every head's end points from its angles.
  for (KtHLCircleStack *k = list; k; k = k->next) {
    KtHLCircle *h = k->first;
    if (h->end - h->start > kTwoPi - t / h->radius) h->full = 1, h->start = 0, h->end = kTwoPi;
    for (int e = 0; e < 2; ++e) {
      KtFloat *p = e ? h->second : h->first;
      const double a = e ? h->end : h->start;
      p[0] = KtFloat(h->centre[0] + h->radius * std::cos(a)), p[1] = KtFloat(h->centre[1] + h->radius * std::sin(a));
      p[2] = h->centre[2], p[3] = 1;
    }
  }
  return 0;
}
