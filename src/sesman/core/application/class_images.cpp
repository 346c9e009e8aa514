/*
** The images of the entity classes, read once at start-up from the object
** file "kventycl.lob" (search-path list 0): an unsigned count, then that
** many pairs of a class name and an image block, each block handed to its
** class, which keeps it. Any other object ends the reading. A file that
** cannot be opened or read is a warning (message 52); start-up goes on.
**
** Runs on the thread that starts the session manager.
*/
#include "ki/entity_core.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/kva_object_io.h"
#include "ki/memory.h"
#include "ki/sesman_files.h"
#include "sesman/core/application/appl_private.h"
#include "sesman/core/sesman_entity.h"

namespace {

constexpr const char *kClassImagesFile = "kventycl.lob";
constexpr KtNat32 kMsgNoClassImages = 52;  // class 2: file name
constexpr KtNat32 kOpenRead = KV_SN_OPEN_READ | KV_SN_OPEN_CONTEXT(0);

KtNat32 type_of(const KtObjectRecord &r) noexcept { return r.type & KI_LOB_TYPE_MASK; }

// Frees what a read gave that nothing kept: a string, or an image.
void drop(KtObjectRecord &r) noexcept {
  if (type_of(r) == KI_LOB_STRING) KiDeallocate(const_cast<char *>(r.payload.string));
  else if (type_of(r) == KI_DATA_OBJECT_IMAGE && r.payload.pointer) KiImageDestroy(static_cast<KtImage *>(r.payload.pointer));
  r = KtObjectRecord{};
}

KtStatus read_images(FILE *file) noexcept {
  KtObjectRecord count{};
  KtStatus status = KiObjectRead(file, &count);
  if (KI_FAILED(status)) return status;
  if (type_of(count) != KI_LOB_NAT32) {
    drop(count);
    return KI_STATUS_BAD_ARGUMENT;
  }
  for (KtNat32 i = 0; i < count.payload.words[0]; ++i) {
    KtObjectRecord name{}, image{};
    status = KiObjectRead(file, &name);
    if (KI_FAILED(status)) return status;
    if (type_of(name) != KI_LOB_STRING) {
      drop(name);
      return KI_STATUS_BAD_ARGUMENT;
    }
    status = KiObjectRead(file, &image);
    if (KI_FAILED(status) || type_of(image) != KI_DATA_OBJECT_IMAGE) {
      if (!KI_FAILED(status)) drop(image);
      drop(name);
      return KI_FAILED(status) ? status : KtStatus(KI_STATUS_BAD_ARGUMENT);
    }
    // The class keeps the block; an image of a class this engine lacks goes.
    if (KI_FAILED(kv_sn_entity_class_init_image(name.payload.string, static_cast<KtImage *>(image.payload.pointer))))
      drop(image);
    drop(name);
  }
  return KI_STATUS_OK;
}

}  // namespace

extern "C" KtStatus kv_sn_appl_load_entity_class_images() noexcept {
  FILE *file = nullptr;
  KtStatus status = kv_sn_file_open(kClassImagesFile, kOpenRead, nullptr, &file, nullptr);
  if (!KI_FAILED(status) && !file) status = KI_STATUS_FAIL;
  if (!KI_FAILED(status)) {
    status = KiObjectOpen(file, KI_OBJECT_OPEN_READ);
    if (!KI_FAILED(status)) {
      status = read_images(file);
      KiObjectClose(file);
    }
    kv_sn_file_close(nullptr, file);
  }
  if (KI_FAILED(status)) kv_sn_entity_notify(KI_NOTIFY_WARNING, kMsgNoClassImages, kClassImagesFile);
  return status;
}
