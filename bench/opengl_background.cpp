// Frames of the OpenGL renderer's backgrounds against a hand-written GL
// peer doing the same drawing: KiOpenGLRender of an empty scene with an
// "image" (a 256 x 256 image), a "graduated" and a cube-map "environment"
// background, read-back included, at 256 x 256, 1024 x 1024 and 1920 x
// 1080; the peer clears and draws one full-view quad with a 2-D texture
// (image, gradient) or a cube map along the corner directions, then
// glReadPixels, in a pbuffer of the same size. Prints per size and kind
// the ratio of our frame time to the peer's (median of 15 frames after a
// warm one; target <= 1.2) and the time to our first frame, which builds
// the textures.
//
//   velum_bench_opengl_background
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "opengl_bench_start.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"

namespace {

KtImage *Pattern(KtNat32 w, KtNat32 h) {
  KtImage *im = KiImageCreate();
  im->Width = w, im->Height = h;
  if (KiImageAllocateData(im) != 0) return im;
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      auto *p = static_cast<unsigned char *>(im->Data) + size_t(y) * im->RowOffset + 3 * x;
      // The bytes wrap at 256, so a 256 x 256 pattern runs once through the range and a 64 x 64
      // one stops at 63. The third is the exclusive or: x = 5, y = 3 gives 6.
      p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y), p[2] = static_cast<unsigned char>(x ^ y);
    }
  return im;
}

// Draws in a context of its own, made current for the constructor and for each frame and released
// after, so its GL state stays apart from the engine's. The textures are made once, which keeps
// uploads out of the frame times; they go with the context, which shares with no other.
class Peer {
 public:
  Peer(KtNat32 w, KtNat32 h, const std::vector<unsigned char> &texels) : w_(w), h_(h), gl_(w, h) {
    // Without a context there is nothing to upload to; the caller must ask ok() before Frame.
    if (!ok()) return;
    gl_.MakeCurrent();
    // Texel rows are packed without padding. Rows of 768 and 192 bytes would also suit GL's
    // default alignment of 4, but a width such as 255 would be read askew under it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(2, names_);
    glBindTexture(GL_TEXTURE_2D, names_[0]);
    // GL's default minifying filter expects mipmaps. With level 0 alone the texture would be
    // incomplete and the quad drawn untextured; the cube map below needs the same setting.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 256, 256, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, names_[1]);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // The face targets are consecutive values from positive x on. Every face reads the same first
    // 64 * 64 * 3 = 12288 bytes, which are the top 16 rows of the 256-wide pattern, so the picture
    // differs from the engine's cube while the texture size matches.
    for (int f = 0; f < 6; ++f)
      glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGB, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE,
                   texels.data());
    gl_.Release();
  }
  bool ok() const { return gl_.ok(); }
  void Frame(bool cube) {
    gl_.MakeCurrent();
    glViewport(0, 0, GLsizei(w_), GLsizei(h_));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const GLenum target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    glEnable(target);
    glBindTexture(target, names_[cube ? 1 : 0]);
    // Replacing takes the texel as it is, so the current colour plays no part.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // No matrix is set, so the default identity applies and corners at -1 and 1 span the whole
    // viewport.
    const GLfloat at[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    glBegin(GL_QUADS);
    for (const auto &v : at) {
      // The cube is looked up along (x, y, -1), a square view down negative z. The flat texture is
      // flipped in y: corner (-1, 1) maps to (0, 0), which puts the pattern's first row at the
      // top.
      if (cube) glTexCoord3f(v[0], v[1], -1);
      else glTexCoord2f((v[0] + 1) / 2, (1 - v[1]) / 2);
      glVertex2fv(v);
    }
    glEnd();
    glDisable(target);
    // Reading the pixels waits for the drawing to finish, so the measured time covers the frame
    // and not just the issuing of commands.
    gl_.ReadBackAndRelease();
  }

 private:
  KtNat32 w_, h_;
  velum_bench::OwnContext gl_;
  // The flat texture, then the cube map; Frame picks by this order.
  GLuint names_[2] = {0, 0};
};

}  // namespace

int main() {
  // A skipped run exits with 0, so a machine without a GL context does not count as a failure.
  if (velum_bench::OpenGLMissing("opengl.background")) return 0;
  velum_bench::Engine engine(0);
  if (!velum_bench::OpenGLStarted(engine)) return 1;
  KtData none{}, colour{};
  none.type = KI_TYPE_GENERIC_PTR, colour.type = KI_TYPE_COLOUR;
  KtData on{}, one{};
  one.type = KI_TYPE_FLOAT, one.value.f32 = 1;
  on.type = KI_TYPE_BOOLEAN, on.value.n32 = 1;
  // These names must match those the loop below passes to KiShaderCreate, and "image" the argument
  // it sets.
  if (velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "image", {0x7000000u},
                                    {{"file name", none}, {"image", none}}) != 0 ||
      velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "graduated", {0x7000000u},
                                    {{"top colour", colour}, {"bottom colour", colour}}) != 0 ||
      velum_test::RegisterPrototype(KI_SHADER_CLASS_BACKGROUND, "environment", {0x7000000u},
                                    {{"use global environment", on}, {"environment", none}, {"intensity", one}}) != 0)
    return 1;
  KtImage *pattern = Pattern(256, 256);
  // Copied as one block of 196608 bytes, which relies on the pattern's rows having no padding.
  std::vector<unsigned char> texels(static_cast<unsigned char *>(pattern->Data),
                                    static_cast<unsigned char *>(pattern->Data) + 256 * 256 * 3);
  KtImage *faces[6];
  for (KtImage *&f : faces) f = Pattern(64, 64);
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  // The environment is set globally because the "environment" shader below gets no argument of its
  // own.
  KiEnvironmentSet(cube);
  const KtFloat from[3] = {0, 0, 0}, to[3] = {0, 1, 0}, up[3] = {0, 0, 1};
  std::printf("opengl.background: ratio = our frame / peer frame (target <= 1.2), read-back included\n");
  const KtNat32 sizes[3][2] = {{256, 256}, {1024, 1024}, {1920, 1080}};
  for (const auto &size : sizes) {
    KtImage *frame = KiImageCreate();
    frame->Width = size[0], frame->Height = size[1];
    if (KiImageAllocateData(frame) != 0) return 1;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = frame;
    KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
    KiViewSetResolution(KiViewGet(), size[0], size[1], 1.0);
    KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 60);
    Peer peer(size[0], size[1], texels);
    if (!peer.ok()) return 1;
    const char *names[3] = {"image", "graduated", "environment"};
    for (int k = 0; k < 3; ++k) {
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, names[k]);
      // The other two kinds keep the values their prototypes were registered with.
      if (k == 0) {
        KtData im{};
        im.type = KI_TYPE_GENERIC_PTR, im.value.ptr = pattern;
        KiShaderSetArg(s, "image", &im);
      }
      KiBackgroundSet(s);
      // The first frame is timed alone, before the median, because it includes building the
      // textures; it also serves as the engine's warm frame.
      const auto start = std::chrono::steady_clock::now();
      KiOpenGLRender();
      const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double ours = velum_bench::MedianSeconds([] { KiOpenGLRender(); }, 15);
      // Kinds 0 and 1 both meet the flat textured quad, so the gradient is measured against a
      // texture lookup; kind 2 meets the cube map.
      const double theirs = velum_bench::MedianSeconds([&] { peer.Frame(k == 2); }, 15, true);
      std::printf("  %4ux%-4u %-11s ratio %.2f  first frame %.2f ms\n", size[0], size[1], names[k], ours / theirs,
                  first * 1e3);
      // Unset before it is destroyed, so that the engine is not left with a background that is
      // gone.
      KiBackgroundSet(nullptr);
      KiShaderDestroy(s);
    }
    KiImageDestroy(frame);
  }
  // Taken down in reverse: the environment is unset, then destroyed, and the face images it was
  // built from go last.
  KiEnvironmentSet(nullptr);
  KiEnvironmentDestroy(cube);
  for (KtImage *f : faces) KiImageDestroy(f);
  KiImageDestroy(pattern);
  return 0;
}
