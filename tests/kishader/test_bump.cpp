// Bump normals against closed-form gradients (planes, a sinusoid, a
// sphere cap), the texture and space steps without a view and under views
// of the view module, and the derivative transform over random frames and
// its nudged degenerate case.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/shading_bump.h"
#include "ki/shading_context.h"
#include "ki/view.h"

namespace {

using kishader_test::ShadingTest;

void Set3d(KtFloat *v, double x, double y, double z) { v[0] = KtFloat(x), v[1] = KtFloat(y), v[2] = KtFloat(z); }
double Dot(const double *a, const KtFloat *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The normal of the graph z = h(x, y) with gradient (hx, hy): (-hx, -hy, 1) normalised.
void ExpectGraphNormal(const KtFloat *n, double hx, double hy, double tolerance) {
  const double len = std::sqrt(hx * hx + hy * hy + 1);
  EXPECT_NEAR(n[0], -hx / len, tolerance);
  EXPECT_NEAR(n[1], -hy / len, tolerance);
  EXPECT_NEAR(n[2], 1 / len, tolerance);
}

class BumpTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    // An orthonormal frame with no vertex fields: the frame is N's own.
    Set3d(g->N, 0, 0, 1);
    Set3d(g->Ng, 0, 0, 1);
    Set3d(g->dPds, 1, 0, 0);
    Set3d(g->dPdt, 0, 1, 0);
    g->ds = g->dt = 1;
    for (KtNat32 &o : g->vertex_offsets) o = ~0u;
  }
  KtShaderGlobals *g = nullptr;
};

struct Plane {
  double a, b;
};

KtFloat PlaneHeight(KtDouble s, KtDouble t, void *user) {
  auto *p = static_cast<Plane *>(user);
  return KtFloat(p->a * s + p->b * t);
}

TEST_F(BumpTest, PlanesGiveTheirExactNormal) {
  const Plane planes[] = {{0, 0}, {0.5, 0}, {0, -2}, {0.25, 0.75}, {-3, 4}};
  for (KtNat32 orientation : {0u, 1u}) {
    g->texture_orientation = orientation;
    for (Plane p : planes) {
      SCOPED_TRACE(testing::Message() << p.a << ", " << p.b << " orientation " << orientation);
      KtFloat n[3];
      ASSERT_EQ(KiCalculateNormal2D(n, 0.5, 0.25, PlaneHeight, &p), 0u);
      ExpectGraphNormal(n, p.a, p.b, 1e-5);
    }
  }
  Plane constant{0, 0};
  Set3d(g->N, 0.6, 0, 0.8);
  KtFloat n[3];
  ASSERT_EQ(KiCalculateNormal2D(n, 0, 0, PlaneHeight, &constant), 0u);
  EXPECT_EQ(std::vector<KtFloat>(n, n + 3), std::vector<KtFloat>({0.6f, 0, 0.8f}));  // N exactly
}

std::vector<double> g_steps;
KtFloat RecordingHeight(KtDouble s, KtDouble, void *) {
  g_steps.push_back(s);
  return KtFloat(s * s);
}

// Without a view there is no projection (w = 0), so the texture step is 1.
TEST_F(BumpTest, WithoutAViewTheTextureStepIsOne) {
  g_steps.clear();
  KtFloat n[3];
  ASSERT_EQ(KiCalculateNormal2D(n, 0.5, 0.25, RecordingHeight, nullptr), 0u);
  ASSERT_EQ(g_steps.size(), 3u);
  EXPECT_EQ(g_steps[1] - g_steps[0], 1.0);
  ExpectGraphNormal(n, 1.5 * 1.5 - 0.25, 0, 1e-5);  // the difference quotient over a step of 1
}

struct Heightfield {
  double (*h)(double, double);
  double (*hx)(double, double);
  double (*hy)(double, double);
};

KtFloat SpaceHeight(const KtFloat *p, void *user) { return KtFloat(static_cast<Heightfield *>(user)->h(p[0], p[1])); }

TEST_F(BumpTest, SpaceHeightsAgainstTheirGradients) {
  Heightfield fields[] = {
      {[](double x, double y) { return 0.3 * x - 0.2 * y; }, [](double, double) { return 0.3; },
       [](double, double) { return -0.2; }},
      {[](double x, double) { return 0.1 * std::sin(3 * x); }, [](double x, double) { return 0.3 * std::cos(3 * x); },
       [](double, double) { return 0.0; }},
      {[](double x, double y) { return std::sqrt(4 - x * x - y * y) - 2; },
       [](double x, double y) { return -x / std::sqrt(4 - x * x - y * y); },
       [](double x, double y) { return -y / std::sqrt(4 - x * x - y * y); }},
  };
  const double points[][2] = {{0, 0}, {0.4, -0.3}, {1.1, 0.7}};
  for (size_t f = 0; f < std::size(fields); ++f)
    for (auto &xy : points) {
      SCOPED_TRACE(testing::Message() << "field " << f << " at " << xy[0] << ", " << xy[1]);
      const KtFloat p[3] = {KtFloat(xy[0]), KtFloat(xy[1]), 0};
      KtFloat n[3];
      ASSERT_EQ(KiCalculateNormal3D(n, p, SpaceHeight, &fields[f]), 0u);
      ExpectGraphNormal(n, fields[f].hx(p[0], p[1]), fields[f].hy(p[0], p[1]), 2e-3);
    }
}

KtFloat Infinite(const KtFloat *, void *) { return INFINITY; }

TEST_F(BumpTest, DegenerateAndBytecodeHeightsGiveN) {
  Set3d(g->N, 0, 0.6, 0.8);
  KtFloat n[3] = {};
  const KtFloat p[3] = {1, 2, 3};
  ASSERT_EQ(KiCalculateNormal3D(n, p, Infinite, nullptr), 0u);
  EXPECT_EQ(std::vector<KtFloat>(n, n + 3), std::vector<KtFloat>({0, 0.6f, 0.8f}));
  // No bytecode machine is installed: the height is constant.
  ASSERT_EQ(KiCalculateNormal2DBytecode(n, 0.5, 0.5, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(std::vector<KtFloat>(n, n + 3), std::vector<KtFloat>({0, 0.6f, 0.8f}));
  ASSERT_EQ(KiCalculateNormal3DBytecode(n, p, nullptr, 0, nullptr), 0u);
  EXPECT_NEAR(n[1], 0.6f, 1e-6);
  EXPECT_EQ(KiCalculateNormal2D(nullptr, 0, 0, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// The step sizes under a view of the view module: the world-to-screen
// matrix and the resolution give the texture step, the window and the
// pixel angle the spatial one.
class BumpViewTest : public BumpTest {
 protected:
  void InstallBeforeShading() override { ASSERT_EQ(velum_test::InstallViews(), 0u); }
};

struct StepSeen {
  std::vector<double> s, t;
  std::vector<std::vector<double>> points;
};
StepSeen g_seen_steps;

KtFloat RecordingPlane(KtDouble s, KtDouble t, void *) {
  g_seen_steps.s.push_back(s);
  g_seen_steps.t.push_back(t);
  return KtFloat(0.5 * s);  // never flat, so the normal is worked out
}

KtFloat RecordingBumpSpace(const KtFloat *p, void *) {
  g_seen_steps.points.push_back({p[0], p[1], p[2]});
  return 0.0f;
}

TEST_F(BumpViewTest, TextureStepIsOneOverTheLongerScreenLength) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 100, 100, 1.0), 0u);
  KtMatrix squash{}, perspective{}, tiny{};  // rows applied to (x, y, z, 1)
  squash[0] = 0.5, squash[5] = 0.2, squash[10] = squash[15] = 1;  // dPds spans 50 pixels, dPdt 20
  perspective[0] = perspective[5] = 1, perspective[10] = perspective[11] = 1, perspective[14] = -1;  // w = z
  tiny[0] = tiny[5] = 1e-9, tiny[10] = 1e6, tiny[15] = 1;  // the surface covers no pixel
  struct Case {
    const char *what;
    const double *matrix;
    double pw[3], step;
  } cases[] = {
      {"50 and 20 pixels", squash, {0.3, 0.4, 0}, 0.02},
      {"divided by w", perspective, {0.3, 0.4, 2}, 0.02},
      {"w = 0", perspective, {0.3, 0.4, 0}, 1.0},
      {"below a millionth of a pixel", tiny, {0.3, 0.4, 0}, 1e6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KiViewSetMatrices(nullptr, c.matrix, nullptr), 0u);
    Set3d(g->Pw, c.pw[0], c.pw[1], c.pw[2]);
    g_seen_steps = {};
    KtFloat n[3];
    ASSERT_EQ(KiCalculateNormal2D(n, 0.25, 0.75, RecordingPlane, nullptr), 0u);
    ASSERT_EQ(g_seen_steps.s.size(), 3u);
    EXPECT_NEAR(g_seen_steps.s[1] - g_seen_steps.s[0], c.step, c.step * 1e-5) << "s + c";
    EXPECT_EQ(g_seen_steps.t[1], g_seen_steps.t[0]);
    EXPECT_NEAR(g_seen_steps.t[2] - g_seen_steps.t[0], c.step, c.step * 1e-5) << "t + c";
    ExpectGraphNormal(n, 0.5, 0, 1e-5);  // a plane's normal whatever the step
  }
}

TEST_F(BumpViewTest, SpaceStepFollowsThePixelAndIsClamped) {
  ASSERT_EQ(KiViewSetResolution(nullptr, 100, 100, 1.0), 0u);
  const KtFloat from[3] = {0, 0, 10}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  const double fov = 60.0, rad = fov * 3.14159265358979323846 / 180.0;
  struct Case {
    const char *what;
    KtEnum projection;
    double dimension, step;
  } cases[] = {
      {"a parallel pixel of width 1 clamps to 0.01", KI_VIEW_PROJECTION_ORTHOGRAPHIC, 100, 0.01},
      {"a parallel pixel of width 0.25", KI_VIEW_PROJECTION_ORTHOGRAPHIC, 25, 0.25 * 0.02},
      {"a tiny parallel pixel clamps to 1e-4", KI_VIEW_PROJECTION_ORTHOGRAPHIC, 0.1, 1e-4},
      {"perspective: pixel size at unit distance times the path", KI_VIEW_PROJECTION_PERSPECTIVE, fov,
       std::tan(rad / 100) * 20 * 0.02},
  };
  g->ray_length = 20;
  const KtFloat p[3] = {0.5f, -0.25f, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, c.projection, c.dimension), 0u);
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);  // the shading module reads the view for this image
    g_seen_steps = {};
    KtFloat n[3];
    ASSERT_EQ(KiCalculateNormal3D(n, p, RecordingBumpSpace, nullptr), 0u);
    ASSERT_EQ(g_seen_steps.points.size(), 3u);
    for (int i : {1, 2}) {
      const auto &q = g_seen_steps.points[i];
      EXPECT_NEAR(std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]), c.step, c.step * 1e-3) << "point " << i;
    }
    EXPECT_EQ(std::vector<KtFloat>(n, n + 3), std::vector<KtFloat>({0, 0, 1})) << "a constant height";
    EXPECT_EQ(KiShadingTerminateImage(), 0u);
  }
}

TEST_F(BumpTest, DerivativeTransformGivesUnitTangents) {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int i = 0; i < 1000; ++i) {
    double n[3] = {u(random), u(random), u(random)};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double &x : n) x /= len;
    KtFloat N[3], dPds[3], dPdt[3];
    Set3d(N, n[0], n[1], n[2]);
    Set3d(dPds, u(random), u(random), u(random));
    Set3d(dPdt, u(random), u(random), u(random));
    KtFloat ds = KtFloat(0.1 + std::fabs(u(random))), dt = KtFloat(0.1 + std::fabs(u(random)));
    ASSERT_EQ(kv_si_derivatives_transform(nullptr, nullptr, N, nullptr, dPds, dPdt, &ds, &dt), 0u);
    for (const KtFloat *d : {dPds, dPdt}) {
      const double dn[3] = {d[0], d[1], d[2]};
      EXPECT_NEAR(Dot(dn, d), 1.0, 1e-5) << "frame " << i;
      EXPECT_NEAR(Dot(n, d), 0.0, 1e-4) << "frame " << i;
    }
    EXPECT_GT(ds, 0);
    EXPECT_GT(dt, 0);
  }
}

// dPds x dPdt = (0, -1, 0) lies in the plane of N = z: dPdt has the larger
// normal component, so it is nudged by 5 % of dt along -y, then brought
// into the plane along the new cross product: dPdt = (0, -20.05, 0).
TEST_F(BumpTest, DerivativeTransformNudgesAFrameInTheTangentPlane) {
  KtFloat N[3], dPds[3], dPdt[3];
  Set3d(N, 0, 0, 1);
  Set3d(dPds, 1, 0, 0);
  Set3d(dPdt, 0, 0, 1);
  KtFloat ds = 1, dt = 1;
  ASSERT_EQ(kv_si_derivatives_transform(nullptr, nullptr, N, nullptr, dPds, dPdt, &ds, &dt), 0u);
  EXPECT_EQ(std::vector<KtFloat>(dPds, dPds + 3), std::vector<KtFloat>({1, 0, 0}));
  EXPECT_EQ(ds, 1.0f);
  EXPECT_NEAR(dPdt[1], -1.0f, 1e-6);
  EXPECT_NEAR(dt, 20.05f, 1e-4);
}

}  // namespace

namespace {

// The wrappers' own checks, and what they write: nothing on a refusal or
// a degenerate mapping, the frame and footprint otherwise (the values
// themselves are pinned by the texture-derivative tests).
TEST_F(BumpTest, TextureDerivativeWrappersWriteOnlyOnSuccess) {
  const KtFloat corners[9] = {0, 0, 0, 2, 0, 0, 0, 4, 0}, normal[3] = {0, 0, 1}, st[6] = {0, 0, 1, 0, 0, 1};
  KtFloat footprint[2] = {-5, -5}, derivatives[6] = {-5, -5, -5, -5, -5, -5};
  const std::vector<KtFloat> untouched(6, -5.0f);
  for (const KtFloat *missing : {corners, normal, st}) {
    EXPECT_EQ(KvShadingVerticesEvaluateTextureDerivatives(missing == corners ? nullptr : corners,
                                                          missing == normal ? nullptr : normal,
                                                          missing == st ? nullptr : st, footprint, derivatives),
              KI_STATUS_FAIL);
  }
  EXPECT_EQ(KvShadingPolygonEvaluateTextureDerivatives(nullptr, nullptr, normal, footprint, derivatives),
            KI_STATUS_DEGENERATE);
  EXPECT_EQ(std::vector<KtFloat>(derivatives, derivatives + 6), untouched);
  EXPECT_EQ(footprint[0], -5.0f);
  ASSERT_EQ(KvShadingVerticesEvaluateTextureDerivatives(corners, normal, st, footprint, derivatives), 0u);
  EXPECT_EQ(std::vector<KtFloat>(derivatives, derivatives + 6), (std::vector<KtFloat>{1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(footprint[0], 2.0f);
  EXPECT_EQ(footprint[1], 4.0f);
}

}  // namespace
