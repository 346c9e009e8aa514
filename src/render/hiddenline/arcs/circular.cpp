/*
** The circular store: continuous mode files the vectors that the circle
** call-back places on a circle under one arc record per primitive, user
** word and circle, and at output chains each record's members end to end
** round the circle into an arc, recognising full circles; members that do
** not join go to a further arc behind it. Angles are counter-clockwise
** from +x, measured by hl_point_angle. Runs on the thread of the module's
** execution; allocation failures while building are silent (the members
** left over are destroyed with their arc).
*/
#include <cmath>
#include <cstring>
#include <numbers>

#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

KtHLVars &vars() noexcept { return *kv_hl_vars(); }
KtHLCircularStore &store() noexcept { return kv_hl_vars()->circular; }

// Frees every stack with its arcs, every arc of the list, and both free lists.
void hl_clean_circular() noexcept {
  KtHLCircularStore &s = store();
  for (KtHLCircleStack *k = s.stacks; k;) {
    KtHLCircleStack *next = k->next;
    for (KtHLCircle *a = k->first; a;) {
      KtHLCircle *n = a->next;
      hl_free_arc(a);
      a = n;
    }
    KiFreeListDeallocate(s.stack_list, k);
    k = next;
  }
  for (KtHLCircle *a = s.arcs; a;) {
    KtHLCircle *n = a->next;
    hl_free_arc(a);
    a = n;
  }
  s.arcs = nullptr, s.stacks = nullptr;
  KiFreeListDestroy(s.arc_list);
  KiFreeListDestroy(s.stack_list);
  s.arc_list = s.stack_list = nullptr;
}

bool hl_chain_coincident(const KtFloat *p, const KtFloat *q, KtNat32 flags, double t) noexcept {
  return std::fabs(p[0] - q[0]) < t && std::fabs(p[1] - q[1]) < t && (!(flags & KV_HL_LINE) || std::fabs(p[2] - q[2]) < t);
}

// W's point 1 − k lies beyond V's point e, along V's dominant axis, by
// more than 1e-6 in the direction from V's other point to e.
bool direction(const KtHLVector *v, int e, const KtHLVector *w, int k) noexcept {
  const int axis = std::fabs(v->end[1] - v->start[1]) > std::fabs(v->end[0] - v->start[0]) ? 1 : 0;
  const double a = hl_end(v, e)[axis], b = hl_end(v, 1 - e)[axis], f = hl_end(w, 1 - k)[axis];
  return a > b ? f > a + 1e-6 : f < a - 1e-6;
}

// The store's own driving edge: flags as they are, no user word.
void assign_drvedge(KtHLDrivingEdge &d, const KtHLVector *v, int end) noexcept {
  d = KtHLDrivingEdge{};
  d.primitive = v->primitive, d.edge = v->edge, d.flags = v->flags;
  std::memcpy(d.start, hl_end(v, end), sizeof d.start);
  std::memcpy(d.end, hl_end(v, 1 - end), sizeof d.end);
  const bool p = vars().parametric;
  const KtFloat *ps = end ? v->end_parameters : v->start_parameters, *pe = end ? v->start_parameters : v->end_parameters;
  for (int j = 0; j < 2; ++j) d.start_parameters[j] = p ? ps[j] : -1, d.end_parameters[j] = p ? pe[j] : -1;
}

double dist2(const KtFloat *p, const KtFloat *q) noexcept {
  const double dx = double(p[0]) - q[0], dy = double(p[1]) - q[1];
  return dx * dx + dy * dy;
}

// The next (forward) or previous (backward) member of the chain at x,
// taken out of the member list; null when none meets and connects.
KtHLVector *chain_step(KtHLVector *x, KtHLVectorNode **members, double t, bool forward) noexcept {
  const int e = forward ? hl_forward(x) : 1 - hl_forward(x);  // the chain end at x
  const KtFloat *p = hl_end(x, e);
  // The candidates in ascending distance, equal ones in list order, one
  // entry per member. Chords of one circle meet a point a few at a time;
  // past 64 the rest are not offered (as when a list node is refused).
  constexpr int kMost = 64;
  KtHLVectorNode *best_nodes[kMost];
  int best_ends[kMost];
  double best_d[kMost];
  int n = 0;
  for (KtHLVectorNode *m = *members; m; m = m->next) {
    KtHLVector *w = m->vector;
    for (int near = 0; near < 2; ++near) {
      // forward: W's near end meets p, listed by its far end; backward:
      // listed by its near end, measured from x's start point
      if (!hl_chain_coincident(hl_end(w, near), p, x->flags, t) || !direction(x, e, w, near)) continue;
      const int listed = forward ? 1 - near : near;
      const double d = forward ? dist2(hl_end(w, 1 - near), p) : dist2(hl_end(w, near), x->start);
      if (n == kMost) break;
      int at = n;
      while (at > 0 && best_d[at - 1] > d) {
        best_nodes[at] = best_nodes[at - 1], best_ends[at] = best_ends[at - 1], best_d[at] = best_d[at - 1];
        --at;
      }
      best_nodes[at] = m, best_ends[at] = listed, best_d[at] = d;
      ++n;
      break;  // one entry per vector
    }
  }
  if (!n) return nullptr;
  KtHLDrivingEdge mine;
  assign_drvedge(mine, x, forward ? e : 1 - e);
  for (int i = 0; i < n; ++i) {
    KtHLVector *w = best_nodes[i]->vector;
    const int far = forward ? best_ends[i] : 1 - best_ends[i];
    KtHLDrivingEdge theirs;
    assign_drvedge(theirs, w, far);
    const KtInt32 r = hl_check_connect(&mine, &theirs);
    if (r < 1 || r > 4) continue;
    const bool fwd = forward ? far == 1 : best_ends[i] == 1;
    w->flags = (w->flags & ~(0x400u | 0x800u)) | (fwd ? 0x400u : 0x800u);
    for (KtHLVectorNode **at = members; *at; at = &(*at)->next)
      if (*at == best_nodes[i]) {
        KtHLVectorNode *gone = *at;
        *at = gone->next;
        gone->next = nullptr;
        hl_destroy_vector_vectlist(gone);
        break;
      }
    w->next = nullptr;
    return w;
  }
  return nullptr;
}

KtHLVector *hl_chain_forward(KtHLVector *last, KtHLVectorNode **members, double t) noexcept {
  return chain_step(last, members, t, true);
}
KtHLVector *hl_chain_reverse(KtHLVector *first, KtHLVectorNode **members, double t) noexcept {
  return chain_step(first, members, t, false);
}

// Counter-clockwise when the short way from a to b turns that way; a
// difference of exactly π counts as counter-clockwise, −π as clockwise,
// and 0 as counter-clockwise unless zero_cw.
bool ccw(double a, double b, bool zero_cw) noexcept {
  const double d = b - a;
  return (zero_cw ? (d > 0 && d <= std::numbers::pi) : (d >= 0 && d <= std::numbers::pi)) || d < -std::numbers::pi;
}

double extent(double from, double to, bool counter) noexcept {
  double e = counter ? to - from : from - to;
  while (e <= 0) e += kTwoPi;
  while (e > kTwoPi) e -= kTwoPi;
  return e;
}

bool full_circle(const KtHLVector *f, const KtHLVector *v, double ext, double theta, double t) noexcept {
  if (std::fabs(ext) <= kTwoPi - theta) return false;
  if (!(f->flags & KV_HL_LINE)) return true;
  const KtFloat *p = hl_end(f, 1 - hl_forward(f)), *q = hl_end(v, hl_forward(v));
  return std::fabs(p[0] - q[0]) < t && std::fabs(p[1] - q[1]) < t && std::fabs(p[2] - q[2]) < t;
}

}  // namespace

KtStatus kv_hl_init_circular() noexcept {
  KtHLCircularStore &s = store();
  if (s.initialised) return 2;
  s.arcs = nullptr, s.stacks = nullptr;
  s.arc_list = KiFreeListCreate(KI_FREE_LIST_VECTOR_CIRCLES, sizeof(KtHLCircle));
  s.stack_list = KiFreeListCreate(KI_FREE_LIST_VECTOR_CIRCLE_STACKS, sizeof(KtHLCircleStack));
  if (!s.arc_list || !s.stack_list) {
    KiFreeListDestroy(s.arc_list);
    KiFreeListDestroy(s.stack_list);
    s.arc_list = s.stack_list = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  s.initialised = KI_TRUE;
  return 0;
}

KtStatus kv_hl_term_circular() noexcept {
  if (!store().initialised) return 2;
  hl_clean_circular();
  store().initialised = KI_FALSE;
  return 0;
}

KtStatus kv_hl_clean_circular() noexcept { return store().initialised ? kv_hl_term_circular() : 0; }

KtStatus kv_hl_reset_circular() noexcept {
  if (const KtStatus s = kv_hl_term_circular()) return s;
  return kv_hl_init_circular();
}

void hl_empty_circle_vectors(KtHLCircle *arc) noexcept {
  for (KtHLVectorNode *n = arc->members; n; n = n->next) {
    n->vector->next = nullptr;
    kv_hl_destroy_vector(n->vector);
  }
  hl_destroy_vector_vectlist(arc->members);
  kv_hl_destroy_vector_chain(arc->head);
  arc->members = nullptr, arc->head = arc->tail = nullptr;
}

void hl_free_arc(KtHLCircle *arc) noexcept {
  hl_empty_circle_vectors(arc);
  KiFreeListDeallocate(store().arc_list, arc);
}

KtDouble hl_point_angle(const KtFloat *c, const KtFloat *p, KtDouble r) noexcept {
  double dx = double(p[0]) - c[0], dy = double(p[1]) - c[1];
  const double l = std::hypot(dx, dy);
  if (l == 0) return 0;
  dx /= l, dy /= l;
  const double g = (r - r * dx) * (r - r * dx) / 4 + (r * dy) * (r * dy) / 4, h = r * r;
  if (h > g) {
    const double a = 2 * std::asin(std::sqrt(g / h));
    return p[1] > c[1] ? a : kTwoPi - a;
  }
  return p[0] < c[0] ? std::numbers::pi : 0;
}

KtInt32 hl_check_connect(const KtHLDrivingEdge *chain, const KtHLDrivingEdge *candidate) noexcept {
  const KvHLPair f = vars().connect ? vars().connect : kv_hl_edge_connect;
  return f(chain, candidate);
}

KtStatus kv_hl_add_circular(KtHLVector *v, const KtFloat centre[4], KtDouble radius) noexcept {
  KtHLCircularStore &s = store();
  if (!s.initialised) return 2;
  const double t = vars().screen_tolerance;
  if (std::fabs(v->end[0] - v->start[0]) < 0.05 * t && std::fabs(v->end[1] - v->start[1]) < 0.05 * t) {
    kv_hl_destroy_vector(v);
    return 0;
  }
  KtHLCircle *arc = s.arcs;
  while (arc && !(arc->primitive == v->primitive && arc->user == v->user && std::fabs(arc->centre[0] - centre[0]) < t &&
                  std::fabs(arc->centre[1] - centre[1]) < t && hl_length_equal(arc->radius, radius, t)))
    arc = arc->next;
  if (!arc) {
    arc = static_cast<KtHLCircle *>(hl_take(s.arc_list, sizeof(KtHLCircle)));
    if (!arc) return KI_STATUS_NO_MEMORY;
    arc->primitive = v->primitive, arc->edge = v->edge, arc->flags = v->flags, arc->user = v->user;
    std::memcpy(arc->centre, centre, sizeof arc->centre);
    arc->radius = radius;
    arc->depth = (double(v->start[2]) + v->end[2]) / 2;
    arc->next = s.arcs, s.arcs = arc;
  }
  auto *n = static_cast<KtHLVectorNode *>(hl_take(vars().store.nodes, sizeof(KtHLVectorNode)));
  if (!n) return KI_STATUS_NO_MEMORY;
  v->next = nullptr;
  n->vector = v, n->next = arc->members, arc->members = n;
  return 0;
}

void hl_build_arc(KtHLCircle *arc) noexcept {
  if (!arc->members) return;
  const double t = vars().screen_tolerance, theta = t / arc->radius;
  KtHLVectorNode *seed_node = arc->members;
  arc->members = seed_node->next;
  seed_node->next = nullptr;
  KtHLVector *seed = seed_node->vector;
  hl_destroy_vector_vectlist(seed_node);
  seed->next = nullptr;
  seed->flags = (seed->flags & ~0x800u) | 0x400u;
  arc->head = arc->tail = seed;
  arc->primitive = seed->primitive, arc->edge = seed->edge, arc->flags = seed->flags & ~0x400u, arc->user = seed->user;
  std::memcpy(arc->first, seed->start, sizeof arc->first);
  std::memcpy(arc->second, seed->end, sizeof arc->second);
  double depth = double(seed->start[2]) + seed->end[2];
  int count = 1;
  const KtFloat *c = arc->centre;
  const double r = arc->radius;
  const double a0 = hl_point_angle(c, seed->start, r), a1 = hl_point_angle(c, seed->end, r);
  const bool sense = ccw(a0, a1, false);
  auto chain_first = [](const KtHLVector *v) { return hl_end(v, 1 - hl_forward(v)); };
  auto chain_last = [](const KtHLVector *v) { return hl_end(v, hl_forward(v)); };
  while (arc->members) {
    KtHLVector *n = hl_chain_forward(arc->tail, &arc->members, t);
    if (!n) break;
    arc->tail->next = n, arc->tail = n, ++count;
    depth += double(n->start[2]) + n->end[2];
    if (ccw(hl_point_angle(c, chain_first(n), r), hl_point_angle(c, chain_last(n), r), false) != sense) break;
    std::memcpy(arc->second, chain_last(n), sizeof arc->second);
    if (count >= 3 && full_circle(arc->head, n, extent(a0, hl_point_angle(c, chain_last(n), r), sense), theta, t)) {
      arc->full = 1;
      std::memcpy(arc->second, arc->first, sizeof arc->second);
      break;
    }
  }
  while (!arc->full && arc->members) {
    KtHLVector *p = hl_chain_reverse(arc->head, &arc->members, t);
    if (!p) break;
    p->next = arc->head, arc->head = p, ++count;
    depth += double(p->start[2]) + p->end[2];
    if (ccw(hl_point_angle(c, chain_first(p), r), hl_point_angle(c, chain_last(p), r), true) != sense) break;
    std::memcpy(arc->first, chain_first(p), sizeof arc->first);
    if (count >= 3) {
      const double e = extent(hl_point_angle(c, chain_first(p), r), hl_point_angle(c, chain_last(arc->tail), r), sense);
      if (full_circle(p, arc->tail, e, theta, t)) {
        arc->full = 1;
        std::memcpy(arc->first, arc->second, sizeof arc->first);
      }
    }
  }
  if (arc->radius < 0) arc->radius = std::hypot(double(c[0]) - seed->start[0], double(c[1]) - seed->start[1]);
  const double R = arc->radius;
  if (arc->full) {
    arc->start = 0, arc->end = kTwoPi;
  } else {
    const double A = hl_point_angle(c, chain_first(arc->head), R), B = hl_point_angle(c, chain_last(arc->tail), R);
    double e;
    if (sense) {
      e = B - A + (A >= B ? kTwoPi : 0);
      if (std::fabs(B - A) < theta) e = 0;
      arc->start = A;
    } else {
      e = A - B + (A <= B ? kTwoPi : 0);
      if (std::fabs(B - A) < theta) e = 0;
      arc->start = B;
    }
    arc->end = arc->start + e;
    while (arc->start < 0) arc->start += kTwoPi, arc->end += kTwoPi;
    while (arc->end > 2 * kTwoPi) arc->start -= kTwoPi, arc->end -= kTwoPi;
  }
  arc->depth = depth / (2.0 * count);
  for (int k = 0; k < 2; ++k) {
    KtFloat *q = k ? arc->second : arc->first;
    const double a = k ? arc->end : arc->start;
    q[0] = KtFloat(c[0] + R * std::cos(a)), q[1] = KtFloat(c[1] + R * std::sin(a)), q[2] = KtFloat(arc->depth), q[3] = 1;
  }
  for (int j = 0; j < 2; ++j) arc->first_parameters[j] = arc->second_parameters[j] = -1;
  if (!arc->members) return;
  auto *rest = static_cast<KtHLCircle *>(hl_take(store().arc_list, sizeof(KtHLCircle)));
  if (!rest) return;  // the leftovers die with this arc
  const KtHLVector *m = arc->members->vector;
  rest->primitive = arc->primitive, rest->user = arc->user, rest->edge = m->edge, rest->flags = m->flags;
  std::memcpy(rest->first, arc->first, sizeof rest->first);
  std::memcpy(rest->second, arc->second, sizeof rest->second);
  std::memcpy(rest->centre, arc->centre, sizeof rest->centre);
  rest->radius = arc->radius, rest->depth = arc->depth;
  rest->members = arc->members, arc->members = nullptr;
  rest->next = arc->next, arc->next = rest;
}
