// The typed front ends (OpenGL volumes and matrices against GLM's frustum
// and ortho, general and matrix views), the image settings (resolution,
// sub-image, scaling, viewport) and stereo pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "view/view/view_fixture.h"

namespace {

using velum_test::DiagnosticRecorder;
using velum_test::Param;

// Adds nothing to the engine fixture; the name only groups these tests, and setup and teardown
// come from the base.
class ViewSettingsTest : public velum_test::ViewEngineTest {};

KtInt32 TypeOf(KtView v) {
  // Preset because the getter's status is not checked here: a call that writes nothing yields -1,
  // not an indeterminate value.
  KtInt32 type = -1;
  KiViewGetType(v, &type, nullptr);
  return type;
}

// The homogeneous screen point of a world point through the view, divided.
void Screen(KtView v, double x, double y, double z, double out[3]) {
  // Coordinates narrow to float here, so callers compare results with tolerances of 1e-5 or 1e-6.
  // The result goes out through an array because ASSERT_EQ needs a function returning void; a
  // failed projection leaves the array unwritten.
  const KtPoint p = {float(x), float(y), float(z)};
  KtHPoint s;
  ASSERT_EQ(KvViewProjectWorldToScreen(v, p, s), 0u);
  for (int i = 0; i < 3; ++i) out[i] = s[i] / s[3];
}

// The fields stand in the order of the volume setter's arguments, which the brace initializers
// below rely on.
struct Volume {
  KtEnum projection;
  double left, right, bottom, top, near_distance, far_distance;
};

TEST_F(ViewSettingsTest, VolumesGenerateGlmsMatricesAndDecomposeBack) {
  // Both volumes are off centre, so the asymmetric matrix terms are not zero: (right + left) /
  // (right - left) is -0.2 / 1.4 for the first and 2 / 8 for the second. The orthographic near
  // distance of -1 lies behind the eye, which only a parallel projection permits.
  const Volume volumes[] = {{KI_VIEW_PROJECTION_PERSPECTIVE, -0.8, 0.6, -0.5, 0.7, 0.5, 80},
                            {KI_VIEW_PROJECTION_ORTHOGRAPHIC, -3, 5, -2, 4, -1, 30}};
  for (const Volume &b : volumes) {
    SCOPED_TRACE(b.projection);
    KtView v = KiViewCreate();
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(KiViewSetOpenGLViewingVolume(v, b.projection, b.left, b.right, b.bottom, b.top, b.near_distance,
                                           b.far_distance),
              0u);
    EXPECT_EQ(TypeOf(v), KI_VIEW_TYPE_OPENGL);
    KtMatrix model, projection;
    ASSERT_EQ(KiViewGetOpenGLMatrices(v, model, projection), 0u);
    const glm::dmat4 theirs = b.projection == KI_VIEW_PROJECTION_PERSPECTIVE
                                  ? glm::frustum(b.left, b.right, b.bottom, b.top, b.near_distance, b.far_distance)
                                  : glm::ortho(b.left, b.right, b.bottom, b.top, b.near_distance, b.far_distance);
    // GLM stores columns one after another, so comparing the 16 values in sequence also fixes the
    // memory layout: translation sits in elements 12 to 14.
    const double *t = glm::value_ptr(theirs);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(projection[i], t[i], 1e-12) << i;
    // No model matrix given: the type's own, the default camera's.
    const glm::dmat4 camera = glm::lookAt(glm::dvec3(1, 0, 0), glm::dvec3(0, 0, 0), glm::dvec3(0, 0, 1));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(model[i], glm::value_ptr(camera)[i], 1e-15) << i;

    // Given as a matrix, the volume is recovered.
    KtView w = KiViewCreate();
    ASSERT_NE(w, nullptr);
    // Only the projection is given, so the volume has to come out of the matrix itself. For the
    // perspective case element 10 is about -1.012579 and element 14 about -1.006289; near is e14 /
    // (e10 - 1) = 0.5 and far is e14 / (e10 + 1) = 80.
    ASSERT_EQ(KiViewSetOpenGLMatrices(w, nullptr, projection), 0u);
    Volume back{};
    ASSERT_EQ(KiViewGetOpenGLViewingVolume(w, &back.projection, &back.left, &back.right, &back.bottom, &back.top,
                                           &back.near_distance, &back.far_distance),
              0u);
    EXPECT_EQ(back.projection, b.projection);
    const double expected[6] = {b.left, b.right, b.bottom, b.top, b.near_distance, b.far_distance};
    const double got[6] = {back.left, back.right, back.bottom, back.top, back.near_distance, back.far_distance};
    // The tolerance grows with the value, about 8.1e-8 for the far distance of 80, because
    // recovering it divides by a small difference. The added 1 keeps the tolerance from vanishing
    // near zero.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9 * (1 + std::fabs(expected[i]))) << i;
    EXPECT_EQ(KiViewDestroy(w), 0u);
    EXPECT_EQ(KiViewDestroy(v), 0u);
  }
}

TEST_F(ViewSettingsTest, OpenGLConventionsAndRefusals) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  // Left and right are both 1, a volume of zero width, and that width is a divisor in the
  // projection matrix.
  EXPECT_EQ(KiViewSetOpenGLViewingVolume(v, 2, 1, 1, -1, 1, 1, 10), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(TypeOf(v), KI_VIEW_TYPE_PINHOLE) << "refused before the type changes";
  // Identity model and projection: the view maps device coordinates to
  // the screen, (-1, 1) to the top-left corner and (1, -1) to the bottom-right.
  KtMatrix identity;
  KiMatrixSetIdentity(identity);
  ASSERT_EQ(KiViewSetOpenGLMatrices(v, identity, identity), 0u);
  double s[3];
  // With identities only the screen mapping remains: x becomes 0.5x + 0.5, y becomes 0.5 - 0.5y
  // and z becomes 0.5z + 0.5, so depth -1 lands on 0 and depth 1 on 1.
  Screen(v, -1, 1, -1, s);
  EXPECT_NEAR(s[0], 0, 1e-6);
  EXPECT_NEAR(s[1], 0, 1e-6);
  EXPECT_NEAR(s[2], 0, 1e-6);
  Screen(v, 1, -1, 1, s);
  EXPECT_NEAR(s[0], 1, 1e-6);
  EXPECT_NEAR(s[1], 1, 1e-6);
  EXPECT_NEAR(s[2], 1, 1e-6);

  // A copy holds its matrices by value.
  KtView copy = KiViewCopy(v);
  ASSERT_NE(copy, nullptr);
  KtMatrix moved;
  KiMatrixSetIdentity(moved);
  // Element 12 is the x translation. Writing it through the copy and then reading both views shows
  // that the change stays out of the source.
  moved[12] = 5;
  ASSERT_EQ(KiViewSetOpenGLMatrices(copy, moved, nullptr), 0u);
  KtMatrix model;
  ASSERT_EQ(KiViewGetOpenGLMatrices(v, model, nullptr), 0u);
  EXPECT_EQ(model[12], 0.0);
  ASSERT_EQ(KiViewGetOpenGLMatrices(copy, model, nullptr), 0u);
  EXPECT_EQ(model[12], 5.0);
  EXPECT_EQ(KiViewDestroy(copy), 0u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewSettingsTest, GeneralAndMatrixViewsDeriveThePinhole) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  // The type is switched by name with no matrices supplied, so the pinhole read back must be
  // derived from the type's defaults: eye at (1, 0, 0), looking at the origin, z up, 90 degrees.
  ASSERT_EQ(KiViewSetType(v, "general view"), 0u);
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  ASSERT_EQ(KiViewGetPinhole(v, from, to, up, &projection, &dimension), 0u);
  const float eye[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(from[i], eye[i], 1e-6) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(to[i], 0, 1e-6) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(up[i], z[i], 1e-6) << i;
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_NEAR(dimension, 90.0, 1e-9);

  // A perspective matrix whose far plane lies at infinity: far = 1e10.
  const glm::dmat4 infinite = glm::infinitePerspective(glm::radians(70.0), 1.0, 1.0);
  const glm::dmat4 camera = glm::lookAt(glm::dvec3(0, 0, 5), glm::dvec3(0, 0, 0), glm::dvec3(0, 1, 0));
  // Device to screen coordinates, with the translation in the last four elements: halve, flip y,
  // then shift by 0.5.
  const KtMatrix to_screen = {0.5, 0, 0, 0, 0, -0.5, 0, 0, 0, 0, 0.5, 0, 0.5, 0.5, 0.5, 1};
  KtMatrix gl, w2s;
  // The transform applied first is the first factor: camera, then projection, then the screen
  // mapping. In GLM's notation the same product is written infinite * camera.
  KiMatrixMultiply(gl, glm::value_ptr(camera), glm::value_ptr(infinite));
  KiMatrixMultiply(w2s, gl, to_screen);
  ASSERT_EQ(KiViewSetMatrices(v, w2s, nullptr), 0u);
  EXPECT_EQ(TypeOf(v), KI_VIEW_TYPE_MATRIX);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  // These parameters are read directly, after the explicit evaluation above. The angle in
  // parameter 43 is in radians, whereas the pinhole getter earlier gave degrees.
  EXPECT_NEAR(*Param<KtDouble>(v, 40), 1.0, 1e-9);
  // Compared exactly because it is a substitute, not a computed distance: an infinite projection
  // has -1 in element 10, so e14 / (e10 + 1) would divide by zero.
  EXPECT_EQ(*Param<KtDouble>(v, 41), 1e10);
  EXPECT_NEAR(*Param<KtDouble>(v, 43), glm::radians(70.0), 1e-9);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewSettingsTest, ResolutionSubImageAndScaling) {
  DiagnosticRecorder diagnostics;
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  // Taken after a first evaluation, so a later difference could only come from the resolution call
  // that follows.
  const KtNat32 serial = *Param<KtNat32>(v, 22);
  ASSERT_EQ(KiViewSetResolution(v, 768, 576, 1.0), 0u);
  EXPECT_EQ(KiViewEvaluate(v), 0u);
  EXPECT_EQ(*Param<KtNat32>(v, 22), serial) << "the same resolution again changes nothing";

  // The order is x minimum, x maximum, y minimum, y maximum; here the x minimum of 100 exceeds the
  // maximum of 50.
  const KtNat32 inverted[4] = {100, 50, 0, 10};
  EXPECT_EQ(KiViewSetSubImage(v, inverted), KI_STATUS_UNKNOWN_ID);
  const KtNat32 part[4] = {10, 19, 0, 9};
  ASSERT_EQ(KiViewSetSubImage(v, part), 0u);
  ASSERT_EQ(KiViewScaleImage(v, 2), 0u);
  KtNat32 w = 0, h = 0, r[4];
  KiViewGetResolution(v, &w, &h, nullptr);
  KiViewGetSubImage(v, r);
  EXPECT_EQ(w, 1536u);
  EXPECT_EQ(h, 1152u);
  // Bounds are inclusive, so a maximum scales as (max + 1) * 2 - 1: 19 becomes 39 and 9 becomes
  // 19. Ten pixels become twenty, where plain doubling would give 38 and lose one.
  const KtNat32 scaled[4] = {20, 39, 0, 19};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], scaled[i]) << i;

  // Factors below 1 and sizes past 32 bits are refused and change nothing.
  for (KtInt32 factor : {0, -1, -3, 0x7FFFFFFF, 3000000}) {
    // Cleared each round so that the count below belongs to this factor alone.
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(KiViewScaleImage(v, factor), KI_STATUS_UNKNOWN_ID) << factor;
    EXPECT_EQ(diagnostics.With(487).size(), 1u) << factor;
    KiViewGetResolution(v, &w, &h, nullptr);
    EXPECT_EQ(w, 1536u) << factor;
  }

  // Maxima past the image are clamped to its last pixel at evaluation.
  const KtNat32 beyond[4] = {1500, 4000, 100, 1151};
  ASSERT_EQ(KiViewSetSubImage(v, beyond), 0u);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  const KtNat32 *window = Param<KtNat32>(v, 9);
  const KtNat32 clamped[4] = {1500, 1535, 100, 1151};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window[i], clamped[i]) << i;
  const KtFloat *fractions = Param<KtFloat>(v, 1);
  // The inclusive maximum again gains one pixel: (1535 + 1) / 1536 is exactly 1.
  EXPECT_FLOAT_EQ(fractions[1], 1.0f);
  EXPECT_FLOAT_EQ(fractions[2], 100.0f / 1152);
  EXPECT_EQ(fractions[5], 1.0f) << "the depth range follows the window";
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// A quarter of the window blown up to the whole image, its refusals, and
// its freezing into a general view that projects the same.
TEST_F(ViewSettingsTest, ViewportsMapAPartOfTheWindowOntoTheImage) {
  DiagnosticRecorder diagnostics;
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  // A world point on the line through the whole window's screen point (0.25, 0.25).
  KtMatrix s2w;
  ASSERT_EQ(KiViewGetMatrices(v, nullptr, s2w), 0u);
  const KtHPoint quarter = {0.25f, 0.25f, 0.5f, 1.0f};
  KtPoint world;
  // Must happen before a viewport is set, since afterwards the same screen point would belong to a
  // different world point.
  ASSERT_EQ(KvViewProjectScreenToWorld(v, quarter, world), 0u);

  // Inclusive pixels 0 to 383 of 768 and 0 to 287 of 576 cover the first half of each axis, so the
  // point at 0.25 moves to 0.25 / 0.5 = 0.5.
  const KtInt32 rectangle[4] = {0, 383, 0, 287};
  ASSERT_EQ(KiViewSetViewport(v, rectangle, 0), 0u);
  KtInt32 back[4];
  ASSERT_EQ(KiViewGetViewport(v, back), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], rectangle[i]) << i;
  double s[3];
  Screen(v, world[0], world[1], world[2], s);
  EXPECT_NEAR(s[0], 0.5, 1e-5);
  EXPECT_NEAR(s[1], 0.5, 1e-5);
  EXPECT_EQ(Param<KtNat32>(v, 12)[0], 768u) << "full resolution";

  // Equal x bounds are refused, this time without a diagnostic, yet four zeros are accepted as the
  // request to remove the viewport.
  const KtInt32 degenerate[4] = {5, 5, 0, 10}, none[4] = {0, 0, 0, 0};
  DiagnosticRecorder::Seen().clear();
  EXPECT_EQ(KiViewSetViewport(v, degenerate, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(DiagnosticRecorder::Seen().empty());
  ASSERT_EQ(KiViewSetViewport(v, none, 0), 0u);
  Screen(v, world[0], world[1], world[2], s);
  EXPECT_NEAR(s[0], 0.25, 1e-5) << "removed";

  // With its own pixel size, then frozen: a general view of that window.
  ASSERT_EQ(KiViewSetViewport(v, rectangle, KI_VIEW_VIEWPORT_RESOLUTION), 0u);
  ASSERT_EQ(KiViewEvaluate(v), 0u);
  EXPECT_EQ(Param<KtNat32>(v, 12)[0], 384u);
  EXPECT_EQ(Param<KtNat32>(v, 12)[1], 288u);
  KtMatrix before;
  // Captured while the viewport is still active, as the reference for the frozen view.
  ASSERT_EQ(KiViewGetMatrices(v, before, nullptr), 0u);
  ASSERT_EQ(KiViewSetViewport(v, rectangle, KI_VIEW_VIEWPORT_RESET | KI_VIEW_VIEWPORT_RESOLUTION | KI_VIEW_VIEWPORT_FREEZE), 0u);
  EXPECT_EQ(TypeOf(v), KI_VIEW_TYPE_GENERAL);
  KtNat32 w = 0, h = 0;
  // Freezing makes the reduced size the view's own resolution setting, not just an evaluated
  // value.
  KiViewGetResolution(v, &w, &h, nullptr);
  EXPECT_EQ(w, 384u);
  EXPECT_EQ(h, 288u);
  Screen(v, world[0], world[1], world[2], s);
  EXPECT_NEAR(s[0], 0.5, 1e-5);
  EXPECT_NEAR(s[1], 0.5, 1e-5);
  KtMatrix after;
  ASSERT_EQ(KiViewGetMatrices(v, after, nullptr), 0u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(after[i], before[i], 1e-9 * (1 + std::fabs(before[i]))) << i;
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewSettingsTest, StereoPairsShiftTheirCamerasAndVolumes) {
  KtView source = KiViewCreate();
  ASSERT_NE(source, nullptr);
  const KtNat32 part[4] = {1, 100, 2, 200};
  ASSERT_EQ(KiViewSetSubImage(source, part), 0u);
  KtView left = nullptr, right = nullptr;
  // Each eye comes back as a separate view for the caller to destroy.
  ASSERT_EQ(KiViewCreateStereoViews(source, 1.0, 1.0, &left, &right), 0u);
  ASSERT_TRUE(left && right);
  Volume base{}, l{}, r{};
  ASSERT_EQ(KiViewGetOpenGLViewingVolume(source, &base.projection, &base.left, &base.right, &base.bottom, &base.top,
                                         &base.near_distance, &base.far_distance),
            0u);
  ASSERT_EQ(KiViewGetOpenGLViewingVolume(left, &l.projection, &l.left, &l.right, &l.bottom, &l.top, &l.near_distance,
                                         &l.far_distance),
            0u);
  ASSERT_EQ(KiViewGetOpenGLViewingVolume(right, &r.projection, &r.left, &r.right, &r.bottom, &r.top, &r.near_distance,
                                         &r.far_distance),
            0u);
  // Both x bounds shift by the same amount, so the width is kept; the right eye shifts the
  // opposite way and the vertical bounds stay.
  EXPECT_NEAR(l.left, base.left + 0.015, 1e-9);
  EXPECT_NEAR(l.right, base.right + 0.015, 1e-9);
  EXPECT_NEAR(r.left, base.left - 0.015, 1e-9);
  EXPECT_NEAR(l.top, base.top, 1e-9);
  KtMatrix m0, ml;
  ASSERT_EQ(KiViewGetOpenGLMatrices(source, m0, nullptr), 0u);
  ASSERT_EQ(KiViewGetOpenGLMatrices(left, ml, nullptr), 0u);
  // This matrix takes world to eye space, so a translation of +0.015 means the camera itself moved
  // 0.015 towards its left.
  EXPECT_NEAR(ml[12] - m0[12], 0.015, 1e-9) << "the left camera moves by half the separation";
  for (KtView eye : {left, right}) {
    EXPECT_EQ(TypeOf(eye), KI_VIEW_TYPE_OPENGL);
    KtNat32 w = 0, r4[4];
    KiViewGetResolution(eye, &w, nullptr, nullptr);
    KiViewGetSubImage(eye, r4);
    EXPECT_EQ(w, 768u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r4[i], part[i]);
  }

  KtView only = nullptr;
  // Either output may be null when just one eye is wanted; the call further down shows that both
  // may not be.
  ASSERT_EQ(KiViewCreateStereoViews(source, 2.0, 1.0, nullptr, &only), 0u);
  ASSERT_NE(only, nullptr);
  KtView parallel = KiViewCreate();
  ASSERT_NE(parallel, nullptr);
  const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(parallel, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 2.0), 0u);
  // Non-null presets, never dereferenced, so the null checks below prove that a refused call
  // clears its outputs.
  KtView none_left = reinterpret_cast<KtView>(1), none_right = reinterpret_cast<KtView>(1);
  EXPECT_EQ(KiViewCreateStereoViews(parallel, 1.0, 1.0, &none_left, &none_right), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(none_left, nullptr);
  EXPECT_EQ(none_right, nullptr);
  EXPECT_EQ(KiViewCreateStereoViews(source, 0.0, 1.0, &none_left, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiViewCreateStereoViews(source, 1.0, 1.0, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  for (KtView x : {source, left, right, only, parallel}) EXPECT_EQ(KiViewDestroy(x), 0u);
}

}  // namespace
