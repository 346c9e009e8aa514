// The shading module's frame against the plain work it stands for:
//   push and pop of the globals environment against two memcpy of the
//     block (at most 1.5 times slower: ratio >= 0.67);
//   KiShaderGetGlobals against a thread_local read (ratio >= 0.5);
//   an event signal reaching 4 handlers against 4 direct calls of the same
//     callbacks (ratio >= 0.5).
// 1,000 operations per iteration at x1. Times are per operation.
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "ki/shading.h"
#include "ki/shading_events.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Sets the number of handlers registered on one side and the length of the peer's call array on
// the other. The peer's initialiser lists Bump four times, so raising this value alone would leave
// null entries there that the loop then calls.
constexpr int kHandlers = 4;

struct Ops {
  explicit Ops(int scale) : count(size_t(1000) * scale), work(double(count)) {}
  size_t count;
  double work;
};

void VelumPushPop(benchmark::State &state, Ops &ops) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return state.SkipWithError("no globals block");
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      KiShaderPushEnvironment();
      // This write falls inside the pair, as the peer's store falls between its two copies, so
      // both sides bracket one change to the block.
      g->Co[0] = float(i);
      KiShaderPopEnvironment();
    }
  benchmark::DoNotOptimize(g->Co[0]);
}

void PeerMemcpy(benchmark::State &state, Ops &ops) {
  // Static storage starts zeroed, so the first copy reads defined bytes, and it keeps two whole
  // blocks off the stack.
  static KtShaderGlobals block, saved;
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      std::memcpy(&saved, &block, sizeof block);
      block.Co[0] = float(i);
      // A compiler barrier: the copy back overwrites the store above, so without it the whole
      // round trip could be folded away.
      benchmark::ClobberMemory();
      std::memcpy(&block, &saved, sizeof block);
    }
  benchmark::DoNotOptimize(block.Co[0]);
}

void VelumGetGlobals(benchmark::State &state, Ops &ops) {
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) benchmark::DoNotOptimize(KiShaderGetGlobals());
}

thread_local KtShaderGlobals *t_peer_block = nullptr;

// Kept out of line so that the peer pays for a call on each read, instead of shrinking to a bare
// load inside the loop.
__attribute__((noinline)) KtShaderGlobals *PeerGet() { return t_peer_block; }

void PeerThreadLocal(benchmark::State &state, Ops &ops) {
  // The pointer is per thread, so it is set here, on the thread that runs the loop.
  t_peer_block = KiShaderGetGlobals();
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) benchmark::DoNotOptimize(PeerGet());
}

KtStatus Bump(void *, KtNat32, void *data) {
  ++*static_cast<size_t *>(data);
  return 0;
}

void VelumSignal(benchmark::State &state, Ops &ops) {
  KtEventHandler handlers[kHandlers];
  for (KtEventHandler &h : handlers) {
    h = KiEventHandlerCreate();
    KiEventHandlerCallBackSet(h, KI_SHADING_EVENT_LIGHTS_BEGIN, Bump);
    KiEventHandlerRegister(h);
  }
  size_t counter = 0;
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) KiEventSignal(KI_SHADING_EVENT_LIGHTS_BEGIN, &counter);
  benchmark::DoNotOptimize(counter);
  // The benchmark library may run this function several times to settle its iteration count.
  // Handlers left registered would add up, and a later run would signal 8 instead of 4.
  for (KtEventHandler h : handlers) {
    KiEventHandlerUnregister(h);
    KiEventHandlerDestroy(h);
  }
}

void PeerDirectCalls(benchmark::State &state, Ops &ops) {
  KtEventCallBack calls[kHandlers] = {Bump, Bump, Bump, Bump};
  // Hides the array's contents from the compiler, which could otherwise inline Bump four times and
  // leave no indirect calls to time.
  benchmark::DoNotOptimize(calls);
  size_t counter = 0;
  for (auto _ : state)
    for (size_t i = 0; i < ops.count; ++i) {
      // Keeps the last non-zero result, so each return value is tested. Bump returns 0, so the
      // status stays 0 here.
      KtStatus status = 0;
      for (KtEventCallBack f : calls)
        if (KtStatus s = f(nullptr, KI_SHADING_EVENT_LIGHTS_BEGIN, &counter)) status = s;
      benchmark::DoNotOptimize(status);
    }
  benchmark::DoNotOptimize(counter);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure push_pop{"kishader.push_pop", Unit::kItems, "pair", ">= 0.67"};
  const Measure get_globals{"kishader.get_globals", Unit::kItems, "read", ">= 0.5"};
  const Measure signal{"kishader.signal.4", Unit::kItems, "signal", ">= 0.5"};
  for (int scale : velum_bench::kScales) {
    auto ops = MakeData<Ops>(scale);
    Compare(push_pop, ops, scale, VelumPushPop, PeerMemcpy);
    Compare(get_globals, ops, scale, VelumGetGlobals, PeerThreadLocal);
    Compare(signal, ops, scale, VelumSignal, PeerDirectCalls);
  }
  return velum_bench::Run(argc, argv, "kishader");
}
