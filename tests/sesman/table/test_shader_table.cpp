// The session manager's shader table: text lines to entries or
// diagnostics, numbers against glibc's strtoul, the mended index ranges,
// and a compiled table written in the legacy object form and loaded back.
// Each case compiles a small table file in a scratch folder through the
// table's own load decision, with the check against registered prototypes
// skipped (compile flag 1) unless a case registers what it checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_xml.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "ki/sesman_ids.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "support/allocation_failure.h"
#include "support/files_support.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"
#include "support/shell_support.h"

namespace {

constexpr KtNat32 kDiagMessage = 54;

struct Diagnostics {
  std::vector<std::pair<KtNat32, std::string>> seen;  // (kind, text)
  static Diagnostics *&Current() {
    static Diagnostics *d = nullptr;
    return d;
  }
  static KtNat32 Handle(void *, KtNat32 c, KtNat32 id, const char *, KtData *, va_list args) {
    if (id == kDiagMessage) {
      va_list copy;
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
    Diagnostics::Current() = &diags_;
    kv_sn_notify_set_handler(nullptr, &Diagnostics::Handle);
    if (!Checked()) KvSesmanShaderCompSetFlags(1);
  }
  // Whether compiles check the table against the registered prototypes.
  virtual bool Checked() const { return false; }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }

  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = folder_ / name;
    std::ofstream(path) << text;
    return path;
  }
  // Compiles text as name; the status of the compile.
  KtStatus Compile(const std::string &text, const std::string &name = "t.dat") {
    diags_.seen.clear();
    const std::string path = Write(name, text);
    std::remove((folder_ / (name.substr(0, name.size() - 4) + ".lob")).c_str());
    kv_sn_shade_set_shader_file(path.c_str());
    return kv_sn_shade_load_tables(1);
  }
  KvShaderTableEntryInfo Info(KtNat32 index) {
    KvShaderTableEntryInfo info{};
    EXPECT_EQ(kv_sn_shade_get_entry_info(index, &info), 0u) << "entry " << index;
    return info;
  }
  // Children of an entry in chain order.
  std::vector<KtNat32> Chain(KtNat32 first) {
    std::vector<KtNat32> out;
    for (KtNat32 i = first; i && out.size() < 100; i = Info(i).next) out.push_back(i);
    return out;
  }

  velum_test::ScratchFolder folder_;
  Diagnostics diags_;
};

// Every table starts with one class and one shader.
const std::string kBase = "IDENT test\n10 0 colour CLASS value=1\n200 10 plastic SHADER\n";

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
      // a history row: disabled, and "enabled" cannot wake it
      {"201 200 x FLOAT version=0x5060300", true, 201, 0x103, 0x102, nullptr, 0},
      {"201 200 x FLOAT version=0x5060300 enabled", true, 201, 0x103, 0x102, nullptr, 0},
      {"201 200 x FLOAT version5060300", false, 0, 0, 0, "(VERSION=)", 3},
      {"201 200 x FLOAT version=0x5060C00", false, 0, 0, 0, "(VERSION)", 3},  // the invalid marks
      {"201 200 x FLOAT version=", false, 0, 0, 0, "(VERSION)", 3},
      {"201 10 y SHADER version=0x5060300", true, 201, 0x82, 0, "Option: version not valid", 2},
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
    EXPECT_EQ(!KI_FAILED(status), c.compiles) << std::hex << status << "\n" << diags_.All();
    if (c.diagnostic) {
      EXPECT_TRUE(diags_.Has(c.diag_kind, c.diagnostic)) << diags_.All();
    }
    if (c.compiles && c.index) {
      const KvShaderTableEntryInfo info = Info(c.index);
      EXPECT_EQ(info.kind, c.kind);
      EXPECT_EQ(info.flags & 0x17F, c.flags);
    }
    if (!c.compiles) {
      EXPECT_TRUE(diags_.Has(3, "Compilation failed")) << diags_.All();
    }
  }
}

TEST_F(ShaderTableTest, EntryValuesOptionsAndOrder) {
  ASSERT_EQ(Compile(kBase +
                    "201 200 [diffuse factor] FLOAT level(2) group(3) link(-1)\n"
                    "300 0 shadows ENUM-DEF\n301 300 off ENUM-VAL value=0\n302 300 on ENUM-VAL value=1\n"
                    "303 300 soft ENUM-VAL value=*\n"
                    "210 200 shadows ENUM value=300\n"
                    "205 200 e FLOAT\n203 200 c FLOAT\n209 200 i FLOAT\n"),
            0u)
      << diags_.All();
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
  EXPECT_EQ(Info(210).value, 300u);
  // name paths and children by name
  const char *arg_path[] = {"colour", "plastic", "diffuse factor"};
  EXPECT_EQ(kv_sn_shade_get_index(3, arg_path), 201u);
  EXPECT_EQ(kv_sn_shade_get_index(2, arg_path), 200u);
  const char *missing[] = {"colour", "plastic", "nothing"};
  EXPECT_EQ(kv_sn_shade_get_index(3, missing), 0u);
  const char *enum_path[] = {"shadows", "on"};
  EXPECT_EQ(kv_sn_shade_get_index(2, enum_path), 302u);
  EXPECT_EQ(kv_sn_string_index_get_sub_index(210, "soft"), 303u);
  EXPECT_EQ(kv_sn_string_index_get_sub_index(301, "on"), 302u);
  EXPECT_EQ(kv_sn_shade_index_is_child(200, 201), 1u);
  EXPECT_EQ(kv_sn_shade_index_is_child(10, 201), 0u);
  EXPECT_EQ(kv_sn_shader_name_get_index("plastic"), 200u);
}

TEST_F(ShaderTableTest, ScaleIsAnOptionOnlyOfOldTables) {
  const std::string rest = "10 0 colour CLASS value=1\n200 10 plastic SHADER\n201 200 x FLOAT scale\n";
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
  std::string text = kBase + "300 0 n ENUM-DEF\n";
  KtNat32 index = 301;
  for (const char *w : c_words) text += std::to_string(index++) + " 300 v" + w + " ENUM-VAL value=" + w + "\n";
  // the language's own forms, with their values worked out by hand
  const std::pair<const char *, KtNat32> own[] = {{"0b1010-0001", 0xA1}, {"0b1-0", 2}, {"0b", 0},
                                                  {"bit31", 0x80000000u}, {"bit0x4", 16}, {"bit010", 256}};
  for (const auto &o : own) text += std::to_string(index++) + " 300 w" + o.first + " ENUM-VAL value=" + o.first + "\n";
  ASSERT_EQ(Compile(text), 0u) << diags_.All();
  index = 301;
  for (const char *w : c_words) EXPECT_EQ(Info(index++).value, KtNat32(std::strtoul(w, nullptr, 0))) << w;
  for (const auto &o : own) EXPECT_EQ(Info(index++).value, o.second) << o.first;
  for (const char *bad : {"bit32", "0b102", "x12", "0x", "09", "4294967296", "0b111111111111111111111111111111111"}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(KI_FAILED(Compile(kBase + "300 0 n ENUM-DEF\n301 300 v ENUM-VAL value=" + bad + "\n")));
    EXPECT_TRUE(diags_.Has(3, "(VALUE)")) << diags_.All();
  }
}

TEST_F(ShaderTableTest, IncludesNestAndReplace) {
  Write("inner.dat", "201 200 x FLOAT\n");
  Write("repl.dat", "201 200 y FLOAT\n");
  ASSERT_EQ(Compile(kBase + "include inner.dat\ninclude replace repl.dat\n"), 0u) << diags_.All();
  EXPECT_STREQ(kv_sn_shade_get_name(201), "y");
  EXPECT_TRUE(diags_.Has(2, "Table entry has been replaced"));
  EXPECT_TRUE(diags_.Has(1, "Including"));
  // ten files deep is refused by the reader's stack of ten
  for (int i = 1; i <= 10; ++i)
    Write("n" + std::to_string(i) + ".dat", i < 10 ? "include n" + std::to_string(i + 1) + ".dat\n" : "");
  EXPECT_TRUE(KI_FAILED(Compile(kBase + "include n1.dat\n")));
}

TEST_F(ShaderTableTest, CompiledNamesFollowTheTextAndAreNeverOverwritten) {
  for (const char *name : {"x.DAT", "base.txt", "base.dat"}) ASSERT_EQ(Compile(kBase, name), 0u) << diags_.All();
  for (const char *name : {"x.DAT.lob", "base.txt.lob", "base.lob"}) EXPECT_TRUE(std::ifstream(folder_ / name).good()) << name;
  char *file = kv_sn_shade_get_shader_file();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file), folder_ / "base.lob");  // the compiled file becomes the table file
  KiDeallocate(file);
  // a second compile refuses to overwrite the compiled file, and keeps the table it compiled
  diags_.seen.clear();
  kv_sn_shade_set_shader_file((folder_ / "base.dat").c_str());
  EXPECT_TRUE(KI_FAILED(kv_sn_shade_load_tables(1)));
  EXPECT_TRUE(diags_.Has(3, "file may already exist")) << diags_.All();
  EXPECT_STREQ(kv_sn_shade_get_name(200), "plastic");
}

constexpr KtNat32 kShaderKind = 0x82, kPending = 0x80;

// Every word of every entry, and the table's own words.
struct Snapshot {
  std::string ident;
  KtNat32 version = 0, entries = 0, slots = 0, classes = 0, enums = 0;
  std::vector<std::string> words;  // one line per entry
  static Snapshot Take() {
    Snapshot s;
    const char *ident = nullptr;
    EXPECT_EQ(kv_sn_shade_get_table_info(&ident, &s.version, &s.entries, &s.slots, &s.classes, &s.enums), 0u);
    s.ident = ident ? ident : "";
    for (KtNat32 i = 1; i < s.slots; ++i) {
      KvShaderTableEntryInfo e{};
      if (kv_sn_shade_get_entry_info(i, &e) != 0) continue;
      // a shader argument's value record is not stored, and enumerated ones read back as NAT32
      const KtNat32 value = e.kind == 0x134 ? 0 : e.value;
      // a load checks pending shader entries against their prototypes
      if (e.kind == kShaderKind) e.flags &= ~kPending;
      s.words.push_back(std::string(kv_sn_shade_get_name(i)) + " " + std::to_string(e.index) + " " +
                        std::to_string(e.parent) + " " + std::to_string(e.first_child) + " " + std::to_string(e.next) +
                        " " + std::to_string(e.kind) + " " + std::to_string(e.flags) + " " + std::to_string(value) + " " +
                        std::to_string(e.group_id) + " " + std::to_string(e.link_id) + " " + std::to_string(e.level) +
                        " " + std::to_string(e.style) + " " + std::to_string(e.order) + " " + std::to_string(e.reserved));
    }
    return s;
  }
  void ExpectSame(const Snapshot &o) const {
    EXPECT_EQ(o.ident, ident);
    EXPECT_EQ(o.version, version);
    EXPECT_EQ(o.entries, entries);
    EXPECT_EQ(o.slots, slots);
    EXPECT_EQ(o.classes, classes);
    EXPECT_EQ(o.enums, enums);
    EXPECT_EQ(o.words, words);
  }
};

// Sets the object layer's mode and the archive's form for a scope.
class StoredForm {
 public:
  StoredForm(KtNat32 mode, KtNat32 form) {
    KiControlGet(KI_CONTROL_IOMGR_MODE, &mode_);
    KiControlGet(KI_CONTROL_KVA_ARCHIVE_FORM, &form_);
    KtData m = kv_cell_enum(mode), f = kv_cell_enum(form);
    EXPECT_EQ(KiControlSet(KI_CONTROL_IOMGR_MODE, &m), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &f), 0u);
  }
  ~StoredForm() {
    KiControlSet(KI_CONTROL_IOMGR_MODE, &mode_);
    KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &form_);
  }

 private:
  KtData mode_{}, form_{};
};

using velum_test::Shell;

std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads an XML archive of the table into the (empty) table; the read's status.
KtStatus ReadXml(const std::string &path) {
  EXPECT_EQ(VelumXmlParserInstall(), 0u);
  KcDataSource *source = KvKVACreateDataSourceFileName(path.c_str(), 1);
  if (!source) return KI_STATUS_NO_MEMORY;
  _KtKVAObject result{KI_KVA_TAG_NONE, nullptr};
  KtStatus status = KvKVARead(source, &result);
  bool found = result.tag == KI_TAG_SESMAN_SHADER_TABLE;
  if (result.tag == KI_KVA_TAG_ROOT && result.object) {
    KtKVAChild *child = static_cast<KcRootElement *>(result.object)->ExtractNextChild();
    found = child && child->tag == KI_TAG_SESMAN_SHADER_TABLE;
    KiDeallocate(child);  // the table is the manager's
  }
  if (result.tag == KI_TAG_SESMAN_SHADER_TABLE) result.object = nullptr;
  KiKVAObjectDestroy(&result);
  KvKVADataSourceRelease(source);
  return !KI_FAILED(status) && !found ? KI_STATUS_FAIL : status;
}

const std::string kRich = "VERSION 8030000\n" + kBase +
                          "201 200 [a b] FLOAT level(4) group(5) link(6) hidden\n"
                          "300 0 mode BIT-DEF\n301 300 one BIT-VAL value=bit0\n302 300 two BIT-VAL value=bit1\n"
                          "303 300 other BIT-VAL value=*\n"
                          "210 200 mode BITFIELD value=300\n211 200 sub SH-ARG value=7\n"
                          "20 0 light CLASS value=8\n400 20 sun SHADER disabled\n401 20 [a lamp] SHADER\n";

TEST_F(ShaderTableTest, EveryStoredFormKeepsEveryWord) {
  struct Form {
    const char *name;
    KtNat32 mode, form;
    const char *magic;
  } const forms[] = {
      {"binary archive", KI_IOMGR_MODE_BOTH, KI_KVA_ARCHIVE_FORM_BINARY, "KiKVA"},
      {"XML archive", KI_IOMGR_MODE_ARCHIVE, KI_KVA_ARCHIVE_FORM_TEXT, "<?xml"},
      {"legacy object", KI_IOMGR_MODE_LEGACY, KI_KVA_ARCHIVE_FORM_BINARY, "KiOb"},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    StoredForm form(f.mode, f.form);
    ASSERT_EQ(Compile(kRich), 0u) << diags_.All();
    const Snapshot before = Snapshot::Take();
    EXPECT_EQ(before.entries, 12u);
    const std::string lob = folder_ / "t.lob";
    EXPECT_EQ(FileText(lob).substr(0, std::strlen(f.magic)), f.magic);
    if (f.form == KI_KVA_ARCHIVE_FORM_TEXT) {
      // the schema the archive module exports holds the elements as written
      ASSERT_EQ(KvKVADTDExport(folder_.path().c_str()), 0u);
      ASSERT_EQ(KvKVAXMLSchemaExport(folder_.path().c_str()), 0u);
      EXPECT_EQ(Shell("cd '" + folder_.path() + "' && xmllint --noout --noent --loaddtd --schema '" +
                      KvKVAXMLSchemaGetFileName() + "' t.lob"),
                "");
      ASSERT_EQ(Compile("", "empty.dat"), 0u);  // empties the table
      ASSERT_FALSE(KI_FAILED(ReadXml(lob)));
    } else {
      ASSERT_EQ(kv_sn_shade_load_tables(0), 0u) << diags_.All();
      EXPECT_TRUE(diags_.Has(1, "Loading: ")) << diags_.All();
      for (KtNat32 shader : {200u, 400u, 401u}) EXPECT_EQ(Info(shader).flags & kPending, 0u) << shader;
    }
    before.ExpectSame(Snapshot::Take());
    EXPECT_EQ(Info(210).value_type, KtNat32{KI_TYPE_NAT32});  // read back as NAT32
    EXPECT_STREQ(kv_sn_shade_get_name(401), "a lamp");
  }
}

TEST_F(ShaderTableTest, StoredFormsRefuseWhatTheyCannotHold) {
  // A slot count of 65536 has no 16-bit count in the legacy object; the archive holds it.
  const std::string big = kBase + "65100 0 far CLASS value=3\n";
  {
    StoredForm legacy(KI_IOMGR_MODE_LEGACY, KI_KVA_ARCHIVE_FORM_BINARY);
    EXPECT_TRUE(KI_FAILED(Compile(big)));
    EXPECT_TRUE(diags_.Has(3, "Internal error writing")) << diags_.All();
  }
  ASSERT_EQ(Compile(big), 0u) << diags_.All();
  ASSERT_EQ(kv_sn_shade_load_tables(0), 0u) << diags_.All();
  EXPECT_STREQ(kv_sn_shade_get_name(65100), "far");
  // An entry index not below the stored slot count, and a chain that loops,
  // are refused with a diagnostic and leave the table empty.
  StoredForm xml(KI_IOMGR_MODE_ARCHIVE, KI_KVA_ARCHIVE_FORM_TEXT);
  ASSERT_EQ(Compile(kRich), 0u) << diags_.All();
  const std::string text = FileText(folder_ / "t.lob");
  struct Damage {
    const char *from, *to, *diagnostic;
  } const damages[] = {
      {"size=\"512\"", "size=\"300\"", "Stored entry index beyond the table size"},
      {"first_next=\"0\"", "first_next=\"10\"", "chains are corrupt"},  // the first entry's next is itself
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.to);
    std::string damaged = text;
    const size_t at = damaged.find(d.from);
    ASSERT_NE(at, std::string::npos) << text;
    damaged.replace(at, std::strlen(d.from), d.to);
    std::ofstream(folder_ / "damaged.xml") << damaged;
    ASSERT_EQ(Compile("", "empty.dat"), 0u);
    diags_.seen.clear();
    EXPECT_TRUE(KI_FAILED(ReadXml(folder_ / "damaged.xml")));
    EXPECT_TRUE(diags_.Has(3, d.diagnostic)) << diags_.All();
    KtNat32 entries = 1;
    kv_sn_shade_get_table_info(nullptr, nullptr, &entries, nullptr, nullptr, nullptr);
    EXPECT_EQ(entries, 0u);
  }
}

TEST_F(ShaderTableTest, LocaleNamesFallBackToCapitalisedNames) {
  ASSERT_EQ(Compile(kBase + "3500 200 [wrapped brick colour] COLOUR\n"), 0u);
  EXPECT_STREQ(KiShaderIndexGetString(3500), "Wrapped Brick Colour");
  EXPECT_EQ(KiShaderIndexGetHelpString(3500), nullptr);
  EXPECT_EQ(KiShaderIndexGetString(3501), nullptr);
}

TEST_F(ShaderTableTest, DefineTakesFreeIndicesFrom9216AndStopsAtTheEnd) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "defined", {0x8030000u},
                       {{"a", velum_test::Float(1)}, {"b", velum_test::Float(2)}});
  // 9216 is taken by the text: the prototype takes the next free ones, its arguments in their order
  ASSERT_EQ(Compile(kBase + "9216 200 taken FLOAT\ndefine 10 defined SHADER -\n"), 0u) << diags_.All();
  EXPECT_TRUE(diags_.Has(1, "Created entry 9217 for \"defined\"")) << diags_.All();
  EXPECT_EQ(Info(9217).kind, 0x82u);
  EXPECT_EQ(Info(9217).parent, 10u);
  EXPECT_EQ(Chain(Info(9217).first_child), (std::vector<KtNat32>{9218, 9219}));
  EXPECT_STREQ(kv_sn_shade_get_name(9218), "a");
  // Two free indices at the very end: the third entry finds none, the
  // addition is undone whole, and nothing wraps round to the low indices.
  std::string full = kBase;
  for (KtNat32 i = 9216; i <= 65533; ++i) full += std::to_string(i) + " 200 x" + std::to_string(i) + " FLOAT\n";
  EXPECT_TRUE(KI_FAILED(Compile(full + "define 10 defined SHADER -\n")));
  EXPECT_TRUE(diags_.Has(3, "index range exhausted")) << diags_.All().substr(0, 2000);
  EXPECT_TRUE(diags_.Has(3, "define BAD-PROTO"));
  for (KtNat32 i : {1u, 2u, 3u, 65534u, 65535u}) EXPECT_EQ(kv_sn_shade_get_name(i), nullptr) << i;
}

TEST_F(ShaderTableTest, ShadersSortLikeTheCLocalesSort) {
  const char *names[] = {"beta",   "Alpha", "alpha x", "_under", "Zeta", "zeta two", "10 ten", "2 two",
                         "a-b",    "a b",   "a.b",     "\xc3\xbc umlaut", "~tilde", "B",    "b",       "Beta"};
  std::string text = kBase;  // plastic at 200, then indices without locale messages
  KtNat32 index = 3001;
  for (const char *n : names) text += std::to_string(index++) + " 10 [" + n + "] SHADER\n";
  ASSERT_EQ(Compile(text), 0u) << diags_.All();
  std::string ours;
  for (KtNat32 i : Chain(Info(10).first_child)) ours += std::string(KiShaderIndexGetString(i)) + "\n";
  const std::string listed = folder_ / "names.txt";
  std::ofstream(listed) << ours;
  FILE *pipe = popen(("LC_ALL=C sort '" + listed + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string sorted;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) sorted.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0);
  EXPECT_EQ(ours, sorted);
  EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 17);
}

TEST_F(ShaderTableTest, ACompileThatRunsOutOfMemoryFailsAndLeaksNothing) {
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    run.Armed([&] { return Compile(kRich); });
    ASSERT_EQ(Compile("", "empty.dat"), 0u);  // each run ends with the table empty
  });
}

class CheckedShaderTableTest : public ShaderTableTest {
 protected:
  bool Checked() const override { return true; }
};

TEST_F(CheckedShaderTableTest, TheCheckWarnsOfDifferencesAndFailsOnTypes) {
  std::vector<velum_test::PrototypeArgument> many;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("p" + std::to_string(i));
  for (const std::string &n : names) many.push_back({n.c_str(), velum_test::Float(0)});
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "wide", {0x8030000u}, many), 0u);
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "typed", {0x8030000u}, {{"tint", velum_test::Colour(1, 1, 1)}});
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "lonely", {0x8030000u});
  const std::string base = "10 0 colour CLASS value=1\n200 10 imaginary SHADER\n210 10 wide SHADER\n220 10 typed SHADER\n";
  ASSERT_EQ(Compile(base + "221 220 tint COLOUR\n222 220 gone FLOAT\n"), 0u) << diags_.All();
  EXPECT_TRUE(diags_.Has(2, "Shader \"imaginary\" is uninitialised")) << diags_.All();
  EXPECT_EQ(Info(200).flags & 0x02, 0x02u);
  EXPECT_TRUE(diags_.Has(2, "Class \"colour\": Shader = \"lonely\" -> Undefined"));
  EXPECT_TRUE(diags_.Has(2, "Arg = \"gone\"\n   Obsolete argument"));
  for (const std::string &n : names)  // every parameter past 32 too
    EXPECT_TRUE(diags_.Has(2, "Shader \"wide\": (210): Arg = \"" + n + "\"\n   New argument")) << n;
  // A FLOAT where the prototype has a COLOUR fails the compile, unless the check is skipped.
  EXPECT_TRUE(KI_FAILED(Compile(base + "221 220 tint FLOAT\n")));
  EXPECT_TRUE(diags_.Has(3, "Arg = \"tint\"\n   Incorrect type")) << diags_.All();
  EXPECT_TRUE(diags_.Has(3, "SHADER/ARGS MISMATCH"));
  KvSesmanShaderCompSetFlags(1);
  EXPECT_EQ(Compile(base + "221 220 tint FLOAT\n"), 0u) << diags_.All();
}

// A history row is checked against the definition its version had, here
// the engine's own "sky" light, whose "type" was the model's name (a
// string) before 6.0 and is a number since, and whose "max lod" came in
// 6.0. It survives the compiled file and reaches no argument by index.
TEST_F(CheckedShaderTableTest, HistoryRowsAreCheckedAtTheirVersion) {
  const std::string sky = "8 0 light CLASS value=8\n615 8 sky SHADER\n616 615 up VECTOR\n";
  const struct {
    const char *row;
    const char *refusal;  // null: compiles
  } cases[] = {
      {"617 615 type STRING version=0x5060300", nullptr},
      {"617 615 up VECTOR version=0x5060300", nullptr},
      {"617 615 \"min lod\" FLOAT version=0x5060300", nullptr},
      {"617 615 type FLOAT version=0x5060300", "Arg = \"type\"\n   Incorrect type"},
      {"617 615 type STRING", "Arg = \"type\"\n   Incorrect type"},  // the current "type" is a number
      {"617 615 type STRING version=0x6000300", "Arg = \"type\"\n   Incorrect type"},
      {"617 615 \"max lod\" FLOAT version=0x5060300", "Arg = \"max lod\"\n   No such argument in this version"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.row);
    const KtStatus status = Compile(sky + c.row + "\n");
    if (!c.refusal) {
      EXPECT_EQ(status, 0u) << diags_.All();
      EXPECT_FALSE(diags_.Has(3, "Arg =")) << diags_.All();
    } else {
      EXPECT_TRUE(KI_FAILED(status));
      EXPECT_TRUE(diags_.Has(3, c.refusal)) << diags_.All();
      EXPECT_TRUE(diags_.Has(3, "SHADER/ARGS MISMATCH"));
    }
  }
  ASSERT_EQ(Compile(sky + "617 615 type STRING version=0x5060300\n"), 0u) << diags_.All();
  ASSERT_EQ(kv_sn_shade_load_tables(0), 0u) << diags_.All();  // the compiled file
  EXPECT_EQ(Info(617).flags & 0x102, 0x102u);
  EXPECT_EQ(kv_sn_shader_index_get_class(615), KtNat32{KI_SHADER_CLASS_LIGHT});  // its update passes
  EXPECT_EQ(Info(615).flags & 0x03, 0u);
  const char *type_path[] = {"light", "sky", "type"};
  EXPECT_EQ(kv_sn_shade_get_index(3, type_path), 0u);  // names find the current rows only
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
  ASSERT_NE(s, nullptr);
  KtData cell{};
  EXPECT_TRUE(KI_FAILED(kv_sn_shader_query_arg(s, 617, KI_SHADER_ARG_QUERY_VALUE, 0, &cell)));
  cell = kv_cell_string("CIE clear");
  EXPECT_TRUE(KI_FAILED(kv_sn_shader_set_arg(s, 617, 0, &cell)));
  EXPECT_EQ(kv_sn_shader_query_arg(s, 616, KI_SHADER_ARG_QUERY_VALUE, 0, &cell), 0u);
  EXPECT_EQ(cell.value.f[2], 1.0f);  // up (0, 0, 1)
  KiShaderDestroy(s);
}

TEST_F(CheckedShaderTableTest, LoadingChecksPendingShaderEntries) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "typed", {0x8030000u},
                       {{"tint", velum_test::Colour(1, 1, 1)}, {"mode", kv_cell_enum(0)}});
  ASSERT_EQ(Compile("10 0 colour CLASS value=1\n200 10 typed SHADER\n201 200 tint COLOUR\n"
                    "202 200 mode ENUM value=300\n210 10 gone SHADER\n"
                    "300 0 modes ENUM-DEF\n301 300 off ENUM-VAL value=0\n302 300 on ENUM-VAL value=1\n"),
            0u)
      << diags_.All();
  ASSERT_EQ(Info(200).flags & kPending, kPending);  // compiled, not yet checked
  ASSERT_EQ(Info(202).first_child, 0u);
  ASSERT_EQ(kv_sn_shade_load_tables(0), 0u) << diags_.All();  // the compiled file
  EXPECT_EQ(Info(200).flags & kPending, 0u);
  EXPECT_EQ(Info(210).flags & kPending, 0u);  // no prototype: checked and left disabled
  EXPECT_EQ(Info(210).flags & 0x02, 0x02u);
  EXPECT_EQ(Info(202).first_child, Info(300).first_child);  // the argument shares its definition's values
  EXPECT_NE(Info(202).first_child, 0u);
}

}  // namespace
