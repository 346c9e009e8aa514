/*
** Checks of the arc stacks before they are drawn: arcs of one stack that
** are the same edge are merged, the marks settled and the arc of highest
** priority put first, stacks whose arcs continue one another round the
** circle joined, arcs that nearly close made full circles, their end
** points set from their angles, the ends of nearby line vectors pulled
** onto arc ends, and arcs of different circles cut where the circles
** cross, so that the drawing meets exactly there. Runs on the thread of
** the module's execution; a stack or vector that cannot be had is not
** cut or not made (silently).
*/
#include <cmath>
#include <cstring>
#include <numbers>

#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/chains/hl_chains.h"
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

void point_at(const KtHLCircle *a, double angle, KtFloat out[4]) noexcept {
  out[0] = KtFloat(a->centre[0] + a->radius * std::cos(angle));
  out[1] = KtFloat(a->centre[1] + a->radius * std::sin(angle));
  out[2] = a->centre[2], out[3] = 1;
}

// Where a crossing point lies on the head of a stack: its angle (adjusted
// into the head's interval) and the class of hl_intersect_interval.
struct OnArc {
  int where;
  double angle;
};
OnArc classify(const KtHLCircle *h, const double p[2], double tolerance) noexcept {
  const KtFloat q[2] = {KtFloat(p[0]), KtFloat(p[1])};
  double a = hl_point_angle(h->centre, q, h->radius);
  const int where = hl_intersect_interval(h, &a, tolerance);
  return {where, a};
}

// Moves the head's end (0 start, 1 end) to the angle unless a line ends
// at that end of the arc.
void move_end(KtHLCircle *h, int end, double angle) noexcept {
  if (hl_find_chain(h, end)) return;
  (end ? h->end : h->start) = angle;
  h->full = 0;
}

bool strictly_inside(const KtHLCircle *h, const double p[2]) noexcept {
  return classify(h, p, 0).where == 2;
}

}  // namespace

int hl_intersect_interval(const KtHLCircle *arc, KtDouble *angle, KtDouble tolerance) noexcept {
  if (arc->end - arc->start <= 2 * tolerance) return -1;
  for (double a : {*angle, *angle - kTwoPi, *angle + kTwoPi})
    if (a > arc->start - tolerance && a < arc->end + tolerance) {
      *angle = a;
      return a < arc->start + tolerance ? 0 : a > arc->end - tolerance ? 1 : 2;
    }
  return -1;
}

KtHLCircleStack *hl_divide_stack(KtHLCircleStack *k, int upper, KtDouble angle) noexcept {
  KtHLCircularStore &s = vars().circular;
  auto *node = static_cast<KtHLCircleStack *>(hl_take(s.stack_list, sizeof(KtHLCircleStack)));
  if (!node) return nullptr;
  KtHLCircle **tail = &node->first;
  for (KtHLCircle *a = k->first; a; a = a->next) {
    auto *c = static_cast<KtHLCircle *>(hl_take(s.arc_list, sizeof(KtHLCircle)));
    if (!c) continue;  // that arc stays whole
    c->primitive = a->primitive, c->edge = a->edge, c->flags = a->flags, c->user = a->user;
    std::memcpy(c->centre, a->centre, sizeof c->centre);
    c->radius = a->radius, c->depth = a->depth;
    for (int j = 0; j < 2; ++j) c->first_parameters[j] = c->second_parameters[j] = -1;
    KtFloat at[4];
    point_at(a, angle, at);
    if (upper == 0) {
      c->start = angle, c->end = a->end;
      std::memcpy(c->first, at, sizeof at), std::memcpy(c->second, a->second, sizeof at);
      a->end = angle, std::memcpy(a->second, at, sizeof at);
    } else {
      c->start = a->start, c->end = angle;
      std::memcpy(c->first, a->first, sizeof at), std::memcpy(c->second, at, sizeof at);
      a->start = angle, std::memcpy(a->first, at, sizeof at);
    }
    a->full = 0;
    *tail = c, tail = &c->next;
  }
  return node;
}

int kv_hl_check_circle_arc(KtHLVector *v, int e) noexcept {
  const KtHLVars &vs = vars();
  const KtHLGrid &g = vs.grid;
  if (!g.cells || !vs.chains.initialised) return 0;
  const KtInt32 gap = (v->flags & KV_HL_LINE) ? vs.line_chain_gap : (v->flags & KV_HL_SILHOUETTE) ? vs.chain_gap : 0;
  const KtFloat *p = hl_end(v, e);
  KtInt32 column, row;
  kv_hl_bucket_coord_from_screen(p, &column, &row);
  const double dx = double(v->end[0]) - v->start[0], dy = double(v->end[1]) - v->start[1], l2 = dx * dx + dy * dy;
  KvHLChainList found;
  for (KtInt32 ring = 0; ring <= gap + 1; ++ring)
    hl_each_ring_cell(column, row, ring, g.nx, g.ny, [&](KtInt32 x, KtInt32 y) {
      KtHLBucket **b = kv_hl_bucket_from_coord(x, y);
      for (int t = 0; t < 2 && b && *b; ++t)
        for (KtHLVector *w = (*b)->list[t]; w; w = w->equation->next[t]) {
          const KtFloat *q = hl_end(w, t);
          KtInt32 qc, qr;
          kv_hl_bucket_coord_from_screen(q, &qc, &qr);
          if (std::abs(qc - column) > gap || std::abs(qr - row) > gap) continue;
          const double d = l2 < 1e-6 ? 0 : std::fabs((q[0] - v->start[0]) * dy - (q[1] - v->start[1]) * dx) / std::sqrt(l2);
          hl_add_chain_vector_to_list(w, t, 4, d, found);
        }
    });
  if (!found.head) return 0;
  int result = 1;
  if ((v->flags & KV_HL_SILHOUETTE) && (v->flags & KV_HL_VISIBLE)) {
    const KtHLChainNode *pick = nullptr;
    for (KtNat32 need : {KV_HL_LINE | KV_HL_SILHOUETTE | KV_HL_VISIBLE, KV_HL_LINE | KV_HL_VISIBLE,
                         KV_HL_SILHOUETTE | KV_HL_VISIBLE})
      for (const KtHLChainNode *n = found.head; n && !pick; n = n->next)
        if ((n->vector->flags & need) == need) pick = n;
    if (!pick) {
      result = 0;
    } else {
      KtHLVector *w = pick->vector;
      const int t = pick->end;
      kv_hl_remove_vector_from_list(w, t);
      KtFloat *q = hl_end(w, t);
      q[0] = p[0], q[1] = p[1];
      kv_hl_enter_vector_into_list(w, t);
    }
  }
  hl_destroy_chain_list(found);
  return result;
}

int hl_find_chain(const KtHLCircle *arc, int end) noexcept {
  KtHLVector *v = kv_hl_create_vector();
  if (!v) return 0;
  v->primitive = arc->primitive, v->edge = arc->edge, v->flags = arc->flags, v->user = arc->user;
  std::memcpy(v->start, arc->first, sizeof v->start);
  std::memcpy(v->end, arc->second, sizeof v->end);
  std::memcpy(v->start_parameters, arc->first_parameters, sizeof v->start_parameters);
  std::memcpy(v->end_parameters, arc->second_parameters, sizeof v->end_parameters);
  const int r = kv_hl_check_circle_arc(v, end);
  kv_hl_destroy_vector(v);
  return r;
}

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
  // Full circles; every head's end points from its angles, and the line
  // ends near them pulled on.
  for (KtHLCircleStack *k = list; k; k = k->next) {
    KtHLCircle *h = k->first;
    if (h->end - h->start > kTwoPi - t / h->radius) h->full = 1, h->start = 0, h->end = kTwoPi;
    point_at(h, h->start, h->first);
    point_at(h, h->end, h->second);
    hl_find_chain(h, 0);
    hl_find_chain(h, 1);
  }
  // Crossings of different circles: the arcs cut or their ends moved
  // there, so the drawing meets exactly.
  constexpr double kNear = 0.05;  // radians: an arc end this near a crossing moves onto it
  for (KtHLCircleStack *s1 = list; s1; s1 = s1->next)
    for (KtHLCircleStack *s2 = s1->next; s2; s2 = s2->next) {
      KtHLCircle *h1 = s1->first, *h2 = s2->first;
      const double cx = double(h2->centre[0]) - h1->centre[0], cy = double(h2->centre[1]) - h1->centre[1];
      const double w = cx * cx + cy * cy;
      if (hl_screen_coincident(h1->centre, h2->centre, t) || !(w > t)) continue;
      const double r1 = h1->radius * h1->radius, r2 = h2->radius * h2->radius;
      const double e = 2 * (r1 + r2) * w - w * w - (r2 - r1) * (r2 - r1);
      if (!(e > t)) continue;
      const double f = 0.5 - (r2 - r1) / (2 * w), u = h1->centre[0] + f * cx, v = h1->centre[1] + f * cy;
      const double kk = std::sqrt(e) / (2 * w);
      const double i1[2] = {u - kk * cy, v + kk * cx}, i2[2] = {u + kk * cy, v - kk * cx};
      KtHLCircleStack *made[4];
      int n = 0;
      const auto keep = [&](KtHLCircleStack *x) {
        if (x) made[n++] = x;
        return x;
      };
      // I1 and then I2 on H1.
      const OnArc a1 = classify(h1, i1, kNear);
      if (a1.where == 0 || a1.where == 1) {
        move_end(h1, a1.where, a1.angle);
      } else if (a1.where == 2 && strictly_inside(h2, i1)) {
        if (KtHLCircleStack *after = keep(hl_divide_stack(s1, 0, a1.angle))) {
          const OnArc b = classify(after->first, i2, kNear);
          if (b.where == 0 || b.where == 1) {
            (b.where ? after->first->end : after->first->start) = b.angle;
          } else if (b.where == 2 && strictly_inside(h2, i2)) {
            keep(hl_divide_stack(after, 1, b.angle));
          }
        }
      }
      const OnArc a2 = classify(h1, i2, kNear);
      if (a2.where == 0 || a2.where == 1) move_end(h1, a2.where, a2.angle);
      else if (a2.where == 2) keep(hl_divide_stack(s1, 1, a2.angle));
      // I1 and then I2 on H2.
      const bool i1_on_h1 = a1.where >= 0, i2_on_h1 = a2.where >= 0;
      const OnArc c1 = classify(h2, i1, kNear);
      if (c1.where == 0 || c1.where == 1) {
        move_end(h2, c1.where, c1.angle);
      } else if (c1.where == 2 && i1_on_h1) {
        if (KtHLCircleStack *m = keep(hl_divide_stack(s2, 0, c1.angle))) {
          const OnArc b = classify(m->first, i2, kNear);
          if (b.where == 0 || b.where == 1) (b.where ? m->first->end : m->first->start) = b.angle;
          else if (b.where == 2 && i2_on_h1) keep(hl_divide_stack(m, 1, b.angle));
        }
      }
      const OnArc c2 = classify(h2, i2, kNear);
      if (c2.where == 0 || c2.where == 1) move_end(h2, c2.where, c2.angle);
      else if (c2.where == 2 && i2_on_h1) keep(hl_divide_stack(s2, 1, c2.angle));
      for (int i = 0; i < n; ++i) {  // behind S2, the latest first, walked next
        made[i]->next = s2->next;
        s2->next = made[i];
      }
    }
  // The end points of every arc from its (possibly moved) angles.
  for (KtHLCircleStack *k = list; k; k = k->next)
    for (KtHLCircle *a = k->first; a; a = a->next) {
      point_at(a, a->start, a->first);
      point_at(a, a->end, a->second);
    }
  return 0;
}
