// Fuzz target for content packs: the input is a pack file merged into a
// main archive that already holds a small pack of the well-known folders
// (so that like-named folders merge), after which the folders are looked
// up and their children named, and everything is destroyed with the
// content utilities.
#include <string>

#include "fuzz_engine.h"
#include "fuzz_radiosity.h"
#include "fuzz_support.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "velum/vl_content_utils.h"

namespace {

// A pack of "Materials/Standard" and "Backgrounds/Image" in the folder; its path.
std::string BasePack(const std::string &folder) {
  const std::string path = folder + "/base.kva";
  KtEntity top = KiEntityCreateDirectory("pack", 0);
  KtEntity materials = KiEntityCreateDirectory("Materials", 0), backgrounds = KiEntityCreateDirectory("Backgrounds", 0);
  const KtNat32 add = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  KiEntitySetEntity(top, materials, nullptr, add);
  KiEntitySetEntity(top, backgrounds, nullptr, add);
  KiEntitySetEntity(materials, KiEntityCreateDirectory("Standard", 0), nullptr, add);
  KiEntitySetEntity(backgrounds, KiEntityCreateDirectory("Image", 0), nullptr, add);
  KiEntitySave(top, path.c_str());
  KiEntityDestroy(top);
  return path;
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp(&velum_fuzz::kSolver);
  static const std::string folder = velum_fuzz::Scratch("pack_merge");
  if (folder.empty()) std::abort();
  velum_fuzz::Clear(folder);
  const std::string base = BasePack(folder), path = folder + "/input.kva";
  if (!velum_fuzz::Put(path, data, size)) return 0;
  velum::ContentUtils utils;
  utils.AddPack(const_cast<char *>(base.c_str()));
  utils.AddPack(const_cast<char *>(path.c_str()));
  utils.Initialise();
  for (_KtEntity *folder_entity : {utils.mMaterials, utils.mStandardMaterials, utils.mBackgrounds, utils.mImageBackgrounds})
    for (unsigned k = 0; k < 4; ++k) utils.NameEntity(k, folder_entity);
  return 0;
}
