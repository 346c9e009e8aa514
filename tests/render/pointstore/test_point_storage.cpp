// The point-storage module: its entry's answers, its place right before
// the irradiance cache in the engine's install order, and the "point oct
// tree" interface writing words 0 and 11 to 17 of its settings record
// only: the capacity, then the scene's bounds, the argument's, or (with
// the record's flag set) the record's shown in the argument.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/point_storage.h"
#include "ki/shader.h"
#include "support/engine_fixture.h"

namespace {

using PointStorageTest = velum_test::WholeEngineTest;

TEST_F(PointStorageTest, EntryAnswersTheModuleProtocol) {
  KtData d{};
  const struct {
    KtNat32 query, type, value;
  } words[] = {{3, KI_TYPE_INT32, 4}, {4, KI_TYPE_NAT32, 161}, {13, KI_TYPE_NAT32, 0x8039303},
               {15, KI_TYPE_NAT32, 0x50AB82FA}, {16, KI_TYPE_BOOLEAN, 1}};
  for (const auto &w : words) {
    ASSERT_EQ(KiEntryPtStor(w.query, &d), 0u) << w.query;
    EXPECT_EQ(d.value.n32, w.value) << w.query;
  }
  ASSERT_EQ(KiEntryPtStor(KI_QUERY_NAME, &d), 0u);
  EXPECT_STREQ(d.value.str, "kiptstor");
  ASSERT_EQ(KiEntryPtStor(14, &d), 0u);
  EXPECT_STREQ(d.value.str, "qemb");
  ASSERT_EQ(KiEntryPtStor(1, &d), 0u);
  KtData cell{};
  EXPECT_EQ(reinterpret_cast<KtControlFunc>(d.value.func)(1, &cell), 0x20000012u);
  ASSERT_EQ(KiEntryPtStor(8, &d), 0u);
  EXPECT_EQ(reinterpret_cast<KtExecuteFunc>(d.value.func)(0xA10001u), 0x12u);
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_POINT_STORAGE, 0), 0u);
  KtNat32 count = 0;
  const KtEngineModule *m = KvEngineModules(&count);
  KtNat32 at = count;
  for (KtNat32 i = 0; i < count; ++i)
    if (m[i].id == KI_MODULE_POINT_STORAGE) at = i;
  ASSERT_LT(at + 1, count);
  EXPECT_EQ(m[at + 1].id, KI_MODULE_FINAL_GATHER) << "installed right before the irradiance cache";
}

TEST_F(PointStorageTest, OctTreeWritesCapacityAndBoundsIntoItsRecord) {
  const KtFloat scene[6] = {-1, 2, -3, 4, -5, 6};
  ASSERT_EQ(KiBoundsSet(scene), 0u);
  KtShader tree = KiInterfaceCreate("point oct tree");
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(KiShaderReset(tree), 0u);  // no record: nothing to write
  std::array<KtNat32, KI_POINT_OCT_TREE_WORDS + 2> record;
  record.fill(0xA5A5A5A5u);
  record[KI_POINT_OCT_TREE_FLAG_WORD] = 0;
  KtData cell{};
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = record.data();
  ASSERT_EQ(KiShaderSetArg(tree, "interface data", &cell), 0u);
  cell = KtData{};
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = 40;
  ASSERT_EQ(KiShaderSetArg(tree, "max points per node", &cell), 0u);
  ASSERT_EQ(KiShaderReset(tree), 0u);
  const auto bounds = [&] {
    std::array<KtFloat, 6> b;
    std::memcpy(b.data(), &record[KI_POINT_OCT_TREE_BOUNDS_WORD], sizeof b);
    return b;
  };
  EXPECT_EQ(record[KI_POINT_OCT_TREE_CAPACITY_WORD], 40u);
  EXPECT_EQ(bounds(), (std::array<KtFloat, 6>{-1, 2, -3, 4, -5, 6})) << "the scene's bounds";
  for (KtNat32 w = 1; w < KI_POINT_OCT_TREE_BOUNDS_WORD; ++w) EXPECT_EQ(record[w], 0xA5A5A5A5u) << w;
  EXPECT_EQ(record[18], 0xA5A5A5A5u);
  // The argument's bounds when the scene's are not wanted.
  cell = KtData{};
  cell.type = KI_TYPE_BOOLEAN;
  ASSERT_EQ(KiShaderSetArg(tree, "use scene bounds", &cell), 0u);
  cell = KtData{};
  cell.type = KI_TYPE_BOUNDS;
  const KtFloat mine[6] = {0, 1, 0, 2, 0, 3};
  std::memcpy(cell.value.f, mine, sizeof mine);
  ASSERT_EQ(KiShaderSetArg(tree, "bounds", &cell), 0u);
  ASSERT_EQ(KiShaderReset(tree), 0u);
  EXPECT_EQ(bounds(), (std::array<KtFloat, 6>{0, 1, 0, 2, 0, 3}));
  // Settled bounds stay, and the argument shows them at the next reset.
  record[KI_POINT_OCT_TREE_FLAG_WORD] = 1;
  const KtFloat other[6] = {9, 9, 9, 9, 9, 9};
  std::memcpy(cell.value.f, other, sizeof other);
  ASSERT_EQ(KiShaderSetArg(tree, "bounds", &cell), 0u);
  ASSERT_EQ(KiShaderReset(tree), 0u);
  EXPECT_EQ(bounds(), (std::array<KtFloat, 6>{0, 1, 0, 2, 0, 3}));
  KtData shown{};
  ASSERT_EQ(KiShaderGetArg(tree, "bounds", &shown), 0u);
  EXPECT_EQ(std::memcmp(shown.value.f, mine, sizeof mine), 0);
  EXPECT_EQ(KiShaderDestroy(tree), 0u);
}

}  // namespace
