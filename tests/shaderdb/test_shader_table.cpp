// The session manager's shader table: text lines to entries or
// diagnostics, numbers against glibc's strtoul, the mended index ranges,
// and a compiled table written in the legacy object form and loaded back.
// Each case compiles a small table file in a scratch folder through the
// table's own load decision, with the check against registered prototypes
// skipped (compile flag 1) unless a case registers what it checks.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/shader_table.h"
#include "ki/status.h"
#include "support/files_support.h"

namespace {

// Handle records only messages with this id, as those carry their text as the first variable
// argument.
constexpr KtNat32 kDiagMessage = 54;

// Collects what a compile reports. In the cases below kind 3 goes with a compile that fails, kind
// 2 with one that continues after a warning, and kind 1 with plain information.
struct Diagnostics {
  std::vector<std::pair<KtNat32, std::string>> seen;  // (kind, text)
  // Handle is static and so has no object of its own; it finds the running case's record through
  // this pointer. It is returned by reference so that SetUp can assign it.
  static Diagnostics *&Current() {
    static Diagnostics *d = nullptr;
    return d;
  }
  static KtNat32 Handle(void *, KtNat32 c, KtNat32 id, const char *, KtData *, va_list args) {
    if (id == kDiagMessage) {
      va_list copy;
      // The text is read from a copy, so the caller's argument list is not advanced.
      va_copy(copy, args);
      const char *text = va_arg(copy, const char *);
      va_end(copy);
      Current()->seen.push_back({c, text ? text : ""});
    }
    return KI_NOTIFY_NOTED;
  }
  bool Has(KtNat32 kind, const std::string &part) const {
    for (const auto &d : seen)
      if (d.first == kind && d.second.find(part) != std::string::npos) return true;
    return false;
  }
  // One "kind: text" line per message, for the output of a failed check.
  std::string All() const {
    std::string s;
    for (const auto &d : seen) s += std::to_string(d.first) + ": " + d.second + "\n";
    return s;
  }
};

class ShaderTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // This comes before the handler is installed, because Handle uses the pointer without testing
    // it.
    Diagnostics::Current() = &diags_;
    kv_sn_notify_set_handler(nullptr, &Diagnostics::Handle);
    KvSesmanShaderCompSetFlags(1);
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }

  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = folder_ / name;
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is handed on.
    std::ofstream(path) << text;
    return path;
  }
  // Compiles text as name; the status of the compile.
  KtStatus Compile(const std::string &text, const std::string &name = "t.dat") {
    // Messages of an earlier compile are dropped, so Has answers for this one alone.
    diags_.seen.clear();
    const std::string path = Write(name, text);
    // A compile refuses to overwrite an existing compiled file, so a case that compiles twice
    // needs the old one gone. The last four characters of the name are replaced, "t.dat" to
    // "t.lob", so a name must have a suffix of that length. Failure to remove a file that isn't
    // there is ignored.
    std::remove((folder_ / (name.substr(0, name.size() - 4) + ".lob")).c_str());
    // This is set anew for each compile, since a successful compile makes the compiled file the
    // table file.
    kv_sn_shade_set_shader_file(path.c_str());
    return kv_sn_shade_load_tables(1);
  }
  KvShaderTableEntryInfo Info(KtNat32 index) {
    // Zeroed first: if the lookup fails, the case goes on with zeros, and Chain stops because next
    // is 0.
    KvShaderTableEntryInfo info{};
    EXPECT_EQ(kv_sn_shade_get_entry_info(index, &info), 0u) << "entry " << index;
    return info;
  }
  // Children of an entry in chain order.
  std::vector<KtNat32> Chain(KtNat32 first) {
    std::vector<KtNat32> out;
    // Index 0 ends a chain. The limit of 100 stops the walk if faulty links form a ring.
    for (KtNat32 i = first; i && out.size() < 100; i = Info(i).next) out.push_back(i);
    return out;
  }

  velum_test::ScratchFolder folder_;
  Diagnostics diags_;
};

// Every table starts with one class and one shader.
const std::string kBase = "IDENT test\n10 0 colour CLASS value=1\n200 10 plastic SHADER\n";

// Each row adds one line to kBase and compiles the result, so a failure belongs to that line. The
// first row adds an empty line and shows that the base compiles by itself.
TEST_F(ShaderTableTest, LinesMakeEntriesOrDiagnostics) {
  struct Case {
    const char *line;
    bool compiles;
    KtNat32 index, kind, flags;  // the entry made (index 0: none checked)
    const char *diagnostic;      // a text the compile reports, or null
    KtNat32 diag_kind;
  };
  const Case cases[] = {
      {"", true, 10, 0x281, 0, nullptr, 0},
      {"11 0 refl CLASS", false, 0, 0, 0, "Missing value", 3},
      {"11 0 refl CLASS disabled", true, 11, 0x281, 0x02, "Expected value", 2},
      {"201 200 [diffuse factor] FLOAT level(2) group(3)", true, 201, 0x103, 0, nullptr, 0},
      {"201 200 x FLOAT level(2", false, 0, 0, 0, "LEVEL()", 3},
      {"201 200 x FLOAT level2)", false, 0, 0, 0, "LEVEL(", 3},
      {"201 200 x FLOAT group()", false, 0, 0, 0, "GROUP", 3},
      {"201 200 x FLOAT value3", false, 0, 0, 0, "VALUE=", 3},
      {"201 200 x FLOAT bogus", false, 0, 0, 0, "bogus", 3},
      {"201 200 x FLOAT hidden ignore", true, 201, 0x103, 0x32, nullptr, 0},
      {"201 200 x FLOAT invalid", true, 201, 0x103, 0x03, nullptr, 0},
      {"201 200 x FLOAT obsolete enabled", true, 201, 0x103, 0x04, nullptr, 0},
      {"201 200 x SH-COL value=3", true, 201, 0x134, 0, "has been deprecated", 2},
      {"201 200 x NOSUCH", false, 0, 0, 0, "ARG-TYPE/ALLOC", 3},
      {"201 250 x FLOAT", false, 0, 0, 0, "ADD-TO-PARENT", 3},
      {"201 201 x FLOAT", false, 0, 0, 0, "ADD-TO-PARENT", 3},  // its own parent
      {"201 10 x FLOAT", false, 0, 0, 0, "ARG-TYPE/ALLOC", 3},  // an argument under a class
      {"12 10 x CLASS value=2", false, 0, 0, 0, "ARG-TYPE/ALLOC", 3},  // a class with a parent
      {"201 200 x", false, 0, 0, 0, "ARG-TYPE", 3},
      {"201 x", false, 0, 0, 0, "PID", 3},
      {"abc 0 x CLASS", false, 0, 0, 0, "(abc)", 3},
      {"200 10 again SHADER", false, 0, 0, 0, "Duplicate table entry", 3},
      {"201 200 x FLOAT level(2) # a comment", true, 201, 0x103, 0, nullptr, 0},
      {"# 201 200 x FLOAT", true, 10, 0x281, 0, nullptr, 0},
      {"12 0 x CLASS value=2 # note", true, 12, 0x281, 0, nullptr, 0},
      {"201 200 x COLOUR value=2", true, 201, 0x107, 0, "Unexpected value", 2},
      {"201 200 x ENUM", false, 0, 0, 0, "Missing value", 3},
      {"201 200 x ENUM ignore", true, 201, 0x305, 0x12, nullptr, 0},
      {"201 200 x SH-ARG", true, 201, 0x134, 0, nullptr, 0},  // needs no value
      {"include opt missing.dat", true, 10, 0x281, 0, nullptr, 0},
      {"include missing.dat", false, 0, 0, 0, "Could not find include file\"missing.dat\"", 3},
      {"include opt a.dat b.dat", false, 0, 0, 0, "TRAILING-GARBAGE", 3},
      {"define x plastic SHADER -", false, 0, 0, 0, "define PID", 3},
      {"define 10 plastic FLOAT -", false, 0, 0, 0, "define ... ARG-TYPE", 3},
      {"define 10 plastic SHADER", false, 0, 0, 0, "define ... OPTIONS", 3},
      {"define 10 nosuch SHADER -", true, 10, 0x281, 0, "define UNKNOWN-PROTO", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    const KtStatus status = Compile(kBase + c.line + "\n");
    // Only failure counts, not a status of exactly 0: a line that draws a warning still compiles.
    EXPECT_EQ(!KI_FAILED(status), c.compiles) << std::hex << status << "\n" << diags_.All();
    // A null diagnostic means that no text is checked, not that the compile must be silent.
    if (c.diagnostic) {
      EXPECT_TRUE(diags_.Has(c.diag_kind, c.diagnostic)) << diags_.All();
    }
    if (c.compiles && c.index) {
      const KvShaderTableEntryInfo info = Info(c.index);
      EXPECT_EQ(info.kind, c.kind);
      // Only the low seven bits are compared. They add up per option: "ignore" alone gives 0x12
      // and "hidden ignore" 0x32, so "hidden" adds 0x20.
      EXPECT_EQ(info.flags & 0x7F, c.flags);
    }
    // Besides the message for the line itself, each failed compile ends with this general one.
    if (!c.compiles) {
      EXPECT_TRUE(diags_.Has(3, "Compilation failed")) << diags_.All();
    }
  }
}

TEST_F(ShaderTableTest, EntryValuesOptionsAndOrder) {
  // Entries 210, 205, 203 and 209 are written out of numerical order on purpose. A chain sorted by
  // index would pass unnoticed if they were in order.
  ASSERT_EQ(Compile(kBase +
                    "201 200 [diffuse factor] FLOAT level(2) group(3) link(-1)\n"
                    "300 0 shadows ENUM-DEF\n301 300 off ENUM-VAL value=0\n302 300 on ENUM-VAL value=1\n"
                    "303 300 soft ENUM-VAL value=*\n"
                    "210 200 shadows ENUM value=300\n"
                    "205 200 e FLOAT\n203 200 c FLOAT\n209 200 i FLOAT\n"),
            0u)
      << diags_.All();
  // The class was written as value=1, and the entry holds the full class id.
  EXPECT_EQ(Info(10).value, 0x50001u);
  const KvShaderTableEntryInfo arg = Info(201);
  EXPECT_EQ(arg.level, 2u);
  EXPECT_EQ(arg.group_id, 3u);
  EXPECT_EQ(arg.link_id, 0xFFu);  // signed, low 8 bits
  EXPECT_STREQ(kv_sn_shade_get_name(201), "diffuse factor");
  // arguments in the order written, enumeration values too
  EXPECT_EQ(Chain(Info(200).first_child), (std::vector<KtNat32>{201, 210, 205, 203, 209}));
  EXPECT_EQ(Chain(Info(300).first_child), (std::vector<KtNat32>{301, 302, 303}));
  EXPECT_EQ(Info(303).kind, 0x84u);
  EXPECT_EQ(Info(210).value_type, KtNat32{KI_TYPE_ENUM});
  // An ENUM argument's value is the index of its definition, entry 300, and not one of the
  // enumeration's values.
  EXPECT_EQ(Info(210).value, 300u);
  // name paths and children by name
  const char *arg_path[] = {"colour", "plastic", "diffuse factor"};
  // The path is followed from the top by name, and the first argument says how many names to use:
  // three lead to the argument, and the same array cut to two leads to its shader. A path that
  // breaks off gives 0.
  EXPECT_EQ(kv_sn_shade_get_index(3, arg_path), 201u);
  EXPECT_EQ(kv_sn_shade_get_index(2, arg_path), 200u);
  const char *missing[] = {"colour", "plastic", "nothing"};
  EXPECT_EQ(kv_sn_shade_get_index(3, missing), 0u);
  const char *enum_path[] = {"shadows", "on"};
  EXPECT_EQ(kv_sn_shade_get_index(2, enum_path), 302u);
  // From an argument the search goes through its definition: 210 refers to 300, whose child "soft"
  // is 303. From a value it goes among its siblings: 301 to 302.
  EXPECT_EQ(kv_sn_string_index_get_sub_index(210, "soft"), 303u);
  EXPECT_EQ(kv_sn_string_index_get_sub_index(301, "on"), 302u);
  EXPECT_EQ(kv_sn_shade_index_is_child(200, 201), 1u);
  // Only a direct child counts: 201 is under 200, which is under 10.
  EXPECT_EQ(kv_sn_shade_index_is_child(10, 201), 0u);
  EXPECT_EQ(kv_sn_shader_name_get_index("plastic"), 200u);
}

TEST_F(ShaderTableTest, ScaleIsAnOptionOnlyOfOldTables) {
  const std::string rest = "10 0 colour CLASS value=1\n200 10 plastic SHADER\n201 200 x FLOAT scale\n";
  // Versions are hexadecimal, and 70102FF is the last one below 7010300. The two compiles
  // therefore test both sides of the limit with the same entries.
  ASSERT_EQ(Compile("VERSION 70102FF\n" + rest), 0u) << diags_.All();
  EXPECT_TRUE(diags_.Has(1, "Version = "));
  EXPECT_EQ(Info(201).flags & 0x08, 0x08u);
  EXPECT_EQ(Info(200).flags & 0x08, 0x08u);  // and its shader
  EXPECT_TRUE(KI_FAILED(Compile("VERSION 7010300\n" + rest)));
  EXPECT_TRUE(diags_.Has(3, "(scale)")) << diags_.All();
  // newer than the session manager by more than the low 12 bits
  EXPECT_TRUE(KI_FAILED(Compile("VERSION 9000000\n" + rest)));
  EXPECT_TRUE(diags_.Has(3, "Incorrect shader data for this version")) << diags_.All();
  EXPECT_TRUE(diags_.Has(3, "VERSION-CHECK"));
}

TEST_F(ShaderTableTest, NumbersFollowCNotationLikeStrtoul) {
  // C-notation words, compared with glibc's own reading of them.
  const char *c_words[] = {"0", "7", "010", "0x1f", "0XFF", "4294967295", "0x80000000", "123456"};
  // Each word becomes the value of an entry of its own, numbered from 301 in the order written;
  // the checks below must walk both arrays in the same order.
  std::string text = kBase + "300 0 n ENUM-DEF\n";
  KtNat32 index = 301;
  for (const char *w : c_words) text += std::to_string(index++) + " 300 v" + w + " ENUM-VAL value=" + w + "\n";
  // the language's own forms, with their values worked out by hand
  const std::pair<const char *, KtNat32> own[] = {{"0b1010-0001", 0xA1}, {"0b1-0", 2}, {"0b", 0},
                                                  {"bit31", 0x80000000u}, {"bit0x4", 16}, {"bit010", 256}};
  // In binary words the dash only separates, so 0b1010-0001 is 0xA1 and a bare 0b is 0. After
  // "bit" comes a bit number in C notation: bit0x4 is 1 shifted by 4, or 16, and bit010 is octal
  // 8, or 256.
  for (const auto &o : own) text += std::to_string(index++) + " 300 w" + o.first + " ENUM-VAL value=" + o.first + "\n";
  ASSERT_EQ(Compile(text), 0u) << diags_.All();
  index = 301;
  // Base 0 lets strtoul choose octal, decimal or hexadecimal from the prefix, as the table does:
  // 010 is 8.
  for (const char *w : c_words) EXPECT_EQ(Info(index++).value, KtNat32(std::strtoul(w, nullptr, 0))) << w;
  for (const auto &o : own) EXPECT_EQ(Info(index++).value, o.second) << o.first;
  // Each word breaks one rule: a bit above 31, a digit foreign to the base, a missing prefix or
  // missing digits, or a value too large for 32 bits. 4294967296 is just one above the largest.
  // Unlike strtoul, which would read "09" as 0 and stop, the table refuses the whole word.
  for (const char *bad : {"bit32", "0b102", "x12", "0x", "09", "4294967296", "0b111111111111111111111111111111111"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(KI_FAILED(Compile(kBase + "300 0 n ENUM-DEF\n301 300 v ENUM-VAL value=" + bad + "\n")));
    EXPECT_TRUE(diags_.Has(3, "(VALUE)")) << diags_.All();
  }
}

TEST_F(ShaderTableTest, IncludesNestAndReplace) {
  Write("inner.dat", "201 200 x FLOAT\n");
  Write("repl.dat", "201 200 y FLOAT\n");
  // Both files define entry 201. Without "replace" the second would be a duplicate and fail the
  // compile; with it the later entry wins and a warning is given.
  ASSERT_EQ(Compile(kBase + "include inner.dat\ninclude replace repl.dat\n"), 0u) << diags_.All();
  EXPECT_STREQ(kv_sn_shade_get_name(201), "y");
  EXPECT_TRUE(diags_.Has(2, "Table entry has been replaced"));
  EXPECT_TRUE(diags_.Has(1, "Including"));
  // ten files deep is refused by the reader's stack of ten
  for (int i = 1; i <= 10; ++i)
    Write("n" + std::to_string(i) + ".dat", i < 10 ? "include n" + std::to_string(i + 1) + ".dat\n" : "");
  // The table and n1 to n10 would be eleven files nested. The last is empty, so the refusal comes
  // from the depth and not from anything in it.
  EXPECT_TRUE(KI_FAILED(Compile(kBase + "include n1.dat\n")));
}

TEST_F(ShaderTableTest, CompiledNamesAndTheLegacyFormKeepEveryWord) {
  const std::string table = "VERSION 8030000\n" + kBase + "201 200 [a b] FLOAT level(4) group(5) link(6) hidden\n"
                                    "300 0 mode BIT-DEF\n301 300 one BIT-VAL value=bit0\n302 300 two BIT-VAL value=bit1\n"
                                    "210 200 mode BITFIELD value=300\n211 200 sub SH-ARG value=7\n"
                                    "20 0 light CLASS value=8\n400 20 sun SHADER disabled\n";
  // The suffix is matched by case: ".DAT" is not replaced but gets ".lob" after it, whereas
  // "base.dat" below becomes "base.lob".
  ASSERT_EQ(Compile(table, "x.DAT"), 0u) << diags_.All();
  std::ifstream lob(folder_ / "x.DAT.lob");
  ASSERT_TRUE(lob.good());
  char magic[4] = {};
  lob.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "KiOb");
  ASSERT_EQ(Compile(table, "base.dat"), 0u);
  EXPECT_TRUE(std::ifstream(folder_ / "base.lob").good());
  char *file = kv_sn_shade_get_shader_file();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file), folder_ / "base.lob");  // the compiled file becomes the table file
  // The getter's string is the caller's to free.
  KiDeallocate(file);

  std::vector<KvShaderTableEntryInfo> before;
  // The entries are saved before the reload replaces the table. The loop below must use the same
  // indices in the same order, as n only counts along.
  for (KtNat32 i : {10u, 20u, 200u, 201u, 210u, 211u, 300u, 301u, 302u, 400u}) before.push_back(Info(i));
  const char *ident = nullptr;
  KtNat32 version = 0, entries = 0, slots = 0, classes = 0, enums = 0;
  ASSERT_EQ(kv_sn_shade_get_table_info(&ident, &version, &entries, &slots, &classes, &enums), 0u);
  // The text is copied because the pointer leads into a table that is about to be loaded again.
  const std::string ident_before = ident;

  // With 0 in place of 1 nothing is compiled. The table file is base.lob by now, so this reads the
  // compiled form.
  ASSERT_EQ(kv_sn_shade_load_tables(0), 0u) << diags_.All();
  const char *ident2 = nullptr;
  KtNat32 version2 = 0, entries2 = 0, slots2 = 0, classes2 = 0, enums2 = 0;
  ASSERT_EQ(kv_sn_shade_get_table_info(&ident2, &version2, &entries2, &slots2, &classes2, &enums2), 0u);
  EXPECT_EQ(std::string(ident2), ident_before);
  EXPECT_EQ(version2, version);
  EXPECT_EQ(entries2, entries);
  EXPECT_EQ(slots2, slots);
  EXPECT_EQ(classes2, classes);
  EXPECT_EQ(enums2, enums);
  size_t n = 0;
  for (KtNat32 i : {10u, 20u, 200u, 201u, 210u, 211u, 300u, 301u, 302u, 400u}) {
    SCOPED_TRACE(i);
    const KvShaderTableEntryInfo a = before[n++], b = Info(i);
    EXPECT_EQ(b.parent, a.parent);
    EXPECT_EQ(b.first_child, a.first_child);
    EXPECT_EQ(b.next, a.next);
    EXPECT_EQ(b.kind, a.kind);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.group_id, a.group_id);
    EXPECT_EQ(b.link_id, a.link_id);
    EXPECT_EQ(b.level, a.level);
    // Entry 211 is the one of this kind, a SH-ARG written with value=7, and is left out of the
    // comparison.
    if (a.kind != 0x134) {
      EXPECT_EQ(b.value, a.value);  // a shader argument's value record is not stored
    }
  }
  // Only the type changes on the way: the value 300 was found equal in the loop.
  EXPECT_EQ(Info(210).value_type, KtNat32{KI_TYPE_NAT32});  // read back as NAT32
  EXPECT_STREQ(kv_sn_shade_get_name(201), "a b");
  // a second compile refuses to overwrite the compiled file
  diags_.seen.clear();
  // The path is set directly and not through Compile, which would delete base.lob first and so
  // remove the very file that must be in the way.
  kv_sn_shade_set_shader_file((folder_ / "base.dat").c_str());
  EXPECT_TRUE(KI_FAILED(kv_sn_shade_load_tables(1)));
  EXPECT_TRUE(diags_.Has(3, "file may already exist")) << diags_.All();
}

TEST_F(ShaderTableTest, LocaleNamesFallBackToCapitalisedNames) {
  ASSERT_EQ(Compile(kBase + "3500 200 [wrapped brick colour] COLOUR\n"), 0u);
  // Each word of the table's name gets a capital. Help has no such fallback and gives null, as
  // does the name of an index without an entry.
  EXPECT_STREQ(KiShaderIndexGetString(3500), "Wrapped Brick Colour");
  EXPECT_EQ(KiShaderIndexGetHelpString(3500), nullptr);
  EXPECT_EQ(KiShaderIndexGetString(3501), nullptr);
}

}  // namespace
