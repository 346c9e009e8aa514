// Installs the engine's modules in order but one, which a test replaces
// with a stand-in of its own.
#ifndef VELUM_TEST_SUPPORT_ENGINE_INSTALL_H
#define VELUM_TEST_SUPPORT_ENGINE_INSTALL_H

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"

namespace velum_test {

// Up to and including module `last` (0: all); the first failing status,
// else 0 (warnings of an install go on, as KvEngineInstallModules does).
inline KtStatus InstallEngineModulesExcept(KtNat32 skipped, KtNat32 last = 0) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  for (KtNat32 k = 0; k < count; ++k) {
    if (modules[k].id != skipped)
      if (const KtStatus s = KiInstallModule(modules[k].entry); KI_FAILED(s)) return s;
    if (modules[k].id == last) break;
  }
  return 0;
}

}  // namespace velum_test

#endif
