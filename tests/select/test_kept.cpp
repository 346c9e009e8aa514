// Picks through the kept accelerator scenes against the walk over every
// polygon (VELUM_RAY_CORE=octree): the same records, bit for bit, on random
// rays, rays through corners and rays along shared edges, over scenes of
// overlapping soups, a one-sided sphere, tiled grids with a coplanar
// copy, a dense soup (where a ray often meets a second polygon just
// beyond the nearest) and a soup with slivers met as boxes; and a kept scene answering what the scene has become after its
// primitives' sidedness or the list changed.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "select_fixture.h"
#include "support/sanitizers.h"

namespace select_test {
namespace kept {

constexpr size_t kScale = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 5 : 1;

struct Record {
  int primitive;  // position in the input list
  double distance, point[3];
  KtFloat normal[3];
  bool operator==(const Record &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

struct Ray {
  KtDouble o[3], d[3];
};

// The engine up to the selection module, on the walk or the kept scenes.
class Engine {
 public:
  explicit Engine(bool walk) {
    if (walk) setenv("VELUM_RAY_CORE", "octree", 1);
    else unsetenv("VELUM_RAY_CORE");
    ok_ = KiSystemInitialise() == 0u && KvEngineInstallModules(KI_MODULE_SELECT) == 0u && !KI_FAILED(KiSystemStart());
    unsetenv("VELUM_RAY_CORE");
  }
  ~Engine() {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    KvSystemSetGlobalStatus(0);
    KiSystemTerminate();
  }
  bool ok() const { return ok_; }
  KtPrim Add(const Soup &s, bool two_sided) {
    KtPrim p = velum_test::MeshOf(s, two_sided);
    if (!p) return nullptr;
    KiPrimitiveListSet(nullptr);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    KiPrimitiveListSet(list_);
    prims_.push_back(p);
    return p;
  }
  std::vector<Record> Pick(const Ray &r) const {
    _gref *list = nullptr;
    EXPECT_EQ(KiIntersectionPickRay(r.o, r.d, nullptr, &list), 0u);
    std::vector<Record> out;
    if (list) {
      _gref *n = list;
      do {
        const auto *h = static_cast<KtIntersection *>(n->item);
        Record rec{};
        rec.primitive = int(std::find(prims_.begin(), prims_.end(), h->primitive) - prims_.begin());
        rec.distance = h->distance;
        std::memcpy(rec.point, h->point, sizeof rec.point);
        std::memcpy(rec.normal, h->normal, sizeof rec.normal);
        out.push_back(rec);
        n = n->next;
      } while (n != list);
    }
    KiIntersectionReferenceDestroy(list, 1);
    return out;
  }

 private:
  bool ok_ = false;
  KtPrimRef list_ = nullptr;
  std::vector<KtPrim> prims_;
};

// The scenes, made alike on both paths: every vertex of them is a target.
std::vector<V3> Build(Engine &e, int scene) {
  std::vector<Soup> soups;
  std::vector<bool> sides;
  if (scene == 0) {
    for (unsigned k = 0; k < 6; ++k) soups.push_back(RandomSoup(150, 40 + k, 0.2f)), sides.push_back(k % 2 == 0);
  } else if (scene == 1) {
    soups.push_back(velum_test::Sphere(24, 24, 0.7f, 0.02f, 3)), sides.push_back(false);
    soups.push_back(RandomSoup(100, 9, 0.3f)), sides.push_back(true);
  } else if (scene == 3) {
    soups.push_back(RandomSoup(20000, 5, 0.08f)), sides.push_back(false);
  } else if (scene == 4) {
    // Every fifth triangle a sliver too thin to grow, which Embree meets as
    // a box: boxes and triangles of one mesh, interleaved in ring order.
    Soup s = RandomSoup(1500, 17, 0.2f);
    for (size_t k = 0; k < s.indices.size() / 3; k += 5) {
      const V3 a = s.vertices[s.indices[3 * k]], b = s.vertices[s.indices[3 * k + 1]];
      V3 &c = s.vertices[s.indices[3 * k + 2]];
      for (int i = 0; i < 3; ++i) c[i] = 0.5f * (a[i] + b[i]);
      c[2] += 2e-5f;
    }
    soups.push_back(s), sides.push_back(false);
  } else {
    soups.push_back(Grid(8, 0)), sides.push_back(false);
    soups.push_back(Grid(8, 0)), sides.push_back(true);  // coplanar with the first
    Soup tilted = Grid(6, 0.25f);
    for (V3 &v : tilted.vertices) v[2] += 0.1f * v[0];
    soups.push_back(tilted), sides.push_back(true);
  }
  std::vector<V3> targets;
  for (size_t i = 0; i < soups.size(); ++i) {
    EXPECT_NE(e.Add(soups[i], sides[i]), nullptr);
    targets.insert(targets.end(), soups[i].vertices.begin(), soups[i].vertices.end());
  }
  return targets;
}

std::vector<Ray> Rays(const std::vector<V3> &targets, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<KtFloat> u(-1.6f, 1.6f), c(-1, 1);
  std::normal_distribution<KtFloat> n;
  std::vector<Ray> rays;
  const size_t count = 2000 / kScale;
  for (size_t i = 0; i < count; ++i) {
    Ray r{};
    const KtFloat o[3] = {u(g), u(g), u(g)};
    KtFloat d[3] = {n(g), n(g), n(g)};
    if (i % 3 == 1) {  // through a corner
      const V3 &t = targets[g() % targets.size()];
      for (int k = 0; k < 3; ++k) d[k] = t[k] - o[k];
    } else if (i % 3 == 2) {  // straight down a grid line, or through a grid point
      const KtFloat x = KtFloat(int(g() % 9) - 4) / 4, y = i % 2 ? c(g) : KtFloat(int(g() % 9) - 4) / 4;
      const KtFloat top[3] = {x, y, 2};
      for (int k = 0; k < 3; ++k) r.o[k] = top[k];
      r.d[0] = r.d[1] = 0, r.d[2] = -1;
      rays.push_back(r);
      continue;
    }
    for (int k = 0; k < 3; ++k) r.o[k] = o[k], r.d[k] = d[k];
    rays.push_back(r);
  }
  return rays;
}

TEST(SelectKept, PicksAnswerAsTheWalkOverEveryPolygon) {
  for (int scene = 0; scene < 5; ++scene) {
    std::vector<std::vector<Record>> walked, kept;
    for (bool walk : {true, false}) {
      Engine e(walk);
      ASSERT_TRUE(e.ok());
      const std::vector<Ray> rays = Rays(Build(e, scene), 11 + scene);
      auto &out = walk ? walked : kept;
      for (const Ray &r : rays) out.push_back(e.Pick(r));
      for (const Ray &r : rays) EXPECT_EQ(e.Pick(r), out[&r - rays.data()]);  // again, on the kept scenes
    }
    ASSERT_EQ(walked.size(), kept.size());
    size_t hits = 0, apart = 0;
    for (size_t i = 0; i < walked.size(); ++i) {
      hits += walked[i].size();
      if (!(walked[i] == kept[i]) && ++apart <= 5)
        ADD_FAILURE() << "scene " << scene << " ray " << i << ": " << walked[i].size() << " walked, " << kept[i].size()
                      << " kept";
    }
    EXPECT_EQ(apart, 0u);
    EXPECT_GT(hits, walked.size() / 2);  // the rays meet the scene often
  }
}

// Rays that run within a small angle of a grid's plane (down to the angle
// the test counts as parallel) and meet it on its lines or between them:
// Embree's rounding is largest there, and the picks still answer as the walk.
TEST(SelectKept, GrazingRaysAnswerAsTheWalk) {
  std::mt19937 g(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Ray> rays;
  for (size_t i = 0; i < 3000 / kScale; ++i) {
    const double a = 6.283185307179586 * u(g), lift = std::pow(10.0, -4 + 2.5 * u(g)), reach = 0.2 + 1.3 * u(g);
    double target[2] = {1.8 * u(g) - 0.9, 1.8 * u(g) - 0.9};
    if (i % 2) target[i % 4 == 1 ? 0 : 1] = std::round(target[0] * 8) / 8;  // on a grid line
    const double d[3] = {std::cos(a), std::sin(a), -lift}, l = std::sqrt(1 + lift * lift);
    Ray r{};
    for (int k = 0; k < 3; ++k) r.d[k] = d[k] / l;
    for (int k = 0; k < 2; ++k) r.o[k] = target[k] - reach * r.d[k];
    r.o[2] = -reach * r.d[2];
    rays.push_back(r);
  }
  std::vector<std::vector<Record>> out[2];
  for (bool walk : {true, false}) {
    Engine e(walk);
    ASSERT_TRUE(e.ok());
    ASSERT_NE(e.Add(Grid(16, 0), true), nullptr);
    for (const Ray &r : rays) out[walk].push_back(e.Pick(r));
  }
  size_t hits = 0, apart = 0;
  for (size_t i = 0; i < rays.size(); ++i) {
    hits += !out[1][i].empty();
    if (!(out[0][i] == out[1][i]) && ++apart <= 5)
      ADD_FAILURE() << "ray " << i << ": " << out[1][i].size() << " walked, " << out[0][i].size() << " kept";
  }
  EXPECT_EQ(apart, 0u);
  EXPECT_GT(hits, rays.size() / 2);
}

// The distance-only pick answers the front record's distance of the full
// pick, -1 on a miss, on both paths and with several primitives met.
TEST(SelectKept, ThePickDistanceIsTheNearestRecords) {
  size_t several = 0;
  for (int scene = 0; scene < 3; ++scene)
    for (bool walk : {true, false}) {
      Engine e(walk);
      ASSERT_TRUE(e.ok());
      size_t apart = 0;
      for (const Ray &r : Rays(Build(e, scene), 21 + scene)) {
        const std::vector<Record> records = e.Pick(r);
        KtDouble t = 0;
        ASSERT_EQ(KvIntersectionPickDistance(r.o, r.d, &t), 0u);
        several += records.size() > 1;
        if (t != (records.empty() ? -1.0 : records[0].distance) && ++apart <= 5)
          ADD_FAILURE() << "scene " << scene << (walk ? " walked" : " kept") << ": " << t;
      }
      EXPECT_EQ(apart, 0u);
    }
  EXPECT_GT(several, 0u);  // the nearest of several primitives was chosen
  const KtDouble o[3] = {0, 0, 2}, d[3] = {0, 0, -1};
  KtDouble t = 0;
  EXPECT_EQ(KvIntersectionPickDistance(nullptr, d, &t), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvIntersectionPickDistance(o, d, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// A kept scene follows its primitive's sidedness and the list.
TEST(SelectKept, KeptScenesFollowTheScene) {
  Engine e(false);
  ASSERT_TRUE(e.ok());
  KtPrim low = e.Add(Grid(8, 0), false);
  ASSERT_NE(low, nullptr);
  const Ray down{{0.1, 0.3, 5}, {0, 0, -1}}, up{{0.1, 0.3, -5}, {0, 0, 1}};
  ASSERT_EQ(e.Pick(down).size(), 1u);
  EXPECT_EQ(e.Pick(down)[0].distance, 5);
  EXPECT_TRUE(e.Pick(up).empty());  // one-sided, seen from behind
  ASSERT_EQ(KiPrimitiveSetSidedness(low, 1), 0u);
  ASSERT_EQ(e.Pick(up).size(), 1u);
  EXPECT_EQ(e.Pick(up)[0].distance, 5);
  ASSERT_NE(e.Add(Grid(8, 1), false), nullptr);
  const std::vector<Record> both = e.Pick(down);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].primitive, 1);
  EXPECT_EQ(both[0].distance, 4);
  EXPECT_EQ(both[1].distance, 5);
}

}  // namespace kept
}  // namespace select_test
