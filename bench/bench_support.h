// Shared scaffolding of the benchmark programs: engine bring-up, workload
// data built lazily per scale, and the pairing of each engine run with a
// peer run of the same work, which ends in one printed ratio line:
//
//   archive.binary.write.aes x10: velum 123 MB/s, peer 250 MB/s, ratio 0.49 (target >= 0.5)
//
// The ratio is always velum's throughput over the peer's (above 1: velum is
// faster), since machines are shared and noisy and only the ratio of two
// runs made moments apart means anything. Absolute figures are printed for
// orientation only. Runs use wall-clock time (or the time a body measured
// itself, for work that only a difference of two runs isolates); a run in
// several threads counts the work of all of them. Every workload is registered at three
// scales (x1, x10, x100) so that a rate that falls with size shows.
//
// Workload data (type F) is built on the first run that needs it from
// F(scale), which sets F::work: the bytes or items one iteration handles in
// one thread. It is dropped once the last pair that uses it has printed.
// C++ only; included by the bench/ programs, never by the engine or tests.
#ifndef VELUM_BENCH_SUPPORT_H
#define VELUM_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/display_driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/thread.h"

namespace velum_bench {

// A small deterministic generator, so both sides of a comparison see the same data every run.
struct Lcg {
  uint64_t s = 0x2545F4914F6CDD1Dull;
  double next() {  // in [0, 1)
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

// A client module id no engine module takes: the owner of the benchmarks'
// archive tags and free lists.
constexpr KtNat32 kBenchModule = 230;

constexpr int kScales[] = {1, 10, 100};

/* ---- Engine ---- */

// A module a program fakes: its stand-in's entry takes the module's place.
struct StandIn {
  KtNat32 id;
  KtModuleEntry entry;
};

// Bring-up and shut-down report in debug lines, which would bury the
// figures; errors and warnings still show. Right after KiSystemInitialise.
inline KtStatus QuietDiagnostics() {
  KtData mask{};
  mask.type = KI_TYPE_NAT32;
  mask.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING;
  return KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask);
}

// The engine up for the life of the object, as an application brings it
// up: initialise, the engine's modules in their one install order
// (ki/engine_modules.h) up to and including module `last`, each faked one
// as its stand-in, start. The whole engine (last 0, no stand-ins) comes up
// through the engine's passive start, with the display driver made current
// without a window.
class Engine {
 public:
  explicit Engine(KtNat32 last, std::initializer_list<StandIn> stand_ins = {}) {
    KtStatus status = KiSystemInitialise();
    status |= QuietDiagnostics();
    if (last == 0 && stand_ins.size() == 0) {
      status |= KiInitialisePassive(nullptr, nullptr);
      status |= KiDriverSet(KiDriverFindFromName(KI_DISPLAY_DRIVER_NAME));
    } else if (stand_ins.size() == 0) {
      status |= KvEngineInstallModules(last);
    } else {
      KtNat32 count = 0;
      const KtEngineModule *modules = KvEngineModules(&count);
      for (KtNat32 i = 0; i < count && !KI_FAILED(status); ++i) {
        KtModuleEntry entry = modules[i].entry;
        for (const StandIn &s : stand_ins)
          if (s.id == modules[i].id) entry = s.entry;
        status |= KiInstallModule(entry);
        if (modules[i].id == last) break;
      }
    }
    if (!KI_FAILED(status)) status |= KiSystemStart();
    ok_ = !KI_FAILED(status);
    if (!ok_) std::fprintf(stderr, "engine start failed: status 0x%08x\n", static_cast<unsigned>(status));
  }
  ~Engine() { KiTerminate(); }
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// The notification handler of programs that start the session manager,
// while it starts: errors are printed, the start-up notes and the shader
// table's warnings are noted silently, so that the ratio lines show. The
// timed work runs under the default handler.
inline KtNat32 QuietNotices(void *, KtNat32 kind, KtNat32, const char *text, KtData *, va_list) {
  if (kind == KI_NOTIFY_ERROR) std::fputs(text ? text : "", stderr);
  return KI_NOTIFY_NOTED;
}

// Bytes malloc has handed out, the blocks it mapped for large requests
// included (free-list pages come in chunks of that size): the heap growth
// of the memory lines.
inline size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

/* ---- Workload data ---- */

class DataBase {
 public:
  virtual ~DataBase() = default;
  virtual void Drop() = 0;
  void AddUser() { ++users_; }
  void Release() {
    if (--users_ == 0) Drop();
  }

 private:
  int users_ = 0;
};

// Every data object made, so that all can be dropped before the engine goes.
inline std::vector<std::shared_ptr<DataBase>> &AllData() {
  static std::vector<std::shared_ptr<DataBase>> all;
  return all;
}

template <class F>
class Data : public DataBase {
 public:
  explicit Data(int scale) : scale_(scale) {}
  // The threads of one run share one build.
  F &Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!data_) data_ = std::make_unique<F>(scale_);
    return *data_;
  }
  void Drop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.reset();
  }

 private:
  int scale_;
  std::mutex mutex_;
  std::unique_ptr<F> data_;
};

template <class F>
std::shared_ptr<Data<F>> MakeData(int scale) {
  auto data = std::make_shared<Data<F>>(scale);
  AllData().push_back(data);
  return data;
}

/* ---- Pairs ---- */

enum class Unit { kBytes, kItems };

// What one comparison measures and how its line reads.
struct Measure {
  const char *name;              // "archive.binary.write.aes"
  Unit unit = Unit::kBytes;      // kBytes: MB/s; kItems: ns per item
  const char *item = "item";     // the item's name in "ns/<item>"
  const char *target = nullptr;  // printed as "(target <text>)" when set
  int threads = 1;
  bool manual_time = false;      // the bodies time themselves (state.SetIterationTime)
};

struct Pair {
  Measure measure;
  int scale;
  DataBase *data;
  std::vector<double> rates[2] = {};  // work per second; [0] velum, [1] peer
  std::string error = {};
  bool printed = false;
};

inline std::vector<Pair> &Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

// Benchmark name -> (pair index, side).
inline std::map<std::string, std::pair<size_t, int>> &Sides() {
  static std::map<std::string, std::pair<size_t, int>> sides;
  return sides;
}

// Threads made by the benchmark library are announced to the engine.
inline void AnnounceThreads(const benchmark::State &) { KiThreadStarting(); }
inline void EndThreads(const benchmark::State &) { KiThreadStopping(); }

// Registers velum's and the peer's run of one workload on data; the peer
// runs right after velum, so both see the machine in the same state.
template <class F>
void Compare(const Measure &measure, const std::shared_ptr<Data<F>> &data, int scale,
             void (*velum)(benchmark::State &, F &), void (*peer)(benchmark::State &, F &)) {
  data->AddUser();
  Pairs().push_back(Pair{measure, scale, data.get()});
  const std::string base = std::string(measure.name) + "/x" + std::to_string(scale);
  const char *who[2] = {"velum", "peer"};
  void (*bodies[2])(benchmark::State &, F &) = {velum, peer};
  for (int side = 0; side < 2; ++side) {
    const std::string name = base + "/" + who[side];
    Sides()[name] = {Pairs().size() - 1, side};
    Data<F> *d = data.get();
    auto body = bodies[side];
    benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name.c_str(), [d, body](benchmark::State &state) {
      F &f = d->Get();
      body(state, f);
      state.counters["work"] = f.work;  // summed over threads by the library
    });
    if (measure.manual_time)
      b->UseManualTime();
    else
      b->UseRealTime();
    if (measure.threads > 1) b->Threads(measure.threads)->Setup(AnnounceThreads)->Teardown(EndThreads);
  }
}

/* ---- Reporting ---- */

inline std::string Figure(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : v >= 0.1 ? "%.2f" : "%.2g", v);
  return text;
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median wall time of rounds runs, in seconds; warm: one untimed run
// first (caches, first allocations of a size).
template <class F>
double MedianSeconds(F &&run, int rounds, bool warm = false) {
  std::vector<double> t;
  if (warm) run();
  for (int i = 0; i < rounds; ++i) {
    const auto a = std::chrono::steady_clock::now();
    run();
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  return Median(std::move(t));
}

inline std::string Shown(const Measure &measure, double rate) {
  if (measure.unit == Unit::kBytes) return Figure(rate / 1e6) + " MB/s";
  return Figure(1e9 / rate) + " ns/" + measure.item;
}

inline void PrintPair(const Pair &p) {
  std::printf("%s x%d: ", p.measure.name, p.scale);
  if (!p.error.empty()) {
    std::printf("failed: %s\n", p.error.c_str());
  } else {
    const double velum = Median(p.rates[0]), peer = Median(p.rates[1]);
    std::printf("velum %s, peer %s, ratio %s", Shown(p.measure, velum).c_str(), Shown(p.measure, peer).c_str(),
                Figure(velum / peer).c_str());
    if (p.measure.target) std::printf(" (target %s)", p.measure.target);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Collects the runs instead of printing the library's table, and prints a
// pair's line as soon as its peer side is done.
class RatioReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context &) override { return true; }
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto found = Sides().find(run.run_name.function_name);
      if (found == Sides().end()) continue;
      Pair &p = Pairs()[found->second.first];
      const int side = found->second.second;
      if (run.error_occurred) {
        p.error = run.error_message;
      } else {
        // Iterations count every thread's; the real time is one thread's.
        const auto work = run.counters.find("work");
        const double per_iteration = work == run.counters.end() ? 0 : work->second.value / double(run.threads);
        if (run.real_accumulated_time > 0) p.rates[side].push_back(run.iterations * per_iteration / run.real_accumulated_time);
      }
      if (side == 1 && !p.printed && (!p.error.empty() || (!p.rates[0].empty() && !p.rates[1].empty()))) {
        p.printed = true;
        PrintPair(p);
        p.data->Release();
      }
    }
  }
};

// Takes a leading argument that is not a flag (a program's folder) out of
// argv, so that the library's flags alone reach Run; "" when there is none.
inline std::string TakeLeadingArgument(int &argc, char **argv) {
  if (argc < 2 || argv[1][0] == '-') return "";
  std::string taken = argv[1];
  for (int i = 1; i + 1 <= argc; ++i) argv[i] = argv[i + 1];  // argv[argc] is the null end
  --argc;
  return taken;
}

// Runs the registered pairs (the library's flags apply: --benchmark_filter,
// --benchmark_min_time, --benchmark_repetitions) and drops every data set;
// 1 when any pair failed.
// Each run takes 0.2 s unless --benchmark_min_time says otherwise: enough
// for a steady ratio, and the whole of bench.sh stays within minutes.
inline int Run(int argc, char **argv, const char *title) {
  std::vector<char *> args(argv, argv + argc);
  char min_time[] = "--benchmark_min_time=0.2";
  if (std::none_of(args.begin(), args.end(),
                   [](const char *a) { return std::strncmp(a, "--benchmark_min_time", 20) == 0; }))
    args.insert(args.begin() + (argc > 0 ? 1 : 0), min_time);
  argc = int(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  std::printf("%s (ratio = velum throughput / peer throughput; above 1 velum is faster)\n", title);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (auto &d : AllData()) d->Drop();
  benchmark::Shutdown();
  // A pair that failed fails the program, so that bench.sh reports it.
  const bool failed = std::any_of(Pairs().begin(), Pairs().end(), [](const Pair &p) { return !p.error.empty(); });
  return failed ? 1 : 0;
}

}  // namespace velum_bench

#endif
