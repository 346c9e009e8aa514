// S,t footprints: the project-to-image method against the pinhole
// mapping's analytic Jacobian (NumPy, make_aa_footprints.py), a planar
// mirror against the mirrored camera, the automatic and fixed methods
// against their closed forms, and the rectangle and square
// approximations of a parallelogram.
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "kishader/aa_fixture.h"
#include "ki/shading_rays.h"
#include "ki/status.h"

namespace kishader_test {
namespace {

struct Reference {
  double theta, x, y, pw[3], n[3], dpds[3], dpdt[3], s, t;
  double analytic[4], difference[4], tolerance, corners[4];  // a.s a.t b.s b.t
};

std::vector<Reference> References() {
  std::ifstream in(VELUM_KISHADER_DATA "/aa_footprints.txt");
  std::vector<Reference> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    Reference r{};
    f >> r.theta >> r.x >> r.y;
    for (double *v : {r.pw, r.n, r.dpds, r.dpdt})
      for (int i = 0; i < 3; ++i) f >> v[i];
    f >> r.s >> r.t;
    for (double &v : r.analytic) f >> v;
    for (double &v : r.difference) f >> v;
    f >> r.tolerance;
    for (double &v : r.corners) f >> v;
    if (f) rows.push_back(r);
  }
  return rows;
}

// The largest component difference over the largest component.
double Relative(const KtAAFootprint *f, const double *want) {
  const double got[4] = {f->a[0], f->a[1], f->b[0], f->b[1]};
  double error = 0, size = 0;
  for (int i = 0; i < 4; ++i) error = std::max(error, std::fabs(got[i] - want[i])), size = std::max(size, std::fabs(want[i]));
  return error / size;
}

class FootprintTest : public AATest {};

TEST_F(FootprintTest, TheViewIsTheReferenceCamera) {
  const double t = std::tan(30.0 * M_PI / 180.0);
  const double want[3][3] = {{-2 * t, t, 9}, {4 * t, 0, 0}, {0, -2 * t, 0}};  // O, U, V
  const KvSiViewSlot slots[3] = {KV_SI_VIEW_ORIGIN_DOUBLE, KV_SI_VIEW_EDGES_DOUBLE, KV_SI_VIEW_Y_EDGE_DOUBLE};
  for (int k = 0; k < 3; ++k) {
    const auto *v = static_cast<const KtDouble *>(Module()->view[slots[k]]);
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], want[k][i], 1e-12) << k << " " << i;
  }
}

// A tilted plane at 0-80 degrees: the primary footprint is the forward
// difference of the exact projection to float precision, and within that
// difference's own distance of the analytic Jacobian; the footprint of
// the pixel's corner rays (the area polygon's parallelogram) is the
// exact corner footprint.
TEST_F(FootprintTest, ProjectToImageFootprintsFollowTheJacobianOfTheMapping) {
  const std::vector<Reference> rows = References();
  ASSERT_EQ(rows.size(), 5u) << "make_aa_footprints.py writes five tilts";
  Quality(4);  // never the simplified primary decomposition
  StartImage();
  KtAAContext *primary = KiAAContextGetShadingContext(KI_AA_RAY_PRIMARY);
  ASSERT_NE(primary, nullptr);
  for (const Reference &r : rows) {
    SCOPED_TRACE(r.theta);
    Place(r.pw, r.n, r.dpds, r.dpdt, r.s, r.t, r.x, r.y);
    BeginSample();
    ASSERT_EQ(KiAAContextGet(), primary);
    KtDouble range[4];
    ASSERT_EQ(KiShadingSTRange(range), 0u);
    const KtAAFootprint *f = Footprint(primary);
    EXPECT_LT(Relative(f, r.difference), 1e-6);
    EXPECT_LT(Relative(f, r.analytic), r.tolerance + 1e-6);
    const double hs = std::max(std::fabs(r.difference[0]), std::fabs(r.difference[2]));
    const double ht = std::max(std::fabs(r.difference[1]), std::fabs(r.difference[3]));
    EXPECT_NEAR(range[0], r.s - hs, 1e-6);
    EXPECT_NEAR(range[1], r.s + hs, 1e-6);
    EXPECT_NEAR(range[2], r.t - ht, 1e-6);
    EXPECT_NEAR(range[3], r.t + ht, 1e-6);
    EndSample();

    BeginSample();  // a new sample: the area polygon computes its own
    KtDouble box[4], diagonal[4];
    ASSERT_EQ(KiShadingSTRangeExtended(box, diagonal), 0u);
    EXPECT_LT(Relative(f, r.corners), 1e-4);
    const double corners[4][2] = {{r.corners[0], r.corners[1]}, {r.corners[2], r.corners[3]},
                                  {-r.corners[0], -r.corners[1]}, {-r.corners[2], -r.corners[3]}};
    double lo = 1e30, hi = -1e30;
    for (const auto &c : corners) lo = std::min(lo, c[1] + c[0]), hi = std::max(hi, c[1] + c[0]);
    EXPECT_NEAR(diagonal[2], r.t + r.s + lo, 1e-4 * hi);
    EXPECT_NEAR(diagonal[3], r.t + r.s + hi, 1e-4 * hi);
    EndSample();
  }
}

// A planar mirror (z = 0) between the eye and a textured plane: the
// reflected sample's footprint, carried back through one reflection
// step, is the footprint the mirrored camera sees directly.
TEST_F(FootprintTest, AMirrorsBackwardStepGivesTheMirroredCamerasFootprint) {
  const double n[3] = {0, -0.6, -0.8}, dpds[3] = {1, 0, 0}, dpdt[3] = {0, 0.8, -0.6};  // the plane faces the mirror
  const double x = 0.55, y = 0.45;
  const double c[3] = {0.2, 0.1, -4};  // a point of the textured plane, behind the mirror seen from the eye
  // Reflected rays take a softness of 0.95: the same as the camera's here.
  ASSERT_EQ(KiAAContextSetSoftness(KiAAContextGetShadingContext(KI_AA_RAY_REFLECTED), 1.0), 0u);
  StartImage();
  const auto hit_from = [&](const double e[3], const double dir[3], double out[3]) {
    const double k = ((c[0] - e[0]) * n[0] + (c[1] - e[1]) * n[1] + (c[2] - e[2]) * n[2]) /
                     (dir[0] * n[0] + dir[1] * n[1] + dir[2] * n[2]);
    for (int i = 0; i < 3; ++i) out[i] = e[i] + k * dir[i];
  };
  const auto st_of = [&](const double p[3], double *s, double *t) {
    double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    *s = d[0] * dpds[0] + d[1] * dpds[1] + d[2] * dpds[2];
    *t = d[0] * dpdt[0] + d[1] * dpdt[1] + d[2] * dpdt[2];
  };
  const double t30 = std::tan(30.0 * M_PI / 180.0);
  // The eye ray at (x, y), its point on the mirror and its reflection.
  const double eye[3] = {0, 0, 10};
  const double through[3] = {-2 * t30 + x * 4 * t30, t30 - y * 2 * t30, 9};
  double d[3] = {through[0] - eye[0], through[1] - eye[1], through[2] - eye[2]};
  const double k = -eye[2] / d[2];
  const KtFloat mirror[3] = {KtFloat(eye[0] + k * d[0]), KtFloat(eye[1] + k * d[1]), 0.0f};
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const KtFloat incident[3] = {KtFloat(d[0] / length), KtFloat(d[1] / length), KtFloat(d[2] / length)};
  const KtFloat reflected[3] = {incident[0], incident[1], -incident[2]};

  // Through the mirror.
  BeginSample();
  std::memcpy(g->Pw, mirror, sizeof mirror);
  g->N[0] = g->N[1] = 0.0f, g->N[2] = 1.0f;
  std::memcpy(g->unitI, incident, sizeof incident);
  KtShaderRay ray{nullptr, reflected};
  ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_REFLECTED_BEGIN, &ray), 0u);
  ASSERT_EQ(Set()->ray_kind, KI_AA_RAY_REFLECTED);
  double at[3], s, t;
  const double from[3] = {mirror[0], mirror[1], 0.0}, along[3] = {reflected[0], reflected[1], reflected[2]};
  hit_from(from, along, at);
  st_of(at, &s, &t);
  Place(at, n, dpds, dpdt, s, t, x, y);
  KtDouble through_mirror[4], diagonal_mirror[4];
  ASSERT_EQ(KiShadingSTRangeExtended(through_mirror, diagonal_mirror), 0u);
  ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_REFLECTED_END, nullptr), 0u);
  EXPECT_EQ(Set()->ray_kind, KI_AA_RAY_PRIMARY);
  EndSample();

  // The mirrored camera, directly. A pinhole camera's image is not
  // mirrored: the sample sits at 1 - x, and its pixel's corners are the
  // other pair, which differ from the reflected ones in second order only
  // (a few parts in a thousand of this footprint; no step at all would
  // be a different region).
  Look({0, 0, -10}, {0, 0, 0});
  StartImage();
  Place(at, n, dpds, dpdt, s, t, 1.0 - x, y);
  BeginSample();
  KtDouble direct[4], diagonal_direct[4];
  ASSERT_EQ(KiShadingSTRangeExtended(direct, diagonal_direct), 0u);
  EndSample();
  const double size = direct[1] - direct[0];
  ASSERT_GT(size, 1e-3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(through_mirror[i], direct[i], 1e-2 * size) << i;
    EXPECT_NEAR(diagonal_mirror[i], diagonal_direct[i], 1e-2 * size) << i;
  }
}

// The automatic and fixed methods' boxes and polygons.
TEST_F(FootprintTest, AutomaticWidthsMakeABoxAroundTheSample) {
  KtAAContext *a = KiAAContextGetShadingContext(KI_AA_RAY_BAKING);
  ASSERT_NE(a, nullptr);
  g->s = 0.3f, g->t = 0.7f;
  Set()->ray_kind = KI_AA_RAY_BAKING;
  KtData w{};
  w.type = KI_TYPE_FLOAT;
  w.value.f32 = 0.02f;
  ASSERT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
  KtDouble range[4], diagonal[4];
  ASSERT_EQ(KiShadingSTRange(range), 0u);
  const double want[4] = {0.3 - 0.01, 0.3 + 0.01, 0.7 - 0.0025, 0.7 + 0.0025};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(range[i], want[i], 1e-7) << i;
  ASSERT_EQ(KiShadingSTRangeExtended(range, diagonal), 0u);
  const double diag[4] = {0.4 - 0.0125, 0.4 + 0.0125, 1.0 - 0.0125, 1.0 + 0.0125};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(diagonal[i], diag[i], 1e-7) << i;
  // One rectangle whatever was asked, clamped on request.
  KtNat32 count = 8;
  KtFloat *r = nullptr;
  w.value.f32 = 1.2f;
  ASSERT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_T_WIDTH, &w), 0u);
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(a, 1, 0.45, 1, &count, &r), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_NEAR(r[3] - 0.7f, 0.4999f, 1e-6) << "0.6 clamps to 0.4999";
  Set()->minimum_half_extent[0] = 0.05f;
  count = 1;
  ASSERT_EQ(KiAAContextGetDecomposedSTArea(a, 1, 0.45, 1, &count, &r), 0u);
  EXPECT_NEAR(r[1] - 0.3f, 0.05f, 1e-6) << "the set's minimum";
  Set()->minimum_half_extent[0] = 0;
  w.value.f32 = -1.0f;
  EXPECT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_S_WIDTH, &w), KI_STATUS_DEGENERATE);
  ASSERT_EQ(KiAAContextSTGetArg(a, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
  EXPECT_EQ(w.value.f32, 0.0f);
  EXPECT_EQ(KiAAContextSTGetArg(a, 9, &w), KI_STATUS_NOT_SUPPORTED);
  w.type = KI_TYPE_DOUBLE;
  EXPECT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_S_WIDTH, &w), KI_STATUS_NOT_SUPPORTED);
  Set()->ray_kind = KI_AA_RAY_NONE;
}

// Ranges asked again and again follow the record in force: another
// context in the slot, a disabled one, new widths.
TEST_F(FootprintTest, RepeatedRangesFollowTheContextInForce) {
  KtAAContext *wide = KiAAContextCreate(), *narrow = KiAAContextCreate();
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);
  KtData w{};
  w.type = KI_TYPE_FLOAT;
  for (auto [a, width] : {std::pair{wide, 0.2f}, std::pair{narrow, 0.02f}}) {
    ASSERT_EQ(KiAAContextSTConfigure(a, KI_AA_ST_AUTOMATIC, KI_AA_RAY_BAKING), 0u);
    w.value.f32 = width;
    ASSERT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
    ASSERT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_T_WIDTH, &w), 0u);
  }
  // Other slots keep both alive while they take turns in the baking slot.
  ASSERT_EQ(KiAAContextSetShadingContext(wide, KI_AA_RAY_PATCH_COLOUR), 0u);
  ASSERT_EQ(KiAAContextSetShadingContext(narrow, KI_AA_RAY_LIGHTS), 0u);
  g->s = 0.5f, g->t = 0.25f;
  Set()->ray_kind = KI_AA_RAY_BAKING;
  // Each half width as the box comes out, in single precision as it is made.
  auto half = [&](bool extended) {
    KtDouble range[4], diagonal[4];
    const KtStatus s = extended ? KiShadingSTRangeExtended(range, diagonal) : KiShadingSTRange(range);
    if (s) return -1.0;
    return static_cast<double>(static_cast<KtFloat>(range[1]) - g->s);
  };
  for (int round = 0; round < 2; ++round)
    for (bool extended : {false, true}) {
      SCOPED_TRACE(extended);
      ASSERT_EQ(KiAAContextSetShadingContext(wide, KI_AA_RAY_BAKING), 0u);
      EXPECT_NEAR(half(extended), 0.1, 1e-6);
      EXPECT_NEAR(half(extended), 0.1, 1e-6) << "the same context again";
      ASSERT_EQ(KiAAContextSetShadingContext(narrow, KI_AA_RAY_BAKING), 0u);
      EXPECT_NEAR(half(extended), 0.01, 1e-6);
      w.value.f32 = 0.06f;
      ASSERT_EQ(KiAAContextSTSetArg(narrow, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
      EXPECT_NEAR(half(extended), 0.03, 1e-6) << "new widths in the same record";
      w.value.f32 = 0.02f;
      ASSERT_EQ(KiAAContextSTSetArg(narrow, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
      KiAAContextSetEnabled(narrow, 0);
      EXPECT_EQ(half(extended), -1.0) << "a disabled context answers nothing";
      KiAAContextSetEnabled(narrow, 1);
    }
  ASSERT_EQ(KiAAContextSetDefaults(), 0u);  // the set's slots own the two: the defaults put them away
  Set()->ray_kind = KI_AA_RAY_NONE;
}

TEST_F(FootprintTest, FixedPolygonsAreTheirPointsAndBoundingBox) {
  KtAAContext *a = KiAAContextGetShadingContext(KI_AA_RAY_PATCH_COLOUR);
  ASSERT_NE(a, nullptr);
  KtData n{};
  n.type = KI_TYPE_NAT32;
  for (KtNat32 bad : {0u, 21u}) {
    n.value.n32 = bad;
    EXPECT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_CORNER_COUNT, &n), KI_STATUS_DEGENERATE) << bad;
  }
  n.value.n32 = 4;
  ASSERT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_CORNER_COUNT, &n), 0u);
  KtFloat s[4] = {0.1f, 0.4f, 0.3f, 0.2f}, t[4] = {0.5f, 0.45f, 0.9f, 0.6f};
  KtData p{};
  p.type = KI_TYPE_FLOAT_PTR;
  p.value.ptr = s;
  ASSERT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_S_VALUES, &p), 0u);
  p.value.ptr = t;
  ASSERT_EQ(KiAAContextSTSetArg(a, KI_AA_ST_ARG_T_VALUES, &p), 0u);
  Set()->ray_kind = KI_AA_RAY_PATCH_COLOUR;
  KtDouble range[4];
  ASSERT_EQ(KiShadingSTRange(range), 0u);
  EXPECT_EQ(std::vector<double>(range, range + 4), (std::vector<double>{0.1f, 0.4f, 0.45f, 0.9f}));
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  ASSERT_EQ(KiAAContextGetSTAreaPoly(a, 3, &count, &points), 0u);
  ASSERT_EQ(count, 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(points[3 * i], s[i]);
    EXPECT_EQ(points[3 * i + 1], t[i]);
  }
  ASSERT_EQ(KiAAContextSTGetArg(a, KI_AA_ST_ARG_T_VALUES, &p), 0u);
  EXPECT_EQ(p.value.ptr, points + 1) << "t of the first point, three floats apart";
  // Without bit 0x800 the range comes from the polygon under the pixel,
  // and there is none.
  Mode(KI_AA_MODE_DEFAULT & ~KI_AA_MODE_BAKING_CONTEXT);
  EXPECT_EQ(KiShadingSTRange(range), KI_STATUS_NOT_SUPPORTED);
  Mode(KI_AA_MODE_DEFAULT);
  Set()->ray_kind = KI_AA_RAY_NONE;
}

// Approximations of a given parallelogram: the primary context's
// decomposition of a sample whose parallelogram is already known.
class ApproximationTest : public AATest {
 protected:
  void SetUp() override {
    AATest::SetUp();
    Quality(4);
    StartImage();
    a = KiAAContextGetShadingContext(KI_AA_RAY_PRIMARY);
    ASSERT_NE(a, nullptr);
    g->s = g->t = 0.5f;
    BeginSample();
  }
  void TearDown() override {
    EndSample();
    AATest::TearDown();
  }
  // The pieces of the parallelogram (a.s, a.t), (b.s, b.t), at most most.
  void Decompose(double as, double at, double bs, double bt, KtNat32 most, KtInt32 shape = 1, KtInt32 clamp = 0) {
    f = Footprint(a);
    f->a[0] = KtFloat(as), f->a[1] = KtFloat(at), f->b[0] = KtFloat(bs), f->b[1] = KtFloat(bt);
    Set()->st_area_valid = 1;
    count = most;
    ASSERT_EQ(KiAAContextGetDecomposedSTArea(a, shape, 0.45, clamp, &count, &r), 0u);
  }
  // The fraction of points of the parallelogram some piece covers, and
  // the pieces' total area over the parallelogram's.
  std::pair<double, double> Cover() const {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    int in = 0;
    const int n = 20000;
    for (int k = 0; k < n; ++k) {
      const double u = unit(random), v = unit(random);  // the corners are c ± a and c ± b
      const double alpha = (u + v) / 2, beta = (u - v) / 2;
      const double s = 0.5 + alpha * f->a[0] + beta * f->b[0], t = 0.5 + alpha * f->a[1] + beta * f->b[1];
      for (KtNat32 i = 0; i < count; ++i) {
        const KtFloat *p = &r[6 * i];
        if (s >= p[0] && s <= p[1] && t >= p[2] && t <= p[3]) {
          ++in;
          break;
        }
      }
    }
    double area = 0;
    for (KtNat32 i = 0; i < count; ++i) area += (r[6 * i + 1] - r[6 * i]) * (r[6 * i + 3] - r[6 * i + 2]);
    const double parallelogram = 2 * std::fabs(f->a[0] * f->b[1] - f->a[1] * f->b[0]);
    return {double(in) / n, area / parallelogram};
  }

  KtAAContext *a = nullptr;
  KtAAFootprint *f = nullptr;
  KtNat32 count = 0;
  KtFloat *r = nullptr;
};

TEST_F(ApproximationTest, ASquareFillsItsBoxAndTurnedItMakesARow) {
  const double h = 0.01;
  Decompose(h, h, h, -h, 8);
  ASSERT_EQ(count, 1u);
  EXPECT_NEAR(r[1] - r[0], 2 * h, 1e-7);
  EXPECT_NEAR(r[3] - r[2], 2 * h, 1e-7);
  Decompose(h, 0, 0, h, 8);
  EXPECT_GT(count, 1u) << "turned by 45 degrees it fills half its box";
}

TEST_F(ApproximationTest, ALongSlantedStripIsARowSymmetricAboutTheSample) {
  Decompose(0.1, 0.011, -0.1, -0.009, 32);  // slope 0.1, room for the pieces it wants
  ASSERT_GT(count, 2u);
  const KtFloat *first = &r[0], *last = &r[6 * (count - 1)];
  EXPECT_NEAR((first[0] + first[1]) / 2 + (last[0] + last[1]) / 2, 1.0, 1e-6);
  EXPECT_NEAR((first[2] + first[3]) / 2 + (last[2] + last[3]) / 2, 1.0, 1e-6);
  const auto [covered, area] = Cover();
  EXPECT_GT(covered, 0.85);
  EXPECT_GT(area, 0.8);
  EXPECT_LT(area, 1.6) << "the row hugs the strip";
  Decompose(0.1, 0.011, -0.1, -0.009, 1);
  EXPECT_GT(Cover().second, 2 * area) << "its one bounding box is far larger";
  Decompose(0.1, 0.011, -0.1, -0.009, 3);
  EXPECT_EQ(count, 3u) << "three asked, three made";
  Decompose(0.1, 0.011, -0.1, -0.009, 18, 2);
  ASSERT_GT(count, 2u);
  for (KtNat32 i = 0; i < count; ++i) EXPECT_NEAR(r[6 * i + 1] - r[6 * i], r[6 * i + 3] - r[6 * i + 2], 1e-6) << i;
}

TEST_F(ApproximationTest, AFlatStripIsOnePieceAndOnlyRectanglesAreClamped) {
  Decompose(0.1, 0.001, -0.1, 0.001, 8);
  ASSERT_EQ(count, 1u);
  EXPECT_NEAR(r[1] - r[0], 0.2, 1e-6) << "the strip's full length";
  Decompose(0.6, 0.6, 0.6, -0.6, 4, 1, 1);
  ASSERT_EQ(count, 1u);
  EXPECT_NEAR(r[1] - 0.5f, 0.4999f, 1e-6);
  Decompose(0.6, 0.6, 0.6, -0.6, 4, 2, 1);
  ASSERT_EQ(count, 1u);
  EXPECT_NEAR(r[1] - 0.5f, 0.6f, 1e-6);
}

}  // namespace
}  // namespace kishader_test
