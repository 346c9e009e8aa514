// Mesa's llvmpipe as a peer scan converter: a headless EGL pbuffer with a
// compatibility OpenGL context, screen-space triangles drawn in pixel
// coordinates (y down) with a depth test, read back top row first. The
// tests and the benchmark draw the same triangles with it and with the
// engine; the shading tests sample cube maps with it along the same
// directions as the engine's lookups; the hidden-line tests read its depth
// buffer along the engine's lines. Single thread; one peer at a time.
#ifndef VELUM_TEST_SCANLINE_GL_PEER_H
#define VELUM_TEST_SCANLINE_GL_PEER_H

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "support/gl_support.h"

namespace scanline_test {

// A triangle of the screen: corners in pixels (x right, y down), a depth
// in [-1, 1] (smaller nearer) and one colour per corner.
struct ScreenTriangle {
  float x[3], y[3], z;
  std::array<float, 3> colour[3];
};

class GlPeer {
 public:
  GlPeer(int w, int h) : w_(w), h_(h) {
    display_ = velum_test::GlTestDisplay();
    EGLConfig config = velum_test::GlTestConfig(display_);
    if (!config) return;
    const EGLint size[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, size);
    if (!eglBindAPI(EGL_OPENGL_API)) return;
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
    ok_ = surface_ != EGL_NO_SURFACE && context_ != EGL_NO_CONTEXT &&
          eglMakeCurrent(display_, surface_, surface_, context_);
  }
  ~GlPeer() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    // The display is the process's, as the engine's own presenter keeps it:
    // terminating it unloads the driver with records it still holds, which
    // the leak checker then reports as lost.
  }
  bool ok() const { return ok_; }
  const char *renderer() const { return ok_ ? reinterpret_cast<const char *>(glGetString(GL_RENDERER)) : ""; }

  // Draws the triangles over a clear colour, interpolating corner colours
  // linearly in the screen (no perspective), the nearer depth winning.
  void Draw(const std::vector<ScreenTriangle> &tris, const float clear[3]) {
    glViewport(0, 0, w_, h_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w_, h_, 0, 1, -1);  // pixels, y down; z as given (smaller nearer)
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(clear[0], clear[1], clear[2], 1);
    glClearDepth(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glShadeModel(GL_SMOOTH);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBegin(GL_TRIANGLES);
    for (const ScreenTriangle &t : tris)
      for (int k = 0; k < 3; ++k) {
        glColor3f(t.colour[k][0], t.colour[k][1], t.colour[k][2]);
        glVertex3f(t.x[k], t.y[k], t.z);
      }
    glEnd();
    glFinish();
  }
  // Constant-colour triangles from an array of x, y, z corners (nine
  // floats a triangle), drawn from client arrays: the peer's fast path.
  void DrawArrays(const std::vector<float> &xyz, const float colour[3], const float clear[3]) {
    glViewport(0, 0, w_, h_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w_, h_, 0, 1, -1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(clear[0], clear[1], clear[2], 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(colour[0], colour[1], colour[2]);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, xyz.data());
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(xyz.size() / 3));
    glDisableClientState(GL_VERTEX_ARRAY);
    glFinish();
  }
  // Triangles of homogeneous screen points (x·w, y·w, z·w, w: twelve
  // floats a triangle) seen through the screen box (x, y and z, min and
  // max), clipped by GL in homogeneous space: the depth buffer then holds
  // (z − z min) / (z max − z min), the smaller depth winning.
  void DrawHomogeneous(const std::vector<float> &xyzw, const double box[6]) {
    glViewport(0, 0, w_, h_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(box[0], box[1], box[2], box[3], -box[4], -box[5]);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearDepth(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, 0, xyzw.data());
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(xyzw.size() / 4));
    glDisableClientState(GL_VERTEX_ARRAY);
    glFinish();
  }
  // The depth buffer, values in [0, 1], bottom row first (GL's order).
  std::vector<float> ReadDepth() const {
    std::vector<float> depth(size_t(w_) * h_);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w_, h_, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    return depth;
  }
  // The bound cube map's texels along each direction, as RGB bytes in the
  // directions' order: one point a pixel, row by row (at most w x h).
  std::vector<unsigned char> SampleCube(const std::vector<std::array<double, 3>> &directions) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_CUBE_MAP);
    glViewport(0, 0, w_, h_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w_, h_, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_POINTS);
    for (size_t i = 0; i < directions.size(); ++i) {
      glTexCoord3d(directions[i][0], directions[i][1], directions[i][2]);
      glVertex2f(float(i % size_t(w_)) + 0.5f, float(i / size_t(w_)) + 0.5f);
    }
    glEnd();
    glFinish();
    glDisable(GL_TEXTURE_CUBE_MAP);
    std::vector<unsigned char> pixels = Read();
    pixels.resize(std::min(pixels.size(), directions.size() * 3));
    return pixels;
  }
  // RGB bytes, top row first.
  std::vector<unsigned char> Read() const {
    std::vector<unsigned char> bottom_up(size_t(w_) * h_ * 3), out(bottom_up.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w_, h_, GL_RGB, GL_UNSIGNED_BYTE, bottom_up.data());
    for (int y = 0; y < h_; ++y)
      std::memcpy(&out[size_t(y) * w_ * 3], &bottom_up[size_t(h_ - 1 - y) * w_ * 3], size_t(w_) * 3);
    return out;
  }

 private:
  int w_, h_;
  bool ok_ = false;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLSurface surface_ = EGL_NO_SURFACE;
  EGLContext context_ = EGL_NO_CONTEXT;
};

}  // namespace scanline_test

#endif
