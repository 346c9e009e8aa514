// Segment loops built from point lists for the trimming tests: rings and
// chains whose points come from the faceter's own records, linked into a
// list through the loops' user words, freed as a whole.
#ifndef VELUM_TEST_FACETER_LOOPS_H
#define VELUM_TEST_FACETER_LOOPS_H

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "ki/faceter.h"
#include "ki/faceter_trim.h"
#include "ki/geomops.h"

namespace velum_test {

struct UV {
  double u, v;
};

// A ring (last linked back to first) or an open chain of the points, in
// front of list; flags as given.
inline KtSegmentLoop *MakeLoop(const std::vector<UV> &pts, KtNat32 flags, KtSegmentLoop *list = nullptr,
                               bool ring = true) {
  KtSegment *first = nullptr, *last = nullptr;
  for (const UV &p : pts) {
    const KtDouble q[2] = {p.u, p.v};
    KtSegment *s = KvCreateSegment(q, nullptr, nullptr);
    if (last) last->next = s;
    else first = s;
    last = s;
  }
  if (ring && last) last->next = first;
  return KvSegmentLoopCreate(flags, first, last, list);
}

// The points of a loop, first through last.
inline std::vector<UV> LoopPoints(const KtSegmentLoop *l) {
  std::vector<UV> out;
  for (KtSegment *s = l->first; s; s = s->next) {
    out.push_back({s->x, s->y});
    if (s == l->last || s->next == l->first || out.size() > 100000) break;
  }
  return out;
}

// Owns a list of loops (and their points) for one test.
struct LoopList {
  KtSegmentLoop *head = nullptr;
  LoopList() = default;
  LoopList(const LoopList &) = delete;
  LoopList &operator=(const LoopList &) = delete;
  LoopList(LoopList &&other) noexcept : head(other.head) { other.head = nullptr; }
  ~LoopList() { KvDeallocateSegmentLoop(&head, 1, nullptr); }
  KtSegmentLoop *Add(const std::vector<UV> &pts, KtNat32 flags, bool ring = true) {
    // Appended, so the list keeps the order of the calls.
    KtSegmentLoop *l = MakeLoop(pts, flags, nullptr, ring);
    KtSegmentLoop **tail = &head;
    while (*tail) tail = reinterpret_cast<KtSegmentLoop **>(&(*tail)->user);
    *tail = l;
    return l;
  }
};

// A point against a trim (outer loop first, then its holes): on when on
// any loop, inside when inside the outer and outside every hole.
inline KtInt32 TrimClass(const std::vector<KtSegmentLoop *> &loops, double u, double v) {
  KtInt32 result = KV_POINT_INSIDE;
  for (size_t i = 0; i < loops.size(); ++i) {
    const KtInt32 c = KvClassifyPointWrtSegments(u, v, loops[i]);
    if (c == KV_POINT_ON) return KV_POINT_ON;
    if ((i == 0) != (c == KV_POINT_INSIDE)) result = KV_POINT_OUTSIDE;
  }
  return result;
}

// A random simple trim: a star-shaped outer loop of n corners (radii 0.6
// to 1 about the origin) and up to four star-shaped holes that keep clear
// of it and of each other; each loop drawn either way round at random.
struct RandomTrim {
  std::vector<std::vector<UV>> loops;  // outer first
  std::vector<bool> counter_clockwise;
};
inline std::vector<UV> RandomStar(std::mt19937_64 &rng, size_t n, UV centre, double r0, double r1) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<UV> pts;
  for (size_t i = 0; i < n; ++i) {
    const double a = (i + 0.1 + 0.8 * u(rng)) * 2 * std::numbers::pi / n, r = r0 + (r1 - r0) * u(rng);
    pts.push_back({centre.u + r * std::cos(a), centre.v + r * std::sin(a)});
  }
  return pts;
}
inline RandomTrim MakeRandomTrim(std::mt19937_64 &rng, size_t n, size_t holes) {
  std::uniform_real_distribution<double> u(0, 1);
  RandomTrim t;
  t.loops.push_back(RandomStar(rng, n, {0, 0}, 0.6, 1.0));
  const double turn = 2 * std::numbers::pi * u(rng);
  for (size_t k = 0; k < holes && k < 4; ++k) {  // centres 0.3 out, a quarter turn apart at least
    const double a = turn + k * 2 * std::numbers::pi / (holes < 4 ? holes : 4);
    t.loops.push_back(RandomStar(rng, 3 + size_t(10 * u(rng)), {0.3 * std::cos(a), 0.3 * std::sin(a)}, 0.06, 0.14));
  }
  for (auto &l : t.loops) {
    const bool ccw = u(rng) < 0.5;
    if (!ccw) std::reverse(l.begin(), l.end());
    t.counter_clockwise.push_back(ccw);
  }
  return t;
}

}  // namespace velum_test

#endif
