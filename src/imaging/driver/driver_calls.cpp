/*
** The public driver calls. Every one takes a driver (null: the calling
** thread's current-driver copy), pushes it on the thread's driver stack,
** runs one operation field and pops; KI_STATUS_DRIVER_STACK_FAILED when
** the push fails. The plain ones are generated from the operation list;
** those written here add work of their own: the text lock around text
** output, the file-position guard of input tests, pixel access around
** update and bit block transfer, the channel-support check of channel
** images, packed line patterns, the byte gamma table, line clipping and the
** primary display's parameters.
**
** Who may call: any thread; each call works on the calling thread's
** context, only text output takes a lock shared by all threads.
*/
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/driver/driver_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/thread.h"
#include "system/kit/cells.h"

namespace {

// Runs the field of the driver as the driver in use.
template <auto Field, class R, class... A>
R run(KtDriver driver, R failed, A... args) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return failed;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return failed;
  auto f = d->*Field;
  R r = f ? f(args...) : static_cast<R>(KI_STATUS_DRIVER_NOT_DONE);
  kv_id_pop_driver(c);
  return r;
}

template <class R>
constexpr R kStackFailed = static_cast<R>(KI_STATUS_DRIVER_STACK_FAILED);

}  // namespace

#define KV_ID_CALL_rule(field, result, params, args, call)                                   \
  result call(KtDriver driver KV_ID_TAIL params) noexcept {                                  \
    return run<&_KtDriver::field, result>(driver, kStackFailed<result> KV_ID_TAIL args);     \
  }
#define KV_ID_CALL_own(field, result, params, args, call)
#define KV_ID_CALL_none(field, result, params, args, call)
#define KV_ID_CALL(suffix, field, result, params, args, call, wrap, ...) \
  KV_ID_CALL_##wrap(field, result, params, args, call)
KV_ID_DRIVER_OPS(KV_ID_CALL)
#undef KV_ID_CALL

// ---- calls with more to them ----

KtStatus KiDriverTextOutput(KtDriver driver, const char *text) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !text) return KI_STATUS_BAD_ARGUMENT;
  KtDriver d = driver ? driver : &c->copy;
  const bool push = c->text_push;
  if (push && !kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  KtLock lock = c->shared->text_lock;
  KtStatus locking = 0;
  if (lock) KiThreadDebugLock(lock, &locking);
  KtStatus s = d->text_output ? d->text_output(text) : KI_STATUS_DRIVER_NOT_DONE;
  if (lock) {
    KtStatus unlocking = 0;
    KiThreadDebugUnlock(lock, &unlocking);
    if (unlocking) s |= KI_STATUS_FAIL;
  }
  if (push) kv_id_pop_driver(c);
  return s;
}

KtInt32 KiDriverTextInput(KtDriver driver, char *buffer, KtNat32 size) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return -1;
  KtDriver d = driver ? driver : &c->copy;
  if (!d->text_input) return -1;
  if (!c->text_push) return d->text_input(buffer, size);
  if (!kv_id_push_driver(c, d)) return static_cast<KtInt32>(KI_STATUS_DRIVER_STACK_FAILED);
  const KtInt32 n = d->text_input(buffer, size);
  kv_id_pop_driver(c);
  return n;
}

KtStatus kv_id_driver_input_test(KtDriver d, KtImage *image) noexcept {
  if (!d->input_test) return KI_STATUS_OK;  // a driver without a test accepts every file
  // Testing never moves the file: the next driver tests from the same place.
  FILE *file = image ? image->FilePtr : nullptr;
  const long at = file ? std::ftell(file) : -1;
  const KtStatus s = d->input_test(image);
  if (file && at >= 0) std::fseek(file, at, SEEK_SET);
  return s;
}

KtStatus KiDriverInputTest(KtDriver driver, KtImage *image) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  const KtStatus s = kv_id_driver_input_test(d, image);
  kv_id_pop_driver(c);
  return s;
}

namespace {

// The operation between KiImageDataBegin and KiImageDataEnd of the image.
template <auto Field, class R>
R with_pixels(KtDriver driver, KtImage *image, R failed) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return failed;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return failed;
  if (image) KiImageDataBegin(image);
  R r = (d->*Field)(image);
  if (image) KiImageDataEnd(image);
  kv_id_pop_driver(c);
  return r;
}

}  // namespace

KtStatus KiDriverUpdate(KtDriver driver, KtImage *image) noexcept {
  return with_pixels<&_KtDriver::update, KtStatus>(driver, image, KI_STATUS_DRIVER_STACK_FAILED);
}

KtImage *KiDriverBitBlt(KtDriver driver, KtImage *image) noexcept {
  return with_pixels<&_KtDriver::bit_blt, KtImage *>(driver, image, nullptr);
}

KtStatus KiDriverChannelSupported(KtDriver driver, KtNat32 kind, KtBoolean *supported) noexcept {
  if (supported) *supported = KI_FALSE;
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  const KtNat32 answer = d->channel_supported ? d->channel_supported(kind) : 0;
  kv_id_pop_driver(c);
  if (supported) *supported = answer ? KI_TRUE : KI_FALSE;
  return KI_STATUS_OK;
}

namespace {

// A channel call with a channel to check runs only for a kind the driver
// supports; otherwise it does nothing and answers 0.
template <auto Field, class... A>
KtStatus channel_call(KtDriver driver, bool check, KtNat32 kind, A... args) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver d = driver ? driver : &c->copy;
  if (!kv_id_push_driver(c, d)) return KI_STATUS_DRIVER_STACK_FAILED;
  KtStatus s = 0;
  if (!check || (d->channel_supported && d->channel_supported(kind))) s = (d->*Field)(args...);
  kv_id_pop_driver(c);
  return s;
}

}  // namespace

KtStatus KiDriverImageBeginExt(KtDriver driver, const KtDriverChannelDesc *desc, KtDriverChannelHandle **check) noexcept {
  if (!desc) return KI_STATUS_BAD_ARGUMENT;
  return channel_call<&_KtDriver::channel_image_begin>(driver, check != nullptr, desc->channel, desc, check);
}

KtStatus KiDriverImageEndExt(KtDriver driver, KtDriverChannelHandle *channel) noexcept {
  return channel_call<&_KtDriver::channel_image_end>(driver, channel != nullptr, channel ? channel->channel : 0,
                                                      channel);
}

KtStatus KiDriverImageExt(KtDriver driver, KtDriverChannelHandle *channel, KtInt32 x, KtInt32 y, KtNat32 width,
                          KtNat32 rows, const void *pixels) noexcept {
  return channel_call<&_KtDriver::channel_scan>(driver, channel != nullptr, channel ? channel->channel : 0, channel,
                                                 x, y, width, rows, pixels);
}

// ---- line patterns ----

KtStatus KiDriverPackedLinePattern(KtDriver driver, KtNat32 pattern, KtFloat scale) noexcept {
  KtFloat dashes[34];
  KtInt32 pairs = 0;
  const KtFloat *list = nullptr;
  if (pattern == 0xFFFFFFFFu) {
    pairs = -1;
  } else if (pattern != 0) {
    while (!(pattern & 1u)) pattern >>= 1;
    const KtFloat unit = scale * 0.03125f;
    KtNat32 n = 0, offs_then_on = 0;
    KtNat32 bit = 0;
    bool on = true;
    while (bit < 32) {  // runs of equal bits from the lowest, starting with an on run
      KtNat32 run = 0;
      while (bit < 32 && (((pattern >> bit) & 1u) != 0) == on) ++run, ++bit;
      if (!on && bit < 32) ++offs_then_on;
      dashes[n++] = static_cast<KtFloat>(run) * unit;
      on = !on;
    }
    if (!on && n > 1) dashes[n++] = dashes[1];  // the list ended on an on run: close it with the first off run
    pairs = static_cast<KtInt32>(offs_then_on + 1);
    list = dashes;
  }
  return run<&_KtDriver::line_pattern, KtStatus>(driver, kStackFailed<KtStatus>, list, pairs);
}

// ---- line clipping ----

namespace {

// The record holding the clip rectangle: the top driver, or the current
// driver when the top is the current-driver copy.
KtDriver clip_record(KvIdContext *c) { return kv_id_top_record(c); }

}  // namespace

KtStatus KiDriverInitLineClip(KtInt32 x_min, KtInt32 x_max, KtInt32 y_min, KtInt32 y_max) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c) return KI_STATUS_FAIL;
  KtDriver d = clip_record(c);
  d->clip_x_min = x_min;
  d->clip_x_max = x_max;
  d->clip_y_min = y_min;
  d->clip_y_max = y_max;
  return KI_STATUS_OK;
}

// Liang-Barsky with every difference, ratio and product in double: image
// points span the whole 32-bit range, whose differences overflow 32 bits
// and lose whole pixels in a float. Products truncated toward zero; a
// clipped end lies between the given ends, so it fits 32 bits again.
KtInt32 KiDriverLineClip(KtInt32 *p0, KtInt32 *p1) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !p0 || !p1) return 0;
  const KtDriver d = clip_record(c);
  const double x0 = p0[0], y0 = p0[1];
  const double dx = double(p1[0]) - x0, dy = double(p1[1]) - y0;
  if (dx == 0.0 && dy == 0.0 && x0 >= d->clip_x_min && x0 <= d->clip_x_max && y0 >= d->clip_y_min &&
      y0 <= d->clip_y_max)
    return 1;
  double t_entering = 0.0, t_leaving = 1.0;
  const double edges[4][2] = {{dx, double(d->clip_x_min) - x0},
                              {-dx, x0 - double(d->clip_x_max)},
                              {dy, double(d->clip_y_min) - y0},
                              {-dy, y0 - double(d->clip_y_max)}};
  for (const auto &[p, q] : edges) {
    if (p > 0.0) {
      const double r = q / p;
      if (r > t_leaving) return 0;
      if (r > t_entering) t_entering = r;
    } else if (p < 0.0) {
      const double r = q / p;
      if (t_entering > r) return 0;
      if (r < t_leaving) t_leaving = r;
    } else if (q > 0.0) {
      return 0;
    }
  }
  if (t_leaving < 1.0) {
    p1[0] = static_cast<KtInt32>(x0 + std::trunc(dx * t_leaving));
    p1[1] = static_cast<KtInt32>(y0 + std::trunc(dy * t_leaving));
  }
  if (t_entering > 0.0) {
    p0[0] = static_cast<KtInt32>(x0 + std::trunc(dx * t_entering));
    p0[1] = static_cast<KtInt32>(y0 + std::trunc(dy * t_entering));
  }
  return 1;
}

// ---- byte gamma ----

KtStatus KvDriverScanlineApplyGammaNat8(KtNat8 *out, const KtNat8 *in, KtNat32 count, KtNat32 stride,
                                        KtFloat gamma) noexcept {
  KvIdContext *c = kv_id_vars();
  if (!c || !out || !in || stride <= 2) return KI_STATUS_OK;
  const float built = c->table_gamma;
  if (!(std::fabs(built - gamma) < 1e-6f * (std::fabs(built) + std::fabs(gamma) + 1.0f))) {
    for (int i = 0; i < 256; ++i) {
      const float v = std::pow(static_cast<float>(i) * 0.003921569f, 1.0f / gamma);
      c->gamma_table[i] = v > 1.0f ? 255 : !(v > 0.0f) ? 0 : static_cast<KtNat8>(v * 255.0f);
    }
    c->table_gamma = gamma;
  }
  for (KtNat32 i = 0; i < count; ++i)
    for (int k = 0; k < 3; ++k) out[size_t{i} * stride + k] = c->gamma_table[in[size_t{i} * stride + k]];
  return KI_STATUS_OK;
}

// ---- size ----

KtStatus KiDriverResizeNotify(KtNat32 width, KtNat32 height) noexcept {
  KtData w = kv_cell_nat32(width), h = kv_cell_nat32(height);
  KiControlSet(KI_CONTROL_DRIVER_WIDTH, &w);
  KiControlSet(KI_CONTROL_DRIVER_HEIGHT, &h);
  return KI_STATUS_OK;
}

// ---- display parameters ----

namespace {

bool display_published(KvIdShared *s) noexcept {
  std::lock_guard<std::mutex> hold(s->lock);
  return s->display.valid != 0;
}

}  // namespace

KtStatus kv_id_get_display_parameters() noexcept {
  KvIdShared *s = kv_id_shared();
  if (!s) return KI_STATUS_FAIL;
  if (display_published(s)) return KI_STATUS_OK;
  KtDriver d;
  KtNat32 enabled;
  {
    std::lock_guard<std::mutex> hold(s->lock);
    d = s->primary_display;
    enabled = d ? d->enabled : 0;
  }
  if (!d) {
    kv_id_report(KI_STATUS_DEBUG, KV_ID_DIAG_NO_PRIMARY_DISPLAY);
    return KI_STATUS_FAIL;
  }
  // A display not in use publishes when its display is begun once.
  KtStatus status = KI_STATUS_OK;
  if (!enabled) {
    status |= d->display_begin ? d->display_begin() : KI_STATUS_OK;
    status |= d->display_end ? d->display_end() : KI_STATUS_OK;
  }
  if (!display_published(s)) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, KV_ID_DIAG_NO_DISPLAY_PARAMETERS, KI_MODULE_DRIVER);
    KiDiagnosticString(d->name ? d->name : "");
    KiDiagnosticEnd();
    status |= KI_STATUS_FAIL;
  }
  return status;
}
