// Names and paths of entities in a small tree under "$Root": paths with
// quoted components, resolved and stored forms, the caller's buffer and the
// path area as bounds; printable names, assignment, message-id names
// replaced by their text, and the two comparisons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/entity_core.h"
#include "ki/sesman.h"
#include "ki/sesman_strings.h"
#include "ki/status.h"
#include "sesman/core/tree.h"
#include "sesman_fixture.h"

namespace {

// A folder of the test's own: placing a child only makes it the child.
KtStatus adopt(KtEntity folder, void *, KtEntity child, KtEntity, KtNat32) {
  child->parent = folder;
  return 0;
}
int g_folder_data;

class EntityNames : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    leaf = kv_sn_entity_class_create("leaf", 0);
    folder = kv_sn_entity_class_create("folder", 0);
    ASSERT_NE(leaf, nullptr);
    ASSERT_NE(folder, nullptr);
    kv_sn_entity_class_set_callback(folder, KI_ENTITY_CALLBACK_EXCHANGE, reinterpret_cast<void *>(&adopt));
  }
  void TearDown() override {
    for (auto e = made.rbegin(); e != made.rend(); ++e) kv_sn_entity_handle_destroy(*e, 1);
    SesmanTest::TearDown();
  }
  KtEntity Child(KtEntity parent, const char *name, bool directory = false) {
    KtEntity e = kv_sn_entity_create(name, directory ? folder : leaf, directory ? &g_folder_data : nullptr);
    EXPECT_NE(e, nullptr);
    if (parent != kv_sn_entity_get_root()) made.push_back(e);  // the root's own go with the tree
    EXPECT_EQ(kv_sn_entity_place(parent, e), 0u) << name;
    return e;
  }
  static std::string Path(KtEntity e, KtNat32 raw, size_t size = 4096) {
    std::string out(size, '#');
    KtStatus s = kv_sn_entity_get_path(e, raw, out.data(), size);
    return s ? "status " + std::to_string(s) : std::string(out.c_str());
  }
  KtEntityClassRecord *leaf = nullptr, *folder = nullptr;
  std::vector<KtEntity> made;
};

TEST_F(EntityNames, PathsRunFromTheRootWithQuotedComponents) {
  KtEntity metals = Child(kv_sn_entity_get_root(), "Metals", true);
  KtEntity gold = Child(metals, "Gold");
  KtEntity odd = Child(metals, "a/b");
  KtEntity named = Child(metals, "\x01" "42");
  struct Case {
    KtEntity entity;
    KtNat32 raw;
    const char *path;
  } cases[] = {
      {gold, 0, "$Root/Metals/Gold"},
      {odd, 0, "$Root/Metals/'a/b'"},
      {named, 0, "$Root/Metals/Unknown entity name-ID (42)"},
      {named, 1, "$Root/Metals/\x01" "42"},
      {kv_sn_entity_get_root(), 0, "$Root"},
      {nullptr, 0, "/"},
  };
  for (const Case &c : cases) EXPECT_EQ(Path(c.entity, c.raw), c.path);
  EXPECT_EQ(Path(gold, 0, 8), "$Root/M");  // cut to the caller's buffer

  // Past the path area the path is refused, never cut at its top.
  KtEntity deep = metals;
  const std::string long_name(700, 'x');
  for (int i = 0; i < 2; ++i) deep = Child(deep, long_name.c_str(), true);
  EXPECT_EQ(Path(deep, 0), "$Root/Metals/" + long_name + "/" + long_name);
  deep = Child(deep, long_name.c_str());
  char out[64] = "stale";
  EXPECT_EQ(kv_sn_entity_get_path(deep, 0, out, sizeof out), KI_STATUS_INVALID);
  EXPECT_STREQ(out, "");
}

TEST_F(EntityNames, NamesResolvePrintAndChange) {
  KtEntity e = Child(kv_sn_entity_get_root(), "\x01" "42");
  char text[KI_SESMAN_NAME_BUFFER];
  ASSERT_EQ(kv_sn_entity_get_name(e, text, sizeof text), 0u);
  EXPECT_STREQ(text, "Unknown entity name-ID (42)");
  EXPECT_EQ(kv_sn_entity_get_name(nullptr, text, sizeof text), KI_STATUS_BAD_ARGUMENT);
  EXPECT_STREQ(kv_sn_entity_get_name_for_output(nullptr), "<null>");
  KtConstGString first = kv_sn_entity_get_name_for_output(e);
  EXPECT_STREQ(first, "Unknown entity name-ID (42)");
  for (int i = 0; i < 9; ++i) EXPECT_NE(kv_sn_entity_get_name_for_output(e), first);
  EXPECT_EQ(kv_sn_entity_get_name_for_output(e), first) << "the eleventh reuses the first buffer";

  struct Compare {
    const char *name;
    KtNat32 answer;
  } compares[] = {
      {"\x01" "42", 0},                         // the stored name
      {"Unknown entity name-ID (42)", 0},      // its text
      {"\x01" "042", 1},                        // another name of the same text
      {"Other", 2},
  };
  for (const Compare &c : compares) EXPECT_EQ(kv_sn_entity_compare_name(e, c.name), c.answer) << c.name + 1;

  ASSERT_EQ(kv_sn_entity_zero_name_id(e), 0u);
  ASSERT_EQ(kv_sn_entity_get_path(e, 1, text, sizeof text), 0u);
  EXPECT_STREQ(text, "$Root/Unknown entity name-ID (42)") << "the text is stored now";
  EXPECT_EQ(kv_sn_entity_compare_name(e, "\x01" "42"), 1);
  ASSERT_EQ(kv_sn_entity_assign_name(e, "banana"), 0u);
  EXPECT_EQ(kv_sn_entity_zero_name_id(e), 0u);
  EXPECT_STREQ(kv_sn_entity_get_name_for_output(e), "banana");

  KtEntity apple = Child(kv_sn_entity_get_root(), "apple");
  EXPECT_TRUE(kv_sn_entity_name_before(apple, e));
  EXPECT_FALSE(kv_sn_entity_name_before(e, apple));
  EXPECT_FALSE(kv_sn_entity_name_before(e, e));
  EXPECT_TRUE(kv_sn_entity_name_before(nullptr, apple));
  EXPECT_FALSE(kv_sn_entity_name_before(apple, nullptr));
}

}  // namespace
