// The GLSL generator: every program of the table, as generated and as
// scrambled with the module's bits, is accepted by glslangValidator (each
// stage, then the pair linked) and by Mesa's compiler on llvmpipe; the
// texts' edge cases are pinned as exact pieces; literals do not follow
// the numeric locale; the environment look-ups return the (u, v) of the
// map's own formula.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "opengl/programs/glsl_checks.h"
#include "opengl/programs/glsl_programs.h"
#include "opengl/programs/source/gpu_source.h"
#include "support/allocation_failure.h"
#include "support/gl_support.h"
#include "support/locale_support.h"

namespace glsl_source {

using namespace glsl_programs;
using namespace glsl_checks;

// The texts scrambled with the module's bits (0x3C less 0x2) and the program's kept names.
std::vector<std::string> Scrambled(Builder &b, const std::vector<std::string> &texts) {
  char **kept = nullptr;
  KtInt32 count = 0;
  EXPECT_EQ(build_glslang_symbol_array(b.program(), &kept, &count), 0u);
  EXPECT_LE(count, count_glslang_symbols(b.program()) + 1);  // gViewport joins the list
  const char *in[2] = {texts[0].c_str(), texts[1].c_str()};
  char **out = nullptr;
  EXPECT_EQ(kv_gl_obfuscate_program_array(in, 2, KV_GL_LANGUAGE_GLSL, 0x3C & ~0x2u, kept, KtNat32(count), &out), 0u);
  gl_free_symbol_array(kept, count);
  if (!out) return {"", ""};
  std::vector<std::string> result = {out[0], out[1]};
  std::free(out[0]), std::free(out[1]), std::free(out);
  return result;
}

TEST(GlslSource, EveryProgramOfTheTableIsAcceptedByGlslang) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  for (const Row &r : Table()) {
    SCOPED_TRACE(r.name);
    Builder b;
    KtStatus s = 1;
    const std::vector<std::string> texts = Generate(b, r, &s);
    ASSERT_EQ(s, 0u);
    HoldToGlslang(r.name, texts[0], texts[1]);
    const std::vector<std::string> scrambled = Scrambled(b, texts);
    EXPECT_NE(scrambled[1], texts[1]);
    EXPECT_NE(scrambled[1].find("#define "), std::string::npos);
    HoldToGlslang(std::string(r.name) + "_scrambled", scrambled[0], scrambled[1]);
  }
}

// ---- Mesa's compiler, on the test's own surfaceless llvmpipe context

class MesaContext {
 public:
  MesaContext() {
    display_ = velum_test::GlTestDisplay();
    if (!eglBindAPI(EGL_OPENGL_API)) return;
    context_ = eglCreateContext(display_, velum_test::GlTestConfig(display_), EGL_NO_CONTEXT, nullptr);
    ok_ = context_ != EGL_NO_CONTEXT && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }
  ~MesaContext() {
    if (context_ == EGL_NO_CONTEXT) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  bool ok() const { return ok_; }

 private:
  EGLDisplay display_;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ok_ = false;
};

TEST(GlslSource, EveryProgramOfTheTableCompilesAndLinksOnMesa) {
  VELUM_REQUIRE_GL_CONTEXT();
  MesaContext gl;
  ASSERT_TRUE(gl.ok());
  for (const Row &r : Table()) {
    Builder b;
    KtStatus s = 1;
    const std::vector<std::string> texts = Generate(b, r, &s);
    ASSERT_EQ(s, 0u);
    int scrambled = 0;
    for (const std::vector<std::string> &pair : {texts, Scrambled(b, texts)}) {
      SCOPED_TRACE(std::string(r.name) + (scrambled++ ? " scrambled" : ""));
      const GLuint program = Link(pair[0], pair[1]);
      // The names the passes set survive the scramble.
      if (program) {
        EXPECT_GE(glGetUniformLocation(program, "PlainColour0Colour"), 0);
        EXPECT_GE(glGetUniformLocation(program, "GammaParams"), 0);
        if (r.features & 0x4000000) {
          EXPECT_GE(glGetUniformLocation(program, "gViewport"), 0);
        }
        if (r.lights) {
          EXPECT_GE(glGetUniformLocation(program, "SpotLight1ShadowMatrix"), 0);
        }
      }
      glDeleteProgram(program);
    }
  }
}

// ---- exact pieces of the texts

struct Texts {
  std::string vertex, fragment;
};
Texts Of(const Row &r, Builder &b) {
  KtStatus s = 1;
  std::vector<std::string> t = Generate(b, r, &s);
  EXPECT_EQ(s, 0u);
  return {t[0], t[1]};
}
bool Has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }
size_t CountOf(const std::string &text, const std::string &piece) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(piece, at)) != std::string::npos; at += piece.size()) ++n;
  return n;
}

TEST(GlslSourceText, AShaderWithoutAttributesHasAVoidListAndAnEmptyCall) {
  Builder b;
  const Texts t = Of(Table()[7], b);  // lights: the ambient light has no attributes
  EXPECT_TRUE(Has(t.fragment, "\nvoid AmbientLight( void )\n{\n  Co += vec3(0.05, 0.05, 0.05);\n}\n\n"));
  EXPECT_TRUE(Has(t.fragment, "\n  AmbientLight( );\n"));
  // Parameters and arguments from the last attribute to the first; a
  // shadowed light's coordinates first; a later instance calls the first's function.
  EXPECT_TRUE(Has(t.fragment, "\nvoid SpotLight(\n  in vec4  ShadowTexCoords,\n  in vec3  Location,\n"
                              "  in vec3  LightColour,\n  in float   Intensity\n)\n{\n"));
  EXPECT_TRUE(Has(t.fragment, "\n  SpotLight(\n    SpotLight1ShadowTexCoords,\n    SpotLight1Location,\n"
                              "    SpotLight1LightColour,\n    SpotLight1Intensity);\n"));
  EXPECT_EQ(CountOf(t.fragment, "\nvoid SpotLight("), 1u);
  EXPECT_EQ(CountOf(t.fragment, "\nvoid PointLight("), 1u);
  EXPECT_TRUE(Has(t.fragment, "uniform float   PointLight1Intensity;\n"));
  EXPECT_TRUE(Has(t.fragment, "varying vec4  SpotLight1ShadowTexCoords;\n"));
  EXPECT_TRUE(Has(t.vertex, "uniform mat4 SpotLight0ShadowMatrix;\n"));
  EXPECT_TRUE(Has(t.vertex, "  SpotLight1ShadowTexCoords = SpotLight1ShadowMatrix * shadow_Pw;\n"));
  EXPECT_TRUE(Has(t.fragment, "\n  SpecExp = MatteReflectance0Shininess;\n"));
}

TEST(GlslSourceText, AllLiteralAttributesBecomeConstantsInTheC_Locale) {
  Builder b;
  const Texts t = Of(Table()[9], b);
  EXPECT_TRUE(Has(t.fragment, "\nvoid ScaledSpace(\n void \n)\n{\n\n   const float   Steps = 3.0;\n"
                              "   const vec3  Tint = vec3(0.5, 0.25, 2.0);\n   const float   Scale = 1e-07;\n"
                              "  Co = Co * Tint"))
      << t.fragment;
  EXPECT_TRUE(Has(t.fragment, "\n  ScaledSpace(\n);\n"));
  EXPECT_FALSE(Has(t.fragment, "uniform float   ScaledSpace0Scale"));
  EXPECT_FALSE(Has(t.fragment, "Hidden"));
  // The secondary text stands before its function.
  EXPECT_TRUE(Has(t.fragment, "float square(float x)\n{\n  return x * x;\n}\n\nvoid Bump( void )\n"));
  velum_test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma";
  Builder again;
  EXPECT_EQ(Of(Table()[9], again).fragment, t.fragment);
}

TEST(GlslSourceText, NoShadowedLightStillDeclaresTheShadowPosition) {
  Builder b;
  const Texts t = Of(Table()[0], b);
  EXPECT_TRUE(Has(t.vertex, "  vec4  shadow_Pw = vec4(globals_Pw.xyz, 1.0);\n"));
  EXPECT_FALSE(Has(t.vertex, "ShadowMatrix"));
  EXPECT_FALSE(Has(t.fragment, "ShadowTexCoords"));
  EXPECT_TRUE(Has(t.fragment, "\n  gl_FragColor = vec4(Co, 1.0);\n}\n"));
  EXPECT_EQ(t.fragment.find("// Global vars declaration\nvec3  Pw;\nvec3  N;\nvec3  Co;\nvec3  E;\nvec3  UnitI;\n"
                            "float   ShadowsOn;\nvec4  gGammaParams;\n\nvarying vec4 globals_Pw;\nvarying vec4 globals_N;\n\n"
                            "uniform vec3  PlainColour0Colour;\nuniform float   MatteReflectance0Kd;\n"),
            0u);
  EXPECT_TRUE(Has(t.vertex, "\nvoid main(void)\n{\n\n  // Main Function Body\n"
                            "  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                            "  mat4 wmat = MirrorTransform * InvViewMatrix * gl_ModelViewMatrix;\n"));
}

TEST(GlslSourceText, PackedPositionAndNormalTravelInSpareComponents) {
  Builder b;
  const Texts t = Of(Table()[2], b);
  for (const std::string *text : {&t.vertex, &t.fragment}) {
    EXPECT_FALSE(Has(*text, "varying vec4 globals_P;"));
    EXPECT_FALSE(Has(*text, "varying vec4 globals_LocalN;"));
  }
  EXPECT_TRUE(Has(t.fragment, "  P = vec3(globals_Pw.w, globals_N.w, globals_TexCoords.z);\n"));
  EXPECT_TRUE(Has(t.fragment, "  LocalN = vec3(globals_TexCoords.w, globals_dPds.w, globals_dPdt.w);\n"));
  EXPECT_TRUE(Has(t.vertex, "  vec3 globals_P = vec3(0.0, 0.0, 0.0);\n\n  vec3 globals_LocalN = vec3(0.0, 0.0, 0.0);\n\n"));
  EXPECT_TRUE(Has(t.vertex, "\n  globals_Pw.w = globals_P.x;\n  globals_N.w = globals_P.y;\n  globals_TexCoords.z = globals_P.z;\n\n"));
}

TEST(GlslSourceText, TwoSphereMapsDeclareTheViewMatrixOnce) {
  Builder b;
  const Texts t = Of(Table()[22], b);
  EXPECT_EQ(CountOf(t.fragment, "uniform mat4  ViewMatrix;"), 1u);
  EXPECT_EQ(CountOf(t.fragment, "mat4  gViewMatrix;"), 1u);
  EXPECT_EQ(CountOf(t.fragment, "vec3 GlobalEnvMapSample(vec3 SampleDir)"), 1u);
  EXPECT_EQ(CountOf(t.fragment, "vec3 GlobalEnvLightSample(vec3 SampleDir, float UpperHemiOnly)"), 1u);
  EXPECT_TRUE(Has(t.fragment, "  return -refract(UnitI, N, eta);"));
}

TEST(GlslSourceText, RadiosityComesFromTextureSetFive) {
  Builder b;
  const Texts t = Of(Table()[1], b);
  EXPECT_TRUE(Has(t.vertex, "  globals_Radiosity = gl_MultiTexCoord5.xyz;\n"));
  EXPECT_TRUE(Has(t.fragment, "\n  gl_FragColor = vec4(Co, Alpha);\n"));
  EXPECT_TRUE(Has(t.fragment, "uniform vec4  gViewport;\n"));
}

TEST(GlslSourceBuild, OptionsZeroLeaveTheTextsAsGenerated) {
  Builder b, c;
  KtStatus s = 1;
  const std::vector<std::string> texts = Generate(b, Table()[7], &s);
  ASSERT_EQ(s, 0u);
  Fill(c, Table()[7]);  // no module: no option bits, no environments
  ASSERT_EQ(kv_gl_program_glsl_source_build(c.program()), 0u);
  EXPECT_EQ(std::string(c.v()->source), texts[0]);
  EXPECT_EQ(std::string(c.f()->source), texts[1]);
}

TEST(GlslSourceBuild, ATextThatCannotGrowFailsWithNoMemoryAndLeaksNothing) {
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    Builder b;
    Fill(b, Table()[24]);
    const KtStatus s = run.Armed([&] { return kv_gl_program_glsl_source_build(b.program()); });
    if (run.refused()) EXPECT_EQ(s, KtStatus(KI_REASON_NO_MEMORY));
    else EXPECT_EQ(s, 0u);
  });
  EXPECT_GE(points, 2u);  // one buffer per text at least
}

TEST(GlslSourceBuild, KeptNamesCoverEveryUniformAndSpecialName) {
  Builder b;
  KtStatus s = 1;
  Generate(b, Table()[24], &s);
  ASSERT_EQ(s, 0u);
  char **kept = nullptr;
  KtInt32 count = 0;
  ASSERT_EQ(build_glslang_symbol_array(b.program(), &kept, &count), 0u);
  std::vector<std::string> names(kept, kept + count);
  gl_free_symbol_array(kept, count);
  auto has = [&](const char *n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (const char *n : {"ViewMatrix", "GammaParams", "gViewport", "SpotLight1ShadowMatrix", "SpotLight0ShadowTexCoords",
                        "EnvironmentMap", "EnvironmentLightOrien", "fMirrorTransform", "PlainColour0Colour",
                        "ScaledSpace0Scale", "StripeMask1Width", "lib_0Scale", "gViewMatrix", "globals_Pw"})
    EXPECT_TRUE(has(n)) << n;
  EXPECT_EQ(names.front(), "ViewMatrix");
}


// ---- environment look-ups against the maps' closed forms

namespace lookups {

constexpr int kDirections = 64, kMapW = 64, kMapH = 32;
constexpr double kPi = 3.14159265358979323846;

struct Dir {
  double x, y, z;
};

// Where the map's formula puts direction d, or false near a seam.
using Formula = bool (*)(const Dir &d, double *u, double *v);
bool Panorama(const Dir &d, double *u, double *v) {
  if (std::fabs(d.y) < 0.05 && d.x < 0) return false;  // the seam at atan = +-pi
  *u = 1 - (std::atan2(d.y, d.x) + kPi) / (2 * kPi);
  *v = 1 - (std::asin(d.z) + kPi / 2) / kPi;
  return true;
}
bool Angular(const Dir &d, double *u, double *v) {
  if (d.x < -0.95) return false;  // the rim of the map
  const double r = std::acos(d.x) / (2 * kPi) / std::sqrt(d.y * d.y + d.z * d.z);
  *u = 0.5 - d.y * r, *v = 0.5 - d.z * r;
  return true;
}
bool Sphere(const Dir &d, double *u, double *v) {
  if (d.z < -0.9) return false;
  const double m = 0.5 / std::sqrt(d.x * d.x + d.y * d.y + (d.z + 1) * (d.z + 1));
  *u = 0.5 + d.x * m, *v = 0.5 - d.y * m;
  return true;
}

std::string Between(const std::string &text, const std::string &from, const std::string &to) {
  const size_t a = text.find(from), b = text.find(to, a);
  return a == std::string::npos || b == std::string::npos ? "" : text.substr(a, b - a);
}

GLuint FloatTexture(GLenum unit, int w, int h, const std::vector<float> &rgba) {
  GLuint t = 0;
  glActiveTexture(unit);
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return t;
}

TEST(GlslEnvironmentLookups, EachMapReturnsTheTexelItsFormulaNames) {
  VELUM_REQUIRE_GL_CONTEXT();
  MesaContext gl;
  ASSERT_TRUE(gl.ok());
  GLuint fbo = 0, colour = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, kDirections, 1);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, kDirections, 1);
  // Each texel holds its own (u, v) centre.
  std::vector<float> map;
  for (int j = 0; j < kMapH; ++j)
    for (int i = 0; i < kMapW; ++i) map.insert(map.end(), {(i + 0.5f) / kMapW, (j + 0.5f) / kMapH, 0.0f, 1.0f});
  const GLuint map_texture = FloatTexture(GL_TEXTURE0, kMapW, kMapH, map);
  // Unit directions spread over the sphere (a fixed spiral).
  std::vector<Dir> dirs;
  std::vector<float> dir_texels;
  for (int k = 0; k < kDirections; ++k) {
    const double z = 1 - (k + 0.5) * 2 / kDirections, r = std::sqrt(1 - z * z), phi = k * 2.399963;
    dirs.push_back({r * std::cos(phi), r * std::sin(phi), z});
    dir_texels.insert(dir_texels.end(), {float(dirs.back().x), float(dirs.back().y), float(dirs.back().z), 0.0f});
  }
  const GLuint dir_texture = FloatTexture(GL_TEXTURE1, kDirections, 1, dir_texels);

  struct Case {
    const char *name;
    size_t row;
    Formula formula;
  };
  for (const Case &c : {Case{"infinite panorama", 12, Panorama}, Case{"angular", 15, Angular}, Case{"sphere", 11, Sphere}}) {
    SCOPED_TRACE(c.name);
    Builder b;
    KtStatus s = 1;
    const std::string generated = Generate(b, Table()[c.row], &s)[1];
    ASSERT_EQ(s, 0u);
    const std::string lookup = Between(generated, "vec3 GlobalEnvMapSample", "\nvoid PlainColour(");
    ASSERT_FALSE(lookup.empty()) << generated;
    const std::string fragment =
        "uniform sampler2D EnvironmentMap;\nuniform sampler2D Dirs;\n"
        "mat4 gEnvOrien;\nfloat gEnvIntensity;\nvec4 gGammaParams;\nmat4 gViewMatrix;\nvec3 UnitI;\nvec3 N;\n\n" +
        lookup +
        "void main(void)\n{\n  gEnvOrien = mat4(1.0);\n  gEnvIntensity = 1.0;\n  gGammaParams = vec4(0.0);\n"
        "  gViewMatrix = mat4(1.0);\n  UnitI = vec3(0.0, 0.0, 1.0);\n  N = UnitI;\n"
        "  vec3 d = texture2D(Dirs, vec2(gl_FragCoord.x / 64.0, 0.5)).xyz;\n"
        "  gl_FragColor = vec4(GlobalEnvMapSample(d), 1.0);\n}\n";
    const GLuint program = Link("void main(void)\n{\n  gl_Position = gl_Vertex;\n}\n", fragment);
    ASSERT_NE(program, 0u);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "EnvironmentMap"), 0);
    glUniform1i(glGetUniformLocation(program, "Dirs"), 1);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(1, 1), glVertex2f(-1, 1);
    glEnd();
    std::vector<float> got(kDirections * 4);
    glReadPixels(0, 0, kDirections, 1, GL_RGBA, GL_FLOAT, got.data());
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    int checked = 0;
    for (int k = 0; k < kDirections; ++k) {
      double u = 0, v = 0;
      if (!c.formula(dirs[k], &u, &v)) continue;
      ++checked;
      EXPECT_NEAR(got[4 * k], u, 0.5 / kMapW + 1e-4) << k;
      EXPECT_NEAR(got[4 * k + 1], v, 0.5 / kMapH + 1e-4) << k;
    }
    EXPECT_GE(checked, 48);
    glUseProgram(0);
    glDeleteProgram(program);
  }
  glDeleteTextures(1, &map_texture);
  glDeleteTextures(1, &dir_texture);
  glDeleteRenderbuffers(1, &colour);
  glDeleteFramebuffers(1, &fbo);
}

}  // namespace lookups

}  // namespace glsl_source
