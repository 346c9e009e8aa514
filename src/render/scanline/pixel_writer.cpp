/*
** The five pixel formats of a scan-line buffer: bytes per pixel, the
** converter of one shaded colour and the background filler (see
** pixel_writer.h). Converters are pure but for the alpha they read from
** the calling thread's shading globals; fillers read the background of
** the render in progress. Any thread.
*/
#include "render/scanline/pixel_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/standard_renderer_ids.h"
#include "ki/shading.h"
#include "render/scanline/scanline_private.h"

namespace {

// NaN becomes 0, as in kv_sl_colour_bytes, and an infinity goes to the nearer bound.
KtFloat clamp01(KtFloat c) noexcept { return std::isnan(c) ? 0.0f : std::fmin(std::fmax(c, 0.0f), 1.0f); }
// A thread without shading globals writes opaque pixels, alpha 1.
KtFloat thread_alpha() noexcept {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  return g ? g->alpha : 1.0f;
}

// Like the other writers, returns the address just past its pixel, which ramp passes to the next
// call.
void *write_rgb_nat8(void *position, const KtFloat colour[4]) noexcept {
  kv_sl_colour_bytes(colour, static_cast<KtNat8 *>(position));
  return static_cast<KtNat8 *>(position) + 3;
}
// Values outside [0, 1] and NaN are stored unchanged; memcpy asks no float alignment of position.
void *write_rgb_float(void *position, const KtFloat colour[4]) noexcept {
  std::memcpy(position, colour, 3 * sizeof(KtFloat));
  return static_cast<KtNat8 *>(position) + 3 * sizeof(KtFloat);
}
void *write_rgb_clamped(void *position, const KtFloat colour[4]) noexcept {
  const KtFloat c[3] = {clamp01(colour[0]), clamp01(colour[1]), clamp01(colour[2])};
  return write_rgb_float(position, c);
}
// Alpha is clamped along with the colour, and colour[3] is not read.
void *write_rgba_clamped(void *position, const KtFloat colour[4]) noexcept {
  const KtFloat c[4] = {clamp01(colour[0]), clamp01(colour[1]), clamp01(colour[2]), clamp01(thread_alpha())};
  std::memcpy(position, c, sizeof c);
  return static_cast<KtNat8 *>(position) + sizeof c;
}
// Must not read colour[3]: ramp passes an array of only three floats. For the same reason
// write_rgba_given cannot serve as a ramp writer.
void *write_rgba_float(void *position, const KtFloat colour[4]) noexcept {
  const KtFloat c[4] = {colour[0], colour[1], colour[2], thread_alpha()};
  std::memcpy(position, c, sizeof c);
  return static_cast<KtNat8 *>(position) + sizeof c;
}
// The ray tracers' writer without a module: alpha from the caller.
void *write_rgba_given(void *position, const KtFloat rgba[4]) noexcept {
  std::memcpy(position, rgba, 4 * sizeof(KtFloat));
  return static_cast<KtNat8 *>(position) + 4 * sizeof(KtFloat);
}

// Steps the colour after every pixel, the last included: 0.25 with step 0.125 and count 2 writes
// 0.25 and 0.375 and leaves 0.5. A count of 0 or less writes nothing and leaves the colour alone.
template <class Write>
void ramp(Write write, void *at, KtFloat c[3], const KtFloat step[3], KtInt32 count) noexcept {
  for (KtInt32 x = 0; x < count; ++x) {
    at = write(at, c);
    for (int i = 0; i < 3; ++i) c[i] += step[i];
  }
}

// count copies of a pixel of `size` bytes: the first written, then the
// filled part copied onto the rest, doubling.
void repeat(void *destination, const void *pixel, size_t size, KtNat32 count) noexcept {
  // Without this test the first copy below would write a pixel into an empty run.
  if (!count) return;
  auto *p = static_cast<KtNat8 *>(destination);
  std::memcpy(p, pixel, size);
  const size_t total = size * count;
  for (size_t done = size; done < total;) {
    // A copy is never longer than the filled part, so source and destination cannot overlap. Five
    // 12-byte pixels (total 60) grow 12, 24, 48, then the last copy is cut to 12 bytes.
    const size_t n = std::min(done, total - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}

void fill_bytes(void *destination, KtNat32 count) noexcept {
  repeat(destination, kv_sr_vars()->background_bytes, 3, count);
}
// The result points into the globals or at a static array, so it outlives the call. Black stands
// in while there is no record or it has no globals.
const KtFloat *background_colour() noexcept {
  static constexpr KtFloat kBlack[3] = {0, 0, 0};
  const KtStandardRendererVars *v = kv_sr_vars();
  return v && v->g ? v->g->Cb : kBlack;
}
void fill_rgb(void *destination, KtNat32 count) noexcept {
  repeat(destination, background_colour(), 3 * sizeof(KtFloat), count);
}
void fill_rgba(void *destination, KtNat32 count) noexcept {
  const KtFloat *cb = background_colour();
  const KtFloat c[4] = {cb[0], cb[1], cb[2], 0.0f};
  repeat(destination, c, sizeof c, count);
}

}  // namespace

void kv_sl_colour_bytes(const KtFloat colour[3], KtNat8 bytes[3]) noexcept {
  for (int i = 0; i < 3; ++i) {
    const KtFloat c = colour[i];
    // The negated comparison is what sends NaN to 0. Testing for 1 before the cast keeps large
    // values and infinity out of the integer conversion. 0.5 gives 127.5 + 0.5, so 128.
    bytes[i] = !(c > 0.0f) ? 0 : c >= 1.0f ? 255 : static_cast<KtNat8>(static_cast<int>(c * 255.0f + 0.5f));
  }
}

// These sizes must equal the advance of the writers: kv_sr_tables_initialise allocates the scan
// buffer as width times this. They also select the writer in kv_sl_pixel_writer and the filler in
// kv_sl_filler.
KtNat32 kv_sr_output_size(KtEnum format) noexcept {
  switch (format) {
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT: case KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED: return 12;
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED: case KI_SCAN_LINE_PIXEL_RGBA_FLOAT: return 16;
    default: return 3;
  }
}

// Choosing by size gives clamped and unclamped formats the same writer, so nothing is clamped
// here.
KvPixelWriter kv_sl_pixel_writer(KtEnum format) noexcept {
  switch (kv_sr_output_size(format)) {
    case 12: return write_rgb_float;
    case 16: return write_rgba_given;
    default: return write_rgb_nat8;
  }
}

// Switches on the format itself, since a clamped format has the same size as its unclamped one.
KvPixelWriter kv_sl_converter(KtEnum format) noexcept {
  switch (format) {
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT: return write_rgb_float;
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED: return write_rgb_clamped;
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED: return write_rgba_clamped;
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT: return write_rgba_float;
    default: return write_rgb_nat8;
  }
}

// The format is tested once per run, not per pixel. The cases must pair formats with writers
// exactly as kv_sl_converter does.
void kv_sl_convert_ramp(KtEnum format, void *position, KtFloat colour[3], const KtFloat step[3], KtInt32 count) noexcept {
  switch (format) {
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT: return ramp(write_rgb_float, position, colour, step, count);
    case KI_SCAN_LINE_PIXEL_RGB_FLOAT_CLAMPED: return ramp(write_rgb_clamped, position, colour, step, count);
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT_CLAMPED: return ramp(write_rgba_clamped, position, colour, step, count);
    case KI_SCAN_LINE_PIXEL_RGBA_FLOAT: return ramp(write_rgba_float, position, colour, step, count);
    default: return ramp(write_rgb_nat8, position, colour, step, count);
  }
}

// Clamped float formats share the plain fillers, so their background is "Cb" unclamped.
KvPixelFiller kv_sl_filler(KtEnum format) noexcept {
  switch (kv_sr_output_size(format)) {
    case 12: return fill_rgb;
    case 16: return fill_rgba;
    default: return fill_bytes;
  }
}
