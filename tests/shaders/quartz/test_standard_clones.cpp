// The standard-parameter rule the Quartz surfaces register by: a standard
// parameter used at a version the dictionary's definition already has is
// the dictionary's own definition; used at a later version than the
// dictionary's it is a clone at the use's version marked with the standard
// uid it came from ("KVD:used std param uid"); a template is always such a
// clone, under its own uid and default. Shown on fixture shaders whose
// uses are older and newer than the dictionary, then on the surfaces.
#include <gtest/gtest.h>

#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "shaders/quartz/shading_fixture.h"

namespace standard_clones {

// Used at the dictionary's own version, at one past it, and as a template.
constexpr KtVersion kAtIt = KI_STANDARD_PARAM_VERSION, kLater = KI_STANDARD_PARAM_VERSION + 0x10000u;
constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_AMBIENT_FACTOR_ID, kAtIt),
    Standard(KI_PARAM_SPECULAR_FACTOR_ID, kLater),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 59, Float(0.3), kAtIt),
};
constexpr ShaderSpec kFixture = {
    .user_name = "test standard clones",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = kAtIt,
    .params = kParams,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
};

}  // namespace standard_clones

KV_SHADER_ENTRIES(test_standard_clones, standard_clones::kFixture)

namespace {

class StandardCloneTest : public QuartzShadersTest {
 protected:
  static KtParameterDef Dictionary(KtNat32 uid) {
    KtParameterDef d = nullptr;
    EXPECT_EQ(KiDataDictionaryFindDefinition(KiDataDictionaryGet(1), uid, &d), 0u);
    return d;
  }
  static KtNat32 Item(KtParameterDef d, KtNat32 item) {
    KtData cell{};
    EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
    return cell.value.n32;
  }
  // The uid a clone names as its source; 0 for none.
  static KtNat32 Source(KtParameterDef d) {
    KtData cell{};
    return KiParameterGetArg(d, "KVD:used std param uid", nullptr, &cell) == KI_STATUS_OK ? cell.value.n32 : 0;
  }
  KtParameterDef Definition(KtNat32 class_id, const char *shader, const char *name) {
    KtShader s = Make(class_id, shader);
    KtShaderPrototype p = s ? KvShaderPrototypeFromShader(s) : nullptr;
    return p ? KiShaderArgFindFromName(p, name) : nullptr;
  }
};

TEST_F(StandardCloneTest, SharedAtTheDictionarysVersionClonedPastItAndAsTemplates) {
  KtParameterDef ambient = Dictionary(KI_PARAM_AMBIENT_FACTOR_ID), specular = Dictionary(KI_PARAM_SPECULAR_FACTOR_ID);
  ASSERT_TRUE(ambient && specular);
  ASSERT_EQ(Item(ambient, KI_PARAM_ITEM_VERSION), standard_clones::kAtIt) << "the fixture's versions assume it";
  ASSERT_EQ(Item(specular, KI_PARAM_ITEM_VERSION), standard_clones::kAtIt);
  ASSERT_EQ(KvRegisterShaderSpec(&KV_SHADER(test_standard_clones)), 0u);
  const KtNat32 colour = KI_SHADER_CLASS_COLOUR, reflectance = KI_SHADER_CLASS_REFLECTANCE;

  KtParameterDef shared = Definition(colour, "test standard clones", "ambient factor");
  EXPECT_EQ(shared, ambient) << "the dictionary's own definition";
  EXPECT_EQ(Source(shared), 0u);

  KtParameterDef later = Definition(colour, "test standard clones", "specular factor");
  ASSERT_NE(later, nullptr);
  EXPECT_NE(later, specular) << "a clone";
  EXPECT_EQ(Item(later, KI_PARAM_ITEM_VERSION), standard_clones::kLater);
  EXPECT_EQ(Item(later, KI_PARAM_ITEM_UID), KtNat32(KI_PARAM_SPECULAR_FACTOR_ID));
  EXPECT_EQ(Source(later), KtNat32(KI_PARAM_SPECULAR_FACTOR_ID));

  KtParameterDef diffuse = Definition(colour, "test standard clones", "diffuse factor");
  ASSERT_NE(diffuse, nullptr);
  EXPECT_NE(diffuse, Dictionary(KI_PARAM_DIFFUSE_FACTOR_ID));
  EXPECT_EQ(Item(diffuse, KI_PARAM_ITEM_UID), 59u);
  EXPECT_EQ(Source(diffuse), KtNat32(KI_PARAM_DIFFUSE_FACTOR_ID));
  KtShader s = Make(colour, "test standard clones");
  EXPECT_EQ(GetFloat(s, "diffuse factor"), 0.3f) << "the template's own default";

  // The surfaces: plastic's ambient factor is the dictionary's, its diffuse
  // factor a template of the dictionary's under uid 59.
  EXPECT_EQ(Definition(reflectance, "plastic", "ambient factor"), ambient);
  KtParameterDef plastic_diffuse = Definition(reflectance, "plastic", "diffuse factor");
  ASSERT_NE(plastic_diffuse, nullptr);
  EXPECT_EQ(Item(plastic_diffuse, KI_PARAM_ITEM_UID), 59u);
  EXPECT_EQ(Source(plastic_diffuse), KtNat32(KI_PARAM_DIFFUSE_FACTOR_ID));
}

}  // namespace
