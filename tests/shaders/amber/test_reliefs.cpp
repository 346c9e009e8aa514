// The thirteen reliefs. What each member registers against rows
// transcribed here from the families' tables; each driver's normal, bit for
// bit, against a "colour displacement" linked by hand to a colour of the
// member's name given the forwarded values by hand (gamma off and on); a
// floor's relief flat inside its planks and tilted across its grooves; the
// driver always out of date; the children owned once each (copies, and an
// allocation-failure sweep over load); and a relief's reset leaving any
// other floor's variation table as its user set it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shading_texture.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/shader_library.h"
#include "support/shading_point.h"

namespace relief_test {

constexpr KtNat32 kV76 = 0x7060300u, kV6 = 0x6000300u, L = KI_PARAM_TYPE_LOCAL, S = KI_PARAM_TYPE_STANDARD;
constexpr KtNat32 F = KI_TYPE_FLOAT;
constexpr float kShared = -99;  // the dictionary's definition, shared

// One registered definition: uid, flags, version and (for a float) default.
struct Def {
  KtNat32 uid, flags, version;
  float fallback = kShared;
};

// The wood family's member table: amplitude, scale, ring displacement and rows 5-11.
struct WoodRow {
  const char *name;
  float amplitude, scale, ring, rows[7];
};
const WoodRow kWood[] = {
    {"wood", 0.2f, 0.01f, 0.5f, {kShared, 0.1f, 0.5f, 0.5f, 0, 0.3f, 0.4f}},
    {"maple", 0.2f, 0.035f, -0.5f, {kShared, 0.28f, kShared, 0.04f, kShared, 0.2f, 0.1f}},
    {"birch", 0.3f, 0.005f, -0.5f, {kShared, 0.3f, kShared, 0.07f, kShared, 0.1f, kShared}},
    {"cherry", 0.3f, 0.01f, -0.5f, {0.35f, 0.2f, kShared, 0.03f, kShared, kShared, 1}},
    {"oak", 0.2f, 0.03f, -0.5f, {0.15f, 0.4f, kShared, 0.3f, 0.3f, 0.5f, 0.2f}},
    {"pine", 0.2f, 0.03f, 0.5f, {0.4f, kShared, kShared, 0.2f, 0.2f, 0.1f, 0.2f}},
};
constexpr KtNat32 kWoodStd[7] = {10042, 10038, 10039, 10043, 10044, 10040, 10068};

std::vector<Def> WoodDefs(const WoodRow &r) {
  std::vector<Def> d = {{58, L, kV76, r.amplitude}, {10048, S, kV6}, {10073, S | KI_PARAM_TYPE_SCALE | KI_PARAM_TYPE_DIMENSION, kV6},
                        {61, L | KI_PARAM_TYPE_SCALE, kV76, r.scale}, {62, L, kV76, r.ring}};
  for (int i = 0; i < 7; ++i)
    d.push_back(r.rows[i] == kShared ? Def{kWoodStd[i], S, kV6} : Def{KtNat32(63 + i), L, kV76, r.rows[i]});
  return d;
}

// The plank-floor family's member table: replication default (0: the
// dictionary's 3), then rows 2, 4, 5, 9-17, strips, and the hints that differ.
struct FloorRow {
  const char *name;
  KtNat32 replication, strips;
  float pattern_scale, wood_height, ring_height, offset, groove, fuzz_in, fuzz_out, ring_width, gnarl, grain,
      fuzz_grain, grain_scale;
  float fuzz_hint_lo, gnarl_hint_hi, grain_hint_hi;
};
const FloorRow kFloors[] = {
    {"wrapped wood floor", 1, 4, 0.01f, 0.5f, 0.25f, 0.5f, 0.02f, 0.3f, 0.1f, 0.5f, 0.5f, 0, 0.3f, 0.4f, 0, 2, 2},
    {"wrapped maple floor", 0, 1, 0.035f, 0.5f, 0.25f, 0.2f, 0.004f, 0.3f, 0.28f, 0.4f, 0.04f, 0.4f, 0.2f, 0.1f, 0.1f,
     0.2f, 1},
    {"wrapped birch floor", 0, 1, 0.005f, 0.25f, 0.5f, 0.2f, 0.004f, 0.3f, 0.3f, 0.2f, 0.07f, 0.4f, 0.1f, 0.05f, 0.1f,
     2, 2},
    {"wrapped cherry floor", 1, 4, 0.01f, 0.5f, 0.25f, 0, 0.005f, 0.35f, 0.2f, 0.4f, 0.03f, 0.4f, 0.2f, 1, 0, 2, 2},
    // The table's oak "ring fuzz out" hint [1, 1] left out its own default 0.4: [0, 1], as the others'.
    {"wrapped oak floor", 1, 4, 0.03f, 0.5f, 0.25f, 0, 0.012f, 0.15f, 0.4f, 0.4f, 0.3f, 0.3f, 0.5f, 0.2f, 0, 2, 2},
    {"wrapped pine floor", 0, 1, 0.03f, 0.5f, 0.25f, 0.2f, 0.004f, 0.4f, 0.1f, 0.4f, 0.2f, 0.2f, 0.1f, 0.2f, 0, 2, 2},
};

std::vector<Def> FloorDefs(const FloorRow &r) {
  return {{58, L, kV76, 0.01f},
          {59, L, kV76},
          {60, L, kV76, r.pattern_scale},
          {10001, S | KI_PARAM_TYPE_SCALE, kV6},
          {62, L, kV76, r.wood_height},
          {63, L, kV76, r.ring_height},
          {10074, S | KI_PARAM_TYPE_DIMENSION, kV6},
          {10075, S | KI_PARAM_TYPE_DIMENSION, kV6},
          {66, L, kV76},
          {67, L, kV76, r.offset},
          {68, L, kV76, r.groove},
          {69, L, kV76, r.fuzz_in},
          {70, L, kV76, r.fuzz_out},
          {71, L, kV76, r.ring_width},
          {72, L, kV76, r.gnarl},
          {73, L, kV76, r.grain},
          {74, L, kV76, r.fuzz_grain},
          {75, L, kV76, r.grain_scale}};
}

// Every floor relief's 18 rows in full: name, type, default and range,
// the shared rows' values as the dictionary holds them (which the table
// repeats), the member's defaults from its row of the member table.
struct FloorArg {
  const char *name;
  KtNat32 type;
  float lo, hi;  // the range's first component; hi kOpen for "at least lo"; lo kShared for an enumeration
};
constexpr float kOpen = 1e20f;
constexpr KtNat32 E = KI_TYPE_ENUM, N = KI_TYPE_NAT32;
const FloorArg kFloorArgs[18] = {
    {"displacement amplitude", F, 0, kOpen}, {"replication type", E, kShared, kShared},
    {"pattern scale", F, 1e-6f, kOpen},      {"scale", F, 1e-6f, kOpen},
    {"wood height", F, 0, 1},                {"ring height", F, 0, 1},
    {"plank length", F, 0.0001f, kOpen},     {"plank width", F, 0.0001f, kOpen},
    {"strips", N, 1, 10},                    {"offset", F, 0, 1},
    {"groove width", F, 0, 0.5f},            {"ring fuzz in", F, 0, 1},
    {"ring fuzz out", F, 0, 1},              {"ring width", F, 0, 1},
    {"gnarl", F, 0, kOpen},                  {"grain", F, 0, kOpen},
    {"ring fuzz grain", F, 0, kOpen},        {"grain scale", F, 1e-6f, kOpen},
};
std::vector<float> FloorDefaults(const FloorRow &r) {
  return {0.01f,         float(r.replication ? r.replication : 3), r.pattern_scale, 1,          r.wood_height,
          r.ring_height, 0.6f,          0.3f,           float(r.strips), r.offset, r.groove,
          r.fuzz_in,     r.fuzz_out,    r.ring_width,   r.gnarl,         r.grain,  r.fuzz_grain, r.grain_scale};
}

const std::vector<Def> kGraniteDefs = {
    {58, L, kV76, 0.03f}, {10001, S | KI_PARAM_TYPE_SCALE, kV6}, {60, L, kV76}, {61, L, kV76, 0.45f},
    {62, L, kV76, 0.196f}, {63, L, kV76, 0.04f}, {64, L, kV76, 0.366f}, {65, L, kV76, 0.5f}, {66, L, kV76, 1},
    {67, L, kV76, 0.8f}, {68, L, kV76, 0.2f}, {69, L, kV76, 0.08f}, {70, L, kV76, 0.15f}, {71, L, kV76, 1},
    {72, L, kV76}};

using velum_test::DefinitionItem;
using velum_test::PrototypeCount;
using velum_test::PrototypeElement;

// The first component's (lo, hi) of a float constraint; empty for none.
std::vector<float> Limit(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  KiParameterEnquire(d, item, &cell);
  const auto *c = static_cast<const KtParamRangeConstraint *>(cell.value.ptr);
  if (!c || !c->count) return {};
  const auto *v = static_cast<const KtFloat *>(c->limits);
  return {v[0], c->finite[1] ? v[1] : 1e20f};
}

class ReliefTest : public velum_test::ShadingPointTest {
 protected:
  void ExpectMember(const char *name, const std::vector<Def> &defs) {
    SCOPED_TRACE(name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, name);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(PrototypeCount(p, "KVD:parameters"), defs.size());
    for (KtNat32 i = 0; i < defs.size(); ++i) {
      KtParameterDef d = PrototypeElement(p, "KVD:parameters", i);
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_UID).value.n32, defs[i].uid) << i;
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_FLAGS).value.n32, defs[i].flags) << i;
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_VERSION).value.n32, defs[i].version) << i;
      if (defs[i].fallback != kShared) {
        EXPECT_FLOAT_EQ(DefinitionItem(d, KI_PARAM_ITEM_DEFAULT).value.f32, defs[i].fallback) << i;
      }
    }
    EXPECT_EQ(PrototypeCount(p, "KVD:histories"), 0u);
    ASSERT_EQ(PrototypeCount(p, "KVD:uniforms"), 2u);
    for (KtNat32 i = 0; i < 2; ++i) {
      KtParameterDef u = PrototypeElement(p, "KVD:uniforms", i);
      EXPECT_EQ(DefinitionItem(u, KI_PARAM_ITEM_DATA_TYPE).value.n32, KtNat32(KI_TYPE_SHADER));
      EXPECT_EQ(DefinitionItem(u, KI_PARAM_ITEM_FLAGS).value.n32, 256u);
    }
    KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, name);
    ASSERT_NE(s, nullptr);
    const bool wrapped = std::strncmp(name, "wrapped", 7) == 0;
    const KtNat32 flags[10] = {wrapped ? 1u : 0u, 0, 4, 35, 16, 0, 0, 0, 0, 0};
    for (KtNat32 w = 0; w < 10; ++w) {
      if (w == 4) continue;  // the instance's state word
      EXPECT_EQ(KvShaderGetData(s)->flags[w], flags[w]) << "word " << w;
    }
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(s, 3, &has), 0u);
    EXPECT_TRUE(has);
    EXPECT_FALSE(KiShaderGetGlobalUse(s, "N"));
    // Its children: a colour of its own name and a "colour displacement".
    KtShader colour = Child(s, 0), relief = Child(s, 1);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(relief, nullptr);
    EXPECT_EQ(KiShaderGetShaderPrototype(colour), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name));
    EXPECT_EQ(KiShaderGetShaderPrototype(relief),
              KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement"));
  }
  static KtShader Child(KtShader s, KtNat32 slot) {
    return static_cast<KtShader>(KvShaderGetData(s)->uniforms[slot].value.ptr);
  }
  // A flat point facing +z at (x, y, 0), s = x, t = y, tangents along x and y.
  void Place(KtFloat x, KtFloat y) { PlaceFlat(x, y, 0, 0.01f); }
  std::array<KtFloat, 3> NormalAt(KtShader s, KtFloat x, KtFloat y) {
    Place(x, y);
    EXPECT_EQ(KvShaderPerformExecution(s, g_, KI_SHADER_ENTRY_PREVIEW), 0u);
    return Triple(g_->N);
  }
  // The pair the driver makes, made by hand: the colour given `sets`, the
  // displacement linked to it.
  KtShader ByHand(const char *colour_name, const std::vector<std::pair<const char *, KtData>> &sets, KtFloat amplitude) {
    KtShader colour = Make(KI_SHADER_CLASS_COLOUR, colour_name);
    for (const auto &[name, cell] : sets) Set(colour, name, cell);
    EXPECT_EQ(KiShaderReset(colour), 0u);
    KtShader relief = Make(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
    Set(relief, "colour shader", kv_cell_pointer(KI_TYPE_SHADER, colour));
    Set(relief, "amplitude", kv_cell_float(amplitude));
    Set(relief, "view dependent sampling", kv_cell_boolean(1));
    EXPECT_EQ(KiShaderReset(relief), 0u);
    return relief;
  }
  static KtData Grey(KtFloat g) { return kv_cell_triple(KI_TYPE_COLOUR, g, g, g); }
};

// ---- registration ----

TEST_F(ReliefTest, EveryMemberRegistersTheRowsOfItsFamilysTable) {
  for (const WoodRow &r : kWood) ExpectMember(r.name, WoodDefs(r));
  for (const FloorRow &r : kFloors) ExpectMember(r.name, FloorDefs(r));
  ExpectMember("granite", kGraniteDefs);
}

TEST_F(ReliefTest, EveryFloorArgumentHasTheNameTypeDefaultAndRangeOfItsRow) {
  for (const FloorRow &r : kFloors) {
    SCOPED_TRACE(r.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, r.name);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(PrototypeCount(p, "KVD:parameters"), 18u);
    const std::vector<float> defaults = FloorDefaults(r);
    for (KtNat32 i = 0; i < 18; ++i) {
      const FloorArg &a = kFloorArgs[i];
      KtParameterDef d = PrototypeElement(p, "KVD:parameters", i);
      const KtData name = DefinitionItem(d, KI_PARAM_ITEM_NAME), fallback = DefinitionItem(d, KI_PARAM_ITEM_DEFAULT);
      EXPECT_STREQ(name.value.str, a.name) << i;
      EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, a.type) << a.name;
      EXPECT_EQ(fallback.type, a.type) << a.name;
      if (a.type == F) {
        EXPECT_FLOAT_EQ(fallback.value.f32, defaults[i]) << a.name;
        EXPECT_EQ(Limit(d, KI_PARAM_ITEM_RANGE), (std::vector<float>{a.lo, a.hi})) << a.name;
      } else {
        EXPECT_EQ(fallback.value.n32, KtNat32(defaults[i])) << a.name;
      }
    }
  }
}

TEST_F(ReliefTest, TheFloorsLayoutIsAnEnumerationOfFourNamedValues) {
  const char *names[] = {"Squares", "Herringbone", "Floorboards", "Ladder"};
  for (const FloorRow &r : kFloors) {
    SCOPED_TRACE(r.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, r.name);
    KtParameterDef d = PrototypeElement(p, "KVD:parameters", 1);
    EXPECT_EQ(DefinitionItem(d, KI_PARAM_ITEM_DEFAULT).value.n32, r.replication ? r.replication : 3u);
    KtData used{};
    KiParameterGetArg(d, "KVD:used std param uid", nullptr, &used);
    EXPECT_EQ(used.value.n32, 10052u);
    for (KtNat32 v = 0; v <= 5; ++v) {
      KtData cell = kv_cell_enum(v);
      KtBoolean ok = KI_FALSE;
      ASSERT_EQ(KvParameterValueCheck(d, &cell, KI_PARAM_QUERY_RANGE, &ok), 0u);
      EXPECT_EQ(ok != 0, v >= 1 && v <= 4) << v;
    }
    KtData list{};
    ASSERT_EQ(KiParameterGetArg(d, "KVD:enum names", nullptr, &list), 0u);
    ASSERT_EQ(list.value.array.count, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(static_cast<char **>(list.value.array.data)[i], names[i]);
    // The hints that differ by member, each holding its own default.
    const struct {
      KtNat32 row;
      float lo, hi, fallback;
    } hints[] = {{11, r.fuzz_hint_lo, 1, r.fuzz_in}, {12, r.fuzz_hint_lo, 1, r.fuzz_out},
                 {14, 0, r.gnarl_hint_hi, r.gnarl}, {15, 0, r.grain_hint_hi, r.grain}};
    for (const auto &h : hints) {
      KtParameterDef def = PrototypeElement(p, "KVD:parameters", h.row);
      EXPECT_EQ(Limit(def, KI_PARAM_ITEM_HINT), (std::vector<float>{h.lo, h.hi})) << h.row;
      EXPECT_GE(h.fallback, h.lo) << h.row;
      EXPECT_LE(h.fallback, h.hi) << h.row;
    }
  }
  KtShaderPrototype granite = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_DISPLACEMENT, "granite");
  KtData list{};
  ASSERT_EQ(KiParameterGetArg(PrototypeElement(granite, "KVD:parameters", 2), "KVD:enum names", nullptr, &list), 0u);
  ASSERT_EQ(list.value.array.count, 5u);
  EXPECT_STREQ(static_cast<char **>(list.value.array.data)[4], "Auburn");
}

// ---- the relief is the pair's ----

TEST_F(ReliefTest, EachDriverTiltsTheNormalAsThePairMadeByHand) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma 2.2" : "gamma off");
    Gamma(gamma, 2.2f);
    // Oak: its arguments changed from the defaults, so that only forwarding carries them.
    KtShader oak = Make(KI_SHADER_CLASS_DISPLACEMENT, "oak");
    SetFloat(oak, "ring displacement", 0.8f);
    SetFloat(oak, "displacement amplitude", 0.5f);
    SetFloat(oak, "scale", 0.05f);
    SetFloat(oak, "gnarl", 0.1f);
    ASSERT_EQ(KiShaderReset(oak), 0u);
    KtShader oak_pair = ByHand("oak",
                               {{"trunk direction", kv_cell_triple(KI_TYPE_VECTOR, 1, 0, 0)},
                                {"trunk centre", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0)},
                                {"scale", kv_cell_float(0.05f)},
                                {"wood colour", Grey(0.5f)},
                                {"ring colour", Grey(0.5f + 0.5f * 0.8f)},
                                {"ring fuzz in", kv_cell_float(0.15f)},
                                {"ring fuzz out", kv_cell_float(0.4f)},
                                {"ring width", kv_cell_float(0.4f)},
                                {"gnarl", kv_cell_float(0.1f)},
                                {"grain", kv_cell_float(0.3f)},
                                {"ring fuzz grain", kv_cell_float(0.5f)},
                                {"grain colour", Grey(0)},
                                {"grain scale", kv_cell_float(0.2f)}},
                               0.5f);
    // The oak floor, laid as floorboards.
    KtShader floor = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped oak floor");
    Set(floor, "replication type", kv_cell_enum(3));
    SetFloat(floor, "wood height", 0.6f);
    SetFloat(floor, "ring height", 0.2f);
    ASSERT_EQ(KiShaderReset(floor), 0u);
    KtShader floor_pair = ByHand("wrapped oak floor",
                                 {{"replication type", kv_cell_enum(3)},
                                  {"plank length", kv_cell_float(0.6f)},
                                  {"plank width", kv_cell_float(0.3f)},
                                  {"strips", kv_cell_nat32(4)},
                                  {"offset", kv_cell_float(0)},
                                  {"groove width", kv_cell_float(0.012f)},
                                  {"groove colour", Grey(0)},
                                  {"plank variation", kv_cell_float(0)},
                                  {"pattern scale", kv_cell_float(0.03f)},
                                  {"scale", kv_cell_float(1)},
                                  {"wood colour", Grey(0.6f)},
                                  {"ring colour", Grey(0.2f)},
                                  {"ring fuzz in", kv_cell_float(0.15f)},
                                  {"ring fuzz out", kv_cell_float(0.4f)},
                                  {"ring width", kv_cell_float(0.4f)},
                                  {"gnarl", kv_cell_float(0.3f)},
                                  {"grain", kv_cell_float(0.3f)},
                                  {"ring fuzz grain", kv_cell_float(0.5f)},
                                  {"grain colour", Grey(0)},
                                  {"grain scale", kv_cell_float(0.2f)}},
                                 0.01f);
    KtShader granite = Make(KI_SHADER_CLASS_DISPLACEMENT, "granite");
    SetFloat(granite, "mineral 2 height", 0.9f);
    Set(granite, "random seed", kv_cell_int32(3));
    ASSERT_EQ(KiShaderReset(granite), 0u);
    KtShader granite_pair = ByHand("granite",
                                   {{"scale", kv_cell_float(1)},
                                    {"type", kv_cell_enum(0)},
                                    {"mineral 1 colour", Grey(0.45f)},
                                    {"mineral 2 colour", Grey(0.9f)},
                                    {"mineral 3 colour", Grey(0.04f)},
                                    {"mineral 4 colour", Grey(0.366f)},
                                    {"fragment softness", kv_cell_float(0.5f)},
                                    {"fragment detail", kv_cell_float(1)},
                                    {"fragment size", kv_cell_float(0.8f)},
                                    {"colour variation", kv_cell_float(0.2f)},
                                    {"cracks", kv_cell_float(0.08f)},
                                    {"colour noise", kv_cell_float(0.15f)},
                                    {"colour noise scale", kv_cell_float(1)},
                                    {"random seed", kv_cell_int32(3)}},
                                   0.03f);
    const std::pair<KtShader, KtShader> pairs[] = {{oak, oak_pair}, {floor, floor_pair}, {granite, granite_pair}};
    for (const auto &[driver, pair] : pairs) {
      int tilted = 0;
      for (int i = 0; i < 60; ++i) {
        const KtFloat x = 0.0173f * i, y = 0.0291f * (i % 13);
        const auto want = NormalAt(pair, x, y);
        EXPECT_EQ(NormalAt(driver, x, y), want) << i;
        tilted += want[2] != 1.0f;
      }
      EXPECT_GT(tilted, 0) << "the points see some relief";
    }
  }
}

// With the rings at the plank's height and no grain, the colour child is
// one grey over a plank and black in the grooves: the relief leaves N as it
// was wherever the grey is the same all about the point, and tilts it only
// where a groove is near.
TEST_F(ReliefTest, AFloorIsFlatInsideItsPlanksAndTiltsAcrossItsGrooves) {
  KtShader floor = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped wood floor");
  Set(floor, "replication type", kv_cell_enum(3));
  SetFloat(floor, "ring height", 0.5f);  // as the wood height
  SetFloat(floor, "grain", 0);
  SetFloat(floor, "gnarl", 0);
  SetFloat(floor, "displacement amplitude", 0.05f);
  ASSERT_EQ(KiShaderReset(floor), 0u);
  KtShader colour = Child(floor, 0);
  const auto grey = [&](KtFloat x, KtFloat y) {
    Place(x, y);
    EXPECT_EQ(KvShaderPerformExecution(colour, g_, KI_SHADER_ENTRY_PREVIEW), 0u);
    return 0.299f * g_->Co[0] + 0.587f * g_->Co[1] + 0.114f * g_->Co[2];
  };
  int flat = 0, tilted = 0;
  for (KtFloat x = 0.003f; x < 0.6f; x += 0.0437f)
    for (KtFloat y = 0.002f; y < 0.6f; y += 0.0191f) {
      const KtFloat here = grey(x, y);
      bool near_groove = false;
      // The steps go along s and t, a pixel of the engine's default view long (0.1 here).
      for (int i = -48; i <= 48 && !near_groove; ++i)
        near_groove = grey(x + 0.0025f * i, y) != here || grey(x, y + 0.0025f * i) != here;
      const auto n = NormalAt(floor, x, y);
      const bool moved = std::fabs(n[0]) > 1e-6 || std::fabs(n[1]) > 1e-6 || std::fabs(n[2] - 1) > 1e-6;
      if (!near_groove) {
        EXPECT_FALSE(moved) << x << " " << y;
        ++flat;
      }
      tilted += moved;
    }
  EXPECT_GT(flat, 20);
  EXPECT_GT(tilted, 10);
}

// ---- the driver's life ----

TEST_F(ReliefTest, EveryResetSendsEveryValueAgain) {
  KtShader s = Make(KI_SHADER_CLASS_DISPLACEMENT, "pine");
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtShader colour = Child(s, 0), relief = Child(s, 1);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(colour, "ring colour", &cell), 0u);
  EXPECT_FLOAT_EQ(cell.value.f[0], 0.75f) << "0.5 + 0.5 x 0.5";
  ASSERT_EQ(KiShaderGetArg(relief, "colour shader", &cell), 0u);
  EXPECT_EQ(cell.value.ptr, colour);
  // Someone changes the children; the next reset, with no change of the driver's own, sends it all again.
  KtData other = kv_cell_float(0.9f), amplitude = kv_cell_float(7);
  ASSERT_EQ(KiShaderSetArg(colour, "gnarl", &other), 0u);
  ASSERT_EQ(KiShaderSetArg(relief, "amplitude", &amplitude), 0u);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(KiShaderReset(s), 0u);
    ASSERT_EQ(KiShaderGetArg(colour, "gnarl", &cell), 0u);
    EXPECT_FLOAT_EQ(cell.value.f32, 0.2f);
    ASSERT_EQ(KiShaderGetArg(relief, "amplitude", &cell), 0u);
    EXPECT_FLOAT_EQ(cell.value.f32, 0.2f);
    const KtShaderData *d = KvShaderGetData(s);
    EXPECT_LT(d->last_reset, d->last_change) << "still out of date";
  }
}

// The fault this mends: a floor relief forwards "plank variation" 0 to its
// own child only; another floor keeps its table as its user set it.
TEST_F(ReliefTest, AReliefResetLeavesOtherFloorsVariationAlone) {
  KtShader own = Make(KI_SHADER_CLASS_COLOUR, "wrapped wood floor");
  SetFloat(own, "plank variation", 0.5f);
  ASSERT_EQ(KiShaderReset(own), 0u);
  std::vector<float> before(3072);
  const auto table = [&](KtShader s) {
    const auto *info = static_cast<const KtTextureInfo *>(KvShaderGetData(s)->uniforms[29].value.ptr);
    return info ? static_cast<const KtFloat *>(info->data) : nullptr;
  };
  ASSERT_NE(table(own), nullptr);
  std::memcpy(before.data(), table(own), before.size() * sizeof(float));
  KtShader relief = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped wood floor");
  ASSERT_EQ(KiShaderReset(relief), 0u);
  ASSERT_EQ(KiShaderReset(relief), 0u);
  EXPECT_EQ(std::memcmp(before.data(), table(own), before.size() * sizeof(float)), 0);
  EXPECT_EQ(table(Child(relief, 0))[0], 1.0f) << "the relief's own child lies flat";
  EXPECT_NE(before[0], 1.0f);
}

// Copies get children of their own; the original and the copy each free
// theirs once (ASan), and a load short of memory leaves null slots that
// every entry skips.
TEST_F(ReliefTest, EachInstanceOwnsItsChildrenOnce) {
  for (const char *name : {"birch", "wrapped cherry floor", "granite"}) {
    SCOPED_TRACE(name);
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, name);
    ASSERT_NE(s, nullptr);
    KtShader copy = KiShaderCopy(s);
    ASSERT_NE(copy, nullptr);
    for (KtNat32 slot : {0u, 1u}) {
      EXPECT_NE(Child(copy, slot), nullptr);
      EXPECT_NE(Child(copy, slot), Child(s, slot));
    }
    ASSERT_EQ(KiShaderReset(copy), 0u);
    EXPECT_EQ(KiShaderDestroy(s), 0u);
    NormalAt(copy, 0.1f, 0.2f);
    EXPECT_EQ(KiShaderDestroy(copy), 0u);
  }
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = nullptr;
    run.Armed([&] {
      s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped pine floor");
      if (!s || !Child(s, 0) || !Child(s, 1)) return KI_STATUS_NO_MEMORY;
      velum_test::DiagnosticRecorder recorder;  // the children's resets may run out too
      KiShaderReset(s);
      if (!recorder.Seen().empty()) return KI_STATUS_NO_MEMORY;
      for (KtNat32 slot : {0u, 1u, 27u, 28u, 29u})
        if (!KvShaderGetData(Child(s, 0))->uniforms[slot].value.ptr) return KI_STATUS_NO_MEMORY;
      return KI_STATUS_OK;
    });
    if (!s) return;
    const auto n = NormalAt(s, 0.2f, 0.1f);
    if (!Child(s, 1)) {
      EXPECT_EQ(n, (std::array<KtFloat, 3>{0, 0, 1}));
    }
    KiShaderDestroy(s);
  });
}

}  // namespace relief_test
