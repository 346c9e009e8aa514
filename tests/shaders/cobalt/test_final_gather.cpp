// The final-gather interface of module 76: classes of call-backs under
// ids, runs that pass every call to their class, and the diagnostics of
// unknown classes, bad kinds, failing arguments and zero directions.
#include <gtest/gtest.h>

#include <vector>

#include "ki/cobalt_calls.h"
#include "ki/driver_ids.h"
#include "ki/emission_set.h"
#include "ki/control.h"
#include "ki/module.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

// Call-back stubs record into one global what the engine hands them, and the tests compare that
// record, the returned status and the logged diagnostics. A class is created under an id first,
// runs are begun on it, and each run is ended before its class is destroyed. Both tests that
// create a class use the same id, so each destroys it at its end. The global outlives a test, so
// it is assigned afresh before the steps that read it.
constexpr KtNat32 kClass = 7;
// The engine's own refusal. The stubs fail with KI_STATUS_FAIL instead, so a test can tell which
// side answered.
constexpr KtStatus kBad = KI_STATUS_ERROR_BAD_ARGUMENT;

class FinalGatherTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryCobaltShaders), 0u); }
};

// begin_answer is set by a test to steer Begin; the other fields are written by the stubs.
struct Seen {
  std::vector<KtFloat> direction;
  void *owner = nullptr;
  int ends = 0;
  KtStatus begin_answer = 0;
} g;

// Writes nothing through its third parameter, so the run a client gets after a successful begin is
// not this stub's doing.
KtStatus Begin(void *owner, KtNat32, KtFinalGatherData **) {
  g.owner = owner;
  return g.begin_answer;
}
KtStatus End(KtFinalGatherData *) { return ++g.ends, 0; }
// Copies the three floats, so the record does not depend on the caller's array afterwards. An
// empty vector means the stub was not reached.
KtStatus Irradiance(KtFinalGatherData *, const KtFloat *, const KtFloat *d, KtFloat *, KtNat32 *) {
  g.direction.assign(d, d + 3);
  return 0;
}
KtStatus Fails(KtFinalGatherData *, KtNat32, const KtData *) { return KI_STATUS_FAIL; }

TEST_F(FinalGatherTest, TheInterfaceIsReachedThroughTheModuleCallBacks) {
  // The functions differ in signature, so each is cast to void * to share one table.
  const std::pair<KtNat32, void *> rows[] = {
      {KI_CALL_BACK_COBALT_FINAL_GATHER, reinterpret_cast<void *>(&KiFinalGatherBegin)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_END, reinterpret_cast<void *>(&KiFinalGatherEnd)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_IRRADIANCE, reinterpret_cast<void *>(&KiFinalGatherIrradiance)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_SAMPLES, reinterpret_cast<void *>(&KiFinalGatherSamples)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_SET_ARG, reinterpret_cast<void *>(&KiFinalGatherDataSetArg)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_GET_ARG, reinterpret_cast<void *>(&KiFinalGatherDataGetArg)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_CREATE, reinterpret_cast<void *>(&KiFinalGatherClassCreate)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_DESTROY, reinterpret_cast<void *>(&KiFinalGatherClassDestroy)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_SET_CB, reinterpret_cast<void *>(&KiFinalGatherClassSetCallBack)},
      {KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_GET_CB, reinterpret_cast<void *>(&KiFinalGatherClassGetCallBack)},
  };
  for (const auto &[id, f] : rows) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  // 0x4C is 76, the module's number, above sixteen low bits holding 10.
  EXPECT_EQ(KI_CALL_BACK_COBALT_FINAL_GATHER_CLASS_GET_CB, 0x4C000Au);
}

// A class without call-backs: a run begins, but samples, irradiance and
// end are refused and the run is kept; its own arguments round-trip typed.
TEST_F(FinalGatherTest, AClassWithoutCallBacksBeginsButEndsNothing) {
  ASSERT_EQ(KiFinalGatherClassCreate(kClass), 0u);
  EXPECT_EQ(KiFinalGatherClassCreate(kClass), kBad) << "twice";
  int owner = 0;
  KtFinalGatherData *run = nullptr;
  // Succeeds on the first class: the refused second create did not remove it.
  ASSERT_EQ(KiFinalGatherBegin(&owner, kClass, &run), 0u);
  ASSERT_NE(run, nullptr);
  const KtFloat p[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  KtFloat colour[3];
  KtNat32 word = 0;
  EXPECT_EQ(KiFinalGatherSamples(run, p, up, nullptr), kBad);
  EXPECT_EQ(KiFinalGatherIrradiance(run, p, up, colour, &word), kBad);
  EXPECT_EQ(KiFinalGatherEnd(run), kBad) << "kept";
  int mine = 0;
  const KtData in = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &mine);
  ASSERT_EQ(KiFinalGatherDataSetArg(run, KI_FINAL_GATHER_ARG_USER_DATA, &in), 0u);
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 5);
  ASSERT_EQ(KiFinalGatherDataSetArg(run, KI_FINAL_GATHER_ARG_FLAGS, &flags), 0u);
  struct Row {
    KtNat32 number, type;
    const void *pointer;
    KtNat32 word;
  };
  // Number 0 is the owner given to the begin, 1 and 6 the values set above. A null pointer in a
  // row means its word is compared instead, as with the 5 of number 6.
  for (const Row &r : {Row{0, KI_TYPE_GENERIC_PTR, &owner, 0}, Row{1, KI_TYPE_GENERIC_PTR, &mine, 0},
                       Row{6, KI_TYPE_BITFIELD, nullptr, 5}}) {
    KtData out{};
    ASSERT_EQ(KiFinalGatherDataGetArg(run, r.number, &out), 0u);
    EXPECT_EQ(out.type, r.type) << r.number;
    if (r.pointer) {
      EXPECT_EQ(out.value.ptr, r.pointer) << r.number;
    } else {
      EXPECT_EQ(out.value.n32, r.word) << r.number;
    }
  }
  {  // no argument call-back: 1275 names the function and the number
    DiagnosticRecorder log;
    KtData out{};
    EXPECT_EQ(KiFinalGatherDataGetArg(run, 2, &out), kBad);
    ASSERT_EQ(log.With(1275).size(), 1u);
  }
  // Installed after the run began, yet the end below reaches it, so a run sees later changes to
  // its class.
  ASSERT_EQ(KiFinalGatherClassSetCallBack(kClass, KI_FINAL_GATHER_CB_END, reinterpret_cast<KtFunc>(&End)), 0u);
  g = Seen{};
  EXPECT_EQ(KiFinalGatherEnd(run), 0u);
  EXPECT_EQ(g.ends, 1);
  EXPECT_EQ(KiFinalGatherClassDestroy(kClass), 0u);
  // Unlike a second create, a second destroy succeeds.
  EXPECT_EQ(KiFinalGatherClassDestroy(kClass), 0u) << "none: nothing to do";
}

TEST_F(FinalGatherTest, CallsPassToTheClassAndBadOnesSaySo) {
  ASSERT_EQ(KiFinalGatherClassCreate(kClass), 0u);
  const std::pair<KtNat32, KtFunc> slots[] = {
      {KI_FINAL_GATHER_CB_BEGIN, reinterpret_cast<KtFunc>(&Begin)},
      {KI_FINAL_GATHER_CB_END, reinterpret_cast<KtFunc>(&End)},
      {KI_FINAL_GATHER_CB_IRRADIANCE, reinterpret_cast<KtFunc>(&Irradiance)},
      {KI_FINAL_GATHER_CB_SET_ARG, reinterpret_cast<KtFunc>(&Fails)},
  };
  for (const auto &[kind, f] : slots) {
    ASSERT_EQ(KiFinalGatherClassSetCallBack(kClass, kind, f), 0u);
    // Starts null, so the match below shows that the getter wrote it.
    KtFunc back = nullptr;
    ASSERT_EQ(KiFinalGatherClassGetCallBack(kClass, kind, &back), 0u);
    EXPECT_EQ(back, f);
  }
  DiagnosticRecorder log;
  // The class exists here, so the kind 6 alone is what is refused.
  EXPECT_EQ(KiFinalGatherClassSetCallBack(kClass, 6, nullptr), kBad);
  EXPECT_EQ(log.With(1273).size(), 1u);
  EXPECT_EQ(KiFinalGatherClassSetCallBack(kClass + 1, 0, nullptr), kBad);
  // A non-null start value for run, never dereferenced: the null afterwards shows that the refused
  // begin cleared it.
  int sentinel = 0;
  KtFinalGatherData *run = reinterpret_cast<KtFinalGatherData *>(&sentinel);
  EXPECT_EQ(KiFinalGatherBegin(nullptr, kClass + 1, &run), kBad);
  EXPECT_EQ(run, nullptr);
  EXPECT_EQ(log.With(1274).size(), 2u) << "the set and the begin";
  g = Seen{};
  g.begin_answer = KI_STATUS_FAIL;
  int owner = 0;
  EXPECT_EQ(KiFinalGatherBegin(&owner, kClass, &run), KI_STATUS_FAIL);
  EXPECT_EQ(run, nullptr) << "a run that failed to begin never reaches the client";
  EXPECT_EQ(g.owner, &owner);
  g.begin_answer = 0;
  ASSERT_EQ(KiFinalGatherBegin(&owner, kClass, &run), 0u);
  const KtFloat p[3] = {1, 2, 3}, zero[3] = {0, 0, 0}, five[3] = {0, 0, 5};
  KtFloat colour[3];
  KtNat32 word = 0;
  EXPECT_EQ(KiFinalGatherIrradiance(run, p, zero, colour, &word), kBad);
  EXPECT_EQ(log.With(1276).size(), 1u);
  // Still empty since the reset above, so the zero direction was refused before the class was
  // called.
  EXPECT_TRUE(g.direction.empty());
  KvSystemSetGlobalStatus(KI_DRIVER_INTERRUPTED);  // posted by another thread
  // A status already pending must neither fail this call nor be wiped by it.
  EXPECT_EQ(KiFinalGatherIrradiance(run, p, five, colour, &word), 0u);
  // {0, 0, 5} has length 5 and arrives divided by it.
  EXPECT_EQ(g.direction, (std::vector<KtFloat>{0, 0, 1})) << "normalised";
  EXPECT_EQ(KvSystemGetGlobalStatus(), KI_DRIVER_INTERRUPTED) << "the interrupt is kept";
  KvSystemSetGlobalStatus(0);
  const KtData lod = kv_cell_float(1);
  EXPECT_EQ(KiFinalGatherDataSetArg(run, 3, &lod), KI_STATUS_FAIL) << "the class's own answer";
  // Reported although a call-back is installed: its failing answer counts as well as a missing
  // one.
  EXPECT_EQ(log.With(1275).size(), 1u);
  EXPECT_EQ(KiFinalGatherEnd(run), 0u);
  // One end for two begins: the begin that failed did not call End.
  EXPECT_EQ(g.ends, 1);
  EXPECT_EQ(KiFinalGatherClassDestroy(kClass), 0u);
}

}  // namespace
