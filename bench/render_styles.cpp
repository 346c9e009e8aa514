// What a render style's bracket costs: KiRenderStyleExecute of each Quartz
// style (its reset, its prerender's reads and writes of the controls, the
// renderer, its postrender's restores) against KiExecute of the renderer
// the style chose, on the same empty 64 x 64 frame, one after the other.
// Prints per style the medians of five runs of 20 renders each and the
// ratio (the style's time over the bare renderer's; target at most 1.02).
//
// Not measured here: the photorealistic render of the first-image scene
// against POV-Ray.
#include <cstdio>

#include "ki/advanced_renderer_ids.h"
#include "ki/interfaces.h"
#include "ki/multi_thread_ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shaderdb_ids.h"
#include "ki/standard_renderer_ids.h"
#include "scanline_scene.h"

int main() {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture(64);
  if (!picture.ok) return 1;
  KiPrimitiveListSet(nullptr);  // no geometry: the frame alone
  // No workers on either side: what "ray traced" asks at its defaults, so
  // that both sides trace on this thread.
  KtData threads{};
  threads.type = KI_TYPE_INT32;
  threads.value.i32 = -2;
  if (KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads)) return 1;
  // Each style at its defaults and the renderer its defaults choose.
  const struct {
    const char *style;
    KtNat32 chooses;
  } styles[] = {{"photorealistic", KI_EXECUTE_ADVANCED_INTERMEDIATE},
                {"ray traced", KI_EXECUTE_RAY_CORE_PREVIEW},
                {"scan line", KI_EXECUTE_ADVANCED_INTERMEDIATE},
                {"simple shaded", KI_EXECUTE_STANDARD_RENDERER_FLAT}};
  constexpr int kRenders = 20;
  for (const auto &s : styles) {
    KtShader style = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, s.style);
    if (!style) {
      std::printf("render.styles %s: not registered\n", s.style);
      return 1;
    }
    KtStatus status = KiRenderStyleExecute(style);  // the uniforms run once, as in a session's second render
    const double styled = velum_bench::MedianSeconds([&] {
      for (int i = 0; i < kRenders; ++i) status |= KiRenderStyleExecute(style);
    }, 5);
    const double bare = velum_bench::MedianSeconds([&] {
      for (int i = 0; i < kRenders; ++i) status |= KiExecute(s.chooses);
    }, 5);
    KiShaderDestroy(style);
    if (KI_FAILED(status)) {
      std::printf("render.styles %s: a render failed with 0x%08x\n", s.style, unsigned(status));
      return 1;
    }
    std::printf("render.styles.%s 64x64 empty: style %.3f ms, bare renderer %.3f ms, ratio %.3f (target <= 1.02)\n",
                s.style, 1e3 * styled / kRenders, 1e3 * bare / kRenders, styled / bare);
  }
  return 0;
}
