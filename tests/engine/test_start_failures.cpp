// The engine's start with each of its allocations refused in turn: the
// start answers a failure status, and the stop after it gives back every
// block the start took. Nothing terminates a module whose initialise
// failed, so each module's initialise undoes its own steps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// The whole engine installed and started under the sweep of its first
// points. An image-file driver's module starts without its driver when the
// record cannot be made, and the shader libraries leave out a shader whose
// registration failed; both answer success. Such a
// start counts as failed when it leaves out a driver or a shader that a
// start with every allocation served has.
size_t SweepStart(size_t first, size_t last) {
  std::vector<std::string> drivers;
  std::vector<Prototype> shaders;
  return velum_test::ForEachAllocationFailureBetween(first, last, [&](velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    run.Armed([&] { return Checked(KiSystemStart(), drivers, shaders); });
    if (run.point() == 0) drivers = DriverNames(), shaders = Prototypes();
    KiSystemTerminate();  // may answer that a service it stops never started
  });
}

// The first 2,500 points (1,000 under the sanitizers, where a start costs
// some ten times as much): in the debug build every module up to the
// geometry module and the interfaces module's first shaders (a build
// whose free-list blocks are heap blocks takes more points for each
// module, so it reaches fewer of them). A collection's sort and shrink do
// without their scratch allocation, so a refusal there may leave a start
// whole. Later points cost more each: the rest of a whole start (some
// 38,700 points in the debug build, swept with VELUM_START_SWEEP in
// windows run side by side) takes minutes; the modules right after the
// interfaces module are swept by the test below.
TEST(EngineStart, OutOfMemoryFailsAndTheStopAfterItKeepsNothing) {
  size_t first = 1, last = VELUM_TEST_ASAN ? 1000 : 2500;
  // VELUM_START_SWEEP=FIRST-LAST sweeps those points instead, for a look
  // at the modules further on.
  if (const char *range = std::getenv("VELUM_START_SWEEP")) std::sscanf(range, "%zu-%zu", &first, &last);
  EXPECT_EQ(SweepStart(first, last), last - first + 1);
}

// The last module the test below adds. The modules after it are swept
// clean to the end of the start with VELUM_START_SWEEP, which takes
// minutes.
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
