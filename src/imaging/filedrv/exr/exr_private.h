/*
** Private to the OpenEXR file driver module (157, "kidrvexr"): its state
** record and the file and memory functions that its operations share.
**
** The writer buffers the image as floats (zero-filled at image begin, so a
** row that never arrives is black, not old heap) and writes it at image
** end through the library's RGBA files: halves, clamped above at the
** largest half. The readers open the library's RGBA input file only after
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
  KtFloat *pixels = nullptr;  // width x height RGB floats, top row first, while an image is written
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
KtStatus ex_writeRGBAfile(FILE *file, KtNat32 width, KtNat32 height, const KtFloat *pixels, KtNat32 compression,
                          KtNat32 channels) noexcept;
KtStatus ex_writeRGBATiledFile(FILE *file, KtNat32 width, KtNat32 height, const KtFloat *pixels, KtNat32 compression,
                               KtNat32 channels, KtNat32 tile_width, KtNat32 tile_height) noexcept;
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
