// Emission sets of module 76, through the public interface and the
// module's call-backs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/cobalt_calls.h"
#include "ki/control.h"
#include "ki/emission_set.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"

namespace {

using velum_test::DiagnosticLog;
using velum_test::DiagnosticRecorder;

// Creates, reads, copies and destroys emission sets, partly by direct calls and partly through
// function pointers fetched from the engine's call-back table. The fixture puts the Cobalt module
// into the engine, and each test then makes its own sets and destroys those it got. Refused input
// must give a null set, and the tests of bad shapes and intensities also count the logged
// diagnostic while a recorder is alive. The last test does without the fixture and runs the
// engine's whole start and stop itself, to show what creation does without the module.
class EmissionSetTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryCobaltShaders), 0u); }
};

TEST_F(EmissionSetTest, ReachedThroughTheModuleCallBacks) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_CREATE), reinterpret_cast<void *>(&KiEmissionSetCreate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_DESTROY), reinterpret_cast<void *>(&KiEmissionSetDestroy));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_ENQUIRE), reinterpret_cast<void *>(&KiEmissionSetEnquire));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_COPY), reinterpret_cast<void *>(&KiEmissionSetCopy));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_COBALT_FINAL_GATHER), reinterpret_cast<void *>(&KiFinalGatherBegin));
  // A null function is refused with a status, so the create slot can't be emptied this way.
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_EMISSION_SET_CREATE, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_STREQ(KiModuleString(KI_MODULE_COBALT), "kishcob");
}

TEST_F(EmissionSetTest, SetsHoldDeepCopies) {
  std::vector<KtFloat> planes = {0, 90, 180};
  std::vector<KtFloat> verticals = {0, 45, 90, 135};
  std::vector<KtFloat> values(12);
  // Twelve distinct values, 100 to 111, for 3 planes by 4 vertical angles, so a lost or misplaced
  // one shows in the comparison.
  for (size_t i = 0; i < values.size(); ++i) values[i] = 100.0f + i;
  // The table hands out untyped pointers, so each is cast back to its own function type before it
  // is called.
  auto create = reinterpret_cast<KtEmissionSetCreateFunc>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_CREATE));
  auto enquire = reinterpret_cast<KtEmissionSetEnquireFunc>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_ENQUIRE));
  auto destroy = reinterpret_cast<KtEmissionSetDestroyFunc>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_DESTROY));
  KtEmissionSet set = create(3, planes.data(), 4, verticals.data(), values.data(), KI_EMISSION_TYPE_C);
  ASSERT_NE(set, nullptr);
  const std::vector<KtFloat> planes0 = planes, verticals0 = verticals, values0 = values;
  // Same lengths as before, so the vectors keep their storage: a set that had only kept the
  // pointers would now read -7.
  planes.assign(3, -7);  // the caller's arrays change and go away
  verticals.assign(4, -7);
  values.assign(12, -7);

  KtNat32 h = 0, v = 0;
  KtFloat *ha = nullptr, *va = nullptr, *vals = nullptr;
  KtBitfield flags = 0;
  ASSERT_EQ(enquire(set, &h, &ha, &v, &va, &vals, &flags), 0u);
  EXPECT_EQ(h, 3u);
  EXPECT_EQ(v, 4u);
  EXPECT_EQ(flags, KI_EMISSION_TYPE_C);
  EXPECT_EQ(set->count, 12u);
  EXPECT_EQ(std::vector<KtFloat>(ha, ha + 3), planes0);
  EXPECT_EQ(std::vector<KtFloat>(va, va + 4), verticals0);
  EXPECT_EQ(std::vector<KtFloat>(vals, vals + 12), values0);
  // Comes after the comparisons, because the enquired arrays are not to be read once the set is
  // gone.
  EXPECT_EQ(destroy(set), 0u);
  EXPECT_EQ(enquire(nullptr, &h, &ha, &v, &va, &vals, &flags), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(destroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(EmissionSetTest, CopiesShareNothingWithTheirSource) {
  const KtFloat planes[2] = {0, 90};
  const KtFloat verticals[3] = {0, 90, 180};
  const KtFloat values[6] = {1, 2, 3, 4, 5, 6};
  const KtFloat symmetric[3] = {7, 8, 9};
  auto copy_of = reinterpret_cast<KtEmissionSetCopyFunc>(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_COPY));
  ASSERT_NE(copy_of, nullptr);
  EXPECT_EQ(copy_of(nullptr), nullptr);
  struct Case {
    KtNat32 h_count;
    const KtFloat *values;
  };
  // Two planes use all 2 * 3 = 6 values; one plane uses 3 and must end up without horizontal
  // angles, though `planes` is passed for both.
  for (const Case &c : {Case{2, values}, Case{1, symmetric}}) {
    KtEmissionSet set = KiEmissionSetCreate(c.h_count, planes, 3, verticals, c.values, KI_EMISSION_TYPE_C);
    ASSERT_NE(set, nullptr);
    set->h_step = 0.5f;  // a resampled copy must look up with the same steps
    set->power = 1000.0f;
    KtEmissionSet copy = copy_of(set);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, set);
    EXPECT_EQ(copy->h_count, c.h_count);
    EXPECT_EQ(copy->v_count, 3u);
    EXPECT_EQ(copy->count, c.h_count * 3);
    EXPECT_EQ(copy->flags, KI_EMISSION_TYPE_C);
    EXPECT_EQ(copy->h_step, 0.5f);
    EXPECT_EQ(copy->power, 1000.0f);
    EXPECT_NE(copy->v_angles, set->v_angles);
    EXPECT_NE(copy->values, set->values);
    // With one plane both pointers are null, so the test that they differ applies only to several
    // planes.
    if (c.h_count == 1) {
      EXPECT_EQ(copy->h_angles, nullptr);
    } else {
      ASSERT_NE(copy->h_angles, set->h_angles);
      EXPECT_EQ(copy->h_angles[1], 90.0f);
    }
    // Taken from the caller's array and not from the source set, so an error in creation can't
    // hide behind a faithful copy.
    const std::vector<KtFloat> expected(c.values, c.values + copy->count);
    EXPECT_EQ(std::vector<KtFloat>(copy->values, copy->values + copy->count), expected);
    EXPECT_EQ(std::vector<KtFloat>(copy->v_angles, copy->v_angles + 3), std::vector<KtFloat>(verticals, verticals + 3));
    copy->values[0] = -1.0f;  // changing and then freeing the copy leaves the source whole (ASan)
    EXPECT_EQ(KiEmissionSetDestroy(copy), 0u);
    EXPECT_EQ(std::vector<KtFloat>(set->values, set->values + set->count), expected);
    EXPECT_EQ(set->v_angles[2], 180.0f);
    EXPECT_EQ(KiEmissionSetDestroy(set), 0u);
  }
}

TEST_F(EmissionSetTest, OnePlaneIsRotationallySymmetric) {
  const KtFloat plane[1] = {0};
  const KtFloat verticals[3] = {0, 90, 180};
  const KtFloat values[3] = {1, 2, 3};
  KtEmissionSet set = KiEmissionSetCreate(1, plane, 3, verticals, values, KI_EMISSION_TYPE_C);
  ASSERT_NE(set, nullptr);
  KtNat32 h = 0;
  // Starts as a non-null dummy, so the null expected below proves that the enquiry wrote it. The
  // outputs not wanted are passed as null.
  KtFloat *ha = reinterpret_cast<KtFloat *>(1);
  ASSERT_EQ(KiEmissionSetEnquire(set, &h, &ha, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(ha, nullptr);
  KiEmissionSetDestroy(set);
}

TEST_F(EmissionSetTest, RefusedShapesReportTheirDiagnostic) {
  const KtFloat planes[2] = {0, 90};
  const KtFloat up[3] = {0, 45, 90};
  const KtFloat repeat[3] = {0, 10, 10};
  // Strictly increasing, so only the 95, beyond type A's limit of 90, can cause the refusal.
  const KtFloat type_a[3] = {0, 45, 95};
  const KtFloat values[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    KtNat32 h_count;
    const KtFloat *v_angles;
    KtNat32 v_count;
    KtBitfield flags;
    KtInt32 diagnostic;
  };
  const Case cases[] = {
      {2, up, 1, KI_EMISSION_TYPE_C, 1176},      // one vertical angle
      {1, up, 2, KI_EMISSION_TYPE_C, 1013},      // one plane, two vertical angles
      {2, repeat, 3, KI_EMISSION_TYPE_C, 1014},  // not increasing
      {2, type_a, 3, KI_EMISSION_TYPE_A, 1014},  // type A beyond 90
  };
  for (const Case &c : cases) {
    // A new recorder for each case: two cases expect 1014, yet each must find exactly one entry.
    DiagnosticRecorder recorder;
    EXPECT_EQ(KiEmissionSetCreate(c.h_count, planes, c.v_count, c.v_angles, values, c.flags), nullptr);
    const auto found = DiagnosticLog::Numbered(c.diagnostic);
    ASSERT_EQ(found.size(), 1u) << c.diagnostic;
    EXPECT_EQ(found[0].module, KI_MODULE_COBALT);
    EXPECT_EQ(found[0].status, KI_SEVERITY_ERROR);
  }
  EXPECT_EQ(KiEmissionSetCreate(2, planes, 3, nullptr, values, 0), nullptr) << "no angles to copy";
}

// An intensity that is no number makes no set, as the file readers refuse it.
TEST_F(EmissionSetTest, IntensitiesThatAreNoNumbersAreRefused) {
  const KtFloat planes[2] = {0, 90}, up[3] = {0, 45, 90};
  for (const KtFloat bad : {std::nanf(""), HUGE_VALF, -HUGE_VALF}) {
    // Visits indices 0 and 5, the first and last of the 2 * 3 values, so a check that skips either
    // end fails.
    for (int at = 0; at < 6; at += 5) {
      // Filled anew each round, so exactly one value is bad.
      KtFloat values[6] = {1, 2, 3, 4, 5, 6};
      values[at] = bad;
      DiagnosticRecorder recorder;
      EXPECT_EQ(KiEmissionSetCreate(2, planes, 3, up, values, KI_EMISSION_TYPE_C), nullptr) << bad << " at " << at;
      EXPECT_EQ(DiagnosticLog::Numbered(1014).size(), 1u) << bad << " at " << at;
    }
  }
}

TEST(EmissionSetWithoutModule, CreateGivesNull) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  // Serves as both the vertical angles and the intensities; the shape is a valid one-plane set,
  // leaving the absent module as the reason for null.
  const KtFloat v[3] = {0, 90, 180};
  EXPECT_EQ(KiEmissionSetCreate(1, nullptr, 3, v, v, 0), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_EMISSION_SET_CREATE), nullptr);
  // No fixture stops the engine here, so the test must do it before another test starts it again.
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace
