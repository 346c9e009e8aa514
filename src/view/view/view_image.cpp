/*
** The image a view renders into: resolution and pixel aspect, the
** sub-image (a pixel rectangle that alone is rendered; the projection is
** unchanged) and the viewport (a rectangle of the window blown up to fill
** the image; the projection changes), with their two evaluation steps.
**
** Setting the resolution or a sub-image, scaling the image or setting a
** type drops the viewport. Viewports compose until reset, removed or
** frozen into a general view. A refused setting changes nothing. Per
** thread, no lock.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "ki/status.h"
#include "view/view/view_private.h"

using namespace kv_vc;

namespace {

// Tells the evaluation side of a change only when a viewport was really set, so callers may call
// it unconditionally without marking an unchanged view as modified.
void drop_viewport(_view_context *c, _view_config *v) noexcept {
  if (!(v->flags & KV_VC_FLAG_VIEWPORT)) return;
  v->flags &= ~KV_VC_FLAG_VIEWPORT;
  kv_vc_view_modified(c, v);
}

// The factor may be negative for a mirrored viewport, so its magnitude is used and the result
// truncated: 0.5 of 1921 gives 960. The cap comes before the cast because converting a double
// beyond 32 bits to an unsigned integer is undefined.
KtNat32 pixels(double fraction, double size) noexcept {
  const double n = std::fabs(fraction) * size;
  return n >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<KtNat32>(n);
}

}  // namespace

extern "C" KtStatus KiViewGetResolution(KtView view, KtNat32 *width, KtNat32 *height, KtDouble *aspect) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (width) *width = v->x_resolution;
  if (height) *height = v->y_resolution;
  if (aspect) *aspect = v->pixel_aspect;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetResolution(KtView view, KtNat32 width, KtNat32 height, KtDouble aspect) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // Both sizes are tested without returning early, so a call with two zero sizes and a bad aspect
  // issues three diagnostics before it is refused.
  for (KtNat32 size : {width, height})
    if (size == 0) kv_vc_diag_int32(KI_STATUS_UNKNOWN_ID, KI_VIEW_MSG_BAD_RESOLUTION, 0), status = KI_STATUS_UNKNOWN_ID;
  // Written as a negated comparison so that a NaN aspect is refused as well.
  if (!(aspect > 1e-5)) kv_vc_diag_double(KI_STATUS_UNKNOWN_ID, KI_VIEW_MSG_BAD_ASPECT, aspect), status = KI_STATUS_UNKNOWN_ID;
  if (status) return status;
  // A repeated setting must not invalidate the evaluation. It counts as the same only if no
  // sub-image is active and the aspect already comes from the resolution, since this call would
  // change both.
  const bool same = v->x_resolution == width && v->y_resolution == height && v->pixel_aspect == aspect &&
                    !v->sub_image_set && (v->flags & KV_VC_FLAG_ASPECT_FROM_RESOLUTION);
  if (!same) {
    v->x_resolution = width;
    v->y_resolution = height;
    v->pixel_aspect = aspect;
    v->sub_x_min = v->sub_y_min = 0;
    // Sub-image bounds are inclusive, so a width of 640 gives 0 to 639. The zero check above keeps
    // the subtraction from wrapping.
    v->sub_x_max = width - 1;
    v->sub_y_max = height - 1;
    v->sub_image_set = 0;
    kv_vc_view_modified(c, v);
  } else {
    drop_viewport(c, v);
  }
  // The changed branch has not called drop_viewport, so its viewport flag goes here. The aspect
  // flag makes kv_vc_evaluate_image derive the aspect from these sizes.
  v->flags = (v->flags | KV_VC_FLAG_ASPECT_FROM_RESOLUTION) & ~KV_VC_FLAG_VIEWPORT;
  return KI_STATUS_OK;
}

// The order is x min, x max, y min, y max, all inclusive. The stored bounds are returned whether
// or not sub_image_set is on; after KiViewSetResolution changes the view they span the whole
// image.
extern "C" KtStatus KiViewGetSubImage(KtView view, KtNat32 rectangle[4]) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (!v || !rectangle) return KI_STATUS_BAD_ARGUMENT;
  rectangle[0] = v->sub_x_min;
  rectangle[1] = v->sub_x_max;
  rectangle[2] = v->sub_y_min;
  rectangle[3] = v->sub_y_max;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetSubImage(KtView view, const KtNat32 rectangle[4]) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !rectangle) return KI_STATUS_BAD_ARGUMENT;
  // Equal bounds pass, as they describe a single column or row. The rectangle is not compared with
  // the resolution here; kv_vc_evaluate_image limits the upper bounds to the last pixel.
  if (rectangle[1] < rectangle[0] || rectangle[3] < rectangle[2]) return KI_STATUS_UNKNOWN_ID;
  if (!v->sub_image_set || v->sub_x_min != rectangle[0] || v->sub_x_max != rectangle[1] ||
      v->sub_y_min != rectangle[2] || v->sub_y_max != rectangle[3]) {
    v->sub_x_min = rectangle[0];
    v->sub_x_max = rectangle[1];
    v->sub_y_min = rectangle[2];
    v->sub_y_max = rectangle[3];
    v->sub_image_set = 1;
    kv_vc_view_modified(c, v);
  }
  // Runs even when the rectangle is unchanged, because a viewport and a sub-image are not kept
  // together.
  drop_viewport(c, v);
  return KI_STATUS_OK;
}

// Unsigned sizes times a signed factor: a factor below 1 or a size past 32
// bits is refused before anything changes.
extern "C" KtStatus KiViewScaleImage(KtView view, KtInt32 factor) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // A negative factor becomes 0 before widening; cast directly, it would turn into a huge unsigned
  // value.
  const uint64_t f = factor > 0 ? static_cast<uint64_t>(factor) : 0;
  // The sub-image bounds take part because they may lie beyond the resolution. Adding 1 in 64 bits
  // keeps a bound of 0xFFFFFFFF from wrapping to 0, and the product with a 31-bit factor still
  // fits 64 bits.
  const uint64_t largest = std::max({uint64_t{v->x_resolution}, uint64_t{v->y_resolution},
                                     uint64_t{v->sub_x_max} + 1, uint64_t{v->sub_y_max} + 1});
  if (f == 0 || largest * f > 0xFFFFFFFFu) {
    // The diagnostic carries the refused factor itself, or 0 when the factor was positive but the
    // scaled size too large.
    kv_vc_diag_int32(KI_STATUS_UNKNOWN_ID, KI_VIEW_MSG_BAD_RESOLUTION, factor > 0 ? 0 : factor);
    return KI_STATUS_UNKNOWN_ID;
  }
  const KtNat32 n = static_cast<KtNat32>(f);
  v->x_resolution *= n;
  v->y_resolution *= n;
  v->sub_x_min *= n;
  v->sub_y_min *= n;
  // The inclusive upper bound is scaled through its exclusive edge so that whole pixels stay
  // covered: 10 to 19 times 2 becomes 20 to 39, where plain doubling would end at 38.
  v->sub_x_max = n * (v->sub_x_max + 1) - 1;
  v->sub_y_max = n * (v->sub_y_max + 1) - 1;
  v->flags &= ~KV_VC_FLAG_VIEWPORT;
  kv_vc_view_modified(c, v);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewGetViewport(KtView view, KtInt32 rectangle[4]) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  if (!v || !rectangle) return KI_STATUS_BAD_ARGUMENT;
  if (!(v->flags & KV_VC_FLAG_VIEWPORT)) {  // the whole window
    rectangle[0] = rectangle[2] = 0;
    rectangle[1] = static_cast<KtInt32>(v->x_resolution) - 1;
    rectangle[3] = static_cast<KtInt32>(v->y_resolution) - 1;
    return KI_STATUS_OK;
  }
  const double x = v->x_resolution, y = v->y_resolution;
  // Turns the stored fractions back into inclusive pixels of the full window, not of the blown-up
  // image. With 800 pixels, an origin of 0.25 and a scale of 0.5, the result is 200 to 599. The
  // upper bounds build on the lower ones, so those are written first.
  rectangle[0] = static_cast<KtInt32>(x * v->viewport_x);
  rectangle[2] = static_cast<KtInt32>(y * v->viewport_y);
  rectangle[1] = static_cast<KtInt32>(x * v->viewport_x_scale) + rectangle[0] - 1;
  rectangle[3] = static_cast<KtInt32>(y * v->viewport_y_scale) + rectangle[2] - 1;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetViewport(KtView view, const KtInt32 rectangle[4], KtNat32 flags) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !rectangle) return KI_STATUS_BAD_ARGUMENT;
  // The rectangle comes as x0, x1, y0, y1 but kv_vc_set_viewport takes x0, y0, x1, y1, hence the
  // crossed indices. Equal bounds count as degenerate here, even though inclusive pixels could
  // mean one column. A reversed pair passes.
  if (rectangle[0] != rectangle[1] && rectangle[2] != rectangle[3])
    return kv_vc_set_viewport(c, view, rectangle[0], rectangle[2], rectangle[1], rectangle[3], flags);
  // Four zeros are the request to remove the viewport; any other degenerate rectangle is refused
  // and leaves the view as it was.
  if (rectangle[0] || rectangle[1] || rectangle[2] || rectangle[3])
    return kv_vc_view_diag(KV_VC_MSG_DEGENERATE_VIEWPORT, v);  // not reported
  drop_viewport(c, v);
  return KI_STATUS_OK;
}

// Coordinates are inclusive pixel corners, or with KI_VIEW_VIEWPORT_FRACTIONS an origin followed
// by a width and height. Both are relative to the current viewport, which is how successive calls
// compose.
KtStatus kv_vc_set_viewport(_view_context *c, KtView view, double x0, double y0, double x1, double y1,
                            KtNat32 flags) noexcept {
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // Without an active viewport the stored fractions may be left over from an earlier one, so
  // composition restarts from the whole window.
  if (!(v->flags & KV_VC_FLAG_VIEWPORT) || (flags & KI_VIEW_VIEWPORT_RESET)) {
    v->viewport_x = v->viewport_y = 0.0;
    v->viewport_x_scale = v->viewport_y_scale = 1.0;
    v->viewport_width = v->x_resolution;
    v->viewport_height = v->y_resolution;
  }
  const double w_pixels = v->viewport_width ? v->viewport_width : 1, h_pixels = v->viewport_height ? v->viewport_height : 1;
  double width = x1, height = y1;
  if (!(flags & KI_VIEW_VIEWPORT_FRACTIONS)) {
    // The corners are inclusive, so 1 is added: 200 to 599 of 800 pixels is a width of 0.5
    // starting at 0.25.
    width = (x1 - x0 + 1) / w_pixels;
    height = (y1 - y0 + 1) / h_pixels;
    x0 /= w_pixels;
    y0 /= h_pixels;
  }
  if (!(flags & KI_VIEW_VIEWPORT_RESOLUTION)) {  // keep the window's shape
    // The smaller fraction grows to match the larger, and its origin moves back by half the growth
    // to keep the centre. An origin of 0.1 with width 0.25 and height 0.5 becomes -0.025 with
    // width 0.5, so the viewport may reach outside the window.
    if (width <= height) x0 -= (height - width) / 2, width = height;
    else y0 -= (width - height) / 2, height = width;
  } else {
    // The image takes the rectangle's own pixel size, and later pixel rectangles are measured
    // against that size.
    v->viewport_width = pixels(width, w_pixels);
    v->viewport_height = pixels(height, h_pixels);
  }
  // The new origin is a fraction of the old viewport, so it must be scaled before the scales
  // change. Applying origin 0.5 and width 0.5 to a viewport at 0.25 with scale 0.5 gives origin
  // 0.5 and scale 0.25.
  v->viewport_x += x0 * v->viewport_x_scale;
  v->viewport_y += y0 * v->viewport_y_scale;
  v->viewport_x_scale *= width;
  v->viewport_y_scale *= height;
  v->flags |= KV_VC_FLAG_VIEWPORT;
  v->sub_image_set = 0;
  kv_vc_view_modified(c, v);
  if (!(flags & KI_VIEW_VIEWPORT_FREEZE)) return KI_STATUS_OK;

  // Freezing needs the camera as seen through the viewport, so the view is evaluated while the
  // flag is still set.
  if (KtStatus s = kv_vc_view_eval(v, c); KI_FAILED(s)) return s;
  // Taken by value, like the sizes and pixel aspect below, because the calls that follow rewrite
  // the view.
  const _view_eval e = *v->eval;
  const KtNat32 vw = v->viewport_width, vh = v->viewport_height;
  const double pixel_aspect = v->pixel_aspect;
  KtStatus status = kv_vc_view_set_general(c, view, e.eye, e.target, e.up,
                                           e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC,
                                           e.screen_size, e.vpn, e.screen_x);
  // Comes last because it drops the viewport, whose effect has by now been carried into the
  // general view.
  if (!KI_FAILED(status) && (flags & KI_VIEW_VIEWPORT_RESOLUTION)) status |= KiViewSetResolution(view, vw, vh, pixel_aspect);
  return KI_FAILED(status) ? status : KI_STATUS_OK;
}

KtStatus kv_vc_evaluate_image(_view_eval *eval) noexcept {
  _view_config *v = eval->view;
  _view_matrices *m = v->matrices;
  // A size of zero is treated as one pixel, which keeps the divisions below defined and the
  // last-pixel subtraction from wrapping.
  const KtNat32 xr = v->x_resolution ? v->x_resolution : 1, yr = v->y_resolution ? v->y_resolution : 1;
  m->x_resolution = xr;
  m->y_resolution = yr;
  if (v->sub_image_set) {
    m->pixel_window[0] = std::min(v->sub_x_min, v->sub_x_max);
    m->pixel_window[1] = std::min(std::max(v->sub_x_min, v->sub_x_max), xr - 1);
    m->pixel_window[2] = std::min(v->sub_y_min, v->sub_y_max);
    m->pixel_window[3] = std::min(std::max(v->sub_y_min, v->sub_y_max), yr - 1);
    // The image window is the same rectangle as fractions, with the upper edge exclusive: pixels
    // 100 to 199 of 400 become 0.25 to 0.5.
    m->image_window[0] = static_cast<KtFloat>(double(m->pixel_window[0]) / xr);
    m->image_window[1] = static_cast<KtFloat>((double(m->pixel_window[1]) + 1) / xr);
    m->image_window[2] = static_cast<KtFloat>(double(m->pixel_window[2]) / yr);
    m->image_window[3] = static_cast<KtFloat>((double(m->pixel_window[3]) + 1) / yr);
  } else {
    m->pixel_window[0] = m->pixel_window[2] = 0;
    m->pixel_window[1] = xr - 1;
    m->pixel_window[3] = yr - 1;
    m->image_window[0] = m->image_window[2] = 0.0f;
    m->image_window[1] = m->image_window[3] = 1.0f;
  }
  m->depth_range[0] = 0.0f;
  m->depth_range[1] = 1.0f;
  if (v->flags & KV_VC_FLAG_ASPECT_FROM_RESOLUTION) {
    eval->aspect = xr * v->pixel_aspect / yr;
    eval->flags |= KV_VE_ASPECT;
  }
  return KI_STATUS_OK;
}

// Starts from the matrices of the full window in the evaluation record, which stay untouched, and
// writes the zoomed ones to the view's matrices. It then adjusts the camera fields, the centre,
// its distance and the window size to describe the same narrowed picture.
KtStatus kv_vc_evaluate_viewport(_view_eval *eval, double centre[3], double *centre_distance,
                                 double *window_size) noexcept {
  _view_eval &e = *eval;
  _view_config *v = e.view;
  _view_matrices *m = v->matrices;
  if (!(v->flags & KV_VC_FLAG_VIEWPORT)) {
    KiMatrixAssign(m->world_to_screen, e.world_to_screen);
    KiMatrixAssign(m->screen_to_world, e.screen_to_world);
    return KI_STATUS_OK;
  }
  m->x_resolution = v->viewport_width ? v->viewport_width : 1;
  m->y_resolution = v->viewport_height ? v->viewport_height : 1;
  // Only the upper bounds are replaced. The lower ones are already 0, since setting a viewport
  // turns the sub-image off and kv_vc_evaluate_image then starts the window at 0.
  m->pixel_window[1] = m->x_resolution - 1;
  m->pixel_window[3] = m->y_resolution - 1;
  const double sx = v->viewport_x_scale, sy = v->viewport_y_scale, ox = v->viewport_x, oy = v->viewport_y;
  // The scales are divided by below; the negated test also refuses NaN. Negative scales pass and
  // mirror the image.
  if (!(std::fabs(sx) >= 1e-300) || !(std::fabs(sy) >= 1e-300)) return KI_STATUS_BAD_ARGUMENT;
  KtMatrix to_window, from_window;
  KiMatrixSetIdentity(to_window);
  KiMatrixSetIdentity(from_window);
  // to_window takes a point of the blown-up image to the full window, scale times point plus
  // origin; from_window undoes it. With scale 0.5 and origin 0.25, 0 and 1 map to 0.25 and 0.75.
  to_window[0] = sx, to_window[5] = sy, to_window[12] = ox, to_window[13] = oy;
  from_window[0] = 1 / sx, from_window[5] = 1 / sy, from_window[12] = -ox / sx, from_window[13] = -oy / sy;
  // Points are row vectors, so the left factor applies first: a screen point goes to the full
  // window and then to the world, and the forward product runs in the opposite order.
  KiMatrixMultiply(m->screen_to_world, to_window, e.screen_to_world);
  KiMatrixMultiply(m->world_to_screen, e.world_to_screen, from_window);

  const double middle[4] = {0.5, 0.5, 0.0, 1.0};
  double moved[3], d[3];
  if (!kv_vc_project_s_to_w(middle, m->screen_to_world, moved)) return KI_STATUS_BAD_ARGUMENT;
  if (!e.perspective) {
    sub3(d, moved, centre);
    // In a parallel projection the eye and target slide together, which leaves the direction and
    // their distance unchanged.
    for (int i = 0; i < 3; ++i) e.eye[i] += d[i], e.target[i] += d[i];
  } else {
    // In perspective the eye must stay put, so the camera turns towards the new centre instead.
    sub3(d, moved, e.eye);
    const double reach = length(d);
    if (!normalise(e.direction, d) || !(*centre_distance > 0)) return KI_STATUS_BAD_ARGUMENT;
    sub3(d, e.target, e.eye);
    // The target distance grows in step with the centre distance: a target 10 away with the centre
    // moving from 2 to 2.5 ends up 12.5 away.
    axpy3(e.target, e.eye, length(d) / *centre_distance * reach, e.direction);
    *centre_distance = reach;
  }
  copy3(centre, moved);

  // The screen size measures the shorter side of the window, so the factor is the new shorter side
  // over the old one. When the aspect crosses 1 the shorter side changes: aspect 2 with scales
  // 0.25 and 1 becomes aspect 0.5, and the factor is 0.5 * 1 = 0.5.
  double f = sx;
  if (!nearly_equal(sx, sy)) {
    const double old_aspect = e.aspect, aspect = sx / sy * old_aspect;
    if (old_aspect <= 1.0) f = aspect <= 1.0 ? sx : sx / aspect;
    else f = aspect > 1.0 ? sy : aspect * sy;
    e.aspect = aspect;
  }
  e.screen_size *= f;
  *window_size *= f;
  e.flags &= ~KV_VE_FOV;
  if (std::fabs(dot(e.direction, e.screen_x)) >= 1e-7) e.flags |= KV_VE_OBLIQUE;
  else e.flags &= ~KV_VE_OBLIQUE;
  return KI_STATUS_OK;
}
