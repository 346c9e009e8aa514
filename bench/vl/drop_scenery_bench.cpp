// Drop scenery at resolution quality 80 under the drop-scenery scene's box,
// on an application started on the build's content folder as a front end
// starts it: the pack's "Calculated Drop Shadow" controller and "Preview"
// style drive the 1600 x 1600 sky-shadow pre-render. Each round builds the
// scenery with its sky shadow (pre-render, filter and fades, catchers) and
// without it (the catchers alone), and runs the 4 x 4 filter with the
// threshold and fades on a 1600 x 1600 image; the pre-render is the first
// build less the second and the filter. Prints the medians and the filter's
// share of the pre-render (target <= 10 %). A first, untimed round warms
// the engine and the pack.
//   velum_bench_vl_drop_scenery [rounds]   (default 5, at least 3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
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

constexpr unsigned kResolutionQuality = 80, kShadowQuality = 15;
constexpr float kContrast = 0.5f;

// One build of the view's drop scenery, timed; false when none came back.
bool Build(velum::SessionView *view, int withSky, double *seconds) {
  const Clock::time_point t = Clock::now();
  velum::DropScenery *made = view->CreateDropScenery(withSky, kShadowQuality, kResolutionQuality, kContrast, 1.0f, 0, 0, 0);
  *seconds = Seconds(t);
  delete made;
  return made != nullptr;
}

int Run(int rounds) {
  velum::Session session;
  const std::string path = std::string(VELUM_SCENES_DIR) + "/drop-scenery.kga";
  velum::SessionView *view = nullptr;
  if (session.RestoreKGA(const_cast<char *>(path.c_str()), 0) == 0) view = session.GetSessionView(0);
  if (!view) {
    std::printf("vl drop scenery: %s did not open\n", path.c_str());
    return 1;
  }
  view->SetSession(&session);
  const float up[3] = {0, 1, 0}, north[3] = {0, 0, -1}, front[3] = {0, 0, 1};
  view->SetOrientationInfo(up, north, front);
  velum::SessionView::SetActiveSessionView(view);

  const velum::drop_scenery::ShadowSizes sizes = velum::drop_scenery::ShadowSizesFor(kResolutionQuality);
  const std::size_t n = sizes.render, m = sizes.shadow;
  std::vector<std::uint8_t> source(3 * n * n), shadow(3 * m * m);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t((i * 2654435761u) >> 24);  // no flat runs
  std::vector<double> preRenders, filters, withSky, bare;
  int status = 0;
  for (int round = 0; round <= rounds && !status; ++round) {
    double sky = 0, none = 0;
    if (!Build(view, 1, &sky) || !Build(view, 0, &none)) {
      std::printf("vl drop scenery: no scenery came back (is the pack in %s?)\n", VELUM_CONTENT_DIR);
      status = 1;
      break;
    }
    const Clock::time_point t = Clock::now();
    const KtStatus filtered = velum::drop_scenery::FilterShadow(source.data(), n, 3 * n, kContrast, shadow.data(), 3 * m);
    const double filter = Seconds(t);
    if (KI_FAILED(filtered)) {
      std::printf("vl drop scenery: the filter failed\n");
      status = 1;
      break;
    }
    if (round == 0) continue;  // the warm-up
    withSky.push_back(sky);
    bare.push_back(none);
    filters.push_back(filter);
    preRenders.push_back(std::max(sky - none - filter, 1e-9));
  }
  velum::SessionView::SetActiveSessionView(nullptr);
  if (status) return status;
  const double preRender = Median(preRenders), filter = Median(filters);
  std::printf("vl drop scenery, resolution quality %u (%zu x %zu pre-render, %zu x %zu shadow), medians of %d rounds:\n",
              kResolutionQuality, n, n, m, m, rounds);
  std::printf("  build with sky shadow %.3f s, without %.4f s, pre-render %.3f s, filter and fades %.5f s\n",
              Median(withSky), Median(bare), preRender, filter);
  std::printf("  filter and fades / pre-render: %.2f %% (target <= 10 %%)\n", 100.0 * filter / preRender);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  velum::Application *app = velum::Application::Instance();
  if (app->Initialise(const_cast<char *>(VELUM_CONTENT_DIR), nullptr, 6, 1, 0.0f) & 0x2 ||
      app->GetContentManager()->Initialise() != 0) {
    std::printf("vl drop scenery: the application did not start on %s\n", VELUM_CONTENT_DIR);
    if (velum::Application::m_instance) velum::Application::Terminate();
    return 1;
  }
  const int status = Run(rounds);
  velum::Application::Terminate();
  return status;
}
