// C++ only. Straight uv segments as face edges, for tests and benchmarks
// that trim surfaces with polygons: a surface-curve class whose curve data
// is a segment record of two uv points (t = 0 at the first, 1 at the
// second), with its point, optional derivative and destroy call-backs,
// and the edge and loop makers built on it. The class is made and
// destroyed by the caller while the surfaces module is up (a fixture's
// SetUp and TearDown); each edge owns its record, freed by the destroy
// call-back with the curve.
#ifndef VELUM_TEST_SURFACES_UV_SEGMENTS_H
#define VELUM_TEST_SURFACES_UV_SEGMENTS_H

#include <array>
#include <vector>

#include "ki/status.h"
#include "ki/surfaces.h"
#include "ki/surfaces_ids.h"

namespace velum_test {

struct UvSegment {
  double a[2], b[2];
};

inline KtStatus UvSegmentPoint(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *s = static_cast<UvSegment *>(data);
  for (int i = 0; i < 2; ++i) uv[i] = s->a[i] + t * (s->b[i] - s->a[i]);
  return 0;
}
inline KtStatus UvSegmentDeriv(void *data, KtDouble t, KtDouble uv[2], KtDouble duv[2]) {
  const auto *s = static_cast<UvSegment *>(data);
  UvSegmentPoint(data, t, uv);
  for (int i = 0; i < 2; ++i) duv[i] = s->b[i] - s->a[i];
  return 0;
}
inline KtStatus UvSegmentDestroy(void *data) {
  delete static_cast<UvSegment *>(data);
  return 0;
}

// The class under the name; with derivative, the uv derivative slot is
// filled too (without it, uv derivatives are refused, as for any class
// that has none). Null when any step is refused.
inline KtSurfaceCurveClass *NewUvSegmentClass(const char *name, bool derivative = false) {
  KtSurfaceCurveClass *k = KiSurfaceCurveClassCreate();
  if (!k) return nullptr;
  KtStatus s = KiSurfaceCurveClassSetName(k, name);
  s |= KiSurfaceCurveClassSetCallBack(k, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(UvSegmentPoint));
  if (derivative)
    s |= KiSurfaceCurveClassSetCallBack(k, KI_SURF_CURVE_SLOT_UV_DERIV, reinterpret_cast<KtFunc>(UvSegmentDeriv));
  s |= KiSurfaceCurveClassSetCallBack(k, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(UvSegmentDestroy));
  if (s == 0) return k;
  KiSurfaceCurveClassDestroy(k);
  return nullptr;
}

using UvPoint = std::array<double, 2>;

// A face edge from a to b over [t0, t1] of the segment, open and linear.
inline KtFaceEdge *NewUvSegmentEdge(KtSurfaceCurveClass *k, const UvPoint &a, const UvPoint &b, double t0 = 0,
                                    double t1 = 1) {
  auto *s = new UvSegment{{a[0], a[1]}, {b[0], b[1]}};
  KtFaceEdge *e = KiFaceEdgeCreate(k, s, t0, t1, 0, 1, 0, nullptr);
  if (!e) delete s;
  return e;
}

// A loop of edges through the points in turn, closed back to the first
// unless open; the edges in loop order go to edges when given. Null when
// an edge cannot be made or added (the loop made so far destroyed).
inline KtFaceLoop *NewUvSegmentLoop(KtSurfaceCurveClass *k, const std::vector<UvPoint> &points, bool open = false,
                                    std::vector<KtFaceEdge *> *edges = nullptr) {
  KtFaceLoop *l = nullptr;
  for (size_t i = 0; i + (open ? 1 : 0) < points.size(); ++i) {
    KtFaceEdge *e = NewUvSegmentEdge(k, points[i], points[(i + 1) % points.size()]);
    if (!e || KiFaceLoopAddFaceEdge(&l, e) != 0) {
      if (l) KiFaceLoopDestroy(l);
      if (edges) edges->clear();
      return nullptr;
    }
    if (edges) edges->push_back(e);
  }
  return l;
}

}  // namespace velum_test

#endif
