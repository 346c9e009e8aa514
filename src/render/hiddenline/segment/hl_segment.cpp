/*
** Stage 3 of a render: edge segmentation. The screen window (shrunk to
** the edges' bounds) is bisected, along y first and then alternating, to
** at most control 0x190065 levels while a window holds at least control
** 0x190066 edges; an edge goes only into the halves its line reaches. In
** a leaf every pair of edges is tested: a crossing (|det| > 1e-4) cuts the
** edge lying behind (both within the depth tolerance), a colinear overlap
** cuts each edge at the other's ends where it lies behind. Breakpoints are
** kept ascending and merged within 1e-4. Then every edge becomes segments
** between consecutive breakpoints, each tested once at its middle.
** The colinear test compares the normalised lines after aligning their
** signs, so negative slopes and vertical edges find their overlaps.
*/
#include <algorithm>
#include <cmath>

#include "render/hiddenline/hl_scene.h"

namespace {

constexpr double kTiny = 1e-4;  // det, box growth, line reach, duplicate breakpoints

struct Seg {
  KvHLScene &s;
  KtHLVars &v;
};

bool hl_potential_vis_change(const KtHLVars &v, KtNat32 f) noexcept {
  return v.keep_all || (!(f & KV_HL_HIDDEN) && (f & v.edges));
}

void box_of(const KvHLEdge &e, double b[4]) noexcept {
  b[0] = std::min(e.p[0], e.q[0]), b[1] = std::max(e.p[0], e.q[0]);
  b[2] = std::min(e.p[1], e.q[1]), b[3] = std::max(e.p[1], e.q[1]);
}

// The line's least and greatest values over a window.
void reach(const KvHLLine &l, const double w[4], float &lo, float &hi) noexcept {
  const float ax0 = float(l.a * w[0]), ax1 = float(l.a * w[1]), by0 = float(l.b * w[2]), by1 = float(l.b * w[3]);
  lo = std::min(ax0, ax1) + std::min(by0, by1) + float(l.c);
  hi = std::max(ax0, ax1) + std::max(by0, by1) + float(l.c);
}
bool misses(const KvHLLine &l, const double w[4]) noexcept {
  float lo, hi;
  reach(l, w, lo, hi);
  return lo > float(kTiny) || hi < -float(kTiny);
}

// Parameter and depth of point X on the edge (the weights along its line).
double hl_weight_edge_intersection(const KvHLEdge &e, const double x[2], double &t) noexcept {
  const double da = (x[0] - e.p[0]) * e.line.b - (x[1] - e.p[1]) * e.line.a;
  const double db = (e.q[0] - x[0]) * e.line.b - (e.q[1] - x[1]) * e.line.a;
  t = da + db == 0 ? 0.5 : std::clamp(da / (da + db), 0.0, 1.0);
  return (1 - t) * e.p[2] + t * e.q[2];
}

void hl_edge_insert_intersect(KvHLEdge &e, double t) {
  if (std::fabs(t) < kTiny * (1 + std::fabs(t))) return;
  for (auto it = e.breaks.begin() + 1; it != e.breaks.end(); ++it) {
    if (std::fabs(*it - t) < kTiny * (std::fabs(*it) + 1 + std::fabs(t))) return;
    if (t < *it) {
      e.breaks.insert(it, t);
      return;
    }
  }
}

// End point X (depth d) of another edge offered to E.
void hl_edge_point_intersect(const KtHLVars &v, KvHLEdge &e, const double x[3]) {
  double t;
  const double z = hl_weight_edge_intersection(e, x, t);
  if (v.keep_all || x[2] < z + v.depth_tolerance) hl_edge_insert_intersect(e, t);
}

bool shared_poly(const KvHLEdge &e, const KvHLEdge &f) noexcept {
  for (int p : e.polys)
    if (p >= 0 && (p == f.polys[0] || p == f.polys[1])) return true;
  return false;
}

void pair(const KtHLVars &v, KvHLEdge &e, KvHLEdge &f, const double w[4]) {
  if (shared_poly(e, f) || !hl_potential_vis_change(v, e.flags | f.flags)) return;
  double be[4], bf[4], o[4];
  box_of(e, be), box_of(f, bf);
  o[0] = std::max({be[0], bf[0], w[0]}) - kTiny, o[1] = std::min({be[1], bf[1], w[1]}) + kTiny;
  o[2] = std::max({be[2], bf[2], w[2]}) - kTiny, o[3] = std::min({be[3], bf[3], w[3]}) + kTiny;
  if (!(o[1] - o[0] > 0) || !(o[3] - o[2] > 0)) return;
  const KvHLLine &l = e.line, &m = f.line;
  const double det = l.a * m.b - m.a * l.b;
  if (std::fabs(det) > kTiny) {
    const double x[2] = {(m.c * l.b - m.b * l.c) / det, (l.c * m.a - l.a * m.c) / det};
    if (!(x[0] >= o[0] && x[0] < o[1] && x[1] >= o[2] && x[1] < o[3])) return;
    double te, tf;
    const double ze = hl_weight_edge_intersection(e, x, te), zf = hl_weight_edge_intersection(f, x, tf);
    if (!hl_potential_vis_change(v, e.flags)) return;
    if (v.keep_all) {
      hl_edge_insert_intersect(e, te), hl_edge_insert_intersect(f, tf);
      return;
    }
    if (ze + v.depth_tolerance > zf) hl_edge_insert_intersect(e, te);
    if (ze < zf + v.depth_tolerance) hl_edge_insert_intersect(f, tf);
    return;
  }
  // Parallel: the same stretch needs no cut; one line when the lines agree.
  if (std::fabs(be[0] - bf[0]) < kTiny && std::fabs(be[1] - bf[1]) < kTiny && std::fabs(be[2] - bf[2]) < kTiny &&
      std::fabs(be[3] - bf[3]) < kTiny)
    return;
  const double sign = l.a * m.a + l.b * m.b < 0 ? -1.0 : 1.0;
  if (std::fabs(l.c - sign * m.c) >= kTiny) return;
  const auto strictly = [](const double p[3], const double b[4], double g) {
    return p[0] > b[0] - g && p[0] < b[1] + g && p[1] > b[2] - g && p[1] < b[3] + g;
  };
  const auto within = [&](const double p[3], const double b[4]) { return strictly(p, o, 0) && strictly(p, b, kTiny); };
  if (hl_potential_vis_change(v, f.flags))
    for (const double *p : {e.p, e.q})
      if (within(p, bf)) hl_edge_point_intersect(v, f, p);
  if (hl_potential_vis_change(v, e.flags))
    for (const double *p : {f.p, f.q})
      if (within(p, be)) hl_edge_point_intersect(v, e, p);
}

KtStatus hl_segment_edges(Seg &g, const double w[4], KtNat32 depth, std::vector<int> &list) {
  if (const KtStatus st = kv_hl_check_interrupt()) return st;
  if (g.v.global_status && (*g.v.global_status & 0x40u)) return 0;
  if (list.size() >= g.v.split_edges && depth > 1) {
    const bool along_x = depth & 1;
    const int lo_i = along_x ? 0 : 2;
    const double mid = 0.5 * (w[lo_i] + w[lo_i + 1]);
    double lower[4] = {w[0], w[1], w[2], w[3]}, upper[4] = {w[0], w[1], w[2], w[3]};
    lower[lo_i + 1] = mid, upper[lo_i] = mid;
    std::vector<int> low, up;
    for (int i : list) {
      const KvHLEdge &e = g.s.edges[size_t(i)];
      const double c0 = along_x ? e.p[0] : e.p[1], c1 = along_x ? e.q[0] : e.q[1];
      if (std::min(c0, c1) >= mid) {
        up.push_back(i);
      } else if (std::max(c0, c1) <= mid) {
        low.push_back(i);
      } else if (misses(e.line, lower)) {
        up.push_back(i);
      } else {
        low.push_back(i);
        if (!misses(e.line, upper)) up.push_back(i), g.s.progress_total += 1;
      }
    }
    list.clear();
    list.shrink_to_fit();
    KtStatus st = hl_segment_edges(g, lower, depth - 1, low);
    if (st == 0) st = hl_segment_edges(g, upper, depth - 1, up);
    return st;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    KvHLEdge &e = g.s.edges[size_t(list[i])];
    for (size_t j = i + 1; j < list.size(); ++j) pair(g.v, e, g.s.edges[size_t(list[j])], w);
    g.s.progress_count += 1;
    const double pct = g.s.progress_total > 0 ? std::floor(100 * g.s.progress_count / g.s.progress_total) : 100;
    if (pct > g.s.progress_reported) {
      g.s.progress_reported = pct;
      kv_hl_progress(3, pct, 0);
    }
  }
  return 0;
}

}  // namespace

// The screen bounds of the edges' clipped ends; 2 for no edges.
KtStatus kv_hl_edge_list_screen_bounds(const KvHLScene &s, double w[4]) noexcept {
  w[0] = w[2] = 1e20, w[1] = w[3] = -1e20;
  for (int i : s.to_segment) {
    const KvHLEdge &e = s.edges[size_t(i)];
    for (const double *p : {e.p, e.q}) {
      w[0] = std::min(w[0], p[0]), w[1] = std::max(w[1], p[0]);
      w[2] = std::min(w[2], p[1]), w[3] = std::max(w[3], p[1]);
    }
  }
  return s.to_segment.empty() ? KI_STATUS_FAIL : 0;
}

KtStatus kv_hl_adjust_intervals_with_visibility(KvHLScene &s) noexcept {
  double w[4];
  if (const KtStatus st = kv_hl_edge_list_screen_bounds(s, w)) return st;
  std::copy(w, w + 4, s.window);
  return 0;
}

KtStatus kv_hl_segment_edges(KvHLScene &s) {
  KtHLVars &v = *kv_hl_vars();
  if (kv_hl_adjust_intervals_with_visibility(s)) return 0;  // nothing to cut: the window stays
  s.progress_total = double(s.to_segment.size());
  s.progress_count = s.progress_reported = 0;
  Seg g{s, v};
  std::vector<int> list = s.to_segment;
  return hl_segment_edges(g, s.window, v.max_depth, list);
}

KtStatus kv_hl_build_segment_list(KvHLScene &s) {
  KtHLVars &v = *kv_hl_vars();
  if (const KtStatus st = kv_hl_check_interrupt()) return st;
  for (int i : s.to_segment) {
    KvHLEdge &e = s.edges[size_t(i)];
    const KtNat32 limits = e.flags & KV_HL_LIMITS;
    if (limits && !(limits & v.edges)) continue;  // a view-boundary edge not asked for
    for (size_t k = 0; k + 1 < e.breaks.size(); ++k) {
      KvHLSegment g{i, e.breaks[k], e.breaks[k + 1], {}};
      const double t = 0.5 * (g.t0 + g.t1);
      for (int j = 0; j < 4; ++j) g.test[j] = e.p[j] + t * (e.q[j] - e.p[j]);
      s.segments.push_back(g);
    }
    e.breaks.clear();
  }
  return 0;
}
