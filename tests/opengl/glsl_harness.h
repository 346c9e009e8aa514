// A GL image open on the headless llvmpipe context for running GLSL
// programs directly: float textures from data, and one full-screen quad
// of the bound program drawn into a float target and read back.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include <gtest/gtest.h>

#include "ki/opengl.h"
#include "ki/opengl_extensions.h"
#include "opengl/gl_image_engine.h"
#include "support/gl_support.h"

namespace velum_test {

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

  GLImageEngine engine_;
  bool open_ = false;
  GLuint fbo_ = 0, target_ = 0;
};

}  // namespace velum_test
