/*
** Private to the PNG file driver module (168, "kidrvpng"): its one state
** record, the libpng writer behind its operations (png_write.cpp) and the
** libpng reader (png_read.cpp), which keeps its read state per call. The
** module file owns the record; the writer reaches it only as an argument.
** One image at a time, from one thread: nothing here is guarded.
*/
#ifndef KV_PV_PNG_PRIVATE_H
#define KV_PV_PNG_PRIVATE_H

#include <sys/types.h>

#include <cstdio>

#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

struct png_struct_def;
struct png_info_def;

struct KvPvVars {
  KtNat8 display_begun = 0;
  KtNat8 open_images = 0;
  KvFdVars common;                     // the output stream and the gamma
  png_struct_def *png = nullptr;       // the image being written; null once libpng failed
  png_info_def *info = nullptr;
  KtNat32 width = 0, height = 0;
  KtNat32 rows_written = 0;
  bool failed = false;                 // a row or the stream failed: the image cannot be finished
  KvFdGammaRow gamma_row;              // while output gamma is on
  // reader: the file found on the texture path that the last input test
  // accepted (0, 0 for none), and the gamma of the last file read
  dev_t tested_device = 0;
  ino_t tested_inode = 0;
  KtFloat input_gamma = 1.0f;
};

// A libpng warning while reading (debug severity; the message).
constexpr KtInt32 kPvDiagLibraryMessage = 793;

// The module's record; null while the module is not initialised.
KvPvVars *kv_pv_vars() noexcept;

// Input test and input data (png_read.cpp): 0, KI_STATUS_FAIL for a file
// that is not PNG or that libpng refuses, KI_STATUS_PNG_WRITE_FAILED
// without an image.
KtStatus kv_pv_input_test(KtImage *image) noexcept;
KtStatus kv_pv_input_data(KtImage *image) noexcept;

// Opens an image of width x height on v.common.output: header written, gAMA
// only with output gamma on (v.gamma_row begun by the caller). 0, or KI_STATUS_PNG_WRITE_FAILED / KI_STATUS_NO_MEMORY
// with nothing left open.
KtStatus kv_pv_write_begin(KvPvVars &v, KtNat32 width, KtNat32 height) noexcept;
// Appends one row (3 bytes a pixel); a libpng or stream failure marks the image failed.
KtStatus kv_pv_write_row(KvPvVars &v, const KtNat8 *rgb) noexcept;
// Finishes the file and flushes the stream; always releases the image.
KtStatus kv_pv_write_end(KvPvVars &v) noexcept;
// Releases the image being written without finishing it.
void kv_pv_destroy_write_struct(KvPvVars &v) noexcept;

#endif
