// Utilities as tables: the stable sorts against std::stable_sort (signed
// zeros tell equal doubles apart), the entity-path tokenizer, and variable
// arrays: capacity by granularity, element set-up, removal and the refusal
// to grow past a 16-bit count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ki/sesman_utilities.h"
#include "ki/status.h"
#include "sesman_fixture.h"

namespace {

using UtilitiesTest = velum_test::SesmanTest;

TEST_F(UtilitiesTest, SortsAgreeWithStdStableSort) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 random(23);
  for (int count : {0, 1, 2, 3, 17, 200}) {
    for (KtInt32 ascending : {1, 0}) {
      std::vector<KtNat32> ints(count);
      // About a quarter of the values are the largest unsigned one, which a signed comparison
      // would take for -1 and put first. The others lie between 0 and 6, so the longer arrays hold
      // many duplicates.
      for (KtNat32 &v : ints) v = random() % 4 == 0 ? 0xFFFFFFFFu : random() % 7;  // unsigned order matters
      std::vector<KtNat32> want = ints;
      // Descending order swaps the operands instead of reversing an ascending result, which would
      // also reverse the order of equal elements.
      std::stable_sort(want.begin(), want.end(), [&](KtNat32 a, KtNat32 b) { return ascending ? a < b : b < a; });
      kv_sn_utils_sort_ints_array(ints.data(), count, ascending);
      EXPECT_EQ(ints, want) << count << " " << ascending;

      std::vector<double> reals(count);
      for (double &v : reals) v = (random() % 2 ? -0.0 : 0.0) + static_cast<double>(random() % 3) - 1.0;
      std::vector<double> expected = reals;
      std::stable_sort(expected.begin(), expected.end(),
                       [&](double a, double b) { return ascending ? a < b : b < a; });
      kv_sn_utils_sort_real_array(reals.data(), count, ascending);
      ASSERT_EQ(reals.size(), expected.size());
      // An empty vector may give a null pointer, so memcmp isn't called for a count of 0.
      EXPECT_TRUE(reals.empty() || std::memcmp(reals.data(), expected.data(), reals.size() * sizeof(double)) == 0)
          << "equal values keep their order: " << count << " " << ascending;
    }
  }
}

TEST_F(UtilitiesTest, PathTokenizer) {
  struct Case {
    const char *path, *separators, *quotes;
    const char *archive;  // null for none
    std::vector<std::string> items;
  } cases[] = {
      {"//lib/a/b", "/", "'", "lib", {"a", "b"}},
      {"/a/b", "/", "'", nullptr, {"a", "b"}},
      {"a//b/", "/", "'", nullptr, {"a", "b"}},
      {"/'x/y'/z", "/", "'", nullptr, {"x/y", "z"}},             // a quoted item holds separators
      {"'it''s'/z", "/", "'", nullptr, {"it''s", "z"}},          // closed by a quote before a separator
      {"a:b;c", ":;", nullptr, nullptr, {"a", "b", "c"}},
      {"/'x/y", "/", "'", nullptr, {"x/"}},                      // unclosed: to the end, last character dropped
  };
  for (const Case &k : cases) {
    KtPathParser p;
    ASSERT_EQ(kv_sn_path_begin(&p, k.path, k.separators, k.quotes), 0u) << k.path;
    // The archive is asked for before the first item. It is present only when the path opens with
    // a doubled separator, as in "//lib/a/b"; a doubled one further on, as in "a//b/", just yields
    // no empty item.
    const char *archive = kv_sn_path_get_archive(&p);
    EXPECT_EQ(archive ? std::string(archive) : "<none>", k.archive ? k.archive : "<none>") << k.path;
    std::vector<std::string> items;
    for (const char *item; (item = kv_sn_path_get_item(&p));) items.push_back(item);
    EXPECT_EQ(items, k.items) << k.path;
    EXPECT_EQ(kv_sn_path_has_item(&p), 0);
    kv_sn_path_end(&p);
    EXPECT_EQ(p.state, 0u);
  }
  KtPathParser p;
  // This is one character over the limit. Starting one character later, as done below, gives a
  // text of exactly the limit, which is accepted.
  std::string long_path(KV_SN_PATH_TEXT_MAX + 1, 'a');
  EXPECT_EQ(kv_sn_path_begin(&p, "", "/", nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(kv_sn_path_begin(&p, long_path.c_str(), "/", nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(kv_sn_path_begin(&p, "a", "0123456789", nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(kv_sn_path_begin(&p, long_path.c_str() + 1, "/", nullptr), 0u);
  ASSERT_EQ(kv_sn_path_begin(&p, "a/b", "/", nullptr), 0u);
  // Right after the start there is no item yet, although the path holds two; the answer turns to 1
  // once the first has been fetched.
  EXPECT_EQ(kv_sn_path_has_item(&p), 0);
  kv_sn_path_get_item(&p);
  EXPECT_EQ(kv_sn_path_has_item(&p), 1);
}

// The callbacks receive only the element, so they count in globals, which the test must reset
// before use.
int g_made = 0, g_freed = 0;
KtStatus Make(void *e) {
  *static_cast<KtNat32 *>(e) = 0xABu;
  ++g_made;
  return 0;
}
KtStatus Free(void *) {
  ++g_freed;
  return 0;
}

TEST_F(UtilitiesTest, VariableArrays) {
  g_made = g_freed = 0;
  KtVarArray a = kv_sn_variable_array_make(sizeof(KtNat32), 10, Make, Free);
  // A negative count adds that many elements, a positive one sets the total. The result points to
  // the first new element, and the room is rounded up to the granularity: 3 elements take 10
  // places.
  auto *first = static_cast<KtNat32 *>(kv_sn_variable_array_resize(&a, -3, nullptr));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(a.count, 3u);
  EXPECT_EQ(a.capacity, 10u);
  EXPECT_EQ(first[2], 0xABu);
  KtNat32 seven = 7;
  // Going from 3 to 12 elements adds nine, so index 8 from the returned pointer is the last of
  // them, and the room grows to 20.
  auto *copied = static_cast<KtNat32 *>(kv_sn_variable_array_resize(&a, 12, &seven));
  EXPECT_EQ(a.capacity, 20u);
  EXPECT_EQ(copied[8], 7u);  // copies of the source, not set up
  EXPECT_EQ(g_made, 3);
  // removing: copied out, or released
  KtNat32 out = 0;
  EXPECT_EQ(kv_sn_variable_array_remove(&a, 0, &out), 0u);
  EXPECT_EQ(out, 0xABu);
  EXPECT_EQ(kv_sn_variable_array_remove(&a, 0, nullptr), 0u);
  // The element copied out passed to the caller and wasn't released; only the second removal
  // counts.
  EXPECT_EQ(g_freed, 1);
  EXPECT_EQ(a.count, 10u);
  // With 10 elements left the last valid index is 9.
  EXPECT_EQ(kv_sn_variable_array_remove(&a, 10, nullptr), KI_STATUS_BAD_ARGUMENT);
  // shrinking gives the room back by granularity and releases the elements
  EXPECT_EQ(kv_sn_variable_array_resize(&a, 4, nullptr), nullptr);
  EXPECT_EQ(a.capacity, 10u);
  // Shrinking from 10 to 4 releases six more, and 1 + 6 = 7.
  EXPECT_EQ(g_freed, 7);
  EXPECT_EQ(kv_sn_variable_array_resize(&a, 0, nullptr), nullptr);
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.capacity, 0u);
  // The last four bring the total to 11: twelve elements less the one copied out.
  EXPECT_EQ(g_freed, 11);
}

TEST_F(UtilitiesTest, GrowthPastTheSixteenBitCountIsRefused) {
  KtVarArray a = kv_sn_variable_array_make(1, 4, nullptr, nullptr);
  ASSERT_NE(kv_sn_variable_array_resize(&a, KV_SN_VAR_ARRAY_MAX - 1, nullptr), nullptr);
  void *data = a.data;
  void *first = nullptr;
  // Two more would pass the limit by one. The refusal must leave the count and the data pointer as
  // they were, with no partial growth.
  EXPECT_EQ(kv_sn_variable_array_grow(&a, -2, nullptr, &first), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(a.count, KV_SN_VAR_ARRAY_MAX - 1);
  EXPECT_EQ(a.data, data);
  EXPECT_EQ(kv_sn_variable_array_grow(&a, -1, nullptr, &first), 0u);  // the last one fits
  EXPECT_EQ(a.count, KV_SN_VAR_ARRAY_MAX);
  // Here the refusal shows only as null, which a successful shrink returns as well, so the count
  // is checked too.
  EXPECT_EQ(kv_sn_variable_array_resize(&a, -1, nullptr), nullptr);
  EXPECT_EQ(a.count, KV_SN_VAR_ARRAY_MAX);
  kv_sn_variable_array_resize(&a, 0, nullptr);
}

}  // namespace
