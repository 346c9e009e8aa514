// Picking through a session view: SessionViewImpl::Pick at pixels of the
// view and DistToFirstPrim along the same eye rays, over a session of one
// sphere of 10^3, 10^4 and 10^5 triangles, against Embree 3's rtcIntersect1
// on the same float triangles and rays (its BVH built before timing, one
// thread). Prints ours over Embree's per ray, medians of the rounds (target
// <= 1.5 once the engine's structures are built: a first, untimed round
// warms both, and makes the selection module's kept scene). Every distance
// is checked against Embree's (1e-4 relative): the rays apart at 10^5 are
// Embree's own, its default (not robust) mode passing between two facets
// of the closed sphere to the far side or to nothing, where the picks meet
// the near side (none apart with RTC_SCENE_FLAG_ROBUST on the peer's
// scene, which also makes it about a tenth slower). VELUM_RAY_CORE=octree gives
// the picks' walk over every polygon, the figure before the kept scenes.
//   velum_bench_vl_pick [rounds]   (default 5)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "first_image_scene.h"
#include "ki/entity.h"
#include "ki/sesman.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "sesman/views/entity/session_view.h"
#include "session_builder.h"
#include "support/triangle_soup.h"
#include "velum/vl_session.h"

namespace {

constexpr KtInt32 kWidth = 64, kHeight = 64;  // one pick a pixel

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

first_image_scene::Mesh MeshOf(const velum_test::Soup &soup) {
  first_image_scene::Mesh m;
  for (const velum_test::V3 &p : soup.vertices) {
    m.points.push_back({p[0], p[1], p[2]});
    const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    m.normals.push_back({p[0] / l, p[1] / l, p[2] / l});
  }
  m.sizes.assign(soup.Triangles(), 3);
  m.indices = soup.indices;
  return m;
}

// A session file of the sphere seen whole by a 64 x 64 view.
bool WriteSession(const velum_test::Soup &soup, const std::string &path) {
  velum_example::Failure f;
  velum_example::SessionBuilder b("pick", f);
  b.Add(MeshOf(soup), b.Material("grey", "matte", 0.5f, 0.5f, 0.5f));
  b.Finish({0.5f, 0.5f, 0.5f}, {0, 0, 3.2f}, {0, 0, 0}, kWidth, kHeight);
  const bool ok = !f.step && KiSessionSaveToKGA(b.session(), path.c_str()) == 0;
  b.Destroy();
  return ok;
}

struct Ray {
  KtFloat o[3], d[3];
};

void Sizes(int rounds, const std::string &path) {
  for (KtNat32 rings : {23u, 71u, 224u}) {  // 2 x rings^2: about 10^3, 10^4, 10^5 triangles
    const velum_test::Soup soup = velum_test::Sphere(rings, rings, 1.0f, 0.01f, rings);
    if (!WriteSession(soup, path)) {
      std::printf("vl pick: the session file was not written\n");
      return;
    }
    velum::Session session;
    if (session.RestoreKGA(const_cast<char *>(path.c_str()), 0) != 0 || !session.GetSessionView(0)) {
      std::printf("vl pick: the session did not open\n");
      return;
    }
    auto *view = static_cast<velum::SessionViewImpl *>(session.GetSessionView(0));
    // A pick runs in an update of the view, which wants its output (a PNG
    // never written) and the size a first render would have fixed.
    std::FILE *out = std::tmpfile();
    if (!out || view->SetupDevice(velum::SessionView::kPNG, out) != 0) std::printf("vl pick: no output for the view\n");
    if (KtSessionViewData *v = sn_session_view_get(view->GetEntity()))
      v->effective_width = kWidth, v->effective_height = kHeight;
    KtData cell{};
    KiEntityGetVariable(view->GetEntity(), KI_SESSION_VIEW_VAR_VIEW, &cell);
    KiViewSet(static_cast<KtView>(cell.value.ptr));
    std::vector<Ray> rays;
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) {
        Ray r{};
        const KtInt32 pixel[2] = {x, y};
        KiViewProjectImageToWorld(pixel, r.o, r.d);
        rays.push_back(r);
      }
    const velum_test::EmbreeScene embree(soup);
    std::vector<double> picks, dists, theirs;
    size_t apart = 0, hits = 0;
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
      auto start = Clock::now();
      int picked = 0;
      for (KtInt32 y = 0; y < kHeight; ++y)
        for (KtInt32 x = 0; x < kWidth; ++x) picked += view->Pick(x, y, nullptr);
      const double pick = Seconds(start);
      std::vector<float> ours(rays.size()), peer(rays.size());
      start = Clock::now();
      for (size_t i = 0; i < rays.size(); ++i) ours[i] = view->DistToFirstPrim(rays[i].o, rays[i].d);
      const double dist = Seconds(start);
      start = Clock::now();
      for (size_t i = 0; i < rays.size(); ++i) {
        const velum_test::EmbreeScene::Answer a = embree.Trace(rays[i].o, rays[i].d);
        peer[i] = a.soup < 0 ? -1.0f : a.t;
      }
      const double them = Seconds(start);
      if (round == 0) continue;
      picks.push_back(pick), dists.push_back(dist), theirs.push_back(them);
      for (size_t i = 0; i < rays.size(); ++i) {
        hits += peer[i] >= 0;
        apart += (ours[i] < 0) != (peer[i] < 0) || std::fabs(ours[i] - peer[i]) > 1e-4f * std::fabs(peer[i]);
      }
      if (picked == 0) std::printf("vl pick: no pick hit\n");
    }
    const double embree_ray = Median(theirs);
    std::printf("Pick / rtcIntersect1, %u triangles: %.2f (target <= 1.5)\n", soup.Triangles(), Median(picks) / embree_ray);
    std::printf("DistToFirstPrim / rtcIntersect1, %u triangles: %.2f (target <= 1.5); %zu hits, %zu apart\n",
                soup.Triangles(), Median(dists) / embree_ray, hits, apart);
    if (out) std::fclose(out);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager()) {
    std::printf("vl pick: the engine did not start\n");
    return 1;
  }
  char dir[] = "/tmp/velum_pick_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/sphere.kga";
  Sizes(rounds, path);
  std::remove(path.c_str());
  rmdir(dir);
  return 0;
}
