// The advanced progressive ray tracer against the full ray tracer on the
// real engine and ray core: the main job's scene (examples/scenes/first_image_scene.h),
// both on one worker:
//   time to the first preview (pixel skip 8) against the whole full render
//     (target: at most 1/30 of it, ratio >= 30);
//   the final image at quality 0, one sample per pixel, against the full
//     render (at most 1.5 times as long: ratio >= 0.67);
//   qualities 3 and 10 against the full render (reported only);
//   the progressive render (module 170: previews at ratios 8, 4 and 2, then
//     the final image, each by the full ray tracer through a render style)
//     against the final render alone (ideal 1 + 1/64 + 1/16 + 1/4, about
//     1.33 times as long; target at most 1.45: ratio >= 0.69).
// Figures are medians of 5 runs; ratios are the full render's time over
// the progressive one's (above 1: the progressive is faster).
//
//   velum_bench_progressive_scene [width = 640] [height = 480]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/multi_thread_ids.h"
#include "ki/progressive_ids.h"
#include "ki/shading_ids.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"
#include "timed_display.h"

namespace {

using timed_display::Median;
using timed_display::Quality;
using timed_display::Run;
using timed_display::Set;



// The render style of every pass of the progressive render: the full ray tracer.
KtStatus FullTraceStyle(KtShaderPrototype, void *, KtShaderData *, void *) { return KiExecute(KI_EXECUTE_FULL_TRACER); }

void Line(const char *what, double velum, double peer, double ratio, const char *target) {
  std::printf("progressive_scene.%s: velum %.4g ms, peer %.4g ms, ratio %.3g (%s)\n", what, velum, peer, ratio,
              target);
}

}  // namespace

int main(int argc, char **argv) {
  const KtNat32 w = argc > 1 ? static_cast<KtNat32>(std::atoi(argv[1])) : 640;
  const KtNat32 h = argc > 2 ? static_cast<KtNat32>(std::atoi(argv[2])) : 480;
  if (w < 1 || h < 1 || w > 16384 || h > 16384) {
    std::fprintf(stderr, "width and height must be 1 to 16384\n");
    return 2;
  }
  KtDriver display = nullptr;
  KtData off = kv_cell_boolean(KI_FALSE), one = kv_cell_int32(-2);
  first_image_scene::Scene scene;
  const char *step = "";
  if (velum_example::Start("velum_bench_progressive_scene") || first_image_scene::Build(w, h, scene, &step) ||
      !(display = KiDriverCreate(timed_display::Entry)) ||
      KiDriverSet(display) || KiControlSet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &off) ||
      KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &one)) {
    std::fprintf(stderr, "engine bring-up failed %s\n", step);
    return 1;
  }
  // The bench display has no gamma control: its "get failed" warnings are not news here.
  Set(KI_CONTROL_SYSTEM_SEVERITY_MASK, kv_cell_nat32(KI_SEVERITY_ERROR));
  constexpr int kRuns = 5;
  std::vector<double> full, first, q0, q3, q10;
  Run(KI_EXECUTE_FULL_TRACER);  // the ray core's octree and the shaders are made on the first render
  for (int r = 0; r < kRuns; ++r) {
    full.push_back(Run(KI_EXECUTE_FULL_TRACER));
    double f = 0;
    Quality(0);
    q0.push_back(Run(KI_EXECUTE_PROGRESSIVE_RAY_TRACED, &f));
    first.push_back(f);
    Quality(3);
    q3.push_back(Run(KI_EXECUTE_PROGRESSIVE_RAY_TRACED));
    Quality(10);
    q10.push_back(Run(KI_EXECUTE_PROGRESSIVE_RAY_TRACED));
  }
  KtShader style = nullptr;
  if (velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, "bench full trace", {0x8030300u}, {}, &FullTraceStyle) ||
      !(style = KiInterfaceCreate("bench full trace"))) {
    std::fprintf(stderr, "the render style of the progressive passes could not be made\n");
    return 1;
  }
  Set(KI_CONTROL_PROGRESSIVE_PREVIEW_INTERFACE, kv_cell_pointer(KI_TYPE_SHADER, style));
  Set(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE, kv_cell_pointer(KI_TYPE_SHADER, style));
  Set(KI_CONTROL_PROGRESSIVE_FIRST_RATIO, kv_cell_nat32(8));
  Set(KI_CONTROL_PROGRESSIVE_LAST_RATIO, kv_cell_nat32(2));
  std::vector<double> passes, alone;
  for (int r = 0; r < kRuns; ++r) {
    alone.push_back(Run(KI_EXECUTE_FULL_TRACER));
    passes.push_back(Run(KI_EXECUTE_PROGRESSIVE));
  }
  const double tf = Median(full);
  std::printf("%ux%u, one worker, median of %d\n", w, h, kRuns);
  Line("first_preview_skip8", Median(first) * 1e3, tf * 1e3, tf / Median(first), "target >= 30");
  Line("final_quality0", Median(q0) * 1e3, tf * 1e3, tf / Median(q0), "target >= 0.67");
  Line("final_quality3", Median(q3) * 1e3, tf * 1e3, tf / Median(q3), "reported");
  Line("final_quality10", Median(q10) * 1e3, tf * 1e3, tf / Median(q10), "reported");
  Line("passes_8_4_2_then_final", Median(passes) * 1e3, Median(alone) * 1e3, Median(alone) / Median(passes),
       "target >= 0.69");
  Set(KI_CONTROL_PROGRESSIVE_PREVIEW_INTERFACE, kv_cell_pointer(KI_TYPE_SHADER, nullptr));
  Set(KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE, kv_cell_pointer(KI_TYPE_SHADER, nullptr));
  KiShaderDestroy(style);
  first_image_scene::Release(scene);
  KiSystemTerminate();
  return 0;
}
