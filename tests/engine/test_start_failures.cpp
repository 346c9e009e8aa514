// The engine's start with each of its allocations refused in turn: the
// start answers a failure status, and the stop after it gives back every
// block the start took. Nothing terminates a module whose initialise
// failed, so each module's initialise undoes its own steps.
#include <gtest/gtest.h>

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

// The whole engine installed and started under the sweep of its first
// points. An image-file driver's module starts without its driver when the
// record cannot be made, and the shader libraries leave out a shader whose
// registration failed; both answer success. Such a
// start counts as failed when it leaves out a driver or a shader that a
// start with every allocation served has.
size_t SweepStart(size_t points) {
  std::vector<std::string> drivers;
  std::vector<Prototype> shaders;
  return velum_test::ForEachAllocationFailureOfTheFirst(points, [&](velum_test::AllocationSweepRun &run) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    run.Armed([&] {
      KtStatus status = KiSystemStart();
      if (KI_FAILED(status)) return status;
      for (const std::string &name : drivers)  // the look-ups take no allocation
        if (!KiDriverFindFromName(name.c_str())) return status | KI_STATUS_FAIL;
      for (const Prototype &p : shaders)
        if (!KvShaderExists(p.class_id, p.name.c_str())) return status | KI_STATUS_FAIL;
      return status;
    });
    if (run.point() == 0) drivers = DriverNames(), shaders = Prototypes();
    KiSystemTerminate();  // may answer that a service it stops never started
  });
}

// The first 1,000 points: in the debug build every module up to the
// geometry module and some of the interfaces module's shaders (a build
// whose free-list blocks are heap blocks takes more points for each
// module, so it reaches fewer of them). Left: the
// interfaces module's shader registrations from there on (a collection's
// sort and shrink do without their scratch allocation, so a refusal there
// leaves nothing to see), the modules after it, and the system update that
// ends a start (a call-back look-up that finds no memory answers "absent").
TEST(EngineStart, OutOfMemoryFailsAndTheStopAfterItKeepsNothing) {
  EXPECT_EQ(SweepStart(1000), 1000u);
}

}  // namespace
