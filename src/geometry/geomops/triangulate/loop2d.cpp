/*
** Triangulation of a closed two-dimensional loop by ear clipping. Each
** point gets a node of the calling thread's node list; a node describes
** the corner at its successor, and cutting an ear removes that successor.
** Ears are judged against their circumcircle, so a convex loop becomes
** triangles with empty circumcircles; loops with reflex corners judge the
** points inside the circle by which side of the new diagonal they lie on
** and whether the diagonal's ends reach them. Points that coincide (the two
** visits of a bridge end) become twins and are reported by one pointer.
**
** Large loops (above control 0x16000B) test only the reflex points and
** take the first ear that is good enough. The same choices are made in
** near-linear time: the reflex points sit in a grid over the loop's box and
** an ear looks only at the cells it covers; the walk steps from one corner
** that can be an ear to the next (by their places in the loop, which
** removals never reorder) instead of over every reflex corner; and a corner
** remembers the reflex point that blocked its ear until the corner or that
** point changes.
**
** Runs on any thread: nodes come from the caller's context, the working
** state is on the stack. Every node is freed before the call returns.
*/
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/geomops/triangulate/triangulate_private.h"
#include "ki/diagnostics.h"

namespace {

using Node = KvGoNode2d;

constexpr KtNat32 kEar = 0x8u;
constexpr KtNat32 kMarked = 0x10u;
constexpr KtNat32 kLarge = 150;  // loops above this stop looking 150 nodes after the first ear
constexpr KtNat32 kIndexShift = 8;  // flag bits 8-31: the node's place in the loop, for the quick walk
constexpr KtNat32 kIndexBits = 0xFFFFFF00u;

bool near_equal(KtDouble a, KtDouble b) noexcept { return std::fabs(a - b) < (1 + std::fabs(a) + std::fabs(b)) * 1e-10; }

const KtDouble *pt(const Node *n) noexcept { return &n->segment->x; }

// Two points stand for one: the same user pointer, or the same place.
bool coincide(const Node *a, const Node *b) noexcept {
  if (a->segment->user && a->segment->user == b->segment->user) return true;
  return near_equal(a->segment->x, b->segment->x) && near_equal(a->segment->y, b->segment->y);
}

KtDouble cross(const KtDouble *o, const KtDouble *a, const KtDouble *b) noexcept {
  return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// 1 left of q->r, -1 right, 0 on the line or when p is q.
int which_side(const KtDouble *p, const KtDouble *q, const KtDouble *r) noexcept {
  if (p[0] == q[0] && p[1] == q[1]) return 0;
  const KtDouble c = cross(q, r, p);
  return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// A grid of the reflex points, for the quick ear test.
struct ReflexGrid {
  KtDouble x0 = 0, y0 = 0, cell = 1;
  KtNat32 nx = 0, ny = 0;
  std::vector<std::vector<Node *>> cells;
  bool on = false;

  void build(Node *start, KtNat32 n) noexcept {
    KtDouble lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    Node *m = start;
    do {
      for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], pt(m)[k]), hi[k] = std::max(hi[k], pt(m)[k]);
    } while ((m = m->next) != start);
    const KtDouble w = std::max(hi[0] - lo[0], 1e-300), h = std::max(hi[1] - lo[1], 1e-300);
    const KtDouble side = std::sqrt(n);
    cell = std::max(w, h) / std::max(1.0, side);
    nx = KtNat32(std::min(4096.0, w / cell + 1)), ny = KtNat32(std::min(4096.0, h / cell + 1));
    x0 = lo[0], y0 = lo[1];
    cells.assign(size_t(nx) * ny, {});
    on = true;
  }
  KtNat32 ix(KtDouble x) const noexcept {
    return KtNat32(std::clamp((x - x0) / cell, 0.0, KtDouble(nx - 1)));
  }
  KtNat32 iy(KtDouble y) const noexcept {
    return KtNat32(std::clamp((y - y0) / cell, 0.0, KtDouble(ny - 1)));
  }
  std::vector<Node *> &at(const Node *p) noexcept { return cells[size_t(iy(pt(p)[1])) * nx + ix(pt(p)[0])]; }
  void add(Node *p) noexcept {
    if (on) at(p).push_back(p);
  }
  void remove(Node *p) noexcept {
    if (!on) return;
    auto &c = at(p);
    auto it = std::find(c.begin(), c.end(), p);
    if (it != c.end()) *it = c.back(), c.pop_back();
  }
};

// The nodes the quick walk stops at (convex corners and degenerate ones),
// by their place in the loop, which removals never reorder: the walk skips
// runs of reflex corners, which it would pass over doing nothing.
struct Stops {
  std::vector<Node *> at;           // null once the node is gone
  std::vector<KtNat32> blocker;     // 1 + the place of a reflex point inside the corner's ear, or 0
  std::vector<uint64_t> bits, summary;
  bool on = false;

  static KtNat32 place(const Node *m) noexcept { return m->flags >> kIndexShift; }
  void build(Node *start, KtNat32 n) noexcept {
    at.assign(n, nullptr);
    blocker.assign(n, 0);
    bits.assign((n + 63) / 64, 0);
    summary.assign((bits.size() + 63) / 64, 0);
    Node *m = start;
    for (KtNat32 i = 0; i < n; ++i, m = m->next) m->flags |= i << kIndexShift, at[i] = m;
    on = true;
  }
  void set(const Node *m, bool stop) noexcept {
    const KtNat32 i = place(m);
    if (stop) {
      bits[i >> 6] |= 1ull << (i & 63);
      summary[i >> 12] |= 1ull << ((i >> 6) & 63);
    } else if ((bits[i >> 6] &= ~(1ull << (i & 63))) == 0) {
      summary[i >> 12] &= ~(1ull << ((i >> 6) & 63));
    }
  }
  void update(const Node *m) noexcept {
    if (!on) return;
    set(m, m->turn > 0 || m->area2 < 1e-15);
    blocker[place(m)] = 0;  // a new corner: what blocked the old one may not
  }
  void remove(const Node *m) noexcept {
    if (!on) return;
    set(m, false);
    at[place(m)] = nullptr;
  }
  // Whether the point that blocked m's ear is still a reflex point of the
  // loop: m's ear (unchanged since) is still rejected.
  bool still_blocked(const Node *m) const noexcept {
    const KtNat32 b = blocker[place(m)];
    const Node *y = b ? at[b - 1] : nullptr;
    return y && y->previous->turn <= 0;
  }
  // The first stop at or after place i, or -1.
  long next(KtNat32 i) const noexcept {
    if (i >= at.size()) return -1;
    KtNat32 w = i >> 6;
    if (const uint64_t b = bits[w] & (~0ull << (i & 63))) return long(w) * 64 + __builtin_ctzll(b);
    for (KtNat32 s = (w + 1) >> 6, first = w + 1; s < summary.size(); ++s, first = s * 64) {
      const uint64_t m = summary[s] & (~0ull << (first & 63));
      if (m) {
        const KtNat32 word = s * 64 + __builtin_ctzll(m);
        return long(word) * 64 + __builtin_ctzll(bits[word]);
      }
      if (s * 64 + 64 > bits.size()) break;
    }
    return -1;
  }
};

struct Loop {
  KtGeopsContext *context;
  KtNat32 mode;
  KvGoEmitWith emit;
  void *data;
  KtNat32 quick_threshold;
  KtNat32 reflex = 0;  // corners whose turn is not positive
  ReflexGrid grid;
  KtStatus emitted = KI_STATUS_OK;
  Stops stops;
};

// The corner at n->next: area, turn, circumcircle and quality.
void evaluate(Node *n) noexcept {
  const KtDouble *P = pt(n), *R = pt(n->next), *S = pt(n->next->next);
  const KtDouble c = cross(P, R, S);
  n->area2 = std::fabs(c);
  n->flags &= kMarked | kIndexBits;
  if (n->area2 > 0 && c < 0) {
    n->turn = -1;
    n->radius = 1e20, n->radius2 = 1e40, n->quality = 0, n->centre[0] = n->centre[1] = 0;
    return;
  }
  if (c > 0) {
    const KtDouble dP = (R[0] - P[0]) * (S[0] - P[0]) + (R[1] - P[1]) * (S[1] - P[1]);
    const KtDouble dR = (P[0] - R[0]) * (S[0] - R[0]) + (P[1] - R[1]) * (S[1] - R[1]);
    const KtDouble dS = (P[0] - S[0]) * (R[0] - S[0]) + (P[1] - S[1]) * (R[1] - S[1]);
    const KtDouble k = dR * dS + dS * dP + dP * dR;
    if (k > 0) {
      const KtDouble cP = dR * dS, cR = dS * dP, cS = dP * dR;
      for (int i = 0; i < 2; ++i) n->centre[i] = ((cR + cS) * P[i] + (cS + cP) * R[i] + (cP + cR) * S[i]) / (2 * k);
      n->radius2 = (dP + dR) * (dR + dS) * (dS + dP) / (4 * k);
      n->radius = std::sqrt(n->radius2);
      const KtDouble perimeter = std::hypot(R[0] - P[0], R[1] - P[1]) + std::hypot(S[0] - R[0], S[1] - R[1]) +
                                 std::hypot(P[0] - S[0], P[1] - S[1]);
      n->quality = 2 * n->area2 / (perimeter * n->radius);
      n->turn = 1;
      return;
    }
  }
  n->turn = (R[0] - S[0]) * (R[0] - P[0]) + (R[1] - S[1]) * (R[1] - P[1]) > 0 ? -1 : 0;
  n->radius = 1e20, n->radius2 = 1e40, n->quality = 0, n->centre[0] = n->centre[1] = 0;
}

// Evaluates again, keeping the reflex count and the grid of reflex points.
void reevaluate(Loop &L, Node *n) noexcept {
  if (n->turn <= 0) --L.reflex, L.grid.remove(n->next);
  evaluate(n);
  if (n->turn <= 0) ++L.reflex, L.grid.add(n->next);
  L.stops.update(n);
}

void free_ring(Loop &L, Node *start, KtNat32 n) noexcept {
  for (KtNat32 i = 0; i < n && start; ++i) {
    Node *next = start->next;
    KiFreeListDeallocate(L.context->nodes, start);
    start = next;
  }
}

void *user_of(const Node *n) noexcept { return n->twin ? n->twin->user : n->segment->user; }

// x = (p - from) x d: on the line within 1e-10 (0), right (1), left (-1).
[[gnu::always_inline]] inline int side_of_line(const KtDouble *from, const KtDouble *d, const KtDouble *p) noexcept {
  const KtDouble x = (p[0] - from[0]) * d[1] - (p[1] - from[1]) * d[0];
  return std::fabs(x) < 1e-10 ? 0 : x > 0 ? 1 : -1;
}

// Whether the chord from -> to stays clear of the loop's edges.
bool reachable(const Loop &L, const Node *from, const Node *to) noexcept {
  const KtDouble *F = pt(from), *T = pt(to);
  const KtDouble dd[2] = {T[0] - F[0], T[1] - F[1]};
  const KtDouble len = std::hypot(dd[0], dd[1]);
  const KtDouble d[2] = {len > 0 ? dd[0] / len : 0, len > 0 ? dd[1] / len : 0};
  const Node *stop = from->previous;
  const Node *a = from->next;
  int sa = side_of_line(F, d, pt(a));  // each corner's side is worked out once
  while (a != stop) {
    const Node *b = a->next;
    if (b->segment == to->segment) {
      const int prev_side = sa, next_side = side_of_line(F, d, pt(b->next));
      const bool n_left = next_side == -1, p_right = prev_side == 1;
      if (!n_left && !p_right) return false;
      if (!(n_left && p_right) && b->previous->turn > 0) return false;
      a = b->next;
      sa = next_side;
      if (a == stop || b == stop) return true;
      continue;
    }
    const int sb = side_of_line(F, d, pt(b));
    if (sa != sb) {
      const KtDouble *A = pt(a), *B = pt(b);
      const bool overlap = std::max(A[0], B[0]) >= std::min(F[0], T[0]) && std::min(A[0], B[0]) <= std::max(F[0], T[0]) &&
                           std::max(A[1], B[1]) >= std::min(F[1], T[1]) && std::min(A[1], B[1]) <= std::max(F[1], T[1]);
      if (overlap) {
        const KtDouble e[2] = {B[0] - A[0], B[1] - A[1]};
        KtDouble D = dd[0] * e[1] - dd[1] * e[0];
        if (std::fabs(D) >= 1e-10) {
          const KtDouble w[2] = {A[0] - F[0], A[1] - F[1]};
          KtDouble s = w[0] * e[1] - w[1] * e[0], t = w[0] * dd[1] - w[1] * dd[0];
          if (D < 0) D = -D, s = -s, t = -t;
          if (s >= 0 && s <= D && t >= 0 && t <= D) {
            if (L.mode == 1) return false;
            if (!(coincide(a, from) || coincide(a, to) || coincide(b, from) || coincide(b, to)))
              return false;
          }
        }
      }
    }
    a = b;
    sa = sb;
  }
  return true;
}

bool reachable_or_next(const Loop &L, const Node *from, const Node *to) noexcept {
  return from->next == to || from->previous == to || reachable(L, from, to);
}

// Whether Y, inside the circle of the ear at n (P, R, S), blocks the ear.
bool blocks(const Loop &L, const Node *n, const Node *y) noexcept {
  const KtDouble *P = pt(n), *R = pt(n->next), *S = pt(n->next->next), *Y = pt(y);
  const int pr = which_side(Y, P, R), rs = which_side(Y, R, S);
  bool judge;
  if (which_side(Y, S, P) == 1) {
    if (pr == 1 && rs == 1) return true;
    if (pr == 0) {
      if (rs != 0) return true;
      for (const Node *m : {y->previous, y->next})
        if (which_side(pt(m), P, R) == 1 && which_side(pt(m), R, S) == 1) return true;
      return false;
    }
    judge = true;
  } else {
    judge = pr == 1 && rs == 1;
  }
  if (!judge) return false;
  const int ends = int(reachable_or_next(L, n, y)) + int(reachable_or_next(L, n->next->next, y));
  if (ends == 2) return true;
  if (ends == 1) return reachable_or_next(L, n->next, y);
  return false;
}

// The normal test of the ear at n against every other point.
bool normal_ear(Loop &L, Node *n, bool has_reflex, bool *twin_found) noexcept {
  Node *tip = n->next;
  for (Node *y = tip->next->next; y != n; y = y->next) {
    const KtDouble dx = pt(y)[0] - n->centre[0], dy = pt(y)[1] - n->centre[1];
    const KtDouble d = std::sqrt(dx * dx + dy * dy), r = n->radius;
    bool inside;
    if (std::fabs(d - r) >= (1 + std::fabs(d) + std::fabs(r)) * 1e-10) {
      inside = d < r;
    } else if (coincide(y, tip)) {
      KtSegment *one = tip->twin ? tip->twin : y->twin ? y->twin : tip->segment;
      tip->twin = y->twin = one;
      *twin_found = true;
      inside = true;
    } else {
      inside = false;
    }
    if (!inside) continue;
    if (!has_reflex || blocks(L, n, y)) return false;
  }
  return true;
}

// The quick test: only reflex points inside the circle, strictly inside the
// triangle or on the new diagonal between its ends, reject the ear.
bool quick_ear(Loop &L, Node *n) noexcept {
  if (L.stops.on && L.stops.still_blocked(n)) return false;
  auto blocked = [&](const Node *y) {
    if (L.stops.on) L.stops.blocker[Stops::place(n)] = Stops::place(y) + 1;
    return false;
  };
  KtDouble *cache = L.context->loop_work;
  const KtDouble *P = pt(n), *R = pt(n->next), *S = pt(n->next->next);
  if (L.context->loop_node != n) {
    cache[0] = R[0] - P[0], cache[1] = R[1] - P[1], cache[2] = S[0] - P[0], cache[3] = S[1] - P[1];
    cache[4] = cache[0] * cache[0] + cache[1] * cache[1];
    cache[5] = cache[0] * cache[2] + cache[1] * cache[3];
    cache[6] = cache[2] * cache[2] + cache[3] * cache[3];
    L.context->loop_node = n;
  }
  const KtDouble det = cache[4] * cache[6] - cache[5] * cache[5];
  if (std::fabs(det) < 1e-20) return true;
  auto rejects = [&](const Node *y) {
    if (y == n || y == n->next || y == n->next->next) return false;
    const KtDouble dx = pt(y)[0] - n->centre[0], dy = pt(y)[1] - n->centre[1];
    const KtDouble d2 = dx * dx + dy * dy, r2 = n->radius2;
    if (d2 - r2 > (1 + std::fabs(d2) + std::fabs(r2)) * 1e-20) return false;
    const KtDouble w[2] = {pt(y)[0] - P[0], pt(y)[1] - P[1]};
    const KtDouble wu = w[0] * cache[0] + w[1] * cache[1], wv = w[0] * cache[2] + w[1] * cache[3];
    const KtDouble a = (cache[6] * wu - cache[5] * wv) / det, b = (cache[4] * wv - cache[5] * wu) / det;
    const bool inside = a > 1e-10 && b > 1e-10 && a + b < 1 - 1e-10;
    const bool on_diagonal = std::fabs(a) <= 1e-10 && b > 1e-10 && b < 1 - 1e-10;
    return inside || on_diagonal;
  };
  const ReflexGrid &g = L.grid;
  if (!g.on) {  // a loop being cut: its reflex points by a walk
    for (const Node *y = n->next->next->next; y != n; y = y->next)
      if (y->previous->turn <= 0 && rejects(y)) return blocked(y);
    return true;
  }
  // The cells the triangle covers, row by row: its x extent within each
  // row's band, from the corners in the band and the edges crossing it.
  const KtDouble *corner[3] = {P, R, S};
  const KtDouble lo_y = std::min({P[1], R[1], S[1]}), hi_y = std::max({P[1], R[1], S[1]});
  const KtDouble margin = g.cell * 1e-6;
  for (KtNat32 j = g.iy(lo_y); j <= g.iy(hi_y); ++j) {
    const KtDouble band_lo = std::max(lo_y, g.y0 + j * g.cell), band_hi = std::min(hi_y, g.y0 + (j + 1) * g.cell);
    KtDouble x_lo = 1e300, x_hi = -1e300;
    for (int k = 0; k < 3; ++k) {
      const KtDouble *a = corner[k], *b = corner[(k + 1) % 3];
      if (a[1] >= band_lo && a[1] <= band_hi) x_lo = std::min(x_lo, a[0]), x_hi = std::max(x_hi, a[0]);
      for (KtDouble y : {band_lo, band_hi})
        if ((a[1] - y) * (b[1] - y) < 0) {
          const KtDouble x = a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]);
          x_lo = std::min(x_lo, x), x_hi = std::max(x_hi, x);
        }
    }
    if (x_lo > x_hi) continue;
    for (KtNat32 i = g.ix(x_lo - margin); i <= g.ix(x_hi + margin); ++i)
      for (const Node *y : g.cells[size_t(j) * g.nx + i])
        if (rejects(y)) return blocked(y);
  }
  return true;
}

struct Choice {
  Node *node = nullptr;
  bool emit = false;
};

Choice chop_triangle(Loop &L, Node *start, KtNat32 n) noexcept {
  const bool quick = L.quick_threshold != 0 && n > L.quick_threshold;
  const bool has_reflex = L.reflex != 0, large = n > kLarge;
  L.context->loop_node = nullptr;  // corners changed since the last search
  Node *best = nullptr, *degenerate = nullptr, *fallback = nullptr;
  bool twin_found = false;
  KtNat32 after_first = 0;
  // One node of the walk; true when the walk ends with `taken`.
  Node *taken = nullptr;
  auto visit = [&](Node *m) {
    if (m->turn <= 0) {
      if (m->area2 < 1e-15) degenerate = m;
      return false;
    }
    if (!fallback || m->quality > fallback->quality) fallback = m;
    bool ear = (m->flags & kEar) != 0;
    if (!ear) {
      ear = quick ? !has_reflex || quick_ear(L, m) : normal_ear(L, m, has_reflex, &twin_found);
      if (ear) m->flags |= kEar;
    }
    if (!ear) return false;
    if (quick && m->quality > 1e-5) return taken = m, true;
    if (!best || m->quality > best->quality) best = m;
    return false;
  };
  Node *m = start;
  if (quick && L.stops.on) {
    // Stops only, until an ear is found: from there on every node counts.
    const KtNat32 s = Stops::place(start);
    long j = L.stops.next(s);
    bool wrapped = false;
    for (;;) {
      if (j < 0) {
        if (wrapped) break;
        wrapped = true;
        j = L.stops.next(0);
        continue;
      }
      if (wrapped && KtNat32(j) >= s) break;
      Node *x = L.stops.at[size_t(j)];
      if (visit(x)) return {taken, true};
      if (best) {
        m = x->next;
        break;
      }
      j = L.stops.next(KtNat32(j) + 1);
    }
    if (!best) m = start;  // every stop seen: the walk is over
    else
      for (; m != start; m = m->next) {
        if (large && ++after_first > kLarge) break;
        if (visit(m)) return {taken, true};
      }
  } else {
    do {
      if (best && large && ++after_first > kLarge) break;
      if (visit(m)) return {taken, true};
    } while ((m = m->next) != start);
  }
  if (best) return {best, true};
  if (degenerate) return {degenerate, false};
  if (!twin_found && fallback) return {fallback, true};
  return {};
}

// Takes the node after `first` out of the ring (with its grid entries and
// reflex count) and evaluates again the two corners that held it.
void remove_next(Loop &L, Node *first, KtNat32 &n) noexcept {
  Node *gone = first->next;
  L.stops.remove(gone);
  if (gone->turn <= 0) --L.reflex;
  L.grid.remove(gone->next);  // gone's corner goes, and gone as first's tip
  L.grid.remove(gone);
  first->next = gone->next, gone->next->previous = first;
  KiFreeListDeallocate(L.context->nodes, gone);
  --n;
  reevaluate(L, first->previous);
  reevaluate(L, first);
}

// Merges X's coincident neighbours while more than three nodes remain.
Node *merge_around(Loop &L, Node *x, KtNat32 &n) noexcept {
  for (bool merged = true; merged && n > 3;) {
    merged = false;
    for (Node *first : {x, x->next, x->previous}) {
      if (n <= 3) break;
      Node *later = first->next;
      if (!coincide(first, later)) continue;
      if (later == x) x = first;
      remove_next(L, first, n);
      merged = true;
      break;
    }
  }
  return x;
}

KtStatus triangulate_ring(Loop &L, Node *start, KtNat32 n) noexcept {
  if (n == 0) return KI_STATUS_OK;
  if (n < 3) {
    KiDiagnosticBegin(KI_SEVERITY_WARNING, kKvGoMsgSegmentLoopShort, KI_MODULE_GEOMOPS);
    KiDiagnosticEnd();
    free_ring(L, start, n);
    return KI_STATUS_OK;
  }
  Node *x = start;
  while (n > 3) {
    const Choice c = chop_triangle(L, x, n);
    if (!c.node) {  // a loop that is not counter-clockwise: no corner can go
      free_ring(L, x, n);
      return kKvGoFail;
    }
    x = c.node;
    Node *tip = x->next;
    if (c.emit) {
      L.emitted |= L.emit(L.data, user_of(x), user_of(tip), user_of(tip->next));
      if (KI_FAILED(L.emitted)) {
        free_ring(L, x, n);
        return L.emitted;
      }
    }
    remove_next(L, x, n);
    x = merge_around(L, x, n);
  }
  if (x->turn > 0) {
    L.emitted |= L.emit(L.data, user_of(x), user_of(x->next), user_of(x->next->next));
  }
  free_ring(L, x, 3);
  return KI_FAILED(L.emitted) ? L.emitted : KI_STATUS_OK;
}

KtNat32 count_reflex(Node *start, KtNat32 n) noexcept {
  KtNat32 r = 0;
  Node *m = start;
  for (KtNat32 i = 0; i < n; ++i, m = m->next) r += m->turn <= 0;
  return r;
}

void evaluate_keep(Node *n) noexcept {
  const KtNat32 mark = n->flags & kMarked;
  evaluate(n);
  n->flags |= mark;
}

KtStatus split_ring(Loop &L, Node *start, KtNat32 n, KtNat32 marks) noexcept;

// Cuts the loop at the marked points q and p, triangulates the part from q
// to p and leaves copies of both ends in the rest.
KtStatus cut(Loop &L, Node *q, Node *p, KtNat32 sub_n, KtNat32 between, Node **rest) noexcept {
  Node *q_prev = q->previous, *p_next = p->next;
  KtSegment *qs = q->segment, *ps = p->segment, *qt = q->twin, *pt_ = p->twin;
  p->next = q, q->previous = p;
  evaluate_keep(p->previous);
  evaluate_keep(p);
  const KtNat32 saved = L.reflex;
  L.reflex = count_reflex(q, sub_n);
  KtStatus s = split_ring(L, q, sub_n, between ? between + 2 : 0);
  if (s) {
    L.reflex = saved;
    return s;
  }
  auto *n1 = static_cast<Node *>(KiFreeListAllocate(L.context->nodes));
  auto *n2 = static_cast<Node *>(KiFreeListAllocate(L.context->nodes));
  if (!n1 || !n2) {
    if (n1) KiFreeListDeallocate(L.context->nodes, n1);
    if (n2) KiFreeListDeallocate(L.context->nodes, n2);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *n1 = Node{}, *n2 = Node{};
  n1->segment = qs, n1->twin = qt, n2->segment = ps, n2->twin = pt_;
  q_prev->next = n1, n1->previous = q_prev, n1->next = n2, n2->previous = n1, n2->next = p_next, p_next->previous = n2;
  evaluate(n2);
  evaluate_keep(q_prev);
  evaluate(n1);
  n1->flags |= kMarked, n2->flags |= kMarked;
  *rest = n2;
  return KI_STATUS_OK;
}

KtStatus split_ring(Loop &L, Node *start, KtNat32 n, KtNat32 marks) noexcept {
  while (marks >= 2) {
    Node *q = nullptr, *m = start;
    KtNat32 after = 0, marks_after = 0;
    bool did_cut = false;
    for (KtNat32 i = 0; i < n; ++i, m = m->next) {
      if (!(m->flags & kMarked)) {
        if (q) ++after;
        continue;
      }
      if (!q) {
        q = m;
        continue;
      }
      ++after;
      if (m != q->next && m != q->previous && reachable(L, q, m)) {
        const KtNat32 sub_n = after + 1;  // q to p inclusive
        Node *rest = nullptr;
        if (const KtStatus s = cut(L, q, m, sub_n, marks_after, &rest)) return s;
        n = n - sub_n + 2;
        marks = marks - (marks_after + 2) + 2;
        if (marks == 2) marks = 0;
        L.reflex = count_reflex(rest, n);
        start = rest;
        did_cut = true;
        break;
      }
      ++marks_after;
    }
    if (!did_cut && q) {
      q->flags &= ~kMarked;
      --marks;
      start = q;
    } else if (!did_cut) {
      break;
    }
  }
  return triangulate_ring(L, start, n);
}

}  // namespace

KtStatus kv_go_triangulate_loop(const KtSegmentLoop *loop, KtNat32 mode, KvGoEmitWith emit, void *data,
                                KvGoFilter filter) noexcept {
  KtGeopsContext *context = kv_go_context();
  KtGeopsVars *v = kv_go_vars();
  if (!context || !context->nodes || !v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!loop || !emit || !(loop->flags & KI_SEGMENT_LOOP_CLOSED) || !loop->first) return KI_STATUS_ERROR_BAD_ARGUMENT;
  context->loop_mode = mode;
  context->loop_node = nullptr;
  Loop L{context, mode, emit, data, v->quick_threshold, 0, {}, KI_STATUS_OK, {}};
  Node *first = nullptr, *last = nullptr;
  KtNat32 n = 0, marks = 0;
  KtSegment *s = loop->first;
  do {
    auto *node = static_cast<Node *>(KiFreeListAllocate(context->nodes));
    if (!node) {
      if (first) last->next = first;
      free_ring(L, first, n);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    *node = Node{};
    node->segment = s;
    if (!first) first = node;
    else last->next = node, node->previous = last;
    last = node;
    ++n;
    if (s == loop->last) break;
    s = s->next;
  } while (s && s != loop->first);
  last->next = first, first->previous = last;
  Node *m = first;
  for (KtNat32 i = 0; i < n; ++i, m = m->next) evaluate(m);
  for (KtNat32 i = 0; i < n; ++i, m = m->next)
    if (filter && filter(m->segment->user)) m->flags |= kMarked, ++marks;
  const bool cutting = filter && marks >= 2;
  if (!cutting && L.quick_threshold && n > L.quick_threshold) {
    L.grid.build(first, n);
    if (n < (1u << (32 - kIndexShift))) L.stops.build(first, n);
  }
  for (KtNat32 i = 0; i < n; ++i, m = m->next) {
    if (m->turn <= 0) ++L.reflex, L.grid.add(m->next);
    L.stops.update(m);
  }
  const KtStatus status = cutting ? split_ring(L, first, n, marks) : triangulate_ring(L, first, n);
  context->loop_node = nullptr;
  return status;
}
