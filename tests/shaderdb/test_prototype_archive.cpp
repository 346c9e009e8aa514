// Shader prototypes through the tagged archive, in its binary and XML
// forms: a prototype with parameter histories (one keeping an obsolete
// definition), a uniform, locale texts, capabilities, used globals, GPU
// texts with their library lines and a bytecode image with an adaptor is
// written, read back and written again to the same bytes; xmllint checks
// the XML form against the schema the archive module exports; template
// mode writes the samples; and archives with bad counts, positions,
// versions, methods or bytecode the machine refuses give no prototype and
// a diagnostic.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/kva_xml.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/vm.h"
#include "support/bytecode_assembler.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/kva_round_trip.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"

namespace {

using velum_test::Colour;
using velum_test::Float;

// k830 is numerically above kArchive560, which gives the two versions their order. In decimal
// kArchive560 is 84280064, the number that the adaptors attribute of the XML form carries in the
// refusal cases below.
constexpr KtVersion kArchive560 = 0x5060300u, k830 = 0x8030300u;
constexpr KtInt32 kHistoriesTag = 1440, kAdaptor = 1441, kMethod = 1442, kBytecode = 1443;

char *Heap(const char *text) {
  auto *copy = static_cast<char *>(KiAllocate(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// Assembles a minimal program with one function that returns the constant 1. With imports given,
// the same program also asks for those names, which is how a refused image is made.
std::vector<uint8_t> Image(std::vector<std::string> imports = {}) {
  velum_test::AsmImage image;
  velum_test::AsmFunction run;
  run.name = "run";
  run.code = "ldc_i4 1\nret 1";
  run.return_type = KI_TYPE_INT32;
  image.functions = {run};
  image.imports = std::move(imports);
  return velum_test::Assemble(image);
}

// The type of the definition is taken from the fallback cell, so type and default cannot disagree.
// Definitions that share a uid, such as 101 for both "gloss" versions, are the ones later joined
// in a history.
KtParameterDef Def(const char *name, KtNat32 uid, KtVersion version, KtData fallback, KtNat32 flags = 0) {
  KtParameterDef d = nullptr;
  EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL | flags, fallback.type, 0, name, &fallback, version, uid, &d), 0u);
  return d;
}

// Builds the code info for one GPU language. The array gets one slot more than there are
// libraries, for the null that ends it: two libraries take three slots, and Libraries() below
// stops at the third.
KtShaderCodeInfo *Info(std::vector<const char *> libraries, const char *extra) {
  auto *info = static_cast<KtShaderCodeInfo *>(KiAllocate(sizeof(KtShaderCodeInfo)));
  info->extra = extra ? Heap(extra) : nullptr;
  info->libraries = static_cast<char **>(KiAllocate((libraries.size() + 1) * sizeof(char *)));
  for (size_t i = 0; i < libraries.size(); ++i) info->libraries[i] = Heap(libraries[i]);
  info->libraries[libraries.size()] = nullptr;
  info->flags = KI_SHADER_CODE_INFO_OWNS;
  return info;
}

std::string Write(KtNat32 tag, void *object, bool text, KtNat32 flags = 0) {
  return velum_test::WriteArchive(tag, object, text, flags);
}
_KtKVAObject Read(const std::string &bytes, bool text) { return velum_test::ReadArchive(bytes, text); }

// Changes the first occurrence alone. A pattern that is not found fails the test and prints the
// text, so a stale edit cannot pass as one that was made.
std::string Replace(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << "\n" << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Lacquer() registers the prototype the tests write, and image_ is the bytecode it normally
// carries, kept so that a test can compare it with what comes back.
class PrototypeArchiveTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_SHADERDB, KI_MODULE_SHADING, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR, KI_MODULE_VM}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // the database finds the archive module and declares its elements
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    image_ = Image();
  }

  // "lacquer" of the colour class through the registration protocol.
  KtShaderPrototype Lacquer(const std::vector<uint8_t> &image) {
    // The identity has one element for each version of the prototype, 0x5060300 and 0x8030300,
    // each with its own heap copy of the name.
    KtHistory identity = KiHistoryCreate();
    for (KtVersion v : {kArchive560, k830}) {
      auto *id = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
      *id = KtVersionedElement{KI_KIND_VERSIONED, 1, Heap("lacquer"), v};
      EXPECT_EQ(KiHistoryAddElement(identity, id), 0u);
    }
    KtCollection params = KiCollectionCreate("lacquer_params"), histories = KiCollectionCreate("lacquer_histories");
    KtCollection uniforms = KiCollectionCreate("lacquer_uniforms");
    KtParameterDef gloss5 = Def("gloss", 101, kArchive560, Float(0.5f)), gloss8 = Def("gloss", 101, k830, Float(0.8f));
    KtParameterDef shine5 = Def("shine", 102, kArchive560, Float(1.0f));
    KtParameterDef shine8 = Def("shine", 102, k830, Float(1.0f), KI_PARAM_TYPE_OBSOLETE);
    // The insertion order gives the definitions their positions: colour 0, the glosses 1 and 2,
    // the shines 3 and 4. The histories attribute refers to these numbers, so a new definition
    // placed earlier would shift the texts edited in the refusal test.
    for (KtParameterDef d : {Def("colour", 100, kArchive560, Colour(1, 0.5f, 0)), gloss5, gloss8, shine5, shine8})
      EXPECT_EQ(KiCollectionAddElement(params, d), 0u);
    // The histories hold the very definitions that are in params, not new ones, and take the older
    // version first.
    for (auto pair : {std::pair{gloss5, gloss8}, std::pair{shine5, shine8}}) {
      KtParameterHistory h = KiParameterHistoryCreate();
      EXPECT_EQ(KiParameterHistoryAddVersion(h, pair.first), 0u);
      EXPECT_EQ(KiParameterHistoryAddVersion(h, pair.second), 0u);
      EXPECT_EQ(KiCollectionAddElement(histories, h), 0u);
    }
    EXPECT_EQ(KiCollectionAddElement(uniforms, Def("u_tint", 200, kArchive560, Colour(1, 1, 1), KI_PARAM_TYPE_UNIFORM)), 0u);
    // From here to the commit the prototype is the current one. KiShaderUseGlobal takes no
    // prototype and works on the current one, so it has to be called in this window. The statuses
    // are OR-ed together, and one failing step makes the commit fail.
    KtStatus status = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, identity, params, histories, uniforms);
    KtShaderPrototype p = KvShaderGetCurrentProto();
    EXPECT_NE(p, nullptr);
    const KtData fr = kv_cell_string("fr"), en = kv_cell_string("en");
    const KtData laque = kv_cell_string("laque"), help = kv_cell_string("A glossy coat");
    status |= KiShaderPrototypeSetArg(p, "KVD:locale name", &fr, &laque);
    status |= KiShaderPrototypeSetArg(p, "KVD:help string", &en, &help);
    status |= KvShaderPrototypeAddCapability(p, 7);
    for (const char *g : {"N", "P", "raytrace"}) status |= KiShaderUseGlobal(g);
    auto code = [&](KtNat32 slot, KtNat32 kind, void *value) {
      const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, value);
      status |= KiShaderPrototypeSetEntryCode(p, slot, kind, &cell);
    };
    // The extra text starts with two line breaks: the libraries are written as #kiincludelib lines
    // in front of it, and a reader that swallowed blank lines would return a different text.
    code(KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_CG_SHADER, Info({"KVD noise", "KVD wood"}, "\n\n// cg library"));
    code(KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_CG_SHADER, Heap("float4 main() : COLOR { return 1; }"));
    code(KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, Info({"KVD noise"}, nullptr));
    code(KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, Heap("void main() { gl_FragColor = vec4(1); }"));
    // One KiAllocate block serves both bytecode slots and the adaptor. The prototype gets this
    // copy and not the storage of the caller's vector.
    void *block = KiAllocate(image.size());
    std::memcpy(block, image.data(), image.size());
    code(KI_SHADER_ENTRY_INITIALISE, KI_SHADER_CODE_KV_BYTECODE, block);
    code(KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_CODE_KV_BYTECODE, block);
    // An adaptor takes two cells: the image and the version it belongs to, which must be one of
    // the identity's versions for the archive to be read back.
    const KtData adaptor[2] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, block), kv_cell_word(KI_TYPE_NAT32, kArchive560)};
    status |= KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KV_BYTECODE, adaptor);
    EXPECT_EQ(KiShaderPrototypeCommit(status), 0u);
    // Looking it up by name proves that the commit registered it; after a failed commit this is
    // null.
    return KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "lacquer");
  }

  std::vector<uint8_t> image_;
};

KtNat32 Count(KtShaderPrototype p, const char *key) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, key, nullptr, &cell), 0u) << key;
  KtNat32 n = 0;
  if (cell.value.ptr) KiCollectionGetCount(static_cast<KtCollection>(cell.value.ptr), KI_INDEX_INSERTION, &n);
  return n;
}

// Without a code info the answer is a marker that equals no expected list, and *extra keeps its
// old value. A null extra text is turned into an empty one, so the two look alike to the caller.
std::vector<std::string> Libraries(KtShaderPrototype p, KtNat32 kind, std::string *extra) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell), 0u);
  auto *info = static_cast<const KtShaderCodeInfo *>(cell.value.ptr);
  std::vector<std::string> names;
  if (!info) return {"<no code info>"};
  for (char **n = info->libraries; n && *n; ++n) names.push_back(*n);
  *extra = info->extra ? info->extra : "";
  return names;
}

TEST_F(PrototypeArchiveTest, ThroughBinaryAndXmlArchivesAndBackToTheSameBytes) {
  KtShaderPrototype p = Lacquer(image_);
  ASSERT_NE(p, nullptr);
  velum_test::PlainArchives plain;
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "xml" : "binary");
    const std::string written = Write(KI_TAG_SHADERDB_PROTOTYPE, p, text);
    // Installed after the write and before the read, so the entries checked are those of the read.
    velum_test::DiagnosticLog::Install();
    _KtKVAObject read = Read(written, text);
    EXPECT_TRUE(velum_test::DiagnosticLog::Entries().empty());
    ASSERT_EQ(read.tag, KI_TAG_SHADERDB_PROTOTYPE);
    auto q = static_cast<KtShaderPrototype>(read.object);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    // Everything written comes back: the same archive again.
    EXPECT_EQ(Write(KI_TAG_SHADERDB_PROTOTYPE, q, text), written);

    KtData cell{};
    ASSERT_EQ(KiShaderPrototypeGetArg(q, "KVD:name", nullptr, &cell), 0u);
    EXPECT_STREQ(cell.value.str, "lacquer");
    const KtData fr = kv_cell_string("fr"), en = kv_cell_string("en");
    ASSERT_EQ(KiShaderPrototypeGetArg(q, "KVD:locale name", &fr, &cell), 0u);
    EXPECT_STREQ(cell.value.str, "laque");
    ASSERT_EQ(KiShaderPrototypeGetArg(q, "KVD:help string", &en, &cell), 0u);
    EXPECT_STREQ(cell.value.str, "A glossy coat");
    EXPECT_EQ(Count(q, "KVD:histories"), 2u);
    EXPECT_EQ(Count(q, "KVD:uniforms"), 1u);
    EXPECT_EQ(Count(q, "KVD:capabilities"), 1u);
    std::string extra;
    EXPECT_EQ(Libraries(q, KI_SHADER_CODE_CG_SHADER, &extra), (std::vector<std::string>{"KVD noise", "KVD wood"}));
    EXPECT_EQ(extra, "\n\n// cg library");  // as written: each directive takes only its own line
    EXPECT_EQ(Libraries(q, KI_SHADER_CODE_OPENGL2_SHADER, &extra), (std::vector<std::string>{"KVD noise"}));
    EXPECT_EQ(extra, "");
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(q, KI_SHADER_ENTRY_FULL, KI_SHADER_CODE_OPENGL2_SHADER, &cell), 0u);
    EXPECT_STREQ(static_cast<const char *>(cell.value.ptr), "void main() { gl_FragColor = vec4(1); }");
    // Lacquer() never filled the scatter slot, only others of this kind; that it answers the image
    // too shows that the bytecode is held once for the prototype and not per slot.
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(q, KI_SHADER_ENTRY_SCATTER, KI_SHADER_CODE_KV_BYTECODE, &cell), 0u);
    ASSERT_NE(cell.value.ptr, nullptr);  // one image for every bytecode slot
    EXPECT_EQ(0, std::memcmp(cell.value.ptr, image_.data(), image_.size()));
    // The version goes in through the second cell and the image comes back in the first. It must
    // be the same pointer as the slot's, not an equal copy.
    KtData adaptor[2] = {{}, kv_cell_word(KI_TYPE_NAT32, kArchive560)};
    ASSERT_EQ(KiShaderPrototypeGetEntryCode(q, KI_SHADER_ENTRY_ADAPTOR, KI_SHADER_CODE_KV_BYTECODE, adaptor), 0u);
    EXPECT_EQ(adaptor[0].value.ptr, cell.value.ptr);
    KiKVAObjectDestroy(&read);
  }
}

// mkdtemp replaces the X characters inside the buffer it is given, so it works on a local string
// whose text is then returned as the folder's real name.
std::string TempDir() {
  std::string dir_in_temp = velum_test::TempName("velum_prototype_XXXXXX");
  char *dir = dir_in_temp.data();
  EXPECT_NE(mkdtemp(dir), nullptr);
  return dir;
}

using velum_test::Shell;

TEST_F(PrototypeArchiveTest, XmllintValidatesTheXmlFormAgainstTheExportedSchema) {
  KtShaderPrototype p = Lacquer(image_);
  ASSERT_NE(p, nullptr);
  const std::string dir = TempDir();
  // Both exports are needed: the XML uses entities such as KI_SHADER_CODE_CG_SHADER, which
  // --loaddtd and --noent resolve through the DTD, while the schema describes the structure.
  ASSERT_EQ(KvKVADTDExport(dir.c_str()), 0u);
  ASSERT_EQ(KvKVAXMLSchemaExport(dir.c_str()), 0u);
  const std::string xsd = dir + "/" + KvKVAXMLSchemaGetFileName();
  // A prototype is a child of the list, so the list is the document the schema validates.
  _gref *list = KiGenericReferenceCreate(p);
  for (KtNat32 flags : {0u, 1u}) {
    const std::string text = Write(KI_TAG_SHADERDB_PROTOTYPES_LIST, list, true, flags);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before xmllint opens it.
    std::ofstream(dir + "/prototype.xml") << text;
    EXPECT_EQ(Shell("cd '" + dir + "' && xmllint --noout --noent --loaddtd --schema '" + xsd + "' prototype.xml"), "")
        << "template mode " << flags;
  }
  KiGenericReferenceDestroy(list, nullptr);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Two prototypes show the two sides of template mode: "bare" has no locale texts and gets samples
// for them, while "lacquer" has methods, used globals and a uniform, and none of these may appear.
TEST_F(PrototypeArchiveTest, TemplateModeWritesSamplesAndNoCode) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "bare", {kArchive560}, {{"colour", Colour(1, 1, 1)}}), 0u);
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "bare");
  const std::string text = Write(KI_TAG_SHADERDB_PROTOTYPE, p, true, 1);
  for (const char *expected :
       {"Use sample LocaleName tag below to specify locale name and shader's name in that locale.",
        "Use sample LocaleHelp tag below to specify locale name and shader's help string in that locale.",
        "shader name in locale", "help string in locale", "\"unknown\""})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  EXPECT_EQ(Lacquer(image_) != nullptr, true);
  const std::string full = Write(KI_TAG_SHADERDB_PROTOTYPE, KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "lacquer"),
                                 true, 1);
  EXPECT_EQ(full.find("<Method"), std::string::npos) << full;
  EXPECT_EQ(full.find("use_globals"), std::string::npos);
  EXPECT_EQ(full.find("u_tint"), std::string::npos);
}

// Each edit of a good XML archive gives no prototype and the diagnostic named.
TEST_F(PrototypeArchiveTest, BadCountsPositionsVersionsAndMethodsAreRefused) {
  KtShaderPrototype p = Lacquer(image_);
  ASSERT_NE(p, nullptr);
  const std::string good = Write(KI_TAG_SHADERDB_PROTOTYPE, p, true);
  // The histories attribute is a run of groups, a count followed by that many positions: "2 1 2 2
  // 3 4" reads as two definitions, 1 and 2, then two more, 3 and 4. With 9 as the last number
  // there is no such position among 0 to 4; with 7 as the second count the array ends before seven
  // positions are read.
  struct Case {
    // The from text has to occur in the good archive. The adaptor case changes 84280064, which is
    // kArchive560, to 84280065, a version that no element of the identity has.
    const char *what, *from, *to;
    KtInt32 diagnostic;  // 0: none expected in particular
  } cases[] = {
      {"a position past the definitions", "histories=\"2 1 2 2 3 4 \"", "histories=\"2 1 2 2 3 9 \"", kHistoriesTag},
      {"a count past the array", "histories=\"2 1 2 2 3 4 \"", "histories=\"2 1 2 7 3 4 \"", kHistoriesTag},
      {"a definition in two histories", "histories=\"2 1 2 2 3 4 \"", "histories=\"2 1 2 2 2 4 \"", kHistoriesTag},
      {"a definition twice in one history", "histories=\"2 1 2 2 3 4 \"", "histories=\"2 1 2 2 4 4 \"", kHistoriesTag},
      {"an empty group", "histories=\"2 1 2 2 3 4 \"", "histories=\"0 2 1 2 \"", kHistoriesTag},
      {"an adaptor of no version", "adaptors=\"84280064 \"", "adaptors=\"84280065 \"", kAdaptor},
      {"native code", "code_class=\"&KI_SHADER_CODE_CG_SHADER;\"", "code_class=\"&KI_SHADER_CODE_NATIVE;\"", kMethod},
      {"a text for a slot no code info owns", "entry_id=\"&KI_SHADER_ENTRY_FULL;\"",
       "entry_id=\"&KI_SHADER_ENTRY_LOAD;\"", kMethod},
      {"a library without quotes", "#kiincludelib &quot;KVD wood&quot;", "#kiincludelib KVD wood", kMethod},
      {"no type_name", "type_name=\"lacquer\"", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    velum_test::DiagnosticLog::Install();
    _KtKVAObject read = Read(Replace(good, c.from, c.to), true);
    EXPECT_EQ(read.object, nullptr);
    if (c.diagnostic) {
      EXPECT_EQ(velum_test::DiagnosticLog::Numbered(c.diagnostic).size(), 1u)
          << ::testing::PrintToString(velum_test::DiagnosticLog::Numbers());
    }
    KiKVAObjectDestroy(&read);
  }
}

// Registration accepts the image without objecting to its import, so Lacquer() succeeds with bytes
// that the read then refuses.
TEST_F(PrototypeArchiveTest, BytecodeTheMachineRefusesIsNotTaken) {
  const std::vector<uint8_t> refused = Image({"velum_test_nobody_registered_this"});
  KtByteCodeProgram *program = nullptr;
  // Checks the premise first: were the machine to accept this image, the read below would have no
  // reason to fail.
  ASSERT_NE(KvByteCodeProgramCreateFromBuffer(refused.data(), refused.size(), &program), 0u);  // the machine's verdict
  KtShaderPrototype p = Lacquer(refused);
  ASSERT_NE(p, nullptr);
  for (bool text : {false, true}) {
    velum_test::DiagnosticLog::Install();
    _KtKVAObject read = Read(Write(KI_TAG_SHADERDB_PROTOTYPE, p, text), text);
    EXPECT_EQ(read.object, nullptr);
    EXPECT_EQ(velum_test::DiagnosticLog::Numbered(kBytecode).size(), 1u);
    KiKVAObjectDestroy(&read);
  }
}

TEST_F(PrototypeArchiveTest, PrototypeListsHoldTheirPrototypes) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "bare", {kArchive560}, {{"colour", Colour(1, 1, 1)}}), 0u);
  void *items[] = {Lacquer(image_), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "bare")};
  _gref *list = KiGenericListCreate(2, items);
  velum_test::PlainArchives plain;
  const std::string written = Write(KI_TAG_SHADERDB_PROTOTYPES_LIST, list, false);
  KiGenericReferenceDestroy(list, nullptr);
  _KtKVAObject read = Read(written, false);
  ASSERT_EQ(read.tag, KI_TAG_SHADERDB_PROTOTYPES_LIST);
  auto *got = static_cast<_gref *>(read.object);
  ASSERT_NE(got, nullptr);
  std::vector<std::string> names;
  // The list is circular and its handle is the last node, so the walk starts at got->next and ends
  // after visiting got itself. For the two items it gives "lacquer", then "bare"; a list of one
  // would stop in the first pass.
  for (_gref *r = got->next;; r = r->next) {
    KtData cell{};
    EXPECT_EQ(KiShaderPrototypeGetArg(static_cast<KtShaderPrototype>(r->item), "KVD:name", nullptr, &cell), 0u);
    names.push_back(cell.value.str);
    if (r == got) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"lacquer", "bare"}));
  EXPECT_EQ(Write(KI_TAG_SHADERDB_PROTOTYPES_LIST, got, false), written);
  KiKVAObjectDestroy(&read);
}

}  // namespace
