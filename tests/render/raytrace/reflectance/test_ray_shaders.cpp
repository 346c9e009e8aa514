// The mirror and glass shaders of module 139: what they register (the
// parameter tables, histories, uniforms, globals, flags and GPU texts,
// which glslangValidator compiles), what they trace (a mirror shows a
// checker along the closed-form reflection; a glass slab of index 1.5
// shifts a 30° ray by d sin(θ − θr) / cos θr and turns back past the
// critical angle), the uniforms they write, and the scatter shares they
// draw by (counted against the factors' closed form).
//
// A recording ray shader stands in for the ray tracer behind the shading
// module's ray call-back: it keeps every ray asked for and answers from a
// scene the test gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/parameter.h"
#include "ki/ray_shaders.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/collection.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

struct Ray {
  KtInt32 kind;
  KtFloat origin[3], direction[3];
  KtDouble weight;
};
std::vector<Ray> g_rays;
// The scene: the colour along a ray and whether it hit; null hits nothing.
std::function<bool(const KtFloat *origin, const KtFloat *direction, KtFloat *colour)> g_scene;

KtInt32 RecordingShade(KtFloat *colour, KtInt32 kind, const KtFloat *origin, const KtFloat *direction,
                        KtDouble weight) {
  Ray r{kind, {}, {}, weight};
  for (int i = 0; i < 3; ++i) r.origin[i] = origin[i], r.direction[i] = direction[i];
  g_rays.push_back(r);
  colour[0] = colour[1] = colour[2] = 0;
  return g_scene && g_scene(origin, direction, colour) ? 1 : 0;
}

class RayShadersTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES, KI_MODULE_SHADING, KI_MODULE_RAY_SHADERS}), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->Pw, nullptr);
    ASSERT_NE(g->N, nullptr);
    saved_shade_ = KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, reinterpret_cast<void *>(&RecordingShade)), 0u);
    g_rays.clear();
    g_scene = nullptr;
  }
  void TearDown() override {
    for (KtShader s : shaders_) KiShaderDestroy(s);
    KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, saved_shade_);
    g_scene = nullptr;
    EngineTest::TearDown();
  }
  KtShader Make(const char *name, std::initializer_list<std::pair<const char *, float>> floats = {}) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    shaders_.push_back(s);
    for (auto [arg, value] : floats) Set(s, arg, value);
    return s;
  }
  static void Set(KtShader s, const char *arg, float value) {
    KtData cell = kv_cell_float(value);
    EXPECT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
  }
  // The shading point: where, its normal (shading and geometric), the unit
  // incoming direction, inside a solid or not; "Co" white.
  void Point(const std::vector<float> &Pw, const std::vector<float> &N, const std::vector<float> &I, bool inside) {
    for (int i = 0; i < 3; ++i) {
      g->Pw[i] = Pw[i], g->N[i] = g->Ng[i] = N[i], g->unitI[i] = g->I[i] = I[i];
      g->Co[i] = 1;
    }
    g->inside_solid = inside ? 1 : 0;
    g->nested = 0;
  }
  static KtData *Args(KtShader s) { return KvShaderGetData(s)->args; }
  static KtData *Uniforms(KtShader s) { return KvShaderGetData(s)->uniforms; }

  KtShaderGlobals *g = nullptr;

 private:
  void *saved_shade_ = nullptr;
  std::vector<KtShader> shaders_;
};

// ---- registration ----

KtParameterDef Definition(KtShaderPrototype p, KtNat32 i) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, "KVD:parameters", nullptr, &cell), 0u);
  void *e = nullptr;
  EXPECT_EQ(KiCollectionGetElement(static_cast<KtCollection>(cell.value.ptr), KI_INDEX_INSERTION, i, &e), 0u);
  return static_cast<KtParameterDef>(e);
}

KtNat32 Count(KtShaderPrototype p, const char *collection) {
  KtData cell{};
  EXPECT_EQ(KiShaderPrototypeGetArg(p, collection, nullptr, &cell), 0u);
  KtNat32 n = 0;
  EXPECT_EQ(KiCollectionGetCount(static_cast<KtCollection>(cell.value.ptr), KI_INDEX_INSERTION, &n), 0u);
  return n;
}

KtData Item(KtParameterDef d, KtNat32 item) {
  KtData cell{};
  EXPECT_EQ(KiParameterEnquire(d, item, &cell), 0u);
  return cell;
}

struct ParamRow {
  const char *name;
  KtNat32 uid, flags, type, version, used_std;  // used_std: the standard uid a clone carries
  float fallback;
};

// Both tables as the shaders define them; the standard
// definitions taken as they are keep the dictionary's flags and version.
const ParamRow kMirrorTable[] = {
    {"ambient factor", 58, 1, KI_TYPE_FLOAT, 0x6000300, 10006, 0.1f},
    {"diffuse factor", 59, 1, KI_TYPE_FLOAT, 0x6000300, 10007, 0.1f},
    {"specular factor", 60, 1, KI_TYPE_FLOAT, 0x6000300, 10008, 0.8f},
    {"mirror factor", 10009, 2, KI_TYPE_FLOAT, 0x6000300, 0, 0.8f},
    {"roughness", 62, 1, KI_TYPE_FLOAT, 0x6000300, 10005, 0.0625f},
    {"reflect environment", 63, 1, KI_TYPE_BOOLEAN, 0x8020300, 0, 1},
    {"reflectance kd", 5, 5, KI_TYPE_FLOAT, 0x5060300, 0, 0},
    {"reflectance kt", 6, 5, KI_TYPE_FLOAT, 0x5060300, 0, 0},
    {"scatter data", 14, 5, KI_TYPE_GENERIC_PTR, 0x5060300, 0, 0},
    {"ambient factor", 64, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.1f},
    {"diffuse factor", 65, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.1f},
    {"specular factor", 66, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.8f},
    {"mirror factor", 67, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.8f},
    {"roughness", 68, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.0625f},
};
const ParamRow kGlassTable[] = {
    {"specular factor", 10008, 2, KI_TYPE_FLOAT, 0x6000300, 0, 0.5f},
    {"transmission factor", 10010, 2, KI_TYPE_FLOAT, 0x6000300, 0, 0.9f},
    {"mirror factor", 60, 1, KI_TYPE_FLOAT, 0x6000300, 10009, 0.1f},
    {"roughness", 10005, 2, KI_TYPE_FLOAT, 0x6000300, 0, 0.1f},
    {"refraction", 62, 1, KI_TYPE_FLOAT, 0x5060300, 0, 1.59144f},
    {"reflectance kd", 5, 5, KI_TYPE_FLOAT, 0x5060300, 0, 0},
    {"reflectance kt", 6, 5, KI_TYPE_FLOAT, 0x5060300, 0, 0},
    {"scatter data", 14, 5, KI_TYPE_GENERIC_PTR, 0x5060300, 0, 0},
    {"specular factor", 63, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.5f},
    {"transmission factor", 64, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.9f},
    {"mirror factor", 65, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.1f},
    {"roughness", 66, 1, KI_TYPE_FLOAT, 0x5060300, 0, 0.1f},
};

TEST_F(RayShadersTest, BothRegisterTheirParameterTables) {
  const struct {
    const char *name;
    std::vector<ParamRow> rows;
  } shaders[] = {{"mirror", {std::begin(kMirrorTable), std::end(kMirrorTable)}},
                 {"glass", {std::begin(kGlassTable), std::end(kGlassTable)}}};
  for (const auto &sh : shaders) {
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, sh.name);
    ASSERT_NE(p, nullptr) << sh.name;
    for (KtNat32 i = 0; i < sh.rows.size(); ++i) {
      const ParamRow &r = sh.rows[i];
      SCOPED_TRACE(testing::Message() << sh.name << " #" << i << " " << r.name);
      KtParameterDef d = Definition(p, i);
      ASSERT_NE(d, nullptr);
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, r.name);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_UID).value.n32, r.uid);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, r.flags);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, r.type);
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_VERSION).value.n32, r.version);
      const KtData fallback = Item(d, KI_PARAM_ITEM_DEFAULT);
      if (r.type == KI_TYPE_FLOAT) {
        EXPECT_EQ(fallback.value.f32, r.fallback);
      } else if (r.type == KI_TYPE_BOOLEAN) {
        EXPECT_EQ(fallback.value.boolean != 0, r.fallback != 0);
      }
      KtData used{};
      KiParameterGetArg(d, "KVD:used std param uid", nullptr, &used);
      EXPECT_EQ(used.value.n32, r.used_std);
    }
    EXPECT_EQ(Count(p, "KVD:parameters"), sh.rows.size());
  }
  // The default index is the single-precision word 0x3fcbb44e.
  const float index = 1.59144f;
  KtNat32 bits = 0;
  std::memcpy(&bits, &index, sizeof bits);
  EXPECT_EQ(bits, 0x3fcbb44eu);
}

TEST_F(RayShadersTest, HistoriesUniformsGlobalsFlagsAndCapabilities) {
  const struct {
    const char *name;
    KtNat32 histories;
    std::vector<std::tuple<const char *, KtNat32, KtNat32, KtNat32>> uniforms;  // name, flags, type, kind
    std::vector<const char *> globals, unused;
    KtNat32 load_word;
  } shaders[] = {
      {"mirror", 5,
       {{"Unnamed", 256, KI_TYPE_FLOAT, 0}, {"Params0", 1792, KI_TYPE_HPOINT, 0}, {"SpecExp", 5888, KI_TYPE_FLOAT, 5},
        {"ReflectEnv", 1792, KI_TYPE_FLOAT, 0}},
       {"Co", "Cb", "Pw", "Ng", "N", "unitI", "raytrace"}, {"inside_solid", "s"}, 0x10f0022},
      {"glass", 4,
       {{"Unnamed", 256, KI_TYPE_FLOAT, 0}, {"Unnamed", 256, KI_TYPE_FLOAT, 0}, {"Params0", 1792, KI_TYPE_HPOINT, 0},
        {"SpecExp", 5888, KI_TYPE_FLOAT, 5}, {"NoRefract", 5888, KI_TYPE_FLOAT, 19}},
       {"Co", "Pw", "Ng", "N", "unitI", "inside_solid", "raytrace"}, {"Cb", "s"}, 0x10f0062},
  };
  for (const auto &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, sh.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Count(p, "KVD:histories"), sh.histories);
    KtData cell{};
    ASSERT_EQ(KiShaderPrototypeGetArg(p, "KVD:uniforms", nullptr, &cell), 0u);
    auto uniforms = static_cast<KtCollection>(cell.value.ptr);
    ASSERT_EQ(Count(p, "KVD:uniforms"), sh.uniforms.size());
    for (KtNat32 i = 0; i < sh.uniforms.size(); ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(uniforms, KI_INDEX_INSERTION, i, &e), 0u);
      auto d = static_cast<KtParameterDef>(e);
      const auto &[name, flags, type, kind] = sh.uniforms[i];
      EXPECT_STREQ(Item(d, KI_PARAM_ITEM_NAME).value.str, name) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_FLAGS).value.n32, flags) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, type) << i;
      EXPECT_EQ(Item(d, KI_PARAM_ITEM_EXTENDED_KIND).value.n32, kind) << i;
    }
    KtShader s = Make(sh.name);
    ASSERT_NE(s, nullptr);
    for (const char *global : sh.globals) EXPECT_TRUE(KiShaderGetGlobalUse(s, global)) << global;
    for (const char *global : sh.unused) EXPECT_FALSE(KiShaderGetGlobalUse(s, global)) << global;
    const KtNat32 flags[10] = {3, 0, 4, 35, 0, 1, 0, sh.load_word, 0, 0};
    for (KtNat32 i = 0; i < 10; ++i) {
      if (i == 4 || i == 8) continue;  // the instance's state word; the specular bit, below
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, flags[i]) << "word " << i;
    }
    KtBoolean has = KI_FALSE;
    ASSERT_EQ(KiShaderHasCapability(s, 1, &has), 0u);
    EXPECT_TRUE(has);
    // Bit 0 of word 8 follows the specular factor.
    for (float specular : {0.5f, 0.0f}) {
      Set(s, "specular factor", specular);
      ASSERT_EQ(KiShaderReset(s), 0u);
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, 8, &word), 0u);
      EXPECT_EQ(word & 1u, specular > 0 ? 1u : 0u) << specular;
    }
  }
}

// The GLSL texts decode from the prototypes and compile and link as a
// fragment stage between the stubs the program assembly supplies and a main.
TEST_F(RayShadersTest, TheGlslTextsPassTheReferenceCompiler) {
  std::ifstream in(std::string(VELUM_RS_TEST_DIR) + "/gpu_prelude.glsl");
  std::stringstream prelude;
  prelude << in.rdbuf();
  ASSERT_FALSE(prelude.str().empty());
  const struct {
    const char *name, *call;
  } shaders[] = {
      {"mirror", "void main() { vec3 Co = vec3(1.0); ki_shader_function_mirror_reflectance(Co, View, Normal); "
                 "gl_FragColor = vec4(Co, 1.0); }\n"},
      {"glass", "void main() { vec3 Co = vec3(1.0); float Alpha = 1.0; "
                "ki_shader_function_glass_reflectance(Co, Alpha, View, Normal); gl_FragColor = vec4(Co, Alpha); }\n"},
  };
  for (const auto &sh : shaders) {
    KtShader s = Make(sh.name);
    ASSERT_NE(s, nullptr);
    const char *text = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
    ASSERT_TRUE(text && *text);
    const char *cg = nullptr;
    ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg), 0u);
    EXPECT_TRUE(cg && std::strstr(cg, "float4 Params0")) << "the Cg text is kept beside it";
    const std::string path = testing::TempDir() + "/" + sh.name + "_reflectance.frag";
    std::ofstream(path) << prelude.str() << text << sh.call;
    EXPECT_EQ(std::system(("glslangValidator -l '" + path + "' >/dev/null").c_str()), 0) << path;
    std::remove(path.c_str());
  }
}

TEST(RayShadersModule, AnswersItsQueries) {
  KtData a{};
  ASSERT_EQ(KiEntryRayTraceShaders(KI_QUERY_ID, &a), 0u);
  EXPECT_EQ(a.value.n32, 139u);
  ASSERT_EQ(KiEntryRayTraceShaders(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.str, "kishray");
  ASSERT_EQ(KiEntryRayTraceShaders(KI_QUERY_BUILD_TIME, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x50ab846eu);
  ASSERT_EQ(KiEntryRayTraceShaders(KI_QUERY_VERSION, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x8039303u);
  ASSERT_EQ(KiEntryRayTraceShaders(KI_QUERY_BUILD_TAG, &a), 0u);
  EXPECT_STREQ(a.value.str, "qemb");
  ASSERT_EQ(KiEntryRayTraceShaders(KI_QUERY_INITIALISE, &a), 0u);
  EXPECT_EQ(a.value.ptr, reinterpret_cast<void *>(&KiInitialiseRayTraceShaders));
  for (KtNat32 none : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET, KI_QUERY_UPDATE, KI_QUERY_CALL_BACK}) {
    ASSERT_EQ(KiEntryRayTraceShaders(none, &a), 0u);
    EXPECT_EQ(a.type, 0u) << none;
  }
}

// ---- tracing ----

float Dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
std::vector<float> Unit(float x, float y, float z) {
  const float n = std::sqrt(x * x + y * y + z * z);
  return {x / n, y / n, z / n};
}

// A checker on the plane y = 2 above the mirror: unit squares, red and white.
bool Checker(const KtFloat *o, const KtFloat *d, KtFloat *c) {
  if (d[1] <= 0) return false;
  const float t = (2 - o[1]) / d[1], x = o[0] + t * d[0], z = o[2] + t * d[2];
  const bool white = (static_cast<long>(std::floor(x)) + static_cast<long>(std::floor(z))) & 1;
  c[0] = 1, c[1] = c[2] = white ? 1.0f : 0.0f;
  return true;
}

// With only the mirror factor, the mirror shows the checker where the
// closed-form reflection R = I − 2 (I·N) N meets it.
TEST_F(RayShadersTest, AMirrorShowsTheCheckerAlongTheReflection) {
  KtShader s = Make("mirror", {{"ambient factor", 0}, {"diffuse factor", 0}, {"specular factor", 0}, {"mirror factor", 1}});
  ASSERT_NE(s, nullptr);
  g_scene = Checker;
  int reds = 0, whites = 0;
  for (float a = -1.5f; a <= 1.5f; a += 0.25f)
    for (float b = -1.0f; b <= 1.0f; b += 0.35f) {
      SCOPED_TRACE(testing::Message() << a << ", " << b);
      const std::vector<float> I = Unit(a, -1, b);
      Point({0.25f, 0, -0.5f}, {0, 1, 0}, I, false);
      g_rays.clear();
      ASSERT_EQ(KiShaderExecute(s), 0u);
      ASSERT_EQ(g_rays.size(), 1u);
      const Ray &r = g_rays[0];
      EXPECT_EQ(r.kind, KI_RAY_KIND_REFLECTED);
      EXPECT_EQ(r.weight, 1.0);
      const float R[3] = {I[0], -I[1], I[2]};  // N = +y
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.direction[i], R[i], 1e-6f);
        EXPECT_EQ(r.origin[i], g->Pw[i]);
      }
      KtFloat want[3];
      ASSERT_TRUE(Checker(g->Pw, R, want));
      for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(g->Co[i], want[i]) << i;
      ++(want[1] > 0 ? whites : reds);
    }
  EXPECT_GT(reds, 10);
  EXPECT_GT(whites, 10);
}

// With "reflect environment" off: inside another reflectance the mirror
// blends what it sees into the colour it was given and keeps it on a miss;
// otherwise it starts from the background (none here: black).
TEST_F(RayShadersTest, WithoutTheEnvironmentAMirrorBlendsOrShowsTheBackground) {
  KtShader s = Make("mirror", {{"mirror factor", 0.5f}});
  ASSERT_NE(s, nullptr);
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiShaderSetArg(s, "reflect environment", &off), 0u);
  const struct {
    KtNat32 nested;
    bool hit;
    float want[3];
  } cases[] = {
      {1, true, {0.6f, 0.7f, 0.8f}}, {1, false, {0.2f, 0.4f, 0.6f}}, {0, true, {0.5f, 0.5f, 0.5f}}, {0, false, {0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "nested " << c.nested << " hit " << c.hit);
    Point({0, 0, 0}, {0, 1, 0}, Unit(1, -1, 0), false);
    g->nested = c.nested;
    g->Co[0] = 0.2f, g->Co[1] = 0.4f, g->Co[2] = 0.6f;
    g_scene = [&](const KtFloat *, const KtFloat *, KtFloat *colour) {
      colour[0] = colour[1] = colour[2] = 1;
      return c.hit;
    };
    ASSERT_EQ(KiShaderExecute(s), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g->Co[i], c.want[i], 1e-6f) << i;
  }
}

// A slab of index 1.5 and thickness 1 (faces y = 0 and y = −1), a ray at
// 30° from the normal: the glass traces the refracted ray by Snell's law
// into the slab, and from inside the exit ray parallel to the entry, shifted
// sideways by d sin(θ − θr) / cos θr.
TEST_F(RayShadersTest, AGlassSlabShiftsARayByTheClosedForm) {
  KtShader s = Make("glass", {{"specular factor", 0}, {"mirror factor", 0}, {"transmission factor", 1}, {"refraction", 1.5f}});
  ASSERT_NE(s, nullptr);
  const double theta = M_PI / 6, theta_r = std::asin(std::sin(theta) / 1.5), depth = 1;
  const std::vector<float> I = {static_cast<float>(std::sin(theta)), static_cast<float>(-std::cos(theta)), 0};
  Point({0, 0, 0}, {0, 1, 0}, I, false);
  ASSERT_EQ(KiShaderExecute(s), 0u);
  ASSERT_EQ(g_rays.size(), 1u) << "no reflected ray: the mirror factor is 0";
  const Ray in = g_rays[0];
  EXPECT_EQ(in.kind, KI_RAY_KIND_REFRACTED);
  EXPECT_NEAR(in.direction[0], std::sin(theta_r), 1e-6);
  EXPECT_NEAR(in.direction[1], -std::cos(theta_r), 1e-6);
  // Where it leaves: the far face, seen from inside with the normal facing the ray.
  const float t = static_cast<float>(depth / -in.direction[1]);
  const std::vector<float> exit = {in.direction[0] * t, -1, in.direction[2] * t};
  Point(exit, {0, 1, 0}, {in.direction[0], in.direction[1], in.direction[2]}, true);
  g_rays.clear();
  ASSERT_EQ(KiShaderExecute(s), 0u);
  ASSERT_EQ(g_rays.size(), 1u) << "inside a solid a refraction adds no reflection";
  const Ray out = g_rays[0];
  EXPECT_EQ(out.kind, KI_RAY_KIND_REFRACTED);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.direction[i], I[i], 1e-5f) << "leaves parallel to the entry";
  // The distance of the exit point from the entry ray's line.
  const float along = Dot(exit.data(), I.data());
  float off2 = 0;
  for (int i = 0; i < 3; ++i) off2 += (exit[i] - along * I[i]) * (exit[i] - along * I[i]);
  EXPECT_NEAR(std::sqrt(off2), depth * std::sin(theta - theta_r) / std::cos(theta_r), 1e-4);
  EXPECT_EQ(g->N[1], 1.0f) << "the normals are restored";
}

// From inside, a ray meeting the face past asin(1 / 1.5) turns back: the
// transmission goes into the reflected ray; just below the angle it leaves.
TEST_F(RayShadersTest, PastTheCriticalAngleTheGlassReflectsWhatWouldPass) {
  KtShader s = Make("glass", {{"specular factor", 0}, {"mirror factor", 0.3f}, {"transmission factor", 0.8f}, {"refraction", 1.5f}});
  ASSERT_NE(s, nullptr);
  const double critical = std::asin(1 / 1.5);
  for (double phi : {critical - 0.01, critical + 0.01}) {
    SCOPED_TRACE(phi);
    const std::vector<float> I = {static_cast<float>(std::sin(phi)), static_cast<float>(std::cos(phi)), 0};
    Point({0, 0, 0}, {0, -1, 0}, I, true);  // the top face from below, its normal facing the ray
    g_rays.clear();
    ASSERT_EQ(KiShaderExecute(s), 0u);
    ASSERT_EQ(g_rays.size(), 1u);
    const Ray &r = g_rays[0];
    if (phi < critical) {
      EXPECT_EQ(r.kind, KI_RAY_KIND_REFRACTED);
      EXPECT_NEAR(r.direction[0], 1.5 * std::sin(phi), 1e-5);
      EXPECT_GT(r.direction[1], 0);
    } else {
      EXPECT_EQ(r.kind, KI_RAY_KIND_REFLECTED);
      EXPECT_FLOAT_EQ(static_cast<float>(r.weight), 0.8f);
      EXPECT_NEAR(r.direction[0], I[0], 1e-6);
      EXPECT_NEAR(r.direction[1], -I[1], 1e-6);
    }
  }
}

// ---- uniforms and scattering ----

TEST_F(RayShadersTest, UniformsCarryTheExponentAndTheIndexTheShadingUses) {
  KtShader mirror = Make("mirror");
  KtShader glass = Make("glass", {{"roughness", 0.0625f}});
  ASSERT_TRUE(mirror && glass);
  // A roughness of 0 is below the range: written as a stored scene may hold
  // it, then a valid change marks the uniforms out of date.
  Args(mirror)[4].value.f32 = 0;
  Set(mirror, "diffuse factor", 0.1f);
  ASSERT_EQ(KiShaderReset(mirror), 0u);
  EXPECT_EQ(Uniforms(mirror)[0].value.f32, 10000.0f);
  EXPECT_EQ(Uniforms(mirror)[2].value.f32, 10000.0f);
  EXPECT_EQ(Uniforms(mirror)[3].value.f32, 1.0f);
  const float mirror_params[4] = {0.1f, 0.1f, 0.8f, 0.8f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Uniforms(mirror)[1].value.f[i], mirror_params[i]) << i;
  EXPECT_FLOAT_EQ(Args(mirror)[6].value.f32, 0.1f) << "reflectance kd: the diffuse factor";
  // An index below 1 shades as 1.59144 but reaches the GPU inverted as it is.
  Args(glass)[4].value.f32 = 0.5f;  // below the range: written as a stored scene may hold it
  KtData spec = kv_cell_float(0.25f);
  ASSERT_EQ(KiShaderSetArg(glass, "specular factor", &spec), 0u);
  ASSERT_EQ(KiShaderReset(glass), 0u);
  EXPECT_EQ(Uniforms(glass)[0].value.f32, 16.0f);
  EXPECT_EQ(Uniforms(glass)[1].value.f32, 1.59144f);
  EXPECT_EQ(Uniforms(glass)[3].value.f32, 16.0f);
  const float glass_params[4] = {0.25f, 0.1f, 0.9f, 2.0f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(Uniforms(glass)[2].value.f[i], glass_params[i]) << i;
  EXPECT_FLOAT_EQ(Args(glass)[6].value.f32, 0.9f) << "reflectance kt: the transmission factor";
  EXPECT_FLOAT_EQ(Args(glass)[5].value.f32, 0.75f) << "reflectance kd: 1 - the specular factor";
}

// Draws n events with the request and counts them by kind.
std::map<KtNat32, int> Draw(KtShader s, KtNat32 request, int n, KtShaderGlobals *g) {
  std::map<KtNat32, int> seen;
  for (int i = 0; i < n; ++i) {
    KtFloat in[3] = {0.6f, -0.8f, 0}, out[3] = {};
    KtNat32 event = request;
    EXPECT_EQ(KiShaderScatter(s, g, nullptr, 0, in, out, &event, nullptr), 0u);
    ++seen[event];
  }
  return seen;
}

// A count within five standard deviations of n p.
void ExpectShare(const std::map<KtNat32, int> &seen, KtNat32 event, double p, int n) {
  const auto it = seen.find(event);
  const double count = it == seen.end() ? 0 : it->second, sigma = std::sqrt(n * p * (1 - p));
  EXPECT_NEAR(count, n * p, 5 * sigma + 0.5) << std::hex << event;
}

TEST_F(RayShadersTest, TheMirrorScattersByTheFactorsShares) {
  KtShader s = Make("mirror");
  ASSERT_NE(s, nullptr);
  Point({0, 0, 0}, {0, 1, 0}, Unit(0.6f, -0.8f, 0), false);
  ASSERT_EQ(KiShadeRandomInitialise(17), 0u);
  EXPECT_EQ(Draw(s, KI_SCATTER_ALLOW_REFLECTION, 1, g).begin()->first, KI_SCATTER_ABSORBED) << "no record yet";
  ASSERT_EQ(KiShaderPrescatter(s), 0u);
  const auto *w = static_cast<const KtFloat *>(Args(s)[8].value.ptr);
  ASSERT_NE(w, nullptr);
  EXPECT_NEAR(w[0], 1.0 / 18, 1e-6);  // 0.1 / 1.8
  EXPECT_NEAR(w[1], 2.0 / 18, 1e-6);
  EXPECT_NEAR(w[2], 10.0 / 18, 1e-6);
  const int n = 20000;
  const auto seen = Draw(s, KI_SCATTER_ALLOW_REFLECTION, n, g);
  ExpectShare(seen, KI_SCATTER_ABSORBED, 1.0 / 18, n);
  ExpectShare(seen, KI_SCATTER_DIFFUSE, 1.0 / 18, n);
  ExpectShare(seen, KI_SCATTER_SPECULAR_REFLECTION, 8.0 / 18, n);
  ExpectShare(seen, KI_SCATTER_MIRROR_REFLECTION, 8.0 / 18, n);
  EXPECT_EQ(Draw(s, KI_SCATTER_ALLOW_TRANSMISSION, 10, g).at(KI_SCATTER_ABSORBED), 10) << "no reflection asked for";
  EXPECT_EQ(Draw(s, KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_GLOSSY_ONLY, 10, g).at(KI_SCATTER_SPECULAR_REFLECTION), 10);
  // A mirror draw leaves along the reflection.
  ASSERT_EQ(KiShaderPostscatter(s), 0u);
  EXPECT_EQ(Args(s)[8].value.ptr, nullptr);
  // No factor at all absorbs everything.
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor", "mirror factor"}) Set(s, f, 0);
  ASSERT_EQ(KiShaderPrescatter(s), 0u);
  EXPECT_EQ(Draw(s, KI_SCATTER_ALLOW_REFLECTION, 50, g).at(KI_SCATTER_ABSORBED), 50);
}

TEST_F(RayShadersTest, TheGlassScattersByTheFactorsShares) {
  KtShader s = Make("glass", {{"refraction", 1.5f}});  // s 0.5, m 0.1, t 0.9
  ASSERT_NE(s, nullptr);
  Point({0, 0, 0}, {0, 1, 0}, Unit(0.6f, -0.8f, 0), false);
  ASSERT_EQ(KiShadeRandomInitialise(23), 0u);
  ASSERT_EQ(KiShaderPrescatter(s), 0u);
  // The record: w0 w1 w2 pm pt as floats, then the three empty flags.
  const auto *r = static_cast<const KtFloat *>(Args(s)[7].value.ptr);
  ASSERT_NE(r, nullptr);
  const double want[5] = {0.25, 0.3, 0.75, 1.0 / 6, 0.9 / 1.4};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(r[i], want[i], 1e-6) << i;
  const auto *empty = reinterpret_cast<const KtNat32 *>(r + 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(empty[i], 0u) << i;
  const int n = 20000;
  const KtNat32 both = KI_SCATTER_ALLOW_REFLECTION | KI_SCATTER_ALLOW_TRANSMISSION;
  auto seen = Draw(s, both, n, g);
  ExpectShare(seen, KI_SCATTER_MIRROR_REFLECTION, 0.05, n);
  ExpectShare(seen, KI_SCATTER_PERFECT_REFRACTION, 0.45, n);
  seen = Draw(s, KI_SCATTER_ALLOW_REFLECTION, n, g);
  ExpectShare(seen, KI_SCATTER_MIRROR_REFLECTION, 1.0 / 6, n);
  seen = Draw(s, KI_SCATTER_ALLOW_TRANSMISSION, n, g);
  ExpectShare(seen, KI_SCATTER_PERFECT_REFRACTION, 0.9 / 1.4, n);
  EXPECT_EQ(Draw(s, 0, 5, g).at(KI_SCATTER_ABSORBED), 5);
  // All factors 0: every choice is empty.
  ASSERT_EQ(KiShaderPostscatter(s), 0u);
  for (const char *f : {"specular factor", "mirror factor", "transmission factor"}) Set(s, f, 0);
  ASSERT_EQ(KiShaderPrescatter(s), 0u);
  r = static_cast<const KtFloat *>(Args(s)[7].value.ptr);
  empty = reinterpret_cast<const KtNat32 *>(r + 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(empty[i], 1u) << i;
  EXPECT_EQ(Draw(s, both, 5, g).at(KI_SCATTER_ABSORBED), 5);
  // Without a record only the lobe may be drawn; the rest is no event.
  ASSERT_EQ(KiShaderPostscatter(s), 0u);
  EXPECT_EQ(Draw(s, KI_SCATTER_ALLOW_REFLECTION, 3, g).at(0), 3);
}

TEST_F(RayShadersTest, TheLobeIntegralIsTwoPiOverTheExponentPlusTwo) {
  for (auto [name, roughness] : {std::pair{"mirror", 0.0625f}, std::pair{"glass", 0.0625f}}) {
    KtShader s = Make(name, {{"roughness", roughness}});
    ASSERT_NE(s, nullptr);
    Point({0, 0, 0}, {0, 1, 0}, Unit(0.6f, -0.8f, 0), false);
    const KtFloat direction[3] = {0, 1, 0};
    KtFloat integral = 0;
    ASSERT_EQ(KiShaderScatterIntegral(s, g, 0, direction, &integral), 0u);
    EXPECT_NEAR(integral, 2 * M_PI / 18, 1e-6) << name;
  }
}

}  // namespace
