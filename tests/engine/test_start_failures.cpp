// The engine's start with each of its allocations refused in turn: the
// start answers a failure status, and the stop after it gives back every
// block the start took. Nothing terminates a module whose initialise
// failed, so each module's initialise undoes its own steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "support/allocation_failure.h"
#include "support/sanitizers.h"

namespace {

std::vector<std::string> DriverNames() {
  const char **names = nullptr;
  KtNat32 count = 0;
  std::vector<std::string> all;
  if (KiDriverGetList(&names, &count) != 0) return all;
  for (KtNat32 i = 0; i < count; ++i) all.emplace_back(names[i] ? names[i] : "");
  KiDeallocate(names);
  return all;
}

struct Prototype {
  KtNat32 class_id;
  std::string name;
};

std::vector<Prototype> Prototypes() {
  std::vector<Prototype> all;
  for (KtNat32 i = 0, n = KvShaderClassGetClassesCount(); i < n; ++i) {
    const KtNat32 id = KvShaderClassGetByIndex(i);
    KtNat32 count = 0;
    const char *const *names = nullptr;
    if (KiShaderGetPrototypes(id, &count, &names) != 0) continue;
    for (KtNat32 k = 0; k < count; ++k) all.push_back({id, names[k]});
  }
  return all;
}

// A start's status, failed when it answered success without a driver or
// shader of those given (the look-ups take no allocation).
KtStatus Checked(KtStatus status, const std::vector<std::string> &drivers, const std::vector<Prototype> &shaders) {
  if (KI_FAILED(status)) return status;
  for (const std::string &name : drivers)
    if (!KiDriverFindFromName(name.c_str())) return status | KI_STATUS_FAIL;
  for (const Prototype &p : shaders)
    if (!KvShaderExists(p.class_id, p.name.c_str())) return status | KI_STATUS_FAIL;
  return status;
}

// The whole engine installed and started under a sweep. An image-file
// driver's module starts without its driver when the record cannot be
// made, and the shader libraries leave out a shader whose registration
// failed; both answer success. Such a start counts as failed when it
// leaves out a driver or a shader that a start with every allocation
// served has.
struct WholeStart {
  std::vector<std::string> drivers;
  std::vector<Prototype> shaders;
  void operator()(velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    run.Armed([&] { return Checked(KiSystemStart(), drivers, shaders); });
    if (run.point() == 0) drivers = DriverNames(), shaders = Prototypes();
    KiSystemTerminate();  // may answer that a service it stops never started
  }
};

// Every point of the whole start (some 47,000 in the debug build), swept
// in strides: each run takes every stride-th point from its phase, and
// the phase turns with the day, so a fixed rotation of runs (one a day for
// stride days) covers every point while one run stays cheap. A
// collection's sort and shrink do without their scratch allocation, so a
// refusal there may leave a start whole. VELUM_START_PHASE=N picks a phase
// (1 to the stride), VELUM_START_STRIDE=N another stride (1 sweeps every
// point, in minutes), and VELUM_START_SWEEP=FIRST-LAST a window of points.
TEST(EngineStart, OutOfMemoryFailsAndTheStopAfterItKeepsNothing) {
  WholeStart scenario;
  const auto sweep = [&](velum_test::AllocationSweepRun &run) { scenario(run); };
  size_t first = 1, last = 0;
  if (const char *range = std::getenv("VELUM_START_SWEEP")) std::sscanf(range, "%zu-%zu", &first, &last);
  if (last) {
    EXPECT_EQ(velum_test::ForEachAllocationFailureBetween(first, last, sweep), last - first + 1);
    return;
  }
  size_t stride = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 256 : 32;  // a start costs some ten times as much there
  if (const char *n = std::getenv("VELUM_START_STRIDE")) stride = std::max<size_t>(1, std::strtoull(n, nullptr, 10));
  size_t phase = size_t(std::time(nullptr) / 86400) % stride + 1;
  if (const char *n = std::getenv("VELUM_START_PHASE")) phase = (std::strtoull(n, nullptr, 10) + stride - 1) % stride + 1;
  SCOPED_TRACE(::testing::Message() << "every " << stride << " points from " << phase);
  const size_t runs = velum_test::ForEachAllocationFailureStrided(phase, stride, sweep);
  EXPECT_GT(runs * stride, 10000u) << "the whole start takes tens of thousands of points";
}

// The last module the test below adds.
constexpr KtNat32 kLastSwept = KI_MODULE_FULL_TRACER;

// A start that adds the ray-trace core, shadows and full tracer to an
// engine started up to the interfaces module, whose shaders take most of a
// whole start's points: every point of its modules' starts and of the
// update of every module that ends it.
TEST(EngineStart, OutOfMemoryInTheRayTracersStartFailsAndKeepsNothing) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  std::vector<KtModuleEntry> added;
  bool adding = false;
  for (KtNat32 i = 0; i < count; ++i) {
    adding = adding || modules[i].id == KI_MODULE_RAY_CORE;
    if (adding) added.push_back(modules[i].entry);
    if (modules[i].id == kLastSwept) break;
  }
  ASSERT_EQ(added.size(), 3u);
  std::vector<std::string> drivers;
  std::vector<Prototype> shaders;
  EXPECT_GT(velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(KI_MODULE_INTERFACES), 0u);
    ASSERT_EQ(KiSystemStart(), 0u);
    for (KtModuleEntry entry : added) ASSERT_EQ(KiInstallModule(entry), 0u);
    run.Armed([&] { return Checked(KiSystemStart(), drivers, shaders); });
    if (run.point() == 0) drivers = DriverNames(), shaders = Prototypes();
    KiSystemTerminate();
  }), 40u);
}

}  // namespace
