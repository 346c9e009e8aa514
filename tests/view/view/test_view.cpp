// Views as persistence uses them: settings round trips between the
// pinhole, general and matrix forms, the refusals with their diagnostics
// and the per-thread current view.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/context.h"
#include "ki/ids.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "view/view/view_fixture.h"
#include "support/threads_support.h"

namespace {

using velum_test::DiagnosticRecorder;

class ViewTest : public velum_test::ViewEngineTest {};

// p M for a world point, divided by w.
void Project(const KtMatrix m, const double p[3], double out[3]) {
  const double h[4] = {p[0], p[1], p[2], 1.0};
  double r[4];
  KiMatrixMultiplyDoubleHPoint(r, h, m);
  for (int i = 0; i < 3; ++i) out[i] = r[i] / r[3];
}

void ExpectNear3(const double *a, const double *b, double tolerance, const char *what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << what << " [" << i << "]";
}

TEST_F(ViewTest, DefaultViewProjectsAsAPerspectiveCamera) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  KtMatrix w2s, s2w, product;
  ASSERT_EQ(KiViewGetMatrices(v, w2s, s2w), 0u);
  // Eye (1, 0, 0) looking at the origin, z up, 90 degrees across the
  // height of a 4:3 window: the origin is the window centre and the point
  // one unit to the right lies at tan(45) / (4/3) of the half width.
  const double origin[3] = {0, 0, 0}, right[3] = {0, 1, 0}, top[3] = {0, 0, 1};
  double s[3];
  Project(w2s, origin, s);
  EXPECT_NEAR(s[0], 0.5, 1e-12);
  EXPECT_NEAR(s[1], 0.5, 1e-12);
  Project(w2s, right, s);
  EXPECT_NEAR(s[0], 0.5 + 0.5 * 0.75, 1e-12);
  Project(w2s, top, s);
  EXPECT_NEAR(s[1], 0.0, 1e-12);  // screen y grows downwards
  // Near plane depth 0, far plane depth 1.
  const double near_point[3] = {0, 0, 0}, far_point[3] = {-999, 0, 0};
  Project(w2s, near_point, s);
  EXPECT_NEAR(s[2], 0.0, 1e-12);
  Project(w2s, far_point, s);
  EXPECT_NEAR(s[2], 1.0, 1e-9);
  ASSERT_EQ(KiMatrixMultiply(product, w2s, s2w), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1.0 : 0.0, 1e-12) << i;

  KtNat32 width, height;
  KtDouble aspect;
  ASSERT_EQ(KiViewGetResolution(v, &width, &height, &aspect), 0u);
  EXPECT_EQ(width, 768u);
  EXPECT_EQ(height, 576u);
  EXPECT_EQ(aspect, 1.0);
  KtInt32 type = -1;
  KtShader shader = reinterpret_cast<KtShader>(1);
  ASSERT_EQ(KiViewGetType(v, &type, &shader), 0u);
  EXPECT_EQ(type, KI_VIEW_TYPE_PINHOLE);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewTest, PinholeGeneralAndMatrixSettingsDeriveEachOther) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  const KtPoint from = {3, 4, 2}, to = {0, 1, 0.5f};
  const KtVector up = {0, 0, 2};
  ASSERT_EQ(KiViewSetPinhole(v, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0), 0u);
  KtPoint f, t;
  KtVector u;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  ASSERT_EQ(KiViewGetPinhole(v, f, t, u, &projection, &dimension), 0u);
  EXPECT_EQ(f[0], 3.0f);
  EXPECT_EQ(t[2], 0.5f);
  EXPECT_EQ(u[2], 2.0f);
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(dimension, 60.0);

  // The general form of the pinhole view, set on a second view, gives the
  // same camera back: this is how a view travels in an archive.
  KtDoublePoint gf, gt;
  KtDoubleVector gu, vpn, vpr;
  KtDouble size;
  ASSERT_EQ(KiViewGetGeneral(v, gf, gt, gu, &projection, &size, vpn, vpr), 0u);
  const double eye[3] = {3, 4, 2};
  ExpectNear3(gf, eye, 1e-12, "from");
  EXPECT_NEAR(size, 2.0 * std::tan(M_PI / 6), 1e-12);
  KtView g = KiViewCreate();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(KiViewSetGeneral(g, gf, gt, gu, projection, size, vpn, vpr), 0u);
  KtInt32 type = 0;
  KiViewGetType(g, &type, nullptr);
  EXPECT_EQ(type, KI_VIEW_TYPE_GENERAL);
  ASSERT_EQ(KiViewGetPinhole(g, f, t, u, &projection, &dimension), 0u);
  EXPECT_NEAR(f[1], 4.0f, 1e-6);
  EXPECT_NEAR(t[0], 0.0f, 1e-6);
  EXPECT_NEAR(dimension, 60.0, 1e-9);
  KtMatrix a, b;
  ASSERT_EQ(KiViewGetMatrices(v, a, nullptr), 0u);
  ASSERT_EQ(KiViewGetMatrices(g, b, nullptr), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << i;

  // Given only as matrices, the camera is recovered from them.
  KtView m = KiViewCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiViewSetMatrices(m, a, nullptr), 0u);
  KiViewGetType(m, &type, nullptr);
  EXPECT_EQ(type, KI_VIEW_TYPE_MATRIX);
  ASSERT_EQ(KiViewGetPinhole(m, f, t, u, &projection, &dimension), 0u);
  EXPECT_NEAR(f[0], 3.0f, 1e-5);
  EXPECT_NEAR(f[2], 2.0f, 1e-5);
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_NEAR(dimension, 60.0, 1e-6);
  for (KtView x : {v, g, m}) EXPECT_EQ(KiViewDestroy(x), 0u);
}

TEST_F(ViewTest, GeneralViewDefaultsItsNormalAndSideVector) {
  const KtDoublePoint from = {0, -5, 1}, to = {0, 0, 1};
  const KtDoubleVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetGeneral(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0, nullptr, nullptr), 0u);
  KtDoublePoint f, t;
  KtDoubleVector u, vpn, vpr;
  KtEnum projection;
  KtDouble size;
  ASSERT_EQ(KiViewGetGeneral(KiViewGet(), f, t, u, &projection, &size, vpn, vpr), 0u);
  const double direction[3] = {0, 5, 0};
  ExpectNear3(vpn, direction, 0, "vpn = to - from");
  // The side vector is the screen x direction of the evaluated view: the
  // same general view given the evaluated side vector projects identically.
  KtMatrix defaulted;
  ASSERT_EQ(KiViewGetMatrices(nullptr, defaulted, nullptr), 0u);
  const double right[3] = {5, 0, 0};  // looking along +y with z up, +x is to the right
  double s[3];
  Project(defaulted, right, s);
  EXPECT_GT(s[0], 0.5);
  const double expected_side[3] = {vpn[1] * up[2] - vpn[2] * up[1], vpn[2] * up[0] - vpn[0] * up[2],
                                   vpn[0] * up[1] - vpn[1] * up[0]};
  ExpectNear3(vpr, expected_side, 0, "vpr");
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
}

TEST_F(ViewTest, RefusedSettingsReportAndChangeNothing) {
  DiagnosticRecorder diagnostics;
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1}, zero = {0, 0, 0};
  struct Case {
    const char *what;
    const float *up;
    KtDouble dimension;
    KtStatus status;
    KtInt32 diagnostic;
  } cases[] = {
      {"zero up", zero, 45.0, 18u, KI_VIEW_MSG_ZERO_UP},
      {"zero dimension", up, 0.0, 0x12u, KI_VIEW_MSG_BAD_DIMENSION},
  };
  for (const Case &c : cases) {
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(KiViewSetPinhole(v, from, to, c.up, KI_VIEW_PROJECTION_PERSPECTIVE, c.dimension), c.status) << c.what;
    EXPECT_EQ(diagnostics.With(c.diagnostic).size(), 1u) << c.what;
    KtDouble dimension = 0;
    KiViewGetPinhole(v, nullptr, nullptr, nullptr, nullptr, &dimension);
    EXPECT_EQ(dimension, 90.0) << c.what;
  }
  DiagnosticRecorder::Seen().clear();
  EXPECT_EQ(KiViewSetPinhole(v, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 180.0), 0u);
  EXPECT_EQ(diagnostics.With(KI_VIEW_MSG_BAD_DIMENSION).size(), 1u);
  KtDouble dimension = 0;
  KiViewGetPinhole(v, nullptr, nullptr, nullptr, nullptr, &dimension);
  EXPECT_EQ(dimension, 179.0);

  struct Resolution {
    KtNat32 width, height;
    KtDouble aspect;
    KtInt32 diagnostic;
  } resolutions[] = {{0, 10, 1.0, KI_VIEW_MSG_BAD_RESOLUTION},
                     {10, 0, 1.0, KI_VIEW_MSG_BAD_RESOLUTION},
                     {10, 10, 1e-5, KI_VIEW_MSG_BAD_ASPECT}};
  for (const Resolution &r : resolutions) {
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(KiViewSetResolution(v, r.width, r.height, r.aspect), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(diagnostics.With(r.diagnostic).size(), 1u) << r.width << "x" << r.height;
    KtNat32 w = 0;
    KiViewGetResolution(v, &w, nullptr, nullptr);
    EXPECT_EQ(w, 768u);
  }

  KtMatrix left_handed, singular;
  KiMatrixSetIdentity(left_handed);
  left_handed[0] = -1;
  KiMatrixSetIdentity(singular);
  singular[5] = 1e-21;
  DiagnosticRecorder::Seen().clear();
  EXPECT_EQ(KiViewSetMatrices(v, left_handed, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(diagnostics.With(1205).size(), 1u);
  EXPECT_EQ(KiViewSetMatrices(v, singular, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(diagnostics.With(514).size(), 1u);
  KtInt32 type = 0;
  KiViewGetType(v, &type, nullptr);
  EXPECT_EQ(type, KI_VIEW_TYPE_PINHOLE);

  DiagnosticRecorder::Seen().clear();
  EXPECT_EQ(KiViewDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiViewDestroy(KiViewGet()), KI_STATUS_BAD_ARGUMENT);  // the thread's default view
  EXPECT_EQ(diagnostics.With(209).size(), 2u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewTest, CurrentViewIsPerThread) {
  KtView base = KiViewGet();
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(KiViewSet(v), 0u);
  EXPECT_EQ(KiViewGet(), v);
  ASSERT_EQ(KiViewSetResolution(nullptr, 320, 200, 2.0), 0u);  // null: the current view
  KtNat32 width = 0;
  KiViewGetResolution(v, &width, nullptr, nullptr);
  EXPECT_EQ(width, 320u);

  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    KtView own = KiViewGet();
    EXPECT_NE(own, v);  // a copy of the parent's current view
    KtNat32 w = 0;
    KtDouble aspect = 0;
    KiViewGetResolution(nullptr, &w, nullptr, &aspect);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(aspect, 2.0);
    EXPECT_EQ(KiViewSetResolution(nullptr, 64, 64, 1.0), 0u);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  KiViewGetResolution(nullptr, &width, nullptr, nullptr);
  EXPECT_EQ(width, 320u);

  EXPECT_EQ(KiViewDestroy(v), 0u);  // the current one: the default view takes over
  EXPECT_EQ(KiViewGet(), base);
}

}  // namespace
