// Picks against answers nobody here wrote: Embree 3 on the same triangles
// and rays (nearest primitive and distance), and GLU's gluUnProject and
// gluProject through the same view for pixel and region picks.
#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "select_fixture.h"
#include "support/sanitizers.h"

namespace select_test {
namespace {

constexpr size_t kScale = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 10 : 1;

using D3 = std::array<double, 3>;

D3 Sub(const V3 &a, const V3 &b) { return {double(a[0]) - b[0], double(a[1]) - b[1], double(a[2]) - b[2]}; }
D3 Cross(const D3 &a, const D3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const D3 &a, const D3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Distance from P to the nearest edge of triangle k of the soup.
double EdgeDistance(const Soup &s, KtNat32 k, const D3 &P) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const V3 &a = s.vertices[s.indices[3 * k + i]], &b = s.vertices[s.indices[3 * k + (i + 1) % 3]];
    const D3 ab = Sub(b, a);
    const D3 ap = {P[0] - a[0], P[1] - a[1], P[2] - a[2]};
    const double t = std::clamp(Dot(ab, ap) / std::max(Dot(ab, ab), 1e-30), 0.0, 1.0);
    const D3 q = {ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]};
    best = std::min(best, std::sqrt(Dot(q, q)));
  }
  return best;
}

// |cos| between the ray and triangle k's plane normal.
double Cos(const Soup &s, KtNat32 k, const D3 &d) {
  const V3 &a = s.vertices[s.indices[3 * k]], &b = s.vertices[s.indices[3 * k + 1]], &c = s.vertices[s.indices[3 * k + 2]];
  const D3 n = Cross(Sub(b, a), Sub(c, a));
  return std::fabs(Dot(n, d)) / std::sqrt(Dot(n, n) * Dot(d, d));
}

// Whether P lies in the plane of a triangle of the soup within 1e-4 of its border.
bool OnBorder(const Soup &s, const D3 &P) {
  for (KtNat32 k = 0; k < s.Triangles(); ++k) {
    const V3 &a = s.vertices[s.indices[3 * k]];
    const D3 n = Cross(Sub(s.vertices[s.indices[3 * k + 1]], a), Sub(s.vertices[s.indices[3 * k + 2]], a));
    const D3 ap = {P[0] - a[0], P[1] - a[1], P[2] - a[2]};
    if (std::fabs(Dot(n, ap)) < 1e-6 * std::sqrt(Dot(n, n)) && EdgeDistance(s, k, P) < 1e-4) return true;
  }
  return false;
}

using Embree = velum_test::EmbreeScene;

// 10^4 random rays into random meshes: the same nearest primitive and
// distance as Embree (within 1e-6 of the distance, or of the unit scene's
// size for hits nearer than 1: Embree's own float t is that uncertain
// there), but for rays whose answer lies within the polygon
// test's own tolerances (grazing a triangle's plane, or hitting within the
// edge tolerance of its border), where either answer is right.
TEST_F(SelectTest, RayPicksAgreeWithEmbree) {
  std::vector<Soup> meshes;
  std::map<KtPrim, int> index;
  for (unsigned m = 0; m < 8; ++m) {
    meshes.push_back(RandomSoup(120, 17 + m));
    index[Add(meshes.back())] = int(m);
  }
  const Embree embree(meshes);
  std::mt19937 g(5);
  std::uniform_real_distribution<KtFloat> u(-1.5f, 1.5f);
  std::normal_distribution<KtFloat> n;
  size_t both = 0, aside = 0, bad = 0;
  const size_t rays = 10000 / kScale;
  for (size_t i = 0; i < rays; ++i) {
    KtFloat o[3] = {u(g), u(g), u(g)}, d[3] = {n(g), n(g), n(g)};
    const double l = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
    for (KtFloat &x : d) x = KtFloat(x / l);
    const KtDouble od[3] = {o[0], o[1], o[2]}, dd[3] = {d[0], d[1], d[2]};
    const auto ours = PickRay(od, dd);
    const Embree::Answer theirs = embree.Trace(o, d);
    if (ours.empty() && theirs.soup < 0) continue;
    if (!ours.empty() && theirs.soup >= 0 && index.at(ours[0].primitive) == theirs.soup &&
        std::fabs(ours[0].distance - theirs.t) <= 1e-6 * std::max(double(theirs.t), 1.0)) {
      ++both;
      continue;
    }
    // Which answer stands within the tolerances: Embree's triangle grazed or
    // hit on its border, or ours (the point we report) on one of our mesh's borders.
    bool tolerated = false;
    const D3 dir = {d[0], d[1], d[2]};
    if (theirs.soup >= 0) {
      const Soup &s = meshes[theirs.soup];
      const D3 P = {o[0] + double(theirs.t) * d[0], o[1] + double(theirs.t) * d[1], o[2] + double(theirs.t) * d[2]};
      tolerated |= Cos(s, theirs.triangle, dir) < 2e-4 || EdgeDistance(s, theirs.triangle, P) < 1e-4;
    }
    if (!ours.empty()) {
      const D3 P = {ours[0].point[0], ours[0].point[1], ours[0].point[2]};
      tolerated |= OnBorder(meshes[index.at(ours[0].primitive)], P);
    }
    if (tolerated) {
      ++aside;
      continue;
    }
    if (++bad <= 5)
      ADD_FAILURE() << "ray " << i << ": ours " << (ours.empty() ? -1 : index.at(ours[0].primitive)) << " t "
                    << (ours.empty() ? 0.0 : ours[0].distance) << ", embree " << theirs.soup << " t " << theirs.t;
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_GT(both, rays / 10);  // the scene is hit often enough to mean something
  EXPECT_LT(aside, rays / 100 + 5);
}

// Möller-Trumbore in doubles: the nearest t > 0 of the ray on triangle k, or
// -1; `margin` gets the hit's smallest barycentric coordinate.
double HitTriangle(const Soup &s, KtNat32 k, const D3 &o, const D3 &d, double *margin) {
  const V3 &a = s.vertices[s.indices[3 * k]], &b = s.vertices[s.indices[3 * k + 1]], &c = s.vertices[s.indices[3 * k + 2]];
  const D3 e1 = Sub(b, a), e2 = Sub(c, a), p = Cross(d, e2);
  const double det = Dot(e1, p);
  if (std::fabs(det) < 1e-14) return -1;
  const D3 t0 = {o[0] - a[0], o[1] - a[1], o[2] - a[2]};
  const double u = Dot(t0, p) / det;
  const D3 q = Cross(t0, e1);
  const double v = Dot(d, q) / det, t = Dot(e2, q) / det;
  *margin = std::min({u, v, 1 - u - v});
  return *margin >= 0 && t > 0 ? t : -1;
}

struct ViewCase {
  const char *name;
  KtEnum projection;
  double dimension;  // degrees, or the orthographic width
};

class PixelPickTest : public SelectTest, public ::testing::WithParamInterface<ViewCase> {
 protected:
  static constexpr KtNat32 kWidth = 40, kHeight = 30;

  void MakeView() {
    view_ = KiViewCreate();
    ASSERT_NE(view_, nullptr);
    const KtPoint from = {0.4f, -0.3f, 6}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, GetParam().projection, GetParam().dimension), 0u);
    ASSERT_EQ(KiViewSetResolution(view_, kWidth, kHeight, 1), 0u);
    ASSERT_EQ(KiViewSetClipping(view_, 0.5, 50), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
    ASSERT_EQ(KiViewEvaluate(view_), 0u);
    ASSERT_EQ(KiViewGetOpenGLMatrices(view_, model_, projection_), 0u);
  }
  void TearDown() override {
    if (view_) KiViewDestroy(view_);
    SelectTest::TearDown();
  }
  // One primitive per triangle.
  void Scatter(unsigned seed) {
    const Soup all = RandomSoup(40, seed, 0.4f);
    for (KtNat32 k = 0; k < all.Triangles(); ++k) {
      tris_.push_back(Triangle(all.vertices[3 * k], all.vertices[3 * k + 1], all.vertices[3 * k + 2]));
      prims_.push_back(Add(tris_.back()));
    }
  }
  // The window position of a pixel centre: image rows run down, OpenGL's up.
  static void Window(double x, double y, double *wx, double *wy) { *wx = x, *wy = kHeight - y; }

  KtView view_ = nullptr;
  KtMatrix model_, projection_;
  std::vector<Soup> tris_;
  std::vector<KtPrim> prims_;
};

// Every pixel: the nearest primitive KiPrimitivePick names is the nearest
// triangle the ray of gluUnProject through the pixel centre meets, but for
// rays that pass within 1e-4 (barycentric) of a triangle's border.
TEST_P(PixelPickTest, NamesWhatTheUnprojectedRayMeetsFirst) {
  MakeView();
  Scatter(3);
  const GLint viewport[4] = {0, 0, GLint(kWidth), GLint(kHeight)};
  size_t hits = 0, ambiguous = 0;
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) {
      double wx, wy;
      Window(x + 0.5, y + 0.5, &wx, &wy);
      D3 a, b;
      ASSERT_EQ(gluUnProject(wx, wy, 0, model_, projection_, viewport, &a[0], &a[1], &a[2]), GL_TRUE);
      ASSERT_EQ(gluUnProject(wx, wy, 1, model_, projection_, viewport, &b[0], &b[1], &b[2]), GL_TRUE);
      const D3 d = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
      int expected = -1;
      double best = 1e30;
      bool close = false;
      for (size_t k = 0; k < tris_.size(); ++k) {
        double margin = -1;
        const double t = HitTriangle(tris_[k], 0, a, d, &margin);
        close |= std::fabs(margin) < 1e-4;
        if (t > 0 && t < best) best = t, expected = int(k);
      }
      KtPrimRef picked = KiPrimitivePick(x, y);
      const std::vector<KtPrim> order = Primitives(picked);
      KiPrimitiveReferenceDestroy(picked, 0);
      const int got = order.empty() ? -1 : int(std::find(prims_.begin(), prims_.end(), order[0]) - prims_.begin());
      if (close) {
        ++ambiguous;
        continue;
      }
      EXPECT_EQ(got, expected) << GetParam().name << " pixel " << x << ", " << y;
      hits += expected >= 0;
    }
  EXPECT_GT(hits, kWidth * kHeight / 20);
  EXPECT_LT(ambiguous, kWidth * kHeight / 10);
}

// Region picks of wholly inside primitives: those whose three corners
// gluProject puts inside the rectangle, but for corners within 1.5 pixels
// of its border; with mode 2 (partly counts) every primitive with a corner
// well inside is picked and none wholly outside.
TEST_P(PixelPickTest, RegionPicksAgreeWithProjectedCorners) {
  MakeView();
  Scatter(11);
  const GLint viewport[4] = {0, 0, GLint(kWidth), GLint(kHeight)};
  const KtInt32 region[4] = {15, 24, 11, 18};
  enum { kOutside, kInside, kCrossing, kNear };
  std::vector<int> where(tris_.size()), any(tris_.size());
  for (size_t k = 0; k < tris_.size(); ++k) {
    int inside = 0, outside = 0, near = 0, corner_in = 0;
    double lo[2] = {1e30, 1e30}, hi[2] = {-1e30, -1e30};
    for (const V3 &v : tris_[k].vertices) {
      double wx, wy, wz;
      ASSERT_EQ(gluProject(v[0], v[1], v[2], model_, projection_, viewport, &wx, &wy, &wz), GL_TRUE);
      const double px = wx, py = kHeight - wy;
      lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px), lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
      const double m = std::min({px - region[0], region[1] + 1 - px, py - region[2], region[3] + 1 - py});
      if (std::fabs(m) < 1.5) ++near;
      else if (m > 0) ++inside, ++corner_in;
      else ++outside;
    }
    where[k] = near ? kNear : inside == 3 ? kInside : kCrossing;
    const bool apart = hi[0] < region[0] - 1.5 || lo[0] > region[1] + 2.5 || hi[1] < region[2] - 1.5 ||
                       lo[1] > region[3] + 2.5;
    any[k] = corner_in ? kInside : apart ? kOutside : kNear;
  }
  KtInt32 viewport_before[4];
  ASSERT_EQ(KiViewGetViewport(view_, viewport_before), 0u);
  for (KtNat32 mode : {0u, KI_PICK_REGION_PARTLY}) {
    KtPrimRef list = nullptr;
    ASSERT_EQ(KvPrimitivePickInRegion(region, 0, -1, mode, &list), 0u);
    const std::vector<KtPrim> picked = Primitives(list);
    KiPrimitiveReferenceDestroy(list, 0);
    size_t in = 0;
    for (size_t k = 0; k < tris_.size(); ++k) {
      const bool got = std::find(picked.begin(), picked.end(), prims_[k]) != picked.end();
      const int expected = mode == 0 ? where[k] : any[k];
      if (expected != kNear) {
        EXPECT_EQ(got, expected == kInside) << GetParam().name << " mode " << mode << " triangle " << k;
      }
      in += got;
    }
    EXPECT_GT(in, 0u) << mode;
    EXPECT_LT(in, tris_.size()) << mode;
  }
  // the pick leaves the view as it found it
  KtInt32 viewport_after[4];
  EXPECT_EQ(KiViewGet(), view_);
  EXPECT_EQ(KiViewGetViewport(view_, viewport_after), 0u);
  EXPECT_EQ(std::memcmp(viewport_after, viewport_before, sizeof viewport_after), 0);
}

// A primitive the region cuts, whose layout keeps no screen positions,
// cannot be projected: the pick answers KI_STATUS_BAD_ARGUMENT with no
// list and leaves the view stack as it found it. Decided by its bounds
// alone it is picked, and with its screen positions back the pick runs.
TEST_P(PixelPickTest, ARegionPickWhoseProjectionFailsAnswersBadArgument) {
  MakeView();
  const KtPrim small = Add(Triangle({-0.05f, -0.05f, 0}, {0.05f, -0.05f, 0}, {0, 0.05f, 0}));
  const KtPrim big = Add(Triangle({-3, -3, 0}, {3, -3, 0}, {0, 3, 0}));
  ASSERT_TRUE(small && big);
  const KtNat32 screen = KI_PROP_VERT_SCREEN;
  const KtContents with = KiPrimitiveGetContents(big);
  ASSERT_EQ(KiPrimitiveSetContents(big, KiContentsSubtract(with, 1, &screen)), 0u);
  const KtInt32 region[4] = {15, 24, 11, 18};
  KtPrimRef stale = KiPrimitiveReferenceCreate(small);  // what the out list held before
  KtPrimRef list = stale;
  EXPECT_EQ(KvPrimitivePickInRegion(region, 0, -1, 0, &list), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KiViewGet(), view_) << "the pushed view is popped";
  KiPrimitiveReferenceDestroy(stale, 0);
  ASSERT_EQ(KvPrimitivePickInRegion(region, 0, -1, KI_PICK_REGION_BOUNDS_ONLY | KI_PICK_REGION_PARTLY, &list), 0u);
  EXPECT_EQ(Primitives(list), (std::vector<KtPrim>{small, big}));
  KiPrimitiveReferenceDestroy(list, 0);
  ASSERT_EQ(KiPrimitiveSetContents(big, with), 0u);
  ASSERT_EQ(KvPrimitivePickInRegion(region, 0, -1, 0, &list), 0u);
  EXPECT_EQ(Primitives(list), std::vector<KtPrim>{small}) << "the big one lies partly outside";
  KiPrimitiveReferenceDestroy(list, 0);
}

INSTANTIATE_TEST_SUITE_P(Views, PixelPickTest,
                         ::testing::Values(ViewCase{"perspective", KI_VIEW_PROJECTION_PERSPECTIVE, 35},
                                           ViewCase{"orthographic", KI_VIEW_PROJECTION_ORTHOGRAPHIC, 3.2}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace select_test
