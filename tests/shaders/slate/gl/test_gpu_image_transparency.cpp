// The "wrapped image" transparency's GLSL text compiled by Mesa on
// llvmpipe (headless EGL) and drawn point-sampled over an image of eight
// texels, one a pixel, into an RGBA frame buffer: its To and Alpha, read
// back, against the software entry's at the same (s, t) within 1/255. The
// GPU form states what is not transmitted: To = 1 - the image, and the
// coverage the least of its channels.
#include <gtest/gtest.h>

// Has to come before glext.h, which declares entry points such as glCreateShader and
// glGenFramebuffers only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "support/engine_fixture.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace slate_gpu_image_transparency {
namespace {

constexpr int kTexels = 8;
// The largest channel is green in some texels, red in others and blue in {64, 64, 192}, so an
// Alpha taken from one fixed channel cannot pass for the least of the three.
constexpr unsigned char kRgb[kTexels][3] = {{0, 0, 0},     {255, 255, 255}, {12, 200, 90},  {250, 3, 128},
                                            {64, 64, 192}, {129, 77, 33},   {1, 254, 127}, {200, 100, 50}};

std::string SourceText(const char *file) {
  std::ifstream in(std::string(VELUM_SLATE_SOURCE_DIR) + "/image/gpu/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GpuImageTransparencyTest : public velum_test::WholeEngineTest {
 protected:
  // display_ is assigned only once the base SetUp has returned without a fatal failure, and
  // TearDown relies on that to decide whether the base TearDown is due.
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    WholeEngineTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
    // tested for here.
    if (HasFatalFailure()) return;
    display_ = velum_test::GlTestDisplay();
    const EGLConfig config = velum_test::GlTestConfig(display_);
    // EGL creates contexts for the bound API, which is OpenGL ES by default; desktop GL must be
    // bound before eglCreateContext for glBegin and gl_Vertex to be available.
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
    // The 16 by 16 surface only gives the context something to be made current on; the test draws
    // into its own frame buffer.
    const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, size);
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(context_, EGL_NO_CONTEXT);
    ASSERT_TRUE(eglMakeCurrent(display_, surface_, surface_, context_));
  }
  // gtest calls this after a failed SetUp too, so each handle is checked against its empty
  // starting value. The context is released before it is destroyed, since EGL puts off destroying
  // one that is still current.
  void TearDown() override {
    if (context_ != EGL_NO_CONTEXT) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display_, context_);
    }
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (image_) KiImageDestroy(image_);
    if (display_ != EGL_NO_DISPLAY) WholeEngineTest::TearDown();
  }
  // Wraps a fragment body that may read Filter, Params and TexCoords and has to assign To and
  // Alpha, which leave as RGB and A. Neither text has a #version line, so both compile as GLSL
  // 1.10, where varying and gl_FragColor exist. Compile and link errors are non-fatal
  // expectations, so the program is returned even then and its caller must delete it.
  GLuint Link(const std::string &fragment_body) {
    // gl_Vertex passes through without a matrix, so the coordinates given to glVertex2f are clip
    // coordinates and -1 to 1 fills the viewport.
    const std::string vertex =
        "varying vec2 TexCoords;\nvoid main() {\n  TexCoords = gl_MultiTexCoord0.xy;\n  gl_Position = gl_Vertex;\n}\n";
    const std::string fragment = "uniform sampler2D Filter;\nuniform vec4 Params;\nvarying vec2 TexCoords;\n"
                                 "void main() {\n  vec3 To;\n  float Alpha;\n" +
                                 fragment_body + "\n  gl_FragColor = vec4(To, Alpha);\n}\n";
    const GLuint program = glCreateProgram();
    for (auto [stage, text] : {std::pair{GLenum(GL_VERTEX_SHADER), &vertex}, std::pair{GLenum(GL_FRAGMENT_SHADER), &fragment}}) {
      const GLuint shader = glCreateShader(stage);
      const char *source = text->c_str();
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      GLint ok = 0;
      glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
      char log[2048] = "";
      glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      EXPECT_EQ(ok, GL_TRUE) << log << "\n" << *text;
      glAttachShader(program, shader);
      // The shader is attached by now, so this only marks it; GL frees it when the program is
      // deleted.
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    return program;
  }
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
  // Held by the fixture so that TearDown frees it even when an ASSERT leaves the test early.
  KtImage *image_ = nullptr;
};

TEST_F(GpuImageTransparencyTest, ToAndAlphaMatchTheSoftwareEntry) {
  image_ = KiImageCreate();
  ASSERT_NE(image_, nullptr);
  image_->Width = kTexels, image_->Height = 1;
  ASSERT_EQ(KiImageSetDepth(image_, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(image_), 0u);
  // One copy is enough because there is a single row of 8 * 3 = 24 bytes, so no row padding can
  // fall between texels.
  std::memcpy(image_->Data, kRgb, sizeof kRgb);
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "wrapped image");
  ASSERT_NE(s, nullptr);
  const KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image_), point = kv_cell_float(0);
  ASSERT_EQ(KiShaderSetArg(s, "image", &image), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "softness", &point), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // This points into the shader's own data, so s must stay alive until glUniform4f has read the
  // four floats.
  const KtFloat *params = KvShaderGetData(s)->uniforms[3].value.f;  // the text's "Params"
  // The software's transmission at each texel's centre.
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  std::array<std::array<float, 3>, kTexels> cpu{};
  for (int x = 0; x < kTexels; ++x) {
    // Texel centres run from 0.0625 at x = 0 to 0.9375 at x = 7, the same s that GL interpolates
    // at the centre of pixel x.
    g->s = (x + 0.5f) / kTexels, g->t = 0.5f;
    ASSERT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL), 0u);
    for (int k = 0; k < 3; ++k) cpu[size_t(x)][size_t(k)] = g->To[k];
    // Ties the reference to the source bytes, so that the two renderers cannot agree on a wrong
    // texel order unnoticed.
    EXPECT_NEAR(g->To[0], kRgb[x][0] / 255.0f, 1e-6) << "the software transmits the image";
  }

  const GLuint program = Link(SourceText("wrapped_image_transparency.glsl"));
  ASSERT_NE(program, 0u);
  GLuint texture = 0, fbo = 0, colour = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, kTexels, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, kRgb);
  // The default minifying filter needs mipmaps; with level 0 alone the texture would be incomplete
  // and not sample the image.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kTexels, 1);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, kTexels, 1);
  // The output carries a real Alpha, so blending would mix To with the old contents of the buffer.
  glDisable(GL_BLEND);
  glUseProgram(program);
  // Uniforms go to the program in use, hence after glUseProgram. Unit 0 is the default active
  // unit, where the texture was bound.
  glUniform1i(glGetUniformLocation(program, "Filter"), 0);
  glUniform4f(glGetUniformLocation(program, "Params"), params[0], params[1], params[2], params[3]);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0), glVertex2f(-1, -1);
  glTexCoord2f(1, 0), glVertex2f(1, -1);
  glTexCoord2f(1, 1), glVertex2f(1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, 1);
  glEnd();
  unsigned char gpu[kTexels][4] = {};
  glReadPixels(0, 0, kTexels, 1, GL_RGBA, GL_UNSIGNED_BYTE, gpu);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  for (int x = 0; x < kTexels; ++x) {
    SCOPED_TRACE(x);
    // For {12, 200, 90} the wanted To is about 0.953, 0.216 and 0.647, so least ends at 0.216 and
    // Alpha should read back near 55.
    float least = 1;
    for (int k = 0; k < 3; ++k) {
      const float want = 1 - cpu[size_t(x)][size_t(k)];
      least = std::min(least, want);
      // The buffer holds eight bits a channel, so one step of 1/255 is allowed; the 1e-6 absorbs
      // float rounding at that limit.
      EXPECT_LE(std::fabs(gpu[x][k] / 255.0f - want), 1.0f / 255 + 1e-6f) << "To " << k;
    }
    EXPECT_LE(std::fabs(gpu[x][3] / 255.0f - least), 1.0f / 255 + 1e-6f) << "Alpha";
  }
  // A program in use is not freed until it is released, so it is unbound before glDeleteProgram.
  glUseProgram(0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &colour);
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
  // The shader goes before the image its argument points to, which TearDown destroys.
  EXPECT_EQ(KiShaderDestroy(s), 0u);
}

}  // namespace
}  // namespace slate_gpu_image_transparency
