// Cameras on real view-config entities made from the "pinhole view"
// interface: pinhole and viewing-volume round trips with their opposite
// flag senses, the OpenGL matrices checked by projecting points through
// GLU's gluProject against the closed-form pinhole projection, and the
// orbit's eye against the rotation about up through the target.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <cmath>

#include "ki/entity.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "support/vl_fixture.h"
#include "velum/vl_camera.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum;

class CameraTest : public SessionLayerTest {
 protected:
  static _KtEntity *Make() {
    _KtEntity *e = KiEntityCreateView("camera", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "pinhole view"));
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtView InUse(Camera &camera) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(camera.GetEntity(), KI_VIEW_CONFIG_VAR_VIEW_IN_USE, &cell), 0u);
    return static_cast<KtView>(cell.value.ptr);
  }
};

TEST_F(CameraTest, PinholeAndVolumeRoundTripWithTheirOwnFlagSenses) {
  ViewImpl camera(Make());
  float from[3] = {1, 2, 12}, to[3] = {1, 2, 3}, up[3] = {0, 1, 0};
  ASSERT_EQ(camera.SetPinhole(from, to, up, 1, 7.5), 0u);
  float f[3], t[3], u[3];
  int orthographic = -1;
  double dimension = 0;
  ASSERT_EQ(camera.GetPinhole(f, t, u, &orthographic, &dimension), 0u);
  EXPECT_EQ(orthographic, 1);
  EXPECT_NEAR(dimension, 7.5, 1e-9);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f[i], from[i], 1e-5);
    EXPECT_NEAR(t[i], to[i], 1e-5);
    EXPECT_NEAR(u[i], up[i], 1e-5);
  }
  ASSERT_EQ(camera.SetPinhole(from, to, up, 0, 40), 0u);
  ASSERT_EQ(camera.GetPinhole(f, t, u, &orthographic, nullptr), 0u);
  EXPECT_EQ(orthographic, 0);

  // Perspective volume: the flag reads back 1, where the pinhole said 0.
  ASSERT_EQ(camera.SetOpenGLViewingVolume(1, -0.6, 0.4, -0.3, 0.5, 1.5, 80), 0u);
  int perspective = -1;
  double l, r, b, top, n, far;
  ASSERT_EQ(camera.GetOpenGLViewingVolume(&perspective, &l, &r, &b, &top, &n, &far), 0u);
  EXPECT_EQ(perspective, 1);
  EXPECT_NEAR(l, -0.6, 1e-9);
  EXPECT_NEAR(top, 0.5, 1e-9);
  EXPECT_NEAR(far, 80, 1e-6);
  ASSERT_EQ(camera.SetOpenGLViewingVolume(0, -2, 2, -1, 1, 1, 10), 0u);
  ASSERT_EQ(camera.GetOpenGLViewingVolume(&perspective, &l, &r, &b, &top, &n, &far), 0u);
  EXPECT_EQ(perspective, 0);
  ASSERT_EQ(camera.GetPinhole(f, t, u, &orthographic, nullptr), 0u);
  EXPECT_EQ(orthographic, 1);
  EXPECT_NE(camera.SetOpenGLViewingVolume(1, 1, 1, 0, 1, 1, 2), 0u) << "an empty volume";

  // The copy is the caller's and looks from the same eye.
  Camera *copy = camera.CopyCamera();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetEntity(), camera.GetEntity());
  float cf[3], ct[3], cu[3];
  ASSERT_EQ(camera.GetPinhole(f, t, u, nullptr, nullptr), 0u);
  ASSERT_EQ(copy->GetPinhole(cf, ct, cu, nullptr, nullptr), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(cf[i], f[i], 1e-5);
  delete copy;

  // SetOrthographic switches the view shader's projection and answers 0.
  ASSERT_EQ(camera.SetPinhole(from, to, up, 0, 40), 0u);
  EXPECT_EQ(camera.SetOrthographic(1), 0u);
  ASSERT_EQ(camera.GetPinhole(f, t, u, &orthographic, nullptr), 0u);
  EXPECT_EQ(orthographic, 1);
  EXPECT_EQ(camera.SetOrthographic(0), 0u);
  ASSERT_EQ(camera.GetPinhole(f, t, u, &orthographic, nullptr), 0u);
  EXPECT_EQ(orthographic, 0);
}

TEST_F(CameraTest, OpenGLMatricesProjectAsTheClosedFormPinhole) {
  ViewImpl camera(Make());
  float from[3] = {4, -3, 5}, to[3] = {0.5f, 1, 0}, up[3] = {0, 0, 1};
  const double degrees = 50;
  ASSERT_EQ(camera.SetPinhole(from, to, up, 0, degrees), 0u);
  const int width = 160, height = 120;
  ASSERT_EQ(KiViewSetResolution(InUse(camera), width, height, 1.0), 0u);
  double model[4][4], projection[4][4];
  ASSERT_EQ(camera.GetOpenGLMatrices(&model, &projection), 0u);

  // The camera frame: d along the view, r = d x up, u = r x d; the smaller
  // (vertical) side spans the field of view.
  double d[3], r[3], u[3], length = 0;
  for (int i = 0; i < 3; ++i) {
    d[i] = to[i] - from[i];
    length += d[i] * d[i];
  }
  for (double &x : d) x /= std::sqrt(length);
  auto cross = [](const double *a, const double *b, double *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
  };
  const double upd[3] = {up[0], up[1], up[2]};
  cross(d, upd, r);
  length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (double &x : r) x /= length;
  cross(r, d, u);
  const double half = std::tan(degrees * M_PI / 360), aspect = double(width) / height;
  const GLint viewport[4] = {0, 0, width, height};
  const double points[8][3] = {{0.5, 1, 0}, {1, 1, 1},  {-1, 2, 0.5}, {0, 0, 0},
                               {2, 0, -1},  {0, 3, 2},  {1.5, -0.5, 0.3}, {-0.5, 1.5, -0.8}};
  for (const auto &p : points) {
    double wx, wy, wz;
    ASSERT_EQ(gluProject(p[0], p[1], p[2], &model[0][0], &projection[0][0], viewport, &wx, &wy, &wz), GL_TRUE);
    double q[3], x = 0, y = 0, z = 0;
    for (int i = 0; i < 3; ++i) q[i] = p[i] - from[i];
    for (int i = 0; i < 3; ++i) x += q[i] * r[i], y += q[i] * u[i], z += q[i] * d[i];
    const double column = (x / (z * half * aspect) + 1) / 2 * width, row = (y / (z * half) + 1) / 2 * height;
    EXPECT_NEAR(wx, column, 1e-4 * width) << p[0] << " " << p[1] << " " << p[2];
    EXPECT_NEAR(wy, row, 1e-4 * height) << p[0] << " " << p[1] << " " << p[2];
  }

  // Matrices handed in come back as given.
  ViewImpl other(Make());
  ASSERT_EQ(other.SetOpenGLMatrices(&model, &projection), 0u);
  double m2[4][4], p2[4][4];
  ASSERT_EQ(other.GetOpenGLMatrices(&m2, &p2), 0u);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_NEAR(m2[i][j], model[i][j], 1e-9);
      EXPECT_NEAR(p2[i][j], projection[i][j], 1e-9);
    }
}

// 90 degrees to the right about the target (the model's centre): the eye
// turns about up through the target, from +z of it to +x of it.
TEST_F(CameraTest, OrbitTurnsTheEyeAboutTheTarget) {
  ViewImpl camera(Make());
  float from[3] = {1, 2, 13}, to[3] = {1, 2, 3}, up[3] = {0, 1, 0};
  ASSERT_EQ(camera.SetPinhole(from, to, up, 0, 45), 0u);
  ASSERT_EQ(camera.Orbit(90, 0), 0u);
  float f[3], t[3], u[3];
  ASSERT_EQ(camera.GetPinhole(f, t, u, nullptr, nullptr), 0u);
  const float eye[3] = {11, 2, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(f[i], eye[i], 1e-4) << i;
    EXPECT_NEAR(t[i], to[i], 1e-4) << i;
  }
  // A camera without a view of its own gets one to orbit.
  ViewImpl fresh(Make());
  EXPECT_EQ(fresh.Orbit(30, 0), 0u);
  EXPECT_EQ(fresh.GetPinhole(f, t, u, nullptr, nullptr), 0u);
}

TEST_F(CameraTest, ACameraWithoutEntityAnswersInvalid) {
  ViewImpl none(nullptr);
  float p[3] = {0, 0, 1}, q[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  double m[4][4], d = 0, x = 0;
  int flag = 0;
  EXPECT_EQ(none.SetPinhole(p, q, up, 0, 45), VL_INVALID);
  EXPECT_EQ(none.GetPinhole(p, q, up, &flag, &d), VL_INVALID);
  EXPECT_EQ(none.Orbit(10, 0), VL_INVALID);
  EXPECT_EQ(none.SetOpenGLMatrices(&m, &m), VL_INVALID);
  EXPECT_EQ(none.GetOpenGLMatrices(&m, &m), VL_INVALID);
  EXPECT_EQ(none.SetOrthographic(1), VL_INVALID);
  EXPECT_EQ(none.SetOpenGLViewingVolume(1, -1, 1, -1, 1, 1, 2), VL_INVALID);
  EXPECT_EQ(none.GetOpenGLViewingVolume(&flag, &x, &x, &x, &x, &x, &x), VL_INVALID);
  EXPECT_EQ(none.CopyCamera(), nullptr);
}

}  // namespace
}  // namespace velum_test
