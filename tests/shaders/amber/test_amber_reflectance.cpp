// The Amber reflectances: the glossy and blurred families, the conductor and
// the dielectric. What they register (every member's parameters, uniforms,
// globals, flag words, GPU texts, which glslangValidator compiles), their
// optics against closed forms computed here (the complex-index Fresnel of a
// conductor with std::complex, Hecht's s/p average for a dielectric, the
// lobe integral 2 pi / (n + 2), the shadow transmission t (1 - (1 - c)^5)),
// the glossy term's sample budget by the blur quality in effect, and the
// glossy record shared by render threads.
//
// A recording ray shader stands in for the ray tracer behind the shading
// module's ray call-back: it counts the rays asked for and answers white.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ki/amber_reflectance.h"
#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/photo.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/standard_renderer_ids.h"
#include "ki/wireframe_ids.h"
#include "shaders/amber/amber_shader_test.h"
#include "shaders/amber/reflectance/reflectance_private.h"
#include "shaders/builtin/shader_list.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "system/kit/cells.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Entries stand in the order the shader asked for its rays, so the size is the ray count and an
// index picks a ray: the dielectric tests read [0] as the refracted and [1] as the reflected one.
// It is a global because the callback's signature has no room for a user pointer.
std::vector<double> g_weights;  // of the rays asked for
// False turns the scene into one where rays hit nothing: the callback then answers black and
// returns 0. SetUp puts it back to true, so a test may leave it false when it ends.
bool g_hit = true;

// The answer ignores origin, direction and depth. With white coming back, the light a ray adds to
// `Co` equals the factor and tint the shader gave it, which lets the tests compare `Co` directly
// with a Fresnel formula.
KtInt32 WhiteScene(KtFloat *colour, KtInt32, const KtFloat *, const KtFloat *, KtDouble weight) {
  g_weights.push_back(weight);
  colour[0] = colour[1] = colour[2] = g_hit ? 1.0f : 0.0f;
  return g_hit ? 1 : 0;
}

// Swaps the ray tracing callback for the length of one test and supplies the helpers that set
// arguments, place the shading point and run a shader. The derived catcher fixture builds on it.
class AmberReflectanceTest : public amber_test::ShaderTest {
 protected:
  void SetUp() override {
    ShaderTest::SetUp();
    // Read before the next line replaces it; TearDown needs the earlier callback to put it back.
    saved_ = KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, reinterpret_cast<void *>(&WhiteScene)), 0u);
    g_weights.clear();
    g_hit = true;
  }
  void TearDown() override {
    // Restored while the engine is still up, that is before the base class's TearDown.
    KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, saved_);
    ShaderTest::TearDown();
  }
  KtShader Make(const char *name) { return MakeOf(KI_SHADER_CLASS_REFLECTANCE, name); }
  // An enumeration cell carries its number in `n32` under its own type tag, so the float helper
  // cannot stand in for it. A failed ASSERT here leaves only this helper; the calling test goes
  // on, and the argument name in the message tells which call it was.
  static void SetEnum(KtShader s, const char *arg, KtNat32 v) {
    KtData cell{};
    cell.type = KI_TYPE_ENUM;
    cell.value.n32 = v;
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // This control belongs to the render and not to one shader, so the tests that raise it set it
  // back to 0 at their end.
  static void SetQuality(float q) {
    KtData cell = kv_cell_float(q);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_GLOSSY_QUALITY, &cell), 0u);
  }
  // A point of normal +z seen along I (unit, towards the surface), "Co" white.
  void Point(double angle_deg, bool inside = false) {
    // The view lies in the xz plane: 60 degrees gives I = (0.866, 0, -0.5), so the cosine against
    // the +z normal is -I.z = 0.5.
    const double a = angle_deg * kPi / 180;
    const float I[3] = {static_cast<float>(std::sin(a)), 0, static_cast<float>(-std::cos(a))};
    for (int i = 0; i < 3; ++i) {
      // The shading and geometric normals agree, and `I` equals `unitI`, so a formula here needs
      // just one cosine.
      g->Pw[i] = 0, g->N[i] = g->Ng[i] = i == 2 ? 1.0f : 0.0f, g->unitI[i] = g->I[i] = I[i];
      g->Co[i] = 1;
    }
    // The normal is not turned for a point seen from inside. It still faces the viewer, and this
    // flag alone tells the shader which side it is on.
    g->inside_solid = inside ? 1 : 0;
    // `nested` and `weight_only` are cleared so that an earlier catcher or shadow query does not
    // carry over. A test that wants either must therefore set it after calling Point.
    g->nested = 0;
    g->weight_only = 0;
  }
  // The reset comes first so that changed arguments reach the uniform slots. The weights are
  // cleared between reset and execution, which makes the log cover this one shading. `Co` is left
  // alone: a second Shade without a new Point starts from the colour the first one left.
  void Shade(KtShader s, bool preview = false) {
    ASSERT_EQ(KiShaderReset(s), 0u);
    g_weights.clear();
    ASSERT_EQ(KvShaderPerformExecution(s, g, preview ? 2 : 3), 0u);
  }

 private:
  void *saved_ = nullptr;
};

// ---- registration ----

using amber_test::Collection;
using amber_test::Count;
using amber_test::Element;
using amber_test::Item;

// One expected parameter row. A row's place in its list is also the index into the instance's
// `args`, which later tests use directly.
struct Param {
  const char *name;
  // `used_std` is the uid of the standard parameter the row points to, or 0 for none. Rows that
  // carry such a number as their own uid, like roughness 10005 with flags 2, have 0 here.
  KtNat32 uid, flags, version, used_std;
  float fallback;  // first component; booleans and enumerations as numbers
};
// One expected uniform slot, again matched by position. `kind` is compared with the extended kind,
// which is 0 for most slots.
struct Slot {
  const char *name;
  KtNat32 flags, type, kind;
};
// What one reflectance should register. The tables test checks it field by field, and the GLSL
// test reuses the names and globals to write its calls.
struct Member {
  const char *name;
  std::vector<Param> params;
  KtNat32 histories;
  std::vector<Slot> slots;
  std::vector<const char *> globals;
  // `word4` is compared just under the mask 0x600, while `word7` is compared whole.
  KtNat32 word4, word7;
  bool drop_off_library;
};

constexpr KtNat32 V5 = 0x5060300, V6 = 0x6000300, V7 = 0x7090300, V8 = 0x8000300;
// The "Unnamed" slots stand at the front of each member's list and hold values the CPU side works
// with, such as the exponent in slot 0. Tests read them by number, so adding one shifts the slots
// behind it and the numbers in those tests.
const Slot F256{"Unnamed", 256, KI_TYPE_FLOAT, 0}, C256{"Unnamed", 256, KI_TYPE_COLOUR, 0},
    P256{"Unnamed", 256, KI_TYPE_POINTER, 0};
// Builds a named slot. The defaults fit the plain ones; "SpecExp" and "NoRefract" pass their own
// kind, and the transmissive members their own flags as well.
Slot G(const char *n, KtNat32 type, KtNat32 flags = 1792, KtNat32 kind = 0) { return {n, flags, type, kind}; }
const std::vector<const char *> kOpaque = {"Co", "Pw", "Ng", "N", "unitI", "raytrace"};
// "inside_solid" must stay at index 5: the GLSL test looks there to choose the call with an alpha
// argument. The length of 7 is not enough, because the blurred mirror's list has 7 names too, with
// "unitI" at index 5.
const std::vector<const char *> kTransmissive = {"Co", "Pw", "Ng", "N", "unitI", "inside_solid", "raytrace"};

// The two glossy transmissive members share this table apart from the version, the specular
// default and the roughness row. The glass has a roughness of its own, uid 69, that points to the
// standard 10005; the dielectric takes uid 10005 itself, with default 0.1 in place of 0.01.
std::vector<Param> GlossyTransmissive(KtNat32 v, float specular, bool glass) {
  return {{"ambient factor", 58, 1, v, 10006, 0},      {"diffuse factor", 59, 1, v, 10007, 0},
          {"specular factor", 60, 1, v, 10008, specular}, {"min transmission factor", 61, 1, v, 0, 0.8f},
          {"max transmission factor", 62, 1, v, 0, 1},  {"min transmission colour", 63, 1, v, 0, 1},
          {"max transmission colour", 64, 1, v, 0, 1},  {"min mirror factor", 65, 1, v, 0, 0.8f},
          {"max mirror factor", 66, 1, v, 0, 1},        {"min reflection colour", 67, 1, v, 0, 1},
          {"max reflection colour", 68, 1, v, 0, 1},
          glass ? Param{"roughness", 69, 1, v, 10005, 0.01f} : Param{"roughness", 10005, 2, V6, 0, 0.1f},
          {"refraction", 70, 1, v, 0, 1.59144f},        {"drop off type", 71, 1, v, 0, 0},
          {"drop off direction", 72, 1, v, 0, 2},       {"curve parameter", 73, 1, v, 0, 0.5f},
          {"blur quality", 74, 1, v, 0, 0},             {"blur quality settings", 75, 1, v, 0, 0},
          {"blur factor", 76, 1, v, 0, 0},              {"reflectance kd", 5, 5, v, 0, 0},
          {"reflectance kt", 6, 5, v, 0, 0}};
}
// Slot 1 is the refraction index in effect and slot 2 the glossy record; later tests read or
// replace them by these numbers.
const std::vector<Slot> kGlossyTransmissiveSlots = {
    F256, F256, P256, F256, C256, C256, C256, C256, G("Params0", KI_TYPE_HPOINT), G("Params1", KI_TYPE_HPOINT),
    G("DropOff", KI_TYPE_HPOINT), G("SpecExp", KI_TYPE_FLOAT, 5888, 5), G("MinReflColour", KI_TYPE_COLOUR),
    G("MaxReflColour", KI_TYPE_COLOUR), G("MinTransColour", KI_TYPE_COLOUR), G("MaxTransColour", KI_TYPE_COLOUR),
    G("NoRefract", KI_TYPE_FLOAT, 5888, 19)};

// The order inside each row matters beyond the tables test. For instance, the conductor's "scatter
// data" is row 13, which the scatter test reads as `args[13]`. The conductor and the dielectric
// list some names twice: the later V5 rows are the older versions, and their number is the
// `histories` count, 5 and 6.
std::vector<Member> Members() {
  return {
      {"glossy metal",
       {{"ambient factor", 58, 1, V7, 10006, 0.1f}, {"diffuse factor", 59, 1, V7, 10007, 0.1f},
        {"specular factor", 60, 1, V7, 10008, 0.8f}, {"min mirror factor", 61, 1, V7, 0, 0.8f},
        {"max mirror factor", 62, 1, V7, 0, 1}, {"min reflection colour", 63, 1, V7, 0, 1},
        {"max reflection colour", 64, 1, V7, 0, 1}, {"roughness", 10005, 2, V6, 0, 0.1f},
        {"refraction red", 66, 1, V7, 0, 0.13764f}, {"refraction green", 67, 1, V7, 0, 0.128079f},
        {"refraction blue", 68, 1, V7, 0, 0.156556f}, {"absorption red", 69, 1, V7, 0, 3.75633f},
        {"absorption green", 70, 1, V7, 0, 4.37743f}, {"absorption blue", 71, 1, V7, 0, 2.3437f},
        {"drop off type", 72, 1, V7, 0, 0}, {"drop off direction", 73, 1, V7, 0, 2},
        {"curve parameter", 74, 1, V7, 0, 0.5f}, {"colour drop off reflections", 75, 1, V7, 0, 1},
        {"blur quality", 76, 1, V7, 0, 0}, {"blur quality settings", 77, 1, V7, 0, 0},
        {"blur factor", 78, 1, V7, 0, 0}, {"reflectance kd", 5, 5, V7, 0, 0}, {"reflectance kt", 6, 5, V7, 0, 0}},
       0,
       {F256, C256, C256, F256, P256, G("Params0", KI_TYPE_HPOINT), G("Fresnel", KI_TYPE_COLOUR),
        G("DropOff", KI_TYPE_HPOINT), G("SpecExp", KI_TYPE_FLOAT, 1792, 5), G("MinReflColour", KI_TYPE_COLOUR),
        G("MaxReflColour", KI_TYPE_COLOUR), G("KmMin", KI_TYPE_FLOAT), G("KmMax", KI_TYPE_FLOAT)},
       kOpaque, 0, 0x10f0022, true},
      {"glossy mirror",
       {{"ambient factor", 58, 1, V8, 10006, 0.1f}, {"diffuse factor", 59, 1, V8, 10007, 0.1f},
        {"specular factor", 60, 1, V8, 10008, 0.8f}, {"min mirror factor", 61, 1, V8, 0, 0.8f},
        {"max mirror factor", 62, 1, V8, 0, 1}, {"min reflection colour", 63, 1, V8, 0, 1},
        {"max reflection colour", 64, 1, V8, 0, 1}, {"roughness", 65, 1, V8, 10005, 0.01f},
        {"drop off type", 66, 1, V8, 0, 0}, {"drop off direction", 67, 1, V8, 0, 2},
        {"curve parameter", 68, 1, V8, 0, 0.5f}, {"blur quality", 69, 1, V8, 0, 0},
        {"blur quality settings", 70, 1, V8, 0, 0}, {"blur factor", 71, 1, V8, 0, 0},
        {"reflectance kd", 5, 5, V8, 0, 0}, {"reflectance kt", 6, 5, V8, 0, 0}},
       0,
       {F256, P256, F256, G("Params0", KI_TYPE_HPOINT), G("DropOff", KI_TYPE_HPOINT),
        G("SpecExp", KI_TYPE_FLOAT, 1792, 5), G("MinReflColour", KI_TYPE_COLOUR), G("MaxReflColour", KI_TYPE_COLOUR),
        G("Km", KI_TYPE_HPOINT)},
       kOpaque, 0, 0x10f0022, true},
      {"glossy dielectric", GlossyTransmissive(V7, 0.9f, false), 0, kGlossyTransmissiveSlots, kTransmissive, 0x600,
       0x10f0062, true},
      {"glossy glass", GlossyTransmissive(V8, 0.8f, true), 0, kGlossyTransmissiveSlots, kTransmissive, 0x600,
       0x10f0062, true},
      {"blurred conductor",
       {{"ambient factor", 58, 1, V8, 10006, 0.1f}, {"diffuse factor", 59, 1, V8, 10007, 0.1f},
        {"specular factor", 60, 1, V8, 10008, 0.5f}, {"mirror factor", 61, 1, V8, 10009, 0.8f},
        {"roughness", 62, 1, V8, 10005, 0.01f}, {"refraction red", 63, 1, V8, 0, 0.13764f},
        {"refraction green", 64, 1, V8, 0, 0.128079f}, {"refraction blue", 65, 1, V8, 0, 0.156556f},
        {"absorption red", 66, 1, V8, 0, 3.75633f}, {"absorption green", 67, 1, V8, 0, 4.37743f},
        {"absorption blue", 68, 1, V8, 0, 2.3437f}, {"quality", 69, 1, V8, 0, 0},
        {"blur quality settings", 70, 1, V8, 0, 0}, {"blur factor", 71, 1, V8, 0, 0},
        {"reflectance kd", 5, 5, V8, 0, 0}, {"reflectance kt", 6, 5, V8, 0, 0}},
       0,
       {F256, C256, C256, F256, P256, G("Params0", KI_TYPE_HPOINT), G("Fresnel", KI_TYPE_COLOUR),
        G("SpecExp", KI_TYPE_FLOAT, 1792, 5)},
       kOpaque, 0, 0x10f0022, false},
      {"blurred mirror",
       {{"ambient factor", 58, 1, V7, 10006, 0.1f}, {"diffuse factor", 59, 1, V7, 10007, 0.1f},
        {"specular factor", 60, 1, V7, 10008, 0.5f}, {"mirror factor", 61, 1, V7, 10009, 0.8f},
        {"roughness", 62, 1, V7, 10005, 0.01f}, {"quality", 63, 1, V7, 0, 0},
        {"blur quality settings", 64, 1, V7, 0, 0}, {"blur factor", 65, 1, V7, 0, 0},
        {"reflect environment", 66, 1, 0x8020300, 0, 1}, {"reflectance kd", 5, 5, V7, 0, 0},
        {"reflectance kt", 6, 5, V7, 0, 0}},
       0,
       {F256, P256, F256, G("Params0", KI_TYPE_HPOINT), G("SpecExp", KI_TYPE_FLOAT, 5888, 5),
        G("ReflectEnv", KI_TYPE_FLOAT)},
       {"Co", "Cb", "Pw", "Ng", "N", "unitI", "raytrace"}, 0, 0x10f0022, false},
      {"blurred dielectric",
       {{"ambient factor", 58, 1, V8, 10006, 0}, {"diffuse factor", 59, 1, V8, 10007, 0},
        {"specular factor", 60, 1, V8, 10008, 0.9f}, {"transmission factor", 10010, 2, V6, 0, 0.9f},
        {"mirror factor", 62, 1, V8, 10009, 0.9f}, {"roughness", 63, 1, V8, 10005, 0.01f},
        {"refraction", 64, 1, V8, 0, 1.59144f}, {"quality", 65, 1, V8, 0, 0},
        {"blur quality settings", 66, 1, V8, 0, 0}, {"blur factor", 67, 1, V8, 0, 0},
        {"reflectance kd", 5, 5, V8, 0, 0}, {"reflectance kt", 6, 5, V8, 0, 0}},
       0,
       {F256, F256, P256, F256, G("Params0", KI_TYPE_HPOINT), G("Params1", KI_TYPE_HPOINT),
        G("SpecExp", KI_TYPE_FLOAT, 5888, 5), G("NoRefract", KI_TYPE_FLOAT, 5888, 19)},
       kTransmissive, 0x400, 0x10f0062, false},
      {"blurred glass",
       {{"specular factor", 58, 1, V7, 10008, 0.8f}, {"transmission factor", 10010, 2, V6, 0, 0.9f},
        {"mirror factor", 60, 1, V7, 10009, 0.1f}, {"roughness", 61, 1, V7, 10005, 0.01f},
        {"refraction", 62, 1, V7, 0, 1.59144f}, {"quality", 63, 1, V7, 0, 0},
        {"blur quality settings", 64, 1, V7, 0, 0}, {"blur factor", 65, 1, V7, 0, 0},
        {"reflectance kd", 5, 5, V7, 0, 0}, {"reflectance kt", 6, 5, V7, 0, 0}},
       0,
       {F256, F256, P256, F256, G("Params0", KI_TYPE_HPOINT), G("SpecExp", KI_TYPE_FLOAT, 5888, 5),
        G("NoRefract", KI_TYPE_FLOAT, 5888, 19)},
       kTransmissive, 0, 0x10f0062, false},
      {"conductor",
       {{"ambient factor", 58, 1, V6, 10006, 0.1f}, {"diffuse factor", 59, 1, V6, 10007, 0.1f},
        {"specular factor", 60, 1, V6, 10008, 0.8f}, {"mirror factor", 10009, 2, V6, 0, 0.8f},
        {"roughness", 10005, 2, V6, 0, 0.1f}, {"refraction red", 63, 1, V5, 0, 0.13764f},
        {"refraction green", 64, 1, V5, 0, 0.128079f}, {"refraction blue", 65, 1, V5, 0, 0.156556f},
        {"absorption red", 66, 1, V5, 0, 3.75633f}, {"absorption green", 67, 1, V5, 0, 4.37743f},
        {"absorption blue", 68, 1, V5, 0, 2.3437f}, {"reflectance kd", 5, 5, V5, 0, 0},
        {"reflectance kt", 6, 5, V5, 0, 0}, {"scatter data", 14, 5, V5, 0, 0},
        {"ambient factor", 69, 1, V5, 0, 0.1f}, {"diffuse factor", 70, 1, V5, 0, 0.1f},
        {"specular factor", 71, 1, V5, 0, 0.8f}, {"mirror factor", 72, 1, V5, 0, 0.8f},
        {"roughness", 73, 1, V5, 0, 0.1f}},
       5,
       {F256, C256, C256, G("Params0", KI_TYPE_HPOINT), G("Fresnel", KI_TYPE_COLOUR),
        G("SpecExp", KI_TYPE_FLOAT, 1792, 5)},
       kOpaque, 0, 0x10f0022, false},
      {"dielectric",
       {{"ambient factor", 58, 1, V6, 10006, 0}, {"diffuse factor", 59, 1, V6, 10007, 0},
        {"specular factor", 60, 1, V6, 10008, 0.9f}, {"transmission factor", 10010, 2, V6, 0, 0.9f},
        {"mirror factor", 62, 1, V6, 10009, 0.9f}, {"roughness", 10005, 2, V6, 0, 0.1f},
        {"refraction", 64, 1, V5, 0, 1.59144f}, {"reflectance kd", 5, 5, V5, 0, 0},
        {"reflectance kt", 6, 5, V5, 0, 0}, {"ambient factor", 65, 1, V5, 0, 0},
        {"diffuse factor", 66, 1, V5, 0, 0}, {"specular factor", 67, 1, V5, 0, 0.9f},
        {"transmission factor", 68, 1, V5, 0, 0.9f}, {"mirror factor", 69, 1, V5, 0, 0.9f},
        {"roughness", 70, 1, V5, 0, 0.1f}},
       6,
       {F256, F256, G("Params0", KI_TYPE_HPOINT), G("Params1", KI_TYPE_HPOINT), G("SpecExp", KI_TYPE_FLOAT, 5888, 5),
        G("NoRefract", KI_TYPE_FLOAT, 5888, 19)},
       kTransmissive, 0x400, 0x10f0062, false},
  };
}

// Reduces a default to one number so that a table row can hold it. Types not listed read as 0,
// which is the fallback the decal's shader parts carry in their rows.
float FirstComponent(const KtData &c) {
  switch (c.type) {
    case KI_TYPE_FLOAT: return c.value.f32;
    case KI_TYPE_COLOUR: return c.value.f[0];
    case KI_TYPE_BOOLEAN: return c.value.boolean ? 1.0f : 0.0f;
    case KI_TYPE_ENUM: return static_cast<float>(c.value.n32);
    default: return 0;
  }
}

TEST_F(AmberReflectanceTest, EveryMemberRegistersItsTables) {
  for (const Member &m : Members()) {
    SCOPED_TRACE(m.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, m.name);
    ASSERT_NE(p, nullptr);
    KtCollection params = Collection(p, "KVD:parameters");
    // An ASSERT, because the loop below indexes both lists by the same number.
    ASSERT_EQ(Count(params), m.params.size());
    for (KtNat32 i = 0; i < m.params.size(); ++i) {
      const Param &r = m.params[i];
      SCOPED_TRACE(testing::Message() << "#" << i << " " << r.name);
      KtParameterDef d = Element(params, i);
      ASSERT_NE(d, nullptr);
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, r.name);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
      EXPECT_FLOAT_EQ(FirstComponent(Item(d, KI_PARAM_ITEM_DEFAULT)), r.fallback);
      // Zeroed beforehand, and the status is not looked at, so a parameter for which the query
      // leaves the cell untouched counts as `used_std` 0.
      KtData used{};
      KiParameterGetArg(d, "KVD:used std param uid", nullptr, &used);
      EXPECT_EQ(used.value.n32, r.used_std);
    }
    EXPECT_EQ(Count(Collection(p, "KVD:histories")), m.histories);
    KtCollection uniforms = Collection(p, "KVD:uniforms");
    ASSERT_EQ(Count(uniforms), m.slots.size());
    for (KtNat32 i = 0; i < m.slots.size(); ++i) {
      KtParameterDef d = Element(uniforms, i);
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, m.slots[i].name) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, m.slots[i].flags) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, m.slots[i].type) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_EXTENDED_KIND).value.n32, m.slots[i].kind) << i;
    }
    KtShader s = Make(m.name);
    ASSERT_NE(s, nullptr);
    for (const char *global : m.globals) EXPECT_TRUE(KiShaderGetGlobalUse(s, global)) << global;
    // Words 4 and 8 are passed over in the loop. Word 4 is compared under a mask further down;
    // word 8 is not compared here, and its value in this array stands for nothing.
    const KtNat32 flags[10] = {3, 0, 4, 35, 0, 1, 0, m.word7, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      if (i == 4 || i == 8) continue;
      // Starts from a value that none of the expected words has, so a call that succeeded without
      // writing would still show as a mismatch.
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, flags[i]) << "word " << i;
    }
    KtNat32 word4 = 0;
    ASSERT_EQ(KiShaderGetFlags(s, 4, &word4), 0u);
    // Just these two bits vary between the members: 0x600 for the glossy transmissive pair, 0x400
    // for the dielectric and the blurred dielectric, 0 for the rest.
    EXPECT_EQ(word4 & 0x600u, m.word4);
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(s, 1, &has), 0u);
    EXPECT_TRUE(has);
    // Each text's code info names the GPU libraries it calls (its flags
    // belong to the database, which decodes the texts on first use).
    for (KtNat32 kind : {KI_SHADER_CODE_CG_SHADER, KI_SHADER_CODE_OPENGL2_SHADER}) {
      KtData cell{};
      ASSERT_EQ(KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, kind, &cell), 0u);
      const auto *info = static_cast<const KtShaderCodeInfo *>(cell.value.ptr);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(info->extra, nullptr);
      if (m.drop_off_library) {
        ASSERT_NE(info->libraries, nullptr);
        // The list of libraries ends with a null entry, hence the check on the second element:
        // exactly one library is named.
        EXPECT_STREQ(info->libraries[0], "KVD drop off");
        EXPECT_EQ(info->libraries[1], nullptr);
      } else {
        EXPECT_EQ(info->libraries, nullptr);
      }
    const char *glsl = nullptr, *cg = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg), 0u);
    EXPECT_TRUE(glsl && std::strstr(glsl, "uniform vec4 Params0"));
    EXPECT_TRUE(cg && std::strstr(cg, "uniform float4 Params0"));
    // Ties the text to its registration: the GLSL mentions the drop-off function exactly when the
    // member names the drop-off library. A text that called it without naming the library would
    // lack the definition.
    EXPECT_EQ(std::strstr(glsl, "kvd_drop_off") != nullptr, m.drop_off_library);
    }
  }
}

// Constraints as stored: a range or hint pair with its finite flags (an
// open high limit is 1e20 with its flag off), or an enumeration's values.
struct Limit {
  double lo, hi;
  bool lo_finite, hi_finite;
};
constexpr Limit kNoLimit = {0, 0, false, false};
constexpr Limit Open(double lo) { return {lo, 1e20, true, false}; }
constexpr Limit Between(double lo, double hi) { return {lo, hi, true, true}; }

// Turns a constraint cell into a Limit. A null pointer means the parameter has no constraint and
// gives kNoLimit; otherwise there must be one pair of floats with a finite flag for each end.
Limit Stored(const KtData &cell) {
  const auto *c = static_cast<const KtParamRangeConstraint *>(cell.value.ptr);
  if (!c) return kNoLimit;
  EXPECT_EQ(c->count, 1u);
  EXPECT_EQ(c->base_type, KtNat32(KI_TYPE_FLOAT));
  const auto *v = static_cast<const KtFloat *>(c->limits);
  return {v[0], v[1], c->finite[0] != 0, c->finite[1] != 0};
}

TEST_F(AmberReflectanceTest, ConstraintsAreTheTablesLimits) {
  // `index` is the row in the member's parameter list, counted from 0 as in Members(): for "glossy
  // metal", 14 is "drop off type" and 18 is "blur quality". Rows that fill `values` leave `range`
  // empty, as it is not read for them.
  const struct {
    const char *shader;
    KtNat32 index;
    Limit range, hint;
    std::vector<KtNat32> values;  // an enumeration's, in place of a range
  } rows[] = {
      {"glossy metal", 0, Open(0), Between(0, 1), {}},  // cloned: the standard's
      {"glossy metal", 3, Open(0), Between(0, 1), {}},
      {"glossy metal", 7, Open(0.0001), Between(0.001, 1), {}},
      {"glossy metal", 8, Between(0, 4), Between(0, 4), {}},
      {"glossy metal", 11, Between(0.0001, 10), kNoLimit, {}},
      {"glossy metal", 14, {}, kNoLimit, {0, 1, 2, 3, 4, 5}},
      {"glossy metal", 15, {}, kNoLimit, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"glossy metal", 16, Between(0, 1), Between(0, 1), {}},
      {"glossy metal", 17, kNoLimit, kNoLimit, {}},
      {"glossy metal", 18, Between(0, 10), Between(0, 1), {}},
      {"glossy metal", 19, {}, kNoLimit, {0, 1, 2}},
      {"glossy glass", 12, Between(1, 4), Between(1, 2.5), {}},
      {"blurred conductor", 12, {}, kNoLimit, {0, 1, 2}},
      {"blurred conductor", 13, Between(0, 1), Between(0, 1), {}},
      {"blurred dielectric", 3, Open(0), Between(0, 1), {}},
      {"conductor", 14, Between(0, 1), Between(0, 1), {}},
      {"dielectric", 9, Between(0, 1), kNoLimit, {}},
      {"dielectric", 11, Between(0, 10), Between(0, 1), {}},
      {"dielectric", 14, Between(0, 1), Between(0.001, 0.1), {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.shader << " #" << r.index);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, r.shader);
    ASSERT_NE(p, nullptr);
    KtParameterDef d = Element(Collection(p, "KVD:parameters"), r.index);
    // Both cells start zeroed, so a parameter without a range or hint reaches Stored as a null
    // pointer.
    KtData range{}, hint{};
    KiParameterEnquire(d, KI_PARAM_ITEM_RANGE, &range);
    KiParameterEnquire(d, KI_PARAM_ITEM_HINT, &hint);
    if (!r.values.empty()) {
      const auto *list = static_cast<const KtParamEnumConstraint *>(range.value.ptr);
      ASSERT_NE(list, nullptr);
      // Order counts as well as content, since the stored list is compared as a sequence.
      EXPECT_EQ(std::vector<KtNat32>(list->values, list->values + list->count), r.values);
    } else {
      const Limit got = Stored(range);
      EXPECT_EQ(got.lo_finite, r.range.lo_finite);
      EXPECT_EQ(got.hi_finite, r.range.hi_finite);
      EXPECT_NEAR(got.lo, r.range.lo, 1e-6);
      // The tolerance grows with the limit. 1e20 is not exact as a float and is off by about 2e12,
      // far above 1e-6 but well inside the 1e14 allowed here.
      EXPECT_NEAR(got.hi, r.range.hi, 1e-6 * (1 + r.range.hi));
    }
    const Limit h = Stored(hint);
    EXPECT_EQ(h.lo_finite, r.hint.lo_finite);
    EXPECT_NEAR(h.lo, r.hint.lo, 1e-6);
    EXPECT_NEAR(h.hi, r.hint.hi, 1e-6);
  }
}

// Checks that the ten Amber reflectances are present in the built-in shader list, switched on,
// listed once, and in this order.
TEST(AmberReflectanceList, TheTenRowsAreOnWhereTheyStand) {
  const char *rows[] = {
#define KV_ROW(library, present, function) #library ":" #function,
      KV_BUILTIN_SHADERS(KV_ROW)
#undef KV_ROW
  };
  // Expanded from the same list as `rows`, so `on[i]` belongs to `rows[i]`.
  const bool on[] = {
#define KV_ON(library, present, function) present != 0,
      KV_BUILTIN_SHADERS(KV_ON)
#undef KV_ON
  };
  // The strings must match the list's own spelling to the letter, cut-off endings included,
  // because the macro turns the identifiers into text as they stand.
  const std::vector<std::string> ours = {
      "AMBER:kvs_conductor_reflectance",       "AMBER:kvs_dielectric_reflectance",
      "AMBER:kvs_blurred_mirror_reflectance",  "AMBER:kvs_blurred_glass_reflectance",
      "AMBER:kvs_blurred_conductor_reflectan", "AMBER:kvs_blurred_dielectric_reflecta",
      "AMBER:kvs_glossy_metal_reflectance",    "AMBER:kvs_glossy_dielectric_reflectan",
      "AMBER:kvs_glossy_mirror_reflectance",   "AMBER:kvs_glossy_glass_reflectance"};
  std::vector<std::string> found;
  for (size_t i = 0; i < std::size(rows); ++i)
    for (const auto &o : ours)
      if (o == rows[i]) {
        // Collected in the list's order, so the final comparison catches a missing, doubled or
        // moved row alike.
        found.push_back(o);
        EXPECT_TRUE(on[i]) << o;
      }
  EXPECT_EQ(found, ours);  // once each, in this order
}

// ---- closed forms ----

// The unpolarised reflectance of a conductor of index n - ik at the angle
// whose cosine is c, from the s and p amplitudes.
double ComplexFresnel(double n, double k, double c) {
  // The complex index makes the refracted cosine complex too, through Snell's law in the next
  // lines. At normal incidence, for the default red (n 0.13764, k 3.75633), the result is ((n-1)^2
  // + k^2) / ((n+1)^2 + k^2) = 14.854 / 15.404 = 0.964.
  const std::complex<double> eta(n, -k);
  const double s2 = 1 - c * c;
  const std::complex<double> ct = std::sqrt(1.0 - s2 / (eta * eta));
  const std::complex<double> rs = (c - eta * ct) / (c + eta * ct), rp = (eta * c - ct) / (eta * c + ct);
  // `std::norm` is the squared modulus, which turns an amplitude into a reflected share; the mean
  // of s and p is the unpolarised value.
  return 0.5 * (std::norm(rs) + std::norm(rp));
}

// Hecht's s/p average for a dielectric of relative index n.
double DielectricFresnel(double n, double ci) {
  // `n` is relative to the side the ray comes from, so a ray inside glass of 1.5 passes 1/1.5. At
  // 60 degrees that gives 0.866 * 1.5 = 1.3 for the sine, and the next line answers 1 for total
  // reflection before the square root of a negative number could be taken.
  const double st = std::sqrt(1 - ci * ci) / n;
  if (st >= 1) return 1;
  const double ct = std::sqrt(1 - st * st);
  const double rs = (ci - n * ct) / (ci + n * ct), rp = (n * ci - ct) / (n * ci + ct);
  return 0.5 * (rs * rs + rp * rp);
}

// Holds the normal-incidence shortcut to the full complex formula at cosine 1, and to
// three-decimal figures that do not depend on that formula.
TEST_F(AmberReflectanceTest, CheapFresnelIsTheNormalIncidenceReflectance) {
  const KtFloat n[3] = {0.13764f, 0.128079f, 0.156556f}, k[3] = {3.75633f, 4.37743f, 2.3437f};
  KtFloat out[3];
  CheapFresnel(out, n, k);
  const double expected[3] = {0.964, 0.975, 0.908};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(out[i], expected[i], 1e-3) << i;
    EXPECT_NEAR(out[i], ComplexFresnel(n[i], k[i], 1), 1e-6) << i;
  }
  // Index 1 without absorption is no boundary at all: the numerator is exactly 0, which allows an
  // exact comparison.
  const KtFloat one[3] = {1, 1, 1}, zero[3] = {0, 0, 0};
  CheapFresnel(out, one, zero);
  EXPECT_EQ(out[0], 0.0f);
  // The conductor members carry it in their "Fresnel" uniform.
  for (const char *name : {"conductor", "blurred conductor", "glossy metal"}) {
    KtShader s = Make(name);
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtShaderData *d = KvShaderGetData(s);
    // The plain conductor lacks the two unnamed slots, quality and glossy record, that stand
    // before "Params0" in the other two, so its "Fresnel" comes two places earlier.
    const KtNat32 slot = std::string(name) == "conductor" ? 4 : 6;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d->uniforms[slot].value.f[i], expected[i], 1e-3) << name;
  }
}

// The reflected ray's weight and colour are the mirror factor times the
// exact Fresnel reflectance per channel, at every angle.
TEST_F(AmberReflectanceTest, ConductorsWeightTheirRayByTheExactComplexFresnel) {
  const double n[3] = {0.13764, 0.128079, 0.156556}, k[3] = {3.75633, 4.37743, 2.3437};
  for (const char *name : {"conductor", "blurred conductor"}) {
    KtShader s = Make(name);
    // With the lit terms off, what is left in `Co` is the reflected ray's share.
    for (const char *a : {"ambient factor", "diffuse factor", "specular factor"}) Set(s, a, 0);
    Set(s, "mirror factor", 0.5f);
    // The step works out as 89/8 + 1 = 12 in whole numbers, giving the eight angles 0, 12, ... 84.
    for (int deg = 0; deg <= 89; deg += 89 / 8 + 1) {
      SCOPED_TRACE(testing::Message() << name << " " << deg << "°");
      Point(deg);
      Shade(s);
      // One ray is expected from the blurred conductor too, because its quality and blur factor
      // default to 0.
      ASSERT_EQ(g_weights.size(), 1u);
      const double c = std::cos(deg * kPi / 180);
      double largest = 0;
      for (int i = 0; i < 3; ++i) {
        const double F = ComplexFresnel(n[i], k[i], c);
        EXPECT_NEAR(g->Co[i], 0.5 * F, 2e-4) << i;
        largest = std::max(largest, 0.5 * F);
      }
      // A ray has one weight but three channels, so it carries the largest of them; for these
      // metals the colour in `Co` holds the channels apart.
      EXPECT_NEAR(g_weights[0], largest, 2e-4);
    }
  }
}

TEST_F(AmberReflectanceTest, DielectricSplitsByHechtsFresnelAndAnswersShadows) {
  KtShader s = Make("dielectric");
  // Ambient and diffuse default to 0 for this member, so with specular off as well only the two
  // traced rays add light.
  Set(s, "specular factor", 0);
  Set(s, "mirror factor", 1);
  Set(s, "transmission factor", 1);
  Set(s, "refraction", 1.5f);
  for (int deg : {0, 30, 60, 80}) {
    SCOPED_TRACE(deg);
    Point(deg);
    Shade(s);
    ASSERT_EQ(g_weights.size(), 2u);  // refracted, then reflected
    // At normal incidence with index 1.5 this is 0.04, so the refracted ray weighs 0.96 and the
    // reflected one 0.04.
    const double F = DielectricFresnel(1.5, std::cos(deg * kPi / 180));
    EXPECT_NEAR(g_weights[0], 1 - F, 1e-4);
    EXPECT_NEAR(g_weights[1], F, 1e-4);
    EXPECT_NEAR(g->Co[0], 1.0, 1e-4);  // white seen both ways: the shares add up
  }
  // Shadow transmission t (1 - (1 - c)^5), for the dielectric and both
  // glossy transmissive members (whose kt is the lerp of equal factors).
  for (const char *name : {"dielectric", "blurred dielectric", "glossy dielectric", "glossy glass"}) {
    KtShader t = Make(name);
    if (std::strncmp(name, "glossy", 6) == 0) {
      // Equal minimum and maximum make the drop-off irrelevant: wherever it lands, the factor is
      // 0.7.
      Set(t, "min transmission factor", 0.7f);
      Set(t, "max transmission factor", 0.7f);
    } else {
      Set(t, "transmission factor", 0.7f);
    }
    ASSERT_EQ(KiShaderReset(t), 0u);
    for (double c : {1.0, 0.5, 0.0}) {
      Point(std::acos(c) * 180 / kPi);
      // Set after Point, which clears it. The shader then answers through `g->weight` in place of
      // tracing rays, so the entry is run directly and no ray count is looked at.
      g->weight_only = 1;
      g->weight = 1;
      ASSERT_EQ(KvShaderPerformExecution(t, g, 3), 0u);
      // For c = 0.5 the expected weight is 0.7 * (1 - 0.5^5) = 0.7 * 0.96875 = 0.678; looking
      // straight on it is the full 0.7, and at grazing 0.
      EXPECT_NEAR(g->weight, 0.7 * (1 - std::pow(1 - c, 5)), 1e-5) << name << " c=" << c;
      EXPECT_EQ(g->N[2], 1.0f) << "normals restored";
    }
    g->weight_only = 0;
  }
}

TEST_F(AmberReflectanceTest, DielectricLobeIntegralIsTwoPiOverNPlusTwo) {
  KtShader s = Make("dielectric");
  for (double n : {1.0, 10.0, 100.0}) {
    // The exponent is the inverse of the roughness, so 1/n sets the exponent to n. For n = 10 the
    // integral should be 2 pi / 12 = 0.5236.
    Set(s, "roughness", static_cast<float>(1 / n));
    ASSERT_EQ(KiShaderReset(s), 0u);
    Point(20);
    KtFloat out = 0;
    ASSERT_EQ(KiShaderScatterIntegral(s, g, 0, g->unitI, &out), 0u);
    EXPECT_NEAR(out, 2 * kPi / (n + 2), 1e-5 * (2 * kPi / (n + 2))) << n;
  }
  // Scatter: only a request allowing reflection, transmission and the lobe draws.
  KtFloat dir[3], w[3];
  // `event` goes in as the set of allowed events and comes back as the one drawn, so it must be
  // filled again before each call.
  KtNat32 event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY;
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, g->unitI, dir, &event, w), 0u);
  EXPECT_EQ(event, 0u);
  event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION | KI_SCATTER_GLOSSY_ONLY;
  KiShaderScatter(s, g, nullptr, 0, g->unitI, dir, &event, w);
  // The draw is random, so either outcome is right; the Fresnel-weight bit may accompany it and is
  // masked off before comparing.
  EXPECT_TRUE((event & ~KI_SCATTER_FRESNEL_WEIGHT) == KI_SCATTER_SPECULAR_REFLECTION ||
              (event & ~KI_SCATTER_FRESNEL_WEIGHT) == KI_SCATTER_SPECULAR_TRANSMISSION)
      << std::hex << event;
}

TEST_F(AmberReflectanceTest, ConductorScatterDrawsByItsShares) {
  KtShader s = Make("conductor");
  KtFloat dir[3], w[3];
  Point(30);
  // Without prescatter: event 0, or the glossy event when the lobe is asked for.
  KtNat32 event = KI_SCATTER_ALLOW_REFLECTION;
  ASSERT_EQ(KiShaderScatter(s, g, nullptr, 0, g->unitI, dir, &event, w), 0u);
  EXPECT_EQ(event, 0u);
  event = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY;
  KiShaderScatter(s, g, nullptr, 0, g->unitI, dir, &event, w);
  EXPECT_EQ(event, 0x860000u);
  // The conductor is opaque, so a request that allows transmission alone ends in absorption.
  event = KI_SCATTER_ALLOW_TRANSMISSION;
  KiShaderScatter(s, g, nullptr, 0, g->unitI, dir, &event, w);
  EXPECT_EQ(event, KI_SCATTER_ABSORBED);
  // Only the mirror factor: every draw is the mirror event; none at all: absorbed.
  for (const char *a : {"ambient factor", "diffuse factor", "specular factor"}) Set(s, a, 0);
  // The changed factors must reach the uniforms before KiShaderPrescatter works out the shares
  // from them.
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(KiShaderPrescatter(s), 0u);
  // Index 13 is the "scatter data" row of the conductor's table; prescatter leaves its block there
  // and postscatter clears it.
  const auto *shares = static_cast<const KtFloat *>(KvShaderGetData(s)->args[13].value.ptr);
  ASSERT_NE(shares, nullptr);
  EXPECT_EQ(shares[0], 0.0f);
  EXPECT_EQ(shares[2], 0.0f);
  // One draw could hit the mirror event by chance. Twenty in a row, with the request filled again
  // each time, show that the zero factors get no share.
  for (int i = 0; i < 20; ++i) {
    event = KI_SCATTER_ALLOW_REFLECTION;
    KiShaderScatter(s, g, nullptr, 0, g->unitI, dir, &event, w);
    ASSERT_EQ(event, KI_SCATTER_MIRROR_REFLECTION);
    // A mirror at a +z normal just flips the z component of the direction.
    EXPECT_NEAR(dir[2], -g->unitI[2], 1e-6);
  }
  Set(s, "mirror factor", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);  // the uniforms refresh the block
  // Read through the pointer fetched before the reset, so the block has to be updated in place and
  // not replaced. With no factor left, its first share becomes 2 and the draw below is absorbed.
  EXPECT_EQ(shares[0], 2.0f);
  event = KI_SCATTER_ALLOW_REFLECTION;
  KiShaderScatter(s, g, nullptr, 0, g->unitI, dir, &event, w);
  EXPECT_EQ(event, KI_SCATTER_ABSORBED);
  ASSERT_EQ(KiShaderPostscatter(s), 0u);
  // The block is gone from the arguments after postscatter, so `shares` must not be read past this
  // point.
  EXPECT_EQ(KvShaderGetData(s)->args[13].value.ptr, nullptr);
}

// The metal's reflection between its minimum and maximum by the drop-off:
// type 3 takes the maximum factor and colour everywhere, type 4 the
// minimum; "colour drop off reflections" off at drop-off 1 weights the ray
// by the plain factor, on by the factor times the exact Fresnel reflectance.
// The GPU gets the type's (a, b) code.
TEST_F(AmberReflectanceTest, GlossyMetalLerpsByTheDropOff) {
  const double n[3] = {0.13764, 0.128079, 0.156556}, k[3] = {3.75633, 4.37743, 2.3437};
  KtShader s = Make("glossy metal");
  for (const char *a : {"ambient factor", "diffuse factor", "specular factor"}) Set(s, a, 0);
  Set(s, "min mirror factor", 0.2f);
  Set(s, "max mirror factor", 0.9f);
  // The two colours differ in separate channels, green for the minimum and red for the maximum, so
  // taking the wrong one shows up in `Co`.
  KtData low = kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 1), high = kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 1, 1);
  ASSERT_EQ(KiShaderSetArg(s, "min reflection colour", &low), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "max reflection colour", &high), 0u);
  SetEnum(s, "drop off direction", 8);  // the world's z: no camera here
  const double c = std::cos(30 * kPi / 180);
  for (KtNat32 type : {3u, 4u})
    for (bool tinted : {true, false}) {
      SCOPED_TRACE(testing::Message() << "type " << type << (tinted ? " tinted" : " plain"));
      SetEnum(s, "drop off type", type);
      KtData flag = kv_cell_boolean(tinted ? KI_TRUE : KI_FALSE);
      ASSERT_EQ(KiShaderSetArg(s, "colour drop off reflections", &flag), 0u);
      Point(30);
      Shade(s);
      ASSERT_EQ(g_weights.size(), 1u);
      const double km = type == 3 ? 0.9 : 0.2;
      const float *colour = type == 3 ? high.value.f : low.value.f;
      for (int i = 0; i < 3; ++i) {
        const double F = ComplexFresnel(n[i], k[i], c);
        // Only type 3 with the tint off drops the Fresnel term: its red is then 0.9 * 0.5 = 0.45.
        // Type 4 sits at the minimum end, where the metal's reflectance applies whatever the flag
        // says.
        const double weight = tinted || type == 4 ? km * F : km;
        EXPECT_NEAR(g->Co[i], weight * colour[i], 2e-4) << i;
      }
    }
  // Indexed by drop-off type. Types 1 and 5 share a code, so the GPU cannot tell them apart by
  // these two numbers.
  const float codes[6][2] = {{1, 1}, {1, 0}, {1, 2}, {0, 1}, {0, 0}, {1, 0}};
  for (KtNat32 type = 0; type < 6; ++type) {
    SetEnum(s, "drop off type", type);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtFloat *drop = KvShaderGetData(s)->uniforms[7].value.f;
    EXPECT_EQ(drop[0], codes[type][0]) << type;
    EXPECT_EQ(drop[1], codes[type][1]) << type;
    // The third component carries "curve parameter", still at its default here.
    EXPECT_FLOAT_EQ(drop[2], 0.5f);
  }
}

// Derived slots: the exponent 1/roughness (10000 below 0.0001), the index
// in effect (1.59144 for one below 1; the blurred glass's "Params0".w keeps
// 1 over the given value) and the predefined arguments the core reads.
TEST_F(AmberReflectanceTest, UniformsDeriveExponentIndexAndPredefinedArguments) {
  // 1 / 0.00005 would be 20000 and is held at 10000; 1 / 0.5 gives 2. The second loop's numbers
  // are the place of "roughness" in each member's arguments.
  for (auto [roughness, exponent] : {std::pair{0.00005f, 10000.0f}, {0.5f, 2.0f}})
    for (auto [name, at] : {std::pair{"blurred glass", 3}, {"glossy glass", 11}, {"conductor", 4},
                            {"blurred mirror", 4}}) {
      KtShader s = Make(name);
      KvShaderGetData(s)->args[at] = kv_cell_float(roughness);  // below the range, as set directly
      Set(s, "specular factor", 0.25f);  // a change, so the reset runs the uniforms
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_FLOAT_EQ(KvShaderGetData(s)->uniforms[0].value.f32, exponent) << name << " " << roughness;
    }
  KtData low = kv_cell_float(0.5f);
  for (const char *name : {"blurred glass", "blurred dielectric", "glossy dielectric", "dielectric"}) {
    KtShader s = Make(name);
    KtShaderData *d = KvShaderGetData(s);
    // The place of "refraction" differs by member: 4, 6 or 12 in the lists of Members().
    const KtNat32 refraction = std::string(name) == "blurred glass" ? 4 : std::string(name) == "blurred dielectric" ? 6
                               : std::string(name) == "dielectric" ? 6 : 12;
    d->args[refraction] = low;  // below the range, as set directly
    Set(s, "specular factor", 0.3f);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(d->uniforms[1].value.f32, 1.59144f) << name;
    KtData kd{}, kt{};
    ASSERT_EQ(KiShaderGetArg(s, "reflectance kd", &kd), 0u);
    ASSERT_EQ(KiShaderGetArg(s, "reflectance kt", &kt), 0u);
    if (std::string(name) == "blurred glass") {
      // The fourth component is 1 / 0.5 = 2, from the value as given, while slot 1 above already
      // holds the replacement 1.59144.
      EXPECT_FLOAT_EQ(d->uniforms[4].value.f[3], 2.0f);
      EXPECT_FLOAT_EQ(kd.value.f32, 0.7f);  // 1 - specular
      EXPECT_FLOAT_EQ(kt.value.f32, 0.9f);
    } else if (std::string(name) != "glossy dielectric") {
      EXPECT_FLOAT_EQ(kt.value.f32, 0.9f) << name;
    }
  }
}

// Seen from inside past the critical angle nothing refracts: the blurred
// dielectric reflects with its whole mirror factor, the blurred glass
// with its transmission factor; below it neither reflects.
TEST_F(AmberReflectanceTest, InsideTheSolidOnlyTotalReflectionReflects) {
  for (const char *name : {"blurred dielectric", "blurred glass"}) {
    KtShader s = Make(name);
    Set(s, "specular factor", 0);
    // The mirror and transmission factors differ so that the weight of the totally reflected ray
    // tells which of them was used.
    Set(s, "mirror factor", 0.3f);
    Set(s, "transmission factor", 0.6f);
    Set(s, "refraction", 1.5f);
    const bool glass = std::string(name) == "blurred glass";
    Point(60, true);  // past asin(1/1.5) = 41.8 degrees
    Shade(s);
    ASSERT_EQ(g_weights.size(), 1u) << name;
    EXPECT_NEAR(g_weights[0], glass ? 0.6 : 0.3, 1e-6) << name;
    EXPECT_NEAR(g->Co[0], glass ? 0.6 : 0.3, 1e-6) << name;
    Point(20, true);
    Shade(s);
    ASSERT_EQ(g_weights.size(), 1u) << name << ": the refracted ray alone";
    // The ray leaves the solid, hence the relative index 1/1.5. F is about 0.042 at 20 degrees, so
    // the dielectric passes about 0.575, while the glass passes its whole 0.6 without a Fresnel
    // share.
    const double F = DielectricFresnel(1 / 1.5, std::cos(20 * kPi / 180));
    EXPECT_NEAR(g->Co[0], glass ? 0.6 : 0.6 * (1 - F), 1e-5) << name;
  }
}

// ---- the sample budget ----

// Rays per term for each setting against the render-wide control: one ray
// whenever the quality in effect is 0 (or the blur too small to see); at
// a quality whose threshold never converges the whole budget, 2001 (1000
// in preview).
TEST_F(AmberReflectanceTest, BlurQualityInEffectDecidesTheRays) {
  // `settings` chooses the quality in effect: 0 multiplies the shader's own value by the control,
  // 1 takes the own value and 2 the control. Own 10 with control 0 therefore gives one ray under
  // settings 0 and the full budget under settings 1.
  struct Case {
    KtNat32 settings;
    float own, control, blur;
    bool preview;
    size_t rays;
  } cases[] = {
      {0, 10, 0, 0.3f, false, 1},    {0, 0, 10, 0.3f, false, 1},     {0, 1, 10, 0.3f, false, 2001},
      {1, 10, 0, 0.3f, false, 2001}, {1, 10, 0, 0.3f, true, 1000},   {1, 10, 0, 0.0000005f, false, 1},
      {2, 0, 10, 0.3f, false, 2001}, {2, 10, 0, 0.3f, false, 1},     {1, 20, 0, 0.3f, false, 2001},
  };
  // One member of each family is enough to cover both spellings, "quality" and "blur quality", and
  // both slot layouts.
  for (const char *name : {"blurred conductor", "glossy mirror"}) {
    KtShader s = Make(name);
    const bool glossy = std::strncmp(name, "glossy", 6) == 0;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << name << " settings " << c.settings << " own " << c.own << " control "
                                      << c.control << " blur " << c.blur << (c.preview ? " preview" : ""));
      SetQuality(c.control);
      SetEnum(s, "blur quality settings", c.settings);
      // Capped at 10 before it is set, so the case with own 20 arrives as 10 and must behave like
      // the one with own 10.
      Set(s, glossy ? "blur quality" : "quality", std::min(c.own, 10.0f));
      Set(s, "blur factor", c.blur);
      Point(20);
      Shade(s, c.preview);
      EXPECT_EQ(g_weights.size(), c.rays);
      const KtNat32 slot = glossy ? 2 : 3;
      // Slot 2 or 3 holds the quality in effect, not the argument: own 1 times control 10 gives
      // 10, and a blur below 1e-6 gives 0 whatever the qualities say.
      const float expected = c.blur < 1e-6f ? 0 : std::min(10.0f, c.settings == 0 ? c.own * c.control
                                                                  : c.settings == 1 ? c.own : c.control);
      EXPECT_FLOAT_EQ(KvShaderGetData(s)->uniforms[slot].value.f32, expected);
    }
  }
  SetQuality(0);
}

// The control moving after the uniforms ran takes effect at the next point.
TEST_F(AmberReflectanceTest, AMovedControlRebuildsTheTableOnce) {
  KtShader s = Make("blurred mirror");
  Set(s, "blur factor", 0.3f);
  // Settings 2 make the control the sole source of the quality, so moving it is the one thing that
  // can change the ray count below.
  SetEnum(s, "blur quality settings", 2);
  SetQuality(0);
  Point(20);
  Shade(s);
  EXPECT_EQ(g_weights.size(), 1u);
  SetQuality(10);
  // Cleared by hand, because Shade would reset the shader first and the point is to run the entry
  // without a reset.
  g_weights.clear();
  ASSERT_EQ(KvShaderPerformExecution(s, g, 3), 0u);  // no reset: the shading call sees the control
  EXPECT_EQ(g_weights.size(), 2001u);
  EXPECT_EQ(KvShaderGetData(s)->uniforms[2].value.f32, 10.0f) << "the slot follows";
  auto *record = static_cast<GlossyRecord *>(KvShaderGetData(s)->uniforms[1].value.ptr);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->retired, nullptr) << "the replaced table is kept until the next uniforms call";
  Set(s, "blur factor", 0.31f);  // a change, so the reset runs the uniforms
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Reads the same record pointer as before the reset, so the uniforms call has to keep the record
  // and free just the retired table.
  EXPECT_EQ(record->retired, nullptr);
  SetQuality(0);
}

// Render threads shading one instance while the control moves between
// qualities: each call samples by a whole published table (TSan checks the
// record), and the counts stay within the budgets.
TEST_F(AmberReflectanceTest, ThreadsShareTheGlossyRecord) {
  GlossyRecord *r = kv_am_glossy_create(2000, 40);
  ASSERT_NE(r, nullptr);
  // Starts with quality 0; the threads then move it between 0.5 and 10.
  kv_am_glossy_set(r, 0.3f, 0);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number is part of the parity, so in the same round neighbouring threads ask
        // for different qualities and the table keeps being replaced while others read it.
        kv_am_glossy_refresh(r, (i + t) % 2 ? 10.0f : 0.5f, nullptr);
        GlossySnapshot s;
        if (!kv_am_glossy_snapshot(r, t % 2, s)) ++bad;
        const kt_si_glossy_data *table = s.handle.data->state;
        // The snapshot itself says which of the two counts applies, so both are read from one
        // table and cannot come from two different states.
        const KtNat32 n = s.handle.half_budget ? table->half_samples : table->samples;
        if (n == 0 || n > 2001) ++bad;
      }
    });
  // The threads hold the record by reference, so they must end before `bad` is read and the record
  // is destroyed.
  for (auto &t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  kv_am_glossy_destroy(r);
}

// A white furnace: every ray sees white and no light shines, so what a
// point returns is the energy it passes on. The glossy dielectric with
// unit factors splits by (1 - F) and F; sampled or not, each glossy term is
// a mean of white samples, so the sum is 1 up to float rounding (no Monte
// Carlo error to allow for; 2 % is the bound asked). Seen from inside the
// reflection is dropped but for total internal reflection, so there what
// passes is 1 - F below the critical angle and everything past it.
TEST_F(AmberReflectanceTest, GlossyDielectricKeepsTheEnergyOfAWhiteFurnace) {
  KtShader s = Make("glossy dielectric");
  for (const char *a : {"ambient factor", "diffuse factor", "specular factor"}) Set(s, a, 0);
  // With minimum and maximum at 1 the drop-off has no effect; the colours are white by default, so
  // no light is lost to tint either.
  for (const char *a : {"min transmission factor", "max transmission factor", "min mirror factor", "max mirror factor"})
    Set(s, a, 1);
  Set(s, "refraction", 1.5f);
  Set(s, "blur factor", 0.3f);
  SetEnum(s, "blur quality settings", 1);
  Set(s, "blur quality", 0.5f);
  for (bool inside : {false, true})
    for (int deg = 0; deg <= 85; deg += 5) {
      Point(deg, inside);
      Shade(s);
      // Without sampling there would be at most two rays, the refracted and the reflected one, so
      // more than two proves that the blur was in use.
      EXPECT_GT(g_weights.size(), 2u) << "sampled";
      const double F = DielectricFresnel(1 / 1.5, std::cos(deg * kPi / 180));
      // From outside the total is 1 and F is not used, which is why the index above is the one for
      // a ray inside. From inside the refracted share 1 - F is left up to 40 degrees; from 45 on F
      // is 1 and total reflection returns everything.
      const double energy = inside && F < 1 ? 1 - F : 1;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], energy, 0.02) << deg << (inside ? " inside" : "");
    }
}

// Without memory for the glossy record the load leaves the slot null: the
// record's creation fails cleanly at every allocation, and an instance
// without one shades its lit part and adds no reflection.
TEST_F(AmberReflectanceTest, AMissingGlossyRecordAddsNoReflection) {
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    GlossyRecord *r = nullptr;
    // Only the creation runs under the armed allocator. On the rounds where it fails `r` stays
    // null, so the destroy call below also has to accept null.
    run.Armed([&] {
      r = kv_am_glossy_create(2000, 40);
      return r ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    kv_am_glossy_destroy(r);
  });
  for (const char *name : {"blurred conductor", "glossy mirror", "blurred glass", "glossy dielectric"}) {
    KtShader s = Make(name);
    ASSERT_EQ(KiShaderReset(s), 0u);
    KtShaderData *d = KvShaderGetData(s);
    // The record pointer's place in each member's uniform list: behind the colours for the
    // conductor, behind one float for the mirror, behind two for the transmissive pair.
    const KtNat32 slot = std::string(name) == "blurred conductor" ? 4 : std::string(name) == "glossy mirror" ? 1 : 2;
    auto *r = static_cast<GlossyRecord *>(d->uniforms[slot].value.ptr);
    ASSERT_NE(r, nullptr) << name;
    // Done after a first reset, so that the reset inside Shade finds no changed argument and
    // leaves the slot as it is.
    d->uniforms[slot].value.ptr = nullptr;  // as after a failed load
    Point(20);
    Shade(s);
    EXPECT_TRUE(g_weights.empty()) << name;
    EXPECT_TRUE(std::isfinite(g->Co[0])) << name;
    // Handed back so that the instance can release its record when it is destroyed.
    d->uniforms[slot].value.ptr = r;
  }
}

// ---- the mirror as a reflection catcher ----

TEST_F(AmberReflectanceTest, BlurredMirrorCatchesReflectionsOverTheBackground) {
  KtShader s = Make("blurred mirror");
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiShaderSetArg(s, "reflect environment", &off), 0u);
  Set(s, "mirror factor", 0.5f);
  // Nested in a shadow catcher: "Co" blended towards the reflection.
  Point(10);
  for (int i = 0; i < 3; ++i) g->Co[i] = 0.2f;
  // Set after Point, which would clear it. The later Shade calls run without Point, so the flag
  // holds until the test changes it.
  g->nested = 1;
  Shade(s);
  // A blend by the mirror factor and not a sum: 0.2 + 0.5 * 0.8 = 0.6.
  EXPECT_NEAR(g->Co[0], 0.2f + 0.5f * (1 - 0.2f), 1e-6);
  // A miss leaves it as it came.
  g_hit = false;
  for (int i = 0; i < 3; ++i) g->Co[i] = 0.2f;
  Shade(s);
  EXPECT_NEAR(g->Co[0], 0.2f, 1e-6);
  // Not nested, no background: black base.
  g->nested = 0;
  Shade(s);
  // `Co` still came in as 0.2, so the exact 0 shows that the surface colour is ignored when the
  // catcher is not nested.
  EXPECT_EQ(g->Co[0], 0.0f);
  g_hit = true;
  Shade(s);
  // Over the black base the blend leaves the reflection alone, 0.5 * 1.
  EXPECT_NEAR(g->Co[0], 0.5f, 1e-6);
}

// Stand-ins for the wireframe and standard renderers: their executes run
// the test's shading, so that the execute in progress is theirs.
std::function<void()> g_during;
// Runs the test's lambda while the engine considers this module's execute to be in progress. It
// does nothing when none is set.
KtStatus RunDuring(KtNat32) noexcept {
  if (g_during) g_during();
  return KI_STATUS_OK;
}
KtStatus Started() noexcept { return KI_STATUS_OK; }
const KtModuleDescriptor kFakeWireframe = {
    .id = KI_MODULE_WIREFRAME, .name = "fakewire", .initialise = Started, .execute = RunDuring};
const KtModuleDescriptor kFakeScanLine = {
    .id = KI_MODULE_STANDARD_RENDERER, .name = "fakescan", .initialise = Started, .execute = RunDuring};

class AmberCatcherTest : public AmberReflectanceTest {
 protected:
  void InstallModules() override {
    AmberReflectanceTest::InstallModules();
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<kFakeWireframe>), 0u);
    ASSERT_EQ(KiInstallModule(velum_test::FakeModuleEntry<kFakeScanLine>), 0u);
  }
  void TearDown() override {
    // The lambda captures locals of the test by reference, so it must not outlive the test body.
    g_during = nullptr;
    AmberReflectanceTest::TearDown();
  }
};

// Under the wireframe and standard scan-line renders the catcher's base is
// black; in any other it is the background the background shader leaves
// in "Cb" (none here: black too, so a plain background is set).
TEST_F(AmberCatcherTest, TheCatchersBaseIsBlackUnderTheWireframeAndScanLineRenders) {
  KtShader s = Make("blurred mirror");
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiShaderSetArg(s, "reflect environment", &off), 0u);
  Set(s, "mirror factor", 0.5f);
  g_hit = false;  // nothing reflected: the base alone shows
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  ASSERT_NE(sky, nullptr);
  KtData blue = kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0.3f, 0.5f);
  ASSERT_EQ(KiShaderSetArg(sky, "colour", &blue), 0u);
  ASSERT_EQ(KiShaderReset(sky), 0u);
  ASSERT_EQ(KiBackgroundSet(sky), 0u);
  // 0 stands for shading called directly, with no execute in progress; that is the one case in
  // which the background should show.
  for (KtNat32 execute : {0u, KI_EXECUTE_WIREFRAME, KI_EXECUTE_STANDARD_RENDERER_FLAT,
                          KI_EXECUTE_STANDARD_RENDER_LAST}) {
    SCOPED_TRACE(testing::Message() << std::hex << execute);
    Point(10);
    // Point is called outside, and only the shading is put off until the execute runs.
    g_during = [&] { Shade(s); };
    if (execute) {
      EXPECT_EQ(KiExecute(execute), 0u);
    } else {
      g_during();
    }
    // Blue is checked because it is the strongest channel of the sky, 0.5, and so the furthest
    // from the black base.
    EXPECT_FLOAT_EQ(g->Co[2], execute ? 0.0f : 0.5f);
  }
  // The background is unset before the shader is destroyed, so the engine does not keep a pointer
  // to a dead shader.
  KiBackgroundSet(nullptr);
  KiShaderDestroy(sky);
}

// ---- GPU texts ----

TEST_F(AmberReflectanceTest, TheGlslTextsPassTheReferenceCompiler) {
  std::ifstream in(std::string(VELUM_AMBER_TEST_DIR) + "/gpu_prelude.glsl"),
      library(std::string(VELUM_AMBER_DROP_OFF_GLSL));
  std::stringstream prelude;
  prelude << in.rdbuf() << library.rdbuf();
  ASSERT_FALSE(prelude.str().empty());
  for (const Member &m : Members()) {
    KtShader s = Make(m.name);
    const char *text = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
    // The spaces become underscores in the next line, so "glossy metal" gives
    // ki_shader_function_glossy_metal_reflectance, the name the text must define.
    std::string fn = std::string("ki_shader_function_") + m.name + "_reflectance";
    for (char &c : fn) c = c == ' ' ? '_' : c;
    const bool transmissive = m.globals.size() == 7 && std::string(m.globals[5]) == "inside_solid";
    // A shader function alone does not link; this adds the `main` that calls it. The transmissive
    // texts take an alpha argument after the colour, the opaque ones do not.
    const std::string call = transmissive ? "void main() { vec3 Co = vec3(1.0); float Alpha = 1.0; " + fn +
                                                "(Co, Alpha, View, Normal); gl_FragColor = vec4(Co, Alpha); }\n"
                                          : "void main() { vec3 Co = vec3(1.0); " + fn +
                                                "(Co, View, Normal); gl_FragColor = vec4(Co, 1.0); }\n";
    std::string path = testing::TempDir() + "/amber_" + fn + ".frag";
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before the validator opens it.
    std::ofstream(path) << prelude.str() << text << call;
    // The `-l` makes the validator link too, which catches a call to an undefined function. The
    // shell also returns non-zero when the tool is not installed, so the test needs it on the
    // path.
    EXPECT_EQ(std::system(("glslangValidator -l '" + path + "' >/dev/null").c_str()), 0) << path;
    std::remove(path.c_str());
  }
}

// ---- "lit appearance" ----

// The self-illumination (uniform slot 0) each unit gives, against the lux
// the unit stands for turned into a colour by the photometric conversion
// (the units' square scale 1: the scene's units are the default).
TEST_F(AmberReflectanceTest, LitAppearanceGlowsByItsIntensityUnits) {
  velum_test::DiagnosticRecorder recorder;
  struct Case {
    const char *what;
    KtNat32 units;
    float intensity, area, bounds, size;
    double lux;         // 0: the empirical I times the colour
    bool warned = false;
  };
  // The lumen units divide by an area, taken from the area, bounds or size argument that is given:
  // 10 lumen over 2 give 5 lux, and 3 kilolumen over 3 give 1000. With none given the area counts
  // as 1 and the warning is expected.
  const Case cases[] = {
      {"lumen over an area of 2", 3, 10, 2, 0, 0, 5},
      {"kilolumen over the unit cube's bounds (area 3)", 4, 3, 0, 1, 0, 1000},
      {"lumen over a size of 2 (area 3.236068)", 3, 3.236068f, 0, 0, 2, 1},
      {"lux", 5, 7, 0, 0, 0, 7},
      {"kilolux", 6, 0.5f, 0, 0, 0, 500},
      {"footcandle", 8, 1, 0, 0, 0, 10.76391},
      {"lumen over nothing: the area 1 and warning 106", 3, 4, 0, 0, 0, 4, true},
      {"empirical", 0, 2, 0, 0, 0, 0},
  };
  const KtFloat colour[3] = {1, 0.5f, 0.25f};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader s = Make("lit appearance");
    SetEnum(s, "light intensity units", c.units);
    Set(s, "light intensity", c.intensity);
    KtData cell = kv_cell_triple(KI_TYPE_COLOUR, colour[0], colour[1], colour[2]);
    ASSERT_EQ(KiShaderSetArg(s, "light colour", &cell), 0u);
    Set(s, "object area", c.area);
    Set(s, "object size", c.size);
    KtData box{};
    box.type = KI_TYPE_BOUNDS;
    // Bounds hold a low and a high value for each axis in turn. The low ones stay 0 from the
    // initialisation, so `bounds` 0 is an empty box.
    for (int k = 0; k < 3; ++k) box.value.f[2 * k + 1] = c.bounds;  // 0..bounds on each axis
    ASSERT_EQ(KiShaderSetArg(s, "object bounds", &box), 0u);
    // Cleared just before the reset, so the count below covers the warnings of this case alone.
    velum_test::DiagnosticRecorder::Seen().clear();
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtFloat *self = static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[0].value.f;
    KtFloat want[3];
    if (c.lux > 0) {
      ASSERT_EQ(KiPhotoConvertToRadio(KtFloat(c.lux), colour, want), 0u);
    } else {
      for (int k = 0; k < 3; ++k) want[k] = c.intensity * colour[k];
    }
    // A relative tolerance, with a small absolute part for channels near 0.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(self[k], want[k], 1e-5 * std::fabs(want[k]) + 1e-7) << k;
    EXPECT_EQ(recorder.With(106).size(), c.warned ? 1u : 0u);
  }
  // No intensity, or a black light: no glow in any unit.
  for (KtNat32 units : {0u, 3u, 5u}) {
    KtShader s = Make("lit appearance");
    SetEnum(s, "light intensity units", units);
    Set(s, "light intensity", 0);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtFloat *self = static_cast<KtShaderData *>(KiShaderGetData(s))->uniforms[0].value.f;
    EXPECT_EQ(self[0] + self[1] + self[2], 0.0f) << units;
  }
}

// Seen from outside, its light is the dielectric's with the same factors
// plus the surface colour times the glow; from inside (where it keeps its
// normals) only the refracted ray is traced; a specular factor 0 clears
// flag word 8's bit 0; a refraction below 1 is taken as 1.59144.
TEST_F(AmberReflectanceTest, LitAppearanceIsTheDielectricsLightPlusItsGlow) {
  KtShader lit = Make("lit appearance"), dielectric = Make("dielectric");
  // Equal factors on both shaders leave the glow as their only difference.
  for (KtShader s : {lit, dielectric}) {
    Set(s, "ambient factor", 0.2f);
    Set(s, "diffuse factor", 0.3f);
    Set(s, "specular factor", 0.4f);
    Set(s, "transmission factor", 0.6f);
    Set(s, "mirror factor", 0.7f);
    Set(s, "roughness", 0.05f);
    Set(s, "refraction", 1.4f);
  }
  Set(lit, "light intensity", 0.5f);
  for (int deg : {0, 40, 75}) {
    SCOPED_TRACE(deg);
    Point(deg);
    // A green of 0.5 shows that the glow is scaled by the surface colour: green gains 0.25, where
    // red and blue gain 0.5.
    g->Co[1] = 0.5f;
    Shade(dielectric);
    // Copied out because the next Point and Shade overwrite `Co`.
    const KtFloat base[3] = {g->Co[0], g->Co[1], g->Co[2]};
    Point(deg);
    g->Co[1] = 0.5f;
    Shade(lit);
    const KtFloat C[3] = {1, 0.5f, 1};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(g->Co[k], base[k] + C[k] * 0.5f, 1e-6) << k;
  }
  Point(0, true);
  Shade(lit);
  EXPECT_EQ(g_weights.size(), 1u) << "from inside: the refracted ray alone";
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(lit))->flags[8] & 1u, 1u);
  Set(lit, "specular factor", 0);
  ASSERT_EQ(KiShaderReset(lit), 0u);
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(lit))->flags[8] & 1u, 0u);
  KtData below = kv_cell_float(0.5f);  // written past its range, as an old file may
  static_cast<KtShaderData *>(KiShaderGetData(lit))->args[6] = below;
  KtData entry{};
  ASSERT_EQ(KiShaderGetEntry(lit, KI_SHADER_ENTRY_UNIFORMS, &entry), 0u);
  // The uniforms entry is called directly: the write into `args` bypassed the setter, so a reset
  // would have no change to act on.
  reinterpret_cast<KtStatus (*)(KtShaderData *)>(entry.value.func)(static_cast<KtShaderData *>(KiShaderGetData(lit)));
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(lit))->uniforms[2].value.f32, 1.59144f);
}

// The "decal" reflectance: its parameters and their older versions, four
// internal slots, the globals it declares, its default flag words and its
// class capability; its shader parts are held to their classes.
TEST_F(AmberReflectanceTest, TheDecalRegistersItsTables) {
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "decal");
  ASSERT_NE(p, nullptr);
  const char *parts[] = {"selector",          "decal texture space", "base displacement", "decal displacement",
                         "base transparency", "decal transparency",  "base colour",       "decal colour",
                         "base reflectance",  "decal reflectance"};
  std::vector<Param> rows;
  // The ten parts appear twice, at uids 58 to 67 in the current version and 70 to 79 in the older
  // one. With the second "transparency mode" that makes 11 older rows, the number of histories
  // expected below.
  for (KtNat32 i = 0; i < 10; ++i) rows.push_back({parts[i], 58 + i, 1, V6, 0, 0});
  rows.push_back({"keep base texture space", 68, 1, V5, 0, 1});
  rows.push_back({"transparency mode", 69, 1, V6, 0, 2});
  rows.push_back({"reflectance kd", 5, 5, V5, 0, 0});
  rows.push_back({"reflectance kt", 6, 5, V5, 0, 0});
  for (KtNat32 i = 0; i < 10; ++i) rows.push_back({parts[i], 70 + i, 1, V5, 0, 0});
  rows.push_back({"transparency mode", 80, 1, V5, 0, 2});
  KtCollection params = Collection(p, "KVD:parameters");
  ASSERT_EQ(Count(params), rows.size());
  for (KtNat32 i = 0; i < rows.size(); ++i) {
    const Param &r = rows[i];
    SCOPED_TRACE(testing::Message() << "#" << i << " " << r.name);
    KtParameterDef d = Element(params, i);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, r.name);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
    // The type follows from the position: 0 to 9 and 14 to 23 are shader parts, 10 is the boolean,
    // 11 and 24 are the enumerations, and 12 and 13 are the float arguments kd and kt.
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32,
              i < 10 || (i >= 14 && i < 24) ? KtNat32(KI_TYPE_SHADER)
              : i == 10                     ? KtNat32(KI_TYPE_BOOLEAN)
              : i == 11 || i == 24          ? KtNat32(KI_TYPE_ENUM)
                                            : KtNat32(KI_TYPE_FLOAT));
    EXPECT_FLOAT_EQ(FirstComponent(Item(d, KI_PARAM_ITEM_DEFAULT)), r.fallback);
  }
  EXPECT_EQ(Count(Collection(p, "KVD:histories")), 11u);
  KtCollection uniforms = Collection(p, "KVD:uniforms");
  const KtNat32 types[] = {KI_TYPE_BOOLEAN, KI_TYPE_BOOLEAN, KI_TYPE_FLOAT, KI_TYPE_FLOAT};
  ASSERT_EQ(Count(uniforms), 4u);
  for (KtNat32 i = 0; i < 4; ++i) {
    KtParameterDef d = Element(uniforms, i);
    EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, "Unnamed") << i;
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, 256u) << i;
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, types[i]) << i;
    EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, i);
  }
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "decal");
  ASSERT_NE(s, nullptr);
  for (const char *global : {"Co", "To", "P", "N", "s", "t", "dPds", "dPdt", "alpha", "ds", "dt", "inside_shadow",
                             "glob_kt"})
    EXPECT_TRUE(KiShaderGetGlobalUse(s, global)) << global;
  const KtNat32 flags[5] = {3, 3, 4, 35, 16};
  for (KtNat32 i : {0u, 2u, 3u, 4u}) {  // word 1 is the uniforms entry's
    KtNat32 word = ~0u;
    ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
    // Only the low byte of each word is compared.
    EXPECT_EQ(word & 0xffu, flags[i]) << "word " << i;
  }
  KtBoolean has = KI_FALSE;
  ASSERT_EQ(KiShaderHasCapability(s, 1, &has), 0u);
  EXPECT_TRUE(has);
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain"), cut = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  ASSERT_TRUE(colour && cut);
  KtData part = kv_cell_pointer(KI_TYPE_SHADER, colour);
  // The cell's type is the same for the refused and the accepted calls; what the setter has to
  // look at is the class of the shader it points to.
  EXPECT_NE(KiShaderSetArg(s, "selector", &part), 0u) << "a colour is no selector";
  EXPECT_EQ(KiShaderSetArg(s, "base colour", &part), 0u);
  part.value.ptr = cut;
  EXPECT_EQ(KiShaderSetArg(s, "selector", &part), 0u);
  // The decal goes first, as it still refers to the two shaders set as its parts.
  KiShaderDestroy(s);
  KiShaderDestroy(colour);
  KiShaderDestroy(cut);
}

}  // namespace
