// The built-in shader list and what it registers: the list's names are
// unique, the dictionary comes first, the placeholders hold their block and
// the orders other parts of the engine rely on hold; every prototype the
// engine has registered after start-up keeps the invariants of the
// registration protocol, checked as one table over all of them, so each
// library that lands is checked by the same test.
#include <gtest/gtest.h>

#include "ki/colour_ids.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ki/builtin_shaders.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shader_kit.h"
#include "shaderdb/shaderdb_private.h"
#include "shaders/builtin/shader_list.h"
#include "support/engine_fixture.h"

namespace {

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
#define KV_TEST_NAME(library, present, function) names.push_back(#function);
  KV_BUILTIN_SHADERS(KV_TEST_NAME)
#undef KV_TEST_NAME
  return names;
}

std::size_t Position(const std::vector<std::string> &names, const std::string &name) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

TEST(ShaderList, NamesAreUniqueShortAndTheDictionaryComesFirst) {
  const std::vector<std::string> names = ListedNames();
  ASSERT_EQ(names.size(), 277u);
  EXPECT_EQ(names.front(), "kvs_shader_arguments_dictionary");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string &n : names) {
    EXPECT_EQ(n.rfind("kvs_", 0), 0u) << n;
    EXPECT_LE(n.size(), 31u) << n;  // registration names are cut at 31 characters
  }
}

// Orders the engine's other parts state of their own shaders; each chain
// must appear in this order (with others between them).
TEST(ShaderList, TheOrdersOtherPartsRelyOnHold) {
  const std::vector<std::string> names = ListedNames();
  const std::vector<std::vector<std::string>> chains = {
      {"kvs_final_gather_pipeline", "kvs_final_gather_translucency_p", "kvs_infinite_cube_map_interface",
       "kvs_fixed_cube_map_interface", "kvs_infinite_cross_map_interfac", "kvs_fixed_cross_map_interface",
       "kvs_latitude_longitude_map_inte", "kvs_angular_map_interface", "kvs_sphere_map_interface",
       "kvs_none_interface", "kvs_auto_interface", "kvs_cube_map_interface"},
      {"kvs_image_background", "kvs_wrapped_image_colour", "kvs_wrapped_filtered_image_colo",
       "kvs_arbitrary_plane_texture_spa", "kvs_auto_axis_texture_space", "kvs_cylindrical_texture_space",
       "kvs_plain_coverage_transparency", "kvs_constant_reflectance", "kvs_auto_plane_texture_space",
       "kvs_white_balance_tone"},
      {"kvs_real_time_shaded_interface", "kvs_real_time_vector_interface", "kvs_real_time_shaded_and_vector"},
  };
  for (const auto &chain : chains) {
    std::size_t last = 0;
    for (const std::string &n : chain) {
      const std::size_t at = Position(names, n);
      ASSERT_LT(at, names.size()) << n;
      EXPECT_GE(at, last) << n;
      last = at;
    }
  }
  // The placeholders, one per class, are entries 190-200.
  const char *placeholders[] = {"colour", "reflectance", "transparency", "displacement", "texture_space", "foreground",
                                "background", "light", "tone", "postprocess", "interface"};
  for (std::size_t i = 0; i < std::size(placeholders); ++i)
    EXPECT_EQ(names[189 + i], std::string("kvs_unknown_") + placeholders[i]);
}

// ---- invariants of every registered prototype ----

class RegisteredPrototypes : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING}), 0u);
  }
};

std::vector<KtNat32> Capabilities(KtShaderPrototype p) {
  std::vector<KtNat32> out;
  for (KtNat32 i = 0, n = kv_db_count(p->capabilities); i < n; ++i)
    out.push_back(static_cast<KtCollectable *>(kv_db_element(p->capabilities, i))->id);
  return out;
}

TEST_F(RegisteredPrototypes, KeepTheProtocolsInvariants) {
  std::size_t checked = 0;
  const KtNat32 classes = KvShaderClassGetClassesCount();
  for (KtNat32 row = 0; row < classes; ++row) {
    const KtNat32 class_id = KvShaderClassGetByIndex(row);
    KtShaderPrototype *list = nullptr;
    KtNat32 count = 0;
    if (KvShaderGetAllPrototypes(class_id, &list, &count) != 0u) continue;
    std::set<std::string> names;
    for (KtNat32 i = 0; i < count; ++i) {
      KtShaderPrototype p = list[i];
      SCOPED_TRACE(testing::Message() << std::hex << class_id << " " << (p->name ? p->name : "?"));
      ++checked;
      EXPECT_TRUE(names.insert(p->name).second);  // unique in its class
      const std::vector<KtNat32> caps = Capabilities(p);
      ASSERT_FALSE(caps.empty());
      EXPECT_EQ(caps[0], ShaderClassOrdinal(class_id));
      EXPECT_EQ(p->default_flags.words[2] == 3, p->default_flags.words[0] == 1);
      if (class_id == KI_SHADER_CLASS_INTERFACE) {
        ASSERT_GE(caps.size(), 2u);
        if (caps[1] != KI_COLOUR_SPACE_CAPABILITY) {  // the one a control of the colour utilities asks for
          EXPECT_GE(caps[1], 100u);
          EXPECT_LE(caps[1], 199u);
        }
      }
      if (class_id == KI_SHADER_CLASS_LIGHT) {
        EXPECT_NE(p->light_data.words[0], 0u);  // it has light data
        EXPECT_EQ(p->native[KV_DB_N_PREVIEW], nullptr);
        EXPECT_EQ(p->native[KV_DB_N_FULL], nullptr);
      }
      // GPU shaders carry both code kinds, and their texts decode.
      KtData info[2] = {};
      for (KtNat32 k = 0; k < 2; ++k)
        KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_CG_SHADER + k, &info[k]);
      EXPECT_EQ(info[0].value.ptr != nullptr, info[1].value.ptr != nullptr);
      if (!info[0].value.ptr) continue;
      KtShader s = KiShaderCreate(class_id, p->name);
      ASSERT_NE(s, nullptr);
      for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
        const bool library = static_cast<KtShaderCodeInfo *>(info[kind - KI_SHADER_CODE_CG_SHADER].value.ptr)->extra;
        const char *text = nullptr;
        EXPECT_EQ(KvShaderGetSource(s, library ? kind + 98 : kind, &text), 0u);  // 100, 101: a library's source
        EXPECT_TRUE(text && *text) << kind;
      }
      EXPECT_EQ(KiShaderDestroy(s), 0u);
    }
    KiDeallocate(list);
  }
  EXPECT_GE(checked, 11u);  // the placeholders at least
}

// Every class that has a placeholder has it registered once the engine runs,
// post-processes included.
TEST_F(RegisteredPrototypes, EachPlaceholderIsRegistered) {
  for (KtNat32 class_id :
       {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT,
        KI_SHADER_CLASS_TEXTURE_SPACE, KI_SHADER_CLASS_FOREGROUND, KI_SHADER_CLASS_BACKGROUND, KI_SHADER_CLASS_LIGHT,
        KI_SHADER_CLASS_TONE, KI_SHADER_CLASS_POSTPROCESS, KI_SHADER_CLASS_INTERFACE})
    EXPECT_NE(KvShaderExists(class_id, "unknown"), 0) << std::hex << class_id;
}

}  // namespace
