// The engine with the farm, the geometry model, the polygons module and the
// ray-trace core, a scene of float triangle meshes made directly and handed
// to the tracer through the fake render list, and seeded ray generators.
#ifndef VELUM_TEST_RAYCORE_FIXTURE_H
#define VELUM_TEST_RAYCORE_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "ki/control.h"
#include "ki/multi_thread.h"
#include "ki/poly.h"
#include "ki/ray_core.h"
#include "support/engine_fixture.h"
#include "support/fakes/fake_render_list.h"
#include "support/triangle_soup.h"

namespace raycore_test {

using velum_test::RandomSoup;
using velum_test::Soup;
using velum_test::Sphere;
using velum_test::V3;

// A unit square at z = 1, two triangles.
inline Soup Quad3() {
  Soup s;
  s.vertices = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  s.indices = {0, 1, 2, 0, 2, 3};
  return s;
}

struct Ray {
  V3 origin, direction;
};

inline V3 Unit(V3 v) {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  return {KtFloat(v[0] / l), KtFloat(v[1] / l), KtFloat(v[2] / l)};
}

inline std::vector<Ray> RandomRays(size_t count, unsigned seed, KtFloat spread = 1.5f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<KtFloat> u(-spread, spread);
  std::normal_distribution<KtFloat> n;
  std::vector<Ray> rays(count);
  for (Ray &r : rays) {
    r.origin = {u(g), u(g), u(g)};
    r.direction = Unit({n(g), n(g), n(g)});
  }
  return rays;
}

inline KtData Cell(KtNat32 type, KtNat32 word) {
  KtData d{};
  d.type = type;
  d.value.n32 = word;
  return d;
}

class RayCoreTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    fake_render_list::g_list = nullptr;
    ASSERT_EQ(KiInstallModule(KiEntryMultiThread), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryRayTraceCore), 0u);
  }
  void TearDown() override {
    KiRayTraceTerminate();
    if (fake_render_list::g_list) KiPrimitiveReferenceDestroy(fake_render_list::g_list, 1);
    fake_render_list::g_list = nullptr;
    KvSystemSetGlobalStatus(0);
    velum_test::EngineTest::TearDown();
  }

  // A two-sided mesh of the soup, appended to the scene.
  KtPrim Add(const Soup &soup, bool two_sided = true) {
    KtPrim p = velum_test::MeshOf(soup, two_sided);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    fake_render_list::g_list = fake_render_list::g_list ? KiPrimitiveReferenceAppend(fake_render_list::g_list, node) : node;
    return p;
  }

  static std::vector<KtPoly> Polygons(KtPrim p) { return velum_test::PolygonsOf(p); }


  static void SetNat(KtNat32 id, KtNat32 v) {
    KtData d = Cell(KI_TYPE_NAT32, v);
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  // Whether queries walk the octree (VELUM_RAY_CORE=octree, or the
  // control), not the accelerator; tests of the octree's own workings ask
  // for it.
  static bool OnOctree() { return Get(KI_CONTROL_RAY_CORE_OCTREE_QUERIES).value.n32 != 0; }
  static void UseOctree(bool on) {
    KtData d = Cell(KI_TYPE_BOOLEAN, on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, &d), 0u);
  }
  static KtData Get(KtNat32 id) {
    KtData d{};
    EXPECT_EQ(KiControlGet(id, &d), 0u);
    return d;
  }

  // One visibility query: the polygon and its distance.
  struct Hit {
    KtPoly polygon = nullptr;
    KtDouble t = 0;
  };
  static Hit Trace(const Ray &r, KtDouble nearest = 0, KtDouble farthest = 1e20) {
    Hit h;
    h.polygon = KiRayTraceVisibility(r.origin.data(), r.direction.data(), nearest, farthest, nullptr);
    h.t = h.polygon ? KiRayTraceIntersectDistance() : 0;
    return h;
  }
};

}  // namespace raycore_test

#endif
