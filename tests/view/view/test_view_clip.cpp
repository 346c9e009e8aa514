// Clipping of a view: the plane sets, point classification, clipped paths
// through a recording driver, and near and far fitted to boxes, against
// closed forms worked out here.
#include <array>
#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "view_fixture.h"

namespace {

using velum_test::ViewEngineTest;

// Checks how views cut and classify points by driving the Ki calls and comparing the results with
// hand-worked numbers. In the path tests RecordDriver installs two callbacks in place of the
// driver's; each segment that survives clipping then lands in g_segments and each finished path
// end in g_ends. These are globals because the callbacks receive no pointer to the test, so SetUp
// has to empty them. The other tests set up a view, evaluate it, and then classify points or read
// its parameters, since a setting reaches the evaluated values only through KiViewEvaluate.
struct Segment {
  float a[4], b[4];
};
std::vector<Segment> g_segments;
int g_ends = 0;

// The data is two pointers: a null one, then one to an array holding the addresses of the
// segment's two four-float ends. The floats are copied out, so a test can read them after the call
// has returned. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
KtStatus RecordPrimitive(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  EXPECT_EQ(kind, 0x404u);
  EXPECT_EQ(count, 2u);
  auto *words = static_cast<void *const *>(data);
  EXPECT_EQ(words[0], nullptr);
  auto *pair = static_cast<float *const *>(words[1]);
  Segment s;
  for (int i = 0; i < 4; ++i) s.a[i] = pair[0][i], s.b[i] = pair[1][i];
  g_segments.push_back(s);
  return 0;
}
KtStatus RecordEnd() noexcept {
  ++g_ends;
  return 0;
}

class ViewClipTest : public ViewEngineTest {
 protected:
  void SetUp() override {
    ViewEngineTest::SetUp();
    g_segments.clear();
    g_ends = 0;
  }
  // The callbacks pass through void pointers, so the compiler cannot notice when their signatures
  // stop matching what the engine calls. A failed ASSERT here leaves only this helper, and the
  // test itself goes on.
  void RecordDriver() {
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordPrimitive)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_PRIMITIVE_END, reinterpret_cast<void *>(&RecordEnd)), 0u);
  }
  // A pinhole view from (0, 0, -d) at the origin, up +y.
  static void LookAlongZ(double d, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
    const KtPoint from = {0, 0, static_cast<float>(-d)}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, projection, 60.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
};

TEST_F(ViewClipTest, ClassificationCountsAPointOnAPlaneAsOutside) {
  const struct {
    const char *what;
    std::vector<std::array<float, 4>> points;
    // 0 means all points lie outside one common plane, 1 that the set is mixed, 2 that all are
    // inside. Inside is strictly between 0 and w on each axis, so z = 0 with w = 1 is already out.
    // An empty set has no point outside and gives 2.
    KtInt32 expected;
  } cases[] = {
      {"no points", {}, 2},
      {"all left", {{{-1, 0.5f, 0.5f, 1}}, {{-0.1f, 0.2f, 0.3f, 1}}}, 0},
      {"straddling the right plane", {{{0.5f, 0.5f, 0.5f, 1}}, {{1.5f, 0.5f, 0.5f, 1}}}, 1},
      {"inside", {{{0.5f, 0.5f, 0.5f, 1}}, {{0.2f, 0.9f, 0.1f, 2}}}, 2},
      {"on the near plane", {{{0.5f, 0.5f, 0.0f, 1}}}, 0},
      {"one inside, one on the far plane", {{{0.5f, 0.5f, 0.5f, 1}}, {{0.5f, 0.5f, 1, 1}}}, 1},
  };
  for (const auto &c : cases) {
    std::vector<KtHPoint> pts(c.points.size());
    for (size_t i = 0; i < c.points.size(); ++i)
      for (int j = 0; j < 4; ++j) pts[i][j] = c.points[i][j];
    EXPECT_EQ(KiViewClassifyScreenPoints(static_cast<KtNat32>(pts.size()), pts.data()), c.expected) << c.what;
  }
}

TEST_F(ViewClipTest, PathSegmentsAreCutAtTheRightThenTheFarPlane) {
  RecordDriver();
  KiPathBegin();
  const KtHPoint a = {0.5f, 0.5f, 0.5f, 1}, b = {2.5f, 0.5f, 2.5f, 1};  // x and z grow together
  KiPathPoint4(a);
  KiPathPoint4(b);
  KiPathEnd();
  ASSERT_EQ(g_segments.size(), 1u);
  // Right plane at x = 1: t = 0.25 along the segment, so z = 1 as well: the
  // far plane then leaves it there.
  EXPECT_FLOAT_EQ(g_segments[0].a[0], 0.5f);
  EXPECT_NEAR(g_segments[0].b[0], 1.0f, 1e-6);
  EXPECT_NEAR(g_segments[0].b[2], 1.0f, 1e-6);
  EXPECT_EQ(g_ends, 0) << "the last segment's end was clipped";

  // A segment leaving through the right plane first, then through far.
  g_segments.clear();
  KiPathBegin();
  const KtHPoint c = {0.5f, 0.5f, 0.5f, 1}, d = {1.5f, 0.5f, 3.5f, 1};
  KiPathPoint4(c);
  KiPathPoint4(d);
  // The segment has arrived although KiPathEnd has not been called: it is sent as soon as its
  // second point is given.
  ASSERT_EQ(g_segments.size(), 1u);
  // Right cut at t = 0.5 gives (1, ., 2); far then cuts at z = 1: (0.5 + 1/6, ., 1).
  EXPECT_NEAR(g_segments[0].b[0], 0.5f + 1.0f / 6, 1e-6);
  // After the right cut z runs from 0.5 to 2, so z = 1 is reached a third of the way along, where
  // x = 0.5 + 0.5 / 3. Cutting the segment at the right plane alone would leave z at 2.
  EXPECT_NEAR(g_segments[0].b[2], 1.0f, 1e-6);
}

TEST_F(ViewClipTest, PathsDrawOnlyWhatIsInside) {
  RecordDriver();
  // One point: nothing drawn, no end.
  KiPathBegin();
  const KtHPoint p = {0.5f, 0.5f, 0.5f, 1};
  KiPathPoint4(p);
  KiPathEnd();
  EXPECT_TRUE(g_segments.empty());
  EXPECT_EQ(g_ends, 0);
  // Every segment outside: nothing.
  KiPathBegin();
  const KtHPoint o1 = {-1, 0.5f, 0.5f, 1}, o2 = {-2, 0.2f, 0.5f, 1}, o3 = {-1, 0.9f, 0.5f, 1};
  KiPathPoint4(o1);
  KiPathPoint4(o2);
  KiPathPoint4(o3);
  KiPathEnd();
  EXPECT_TRUE(g_segments.empty());
  // Inside all the way: each segment whole and one end.
  KiPathBegin();
  const KtHPoint i1 = {0.1f, 0.1f, 0.5f, 1}, i2 = {0.9f, 0.1f, 0.5f, 1}, i3 = {0.9f, 0.9f, 0.5f, 1};
  KiPathPoint4(i1);
  KiPathPoint4(i2);
  KiPathPoint4(i3);
  KiPathEnd();
  ASSERT_EQ(g_segments.size(), 2u);
  // Segment 1 runs from i2 to i3, so its start has x = 0.9 and its end y = 0.9.
  EXPECT_FLOAT_EQ(g_segments[1].a[0], 0.9f);
  EXPECT_FLOAT_EQ(g_segments[1].b[1], 0.9f);
  EXPECT_EQ(g_ends, 1);
}

TEST_F(ViewClipTest, WorldPathsGoThroughTheCurrentView) {
  RecordDriver();
  LookAlongZ(10);
  KtHPoint expected;
  const KtPoint a = {0, 0, 0}, b = {0.1f, 0.1f, 0};
  KiPathBegin();
  KiPathPoint3(a);
  KiPathPoint3(b);
  ASSERT_EQ(g_segments.size(), 1u);
  ASSERT_EQ(KiViewProjectWorldToScreen(b, expected), 0u);
  // All four components are compared undivided, so w has to agree too. At distance 10 a 60-degree
  // view reaches about 5.8 to each side, so b at 0.1 is well inside and clipping leaves it
  // unchanged.
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(g_segments[0].b[i], expected[i]);
}

TEST_F(ViewClipTest, SubImagePlanesFollowTheImageWindow) {
  LookAlongZ(10);
  ASSERT_EQ(KiViewSetResolution(nullptr, 2000, 1000, 1.0), 0u);
  // The bounds are inclusive pixels: the right edge is (999 + 1) / 2000 = 0.5 and the bottom edge
  // (499 + 1) / 1000 = 0.5.
  const KtNat32 rect[4] = {1, 999, 0, 499};  // left at 0.0005: the plain plane
  ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  const float *window = velum_test::Param<float>(nullptr, 1);
  EXPECT_EQ(window[0], 0.0f);
  EXPECT_FLOAT_EQ(window[1], 0.5f);
  const KtHPoint left = {0.0004f, 0.2f, 0.5f, 1}, right = {0.49f, 0.2f, 0.5f, 1}, beyond = {0.51f, 0.2f, 0.5f, 1},
                 low = {0.2f, 0.51f, 0.5f, 1};
  EXPECT_EQ(KiViewClassifyScreenPoints(1, &left), 2) << "plain left plane, window left stored as 0";
  EXPECT_EQ(KiViewClassifyScreenPoints(1, &right), 2);
  EXPECT_EQ(KiViewClassifyScreenPoints(1, &beyond), 0) << "sub-image right plane at 0.5";
  EXPECT_EQ(KiViewClassifyScreenPoints(1, &low), 0) << "sub-image bottom plane at 0.5";
}

TEST_F(ViewClipTest, BoundsClippingAddsTheMarginRule) {
  LookAlongZ(10);
  const struct {
    const char *what;
    KtBounds box;
    // The margin is a thousandth of the depth for the deep box (15 - 5 = 10 gives 0.01), a
    // thousandth of the distance for the flat one (10 gives 0.01), and 0.001 for the flat box at
    // distance 0. The near value may come out negative.
    double near_distance, far_distance;
  } cases[] = {
      {"flat box facing the eye at 10", {{-1, 1, -1, 1, 0, 0}}, 9.99, 10.01},
      {"box at the eye", {{-1, 1, -1, 1, -10, -10}}, -0.001, 0.001},
      {"deep box", {{-1, 1, -1, 1, -5, 5}}, 5 - 0.01, 15 + 0.01},
  };
  for (const auto &c : cases) {
    double n = 0, f = 0;
    ASSERT_EQ(KiViewGetBoundsClipping(nullptr, &c.box, &n, &f), 0u) << c.what;
    EXPECT_NEAR(n, c.near_distance, 1e-9) << c.what;
    EXPECT_NEAR(f, c.far_distance, 1e-9) << c.what;
  }
}

TEST_F(ViewClipTest, SettingTheSameClippingTwiceMarksTheViewOnce) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(KiViewSetClipping(view, 2, 50), 0u);
  ASSERT_EQ(KiViewEvaluate(view), 0u);
  // The number is copied, not the pointer kept, because the pointer leads into the live record and
  // would show a later serial as well.
  const KtNat32 serial = *velum_test::Param<KtNat32>(view, 22);
  ASSERT_EQ(KiViewSetClipping(view, 2, 50), 0u);
  ASSERT_EQ(KiViewEvaluate(view), 0u);
  EXPECT_EQ(*velum_test::Param<KtNat32>(view, 22), serial) << "not evaluated again";
  ASSERT_EQ(KiViewSetClipping(view, 50, 2), 0u);  // reversed: evaluation orders them
  double n = 0, f = 0;
  ASSERT_EQ(KiViewGetClipping(view, &n, &f), 0u);
  EXPECT_EQ(n, 50);
  ASSERT_EQ(KiViewEvaluate(view), 0u);
  EXPECT_FLOAT_EQ(*velum_test::Param<float>(view, 20), 2.0f);
  EXPECT_FLOAT_EQ(*velum_test::Param<float>(view, 21), 50.0f);
  EXPECT_EQ(KiViewDestroy(view), 0u);
}

}  // namespace
