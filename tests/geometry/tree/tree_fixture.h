// The whole engine with what trees need that no library registers yet:
// stand-in prototypes for the texture space ("arbitrary plane") and the
// material's default "none" displacement (its "constant" reflectance is
// the library's own), and a folder of picture files along the tree path.
// Helpers read the quads a tree expands into.
#ifndef VELUM_TEST_TREE_FIXTURE_H
#define VELUM_TEST_TREE_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "ki/geometry.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/simple_tree.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace velum_test {

using Corners = std::vector<std::array<float, 3>>;

class TreeTest : public WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    const KtData zero = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane", {0x5060300u},
                                {{"aspect ratio", kv_cell_float(1)},
                                 {"scale", kv_cell_float(1)},
                                 {"origin", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0)},
                                 {"normal vector", zero},
                                 {"up", zero}}),
              0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_DISPLACEMENT, "none", {0x5060300u}), 0u);
    for (const char *name : {"birch.kvi", "lime.kvi", "beech.kvi"}) {
      FILE *f = std::fopen((folder_ / name).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    KtData path = kv_cell_string(folder_.path().c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SIMPLE_TREE_PATH, &path), 0u);
  }

  static void Empirical(bool on) {
    KtData cell = kv_cell_boolean(on ? 1 : 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SIMPLE_TREE_EMPIRICAL, &cell), 0u);
  }

  static KtPrim Tree(const char *type, double scale, double theta, float x, float y, float z,
                     float brightness = 1) {
    const float at[3] = {x, y, z};
    return KiPrimitiveCreateSimpleTree(type, scale, theta, at, brightness);
  }

  // A reference list's primitives in order (the handle is the last node).
  static std::vector<KtPrim> Members(KtPrimRef list) {
    std::vector<KtPrim> out;
    for (KtPrimRef n = list; n;) {
      n = n->next;
      out.push_back(n->primitive);
      if (n == list) break;
    }
    return out;
  }

  // The corners of a polygon primitive in ring order.
  static Corners CornersOf(KtPrim quad) {
    Corners out;
    KtData first{};
    if (KiPrimitiveGetProperty(quad, KI_PROP_PRIM_VERTS, &first) != 0 || !first.value.ptr) return out;
    auto v = *static_cast<KtVert *>(first.value.ptr);
    for (KtVert at = v; at && out.size() < 8;) {
      KtData world{}, next{};
      KiVertexGetProperty(quad, at, KI_PROP_VERT_WORLD, &world);
      const auto *p = static_cast<const float *>(world.value.ptr);
      out.push_back({p[0], p[1], p[2]});
      KiVertexGetProperty(quad, at, KI_PROP_VERT_NEXT, &next);
      at = next.value.ptr ? *static_cast<KtVert *>(next.value.ptr) : nullptr;
      if (at == v) break;
    }
    return out;
  }

  // The uses of m left after the test's own, which it gives back at once.
  static KtNat32 UsesOf(KtMaterial m) {
    const KtNat32 n = KiMaterialIncrementReferenceCount(m);
    KiMaterialDecrementReferenceCount(m);
    return n - 1;
  }

  ScratchFolder folder_;
};

}  // namespace velum_test

#endif
