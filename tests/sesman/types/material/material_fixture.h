// The fixture of the material tests: the entity-type fixture with stand-in
// prototypes of the default material's shaders ("plastic", "none") and of
// colours that scale with the material, read texture coordinates or are
// shown flat, their table entries, a recording material-change hook, and
// helpers for components, shader arguments and the type data.
#ifndef VELUM_TEST_SESMAN_MATERIAL_FIXTURE_H
#define VELUM_TEST_SESMAN_MATERIAL_FIXTURE_H

#include <string>
#include <utility>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/sesman_shader_types.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/types/material/material_private.h"
#include "sesman/types/types_fixture.h"

namespace velum_test {

// Stand-ins and their table indices (the standard table knows "plain" 20,
// the "none"s 47 and 50, "wrapped image" 25 and "st layout" 1209).
constexpr const char *kScaled = "test scaled", *kScaledPair = "test scaled pair", *kCoordinates = "test coordinates";
constexpr const char *kWrappedFlat = "wrapped flat", *kFlatWord = "test flat word";
constexpr KtNat32 kPlasticIndex = 6950, kScaledIndex = 6956, kScaledPairIndex = 6958, kCoordinatesIndex = 6961;
constexpr KtNat32 kWrappedFlatIndex = 6963, kFlatWordIndex = 6965, kPlainIndex = 20, kFlatColourIndex = 25;
constexpr KtNat32 kInterfaceIndex = 6546, kInterfaceScaleIndex = 6552;  // the material interface, "scale"

// Variables of the material type.
constexpr KtNat32 kMaterialOwn = 0x300001u, kPart0 = 0x300004u, kScaleVar = 0x308002u, kNeedsVar = 0x308003u;

inline std::vector<std::pair<KtMaterial, KtNat32>> g_material_changes;
inline void RecordMaterialChange(KtMaterial m, KtNat32 flags) { g_material_changes.emplace_back(m, flags); }

class MaterialTest : public EntityTypesTest {
 protected:
  void SetUp() override {
    AddTestShadersToTable();
    AddToTable("test_material.dat",
               "6950 2 plastic SHADER\n6951 6950 \"ambient factor\" FLOAT\n6952 6950 \"diffuse factor\" FLOAT\n"
               "6953 6950 \"specular factor\" FLOAT\n6954 6950 roughness FLOAT\n6955 6950 \"specular colour\" COLOUR\n"
               "6956 1 \"test scaled\" SHADER\n6957 6956 size FLOAT\n"
               "6958 1 \"test scaled pair\" SHADER\n6959 6958 size FLOAT\n6960 6958 width FLOAT\n"
               "6961 1 \"test coordinates\" SHADER\n6962 6961 colour COLOUR\n"
               "6963 1 \"wrapped flat\" SHADER\n6964 6963 colour COLOUR\n"
               "6965 1 \"test flat word\" SHADER\n6966 6965 colour COLOUR\n");
    SesmanTest::SetUp();
    RegisterMaterialShaders();
    ASSERT_EQ(KiSessionManagerInitialise(ShaderTableStart(0x40)), 0u);
    recorder.Install();
    Install();
    g_material_changes.clear();
    kv_sn_material_change_hook_set(RecordMaterialChange);
  }
  void TearDown() override {
    kv_sn_material_change_hook_set(nullptr);
    EntityTypesTest::TearDown();
  }

  // Registered once a process, before the table's first start, so that
  // their table entries are in force (with the scale flags of the
  // parameters); flag word 0 says which read texture coordinates.
  static void RegisterMaterialShaders() {
    const KtData white = Colour(1, 1, 1);
    const KtNat32 kScale = KI_PARAM_TYPE_SCALE;
    StandIn(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", white}});
    StandIn(KI_SHADER_CLASS_REFLECTANCE, "plastic",
            {{"ambient factor", Float(0.2f)}, {"diffuse factor", Float(0.5f)}, {"specular factor", Float(0.1f)},
             {"roughness", Float(0.1f)}, {"specular colour", Colour(0.5f, 0.5f, 0.5f)}});
    StandIn(KI_SHADER_CLASS_REFLECTANCE, "matte", {{"ambient factor", Float(1)}, {"diffuse factor", Float(1)}});
    StandIn(KI_SHADER_CLASS_TRANSPARENCY, "none", {});
    StandIn(KI_SHADER_CLASS_DISPLACEMENT, "none", {});
    StandIn(KI_SHADER_CLASS_TEXTURE_SPACE, "uv", {});
    StandIn(KI_SHADER_CLASS_COLOUR, kScaled, {{"size", Float(2), kScale}});
    StandIn(KI_SHADER_CLASS_COLOUR, kScaledPair, {{"size", Float(2), kScale}, {"width", Float(3), kScale}});
    for (const auto &[name, word] : {std::pair{kCoordinates, 1u}, std::pair{kWrappedFlat, 3u}, std::pair{kFlatWord, 3u}}) {
      StandIn(KI_SHADER_CLASS_COLOUR, name, {{"colour", white}});
      SetDefaultFlagWord0(KI_SHADER_CLASS_COLOUR, name, word);
    }
    StandIn(KI_SHADER_CLASS_COLOUR, "wrapped image", {{"image", Pointer(nullptr)}, {"file name", Text("")}});
  }
  static void StandIn(KtNat32 shader_class, const char *name, std::initializer_list<PrototypeArgument> arguments) {
    velum_test::StandIn(shader_class, name, arguments);
  }
  static void SetDefaultFlagWord0(KtNat32 shader_class, const char *name, KtNat32 word) {
    KtShaderPrototype p = KiShaderPrototypeFindFromName(shader_class, name);
    ASSERT_NE(p, nullptr) << name;
    KtShaderDefaultFlags flags{};
    flags.words[0] = word;
    KtData cell = Pointer(flags.words);
    ASSERT_EQ(KiShaderPrototypeSetArg(p, "KVD:default flags", nullptr, &cell), 0u);
  }

  // A material of an engine material with these shaders (the engine's
  // default material's for the classes not given).
  static KtEntity Material(std::initializer_list<KtShader> shaders, const char *name = "material") {
    KtMaterial m = KiMaterialCreate();
    for (KtShader s : shaders) {
      EXPECT_NE(s, nullptr);
      if (!s) continue;
      EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
      KiShaderDestroy(s);
    }
    KtEntity e = KiEntityCreateMaterial(name, m);
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtShader Make(KtNat32 shader_class, const char *name, std::initializer_list<std::pair<const char *, KtData>> args = {}) {
    KtShader s = KiShaderCreate(shader_class, name);
    EXPECT_NE(s, nullptr) << name;
    for (const auto &[arg, value] : args) {
      if (s) {
        EXPECT_EQ(KiShaderSetArg(s, arg, &value), 0u) << arg;
      }
    }
    return s;
  }
  // The type data, after a probe that completes a deferred read.
  static KvSnMaterialData *Record(KtEntity e) {
    KiEntityGetVariable(e, KI_ENTITY_ID_PROBE | kScaleVar, nullptr);
    return Data<KvSnMaterialData>(e);
  }
  static KtEntity Part(KtEntity e, int i) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, kPart0 + KtNat32(i), &cell), 0u);
    return static_cast<KtEntity>(cell.value.ptr);
  }
  static KtMaterial Engine(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, kMaterialOwn, &cell), 0u);
    return static_cast<KtMaterial>(cell.value.ptr);
  }
  static std::string Prototype(KtShader s) {
    const char *name = nullptr;
    if (!s || KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) != 0u || !name) return "";
    return name;
  }
  // The prototype of the engine material's shader of the class ("" for none).
  static std::string EngineShader(KtEntity e, KtNat32 shader_class) {
    KtMaterial m = Record(e)->material;
    return Prototype(shader_class == KI_SHADER_CLASS_TEXTURE_SPACE ? KiMaterialGetTextureSpace(m)
                                                                    : KiMaterialGetShader(m, shader_class));
  }
  // Sets an argument of a component (or any shader-backed entity) by table index.
  static KtStatus SetArg(KtEntity e, KtNat32 index, KtData value) {
    return KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, index, &value);
  }
  // The changes the update makes.
  static KtNat32 Update(KtEntity e) {
    KtNat32 changes = 0;
    EXPECT_EQ(kv_sn_material_update(e, 0, &changes), 0u);
    return changes;
  }
  // The flags the hook heard since the last look, ORed.
  static KtNat32 Heard() {
    KtNat32 flags = 0;
    for (const auto &c : g_material_changes) flags |= c.second;
    g_material_changes.clear();
    return flags;
  }
  static std::string Name(KtEntity e) { return e && e->name ? e->name : ""; }
  // The entity's name resolved (a message-id name as its text); "" when unreadable.
  static std::string TextName(KtEntity e) {
    KtData cell{};
    if (!e || KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0u || !cell.value.str) return "";
    std::string name = cell.value.str;
    KiDeallocate(const_cast<char *>(cell.value.str));  // the caller's copy
    return name;
  }
};

}  // namespace velum_test

#endif
