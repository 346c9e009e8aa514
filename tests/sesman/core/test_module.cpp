// The session manager module: its entry answers, its state word across
// its two-stage start, and the order in which its sub-modules start and
// stop over two engine runs in one process.
#include <cmath>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/entity_core.h"
#include "ki/ids.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/view_ids.h"
#include "sesman_fixture.h"
#include "support/allocation_failure.h"

namespace {

struct Answer {
  KtNat32 query, type;
  KtNat32 word;       // checked for number answers
  const char *text;   // checked for string answers
};

TEST(SesmanEntry, AnswersTheModuleProtocol) {
  const Answer cases[] = {
      {3, KI_TYPE_INT32, 4, nullptr},         {4, KI_TYPE_NAT32, KI_MODULE_SESMAN, nullptr},
      {6, KI_TYPE_STRING, 0, "kisesman"},     {13, KI_TYPE_NAT32, 0x8039303u, nullptr},
      {14, KI_TYPE_STRING, 0, "qemb"},        {15, KI_TYPE_NAT32, 0x50AB8322u, nullptr},
      {16, KI_TYPE_BOOLEAN, 1, nullptr},      {17, KI_TYPE_NULL, 0, nullptr},
      {0, KI_TYPE_NULL, 0, nullptr},
  };
  for (const Answer &c : cases) {
    KtData a{};
    a.type = 99;
    EXPECT_EQ(KiEntrySessionManager(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text) {
      EXPECT_STREQ(a.value.str, c.text) << c.query;
    } else if (c.type != KI_TYPE_NULL) {
      EXPECT_EQ(a.value.n32, c.word) << c.query;
    }
  }
  for (KtNat32 query : {1u, 2u, 5u, 7u, 8u, 9u, 10u, 12u}) {
    KtData a{};
    KiEntrySessionManager(query, &a);
    EXPECT_EQ(a.type, KI_TYPE_FUNC) << query;
    EXPECT_NE(a.value.ptr, nullptr) << query;
  }
}

// The sequences as the module's documentation lists them.
const std::vector<std::string> kStartOrder = {
    "thred", "queue", "notfy", "strng", "journ", "geom", "udata", "msgs", "plist", "shade", "defio", "exefw",
    "utils", "appl", "orien", "mask", "tree", "shdes", "lprim", "dir", "prim", "ref", "sess", "schem",
    "view", "sview", "mouse", "arciv", "mat", "light", "fgbg", "scene", "texsp", "envmp", "style", "radrc",
    "radio", "decal", "thumb", "unknw", "rpcnt", "vwcfg", "plug", "pgeom", "post", "tone", "control_if", "manif"};
const std::vector<std::string> kStopOrder = {
    "queue", "control_if", "tone", "post", "pgeom", "plug", "vwcfg", "rpcnt", "unknw", "thumb", "decal", "radio",
    "radrc", "style", "envmp", "texsp", "scene", "fgbg", "light", "mat", "arciv", "mouse", "sview", "view",
    "schem", "sess", "ref", "prim", "dir", "lprim", "shdes", "tree", "mask", "orien", "appl", "utils",
    "exefw", "defio", "shade", "plist", "msgs", "udata", "geom", "journ", "strng", "notfy", "thred", "manif"};

std::vector<std::string> g_started, g_stopped, g_purged, g_updated;

void record(KtNat32 phase, const char *name) {
  switch (phase) {
    case KV_SESMAN_TRACE_INITIALISE: g_started.emplace_back(name); break;
    case KV_SESMAN_TRACE_TERMINATE: g_stopped.emplace_back(name); break;
    case KV_SESMAN_TRACE_PURGE: g_purged.emplace_back(name); break;
    default: g_updated.emplace_back(name); break;
  }
}

TEST(SesmanLifeCycle, StartsAndStopsItsSubModulesInOrderTwiceInOneProcess) {
  KvSesmanSetTrace(record);
  for (int run = 0; run < 2; ++run) {
    g_started.clear();
    g_stopped.clear();
    g_purged.clear();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    EXPECT_EQ(g_started, kStartOrder) << "run " << run;
    EXPECT_EQ(KvSesmanGetState(), KI_SESMAN_STATE_INITIALISED);
    EXPECT_EQ(KiSystemPurge(), 0u);
    EXPECT_TRUE(g_purged.empty()) << "purge before the second stage touches no sub-module";
    EXPECT_EQ(kv_sn_entity_get_root(), nullptr) << "the root comes with the first update in service";

    EXPECT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    EXPECT_EQ(KvSesmanGetState(), KI_SESMAN_STATE_INITIALISED | KI_SESMAN_STATE_IN_SERVICE);
    KtEntity root = kv_sn_entity_get_root();
    ASSERT_NE(root, nullptr);
    char name[16];
    EXPECT_EQ(kv_sn_entity_get_raw_name(root, name, sizeof name), 0u);
    EXPECT_STREQ(name, "$Root");
    EXPECT_EQ(kv_sn_entity_get_current(), root);
    EXPECT_EQ(KiSessionManagerInitialise(0x40), 0u) << "a second start does nothing";
    EXPECT_EQ(kv_sn_entity_get_root(), root);
    g_purged.clear();
    EXPECT_EQ(KiSystemPurge(), 0u);
    EXPECT_EQ(g_purged, kStartOrder);

    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
    EXPECT_EQ(g_stopped, kStopOrder) << "run " << run;
    EXPECT_EQ(KvSesmanGetState(), 0u);
  }
  KvSesmanSetTrace(nullptr);
}

TEST(SesmanLifeCycle, PublicCallsOutsideTheModuleAreRefused) {
  EXPECT_EQ(KiSessionManagerInitialise(0), KI_STATUS_REFUSED);
  EXPECT_EQ(kv_sn_func_begin(KI_MODULE_SESMAN, 0), nullptr);
  EXPECT_EQ(kv_sn_func_end(nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(kv_sn_entity_get_root(), nullptr);
}

// A full start, with the plug-ins, archives and drivers it brings up,
// ends by telling the views to preserve the camera: a control they serve
// (asked of no module, it was reported unknown at every start).
TEST(SesmanLifeCycle, AFullStartTellsTheViewsToPreserveTheCamera) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0)), 0u);
  EXPECT_NE(KvSesmanGetState() & KI_SESMAN_STATE_IN_SERVICE, 0u);
  KtData preserve{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_CAMERA_PRESERVE, &preserve), 0u);
  EXPECT_EQ(preserve.value.boolean, KI_TRUE) << "set when the session came into service";
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

class SesmanGuard : public velum_test::SesmanTest {};

// Nesting is counted per (key, object), never refused.
TEST_F(SesmanGuard, CountsNestedCallsPerKeyAndObject) {
  KvSnGuardDescriptor *outer = kv_sn_func_begin(KI_MODULE_SESMAN, 0);
  ASSERT_NE(outer, nullptr);
  KvSnGuardDescriptor *inner = kv_sn_func_begin(KI_MODULE_SESMAN, 0);
  EXPECT_EQ(inner, outer);
  EXPECT_EQ(kv_sn_func_nesting(KI_MODULE_SESMAN, 0), 2);
  // Two actions in flight: their own descriptors, the key's not entered again.
  KvSnGuardDescriptor *a = kv_sn_func_begin(KI_MODULE_SESMAN, 0x8010);
  KvSnGuardDescriptor *b = kv_sn_func_begin(KI_MODULE_SESMAN, 0x8009);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(kv_sn_func_nesting(KI_MODULE_SESMAN, 0), 2);
  EXPECT_EQ(kv_sn_func_nesting(KI_MODULE_SESMAN, 0x8010), 1);
  EXPECT_EQ(kv_sn_func_end(a), 0u);
  EXPECT_EQ(kv_sn_func_end(b), 0u);
  EXPECT_EQ(kv_sn_func_end(inner), 0u);
  EXPECT_EQ(kv_sn_func_end(outer), 0u);
  EXPECT_EQ(kv_sn_func_nesting(KI_MODULE_SESMAN, 0), 0);
  EXPECT_EQ(kv_sn_func_nesting(KI_MODULE_SESMAN, 0x8010), 0);
  // A first call with an object makes the key's descriptor too.
  KvSnGuardDescriptor *c = kv_sn_func_begin(152, 7);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kv_sn_func_nesting(152, 0), 0);
  EXPECT_EQ(kv_sn_func_nesting(152, 7), 1);
  kv_sn_func_end(c);
}

}  // namespace

namespace {

KtModuleFunc entry_function(KtNat32 query) {
  KtData a{};
  KiEntrySessionManager(query, &a);
  return reinterpret_cast<KtModuleFunc>(a.value.ptr);
}

// Every allocation of the module's start refused in turn: the start fails,
// a terminate gives everything back, and the next start succeeds.
TEST_F(SesmanGuard, AStartThatRunsOutOfMemoryLeavesNothingBehind) {
  const KtModuleFunc initialise = entry_function(5), terminate = entry_function(9);
  ASSERT_EQ(terminate(), 0u);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const KtStatus status = run.Armed([&] { return initialise(); });
    EXPECT_EQ(terminate(), 0u);
    if (run.refused()) {
      EXPECT_TRUE(KI_FAILED(status)) << "point " << run.point();
    }
  });
  EXPECT_GT(points, 40u);
  ASSERT_EQ(initialise(), 0u);
  EXPECT_EQ(KvSesmanGetState(), KI_SESMAN_STATE_INITIALISED);
}

}  // namespace
