// The Quartz scene (quartz-shaders.kga) as a user renders it: velum_render's
// whole process on its "ray traced" view at 320 x 240 on every core (the
// session file read, the frame traced and the PNG written) against POV-Ray
// 3.7's whole process on the scene's twin of the same shapes, ground and
// light (tests/support/quartz_twin.h), every surface matte white, at the
// same size and thread count without anti-aliasing. Wall times, medians of
// the rounds; prints ours over POV-Ray's.
//
// Not measured yet: the same scene built through the session classes
// against engine calls (the build writes it by engine calls alone).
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

#include "support/povray_scene.h"
#include "support/quartz_twin.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The command's wall seconds, or -1 when it fails.
double Timed(const std::string &command) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rc == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  char dir[] = "/tmp/velum_scene_bench.XXXXXX";
  if (!mkdtemp(dir)) return std::printf("vl scene: no scratch folder\n"), 1;
  const std::string folder = dir, twin = folder + "/quartz.pov";
  std::ofstream(twin) << velum_test::QuartzTwin(true, false, 320, 240);
  const std::string ours = std::string(VELUM_RENDER) + " -q -s 320x240 -j " + std::to_string(threads) +
                           " -v 'ray traced' -o " + folder + "/ours.png '" + VELUM_DATA_DIR +
                           "/scenes/quartz-shaders.kga' > /dev/null 2>&1";
  const std::string theirs = std::string(VELUM_POVRAY) + " +I" + twin + " +O" + folder + "/povray.ppm +FP +W320 +H240 -A +WT" +
                             std::to_string(threads) + " -D > /dev/null 2>&1";
  std::vector<double> a, b;
  for (int r = 0; r <= rounds; ++r) {  // the first round warms the file caches
    const double x = Timed(ours), y = Timed(theirs);
    if (x < 0 || y < 0) return std::printf("vl scene: %s failed\n", x < 0 ? "velum_render" : "povray"), 1;
    if (r > 0) a.push_back(x), b.push_back(y);
  }
  std::printf("vl scene: quartz-shaders.kga, ray traced 320x240 on %u threads: velum_render %.3f s, POV-Ray %.3f s, "
              "ratio %.2f (pictures in %s)\n",
              threads, Median(a), Median(b), Median(a) / Median(b), folder.c_str());
  return 0;
}
