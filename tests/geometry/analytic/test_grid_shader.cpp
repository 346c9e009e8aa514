// The "advanced geometry grid" interface shader driven as the geometry
// model drives it: a procedural-geometry primitive over an instance, its
// bounds from the bounds entry and its grid from the shading entry. Copy
// positions are read through the instances' transforms; the shader's own cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "ki/analytic.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/transform.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using P3 = std::array<KtDouble, 3>;

class GridShaderTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    shader_ = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "advanced geometry grid");
    ASSERT_NE(shader_, nullptr);
  }
  void TearDown() override {
    if (prim_) KiPrimitiveDestroy(prim_);
    if (shader_) KiShaderDestroy(shader_);
    WholeEngineTest::TearDown();
  }
  void Set(const char *name, KtData v) { ASSERT_EQ(KiShaderSetArg(shader_, name, &v), 0u) << name; }
  KtPrim Prim() {
    if (!prim_) prim_ = KiPrimitiveCreateProcGeom(shader_);
    EXPECT_NE(prim_, nullptr);
    return prim_;
  }
  std::array<KtFloat, 6> Bounds() {
    std::array<KtFloat, 6> b{};
    EXPECT_EQ(KiPrimitiveGetBounds(Prim(), b.data()), 0u);
    return b;
  }
  static std::vector<KtPrim> Members(KtPrim instance) {
    std::vector<KtPrim> out;
    KtData cell{};
    if (KiPrimitiveGetProperty(instance, KI_PROP_PRIM_PREFS, &cell) != 0 || !cell.value.ptr) return out;
    const KtPrimRef list = *static_cast<const KtPrimRef *>(cell.value.ptr);
    for (KtPrimRef n = list ? list->next : nullptr; n; n = n->next) {
      out.push_back(n->primitive);
      if (n == list) break;
    }
    return out;
  }
  // The copies' places (the origin of each through its transform); the
  // grid's top instance takes its instances and their copy with it.
  std::vector<P3> Expand(KtPrim *shared = nullptr) {
    std::vector<P3> at;
    KtPrimRef made = KiPrimitiveExpand(Prim(), nullptr, 0);
    if (!made) return at;
    KtPrim whole = made->primitive;
    KtPrim copy = nullptr;
    for (KtPrim p : Members(whole)) {
      const KtFloat o[3] = {0, 0, 0};
      KtFloat q[3] = {};
      EXPECT_EQ(KiTransformPoint(q, o, KiPrimitiveGetTransform(p)), 0u);
      at.push_back({q[0], q[1], q[2]});
      const std::vector<KtPrim> inner = Members(p);
      EXPECT_EQ(inner.size(), 1u);
      if (!inner.empty()) {
        if (copy) {
          EXPECT_EQ(inner[0], copy) << "every copy shares one primitive";
        }
        copy = inner[0];
      }
    }
    if (shared) *shared = copy;
    KiPrimitiveReferenceContract(made);  // the grid is temporary: it goes with its list, copies and all
    std::sort(at.begin(), at.end());
    return at;
  }
  KtShader shader_ = nullptr;
  KtPrim prim_ = nullptr;
};

// Defaults: spheres 3 × 3 × 1, factors 1: copies at x, y in {1, 3, 5}, z = 1.
TEST_F(GridShaderTest, TheDefaultGridOfSpheres) {
  EXPECT_EQ(Bounds(), (std::array<KtFloat, 6>{0, 6, 0, 6, 0, 2}));
  std::vector<P3> want;
  for (KtDouble x : {1, 3, 5})
    for (KtDouble y : {1, 3, 5}) want.push_back({x, y, 1});
  std::sort(want.begin(), want.end());
  KtPrim copy = nullptr;
  EXPECT_EQ(Expand(&copy), want);
  KtBoolean found = KI_FALSE;
  KtData temp{};
  ASSERT_EQ(KiShaderGetPredefinedArg(shader_, "kitempgeometry", &temp, &found), 0u);
  EXPECT_TRUE(found && temp.value.boolean);
}

// x scale 2 spaces three spheres at 1, 5, 9 and takes the box to 10; the
// counts' range starts at 1, so a count of 0 is refused.
TEST_F(GridShaderTest, SpacingAndZeroCounts) {
  Set("x scale", kv_cell_float(2));
  Set("y repetitions", kv_cell_nat32(1));
  EXPECT_EQ(Bounds()[1], 10.0f);
  EXPECT_EQ(Expand(), (std::vector<P3>{{1, 1, 1}, {5, 1, 1}, {9, 1, 1}}));
  const KtData none = kv_cell_nat32(0);
  EXPECT_NE(KiShaderSetArg(shader_, "z repetitions", &none), 0u);
}

// The unit primitives' sizes: the torus is 2 × 2 × 0.4, the cone 2 × 2 × 2.
TEST_F(GridShaderTest, UnitPrimitiveSizes) {
  struct Case {
    KtNat32 kind;
    std::array<KtFloat, 6> box;  // 1 × 1 × 1 copies
  };
  for (const Case &k : {Case{4, {0, 2, 0, 2, 0, 0.4f}}, Case{3, {0, 2, 0, 2, 0, 2}}, Case{1, {0, 2, 0, 2, 0, 2}},
                        Case{5, {0, 2, 0, 2, 0, 0}}}) {
    SCOPED_TRACE(k.kind);
    Set("standard primitive", kv_cell_enum(k.kind));
    Set("x repetitions", kv_cell_nat32(1));
    Set("y repetitions", kv_cell_nat32(1));
    if (prim_) KiPrimitiveDestroy(prim_);
    prim_ = nullptr;
    const auto b = Bounds();
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], k.box[i], 1e-6) << i;
    EXPECT_EQ(Expand().size(), 1u);
  }
}

}  // namespace
