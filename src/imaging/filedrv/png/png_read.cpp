/*
** The PNG reader of "kidrvpng" on libpng 1.6: every colour type and bit
** depth to 8-bit RGB, or RGBA when the file has alpha or a tRNS chunk; the
** image gamma 1 / gAMA under read-gamma mode 1. Interlaced files are read
** whole, the others a row at a time.
**
** The file is trusted no further than libpng's limits set here: sides
** above the frame's cap and pixel counts past it are refused, and no
** ancillary chunk may ask more than 8 MB. libpng's errors land by long
** jump in the armed() call that is running (its frame holds nothing with
** a destructor); its warnings go to a debug diagnostic, never standard
** error. Every call keeps its read state on its own stack.
**
** The file read is the one the image names on texture path 0x50018 when
** it is found there (the pinned rule), but only for a bare name (no
** directory part, no "..") whose real path lies inside one of the path's
** real roots; input data reads that file only when it is the very file the
** input test accepted (same device and inode), else the image's stream.
*/
#include <png.h>
#include <sys/stat.h>

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/png/png_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/png_ids.h"
#include "ki/shading_ids.h"
#include "ki/status.h"

namespace {

constexpr size_t kChunkLimit = size_t{8} << 20;

// Runs call with libpng's error jump set in this frame: false when libpng
// failed inside it. Nothing with a destructor lives between here and libpng.
template <class F>
[[gnu::noinline]] bool armed(png_structp png, const F &call) noexcept {
  if (setjmp(png_jmpbuf(png))) return false;
  call();
  return true;
}

[[noreturn]] void read_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void read_warning(png_structp, png_const_charp message) {
  KiDiagnosticBegin(KI_SEVERITY_DEBUG, kPvDiagLibraryMessage, KI_MODULE_PNG);
  KiDiagnosticString(message ? message : "");
  KiDiagnosticEnd();
}

struct Read {
  png_structp png = nullptr;
  png_infop info = nullptr;
  FILE *file = nullptr;
  bool opened = false;  // found on the texture path: ours to close
  bool alpha = false;
  double file_gamma = 0;
  png_uint_32 width = 0, height = 0;
  bool interlaced = false;
  size_t row_bytes = 0;
};

void kv_pv_destroy_read_struct(Read &r) noexcept {
  if (r.png) png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
  r.png = nullptr, r.info = nullptr;
  if (r.opened) KiFileClose(r.file);
  r.opened = false;
}

// Whether path lies inside one of the roots of the search path (";"-separated), all resolved.
bool inside_roots(const char *path, const char *roots) noexcept {
  char real[PATH_MAX], root[PATH_MAX], dir[PATH_MAX];
  if (!realpath(path, real)) return false;
  for (const char *p = roots; *p;) {
    const char *end = std::strchr(p, ';');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n && n < sizeof dir) {
      std::memcpy(dir, p, n);
      dir[n] = 0;
      const size_t m = realpath(dir, root) ? std::strlen(root) : 0;
      if (m && std::strncmp(real, root, m) == 0 && (real[m] == '/' || (m == 1 && root[0] == '/'))) return true;
    }
    p += n + (end ? 1 : 0);
  }
  return false;
}

// The file found under the image's bare name on texture path 0x50018; null when none qualifies.
FILE *search_texture_path(const KtImage *image) noexcept {
  const char *name = image->FileName;
  if (!name || !*name || std::strchr(name, '/') || std::strstr(name, "..")) return nullptr;
  KtData path{};  // quiet: without the shading module there is no path
  if (KvControlGetQuiet(KI_CONTROL_SHADING_TEXTURE_PATH_2, &path) != KI_STATUS_OK || path.type != KI_TYPE_STRING ||
      !path.value.ptr)
    return nullptr;
  const char *roots = static_cast<const char *>(path.value.ptr);
  const char *found = nullptr;
  if (KiFileSearch(name, roots, &found, 0) != KI_STATUS_OK || !found || !inside_roots(found, roots)) return nullptr;
  return KiFileOpen(found, 1);
}

bool same_file(FILE *f, const KvPvVars &v) noexcept {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && st.st_dev == v.tested_device && st.st_ino == v.tested_inode;
}

// The conversions to 8-bit RGB or RGBA; whether the rows carry alpha.
void kv_pv_input_transformations(png_structp png, png_infop info, Read &r) {
  const int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_strip_16(png);
  if (depth < 8) png_set_packing(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  r.alpha = type & PNG_COLOR_MASK_ALPHA;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    r.alpha = true;
  }
}

// Opens the file, checks the signature and reads the header with the
// conversions set. 0, KI_STATUS_FAIL, or KI_STATUS_PNG_WRITE_FAILED without an image.
KtStatus open_read(Read &r, KtImage *image, KvPvVars *v, bool test) noexcept {
  if (!image) return KI_STATUS_PNG_WRITE_FAILED;
  r.file = search_texture_path(image);
  if (r.file) {
    r.opened = true;
    if (v && !test && !same_file(r.file, *v)) {  // not the file the input test saw
      KiFileClose(r.file);
      r.file = nullptr, r.opened = false;
    }
  }
  if (v && test) {
    v->tested_device = v->tested_inode = 0;
    struct stat st;
    if (r.opened && fstat(fileno(r.file), &st) == 0) v->tested_device = st.st_dev, v->tested_inode = st.st_ino;
  }
  if (!r.file) r.file = image->FilePtr;
  if (!r.file) return KI_STATUS_FAIL;
  png_byte signature[8];
  if (std::fread(signature, 1, 8, r.file) != 8 || png_sig_cmp(signature, 0, 8)) return KI_STATUS_FAIL;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, read_error, read_warning);
  if (!r.png) return KI_STATUS_FAIL;
  r.info = png_create_info_struct(r.png);
  if (!r.info) return KI_STATUS_FAIL;
  png_structp png = r.png;
  png_infop info = r.info;
  const bool read = armed(png, [&] {
    png_set_user_limits(png, png_uint_32(kMaxImageSide), png_uint_32(kMaxImageSide));
    png_set_chunk_malloc_max(png, kChunkLimit);
    png_init_io(png, r.file);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    kv_pv_input_transformations(png, info, r);
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma) && gamma > 0) r.file_gamma = 1.0 / gamma;
    r.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (r.interlaced) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    r.width = png_get_image_width(png, info), r.height = png_get_image_height(png, info);
    r.row_bytes = png_get_rowbytes(png, info);
  });
  if (!read || !kv_fd_size_ok(r.width, r.height) || r.row_bytes != size_t{r.width} * (r.alpha ? 4 : 3))
    return KI_STATUS_FAIL;
  return KI_STATUS_OK;
}

// The image's size and depth as the header gives them: 32 with alpha
// when the image takes it (else the alpha is dropped), 24 without.
void describe(Read &r, KtImage *image) noexcept {
  image->Width = r.width, image->Height = r.height, image->Format = KI_IMAGE_KIND_TRUE_COLOUR;
  if (r.alpha && KiImageSetDepth(image, 32) != KI_STATUS_OK) r.alpha = false;
  if (!r.alpha) KiImageSetDepth(image, 24);
}

KtStatus deliver(Read &r, KtImage *image, KvPvVars *v) noexcept {
  if (image->Width != r.width || image->Height != r.height) return KI_STATUS_FAIL;
  const bool alpha = r.alpha && image->Depth == 32;
  png_structp png = r.png;
  if (r.alpha && !alpha && !armed(png, [&] {
        png_set_strip_alpha(png);
        png_read_update_info(png, r.info);
      }))
    return KI_STATUS_FAIL;
  const size_t row_bytes = size_t{r.width} * (alpha ? 4 : 3);
  size_t bytes = 0;
  if (!kv_fd_mul(row_bytes, r.interlaced ? r.height : 1, &bytes)) return KI_STATUS_FAIL;
  auto *rows = static_cast<png_byte *>(KiAllocate(bytes));
  auto **pointers = r.interlaced ? static_cast<png_bytep *>(KiAllocate(sizeof(png_bytep) * r.height)) : nullptr;
  KtStatus status = KI_STATUS_OK;
  if (!rows || (r.interlaced && !pointers)) status = KI_STATUS_NO_MEMORY;
  if (!status && r.interlaced) {
    for (png_uint_32 y = 0; y < r.height; ++y) pointers[y] = rows + size_t{y} * row_bytes;
    if (!armed(png, [&] { png_read_image(png, pointers); })) status = KI_STATUS_FAIL;
  }
  KvFdDelivery d;
  if (!status) status = kv_fd_delivery_begin(d, image, true);
  if (v) v->input_gamma = KtFloat(r.file_gamma);
  for (png_uint_32 y = 0; y < r.height && !KI_FAILED(status); ++y) {
    png_bytep row = r.interlaced ? pointers[y] : rows;
    if (!r.interlaced && !armed(png, [&] { png_read_row(png, row, nullptr); })) status |= KI_STATUS_FAIL;
    else status |= kv_fd_delivery_row(d, y, row, alpha);
  }
  if (!KI_FAILED(status) && !armed(png, [&] { png_read_end(png, nullptr); })) status |= KI_STATUS_FAIL;
  status |= kv_fd_delivery_end(d);
  KiDeallocate(pointers);
  KiDeallocate(rows);
  if (!KI_FAILED(status)) kv_fd_read_gamma(image, r.file_gamma);
  return status;
}

}  // namespace

KtStatus kv_pv_input_test(KtImage *image) noexcept {
  Read r;
  KtStatus status = open_read(r, image, kv_pv_vars(), true);
  if (!status) describe(r, image);
  kv_pv_destroy_read_struct(r);
  return status;
}

KtStatus kv_pv_input_data(KtImage *image) noexcept {
  Read r;
  KtStatus status = open_read(r, image, kv_pv_vars(), false);
  if (!status && !image->Data) {
    describe(r, image);
    status = KiImageAllocateData(image);
  }
  if (!KI_FAILED(status)) status = deliver(r, image, kv_pv_vars());
  kv_pv_destroy_read_struct(r);
  return KI_FAILED(status) ? status | KI_STATUS_FAIL : status;
}
