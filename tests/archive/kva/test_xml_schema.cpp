// The exported XML schema as xmllint reads it: over the system's own
// vocabulary and a small nested one (a scene of lights holding gels, an
// enumeration and a bit field among the lights' attributes, and a probe of
// vectors, points and bounds) it compiles and validates what the XML writer
// writes, with the exported DTD resolving the names; documents that break
// the vocabulary are refused.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/kva_xml.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kSchemaModule = 202;
constexpr KtNat32 kSchemaScene = (kSchemaModule << 16) | 1, kLight = (kSchemaModule << 16) | 2, kGel = (kSchemaModule << 16) | 3;
constexpr KtNat32 kProbe = (kSchemaModule << 16) | 4;

const KtEnumerationValue kLightKinds[] = {{"Spot", 0}, {"Area", 1}, {"Sun", 2}, {nullptr, 0}};
const KtEnumerationValue kMasks[] = {{"Diffuse", 1}, {"Specular", 4}, {nullptr, 0}};

struct Gel {
  std::string text;
  KtFloat density;
};
struct Light {
  KtNat32 kind, mask;
  std::vector<Gel> gels;
};
struct SchemaScene {
  std::string name;
  std::vector<Light> lights;
  std::vector<Gel> loose;  // gels straight under the scene, which the vocabulary does not allow
};

KtStatus GelWrite(KcWriter *writer, void *object, KcTagAttributes *list) {
  const Gel *gel = static_cast<const Gel *>(object);
  KtData text = kv_cell_string(gel->text.c_str()), density = kv_cell(KI_TYPE_FLOAT);
  density.value.f32 = gel->density;
  const KtStatus status = list->AddAttribute(KI_KVA_CONTENTS, &text, 1) | list->AddAttribute(1, &density, 1);
  return status | KvKVAWriteStartElement(writer, kGel, list);
}

KtStatus LightWrite(KcWriter *writer, void *object, KcTagAttributes *list) {
  Light *light = static_cast<Light *>(object);
  KtData kind = kv_cell_word(KI_TYPE_ENUM, light->kind), mask = kv_cell_word(KI_TYPE_BITFIELD, light->mask);
  KtStatus status = list->AddAttribute(1, &kind, 1) | list->AddAttribute(2, &mask, 1);
  status |= KvKVAWriteStartElement(writer, kLight, list);
  for (Gel &gel : light->gels) status |= KvKVAInterpreterWrite(kGel, writer, 0, 0, &gel);
  return status;
}

KtStatus SchemaSceneWrite(KcWriter *writer, void *object, KcTagAttributes *list) {
  SchemaScene *scene = static_cast<SchemaScene *>(object);
  KtData name = kv_cell_string(scene->name.c_str());
  KtStatus status = list->AddAttribute(1, &name, 1) | KvKVAWriteStartElement(writer, kSchemaScene, list);
  for (Light &light : scene->lights) status |= KvKVAInterpreterWrite(kLight, writer, 0, 0, &light);
  for (Gel &gel : scene->loose) status |= KvKVAInterpreterWrite(kGel, writer, 0, 0, &gel);
  return status;
}

// A probe of values of several numbers: one attribute per type, in the
// order of kProbeTypes.
constexpr KtNat32 kProbeTypes[] = {KI_TYPE_VECTOR, KI_TYPE_COLOUR, KI_TYPE_BOUNDS, KI_TYPE_DOUBLE_VECTOR,
                                   KI_TYPE_DOUBLE_POINT};

KtStatus ProbeWrite(KcWriter *writer, void *, KcTagAttributes *list) {
  KtStatus status = 0;
  KtNat32 id = 1;
  for (KtNat32 type : kProbeTypes) {
    KtData cell = kv_cell(type);
    for (int i = 0; i < 6; ++i) cell.value.f[i] = 0.5f * static_cast<KtFloat>(i + id);
    if (type == KI_TYPE_DOUBLE_VECTOR || type == KI_TYPE_DOUBLE_POINT)
      for (int i = 0; i < 3; ++i) cell.value.d[i] = -1.25 * (i + id);
    status |= list->AddAttribute(id++, &cell, 1);
  }
  return status | KvKVAWriteStartElement(writer, kProbe, list);
}

KtStatus KeepSchemaObject(_KtKVAObject *) { return 0; }

// xmllint's verdict: what it printed, with its exit status when not 0.
std::string Xmllint(const std::string &arguments) {
  std::string out;
  FILE *pipe = popen(("xmllint " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run xmllint";
  char chunk[512];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
  const int status = pclose(pipe);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return code ? out + "(exit " + std::to_string(code) + ")" : out;
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << "\n" << text;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

class XmlSchemaTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    // The io manager brings the value elements whose types the schema names.
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    Declare();
    ASSERT_EQ(KvKVADTDExport(folder_.path().c_str()), 0u);
    ASSERT_EQ(KvKVAXMLSchemaExport(folder_.path().c_str()), 0u);
  }
  void TearDown() override {
    KcTagManager::Terminate();
    velum_test::EngineTest::TearDown();
  }

  void Declare() {
    KcTagIntUser *scene = KvKVAInterpreterDeclare(kSchemaScene, "Scene", 0x08030000u, nullptr, nullptr, SchemaSceneWrite,
                                                  KeepSchemaObject, nullptr, nullptr, nullptr);
    KcTagIntUser *light = KvKVAInterpreterDeclare(kLight, "Light", 0x08030000u, nullptr, nullptr, LightWrite,
                                                  KeepSchemaObject, nullptr, nullptr, nullptr);
    KcTagIntUser *gel = KvKVAInterpreterDeclare(kGel, "Gel", 0x08030000u, nullptr, nullptr, GelWrite, KeepSchemaObject,
                                                nullptr, nullptr, nullptr);
    ASSERT_TRUE(scene && light && gel);
    ASSERT_EQ(scene->DeclareAttribute(1, "name", KI_TYPE_STRING), 0u);
    // Optional with a default: the schema states the default as documents carry it.
    const KtData sun = kv_cell_word(KI_TYPE_ENUM, 2);
    ASSERT_EQ(KvKVAInterpreterDeclareAttributeEx(light, 1, "kind", KI_TYPE_ENUM, 0, &sun), 0u);
    ASSERT_EQ(KvKVAInterpreterDefineEnumerationByObject(light, 1, kLightKinds), 0u);
    ASSERT_EQ(KvKVAInterpreterDeclareAttributeEx(light, 2, "mask", KI_TYPE_BITFIELD, 1, nullptr), 0u);
    ASSERT_EQ(KvKVAInterpreterDefineEnumerationByObject(light, 2, kMasks), 0u);
    ASSERT_EQ(gel->DeclareAttribute(KI_KVA_CONTENTS, "text", KI_TYPE_STRING), 0u);
    ASSERT_EQ(gel->DeclareAttribute(1, "density", KI_TYPE_FLOAT), 0u);
    ASSERT_EQ(KvKVAInterpreterAssignChild(kSchemaScene, kLight), 0u);
    ASSERT_EQ(KvKVAInterpreterAssignChild(kLight, kGel), 0u);
    KcTagIntUser *probe = KvKVAInterpreterDeclare(kProbe, "Probe", 0x08030000u, nullptr, nullptr, ProbeWrite,
                                                  KeepSchemaObject, nullptr, nullptr, nullptr);
    ASSERT_TRUE(probe);
    KtNat32 id = 1;
    for (KtNat32 type : kProbeTypes) {
      ASSERT_EQ(probe->DeclareAttribute(id, ("v" + std::to_string(id)).c_str(), type), 0u);
      ++id;
    }
  }

  // The XML archive of one object, as the archive module writes it.
  static std::string Write(KtNat32 tag, void *object) {
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_TRUE);
    _KtKVAObject record{tag, object};
    EXPECT_FALSE(KI_FAILED(KvKVAWrite(source, &record, 0)));
    void *bytes = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    std::string text(static_cast<const char *>(bytes), n);
    KvKVADestroyDataSource(source);
    return text;
  }

  // xmllint's verdict on text against the exported schema, entities resolved through the exported DTD.
  std::string Validate(const std::string &text) {
    std::ofstream(folder_ / "document.xml") << text;
    return Xmllint("--noout --loaddtd --schema '" + (folder_ / KvKVAXMLSchemaGetFileName()) + "' '" +
                   (folder_ / "document.xml") + "'");
  }

  static SchemaScene Sample() {
    return {"hall <&> \"one\"", {{0, 5, {{"amber", 0.5f}, {"a & b", 2}}}, {2, 1, {}}}, {}};
  }

  velum_test::ScratchFolder folder_;
};

TEST_F(XmlSchemaTest, WrittenArchivesValidate) {
  struct Case {
    const char *what;
    KtNat32 tag;
    SchemaScene scene;
  } cases[] = {
      {"nested elements under a root with children, named values", kSchemaScene, Sample()},
      // The writer gives values without a name in decimal; the open "uid" kind of enumeration needs them.
      {"an enumeration value and bits without names", kSchemaScene, {"x", {{9, 6, {{"", 0}}}, {1, 0, {}}}, {}}},
      {"an empty scene", kSchemaScene, {"", {}, {}}},
      {"a child element as the root", kLight, Sample()},
  };
  for (Case &c : cases) {
    void *object = c.tag == kSchemaScene ? static_cast<void *>(&c.scene) : &c.scene.lights[0];
    const std::string text = Write(c.tag, object);
    EXPECT_EQ(Validate(text), folder_ / "document.xml validates\n") << c.what << "\n" << text;
  }
  // Named values travel as entities, which the validator reads as numbers.
  const std::string text = Write(kSchemaScene, &cases[0].scene);
  EXPECT_NE(text.find("kind=\"&Spot;\""), std::string::npos) << text;
  EXPECT_NE(text.find("mask=\"&Diffuse; | &Specular;\""), std::string::npos) << text;
}

// Vectors, points and bounds of floats and doubles are lists whose length
// counts their numbers.
TEST_F(XmlSchemaTest, ValuesOfSeveralNumbersValidateAsListsOfThem) {
  int probe = 0;
  const std::string text = Write(kProbe, &probe);
  EXPECT_EQ(Validate(text), folder_ / "document.xml validates\n") << text;
  const size_t at = text.find(" v4=\"");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t open = at + 5, close = text.find('"', open);
  const std::string numbers = text.substr(open, close - open);
  ASSERT_EQ(std::count(numbers.begin(), numbers.end(), ' '), 2) << numbers;
  // One number short, or one too many, is refused.
  const std::string two = numbers.substr(0, numbers.rfind(' '));
  for (const std::string &wrong : {two, numbers + " 1"}) {
    const std::string verdict = Validate(Replace(text, numbers, wrong));
    EXPECT_NE(verdict.find("fails to validate"), std::string::npos) << wrong << "\n" << verdict;
    EXPECT_NE(verdict.find("'v4'"), std::string::npos) << verdict;
  }
}

TEST_F(XmlSchemaTest, DocumentsOutsideTheVocabularyAreRefused) {
  SchemaScene sample = Sample();
  const std::string good = Write(kSchemaScene, &sample);
  SchemaScene loose = Sample();
  loose.loose = {{"stray", 1}};
  struct Case {
    const char *what, *error;
    std::string text;
  } cases[] = {
      {"an enumeration name in place of its number", "'kind'", Replace(good, "kind=\"&Spot;\"", "kind=\"Spot\"")},
      {"a negative enumeration value", "'kind'", Replace(good, "kind=\"&Spot;\"", "kind=\"-1\"")},
      {"a missing required attribute", "'mask'", Replace(good, "mask=\"&Diffuse; | &Specular;\"", "")},
      {"an undeclared attribute", "'colour'", Replace(good, "kind=\"&Spot;\"", "colour=\"1\"")},
      {"a child the parent does not allow", "'Gel'", Write(kSchemaScene, &loose)},
      {"an undeclared element", "'Lamp'", Replace(Replace(good, "<Light", "<Lamp"), "</Light>", "</Lamp>")},
  };
  for (const Case &c : cases) {
    const std::string verdict = Validate(c.text);
    EXPECT_NE(verdict.find("fails to validate"), std::string::npos) << c.what << "\n" << verdict;
    EXPECT_NE(verdict.find(c.error), std::string::npos) << c.what << "\n" << verdict;
  }
}

}  // namespace
