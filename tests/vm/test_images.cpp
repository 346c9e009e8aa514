// Program images: an assembled program loads and runs end to end; the
// image's edge cases (repeated and missing sections, code size 0, the
// built-in names, uniform values) load as the format says; malformed code
// is refused by the verifier before anything runs; and every truncation
// and every single-bit flip of a small valid image is refused with 1368 or
// loads cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "vm/machine/vm_private.h"

namespace velum_test {
namespace {

// Programs are described as AsmImage values, turned into bytes by Assemble and handed to the
// loader, after which a test either inspects and runs the result or checks how it was refused.
// Functions, uniforms and constants are addressed by their position in the image's lists, so
// reordering a list changes the operands in the assembly text and the ids in the checks. Table
// rows cover single rules of the format, while two sweeps damage the bytes of one small image in
// turn. Variables and host views taken from a program are used only while its Program handle is in
// scope. Refusals are read from the recorded diagnostics, which a test clears where it counts them
// per attempt.
class ImageTest : public MachineTest {};

// A directory entry of the image format (kind, offset, size), raw.
std::vector<uint8_t> Entry(uint8_t kind, uint32_t offset, uint32_t size) {
  // An entry is nine bytes, one for the kind and four each for offset and size, with no padding
  // between them.
  std::vector<uint8_t> e{kind};
  PutU32(e, offset);
  PutU32(e, size);
  return e;
}

// The two integer arguments lie side by side in the argument block, the first at byte 0 and the
// second at byte 4. Each ldargs pushes an address, so a load must follow before the addition: 40
// and 2 give 42.
const char *kAdd =
    "ldargs 0\n"
    "ldi_i4\n"
    "ldargs 4\n"
    "ldi_i4\n"
    "add_i\n"
    "ret 1\n";

TEST_F(ImageTest, AnAssembledProgramLoadsAndReturnsItsResult) {
  AsmImage image;
  // The order gives the ids used below: add is 0 and seven is 1, which makes 2 the first id out of
  // range.
  image.functions = {Fn("add", kAdd), Fn("seven", "ldc_i4 7\nret 1")};
  Program p = Load(image);
  ASSERT_TRUE(p);
  KtData result{};
  EXPECT_EQ(Invoke(p.get(), "add", {Int(40), Int(2)}, &result), 0u);
  EXPECT_EQ(result.type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(result.value.i32, 42);
  EXPECT_EQ(KvByteCodeProgramInvokeFunctionByID(p.get(), 1, nullptr, 0, &result), 0u) << "the last index";
  EXPECT_EQ(result.value.i32, 7);
  // An id past the end stops with the machine's failure status, while an unknown name gives the
  // plain failure status. Callers can tell the two apart, so keep them distinct.
  EXPECT_EQ(KvByteCodeProgramInvokeFunctionByID(p.get(), 2, nullptr, 0, &result), KI_STATUS_VM_FAILED);
  EXPECT_EQ(Invoke(p.get(), "absent", {}, &result), KI_STATUS_FAIL);

  // Starting at -1, which is no function's id, shows that the lookup wrote the 1 expected below.
  KtInt32 index = -1;
  EXPECT_EQ(KvByteCodeProgramGetFunctionID(p.get(), "seven", &index), 0u);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(KvByteCodeProgramGetFunctionID(p.get(), "Seven", &index), KI_STATUS_FAIL) << "names match by case";
  KtNat32 count = 0;
  char **names = nullptr;
  ASSERT_EQ(KvByteCodeProgramEnumerateFunctions(p.get(), &count, &names), 0u);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(names[0], "add");
  EXPECT_STREQ(names[1], "seven");
  // The enumeration hands over ownership of each name and of the array holding them. The names go
  // first, since the array is needed to reach them.
  for (KtNat32 i = 0; i < count; ++i) KiDeallocate(names[i]);
  KiDeallocate(names);
}

// One row: an image to load, whether it loads, and what must then hold.
struct ImageCase {
  const char *what;
  // A function rather than a finished image, so each row builds its own image when its turn comes
  // and can adjust fields that a plain initializer would not reach.
  std::function<AsmImage()> image;
  bool loads;
  // Runs only after a successful load. It may be null, in a refused row or in one where loading is
  // the whole point.
  std::function<void(KtByteCodeProgram *)> check;
};

// Wraps one piece of code as function 0, named f. The stack depth is a parameter because one row
// declares an operand stack one slot deeper than the machine has.
AsmImage OneFunction(const std::string &code, uint32_t stack_depth = 8) {
  AsmImage image;
  image.functions = {Fn("f", code, KI_TYPE_INT32, 64, stack_depth)};
  return image;
}

// Many rows come in pairs on either side of a limit. Jumps count records from the jump itself: in
// a two-record function, "jmp 1" at record 0 reaches record 1, "jmp 2" leaves the function, and
// "jmp -2" at record 1 would land on record -1. In "switch 3 1 5 1" the leading 3 counts the words
// that follow; the last of them is a distance, so from record 1 it reaches the ret at record 2,
// while 9 in its place would reach record 10 and is refused.
const ImageCase kImageCases[] = {
    {"a second imports entry counts, the first is ignored",
     [] {
       // The first entry names an import that cannot be resolved, and the second has the same kind
       // but no content. Had the first one counted, the load would fail as in the next row, so
       // loading with an import count of 0 shows that the later entry replaced it.
       AsmImage i;
       i.imports = {"velum_test_never_registered"};
       i.extra_directory = Entry(1, 0, 0);  // listed, empty
       i.functions = {Fn("f", "ldc_i4 1\nret 1")};
       return i;
     },
     true, [](KtByteCodeProgram *p) { EXPECT_EQ(p->import_count, 0u); }},
    {"an import nobody registered", [] {
       AsmImage i;
       i.imports = {"velum_test_never_registered"};
       return i;
     },
     false, nullptr},
    {"no import section listed", [] {
       // Differs from the next row only in the directory: a program without imports must still
       // list the section, and an empty one is enough.
       AsmImage i = OneFunction("ldc_i4 1\nret 1");
       i.imports_listed = false;
       return i;
     },
     false, nullptr},
    {"an empty import section", [] { return OneFunction("ldc_i4 1\nret 1"); }, true,
     [](KtByteCodeProgram *p) { EXPECT_EQ(p->import_count, 0u); }},
    {"a function of code size 0", [] {
       // Function 0 has a name but no code, and function 1 beside it shows that ids still count
       // the empty one.
       AsmImage i;
       i.functions = {Fn("declared", ""), Fn("f", "ldc_i4 1\nret 1")};
       return i;
     },
     true,
     [](KtByteCodeProgram *p) {
       // The two queries disagree on purpose for such a function: asked by id it is undefined
       // because it has no code, while asked by name it is defined because the name exists.
       EXPECT_EQ(KvByteCodeProgramFunctionDefinedByID(p, 0), 0);
       EXPECT_EQ(KvByteCodeProgramFunctionDefinedByID(p, 1), 1);
       EXPECT_EQ(KvByteCodeProgramFunctionDefined(p, "declared"), 1);
       KtData result = Untouched();
       // Invoking it succeeds and leaves the result as it was, so a caller cannot take status 0 as
       // a sign that a value was written.
       EXPECT_EQ(KvByteCodeProgramInvokeFunctionByID(p, 0, nullptr, 0, &result), 0u);
       EXPECT_TRUE(IsUntouched(result)) << "nothing ran";
     }},
    {"code without block sizes", [] {
       AsmImage i = OneFunction("ldc_i4 1\nret 1");
       i.block_sizes = false;
       return i;
     },
     true,
     [](KtByteCodeProgram *p) {
       // The function counts as defined because it has code. The missing block size matters only
       // at the invocation, which fails before the result is touched, unlike the codeless function
       // above, whose invocation succeeds.
       EXPECT_EQ(KvByteCodeProgramFunctionDefinedByID(p, 0), 1);
       KtData result = Untouched();
       EXPECT_EQ(KvByteCodeProgramInvokeFunctionByID(p, 0, nullptr, 0, &result), KI_STATUS_VM_FAILED);
       EXPECT_TRUE(IsUntouched(result)) << "nothing ran";
     }},
    {"block sizes absent, no code", [] {
       AsmImage i;
       i.functions = {Fn("declared", "")};
       i.block_sizes = false;
       return i;
     },
     true, [](KtByteCodeProgram *p) { EXPECT_EQ(p->block_sizes, nullptr); }},
    {"a uniform named $vertex", [] {
       // The image's own $vertex takes position 0, so gain is uniform 1 and the first id out of
       // range is 2.
       AsmImage i = OneFunction("ldc_i4 1\nret 1");
       i.uniforms = {{"$vertex", KI_TYPE_INT32, {1, 0, 0, 0}}, {"gain", KI_TYPE_INT32, {2, 0, 0, 0}}};
       return i;
     },
     true,
     [](KtByteCodeProgram *p) {
       KtNat32 id = 0;
       // The built-in name wins over the image's uniform of the same name: the lookup answers the
       // reserved id, not 0.
       EXPECT_EQ(KvByteCodeProgramGetUniformID(p, "$vertex", &id), 0u);
       EXPECT_EQ(id, KtNat32(KI_VM_UNIFORM_VERTEX));
       EXPECT_EQ(KvByteCodeProgramGetUniformID(p, "$shader_globals", &id), 0u);
       EXPECT_EQ(id, KtNat32(KI_VM_UNIFORM_SHADER_GLOBALS));
       EXPECT_EQ(KvByteCodeProgramGetUniformID(p, "gain", &id), 0u);
       EXPECT_EQ(id, 1u);
       KtByteCodeVariable *v = nullptr;
       EXPECT_EQ(KvByteCodeProgramGetUniformByID(p, 2, &v), KI_STATUS_BAD_ARGUMENT);
       EXPECT_EQ(KvByteCodeProgramGetUniformByID(p, KI_VM_UNIFORM_VERTEX, &v), 0u);
       // The rename goes to the variable reached through the built-in id. The lookup by the old
       // name must still answer that id, so it cannot depend on the variable's current name.
       ASSERT_EQ(KvByteCodeVariableSetName(v, "renamed"), 0u);
       EXPECT_EQ(KvByteCodeProgramGetUniformID(p, "$vertex", &id), 0u) << "renaming keeps the built-in's id";
       EXPECT_EQ(id, KtNat32(KI_VM_UNIFORM_VERTEX));
     }},
    {"record count one beyond the stream", [] {
       // The code holds two records, so a count of 3 sends the verifier past the end of the
       // stream.
       AsmImage i = OneFunction("ldc_i4 1\nret 1");
       i.functions[0].record_count = 3;
       return i;
     },
     false, nullptr},
    {"record count one short of the stream", [] {
       // Three records with a stated count of 2: the function ends at the ret, and the surplus is
       // allowed.
       AsmImage i = OneFunction("ldc_i4 1\nret 1\nnop");
       i.functions[0].record_count = 2;
       return i;
     },
     true, [](KtByteCodeProgram *p) { EXPECT_EQ(p->functions[0].record_count, 2u) << "the nop is never read"; }},
    {"an opcode beyond the table", [] { return OneFunction("#589\nret 0"); }, false, nullptr},
    {"a jump to the last record", [] { return OneFunction("jmp 1\nret 0"); }, true, nullptr},
    {"a jump past the last record", [] { return OneFunction("jmp 2\nret 0"); }, false, nullptr},
    {"a jump before the first record", [] { return OneFunction("nop\njmp -2\nret 0"); }, false, nullptr},
    {"a switch table of even count", [] { return OneFunction("ldc_i4 0\nswitch 2 1 1\nret 0"); }, false, nullptr},
    {"a switch case outside the function",
     [] { return OneFunction("ldc_i4 0\nswitch 3 1 5 9\nret 0"); }, false, nullptr},
    {"a switch inside the function", [] { return OneFunction("ldc_i4 0\nswitch 3 1 5 1\nret 0"); }, true, nullptr},
    {"a call of a function the program lacks", [] { return OneFunction("preplocall 8 1\nlocall\nret 0"); }, false,
     nullptr},
    {"a native call of an import the program lacks", [] { return OneFunction("prep_ncall\nncall 0\nret 0"); }, false,
     nullptr},
    {"a constant the program lacks", [] { return OneFunction("ldstr 0\nret 1"); }, false, nullptr},
    {"a uniform the program lacks", [] { return OneFunction("lduniform 0\nret 1"); }, false, nullptr},
    {"native cell 511", [] { return OneFunction("ldntv 511\nret 1"); }, true, nullptr},
    {"native cell 512", [] { return OneFunction("ldntv 512\nret 1"); }, false, nullptr},
    {"a meta instruction around another opcode", [] {
       AsmImage i = OneFunction("meta 1 0xF9 0x00\nret 0");  // inner 249 is no uniform load
       i.functions[0].record_count = 3;
       return i;
     },
     false, nullptr},
    {"an operand stack deeper than the machine's",
     [] { return OneFunction("ldc_i4 1\nret 1", KV_VM_SLOT_CAPACITY + 1); }, false, nullptr},
};

TEST_F(ImageTest, EdgeCasesLoadAsTheFormatSays) {
  for (const ImageCase &c : kImageCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = Assemble(c.image());
    // A refused row goes through the shared refusal check and never reaches the code below, which
    // needs a live program.
    if (!c.loads) {
      ExpectRefused(bytes, bytes.size(), c.what);
      continue;
    }
    Program p = Load(bytes);
    ASSERT_TRUE(p);
    if (c.check) c.check(p.get());
  }
}

TEST_F(ImageTest, AnUnresolvedImportIsNamedBeforeTheRefusal) {
  AsmImage image;
  image.imports = {"velum_test_never_registered"};
  const auto bytes = Assemble(image);
  ExpectRefused(bytes, bytes.size(), "import");
  const auto missing = recorder_->With(kImportMissing);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].Text(0), "velum_test_never_registered");
  // The order is part of the contract: the missing name is reported while imports are resolved,
  // and the refusal of the whole image closes the sequence. Comparing only front and back leaves
  // room for other diagnostics between them.
  const auto numbers = DiagnosticLog::Numbers();
  EXPECT_EQ(numbers.front(), kImportMissing) << "1369 comes first";
  EXPECT_EQ(numbers.back(), kImageRefused) << "1368 comes last";
}

// Real numbers are stored in the image as 8-byte doubles even where the uniform's type is single
// precision, so this serves float, vector and double values alike.
std::vector<uint8_t> Doubles(std::initializer_list<double> values) {
  std::vector<uint8_t> out;
  for (double d : values) PutF64(out, d);
  return out;
}

TEST_F(ImageTest, UniformValuesDecodeByType) {
  // An array value is a count word followed by its elements. The middle one, 0xFFFFFFFF, must read
  // back as -1 through the signed type.
  std::vector<uint8_t> ints;
  PutU32(ints, 3);
  for (uint32_t v : {7u, 0xFFFFFFFFu, 9u}) PutU32(ints, v);
  // Each element takes eight bytes here but is read back below as a 4-byte KtFloat, so the loader
  // has to narrow them one by one. Both values are exact in single precision.
  std::vector<uint8_t> reals;
  PutU32(reals, 2);
  const auto two = Doubles({0.5, -2.25});
  reals.insert(reals.end(), two.begin(), two.end());
  // The text is a length word and its characters without a closing NUL; the host's view of it must
  // nevertheless end in one, as the string comparison below relies on it.
  std::vector<uint8_t> text;
  PutU32(text, 3);
  text.insert(text.end(), {'a', 'b', 'c'});
  AsmImage image = OneFunction("ldc_i4 1\nret 1");
  image.uniforms = {
      {"i", KI_TYPE_INT32, {0x78, 0x56, 0x34, 0x12}},
      {"h", KI_TYPE_NAT16, {0xEF, 0xBE}},
      {"b", KI_TYPE_NAT8, {0xAB}},
      {"r", KI_TYPE_FLOAT, Doubles({1.5})},
      {"d", KI_TYPE_DOUBLE, Doubles({0.1})},
      {"v", KI_TYPE_VECTOR, Doubles({1, 2, 3})},
      {"dp", KI_TYPE_DOUBLE_POINT, Doubles({0.1, 0.2, 0.3})},
      {"s", KI_TYPE_STRING, text},
      {"empty", KI_TYPE_STRING, {0, 0, 0, 0}},
      {"ia", KI_TYPE_INT32_ARRAY, ints},
      {"ra", KI_TYPE_FLOAT_ARRAY, reals},
      {"p", KI_TYPE_INT32_PTR, {}},
  };
  Program p = Load(image);
  ASSERT_TRUE(p);
  // Looks a uniform up by name and returns its host value. An ASSERT cannot be used in a lambda
  // that returns a value, so a failed lookup is recorded, the null variable is skipped and a
  // zeroed KtData comes back.
  auto value = [&](const char *name) {
    KtByteCodeVariable *v = nullptr;
    KtData d{};
    EXPECT_EQ(KvByteCodeProgramGetUniform(p.get(), name, &v), 0u) << name;
    if (v) {
      EXPECT_EQ(KvByteCodeVariableGetValue(v, &d), 0u);
    }
    return d;
  };
  // The bytes 78 56 34 12 are in little-endian order and give 0x12345678.
  EXPECT_EQ(value("i").value.n32, 0x12345678u);
  EXPECT_EQ(value("h").value.words[0] & 0xFFFFu, 0xBEEFu);
  EXPECT_EQ(value("b").value.bytes[0], 0xAB);
  EXPECT_EQ(value("r").value.f32, 1.5f);
  // 0.1 has no exact binary form, so this exact comparison would fail had the value passed through
  // single precision on the way.
  EXPECT_EQ(value("d").value.f64, 0.1);
  const KtData v = value("v");
  EXPECT_EQ(v.type, KtNat32(KI_TYPE_VECTOR));
  EXPECT_EQ(v.value.f[0], 1.0f);
  EXPECT_EQ(v.value.f[2], 3.0f);
  EXPECT_EQ(value("dp").value.d[2], 0.3);
  EXPECT_STREQ(value("s").value.str, "abc");
  EXPECT_EQ(value("empty").value.str, nullptr) << "a string of length 0 is null";
  const KtData ia = value("ia");
  ASSERT_EQ(ia.value.array.count, 3u);
  EXPECT_EQ(static_cast<const KtInt32 *>(ia.value.array.data)[1], -1);
  const KtData ra = value("ra");
  ASSERT_EQ(ra.value.array.count, 2u);
  EXPECT_EQ(static_cast<const KtFloat *>(ra.value.array.data)[1], -2.25f);
  // A pointer uniform has no value bytes in the image: it keeps its type and starts out null.
  const KtData ptr = value("p");
  EXPECT_EQ(ptr.type, KtNat32(KI_TYPE_INT32_PTR));
  EXPECT_EQ(ptr.value.ptr, nullptr);

  KtNat32 count = 0;
  char **names = nullptr;
  ASSERT_EQ(KvByteCodeProgramEnumerateUniforms(p.get(), &count, &names), 0u);
  // The count covers the twelve uniforms of the image and not the built-in ones, and the names
  // come in image order, which puts "s" at index 7.
  ASSERT_EQ(count, 12u);
  EXPECT_STREQ(names[7], "s");
  for (KtNat32 i = 0; i < count; ++i) KiDeallocate(names[i]);
  KiDeallocate(names);
}

// The mended fault: a set value is the program's own copy, which bytecode
// reads, while the caller's storage stays the caller's.
TEST_F(ImageTest, ASetValueIsCopiedIntoTheProgram) {
  AsmImage image;
  // The two functions reach their data differently. A string uniform holds the address of its
  // text, so ldi_ptr must fetch that before the first byte is read; for an array, lduniform_v 1 4
  // already gives the address of the elements plus 4, which is element 1.
  image.functions = {Fn("first", "lduniform_v 0 0\nldi_ptr\nldi_u1\nret 1"),
                     Fn("element", "lduniform_v 1 4\nldi_i4\nret 1")};
  std::vector<uint8_t> loaded;
  PutU32(loaded, 2);
  PutU32(loaded, 10);
  PutU32(loaded, 20);
  image.uniforms = {{"s", KI_TYPE_STRING, {1, 0, 0, 0, 'q'}}, {"a", KI_TYPE_INT32_ARRAY, loaded}};
  Program p = Load(image);
  ASSERT_TRUE(p);
  KtByteCodeVariable *s = nullptr, *a = nullptr;
  ASSERT_EQ(KvByteCodeProgramGetUniform(p.get(), "s", &s), 0u);
  ASSERT_EQ(KvByteCodeProgramGetUniform(p.get(), "a", &a), 0u);
  KtData result{};
  ASSERT_EQ(Invoke(p.get(), "element", {}, &result), 0u);
  EXPECT_EQ(result.value.i32, 20) << "the loaded array";

  for (int round = 0; round < 2; ++round) {  // the second set frees the first set's copy
    std::string text = "xyz";
    std::vector<KtInt32> elements{5, 6, 7};
    KtData sv{};
    sv.type = KI_TYPE_STRING;
    sv.value.str = text.c_str();
    KtData av{};
    av.type = KI_TYPE_INT32_ARRAY;
    // Three elements replace the two that were loaded, so a set may change the length and cannot
    // simply overwrite the old storage.
    av.value.array.count = 3;
    av.value.array.data = elements.data();
    ASSERT_EQ(KvByteCodeVariableSetValue(s, &sv), 0u);
    ASSERT_EQ(KvByteCodeVariableSetValue(a, &av), 0u);
    // The caller's storage changes after the set and before the reads. A program still looking at
    // it would answer 'A' and 99 instead of 'x' and 6.
    text = "ABC";
    elements[1] = 99;
    KtData got{};
    ASSERT_EQ(KvByteCodeVariableGetValue(s, &got), 0u);
    EXPECT_STREQ(got.value.str, "xyz");
    EXPECT_NE(got.value.str, text.c_str());
    ASSERT_EQ(Invoke(p.get(), "first", {}, &result), 0u);
    EXPECT_EQ(result.value.i32, 'x') << "bytecode reads the copy";
    ASSERT_EQ(Invoke(p.get(), "element", {}, &result), 0u);
    EXPECT_EQ(result.value.i32, 6);
  }
}

// Arrays of cells and of texts differ between the sides (28-byte cells and
// 4-byte addresses in the guest): the host reads and sets host cells and
// host pointers, bytecode sees the guest layout, and what bytecode stores
// the host reads converted.
TEST_F(ImageTest, ArraysOfCellsAndTextsConvertAtTheBoundary) {
  AsmImage image;
  // The offsets follow from the guest layout. A 28-byte cell has its type word at 0 and its value
  // at 4, so the value of cell 1 is at 28 + 4 = 32 and that of cell 2 at 56 + 4 = 60, with its
  // type at 56. Text 2 lies at 2 * 4 = 8. The store function must write both words of cell 2,
  // since a new value under the old type would be read back as a double.
  image.functions = {
      Fn("cell_int", "lduniform_v 0 4\nldi_i4\nret 1"),
      Fn("cell_text", "lduniform_v 0 32\nldi_ptr\nldio_u1 1\nret 1"),  // cell 1's text, second byte
      Fn("cell_double", "lduniform_v 0 60\nldi_d\nret 1", KI_TYPE_DOUBLE),
      Fn("text_byte", "lduniform_v 1 8\nldi_ptr\nldi_u1\nret 1"),  // text 2's first byte
      Fn("store", "lduniform_v 0 56\nstvinp_i4 1\nlduniform_v 0 60\nstvinp_i4 -5\nldc_i4 0\nret 1"),
  };
  // These values consist of the count word alone. The loader makes that many empty elements, which
  // the checks below see as zeroed cells and null texts.
  std::vector<uint8_t> three, two;
  PutU32(three, 3);
  PutU32(two, 2);
  image.uniforms = {{"cells", KI_TYPE_DATA_ARRAY, three}, {"texts", KI_TYPE_GENERIC_PTR_ARRAY, two}};
  Program p = Load(image);
  ASSERT_TRUE(p);
  KtByteCodeVariable *cells = nullptr, *texts = nullptr;
  ASSERT_EQ(KvByteCodeProgramGetUniform(p.get(), "cells", &cells), 0u);
  ASSERT_EQ(KvByteCodeProgramGetUniform(p.get(), "texts", &texts), 0u);
  KtData got{};
  ASSERT_EQ(KvByteCodeVariableGetValue(cells, &got), 0u);
  ASSERT_EQ(got.value.array.count, 3u);
  const KtData zero{};
  for (KtNat32 k = 0; k < 3; ++k)
    EXPECT_EQ(std::memcmp(&static_cast<const KtData *>(got.value.array.data)[k], &zero, sizeof zero), 0) << k;
  ASSERT_EQ(KvByteCodeVariableGetValue(texts, &got), 0u);
  ASSERT_EQ(got.value.array.count, 2u);
  EXPECT_EQ(static_cast<const char *const *>(got.value.array.data)[1], nullptr);

  int object = 0;
  std::string hi = "hi", gamma = "gamma";
  std::vector<KtInt32> numbers{3, 4};
  // One cell for each kind of conversion: plain values, a text, a nested array of integers and a
  // host pointer. The text and the array need deep copies, and the pointer must come back as the
  // same host address.
  std::vector<KtData> host(5);
  host[0] = Int(42);
  host[1].type = KI_TYPE_STRING;
  host[1].value.str = hi.c_str();
  host[2] = Double(0.25);
  host[3].type = KI_TYPE_INT32_ARRAY;
  host[3].value.array.count = 2;
  host[3].value.array.data = numbers.data();
  host[4].type = KI_TYPE_GENERIC_PTR;
  host[4].value.ptr = &object;
  KtData set{};
  set.type = KI_TYPE_DATA_ARRAY;
  set.value.array.count = KtNat32(host.size());
  set.value.array.data = host.data();
  ASSERT_EQ(KvByteCodeVariableSetValue(cells, &set), 0u);
  // The null in the middle must stay a null pointer and not turn into an empty text.
  const char *words[] = {"alpha", nullptr, gamma.c_str()};
  set.type = KI_TYPE_GENERIC_PTR_ARRAY;
  set.value.array.count = 3;
  set.value.array.data = words;
  ASSERT_EQ(KvByteCodeVariableSetValue(texts, &set), 0u);
  hi = "HI", gamma = "GAMMA", numbers[1] = 99;  // the program holds its own copies

  KtData r{};
  ASSERT_EQ(Invoke(p.get(), "cell_int", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 42);
  ASSERT_EQ(Invoke(p.get(), "cell_text", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 'i');
  ASSERT_EQ(Invoke(p.get(), "cell_double", {}, &r), 0u);
  EXPECT_EQ(r.value.f64, 0.25);
  ASSERT_EQ(Invoke(p.get(), "text_byte", {}, &r), 0u);
  EXPECT_EQ(r.value.i32, 'g');

  // Reading back converts the guest cells to host cells again. The 4 in the nested array and the
  // lower-case "hi" show that the copies reached through cells were not shared with the caller
  // either.
  ASSERT_EQ(KvByteCodeVariableGetValue(cells, &got), 0u);
  ASSERT_EQ(got.type, KtNat32(KI_TYPE_DATA_ARRAY));
  ASSERT_EQ(got.value.array.count, 5u);
  const auto *c = static_cast<const KtData *>(got.value.array.data);
  EXPECT_EQ(c[0].type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(c[0].value.i32, 42);
  EXPECT_STREQ(c[1].value.str, "hi");
  EXPECT_EQ(c[2].value.f64, 0.25);
  ASSERT_EQ(c[3].value.array.count, 2u);
  EXPECT_EQ(static_cast<const KtInt32 *>(c[3].value.array.data)[1], 4);
  EXPECT_EQ(c[4].value.ptr, &object);
  ASSERT_EQ(KvByteCodeVariableGetValue(texts, &got), 0u);
  ASSERT_EQ(got.value.array.count, 3u);
  const auto *t = static_cast<const char *const *>(got.value.array.data);
  EXPECT_STREQ(t[0], "alpha");
  EXPECT_EQ(t[1], nullptr);
  EXPECT_STREQ(t[2], "gamma");

  ASSERT_EQ(Invoke(p.get(), "store", {}, &r), 0u);  // cell 2 becomes the integer -5
  // The value is fetched again after bytecode has written to it, and c is pointed at the new view:
  // the host cells are a conversion, not the guest memory itself.
  ASSERT_EQ(KvByteCodeVariableGetValue(cells, &got), 0u);
  c = static_cast<const KtData *>(got.value.array.data);
  EXPECT_EQ(c[2].type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(c[2].value.i32, -5);

  KtData nested{};
  // The inner array has count 0 and no data, so its type alone causes the refusal.
  nested.type = KI_TYPE_DATA_ARRAY;  // cells inside cells have no host view: refused
  set.type = KI_TYPE_DATA_ARRAY;
  set.value.array.count = 1;
  set.value.array.data = &nested;
  EXPECT_EQ(KvByteCodeVariableSetValue(cells, &set), KI_STATUS_BAD_ARGUMENT);
}

// A small image with every section kind: imports (empty), two functions,
// a constant, a string uniform and block sizes.
std::vector<uint8_t> SmallImage() {
  AsmImage image;
  // The code refers to the only constant by index 0, so a flipped bit in that operand names a
  // constant that does not exist, which the verifier refuses.
  image.functions = {Fn("f", "ldstr 0\nldi_u1\nlduniform 0\npop\nret 1"), Fn("g", kAdd)};
  image.constants = {"konst"};
  image.uniforms = {{"u", KI_TYPE_STRING, {2, 0, 0, 0, 'h', 'i'}}};
  return Assemble(image);
}

TEST_F(ImageTest, EveryTruncationIsRefused) {
  const std::vector<uint8_t> bytes = SmallImage();
  // The whole image must load first; otherwise the refusals below would prove nothing about the
  // cuts.
  ASSERT_TRUE(Load(bytes));
  for (size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    ExpectRefused(bytes, size, "buffer of " + std::to_string(size));
    // The second form of the cut keeps the full buffer and changes only the leading length word,
    // low byte first: 300 is written as 2C 01 00 00. For sizes below 4 only the short buffer is
    // tried.
    std::vector<uint8_t> restated = bytes;  // the length word says less than the buffer holds
    for (int i = 0; i < 4; ++i) restated[i] = uint8_t(size >> (8 * i));
    if (size >= 4) ExpectRefused(restated, restated.size(), "stated length " + std::to_string(size));
  }
}

TEST_F(ImageTest, EverySingleBitFlipIsRefusedOrLoadsCleanly) {
  const std::vector<uint8_t> bytes = SmallImage();
  // Counts refusals for the lower bound at the end. An image has eight flips per byte and more
  // than four per byte must be refused, so 200 bytes would need over 800 of 1600. This guards
  // against a loader that accepts nearly everything.
  size_t refused = 0;
  for (size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
    std::vector<uint8_t> flipped = bytes;
    // Bit 37, for example, is byte 4 with mask 0x20. Flipping a fresh copy keeps the damage to one
    // bit at a time.
    flipped[bit / 8] ^= uint8_t(1u << (bit % 8));
    // Without clearing, refusals from earlier flips would still be in the record, and both the
    // empty check and the count of one below would fail.
    DiagnosticRecorder::Seen().clear();
    KtByteCodeProgram *p = nullptr;
    const KtStatus s = KvByteCodeProgramCreateFromBuffer(flipped.data(), flipped.size(), &p);
    // Some flips, such as one in a character of a name, leave a valid image. Such a program must
    // come without a refusal on record and is destroyed here, since p is a raw pointer with no
    // owner.
    if (s == 0) {
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(recorder_->With(kImageRefused).empty());
      KvByteCodeProgramDestroy(p);
      continue;
    }
    ++refused;
    EXPECT_EQ(s, KI_STATUS_VM_FAILED) << "bit " << bit;
    // A refused load must not hand out a half-built program.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(recorder_->With(kImageRefused).size(), 1u) << "bit " << bit;
  }
  // The header, directory and code words leave few flips harmless.
  EXPECT_GT(refused, 4 * bytes.size()) << "most flips break the image";
}

}  // namespace
}  // namespace velum_test
