// Bytecode shader plug-ins for the tests: the engine with the bytecode
// machine, the shader database and the plug-ins module; an unregistered
// prototype as an archive plug-in carries it (parameters, uniforms, one
// assembled image on every entry slot it names), the archive shader
// plug-in that holds it, and reads of an instance's program variables.
#ifndef VELUM_TEST_BYTECODE_SHADER_FIXTURE_H
#define VELUM_TEST_BYTECODE_SHADER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/plugin.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/vm.h"
#include "plugin_fixture.h"
#include "support/bytecode_assembler.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace plugin_test {

using velum_test::AsmFunction;
using velum_test::AsmImage;

// Prototype sets this class on each prototype it builds.
constexpr KtNat32 kClass = KI_SHADER_CLASS_COLOUR;

// One int32 parameter or uniform for Definitions to create. fallback becomes its default value,
// and uid is passed on unchanged.
struct Definition {
  const char *name;
  KtNat32 uid;
  KtInt32 fallback = 0;
  KtNat32 flags = 0;  // beside LOCAL
};

// The default return type fits code such as Mark's, which returns one int32.
inline AsmFunction Function(const char *name, std::string code, KtNat32 return_type = KI_TYPE_INT32) {
  AsmFunction f;
  f.name = name;
  f.code = std::move(code);
  f.return_type = return_type;
  return f;
}
// Stores n in int uniform u, then answers r.
inline std::string Mark(int u, int n, int r = 0) {
  // Mark(2, 7) gives the four lines "lduniform_v 2 0", "stvinp_i4 7", "ldc_i4 0" and "ret 1". No
  // newline follows the last, so code appended to it must bring its own.
  return "lduniform_v " + std::to_string(u) + " 0\nstvinp_i4 " + std::to_string(n) + "\nldc_i4 " +
         std::to_string(r) + "\nret 1";
}
inline velum_test::AsmUniform IntUniform(const char *name) { return {name, KI_TYPE_INT32, {0, 0, 0, 0}}; }

// An image in its own KiAllocate block, as the prototype keeps and frees it.
inline void *ImageBlock(const AsmImage &image) {
  const std::vector<uint8_t> bytes = velum_test::Assemble(image);
  void *block = KiAllocate(bytes.size());
  // The assembled bytes die with the vector at return, so the caller gets a copy.
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

class BytecodeShaderTest : public PlugInTest {
 protected:
  // Replaces the base version without calling it, so FakeSession is neither installed nor reset
  // here and WithNotifications has no effect.
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_VM, KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_PLUGIN}), 0u);
  }

  // An empty list gives null rather than an empty collection, and Prototype then leaves that
  // argument unset.
  static KtCollection Definitions(const std::vector<Definition> &list, KtVersion version, KtNat32 extra_flags) {
    if (list.empty()) return nullptr;
    KtCollection c = KiCollectionCreate("definitions");
    for (const Definition &d : list) {
      KtParameterDef def = nullptr;
      const KtData fallback = kv_cell_int32(d.fallback);
      // extra_flags is 0 for parameters and KI_PARAM_TYPE_UNIFORM for uniforms; otherwise both are
      // created alike. The check is an EXPECT because a gtest ASSERT needs a function returning
      // void, so a failure is recorded and the loop goes on.
      EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL | d.flags | extra_flags, KI_TYPE_INT32, 0, d.name, &fallback,
                                  version, d.uid, &def),
                0u);
      EXPECT_EQ(KiCollectionAddElement(c, def), 0u);
    }
    return c;
  }

  // An unregistered prototype of class kClass with the image on every slot given.
  static KtShaderPrototype Prototype(const char *name, KtVersion version, void *image,
                                     const std::vector<Definition> &params, const std::vector<Definition> &uniforms = {},
                                     std::vector<KtNat32> slots = {}) {
    // Leaving slots out means all seventeen below, so a prototype with no entry code at all cannot
    // be asked for.
    if (slots.empty())
      slots = {KI_SHADER_ENTRY_PREVIEW,    KI_SHADER_ENTRY_FULL,        KI_SHADER_ENTRY_UNIFORMS,
               KI_SHADER_ENTRY_LOAD,       KI_SHADER_ENTRY_UNLOAD,      KI_SHADER_ENTRY_INITIALISE,
               KI_SHADER_ENTRY_TERMINATE,  KI_SHADER_ENTRY_SET_ARG,     KI_SHADER_ENTRY_PRERENDER,
               KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_ENTRY_INVERSE,     KI_SHADER_ENTRY_AUTOSETUP,
               KI_SHADER_ENTRY_BOUNDS,     KI_SHADER_ENTRY_PRESCATTER,  KI_SHADER_ENTRY_SCATTER,
               KI_SHADER_ENTRY_POSTSCATTER, KI_SHADER_ENTRY_SCATTER_INTEGRAL};
    KtShaderPrototype p = KiShaderPrototypeCreateInstance();
    KtHistory identity = KiHistoryCreate();
    auto *e = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
    // The name is copied with its terminator, so the history does not depend on how long the
    // caller's string lives.
    auto *copy = static_cast<char *>(KiAllocate(std::strlen(name) + 1));
    std::strcpy(copy, name);
    *e = KtVersionedElement{KI_KIND_VERSIONED, 1, copy, version};
    EXPECT_EQ(KiHistoryAddElement(identity, e), 0u);
    const KtData cls = kv_cell_enum(kClass), names = kv_cell_pointer(KI_TYPE_GENERIC_PTR, identity);
    EXPECT_EQ(KiShaderPrototypeSetArg(p, "KVD:class", nullptr, &cls), 0u);
    EXPECT_EQ(KiShaderPrototypeSetArg(p, "KVD:names", nullptr, &names), 0u);
    if (KtCollection c = Definitions(params, version, 0)) {
      const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
      EXPECT_EQ(KiShaderPrototypeSetArg(p, "KVD:parameters", nullptr, &cell), 0u);
    }
    if (KtCollection c = Definitions(uniforms, version, KI_PARAM_TYPE_UNIFORM)) {
      const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
      EXPECT_EQ(KiShaderPrototypeSetArg(p, "KVD:uniforms", nullptr, &cell), 0u);
    }
    // Any status that KI_FAILED does not count as a failure passes here, while the other calls
    // must answer exactly 0. It runs once class, names, parameters and uniforms are set.
    EXPECT_FALSE(KI_FAILED(KiShaderPrototypeCreateInterfaces(p)));
    for (KtNat32 slot : slots) {
      // Each slot gets the same pointer, so one image block is shared by all of them.
      const KtData code = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
      EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, slot, KI_SHADER_CODE_KV_BYTECODE, &code), 0u) << slot;
    }
    return p;
  }

  // An archive shader plug-in holding the prototype; destroyed with the test.
  KtPlugIn PlugIn(KtShaderPrototype p, KtNat32 flags = 0, KtVersion required = KI_PLUGIN_ENGINE_VERSION) {
    KtPlugIn plugin = KiPlugInCreate();
    // These cells must outlive the loop below, which passes their addresses.
    const KtData cls = Word(KI_TYPE_ENUM, KI_PLUGIN_CLASS_SHADER), type = Word(KI_TYPE_ENUM, KI_PLUGIN_TYPE_ARCHIVE),
                 data = Ptr(KI_TYPE_GENERIC_PTR, p), name = Text("test shader plug-in"),
                 needs = Word(KI_TYPE_ENUM, required), bits = Word(KI_TYPE_BITFIELD, flags);
    // Only the first entry spells out std::pair: it fixes the element type, and the other braces
    // convert to it.
    for (auto [key, value] : {std::pair{"KVD:class", &cls}, {"KVD:type", &type}, {"KVD:data", &data},
                              {"KVD:name", &name}, {"KVD:required version", &needs}, {"KVD:flags", &bits}})
      EXPECT_EQ(KiPlugInSetArg(plugin, key, nullptr, value), 0u) << key;
    plugins_.push_back(plugin);
    return plugin;
  }

  void TearDown() override {
    // Plug-ins go before the base fixture is torn down, since destroying them calls into the
    // engine. A test must not destroy one from PlugIn itself, because the list still holds it.
    for (KtPlugIn p : plugins_) KiPlugInDestroy(p);
    PlugInTest::TearDown();
  }

  // The instance's internal cell i.
  static void *Internal(KtShader s, KtNat32 i) {
    // The cell starts zeroed, so a read that fails without writing to it gives null.
    KtData cell{};
    EXPECT_EQ(KvShaderDataGetArg(KvShaderGetData(s), KI_SHADER_DATA_EXTERNAL, i, &cell), 0u);
    return cell.value.ptr;
  }
  // Cell 0 holds the instance's bytecode program.
  static KtByteCodeProgram *ProgramOf(KtShader s) { return static_cast<KtByteCodeProgram *>(Internal(s, 0)); }
  // A program variable's value.
  static KtData Variable(KtShader s, const char *name) {
    KtByteCodeVariable *v = nullptr;
    KtData d{};
    EXPECT_EQ(KvByteCodeProgramGetUniform(ProgramOf(s), name, &v), 0u) << name;
    // When the lookup leaves v null, the failure is already recorded and the caller gets a zeroed
    // cell.
    if (v) {
      EXPECT_EQ(KvByteCodeVariableGetValue(v, &d), 0u);
    }
    return d;
  }
  // Reads the argument back through the shader interface, not from the program as Variable does.
  // The cell's type is not checked, so use it for int32 arguments only.
  static KtInt32 ArgInt(KtShader s, const char *name) {
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
    return d.value.i32;
  }

  // Filled by PlugIn and emptied by no one; gtest builds a new fixture object for each test, so
  // nothing carries over.
  std::vector<KtPlugIn> plugins_;
};

}  // namespace plugin_test

#endif
