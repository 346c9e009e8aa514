// velum_modules: bring the engine up as an application does (initialise,
// install the memory module, start), print the module table through the
// engine's own module-information interfaces, and take the engine down.
// Exits non-zero when any step fails.
#include <cinttypes>
#include <cstdio>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/version.h"

namespace {

int fail(const char *step, KtStatus status) {
  std::fprintf(stderr, "velum_modules: %s failed with status 0x%08" PRIx32 "\n", step, status);
  return 1;
}

}  // namespace

int main() {
  KtStatus status = KiSystemInitialise();
  if (KI_FAILED(status)) return fail("KiSystemInitialise", status);
  // Only errors and warnings: the start-up's debug reports are for developers.
  KtData mask{};
  mask.type = KI_TYPE_NAT32;
  mask.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING;
  status = KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask);
  if (KI_FAILED(status)) return fail("KiControlSet(severity mask)", status);
  status = KiInstallModule(KiEntryMemory);
  if (KI_FAILED(status)) return fail("KiInstallModule(KiEntryMemory)", status);
  status = KiSystemStart();
  if (KI_FAILED(status)) return fail("KiSystemStart", status);

  KtNat32 count = 0;
  const char **names = nullptr;
  status = KiModuleGetList(&count, &names);
  if (KI_FAILED(status)) return fail("KiModuleGetList", status);
  std::printf("%" PRIu32 " modules installed, engine version %s\n", count,
              KiVersionString(KiModuleGetVersion(0)));
  for (KtNat32 i = 0; i < count; ++i) {
    KtNat32 id = KiModuleFindIdByName(names[i]);
    std::printf("  %-8s id %3" PRIu32 "  %s  %s\n", names[i], id,
                KiModuleIsInitialised(id, 0) == 0 ? "initialised" : "not initialised",
                KiVersionString(KiModuleGetVersion(id)));
  }
  std::printf("\n");
  status = KiSystemDumpModuleInfo(stdout);
  if (KI_FAILED(status)) return fail("KiSystemDumpModuleInfo", status);
  std::fflush(stdout);

  status = KiSystemTerminate();
  if (KI_FAILED(status)) return fail("KiSystemTerminate", status);
  return 0;
}
