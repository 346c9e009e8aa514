// Visible-sample lists: every concatenation and removal of small lists
// against the order a plain vector model gives, walked from the handle.
#include <gtest/gtest.h>

#include <vector>

#include "ki/shading_lights.h"
#include "ki/status.h"

namespace {

// Lists a circle in order, starting after the handle because the handle is its last element. The
// limit of 16, twice the size of the pool, ends the walk if a broken link means it never returns
// to the handle.
std::vector<KtLightSample *> Walk(KtLightSample *list) {
  std::vector<KtLightSample *> order;
  if (!list) return order;
  for (KtLightSample *s = list->next;; s = s->next) {
    order.push_back(s);
    if (s == list || order.size() > 16) break;
  }
  return order;
}

TEST(LightSampleListTest, AppendAndRemoveKeepTheOrder) {
  // The links are inside the samples, so the two lists draw on separate halves, 0 to 3 and 4 to 7.
  KtLightSample pool[8] = {};
  for (size_t a = 0; a <= 4; ++a)
    for (size_t b = 0; b <= 4; ++b) {
      std::vector<KtLightSample *> first, second;
      for (size_t i = 0; i < a; ++i) first.push_back(&pool[i]);
      for (size_t i = 0; i < b; ++i) second.push_back(&pool[4 + i]);
      KtLightSample *l1 = KiLightSampleVisibleListCreate(KtNat32(a), first.data());
      KtLightSample *l2 = KiLightSampleVisibleListCreate(KtNat32(b), second.data());
      EXPECT_EQ(Walk(l1), first);
      KtLightSample *both = KiLightSampleVisibleAppend(l1, l2);
      std::vector<KtLightSample *> expected = first;
      expected.insert(expected.end(), second.begin(), second.end());
      ASSERT_EQ(Walk(both), expected) << a << " " << b;
      for (KtLightSample *want : expected) {
        // Each removal hands out the first sample and returns the remaining list, which becomes
        // null after the last one.
        KtLightSample *head = nullptr;
        both = KiLightSampleVisibleRemove(both, &head);
        ASSERT_EQ(head, want);
        EXPECT_EQ(head->next, head);  // a one-element circle
      }
      EXPECT_EQ(both, nullptr);
    }
  KtLightSample *head = &pool[0];
  EXPECT_EQ(KiLightSampleVisibleRemove(nullptr, &head), nullptr);
  EXPECT_EQ(head, nullptr);
  // Null entries are skipped, so four slots give a circle of two.
  KtLightSample *holes[4] = {nullptr, &pool[1], nullptr, &pool[3]};
  EXPECT_EQ(Walk(KiLightSampleVisibleListCreate(4, holes)), (std::vector<KtLightSample *>{&pool[1], &pool[3]}));
}

TEST(LightSampleListTest, NoListOfEveryVisibleSampleIsKept) {
  KtLightSample one = {};
  // Starts non-null to show that the refusing call still clears the caller's pointer.
  KtLightSample *list = &one;
  EXPECT_EQ(KiShadingGetVisibleSamples(&list), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(list, nullptr);
}

}  // namespace
