// The Quartz scene (quartz-shaders.kga, examples/scenes/quartz_build.h):
//  - built and saved through the session classes, then rendered (its "ray
//    traced" view at 320 x 240 on every core, by velum_render's whole
//    process: the file read, the frame traced, the PNG written), against
//    the same scene built and saved by the engine's session calls and
//    rendered alike (target <= 1.05: the class layer costs nothing that
//    matters);
//  - velum_render's process on the scene against POV-Ray 3.7's on the
//    scene's twin of the same shapes, ground and light
//    (tests/support/quartz_twin.h, every surface matte white), at the same
//    size and thread count without anti-aliasing.
// Wall times, medians of the rounds after one warming round; prints each ratio.
//   velum_bench_vl_scene [rounds]   (default 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_data.h"
#include "example_start.h"
#include "quartz_build.h"
#include "support/povray_scene.h"
#include "support/quartz_twin.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The command's wall seconds, or -1 when it fails.
double Timed(const std::string &command) {
  const auto t0 = std::chrono::steady_clock::now();
  return std::system(command.c_str()) == 0 ? Seconds(t0) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  char dir[] = "/tmp/velum_scene_bench.XXXXXX";
  if (!mkdtemp(dir)) return std::printf("vl scene: no scratch folder\n"), 1;
  const std::string folder = dir, twin = folder + "/quartz.pov";
  std::ofstream(twin) << velum_test::QuartzTwin(true, false, 320, 240);
  auto render = [&](const std::string &kga, const std::string &png) {
    return std::string(VELUM_RENDER) + " -q -s 320x240 -j " + std::to_string(threads) + " -v 'ray traced' -o " + png +
           " '" + kga + "' > /dev/null 2>&1";
  };
  const std::string scene = std::string(VELUM_DATA_DIR) + "/scenes/quartz-shaders.kga";
  const std::string theirs = std::string(VELUM_POVRAY) + " +I" + twin + " +O" + folder + "/povray.ppm +FP +W320 +H240 -A +WT" +
                             std::to_string(threads) + " -D > /dev/null 2>&1";
  // The built scenes go beside a copy of the checker they wrap.
  if (std::system(("cp '" + std::string(VELUM_DATA_DIR) + "/scenes/amber-checker.png' " + folder).c_str()) != 0)
    return std::printf("vl scene: no checker\n"), 1;
  if (velum_example::Start("velum_bench_vl_scene", KI_SEVERITY_ERROR) ||
      KI_FAILED(velum_example::SetNotifyHandler(&velum_example::ErrorsOnly)) ||
      KI_FAILED(velum_example::StartSessionManager(VELUM_DATA_DIR, false)))
    return std::printf("vl scene: the engine did not start\n"), 1;
  // Built, saved and rendered: wall seconds, or -1.
  auto whole = [&](KtStatus (*build)(const std::string &, velum_example::Failure &), const std::string &stem) {
    velum_example::Failure f;
    const std::string kga = folder + "/" + stem + ".kga";
    const auto t0 = std::chrono::steady_clock::now();
    if (KI_FAILED(build(kga, f))) return -1.0;
    const double built = Seconds(t0), rendered = Timed(render(kga, folder + "/" + stem + ".png"));
    return rendered < 0 ? -1.0 : built + rendered;
  };
  std::vector<double> classes, calls, a, b;
  for (int r = 0; r <= rounds; ++r) {  // the first round warms the file caches
    const double c = whole(&quartz_build::ThroughSessionClasses, "classes"), e = whole(&quartz_build::ByEngineCalls, "calls");
    const double x = Timed(render(scene, folder + "/ours.png")), y = Timed(theirs);
    if (c < 0 || e < 0 || x < 0 || y < 0) return std::printf("vl scene: a build or a render failed\n"), 1;
    if (r > 0) classes.push_back(c), calls.push_back(e), a.push_back(x), b.push_back(y);
  }
  VLTerminateSessionManager();
  std::printf("vl scene: quartz-shaders.kga built, saved and rendered (ray traced 320x240, %u threads): session classes "
              "%.3f s, engine calls %.3f s, ratio %.3f\n",
              threads, Median(classes), Median(calls), Median(classes) / Median(calls));
  std::printf("vl scene: quartz-shaders.kga, ray traced 320x240 on %u threads: velum_render %.3f s, POV-Ray %.3f s, "
              "ratio %.2f (pictures in %s)\n",
              threads, Median(a), Median(b), Median(a) / Median(b), folder.c_str());
  return 0;
}
