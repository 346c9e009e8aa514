// Light instances wrapped in their generic light (and ended once: wrapper,
// data and shadow, under ASan), the default fall-off functions against their
// inverses, "image" argument references for registry images only, replace,
// compare beyond 32 differences, arguments by id and predefined arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/system_ids.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_lights.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;
constexpr KtVersion kInstanceOld = 0x5060300u;
constexpr KtStatus kInstanceRefusal = KI_STATUS_UNKNOWN_ID;

int shadow_ends = 0;

KtStatus EndShadow(KtGenericLight *light) {
  ++shadow_ends;
  KiDeallocate(light->shadow_map);
  return KI_STATUS_OK;
}

// A light's LOAD entry receives its generic light: it installs method 6 and a shadow map.
KtStatus LightLoad(KtShaderData *data) {
  auto *light = reinterpret_cast<KtGenericLight *>(data);
  light->shadow_map = KiAllocate(24);
  return KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, reinterpret_cast<KtFunc>(&EndShadow));
}

class ShaderInstanceTest : public velum_test::EngineTest {
 protected:
  // A light instance's generic light is the shading module's.
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER, KI_MODULE_SHADERDB, KI_MODULE_SHADING}), 0u);
  }
  void SetUp() override {
    shadow_ends = 0;
    EngineTest::SetUp();
  }
};

TEST_F(ShaderInstanceTest, ALightInstanceIsItsGenericLightAndEndsItOnce) {
  velum_test::Register(KI_SHADER_CLASS_LIGHT, "spot", {kInstanceOld}, {{"intensity", kv_cell_float(1.0f)}});
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "spot");
  KtNat32 words[3] = {KI_LIGHT_KIND_POINT, 0x80, 2};
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, words);
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KVD:light data", nullptr, &cell), 0u);
  cell = kv_cell_function(reinterpret_cast<void *>(&LightLoad));
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_LOAD, KI_SHADER_CODE_NATIVE, &cell), 0u);

  KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
  ASSERT_NE(s, nullptr);
  auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->kind, KI_LIGHT_KIND_POINT);
  EXPECT_EQ(light->type_bit, 0x80u);
  EXPECT_EQ(light->transfer_mode, 2);
  EXPECT_EQ(light->shadow_type, 1);
  EXPECT_EQ(light->transparent_shadow, 8u);
  EXPECT_EQ(light->fall_off_type, 1);
  EXPECT_EQ(KiLightGetMethod(light, KI_LIGHT_METHOD_FALL_OFF), reinterpret_cast<KtFunc>(&KiLightFallOff));
  EXPECT_EQ(light->shader_data, KvShaderGetData(s));
  EXPECT_NE(static_cast<void *>(light), static_cast<void *>(KvShaderGetData(s)));
  EXPECT_EQ(KvShaderDataGetShader(KvShaderGetData(s)), s);

  // Arguments, flags and reset go through the unwrapped data.
  KtData half = kv_cell_float(0.5f);
  ASSERT_EQ(KiShaderSetArg(s, "intensity", &half), 0u);
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "intensity").value.f32, 0.5f);
  EXPECT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(KvShaderGetData(s)->last_reset >= KvShaderGetData(s)->last_change, true);
  // Ending the data through the numbered entries would free the wrapper as data.
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_TERMINATE, nullptr), KI_STATUS_NOT_SUPPORTED);

  KtShader copy = KiShaderCopy(s);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(KiShaderGetData(copy), KiShaderGetData(s));
  EXPECT_FLOAT_EQ(velum_test::Arg(copy, "intensity").value.f32, 0.5f);

  EXPECT_EQ(KiShaderDestroy(copy), 0u);
  EXPECT_EQ(shadow_ends, 1);
  EXPECT_EQ(KiShaderDestroy(s), 0u);  // the shadow ends once; ASan sees wrapper and data freed once
  EXPECT_EQ(shadow_ends, 2);
  EXPECT_EQ(KiLightDestroyShadow(nullptr), 0u);
}

TEST_F(ShaderInstanceTest, LightMethodIdsOutsideTheTableAreRefused) {
  KtGenericLight *light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, 0x200);
  ASSERT_NE(light, nullptr);
  const KtFunc f = reinterpret_cast<KtFunc>(&EndShadow);
  for (KtNat32 id : {0u, 18u, 19u, 20u, 22u, 27u, 28u}) {
    EXPECT_EQ(KiLightSetMethod(light, id, f), 0u) << id;
    EXPECT_EQ(KiLightGetMethod(light, id), f) << id;
  }
  for (KtNat32 id : {23u, 26u, 29u, 1000u}) {
    EXPECT_EQ(KiLightSetMethod(light, id, f), KI_STATUS_BAD_ARGUMENT) << id;
    EXPECT_EQ(KiLightGetMethod(light, id), nullptr) << id;
  }
  // Every accepted id has a slot of its own: setting one leaves the others.
  EXPECT_EQ(KiLightGetMethod(light, 5), nullptr);
  EXPECT_EQ(KiLightGenericLightDestroy(light), nullptr);  // no shadow map: method 6 not called
  EXPECT_EQ(shadow_ends, 0);
}

TEST_F(ShaderInstanceTest, FallOffFunctionsAndTheirInversesMeet) {
  for (KtInt32 type = 2; type <= 7; ++type)
    for (double d : {1.5, 2.0, 10.0, 250.0}) {
      const double f = KiLightFallOff(type, nullptr, d, d * d);
      EXPECT_GT(f, 0.0);
      EXPECT_LE(f, 1.0);
      EXPECT_NEAR(KiLightInverseFallOff(type, nullptr, f), d, 1e-9 * d) << type << " " << d;
    }
  for (KtInt32 type : {4, 5, 6, 7}) EXPECT_EQ(KiLightFallOff(type, nullptr, 0, 0), 1e20) << type;
  for (KtInt32 type : {0, 1, 8}) EXPECT_EQ(KiLightFallOff(type, nullptr, 3, 9), 1.0) << type;
  EXPECT_EQ(KiLightFallOff(6, nullptr, 0.5, 0.25), 1.0);  // no gain inside the unit distance
  EXPECT_EQ(KiLightInverseFallOff(4, nullptr, 0.0), 1e20);
  EXPECT_EQ(KiLightInverseFallOff(3, nullptr, 2.0), 0.0);  // a factor above 1: no distance, not NaN
}

// An image shared by reference count, with its one reference.
KtImage *SharedImage() {
  KtImage *image = KiImageCreate();
  if (image) {
    image->ShareMarker = KI_IMAGE_SHARE_MARKER;
    image->RefCount = 1;
  }
  return image;
}

TEST_F(ShaderInstanceTest, ImageArgumentsCountReferencesOfRegistryImagesOnly) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "textured", {kInstanceOld},
                       {{"image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}});
  KtImage *first = SharedImage(), *second = SharedImage();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(KvImageIsKnown(first));
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "textured");
  ASSERT_NE(s, nullptr);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, first);
  ASSERT_EQ(KiShaderSetArg(s, "image", &cell), 0u);
  EXPECT_EQ(first->RefCount, 2u);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, second);
  ASSERT_EQ(KiShaderSetArg(s, "image", &cell), 0u);
  EXPECT_EQ(first->RefCount, 1u);  // the previous image lost the shader's reference
  EXPECT_EQ(second->RefCount, 2u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(second->RefCount, 1u);  // teardown drops the reference it held
  EXPECT_EQ(KiImageDestroy(second), 0u);
  EXPECT_FALSE(KvImageIsKnown(second));

  // Something that only looks like a shared image is never read as one.
  struct {
    KtImage look_alike;
  } fake{};
  fake.look_alike.ShareMarker = KI_IMAGE_SHARE_MARKER;
  fake.look_alike.RefCount = 7;
  EXPECT_FALSE(KvImageIsKnown(&fake.look_alike));
  s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "textured");
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &fake.look_alike);
  ASSERT_EQ(KiShaderSetArg(s, "image", &cell), 0u);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, first);
  ASSERT_EQ(KiShaderSetArg(s, "image", &cell), 0u);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(fake.look_alike.RefCount, 7u);
  EXPECT_EQ(first->RefCount, 1u);
  EXPECT_EQ(KiImageDestroy(first), 0u);
}

TEST_F(ShaderInstanceTest, ReplaceKeepsTheInstanceAndRefusesWhatItMust) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "plain", {kInstanceOld}, {{"amount", kv_cell_float(1.0f)}});
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "other", {kInstanceOld}, {{"depth", kv_cell_float(3.0f)}});
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderSetId(s, 77), 0u);
  KiShaderIncrementReferenceCount(s);
  DiagnosticRecorder seen;
  struct Case {
    KtShader shader;
    const char *name;
    KtInt32 diagnostic;
  };
  const Case refusals[] = {{nullptr, "other", 631}, {s, nullptr, 1305}, {s, "missing", 632}};
  for (const Case &c : refusals) {
    EXPECT_EQ(KiShaderReplace(c.shader, c.name), kInstanceRefusal) << c.diagnostic;
    EXPECT_EQ(seen.With(c.diagnostic).size(), 1u) << c.diagnostic;
  }
  ASSERT_EQ(KiShaderProtect(s), 0u);
  EXPECT_EQ(KiShaderReplace(s, "other"), kInstanceRefusal);
  EXPECT_EQ(seen.With(1358).size(), 1u);
  EXPECT_EQ(KiShaderGetShaderPrototype(s), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "plain"));
  ASSERT_EQ(KiShaderUnProtect(s), 0u);

  const KtNat32 time = KvShaderCurrentTime();
  EXPECT_EQ(KiShaderReplace(s, "other"), 0u);
  EXPECT_EQ(KiShaderGetShaderPrototype(s), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "other"));
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "depth").value.f32, 3.0f);
  EXPECT_EQ(KiShaderGetId(s), 77u);
  EXPECT_EQ(KvShaderCurrentTime(), time + 1);
  EXPECT_EQ(KiShaderDecrementReferenceCount(s), 1u);  // the use count stayed 2
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(KiShaderGetId(nullptr), 0u);
  EXPECT_EQ(KiShaderSetId(nullptr, 1), kInstanceRefusal);
}

#define A(n) {"a" #n, kv_cell_float(0.0f)}
TEST_F(ShaderInstanceTest, CompareListsEveryDifferenceBeyondThirtyTwo) {
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "wide", {kInstanceOld},
                       {A(0), A(1), A(2), A(3), A(4), A(5), A(6), A(7), A(8), A(9), A(10), A(11), A(12), A(13), A(14), A(15), A(16), A(17), A(18), A(19), A(20), A(21), A(22), A(23), A(24), A(25), A(26), A(27), A(28), A(29), A(30), A(31), A(32), A(33), A(34), A(35), A(36), A(37), A(38), A(39)});
  KtShader a = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wide"), b = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wide");
  ASSERT_TRUE(a && b);
  KtNat32 differs = 9;
  const char *const *list = nullptr;
  EXPECT_EQ(KiShaderCompare(a, b, &differs, &list), 0u);
  EXPECT_EQ(differs, 0u);
  EXPECT_EQ(KiShaderCompare(a, b, &differs, nullptr), 0u);
  EXPECT_EQ(differs, 0u);
  KtData one = kv_cell_float(1.0f);
  ASSERT_EQ(KiShaderSetArg(b, "a7", &one), 0u);
  EXPECT_EQ(KiShaderCompare(a, b, &differs, nullptr), 0u);
  EXPECT_EQ(differs, 1u);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(KiShaderSetArg(b, ("a" + std::to_string(i)).c_str(), &one), 0u);
  ASSERT_EQ(KiShaderCompare(a, b, &differs, &list), 0u);
  ASSERT_EQ(differs, 40u);  // the list grows past 32 names
  std::vector<std::string> listed(list, list + differs);
  EXPECT_EQ(listed.front(), "a0");
  EXPECT_EQ(listed.back(), "a39");

  velum_test::Register(KI_SHADER_CLASS_COLOUR, "other", {kInstanceOld});
  KtShader c = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "other");
  EXPECT_EQ(KiShaderCompare(a, c, &differs, nullptr), 0u);
  EXPECT_EQ(differs, 1u);
  EXPECT_EQ(KiShaderCompare(a, c, &differs, &list), kInstanceRefusal);
  EXPECT_EQ(KiShaderCompare(a, nullptr, &differs, nullptr), kInstanceRefusal);
  for (KtShader s : {a, b, c}) EXPECT_EQ(KiShaderDestroy(s), 0u);
}
#undef A

TEST_F(ShaderInstanceTest, ArgumentsByIdAndPredefinedArguments) {
  // The helper numbers definitions from uid 100 in argument order.
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "ids", {kInstanceOld},
                       {{"first", kv_cell_float(1.0f)},
                        {"reflectance kt", kv_cell_float(0.0f), KI_PARAM_TYPE_PREDEF},
                        {"third", kv_cell_int32(3)}});
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "ids");
  ASSERT_NE(s, nullptr);
  DiagnosticRecorder seen;
  KtData out{};
  ASSERT_EQ(KiShaderGetArgById(s, 102, &out), 0u);
  EXPECT_EQ(out.value.i32, 3);
  KtData seven = kv_cell_int32(7);
  ASSERT_EQ(KiShaderSetArgById(s, 102, &seven), 0u);
  EXPECT_EQ(velum_test::Arg(s, "third").value.i32, 7);
  EXPECT_NE(KiShaderGetArgById(s, 999, &out), 0u);
  EXPECT_EQ(seen.With(1244).size(), 1u);
  EXPECT_NE(KiShaderSetArgById(s, 999, &seven), 0u);
  EXPECT_EQ(seen.With(1245).size(), 1u);
  EXPECT_EQ(KiShaderGetArgById(nullptr, 100, &out), kInstanceRefusal);
  EXPECT_EQ(KiShaderSetArgById(s, 100, nullptr), kInstanceRefusal);
  EXPECT_EQ(seen.With(1240).size() + seen.With(1243).size(), 2u);

  KtBoolean flag = 9;
  KtData kt = kv_cell_float(0.25f);
  ASSERT_EQ(KiShaderSetPredefinedArg(s, "reflectance kt", &kt, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  KtData two = kv_cell_float(2.0f);
  ASSERT_EQ(KiShaderSetPredefinedArg(s, "first", &two, &flag), 0u);  // not predefined: nothing set
  EXPECT_EQ(flag, 0u);
  EXPECT_FLOAT_EQ(velum_test::Arg(s, "first").value.f32, 1.0f);
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "reflectance kt", &out, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_FLOAT_EQ(out.value.f32, 0.25f);
  out = kv_cell_int32(5);
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "absent", &out, &flag), 0u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(out.type, 0u);
  KtBoolean has = 9;
  EXPECT_EQ(KvShaderHasArg(s, "third", &has), 0u);
  EXPECT_EQ(has, 1u);
  EXPECT_EQ(KvShaderHasArg(s, "absent", &has), 0u);
  EXPECT_EQ(has, 0u);
  ASSERT_EQ(KvShaderGetArgByIndex(s, 0, &out), 0u);
  EXPECT_FLOAT_EQ(out.value.f32, 1.0f);
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace

namespace {

KtStatus *status_word = nullptr;

// An entry that raises a bit in the process status word while it runs.
KtStatus RaisesABit(KtShaderData *) {
  *status_word |= 0x40u;
  return KI_STATUS_OK;
}

TEST_F(ShaderInstanceTest, AnEntryTakesTheStatusBitsRaisedWhileItRan) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
  status_word = static_cast<KtStatus *>(cell.value.ptr);
  ASSERT_NE(status_word, nullptr);
  velum_test::Register(KI_SHADER_CLASS_COLOUR, "raising", {kInstanceOld}, {{"amount", kv_cell_float(1.0f)}});
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "raising");
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "raising");
  ASSERT_NE(s, nullptr);
  cell = kv_cell_function(reinterpret_cast<void *>(&RaisesABit));
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_BOUNDS, KI_SHADER_CODE_NATIVE, &cell), 0u);
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_BOUNDS, nullptr), 0x40u);
  EXPECT_EQ(*status_word, 0u);  // taken and cleared
  *status_word = 0x2u;          // a word already raised refuses the entry and stays
  EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_BOUNDS, nullptr), 0x2u);
  EXPECT_EQ(*status_word, 0x2u);
  *status_word = 0;
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace
