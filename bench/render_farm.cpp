// The render farm against its peers on the same work in one run, printing
// ratios: farmed speed-up S(N) = T(unfarmed) / T(N) of a CPU-bound kernel
// over 1024 x 1024 pixels in 16-row stripes, and the farm against OpenMP
// schedule(dynamic, 16) on the same rows; 10^6 rows of 7,680 bytes through
// a channel against a mutex and condition-variable std::deque queue (the
// best of three turns each); 10^4 class-farm jobs of about 50
// microseconds against OpenMP tasks.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/status.h"
#include "render/farm/classes/thread_farm.h"

namespace {

constexpr int kSize = 1024;
constexpr int kLine = 7680;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A few hundred flops a pixel, so that a row costs well above its hand-off.
float Kernel(int x, int y) {
  float a = x * 0.001f, b = y * 0.001f, s = 0;
  for (int i = 0; i < 200; ++i) {
    a = a * 0.999f + b * 0.001f + 0.0001f;
    b = b * 0.998f - a * 0.002f;
    s += a * b;
  }
  return s;
}

std::vector<KtNat8> g_image(size_t(kSize) * kSize * 3);

// One row of the picture: the work both the farm and OpenMP are given.
void DrawRow(int y, KtNat8 *row) {
  for (int x = 0; x < kSize; ++x) row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = KtNat8(Kernel(x, y) * 255);
}

KtStatus Stripe(KtInt32, void *packet, void *) {
  KtMultiThreadStripe s;
  std::memcpy(&s, packet, sizeof s);
  KtNat8 row[kSize * 3];
  for (KtInt32 y = s.y_first; y <= s.y_last; ++y) {
    DrawRow(y, row);
    KiDriverScanRGBNat8(nullptr, KtNat32(y), row);
  }
  return 0;
}

KtStatus Thread(void *) {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  if (!KI_FAILED(s)) s |= KiMultiThreadWorker(Stripe, nullptr);
  return KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}

KtStatus Row(KtInt32 row, void *pixels, void *) {
  if (row >= 0) std::memcpy(&g_image[size_t(row) * kSize * 3], pixels, kSize * 3);
  return 0;
}

// Stores rows in the picture when the farm is off: the renderer's driver.
KtStatus StoreRow(KtNat32 row, const KtNat8 *pixels) {
  std::memcpy(&g_image[size_t(row) * kSize * 3], pixels, kSize * 3);
  return 0;
}

double Farmed(int threads) {
  KtData d{};
  d.type = KI_TYPE_INT32;
  d.value.i32 = threads;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &d);
  const KtInt32 rect[4] = {0, kSize - 1, 0, kSize - 1};
  const double t0 = Now();
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
  KiMultiThreadBegin(task);
  if (KiMultiThreadIsMultiThreading()) KiMultiThreadSetImageInfo(3, kSize, kSize);
  KiMultiThreadFarmerBegin(Thread);
  KiMultiThreadFarmer(Row, nullptr);
  KiMultiThreadFarmerEnd();
  KiMultiThreadEnd();
  KiMultiThreadTaskDestroy(task);
  return Now() - t0;
}

double OpenMpRows(int threads) {
  const double t0 = Now();
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
  for (int y = 0; y < kSize; ++y) {
    KtNat8 row[kSize * 3];
    DrawRow(y, row);
    std::memcpy(&g_image[size_t(y) * kSize * 3], row, sizeof row);
  }
  return Now() - t0;
}

// The peer queue: what a program would write with the standard library.
struct DequeQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::vector<KtNat8>> q;
};

double ChannelRows(long rows) {
  KtMultiThreadChannel ch = KiMultiThreadChannelCreate(nullptr);
  const double t0 = Now();
  KiThreadStarting();
  std::thread sender([&] {
    std::vector<KtNat8> line(kLine, 7);
    if (KiContextCopy()) std::abort();  // a sender needs its own contexts, as a worker has
    for (long i = 0; i < rows; ++i)
      if (KiMultiThreadChannelPush(KtInt32(i & 0x7FFFFFFF), line.data(), kLine, ch)) std::abort();
    KiContextDestroy();
  });
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  for (long i = 0; i < rows; ++i) {
    KtInt32 code;
    KiMultiThreadChannelPop(&code, &buffer, &capacity, ch);
  }
  sender.join();
  KiThreadStopping();
  const double t = Now() - t0;
  KiDeallocate(buffer);
  KiMultiThreadChannelDestroy(ch);
  return t;
}

double DequeRows(long rows) {
  DequeQueue dq;
  const double t0 = Now();
  std::thread sender([&] {
    std::vector<KtNat8> line(kLine, 7);
    for (long i = 0; i < rows; ++i) {
      std::lock_guard<std::mutex> hold(dq.m);
      dq.q.emplace_back(line);
      dq.cv.notify_one();
    }
  });
  std::vector<KtNat8> got;
  for (long i = 0; i < rows; ++i) {
    std::unique_lock<std::mutex> hold(dq.m);
    dq.cv.wait(hold, [&] { return !dq.q.empty(); });
    got = std::move(dq.q.front());
    dq.q.pop_front();
  }
  sender.join();
  return Now() - t0;
}

void Work50us() {
  const double until = Now() + 50e-6;
  while (Now() < until) {
  }
}

struct Job : KcThreadJob {
  unsigned Process(KcThreadFarmer *) override { return Work50us(), 0; }
};
struct Handler : KcThreadOutputHandler {
  unsigned Process(KcThreadJob *) override { return 0; }
};

double ClassFarm(int threads, int jobs) {
  std::vector<Job> list(jobs);
  KcThreadFarmer farmer(nullptr, nullptr);
  Handler handler;
  for (auto &j : list) farmer.SubmitNewJob(&j);
  farmer.SetOutputHandler(&handler);
  const double t0 = Now();
  farmer.Process(unsigned(threads));
  return Now() - t0;
}

double OpenMpTasks(int threads, int jobs) {
  const double t0 = Now();
#pragma omp parallel num_threads(threads)
#pragma omp single
  for (int i = 0; i < jobs; ++i) {
#pragma omp task
    Work50us();
  }
  return Now() - t0;
}

double Best(int runs, const std::function<double()> &f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) best = std::min(best, f());
  return best;
}

}  // namespace

int main() {
  KiSystemInitialise();
  velum_bench::QuietDiagnostics();
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryDriver);
  KiSystemStart();
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  off.value.boolean = KI_FALSE;
  KiControlSet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &off);
  KiDriverSetCallBack(nullptr, KI_DRIVER_OP_SCAN_RGB_NAT8, reinterpret_cast<KtFunc>(&StoreRow));

  const int cpus = int(std::max<KtNat32>(KiThreadProcessors(), 1));
  const double unfarmed = Best(2, [] { return Farmed(0); });
  std::printf("farm: unfarmed %.3f s for %d x %d pixels\n", unfarmed, kSize, kSize);
  for (int n : {1, 2, 4, 8}) {
    if (n > cpus) break;
    const double t = Best(2, [n] { return Farmed(n); });
    const double omp = Best(2, [n] { return OpenMpRows(n); });
    std::printf("farm: N=%d speed-up S=%.2f (goal >= %.1f), farm/OpenMP dynamic,16 = %.2f (goal <= 1.1)\n", n,
                unfarmed / t, 0.9 * n, t / omp);
  }
  // The channel against the deque, taking turns, the best of three each (a shared machine's noise is one-sided).
  const long rows = 1000000;
  double channel = 1e30, deque = 1e30;
  for (int run = 0; run < 3; ++run) channel = std::min(channel, ChannelRows(rows)), deque = std::min(deque, DequeRows(rows));
  std::printf("channel: %ld rows of %d bytes, channel/deque queue = %.2f (goal <= 1.1)\n", rows, kLine, channel / deque);
  const int threads = std::min(cpus, 8), jobs = 10000;
  const double farm = Best(2, [&] { return ClassFarm(threads, jobs); });
  const double tasks = Best(2, [&] { return OpenMpTasks(threads, jobs); });
  std::printf("class farm: %d jobs of 50 us on %d threads, farm/OpenMP tasks = %.2f (goal <= 1.2)\n", jobs, threads,
              farm / tasks);
  // One long job left while the others idle: the idle workers must not burn processors.
  std::vector<Job> one(1);
  KcThreadFarmer farmer(nullptr, nullptr);
  struct Long : KcThreadJob {
    unsigned Process(KcThreadFarmer *) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return 0;
    }
  } long_job;
  farmer.SubmitNewJob(&long_job);
  for (auto &j : one) farmer.SubmitNewJob(&j);
  const std::clock_t c0 = std::clock();
  const double w0 = Now();
  farmer.Process(unsigned(threads));
  const double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC, wall = Now() - w0;
  std::printf("class farm: CPU/wall while one long job remains = %.2f (goal <= 1.2)\n", cpu / wall);
  KiSystemTerminate();
  return 0;
}
