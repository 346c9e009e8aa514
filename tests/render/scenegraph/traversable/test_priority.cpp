// The two primitive properties of the traversable module: priorities set
// and read only while the live control is on, clamped, 1.0 by default;
// copies keep the priority but not the leaf; an archive holds a priority
// as a float attribute only when it is not 1.0, and reads it back.
#include <string>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/kva.h"
#include "ki/traversable.h"
#include "support/engine_fixture.h"
#include "support/kva_memory.h"
#include "velum_xml_parser.h"

namespace {

class PriorityTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(velum_test::InstallEngineModules(
                  {KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR, KI_MODULE_SCENE_GRAPH}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    prim_ = KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0);
    ASSERT_NE(prim_, nullptr);
  }
  void TearDown() override {
    KiPrimitiveDestroy(prim_);
    EngineTest::TearDown();
  }
  static void Live(bool on) {
    KtData cell{};
    cell.type = KI_TYPE_BOOLEAN;
    cell.value.n32 = on;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCENE_GRAPH_LIVE, &cell), 0u);
  }
  static KtFloat Priority(KtPrim p) {
    KtFloat v = -7;
    EXPECT_EQ(KiPrimitiveGetPriority(p, &v), 0u);
    return v;
  }
  KtPrim prim_ = nullptr;
};

TEST_F(PriorityTest, RefusedWhileTheLiveControlIsOff) {
  KtFloat v = -7;
  EXPECT_EQ(KiPrimitiveSetPriority(prim_, 3.0f), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveGetPriority(prim_, &v), KI_STATUS_BAD_ARGUMENT);
  Live(true);
  EXPECT_EQ(Priority(prim_), 1.0f);  // nothing was stored
  EXPECT_EQ(KiPrimitiveSetPriority(nullptr, 3.0f), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(PriorityTest, StoredAndClamped) {
  Live(true);
  const struct { KtFloat set, stored; } cases[] = {
      {3.5f, 3.5f}, {250000.0f, 100000.0f}, {-250000.0f, -100000.0f}, {100000.0f, 100000.0f}, {0.0f, 0.0f}};
  for (const auto &c : cases) {
    EXPECT_EQ(KiPrimitiveSetPriority(prim_, c.set), 0u);
    EXPECT_EQ(Priority(prim_), c.stored) << c.set;
  }
}

TEST_F(PriorityTest, CopiesKeepThePriorityButNoLeaf) {
  Live(true);
  ASSERT_EQ(KiPrimitiveSetPriority(prim_, 4.0f), 0u);
  int dummy = 0;
  void *leaf = &dummy;  // any recorded pointer: a copy must not share it
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &leaf;
  ASSERT_EQ(KiPrimitiveSetProperty(prim_, KI_PROP_TRAVERSABLE_LEAF, &cell), 0u);
  KtPrim copy = KiPrimitiveCopy(prim_, KiPrimitiveGetContents(prim_));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Priority(copy), 4.0f);
  KtData got{};
  ASSERT_EQ(KiPrimitiveGetProperty(copy, KI_PROP_TRAVERSABLE_LEAF, &got), 0u);
  EXPECT_TRUE(!got.value.ptr || !*static_cast<void **>(got.value.ptr));
  ASSERT_EQ(KiPrimitiveGetProperty(prim_, KI_PROP_TRAVERSABLE_LEAF, &got), 0u);
  ASSERT_NE(got.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<void **>(got.value.ptr), leaf);
  leaf = nullptr;
  ASSERT_EQ(KiPrimitiveSetProperty(prim_, KI_PROP_TRAVERSABLE_LEAF, &cell), 0u);
  KiPrimitiveDestroy(copy);
}

// The XML text names the priority's value only when it is not 1.0; read
// back, the primitive has it again.
TEST_F(PriorityTest, ArchivedAsAFloatOnlyWhenNotOne) {
  Live(true);
  const std::string plain = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, prim_, true);
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(KiPrimitiveSetPriority(prim_, 1.0f), 0u);
  EXPECT_EQ(velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, prim_, true).find("KtFloat"), std::string::npos);
  ASSERT_EQ(KiPrimitiveSetPriority(prim_, 3.5f), 0u);
  for (bool xml : {true, false}) {
    const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, prim_, xml);
    if (xml) {
      EXPECT_NE(bytes.find("KtFloat"), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("3.5"), std::string::npos) << bytes;
    }
    _KtKVAObject back{};
    ASSERT_EQ(velum_test::KvaRead(bytes, xml, &back), 0u);
    ASSERT_EQ(back.tag, KtNat32(KI_TAG_GEOMETRY_PRIMITIVE));
    auto *read = static_cast<KtPrim>(back.object);
    EXPECT_EQ(Priority(read), 3.5f) << xml;
    KiPrimitiveDestroy(read);
  }
}

}  // namespace
