// Program lights on the llvmpipe context (GLSL, no Cg, vendor "other"):
// its limits of 20 lights and 10 shadowed ones and its texture budget of
// 32 - 8 = 24 units, the acceptance walk by light class, the parse with
// instance numbers per class and shadow-matrix uniforms, and the lights a
// parsed material borrows. GPU libraries with the noise grading, and decal
// layers in the ring order their passes are drawn in. The goniometric
// light's GLSL in a program glslangValidator accepts and Mesa links.
#include <string>

#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "opengl/programs/glsl_checks.h"
#include "opengl/programs/program_fixture.h"

namespace program_tests {
namespace {

class GLProgramLightTest : public GLProgramTest {
 protected:
  void SetUp() override {
    GLProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // "sun" and "projector" are the Amber library's, "goniometric" and "environment" the Cobalt library's.
  }
  std::vector<KtShader> Lights(const char *name, int n) {
    std::vector<KtShader> out;
    for (int i = 0; i < n; ++i) out.push_back(Shader(KI_SHADER_CLASS_LIGHT, name));
    return out;
  }
  struct Walk {
    KtInt32 count = 0, shadowed = 0;
    KtBoolean environment = 0;
    std::vector<KtShader> accepted;
  };
  static Walk Accept(const std::vector<KtShader> &lights) {
    Walk w;
    KtShaderRef ring = Ring(lights), accepted = nullptr;
    w.count = kv_gl_how_many_prog_lights(ring, &accepted, &w.shadowed, &w.environment);
    w.accepted = Members(accepted);
    KiShaderReferenceDestroy(accepted, 0);
    KiShaderReferenceDestroy(ring, 0);
    return w;
  }
};

std::vector<KtShader> operator+(std::vector<KtShader> a, const std::vector<KtShader> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(GLProgramLightTest, TheContextsLimitsBoundTheLightsAProgramTakes) {
  KtData lights{}, shadowed{};
  ASSERT_EQ(KiOpenGLImageEnd(), 0u);  // the query opens an image of its own
  ASSERT_EQ(KiOpenGLQuery(5, nullptr, &lights), 0u);
  ASSERT_EQ(KiOpenGLQuery(6, nullptr, &shadowed), 0u);
  ASSERT_EQ(KiOpenGLImageBegin(), 0u);
  EXPECT_EQ(lights.value.n32, 20u);  // min(2 x min(24, 128 / 4 - 5, 10), 20)
  EXPECT_EQ(shadowed.value.n32, 10u);

  const Walk points = Accept(Lights("point", 30));
  EXPECT_EQ(points.count, 20);
  EXPECT_EQ(points.shadowed, 0);
  const Walk spots = Accept(Lights("spot", 12) + Lights("ambient", 1));
  EXPECT_EQ(spots.count, 11);  // 10 shadowed spots, then the ambient
  EXPECT_EQ(spots.shadowed, 10);
  EXPECT_TRUE(PrototypeIs(spots.accepted.back(), "ambient"));
}

// 9 projectors take 18 of the 24 units and 5 goniometric lights 5 more: a
// projector finds one unit and is skipped, a point light needs none, a sun
// takes the last one, and a goniometric light after it finds none.
TEST_F(GLProgramLightTest, AProjectorNeedsTwoFreeTexturesAndLaterLightsAreStillTaken) {
  const std::vector<KtShader> projectors = Lights("projector", 9), goniometric = Lights("goniometric", 5);
  const std::vector<KtShader> late_projector = Lights("projector", 1), point = Lights("point", 1),
                              sun = Lights("sun", 1), last = Lights("goniometric", 1);
  const Walk w = Accept(projectors + goniometric + late_projector + point + sun + last);
  EXPECT_EQ(w.count, 16);
  EXPECT_EQ(w.shadowed, 10);
  ASSERT_EQ(w.accepted.size(), 16u);
  EXPECT_EQ(w.accepted[14], point[0]);
  EXPECT_EQ(w.accepted[15], sun[0]);
  for (KtShader s : w.accepted) EXPECT_NE(s, late_projector[0]);
}

TEST_F(GLProgramLightTest, OnlyTheFirstEnvironmentLightIsTaken) {
  const std::vector<KtShader> environments = Lights("environment", 2);
  const Walk w = Accept(environments + Lights("point", 1) + Lights("eye", 1));
  EXPECT_EQ(w.count, 3);
  EXPECT_EQ(w.environment, 1u);
  EXPECT_EQ(w.accepted[0], environments[0]);
  EXPECT_EQ(kv_gl_prog_light_supported(environments[0]), 9);
  EXPECT_EQ(kv_gl_prog_light_supported(Shader(KI_SHADER_CLASS_LIGHT, "spot")), 3);
}

// The shipped spot and point lights: instance numbers count each class,
// each spot gets its shadow matrix, and the renderer-state uniforms hold
// the controls' values.
TEST_F(GLProgramLightTest, LightsParseWithInstanceNumbersPerClassAndShadowMatrices) {
  Control(KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, kv_cell_nat32(5));
  Control(KI_CONTROL_OPENGL_PENUMBRA_WIDTH, kv_cell_nat32(3));
  Control(KI_CONTROL_OPENGL_SOFT_SHADOWS, kv_cell_boolean(1));
  const std::vector<KtShader> lights = Lights("spot", 1) + Lights("point", 1) + Lights("spot", 1);
  KtShaderRef ring = Ring(lights);
  KtOpenGLProgramShader **parsed = nullptr;
  _KtOpenGLProgramAttribute *matrices = nullptr;
  KtBitfield features = 0;
  ASSERT_EQ(KvOpenGLProgramParseLights(ring, &parsed, 3, &matrices, 2, &features), 0u);
  KiShaderReferenceDestroy(ring, 0);
  ASSERT_NE(parsed, nullptr);
  const char *names[] = {"SpotLight", "PointLight", "SpotLight"};
  const KtInt32 instances[] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(parsed[i], nullptr) << i;
    EXPECT_STREQ(parsed[i]->function_name, names[i]);
    EXPECT_EQ(parsed[i]->instance, instances[i]);
    EXPECT_EQ(parsed[i]->shader, lights[size_t(i)]);
  }
  for (int i = 0; i < 2; ++i) {
    const _KtOpenGLProgramAttribute &m = matrices[i];
    EXPECT_EQ(std::string(m.uniform_name), "SpotLight" + std::to_string(i) + "ShadowMatrix");
    EXPECT_EQ(m.gpu_type, KI_GL_TYPE_NONE);
    EXPECT_EQ(m.data_type, KtNat32(KI_TYPE_FLOAT_ARRAY));
    EXPECT_EQ(m.flags, 0x1600u);
    EXPECT_EQ(m.kind, 7u);
    EXPECT_EQ(m.value.type, KtNat32(KI_TYPE_SHADER));
    EXPECT_EQ(m.value.value.ptr, lights[i == 0 ? 0 : 2]);
  }
  // the second spot's renderer-state uniforms, by name
  const KtOpenGLProgramShader *spot = parsed[2];
  int seen = 0;
  for (KtInt32 u = 0; u < spot->uniform_count; ++u) {
    const _KtOpenGLProgramAttribute &a = spot->uniforms[u];
    const std::string name = a.uniform_name;
    EXPECT_EQ(name.rfind("SpotLight1", 0), 0u) << name;
    if (name == "SpotLight1ShadowMap") {
      ++seen;
      EXPECT_EQ(a.gpu_type, KI_GL_TYPE_SHADOW2D);
      EXPECT_EQ(a.value.type, KtNat32(KI_TYPE_GENERIC_PTR));
      EXPECT_EQ(a.value.value.ptr, nullptr);  // no shadow map rendered: an empty texture
    } else if (name == "SpotLight1FilterSize") {
      ++seen;
      EXPECT_EQ(a.kind, 9u);
      EXPECT_EQ(a.value.type, KtNat32(KI_TYPE_INT32));
      EXPECT_EQ(a.value.value.i32, 5);
    } else if (name == "SpotLight1PenumbraWidth") {
      ++seen;
      EXPECT_EQ(a.value.value.i32, 3);
    } else if (name == "SpotLight1SoftShadowsEnabled") {
      ++seen;
      EXPECT_EQ(a.value.type, KtNat32(KI_TYPE_BOOLEAN));
      EXPECT_EQ(a.value.value.boolean, 1u);
    } else if (name == "SpotLight1Colour") {
      ++seen;
      EXPECT_EQ(a.gpu_type, KI_GL_TYPE_FLOAT3);
      EXPECT_EQ(a.flags, 0x700u);
    }
  }
  EXPECT_EQ(seen, 5);
  for (int i = 0; i < 3; ++i) KvOpenGLProgramShaderDestroy(parsed[i]);
  for (int i = 0; i < 2; ++i) KvOpenGLProgramAttributeDestroy(&matrices[i]);
  KiDeallocate(parsed);
  KiDeallocate(matrices);
}

// A lit material borrows the module's program light list.
TEST_F(GLProgramLightTest, ALitMaterialBorrowsTheProgramLightList) {
  const std::vector<KtShader> lights = Lights("spot", 2) + Lights("point", 1);
  KtShaderRef ring = Ring(lights);
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(Material({Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")}), nullptr, nullptr,
                                         nullptr, p),
            0u);
  ASSERT_EQ(p->fragment->light_count, 3);
  EXPECT_EQ(p->fragment->lights[1]->instance, 1);
  EXPECT_STREQ(p->fragment->lights[2]->function_name, "PointLight");
  ASSERT_EQ(p->vertex->shadow_matrix_count, 2);
  EXPECT_STREQ(p->vertex->shadow_matrices[1].uniform_name, "SpotLight1ShadowMatrix");
}

// The environment light's GLSL in a generated program: a "matte" material
// lit by the environment light alone, through the real parse, accepted by
// glslangValidator and linked by Mesa, its spiral's uniforms live and the
// saturation library's function called.
TEST_F(GLProgramTest, AnEnvironmentLightGivesAProgramTheDriverLinks) {
  using namespace glsl_checks;
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  std::vector<KtShader> lights = {Shader(KI_SHADER_CLASS_LIGHT, "environment")};
  KtShaderRef ring = Ring(lights);
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  KtMaterial m = KiMaterialCreate();
  for (KtShader s : {Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")})
    ASSERT_EQ(KiMaterialSetShader(m, s), 0u);
  materials_.push_back(m);
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
  ASSERT_EQ(p->fragment->light_count, 1);
  ASSERT_EQ(glsl_fragment_program_source_build(p->fragment), 0u);
  p->vertex->derived[2] = p->fragment->derived[2];
  ASSERT_EQ(glsl_vertex_program_source_build(p->vertex, p->fragment->lights, p->fragment->light_count), 0u);
  const std::string vertex = p->vertex->source, fragment = p->fragment->source;
  EXPECT_NE(fragment.find("GlobalEnvLightSample"), std::string::npos);
  EXPECT_NE(fragment.find("kvd_colour_saturate"), std::string::npos);
  HoldToGlslang("environment", vertex, fragment);
  const GLuint program = Link(vertex, fragment);
  ASSERT_NE(program, 0u);
  for (const char *suffix : {"NumSamples", "AngleLimit", "ShaderIntensity"}) {
    const size_t found = fragment.find(suffix);
    ASSERT_NE(found, std::string::npos) << suffix;
    const size_t begin = fragment.rfind(' ', found) + 1, end = fragment.find_first_of(";[ ", found);
    const std::string name = fragment.substr(begin, end - begin);
    EXPECT_GE(glGetUniformLocation(program, name.c_str()), 0) << name;
  }
}

}  // namespace
}  // namespace program_tests

namespace program_tests {
namespace {

constexpr KtNat32 kLibraryClass = KI_SHADER_CLASS_OPENGL_LIBRARY;

class GLProgramLibraryTest : public GLProgramTest {
 protected:
  void SetUp() override {
    GLProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    for (const char *name : {"KVD noise", "KVD inoise", "KVD snoise", "KVD dump source", "KVD turbulence"})
      ASSERT_EQ(velum_test::RegisterPrototype(kLibraryClass, name, {kStandInVersion}), 0u) << name;
  }
  void TearDown() override {
    kv_gl_library_list_destroy(list_);
    GLProgramTest::TearDown();
  }
  std::vector<std::string> Add(std::initializer_list<const char *> names) {
    std::vector<char *> texts;
    for (const char *n : names) texts.push_back(const_cast<char *>(n));
    texts.push_back(nullptr);
    list_ = kv_gl_prog_add_libs(list_, texts.data());
    std::vector<std::string> held;
    for (const KtOpenGLLibraryNode *n = list_; n; n = n->next) held.push_back(n->library->name);
    return held;
  }
  KtOpenGLLibraryNode *list_ = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(GLProgramLibraryTest, OneNoiseLibraryRemainsTheHighestGraded) {
  EXPECT_EQ(Add({"KVD noise", "KVD snoise"}), Names{"KVD snoise"});
  EXPECT_EQ(Add({"KVD turbulence", "KVD dump source", "KVD turbulence"}), (Names{"KVD turbulence", "KVD snoise"}));
  Control(KI_CONTROL_OPENGL_PROGRAM_LIBRARY_MODE, kv_cell_enum(1));
  EXPECT_EQ(Add({"KVD noise"}), (Names{"KVD turbulence", "KVD snoise"}));  // inoise does not replace snoise
}

TEST_F(GLProgramLibraryTest, AHigherGradeReplacesALowerAndTheCacheSharesLibraries) {
  EXPECT_EQ(Add({"KVD noise"}), Names{"KVD noise"});
  const KtOpenGLProgramLibrary *noise = list_->library;
  EXPECT_EQ(noise->name_length, 9u);
  EXPECT_EQ(Add({"KVD inoise"}), Names{"KVD inoise"});
  KtOpenGLLibraryNode other{};
  ASSERT_EQ(kv_gl_generate_library_info("KVD noise", &other), 0u);
  EXPECT_EQ(other.library, noise);  // made once, shared from the cache
  // an unknown library is not added and leaves the list as it was
  EXPECT_EQ(Add({"KVD no such library"}), Names{"KVD inoise"});
  KtOpenGLLibraryNode missing{};
  EXPECT_EQ(kv_gl_generate_library_info("KVD no such library", &missing), KtStatus(KI_REASON_NOT_REGISTERED));
  EXPECT_EQ(missing.library, nullptr);
  EXPECT_EQ(kv_gl_generate_library_info("KVD noise", nullptr), KtStatus(KI_STATUS_FAIL));
}

// Decals: a "decal" reflectance with its layer shaders, and a "wrapped
// square" transparency as the selector that unfolds a decal inside one.
class GLProgramDecalTest : public GLProgramTest {
 protected:
  void SetUp() override {
    GLProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // Both "decal" shaders are the Amber library's, which hold their parts to their classes.
    ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square"));  // the Slate library's
    for (KtNat32 c : {KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT, KI_SHADER_CLASS_TEXTURE_SPACE})
      ASSERT_EQ(velum_test::RegisterPrototype(c, "none", {kStandInVersion}), 0u);
    const struct {
      KtNat32 class_id;
      const char *name;
      KtNat32 ordinal;
    } capable[] = {{KI_SHADER_CLASS_TRANSPARENCY, "none", 2},
                   {KI_SHADER_CLASS_DISPLACEMENT, "none", 3},
                   {KI_SHADER_CLASS_TEXTURE_SPACE, "none", 4}};
    for (const auto &c : capable)
      ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(c.class_id, c.name), c.ordinal), 0u);
  }
  static std::vector<KtGLDecalMat *> Layers(_gref *ring) {
    std::vector<KtGLDecalMat *> out;  // in drawing order: from the handle's successor
    if (_gref *r = ring) do {
        r = r->next;
        out.push_back(static_cast<KtGLDecalMat *>(r->item));
      } while (r != ring);
    return out;
  }
  static void Release(_gref *ring) {
    for (KtGLDecalMat *l : Layers(ring)) KvGLDecalMatDestroy(l);
    KiGenericReferenceDestroy(ring, nullptr);
  }
};

TEST_F(GLProgramDecalTest, ADecalOnADecalGivesThreeLayersBaseFirst) {
  KtShader outer = Shader(KI_SHADER_CLASS_REFLECTANCE, "decal"), inner = Shader(KI_SHADER_CLASS_REFLECTANCE, "decal");
  KtShader metal = Shader(KI_SHADER_CLASS_REFLECTANCE, "metal"), matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte");
  KtShader mask = Shader(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  SetShaderArg(outer, "decal reflectance", metal);
  SetShaderArg(outer, "selector", mask);
  SetShaderArg(outer, "base reflectance", inner);
  SetShaderArg(inner, "decal reflectance", metal);
  SetShaderArg(inner, "base reflectance", matte);
  KtInt32 count = 0;
  _gref *ring = KvGLParseProgReflectanceDecal(Material({outer}), &count);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(static_cast<KtGLDecalMat *>(ring->item)->decal, outer);  // the handle is the first layer made
  const std::vector<KtGLDecalMat *> layers = Layers(ring);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0]->decal, nullptr);  // the base layer is drawn first
  EXPECT_EQ(KiMaterialGetShader(layers[0]->material, KI_SHADER_CLASS_REFLECTANCE), matte);
  EXPECT_EQ(layers[0]->second_mask, nullptr);
  EXPECT_EQ(layers[1]->decal, inner);
  EXPECT_EQ(layers[2]->decal, outer);
  EXPECT_EQ(layers[2]->second_mask, mask);
  EXPECT_EQ(KiMaterialGetShader(layers[2]->material, KI_SHADER_CLASS_REFLECTANCE), metal);
  Release(ring);
  EXPECT_EQ(KvGLParseProgReflectanceDecal(Material({matte}), &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(GLProgramDecalTest, AColourDecalInsideAWrappedSquareIsMaskedByTheSquare) {
  KtShader outer = Shader(KI_SHADER_CLASS_COLOUR, "decal"), inner = Shader(KI_SHADER_CLASS_COLOUR, "decal");
  KtShader square = Shader(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  KtShader paint = Shader(KI_SHADER_CLASS_COLOUR, "plain"), ground = Shader(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader mask = Shader(KI_SHADER_CLASS_TRANSPARENCY, "plain");
  SetShaderArg(outer, "decal colour", inner);
  SetShaderArg(outer, "decal transparency", square);
  SetShaderArg(inner, "decal colour", paint);
  SetShaderArg(inner, "decal transparency", mask);
  SetShaderArg(inner, "base colour", ground);
  KtInt32 count = 0;
  _gref *ring = KvGLParseProgColourDecal(Material({outer, Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")}), &count);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(count, 2);
  const std::vector<KtGLDecalMat *> layers = Layers(ring);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(KiMaterialGetShader(layers[0]->material, KI_SHADER_CLASS_COLOUR), ground);
  EXPECT_EQ(layers[1]->decal, inner);
  EXPECT_EQ(layers[1]->second_mask, square);
  EXPECT_EQ(KiMaterialGetShader(layers[1]->material, KI_SHADER_CLASS_COLOUR), paint);
  EXPECT_EQ(KiMaterialGetShader(layers[1]->material, KI_SHADER_CLASS_TRANSPARENCY), mask);
  // a decal layer's program parses its material with the layer's masks
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(layers[1]->material, layers[1]->first_mask, layers[1]->second_mask,
                                         layers[1]->texture_space, p),
            0u);
  ASSERT_NE(p->fragment->transparency, nullptr);
  EXPECT_STREQ(p->fragment->transparency->uniforms[0].uniform_name, "PlainTrans0Colour");
  Release(ring);
}

// The goniometric light's GLSL in a generated program: a "plain" and
// "matte" material lit by a goniometric and a point light, through the real
// parse, accepted by glslangValidator and linked by Mesa on the engine's
// own context, with the uniforms the light's text reads live.
TEST_F(GLProgramTest, AGoniometricLightGivesAProgramTheDriverLinks) {
  using namespace glsl_checks;
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  std::vector<KtShader> lights = {Shader(KI_SHADER_CLASS_LIGHT, "goniometric"), Shader(KI_SHADER_CLASS_LIGHT, "point")};
  KtShaderRef ring = Ring(lights);
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  KtMaterial m = KiMaterialCreate();
  for (KtShader s : {Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")})
    ASSERT_EQ(KiMaterialSetShader(m, s), 0u);
  materials_.push_back(m);
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
  ASSERT_EQ(p->fragment->light_count, 2);
  ASSERT_EQ(glsl_fragment_program_source_build(p->fragment), 0u);
  p->vertex->derived[2] = p->fragment->derived[2];
  ASSERT_EQ(glsl_vertex_program_source_build(p->vertex, p->fragment->lights, p->fragment->light_count), 0u);
  const std::string vertex = p->vertex->source, fragment = p->fragment->source;
  EXPECT_NE(fragment.find("GonioMap"), std::string::npos);
  HoldToGlslang("goniometric", vertex, fragment);
  const GLuint program = Link(vertex, fragment);
  ASSERT_NE(program, 0u);
  // The uniforms the light's text reads stay in the linked program.
  size_t at = fragment.find("uniform sampler2D ");
  ASSERT_NE(at, std::string::npos);
  for (const char *suffix : {"GonioMap", "Plane0_180", "Direction"}) {
    const size_t found = fragment.find(suffix);
    ASSERT_NE(found, std::string::npos) << suffix;
    const size_t begin = fragment.rfind(' ', found) + 1, end = fragment.find_first_of(";[ ", found);
    const std::string name = fragment.substr(begin, end - begin);
    EXPECT_GE(glGetUniformLocation(program, name.c_str()), 0) << name;
  }
}

}  // namespace
}  // namespace program_tests
