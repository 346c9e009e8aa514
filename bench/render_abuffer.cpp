// The advanced renderer's anti-aliased Full mode against Mesa's llvmpipe
// (one thread, LP_NUM_THREADS=1) drawing the same constant-colour
// triangles at 1024 x 1024 into a 4-sample multisampled framebuffer:
// 10^4 and 10^5 triangles tiling the picture. Prints, per size, the
// medians of five renders, the ratio (the engine's time over llvmpipe's;
// target at most 3) and the engine's time per triangle; then the preview
// mode against the standard renderer's Phong z-buffer (both shade every
// pixel once) on the same scene, target at most 1.2.
//
//   velum_bench_render_abuffer [k]   (one k x k grid instead)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/standard_renderer.h"
#include "render/scanline/gl_peer.h"
#include "scanline_scene.h"

namespace {

// A 4-sample colour and depth framebuffer the peer draws into.
class Multisampled {
 public:
  explicit Multisampled(int size) {
    gen_framebuffers_ = reinterpret_cast<void (*)(GLsizei, GLuint *)>(eglGetProcAddress("glGenFramebuffers"));
    bind_framebuffer_ = reinterpret_cast<void (*)(GLenum, GLuint)>(eglGetProcAddress("glBindFramebuffer"));
    auto gen_renderbuffers = reinterpret_cast<void (*)(GLsizei, GLuint *)>(eglGetProcAddress("glGenRenderbuffers"));
    auto bind_renderbuffer = reinterpret_cast<void (*)(GLenum, GLuint)>(eglGetProcAddress("glBindRenderbuffer"));
    auto storage = reinterpret_cast<void (*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei)>(
        eglGetProcAddress("glRenderbufferStorageMultisample"));
    auto attach = reinterpret_cast<void (*)(GLenum, GLenum, GLenum, GLuint)>(eglGetProcAddress("glFramebufferRenderbuffer"));
    auto status = reinterpret_cast<GLenum (*)(GLenum)>(eglGetProcAddress("glCheckFramebufferStatus"));
    if (!gen_framebuffers_ || !bind_framebuffer_ || !gen_renderbuffers || !bind_renderbuffer || !storage || !attach ||
        !status)
      return;
    GLuint buffers[2];
    gen_framebuffers_(1, &framebuffer_);
    bind_framebuffer_(0x8D40 /* GL_FRAMEBUFFER */, framebuffer_);
    gen_renderbuffers(2, buffers);
    bind_renderbuffer(0x8D41 /* GL_RENDERBUFFER */, buffers[0]);
    storage(0x8D41, 4, GL_RGBA8, size, size);
    attach(0x8D40, 0x8CE0 /* GL_COLOR_ATTACHMENT0 */, 0x8D41, buffers[0]);
    bind_renderbuffer(0x8D41, buffers[1]);
    storage(0x8D41, 4, 0x81A6 /* GL_DEPTH_COMPONENT24 */, size, size);
    attach(0x8D40, 0x8D00 /* GL_DEPTH_ATTACHMENT */, 0x8D41, buffers[1]);
    ok_ = status(0x8D40) == 0x8CD5 /* GL_FRAMEBUFFER_COMPLETE */;
  }
  bool ok() const { return ok_; }

 private:
  void (*gen_framebuffers_)(GLsizei, GLuint *) = nullptr;
  void (*bind_framebuffer_)(GLenum, GLuint) = nullptr;
  GLuint framebuffer_ = 0;
  bool ok_ = false;
};

}  // namespace

int main(int argc, char **argv) {
  setenv("LP_NUM_THREADS", "1", 1);  // before Mesa reads it
  using scanline_bench::kSize;
  scanline_test::GlPeer gl(kSize, kSize);
  if (!gl.ok()) {
    std::printf("render.abuffer: no headless EGL context, no peer: skipped\n");
    return 0;
  }
  Multisampled msaa(kSize);
  if (!msaa.ok()) {
    std::printf("render.abuffer: no 4-sample framebuffer in the peer: skipped\n");
    return 0;
  }
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture;
  if (!picture.ok) return 1;
  const float colour[3] = {0.5f, 0.5f, 0.5f}, clear[3] = {0, 0, 1};
  std::vector<int> grids = {71, 224};  // about 10^4 and 10^5 triangles
  if (argc > 1) grids.assign(1, std::atoi(argv[1]));
  for (int k : grids) {
    const std::vector<float> xyz = scanline_bench::Tiling(k);
    const double n = double(xyz.size() / 9);
    if (!scanline_bench::EngineScene(xyz)) return 1;
    KtStatus status = 0;
    const double ours = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_ADVANCED_FULL); });
    if (status) {
      std::printf("render.abuffer: the render failed with 0x%08x\n", unsigned(status));
      return 1;
    }
    const double theirs = scanline_bench::median_seconds([&] { gl.DrawArrays(xyz, colour, clear); });
    std::printf("render.abuffer.full %.0f triangles: velum %.2f ms, llvmpipe 4x MSAA %.2f ms, ratio %.2f (target <= 3), "
                "%.1f ns a triangle\n",
                n, 1e3 * ours, 1e3 * theirs, ours / theirs, 1e9 * ours / n);
    const double preview = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_ADVANCED_PREVIEW); });
    const double zbuffer =
        scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_STANDARD_RENDERER_PHONG); });
    if (status) {
      std::printf("render.abuffer: a render failed with 0x%08x\n", unsigned(status));
      return 1;
    }
    std::printf("render.abuffer.preview %.0f triangles: velum preview %.2f ms, standard z-buffer %.2f ms, ratio %.2f "
                "(target <= 1.2), %.1f ns a triangle\n",
                n, 1e3 * preview, 1e3 * zbuffer, preview / zbuffer, 1e9 * preview / n);
  }
  return 0;
}
