// Fuzz target for plug-in files: the input is a file of a private folder,
// read as a plug-in archive (one plug-in, or the plug-in entities of an
// entity file), as a file of several plug-ins, and installed from the file
// (as an archive file, never as a native bundle) by the manager of a fresh
// engine over a second private folder, into which the installed plug-ins
// are written.
#include <string>

#include "fuzz_plugins.h"
#include "ki/plugin.h"
#include "ki/plugin_files.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  static const std::string from = velum_fuzz::Scratch("plugin_files"),
                           into = velum_fuzz::Scratch("plugin_files_installed");
  if (from.empty() || into.empty()) std::abort();
  velum_fuzz::Clear(from);
  velum_fuzz::Clear(into);
  const std::string path = from + "/offered.kvp";
  if (!velum_fuzz::Put(path, data, size)) return 0;
  velum_fuzz::FreshEngine engine;
  engine.Sessions();  // plug-ins may come as entities of an entity file
  velum_fuzz::PlugInsOver(into);
  KiPlugInsInitialise();
  KtPlugIn one = nullptr;
  if (KvPlugInCreateFromArchiveFile(path.c_str(), nullptr, &one) == 0 && one) KiPlugInDestroy(one);
  _gref *several = nullptr;
  KvPlugInCreateFromMultiArchiveFile(path.c_str(), nullptr, &several);
  if (several) KiPlugInReferenceDestroy(several, KI_TRUE);
  _KtPlugInDescRef *installed = nullptr;
  KiPlugInsInstallFromFile(path.c_str(), 2, &installed);
  KiPlugInDescReferenceDestroy(installed, KI_FALSE);
  velum_fuzz::ListPlugIns();
  return 0;
}
