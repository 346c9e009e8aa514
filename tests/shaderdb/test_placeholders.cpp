// Placeholder shaders through the archives and the shading core: a shader
// of each class whose prototype the reading engine lacks is read as a
// placeholder and written back byte for byte; an unknown colour shades as
// the class's "plain", an unknown light lights as 0.3 grey; a "shader data"
// value the placeholder code did not make is neither read nor released.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ki/builtin_shaders.h"
#include "ki/crypto.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace {

constexpr KtVersion k560 = 0x5060300u, k800 = 0x8000300u;

// The classes that have a placeholder.
constexpr KtNat32 kClasses[] = {
    KI_SHADER_CLASS_COLOUR,     KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT,
    KI_SHADER_CLASS_TEXTURE_SPACE, KI_SHADER_CLASS_FOREGROUND, KI_SHADER_CLASS_BACKGROUND, KI_SHADER_CLASS_LIGHT,
    KI_SHADER_CLASS_TONE,       KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_INTERFACE,
};

class PlaceholderTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING, KI_MODULE_OBJECT, KI_MODULE_CRYPTO, KI_MODULE_KVAIO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void Restart() {
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
    SetUp();
  }
  static std::string Write(KtShader shader, KtBoolean text) {
    KcDataSource *source = KvKVACreateDataSourceMemory(text);
    EXPECT_NE(source, nullptr);
    _KtKVAObject record{KI_TAG_SHADER, shader};
    EXPECT_FALSE(KI_FAILED(KvKVAWrite(source, &record, 0)));
    void *bytes = nullptr;
    const KtNat32 n = KvKVADataSourceMemoryGetBuffer(source, &bytes);
    std::string out(static_cast<const char *>(bytes), n);
    KvKVADataSourceRelease(source);
    return out;
  }
  static KtShader Read(const std::string &bytes, KtBoolean text) {
    auto *copy = static_cast<char *>(KiAllocate(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    KcDataSource *source = KvKVACreateDataSourceMemory(text);
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, static_cast<KtNat32>(bytes.size())), 0u);
    _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
    EXPECT_FALSE(KI_FAILED(KvKVARead(source, &record)));
    KvKVADataSourceRelease(source);
    EXPECT_EQ(record.tag, KI_TAG_SHADER);
    return static_cast<KtShader>(record.object);
  }
};

void RegisterVanished(KtNat32 class_id) {
  velum_test::Register(class_id, "vanished", {k560, k800},
                       {{"amount", velum_test::Float(0.5f), 0, 0, k560},
                        {"label", velum_test::Text("plain text"), 0, 0, k800}});
}

// The XML form is compared byte for byte; the binary form is enciphered
// afresh on every write, so it is compared by what an engine that has the
// prototype reads back from it.
TEST_F(PlaceholderTest, AMissingPrototypeOfEachClassIsReadAndRewrittenWhole) {
  for (KtNat32 class_id : kClasses) {
    for (KtBoolean text : {KI_KVA_FORM_TEXT, KI_KVA_FORM_BINARY}) {
      SCOPED_TRACE(testing::Message() << std::hex << class_id << (text ? " XML" : " binary"));
      RegisterVanished(class_id);
      KtShader original = KiShaderCreate(class_id, "vanished");
      ASSERT_NE(original, nullptr);
      KtData amount = kv_cell_float(0.125f), label = kv_cell_string("thread count");
      ASSERT_EQ(KiShaderSetArg(original, "amount", &amount), 0u);
      ASSERT_EQ(KiShaderSetArg(original, "label", &label), 0u);
      const std::string written = Write(original, text);
      EXPECT_EQ(KiShaderDestroy(original), 0u);

      Restart();  // an engine without "vanished"
      KtShader kept = Read(written, text);
      ASSERT_NE(kept, nullptr);
      ASSERT_TRUE(KvShaderIsUnknown(kept));
      KtNat32 stored_class = 0, count = 0;
      KtVersion version = 0;
      const char *name = nullptr;
      const char *const *names = nullptr;
      ASSERT_EQ(KvUnknownShaderEnquire(kept, &stored_class, &version, &name, &count, &names), 0u);
      EXPECT_EQ(stored_class, class_id);
      EXPECT_EQ(version, k800);
      EXPECT_STREQ(name, "vanished");
      const std::string rewritten = Write(kept, text);
      if (text) {
        EXPECT_TRUE(rewritten == written) << written << "\n---\n" << rewritten;
      }
      EXPECT_EQ(KiShaderDestroy(kept), 0u);

      Restart();
      RegisterVanished(class_id);
      KtShader back = Read(rewritten, text);
      ASSERT_NE(back, nullptr);
      EXPECT_FALSE(KvShaderIsUnknown(back));
      KtData got{};
      ASSERT_EQ(KiShaderGetArg(back, "amount", &got), 0u);
      EXPECT_EQ(got.value.f32, 0.125f);
      ASSERT_EQ(KiShaderGetArg(back, "label", &got), 0u);
      EXPECT_STREQ(got.value.str, "thread count");
      EXPECT_EQ(KiShaderDestroy(back), 0u);
      Restart();
    }
  }
}

// The engine's own "plain" colour stands in, with its default white.
TEST_F(PlaceholderTest, AnUnknownColourShadesAsPlain) {
  ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_COLOUR, "plain"));
  KtShader s = KvUnknownShaderCreate(KI_SHADER_CLASS_COLOUR, k800, "marble", nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  g->Co[0] = g->Co[1] = g->Co[2] = 0;
  ASSERT_EQ(KiShaderExecute(s), 0u);
  for (KtFloat c : g->Co) EXPECT_FLOAT_EQ(c, 1.0f);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

TEST_F(PlaceholderTest, AnUnknownLightLightsAsDimGrey) {
  KtShader s = KvUnknownShaderCreate(KI_SHADER_CLASS_LIGHT, k800, "aurora", nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
  ASSERT_NE(light, nullptr);
  for (KtFloat c : light->colour) EXPECT_FLOAT_EQ(c, 0.3f);
  EXPECT_EQ(light->kind, KI_LIGHT_KIND_AMBIENT);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

// A "shader data" that is not a record of the placeholder code (any pointer
// KiShaderSetArg takes) is never read as one nor released.
TEST_F(PlaceholderTest, AForeignShaderDataIsIgnored) {
  KtShader s = KvUnknownShaderCreate(KI_SHADER_CLASS_COLOUR, k800, "marble", nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KvUnknownShaderDataDestroy(s), 0u);  // the record goes; the argument is null
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(s, "shader data", &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr);
  EXPECT_EQ(KvUnknownShaderDataDestroy(s), 0u);  // already null

  KtNat32 foreign[16] = {0x50001u, 0x8000300u, 0, 0, 3, 0, 0, 1};  // looks like a record
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, foreign);
  ASSERT_EQ(KiShaderSetArg(s, "shader data", &cell), 0u);
  KtNat32 class_id = 0;
  EXPECT_NE(KvUnknownShaderEnquire(s, &class_id, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(class_id, 0u);
  KtData value = kv_cell_float(1.0f);
  EXPECT_NE(KvUnknownShaderSetArg(s, "amount", &value), 0u);
  EXPECT_EQ(KvUnknownShaderIncrementDataUseCount(s), 0u);
  EXPECT_EQ(foreign[7], 1u);  // no use count taken on it
  EXPECT_EQ(KvUnknownShaderDataDestroy(s), 0u);
  ASSERT_EQ(KiShaderGetArg(s, "shader data", &cell), 0u);
  EXPECT_EQ(cell.value.ptr, foreign);  // left alone
  ASSERT_EQ(KiShaderReset(s), 0u);     // the uniforms entry takes it for no record
  EXPECT_EQ(KiShaderDestroy(s), 0u);   // and teardown frees nothing of it (the sanitizers watch)
}

// Copies share one record: the first destroyed leaves the copy whole.
TEST_F(PlaceholderTest, CopiesShareTheRecordUntilTheLast) {
  KtShader s = KvUnknownShaderCreate(KI_SHADER_CLASS_TONE, k800, "filmic", nullptr);
  ASSERT_NE(s, nullptr);
  KtData value = kv_cell_string("kept");
  ASSERT_EQ(KvUnknownShaderSetArg(s, "curve", &value), 0u);
  KtShader copy = KiShaderCopy(s);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  KtData got{};
  ASSERT_EQ(KvUnknownShaderGetArg(copy, "curve", &got), 0u);
  EXPECT_STREQ(got.value.str, "kept");
  EXPECT_EQ(KiShaderDestroy(copy), 0u);
}

}  // namespace
