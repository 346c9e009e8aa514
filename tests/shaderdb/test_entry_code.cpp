// Entries given as code of other kinds: bytecode methods reach the
// interpreter call with their method kind and cells (a recording fake
// stands in for the interpreter), GPU texts are decoded from hexadecimal
// once, as xxd decodes them, also when eight threads ask at once; the
// candidate search, the full prototype list and the scattering entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fakes/fake_interpreter.h"
#include "support/shader_support.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;
namespace fi = fake_interpreter;

// The version these tests' prototypes are registered with; the adaptor case also passes it as its
// second cell.
constexpr KtVersion kOld = 0x5060300u;
// The status expected when the database turns down a slot, a code kind, a class number or a null
// argument.
constexpr KtStatus kInvalid = KI_STATUS_UNKNOWN_ID;

// A bytecode image the prototype owns (and frees) once given.
void *OwnedImage() { return KiAllocate(16); }

// Puts the recording interpreter underneath a running engine, so that a test can give bytecode
// entries to a prototype, run them and then look at what was handed over.
class EntryCodeTest : public velum_test::EngineTest {
 protected:
  // A light instance's generic light is the shading module's.
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING}), 0u);
  }
  void SetUp() override {
    // The fake is emptied and installed before the base set-up, so calls or answers left by an
    // earlier test cannot leak in and the interpreter is in place from the start.
    fi::Reset();
    fi::Install();
    EngineTest::SetUp();
  }
  void TearDown() override {
    // Reverse order of SetUp: the engine goes down first, while the fake is still installed, so a
    // bytecode method run during the teardown still has an interpreter to reach.
    EngineTest::TearDown();
    fi::Remove();
    fi::Reset();
  }

  // Gives the prototype a single float argument, "amount", with default 1.0, and returns what the
  // lookup by name finds. Names have to differ within a class if a test wants a fresh prototype.
  KtShaderPrototype Prototype(KtNat32 class_id, const char *name) {
    velum_test::Register(class_id, name, {kOld}, {{"amount", kv_cell_float(1.0f)}});
    return KiShaderPrototypeFindFromName(class_id, name);
  }
  // Wraps a raw pointer in a cell and sets it as the slot's code. The cell is a local, so the
  // callers rely on the database keeping the pointer and not the cell's address. A bytecode value
  // has to come from OwnedImage, since the prototype frees it; a text stays with the caller.
  static KtStatus Code(KtShaderPrototype p, KtNat32 slot, KtNat32 kind, void *value) {
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, value);
    return KiShaderPrototypeSetEntryCode(p, slot, kind, &cell);
  }
};

TEST_F(EntryCodeTest, BytecodeMethodsReachTheInterpreterWithTheirKindsAndCells) {
  // Pairs the slot that receives the code with the method kind the interpreter should see.
  // result_cell tells whether the entry asks the interpreter for a returned value.
  struct Case {
    KtNat32 slot;
    KtNat32 method_kind;
    KtStatus (*run)(KtShader);
    bool result_cell;
  };
  // Entry numbers and method kinds are separate numberings: running entry 5 has to reach the LOAD
  // slot's image and arrive as kind 3, and entry 18 the BOUNDS image as kind 14. Entries run by
  // bare number go through KiShaderExecuteEntry, the others through their own function.
  const Case cases[] = {
      {KI_SHADER_ENTRY_LOAD, 3, [](KtShader s) { return KiShaderExecuteEntry(s, 5, nullptr); }, false},
      {KI_SHADER_ENTRY_UNLOAD, 4, [](KtShader s) { return KiShaderExecuteEntry(s, 6, nullptr); }, false},
      {KI_SHADER_ENTRY_UNIFORMS, 7, [](KtShader s) { return KiShaderExecuteEntry(s, 4, nullptr); }, false},
      {KI_SHADER_ENTRY_PRERENDER, 10, KiShaderPrerender, false},
      {KI_SHADER_ENTRY_POSTRENDER, 11, KiShaderPostrender, false},
      {KI_SHADER_ENTRY_INVERSE, 12, KiShaderInverse, false},
      {KI_SHADER_ENTRY_BOUNDS, 14, [](KtShader s) { return KiShaderExecuteEntry(s, 18, nullptr); }, false},
      {KI_SHADER_ENTRY_PRESCATTER, 15, KiShaderPrescatter, true},
      {KI_SHADER_ENTRY_POSTSCATTER, 17, KiShaderPostscatter, true},
  };
  KtShaderPrototype p = Prototype(KI_SHADER_CLASS_COLOUR, "coded");
  ASSERT_NE(p, nullptr);
  std::vector<void *> images;
  for (const Case &c : cases) {
    // A separate image for each slot lets the pointer comparison below tell which slot's method
    // really ran.
    images.push_back(OwnedImage());
    ASSERT_EQ(Code(p, c.slot, KI_SHADER_CODE_KV_BYTECODE, images.back()), 0u);
  }
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "coded");
  ASSERT_NE(s, nullptr);
  void *data = KvShaderGetData(s);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.method_kind);
    // Emptied on each pass, so that index 0 below is this entry's call and not one left by an
    // earlier case.
    fi::Calls().clear();
    // The first value is the status of the interpreter call itself, the list holds the cells the
    // method returns. The same 0x40 is offered to each case, but it must show up only where a
    // result cell was asked for.
    fi::Answer(0, {kv_cell_word(KI_TYPE_STATUS, 0x40)});  // the method's own status
    const KtStatus status = c.run(s);
    ASSERT_EQ(fi::Calls().size(), 1u);
    const fi::Call &call = fi::Calls()[0];
    EXPECT_EQ(call.method, images[i]);
    EXPECT_EQ(call.kind, c.method_kind);
    EXPECT_EQ(call.had_result, c.result_cell);
    ASSERT_EQ(call.arguments.size(), 1u);
    EXPECT_EQ(call.arguments[0].type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
    EXPECT_EQ(call.arguments[0].value.ptr, data);
    // The scattering family adds the method's returned status.
    EXPECT_EQ(status, c.result_cell ? 0x40u : 0u);
  }
  // Here the interpreter call itself fails, unlike the 0x40 above, which a successful call
  // returned in a cell.
  fi::Answer(KI_STATUS_FAIL);
  fi::Calls().clear();
  EXPECT_EQ(KiShaderPrerender(s), KI_STATUS_FAIL);  // the interpreter's status comes back
  fi::Answer(0);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// With no plug-ins module to fill the interpreter's slot, a bytecode
// method does not run: its entry fails as a slot the database cannot serve,
// naming the slot, while native entries of the same shader still run.
TEST_F(EntryCodeTest, WithoutTheInterpreterABytecodeEntryFailsAsAnUnservedSlot) {
  KtShaderPrototype p = Prototype(KI_SHADER_CLASS_COLOUR, "uninterpreted");
  ASSERT_NE(p, nullptr);
  for (KtNat32 slot : {KI_SHADER_ENTRY_PRERENDER, KI_SHADER_ENTRY_SCATTER, KI_SHADER_ENTRY_PREVIEW})
    ASSERT_EQ(Code(p, slot, KI_SHADER_CODE_KV_BYTECODE, OwnedImage()), 0u);
  // Static because a lambda used as a plain function pointer cannot capture a local. The
  // assignment below resets it when the test is repeated in one process.
  static int native_runs = 0;
  native_runs = 0;
  // The unary plus turns the lambda into a function pointer, which can then be cast to the pointer
  // a function cell carries.
  KtData postrender = kv_cell_function(reinterpret_cast<void *>(+[](KtShaderData *) -> KtStatus {
    ++native_runs;
    return KI_STATUS_OK;
  }));
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_CODE_NATIVE, &postrender), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "uninterpreted");
  ASSERT_NE(s, nullptr);
  // Taken away after the shader exists, so the missing interpreter is met when an entry runs and
  // not while the shader is created.
  fi::Remove();
  DiagnosticRecorder diagnostics;
  struct Case {
    KtNat32 slot;
    KtStatus (*run)(KtShader);
    KtStatus status;
  } cases[] = {
      {KI_SHADER_ENTRY_PRERENDER, KiShaderPrerender, kInvalid},
      {KI_SHADER_ENTRY_SCATTER,
       [](KtShader s) {
         KtFloat in[3] = {0, 0, 1}, out[3], colour[3];
         KtNat32 flags = 0;
         return KiShaderScatter(s, nullptr, nullptr, 0, in, out, &flags, colour);
       },
       kInvalid},
      // Shading does not look at what its functions answer.
      {KI_SHADER_ENTRY_PREVIEW, [](KtShader s) { return KiShaderExecuteEntry(s, KI_SHADER_ENTRY_PREVIEW, nullptr); },
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slot);
    // The recorder's list is shared between the cases; clearing it makes the count of one below
    // belong to this entry.
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(c.run(s), c.status);
    // The report is required for PREVIEW as well, although its run returns 0: the status is
    // ignored there, the failure is still reported with its slot number.
    const auto seen = diagnostics.With(228);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Nat(0), c.slot);
  }
  // The fake was installed during creation and removed afterwards, so an empty record covers both
  // the creation and the failed entries.
  EXPECT_TRUE(fi::Calls().empty());
  EXPECT_EQ(KiShaderPostrender(s), 0u);
  EXPECT_EQ(native_runs, 1);
  // Neither the code nor the shader is set up again: the entry finds the interpreter at the time
  // it runs.
  fi::Install();  // with an interpreter the same entry runs
  EXPECT_EQ(KiShaderPrerender(s), 0u);
  EXPECT_EQ(fi::Calls().size(), 1u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(EntryCodeTest, BytecodeShadingAndTheInstanceLifeCycle) {
  KtShaderPrototype p = Prototype(KI_SHADER_CLASS_COLOUR, "lifecycle");
  void *preview = OwnedImage(), *full = OwnedImage(), *init = OwnedImage(), *term = OwnedImage();
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_PREVIEW, KI_SHADER_CODE_KV_BYTECODE, preview), 0u);
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_KV_BYTECODE, full), 0u);
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KV_BYTECODE, init), 0u);
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_TERMINATE, KI_SHADER_CODE_KV_BYTECODE, term), 0u);

  int handle = 0, second = 0, third = 0;
  // Set before the creation, because creating the shader runs the INITIALISE method and takes
  // these three cells as its results.
  fi::Answer(0, {kv_cell_pointer(KI_TYPE_GENERIC_PTR, &handle), kv_cell_pointer(KI_TYPE_GENERIC_PTR, &second),
                 kv_cell_pointer(KI_TYPE_GENERIC_PTR, &third)});
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "lifecycle");
  ASSERT_NE(s, nullptr);
  // Creation may make further calls, so the count is a lower bound and just the first call is
  // checked.
  ASSERT_GE(fi::Calls().size(), 1u);
  EXPECT_EQ(fi::Calls()[0].method, init);
  EXPECT_EQ(fi::Calls()[0].kind, 2u);
  EXPECT_EQ(fi::Calls()[0].arguments[0].value.ptr, p);
  KtShaderData *d = KvShaderGetData(s);
  // Three cells came back but four are stored: the first result stays at index 0, the prototype is
  // put in at index 1, and the second and third results move to 2 and 3.
  ASSERT_EQ(d->external_count, 4u);
  EXPECT_EQ(d->external[0].value.ptr, &handle);
  EXPECT_EQ(d->external[1].value.ptr, p);
  EXPECT_EQ(d->external[2].value.ptr, &second);
  EXPECT_EQ(d->external[3].value.ptr, &third);

  // Drops the three cells of the initialisation, so the shading calls below get a bare status.
  fi::Answer(0);
  int globals = 0;
  // Mode 3 runs the FULL method as kind 0, mode 0 the PREVIEW method as kind 1. Both receive the
  // prototype, the globals, the shader's data and a null fourth pointer, in that order.
  for (KtNat32 mode : {0u, 3u}) {
    fi::Calls().clear();
    EXPECT_EQ(KvShaderPerformExecution(s, &globals, mode), 0u);
    ASSERT_EQ(fi::Calls().size(), 1u);
    const fi::Call &call = fi::Calls()[0];
    EXPECT_EQ(call.method, mode == 3 ? full : preview);
    EXPECT_EQ(call.kind, mode == 3 ? 0u : 1u);
    EXPECT_EQ(call.arguments[0].value.ptr, p);
    EXPECT_EQ(call.arguments[1].value.ptr, &globals);
    EXPECT_EQ(call.arguments[2].value.ptr, d);
    EXPECT_EQ(call.arguments[3].value.ptr, nullptr);
  }
  fi::Calls().clear();
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  ASSERT_EQ(fi::Calls().size(), 1u);
  EXPECT_EQ(fi::Calls()[0].method, term);
  EXPECT_EQ(fi::Calls()[0].kind, 5u);
  // After the destruction d serves as an address to compare with and is not read through.
  EXPECT_EQ(fi::Calls()[0].arguments[0].value.ptr, d);
}

TEST_F(EntryCodeTest, ABytecodeSetArgReplacesTheStoreAndAnUnrunHookLetsTheChangeStand) {
  KtShaderPrototype p = Prototype(KI_SHADER_CLASS_COLOUR, "store");
  void *set = OwnedImage(), *onset = OwnedImage();
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_SET_ARG, KI_SHADER_CODE_KV_BYTECODE, set), 0u);
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_ONSETARG, KI_SHADER_CODE_KV_BYTECODE, onset), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "store");
  ASSERT_NE(s, nullptr);
  // The method is told which argument changes by its index, not by its name, so the index is
  // looked up here for the comparison below.
  const KtNat32 index = KvShaderGetArgIndex(s, "amount");
  fi::Calls().clear();
  // The value cell lives only during the call: read it there.
  float handed = 0;
  // Kind 9 is the SET_ARG method. Its third argument points at the value cell, so the float is
  // copied out while the call is still running.
  fi::OnCall([&](KtNat32 kind, KtData *arguments) {
    if (kind == 9) handed = static_cast<const KtData *>(arguments[2].value.ptr)->value.f32;
  });
  KtData value = kv_cell_float(0.25f);
  // The interpreter refuses the on-set kind: that counts as no hook.
  EXPECT_EQ(KiShaderSetArg(s, "amount", &value), 0u);
  fi::OnCall(nullptr);
  EXPECT_EQ(handed, 0.25f);
  bool stored = false, hooked = false;
  // One set makes more than one interpreter call: kind 9 for the store and kind 18 for the on-set
  // hook. The loop looks for both and does not depend on their order.
  for (const fi::Call &c : fi::Calls()) {
    if (c.kind == 9) {
      stored = true;
      EXPECT_EQ(c.method, set);
      EXPECT_EQ(c.arguments[0].value.ptr, KvShaderGetData(s));
      EXPECT_EQ(c.arguments[1].value.n32, index);
    }
    hooked |= c.kind == 18;
  }
  EXPECT_TRUE(stored);
  // Kind 18 must have been tried, though refused; otherwise the 0 status above would not show that
  // a refused hook leaves the set successful.
  EXPECT_TRUE(hooked);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(EntryCodeTest, ScatteringCopiesItsResultsBackAndTheEntryCellsOutliveTheCall) {
  KtShaderPrototype p = Prototype(KI_SHADER_CLASS_REFLECTANCE, "scatter");
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_SCATTER, KI_SHADER_CODE_KV_BYTECODE, OwnedImage()), 0u);
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_SCATTER_INTEGRAL, KI_SHADER_CODE_KV_BYTECODE, OwnedImage()), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "scatter");
  ASSERT_NE(s, nullptr);
  KtNat32 asked = 0;
  // Plays the part of the two methods. Kind 16 takes the incoming vector by value in cell 4 and
  // writes through the pointers in cells 5, 6 and 7; kind 20 takes the vector in cell 3 and writes
  // one float through cell 4.
  fi::OnCall([&](KtNat32 kind, KtData *a) {
    if (kind == 16) {
      // Read before the word is overwritten with 0x4, since the same word carries the caller's
      // flags in and the method's answer out.
      asked = *static_cast<KtNat32 *>(a[6].value.ptr);
      auto *out = static_cast<KtFloat *>(a[5].value.ptr);
      out[0] = -a[4].value.f[0], out[1] = -a[4].value.f[1], out[2] = -a[4].value.f[2];
      *static_cast<KtNat32 *>(a[6].value.ptr) = 0x4;
      static_cast<KtFloat *>(a[7].value.ptr)[1] = 0.5f;
    } else if (kind == 20) {
      *static_cast<KtFloat *>(a[4].value.ptr) = a[3].value.f[2] * 2;
    }
  });
  // A scattering entry adds the status the method returns, so a zero status cell is supplied for
  // the result to come out as 0.
  fi::Answer(0, {kv_cell_word(KI_TYPE_STATUS, 0)});
  const KtFloat in[3] = {1, 2, 3};
  KtFloat out[3] = {}, colour[3] = {};
  KtNat32 flags = 0x3;
  EXPECT_EQ(KiShaderScatter(s, nullptr, nullptr, 7, in, out, &flags, colour), 0u);
  EXPECT_EQ(asked, 0x3u);
  EXPECT_EQ(flags, 0x4u);
  // The fake negates the incoming vector: (1, 2, 3) must come back as (-1, -2, -3).
  EXPECT_EQ(out[2], -3.0f);
  EXPECT_EQ(colour[1], 0.5f);
  const fi::Call &call = fi::Calls().back();
  EXPECT_EQ(call.arguments[0].value.ptr, KiShaderGetGlobals());  // null globals: the thread's
  EXPECT_EQ(call.arguments[3].value.n32, 7u);
  KtFloat integral = 0;
  EXPECT_EQ(KiShaderScatterIntegral(s, nullptr, 1, in, &integral), 0u);
  // The fake doubles the third component: 3 * 2 = 6.
  EXPECT_EQ(integral, 6.0f);

  // Through the numbered interface the result cells point at words that stay readable.
  KtNat32 selector = 1, event = 0x1;
  // The cells stand in the order of the method's arguments. The outgoing vector in cell 5 and the
  // colour in cell 7 go in empty, and the entry fills cell 5 from what the method wrote: (1, 0, 0)
  // gives -1 in the first component.
  KtData cells[8] = {};
  cells[3] = kv_cell_pointer(KI_TYPE_NAT32_PTR, &selector);
  cells[4] = kv_cell_triple(KI_TYPE_VECTOR, 1, 0, 0);
  cells[6] = kv_cell_pointer(KI_TYPE_ENUM_PTR, &event);
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_SCATTER, cells), 0u);
  EXPECT_EQ(cells[5].value.f[0], -1.0f);
  EXPECT_EQ(*static_cast<const KtNat32 *>(cells[6].value.ptr), 0x4u);
  // The last cell goes in empty and comes back pointing at the result: the fake doubles the 4 of
  // the vector's third component to 8.
  KtData icells[5] = {};
  icells[2] = kv_cell_pointer(KI_TYPE_NAT32_PTR, &selector);
  icells[3] = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 4);
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL, icells), 0u);
  EXPECT_EQ(*static_cast<const KtFloat *>(icells[4].value.ptr), 8.0f);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(EntryCodeTest, EntryCodeSlotsAndTheirRefusals) {
  KtShaderPrototype p = Prototype(KI_SHADER_CLASS_COLOUR, "slots");
  DiagnosticRecorder diagnostics;
  KtData out{};
  // Kinds 1-3 take slots native code cannot (INITIALISE), refuse access kinds.
  void *init = OwnedImage();
  EXPECT_EQ(Code(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KV_BYTECODE, init), 0u);
  ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KV_BYTECODE, &out), 0u);
  EXPECT_EQ(out.value.ptr, init);
  // The image already belongs to the INITIALISE slot. A refused call must not take it over or free
  // it, or it would be freed twice.
  EXPECT_EQ(Code(p, 100, KI_SHADER_CODE_KV_BYTECODE, init), kInvalid);
  EXPECT_TRUE(!diagnostics.With(1328).empty());
  // A kind never given reads as {11, null} with status 0.
  ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_CG_SHADER, &out), 0u);
  // The cell still held the INITIALISE image from the read above, so null shows that the call
  // really wrote it.
  EXPECT_EQ(out.value.ptr, nullptr);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(nullptr, 2, 1, &out), kInvalid);
  EXPECT_TRUE(!diagnostics.With(1326).empty());
  EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, 2, 1, nullptr), kInvalid);
  EXPECT_TRUE(!diagnostics.With(1330).empty());
  // ADAPTOR is bytecode only.
  KtData adaptor[2] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), kv_cell_nat32(kOld)};
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_CG_SHADER, adaptor), kInvalid);
  // Kind 0 is the native slot; bytecode PREVIEW then replaces the function in effect.
  KtData native = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_NATIVE, &native), kInvalid);
  EXPECT_TRUE(!diagnostics.With(228).empty());
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "slots");
  ASSERT_NE(s, nullptr);
  // Taken from a shader that already exists: code given to the prototype afterwards must show
  // through in its live instances too.
  KtShaderShadingFunc before = KvShaderGetExecuteMethods(s)->preview;
  EXPECT_EQ(Code(p, KI_SHADER_ENTRY_PREVIEW, KI_SHADER_CODE_KV_BYTECODE, OwnedImage()), 0u);
  EXPECT_NE(KvShaderGetExecuteMethods(s)->preview, before);
  EXPECT_NE(KvShaderGetExecuteMethods(s)->preview, nullptr);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(EntryCodeTest, ALightInstanceRefusesToRebuildOrEndItsData) {
  Prototype(KI_SHADER_CLASS_LIGHT, "lamp");
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_INITIALISE, nullptr), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_TERMINATE, nullptr), KI_STATUS_NOT_SUPPORTED);
  // The data is still there, so the refused TERMINATE did not release it before answering.
  EXPECT_NE(KvShaderGetData(s), nullptr);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// xxd's reading of a hexadecimal text, the oracle for the decode.
std::string Xxd(const std::string &hex) {
  std::string path = ::testing::TempDir() + "velum_hex.txt";
  FILE *f = std::fopen(path.c_str(), "w");
  // An empty result stands for failure here and below; the caller takes it as a sign that xxd is
  // missing and skips its test.
  if (!f) return {};
  std::fputs(hex.c_str(), f);
  std::fclose(f);
  // The options -r -p turn plain hexadecimal back into bytes. The error output is dropped, so a
  // missing tool simply yields nothing.
  FILE *pipe = popen(("xxd -r -p " + path + " 2>/dev/null").c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[256];
  // Appended by length and not as a C string, because decoded bytes may include zeros.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  std::remove(path.c_str());
  return out;
}

TEST_F(EntryCodeTest, GpuTextsDecodeOnceAsXxdReadsThem) {
  static const char kGlsl[] = "void main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }\n";
  static const char kLibrary[] = "float lib(float x) { return x * x; }";
  auto to_hex = [](const char *text, bool upper) {
    std::string hex;
    char pair[3];
    for (const char *c = text; *c; ++c) {
      // The cast keeps a byte above 0x7f from being sign-extended into more than two digits, which
      // would not fit the three-character buffer.
      std::snprintf(pair, sizeof pair, upper ? "%02X" : "%02x", static_cast<unsigned char>(*c));
      hex += pair;
    }
    return hex;
  };
  // Static, because the prototype keeps pointers to these texts and outlives the test body. One is
  // written in lower case and one in upper case, so both forms of the digits are decoded.
  static std::string full_hex = to_hex(kGlsl, false), extra_hex = to_hex(kLibrary, true);
  const std::string oracle = Xxd(full_hex);
  if (oracle.empty()) GTEST_SKIP() << "xxd is not installed";
  ASSERT_EQ(Xxd(extra_hex), kLibrary);

  KtShaderPrototype p = Prototype(KI_SHADER_CLASS_COLOUR, "gpu");
  // The code info is the prototype's; the hexadecimal texts stay the caller's.
  auto &info = *static_cast<KtShaderCodeInfo *>(KiAllocate(sizeof(KtShaderCodeInfo)));
  // The library text goes in here and the main text in the FULL slot; the one HEX flag applies to
  // both.
  info = {const_cast<char *>(extra_hex.c_str()), nullptr, KI_SHADER_CODE_INFO_HEX};
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, const_cast<char *>(full_hex.c_str())), 0u);
  ASSERT_EQ(Code(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, &info), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "gpu");
  ASSERT_NE(s, nullptr);

  // Each thread writes to its own element, so the vectors need no lock; they are read after the
  // joins.
  std::vector<const char *> seen(8, nullptr), libs(8, nullptr);
  // Starts at 1, not 0, so that a thread which never stored its status would fail the check.
  std::vector<KtStatus> statuses(8, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The two statuses are combined with OR, so the sum is 0 just when both requests succeed.
      // Number 101 asks for the library text.
      statuses[t] = KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &seen[t]) |
                    KvShaderGetSource(s, 101, &libs[t]);
    });
  for (auto &t : threads) t.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(statuses[t], 0u);
    ASSERT_NE(seen[t], nullptr);
    EXPECT_EQ(seen[t], seen[0]);  // decoded once: every thread reads the same text
    EXPECT_EQ(std::string(seen[t]), oracle);
    EXPECT_STREQ(libs[t], kLibrary);
  }
  // The HEX flag has to go as well: if it stayed, a later request would take the plain text for
  // hexadecimal and decode it again.
  EXPECT_EQ(info.flags, KI_SHADER_CODE_INFO_OWNS);  // the decoded texts are owned from now on
  const char *again = nullptr;
  EXPECT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &again), 0u);
  EXPECT_EQ(again, seen[0]);
  // A refused kind also clears the caller's pointer, which held the decoded text until now.
  EXPECT_EQ(KvShaderGetSource(s, 4, &again), kInvalid);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(EntryCodeTest, HexDecodeOfOddLengthsAndStrayCharacters) {
  // A digit without a partner is the high half of a byte whose low half is zero: "414" gives 0x41
  // and 0x40, "A@". The stray g in "4g" likewise leaves 0x40. An empty text decodes to an empty
  // string and not to null.
  struct Case {
    const char *hex;
    std::string bytes;
  } cases[] = {{"41", "A"}, {"414", "A@"}, {"4g", "@"}, {"7a7A", "zz"}, {"", ""}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].hex);
    // A text is decoded once for its prototype, so each case gets a prototype of its own.
    const std::string name = "hex" + std::to_string(i);
    KtShaderPrototype p = Prototype(KI_SHADER_CLASS_COLOUR, name.c_str());
    auto *info = static_cast<KtShaderCodeInfo *>(KiAllocate(sizeof(KtShaderCodeInfo)));
    *info = {nullptr, nullptr, KI_SHADER_CODE_INFO_HEX};
    // The text is a string literal, so the decode has to write its result elsewhere and may
    // neither change nor free this one.
    ASSERT_EQ(Code(p, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_CG_SHADER, const_cast<char *>(cases[i].hex)), 0u);
    ASSERT_EQ(Code(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_CG_SHADER, info), 0u);
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name.c_str());
    const char *text = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &text), 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), cases[i].bytes);
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
}

TEST_F(EntryCodeTest, CandidateSearchesFollowClassOrdinalsAndFeatures) {
  // Interface prototypes "a" (125) and "b" (125, hidden); colour "c" (125); colour "d" (250).
  // The engine's own interface shaders are there already.
  KtShaderPrototype *all = nullptr;
  KtNat32 builtin = 0;
  // Counts the interface prototypes present before the test adds its own, as a base for the later
  // count. The list is the caller's to free.
  ASSERT_EQ(KvShaderGetAllPrototypes(KI_SHADER_CLASS_INTERFACE, &all, &builtin), 0u);
  KiDeallocate(all);
  struct Proto {
    KtNat32 class_id;
    const char *name;
    KtNat32 capability;
    bool hidden;
  } protos[] = {{KI_SHADER_CLASS_INTERFACE, "a", 125, false},
                {KI_SHADER_CLASS_INTERFACE, "b", 125, true},
                {KI_SHADER_CLASS_COLOUR, "c", 125, false},
                {KI_SHADER_CLASS_COLOUR, "d", 250, false}};
  // The hidden "b" has the same capability as "a", so its absence from the results below can come
  // only from being hidden.
  for (const Proto &pr : protos) {
    KtShaderPrototype p = Prototype(pr.class_id, pr.name);
    ASSERT_EQ(KvShaderPrototypeAddCapability(p, pr.capability), 0u);
    if (pr.hidden) {
      ASSERT_EQ(KiShaderPrototypeHide(p), 0u);
    }
  }
  // The expected string joins the names found in order. For {16, 0, 125} the 16 searches the
  // interface class (a), the 0 the colour class (c), and 125, being below 200, the interface class
  // again (a).
  struct Case {
    std::vector<KtNat32> capabilities;
    std::string found;
  } cases[] = {
      {{125}, "a"},           // a feature below 200 searches the interface class alone
      {{250}, "d"},           // others search every class
      {{0, 125}, "ca"},       // the colour class, then the interface class
      {{16, 0, 125}, "aca"},  // the interface class twice: its matches twice
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.found);
    KtCollection found = nullptr;
    ASSERT_EQ(KvShaderCapabilitiesGetCandidates(c.capabilities.data(), static_cast<KtNat32>(c.capabilities.size()),
                                                &found),
              0u);
    KtNat32 n = 0;
    // Read by insertion order, because the test checks the order of the searches and also the
    // repeated matches.
    ASSERT_EQ(KiCollectionGetCount(found, KI_INDEX_INSERTION, &n), 0u);
    std::string names;
    for (KtNat32 i = 0; i < n; ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(found, KI_INDEX_INSERTION, i, &e), 0u);
      KtData name{};
      ASSERT_EQ(KiShaderPrototypeGetArg(static_cast<KtShaderPrototype>(e), "KVD:name", nullptr, &name), 0u);
      // The engine's own procedural-geometry shaders (the geometry grid) are not this test's.
      if (std::strlen(name.value.str) == 1) names += name.value.str;
    }
    EXPECT_EQ(names, c.found);
    // A candidate list has its own destroy function, while the array from KvShaderGetAllPrototypes
    // is released with KiDeallocate.
    EXPECT_EQ(KvShaderProtoListDestroy(found), 0u);
  }
  // The full list keeps the hidden prototype, in name order (the class's placeholder last).
  KtNat32 count = 0;
  ASSERT_EQ(KvShaderGetAllPrototypes(KI_SHADER_CLASS_INTERFACE, &all, &count), 0u);
  // Two more than before: "a" and the hidden "b". The colour prototypes belong to another class.
  ASSERT_EQ(count, builtin + 2);
  // Gives a prototype's position in the full list, or count if it is not there, which is why "b"
  // is also checked to lie below count.
  const auto at = [&](const char *name) {
    const KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name);
    return std::find(all, all + count, p) - all;
  };
  std::ptrdiff_t before = 0;  // the built-in names that sort before "a" (capitals), the placeholder aside
  // Stops one short of the end to leave out the placeholder, which comes last whatever its name.
  for (KtNat32 i = 0; i + 1 < count; ++i) {
    KtData name{};
    if (KiShaderPrototypeGetArg(all[i], "KVD:name", nullptr, &name) == 0 && std::strcmp(name.value.str, "a") < 0)
      ++before;
  }
  EXPECT_EQ(at("a"), before);
  EXPECT_LT(at("b"), static_cast<std::ptrdiff_t>(count));
  EXPECT_LT(at("a"), at("b"));
  KiDeallocate(all);
  // A class without prototypes is no error: the status is 0 and the list null, which also replaces
  // the pointer just freed. An unknown class number is refused.
  EXPECT_EQ(KvShaderGetAllPrototypes(KI_SHADER_CLASS_FILTER, &all, &count), 0u);
  EXPECT_EQ(all, nullptr);
  EXPECT_EQ(KvShaderGetAllPrototypes(0x123456u, &all, &count), kInvalid);
  EXPECT_EQ(KvShaderClassGetClassesCount(), 18u);  // the interfaces module adds two
  EXPECT_EQ(KvShaderClassGetByIndex(15), KI_SHADER_CLASS_INTERFACE);
  EXPECT_EQ(KvShaderClassGetByIndex(16), KI_SHADER_CLASS_POSTPROCESS);
  EXPECT_EQ(KvShaderClassGetByIndex(17), KI_SHADER_CLASS_REALTIME_LIBS);
  // One past the last index answers 0 and not an error status, as the function returns a class
  // number.
  EXPECT_EQ(KvShaderClassGetByIndex(18), 0u);
}

// An access function that answers its kind, so that a reader shows which slot it read.
template <KtNat32 kKind>
KtStatus AnswerKind(void *data, void *out) {
  *static_cast<KtNat32 *>(out) = kKind;
  // Fails on null data, so a 0 status from a reader also shows that it passed a data pointer on to
  // the access function.
  return data ? 0u : KI_STATUS_FAIL;
}

TEST_F(EntryCodeTest, EachContextReaderReadsTheAccessSlotOfItsKind) {
  using Reader = KtStatus (*)(KtShader, void *);
  struct Case {
    KtNat32 kind;
    Reader reader;
    KtFunc access;
  } cases[] = {
      {100, KiShaderContextGetCi, reinterpret_cast<KtFunc>(&AnswerKind<100>)},
      {144, KiShaderContextGetxs, reinterpret_cast<KtFunc>(&AnswerKind<144>)},
      {146, KiShaderContextGetys, reinterpret_cast<KtFunc>(&AnswerKind<146>)},
      {150, KiShaderContextGetsample_type, reinterpret_cast<KtFunc>(&AnswerKind<150>)},
      {152, KiShaderContextGetNi, reinterpret_cast<KtFunc>(&AnswerKind<152>)},
  };
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "context", {kOld}), 0u);
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "context");
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "context");
  ASSERT_NE(s, nullptr);
  KtNat32 out = 0;
  EXPECT_EQ(KiShaderContextGetCi(s, &out), 0x40000022u);  // nothing set yet
  EXPECT_EQ(KiShaderContextGetCi(nullptr, &out), 0x40000022u);
  // The slots are all filled before the first read, so a reader that went to a wrong one would
  // answer with another kind's number. The shader already exists and must see functions given to
  // its prototype later.
  for (const Case &c : cases) {
    KtData cell = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(c.access));
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, c.kind, KI_SHADER_CODE_NATIVE, &cell), 0u);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    out = 0;
    EXPECT_EQ(c.reader(s, &out), 0u);
    EXPECT_EQ(out, c.kind);
  }
  // A reader whose slot was left unset still fails, although other access slots of the prototype
  // are now filled.
  EXPECT_EQ(KiShaderContextGetCo(s, &out), 0x40000022u);
  KtData cell = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
  // 145 lies between two valid kinds, 144 and 146, so the check on access kinds cannot be a plain
  // range test.
  EXPECT_EQ(KiShaderPrototypeSetEntryCode(p, 145, KI_SHADER_CODE_NATIVE, &cell), kInvalid);  // no slot
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace
