// The plank floors "wrapped birch floor" ... "wrapped pine floor", and
// "wrapped wood floor" with its own slot layout. What each
// registers is checked against rows transcribed here from the species table
// (not from the shaders' own rows); the variation table against glibc's
// srand48(5)/lrand48 and the pattern's own plank factors; the uniforms'
// validation and the texture-map extents as tables of cases with their
// closed forms; the GLSL text through glslangValidator over its libraries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kishader/patterns/pattern_private.h"
#include "kishader/patterns/wood.h"
#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/parameter.h"
#include "ki/random.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "shaders/amber/amber_shader_test.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"
#include "support/files_support.h"

namespace plank_floor_test {

using amber_test::Collection;
using amber_test::Count;
using amber_test::Element;
using amber_test::Item;

constexpr KtNat32 kV5 = 0x5060300u, kV6 = 0x6000300u, kV65 = 0x6050300u, kV7 = 0x7020300u;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL, kPredef = KI_PARAM_TYPE_PREDEF;
constexpr float kInf = 1e20f;

// The species table, row by row.
struct Species {
  const char *name;
  bool replication_template;
  KtNat32 strips;
  float offset, groove, groove_colour[3], variation, variation_hint, pattern_scale, wood[3], ring[3], fuzz_in,
      fuzz_in_hint_lo, fuzz_out, fuzz_out_hint_lo, ring_width, gnarl, gnarl_hint, grain, grain_hint, fuzz_grain,
      grain_colour[3], grain_scale;
  KtNat32 old_replication;
  float old_length_hint_lo, old_width, old_width_hint_lo;
  bool maple;
};

const Species kSpecies[] = {
    {"wrapped birch floor", false, 1, 0.2f, 0.004f, {0.05f, 0.05f, 0}, 0, 0.5f, 0.005f, {0.67f, 0.44f, 0.28f},
     {0.62f, 0.37f, 0.24f}, 0.3f, 0.1f, 0.3f, 0.1f, 0.2f, 0.07f, 2, 0.4f, 2, 0.1f, {0.1f, 0.06f, 0.03f}, 0.05f, 3,
     0.3f, 0.3f, 0.1f, false},
    {"wrapped cherry floor", true, 4, 0, 0.005f, {0.05f, 0.05f, 0}, 0, 0.5f, 0.01f, {0.5f, 0.12f, 0.08f},
     {0.4f, 0.1f, 0.05f}, 0.35f, 0, 0.2f, 0, 0.4f, 0.03f, 2, 0.4f, 2, 0.2f, {0.1f, 0.06f, 0.03f}, 1, 1, 0.0001f,
     0.2f, 0.0001f, false},
    {"wrapped maple floor", false, 1, 0.2f, 0.004f, {0.05f, 0.05f, 0}, 0, 0.5f, 0.035f, {0.72f, 0.6f, 0.42f},
     {0.6f, 0.5f, 0.32f}, 0.3f, 0.1f, 0.28f, 0.1f, 0.4f, 0.04f, 0.2f, 0.4f, 1, 0.2f, {0.1f, 0.06f, 0.03f}, 0.1f, 3,
     0.0001f, 0.3f, 0.0001f, true},
    // Oak's "ring fuzz out" hint is the implementer's: [0, 1], as its "ring fuzz in".
    {"wrapped oak floor", true, 4, 0, 0.012f, {0.1f, 0.05f, 0.02f}, 0.5f, 0.5f, 0.03f, {0.57f, 0.29f, 0.12f},
     {0.3f, 0.18f, 0.06f}, 0.15f, 0, 0.4f, 0, 0.4f, 0.3f, 2, 0.3f, 2, 0.5f, {0, 0, 0}, 0.2f, 1, 0.0001f, 0.25f,
     0.0001f, false},
    {"wrapped pine floor", false, 1, 0.2f, 0.004f, {0.05f, 0.05f, 0}, 0, 0.75f, 0.03f, {0.92f, 0.79f, 0.58f},
     {0.82f, 0.55f, 0.3f}, 0.4f, 0, 0.1f, 0, 0.4f, 0.2f, 2, 0.2f, 2, 0.1f, {0.32f, 0.15f, 0.07f}, 0.2f, 3, 0.0001f,
     0.3f, 0.0001f, false},
};
// The general floor, as its own table writes it.
const Species kWoodFloor = {
    "wrapped wood floor", true, 4, 0.5f, 0.02f, {0.05f, 0.05f, 0}, 0.1f, 0.5f, 0.01f, {1, 0.96f, 0.8f},
    {0.98f, 0.85f, 0.53f}, 0.3f, 0, 0.1f, 0, 0.5f, 0.5f, 2, 0, 2, 0.3f, {0.15f, 0.05f, 0.05f}, 0.4f, 1, 0.0001f,
    0.1f, 0.0001f, false};

// The older "plank length" defaults: cherry 0.8, oak 1, the general floor
// 0.4; the others' 4 lay above their own range's top and take it.
float OldLength(const Species &s) {
  if (std::strcmp(s.name, "wrapped wood floor") == 0) return 0.4f;
  return std::strcmp(s.name, "wrapped cherry floor") == 0 ? 0.8f : 1.0f;
}

struct Limit {
  std::vector<float> lo_hi;
  std::vector<bool> finite;
};
Limit Stored(const KtData &cell, bool nat = false) {
  Limit l;
  const auto *c = static_cast<const KtParamRangeConstraint *>(cell.value.ptr);
  if (!c) return l;
  for (KtNat32 i = 0; i < 2 * c->count; ++i) {
    l.lo_hi.push_back(nat ? float(static_cast<const KtNat32 *>(c->limits)[i]) : static_cast<const KtFloat *>(c->limits)[i]);
    l.finite.push_back(c->finite[i] != 0);
  }
  return l;
}
Limit Between(float lo, float hi, int n = 1) {
  Limit l;
  for (int i = 0; i < n; ++i) {
    l.lo_hi.insert(l.lo_hi.end(), {lo, hi});
    l.finite.insert(l.finite.end(), {true, hi != kInf});
  }
  return l;
}

struct Expected : amber_test::DefinitionRow {
  Limit range, hint;
  bool check_limits = true;
};

std::vector<float> C(const float (&c)[3]) { return {c[0], c[1], c[2]}; }

std::vector<Expected> ExpectedParams(const Species &s) {
  const KtNat32 F = KI_TYPE_FLOAT, CO = KI_TYPE_COLOUR;
  const Limit colour_range = Between(0, kInf, 3), colour_hint = Between(0, 1, 3);
  std::vector<Expected> e = {
      s.replication_template
          ? Expected{"replication type", KI_TYPE_ENUM, kLocal, kV65, 58, 10052, {}, {}, {}, false}
          : Expected{"replication type", KI_TYPE_ENUM, kLocal, kV65, 10052, 10052, {}, {}, {}, false},
      {"plank length", F, kLocal | KI_PARAM_TYPE_DIMENSION, kV7, 10074, 10074, {0.6f}, Between(0.0001f, kInf),
       Between(0.3f, 1)},
      {"plank width", F, kLocal | KI_PARAM_TYPE_DIMENSION, kV7, 10075, 10075, {0.3f}, Between(0.0001f, kInf),
       Between(0.0001f, 1)},
      {"strips", KI_TYPE_NAT32, kLocal, kV5, 61, 0, {}, Between(1, 10), Between(1, 4)},
      {"offset", F, kLocal, kV5, 62, 0, {s.offset}, Between(0, 1), Between(0, 0.5f)},
      {"groove width", F, kLocal, kV5, 63, 0, {s.groove}, Between(0, 0.5f), Between(0, 0.02f)},
      {"groove colour", CO, kLocal, kV5, 64, 0, C(s.groove_colour), colour_range, colour_hint},
      {"plank variation", F, kLocal, kV5, 65, 0, {s.variation}, Between(0, 1), Between(0, s.variation_hint)},
      {"pattern scale", F, kLocal, kV5, 66, 0, {s.pattern_scale}, Between(0.000001f, kInf), Between(0.001f, 1)},
      {"scale", F, KI_PARAM_TYPE_STANDARD | KI_PARAM_TYPE_SCALE, kV6, 10001, 0, {1}, Between(0.000001f, kInf),
       Between(0.01f, 1000)},
      {"wood colour", CO, kLocal, kV5, 68, 0, C(s.wood), colour_range, colour_hint},
      {"ring colour", CO, kLocal, kV5, 69, 0, C(s.ring), colour_range, colour_hint},
      {"ring fuzz in", F, kLocal, kV5, 70, 0, {s.fuzz_in}, Between(0, 1), Between(s.fuzz_in_hint_lo, 1)},
      {"ring fuzz out", F, kLocal, kV5, 71, 0, {s.fuzz_out}, Between(0, 1), Between(s.fuzz_out_hint_lo, 1)},
      {"ring width", F, kLocal, kV5, 72, 0, {s.ring_width}, Between(0, 1), Between(0.1f, 0.6f)},
      {"gnarl", F, kLocal, kV5, 73, 0, {s.gnarl}, Between(0, kInf), Between(0, s.gnarl_hint)},
      {"grain", F, kLocal, kV5, 74, 0, {s.grain}, Between(0, kInf), Between(0, s.grain_hint)},
      {"ring fuzz grain", F, kLocal, kV5, 75, 0, {s.fuzz_grain}, Between(0, kInf), Between(0, 0.5f)},
      {"grain colour", CO, kLocal, kV5, 76, 0, C(s.grain_colour), colour_range, colour_hint},
      {"grain scale", F, kLocal, kV5, 77, 0, {s.grain_scale}, Between(0.000001f, kInf), {}},
      {"shader private data", KI_TYPE_POINTER, kLocal | kPredef, kV5, 10, 0, {}, {}, {}},
      {"texture map max s", F, kLocal | kPredef, kV5, 27, 0, {0}, {}, {}},
      {"texture map max t", F, kLocal | kPredef, kV5, 28, 0, {0}, {}, {}},
      {"plank length", F, kLocal, kV65, 10049, 10049, {0.6f}, Between(0.0001f, kInf), Between(0.3f, 1)},
      {"plank width", F, kLocal, kV65, 10050, 10050, {0.3f}, Between(0.0001f, kInf), Between(0.0001f, 1)},
      {"replication type", KI_TYPE_ENUM, kLocal, kV5, 80, 0, {}, {}, {}, false},
      {"plank length", F, kLocal, kV5, 81, 0, {OldLength(s)}, Between(0.0001f, 1), Between(s.old_length_hint_lo, 1)},
      {"plank width", F, kLocal, kV5, 82, 0, {s.old_width}, Between(0.0001f, 1), Between(s.old_width_hint_lo, 1)},
      {"scale", F, kLocal, kV5, 83, 0, {1}, Between(0.000001f, kInf), {}},
  };
  return e;
}

class PlankFloorTest : public amber_test::ShaderTest {
 protected:
  KtShader Make(const char *name) { return MakeOf(KI_SHADER_CLASS_COLOUR, name); }
  static void SetWord(KtShader s, const char *arg, KtData cell) { ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg; }
  static KtShaderData &Data(KtShader s) { return *KvShaderGetData(s); }
  static const KtData &Slot(KtShader s, KtNat32 i) { return KvShaderGetData(s)->uniforms[i]; }
  static const KtFloat *Table(KtShader s, KtNat32 slot) {
    const auto *info = static_cast<const KtTextureInfo *>(Slot(s, slot).value.ptr);
    return info ? static_cast<const KtFloat *>(info->data) : nullptr;
  }
};

struct SlotRow {
  const char *name;
  KtNat32 type, flags;
};
constexpr KtNat32 G = KI_TYPE_GENERIC_PTR, R = KI_TYPE_POINTER, FL = KI_TYPE_FLOAT, CL = KI_TYPE_COLOUR,
                  HP = KI_TYPE_HPOINT;
// The species' uniform block: 29 slots of their table, then the instance's own variation table.
const std::vector<SlotRow> kSpeciesSlots = {
    {"Unnamed", G, 256}, {"Unnamed", G, 256}, {"Unnamed", FL, 256}, {"Unnamed", FL, 256}, {"Unnamed", FL, 256},
    {"Unnamed", FL, 256}, {"Unnamed", CL, 256}, {"Unnamed", CL, 256}, {"Unnamed", CL, 256}, {"Unnamed", CL, 256},
    {"Param0", HP, 1792}, {"Param1", HP, 1792}, {"Param2", HP, 1792}, {"Param3", HP, 1792}, {"Param4", HP, 1792},
    {"Param5", CL, 1792}, {"Param6", CL, 1792}, {"Param7", CL, 1792}, {"Param8", CL, 1792}, {"Param9", CL, 1792},
    {"Param10", HP, 1792}, {"ReplParam0", HP, 1792}, {"ReplParam1", HP, 1792}, {"ReplParam2", HP, 1792},
    {"ReplParam3", HP, 1792}, {"ReplParam4", HP, 1792}, {"GLReplPattern", FL, 9984},
    {"random_variation_LUT", G, 2816}, {"glsl_random_variation_LUT", G, 3328}, {"Unnamed", G, 256}};
// The general floor's 30: the effective plank width in slot 6, no slot for the table.
const std::vector<SlotRow> kWoodFloorSlots = {
    {"Unnamed", R, 256}, {"Unnamed", R, 256}, {"Unnamed", FL, 256}, {"Unnamed", FL, 256}, {"Unnamed", FL, 256},
    {"Unnamed", FL, 256}, {"Unnamed", FL, 256}, {"Unnamed", CL, 256}, {"Unnamed", CL, 256}, {"Unnamed", CL, 256},
    {"Unnamed", CL, 256}, {"Param0", HP, 1792}, {"Param1", HP, 1792}, {"Param2", HP, 1792}, {"Param3", HP, 1792},
    {"Param4", HP, 1792}, {"Param5", CL, 1792}, {"Param6", CL, 1792}, {"Param7", CL, 1792}, {"Param8", CL, 1792},
    {"Param9", CL, 1792}, {"Param10", HP, 1792}, {"ReplParam0", HP, 1792}, {"ReplParam1", HP, 1792},
    {"ReplParam2", HP, 1792}, {"ReplParam3", HP, 1792}, {"ReplParam4", HP, 1792}, {"GLReplPattern", FL, 9984},
    {"random_variation_LUT", R, 2816}, {"glsl_random_variation_LUT", R, 3328}};

// ---- registration ----

TEST_F(PlankFloorTest, EverySpeciesRegistersTheTablesOfItsRow) {
  std::vector<std::pair<const Species *, const std::vector<SlotRow> *>> floors;
  for (const Species &s : kSpecies) floors.push_back({&s, &kSpeciesSlots});
  floors.push_back({&kWoodFloor, &kWoodFloorSlots});
  for (const auto &[row, slots] : floors) {
    const Species &s = *row;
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
      if (!r.check_limits) continue;
      KtData range{}, hint{};
      KiParameterEnquire(d, KI_PARAM_ITEM_RANGE, &range);
      KiParameterEnquire(d, KI_PARAM_ITEM_HINT, &hint);
      const bool nat = r.type == KI_TYPE_NAT32;
      EXPECT_EQ(Stored(range, nat).lo_hi, r.range.lo_hi) << "range";
      EXPECT_EQ(Stored(range, nat).finite, r.range.finite) << "range";
      EXPECT_EQ(Stored(hint, nat).lo_hi, r.hint.lo_hi) << "hint";
      EXPECT_EQ(Stored(hint, nat).finite, r.hint.finite) << "hint";
    }
    // The enumerations: 1 to 4 only; cherry's and oak's current one defaults to 1.
    for (KtNat32 i : {0u, 25u}) {
      KtParameterDef d = Element(params, i);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DEFAULT).value.n32, i == 0 && !s.replication_template ? 3u : s.old_replication)
          << i;
      for (KtNat32 v = 0; v <= 5; ++v) {
        KtData cell = kv_cell_enum(v);
        KtBoolean ok = KI_FALSE;
        ASSERT_EQ(KvParameterValueCheck(d, &cell, KI_PARAM_QUERY_RANGE, &ok), 0u);
        EXPECT_EQ(ok != 0, v >= 1 && v <= 4) << i << " value " << v;
      }
    }
    // Histories, newest first.
    KtCollection histories = Collection(p, "KVD:histories");
    ASSERT_EQ(Count(histories), 4u);
    const std::vector<std::vector<std::pair<KtVersion, KtNat32>>> members = {
        {{kV65, 0}, {kV5, 25}}, {{kV7, 1}, {kV65, 23}, {kV5, 26}}, {{kV7, 2}, {kV65, 24}, {kV5, 27}},
        {{kV6, 9}, {kV5, 28}}};
    for (KtNat32 h = 0; h < 4; ++h) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(histories, KI_INDEX_INSERTION, h, &e), 0u);
      auto history = static_cast<KtParameterHistory>(e);
      for (const auto &[version, position] : members[h]) {
        KtParameterDef d = nullptr;
        ASSERT_EQ(KiParameterHistoryGetDefAtVersion(history, version, &d), 0u) << h;
        EXPECT_EQ(d, Element(params, position)) << "history " << h << std::hex << " at " << version;
      }
    }
    KtCollection uniforms = Collection(p, "KVD:uniforms");
    ASSERT_EQ(Count(uniforms), 30u);
    for (KtNat32 i = 0; i < 30; ++i) {
      KtParameterDef d = Element(uniforms, i);
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, (*slots)[i].name) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, (*slots)[i].flags) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, (*slots)[i].type) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, i) << i;
    }
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      KtData cell{};
      ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell), 0u);
      const auto *info = static_cast<const KtShaderCodeInfo *>(cell.value.ptr);
      ASSERT_NE(info, nullptr);
      ASSERT_NE(info->libraries, nullptr);
      EXPECT_STREQ(info->libraries[0], "KVD replication");
      EXPECT_STREQ(info->libraries[1], "KVD wood floor");
      EXPECT_STREQ(info->libraries[2], "KVD noise");
      EXPECT_EQ(info->libraries[3], nullptr);
    }
    // The instance: flag word 0 is 1 from load on, maple's only after its first uniforms run.
    KtShader sh = Make(s.name);
    ASSERT_NE(sh, nullptr);
    for (const char *global : {"Co", "P", "s", "t"}) EXPECT_TRUE(KiShaderGetGlobalUse(sh, global)) << global;
    const KtNat32 flags[10] = {s.maple ? 3u : 1u, 0, 4, 35, 0, 0, 0, 1568, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      if (i == 4) continue;  // the instance's state word
      EXPECT_EQ(Data(sh).flags[i], flags[i]) << "word " << i;
    }
    ASSERT_EQ(KiShaderReset(sh), 0u);
    EXPECT_EQ(Data(sh).flags[0], 1u);
    EXPECT_EQ(Data(sh).args[20].value.ptr, Slot(sh, 0).value.ptr);  // "shader private data": the pattern
    EXPECT_NE(Slot(sh, 1).value.ptr, nullptr);
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(sh, 0, &has), 0u);
    EXPECT_TRUE(has);
  }
}

// ---- the variation table ----

// glibc's drand48 family is the generator the engine's follows: entry i is
// 1 - 0.8 v r(i + 1), r the top 31 bits times 2^-31 in single precision.
std::vector<float> GlibcFactors(float v, long *after = nullptr) {
  srand48(5);
  std::vector<float> e(1024);
  for (float &x : e) x = float(1.0 + double(v) * -0.8 * double(float(lrand48()) * 0x1p-31f));
  if (after) *after = lrand48();
  return e;
}

TEST_F(PlankFloorTest, TheTableIsGlibcsDrawsFromSeedFiveAndThePatternsOwnFactors) {
  KtShader s = Make("wrapped oak floor");
  ASSERT_NE(s, nullptr);
  KiRandomInitialise(77);  // whatever drew before
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtInt32 next = KiRandomInt32();
  long glibc_next = 0;
  const std::vector<float> want = GlibcFactors(0.5f, &glibc_next);
  EXPECT_EQ(next, KtInt32(glibc_next)) << "the shared generator continues after 1024 draws from seed 5";
  const KtFloat *cg = Table(s, 27), *glsl = Table(s, 28);
  ASSERT_NE(cg, nullptr);
  ASSERT_EQ(cg, glsl);
  for (int i = 0; i < 1024; ++i)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(cg[3 * i + k], want[i]) << i << " " << k;
  // The software path darkens plank n by the pattern's factor n: the same numbers.
  const auto *pattern = static_cast<const KtPattern *>(Slot(s, 0).value.ptr);
  const auto *wood = static_cast<const KvSiWood *>(pattern->instance);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(wood->plank_factors[i], cg[3 * i]) << i;
  // Plank variation 0 gives 1 everywhere; 1 gives [0.2, 1], and 1 - e doubles from 0.5.
  SetWord(s, "plank variation", kv_cell_float(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (int i = 0; i < 3072; ++i) ASSERT_EQ(Table(s, 28)[i], 1.0f) << i;
  SetWord(s, "plank variation", kv_cell_float(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  for (int i = 0; i < 1024; ++i) {
    const float e = Table(s, 28)[3 * i];
    ASSERT_GE(e, 0.2f);
    ASSERT_LE(e, 1.0f);
    ASSERT_NEAR(1 - e, 2 * (1 - want[i]), 1e-6) << i;
  }
}

TEST_F(PlankFloorTest, TheDescriptorsDescribeTheTableForEachProgram) {
  KtShader s = Make("wrapped birch floor");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  const struct {
    KtNat32 slot, type, width, height;
  } cases[] = {{27, 4, 1000, 1}, {28, 0, 1024, 0}};
  const KtTextureInfo *fresh = KiTextureInfoCreate();
  ASSERT_NE(fresh, nullptr);
  for (const auto &c : cases) {
    const auto *info = static_cast<const KtTextureInfo *>(Slot(s, c.slot).value.ptr);
    ASSERT_NE(info, nullptr) << c.slot;
    EXPECT_EQ(info->data, Slot(s, 29).value.ptr);
    EXPECT_EQ(info->texture_type, c.type);
    EXPECT_EQ(info->pixel_layout, 0u);
    EXPECT_EQ(info->channel_type, 1u);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height ? c.height : fresh->height);  // GLSL leaves the height as made
    EXPECT_EQ(info->min_filter, 0u);
    EXPECT_EQ(info->mag_filter, 0u);
    EXPECT_EQ(info->wrap_s, 1u);
    EXPECT_EQ(info->wrap_t, 1u);
    EXPECT_EQ(info->mip_mapped, 0u);
    EXPECT_EQ(info->flags, fresh->flags | 0x1u);
  }
  KiTextureInfoDestroy(const_cast<KtTextureInfo *>(fresh), KI_FALSE);
}

// One table per species would show both floors the later run's factors on
// the GPU while software shows each its own: each instance keeps its own.
TEST_F(PlankFloorTest, TwoFloorsOfOneSpeciesKeepTheirOwnVariation) {
  KtShader a = Make("wrapped pine floor"), b = Make("wrapped pine floor");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SetWord(a, "plank variation", kv_cell_float(0.25f));
  SetWord(b, "plank variation", kv_cell_float(0.75f));
  ASSERT_EQ(KiShaderReset(a), 0u);
  ASSERT_EQ(KiShaderReset(b), 0u);
  const std::vector<float> wa = GlibcFactors(0.25f), wb = GlibcFactors(0.75f);
  ASSERT_NE(Table(a, 28), Table(b, 28));
  for (int i = 0; i < 1024; ++i) {
    ASSERT_EQ(Table(a, 27)[3 * i], wa[i]) << i;
    ASSERT_EQ(Table(b, 28)[3 * i], wb[i]) << i;
  }
}

// "wrapped wood floor" keeps its table through its two descriptors: both
// show the same table, each instance its own, glibc's draws bit for bit;
// one floor's destruction leaves the other's table whole.
TEST_F(PlankFloorTest, EachWoodFloorKeepsItsOwnTableThroughItsDescriptors) {
  KtShader a = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped wood floor"), b = Make("wrapped wood floor");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SetWord(a, "plank variation", kv_cell_float(0.3f));
  SetWord(b, "plank variation", kv_cell_float(0.8f));
  ASSERT_EQ(KiShaderReset(a), 0u);
  ASSERT_EQ(KiShaderReset(b), 0u);
  for (int run = 0; run < 2; ++run) {  // a second run reuses the table it holds
    ASSERT_EQ(KvShaderDataMarkInvalid(&Data(a)), 0u);
    ASSERT_EQ(KiShaderReset(a), 0u);
  }
  const std::vector<float> wa = GlibcFactors(0.3f), wb = GlibcFactors(0.8f);
  ASSERT_NE(Table(a, 29), nullptr);
  ASSERT_EQ(Table(a, 28), Table(a, 29));
  ASSERT_NE(Table(a, 29), Table(b, 29));
  const auto *pattern = static_cast<const KtPattern *>(Slot(b, 0).value.ptr);
  const auto *wood = static_cast<const KvSiWood *>(pattern->instance);
  for (int i = 0; i < 1024; ++i) {
    for (int k = 0; k < 3; ++k) ASSERT_EQ(Table(a, 29)[3 * i + k], wa[i]) << i;
    ASSERT_EQ(Table(b, 28)[3 * i], wb[i]) << i;
    if (i < 1000) {
      ASSERT_EQ(wood->plank_factors[i], wb[i]) << i;
    }
  }
  ASSERT_EQ(KiShaderDestroy(a), 0u);  // frees a's table once (ASan)
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(Table(b, 29)[3 * i], wb[i]) << i;
}

// The general floor's own uniforms: slot 6 is the effective plank width,
// the groove's fall-back 0.02 of the smaller of it and the length (the
// check itself against half the smaller plank size), no single-value check
// of the ring fuzz, "Param0" z and w the pattern's fuzz values.
TEST_F(PlankFloorTest, TheWoodFloorsUniformsFollowItsOwnTable) {
  const struct Case {
    KtNat32 type;
    float groove, width_slot, groove_slot, max_s, max_t;
    std::vector<KtInt32> diags;
  } cases[] = {
      {1, 0.02f, 0.15f, 0.02f, 1.2f, 1.2f, {}},
      {1, 0.2f, 0.15f, 0.003f, 1.2f, 1.2f, {1033}},
      {2, -1e-6f, 0.3f, 0.006f, 1.2f, 1.2f, {1033}},
      {3, 0.2f, 0.3f, 0.006f, 0.6f, 2.4f, {1033}},
      {4, 0.15f, 0.3f, 0.15f, 1.8f, 0.3f, {}},
  };
  KtShader s = Make("wrapped wood floor");
  ASSERT_NE(s, nullptr);
  SetWord(s, "plank length", kv_cell_float(0.6f));
  SetWord(s, "plank width", kv_cell_float(0.3f));
  SetWord(s, "strips", kv_cell_nat32(4));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << c.type << " groove " << c.groove);
    SetWord(s, "replication type", kv_cell_enum(c.type));
    Data(s).args[5].value.f32 = c.groove;
    Data(s).uniforms[25].value.f[0] = 7;  // ReplParam3.x: squares leave it
    ASSERT_EQ(KvShaderDataMarkInvalid(&Data(s)), 0u);
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KiShaderReset(s), 0u);
    std::vector<KtInt32> seen;
    for (const auto &w : recorder.Seen()) seen.push_back(w.number);
    EXPECT_EQ(seen, c.diags);
    EXPECT_FLOAT_EQ(Slot(s, 6).value.f32, c.width_slot);
    EXPECT_FLOAT_EQ(Slot(s, 2).value.f32, c.groove_slot);
    EXPECT_FLOAT_EQ(Slot(s, 23).value.f[0], c.groove_slot);  // ReplParam1.x
    EXPECT_FLOAT_EQ(Data(s).args[21].value.f32, c.max_s);
    EXPECT_FLOAT_EQ(Data(s).args[22].value.f32, c.max_t);
    EXPECT_EQ(Slot(s, 27).value.f32, float(c.type));
    EXPECT_EQ(Slot(s, 25).value.f[0] == 7.0f, c.type == 1);
  }
  // Fuzz in 1.5 with fuzz out 0.1 and width 0 is not over one period: it reaches the pattern as it is.
  KtShaderData &d = Data(s);
  d.args[12].value.f32 = 1.5f, d.args[13].value.f32 = 0.1f, d.args[14].value.f32 = 0;
  ASSERT_EQ(KvShaderDataMarkInvalid(&d), 0u);
  {
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_TRUE(recorder.With(KI_DIAG_SHADING_RING_FUZZ).empty());
  }
  EXPECT_EQ(Slot(s, 3).value.f32, 1.5f);
  // Over one period: all three fall back, once.
  d.args[12].value.f32 = 0.5f, d.args[13].value.f32 = 0.5f, d.args[14].value.f32 = 0.6f;
  ASSERT_EQ(KvShaderDataMarkInvalid(&d), 0u);
  velum_test::DiagnosticRecorder recorder;
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(recorder.With(KI_DIAG_SHADING_RING_FUZZ).size(), 1u);
  EXPECT_FLOAT_EQ(Slot(s, 3).value.f32, 0.3f);
  EXPECT_FLOAT_EQ(Slot(s, 4).value.f32, 0.1f);
  EXPECT_FLOAT_EQ(Slot(s, 5).value.f32, 0.5f);
  const auto *pattern = static_cast<const KtPattern *>(Slot(s, 0).value.ptr);
  KtData in{}, out{};
  ASSERT_EQ(KiPatternGetArg(pattern, KI_WOOD_ARG_RISE_WIDTH, &in), 0u);
  ASSERT_EQ(KiPatternGetArg(pattern, KI_WOOD_ARG_FALL_WIDTH, &out), 0u);
  EXPECT_EQ(Slot(s, 11).value.f[2], in.value.f32);
  EXPECT_EQ(Slot(s, 11).value.f[3], out.value.f32);
  // The colours: wood, ring, groove and grain into 7-10, their GPU copies after.
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(Slot(s, 7).value.f[k], kWoodFloor.wood[k]);
    EXPECT_FLOAT_EQ(Slot(s, 18).value.f[k], kWoodFloor.wood[k]);
    EXPECT_FLOAT_EQ(Slot(s, 10).value.f[k], kWoodFloor.grain_colour[k]);
    EXPECT_FLOAT_EQ(Slot(s, 17).value.f[k], kWoodFloor.grain_colour[k]);
    EXPECT_FLOAT_EQ(Slot(s, 20).value.f[k], kWoodFloor.groove_colour[k]);
  }
}

// ---- uniforms ----

TEST_F(PlankFloorTest, BadValuesBringInTheSpeciesFallBackAndAWarning) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct Case {
    const char *species;
    float length, width, groove, fuzz_in, fuzz_out, ring_width;
    float groove_slot, in_slot, out_slot, ring_slot;
    std::vector<KtInt32> diags;
  } cases[] = {
      // Exactly half the smaller plank size passes; more, or less than 0, is F times the smaller size.
      {"wrapped birch floor", 0.6f, 0.3f, 0.15f, 0.3f, 0.3f, 0.2f, 0.15f, 0.3f, 0.3f, 0.2f, {}},
      {"wrapped birch floor", 0.6f, 0.3f, 0.2f, 0.3f, 0.3f, 0.2f, 0.0012f, 0.3f, 0.3f, 0.2f, {1033}},
      {"wrapped oak floor", 0.6f, 0.3f, -0.001f, 0.15f, 0.4f, 0.4f, 0.0036f, 0.15f, 0.4f, 0.4f, {1033}},
      // A width above the length: the length sets the limit and the fall-back.
      {"wrapped cherry floor", 0.2f, 0.5f, 0.1f, 0.35f, 0.2f, 0.4f, 0.1f, 0.35f, 0.2f, 0.4f, {}},
      {"wrapped cherry floor", 0.2f, 0.5f, 0.11f, 0.35f, 0.2f, 0.4f, 0.001f, 0.35f, 0.2f, 0.4f, {1033}},
      // Not a number passes and is kept.
      {"wrapped pine floor", 0.6f, 0.3f, nan, 0.4f, 0.1f, 0.4f, nan, 0.4f, 0.1f, 0.4f, {}},
      // The ring over one period: exactly 1 passes, above takes all three fall-backs.
      {"wrapped maple floor", 0.6f, 0.3f, 0.004f, 0.5f, 0.5f, 0.5f, 0.004f, 0.5f, 0.5f, 0.5f, {}},
      {"wrapped maple floor", 0.6f, 0.3f, 0.004f, 0.5f, 0.52f, 0.5f, 0.004f, 0.3f, 0.28f, 0.4f, {1036}},
      {"wrapped oak floor", 0.6f, 0.3f, 0.3f, 1, 1, 1, 0.0036f, 0.15f, 0.4f, 0.4f, {1033, 1036}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.species << " groove " << c.groove << " ring " << c.fuzz_in << " "
                                    << c.fuzz_out << " " << c.ring_width);
    KtShader s = Make(c.species);
    ASSERT_NE(s, nullptr);
    KtShaderData &d = Data(s);
    // Straight into the cells, as a file written under other limits leaves them.
    const float values[] = {c.length, c.width, c.groove, c.fuzz_in, c.fuzz_out, c.ring_width};
    const KtNat32 at[] = {1, 2, 5, 12, 13, 14};
    for (int i = 0; i < 6; ++i) d.args[at[i]].value.f32 = values[i];
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KvShaderDataMarkInvalid(&d), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const float got[] = {Slot(s, 2).value.f32, Slot(s, 3).value.f32, Slot(s, 4).value.f32, Slot(s, 5).value.f32};
    const float want[] = {c.groove_slot, c.in_slot, c.out_slot, c.ring_slot};
    for (int i = 0; i < 4; ++i) {
      if (std::isnan(want[i]))
        EXPECT_TRUE(std::isnan(got[i])) << "slot " << i + 2;
      else
        EXPECT_FLOAT_EQ(got[i], want[i]) << "slot " << i + 2;
    }
    for (int i = 0; i < 6; ++i)  // the arguments keep the user's values
      if (!std::isnan(values[i])) {
        EXPECT_EQ(d.args[at[i]].value.f32, values[i]) << at[i];
      }
    std::vector<KtInt32> seen;
    for (const auto &w : recorder.Seen()) {
      seen.push_back(w.number);
      EXPECT_EQ(w.status, KI_STATUS_BAD_ARGUMENT);
      EXPECT_EQ(w.module, KtNat32(KI_MODULE_SHADING));
      EXPECT_TRUE(w.cells.empty());
    }
    EXPECT_EQ(seen, c.diags);
  }
}

// A value the objects take at set-argument but refuse at reset gives the
// pattern's warning: not a number passes the uniforms' checks, and a
// replication type of 5 (a file's, past the enumeration) turns the space
// into a placement transform, which the pattern cannot lay planks on.
TEST_F(PlankFloorTest, ResetsThePatternRefusesAreWarned) {
  const struct {
    KtNat32 arg;
    KtData value;
    std::vector<KtInt32> diags;
  } cases[] = {{7, kv_cell_float(std::numeric_limits<float>::quiet_NaN()), {KI_DIAG_SHADING_WOOD_RESET}},
               {0, kv_cell_enum(5), {KI_DIAG_SHADING_PLANK_LAYOUT, KI_DIAG_SHADING_WOOD_RESET}}};
  for (const auto &c : cases) {
    KtShader s = Make("wrapped oak floor");
    ASSERT_NE(s, nullptr);
    KtShaderData &d = Data(s);
    d.args[c.arg].value = c.value.value;
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KiShaderReset(s), 0u);
    std::vector<KtInt32> seen;
    for (const auto &w : recorder.Seen()) seen.push_back(w.number);
    EXPECT_EQ(seen, c.diags) << c.arg;
  }
}

TEST_F(PlankFloorTest, TheTextureMapExtentFollowsTheLayout) {
  const struct {
    KtNat32 type;
    float s, t;
  } cases[] = {{1, 1.2f, 1.2f}, {2, 1.2f, 1.2f}, {3, 0.6f, 2.4f}, {4, 1.8f, 0.3f}};
  KtShader s = Make("wrapped oak floor");
  ASSERT_NE(s, nullptr);
  SetWord(s, "plank length", kv_cell_float(0.6f));
  SetWord(s, "plank width", kv_cell_float(0.3f));
  SetWord(s, "strips", kv_cell_nat32(4));
  for (const auto &c : cases) {
    SetWord(s, "replication type", kv_cell_enum(c.type));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(Data(s).args[21].value.f32, c.s) << c.type;
    EXPECT_FLOAT_EQ(Data(s).args[22].value.f32, c.t) << c.type;
    EXPECT_FLOAT_EQ(Slot(s, 26).value.f32, float(c.type));
  }
}

// The GPU uniforms from the layout's and the pattern's derived values, in
// closed form for floorboards L 0.5, W 0.25, 2 strips, offset 0.3, scale 2.
TEST_F(PlankFloorTest, TheGpuUniformsCarryTheLayoutAndThePattern) {
  KtShader s = Make("wrapped birch floor");
  ASSERT_NE(s, nullptr);
  SetWord(s, "replication type", kv_cell_enum(3));
  SetWord(s, "plank length", kv_cell_float(0.5f));
  SetWord(s, "plank width", kv_cell_float(0.25f));
  SetWord(s, "strips", kv_cell_nat32(2));
  SetWord(s, "offset", kv_cell_float(0.3f));
  SetWord(s, "groove width", kv_cell_float(0.01f));
  SetWord(s, "scale", kv_cell_float(2));
  SetWord(s, "plank variation", kv_cell_float(0.5f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const auto v = [&](KtNat32 slot, int k) { return Slot(s, slot).value.f[k]; };
  EXPECT_FLOAT_EQ(v(21, 0), 0.5f);
  EXPECT_FLOAT_EQ(v(21, 1), 0.25f);
  EXPECT_FLOAT_EQ(v(21, 2), 2);
  EXPECT_FLOAT_EQ(v(21, 3), 0.3f);
  EXPECT_FLOAT_EQ(v(22, 0), 0.01f);
  EXPECT_FLOAT_EQ(v(22, 1), 2);
  EXPECT_FLOAT_EQ(v(22, 2), 0.5f);         // 1 / scale
  EXPECT_FLOAT_EQ(v(22, 3), 0.15f);        // offset x plank length
  EXPECT_FLOAT_EQ(v(23, 0), 0.5f);         // width x strips
  EXPECT_FLOAT_EQ(v(23, 1), 0.5f);         // length
  EXPECT_FLOAT_EQ(v(23, 3), 0.02f);        // groove / length
  EXPECT_FLOAT_EQ(v(25, 0), 0.01f);        // groove / (2 length)
  EXPECT_FLOAT_EQ(v(25, 1), 0.02f);        // groove / (2 width)
  EXPECT_FLOAT_EQ(v(25, 2), 0.02f);
  EXPECT_FLOAT_EQ(v(25, 3), 0.04f);
  EXPECT_FLOAT_EQ(v(20, 0), 0.8f);         // 1 - 0.4 x variation
  EXPECT_FLOAT_EQ(v(10, 0), 0.005f);       // pattern scale
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(v(19, k), (std::vector<float>{0.05f, 0.05f, 0})[k]);  // groove colour
    EXPECT_FLOAT_EQ(v(17, k), (std::vector<float>{0.67f, 0.44f, 0.28f})[k]);
  }
  // Param2.z and .w are never written; ReplParam3 keeps what another layout wrote.
  KtShaderData &d = Data(s);
  d.uniforms[12].value.f[2] = d.uniforms[12].value.f[3] = 7;
  const float floorboards_x = v(24, 0);
  d.uniforms[24].value.f[1] = d.uniforms[24].value.f[2] = d.uniforms[24].value.f[3] = 9;
  SetWord(s, "replication type", kv_cell_enum(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(v(12, 2), 7.0f);
  EXPECT_EQ(v(12, 3), 7.0f);
  EXPECT_EQ(v(24, 0), floorboards_x);
  EXPECT_EQ(v(24, 1), 9.0f);
  SetWord(s, "replication type", kv_cell_enum(4));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(v(24, 2), 9.0f);
  EXPECT_EQ(v(24, 3), 9.0f);
}

// ---- shading ----

// In the groove band (half a groove from each plank edge) the colour is the
// groove colour; inside the plank it is the wood, which no groove colour is.
TEST_F(PlankFloorTest, TheGrooveBandTakesTheGrooveColour) {
  KtShader s = Make("wrapped oak floor");
  ASSERT_NE(s, nullptr);
  SetWord(s, "replication type", kv_cell_enum(3));
  SetWord(s, "plank length", kv_cell_float(1));
  SetWord(s, "plank width", kv_cell_float(0.25f));
  SetWord(s, "strips", kv_cell_nat32(1));
  SetWord(s, "offset", kv_cell_float(0));
  SetWord(s, "groove width", kv_cell_float(0.02f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const float groove[3] = {0.1f, 0.05f, 0.02f};
  const struct {
    float s, t;
    bool in_groove;
  } points[] = {{0.5f, 0.005f, true}, {0.5f, 0.245f, true}, {0.005f, 0.1f, true},
                {0.5f, 0.125f, false}, {0.3f, 0.05f, false}, {0.5f, 0.375f, false}};
  for (const auto &p : points) {
    g->s = p.s, g->t = p.t;
    g->P = g->P_storage;
    g->P_storage[0] = p.s, g->P_storage[1] = p.t, g->P_storage[2] = 0;
    g->Co[0] = g->Co[1] = g->Co[2] = -1;
    ASSERT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_PREVIEW), 0u);
    const bool is_groove = std::fabs(g->Co[0] - groove[0]) < 1e-6f && std::fabs(g->Co[1] - groove[1]) < 1e-6f &&
                           std::fabs(g->Co[2] - groove[2]) < 1e-6f;
    EXPECT_EQ(is_groove, p.in_groove) << p.s << " " << p.t;
    EXPECT_GE(g->Co[0], 0.0f);
  }
}

// Load may come without its pattern, space or table, and the uniforms
// without their descriptors: every entry then skips what is missing, and
// unload leaves nothing behind.
TEST_F(PlankFloorTest, AnInstanceWithoutItsObjectsShadesNothingAndUnloadsCleanly) {
  const struct {
    const char *name;
    std::vector<KtNat32> owned;  // the slots of its objects
  } floors[] = {{"wrapped maple floor", {0, 1, 27, 28, 29}}, {"wrapped wood floor", {0, 1, 28, 29}}};
  for (const auto &f : floors) velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = nullptr;
    run.Armed([&] {
      s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, f.name);
      if (!s) return KI_STATUS_NO_MEMORY;
      velum_test::DiagnosticRecorder recorder;  // the pattern's reset may run out too
      KiShaderReset(s);
      if (!recorder.With(KI_DIAG_SHADING_WOOD_RESET).empty()) return KI_STATUS_NO_MEMORY;
      for (KtNat32 slot : f.owned)
        if (!Slot(s, slot).value.ptr) return KI_STATUS_NO_MEMORY;
      return KI_STATUS_OK;
    });
    if (!s) return;
    g->s = 0.3f, g->t = 0.1f;
    g->P = g->P_storage;
    g->P_storage[0] = 0.3f, g->P_storage[1] = 0.1f, g->P_storage[2] = 0;
    g->Co[0] = g->Co[1] = g->Co[2] = 0.5f;
    KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_PREVIEW);
    if (!Slot(s, 0).value.ptr) {
      EXPECT_EQ(g->Co[0], 0.5f);
    }
    KiShaderDestroy(s);
  });
}

// ---- GPU ----

using velum_test::ReadFile;

TEST_F(PlankFloorTest, TheGlslTextCompilesOverItsLibraries) {
  KtShader s = Make("wrapped cherry floor");
  ASSERT_NE(s, nullptr);
  const char *glsl = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  const std::string libs = std::string(VELUM_AMBER_RTLIB_DIR);
  std::string uniforms;
  for (int i = 0; i <= 10; ++i)
    uniforms += (i >= 5 && i <= 9 ? "uniform vec3 Param" : "uniform vec4 Param") + std::to_string(i) + ";\n";
  for (int i = 0; i <= 4; ++i) uniforms += "uniform vec4 ReplParam" + std::to_string(i) + ";\n";
  uniforms += "uniform float GLReplPattern;\nuniform sampler1D glsl_random_variation_LUT;\n";
  // The program assembly declares the uniforms and wraps the body in a function of Co and the coordinates.
  const std::string program = "#version 120\n" + ReadFile(libs + "/kvd_noise.glsl") +
                              ReadFile(libs + "/kvd_replication.glsl") + ReadFile(libs + "/kvd_wood_floor.glsl") +
                              uniforms + "varying vec4 TexCoordsv;\nvoid floor_colour(inout vec3 Co, vec4 TexCoords)\n{\n" +
                              glsl + "\n}\nvoid main()\n{\n  vec3 Co = vec3(0.0);\n  floor_colour(Co, TexCoordsv);\n"
                              "  gl_FragColor = vec4(Co, 1.0);\n}\n";
  const std::string path = testing::TempDir() + "/plank_floor.frag";
  std::ofstream(path) << program;
  EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << program;
  // The Cg text is the same program in Cg's words and its rectangle look-up.
  const char *cg = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg), 0u);
  ASSERT_NE(cg, nullptr);
  std::string as_cg = glsl;
  const std::pair<std::string, std::string> words[] = {
      {"    plank_index *= 0.0009765625;\n    Co *= texture1D(glsl_random_variation_LUT, plank_index).x;",
       "    Co *= texRECT(random_variation_LUT, float2(plank_index, plank_index)).x;"},
      {"vec2", "float2"}, {"vec3", "float3"}};
  for (const auto &[from, to] : words)
    for (size_t at = as_cg.find(from); at != std::string::npos; at = as_cg.find(from, at + to.size()))
      as_cg.replace(at, from.size(), to);
  EXPECT_EQ(as_cg, std::string(cg));
  // The general one runs the same texts.
  amber_test::ExpectSameGpuTexts(Make("wrapped wood floor"), s);
}

}  // namespace plank_floor_test
