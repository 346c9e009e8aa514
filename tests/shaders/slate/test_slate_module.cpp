// The Slate library's module entry: its answers and nothing more, and its
// place among the started modules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/slate_shaders.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

TEST(SlateModule, EntryAnswersItsTableAndNothingElse) {
  struct Answer {
    KtNat32 query, type, value;
  } answers[] = {{3, KI_TYPE_INT32, 4},          {4, KI_TYPE_NAT32, 74},
                 {13, KI_TYPE_NAT32, 0x8038301u}, {15, KI_TYPE_NAT32, 0x4f26de11u},
                 {16, KI_TYPE_BOOLEAN, 1}};
  for (const Answer &a : answers) {
    KtData cell{};
    ASSERT_EQ(KiEntrySlateShaders(a.query, &cell), 0u) << a.query;
    EXPECT_EQ(cell.type, a.type) << a.query;
    EXPECT_EQ(cell.value.n32, a.value) << a.query;
  }
  const auto text = [](KtNat32 query) {
    KtData cell{};
    EXPECT_EQ(KiEntrySlateShaders(query, &cell), 0u);
    EXPECT_EQ(cell.type, KtNat32(KI_TYPE_STRING)) << query;
    return std::string(cell.value.str);
  };
  EXPECT_EQ(text(6), "kishslat");
  EXPECT_EQ(text(11), "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4");
  EXPECT_EQ(text(14), "qemb");
  for (KtNat32 q : {5u, 10u}) {
    KtData cell{};
    ASSERT_EQ(KiEntrySlateShaders(q, &cell), 0u);
    ASSERT_EQ(cell.type, KtNat32(KI_TYPE_FUNC)) << q;
    EXPECT_EQ(reinterpret_cast<KtModuleFunc>(cell.value.func)(), 0u) << q;
  }
  for (KtNat32 q : {0u, 1u, 2u, 7u, 8u, 9u, 12u, 17u, 18u, 19u, 20u, 21u, 99u}) {
    KtData kept = kv_cell_nat32(0xC0FFEEu);
    ASSERT_EQ(KiEntrySlateShaders(q, &kept), 0u) << q;
    EXPECT_EQ(kept.type, 0u) << q;
  }
}

class SlateEngineTest : public velum_test::WholeEngineTest {};

TEST_F(SlateEngineTest, StartedRightAfterQuartzAndInitialised) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_SLATE, 0), 0u);
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  KtNat32 slate = count;
  for (KtNat32 i = 0; i < count; ++i)
    if (modules[i].id == KI_MODULE_SLATE) slate = i;
  ASSERT_LT(slate, count);
  ASSERT_GT(slate, 0u);
  EXPECT_EQ(modules[slate - 1].id, KI_MODULE_QUARTZ);
  ASSERT_LT(slate + 1, count);
  EXPECT_EQ(modules[slate + 1].id, KI_MODULE_AMBER);
}

}  // namespace
