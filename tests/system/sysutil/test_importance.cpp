// The system utilities module (167) through its entry and call-backs, and
// importance sampling: table geometry, repaired and refused weights,
// strata, clamped draws, copies, allocation failure, the bytecode binding,
// and chi-square tests of many draws against the weights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ki/free_list.h"
#include "ki/sysutil_ids.h"
#include "ki/ids.h"
#include "ki/importance.h"
#include "support/engine_fixture.h"
#include "support/kernel_fixture.h"
#include "support/vm_fixture.h"

namespace {

using velum_test::DiagnosticLog;

// The largest double below one, 1 - 2^-53, which makes it the highest draw still inside the
// half-open unit interval.
constexpr double kBelowOne = 0x1.fffffffffffffp-1;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// unique_ptr skips its deleter for a null pointer, so a refused creation destroys nothing, while
// each record that was made must also be destroyed with status 0.
struct Destroyer {
  void operator()(KtImportanceData *d) const { EXPECT_EQ(KvImportanceDataDestroy(d), 0u); }
};
using Record = std::unique_ptr<KtImportanceData, Destroyer>;

// The weights come by non-const reference because creation may rewrite them in place; callers
// compare the vector afterwards to see whether it did.
Record Build(std::vector<double> &w, KtStatus *status = nullptr) {
  // The marker replaces whatever the caller put in its own cell, so a creation that never wrote
  // its status would show up as 0xDEADBEEF instead of passing for 0.
  KtStatus s = 0xDEADBEEFu;
  Record r(KvImportanceDataCreate(w.data(), static_cast<KtNat32>(w.size()), &s));
  if (status) *status = s;
  return r;
}

// Slots of table k naming each outcome.
std::vector<KtNat32> SlotCounts(const KtImportanceData *d, KtNat32 k) {
  // at() throws for a slot that names an outcome past the count, so a corrupt table fails the test
  // rather than writing outside the vector.
  std::vector<KtNat32> counts(d->outcomes, 0);
  for (KtNat32 i = 0; i < d->table_sizes[k]; ++i) counts.at(d->tables[k][i])++;
  return counts;
}

// Fetches a function the module hands out by query number and casts it to the type the caller
// names. Nothing checks that F fits the query, so the caller has to pair them correctly.
template <class F>
F Module(KtNat32 query) {
  // The zeroed cell gives a null pointer if the entry writes nothing. The checks are EXPECT
  // because the ASSERT macros return void and cannot be used in a function with a result.
  KtData a{};
  EXPECT_EQ(KiEntrySystemUtilities(query, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_FUNC) << query;
  return reinterpret_cast<F>(a.value.ptr);
}

class Importance : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntrySystemUtilities), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
  }
};

// ---- the module ----

TEST(SystemUtilitiesEntry, AnswersEveryQueryOfTheProtocol) {
  struct Scalar {
    KtNat32 query, type, value;
  };
  const Scalar scalars[] = {
      {3, KI_TYPE_INT32, 4},           {4, KI_TYPE_NAT32, 167},         {13, KI_TYPE_NAT32, 0x8038301u},
      {15, KI_TYPE_NAT32, 0x4F26DF24u}, {16, KI_TYPE_BOOLEAN, KI_TRUE},
  };
  for (const Scalar &s : scalars) {
    KtData a{};
    EXPECT_EQ(KiEntrySystemUtilities(s.query, &a), 0u);
    EXPECT_EQ(a.type, s.type) << s.query;
    EXPECT_EQ(a.value.n32, s.value) << s.query;
  }
  const std::pair<KtNat32, const char *> texts[] = {
      {6, "kisysutl"}, {11, "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"}, {14, "qemb"}};
  for (const auto &[query, text] : texts) {
    KtData a{};
    EXPECT_EQ(KiEntrySystemUtilities(query, &a), 0u);
    // ASSERT, since the next check reads the value as a string pointer and must not do so for a
    // cell of another type.
    ASSERT_EQ(a.type, KI_TYPE_STRING) << query;
    EXPECT_STREQ(a.value.str, text);
  }
  // These four queries answer with functions; later tests call them as initialise (5), terminate
  // (9), update (10) and the call-back accessor (12).
  for (KtNat32 query : {5u, 9u, 10u, 12u}) EXPECT_NE(Module<void *>(query), nullptr) << query;
  for (KtNat32 query : {0u, 7u, 8u, 17u, 18u, 19u, 20u, 21u, 99u}) {
    KtData a{};
    // The cell starts with a non-zero type, so the test passes only if the entry itself resets it
    // to 0 for a query it has no answer to. A zeroed cell would hide an entry that left it alone.
    a.type = KI_TYPE_NAT32;
    EXPECT_EQ(KiEntrySystemUtilities(query, &a), 0u);
    EXPECT_EQ(a.type, 0u) << query;
  }
  KtData cell{};
  EXPECT_EQ(Module<KtControlFunc>(1)(KI_ID(167, 1), &cell), KI_STATUS_BAD_ARGUMENT);  // no controls
  EXPECT_EQ(Module<KtControlFunc>(2)(KI_ID(167, 1), &cell), 2u);
}

TEST_F(Importance, CallBacksAreTheThreeOperationsAndGetOnly) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_CREATE), reinterpret_cast<void *>(&KvImportanceDataCreate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_DESTROY), reinterpret_cast<void *>(&KvImportanceDataDestroy));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_SELECT), reinterpret_cast<void *>(&KvImportanceDataSelectOutcome));
  // The identifier just after the last operation must be unknown, which pins the end of the
  // module's range.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_SELECT + 1), nullptr);
  // Setting is refused even with the very function already in place, so the refusal is not about
  // the value offered.
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_CREATE, reinterpret_cast<void *>(&KvImportanceDataCreate)), KI_STATUS_BAD_ARGUMENT);
  auto call_back = Module<KtCallBackFunc>(12);
  KtData cell{};
  // Asked directly, the module's accessor reports an unknown identifier as a bad argument, where
  // KiCallBackGet above turns the same request into a null pointer.
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_SYSUTIL_IMPORTANCE_SELECT + 1, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_SYSUTIL_IMPORTANCE_DESTROY, &cell), KI_STATUS_BAD_ARGUMENT);

  // Reached late-bound, as another module would.
  auto create = reinterpret_cast<KtImportanceCreateFunc>(KiCallBackGet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_CREATE));
  auto select = reinterpret_cast<KtImportanceSelectFunc>(KiCallBackGet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_SELECT));
  auto destroy = reinterpret_cast<KtImportanceDestroyFunc>(KiCallBackGet(KI_CALL_BACK_SYSUTIL_IMPORTANCE_DESTROY));
  double w[] = {1, 3};
  KtStatus status = 1;
  KtImportanceData *d = create(w, 2, &status);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(status, 0u);
  // Weights 1 and 3 split the unit interval at 1 / 4, so 0.2 belongs to outcome 0 and 0.3 to
  // outcome 1.
  EXPECT_EQ(select(0.2, d), 0u);
  EXPECT_EQ(select(0.3, d), 1u);
  EXPECT_EQ(destroy(d), 0u);
}

// Walks the module through its states by hand: a second initialise or terminate is refused, as is
// an update while terminated, and the module must be usable again after a new initialise. The
// order of the calls is the test.
TEST_F(Importance, LifeCycleRefusesTwiceAndStartsCleanAgain) {
  auto initialise = Module<KtModuleFunc>(5);
  auto terminate = Module<KtModuleFunc>(9);
  auto update = Module<KtModuleFunc>(10);
  EXPECT_EQ(initialise(), KI_STATUS_BAD_ARGUMENT);  // the start initialised it
  EXPECT_EQ(update(), 0u);               // no bytecode machine: nothing to register
  EXPECT_EQ(terminate(), 0u);
  EXPECT_EQ(terminate(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(update(), KI_STATUS_BAD_ARGUMENT);

  std::vector<double> w{1, 2};
  KtStatus status = 0;
  EXPECT_EQ(Build(w, &status), nullptr);  // no record list while terminated
  EXPECT_EQ(status, KI_STATUS_NO_MEMORY);

  // The module has to be left initialised, or the tear-down would terminate it a second time and
  // be refused as above.
  EXPECT_EQ(initialise(), 0u);  // for the fixture's terminate
  EXPECT_NE(Build(w), nullptr);
}

// A plain TEST without the engine fixture, because it starts and terminates the engine itself.
// State left over from one life would make a later start or creation fail.
TEST(SystemUtilitiesLife, SeveralEngineLives) {
  for (int life = 0; life < 3; ++life) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(KiInstallModule(KiEntrySystemUtilities), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // Status 0 here means that module 167 is initialised.
    EXPECT_EQ(KiModuleIsInitialised(167, 0), 0u);
    std::vector<double> w{1, 1, 2};
    // The record is a temporary and is destroyed at the end of this statement, before the engine
    // terminates below.
    EXPECT_NE(Build(w), nullptr);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
}

// ---- building ----

TEST_F(Importance, EqualWeightsShareOneTableOfAHundred) {
  std::vector<double> w{1, 1, 1, 1};
  KtStatus status = 1;
  Record d = Build(w, &status);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(d->strata, 1u);
  EXPECT_EQ(d->outcomes, 4u);
  ASSERT_EQ(d->table_sizes[0], 100u);
  EXPECT_EQ(SlotCounts(d.get(), 0), (std::vector<KtNat32>{25, 25, 25, 25}));
  EXPECT_EQ(d->bounds->lower[0], 0.0);
  EXPECT_EQ(d->bounds->upper[0], 1.0);
  // The inverse width is 1 / (upper - lower), which is 1 for a single stratum covering the whole
  // interval.
  EXPECT_EQ(d->inverse_widths[0], 1.0);
  EXPECT_TRUE(DiagnosticLog::Numbers().empty());
}

// The wanted size is 2 * count * max / min, raised to at least 100 when there are several
// outcomes. For weights 1 and 60 that is 2 * 2 * 60 = 240, and outcome 0 gets 240 / 61 = 3.93,
// rounded to 4 slots. Three equal weights turn 100 into 102, the next multiple of 3.
TEST_F(Importance, TableSizesFollowTheRatioOfEachStratum) {
  struct Case {
    std::vector<double> w;
    KtNat32 size;
    std::vector<KtNat32> slots;
  };
  const Case cases[] = {
      {{5}, 2, {2}},                      // one outcome keeps its two entries
      {{1, 2, 3, 4}, 100, {10, 20, 30, 40}},
      {{2, 2, 2}, 102, {34, 34, 34}},     // equal weights: a multiple of the count
      {{1, 60}, 240, {4, 236}},           // 2 m max / min above the minimum
      {{1e12, 3e12}, 100, {25, 75}},      // weights above 1e10 have their own minimum
  };
  for (const Case &c : cases) {
    // A copy, because creation takes a writable array and the cases are const.
    std::vector<double> w = c.w;
    Record d = Build(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->strata, 1u);
    EXPECT_EQ(d->table_sizes[0], c.size) << c.w.size() << " weights from " << c.w[0];
    EXPECT_EQ(SlotCounts(d.get(), 0), c.slots) << c.w[0];
  }
}

// The smallest positive weight is 1, so the zero becomes 1 and the total 5. The 100 slots then
// divide as 20, 20 and 60. Creation succeeds and the repair is reported only as a warning.
TEST_F(Importance, SomeNonPositiveWeightsAreRepairedWithTheMinimum) {
  std::vector<double> w{1, 0, 3};
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DiagnosticLog::Numbers(), (std::vector<KtInt32>{1149}));
  auto found = DiagnosticLog::Numbered(1149);
  EXPECT_EQ(found.at(0).status, KI_STATUS_WARNING);
  EXPECT_EQ(found.at(0).module, 167u);
  EXPECT_EQ(w, (std::vector<double>{1, 1, 3}));  // the caller's array is rewritten
  EXPECT_EQ(SlotCounts(d.get(), 0), (std::vector<KtNat32>{20, 20, 60}));
}

// With no positive weight there is no minimum to repair with, hence 1150 for the first case.
// Values that are not finite give 1206, and minus infinity is refused too rather than repaired
// like an ordinary negative weight.
TEST_F(Importance, RefusedInputAnswersNullAndAStatus) {
  struct Case {
    std::vector<double> w;
    std::vector<KtInt32> diagnostics;
  };
  const Case cases[] = {
      {{0, -1}, {1150}},
      {{1, kNaN}, {1206}},
      {{kInf, 1}, {1206}},
      {{-kInf, 1}, {1206}},
      {{1e308, 1e308}, {1206}},  // the total cannot be held
  };
  for (const Case &c : cases) {
    DiagnosticLog::Clear();
    std::vector<double> w = c.w;
    KtStatus status = 0;
    EXPECT_EQ(Build(w, &status), nullptr);
    EXPECT_EQ(status, KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(DiagnosticLog::Numbers(), c.diagnostics) << c.w[1];
    // NaN never equals itself, so comparing the vectors would fail for an untouched array. The
    // check therefore runs for the finite cases only: the one without a positive weight and the
    // one whose total overflows.
    if (std::isfinite(c.w[0]) && std::isfinite(c.w[1])) {
      EXPECT_EQ(w, c.w);  // nothing rewritten
    }
  }
  // The log is cleared at the start of each case, so it still holds the message of the last one,
  // the overflowing total.
  auto found = DiagnosticLog::Numbered(1206);
  EXPECT_EQ(found.at(0).Text(0), "KvImportanceDataCreate");

  DiagnosticLog::Clear();
  double one = 1;
  KtStatus status = 0;
  EXPECT_EQ(KvImportanceDataCreate(nullptr, 3, &status), nullptr);
  EXPECT_EQ(status, KI_STATUS_ERROR_BAD_ARGUMENT);
  status = 0;
  EXPECT_EQ(KvImportanceDataCreate(&one, 0, &status), nullptr);
  EXPECT_EQ(status, KI_STATUS_ERROR_BAD_ARGUMENT);
  // The status pointer is optional: a refusal without one must still return null and not write
  // through it.
  EXPECT_EQ(KvImportanceDataCreate(&one, 0, nullptr), nullptr);  // no status cell
  // A null array or a count of zero is refused by status alone, without a diagnostic.
  EXPECT_TRUE(DiagnosticLog::Numbers().empty());
}

// Weights are grouped by their ratio to the smallest: below 100 in stratum 0, then one decade each
// for strata 1 and 2, and everything from 1e4 up in stratum 3. That gives {1, 10}, {100}, {1e3}
// and {1e4, 1e5, 1e6}, whose sums add up to 1111111.
TEST_F(Importance, SixDecadesMakeFourStrataThatTileTheUnitInterval) {
  std::vector<double> w{1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->strata, 4u);
  // Stratum 0 wants 2 * 2 * 10 = 40 and is raised to 100, the two single weights take 2 each, and
  // the last wants 2 * 3 * 100 = 600.
  const KtNat32 sizes[] = {100, 2, 2, 600};
  const double sums[] = {11, 100, 1e3, 1.11e6};
  const double total = 1111111;
  for (KtNat32 k = 0; k < 4; ++k) {
    EXPECT_EQ(d->table_sizes[k], sizes[k]) << k;
    if (k > 0) {
      // Compared exactly, because a bound that differed by one rounding step would leave draws
      // that belong to no stratum or to two.
      EXPECT_EQ(d->bounds->lower[k], d->bounds->upper[k - 1]) << k;  // no gap, no overlap
    }
    EXPECT_NEAR(d->bounds->upper[k] - d->bounds->lower[k], sums[k] / total, 1e-15) << k;
    EXPECT_NEAR(d->inverse_widths[k], total / sums[k], 1e-9 * total / sums[k]) << k;
  }
  EXPECT_EQ(d->bounds->lower[0], 0.0);
  // Exactly one, not merely close: a sum of rounded shares could stop short and leave the highest
  // draws without a stratum.
  EXPECT_EQ(d->bounds->upper[3], 1.0);
  EXPECT_EQ(SlotCounts(d.get(), 0)[0], 9u);  // 1 : 10 in the first stratum, 100 slots
  // The table spans all outcomes but names only those of its stratum. The shares of 600 slots are
  // 5.4, 54.05 and 540.5, and the rounded counts still add up to 600.
  EXPECT_EQ(SlotCounts(d.get(), 3), (std::vector<KtNat32>{0, 0, 0, 0, 5, 54, 541}));
  EXPECT_EQ(KvImportanceDataSelectOutcome(kBelowOne, d.get()), 6u);
  // Lower bounds are inclusive: a draw exactly on one belongs to the stratum that starts there and
  // picks the first outcome in it.
  EXPECT_EQ(KvImportanceDataSelectOutcome(d->bounds->lower[3], d.get()), 4u);
  EXPECT_EQ(KvImportanceDataSelectOutcome(d->bounds->lower[2], d.get()), 3u);
  EXPECT_EQ(KvImportanceDataSelectOutcome(d->bounds->lower[1], d.get()), 2u);
  EXPECT_EQ(KvImportanceDataSelectOutcome(0.0, d.get()), 0u);
}

TEST_F(Importance, EmptyStrataHaveNoTableAndAZeroWidth) {
  std::vector<double> w{1, 2e4};  // decades 0 and 4 only
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->strata, 4u);
  for (KtNat32 k : {1u, 2u}) {
    EXPECT_EQ(d->table_sizes[k], 0u);
    EXPECT_EQ(d->tables[k], nullptr);
    // With equal bounds no draw can land in an empty stratum, so its null table is never read.
    EXPECT_EQ(d->bounds->lower[k], d->bounds->upper[k]);
  }
  EXPECT_EQ(d->table_sizes[0], 2u);
  EXPECT_EQ(d->table_sizes[3], 2u);
  // The total is 20001, so outcome 0 owns the draws below 1 / 20001: half of that still selects
  // it, and twice that is already in the last stratum.
  EXPECT_EQ(KvImportanceDataSelectOutcome(0.5 / 20001, d.get()), 0u);
  EXPECT_EQ(KvImportanceDataSelectOutcome(2.0 / 20001, d.get()), 1u);
}

// Repaired weights count in the normalisation: here they outweigh the
// positive sum, and the last stratum must keep its share.
TEST_F(Importance, RepairedWeightsKeepTheIntervalsWithinOne) {
  // The 20000 zeros are repaired to 1, so stratum 0 weighs 20001 and the last 1e4. Divided by the
  // original positive sum of 10001, the first upper bound would be about 2; with the repaired
  // total of 30001 it is about 0.667.
  std::vector<double> w(20000, 0.0);
  w.push_back(1);
  w.push_back(1e4);
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->strata, 4u);
  const double total = 20001 + 1e4;
  EXPECT_NEAR(d->bounds->upper[0], 20001 / total, 1e-15);
  // Strata 1 and 2 are empty, so the last one starts right where the first ends.
  EXPECT_EQ(d->bounds->lower[3], d->bounds->upper[0]);
  EXPECT_GT(d->inverse_widths[3], 0.0);
  EXPECT_EQ(KvImportanceDataSelectOutcome(0.9, d.get()), 20001u);
  EXPECT_LT(KvImportanceDataSelectOutcome(0.5, d.get()), 20001u);
}

TEST_F(Importance, TablesAreCappedAndStillFollowTheWeights) {
  // Last stratum: a thousand weights of 1e4, then one of 1e11; its table
  // would need 2e10 entries.
  std::vector<double> w{1};
  // The last stratum holds 1001 weights with a ratio of 1e7, so the uncapped size would be 2 *
  // 1001 * 1e7, about 2e10. The cap is 1000000 entries, and reaching it is a warning, not a
  // failure.
  w.insert(w.end(), 1000, 1e4);
  w.push_back(1e11);
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  auto capped = DiagnosticLog::Numbered(1028);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_EQ(capped[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(capped[0].module, 167u);
  EXPECT_EQ(capped[0].Nat(0), 1000000u);
  ASSERT_EQ(d->table_sizes[3], 1000000u);
  // Slots are 1e5 wide: the small weights share about 100 of them, as
  // their weight says, and the large one takes the rest.
  std::vector<KtNat32> slots = SlotCounts(d.get(), 3);
  // The large weight is the last outcome, so every slot not counted here belongs to the thousand
  // small ones. Each of those is only a tenth of a slot wide, so most of them get no slot at all;
  // only their joint share can be checked.
  const KtNat32 large = slots.back();
  EXPECT_NEAR(1000000.0 - large, 1e6 * 1e7 / (1e7 + 1e11), 2.0);
  for (KtNat32 i = 0; i < d->table_sizes[3]; ++i) ASSERT_LT(d->tables[3][i], d->outcomes);
}

// ---- selecting ----

TEST_F(Importance, DrawsOutsideTheUnitIntervalAreClamped) {
  std::vector<double> w{1, 10, 100, 1e3, 1e4, 1e5, 1e6};
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  const KtNat32 first = KvImportanceDataSelectOutcome(0.0, d.get());
  const KtNat32 last = KvImportanceDataSelectOutcome(kBelowOne, d.get());
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 6u);
  // NaN must select the first outcome whatever its sign, so it needs a defined path: as an
  // unclamped table index it would be undefined behaviour.
  for (double x : {-0.0, -1e-300, -0.5, -kInf, kNaN, -kNaN})
    EXPECT_EQ(KvImportanceDataSelectOutcome(x, d.get()), first) << x;
  for (double x : {1.0, 1.0 + 1e-15, 7.5, kInf}) EXPECT_EQ(KvImportanceDataSelectOutcome(x, d.get()), last) << x;

  // The table of a single outcome has two slots, and 0.49 and 0.5 fall on either side of the
  // boundary between them; both must name outcome 0.
  std::vector<double> one{4};
  Record single = Build(one);
  ASSERT_NE(single, nullptr);
  for (double x : {0.0, 0.49, 0.5, kBelowOne, 1.0, kNaN}) EXPECT_EQ(KvImportanceDataSelectOutcome(x, single.get()), 0u);
}

TEST_F(Importance, EachSlotIsDrawnOverItsOwnWidth) {
  std::vector<double> w{1, 2, 3, 4};
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->table_sizes[0], 100u);
  // Draws from the middle of each slot keep clear of its edges, where rounding in the scaling
  // could tip a draw into the neighbour.
  for (KtNat32 slot = 0; slot < 100; ++slot)
    EXPECT_EQ(KvImportanceDataSelectOutcome((slot + 0.5) / 100, d.get()), d->tables[0][slot]) << slot;
  // One stratum, outcomes in index order: a sweep never steps back.
  KtNat32 previous = 0;
  // The last step is exactly 1.0 and is lowered to the highest draw inside the interval, so the
  // sweep covers both ends without relying on the clamping.
  for (int i = 0; i <= 100000; ++i) {
    const KtNat32 k = KvImportanceDataSelectOutcome(std::min(i / 100000.0, kBelowOne), d.get());
    ASSERT_GE(k, previous) << i;
    previous = k;
  }
  EXPECT_EQ(previous, 3u);
}

// Selecting from a null record answers outcome 0 and logs 1206. Destroying or copying null counts
// as success, so a null copy is a failure only if its status says so.
TEST_F(Importance, NullRecords) {
  EXPECT_EQ(KvImportanceDataSelectOutcome(0.5, nullptr), 0u);
  EXPECT_EQ(DiagnosticLog::Numbers(), (std::vector<KtInt32>{1206}));
  EXPECT_EQ(KvImportanceDataDestroy(nullptr), 0u);
  KtStatus status = 1;
  EXPECT_EQ(KvImportanceDataCopy(nullptr, &status), nullptr);
  EXPECT_EQ(status, 0u);
}

// ---- copies ----

TEST_F(Importance, CopiesAreDeepAndOutliveTheirOriginal) {
  // The ratio of 5e4 gives four strata with {1, 3} in the first and {2e4, 5e4} in the last, so the
  // copy has to handle both filled and null tables.
  std::vector<double> w{1, 3, 2e4, 5e4};  // strata 1 and 2 empty
  Record original = Build(w);
  ASSERT_NE(original, nullptr);
  KtStatus status = 1;
  Record copy(KvImportanceDataCopy(original.get(), &status));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(status, 0u);
  ASSERT_EQ(copy->strata, original->strata);
  EXPECT_EQ(copy->outcomes, 4u);
  for (KtNat32 k = 0; k < copy->strata; ++k) {
    EXPECT_EQ(copy->table_sizes[k], original->table_sizes[k]);
    EXPECT_EQ(copy->bounds->lower[k], original->bounds->lower[k]);
    EXPECT_EQ(copy->bounds->upper[k], original->bounds->upper[k]);
    EXPECT_EQ(copy->inverse_widths[k], original->inverse_widths[k]);
    if (original->table_sizes[k] == 0) {
      EXPECT_EQ(copy->tables[k], nullptr);
      continue;
    }
    // Distinct pointers with equal contents show a deep copy; a shared table would be destroyed
    // twice.
    EXPECT_NE(copy->tables[k], original->tables[k]);
    EXPECT_EQ(0, std::memcmp(copy->tables[k], original->tables[k], copy->table_sizes[k] * sizeof(KtNat32)));
  }
  // The answers are collected first because the original is gone when the copy is asked. Stratum 0
  // covers only 4 / 70004 of the interval, so of these draws just the one at 0 falls into it.
  std::vector<KtNat32> before;
  for (int i = 0; i < 1000; ++i) before.push_back(KvImportanceDataSelectOutcome(i / 1000.0, original.get()));
  original.reset();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(KvImportanceDataSelectOutcome(i / 1000.0, copy.get()), before[i]);
}

// The record list refuses blocks; every other list is served as usual.
struct RefusingRecords {
  // Static, because the call-back is a plain function pointer with no context to carry the
  // previous allocator. It must be set before Allocate is installed, since requests for every
  // other list go through it.
  static inline KtFreeListAllocateFunc allocate = nullptr;
  static void *Allocate(KtFreeList list) {
    return list && list->id == KI_FREE_LIST_SYSUTIL_IMPORTANCE ? nullptr : allocate(list);
  }
};

TEST_F(Importance, NoRecordBlockAnswersNoMemory) {
  std::vector<double> w{1, 2, 3};
  // Built while allocation still works, so that the copy below has a source and fails only for
  // want of its own record.
  Record original = Build(w);
  ASSERT_NE(original, nullptr);
  RefusingRecords::allocate =
      reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE));
  ASSERT_NE(RefusingRecords::allocate, nullptr);
  ASSERT_EQ(KvCallBackSet(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE,
                         reinterpret_cast<void *>(&RefusingRecords::Allocate)),
            0u);
  KtStatus status = 0;
  EXPECT_EQ(Build(w, &status), nullptr);
  EXPECT_EQ(status, KI_STATUS_NO_MEMORY);
  status = 0;
  EXPECT_EQ(KvImportanceDataCopy(original.get(), &status), nullptr);
  EXPECT_EQ(status, KI_STATUS_NO_MEMORY);
  // Puts the saved allocator back, because the call-back is engine-wide and would otherwise go on
  // refusing records after the test.
  KvCallBackSet(KI_CALL_BACK_SYSTEM_FREE_LIST_ALLOCATE, reinterpret_cast<void *>(RefusingRecords::allocate));
  EXPECT_EQ(w, (std::vector<double>{1, 2, 3}));
}

// ---- bytecode binding ----

using velum_test::FakeMachine;
using velum_test::VmResult;
using velum_test::VmStub;

class ImportanceBinding : public velum_test::WithFakeMachine<Importance> {
 protected:
  void TearDown() override {
    Importance::TearDown();
    // The answer is static and outlives the test, so a refusal left in it would reach the next
    // test's registration.
    FakeMachine::answer = 0;
  }
};

TEST_F(ImportanceBinding, TheEntryIsRegisteredOnceAndItsStubCallsIt) {
  ASSERT_EQ(FakeMachine::Count("KiEntrySystemUtilities"), 1u);
  // Start has already registered the entry, and a further update must not do it again.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::Count("KiEntrySystemUtilities"), 1u);

  VmStub stub = FakeMachine::Find("KiEntrySystemUtilities");
  ASSERT_NE(stub, nullptr);
  // The stub gets its arguments as guest values, so the answer goes to a cell in guest memory and
  // is read back by its guest address. The stub's own result carries only the status.
  const KvGuestAddress answer = FakeMachine::guest.Cell();
  VmResult result = FakeMachine::Call(stub, {velum_test::GuestNat(KI_QUERY_ID), velum_test::GuestAddress(answer)});
  EXPECT_EQ(result.flag, 0u);
  EXPECT_EQ(result.value.n32, 0u);  // the entry's status
  EXPECT_EQ(FakeMachine::guest.CellAt(answer).type, KI_TYPE_NAT32);
  EXPECT_EQ(FakeMachine::guest.CellAt(answer).value.n32, 167u);
}

TEST_F(ImportanceBinding, ARefusedRegistrationIsRepeatedAtTheNextUpdate) {
  auto terminate = Module<KtModuleFunc>(9);
  auto initialise = Module<KtModuleFunc>(5);
  auto update = Module<KtModuleFunc>(10);
  ASSERT_EQ(terminate(), 0u);
  ASSERT_EQ(initialise(), 0u);  // fresh variables: not registered yet
  // Drops the registration made at start, so the counts below begin at zero.
  FakeMachine::stubs.clear();
  FakeMachine::answer = 6;  // the machine's table cannot grow
  EXPECT_EQ(update(), 6u);
  EXPECT_EQ(update(), 6u);
  // Refused attempts are counted as well: two refusals make 2, the accepted one makes 3, and the
  // update after that adds none.
  EXPECT_EQ(FakeMachine::Count("KiEntrySystemUtilities"), 2u);
  FakeMachine::answer = 0;
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(update(), 0u);
  EXPECT_EQ(FakeMachine::Count("KiEntrySystemUtilities"), 3u);
}

// ---- chi-square tests of the draws ----

// Regularised lower incomplete gamma function P(a, x), by its power series.
double GammaP(double a, double x) {
  // Term n is x^n / (a (a+1) ... (a+n)), each made from the one before, until a term no longer
  // changes the sum. For a = 1 the series is (e^x - 1) / x, and the closing factor x e^-x turns it
  // into 1 - e^-x. That factor is formed from logarithms so that large arguments do not overflow
  // on the way; a must be positive.
  double term = 1.0 / a, sum = term;
  for (int n = 1; n < 10000 && term > sum * 1e-17; ++n) {
    term *= x / (a + n);
    sum += term;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// The chi-square value that df degrees of freedom exceed with probability p.
double ChiSquareCritical(int df, double p) {
  // Bisection, which needs the answer to lie below 1000. Two hundred halvings are more than a
  // double can resolve, so no tolerance is needed.
  double lo = 0, hi = 1000;
  for (int i = 0; i < 200; ++i) {
    // The upper tail 1 - P(df / 2, mid / 2) shrinks as mid grows. A tail still larger than p means
    // mid is too small, so it becomes the new lower end, otherwise the new upper end.
    const double mid = 0.5 * (lo + hi);
    (1.0 - GammaP(0.5 * df, 0.5 * mid) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Checks the helper before the draws rely on it: 3 and 6 degrees of freedom at 0.001 are the
// values used for the sets of four and seven weights.
TEST(ChiSquareCriticalValue, MatchesPublishedTables) {
  EXPECT_NEAR(ChiSquareCritical(3, 0.001), 16.266, 5e-3);
  EXPECT_NEAR(ChiSquareCritical(6, 0.001), 22.458, 5e-3);
  EXPECT_NEAR(ChiSquareCritical(10, 0.05), 18.307, 5e-3);
}

class ImportanceDraws : public Importance, public ::testing::WithParamInterface<std::vector<double>> {};

TEST_P(ImportanceDraws, FollowTheWeights) {
  // The untouched weights are kept apart from the array given to creation, so the expected counts
  // do not depend on anything creation may write.
  const std::vector<double> weights = GetParam();
  std::vector<double> w = weights;
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  double total = 0;
  for (double v : weights) total += v;

  constexpr int kDraws = 2000000;
  // The fixed seed makes a run repeatable. With fresh seeds a correct sampler would still exceed
  // the 0.001 limit about once in a thousand runs.
  std::mt19937_64 engine(0x5EEDu);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> observed(weights.size(), 0);
  for (int i = 0; i < kDraws; ++i) {
    const KtNat32 k = KvImportanceDataSelectOutcome(uniform(engine), d.get());
    ASSERT_LT(k, weights.size());
    observed[k]++;
  }
  double chi2 = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    const double expected = kDraws * weights[i] / total;
    // The chi-square approximation is poor for small expected counts. The rarest outcome here has
    // weight 1 of 58204, which still gives about 34 of the two million draws.
    ASSERT_GE(expected, 5.0) << "too few draws for outcome " << i;
    chi2 += (observed[i] - expected) * (observed[i] - expected) / expected;
  }
  // One degree is lost because the expected counts are scaled to add up to the number of draws.
  const int df = static_cast<int>(weights.size()) - 1;
  EXPECT_LT(chi2, ChiSquareCritical(df, 0.001)) << d->strata << " strata";
}

// In both sets the slots divide without remainder, such as 1 : 3 into 25 and 75 or 1 : 4 into 20
// and 80. Weights that need rounding would add a bias of the table itself, which this many draws
// can reveal.
INSTANTIATE_TEST_SUITE_P(
    Strata, ImportanceDraws,
    ::testing::Values(std::vector<double>{1, 2, 3, 4},                              // one stratum
                      std::vector<double>{1, 3, 200, 2000, 6000, 1e4, 4e4}));       // four strata

// Guards the label of the second parameter set: the draw test passes whatever the number of
// strata, so this one confirms that {1, 3}, {200}, {2000, 6000} and {1e4, 4e4} each get a table.
TEST_F(Importance, TheFourStratumSetHasFourNonEmptyStrata) {
  std::vector<double> w{1, 3, 200, 2000, 6000, 1e4, 4e4};
  Record d = Build(w);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->strata, 4u);
  for (KtNat32 k = 0; k < 4; ++k) EXPECT_GT(d->table_sizes[k], 0u) << k;
}

}  // namespace
