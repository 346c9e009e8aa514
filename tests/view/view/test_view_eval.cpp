// Evaluation against references nobody here wrote: GLM builds the camera
// and projection of the same view, GLU's gluProject maps seeded points to
// the pixels KiViewProjectWorldToImage must give, and the default view's
// numbers are closed forms. Then the view types' corner cases, the
// parameters handed to and read from evaluation, comparison, and an
// "interface data" that names no view of ours.
#include <gtest/gtest.h>

#include <GL/glu.h>

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <random>

#include "ki/interfaces.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "support/shader_support.h"
#include "view/view/view_fixture.h"

namespace {

using velum_test::DiagnosticRecorder;
using velum_test::Param;

// Compares evaluated views with GLM, GLU and closed forms, then probes the edges of evaluation.
// Most tests create a view, change a setting, evaluate it and read the results by kind number
// through Param. Evaluation runs only when the view is marked modified, so tests that need a fresh
// run first call a setter, and kind 22, the serial, shows whether one took place. One test plugs
// in an interface shader of its own, TestInterface, which is steered by the global g_gives and
// hands its items over while evaluation is running.
class ViewEvalTest : public velum_test::ViewEngineTest {};

// A tolerance of 0 demands exact equality, which the test of handed-in items uses for an eye that
// must pass through unchanged.
void ExpectNear3(const double *a, double x, double y, double z, double tolerance, const char *what) {
  EXPECT_NEAR(a[0], x, tolerance) << what;
  EXPECT_NEAR(a[1], y, tolerance) << what;
  EXPECT_NEAR(a[2], z, tolerance) << what;
}

// GLM's matrices are column-major arrays: the same sixteen numbers as the
// engine's row-vector matrices.
void ExpectSameMatrix(const double *ours, const glm::dmat4 &theirs, double tolerance, const char *what) {
  const double *t = glm::value_ptr(theirs);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(ours[i], t[i], tolerance) << what << " [" << i / 4 << "][" << i % 4 << "]";
}

TEST_F(ViewEvalTest, TheDefaultViewIsTheClosedFormCamera) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  const KtPoint origin = {0, 0, 0}, right = {0, 1, 0};
  ASSERT_EQ(KiViewSet(v), 0u);
  KtHPoint s;
  ASSERT_EQ(KiViewProjectWorldToScreen(origin, s), 0u);
  EXPECT_NEAR(s[0] / s[3], 0.5, 1e-7);
  EXPECT_NEAR(s[1] / s[3], 0.5, 1e-7);
  ASSERT_EQ(KiViewProjectWorldToScreen(right, s), 0u);
  EXPECT_NEAR(s[0] / s[3], 0.875, 1e-7);
  // Points are row vectors multiplied from the left. The point (0, 1, 0) gives x = 0.375 + 0.5 =
  // 0.875 with w = 1, the value checked above. w = 1 - x is the distance from the eye at (1, 0,
  // 0), and the third column takes distance 1 to 0 and distance 1000 to w.
  const KtMatrix expected = {-0.5, -0.5, -1000.0 / 999.0, -1, 0.375, 0, 0, 0, 0, -0.5, 0, 0, 0.5, 0.5, 0, 1};
  const KtDouble *w2s = Param<KtDouble>(nullptr, 6);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(w2s[i], expected[i], 1e-12) << i;

  // Its OpenGL form is lookAt and a 90-degree perspective of aspect 4/3.
  KtMatrix model, projection;
  ASSERT_EQ(KiViewGetOpenGLMatrices(v, model, projection), 0u);
  ExpectSameMatrix(model, glm::lookAt(glm::dvec3(1, 0, 0), glm::dvec3(0, 0, 0), glm::dvec3(0, 0, 1)), 1e-12, "model");
  ExpectSameMatrix(projection, glm::perspective(glm::radians(90.0), 4.0 / 3.0, 1.0, 1000.0), 1e-9, "projection");

  // Given back as matrices, the camera is recovered.
  KtView m = KiViewCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiViewSetMatrices(m, expected, nullptr), 0u);
  ASSERT_EQ(KiViewEvaluate(m), 0u);
  ExpectNear3(Param<KtDouble>(m, 36), 1, 0, 0, 1e-9, "eye");
  ExpectNear3(Param<KtDouble>(m, 39), -1, 0, 0, 1e-9, "direction");
  ExpectNear3(Param<KtDouble>(m, 38), 0, 0, 1, 1e-9, "up");
  // The aspect comes back as the ratio of the matrix's vertical to horizontal scale, 0.5 / 0.375 =
  // 4/3.
  EXPECT_NEAR(*Param<KtDouble>(m, 35), 4.0 / 3.0, 1e-9);
  EXPECT_NEAR(*Param<KtDouble>(m, 43), M_PI / 2, 1e-9);
  EXPECT_NEAR(*Param<KtDouble>(m, 40), 1.0, 1e-9);
  EXPECT_EQ(KiViewDestroy(m), 0u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// A pinhole camera and GLM's lookAt x perspective of the same settings
// send seeded points to the same pixels through gluProject.
TEST_F(ViewEvalTest, PixelsAgreeWithGluProject) {
  struct Camera {
    glm::dvec3 from, to, up;
    double degrees;
    KtNat32 width, height;
  } cameras[] = {{{3, 4, 2}, {0, 1, 0.5}, {0, 0, 1}, 60, 640, 480},
                 {{-2, 0.5, -6}, {1, 0, 0}, {0, 1, 0}, 35, 300, 500}};
  std::mt19937 random(49);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const Camera &cam : cameras) {
    KtView v = KiViewCreate();
    ASSERT_NE(v, nullptr);
    const KtPoint from = {float(cam.from.x), float(cam.from.y), float(cam.from.z)};
    const KtPoint to = {float(cam.to.x), float(cam.to.y), float(cam.to.z)};
    const KtVector up = {float(cam.up.x), float(cam.up.y), float(cam.up.z)};
    ASSERT_EQ(KiViewSetPinhole(v, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, cam.degrees), 0u);
    ASSERT_EQ(KiViewSetResolution(v, cam.width, cam.height, 1.0), 0u);
    ASSERT_EQ(KiViewSet(v), 0u);
    // The window's smaller side spans the field of view.
    const double aspect = double(cam.width) / cam.height;
    // At 640 x 480 the height is the smaller side, so 60 degrees is the vertical angle itself. At
    // 300 x 500 the width is smaller and spans the 35 degrees; the vertical angle is then 2
    // atan(tan(17.5) / 0.6), about 55.4 degrees.
    const double fovy = aspect >= 1 ? glm::radians(cam.degrees)
                                    : 2 * std::atan(std::tan(glm::radians(cam.degrees) / 2) / aspect);
    // The reference camera is built from the rounded floats the engine received, so rounding of
    // the position and target does not count as a difference.
    const glm::dvec3 f(from[0], from[1], from[2]), t(to[0], to[1], to[2]);
    const glm::dmat4 model = glm::lookAt(f, t, cam.up), projection = glm::perspective(fovy, aspect, 1.0, 1000.0);
    const GLint viewport[4] = {0, 0, GLint(cam.width), GLint(cam.height)};
    int compared = 0;
    for (int i = 0; i < 200; ++i) {
      // The points fill a cube reaching 2 units each way from the target, so none is farther than
      // about 3.46 from it. The nearer camera stands 4.5 away, which leaves every point beyond the
      // near distance of 1. This matters because gluProject also maps points behind the eye.
      const glm::dvec3 p = t + 2.0 * glm::dvec3(unit(random), unit(random), unit(random));
      const KtPoint world = {float(p.x), float(p.y), float(p.z)};
      GLdouble wx, wy, wz;
      ASSERT_EQ(gluProject(world[0], world[1], world[2], glm::value_ptr(model), glm::value_ptr(projection), viewport,
                           &wx, &wy, &wz),
                GL_TRUE);
      const double column = wx, row = cam.height - wy;  // GL counts rows from the bottom
      if (column < 0 || row < 0 || column >= cam.width || row >= cam.height) continue;
      // Within a thousandth of a pixel edge, float rounding alone could put the two results in
      // neighbouring pixels, so such points are left out.
      if (std::fabs(column - std::round(column)) < 1e-3 || std::fabs(row - std::round(row)) < 1e-3) continue;
      KtInt32 pixel[2];
      ASSERT_EQ(KiViewProjectWorldToImage(world, pixel), 0u);
      // The cast truncates, which equals rounding down only because negative columns and rows were
      // skipped above.
      EXPECT_EQ(pixel[0], KtInt32(column)) << i;
      EXPECT_EQ(pixel[1], KtInt32(row)) << i;
      ++compared;
    }
    // Guards against a pass in which the two skips left almost nothing to compare.
    EXPECT_GT(compared, 50);
    EXPECT_EQ(KiViewDestroy(v), 0u);
  }
}

// An OpenGL view given GLM's matrices projects as gluProject does.
TEST_F(ViewEvalTest, AnOpenGLViewProjectsItsMatrices) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  const glm::dmat4 model = glm::lookAt(glm::dvec3(4, -3, 5), glm::dvec3(0, 0, 0), glm::dvec3(0, 0, 1));
  // The window is off centre on both axes, so a lost or mirrored offset term would show; a
  // symmetric frustum would hide it.
  const glm::dmat4 projection = glm::frustum(-0.7, 0.5, -0.4, 0.45, 1.5, 60.0);
  ASSERT_EQ(KiViewSetOpenGLMatrices(v, glm::value_ptr(model), glm::value_ptr(projection)), 0u);
  KtInt32 type = 0;
  KiViewGetType(v, &type, nullptr);
  EXPECT_EQ(type, KI_VIEW_TYPE_OPENGL);
  const GLint viewport[4] = {0, 0, 1, 1};  // window coordinates are then screen fractions
  for (const glm::dvec3 &p : {glm::dvec3(0, 0, 0), glm::dvec3(1, 2, -1), glm::dvec3(-1.5, 0.3, 0.7)}) {
    GLdouble wx, wy, wz;
    ASSERT_EQ(gluProject(p.x, p.y, p.z, glm::value_ptr(model), glm::value_ptr(projection), viewport, &wx, &wy, &wz),
              GL_TRUE);
    const KtPoint world = {float(p.x), float(p.y), float(p.z)};
    KtHPoint s;
    ASSERT_EQ(KvViewProjectWorldToScreen(v, world, s), 0u);
    EXPECT_NEAR(s[0] / s[3], wx, 1e-5);
    // GLU measures y from the bottom and the screen from the top: a wy of 0.25 must match 0.75.
    EXPECT_NEAR(s[1] / s[3], 1.0 - wy, 1e-5);
    EXPECT_NEAR(s[2] / s[3], wz, 1e-4);
  }
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewEvalTest, PinholeCornerCases) {
  struct Case {
    const char *what;
    KtPoint from, to;
    KtVector up;
    // When up is parallel to the line of sight it cannot orient the camera, and a substitute is
    // expected: +z, or +y if the line of sight itself runs along z.
    double direction[3], evaluated_up[3];
  } cases[] = {
      {"to = from looks along -x", {2, 3, 4}, {2, 3, 4}, {0, 0, 1}, {-1, 0, 0}, {0, 0, 1}},
      {"up along a line of sight along z", {0, 0, 5}, {0, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}},
      {"up along another line of sight", {5, 0, 0}, {0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}},
  };
  for (const Case &c : cases) {
    KtView v = KiViewCreate();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(KiViewSetPinhole(v, c.from, c.to, c.up, KI_VIEW_PROJECTION_PERSPECTIVE, 50.0), 0u) << c.what;
    ASSERT_EQ(KiViewEvaluate(v), 0u) << c.what;
    ExpectNear3(Param<KtDouble>(v, 39), c.direction[0], c.direction[1], c.direction[2], 1e-12, c.what);
    ExpectNear3(Param<KtDouble>(v, 38), c.evaluated_up[0], c.evaluated_up[1], c.evaluated_up[2], 1e-12, c.what);
    EXPECT_EQ(KiViewDestroy(v), 0u);
  }
}

TEST_F(ViewEvalTest, NearAndFarAreRepairedAndEvaluationRunsOncePerChange) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  struct Case {
    double near_in, far_in, near_out, far_out;
  } cases[] = {{0, 100, 0.1, 100}, {5, 5, 4.995, 5.005}, {0, 0.0005, 0.001, 0.002}, {300, 20, 20, 300}};
  for (const Case &c : cases) {
    ASSERT_EQ(KiViewSetClipping(v, c.near_in, c.far_in), 0u);
    ASSERT_EQ(KiViewEvaluate(v), 0u);
    EXPECT_NEAR(*Param<KtDouble>(v, 40), c.near_out, 1e-12) << c.near_in << " " << c.far_in;
    EXPECT_NEAR(*Param<KtDouble>(v, 41), c.far_out, 1e-12) << c.near_in << " " << c.far_in;
  }
  const KtNat32 serial = *Param<KtNat32>(v, 22);
  EXPECT_EQ(KiViewEvaluate(v), 0u);
  EXPECT_EQ(*Param<KtNat32>(v, 22), serial) << "unchanged: not evaluated again";
  ASSERT_EQ(KiViewSetShutterInterval(v, 0.5), 0u);
  EXPECT_EQ(KiViewGetShutterInterval(v), 0.5);
  EXPECT_EQ(KiViewEvaluate(v), 0u);
  EXPECT_GT(*Param<KtNat32>(v, 22), serial);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// The ray through pixel (0, 0) of a parallel view starts half a pixel
// inside the window's corner and runs along the line of sight.
TEST_F(ViewEvalTest, ImageToWorldOfAParallelView) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(v, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 3.0), 0u);
  ASSERT_EQ(KiViewSetResolution(v, 400, 300, 1.0), 0u);
  ASSERT_EQ(KiViewSet(v), 0u);
  const KtInt32 pixel[2] = {0, 0};
  KtPoint origin;
  KtVector direction;
  ASSERT_EQ(KiViewProjectImageToWorld(pixel, origin, direction), 0u);
  // 3 units across the height, 4 across the width, x to the right of the
  // screen (+x here), y down it (-y).
  EXPECT_NEAR(origin[0], -2.0 + 0.5 * 4.0 / 400, 1e-5);
  // The window is 4 by 3 units over 400 by 300 pixels, so half a pixel is 0.005 and the ray starts
  // at (-1.995, 1.495).
  EXPECT_NEAR(origin[1], 1.5 - 0.5 * 3.0 / 300, 1e-5);
  EXPECT_NEAR(origin[2], 9.0, 1e-5) << "on the near plane";
  EXPECT_EQ(direction[2], -1.0f);
  KtInt32 back[2];
  // The ray's origin must project back to the pixel it came from. It sits at the pixel's centre,
  // half a pixel from the edges, so small rounding cannot move it to a neighbour.
  ASSERT_EQ(KiViewProjectWorldToImage(origin, back), 0u);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[1], 0);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// ---- an interface of the test's own, handing items to evaluation ----

enum class Gives { camera, zero_up, no_projection, unknown_kind, matrix };
Gives g_gives = Gives::camera;
KtStatus g_set_status = 0;

// The type code has to fit the value member the caller fills in next; the rest of the cell starts
// out zeroed.
KtData Value(KtNat32 type) {
  KtData d{};
  d.type = type;
  return d;
}

// Called during KiViewEvaluate; the null view in each KiViewSetParameter stands for the one being
// evaluated. It returns 0 even when an item was refused, so a failed status in the test comes from
// evaluation's own checks and not from this function.
KtStatus TestInterface(KtShaderPrototype, void *, KtShaderData *, void *) {
  KtStatus s = 0;
  auto put3 = [&](KtNat32 kind, double x, double y, double z) {
    KtData d = Value(KI_TYPE_DOUBLE_POINT);
    d.value.d[0] = x, d.value.d[1] = y, d.value.d[2] = z;
    s |= KiViewSetParameter(nullptr, kind, &d);
  };
  KtData size = Value(KI_TYPE_DOUBLE), projection = Value(KI_TYPE_ENUM);
  size.value.f64 = 2.0, projection.value.i32 = 2;
  switch (g_gives) {
    case Gives::matrix: {
      // Only the address is handed over, and static storage keeps it valid after the return. The
      // numbers are those of the default view, hence the eye at (1, 0, 0) expected later.
      static const KtMatrix w2s = {-0.5, -0.5, -1000.0 / 999.0, -1, 0.375, 0, 0, 0, 0, -0.5, 0, 0, 0.5, 0.5, 0, 1};
      KtData m = Value(KI_TYPE_DOUBLE_PTR);
      m.value.ptr = const_cast<double *>(w2s);
      s |= KiViewSetParameter(nullptr, 31, &m);
      break;
    }
    // The unknown item comes first and the complete camera follows, so evaluation still succeeds
    // and the diagnostic is the only trace.
    case Gives::unknown_kind: s |= KiViewSetParameter(nullptr, 46, &size); [[fallthrough]];
    default:
      put3(36, 0, -6, 0);
      put3(37, 0, 0, 0);
      put3(39, 0, 1, 0);
      put3(38, 0, 0, g_gives == Gives::zero_up ? 0 : 1);
      s |= KiViewSetParameter(nullptr, 47, &size);
      if (g_gives != Gives::no_projection) s |= KiViewSetParameter(nullptr, 11, &projection);
  }
  g_set_status = s;
  return 0;
}

TEST_F(ViewEvalTest, InterfacesHandTheirItemsToEvaluation) {
  DiagnosticRecorder diagnostics;
  KtData data = Value(KI_TYPE_GENERIC_PTR);
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "test view", {0x8030300u},
                                          {{"interface data", data, KI_PARAM_TYPE_PREDEF}}, &TestInterface),
            0u);
  KtShader shader = KiInterfaceCreate("test view");
  ASSERT_NE(shader, nullptr);
  ASSERT_EQ(KiViewSetInterface(nullptr, shader), 0u);
  KtInt32 type = -1;
  KiViewGetType(nullptr, &type, nullptr);
  EXPECT_EQ(type, KI_VIEW_TYPE_UNKNOWN);

  struct Case {
    Gives gives;
    KtStatus status;
    KtInt32 diagnostic;  // 0: none
  } cases[] = {{Gives::camera, 0, 0},
               {Gives::zero_up, KI_STATUS_BAD_ARGUMENT, 0},
               {Gives::no_projection, KI_STATUS_BAD_ARGUMENT, 1093},
               {Gives::unknown_kind, 0, 1097},
               {Gives::matrix, 0, 0}};
  for (const Case &c : cases) {
    // The record of diagnostics is shared by all cases; without clearing it the counts below would
    // include those of earlier cases.
    DiagnosticRecorder::Seen().clear();
    g_gives = c.gives;
    // Setting the shutter marks the view even when the value stays 0.0, unlike KiViewSetClipping
    // with equal distances. Without it evaluation would not run again, since the engine cannot see
    // g_gives change.
    ASSERT_EQ(KiViewSetShutterInterval(nullptr, 0.0), 0u);  // modified
    EXPECT_EQ(KiViewEvaluate(nullptr), c.status) << int(c.gives);
    for (KtInt32 n : {1093, 1097})
      EXPECT_EQ(diagnostics.With(n).size(), n == c.diagnostic ? 1u : 0u) << int(c.gives) << " " << n;
    if (c.status) continue;
    const double *eye = Param<KtDouble>(nullptr, 36);
    if (c.gives == Gives::matrix) ExpectNear3(eye, 1, 0, 0, 1e-9, "decomposed eye");
    else ExpectNear3(eye, 0, -6, 0, 0, "given eye");
  }
  DiagnosticRecorder::Seen().clear();
  KtData size = Value(KI_TYPE_DOUBLE);
  EXPECT_EQ(KiViewSetParameter(nullptr, 33, &size), KI_STATUS_BAD_ARGUMENT) << "outside evaluation";
  EXPECT_EQ(diagnostics.With(1096).size(), 1u);
  ASSERT_EQ(KiViewSetType(nullptr, "pinhole view"), 0u) << "a registered type replaces it in place";
  KiViewGetType(nullptr, &type, nullptr);
  EXPECT_EQ(type, KI_VIEW_TYPE_PINHOLE);
}

// Setting the pinhole's dimension past 179 through the shader itself is
// clamped by its uniforms entry, which also marks the view modified.
TEST_F(ViewEvalTest, TheUniformsEntryClampsAndMarksTheView) {
  DiagnosticRecorder diagnostics;
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  const KtNat32 serial = *Param<KtNat32>(v, 22);
  KtShader s = KiViewGetInterface(v);
  KtData d = Value(KI_TYPE_DOUBLE);
  d.value.f64 = 200.0;
  ASSERT_EQ(KiShaderSetArg(s, "view dimension", &d), 0u);
  // By the time this returns the clamp has happened: 200 reads back as 179 and diagnostic 489 was
  // reported once.
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(diagnostics.With(489).size(), 1u);
  ASSERT_EQ(KiShaderGetArg(s, "view dimension", &d), 0u);
  EXPECT_EQ(d.value.f64, 179.0);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  EXPECT_GT(*Param<KtNat32>(v, 22), serial) << "evaluated again";
  EXPECT_NEAR(*Param<KtDouble>(v, 43), 179.0 * M_PI / 180.0, 1e-9);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// "interface data" can be written by anyone: one that names no live view,
// or a view not being evaluated, makes the entries write nothing.
TEST_F(ViewEvalTest, AForgedInterfaceDataWritesNothing) {
  DiagnosticRecorder diagnostics;
  KtView a = KiViewCreate(), b = KiViewCreate();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(KiViewEvaluate(b), 0u);
  KtView b_before = KiViewCopy(b);
  ASSERT_NE(b_before, nullptr);
  // The filled buffer is real memory of the test's own, so a stray write through the forged
  // pointer shows up as a changed byte.
  alignas(16) unsigned char bait[2048];
  std::memset(bait, 0xAB, sizeof bait);
  // The second pointer names a live view that is not the one being evaluated, so being a real view
  // is not enough to be accepted.
  for (void *forged : {static_cast<void *>(bait), static_cast<void *>(b)}) {
    KtData d = Value(KI_TYPE_GENERIC_PTR);
    d.value.ptr = forged;
    KtBoolean set = KI_FALSE;
    ASSERT_EQ(KiShaderSetPredefinedArg(KiViewGetInterface(a), "interface data", &d, &set), 0u);
    // Marks a as modified; otherwise KiViewEvaluate could return 0 without calling the interface
    // at all.
    ASSERT_EQ(KiViewSetShutterInterval(a, 0.0), 0u);
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(KiViewEvaluate(a), KI_STATUS_BAD_ARGUMENT) << "no item reached a's evaluation";
    EXPECT_EQ(diagnostics.With(1093).size(), 1u);
  }
  for (unsigned char byte : bait) ASSERT_EQ(byte, 0xAB);
  KtNat32 differences = 1;
  ASSERT_EQ(KiViewCompare(b, b_before, 0x80000000u, &differences), 0u);
  EXPECT_EQ(differences, 0u) << "b untouched";
  ASSERT_EQ(KiViewSetType(a, "pinhole view"), 0u) << "names a again";
  EXPECT_EQ(KiViewEvaluate(a), 0u);
  for (KtView v : {a, b, b_before}) EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewEvalTest, ParametersPointIntoTheLiveRecords) {
  DiagnosticRecorder diagnostics;
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  KtData cell{};
  // A type is put in beforehand so that the check for 0 proves the refused call cleared it.
  cell.type = KI_TYPE_FLOAT_PTR;
  EXPECT_EQ(KiViewGetParameter(v, 46, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(cell.type, 0u);
  EXPECT_EQ(diagnostics.With(1098).size(), 1u);
  auto *eye = const_cast<KtDouble *>(Param<KtDouble>(v, 36));
  eye[1] = 42.0;
  EXPECT_EQ(Param<KtDouble>(v, 36)[1], 42.0) << "no copy";
  EXPECT_EQ(Param<KtNat32>(v, 22), reinterpret_cast<const KtNat32 *>(v)) << "kind 22 is the record itself";
  // The write through the pointer did not mark the view, so a setter has to before evaluation
  // rebuilds the eye, whose y is 0 by default.
  ASSERT_EQ(KiViewSetShutterInterval(v, 0.0), 0u);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  EXPECT_EQ(Param<KtDouble>(v, 36)[1], 0.0) << "lost at the next evaluation";
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewEvalTest, CompareTellsWhichItemsDiffer) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  KtView copy = KiViewCopy(v);
  ASSERT_NE(copy, nullptr);
  // Starts at 1 so that a call that wrote nothing would fail the check for 0.
  KtNat32 differences = 1;
  ASSERT_EQ(KiViewCompare(v, copy, 0x80000000u, &differences), 0u);
  EXPECT_EQ(differences, 0u) << "the copy keeps the serial";
  const KtPoint from = {2, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(copy, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0), 0u);
  ASSERT_EQ(KiViewEvaluate(copy), 0u);
  // Asks for two items, 0x4 for the eye and 0x400 for the target. The eye went from (1, 0, 0) to
  // (2, 0, 0) while the target stayed at the origin, so only 0x4 comes back.
  ASSERT_EQ(KiViewCompare(v, copy, 0x404u, &differences), 0u);
  EXPECT_EQ(differences, 0x4u) << "the eye moved, the target did not";
  ASSERT_EQ(KiViewCompare(v, copy, 0x80000000u, &differences), 0u);
  EXPECT_EQ(differences, 0x80000000u);
  ASSERT_EQ(KiViewCompare(v, copy, 0x2000040u, &differences), 0u);
  EXPECT_EQ(differences, 0u) << "same image settings";
  EXPECT_EQ(KiViewDestroy(copy), 0u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

}  // namespace
