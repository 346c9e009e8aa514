// C++ only.
/*
** The standard renderer's pixel writer, as far as the ray tracers need it
** while the renderer itself is absent: one pixel of colour and alpha into
** a scan-line buffer in a pixel format. Included by the ray-trace frame.
*/
#ifndef KV_SL_PIXEL_WRITER_H
#define KV_SL_PIXEL_WRITER_H

#include "ki/types.h"

using KvPixelWriter = void *(*)(void *position, const KtFloat rgba[4]) noexcept;

// Bytes a pixel takes in the format: 3 for RGB nat8 and unknown formats,
// 12 for RGB float, 16 for RGBA float.
KtNat32 kv_sl_pixel_bytes(KtEnum format) noexcept;
// The writer for the format: nat8 rounds the colour clamped to [0, 1]
// (not-a-number as 0); the float formats store it as it is.
KvPixelWriter kv_sl_pixel_writer(KtEnum format) noexcept;

#endif
