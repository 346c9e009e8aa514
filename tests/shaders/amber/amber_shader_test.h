// The Amber shader tests' common ground: an engine of the shader database,
// interfaces and shading modules whose test makes instances by class and
// name (destroyed with the test) and sets their arguments; and what a
// registered prototype holds, read as a client reads it: its collections by
// key ("KVD:parameters", "KVD:histories", "KVD:uniforms"), their elements in
// insertion order and a definition's items. Each read fails the calling
// test when the database refuses it.
#ifndef VELUM_TEST_AMBER_SHADER_TEST_H
#define VELUM_TEST_AMBER_SHADER_TEST_H

#include <gtest/gtest.h>

#include <vector>

#include "ki/collection.h"
#include "ki/ids.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace amber_test {

class ShaderTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    for (KtShader s : shaders_) KiShaderDestroy(s);
    EngineTest::TearDown();
  }
  KtShader MakeOf(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) shaders_.push_back(s);
    return s;
  }
  static void Set(KtShader s, const char *arg, float v) {
    KtData cell = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  KtShaderGlobals *g = nullptr;

 private:
  std::vector<KtShader> shaders_;
};

inline KtData Item(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}

inline KtCollection Collection(KtShaderPrototype p, const char *key) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, key, nullptr, &cell), 0u);
  return static_cast<KtCollection>(cell.value.ptr);
}

inline KtParameterDef Element(KtCollection c, KtNat32 i) {
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e), 0u);
  return static_cast<KtParameterDef>(e);
}

inline KtNat32 Count(KtCollection c) {
  KtNat32 n = 0;
  if (c) KiCollectionGetCount(c, KI_INDEX_INSERTION, &n);
  return n;
}

// A parameter definition as a test writes it from the tables: its name,
// type, flags, version and uid, the standard uid it is marked as standing
// for (0: no mark) and its default (empty: not compared).
struct DefinitionRow {
  const char *name;
  KtNat32 type, flags, version, uid, used_std;
  std::vector<float> fallback;
};

inline void ExpectDefinition(KtParameterDef d, const DefinitionRow &r) {
  EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, r.name);
  EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.type);
  EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
  EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
  EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
  const KtData fallback = Item(d, KI_PARAM_ITEM_DEFAULT);
  for (size_t k = 0; k < r.fallback.size(); ++k) EXPECT_FLOAT_EQ(fallback.value.f[k], r.fallback[k]) << k;
  KtData used{};
  KiParameterGetArg(d, "KVD:used std param uid", nullptr, &used);
  EXPECT_EQ(used.value.n32, r.used_std);
}

// Two instances whose prototypes carry the same Cg and GLSL texts.
inline void ExpectSameGpuTexts(KtShader a, KtShader b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (KtNat32 kind : {KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_CODE_CG_SHADER}) {
    const char *mine = nullptr, *theirs = nullptr;
    ASSERT_EQ(KvShaderGetSource(a, kind, &mine), 0u);
    ASSERT_EQ(KvShaderGetSource(b, kind, &theirs), 0u);
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine, theirs) << kind;
  }
}

}  // namespace amber_test

#endif
