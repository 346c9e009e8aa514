/*
** The per-thread image set-up of the ray-trace frame: KvRayTraceBegin and
** KvRayTraceEnd, the output function by pixel format, the oversampling
** reducers and the camera of the current view. Everything works on the
** calling thread's state; an image begun here is always ended by
** KvRayTraceEnd, whether or not a ray was traced.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/multi_thread.h"
#include "ki/shading.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "render/raytrace/core/frame/frame_private.h"
#include "render/scanline/pixel_writer.h"

namespace {

// Each thread has its own image state, so a worker's Begin and End never touch another thread's
// buffers; g_render is the one state they share.
thread_local KvRtThread t_thread;
KvRtRender g_render;

// These three adapters give the typed driver calls one common signature, so that a single output
// pointer can stand for any pixel format.
KtStatus scan_rgb_nat8(KtInt32 row, const void *pixels) noexcept {
  return KiDriverScanRGBNat8(nullptr, static_cast<KtNat32>(row), static_cast<const KtNat8 *>(pixels));
}
KtStatus scan_rgb_float(KtInt32 row, const void *pixels) noexcept {
  return KiDriverScanRGBFloat(nullptr, static_cast<KtNat32>(row), static_cast<const KtFloat *>(pixels));
}
KtStatus scan_rgba_float(KtInt32 row, const void *pixels) noexcept {
  return KiDriverScanRGBAFloat(nullptr, static_cast<KtNat32>(row), static_cast<const KtFloat *>(pixels));
}

// Sums s rendered pixels per output pixel into the accumulator; on the
// last rendered row of a group divides by s² and sends the output row.
// Components are Acc sums of In values; nat8 divides as integers.
template <class In, class Acc, int N>
KtStatus reduce(KtInt32 row, const void *pixels, KtMultiThreadLineFunc scan) noexcept {
  KvRtThread &t = t_thread;
  const KtNat32 s = t.oversampling;
  // Passes the row on unreduced when there is nothing to average, and also when Begin could not
  // allocate the accumulator.
  if (!t.accumulator || s < 2) return scan(row, pixels);
  auto *in = static_cast<In *>(const_cast<void *>(pixels));  // the thread's own scan-line buffer
  auto *acc = static_cast<Acc *>(t.accumulator);
  const KtInt32 width = t.unscaled_width;
  // Each output pixel gathers s neighbours: at s = 2, output pixel 1 takes rendered pixels 2 and
  // 3.
  for (KtInt32 i = 0; i < width; ++i)
    for (KtNat32 k = 0; k < s; ++k)
      for (int c = 0; c < N; ++c) acc[i * N + c] += static_cast<Acc>(in[(i * s + k) * N + c]);
  // At s = 2, row 6 is only summed and row 7 sends output row 3. This relies on a group's rows
  // arriving on the same thread and starting at a multiple of s.
  if (static_cast<KtNat32>(row) % s != s - 1) return KI_STATUS_OK;
  const Acc n = static_cast<Acc>(s * s);
  // The averages go back into the scan line, which is s times wider than needed, so the rendered
  // row is lost. Integer division drops the remainder: a sum of 1019 over 4 samples gives 254.
  for (KtInt32 i = 0; i < width * N; ++i) in[i] = static_cast<In>(acc[i] / n);
  // Cleared here because the next group adds onto whatever the accumulator holds.
  std::memset(acc, 0, sizeof(Acc) * static_cast<size_t>(width) * N);
  return scan(static_cast<KtInt32>(static_cast<KtNat32>(row) / s), in);
}

}  // namespace

// The reference is to the calling thread's own state; handed to another thread, it would still
// point at this one's.
KvRtThread &kv_rt_thread() noexcept { return t_thread; }
KvRtRender &kv_rt_render() noexcept { return g_render; }

extern "C" KtStatus kv_rt_scale_image_scan_rgb_nat8(KtInt32 row, const void *pixels) noexcept {
  return reduce<KtNat8, KtNat32, 3>(row, pixels, scan_rgb_nat8);  // 16 × 16 × 255 fits 16 bits only just: sum in 32
}
extern "C" KtStatus kv_rt_scale_image_scan_rgb_float(KtInt32 row, const void *pixels) noexcept {
  return reduce<KtFloat, KtFloat, 3>(row, pixels, scan_rgb_float);
}
extern "C" KtStatus kv_rt_scale_image_scan_rgba_float(KtInt32 row, const void *pixels) noexcept {
  return reduce<KtFloat, KtFloat, 4>(row, pixels, scan_rgba_float);
}

// A control that cannot be read yields the fallback, so callers need no error path of their own.
KtNat32 kv_rt_control_nat32(KtNat32 id, KtNat32 fallback) noexcept {
  KtData d{};
  return KiControlGet(id, &d) == KI_STATUS_OK ? d.value.n32 : fallback;
}

void *kv_rt_control_pointer(KtNat32 id) noexcept {
  KtData d{};
  return KiControlGet(id, &d) == KI_STATUS_OK ? d.value.ptr : nullptr;
}

KtStatus kv_rt_sticky_status() noexcept { return kv_rt_control_nat32(KI_CONTROL_RAY_CORE_STATUS, 0); }

void kv_rt_clear_sticky_status() noexcept {
  KtData d{};
  d.type = KI_TYPE_STATUS;
  KiControlSet(KI_CONTROL_RAY_CORE_STATUS, &d);  // no core: nothing to clear
}

KtInt32 *kv_rt_memory_state() noexcept {
  return static_cast<KtInt32 *>(kv_rt_control_pointer(KI_CONTROL_STANDARD_RENDERER_MEMORY));
}

// The output function follows from the pixel size: 12 bytes is float RGB, 16 float RGBA, and any
// other size byte RGB. It chooses the plain functions; Begin swaps in a reducer when oversampling,
// while the farmer keeps the plain one for rows its workers have already reduced.
KtStatus kv_rt_setup_output(KtNat32 *bytes_per_pixel, KvRtThread &t) noexcept {
  t.pixel_format = kv_rt_control_nat32(KI_CONTROL_SCAN_LINE_OUTPUT, KI_SCAN_LINE_PIXEL_RGB_NAT8);
  t.bytes_per_pixel = kv_sr_output_size(t.pixel_format);
  t.output = t.bytes_per_pixel == 12 ? scan_rgb_float : t.bytes_per_pixel == 16 ? scan_rgba_float : scan_rgb_nat8;
  if (bytes_per_pixel) *bytes_per_pixel = t.bytes_per_pixel;
  return KI_STATUS_OK;
}

namespace {

// The sub-image is x minimum, x maximum, y minimum, y maximum, with both maxima inclusive.
struct ViewFrame {
  KtNat32 width = 0, height = 0, sub[4] = {0, 0, 0, 0};
};

ViewFrame current_frame() noexcept {
  ViewFrame f;
  KtView view = KiViewGet();
  KiViewGetResolution(view, &f.width, &f.height, nullptr);
  KiViewGetSubImage(view, f.sub);
  // Maxima beyond the image are pulled back to the last pixel: with width 640, 65535 becomes 639.
  // The zero test stops the unsigned subtraction from wrapping.
  if (f.sub[1] >= f.width) f.sub[1] = f.width ? f.width - 1 : 0;  // evaluation clamps the maxima
  if (f.sub[3] >= f.height) f.sub[3] = f.height ? f.height - 1 : 0;
  return f;
}

}  // namespace

// Sets up this thread's image in a fixed order: view, buffers, screen mapping, then driver. Apart
// from the early return on a sticky status, it runs to the end and reports problems in the status,
// so KvRayTraceEnd is still needed after a failure.
extern "C" KtStatus KvRayTraceBegin(KtNat32 mode) noexcept {
  KvRtThread &t = t_thread;
  t.scan_line = nullptr;
  if (KtStatus sticky = kv_rt_sticky_status()) return sticky;
  KtStatus status = KI_STATUS_OK;
  // Copying, scaling, setting and evaluating must happen as one step, since evaluation resets the
  // camera shader that the view copies share.
  std::unique_lock<std::mutex> view_lock(kv_rt_render().view_lock);  // until the view is evaluated
  t.oversampling = kv_rt_control_nat32(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, 1);
  // A factor out of range turns oversampling off instead of being clamped: 20 becomes 1, not 16.
  if (t.oversampling < 1 || t.oversampling > 16) t.oversampling = 1;
  if (t.oversampling > 1) {
    t.saved_view = KiViewGet();
    // Must be read before the scaled view becomes current, or the width would come out s times too
    // large.
    const ViewFrame unscaled = current_frame();  // rows hold the sub-image's pixels only
    t.unscaled_width = static_cast<KtInt32>(unscaled.sub[1] - unscaled.sub[0] + 1);
    t.scaled_view = KiViewCopy(t.saved_view);
    if (!t.scaled_view || KiViewScaleImage(t.scaled_view, static_cast<KtInt32>(t.oversampling)) ||
        KiViewSet(t.scaled_view)) {
      // The scaled copy is dropped and the image goes on at one sample per pixel in the caller's
      // view, with the failure kept in the status.
      if (t.scaled_view) KiViewDestroy(t.scaled_view);
      t.scaled_view = t.saved_view = nullptr;
      t.oversampling = 1;
      status |= KI_STATUS_NO_MEMORY;
    }
  }
  status |= KiViewEvaluate(KiViewGet()) & ~KI_STATUS_FAIL;
  view_lock.unlock();
  // Read again because the current view may now be the scaled one; from here on sizes are in
  // rendered pixels.
  const ViewFrame f = current_frame();
  kv_rt_setup_output(nullptr, t);
  // Sized for the full image width, not the sub-image, and for at least one pixel, so an empty
  // view still asks for some memory.
  t.scan_line = static_cast<KtNat8 *>(KiAllocate(static_cast<size_t>(f.width ? f.width : 1) * t.bytes_per_pixel));
  if (!t.scan_line) status |= KI_STATUS_NO_MEMORY;
  // The farm's rows are output rows; a worker's geometry is the farmer's.
  const KtNat32 s = t.oversampling;
  if (!KiMultiThreadIsWorker())
    KiMultiThreadSetImageInfo(t.bytes_per_pixel, (f.sub[1] - f.sub[0] + 1) / s, (f.sub[3] - f.sub[2] + 1) / s);
  t.execution_mode = mode;
  t.eye_tracking = 1;
  t.eye_remaining = 1e20;
  t.screen_x_step = f.width ? 1.0f / static_cast<KtFloat>(f.width) : 0.0f;
  t.screen_y_step = f.height ? 1.0f / static_cast<KtFloat>(f.height) : 0.0f;
  // The half pixel puts samples at pixel centres: at width 640 and x minimum 0 the first is 0.5 /
  // 640 = 0.00078125.
  t.screen_x_start = (static_cast<KtFloat>(f.sub[0]) + 0.5f) * t.screen_x_step;
  t.screen_y_start = (static_cast<KtFloat>(f.sub[2]) + 0.5f) * t.screen_y_step;
  KiDriverImageType(nullptr, 2);
  if (s < 2) {
    status |= KiDriverImageBegin(nullptr, f.sub[0], f.sub[1], f.sub[2], f.sub[3]);
  } else {
    // The element size must match the sum type of the reducer chosen below: byte pixels are summed
    // in 32-bit integers, so they need four bytes per component.
    const size_t per_pixel = t.bytes_per_pixel == 16 ? 4 * sizeof(KtFloat)
                             : t.bytes_per_pixel == 12 ? 3 * sizeof(KtFloat) : 3 * sizeof(KtNat32);
    t.output = t.bytes_per_pixel == 16   ? kv_rt_scale_image_scan_rgba_float
               : t.bytes_per_pixel == 12 ? kv_rt_scale_image_scan_rgb_float
                                         : kv_rt_scale_image_scan_rgb_nat8;
    t.accumulator = KiAllocate(per_pixel * static_cast<size_t>(t.unscaled_width));
    if (t.accumulator) std::memset(t.accumulator, 0, per_pixel * static_cast<size_t>(t.unscaled_width));
    else status |= KI_STATUS_NO_MEMORY;  // rows then go out unreduced; Begin goes on
    // The driver is told output pixels: at s = 2, rendered columns 0 to 1279 become 0 to 639.
    status |= KiDriverImageBegin(nullptr, f.sub[0] / s, f.sub[1] / s, f.sub[2] / s, f.sub[3] / s);
  }
  t.begun = true;
  return status;
}

extern "C" KtStatus KvRayTraceEnd(void) noexcept {
  KvRtThread &t = t_thread;
  // Without a completed Begin there is nothing to undo, so a second call does no harm.
  if (!t.begun) return KI_STATUS_OK;
  KtStatus status = KiDriverImageEnd(nullptr);
  KiDeallocate(t.scan_line);
  t.scan_line = nullptr;
  if (t.oversampling > 1) {
    KiDeallocate(t.accumulator);
    t.accumulator = nullptr;
    // The caller's view is made current again before the scaled copy, current until now, is
    // destroyed.
    if (t.saved_view) KiViewSet(t.saved_view);
    if (t.scaled_view) KiViewDestroy(t.scaled_view);
    t.saved_view = t.scaled_view = nullptr;
  }
  t.oversampling = 1;
  t.execution_mode = 0;
  t.eye_tracking = 0;
  t.begun = false;
  return status;
}

extern "C" KtMultiThreadLineFunc KvRayTraceGetImageScanline(void) noexcept { return t_thread.output; }
extern "C" void *KvRayTraceGetImageBuffer(void) noexcept { return t_thread.scan_line; }

// Pixel i of a row lies at start + i * step, in fractions of the full image. With oversampling
// these are rendered pixels.
extern "C" void KvRayTraceGetScreenMapping(KtFloat start[2], KtFloat step[2]) noexcept {
  start[0] = t_thread.screen_x_start, start[1] = t_thread.screen_y_start;
  step[0] = t_thread.screen_x_step, step[1] = t_thread.screen_y_step;
}

// Screen x and y sit in the two words after v, as floats.
extern "C" void KvRayTraceSetScreenGlobals(KtFloat x, KtFloat y) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return;
  std::memcpy(&g->xi, &x, sizeof x);
  std::memcpy(&g->yi, &y, sizeof y);
}

// An installed writer takes precedence; otherwise the choice follows the pixel format that
// kv_rt_setup_output stored for this thread.
extern "C" KtRayTracePixelWriter KvRayTraceGetPixelWriter(void) noexcept {
  auto writer = reinterpret_cast<KtRayTracePixelWriter>(KiCallBackGet(KI_CALL_BACK_STANDARD_RENDERER_PIXEL_WRITER));
  return writer ? writer : reinterpret_cast<KtRayTracePixelWriter>(kv_sl_pixel_writer(t_thread.pixel_format));
}

extern "C" KtStatus KvRayTraceCameraSetup(KtRayTraceCamera *c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  *c = KtRayTraceCamera{};
  // Returns a pointer to the view's own values, or null if the parameter cannot be read;
  // everything needed is copied into the camera below.
  auto doubles = [](KtNat32 kind) -> const KtDouble * {
    KtData d{};
    return KiViewParamGet(kind, &d) == KI_STATUS_OK ? static_cast<const KtDouble *>(d.value.ptr) : nullptr;
  };
  KtData d{};
  if (KiViewParamGet(11, &d) == KI_STATUS_OK && d.value.ptr) c->perspective = *static_cast<KtEnum *>(d.value.ptr) == 2;
  const KtDouble *span = doubles(28), *corner = doubles(27), *eye = doubles(36), *dir = doubles(39),
                 *normal = doubles(42), *hither = doubles(40), *yon = doubles(41);
  KtNat32 width = 0, height = 0;
  KiViewGetResolution(KiViewGet(), &width, &height, nullptr);
  // All parameters are tested together before any is read, which also rules out dividing by a zero
  // resolution.
  if (!span || !corner || !eye || !dir || !normal || !hither || !yon || !width || !height) return KI_STATUS_FAIL;
  for (int i = 0; i < 3; ++i) {
    c->eye[i] = eye[i], c->direction[i] = dir[i], c->normal[i] = normal[i];
    // The spans cover the whole image, so dividing by the resolution gives the step for one pixel.
    c->x_step[i] = span[i] / width, c->y_step[i] = span[3 + i] / height;
  }
  c->hither = *hither, c->yon = *yon;
  if (c->perspective) {
    // Relative to the eye, so that KvRayTraceCameraVector yields a direction from the eye.
    for (int i = 0; i < 3; ++i) c->corner[i] = corner[i] - eye[i];
  } else {
    // Without perspective the corner stays a position, moved back along the view direction by one
    // unit measured along the normal. A cosine of 0.5 gives f = 2; at 0.001 or less f is held at
    // 1000.
    const KtDouble cn = dir[0] * normal[0] + dir[1] * normal[1] + dir[2] * normal[2];
    const KtDouble f = cn > 0.001 ? 1.0 / cn : 1000.0;
    for (int i = 0; i < 3; ++i) c->corner[i] = corner[i] - dir[i] * f;
  }
  return KI_STATUS_OK;
}

// In perspective the result is an unnormalised direction, otherwise a ray origin. No half pixel is
// added: (0, 0) is the image corner, and a pixel's centre needs x + 0.5.
extern "C" void KvRayTraceCameraVector(const KtRayTraceCamera *c, KtDouble x, KtDouble y, KtDouble vector[3]) noexcept {
  for (int i = 0; i < 3; ++i) vector[i] = c->corner[i] + c->x_step[i] * x + c->y_step[i] * y;
}

extern "C" void KvRayTraceCameraVectorRay(const KtRayTraceCamera *c, const KtDouble v[3], KtFloat origin[3],
                                          KtFloat direction[3], KtDouble *nearest, KtDouble *farthest) noexcept {
  if (c->perspective) {
    const KtDouble len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    KtDouble d[3];
    for (int i = 0; i < 3; ++i) d[i] = len > 0 ? v[i] / len : 0;
    const KtDouble dn = d[0] * c->normal[0] + d[1] * c->normal[1] + d[2] * c->normal[2];
    // Hither and yon are depths along the normal, and f turns them into distances along this ray:
    // hither 1 at cosine 0.8 gives 1.25. Nearest is kept at 0.001 or more, and farthest never
    // falls below nearest.
    const KtDouble f = dn > 0.001 ? 1.0 / dn : 1000.0;
    *nearest = std::fmax(c->hither * f, 0.001);
    *farthest = std::fmax(c->yon * f, *nearest);
    for (int i = 0; i < 3; ++i) origin[i] = static_cast<KtFloat>(c->eye[i]), direction[i] = static_cast<KtFloat>(d[i]);
  } else {
    // Parallel rays share one direction, so f is the same for every pixel and only the origin,
    // taken from v, changes.
    const KtDouble cn = c->direction[0] * c->normal[0] + c->direction[1] * c->normal[1] + c->direction[2] * c->normal[2];
    const KtDouble f = cn > 0.001 ? 1.0 / cn : 1000.0;
    *nearest = c->hither * f;
    *farthest = std::fmax(c->yon, c->hither) * f;
    for (int i = 0; i < 3; ++i)
      origin[i] = static_cast<KtFloat>(v[i]), direction[i] = static_cast<KtFloat>(c->direction[i]);
  }
}

extern "C" void KvRayTraceCameraRay(const KtRayTraceCamera *c, KtDouble x, KtDouble y, KtFloat origin[3],
                                    KtFloat direction[3], KtDouble *nearest, KtDouble *farthest) noexcept {
  KtDouble v[3];
  KvRayTraceCameraVector(c, x, y, v);
  KvRayTraceCameraVectorRay(c, v, origin, direction, nearest, farthest);
}
