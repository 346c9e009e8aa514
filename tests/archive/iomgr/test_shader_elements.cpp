// Shaders, their arguments and materials through whole archives, binary
// and XML: a few prototypes are registered through the shader database's
// registration protocol (parameters with defaults, a sealed and a
// predefined definition, two versions), shaders and materials are written
// with the archive writer into memory and read back with the object
// reader. Also: archives for an older engine, placeholders for missing
// prototypes, and prototype versions put back after a failure.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/image.h"
#include "ki/jpeg_driver.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/shading_material.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/image_support.h"
#include "support/shader_support.h"
#include "velum_xml_parser.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion k560 = 0x5060300, k800 = 0x8000300, k830 = 0x8030300, k838 = 0x8038301;
constexpr KtNat32 kShaderTag = KI_TAG_SHADER, kMaterialTag = KI_TAG_MATERIAL;
constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR;

using velum_test::Arg;
using velum_test::Colour;
using velum_test::Float;
using velum_test::Pointer;
using velum_test::Register;
using velum_test::Text;

KtVersion ElementVersion(const char *name, KtNat32 class_id = kColour) {
  return velum_test::PrototypeVersion(class_id, name);
}

size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ShaderElementsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_JPEG, KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    RegisterLibrary(kTartan);
  }
  enum Tartan { kNoTartan, kTartan, kOldTartan };
  // The defaults of materials, and the shaders of the tests; "tartan" is
  // missing, or as this engine has it, or an old one whose "scale" is text.
  void RegisterLibrary(Tartan tartan) {
    Register(kColour, "plain", {k560}, {{"colour", Colour(1, 1, 1), 0, 0, k560}});
    Register(KI_SHADER_CLASS_REFLECTANCE, "matte", {k560}, {{"ambient", Float(0.1f), 0, 0, k560}});
    for (KtNat32 c : {KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT, kColour})
      Register(c, "none", {k560}, {});
    if (tartan == kOldTartan) Register(kColour, "tartan", {k560}, {{"scale", Text("wide"), 0, 0, k560}});
    if (tartan == kTartan)
      Register(kColour, "tartan", {k560, k800},
               {{"colour", Colour(1, 0, 0), 0, 0, k560},
                {"scale", Float(1.0f), 0, 0, k560},
                {"label", Text("plain text"), 0, 0, k800}});
    Register(kColour, "satin", {k560},
             {{"colour", Colour(1, 0, 0), 0, 0, k560},
              {"scale", Float(1.0f), 0, 0, k560},
              {"secret", Float(0.5f), KI_PARAM_TYPE_SEALED, 0, k560},
              {"preset", Float(2.0f), KI_PARAM_TYPE_PREDEF, 0, k560},
              {"label", Text("plain text"), 0, 0, k560}});
    // The library's own "decal" holds a colour part of the colour class.
    if (tartan != kNoTartan) {
      ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(kColour, "tartan"), 0), 0u);
    }
    Register(kColour, "tweed", {k560, k838}, {{"scale", Float(1.0f), 0, 0, k560}, {"weave", Float(3.0f), 0, 0, k838}});
    Register(kColour, "velvet", {0x6000300}, {{"pile", Float(1.0f), 0, 0, 0x6000300}});
    Register(KI_SHADER_CLASS_TEXTURE_SPACE, "velvet", {0x6000300}, {});
  }
  void Restart(Tartan tartan) {
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
    EngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    RegisterLibrary(tartan);
  }

  // The archive of one object, as bytes.
  static std::string Write(KtNat32 tag, void *object, KtBoolean text, KtStatus *status = nullptr) {
    KcDataSource *source = KvKVACreateDataSourceMemory(text);
    EXPECT_NE(source, nullptr);
    _KtKVAObject record{tag, object};
    const KtStatus written = KvKVAWrite(source, &record, 0);
    if (status) *status = written;
    else EXPECT_FALSE(KI_FAILED(written)) << std::hex << written;
    void *bytes = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    std::string out(static_cast<const char *>(bytes), n);
    KvKVADataSourceRelease(source);
    return out;
  }
  // Reads the one object of an archive; {-1, null} when none.
  static _KtKVAObject Read(const std::string &bytes, KtBoolean text, KtStatus *status = nullptr) {
    auto *copy = static_cast<char *>(KiAllocate(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    KcDataSource *source = KvKVACreateDataSourceMemory(text);
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, static_cast<KtNat32>(bytes.size())), 0u);
    _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
    const KtStatus read = KvKVARead(source, &record);
    if (status) *status = read;
    KvKVADataSourceRelease(source);
    return record;
  }
  static KtShader ReadShader(const std::string &bytes, KtBoolean text) {
    KtStatus status = 0;
    _KtKVAObject record = Read(bytes, text, &status);
    EXPECT_FALSE(KI_FAILED(status));
    EXPECT_EQ(record.tag, kShaderTag);
    return static_cast<KtShader>(record.object);
  }
  static void SetWriteVersion(KtVersion version) {
    KtData v = kv_cell_enum(version);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_WRITE_VERSION, &v), 0u);
  }
};

// Values, a backslash path and the version survive both forms; in a
// material, the shader comes back in the slot of its class.
TEST_F(ShaderElementsTest, ShaderAndMaterialRoundTripInBothForms) {
  for (KtBoolean text : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtShader tartan = KiShaderCreate(kColour, "tartan");
    ASSERT_NE(tartan, nullptr);
    KtData colour = Colour(0.25f, 0.5f, 0.75f), scale = Float(-3.5f), label = Text("maps\\wool\\red.png");
    ASSERT_EQ(KiShaderSetArg(tartan, "colour", &colour), 0u);
    ASSERT_EQ(KiShaderSetArg(tartan, "scale", &scale), 0u);
    ASSERT_EQ(KiShaderSetArg(tartan, "label", &label), 0u);

    const std::string bytes = Write(kShaderTag, tartan, text);
    if (text) {
      EXPECT_NE(bytes.find("maps/wool/red.png"), std::string::npos) << bytes;
    }
    KtShader back = ReadShader(bytes, text);
    ASSERT_NE(back, nullptr);
    KtBoolean equal = 0;
    KtData got = Arg(back, "colour");
    EXPECT_EQ(KiDataCompare(&got, &colour, &equal), 0u);
    EXPECT_TRUE(equal);
    EXPECT_EQ(Arg(back, "scale").value.f32, -3.5f);
    EXPECT_STREQ(Arg(back, "label").value.str, "maps/wool/red.png");  // stored with forward slashes
    EXPECT_EQ(ElementVersion("tartan"), k800);

    KtMaterial material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(KiMaterialSetShader(material, back), 0u);
    _KtKVAObject record = Read(Write(kMaterialTag, material, text), text);
    ASSERT_EQ(record.tag, kMaterialTag);
    auto copy = static_cast<KtMaterial>(record.object);
    KtShader slot = KiMaterialGetShader(copy, kColour);
    const char *name = nullptr;
    KtNat32 class_id = 0, count = 0;
    const char *const *names = nullptr;
    ASSERT_EQ(KiShaderEnquire(slot, &class_id, &name, &count, &names), 0u);
    EXPECT_STREQ(name, "tartan");
    EXPECT_EQ(Arg(slot, "scale").value.f32, -3.5f);
    ASSERT_EQ(KiShaderEnquire(KiMaterialGetShader(copy, KI_SHADER_CLASS_REFLECTANCE), &class_id, &name, &count,
                              &names),
              0u);
    EXPECT_STREQ(name, "matte");
    EXPECT_EQ(KiMaterialDestroy(copy), 0u);
    EXPECT_EQ(KiMaterialDestroy(material), 0u);
    EXPECT_EQ(KiShaderDestroy(back), 0u);
    EXPECT_EQ(KiShaderDestroy(tartan), 0u);
  }
}

// Which arguments are written: not a default without flags, always a sealed
// definition, never a predefined one; argument flags travel and force the write.
TEST_F(ShaderElementsTest, ArgumentSelection) {
  KtShader satin = KiShaderCreate(kColour, "satin");
  ASSERT_NE(satin, nullptr);
  KtData preset = Float(7.0f), scale = Float(4.0f);
  ASSERT_EQ(KiShaderSetArg(satin, "preset", &preset), 0u);
  ASSERT_EQ(KiShaderSetArg(satin, "scale", &scale), 0u);
  ASSERT_EQ(KiShaderSetArgFlags(satin, "colour", 0x30), 0u);  // at its default, with flags

  const std::string text = Write(kShaderTag, satin, KI_KVA_FORM_TEXT);
  EXPECT_EQ(Count(text, "\"scale\""), 1u) << text;
  EXPECT_EQ(Count(text, "\"colour\""), 1u);
  EXPECT_EQ(Count(text, "\"secret\""), 1u);
  EXPECT_EQ(Count(text, "\"label\""), 0u);
  EXPECT_EQ(Count(text, "\"preset\""), 0u);

  KtShader back = ReadShader(text, KI_KVA_FORM_TEXT);
  ASSERT_NE(back, nullptr);
  KtNat32 flags = 0;
  EXPECT_EQ(KiShaderGetArgFlags(back, "colour", &flags), 0u);
  EXPECT_EQ(flags, 0x30u);
  EXPECT_EQ(Arg(back, "scale").value.f32, 4.0f);
  EXPECT_EQ(Arg(back, "preset").value.f32, 2.0f);
  EXPECT_EQ(KiShaderDestroy(back), 0u);
  EXPECT_EQ(KiShaderDestroy(satin), 0u);
}

// A shader whose prototype this engine lacks is kept as a placeholder and
// written back to the same element.
TEST_F(ShaderElementsTest, MissingPrototypeBecomesAPlaceholderWrittenBackUnchanged) {
  for (KtBoolean text : {KI_KVA_FORM_TEXT, KI_KVA_FORM_BINARY}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    Restart(kTartan);
    KtShader tartan = KiShaderCreate(kColour, "tartan");
    KtData scale = Float(0.125f), label = Text("thread count");
    ASSERT_EQ(KiShaderSetArg(tartan, "scale", &scale), 0u);
    ASSERT_EQ(KiShaderSetArg(tartan, "label", &label), 0u);
    const std::string original = Write(kShaderTag, tartan, text);
    EXPECT_EQ(KiShaderDestroy(tartan), 0u);

    Restart(kNoTartan);
    KtShader kept = ReadShader(original, text);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(KvShaderIsUnknown(kept));
    KtNat32 class_id = 0, count = 0;
    KtVersion version = 0;
    const char *name = nullptr;
    const char *const *names = nullptr;
    ASSERT_EQ(KvUnknownShaderEnquire(kept, &class_id, &version, &name, &count, &names), 0u);
    EXPECT_EQ(class_id, kColour);
    EXPECT_EQ(version, k800);
    EXPECT_STREQ(name, "tartan");
    KtData got{};
    ASSERT_EQ(KvUnknownShaderGetArg(kept, "label", &got), 0u);
    EXPECT_STREQ(got.value.str, "thread count");

    const std::string rewritten = Write(kShaderTag, kept, text);
    if (text) {
      EXPECT_EQ(rewritten, original);
    }
    EXPECT_EQ(KiShaderDestroy(kept), 0u);
    // The binary form compares by its content: read back by the richer engine.
    Restart(kTartan);
    KtShader back = ReadShader(rewritten, text);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(KvShaderIsUnknown(back));
    EXPECT_EQ(Arg(back, "scale").value.f32, 0.125f);
    EXPECT_STREQ(Arg(back, "label").value.str, "thread count");
    EXPECT_EQ(KiShaderDestroy(back), 0u);
  }
}

// Without "version" a shader was written by 5.6.0: the prototype is read at
// that version, where "label" does not exist yet.
TEST_F(ShaderElementsTest, ShaderWithoutVersionReadsAsTheOldestForm) {
  KtShader tartan = KiShaderCreate(kColour, "tartan");
  KtData label = Text("woven"), scale = Float(9.0f);
  ASSERT_EQ(KiShaderSetArg(tartan, "label", &label), 0u);
  ASSERT_EQ(KiShaderSetArg(tartan, "scale", &scale), 0u);
  std::string text = Write(kShaderTag, tartan, KI_KVA_FORM_TEXT);
  EXPECT_EQ(KiShaderDestroy(tartan), 0u);
  const size_t at = text.find("version=\"", text.find("<Shader"));
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, text.find('"', at + 9) + 1 - at);

  velum_test::DiagnosticLog::Install();
  KtShader back = ReadShader(text, KI_KVA_FORM_TEXT);
  ASSERT_NE(back, nullptr);
  const auto warnings = velum_test::DiagnosticLog::Numbered(1456);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].module, 150u);
  EXPECT_EQ(warnings[0].Text(0), "tartan");
  EXPECT_EQ(warnings[0].Text(1), "label");
  EXPECT_EQ(Arg(back, "scale").value.f32, 9.0f);
  EXPECT_STREQ(Arg(back, "label").value.str, "plain text");
  EXPECT_EQ(ElementVersion("tartan"), k800);  // put back after the read
  EXPECT_EQ(KiShaderDestroy(back), 0u);

  // A placeholder keeps the version the element implies.
  Restart(kNoTartan);
  KtShader kept = ReadShader(text, KI_KVA_FORM_TEXT);
  ASSERT_NE(kept, nullptr);
  KtNat32 class_id = 0, count = 0;
  KtVersion version = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  ASSERT_EQ(KvUnknownShaderEnquire(kept, &class_id, &version, &name, &count, &names), 0u);
  EXPECT_EQ(version, k560);
  EXPECT_EQ(KiShaderDestroy(kept), 0u);
}

// 8.3.0 is older than 8.3.8 (major, minor and patch compared): the shader is
// written under the prototype's older version, without the newer argument,
// and the prototype is switched back afterwards.
TEST_F(ShaderElementsTest, OlderWriteVersionSwitchesThePrototypeDownAndBack) {
  ASSERT_EQ(ElementVersion("tweed"), k838);
  SetWriteVersion(k830);
  KtShader tweed = KiShaderCreate(kColour, "tweed");
  KtData weave = Float(5.0f), scale = Float(6.0f);
  ASSERT_EQ(KiShaderSetArg(tweed, "weave", &weave), 0u);
  ASSERT_EQ(KiShaderSetArg(tweed, "scale", &scale), 0u);
  const std::string text = Write(kShaderTag, tweed, KI_KVA_FORM_TEXT);
  EXPECT_EQ(ElementVersion("tweed"), k838);
  EXPECT_EQ(Count(text, "\"scale\""), 1u) << text;
  EXPECT_EQ(Count(text, "\"weave\""), 0u);
  EXPECT_EQ(Arg(tweed, "weave").value.f32, 5.0f);  // the written shader is not changed

  KtShader back = ReadShader(text, KI_KVA_FORM_TEXT);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Arg(back, "scale").value.f32, 6.0f);
  EXPECT_EQ(Arg(back, "weave").value.f32, 3.0f);
  EXPECT_EQ(ElementVersion("tweed"), k838);
  EXPECT_EQ(KiShaderDestroy(back), 0u);

  // "tweed" began at 5.6.0, the oldest form: an older archive gets that form.
  SetWriteVersion(0x5000000);
  EXPECT_EQ(Count(Write(kShaderTag, tweed, KI_KVA_FORM_TEXT), "\"tweed\""), 1u);
  EXPECT_EQ(KiShaderDestroy(tweed), 0u);

  // "velvet" began at 6.0.0: the class's default shader stands in, and a
  // class without one writes nothing.
  KtShader velvet = KiShaderCreate(kColour, "velvet");
  KtShader standin = ReadShader(Write(kShaderTag, velvet, KI_KVA_FORM_BINARY), KI_KVA_FORM_BINARY);
  ASSERT_NE(standin, nullptr);
  const char *name = nullptr;
  KtNat32 class_id = 0, count = 0;
  const char *const *names = nullptr;
  ASSERT_EQ(KiShaderEnquire(standin, &class_id, &name, &count, &names), 0u);
  EXPECT_STREQ(name, "plain");
  EXPECT_EQ(ElementVersion("velvet"), 0x6000300u);
  EXPECT_EQ(KiShaderDestroy(standin), 0u);
  EXPECT_EQ(KiShaderDestroy(velvet), 0u);
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "velvet");
  KtStatus status = 0;
  const std::string nothing = Write(kShaderTag, space, KI_KVA_FORM_TEXT, &status);
  EXPECT_EQ(status, KI_STATUS_FAIL);
  EXPECT_EQ(Count(nothing, "<Shader"), 0u) << nothing;
  EXPECT_EQ(KiShaderDestroy(space), 0u);
}

// A material's "none" shaders are left out: a new material holds its own.
TEST_F(ShaderElementsTest, MaterialWithoutColourShaderHasNoSuchChild) {
  KtMaterial material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  KtShader none = KiShaderCreate(kColour, "none");
  ASSERT_EQ(KiMaterialSetShader(material, none), 0u);
  EXPECT_EQ(KiShaderDestroy(none), 0u);
  const std::string text = Write(kMaterialTag, material, KI_KVA_FORM_TEXT);
  EXPECT_EQ(Count(text, "<Shader"), 1u) << text;
  EXPECT_EQ(Count(text, "\"matte\""), 1u);
  EXPECT_EQ(Count(text, "\"none\""), 0u);
  EXPECT_EQ(KiMaterialDestroy(material), 0u);
}

// One part in two arguments of its holder: read back, whether the archive
// gives it once or twice, every part read goes with the holder.
TEST_F(ShaderElementsTest, APartInTwoArgumentsGoesWithItsHolder) {
  KtShader decal = KiShaderCreate(kColour, "decal");
  KtShader layer = KiShaderCreate(kColour, "tartan");
  ASSERT_TRUE(decal && layer);
  const KtData pointer = Pointer(layer, KI_TYPE_SHADER);
  ASSERT_EQ(KiShaderSetArg(decal, "decal colour", &pointer), 0u);
  ASSERT_EQ(KiShaderSetArg(decal, "base colour", &pointer), 0u);
  for (KtBoolean text : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtShader back = ReadShader(Write(kShaderTag, decal, text), text);
    ASSERT_NE(back, nullptr);
    auto top = static_cast<KtShader>(Arg(back, "decal colour").value.ptr);
    auto base = static_cast<KtShader>(Arg(back, "base colour").value.ptr);
    ASSERT_TRUE(top && base);
    KiShaderIncrementReferenceCount(top);
    if (base != top) KiShaderIncrementReferenceCount(base);
    EXPECT_EQ(KiShaderDestroy(back), 0u);
    EXPECT_EQ(KiShaderDecrementReferenceCount(top), 0u);
    if (base != top) {
      EXPECT_EQ(KiShaderDecrementReferenceCount(base), 0u);
    }
  }
  EXPECT_EQ(KiShaderDestroy(decal), 0u);
  EXPECT_EQ(KiShaderDestroy(layer), 0u);
}

// A shader argument of a "decal" is a shader child, whatever its name.
TEST_F(ShaderElementsTest, DecalPointerArgumentIsAShaderChild) {
  KtShader decal = KiShaderCreate(kColour, "decal");
  KtShader layer = KiShaderCreate(kColour, "tartan");
  KtData scale = Float(8.0f), pointer = Pointer(layer, KI_TYPE_SHADER);
  ASSERT_EQ(KiShaderSetArg(layer, "scale", &scale), 0u);
  ASSERT_EQ(KiShaderSetArg(decal, "decal colour", &pointer), 0u);
  for (KtBoolean text : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    const std::string bytes = Write(kShaderTag, decal, text);
    if (text) {
      EXPECT_EQ(Count(bytes, "<Shader"), 2u) << bytes;
    }
    KtShader back = ReadShader(bytes, text);
    ASSERT_NE(back, nullptr);
    auto inner = static_cast<KtShader>(Arg(back, "decal colour").value.ptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(inner, layer);
    EXPECT_EQ(Arg(inner, "scale").value.f32, 8.0f);
    // The shader read for the argument is the holder's: it goes with it.
    KiShaderIncrementReferenceCount(inner);
    EXPECT_EQ(KiShaderDestroy(back), 0u);
    EXPECT_EQ(KiShaderDecrementReferenceCount(inner), 0u) << "the holder's use went with it";
  }
  EXPECT_EQ(KiShaderDestroy(decal), 0u);
  EXPECT_EQ(KiShaderDestroy(layer), 0u);
}

// A prototype switched for a write or a read gets its own version back even
// when the element fails after the switch.
TEST_F(ShaderElementsTest, PrototypeVersionIsRestoredWhenTheElementFails) {
  // Read: an element of an old "tartan" whose "scale" was text cannot be set.
  Restart(kOldTartan);
  KtShader old = KiShaderCreate(kColour, "tartan");
  KtData wide = Text("very wide");
  ASSERT_EQ(KiShaderSetArg(old, "scale", &wide), 0u);
  const std::string text = Write(kShaderTag, old, KI_KVA_FORM_BINARY);
  EXPECT_EQ(KiShaderDestroy(old), 0u);
  Restart(kTartan);
  KtStatus status = 0;
  _KtKVAObject record = Read(text, KI_KVA_FORM_BINARY, &status);
  EXPECT_EQ(record.object, nullptr);
  KiKVAObjectDestroy(&record);
  EXPECT_EQ(ElementVersion("tartan"), k800);

  // Write: the copy written for 8.3.0 fails on its primitive (no geometry model).
  Register(kColour, "knit", {k560, k838}, {{"primitive", Pointer(nullptr), 0, 0, k560}});
  KtShader knit = KiShaderCreate(kColour, "knit");
  KtData primitive = Pointer(&status);
  ASSERT_EQ(KiShaderSetArg(knit, "primitive", &primitive), 0u);
  SetWriteVersion(k830);
  Write(kShaderTag, knit, KI_KVA_FORM_BINARY, &status);
  EXPECT_TRUE(KI_FAILED(status));
  EXPECT_EQ(ElementVersion("knit"), k838);
  EXPECT_EQ(KiShaderDestroy(knit), 0u);
}

// A sealed shader is nested as a binary archive in the XML form: its
// values never appear as text, and it reads back sealed.
TEST_F(ShaderElementsTest, SealedShaderIsNestedInXml) {
  KtData allow = kv_cell(KI_TYPE_BOOLEAN);
  auto allow_sealed = [&](KtBoolean on) {
    allow.value.boolean = on;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &allow), 0u);
  };
  allow_sealed(1);
  KtShader tartan = KiShaderCreate(kColour, "tartan");
  KtData label = Text("secret recipe");
  ASSERT_EQ(KiShaderSetArg(tartan, "label", &label), 0u);
  ASSERT_EQ(KiShaderSeal(tartan), 0u);
  allow_sealed(0);  // the seal stays; its values can be read for the write
  const std::string text = Write(kShaderTag, tartan, KI_KVA_FORM_TEXT);
  EXPECT_EQ(Count(text, "<EncryptedData"), 1u) << text;
  EXPECT_EQ(Count(text, "secret recipe"), 0u);
  EXPECT_EQ(Count(text, "<Shader"), 0u);
  allow_sealed(1);
  KtShader back = ReadShader(text, KI_KVA_FORM_TEXT);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(KiShaderIsSealed(back));
  EXPECT_TRUE(KiShaderArgIsSealed(back, "label"));
  allow_sealed(0);
  EXPECT_STREQ(Arg(back, "label").value.str, "secret recipe");
  EXPECT_EQ(KiShaderDestroy(back), 0u);
  EXPECT_EQ(KiShaderDestroy(tartan), 0u);
}

// An image argument read with the manager's image gamma on takes the image
// module's gamma when its own is 1, and is marked; with it off it keeps 1.
TEST_F(ShaderElementsTest, ImageArgumentTakesTheReaderGamma) {
  Register(kColour, "picture", {k560}, {{"image", Pointer(nullptr), 0, 0, k560}});
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  KtShader picture = KiShaderCreate(kColour, "picture");
  KtData pointer = Pointer(image);
  ASSERT_EQ(KiShaderSetArg(picture, "image", &pointer), 0u);
  const std::string bytes = Write(kShaderTag, picture, KI_KVA_FORM_BINARY);
  KtData mode{}, gamma{};
  mode.type = KI_TYPE_ENUM;
  mode.value.n32 = 1;
  gamma.type = KI_TYPE_FLOAT;
  gamma.value.f32 = 2.2f;
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA_MODE, &mode), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma), 0u);
  for (KtBoolean on : {0u, 1u}) {
    KtData flag = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_IMAGE_GAMMA, &flag), 0u);
    KtShader back = ReadShader(bytes, KI_KVA_FORM_BINARY);
    ASSERT_NE(back, nullptr);
    auto *read = static_cast<KtImage *>(Arg(back, "image").value.ptr);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(read, image);
    EXPECT_NEAR(read->Gamma, on ? 2.2 : 1.0, 1e-6);
    EXPECT_EQ(read->Flags & KI_IMAGE_FLAG_GAMMA_FROM_READER, KI_IMAGE_FLAG_GAMMA_FROM_READER);
    EXPECT_EQ(KiImageDestroy(read), 0u);  // an argument holds its image without owning it
    EXPECT_EQ(KiShaderDestroy(back), 0u);
  }
  EXPECT_EQ(KiShaderDestroy(picture), 0u);
  EXPECT_EQ(KiImageDestroy(image), 0u);
}

// An object child travels as a plain pointer only for the argument the
// writer gives it: under another pointer argument (here an image moved to
// "lookup") it is refused, the argument stays unset and the image goes
// with its element.
TEST_F(ShaderElementsTest, AnObjectChildGoesOnlyToItsOwnArgument) {
  Register(kColour, "picture", {k560}, {{"image", Pointer(nullptr), 0, 0, k560}, {"lookup", Pointer(nullptr), 0, 0, k560}});
  KtImage *image = velum_test::PatternImage(2, 2);
  ASSERT_NE(image, nullptr);
  KtShader picture = KiShaderCreate(kColour, "picture");
  KtData pointer = Pointer(image);
  ASSERT_EQ(KiShaderSetArg(picture, "image", &pointer), 0u);
  std::string text = Write(kShaderTag, picture, KI_KVA_FORM_TEXT);
  const size_t at = text.find("name=\"image\"");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, std::strlen("name=\"image\""), "name=\"lookup\"");
  KtStatus status = 0;
  _KtKVAObject back = Read(text, KI_KVA_FORM_TEXT, &status);
  EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
  if (back.object) {
    EXPECT_EQ(Arg(static_cast<KtShader>(back.object), "lookup").value.ptr, nullptr);
    EXPECT_EQ(KiShaderDestroy(static_cast<KtShader>(back.object)), 0u);
  }
  EXPECT_EQ(KiShaderDestroy(picture), 0u);
  EXPECT_EQ(KiImageDestroy(image), 0u);
}

// A reader that works on its parent's object refuses a parent of another
// kind with a diagnostic instead of taking that parent's record for its own:
// an image attribute under a material or a shader, an argument under a
// material.
// A shader met again by its "_ref" comes as a second use of the first; a
// value element keeps neither child, so both uses go back with it (the leak
// checker watches this one).
TEST_F(ShaderElementsTest, SharedShaderLeftByItsParentIsReleased) {
  const std::string text =
      "<?xml version='1.0'?>\n<!DOCTYPE KVARoot SYSTEM \"kva7_6r.dtd\">\n<KtVector>\n"
      "<Shader _ref=\"4\" version=\"134218496\" class=\"&KI_SHADER_CLASS_COLOUR;\" type_name=\"weave\">\n"
      "<Arg name=\"label\" KtString_value=\"maps/red.png\">\n</Arg>\n"
      "<Arg name=\"scale\" KtFloat_value=\"1.500000\">\n</Arg>\n</Shader>\n"
      "<Shader _ref=\"4\" version=\"84280064\" class=\"&KI_SHADER_CLASS_REFLECTANCE;\" type_name=\"matte\">\n"
      "</Shader>\n</KtVector>\n";
  KtStatus status = 0;
  _KtKVAObject record = Read(text, KI_KVA_FORM_TEXT, &status);
  EXPECT_FALSE(KI_FAILED(status)) << std::hex << status;
  EXPECT_EQ(record.object, nullptr);  // the vector has no value, and neither shader is its
}

// Tags share reference maps, so an image element may carry the index a
// shader was read under: such an archive (written here by handing the
// writer the first shader where the second's image belongs) is reported
// as damaged in both forms, and the element fails while the rest reads
// (the leak checker watches); an image that two shaders share still reads
// back as one.
TEST_F(ShaderElementsTest, ReferenceToAnObjectOfAnotherKindIsRefused) {
  constexpr KtInt32 kDamagedArchive = 1472;  // the archive module's diagnostic
  Register(kColour, "picture", {k560}, {{"image", Pointer(nullptr), 0, 0, k560}});
  Register(KI_SHADER_CLASS_REFLECTANCE, "glossy", {k560}, {{"image", Pointer(nullptr), 0, 0, k560}});
  KtImage *image = velum_test::PatternImage(4, 3);
  ASSERT_NE(image, nullptr);
  KtShader picture = KiShaderCreate(kColour, "picture"), glossy = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "glossy");
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(glossy, nullptr);
  KtMaterial material = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShader(material, picture) | KiMaterialSetShader(material, glossy), 0u);
  KtData shared = Pointer(image);
  ASSERT_EQ(KiShaderSetArg(picture, "image", &shared), 0u);
  velum_test::DiagnosticLog::Install();
  for (KtBoolean text : {KI_KVA_FORM_BINARY, KI_KVA_FORM_TEXT}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    // The right kind: the second use of the image is a reference to it.
    ASSERT_EQ(KiShaderSetArg(glossy, "image", &shared), 0u);
    _KtKVAObject record = Read(Write(kMaterialTag, material, text), text);
    ASSERT_EQ(record.tag, kMaterialTag);
    auto copy = static_cast<KtMaterial>(record.object);
    const KtData first = Arg(KiMaterialGetShader(copy, kColour), "image");
    const KtData second = Arg(KiMaterialGetShader(copy, KI_SHADER_CLASS_REFLECTANCE), "image");
    ASSERT_NE(first.value.ptr, nullptr);
    EXPECT_EQ(first.value.ptr, second.value.ptr);
    EXPECT_EQ(static_cast<KtImage *>(first.value.ptr)->Width, 4u);
    EXPECT_EQ(KiMaterialDestroy(copy), 0u);
    EXPECT_EQ(KiImageDestroy(static_cast<KtImage *>(first.value.ptr)), 0u);  // the arguments hold it unowned

    // Another kind: the image reference names the colour shader's index.
    KtData foreign = Pointer(picture);
    ASSERT_EQ(KiShaderSetArg(glossy, "image", &foreign), 0u);
    const std::string bytes = Write(kMaterialTag, material, text);
    if (text) {
      const size_t at = bytes.find("<Shader _ref=\"");
      ASSERT_NE(at, std::string::npos) << bytes;
      const std::string index = bytes.substr(at + 14, bytes.find('"', at + 14) - at - 14);
      EXPECT_NE(bytes.find("<KtImage _ref=\"" + index + "\"/>"), std::string::npos) << bytes;
    }
    velum_test::DiagnosticLog::Clear();
    KtStatus status = 0;
    record = Read(bytes, text, &status);
    EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
    // The image element fails and the rest reads: the glossy shader keeps
    // no image rather than the colour shader as one.
    ASSERT_EQ(record.tag, kMaterialTag);
    copy = static_cast<KtMaterial>(record.object);
    const KtData kept = Arg(KiMaterialGetShader(copy, kColour), "image");
    ASSERT_NE(kept.value.ptr, nullptr);
    EXPECT_EQ(static_cast<KtImage *>(kept.value.ptr)->Width, 4u);
    EXPECT_EQ(Arg(KiMaterialGetShader(copy, KI_SHADER_CLASS_REFLECTANCE), "image").value.ptr, nullptr);
    EXPECT_EQ(KiMaterialDestroy(copy), 0u);
    EXPECT_EQ(KiImageDestroy(static_cast<KtImage *>(kept.value.ptr)), 0u);
    const auto damaged = velum_test::DiagnosticLog::Numbered(kDamagedArchive);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].Text(0), "reference to an object of another kind");
  }
  KtData none = Pointer(nullptr);
  KiShaderSetArg(glossy, "image", &none);
  EXPECT_EQ(KiMaterialDestroy(material), 0u);
  EXPECT_EQ(KiShaderDestroy(picture), 0u);
  EXPECT_EQ(KiShaderDestroy(glossy), 0u);
  EXPECT_EQ(KiImageDestroy(image), 0u);
}

TEST_F(ShaderElementsTest, ElementUnderAParentOfAnotherKindIsRefused) {
  KtShader tartan = KiShaderCreate(kColour, "tartan");
  ASSERT_NE(tartan, nullptr);
  KtData scale = Float(7.0f);
  ASSERT_EQ(KiShaderSetArg(tartan, "scale", &scale), 0u);
  KtMaterial material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  const std::string shader_text = Write(kShaderTag, tartan, KI_KVA_FORM_TEXT);
  const std::string material_text = Write(kMaterialTag, material, KI_KVA_FORM_TEXT);
  const std::string image_attribute = "<KtImageAttr name=\"gloss\" KtFloat_width=\"2\">\n</KtImageAttr>\n";
  const std::string argument = "<Arg name=\"scale\" KtFloat_value=\"3\">\n</Arg>\n";
  const struct {
    const char *what;
    const std::string &archive;
    const char *parent;
    std::string child;
    KtNat32 tag, parent_tag;
  } cases[] = {
      {"image attribute under a material", material_text, "<Material", image_attribute, KI_TAG_IMAGE_ATTRIBUTE, kMaterialTag},
      {"image attribute under a shader", shader_text, "<Shader", image_attribute, KI_TAG_IMAGE_ATTRIBUTE, kShaderTag},
      {"argument under a material", material_text, "<Material", argument, KI_TAG_ARG, kMaterialTag},
  };
  velum_test::DiagnosticLog::Install();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.archive;
    const size_t open = text.find('>', text.find(c.parent));
    ASSERT_NE(open, std::string::npos) << text;
    text.insert(open + 1, "\n" + c.child);
    velum_test::DiagnosticLog::Clear();
    KtStatus status = 0;
    _KtKVAObject record = Read(text, KI_KVA_FORM_TEXT, &status);
    const auto refused = velum_test::DiagnosticLog::Numbered(KI_MSG_IOMGR_MISPLACED_ELEMENT);
    ASSERT_EQ(refused.size(), 1u) << text;
    EXPECT_EQ(refused[0].module, KtNat32(KI_MODULE_IOMGR));
    EXPECT_EQ(refused[0].Nat(0), c.tag);
    EXPECT_EQ(refused[0].Nat(1), c.parent_tag);
    if (record.tag == kShaderTag) {
      EXPECT_EQ(Arg(static_cast<KtShader>(record.object), "scale").value.f32, 7.0f);  // its record untouched
    }
    if (record.object) {
      EXPECT_EQ(KiKVAObjectDestroy(&record), 0u);
    }
  }
  EXPECT_EQ(KiMaterialDestroy(material), 0u);
  EXPECT_EQ(KiShaderDestroy(tartan), 0u);
}

}  // namespace
