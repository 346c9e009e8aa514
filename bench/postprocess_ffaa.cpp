// Feature-following anti-aliasing (execute 0x440006) on the main job's
// scene (examples/scenes/first_image_scene.h) against the full ray tracer
// on the same work in the same run:
// - quality at 256 x 256: silhouette RMS error against an 8x trace
//   reduced by block means, the silhouettes being where the reference's
//   Sobel gradient of luminance exceeds a tenth of its largest;
// - time at 1024 x 1024 (4 workers): the mode against 16-ray
//   supersampling (a 4x trace without edge refinement, box-filtered) and
//   against the full tracer's own adaptive anti-aliasing at its default
//   threshold 0.125, with the rays each takes (the mode's as its first
//   pass's corner rays plus at most 32 for each re-traced pixel);
// - the mode's scaling on 1, 2, 4 and 8 workers.
// Figures are medians of 3; the ratios are the figures.
//
//   velum_bench_postprocess_ffaa [size, 1024 by default]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/full_tracer_ids.h"
#include "ki/module.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess.h"
#include "ki/postprocess_ffaa.h"
#include "ki/screen_buffer.h"
#include "ki/system_ids.h"

namespace {

using Clock = std::chrono::steady_clock;

bool Ok(KtStatus s, const char *step) {
  if (KI_FAILED(s)) std::fprintf(stderr, "%s failed with status 0x%08x\n", step, unsigned(s));
  return !KI_FAILED(s);
}

void Set(KtNat32 id, KtNat32 type, KtNat32 word) {
  KtData cell{};
  cell.type = type;
  cell.value.n32 = word;
  KiControlSet(id, &cell);
}

void Threshold(float t) {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = t;
  KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &cell);
}

struct Frame {
  std::vector<float> rgb;
  double seconds = 0;
  size_t retraced = 0;
};

// One frame of the current scene by execute id into a new buffer of size n x n.
Frame Render(KtNat32 n, KtNat32 execute, bool counter) {
  Frame f;
  KtScreenBuffer b = KiScreenBufferCreate();
  KtNat32 size[2] = {n, n};
  KtData cell{};
  cell.type = KI_TYPE_NAT32_PTR;
  cell.value.ptr = size;
  KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
  KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB | (counter ? KI_SCREEN_BUFFER_COUNTER : 0));
  KiScreenBufferSet(b);
  const auto t0 = Clock::now();
  Ok(KiExecute(execute), "the frame");
  f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  KiScreenBufferSet(nullptr);
  f.rgb.resize(size_t(n) * n * 3);
  for (KtNat32 y = 0; y < n; ++y) KiScreenBufferGetScanRGBFloat(b, y, &f.rgb[size_t(y) * n * 3]);
  if (counter)
    for (KtNat32 y = 0; y < n; ++y)
      for (KtNat32 x = 0; x < n; ++x) {
        KtData c{};
        KiScreenBufferGetPixel(b, KI_SCREEN_BUFFER_COUNTER, x, y, &c);
        f.retraced += (c.value.n32 & KI_FFAA_VISITED) != 0;
      }
  KiScreenBufferDestroy(b);
  return f;
}

std::vector<float> Block(const std::vector<float> &big, KtNat32 n, KtNat32 k) {
  std::vector<float> out(size_t(n) * n * 3, 0.0f);
  for (KtNat32 y = 0; y < n * k; ++y)
    for (KtNat32 x = 0; x < n * k; ++x)
      for (int c = 0; c < 3; ++c) out[(size_t(y / k) * n + x / k) * 3 + c] += big[(size_t(y) * n * k + x) * 3 + c] / float(k * k);
  return out;
}

bool Scene(KtNat32 n, first_image_scene::Scene &scene, bool &built) {
  if (built) first_image_scene::Release(scene);
  scene = {};
  const char *step = "";
  built = Ok(first_image_scene::Build(n, n, scene, &step), step);
  return built;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const KtNat32 size = argc > 1 ? KtNat32(std::atoi(argv[1])) : 1024, q = 256;
  if (!Ok(KiSystemInitialise(), "KiSystemInitialise")) return 1;
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  for (KtNat32 i = 0; i < count; ++i)
    if (!Ok(KiInstallModule(modules[i].entry), modules[i].entry_name)) return 1;
  if (!Ok(KiSystemStart(), "KiSystemStart")) return 1;
  Set(KI_CONTROL_SYSTEM_SEVERITY_MASK, KI_TYPE_NAT32, KI_SEVERITY_ERROR);
  Set(KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, 4);
  first_image_scene::Scene scene;
  bool built = false;

  // Quality at q x q.
  if (!Scene(q * 8, scene, built)) return 1;
  const std::vector<float> ref = Block(Render(q * 8, KI_EXECUTE_FULL_TRACER, false).rgb, q, 8);
  Threshold(1e9f);  // corner rays only: plain supersampling
  if (!Scene(q * 4, scene, built)) return 1;
  const std::vector<float> ss = Block(Render(q * 4, KI_EXECUTE_FULL_TRACER, false).rgb, q, 4);
  Threshold(0.125f);
  if (!Scene(q, scene, built)) return 1;
  const std::vector<float> adaptive = Render(q, KI_EXECUTE_FULL_TRACER, false).rgb;
  const std::vector<float> mode = Render(q, KI_EXECUTE_POSTPROCESS_RAY_TRACED, false).rgb;
  std::vector<float> lum(size_t(q) * q);
  for (size_t p = 0; p < lum.size(); ++p) lum[p] = 0.299f * ref[3 * p] + 0.587f * ref[3 * p + 1] + 0.114f * ref[3 * p + 2];
  std::vector<float> grad(lum.size(), 0.0f);
  float top = 0;
  for (KtNat32 y = 1; y + 1 < q; ++y)
    for (KtNat32 x = 1; x + 1 < q; ++x) {
      auto L = [&](int dx, int dy) { return lum[size_t(int(y) + dy) * q + size_t(int(x) + dx)]; };
      const float gx = L(1, -1) + 2 * L(1, 0) + L(1, 1) - L(-1, -1) - 2 * L(-1, 0) - L(-1, 1);
      const float gy = L(-1, 1) + 2 * L(0, 1) + L(1, 1) - L(-1, -1) - 2 * L(0, -1) - L(1, -1);
      top = std::max(top, grad[size_t(y) * q + x] = std::hypot(gx, gy));
    }
  auto rms = [&](const std::vector<float> &a) {
    double sum = 0;
    size_t n = 0;
    for (size_t p = 0; p < grad.size(); ++p)
      if (grad[p] > 0.1f * top)
        for (int c = 0; c < 3; ++c) sum += double(a[3 * p + c] - ref[3 * p + c]) * (a[3 * p + c] - ref[3 * p + c]), ++n;
    return std::sqrt(sum / double(n ? n : 1));
  };
  std::printf("quality %u x %u silhouettes: RMS adaptive %.5f, 16-ray supersampling %.5f, feature following %.5f "
              "(ffaa / 16 rays %.3f, target <= 1.5; ffaa / adaptive %.3f, target < 1)\n",
              q, q, rms(adaptive), rms(ss), rms(mode), rms(mode) / rms(ss), rms(mode) / rms(adaptive));

  // Time at size x size.
  std::vector<double> tm, ts, ta;
  size_t retraced = 0;
  for (int run = 0; run < 3; ++run) {
    if (!Scene(size, scene, built)) return 1;
    const Frame m = Render(size, KI_EXECUTE_POSTPROCESS_RAY_TRACED, true);
    tm.push_back(m.seconds), retraced = m.retraced;
    ta.push_back(Render(size, KI_EXECUTE_FULL_TRACER, false).seconds);
    Threshold(1e9f);
    if (!Scene(size * 4, scene, built)) return 1;
    ts.push_back(Render(size * 4, KI_EXECUTE_FULL_TRACER, false).seconds);
    Threshold(0.125f);
  }
  const double corner = double(size + 1) * (size + 1), ss_rays = double(4 * size + 1) * (4 * size + 1);
  std::printf("time %u x %u, 4 workers: feature following %.3f s (about %.0f + <= %.0f rays, %zu pixels re-traced), "
              "16-ray supersampling %.3f s (%.0f rays), ratio %.3f (target <= 0.35)\n",
              size, size, Median(tm), corner, 32.0 * retraced, retraced, Median(ts), ss_rays, Median(tm) / Median(ts));
  std::printf("time %u x %u, 4 workers: feature following %.3f s, adaptive anti-aliasing (0.125) %.3f s, ratio %.3f "
              "(target <= 1.2)\n",
              size, size, Median(tm), Median(ta), Median(tm) / Median(ta));

  // Scaling.
  if (!Scene(size, scene, built)) return 1;
  double one = 0;
  for (KtInt32 threads : {1, 2, 4, 8}) {
    Set(KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, KtNat32(threads));
    std::vector<double> t;
    for (int run = 0; run < 3; ++run) t.push_back(Render(size, KI_EXECUTE_POSTPROCESS_RAY_TRACED, false).seconds);
    if (threads == 1) one = Median(t);
    std::printf("scaling %u x %u: %d worker%s %.3f s, speed-up %.2f%s\n", size, size, threads, threads > 1 ? "s" : "",
                Median(t), one / Median(t), threads == 4 ? " (target >= 3.2)" : "");
  }
  if (built) first_image_scene::Release(scene);
  return KI_FAILED(KiSystemTerminate()) ? 1 : 0;
}
