// Bytecode shader methods: a shader plug-in made with the test assembler is
// registered, and an instance of it is called through the shader database
// for every kind; the program's variables are bound to the parameters by
// name (bytecode name, then "std" and uid, then the name alone), "$flags"
// meets the instance's flag words at load, and what the program writes
// comes back into the instance. One instance shaded on 8 threads at once
// loses no update (threads label). The fixed-id entries of a program whose
// functions are in another order run through the method table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bytecode_shader_fixture.h"
#include "ki/context.h"
#include "support/threads_support.h"

namespace plugin_test {
namespace {

// Uniform indices of the program.
enum { kBrick, kTrace, kFlags, kLevel };

// Function i of the conforming program marks trace with i + 1; the
// scattering family and the adaptor answer 0x40.
AsmImage Conforming() {
  AsmImage image;
  std::vector<uint8_t> flags;
  velum_test::PutU32(flags, 3);
  for (KtNat32 w : {0xA1u, 0xA2u, 0xA3u}) velum_test::PutU32(flags, w);
  image.uniforms = {IntUniform("brick_height61"), IntUniform("trace"), {"$flags", KI_TYPE_NAT32_ARRAY, flags},
                    IntUniform("level9")};
  image.functions = {
      Function("$shader_full", "lduniform_v 0 0\nlduniform_v 0 0\nldi_i4\nldc_i4 1\nadd_i\nstind_i4\npop\n" +
                                   Mark(kTrace, 1)),
      Function("$shader_preview", Mark(kTrace, 2)),
      Function("$load", "lduniform_v 3 0\nstvinp_i4 33\n" + Mark(kTrace, 3)),
      Function("$uniforms", Mark(kTrace, 4)),
      Function("$prerender", Mark(kTrace, 5)),
      Function("$postrender", Mark(kTrace, 6)),
      Function("$unload", Mark(kTrace, 7)),
      Function("$inverse", Mark(kTrace, 8)),
      Function("$autosetup", Mark(kTrace, 9)),
      Function("$kibound", Mark(kTrace, 10)),
      Function("$kiprescatter", Mark(kTrace, 11, 0x40), KI_TYPE_NAT32),
      Function("$kiscatter", Mark(kTrace, 12, 0x40), KI_TYPE_NAT32),
      Function("$kipostscatter", Mark(kTrace, 13, 0x40), KI_TYPE_NAT32),
      Function("$adaptor_dispatch", Mark(kTrace, 14, 0x40), KI_TYPE_NAT32),
      Function("$kiscatter_integral", Mark(kTrace, 15, 0x40), KI_TYPE_NAT32),
      Function("$initialise", Mark(kTrace, 99)),
      Function("$terminate", Mark(kTrace, 98)),
  };
  return image;
}

const std::vector<Definition> kParams = {{"brick height", 61, 5}, {"trace", 7, 0}};
const std::vector<Definition> kUniforms = {{"level", 9, 0}};

class BytecodeMethodsTest : public BytecodeShaderTest {
 protected:
  // Registers a plug-in of the image and makes an instance of it.
  KtShader Instance(const AsmImage &image, const char *name = "bricks",
                    const std::vector<Definition> &params = kParams) {
    KtShaderPrototype p = Prototype(name, 0x8000000u, ImageBlock(image), params, kUniforms);
    EXPECT_EQ(KiPlugInInitialise(PlugIn(p), nullptr, nullptr), 0u);
    KtShader s = KiShaderCreate(kClass, name);
    EXPECT_NE(s, nullptr);
    return s;
  }
  static KtInt32 Trace(KtShader s) { return Variable(s, "trace").value.i32; }
};

TEST_F(BytecodeMethodsTest, EveryKindRunsItsReservedFunctionThroughTheDatabase) {
  KtShader s = Instance(Conforming());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Trace(s), 3) << "creation ran $initialise, then $load";
  auto *globals = static_cast<KtShaderGlobals *>(std::calloc(1, sizeof(KtShaderGlobals)));
  struct Case {
    const char *what;
    KtInt32 trace;
    KtStatus answer;
    std::function<KtStatus()> run;
  };
  const Case cases[] = {
      {"full", 1, 0, [&] { return KvShaderPerformExecution(s, globals, 3); }},
      {"preview", 2, 0, [&] { return KvShaderPerformExecution(s, globals, 1); }},
      {"load", 3, 0, [&] { return KiShaderExecuteEntry(s, KI_SHADER_ENTRY_LOAD, nullptr); }},
      {"uniforms", 4, 0, [&] { return KiShaderExecuteEntry(s, KI_SHADER_ENTRY_UNIFORMS, nullptr); }},
      {"prerender", 5, 0, [&] { return KiShaderPrerender(s); }},
      {"postrender", 6, 0, [&] { return KiShaderPostrender(s); }},
      {"unload", 7, 0, [&] { return KiShaderExecuteEntry(s, KI_SHADER_ENTRY_UNLOAD, nullptr); }},
      {"inverse", 8, 0, [&] { return KiShaderInverse(s); }},
      {"bounds", 10, 0, [&] { return KiShaderExecuteEntry(s, KI_SHADER_ENTRY_BOUNDS, nullptr); }},
      {"prescatter", 11, 0x40, [&] { return KiShaderPrescatter(s); }},
      {"postscatter", 13, 0x40, [&] { return KiShaderPostscatter(s); }},
      {"scatter", 12, 0x40,
       [&] {
         const KtFloat in[3] = {0, 0, 1};
         KtFloat out[3], colour[3];
         KtNat32 flags = 0;
         return KiShaderScatter(s, globals, nullptr, 0, in, out, &flags, colour);
       }},
      {"scatter integral", 15, 0x40,
       [&] {
         const KtFloat v[3] = {0, 1, 0};
         KtFloat r = 0;
         return KiShaderScatterIntegral(s, globals, 0, v, &r);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), c.answer);
    EXPECT_EQ(Trace(s), c.trace);
  }
  // Kinds the database does not send itself, called as bytecode would.
  KtData data = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KvShaderGetData(s));
  void *method = &data;  // any method: only kind 2 reads it
  EXPECT_EQ(KiRunTimeInterpCallFunction(method, 13, &data, nullptr), 0u);
  EXPECT_EQ(Trace(s), 9) << "auto-setup";
  KtData adaptor[2] = {data, kv_cell_nat32(0x7000000u)};
  KtData result = kv_cell_word(KI_TYPE_NAT32, 0);
  EXPECT_EQ(KiRunTimeInterpCallFunction(method, 19, adaptor, &result), 0x40u) << "the adaptor's value is answered";
  EXPECT_EQ(Trace(s), 14);
  EXPECT_EQ(KiRunTimeInterpCallFunction(method, 18, adaptor, &result), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiRunTimeInterpCallFunction(nullptr, 0, adaptor, &result), KI_STATUS_BAD_ARGUMENT);

  KtNat32 word = 0x55;
  KtData flag[4] = {data, kv_cell_nat32(1), kv_cell_nat32(9), kv_cell_pointer(KI_TYPE_NAT32_PTR, &word)};
  EXPECT_EQ(KiRunTimeInterpCallFunction(method, 6, flag, nullptr), 0u);
  KtNat32 stored = 0;
  EXPECT_EQ(KiShaderGetFlags(s, 9, &stored), 0u);
  EXPECT_EQ(stored, 0x55u);
  flag[1] = kv_cell_nat32(0);
  flag[2] = kv_cell_nat32(1);
  EXPECT_EQ(KiRunTimeInterpCallFunction(method, 6, flag, nullptr), 0u);
  EXPECT_EQ(word, 0xA2u);
  flag[2] = kv_cell_nat32(10);
  EXPECT_EQ(KiRunTimeInterpCallFunction(method, 6, flag, nullptr), KI_STATUS_BAD_ARGUMENT);

  KtData got{};
  KtData get[3] = {data, kv_cell_nat32(0), kv_cell_pointer(KI_TYPE_DATA_PTR, &got)};
  EXPECT_EQ(KiRunTimeInterpCallFunction(method, 8, get, nullptr), 0u);
  EXPECT_EQ(got.value.i32, ArgInt(s, "brick height"));
  std::free(globals);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(BytecodeMethodsTest, ValuesFlowBetweenTheInstanceAndTheProgram) {
  KtShader s = Instance(Conforming());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Variable(s, "brick_height61").value.i32, 5) << "the variable took the parameter's default";
  // "$flags" of 3 elements overwrote only the first three flag words, then
  // took all ten.
  for (KtNat32 i = 0; i < KI_SHADER_FLAG_WORDS; ++i) {
    KtNat32 w = 0xFFFF;
    EXPECT_EQ(KiShaderGetFlags(s, i, &w), 0u);
    EXPECT_EQ(w, i < 3 ? 0xA1u + i : 0u) << i;
  }
  const KtData flags = Variable(s, "$flags");
  ASSERT_EQ(flags.value.array.count, KI_SHADER_FLAG_WORDS);
  EXPECT_EQ(static_cast<const KtNat32 *>(flags.value.array.data)[2], 0xA3u);
  KtData level{};
  EXPECT_EQ(KvShaderDataGetArg(KvShaderGetData(s), KI_SHADER_DATA_UNIFORM, 0, &level), 0u);
  EXPECT_EQ(level.value.i32, 33) << "the uniform $load wrote came back";

  auto *globals = static_cast<KtShaderGlobals *>(std::calloc(1, sizeof(KtShaderGlobals)));
  EXPECT_EQ(KvShaderPerformExecution(s, globals, 3), 0u);
  EXPECT_EQ(ArgInt(s, "brick height"), 6) << "the full shading's write came back";
  const KtData twenty = kv_cell_int32(20);
  EXPECT_EQ(KiShaderSetArg(s, "brick height", &twenty), 0u);
  EXPECT_EQ(Variable(s, "brick_height61").value.i32, 20) << "set-argument reached the variable";
  EXPECT_EQ(KvShaderPerformExecution(s, globals, 3), 0u);
  EXPECT_EQ(ArgInt(s, "brick height"), 21);
  // The caller's block is lent for the call alone: what "$shader_globals"
  // held before (an enclosing call's block) comes back, so the unload run of
  // the teardown below exports no block freed after shading.
  KtShaderGlobals outer{};
  KtByteCodeVariable *built_in = nullptr;
  ASSERT_EQ(KvByteCodeProgramGetUniform(ProgramOf(s), "$shader_globals", &built_in), 0u);
  const KtData enclosing = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &outer);
  ASSERT_EQ(KvByteCodeVariableSetValue(built_in, &enclosing), 0u);
  EXPECT_EQ(KvShaderPerformExecution(s, globals, 3), 0u);
  EXPECT_EQ(Variable(s, "$shader_globals").value.ptr, &outer);
  const KtData none{};
  ASSERT_EQ(KvByteCodeVariableSetValue(built_in, &none), 0u);
  std::free(globals);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// Bindings are looked up as brick_height61, std61, brick_height.
TEST_F(BytecodeMethodsTest, TheBindingTableFollowsTheLookupOrder) {
  struct Case {
    std::vector<const char *> uniforms;
    const char *bound;  // null: unbound
    KtNat32 flags;
  } cases[] = {
      {{"brick_height", "std61", "brick_height61"}, "brick_height61", 0},
      {{"brick_height", "std61"}, "std61", 0},
      {{"other", "brick_height"}, "brick_height", 0},
      {{"brick height61", "brick_height6"}, nullptr, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bound ? c.bound : "unbound");
    AsmImage image;
    for (const char *u : c.uniforms) image.uniforms.push_back(IntUniform(u));
    image.uniforms.push_back({"$flags", KI_TYPE_NAT32_ARRAY, {0, 0, 0, 0}});  // a program without one cannot load
    image.functions = {Function("$shader_full", "ldc_i4 0\nret 1"), Function("$initialise", "ldc_i4 0\nret 1"),
                       Function("$terminate", "ldc_i4 0\nret 1")};
    const std::string name = "binding " + std::to_string(n++);
    KtShader s = Instance(image, name.c_str(), {{"brick height", 61, 5, c.flags}});
    ASSERT_NE(s, nullptr);
    const auto *table = static_cast<const KtInt32 *>(Internal(s, 2));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 1);  // one parameter
    EXPECT_EQ(table[1], 1);  // one uniform definition ("level9" is not in the program)
    EXPECT_EQ(table[3], -1);
    KtNat32 id = 0;
    if (c.bound) {
      ASSERT_EQ(KvByteCodeProgramGetUniformID(ProgramOf(s), c.bound, &id), 0u);
      EXPECT_EQ(table[2], KtInt32(id));
      EXPECT_EQ(Variable(s, c.bound).value.i32, 5);
    } else {
      EXPECT_EQ(table[2], -1);
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  }
}

// The mended fault: functions in another order than the reserved ids. Id 0
// is a helper, so the full shading must run "$shader_full" found by name;
// "$unload" is absent and is skipped.
TEST_F(BytecodeMethodsTest, FixedIdsRunTheReservedFunctionOfThatName) {
  AsmImage image;
  image.uniforms = {IntUniform("brick_height61"), IntUniform("trace"),
                    {"$flags", KI_TYPE_NAT32_ARRAY, {0, 0, 0, 0}}};
  image.functions = {Function("helper", Mark(kTrace, 50)), Function("$initialise", "ldc_i4 0\nret 1"),
                     Function("$shader_full", Mark(kTrace, 1)), Function("$load", "ldc_i4 0\nret 1"),
                     Function("$terminate", "ldc_i4 0\nret 1")};
  KtShader s = Instance(image);
  ASSERT_NE(s, nullptr);
  const auto *methods = static_cast<const KtInt32 *>(Internal(s, 3));
  ASSERT_NE(methods, nullptr);
  EXPECT_EQ(methods[0], 2);
  EXPECT_EQ(methods[2], 3);
  EXPECT_EQ(methods[6], 0x8000);
  auto *globals = static_cast<KtShaderGlobals *>(std::calloc(1, sizeof(KtShaderGlobals)));
  EXPECT_EQ(KvShaderPerformExecution(s, globals, 3), 0u);
  EXPECT_EQ(Trace(s), 1) << "the helper at id 0 did not run";
  EXPECT_EQ(KvShaderPerformExecution(s, globals, 1), 0u) << "no preview: the full shading";
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_UNLOAD, nullptr), 0u);
  EXPECT_EQ(Trace(s), 1);
  std::free(globals);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// A program that cannot initialise (no "$initialise") leaves the instance
// three null cells and releases what it made; later calls refuse.
TEST_F(BytecodeMethodsTest, AFailedInitialiseLeavesNothingBehind) {
  AsmImage image = Conforming();
  image.functions.erase(image.functions.end() - 2);  // "$initialise"
  KtShaderPrototype p = Prototype("broken", 0x8000000u, ImageBlock(image), kParams, kUniforms);
  KtData proto = kv_cell_pointer(KI_TYPE_GENERIC_PTR, p);
  KtData results[3];
  KtData image_cell{};
  ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KV_BYTECODE, &image_cell), 0u);
  EXPECT_EQ(KiRunTimeInterpCallFunction(image_cell.value.ptr, 2, &proto, results), KI_STATUS_FAIL);
  for (const KtData &r : results) EXPECT_EQ(r.value.ptr, nullptr);
  EXPECT_EQ(KiRunTimeInterpCallFunction(image_cell.value.ptr, 2, nullptr, results), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);
}

TEST_F(BytecodeMethodsTest, OneInstanceShadedOnEightThreadsLosesNoUpdate) {
  KtShader s = Instance(Conforming());
  ASSERT_NE(s, nullptr);
  constexpr int kThreads = 8, kRuns = 200;
  std::atomic<int> failed{0};
  std::vector<velum_test::EngineThread> threads(kThreads);
  for (auto &t : threads)
    ASSERT_TRUE(t.Start([&] {
      ASSERT_EQ(KiContextCopy(), 0u);
      KtShaderGlobals globals{};
      for (int i = 0; i < kRuns; ++i)
        if (KvShaderPerformExecution(s, &globals, 3) != 0u) ++failed;
      EXPECT_EQ(KiContextDestroy(), 0u);
    }));
  for (auto &t : threads) t.Join("shading thread");
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(Variable(s, "brick_height61").value.i32, 5 + kThreads * kRuns);
  EXPECT_EQ(ArgInt(s, "brick height"), 5 + kThreads * kRuns);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace
}  // namespace plugin_test
