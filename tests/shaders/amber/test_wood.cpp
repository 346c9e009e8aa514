// The solid wood colours "birch", "cherry", "maple", "oak" and "pine", and
// "wood", of no species.
// What each registers is checked against rows transcribed here from the
// species table (not from the shaders' own rows), and those rows against
// the rule they follow; the uniforms' validation is one table of bad values
// with the species' fall-back and warning; the shading is held to the ring
// profile's closed form (no noise: gnarl, grain and ring fuzz grain 0), and
// the GPU text compiles with glslangValidator over the "KVD wood" and "KVD
// noise" libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/constraint.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "shaders/amber/amber_shader_test.h"
#include "shaders/amber/wood/wood_rows.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"
#include "support/files_support.h"

namespace wood_test {

using amber_test::Collection;
using amber_test::Count;
using amber_test::Element;
using amber_test::Item;

constexpr KtNat32 kV5 = 0x5060300u, kV6 = 0x6000300u;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kStd = KI_PARAM_TYPE_STANDARD, kScale = KI_PARAM_TYPE_SCALE;

// The species table as written: values of the oldest definitions and the clones.
struct SpeciesRow {
  const char *name;
  float pattern_scale, wood[3], ring[3], fuzz_in, fuzz_out, ring_width, gnarl, grain, fuzz_grain, grain_colour[3],
      grain_scale;
  std::vector<KtNat32> cloned;  // positions 3-12
  float fuzz_hint_lo, fuzz_hint_hi, fuzz_grain_hint_hi;
  bool maple_order;
  bool pattern_scale_shared = false;  // the older "pattern scale" is the dictionary's
};

const std::vector<SpeciesRow> &Table() {
  static const std::vector<SpeciesRow> rows = {
      {"birch", 0.005f, {0.67f, 0.44f, 0.28f}, {0.62f, 0.37f, 0.24f}, 0.3f, 0.3f, 0.2f, 0.07f, 0.4f, 0.1f,
       {0.1f, 0.06f, 0.03f}, 0.05f, {4, 6, 8, 10}, 0, 0.9f, 0.5f, false},
      {"cherry", 0.01f, {0.5f, 0.12f, 0.08f}, {0.4f, 0.1f, 0.05f}, 0.35f, 0.2f, 0.4f, 0.03f, 0.4f, 0.2f,
       {0.1f, 0.06f, 0.03f}, 1.0f, {3, 4, 5, 6, 8, 12}, 0.1f, 1, 0.5f, false},
      {"maple", 0.035f, {0.72f, 0.6f, 0.42f}, {0.6f, 0.5f, 0.32f}, 0.3f, 0.28f, 0.4f, 0.04f, 0.4f, 0.2f,
       {0.1f, 0.06f, 0.03f}, 0.1f, {3, 4, 6, 8, 12}, 0.1f, 1, 0.5f, true},
      {"oak", 0.03f, {0.57f, 0.29f, 0.12f}, {0.3f, 0.18f, 0.06f}, 0.15f, 0.4f, 0.4f, 0.3f, 0.3f, 0.5f, {0, 0, 0},
       0.2f, {3, 5, 6, 8, 9, 10, 11, 12}, 0.1f, 1, 0.5f, false},
      {"pine", 0.03f, {0.92f, 0.79f, 0.58f}, {0.82f, 0.55f, 0.3f}, 0.4f, 0.1f, 0.4f, 0.2f, 0.2f, 0.1f,
       {0.32f, 0.15f, 0.07f}, 0.2f, {3, 4, 5, 9, 10, 11, 12}, 0.1f, 1, 1.0f, false},
      {"wood", 0.01f, {1, 0.96f, 0.8f}, {0.98f, 0.85f, 0.53f}, 0.3f, 0.1f, 0.5f, 0.5f, 0, 0.3f,
       {0.15f, 0.05f, 0.05f}, 0.4f, {3, 4, 7, 8, 9, 10, 11, 12}, 0.1f, 0.9f, 0.5f, false, true},
  };
  return rows;
}

// Position p's (3-12) value in a species row, three components.
std::vector<float> ValueAt(const SpeciesRow &s, KtNat32 p) {
  const auto c = [](const float *v) { return std::vector<float>(v, v + 3); };
  switch (p) {
    case 3: return c(s.wood);
    case 4: return c(s.ring);
    case 5: return {s.fuzz_in};
    case 6: return {s.fuzz_out};
    case 7: return {s.ring_width};
    case 8: return {s.gnarl};
    case 9: return {s.grain};
    case 10: return {s.fuzz_grain};
    case 11: return c(s.grain_colour);
    default: return {s.grain_scale};
  }
}

constexpr const char *kCurrent[13] = {"trunk direction", "trunk centre", "scale", "wood colour", "ring colour",
                                      "ring fuzz in", "ring fuzz out", "ring width", "gnarl", "grain",
                                      "ring fuzz grain", "grain colour", "grain scale"};
constexpr KtNat32 kTypes[13] = {KI_TYPE_VECTOR, KI_TYPE_POINT, KI_TYPE_FLOAT, KI_TYPE_COLOUR, KI_TYPE_COLOUR,
                                KI_TYPE_FLOAT,  KI_TYPE_FLOAT, KI_TYPE_FLOAT, KI_TYPE_FLOAT,  KI_TYPE_FLOAT,
                                KI_TYPE_FLOAT,  KI_TYPE_COLOUR, KI_TYPE_FLOAT};
constexpr KtNat32 kStdUid[13] = {10048, 10073, 10001, 10046, 10041, 10042, 10038, 10039, 10043, 10044, 10040, 10045, 10068};

// One parameter definition as the shader's own table gives it.
using Expected = amber_test::DefinitionRow;

std::vector<Expected> ExpectedParams(const SpeciesRow &s) {
  std::vector<Expected> e;
  e.push_back({kCurrent[0], KI_TYPE_VECTOR, kStd, kV6, 10048, 0, {1, 0, 0}});
  e.push_back({kCurrent[1], KI_TYPE_POINT, kLocal | kScale | KI_PARAM_TYPE_DIMENSION, 0x7020300, 10073, 10073, {0, 0, 0}});
  e.push_back({kCurrent[2], KI_TYPE_FLOAT, kLocal | kScale, 0x7010300, 60, 10001, {s.pattern_scale}});
  for (KtNat32 p = 3; p <= 12; ++p) {
    const bool clone = std::find(s.cloned.begin(), s.cloned.end(), p) != s.cloned.end();
    if (clone)
      e.push_back({kCurrent[p], kTypes[p], kLocal, kV6, p + 58, kStdUid[p], ValueAt(s, p)});
    else
      e.push_back({kCurrent[p], kTypes[p], kStd, kV6, kStdUid[p], 0, p == 7 ? std::vector<float>{0.4f} : ValueAt(s, p)});
  }
  e.push_back({"shader private data", KI_TYPE_POINTER, kLocal | KI_PARAM_TYPE_PREDEF, kV5, 10, 0, {}});
  const Expected centre{"trunk centre", KI_TYPE_POINT, kStd, kV6, 10047, 0, {0, 0, 0}};
  const Expected scale = s.pattern_scale_shared
                             ? Expected{"pattern scale", KI_TYPE_FLOAT, kStd, kV6, 10069, 0, {s.pattern_scale}}
                             : Expected{"pattern scale", KI_TYPE_FLOAT, kLocal, kV6, s.maple_order ? 71u : 72u, 10069,
                                        {s.pattern_scale}};
  e.push_back(s.maple_order ? scale : centre);
  e.push_back(s.maple_order ? centre : scale);
  e.push_back({"trunk direction", KI_TYPE_VECTOR, kLocal, kV5, 73, 0, {1, 0, 0}});
  e.push_back({"trunk centre", KI_TYPE_POINT, kLocal, kV5, 74, 0, {0, 0, 0}});
  e.push_back({"pattern scale", KI_TYPE_FLOAT, kLocal, kV5, 75, 0, {s.pattern_scale}});
  for (KtNat32 p = 3; p <= 12; ++p) e.push_back({kCurrent[p], kTypes[p], kLocal, kV5, p + 73, 0, ValueAt(s, p)});
  return e;
}

struct Limit {
  std::vector<float> lo_hi;  // per component: lo, hi
  std::vector<bool> finite;
};
Limit Stored(const KtData &cell) {
  Limit l;
  const auto *c = static_cast<const KtParamRangeConstraint *>(cell.value.ptr);
  if (!c) return l;
  const auto *v = static_cast<const KtFloat *>(c->limits);
  for (KtNat32 i = 0; i < 2 * c->count; ++i) l.lo_hi.push_back(v[i]), l.finite.push_back(c->finite[i] != 0);
  return l;
}
Limit Between(float lo, float hi, int n = 1) {
  Limit l;
  for (int i = 0; i < n; ++i) l.lo_hi.insert(l.lo_hi.end(), {lo, hi}), l.finite.insert(l.finite.end(), {true, true});
  return l;
}
Limit From(float lo, int n = 1) {
  Limit l;
  for (int i = 0; i < n; ++i) l.lo_hi.insert(l.lo_hi.end(), {lo, 1e20f}), l.finite.insert(l.finite.end(), {true, false});
  return l;
}

class WoodTest : public amber_test::ShaderTest {
 protected:
  KtShader Make(const char *name) { return MakeOf(KI_SHADER_CLASS_COLOUR, name); }
  static void Set3(KtShader s, const char *arg, KtNat32 type, float x, float y, float z) {
    KtData cell = kv_cell_triple(type, x, y, z);
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  static const KtData &Slot(KtShader s, KtNat32 i) { return KvShaderGetData(s)->uniforms[i]; }
  // The colour the entry gives at p ("Co" starts grey).
  std::vector<float> ShadeAt(KtShader s, const float p[3], bool preview = true) {
    g->P = g->P_storage;
    std::memcpy(g->P_storage, p, 3 * sizeof(float));
    g->Co[0] = g->Co[1] = g->Co[2] = 0.5f;
    EXPECT_EQ(KvShaderPerformExecution(s, g, preview ? 2 : 3), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
};

// ---- registration ----

TEST(WoodSpeciesRows, AClonedPositionIsOneWhoseValueDiffersFromTheDictionary) {
  // The dictionary's defaults at positions 3-12.
  const std::vector<std::vector<float>> dictionary = {{0.67f, 0.44f, 0.28f}, {0.3f, 0.18f, 0.06f}, {0.3f}, {0.1f},
                                                      {0.4f}, {0.2f}, {0.4f}, {0.2f}, {0.1f, 0.06f, 0.03f}, {0.05f}};
  for (const KvAmWoodSpecies *s : {&kKvAmBirch, &kKvAmCherry, &kKvAmMaple, &kKvAmOak, &kKvAmPine, &kKvAmWood}) {
    const auto row = std::find_if(Table().begin(), Table().end(),
                                  [&](const SpeciesRow &r) { return std::strcmp(r.name, s->name) == 0; });
    ASSERT_NE(row, Table().end()) << s->name;
    for (KtNat32 p = 3; p <= 12; ++p) {
      // Birch's ring width is the one exception: 0.2 in its oldest definition, yet the standard one.
      const bool differs = ValueAt(*row, p) != dictionary[p - 3] && !(p == 7 && std::strcmp(s->name, "birch") == 0);
      EXPECT_EQ(kv_am_clone_uid(*s, p) != 0, differs) << s->name << " position " << p;
      if (differs) {
        EXPECT_EQ(kv_am_clone_uid(*s, p), p + 58) << s->name << " position " << p;
      }
    }
  }
}

TEST_F(WoodTest, EverySpeciesRegistersTheTablesOfItsRow) {
  for (const SpeciesRow &s : Table()) {
    SCOPED_TRACE(s.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, s.name);
    ASSERT_NE(p, nullptr);
    KtCollection params = Collection(p, "KVD:parameters");
    const std::vector<Expected> rows = ExpectedParams(s);
    ASSERT_EQ(Count(params), rows.size());
    for (KtNat32 i = 0; i < rows.size(); ++i) {
      const Expected &r = rows[i];
      SCOPED_TRACE(testing::Message() << "#" << i << " " << r.name);
      KtParameterDef d = Element(params, i);
      ASSERT_NE(d, nullptr);
      amber_test::ExpectDefinition(d, r);
    }
    // The constraints of the oldest definitions; the hints differ by species.
    const struct {
      KtNat32 index;
      Limit range, hint;
    } limits[] = {
        {16, Between(-1, 1, 3), {}},
        {17, {{-1e20f, 1e20f, -1e20f, 1e20f, -1e20f, 1e20f}, {false, false, false, false, false, false}}, {}},
        {18, From(1e-6f), {}},
        {19, From(0, 3), Between(0, 1, 3)},
        {21, Between(0, 1), Between(s.fuzz_hint_lo, s.fuzz_hint_hi)},
        {22, Between(0, 1), Between(s.fuzz_hint_lo, s.fuzz_hint_hi)},
        {23, Between(0, 1), Between(0.1f, 0.6f)},
        {24, From(0), Between(0, 2)},
        {26, From(0), Between(0, s.fuzz_grain_hint_hi)},
        {27, From(0, 3), Between(0, 1, 3)},
        {28, From(1e-6f), {}},
    };
    for (const auto &l : limits) {
      KtParameterDef d = Element(params, l.index);
      KtData range{}, hint{};
      KiParameterEnquire(d, KI_PARAM_ITEM_RANGE, &range);
      KiParameterEnquire(d, KI_PARAM_ITEM_HINT, &hint);
      const Limit r = Stored(range), h = Stored(hint);
      EXPECT_EQ(r.lo_hi, l.range.lo_hi) << "range #" << l.index;
      EXPECT_EQ(r.finite, l.range.finite) << "range #" << l.index;
      EXPECT_EQ(h.lo_hi, l.hint.lo_hi) << "hint #" << l.index;
      EXPECT_EQ(h.finite, l.hint.finite) << "hint #" << l.index;
    }
    // Each history, oldest to newest, by position (maple's older "trunk
    // centre" and "pattern scale" stand the other way round).
    KtCollection histories = Collection(p, "KVD:histories");
    ASSERT_EQ(Count(histories), 13u);
    const KtNat32 centre = s.maple_order ? 15 : 14, scale = s.maple_order ? 14 : 15;
    for (KtNat32 h = 0; h < 13; ++h) {
      SCOPED_TRACE(testing::Message() << "history " << h);
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(histories, KI_INDEX_INSERTION, h, &e), 0u);
      auto history = static_cast<KtParameterHistory>(e);
      std::vector<std::pair<KtVersion, KtNat32>> members = {{kV5, h + 16}, {kV6, h}};
      if (h == 1) members = {{kV5, 17}, {kV6, centre}, {0x7020300, 1}};
      if (h == 2) members = {{kV5, 18}, {kV6, scale}, {0x7010300, 2}};
      for (const auto &[version, position] : members) {
        KtParameterDef d = nullptr;
        ASSERT_EQ(KiParameterHistoryGetDefAtVersion(history, version, &d), 0u);
        EXPECT_EQ(d, Element(params, position)) << std::hex << version;
      }
      KtParameterDef latest = nullptr;
      ASSERT_EQ(KiParameterHistoryGetLatestDef(history, &latest), 0u);
      EXPECT_EQ(latest, Element(params, h));
    }
    KtCollection uniforms = Collection(p, "KVD:uniforms");
    ASSERT_EQ(Count(uniforms), 21u);
    const KtNat32 types[21] = {KI_TYPE_POINTER, KI_TYPE_VECTOR, 3, 3, 3, 3, 3, 3, 3, 3, KI_TYPE_COLOUR,
                               KI_TYPE_COLOUR,  KI_TYPE_COLOUR, KI_TYPE_HPOINT, KI_TYPE_HPOINT, KI_TYPE_VECTOR,
                               KI_TYPE_VECTOR,  KI_TYPE_POINT,  KI_TYPE_COLOUR, KI_TYPE_COLOUR, KI_TYPE_COLOUR};
    for (KtNat32 i = 0; i < 21; ++i) {
      KtParameterDef d = Element(uniforms, i);
      char name[16];
      std::snprintf(name, sizeof name, "Param%u", i - 13);
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, i < 13 ? "Unnamed" : name) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, i < 13 ? 256u : 1792u) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, types[i]) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, i) << i;
    }
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      KtData cell{};
      ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell), 0u);
      const auto *info = static_cast<const KtShaderCodeInfo *>(cell.value.ptr);
      ASSERT_NE(info, nullptr);
      ASSERT_NE(info->libraries, nullptr);
      EXPECT_STREQ(info->libraries[0], "KVD wood");
      EXPECT_STREQ(info->libraries[1], "KVD noise");
      EXPECT_EQ(info->libraries[2], nullptr);
    }
    KtShader sh = Make(s.name);
    ASSERT_NE(sh, nullptr);
    for (const char *global : {"Co", "P"}) EXPECT_TRUE(KiShaderGetGlobalUse(sh, global)) << global;
    const KtNat32 flags[10] = {2, 0, 4, 35, 0, 0, 0, 0, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      if (i == 4) continue;  // the instance's state word
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(sh, i, &word), 0u);
      EXPECT_EQ(word, flags[i]) << "word " << i;
    }
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(sh, 0, &has), 0u);
    EXPECT_TRUE(has);
  }
}

// ---- uniforms ----

TEST_F(WoodTest, UniformsFeedThePatternAndReadItsDerivedValuesBack) {
  KtShader s = Make("birch");
  ASSERT_NE(s, nullptr);
  // Ring width 0.1 with both fuzz values 0.3 passes every check; the reset
  // scales the fuzz to 0.05 each, so the ring falls from 0.95, rises from 0.85 to 0.9.
  Set(s, "ring width", 0.1f);
  Set(s, "ring fuzz in", 0.3f);
  Set(s, "ring fuzz out", 0.3f);
  Set(s, "scale", 0.25f);
  Set(s, "grain scale", 0.5f);
  Set(s, "gnarl", 20000);  // valid; the pattern holds at most 10000
  Set3(s, "trunk direction", KI_TYPE_VECTOR, 0, 3, 4);
  Set3(s, "trunk centre", KI_TYPE_POINT, 1, 2, 3);
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_TRUE(recorder.Seen().empty());
  EXPECT_FLOAT_EQ(Slot(s, 5).value.f32, 20000);
  EXPECT_FLOAT_EQ(Slot(s, 13).value.f[0], 10000);
  EXPECT_FLOAT_EQ(Slot(s, 13).value.f[1], 0.4f);  // grain
  EXPECT_FLOAT_EQ(Slot(s, 13).value.f[2], 0.1f);  // ring fuzz grain
  EXPECT_FLOAT_EQ(Slot(s, 13).value.f[3], 4);     // 1 / scale
  EXPECT_FLOAT_EQ(Slot(s, 14).value.f[0], 0.125f);
  EXPECT_NEAR(Slot(s, 14).value.f[1], 0.95f, 1e-6);
  EXPECT_NEAR(Slot(s, 14).value.f[2], 0.85f, 1e-6);
  EXPECT_NEAR(Slot(s, 14).value.f[3], 0.9f, 1e-6);
  for (KtNat32 slot : {1u, 15u}) {
    EXPECT_FLOAT_EQ(Slot(s, slot).value.f[0], 0) << slot;
    EXPECT_FLOAT_EQ(Slot(s, slot).value.f[1], 0.6f) << slot;
    EXPECT_FLOAT_EQ(Slot(s, slot).value.f[2], 0.8f) << slot;
  }
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(Slot(s, 16).value.f[k], float(k + 1));
  EXPECT_FLOAT_EQ(Slot(s, 17).value.f[0], 8);  // 1 / (scale × grain scale)
  EXPECT_EQ(Slot(s, 17).value.f[1], 0.0f);
  EXPECT_EQ(Slot(s, 17).value.f[2], 0.0f);
  // The colours after the (default, unit) gamma, twice.
  const float wood[3] = {0.67f, 0.44f, 0.28f}, ring[3] = {0.62f, 0.37f, 0.24f}, grain[3] = {0.1f, 0.06f, 0.03f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(Slot(s, 10).value.f[k], wood[k]);
    EXPECT_FLOAT_EQ(Slot(s, 18).value.f[k], wood[k]);
    EXPECT_FLOAT_EQ(Slot(s, 19).value.f[k], ring[k]);
    EXPECT_FLOAT_EQ(Slot(s, 20).value.f[k], grain[k]);
  }
  KtNat32 word4 = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 4, &word4), 0u);
  EXPECT_EQ(word4, 1u);
  EXPECT_EQ(KvShaderGetData(s)->args[13].value.ptr, Slot(s, 0).value.ptr);  // "shader private data"
  EXPECT_NE(Slot(s, 0).value.ptr, nullptr);
}

// The colours reach the slots, the GPU copies and the pattern through the
// global gamma (a power: 2 squares them); the arguments keep their values.
TEST_F(WoodTest, TheColoursGoThroughTheGlobalGamma) {
  KtData on = kv_cell_boolean(1), two = kv_cell_float(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &on), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &two), 0u);
  KtShader s = Make("pine");
  ASSERT_NE(s, nullptr);
  for (const char *arg : {"gnarl", "grain", "ring fuzz grain"}) Set(s, arg, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const float wood[3] = {0.92f, 0.79f, 0.58f}, ring[3] = {0.82f, 0.55f, 0.3f}, grain[3] = {0.32f, 0.15f, 0.07f};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(Slot(s, 10).value.f[k], wood[k] * wood[k]);
    EXPECT_FLOAT_EQ(Slot(s, 18).value.f[k], wood[k] * wood[k]);
    EXPECT_FLOAT_EQ(Slot(s, 11).value.f[k], ring[k] * ring[k]);
    EXPECT_FLOAT_EQ(Slot(s, 19).value.f[k], ring[k] * ring[k]);
    EXPECT_FLOAT_EQ(Slot(s, 20).value.f[k], grain[k] * grain[k]);
    EXPECT_FLOAT_EQ(KvShaderGetData(s)->args[3].value.f[k], wood[k]);
  }
  // On the trunk axis the ring value is 0: the wood colour, squared.
  const float on_axis[3] = {5, 0, 0};
  const std::vector<float> c = ShadeAt(s, on_axis);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], wood[k] * wood[k], 1e-5) << k;
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
}

TEST_F(WoodTest, BadValuesBringInTheSpeciesFallBackAndAWarning) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct Case {
    const char *species, *arg;
    float value;
    KtNat32 slot;
    float expected;  // in the slot
    KtInt32 diag;    // 0: none
  } cases[] = {
      {"oak", "scale", 0, 9, 0.03f, KI_DIAG_SHADING_WOOD_SCALE},
      {"oak", "scale", 1e-6f, 9, 1e-6f, 0},
      {"cherry", "ring fuzz out", -0.1f, 3, 0.2f, KI_DIAG_SHADING_RING_FUZZ},
      {"cherry", "ring fuzz in", 1.5f, 2, 0.35f, KI_DIAG_SHADING_RING_FUZZ},
      {"maple", "ring width", 1.2f, 4, 0.4f, KI_DIAG_SHADING_RING_WIDTH},
      {"birch", "ring width", -1, 4, 0.2f, KI_DIAG_SHADING_RING_WIDTH},  // the oldest default, not 0.4
      {"pine", "gnarl", -1, 5, 0.2f, KI_DIAG_SHADING_GNARL},
      {"birch", "grain scale", 1e-6f, 6, 1e-6f, 0},  // birch refuses below the bound only
      {"oak", "grain scale", 1e-6f, 6, 0.2f, KI_DIAG_SHADING_GRAIN_SCALE},
      {"maple", "grain scale", 0, 6, 0.1f, KI_DIAG_SHADING_GRAIN_SCALE},
      {"pine", "grain", -0.5f, 7, 0.2f, KI_DIAG_SHADING_GRAIN},
      {"oak", "ring fuzz grain", -0.5f, 8, 0.5f, KI_DIAG_SHADING_GRAIN},
      // "wood" falls back on its own defaults.
      {"wood", "scale", 0, 9, 0.01f, KI_DIAG_SHADING_WOOD_SCALE},
      {"wood", "ring fuzz in", 1.2f, 2, 0.3f, KI_DIAG_SHADING_RING_FUZZ},
      {"wood", "ring width", 1.5f, 4, 0.5f, KI_DIAG_SHADING_RING_WIDTH},
      {"wood", "gnarl", -0.1f, 5, 0.5f, KI_DIAG_SHADING_GNARL},
      {"wood", "grain scale", 1e-6f, 6, 1e-6f, 0},
      {"wood", "grain scale", 0, 6, 0.4f, KI_DIAG_SHADING_GRAIN_SCALE},
      {"wood", "grain", -1, 7, 0, KI_DIAG_SHADING_GRAIN},
      {"wood", "ring fuzz grain", -1, 8, 0.3f, KI_DIAG_SHADING_GRAIN},
      // Not a number fails no check and reaches the pattern, whose reset refuses it.
      {"oak", "gnarl", nan, 5, nan, KI_DIAG_SHADING_WOOD_RESET},
      {"cherry", "scale", nan, 9, nan, KI_DIAG_SHADING_WOOD_RESET},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.species << " " << c.arg << " " << c.value);
    KtShader s = Make(c.species);
    ASSERT_NE(s, nullptr);
    // Straight into the cell, as a file written under other limits leaves
    // it: the database refuses most of these values at KiShaderSetArg.
    KtShaderData *d = KvShaderGetData(s);
    const auto at = std::find_if(std::begin(kCurrent), std::end(kCurrent),
                                 [&](const char *n) { return std::strcmp(n, c.arg) == 0; });
    d->args[at - std::begin(kCurrent)].value.f32 = c.value;
    for (int run = 0; run < 2; ++run) {  // the argument keeps its value: the next run warns again
      ASSERT_EQ(KvShaderDataMarkInvalid(d), 0u);
      velum_test::DiagnosticRecorder recorder;
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_EQ(d->args[at - std::begin(kCurrent)].value.f32 == c.value, !std::isnan(c.value));
      if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(Slot(s, c.slot).value.f32));
      else
        EXPECT_FLOAT_EQ(Slot(s, c.slot).value.f32, c.expected);
      std::vector<KtInt32> seen;
      for (const auto &d : recorder.Seen()) {
        seen.push_back(d.number);
        EXPECT_EQ(d.status, KI_STATUS_BAD_ARGUMENT);
        EXPECT_EQ(d.module, KtNat32(KI_MODULE_SHADING));
        EXPECT_TRUE(d.cells.empty());
      }
      EXPECT_EQ(seen, c.diag ? std::vector<KtInt32>{c.diag} : std::vector<KtInt32>{});
    }
  }
}

TEST_F(WoodTest, TheRingOverOnePeriodTakesAllThreeFallBacksOnce) {
  KtShader s = Make("birch");
  ASSERT_NE(s, nullptr);
  Set(s, "ring fuzz in", 0.6f);
  Set(s, "ring fuzz out", 0.6f);
  Set(s, "ring width", 0.5f);  // (0.6 + 0.6) / 2 + 0.5 = 1.1
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(recorder.With(KI_DIAG_SHADING_RING_FUZZ).size(), 1u);
  EXPECT_EQ(recorder.Seen().size(), 1u);
  EXPECT_FLOAT_EQ(Slot(s, 2).value.f32, 0.3f);
  EXPECT_FLOAT_EQ(Slot(s, 3).value.f32, 0.3f);
  EXPECT_FLOAT_EQ(Slot(s, 4).value.f32, 0.2f);
}

TEST_F(WoodTest, AShortTrunkDirectionBecomesTheXAxis) {
  for (float z : {0.0f, 0.0005f}) {
    KtShader s = Make("pine");
    ASSERT_NE(s, nullptr);
    Set3(s, "trunk direction", KI_TYPE_VECTOR, 0, 0, z);
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(recorder.With(KI_DIAG_SHADING_TRUNK_DIRECTION).size(), 1u) << z;
    for (KtNat32 slot : {1u, 15u})
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(Slot(s, slot).value.f[k], k == 0 ? 1 : 0) << z;
  }
}

// ---- shading ----

// With gnarl, grain and ring fuzz grain 0 the ring value at a point is its
// distance from the axis over the scale; within a period the colour is the
// wood colour before the rise, the ring colour between rise and fall.
TEST_F(WoodTest, ShadingFollowsTheRingProfile) {
  KtShader s = Make("oak");
  ASSERT_NE(s, nullptr);
  for (const char *arg : {"gnarl", "grain", "ring fuzz grain"}) Set(s, arg, 0);
  Set(s, "scale", 0.5f);
  Set3(s, "trunk direction", KI_TYPE_VECTOR, 0, 0, 2);
  Set3(s, "trunk centre", KI_TYPE_POINT, 1, 1, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // oak: fuzz in 0.15, out 0.4, width 0.4: rise 0.325-0.475, fall 0.6-1.
  const float wood[3] = {0.57f, 0.29f, 0.12f}, ring[3] = {0.3f, 0.18f, 0.06f};
  const struct {
    float phase;
    const float *colour;
  } points[] = {{0.1f, wood}, {0.3f, wood}, {0.5f, ring}, {0.58f, ring}, {1.2f, wood}, {2.55f, ring}};
  for (const auto &pt : points) {
    // At the phase's distance from the axis, along y, at some height.
    const float p[3] = {1, 1 + pt.phase * 0.5f, 7.25f};
    for (bool preview : {true, false}) {
      const std::vector<float> c = ShadeAt(s, p, preview);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], pt.colour[k], 1e-5) << pt.phase << " " << preview;
    }
  }
  // Halfway up the rise (smooth or linear, the mid-point is the mean).
  const float mid[3] = {1, 1 + 0.4f * 0.5f, 0};
  const std::vector<float> c = ShadeAt(s, mid);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], 0.5f * (wood[k] + ring[k]), 2e-3) << k;
}

// An instance whose pattern could not be made shades nothing and unloads
// cleanly; every other outcome of the sweep shades wood.
TEST_F(WoodTest, AnInstanceWithoutItsPatternLeavesTheColour) {
  const float p[3] = {0.2f, 0.1f, 0};
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = nullptr;
    // The instance may come without its pattern: that is the failure here.
    run.Armed([&] {
      s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "oak");
      return s && Slot(s, 0).value.ptr ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (!s) return;
    ASSERT_EQ(KiShaderReset(s), 0u);
    const std::vector<float> c = ShadeAt(s, p);
    if (!Slot(s, 0).value.ptr)
      EXPECT_EQ(c, (std::vector<float>{0.5f, 0.5f, 0.5f}));
    else
      EXPECT_NE(c, (std::vector<float>{0.5f, 0.5f, 0.5f}));
    KiShaderDestroy(s);
  });
}

// ---- GPU ----

using velum_test::ReadFile;

TEST_F(WoodTest, TheGlslTextCompilesOverItsLibraries) {
  KtShader s = Make("oak");
  ASSERT_NE(s, nullptr);
  const char *glsl = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(std::strstr(glsl, "kvd_wood("), nullptr);
  const std::string libs = std::string(VELUM_AMBER_RTLIB_DIR);
  // The program assembly declares the uniforms and wraps the body in a function of Co and P.
  const std::string program = "#version 120\n" + ReadFile(libs + "/kvd_noise.glsl") + ReadFile(libs + "/kvd_wood.glsl") +
                              "uniform vec4 Param0;\nuniform vec4 Param1;\nuniform vec3 Param2;\nuniform vec3 Param3;\n"
                              "uniform vec3 Param4;\nuniform vec3 Param5;\nuniform vec3 Param6;\nuniform vec3 Param7;\n"
                              "varying vec3 Pv;\nvoid wood(inout vec3 Co, vec3 P)\n{\n" + glsl +
                              "\n}\nvoid main()\n{\n  vec3 Co = vec3(0.0);\n  wood(Co, Pv);\n"
                              "  gl_FragColor = vec4(Co, 1.0);\n}\n";
  const std::string path = testing::TempDir() + "/solid_wood.frag";
  std::ofstream(path) << program;
  EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << program;
  // The Cg text is the same program in Cg's words.
  const char *cg = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg), 0u);
  ASSERT_NE(cg, nullptr);
  std::string as_cg = glsl;
  for (const auto &[from, to] : {std::pair<std::string, std::string>{"vec2", "float2"}, {"mix(", "lerp("}})
    for (size_t at = as_cg.find(from); at != std::string::npos; at = as_cg.find(from, at + to.size()))
      as_cg.replace(at, from.size(), to);
  EXPECT_EQ(as_cg, std::string(cg));
  // The general one runs the same texts.
  amber_test::ExpectSameGpuTexts(Make("wood"), s);
}

}  // namespace wood_test
