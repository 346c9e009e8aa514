// The examples' engine start and stop, as an application brings the engine
// up: system services first, so that only errors and warnings are reported
// from the start on, then the engine's bring-up (every module in the
// engine's order, started); the session manager follows with its data
// folder (engine_data.h), and the session layer takes it all down. The
// examples hand the engine no window of theirs (the passive start), so the
// display driver is made current without one: it draws into its buffer.
#ifndef VELUM_EXAMPLES_EXAMPLE_START_H
#define VELUM_EXAMPLES_EXAMPLE_START_H

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/display_driver_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "velum/vl_bringup.h"

namespace velum_example {

// Prints "program: step failed with status 0x..." and answers 1.
inline int Fail(const char *program, const char *step, KtStatus status) {
  std::fprintf(stderr, "%s: %s failed with status 0x%08" PRIx32 "\n", program, step, status);
  return 1;
}

// The severities a program has the engine report: quiet's, or every one
// when VELUM_VERBOSE is set (the engine's own start keeps them all).
inline KtNat32 Severities(KtNat32 quiet) {
  const char *verbose = std::getenv("VELUM_VERBOSE");
  return verbose && *verbose ? ~KtNat32{0} : quiet;
}

// 0, or the failing step's exit code after its message; the engine
// reports diagnostics of the severities in mask (every one with VELUM_VERBOSE).
inline int Start(const char *program, KtNat32 mask = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING) {
  KtStatus status = KiSystemInitialise();
  if (KI_FAILED(status)) return Fail(program, "KiSystemInitialise", status);
  // By default only errors and warnings: the start-up's debug reports are for developers.
  KtData severities{};
  severities.type = KI_TYPE_NAT32;
  severities.value.n32 = Severities(mask);
  status = KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &severities);
  if (KI_FAILED(status)) return Fail(program, "KiControlSet(severity mask)", status);
  // The bring-up finds system services up (their start answers 0) and the mask set.
  status = KiInitialisePassive(nullptr, nullptr);
  if (KI_FAILED(status)) return Fail(program, "KiInitialisePassive", status);
  status = KiDriverSet(KiDriverFindFromName(KI_DISPLAY_DRIVER_NAME));
  if (KI_FAILED(status)) return Fail(program, "KiDriverSet(display)", status);
  return 0;
}

}  // namespace velum_example

#endif
