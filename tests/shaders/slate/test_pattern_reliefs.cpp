// The fourteen pattern reliefs. What each reset hands the two children,
// against the argument tables the reliefs are written from (the pattern
// painted in greys); the derived GPU uniforms against the closed forms of
// those tables, edge cases included; each relief's normal against the
// normal of the height field the test reads from the colour child's own
// "Co" (0.299 R + 0.587 G + 0.114 B) at the three sample points; and the
// life of the children (every reset resends, copies own theirs, unload
// frees both, memory running out at load, many cycles of instances and of
// the engine).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ki/shading_patterns.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/shading_point.h"

namespace pattern_relief_test {
namespace {

constexpr KtNat32 kD = KI_SHADER_CLASS_DISPLACEMENT;

struct Setting {
  const char *name;
  KtData value;
};
KtData F(KtFloat v) { return kv_cell_float(v); }
KtData Grey(KtFloat g) { return kv_cell_triple(KI_TYPE_COLOUR, g, g, g); }
KtData I(KtInt32 v) { return kv_cell_int32(v); }

class PatternReliefTest : public velum_test::ShadingPointTest {
 protected:
  static KtShader Child(KtShader s, KtNat32 slot) {
    return static_cast<KtShader>(KvShaderGetData(s)->uniforms[slot].value.ptr);
  }
  KtShader Relief(const char *name, const std::vector<Setting> &settings = {}) {
    KtShader s = Make(kD, name);
    for (const Setting &v : settings) Set(s, v.name, v.value);
    EXPECT_EQ(KiShaderReset(s), 0u) << name;
    return s;
  }
  static const KtData &Uniform(KtShader s, KtNat32 slot) { return KvShaderGetData(s)->uniforms[slot]; }
  // An argument cell written past the range checks, then marked changed.
  void StoreInt(KtShader s, KtNat32 index, KtInt32 v) {
    KtShaderData *d = KvShaderGetData(s);
    d->args[index] = kv_cell_int32(v);
    EXPECT_EQ(KvShaderDataMarkInvalid(d), 0u);
  }
  // A flat point facing +z at (x, y, kZ), s = x, t = y, tangents along x
  // and y; no eye path, so the relief samples one fixed step away. The
  // plane is off the solid patterns' cell faces.
  static constexpr KtFloat kZ = 0.137f;
  void Place(KtFloat x, KtFloat y) {
    PlaceFlat(x, y, kZ, 1);
    g_->ray_length = 1e30f;
  }
  std::array<KtFloat, 3> NormalAt(KtShader s, KtFloat x, KtFloat y) {
    Place(x, y);
    EXPECT_EQ(KvShaderPerformExecution(s, g_, KI_SHADER_ENTRY_FULL), 0u);
    return Triple(g_->N);
  }
  // The luminance of the colour child at a point whose s, t and P are (x, y, kZ).
  KtFloat Height(KtShader colour, KtFloat x, KtFloat y) {
    Place(x, y);
    EXPECT_EQ(KvShaderPerformExecution(colour, g_, KI_SHADER_ENTRY_FULL), 0u);
    return static_cast<KtFloat>(0.299 * g_->Co[0] + 0.587 * g_->Co[1] + 0.114 * g_->Co[2]);
  }
};

// ---- what a reset hands the children ----

struct Mapping {
  const char *name;
  std::vector<Setting> relief;  // set on the relief
  std::vector<Setting> colour;  // then read back from its colour child
  KtFloat amplitude;            // "amplitude" of its "colour displacement"
};

// Every value differs from both shaders' defaults, so only the mapping can carry it.
const Mapping kMappings[] = {
    {"wrapped checker",
     {{"scale", F(2)}, {"checker displacement", F(0.6f)}, {"fuzz", F(0.2f)}, {"displacement amplitude", F(0.3f)}},
     {{"scale", F(2)}, {"odd colour", Grey(0.8f)}, {"even colour", Grey(0.2f)}, {"fuzz", F(0.2f)}},
     0.3f},
    {"wrapped diagonal",
     {{"scale", F(2)}, {"width", F(0.3f)}, {"stripe displacement", F(-0.4f)}, {"fuzz", F(0.05f)}},
     {{"scale", F(2)}, {"width", F(0.3f)}, {"background colour", Grey(0.5f)}, {"stripe colour", Grey(0.3f)},
      {"fuzz", F(0.05f)}},
     0.04f},
    {"wrapped grid",
     {{"scale", F(2)}, {"width", F(0.6f)}, {"height", F(0.7f)}, {"grid size", F(0.15f)},
      {"grid displacement", F(0.4f)}, {"fuzz", F(0.3f)}},
     {{"scale", F(2)}, {"width", F(0.6f)}, {"height", F(0.7f)}, {"grid size", F(0.15f)}, {"grid colour", Grey(0.5f)},
      {"background colour", Grey(0.7f)}, {"fuzz", F(0.3f)}},
     0.02f},
    {"wrapped polka",
     {{"scale", F(2)}, {"separation", F(0.9f)}, {"radius", F(0.3f)}, {"edge softness", F(0.05f)},
      {"spot displacement", F(-1)}},
     {{"scale", F(2)}, {"separation", F(0.9f)}, {"radius", F(0.3f)}, {"edge softness", F(0.05f)},
      {"background colour", Grey(0.5f)}, {"spot colour", Grey(0)}},
     0.04f},
    {"solid polka",
     {{"scale", F(2)}, {"separation", F(0.9f)}, {"radius", F(0.3f)}, {"edge softness", F(0.05f)},
      {"spot displacement", F(0.2f)}},
     {{"scale", F(2)}, {"separation", F(0.9f)}, {"radius", F(0.3f)}, {"edge softness", F(0.05f)},
      {"background colour", Grey(0.5f)}, {"spot colour", Grey(0.6f)}},
     0.04f},
    {"marble",
     {{"scale", F(2)}, {"detail", I(6)}, {"vein displacement", F(1)}, {"vein contrast", F(0.5f)}, {"grain", F(0.2f)},
      {"grain scale", F(0.4f)}},
     {{"scale", F(2)}, {"detail", I(6)}, {"ground colour", Grey(0.5f)}, {"vein colour", Grey(1)},
      {"vein contrast", F(0.5f)}, {"grain", F(0.2f)}, {"grain scale", F(0.4f)}},
     0.01f},
    {"wrapped s stripe",
     {{"scale", F(2)}, {"width", F(0.4f)}, {"stripe displacement", F(0.5f)}, {"fuzz", F(0.2f)}},
     {{"scale", F(2)}, {"width", F(0.4f)}, {"background colour", Grey(0.5f)}, {"stripe colour", Grey(0.75f)},
      {"fuzz", F(0.2f)}},
     0.04f},
    {"wrapped t stripe",
     {{"scale", F(3)}, {"width", F(0.4f)}, {"stripe displacement", F(-1)}, {"fuzz", F(0.2f)}},
     {{"scale", F(3)}, {"width", F(0.4f)}, {"background colour", Grey(0.5f)}, {"stripe colour", Grey(0)},
      {"fuzz", F(0.2f)}},
     0.04f},
    {"solid clouds",
     {{"scale", F(2)}, {"clouds displacement", F(0.5f)}, {"detail", I(4)}},
     {{"scale", F(2)}, {"background colour", Grey(0.5f)}, {"clouds colour", Grey(0.75f)}, {"detail", I(4)}},
     0.03f},
    {"wrapped textured brick",
     {{"scale", F(2)}, {"brick width", F(0.8f)}, {"brick height", F(0.4f)}, {"mortar size", F(0.2f)},
      {"brick displacement", F(-0.5f)}, {"rough scale", F(0.3f)}, {"rough amplitude", F(0.6f)}, {"offset", F(0.25f)},
      {"fuzz", F(0.7f)}},
     {{"scale", F(2)}, {"brick width", F(0.8f)}, {"brick height", F(0.4f)}, {"mortar size", F(0.2f)},
      {"brick colour 1", Grey(0.25f)}, {"brick colour 2", Grey(0.25f)}, {"mortar colour", Grey(0.5f)},
      {"rough scale", F(0.3f)}, {"rough amplitude", F(0.6f)}, {"offset", F(0.25f)}, {"fuzz", F(0.7f)}},
     0.04f},
    {"simple wood",
     {{"scale", F(2)}, {"ring displacement", F(1)}, {"point on axis", kv_cell_triple(KI_TYPE_POINT, 1, 2, 3)},
      {"axis direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 2, 0)}, {"noise", F(0.25f)}},
     {{"scale", F(2)}, {"light wood colour", Grey(1)}, {"dark wood colour", Grey(0.5f)},
      {"point on axis", kv_cell_triple(KI_TYPE_POINT, 1, 2, 3)},
      {"axis direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 2, 0)}, {"noise", F(0.25f)}},
     0.1f},
    {"blue marble", {{"scale", F(2)}, {"detail", I(5)}}, {{"scale", F(2)}, {"detail", I(5)}}, 0.02f},
    {"wrapped brick",
     {{"scale", F(2)}, {"brick width", F(0.8f)}, {"brick height", F(0.4f)}, {"mortar size", F(0.2f)},
      {"brick displacement", F(1)}, {"fuzz", F(0.25f)}},
     {{"scale", F(2)}, {"brick width", F(0.8f)}, {"brick height", F(0.4f)}, {"mortar size", F(0.2f)},
      {"brick colour", Grey(1)}, {"mortar colour", Grey(0.5f)}, {"fuzz", F(0.25f)}},
     0.04f},
    {"wrapped brick bonds",
     {{"scale", F(2)}, {"brick width", F(0.8f)}, {"brick height", F(0.4f)}, {"brick depth", F(0.6f)},
      {"mortar size", F(0.2f)}, {"brick displacement", F(-1)}, {"rough scale", F(0.5f)},
      {"rough amplitude", F(0.5f)}, {"bond", kv_cell_enum(4)}, {"fuzz", F(0.3f)}},
     {{"scale", F(2)}, {"brick width", F(0.8f)}, {"brick height", F(0.4f)}, {"brick depth", F(0.6f)},
      {"mortar size", F(0.2f)}, {"brick side colour 1", Grey(0)}, {"brick side colour 2", Grey(0)},
      {"brick end colour 1", Grey(0)}, {"brick end colour 2", Grey(0)}, {"mortar colour", Grey(0.5f)},
      {"rough scale", F(0.5f)}, {"rough amplitude", F(0.5f)}, {"bond", kv_cell_enum(4)}, {"fuzz", F(0.3f)}},
     0.04f},
};

void ExpectCell(const KtData &got, const KtData &want, const char *name) {
  EXPECT_EQ(got.type, want.type) << name;
  const int n = want.type == KI_TYPE_COLOUR || want.type == KI_TYPE_POINT || want.type == KI_TYPE_VECTOR ? 3 : 1;
  if (want.type == KI_TYPE_FLOAT || n == 3) {
    for (int i = 0; i < n; ++i) EXPECT_FLOAT_EQ(got.value.f[i], want.value.f[i]) << name << " [" << i << "]";
  } else {
    EXPECT_EQ(got.value.n32, want.value.n32) << name;
  }
}

TEST_F(PatternReliefTest, EveryResetHandsBothChildrenTheMappedArguments) {
  for (const Mapping &m : kMappings) {
    SCOPED_TRACE(m.name);
    KtShader s = Relief(m.name, m.relief);
    KtShader colour = Child(s, 0), relief = Child(s, 1);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(relief, nullptr);
    EXPECT_EQ(KiShaderGetShaderPrototype(colour), KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, m.name));
    EXPECT_EQ(KiShaderGetShaderPrototype(relief), KiShaderPrototypeFindFromName(kD, "colour displacement"));
    // Someone changes the children; a reset with no change of the relief's own sends it all again.
    for (int run = 0; run < 2; ++run) {
      for (const Setting &c : m.colour) ExpectCell(Arg(colour, c.name), c.value, c.name);
      EXPECT_EQ(Arg(relief, "colour shader").value.ptr, colour);
      EXPECT_FLOAT_EQ(Arg(relief, "amplitude").value.f32, m.amplitude);
      EXPECT_EQ(Arg(relief, "view dependent sampling").value.boolean, 1u);
      const KtShaderData *d = KvShaderGetData(s);
      EXPECT_LT(d->last_reset, d->last_change) << "still out of date";
      SetFloat(colour, "scale", 7);
      SetFloat(relief, "amplitude", 7);
      Set(relief, "view dependent sampling", kv_cell_boolean(0));
      ASSERT_EQ(KiShaderReset(s), 0u);
    }
  }
}

// ---- the GPU uniforms ----

struct Derived {
  const char *name;
  std::vector<Setting> set;
  KtNat32 slot;
  std::vector<KtFloat> want;  // the slot's first components
};

constexpr KtFloat kInf = std::numeric_limits<KtFloat>::infinity();

TEST_F(PatternReliefTest, TheGpuUniformsFollowTheirClosedForms) {
  const KtFloat u = 0.25f * 0.1f, v = 0.75f * 0.1f;  // the brick edges: (1 -+ fuzz) / 2 x mortar, fuzz 0.5
  const Derived cases[] = {
      {"wrapped checker", {}, 2, {1, 0.0375f, 0.02f * 0.4f, 0}},
      {"wrapped checker", {{"scale", F(4)}, {"checker displacement", F(-1)}}, 2, {0.25f, 0.0375f, -0.02f, 0}},
      {"wrapped diagonal", {{"scale", F(2)}}, 2, {0.5f, 0.1f, 0.2f, 0.04f * 0.5f * 2 * 0.5f}},
      {"wrapped polka", {{"scale", F(2)}}, 2, {2, 1, 0.64f, (0.8f + 0.2f) * (0.8f + 0.2f)}},
      {"wrapped polka", {{"scale", F(2)}}, 3, {0.5f * 0.04f * 2 * -0.5f}},
      {"solid polka", {{"spot displacement", F(-0.6f)}}, 3, {0.5f, 0.2f, 0.04f}},
      {"wrapped s stripe", {}, 2, {1, 0.1f, 0.2f, 0.02f}},
      {"wrapped s stripe", {{"stripe displacement", F(-1)}}, 2, {1, 0.1f, 0.2f, -0.02f}},
      {"wrapped s stripe", {{"stripe displacement", F(0)}}, 2, {1, 0.1f, 0.2f, 0}},
      {"solid clouds", {}, 2, {10, 1.3333334f, 0.5f, 1}},
      {"solid clouds", {{"detail", I(1)}}, 2, {10, 2}},
      {"solid clouds", {{"detail", I(10)}}, 2, {10, 1.0009775f}},
      {"solid clouds", {}, 3, {0.03f}},
      {"wrapped textured brick", {}, 2, {0.9090909f, 0.8333333f, 0.05f, 10}},
      {"wrapped textured brick", {}, 3, {u / 1.1f, v / 1.1f, (1 + u) / 1.1f, (1 + v) / 1.1f}},
      {"wrapped textured brick", {}, 4, {u / 0.6f, v / 0.6f, (0.5f + u) / 0.6f, (0.5f + v) / 0.6f}},
      {"wrapped textured brick", {}, 5, {0.5f, 0.04f, 0.5f, 0.75f}},
      {"wrapped textured brick", {{"rough scale", F(0)}}, 2, {0.9090909f, 0.8333333f, 0.05f, 100000}},
      {"wrapped brick", {}, 2, {1.1f, 1.2f, 0.9090909f, 0.8333333f}},
      {"wrapped brick", {}, 3, {u / 1.1f, v / 1.1f, (1 + u) / 1.1f, (1 + v) / 1.1f}},
      {"wrapped brick", {}, 4, {u / 0.6f, v / 0.6f, (0.5f + u) / 0.6f, (0.5f + v) / 0.6f}},
      {"wrapped brick", {}, 5, {0.75f, 0.5f, 0.04f}},
      {"wrapped brick",
       {{"mortar size", F(0)}, {"brick width", F(0)}, {"brick height", F(0)}},
       2,
       {0.0001f, 0.0002f, 10000, 5000}},
      {"simple wood", {}, 3, {1, 0, 0}},
      {"simple wood", {{"axis direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 2, 0)}}, 3, {0, 1, 0}},
      {"simple wood", {{"axis direction", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0)}}, 3, {0, 0, 1}},
      {"simple wood", {{"axis direction", kv_cell_triple(KI_TYPE_VECTOR, 3, 0, 4)}}, 3, {0.6f, 0, 0.8f}},
      {"simple wood", {{"scale", F(4)}, {"noise", F(0.3f)}}, 4, {0.3f, 0.25f, 0.4f}},
      {"simple wood", {{"ring displacement", F(-1)}}, 5, {0.5f, 0}},
  };
  for (const Derived &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " slot " + std::to_string(c.slot));
    KtShader s = Relief(c.name, c.set);
    const KtData &cell = Uniform(s, c.slot);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_FLOAT_EQ(cell.value.f[i], c.want[i]) << i;
  }
  // The grid (S = 1, G = 0.2, W = H = 0.8, fuzz 0): cells of 1, edges at G / 2 and W + G / 2.
  KtShader grid = Relief("wrapped grid", {});
  const std::vector<std::vector<KtFloat>> want = {
      {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 0.1f}, {0.9f, 0.9f, 0.9f, 0.9f}, {-0.5f * 0.02f * 0.5f}};
  for (KtNat32 slot = 2; slot < 6; ++slot)
    for (size_t i = 0; i < want[slot - 2].size(); ++i)
      EXPECT_FLOAT_EQ(Uniform(grid, slot).value.f[i], want[slot - 2][i]) << slot << " " << i;
}

// Values a stored instance may hold past the argument ranges, and the
// guards against dividing by (almost) zero.
TEST_F(PatternReliefTest, GuardsTakeTheirSubstitutesWithoutDividingByZero) {
  const auto stored = [&](const char *name, KtNat32 index, KtFloat value, KtNat32 slot) {
    KtShader s = Relief(name);
    Store(s, index, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return Uniform(s, slot);
  };
  // Data index 1 is "scale" in every member.
  EXPECT_FLOAT_EQ(stored("wrapped checker", 1, 0, 2).value.f[0], 1000000);
  EXPECT_FLOAT_EQ(stored("wrapped diagonal", 1, 0, 2).value.f[0], 10000);
  EXPECT_FLOAT_EQ(stored("wrapped s stripe", 1, -0.00005f, 2).value.f[0], 10000) << "the substitute has no sign";
  const KtData stripe = stored("wrapped t stripe", 1, -2, 2);
  EXPECT_FLOAT_EQ(stripe.value.f[0], -0.5f);
  EXPECT_FLOAT_EQ(stripe.value.f[3], -0.04f);
  EXPECT_FLOAT_EQ(stored("solid clouds", 1, 0, 2).value.f[0], 10000000);
  EXPECT_FLOAT_EQ(stored("simple wood", 1, 0, 4).value.f[1], 1000000);
  const KtData grid = stored("wrapped grid", 1, 0, 2);
  EXPECT_EQ(std::vector<KtFloat>(grid.value.f, grid.value.f + 4), (std::vector<KtFloat>{1, 1, 1, 1}));
  EXPECT_FLOAT_EQ(stored("wrapped checker", 3, -0.2f, 2).value.f[1], 0);
  EXPECT_FLOAT_EQ(stored("wrapped checker", 3, 3, 2).value.f[1], 0.5f);
  // "detail" 0 gives an infinite octave weight, and the colour gets the 0.
  KtShader clouds = Relief("solid clouds");
  StoreInt(clouds, 3, 0);
  ASSERT_EQ(KiShaderReset(clouds), 0u);
  EXPECT_EQ(Uniform(clouds, 2).value.f[1], kInf);
}

// The grid and both bricks pass "fuzz" on before they clamp their own: the
// colour sees an out-of-range value at that reset, the clamped one after.
TEST_F(PatternReliefTest, FuzzIsPassedOnThenClampedInPlace) {
  struct Case {
    const char *name;
    KtNat32 fuzz;  // its data index
    KtFloat stored, clamped;
  } cases[] = {{"wrapped grid", 6, 1.5f, 1},          {"wrapped grid", 6, -0.5f, 0},
               {"wrapped textured brick", 9, 1.5f, 1}, {"wrapped textured brick", 9, -0.5f, 0},
               {"wrapped brick", 6, 1.5f, 1},          {"wrapped brick", 6, -0.5f, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.stored));
    KtShader s = Relief(c.name);
    Store(s, c.fuzz, c.stored);
    velum_test::DiagnosticRecorder recorder;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(KvShaderGetData(s)->args[c.fuzz].value.f32, c.clamped);
    KtShader colour = Child(s, 0);
    EXPECT_TRUE(Arg(colour, "fuzz").value.f32 == c.stored || !velum_test::DiagnosticLog::Numbered(1193).empty())
        << "the colour had the unclamped value, or refused it";
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(Arg(colour, "fuzz").value.f32, c.clamped);
    if (c.name[8] == 'b' && c.clamped == 1) {  // the bricks' edges with fuzz 1: (0, Ms / D)
      EXPECT_FLOAT_EQ(Uniform(s, 3).value.f[0], 0);
      EXPECT_FLOAT_EQ(Uniform(s, 3).value.f[1], 0.1f / 1.1f);
    }
  }
}

// The brick bonds' GPU uniforms are its colour child's pattern values.
TEST_F(PatternReliefTest, BrickBondsReadTheirColoursPattern) {
  const struct {
    KtNat32 bond;
    KtFloat code;
  } bonds[] = {{1, 0}, {2, 2}, {3, 5}, {4, 3}, {5, 1}, {6, 4}};
  constexpr KtInt32 kIds[6][4] = {{0, 60, 57, 61}, {62, 59, 66, 67}, {63, 65, 58, 64},
                                  {68, 69, 70, 71}, {72, 73, 74, 75}, {77, 76, 79, 78}};
  for (const auto &b : bonds) {
    SCOPED_TRACE(b.bond);
    KtShader s = Relief("wrapped brick bonds", {{"bond", kv_cell_enum(b.bond)}, {"scale", F(1.5f)}});
    EXPECT_EQ(Uniform(s, 9).value.f32, b.code);
    KtData held{};
    KtBoolean present = 0;
    ASSERT_EQ(KiShaderGetPredefinedArg(Child(s, 0), "shader private data", &held, &present), 0u);
    ASSERT_TRUE(present);
    ASSERT_NE(held.value.ptr, nullptr);
    EXPECT_EQ(Uniform(s, 2).value.ptr, held.value.ptr);
    const auto *pattern = static_cast<const KtPattern *>(held.value.ptr);
    for (KtNat32 p = 0; p < 6; ++p)
      for (KtNat32 c = p == 0 ? 1 : 0; c < 4; ++c) {
        KtData value{};
        ASSERT_EQ(KiPatternGetArg(pattern, kIds[p][c], &value), 0u);
        EXPECT_EQ(Uniform(s, 3 + p).value.f[c], value.value.f32) << p << " " << c;
      }
    EXPECT_FLOAT_EQ(Uniform(s, 3).value.f[0], 0.04f * 0.5f) << "no factor of scale";
  }
  KtShader flat = Relief("wrapped brick bonds", {{"brick displacement", F(0)}});
  EXPECT_EQ(Uniform(flat, 3).value.f[0], 0);
  EXPECT_EQ(KvShaderGetData(flat)->flags[0], 1u) << "the colour's word 0";
}

// ---- the relief ----

// Each member at settings that show its pattern near the sampled points.
const std::vector<std::pair<const char *, std::vector<Setting>>> kShown = {
    {"wrapped checker", {{"scale", F(0.2f)}, {"displacement amplitude", F(0.5f)}}},
    {"wrapped diagonal", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
    {"wrapped grid", {{"scale", F(0.3f)}, {"fuzz", F(0.5f)}, {"displacement amplitude", F(0.5f)}}},
    {"wrapped polka", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
    {"solid polka", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
    {"marble", {{"displacement amplitude", F(0.5f)}}},
    {"wrapped s stripe", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
    {"wrapped t stripe", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
    {"solid clouds", {{"displacement amplitude", F(0.5f)}}},
    {"wrapped textured brick", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
    {"simple wood", {{"scale", F(0.1f)}, {"displacement amplitude", F(0.5f)}}},
    {"blue marble", {{"displacement amplitude", F(0.5f)}}},
    {"wrapped brick", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
    {"wrapped brick bonds", {{"scale", F(0.3f)}, {"displacement amplitude", F(0.5f)}}},
};

// The normal of the height field amplitude x scale x luminance over the
// plane z = kZ, from differences one step of 0.001 along the sampling
// directions: s and t on a wrapped pattern, -x and -y in space (the two
// tangents the relief takes about +z).
TEST_F(PatternReliefTest, TheNormalIsThatOfTheColoursLuminanceAsAHeight) {
  for (const auto &[name, settings] : kShown) {
    SCOPED_TRACE(name);
    KtShader s = Relief(name, settings);
    KtShader colour = Child(s, 0);
    KtNat32 word0 = 0;
    ASSERT_EQ(KiShaderGetFlags(colour, 0, &word0), 0u);
    const bool wrapped = word0 == 1;
    // Heights and steps are single-precision values, as the colour gives them.
    const KtFloat k = wrapped ? 0.001f : -0.001f;
    const KtFloat A = Arg(s, "displacement amplitude").value.f32 * Arg(colour, "scale").value.f32;
    int tilted = 0;
    for (int i = 0; i < 40; ++i) {
      const KtFloat x = 0.0373f * i, y = 0.0217f * ((i * 7) % 40);
      const KtFloat h0 = Height(colour, x, y), h1 = Height(colour, x + k, y), h2 = Height(colour, x, y + k);
      // (k, 0, A dh1) x (0, k, A dh2), turned to +z.
      const double d1 = A * h1 - A * h0, d2 = A * h2 - A * h0, kd = k;
      double n[3] = {-kd * d1, -kd * d2, kd * kd};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      const auto got = NormalAt(s, x, y);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], n[c] / length, 1e-5) << i << " [" << c << "]";
      tilted += got[2] < 0.99999f;
    }
    EXPECT_GT(tilted, 0) << "the points see some relief";
  }
}

TEST_F(PatternReliefTest, NoContrastLeavesTheNormalAndAPositiveOneRaisesThePattern) {
  const struct {
    const char *name, *contrast, *pattern;  // the colour child's argument that takes g
  } members[] = {{"wrapped checker", "checker displacement", "odd colour"},
                 {"wrapped diagonal", "stripe displacement", "stripe colour"},
                 {"wrapped grid", "grid displacement", "background colour"},
                 {"wrapped polka", "spot displacement", "spot colour"},
                 {"solid polka", "spot displacement", "spot colour"},
                 {"marble", "vein displacement", "vein colour"},
                 {"wrapped s stripe", "stripe displacement", "stripe colour"},
                 {"wrapped t stripe", "stripe displacement", "stripe colour"},
                 {"solid clouds", "clouds displacement", "clouds colour"},
                 {"wrapped textured brick", "brick displacement", "brick colour 1"},
                 {"simple wood", "ring displacement", "light wood colour"},
                 {"wrapped brick", "brick displacement", "brick colour"},
                 {"wrapped brick bonds", "brick displacement", "brick side colour 1"}};
  for (const auto &m : members) {
    SCOPED_TRACE(m.name);
    std::vector<Setting> settings;
    for (const auto &[name, shown] : kShown)
      if (std::string(name) == m.name) settings = shown;
    settings.push_back({m.contrast, F(0)});
    if (std::string(m.name) == "marble") {  // the grain, and the veins' own tone rows, shade any colour
      settings.push_back({"grain", F(0)});
      settings.push_back({"vein contrast", F(0)});
    }
    KtShader flat = Relief(m.name, settings);
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(NormalAt(flat, 0.0373f * i, 0.0217f * i), (std::array<KtFloat, 3>{0, 0, 1})) << i;
    // A positive contrast paints the pattern above the 0.5 of the ground.
    SetFloat(flat, m.contrast, 0.5f);
    ASSERT_EQ(KiShaderReset(flat), 0u);
    EXPECT_GT(Arg(Child(flat, 0), m.pattern).value.f[0], 0.5f);
  }
}

// ---- the children's life ----

// A relief without its colour shader loads, shades without changing the
// normal and unloads cleanly: one diagnostic of the missing prototype at
// load, and for the brick bonds one of the missing instance at each reset.
TEST_F(PatternReliefTest, AMissingColourLeavesTheNormalAlone) {
  for (const char *name : {"wrapped checker", "wrapped brick bonds"}) {
    SCOPED_TRACE(name);
    const bool bonds = name[8] == 'b';
    KtShaderPrototype colour = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, name);
    ASSERT_EQ(KiShaderPrototypeUnregister(colour), 0u);
    velum_test::DiagnosticRecorder recorder;
    KtShader s = KiShaderCreate(kD, name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(velum_test::DiagnosticLog::Numbers(), std::vector<KtInt32>{242});
    EXPECT_EQ(Child(s, 0), nullptr);
    EXPECT_NE(Child(s, 1), nullptr);
    for (int reset = 0; reset < 2; ++reset) {
      velum_test::DiagnosticLog::Clear();
      KiShaderReset(s);
      EXPECT_EQ(velum_test::DiagnosticLog::Numbers(), bonds ? std::vector<KtInt32>{255} : std::vector<KtInt32>{});
    }
    EXPECT_EQ(NormalAt(s, 0.3f, 0.4f), (std::array<KtFloat, 3>{0, 0, 1}));
    if (bonds) {
      EXPECT_EQ(Uniform(s, 3).value.f[0], 0) << "the GPU uniforms stay as created";
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
    EXPECT_EQ(KiShaderPrototypeDestroyInstance(colour), 0u);  // the registry's use, now ours
  }
}

// Copies get children of their own; each frees its own once (ASan), and a
// load short of memory leaves null slots that every entry skips.
TEST_F(PatternReliefTest, EachInstanceOwnsItsChildrenOnce) {
  for (const auto &[name, settings] : kShown) {
    SCOPED_TRACE(name);
    KtShader s = Relief(name, settings);
    KtShader copy = KiShaderCopy(s);
    ASSERT_NE(copy, nullptr);
    for (KtNat32 slot : {0u, 1u}) {
      EXPECT_NE(Child(copy, slot), nullptr);
      EXPECT_NE(Child(copy, slot), Child(s, slot));
    }
    ASSERT_EQ(KiShaderReset(copy), 0u);
    EXPECT_EQ(Arg(Child(copy, 1), "colour shader").value.ptr, Child(copy, 0)) << "linked to its own colour";
    const auto want = NormalAt(s, 0.31f, 0.47f);
    EXPECT_EQ(NormalAt(copy, 0.31f, 0.47f), want);
    EXPECT_EQ(KiShaderDestroy(copy), 0u);
  }
  // Over members whose colours keep nothing of their own, so that every
  // allocation point is one of the relief's load.
  for (const char *name : {"wrapped s stripe", "solid polka"}) {
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      KtShader s = nullptr;
      run.Armed([&] {
        s = KiShaderCreate(kD, name);
        if (!s || !Child(s, 0) || !Child(s, 1)) return KI_STATUS_NO_MEMORY;
        return KI_STATUS_OK;
      });
      if (!s) return;
      KiShaderReset(s);
      const auto n = NormalAt(s, 0.2f, 0.1f);
      if (!Child(s, 1)) {
        EXPECT_EQ(n, (std::array<KtFloat, 3>{0, 0, 1}));
      }
      KiShaderDestroy(s);
    });
    EXPECT_GT(points, 2u) << name;
  }
}

// Many instances and many engine lives leave nothing behind (ASan's leak check).
TEST_F(PatternReliefTest, CyclesOfInstancesAndOfTheEngineLeaveNothing) {
  const auto each = [&](int cycles) {
    for (const auto &[name, settings] : kShown)
      for (int i = 0; i < cycles; ++i) {
        KtShader s = KiShaderCreate(kD, name);
        ASSERT_NE(s, nullptr) << name;
        if (i % 100 == 0) {
          EXPECT_EQ(KiShaderReset(s), 0u);
        }
        ASSERT_EQ(KiShaderDestroy(s), 0u);
      }
  };
  each(1000);
  for (int life = 0; life < 20; ++life) {
    ASSERT_FALSE(KI_FAILED(KiTerminate()));
    ASSERT_FALSE(KI_FAILED(KiInitialiseActive(nullptr)));
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    g_ = KiShaderGetGlobals();
    each(1);
  }
}

}  // namespace
}  // namespace pattern_relief_test
