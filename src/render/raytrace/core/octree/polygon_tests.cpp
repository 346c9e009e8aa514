/*
** The exact tests of one polygon entry: its kind (vertex count and the
** projection its plane's dominant axis selects), a larger polygon's box
** (for the caster's pre-test), box against polygon for the octree, and
** point in polygon for the caster. The kind in an index's
** low bits picks the projection, so a test never looks at the normal again.
**
** Triangles and larger polygons share one loop over the corner ring; the
** arithmetic is the same double arithmetic in the same order for both, so
** a triangle gives the same answer by either name. Hot: every leaf a ray
** enters runs the point test per entry, every split the box test.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/raytrace/core/raycore_private.h"

namespace {

constexpr KtDouble kBand = KV_RT_BAND;

constexpr const int *kU = KV_RT_U, *kV = KV_RT_V;

inline const KtFloat *world(const KtRayTraceContext *c, KtVert v) noexcept {
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(v) + c->off_world);
}
inline KtVref ring_of(const KtRayTraceContext *c, KtPoly p) noexcept {
  return *reinterpret_cast<const KtVref *>(reinterpret_cast<const char *>(p) + c->off_vrefs);
}

// Calls f(a, b) for every edge of the polygon of the index, a then b, in
// the ring's order; true as soon as f answers true. A triangle's corners
// are given (the entry's or a leaf's copy of them).
template <class Row, class F>
inline bool each_edge(KtRayTraceContext *c, const Row *corner, KtNat32 index, F &&f) noexcept {
  if (!(index & 4)) return f(corner[0], corner[1]) || f(corner[1], corner[2]) || f(corner[2], corner[0]);
  const KtRayTracePolyEntry *e = kv_rt_entry(c, index);
  if (KiPrimitiveGetContents(e->primitive) != c->layout_contents) kv_rt_layout(c, e->primitive);
  const KtPoly p = e->polygon;
  const KtVref ring = ring_of(c, p);
  if (!ring) return false;
  for (KtVref n = ring->next;; n = n->next) {
    if (f(world(c, n->vertex), world(c, n->next->vertex))) return true;
    if (n == ring) break;
  }
  return false;
}

// True when (pu, pv) lies so far outside the box of the triangle's
// projected corners that the crossing test must answer 0: beyond the box
// on u no edge crosses the vertical through the point; beyond it on v
// (and the band) every crossing counts on one side, an even number of
// them; and no edge comes within the tolerance. The margin covers the
// rounding of those tests; a NaN margin (a negative tolerance) decides
// nothing. Most points a ray tests are far outside, so this saves both
// walks over the edges.
template <class Row>
inline bool outside_corners(const Row *p, int u, int v, KtDouble pu, KtDouble pv, KtDouble reach) noexcept {
  const KtDouble margin = reach + 1e-9 * (1 + std::fabs(pu) + std::fabs(pv));
  // every corner beyond on one side: a NaN anywhere answers false
  auto beyond = [&](int a, KtDouble x) {
    const KtDouble lo = x - margin, hi = x + margin;
    const KtDouble q0 = p[0][a], q1 = p[1][a], q2 = p[2][a];
    return ((q0 > hi) & (q1 > hi) & (q2 > hi)) | ((q0 < lo) & (q1 < lo) & (q2 < lo));  // no branch to mispredict
  };
  return beyond(u, pu) | beyond(v, pv);
}

// The same answer for a larger polygon from its entry's box, whose u and
// v ranges hold its corners' (rounded outwards); a box not finite decides
// nothing.
inline bool outside_box(const KtRayTraceContext *c, KtNat32 index, int u, int v, KtDouble pu, KtDouble pv,
                        KtDouble reach) noexcept {
  const KtFloat (*box)[3] = kv_rt_entry(c, index)->corner;  // low, high
  if (!std::isfinite(box[0][u]) || !std::isfinite(box[1][u]) || !std::isfinite(box[0][v]) || !std::isfinite(box[1][v]))
    return false;
  const KtDouble margin = reach + 1e-9 * (1 + std::fabs(pu) + std::fabs(pv));
  return (box[0][u] - pu > margin) | (pu - box[1][u] > margin) | (box[0][v] - pv > margin) | (pv - box[1][v] > margin);
}

// Crossing-number test of (pu, pv): odd crossings above or below, or a
// point on an edge, is inside.
template <class Row>
inline int crossing_inside(KtRayTraceContext *c, const Row *p, KtNat32 index, int u, int v, KtDouble pu, KtDouble pv,
                           KtDouble tolerance, KtDouble reach) noexcept {
  if (!(index & 4) ? outside_corners(p, u, v, pu, pv, reach) : c && outside_box(c, index, u, v, pu, pv, reach)) return 0;
  int above = 0, below = 0;
  auto bits = [&](const KtFloat *q) {
    int b = 0;
    if (q[v] > pv + kBand) b |= 2;
    if (q[v] < pv - kBand) b |= 1;
    if (pu > q[u]) b |= 4;
    return b;
  };
  const bool on_edge = each_edge(c, p, index, [&](const KtFloat *a, const KtFloat *b) {
    const int ba = bits(a), bb = bits(b);
    if (!((ba ^ bb) & 4)) return false;
    if ((ba & bb & 1)) { ++below; return false; }
    if ((ba & bb & 2)) { ++above; return false; }
    if (!((ba | bb) & 3)) return true;  // both inside the band: on the edge
    const KtFloat *s = a[u] < b[u] ? a : b, *t = s == a ? b : a;
    const KtDouble eu = KtDouble(t[u]) - s[u], ev = KtDouble(t[v]) - s[v];
    const KtDouble cross = eu * (pv - s[v]) - ev * (pu - s[u]);
    const KtDouble l2 = eu * eu + ev * ev;
    // cross > 0: the point lies above the edge, so the edge crosses below it
    if (cross * std::fabs(cross) > l2 * tolerance) { ++below; return false; }
    if (cross * std::fabs(cross) < -l2 * tolerance) { ++above; return false; }
    return true;
  });
  if (on_edge || (above & 1) || (below & 1)) return 1;
  // Each polygon projects the hit onto its own plane, so the points two
  // neighbours test differ in the last bits: a point within the tolerance
  // of any edge (not only of one the vertical through it crosses) is on the
  // boundary, or a ray through a shared vertex would pass between them.
  return each_edge(c, p, index, [&](const KtFloat *a, const KtFloat *b) {
    const KtDouble eu = KtDouble(b[u]) - a[u], ev = KtDouble(b[v]) - a[v];
    const KtDouble wu = pu - a[u], wv = pv - a[v];
    const KtDouble l2 = eu * eu + ev * ev;
    KtDouble t = l2 > 0 ? (wu * eu + wv * ev) / l2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const KtDouble du = wu - t * eu, dv = wv - t * ev;
    return du * du + dv * dv <= tolerance;
  }) ? 1 : 0;
}

// Corners of the box extreme for the plane's normal: min and max of a·x + b·y + c·z + d.
inline void plane_extremes(const KtFloat box[6], const KtFloat *n, KtDouble lo[3], KtDouble hi[3], KtDouble *fmin,
                           KtDouble *fmax) noexcept {
  for (int a = 0; a < 3; ++a) {
    const bool positive = n[a] >= 0;
    lo[a] = positive ? box[2 * a] : box[2 * a + 1];
    hi[a] = positive ? box[2 * a + 1] : box[2 * a];
  }
  *fmin = KtDouble(n[0]) * lo[0] + KtDouble(n[1]) * lo[1] + KtDouble(n[2]) * lo[2] + n[3];
  *fmax = KtDouble(n[0]) * hi[0] + KtDouble(n[1]) * hi[1] + KtDouble(n[2]) * hi[2] + n[3];
}

inline int outcode(const KtFloat box[6], const KtFloat *q) noexcept {
  int code = 0;
  for (int a = 0; a < 3; ++a) {
    if (q[a] < box[2 * a]) code |= 1 << (2 * a);
    if (q[a] > box[2 * a + 1]) code |= 2 << (2 * a);
  }
  return code;
}

// The height over p's (u, v) of the plane n along axis w (n[w] not 0).
inline KtDouble plane_height(const KtFloat *n, int u, int v, int w, const KtFloat *p) noexcept {
  return -(KtDouble(n[u]) * p[u] + KtDouble(n[v]) * p[v] + n[3]) / n[w];
}

// A larger polygon's box: its corners' and, along the axis its kind's
// projection drops, the plane's points over its corners (a warped
// polygon's corners lie off its plane, and a hit lies on the plane; over
// the corners' hull the plane's height is between its heights at the
// corners), rounded outwards. Not finite (the whole space) for a corner
// or plane that is not, or a plane without that component.
void polygon_box(const KtRayTraceContext *c, KtVref ring, const KtFloat n[4], KtNat32 kind, KtFloat low[3],
                 KtFloat high[3]) noexcept {
  const int u = kU[kind & 3], v = kV[kind & 3], w = 3 - u - v;
  KtDouble lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  bool finite = ring && n[w] != 0;
  for (KtVref r = ring ? ring->next : nullptr; finite;) {
    const KtFloat *p = world(c, r->vertex);
    const KtDouble on_plane = plane_height(n, u, v, w, p);
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], KtDouble(p[a])), hi[a] = std::max(hi[a], KtDouble(p[a]));
    lo[w] = std::min(lo[w], on_plane), hi[w] = std::max(hi[w], on_plane);
    if (r == ring) break;
    r = r->next;
  }
  for (int a = 0; a < 3; ++a) {
    finite = finite && std::isfinite(lo[a]) && std::isfinite(hi[a]);
    low[a] = finite ? std::nextafter(KtFloat(lo[a]), -HUGE_VALF) : HUGE_VALF;
    high[a] = finite ? std::nextafter(KtFloat(hi[a]), HUGE_VALF) : -HUGE_VALF;
  }
}

}  // namespace

void kv_rt_entry_fill(KtRayTraceContext *c, KtNat32 n, KtPoly polygon, KtPrim primitive,
                      KtRayTracePrimRecord *record, KtNat32 kind) noexcept {
  KtRayTracePolyEntry &e = c->tree->pages[n >> 15][n & 0x7FFF];
  e.polygon = polygon, e.primitive = primitive, e.record = record;
  const KtFloat *plane = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(polygon) + c->off_plane);
  for (int a = 0; a < 4; ++a) e.plane[a] = plane[a];
  std::fill(&e.corner[0][0], &e.corner[0][0] + 9, 0.0f);
  const KtVref ring = ring_of(c, polygon);
  if (kind & 4) {  // a larger polygon's tests walk its ring; the pre-test reads its box
    polygon_box(c, ring, e.plane, kind, e.corner[0], e.corner[1]);
    return;
  }
  KtVref r = ring->next;
  for (int k = 0; k < 3; ++k, r = r->next)
    for (int a = 0; a < 3; ++a) e.corner[k][a] = world(c, r->vertex)[a];
}

uint64_t kv_rt_polygon_print(const KtRayTraceContext *c, uint64_t h, KtPoly polygon, KtNat32 kind) noexcept {
  auto mix = [&h](uint64_t word) { h = (h ^ word) * 0x100000001B3u; };
  auto bits = [](const KtFloat *f) {
    KtNat32 w;
    std::memcpy(&w, f, sizeof w);
    return uint64_t(w);
  };
  mix(reinterpret_cast<uintptr_t>(polygon));
  mix(kind);
  const KtFloat *plane = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(polygon) + c->off_plane);
  for (int a = 0; a < 4; ++a) mix(bits(plane + a));
  const KtVref ring = ring_of(c, polygon);
  for (KtVref r = ring ? ring->next : nullptr; r; r = r->next) {
    const KtFloat *p = world(c, r->vertex);
    for (int a = 0; a < 3; ++a) mix(bits(p + a));
    if (r == ring) break;
  }
  return h;
}

// The projection in which the polygon keeps the greatest area: 1 drops z,
// 2 drops y, 3 drops x (the normal's largest component).
KtNat32 rt_axis_aligned_plane_greatest_area(const KtFloat n[4]) noexcept {
  const KtFloat a = std::fabs(n[0]), b = std::fabs(n[1]), cc = std::fabs(n[2]);
  if (b > a) return b < cc ? 1 : 2;
  return a < cc ? 1 : 3;
}

KtNat32 kv_rt_kind(KtRayTraceContext *c, KtPrim primitive, KtPoly polygon) noexcept {
  if (!kv_rt_layout(c, primitive)) return 0;
  const KtFloat *n = reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(polygon) + c->off_plane);
  KtNat32 kind = rt_axis_aligned_plane_greatest_area(n);
  KtNat32 corners = 0;
  const KtVref ring = ring_of(c, polygon);
  if (!ring) return 0;
  for (KtVref r = ring->next;; r = r->next) {
    ++corners;
    if (r == ring || corners > 3) break;
  }
  if (corners < 3) return 0;
  return corners == 3 ? kind : kind | 4;
}

bool rt_voxel_disjoint_bounding_box(const KtFloat a[6], const KtFloat b[6]) noexcept {
  for (int x = 0; x < 3; ++x)
    if (a[2 * x] > b[2 * x + 1] || b[2 * x] > a[2 * x + 1]) return true;
  return false;
}

// 1 box below the plane, 2 above, 3 straddling.
int rt_box_plane_classify(const KtFloat box[6], const KtFloat *n) noexcept {
  KtDouble lo[3], hi[3], fmin, fmax;
  plane_extremes(box, n, lo, hi, &fmin, &fmax);
  if (fmax < -kBand) return 1;
  if (fmin > kBand) return 2;
  return 3;
}

// 3 when the edge from a to b meets the box in all three projections, else 2.
int rt_box_edge_classify(const KtFloat box[6], const KtFloat *a, const KtFloat *b) noexcept {
  for (int pu = 0; pu < 3; ++pu) {
    const int u = pu, v = (pu + 1) % 3;
    const KtDouble du = KtDouble(b[u]) - a[u], dv = KtDouble(b[v]) - a[v];
    // cross(d, corner - a) = du (cv - av) - dv (cu - au)
    const KtDouble cv_hi = du > 0 ? box[2 * v + 1] : box[2 * v], cv_lo = du > 0 ? box[2 * v] : box[2 * v + 1];
    const KtDouble cu_hi = dv > 0 ? box[2 * u] : box[2 * u + 1], cu_lo = dv > 0 ? box[2 * u + 1] : box[2 * u];
    const KtDouble hi = du * (cv_hi - a[v]) - dv * (cu_hi - a[u]);
    const KtDouble lo = du * (cv_lo - a[v]) - dv * (cu_lo - a[u]);
    if (lo > kBand || hi < -kBand) return 2;
  }
  return 3;
}

namespace {

// The last step of the box test: the point where the segment between the
// box corners extreme for the plane pierces it, in the polygon or not.
int pierce_classify(const KtFloat box[6], const KtRayTracePolyEntry *e, KtNat32 index, KtRayTraceContext *c) noexcept {
  const KtFloat *n = e->plane;
  KtDouble lo[3], hi[3], fmin, fmax;
  plane_extremes(box, n, lo, hi, &fmin, &fmax);
  const KtDouble t = fmin == fmax ? 0.5 : fmin / (fmin - fmax);
  KtDouble q[3];
  for (int a = 0; a < 3; ++a) q[a] = lo[a] + t * (hi[a] - lo[a]);
  const int k = index & 3;
  return crossing_inside(c, e->corner, index, kU[k], kV[k], q[kU[k]], q[kV[k]], c->interior_tolerance,
                         kv_rt_reach(c->interior_tolerance))
             ? 1
             : 2;
}

// The test of a triangle with its corners' outcodes taken once: any
// corner inside, or any edge meeting the box, answers 3 whichever is
// found first, so the order of the general loop does not matter.
int box_triangle(const KtFloat box[6], KtNat32 index, KtRayTraceContext *c) noexcept {
  const KtRayTracePolyEntry *e = kv_rt_entry(c, index);
  if (rt_box_plane_classify(box, e->plane) != 3) return 2;
  // The outcodes with their bits in another order (below x, y, z, then
  // above), which the tests below only compare and combine: four lanes,
  // the fourth (the next field; the record ends in padding) masked off.
  const KvRtLanes low{box[0], box[2], box[4], 0}, high{box[1], box[3], box[5], 0};
  int o[3];
  for (int k = 0; k < 3; ++k) {
    KvRtLanes q;
    std::memcpy(&q, e->corner[k], sizeof q);
    o[k] = kv_rt_lane_mask(q < low, 7) | kv_rt_lane_mask(q > high, 7) << 3;
  }
  if (!o[0] || !o[1] || !o[2]) return 3;
  for (int k = 0; k < 3; ++k) {
    const int a = o[k], b = o[k == 2 ? 0 : k + 1];
    if (!(a & b) && a != b && rt_box_edge_classify(box, e->corner[k], e->corner[k == 2 ? 0 : k + 1]) == 3) return 3;
  }
  if (o[0] & o[1] & o[2]) return 2;
  return pierce_classify(box, e, index, c);
}

}  // namespace

// A larger polygon's corners are taken on its plane, moved along the axis
// its kind's projection drops: the point test takes the plane's points
// over the projected polygon, and a warped polygon's own corners lie off
// the plane, so that a box holding some of those points could miss every
// corner and edge, and the octree miss a hit the point test takes (a ray
// then met a farther polygon, or none). A plane without that component
// leaves the corners.
int BoxPolygonClassify(const KtFloat box[6], KtNat32 index, KtRayTraceContext *c) noexcept {
  if (!(index & 4)) return box_triangle(box, index, c);
  const KtRayTracePolyEntry *e = kv_rt_entry(c, index);
  if (rt_box_plane_classify(box, e->plane) != 3) return 2;
  const KtFloat *n = e->plane;
  const int u = kU[index & 3], v = kV[index & 3], w = 3 - u - v;
  const auto on_plane = [&](const KtFloat *p, KtFloat out[3]) {
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
    if (n[w] != 0) out[w] = KtFloat(plane_height(n, u, v, w, p));
    return out;
  };
  int all = 0x3F;
  bool inside = false;
  const bool meets = each_edge(c, e->corner, index, [&](const KtFloat *corner_a, const KtFloat *corner_b) {
    KtFloat lifted_a[3], lifted_b[3];
    const KtFloat *a = on_plane(corner_a, lifted_a), *b = on_plane(corner_b, lifted_b);
    const int oa = outcode(box, a), ob = outcode(box, b);
    if (!oa) { inside = true; return true; }
    all &= oa;
    if (!(oa & ob) && oa != ob && rt_box_edge_classify(box, a, b) == 3) return true;
    return false;
  });
  if (inside || meets) return 3;
  if (all) return 2;
  return pierce_classify(box, e, index, c);
}

// Corners all beyond one face of the box: disjoint, the answer the full
// test gives (no corner inside, no edge tested, a common outcode bit),
// without its plane and edge arithmetic; the entry's corner box answers
// it in six comparisons. Most of a leaf's triangles miss most of its
// eight children.
int BoxTriangleClassify(const KtFloat box[6], KtNat32 index, KtRayTraceContext *c) noexcept {
  const KvRtBox e = kv_rt_box(c, index);
  for (int a = 0; a < 3; ++a)  // the corner box: every corner below the face, or every one above
    if (e.high[a] < box[2 * a] || e.low[a] > box[2 * a + 1]) return 2;
  return BoxPolygonClassify(box, index, c);
}

void kv_rt_child_bounds(KvRtChildBoxes *children) noexcept {
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 8; ++i) children->bound[j][i / 4][i % 4] = children->box[i][j];
}

unsigned kv_rt_box_classify_children(const KvRtChildBoxes &children, KtNat32 index, KtRayTraceContext *c) noexcept {
  const KvRtBox e = kv_rt_box(c, index);  // the whole space for a larger polygon: its test has no such step
  unsigned near = 0;  // children whose box the entry's corner box meets
  for (int h = 0; h < 2; ++h) {
    KvRtLaneBits apart{0, 0, 0, 0};
    for (int a = 0; a < 3; ++a) {
      const KvRtLanes high{e.high[a], e.high[a], e.high[a], e.high[a]}, low{e.low[a], e.low[a], e.low[a], e.low[a]};
      apart |= (high < children.bound[2 * a][h]) | (low > children.bound[2 * a + 1][h]);
    }
    near |= (~kv_rt_lane_mask(apart, 15) & 15) << (4 * h);
  }
  unsigned meets = 0;
  for (int i = 0; i < 8; ++i)
    if ((near >> i & 1) && BoxPolygonClassify(children.box[i], index, c) != 2) meets |= 1u << i;
  return meets;
}

int kv_rt_point_inside(const KtDouble point[3], const KtFloat (*corner)[3], KtNat32 index, KtDouble tolerance,
                       KtRayTraceContext *c) noexcept {
  const int k = index & 3;
  return crossing_inside(c, corner, index, kU[k], kV[k], point[kU[k]], point[kV[k]], tolerance,
                         kv_rt_reach(tolerance));
}

int kv_rt_triangle_inside(KtDouble pu, KtDouble pv, const KtFloat (*uv)[2], KtDouble tolerance,
                          KtDouble reach) noexcept {
  return crossing_inside(nullptr, uv, 1, 0, 1, pu, pv, tolerance, reach);
}


int PointInteriorPolygon(const KtDouble point[3], KtNat32 index, KtDouble tolerance, KtRayTraceContext *c) noexcept {
  return kv_rt_point_inside(point, kv_rt_entry(c, index)->corner, index, tolerance, c);
}
