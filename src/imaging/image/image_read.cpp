/*
** Reading image files: a name becomes a KtImage through the registered
** file drivers. The file is found along the image search path; the driver
** is the first, newest first (the driver list's order, so a format
** installed later is asked first), whose suffix list holds the name's
** extension (any length, any case) and whose input test accepts it, else
** the first whose input test accepts it. The driver fills the image, or,
** when the module defers decoding (or keeps images compressed and the
** driver's codec can keep its form), the file's bytes become the image's
** compressed form, decoded when its pixels are first needed.
**
** A file is measured with 64-bit positions and read whole only up to the
** image byte limit (KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT); a larger one is
** refused with diagnostic 518 rather than allocated. Every failure after
** the image is made destroys it, and closes the file only when this call
** opened it. The built-in drivers are never readers. A worker of a farmed
** job has its reads made on the farmer's thread.
*/
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/memory.h"
#include "ki/shading_ids.h"
#include "system/kit/cells.h"
#include "system/kit/suffix_list.h"

namespace {

constexpr KtInt32 kDiagNotFound = 517;
constexpr KtInt32 kDiagNoReader = 518;

void report(KtInt32 number, const char *name) {
  KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_DRIVER);
  KiDiagnosticString(name ? name : "");
  KiDiagnosticEnd();
}

// The registered file drivers, newest first, without the built-in three.
std::vector<KtDriver> file_drivers(KvIdShared *s) {
  std::vector<KtDriver> drivers;
  std::lock_guard<std::mutex> hold(s->lock);
  for (KtDriver d = s->drivers; d; d = d->next)
    if (d != s->null_driver && d != s->image_driver && d != s->multiplexer) drivers.push_back(d);
  return drivers;
}

// Whether the driver's suffix control lists the extension (a driver may
// list several: ".tif;.tiff").
bool reads_suffix(KtDriver d, std::string_view extension) {
  KtData cell{};
  if (!d->control_get || d->control_get(KI_CONTROL_DRIVER_FILE_SUFFIX, &cell) != KI_STATUS_OK ||
      cell.type != KI_TYPE_STRING || !cell.value.str)
    return false;
  return kv_ss_suffix_listed(cell.value.str, extension);
}

// The driver of the name's extension (the text after its last dot, in the
// last path component) whose input test accepts the file, else the first
// driver that recognises the file.
KtDriver choose(KvIdShared *s, KtImage *image, const char *name) {
  const std::vector<KtDriver> drivers = file_drivers(s);
  const std::string_view path = name ? name : "";
  const size_t dot = path.rfind('.'), slash = path.rfind('/');
  if (dot != std::string_view::npos && dot + 1 < path.size() && (slash == std::string_view::npos || slash < dot)) {
    const std::string_view extension = path.substr(dot + 1);
    for (KtDriver d : drivers)
      if (reads_suffix(d, extension) && KiDriverInputTest(d, image) == KI_STATUS_OK) return d;
  }
  for (KtDriver d : drivers)
    if (KiDriverInputTest(d, image) == KI_STATUS_OK) return d;
  return nullptr;
}

// The whole file as the image's compressed form; false when it is past
// the byte limit or cannot be read.
bool keep_file(KvIdContext *c, KtImage *image, FILE *file) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(file);
  if (size < 0 || uint64_t(size) > c->image_byte_limit || fseeko(file, 0, SEEK_SET) != 0) return false;
  void *block = KiAllocate(size ? size_t(size) : 1);
  if (!block) return false;
  if (size && std::fread(block, 1, size_t(size), file) != size_t(size)) {
    KiDeallocate(block);
    return false;
  }
  fseeko(file, 0, SEEK_SET);
  KiDeallocate(image->CompressedData);
  image->CompressedData = block;
  image->CompressedSize = KtNat32(size);  // the limit is a 32-bit control
  return true;
}

// Ends a failed read: the image goes, and the file when this call opened it.
KtImage *fail(KtImage *image, FILE *file, bool opened, KtInt32 diagnostic, const char *name) {
  if (diagnostic) report(diagnostic, name);
  if (image) {
    image->FilePtr = nullptr;
    KiImageDestroy(image);
  }
  if (opened) KiFileClose(file);
  return nullptr;
}

}  // namespace

KtImage *KiImageReadFromFile(FILE *file, const char *given) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return nullptr;
  // The name may be the file layer's last found path, which the search
  // below overwrites: the read works on a copy.
  std::unique_ptr<char, void (*)(void *)> kept(nullptr, KiDeallocate);
  if (given) {
    const size_t n = std::strlen(given) + 1;
    kept.reset(static_cast<char *>(KiAllocate(n)));
    if (!kept) return nullptr;
    std::memcpy(kept.get(), given, n);
  }
  const char *name = kept.get();
  const bool opened = file == nullptr;
  if (opened) {
    KtData path{};
    KiControlGet(KI_CONTROL_SHADING_TEXTURE_PATH_2, &path);
    const char *found = nullptr;
    if (name) KiFileSearch(name, path.type == KI_TYPE_STRING ? path.value.str : nullptr, &found, 1);
    if (!found || !(file = KiFileOpen(found, KI_FILE_READ))) {
      report(kDiagNotFound, name);
      return nullptr;
    }
  }
  KtImage *image = KiImageCreate();
  if (!image) return fail(nullptr, file, opened, 0, name);
  KiImageSetFileName(image, name ? name : "UNKNOWN");
  image->FilePtr = file;
  KtDriver d = choose(c->shared, image, name);
  if (!d) return fail(image, file, opened, kDiagNoReader, name);

  const KtInt32 codec = KvImageCodecFromDriver(d);
  const bool keep = codec && (c->defer_decode || (c->keep_compressed &&
                                                  (KvImageCodecGetProperties(codec) & KI_IMAGE_CODEC_KEEP_COMPRESSED)));
  if (keep) {
    if (!keep_file(c, image, file)) return fail(image, file, opened, kDiagNoReader, name);
    image->Data = nullptr;
    image->CodecId = KtNat32(codec);
  }
  if (!(keep && c->defer_decode)) {
    void *bytes = image->CompressedData;  // kept aside: allocation drops compressed bytes
    const KtNat32 byte_count = image->CompressedSize, codec_id = image->CodecId;
    image->CompressedData = nullptr;
    const KtStatus allocated = KiImageAllocateData(image);
    image->CompressedData = bytes, image->CompressedSize = byte_count, image->CodecId = codec_id;
    if (allocated != KI_STATUS_OK) return fail(image, file, opened, allocated == KI_STATUS_BAD_ARGUMENT ? kDiagNoReader : 0, name);
    if (!d->input_data || d->input_data(image) != KI_STATUS_OK) return fail(image, file, opened, kDiagNoReader, name);
    if (c->gamma_mode == 0) image->Gamma = c->read_gamma;
  }
  if (opened) KiFileClose(file);
  image->FilePtr = nullptr;
  return image;
}

KtImage *kv_id_image_read(const char *name) noexcept {
  if (KiFileGetContext() == 0) KiFileSetContext(1);
  return KiImageReadFromFile(nullptr, name);
}

KtImage *KiImageRead(const char *file_name) noexcept {
  if (KtImage *farmed = nullptr; kv_id_forward_image_read(file_name, &farmed)) return farmed;
  KvIdContext *c = kv_id_vars();
  if (!c) return nullptr;
  KtData begin = file_name ? kv_cell_string(file_name) : KtData{};
  KiProgress(KI_PROGRESS_DRIVER_READ_IMAGE_BEGIN, &begin);
  KtImage *image = c->image_read ? c->image_read(file_name) : nullptr;
  KtData end{};
  KiProgress(KI_PROGRESS_DRIVER_READ_IMAGE_END, &end);
  return image;
}
