// The OpenGL device module's image round against a hand-written EGL
// pbuffer: image begin, one clear, image end with the frame read back into
// the in-memory driver's image (mode 0: the target is made and dropped each
// image, its pbuffer kept for the next of its size), against glClear and
// one glReadPixels of the same frame on a pbuffer and context made once.
// Both run on llvmpipe through the process's EGL display. Prints, per
// size, the medians of 21 rounds and the ratio (the engine's time over the
// peer's; target at most 1.3).
//
//   velum_bench_opengl_device
#include <EGL/egl.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "opengl_bench_start.h"
#include "ki/image.h"
#include "ki/opengl_device.h"
#include "support/gl_support.h"

namespace {

// The peer: a pbuffer and a compatibility context of its own, made once.
class Peer {
 public:
  Peer(EGLint w, EGLint h) : w_(w), h_(h), gl_(KtNat32(w), KtNat32(h)) {}
  bool ok() const { return gl_.ok(); }
  void Round() {
    gl_.MakeCurrent();
    glViewport(0, 0, w_, h_);
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gl_.ReadBackAndRelease();
  }

 private:
  EGLint w_, h_;
  velum_bench::OwnContext gl_;
};

}  // namespace

int main() {
  if (!velum_test::GlContextMissing().empty()) {
    std::printf("opengl.device: %s: skipped\n", velum_test::GlContextMissing().c_str());
    return 0;
  }
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  if (KiDriverSet(KiDriverFindFromName("kidrvimg")) != 0) return 1;
  const struct {
    KtNat32 w, h;
  } sizes[] = {{256, 256}, {1024, 1024}, {1920, 1080}};
  for (const auto &s : sizes) {
    KtImage *image = KiImageCreate();
    image->Width = s.w, image->Height = s.h;
    if (KiImageAllocateData(image) != 0) return 1;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = image;
    if (KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell) != 0) return 1;
    KtStatus status = 0;
    const double ours = velum_bench::MedianSeconds([&] {
      status |= KiOGLDrvImageBegin();
      glViewport(0, 0, GLsizei(s.w), GLsizei(s.h));
      glClearColor(0.25f, 0.5f, 0.75f, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      status |= KiOGLDrvImageEnd();
    }, 21, true);
    if (status) {
      std::printf("opengl.device: image begin or end failed with 0x%08x\n", unsigned(status));
      return 1;
    }
    Peer peer(EGLint(s.w), EGLint(s.h));
    if (!peer.ok()) return 1;
    const double theirs = velum_bench::MedianSeconds([&] { peer.Round(); }, 21, true);
    std::printf("opengl.device.image %ux%u: velum %.2f ms, EGL pbuffer %.2f ms, ratio %.2f (target <= 1.3)\n",
                unsigned(s.w), unsigned(s.h), 1e3 * ours, 1e3 * theirs, ours / theirs);
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    KiImageDestroy(image);
    KiDriverSet(KiDriverFindFromName("kidrvimg"));
  }
  return 0;
}
