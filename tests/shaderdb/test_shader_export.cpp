// Shaders and materials as export texts, and unsealing: the coreutils
// base64 tool decodes an export text into exactly the bytes the archive
// writer gives for the same object; texts that are not exports, cut short
// or of the other kind import as nothing; without the archive module the
// database exports nothing. The archive call-backs are fetched again at the
// update, so a database installed before the archive module exports too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"
#include "support/temp_folder.h"

namespace {

using velum_test::Colour;
using velum_test::Float;

constexpr KtVersion kExport560 = 0x5060300u;
constexpr KtNat32 kImportKind = 1439;  // the database's diagnostic for a text of the other kind

// The bytes the archive writer gives for one object in a memory source.
std::string ArchiveBytes(KtNat32 tag, void *object) {
  KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
  _KtKVAObject record{tag, object};
  EXPECT_FALSE(KI_FAILED(KvKVAWrite(source, &record, 0)));
  void *bytes = nullptr;
  const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
  std::string out(static_cast<const char *>(bytes), n);
  KvKVADestroyDataSource(source);
  return out;
}

// What `base64 -d` makes of a text; the engine ends its lines with CR LF,
// which the tool does not take, so the CRs go first.
std::string Base64Tool(const std::string &text) {
  std::string path_in_temp = velum_test::TempName("velum_export_XXXXXX");
  char *path = path_in_temp.data();
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  const std::string command = "tr -d '\\r' < " + std::string(path) + " | base64 -d";
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(path);
  return out;
}

std::string Take(char *text) {
  std::string out = text ? text : "";
  KiDeallocate(text);
  return out;
}

// Binary archives are enciphered under fresh keys by default and pages are
// padded from the engine's random generator, so no two writes agree byte
// for byte; the byte comparisons write plain archives from one seed.
template <class F>
std::string Plain(F &&write) {
  KtData none = kv_cell_word(KI_TYPE_BITFIELD, 0), options{}, flags{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_KVA_PAGE_OPTIONS, &options), 0u);
  EXPECT_EQ(KiControlGet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &flags), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_PAGE_OPTIONS, &none), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &none), 0u);
  EXPECT_EQ(KiRandomInitialise(23), 0u);
  std::string out = write();
  EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_PAGE_OPTIONS, &options), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_KVA_ARCHIVE_FLAGS, &flags), 0u);
  return out;
}

class ShaderExportTest : public velum_test::EngineTest {
 protected:
  // The database comes before the archive module: it finds the archive's
  // call-backs at the update that follows the start.
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_SHADERDB, KI_MODULE_SHADING, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    velum_test::Register(KI_SHADER_CLASS_COLOUR, "plain", {kExport560}, {{"colour", Colour(1, 1, 1)}});
    velum_test::Register(KI_SHADER_CLASS_COLOUR, "satin", {kExport560},
                         {{"colour", Colour(1, 0, 0)}, {"scale", Float(1.0f)}, {"gloss", Float(0.5f)}});
    velum_test::Register(KI_SHADER_CLASS_REFLECTANCE, "matte", {kExport560}, {{"ambient", Float(0.1f)}});
    for (KtNat32 c : {KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT, KI_SHADER_CLASS_COLOUR})
      velum_test::Register(c, "none", {kExport560});
  }
  KtShader Satin() {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "satin");
    EXPECT_NE(s, nullptr);
    const KtData scale = Float(2.5f), colour = Colour(0.25f, 0.5f, 0.75f);
    EXPECT_EQ(KiShaderSetArg(s, "scale", &scale), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &colour), 0u);
    return s;
  }
  std::string Export(KtShader s) {
    char *text = nullptr;
    EXPECT_EQ(KiShaderExport(s, &text), 0u);
    return Take(text);
  }
};

TEST_F(ShaderExportTest, TheToolDecodesAShaderTextIntoTheArchiveWritersBytes) {
  KtShader s = Satin();
  const std::string text = Plain([&] { return Export(s); });
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(Base64Tool(text), Plain([&] { return ArchiveBytes(KI_TAG_SHADER, s); }));
  EXPECT_EQ(Plain([&] {
              char *sealed = nullptr;
              EXPECT_EQ(KiShaderExportSealed(s, &sealed), 0u);
              return Take(sealed);
            }),
            text);

  KtShader back = KiShaderImport(text.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_NE(back, s);
  EXPECT_FLOAT_EQ(velum_test::Arg(back, "scale").value.f[0], 2.5f);
  EXPECT_FLOAT_EQ(velum_test::Arg(back, "colour").value.f[2], 0.75f);
  EXPECT_EQ(Plain([&] { return Export(back); }), text);  // the copy writes the same archive
  EXPECT_EQ(KiShaderDestroy(back), 0u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(ShaderExportTest, AMaterialTextRoundTripsAndTheToolAgrees) {
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtShader satin = Satin();
  ASSERT_EQ(KiMaterialSetShader(m, satin), 0u);
  const std::string exported = Plain([&] {
    char *text = nullptr;
    EXPECT_EQ(KiMaterialExport(m, &text), 0u);
    return Take(text);
  });
  EXPECT_EQ(Base64Tool(exported), Plain([&] { return ArchiveBytes(KI_TAG_MATERIAL, m); }));
  KtMaterial back = KiMaterialImport(exported.c_str());
  ASSERT_NE(back, nullptr);
  KtShader colour = KiMaterialGetShader(back, KI_SHADER_CLASS_COLOUR);
  ASSERT_NE(colour, nullptr);
  EXPECT_FLOAT_EQ(velum_test::Arg(colour, "scale").value.f[0], 2.5f);
  EXPECT_EQ(KiMaterialDestroy(back), 0u);
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  EXPECT_EQ(KiShaderDestroy(satin), 0u);
}

// A text of the other kind is read, destroyed (ASan sees the leak if not)
// and answers null with the database's diagnostic.
TEST_F(ShaderExportTest, ATextOfTheOtherKindAnswersNullWithADiagnostic) {
  KtShader s = Satin();
  KtMaterial m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShader(m, s), 0u);
  const std::string shader_text = Export(s);
  char *text = nullptr;
  ASSERT_EQ(KiMaterialExport(m, &text), 0u);
  const std::string material_text = Take(text);
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KiShaderImport(material_text.c_str()), nullptr);
    const auto seen = recorder.With(kImportKind);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].module, KI_MODULE_SHADERDB);
    EXPECT_EQ(seen[0].Nat(0), KI_TAG_MATERIAL);
    EXPECT_EQ(seen[0].Nat(1), KI_TAG_SHADER);
  }
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KiMaterialImport(shader_text.c_str()), nullptr);
    const auto seen = recorder.With(kImportKind);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Nat(0), KI_TAG_SHADER);
  }
  EXPECT_EQ(KiMaterialDestroy(m), 0u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(ShaderExportTest, TextsThatAreNoExportImportAsNothing) {
  KtShader s = Satin();
  const std::string text = Export(s);
  KtShader back = KiShaderImport(text.c_str());
  ASSERT_NE(back, nullptr);
  EXPECT_FLOAT_EQ(velum_test::Arg(back, "scale").value.f[0], 2.5f);
  EXPECT_EQ(KiShaderDestroy(back), 0u);
  char *garbage = nullptr;
  ASSERT_EQ(KiBase64Encode(11, "not archive", &garbage), 0u);
  const std::string not_archive = Take(garbage);
  const struct {
    const char *what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no Base64 at all", "%%%% !!!! ????"},
      {"Base64 of other bytes", not_archive},
      {"cut to half", text.substr(0, text.size() / 2)},
      {"cut by one line", text.substr(0, text.size() - 80)},
      {"first bytes only", text.substr(0, 8)},
  };
  for (const auto &c : cases) EXPECT_EQ(KiShaderImport(c.text.c_str()), nullptr) << c.what;
  EXPECT_EQ(KiShaderImport(nullptr), nullptr);
  EXPECT_EQ(KiMaterialImport(text.substr(0, text.size() / 3).c_str()), nullptr);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(ShaderExportTest, RefusalsOfExportAndSealedImport) {
  char *text = reinterpret_cast<char *>(1);
  EXPECT_EQ(KiShaderExport(nullptr, &text), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(text, nullptr);
  text = reinterpret_cast<char *>(1);
  EXPECT_EQ(KiMaterialExport(nullptr, &text), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(text, nullptr);
  KtShader s = Satin();
  EXPECT_EQ(KiShaderExport(s, nullptr), KI_STATUS_UNKNOWN_ID);
  const std::string exported = Export(s);
  KtShader out = nullptr;
  EXPECT_EQ(KiShaderImportSealed(&out, exported.c_str()), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// Without the archive module nothing can be written: the call-backs are not there.
class ShaderExportWithoutArchiveTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_CRYPTO}), 0u);
  }
};

TEST_F(ShaderExportWithoutArchiveTest, ExportIsNotSupportedAndImportGivesNothing) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "plain", {kExport560}, {{"colour", Colour(1, 1, 1)}});
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(s, nullptr);
  char *text = nullptr;
  EXPECT_EQ(KiShaderExport(s, &text), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(KiShaderImport("U2hhZGVy"), nullptr);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// Unsealing: two arguments sealed share one clone; clearing the first keeps
// it, clearing the second brings the registered prototype back.
class ShaderUnsealTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u); }
};

TEST_F(ShaderUnsealTest, ClearingTheLastSealReturnsToTheRegisteredPrototype) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "satin", {kExport560}, {{"scale", Float(1.0f)}, {"gloss", Float(0.5f)}});
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &on), 0u);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "satin");
  KtShader other = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "satin");
  const KtShaderPrototype registered = KiShaderGetShaderPrototype(s);
  ASSERT_EQ(KiShaderArgSeal(s, "scale"), 0u);
  const KtShaderPrototype clone = KiShaderGetShaderPrototype(s);
  ASSERT_NE(clone, registered);
  ASSERT_EQ(KiShaderArgSeal(s, "gloss"), 0u);
  EXPECT_EQ(KiShaderGetShaderPrototype(s), clone);
  EXPECT_FALSE(KiShaderIsSealed(other));

  EXPECT_EQ(KvShaderArgUnSeal(s, "scale"), 0u);
  EXPECT_EQ(KiShaderGetShaderPrototype(s), clone);
  EXPECT_FALSE(KiShaderArgIsSealed(s, "scale"));
  EXPECT_TRUE(KiShaderArgIsSealed(s, "gloss"));
  EXPECT_EQ(KvShaderArgUnSeal(s, "gloss"), 0u);
  EXPECT_EQ(KiShaderGetShaderPrototype(s), registered);
  EXPECT_FALSE(KiShaderIsSealed(s));

  EXPECT_EQ(KvShaderArgUnSeal(s, "no such"), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KvShaderArgUnSeal(nullptr, "gloss"), 0u);
  EXPECT_EQ(KvShaderUnSeal(nullptr), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiShaderSeal(s), 0u);
  EXPECT_TRUE(KiShaderIsSealed(s));
  EXPECT_EQ(KvShaderUnSeal(s), 0u);
  EXPECT_EQ(KiShaderGetShaderPrototype(s), registered);
  EXPECT_EQ(KiShaderDestroy(other), 0u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace
