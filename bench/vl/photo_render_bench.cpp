// A session view's photo render against velum_render and POV-Ray on one
// matte scene (two spheres on a ground under a point light, black sky, a
// pinhole camera), each side from its start to its picture in a file:
//   ours   the application started, the session file read, PhotoRender +
//          WaitForRender on the render thread into a PNG, the stop;
//   peer 1 velum_render's own run (velum_render::Run), in this process,
//          on the same session file into a PNG (target ours / it <= 1.03);
//   peer 2 POV-Ray 3.7 on the same triangles, camera and light written as
//          .pov (where the program is; target ours / it <= 1.0).
// Runs alternate (the order turned each round) so that all see the same
// machine load; the figures are ratios of the medians.
//   velum_bench_vl_photo_render [rounds [threads]]   (default 5 rounds, 1 thread)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/control.h"
#include "ki/multi_thread_ids.h"
#include "ki/sesman_kga.h"
#include "render/render_command.h"
#include "scenes/session_builder.h"
#include "support/povray_scene.h"
#include "support/vl_live_root.h"
#include "velum/vl_application.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"

#ifndef VELUM_POVRAY
#define VELUM_POVRAY ""
#endif

namespace {

namespace pov = velum_test::povray;

constexpr unsigned kWidth = 320, kHeight = 240;
constexpr float kSphereColour[3] = {0.8f, 0.3f, 0.2f}, kGroundColour[3] = {0.6f, 0.6f, 0.6f};
constexpr float kLight[3] = {3, 6, 4}, kIntensity = 1.0f;
constexpr float kEye[3] = {0, 2.5f, 7}, kTarget[3] = {0, 0.6f, 0};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<pov::Mesh> Meshes() {
  return {pov::Sphere(-1.1f, 1, 0, 1, 48, 24), pov::Sphere(1.2f, 0.7f, 0.5f, 0.7f, 48, 24), pov::Ground(6, 8)};
}

KtStatus Start(const std::string &root) {
  return velum::Application::Instance()->Initialise(const_cast<char *>(root.c_str()), nullptr, 6, 1, 0.0f);
}

// The scene as a session file, and as POV-Ray's text.
bool WriteScene(const std::string &kga, const std::string &povFile) {
  velum_example::Failure failure;
  velum_example::SessionBuilder b("matte", failure);
  const std::vector<pov::Mesh> meshes = Meshes();
  for (size_t i = 0; i < meshes.size(); ++i) {
    const float *c = i + 1 < meshes.size() ? kSphereColour : kGroundColour;
    b.Add(pov::MeshPrimitive(meshes[i]), b.Material(i + 1 < meshes.size() ? "sphere" : "ground", "matte", c[0], c[1], c[2]));
  }
  b.PointLight("light", {kLight[0], kLight[1], kLight[2]}, kIntensity, {1, 1, 1});
  b.Finish({0, 0, 0}, {kEye[0], kEye[1], kEye[2]}, {kTarget[0], kTarget[1], kTarget[2]}, kWidth, kHeight);
  const bool saved = !failure.step && !KI_FAILED(KiSessionSaveToKGA(b.session(), kga.c_str()));
  if (failure.step) std::fprintf(stderr, "photo render bench: %s failed\n", failure.step);
  b.Destroy();
  std::ofstream out(povFile);
  out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
  pov::Camera camera{{kEye[0], kEye[1], kEye[2]}, {kTarget[0], kTarget[1], kTarget[2]}, 45.0, kWidth, kHeight};
  pov::WriteCamera(out, camera);
  out << "light_source { <" << kLight[0] << "," << kLight[1] << "," << kLight[2] << "> color rgb " << kIntensity
      << " }\nbackground { rgb 0 }\n";
  for (size_t i = 0; i < meshes.size(); ++i)
    pov::WriteMesh(out, meshes[i], i + 1 < meshes.size() ? kSphereColour : kGroundColour,
                   "finish { ambient 0 diffuse 1 }");
  return saved && out.good();
}

// Ours, from the start to the stop; -1 when a step fails.
double Ours(const std::string &root, const std::string &kga, const std::string &png, int threads) {
  const auto t0 = std::chrono::steady_clock::now();
  if (Start(root) & 0x2) return -1;
  KtData n{};
  n.type = KI_TYPE_INT32, n.value.i32 = threads;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &n);
  KtStatus status = 0;
  {
    velum::Session session;
    status = session.RestoreKGA(const_cast<char *>(kga.c_str()), 0);
    velum::SessionView *view = KI_FAILED(status) ? nullptr : session.GetSessionView(0);
    FILE *file = view ? std::fopen(png.c_str(), "wb") : nullptr;
    if (!file) {
      status |= KI_STATUS_FAIL;
    } else {
      status |= view->SetupDevice(velum::SessionView::kPNG, file);
      status |= view->PhotoRender(nullptr);
      status |= velum::RenderHelper::WaitForRender();
      std::fclose(file);
    }
  }
  velum::Application::Terminate();
  return KI_FAILED(status) ? -1 : Seconds(t0);
}

double Theirs(const std::string &kga, const std::string &png, int threads) {
  std::string j = std::to_string(threads);
  std::vector<std::string> words = {"velum_render", "-q", "-j", j, "-o", png, kga};
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(w.data());
  args.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const int failed = velum_render::Run(static_cast<int>(words.size()), args.data());
  return failed ? -1 : Seconds(t0);
}

double Povray(const std::string &povFile, const std::string &dir, int threads) {
  if (!*VELUM_POVRAY || access(VELUM_POVRAY, X_OK) != 0) return -1;
  const std::string options = "+W" + std::to_string(kWidth) + " +H" + std::to_string(kHeight) + " -A +WT" +
                              std::to_string(threads);
  const auto t0 = std::chrono::steady_clock::now();
  const bool ran = !pov::RunPovray(VELUM_POVRAY, povFile, dir + "/matte.ppm", options, dir + "/povray.log").empty();
  return ran ? Seconds(t0) : -1;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<const char *> given;  // bench.sh's --benchmark_... flags are not this program's
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--", 0) != 0) given.push_back(argv[i]);
  const int rounds = given.size() > 0 ? std::max(1, std::atoi(given[0])) : 5;
  const int threads = given.size() > 1 ? std::max(1, std::atoi(given[1])) : 1;
  velum_test::VlLiveRoot live;
  const std::string &root = live.path();
  if (root.empty()) {
    std::printf("photo render: no root folder\n");
    return 1;
  }
  const std::string kga = root + "/matte.kga", povFile = root + "/matte.pov";
  if (Start(root) & 0x2) return 1;
  const bool written = WriteScene(kga, povFile);
  velum::Application::Terminate();
  if (!written) return 1;
  std::vector<double> ours, theirs, povray;
  for (int r = 0; r < rounds; ++r) {
    const bool turned = r % 2;
    if (turned) theirs.push_back(Theirs(kga, root + "/theirs.png", threads));
    ours.push_back(Ours(root, kga, root + "/ours.png", threads));
    if (!turned) theirs.push_back(Theirs(kga, root + "/theirs.png", threads));
    povray.push_back(Povray(povFile, root, threads));
  }
  if (std::count(ours.begin(), ours.end(), -1.0) || std::count(theirs.begin(), theirs.end(), -1.0)) {
    std::printf("photo render: a render failed\n");
    return 1;
  }
  // The pictures stay for a look: the root goes with the program.
  char kept[] = "/tmp/velum-bench-photo-XXXXXX";
  if (mkdtemp(kept))
    for (const char *name : {"/ours.png", "/theirs.png", "/matte.ppm"}) std::rename((root + name).c_str(), (kept + std::string(name)).c_str());
  const double o = Median(ours), t = Median(theirs), p = Median(povray);
  std::printf("photo render %ux%u, %d thread(s), %d rounds: ours %.3f s, velum_render %.3f s: ratio %.3f (target <= 1.03)\n",
              kWidth, kHeight, threads, rounds, o, t, o / t);
  if (p > 0) std::printf("  POV-Ray %.3f s: ratio %.3f (target <= 1.0)\n", p, o / p);
  else std::printf("  POV-Ray: not here\n");
  std::printf("  the pictures: %s\n", kept);
  return 0;
}
