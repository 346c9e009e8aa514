// Drop scenery at resolution quality 80 under the five-lights scene's box
// (its 1600 x 1600 sky-shadow pre-render): the shadow filter and fades on
// the same 1600 x 1600 image against the rest of the build, which is the
// pre-render and the catchers' few entities. Prints the filter's share of
// the build, medians of the rounds (target <= 10 %), and the build's time
// for the record. A first, untimed build warms the engine.
//   velum_bench_vl_drop_scenery [rounds]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "velum/vl_scenery.h"
#include "velum/vl_session.h"
#include "vl/render/drop_scenery_math.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

constexpr unsigned kResolutionQuality = 80;

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager(velum_bench::Notices::kQuiet)) {
    std::printf("vl drop scenery: the engine did not start\n");
    return 1;
  }
  int status = 0;
  {
    velum::Session session;
    const std::string path = std::string(VELUM_SCENES_DIR) + "/five-lights.kga";
    velum::SessionView *view = nullptr;
    if (session.RestoreKGA(const_cast<char *>(path.c_str()), 0) == 0) view = session.GetSessionView(0);
    if (!view) {
      std::printf("vl drop scenery: %s did not open\n", path.c_str());
      return 1;
    }
    view->SetSession(&session);
    const float up[3] = {0, 1, 0}, north[3] = {0, 0, -1}, front[3] = {0, 0, 1};
    view->SetOrientationInfo(up, north, front);
    const velum::drop_scenery::ShadowSizes sizes = velum::drop_scenery::ShadowSizesFor(kResolutionQuality);
    const std::size_t n = sizes.render, m = sizes.shadow;
    std::vector<std::uint8_t> source(3 * n * n), shadow(3 * m * m);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t((i * 2654435761u) >> 24);  // no flat runs
    std::vector<double> builds, filters;
    for (int round = 0; round <= rounds; ++round) {
      Clock::time_point t = Clock::now();
      velum::DropScenery *made = view->CreateDropScenery(1, 15, kResolutionQuality, 0.5f, 1.0f, 0, 0, 0);
      const double build = Seconds(t);
      t = Clock::now();
      const KtStatus filtered = velum::drop_scenery::FilterShadow(source.data(), n, 3 * n, 0.5f, shadow.data(), 3 * m);
      const double filter = Seconds(t);
      if (!made || KI_FAILED(filtered)) {
        std::printf("vl drop scenery: the build or the filter failed\n");
        status = 1;
        delete made;
        break;
      }
      delete made;
      if (round == 0) continue;  // the warm-up
      builds.push_back(build);
      filters.push_back(filter);
    }
    if (!status) {
      const double build = Median(builds), filter = Median(filters);
      std::printf("filter and fades / pre-render, %zu x %zu: %.1f %% (target <= 10 %%); build %.3f s, filter %.4f s\n", n,
                  n, 100.0 * filter / std::max(build - filter, 1e-9), build, filter);
    }
  }
  return status;
}
