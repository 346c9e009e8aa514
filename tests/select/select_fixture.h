// The engine up to the geometry-selection module, scenes of float triangle
// meshes made the input primitive list, and readers of intersection lists.
#ifndef VELUM_TEST_SELECT_FIXTURE_H
#define VELUM_TEST_SELECT_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/poly.h"
#include "ki/select.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "support/model_records.h"
#include "support/triangle_soup.h"

namespace select_test {

using velum_test::Soup;
using velum_test::V3;

// count triangles of corners within size of a centre, in [-1, 1]^3.
inline Soup RandomSoup(KtNat32 count, unsigned seed, KtFloat size = 0.15f) {
  return velum_test::RandomSoup(count, seed, size);
}

// One triangle, counter-clockwise seen from +z when a, b, c go so.
inline Soup Triangle(V3 a, V3 b, V3 c) { return Soup{{a, b, c}, {0, 1, 2}}; }

// The square [-1, 1]^2 at height z, facing +z.
inline Soup Square(KtFloat z) { return Soup{{{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}}, {0, 1, 2, 0, 2, 3}}; }

// n x n squares of [-1, 1]^2 at height z, two triangles each, facing +z.
inline Soup Grid(int n, KtFloat z) {
  Soup s;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) s.vertices.push_back({-1 + 2.0f * i / n, -1 + 2.0f * j / n, z});
  auto at = [&](int i, int j) { return KtNat32(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      s.indices.insert(s.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
  return s;
}

inline KtData Cell(KtNat32 type) {
  KtData d{};
  d.type = type;
  return d;
}

// The global status word, read and changed as other threads do.
inline KtNat32 *StatusWord() {
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
  return static_cast<KtNat32 *>(cell.value.ptr);
}

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_SELECT), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    list_ = nullptr;
    KvSystemSetGlobalStatus(0);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }

  // A mesh of the soup appended to the input list (made current).
  KtPrim Add(const Soup &soup, bool two_sided = true) {
    KtPrim p = velum_test::MeshOf(soup, two_sided);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    KiPrimitiveListSet(nullptr);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    EXPECT_EQ(KiPrimitiveListSet(list_), 0u);
    return p;
  }

  // The records of an intersection list from the node handed out on.
  static std::vector<KtIntersection *> Records(_gref *list) {
    std::vector<KtIntersection *> out;
    if (!list) return out;
    _gref *n = list;
    do {
      out.push_back(static_cast<KtIntersection *>(n->item));
      n = n->next;
    } while (n != list);
    return out;
  }

  // The primitives of a primitive list from its first node (the one after
  // the last, which holds the list).
  static std::vector<KtPrim> Primitives(KtPrimRef list) {
    return velum_test::Primitives(list ? list->next : nullptr);
  }

  // A copy of one record.
  struct Hit {
    KtPrim primitive;
    double distance;
    double point[3];
    KtFloat normal[3];
  };
  static std::vector<Hit> Hits(_gref *list) {
    std::vector<Hit> out;
    for (KtIntersection *r : Records(list))
      out.push_back({r->primitive, r->distance, {r->point[0], r->point[1], r->point[2]},
                     {r->normal[0], r->normal[1], r->normal[2]}});
    return out;
  }
  // The hits of a ray pick, nearest first.
  static std::vector<Hit> PickRay(const KtDouble o[3], const KtDouble d[3]) {
    _gref *list = nullptr;
    EXPECT_EQ(KiIntersectionPickRay(o, d, nullptr, &list), 0u);
    std::vector<Hit> hits = Hits(list);
    EXPECT_EQ(KiIntersectionReferenceDestroy(list, 1), 0u);
    return hits;
  }

  KtPrimRef list_ = nullptr;
};

}  // namespace select_test

#endif
