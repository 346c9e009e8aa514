/*
** Private to the Radiance picture file driver module (160, "kidrvhdr"):
** its writer's record and the readers the operations and the memory codec
** share.
**
** The record serves the writer alone: one image at a time from one
** thread, unguarded. Image begin copies the header of the controls for
** the image, so the output-gamma switch changes that copy and never the
** controls. Readers and the memory codec keep everything per call (their
** HdrIo and gamma tables on the stack), so a texture decoded on a worker
** and a file written on the main thread share nothing.
** C++ only; included by the module's files.
*/
#ifndef KV_HD_HDR_PRIVATE_H
#define KV_HD_HDR_PRIVATE_H

#include <cstdio>

#include "imaging/filedrv/frame/byte_io.h"
#include "imaging/filedrv/frame/file_driver.h"
#include "imaging/filedrv/hdr/hdr_format.h"
#include "ki/types.h"

struct KvHdVars {
  KvFdVars common;
  KtNat8 display_begun = 0;
  KtNat8 images_open = 0;
  KtNat8 *pixels = nullptr;   // width x height RGBE pixels in file order
  KtNat8 *arrived = nullptr;  // a byte per file row: 1 once a scan line stored it
  KtNat8 *row = nullptr;      // width x 4 bytes: one scan line's planes
  KtInt32 x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  KtNat32 compression = 1;    // KI_CONTROL_DRIVER_COMPRESSION
  KvHdHeader header;          // the controls' header
  KvHdHeader image_header;    // its copy for the image being written
  KtDriver driver = nullptr;
};

KvHdVars *kv_hd_vars() noexcept;

// Reads the stored scan lines after the header into the image's pixels
// (three floats a pixel, rows `stride` floats apart), placed by the
// header's directions, through the gamma tables when given.
KtStatus kv_hd_read_lines(const HdrIo &io, const KvHdHeader &header, KtFloat *pixels, size_t stride,
                          const KvHdGammaTables *tables) noexcept;

KtStatus kv_hd_input_test(KtImage *image) noexcept;
KtStatus kv_hd_input_data(KtImage *image) noexcept;

#endif
