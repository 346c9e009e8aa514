// Materials drawn by compiled GLSL programs through the real renderer on
// llvmpipe: a matte square under a distant light has the Lambert colour
// worked out here and agrees with the fixed-function frame; gamma gives
// pow's value; a light's new colour reaches the frame through its uniforms.
// The GLSL compile on hand-made programs: a text that does not compile
// answers 0x102 with diagnostic 939 and leaves no GL object; a program
// that links holds its objects until it is destroyed. Invalidation marks
// slots dirty or asks for a rebuild as the change reaches them.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/opengl_ids.h"
#include "ki/shading_texture.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/programs/glsl_programs.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"

KI_BEGIN_DECLS
KI_API KtStatus kv_gl_glsl_compile(KtOpenGLProgram *program) KI_NOEXCEPT;
KI_API KtStatus KvGLProgramBuild(KtOpenGLProgram *program, KtMaterial material, KtShader first_mask,
                                 KtShader second_mask, KtShader layer_texture_space) KI_NOEXCEPT;
KI_API KtStatus KvGLProgramInvalidate(KtOpenGLProgram *program, KtNat32 change) KI_NOEXCEPT;
KI_API KtInt32 kv_gl_literal_changed(KtOpenGLProgramShader *slot) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLCreateTextureMap(const KtTextureInfo *info, KtOpenGLTexture *texture) KI_NOEXCEPT;
KI_END_DECLS

namespace {

constexpr KtNat32 kSize = 32;

class GLProgramPassTest : public program_tests::FacingSceneTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    if (!StartScene(kSize, 5)) return;
    Enum(KI_CONTROL_OPENGL_LIGHTING, 2);
    Enum(KI_CONTROL_OPENGL_LIGHTING_ACCURACY, 0);
    Programs(true);
  }
  void TearDown() override {
    if (engine_.up) {
      KiLightListSet(nullptr);
      if (lights_) KiShaderReferenceDestroy(lights_, 1);
    }
    FacingSceneTest::TearDown();
  }
  static void Enum(KtNat32 id, KtEnum v) {
    KtData c = kv_cell_enum(v);
    ASSERT_EQ(KiControlSet(id, &c), 0u) << std::hex << id;
  }
  static void Programs(bool on) {
    KtData c = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &c), 0u);
  }
  static void Float(KtShader s, const char *name, KtFloat v) {
    KtData d = kv_cell_float(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static void Triple(KtShader s, const char *name, KtNat32 type, KtFloat x, KtFloat y, KtFloat z) {
    KtData d = kv_cell_triple(type, x, y, z);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  KtMaterial Matte(std::array<KtFloat, 3> colour, KtFloat ka, KtFloat kd) {
    KtMaterial m = KiMaterialCreate();
    materials_.push_back(m);
    EXPECT_EQ(KiMaterialSetColour(m, colour.data()), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    KtShader r = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
    Float(r, "ambient factor", ka), Float(r, "diffuse factor", kd);
    return m;
  }
  // A light of the class and colour at intensity 1; a point light far off along (1, 1, 2).
  KtShader Light(const char *name, std::array<KtFloat, 3> colour) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr);
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    Triple(s, "colour", KI_TYPE_COLOUR, colour[0], colour[1], colour[2]), Float(s, "intensity", 1);
    if (std::string(name) == "point") Triple(s, "location", KI_TYPE_POINT, 1000, 1000, 2000);  // as good as distant
    EXPECT_EQ(KiLightListSet(lights_), 0u);
    return s;
  }
  void Render() {
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    for (const auto &d : velum_test::DiagnosticLog::Numbered(939))
      ADD_FAILURE() << "diagnostic 939: " << d.Text(0) << " " << d.Text(1);
  }
  static int Byte(double c) { return int(std::clamp(c, 0.0, 1.0) * 255.0 + 0.5); }
  void ExpectCentre(std::array<double, 3> want, int tolerance) const {
    const auto got = Pixel(kSize / 2, kSize / 2);
    for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(got[k] - Byte(want[k])), tolerance) << k << ": " << got[k];
  }

  KtShaderRef lights_ = nullptr;
};

const std::array<KtFloat, 3> kMatteBase = {0.8f, 0.6f, 0.4f}, kLightColour = {0.9f, 0.8f, 0.7f};

// N . L at the centre pixel (1/16 unit off the axis in x and y): the eye
// light shines along the view from 5 units up; a point light from far off
// along (1, 1, 2); a point light 1 unit above the square's centre, where
// lighting per pixel and lighting at the corners differ (0.996 against 0.577).
struct LightCase {
  const char *name;
  std::array<KtFloat, 3> location;
  double n_dot_l;
  bool per_pixel;  // the fixed path, lit at the vertices, sees otherwise
};
const LightCase kLights[] = {{"eye", {0, 0, 0}, 5 / std::sqrt(25 + 2 * 0.0625 * 0.0625), false},
                             {"point", {1000, 1000, 2000}, 2 / std::sqrt(6.0), false},
                             {"point", {0, 0, 1}, 1 / std::sqrt(1 + 2 * 0.0625 * 0.0625), true}};

// Lambert by the program: c = kd m L (N . L); the background stays black;
// the fixed-function frame of the same scene agrees where the light is
// the same at every corner, and not under the near light.
TEST_F(GLProgramPassTest, AMatteSquareUnderALightHasTheLambertColour) {
  const KtFloat kd = 0.75f;
  Square(Matte(kMatteBase, 0, kd));
  for (const LightCase &l : kLights) {
    SCOPED_TRACE(std::string(l.name) + (l.per_pixel ? " near" : ""));
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    lights_ = nullptr;
    KtShader s = Light(l.name, kLightColour);
    if (std::string(l.name) == "point") Triple(s, "location", KI_TYPE_POINT, l.location[0], l.location[1], l.location[2]);
    std::array<double, 3> want;
    for (int k = 0; k < 3; ++k) want[k] = kd * kMatteBase[k] * kLightColour[k] * l.n_dot_l;
    Programs(true);
    Render();
    ExpectCentre(want, 1);
    EXPECT_EQ(Pixel(1, 1), (std::array<int, 3>{0, 0, 0}));
    const auto programmed = Pixel(kSize / 2, kSize / 2);
    Programs(false);
    Render();
    const auto fixed = Pixel(kSize / 2, kSize / 2);
    for (int k = 0; k < 3; ++k)
      if (l.per_pixel) EXPECT_GT(programmed[k] - fixed[k], 10) << k;
      else EXPECT_LE(std::abs(programmed[k] - fixed[k]), 2) << k;
  }
}

// The distant and spot lights' texts by the program: from (1, 1, 2), and
// from 1 unit above the square's centre, well inside the spot's cone.
TEST_F(GLProgramPassTest, DistantAndSpotLightsGiveTheLambertColour) {
  const KtFloat kd = 0.75f;
  Square(Matte(kMatteBase, 0, kd));
  const struct {
    const char *name;
    std::array<KtFloat, 3> from;
    double n_dot_l;
  } cases[] = {{"distant", {1, 1, 2}, 2 / std::sqrt(6.0)}, {"spot", {0, 0, 1}, kLights[2].n_dot_l}};
  for (const auto &l : cases) {
    SCOPED_TRACE(l.name);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    lights_ = nullptr;
    KtShader s = Light(l.name, kLightColour);
    Triple(s, "location", KI_TYPE_POINT, l.from[0], l.from[1], l.from[2]);
    Triple(s, "to", KI_TYPE_POINT, 0, 0, 0);
    if (std::string(l.name) == "spot") Float(s, "beam distribution", 0);
    std::array<double, 3> want;
    for (int k = 0; k < 3; ++k) want[k] = kd * kMatteBase[k] * kLightColour[k] * l.n_dot_l;
    Render();
    ExpectCentre(want, 1);
  }
}

// A spot without a fading band has a hard edge and no undefined pixel: on
// the square, inside its 30-degree half-angle (radius tan 30 on the square)
// the Lambert colour of each pixel's own N . L, outside black (pixels
// within 0.1 of the edge aside).
TEST_F(GLProgramPassTest, ASpotWithoutAFadeHasAHardEdge) {
  const KtFloat kd = 0.75f;
  Square(Matte(kMatteBase, 0, kd));
  KtShader s = Light("spot", kLightColour);
  Triple(s, "location", KI_TYPE_POINT, 0, 0, 1);
  Triple(s, "to", KI_TYPE_POINT, 0, 0, 0);
  Float(s, "cone angle", 60), Float(s, "cone delta angle", 0), Float(s, "beam distribution", 0);
  Render();
  const double cell = 2 * half_ / kSize, edge = std::tan(M_PI / 6);
  int lit = 0, dark = 0;
  for (KtNat32 y = 0; y < kSize; ++y)
    for (KtNat32 x = 0; x < kSize; ++x) {
      const double px = (x + 0.5) * cell - half_, py = (y + 0.5) * cell - half_, r = std::hypot(px, py);
      if (std::max(std::fabs(px), std::fabs(py)) >= half_ / 2 - cell || std::fabs(r - edge) < 0.1) continue;
      const auto got = Pixel(x, y);
      const double n_dot_l = 1 / std::sqrt(1 + r * r);
      for (int k = 0; k < 3; ++k) {
        const int want = r < edge ? Byte(kd * kMatteBase[k] * kLightColour[k] * n_dot_l) : 0;
        EXPECT_LE(std::abs(got[k] - want), 1) << x << "," << y << " channel " << k;
      }
      ++(r < edge ? lit : dark);
    }
  EXPECT_GT(lit, 50);
  EXPECT_GT(dark, 100);
}

// Program objects through the context's own table: a count of every
// creation, the first `refused` of them answered 0 as a loader without
// shader objects would.
struct CreationCount {
  int made = 0, refused = 0;
  PFNGLCREATEPROGRAMOBJECTARBPROC real = nullptr;
  KcGLExtension *table = nullptr;
} g_creations;
GLhandleARB APIENTRY CountedCreate() {
  ++g_creations.made;
  if (g_creations.refused > 0) return --g_creations.refused, GLhandleARB(0);
  return g_creations.real();
}

// A pass whose program object cannot be made fails (0x20000112); when its
// material holds a droppable shader the pass is built once more without it,
// one retry whatever its outcome. A material left without a program draws
// as the default material does (whose own program is one creation more).
TEST_F(GLProgramPassTest, ARefusedProgramObjectIsRetriedOnceWithoutTheDroppableShaders) {
  Light("point", kLightColour);
  Square(nullptr);
  Render();  // the context's record and table, and the default material's frame
  const auto standard = Pixel(kSize / 2, kSize / 2);
  KtGLModule *g = kv_gl();
  KtGLContextInfo *c = nullptr;  // the record of the context the frame drew in
  for (KtInt32 i = 0; i < g->context_capacity && !c; ++i) c = g->contexts[i];
  ASSERT_TRUE(c && c->extensions && c->extensions->glCreateProgramObjectARB);
  g_creations = CreationCount{0, 0, c->extensions->glCreateProgramObjectARB, c->extensions};
  c->extensions->glCreateProgramObjectARB = CountedCreate;
  struct Restore {
    ~Restore() { g_creations.table->glCreateProgramObjectARB = g_creations.real; }
  } restore;
  const struct {
    bool droppable;
    int refused, made;
    bool as_default;
  } cases[] = {{false, 1, 2, true}, {true, 1, 2, false}, {true, 100, 3, true}};
  for (const auto &k : cases) {
    SCOPED_TRACE(::testing::Message() << "droppable " << k.droppable << ", refused " << k.refused);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    list_ = nullptr;
    KtMaterial m = Matte(kMatteBase, 0, 0.75f);
    if (k.droppable) {
      KtShader colour = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
      ASSERT_NE(colour, nullptr);
      KtNat32 word = 0;
      ASSERT_EQ(KiShaderGetFlags(colour, 7, &word), 0u);
      word |= KI_GL_FEATURE_DROPPABLE;
      ASSERT_EQ(KvShaderSetFlags(colour, 7, &word), 0u);
    }
    Square(m);
    g_creations.made = 0, g_creations.refused = k.refused;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_EQ(g_creations.made, k.made);
    const auto drawn = Pixel(kSize / 2, kSize / 2);
    for (int i = 0; i < 3; ++i)
      if (k.as_default) EXPECT_LE(std::abs(drawn[i] - standard[i]), 2) << i << ": drawn as the default material";
      else EXPECT_GT(std::abs(drawn[i] - standard[i]), 10) << i << ": drawn by its own second program";
  }
}

TEST_F(GLProgramPassTest, GammaCorrectionGivesPowsValue) {
  const KtFloat kd = 0.5f, gamma = 2.2f;
  Square(Matte(kMatteBase, 0, kd));
  Light("point", kLightColour);
  KtData on = kv_cell_boolean(1), g = kv_cell_float(gamma);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_GAMMA_CORRECTION, &on), 0u);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_GAMMA, &g), 0u);
  std::array<double, 3> want;
  for (int k = 0; k < 3; ++k) want[k] = std::pow(kd * kMatteBase[k] * kLightColour[k] * kLights[1].n_dot_l, 1 / double(gamma));
  Render();
  ExpectCentre(want, 1);
}

// The mirror call-back is asked for its matrix with its own data at every
// programmed pass until it is taken away; a reserved word refuses the set.
struct MirrorCalls {
  int count = 0;
  void *data = nullptr;
  bool apart = false;
} g_mirror;
KtStatus CountingMirror(void *data, KtDouble *scratch, KtDouble *matrix) {
  ++g_mirror.count, g_mirror.data = data, g_mirror.apart = scratch && matrix && scratch != matrix;
  for (int i = 0; i < 16; ++i) matrix[i] = i % 5 == 0 ? (i == 0 ? -1.0 : 1.0) : 0.0;  // a mirror in x
  return 0;
}

TEST_F(GLProgramPassTest, TheMirrorCallBackIsAskedWithItsDataUntilTakenAway) {
  Square(Matte(kMatteBase, 0, 1));
  Light("point", kLightColour);
  int token = 0, other = 0;
  g_mirror = {};
  ASSERT_EQ(KiOpenGLSetCallBack(nullptr, CountingMirror, &token), 0u);
  EXPECT_EQ(KiOpenGLSetCallBack(&other, nullptr, nullptr), 0x102u) << "the reserved word must be null";
  Render();
  EXPECT_GE(g_mirror.count, 1) << "the refused set left the call-back in place";
  EXPECT_EQ(g_mirror.data, &token);
  EXPECT_TRUE(g_mirror.apart);
  ASSERT_EQ(KiOpenGLSetCallBack(nullptr, nullptr, nullptr), 0u);
  const int asked = g_mirror.count;
  Render();
  EXPECT_EQ(g_mirror.count, asked);
}

// Only the light's colour changes: its uniforms carry the new colour.
TEST_F(GLProgramPassTest, ALightsNewColourReachesTheFrameThroughItsUniforms) {
  Square(Matte(kMatteBase, 0, 1));
  KtShader d = Light("point", kLightColour);
  Render();
  Triple(d, "colour", KI_TYPE_COLOUR, 0.2f, 0.9f, 0.5f);
  Render();
  const std::array<double, 3> colour = {0.2, 0.9, 0.5};
  std::array<double, 3> want;
  for (int k = 0; k < 3; ++k) want[k] = kMatteBase[k] * colour[k] * kLights[1].n_dot_l;
  ExpectCentre(want, 1);
}

// Metal's highlight takes the shader's own exponent (its SpecExp uniform
// is of kind 5): off the centre under a near point light the pixel is
// m ks L (H . N)^e, which the default exponent 1 would not give.
TEST_F(GLProgramPassTest, AMetalHighlightTakesTheShadersExponent) {
  KtMaterial m = KiMaterialCreate();
  materials_.push_back(m);
  ASSERT_EQ(KiMaterialSetColour(m, kMatteBase.data()), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "metal"), 0u);
  KtShader metal = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  Float(metal, "ambient factor", 0), Float(metal, "specular factor", 1), Float(metal, "roughness", 0.1f);
  ASSERT_EQ(KiShaderReset(metal), 0u);
  KtData exponent{};
  ASSERT_EQ(KvShaderGetUniformDataById(metal, 0, &exponent), 0u);
  const double e = exponent.value.f32;
  ASSERT_GT(e, 2.0);
  Square(m);
  KtShader s = Light("point", kLightColour);
  Triple(s, "location", KI_TYPE_POINT, 0, 0, 1);
  Render();
  // Pixel (22, 16): world (0.8125, +-0.0625, 0), the eye at (0, 0, 5).
  const double P[3] = {0.8125, 0.0625, 0}, E[3] = {0, 0, 5}, Lp[3] = {0, 0, 1};
  double L[3], V[3], H[3], ln = 0, vn = 0, hn = 0;
  for (int i = 0; i < 3; ++i) L[i] = Lp[i] - P[i], V[i] = E[i] - P[i], ln += L[i] * L[i], vn += V[i] * V[i];
  for (int i = 0; i < 3; ++i) H[i] = L[i] / std::sqrt(ln) + V[i] / std::sqrt(vn), hn += H[i] * H[i];
  const double h_dot_n = H[2] / std::sqrt(hn);
  const auto got = Pixel(22, 16);
  for (int k = 0; k < 3; ++k) {
    EXPECT_LE(std::abs(got[k] - Byte(kMatteBase[k] * kLightColour[k] * std::pow(h_dot_n, e))), 1) << k;
    EXPECT_GT(std::abs(got[k] - Byte(kMatteBase[k] * kLightColour[k] * h_dot_n)), 3) << k;
  }
}

}  // namespace

namespace program_tests {
namespace {

using glsl_programs::Builder;

// A text that does not compile: 0x102, diagnostic 939, no GL object kept.
// One that links keeps its program and both shaders until destroyed.
TEST_F(GLProgramTest, TheGlslCompileKeepsObjectsOnlyForAProgramThatLinks) {
  {
    Builder b;
    glsl_programs::Fill(b, glsl_programs::Table()[0]);
    b.f()->colour->main_text = "  Co = no_such_name;";
    velum_test::DiagnosticRecorder seen;
    EXPECT_EQ(kv_gl_glsl_compile(b.program()), 0x102u);
    EXPECT_FALSE(velum_test::DiagnosticLog::Numbered(939).empty());
    EXPECT_EQ(b.program()->glsl_program, 0u);
    EXPECT_EQ(b.program()->glsl_shaders[0], 0u);
    EXPECT_EQ(b.program()->glsl_shaders[1], 0u);
  }
  GLuint names[3] = {};
  {
    Builder b;
    glsl_programs::Fill(b, glsl_programs::Table()[0]);
    ASSERT_EQ(kv_gl_glsl_compile(b.program()), 0u);
    names[0] = b.program()->glsl_program, names[1] = b.program()->glsl_shaders[0], names[2] = b.program()->glsl_shaders[1];
    EXPECT_TRUE(glIsProgram(names[0]));
    EXPECT_TRUE(glIsShader(names[1]) && glIsShader(names[2]));
  }
  EXPECT_FALSE(glIsProgram(names[0]));
  EXPECT_FALSE(glIsShader(names[1]) || glIsShader(names[2]));
}

// A change reaching a slot without literals marks it dirty; a change of
// the material's structure (0x1) asks for a rebuild.
TEST_F(GLProgramTest, InvalidationMarksDirtySlotsOrARebuild) {
  KtMaterial m = Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")});
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvGLProgramBuild(p, m, nullptr, nullptr, nullptr), 0u);
  EXPECT_NE(p->glsl_program, 0u);
  EXPECT_EQ(p->dirty, 0u);
  EXPECT_EQ(p->vertex->source, nullptr);  // the texts go once compiled
  ASSERT_EQ(KvGLProgramInvalidate(p, 0x20), 0u);
  EXPECT_EQ(p->dirty, KI_GL_PROGRAM_DIRTY_COLOUR);
  ASSERT_EQ(KvGLProgramInvalidate(p, 0x100), 0u);
  EXPECT_EQ(p->dirty, KI_GL_PROGRAM_DIRTY_COLOUR | KI_GL_PROGRAM_DIRTY_REFLECTANCE);
  ASSERT_EQ(KvGLProgramInvalidate(p, 0x1), 0u);
  EXPECT_TRUE(p->dirty & KI_GL_PROGRAM_REBUILD);
  EXPECT_EQ(KvOpenGLProgramIsValid(p), 1);  // rebuilt in place
  EXPECT_EQ(p->dirty, 0u);
  EXPECT_NE(p->glsl_program, 0u);
  EXPECT_TRUE(glIsProgram(p->glsl_program));
}

// The GL context belongs to the thread that made it current: every program
// entry called from another thread answers 2 with diagnostic 939 before
// it touches the program, the lights or GL.
TEST_F(GLProgramTest, EntriesOffTheContextsThreadAnswerTwoAndTouchNothing) {
  KtMaterial m = Material({Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")});
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvGLProgramBuild(p, m, nullptr, nullptr, nullptr), 0u);
  const GLuint object = p->glsl_program;
  KtTextureInfo info{};
  KtOpenGLTexture texture{};
  velum_test::DiagnosticRecorder seen;
  velum_test::DiagnosticRecorder::Seen().clear();
  std::vector<KtStatus> got;
  velum_test::EngineThread other;
  ASSERT_TRUE(other.Start([&] {
    got = {KvGLProgramBuild(p, m, nullptr, nullptr, nullptr), KvGLProgramInvalidate(p, 0x1),
           KvGLProgramBeginPass(nullptr, 0, KV_GL_PASS_GLSL, nullptr), KvGLProgramSetRenderProps(p),
           KvGLProgramEndPass(nullptr, 0), kv_gl_glsl_compile(p), KvOpenGLCreateTextureMap(&info, &texture),
           KvOpenGLProgramLightsSet(nullptr)};
  }));
  other.Join("program calls off the context's thread");
  EXPECT_EQ(got, std::vector<KtStatus>(8, KI_STATUS_FAIL));
  EXPECT_EQ(seen.With(939).size(), got.size());
  EXPECT_EQ(p->glsl_program, object);
  EXPECT_EQ(p->dirty, 0u) << "the invalidation did not reach the program";
  EXPECT_TRUE(glIsProgram(object));
  EXPECT_EQ(texture.name, 0u);
}

// GL cannot generate a local automatic space: the begin pass hands a
// "local auto axis" (substitute 1) and an "auto plane" in local
// coordinates (2) to the render context's own automatic spaces with their
// arguments; a world "auto plane" and no space leave the slot to itself (0).
TEST_F(GLProgramTest, ABeginPassEmulatesTheLocalAutomaticSpaces) {
  const KtVersion v = kStandInVersion;
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TEXTURE_SPACE, "auto axis", {v}, {{"scale", kv_cell_float(1)}}), 0u);
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TEXTURE_SPACE, "local auto axis", {v},
                                          {{"scale", kv_cell_float(1)}}),
            0u);
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_TEXTURE_SPACE, "auto plane", {v},
                                          {{"local coordinates", kv_cell_boolean(0)},
                                           {"scale", kv_cell_float(1)},
                                           {"aspect ratio", kv_cell_float(1)},
                                           {"origin", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0)}}),
            0u);
  KtGLModule *g = kv_gl();
  auto *c = static_cast<_KtOpenGLProcRenContext *>(g->proc_render_context);
  ASSERT_NE(c, nullptr);
  const auto set = [](KtShader s, const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(s, name, &value), 0u); };
  const auto arg = [](KtShader s, const char *name) {
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
    return d;
  };
  struct Case {
    const char *space;  // null: the material has none
    bool local;
    KtInt32 substitute;
  } cases[] = {{"local auto axis", false, 1}, {"auto plane", true, 2}, {"auto plane", false, 0}, {nullptr, false, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.space ? k.space : "no space");
    std::vector<KtShader> shaders = {Shader(KI_SHADER_CLASS_COLOUR, "plain"), Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")};
    KtShader space = k.space ? Shader(KI_SHADER_CLASS_TEXTURE_SPACE, k.space) : nullptr;
    if (space) {
      set(space, "scale", kv_cell_float(3));
      if (std::string(k.space) == "auto plane") {
        set(space, "local coordinates", kv_cell_boolean(k.local));
        set(space, "aspect ratio", kv_cell_float(0.5f));
        set(space, "origin", kv_cell_triple(KI_TYPE_POINT, 1, 2, 3));
      }
      shaders.push_back(space);
    }
    KtMaterial m = KiMaterialCreate();
    ASSERT_NE(m, nullptr);
    for (KtShader s : shaders) ASSERT_EQ(KiMaterialSetShader(m, s), 0u);
    materials_.push_back(m);
    KtOpenGLProgram *p = Program();
    ASSERT_EQ(KvGLProgramBuild(p, m, nullptr, nullptr, nullptr), 0u);
    void *programs[1] = {p};
    KtOpenGLMaterial r{};
    r.programs = programs, r.program_count = 1;
    void *const was = g->current_material;
    c->slots[0].substitute = 7;  // whatever the last pass left
    EXPECT_EQ(KvGLProgramBeginPass(&r, 0, KV_GL_PASS_GLSL, nullptr), 0u);
    EXPECT_EQ(c->slots[0].substitute, k.substitute);
    if (k.substitute == 1) {
      ASSERT_NE(c->slots[0].auto_axis, nullptr);
      EXPECT_EQ(arg(c->slots[0].auto_axis, "scale").value.f32, 3.0f);
    } else if (k.substitute == 2) {
      ASSERT_NE(c->slots[0].auto_plane, nullptr);
      EXPECT_EQ(arg(c->slots[0].auto_plane, "scale").value.f32, 3.0f);
      EXPECT_EQ(arg(c->slots[0].auto_plane, "aspect ratio").value.f32, 0.5f);
      EXPECT_EQ(arg(c->slots[0].auto_plane, "origin").value.f[2], 3.0f);
    }
    EXPECT_EQ(KvGLProgramEndPass(&r, 0), 0u);
    g->current_material = was;
  }
}

// Texture maps: each format read back equals its source; a side that is
// no power of two is scaled to get_pow2 of itself under the limit (GLU's
// own scaling gives the expected bytes); a power-of-two size goes as it
// is; a 3-D size that is no power of two and a format index past 3 fail.
TEST_F(GLProgramTest, TextureMapsUploadTheirFormatsAndSizes) {
  struct Case {
    KtNat32 layout, components, width, height, limit, want_width, want_height;
    GLenum read;
  };
  const Case cases[] = {
      {0, 3, 4, 4, 0, 4, 4, GL_RGB},        {1, 4, 4, 4, 0, 4, 4, GL_RGBA},
      {2, 1, 4, 4, 0, 4, 4, GL_LUMINANCE},  {3, 1, 4, 4, 0, 4, 4, GL_ALPHA},
      {1, 4, 300, 200, 256, 256, 256, GL_RGBA}, {0, 3, 64, 64, 256, 64, 64, GL_RGB},
  };
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.layout) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<unsigned char> source(size_t(c.width) * c.height * c.components);
    for (size_t i = 0; i < source.size(); ++i) source[i] = (unsigned char)(i * 37 + i / 7);
    if (c.limit) {
      Control(KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, kv_cell_boolean(1));
      Control(KI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, kv_cell_word(KI_TYPE_NAT32, c.limit));
    }
    KtTextureInfo info{};
    info.data = source.data(), info.texture_type = 1, info.pixel_layout = c.layout;
    info.width = c.width, info.height = c.height, info.depth = 1;
    KtOpenGLTexture t{};
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &t), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(t.width, KtInt32(c.want_width));
    EXPECT_EQ(t.height, KtInt32(c.want_height));
    EXPECT_EQ(t.pbuffer, -1);
    std::vector<unsigned char> want = source;
    if (c.want_width != c.width || c.want_height != c.height) {
      want.assign(size_t(c.want_width) * c.want_height * c.components, 0);
      ASSERT_EQ(gluScaleImage(c.read, GLint(c.width), GLint(c.height), GL_UNSIGNED_BYTE, source.data(),
                              GLint(c.want_width), GLint(c.want_height), GL_UNSIGNED_BYTE, want.data()),
                0);
    }
    std::vector<unsigned char> got(want.size());
    glBindTexture(GL_TEXTURE_2D, t.name);
    glGetTexImage(GL_TEXTURE_2D, 0, c.read, GL_UNSIGNED_BYTE, got.data());
    EXPECT_TRUE(got == want);
    glDeleteTextures(1, &t.name);
    Control(KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, kv_cell_boolean(0));
  }
  std::vector<unsigned char> block(100 * 64 * 64 * 3);
  KtTextureInfo three{};
  three.data = block.data(), three.texture_type = 2, three.width = 100, three.height = 64, three.depth = 64;
  KtOpenGLTexture t{};
  EXPECT_EQ(KvOpenGLCreateTextureMap(&three, &t), KI_STATUS_FAIL);
  three.texture_type = 1, three.pixel_layout = 4;
  EXPECT_EQ(KvOpenGLCreateTextureMap(&three, &t), KI_STATUS_FAIL);
  EXPECT_EQ(t.name, 0u);  // nothing uploaded
}

// A texture map made from a texture's image (a "wrapped image") takes its
// filters from the texture quality, as the fixed path does: nearest at
// quality 1, linear at 2, whatever filters the texture info asks for.
TEST_F(GLProgramTest, ImageTextureMapsFilterByTheTextureQuality) {
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
  image->Width = image->Height = 4;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  KtTexture *texture = KiTextureCreate(image, 3);
  ASSERT_NE(texture, nullptr);
  for (const auto &[quality, filter] : {std::pair{1u, GL_NEAREST}, std::pair{2u, GL_LINEAR}}) {
    SCOPED_TRACE(quality);
    Control(KI_CONTROL_OPENGL_TEXTURE_QUALITY, kv_cell_enum(quality));
    KtTextureInfo info{};
    info.data = texture, info.flags = 0x4, info.texture_type = 1, info.pixel_layout = 0;
    info.width = info.height = 4, info.depth = 1;
    info.min_filter = info.mag_filter = quality == 1 ? 1 : 0;  // the info asks for the other filter
    KtOpenGLTexture t{};
    ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &t), 0u);
    glBindTexture(GL_TEXTURE_2D, t.name);
    GLint min = 0, mag = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(min, GLint(filter));
    EXPECT_EQ(mag, GLint(filter));
    glDeleteTextures(1, &t.name);
  }
  Control(KI_CONTROL_OPENGL_TEXTURE_QUALITY, kv_cell_enum(1));
  KiTextureDestroy(texture);
  KiImageDestroy(image);
}

// Cube faces are read one after another, each width x height x texel bytes.
TEST_F(GLProgramTest, ACubeMapTakesItsSixFacesAtTheirOffsets) {
  std::vector<unsigned char> faces(6 * 64 * 64 * 3);
  for (size_t f = 0; f < 6; ++f) std::fill_n(faces.begin() + f * 12288, 12288, (unsigned char)(20 + 40 * f));
  KtTextureInfo info{};
  info.data = faces.data(), info.texture_type = 3, info.width = info.height = 64, info.depth = 1;
  KtOpenGLTexture t{};
  ASSERT_EQ(KvOpenGLCreateTextureMap(&info, &t), 0u);
  glBindTexture(GL_TEXTURE_CUBE_MAP, t.name);
  for (int f = 0; f < 6; ++f) {
    std::vector<unsigned char> got(64 * 64 * 3);
    glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGB, GL_UNSIGNED_BYTE, got.data());
    EXPECT_EQ(got[0], 20 + 40 * f);
    EXPECT_EQ(got.back(), 20 + 40 * f);
  }
  glDeleteTextures(1, &t.name);
}

// A slot whose values went into the source as literals: a move of 0.0005
// only marks it dirty, one of 0.002 asks for a rebuild.
TEST_F(GLProgramTest, ALiteralThatMovesByTheToleranceRebuilds) {
  KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, "plain");
  const KtData grey = kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.5f, 0.5f);
  ASSERT_EQ(KiShaderSetArg(colour, "colour", &grey), 0u);
  KtMaterial m = Material({colour, Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")});
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvGLProgramBuild(p, m, nullptr, nullptr, nullptr), 0u);
  KtOpenGLProgramShader *slot = p->fragment->colour;
  ASSERT_NE(slot, nullptr);
  ASSERT_GT(slot->uniform_count, 0);
  slot->literal = 1;  // as the parse leaves a slot written as constants
  for (KtInt32 i = 0; i < slot->uniform_count; ++i) slot->uniforms[i].flags |= KI_GL_UNIFORM_LITERAL;
  for (const auto &[by, rebuild] : {std::pair{0.0005f, false}, std::pair{0.002f, true}}) {
    SCOPED_TRACE(by);
    p->dirty = 0;
    const KtData moved = kv_cell_triple(KI_TYPE_COLOUR, 0.5f + by, 0.5f, 0.5f);
    ASSERT_EQ(KiShaderSetArg(colour, "colour", &moved), 0u);
    EXPECT_EQ(kv_gl_literal_changed(slot), rebuild ? 1 : 0);
    ASSERT_EQ(KvGLProgramInvalidate(p, 0x20), 0u);
    EXPECT_EQ(p->dirty, rebuild ? KI_GL_PROGRAM_REBUILD : KI_GL_PROGRAM_DIRTY_COLOUR);
  }
}

// A hundred materials built and destroyed leave none of their GL objects
// (and, under the sanitizers, no allocation).
TEST_F(GLProgramTest, ProgramsBuiltAndDestroyedLeaveNoGLObject) {
  std::vector<GLuint> names;
  for (int i = 0; i < 100; ++i) {
    KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, "plain");
    const KtData c = kv_cell_triple(KI_TYPE_COLOUR, 0.01f * KtFloat(i), 0.5f, 0.25f);
    ASSERT_EQ(KiShaderSetArg(colour, "colour", &c), 0u);
    KtMaterial m = Material({colour, Shader(KI_SHADER_CLASS_REFLECTANCE, i % 2 ? "matte" : "metal")});
    auto *p = static_cast<KtOpenGLProgram *>(KiAllocate(sizeof(KtOpenGLProgram)));
    ASSERT_NE(p, nullptr);
    *p = {};
    ASSERT_EQ(gl_program_initialise(p), 0u);
    p->language = KI_GL_PROGRAM_GLSL;
    ASSERT_EQ(KvGLProgramBuild(p, m, nullptr, nullptr, nullptr), 0u);
    names.insert(names.end(), {p->glsl_program, p->glsl_shaders[0], p->glsl_shaders[1]});
    EXPECT_TRUE(glIsProgram(p->glsl_program));
    ASSERT_EQ(KvOpenGLProgramDestroy(p, 0), 0u);
  }
  for (size_t i = 0; i < names.size(); i += 3) {
    EXPECT_FALSE(glIsProgram(names[i])) << names[i];
    EXPECT_FALSE(glIsShader(names[i + 1]) || glIsShader(names[i + 2]));
  }
}

// "GLReplType" of the roof tiles is flagged a literal (0x2000): the
// generator writes it into the source, a move of 0.002 rebuilds the
// program and one of 0.0005 does not.
TEST_F(GLProgramTest, TheRoofTilesStyleIsALiteralOfItsProgram) {
  KtShader colour = Shader(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles");
  ASSERT_NE(colour, nullptr);
  KtMaterial m = Material({colour, Shader(KI_SHADER_CLASS_REFLECTANCE, "matte")});
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvGLProgramBuild(p, m, nullptr, nullptr, nullptr), 0u);
  KtOpenGLProgramShader *slot = p->fragment->colour;
  ASSERT_NE(slot, nullptr);
  int literals = 0;
  for (KtInt32 i = 0; i < slot->uniform_count; ++i) literals += (slot->uniforms[i].flags & KI_GL_UNIFORM_LITERAL) != 0;
  EXPECT_EQ(literals, 1) << "GLReplType alone";
  KtFloat &style = KvShaderGetData(colour)->uniforms[10].value.f32;
  for (const auto &[by, rebuild] : {std::pair{0.0005f, false}, std::pair{0.002f, true}}) {
    SCOPED_TRACE(by);
    const KtFloat was = style;
    style = was + by;
    EXPECT_EQ(kv_gl_literal_changed(slot), rebuild ? 1 : 0);
    style = was;
  }
  const KtData espana = kv_cell_enum(5);
  ASSERT_EQ(KiShaderSetArg(colour, "pattern", &espana), 0u);
  EXPECT_EQ(kv_gl_literal_changed(slot), 1) << "another style is another program";
}

}  // namespace
}  // namespace program_tests
