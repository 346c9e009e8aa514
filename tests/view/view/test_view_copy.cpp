// View copies and their comparison: a copy compares equal item by item,
// a changed setting shows as exactly its items, the "all" mask answers one
// bit at the first difference, and a copy lives apart from its source.
#include <gtest/gtest.h>

#include "ki/context.h"
#include "ki/view.h"
#include "support/engine_fixture.h"

namespace {

constexpr KtNat32 kAll = 0x80000000u;
constexpr KtNat32 kEye = 0x4u, kImageSettings = 0x2000000u, kImageWindow = 0x1u;

class ViewCopyTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryView), 0u); }
  static KtNat32 Differences(KtView a, KtView b, KtNat32 mask) {
    KtNat32 d = 0xDEADu;
    EXPECT_EQ(KiViewCompare(a, b, mask, &d), 0u);
    return d;
  }
};

TEST_F(ViewCopyTest, ACopyComparesEqualUntilASettingChanges) {
  KtView copy = KiViewCopy(nullptr);  // the current view
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, KiViewGet());
  EXPECT_EQ(Differences(copy, nullptr, kAll), 0u);
  EXPECT_EQ(Differences(copy, nullptr, 0x3FFFFFFu), 0u);

  ASSERT_EQ(KiViewSetResolution(copy, 640, 480, 1.0), 0u);
  EXPECT_EQ(Differences(copy, nullptr, kAll), kAll);
  EXPECT_NE(Differences(copy, nullptr, 0x3FFFFFFu) & kImageSettings, 0u);
  EXPECT_EQ(Differences(copy, nullptr, kImageWindow), 0u);  // unselected and unchanged items stay clear
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  ASSERT_EQ(KiViewGetResolution(nullptr, &w, &h, &aspect), 0u);
  EXPECT_NE(w, 640u);  // the source kept its own
  EXPECT_EQ(KiViewDestroy(copy), 0u);
}

TEST_F(ViewCopyTest, AMovedEyeShowsAfterEvaluation) {
  KtView a = KiViewCopy(nullptr), b = KiViewCopy(nullptr);
  ASSERT_TRUE(a && b);
  const KtPoint from = {5, 1, 2}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(b, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
  ASSERT_FALSE(KI_FAILED(KiViewEvaluate(a)));
  ASSERT_FALSE(KI_FAILED(KiViewEvaluate(b)));
  EXPECT_NE(Differences(a, b, 0x3FFFFFFu) & kEye, 0u);
  EXPECT_EQ(Differences(a, b, kImageSettings), 0u);
  EXPECT_EQ(KiViewDestroy(a), 0u);
  EXPECT_EQ(KiViewDestroy(b), 0u);
}

TEST_F(ViewCopyTest, SizeIsStableAndANullOutputIsRefused) {
  EXPECT_GT(KiViewSize(), 0);
  EXPECT_EQ(KiViewSize(), KiViewSize());
  EXPECT_TRUE(KI_FAILED(KiViewCompare(nullptr, nullptr, kAll, nullptr)));
}

}  // namespace
