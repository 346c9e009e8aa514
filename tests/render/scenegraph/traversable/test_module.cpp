// The traversable module's frame against a stand-in OpenGL renderer: its
// entry, controls with their clamps and diagnostics, call-backs, the hooks
// it places in the renderer, switches with its control and puts back at
// terminate (engine started and stopped twice), and the image brackets
// that switch the renderer's shadow and transparency modes off and back.
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "ki/traversable.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/fakes/fake_modules.h"

namespace {

using GL = fake_modules::FakeModule<KI_MODULE_REALTIME>;

// SetUp zeroes these counters and Start does not, so a test that stops and restarts the engine
// sees them add up over its runs.
int g_begins = 0, g_ends = 0;
KtStatus FakeImageBegin() noexcept { ++g_begins; return 0; }
KtStatus FakeImageEnd() noexcept { ++g_ends; return 0; }
KtStatus FakeListRender(KtPrimRef) noexcept { return 0; }
// Differs from the 1 that the module's own hook answers, so the count a test reads shows whose
// function sits in the slot.
KtNat32 FakePassCount() noexcept { return 3; }
KtStatus FakePass(KtNat32) noexcept { return 0; }
// Used both as a function the announcement slots accept and as one that the create slot must
// refuse.
void Announce(void *) noexcept {}

// Runs parallel to kFakes: entry i there is the renderer's own function for slot i here. SetUp and
// OwnHooks pair them by index, so both tables must change together. The two pass slots share
// FakePass.
const KtNat32 kHooks[6] = {KI_CALL_BACK_OPENGL_LIST_RENDER, KI_CALL_BACK_OPENGL_IMAGE_BEGIN, KI_CALL_BACK_OPENGL_IMAGE_END,
                           KI_CALL_BACK_OPENGL_PASS_BEGIN,  KI_CALL_BACK_OPENGL_PASS_END,    KI_CALL_BACK_OPENGL_PASS_COUNT};
void *const kFakes[6] = {reinterpret_cast<void *>(&FakeListRender), reinterpret_cast<void *>(&FakeImageBegin),
                         reinterpret_cast<void *>(&FakeImageEnd),   reinterpret_cast<void *>(&FakePass),
                         reinterpret_cast<void *>(&FakePass),       reinterpret_cast<void *>(&FakePassCount)};

KtData Cell(KtNat32 type, KtNat32 word) {
  KtData c{};
  c.type = type;
  c.value.n32 = word;
  return c;
}
KtData Float(KtFloat f) {
  KtData c{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = f;
  return c;
}

class TraversableModule : public ::testing::Test {
 protected:
  // The fake renderer must be filled before Start, because the module saves whatever the six slots
  // hold when it hooks them. Shadows start at 2 and transparency at 3, away from the 0 and 1 that
  // the image brackets switch to, so both the change and the return can be seen.
  void SetUp() override {
    g_begins = g_ends = 0;
    GL::Reset();
    for (int i = 0; i < 6; ++i) GL::Record().call_backs[kHooks[i]] = kFakes[i];
    GL::Record().controls[KI_CONTROL_OPENGL_SHADOWS] = Cell(KI_TYPE_ENUM, 2);
    GL::Record().controls[KI_CONTROL_OPENGL_TRANSPARENCY] = Cell(KI_TYPE_ENUM, 3);
    Start();
  }
  // A test may have stopped the engine itself; up_ is then false and there is no second terminate.
  void TearDown() override {
    if (up_) Stop();
  }
  // A failed ASSERT leaves only this function, not the calling test. up_ is set last, so TearDown
  // terminates only an engine whose start succeeded.
  void Start() {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(velum_test::InstallEngineModulesReplacing({GL::Entry}), 0u);  // started before the module it hooks
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    up_ = true;
  }
  void Stop() {
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    // Reached even when the terminate above reports failure, since EXPECT does not return;
    // TearDown therefore does not try again.
    up_ = false;
  }
  // How many of the renderer's six hooks are its own.
  static int OwnHooks() {
    int n = 0;
    // Each comparison adds 0 or 1: 6 means all slots are the renderer's, 0 means all are hooked,
    // and a number between shows a partial switch.
    for (int i = 0; i < 6; ++i) n += GL::Record().call_backs[kHooks[i]] == kFakes[i];
    return n;
  }
  static KtData Get(KtNat32 id) {
    KtData c{};
    EXPECT_EQ(KiControlGet(id, &c), 0u) << std::hex << id;
    return c;
  }
  bool up_ = false;
};

TEST_F(TraversableModule, EntryAnswers) {
  const struct { KtNat32 query, type, value; } words[] = {
      {3, KI_TYPE_INT32, 4}, {4, KI_TYPE_NAT32, 133}, {13, KI_TYPE_NAT32, 0x8038301u},
      {15, KI_TYPE_NAT32, 0x4f26dfbdu}, {16, KI_TYPE_BOOLEAN, 1}};
  // Every answer is compared through the 32-bit word, whatever its type; the string answers follow
  // separately because they come as pointers.
  for (const auto &w : words) {
    KtData a{};
    EXPECT_EQ(KiEntryRTPlus(w.query, &a), 0u);
    EXPECT_EQ(a.type, w.type) << w.query;
    EXPECT_EQ(a.value.n32, w.value) << w.query;
  }
  KtData a{};
  ASSERT_EQ(KiEntryRTPlus(6, &a), 0u);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "kirtplus");
  ASSERT_EQ(KiEntryRTPlus(14, &a), 0u);
  EXPECT_STREQ(static_cast<const char *>(a.value.ptr), "qemb");
}

TEST_F(TraversableModule, ControlDefaults) {
  const struct { KtNat32 id, type, word; } rows[] = {
      {KI_CONTROL_SCENE_GRAPH_RENDER, KI_TYPE_BOOLEAN, 1},
      {KI_CONTROL_SCENE_GRAPH_FLAGS, KI_TYPE_BITFIELD, 0},
      {KI_CONTROL_SCENE_GRAPH_FRAME_RATE, KI_TYPE_FLOAT, 0x40A00000u},  // 5.0
      {KI_CONTROL_SCENE_GRAPH_LIST_SOURCE, KI_TYPE_ENUM, 0},
      {KI_CONTROL_SCENE_GRAPH_LIVE, KI_TYPE_BOOLEAN, 0},
      {KI_CONTROL_SCENE_GRAPH_INFLUENCE, KI_TYPE_FLOAT, 0x3F000000u},  // 0.5
  };
  // Floats are compared as bit patterns, so a default must match exactly: 0x40A00000 has exponent
  // 129 - 127 = 2 and mantissa 1.25, giving 1.25 * 4 = 5.0.
  for (const auto &r : rows) {
    const KtData c = Get(r.id);
    EXPECT_EQ(c.type, r.type) << std::hex << r.id;
    EXPECT_EQ(c.value.n32, r.word) << std::hex << r.id;
  }
  KtData c{};
  // Only the failure bits are required; the status may carry others as well.
  EXPECT_EQ(KiControlGet(0x850007u, &c) & KI_STATUS_FAIL, KI_STATUS_FAIL);
}

// A value out of range is still accepted with status 0, but stored at the nearer limit and
// reported once: 200 becomes 100. Message 0 marks a value in range, which must be stored unchanged
// and silently.
TEST_F(TraversableModule, ClampsReportTheirLimit) {
  velum_test::DiagnosticRecorder recorder;
  const struct { KtNat32 id; KtFloat set, stored; KtInt32 message; } cases[] = {
      {KI_CONTROL_SCENE_GRAPH_FRAME_RATE, 200.0f, 100.0f, 1284},
      {KI_CONTROL_SCENE_GRAPH_FRAME_RATE, 0.05f, 0.1f, 1284},
      {KI_CONTROL_SCENE_GRAPH_FRAME_RATE, 30.0f, 30.0f, 0},
      {KI_CONTROL_SCENE_GRAPH_INFLUENCE, -0.5f, 0.0f, 1450},
      {KI_CONTROL_SCENE_GRAPH_INFLUENCE, 1.5f, 1.0f, 1450},
      {KI_CONTROL_SCENE_GRAPH_INFLUENCE, 0.75f, 0.75f, 0},
  };
  for (const auto &c : cases) {
    // Emptied for each case, so the count of one below belongs to this set alone.
    recorder.Seen().clear();
    KtData cell = Float(c.set);
    EXPECT_EQ(KiControlSet(c.id, &cell), 0u);
    EXPECT_EQ(Get(c.id).value.f32, c.stored) << c.set;
    const auto seen = recorder.Seen();
    if (!c.message) {
      EXPECT_TRUE(seen.empty()) << c.set;
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.set;
    EXPECT_EQ(seen[0].number, c.message);
    EXPECT_EQ(seen[0].module, KtNat32(KI_MODULE_SCENE_GRAPH));
    ASSERT_EQ(seen[0].cells.size(), 1u);
    EXPECT_EQ(seen[0].cells[0].type, KtNat32(KI_TYPE_DOUBLE));
    // The message carries the limit as a double while the table holds a float. 0.1f and 0.1 differ
    // by about 1.5e-9, hence a tolerance instead of equality.
    EXPECT_NEAR(seen[0].cells[0].value.f64, c.stored, 1e-6);
  }
}

TEST_F(TraversableModule, CallBacks) {
  const struct { KtNat32 id; void *function; } rows[] = {
      {KI_CALL_BACK_TRAVERSABLE_CREATE, reinterpret_cast<void *>(&KiTraversableCreate)},
      {KI_CALL_BACK_TRAVERSABLE_DESTROY, reinterpret_cast<void *>(&KiTraversableDestroy)},
      {KI_CALL_BACK_TRAVERSABLE_SET, reinterpret_cast<void *>(&KiTraversableSet)},
      {KI_CALL_BACK_TRAVERSABLE_GET, reinterpret_cast<void *>(&KiTraversableGet)},
      {KI_CALL_BACK_TRAVERSABLE_GET_ARG, reinterpret_cast<void *>(&KiTraversableGetArg)},
      {KI_CALL_BACK_TRAVERSABLE_SET_ARG, reinterpret_cast<void *>(&KiTraversableSetArg)},
      {KI_CALL_BACK_PRIMITIVE_SET_PRIORITY, reinterpret_cast<void *>(&KiPrimitiveSetPriority)},
      {KI_CALL_BACK_PRIMITIVE_GET_PRIORITY, reinterpret_cast<void *>(&KiPrimitiveGetPriority)},
      {KI_CALL_BACK_TRAVERSABLE_UPDATE, reinterpret_cast<void *>(&KiTraversableUpdate)},
  };
  for (const auto &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_TRAVERSABLE_PRERENDER), nullptr);

  // Recording starts here so that it covers the two refused calls below, which between them must
  // leave exactly one message of each number.
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiCallBackGet(0x85000Cu), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_TRAVERSABLE_CREATE, reinterpret_cast<void *>(&Announce)), KI_STATUS_BAD_ARGUMENT);
  // The refused set must leave the slot as it was.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_TRAVERSABLE_CREATE), reinterpret_cast<void *>(&KiTraversableCreate));
  for (KtInt32 number : {1279, 1280}) {
    const auto seen = recorder.With(number);
    ASSERT_EQ(seen.size(), 1u) << number;
    EXPECT_EQ(seen[0].module, KtNat32(KI_MODULE_SCENE_GRAPH));
    EXPECT_EQ(seen[0].status, KI_STATUS_BAD_ARGUMENT);
  }

  for (KtNat32 id : {KI_CALL_BACK_TRAVERSABLE_PRERENDER, KI_CALL_BACK_TRAVERSABLE_POSTRENDER}) {
    EXPECT_EQ(KiCallBackSet(id, reinterpret_cast<void *>(&Announce)), 0u);
    EXPECT_EQ(KiCallBackGet(id), reinterpret_cast<void *>(&Announce));
  }
}

// The hooks are in at the first update, leave and come back with the
// control, and leave at terminate: after each of two runs the renderer
// holds its own six again, and a rerun saves those, not the module's.
TEST_F(TraversableModule, HooksGoBackAtTerminateEveryTime) {
  // SetUp has already started the engine for run 0, so only run 1 starts it here. Each run ends
  // stopped, which leaves TearDown nothing to do.
  for (int run = 0; run < 2; ++run) {
    if (run) Start();
    EXPECT_EQ(OwnHooks(), 0) << run;
    KtData off = Cell(KI_TYPE_BOOLEAN, 0), on = Cell(KI_TYPE_BOOLEAN, 1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCENE_GRAPH_RENDER, &off), 0u);
    EXPECT_EQ(OwnHooks(), 6);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCENE_GRAPH_RENDER, &on), 0u);
    EXPECT_EQ(OwnHooks(), 0);
    // The module's image begin ends in the renderer's own, once.
    auto begin = reinterpret_cast<KtStatus (*)()>(GL::Record().call_backs[KI_CALL_BACK_OPENGL_IMAGE_BEGIN]);
    EXPECT_EQ(begin(), 0u);
    // The count spans both runs: 1 after the first, 2 after the second. A rerun that had saved the
    // module's own hook would not reach the renderer's function just once.
    EXPECT_EQ(g_begins, run + 1);
    auto end = reinterpret_cast<KtStatus (*)()>(GL::Record().call_backs[KI_CALL_BACK_OPENGL_IMAGE_END]);
    EXPECT_EQ(end(), 0u);
    // The fake would answer 3, so a 1 comes from the module's hook.
    auto passes = reinterpret_cast<KtNat32 (*)()>(GL::Record().call_backs[KI_CALL_BACK_OPENGL_PASS_COUNT]);
    EXPECT_EQ(passes(), 1u);  // no shadow or occlusion passes
    Stop();
    EXPECT_EQ(OwnHooks(), 6) << run;
  }
}

// Begin takes shadows from 2 to 0 and transparency from 3 to 1; end must bring back the saved 2
// and 3, not fixed defaults. Each bracket also calls the renderer's own function once.
TEST_F(TraversableModule, ImageBracketsSwitchTheModesOffAndBack) {
  auto begin = reinterpret_cast<KtStatus (*)()>(GL::Record().call_backs[KI_CALL_BACK_OPENGL_IMAGE_BEGIN]);
  auto end = reinterpret_cast<KtStatus (*)()>(GL::Record().call_backs[KI_CALL_BACK_OPENGL_IMAGE_END]);
  ASSERT_EQ(begin(), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_SHADOWS).value.i32, 0);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_TRANSPARENCY).value.i32, 1);
  ASSERT_EQ(end(), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_SHADOWS).value.i32, 2);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_TRANSPARENCY).value.i32, 3);
  EXPECT_EQ(g_begins, 1);
  EXPECT_EQ(g_ends, 1);
  // Modes already off are left alone.
  KtData none = Cell(KI_TYPE_ENUM, 0), one = Cell(KI_TYPE_ENUM, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_SHADOWS, &none), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_TRANSPARENCY, &one), 0u);
  // The two sets just made are recorded too, so the record is emptied before the brackets run;
  // whatever it holds afterwards was written by begin or end.
  GL::Record().sets.clear();
  ASSERT_EQ(begin(), 0u);
  ASSERT_EQ(end(), 0u);
  EXPECT_TRUE(GL::Record().sets.empty());
}

}  // namespace
