// Pixel projection: the corner polygons of the automatic and projected
// methods against their closed forms (the pinhole camera's rays on a
// plane, bilinear vertex normals over a square), the corner records grown
// and reused across vertex layouts, and a mirror with tilted vertex
// normals reflecting the pixel's rays about them.
#include <array>
#include <cmath>
#include <vector>

#include "kishader/aa_fixture.h"
#include "kishader/rays_fixture.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/shading_environment.h"
#include "ki/shading_optics.h"
#include "ki/status.h"

namespace kishader_test {
namespace {

using Vec = std::array<double, 3>;

Vec Normalised(Vec v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

// The square z = 0, |x|, |y| <= 2, with corner normals whose bilinear
// blend is not linear in x and y.
const std::vector<std::vector<float>> kSquare = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};
const float kNormals[4][3] = {{-0.3f, -0.3f, 1}, {0.3f, -0.3f, 1}, {0.5f, 0.1f, 1}, {-0.3f, 0.3f, 1}};

// The blend of the square's corner normals at (x, y), normalised.
Vec Bilinear(double x, double y) {
  const double u = (x + 2) / 4, v = (y + 2) / 4;
  const double w[4] = {(1 - u) * (1 - v), u * (1 - v), u * v, (1 - u) * v};
  Vec n{0, 0, 0};
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) n[k] += w[i] * kNormals[i][k];
  return Normalised(n);
}

class PixelProjectionTest : public AATest {
 protected:
  void SetUp() override {
    AATest::SetUp();
  }
  void TearDown() override {
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
    AATest::TearDown();
  }
  KtPrim Square(bool normals) {
    std::vector<float> n;
    for (const auto &c : kNormals) n.insert(n.end(), c, c + 3);
    prims.push_back(normals ? MakePolygon(kSquare, {{KI_PROP_VERT_NORMAL, n}}) : MakePolygon(kSquare));
    return prims.back();
  }
  static const KtFloat *Field(KtPrim p, void *record, KtNat32 id) {
    const KtInt32 at = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
    return at < 0 ? nullptr : reinterpret_cast<const KtFloat *>(static_cast<unsigned char *>(record) + at);
  }
  // The world points of the ring's contexts, in ring order.
  static std::vector<Vec> RingPoints(KtSCref ring) {
    std::vector<Vec> out;
    KtSCref r = ring;
    do {
      KtFloat p[3];
      EXPECT_EQ(KiShadeContextGetPw(r->shade, p), 0u);
      out.push_back({p[0], p[1], p[2]});
    } while ((r = r->next) != ring && out.size() < 8);
    return out;
  }

  std::vector<KtPrim> prims;
};

TEST_F(PixelProjectionTest, AutomaticCornersSpanTheAxesAroundThePoint) {
  KtAAContext *a = KiAAContextCreate();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(KiAAContextPPConfigure(a, 3, KI_AA_RAY_BAKING), 0u);
  KtFloat axes[6] = {0.1f, 0, 0, 0, 0.1f, 0};
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = axes;
  ASSERT_EQ(KiAAContextPPSetArg(a, KI_AA_PP_ARG_AXES, &cell), 0u);
  cell.type = KI_TYPE_VECTOR;
  cell.value.f[0] = 0, cell.value.f[1] = 0.6f, cell.value.f[2] = 0.8f;
  ASSERT_EQ(KiAAContextPPSetArg(a, KI_AA_PP_ARG_NORMAL, &cell), 0u);
  g->Pw[0] = g->Pw[1] = g->Pw[2] = 1.0f;
  EXPECT_EQ(KiAAContextGetPPAreaPoly(a, 3), nullptr) << "no primitive to lay the corners out for";

  KtPrim p = Square(true);
  g->prim = p;
  KtSCref ring = KiAAContextGetPPAreaPoly(a, 2);  // the request does not matter here
  ASSERT_NE(ring, nullptr);
  const std::vector<Vec> want = {{0.9, 1, 1}, {1, 0.9, 1}, {1.1, 1, 1}, {1, 1.1, 1}};
  const std::vector<Vec> got = RingPoints(ring);
  ASSERT_EQ(got.size(), 4u);
  const KtAAFootprint &f = static_cast<KtAAAutomaticData *>(a->data)->footprint;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(got[i][k], want[i][k], 1e-6) << i << " " << k;
      EXPECT_FLOAT_EQ(Field(p, f.corner_records[i], KI_PROP_VERT_NORMAL)[k], cell.value.f[k]) << i;
    }

  // A larger layout regrows the records; a smaller one reuses them.
  const KtNat32 small = f.corner_record_size;
  KtPrim wide = MakePolygon(kSquare, {{KI_PROP_VERT_NORMAL, std::vector<float>(12, 1.0f)},
                                      {KI_PROP_VERT_COLOUR, std::vector<float>(12, 0.5f)}});
  prims.push_back(wide);
  g->prim = wide;
  ASSERT_NE(KiAAContextGetPPAreaPoly(a, 3), nullptr);
  EXPECT_GT(f.corner_record_size, small);
  void *const kept = f.corner_records[0];
  KtPrim bare = Square(false);
  g->prim = bare;
  ring = KiAAContextGetPPAreaPoly(a, 3);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(f.corner_records[0], kept);
  EXPECT_NEAR(RingPoints(ring)[2][0], 1.1, 1e-6) << "positions still written without a normal field";
  EXPECT_EQ(Field(bare, kept, KI_PROP_VERT_NORMAL), nullptr);
  g->prim = nullptr;
  KiAAContextDestroy(a);
}

// The primary sample's pixel on the square z = 0 seen by the pinhole
// camera: the rays E + 10 (O - E + x U + y V) through its corners, the
// parallelogram's other corners reflected through the centre, and the
// vertex normals blended bilinearly at the first two corners.
TEST_F(PixelProjectionTest, PrimaryPolygonIsThePixelsParallelogramOnTheTangentPlane) {
  KtPrim p = Square(true);
  const double x = 0.55, y = 0.45;
  const double t = std::tan(30.0 * M_PI / 180.0);
  const auto world = [t](double sx, double sy) { return Vec{10 * (-2 * t + sx * 4 * t), 10 * (t - sy * 2 * t), 0}; };
  const Vec centre = world(x, y);
  const double pw[3] = {centre[0], centre[1], 0}, n[3] = {0, 0, 1}, dpds[3] = {1, 0, 0}, dpdt[3] = {0, 1, 0};
  Place(pw, n, dpds, dpdt, 0.5, 0.5, x, y);
  g->E[0] = g->E[1] = 0, g->E[2] = 10;
  g->prim = p;
  g->poly = FirstPolygonOf(p);
  BeginSample();
  KtAAContext *a = KiAAContextGetShadingContext(KI_AA_RAY_PRIMARY);
  ASSERT_EQ(KiAAContextGet(), a);
  const double hw = Set()->footprint_half[0], hh = Set()->footprint_half[1];
  const Vec p1 = world(x + hw, y + hh), p2 = world(x + hw, y - hh);
  const Vec want[4] = {p1, p2, {2 * centre[0] - p1[0], 2 * centre[1] - p1[1], 0},
                       {2 * centre[0] - p2[0], 2 * centre[1] - p2[1], 0}};
  const Vec nc = Bilinear(centre[0], centre[1]), n1 = Bilinear(p1[0], p1[1]), n2 = Bilinear(p2[0], p2[1]);
  const Vec normals[4] = {n1, n2, {2 * nc[0] - n1[0], 2 * nc[1] - n1[1], 2 * nc[2] - n1[2]},
                          {2 * nc[0] - n2[0], 2 * nc[1] - n2[1], 2 * nc[2] - n2[2]}};

  KtSCref ring = KiAAContextGetPPAreaPoly(a, 3);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(KiAAContextGetPPAreaPoly(a, 2), nullptr) << "only request 3";
  const std::vector<Vec> got = RingPoints(ring);
  ASSERT_EQ(got.size(), 4u);
  const KtAAFootprint *f = Footprint(a);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(got[i][k], want[i][k], 1e-5) << i << " " << k;
      EXPECT_NEAR(Field(p, f->corner_records[i], KI_PROP_VERT_NORMAL)[k], normals[i][k], 1e-5) << i << " " << k;
    }

  // Pw and N: the same corners and normals without a displacement.
  KtNat32 count = 0;
  KtFloat *points = nullptr, *corner_normals = nullptr;
  ASSERT_EQ(KiAAContextGetSPPCoordsPwN(a, &count, &points, &corner_normals), 0u);
  ASSERT_EQ(count, 4u);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(points[3 * i + k], want[i][k], 1e-5) << i << " " << k;
      EXPECT_NEAR(corner_normals[3 * i + k], normals[i][k], 1e-5) << i << " " << k;
    }
  EndSample();
  g->prim = g->poly = nullptr;
}

// A mirror z = 0 whose vertex normals all lean the same way: the pixel's
// rays are reflected about that normal, not the plane's, on their way
// down to the textured plane y = -3.
TEST_F(PixelProjectionTest, BackwardStepsReflectAboutTheInterpolatedVertexNormals) {
  const float lean[3] = {0.2f, 0.1f, 1.0f};
  std::vector<float> n;
  for (int i = 0; i < 4; ++i) n.insert(n.end(), lean, lean + 3);
  KtPrim mirror = MakePolygon({{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}}, {{KI_PROP_VERT_NORMAL, n}});
  prims.push_back(mirror);
  const Vec m = Normalised({lean[0], lean[1], lean[2]});
  const double t = std::tan(30.0 * M_PI / 180.0);
  const Vec eye{0, 0, 10};
  const auto reflect = [&m](Vec d) {
    const double k = 2 * (d[0] * m[0] + d[1] * m[1] + d[2] * m[2]);
    return Vec{d[0] - k * m[0], d[1] - k * m[1], d[2] - k * m[2]};
  };
  // Down from the eye through (sx, sy), off the mirror, onto y = -3.
  const auto landing = [&](double sx, double sy) {
    const Vec d{-2 * t + sx * 4 * t, t - sy * 2 * t, -1};
    const Vec on{eye[0] + 10 * d[0], eye[1] + 10 * d[1], 0};
    const Vec r = reflect(d);
    const double k = (-3 - on[1]) / r[1];
    return Vec{on[0] + k * r[0], -3, on[2] + k * r[2]};
  };
  const double x = 0.5, y = 0.9;
  const Vec d{-2 * t + x * 4 * t, t - y * 2 * t, -1};
  const KtFloat hit[3] = {KtFloat(eye[0] + 10 * d[0]), KtFloat(eye[1] + 10 * d[1]), 0.0f};
  const Vec centre = landing(x, y);
  ASSERT_LT(centre[2], 0.0) << "the reflected ray goes down to the plane";

  BeginSample();
  std::memcpy(g->Pw, hit, sizeof hit);
  g->N[0] = g->N[1] = 0, g->N[2] = 1;
  g->prim = mirror;
  g->poly = FirstPolygonOf(mirror);
  const Vec unit = Normalised(d), out = Normalised(reflect(d));
  for (int k = 0; k < 3; ++k) g->unitI[k] = KtFloat(unit[k]);
  const KtFloat traced[3] = {KtFloat(out[0]), KtFloat(out[1]), KtFloat(out[2])};
  KtShaderRay ray{nullptr, traced};
  ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_REFLECTED_BEGIN, &ray), 0u);
  const double pw[3] = {centre[0], centre[1], centre[2]}, plane[3] = {0, 1, 0}, dpds[3] = {1, 0, 0},
               dpdt[3] = {0, 0, 1};
  Place(pw, plane, dpds, dpdt, 0.5, 0.5, x, y);
  KtAAContext *a = KiAAContextGet();
  ASSERT_EQ(a, KiAAContextGetShadingContext(KI_AA_RAY_REFLECTED));
  KtNat32 count = 0;
  KtFloat *points = nullptr;
  ASSERT_EQ(KiAAContextGetSPPCoordsPw(a, &count, &points), 0u);
  ASSERT_EQ(count, 4u);
  const double hx = Set()->footprint_half[0], hy = Set()->footprint_half[1];
  const Vec p1 = landing(x + hx, y + hy), p2 = landing(x + hx, y - hy);
  const Vec want[4] = {p1, p2, {2 * centre[0] - p1[0], -3, 2 * centre[2] - p1[2]},
                       {2 * centre[0] - p2[0], -3, 2 * centre[2] - p2[2]}};
  const double size = std::fabs(p1[0] - p2[0]) + std::fabs(p1[2] - p2[2]);
  ASSERT_GT(size, 1e-3);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(points[3 * i + k], want[i][k], 2e-3 * size) << i << " " << k;
  ASSERT_EQ(KiEventSignal(KI_SHADING_EVENT_REFLECTED_END, nullptr), 0u);
  EndSample();
  g->prim = g->poly = nullptr;
}

// With the environment-footprint mode, a cube map's reflection filters
// over the footprint of the pixel's first two corners: the faces' (u, v)
// of the view ray reflected about the corners' normals bound half-widths
// hu, hv (times the scale), whose spread max(2 hu, 2 hv) pi/2 the area
// lookup along the centre's reflection reads the same way.
class EnvironmentFootprintTest : public PixelProjectionTest {
 protected:
  void InstallBeforeShading() override {
    PixelProjectionTest::InstallBeforeShading();
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);  // the images of the faces
  }
};

TEST_F(EnvironmentFootprintTest, CubeReflectionsFilterOverThePixelsFirstTwoCorners) {
  Mode(0xF7Eu | KI_AA_MODE_ENVIRONMENT_FOOTPRINT);  // mip-mapped faces
  StartImage();
  KtImage *faces[6];
  for (KtNat32 f = 0; f < 6; ++f) {  // smooth bowls
    faces[f] = KiImageCreate();
    faces[f]->Width = faces[f]->Height = 64;
    ASSERT_EQ(KiImageAllocateData(faces[f]), 0u);
    for (KtNat32 y = 0; y < 64; ++y)
      for (KtNat32 x = 0; x < 64; ++x)
        for (KtNat32 k = 0; k < 3; ++k)
          static_cast<KtNat8 *>(faces[f]->Data)[y * faces[f]->RowOffset + 3 * x + k] =
              KtNat8(std::min(255.0, ((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5)) / 8 + 10 * f + 20 * k));
  }
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  for (KtImage *f : faces) KiImageDestroy(f);
  ASSERT_NE(cube, nullptr);

  KtPrim p = Square(true);
  const double x = 0.55, y = 0.45;
  const double t = std::tan(30.0 * M_PI / 180.0);
  const auto world = [t](double sx, double sy) { return Vec{10 * (-2 * t + sx * 4 * t), 10 * (t - sy * 2 * t), 0}; };
  const Vec centre = world(x, y);
  const Vec nc = Bilinear(centre[0], centre[1]);
  const double pw[3] = {centre[0], centre[1], 0}, n[3] = {nc[0], nc[1], nc[2]}, dpds[3] = {1, 0, 0},
               dpdt[3] = {0, 1, 0};
  Place(pw, n, dpds, dpdt, 0.5, 0.5, x, y);
  const Vec in = Normalised({centre[0], centre[1], -10});
  for (int k = 0; k < 3; ++k) g->unitI[k] = KtFloat(in[k]);
  g->E[0] = g->E[1] = 0, g->E[2] = 10;
  g->prim = p;
  g->poly = FirstPolygonOf(p);
  BeginSample();
  // The corners' normals as the context gives them: near the blend of the
  // square's normals at the pixel's corners (exactly so in the primary
  // polygon's test, where N is the plane's).
  KtAAContext *a = KiAAContextGet();
  ASSERT_NE(a, nullptr);
  KtNat32 count = 0;
  KtFloat *points = nullptr, *normals = nullptr;
  ASSERT_EQ(KiAAContextGetSPPCoordsPwN(a, &count, &points, &normals), 0u);
  ASSERT_GE(count, 2u);
  const double hw = Set()->footprint_half[0], hh = Set()->footprint_half[1];
  const Vec p1 = world(x + hw, y + hh), p2 = world(x + hw, y - hh);
  const Vec n1 = Bilinear(p1[0], p1[1]), n2 = Bilinear(p2[0], p2[1]);
  for (int k = 0; k < 3; ++k) {
    ASSERT_NEAR(normals[k], n1[k], 1e-3);
    ASSERT_NEAR(normals[3 + k], n2[k], 1e-3);
  }
  KtFloat R[3], R1[3], R2[3];
  KiReflect(R, g->unitI, g->N);
  KiReflect(R1, g->unitI, normals);
  KiReflect(R2, g->unitI, normals + 3);
  const KtInt32 face = kv_si_direction_face(R);
  KtFloat uc, vc, u[2], v[2];
  kv_si_face_uv(face, R, &uc, &vc);
  kv_si_face_uv(face, R1, &u[0], &v[0]);
  kv_si_face_uv(face, R2, &u[1], &v[1]);
  for (double scale : {1.0, 8.0}) {
    const double hu = std::max(std::max(std::fabs(uc - u[0]), std::fabs(uc - u[1])) * scale, 0.0005);
    const double hv = std::max(std::max(std::fabs(vc - v[0]), std::fabs(vc - v[1])) * scale, 0.0005);
    const double spread = std::max(2 * KtFloat(hu), 2 * KtFloat(hv)) * (M_PI / 2);
    ASSERT_GT(spread, (M_PI / 2) / 64) << "wider than a texel: the levels are read";
    KtFloat got[3] = {-1, -1, -1}, want[3], finest[3];
    KiAAEnvironmentSample(got, cube, scale);
    KiEnvironmentSample(want, cube, g->Pw, R, spread);
    KiEnvironmentSample(finest, cube, g->Pw, R, 0.0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2e-5f) << "scale " << scale << " channel " << k;
    EXPECT_GT(std::fabs(got[0] - finest[0]) + std::fabs(got[1] - finest[1]) + std::fabs(got[2] - finest[2]), 3e-3f)
        << "scale " << scale << ": blurred";
  }
  EndSample();
  g->prim = g->poly = nullptr;
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
}

}  // namespace
}  // namespace kishader_test
