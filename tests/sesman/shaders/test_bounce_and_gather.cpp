// "bounce and gather" through its instance's entries: the settings the
// radiosity and final-gather entities receive ("gi target" entities stand
// in for them), pinned analytically. Response curves are read at their
// ends, straight, and on the line of a shaped curve, whose slope is
// tan((1 - 0.1 |z|) pi / 4) for a flat curve and its inverse for a steep
// one; unit factors against the definitions of the units.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "gather_fixture.h"
#include "ki/builtin_shaders.h"
#include "ki/shader_table_indices.h"
#include "ki/shader_kit.h"
#include "support/diagnostics_support.h"

namespace {

using velum_test::Target;
using velum_test::Units;

constexpr KtInt32 kSceneSizeMessage = 106;  // module 169's

class GatherTest : public velum_test::GatherEngine {
 protected:
  void SetUp() override {
    GatherEngine::SetUp();
    if (HasFatalFailure()) return;
    bag_ = Shader("bounce and gather");
    ASSERT_NE(bag_, nullptr);
    data_ = KvShaderGetData(bag_);
    ASSERT_NE(data_, nullptr);
    ASSERT_GE(data_->uniform_count, 3u);
    // R holds RC and RR, F0 holds FG, which holds FGS.
    r_.attached[KI_SHADER_INDEX_RADIOSITY_CONTROLLER_CONTROL] = Make(&rc_);
    r_.attached[KI_SHADER_INDEX_RADIOSITY_CONTROLLER_REFINEMENT] = Make(&rr_);
    fg_.attached[KI_SHADER_INDEX_FG_SAMPLING] = Make(&fgs_);
    f0_.attached[KI_SHADER_INDEX_FG_GATHER] = Make(&fg_);
    data_->uniforms[0].value.ptr = Make(&r_);
    data_->uniforms[1].value.ptr = Make(&f0_);
  }
  void Set(const char *name, KtData cell) { ASSERT_EQ(KiShaderSetArg(bag_, name, &cell), 0u) << name; }
  KtData Get(const char *name) {
    KtData cell{};
    EXPECT_EQ(KiShaderGetArg(bag_, name, &cell), 0u) << name;
    return cell;
  }
  void Run() { ASSERT_EQ(KiShaderExecuteEntry(bag_, KI_SHADER_ENTRY_UNIFORMS, nullptr), 0u); }
  static float F(const Target &t, KtNat32 index) {
    auto found = t.sent.find(index);
    EXPECT_NE(found, t.sent.end()) << index;
    if (found == t.sent.end()) return NAN;
    EXPECT_EQ(found->second.type, KtNat32(KI_TYPE_FLOAT)) << index;
    return found->second.value.f32;
  }
  static KtData Cell(const Target &t, KtNat32 index) {
    auto found = t.sent.find(index);
    EXPECT_NE(found, t.sent.end()) << index;
    return found == t.sent.end() ? KtData{} : found->second;
  }
  KtShader bag_ = nullptr;
  KtShaderData *data_ = nullptr;
  Target r_, f0_, rc_, rr_, fg_, fgs_;
};

TEST_F(GatherTest, DefaultsSendTheSettingsOfAccuracyTenInMetres) {
  Run();
  EXPECT_FLOAT_EQ(data_->uniforms[2].value.f32, 10.0f) << "scene size: model size 10 m";
  // Refinement: patch size 0.148 x 10 at both indices; element sizes bounded by the patch sizes.
  EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA), 1.48, 1e-5);
  EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MINIMUM_BOUNDS_SIZE), 1.48, 1e-5);
  EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_AREA), 5.92, 1e-5);          // (0.64 - 0.048) x 10
  EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MAXIMUM_ELEMENT_AREA), 2.96, 1e-5);  // (0.32 - 0.024) x 10
  EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MINIMUM_AREA), 0.74, 1e-5);          // (0.08 - 0.006) x 10
  const float mesh = F(rr_, KI_SHADER_INDEX_RADIOSITY_MESH_ACCURACY);
  EXPECT_GE(mesh, 50.0f);
  EXPECT_LE(mesh, 53.0f) << "a flat curve stays below the straight reading";
  EXPECT_EQ(Cell(rr_, KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES).type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(Cell(rr_, KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES).value.boolean, KtBoolean(KI_TRUE));
  // Control: first phase 0, second phase on a steep curve, no time limit; gathering is on.
  EXPECT_FLOAT_EQ(F(rc_, KI_SHADER_INDEX_RC_FIRST_PHASE), 0.0f);
  const float p2 = F(rc_, KI_SHADER_INDEX_RC_SECOND_PHASE);
  EXPECT_GE(p2, 27.99f) << "a steep curve rises above the straight reading";
  EXPECT_FLOAT_EQ(F(rc_, KI_SHADER_INDEX_RC_THIRD_PHASE), p2);
  EXPECT_FLOAT_EQ(F(rc_, KI_SHADER_INDEX_RC_TIME_LIMIT), 0.0f);
  EXPECT_EQ(Cell(rc_, KI_SHADER_INDEX_RC_BOUNCES).value.boolean, KtBoolean(KI_FALSE));
  EXPECT_EQ(Cell(rc_, KI_SHADER_INDEX_RC_OVERSHOOT).value.boolean, KtBoolean(KI_FALSE));
  // Gather: detail 0.0762 m, 950 rays, minimum distance 2.8.
  EXPECT_NEAR(F(fg_, KI_SHADER_INDEX_FG_DETAIL), 7.62, 1e-5);
  EXPECT_NEAR(F(fg_, KI_SHADER_INDEX_FG_CACHE_ACCURACY), 0.07, 1e-6);
  const KtData rays = Cell(fg_, KI_SHADER_INDEX_FG_NUM_RAYS);
  EXPECT_EQ(rays.type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(rays.value.n32, 950u);
  EXPECT_NEAR(F(fgs_, KI_SHADER_INDEX_FG_MIN_DISTANCE), 2.8, 1e-5);
  const float min_radius = F(fg_, KI_SHADER_INDEX_FG_MIN_RADIUS) / 0.0762f, max_radius = F(fg_, KI_SHADER_INDEX_FG_MAX_RADIUS) / 0.0762f;
  EXPECT_LT(min_radius, 12.5f - 11.5f * 0.1f) << "steep from 12.5 down to 1";
  EXPECT_LT(max_radius, 37.5f - 22.5f * 0.1f);
  EXPECT_EQ(r_.enables, std::vector<KtNat32>{1});
  EXPECT_EQ(f0_.enables, std::vector<KtNat32>{1});
}

TEST_F(GatherTest, CurvesReadAtTheirAccuracy) {
  const double flat = std::tan(std::numbers::pi / 8);  // the line's slope at |z| = 5
  struct Case {
    const char *accuracy;
    KtNat32 a;
    double x, y, z, want;
  } const cases[] = {
      {"bounce accuracy", 10, 50, 80, 0, 53},                  // straight
      {"bounce accuracy", 0, 50, 80, 5, 50},                   // ends of shaped curves
      {"bounce accuracy", 100, 50, 80, 5, 80},
      {"bounce completeness", 0, 20, 99.9, -5, 20},
      {"bounce completeness", 100, 20, 99.9, -5, 99.9},
      {"bounce accuracy", 10, 50, 80, 5, 50 + 30 * 0.1 * flat},      // flat: below the knee
      {"bounce completeness", 5, 20, 80, -5, 20 + 60 * 0.05 / flat},  // steep: its mirror
      {"bounce accuracy", 40, 70, 70, 7, 70},                  // equal ends
      {"bounce accuracy", 50, 0, 100, 0.00009, 50},            // a shape below 0.0001 is straight
  };
  for (const Case &c : cases) {
    const bool mesh = std::string(c.accuracy) == "bounce accuracy";
    Set(mesh ? "rad mesh accuracy function" : "rad second phase function", kv_cell_triple(KI_TYPE_VECTOR, c.x, c.y, c.z));
    Set(c.accuracy, kv_cell_nat32(c.a));
    Run();
    const float got = mesh ? F(rr_, KI_SHADER_INDEX_RADIOSITY_MESH_ACCURACY) : F(rc_, KI_SHADER_INDEX_RC_SECOND_PHASE);
    EXPECT_NEAR(got, c.want, 1e-4) << c.accuracy << " " << c.a << " (" << c.x << ", " << c.y << ", " << c.z << ")";
  }
  // Past the knee the shaped curves stay on their sides of the straight line.
  Set("rad mesh accuracy function", kv_cell_triple(KI_TYPE_VECTOR, 0, 100, 5));
  Set("rad second phase function", kv_cell_triple(KI_TYPE_VECTOR, 0, 100, -5));
  for (KtNat32 a = 30; a <= 90; a += 20) {
    Set("bounce accuracy", kv_cell_nat32(a));
    Set("bounce completeness", kv_cell_nat32(a));
    Run();
    EXPECT_LT(F(rr_, KI_SHADER_INDEX_RADIOSITY_MESH_ACCURACY), a) << a;
    EXPECT_GT(F(rc_, KI_SHADER_INDEX_RC_SECOND_PHASE), a) << a;
  }
}

TEST_F(GatherTest, UnitFactorsAreSceneUnitsPerMetre) {
  // Against the units' definitions: an inch is 0.0254 m, a foot 0.3048 m,
  // a yard 0.9144 m, a mile 1609.344 m.
  struct Case {
    int unit;
    double factor;
  } const cases[] = {{0, 1 / 0.0254}, {1, 1 / 0.3048}, {2, 1 / 0.9144}, {3, 1 / 1609.344}, {4, 1000}, {5, 100},
                     {6, 1},          {7, 0.001},      {8, 1},          {10, 1},           {11, 1e9},  {12, 1e6},
                     {13, 1},         {33, 1}};
  for (const Case &c : cases) {
    Units::Display(c.unit);
    Run();
    EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA), 1.48 * c.factor, 3e-7 * 1.48 * c.factor) << c.unit;
  }
}

TEST_F(GatherTest, AZeroAccuracyOrASwitchDisablesItsController) {
  struct Case {
    const char *accuracy;
    KtNat32 value;
    const char *enable;
    bool on;
    KtNat32 bouncing, gathering;  // enable levels sent to R and F0
  } const cases[] = {
      {"bounce accuracy", 0, "enable bouncing", true, 0, 1},
      {"bounce accuracy", 20, "enable bouncing", false, 0, 1},
      {"cache accuracy", 0, "enable gathering", true, 1, 0},
      {"cache accuracy", 20, "enable gathering", false, 1, 0},
      {"cache accuracy", 20, "enable gathering", true, 1, 1},
  };
  for (const Case &c : cases) {
    Set(c.accuracy, kv_cell_nat32(c.value));
    Set(c.enable, kv_cell_boolean(c.on ? KI_TRUE : KI_FALSE));
    r_.enables.clear();
    f0_.enables.clear();
    Run();
    EXPECT_EQ(r_.enables, std::vector<KtNat32>{c.bouncing}) << c.accuracy << " " << c.value << " " << c.on;
    EXPECT_EQ(f0_.enables, std::vector<KtNat32>{c.gathering}) << c.accuracy << " " << c.value << " " << c.on;
    Set("bounce accuracy", kv_cell_nat32(10));
    Set("cache accuracy", kv_cell_nat32(10));
    Set("enable bouncing", kv_cell_boolean(KI_TRUE));
    Set("enable gathering", kv_cell_boolean(KI_TRUE));
  }
  // Without a gather interface the radiosity control does the bouncing itself.
  f0_.attached.clear();
  Run();
  EXPECT_EQ(Cell(rc_, KI_SHADER_INDEX_RC_BOUNCES).value.boolean, KtBoolean(KI_TRUE));
}

TEST_F(GatherTest, AnUnusableModelSizeKeepsTheSceneSizeAndSaysSo) {
  velum_test::DiagnosticRecorder recorder;
  Set("model size", kv_cell_float(25));
  Run();
  EXPECT_FLOAT_EQ(data_->uniforms[2].value.f32, 25.0f);
  EXPECT_TRUE(recorder.With(kSceneSizeMessage).empty());
  Set("model size", kv_cell_float(0));
  Run();
  EXPECT_FLOAT_EQ(data_->uniforms[2].value.f32, 25.0f) << "the previous scene size stays";
  EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA), 0.148 * 25, 1e-4);
  auto seen = recorder.With(kSceneSizeMessage);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].module, KI_MODULE_KISMIFAC);
  EXPECT_EQ(seen[0].status, KtStatus(KI_STATUS_DEBUG));
  EXPECT_EQ(seen[0].Text(0), "scene size: value 0.000000 is unusable: sticking with 25.000000.\n");
  // A first run with no usable size falls back to 10 m.
  KtShader fresh = Shader("bounce and gather");
  ASSERT_NE(fresh, nullptr);
  KtData zero = kv_cell_float(0);
  ASSERT_EQ(KiShaderSetArg(fresh, "model size", &zero), 0u);
  ASSERT_EQ(KiShaderExecuteEntry(fresh, KI_SHADER_ENTRY_UNIFORMS, nullptr), 0u);
  EXPECT_FLOAT_EQ(KvShaderGetData(fresh)->uniforms[2].value.f32, 10.0f);
  seen = recorder.With(kSceneSizeMessage);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Text(0), "scene size: value 0.000000 is unusable: setting to 10.\n");
}

TEST_F(GatherTest, UnitsComeFromTheDisplayThenTheEngineAndRepeatedRunsAgree) {
  struct Case {
    int display, engine;
    double factor;
  } const cases[] = {
      {1, 0, 1 / 0.3048},    // feet shown
      {9, 0, 1 / 0.0254},    // 9 follows the engine's inches
      {-1, 5, 100},          // no display unit: centimetres
      {-1, -1, 1},           // neither: metres
  };
  for (const Case &c : cases) {
    Units::Display(c.display);
    Units::Engine(c.engine);
    for (int run = 0; run < 3; ++run) {
      Run();
      EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA), 1.48 * c.factor, 2e-6 * 1.48 * c.factor)
          << c.display << " " << c.engine << " run " << run;
      EXPECT_NEAR(F(fg_, KI_SHADER_INDEX_FG_DETAIL), 7.62 * c.factor, 2e-6 * 7.62 * c.factor);
      EXPECT_FLOAT_EQ(Get("model size").value.f32, 10.0f) << "the arguments keep their values";
      EXPECT_FLOAT_EQ(Get("detail size").value.f32, 0.0762f);
    }
  }
}

TEST_F(GatherTest, TheLightingAccuracyDragsTheFiveAccuracies) {
  const char *const five[] = {"bounce accuracy", "bounce completeness", "cache accuracy", "gather smoothness",
                              "gather accuracy"};
  for (KtNat32 level : {100u, 0u, 55u}) {
    Set("lighting accuracy", kv_cell_nat32(level));
    for (const char *name : five) EXPECT_EQ(Get(name).value.n32, level) << name << " at " << level;
  }
  // A choice of the user's moves its drag curve; the lighting accuracy then passes through it.
  Set("lighting accuracy", kv_cell_nat32(50));
  Set("bounce accuracy", kv_cell_nat32(30));
  const KtData drag = Get("drag bounce accuracy");
  EXPECT_FLOAT_EQ(drag.value.f[0], 50.0f);
  EXPECT_FLOAT_EQ(drag.value.f[1], 30.0f);
  EXPECT_FLOAT_EQ(drag.value.f[2], 10.0f) << "the shape word stays";
  Set("lighting accuracy", kv_cell_nat32(80));
  EXPECT_EQ(Get("bounce accuracy").value.n32, 72u);  // 30 + 70 * 30 / 50
  Set("lighting accuracy", kv_cell_nat32(50));
  EXPECT_EQ(Get("bounce accuracy").value.n32, 30u);
  EXPECT_EQ(Get("cache accuracy").value.n32, 50u) << "the others keep their own curves";
}

TEST_F(GatherTest, TheOtherMethodReadsCurvesAtTheProductAndAZeroLightingAccuracyGivesX) {
  Set("advanced control method", kv_cell_enum(0));
  Set("lighting accuracy", kv_cell_nat32(0));
  Run();
  EXPECT_NEAR(F(rr_, KI_SHADER_INDEX_RADIOSITY_MINIMUM_PATCH_AREA), 0.16 * 10, 1e-5);
  EXPECT_NEAR(F(fg_, KI_SHADER_INDEX_FG_MAX_RADIUS), 37.5 * 10, 1e-3);
  EXPECT_EQ(Cell(fg_, KI_SHADER_INDEX_FG_NUM_RAYS).value.n32, 500u);
  EXPECT_FLOAT_EQ(F(fg_, KI_SHADER_INDEX_FG_DETAIL), 10.0f) << "the model size itself";
  EXPECT_EQ(r_.enables, std::vector<KtNat32>{0});
  EXPECT_EQ(f0_.enables, std::vector<KtNat32>{0});
  EXPECT_EQ(rr_.sent.count(KI_SHADER_INDEX_RADIOSITY_ABSOLUTE_SIZES), 0u);
  EXPECT_EQ(Get("bounce accuracy").value.n32, 10u) << "no drag outside method 1";
}

TEST_F(GatherTest, ARayCountBelowZeroSendsZero) {
  // 100 - (100 + 3) at full gather accuracy on a straight curve: -3.
  KtData curve = kv_cell_triple(KI_TYPE_VECTOR, 100, -3, 0);
  data_->args[16] = curve;  // "fg num rays function": past its range, as a stored value may be
  ASSERT_EQ(KiShaderGetArg(bag_, "fg num rays function", &curve), 0u);
  ASSERT_FLOAT_EQ(curve.value.f[1], -3.0f);
  Set("gather accuracy", kv_cell_nat32(100));
  Run();
  EXPECT_EQ(Cell(fg_, KI_SHADER_INDEX_FG_NUM_RAYS).value.n32, 0u);
}

// Controllers come through their arguments: interface shaders of entities.
constexpr KtNat32 kRadiosityCaps[] = {128, 304}, kGatherCaps[] = {128, 306};
constexpr ShaderSpec kRadiosityController = {.user_name = "test radiosity controller",
                                            .class_id = KI_SHADER_CLASS_INTERFACE,
                                            .version = 0x7080300u,
                                            .features = kRadiosityCaps};
constexpr ShaderSpec kGatherController = {.user_name = "test gather controller",
                                         .class_id = KI_SHADER_CLASS_INTERFACE,
                                         .version = 0x7080300u,
                                         .features = kGatherCaps};

TEST_F(GatherTest, TheFirstControllerGivenStaysAndTheArgumentReadsNull) {
  ASSERT_EQ(KvRegisterShaderSpec(&kRadiosityController), 0u);
  ASSERT_EQ(KvRegisterShaderSpec(&kGatherController), 0u);
  data_->uniforms[0].value.ptr = nullptr;
  data_->uniforms[1].value.ptr = nullptr;
  Target first_owner, second_owner, gather_owner;
  struct Given {
    const char *argument, *prototype;
    Target *owner;
  } const given[] = {{"radiosity controller", "test radiosity controller", &first_owner},
                     {"radiosity controller", "test radiosity controller", &second_owner},
                     {"final gather controller", "test gather controller", &gather_owner}};
  std::vector<KtEntity> owners;
  for (const Given &g : given) {
    KtShader s = Shader(g.prototype);
    ASSERT_NE(s, nullptr);
    KtEntity e = Make(g.owner);
    owners.push_back(e);
    ASSERT_EQ(KvShaderSetEntity(s, e), 0u);
    KtData cell = kv_cell_pointer(KI_TYPE_INTERFACE, s);
    Set(g.argument, cell);
    EXPECT_EQ(Get(g.argument).value.ptr, nullptr) << g.argument;
  }
  EXPECT_EQ(data_->uniforms[0].value.ptr, owners[0]) << "a second radiosity controller is dropped";
  EXPECT_EQ(data_->uniforms[1].value.ptr, owners[2]);
  // A shader without the controller's capability is refused by the argument's range.
  KtShader other = Shader("bounce and gather");
  KtData cell = kv_cell_pointer(KI_TYPE_INTERFACE, other);
  EXPECT_TRUE(KI_FAILED(KiShaderSetArg(bag_, "radiosity controller", &cell)));
}

TEST_F(GatherTest, LoadMarksTheInstance) {
  // The default-flags record sets 0x10 of the fifth word; load clears it and sets 0x100.
  EXPECT_EQ(data_->flags[4] & 0x110u, 0x100u);
}

}  // namespace
