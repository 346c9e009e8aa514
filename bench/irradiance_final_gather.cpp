// Final gather's cache against brute force, pbrt-style, and its frame
// against POV-Ray 3.7's radiosity render of the same box.
//
// The scene is the final-gather tests' box (matte walls, a red block, a
// lamp under the ceiling, seen from inside) at 256 x 256 through the
// "final gather" style, one ray a pixel corner. Brute force: the cache
// takes no update and trusts no look-up, so every shaded point samples
// its own hemisphere. The reference is brute force of 1024 rays; its own
// noise (sigma^2 / 1024, with sigma^2 from a brute render of 64 rays) is
// taken out of every squared error, so errors are against the converged
// picture. The brute ray count that matches the cached render at the
// defaults is n = sigma^2 / e_cached^2; brute force at n rays and the
// cached render (its fill included, the cache emptied first) are timed on
// 1 and 8 threads: target at least 10x (time, brute / cached).
//
// Second line: the cached frame on 8 threads against POV-Ray's radiosity
// render of the same meshes and camera (one bounce, 500 rays a sample,
// no anti-aliasing; its bounding, radiosity and trace times) on 8
// threads: target at most 1.5x (time, ours / POV-Ray). The lights are not
// matched (POV-Ray's has no fall-off): the pictures are written, not
// compared.
//
// Arguments: an optional folder for the scene and pictures (a flag, as
// bench.sh passes them, is not one), then the size (256).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/interfaces.h"
#include "ki/irradiance.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "support/povray_scene.h"

namespace {

namespace pov = velum_test::povray;
using Pixels = std::vector<float>;

constexpr float kLow[3] = {-1, -1, -1}, kHigh[3] = {1, 1, 1}, kLamp[3] = {0, 0.8f, 0};
constexpr KtNat32 kReference = 1024, kProbe = 64, kDefaultRays = 500;

void Set(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData d{};
  d.type = type;
  d.value.n32 = value;
  KiControlSet(id, &d);
}
void SetArg(KtShader s, const char *name, KtNat32 type, KtNat32 value) {
  KtData d{};
  d.type = type;
  d.value.n32 = value;
  if (KiShaderSetArg(s, name, &d) != KI_STATUS_OK) std::fprintf(stderr, "cannot set \"%s\"\n", name);
}

struct Box {
  explicit Box(unsigned size) {
    const float white[3] = {0.7f, 0.7f, 0.7f}, red[3] = {0.7f, 0.15f, 0.1f}, block_low[3] = {-0.5f, -1, -0.4f},
                block_high[3] = {0.0f, -0.3f, 0.2f};
    KtStatus s = scene.Add(pov::Oriented(pov::Box(kLow, kHigh), true), white);
    s |= scene.Add(pov::Oriented(pov::Box(block_low, block_high), false), red);
    s |= scene.Light(kLamp, 0.6f, 0x8, kLow, kHigh);  // 0x8 lights gather rays' hits
    s |= scene.View({{0, 0, 0.9f}, {0, -0.1f, -1}, 75, size, size}, true);
    KtData threshold{};
    threshold.type = KI_TYPE_FLOAT;
    threshold.value.f32 = 1e30f;  // corner rays only
    s |= KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &threshold);
    Set(KI_CONTROL_FULL_TRACER_PROPAGATION, KI_TYPE_BITFIELD, KI_FULL_TRACER_PROPAGATE_COLOUR);
    style = KiInterfaceCreate("final gather");
    KtData d{};
    if (style && KiShaderGetArg(style, "final gather parameters", &d) == KI_STATUS_OK) gathering = static_cast<KtShader>(d.value.ptr);
    ok = s == KI_STATUS_OK && gathering;
    if (!ok) std::fprintf(stderr, "box set-up failed: status 0x%08x\n", unsigned(s));
  }
  ~Box() {
    if (style) KiShaderDestroy(style);
  }
  void Brute(bool on) {
    SetArg(gathering, "disable cache update", KI_TYPE_BOOLEAN, on ? 1 : 0);
    KvShaderGetData(gathering)->uniforms[2].value.n32 = on ? 0xFFFFFFFFu : 1;  // interpolation samples, more than any look-up finds
  }
  // One frame from an emptied cache; its seconds.
  double Render(KtNat32 rays, KtInt32 threads, Pixels *out) {
    Set(KI_CONTROL_MULTI_THREAD_THREADS, KI_TYPE_INT32, KtNat32(threads));
    SetArg(gathering, "number of rays", KI_TYPE_NAT32, rays);
    SetArg(gathering, "reset cache", KI_TYPE_BOOLEAN, 1);
    const auto t0 = std::chrono::steady_clock::now();
    const KtStatus s = KiRenderStyleExecute(style);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s != KI_STATUS_OK) std::fprintf(stderr, "render failed: status 0x%08x\n", unsigned(s));
    if (out) *out = scene.Pixels();
    return seconds;
  }
  pov::MatteScene scene;
  KtShader style = nullptr, gathering = nullptr;
  bool ok = false;
};

double SquaredError(const Pixels &a, const Pixels &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
  return sum / double(a.size());
}

void Save(const std::string &path, const Pixels &p, unsigned size) {
  pov::Picture out{size, size, {}};
  for (float v : p) out.rgb.push_back(static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)));
  if (!pov::WritePpm(path, out)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// POV-Ray's frame on threads; bounding, radiosity and trace seconds, or -1.
double RenderPov(const std::string &dir, unsigned size, int threads) {
  std::ostringstream options;
  options << "+W" << size << " +H" << size << " +WT" << threads << " -A File_Gamma=1.0 -D";
  const std::string report = pov::RunPovray(VELUM_POVRAY, dir + "/velum_bench_fg.pov", dir + "/velum_bench_fg_povray.ppm",
                                            options.str(), dir + "/velum_bench_fg_povray.log");
  if (report.empty()) return -1;
  return pov::ReportSeconds(report, "Bounding") + pov::ReportSeconds(report, "Radiosity") +
         pov::ReportSeconds(report, "Trace");
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  if (dir.empty()) {
    char name[] = "/tmp/velum_bench_fg.XXXXXX";
    if (!mkdtemp(name)) return 1;
    dir = name;
  }
  const unsigned size = argc > 2 ? unsigned(std::max(8, std::atoi(argv[2]))) : 256;
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  Box box(size);
  if (!box.ok) return 1;

  // sigma^2 of one brute pixel at one ray, from the probe against the reference.
  Pixels reference, probe, cached, brute;
  box.Brute(true);
  box.Render(kReference, 8, &reference);
  box.Render(kProbe, 8, &probe);
  const double sigma2 = SquaredError(probe, reference) / (1.0 / kProbe + 1.0 / kReference);
  box.Brute(false);
  box.Render(kDefaultRays, 8, &cached);
  const double e_cached = SquaredError(cached, reference) - sigma2 / kReference;
  const KtNat32 matched = KtNat32(std::clamp(std::lround(sigma2 / std::max(e_cached, 1e-12)), 1l, 100000l));
  std::printf("final_gather.box %ux%u: cached RMS %.3f (0-255) at the defaults, brute force matches it at %u rays "
              "(reference %u rays)\n",
              size, size, std::sqrt(std::max(e_cached, 0.0)) * 255, matched, kReference);
  Save(dir + "/velum_bench_fg_reference.ppm", reference, size);
  Save(dir + "/velum_bench_fg_cached.ppm", cached, size);
  double cached_8 = 0;
  for (KtInt32 threads : {1, 8}) {
    const double c = box.Render(kDefaultRays, threads, nullptr);
    box.Brute(true);
    const double b = box.Render(matched, threads, &brute);
    box.Brute(false);
    const double e_brute = SquaredError(brute, reference) - sigma2 / kReference;
    if (threads == 8) cached_8 = c;
    std::printf("final_gather.speedup %d thread%s: brute %u rays %.3f s (RMS %.3f), cached %.3f s, ratio %.2f (time, "
                "brute / cached; target >= 10)\n",
                threads, threads == 1 ? "" : "s", matched, b, std::sqrt(std::max(e_brute, 0.0)) * 255, c, b / c);
  }

  std::ofstream pov_file(dir + "/velum_bench_fg.pov");
  box.scene.WritePov(pov_file,
                     "max_trace_level 5 radiosity { count 500 recursion_limit 1 nearest_count 5 error_bound 0.5 "
                     "pretrace_start 0.08 pretrace_end 0.01 brightness 1 }",
                     "");
  pov_file.close();
  const double p = RenderPov(dir, size, 8);
  if (p > 0)
    std::printf("final_gather.frame %ux%u, 8 threads: ours %.3f s, povray radiosity %.3f s, ratio %.2f (time, ours / "
                "povray; target <= 1.5)\n",
                size, size, cached_8, p, cached_8 / p);
  std::printf("pictures in %s\n", dir.c_str());
  return p > 0 ? 0 : 1;
}
