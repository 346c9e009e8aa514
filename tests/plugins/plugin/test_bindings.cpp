// The plug-ins module's bytecode bindings: the 27 names registered with
// the machine once, in order; assembled programs that make plug-ins and
// lists through the real machine, set and read their arguments, and leave
// no handle behind; what bytecode may not do (handlers made, registered or
// destroyed, a plug-in initialised, a list link written, a shader method
// run, keys the host later calls, frees or dispatches on, texts in cells
// that are no strings, plug-ins destroyed through a list, generic lists
// taken for plug-in lists); and a destroyed object's handle stopping the
// program that uses it again.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ki/vm.h"
#include "plugin_fixture.h"
#include "support/bytecode_assembler.h"
#include "support/diagnostics_support.h"
#include "support/vm_fixture.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "vm/machine/vm_census.h"

namespace plugin_test {
namespace {

using velum_test::FakeMachine;

using velum_test::kBindingRefused;

// The registration order.
const char *const kBound[] = {
    "KiPlugInShaderUnload",       "KiPlugInShaderDisable",      "KiPlugInShaderEnable",
    "KiPlugInClassEnable",        "KiPlugInHandlerGet",         "KiPlugInHandlerSet",
    "KiPlugInHandlerGetArg",      "KiPlugInHandlerSetArg",      "KiPlugInHandlerDestroy",
    "KiPlugInHandlerCreate",      "KiRunTimeInterpCallFunction", "KiPlugInReferenceGetPlugIn",
    "KiPlugInReferenceSetPlugIn", "KiPlugInReferenceGetNext",   "KiPlugInReferenceSetNext",
    "KiPlugInReferenceRemove",    "KiPlugInReferenceAppend",    "KiPlugInReferenceDestroy",
    "KiPlugInReferenceCreate",    "KiPlugInValidate",           "KiPlugInSetArg",
    "KiPlugInGetArg",             "KiPlugInTerminate",          "KiPlugInInitialise",
    "KiPlugInDestroy",            "KiPlugInCreate",             "KiEntryPlugIn",
};
// Functions of the shader-plug-in and bytecode-method topics: bound only
// when those topics are linked in.
bool LinkedApart(const std::string &name) {
  return name.rfind("KiPlugInShader", 0) == 0 || name == "KiRunTimeInterpCallFunction";
}

// ---- registration, through a stand-in machine that records it ----

class BindingRegistration : public velum_test::WithFakeMachine<PlugInTest> {
 protected:
  void InstallModules() override {
    velum_test::WithFakeMachine<PlugInTest>::InstallModules();
    FakeMachine::answer = 0x1u;  // the first pass is refused (a status without failure)
  }
};

TEST_F(BindingRegistration, TheNamesGoInOrderAndAgainOnlyUntilAPassSucceeds) {
  std::vector<std::string> want;
  for (const char *name : kBound)
    if (!LinkedApart(name) || FakeMachine::Count(name)) want.push_back(name);
  // what this module registered (module 1 registers its own too)
  auto ours = [] {
    std::vector<std::string> seen;
    for (const auto &[name, stub] : FakeMachine::stubs)
      if (std::find(std::begin(kBound), std::end(kBound), name) != std::end(kBound)) {
        EXPECT_NE(stub, nullptr) << name;
        seen.push_back(name);
      }
    return seen;
  };
  EXPECT_EQ(ours(), want);

  FakeMachine::answer = 0;
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
  std::vector<std::string> twice = want;
  twice.insert(twice.end(), want.begin(), want.end());
  EXPECT_EQ(ours(), twice) << "a refused pass is tried again, whole";
  EXPECT_FALSE(KI_FAILED(KiSystemUpdate()));
  EXPECT_EQ(ours(), twice) << "nothing more once every name is bound";
}

// ---- programs on the real machine ----

struct ProgramDeleter {
  void operator()(KtByteCodeProgram *p) const { KvByteCodeProgramDestroy(p); }
};
using Program = std::unique_ptr<KtByteCodeProgram, ProgramDeleter>;

// A program in the making: imports, constants and uniforms by name, and
// code fragments that call imports with arguments. A "variable" is an
// int uniform holding a handle between calls and runs.
class Script {
 public:
  explicit Script(std::vector<std::string> imports) { image_.imports = std::move(imports); }

  int Var(const std::string &name) { return Uniform(name, KI_TYPE_INT32, 0); }
  int Uniform(const std::string &name, KtNat32 type, KtNat32 word) {
    velum_test::AsmUniform u{name, type, {}};
    velum_test::PutU32(u.value, word);
    return Add(u);
  }
  int TextUniform(const std::string &name, const std::string &text) {
    velum_test::AsmUniform u{name, KI_TYPE_STRING, {}};
    velum_test::PutU32(u.value, KtNat32(text.size()));
    u.value.insert(u.value.end(), text.begin(), text.end());
    return Add(u);
  }

  // Arguments: a variable's handle, a constant text, a uniform's cell, a word.
  std::string Handle(int var) const { return Load(var) + "pushnarg_sp\n"; }
  std::string Text(const std::string &text) {
    int i = 0;
    while (i < int(image_.constants.size()) && image_.constants[i] != text) ++i;
    if (i == int(image_.constants.size())) image_.constants.push_back(text);
    return "ldstr " + std::to_string(i) + "\npushnarg_sp\n";
  }
  static std::string Cell(int uniform) { return "lduniform " + std::to_string(uniform) + "\npushnarg_sp\n"; }
  static std::string Word(KtNat32 w) { return "pushnarg_u4 " + std::to_string(w) + "\n"; }
  // The text a uniform's string cell points to, as an argument.
  static std::string TextOf(int uniform) {
    return "lduniform " + std::to_string(uniform) + "\nldc_i4 4\nadd_i\nldi_i4\npushnarg_sp\n";
  }

  // A call; its result stays on the stack unless the function has none.
  std::string Call(const std::string &import, const std::vector<std::string> &args) const {
    std::string code = "prep_ncall\n";
    for (const std::string &a : args) code += a;
    return code + "ncall " + std::to_string(Index(import)) + "\n";
  }
  static std::string Load(int var) { return "lduniform_v " + std::to_string(var) + " 0\nldi_i4\n"; }
  // Pops the stack's top into a variable.
  static std::string Save(int var) { return "lduniform_v " + std::to_string(var) + " 0\nswap\nstinp_i4\n"; }

  void Function(const std::string &name, const std::string &code, KtNat32 type = KI_TYPE_NAT32) {
    velum_test::AsmFunction f;
    f.name = name;
    f.code = code + "ret 1";
    f.return_type = type;
    f.stack_depth = 16;
    image_.functions.push_back(f);
  }

  Program Load() const {
    const std::vector<uint8_t> bytes = velum_test::Assemble(image_);
    KtByteCodeProgram *p = nullptr;
    EXPECT_EQ(KvByteCodeProgramCreateFromBuffer(bytes.data(), bytes.size(), &p), 0u);
    return Program(p);
  }

 private:
  int Add(const velum_test::AsmUniform &u) {
    image_.uniforms.push_back(u);
    return int(image_.uniforms.size()) - 1;
  }
  int Index(const std::string &import) const {
    for (size_t i = 0; i < image_.imports.size(); ++i)
      if (image_.imports[i] == import) return int(i);
    ADD_FAILURE() << import << " is not imported";
    return 0;
  }
  velum_test::AsmImage image_;
};

class BytecodePlugIns : public PlugInTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryVirtualMachine), 0u);
    PlugInTest::InstallModules();
  }

  // Runs a function that must finish; its 32-bit result.
  static KtNat32 Run(KtByteCodeProgram *p, const char *function) {
    KtData r{};
    EXPECT_EQ(KvByteCodeProgramInvoke(p, function, nullptr, 0, &r), 0u) << function;
    return r.value.n32;
  }
  // Runs a function that must be stopped by a binding; the fault and the
  // function it names.
  static std::pair<KtNat32, std::string> Stopped(KtByteCodeProgram *p, const char *function) {
    velum_test::DiagnosticLog::Clear();
    KtData r{};
    EXPECT_EQ(KvByteCodeProgramInvoke(p, function, nullptr, 0, &r), KI_STATUS_VM_FAILED) << function;
    const auto refused = velum_test::DiagnosticLog::Numbered(kBindingRefused);
    if (refused.size() != 1) return {0, "diagnostics 1371: " + std::to_string(refused.size())};
    return {refused[0].Nat(0), refused[0].Text(1)};
  }
  static KtData UniformValue(KtByteCodeProgram *p, const char *name) {
    KtByteCodeVariable *v = nullptr;
    KtData d{};
    EXPECT_EQ(KvByteCodeProgramGetUniform(p, name, &v), 0u) << name;
    if (v) {
      EXPECT_EQ(KvByteCodeVariableGetValue(v, &d), 0u) << name;
    }
    return d;
  }
};

TEST_F(BytecodePlugIns, AProgramSetsAndReadsTheArgumentsOfAPlugInItMade) {
  Script s({"KiPlugInCreate", "KiPlugInSetArg", "KiPlugInGetArg", "KiPlugInDestroy", "strcmp"});
  const int p = s.Var("p");
  const int cls = s.Uniform("class", KI_TYPE_ENUM, 6);
  const int name = s.TextUniform("name", "brick");
  const int de = s.TextUniform("de", "de");
  const int fr = s.TextUniform("fr", "fr");
  const int text = s.TextUniform("text", "Ziegel");
  const int out = s.Uniform("out", KI_TYPE_INT32, 0);
  s.Function("make", s.Call("KiPlugInCreate", {}) + Script::Save(p) +
                         s.Call("KiPlugInSetArg", {s.Handle(p), s.Text("KVD:class"), Script::Word(0), Script::Cell(cls)}) +
                         s.Call("KiPlugInSetArg", {s.Handle(p), s.Text("KVD:name"), Script::Word(0), Script::Cell(name)}) +
                         "or\n" +
                         s.Call("KiPlugInSetArg", {s.Handle(p), s.Text("KVD:locale_info"), Script::Cell(de),
                                                   Script::Cell(text)}) +
                         "or\n");
  s.Function("class", s.Call("KiPlugInGetArg", {s.Handle(p), s.Text("KVD:class"), Script::Word(0), Script::Cell(out)}));
  // strcmp of what a get answers with the text that was set, in the run of the get
  s.Function("name",
             s.Call("KiPlugInGetArg", {s.Handle(p), s.Text("KVD:name"), Script::Word(0), Script::Cell(out)}) + "pop\n" +
                 s.Call("strcmp", {Script::TextOf(out), Script::TextOf(name)}),
             KI_TYPE_INT32);
  s.Function("text",
             s.Call("KiPlugInGetArg", {s.Handle(p), s.Text("KVD:locale_info"), Script::Cell(de), Script::Cell(out)}) +
                 "pop\n" + s.Call("strcmp", {Script::TextOf(out), Script::TextOf(text)}),
             KI_TYPE_INT32);
  s.Function("other", s.Call("KiPlugInGetArg", {s.Handle(p), s.Text("KVD:locale_info"), Script::Cell(fr),
                                                Script::Cell(out)}));
  s.Function("drop", s.Call("KiPlugInDestroy", {s.Handle(p)}));
  Program program = s.Load();
  ASSERT_TRUE(program);

  EXPECT_EQ(Run(program.get(), "make"), 0u);
  EXPECT_EQ(Run(program.get(), "class"), 0u);
  const KtData got = UniformValue(program.get(), "out");
  EXPECT_EQ(got.type, KI_TYPE_ENUM);
  EXPECT_EQ(got.value.n32, 6u);
  EXPECT_EQ(Run(program.get(), "name"), 0u);
  EXPECT_EQ(Run(program.get(), "text"), 0u);
  EXPECT_EQ(Run(program.get(), "other"), KI_STATUS_FAIL) << "no text for that locale";
  EXPECT_EQ(Run(program.get(), "drop"), 0u);
}

TEST_F(BytecodePlugIns, BindingsThatWouldLetAProgramChooseHostCallsStopIt) {
  KtPlugInHandler shader = KiPlugInHandlerGet(KI_PLUGIN_CLASS_SHADER);
  ASSERT_NE(shader, nullptr);
  struct Case {
    const char *function;
    std::vector<std::string> imports;  // the refused one last
    bool with_handler;                 // its first argument is the shader class's handler
    int words;                         // further word arguments
  } cases[] = {
      {"KiPlugInHandlerCreate", {"KiPlugInHandlerCreate"}, false, 0},
      {"KiPlugInHandlerSet", {"KiPlugInHandlerGet", "KiPlugInHandlerSet"}, true, 1},
      {"KiPlugInHandlerDestroy", {"KiPlugInHandlerGet", "KiPlugInHandlerDestroy"}, true, 0},
      {"KiPlugInInitialise", {"KiPlugInInitialise"}, false, 3},
      {"KiPlugInReferenceSetNext", {"KiPlugInReferenceSetNext"}, false, 2},
      {"KiRunTimeInterpCallFunction", {"KiRunTimeInterpCallFunction"}, false, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    Script s(c.imports);
    const int h = s.Var("h");
    std::string code;
    std::vector<std::string> args;
    if (c.with_handler) {
      code = s.Call("KiPlugInHandlerGet", {Script::Word(KI_PLUGIN_CLASS_SHADER)}) + Script::Save(h);
      args.push_back(s.Handle(h));
    }
    for (int i = 0; i < c.words; ++i) args.push_back(Script::Word(i == 0 && c.with_handler ? 4 : 0));
    s.Function("f", code + s.Call(c.function, args));
    Program program = s.Load();
    ASSERT_TRUE(program);
    const auto [fault, function] = Stopped(program.get(), "f");
    EXPECT_EQ(fault, KtNat32(KV_GUEST_FAULT_REFUSED));
    EXPECT_EQ(function, c.function);
  }
  EXPECT_EQ(KiPlugInHandlerGet(KI_PLUGIN_CLASS_SHADER), shader) << "still registered";
  EXPECT_EQ(KiPlugInHandlerGet(4), KiPlugInHandlerGet(KI_PLUGIN_CLASS_MODULE));
  KtData name{};
  ASSERT_EQ(KiPlugInHandlerGetArg(shader, "KVD:name", &name), 0u);
  EXPECT_STREQ(name.value.str, "shader") << "and whole";
}

// Keys whose value the host later calls, frees or dispatches on are
// refused, and texts must come as strings: a word read as a text address
// would be followed by the host.
TEST_F(BytecodePlugIns, SettersRefuseKeysTheHostActsOnAndTextsThatAreNoStrings) {
  KtPlugInHandler shader = KiPlugInHandlerGet(KI_PLUGIN_CLASS_SHADER);
  ASSERT_NE(shader, nullptr);
  const char *const kHandlerKeys[] = {"KVD:initialise function", "KVD:enable function", "KVD:disable function",
                                      "KVD:unload function", "KVD:destructor", "KVD:data", "KVD:KVA tag",
                                      "KVD:name"};
  auto snapshot = [&] {
    std::vector<KtData> cells;
    for (const char *key : kHandlerKeys) {
      KtData d{};
      EXPECT_EQ(KiPlugInHandlerGetArg(shader, key, &d), 0u) << key;
      cells.push_back(d);
    }
    return cells;
  };
  const std::vector<KtData> before = snapshot();

  struct Case {
    bool handler;
    const char *key;
    bool locale_word;  // the locale comes as a word cell
    KtStatus status;
  } cases[] = {
      {false, "KVD:destructor", false, KI_STATUS_ACCESS_DENIED},
      {false, "KVD:data", false, KI_STATUS_ACCESS_DENIED},
      {false, "KVD:name", false, KI_STATUS_BAD_ARGUMENT},
      {false, "KVD:supplier", false, KI_STATUS_BAD_ARGUMENT},
      {false, "KVD:locale_info", true, KI_STATUS_BAD_ARGUMENT},
      {false, "KVD:version", false, KI_STATUS_OK},  // a word is a word
      {true, "KVD:initialise function", false, KI_STATUS_ACCESS_DENIED},
      {true, "KVD:enable function", false, KI_STATUS_ACCESS_DENIED},
      {true, "KVD:disable function", false, KI_STATUS_ACCESS_DENIED},
      {true, "KVD:unload function", false, KI_STATUS_ACCESS_DENIED},
      {true, "KVD:destructor", false, KI_STATUS_ACCESS_DENIED},
      {true, "KVD:data", false, KI_STATUS_ACCESS_DENIED},
      {true, "KVD:KVA tag", false, KI_STATUS_ACCESS_DENIED},
      {true, "KVD:name", false, KI_STATUS_BAD_ARGUMENT},
      {true, "KVD:unknown", false, KI_STATUS_NOT_SUPPORTED},  // the function's own answer
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    Script s({"KiPlugInCreate", "KiPlugInSetArg", "KiPlugInGetArg", "KiPlugInDestroy", "KiPlugInHandlerGet",
              "KiPlugInHandlerSetArg"});
    const int o = s.Var("o");
    const int word = s.Uniform("word", KI_TYPE_NAT32, 0x1234);  // no address the guest maps
    const int locale = s.TextUniform("locale", "de");
    const int out = s.Uniform("out", KI_TYPE_INT32, 0x5A5A);
    std::string code;
    if (c.handler) {
      code = s.Call("KiPlugInHandlerGet", {Script::Word(KI_PLUGIN_CLASS_SHADER)}) + Script::Save(o) +
             s.Call("KiPlugInHandlerSetArg", {s.Handle(o), s.Text(c.key), Script::Cell(word)});
    } else {
      const std::string in = c.locale_word ? Script::Cell(word) : Script::Cell(locale);
      // the set's status, then what a get of the key finds, then the plug-in goes
      code = s.Call("KiPlugInCreate", {}) + Script::Save(o) +
             s.Call("KiPlugInSetArg", {s.Handle(o), s.Text(c.key), in, Script::Cell(word)}) +
             s.Call("KiPlugInGetArg", {s.Handle(o), s.Text(c.key), in, Script::Cell(out)}) + "pop\n" +
             s.Call("KiPlugInDestroy", {s.Handle(o)}) + "pop\n";
    }
    s.Function("f", code);
    Program program = s.Load();
    ASSERT_TRUE(program);
    EXPECT_EQ(Run(program.get(), "f"), c.status);
    if (!c.handler && c.status != KI_STATUS_OK) {
      const KtData got = UniformValue(program.get(), "out");
      const KtNat32 want = c.locale_word ? 0x5A5Au : 0u;  // a get with a word for the locale is refused too
      EXPECT_EQ(got.value.n32, want) << "the field stays empty";
    }
  }
  const std::vector<KtData> after = snapshot();
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].type, before[i].type) << kHandlerKeys[i];
    EXPECT_EQ(after[i].value.ptr, before[i].value.ptr) << kHandlerKeys[i];
  }
  KtData tag{};
  ASSERT_EQ(KiPlugInHandlerGetArg(shader, "KVD:KVA tag", &tag), 0u);
  EXPECT_EQ(tag.value.n32, KI_PLUGIN_TAG_SHADER_PROTOTYPE);
}

// Plug-ins and lists made and destroyed by a program leave no handle and
// no heap block behind; between the making and the destroying the count
// sees their handles.
TEST_F(BytecodePlugIns, MakingAndDestroyingPlugInsAndListsLeavesNothingHeld) {
  Script s({"KiPlugInCreate", "KiPlugInSetArg", "KiPlugInDestroy", "KiPlugInReferenceCreate",
            "KiPlugInReferenceAppend", "KiPlugInReferenceGetNext", "KiPlugInReferenceGetPlugIn",
            "KiPlugInReferenceSetPlugIn", "KiPlugInReferenceRemove", "KiPlugInReferenceDestroy", "KiPlugInValidate"});
  const int p = s.Var("p"), q = s.Var("q"), a = s.Var("a"), b = s.Var("b"), list = s.Var("list"),
            node = s.Var("node");
  const int name = s.TextUniform("name", "brick");
  const int validity = s.Uniform("validity", KI_TYPE_NAT32, 0x77);
  const std::string make =
      s.Call("KiPlugInCreate", {}) + Script::Save(p) + s.Call("KiPlugInCreate", {}) + Script::Save(q) +
      s.Call("KiPlugInSetArg", {s.Handle(p), s.Text("KVD:name"), Script::Word(0), Script::Cell(name)}) + "pop\n" +
      s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(a) +
      s.Call("KiPlugInReferenceCreate", {s.Handle(q)}) + Script::Save(b) +
      s.Call("KiPlugInReferenceAppend", {s.Handle(a), s.Handle(b)}) + Script::Save(list) +
      s.Call("KiPlugInReferenceGetNext", {s.Handle(list)}) + Script::Save(node) +
      s.Call("KiPlugInReferenceSetPlugIn", {s.Handle(node), s.Handle(q)}) +
      s.Call("KiPlugInReferenceGetPlugIn", {s.Handle(node)}) + "pop\n" +
      // the validity word lives in the program's own memory
      s.Call("KiPlugInValidate", {s.Handle(p), "lduniform_v " + std::to_string(validity) + " 0\npushnarg_sp\n"}) +
      "pop\n";
  s.Function("make", make + "ldc_i4 0\n");
  s.Function("drop", s.Call("KiPlugInReferenceDestroy", {s.Handle(list), Script::Word(0)}) + "pop\n" +
                         s.Call("KiPlugInDestroy", {s.Handle(p)}) + "pop\n" +
                         s.Call("KiPlugInDestroy", {s.Handle(q)}) + "pop\nldc_i4 0\n");
  Program program = s.Load();
  ASSERT_TRUE(program);

  auto cycle = [&] {
    EXPECT_EQ(Run(program.get(), "make"), 0u);
    EXPECT_EQ(Run(program.get(), "drop"), 0u);
  };
  cycle();  // tables made once settle
  const size_t handles = kv_vm_space_census().handles;
  const int64_t blocks = kv_mm_heap_blocks_live();
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_EQ(kv_vm_space_census().handles, handles);
  EXPECT_EQ(kv_mm_heap_blocks_live(), blocks) << "the name's copy went with its plug-in";
  EXPECT_EQ(UniformValue(program.get(), "validity").value.n32, KI_PLUGIN_VALID);

  EXPECT_EQ(Run(program.get(), "make"), 0u);
  EXPECT_GE(kv_vm_space_census().handles, handles + 4) << "two plug-ins and two nodes";
  EXPECT_EQ(Run(program.get(), "drop"), 0u);
  EXPECT_EQ(kv_vm_space_census().handles, handles);
}

// Every case ends by using the handle of something a binding destroyed:
// the run stops at that call with a handle fault, before the host sees a
// freed pointer.
TEST_F(BytecodePlugIns, TheHandleOfADestroyedObjectStopsTheProgramThatUsesIt) {
  struct Case {
    const char *what;
    const char *stopped_in;
    std::string (*code)(Script &s, int p, int a, int b);
  } cases[] = {
      {"a plug-in destroyed twice", "KiPlugInDestroy",
       [](Script &s, int p, int, int) {
         return s.Call("KiPlugInDestroy", {s.Handle(p)}) + "pop\n" + s.Call("KiPlugInDestroy", {s.Handle(p)});
       }},
      {"a destroyed plug-in read", "KiPlugInGetArg",
       [](Script &s, int p, int, int) {
         return s.Call("KiPlugInDestroy", {s.Handle(p)}) + "pop\n" +
                s.Call("KiPlugInGetArg", {s.Handle(p), s.Text("KVD:class"), Script::Word(0), Script::Word(0)});
       }},
      {"a node of a destroyed list", "KiPlugInReferenceGetPlugIn",
       [](Script &s, int p, int a, int) {
         return s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(a) +
                s.Call("KiPlugInReferenceDestroy", {s.Handle(a), Script::Word(0)}) + "pop\n" +
                s.Call("KiPlugInReferenceGetPlugIn", {s.Handle(a)});
       }},
      // Append answers the joined list by its last node: destroying that
      // frees the first list's node too
      {"the first node of a joined list destroyed by the answer", "KiPlugInReferenceGetPlugIn",
       [](Script &s, int p, int a, int b) {
         return s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(a) +
                s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(b) +
                s.Call("KiPlugInReferenceAppend", {s.Handle(a), s.Handle(b)}) + Script::Save(b) +
                s.Call("KiPlugInReferenceDestroy", {s.Handle(b), Script::Word(0)}) + "pop\n" +
                s.Call("KiPlugInReferenceGetPlugIn", {s.Handle(a)});
       }},
      {"the joined node of a list destroyed by its first", "KiPlugInReferenceSetPlugIn",
       [](Script &s, int p, int a, int b) {
         return s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(a) +
                s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(b) +
                s.Call("KiPlugInReferenceAppend", {s.Handle(a), s.Handle(b)}) + "pop\n" +
                s.Call("KiPlugInReferenceDestroy", {s.Handle(a), Script::Word(0)}) + "pop\n" +
                s.Call("KiPlugInReferenceSetPlugIn", {s.Handle(b), s.Handle(p)});
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Script s({"KiPlugInCreate", "KiPlugInDestroy", "KiPlugInGetArg", "KiPlugInReferenceCreate",
              "KiPlugInReferenceAppend", "KiPlugInReferenceDestroy", "KiPlugInReferenceGetPlugIn",
              "KiPlugInReferenceSetPlugIn"});
    const int p = s.Var("p"), a = s.Var("a"), b = s.Var("b");
    s.Function("f", s.Call("KiPlugInCreate", {}) + Script::Save(p) + c.code(s, p, a, b));
    Program program = s.Load();
    ASSERT_TRUE(program);
    const auto [fault, function] = Stopped(program.get(), "f");
    EXPECT_EQ(fault, KtNat32(KV_GUEST_FAULT_HANDLE));
    EXPECT_EQ(function, c.stopped_in);
  }
}

// A generic list may hold any object: its nodes never pass for a plug-in
// list's, whose items the plug-in functions would take for plug-ins, and
// a generic setter cannot put a foreign item into a plug-in list.
TEST_F(BytecodePlugIns, GenericListsAndPlugInListsAreNotEachOthers) {
  struct Case {
    const char *what;
    const char *stopped_in;
    KtNat32 fault;
    bool generic_first;  // the node is made by the generic create
  } cases[] = {
      {"a generic node read as a plug-in list", "KiPlugInReferenceGetPlugIn", KV_GUEST_FAULT_HANDLE, true},
      // not a generic handle: taken for a reference in the program's memory, which it is not
      {"a plug-in node given a generic item", "KiGenericReferenceSetItem", KV_GUEST_FAULT_ACCESS, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Script s({"KiPlugInCreate", "KiPlugInReferenceCreate", "KiGenericReferenceCreate", c.stopped_in});
    const int p = s.Var("p"), node = s.Var("node");
    std::string code = s.Call("KiPlugInCreate", {}) + Script::Save(p);
    code += c.generic_first ? s.Call("KiGenericReferenceCreate", {Script::Word(0)})
                            : s.Call("KiPlugInReferenceCreate", {s.Handle(p)});
    code += Script::Save(node);
    code += c.generic_first ? s.Call(c.stopped_in, {s.Handle(node)})
                            : s.Call(c.stopped_in, {s.Handle(node), Script::Word(0)});
    s.Function("f", code + "ldc_i4 0\n");
    Program program = s.Load();
    ASSERT_TRUE(program);
    const auto [fault, function] = Stopped(program.get(), "f");
    EXPECT_EQ(fault, c.fault);
    EXPECT_EQ(function, c.stopped_in);
  }
}

// A list may hold one plug-in twice: destroying a list from bytecode
// frees its nodes and never its plug-ins, which the program still holds
// and destroys itself.
TEST_F(BytecodePlugIns, DestroyingAListFromBytecodeLeavesItsPlugIns) {
  Script s({"KiPlugInCreate", "KiPlugInDestroy", "KiPlugInGetArg", "KiPlugInReferenceCreate",
            "KiPlugInReferenceAppend", "KiPlugInReferenceDestroy"});
  const int p = s.Var("p"), a = s.Var("a"), b = s.Var("b"), status = s.Var("status");
  const int out = s.Uniform("out", KI_TYPE_INT32, 0);
  s.Function("f", s.Call("KiPlugInCreate", {}) + Script::Save(p) +
                      s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(a) +
                      s.Call("KiPlugInReferenceCreate", {s.Handle(p)}) + Script::Save(b) +
                      s.Call("KiPlugInReferenceAppend", {s.Handle(a), s.Handle(b)}) + "pop\n" +
                      s.Call("KiPlugInReferenceDestroy", {s.Handle(a), Script::Word(1)}) + Script::Save(status) +
                      s.Call("KiPlugInGetArg", {s.Handle(p), s.Text("KVD:class"), Script::Word(0), Script::Cell(out)}) +
                      "pop\n" + s.Call("KiPlugInDestroy", {s.Handle(p)}) + "pop\n" + Script::Load(status));
  Program program = s.Load();
  ASSERT_TRUE(program);
  const size_t handles = kv_vm_space_census().handles;
  EXPECT_EQ(Run(program.get(), "f"), KI_STATUS_ACCESS_DENIED);
  EXPECT_EQ(UniformValue(program.get(), "out").value.n32, KI_PLUGIN_CLASS_NONE) << "the plug-in outlived its list";
  EXPECT_EQ(kv_vm_space_census().handles, handles);
}

}  // namespace
}  // namespace plugin_test
