// The advanced progressive ray tracer against the full ray tracer on the
// same view of the same analytic scene (spheres over a gradient, traced by
// the tests' fake core, so that both pay the same per ray and the figures
// are the renderers' own overheads), both on one core:
//   time to the first preview (pixel skip 8) against the whole full render
//     (target: at most 1/30 of it, ratio >= 30);
//   the final image at quality 0, one sample per pixel, against the full
//     render (at most 1.5 times as long: ratio >= 0.67);
//   samples per second against the core's primary rays per second, the
//     same camera rays traced in a plain loop (ratio >= 0.5);
//   qualities 3 and 10 against the full render (reported only).
// Figures are medians of 5 runs; ratios are the full render's time over
// the progressive one's (above 1: the progressive is faster).
//
//   velum_bench_progressive_rt [width = 640] [height = 480]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/full_tracer.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/multi_thread_ids.h"
#include "ki/progressive.h"
#include "ki/ray_core_ids.h"
#include "ki/ray_trace_frame.h"
#include "ki/standard_renderer_ids.h"
#include "ki/view.h"
#include "support/fakes/fake_modules.h"
#include "support/fakes/fake_ray_scene.h"
#include "system/kit/cells.h"
#include "timed_display.h"

namespace {

using timed_display::Clock;
using timed_display::Median;
using timed_display::Quality;
using timed_display::Set;
using Renderer = fake_modules::FakeModule<KI_MODULE_STANDARD_RENDERER>;
using Core = fake_modules::FakeModule<KI_MODULE_RAY_CORE>;


KtInt32 g_memory[4] = {0, 0, 0, 0};

bool BringUp() {
  if (KiSystemInitialise()) return false;
  KtData errors = kv_cell_nat32(KI_SEVERITY_ERROR);  // the start-up's and shaders' reports are not the figures
  if (KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &errors)) return false;
  auto &c = Renderer::Record().controls;
  c[KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING] = kv_cell_nat32(1);
  c[KI_CONTROL_SCAN_LINE_OUTPUT] = kv_cell_enum(KI_SCAN_LINE_PIXEL_RGB_NAT8);
  c[KI_CONTROL_STANDARD_RENDERER_MEMORY] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g_memory);
  Core::Record().controls[KI_CONTROL_RAY_CORE_COUNTDOWN_START] = kv_cell_nat32(0);
  Core::Record().controls[KI_CONTROL_RAY_CORE_COUNTDOWN_PERIOD] = kv_cell_nat32(1000);
  // The engine's modules in their order up to the screen buffer (the full
  // tracer among them), the fakes in the places of the renderer and the
  // core, then the progressive tracer.
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  for (KtNat32 i = 0; i < count; ++i) {
    KtModuleEntry entry = modules[i].entry;
    if (modules[i].id == KI_MODULE_STANDARD_RENDERER) entry = Renderer::Entry;
    if (modules[i].id == KI_MODULE_RAY_CORE) entry = Core::Entry;
    if (KiInstallModule(entry)) return false;
    if (modules[i].id == KI_MODULE_SCREEN_BUFFER) break;
  }
  if (KiInstallModule(KiEntryProgressive) || KI_FAILED(KiSystemStart())) return false;
  KtDriver display = KiDriverCreate(timed_display::Entry);
  KtData off = kv_cell_boolean(KI_FALSE), one = kv_cell_int32(-2);
  return display && KiDriverSet(display) == 0 && KiControlSet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &off) == 0 &&
         KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &one) == 0;
}

// Spheres over a gradient across the middle of the view.
void Scene(KtNat32 w, KtNat32 h) {
  KiViewEvaluate(KiViewGet());
  KtRayTraceCamera camera;
  KvRayTraceCameraSetup(&camera);
  fake_ray_scene::g_scene.gradient = true;
  for (int k = 0; k < 5; ++k) {
    KtFloat o[3], d[3], o2[3], d2[3];
    KtDouble n, f;
    KvRayTraceCameraRay(&camera, w * (k + 1) / 6.0, h / 2.0, o, d, &n, &f);
    KvRayTraceCameraRay(&camera, w * (k + 1) / 6.0 + w / 14.0, h / 2.0, o2, d2, &n, &f);
    double c[3], r = 0;
    for (int i = 0; i < 3; ++i) c[i] = o[i] + 10 * d[i], r += std::pow(10 * (d[i] - d2[i]), 2);
    const float shade = 0.3f + 0.15f * k;
    fake_ray_scene::g_scene.spheres.push_back({{c[0], c[1], c[2]}, std::sqrt(r), {shade, 1 - shade, 0.5f}});
  }
}

// Seconds of one render by execute id, the first display image's end and the rays traced.
double Run(KtNat32 execute, double *first = nullptr, long *rays = nullptr) {
  fake_ray_scene::g_rays = 0;
  const double t = timed_display::Run(execute, first);
  if (rays) *rays = fake_ray_scene::g_rays.load();
  return t;
}

void Line(const char *what, double velum, double peer, const char *unit, double ratio, const char *target) {
  std::printf("progressive.%s: velum %.4g %s, peer %.4g %s, ratio %.3g (%s)\n", what, velum, unit, peer, unit, ratio,
              target);
}

}  // namespace

int main(int argc, char **argv) {
  const KtNat32 w = argc > 1 ? static_cast<KtNat32>(std::atoi(argv[1])) : 640;
  const KtNat32 h = argc > 2 ? static_cast<KtNat32>(std::atoi(argv[2])) : 480;
  fake_ray_scene::Reset();
  if (!BringUp() || KiViewSetResolution(nullptr, w, h, 1.0)) {
    std::fprintf(stderr, "engine bring-up failed\n");
    return 1;
  }
  Scene(w, h);
  constexpr int kRuns = 5;
  std::vector<double> full, first, q0, q3, q10, loop;
  long rays_q0 = 0;
  for (int r = 0; r < kRuns; ++r) {
    full.push_back(Run(KI_EXECUTE_FULL_TRACER));
    double f = 0;
    Quality(0);
    q0.push_back(Run(KI_EXECUTE_PROGRESSIVE_RAY_TRACED, &f, &rays_q0));
    first.push_back(f);
    Quality(3);
    q3.push_back(Run(KI_EXECUTE_PROGRESSIVE_RAY_TRACED));
    Quality(10);
    q10.push_back(Run(KI_EXECUTE_PROGRESSIVE_RAY_TRACED));
    // The peer of the samples: the same number of pixel-centre camera rays in a plain loop.
    KtRayTraceCamera camera;
    KvRayTraceCameraSetup(&camera);
    const KtRayTraceEyeSample eye{1, 1, {0.65, 0.65}};
    const auto t0 = Clock::now();
    long n = 0;
    for (long k = 0; n < rays_q0; ++k) {
      const KtNat32 x = static_cast<KtNat32>(k % w), y = static_cast<KtNat32>((k / w) % h);
      KtFloat o[3], d[3], colour[3];
      KtDouble near = 0, far = 0;
      KvRayTraceCameraRay(&camera, x + 0.5, y + 0.5, o, d, &near, &far);
      KvRayTrace(colour, o, d, near, far, nullptr, nullptr, 1.0, &eye);
      ++n;
    }
    loop.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double tf = Median(full);
  std::printf("%ux%u, one core, median of %d\n", w, h, kRuns);
  Line("first_preview_skip8", Median(first) * 1e3, tf * 1e3, "ms", tf / Median(first), "target >= 30");
  Line("final_quality0", Median(q0) * 1e3, tf * 1e3, "ms", tf / Median(q0), "target >= 0.67");
  const double samples_per_s = rays_q0 / Median(q0), rays_per_s = rays_q0 / Median(loop);
  Line("samples_per_second", samples_per_s / 1e6, rays_per_s / 1e6, "M/s", samples_per_s / rays_per_s,
       "target >= 0.5");
  Line("final_quality3", Median(q3) * 1e3, tf * 1e3, "ms", tf / Median(q3), "reported");
  Line("final_quality10", Median(q10) * 1e3, tf * 1e3, "ms", tf / Median(q10), "reported");
  KiSystemTerminate();
  return 0;
}
