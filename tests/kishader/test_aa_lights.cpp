// Footprints while a light is evaluated: the receiving pixel's corners
// cast from the light onto a tilted occluder, the occluder's derivatives
// cast back onto the receiving plane (central projections written here
// from scratch), the globals put back after every question, and the
// pixel-projection queries switched off by the mode.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "kishader/aa_fixture.h"
#include "ki/status.h"

namespace kishader_test {
namespace {

using Vec = std::array<double, 3>;

double Dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec Add(Vec a, Vec b, double k = 1) { return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]}; }
Vec Unit(Vec v) {
  const double l = std::sqrt(Dot(v, v));
  return {v[0] / l, v[1] / l, v[2] / l};
}

class LightFootprintTest : public AATest {
 protected:
  // The receiving sample on z = 0 at (x, y), the lights begun, the
  // globals moved to the occluder halfway to the light.
  void Begin() {
    const double t = std::tan(30.0 * M_PI / 180.0);
    world = [t](double sx, double sy) { return Vec{10 * (-2 * t + sx * 4 * t), 10 * (t - sy * 2 * t), 0}; };
    receiving = world(x, y);
    const double n[3] = {0, 0, 1}, dpds[3] = {1, 0, 0}, dpdt[3] = {0, 1, 0};
    const double pw[3] = {receiving[0], receiving[1], 0};
    Place(pw, n, dpds, dpdt, 0.5, 0.5, x, y);
    g->E[0] = g->E[1] = 0, g->E[2] = 10;
    BeginSample();
    for (int k = 0; k < 3; ++k) light.direction[k] = KtFloat(direction[k]);
    light.distance = KtFloat(distance);
    Set()->light_sample = &light;
    ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_LIGHTS_BEGIN, nullptr), 0u);
    lamp = Add(receiving, direction, distance);
    occluder = Add(receiving, direction, distance / 2);
    const double po[3] = {occluder[0], occluder[1], occluder[2]};
    const double no[3] = {tilt[0], tilt[1], tilt[2]}, os[3] = {0.8, 0, -0.1}, ot[3] = {0, 0.9, -0.2};
    Place(po, no, os, ot, 0.3, 0.6, x, y);
    a = KiAAContextGet();
    ASSERT_EQ(a, KiAAContextGetShadingContext(KI_AA_RAY_LIGHTS));
  }
  void End() {
    Set()->light_sample = nullptr;
    ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_LIGHTS_END, nullptr), 0u);
    EndSample();
  }
  // Central projection from the lamp onto the plane through p with normal n.
  Vec Cast(Vec q, Vec p, Vec n) const {
    const Vec d = Add(lamp, q, -1);
    return Add(q, d, Dot(n, Add(p, q, -1)) / Dot(n, d));
  }

  const double x = 0.55, y = 0.45;
  const Vec direction = Unit({0.3, 0.2, 1}), tilt = Unit({0.1, 0.2, 1});
  double distance = 6;
  std::function<Vec(double, double)> world;
  Vec receiving{}, lamp{}, occluder{};
  KtLightSample light{};
  KtAAContext *a = nullptr;
};

TEST_F(LightFootprintTest, PixelCornersAreCastFromTheLightOntoTheOccluder) {
  Begin();
  KtFloat *const pw = g->Pw, *const n = g->N;
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  ASSERT_EQ(KiAAContextGetSPPCoordsPw(a, &count, &points), 0u);
  ASSERT_EQ(count, 4u);
  const double hx = Set()->footprint_half[0], hy = Set()->footprint_half[1];
  const Vec p1 = world(x + hx, y + hy), p2 = world(x + hx, y - hy);
  const Vec corners[4] = {p1, p2, Add(Add(receiving, receiving), p1, -1), Add(Add(receiving, receiving), p2, -1)};
  double size = 0;
  for (int i = 0; i < 4; ++i) {
    const Vec want = Cast(corners[i], occluder, tilt);
    size = std::max(size, std::fabs(want[0] - occluder[0]));
    EXPECT_NEAR(Dot(Add(want, occluder, -1), tilt), 0.0, 1e-9) << "on the occluder";
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(points[3 * i + k], want[k], 2e-5) << i << " " << k;
  }
  EXPECT_GT(size, 1e-3);
  EXPECT_EQ(g->Pw, pw);
  EXPECT_EQ(g->N, n);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(g->Pw[k], KtFloat(occluder[k])) << "the occluder's point put back";
  End();
}

// The derivatives cast onto the receiving plane z = 0, and the range the
// receiving sample gives for them.
TEST_F(LightFootprintTest, OccluderDerivativesAreCastOntoTheReceivingPlane) {
  Begin();
  const Vec onto_z0[2] = {{0.8, 0, -0.1}, {0, 0.9, -0.2}};
  const auto h = [this](Vec q) { return Add(lamp, Add(q, lamp, -1), -lamp[2] / (q[2] - lamp[2])); };
  KtDouble range[4];
  ASSERT_EQ(KiShadingSTRange(range), 0u);
  const KtFloat *got[2] = {g->dPds, g->dPdt};
  const KtFloat scale[2] = {g->ds, g->dt};
  for (int d = 0; d < 2; ++d) {
    const Vec step = Add(h(Add(occluder, onto_z0[d], 0.001)), h(occluder), -1);
    const double len = std::sqrt(Dot(step, step));
    EXPECT_NEAR(scale[d], 1000 * len, 1e-4 * 1000 * len) << d;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[d][k], step[k] / len, 1e-4) << d << " " << k;
  }
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(g->Pw[k], KtFloat(occluder[k]));

  // The receiving sample itself, given the cast derivatives, answers the same.
  const KtFloat ds = g->ds, dt = g->dt;
  KtFloat dpds[3], dpdt[3];
  std::memcpy(dpds, g->dPds, sizeof dpds);
  std::memcpy(dpdt, g->dPdt, sizeof dpdt);
  End();
  const double pw[3] = {receiving[0], receiving[1], 0}, n[3] = {0, 0, 1};
  const double s3[3] = {dpds[0], dpds[1], dpds[2]}, t3[3] = {dpdt[0], dpdt[1], dpdt[2]};
  Place(pw, n, s3, t3, 0.3, 0.6, x, y);
  g->ds = ds, g->dt = dt;
  BeginSample();
  KtDouble direct[4];
  ASSERT_EQ(KiShadingSTRange(direct), 0u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(range[i], direct[i], 1e-6) << i;
  EndSample();
}

TEST_F(LightFootprintTest, AFarLightIsTakenAtItsCapDistance) {
  distance = 1e12;
  Begin();
  KtDouble range[4];
  KiShadingSTRange(range);
  const KtAAFootprint *f = Footprint(a);
  ASSERT_EQ(f->saved_derived, 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(f->saved_derived_point[k], receiving[k] + 1e8 * direction[k], 1e8 * 1e-6) << k;
  End();
}

TEST_F(LightFootprintTest, WithoutTheModeBitOnlyTheSTQueriesAnswer) {
  Mode(KI_AA_MODE_DEFAULT & ~KI_AA_MODE_LIGHTS_KEEP_PROJECTION);
  StartImage();
  Begin();
  KtNat32 count = 0;
  KtFloat *points = nullptr, *normals = nullptr;
  EXPECT_EQ(KiAAContextGetPPAreaPoly(a, 3), nullptr);
  EXPECT_EQ(KiAAContextGetSPPCoordsPw(a, &count, &points), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiAAContextGetSPPCoordsP(a, &count, &points), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiAAContextGetSPPCoordsPwN(a, &count, &points, &normals), KI_STATUS_NOT_SUPPORTED);
  KtDouble range[4];
  EXPECT_EQ(KiShadingSTRange(range), 0u);
  End();
  Mode(KI_AA_MODE_DEFAULT);
}

}  // namespace
}  // namespace kishader_test
