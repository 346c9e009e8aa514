// Fuzz target for reading image files (KiImageReadFromFile on an open
// file): the input is the file. A JPEG file driver registered here finds
// the frame's size in the header and decodes through the JPEG driver
// module's coder, so an input walks the whole reader: choosing a driver by
// suffix or by probing, sizing the pixels against the byte limit, keeping
// the file's bytes as the compressed form, and decoding now or when the
// pixels are first asked for. The input's size picks the way (its two low
// bits: a ".jpg" name or none, deferred decoding or not), so the seeds
// stay real files.
#include <cstdio>

#include "fuzz_engine.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/jpeg_driver.h"
#include "system/kit/cells.h"

namespace {

// The frame's width and height from the first start-of-frame marker.
bool FrameSize(FILE *f, KtNat32 *width, KtNat32 *height) {
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fgetc(f) != 0xFF || std::fgetc(f) != 0xD8) return false;
  for (;;) {
    int m = std::fgetc(f);
    if (m != 0xFF) return false;
    while ((m = std::fgetc(f)) == 0xFF) {}  // fill bytes
    if (m == EOF || m == 0xD9 || m == 0xDA) return false;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a length
    unsigned char h[7];
    if (std::fread(h, 1, 2, f) != 2) return false;
    const long length = (h[0] << 8) | h[1];
    if (length < 2) return false;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (std::fread(h + 2, 1, 5, f) != 5) return false;
      *height = KtNat32((h[3] << 8) | h[4]);
      *width = KtNat32((h[5] << 8) | h[6]);
      return true;
    }
    if (std::fseek(f, length - 2, SEEK_CUR) != 0) return false;
  }
}

KtStatus InputTest(KtImage *im) {
  KtNat32 w = 0, h = 0;
  if (!im->FilePtr || !FrameSize(im->FilePtr, &w, &h)) return KI_STATUS_FAIL;
  im->Width = w, im->Height = h;
  return 0;
}

KtStatus InputData(KtImage *im) {
  FILE *f = im->FilePtr;
  if (std::fseek(f, 0, SEEK_END) != 0) return KI_STATUS_FAIL;
  const long size = std::ftell(f);
  if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) return KI_STATUS_FAIL;
  std::vector<KtNat8> bytes(static_cast<size_t>(size));
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return KI_STATUS_FAIL;
  return KiDriverJPGDecompress(bytes.data(), KtNat32(bytes.size()), im);
}

KtStatus Suffix(KtNat32 control, KtData *cell) {
  if (control != KI_CONTROL_DRIVER_FILE_SUFFIX) return KI_STATUS_FAIL;
  *cell = kv_cell_string("jpg");
  return 0;
}

KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  *f = op == KI_DRIVER_OP_INPUT_TEST   ? reinterpret_cast<KtFunc>(&InputTest)
       : op == KI_DRIVER_OP_INPUT_DATA ? reinterpret_cast<KtFunc>(&InputData)
                                       : nullptr;
  return 0;
}

// Named as the JPEG codec's driver, so the reader may keep the file as the
// image's compressed form.
KtStatus Entry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("kidrvjpg"); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack)); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Suffix)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

// Registers the driver once per engine, without making it current.
void DriverUp() {
  static unsigned up = 0;  // the engine generation it was registered in
  if (up == velum_fuzz::EngineGeneration()) return;
  KtData mode{}, quiet = kv_cell_word(KI_TYPE_BITFIELD, 1);
  if (KiControlGet(KI_CONTROL_DRIVER_MODE, &mode) != 0 || KiControlSet(KI_CONTROL_DRIVER_MODE, &quiet) != 0) std::abort();
  if (!KiDriverCreate(Entry)) std::abort();
  if (KiControlSet(KI_CONTROL_DRIVER_MODE, &mode) != 0) std::abort();
  up = velum_fuzz::EngineGeneration();
}

void SetDefer(bool on) {
  KtData cell = kv_cell_boolean(on);
  if (KiControlSet(KI_CONTROL_DRIVER_DEFER_DECODE, &cell) != 0) std::abort();
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  DriverUp();
  if (size == 0) return 0;
  FILE *file = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (!file) return 0;
  const bool named = size & 1, defer = size & 2;
  SetDefer(defer);
  if (KtImage *image = KiImageReadFromFile(file, named ? "input.jpg" : nullptr)) {
    // Deferred bytes decode now; then every row's last pixel is reached.
    if (KiImageDataDecode(image) == 0 && image->Data && image->Width > 0) {
      volatile KtNat32 sink = 0;
      for (KtNat32 y = 0; y < image->Height; ++y)
        sink = sink + KiImageGetPixelFast(image, KtInt32(image->Width) - 1, KtInt32(y));
    }
    KiImageDestroy(image);
  }
  SetDefer(false);
  std::fclose(file);  // the reader leaves the caller's file open
  return 0;
}
