/*
** The Radiance picture format of "kidrvhdr": the text header, RGBE pixels,
** flat and new-style run-length scan lines, and the gamma tables that turn
** RGBE pixels into gamma-corrected display values.
**
** The routines take their stream as an HdrIo (read and write functions
** and their context) and their gamma tables as an argument, so a memory
** codec on a worker and a file on the main thread share nothing: no
** routine here keeps state. Every size from a file passes the frame's caps
** before anything is sized by it; every run and literal is checked against
** what remains of its plane.
** Diagnostics (module 160, severity error, no arguments): 1382 a read
** failed, 1383 a write or formatting failed, 1384 malformed content.
** C++ only; included by the module's files and its tests.
*/
#ifndef KV_HD_HDR_FORMAT_H
#define KV_HD_HDR_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "ki/types.h"

// The stream of the routines: each function answers non-zero on failure.
struct HdrIo {
  KtStatus (*read)(void *ctx, void *buffer, size_t size, size_t count) noexcept;
  KtStatus (*write)(void *ctx, const void *buffer, size_t size, size_t count) noexcept;
  void *ctx;
};
// Over a FILE* (KiFileRead / KiFileWrite) and a KvFdMemory (all size x
// count bytes or none).
KtStatus hd_file_read(void *ctx, void *buffer, size_t size, size_t count) noexcept;
KtStatus hd_file_write(void *ctx, const void *buffer, size_t size, size_t count) noexcept;
KtStatus hd_membuf_read(void *ctx, void *buffer, size_t size, size_t count) noexcept;
KtStatus hd_membuf_write(void *ctx, const void *buffer, size_t size, size_t count) noexcept;

constexpr int kHdDiagRead = 1382;
constexpr int kHdDiagWrite = 1383;
constexpr int kHdDiagMalformed = 1384;

constexpr KtNat32 kHdProgramType = 0x1, kHdGamma = 0x2, kHdExposure = 0x4, kHdFormat = 0x8;
constexpr KtInt32 kHdRgbe = 1, kHdRleRgbe = 2, kHdXyze = 3, kHdRleXyze = 4;
constexpr KtInt32 kHdRleMinWidth = 8, kHdRleMaxWidth = 32767;

struct KvHdHeader {
  KtNat32 flags = 0;
  char program_type[16] = {};
  KtInt32 width = 0, height = 0;
  KtInt32 format = 0;
  KtInt32 x_direction = 0;  // 1: a minus sign before X, right to left
  KtInt32 y_direction = 0;  // 1: a minus sign before Y, top to bottom
  KtFloat gamma = 1.0f;
  KtFloat exposure = 1.0f;
};

// The tables of one gamma: 32 rows of 256 colour-to-gamma bytes, and the
// inverse mantissas and shifts.
struct KvHdGammaTables {
  KtNat8 (*gambs)[256] = nullptr;
  KtNat8 *mantissa = nullptr;
  KtNat8 *shift = nullptr;
};

KtStatus kv_hd_set_default_header(KvHdHeader *header) noexcept;
KtStatus kv_hd_clear_header(KvHdHeader *header) noexcept;
KtStatus kv_hd_read_header(const HdrIo &io, KvHdHeader *header) noexcept;
KtStatus kv_hd_write_header(const HdrIo &io, const KvHdHeader *header) noexcept;

// One pixel each way, by the format's own rules (truncation on encode, no
// half-unit offset on decode).
void float2rgbe(const KtFloat rgb[3], KtNat8 rgbe[4]) noexcept;
void rgbe2float(const KtNat8 rgbe[4], KtFloat rgb[3]) noexcept;
// n pixels of three floats, `stride` floats apart, encoded as float2rgbe
// does into out, `step` bytes apart (negative: right to left).
void kv_hd_floats_to_rgbe(const KtFloat *in, size_t stride, size_t n, KtNat8 *out, ptrdiff_t step) noexcept;

// count flat pixels of three floats; bytes counted into *bytes.
KtStatus kv_hd_write_pixels(const HdrIo &io, const KtFloat *pixels, size_t count, uint64_t *bytes) noexcept;
KtStatus kv_hd_read_pixels(const HdrIo &io, KtFloat *pixels, size_t count, const KvHdHeader &header,
                           const KvHdGammaTables *tables) noexcept;
// height scan lines of width pixels (rows `stride` floats apart), run-length
// encoded for widths 8..32767, else flat; row holds width x 4 bytes.
KtStatus kv_hd_write_pixels_rle(const HdrIo &io, const KtFloat *pixels, KtInt32 width, KtInt32 height, size_t stride,
                                KtNat8 *row, uint64_t *bytes) noexcept;
// height scan lines of width RGBE pixels (4 bytes each, rows packed): run-
// length encoded when rle and the width allows, else flat in one write; the
// bytes each way equal those of the float writers above.
KtStatus kv_hd_write_rgbe(const HdrIo &io, const KtNat8 *rgbe, KtInt32 width, KtInt32 height, bool rle, KtNat8 *row,
                          uint64_t *bytes) noexcept;
KtStatus kv_hd_read_pixels_rle(const HdrIo &io, KtFloat *pixels, KtInt32 width, KtInt32 height, KtNat8 *row,
                               const KvHdHeader &header, const KvHdGammaTables *tables) noexcept;
// One plane of n bytes, run-length encoded into out (at least n + n/128 + 1
// bytes); the bytes written.
size_t kv_hd_encode_plane(const KtNat8 *data, size_t n, KtNat8 *out) noexcept;

// Builds the tables of gamma g (KI_STATUS_NO_MEMORY without them); frees them.
KtStatus kv_hd_set_color_gamma(KvHdGammaTables *tables, double g) noexcept;
void kv_hd_free_correction_tables(KvHdGammaTables *tables) noexcept;
void kv_hd_clear_adj(KvHdGammaTables *tables) noexcept;
// RGBE pixels in place to gamma-corrected display bytes (exponent 128) and back.
KtStatus kv_hd_colors_gambs(const KvHdGammaTables *tables, KtNat8 *pixels, size_t count) noexcept;
KtStatus kv_hd_gambs_colors(const KvHdGammaTables *tables, KtNat8 *pixels, size_t count) noexcept;

#endif
