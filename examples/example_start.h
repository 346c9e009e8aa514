// The examples' engine start and stop, as an application brings the engine
// up: initialise, only errors and warnings reported, the memory module and
// then the built modules in the engine's start-up order, start.
#ifndef VELUM_EXAMPLES_EXAMPLE_START_H
#define VELUM_EXAMPLES_EXAMPLE_START_H

#include <cinttypes>
#include <cstdio>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"

namespace velum_example {

// Prints "program: step failed with status 0x..." and answers 1.
inline int Fail(const char *program, const char *step, KtStatus status) {
  std::fprintf(stderr, "%s: %s failed with status 0x%08" PRIx32 "\n", program, step, status);
  return 1;
}

// 0, or the failing step's exit code after its message; the engine
// reports diagnostics of the severities in mask.
inline int Start(const char *program, KtNat32 mask = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING) {
  KtStatus status = KiSystemInitialise();
  if (KI_FAILED(status)) return Fail(program, "KiSystemInitialise", status);
  // By default only errors and warnings: the start-up's debug reports are for developers.
  KtData severities{};
  severities.type = KI_TYPE_NAT32;
  severities.value.n32 = mask;
  status = KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &severities);
  if (KI_FAILED(status)) return Fail(program, "KiControlSet(severity mask)", status);
  KtNat32 module_count = 0;
  const KtEngineModule *modules = KvEngineModules(&module_count);
  for (KtNat32 i = 0; i < module_count; ++i) {
    status = KiInstallModule(modules[i].entry);
    if (KI_FAILED(status)) return Fail(program, modules[i].entry_name, status);
  }
  status = KiSystemStart();
  if (KI_FAILED(status)) return Fail(program, "KiSystemStart", status);
  return 0;
}

}  // namespace velum_example

#endif
