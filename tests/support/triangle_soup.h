// Float triangle soups as tests and benchmarks hand them to the engine and
// to Embree 3, the ray-casting oracle: a soup, seeded random soups, a
// jittered latitude-longitude sphere (of triangles, or of four-cornered
// facets), random four-cornered polygons, a point's distance to a
// triangle's edges, the engine's mesh of a soup and its polygons, and an
// Embree scene of one geometry per soup (ids in order) answering the
// nearest hit of one ray, or whether anything blocks a segment. Header
// only; its users link libembree3 (never the engine).
#ifndef VELUM_TEST_TRIANGLE_SOUP_H
#define VELUM_TEST_TRIANGLE_SOUP_H

#include <embree3/rtcore.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/types.h"

namespace velum_test {

using V3 = std::array<KtFloat, 3>;

// Triangles as a vertex array and index triples; or polygons, their
// corner counts given in order and their indices one after another.
struct Soup {
  std::vector<V3> vertices;
  std::vector<KtNat32> indices;  // 3 per triangle
  std::vector<KtNat32> corners = {};  // a polygon's corner count each; empty: every polygon a triangle
  KtNat32 Triangles() const { return KtNat32(indices.size() / 3); }
  KtNat32 Polygons() const { return corners.empty() ? Triangles() : KtNat32(corners.size()); }
};

// A closed latitude-longitude sphere, each vertex moved by up to jitter of the radius.
inline Soup Sphere(KtNat32 rings, KtNat32 segments, KtFloat radius, KtFloat jitter, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<KtFloat> u(-jitter, jitter);
  Soup soup;
  soup.vertices.push_back({0, 0, radius * (1 + u(g))});
  for (KtNat32 r = 1; r < rings; ++r) {
    const double th = M_PI * r / rings;
    for (KtNat32 s = 0; s < segments; ++s) {
      const double ph = 2 * M_PI * s / segments;
      const KtFloat k = radius * (1 + u(g));
      soup.vertices.push_back({KtFloat(k * std::sin(th) * std::cos(ph)), KtFloat(k * std::sin(th) * std::sin(ph)),
                               KtFloat(k * std::cos(th))});
    }
  }
  soup.vertices.push_back({0, 0, -radius * (1 + u(g))});
  const KtNat32 south = KtNat32(soup.vertices.size() - 1);
  auto at = [&](KtNat32 r, KtNat32 s) { return 1 + (r - 1) * segments + s % segments; };
  for (KtNat32 s = 0; s < segments; ++s) soup.indices.insert(soup.indices.end(), {0, at(1, s), at(1, s + 1)});
  for (KtNat32 r = 1; r + 1 < rings; ++r)
    for (KtNat32 s = 0; s < segments; ++s) {
      soup.indices.insert(soup.indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      soup.indices.insert(soup.indices.end(), {at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  for (KtNat32 s = 0; s < segments; ++s)
    soup.indices.insert(soup.indices.end(), {at(rings - 1, s), south, at(rings - 1, s + 1)});
  return soup;
}

// A latitude-longitude sphere of four-cornered facets (triangles round
// the poles), each vertex moved by up to jitter of the radius, which warps
// the facets off their planes.
inline Soup QuadSphere(KtNat32 rings, KtNat32 segments, KtFloat radius, KtFloat jitter, unsigned seed) {
  Soup soup = Sphere(rings, segments, radius, jitter, seed);
  const KtNat32 caps = 3 * segments, quads = (rings - 2) * segments;
  std::vector<KtNat32> indices(soup.indices.begin(), soup.indices.begin() + caps);
  for (KtNat32 q = 0; q < quads; ++q) {  // the sphere's two triangles (a, b, c) and (a, c, d) as (a, b, c, d)
    const KtNat32 *t = &soup.indices[caps + 6 * q];
    indices.insert(indices.end(), {t[0], t[1], t[2], t[5]});
  }
  indices.insert(indices.end(), soup.indices.end() - caps, soup.indices.end());
  soup.corners.assign(segments, 3);
  soup.corners.insert(soup.corners.end(), quads, 4);
  soup.corners.insert(soup.corners.end(), segments, 3);
  soup.indices = std::move(indices);
  return soup;
}

// count four-cornered polygons across up to size of a centre in the cube
// [-1, 1]^3, each in a plane of its own: convex ones, and a share of
// warped (a corner off the plane), concave, crossed and needle-cornered ones.
inline Soup RandomQuads(KtNat32 count, unsigned seed, KtFloat size = 0.05f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1), unit(0, 1);
  Soup soup;
  for (KtNat32 i = 0; i < count; ++i) {
    const double c[3] = {u(g), u(g), u(g)};
    double a[3] = {u(g), u(g), u(g)}, b[3], n[3] = {u(g), u(g), u(g)};
    const auto normalise = [](double *x) {
      const double l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
      for (int k = 0; k < 3; ++k) x[k] /= l;
    };
    normalise(n);
    const double an = a[0] * n[0] + a[1] * n[1] + a[2] * n[2];
    for (int k = 0; k < 3; ++k) a[k] -= an * n[k];
    normalise(a);
    b[0] = n[1] * a[2] - n[2] * a[1], b[1] = n[2] * a[0] - n[0] * a[2], b[2] = n[0] * a[1] - n[1] * a[0];
    double angle[4], radius[4];
    for (int k = 0; k < 4; ++k) angle[k] = 2 * M_PI * unit(g), radius[k] = size * (0.3 + 0.7 * unit(g));
    std::sort(angle, angle + 4);
    const int kind = int(unit(g) * 10);  // 0 warped, 1 concave, 2 crossed, 3 a needle corner, else convex
    if (kind == 1) radius[1] *= 0.05;
    if (kind == 2) std::swap(angle[1], angle[2]);
    if (kind == 3) {  // a kite whose tip is a few degrees
      const double kite[4][2] = {{0, 1}, {M_PI - 0.1, 0.3}, {M_PI, 0.5}, {M_PI + 0.1, 0.3}};
      for (int k = 0; k < 4; ++k) angle[k] = angle[0] + kite[k][0], radius[k] = size * kite[k][1];
    }
    for (int k = 0; k < 4; ++k) {
      const double x = radius[k] * std::cos(angle[k]), y = radius[k] * std::sin(angle[k]);
      const double lift = kind == 0 && k == 2 ? 0.2 * size : 0;
      soup.vertices.push_back({KtFloat(c[0] + x * a[0] + y * b[0] + lift * n[0]),
                               KtFloat(c[1] + x * a[1] + y * b[1] + lift * n[1]),
                               KtFloat(c[2] + x * a[2] + y * b[2] + lift * n[2])});
      soup.indices.push_back(KtNat32(soup.vertices.size() - 1));
    }
    soup.corners.push_back(4);
  }
  return soup;
}

// A mesh's polygons in ring order: polygon k of its soup.
inline std::vector<KtPoly> PolygonsOf(KtPrim p) {
  std::vector<KtPoly> out;
  KtData c{};
  KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &c);
  KtPoly first = c.value.ptr ? *static_cast<KtPoly *>(c.value.ptr) : nullptr;
  for (KtPoly q = first; q;) {
    out.push_back(q);
    KiPolygonGetProperty(p, q, KI_PROP_POLY_NEXT, &c);
    q = *static_cast<KtPoly *>(c.value.ptr);
    if (q == first) break;
  }
  return out;
}

// A closed unit box of n x n squares a face, two triangles each, facing
// in; each face has its own vertices.
inline Soup InwardBox(int n) {
  Soup s;
  struct Face {
    V3 o, u, v;
  };
  const Face faces[] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}},
                        {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                        {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
  for (const Face &f : faces) {
    const KtNat32 base = KtNat32(s.vertices.size());
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        V3 p;
        for (int c = 0; c < 3; ++c) p[c] = f.o[c] + f.u[c] * KtFloat(i) / n + f.v[c] * KtFloat(j) / n;
        s.vertices.push_back(p);
      }
    auto at = [&](int i, int j) { return base + KtNat32(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        s.indices.insert(s.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
  }
  return s;
}

// count triangles of corners within size of a centre in the cube [-1, 1]^3.
inline Soup RandomSoup(KtNat32 count, unsigned seed, KtFloat size = 0.05f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<KtFloat> u(-1, 1), s(-size, size);
  Soup soup;
  for (KtNat32 i = 0; i < count; ++i) {
    const V3 c = {u(g), u(g), u(g)};
    for (int k = 0; k < 3; ++k) {
      soup.vertices.push_back({c[0] + s(g), c[1] + s(g), c[2] + s(g)});
      soup.indices.push_back(KtNat32(soup.vertices.size() - 1));
    }
  }
  return soup;
}

// Distance from a point to the nearest edge of triangle k.
inline double EdgeDistance(const Soup &s, int k, const KtFloat P[3]) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const V3 &a = s.vertices[s.indices[3 * k + i]], &b = s.vertices[s.indices[3 * k + (i + 1) % 3]];
    double ab[3], ap[3], l2 = 0, t = 0;
    for (int x = 0; x < 3; ++x) ab[x] = double(b[x]) - a[x], ap[x] = double(P[x]) - a[x], l2 += ab[x] * ab[x], t += ab[x] * ap[x];
    t = l2 > 0 ? std::clamp(t / l2, 0.0, 1.0) : 0;
    double d2 = 0;
    for (int x = 0; x < 3; ++x) d2 += (ap[x] - t * ab[x]) * (ap[x] - t * ab[x]);
    best = std::min(best, std::sqrt(d2));
  }
  return best;
}

// Whether triangles a and b share a corner.
inline bool ShareCorner(const Soup &s, int a, int b) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (s.indices[3 * a + i] == s.indices[3 * b + j]) return true;
  return false;
}

// A mesh primitive of the soup (world positions only), two-sided when
// asked; null when the engine refuses it.
inline KtPrim MeshOf(const Soup &soup, bool two_sided) {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<V3 *>(soup.vertices.data());
  const std::vector<KtNat32> corners = soup.corners.empty() ? std::vector<KtNat32>(soup.Triangles(), 3) : soup.corners;
  KtPrim p = KiPrimitiveCreateMesh(soup.Polygons(), nullptr, corners.data(), soup.indices.data(), 1, &id, &cell);
  if (p && two_sided) KiPrimitiveSetSidedness(p, 1);
  return p;
}

// One Embree geometry per soup, on a device of one thread.
class EmbreeScene {
 public:
  explicit EmbreeScene(const std::vector<Soup> &soups)
      : device_(rtcNewDevice("threads=1")), scene_(rtcNewScene(device_)) {
    for (const Soup &s : soups) {
      RTCGeometry g = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
      auto *v = static_cast<float *>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                             3 * sizeof(float), s.vertices.size()));
      for (size_t i = 0; i < s.vertices.size(); ++i) std::copy(s.vertices[i].begin(), s.vertices[i].end(), v + 3 * i);
      auto *ix = static_cast<unsigned *>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                                                                 3 * sizeof(unsigned), s.Triangles()));
      std::copy(s.indices.begin(), s.indices.end(), ix);
      rtcCommitGeometry(g);
      rtcAttachGeometry(scene_, g);
      rtcReleaseGeometry(g);
    }
    rtcCommitScene(scene_);
  }
  explicit EmbreeScene(const Soup &soup) : EmbreeScene(std::vector<Soup>{soup}) {}
  EmbreeScene(const EmbreeScene &) = delete;
  EmbreeScene &operator=(const EmbreeScene &) = delete;
  ~EmbreeScene() {
    rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
  }

  struct Answer {
    int soup = -1, triangle = -1;  // -1: a miss
    float t = 0, u = 0, v = 0;
  };
  // The nearest hit with t from 0 on.
  Answer Trace(const KtFloat origin[3], const KtFloat direction[3]) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit h{};
    h.ray.org_x = origin[0], h.ray.org_y = origin[1], h.ray.org_z = origin[2];
    h.ray.dir_x = direction[0], h.ray.dir_y = direction[1], h.ray.dir_z = direction[2];
    h.ray.tnear = 0, h.ray.tfar = std::numeric_limits<float>::infinity();
    h.ray.mask = ~0u;
    h.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene_, &context, &h);
    if (h.hit.geomID == RTC_INVALID_GEOMETRY_ID) return {};
    return {int(h.hit.geomID), int(h.hit.primID), h.ray.tfar, h.hit.u, h.hit.v};
  }
  // Whether a triangle lies on the ray between t = near and t = far.
  bool Occluded(const KtFloat origin[3], const KtFloat direction[3], float near, float far) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay r{};
    r.org_x = origin[0], r.org_y = origin[1], r.org_z = origin[2];
    r.dir_x = direction[0], r.dir_y = direction[1], r.dir_z = direction[2];
    r.tnear = near, r.tfar = far, r.mask = ~0u;
    rtcOccluded1(scene_, &context, &r);
    return r.tfar < 0;
  }

 private:
  RTCDevice device_;
  RTCScene scene_;
};

}  // namespace velum_test

#endif
