/*
** Points in polygons: where a sample lies in a polygon, given as a ring of
** shade contexts (screen offsets, texture coordinates, world points) or as
** a geometry polygon's corner ring, and with which weights its corners
** weigh on it. Every form runs one scan-line crossing walk on two chosen
** coordinates: the edges that cross the sample's scan line are counted
** left and right of it, and the nearest crossing on each side is kept as
** the left and right edge with the weights that interpolate the sample
** between them.
**
** A crossing beyond the nearest one on its side still counts, so the
** parity is that of the true crossings and concave polygons are answered
** right. Samples on the scan line through a corner follow half-open rules
** (a corner at or below the line is below it; a sample on a vertical edge
** belongs to the edge's right side, so the edge is its left edge).
** Per thread, on the caller's data and the calling thread's globals.
*/
#include <cmath>

#include "kishader/rays/rays_private.h"
#include "ki/status.h"

namespace {

constexpr double kFar = 1e20;
constexpr KtNat32 kMaxCorners = 1u << 20;  // a ring that never closes stops here

constexpr int kBelow = 4, kLeft = 1, kRight = 2;

// A corner's two test coordinates.
struct Pt {
  double x = 0, y = 0;
};

// The result of one walk: the nearest edge on each side (corner nodes and
// the weights of its start and end at the crossing), the horizontal
// weights of the two edges and whether the sample is inside.
template <class Node>
struct Walk {
  Node left[2] = {}, right[2] = {};
  double left_w[2] = {1, 0}, right_w[2] = {1, 0};
  double horizontal[2] = {0.5, 0.5};
  bool has_left = false, has_right = false;
  bool inside = false;
};

// The crossing walk over the ring from first back to it. The weight
// functions classify with strict comparisons (a corner on the line is
// above it, one on a bound inside it).
template <class Node, class Next, class Read>
Walk<Node> cross(Node first, Next next, Read read, double x0, double y0, bool weight_rule) noexcept {
  Walk<Node> w;
  double l = -kFar, r = kFar;
  KtNat32 left_count = 0, right_count = 0;
  const auto classify = [&](Pt p) {
    int bits = 0;
    if (weight_rule ? p.y < y0 : p.y <= y0) bits |= kBelow;
    if (weight_rule ? p.x < l : p.x <= l) bits |= kLeft;
    if (weight_rule ? p.x >= r : p.x > r) bits |= kRight;
    return bits;
  };
  Node a = first;
  Pt pa = read(a);
  int bits_a = classify(pa);
  for (KtNat32 n = 0; n < kMaxCorners; ++n) {
    Node b = next(a);
    if (!b) break;
    const Pt pb = read(b);
    int bits_b = classify(pb);
    if ((bits_a ^ bits_b) & kBelow) {
      if (bits_a & bits_b & kRight) {
        ++right_count;
      } else if (bits_a & bits_b & kLeft) {
        ++left_count;
      } else {
        const double dy = pb.y - pa.y;  // never 0: the corners lie on both sides of the line
        const double wa = (pb.y - y0) / dy, wb = 1.0 - wa;
        const double c = pa.x * wa + pb.x * wb;
        if (l <= c && c < r) {
          if (c > x0) {
            ++right_count;
            w.right[0] = a, w.right[1] = b, w.right_w[0] = wa, w.right_w[1] = wb, w.has_right = true;
            r = c;
            if (pb.x >= c) bits_b |= kRight;
          } else {
            ++left_count;
            w.left[0] = a, w.left[1] = b, w.left_w[0] = wa, w.left_w[1] = wb, w.has_left = true;
            l = c;
            if (pb.x < c) bits_b |= kLeft;
          }
        } else if (c >= r) {
          ++right_count;  // beyond the nearest right edge
        } else {
          ++left_count;
        }
      }
    }
    a = b, pa = pb, bits_a = bits_b;
    if (a == first) break;
  }
  if (w.has_left && w.has_right) {
    if (r != l) w.horizontal[0] = (r - x0) / (r - l), w.horizontal[1] = (x0 - l) / (r - l);
  } else if (w.has_left) {
    w.horizontal[0] = 1, w.horizontal[1] = 0;
  } else if (w.has_right) {
    w.horizontal[0] = 0, w.horizontal[1] = 1;
  }
  if (!w.has_left) w.left[0] = w.left[1] = first;
  if (!w.has_right) w.right[0] = w.right[1] = first;
  w.inside = ((left_count | right_count) & 1) != 0;
  return w;
}

// The four corners and their combined weights of a walk.
template <class Node, class Out>
void corners_of(const Walk<Node> &w, KtFloat weights[4], Out out[4], Out (*as)(Node)) noexcept {
  const Node nodes[4] = {w.left[0], w.left[1], w.right[0], w.right[1]};
  const double edge[4] = {w.left_w[0], w.left_w[1], w.right_w[0], w.right_w[1]};
  for (int i = 0; i < 4; ++i) {
    if (weights) weights[i] = static_cast<KtFloat>(w.horizontal[i / 2] * edge[i]);
    if (out) out[i] = as(nodes[i]);
  }
}

KtSCref next_ref(KtSCref r) noexcept { return r->next; }
KtVref next_vref(KtVref r) noexcept { return r->next; }
KtShadeContext context_of(KtSCref r) noexcept { return r ? r->shade : nullptr; }
KtVert vertex_of_ref(KtSCref r) noexcept { return r && r->shade ? r->shade->vert : nullptr; }
KtVert vertex_of(KtVref r) noexcept { return r ? r->vertex : nullptr; }

template <class Out>
void clear(KtFloat weights[4], Out corners[4]) noexcept {
  for (int i = 0; i < 4; ++i) {
    if (weights) weights[i] = 0.0f;
    if (corners) corners[i] = nullptr;
  }
}

// The (horizontal, scan-line) axes a normal leaves: the two other than its
// largest component; x and y without one.
void axes_of(const KtFloat *n, int *h, int *v) noexcept {
  if (!n) {
    *h = 0, *v = 1;
    return;
  }
  const float x = std::fabs(n[0]), y = std::fabs(n[1]), z = std::fabs(n[2]);
  if (y > x && y > z) *h = 0, *v = 2;
  else if (x >= y && x > z) *h = 2, *v = 1;
  else *h = 1, *v = 0;
}

// Completes a sample found inside: the corners' records interpolated into
// its own (when it and every corner have one), its point values taken
// again from it, and the first corner's geometric normal.
void complete(KtShadeContext c, KtSCref ring, const KtVert corners[4], const KtFloat weights[4]) noexcept {
  bool records = c->vert;
  for (int i = 0; i < 4; ++i) records = records && corners[i];
  if (records) {
    KiVertexInterpolate(c->prim, nullptr, 4, corners, weights, c->vert);
    KiShadeContextSetVert(c, c->vert);
    c->uv_present = 0;
  }
  KtFloat ng[3];
  if (ring->shade && !KI_FAILED(KiShadeContextGetNg(ring->shade, ng))) KiShadeContextSetNg(c, ng);
}

void get_texture_point(KtSCref r, KtFloat out[3]) noexcept {
  out[0] = out[1] = out[2] = 0.0f;
  if (!r->shade) return;
  KiShadeContextGetS(r->shade, &out[0]);
  KiShadeContextGetT(r->shade, &out[1]);
}

void get_world_point(KtSCref r, KtFloat out[3]) noexcept {
  out[0] = out[1] = out[2] = 0.0f;
  if (r->shade) KiShadeContextGetPw(r->shade, out);
}

// The corners' range of one coordinate as read.
void range_of(KtSCref ring, KvSiPointReader read, int axis, KtFloat *low, KtFloat *high) noexcept {
  *low = kFar, *high = -kFar;
  KtSCref r = ring;
  for (KtNat32 n = 0; n < kMaxCorners && r; ++n) {
    KtFloat p[3];
    read(r, p);
    *low = std::fmin(*low, p[axis]), *high = std::fmax(*high, p[axis]);
    if ((r = r->next) == ring) break;
  }
}

// A geometry polygon's corner ring and its vertices' world field.
struct GeometryRing {
  KtVref first = nullptr;
  KtInt32 world = -1;
};

GeometryRing ring_at(KtPoly polygon, KtInt32 corners, KtInt32 world) noexcept {
  KtVref *ring = kv_si_field<KtVref>(polygon, corners);
  return {ring && *ring ? (*ring)->next : nullptr, world};  // held by its last corner
}

GeometryRing ring_of(KtPrim primitive, KtPoly polygon) noexcept {
  return ring_at(polygon, kv_si_offset(primitive, KI_PROP_POLY_VREFS), kv_si_offset(primitive, KI_PROP_VERT_WORLD));
}

// With nearest_line, a point that crosses no edge under the half-open rule
// (a ray hit on the lowest line the ring spans, which the rule leaves out,
// or just beyond an edge within the hit test's tolerance: a hit on an edge
// two polygons share may name either) is weighed on the nearest line the
// ring spans, with the rule that counts that line's corners on the ring's
// side, so that it takes its edge's weights and not the first corner's.
Walk<KtVref> walk_world(const GeometryRing &g, const KtFloat point[3], int h, int v, bool nearest_line) noexcept {
  const auto read = [&g, h, v](KtVref r) {
    const KtFloat *p = kv_si_field<KtFloat>(r->vertex, g.world);
    return p ? Pt{p[h], p[v]} : Pt{};
  };
  const Walk<KtVref> w = cross(g.first, next_vref, read, point[h], point[v], true);
  if (!nearest_line || w.has_left || w.has_right || !g.first) return w;
  double low = kFar, high = -kFar;
  KtVref r = g.first;
  for (KtNat32 n = 0; n < kMaxCorners && r; ++n) {
    const double y = read(r).y;
    low = std::fmin(low, y), high = std::fmax(high, y);
    if ((r = next_vref(r)) == g.first) break;
  }
  if (!(low < high)) return w;  // no line of its own to weigh on
  return point[v] >= high ? cross(g.first, next_vref, read, point[h], high, true)
                          : cross(g.first, next_vref, read, point[h], low, false);
}

// The weight walk over a geometry polygon's world points on axes h and v:
// 1 inside; both tells whether both edges were found.
KtInt32 weigh(const KtFloat point[3], const GeometryRing &g, int h, int v, KtVert corners[4], KtFloat horizontal[2],
              KtFloat left[2], KtFloat right[2], bool *both, bool nearest_line = false) noexcept {
  *both = false;
  if (!point || !g.first || g.world < 0) return 0;
  const Walk<KtVref> w = walk_world(g, point, h, v, nearest_line);
  corners_of(w, nullptr, corners, vertex_of);
  for (int i = 0; i < 2; ++i) {
    if (horizontal) horizontal[i] = static_cast<KtFloat>(w.horizontal[i]);
    if (left) left[i] = static_cast<KtFloat>(w.left_w[i]);
    if (right) right[i] = static_cast<KtFloat>(w.right_w[i]);
  }
  *both = w.has_left && w.has_right;
  return w.inside ? 1 : 0;
}

}  // namespace

KtInt32 kv_si_visible_sample(KtShadeContext c, KtSCref ring, KtFloat weights[4], KtShadeContext corners[4]) noexcept {
  clear(weights, corners);
  if (!c || !ring) return 0;
  const auto read = [](KtSCref r) { return r->shade ? Pt{r->shade->Xo, r->shade->Yo} : Pt{}; };
  const Walk<KtSCref> w = cross(ring, next_ref, read, c->Xo, c->Yo, false);
  if (!w.inside) return 0;
  corners_of(w, weights, corners, context_of);
  return 1;
}

KtInt32 kv_si_trace_point_in_2D_poly(KtShadeContext c, KtSCref ring) noexcept {
  KtFloat weights[4];
  KtShadeContext corners[4];
  if (!kv_si_visible_sample(c, ring, weights, corners) || !corners[0]) return 0;
  KtVert records[4];
  for (int i = 0; i < 4; ++i) records[i] = corners[i] ? corners[i]->vert : nullptr;
  complete(c, ring, records, weights);
  return 1;
}

KtInt32 kv_si_point_in_shade_poly(const KtFloat point[3], KtSCref ring, const KtFloat *normal, KvSiPointReader read,
                                  KtFloat weights[4], KtVert corners[4]) noexcept {
  clear(weights, corners);
  if (!point || !ring || !read) return 0;
  int h = 0, v = 1;
  axes_of(normal, &h, &v);
  const auto at = [read, h, v](KtSCref r) {
    KtFloat p[3];
    read(r, p);
    return Pt{p[h], p[v]};
  };
  const Walk<KtSCref> w = cross(ring, next_ref, at, point[h], point[v], false);
  if (!w.inside) return 0;
  corners_of(w, weights, corners, vertex_of_ref);
  return 1;
}

KtStatus kv_si_point_weight_polygon(const KtFloat point[3], KtPrim primitive, KtPoly polygon, KtInt32 a, KtInt32 b,
                                    KtVert corners[4]) noexcept {
  KtVert own[4];
  KtVert *out = corners ? corners : own;
  clear(nullptr, out);
  if (a < 0 || a > 2 || b < 0 || b > 2) return KI_STATUS_FAIL;
  bool both = false;
  weigh(point, ring_of(primitive, polygon), a, b, out, nullptr, nullptr, nullptr, &both);
  return both ? KI_STATUS_OK : KI_STATUS_FAIL;
}

void kv_si_visible_point(KtPrim primitive, KtPoly polygon, const KtFloat *normal, const KtFloat point[3],
                         KtFloat weights[4], KtVert corners[4]) noexcept {
  kv_si_visible_point_at(polygon, kv_si_offset(primitive, KI_PROP_POLY_VREFS),
                         kv_si_offset(primitive, KI_PROP_VERT_WORLD), normal, point, weights, corners);
}

void kv_si_visible_point_at(KtPoly polygon, KtInt32 corners_offset, KtInt32 world_offset, const KtFloat *normal,
                            const KtFloat point[3], KtFloat weights[4], KtVert corners[4]) noexcept {
  if (!polygon) {
    for (int i = 0; i < 4; ++i) weights[i] = 0.25f, corners[i] = nullptr;
    return;
  }
  int h = 0, v = 1;
  axes_of(normal, &h, &v);
  KtFloat horizontal[2] = {}, left[2] = {}, right[2] = {};
  clear(nullptr, corners);
  bool both = false;
  weigh(point, ring_at(polygon, corners_offset, world_offset), h, v, corners, horizontal, left, right, &both, true);
  weights[0] = horizontal[0] * left[0], weights[1] = horizontal[0] * left[1];
  weights[2] = horizontal[1] * right[0], weights[3] = horizontal[1] * right[1];
}

extern "C" {

KtInt32 KiShadeContextPointInOffsetPolygon(KtShadeContext c, KtSCref ring) noexcept {
  return kv_si_trace_point_in_2D_poly(c, ring);
}

KtInt32 KiShadeContextPointInTexturePolygon(KtShadeContext c, KtSCref ring) noexcept {
  if (!c || !ring) return 0;
  KtFloat s0, s1, t0, t1;
  range_of(ring, get_texture_point, 0, &s0, &s1);
  range_of(ring, get_texture_point, 1, &t0, &t1);
  const KtFloat sample[3] = {s0 + c->Xo * (s1 - s0), t0 + c->Yo * (t1 - t0), 0.0f};
  KtFloat weights[4];
  KtVert corners[4];
  if (!kv_si_point_in_shade_poly(sample, ring, nullptr, get_texture_point, weights, corners)) return 0;
  if (corners[0]) complete(c, ring, corners, weights);
  return 1;
}

KtInt32 KiShadeContextPointInWorldPolygon(KtShadeContext c, KtSCref ring) noexcept {
  if (!c || !ring || !ring->shade) return 0;
  KtFloat ng[3], p0[3];
  if (KI_FAILED(KiShadeContextGetNg(ring->shade, ng))) return 0;
  get_world_point(ring, p0);
  const float ax = std::fabs(ng[0]), ay = std::fabs(ng[1]), az = std::fabs(ng[2]);
  const int dependent = az > ax && az > ay ? 2 : ay >= ax ? 1 : 0;
  const int u = dependent == 0 ? 1 : 0, v = dependent == 2 ? 1 : 2;
  if (ng[dependent] == 0.0f) return 0;  // no plane to put the sample on
  KtFloat u0, u1, v0, v1;
  range_of(ring, get_world_point, u, &u0, &u1);
  range_of(ring, get_world_point, v, &v0, &v1);
  KtFloat sample[3];
  sample[u] = u0 + c->Xo * (u1 - u0);
  sample[v] = v0 + c->Yo * (v1 - v0);
  const double d = double(ng[0]) * p0[0] + double(ng[1]) * p0[1] + double(ng[2]) * p0[2];
  sample[dependent] = static_cast<KtFloat>((d - double(ng[u]) * sample[u] - double(ng[v]) * sample[v]) / ng[dependent]);
  KtFloat weights[4];
  KtVert corners[4];
  if (!kv_si_point_in_shade_poly(sample, ring, ng, get_world_point, weights, corners)) return 0;
  if (corners[0]) complete(c, ring, corners, weights);
  return 1;
}

KtInt32 KvPointWeightPolygon(const KtFloat point[3], KtPrim primitive, KtPoly polygon, const KtFloat *normal,
                             KtVert corners[4], KtFloat horizontal[2], KtFloat left[2], KtFloat right[2]) noexcept {
  KtVert own[4];
  KtVert *out = corners ? corners : own;
  clear(nullptr, out);
  for (int i = 0; i < 2; ++i) {
    if (horizontal) horizontal[i] = 0.0f;
    if (left) left[i] = 0.0f;
    if (right) right[i] = 0.0f;
  }
  int h = 0, v = 1;
  axes_of(normal, &h, &v);
  bool both = false;
  return weigh(point, ring_of(primitive, polygon), h, v, out, horizontal, left, right, &both);
}

}  // extern "C"
