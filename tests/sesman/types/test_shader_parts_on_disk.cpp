// Shader-valued and interface-valued arguments of the engine's own shaders
// through entity files: a "decal" reflectance whose "wrapped square"
// selector and "plain" decal colour have arguments of their own set, and an
// "environment" background (and reflectance) over a "latitude longitude
// map" interface. Each goes through the tagged archive (binary and XML)
// and the decal also through the legacy stream, and is read back argument
// by argument; the XML
// text is held to the archive's element layout (the interface a child
// entity of the background's table argument, its file name an "Arg").
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shader_table_operations.h"
#include "ki/shading_material.h"
#include "sesman/types/types_fixture.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kEngineMaterial = 0x300001u;  // the material entity's engine material
constexpr KtNat32 kLegacyVersion = 0x7030000u;

enum class Form { Binary, Xml, Legacy };
const char *Name(Form f) { return f == Form::Binary ? "binary archive" : f == Form::Xml ? "XML archive" : "legacy stream"; }

class ShaderPartsOnDisk : public velum_test::EntityTypesTest {
 protected:
  // The engine with its shader libraries: the parts are the real shaders.
  void SetUp() override {
    velum_test::AddTestShadersToTable();
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
  }
  static KtShader Make(KtNat32 shader_class, const char *name) {
    KtShader s = KiShaderCreate(shader_class, name);
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  static void Set(KtShader s, const char *name, const KtData &value) {
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(KiShaderSetArg(s, name, &value), 0u) << name;
  }
  static KtShader Part(KtShader s, const char *name) {
    KtData v{};
    return s && KiShaderGetArg(s, name, &v) == 0u ? static_cast<KtShader>(v.value.ptr) : nullptr;
  }
  static std::string Prototype(KtShader s) {
    const char *name = nullptr;
    return s && KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) == 0u && name ? name : "";
  }
  static KtData Value(KtShader s, const char *name) {
    KtData v{};
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  // The entity under a new directory, written in the form and read back:
  // the read copy of the entity (its directory is kept for the tear-down).
  KtEntity RoundTrip(KtEntity e, Form form, std::string *xml = nullptr) {
    KtEntity top = Dir("top", nullptr);
    EXPECT_EQ(kv_sn_entity_place(top, e), 0u);
    KtEntity back = nullptr;
    if (form == Form::Legacy) {
      KtStatus written = 0;
      back = ThroughFile(top, kLegacyVersion, &written);
      EXPECT_FALSE(KI_FAILED(written)) << std::hex << written;
    } else {
      const std::string bytes = form == Form::Xml ? Xml(top) : WriteBytes(top);
      if (xml) *xml = bytes;
      back = ReadArchive(bytes, form == Form::Xml);
    }
    kept_.push_back(top);
    if (!back) return nullptr;
    kept_.push_back(back);
    KtEntity child = OnlyChild(back);
    if (child) KiEntityUpdate(child, 0);
    return child;
  }
  // A part set by hand stays its maker's: the test frees the parts it made
  // once every holder has gone. A part read back is its holder's (and its
  // copies'), a part a table argument makes an entity of that entity's;
  // under the sanitizers either left behind is a leak, freed twice a fault.
  void TearDown() override {
    for (KtEntity e : kept_) Discard(e);
    for (KtShader s : parts_)
      if (s) KiShaderDestroy(s);
    EntityTypesTest::TearDown();
  }
  static KtShader MaterialShader(KtEntity e, KtNat32 shader_class) {
    KtData cell{};
    if (!e || KiEntityGetVariable(e, kEngineMaterial, &cell) != 0u) return nullptr;
    return KiMaterialGetShader(static_cast<KtMaterial>(cell.value.ptr), shader_class);
  }
  static KtShader Working(KtEntity e) {
    KtData cell{};
    return e && KiEntityGetVariable(e, KI_ENTITY_VAR_WORKING_SHADER, &cell) == 0u ? static_cast<KtShader>(cell.value.ptr)
                                                                                    : nullptr;
  }
  KtEntity LabelMaterial();
  std::vector<KtEntity> kept_;
  std::vector<KtShader> parts_;
};

// The square's band, with "t max" set to its own default: an argument set
// at its default is still the user's and must come back.
const std::pair<const char *, KtFloat> kBand[] = {{"s min", -0.4f}, {"s max", 0.4f}, {"t min", -1.4f},
                                                  {"t max", 1.0f},  {"s fuzz", 0.0f}, {"t fuzz", 0.25f}};

KtEntity ShaderPartsOnDisk::LabelMaterial() {
  KtShader decal = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "decal");
  KtShader square = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  KtShader yellow = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  if (!decal || !square || !yellow) {
    for (KtShader s : {decal, square, yellow})
      if (s) KiShaderDestroy(s);
    return nullptr;
  }
  for (auto [name, v] : kBand) {
    const KtData cell = kv_cell_float(v);
    EXPECT_EQ(KiShaderSetArg(square, name, &cell), 0u) << name;
  }
  KtData colour{};
  colour.type = KI_TYPE_COLOUR;
  colour.value.f[0] = 1, colour.value.f[1] = 0.85f, colour.value.f[2] = 0.1f;
  EXPECT_EQ(KiShaderSetArg(yellow, "colour", &colour), 0u);
  for (auto [name, part] : {std::pair{"selector", square}, {"decal colour", yellow}}) {
    const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, part);
    EXPECT_EQ(KiShaderSetArg(decal, name, &cell), 0u) << name;
    parts_.push_back(part);
  }
  KtMaterial m = KiMaterialCreate();
  EXPECT_EQ(KiMaterialSetShader(m, decal), 0u);
  KiShaderDestroy(decal);  // the material keeps its own use
  return KiEntityCreateMaterial("label", m);
}

TEST_F(ShaderPartsOnDisk, ANestedPartsOwnArgumentsComeBackInEveryForm) {
  for (Form form : {Form::Binary, Form::Xml, Form::Legacy}) {
    SCOPED_TRACE(Name(form));
    KtEntity e = LabelMaterial();
    ASSERT_NE(e, nullptr);
    std::string xml;
    KtEntity back = RoundTrip(e, form, &xml);
    ASSERT_NE(back, nullptr);
    if (form == Form::Xml) {
      EXPECT_EQ(SchemaLint(xml), "") << "the parts' \"Shader\" elements inside their \"Arg\"";
    }
    KtShader decal = MaterialShader(back, KI_SHADER_CLASS_REFLECTANCE);
    ASSERT_EQ(Prototype(decal), "decal");
    KtShader square = Part(decal, "selector");
    ASSERT_EQ(Prototype(square), "wrapped square");
    for (auto [name, v] : kBand) EXPECT_EQ(Value(square, name).value.f32, v) << name;
    KtShader yellow = Part(decal, "decal colour");
    ASSERT_EQ(Prototype(yellow), "plain");
    const KtData colour = Value(yellow, "colour");
    EXPECT_EQ(colour.value.f[0], 1.0f);
    EXPECT_EQ(colour.value.f[1], 0.85f);
    EXPECT_EQ(colour.value.f[2], 0.1f);
    // The read parts are their holder's: with a use of the test's own on
    // each, the read entity's going leaves that use the last one.
    KiShaderIncrementReferenceCount(square);
    KiShaderIncrementReferenceCount(yellow);
    Discard(kept_.back());
    kept_.pop_back();
    EXPECT_EQ(KiShaderDecrementReferenceCount(square), 0u) << "the selector freed with its last holder";
    EXPECT_EQ(KiShaderDecrementReferenceCount(yellow), 0u) << "the decal colour freed with its last holder";
  }
}

// The legacy stream's words from the object-stream layout: after the
// argument name "selector" its typed value (type 25, a length, code 52),
// then the part by reference (type 0x100001E, a reference word, a length)
// and its own record: [2 version] [2 class] [6 "wrapped square"]. A part
// written as the null shader would be the reference word 1 and no record.
TEST_F(ShaderPartsOnDisk, ASessionsLegacyStreamHoldsTheNestedPartsRecord) {
  KtEntity e = LabelMaterial();
  ASSERT_NE(e, nullptr);
  kept_.push_back(e);
  KtShader decal = MaterialShader(e, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_EQ(Prototype(decal), "decal");
  const std::string bytes = PlainBytes([&](_KtStream *s) { return kv_sn_shader_encode(decal, s); }, kLegacyVersion);
  const auto word = [&](size_t at) {
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
    return at + 4 <= bytes.size() ? KtNat32(b[0]) << 24 | KtNat32(b[1]) << 16 | KtNat32(b[2]) << 8 | b[3] : 0u;
  };
  const std::string name("selector\0", 9);
  const size_t at = bytes.find(name);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(word(at - 4), 9u) << "the name's length, its zero counted";
  const size_t p = at + name.size();
  EXPECT_EQ(word(p), 25u) << "a typed value";
  EXPECT_EQ(word(p + 8), KtNat32(KI_TYPE_SHADER));
  EXPECT_EQ(word(p + 12), 0x100001Eu) << "the shader by reference";
  EXPECT_NE(word(p + 16), 1u) << "not the null shader";
  const KtNat32 part_length = word(p + 20);
  EXPECT_EQ(word(p + 4), part_length + 16) << "the typed value's body: its code, the part's type, reference and length words";
  EXPECT_EQ(word(p + 24), 2u);
  EXPECT_EQ(word(p + 32), 2u);
  EXPECT_EQ(word(p + 36), KtNat32(KI_SHADER_CLASS_TRANSPARENCY));
  EXPECT_EQ(word(p + 40), 6u);
  const std::string square("wrapped square\0", 15);
  EXPECT_EQ(word(p + 44), 4 + square.size()) << "the string's length prefix";
  EXPECT_EQ(word(p + 48), square.size()) << "its length, the zero counted";
  EXPECT_EQ(bytes.compare(p + 52, square.size(), square), 0) << "the part's prototype name";
  EXPECT_NE(bytes.find(std::string("s min\0", 6), p + 52), std::string::npos) << "its own arguments follow";
}

// An interface-valued argument of a background and of a reflectance, over
// a latitude-longitude map of a file beside the scene.
struct InterfaceCase {
  const char *what, *argument;
  std::function<KtEntity(KtShader holder)> entity;  // the entity holding the shader
  std::function<KtShader(KtEntity)> shader;         // the entity's shader in use
  KtNat32 shader_class;
  const char *holds;  // the XML that holds the map: a table argument's entity, or the argument itself
  bool entity_owns_map;  // the map became an entity of its own, which frees it
};

TEST_F(ShaderPartsOnDisk, AnInterfaceArgumentComesBackThroughTheArchive) {
  const InterfaceCase cases[] = {
      {"background", "environment", [](KtShader s) { return KiEntityCreateBackground("sky", s); }, Working,
       KI_SHADER_CLASS_BACKGROUND, "<ShaderEntityArg", true},
      {"reflectance", "local environment",
       [](KtShader s) {
         KtMaterial m = KiMaterialCreate();
         EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
         KiShaderDestroy(s);
         return KiEntityCreateMaterial("chrome", m);
       },
       [](KtEntity e) { return MaterialShader(e, KI_SHADER_CLASS_REFLECTANCE); }, KI_SHADER_CLASS_REFLECTANCE,
       "name=\"local environment\">", false},
  };
  // Only the archive: both "environment" shaders are newer than every
  // legacy write version, which takes substitutes for them.
  for (const InterfaceCase &c : cases) {
    for (Form form : {Form::Binary, Form::Xml}) {
      SCOPED_TRACE(std::string(c.what) + ", " + Name(form));
      KtShader holder = Make(c.shader_class, "environment");
      KtShader map = Make(KI_SHADER_CLASS_INTERFACE, "latitude longitude map");
      ASSERT_TRUE(holder && map);
      Set(map, "file name", kv_cell_string("sky.png"));
      Set(holder, "use global environment", kv_cell_boolean(0));
      Set(holder, c.argument, kv_cell_pointer(KI_TYPE_INTERFACE, map));
      if (!c.entity_owns_map) parts_.push_back(map);
      KtEntity e = c.entity(holder);
      ASSERT_NE(e, nullptr);
      KiEntityUpdate(e, 0);
      // The shader the entity renders with holds the map: the table names
      // the argument, so the entity gives it on.
      KtShader used = Part(c.shader(e), c.argument);
      ASSERT_EQ(Prototype(used), "latitude longitude map");
      std::string xml;
      KtEntity back = RoundTrip(e, form, &xml);
      ASSERT_NE(back, nullptr);
      KtShader shader = c.shader(back);
      EXPECT_FALSE(Value(shader, "use global environment").value.boolean);
      KtShader read = Part(shader, c.argument);
      ASSERT_EQ(Prototype(read), "latitude longitude map");
      const KtData file = Value(read, "file name");
      ASSERT_EQ(file.type, KtNat32(KI_TYPE_STRING));
      EXPECT_STREQ(file.value.str, "sky.png");
      if (form != Form::Xml) continue;
      // The archive's layout: the holder's table argument holds an entity
      // whose shader is the map (a background), or the argument's "Arg"
      // holds the map's "Shader" (a material's reflectance); the map's file
      // name is a plain "Arg" value.
      const size_t holds = xml.find(c.holds);
      ASSERT_NE(holds, std::string::npos) << xml;
      const size_t map_at = xml.find("type_name=\"latitude longitude map\"", holds);
      ASSERT_NE(map_at, std::string::npos) << xml;
      const size_t file_at = xml.find("name=\"file name\"", map_at);
      ASSERT_NE(file_at, std::string::npos) << xml;
      EXPECT_LT(xml.find("KtString_value=\"sky.png\"", file_at), xml.find("</Arg>", file_at)) << "the file name's own value";
      EXPECT_EQ(SchemaLint(xml), "") << xml;
    }
  }
}

}  // namespace
