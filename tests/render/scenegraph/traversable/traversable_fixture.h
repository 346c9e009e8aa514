// The whole engine (the OpenGL renderer's and device layer's least layers
// and the traversable module after them among it), a way to set a control, and
// boxes as primitives of their own.
#ifndef VELUM_TEST_TRAVERSABLE_FIXTURE_H
#define VELUM_TEST_TRAVERSABLE_FIXTURE_H

#include "ki/control.h"
#include "ki/opengl.h"
#include "ki/traversable.h"
#include "support/engine_fixture.h"

namespace velum_test {

class TraversableEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiOpenGLInitialise(), 0u);  // renders wait for it
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
  static void Set(KtNat32 id, KtNat32 type, KtNat32 word) {
    KtData c{};
    c.type = type;
    c.value.n32 = word;
    ASSERT_EQ(KiControlSet(id, &c), 0u) << std::hex << id;
  }
  // A primitive whose box is centre +- half on every axis.
  static KtPrim Box(float x, float y, float z, float half) {
    KtNat32 bounds = KI_PROP_PRIM_BOUNDS;
    KtPrim p = KiPrimitiveCreate(KiContentsMatch(1, &bounds), 0);
    const KtFloat box[6] = {x - half, x + half, y - half, y + half, z - half, z + half};
    EXPECT_EQ(KiPrimitiveSetBounds(p, box), 0u);
    return p;
  }
};

}  // namespace velum_test

#endif
