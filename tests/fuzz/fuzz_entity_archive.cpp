// Fuzz target for archive entities: an entity that stands for a file of its
// own, opened and loaded on demand. The input is that file in a private
// folder; the archive entity made over it is walked (which loads the file
// and completes its reads left for later) and destroyed, which leaves the
// file, since a document only named it.
// Radiosity references and controls are read with the stand-in solver.
#include <string>

#include "fuzz_engine.h"
#include "fuzz_radiosity.h"
#include "fuzz_entities.h"
#include "fuzz_support.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);
  static const std::string folder = velum_fuzz::Scratch("entity_archive");
  if (folder.empty()) std::abort();
  velum_fuzz::Clear(folder);
  const std::string path = folder + "/library.kva";
  if (!velum_fuzz::Put(path, data, size)) return 0;
  if (KtEntity archive = KiEntityCreateArchive(nullptr, path.c_str(), nullptr)) {
    velum_fuzz::Visit(archive);
    KiEntityDestroy(archive);
  }
  return 0;
}
