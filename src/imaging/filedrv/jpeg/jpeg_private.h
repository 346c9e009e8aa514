/*
** Private to the JPEG file driver module (79, "kidrvjpg"): its state
** record, the file writer and reader (jpeg_file.cpp), and what they share
** with the in-memory coder (jpeg_memory_codec.cpp): the error manager
** whose exit jumps back to the armed call, the colour conversion of
** decoded rows, the title as comment text and the image byte limit held
** against a frame's demands. Functions that arm a jump hold no objects
** with destructors. One image written at a time from one thread.
*/
#ifndef KV_JP_JPEG_PRIVATE_H
#define KV_JP_JPEG_PRIVATE_H

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

constexpr KtInt32 kJpDiagLibrary = 793;  // a library message: its text
constexpr long kJpLibraryWorkBytes = 16L << 20;
constexpr size_t kJpMaxComment = 65533;  // a marker's length field holds 2 more

// The library's error manager and the jump its exit takes.
struct KvJpError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool ran_short;  // the source ran out before the stream's end
  bool quiet;      // no diagnostics (an input test, the memory coder)
};
// Makes err the object's manager: errors jump, messages go to diagnostic
// 793 unless quiet; the two warnings of a short stream mark it short.
jpeg_error_mgr *kv_jp_error_attach(KvJpError &err, bool quiet) noexcept;

// A decoded row of width pixels with 1, 3 or 4 (inverted CMYK)
// components as RGB at stride 3 or 4 (alpha 255).
void kv_jp_to_rgb(const JSAMPLE *in, int components, KtNat32 width, KtNat8 *out, KtNat32 stride) noexcept;
// The image-driver module's title; empty for none.
const char *kv_jp_title() noexcept;
// Writes the title as a comment marker when there is one, cut to what a marker holds.
void kv_jp_write_title(j_compress_ptr info) noexcept;
KtNat32 kv_jp_byte_limit() noexcept;
// Whether the header's frame asks more memory than limit (diagnosed).
bool kv_jp_past_limit(const jpeg_decompress_struct &info, KtNat32 limit) noexcept;

struct KvJpVars {
  KvFdVars common;
  KtNat32 quality = 85;  // KI_CONTROL_JPEG_QUALITY
  KtNat32 smoothing = 0; // KI_CONTROL_JPEG_SMOOTHING
  KtDriver driver = nullptr;
  // writer, between image begin and image end
  jpeg_compress_struct info;
  KvJpError err;
  bool open = false;
  KvFdGammaRow gamma_row;
};

KvJpVars *kv_jp_vars() noexcept;

KtStatus kv_jp_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept;
KtStatus kv_jp_scan_rgb_nat8(KtNat32 y, const KtNat8 *pixels) noexcept;
KtStatus kv_jp_image_end() noexcept;
void kv_jp_write_release(KvJpVars &v) noexcept;
KtStatus kv_jp_input_test(KtImage *image) noexcept;
KtStatus kv_jp_input_data(KtImage *image) noexcept;

// The stdio source's file offset just past the bytes the library took (0
// for another source), and a seek of its file to an offset.
off_t kv_jp_indicate_file_position(j_decompress_ptr info) noexcept;
void kv_jp_set_file_position(j_decompress_ptr info, off_t offset) noexcept;

#endif
