// Filters and the module: the pixel loop (mean of the shaded samples,
// Co, To, N and alpha put back between samples, outside samples fed back
// and not weighed), no allocation in steady state, the module's entry,
// refused controls and executes, its call-back list, and four threads
// filtering their own filters at once.
#include <vector>

#include "ki/control.h"
#include "ki/context.h"
#include "render/filter/filter_fixture.h"
#include "ki/shading_ids.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"

namespace {

using filter_test::FilterTest;
using filter_test::Inside;
using filter_test::Sample;
using filter_test::Sampler;
using filter_test::Shade;

// What each sample finds in the context before it shades.
struct Seen {
  KtFloat Co[3], To[3], N[3], alpha;
};
// Kept outside the test because the shade call-back is a plain function whose data pointer already
// carries the Sampler. A test that reads it has to clear it first.
std::vector<Seen> g_seen;
// Looks before it writes, so each entry holds what the pixel loop left for that sample. It then
// spoils To and hands over to Shade, which writes Co, N and alpha; a value not put back would show
// in the next entry.
KtStatus ShadeAndLook(KtShadeContext c, void *data) noexcept {
  Seen s{};
  KiShadeContextGetCo(c, s.Co);
  KiShadeContextGetTo(c, s.To);
  KiShadeContextGetN(c, s.N);
  KiShadeContextGetAlpha(c, &s.alpha);
  g_seen.push_back(s);
  const KtFloat To[3] = {0.25f, 0.25f, 0.25f};
  KiShadeContextSetTo(c, To);
  KiShadeContextSetAlpha(c, 0.5f);
  return Shade(c, data);
}
// Inside for the left half of the pixel only.
KtStatus LeftHalf(KtShadeContext c, KtSCref) noexcept { return c->Xo < 0.5f ? 0 : KI_STATUS_FAIL; }

TEST_F(FilterTest, ExecuteGivesTheMeanAndRestoresTheContextBetweenSamples) {
  KtFilter *f = MakeFilter(KiPulseLatticeRect, KiReconstructorBox);
  // Co, To and N differ from what shading writes (x + y, 0.25 and the z axis), so a leftover from
  // an earlier sample cannot pass for the restored value.
  const KtFloat Co[3] = {9, 9, 9}, To[3] = {0, 0, 0}, N[3] = {1, 0, 0};
  KiShadeContextSetCo(context_, Co);
  ASSERT_EQ(KiShadeContextSetTo(context_, To), 0u);
  KiShadeContextSetN(context_, N);
  KiShadeContextSetAlpha(context_, 1.0f);
  Sampler s;
  s.value = [](KtFloat x, KtFloat y) { return x + y; };
  g_seen.clear();
  ASSERT_EQ(KiFilterExecute(f, Inside, nullptr, ShadeAndLook, context_, &s), 0u);
  // A new lattice generator has two columns and two rows, hence four samples.
  ASSERT_EQ(g_seen.size(), 4u);
  for (const Seen &seen : g_seen) {
    EXPECT_EQ(seen.Co[0], 9.0f);
    EXPECT_EQ(seen.To[0], 0.0f);
    EXPECT_EQ(seen.N[0], 1.0f);
    EXPECT_EQ(seen.alpha, 1.0f);
  }
  KtFloat out[3], alpha = 0;
  KiShadeContextGetCo(context_, out);
  // The four values are 2/3, 1, 1 and 4/3; they add up to 4, and 4 / 4 = 1.
  EXPECT_FLOAT_EQ(out[0], 1.0f);  // the mean of x + y over (1/3, 2/3)^2
  KiShadeContextGetTo(context_, out);
  // The restoring happens only between samples: at the end the context holds the filtered result,
  // not the 0 it started with.
  EXPECT_EQ(out[0], 0.25f);
  KiShadeContextGetN(context_, out);
  EXPECT_EQ(out[2], 1.0f);
  KiShadeContextGetAlpha(context_, &alpha);
  // Shade sets alpha to 1 after ShadeAndLook's 0.5, so each sample is accumulated with 1.
  EXPECT_EQ(alpha, 1.0f);
}

TEST_F(FilterTest, OutsideSamplesAreNotWeighed) {
  KtFilter *f = MakeFilter(KiPulseLatticeRect, KiReconstructorBox);
  Sampler s;
  s.value = [](KtFloat x, KtFloat) { return x; };
  ASSERT_EQ(KiFilterExecute(f, LeftHalf, nullptr, Shade, context_, &s), 0u);
  // The inside function is asked before the shader, so the positions at x = 2/3 never reach the
  // trace.
  EXPECT_EQ(s.trace.size(), 2u);  // the two samples at x = 1/3
  KtFloat Co[3];
  KiShadeContextGetCo(context_, Co);
  // Two samples of 1/3 over a weight of 2. If the rejected ones counted as black, the mean would
  // be 1/6.
  EXPECT_FLOAT_EQ(Co[0], 1 / 3.f);
  // All outside: nothing weighs, the value reports 2.
  s.trace.clear();
  EXPECT_EQ(KiFilterExecute(f, filter_test::Outside, nullptr, Shade, context_, &s), KI_STATUS_FAIL);
  EXPECT_TRUE(s.trace.empty());
  // A failed shade: the loop goes on, nothing after it is weighed.
  s.fail_from = 1;
  EXPECT_TRUE(KI_FAILED(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s)));
  // Shade records a position before it decides to fail, so failed calls count too. The trace was
  // empty before this run: one good call and three failed ones make 4.
  EXPECT_EQ(s.trace.size(), 4u);
  EXPECT_EQ(KiFilterExecute(nullptr, Inside, nullptr, Shade, context_, &s), KI_STATUS_BAD_ARGUMENT);
  // Destroying null succeeds, which lets clean-up code pass on a filter that was never made.
  EXPECT_EQ(KiFilterDestroy(nullptr), 0u);
}

TEST_F(FilterTest, SteadyStatePixelsAllocateNothing) {
  for (KtPulseKindFunc kind : {KiPulseAdaptiveRect, KiPulseLatticeRect}) {
    KtFilter *f = MakeFilter(kind, KiReconstructorGaussian);
    Sampler s;
    // The step gives the adaptive corners different values (0.9 * 0.9 is above 0.2, 0.1 * 0.9
    // below), so that generator has to split. A uniform pixel would stop after its four corners
    // and use little of the spare lists.
    s.value = [](KtFloat x, KtFloat y) { return x * y > 0.2f ? 1.0f : 0.0f; };
    ASSERT_EQ(KiFilterExecute(f, Inside, nullptr, Shade, context_, &s), 0u);  // fills the spare lists
    // The armed run appends to this same trace, so its room is made beforehand; otherwise the
    // test's own push_back could allocate. For the lattice, 4 samples reserve 16 and the second
    // run ends at 8.
    s.trace.reserve(s.trace.size() * 4);
    velum_test::AllocationSweepRun run(1);
    EXPECT_EQ(run.Armed([&] { return KiFilterExecute(f, Inside, nullptr, Shade, context_, &s); }), 0u);
    // Asked apart from the status, since a refused allocation that was worked around could still
    // return 0.
    EXPECT_FALSE(run.refused()) << "a pixel allocated";
  }
}

TEST_F(FilterTest, ModuleEntryRefusesControlsAndExecutes) {
  KtData cell{};
  ASSERT_EQ(KiEntryFilter(KI_QUERY_ID, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 98u);
  ASSERT_EQ(KiEntryFilter(KI_QUERY_NAME, &cell), 0u);
  EXPECT_STREQ(static_cast<const char *>(cell.value.ptr), "kifilter");
  ASSERT_EQ(KiEntryFilter(KI_QUERY_MULTITHREADED, &cell), 0u);
  EXPECT_EQ(cell.value.boolean, 1);
  // Controls and executes refuse with different codes, so a caller cannot test for one code in
  // both cases.
  for (KtNat32 id : {KI_ID(KI_MODULE_FILTER, 1), KI_ID(KI_MODULE_FILTER, 0x400)}) {
    EXPECT_EQ(KiControlGet(id, &cell), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(KiControlSet(id, &cell), KI_STATUS_UNKNOWN_ID);
    EXPECT_EQ(KiExecute(id), KI_STATUS_FAIL);
  }
}

TEST_F(FilterTest, CallBacksFromTheOneList) {
  const struct {
    KtNat32 id;
    void *function;
  } listed[] = {
      {KI_CALL_BACK_FILTER_CREATE, reinterpret_cast<void *>(&KiFilterCreate)},
      {KI_CALL_BACK_FILTER_EXECUTE, reinterpret_cast<void *>(&KiFilterExecute)},
      {KI_CALL_BACK_FILTER_DESTROY, reinterpret_cast<void *>(&KiFilterDestroy)},
      {KI_CALL_BACK_PULSE_MAP_SCREEN, reinterpret_cast<void *>(&KiPulseMapScreen)},
      {KI_CALL_BACK_PULSE_ADAPTIVE_RECT, reinterpret_cast<void *>(&KiPulseAdaptiveRect)},
      {KI_CALL_BACK_PULSE_CREATE, reinterpret_cast<void *>(&KiPulseGeneratorCreate)},
      {KI_CALL_BACK_RECON_GAUSSIAN, reinterpret_cast<void *>(&KiReconstructorGaussian)},
      {KI_CALL_BACK_RECON_CREATE, reinterpret_cast<void *>(&KiReconstructorCreate)},
  };
  for (const auto &row : listed) EXPECT_EQ(KiCallBackGet(row.id), row.function) << std::hex << row.id;
  // This function belongs to another module, so only its presence is checked, not its address.
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_FILTER_QUERY), nullptr);  // the shading core's pixel polygon
  // An id without a function answers null, so callers have to check before they call.
  for (KtNat32 gap : {0x620405u, 0x620407u, 0x62041Eu}) EXPECT_EQ(KiCallBackGet(gap), nullptr) << std::hex << gap;
}

TEST_F(FilterTest, InstallationThroughTheShadingCore) {
  velum_test::DiagnosticRecorder diagnostics;
  EXPECT_EQ(KiMaterialSetFilter(nullptr, KI_SHADER_CLASS_COLOUR, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMaterialGetFilter(nullptr, KI_SHADER_CLASS_COLOUR), nullptr);
  // Must stop the test on failure, because the next line reads element 0. The module recorded
  // there shows that the shading core, not the filter module, reports the null material.
  ASSERT_EQ(diagnostics.With(238).size(), 1u);
  EXPECT_EQ(diagnostics.With(238)[0].module, KtNat32(KI_MODULE_SHADING));
  EXPECT_EQ(diagnostics.With(239).size(), 1u);
  // The pipeline's filter for a class: installed, found, removed.
  EXPECT_EQ(KiFilterSet(KI_SHADER_CLASS_COLOUR, nullptr), 0u);
  // Null is a valid filter here, unlike a null material above: it is accepted and reads back as no
  // filter.
  EXPECT_EQ(KiFilterGet(KI_SHADER_CLASS_COLOUR), nullptr);
  EXPECT_EQ(KiFilterShaderGetData(nullptr), nullptr);
}

// Each thread its own filter, current filter and spare records: the same
// answers as one thread alone.
TEST_F(FilterTest, FourThreadsFilterAtOnce) {
  // Makes its own objects instead of calling MakeFilter, whose lists in the fixture are shared and
  // unlocked. A run that fails leaves the result at the caller's zeros.
  auto run = [](KtPulseKindFunc kind, KtFloat *result) {
    KtShadeContext c = KiShadeContextCreate();
    if (!c) return;
    c->point_present = 1;
    KtPulseGenerator *g = KiPulseGeneratorCreate(kind);
    KtReconstructor *r = KiReconstructorCreate(KiReconstructorTriangle);
    KtFilter *f = KiFilterCreate(g, r);
    Sampler s;
    s.value = [](KtFloat x, KtFloat y) { return x + 0.3f * y < 0.6f ? 1.0f : 0.0f; };
    for (int pixel = 0; pixel < 200 && f; ++pixel) {
      s.trace.clear();
      if (KiFilterExecute(f, Inside, nullptr, Shade, c, &s) == 0) KiShadeContextGetCo(c, result);
    }
    // The filter goes before the generator and reconstructor it was made from, the same order as
    // in Release.
    KiFilterDestroy(f);
    KiPulseGeneratorDestroy(g);
    KiReconstructorDestroy(r);
    KiShadeContextDestroy(c);
  };
  KtFloat alone[2][3] = {};
  run(KiPulseAdaptiveRect, alone[0]);
  // The lattice result is 0.5: both samples at x = 1/3 are lit (0.433 and 0.533 are below 0.6),
  // both at x = 2/3 are dark.
  run(KiPulseLatticeRect, alone[1]);
  // Without this, runs that all failed would compare 0 with 0 and pass.
  ASSERT_GT(alone[0][0], 0.0f);
  // Declared before the threads and so destroyed after them, as each thread writes its own row by
  // reference.
  KtFloat got[4][3] = {};
  velum_test::EngineThread threads[4];
  // The index is captured by value because the loop changes it while threads run. Each thread
  // takes a context copy before its first filter call and destroys it last; if the copy fails, its
  // row stays 0 and the comparison below reports it.
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(threads[i].Start([&, i] {
      if (KiContextCopy() != 0) return;
      run(i % 2 ? KiPulseLatticeRect : KiPulseAdaptiveRect, got[i]);
      KiContextDestroy();
    }));
  // All threads have to end before any row is read.
  for (auto &t : threads) t.Join("filtering thread");
  // Even rows are adaptive and odd rows lattice, matching alone[0] and alone[1]. Equality is exact
  // because the same arithmetic runs on the same input.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i][0], alone[i % 2][0]) << i;
}

}  // namespace
