/*
** The archive handler: a session saved whole, another archive listed by kind.
*/
#include <string>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/sesman_ids.h"
#include "velum/vl_archive_handler.h"
#include "vl/internal/vl_text.h"

namespace velum {

namespace {

// The entity type each kind lists; 31 is no built-in type, so only folders show.
constexpr unsigned kKindTypes[] = {KI_ENTITY_TYPE_MATERIAL,   KI_ENTITY_TYPE_LIGHT,   KI_ENTITY_TYPE_BACKGROUND,
                                   KI_ENTITY_TYPE_SCHEME,     KI_ENTITY_TYPE_SCENERY, KI_ENTITY_TYPE_FOREGROUND,
                                   31};

}  // namespace

ArchiveHandler::~ArchiveHandler() = default;

ArchiveHandlerImpl::~ArchiveHandlerImpl() {
  if (mArchive) KiEntityDestroy(mArchive);
}

// The archive held is destroyed before the new name is looked at, so a failed or null load leaves
// none behind and GetIterator then returns null.
KtStatus ArchiveHandlerImpl::LoadArchive(void *file) noexcept {
  if (mArchive) KiEntityDestroy(mArchive);
  mArchive = nullptr;
  if (!file) return VL_INVALID;
  std::string name;
  // Narrow builds a std::string and may throw. An exception leaving a noexcept method would end
  // the program, so it becomes VL_FAIL here.
  try {
    name = vl_text::Narrow(file);
  } catch (...) {
    return VL_FAIL;
  }
  mArchive = KiEntityCreateArchive(name.c_str(), name.c_str(), nullptr);
  return mArchive ? VL_OK : VL_FAIL;
}

KtStatus ArchiveHandlerImpl::SaveArchive(void *file) noexcept {
  if (!mEntity) return VL_FAIL;
  std::string name;
  try {
    name = vl_text::Narrow(file);
  } catch (...) {
    return VL_FAIL;
  }
  // A null file is passed on as null, not as the narrowed text.
  return KiEntitySave(mEntity, file ? name.c_str() : nullptr);
}

ContentManager::ContentIterator *ArchiveHandlerImpl::GetIterator(ContentLocatorType kind) noexcept {
  // The range check keeps kind a valid index into kKindTypes, so a kind added to the enum needs
  // its own table entry too.
  if (!mArchive || kind < kMaterials || kind > kFolders) return nullptr;
  return new ContentManager::ContentIterator(mArchive, kKindTypes[kind], nullptr, ContentManager::kNone, true);
}

}  // namespace velum
