// A real-time frame through the "real time shaded" render style against
// the same frame with the same controls set by hand: KiRenderStyleExecute
// (instance reset, prerender saving and setting every control, the render,
// postrender restoring them; read-back into the in-memory driver at
// 1024 x 768 included) against KiOpenGLRender alone after one prerender
// set those controls. Display lists, as the style's defaults give. Prints
// per size both frame rates (medians of 15 frames after a warm one) and
// the ratio (target <= 1.1 from 3e4 triangles on). The session view's own
// update is not in this run.
//
//   velum_bench_opengl_session_frame
#include <cstdio>

#include "bench_grid.h"
#include "bench_support.h"
#include "opengl_bench_start.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/opengl.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "support/gl_support.h"

namespace {

constexpr KtNat32 kWidth = 1024, kHeight = 768;

}  // namespace

int main() {
  if (velum_bench::OpenGLMissing("opengl.session_frame")) return 0;
  velum_bench::Engine engine(0);
  if (!velum_bench::OpenGLStarted(engine)) return 1;
  KtImage *image = velum_bench::OpenGLTargetImage(kWidth, kHeight);
  if (!image) return 1;
  KtShader style = KiInterfaceCreate("real time shaded");
  if (!style) return 1;
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  KiShaderSetArg(style, "guarantee frame rate", &off);  // the renderer's own frame, not the scene graph's
  KiShaderSetArg(style, "lighting", &off);
  for (int n : {1000, 30000, 200000}) {
    const velum_bench::TriangleGrid grid(n);
    const std::vector<KtFloat> normals(grid.world.size() / 3 * 3, 0.0f);
    KtPrim mesh = grid.Mesh(normals);
    KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
    KiPrimitiveListSet(list);
    const KtFloat side = KtFloat(grid.world[grid.world.size() - 3]);
    const KtFloat from[3] = {side / 2, side / 2, 50}, to[3] = {side / 2, side / 2, 0}, up[3] = {0, 1, 0};
    KiViewSetResolution(KiViewGet(), kWidth, kHeight, 1.0);
    KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, side);
    KtStatus status = KiRenderStyleExecute(style);  // converts and stores
    const double styled = velum_bench::MedianSeconds([&] { status |= KiRenderStyleExecute(style); }, 15);
    KiShaderPrerender(style);
    status |= KiOpenGLRender();
    const double by_hand = velum_bench::MedianSeconds([&] { status |= KiOpenGLRender(); }, 15);
    KiShaderPostrender(style);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(mesh);
    if (status) {
      std::printf("opengl.session_frame: render failed with 0x%08x\n", unsigned(status));
      return 1;
    }
    std::printf("opengl.session_frame %zu triangles: style bracket %.1f fps, controls by hand %.1f fps; ratio %.3f "
                "(target <= 1.1 from 3e4 triangles)\n",
                grid.sizes.size(), 1 / styled, 1 / by_hand, styled / by_hand);
  }
  KiShaderDestroy(style);
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  return 0;
}
