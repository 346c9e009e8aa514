// Shader plug-ins: an archive plug-in's bytecode prototype is registered,
// hidden when the plug-in is disabled, refused when it needs a newer
// engine or arrives after start-up for a name already registered, and,
// while the engine starts, merged into the registered prototype by version
// (only a strictly newer registered prototype keeps its bytecode).
#include <gtest/gtest.h>

#include "bytecode_shader_fixture.h"
#include <cstdlib>
#include <string>

#include "ki/control.h"
#include "ki/module.h"

namespace plugin_test {
namespace {

// Builds a small shader image whose full entry leaves the marker in "trace", so running an
// instance tells which of two images its code came from. The initialise and terminate functions
// just return 0.
AsmImage Minimal(int marker) {
  AsmImage image;
  image.uniforms = {IntUniform("trace"), {"$flags", KI_TYPE_NAT32_ARRAY, {0, 0, 0, 0}}};
  image.functions = {Function("$shader_full", Mark(0, marker)), Function("$initialise", "ldc_i4 0\nret 1"),
                     Function("$terminate", "ldc_i4 0\nret 1")};
  return image;
}

class ShaderPlugInTest : public BytecodeShaderTest {
 protected:
  void SetUp() override {
    BytecodeShaderTest::SetUp();
    // Merging into a registered name happens only while the engine is starting. Without this, the
    // second initialise in the merge test would answer KI_STATUS_WARNING and change nothing.
    KiSystemSetStarting(1);
  }
  // Returns the address of the bytecode block, so tests can compare it with the block they built
  // and see which one the prototype holds.
  static void *FullCode(KtShaderPrototype p) {
    KtData cell{};
    EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_KV_BYTECODE, &cell), 0u);
    return cell.value.ptr;
  }
  // The plug-in's data is its shader prototype. Null means the plug-in no longer holds one, as
  // after a merge or an unload.
  static void *Data(KtPlugIn p) {
    KtData out{};
    EXPECT_EQ(KiPlugInGetArg(p, "KVD:data", nullptr, &out), 0u);
    return out.value.ptr;
  }
};

TEST_F(ShaderPlugInTest, MergeKeepsOnlyAStrictlyNewerRegisteredBytecode) {
  // Equal versions count as replaceable: 0x8000000 over 0x8000000 takes the plug-in's bytecode,
  // and only 0x8010000 against 0x8000000 keeps the registered one.
  struct Case {
    KtVersion registered, plugin;
    bool replaced;
  } cases[] = {{0x8010000u, 0x8000000u, false}, {0x8000000u, 0x8000000u, true}, {0x8000000u, 0x8010000u, true}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(n);
    // Each case needs its own name, because the prototype of the case before is still registered
    // and would turn the first load into a merge.
    const std::string name = "merged " + std::to_string(n++);
    void *first = ImageBlock(Minimal(1)), *second = ImageBlock(Minimal(2));
    KtShaderPrototype e = Prototype(name.c_str(), c.registered, first, {});
    ASSERT_EQ(KiPlugInInitialise(PlugIn(e), nullptr, nullptr), 0u);
    ASSERT_EQ(KiShaderPrototypeFindFromName(kClass, name.c_str()), e);
    // Cleared after the first load, so the counts below belong to the second plug-in alone.
    velum_test::DiagnosticLog::Clear();
    KtPlugIn later = PlugIn(Prototype(name.c_str(), c.plugin, second, {}));
    EXPECT_EQ(KiPlugInInitialise(later, nullptr, nullptr), 0u);
    EXPECT_EQ(Data(later), nullptr) << "the plug-in's prototype is gone either way";
    EXPECT_EQ(FullCode(e), c.replaced ? second : first);
    EXPECT_EQ(Reports(KI_PLUGIN_MSG_KEPT_NEWER).size(), c.replaced ? 0u : 1u);
    // The load is reported in both outcomes, even when the registered bytecode was kept.
    EXPECT_EQ(Reports(KI_PLUGIN_MSG_SHADER_LOADED).size(), 1u);
    KtShader s = KiShaderCreate(kClass, name.c_str());
    ASSERT_NE(s, nullptr);
    auto *globals = static_cast<KtShaderGlobals *>(std::calloc(1, sizeof(KtShaderGlobals)));
    EXPECT_EQ(KvShaderPerformExecution(s, globals, 3), 0u);
    EXPECT_EQ(Variable(s, "trace").value.i32, c.replaced ? 2 : 1) << "the instance runs the code kept";
    std::free(globals);
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
}

TEST_F(ShaderPlugInTest, AfterStartUpAKnownNameIsRefusedAndChangesNothing) {
  void *first = ImageBlock(Minimal(1));
  KtShaderPrototype e = Prototype("known", 0x8000000u, first, {});
  ASSERT_EQ(KiPlugInInitialise(PlugIn(e), nullptr, nullptr), 0u);
  // Start-up ends only after the first prototype is registered. The second has the higher version
  // and would have won a merge, so its refusal comes from the timing alone.
  KiSystemSetStarting(0);
  KtShaderPrototype mine = Prototype("known", 0x8010000u, ImageBlock(Minimal(2)), {});
  KtPlugIn later = PlugIn(mine);
  EXPECT_EQ(KiPlugInInitialise(later, nullptr, nullptr), KI_STATUS_WARNING);
  EXPECT_EQ(Data(later), mine) << "the plug-in keeps its prototype, destroyed with it";
  EXPECT_EQ(FullCode(e), first);
}

// The plug-in's disabled flag and the prototype's hidden state are separate: the flag hides the
// prototype at initialise and makes the plug-in's own enable do nothing, while enabling by class
// and name still shows it.
TEST_F(ShaderPlugInTest, ADisabledPlugInIsRegisteredHiddenAndEnableLeavesIt) {
  KtShaderPrototype p = Prototype("dimmed", 0x8000000u, ImageBlock(Minimal(1)), {});
  KtPlugIn plugin = PlugIn(p, KI_PLUGIN_FLAG_DISABLED);
  ASSERT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), 0u);
  EXPECT_TRUE(KiShaderPrototypeIsHidden(p));
  EXPECT_EQ(KvPlugInEnable(plugin), 0u);
  EXPECT_TRUE(KiShaderPrototypeIsHidden(p)) << "a disabled plug-in's enable does nothing";
  EXPECT_EQ(KiPlugInShaderEnable(nullptr, kClass, "dimmed"), 0u);
  EXPECT_FALSE(KiShaderPrototypeIsHidden(p));
  EXPECT_EQ(KvPlugInDisable(plugin), 0u);
  EXPECT_TRUE(KiShaderPrototypeIsHidden(p));
  // A null name is a bad argument, while a name that no prototype has is a plain failure.
  EXPECT_EQ(KiPlugInShaderEnable(nullptr, kClass, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPlugInShaderDisable(nullptr, kClass, "nothing of that name"), KI_STATUS_FAIL);
  EXPECT_EQ(KvPlugInUnload(plugin), 0u);
  EXPECT_EQ(Data(plugin), nullptr) << "unload drops the plug-in's pointer";

  // The control is set before the next plug-in initialises, since that is when a disabled
  // plug-in's prototype would be hidden.
  KtData on = Word(KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGIN_SHOW_DISABLED, &on), 0u);
  KtShaderPrototype shown = Prototype("shown", 0x8000000u, ImageBlock(Minimal(1)), {});
  ASSERT_EQ(KiPlugInInitialise(PlugIn(shown, KI_PLUGIN_FLAG_DISABLED), nullptr, nullptr), 0u);
  EXPECT_FALSE(KiShaderPrototypeIsHidden(shown)) << "shown while disabled plug-ins are shown";
}

TEST_F(ShaderPlugInTest, APlugInNeedingANewerEngineIsRefusedWithItsVersions) {
  KtShaderPrototype p = Prototype("future", 0x8000000u, ImageBlock(Minimal(1)), {});
  // The third argument is the required version, far above the engine's. The initialise itself then
  // fails, unlike KiPlugInValidate, which answers 0 and reports the mismatch through its output.
  KtPlugIn plugin = PlugIn(p, 0, 0x9000000u);
  EXPECT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), KI_STATUS_NOT_SUPPORTED);
  ASSERT_EQ(Reports(KI_PLUGIN_MSG_NEEDS_NEWER).size(), 1u);
  EXPECT_EQ(Reports(KI_PLUGIN_MSG_VERSIONS).size(), 1u);
  // The refusal comes without a registration, so the name stays unknown and the plug-in still
  // holds its prototype.
  EXPECT_EQ(KiShaderPrototypeFindFromName(kClass, "future"), nullptr);
  EXPECT_EQ(Data(plugin), p);
}

}  // namespace
}  // namespace plugin_test
