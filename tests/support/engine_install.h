// Installs the engine's modules in order but some, which a test leaves out
// or replaces with stand-ins of its own.
#ifndef VELUM_TEST_SUPPORT_ENGINE_INSTALL_H
#define VELUM_TEST_SUPPORT_ENGINE_INSTALL_H

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "ki/engine_modules.h"
#include "ki/module.h"
#include "ki/status.h"

namespace velum_test {

// Up to and including module `last` (0: all), each listed module's entry
// as `pick` answers it (null: left out); the first failing status, else 0
// (warnings of an install go on, as KvEngineInstallModules does).
template <class Pick>
KtStatus InstallEngineModulesPicked(Pick pick, KtNat32 last) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  for (KtNat32 k = 0; k < count; ++k) {
    if (const KtModuleEntry entry = pick(modules[k]))
      if (const KtStatus s = KiInstallModule(entry); KI_FAILED(s)) return s;
    if (modules[k].id == last) break;
  }
  return 0;
}

// Every module but the skipped ones.
inline KtStatus InstallEngineModulesExcept(const std::vector<KtNat32> &skipped, KtNat32 last = 0) {
  return InstallEngineModulesPicked(
      [&](const KtEngineModule &m) -> KtModuleEntry {
        return std::find(skipped.begin(), skipped.end(), m.id) == skipped.end() ? m.entry : nullptr;
      },
      last);
}
inline KtStatus InstallEngineModulesExcept(KtNat32 skipped, KtNat32 last = 0) {
  return InstallEngineModulesExcept(std::vector<KtNat32>{skipped}, last);
}

// Every module, each stand-in in the place of the engine's module of its
// id, so that it starts where the real one would (before the modules that
// look it up at their start). A stand-in for no listed module is refused
// before anything is installed.
inline KtStatus InstallEngineModulesReplacing(std::initializer_list<KtModuleEntry> stand_ins, KtNat32 last = 0) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  std::vector<std::pair<KtNat32, KtModuleEntry>> by_id;
  for (const KtModuleEntry s : stand_ins) {
    KtData id{};
    s(KI_QUERY_ID, &id);
    if (std::none_of(modules, modules + count, [&](const KtEngineModule &m) { return m.id == id.value.n32; }))
      return KI_STATUS_BAD_ARGUMENT;
    by_id.emplace_back(id.value.n32, s);
  }
  return InstallEngineModulesPicked(
      [&](const KtEngineModule &m) {
        for (const auto &[id, s] : by_id)
          if (id == m.id) return s;
        return m.entry;
      },
      last);
}

}  // namespace velum_test

#endif
