// The NPR module's shaders: their registered tables against the values
// written out here; the cartoon bands and "technical" on a unit sphere
// lit by one distant light, pixel by pixel against the analytic normal;
// "z colour" linear in the distance from the eye; "npr blue marble"
// against its spline evaluated by numpy from the 13 knots; "npr simple
// wood" rings in closed form; "pencil seed" directions and its sized
// field; the shadow shaders' light weights, filters and a light set whose
// intensities sum to 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/npr.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_reflectance.h"
#include "ki/view.h"
#include "render/npr/shaders/npr_shaders.h"
#include "render/scanline/scene_fixture.h"
#include "support/shell_support.h"
#include "support/stored_args.h"
#include "system/kit/cells.h"

// A namespace of its own: the folder's tests may be compiled as one unit.
namespace npr_shader_test {

// ---- the tables ----

struct Row {
  const char *name;
  KtNat32 uid, flags, type, version;
  // Held as doubles and narrowed to the parameter's own type before the exact comparison, so 0.15
  // here matches a registered 0.15f. Components left out are 0, and the scalar types read just the
  // first.
  double v[3];  // the default's components (pointers: none)
};
// What one shader class must have registered. Rows of params and entries of uniform_types are
// matched by position against the registered insertion order, so moving a row is as much a change
// as editing it.
struct Table {
  KtNat32 class_id;
  const char *name;
  std::vector<Row> params;
  // The position in this list is also the uid expected of the uniform, and it is the index that
  // tests pass to Uniforms().
  std::vector<KtNat32> uniform_types;
  std::vector<const char *> globals;
  // Words 0 to 9 as KiShaderGetFlags returns them. A 0 in word 4 means "not compared", unlike a 0
  // in the other words.
  KtNat32 flags[10];
  KtNat32 capability;
};

// Short names keep a table row on one line. P is a pointer and Pt a point: the first expects a
// null default, the second three components.
constexpr KtNat32 F = KI_TYPE_FLOAT, C = KI_TYPE_COLOUR, B = KI_TYPE_BOOLEAN, I = KI_TYPE_INT32, P = KI_TYPE_POINTER,
                  V = KI_TYPE_VECTOR, Pt = KI_TYPE_POINT, N = KI_TYPE_NAT32, S = KI_TYPE_SHADER;
constexpr KtNat32 kV = 0x5060300u;
// These two rows close each of the reflectance tables below. Their uids 5 and 6 lie apart from the
// shaders' own parameters, which count up from 58, and their flags are 5 instead of 1.
const Row kKd = {"reflectance kd", 5, 5, F, kV, {0}}, kKt = {"reflectance kt", 6, 5, F, kV, {0}};

// The helpers that return a value check with EXPECT, because gtest's ASSERT macros can be used
// only in functions returning void. A failure is therefore reported and the caller goes on with
// the cell.
KtData Item(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}
KtCollection Collection(KtShaderPrototype p, const char *name) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, name, nullptr, &cell), 0u) << name;
  return static_cast<KtCollection>(cell.value.ptr);
}
// Asks by insertion index, which is what lets CheckTable compare registration order and not just
// membership.
KtParameterDef Element(KtCollection c, KtNat32 i) {
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(c, KI_INDEX_INSERTION, i, &e), 0u);
  return static_cast<KtParameterDef>(e);
}
KtNat32 Count(KtCollection c) {
  KtNat32 n = 0;
  EXPECT_EQ(KiCollectionGetCount(c, KI_INDEX_INSERTION, &n), 0u);
  return n;
}

// Common ground for the shader tests. The usual order is Make, the Set helpers, a reset, then
// Light and SetCo for the point, an execution, and finally a look at g_->Co or at the uniforms.
// Arguments changed after a reset need another reset before their effect is checked.
class NprShadersTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    g_ = KiShaderGetGlobals();
    ASSERT_NE(g_, nullptr);
    // Gamma is a global control, and one test switches it on without switching it off again.
    // Setting it here gives each test colours that reach the uniforms unchanged.
    Gamma(false, 1.0f);
  }
  void TearDown() override {
    // The default group may still point at sample_, a member of this fixture. Clearing it here
    // keeps that pointer from outliving the object.
    if (KtLightGroup *group = KvLightGroupGetDefault()) group->active = 0, group->shared = nullptr;
    // A test that destroys a shader itself must also take it out of made_, or it would be
    // destroyed twice here. The base class tears down afterwards, so a light list handed to the
    // scene still exists while the shaders that refer to it go.
    for (KtShader s : made_) KiShaderDestroy(s);
    SceneTest::TearDown();
  }
  // The returned shader belongs to made_ and lives until TearDown. A null result is reported but
  // still returned, so tests assert on it before use.
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made_.push_back(s);
    return s;
  }
  // ASSERT leaves just this helper, not the calling test: a refused argument marks the test as
  // failed, yet its remaining lines still run.
  static void Set(KtShader s, const char *name, KtData cell) { ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name; }
  static void SetFloat(KtShader s, const char *name, KtFloat v) { Set(s, name, kv_cell_float(v)); }
  static void SetTriple(KtShader s, const char *name, KtNat32 type, KtFloat x, KtFloat y, KtFloat z) {
    Set(s, name, kv_cell_triple(type, x, y, z));
  }
  static void SetBool(KtShader s, const char *name, bool on) { Set(s, name, kv_cell_boolean(on ? 1 : 0)); }
  // Sets the value before the switch, so that the control is never on with an old value. Callers
  // reset a shader afterwards before reading its corrected colours.
  static void Gamma(bool on, KtFloat g) {
    KtData flag = kv_cell_boolean(on ? 1 : 0), value = kv_cell_float(g);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA, &value), 0u);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &flag), 0u);
  }
  // Indexed by position in the shader's uniform table. The tests read it after a reset, when the
  // entries reflect the current arguments.
  static KtData *Uniforms(KtShader s) { return KvShaderGetData(s)->uniforms; }
  // One white light sample of unit colour from direction L at a point of normal n.
  void Light(const KtFloat n[3], const KtFloat L[3]) {
    // Starts from an empty sample, so nothing from the previous point carries over when a test
    // calls this for one pixel after another.
    sample_ = KtLightSample{};
    for (int i = 0; i < 3; ++i) {
      g_->N[i] = g_->Ng[i] = n[i];
      sample_.direction[i] = L[i];
      sample_.colour[i] = 1.0f;
    }
    // Left unclamped: a point turned away from L gets a negative cosine. With n = (0, 0, 1) and L
    // = kL it is 0.808.
    sample_.cosine = n[0] * L[0] + n[1] * L[1] + n[2] * L[2];
    sample_.visibility = 1.0f;
    // The samples form a ring, so a single one is its own successor. A null here would break a
    // walk that ends on coming back to its start.
    sample_.next = &sample_;
    KtLightGroup *group = KvLightGroupGetDefault();
    ASSERT_NE(group, nullptr);
    group->active = 1;
    group->shared = &sample_;
    group->initialised = ~0u;
  }
  // Resets first, so arguments set since the last run take effect. The reset is tested with
  // KI_FAILED instead of against 0, which accepts a status that is non-zero without being a
  // failure.
  KtStatus Shade(KtShader s) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return KvShaderPerformExecution(s, g_, 3);
  }
  // The full shading entry called as the shading core does, with its status.
  KtStatus FullEntry(KtShader s) {
    // Fetches the function pointer and calls it directly, which lets a test see the shading
    // function's own status. There is no reset here, so the caller must have done it.
    KtData entry{};
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &entry), 0u);
    auto f = reinterpret_cast<KtShaderShadingFunc>(entry.value.func);
    return f ? f(KiShaderGetShaderPrototype(s), g_, KvShaderGetData(s), nullptr) : KI_STATUS_FAIL;
  }
  // Co is both input and output: reflectances read the surface colour from it and write the result
  // back. It has to be set again before each execution, or the last result would be shaded a
  // second time.
  void SetCo(KtFloat r, KtFloat g, KtFloat b) { g_->Co[0] = r, g_->Co[1] = g, g_->Co[2] = b; }

  // The ASSERTs end the check of this one table only; the loops in the tests carry on with the
  // next. The traces name the shader and the parameter in a failure message.
  void CheckTable(const Table &t) {
    SCOPED_TRACE(t.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(t.class_id, t.name);
    ASSERT_NE(p, nullptr);
    KtCollection params = Collection(p, "KVD:parameters");
    // Must stop on a mismatch, because the loop below uses the expected count to index the
    // registered collection.
    ASSERT_EQ(Count(params), t.params.size());
    for (KtNat32 i = 0; i < t.params.size(); ++i) {
      const Row &r = t.params[i];
      SCOPED_TRACE(r.name);
      KtParameterDef d = Element(params, i);
      ASSERT_NE(d, nullptr);
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, r.name);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.type);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
      const KtData def = Item(d, KI_PARAM_ITEM_DEFAULT);
      if (r.type == F) {
        EXPECT_EQ(def.value.f32, KtFloat(r.v[0]));
      } else if (r.type == I) {
        EXPECT_EQ(def.value.i32, KtInt32(r.v[0]));
      } else if (r.type == B) {
        EXPECT_EQ(def.value.boolean, KtNat32(r.v[0]));
      } else if (r.type == C || r.type == V || r.type == Pt) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(def.value.f[k], KtFloat(r.v[k])) << k;
      } else {
        // Pointer and shader parameters have no value to write in a table; their default must be
        // null.
        EXPECT_EQ(def.value.ptr, nullptr);
      }
    }
    KtCollection uniforms = Collection(p, "KVD:uniforms");
    ASSERT_EQ(Count(uniforms), t.uniform_types.size());
    for (KtNat32 i = 0; i < t.uniform_types.size(); ++i) {
      KtParameterDef d = Element(uniforms, i);
      // Uniforms carry no name of their own, so position, type and uid are what tells them apart.
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, "Unnamed") << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, 256u) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, t.uniform_types[i]) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, i);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, 0u) << i;
    }
    // Global use, flag words and capabilities are asked of an instance, not of the prototype,
    // hence a shader is made here.
    KtShader s = Make(t.class_id, t.name);
    ASSERT_NE(s, nullptr);
    for (const char *global : t.globals) EXPECT_TRUE(KiShaderGetGlobalUse(s, global)) << global;
    for (KtNat32 i = 0; i < 10; ++i) {
      // Word 4 is compared where the table gives it a value, as the reflectance "shadow" does with
      // 16.
      if (i == 4 && t.flags[4] == 0) continue;  // the instance's state word
      // Starts with all bits set, so a call that reports success without writing the word cannot
      // pass for an expected 0.
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, t.flags[i]) << "word " << i;
    }
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(s, t.capability, &has), 0u);
    EXPECT_TRUE(has);
  }

  // Borrowed from KiShaderGetGlobals in SetUp and not freed here. Values written to it stay until
  // the next write, so a test must set each global its shader reads.
  KtShaderGlobals *g_ = nullptr;
  // The default light group points at this member after Light(), which is why it is not a local of
  // that method.
  KtLightSample sample_{};
  std::vector<KtShader> made_;
};

TEST_F(NprShadersTest, CartoonTablesAreAsRegistered) {
  // The uniform lists fix the indices used further down: in "3band mphong" 0 to 3 are the band
  // edges and 8 is the second colour; in "phong cartoon" 4 and 5 are the exponent and its integer
  // form and 6 the highlight; in "phong cartoon 3" the exponent pair comes first.
  const KtNat32 RF = KI_SHADER_CLASS_REFLECTANCE;
  const Table tables[] = {
      {RF, "3band mphong",
       {{"band1 colour", 58, 1, C, kV, {1, 1, 1}}, {"band2 max", 59, 1, F, kV, {0.15}},
        {"band2 smooth", 60, 1, F, kV, {0.05}}, {"band2 colour", 61, 1, C, kV, {1, 1, 1}},
        {"band3 max", 62, 1, F, kV, {0.15}}, {"band3 smooth", 63, 1, F, kV, {0.05}},
        {"band3 colour", 64, 1, C, kV, {1, 1, 1}}, kKd, kKt},
       {F, F, F, F, F, F, F, C, C, C}, {"Co"}, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, 1},
      {RF, "phong cartoon",
       {{"ambient factor", 58, 1, F, kV, {1.0}}, {"light intensity", 59, 1, F, kV, {0.75}},
        {"light filter", 60, 1, C, kV, {1, 1, 1}}, {"shade factor", 61, 1, F, kV, {0.5}},
        {"shade area", 62, 1, F, kV, {0.15}}, {"shade smooth", 63, 1, F, kV, {0.05}},
        {"shade filter", 64, 1, C, kV, {1, 1, 1}}, {"highlight intensity", 65, 1, F, kV, {0.5}},
        {"highlight colour", 66, 1, C, kV, {1, 1, 1}}, {"exponent", 67, 1, F, kV, {10.0}}, kKd, kKt},
       {F, F, C, C, F, I, C}, {"Co", "phong_power"}, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, 1},
      {RF, "phong cartoon 3",
       {{"ambient factor", 58, 1, F, kV, {1.0}}, {"light intensity", 59, 1, F, kV, {0.75}},
        {"light filter", 60, 1, C, kV, {1, 1, 1}}, {"light filter on", 61, 1, B, kV, {1}},
        {"light shade factor", 62, 1, F, kV, {0.5}}, {"light shade area", 63, 1, F, kV, {0.15}},
        {"light shade smooth", 64, 1, F, kV, {0.05}}, {"light shade filter", 65, 1, C, kV, {1, 1, 1}},
        {"light shade filter on", 66, 1, B, kV, {1}}, {"dark shade factor", 67, 1, F, kV, {0.25}},
        {"dark shade area", 68, 1, F, kV, {0.15}}, {"dark shade smooth", 69, 1, F, kV, {0.05}},
        {"dark shade filter", 70, 1, C, kV, {1, 1, 1}}, {"dark shade filter on", 71, 1, B, kV, {1}},
        {"highlight intensity", 72, 1, F, kV, {0.5}}, {"highlight colour", 73, 1, C, kV, {1, 1, 1}},
        {"exponent", 74, 1, F, kV, {10.0}}, kKd, kKt},
       {F, I, C, F, F, F, F, F, F, F, C, C, C, B, B, B}, {"Co", "phong_power"}, {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const Table &t : tables) CheckTable(t);
}

TEST_F(NprShadersTest, ColourTablesAreAsRegistered) {
  // In "pencil seed" the two integers after the three vectors, uniforms 3 and 4, hold the field's
  // width and height, which its own test reads by index.
  const KtNat32 CO = KI_SHADER_CLASS_COLOUR;
  const Table tables[] = {
      {CO, "z colour",
       {{"near colour", 58, 1, C, kV, {0, 0, 0}}, {"near z", 59, 1, F, kV, {0.0}},
        {"far colour", 60, 1, C, kV, {0, 0, 0}}, {"far z", 61, 1, F, kV, {1000.0}}},
       {C, F, Pt}, {"Co", "Pw"}, {2, 0, 4, 35, 0, 1, 0, 0, 0, 0}, 0},
      {CO, "npr blue marble", {{"scale", 58, 1, F, kV, {1.0}}, {"detail", 59, 1, I, kV, {3}}}, {F}, {"Co", "Pw"},
       {2, 0, 4, 35, 0, 1, 0, 0, 0, 0}, 0},
      {CO, "pencil seed", {{"vector field", 58, 1, P, kV, {}}, {"object field", 59, 1, P, kV, {}}},
       {V, V, V, I, I, N, N, N, N}, {"Co", "N", "xp", "yp"}, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, 0},
      {CO, "npr simple wood",
       {{"scale", 58, 1, F, kV, {1.0}}, {"light wood colour", 59, 1, C, kV, {1.0, 0.965, 0.8}},
        {"dark wood colour", 60, 1, C, kV, {0.98, 0.85, 0.53}}, {"point on axis", 61, 1, Pt, kV, {0, 0, 0}},
        {"axis direction", 62, 1, V, kV, {1, 0, 0}}, {"noise", 63, 1, F, kV, {0.5}}},
       {F, V}, {"Co", "Pw"}, {2, 0, 4, 35, 0, 1, 0, 0, 0, 0}, 0},
  };
  for (const Table &t : tables) CheckTable(t);
}

TEST_F(NprShadersTest, ShadowAndTechnicalTablesAreAsRegistered) {
  // Two shaders share the name "shadow", one a reflectance and one a transparency, so a lookup
  // needs the class as well as the name.
  const Table tables[] = {
      {KI_SHADER_CLASS_REFLECTANCE, "shadow",
       {{"fill colour", 58, 1, C, 0x7060300, {1, 1, 1}}, {"bg shader", 59, 1, S, 0x7060300, {}},
        {"shadow colour", 60, 1, C, kV, {0, 0, 0}}, {"shadow blend", 61, 1, F, kV, {0.1}},
        {"shadow clamp", 62, 1, F, kV, {0.0}}, {"background", 63, 1, P, kV, {}}, {"light list", 64, 1, P, kV, {}},
        {"normal", 65, 1, V, kV, {0, 0, 1}}, {"use normal", 66, 1, B, kV, {0}}, kKd, kKt},
       {P, C, C}, {"Co", "Cb", "Pw", "N"}, {3, 0, 4, 35, 16, 1, 0, 0, 0, 0}, 1},
      {KI_SHADER_CLASS_TRANSPARENCY, "shadow",
       {{"light list", 58, 1, P, kV, {}}, {"normal", 59, 1, V, kV, {0, 0, 1}}, {"use normal", 60, 1, B, kV, {0}}},
       {P}, {"Pw", "N", "alpha"}, {3, 1, 4, 35, 0, 1, 0, 0, 0, 0}, 2},
      {KI_SHADER_CLASS_REFLECTANCE, "technical",
       {{"cool colour", 58, 1, C, kV, {0, 0, 0.45}}, {"warm colour", 59, 1, C, kV, {0.35, 0.35, 0}},
        {"cool factor", 60, 1, F, kV, {0.25}}, {"warm factor", 61, 1, F, kV, {0.5}},
        {"diffuse factor", 62, 1, F, kV, {0.75}}, {"specular factor", 63, 1, F, kV, {0.5}},
        {"exponent", 64, 1, F, kV, {10.0}}, kKd, kKt},
       {P, C, C}, {"Co", "Pw", "N"}, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0}, 1},
  };
  for (const Table &t : tables) CheckTable(t);
  // The fill colour's range: from 0 up, the upper limit not enforced.
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  ASSERT_NE(p, nullptr);
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  // The lower bound is enforced on a component by itself: red at -1 is enough for a refusal
  // although green and blue are 0, while 5 passes in all three.
  KtData big = kv_cell_triple(KI_TYPE_COLOUR, 5, 5, 5), negative = kv_cell_triple(KI_TYPE_COLOUR, -1, 0, 0);
  EXPECT_EQ(KiShaderSetArg(s, "fill colour", &big), 0u);
  EXPECT_TRUE(KI_FAILED(KiShaderSetArg(s, "fill colour", &negative)));
}

TEST_F(NprShadersTest, TheModuleRegistersItsTableInOrder) {
  const char *order[] = {"kvs_buffered_image", "kvs_z_colour_colour", "kvs_phong_cartoon_reflectance",
                         "kvs_phong_cartoon_3_reflectance", "kvs_edge", "kvs_3band_mphong_reflectance",
                         "kvs_technical_reflectance", "kvs_painting_postprocess", "kvs_random_stipple_postprocess",
                         "kvs_line_integral_convolution_p", "kvs_lowpass_filter_postprocess",
                         "kvs_pencil_seed_colour", "kvs_random_grid_postprocess", "kvs_shadow_transparency",
                         "kvs_shadow_reflectance", "kvs_pen_postprocess", "kvs_npr_simple_wood_colour",
                         "kvs_npr_blue_marble_colour", "kvs_npr_image", "kvs_two_shaders", "kvs_npr_atmospheric"};
  const auto rows = kv_np_shader_rows();
  // Stops on a different length, since the loop below indexes rows by the expected list.
  ASSERT_EQ(rows.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_STREQ(rows[i].function, order[i]);
}

// ---- the cartoon reflectances ----

TEST_F(NprShadersTest, ExponentRuleAndBandEdges) {
  // Each case gives the argument, the float exponent and the integer form. The float is raised to
  // at least 1, so 0.5 becomes 1. The integer is the nearest whole number when the exponent lies
  // close to it, as 10.995 gives 11, and 0 when it does not, as for 10.5.
  struct Case { KtFloat exponent, e; KtInt32 n; } cases[] = {
      {10.005f, 10.005f, 10}, {10.995f, 10.995f, 11}, {10.5f, 10.5f, 0}, {0.5f, 1.0f, 1}, {1.0f, 1.0f, 1}};
  KtShader cartoon = Make(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon");
  KtShader cartoon3 = Make(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon 3");
  ASSERT_TRUE(cartoon && cartoon3);
  for (const Case &c : cases) {
    SetFloat(cartoon, "exponent", c.exponent);
    SetFloat(cartoon3, "exponent", c.exponent);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(cartoon)));
    ASSERT_FALSE(KI_FAILED(KiShaderReset(cartoon3)));
    EXPECT_EQ(Uniforms(cartoon)[4].value.f32, c.e) << c.exponent;
    EXPECT_EQ(Uniforms(cartoon)[5].value.i32, c.n) << c.exponent;
    EXPECT_EQ(Uniforms(cartoon3)[0].value.f32, c.e) << c.exponent;
    EXPECT_EQ(Uniforms(cartoon3)[1].value.i32, c.n) << c.exponent;
  }
  // "3band mphong": defaults, then a light edge held to 1 and a dark edge raised to 0.
  KtShader band = Make(KI_SHADER_CLASS_REFLECTANCE, "3band mphong");
  ASSERT_NE(band, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(band)));
  // The edges centre on "band3 max", 0.15, and on the sum of both widths, 0.15 + 0.15 = 0.3. Half
  // of each "smooth" of 0.05 goes to either side: 0.15 - 0.025 = 0.125 up to 0.3 + 0.025 = 0.325.
  const KtFloat defaults[4] = {0.125f, 0.175f, 0.275f, 0.325f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Uniforms(band)[i].value.f32, defaults[i], 1e-7) << i;
  SetFloat(band, "band2 max", 2.0f);
  // Now the lowest edge would be 0.01 - 0.025 = -0.015 and the highest 0.01 + 2 + 0.025 = 2.035,
  // so both ends of the 0 to 1 range are exercised by one reset.
  SetFloat(band, "band3 max", 0.01f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(band)));
  EXPECT_EQ(Uniforms(band)[0].value.f32, 0.0f);
  EXPECT_EQ(Uniforms(band)[3].value.f32, 1.0f);
  // Colours pass the global gamma; the highlight is its intensity times the corrected colour.
  Gamma(true, 2.0f);
  SetTriple(band, "band2 colour", C, 0.5f, 0.25f, 1.0f);
  SetTriple(cartoon, "highlight colour", C, 0.5f, 1.0f, 0.0f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(band)));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(cartoon)));
  // With a gamma of 2 the components are squared: 0.5 gives 0.25 and 0.25 gives 0.0625. The
  // highlight below is then scaled by its default intensity of 0.5, which is not itself corrected.
  EXPECT_NEAR(Uniforms(band)[8].value.f[0], 0.25f, 1e-6);
  EXPECT_NEAR(Uniforms(band)[8].value.f[1], 0.0625f, 1e-6);
  EXPECT_NEAR(Uniforms(cartoon)[6].value.f[0], 0.5f * 0.25f, 1e-6);
  EXPECT_NEAR(Uniforms(cartoon)[6].value.f[1], 0.5f, 1e-6);
}

// A unit sphere seen orthographically along -z on a size x size grid over
// [-1, 1]^2, lit by one distant light from L: the analytic normal per pixel.
struct SpherePixel {
  KtFloat n[3];
  // Not clamped, so it is negative on the side turned away from the light. The tests clamp where
  // the shader under test is expected to.
  KtFloat ndotl;
};
std::vector<SpherePixel> Sphere(int size, const KtFloat L[3]) {
  std::vector<SpherePixel> out;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Samples lie at pixel centres and row 0 is at the top, hence the flipped y. For size 48 the
      // first column is at x = -0.979.
      const double px = (x + 0.5) / size * 2 - 1, py = 1 - (y + 0.5) / size * 2, r2 = px * px + py * py;
      // Leaves out pixels off the disc, which also keeps the square root below from a negative
      // argument.
      if (r2 >= 1) continue;
      SpherePixel p{{KtFloat(px), KtFloat(py), KtFloat(std::sqrt(1 - r2))}, 0};
      p.ndotl = p.n[0] * L[0] + p.n[1] * L[1] + p.n[2] * L[2];
      out.push_back(p);
    }
  return out;
}
// The vector (0.3, 0.5, 0.8) divided by its length, the root of 0.98, so N.L on the sphere is a
// true cosine.
const KtFloat kL[3] = {0.3f / 0.98995f, 0.5f / 0.98995f, 0.8f / 0.98995f};

TEST_F(NprShadersTest, BandsOnAUnitSphereFollowTheThresholdsOnNDotL) {
  KtShader band = Make(KI_SHADER_CLASS_REFLECTANCE, "3band mphong");
  KtShader cartoon3 = Make(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon 3");
  ASSERT_TRUE(band && cartoon3);
  // Hard bands: "3band mphong" edges at 0.3 and 0.65, "phong cartoon 3" at 0.2 and 0.5.
  SetFloat(band, "band3 max", 0.3f), SetFloat(band, "band3 smooth", 0);
  // The second width counts from the end of the first band: 0.3 + 0.35 = 0.65. Below, "phong
  // cartoon 3" adds up in the same way, 0.2 + 0.3 = 0.5. A smoothing of 0 makes each edge a hard
  // step.
  SetFloat(band, "band2 max", 0.35f), SetFloat(band, "band2 smooth", 0);
  SetTriple(band, "band1 colour", C, 1.0f, 0.8f, 0.2f);
  SetTriple(band, "band2 colour", C, 0.2f, 0.9f, 0.3f);
  SetTriple(band, "band3 colour", C, 0.1f, 0.1f, 0.6f);
  SetFloat(cartoon3, "dark shade area", 0.2f), SetFloat(cartoon3, "dark shade smooth", 0);
  SetFloat(cartoon3, "light shade area", 0.3f), SetFloat(cartoon3, "light shade smooth", 0);
  // Without a highlight Co holds nothing but the band's colour, so it can be compared with a fixed
  // table.
  SetFloat(cartoon3, "highlight intensity", 0);
  SetTriple(cartoon3, "dark shade filter", C, 0.2f, 0.4f, 0.8f);
  struct Shader {
    KtShader s;
    KtFloat low, high;
    // For "phong cartoon 3" the middle band is the surface colour times the default factor 0.5, so
    // 0.6 gives 0.3, and the light band uses 0.75, so 0.6 gives 0.45. The dark band multiplies by
    // 0.25 and by its filter as well.
    std::vector<std::array<KtFloat, 3>> bands;  // dark, middle, light
  } shaders[] = {
      {band, 0.3f, 0.65f, {{0.1f, 0.1f, 0.6f}, {0.2f, 0.9f, 0.3f}, {1.0f, 0.8f, 0.2f}}},
      // Surface colour (0.5, 0.6, 0.7) times each band's factor and filter.
      {cartoon3, 0.2f, 0.5f, {{0.25f * 0.2f * 0.5f, 0.25f * 0.4f * 0.6f, 0.25f * 0.8f * 0.7f}, {0.25f, 0.3f, 0.35f},
                              {0.375f, 0.45f, 0.525f}}},
  };
  const std::vector<SpherePixel> pixels = Sphere(48, kL);
  for (const Shader &sh : shaders) {
    ASSERT_FALSE(KI_FAILED(KiShaderReset(sh.s)));
    std::vector<std::array<KtFloat, 3>> seen;
    int checked = 0;
    for (const SpherePixel &p : pixels) {
      // This close to a hard edge, single-precision rounding could put the pixel in either band,
      // so it is not judged.
      if (std::fabs(p.ndotl - sh.low) < 1e-4 || std::fabs(p.ndotl - sh.high) < 1e-4) continue;
      Light(p.n, kL);
      SetCo(0.5f, 0.6f, 0.7f);
      ASSERT_EQ(KvShaderPerformExecution(sh.s, g_, 3), 0u);
      // Points turned away from the light count as N.L = 0 and fall in the dark band. A value
      // equal to an edge belongs to the darker side.
      const KtFloat a = std::max(0.0f, p.ndotl);
      const int b = a <= sh.low ? 0 : a <= sh.high ? 1 : 2;
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(g_->Co[c], sh.bands[b][c], 1e-6) << "N.L " << p.ndotl << " c " << c;
      const std::array<KtFloat, 3> co = {g_->Co[0], g_->Co[1], g_->Co[2]};
      // Compares the floats exactly: inside a hard band each pixel must produce identical bits.
      // Any gradient would add entries and break the count of 3 below.
      if (std::find(seen.begin(), seen.end(), co) == seen.end()) seen.push_back(co);
      ++checked;
    }
    EXPECT_EQ(seen.size(), 3u);
    // The disc covers about pi / 4 of the 48 x 48 grid, some 1810 pixels. The bound shows that the
    // skips above did not empty the loop.
    EXPECT_GT(checked, 1500);
  }
}

TEST_F(NprShadersTest, PhongCartoonScalesBandsAndAddsTheHighlightOnlyWhenAsked) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon");
  ASSERT_NE(s, nullptr);
  const KtFloat n[3] = {0, 0, 1};
  Light(n, kL);  // N.L = 0.808: the lit band
  SetTriple(s, "light filter", C, 1.0f, 0.5f, 0.25f);
  SetFloat(s, "highlight intensity", 0);
  // A marker value, so that a write by the shader would show in the check below.
  g_->phong_power = 77.0f;
  SetCo(0.8f, 0.8f, 0.8f);
  ASSERT_EQ(Shade(s), 0u);
  // The expected colour is 0.8 times the default light intensity 0.75 times the filter: 0.6, 0.3
  // and 0.15.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g_->Co[c], 0.8f * 0.75f * (c == 0 ? 1.0f : c == 1 ? 0.5f : 0.25f), 1e-6);
  EXPECT_EQ(g_->phong_power, 77.0f);  // untouched without a highlight
  // No shade band at "shade area" 0, even in the dark; the highlight adds P x highlight.
  const KtFloat away[3] = {-kL[0], -kL[1], kL[2] * 0.01f};
  // N.L is now 0.808 x 0.01, about 0.008, deep inside the default shade area of 0.15. The area of
  // 0 set next is what keeps the point in the lit band.
  Light(n, away);
  SetFloat(s, "shade area", 0);
  SetFloat(s, "highlight intensity", 0.5f);
  SetFloat(s, "exponent", 10.0f);
  SetCo(0.8f, 0.8f, 0.8f);
  ASSERT_EQ(Shade(s), 0u);
  EXPECT_EQ(g_->phong_power, 10.0f);
  KtFloat P[3] = {};
  // The highlight term comes from the library, computed for the same globals and light sample. The
  // test thus pins how the term is scaled and added, not the term itself, and the light must still
  // be in place here.
  KiPhongTerm(P, 10.0);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(g_->Co[c], 0.8f * 0.75f * (c == 0 ? 1.0f : c == 1 ? 0.5f : 0.25f) + P[c] * 0.5f, 1e-6);
}

// ---- the colours ----

class NprViewShadersTest : public NprShadersTest {
 protected:
  // Adds a camera for shaders that depend on the view: the eye is at z = 10 looking down -z onto a
  // 64 x 48 window. The base SetUp must run first, as it prepares the scene and the globals.
  void SetUp() override {
    NprShadersTest::SetUp();
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(64, 48, from, to, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  }
  // Moves just the shaded point. The normal and the other globals keep their previous values.
  void At(KtFloat x, KtFloat y, KtFloat z) { g_->Pw[0] = x, g_->Pw[1] = y, g_->Pw[2] = z; }
};

TEST_F(NprViewShadersTest, ZColourIsLinearInTheDistanceFromTheEye) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "z colour");
  ASSERT_NE(s, nullptr);
  SetTriple(s, "near colour", C, 1, 0.5f, 0);
  SetTriple(s, "far colour", C, 0, 0.5f, 1);
  // The sphere's nearest point, (0, 0, 1), is exactly 9 from the eye and its outline about 10.05,
  // so t runs from 0 to roughly 0.52 over the pixels.
  SetFloat(s, "near z", 9.0f);
  SetFloat(s, "far z", 11.0f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // The sphere serves as a set of points here; with a zero light direction its N.L is 0 and goes
  // unused.
  const KtFloat none[3] = {0, 0, 0};
  for (const SpherePixel &p : Sphere(24, none)) {
    At(p.n[0], p.n[1], p.n[2]);
    ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
    // The straight distance to the eye, not the depth along the view axis, although the projection
    // is orthographic.
    const double d = std::sqrt(p.n[0] * p.n[0] + p.n[1] * p.n[1] + (10 - p.n[2]) * (10 - p.n[2]));
    const double t = std::clamp((d - 9.0) / 2.0, 0.0, 1.0);
    EXPECT_NEAR(g_->Co[0], 1 - t, 1.0 / 255);
    EXPECT_NEAR(g_->Co[1], 0.5, 1e-6);
    ASSERT_NEAR(g_->Co[2], t, 1.0 / 255) << d;
  }
  // Far below near: near colour up to "near z", far colour beyond.
  SetFloat(s, "near z", 10.0f);
  SetFloat(s, "far z", 5.0f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // Exactly 10 from the eye, so equal to "near z" and still the near colour. The next point, 10.5
  // away, must be the far one.
  At(0, 0, 0);
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  EXPECT_EQ(g_->Co[0], 1.0f);
  At(0, 0, -0.5f);
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  EXPECT_EQ(g_->Co[2], 1.0f);
  // The negative range of 5 - 10 must end in one of the two colours and not in an undefined ratio.
  EXPECT_FALSE(std::isnan(g_->Co[0]));
}

TEST_F(NprViewShadersTest, BlueMarbleIsItsSplineThroughTheThirteenKnots) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "npr blue marble");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "scale", 0.37f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // A single-precision reciprocal to multiply by, not a division: the two can round differently,
  // and t below is compared with exact limits.
  const KtFloat inverse = 1.0f / 0.37f;
  std::vector<double> params;
  std::vector<std::array<KtFloat, 3>> colours;
  int below = 0, above = 0;
  // Ends after 1000 points inside the spline's range or after 200000 tries, whichever comes first.
  // The ASSERT after the loop tells the two apart.
  for (int i = 0; params.size() < 1000 && i < 200000; ++i) {
    // Walks a fixed grid, so each run sees the same points: x steps fastest with 97 values, y has
    // 89, and z moves on after 97 x 89 = 8633 points.
    const KtFloat pw[3] = {KtFloat(i % 97) * 0.013f, KtFloat(i / 97 % 89) * 0.017f, KtFloat(i / 8633) * 0.011f};
    At(pw[0], pw[1], pw[2]);
    ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
    const KtFloat p[3] = {pw[0] * inverse, pw[1] * inverse, pw[2] * inverse};
    // Uses 3 octaves, the default of "detail", which the test leaves alone.
    const KtFloat t = KiTurbulence3(p, 3) - 0.375f;
    // Knot 0 below the pattern's start, knot 11 past its end, exactly.
    if (t < 0) {
      ++below;
      EXPECT_EQ(g_->Co[2], 0.7f);
      EXPECT_EQ(g_->Co[0], 0.5f);
    } else if (4 * t > 1) {
      // Knot 11 happens to have the same colour as knot 0, so 0.7 in blue is expected at both
      // ends.
      ++above;
      EXPECT_EQ(g_->Co[2], 0.7f);
    } else {
      // Multiplying a float by 4 is exact, so the parameter written for the script is the very
      // value the shader's t implies.
      params.push_back(4.0 * t);
      colours.push_back({g_->Co[0], g_->Co[1], g_->Co[2]});
    }
  }
  ASSERT_EQ(params.size(), 1000u);
  // At least one point must have fallen outside the range, or the end-colour checks above would
  // never have run.
  EXPECT_GT(below + above, 0);
  // numpy evaluates the spline's pinned form: the Hermite segment from knot
  // i+1 to i+2 with tangents p2 - p0 and p3 - p1 (the cubic's t^2
  // coefficient rounded to single precision), segments chosen in single
  // precision.
  const std::string dir = testing::TempDir();
  {
    std::ofstream out(dir + "/marble_params.txt");
    // Seventeen digits bring a double back unchanged when it is read again. The block closes the
    // file at its end, so it is complete before the script is started.
    out.precision(17);
    for (double x : params) out << x << "\n";
  }
  const std::string script = dir + "/marble_spline.py";
  {
    std::ofstream py(script);
    // The parameter 0 to 1 is spread over ten segments. At x = 1 this gives i = 10 and t = 0,
    // hence knot 11, and the indices i + 2 and i + 3 are held to 12 so they stay in the table.
    // Close to a segment's start the knot itself is taken.
    py << "import numpy as np, sys\n"
          "k = np.array([[0.5,0.5,0.7],[0.5,0.5,0.7],[0.4,0.4,0.6],[0.4,0.4,0.6],[0.4,0.4,0.6],[0.5,0.5,0.7],\n"
          "  [0.5,0.5,0.7],[0.3,0.3,0.52],[0.3,0.3,0.52],[0.2,0.2,0.4],[0.2,0.2,0.4],[0.5,0.5,0.7],[0.2,0.2,0.4]],\n"
          "  dtype=np.float32).astype(np.float64)\n"
          "x = np.loadtxt(sys.argv[1])\n"
          "b = (x * 10).astype(np.float32)\n"
          "i = b.astype(np.int64)\n"
          "t = (b - i.astype(np.float32)).astype(np.float64)[:, None]\n"
          "p0, p1, p2, p3 = k[i], k[i + 1], k[np.minimum(i + 2, 12)], k[np.minimum(i + 3, 12)]\n"
          "c2 = (2 * p0 - 2 * p1 + p2 - p3).astype(np.float32).astype(np.float64)\n"
          "v = p1 + t * ((p2 - p0) + t * (c2 + t * (p1 - p0 - p2 + p3)))\n"
          "v = np.where(t <= 1e-6, p1, v)\n"
          "np.savetxt(sys.argv[2], v, fmt='%.9g')\n";
  }
  ASSERT_EQ(velum_test::Shell("/usr/bin/python3 " + script + " " + dir + "/marble_params.txt " + dir +
                              "/marble_expected.txt"),
            "");
  std::ifstream in(dir + "/marble_expected.txt");
  for (size_t i = 0; i < params.size(); ++i) {
    double e[3];
    // A missing or short result file fails here, before any stale numbers in e are compared.
    ASSERT_TRUE(in >> e[0] >> e[1] >> e[2]);
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(colours[i][c], e[c], 1e-6) << "x " << params[i];
  }
}

// The ring profile in closed form: dark + (1 - s2) s1 (light - dark).
double Smooth(double lo, double hi, double x) {
  // The comparisons come before the division, so lo equal to hi is a plain step and never divides
  // by 0.
  if (x <= lo) return 0;
  if (x >= hi) return 1;
  const double b = (x - lo) / (hi - lo);
  // Two parabolas that meet at b = 0.5 with the value 0.5. For lo = 0, hi = 0.8 and x = 0.3, b is
  // 0.375 and the result 0.281.
  return b <= 0.5 ? 2 * b * b : 1 - 2 * (1 - b) * (1 - b);
}

TEST_F(NprViewShadersTest, SimpleWoodRingsAboutItsAxis) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "npr simple wood");
  ASSERT_NE(s, nullptr);
  // The noise would displace the rings; without it the colour depends on the radius alone.
  SetFloat(s, "noise", 0);
  SetFloat(s, "scale", 2.0f);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  const double light[3] = {1.0, 0.965, 0.8}, dark[3] = {0.98, 0.85, 0.53};
  // About the x axis: the radius is in y and z, x does not matter.
  for (double f : {0.0, 0.3, 0.8, 0.82, 0.85, 0.88, 0.95, 1.4, 2.8}) {
    // (0.6, 0.8) is a unit vector, so the radius is 2 f, and dividing by the scale of 2 gives back
    // f. The values of f cover the rise, the flat top, the fall from 0.83 to 0.9, the dark end and
    // two later rings.
    At(5.0f, KtFloat(0.6 * f * 2.0), KtFloat(0.8 * f * 2.0));
    ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
    // Only the fraction within a ring matters: f = 1.4 gives 0.4, half way up the rise, so w =
    // 0.5. At f = 0.85 the fall has begun and w is about 0.84.
    const double fr = f - std::floor(f), w = (1 - Smooth(0.83, 0.9, fr)) * Smooth(0, 0.8, fr);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g_->Co[c], dark[c] + w * (light[c] - dark[c]), 1e-5) << f;
  }
  At(0, 1.6f, 0);  // f = 0.8: light
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  EXPECT_NEAR(g_->Co[2], 0.8, 1e-6);
  // A zero axis is the z axis: a point on it lies at radius 0, the dark start of a ring.
  SetTriple(s, "axis direction", V, 0, 0, 0);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  At(0, 0, 3.0f);
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g_->Co[c], dark[c], 1e-6);
  // Noise moves the ring by "noise" times the noise at 10 d.
  SetFloat(s, "noise", 0.25f);
  SetTriple(s, "axis direction", V, 1, 0, 0);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  At(0.1f, 0.5f, 0.3f);
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  const KtFloat q[3] = {1.0f, 5.0f, 3.0f};
  // The radius of (0.5, 0.3) is the root of 0.34, divided by the scale of 2. Noise can make v
  // negative, and floor still yields a fraction from 0 to 1 in that case.
  const double v = KiNoise3(q) * 0.25 + std::sqrt(0.34) / 2.0, fr = v - std::floor(v);
  const double w = (1 - Smooth(0.83, 0.9, fr)) * Smooth(0, 0.8, fr);
  EXPECT_NEAR(g_->Co[2], dark[2] + w * (light[2] - dark[2]), 1e-5);
}

TEST_F(NprViewShadersTest, PencilSeedRecordsScreenDirectionsIntoAFieldOfTheWindowsSize) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "pencil seed");
  ASSERT_NE(s, nullptr);
  // Two floats for each pixel, filled with a value no unit direction can contain, so untouched
  // elements can be told from written ones.
  std::vector<KtFloat> data(2 * 64 * 48, -7.0f);
  KtNPRVectorField field{64, 48, data.data()};
  Set(s, "vector field", kv_cell_pointer(KI_TYPE_GENERIC_PTR, &field));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  EXPECT_EQ(Uniforms(s)[3].value.i32, 64);
  EXPECT_EQ(Uniforms(s)[4].value.i32, 48);
  // Looking down -z with y up: screen right is +x, screen up is dir x right = -y.
  struct Case { KtFloat n[3]; KtInt32 x, y; KtFloat u, w; } cases[] = {
      {{0, 0, 1}, 5, 7, 1, 0},                 // facing the eye: screen right
      {{1, 0, 0}, 63, 47, 0, 1},               // edge-on: normalise(dir x N) = -y
      {{0, 1, 0}, 0, 0, 1, 0},                 // edge-on: +x
      {{0, 0.6f, 0.8f}, 10, 20, 1, 0},         // tilted about x: still along x
      {{0.6f, 0, 0.8f}, 11, 20, 0, 1},         // tilted about y: along -y
  };
  for (const Case &c : cases) {
    for (int i = 0; i < 3; ++i) g_->N[i] = c.n[i];
    g_->xp = c.x, g_->yp = c.y;
    SetCo(0, 0, 0);
    ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
    EXPECT_EQ(g_->Co[0] + g_->Co[1] + g_->Co[2], 3.0f);
    // Rows follow each other with 64 pairs in each. Pixel (63, 47) lands at 2 x (63 + 3008) =
    // 6142, the last pair of the 6144 floats.
    const size_t at = 2 * (size_t(c.x) + size_t(c.y) * 64);
    EXPECT_NEAR(data[at], c.u, 1e-6) << c.x;
    EXPECT_NEAR(data[at + 1], c.w, 1e-6) << c.x;
  }
  // Outside the window: white only.
  const std::vector<KtFloat> before = data;
  // One column past the right edge. Its index, 2 x (64 + 3 x 64) = 512, would be the first pixel
  // of row 4, so a missing column check would spoil a neighbour and not leave the buffer. Column
  // -1 would likewise hit the end of row 2.
  g_->xp = 64, g_->yp = 3;
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  g_->xp = -1;
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  EXPECT_EQ(data, before);
  // A field of another size is not written: the element would lie elsewhere or past its end.
  KtNPRVectorField narrow{32, 48, data.data()};
  Set(s, "vector field", kv_cell_pointer(KI_TYPE_GENERIC_PTR, &narrow));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // For a field 32 wide this pixel would start at 2 x (40 + 47 x 32) = 3088, beyond the field's
  // 3072 floats. The storage behind it is the larger buffer, so a wrong write would show in the
  // comparison with the saved copy.
  g_->xp = 40, g_->yp = 47;
  g_->N[0] = 1, g_->N[1] = 0, g_->N[2] = 0;
  SetCo(0, 0, 0);
  // The reset accepts the mismatched field; the refusal is expected from the shading function, and
  // the point still turns white.
  EXPECT_EQ(FullEntry(s), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_->Co[0], 1.0f);
  EXPECT_EQ(data, before);
  // Without a field: white, nothing else.
  Set(s, "vector field", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  SetCo(0, 0, 0);
  EXPECT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  EXPECT_EQ(g_->Co[1], 1.0f);
}

// ---- shadows and technical ----

KtShader NewLight(const char *name, KtFloat intensity, bool shadows, std::array<KtFloat, 3> from = {0, 0, 5},
                  std::array<KtFloat, 3> to = {0, 0, 0}) {
  // The light is not entered in made_. The tests put it in a list, so it must not be destroyed
  // through the fixture as well.
  KtShader l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
  EXPECT_NE(l, nullptr) << name;
  if (!l) return nullptr;
  KtData c = kv_cell_float(intensity);
  // The results of these calls are not checked, because one set of arguments serves several light
  // types and not each type has them all.
  KiShaderSetArg(l, "intensity", &c);
  c = kv_cell_boolean(shadows ? 1 : 0);
  KiShaderSetArg(l, "shadows", &c);
  c = kv_cell_triple(KI_TYPE_POINT, from[0], from[1], from[2]);
  KiShaderSetArg(l, "location", &c);
  c = kv_cell_triple(KI_TYPE_POINT, to[0], to[1], to[2]);
  KiShaderSetArg(l, "to", &c);
  return l;
}

std::vector<KtFloat> Weights(const KtShadowLight *ring) {
  std::vector<KtFloat> w;
  // No records at all give an empty vector, which differs from records whose weights are 0.
  if (!ring) return w;
  // The pointer kept by the shader is the last record, so the first is its successor. Testing
  // after the step visits a ring of one exactly once.
  const KtShadowLight *r = ring->next;
  do {
    w.push_back(r->weight);
    r = r->next;
  } while (r != ring->next);
  return w;
}

TEST_F(NprShadersTest, ShadowKeepsItsLightsWeightedAndFilteredByName) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  KtShader matte = Make(KI_SHADER_CLASS_TRANSPARENCY, "shadow");
  ASSERT_TRUE(s && matte);
  // The lights try one rule each: intensities 1 and 3 are kept, the ambient light and the spot
  // with shadows off are dropped, and the last spot shines along the default normal (0, 0, 1),
  // which matters only with "use normal".
  KtShader lights[] = {NewLight("point", 1, true, {1, 2, 3}),
                       NewLight("distant", 3, true, {0, 0, 5}, {0, 0, 0}),
                       NewLight("ambient", 5, true),
                       NewLight("spot", 2, false),
                       NewLight("spot", 4, true, {0, 0, 0}, {0, 0, 5})};  // aimed upwards
  KtShaderRef ring = KiShaderListCreate(int(std::size(lights)), lights);
  ASSERT_NE(ring, nullptr);
  Set(s, "light list", kv_cell_pointer(KI_TYPE_GENERIC_PTR, ring));
  Set(matte, "light list", kv_cell_pointer(KI_TYPE_GENERIC_PTR, ring));
  SetBool(s, "use normal", true);
  SetBool(matte, "use normal", true);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(matte)));
  // Kept by the reflectance: the point light (1) and the distant one (3).
  const auto *records = static_cast<const KtShadowLight *>(Uniforms(s)[0].value.ptr);
  // Each weight is the light's intensity over the sum of those kept: 1 / 4 and 3 / 4.
  EXPECT_EQ(Weights(records), (std::vector<KtFloat>{0.25f, 0.75f}));
  // With two records in the ring the stored pointer is the second, the distant light, and its
  // successor is the point light.
  const KtShadowLight *point = records->next, *distant = records;
  EXPECT_TRUE(point->has_location && !point->has_direction);
  EXPECT_EQ(point->location[2], 3.0f);
  EXPECT_TRUE(distant->has_location && distant->has_direction);
  EXPECT_EQ(distant->direction[2], 1.0f);  // from "to" toward "location"
  // The transparency keeps the same two.
  const auto *matte_ring = static_cast<const KtShadowMatteLight *>(Uniforms(matte)[0].value.ptr);
  ASSERT_NE(matte_ring, nullptr);
  std::vector<KtFloat> w;
  // Begins after the last record and leaves once that one has been read. These records are of
  // another type, so Weights() does not fit.
  for (const KtShadowMatteLight *r = matte_ring->next;; r = r->next) {
    w.push_back(r->weight);
    if (r == matte_ring) break;
  }
  EXPECT_EQ(w, (std::vector<KtFloat>{0.25f, 0.75f}));  // "ambient" has no "shadows" to read
  // Without "use normal" the upward spot light counts as well.
  SetBool(s, "use normal", false);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // With the upward spot the sum is 1 + 3 + 4 = 8, giving 0.125, 0.375 and 0.5.
  EXPECT_EQ(Weights(static_cast<const KtShadowLight *>(Uniforms(s)[0].value.ptr)),
            (std::vector<KtFloat>{0.125f, 0.375f, 0.5f}));
  // The instances free their records; the ring and lights stay the caller's.
  KiShaderDestroy(s), KiShaderDestroy(matte);
  // Both shaders made in this test are gone, so TearDown must not see them again. The list goes
  // last, because the shaders held a pointer to it until they were destroyed.
  made_.clear();
  KiShaderReferenceDestroy(ring, 1);
}

TEST_F(NprShadersTest, ShadowWithoutLightsFillsAndLightsSummingToZeroLeaveThePointUnlit) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  KtShader matte = Make(KI_SHADER_CLASS_TRANSPARENCY, "shadow");
  ASSERT_TRUE(s && matte);
  SetTriple(s, "fill colour", C, 0.9f, 0.8f, 0.7f);
  SetTriple(s, "shadow colour", C, 0.1f, 0.2f, 0.3f);
  const KtFloat n[3] = {0, 0, 1};
  Light(n, kL);
  for (int i = 0; i < 3; ++i) g_->Pw[i] = 0;
  ASSERT_EQ(Shade(s), 0u);
  EXPECT_NEAR(g_->Co[0], 0.9f, 1e-6);
  EXPECT_NEAR(g_->Co[2], 0.7f, 1e-6);
  // Neither 0 nor 1, so that a result of clear or opaque proves the shader wrote alpha.
  g_->alpha = 0.5f;
  ASSERT_EQ(Shade(matte), 0u);
  EXPECT_EQ(g_->alpha, 0.0f);  // fully transparent
  // With a "bg shader", lit areas take its "Cb".
  KtShader bg = Make(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_NE(bg, nullptr);
  SetTriple(bg, "colour", C, 0.3f, 0.6f, 0.9f);
  Set(s, "bg shader", kv_cell_pointer(KI_TYPE_SHADER, bg));
  // The background needs its own reset, as Shade() resets just the shader it is given.
  ASSERT_FALSE(KI_FAILED(KiShaderReset(bg)));
  ASSERT_FALSE(KI_FAILED(Shade(s)));
  EXPECT_NEAR(g_->Co[1], 0.6f, 1e-6);
  // A "bg shader" leading back to the shader itself is refused; as stored
  // data it ends (its "Cb" is the last one written).
  const KtData self = kv_cell_pointer(KI_TYPE_SHADER, s);
  EXPECT_EQ(KiShaderSetArg(s, "bg shader", &self), KI_STATUS_BAD_ARGUMENT);
  // Writes the cell by the test support's route after KiShaderSetArg has refused it, to reach the
  // state in which the shader is its own background.
  velum_test::StoreArg(s, "bg shader", self);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // The status is left open. What counts is that the call returns and that Co keeps the 0.6 from
  // the earlier background.
  FullEntry(s);
  EXPECT_NEAR(g_->Co[1], 0.6f, 1e-6);
  // Breaks the loop again before the light cases below reuse the shader.
  Set(s, "bg shader", kv_cell_pointer(KI_TYPE_SHADER, nullptr));
  // Kept lights of intensity 0: weight 0, so the point is in shadow, never NaN.
  KtShader lights[] = {NewLight("point", 0, true, {0, 0, 5}), NewLight("distant", 0, true)};
  KtShaderRef ring = KiShaderListCreate(2, lights);
  Set(s, "light list", kv_cell_pointer(KI_TYPE_GENERIC_PTR, ring));
  Set(matte, "light list", kv_cell_pointer(KI_TYPE_GENERIC_PTR, ring));
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // The intensities add up to 0, and the weights must come out as 0 instead of the undefined 0 /
  // 0.
  EXPECT_EQ(Weights(static_cast<const KtShadowLight *>(Uniforms(s)[0].value.ptr)), (std::vector<KtFloat>{0, 0}));
  KvShaderPerformExecution(s, g_, 3);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g_->Co[c], 0.1f * (c + 1), 1e-6) << c;
  g_->alpha = 0.5f;
  ASSERT_FALSE(KI_FAILED(KiShaderReset(matte)));
  KvShaderPerformExecution(matte, g_, 3);
  EXPECT_EQ(g_->alpha, 1.0f);  // opaque: unlit
  KiShaderDestroy(s), KiShaderDestroy(matte);
  // Relies on the order of the Make calls: s and matte are the first two entries, while the
  // background after them is left for TearDown.
  made_.erase(made_.begin(), made_.begin() + 2);
  KiShaderReferenceDestroy(ring, 1);
}

// One distant light from +z, nothing in its way: the lit share is the
// smooth step of N.L over "shadow blend", clamped below "shadow clamp".
TEST_F(NprShadersTest, ShadowTerminatorFollowsBlendAndClamp) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "shadow");
  KtShader matte = Make(KI_SHADER_CLASS_TRANSPARENCY, "shadow");
  ASSERT_TRUE(s && matte);
  KtShader light = NewLight("distant", 2, true, {0, 0, 5}, {0, 0, 0});
  KtShaderRef ring = KiShaderListCreate(1, &light);
  ASSERT_EQ(KiLightListSet(ring), 0u);  // the scene's: the fixture frees it
  // The light's "location" and "to" were just set, so it needs a reset of its own before it can
  // illuminate anything.
  ASSERT_FALSE(KI_FAILED(KiShaderReset(light)));
  Set(s, "light list", kv_cell_pointer(KI_TYPE_GENERIC_PTR, ring));
  Set(matte, "light list", kv_cell_pointer(KI_TYPE_GENERIC_PTR, ring));
  // White fill over a black shadow makes each component of Co the lit share itself.
  SetTriple(s, "fill colour", C, 1, 1, 1);
  SetTriple(s, "shadow colour", C, 0, 0, 0);
  // The usual blend, a hard step, a clamp that cuts off the lower half of the blend, and a wide
  // blend.
  struct Case { KtFloat blend, clamp; } cases[] = {{0.1f, 0}, {0, 0}, {0.1f, 0.5f}, {0.5f, 0}};
  for (const Case &k : cases) {
    SetFloat(s, "shadow blend", k.blend);
    SetFloat(s, "shadow clamp", k.clamp);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    // Steps of 2.5 are exact in binary, so the comparison with 90 further down is reliable. Going
    // on to 120 covers normals turned away from the light.
    for (double deg = 0; deg <= 120; deg += 2.5) {
      const double a = deg * std::acos(-1.0) / 180;
      for (int i = 0; i < 3; ++i) g_->Pw[i] = 0;
      g_->N[0] = KtFloat(std::sin(a)), g_->N[1] = 0, g_->N[2] = KtFloat(std::cos(a));
      ASSERT_FALSE(KI_FAILED(FullEntry(s)));
      // Uses the normal's z as stored in single precision, the value the shader sees. At 85
      // degrees it is 0.087, which for a blend of 0.1 gives a lit share of about 0.97.
      double lit = k.blend > 0 ? Smooth(0, k.blend, double(g_->N[2])) : (g_->N[2] > 0 ? 1 : 0);
      // At 87.5 degrees the share is about 0.38, so a clamp of 0.5 turns it to 0 instead of
      // dimming it.
      if (lit < k.clamp) lit = 0;
      ASSERT_NEAR(g_->Co[0], lit, 1e-5) << deg << " blend " << k.blend << " clamp " << k.clamp;
      // The matte: clear where the light arrives, opaque where it is turned away (no sample).
      if (deg == 90) continue;
      // Not reached at 90 degrees, where N.L is a rounding remnant of about 6e-17 and its sign
      // would decide the result.
      g_->alpha = 0.5f;
      ASSERT_FALSE(KI_FAILED(KiShaderReset(matte)));
      ASSERT_FALSE(KI_FAILED(FullEntry(matte)));
      // The matte ignores the blend set on the reflectance: with a single unblocked light it is
      // either clear or opaque.
      ASSERT_EQ(g_->alpha, deg < 90 ? 0.0f : 1.0f) << deg;
    }
  }
}

TEST_F(NprShadersTest, TechnicalLeansWarmTowardTheLightOnAUnitSphere) {
  KtShader s = Make(KI_SHADER_CLASS_REFLECTANCE, "technical");
  ASSERT_NE(s, nullptr);
  SetFloat(s, "specular factor", 0);
  const double cool[3] = {0, 0, 0.45}, warm[3] = {0.35, 0.35, 0}, co[3] = {0.6, 0.4, 0.2};
  // No current light: the mean of the cool and warm terms.
  ASSERT_EQ(Shade(s), 0u);
  // The Shade() above served to reset the shader, and its run has already altered Co, so the
  // surface colour is set again before the run that is checked.
  SetCo(0.6f, 0.4f, 0.2f);
  ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  // For red the cool term is 0.75 x 0.6 x 0.25 = 0.1125 and the warm one 0.75 x 0.6 x 0.5 + 0.35 =
  // 0.575, with a mean of 0.344.
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(g_->Co[c], 0.5 * (0.75 * co[c] * 0.25 + cool[c]) + 0.5 * (0.75 * co[c] * 0.5 + warm[c]), 1e-6);
  KtData kd{};
  ASSERT_EQ(KiShaderGetArg(s, "reflectance kd", &kd), 0u);
  // The registered default is 0; after a reset the parameter follows the "diffuse factor".
  EXPECT_EQ(kd.value.f32, 0.75f);
  // One distant light from L, aimed at the origin: s = N.L on the unit sphere.
  KtShader light = NewLight("distant", 1, false, {10 * kL[0], 10 * kL[1], 10 * kL[2]}, {0, 0, 0});
  // The list becomes the scene's, so this test does not free it or the light.
  ASSERT_EQ(KiLightListSet(KiShaderListCreate(1, &light)), 0u);
  SetFloat(s, "specular factor", 0);  // changed, so the reset takes the lights
  ASSERT_EQ(Shade(s), 0u);
  const std::vector<SpherePixel> pixels = Sphere(32, kL);
  for (const SpherePixel &p : pixels) {
    // On a unit sphere about the origin the position equals the normal, so one loop fills both.
    for (int i = 0; i < 3; ++i) g_->N[i] = g_->Pw[i] = p.n[i];
    SetCo(0.6f, 0.4f, 0.2f);
    ASSERT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
    // The two shares add up to 1: all warm at N.L = 1, all cool at -1, and at 0 the even mean
    // checked earlier. N.L is not clamped here, so the side away from the light goes on cooling.
    const double kc = (1 - double(p.ndotl)) * 0.5, kw = 1 - kc;
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(g_->Co[c], (0.75 * co[c] * 0.25 + cool[c]) * kc + (0.75 * co[c] * 0.5 + warm[c]) * kw, 1.0 / 255)
          << "N.L " << p.ndotl;
  }
}

}  // namespace npr_shader_test
