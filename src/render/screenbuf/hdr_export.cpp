/*
** A buffer's sub-image written as a high-dynamic-range file by the driver
** of that format, found by name. The driver writes into a temporary file
** beside the target, which replaces the target only when both the copy and
** the close succeeded: a failed export leaves an earlier file whole.
** The current driver and the format driver's file control are left as
** they were. Host callers only: bytecode has no binding for this.
*/
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ki/control.h"
#include "ki/file.h"
#include "ki/image.h"
#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtStatus kExportFailed = KI_SEVERITY_ERROR | KI_REASON_FAIL;
constexpr const char *kDriverName = "kidrvhdr";

// The sub-image as an RGB float image, or null without memory.
KtImage *float_image(_KtScreenBuffer *b) noexcept {
  const KvSbRect r = b->sub_image;
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = r.x_max - r.x_min + 1;
  image->Height = r.y_max - r.y_min + 1;
  image->Format = KI_IMAGE_KIND_HDR;
  if (KiImageSetDepth(image, 96) || KI_FAILED(KiImageAllocateData(image)) || !image->Data) {
    KiImageDestroy(image);
    return nullptr;
  }
  for (KtNat32 i = 0; i < image->Height; ++i)
    KiScreenBufferGetScanRGBFloat(
        b, i, reinterpret_cast<KtFloat *>(static_cast<KtNat8 *>(image->Data) + size_t(i) * image->RowOffset));
  return image;
}

// A new empty file beside `target` (same folder, so the rename stays on one
// file system); its name, or empty when none could be made.
// Made with the permissions a plain new file gets.
std::string temporary_beside(const std::string &target) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(serial++);
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return name;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

// Writes the image through driver `d` into the open file.
KtStatus write_through(KtDriver d, FILE *file, KtImage *image) noexcept {
  KtData before{};
  KtStatus status = KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &before);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
  status |= KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &cell);
  auto copy = reinterpret_cast<KtStatus (*)(KtDriver, KtImage *) noexcept>(KiCallBackGet(KI_CALL_BACK_FN_DRIVER_COPY_IMAGE));
  if (!KI_FAILED(status)) status |= copy ? copy(d, image) : KI_STATUS_NOT_SUPPORTED;
  before.type = KI_TYPE_GENERIC_PTR;
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &before);
  return status;
}

}  // namespace

KtStatus KvScreenBufferExportHDR(KtScreenBuffer b, const char *name) noexcept {
  if (!kv_sb_valid(b) || !name || !*name || !b->planes[KV_SB_COLOUR].pixels) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = KiDriverFindFromName(kDriverName);
  if (!d) return kExportFailed;
  KtImage *image = float_image(b);
  if (!image) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  const std::string target = name;
  const std::string temp = temporary_beside(target);
  FILE *file = temp.empty() ? nullptr : KiFileOpen(temp.c_str(), KI_FILE_WRITE);
  if (!file) {
    status = kExportFailed;
  } else {
    // The export's own rows must not reach a current buffer: no interception
    // follows the driver changes below.
    KvSbContext *c = kv_sb_context();
    const KtBoolean was_in_set = c ? c->in_set : KI_FALSE;
    if (c) c->in_set = KI_TRUE;
    KtDriver previous = KiDriverGet();
    status |= KiDriverSet(d);
    if (!KI_FAILED(status)) status |= write_through(d, file, image);
    status |= KiFileClose(file);
    if (previous && previous != d) KiDriverSet(previous);
    if (c) c->in_set = was_in_set;
    if (!KI_FAILED(status) && std::rename(temp.c_str(), target.c_str()) != 0) status |= kExportFailed;
  }
  if (!temp.empty() && KI_FAILED(status)) std::remove(temp.c_str());
  KiImageDestroy(image);
  return status;
}
