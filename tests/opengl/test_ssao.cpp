// The public GLSL programs and the screen-space occlusion's texts on the
// headless llvmpipe context: a text that does not compile or link gives
// null with diagnostic 1465 carrying the compiler's log; uniforms by name,
// an unknown one ignored. The nine occlusion texts are held to
// glslangValidator and linked by Mesa; the occlusion program, run over
// depth data written here, leaves a camera-facing plane exactly unoccluded
// and darkens the foot of a step by the horizon sine worked out here.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/opengl.h"
#include "ki/opengl_extensions.h"
#include "opengl/gl_image_engine.h"
#include "support/diagnostics_support.h"
#include "support/gl_support.h"

namespace gl_ssao {

constexpr KtInt32 kNoProgram = 1465;

std::string SourceText(const std::string &name) {
  std::ifstream in(std::string(VELUM_OPENGL_SSAO) + "/" + name + ".glsl");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char *const kVertex = "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }\n";

class GLSLProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    engine_.Start(16, 16);
    if (HasFatalFailure()) return;
    ASSERT_EQ(KiOpenGLImageBegin(), 0u);
    open_ = true;
    ASSERT_TRUE(hasARBShaderObjects());
    ASSERT_TRUE(hasEXTFramebufferObject());
  }
  void TearDown() override {
    if (fbo_) {
      KV_glDeleteFramebuffersEXT(1, &fbo_);
      glDeleteTextures(1, &target_);
    }
    if (open_) {
      EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    }
    engine_.Stop();
  }
  // A float RGBA texture of the size, nearest, with the texels given (or none).
  static GLuint FloatTexture(int w, int h, const float *texels) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, w, h, 0, GL_RGBA, GL_FLOAT, texels);
    return t;
  }
  // Draws one full-screen quad of the bound program into a w x h float
  // target and reads it back, RGBA rows bottom up.
  std::vector<float> Run(int w, int h) {
    if (!fbo_) {
      GLint bound = 0;  // the caller's input on the active unit stays bound
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
      target_ = FloatTexture(w, h, nullptr);
      glBindTexture(GL_TEXTURE_2D, GLuint(bound));
      KV_glGenFramebuffersEXT(1, &fbo_);
      KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo_);
      KV_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target_, 0);
      EXPECT_EQ(KV_glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
    }
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo_);
    glViewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION), glLoadIdentity();
    glMatrixMode(GL_MODELVIEW), glLoadIdentity();
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
    std::vector<float> out(size_t(w) * size_t(h) * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, out.data());
    KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return out;
  }

  velum_test::GLImageEngine engine_;
  bool open_ = false;
  GLuint fbo_ = 0, target_ = 0;
};

TEST_F(GLSLProgramTest, ABrokenTextGivesNullAndTheCompilersLog) {
  velum_test::DiagnosticRecorder recorder;
  const struct {
    const char *vertex, *fragment, *in_log;
  } cases[] = {
      {"void main() { gl_Position = undeclared; }\n", "void main() { gl_FragColor = vec4(1.0); }\n", "undeclared"},
      {kVertex, "void main() { gl_FragColor = vec3(1.0) }\n", "error"},
      // compiles, but the varying the fragment reads is never written
      {kVertex, "varying vec3 missing; void main() { gl_FragColor = vec4(missing, 1.0); }\n", ""},
  };
  for (const auto &c : cases) {
    recorder.Seen().clear();
    EXPECT_EQ(KiOpenGLGLSLProgramCreate(c.vertex, c.fragment), nullptr) << c.fragment;
    const auto seen = recorder.With(kNoProgram);
    ASSERT_EQ(seen.size(), 1u) << c.fragment;
    EXPECT_EQ(seen[0].status, KI_STATUS_WARNING);
    EXPECT_EQ(seen[0].module, KtNat32(KI_MODULE_REALTIME));
    EXPECT_NE(seen[0].Text(0).find(c.in_log), std::string::npos) << seen[0].Text(0);
  }
  EXPECT_EQ(KiOpenGLGLSLProgramCreate(nullptr, kVertex), nullptr);
  EXPECT_EQ(KiOpenGLGLSLProgramDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLSLProgramTest, UniformsAreSetByNameAndAnUnknownNameIsIgnored) {
  KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(
      kVertex,
      "uniform int i; uniform float f; uniform vec2 v2; uniform vec3 v3; uniform vec4 v4;\n"
      "void main() { gl_FragColor = vec4(float(i) + f, v2.x + v2.y, v3.x + v3.y + v3.z, v4.x + v4.y + v4.z + v4.w); }\n");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiOpenGLGLSLProgramBind(p), 0u);
  const KtInt32 i = 3;
  const KtFloat f = 0.25f, v2[2] = {1, 2}, v3[3] = {1, 2, 4}, v4[4] = {1, 2, 4, 8};
  EXPECT_EQ(KiOpenGLGLSLProgramUniform1iv(p, "i", &i), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform1fv(p, "f", &f), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform2fv(p, "v2", v2), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform3fv(p, "v3", v3), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform4fv(p, "v4", v4), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramUniform1fv(p, "no such uniform", &f), 0u);
  const std::vector<float> out = Run(2, 2);
  EXPECT_EQ(out[0], 3.25f);
  EXPECT_EQ(out[1], 3.0f);
  EXPECT_EQ(out[2], 7.0f);
  EXPECT_EQ(out[3], 15.0f);
  EXPECT_EQ(KiOpenGLGLSLProgramBind(nullptr), 0u);
  EXPECT_EQ(KiOpenGLGLSLProgramDestroy(p), 0u);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Vertex and fragment text of each occlusion program.
const std::pair<const char *, const char *> kPrograms[] = {
    {"glslAODataGenVert", "glslAODataGenFrag"}, {"glslSSAOVert", "glslSSAOFrag"},
    {"glslSSAOVert", "glslBlurXFrag"},          {"glslSSAOVert", "glslBlurYFrag"},
    {"glslAOBlendVert", "glslAOBlendFrag"},     {"glslAOBlendVert", "glslAOCopyTileFrag"},
};

TEST_F(GLSLProgramTest, TheOcclusionTextsPassGlslangAndLinkOnMesa) {
#ifdef VELUM_GLSLANG
  for (const auto &[vertex, fragment] : kPrograms) {
    const std::string base = testing::TempDir() + "ssao_" + fragment;
    std::ofstream(base + ".vert") << SourceText(vertex);
    std::ofstream(base + ".frag") << SourceText(fragment);
    const std::string command = std::string(VELUM_GLSLANG) + " -d -l " + base + ".vert " + base + ".frag 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string log;
    char buffer[1024];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) log.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << fragment << "\n" << log;
    std::remove((base + ".vert").c_str()), std::remove((base + ".frag").c_str());
  }
#else
  GTEST_FAIL() << "glslangValidator was not found at configure time";
#endif
  velum_test::DiagnosticRecorder recorder;
  for (const auto &[vertex, fragment] : kPrograms) {
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(SourceText(vertex).c_str(), SourceText(fragment).c_str());
    ASSERT_NE(p, nullptr) << fragment;
    EXPECT_EQ(KiOpenGLGLSLProgramDestroy(p), 0u);
  }
  EXPECT_TRUE(recorder.With(kNoProgram).empty());
}

// The occlusion program over hand-made data: an orthographic view one eye
// unit per pixel, one direction (the random texture turns nothing and
// jitters nothing), radius 8 pixels in 4 steps: increments of 2 pixels.
class OcclusionTest : public GLSLProgramTest {
 protected:
  static constexpr int kW = 64, kH = 8;
  std::vector<float> Occlusion(const std::vector<float> &data) {
    KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(SourceText("glslSSAOVert").c_str(), SourceText("glslSSAOFrag").c_str());
    EXPECT_NE(p, nullptr);
    if (!p) return {};
    const std::vector<float> unturned(64 * 64 * 4, 0.0f);
    std::vector<float> random = unturned;
    for (size_t i = 0; i < random.size(); i += 4) random[i] = 1.0f;  // (cos 0, sin 0, jitter 0)
    const GLuint data_texture = FloatTexture(kW, kH, data.data()), random_texture = FloatTexture(64, 64, random.data());
    glActiveTexture(GL_TEXTURE1), glBindTexture(GL_TEXTURE_2D, random_texture);
    glActiveTexture(GL_TEXTURE0), glBindTexture(GL_TEXTURE_2D, data_texture);
    KiOpenGLGLSLProgramBind(p);
    const KtInt32 unit0 = 0, unit1 = 1;
    KiOpenGLGLSLProgramUniform1iv(p, "AOBuffer", &unit0);
    KiOpenGLGLSLProgramUniform1iv(p, "randomTex", &unit1);
    const auto f1 = [&](const char *name, KtFloat v) { KiOpenGLGLSLProgramUniform1fv(p, name, &v); };
    const auto f2 = [&](const char *name, KtFloat x, KtFloat y) {
      const KtFloat v[2] = {x, y};
      KiOpenGLGLSLProgramUniform2fv(p, name, v);
    };
    f2("stNormalisation", kW / 64.0f, kH / 64.0f);
    f1("g_NumSteps", 4), f1("g_NumDir", 1), f1("g_RDim", 0), f1("g_R", 8), f1("g_AngleBias", 0);
    f1("g_Attenuation", 0), f1("g_Contrast", 1), f1("g_DepthBias", 1e9f), f1("g_OrthoView", 1);
    f1("g_ToleranceTest", 0), f1("g_TiledViewParamsA", 1);
    const KtFloat params_b[4] = {1, 1, 0, 0};
    KiOpenGLGLSLProgramUniform4fv(p, "g_TiledViewParamsB", params_b);
    f2("g_FocalLen", 2.0f / kW, 2.0f / kH), f2("g_InvFocalLen", kW / 2.0f, kH / 2.0f);
    f2("g_Resolution", kW, kH), f2("g_InvResolution", 1.0f / kW, 1.0f / kH), f2("g_DepthRange", 1, 0.01f);
    std::vector<float> out = Run(kW, kH);
    KiOpenGLGLSLProgramBind(nullptr);
    KiOpenGLGLSLProgramDestroy(p);
    glDeleteTextures(1, &data_texture), glDeleteTextures(1, &random_texture);
    return out;
  }
  // Data of camera-facing planes: eye depth -depth(column).
  template <typename Depth>
  static std::vector<float> Planes(Depth depth) {
    std::vector<float> data(size_t(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float *t = &data[(size_t(y) * kW + x) * 4];
        t[0] = 0, t[1] = 0, t[2] = -1, t[3] = -depth(x);
      }
    return data;
  }
};

TEST_F(OcclusionTest, ACameraFacingPlaneIsNotDarkened) {
  const std::vector<float> out = Occlusion(Planes([](int) { return 5.0f; }));
  ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 1.0f) << i;
}

TEST_F(OcclusionTest, TheFootOfAStepIsDarkenedByTheHorizonSine) {
  constexpr int kEdge = 40;  // columns from 40 on stand 2 units nearer
  const std::vector<float> out = Occlusion(Planes([](int x) { return x < kEdge ? 5.0f : 3.0f; }));
  ASSERT_EQ(out.size(), size_t(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The first sample past the edge, 2 pixels at a time, is the horizon;
      // the rest see it lower. None within 4 steps: unoccluded.
      const int m = kEdge - x, j = (m + 1) / 2;
      double expected = 1;
      if (m > 0 && j <= 4) {
        const double elevation = 2.0 / (2 * j);
        expected = 1 - elevation / std::sqrt(1 + elevation * elevation);
      }
      EXPECT_NEAR(out[(size_t(y) * kW + x) * 4], expected, 1e-5) << x << "," << y;
      if (expected == 1) {
        EXPECT_EQ(out[(size_t(y) * kW + x) * 4], 1.0f) << x << "," << y;
      }
    }
}

}  // namespace gl_ssao
