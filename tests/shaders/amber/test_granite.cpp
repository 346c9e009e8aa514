// The "granite" colour: what it registers against the rows transcribed
// here from its table; its uniforms against a granite pattern made and fed
// by hand (the pattern service's own kind 3), bit for bit at a spread of
// points, with the mineral colours through the global gamma; the seed's
// determinism; and an instance whose pattern could not be made.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/shading_ids.h"
#include "ki/shading_patterns.h"
#include "shaders/amber/amber_shader_test.h"
#include "support/allocation_failure.h"

namespace granite_test {

using amber_test::Collection;
using amber_test::Count;
using amber_test::Element;
using amber_test::Item;

// The two version cells of the rows below. The same values later query the histories, where each
// one picks a different row of a pair that shares a name.
constexpr KtNat32 kV5 = 0x5060300u, kV6 = 0x6000300u, L = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 F = KI_TYPE_FLOAT, C = KI_TYPE_COLOUR;

// Order matters. Row i is compared with element i of the registered parameters, and later checks
// refer to rows by position: 0 and 15 are the two "scale" entries, 13 and 14 the two "random seed"
// ones, and 2 to 5 the minerals.
const amber_test::DefinitionRow kRows[] = {
    {"scale", F, KI_PARAM_TYPE_STANDARD | KI_PARAM_TYPE_SCALE, kV6, 10001, 0, {1}},
    {"type", KI_TYPE_ENUM, L, kV5, 60, 0, {}},
    {"mineral 1 colour", C, L, kV5, 61, 0, {0.78f, 0.76f, 0.71f}},
    {"mineral 2 colour", C, L, kV5, 62, 0, {0.38f, 0.31f, 0.29f}},
    {"mineral 3 colour", C, L, kV5, 63, 0, {0.06f, 0.07f, 0.07f}},
    {"mineral 4 colour", C, L, kV5, 64, 0, {0.67f, 0.62f, 0.54f}},
    {"fragment softness", F, L, kV5, 65, 0, {0.5f}},
    {"fragment detail", F, L, kV5, 66, 0, {1}},
    {"fragment size", F, L, kV5, 67, 0, {0.8f}},
    {"colour variation", F, L, kV5, 68, 0, {0.2f}},
    {"cracks", F, L, kV5, 69, 0, {0.08f}},
    {"colour noise", F, L, kV5, 70, 0, {0.15f}},
    {"colour noise scale", F, L, kV5, 71, 0, {1}},
    {"random seed", KI_TYPE_INT32, L, kV6, 72, 0, {}},
    {"random seed", KI_TYPE_INT32, L, kV5, 73, 0, {}},
    {"scale", F, L, kV5, 59, 0, {1}},
};

// Range and hint per row (lo, hi, lo bounded, hi bounded; empty: none).
std::vector<float> Stored(const KtData &cell, bool integer) {
  std::vector<float> out;
  const auto *c = static_cast<const KtParamRangeConstraint *>(cell.value.ptr);
  // A null constraint and one without components both give the empty vector, which is what a {} in
  // the limits table compares equal to.
  if (!c || c->count == 0) return out;
  // The first component's pair with its bounded flags; an unbounded side's limit is not compared.
  const auto at = [&](int i) {
    // The limits are untyped storage, so the caller must say which type the parameter has; integer
    // limits read as floats would give meaningless numbers.
    return integer ? float(static_cast<const KtInt32 *>(c->limits)[i]) : static_cast<const KtFloat *>(c->limits)[i];
  };
  // When the upper flag is 0 the stored number is replaced by 1e20f, so "fragment detail" with no
  // top reads {0, 1e20f, 1, 0}.
  return {at(0), c->finite[1] ? at(1) : 1e20f, float(c->finite[0] != 0), float(c->finite[1] != 0)};
}

class GraniteTest : public amber_test::ShaderTest {
 protected:
  // Returns a reference into the shader's own data, so a read after a reset sees the new value.
  // The shader must be non-null and the index within its uniforms.
  static const KtData &Slot(KtShader s, KtNat32 i) { return KvShaderGetData(s)->uniforms[i]; }
  std::vector<float> ShadeAt(KtShader s, const float p[3], KtNat32 slot) {
    g->P = g->P_storage;
    std::memcpy(g->P_storage, p, 3 * sizeof(float));
    // The colour starts at -1 so that an execution which writes nothing can be told from one that
    // shades; the allocation failure test depends on it.
    g->Co[0] = g->Co[1] = g->Co[2] = -1;
    // EXPECT and not ASSERT, because a fatal assertion returns void and cannot stand in a function
    // that returns a value.
    EXPECT_EQ(KvShaderPerformExecution(s, g, slot), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  // The sampling call takes no position, so the point travels through the shared globals, just as
  // in ShadeAt. Each helper overwrites the other's P and Co, hence the result is returned as a
  // copy.
  std::vector<float> PatternAt(const KtPattern *p, const float at[3]) {
    g->P = g->P_storage;
    std::memcpy(g->P_storage, at, 3 * sizeof(float));
    g->Co[0] = g->Co[1] = g->Co[2] = -1;
    EXPECT_EQ(KiPatternSamplePoint(p, g->Co), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
};

TEST_F(GraniteTest, RegistersTheRowsOfItsTable) {
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "granite");
  ASSERT_NE(p, nullptr);
  KtCollection params = Collection(p, "KVD:parameters");
  // Fatal on purpose: the loop indexes both the collection and kRows by the same i, so the counts
  // must agree first.
  ASSERT_EQ(Count(params), std::size(kRows));
  for (KtNat32 i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(testing::Message() << "#" << i << " " << kRows[i].name);
    amber_test::ExpectDefinition(Element(params, i), kRows[i]);
  }
  EXPECT_EQ(Item(Element(params, 13), KI_PARAM_ITEM_DEFAULT).value.i32, 29);
  EXPECT_EQ(Item(Element(params, 14), KI_PARAM_ITEM_DEFAULT).value.i32, 29);
  // Each vector is {low, high, low bounded, high bounded}, the form Stored returns. For example,
  // row 8 accepts 0.001 to 1 and hints at 0.25 to 1, bounded on both sides.
  const struct {
    KtNat32 row;
    std::vector<float> range, hint;
  } limits[] = {
      {6, {0, 2, 1, 1}, {0, 1, 1, 1}},          {7, {0, 1e20f, 1, 0}, {0, 4, 1, 1}},
      {8, {0.001f, 1, 1, 1}, {0.25f, 1, 1, 1}}, {9, {0, 1, 1, 1}, {0, 0.3f, 1, 1}},
      {10, {0, 1, 1, 1}, {0, 0.2f, 1, 1}},      {11, {0, 1, 1, 1}, {0, 0.3f, 1, 1}},
      {12, {1e-6f, 1e20f, 1, 0}, {1, 4, 1, 1}}, {13, {0, 1e20f, 1, 0}, {}},
      {14, {}, {}},                             {15, {1e-6f, 1e20f, 1, 0}, {0.001f, 1, 1, 1}},
      {2, {0, 1e20f, 1, 0}, {0, 1, 1, 1}},
  };
  for (const auto &l : limits) {
    KtParameterDef d = Element(params, l.row);
    // The cells start zeroed and the enquiries' results are not checked, so a cell that is left
    // unwritten holds a null pointer and reads as "no limits".
    KtData range{}, hint{};
    KiParameterEnquire(d, KI_PARAM_ITEM_RANGE, &range);
    KiParameterEnquire(d, KI_PARAM_ITEM_HINT, &hint);
    const bool integer = l.row == 13 || l.row == 14;
    EXPECT_EQ(Stored(range, integer), l.range) << "range #" << l.row;
    EXPECT_EQ(Stored(hint, integer), l.hint) << "hint #" << l.row;
  }
  // "type" takes 0 to 4 only.
  for (KtNat32 v = 0; v <= 5; ++v) {
    KtData cell = kv_cell_enum(v);
    KtBoolean ok = KI_FALSE;
    ASSERT_EQ(KvParameterValueCheck(Element(params, 1), &cell, KI_PARAM_QUERY_RANGE, &ok), 0u);
    // The verdict comes back in ok and not in the status: the call must succeed even for 5, the
    // first value past the end.
    EXPECT_EQ(ok != 0, v <= 4) << v;
  }
  // Histories: "scale" {0, 15}, "random seed" {13, 14}.
  KtCollection histories = Collection(p, "KVD:histories");
  ASSERT_EQ(Count(histories), 2u);
  // Positions in kRows: the first is the definition expected at kV6, the second the one at kV5.
  const std::pair<KtNat32, KtNat32> members[] = {{0, 15}, {13, 14}};
  for (KtNat32 h = 0; h < 2; ++h) {
    void *e = nullptr;
    ASSERT_EQ(KiCollectionGetElement(histories, KI_INDEX_INSERTION, h, &e), 0u);
    auto history = static_cast<KtParameterHistory>(e);
    KtParameterDef d = nullptr;
    ASSERT_EQ(KiParameterHistoryGetDefAtVersion(history, kV6, &d), 0u);
    // Compares pointers: the history must hand out the very definition held by the parameter
    // collection, not an equal one.
    EXPECT_EQ(d, Element(params, members[h].first)) << h;
    ASSERT_EQ(KiParameterHistoryGetDefAtVersion(history, kV5, &d), 0u);
    EXPECT_EQ(d, Element(params, members[h].second)) << h;
  }
  KtCollection uniforms = Collection(p, "KVD:uniforms");
  ASSERT_EQ(Count(uniforms), 5u);
  for (KtNat32 i = 0; i < 5; ++i) {
    KtParameterDef d = Element(uniforms, i);
    EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, "Unnamed");
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, 256u);
    // Slot 0 carries the pattern and slots 1 to 4 the four mineral colours.
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, i == 0 ? KtNat32(KI_TYPE_POINTER) : C);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, i);
  }
  for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
    KtData text{};
    KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_FULL, kind, &text);
    EXPECT_EQ(text.value.ptr, nullptr) << "no GPU code";
  }
  KtShader s = MakeOf(KI_SHADER_CLASS_COLOUR, "granite");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(KiShaderGetGlobalUse(s, "Co"));
  // P is reported as unused although ShadeAt supplies its points through it.
  EXPECT_FALSE(KiShaderGetGlobalUse(s, "P"));
  // Word 4 is 0 on a new instance; the next test finds it 1 after a reset.
  const KtNat32 flags[10] = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};
  for (KtNat32 i = 0; i < 10; ++i) {
    // Starts with all bits set, so an expected 0 cannot pass merely because nothing was written.
    KtNat32 word = ~0u;
    ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
    EXPECT_EQ(word, flags[i]) << "word " << i;
  }
  KtBoolean has = KI_FALSE;
  ASSERT_EQ(KiShaderHasCapability(s, 0, &has), 0u);
  EXPECT_TRUE(has);
}

// The shader is its pattern, fed the arguments: a granite pattern given the
// same values by hand shades every point alike, bit for bit, the mineral
// colours squared under a gamma of 2 and the arguments left as set.
TEST_F(GraniteTest, ItShadesAsAGranitePatternGivenItsArguments) {
  // A gamma of 2 turns the expected conversion into a plain square, 0.38 becoming 0.1444. It has
  // to be in force before the reset below, which fills the uniforms.
  KtData on = kv_cell_boolean(1), two = kv_cell_float(2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &two), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &on), 0u);
  KtShader s = MakeOf(KI_SHADER_CLASS_COLOUR, "granite");
  ASSERT_NE(s, nullptr);
  KtData type = kv_cell_enum(2), seed = kv_cell_int32(7);
  ASSERT_EQ(KiShaderSetArg(s, "type", &type), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "random seed", &seed), 0u);
  Set(s, "scale", 0.5f);
  Set(s, "cracks", 0.2f);
  Set(s, "fragment size", 0.001f);  // the end of its range: taken
  // Fetched before the reset and queried again after it, so the test also relies on the reset
  // reconfiguring this same pattern object.
  const KtPattern *own = static_cast<const KtPattern *>(Slot(s, 0).value.ptr);
  ASSERT_NE(own, nullptr);
  KtData kind{};
  ASSERT_EQ(KiPatternGetArg(own, KI_PATTERN_ARG_KIND, &kind), 0u);
  EXPECT_EQ(kind.value.n32, KtNat32(KI_PATTERN_WOOD)) << "wood until the first uniforms run";
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(KiPatternGetArg(own, KI_PATTERN_ARG_KIND, &kind), 0u);
  EXPECT_EQ(kind.value.n32, KtNat32(KI_PATTERN_GRANITE));
  KtNat32 word4 = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 4, &word4), 0u);
  EXPECT_EQ(word4, 1u);

  // These repeat the defaults in kRows; the shader's mineral arguments are never set here, so the
  // two tables must stay in step.
  const float minerals[4][3] = {{0.78f, 0.76f, 0.71f}, {0.38f, 0.31f, 0.29f}, {0.06f, 0.07f, 0.07f},
                                {0.67f, 0.62f, 0.54f}};
  KtPattern *hand = KiPatternCreate();
  ASSERT_NE(hand, nullptr);
  // A failed ASSERT leaves only this lambda: the failure is recorded, but the test goes on.
  const auto put = [&](KtInt32 id, KtData c) { ASSERT_EQ(KiPatternSetArg(hand, id, &c), 0u) << id; };
  put(KI_PATTERN_ARG_KIND, kv_cell_enum(KI_PATTERN_GRANITE));
  put(KI_GRANITE_ARG_TYPE, kv_cell_enum(2));
  put(KI_GRANITE_ARG_SCALE, kv_cell_float(0.5f));
  for (int i = 0; i < 4; ++i) {
    const float *m = minerals[i];
    // The squares are taken by hand because the values go straight to the pattern. The four
    // mineral ids are used as consecutive numbers.
    put(KI_GRANITE_ARG_MINERAL_1 + i, kv_cell_triple(KI_TYPE_COLOUR, m[0] * m[0], m[1] * m[1], m[2] * m[2]));
    for (int k = 0; k < 3; ++k) {
      // Mineral i sits in uniform 1 + i, after the pattern, but in argument 2 + i, after "scale"
      // and "type".
      EXPECT_FLOAT_EQ(Slot(s, 1 + i).value.f[k], m[k] * m[k]);
      EXPECT_EQ(KvShaderGetData(s)->args[2 + i].value.f[k], m[k]) << "the argument keeps its value";
    }
  }
  // From here the values are the defaults in kRows, except the fragment size, cracks and seed,
  // which repeat what was set on the shader.
  put(KI_GRANITE_ARG_FRAGMENT_SOFTNESS, kv_cell_float(0.5f));
  put(KI_GRANITE_ARG_FRAGMENT_DETAIL, kv_cell_float(1));
  put(KI_GRANITE_ARG_FRAGMENT_SIZE, kv_cell_float(0.001f));
  put(KI_GRANITE_ARG_COLOUR_VARIATION, kv_cell_float(0.2f));
  put(KI_GRANITE_ARG_CRACKS, kv_cell_float(0.2f));
  put(KI_GRANITE_ARG_COLOUR_NOISE, kv_cell_float(0.15f));
  put(KI_GRANITE_ARG_COLOUR_NOISE_SCALE, kv_cell_float(1));
  put(KI_GRANITE_ARG_SEED, kv_cell_int32(7));
  ASSERT_EQ(KiPatternReset(hand), 0u);
  for (int i = 0; i < 40; ++i) {
    // Moves all three coordinates: from i = 0 to 39, x runs from -2 to about 3.34, y from 0 to
    // about 1.08 and z from 1.5 to about -2.13.
    const float at[3] = {0.137f * i - 2.0f, 0.071f * i * i * 0.01f, 1.5f - 0.093f * i};
    const std::vector<float> want = PatternAt(hand, at);
    // Vector equality compares the floats exactly, with no tolerance.
    EXPECT_EQ(ShadeAt(s, at, KI_SHADER_ENTRY_PREVIEW), want) << i;
  }
  // The test made this pattern itself, so it must also destroy it.
  KiPatternDestroy(hand);
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off), 0u);
}

// The reset reseeds from "random seed": equal seeds give equal granite (0
// too), another seed other granite.
TEST_F(GraniteTest, TheSeedDecidesTheGranite) {
  // Makes a new shader on each call, so equal results show agreement between instances and not
  // just a repeated run of one. It returns 64 points of three components, 192 floats.
  const auto shades = [&](KtInt32 seed) {
    KtShader s = MakeOf(KI_SHADER_CLASS_COLOUR, "granite");
    KtData cell = kv_cell_int32(seed);
    EXPECT_EQ(KiShaderSetArg(s, "random seed", &cell), 0u);
    EXPECT_EQ(KiShaderReset(s), 0u);
    std::vector<float> all;
    for (int i = 0; i < 64; ++i) {
      const float at[3] = {0.31f * i, 0.17f * (i % 7), -0.05f * i};
      for (float c : ShadeAt(s, at, KI_SHADER_ENTRY_PREVIEW)) all.push_back(c);
    }
    return all;
  };
  EXPECT_EQ(shades(0), shades(0));
  EXPECT_EQ(shades(29), shades(29));
  // One differing component among the 192 is enough to pass.
  EXPECT_NE(shades(29), shades(30));
}

TEST_F(GraniteTest, AnInstanceWithoutItsPatternLeavesTheColour) {
  const float at[3] = {0.2f, 0.1f, 0.3f};
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader s = nullptr;
    // Success is reported only when both the shader and its pattern exist; a shader created
    // without a pattern counts as out of memory and is examined below.
    run.Armed([&] {
      s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "granite");
      return s && Slot(s, 0).value.ptr ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (!s) return;
    KiShaderReset(s);
    // Looked up again after the reset, so the check covers only instances that still have no
    // pattern. Execution must then succeed and leave the preset -1 in place.
    if (!Slot(s, 0).value.ptr) {
      EXPECT_EQ(ShadeAt(s, at, KI_SHADER_ENTRY_FULL), (std::vector<float>{-1, -1, -1}));
    }
    // Created directly rather than through MakeOf, so each run destroys its own instance.
    KiShaderDestroy(s);
  });
}

}  // namespace granite_test
