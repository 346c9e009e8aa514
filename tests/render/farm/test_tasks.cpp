// Farm tasks: stripe heights and stripes as the rule gives them, splits,
// stripes given back, rings of list nodes and the rectangle asked of no task.
#include <vector>

#include "farm_fixture.h"

namespace {

using TaskTest = farm_test::FarmTest;

std::vector<std::pair<KtInt32, KtInt32>> Stripes(KtMultiThreadTask task) {
  std::vector<std::pair<KtInt32, KtInt32>> out;
  while (!KiMultiThreadTaskFinished(task) && out.size() < 1000) {
    KtMultiThreadStripe s{};
    KtNat32 size = 0;
    EXPECT_EQ(KiMultiThreadTaskNext(&s, &size, task), 0u);
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(s.x_min, 3);
    EXPECT_EQ(s.x_max, 9);
    out.emplace_back(s.y_first, s.y_last);
  }
  return out;
}

using Rows = std::vector<std::pair<KtInt32, KtInt32>>;

struct StripeCase {
  bool split;
  KtInt32 threads, y_min, y_max;
  Rows stripes;
  bool viable;  // with the smallest stripe worth farming 4
};

TEST_F(TaskTest, StripesAndSplits) {
  const StripeCase cases[] = {
      {false, 4, 0, 99, {{0, 15}, {16, 31}, {32, 47}, {48, 63}, {64, 79}, {80, 95}, {96, 99}}, true},
      {false, 4, 0, 39, {{0, 9}, {10, 19}, {20, 29}, {30, 39}}, true},
      {false, 8, 0, 5, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}, false},
      {false, 0, 0, 5, {{0, 5}}, true},
      {true, 3, 0, 9, {{0, 2}, {3, 5}, {6, 8}, {9, 9}}, false},
      {true, 1, 0, 9, {{0, 9}}, true},
  };
  for (const StripeCase &c : cases) {
    SetInt(KI_CONTROL_MULTI_THREAD_THREADS, c.threads);
    const KtInt32 rect[4] = {3, 9, c.y_min, c.y_max};
    KtMultiThreadTask task = c.split ? KiMultiThreadTaskImageHSplit(rect) : KiMultiThreadTaskImageHStripe(rect);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(Stripes(task), c.stripes) << (c.split ? "split" : "stripes") << " over " << c.threads;
    EXPECT_EQ(KiMultiThreadTaskViable(task), c.viable ? 1u : 0u);
    KtMultiThreadStripe s{};
    EXPECT_EQ(KiMultiThreadTaskNext(&s, nullptr, task), KI_STATUS_FAIL) << "none left";
    EXPECT_EQ(KiMultiThreadTaskReset(task), 0u);
    EXPECT_EQ(Stripes(task), c.stripes) << "again after a reset";
    EXPECT_EQ(KiMultiThreadTaskDestroy(task), 0u);
  }
}

// A ring given by its last node (C) of items A, B, C: A, B, C, then finished;
// a ring of one node is not worth farming.
TEST_F(TaskTest, PrimitiveListsWalkTheRingOnce) {
  int a = 0, b = 0, c = 0;
  _gref na{}, nb{}, nc{};
  na = _gref{&nb, &a};
  nb = _gref{&nc, &b};
  nc = _gref{&na, &c};
  KtMultiThreadTask task = KiMultiThreadTaskPrimitiveList(&nc);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(KiMultiThreadTaskViable(task), 1u);
  std::vector<void *> items;
  while (!KiMultiThreadTaskFinished(task)) {
    void *item = nullptr;
    KtNat32 size = 0;
    ASSERT_EQ(KiMultiThreadTaskNext(&item, &size, task), 0u);
    EXPECT_EQ(size, sizeof(void *));
    items.push_back(item);
  }
  EXPECT_EQ(items, (std::vector<void *>{&a, &b, &c}));
  KiMultiThreadTaskDestroy(task);
  _gref alone{};
  alone = _gref{&alone, &a};
  task = KiMultiThreadTaskPrimitiveList(&alone);
  EXPECT_EQ(KiMultiThreadTaskViable(task), 0u);
  KiMultiThreadTaskDestroy(task);
}

// The current task is the one made last; destroying any clears it; with
// no task the rectangle is the view's sub-image (no view here: zeros).
TEST_F(TaskTest, SubimageOfTheCurrentTask) {
  const KtInt32 rect[4] = {3, 9, 20, 40};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  KtInt32 got[4] = {};
  EXPECT_EQ(KiMultiThreadTaskGetSubimage(nullptr, got), 0u);
  EXPECT_EQ(std::vector<KtInt32>(got, got + 4), std::vector<KtInt32>(rect, rect + 4));
  const KtInt32 other[4] = {1, 2, 3, 4};
  EXPECT_EQ(KvMultiThreadTaskSetData(task, other, sizeof other), 0u);
  EXPECT_EQ(KvMultiThreadTaskSetData(task, other, 2 * sizeof other), KI_STATUS_BAD_ARGUMENT);
  KtInt32 data[4] = {};
  EXPECT_EQ(KiMultiThreadTaskGetData(task, data), 0u);
  EXPECT_EQ(data[3], 4);
  KiMultiThreadTaskDestroy(task);
  KtInt32 none[4] = {7, 7, 7, 7};
  EXPECT_EQ(KiMultiThreadTaskGetSubimage(nullptr, none), 0u);
  EXPECT_EQ(none[0], 0) << "the view's, not the destroyed task's";
  EXPECT_EQ(KiMultiThreadTaskFinished(nullptr), 1u);
  EXPECT_EQ(KiMultiThreadTaskViable(nullptr), 0u);
  EXPECT_EQ(KiMultiThreadTaskDestroy(nullptr), 0u);
}

}  // namespace
