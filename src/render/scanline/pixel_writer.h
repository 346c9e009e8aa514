// C++ only.
/*
** Pixel formats of a scan-line buffer: one pixel of colour into a row in
** a pixel format, and the background filler of the format. The ray-trace
** frame takes its writer from here when module 12 offers none.
*/
#ifndef KV_SL_PIXEL_WRITER_H
#define KV_SL_PIXEL_WRITER_H

#include "ki/types.h"

using KvPixelWriter = void *(*)(void *position, const KtFloat rgba[4]) noexcept;
using KvPixelFiller = void (*)(void *destination, KtNat32 count) noexcept;

// Bytes a pixel takes in the format: 3 for RGB nat8 and unknown formats,
// 12 for RGB float, 16 for RGBA float.
KtNat32 kv_sr_output_size(KtEnum format) noexcept;
// The writer for the format with the alpha given as rgba[3]: nat8 as
// kv_sl_colour_bytes, the float formats stored as they are.
KvPixelWriter kv_sl_pixel_writer(KtEnum format) noexcept;
// The module's converter of the format: reads three floats, takes alpha
// from the calling thread's shading globals; the clamped formats clamp to
// [0, 1]; unknown formats are RGB nat8.
KvPixelWriter kv_sl_converter(KtEnum format) noexcept;
// Writes count pixels from position as the module's converter of the
// format would, one call for the run: the colour, then the colour plus
// step, and so on (the colour is left stepped past the last pixel).
void kv_sl_convert_ramp(KtEnum format, void *position, KtFloat colour[3], const KtFloat step[3], KtInt32 count) noexcept;
// The filler of the format: the render's background bytes, or "Cb" (with
// alpha 0 in the RGBA formats).
KvPixelFiller kv_sl_filler(KtEnum format) noexcept;
// At most 0 (or not a number) gives 0, at least 1 gives 255, else
// (int)(c * 255 + 0.5).
void kv_sl_colour_bytes(const KtFloat colour[3], KtNat8 bytes[3]) noexcept;

#endif
