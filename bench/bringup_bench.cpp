// The engine's bring-up and shut-down against the start it replaced, in the
// same run: the whole engine started and stopped with the session manager
// in service over the build's data folder (its compiled shader table), by
// KiInitialisePassive + KiInitialiseSesMan + VLTerminateSessionManager on
// one side and by hand (install loop, start, search path, session-manager
// start, terminate) on the other. Runs alternate, each pair's order turned;
// the figure is the ratio of the medians, bring-up over by hand (target
// <= 1.02).
// Where POV-Ray is installed, also a whole process from start to exit:
// velum_render -q -s 1x1 of a matte scene (a ball on the ground under one
// point light, the meshes of tests/support/povray_scene.h) saved as a
// session, against povray +W1 +H1 of the same scene written as its text,
// alternating, the ratio of the medians (target <= 1.0).
//   velum_bench_bringup [pairs]   (default 9)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/bringup.h"
#include "ki/sesman.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "velum/vl_bringup.h"
#if defined(VELUM_POVRAY) && defined(VELUM_RENDER)
#include <unistd.h>

#include "ki/sesman_kga.h"
#include "session_builder.h"
#include "support/povray_scene.h"
#endif

#ifndef VELUM_DATA_DIR
#error "VELUM_DATA_DIR must name the build's data folder"
#endif

namespace {

const std::string kTable = std::string(VELUM_DATA_DIR) + "/shaders/shaders.lob";

KtStatus SetTable() {
  KtData cell{};
  cell.type = KI_TYPE_STRING;
  cell.value.str = kTable.c_str();
  return KiControlSet(KI_CONTROL_SESMAN_CUSTOM_SHADERS, &cell);
}

KtStatus BringUp() {
  KtStatus status = KiSystemInitialise() | velum_bench::QuietDiagnostics();
  status |= KiInitialisePassive(nullptr, nullptr);
  status |= SetTable();
  status |= KiInitialiseSesMan(0x40, VELUM_DATA_DIR);
  return status | VLTerminateSessionManager();
}

KtStatus ByHand() {
  KtStatus status = KiSystemInitialise() | velum_bench::QuietDiagnostics();
  status |= KvEngineInstallModules(0);
  status |= KiSystemStart();
  status |= kv_sn_file_context_modify_path(0, VELUM_DATA_DIR, 1, nullptr);
  status |= SetTable();
  status |= KiSessionManagerInitialise(0x40);
  status |= KiSessionManagerTerminate();
  return status | KiSystemTerminate();
}

// One timed run, its status OR-ed into *status.
double Time(KtStatus (*run)(), KtStatus *status) {
  return velum_bench::MedianSeconds([&] { *status |= run(); }, 1);
}

#if defined(VELUM_POVRAY) && defined(VELUM_RENDER)
namespace pov = velum_test::povray;

// The matte scene as dir/matte.kga and dir/matte.pov; false when either
// cannot be had.
bool WriteMatteScene(const std::string &dir) {
  KtStatus status = KiSystemInitialise() | velum_bench::QuietDiagnostics();
  status |= KiInitialisePassive(nullptr, nullptr) | SetTable() | KiInitialiseSesMan(0x40, VELUM_DATA_DIR);
  const pov::Mesh ball = pov::Sphere(0, 1, 0, 1, 48, 24), ground = pov::Ground(4, 8);
  const float red[3] = {0.8f, 0.2f, 0.2f}, grey[3] = {0.6f, 0.6f, 0.6f};
  bool saved = false;
  if (!KI_FAILED(status)) {
    velum_example::Failure f;
    velum_example::SessionBuilder b("matte", f);
    if (b.session()) {
      b.Add(pov::MeshPrimitive(ball), b.Material("ball", "matte", red[0], red[1], red[2]));
      b.Add(pov::MeshPrimitive(ground), b.Material("ground", "matte", grey[0], grey[1], grey[2]));
      b.PointLight("key", {3, 5, 4}, 1, {1, 1, 1});
      saved = !KI_FAILED(b.Finish({0, 0, 0}, {0, 2, 6}, {0, 0.8f, 0}, 1, 1)) && !f.step &&
              !KI_FAILED(KiSessionSaveToKGA(b.session(), (dir + "/matte.kga").c_str()));
      b.Destroy();
    }
  }
  VLTerminateSessionManager();
  std::ofstream text(dir + "/matte.pov");
  pov::WriteCamera(text, pov::Camera{{0, 2, 6}, {0, 0.8f, 0}, 45, 1, 1});
  text << "light_source { <3,5,4> color rgb <1,1,1> }\n";
  const std::string finish = "finish { ambient 0 diffuse 1 }";
  pov::WriteMesh(text, ball, red, finish);
  pov::WriteMesh(text, ground, grey, finish);
  return saved && text.good();
}

// Seconds of one run of the command from start to exit; -1 when it failed.
double ProcessSeconds(const std::string &command) {
  const auto start = std::chrono::steady_clock::now();
  const int code = std::system(command.c_str());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return code == 0 ? took.count() : -1;
}

int ProcessStart(int pairs) {
  std::string dir = "/tmp/velum_bringup_XXXXXX";
  if (!mkdtemp(dir.data()) || !WriteMatteScene(dir)) {
    std::printf("bringup.process: the matte scene could not be written in %s\n", dir.c_str());
    return 1;
  }
  const std::string ours = std::string(VELUM_RENDER) + " -q -s 1x1 -o " + dir + "/matte.png " + dir + "/matte.kga",
                    theirs = std::string(VELUM_POVRAY) + " +I" + dir + "/matte.pov +O" + dir +
                             "/matte.ppm +FP +W1 +H1 -D > " + dir + "/povray.log 2>&1";
  std::vector<double> a, b;
  bool failed = false;
  for (int i = 0; i < pairs && !failed; ++i) {
    const bool turn = i % 2;
    const double first = ProcessSeconds(turn ? theirs : ours), second = ProcessSeconds(turn ? ours : theirs);
    (turn ? b : a).push_back(first), (turn ? a : b).push_back(second);
    failed = first < 0 || second < 0;
  }
  for (const char *name : {"/matte.kga", "/matte.pov", "/matte.png", "/matte.ppm", "/povray.log"})
    std::remove((dir + name).c_str());
  rmdir(dir.c_str());
  if (failed) {
    std::printf("bringup.process: a run failed (%s | %s)\n", ours.c_str(), theirs.c_str());
    return 1;
  }
  const double x = velum_bench::Median(a), y = velum_bench::Median(b);
  std::printf("bringup.process x%d: velum_render -s 1x1 %.3f s, povray +W1 +H1 %.3f s, ratio %.3f (velum_render / "
              "povray; target <= 1.0)\n",
              pairs, x, y, x / y);
  return 0;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::vector<double> ours, theirs;
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < pairs; ++i) {
    if (i % 2) {
      theirs.push_back(Time(&ByHand, &status));
      ours.push_back(Time(&BringUp, &status));
    } else {
      ours.push_back(Time(&BringUp, &status));
      theirs.push_back(Time(&ByHand, &status));
    }
  }
  if (KI_FAILED(status)) {
    std::printf("bringup: a start or stop failed with 0x%08x\n", unsigned(status));
    return 1;
  }
  const double a = velum_bench::Median(ours), b = velum_bench::Median(theirs);
  std::printf("bringup.whole_engine x%d: bring-up %.3f s, by hand %.3f s, ratio %.3f (bring-up / by hand; target <= 1.02)\n",
              pairs, a, b, a / b);
#if defined(VELUM_POVRAY) && defined(VELUM_RENDER)
  return ProcessStart(pairs);
#else
  return 0;
#endif
}
