/*
** Private to the Targa file driver module (39, "kidrvtga"): its one state
** record, the writer (tga_write.cpp) and the reader (tga_read.cpp) behind
** its operations, and its diagnostics.
**
** The writer puts the 18-byte header and the title at the stream's
** position (the base), the rows in arrival order (the header says top row
** first), then the 495-byte extension area and the 26-byte footer; image
** end patches the height when the rows ran short. The reader keeps its
** state per call and trusts no byte: colour-map indices and pixel values
** are bounds-checked (black past the table), run-length packets may carry
** across rows but never past the image.
** One image written at a time from one thread: the record is unguarded.
*/
#ifndef KV_TG_TGA_PRIVATE_H
#define KV_TG_TGA_PRIVATE_H

#include <optional>
#include <vector>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

// Diagnostics of module 39.
constexpr KtInt32 kTgDiagRowsShort = 551;    // debug: rows written, height
constexpr KtInt32 kTgDiagUnsupported = 587;  // debug: the file name
constexpr KtInt32 kTgDiagWrite = 827;        // error: a write failed
constexpr KtInt32 kTgDiagRead = 828;         // error: a read failed

constexpr KtNat32 kTgHeaderBytes = 18;
constexpr KtNat32 kTgExtensionBytes = 495;

struct KvTgVars {
  KvFdVars common;
  KtNat32 compression = 1;  // KI_CONTROL_DRIVER_COMPRESSION
  KtNat32 author = 1;       // KI_CONTROL_TGA_AUTHOR
  KtDriver driver = nullptr;
  // writer, between image begin and image end
  std::optional<KvFdWriter> writer;
  KtNat32 width = 0, height = 0, rows = 0;
  bool rle = true;
  KtFloat gamma = 1.0f;  // the gamma written in the extension area, with gamma output on
  KvFdGammaRow gamma_row;
  std::vector<KtNat8> packed;  // one encoded row
};

KvTgVars *kv_tg_vars() noexcept;

KtStatus kv_tg_display_begin() noexcept;
KtStatus kv_tg_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept;
KtStatus kv_tg_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept;
KtStatus kv_tg_image_end() noexcept;
void kv_tg_write_release(KvTgVars &v) noexcept;

KtStatus kv_tg_input_test(KtImage *image) noexcept;
KtStatus kv_tg_input_data(KtImage *image) noexcept;

#endif
