// Fuzz target for entity files: the input is a file in a private folder,
// restored as a tree (KiEntityRestore, which writes a converted tree back
// beside it), peeked at (the first item only) and read from the open file
// (KiEntityRead); each tree is walked, which completes every read left for
// later, and discarded as the readers discard what they drop (a tree read
// keeps the owners stored in the file, and the caller's destroy may be
// refused them).
// Radiosity references and controls are read with the stand-in solver.
#include <cstdio>
#include <string>

#include "fuzz_engine.h"
#include "fuzz_radiosity.h"
#include "fuzz_entities.h"
#include "fuzz_support.h"
#include "sesman/core/disk/disk_private.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);
  static const std::string folder = velum_fuzz::Scratch("entity_file");
  if (folder.empty()) std::abort();
  velum_fuzz::Clear(folder);
  const std::string path = folder + "/scene.kva";
  if (!velum_fuzz::Put(path, data, size)) return 0;
  if (FILE *file = std::fopen(path.c_str(), "rb")) {
    KtEntity peeked = nullptr;
    kv_sn_entity_peek(file, &peeked);
    kv_sn_entity_discard(peeked);
    std::rewind(file);
    if (KtEntity read = KiEntityRead(file, nullptr, 0)) {
      velum_fuzz::Visit(read);
      kv_sn_entity_discard(read);
    }
    std::fclose(file);
  }
  if (KtEntity restored = KiEntityRestore(path.c_str())) {
    velum_fuzz::Visit(restored);
    kv_sn_entity_discard(restored);
  }
  return 0;
}
