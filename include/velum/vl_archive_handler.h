// C++ only. Saves a session's entity to an archive file, and lists the
// content of another archive file by kind with the content iterators of
// the content packs. Owned by whoever asked the session for it.
#ifndef VELUM_VL_ARCHIVE_HANDLER_H
#define VELUM_VL_ARCHIVE_HANDLER_H

#include "velum/vl_content_manager.h"

namespace velum {

class VL_API ArchiveHandler : public Base {
 public:
  // Materials, lights, backgrounds, schemes, sceneries, foregrounds, folders only.
  enum ContentLocatorType : int {
    kMaterials = 0,
    kLights = 1,
    kBackgrounds = 2,
    kSchemes = 3,
    kSceneries = 4,
    kForegrounds = 5,
    kFolders = 6,
  };
  virtual ~ArchiveHandler();
  // VL_OK when the archive could be opened, else its failure status (and nothing is loaded).
  virtual KtStatus LoadArchive(void *file) = 0;
  virtual KtStatus SaveArchive(void *file) = 0;
  // A new iterator over the loaded archive (null without one or for an unknown kind); the
  // caller deletes it before the next LoadArchive and before the handler.
  virtual ContentManager::ContentIterator *GetIterator(ContentLocatorType kind) = 0;
};

class VL_API ArchiveHandlerImpl : public ArchiveHandler {
 public:
  explicit ArchiveHandlerImpl(_KtEntity *entity) noexcept : mEntity(entity), mArchive(nullptr) {}
  ~ArchiveHandlerImpl() override;
  KtStatus LoadArchive(void *file) noexcept override;
  // KiEntitySave of the entity; VL_FAIL without one.
  KtStatus SaveArchive(void *file) noexcept override;
  ContentManager::ContentIterator *GetIterator(ContentLocatorType kind) noexcept override;

 private:
  _KtEntity *mEntity;   // not owned
  _KtEntity *mArchive;  // owned
};

}  // namespace velum

#endif
