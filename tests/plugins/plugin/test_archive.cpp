// Plug-in archive files: a shader plug-in with its prototype payload and
// locale texts saved and read back in the binary and the XML archive form
// (xmllint reads the XML), the name a shader plug-in takes from its
// prototype (supplier before the colon, no length limit), a plug-in whose
// class has no handler written as an empty element that reads back as no
// plug-in, a locale child without its locale, the object interface's mode
// put back when a write fails, and a file of several plug-ins.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/kva_xml.h"
#include "ki/object_stream.h"
#include "ki/plugin_files.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/crypto.h"
#include "plugins/plugin/plugin_fixture.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/shader_support.h"
#include "velum_xml_parser.h"

namespace {

using plugin_test::Text;
using plugin_test::Word;

// Reads the file as raw bytes, with no newline translation. A file that can't be opened gives an
// empty string rather than an error, so a failure shows up later, where a test searches the text.
std::string FileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fixture for tests that write archives into a scratch folder and read them back. The archive form
// is an engine-wide control, not an argument of the save call, so a test picks it with SetForm and
// TearDown sets it back to binary.
class ArchiveTest : public plugin_test::NotifyingPlugInTest {
 protected:
  void InstallModules() override {
    // The notice list is static and outlives a test. It is emptied before the modules go in, so a
    // test that expects exactly one notice also shows that start-up sent none.
    plugin_test::FakeSession::Notices().clear();
    ASSERT_EQ(KiInstallModule(plugin_test::FakeSession::Entry), 0u);
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_SHADERDB, KI_MODULE_SHADING, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR, KI_MODULE_PLUGIN}), 0u);
  }
  void SetUp() override {
    NotifyingPlugInTest::SetUp();
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // the modules find each other and declare their elements
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    NotifyingPlugInTest::TearDown();
  }
  // The ASSERT leaves just this function when it fails; the calling test runs on with the old
  // form.
  static void SetForm(KtNat32 form) {
    KtData cell = Word(KI_TYPE_ENUM, form);
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FORM, &cell), 0u);
  }
  // Returns a value, so it can use EXPECT but not ASSERT. The cell starts zeroed, and a failed get
  // therefore answers 0 unless the call wrote to it.
  static KtNat32 Mode() {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_IOMGR_MODE, &cell), 0u);
    return cell.value.n32;
  }
  // A shader plug-in of the colour class whose payload is the registered prototype of that name.
  static KtPlugIn ShaderPlugIn(const char *prototype) {
    // Registration has to come first: the data cell below is filled by looking the prototype up by
    // this same name, and an unregistered name would leave the plug-in without a payload.
    velum_test::Register(KI_SHADER_CLASS_COLOUR, prototype, {0x8030000u});
    KtPlugIn p = KiPlugInCreate();
    const KtData cls = Word(KI_TYPE_ENUM, KI_PLUGIN_CLASS_SHADER), type = Word(KI_TYPE_ENUM, KI_PLUGIN_TYPE_ARCHIVE),
                 version = Word(KI_TYPE_ENUM, 0x1000000u), required = Word(KI_TYPE_ENUM, 0x8030000u),
                 contents = Word(KI_TYPE_BITFIELD, 3),
                 data = plugin_test::Ptr(KI_TYPE_GENERIC_PTR,
                                         KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, prototype));
    EXPECT_NE(data.value.ptr, nullptr);
    // The first entry is spelled as std::pair so that the list's element type can be deduced; the
    // plain braces after it then convert to that type. KVD:name is left out on purpose of the name
    // tests, which need a plug-in that was never given one.
    for (auto [key, cell] : {std::pair{"KVD:class", &cls}, {"KVD:type", &type}, {"KVD:version", &version},
                             {"KVD:required version", &required}, {"KVD:contents", &contents}, {"KVD:data", &data}})
      EXPECT_EQ(KiPlugInSetArg(p, key, nullptr, cell), 0u) << key;
    return p;
  }
  // Gives up the registered prototype before the plug-in goes.
  static void Release(KtPlugIn p) {
    // Needed for plug-ins from ShaderPlugIn, whose data cell points at the registry's own
    // prototype. Plug-ins read from a file carry a copy, and the tests destroy those directly.
    const KtData none = plugin_test::Ptr(KI_TYPE_GENERIC_PTR, nullptr);
    KiPlugInSetArg(p, "KVD:data", nullptr, &none);
    EXPECT_EQ(KiPlugInDestroy(p), 0u);
  }
  // A null text becomes "<null>", since building a std::string from a null pointer is undefined.
  static std::string Arg(KtPlugIn p, const char *key) {
    KtData out{};
    EXPECT_EQ(KiPlugInGetArg(p, key, nullptr, &out), 0u) << key;
    return out.value.str ? out.value.str : "<null>";
  }
  static KtNat32 Nat(KtPlugIn p, const char *key) {
    KtData out{};
    EXPECT_EQ(KiPlugInGetArg(p, key, nullptr, &out), 0u) << key;
    return out.value.n32;
  }
  static std::string Locale(KtPlugIn p, const char *locale) {
    const KtData in = Text(locale);
    KtData out{};
    return KiPlugInGetArg(p, "KVD:locale_info", &in, &out) == 0 ? out.value.str : "<none>";
  }
  // Saves p in the given form and reads the same file back. Failures are recorded but do not stop
  // the run, so callers check *back for null before using it. The form stays set afterwards, and
  // each call overwrites the same p.kvp.
  std::string Through(KtPlugIn p, KtNat32 form, KtPlugIn *back) {
    SetForm(form);
    const std::string path = scratch_ / "p.kvp";
    EXPECT_EQ(KvPlugInSaveToArchiveFile(path.c_str(), p), 0u);
    *back = nullptr;
    EXPECT_EQ(KvPlugInCreateFromArchiveFile(path.c_str(), nullptr, back), 0u);
    return path;
  }
  velum_test::ScratchFolder scratch_;
};

TEST_F(ArchiveTest, AShaderPlugInKeepsEverythingInBothForms) {
  KtPlugIn p = ShaderPlugIn("Acme:brick");
  const KtData en = Text("en"), fr = Text("fr"), hello = Text("Brick"), bonjour = Text("Brique");
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &en, &hello), 0u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &fr, &bonjour), 0u);
  // "Acme:brick" splits at the colon: "brick" follows the class name in the plug-in's name, and
  // "Acme" becomes the supplier.
  const std::string named = std::string(KvShaderClassGetName(KI_SHADER_CLASS_COLOUR)) + " brick";
  for (KtNat32 form : {KI_KVA_ARCHIVE_FORM_BINARY, KI_KVA_ARCHIVE_FORM_TEXT}) {
    SCOPED_TRACE(form == KI_KVA_ARCHIVE_FORM_TEXT ? "xml" : "binary");
    // Taken before the save, so the comparison after Through covers both the write and the read.
    const KtNat32 mode = Mode();
    KtPlugIn back = nullptr;
    const std::string path = Through(p, form, &back);
    EXPECT_EQ(Mode(), mode) << "the object interface's mode is put back";
    const std::string text = FileText(path);
    if (form == KI_KVA_ARCHIVE_FORM_TEXT) {
      // xmllint reads it with the document type the archive module exports.
      ASSERT_EQ(KvKVADTDExport(scratch_.path().c_str()), 0u);
      // Running inside the scratch folder lets the relative name p.kvp resolve, with the exported
      // document type in the same place. The option --loaddtd loads that type without validating
      // against it, so status 0 means the file parses with it.
      EXPECT_EQ(std::system(("cd '" + scratch_.path() + "' && xmllint --noout --noent --loaddtd p.kvp").c_str()), 0)
          << text;
      // A newline right after the element name means attributes follow; an element without them is
      // written as "<PlugIn>".
      EXPECT_NE(text.find("<PlugIn\n"), std::string::npos) << text;
      EXPECT_NE(text.find("locale=\"fr\">Brique</LocaleInfo>"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.substr(0, 5), "KiKVA");
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Nat(back, "KVD:class"), KI_PLUGIN_CLASS_SHADER);
    EXPECT_EQ(Nat(back, "KVD:type"), KI_PLUGIN_TYPE_ARCHIVE);
    EXPECT_EQ(Nat(back, "KVD:version"), 0x1000000u);
    EXPECT_EQ(Nat(back, "KVD:required version"), 0x8030000u);
    EXPECT_EQ(Nat(back, "KVD:contents"), 3u);
    // ShaderPlugIn never sets the flags, so the round trip must not bring in a value.
    EXPECT_EQ(Nat(back, "KVD:flags"), 0u);
    // No name was written: the prototype's gives it, and its supplier.
    EXPECT_EQ(Arg(back, "KVD:name"), named);
    EXPECT_EQ(Arg(back, "KVD:supplier"), "Acme");
    EXPECT_EQ(Locale(back, "en"), "Brick");
    EXPECT_EQ(Locale(back, "fr"), "Brique");
    KtData data{}, name{};
    ASSERT_EQ(KiPlugInGetArg(back, "KVD:data", nullptr, &data), 0u);
    ASSERT_NE(data.value.ptr, nullptr);
    EXPECT_NE(data.value.ptr, KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "Acme:brick"));  // its own copy
    ASSERT_EQ(KiShaderPrototypeGetArg(static_cast<KtShaderPrototype>(data.value.ptr), "KVD:name", nullptr, &name), 0u);
    EXPECT_STREQ(name.value.str, "Acme:brick");
    EXPECT_EQ(KiPlugInDestroy(back), 0u);
  }
  Release(p);
}

TEST_F(ArchiveTest, TheNameRule) {
  const std::string colour = KvShaderClassGetName(KI_SHADER_CLASS_COLOUR);
  const std::string long_base(300, 'w');
  // An empty given means no name is set before the save; name and supplier are what the read must
  // answer. For "A:b:c" the supplier is "A" and the rest, "b:c", keeps its own colon.
  struct Case {
    std::string prototype, given, name, supplier;
  } const cases[] = {
      {"plain", "", colour + " plain", "Kavrin Design"},
      {"A:b:c", "", colour + " b:c", "A"},  // the first colon splits
      {"Wide:" + long_base, "", colour + " " + long_base, "Wide"},  // longer than any fixed buffer
      {"Acme:given", "Given Name", "Given Name", "Kavrin Design"},  // a written name stays
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prototype);
    KtPlugIn p = ShaderPlugIn(c.prototype.c_str());
    // A given name switches off the whole rule, supplier included: "Acme:given" ends with the same
    // supplier as the prototype without a colon, not with "Acme".
    if (!c.given.empty()) {
      const KtData name = Text(c.given.c_str());
      ASSERT_EQ(KiPlugInSetArg(p, "KVD:name", nullptr, &name), 0u);
    }
    KtPlugIn back = nullptr;
    Through(p, KI_KVA_ARCHIVE_FORM_BINARY, &back);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Arg(back, "KVD:name"), c.name);
    EXPECT_EQ(Arg(back, "KVD:supplier"), c.supplier);
    KiPlugInDestroy(back);
    Release(p);
  }
}

TEST_F(ArchiveTest, APlugInOfNoHandledClassIsAnEmptyElementAndReadsAsNone) {
  KtPlugIn p = KiPlugInCreate();  // class 1024: no handler
  const KtData name = Text("orphan");
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:name", nullptr, &name), 0u);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string path = scratch_ / "empty.kvp";
  ASSERT_EQ(KvPlugInSaveToArchiveFile(path.c_str(), p), 0u);
  const std::string text = FileText(path);
  EXPECT_NE(text.find("<PlugIn>"), std::string::npos) << text;  // no attribute, no child
  EXPECT_EQ(text.find("orphan"), std::string::npos) << text;
  // A deliberately bogus non-null value, so the null check below proves that the reader itself
  // cleared the pointer.
  KtPlugIn back = reinterpret_cast<KtPlugIn>(1);
  EXPECT_EQ(KvPlugInCreateFromArchiveFile(path.c_str(), nullptr, &back), KI_STATUS_PLUGIN_REFUSED);
  EXPECT_EQ(back, nullptr);
  // Counted before the missing file is tried, so the single warning belongs to the refused read.
  const auto warnings = Reports(KI_PLUGIN_MSG_ARCHIVE_FAILED);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].Text(0), path);
  const auto &notices = plugin_test::FakeSession::Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].event, KI_PLUGIN_EVENT_ARCHIVE_FAILED);
  EXPECT_EQ(notices[0].text[0], path);
  // A file that cannot be opened is no archive at all.
  EXPECT_EQ(KvPlugInCreateFromArchiveFile((scratch_ / "missing.kvp").c_str(), nullptr, &back), KI_STATUS_FAIL);
  KiPlugInDestroy(p);
}

TEST_F(ArchiveTest, ALocaleWithoutItsLocaleIsDroppedAndThePlugInStays) {
  KtPlugIn p = ShaderPlugIn("Acme:tile");
  const KtData en = Text("en"), de = Text("de"), t1 = Text("Tile"), t2 = Text("Fliese");
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &en, &t1), 0u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:locale_info", &de, &t2), 0u);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string path = scratch_ / "locale.kvp";
  ASSERT_EQ(KvPlugInSaveToArchiveFile(path.c_str(), p), 0u);
  std::string text = FileText(path);
  const size_t at = text.find(" locale=\"en\"");
  ASSERT_NE(at, std::string::npos) << text;
  // The search text includes the leading space, so the whole attribute goes and the XML stays well
  // formed: ` locale="en">Tile` becomes `>Tile`.
  text.erase(at, std::strlen(" locale=\"en\""));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the reader opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // The element reader keeps the plug-in without that text. (The object
  // interface drops a whole archive in which any element failed, and the
  // archive reader drops the failed element's later siblings.)
  KcDataSource *source = KvKVACreateDataSourceFileName(path.c_str(), 1);
  ASSERT_NE(source, nullptr);
  // Starts as no tag and no object: if the read yields nothing, neither branch below matches and
  // back stays null for the assertion to catch.
  _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
  KvKVARead(source, &record);
  KvKVADataSourceRelease(source);
  KtPlugIn back = nullptr;
  if (record.tag == KI_KVA_TAG_ROOT && record.object) {
    // The plug-in may come wrapped in a root element. Taking the child out first lets the root be
    // destroyed while the plug-in lives on; the child's own holder is then freed separately.
    KtKVAChild *child = static_cast<KcRootElement *>(record.object)->ExtractNextChild();
    if (child && child->tag == KI_TAG_PLUGIN) back = static_cast<KtPlugIn>(child->object);
    KiDeallocate(child);
    KiKVAObjectDestroy(&record);
  } else if (record.tag == KI_TAG_PLUGIN) {
    back = static_cast<KtPlugIn>(record.object);
  }
  ASSERT_NE(back, nullptr);
  // The German text is not checked, because siblings after a failed element may be dropped with
  // it.
  EXPECT_EQ(Locale(back, "en"), "<none>");
  EXPECT_EQ(Nat(back, "KVD:class"), KI_PLUGIN_CLASS_SHADER);
  EXPECT_NE(Arg(back, "KVD:name"), "<null>");
  KiPlugInDestroy(back);
  Release(p);
}

TEST_F(ArchiveTest, AFailedWritePutsTheModeBack) {
  // Set explicitly to a mode other than the archive one, so that a mode left behind by a failed
  // call would show.
  KtData legacy = Word(KI_TYPE_ENUM, KI_IOMGR_MODE_LEGACY);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_MODE, &legacy), 0u);
  KtPlugIn p = ShaderPlugIn("Acme:full");
  // On Linux /dev/full opens normally and fails on writing, so this failure comes after the open.
  // The missing folder below fails at the open itself and gives the plain failure status.
  EXPECT_TRUE(KI_FAILED(KvPlugInSaveToArchiveFile("/dev/full", p)));  // every write fails
  EXPECT_EQ(Mode(), KI_IOMGR_MODE_LEGACY);
  EXPECT_EQ(KvPlugInSaveToArchiveFile((scratch_ / "no/such/folder.kvp").c_str(), p), KI_STATUS_FAIL);
  EXPECT_EQ(Mode(), KI_IOMGR_MODE_LEGACY);
  KtPlugIn back = nullptr;
  // /dev/null opens but is empty, so the answer is a refusal, unlike a file that cannot be opened.
  EXPECT_EQ(KvPlugInCreateFromArchiveFile("/dev/null", nullptr, &back), KI_STATUS_PLUGIN_REFUSED);
  EXPECT_EQ(Mode(), KI_IOMGR_MODE_LEGACY);
  Release(p);
}

TEST_F(ArchiveTest, AFileOfSeveralPlugInsGivesThemAll) {
  KtPlugIn a = ShaderPlugIn("Acme:one"), b = ShaderPlugIn("Acme:two");
  const std::string path = scratch_ / "many.kva";
  // This test writes through the object interface directly, so it has to choose the archive mode
  // itself.
  KtData archive = Word(KI_TYPE_ENUM, KI_IOMGR_MODE_ARCHIVE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_MODE, &archive), 0u);
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KiObjectOpen(file, KI_OBJECT_OPEN_WRITE), 0u);
  // Both records go between one open and one close, which puts them in a single archive.
  for (KtPlugIn p : {a, b}) {
    KtObjectRecord record{};
    record.type = KI_OBJECT_PLUGIN;
    record.payload.pointer = p;
    ASSERT_EQ(KiObjectWrite(file, &record), 0u);
  }
  ASSERT_EQ(KiObjectClose(file), 0u);
  std::fclose(file);
  _gref *list = nullptr;
  ASSERT_EQ(KvPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &list), 0u);
  std::vector<std::string> names;
  // The list is circular and is held by its last node, so the walk steps before it reads and stops
  // once it has read list itself. With two plug-ins list is the node of "two": the first step
  // reaches "one", the second reaches "two" and ends. A null list skips the loop.
  for (_gref *n = list; n;) {
    n = n->next;
    names.push_back(Arg(static_cast<KtPlugIn>(n->item), "KVD:name"));
    if (n == list) break;
  }
  const std::string colour = KvShaderClassGetName(KI_SHADER_CLASS_COLOUR);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names, (std::vector<std::string>{colour + " one", colour + " two"}));
  // The 1 makes the plug-ins go with their nodes, so the test does not destroy them one by one.
  EXPECT_EQ(KiPlugInReferenceDestroy(list, 1), 0u);
  // A single-plug-in read takes the first of them.
  KtPlugIn first = nullptr;
  EXPECT_EQ(KvPlugInCreateFromArchiveFile(path.c_str(), nullptr, &first), 0u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Arg(first, "KVD:name"), colour + " one");
  KiPlugInDestroy(first);
  Release(a);
  Release(b);
}

}  // namespace
