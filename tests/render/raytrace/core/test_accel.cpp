// The accelerator's queries against the octree's on the same scene and
// rays: random and coherent rays on a triangle soup, a jittered sphere of
// triangles and one of warped four-cornered facets, random four-cornered
// polygons (convex, warped, concave, crossed, needle-cornered) and
// transformed copies of a mesh (the model's instances), visibility and
// shadow queries. A hit's distance is the octree's within 1e-4 relative,
// and its polygon the octree's but in counted rays, each a tie the two
// meet in another order (the same t within epsilon); the count is printed.
// A kept scene whose one mesh of several moved in place enters that mesh
// alone again (but once the entries left behind would outnumber the live
// ones) and answers as a fresh scene (the unchanged scene's kept
// scene: test_kept_octree.cpp, on either path). The floats given to
// Embree as bounds are the nearest not below or above a double, as the
// maths library's next float finds them.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ki/transform.h"
#include "raycore_fixture.h"
#include "render/raytrace/core/raycore_private.h"
#include "support/sanitizers.h"
#include "system/kit/embree_device.h"

namespace raycore_test {
namespace {

constexpr size_t kAccelRays = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 20000 : 200000;

// A transformed mesh's polygons are made anew by each render's expansion:
// a hit's polygon is known by its plane.
struct PathAnswer {
  KtPoly polygon;
  KtDouble t;
  KtFloat shadow;
  std::array<KtFloat, 4> plane;
};

// Rays from one eye through a grid over the scene's middle: neighbours
// walk the same nodes.
std::vector<Ray> CoherentRays(size_t count) {
  std::vector<Ray> rays;
  const size_t side = size_t(std::sqrt(double(count)));
  for (size_t j = 0; j < side; ++j)
    for (size_t i = 0; i < side; ++i) {
      const KtFloat x = -1.2f + 2.4f * KtFloat(i) / KtFloat(side), y = -1.2f + 2.4f * KtFloat(j) / KtFloat(side);
      rays.push_back({{0.1f, 0.05f, -4}, Unit({x - 0.1f, y - 0.05f, 4})});
    }
  return rays;
}

class AccelTest : public RayCoreTest {
 public:
  using RayCoreTest::Add;
  void InstallModules() override {
    RayCoreTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);
  }

  std::vector<PathAnswer> Render(bool octree, const std::vector<Ray> &rays) {
    UseOctree(octree);
    EXPECT_EQ(KiRayTraceInitialise(), 0u);
    std::vector<PathAnswer> out(rays.size());
    for (size_t i = 0; i < rays.size(); ++i) {
      const Hit h = Trace(rays[i]);
      std::array<KtFloat, 4> plane{};
      if (h.polygon) {
        KtData cell{};
        EXPECT_EQ(KiPolygonGetProperty(KiRayTraceIntersectPrimitive(), h.polygon, KI_PROP_POLY_PLANE, &cell), 0u);
        std::memcpy(plane.data(), cell.value.ptr, sizeof plane);
      }
      out[i] = {h.polygon, h.t, KvRayTraceShadow(rays[i].origin.data(), rays[i].direction.data(), 0, 2.0, nullptr), plane};
    }
    EXPECT_EQ(KiRayTraceTerminate(), 0u);
    return out;
  }

  // Both paths on the rays; the rays whose polygon differs (each a tie).
  size_t Compare(const std::vector<Ray> &rays, const char *what) {
    const std::vector<PathAnswer> octree = Render(true, rays), accel = Render(false, rays);
    size_t hits = 0, differ = 0, bad = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
      const PathAnswer &a = octree[i], &b = accel[i];
      hits += a.polygon != nullptr;
      const bool same_t = (a.polygon != nullptr) == (b.polygon != nullptr) &&
                          std::fabs(a.t - b.t) <= 1e-4 * std::max(1.0, std::fabs(a.t));
      if (!same_t || a.shadow != b.shadow) {
        if (++bad < 5)
          ADD_FAILURE() << what << " ray " << i << ": octree t " << a.t << " shadow " << a.shadow << ", accelerator t "
                        << b.t << " shadow " << b.shadow;
        continue;
      }
      if (a.plane != b.plane) {
        ++differ;
        EXPECT_LE(std::fabs(a.t - b.t), 2 * 1e-5) << what << " ray " << i << ": a polygon differs only in a tie";
      }
    }
    EXPECT_EQ(bad, 0u) << what;
    EXPECT_GT(hits, rays.size() / 10) << what << ": the rays meet the scene";
    std::printf("%s: %zu rays, %zu hits, %zu with another polygon than the octree's\n", what, rays.size(), hits, differ);
    return differ;
  }

  void Moved(const Soup &soup, const KtDouble by[3]) {
    KtPrim p = Add(soup);
    KtTransform t = KiTransformCreate();
    const KtDouble origin[3] = {0, 0, 0}, axis[3] = {0.3, 1, 0.2};
    ASSERT_EQ(KiTransformRotateAxis(t, origin, axis, 23), 0u);
    ASSERT_EQ(KiTransformTranslate(t, by), 0u);
    ASSERT_EQ(KiPrimitiveSetTransform(p, t), 0u);
    KiTransformDestroy(t);
  }
};

TEST(EmbreeFloats, TheNearestFloatsNotBelowAndNotAboveADouble) {
  auto up = [](double x) {
    const float f = float(x);
    return double(f) < x ? std::nextafter(f, HUGE_VALF) : f;
  };
  auto down = [](double x) {
    const float f = float(x);
    return double(f) > x ? std::nextafter(f, -HUGE_VALF) : f;
  };
  const float tiny = std::numeric_limits<float>::denorm_min(), least = std::numeric_limits<float>::min();
  const float most = std::numeric_limits<float>::max();
  std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 1.0 + 1e-12, -1.0 - 1e-12, 1e-50, -1e-50, tiny, -tiny,
                            tiny * 1.5, -tiny * 1.5, least, least * (1 - 1e-9), -least * (1 + 1e-9), most,
                            double(most) * (1 + 1e-12), -double(most) * (1 + 1e-12), 1e300, -1e300, HUGE_VAL, -HUGE_VAL};
  uint64_t seed = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    xs.push_back(std::ldexp(double(int64_t(seed >> 11)) - 0x1p52, int((seed >> 3) % 300) - 200));
  }
  for (double x : xs) {
    SCOPED_TRACE(x);
    EXPECT_EQ(std::bit_cast<uint32_t>(KvEmbreeFloatUp(x)), std::bit_cast<uint32_t>(up(x)));
    EXPECT_EQ(std::bit_cast<uint32_t>(KvEmbreeFloatDown(x)), std::bit_cast<uint32_t>(down(x)));
  }
}

TEST_F(AccelTest, HitsAreTheOctreesOnSoupSpheresQuadsAndInstances) {
  const struct {
    const char *what;
    std::function<void(AccelTest *)> scene;
  } scenes[] = {
      {"soup", [](AccelTest *t) { t->Add(RandomSoup(20000, 5)); }},
      {"sphere", [](AccelTest *t) { t->Add(Sphere(100, 200, 1, 0.02f, 3)); }},
      {"warped quads", [](AccelTest *t) { t->Add(velum_test::QuadSphere(100, 200, 1, 0.02f, 4)); }},
      {"random quads", [](AccelTest *t) { t->Add(velum_test::RandomQuads(20000, 6)); }},
      {"instances",
       [](AccelTest *t) {
         const Soup s = Sphere(20, 40, 0.4f, 0.02f, 9);
         for (KtDouble x : {-0.8, 0.0, 0.8}) {
           const KtDouble by[3] = {x, 0.3 * x, 0.1};
           t->Moved(s, by);
         }
       }},
  };
  size_t differ = 0, rays = 0;
  for (const auto &s : scenes) {
    SCOPED_TRACE(s.what);
    KiRayTraceTerminate();
    if (fake_render_list::g_list) KiPrimitiveReferenceDestroy(fake_render_list::g_list, 1);
    fake_render_list::g_list = nullptr;
    s.scene(this);
    const std::vector<Ray> random = RandomRays(kAccelRays, 17), coherent = CoherentRays(kAccelRays);
    differ += Compare(random, (std::string(s.what) + ", random").c_str());
    differ += Compare(coherent, (std::string(s.what) + ", coherent").c_str());
    rays += random.size() + coherent.size();
  }
  EXPECT_LE(differ, rays / 10000) << "ties the two meet in another order are rare";
}

// Each point-test tolerance answers on the accelerator as on the octree
// (the default, none, a negative one, the default again), each scene kept
// for the next.
// A wide one meets points beyond a triangle's box, which the octree tests
// only in the leaves the box meets: there the accelerator's hit is never
// farther than the octree's.
TEST_F(AccelTest, EveryToleranceAnswersAsTheOctree) {
  Add(RandomSoup(3000, 8, 0.2f));
  Add(velum_test::RandomQuads(3000, 9, 0.2f));
  const std::vector<Ray> rays = RandomRays(20000, 6);
  const struct {
    KtDouble tolerance;
    bool same;
  } cases[] = {{1e-10, true}, {0, true}, {-1e-10, true}, {-1e-3, false}, {1e-3, false}, {1e-10, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tolerance);
    KtData d{};
    d.type = KI_TYPE_DOUBLE;
    d.value.f64 = c.tolerance;
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_INTERIOR_TOLERANCE, &d), 0u);
    const std::vector<PathAnswer> accel = Render(false, rays), octree = Render(true, rays);
    Render(false, rays);  // kept for the next tolerance's first render, which must not take it over if it is wider
    size_t nearer = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
      if (!c.same) {
        ASSERT_TRUE(!octree[i].polygon || (accel[i].polygon && accel[i].t <= octree[i].t)) << i;
        nearer += accel[i].polygon != octree[i].polygon;
        continue;
      }
      ASSERT_EQ(accel[i].polygon, octree[i].polygon) << i << " t " << accel[i].t << " " << octree[i].t;
      ASSERT_EQ(accel[i].t, octree[i].t) << i;
      ASSERT_EQ(accel[i].shadow, octree[i].shadow) << i;
    }
    if (!c.same) std::printf("tolerance %g: %zu of %zu rays meet a nearer polygon than the octree's\n", c.tolerance, nearer, rays.size());
  }
}

// Queries that begin behind their origin, however far, meet what the
// octree meets (the segment Embree walks starts at the scene's far side).
TEST_F(AccelTest, SegmentsBeginningBehindTheOriginAnswerAsTheOctree) {
  Add(Sphere(30, 60, 1, 0.02f, 6));
  const std::vector<Ray> rays = RandomRays(2000, 4, 0.5f);  // from inside
  for (const KtDouble nearest : {-1e7, -3.0, -1e-3}) {
    SCOPED_TRACE(nearest);
    std::vector<Hit> answers[2];
    for (const bool octree : {true, false}) {
      UseOctree(octree);
      ASSERT_EQ(KiRayTraceInitialise(), 0u);
      for (const Ray &r : rays) answers[octree].push_back(Trace(r, nearest, 1e20));
      ASSERT_EQ(KiRayTraceTerminate(), 0u);
    }
    size_t behind = 0;
    for (size_t i = 0; i < rays.size(); ++i) {
      ASSERT_EQ(answers[0][i].polygon != nullptr, answers[1][i].polygon != nullptr) << i;
      EXPECT_NEAR(answers[0][i].t, answers[1][i].t, 1e-4 * std::max(1.0, std::fabs(answers[1][i].t))) << i;
      behind += answers[1][i].t < 0;
    }
    EXPECT_EQ(behind, nearest < -1 ? rays.size() : 0u) << "the nearest hit lies behind the origin";
  }
}

TEST_F(AccelTest, AMovedMeshAloneIsEnteredAgainAndTheSceneAnswersAsAFreshOne) {
  UseOctree(false);
  KtPrim still = Add(Sphere(20, 40, 0.5f, 0.02f, 1));
  KtPrim moving = Add(RandomSoup(5000, 2));
  ASSERT_TRUE(still && moving);
  const std::vector<Ray> rays = RandomRays(kAccelRays / 10, 9);
  auto render = [&](uint64_t *refined) {
    const uint64_t before = kv_rt_refinements();
    const std::vector<PathAnswer> out = Render(false, rays);
    *refined = kv_rt_refinements() - before;
    return out;
  };
  uint64_t refined = 0;
  const std::vector<PathAnswer> first = render(&refined);
  EXPECT_EQ(refined, 3u) << "the build, and both meshes entered";
  // every corner of the soup moved in place by 0.3 along x
  std::vector<KtFloat *> corners;
  for (KtPoly q : Polygons(moving)) {
    KtData ring{};
    ASSERT_EQ(KiPolygonGetProperty(moving, q, KI_PROP_POLY_VREFS, &ring), 0u);
    const KtVref r = *static_cast<KtVref *>(ring.value.ptr);
    KtVref v = r;
    do {
      KtData world{};
      ASSERT_EQ(KiVertexGetProperty(moving, v->vertex, KI_PROP_VERT_WORLD, &world), 0u);
      corners.push_back(static_cast<KtFloat *>(world.value.ptr));
      v = v->next;
    } while (v != r);
  }
  std::sort(corners.begin(), corners.end());
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  for (KtFloat *c : corners) c[0] += 0.3f;
  const std::vector<PathAnswer> moved = render(&refined);
  EXPECT_EQ(refined, 1u) << "the moved soup alone entered again";
  for (KtFloat *c : corners) c[0] -= 0.3f;
  render(&refined);
  EXPECT_EQ(refined, 3u) << "moved again, its old entries would outnumber the live ones: built anew";
  for (KtFloat *c : corners) c[0] += 0.3f;
  render(&refined);
  EXPECT_EQ(refined, 1u);
  KtData off = Cell(KI_TYPE_BOOLEAN, 0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_KEEP_OCTREE, &off), 0u);
  const std::vector<PathAnswer> fresh = render(&refined);
  EXPECT_EQ(refined, 3u) << "keeping off: built, both entered";
  size_t changed = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    ASSERT_EQ(moved[i].polygon, fresh[i].polygon) << i;
    ASSERT_EQ(moved[i].t, fresh[i].t) << i;
    ASSERT_EQ(moved[i].shadow, fresh[i].shadow) << i;
    changed += moved[i].polygon != first[i].polygon;
  }
  EXPECT_GT(changed, rays.size() / 100) << "the soup's hits moved with it";
}

}  // namespace
}  // namespace raycore_test
