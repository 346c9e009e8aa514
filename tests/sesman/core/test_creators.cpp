// The creators of the public entity interface: which shader each creator
// takes (by class, and interface shaders by capability), the type of the
// entity made and its hold on the shader, KiEntityCreateShader's own-class
// exception, table indices that are never taken for shaders, child
// entities made from shader arguments, material and user entities.
#include <cstdint>
#include <string>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/sesman_ids.h"
#include "ki/shader_descriptor.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "notify_recorder.h"
#include "sesman_fixture.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"

namespace {

using Creator = KtEntity (*)(const char *, KtShader);

struct Prototype {
  KtNat32 shader_class;
  const char *name;
  KtNat32 interface_class;  // 0: no capabilities
};

const Prototype kBackground{KI_SHADER_CLASS_BACKGROUND, "test background", 0};
// A light shader the table knows: a light entity keeps its kind by table index.
const Prototype kLight{KI_SHADER_CLASS_LIGHT, "point", 0};
const Prototype kColour{KI_SHADER_CLASS_COLOUR, "test colour", 0};
const Prototype kViewInterface{KI_SHADER_CLASS_INTERFACE, "test view", 123};
const Prototype kSceneInterface{KI_SHADER_CLASS_INTERFACE, "test scene", 108};
// Without "interface data" no view takes it.
const Prototype kDeafViewInterface{KI_SHADER_CLASS_INTERFACE, "test deaf view", 123};

class CreatorsTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    recorder.Install();
    for (const Prototype *p : {&kBackground, &kLight, &kSceneInterface, &kDeafViewInterface}) Register(*p, {});
    // A view interface is told its view through "interface data".
    KtData view{};
    view.type = KI_TYPE_GENERIC_PTR;
    Register(kViewInterface, {{"interface data", view, KI_PARAM_TYPE_PREDEF}});
    Register(kColour, {{"layer", velum_test::Pointer(nullptr, KI_TYPE_SHADER)}});
    // The table gives a light its kind, which a light entity cannot be without.
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
  }
  void Register(const Prototype &p, std::initializer_list<velum_test::PrototypeArgument> arguments) {
    ASSERT_EQ(velum_test::RegisterPrototype(p.shader_class, p.name, {0x8030300u}, arguments), 0u) << p.name;
    if (!p.interface_class) return;
    KtShaderPrototype proto = KiShaderPrototypeFindFromName(p.shader_class, p.name);
    ASSERT_NE(proto, nullptr);
    ASSERT_EQ(KvShaderPrototypeAddCapability(proto, 100), 0u);
    ASSERT_EQ(KvShaderPrototypeAddCapability(proto, p.interface_class), 0u);
  }
  static KtShader Make(const Prototype &p) {
    KtShader s = KiShaderCreate(p.shader_class, p.name);
    EXPECT_NE(s, nullptr) << p.name;
    return s;
  }
  static KtShader ShaderOf(KtEntity e) {
    KtData cell{};
    return KiEntityGetVariable(e, KI_ENTITY_VARIABLE_SHADER, &cell) == 0 ? static_cast<KtShader>(cell.value.ptr)
                                                                           : nullptr;
  }
  velum_test::NotifyRecorder recorder;
};

TEST_F(CreatorsTest, EachCreatorTakesTheShadersOfItsClassAndCapability) {
  const struct {
    const char *creator_name;
    Creator creator;
    const Prototype &shader;
    KtNat32 type;  // 0: refused
  } cases[] = {
      {"Light", KiEntityCreateLight, kBackground, 0},
      // The shader, foreground and background types take only shaders with a
      // table entry, which these have not.
      {"Shader", KiEntityCreateShader, kBackground, 0},
      {"Shader", KiEntityCreateShader, kLight, KI_ENTITY_TYPE_LIGHT},
      {"Shader", KiEntityCreateShader, kColour, 0},
      {"Shader", KiEntityCreateShader, kViewInterface, KI_ENTITY_TYPE_VIEW_CONFIG},  // its interface class
      {"Background", KiEntityCreateBackground, kBackground, 0},
      {"Light", KiEntityCreateLight, kLight, KI_ENTITY_TYPE_LIGHT},
      {"Foreground", KiEntityCreateForeground, kColour, 0},
      {"ToneMap", KiEntityCreateToneMap, kLight, 0},
      {"View", KiEntityCreateView, kViewInterface, KI_ENTITY_TYPE_VIEW_CONFIG},
      {"View", KiEntityCreateView, kSceneInterface, 0},  // lacks capability 123
      {"View", KiEntityCreateView, kDeafViewInterface, 0},  // the view refuses it
      {"View", KiEntityCreateView, kColour, 0},
      {"Scene", KiEntityCreateScene, kSceneInterface, 0},  // not in the shader table: no descriptor for it
      {"Scene", KiEntityCreateScene, kViewInterface, 0},
      {"LightStudio", KiEntityCreateLightStudio, kSceneInterface, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.creator_name) + " of " + c.shader.name);
    KtShader s = Make(c.shader);
    ASSERT_NE(s, nullptr);
    KtEntity e = c.creator("made", s);
    if (!c.type) {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(KiShaderDestroy(s), 0u) << "a refused shader stays the caller's";
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(KiEntityGetType(e, nullptr), c.type);
    if (c.type == KI_ENTITY_TYPE_LIGHT) {  // a light hands out an up-to-date copy; its descriptor holds the shader
      EXPECT_EQ(kv_sn_shader_desc_get_shader(kv_sn_shader_entity_get_shader_desc(e)), s);
    } else if (c.type != KI_ENTITY_TYPE_VIEW_CONFIG) {
      EXPECT_EQ(ShaderOf(e), s) << "the entity holds the shader";
    }
    EXPECT_EQ(kv_sn_entity_handle_destroy(e, 0), 0u) << "and gives it back with its item";
  }
}

TEST_F(CreatorsTest, SmallValuesAreTableIndicesAndNeverRead) {
  // The shader table has no entries here: every index names nothing, and
  // none of these values may be read as a shader.
  const Creator creators[] = {KiEntityCreateShader, KiEntityCreateLight, KiEntityCreateView,
                              KiEntityCreateBackground, KiEntityCreateRadiosityControl};
  for (uintptr_t index : {uintptr_t{1}, uintptr_t{2}, uintptr_t{1209}, uintptr_t{KI_SHADER_INDEX_LAST}})
    for (Creator create : creators)
      EXPECT_EQ(create("indexed", reinterpret_cast<KtShader>(index)), nullptr) << index;
  EXPECT_EQ(KiEntityCreateTextureSpace("indexed", reinterpret_cast<KtShader>(uintptr_t{5})), nullptr);
}

TEST_F(CreatorsTest, MaterialEntitiesHoldTheirMaterial) {
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  KtEntity e = KiEntityCreateMaterial("painted", m);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KiEntityGetType(e, nullptr), KI_ENTITY_TYPE_MATERIAL);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(e, KI_ENTITY_VARIABLE_MATERIAL, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, m);
  EXPECT_EQ(kv_sn_entity_handle_destroy(e, 0), 0u);

  KtEntity fresh = KiEntityCreateMaterial("default", nullptr);
  ASSERT_NE(fresh, nullptr) << "null stands for a new default material";
  ASSERT_EQ(KiEntityGetVariable(fresh, KI_ENTITY_VARIABLE_MATERIAL, &cell), 0u);
  EXPECT_NE(cell.value.ptr, nullptr);
  EXPECT_EQ(kv_sn_entity_handle_destroy(fresh, 0), 0u);
  // A preset's reflectance comes from its fixed table index: each one
  // found in the material with the argument only that shader has, as the
  // preset set it.
  struct Preset { uintptr_t value; const char *argument; KtFloat set; } presets[] = {
      {1, "diffuse factor", 0.75f}, {2, "roughness", 0.025f}, {3, "mirror factor", 0.8f},
      {4, "diffuse factor", 0.75f}, {5, "specular factor", 0.6f}, {7, "brightness", 1.0f}};
  for (const Preset &p : presets) {
    KtEntity made = KiEntityCreateMaterial(nullptr, reinterpret_cast<KtMaterial>(p.value));
    ASSERT_NE(made, nullptr) << p.value;
    ASSERT_EQ(KiEntityGetVariable(made, KI_ENTITY_VARIABLE_MATERIAL, &cell), 0u);
    KtShader reflectance = KiMaterialGetShader(static_cast<KtMaterial>(cell.value.ptr), KI_SHADER_CLASS_REFLECTANCE);
    KtData value{};
    ASSERT_EQ(KiShaderGetArg(reflectance, p.argument, &value), 0u) << p.value;
    EXPECT_FLOAT_EQ(value.value.f32, p.set) << p.value;
    EXPECT_EQ(kv_sn_entity_handle_destroy(made, 0), 0u);
  }
  KtEntity half = KiEntityCreateMaterial(nullptr, reinterpret_cast<KtMaterial>(uintptr_t{4}));
  ASSERT_EQ(KiEntityGetVariable(half, KI_ENTITY_VARIABLE_MATERIAL, &cell), 0u);
  KtData coverage{};
  ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(static_cast<KtMaterial>(cell.value.ptr), KI_SHADER_CLASS_TRANSPARENCY),
                           "coverage", &coverage), 0u);
  EXPECT_FLOAT_EQ(coverage.value.f32, 0.5f) << "the half-covered preset's plain coverage";
  EXPECT_EQ(kv_sn_entity_handle_destroy(half, 0), 0u);
  // The image preset: a "wrapped image" colour placed by "st layout".
  KtEntity image = KiEntityCreateMaterial(nullptr, reinterpret_cast<KtMaterial>(uintptr_t{6}));
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(KiEntityGetVariable(image, KI_ENTITY_VARIABLE_MATERIAL, &cell), 0u);
  auto *material = static_cast<KtMaterial>(cell.value.ptr);
  EXPECT_EQ(velum_test::ShaderName(KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR)), "wrapped image");
  EXPECT_EQ(velum_test::ShaderName(KiMaterialGetTextureSpace(material)), "st layout");
  EXPECT_EQ(kv_sn_entity_handle_destroy(image, 0), 0u);
}

TEST_F(CreatorsTest, AUserEntityNeedsAShaderOfItsClassesPrototype) {
  KtEntityClassRecord *c = KiEntityClassCreateUser("user lamp", kLight.name);
  ASSERT_NE(c, nullptr);
  KtShader light = Make(kLight), background = Make(kBackground);
  EXPECT_EQ(KiEntityCreateUser("u", "user lamp", background), nullptr);
  EXPECT_EQ(KiEntityCreateUser("u", "no such class", light), nullptr);
  EXPECT_EQ(KiEntityCreateUser("u", "directory", light), nullptr) << "not a user class";
  KtEntity e = KiEntityCreateUser("u", "user lamp", light);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KiEntityGetType(e, nullptr), kv_sn_entity_class_get_type(c));
  EXPECT_EQ(ShaderOf(e), light);
  EXPECT_EQ(kv_sn_entity_handle_destroy(e, 0), 0u);
  KiShaderDestroy(background);
}

}  // namespace
