// The engine's start and shut-down, what nearly every test fixture does,
// against a peer doing as much heap work: std::map<int, int> entries built
// and destroyed, one per heap block the engine holds once it is up
// (counted by the memory module's test hook; without it, one per 64
// bytes of heap it holds). Two starts are timed:
//   engine_start.whole     KiInitialisePassive, the display driver, start, KiTerminate;
//   engine_start.sesman    the same with the session manager started over the
//                          project's shader table (compiled at every start, as
//                          the tests start it) and stopped.
// Each figure is the median of alternating runs (each pair's order turned)
// after one warm-up start, which makes what a process keeps for the starts
// after; the ratio is the peer's time over the engine's (velum's rate over
// the peer's, as every benchmark here prints it).
//   velum_bench_engine_start [pairs]   (default 15)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "bench_support.h"
#include "ki/sesman.h"
#include "support/shader_table_start.h"
#include "system/memory/allocation_failure.h"

namespace {

KtStatus Start(bool sesman) {
  KtStatus status = KiSystemInitialise() | velum_bench::QuietDiagnostics();
  status |= KiInitialisePassive(nullptr, nullptr);
  status |= KiDriverSet(KiDriverFindFromName(KI_DISPLAY_DRIVER_NAME));
  status |= KiSystemStart();
  if (sesman && !KI_FAILED(status)) {
    status |= kv_sn_notify_set_handler(nullptr, &velum_bench::QuietNotices);
    status |= KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40));
  }
  return status;
}

KtStatus Stop(bool sesman) {
  KtStatus status = sesman ? KiSessionManagerTerminate() : KI_STATUS_OK;
  return status | KiTerminate();
}

// Heap blocks the engine holds once up (or its heap bytes over 64).
size_t HeldBlocks(bool sesman, KtStatus *status) {
#if VELUM_ALLOCATION_FAILURES
  const int64_t before = kv_mm_heap_blocks_live();
  *status |= Start(sesman);
  const int64_t up = kv_mm_heap_blocks_live();
  *status |= Stop(sesman);
  return up > before ? size_t(up - before) : 0;
#else
  const size_t before = velum_bench::HeapInUse();
  *status |= Start(sesman);
  const size_t up = velum_bench::HeapInUse();
  *status |= Stop(sesman);
  return up > before ? (up - before) / 64 : 0;
#endif
}

void Peer(size_t entries) {
  std::map<int, int> m;
  for (size_t i = 0; i < entries; ++i) m.emplace(static_cast<int>(i * 2654435761u), static_cast<int>(i));
  benchmark::DoNotOptimize(m);
}

int Compare(const char *name, bool sesman, int pairs) {
  KtStatus status = KI_STATUS_OK;
  const size_t entries = HeldBlocks(sesman, &status);  // the warm-up start, too
  std::vector<double> ours, theirs;
  const auto engine = [&] { status |= Start(sesman), status |= Stop(sesman); };
  const auto peer = [&] { Peer(entries); };
  for (int i = 0; i < pairs && !KI_FAILED(status); ++i) {
    if (i % 2) {
      theirs.push_back(velum_bench::MedianSeconds(peer, 1));
      ours.push_back(velum_bench::MedianSeconds(engine, 1));
    } else {
      ours.push_back(velum_bench::MedianSeconds(engine, 1));
      theirs.push_back(velum_bench::MedianSeconds(peer, 1));
    }
  }
  if (KI_FAILED(status)) {
    std::printf("%s: a start or stop failed with 0x%08x\n", name, unsigned(status));
    return 1;
  }
  const double a = velum_bench::Median(ours), b = velum_bench::Median(theirs);
  std::printf("%s x%d: start and stop %.3f ms, peer (%zu map entries) %.3f ms, ratio %.3f (peer / engine)\n", name,
              pairs, a * 1e3, entries, b * 1e3, b / a);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  int failed = Compare("engine_start.whole", false, pairs);
  failed |= Compare("engine_start.sesman", true, pairs);
  return failed;
}
