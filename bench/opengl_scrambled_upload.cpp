// The scrambled texture upload against the plain one: 512 x 512 and
// 2048 x 2048 RGB images uploaded through KvOpenGLCreateTextureMap with
// the scrambled switch (pad, two uploads into the kept textures, one
// full-screen draw with the kept ARB programs into the device's pixel
// buffer, the buffer bound as the texture)
// and without it (one glTexImage2D), each finished with glFinish and the
// texture (and pixel buffer) given back. A fresh record each round takes
// back the pixel buffer the device parked when the last one was given
// back; a kept record re-uploads into its own.
// Runs inside one frame on llvmpipe. Prints the medians of 5 rounds and
// the ratios (scrambled over plain; target at most 3).
//
//   velum_bench_opengl_scrambled_upload
#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/opengl.h"
#include "ki/opengl_device.h"
#include "ki/opengl_programs.h"
#include "ki/shading_texture.h"
#include "ki/view.h"
#include "opengl_bench_start.h"

KI_BEGIN_DECLS
KI_API KtStatus KvOpenGLCreateTextureMap(const KtTextureInfo *info, KtOpenGLTexture *texture) KI_NOEXCEPT;
KI_END_DECLS

namespace {

bool g_ran = false;

// One upload of the image, finished and given back; false when it failed.
bool Upload(const KtTextureInfo &info) {
  KtOpenGLTexture t{};
  t.pbuffer = -1;
  const KtStatus s = KvOpenGLCreateTextureMap(&info, &t);
  glFinish();
  if (t.pbuffer > 0) KvOGLDrvPbufferDestroy(t.pbuffer);
  if (t.name) glDeleteTextures(1, &t.name);
  return s == KI_STATUS_OK;
}

KtStatus Measure(KtPrimRef) noexcept {
  for (KtNat32 side : {512u, 2048u}) {
    std::vector<unsigned char> image(size_t(side) * side * 3);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 7 + i / 4096);
    KtTextureInfo info{};
    info.data = image.data(), info.texture_type = 1, info.width = info.height = side, info.depth = 1;
    info.flags = 0x1;  // the device's size limit, not the module's
    bool ok = true;
    info.keep_binding = 1;
    const double scrambled = velum_bench::MedianSeconds([&] { ok &= Upload(info); }, 5);
    KtOpenGLTexture kept{};  // a texture that keeps its size keeps its pixel buffer
    kept.pbuffer = -1;
    const double reused = velum_bench::MedianSeconds([&] {
      ok &= KvOpenGLCreateTextureMap(&info, &kept) == KI_STATUS_OK;
      glFinish();
    }, 5);
    if (kept.pbuffer > 0) KvOGLDrvPbufferDestroy(kept.pbuffer);
    if (kept.name) glDeleteTextures(1, &kept.name);
    info.keep_binding = 0;
    const double plain = velum_bench::MedianSeconds([&] { ok &= Upload(info); }, 5);
    std::printf("opengl.scrambled_upload.%ux%u RGB: scrambled %.2f ms (%.2f ms re-uploaded into its pixel buffer), "
                "plain %.2f ms, ratio %.3f, re-uploaded %.3f (target <= 3)%s\n",
                side, side, 1e3 * scrambled, 1e3 * reused, 1e3 * plain, scrambled / plain, reused / plain,
                ok ? "" : " (an upload failed)");
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  g_ran = true;
  return KI_STATUS_OK;
}

}  // namespace

int main() { return velum_bench::OpenGLMeasureInFrame("opengl.scrambled_upload", Measure, g_ran); }
