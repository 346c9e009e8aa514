// The interfaces module as a client sees it: its entry and call-backs, the
// interface class and capability text of interface shaders, interfaces
// attached to primitives, and render styles run by a recording style whose
// entries log what they see, alone, nested and stopped through the global
// status, also from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/allocation_failure.h"
#include "support/fake_module_entry.h"
#include "support/shader_support.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/geometry_services.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "render/progressive/module/interface_status.h"
#include "system/kit/cells.h"

namespace {

using velum_test::Text;
// Shared by the prototypes this file registers, each of which passes it as a one-entry version
// list.
constexpr KtVersion kVersion = 0x8030300u;

// The engine up to the shading module, the geometry and interfaces modules
// among them.
class InterfacesTest : public ::testing::Test {
 protected:
  // Besides running before each test, this is called from a test body to start the system again
  // after a terminate, so it must work more than once in a process. A failing ASSERT leaves only
  // this function; a test that calls it itself carries on.
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_FULL_TRACER), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  // Expects a running system, so a test that terminates the system itself has to start it again
  // before it ends.
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }

  // An interface prototype with these capabilities, in this order.
  static KtShaderPrototype Interface(const char *name, std::vector<KtNat32> capabilities,
                                     std::initializer_list<velum_test::PrototypeArgument> args = {},
                                     KtShaderShadingFunc shade = nullptr) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failed registration is therefore recorded and the lookup still runs.
    EXPECT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, name, {kVersion}, args, shade), 0u);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name);
    // Added one by one in the caller's order, which lets the class test hand in {123, 16, 300} and
    // show that the order plays no part.
    for (KtNat32 c : capabilities) EXPECT_EQ(KvShaderPrototypeAddCapability(p, c), 0u);
    return p;
  }
};

// The progressive passes, below this library, read the global status
// through the slot the module fills while it runs; after its terminate they
// read nothing, and a new start fills the slot again.
TEST_F(InterfacesTest, TheProgressivePassesReadTheGlobalStatusWhileTheModuleRuns) {
  // Fetches the slot anew on each call instead of keeping the function, so it follows the module's
  // stop and restart. An empty slot reads as KI_STATUS_OK, the same as a cleared status, which is
  // why the stopped state is checked on the slot itself further down.
  const auto read = [] {
    const KvPxStatusRead f = kv_px_interface_status().get();
    return f ? f() : KI_STATUS_OK;
  };
  KvInterfaceSetGlobalStatus(0x40);
  EXPECT_EQ(read(), 0x40u);
  KvInterfaceSetGlobalStatus(0);
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(kv_px_interface_status().get(), nullptr);
  // Fills the slot again and also gives TearDown a running system to terminate.
  SetUp();
  KvInterfaceSetGlobalStatus(0x40);
  EXPECT_EQ(read(), 0x40u);
  KvInterfaceSetGlobalStatus(0);
}

TEST_F(InterfacesTest, TheEntryAnswersTheModulesIdentity) {
  // Type 0 marks a query the module has no answer for: 99 still returns 0, the cell's type stays 0
  // and its value is not compared.
  struct Case {
    KtNat32 query, type, value;
  } cases[] = {{3, KI_TYPE_INT32, 4}, {4, KI_TYPE_NAT32, KI_MODULE_INTERFACES}, {13, KI_TYPE_NAT32, 0x8038301u},
               {15, KI_TYPE_NAT32, 0x4F26DC10u}, {16, KI_TYPE_BOOLEAN, 1}, {99, 0, 0}};
  for (const Case &c : cases) {
    KtData a{};
    EXPECT_EQ(KiEntryInterfaces(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.type) {
      EXPECT_EQ(a.value.n32, c.value) << c.query;
    }
  }
  KtData name{}, tag{};
  ASSERT_EQ(KiEntryInterfaces(6, &name), 0u);
  EXPECT_STREQ(name.value.str, "kiitface");
  ASSERT_EQ(KiEntryInterfaces(14, &tag), 0u);
  EXPECT_STREQ(tag.value.str, "qemb");
  // Zero means initialised here; the failed start test expects a non-zero answer from the same
  // call.
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_INTERFACES, 0), 0u);
}

TEST_F(InterfacesTest, CallBacksAnswerTheirFunctionsAndNothingElse) {
  // Functions of different signatures are cast to void * so that one table can hold them. A
  // nullptr row is an id that must yield no function.
  struct Case {
    KtNat32 id;
    void *function;
  } cases[] = {
      {KI_CALL_BACK_INTERFACES_RENDER_STYLE_EXECUTE, reinterpret_cast<void *>(&KiRenderStyleExecute)},
      {KI_CALL_BACK_INTERFACES_GET_CLASS, reinterpret_cast<void *>(&KiInterfaceGetClass)},
      {KI_CALL_BACK_INTERFACES_CREATE, reinterpret_cast<void *>(&KiInterfaceCreate)},
      {KI_CALL_BACK_INTERFACES_GET_CLASS + 2, nullptr},  // 0x8C0403 is not answered
      {KI_CALL_BACK_INTERFACES_SET_GLOBAL_STATUS, reinterpret_cast<void *>(&KvInterfaceSetGlobalStatus)},
      {KI_CALL_BACK_INTERFACES_PRIMITIVE_SET, reinterpret_cast<void *>(&KiPrimitiveSetInterface)},
      {KI_CALL_BACK_INTERFACES_PRIMITIVE_GET, reinterpret_cast<void *>(&KiPrimitiveGetInterface)},
      {KI_CALL_BACK_INTERFACES_ACTIVE_STYLE, reinterpret_cast<void *>(&KvRenderStyleGetActive)},
      {KI_CALL_BACK_INTERFACES_ACTIVE_STYLE + 1, nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(reinterpret_cast<void *>(KiCallBackGet(c.id)), c.function) << std::hex << c.id;

  // Query 12 answers with the module's own call-back function. Calling it directly exposes the
  // status and the cell, which KiCallBackGet, returning just the function, does not show.
  KtData answer{};
  ASSERT_EQ(KiEntryInterfaces(12, &answer), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(answer.value.ptr);
  KtData cell = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_INTERFACES_GET_CLASS, &cell), KI_STATUS_BAD_ARGUMENT);
  // The cell starts as an integer 7, so finding KI_TYPE_NULL afterwards proves that the refused
  // get cleared it rather than leaving it untouched.
  cell = kv_cell_int32(7);
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_INTERFACES_GET_CLASS + 2, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(cell.type, KI_TYPE_NULL);
}

TEST_F(InterfacesTest, InitialiseCreatesTheTwoClassesAndDeclaresTheProperty) {
  EXPECT_STREQ(KvShaderClassGetName(KI_SHADER_CLASS_POSTPROCESS), "postprocess");
  EXPECT_STREQ(KvShaderClassGetName(KI_SHADER_CLASS_REALTIME_LIBS), "realtime libs");
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  // The part before the colon is the module name that the entry gives for query 6. One value the
  // size of a pointer means the primitive stores the shader's handle.
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_PRIM_INTERFACE, &name, &type, &count, &size), 0u);
  EXPECT_STREQ(name, "kiitface:interface");
  EXPECT_EQ(type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(size, sizeof(void *));
}

// Sorted by number, {123, 16, 300} is 16, 123, 300, and the second, 123, is the class. {16, 222}
// gives 100 because its second is not below 200, and {16} gives 100 because it has no second. The
// limit is exclusive: 199 is taken, 200 is not.
TEST_F(InterfacesTest, TheClassIsTheSecondSmallestCapabilityBelow200) {
  struct Case {
    const char *name;
    std::vector<KtNat32> capabilities;
    KtNat32 expected;
  } cases[] = {
      {"style", {16, 117}, 117},        {"feature", {16, 222}, 100}, {"no capability", {}, 100},
      {"alone", {16}, 100},             {"by number", {123, 16, 300}, 123},  // not the order given
      {"at the end", {16, 199, 250}, 199}, {"past it", {16, 200}, 100},
  };
  for (const Case &c : cases) {
    // Capabilities belong to the prototype, not to the shader made from it, so each case registers
    // a prototype under a name of its own.
    Interface(c.name, c.capabilities);
    KtShader s = KiInterfaceCreate(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(KiInterfaceGetClass(s), c.expected) << c.name;
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
  EXPECT_EQ(KiInterfaceGetClass(nullptr), KI_INTERFACE_CLASS_NONE);
  EXPECT_EQ(KiInterfaceCreate("no such interface"), nullptr);
  // The name exists, but in the colour class; creating an interface must look in the interface
  // class alone.
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "not an interface", {kVersion});
  EXPECT_EQ(KiInterfaceCreate("not an interface"), nullptr);
}

TEST_F(InterfacesTest, CapabilitiesAreTheShadersOwnText) {
  Interface("described", {16, 117}, {{"capabilities", Text("sketch photo"), KI_PARAM_TYPE_PREDEF}});
  Interface("plain", {16, 117});
  KtShader described = KiInterfaceCreate("described"), plain = KiInterfaceCreate("plain");
  // Starts non-null so that the null expected from "plain" must have been written by the call. A
  // shader without a "capabilities" argument is a success with no text, unlike a null shader or a
  // null output pointer, which are refused.
  const char *text = "stale";
  EXPECT_EQ(KiInterfaceGetCapabilities(described, &text), 0u);
  EXPECT_STREQ(text, "sketch photo");
  KtData held{};
  ASSERT_EQ(KiShaderGetArg(described, "capabilities", &held), 0u);
  EXPECT_EQ(text, held.value.str);  // not a copy
  text = "stale";
  EXPECT_EQ(KiInterfaceGetCapabilities(plain, &text), 0u);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(KiInterfaceGetCapabilities(nullptr, &text), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiInterfaceGetCapabilities(plain, nullptr), KI_STATUS_BAD_ARGUMENT);
  KiShaderDestroy(described);
  KiShaderDestroy(plain);
}

TEST_F(InterfacesTest, PrimitivesHoldTheirInterface) {
  Interface("attached", {16, 125});
  KtShader a = KiInterfaceCreate("attached"), b = KiInterfaceCreate("attached");
  KtPrim p = KiPrimitiveCreate(nullptr, 0);
  ASSERT_NE(p, nullptr);
  // Layouts are compared as handles with ==, so the test relies on equal layouts having the same
  // handle. A negative offset means that the property is not in the layout.
  const KtContents plain = KiPrimitiveGetContents(p);
  ASSERT_LT(KiContentsFindOffset(plain, KI_PROP_PRIM_INTERFACE), 0);
  EXPECT_EQ(KiPrimitiveGetInterface(p), nullptr);  // never had one
  EXPECT_EQ(KiPrimitiveSetInterface(p, a), 0u);
  const KtContents widened = KiPrimitiveGetContents(p);
  EXPECT_GE(KiContentsFindOffset(widened, KI_PROP_PRIM_INTERFACE), 0);
  EXPECT_EQ(KiContentsSubtract(widened, 1, std::vector<KtNat32>{KI_PROP_PRIM_INTERFACE}.data()), plain);  // only it joined
  EXPECT_EQ(KiPrimitiveGetInterface(p), a);
  EXPECT_EQ(KiPrimitiveSetInterface(p, b), 0u);  // overwrites, adds nothing
  EXPECT_EQ(KiPrimitiveGetContents(p), widened);
  EXPECT_EQ(KiPrimitiveGetInterface(p), b);
  EXPECT_EQ(KiPrimitiveSetInterface(nullptr, a), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiPrimitiveGetInterface(nullptr), nullptr);
  // The primitive goes first, while b is still attached to it. Both shaders must then still be
  // there to destroy: attaching one does not hand over its ownership.
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(KiShaderDestroy(a), 0u);
  EXPECT_EQ(KiShaderDestroy(b), 0u);
}

// A primitive whose layout cannot be widened (out of memory) is left alone.
TEST_F(InterfacesTest, AFailedWideningLeavesThePrimitiveAlone) {
  Interface("attached", {16, 125});
  KtShader a = KiInterfaceCreate("attached");
  // The shader is made once outside the sweep, while each run gets a fresh primitive, because a
  // run that succeeds leaves its primitive widened. Only the set call is armed, so creating the
  // primitive and reading its layout are not what fails.
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtPrim p = KiPrimitiveCreate(nullptr, 0);
    ASSERT_NE(p, nullptr);
    const KtContents before = KiPrimitiveGetContents(p);
    const KtStatus status = run.Armed([&] { return KiPrimitiveSetInterface(p, a); });
    // Either outcome is allowed, but nothing between them: a failure leaves the old layout and no
    // interface, a success leaves the interface readable.
    if (KI_FAILED(status)) {
      EXPECT_EQ(KiPrimitiveGetContents(p), before);
      EXPECT_EQ(KiPrimitiveGetInterface(p), nullptr);
    } else {
      EXPECT_EQ(KiPrimitiveGetInterface(p), a);
    }
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  });
  EXPECT_EQ(KiShaderDestroy(a), 0u);
}

// A module started before the interfaces module takes the interface's id.
KtStatus TakeInterfaceId() {
  // The declaration answers zero when it is refused, so zero becomes a failing status and anything
  // else a success.
  return KiPrimitiveDeclareProperty("test:taken:331", KI_TYPE_GENERIC_PTR, 1) ? 0 : KI_STATUS_FAIL;
}
const KtModuleDescriptor kTaker{.id = 0x7F00u, .name = "taker", .initialise = &TakeInterfaceId};
constexpr KtModuleEntry TakerEntry = velum_test::FakeModuleEntry<kTaker>;

// A plain TEST, since the fixture's SetUp asserts that the start succeeds. The modules are
// installed in the order they must start: geometry, which serves property declarations, then the
// taker, then interfaces, whose declaration finds its id gone.
TEST(InterfacesStart, AFailedDeclarationFailsTheStart) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(KI_MODULE_GEOMETRY), 0u);
  ASSERT_EQ(KiInstallModule(TakerEntry), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryInterfaces), 0u);
  EXPECT_TRUE(KI_FAILED(KiSystemStart()));
  EXPECT_NE(KiModuleIsInitialised(KI_MODULE_INTERFACES, 0), 0u);
  // The status is not checked, as the start before it has failed.
  KiSystemTerminate();
}

// ---- render styles ----

// What a recording style's entries do, per shader.
struct Script {
  // Outer and inner style share one prototype and so the same entries; the script found through
  // the shader is what makes them behave and log differently. A zero status or a null inner means
  // that step is skipped, and set_before_inner counts only when inner is set.
  std::string name;
  bool fail_reset = false;         // the reset finds no UNIFORMS entry
  KtStatus set_in_prerender = 0;   // global status set by PRERENDER
  KtStatus set_in_execute = 0;     // global status set by the execute entry
  KtShader inner = nullptr;        // a style the execute entry runs
  KtStatus set_before_inner = 0;
};
std::map<KtShader, Script> g_scripts;
std::vector<std::string> g_log;

// The lookup inserts an empty script for a shader it does not know, so such a style runs without
// side effects and logs an empty name.
Script &ScriptOf(KtShaderData *data) { return g_scripts[KvShaderDataGetShader(data)]; }
std::string Active() {
  KtShader a = KvRenderStyleGetActive();
  return a ? g_scripts[a].name : "-";
}

KtStatus Prerender(KtShaderData *data) {
  Script &s = ScriptOf(data);
  // The last number tells whether any style is executing, not whether this one is. An outermost
  // prerender logs 0, as execution has not begun, while a nested one logs 1 because the outer
  // style is in its execute entry.
  g_log.push_back("pre " + s.name + " active " + Active() + " executing " + std::to_string(KvRenderStyleIsActive()));
  if (s.set_in_prerender) KvInterfaceSetGlobalStatus(s.set_in_prerender);
  return 0;
}
// Does nothing; it exists so that a reset finds a UNIFORMS entry.
KtStatus Uniforms(KtShaderData *) { return 0; }
KtStatus Postrender(KtShaderData *data) {
  Script &s = ScriptOf(data);
  g_log.push_back("post " + s.name + " active " + Active() + " executing " + std::to_string(KvRenderStyleIsActive()));
  return 0;
}
KtStatus Execute(KtShaderPrototype, void *, KtShaderData *data, void *) {
  Script &s = ScriptOf(data);
  g_log.push_back("exec " + s.name + " active " + Active() + " executing " + std::to_string(KvRenderStyleIsActive()));
  if (s.set_in_execute) KvInterfaceSetGlobalStatus(s.set_in_execute);
  if (s.inner) {
    if (s.set_before_inner) KvInterfaceSetGlobalStatus(s.set_before_inner);
    // The inner result goes to the log and is not returned. This entry answers 0 regardless, so
    // what the outer call reports can come only from the global status or from its own reset.
    const KtStatus inner = KiRenderStyleExecute(s.inner);
    g_log.push_back("inner gave " + std::to_string(inner) + " active " + Active() + " global " +
                    std::to_string(KvInterfaceGetGlobalStatus()));
  }
  return 0;
}

class RenderStyleTest : public InterfacesTest {
 protected:
  void SetUp() override {
    InterfacesTest::SetUp();
    // The scripts and the log are globals that outlive a test, and a new shader could get the
    // address of an old one, so both start empty.
    g_scripts.clear();
    g_log.clear();
    KtShaderPrototype p = Interface("recorder", {16, 117}, {}, &Execute);
    // Must be set before SetEntry, which works on this member. The entries go onto the prototype
    // before the two styles are made from it.
    recorder_ = p;
    ASSERT_EQ(SetEntry(KI_SHADER_ENTRY_PRERENDER, reinterpret_cast<void *>(&Prerender)), 0u);
    ASSERT_EQ(SetEntry(KI_SHADER_ENTRY_POSTRENDER, reinterpret_cast<void *>(&Postrender)), 0u);
    outer_ = Style("outer");
    inner_ = Style("inner");
  }
  void TearDown() override {
    KiShaderDestroy(outer_);
    KiShaderDestroy(inner_);
    InterfacesTest::TearDown();
  }
  KtShader Style(const char *name) {
    KtShader s = KiInterfaceCreate("recorder");
    g_scripts[s].name = name;
    return s;
  }
  KtStatus SetEntry(KtNat32 slot, void *function) {
    KtData cell = kv_cell_pointer(KI_TYPE_FUNC, function);
    return KiShaderPrototypeSetEntryCode(recorder_, slot, KI_SHADER_CODE_NATIVE, &cell);
  }
  KtShaderPrototype recorder_ = nullptr;
  KtShader outer_ = nullptr, inner_ = nullptr;
};

TEST_F(RenderStyleTest, NestingAndTheGlobalStatus) {
  // The logs print statuses in decimal, so this value appears there as 64.
  constexpr KtStatus kStop = 0x40;  // an interruption
  struct Case {
    const char *what;
    KtStatus set_before;  // by the caller, before the outermost call
    Script outer, inner;
    bool nested;
    KtStatus result;
    std::vector<std::string> log;
  } cases[] = {
      {"alone", 0, {.name = "outer"}, {.name = "inner"}, false, 0,
       {"pre outer active outer executing 0", "exec outer active outer executing 1",
        "post outer active outer executing 0"}},
      {"a status set before an outermost call does not stop it", kStop, {.name = "outer"}, {.name = "inner"}, false, 0,
       {"pre outer active outer executing 0", "exec outer active outer executing 1",
        "post outer active outer executing 0"}},
      {"set in prerender: no execution, postrender, the status in the result", 0, {.name = "outer", .set_in_prerender = kStop}, {.name = "inner"},
       false, kStop, {"pre outer active outer executing 0", "post outer active outer executing 0"}},
      {"a failed reset skips execution only", 0, {.name = "outer", .fail_reset = true}, {.name = "inner"}, false,
       KI_STATUS_UNKNOWN_ID,
       {"pre outer active outer executing 0", "post outer active outer executing 0"}},
      {"set while executing: reported", 0, {.name = "outer", .set_in_execute = kStop}, {.name = "inner"}, false, kStop,
       {"pre outer active outer executing 0", "exec outer active outer executing 1",
        "post outer active outer executing 0"}},
      {"nested: the inner style is active inside, the outer again after", 0, {.name = "outer"}, {.name = "inner"}, true, 0,
       {"pre outer active outer executing 0", "exec outer active outer executing 1",
        "pre inner active inner executing 1", "exec inner active inner executing 1",
        "post inner active inner executing 1", "inner gave 0 active outer global 0",
        "post outer active outer executing 0"}},
      {"an inner call keeps the status at its start and takes it at its end", 0, {.name = "outer", .set_before_inner = kStop}, {.name = "inner"},
       true, 0,
       {"pre outer active outer executing 0", "exec outer active outer executing 1",
        "pre inner active inner executing 1", "post inner active inner executing 1",
        "inner gave 64 active outer global 0", "post outer active outer executing 0"}},
      {"set inside the inner style reaches the inner result only", 0, {.name = "outer"}, {.name = "inner", .set_in_execute = kStop}, true, 0,
       {"pre outer active outer executing 0", "exec outer active outer executing 1",
        "pre inner active inner executing 1", "exec inner active inner executing 1",
        "post inner active inner executing 1", "inner gave 64 active outer global 0",
        "post outer active outer executing 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_log.clear();
    // Copies, because the cases are const and say only that they nest; the style to run exists in
    // the fixture and is filled in here.
    Script outer = c.outer, inner = c.inner;
    if (c.nested) outer.inner = inner_;
    g_scripts[outer_] = outer;
    g_scripts[inner_] = inner;
    // With 0x40 set here an outermost call still executes, returns 0 and leaves the status at 0.
    // The same value set just before an inner call makes that call skip its execution and return
    // 64, after which the status is 0 again and the outer call returns 0.
    KvInterfaceSetGlobalStatus(c.set_before);
    if (outer.fail_reset) {
      // Both steps are needed: the entry is taken away so that a reset fails, and the data is
      // marked invalid so that the next execution has to reset at all.
      ASSERT_EQ(SetEntry(KI_SHADER_ENTRY_UNIFORMS, nullptr), 0u);
      ASSERT_EQ(KvShaderDataMarkInvalid(KvShaderGetData(outer_)), 0u);
    }
    EXPECT_EQ(KiRenderStyleExecute(outer_), c.result);
    // Put back after each case, as the prototype is shared and the next case needs a reset that
    // works.
    ASSERT_EQ(SetEntry(KI_SHADER_ENTRY_UNIFORMS, reinterpret_cast<void *>(&Uniforms)), 0u);
    EXPECT_EQ(g_log, c.log);
    EXPECT_EQ(KvInterfaceGetGlobalStatus(), 0u);  // taken by the call that reported it
    EXPECT_EQ(KvRenderStyleGetActive(), nullptr);
    EXPECT_EQ(KvRenderStyleIsActive(), 0u);
  }
  EXPECT_EQ(KiRenderStyleExecute(nullptr), KI_STATUS_BAD_ARGUMENT);
}

// A status another thread sets while the style runs is reported, not lost.
KtStatus WaitForStop(KtShaderPrototype, void *, KtShaderData *, void *) {
  while (KvInterfaceGetGlobalStatus() == 0) std::this_thread::yield();
  return 0;
}

TEST_F(RenderStyleTest, AnotherThreadStopsARunningStyle) {
  KtShaderPrototype p = Interface("waiting", {16, 117}, {}, &WaitForStop);
  ASSERT_NE(p, nullptr);
  KtShader style = KiInterfaceCreate("waiting");
  // Waits until the style is executing, because an outermost call ignores a status set before it.
  // Setting it too early would lose it and leave WaitForStop spinning for ever.
  std::thread stopper([] {
    while (!KvRenderStyleIsActive()) std::this_thread::yield();
    KvInterfaceSetGlobalStatus(0x40);
  });
  // Returns only after the other thread has set the status, as the execute entry loops until it
  // sees a non-zero one. The call then takes the status, which leaves zero behind.
  EXPECT_EQ(KiRenderStyleExecute(style), 0x40u);
  stopper.join();
  EXPECT_EQ(KvInterfaceGetGlobalStatus(), 0u);
  KiShaderDestroy(style);
}

}  // namespace
