/*
** Private to the own image format driver (28, "kidrvkvi"): its one state
** record, made by initialise and freed by terminate, and the token values.
**
** The file is a stream of one-byte tokens with big-endian operands
** (integers and float bit patterns of 32 bits, strings of a length byte and
** at most 255 bytes, colours of three bytes). The writer (kvi_write.cpp)
** closes an open scan-line block with a zero record before any other token
** and opens a new block header after it, so run records never mix with
** other tokens. The reader (kvi_read.cpp) trusts no byte: counts are
** checked against the stream's size, run counts are clamped to the row and
** rows to the image, and either stops the reading.
**
** One display and one image at a time from one thread: nothing is guarded.
*/
#ifndef KV_KI_KVI_PRIVATE_H
#define KV_KI_KVI_PRIVATE_H

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

enum KvKiToken : KtNat8 {
  kKiScale = 0, kKiImageSize = 1, kKiImageSize2 = 2, kKiImageSize3 = 3, kKiReserved4 = 4, kKiReserved5 = 5,
  kKiColour = 6, kKiBgColour = 7, kKiClear = 8, kKiReserved9 = 9, kKiReserved10 = 10, kKiLine = 11,
  kKiReserved12 = 12, kKiPolyline = 13, kKiReserved14 = 14, kKiReserved15 = 15, kKiReserved16 = 16,
  kKiScanlineBlock = 17, kKiEnd = 18, kKiFrame = 19, kKiTextLine = 20, kKiDriverName = 21, kKiTitle = 22,
  kKiCreator = 23, kKiHeader = 24, kKiDate = 25, kKiReserved26 = 26, kKiReserved27 = 27, kKiReserved28 = 28,
  kKiImagePrimitive = 29, kKiGamma = 30,
};
constexpr KtNat8 kKiLastToken = kKiGamma;
constexpr const char kKiMagic[] = "Signature_Kavrin_Imaging_Systems:KavrinImageFiles";
static_assert(sizeof kKiMagic - 1 == 49, "the header's magic is 49 bytes");
constexpr KtNat32 kKiImageRaster = 2;  // the_image_type of a raster image

struct KvKiScanlineBlock {
  KtInt32 y = 0, x = 0, width = 0;
};

// The module's state, as one record made at initialise.
struct KvKiVars {
  KvFdVars common;             // the_fp (null selects standard output) and driver_gamma
  std::optional<KvFdWriter> output_file;  // the stream in use, from image begin to image end
  bool gamma_output = false;
  KvFdGammaRow scan_ptr;       // the gamma row buffer; scan_ptr_allocated is its row
  KtInt32 full_width = 1;
  KtInt32 xbias = 0, ybias = 0;
  KtNat32 the_image_type = kKiImageRaster;
  bool display_initialised = false;
  bool inside_image = false;
  KtNat8 fg_rgb[3] = {0, 0, 0};
  KtNat8 bg_rgb[3] = {255, 255, 255};
  KtInt32 current_frame_no = 0;
  KvKiScanlineBlock scanline_block;
  KtInt32 block_rows = 0;      // rows written into the open block
  bool block_open = false;     // run records are being written: another token closes the block first
  KtFloat file_gamma = 0;
  bool creator_set = false;    // KI_CONTROL_KVI_CREATOR holds a text
  std::string creator;
  // Run records of the rows held inside an image, handed to the stream at
  // once (a write call a row costs more than the rows' coding): before any
  // other token, at 64 KiB, image end, display end and a stream set.
  std::vector<char> run_row;
  size_t rows_held = 0;        // bytes of run_row held
};

// The module's record; null while the module is not initialised.
KvKiVars *kv_ki_vars() noexcept;

// ---- the driver's operations ----
KtStatus kv_ki_display_begin() noexcept;
KtStatus kv_ki_display_end() noexcept;
KtStatus kv_ki_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept;
KtStatus kv_ki_image_end() noexcept;
KtStatus kv_ki_clear() noexcept;
KtStatus kv_ki_colour_rgb_nat8(const KtNat8 *rgb) noexcept;
KtStatus kv_ki_bg_colour_rgb_nat8(const KtNat8 *rgb) noexcept;
KtStatus kv_ki_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept;
KtStatus kv_ki_line2(const KtInt32 *a, const KtInt32 *b) noexcept;
KtStatus kv_ki_image_type(KtNat32 kind) noexcept;
KtStatus kv_ki_write_image_prim(KtNat32 kind, KtNat32 count, const void *data) noexcept;
KtStatus kv_ki_input_test(KtImage *image) noexcept;
KtStatus kv_ki_input_data(KtImage *image) noexcept;

// One row of full_width pixels as run records; false when the write fails.
bool kv_ki_write_scanline(KvKiVars &v, const KtNat8 *pixels) noexcept;
// Hands the rows held to the stream; false when the write fails.
bool kv_ki_write_rows_held(KvKiVars &v) noexcept;

#endif
