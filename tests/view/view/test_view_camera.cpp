// Camera navigation: each operation on a plain camera against the closed
// form of its motion, the fixed-mode up clamp and level screen x, the no-op
// and degenerate inputs, and the forms written back.
//
// The camera looks from (0, 0, 10) at the origin with up +y, so the view
// direction is -z and the screen's right (direction x up) is +x.
#include <algorithm>
#include <cmath>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/system_ids.h"
#include "ki/view_ids.h"
#include "support/diagnostics_support.h"
#include "view_fixture.h"

namespace {

using velum_test::ViewEngineTest;

constexpr double kPi = 3.14159265358979323846;

struct Camera {
  double from[3], to[3], up[3], size, vpn[3], vpr[3];
  KtEnum projection;
};

Camera Get(KtView view = nullptr) {
  Camera c{};
  EXPECT_EQ(KiViewGetGeneral(view, c.from, c.to, c.up, &c.projection, &c.size, c.vpn, c.vpr), 0u);
  return c;
}

void ExpectVector(const double *got, double x, double y, double z, double tolerance, const char *what) {
  EXPECT_NEAR(got[0], x, tolerance) << what;
  EXPECT_NEAR(got[1], y, tolerance) << what;
  EXPECT_NEAR(got[2], z, tolerance) << what;
}

double Dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void Unit(double *out, const double *a) {
  const double l = std::sqrt(Dot(a, a));
  for (int i = 0; i < 3; ++i) out[i] = a[i] / l;
}

void Cross(double *out, const double *a, const double *b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void SetBoolean(KtNat32 control, bool value) {
  KtData cell{};
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = value;
  ASSERT_EQ(KiControlSet(control, &cell), 0u);
}

class ViewCameraTest : public ViewEngineTest {
 protected:
  void SetUp() override {
    ViewEngineTest::SetUp();
    Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  }
  static void Look(KtEnum projection, double dimension) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, projection, dimension), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1, 100), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  }
  static KtInt32 Type() {
    KtInt32 type = -1;
    EXPECT_EQ(KiViewGetType(nullptr, &type, nullptr), 0u);
    return type;
  }
  // A scene whose bounds are the box: one quad across its diagonal. Calls
  // that refit the clipping need the scene's bounds.
  void Scene(const KtBounds &b) {
    const KtFloat points[4][3] = {{b.v[0], b.v[2], b.v[4]}, {b.v[1], b.v[2], b.v[5]},
                                  {b.v[1], b.v[3], b.v[5]}, {b.v[0], b.v[3], b.v[4]}};
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(&points[0][0]);
    KtPrim quad = KiPrimitiveCreatePolygon(4, 1, ids, &cell);
    ASSERT_NE(quad, nullptr);
    scene_ = KiPrimitiveReferenceCreate(quad);
    ASSERT_EQ(KiPrimitiveListSet(scene_), 0u);
  }
  void TearDown() override {
    if (scene_) {
      KiPrimitiveListSet(nullptr);
      KiPrimitiveReferenceDestroy(scene_, 1);
    }
    ViewEngineTest::TearDown();
  }
  KtPrimRef scene_ = nullptr;
};

TEST_F(ViewCameraTest, InputsThatChangeNothingLeaveTheViewAlone) {
  const KtNat32 serial = *velum_test::Param<KtNat32>(nullptr, 22);
  const struct {
    const char *what;
    KtStatus (*op)();
  } cases[] = {
      {"orbit 0, 0", [] { return KiViewOrbit(nullptr, 0, 0); }},
      {"pan 0, 0", [] { return KiViewPan(nullptr, 0, 0); }},
      {"orbit below 1e-7 rad", [] { return KiViewOrbit(nullptr, 1e-7, -1e-7); }},
      {"track 0", [] { return KiViewTrack(nullptr, 0, 0, 0); }},
      {"up track 0", [] { return KiViewUpTrack(nullptr, 0, 0, 0); }},
      {"walk 0", [] { return KiViewWalk(nullptr, 0, 0); }},
      {"roll 0", [] { return KiViewRoll(nullptr, 0); }},
      {"move 1", [] { return KiViewMove(nullptr, 1.0); }},
      {"zoom 1", [] { return KiViewZoom(nullptr, 1.0); }},
      {"zoom -1", [] { return KiViewZoom(nullptr, -1.0); }},
      {"up already +y", [] {
         double up[3] = {0, 2, 0};
         return KiViewSetViewUp(nullptr, 0, up);
       }},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.op(), 0u) << c.what;
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    EXPECT_EQ(*velum_test::Param<KtNat32>(nullptr, 22), serial) << c.what << ": the view was written";
  }
}

TEST_F(ViewCameraTest, FixedMotionsTurnAboutTheEyeOrTheTarget) {
  const double s30 = 0.5, c30 = std::sqrt(3.0) / 2;
  const struct {
    const char *what;
    bool orbit;
    double yaw, pitch;
    double from[3], to[3];
  } cases[] = {
      {"orbit right", true, 90, 0, {10, 0, 0}, {0, 0, 0}},
      {"orbit up", true, 0, 30, {0, 10 * s30, 10 * c30}, {0, 0, 0}},
      {"orbit left", true, -90, 0, {-10, 0, 0}, {0, 0, 0}},
      {"pan right", false, 90, 0, {0, 0, 10}, {10, 0, 10}},
      {"pan up", false, 0, 30, {0, 0, 10}, {0, 10 * s30, 10 - 10 * c30}},
  };
  for (const auto &c : cases) {
    Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
    ASSERT_EQ(c.orbit ? KiViewOrbit(nullptr, c.yaw, c.pitch) : KiViewPan(nullptr, c.yaw, c.pitch), 0u) << c.what;
    const Camera got = Get();
    ExpectVector(got.from, c.from[0], c.from[1], c.from[2], 1e-5, c.what);
    ExpectVector(got.to, c.to[0], c.to[1], c.to[2], 1e-5, c.what);
    ExpectVector(got.up, 0, 1, 0, 1e-6, c.what);  // fixed up
  }
}

TEST_F(ViewCameraTest, PitchStopsShortOfTheUpVector) {
  for (bool orbit : {true, false}) {
    Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
    ASSERT_EQ(orbit ? KiViewOrbit(nullptr, 0, 120) : KiViewPan(nullptr, 0, 120), 0u);
    const Camera got = Get();
    double d[3], view_dir[3];
    for (int i = 0; i < 3; ++i) d[i] = got.to[i] - got.from[i];
    Unit(view_dir, d);
    const double to_up = std::acos(orbit ? -view_dir[1] : view_dir[1]);
    EXPECT_NEAR(to_up, 0.01, 2e-5) << (orbit ? "orbit" : "pan");
  }
}

TEST_F(ViewCameraTest, ScreenXStaysLevelInFixedModes) {
  // A general view whose screen x leans 20 degrees out of the horizontal.
  SetBoolean(KI_CONTROL_VIEW_CAMERA_PRESERVE, true);
  const double from[3] = {0, 0, 10}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0}, vpn[3] = {0, 0, -1};
  const double a = 20 * kPi / 180, vpr[3] = {std::cos(a), std::sin(a), 0};
  ASSERT_EQ(KiViewSetGeneral(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 1.0, vpn, vpr), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  auto level = [](const Camera &c, double &s1, double &s2) {
    double h[3], v[3], n[3];
    Cross(n, c.vpn, c.up);
    Unit(h, n);
    Cross(v, h, c.vpn);
    s1 = Dot(c.vpr, h), s2 = Dot(c.vpr, v);
  };
  double s1 = 0, s2 = 0;
  level(Get(), s1, s2);
  ASSERT_GT(std::fabs(s2), 0.3);
  ASSERT_EQ(KiViewOrbit(nullptr, 40, 25), 0u);
  ASSERT_EQ(KiViewPan(nullptr, -15, 10), 0u);
  const Camera got = Get();
  EXPECT_EQ(Type(), KI_VIEW_TYPE_GENERAL) << "preserve keeps the general view";
  double t1 = 0, t2 = 0;
  level(got, t1, t2);
  EXPECT_NEAR(t1, s1, 1e-9);
  EXPECT_NEAR(t2, s2, 1e-9);
  EXPECT_GT(std::fabs(got.vpn[1]), 0.1) << "the view did tilt";
}

TEST_F(ViewCameraTest, ZoomScalesTheScreenSize) {
  Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  const struct {
    double factor;
    KtStatus status;
    double size;
  } cases[] = {{2, 0, 2}, {-2, 0, 8}, {1, 0, 4}, {-1, 0, 4}, {0, KI_STATUS_BAD_ARGUMENT, 4}, {0.5, 0, 8}};
  for (const auto &c : cases) {
    Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
    EXPECT_EQ(KiViewZoom(nullptr, c.factor), c.status) << c.factor;
    EXPECT_NEAR(Get().size, c.size, 1e-6) << c.factor;
  }
}

TEST_F(ViewCameraTest, MoveScalesTheDistanceToTheTarget) {
  const struct {
    double factor, z;
  } cases[] = {{0.5, 5}, {1e-9, 0.001}, {3, 30}, {-1e-9, -0.001}};
  for (const auto &c : cases) {
    Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
    ASSERT_EQ(KiViewMove(nullptr, c.factor), 0u) << c.factor;
    const Camera got = Get();
    ExpectVector(got.from, 0, 0, c.z, 1e-6, "eye");
    ExpectVector(got.to, 0, 0, 0, 1e-9, "target");
  }
  // The eye on the target cannot be moved.
  const double eye[3] = {0, 0, 0}, up[3] = {0, 1, 0}, vpn[3] = {0, 0, -1};
  ASSERT_EQ(KiViewSetGeneral(nullptr, eye, eye, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1.0, vpn, nullptr), 0u);
  EXPECT_EQ(KiViewMove(nullptr, 0.5), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ViewCameraTest, TrackAndWalkMoveInTheCameraFrame) {
  ASSERT_EQ(KiViewTrack(nullptr, 1, 2, 3), 0u);
  Camera got = Get();
  ExpectVector(got.from, 1, 2, 7, 1e-5, "track eye");
  ExpectVector(got.to, 1, 2, -3, 1e-5, "track target");

  // Looking down 45 degrees: up-track's forward is level, track's is not.
  const KtPoint from = {0, 10, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0), 0u);
  ASSERT_EQ(KiViewUpTrack(nullptr, 0, 1, 2), 0u);
  got = Get();
  ExpectVector(got.from, 0, 11, 8, 1e-5, "up track eye");
  ASSERT_EQ(KiViewTrack(nullptr, 0, 0, std::sqrt(2.0)), 0u);
  ExpectVector(Get().from, 0, 10, 7, 1e-5, "track forward along the view");

  Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  ASSERT_EQ(KiViewWalk(nullptr, 2, 90), 0u);
  got = Get();
  ExpectVector(got.from, 0, 0, 8, 1e-5, "walk eye");
  ExpectVector(got.to, 10, 0, 8, 1e-5, "walk then turn right");
}

TEST_F(ViewCameraTest, RollAndViewUp) {
  ASSERT_EQ(KiViewRoll(nullptr, 30), 0u);
  Camera got = Get();
  // Up turns about the view-plane normal (-z) by +30 degrees: right-handed about -z.
  ExpectVector(got.up, std::sin(kPi / 6), std::cos(kPi / 6), 0, 1e-6, "rolled up");

  // Closest axis to that up is +y, not -y, whose absolute dot product ties;
  // the given vector is normalised in place.
  ASSERT_EQ(KiViewSetViewUp(nullptr, KI_VIEW_UP_CLOSEST, nullptr), 0u);
  ExpectVector(Get().up, 0, 1, 0, 1e-6, "closest axis");
  ASSERT_EQ(KiViewSetViewUp(nullptr, KI_VIEW_UP_CLOSEST | KI_VIEW_UP_MINUS_X | KI_VIEW_UP_PLUS_Z, nullptr), 0u);
  ExpectVector(Get().up, -1, 0, 0, 1e-6, "closest of the chosen; +z lies along the view");
  double mine[3] = {3, 0, 0};
  ASSERT_EQ(KiViewSetViewUp(nullptr, 0, mine), 0u);
  ExpectVector(mine, 1, 0, 0, 0, "caller's vector");
  ExpectVector(Get().up, 1, 0, 0, 1e-6, "given up");
  ASSERT_EQ(KiViewSetViewUp(nullptr, KI_VIEW_UP_PLUS_Y | KI_VIEW_UP_MINUS_Y, nullptr), 0u);
  ExpectVector(Get().up, 0, -1, 0, 1e-6, "first chosen axis");
  EXPECT_EQ(KiViewSetViewUp(nullptr, KI_VIEW_UP_PLUS_Z, nullptr), KI_STATUS_BAD_ARGUMENT) << "along the view";
  ExpectVector(Get().up, 0, -1, 0, 1e-6, "unchanged");
}

TEST_F(ViewCameraTest, ProjectionSwitchesKeepTheWindow) {
  EXPECT_EQ(KiViewSetProjection(nullptr, 3), KI_STATUS_BAD_ARGUMENT);
  // The switch refits the clipping first: with no scene there is nothing to
  // fit it to, and the view stays as it was.
  EXPECT_EQ(KiViewSetProjection(nullptr, KI_VIEW_PROJECTION_ORTHOGRAPHIC), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Get().projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  // Perspective 60 degrees: the window at the view-plane distance 1 is
  // 2 tan 30; the parallel view shows the near plane's, near as refitted.
  Scene(KtBounds{{-1, 1, -1, 1, -2, 2}});
  ASSERT_EQ(KiViewSetProjection(nullptr, KI_VIEW_PROJECTION_ORTHOGRAPHIC), 0u);
  Camera got = Get();
  EXPECT_EQ(got.projection, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  double refitted = 0, far_distance = 0;
  ASSERT_EQ(KiViewGetClipping(nullptr, &refitted, &far_distance), 0u);
  EXPECT_NEAR(got.size, refitted * 2 * std::tan(kPi / 6), 1e-6);
  ExpectVector(got.from, 0, 0, 10, 1e-6, "eye kept");

  // Back: a 60 degree view whose near plane shows that window, the eye
  // moved back to it from the near plane refitted to the scene.
  Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 2.0);
  double n0 = 0, f0 = 0;
  ASSERT_EQ(KiViewGetBoundsClipping(nullptr, nullptr, &n0, &f0), 0u);
  ASSERT_EQ(KiViewSetProjection(nullptr, KI_VIEW_PROJECTION_PERSPECTIVE), 0u);
  const double k = 1 / std::tan(kPi / 6);
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  ASSERT_EQ(KiViewGetPinhole(nullptr, from, to, up, &projection, &dimension), 0u);
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_NEAR(dimension, 60.0, 1e-4);
  EXPECT_NEAR(from[2], 10 + k - n0, 1e-5);
  double n = 0, f = 0;
  ASSERT_EQ(KiViewGetClipping(nullptr, &n, &f), 0u);
  EXPECT_NEAR(n, k, 1e-9);
  EXPECT_NEAR(f, f0 + k - n0, 1e-9);
}

TEST_F(ViewCameraTest, WriteBackFormsAndPreserve) {
  ASSERT_EQ(KiViewZoom(nullptr, 2), 0u);
  EXPECT_EQ(Type(), KI_VIEW_TYPE_PINHOLE) << "a pinhole can express it";
  SetBoolean(KI_CONTROL_VIEW_CAMERA_PRESERVE, true);
  ASSERT_EQ(KiViewZoom(nullptr, 2), 0u);
  EXPECT_EQ(Type(), KI_VIEW_TYPE_GENERAL);
  SetBoolean(KI_CONTROL_VIEW_CAMERA_PRESERVE, false);

  // Free mode: orbit and pan write matrices, which come back as a pinhole.
  SetBoolean(KI_CONTROL_VIEW_CAMERA_MODE_2, false);
  Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  ASSERT_EQ(KiViewOrbit(nullptr, 90, 0), 0u);
  EXPECT_EQ(Type(), KI_VIEW_TYPE_PINHOLE);
  Camera got = Get();
  ExpectVector(got.from, 10, 0, 0, 1e-4, "free orbit eye");
  double d[3] = {got.to[0] - got.from[0], got.to[1] - got.from[1], got.to[2] - got.from[2]}, u[3];
  Unit(u, d);
  ExpectVector(u, -1, 0, 0, 1e-5, "looking back at the target");
  // Operations that edit the camera still reach the view in free mode.
  const double before = got.size;
  ASSERT_EQ(KiViewZoom(nullptr, 2), 0u);
  EXPECT_NEAR(Get().size, before / 2, 1e-6);
}

// The execute id runs after the view is written; its failure is the operation's.
TEST_F(ViewCameraTest, TheExecuteIdRunsAfterTheWriteBack) {
  velum_test::DiagnosticRecorder diagnostics;
  KtData cell{};
  cell.type = KI_TYPE_ENUM;
  cell.value.n32 = KI_EXECUTE_SYSTEM_MODULE_INFO;  // a note per module
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_CAMERA_SETTING, &cell), 0u);
  ASSERT_EQ(KiViewZoom(nullptr, 2), 0u);
  EXPECT_FALSE(diagnostics.With(392).empty());
  cell.value.n32 = KI_ID(KI_MODULE_VIEW, 0x7777);  // no such execute
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_CAMERA_SETTING, &cell), 0u);
  const double before = Get().size;
  EXPECT_TRUE(KI_FAILED(KiViewZoom(nullptr, 2)));
  EXPECT_NEAR(Get().size, before / 2, 1e-9) << "written before the execute";
}

TEST_F(ViewCameraTest, OrbitAroundAFixedCentre) {
  KtData cell{};
  cell.type = KI_TYPE_POINT;
  cell.value.f[0] = 5, cell.value.f[1] = 0, cell.value.f[2] = 0;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_ORBIT_CENTRE, &cell), 0u);
  KtData mode{};
  mode.type = KI_TYPE_ENUM;
  mode.value.n32 = 2;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_ORBIT_MODE, &mode), 0u);
  ASSERT_EQ(KiViewOrbit(nullptr, 90, 0), 0u);
  const Camera got = Get();
  ExpectVector(got.from, 15, 0, 5, 1e-5, "eye about (5, 0, 0)");
  ExpectVector(got.to, 5, 0, 5, 1e-5, "target about (5, 0, 0)");

  mode.value.n32 = 3;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_ORBIT_MODE, &mode), 0u);
  EXPECT_EQ(KiViewOrbit(nullptr, 10, 0), KI_STATUS_BAD_ARGUMENT);
  ExpectVector(Get().from, 15, 0, 5, 1e-5, "unchanged");
}

// ---- window and fit ----

void SetMargin(float percent) {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = percent;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_FIT_MARGIN, &cell), 0u);
}

// The symmetric screen extents 1 - 2 min(lo, 1 - hi) of a box's corners.
void Extents(const KtBounds &box, double &dx, double &dy) {
  float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
  for (int i = 0; i < 8; ++i) {
    const KtPoint p = {box.v[(i >> 2) & 1], box.v[2 + ((i >> 1) & 1)], box.v[4 + (i & 1)]};
    KtHPoint s;
    ASSERT_EQ(KiViewProjectWorldToScreen(p, s), 0u);
    x0 = std::min(x0, s[0] / s[3]), x1 = std::max(x1, s[0] / s[3]);
    y0 = std::min(y0, s[1] / s[3]), y1 = std::max(y1, s[1] / s[3]);
  }
  dx = 1 - 2 * std::min(x0, 1 - x1), dy = 1 - 2 * std::min(y0, 1 - y1);
}

TEST_F(ViewCameraTest, FitFramesTheBoxFromTheDefaultSide) {
  const KtBounds cube = {{0, 1, 0, 1, 0, 1}};
  const double r = std::sqrt(3.0) / 2;
  // Parallel: from the current side at r, the screen the diagonal.
  Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  ASSERT_EQ(KiViewFit(nullptr, &cube), 0u);
  Camera got = Get();
  ExpectVector(got.to, 0.5, 0.5, 0.5, 1e-6, "target at the centre");
  ExpectVector(got.from, 0.5, 0.5, 0.5 + r, 1e-5, "eye");
  EXPECT_NEAR(got.size, 2 * r, 1e-6);
  // From an oblique side the eye stays on it and looks at the centre.
  const KtPoint side = {3, 2, 1}, origin = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, side, origin, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0), 0u);
  ASSERT_EQ(KiViewFit(nullptr, &cube), 0u);
  got = Get();
  const double s14 = std::sqrt(14.0);
  ExpectVector(got.from, 0.5 + r * 3 / s14, 0.5 + r * 2 / s14, 0.5 + r / s14, 1e-5, "eye on the (3, 2, 1) side");
  ExpectVector(got.vpn, -3 / s14, -2 / s14, -1 / s14, 1e-6, "looking along -(3, 2, 1)");
  // Perspective at 60 degrees: from the current side at r / sin 30.
  Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  ASSERT_EQ(KiViewFit(nullptr, &cube), 0u);
  got = Get();
  ExpectVector(got.from, 0.5, 0.5, 0.5 + 2 * r, 1e-5, "eye at twice the half diagonal");
  EXPECT_NEAR(got.size, 2 * std::tan(kPi / 6), 1e-6);
  EXPECT_EQ(KiViewFit(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT) << "no scene bounds here";
  const KtBounds point = {{1, 1, 2, 2, 3, 3}};
  EXPECT_EQ(KiViewFit(nullptr, &point), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ViewCameraTest, FitMarginLeavesTheBorderFree) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 400, 300, 1.0), 0u);
  const KtBounds box = {{-1, 1, -0.5f, 0.5f, -2, 2}};
  Scene(box);  // the parallel view's clipping is refitted to the scene
  for (KtEnum projection : {KI_VIEW_PROJECTION_PERSPECTIVE, KI_VIEW_PROJECTION_ORTHOGRAPHIC}) {
    Look(projection, projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 60.0 : 4.0);
    SetMargin(10);
    ASSERT_EQ(KiViewFit(nullptr, &box), 0u) << projection;
    double dx = 0, dy = 0;
    Extents(box, dx, dy);
    EXPECT_NEAR(std::max(dx, dy), 0.8, 1e-5) << projection << ": 80 % of the limiting dimension";
    EXPECT_LE(std::min(dx, dy), 0.8 + 1e-6);
  }
  // The parallel view's eye moved up to the box: near and far enclose it with the margin.
  double n = 0, f = 0;
  ASSERT_EQ(KiViewGetClipping(nullptr, &n, &f), 0u);
  EXPECT_GT(n, 0.0);
  EXPECT_LT(n, f);
}

TEST_F(ViewCameraTest, SetWindowScalesPansAndDollies) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 400, 400, 1.0), 0u);
  // Parallel, flags 3, half the image centred: half the screen size, nothing moves.
  Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  const KtInt32 middle[4] = {100, 300, 100, 300};
  ASSERT_EQ(KiViewSetWindow(nullptr, middle, KI_VIEW_WINDOW_SCALE | KI_VIEW_WINDOW_PAN, nullptr), 0u);
  Camera got = Get();
  EXPECT_NEAR(got.size, 2.0, 1e-6);
  ExpectVector(got.from, 0, 0, 10, 1e-5, "eye");
  ExpectVector(got.to, 0, 0, 0, 1e-5, "target");

  // Zero width, pan only: the rectangle's centre comes to the image centre.
  // Parallel: the world under it at any depth.
  Look(KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0);
  const KtHPoint screen = {0.75f, 0.25f, 0.5f, 1};
  KtPoint seen;
  ASSERT_EQ(KiViewProjectScreenToWorld(screen, seen), 0u);
  const KtInt32 line[4] = {300, 300, 100, 100};
  ASSERT_EQ(KiViewSetWindow(nullptr, line, KI_VIEW_WINDOW_PAN, nullptr), 0u);
  KtHPoint now;
  ASSERT_EQ(KiViewProjectWorldToScreen(seen, now), 0u);
  EXPECT_NEAR(now[0] / now[3], 0.5, 1e-5);
  EXPECT_NEAR(now[1] / now[3], 0.5, 1e-5);
  // Perspective: the target moves out along that ray, keeping its distance
  // from the eye, and the eye follows it sideways: the view direction stays.
  Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  const KtHPoint far_screen = {0.75f, 0.25f, 1, 1};
  KtPoint far_point;
  ASSERT_EQ(KiViewProjectScreenToWorld(far_screen, far_point), 0u);
  double ray[3] = {far_point[0], far_point[1], far_point[2] - 10.0};
  Unit(ray, ray);
  ASSERT_EQ(KiViewSetWindow(nullptr, line, KI_VIEW_WINDOW_PAN, nullptr), 0u);
  got = Get();
  ExpectVector(got.to, 10 * ray[0], 10 * ray[1], 10 + 10 * ray[2], 1e-4, "target on the ray");
  double d[3] = {got.to[0] - got.from[0], got.to[1] - got.from[1], got.to[2] - got.from[2]};
  Unit(d, d);
  ExpectVector(d, 0, 0, -1, 1e-5, "direction kept");

  // Perspective without flags: the eye dollies to half the distance, the angle stays.
  Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  ASSERT_EQ(KiViewSetWindow(nullptr, middle, 0, nullptr), 0u);
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  ASSERT_EQ(KiViewGetPinhole(nullptr, from, to, up, &projection, &dimension), 0u);
  EXPECT_NEAR(from[2], 5.0, 1e-4);
  EXPECT_NEAR(dimension, 60.0, 1e-4);
  // With scaling the angle narrows to the rectangle instead: tan halves.
  Look(KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
  ASSERT_EQ(KiViewSetWindow(nullptr, middle, KI_VIEW_WINDOW_SCALE, nullptr), 0u);
  ASSERT_EQ(KiViewGetPinhole(nullptr, from, to, up, &projection, &dimension), 0u);
  EXPECT_NEAR(std::tan(dimension * kPi / 360), std::tan(kPi / 6) / 2, 1e-6);
  EXPECT_NEAR(from[2], 10.0, 1e-5);
  // A target point in the plane through the eye across the ray cannot be had.
  const double beside[3] = {5, 0, 10};
  EXPECT_EQ(KiViewSetWindow(nullptr, middle, 0, beside), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
