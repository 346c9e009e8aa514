// The five basic lights as the engine's start registers them: what each
// registers (against the tables of their definition, written out here),
// and what they give a shading point against closed forms: the inverse
// square law and photometric units of the point light, the cosine law of
// the distant light, the spot's cone, band and weighted solid angle
// (against scipy's quadrature, spot_integral_cases.txt), the eye light in
// perspective and orthographic views; and the faults they mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/status.h"
#include "ki/view.h"
#include "shaders/quartz/standard_params.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"

namespace quartz_lights_test {

constexpr double kPi = 3.14159265358979323846;

class LightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    quartz_test::EnsureStandardParams();
  }
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtShader Make(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made_.push_back(s);
    return s;
  }
  static void Set(KtShader s, const char *name, KtData value) {
    ASSERT_EQ(KiShaderSetArg(s, name, &value), 0u) << name;
  }
  static void SetPoint(KtShader s, const char *name, double x, double y, double z) {
    Set(s, name, kv_cell_triple(KI_TYPE_POINT, KtFloat(x), KtFloat(y), KtFloat(z)));
  }
  // The record after a reset, completed as a render completes it.
  static KtGenericLight *Reset(KtShader s) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
    EXPECT_NE(light, nullptr);
    if (light) KiLightGenericLightInitialise(light);
    return light;
  }
  // The visible sample of the light at P (N null: no normal), fall-off
  // applied, or null.
  static KtLightSample *Light(KtGenericLight *light, const KtFloat P[3], const KtFloat *N) {
    KtLightSample *out = nullptr;
    EXPECT_EQ(KvLightPointIlluminate(light, 0, nullptr, nullptr, P, N, 0, 0, 0, &out, nullptr), 0u);
    return out;
  }
  // The uniforms entry run again without a change (after a direct write
  // into an argument cell, as an old file or a bypassing caller leaves it).
  static KtGenericLight *Uniforms(KtShader s) {
    KtData entry{};
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, &entry), 0u);
    auto f = reinterpret_cast<KtStatus (*)(KtShaderData *)>(entry.value.func);
    EXPECT_NE(f, nullptr);
    auto *light = static_cast<KtGenericLight *>(KiShaderGetData(s));
    if (f) f(reinterpret_cast<KtShaderData *>(light));
    return light;
  }
  static std::array<KtFloat, 3> Power(KtShader s, KtNat32 *per_area = nullptr) {
    std::array<KtFloat, 3> p{};
    KtNat32 flag = 0;
    EXPECT_EQ(KiLightEvaluatePower(s, p.data(), &flag), 0u);
    if (per_area) *per_area = flag;
    return p;
  }
  template <class F>
  static F Method(KtGenericLight *light, KtNat32 id) {
    return reinterpret_cast<F>(KiLightGetMethod(light, id));
  }
  std::vector<KtShader> made_;
};

// ---- registration ----

KtShaderPrototype Prototype(const char *name) { return KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, name); }

KtCollection Collection(KtShaderPrototype p, const char *name) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, name, nullptr, &cell), 0u) << name;
  return static_cast<KtCollection>(cell.value.ptr);
}
KtNat32 Count(KtShaderPrototype p, const char *name) {
  KtNat32 n = 0;
  EXPECT_EQ(KiCollectionGetCount(Collection(p, name), KI_INDEX_INSERTION, &n), 0u);
  return n;
}
KtParameterDef Element(KtShaderPrototype p, const char *name, KtNat32 i) {
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(Collection(p, name), KI_INDEX_INSERTION, i, &e), 0u);
  return static_cast<KtParameterDef>(e);
}
KtData Item(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}

// Light data, default flags, globals, capabilities, GPU libraries and
// methods of the five lights.
TEST_F(LightsTest, EachLightRegistersWhatItIs) {
  const struct {
    const char *name;
    KtInt32 kind;
    KtNat32 type_bit, first_flag, load_word;
    std::vector<const char *> globals;
    bool capability_200;
    const char *library;  // null: none
    std::vector<KtNat32> methods;
    KtNat32 params, histories, uniforms;
  } lights[] = {
      {"ambient", 1, 0x8, 0, 0x20000, {}, false, nullptr, {}, 3, 1, 1},
      {"eye", 2, 0x100, 3, 0x28D8003, {"E", "unitI", "modI", "sample_type"}, false, nullptr, {0, 3}, 3, 1, 1},
      {"distant", 2, 0x40, 0, 0x24D0003, {}, true, "KVD shadow", {0, 3, 4, 6, 20, 21, 22}, 23, 7, 10},
      // The database keeps the obsolete "forwards" out of the parameters.
      {"spot", 2, 0x80, 0, 0x24D0003, {}, false, "KVD shadow", {0, 3, 4, 6, 20, 21, 22}, 29 - 1, 8, 14},
      {"point", 2, 0x20, 0, 0x20D0003, {}, false, nullptr, {0, 3, 4, 6, 20, 21, 22}, 24 - 1, 7, 4},
  };
  for (const auto &l : lights) {
    SCOPED_TRACE(l.name);
    KtShaderPrototype p = Prototype(l.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Count(p, "KVD:parameters"), l.params);
    EXPECT_EQ(Count(p, "KVD:histories"), l.histories);
    EXPECT_EQ(Count(p, "KVD:uniforms"), l.uniforms);
    KtShader s = Make(l.name);
    ASSERT_NE(s, nullptr);
    KtGenericLight *light = Reset(s);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->kind, l.kind);
    EXPECT_EQ(light->type_bit, l.type_bit);
    EXPECT_EQ(light->transfer_mode, 1);
    const KtNat32 flags[4] = {l.first_flag, 0, 4, 35};
    for (KtNat32 i = 0; i < 4; ++i) {
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, flags[i]) << "word " << i;
    }
    KtNat32 word7 = 0;
    ASSERT_EQ(KiShaderGetFlags(s, 7, &word7), 0u);
    EXPECT_EQ(word7 & l.load_word, l.load_word);
    for (const char *g : {"E", "unitI", "modI", "sample_type"}) {
      const bool wanted = std::find_if(l.globals.begin(), l.globals.end(),
                                       [g](const char *x) { return std::strcmp(x, g) == 0; }) != l.globals.end();
      EXPECT_EQ(KiShaderGetGlobalUse(s, g) != 0, wanted) << g;
    }
    for (auto [capability, wanted] : {std::pair{7u, true}, std::pair{200u, l.capability_200}}) {
      KtBoolean has = KI_FALSE;
      ASSERT_EQ(KiShaderHasCapability(s, capability, &has), 0u);
      EXPECT_EQ(has != 0, wanted) << capability;
    }
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      KtData cell{};
      ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell), 0u);
      const auto *info = static_cast<const KtShaderCodeInfo *>(cell.value.ptr);
      ASSERT_NE(info, nullptr);
      if (l.library) {
        ASSERT_TRUE(info->libraries && info->libraries[0]) << kind;
        EXPECT_STREQ(info->libraries[0], l.library);
        EXPECT_EQ(info->libraries[1], nullptr);
      } else {
        EXPECT_TRUE(!info->libraries || !info->libraries[0]) << kind;
      }
    }
    for (KtNat32 id : {0u, 3u, 4u, 6u, 20u, 21u, 22u}) {
      const bool wanted = std::find(l.methods.begin(), l.methods.end(), id) != l.methods.end();
      EXPECT_EQ(KiLightGetMethod(light, id) != nullptr, wanted) << "method " << id;
    }
    KtData entry{};
    ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_PRERENDER, &entry), 0u);
    EXPECT_EQ(entry.value.func != nullptr, std::strcmp(l.name, "eye") == 0);
    ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_LOAD, &entry), 0u);
    EXPECT_EQ(entry.value.func != nullptr, std::strcmp(l.name, "ambient") != 0);
    for (KtNat32 slot : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      ASSERT_EQ(KiShaderGetEntry(s, slot, &entry), 0u);
      EXPECT_EQ(entry.value.func, nullptr) << slot;
    }
  }
}

struct Def {
  const char *name;
  KtNat32 uid, flags, type, version;
  double fallback[3];
};
constexpr KtNat32 F = KI_TYPE_FLOAT, C = KI_TYPE_COLOUR, P = KI_TYPE_POINT, E = KI_TYPE_ENUM, B = KI_TYPE_BOOLEAN,
                  BF = KI_TYPE_BITFIELD, I = KI_TYPE_INT32;
constexpr KtNat32 kV = 0x5060300, kStd = 0x6000300;

// As the tables of the lights give them; a standard definition used as
// it stands keeps the dictionary's flags (2) and version.
const Def kDistant[] = {
    {"intensity", 10017, 2, F, kStd, {1}},          {"colour", 59, 1, C, kV, {1, 1, 1}},
    {"location", 60, 0x81, P, 0x7020300, {0, 0, 1}}, {"to", 61, 0x81, P, 0x7020300, {0, 0, 0}},
    {"shadows", 10024, 2, B, kStd, {0}},            {"shadow type", 63, 1, E, kV, {1}},
    {"shadow transparency", 64, 1, BF, kV, {8}},    {"shadow acceleration", 10027, 2, BF, kStd, {0}},
    {"shadow resolution", 66, 1, I, kV, {256}},     {"shadow quality", 67, 1, I, kStd, {4}},
    {"shadow softness", 68, 1, F, kV, {1}},         {"shadow tolerance", 69, 1, F, kStd, {0}},
    {"intensity units", 70, 1, E, kV, {0}},         {"colour temperature", 71, 1, F, kV, {0}},
    {"scattering", 72, 1, B, kV, {0}},              {"lighting components", 73, 1, BF, 0x7090300, {0x10000}},
    {"shadow acceleration", 80, 1, BF, kV, {0}},    {"location", 74, 1, P, kV, {0, 0, 1}},
    {"to", 75, 1, P, kV, {0, 0, 0}},                {"intensity", 76, 1, F, kV, {1}},
    {"shadows", 77, 1, B, kV, {0}},                 {"shadow quality", 78, 1, I, kV, {4}},
    {"shadow tolerance", 79, 1, F, kV, {0}},
};
const Def kSpot[] = {
    {"intensity", 10017, 2, F, kStd, {1}},           {"colour", 59, 1, C, kV, {1, 1, 1}},
    {"location", 60, 0x81, P, 0x7020300, {0, 0, 1}}, {"to", 61, 0x81, P, 0x7020300, {0, 0, 0}},
    {"fall off", 62, 1, E, kV, {1}},                 {"cone angle", 63, 1, F, kV, {60}},
    {"cone delta angle", 64, 1, F, kV, {5}},         {"beam distribution", 65, 1, F, kV, {2}},
    {"shadows", 10024, 2, B, kStd, {0}},             {"shadow type", 67, 1, E, kV, {1}},
    {"shadow transparency", 68, 1, BF, kV, {8}},     {"shadow acceleration", 10027, 2, BF, kStd, {0}},
    {"shadow resolution", 70, 1, I, kV, {256}},      {"shadow quality", 71, 1, I, kStd, {4}},
    {"shadow softness", 72, 1, F, kV, {1}},          {"shadow tolerance", 73, 1, F, kStd, {0}},
    {"colour temperature", 74, 1, F, kV, {0}},       {"intensity units", 75, 1, E, kV, {0}},
    {"scattering", 76, 1, B, kV, {0}},               {"lighting components", 77, 1, BF, 0x7090300, {0x10000}},
    {"shadow acceleration", 86, 1, BF, kV, {0}},     {"forwards", 21, 9, B, 0x7060300, {0}},
    {"forwards", 78, 1, B, kV, {0}},                 {"location", 80, 1, P, kV, {0, 0, 1}},
    {"to", 81, 1, P, kV, {0, 0, 0}},                 {"intensity", 82, 1, F, kV, {1}},
    {"shadows", 83, 1, B, kV, {0}},                  {"shadow quality", 84, 1, I, kV, {4}},
    {"shadow tolerance", 85, 1, F, kV, {0}},
};
const Def kPoint[] = {
    {"intensity", 10017, 2, F, kStd, {1}},           {"colour", 59, 1, C, kV, {1, 1, 1}},
    {"location", 60, 0x81, P, 0x7020300, {0, 0, 0}}, {"fall off", 61, 1, E, kV, {1}},
    {"shadows", 10024, 2, B, kStd, {0}},             {"shadow type", 63, 1, E, kV, {1}},
    {"shadow transparency", 64, 1, BF, kV, {8}},     {"shadow acceleration", 10027, 2, BF, kStd, {0}},
    {"shadow resolution", 66, 1, I, kV, {256}},      {"shadow quality", 67, 1, I, kStd, {4}},
    {"shadow softness", 68, 1, F, kV, {1}},          {"shadow tolerance", 69, 1, F, kStd, {0}},
    {"colour temperature", 70, 1, F, kV, {0}},       {"intensity units", 71, 1, E, kV, {0}},
    {"scattering", 72, 1, B, kV, {0}},               {"lighting components", 73, 1, BF, 0x7090300, {0x10000}},
    {"shadow acceleration", 81, 1, BF, kV, {0}},     {"forwards", 17, 9, B, 0x7050300, {0}},
    {"forwards", 74, 1, B, 0x7030300, {0}},          {"location", 76, 1, P, kV, {0, 0, 0}},
    {"intensity", 77, 1, F, kV, {1}},                {"shadows", 78, 1, B, kV, {0}},
    {"shadow quality", 79, 1, I, kV, {4}},           {"shadow tolerance", 80, 1, F, kV, {0}},
};
// The ambient light's "intensity" is the standard one as template (a
// local clone with its own default and uid).
const Def kAmbient[] = {
    {"colour", 58, 1, C, kV, {1, 1, 1}}, {"intensity", 59, 1, F, kStd, {0.1}}, {"intensity", 60, 1, F, kV, {0.1}}};
const Def kEye[] = {
    {"colour", 58, 1, C, kV, {1, 1, 1}}, {"intensity", 10017, 2, F, kStd, {1}}, {"intensity", 60, 1, F, kV, {1}}};

TEST_F(LightsTest, DefinitionsFollowTheirTables) {
  const struct {
    const char *name;
    std::span<const Def> defs;
  } lights[] = {{"distant", kDistant}, {"spot", kSpot}, {"point", kPoint}, {"ambient", kAmbient}, {"eye", kEye}};
  for (const auto &l : lights) {
    KtShaderPrototype p = Prototype(l.name);
    ASSERT_NE(p, nullptr) << l.name;
    // An obsolete definition registers but the database leaves it out of
    // the parameters.
    KtNat32 i = 0;
    for (const Def &r : l.defs) {
      if (r.flags & KI_PARAM_TYPE_OBSOLETE) continue;
      SCOPED_TRACE(testing::Message() << l.name << " #" << i << " " << r.name);
      KtParameterDef d = Element(p, "KVD:parameters", i++);
      ASSERT_NE(d, nullptr);
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, r.name);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.type);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
      const KtData v = Item(d, KI_PARAM_ITEM_DEFAULT);
      switch (r.type) {
        case KI_TYPE_FLOAT: EXPECT_FLOAT_EQ(v.value.f32, KtFloat(r.fallback[0])); break;
        case KI_TYPE_INT32: EXPECT_EQ(v.value.i32, KtInt32(r.fallback[0])); break;
        case KI_TYPE_BOOLEAN: EXPECT_EQ(v.value.boolean != 0, r.fallback[0] != 0); break;
        case KI_TYPE_ENUM:
        case KI_TYPE_BITFIELD: EXPECT_EQ(v.value.n32, KtNat32(r.fallback[0])); break;
        default:
          for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(v.value.f[k], KtFloat(r.fallback[k])) << k;
      }
    }
    EXPECT_EQ(Count(p, "KVD:parameters"), i) << l.name;
  }
  KtData used{};
  KiParameterGetArg(Element(Prototype("ambient"), "KVD:parameters", 1), "KVD:used std param uid", nullptr, &used);
  EXPECT_EQ(used.value.n32, 10017u) << "the template names the standard it came from";
}

// Ranges and hints at and past their limits, the unit sets per kind.
TEST_F(LightsTest, RangesTakeTheirLimits) {
  const struct {
    const char *light;
    KtNat32 index, item;
    KtData value;
    bool passes;
  } cases[] = {
      {"spot", 5, KI_PARAM_QUERY_RANGE, kv_cell_float(179), true},
      {"spot", 5, KI_PARAM_QUERY_RANGE, kv_cell_float(179.5f), false},
      {"spot", 5, KI_PARAM_QUERY_RANGE, kv_cell_float(-1), false},
      {"spot", 5, KI_PARAM_QUERY_HINT, kv_cell_float(0.5f), false},
      {"spot", 6, KI_PARAM_QUERY_RANGE, kv_cell_float(89.5f), true},
      {"spot", 6, KI_PARAM_QUERY_RANGE, kv_cell_float(90), false},
      {"spot", 7, KI_PARAM_QUERY_RANGE, kv_cell_float(1e6f), true},
      {"spot", 7, KI_PARAM_QUERY_RANGE, kv_cell_float(-0.1f), false},
      {"spot", 17, KI_PARAM_QUERY_RANGE, kv_cell_word(E, 4), true},
      {"spot", 17, KI_PARAM_QUERY_RANGE, kv_cell_word(E, 5), false},
      {"distant", 12, KI_PARAM_QUERY_RANGE, kv_cell_word(E, 8), true},
      {"distant", 12, KI_PARAM_QUERY_RANGE, kv_cell_word(E, 3), false},
      {"distant", 2, KI_PARAM_QUERY_RANGE, kv_cell_triple(P, -1e19f, 5, 1e19f), true},
      {"point", 8, KI_PARAM_QUERY_RANGE, kv_cell_word(I, 8000), true},
      {"point", 8, KI_PARAM_QUERY_RANGE, kv_cell_word(I, 8001), false},
      {"point", 15, KI_PARAM_QUERY_RANGE, kv_cell_word(BF, 0x10008), true},
      {"point", 15, KI_PARAM_QUERY_RANGE, kv_cell_word(BF, 0x10), false},
      {"point", 1, KI_PARAM_QUERY_RANGE, kv_cell_triple(C, 2, 0, 0), true},
      {"point", 1, KI_PARAM_QUERY_RANGE, kv_cell_triple(C, 1, -0.1f, 0), false},
      {"ambient", 1, KI_PARAM_QUERY_RANGE, kv_cell_float(-0.1f), false},
      {"ambient", 2, KI_PARAM_QUERY_HINT, kv_cell_float(10), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.light << " #" << c.index << " item " << c.item);
    KtBoolean ok = c.passes ? KI_FALSE : KI_TRUE;
    ASSERT_EQ(KvParameterValueCheck(Element(Prototype(c.light), "KVD:parameters", c.index), &c.value, c.item, &ok), 0u);
    EXPECT_EQ(ok != 0, c.passes);
  }
}

TEST_F(LightsTest, UniformSlotsAndTheirRendererKinds) {
  const struct {
    const char *light;
    std::vector<std::tuple<const char *, KtNat32, KtNat32, KtNat32>> slots;  // name, flags, type, kind
  } lights[] = {
      {"spot",
       {{"Unnamed", 0x100, KI_TYPE_VECTOR, 0}, {"Unnamed", 0x100, F, 0}, {"Unnamed", 0x100, F, 0},
        {"Unnamed", 0x100, I, 0}, {"Colour", 0x700, C, 0}, {"Direction", 0x700, KI_TYPE_VECTOR, 0},
        {"Position", 0x700, P, 0}, {"ShadowMap", 0x1F00, KI_TYPE_POINTER, 4}, {"Params", 0x700, KI_TYPE_HPOINT, 0},
        {"Att", 0x700, KI_TYPE_HPOINT, 0}, {"ShadowMapDim", 0x1700, F, 8}, {"FilterSize", 0x3700, F, 9},
        {"SoftShadowsEnabled", 0x1700, F, 10}, {"PenumbraWidth", 0x1700, F, 11}}},
      {"distant",
       {{"Unnamed", 0x100, KI_TYPE_VECTOR, 0}, {"Unnamed", 0x100, I, 0}, {"Colour", 0x700, C, 0},
        {"Direction", 0x700, KI_TYPE_VECTOR, 0}, {"ShadowMap", 0x1F00, KI_TYPE_POINTER, 4},
        {"ShadowsEnabled", 0x700, F, 0}, {"ShadowMapDim", 0x1700, F, 8}, {"FilterSize", 0x3700, F, 9},
        {"SoftShadowsEnabled", 0x1700, F, 10}, {"PenumbraWidth", 0x1700, F, 11}}},
      {"point",
       {{"Unnamed", 0x100, I, 0}, {"Colour", 0x700, C, 0}, {"Position", 0x700, P, 0},
        {"Att", 0x700, KI_TYPE_HPOINT, 0}}},
      {"ambient", {{"Colour", 0x700, C, 0}}},
      {"eye", {{"Colour", 0x700, C, 0}}},
  };
  for (const auto &l : lights) {
    KtShaderPrototype p = Prototype(l.light);
    ASSERT_EQ(Count(p, "KVD:uniforms"), l.slots.size()) << l.light;
    for (KtNat32 i = 0; i < l.slots.size(); ++i) {
      SCOPED_TRACE(testing::Message() << l.light << " slot " << i);
      KtParameterDef d = Element(p, "KVD:uniforms", i);
      const auto &[name, flags, type, kind] = l.slots[i];
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, name);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, flags);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, type);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_EXTENDED_KIND).value.n32, kind);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, i);
    }
  }
}

// ---- closed forms ----

double Dot(const KtFloat *a, const KtFloat *b) { return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]; }

// The irradiance a light gives a point of a surface: its sample's colour
// (fall-off applied) times the cosine; 0 where the light does not reach.
struct Lit {
  bool reached;
  double irradiance, cosine;
};
Lit At(KtGenericLight *light, const KtFloat P[3], const KtFloat N[3]) {
  KtLightSample *s = nullptr;
  EXPECT_EQ(KvLightPointIlluminate(light, 0, nullptr, nullptr, P, N, 0, 0, 0, &s, nullptr), 0u);
  if (!s) return {false, 0, 0};
  EXPECT_NEAR(std::sqrt(Dot(s->direction, s->direction)), 1.0, 1e-6) << "a unit direction";
  return {true, double(s->colour[0]) * s->cosine, s->cosine};
}

// Point, spot and distant lights of white colour and intensity 1 under
// each setting against the law it stands for, at 1e-6 relative.
TEST_F(LightsTest, IlluminationFollowsTheClosedForms) {
  const double h = 2, r = 1.5, d2 = h * h + r * r, d = std::sqrt(d2), cos_p = h / d;
  const double co = double(std::cos(KtFloat(30 * kPi / 180))), ci = double(KtFloat(std::cos(25 * kPi / 180)));
  auto band = [&](double psi) {  // the quadratic smooth step from co to ci at cos psi, times cos^2 psi
    const double x = std::cos(psi * kPi / 180), b = (x - co) / (ci - co);
    return x * x * (b <= 0.5 ? 2 * b * b : 1 - 2 * (1 - b) * (1 - b));
  };
  const double tan20 = std::tan(20 * kPi / 180), tan27 = std::tan(27 * kPi / 180), tan29 = std::tan(29.5 * kPi / 180);
  const struct Case {
    const char *what, *light;
    KtNat32 fall_off;        // 0: leave
    double where[3];         // "location"
    double to[3];            // spot and distant
    double P[3], N[3];
    double irradiance;       // -1: not reached
    double tolerance = 1e-6; // relative
  } cases[] = {
      // E = L h / (h^2 + r^2)^(3/2) under the inverse square law.
      {"point 1/d^2", "point", 5, {0, 0, h}, {}, {r, 0, 0}, {0, 0, 1}, h / (d2 * d)},
      {"point none", "point", 1, {0, 0, h}, {}, {r, 0, 0}, {0, 0, 1}, cos_p},
      {"point 1/(d+1)", "point", 2, {0, 0, h}, {}, {r, 0, 0}, {0, 0, 1}, cos_p / (d + 1)},
      {"point 1/(d^2+1)", "point", 3, {0, 0, h}, {}, {r, 0, 0}, {0, 0, 1}, cos_p / (d2 + 1)},
      {"point 1/d", "point", 4, {0, 0, h}, {}, {r, 0, 0}, {0, 0, 1}, cos_p / d},
      {"point behind", "point", 5, {0, 0, h}, {}, {r, 0, 0}, {0, 0, -1}, -1},
      {"point edge-on", "point", 5, {0, 0, h}, {}, {0, 0, 0}, {1, 0, 0}, -1},
      // Cosine law, no fall-off; "location" at "to" lights from below.
      {"distant overhead", "distant", 0, {0, 0, 5}, {0, 0, 0}, {7, -3, 2}, {0, 0, 1}, 1},
      {"distant at 60", "distant", 0, {0, 0, 5}, {0, 0, 0}, {7, -3, 2}, {0, std::sin(kPi / 3), 0.5}, 0.5},
      {"distant slanted", "distant", 0, {3, 0, 4}, {0, 0, 0}, {1, 1, 1}, {0, 0, 1}, 0.8},
      {"distant edge-on", "distant", 0, {0, 0, 5}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, -1},
      {"distant from below", "distant", 0, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {0, 0, -1}, 1},
      {"distant not from above", "distant", 0, {1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {0, 0, 1}, -1},
      // The default cone (60, 5, 2) from 1 above the plane, axis down:
      // cos^2 psi inside 25 degrees, times the band's smooth step to 30.
      {"spot on the axis", "spot", 0, {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1},
      {"spot core", "spot", 0, {0, 0, 1}, {0, 0, 0}, {tan20, 0, 0}, {0, 0, 1},
       std::pow(std::cos(20 * kPi / 180), 3)},
      {"spot band", "spot", 0, {0, 0, 1}, {0, 0, 0}, {0, tan27, 0}, {0, 0, 1}, band(27) * std::cos(27 * kPi / 180)},
      // Near the edge a single-precision cosine is a coarse step of the band.
      {"spot band outer", "spot", 0, {0, 0, 1}, {0, 0, 0}, {0, -tan29, 0}, {0, 0, 1},
       band(29.5) * std::cos(29.5 * kPi / 180), 5e-5},
      {"spot outside", "spot", 0, {0, 0, 1}, {0, 0, 0}, {std::tan(30.05 * kPi / 180), 0, 0}, {0, 0, 1}, -1},
      {"spot behind", "spot", 0, {0, 0, 1}, {0, 0, 0}, {0, 0, 2}, {0, 0, 1}, -1},
      {"spot 1/d^2", "spot", 5, {0, 0, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, 0.25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader s = Make(c.light);
    ASSERT_NE(s, nullptr);
    SetPoint(s, "location", c.where[0], c.where[1], c.where[2]);
    if (std::strcmp(c.light, "point") != 0) SetPoint(s, "to", c.to[0], c.to[1], c.to[2]);
    if (c.fall_off) Set(s, "fall off", kv_cell_word(E, c.fall_off));
    KtGenericLight *light = Reset(s);
    ASSERT_NE(light, nullptr);
    const KtFloat at[3] = {KtFloat(c.P[0]), KtFloat(c.P[1]), KtFloat(c.P[2])};
    const KtFloat N[3] = {KtFloat(c.N[0]), KtFloat(c.N[1]), KtFloat(c.N[2])};
    const Lit lit = At(light, at, N);
    if (c.irradiance < 0) {
      EXPECT_FALSE(lit.reached);
      continue;
    }
    ASSERT_TRUE(lit.reached);
    EXPECT_NEAR(lit.irradiance, c.irradiance, c.tolerance * c.irradiance);
  }
}

// Photometric units against the conversion's own reference, a light of
// unit 1 (candela) or unit 5 (lux) of intensity 1: the others are exact
// multiples of it. 1000 lm spread over the sphere is 79.5775 cd, which
// gives 19.8944 lux at 2 m.
TEST_F(LightsTest, IntensityUnitsScaleByTheirDefinitions) {
  auto colour = [&](const char *name, KtNat32 unit, KtFloat intensity, KtFloat cone = 60) {
    KtShader s = Make(name);
    Set(s, "intensity units", kv_cell_word(E, unit));
    Set(s, "intensity", kv_cell_float(intensity));
    if (std::strcmp(name, "spot") == 0) Set(s, "cone angle", kv_cell_float(cone));
    return double(Reset(s)->colour[1]);
  };
  const double candela = colour("point", 1, 1), lux = colour("distant", 5, 1);
  ASSERT_GT(candela, 0);
  const struct {
    const char *light;
    KtNat32 unit;
    KtFloat intensity;
    double times;  // the reference
  } cases[] = {
      {"point", 2, 1, 1000},       {"point", 3, 1000, 79.5775},  {"point", 4, 1, 79.5775},
      {"point", 0, 2, -1},         {"distant", 6, 1, 1000},      {"distant", 8, 1, 10.76391},
      {"distant", 8, 3, 32.29173}, {"spot", 1, 5, 5},            {"spot", 2, 0.5, 500},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.light << " unit " << c.unit);
    const double got = colour(c.light, c.unit, c.intensity);
    if (c.times < 0) {
      EXPECT_FLOAT_EQ(KtFloat(got), c.intensity) << "plain: colour times intensity";
      continue;
    }
    const double reference = std::strcmp(c.light, "distant") == 0 ? lux : candela;
    EXPECT_NEAR(got / reference, c.times, 1e-6 * c.times);
  }
  // The lux of 1000 lm at 2 m on the axis under the inverse square law.
  KtShader s = Make("point");
  Set(s, "intensity units", kv_cell_word(E, 3));
  Set(s, "intensity", kv_cell_float(1000));
  Set(s, "fall off", kv_cell_word(E, 5));
  SetPoint(s, "location", 0, 0, 2);
  const KtFloat origin[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  const Lit lit = At(Reset(s), origin, up);
  ASSERT_TRUE(lit.reached);
  EXPECT_NEAR(lit.irradiance / candela, 19.8944, 1e-5 * 19.8944);
  // Lumen and kilolumen over the cone's weight: the power is the
  // intensity's candela worth, whatever the cone.
  for (KtFloat cone : {10.0f, 60.0f, 120.0f, 179.0f}) {
    KtShader spot = Make("spot");
    Set(spot, "intensity units", kv_cell_word(E, 3));
    Set(spot, "intensity", kv_cell_float(7));
    Set(spot, "cone angle", kv_cell_float(cone));
    Reset(spot);
    EXPECT_NEAR(Power(spot)[1] / candela, 7, 7e-6) << cone;
  }
  KtShader point = Make("point");
  Set(point, "intensity units", kv_cell_word(E, 3));
  Set(point, "intensity", kv_cell_float(12.566371f));
  Reset(point);
  EXPECT_NEAR(Power(point)[1] / candela, 12.566371, 2e-5) << "4 pi lm: a power of 4 pi cd";
  EXPECT_NEAR(colour("point", 3, 12.566371f) / candela, 1, 1e-6) << "4 pi lm is 1 cd";
}

// The spot's weight (its power at intensity 1) against scipy's quadrature
// of the same cone; with no band it is the core in closed form, and with
// no beam exponent as well the cone's solid angle 2 pi (1 - cos h).
TEST_F(LightsTest, SpotWeightIsTheConesWeightedSolidAngle) {
  std::ifstream in(VELUM_QUARTZ_SPOT_CASES);
  ASSERT_TRUE(in) << VELUM_QUARTZ_SPOT_CASES << " (made by spot_integral_cases.py)";
  int n = 0;
  for (double cone, delta, beam, exact; in >> cone >> delta >> beam >> exact; ++n) {
    SCOPED_TRACE(testing::Message() << cone << "/" << delta << "/" << beam);
    KtShader s = Make("spot");
    Set(s, "cone angle", kv_cell_float(KtFloat(cone)));
    Set(s, "cone delta angle", kv_cell_float(KtFloat(delta)));
    Set(s, "beam distribution", kv_cell_float(KtFloat(beam)));
    Reset(s);
    KtNat32 per_area = 9;
    const double w = Power(s, &per_area)[0];
    EXPECT_EQ(per_area, 0u);
    EXPECT_NEAR(w, exact, (delta > 0 ? 1.5e-3 : 1e-6) * exact);
  }
  EXPECT_GE(n, 4);
  for (double cone : {30.0, 90.0, 178.0}) {
    KtShader s = Make("spot");
    Set(s, "cone angle", kv_cell_float(KtFloat(cone)));
    Set(s, "cone delta angle", kv_cell_float(0));
    Set(s, "beam distribution", kv_cell_float(0));
    Reset(s);
    EXPECT_NEAR(Power(s)[0], 2 * kPi * (1 - std::cos(cone / 2 * kPi / 180)), 1e-6) << cone;
    Set(s, "beam distribution", kv_cell_float(3));
    Reset(s);
    const double c4 = std::pow(std::cos(cone / 2 * kPi / 180), 4);
    EXPECT_NEAR(Power(s)[0], 2 * kPi * (1 - c4) / 4, 1e-6) << cone;
  }
}

// Edges of the cone's parameters: a cone past 179 is 179; a band wider
// than the half angle fades the whole cone; a cone of no angle (the
// weight 0 that units 3 and 4 divide by) is black with no power.
TEST_F(LightsTest, SpotConeLimits) {
  KtShader s = Make("spot");
  Set(s, "cone delta angle", kv_cell_float(0));
  KtGenericLight *light = Reset(s);
  const KtShaderData &d = *light->shader_data;
  light->shader_data->args[5].value.f32 = 200;  // past the range, as an old file may hold
  Uniforms(s);
  EXPECT_FLOAT_EQ(d.uniforms[1].value.f32, std::cos(KtFloat(89.5 * kPi / 180))) << "the 179-degree cone";
  light->shader_data->args[5].value.f32 = 40;
  light->shader_data->args[6].value.f32 = 80;  // wider than the half angle
  Uniforms(s);
  EXPECT_EQ(d.uniforms[2].value.f32, 1.0f) << "no full-intensity core";
  const KtFloat axis[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  const KtFloat off_axis[3] = {KtFloat(std::tan(5 * kPi / 180)), 0, 0};  // location (0, 0, 1)
  const Lit faded = At(light, off_axis, up);
  ASSERT_TRUE(faded.reached);
  const double co = std::cos(KtFloat(20 * kPi / 180)), x = std::cos(5 * kPi / 180), b = (x - co) / (1 - co);
  EXPECT_NEAR(faded.irradiance, x * x * x * (1 - 2 * (1 - b) * (1 - b)), 1e-5) << "faded 5 degrees off the axis";

  for (KtNat32 unit : {0u, 3u, 4u}) {
    for (KtFloat cone : {0.0f, -10.0f}) {
      SCOPED_TRACE(testing::Message() << "unit " << unit << " cone " << cone);
      Set(s, "intensity units", kv_cell_word(E, unit));
      Set(s, "cone angle", kv_cell_float(std::max(cone, 0.0f)));
      light = Reset(s);
      light->shader_data->args[5].value.f32 = cone;
      Uniforms(s);
      EXPECT_EQ(d.uniforms[1].value.f32, 1.0f);
      EXPECT_EQ(d.uniforms[2].value.f32, 1.0f);
      for (KtFloat c : light->colour) EXPECT_EQ(c, 0.0f) << "black, never infinite";
      for (KtFloat p : Power(s)) EXPECT_EQ(p, 0.0f);
      EXPECT_FALSE(At(light, axis, up).reached) << "nothing inside a cone of no angle";
    }
  }
}

// Photometric distant units, power per unit area, the clamped
// temperature and the forced shadow type written into the arguments.
TEST_F(LightsTest, DistantWritesItsSettledArguments) {
  KtShader s = Make("distant");
  KtNat32 per_area = 0;
  Set(s, "colour", kv_cell_triple(C, 0.5f, 0.25f, 1));
  KtGenericLight *light = Reset(s);
  const auto p = Power(s, &per_area);
  EXPECT_EQ(per_area, 1u);
  EXPECT_EQ(p[0], 0.5f);
  EXPECT_EQ(p[1], 0.25f);
  KtData *args = light->shader_data->args;
  args[13].value.f32 = 60000;  // colour temperature, past the range
  Uniforms(s);
  EXPECT_EQ(args[13].value.f32, 50000.0f) << "clamped in place";
  Set(s, "colour temperature", kv_cell_float(300));
  KtFloat untinted[3];
  light = Reset(s);
  std::memcpy(untinted, light->colour, sizeof untinted);
  EXPECT_EQ(untinted[0], 0.5f) << "300 K leaves the colour untinted";
  Set(s, "shadow resolution", kv_cell_int32(0));
  Reset(s);
  EXPECT_EQ(args[5].value.i32, 2) << "resolution 0 writes shadow type 2";
  Set(s, "shadow resolution", kv_cell_int32(64));
  Reset(s);
  EXPECT_EQ(args[5].value.i32, 1) << "and a positive one after it, 1";
  velum_test::DiagnosticRecorder log;
  args[12].value.n32 = 7;
  Uniforms(s);
  const auto seen = log.With(943);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].module, 73u);
  EXPECT_EQ(seen[0].Nat(0), 7u);
  EXPECT_EQ(seen[0].Text(1), "distant");
  EXPECT_EQ(args[12].value.n32, 0u);
  // The sample every point shares: toward the light, infinitely far.
  const KtLightSample &own = light->context.embedded;
  EXPECT_EQ(own.direction[2], 1.0f);
  EXPECT_EQ(own.distance, 1e20f);
  EXPECT_EQ(own.inverse_distance, 0.0f);
}

// The eye light at the view's eye: rejected at the eye itself and behind
// the surface, lit edge-on with cosine 0; in an orthographic view a
// primary ray-traced sample takes minus the incident direction, so a
// plane facing the view is lit evenly.
TEST_F(LightsTest, EyeLightsFromTheViewer) {
  KtShader s = Make("eye");
  KtGenericLight *light = Reset(s);
  ASSERT_NE(light, nullptr);
  KtShaderGlobals g{};
  g.E[0] = 0, g.E[1] = 0, g.E[2] = 4;
  light->globals = &g;
  const KtFloat from[3] = {0, 0, 4}, to[3] = {0, 0, 0}, yup[3] = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, yup, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  ASSERT_EQ(KiShaderAliasPrerender(s, light), 0u);
  ASSERT_NE(light->render_data, nullptr);
  const KtFloat up[3] = {0, 0, 1}, side[3] = {1, 0, 0}, down[3] = {0, 0, -1};
  const KtFloat P[3] = {0, 3, 0};
  const Lit lit = At(light, P, up);
  ASSERT_TRUE(lit.reached);
  EXPECT_NEAR(lit.cosine, 0.8, 1e-6);
  EXPECT_NEAR(lit.irradiance, 0.8, 1e-6) << "no fall-off";
  const KtFloat below[3] = {0, 0, 3};
  const Lit edge = At(light, below, side);
  ASSERT_TRUE(edge.reached) << "edge-on is lit";
  EXPECT_EQ(edge.cosine, 0.0f);
  EXPECT_FALSE(At(light, P, down).reached) << "facing away";
  const KtFloat at_eye[3] = {0, 0, 4.0005f};
  EXPECT_FALSE(At(light, at_eye, nullptr).reached) << "at the eye";
  // Perspective: the cosine falls off across a plane facing the view.
  const KtFloat corner[3] = {2, 2, 0};
  EXPECT_LT(At(light, corner, up).cosine, 0.9);
  ASSERT_EQ(KiShaderAliasPostrender(s, light), 0u);
  EXPECT_EQ(light->render_data, nullptr);
  EXPECT_FALSE(At(light, P, up).reached) << "no record after the postrender";

  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, yup, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4), 0u);
  ASSERT_EQ(KiShaderAliasPrerender(s, light), 0u);
  g.sample_type = 3;
  g.unitI[0] = 0, g.unitI[1] = 0, g.unitI[2] = -1;
  g.modI = 4;
  for (const KtFloat *at : {P, corner, to}) {
    const Lit even = At(light, at, up);
    ASSERT_TRUE(even.reached);
    EXPECT_EQ(even.cosine, 1.0f) << at[0] << " " << at[1];
  }
  g.sample_type = 0;  // not a primary ray sample: toward the eye point again
  EXPECT_LT(At(light, corner, up).cosine, 0.9);
  KtNat32 per_area = 3;
  for (KtFloat p : Power(s, &per_area)) EXPECT_FLOAT_EQ(p, 12.566371f);
  EXPECT_EQ(per_area, 0u);
  ASSERT_EQ(KiShaderAliasPostrender(s, light), 0u);
  light->globals = nullptr;
}

TEST_F(LightsTest, AmbientIsColourTimesIntensity) {
  KtShader s = Make("ambient");
  KtGenericLight *light = Reset(s);
  for (KtFloat c : light->colour) EXPECT_FLOAT_EQ(c, 0.1f);
  Set(s, "colour", kv_cell_triple(C, 2, 0, 0));
  Set(s, "intensity", kv_cell_float(0.5f));
  light = Reset(s);
  EXPECT_EQ(light->colour[0], 1.0f);
  EXPECT_EQ(light->colour[1], 0.0f);
  EXPECT_EQ(light->shader_data->uniforms[0].value.f[0], 1.0f);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word), 0u);
  EXPECT_EQ(word & 0x20000u, 0x20000u);
  Set(s, "intensity", kv_cell_float(0));
  for (KtFloat c : Reset(s)->colour) EXPECT_EQ(c, 0.0f);
}

// Every kind answers 0x10 with zero power for no record.
TEST_F(LightsTest, PowerWithoutARecordIsBlack) {
  for (const char *name : {"eye", "distant", "spot", "point"}) {
    KtShader s = Make(name);
    KtGenericLight *light = Reset(s);
    auto power = Method<KtLightPowerFunc>(light, KI_LIGHT_METHOD_EVALUATE_POWER);
    ASSERT_NE(power, nullptr) << name;
    KtFloat colour[3] = {5, 5, 5};
    KtNat32 flag = 0;
    EXPECT_EQ(power(nullptr, colour, &flag), 0x10u) << name;
    for (KtFloat c : colour) EXPECT_EQ(c, 0.0f) << name;
  }
}

// ---- faults mended ----

// A point light reached from its own position with no normal had no
// direction (1/0: NaN direction and cosine): such points are not lit.
TEST_F(LightsTest, PointAtTheLightIsNotLit) {
  KtShader s = Make("point");
  SetPoint(s, "location", 1, 2, 3);
  KtGenericLight *light = Reset(s);
  const KtFloat at[3] = {1, 2, 3}, near[3] = {1, 2, 3.0005f}, away[3] = {1, 2, 3.01f};
  EXPECT_FALSE(At(light, at, nullptr).reached);
  EXPECT_FALSE(At(light, near, nullptr).reached) << "within 1e-3";
  const Lit lit = At(light, away, nullptr);
  ASSERT_TRUE(lit.reached);
  EXPECT_EQ(lit.cosine, 1.0f);
  for (KtFloat n : light->context.normal) EXPECT_FALSE(std::isnan(n));
}

// A second prerender before the postrender replaced a heap eye record
// without freeing it. The record now lives in the alias's own storage: a
// second prerender writes it again in place, nothing is allocated or lost
// (the sanitizer build's leak check holds it), and a render thread's
// prerender cannot fail for memory.
TEST_F(LightsTest, EyePrerenderTwiceKeepsOneRecord) {
  KtShader s = Make("eye");
  KtGenericLight *light = Reset(s);
  KtShaderGlobals g{};
  light->globals = &g;
  ASSERT_EQ(KiShaderAliasPrerender(s, light), 0u);
  ASSERT_NE(light->render_data, nullptr);
  g.E[0] = 9;
  ASSERT_EQ(KiShaderAliasPrerender(s, light), 0u);
  ASSERT_NE(light->render_data, nullptr);
  EXPECT_EQ(static_cast<const KtFloat *>(light->render_data)[0], 9.0f) << "the later eye point";
  KtGenericLight *alias = KiLightAliasCreate(light);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->render_data, nullptr) << "an alias starts without one";
  ASSERT_EQ(KiShaderAliasPrerender(s, alias), 0u);
  EXPECT_NE(alias->render_data, light->render_data) << "and keeps its own";
  KiShaderAliasPostrender(s, alias);
  KiLightAliasDestroy(alias);
  ASSERT_EQ(KiShaderAliasPostrender(s, light), 0u);
  EXPECT_EQ(light->render_data, nullptr);
  light->globals = nullptr;
}

// The distant light's create-context wrote into one sample shared by
// every thread. Each thread's alias owns its sample: two threads light
// points of different slopes at once and each sees only its own cosine.
TEST_F(LightsTest, DistantThreadsEachWriteTheirOwnSample) {
  KtShader s = Make("distant");
  KtGenericLight *light = Reset(s);
  KtGenericLight *alias[2] = {KiLightAliasCreate(light), KiLightAliasCreate(light)};
  ASSERT_NE(alias[0], nullptr);
  ASSERT_NE(alias[1], nullptr);
  EXPECT_NE(alias[0]->context.sample, alias[1]->context.sample);
  std::atomic<int> wrong{0};
  auto run = [&](int k) {
    KtGenericLight *a = alias[k];
    const KtFloat c = k ? 0.6f : 0.8f, sn = std::sqrt(1 - c * c);
    const KtFloat N[3] = {sn, 0, c}, P[3] = {0, 0, 0};
    for (int i = 0; i < 2000; ++i) {
      KtLightSample *out = nullptr;
      KvLightPointIlluminate(a, 0, nullptr, nullptr, P, N, 0, 0, 0, &out, nullptr);
      if (!out || std::fabs(out->cosine - c) > 1e-6f || out->direction[2] != 1.0f) ++wrong;
    }
  };
  std::thread first(run, 0), second(run, 1);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
  for (KtGenericLight *a : alias) KiLightAliasDestroy(a);
}

// ---- GPU texts ----

// What the lighting loop of a fragment program supplies around a light's
// fragment, with a stand-in for the shadow library's choice; a main that
// uses every sum.
constexpr const char *kLoopHead = R"(#version 120
uniform vec3 Colour;
uniform vec3 Direction;
uniform vec3 Position;
uniform vec4 Params;
uniform vec4 Att;
uniform sampler2D ShadowMap;
uniform float ShadowMapDim;
uniform float FilterSize;
uniform float SoftShadowsEnabled;
uniform float PenumbraWidth;
uniform float ShadowsEnabled;
uniform float ShadowsOn;
uniform float gSCLightTypes;
uniform float SpecExp;
varying vec4 ShadowTexCoords;
varying vec3 Normal;
varying vec3 Position_w;
varying vec3 Incident;
float kvd_shadow_choice(float size, float dim, float width, vec4 coords, sampler2D map, float soft) {
  return texture2D(map, coords.xy).r * size * dim * width * soft;
}
)";
constexpr const char *kLoopOpen = R"(void main() {
  vec3 N = normalize(Normal);
  vec3 Pw = Position_w;
  vec3 UnitI = normalize(Incident);
  vec3 Diffuse = vec3(0.0);
  vec3 Specular = vec3(0.0);
  vec3 Ambient = vec3(0.0);
  vec4 gLitColour = vec4(0.0);
  vec4 gShadowColour = vec4(0.0);
  {
)";
constexpr const char *kLoopClose = R"(  }
  gl_FragColor = vec4(Diffuse + Specular + Ambient + gLitColour.rgb + gShadowColour.rgb, gLitColour.a + gShadowColour.a);
}
)";

// Each text as a program holds it: the loop's globals and the shadow
// library's call around it, nothing of the light's own besides.
TEST_F(LightsTest, GlslTextsCompileInTheLightingLoop) {
  for (const char *name : {"ambient", "eye", "distant", "spot", "point"}) {
    SCOPED_TRACE(name);
    KtShader s = Make(name);
    const char *text = nullptr, *cg = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg), 0u);
    ASSERT_TRUE(text && *text && cg && *cg);
    if (std::strcmp(name, "ambient") != 0) {
      EXPECT_NE(std::strstr(cg, "lit("), nullptr) << "the Cg text takes its terms from lit";
      EXPECT_NE(std::strstr(text, "gSCLightTypes"), nullptr);
    }
    const std::string path = testing::TempDir() + "/quartz_" + name + "_light.frag";
    std::ofstream(path) << kLoopHead << kLoopOpen << text << kLoopClose;
    EXPECT_EQ(std::system(("glslangValidator -l '" + path + "' >/dev/null").c_str()), 0) << path;
    std::remove(path.c_str());
  }
}

}  // namespace quartz_lights_test
