// Fuzz target for the plug-ins manager's configuration: a fresh engine
// starts its manager over a private plug-ins folder that holds the input
// as "config.kpm" (first byte even) or, with no configuration there, as
// its backup "config.kpm.bak" (odd); the manager reads it, checks the
// described files, processes pending removals and moves (all confined to
// the folder) and may save the configuration again. Every description it
// then holds is asked about.
#include <string>

#include "fuzz_plugins.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const std::string folder = velum_fuzz::Scratch("plugins_config");
  if (folder.empty()) std::abort();
  velum_fuzz::Clear(folder);
  const std::string file = folder + ((data[0] & 1) ? "/config.kpm.bak" : "/config.kpm");
  if (!velum_fuzz::Put(file, data + 1, size - 1)) return 0;
  velum_fuzz::FreshEngine engine;
  velum_fuzz::PlugInsOver(folder);
  KiPlugInsInitialise();
  velum_fuzz::ListPlugIns();
  return 0;
}
