// The scene graph's matrices, view and frustum against GLM (a library no
// one here wrote) and against closed forms; the frame timer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "render/scenegraph/graph/scene_view.h"

#if __has_include(<glm/glm.hpp>)
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#define VELUM_HAVE_GLM 1
#endif

namespace {

#ifdef VELUM_HAVE_GLM
// GLM keeps column vectors in column-major storage: m[c][r] is row r,
// column c of its matrix. Ours multiplies row vectors, i.e. is the
// transpose, so our element (r, c) must equal GLM's m[r][c].
void ExpectTransposeOf(const glm::mat4 &g, const RcMatrix &m, const char *what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.At(r, c), g[r][c], 1e-6 * std::max(1.0f, std::fabs(g[r][c]))) << what << " (" << r << "," << c << ")";
}
#endif

#define SKIP_WITHOUT_GLM() \
  do {                     \
  } while (0)
#ifndef VELUM_HAVE_GLM
#undef SKIP_WITHOUT_GLM
#define SKIP_WITHOUT_GLM() GTEST_SKIP() << "GLM (libglm-dev) is not installed: the view is not checked"
#endif

struct ViewCase {
  double eye[3], target[3], up[3], fov, nearPlane, farPlane;
  int width, height;
};

const ViewCase kViews[] = {
    {{10, 10, 10}, {0, 0, 0}, {0, 1, 0}, 45, 0.001, 10000, 640, 480},
    {{-3, 2, 7}, {1, -1, 0.5}, {0, 0, 1}, 60, 0.5, 200, 800, 600},
    {{0.25, -4, 1}, {0.25, 3, 1.5}, {1, 0, 0}, 30, 0.1, 50, 300, 700},
    {{5, 0, 0}, {0, 0, 0}, {0, 1, 0}, 90, 1, 10, 512, 512},
};

RcView MakeView(const ViewCase &v, RcView::ProjectionType type = RcView::kPerspective) {
  RcView view(v.width, v.height);
  view.SetViewData(v.eye, v.target, v.up, v.fov, 0.1, v.width, v.height, v.farPlane, v.nearPlane, type);
  return view;
}

TEST(SceneView, MatchesGlmLookAtAndZeroToOnePerspective) {
  SKIP_WITHOUT_GLM();
#ifdef VELUM_HAVE_GLM
  for (const auto &v : kViews) {
    RcView view = MakeView(v);
    glm::vec3 eye(v.eye[0], v.eye[1], v.eye[2]), target(v.target[0], v.target[1], v.target[2]), up(v.up[0], v.up[1], v.up[2]);
    glm::mat4 look = glm::lookAtRH(eye, target, up);
    glm::mat4 proj = glm::perspectiveRH_ZO(glm::radians(float(v.fov)), float(v.width) / float(v.height),
                                           float(v.nearPlane), float(v.farPlane));
    ExpectTransposeOf(look, view.GetWorldView(), "world-view");
    ExpectTransposeOf(proj, view.GetProjection(), "projection");
    ExpectTransposeOf(proj * look, view.GetWorldViewProjection(), "world-view-projection");
  }
#endif
}

TEST(SceneView, MatchesGlmZeroToOneOrthographic) {
  SKIP_WITHOUT_GLM();
#ifdef VELUM_HAVE_GLM
  for (const auto &v : kViews) {
    RcView view = MakeView(v, RcView::kOrthographic);
    // The field of view is the view's height in world units.
    float h = float(v.fov) / 2, w = h * float(v.width) / float(v.height);
    glm::mat4 proj = glm::orthoRH_ZO(-w, w, -h, h, float(v.nearPlane), float(v.farPlane));
    ExpectTransposeOf(proj, view.GetProjection(), "orthographic");
  }
#endif
}

TEST(SceneView, WidthZeroUsesAspectOneAndFitAimsAtTheBox) {
  RcView view(0, 480);
  EXPECT_FLOAT_EQ(view.GetProjection().At(0, 0), view.GetProjection().At(1, 1));
  const float min[3] = {0, 0, 0}, max[3] = {2, 4, 6};
  ASSERT_TRUE(view.Fit(min, max));
  double eye[3], target[3], up[3], fov;
  view.GetViewData(eye, target, up, &fov);
  for (int a = 0; a < 3; ++a) {
    EXPECT_DOUBLE_EQ(target[a], a + 1.0);
    EXPECT_DOUBLE_EQ(eye[a], 3.0 * (a + 1));
  }
  EXPECT_DOUBLE_EQ(up[1], 1);
  EXPECT_DOUBLE_EQ(fov, 60);
  EXPECT_DOUBLE_EQ(view.GetNearHint(), 0.12);
}

TEST(SceneView, JitterShiftsTheImageBySubPixels) {
  RcView view = MakeView(kViews[1]);
  RcVector before(1, 0.5f, 0), after(1, 0.5f, 0);
  before.Project(view.GetWorldViewProjection());
  view.Jitter(0.5f, -0.25f);
  after.Project(view.GetWorldViewProjection());
  // In normalised device units a pixel is 2 / width wide.
  EXPECT_NEAR(after.X() - before.X(), 2 * 0.5 / 800, 1e-5);
  EXPECT_NEAR(after.Y() - before.Y(), 2 * -0.25 / 600, 1e-5);
  EXPECT_NEAR(after.Z(), before.Z(), 1e-6);
}

// The frustum class of a box by brute force: every corner taken to clip
// space by the view's matrix, compared with -w <= x, y, z <= w (the
// frustum's near plane is w + z = 0, behind the depth range's z = 0, so
// it culls conservatively there).
int BruteForceClass(const RcMatrix &m, const float *min, const float *max) {
  bool allInside = true;
  bool outside[6] = {true, true, true, true, true, true};
  for (int k = 0; k < 8; ++k) {
    float p[3] = {k & 1 ? max[0] : min[0], k & 2 ? max[1] : min[1], k & 4 ? max[2] : min[2]};
    double c[4];
    for (int j = 0; j < 4; ++j) c[j] = p[0] * m.At(0, j) + p[1] * m.At(1, j) + p[2] * m.At(2, j) + m.At(3, j);
    const double d[6] = {c[3] + c[0], c[3] - c[0], c[3] + c[1], c[3] - c[1], c[3] + c[2], c[3] - c[2]};
    for (int i = 0; i < 6; ++i) {
      if (d[i] >= 0) outside[i] = false;
      if (d[i] < 0) allInside = false;
    }
  }
  for (bool o : outside)
    if (o) return 0;
  return allInside ? 2 : 1;
}

TEST(SceneFrustrum, ClassesOfRandomBoxesMatchABruteForceCornerTest) {
  std::mt19937 rng(79);
  std::uniform_real_distribution<float> centre(-30, 30), size(0.01f, 12);
  int counts[3] = {0, 0, 0}, mismatches = 0;
  for (const auto &v : kViews) {
    RcView view = MakeView(v);
    const RcFrustrum &f = view.GetFrustrum();
    for (int n = 0; n < 2500; ++n) {
      float c[3] = {centre(rng), centre(rng), centre(rng)}, h[3] = {size(rng), size(rng), size(rng)};
      float min[3] = {c[0] - h[0], c[1] - h[1], c[2] - h[2]}, max[3] = {c[0] + h[0], c[1] + h[1], c[2] + h[2]};
      int expected = BruteForceClass(view.GetWorldViewProjection(), min, max), got = f.ContainsAABB(min, max);
      ++counts[got];
      if (got != expected) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(counts[0], 500);
  EXPECT_GT(counts[1], 500);
  EXPECT_GT(counts[2], 100);
}

TEST(SceneFrustrum, TheNamedBoxes) {
  RcView view = MakeView(kViews[3]);  // eye (5, 0, 0) looking at the origin, 90 degrees
  const RcFrustrum &f = view.GetFrustrum();
  const float inMin[3] = {-0.5f, -0.5f, -0.5f}, inMax[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(f.ContainsAABB(inMin, inMax), RcFrustrum::kInside);
  const float behindMin[3] = {6, -1, -1}, behindMax[3] = {8, 1, 1};
  EXPECT_EQ(f.ContainsAABB(behindMin, behindMax), RcFrustrum::kOutside);
  // Across the left plane (z = x - 5 seen from +x): half in, half out.
  const float leftMin[3] = {-1, -0.5f, 5}, leftMax[3] = {1, 0.5f, 7};
  EXPECT_EQ(f.ContainsAABB(leftMin, leftMax), RcFrustrum::kIntersecting);
}

TEST(SceneMatrix, StorageProductAndInverse) {
  float a[16];
  for (int i = 0; i < 16; ++i) a[i] = float(i * i % 7) + (i % 5 == 0 ? 3.0f : 0.0f);
  RcMatrix copied(a, true), borrowed(a, false);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(copied.At(r, c), borrowed.At(c, r));
  borrowed.At(0, 1) = 42;  // a borrowing matrix works on the caller's array
  EXPECT_EQ(a[1], 42);

  // Translation in the fourth row; A x B applies A first.
  RcMatrix t, s;
  t.At(3, 0) = 1, t.At(3, 1) = 2, t.At(3, 2) = 3;
  s.At(0, 0) = s.At(1, 1) = s.At(2, 2) = 2;
  RcVector p(1, 1, 1);
  p.Project(t * s);
  EXPECT_FLOAT_EQ(p.X(), 4);
  EXPECT_FLOAT_EQ(p.Y(), 6);
  EXPECT_FLOAT_EQ(p.Z(), 8);
  RcVector q(1, -2, 3);
  q.Project(RcMatrix());
  EXPECT_FLOAT_EQ(q.Y(), -2);

  // det of a triangular matrix is the product of its diagonal.
  RcMatrix tri;
  tri.At(0, 0) = 2, tri.At(1, 1) = 3, tri.At(2, 2) = -1, tri.At(3, 3) = 0.5f, tri.At(0, 3) = 7, tri.At(1, 2) = 4;
  EXPECT_FLOAT_EQ(tri.Determinant(), -3);

  RcMatrix m(a, true), product = m * m.Inverse();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product.At(r, c), r == c ? 1 : 0, 1e-4) << r << "," << c;
}

TEST(SceneMatrix, SingularMatrixIsLeftAloneAndHasIdentityInverse) {
  RcMatrix m;
  for (int c = 0; c < 4; ++c) m.At(1, c) = m.At(0, c) = float(c + 1);
  RcMatrix before(m);
  m.Invert();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.E()[i], before.E()[i]);
  RcMatrix inv = m.Inverse();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inv.E()[i], i % 5 == 0 ? 1.0f : 0.0f);
}

TEST(SceneVector, BorrowingArithmeticAndZeroLength) {
  float xyz[3] = {3, 0, 4};
  RcVector v(xyz, false);
  EXPECT_FLOAT_EQ(v.Length(), 5);
  v.Normalize();
  EXPECT_FLOAT_EQ(xyz[0], 0.6f);  // worked in place
  RcVector x(1, 0, 0), y(0, 1, 0);
  RcVector z = x.Cross(y);
  EXPECT_FLOAT_EQ(z.Z(), 1);
  EXPECT_TRUE((x + y).IsOwned());
  RcVector zero(0, 0, 0);
  zero.Normalize();
  EXPECT_EQ(zero.Length(), 0);
  float plane[4] = {0, 3, 4, 10};
  RcPlane p(plane, false);
  p.Normalize();
  EXPECT_FLOAT_EQ(plane[1], 0.6f);
  EXPECT_FLOAT_EQ(plane[3], 2);
}

TEST(SceneTimer, ReadsZeroBeforeInitialiseThenWallMilliseconds) {
  RcMCTimer timer;
  EXPECT_EQ(timer.GetMiliseconds(), 0);
  EXPECT_EQ(timer.GetMilisecondsFromStart(), 0);
  ASSERT_TRUE(timer.Initialise());
  double t0 = timer.GetMiliseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A sleeping thread takes no processor time (a processor clock reads
  // ~0), and clock ticks read as hundredths come out 10^4 too large.
  double fromStart = timer.GetMilisecondsFromStart(), step = timer.GetMiliseconds() - t0;
  EXPECT_GE(fromStart, 20);
  EXPECT_LT(fromStart, 2000);
  EXPECT_GE(step, 20);
  EXPECT_LT(step, 2000);
}

}  // namespace
