// Ray casting against outside answers: Embree 3 on the same float
// triangles and rays, the one-leaf octree (every polygon in one list, so a
// brute-force walk of the same leaf test) at every depth and leaf limit,
// watertightness of a closed jittered sphere, and the edge cases.
#include <embree3/rtcore.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "raycore_fixture.h"
#include "support/diagnostics_support.h"
#include "support/sanitizers.h"
#include "ki/transform.h"

namespace raycore_test {
namespace {

constexpr size_t kScale = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 10 : 1;

// Embree's answer for one of our rays.
velum_test::EmbreeScene::Answer EmbreeTrace(const velum_test::EmbreeScene &embree, const Ray &r) {
  return embree.Trace(r.origin.data(), r.direction.data());
}

V3 Normal(const Soup &s, int k) {
  const V3 &a = s.vertices[s.indices[3 * k]], &b = s.vertices[s.indices[3 * k + 1]], &c = s.vertices[s.indices[3 * k + 2]];
  const double e[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double f[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  return Unit({KtFloat(e[1] * f[2] - e[2] * f[1]), KtFloat(e[2] * f[0] - e[0] * f[2]), KtFloat(e[0] * f[1] - e[1] * f[0])});
}

double Cos(const Ray &r, const V3 &n) {
  return std::fabs(double(r.direction[0]) * n[0] + double(r.direction[1]) * n[1] + double(r.direction[2]) * n[2]);
}

// Our hit lies on its polygon's boundary within the edge tolerance: the
// interior test counts a point as on an edge while its squared projected
// distance stays within the tolerance 1e-10, and projection shortens
// distances by up to sqrt(3).
bool OnOurEdge(const Soup &s, int k) {
  KtFloat P[3];
  KiRayTraceIntersect(nullptr, nullptr, P);
  return k >= 0 && EdgeDistance(s, k, P) < 2e-5;
}

class CastingTest : public RayCoreTest {
 protected:
  // Triangle number of each polygon of the scene's one mesh.
  std::map<KtPoly, int> Index(KtPrim p) {
    std::map<KtPoly, int> m;
    const std::vector<KtPoly> polys = Polygons(p);
    for (size_t k = 0; k < polys.size(); ++k) m[polys[k]] = int(k);
    return m;
  }

  // Compares every ray with Embree; the number of rays that both hit.
  size_t CompareWithEmbree(const Soup &soup, const std::vector<Ray> &rays, const char *what) {
    KtPrim mesh = Add(soup);
    const auto index = Index(mesh);
    EXPECT_EQ(index.size(), soup.Triangles());
    const velum_test::EmbreeScene embree(soup);
    EXPECT_EQ(KiRayTraceInitialise(), 0u);
    size_t both = 0, bad = 0;
    for (const Ray &r : rays) {
      const Hit ours = Trace(r);
      const velum_test::EmbreeScene::Answer theirs = EmbreeTrace(embree, r);
      const int k = ours.polygon ? index.at(ours.polygon) : -1;
      if (theirs.triangle < 0 && k < 0) continue;
      if (theirs.triangle < 0 || k < 0) {
        // a miss on one side only: a ray the caster skips as parallel, or a grazing edge hit
        const int tri = theirs.triangle >= 0 ? theirs.triangle : k;
        bool edge = OnOurEdge(soup, k);
        if (theirs.triangle >= 0) {
          const KtFloat P[3] = {r.origin[0] + theirs.t * r.direction[0], r.origin[1] + theirs.t * r.direction[1],
                                r.origin[2] + theirs.t * r.direction[2]};
          edge = edge || EdgeDistance(soup, theirs.triangle, P) < 1e-5;
        }
        if (Cos(r, Normal(soup, tri)) <= 1e-6 || edge) continue;
        if (++bad < 5) ADD_FAILURE() << what << ": ours " << k << " embree " << theirs.triangle << " t " << theirs.t;
        continue;
      }
      ++both;
      const double cosine = std::max(Cos(r, Normal(soup, theirs.triangle)), 1e-3);
      const double tolerance = 1e-5 * (1 + theirs.t) / cosine;
      const bool same_t = std::fabs(ours.t - theirs.t) <= tolerance;
      const bool same_triangle = k == theirs.triangle || ShareCorner(soup, k, theirs.triangle);
      if (!(same_t && same_triangle) && !OnOurEdge(soup, k) && ++bad < 5)
        ADD_FAILURE() << what << ": t " << ours.t << " against " << theirs.t << ", triangle " << k << " against "
                      << theirs.triangle;
    }
    EXPECT_EQ(bad, 0u) << what;
    return both;
  }

  std::vector<Hit> TraceAll(const std::vector<Ray> &rays) {
    std::vector<Hit> out;
    out.reserve(rays.size());
    for (const Ray &r : rays) out.push_back(Trace(r));
    return out;
  }
};

TEST_F(CastingTest, MatchesEmbreeOnATriangleSoup) {
  const Soup soup = RandomSoup(10000 / KtNat32(kScale), 7);
  const size_t both = CompareWithEmbree(soup, RandomRays(100000 / kScale, 11), "soup");
  EXPECT_GT(both, 1000 / kScale);  // the comparison saw real hits
}

TEST_F(CastingTest, MatchesEmbreeOnAPerturbedSphereWithGrazingAndCornerRays) {
  const Soup soup = Sphere(60, 80, 1.0f, 0.01f, 3);
  std::vector<Ray> rays = RandomRays(20000 / kScale, 5, 2.0f);
  std::mt19937 g(9);
  std::uniform_real_distribution<KtFloat> u(-1, 1);
  for (KtNat32 k = 0; k < soup.Triangles(); k += 7) {
    const V3 &a = soup.vertices[soup.indices[3 * k]], &b = soup.vertices[soup.indices[3 * k + 1]];
    const V3 mid = {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    const V3 from = {3 * u(g), 3 * u(g), 3 * u(g)};
    rays.push_back({from, Unit({mid[0] - from[0], mid[1] - from[1], mid[2] - from[2]})});  // through an edge
    rays.push_back({from, Unit({a[0] - from[0], a[1] - from[1], a[2] - from[2]})});        // through a vertex
    const V3 n = Normal(soup, int(k));
    rays.push_back({{mid[0] - 2 * n[1], mid[1] + 2 * n[0], mid[2]}, Unit({n[1], -n[0], 0.001f})});  // grazing
  }
  EXPECT_GT(CompareWithEmbree(soup, rays, "sphere"), rays.size() / 4);
}

TEST_F(CastingTest, MatchesEmbreeOnSlivers) {
  Soup soup;
  std::mt19937 g(21);
  std::uniform_real_distribution<KtFloat> u(-1, 1);
  for (int i = 0; i < 2000; ++i) {
    const V3 a = {u(g), u(g), u(g)}, d = Unit({u(g), u(g), u(g)});
    const KtFloat w = 1e-3f * (1 + u(g));
    const V3 b = {a[0] + 0.5f * d[0], a[1] + 0.5f * d[1], a[2] + 0.5f * d[2]};
    const V3 c = {a[0] + 0.25f * d[0] + w, a[1] + 0.25f * d[1] - w, a[2] + 0.25f * d[2] + w};
    for (const V3 &p : {a, b, c}) {
      soup.vertices.push_back(p);
      soup.indices.push_back(KtNat32(soup.vertices.size() - 1));
    }
  }
  CompareWithEmbree(soup, RandomRays(50000 / kScale, 23), "slivers");
}

// Depth 0 keeps every polygon in the root leaf: the same leaf test over the
// whole scene. Every depth and leaf limit must give the same hits, and so
// must a leaf tested from its entries instead of its copied slots: at
// depth 0 a budget of 1 grows only to cover the octree's own records,
// leaving no room for the root leaf's copy.
TEST_F(CastingTest, EveryDepthAndLeafLimitFindsWhatOneLeafFinds) {
  for (unsigned part = 0; part < 6; ++part) Add(RandomSoup(500, 31 + part, 0.1f));  // pending boxes overlap
  const std::vector<Ray> rays = RandomRays(4000 / kScale, 37);
  SetNat(KI_CONTROL_RAY_CORE_DEPTH, 0);
  const std::vector<Hit> reference = TraceAll(rays);
  size_t hits = 0;
  for (const Hit &h : reference) hits += h.polygon != nullptr;
  EXPECT_GT(hits, rays.size() / 10);
  struct Case {
    KtNat32 depth, leaf, budget;
  };
  for (const Case &c : {Case{1, 8, 0x10000000}, Case{3, 1, 0x10000000}, Case{8, 8, 0x10000000}, Case{8, 1, 1}, Case{0, 8, 1},
                        Case{12, 8, 0x10000000}, Case{15, 1, 0x10000000}, Case{20, 8, 0x10000000}}) {
    KiRayTraceTerminate();
    SetNat(KI_CONTROL_RAY_CORE_DEPTH, c.depth);
    SetNat(KI_CONTROL_RAY_CORE_LEAF_LIMIT, c.leaf);
    SetNat(KI_CONTROL_RAY_CORE_MEMORY_BUDGET, c.budget);
    const std::vector<Hit> got = TraceAll(rays);
    size_t differ = 0;
    for (size_t i = 0; i < rays.size(); ++i)
      if (got[i].polygon != reference[i].polygon || got[i].t != reference[i].t) ++differ;
    EXPECT_EQ(differ, 0u) << "depth " << c.depth << " leaf limit " << c.leaf << " budget " << c.budget;
  }
}

// The scalar path (VELUM_RAY_LANES=1: every entry to the exact test)
// and the leaves' pre-test in four SSE lanes and, where the CPU has them,
// eight AVX2 lanes answer the same hit for every ray, the distance bit for
// bit: a soup and a closed sphere round it, the rays from inside, each
// octree refined from nothing: 10^6 rays (10^5 under the sanitizers).
TEST_F(CastingTest, ScalarAndVectorPreTestsAnswerTheSameHits) {
  Add(RandomSoup(20000 / KtNat32(kScale), 41));
  Add(Sphere(120, 160, 2.0f, 0.0f, 43));
  const std::vector<Ray> rays = RandomRays(1000000 / kScale, 47, 1.1f);  // origins within 1.1 sqrt(3) < 2
  KtData off = Cell(KI_TYPE_BOOLEAN, 0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_KEEP_OCTREE, &off), 0u);
  const auto traced = [&](const char *lanes) {
    KiRayTraceTerminate();
    EXPECT_EQ(lanes ? setenv("VELUM_RAY_LANES", lanes, 1) : unsetenv("VELUM_RAY_LANES"), 0);
    std::vector<Hit> hits = TraceAll(rays);
    EXPECT_EQ(unsetenv("VELUM_RAY_LANES"), 0);
    return hits;
  };
  const std::vector<Hit> scalar = traced("1");
  size_t hits = 0;
  for (const Hit &h : scalar) hits += h.polygon != nullptr;
  EXPECT_EQ(hits, rays.size()) << "every ray from inside the closed sphere hits";
  std::vector<const char *> widths = {"4"};
  if (__builtin_cpu_supports("avx2")) widths.push_back(nullptr);  // the CPU's own: eight
  for (const char *lanes : widths) {
    const std::vector<Hit> got = traced(lanes);
    size_t differ = 0;
    for (size_t i = 0; i < rays.size(); ++i)
      if (got[i].polygon != scalar[i].polygon || std::memcmp(&got[i].t, &scalar[i].t, sizeof(KtDouble))) ++differ;
    EXPECT_EQ(differ, 0u) << (lanes ? lanes : "8") << " lanes";
  }
}

// Gather rays (a cosine-distributed hemisphere over a floor under a wall
// and a cloud of small triangles, as the irradiance cache casts them): the
// visibility call, on a cold octree, answers every ray with the polygon
// and the distance, bit for bit, that the shading call then records for it.
TEST_F(CastingTest, GatherRaysAnswerOnTheVisibilityCallWhatTheShadingCallFinds) {
  Soup floor, wall, cloud = RandomSoup(4000 / KtNat32(kScale), 7, 0.05f);
  floor.vertices = {{-30, -30, 0}, {30, -30, 0}, {0, 30, 0}};
  floor.indices = {0, 1, 2};
  wall.vertices = {{-20, 0, 0}, {20, 0, 0}, {20, 0, 1}, {-20, 0, 1}};
  wall.indices = {0, 1, 2, 0, 2, 3};
  for (auto &v : cloud.vertices) v = {v[0] * 3, v[1] * 3 + 4, v[2] + 2.5f};
  for (const Soup *part : {&floor, &wall, &cloud}) Add(*part);
  std::mt19937 g(3);
  std::uniform_real_distribution<KtFloat> u(0, 1), x(-2, 2), y(-1, 6);
  std::vector<Ray> rays(100000 / kScale);
  for (Ray &r : rays) {
    const KtFloat radius = std::sqrt(u(g)), phi = 6.2831853f * u(g);
    r = {{x(g), y(g), 1e-3f}, {radius * std::cos(phi), radius * std::sin(phi), std::sqrt(1 - radius * radius)}};
  }
  const std::vector<Hit> seen = TraceAll(rays);
  size_t hits = 0, differ = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    KtFloat colour[3];
    KvRayTraceShade(colour, KI_RAY_CORE_KIND_GENERAL, rays[i].origin.data(), rays[i].direction.data(), 0, 1e20, 1.0);
    const KtPoly shaded = KiRayTraceIntersectPolygon();
    const KtDouble t = shaded ? KiRayTraceIntersectDistance() : 0;
    hits += seen[i].polygon != nullptr;
    if (shaded != seen[i].polygon || std::memcmp(&t, &seen[i].t, sizeof t)) ++differ;
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(hits, rays.size() / 10) << "the wall and the cloud are hit";
  EXPECT_LT(hits, rays.size() - rays.size() / 10) << "the sky is seen";
}

// Meshes with a point that is not a number or infinite are refused where
// they are made, with a word; a scene primitive whose bounds are not
// finite is skipped, never converted to grid cells; the scene traces as
// it did without them.
TEST_F(CastingTest, NonFiniteGeometryIsRefusedAndTheSceneTracesAsBefore) {
  Add(RandomSoup(200, 53, 0.2f));
  const std::vector<Ray> rays = RandomRays(500, 59);
  const std::vector<Hit> reference = TraceAll(rays);
  KiRayTraceTerminate();
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN(), inf = std::numeric_limits<KtFloat>::infinity();
  struct Case {
    const char *what;
    void (*spoil)(Soup &, KtFloat, KtFloat);
  } cases[] = {
      {"one corner not a number", [](Soup &s, KtFloat n, KtFloat) { s.vertices[1][2] = n; }},
      {"one corner infinite", [](Soup &s, KtFloat, KtFloat i) { s.vertices[2][0] = -i; }},
      {"every point not a number", [](Soup &s, KtFloat n, KtFloat) {
         for (V3 &v : s.vertices) v = {n, n, n};
       }},
  };
  velum_test::DiagnosticRecorder log;
  for (const Case &c : cases) {
    Soup bad = Quad3();
    c.spoil(bad, nan, inf);
    log.Seen().clear();
    EXPECT_EQ(velum_test::MeshOf(bad, true), nullptr) << c.what;
    const auto refused = log.With(KI_GEOMETRY_MSG_NON_FINITE_POINT);
    ASSERT_EQ(refused.size(), 1u) << c.what;
    EXPECT_EQ(refused[0].status, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(refused[0].Text(0), "KiPrimitiveCreateMesh");
  }
  // A primitive whose stored bounds say NaN, as a damaged scene could.
  KtPrim odd = Add(Quad3());
  ASSERT_NE(odd, nullptr);
  const KtFloat box[6] = {nan, 1, -1, 1, -inf, inf};
  ASSERT_EQ(KiPrimitiveSetBounds(odd, box), 0u);
  const std::vector<Hit> got = TraceAll(rays);
  size_t differ = 0;
  for (size_t i = 0; i < rays.size(); ++i)
    if (got[i].polygon != reference[i].polygon || got[i].t != reference[i].t) ++differ;
  EXPECT_EQ(differ, 0u);
}

// Past the deepest grid the depth is clamped with a warning, the whole
// word read: 32 and above once wrapped to shallow grids without a word.
TEST_F(CastingTest, DepthsPastTheDeepestGridClampWithAWarning) {
  Add(Quad3());
  const Ray down{{0.25f, 0.5f, 3}, {0, 0, -1}};
  SetNat(KI_CONTROL_RAY_CORE_DEPTH, 15);
  const Hit reference = Trace(down);
  ASSERT_NE(reference.polygon, nullptr);
  velum_test::DiagnosticRecorder log;
  EXPECT_TRUE(log.With(1401).empty());
  for (KtNat32 depth : {16u, 31u, 32u, 33u, 47u, 0xFFFFFFFFu}) {
    KiRayTraceTerminate();
    SetNat(KI_CONTROL_RAY_CORE_DEPTH, depth);
    log.Seen().clear();
    const Hit got = Trace(down);
    EXPECT_EQ(got.polygon, reference.polygon) << depth;
    EXPECT_EQ(got.t, reference.t) << depth;
    const auto warned = log.With(1401);
    ASSERT_EQ(warned.size(), 1u) << depth;
    EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
    EXPECT_EQ(warned[0].Nat(0), depth);
    EXPECT_EQ(warned[0].Nat(1), 15u);
  }
}

// Quads of a height field, each cell's corners jittered off its plane (a
// hit lies on the plane, which may leave the corners' box): the pre-test
// culls them by their boxes, the shadow query takes no pre-test and tests
// every quad it meets. So a visibility hit has no occluder nearer than it,
// and a visibility miss none at all.
TEST_F(CastingTest, WarpedQuadsCulledByTheirBoxesLoseNoHit) {
  constexpr KtNat32 kCells = 60;
  std::mt19937 g(41);
  std::uniform_real_distribution<KtFloat> jitter(-0.05f, 0.05f);
  std::vector<V3> points;
  for (KtNat32 j = 0; j <= kCells; ++j)
    for (KtNat32 i = 0; i <= kCells; ++i) {
      const KtFloat x = -1 + 2.0f * i / kCells, y = -1 + 2.0f * j / kCells;
      points.push_back({x, y, KtFloat(0.3 * std::sin(3 * x) * std::cos(2 * y)) + jitter(g)});
    }
  std::vector<KtNat32> corners(kCells * kCells, 4), indices;
  for (KtNat32 j = 0; j < kCells; ++j)
    for (KtNat32 i = 0; i < kCells; ++i) {
      const KtNat32 a = j * (kCells + 1) + i;
      indices.insert(indices.end(), {a, a + 1, a + kCells + 2, a + kCells + 1});
    }
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = points.data();
  KtPrim mesh = KiPrimitiveCreateMesh(KtNat32(corners.size()), nullptr, corners.data(), indices.data(), 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  KiPrimitiveSetSidedness(mesh, 1);
  fake_render_list::g_list = KiPrimitiveReferenceCreate(mesh);
  ASSERT_EQ(KiRayTraceInitialise(), 0u);
  size_t hits = 0, nearer = 0, missed = 0;
  for (const Ray &r : RandomRays(20000 / kScale, 43, 1.2f)) {
    const KtFloat *o = r.origin.data(), *d = r.direction.data();
    if (KiRayTraceVisibility(o, d, 0, 1e20, nullptr)) {
      ++hits;
      const KtDouble t = KiRayTraceIntersectDistance();
      if (t > 1e-3 && KvRayTraceShadow(o, d, 0, t - 1e-4 * (1 + t), nullptr) != 0) ++nearer;
    } else if (KvRayTraceShadow(o, d, 0, 1e20, nullptr) != 0) {
      ++missed;
    }
  }
  EXPECT_GT(hits, 20000 / kScale / 10);
  EXPECT_EQ(nearer, 0u) << "quads in front of the visibility hit";
  EXPECT_EQ(missed, 0u) << "quads on rays that visibility says miss";
}

TEST_F(CastingTest, AClosedJitteredSphereIsWatertight) {
  const Soup soup = Sphere(201, 200, 1.0f, 0.01f, 41);
  ASSERT_GE(soup.Triangles(), 80000u);
  Add(soup);
  std::mt19937 g(43);
  std::uniform_real_distribution<KtFloat> u(-0.5f, 0.5f);
  std::normal_distribution<KtFloat> n;
  size_t missed = 0;
  for (size_t i = 0; i < 200000 / kScale; ++i) {
    const Ray r{{u(g), u(g), u(g)}, Unit({n(g), n(g), n(g)})};
    missed += Trace(r).polygon == nullptr;
  }
  EXPECT_EQ(missed, 0u) << "random rays from inside";
  missed = 0;
  for (KtNat32 k = 0; k < soup.Triangles(); k += KtNat32(kScale)) {
    const V3 &a = soup.vertices[soup.indices[3 * k]], &b = soup.vertices[soup.indices[3 * k + 1]];
    missed += Trace({{0, 0, 0}, Unit(a)}).polygon == nullptr;
    missed += Trace({{0, 0, 0}, Unit({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2})}).polygon == nullptr;
  }
  EXPECT_EQ(missed, 0u) << "rays through vertices and edge midpoints";
}

// ---- edge cases ----

Soup Quad(KtFloat z, bool flipped = false) {
  Soup s;
  s.vertices = {{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}};
  s.indices = flipped ? std::vector<KtNat32>{0, 2, 1, 0, 3, 2} : std::vector<KtNat32>{0, 1, 2, 0, 2, 3};
  return s;
}

TEST_F(CastingTest, FarBeforeNearAndADisabledTracerHitNothing) {
  Add(Quad(1));
  const Ray up{{0.1f, 0.2f, 0}, {0, 0, 1}};
  EXPECT_NE(Trace(up).polygon, nullptr);
  EXPECT_DOUBLE_EQ(Trace(up).t, 1.0);
  EXPECT_EQ(Trace(up, 5, 2).polygon, nullptr);
  EXPECT_EQ(Trace(up, 0, 0.5).polygon, nullptr);
  KtData off = Cell(KI_TYPE_BOOLEAN, 0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_ENABLED, &off), 0u);
  EXPECT_EQ(Trace(up).polygon, nullptr);
}

TEST_F(CastingTest, IntersectAfterAMissKeepsTheLastPoint) {
  Add(Quad(2));
  ASSERT_NE(Trace({{0.25f, 0.5f, 0}, {0, 0, 1}}).polygon, nullptr);
  KtPrim prim = nullptr;
  KtPoly poly = nullptr;
  KtFloat point[3];
  EXPECT_EQ(KiRayTraceIntersect(&prim, &poly, point), 0u);
  EXPECT_NE(prim, nullptr);
  EXPECT_EQ(point[0], 0.25f);
  EXPECT_EQ(point[2], 2.0f);
  ASSERT_EQ(Trace({{0.25f, 0.5f, 0}, {0, 0, -1}}).polygon, nullptr);
  EXPECT_EQ(KiRayTraceIntersect(&prim, &poly, point), 0u);
  EXPECT_EQ(prim, nullptr);
  EXPECT_EQ(poly, nullptr);
  EXPECT_EQ(point[2], 2.0f);
}

// Two coplanar polygons at one distance: the one facing the ray (the
// smaller denominator) wins, in either order.
TEST_F(CastingTest, CoplanarTiesGoToThePolygonFacingTheRay) {
  for (bool flipped_first : {false, true}) {
    KiRayTraceTerminate();
    if (fake_render_list::g_list) KiPrimitiveReferenceDestroy(fake_render_list::g_list, 1);
    fake_render_list::g_list = nullptr;
    Add(Quad(1, flipped_first));
    Add(Quad(1, !flipped_first));
    const Ray down{{0.3f, -0.2f, 5}, {0, 0, -1}};
    KtPoly hit = Trace(down).polygon;
    ASSERT_NE(hit, nullptr);
    KtData plane{};
    ASSERT_EQ(KiPolygonGetProperty(nullptr, hit, KI_PROP_POLY_PLANE, &plane), 0u);
    EXPECT_GT(static_cast<KtFloat *>(plane.value.ptr)[2], 0.0f) << "flipped first " << flipped_first;
  }
}

// A point outside the triangle but within the interior tolerance (a
// squared distance) of an edge or a corner is on its boundary: the test
// that passes over points beyond the corners' box must not take them.
TEST_F(CastingTest, PointsWithinTheToleranceOutsideATriangleAreOnItsBoundary) {
  Soup s;  // the triangle, and a wide one behind it that makes the octree's box cover every ray
  s.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {-2, -2, 3}, {4, -2, 3}, {-2, 4, 3}};
  s.indices = {0, 1, 2, 3, 4, 5};
  Add(s);
  struct Case {
    KtDouble tolerance;
    KtFloat x, y;
    bool hit;
  };
  for (const Case &c : {Case{1e-4, -0.005f, 0.5f, true}, Case{1e-4, -0.02f, 0.5f, false},  // 0.01 from an edge
                        Case{1e-4, 1.006f, -0.003f, true}, Case{1e-4, 1.009f, -0.009f, false},  // from a corner
                        Case{1e-4, 0.5f, 0.507f, true}, Case{1e-4, 0.5f, 0.52f, false},  // the slanted edge
                        Case{1e-10, -2e-6f, 0.5f, true}, Case{1e-10, -3e-5f, 0.5f, false}}) {
    KiRayTraceTerminate();
    KtData d{};
    d.type = KI_TYPE_DOUBLE;
    d.value.f64 = c.tolerance;
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_INTERIOR_TOLERANCE, &d), 0u);
    const Ray up{{c.x, c.y, 0}, {0, 0, 1}};
    const Hit h = Trace(up);
    ASSERT_NE(h.polygon, nullptr);
    EXPECT_NEAR(h.t, c.hit ? 1 : 3, 1e-6) << "tolerance " << c.tolerance << " at " << c.x << ", " << c.y;
  }
}

TEST_F(CastingTest, ShadowNextWalksTheOccludersNearestFirst) {
  Add(Quad(1));
  Add(Quad(2));
  Add(Quad(3));
  const KtFloat o[3] = {0.3f, -0.2f, 0}, d[3] = {0, 0, 1};  // off the quads' diagonals
  EXPECT_EQ(KvRayTraceShadow(o, d, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 10, nullptr), 1.0f);
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 10, nullptr), 0.0f);
  EXPECT_EQ(KvRayTraceShadow(o, d, 0, 2.5, nullptr), 1.0f) << "a fresh shadow ray starts over";
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 2.5, nullptr), 1.0f);
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 2.5, nullptr), 0.0f) << "the third quad lies beyond far";
}

// Shadow-next takes the stamp of the query before it, whatever its kind:
// the entries that query tested are skipped, also those a visibility
// query passed by without an exact test (their stamps are put off).
TEST_F(CastingTest, ShadowNextSkipsWhatTheQueryBeforeItTested) {
  UseOctree(true);  // which entries a ray tests is the octree's leaf
  Add(Quad(1));  // one leaf of two triangles: every ray into the grid tests both
  const KtFloat o[3] = {0.3f, -0.2f, 0}, d[3] = {0, 0, 1};
  const KtFloat beside[3] = {1.002f, 0, 0};  // in the padded grid, 0.002 beyond both triangles' boxes
  const KtFloat away[3] = {5, 5, 0};          // never in the grid
  EXPECT_EQ(KiRayTraceVisibility(beside, d, 0, 10, nullptr), nullptr);
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 10, nullptr), 0.0f) << "both tested by the visibility ray";
  EXPECT_EQ(KiRayTraceVisibility(away, d, 0, 10, nullptr), nullptr);
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 10, nullptr), 1.0f) << "that visibility ray tested neither";
  EXPECT_EQ(KvRayTraceShadowNext(o, d, 0, 10, nullptr), 0.0f) << "the occluder just returned is skipped";
  EXPECT_EQ(KvRayTraceShadow(o, d, 0, 10, nullptr), 1.0f);
}

// A one-sided face stops a shadow ray from either side (a roof stops the
// light from the room its front faces); only a primitive that casts no
// shadows lets it through.
TEST_F(CastingTest, BackFacesOfOneSidedPrimitivesAreInvisibleAndEitherSideCastsShadows) {
  KtPrim quad = Add(Quad(1, true), false);  // one-sided, its normal down towards the origin
  const KtFloat o[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  EXPECT_NE(KiRayTraceVisibility(o, up, 0, 10, nullptr), nullptr) << "normal against the ray: seen";
  const KtFloat high[3] = {0, 0, 2}, down[3] = {0, 0, -1};
  EXPECT_EQ(KiRayTraceVisibility(high, down, 0, 10, nullptr), nullptr) << "its back: invisible";
  EXPECT_EQ(KvRayTraceShadow(high, down, 0, 10, nullptr), 1.0f) << "turning its back to the origin casts";
  EXPECT_EQ(KvRayTraceShadow(o, up, 0, 10, nullptr), 1.0f) << "its front, seen from the origin, casts too";
  KiRayTraceTerminate();
  ASSERT_EQ(KiPrimitiveSetFlags(quad, KiPrimitiveGetFlags(quad) | KI_PRIM_FLAG_NO_SHADOW_CAST), 0u);
  EXPECT_EQ(KvRayTraceShadow(o, up, 0, 10, nullptr), 0.0f) << "a primitive that casts no shadows";
  EXPECT_EQ(KvRayTraceShadow(high, down, 0, 10, nullptr), 0.0f);
}

// A primitive that carries a transform is traced where the transform puts
// it (the model's base expansion), and its expansion goes with the frame.
class TransformedCastingTest : public CastingTest {
 protected:
  void InstallModules() override {
    CastingTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);
  }
};

TEST_F(TransformedCastingTest, ATransformedMeshIsHitWhereItsTransformPutsIt) {
  KtPrim moved = Add(Quad(1));
  ASSERT_NE(moved, nullptr);
  KtTransform t = KiTransformCreate();
  const KtDouble by[3] = {5, 0, 2};
  ASSERT_EQ(KiTransformTranslate(t, by), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(moved, t), 0u);
  KiTransformDestroy(t);
  ASSERT_NE(KiPrimitiveGetFlags(moved) & KI_PRIM_FLAG_TRANSFORMED, 0u);
  Add(Quad(2));  // one as it stands beside it
  for (int frame = 0; frame < 2; ++frame) {
    const Hit there = Trace({{5.1f, 0.2f, 0}, {0, 0, 1}});
    EXPECT_NE(there.polygon, nullptr) << "frame " << frame;
    EXPECT_NEAR(there.t, 3.0, 1e-6);
    EXPECT_DOUBLE_EQ(Trace({{0.1f, 0.2f, 0}, {0, 0, 1}}).t, 2.0) << "the untransformed quad at z = 1 is not there";
    EXPECT_EQ(Trace({{5.1f, 0.2f, 4}, {0, 0, 1}}).polygon, nullptr);
    EXPECT_EQ(KiRayTraceTerminate(), 0u);
    EXPECT_EQ(KiPrimitiveGetFlags(moved) & KI_PRIM_FLAG_RETAINED, 0u) << "its expansion contracted with the frame";
  }
}

TEST_F(CastingTest, AnEmptySceneBuildsNoOctreeAndMisses) {
  EXPECT_EQ(KiRayTraceInitialise(), 0u);
  EXPECT_EQ(Trace({{0, 0, 0}, {1, 0, 0}}).polygon, nullptr);
}

}  // namespace
}  // namespace raycore_test
