// Sky types of the Amber library: four ranged floats read and set by
// argument number, through the public interface.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/sky_type.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// Exercises a sky type through its numbered arguments: defaults, setting, copying, resetting and
// refusal of bad input. Values travel in typed cells, so a set passes in a float cell and a get
// fills one that the test then compares. Each test creates its own sky type and destroys it at the
// end, and copies are destroyed separately from their source.
class SkyTypeTest : public velum_test::EngineTest {};

TEST_F(SkyTypeTest, DefaultsByArgument) {
  KtSkyType sky = KiSkyTypeCreate();
  ASSERT_NE(sky, nullptr);
  const KtFloat expected[5] = {0, 0.0f, 0.2f, 1.14f, 1013.0f};  // arguments 1-4
  for (KtNat32 arg = 1; arg <= 4; ++arg) {
    KtData out{};
    ASSERT_EQ(KiSkyTypeGetArg(sky, arg, &out), 0u) << arg;
    EXPECT_EQ(out.type, static_cast<KtNat32>(KI_TYPE_FLOAT));
    EXPECT_EQ(out.value.f32, expected[arg]) << arg;
  }
  // The record is pressure, aod, alpha, cloudiness.
  EXPECT_EQ(sky->pressure, 1013.0f);
  // The arguments do not follow the record's order: argument 1 reads cloudiness, the last field,
  // and argument 4 reads pressure, the first.
  EXPECT_EQ(sky->cloudiness, 0.0f);
  KtData out{};
  // 0 and 5 are the nearest numbers outside the valid 1 to 4.
  EXPECT_EQ(KiSkyTypeGetArg(sky, 0, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiSkyTypeGetArg(sky, 5, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiSkyTypeDestroy(sky), 0u);
}

TEST_F(SkyTypeTest, CopiesShareNothingWithTheirSource) {
  EXPECT_EQ(KiSkyTypeCopy(nullptr), nullptr);
  KtSkyType sky = KiSkyTypeCreate();
  ASSERT_NE(sky, nullptr);
  const KtFloat set[5] = {0, 0.25f, 0.4f, 2.0f, 900.0f};  // arguments 1-4, none a default
  for (KtNat32 arg = 1; arg <= 4; ++arg) {
    KtData v = kv_cell_float(set[arg]);
    ASSERT_EQ(KiSkyTypeSetArg(sky, arg, &v), 0u) << arg;
  }
  // Because the source holds no defaults, a copy that was merely created afresh would fail the
  // comparison below.
  KtSkyType copy = KiSkyTypeCopy(sky);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, sky);
  for (KtNat32 arg = 1; arg <= 4; ++arg) {
    KtData out{};
    ASSERT_EQ(KiSkyTypeGetArg(copy, arg, &out), 0u);
    EXPECT_EQ(out.value.f32, set[arg]) << arg;
  }
  // Changing and then freeing the copy leaves the source whole (ASan).
  KtData v = kv_cell_float(0.9f);
  ASSERT_EQ(KiSkyTypeSetArg(copy, KI_SKY_ARG_CLOUDINESS, &v), 0u);
  // The reset rewrites the copy's arguments, so storage shared with the source would show in the
  // last loop, for example as a pressure of 1013 instead of 900.
  ASSERT_EQ(KiSkyTypeSetDefault(copy), 0u);
  EXPECT_EQ(KiSkyTypeDestroy(copy), 0u);
  for (KtNat32 arg = 1; arg <= 4; ++arg) {
    KtData out{};
    ASSERT_EQ(KiSkyTypeGetArg(sky, arg, &out), 0u);
    EXPECT_EQ(out.value.f32, set[arg]) << arg;
  }
  KiSkyTypeDestroy(sky);
}

TEST_F(SkyTypeTest, SetAcceptsOnlyFloatsInRange) {
  struct Case {
    KtNat32 arg;
    KtFloat value;
    bool accepted;
  };
  const Case cases[] = {
      {1, 0.0f, true},     {1, 1.0f, true},      {1, 1.0001f, false}, {1, -0.01f, false},
      {2, 0.0f, true},     {2, 50.0f, true},     {2, -1e-6f, false},  {3, 0.0f, true},
      {3, 7.5f, true},     {3, -0.5f, false},    {4, 0.0f, true},     {4, 2000.0f, true},
      {4, 2000.5f, false}, {4, -1.0f, false},    {1, NAN, false},     {4, NAN, false},
  };
  KtSkyType sky = KiSkyTypeCreate();
  // One sky type serves all the cases, so their order matters: after argument 1 accepts 1.0, the
  // refused 1.0001 must leave 1.0 there.
  for (const Case &c : cases) {
    KtData before{};
    KiSkyTypeGetArg(sky, c.arg, &before);
    KtData v = kv_cell_float(c.value);
    const KtStatus s = KiSkyTypeSetArg(sky, c.arg, &v);
    KtData after{};
    KiSkyTypeGetArg(sky, c.arg, &after);
    if (c.accepted) {
      EXPECT_EQ(s, 0u) << c.arg << " " << c.value;
      EXPECT_EQ(after.value.f32, c.value);
    } else {
      EXPECT_EQ(s, KI_STATUS_BAD_ARGUMENT) << c.arg << " " << c.value;
      EXPECT_EQ(after.value.f32, before.value.f32) << "a refused value leaves the argument";
    }
  }
  // 0.5 lies within argument 1's range, so only the cell's type can cause the refusal.
  KtData wrong = kv_cell_double(0.5);
  EXPECT_EQ(KiSkyTypeSetArg(sky, 1, &wrong), KI_STATUS_BAD_ARGUMENT) << "only KtFloat cells";
  KtData v = kv_cell_float(0.5f);
  EXPECT_EQ(KiSkyTypeSetArg(sky, 5, &v), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiSkyTypeSetArg(nullptr, 1, &v), KI_STATUS_BAD_ARGUMENT);
  // The last pressure accepted above was 2000, so reading 1013 afterwards shows that the reset
  // took effect.
  EXPECT_EQ(KiSkyTypeSetDefault(sky), 0u);
  KtData out{};
  KiSkyTypeGetArg(sky, 4, &out);
  EXPECT_EQ(out.value.f32, 1013.0f);
  EXPECT_EQ(KiSkyTypeDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  KiSkyTypeDestroy(sky);
}

}  // namespace
