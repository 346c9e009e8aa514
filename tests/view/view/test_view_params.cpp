// The current view's quantities by kind: their type codes, the window the
// edge and origin kinds describe against the world-to-screen matrix and
// the camera that was set, the resolution kinds, the change stamp, and
// the unknown kinds with their diagnostic.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/matrix.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "view/view/view_fixture.h"

namespace {

class ViewParamsTest : public velum_test::ViewEngineTest {};

template <class T>
const T *ParamOf(KtNat32 kind, KtNat32 type) {
  KtData cell{};
  EXPECT_EQ(KiViewParamGet(kind, &cell), 0u) << "kind " << kind;
  EXPECT_EQ(cell.type, type) << "kind " << kind;
  return static_cast<const T *>(cell.value.ptr);
}

// The world point p projected by the row-vector matrix m, divided by w.
void ProjectToWindow(const KtDouble *m, const double p[3], double out[2]) {
  const double h[4] = {p[0], p[1], p[2], 1.0};
  double r[4];
  KiMatrixMultiplyDoubleHPoint(r, h, m);
  out[0] = r[0] / r[3], out[1] = r[1] / r[3];
}

double Angle(const double a[3], const double b[3]) {
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  return std::acos(d / std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2])));
}

// A window point O + x U + y V (kinds 15 and 14, the y edge after the x
// edge) lands on screen point (x, y) of the world-to-screen matrix (kind
// 6), for a perspective and a parallel camera; the float kinds equal
// their double twins (27, 28); the window's centre lies on the line of
// sight; the field of view (kind 24) is the angle set, across the smaller
// side; and the pixel angle's tangent (kind 26) is that of the field of
// view over the larger side.
TEST_F(ViewParamsTest, TheWindowKindsDescribeTheWindowTheMatrixProjects) {
  constexpr double kPi = 3.14159265358979323846;
  struct Camera {
    KtEnum projection;
    double dimension;
  };
  for (const Camera &camera : {Camera{KI_VIEW_PROJECTION_PERSPECTIVE, 45.0}, Camera{KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0}}) {
    SCOPED_TRACE(camera.projection);
    KtView view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtPoint from = {1, 2, 10}, to = {1, 2, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, from, to, up, camera.projection, camera.dimension), 0u);
    ASSERT_EQ(KiViewSetResolution(view, 400, 300, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    const KtDouble *m = ParamOf<KtDouble>(6, KI_TYPE_DOUBLE_PTR);
    const KtFloat *edges = ParamOf<KtFloat>(14, KI_TYPE_FLOAT_PTR), *origin = ParamOf<KtFloat>(15, KI_TYPE_FLOAT_PTR);
    const KtDouble *edges_d = ParamOf<KtDouble>(28, KI_TYPE_DOUBLE_PTR);
    const KtDouble *origin_d = ParamOf<KtDouble>(27, KI_TYPE_DOUBLE_PTR);
    const KtFloat *eye = ParamOf<KtFloat>(4, KI_TYPE_FLOAT_PTR), *direction = ParamOf<KtFloat>(19, KI_TYPE_FLOAT_PTR);
    ASSERT_TRUE(m && edges && origin && edges_d && origin_d && eye && direction);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(edges[i], edges_d[i], 1e-6) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(origin[i], origin_d[i], 1e-6) << i;
    const auto at = [&](double x, double y, double p[3]) {
      for (int i = 0; i < 3; ++i) p[i] = origin_d[i] + x * edges_d[i] + y * edges_d[3 + i];
    };
    for (const auto &xy : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {0.25, 0.75}}) {
      double p[3], s[2];
      at(xy.first, xy.second, p);
      ProjectToWindow(m, p, s);
      EXPECT_NEAR(s[0], xy.first, 1e-9) << xy.first << ", " << xy.second;
      EXPECT_NEAR(s[1], xy.second, 1e-9) << xy.first << ", " << xy.second;
    }
    double centre[3];
    at(0.5, 0.5, centre);
    for (int i = 0; i < 3; ++i) centre[i] -= eye[i];
    const double line[3] = {direction[0], direction[1], direction[2]};
    EXPECT_NEAR(Angle(centre, line), 0.0, 1e-6);
    const KtFloat fov = *ParamOf<KtFloat>(24, KI_TYPE_FLOAT_PTR);
    const KtFloat tangent = *ParamOf<KtFloat>(26, KI_TYPE_FLOAT_PTR);
    if (camera.projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
      double top[3], bottom[3];
      at(0.5, 0.0, top);
      at(0.5, 1.0, bottom);
      for (int i = 0; i < 3; ++i) top[i] -= eye[i], bottom[i] -= eye[i];
      EXPECT_NEAR(Angle(top, bottom), 45.0 * kPi / 180.0, 1e-6);
      EXPECT_NEAR(fov, 45.0 * kPi / 180.0, 1e-6);
      EXPECT_NEAR(tangent, std::tan(fov / 400.0), 1e-9);
    } else {
      EXPECT_NEAR(std::hypot(edges_d[3], edges_d[4], edges_d[5]), 4.0, 1e-9) << "the smaller side";
      EXPECT_EQ(tangent, 0.0f);
    }
    EXPECT_EQ(*ParamOf<KtNat32>(11, KI_TYPE_ENUM_PTR), camera.projection);
    KiViewSet(nullptr);
    KiViewDestroy(view);
  }
}

// Resolution and pixel window are whole words, the height and the later
// window words after the first; a pointer handed out keeps the values of
// the thread's last enquiry, and the change stamp grows with a change.
TEST_F(ViewParamsTest, CountsAndTheChangeStampAreWordsOfTheLastEnquiry) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(KiViewSetResolution(view, 640, 480, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  const KtNat32 *size = ParamOf<KtNat32>(12, KI_TYPE_NAT32_PTR);
  const KtNat32 *window = ParamOf<KtNat32>(9, KI_TYPE_NAT32_PTR);
  const KtNat32 *stamp = ParamOf<KtNat32>(22, KI_TYPE_NAT32_PTR);
  ASSERT_TRUE(size && window && stamp);
  EXPECT_EQ(size[0], 640u);
  EXPECT_EQ(size[1], 480u);
  const KtNat32 whole[4] = {0, 639, 0, 479};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window[i], whole[i]) << i;
  const KtNat32 first = *stamp;
  ASSERT_EQ(KiViewSetResolution(view, 320, 200, 1.0), 0u);
  EXPECT_EQ(size[0], 640u) << "as of the last enquiry";
  EXPECT_EQ(ParamOf<KtNat32>(12, KI_TYPE_NAT32_PTR), size) << "the same place";
  EXPECT_EQ(size[1], 200u);
  EXPECT_GT(*ParamOf<KtNat32>(22, KI_TYPE_NAT32_PTR), first);
  KiViewSet(nullptr);
  KiViewDestroy(view);
}

TEST_F(ViewParamsTest, UnknownKindsAnswerTypeZeroAndReport) {
  velum_test::DiagnosticRecorder recorder;
  for (KtNat32 kind : {0u, 2u, 5u, 7u, 8u, 10u, 13u, 46u, 49u, 1000u}) {
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    EXPECT_EQ(KiViewParamGet(kind, &cell), KI_STATUS_BAD_ARGUMENT) << kind;
    EXPECT_EQ(cell.type, 0u) << kind;
  }
  EXPECT_EQ(recorder.With(1098).size(), 10u);
  EXPECT_EQ(KiViewParamGet(4, nullptr), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
