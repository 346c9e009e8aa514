// The engine's bring-up and shut-down against the start it replaced, in the
// same run: the whole engine started and stopped with the session manager
// in service over the build's data folder (its compiled shader table), by
// KiInitialisePassive + KiInitialiseSesMan + VLTerminateSessionManager on
// one side and by hand (install loop, start, search path, session-manager
// start, terminate) on the other. Runs alternate, each pair's order turned;
// the figure is the ratio of the medians, bring-up over by hand (target
// <= 1.02).
//   velum_bench_bringup [pairs]   (default 9)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/bringup.h"
#include "ki/sesman.h"
#include "ki/sesman_files.h"
#include "ki/sesman_ids.h"
#include "velum/vl_bringup.h"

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
  return 0;
}
