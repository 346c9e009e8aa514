// The render queue's answer to a forced request: with the queue enabled
// and a renderer that checks the interrupt request every millisecond (and
// otherwise never ends), the time from a forced push to the start of the
// new update, per push. Two peers on the same work: the check period itself
// (ratio = period / latency; target >= 0.33, that is within 3 periods, far
// inside the 100 ms interactive anchor), and a plain thread polling an
// atomic flag at the same period that the caller raises and then waits for
// its next start (the least any queue can do).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/sesman.h"
#include "ki/sesman_session_view_ids.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/views_private.h"
#include "support/shader_table_start.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr auto kPeriod = std::chrono::milliseconds(1);

// Starts of the renderer, counted for whoever waits for the next one.
struct Starts {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned count = 0;
  void Note() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    changed.notify_all();
  }
  void WaitBeyond(unsigned seen) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return count > seen; });
  }
  unsigned Now() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};
Starts g_starts;

KtStatus PollingRender(KtSessionViewData *, KtNat32) noexcept {
  g_starts.Note();
  for (;;) {
    std::this_thread::sleep_for(kPeriod);
    if (kv_sn_progress_interrupt()) return KI_DRIVER_INTERRUPTED;
  }
}

struct Queue {
  explicit Queue(int) {
    view = KiEntityCreateSessionView("v", reinterpret_cast<KtEntity>(uintptr_t{1}),
                                     reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")), nullptr, nullptr);
    v = sn_session_view_get(view);
    if (v) kv_sn_render_method_assign_execute(&v->std_method, 0x430001u);
    kv_sn_session_view_bind_update(PollingRender);
    ok = v && KiRenderQueueAction(KI_RENDER_QUEUE_ENABLE, nullptr) == KI_STATUS_OK;
  }
  ~Queue() {
    KiRenderQueueAction(KI_RENDER_QUEUE_DISABLE, nullptr);  // interrupts the last render
    KiEntityDestroy(view);
  }
  KtEntity view = nullptr;
  KtSessionViewData *v = nullptr;
  bool ok = false;
  double work = 1;
};

void VelumForcedPush(benchmark::State &state, Queue &q) {
  if (!q.ok) return state.SkipWithError("no queue");
  for (auto _ : state) {
    const unsigned seen = g_starts.Now();
    if (KI_FAILED(kv_sn_render_queue_push(q.v, KI_SESSION_VIEW_UPDATE_STANDARD | KI_SESSION_VIEW_UPDATE_FORCE)))
      return state.SkipWithError("the push failed");
    g_starts.WaitBeyond(seen);
  }
}

void PeerPeriod(benchmark::State &state, Queue &) {
  for (auto _ : state) std::this_thread::sleep_for(kPeriod);
}

void PeerPollingThread(benchmark::State &state, Queue &) {
  std::atomic<bool> interrupt{false}, stop{false};
  Starts starts;
  std::thread renderer([&] {
    while (!stop.load()) {
      starts.Note();
      while (!interrupt.load() && !stop.load()) std::this_thread::sleep_for(kPeriod);
      interrupt.store(false);
    }
  });
  starts.WaitBeyond(0);
  for (auto _ : state) {
    const unsigned seen = starts.Now();
    interrupt.store(true);
    starts.WaitBeyond(seen);
  }
  stop.store(true);
  renderer.join();
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager(velum_bench::Notices::kQuiet))
    return 1;
  auto data = MakeData<Queue>(1);
  Compare(Measure{"sesman.render_queue.forced_push.vs_period", Unit::kItems, "push",
                  ">= 0.33: within 3 check periods (anchor 100 ms)"},
          data, 1, VelumForcedPush, PeerPeriod);
  Compare(Measure{"sesman.render_queue.forced_push.vs_polling_thread", Unit::kItems, "push", nullptr}, data, 1,
          VelumForcedPush, PeerPollingThread);
  return velum_bench::Run(argc, argv, "render queue");
}
