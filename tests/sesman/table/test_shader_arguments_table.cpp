// Shader arguments by shader-table index: enumerated and bit-field values
// between the table's form and the shader's, units scaling of lengths,
// dimensions and areas (values and limits), unchanged values, untyped
// values asked of the application, file-name validation through the
// session's search folders, flags, sub-entries and companions. Each test
// registers a small prototype, compiles a table text naming its
// arguments and works through kv_sn_shader_query_arg / kv_sn_shader_set_arg.
#include <gtest/gtest.h>

#include <cstdarg>
#include <fstream>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman_files.h"
#include "ki/sesman_settings.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shaderdb_ids.h"
#include "support/files_support.h"
#include "support/shader_support.h"

namespace {

using velum_test::Float;
using velum_test::Text;

constexpr KtNat32 kColourClass = 0x50001, kLightClass = 0x50008;

// The table text: the probe shader's arguments at 201-215, two
// enumerations, a light whose "size" is marked scale like the probe's.
const char *const kTable = R"(IDENT test
1 0 colour CLASS value=1
8 0 light CLASS value=8
200 1 probe SHADER
201 200 size FLOAT scale
202 200 mode ENUM value=300
203 200 bits BITFIELD value=310
204 200 "file name" FILENAME
205 200 image POINTER
206 200 width FLOAT
207 200 "maximum area" FLOAT
208 200 "absolute size settings" BOOLEAN
209 200 "front and back layers of the texture file name" FILENAME
210 200 "front and back layers of the texture image" POINTER
211 200 count NAT32 hidden
300 0 modes ENUM-DEF
301 300 off ENUM-VAL value=0
302 300 on ENUM-VAL value=1
303 300 auto ENUM-VAL value=2
310 0 bitset BIT-DEF
311 310 bit1 BIT-VAL value=0x2
312 310 bit4 BIT-VAL value=0x10
313 310 bit8 BIT-VAL value=0x100
400 8 lamp SHADER
401 400 size FLOAT scale
587 1 gonio SHADER
588 587 "file name" FILENAME
589 587 data POINTER
590 1 plain SHADER
591 590 "file name" FILENAME
592 590 data POINTER
)";

struct Notices {
  KtNat32 answer = KI_NOTIFY_NOTED;  // to a value request
  KtData reply{};
  std::vector<KtNat32> asked;        // shader index, argument index, data type of each request
  static Notices *&Current() {
    static Notices *n = nullptr;
    return n;
  }
  static KtNat32 Handle(void *, KtNat32 c, KtNat32 id, const char *, KtData *cell, va_list args) {
    Notices *n = Current();
    if (!n || c != KI_NOTIFY_SHADER_ARGUMENTS || id != KI_NOTIFY_SESMAN_ARG_VALUE) return KI_NOTIFY_NOTED;
    va_list copy;
    va_copy(copy, args);
    for (int i = 0; i < 3; ++i) n->asked.push_back(va_arg(copy, KtNat32));
    va_end(copy);
    if (n->answer == KI_NOTIFY_REPLIED && cell) *cell = n->reply;
    return n->answer;
  }
};

class ShaderArgumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    Notices::Current() = &notices_;
    kv_sn_notify_set_handler(nullptr, &Notices::Handle);
    velum_test::Register(kColourClass, "probe", {0x1000000},
                         {{"size", Float(1)},
                          {"mode", kv_cell_enum(0)},
                          {"bits", kv_cell_word(KI_TYPE_BITFIELD, 0)},
                          {"file name", Text("")},
                          {"image", velum_test::Pointer(nullptr)},
                          {"width", Float(1), KI_PARAM_TYPE_DIMENSION},
                          {"maximum area", Float(1), KI_PARAM_TYPE_DIMENSION, 1000},
                          {"absolute size settings", velum_test::Boolean(1)},
                          {"front and back layers of the texture file name", Text("")},
                          {"front and back layers of the texture image", velum_test::Pointer(nullptr)},
                          {"count", kv_cell_nat32(0)}});
    velum_test::Register(kLightClass, "lamp", {0x1000000}, {{"size", Float(1)}});
    for (const char *name : {"gonio", "plain"})
      velum_test::Register(kColourClass, name, {0x1000000}, {{"file name", Text("")}, {"data", velum_test::Pointer(nullptr)}});
    KtShaderPrototype probe = KiShaderPrototypeFindFromName(kColourClass, "probe");
    ASSERT_TRUE(probe);
    velum_test::AddFloatRange(KiShaderArgFindFromName(probe, "size"), 0, 100);
    SetConstraint("mode", KI_CONSTRAINT_TYPE_ENUMERATION, KI_TYPE_ENUM, {0, 1});
    SetConstraint("bits", KI_CONSTRAINT_TYPE_BITFIELD, KI_TYPE_BITFIELD, {0x12});
    KvSesmanShaderCompSetFlags(1);
    ASSERT_FALSE(KI_FAILED(Compile(kTable)));
    shader_ = KiShaderCreate(kColourClass, "probe");
    ASSERT_TRUE(shader_);
  }
  void TearDown() override {
    if (shader_) KiShaderDestroy(shader_);
    Notices::Current() = nullptr;
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }

  KtStatus Compile(const std::string &text) {
    const std::string path = folder_ / "t.dat";
    std::ofstream(path) << text;
    std::remove((folder_ / "t.lob").c_str());
    kv_sn_shade_set_shader_file(path.c_str());
    return kv_sn_shade_load_tables(1);
  }
  void SetConstraint(const char *name, KtNat32 type, KtNat32 data_type, std::vector<KtNat32> values,
                     const char *prototype = "probe") {
    KtParamConstraint c = KiParamConstraintCreate(data_type, type);
    ASSERT_TRUE(c);
    auto *v = static_cast<KtNat32 *>(KiAllocate(values.size() * sizeof(KtNat32)));
    std::copy(values.begin(), values.end(), v);
    KtData n = kv_cell_nat32(KtNat32(values.size())), p = kv_cell_pointer(KI_TYPE_GENERIC_PTR, v);
    KtData *const args[] = {&n, &p, nullptr};
    ASSERT_EQ(KiParamConstraintModify(c, args), 0u);
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c);
    ASSERT_EQ(KiParameterOverride(KiShaderArgFindFromName(KiShaderPrototypeFindFromName(kColourClass, prototype), name),
                                  KI_PARAM_QUERY_RANGE, &cell),
              0u);
  }
  KtData Query(KtNat32 index, KtNat32 query = KI_SHADER_ARG_QUERY_VALUE, KtNat32 flags = 0) {
    KtData out{};
    EXPECT_EQ(kv_sn_shader_query_arg(shader_, index, query, flags, &out), 0u) << index;
    return out;
  }
  KtStatus Set(KtNat32 index, KtData value, KtNat32 flags = 0) {
    return kv_sn_shader_set_arg(shader_, index, flags, &value);
  }
  std::vector<KtNat32> List(const KtData &cell) {
    EXPECT_EQ(cell.type, KtNat32(KI_TYPE_NAT16_ARRAY));
    auto *p = static_cast<const uint16_t *>(cell.value.array.data);
    return std::vector<KtNat32>(p, p + cell.value.array.count);
  }

  velum_test::ScratchFolder folder_;
  Notices notices_;
  KtShader shader_ = nullptr;
};

TEST_F(ShaderArgumentsTest, EnumeratedValuesRoundTripBetweenTableAndShaderForms) {
  EXPECT_EQ(Set(202, kv_cell_enum(302)), 0u);
  EXPECT_EQ(velum_test::Arg(shader_, "mode").value.n32, 1u);  // the enumerator's number is stored
  KtData table = Query(202);
  EXPECT_EQ(table.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(table.value.n32, 302u);
  EXPECT_EQ(Query(202, KI_SHADER_ARG_QUERY_VALUE, KV_SN_ARG_ENUM_AS_SHADER).value.n32, 1u);
  // The shader's form given as such, and indices that are no value of this enumeration.
  EXPECT_EQ(Set(202, kv_cell_enum(0), KV_SN_ARG_ENUM_AS_SHADER), 0u);
  EXPECT_EQ(Query(202).value.n32, 301u);
  EXPECT_EQ(Set(202, kv_cell_enum(311)), KI_STATUS_BAD_ARGUMENT);  // a bit of another enumeration
  EXPECT_EQ(velum_test::Arg(shader_, "mode").value.n32, 0u);

  uint16_t bits[] = {311, 312};
  KtData list = kv_cell(KI_TYPE_NAT16_ARRAY);
  list.value.array = {2, 0, bits};
  EXPECT_EQ(Set(203, list), 0u);
  KtData stored = velum_test::Arg(shader_, "bits");
  EXPECT_EQ(stored.type, KtNat32(KI_TYPE_BITFIELD));
  EXPECT_EQ(stored.value.n32, 0x12u);
  EXPECT_EQ(List(Query(203)), (std::vector<KtNat32>{311, 312}));
  EXPECT_EQ(Query(203, KI_SHADER_ARG_QUERY_VALUE, KV_SN_ARG_BITFIELD_AS_SHADER).value.n32, 0x12u);
  uint16_t foreign[] = {311, 302};
  list.value.array = {2, 0, foreign};
  EXPECT_EQ(Set(203, list), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::Arg(shader_, "bits").value.n32, 0x12u);

  // Sub-entries of the enumerated arguments follow the parameters' range constraints.
  KtInt32 count = 0;
  uint16_t *sub = nullptr;
  ASSERT_EQ(kv_sn_string_index_get_sub_indices(202, &count, &sub, 0), 0u);
  EXPECT_EQ(std::vector<KtNat32>(sub, sub + count), (std::vector<KtNat32>{301, 302}));
  ASSERT_EQ(kv_sn_string_index_get_sub_indices(203, &count, &sub, 0), 0u);
  EXPECT_EQ(std::vector<KtNat32>(sub, sub + count), (std::vector<KtNat32>{311, 312}));
}

TEST_F(ShaderArgumentsTest, UnitsScaleValuesAndLimits) {
  ASSERT_EQ(KvSesmanSetUnitsFactors(2, 10), 0u);
  EXPECT_EQ(Set(201, Float(3)), 0u);
  EXPECT_EQ(velum_test::Arg(shader_, "size").value.f32, 6.0f);
  EXPECT_EQ(Query(201).value.f32, 3.0f);
  EXPECT_EQ(Query(201, KI_SHADER_ARG_QUERY_VALUE, KV_SN_ARG_NO_SCALING).value.f32, 6.0f);
  auto *range = static_cast<const KtFloat *>(Query(201, KI_SHADER_PARAM_RANGE_VALUES).value.ptr);
  ASSERT_TRUE(range);
  EXPECT_EQ(range[0], 0.0f);
  EXPECT_EQ(range[1], 50.0f);
  // An argument not marked scale, and the light class, keep their values.
  EXPECT_EQ(Set(206, Float(3)), 0u);
  EXPECT_EQ(velum_test::Arg(shader_, "width").value.f32, 3.0f);
  KtShader lamp = KiShaderCreate(kLightClass, "lamp");
  ASSERT_TRUE(lamp);
  KtData three = Float(3);
  EXPECT_EQ(kv_sn_shader_set_arg(lamp, 401, 0, &three), 0u);
  EXPECT_EQ(velum_test::Arg(lamp, "size").value.f32, 3.0f);
  KiShaderDestroy(lamp);

  // Dimensions take the second factor; areas of a shader with absolute sizes take it squared.
  EXPECT_EQ(Set(206, Float(2), KV_SN_ARG_DIMENSION), 0u);
  EXPECT_EQ(velum_test::Arg(shader_, "width").value.f32, 20.0f);
  ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderGetShaderPrototype(shader_), 116), 0u);
  EXPECT_EQ(Set(207, Float(2), KV_SN_ARG_DIMENSION), 0u);
  EXPECT_EQ(velum_test::Arg(shader_, "maximum area").value.f32, 200.0f);
  EXPECT_EQ(Query(207, KI_SHADER_ARG_QUERY_VALUE, KV_SN_ARG_DIMENSION).value.f32, 2.0f);
  range = static_cast<const KtFloat *>(Query(207, KI_SHADER_PARAM_RANGE_VALUES, KV_SN_ARG_DIMENSION).value.ptr);
  ASSERT_TRUE(range);
  EXPECT_EQ(range[1], 10.0f);
  EXPECT_EQ(Set(208, velum_test::Boolean(0)), 0u);  // sizes no longer absolute: not a dimension
  EXPECT_EQ(Set(207, Float(2), KV_SN_ARG_DIMENSION), KI_STATUS_OK);
  EXPECT_EQ(velum_test::Arg(shader_, "maximum area").value.f32, 2.0f);

  // A factor within 1e-5 of 1 leaves limits alone; a zero factor scales nothing.
  ASSERT_EQ(KvSesmanSetUnitsFactors(1.000001f, 0), 0u);
  range = static_cast<const KtFloat *>(Query(201, KI_SHADER_PARAM_RANGE_VALUES).value.ptr);
  ASSERT_TRUE(range);
  EXPECT_EQ(range[1], 100.0f);
  EXPECT_EQ(Set(206, Float(5), KV_SN_ARG_DIMENSION), 0u);
  EXPECT_EQ(velum_test::Arg(shader_, "width").value.f32, 5.0f);
  EXPECT_EQ(Query(206, KI_SHADER_ARG_QUERY_VALUE, KV_SN_ARG_DIMENSION).value.f32, 5.0f);
}

TEST_F(ShaderArgumentsTest, UnchangedWrongTypeAndAskedValues) {
  EXPECT_EQ(Set(206, Float(4)), 0u);
  EXPECT_EQ(Set(206, Float(4)), KI_STATUS_INFO);
  EXPECT_EQ(Set(206, Float(4), KV_SN_ARG_STORE_ALWAYS), KI_STATUS_INFO);
  EXPECT_EQ(Set(206, kv_cell_nat32(4)), KI_STATUS_FAIL);  // another type: nothing stored
  EXPECT_EQ(velum_test::Arg(shader_, "width").type, KtNat32(KI_TYPE_FLOAT));

  // An untyped value is asked of the application, then converted from the table's form.
  notices_.answer = KI_NOTIFY_REPLIED;
  notices_.reply = kv_cell_enum(303);
  SetConstraint("mode", KI_CONSTRAINT_TYPE_ENUMERATION, KI_TYPE_ENUM, {0, 1, 2});
  EXPECT_EQ(Set(202, kv_cell(KI_TYPE_NULL), KV_SN_ARG_ENUM_AS_SHADER), 0u);
  EXPECT_EQ(velum_test::Arg(shader_, "mode").value.n32, 2u);
  EXPECT_EQ(notices_.asked, (std::vector<KtNat32>{200, 202, KI_TYPE_ENUM}));
  notices_.answer = KI_NOTIFY_NOTED;
  EXPECT_EQ(Set(206, kv_cell(KI_TYPE_NULL)), KI_STATUS_BAD_ARGUMENT);

  // Unknown indices, non-arguments and arguments of another shader are refused.
  KtData out{};
  for (KtNat32 index : {0u, 200u, 300u, 401u, 9999u})
    EXPECT_EQ(kv_sn_shader_query_arg(shader_, index, KI_SHADER_ARG_QUERY_NAME, 0, &out), KI_STATUS_BAD_ARGUMENT)
        << index;
  EXPECT_EQ(kv_sn_shader_query_arg(nullptr, 401, KI_SHADER_ARG_QUERY_NAME, 0, &out), 0u);
  EXPECT_STREQ(out.value.str, "size");
  EXPECT_EQ(kv_sn_shader_query_arg(shader_, 201, KI_SHADER_ARG_QUERY_UNUSED_E, 0, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_NULL));
}

TEST_F(ShaderArgumentsTest, FlagsCombineTableParameterAndOwnBits) {
  EXPECT_EQ(Query(211, KI_SHADER_ARG_QUERY_FLAGS).value.n32 & KV_SN_ARG_COMBINED_HIDDEN, KV_SN_ARG_COMBINED_HIDDEN);
  EXPECT_EQ(Query(206, KI_SHADER_ARG_QUERY_FLAGS).value.n32, KV_SN_ARG_COMBINED_DIMENSION);
  KtNat32 flag = 9;
  EXPECT_EQ(kv_sn_shader_arg_is_hidden(shader_, 211, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(kv_sn_shader_arg_is_read_only(shader_, 206, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  ASSERT_EQ(kv_sn_shader_set_arg_flags(shader_, 206, KV_SN_ARG_OWN_READ_ONLY | KV_SN_ARG_OWN_DISABLED), 0u);
  EXPECT_EQ(kv_sn_shader_arg_is_read_only(shader_, 206, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(kv_sn_shader_arg_is_enabled(shader_, 206, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(Query(206, KI_SHADER_ARG_QUERY_FLAGS).value.n32,
            KV_SN_ARG_COMBINED_DIMENSION | KV_SN_ARG_COMBINED_READ_ONLY | KV_SN_ARG_COMBINED_DISABLED);
  // The own flags gain the bits the table's hidden flag stands for.
  EXPECT_EQ(Query(211, KI_SHADER_ARG_QUERY_OWN_FLAGS).value.n32, KV_SN_ARG_OWN_HIDDEN);
  EXPECT_EQ(kv_sn_shader_arg_is_hidden(shader_, 9999, &flag), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ShaderArgumentsTest, CompanionsPairFileNamesWithTheirObjects) {
  struct Case {
    KtNat32 index, companion;
  };
  const Case cases[] = {
      {204, 205}, {205, 204},  // "file name" and "image" in any shader
      {209, 210}, {210, 209},  // names longer than 31 characters
      {201, 0},               // no companion
      {588, 589}, {589, 588},  // shader 587 pairs "file name" with "data"
      {591, 0},   {592, 0},    // the same arguments under another index do not pair
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    KtData fallback{};
    EXPECT_EQ(kv_sn_shader_arg_get_companion(nullptr, c.index, &fallback), c.companion);
  }
  KtData fallback{};
  EXPECT_EQ(kv_sn_shader_arg_get_companion(shader_, 588, &fallback), 0u);  // another shader's argument
  EXPECT_EQ(kv_sn_shader_arg_get_companion(shader_, 204, &fallback), 205u);
  EXPECT_EQ(fallback.type, KtNat32(KI_TYPE_GENERIC_PTR));
}

TEST_F(ShaderArgumentsTest, FileNamesAreValidatedThroughTheSearchFolders) {
  velum_test::ScratchFolder library;
  std::ofstream(library / "tex.png") << "x";
  ASSERT_EQ(kv_sn_file_context_modify_path(2, library.path().c_str(), 1, nullptr), 0u);
  ASSERT_EQ(kv_sn_file_set_mode(0x40000000u | KV_SN_FILE_MODE_SEARCH), 0u);
  struct Case {
    KtNat32 options;
    const char *name;
    KtStatus status;
    std::string stored;  // the argument afterwards
  };
  const Case cases[] = {
      {0, "missing.png", 0, "missing.png"},  // no check: taken as given
      {KI_SESMAN_FILE_NAMES_CHECK, "tex.png", 0, library / "tex.png"},
      {KI_SESMAN_FILE_NAMES_CHECK | KI_SESMAN_FILE_NAMES_KEEP, "tex.png", 0, "tex.png"},
      {KI_SESMAN_FILE_NAMES_CHECK, "missing.png", KI_STATUS_BAD_ARGUMENT, "before"},
      {KI_SESMAN_FILE_NAMES_CHECK, "", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtData before = Text("before");
    ASSERT_EQ(KiShaderSetArg(shader_, "file name", &before), 0u);
    KvSesmanSetFileNameOptions(c.options);
    EXPECT_EQ(Set(204, Text(c.name)), c.status);
    EXPECT_EQ(std::string(velum_test::Arg(shader_, "file name").value.str), c.stored);
  }
  // A query that validates reports a stored name that cannot be found, and keeps it.
  KvSesmanSetFileNameOptions(0);
  ASSERT_EQ(Set(204, Text("gone.png")), 0u);
  KvSesmanSetFileNameOptions(KI_SESMAN_FILE_NAMES_CHECK);
  KtData out{};
  EXPECT_EQ(kv_sn_shader_query_arg(shader_, 204, KI_SHADER_ARG_QUERY_VALUE, 0, &out), 0u);
  EXPECT_EQ(kv_sn_shader_query_arg(shader_, 204, KI_SHADER_ARG_QUERY_VALUE, KV_SN_ARG_VALIDATE_NAMES, &out),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_STREQ(velum_test::Arg(shader_, "file name").value.str, "gone.png");
  ASSERT_EQ(Set(204, Text("tex.png"), 0), 0u);
  // the check brings its shader entry up to date first: the enumerated argument then shares its values
  KvShaderTableEntryInfo info{};
  ASSERT_EQ(kv_sn_shade_get_entry_info(202, &info), 0u);
  ASSERT_EQ(info.first_child, 0u);
  EXPECT_EQ(kv_sn_shade_check_shader_filenames(shader_), 0u);
  ASSERT_EQ(kv_sn_shade_get_entry_info(202, &info), 0u);
  EXPECT_EQ(info.first_child, 301u);
  ASSERT_EQ(kv_sn_shade_get_entry_info(200, &info), 0u);
  EXPECT_EQ(info.flags & 0x80u, 0u);  // no longer pending
}

// A shader argument's candidates are the table's entries of the prototypes
// its capability list admits, hidden ones left out, by locale name; their
// class entries are brought up to date first.
TEST_F(ShaderArgumentsTest, CandidatesOfAShaderArgument) {
  velum_test::Register(kColourClass, "holder", {0x1000000}, {{"inner", velum_test::Pointer(nullptr, KI_TYPE_SHADER)}});
  velum_test::Register(kColourClass, "veiled", {0x1000000});
  ASSERT_EQ(KiShaderPrototypeHide(KiShaderPrototypeFindFromName(kColourClass, "veiled")), 0u);
  SetConstraint("inner", KI_CONSTRAINT_TYPE_CAPABILITY, KI_TYPE_SHADER, {0}, "holder");  // every colour shader
  ASSERT_FALSE(KI_FAILED(Compile("IDENT c\n1 0 colour CLASS value=1\n200 1 holder SHADER\n201 200 inner SH-ARG\n"
                                 "210 1 probe SHADER\n220 1 veiled SHADER\n230 1 gonio SHADER\n")));
  KvShaderTableEntryInfo info{};
  ASSERT_EQ(kv_sn_shade_get_entry_info(1, &info), 0u);
  ASSERT_EQ(info.flags & 0x80u, 0x80u);  // the class entry is pending
  KtShader holder = KiShaderCreate(kColourClass, "holder");
  ASSERT_TRUE(holder);
  KtData out{};
  ASSERT_EQ(kv_sn_shader_query_arg(holder, 201, KI_SHADER_ARG_QUERY_CANDIDATES, 0, &out), 0u);
  EXPECT_EQ(List(out), (std::vector<KtNat32>{230, 200, 210}));  // Gonio, Holder, Probe; plain has no entry
  ASSERT_EQ(kv_sn_shade_get_entry_info(1, &info), 0u);
  EXPECT_EQ(info.flags & 0x80u, 0u);
  KiShaderDestroy(holder);
}

TEST_F(ShaderArgumentsTest, SubEntriesHaveNoFixedLimit) {
  std::string text = "IDENT wide\n1 0 colour CLASS value=1\n200 1 wide SHADER\n";
  std::vector<KtNat32> expected;
  for (KtNat32 i = 0; i < 100; ++i) {
    text += std::to_string(1000 + i) + " 200 a" + std::to_string(i) + " FLOAT\n";
    expected.push_back(1000 + i);
  }
  text += "1100 200 quiet FLOAT hidden\n";
  ASSERT_FALSE(KI_FAILED(Compile(text)));
  KtInt32 count = 0;
  uint16_t *list = nullptr;
  ASSERT_EQ(kv_sn_string_index_get_sub_indices(200, &count, &list, 0), 0u);
  EXPECT_EQ(std::vector<KtNat32>(list, list + count), expected);
  ASSERT_EQ(kv_sn_string_index_get_sub_indices(200, &count, &list, KV_SN_ARG_COMBINED_HIDDEN), 0u);
  EXPECT_EQ(count, 101);
  EXPECT_EQ(kv_sn_string_index_get_sub_indices(1000, &count, &list, 0), KI_STATUS_BAD_ARGUMENT);  // a FLOAT
  EXPECT_EQ(count, 0);
}

}  // namespace
