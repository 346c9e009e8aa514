/*
** Emulated driver operations: KiDriverCreate fills what a driver lacks
** with these, each built on operations the driver has, so renderers may
** send float and RGBA scan lines, world and screen points and lines and
** polylines to any driver. Each acts for the top driver of the calling
** thread's stack (the driver the public call pushed) and calls its fields
** directly.
**
** Workload: the scan conversions run once per scan line; their row buffer
** lives in the thread's context and only grows, so steady output does not
** allocate. Gamma costs three pow calls per pixel and runs only when the
** module's scan-gamma control asks for it; values are clamped to [0, 1]
** (NaN to 0) before the pow, and the gamma goes into the byte line only,
** never back into the caller's floats.
**
** Points are projected through the view module, reached late-bound
** through its call-backs: without views, projected points answer
** KI_STATUS_DRIVER_NOT_DONE.
*/
#include <cmath>
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/screen_buffer_ids.h"
#include "ki/view_ids.h"
#include "system/kit/cells.h"

namespace kv_id_emulations {

namespace {

// A buffer that cannot grow: the plain 6 of the emulations, without severity.
constexpr KtStatus kNoBuffer = KI_STATUS_NO_MEMORY & 0xFFu;

KvIdContext *vars() { return kv_id_vars(); }

// Grows the thread's conversion buffer; false when memory runs out (the old one stays).
bool row_buffer(KvIdContext *c, size_t bytes) {
  if (c->row_size >= bytes) return true;
  auto *grown = static_cast<KtNat8 *>(KiReallocate(c->row_buffer, bytes));
  if (!grown) return false;
  c->row_buffer = grown;
  c->row_size = bytes;
  return true;
}

bool point_buffer(KvIdContext *c, size_t points) {
  if (c->point_capacity >= points) return true;
  auto *grown = static_cast<KtInt32 *>(KiReallocate(c->point_buffer, points * 2 * sizeof(KtInt32)));
  if (!grown) return false;
  c->point_buffer = grown;
  c->point_capacity = points;
  return true;
}

// Common start of the scan conversions: the pixel count of the begun image.
KtStatus scan_count(KtDriver t, KtStatus empty, KtNat32 *count) {
  if (!t->image_begun) return KI_STATUS_DRIVER_NO_ANSWER;
  const int64_t n = static_cast<int64_t>(t->recorded_x_max) - t->recorded_x_min + 1;
  if (n <= 0) return empty;
  *count = static_cast<KtNat32>(n);
  return KI_STATUS_OK;
}

void set_module_flag(KtNat32 control, bool on) {
  KtData cell = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
  KiControlSet(control, &cell);
}

// Whether the float-to-byte conversion applies the driver's gamma, and which.
bool scan_gamma(KvIdContext *c, KtDriver t, KtFloat *gamma, bool *by_control) {
  *by_control = false;
  if (!c->scan_gamma) return false;
  KtData cap{};
  if (t->control_get(KI_CONTROL_DRIVER_CAPABILITY, &cap) != 0) return false;
  if (!(cap.value.n32 & KI_DRIVER_CAPABILITY_GAMMA)) {
    if (!(cap.value.n32 & KI_DRIVER_CAPABILITY_GAMMA_BY_CONTROL) || !c->gamma_output) return false;
    *by_control = true;
  }
  KtData g{};
  if (t->control_get(KI_CONTROL_DRIVER_GAMMA, &g) != 0 || !(g.value.f32 > 0.0f)) return false;
  *gamma = g.value.f32;
  return true;
}

// The power is taken in single precision: the result is stored as a float
// in any case, and powf is within an ulp of the rounded double power.
KtNat8 gamma_byte(KtFloat v, KtFloat inverse) {
  if (!(v > 0.0f)) return 0;  // NaN and negatives: pow would give NaN
  if (v >= 1.0f) return 255;
  return kv_id_to_nat8(std::pow(v, inverse));
}

// Floats of `stride` per pixel to three bytes, then scan RGB nat8.
KtStatus scan_float_to_rgb(KtNat32 row, const KtFloat *pixels, size_t stride, KtStatus empty) {
  KvIdContext *c = vars();
  if (!c || !pixels) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  KtNat32 n = 0;
  if (KtStatus s = scan_count(t, empty, &n)) return s;
  if (!row_buffer(c, size_t{n} * 3)) return kNoBuffer;
  KtFloat gamma = 1.0f;
  bool by_control = false;
  const bool apply = scan_gamma(c, t, &gamma, &by_control);
  KtNat8 *out = c->row_buffer;
  if (apply) {
    const KtFloat inverse = 1.0f / gamma;
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < 3; ++k) out[i * 3 + k] = gamma_byte(pixels[i * stride + k], inverse);
  } else {
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < 3; ++k) out[i * 3 + k] = kv_id_to_nat8(pixels[i * stride + k]);
  }
  if (!apply) return t->scan_rgb_nat8(row, out);
  // The driver would apply its gamma again: it sees 1.0 during the call.
  KtData one = kv_cell_float(1.0f), back = kv_cell_float(gamma);
  t->control_set(KI_CONTROL_DRIVER_GAMMA, &one);
  if (by_control) set_module_flag(KI_CONTROL_DRIVER_GAMMA_OUTPUT, false);
  const KtStatus s = t->scan_rgb_nat8(row, out);
  t->control_set(KI_CONTROL_DRIVER_GAMMA, &back);
  if (by_control) set_module_flag(KI_CONTROL_DRIVER_GAMMA_OUTPUT, true);
  return s;
}

using ScreenToImage = KtStatus (*)(const KtFloat *screen, KtInt32 pixel[2]);
using WorldToScreen = KtStatus (*)(const KtFloat *world, KtFloat screen[4]);

bool screen_to_image(const KtFloat *screen, KtInt32 pixel[2]) { return kv_id_screen_to_image(screen, pixel); }

bool world_to_image(const KtFloat *world, KtInt32 pixel[2]) {
  auto f = reinterpret_cast<WorldToScreen>(KiCallBackGet(KI_CALL_BACK_VIEW_PROJECT_WORLD_TO_SCREEN));
  KtFloat screen[4];
  return f && world && f(world, screen) == 0 && screen_to_image(screen, pixel);
}

}  // namespace

KtStatus colour_rgb_float_using_nat8(const KtFloat *rgb) noexcept {
  KvIdContext *c = vars();
  if (!c || !rgb) return KI_STATUS_FAIL;
  const KtNat8 bytes[3] = {kv_id_to_nat8(rgb[0]), kv_id_to_nat8(rgb[1]), kv_id_to_nat8(rgb[2])};
  return kv_id_top(c)->colour_rgb_nat8(bytes);
}

KtStatus bgcol_rgb_float_using_nat8(const KtFloat *rgb) noexcept {
  KvIdContext *c = vars();
  if (!c || !rgb) return KI_STATUS_FAIL;
  const KtNat8 bytes[3] = {kv_id_to_nat8(rgb[0]), kv_id_to_nat8(rgb[1]), kv_id_to_nat8(rgb[2])};
  return kv_id_top(c)->bg_colour_rgb_nat8(bytes);
}

KtStatus scan_rgb_float_using_nat8(KtNat32 row, const KtFloat *pixels) noexcept {
  return scan_float_to_rgb(row, pixels, 3, KI_STATUS_FAIL);
}

KtStatus scan_rgba_float_using_nat8(KtNat32 row, const KtFloat *pixels) noexcept {
  return scan_float_to_rgb(row, pixels, 4, KI_STATUS_DRIVER_NOT_DONE);
}

KtStatus scan_rgba_float_using_rgba_nat8(KtNat32 row, const KtFloat *pixels) noexcept {
  KvIdContext *c = vars();
  if (!c || !pixels) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  KtNat32 n = 0;
  if (KtStatus s = scan_count(t, KI_STATUS_DRIVER_NOT_DONE, &n)) return s;
  if (!row_buffer(c, size_t{n} * 4)) return kNoBuffer;
  for (size_t i = 0; i < size_t{n} * 4; ++i) c->row_buffer[i] = kv_id_to_nat8(pixels[i]);
  return t->scan_rgba_nat8(row, c->row_buffer);
}

KtStatus scan_rgba_nat8_using_nat8(KtNat32 row, const KtNat8 *pixels) noexcept {
  KvIdContext *c = vars();
  if (!c || !pixels) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  KtNat32 n = 0;
  if (KtStatus s = scan_count(t, KI_STATUS_DRIVER_NOT_DONE, &n)) return s;
  if (!row_buffer(c, size_t{n} * 3)) return kNoBuffer;
  for (size_t i = 0; i < n; ++i) std::memcpy(c->row_buffer + i * 3, pixels + i * 4, 3);
  return t->scan_rgb_nat8(row, c->row_buffer);
}

KtStatus point2_using_line2(KV_ID_POINT p) noexcept {
  KvIdContext *c = vars();
  return c ? kv_id_top(c)->line2(p, p) : KI_STATUS_FAIL;
}

KtStatus point3_using_point2(KV_ID_WORLD p) noexcept {
  KvIdContext *c = vars();
  KtInt32 at[2];
  if (!c) return KI_STATUS_FAIL;
  return world_to_image(p, at) ? kv_id_top(c)->point2(at) : KI_STATUS_DRIVER_NOT_DONE;
}

KtStatus point4_using_point2(KV_ID_SCREEN p) noexcept {
  KvIdContext *c = vars();
  KtInt32 at[2];
  if (!c) return KI_STATUS_FAIL;
  return screen_to_image(p, at) ? kv_id_top(c)->point2(at) : KI_STATUS_DRIVER_NOT_DONE;
}

KtStatus line3_using_line2(KV_ID_WORLD a, KV_ID_WORLD b) noexcept {
  KvIdContext *c = vars();
  KtInt32 from[2], to[2];
  if (!c) return KI_STATUS_FAIL;
  return world_to_image(a, from) && world_to_image(b, to) ? kv_id_top(c)->line2(from, to) : KI_STATUS_DRIVER_NOT_DONE;
}

KtStatus line4_using_line2(KV_ID_SCREEN a, KV_ID_SCREEN b) noexcept {
  KvIdContext *c = vars();
  KtInt32 from[2], to[2];
  if (!c) return KI_STATUS_FAIL;
  return screen_to_image(a, from) && screen_to_image(b, to) ? kv_id_top(c)->line2(from, to)
                                                            : KI_STATUS_DRIVER_NOT_DONE;
}

KtStatus line2_using_image_primitive(KV_ID_POINT a, KV_ID_POINT b) noexcept {
  KvIdContext *c = vars();
  if (!c) return KI_STATUS_FAIL;
  const KtInt32 *ends[2] = {a, b};
  const void *data[2] = {ends, nullptr};
  return kv_id_top(c)->image_primitive(KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_IMAGE_POINTS, 2, data);
}

KtStatus image_primitive_using_line2(KtNat32 type, KtNat32 count, const void *data) noexcept {
  KvIdContext *c = vars();
  if (!c) return KI_STATUS_FAIL;
  if ((type & KI_DRIVER_PRIMITIVE_KIND) != KI_DRIVER_PRIMITIVE_POLYLINE) return KI_STATUS_DRIVER_NOT_DONE;
  if (!point_buffer(c, size_t{count} + 1)) return kNoBuffer;
  KtInt32 *pts = c->point_buffer;
  if (!(type & (KI_DRIVER_PRIMITIVE_IMAGE_POINTS | KI_DRIVER_PRIMITIVE_SCREEN_POINTS))) return KI_STATUS_DRIVER_NOT_DONE;
  if (KtStatus s = kv_id_primitive_points(type, count, data, pts)) return s;
  KtDriver t = kv_id_top(c);
  KtStatus s = 0;
  for (KtNat32 i = 1; i < count; ++i) s |= t->line2(pts + 2 * (i - 1), pts + 2 * i);
  return s;
}

KtStatus edge_flag_using_colour_rgb_nat8(KtNat32 flag) noexcept {
  KvIdContext *c = vars();
  if (!c) return KI_STATUS_FAIL;
  static const KtNat8 kBlack[3] = {0, 0, 0}, kGrey[3] = {128, 128, 128};
  return kv_id_top(c)->colour_rgb_nat8(flag & 0x6u ? kBlack : kGrey);
}

KtStatus primitive_begin_set_flag(KtNat32 word) noexcept {
  KvIdContext *c = vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  return t->saved_primitive_begin ? t->saved_primitive_begin(word) : KI_STATUS_OK;
}

KtStatus primitive_begin_default(KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus primitive_end_default() noexcept { return KI_STATUS_OK; }

KtStatus default_reset() noexcept {
  KvIdContext *c = vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  if (!kv_id_push_driver(c, t)) return KI_STATUS_FAIL;
  KtStatus s = t->display_end();
  s |= t->display_begin();
  kv_id_pop_driver(c);
  return s;
}

}  // namespace kv_id_emulations

// The recording image begin: keeps the bounds, then the driver's own begin.
KtStatus kv_id_image_begin(KtNat32 x_min, KtNat32 x_max, KtNat32 y_min, KtNat32 y_max) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver t = kv_id_top(c);
  for (KtDriver d : {t, kv_id_top_record(c)}) {
    d->recorded_x_min = static_cast<KtInt32>(x_min);
    d->recorded_x_max = static_cast<KtInt32>(x_max);
    d->recorded_y_min = static_cast<KtInt32>(y_min);
    d->recorded_y_max = static_cast<KtInt32>(y_max);
    d->image_begun = 1;
  }
  return t->own_image_begin ? t->own_image_begin(x_min, x_max, y_min, y_max) : KI_STATUS_DRIVER_NOT_DONE;
}

void kv_id_pass_through(bool on) noexcept {
  if (KiModuleIsInitialised(KI_MODULE_SCREEN_BUFFER, 0) != 0) return;  // no screen buffers: nothing to tell
  KtData cell = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
  KiControlSet(KI_CONTROL_SCRBUF_FORWARD_ONLY, &cell);
}

bool kv_id_screen_to_image(const KtFloat *screen, KtInt32 pixel[2]) noexcept {
  auto f = reinterpret_cast<KtStatus (*)(const KtFloat *, KtInt32 *)>(KiCallBackGet(KI_CALL_BACK_VIEW_PROJECT_SCREEN_TO_IMAGE));
  return f && screen && f(screen, pixel) == 0;
}

KtStatus kv_id_primitive_points(KtNat32 type, KtNat32 count, const void *data, KtInt32 *points) noexcept {
  auto record = static_cast<const KtImagePrimitiveData *>(data);
  if (type & KI_DRIVER_PRIMITIVE_SCREEN_POINTS) {
    if (count && (!record || !record->screen_vertices)) return KI_STATUS_BAD_ARGUMENT;
    for (KtNat32 i = 0; i < count; ++i)
      if (!kv_id_screen_to_image(record->screen_vertices[i], points + 2 * i)) return KI_STATUS_DRIVER_NOT_DONE;
    return KI_STATUS_OK;
  }
  if (count && (!record || !record->image_vertices)) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 i = 0; i < count; ++i) {
    if (!record->image_vertices[i]) return KI_STATUS_BAD_ARGUMENT;
    std::memcpy(points + 2 * i, record->image_vertices[i], 2 * sizeof(KtInt32));
  }
  return KI_STATUS_OK;
}
