/*
** Output of the circular store: every arc record is built from its
** members, the arcs of one primitive on one circle are cut where they
** overlap so that pieces coincide or do not meet, duplicates of edges
** marked 0x10 are absorbed, coinciding pieces are stacked under the
** visible one of highest priority, and each stack is drawn once as a
** circle or an arc carrying one driving edge per arc. Angles are radians
** counter-clockwise; an interval [start, end] has start in [0, 2π] and end
** up to 4π (past 2π it runs over angle 0). Free-list shortages are silent:
** a piece not had is not cut off, a stack not had is not drawn.
*/
#include <cmath>
#include <cstring>
#include <numbers>

#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/hl_scene.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

KtHLVars &vars() noexcept { return *kv_hl_vars(); }
KtHLCircularStore &store() noexcept { return kv_hl_vars()->circular; }

double tolerance() noexcept { return vars().screen_tolerance; }
double theta(const KtHLCircle *a) noexcept { return tolerance() / a->radius; }

// A piece [from, to] of arc, its end points on the circle (z and w from
// the arc's point nearest each end).
KtHLCircle *piece(const KtHLCircle *arc, double from, double to, const KtFloat *first, const KtFloat *second) noexcept {
  auto *p = static_cast<KtHLCircle *>(hl_take(store().arc_list, sizeof(KtHLCircle)));
  if (!p) return nullptr;
  p->primitive = arc->primitive, p->edge = arc->edge, p->flags = arc->flags, p->user = arc->user;
  std::memcpy(p->centre, arc->centre, sizeof p->centre);
  p->radius = arc->radius, p->depth = arc->depth;
  p->start = from, p->end = to;
  std::memcpy(p->first, first, sizeof p->first);
  std::memcpy(p->second, second, sizeof p->second);
  for (int j = 0; j < 2; ++j) p->first_parameters[j] = p->second_parameters[j] = -1;
  return p;
}

void on_circle(const KtHLCircle *arc, double a, const KtFloat *zw, KtFloat out[4]) noexcept {
  out[0] = KtFloat(arc->centre[0] + arc->radius * std::cos(a));
  out[1] = KtFloat(arc->centre[1] + arc->radius * std::sin(a));
  out[2] = zw[2], out[3] = zw[3];
}

// Pushes a list (linked through next) at the front of *list.
void push_all(KtHLCircle *pieces, KtHLCircle **list) noexcept {
  while (pieces) {
    KtHLCircle *n = pieces->next;
    pieces->next = *list, *list = pieces;
    pieces = n;
  }
}

}  // namespace

bool hl_circles_agree(const KtHLCircle *a, const KtHLCircle *b) noexcept {
  const double t = tolerance();
  return std::fabs(a->centre[0] - b->centre[0]) < t && std::fabs(a->centre[1] - b->centre[1]) < t &&
         hl_length_equal(a->radius, b->radius, t);
}

void hl_circle_drvedge(KtHLDrivingEdge &d, const KtHLCircle *a, int end) noexcept {
  d = KtHLDrivingEdge{};
  d.primitive = a->primitive, d.edge = a->edge, d.flags = a->flags, d.user = a->user;
  std::memcpy(d.start, end ? a->second : a->first, sizeof d.start);
  std::memcpy(d.end, end ? a->first : a->second, sizeof d.end);
  const bool p = vars().parametric;
  const KtFloat *ps = end ? a->second_parameters : a->first_parameters, *pe = end ? a->first_parameters : a->second_parameters;
  for (int j = 0; j < 2; ++j) d.start_parameters[j] = p ? ps[j] : -1, d.end_parameters[j] = p ? pe[j] : -1;
}

int hl_circle_priority(const KtHLCircle *a, const KtHLCircle *b) noexcept {
  KtHLDrivingEdge da, db;
  hl_circle_drvedge(da, a, 0), hl_circle_drvedge(db, b, 0);
  const KvHLPair f = vars().priority ? vars().priority : kv_hl_edge_priority;
  return f(&da, &db) != 0;
}

int hl_interval_internal(const KtHLCircle *arc, KtDouble *out, KtDouble angle, KtDouble th) noexcept {
  const auto inside = [&](double x) { return x > arc->start + th && x < arc->end - th; };
  if (inside(angle)) return *out = angle, 1;
  const double other = angle < kTwoPi ? angle + kTwoPi : angle - kTwoPi;
  if (inside(other)) return *out = other, 1;
  return 0;
}

int hl_arc_common_interval(const KtHLCircle *j, const KtHLCircle *k, KtDouble *s1, KtDouble th, KtDouble *e1,
                           KtDouble *s2, KtDouble *e2) noexcept {
  const double a1 = j->start, b1 = j->end, a2 = k->start, b2 = k->end;
  int n = 0;
  const auto found = [&](double s, double e) {
    if (n == 0) *s1 = s, *e1 = e;
    else *s2 = s, *e2 = e;
    ++n;
  };
  if (a2 < b1 - th && b2 > a1 + th) found(std::fmax(a1, a2), std::fmin(b1, b2));
  if (b1 < kTwoPi && kTwoPi < b2) {
    if (a2 < b1 + kTwoPi - th && b2 > a1 + kTwoPi + th) found(std::fmax(a1 + kTwoPi, a2), std::fmin(b1 + kTwoPi, b2));
  } else if (b2 < kTwoPi && kTwoPi < b1) {
    if (b1 - th > a2 + kTwoPi && a1 + th < b2 + kTwoPi) found(std::fmax(a1, a2 + kTwoPi), std::fmin(b1, b2 + kTwoPi));
  }
  return n;
}

int hl_match_circle(const KtHLCircle *j, const KtHLCircle *k, KtDouble *s1, KtDouble th, KtDouble *e1, KtDouble *s2,
                    KtDouble *e2) noexcept {
  const double d = j->start - k->start;
  if (std::fabs((j->end - j->start) - (k->end - k->start)) < th &&
      (std::fabs(d) < th || std::fabs(d - kTwoPi) < th || std::fabs(d + kTwoPi) < th)) {
    *s1 = j->start, *e1 = j->end;
    return 1;
  }
  return hl_arc_common_interval(j, k, s1, th, e1, s2, e2);
}

int hl_divide_circle(KtHLCircle *arc, KtHLCircle **pieces, KtDouble a, KtDouble b, KtDouble th) noexcept {
  int n = 0;
  double x;
  if (hl_interval_internal(arc, &x, a, th)) {
    KtFloat at[4];
    on_circle(arc, x, arc->second, at);
    if (KtHLCircle *p = piece(arc, arc->start, x, arc->first, at)) {
      p->next = *pieces, *pieces = p, ++n;
      arc->start = x;
      std::memcpy(arc->first, at, sizeof at);
    }
  }
  if (hl_interval_internal(arc, &x, b, th)) {
    KtFloat at[4];
    on_circle(arc, x, arc->first, at);
    if (KtHLCircle *p = piece(arc, x, arc->end, at, arc->second)) {
      p->next = *pieces, *pieces = p, ++n;
      arc->end = x;
      std::memcpy(arc->second, at, sizeof at);
    }
  }
  return n;
}

KtStatus kv_hl_output_circular(KvHLOutput &out) noexcept {
  KtHLCircularStore &s = store();
  if (!s.initialised) return 2;
  // 1. Building, an arc made of leftovers built in its turn; records that
  // never got a member have nothing to draw.
  for (KtHLCircle **at = &s.arcs; *at;) {
    hl_build_arc(*at);
    if (!(*at)->head) {
      KtHLCircle *gone = *at;
      *at = gone->next;
      hl_free_arc(gone);
    } else {
      at = &(*at)->next;
    }
  }
  // 2-4. Groups of one primitive on one circle: overlaps cut, pieces too
  // small dropped, duplicates of 0x10 edges absorbed.
  KtHLCircle *rest = s.arcs;
  s.arcs = nullptr;
  while (rest) {
    KtHLCircle *group = rest, **tail = &group->next;
    rest = rest->next;
    group->next = nullptr;
    for (KtHLCircle **r = &rest; *r;) {
      if ((*r)->primitive == group->primitive && hl_circles_agree(*r, group)) {
        KtHLCircle *m = *r;
        *r = m->next;
        m->next = nullptr, *tail = m, tail = &m->next;
      } else {
        r = &(*r)->next;
      }
    }
    for (KtHLCircle **tp = &group; *tp;) {
      KtHLCircle *t = *tp;
      const double th = theta(t);
      if (t->end - t->start < th) {
        *tp = t->next;
        hl_free_arc(t);
        continue;
      }
      KtHLCircle *pieces = nullptr;
      for (KtHLCircle *x = t->next; x; x = x->next) {
        if (x->primitive != t->primitive || !hl_circles_agree(t, x)) continue;
        double s1, e1, s2, e2;
        const int k = hl_match_circle(t, x, &s1, th, &e1, &s2, &e2);
        if (k < 1) continue;
        hl_divide_circle(t, &pieces, s1, e1, th);
        hl_divide_circle(x, &pieces, s1, e1, th);
        if (k == 2) {
          hl_divide_circle(t, &pieces, s2, e2, th);
          hl_divide_circle(x, &pieces, s2, e2, th);
        }
      }
      while (pieces) {  // behind T, visited next
        KtHLCircle *n = pieces->next;
        pieces->next = t->next, t->next = pieces;
        pieces = n;
      }
      tp = &t->next;
    }
    for (KtHLCircle **hp = &group; *hp;) {
      KtHLCircle *h = *hp;
      bool absorbed = false;
      if (h->flags & 0x10u) {
        const double th = theta(h);
        for (KtHLCircle *r = group; r && !absorbed; r = r->next) {
          if (r == h || r->primitive != h->primitive || !hl_circles_agree(h, r)) continue;
          double s1, e1, s2, e2, in;
          if (hl_match_circle(h, r, &s1, th, &e1, &s2, &e2) != 1) continue;
          if (hl_interval_internal(h, &in, s1, th) || hl_interval_internal(h, &in, e1, th)) continue;
          if (h->flags & KV_HL_SILHOUETTE) r->flags |= KV_HL_SILHOUETTE;
          if (h->flags & KV_HL_VISIBLE) r->flags = (r->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN;
          absorbed = true;
        }
      }
      if (absorbed) {
        *hp = h->next;
        hl_free_arc(h);
      } else {
        hp = &h->next;
      }
    }
    push_all(group, &s.arcs);
  }
  KtStatus status = 0;
  // 5. Stacks, each headed by the visible arc of highest priority.
  while (s.arcs) {
    KtHLCircle **at = &s.arcs;
    while (*at && !((*at)->flags & KV_HL_VISIBLE)) at = &(*at)->next;
    const bool visible = *at != nullptr;
    if (!visible) {
      if (!(vars().output_kinds & KV_HL_HIDDEN)) {
        for (KtHLCircle *a = s.arcs; a;) {
          KtHLCircle *n = a->next;
          hl_free_arc(a);
          a = n;
        }
        s.arcs = nullptr;
        break;
      }
      at = &s.arcs;
    }
    KtHLCircle *top = *at;
    *at = top->next;
    top->next = nullptr;
    for (KtHLCircle **m = at; *m; m = &(*m)->next) {
      KtHLCircle *c = *m;
      if ((visible && !(c->flags & KV_HL_VISIBLE)) || !hl_circles_agree(top, c) || hl_circle_priority(top, c)) continue;
      top->next = c->next, c->next = nullptr;  // the old top takes M's place
      *m = top;
      top = c;
    }
    KtHLCircle *stack = top, **stack_tail = &top->next, *pieces = nullptr;
    const double th = theta(top);
    for (KtHLCircle **y = &s.arcs; *y;) {
      KtHLCircle *c = *y;
      double s1, e1, s2, e2;
      const int k = hl_circles_agree(top, c) ? hl_match_circle(top, c, &s1, th, &e1, &s2, &e2) : 0;
      if (k < 1) {
        y = &c->next;
        continue;
      }
      for (KtHLCircle *a = stack; a; a = a->next) hl_divide_circle(a, &pieces, s1, e1, th);
      hl_divide_circle(c, &pieces, s1, e1, th);
      if (k == 2) hl_divide_circle(c, &pieces, s2, e2, th);
      *y = c->next;
      c->next = nullptr, *stack_tail = c, stack_tail = &c->next;
    }
    push_all(pieces, &s.arcs);
    auto *node = static_cast<KtHLCircleStack *>(hl_take(s.stack_list, sizeof(KtHLCircleStack)));
    if (!node) {
      for (KtHLCircle *a = stack; a;) {
        KtHLCircle *n = a->next;
        hl_free_arc(a);
        a = n;
      }
      continue;
    }
    node->first = stack, node->next = s.stacks, s.stacks = node;
  }
  if (s.stacks) status |= hl_check_stacks(&s.stacks, tolerance());
  // 7. Each stack once, with a driving edge per arc.
  for (KtHLCircleStack *k = s.stacks; k; k = k->next) {
    const KtHLCircle *a = k->first;
    KtHLDrivingEdge *chain = nullptr, **link = &chain;
    for (const KtHLCircle *b = a; b; b = b->next) {
      auto *d = static_cast<KtHLDrivingEdge *>(hl_take(vars().store.driving_edges, sizeof(KtHLDrivingEdge)));
      if (!d) break;
      hl_circle_drvedge(*d, b, 0);
      *link = d, link = &d->next;
    }
    const double r = double(KtFloat(a->radius));
    if (a->full)
      status |= kv_hl_flush_output_circle(out, a->primitive, a->edge, a->flags, chain, nullptr, nullptr, a->centre, r);
    else
      status |= kv_hl_flush_output_arc(out, a->primitive, a->edge, a->flags, chain, nullptr, nullptr, a->centre,
                                       double(KtFloat(a->start)), double(KtFloat(a->end)), r);
    while (chain) {
      KtHLDrivingEdge *n = chain->next;
      KiFreeListDeallocate(vars().store.driving_edges, chain);
      chain = n;
    }
  }
  // 8. The store ends empty.
  for (KtHLCircleStack *k = s.stacks; k;) {
    KtHLCircleStack *n = k->next;
    for (KtHLCircle *a = k->first; a;) {
      KtHLCircle *m = a->next;
      hl_free_arc(a);
      a = m;
    }
    KiFreeListDeallocate(s.stack_list, k);
    k = n;
  }
  s.stacks = nullptr;
  return status;
}
