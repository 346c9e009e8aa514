/*
** Stage 4 of a render: the visibility of segments. The window is bisected
** (to control 0x190065 levels) until it holds fewer than control 0x190067
** segments and fewer than control 0x190068 polygons; a polygon goes into a
** half where one of its outline's vertices lies, where one of its ring's
** edges crosses it (the walk bounded by control 0x19001E, its edge count
** when 0), or, covering it, where it holds the half's centre. Each
** segment is tested once at its test point against the leaf's polygons:
** hidden by the first whose screen plane lies in front (within the depth
** tolerance) and that covers the leaf or holds the point (parity). The
** pieces asked for go to the caller's draw function.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/hiddenline/hl_scene.h"

namespace {

constexpr double kReach = 1e-4;  // a line this near a window touches it

struct Node {
  int poly;
  int vfirst, vstop;  // outline positions; vfirst −1: search by edges
  int efirst, estop;  // ring positions; efirst −1: the polygon covers the window
};

struct Vis {
  KvHLScene &s;
  KtHLVars &v;
  KvHLDraw draw;
  void *context;
  double count = 0;
};

bool in_window(double x, double y, const double w[4]) noexcept {
  return x >= w[0] && x <= w[1] && y >= w[2] && y <= w[3];
}

unsigned outcode(const double p[4], const double w[4]) noexcept {
  unsigned c = p[0] < w[0] ? 0x1u : p[0] > w[1] ? 0x2u : 0u;
  return c | (p[1] < w[2] ? 0x4u : p[1] > w[3] ? 0x8u : 0u);
}

int hl_hetero_vert(const KvHLScene &s, const Node &n, const double w[4]) noexcept {
  const KvHLPoly &p = s.polys[size_t(n.poly)];
  const int k = int(p.xy.size() / 2);
  int i = n.vfirst;
  do {
    if (in_window(p.xy[size_t(2 * i)], p.xy[size_t(2 * i + 1)], w)) return i;
    i = (i + 1) % k;
  } while (i != n.vstop);
  return -1;
}

int hl_hetero_edge(Vis &g, const Node &n, const double w[4]) noexcept {
  const KvHLPoly &p = g.s.polys[size_t(n.poly)];
  const int k = int(p.ring.size());
  const KtNat32 limit = g.v.walk_limit ? g.v.walk_limit : KtNat32(k);
  KtNat32 steps = 0;
  int i = n.efirst;
  do {
    if (++steps > limit) {
      g.s.walk |= KI_STATUS_ERROR_INVALID;
      return -1;
    }
    const KvHLEdge &e = g.s.edges[size_t(p.ring[size_t(i)])];
    if (!(outcode(e.p, w) & outcode(e.q, w)) && !(e.flags & KV_HL_RING_SKIP)) {
      const KvHLLine &l = e.line;
      const double hi = l.a * (l.a >= 0 ? w[1] : w[0]) + l.b * (l.b >= 0 ? w[3] : w[2]) + l.c;
      const double lo = l.a * (l.a >= 0 ? w[0] : w[1]) + l.b * (l.b >= 0 ? w[2] : w[3]) + l.c;
      if (!(hi < -kReach) && !(lo > kReach)) return i;
    }
    i = (i + 1) % k;
  } while (i != n.estop);
  return -1;
}

bool kv_hl_hpoint_in_poly(const KvHLPoly &p, double x, double y) noexcept {
  return kv_hl_point_in_outline(x, y, p.xy.data(), int(p.xy.size() / 2));
}

void world_of(const double t[4], double out[3]) noexcept {
  const KtHPoint h = {KtFloat(t[0] * t[3]), KtFloat(t[1] * t[3]), KtFloat(t[2] * t[3]), KtFloat(t[3])};
  KtPoint w;
  KiViewProjectScreenToWorld(h, w);
  out[0] = w[0], out[1] = w[1], out[2] = w[2];
}

// A line edge bounding a polygon seen from behind is tested a little off
// that polygon, so the polygon's own plane does not decide it.
void move_off(const KvHLScene &s, const KvHLEdge &e, double t[4], const KtHLVars &v) noexcept {
  if (!(e.flags & KV_HL_LINE) || e.polys[0] < 0) return;
  const double d[3] = {e.wq[0] - e.wp[0], e.wq[1] - e.wp[1], e.wq[2] - e.wp[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (len == 0) return;
  const double *n = s.polys[size_t(e.polys[0])].world;
  double a[3], b[3];
  world_of(t, a);
  const double deeper[4] = {t[0], t[1], t[2] + 1e-3, t[3]};
  world_of(deeper, b);
  double view[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double vl = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
  if (vl == 0 || (n[0] * view[0] + n[1] * view[1] + n[2] * view[2]) / vl < 0.001) return;
  const double m[3] = {(n[1] * d[2] - n[2] * d[1]) / len, (n[2] * d[0] - n[0] * d[2]) / len,
                       (n[0] * d[1] - n[1] * d[0]) / len};
  const double step = 10 * v.test_point_offset;
  const KtPoint moved = {KtFloat(a[0] + step * m[0]), KtFloat(a[1] + step * m[1]), KtFloat(a[2] + step * m[2])};
  KtHPoint h;
  KiViewProjectWorldToScreen(moved, h);
  const double f = h[3] != 0 ? 1 / double(h[3]) : 0;
  t[0] = h[0] * f, t[1] = h[1] * f, t[2] = h[2] * f;
}

KtStatus leaf(Vis &g, const std::vector<Node> &polys, const std::vector<int> &segs) {
  KtStatus status = 0;
  for (int si : segs) {
    const KvHLSegment &seg = g.s.segments[size_t(si)];
    const KvHLEdge &e = g.s.edges[size_t(seg.edge)];
    const KtNat32 base = e.flags & ~(KV_HL_HIDDEN | KV_HL_VISIBLE);
    double t[4];
    std::memcpy(t, seg.test, sizeof t);
    move_off(g.s, e, t, g.v);
    const double delta = (e.flags & KV_HL_LINE) ? g.v.line_depth_tolerance : g.v.depth_tolerance;
    bool hidden = false;
    for (const Node &n : polys) {
      if (n.poly == e.polys[0] || n.poly == e.polys[1]) continue;
      const KvHLPoly &p = g.s.polys[size_t(n.poly)];
      const double *q = p.plane;
      if (q[0] * t[0] + q[1] * t[1] + q[3] > (delta - t[2]) * q[2]) continue;  // not in front of T
      if (n.efirst < 0 || kv_hl_hpoint_in_poly(p, t[0], t[1])) {
        hidden = true;
        break;
      }
    }
    const KtNat32 flags = base | (hidden ? KV_HL_HIDDEN : KV_HL_VISIBLE);
    const bool match = flags & g.v.output_kinds;
    const bool drawn = match && (!g.v.output || g.v.output(e.primitive, nullptr));
    if (drawn || g.v.keep_all) status = g.draw(g.context, e, flags, seg.t0, seg.t1);
    g.count += 1;
    if (KI_FAILED(status)) return status;
  }
  if (!segs.empty() && g.s.progress_total > 0) kv_hl_progress(4, std::floor(100 * g.count / g.s.progress_total), 0);
  return status;
}

KtStatus hl_compute_visibility(Vis &g, const double w[4], KtNat32 depth, const std::vector<Node> &polys,
                   const std::vector<int> &segs) {
  if (const KtStatus st = kv_hl_check_interrupt()) return st;
  if (g.v.global_status && (*g.v.global_status & 0x40u)) return 0;
  if (segs.empty()) return 0;
  if (depth < 1 || (segs.size() < g.v.leaf_segments && polys.size() < g.v.leaf_polygons)) return leaf(g, polys, segs);
  const bool along_x = depth & 1;
  const int lo_i = along_x ? 0 : 2;
  const double mid = 0.5 * (w[lo_i] + w[lo_i + 1]);
  double half[2][4] = {{w[0], w[1], w[2], w[3]}, {w[0], w[1], w[2], w[3]}};
  half[0][lo_i + 1] = mid, half[1][lo_i] = mid;
  std::vector<Node> np[2];
  std::vector<int> ns[2];
  for (const Node &n : polys) {
    if (n.efirst < 0) {
      np[0].push_back(n), np[1].push_back(n);
      continue;
    }
    for (int h = 0; h < 2; ++h) {
      Node c = n;
      int found;
      if (n.vfirst >= 0 && (found = hl_hetero_vert(g.s, n, half[h])) >= 0) {
        c.vfirst = found;
      } else if ((found = hl_hetero_edge(g, n, half[h])) >= 0) {
        c.vfirst = -1, c.efirst = found;
      } else if (kv_hl_hpoint_in_poly(g.s.polys[size_t(n.poly)], 0.5 * (half[h][0] + half[h][1]), 0.5 * (half[h][2] + half[h][3]))) {
        c.vfirst = c.efirst = -1;
      } else {
        continue;
      }
      np[h].push_back(c);
    }
  }
  for (int si : segs) {
    const double *t = g.s.segments[size_t(si)].test;
    ns[(along_x ? t[0] : t[1]) > mid].push_back(si);
  }
  KtStatus st = hl_compute_visibility(g, half[0], depth - 1, np[0], ns[0]);
  if (st == 0) st = hl_compute_visibility(g, half[1], depth - 1, np[1], ns[1]);
  return st;
}

}  // namespace

KtStatus kv_hl_compute_visibility(KvHLScene &s, KvHLDraw draw, void *context) {
  KtHLVars &v = *kv_hl_vars();
  Vis g{s, v, draw, context};
  std::vector<Node> polys;
  for (int p : s.visible_polys) polys.push_back({p, 0, 0, 0, 0});
  std::vector<int> segs(s.segments.size());
  for (size_t i = 0; i < segs.size(); ++i) segs[i] = int(i);
  s.progress_total = double(segs.size());
  // The window holds every test point: segments moved off their polygon
  // stay in the leaf their test point fell in.
  double w[4] = {s.window[0], s.window[1], s.window[2], s.window[3]};
  KtStatus status = hl_compute_visibility(g, w, v.max_depth, polys, segs);
  if (s.walk) {
    KiDiagnosticBegin(KI_SEVERITY_WARNING, KV_HL_MSG_WALK_LIMIT, KI_MODULE_VECTOR);
    KiDiagnosticEnd();
    status |= s.walk;
  }
  return status;
}
