/*
** Private to the BMP file driver module (38, "kidrvbmp"): its one state
** record, the writer (bmp_write.cpp) and the reader (bmp_read.cpp) behind
** its operations, and its diagnostics.
**
** The writer puts the 54-byte header at the stream's position (the base)
** and seeks every row to base + 54 + (y max - y) x row size, so rows may
** come in any order. The reader keeps its state per call: nothing of a
** file outlives input test or input data. It trusts no byte: sizes pass
** the frame's caps, a negative height is a top-down file, run-length codes
** are clamped to the row and the height, bit-field channels come from
** their masks.
** One image written at a time from one thread: the record is unguarded.
*/
#ifndef KV_BM_BMP_PRIVATE_H
#define KV_BM_BMP_PRIVATE_H

#include <optional>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

// Diagnostics of module 38 (severity error, the file name unless noted).
constexpr KtInt32 kBmDiagRead = 502;         // a read from the input stream failed
constexpr KtInt32 kBmDiagSeek = 504;         // the seek to the pixel offset failed
constexpr KtInt32 kBmDiagDelta = 505;        // a run-length delta code
constexpr KtInt32 kBmDiagBitCount = 506;     // a bit count the reader does not read (1 among them)
constexpr KtInt32 kBmDiagCompression = 507;  // a compression the reader does not read
constexpr KtInt32 kBmDiagOutput = 827;       // a write or seek on the output failed; no argument

constexpr KtNat32 kBmHeaderBytes = 54;

struct KvBmVars {
  KvFdVars common;
  KtDriver driver = nullptr;
  KtNat8 stubs_registered = 0;
  // writer, between image begin and image end
  std::optional<KvFdWriter> writer;
  KtNat32 width = 0, height = 0, row_size = 0;
  KtInt32 y_min = 0, y_max = 0;
  KtNat8 *row = nullptr;  // one file row: blue, green, red, then zeros
  KvFdGammaRow gamma_row;
};

KvBmVars *kv_bm_vars() noexcept;

KtStatus kv_bm_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept;
KtStatus kv_bm_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept;
// One row of RGB pixels at image row y's place in the file.
KtStatus kv_bm_write_scan_line(KvBmVars &v, KtInt32 y, const KtNat8 *rgb) noexcept;
KtStatus kv_bm_image_end() noexcept;
// Frees what image begin allocated.
void kv_bm_write_release(KvBmVars &v) noexcept;

KtStatus kv_bm_input_test(KtImage *image) noexcept;
KtStatus kv_bm_input_data(KtImage *image) noexcept;

#endif
