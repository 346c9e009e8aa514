// A rewritten program draws the same pixels: the sample pair compiled and
// linked as written and as obfuscated with the OpenGL module's option word
// (0x3C), each drawing a textured 64x64 quad into a framebuffer object of
// the test's own surfaceless llvmpipe context; the read-back bytes must be
// identical, and the picture not flat.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "opengl/programs/sample_programs.h"
#include "opengl/programs/source/gpu_source.h"
#include "support/gl_support.h"

namespace same_pictures {

using namespace obfuscator_samples;

constexpr int kSize = 64;

GLuint Compile(GLenum stage, const std::string &text) {
  const GLuint shader = glCreateShader(stage);
  const char *source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  char log[2048] = "";
  glGetShaderInfoLog(shader, sizeof log, nullptr, log);
  EXPECT_EQ(ok, GL_TRUE) << log << "\n" << text;
  return shader;
}

// The quad drawn by the pair (vertex, fragment), RGBA bytes bottom row first.
std::vector<unsigned char> Draw(const std::string &vertex, const std::string &fragment, GLuint texture) {
  const GLuint program = glCreateProgram();
  const GLuint v = Compile(GL_VERTEX_SHADER, vertex), f = Compile(GL_FRAGMENT_SHADER, fragment);
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE);
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "gMap"), 0);
  glUniform4f(glGetUniformLocation(program, "gTint"), 0.9f, 0.5f, 0.3f, 1.0f);
  EXPECT_GE(glGetUniformLocation(program, "gTint"), 0);  // kept names survive
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindTexture(GL_TEXTURE_2D, texture);
  glBegin(GL_QUADS);
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto &c : corners) {
    glNormal3f(0.3f * c[0], 0.2f * c[1], 0.9f);
    glTexCoord2f((c[0] + 1) / 2, (c[1] + 1) / 2);
    glVertex2f(c[0], c[1]);
  }
  glEnd();
  std::vector<unsigned char> pixels(kSize * kSize * 4);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glUseProgram(0);
  glDeleteProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  return pixels;
}

TEST(GpuSamePicturesTest, AnObfuscatedPairDrawsTheSamePixels) {
  VELUM_REQUIRE_GL_CONTEXT();
  EGLDisplay display = velum_test::GlTestDisplay();
  ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
  EGLContext context = eglCreateContext(display, velum_test::GlTestConfig(display), EGL_NO_CONTEXT, nullptr);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) << "no surfaceless context";

  GLuint fbo = 0, colour = 0, texture = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glViewport(0, 0, kSize, kSize);
  // A 4x4 texture of distinct texels, sampled nearest and repeated.
  std::vector<unsigned char> texels;
  for (int i = 0; i < 16; ++i) texels.insert(texels.end(), {(unsigned char)(i * 16), (unsigned char)(255 - i * 13), (unsigned char)(i * 7 + 40), 255});
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  const char *texts[] = {kVertex, kFragment};
  char **obfuscated = nullptr;
  ASSERT_EQ(kv_gl_obfuscate_program_array(texts, 2, KV_GL_LANGUAGE_GLSL, 0x3C, kKept, 3, &obfuscated), 0u);
  const std::string vertex = obfuscated[0], fragment = obfuscated[1];
  for (int i = 0; i < 2; ++i) std::free(obfuscated[i]);
  std::free(obfuscated);
  // Every line of the rewritten vertex text is a "#define" but the last.
  size_t lines = 0, defines = 0;
  for (size_t at = 0; (at = vertex.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (size_t at = 0; (at = vertex.find("#define ", at)) != std::string::npos; ++at) ++defines;
  EXPECT_GT(defines, 3u);
  EXPECT_EQ(lines, defines);

  const std::vector<unsigned char> plain = Draw(kVertex, kFragment, texture);
  const std::vector<unsigned char> rewritten = Draw(vertex, fragment, texture);
  EXPECT_TRUE(plain == rewritten);
  std::set<unsigned> colours;
  for (size_t i = 0; i < plain.size(); i += 4) colours.insert(plain[i] | plain[i + 1] << 8 | plain[i + 2] << 16);
  EXPECT_GE(colours.size(), 16u);  // the texture's texels show through

  glDeleteTextures(1, &texture);
  glDeleteRenderbuffers(1, &colour);
  glDeleteFramebuffers(1, &fbo);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
}

}  // namespace same_pictures
