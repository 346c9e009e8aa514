/*
** Private to the OpenEXR file driver module (157, "kidrvexr"): its state
** record and the file and memory functions that its operations share.
**
** The writer keeps the image as the library's RGBA halves (4 a pixel, 8
** bytes), each scan line converted as it lands (clamped above at the
** largest half); image end makes the rows that never came black and hands
** the halves to the library's RGBA files whole, with no further copy. The readers open the library's RGBA input file only after
** the header tests accepted the header at the stream's position; every
** call makes and releases its own library objects and catches every
** exception, so the memory functions may run on a worker while the main
** thread writes a file. The writer's record is one image at a time from
** one thread: it is unguarded.
** C++ only; included by the module's files.
*/
#ifndef KV_EX_EXR_PRIVATE_H
#define KV_EX_EXR_PRIVATE_H

#include <cstdio>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/frame/file_driver.h"
#include "ki/types.h"

struct KvExVars {
  KvFdVars common;
  KtInt32 x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  KtNat16 *halves = nullptr;  // width x height RGBA halves, top row first, while an image is written
  KtNat8 *arrived = nullptr;  // a byte a row: 1 once a scan line filled it
  KtNat32 compression = 4;    // KI_CONTROL_DRIVER_COMPRESSION (engine value)
  KtNat32 channels = 0;       // KI_CONTROL_EXR_CHANNELS
  KtNat32 storage = 0;        // KI_CONTROL_EXR_STORAGE
  KtNat32 tile_width = 100, tile_height = 100;
  KtDriver driver = nullptr;
};

// The module's record; null while the module is down.
KvExVars *kv_ex_vars() noexcept;

// ---- the file functions (exr_codec.cpp); 0 or KI_STATUS_EXR_FAILED ----
// Pixels are three floats a pixel, rows of `stride` floats, top row first.
KtStatus ex_testRGBAfile(FILE *file, KtNat32 *width, KtNat32 *height) noexcept;
KtStatus ex_readRGBAfile(FILE *file, KtNat32 width, KtNat32 height, KtFloat *pixels, size_t stride,
                         KtNat32 *layout) noexcept;
// Scan lines as halves: n pixels of three floats, `stride` floats apart,
// into n RGBA halves (alpha 1, never written); a black row of n.
void ex_floats_to_halves(const KtFloat *in, size_t stride, size_t n, KtNat16 *out) noexcept;
void ex_black_halves(size_t n, KtNat16 *out) noexcept;
// The same writes from width x height RGBA halves, top row first.
KtStatus ex_write_halves_file(FILE *file, KtNat32 width, KtNat32 height, const KtNat16 *halves, KtNat32 compression,
                              KtNat32 channels) noexcept;
KtStatus ex_write_halves_tiled_file(FILE *file, KtNat32 width, KtNat32 height, const KtNat16 *halves,
                                    KtNat32 compression, KtNat32 channels, KtNat32 tile_width,
                                    KtNat32 tile_height) noexcept;
// The same on a file the library opens by name.
KtStatus ex_testRGBA(const char *name, KtNat32 *width, KtNat32 *height) noexcept;
KtStatus ex_readRGBA(const char *name, KtNat32 width, KtNat32 height, KtFloat *pixels, size_t stride,
                     KtNat32 *layout) noexcept;
KtStatus ex_writeRGBA(const char *name, KtNat32 width, KtNat32 height, const KtFloat *pixels, KtNat32 compression,
                      KtNat32 channels) noexcept;

// Input data: the image's file at its position into its pixels, its
// "EnvironmentLayout" and codec id set.
KtStatus kv_ex_read_image(KtImage *image) noexcept;

// Sets the library's size limits from the frame's caps (process-wide).
void kv_ex_set_limits() noexcept;

#endif
