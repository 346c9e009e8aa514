/*
** The render of a layered image: the advanced renderer's "Full" mode with
** the layered driver's scan-line operation as the scan-out hook (the
** colour layer), then its "Intermediate" mode with the rows discarded and
** every pixel's shading globals farmed into the depth and material
** channels, from the end of eye shading and from the empty-pixel hook.
**
** The renderer hands over every pixel of the sub-image once, row by row;
** the first pixel begins the images, the last ends them. A second pass
** that stops short (a failed activation or handler, an interrupt) leaves
** them open: the execute ends what it began and is still open. The
** colour pass's image begin is matched by the second pass's end (the
** layered file takes both passes).
**
** Runs on the executing thread with that thread's context; the hooks run
** on it too (the advanced renderer shades on the calling thread).
*/
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/output/output_private.h"

namespace {

constexpr KtInt32 kImageSample = 5;  // the sample kind of an image's pixels

KtStatus ou_deactivate_single_channel(KtOutputChannel *c) noexcept {
  const KtStatus s = c->release_info ? c->release_info(c, &c->image) : KI_STATUS_OK;
  c->image.channel = KI_OUTPUT_LAYER_NONE;
  return s;
}

KtStatus ou_execute_image_begin(KtOutputChannel *c) noexcept {
  if (c->image.channel == KI_OUTPUT_LAYER_NONE) {
    c->image_handle = nullptr;
    return KI_STATUS_OK;
  }
  KtDriverChannelHandle *handle = nullptr;
  const KtStatus s = KiDriverImageBeginExt(nullptr, &c->image, &handle);
  c->image_handle = handle;
  if (s == KI_STATUS_OK) c->image_open = 1;
  return s;
}

KtStatus ou_execute_image_end(KtOutputChannel *c) noexcept {
  c->image_open = 0;
  if (c->image.channel == KI_OUTPUT_LAYER_NONE) return KI_STATUS_OK;
  return KiDriverImageEndExt(nullptr, c->image_handle);
}

// A layer is on when its constant info succeeds and the driver takes it;
// only the colour layer in the colour pass, only depth and material in
// the second. Every other channel is deactivated (what its constant info
// made is released).
KtStatus ou_activate_channels(KtOutputRendererVars *v, bool colour_pass) noexcept {
  v->active = nullptr;
  for (KtOutputChannel *c = v->registered; c; c = c->next) {
    c->next_active = nullptr;
    bool on = false;
    KtStatus s = KI_STATUS_OK;
    if (c->status != KI_OUTPUT_CHANNEL_OFF) {
      c->image.flags = 1;
      c->image.x_min = v->x_min, c->image.x_max = v->x_max;
      c->image.y_min = v->y_min, c->image.y_max = v->y_max;
      if (c->constant_info) s = c->constant_info(c, &c->image);
      if (s == KI_STATUS_OK && c->image.channel != KI_OUTPUT_LAYER_NONE) {
        KtBoolean supported = KI_FALSE;
        s = KiDriverChannelSupported(nullptr, c->image.channel, &supported);
        if (s == KI_STATUS_OK && supported) on = true;
        else if (s == KI_STATUS_OK && c->status != KI_OUTPUT_CHANNEL_NEW) c->image.channel = KI_OUTPUT_LAYER_NONE;
      }
    }
    if (s != KI_STATUS_OK) {
      ou_deactivate_single_channel(c);  // what its constant info made does not outlive the pass
      return s;
    }
    const KtNat32 layer = c->image.channel;
    const bool wanted = colour_pass ? layer == KI_OUTPUT_LAYER_COLOUR
                                    : layer == KI_OUTPUT_LAYER_DEPTH || layer == KI_OUTPUT_LAYER_MATERIAL;
    if (on && wanted) {
      c->next_active = v->active;
      v->active = c;
    } else if (const KtStatus d = ou_deactivate_single_channel(c)) {
      return d;
    }
  }
  return KI_STATUS_OK;
}

KtStatus ou_execute_farm_pixel_data(KtOutputRendererVars *v, KtShaderGlobals *g) noexcept {
  if (!g || g->sample_type != kImageSample) return KI_STATUS_OK;
  const KtInt32 x = g->xp, y = g->yp;
  v->x = x, v->y = y;
  const bool first = x == v->x_min && y == v->y_min, last = x == v->x_max && y == v->y_max;
  KtStatus s = KI_STATUS_OK;
  if (first) {
    const KtStatus b = KiDriverImageBegin(nullptr, KtNat32(v->x_min), KtNat32(v->x_max), KtNat32(v->y_min),
                                          KtNat32(v->y_max));
    if (b == KI_STATUS_OK) v->image_open = 1;
    s |= b;
  }
  for (KtOutputChannel *c = v->active; c; c = c->next_active) {
    if (first) s |= ou_execute_image_begin(c);
    if (x == v->x_min) s |= c->scan_line_begin(c, x, y, v->x_max - v->x_min, 1);
    s |= c->pixel_data(c, g);
    if (x == v->x_max) s |= c->scan_line_end(c);
    if (last) s |= ou_execute_image_end(c);
  }
  if (last) {
    v->image_open = 0;
    s |= KiDriverImageEnd(nullptr);
  }
  return s;
}

KtStatus ou_eye_sample_end(void *, KtNat32, void *) noexcept { return kv_ou_execute_farm_pixel(KiShaderGetGlobals()); }

// The shading core's own empty-pixel work first, then the channels see
// the pixel too (depth background, material 0).
KtStatus kv_ou_execute_background(KtShaderGlobals *g, void *state, KtNat32 flags) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  if (!v) return KI_STATUS_OK;
  if (v->saved_empty_pixel) reinterpret_cast<KtEmptyPixelShadeFunc>(v->saved_empty_pixel)(g, state, flags);
  kv_ou_execute_farm_pixel(g);
  return KI_STATUS_OK;
}

// The second pass's rows go nowhere.
KtStatus ou_execute_scanline(KtNat32, void *) noexcept { return KI_STATUS_OK; }

// The colour pass's scan-out hook: each row to the layered driver's row
// operation, called as the driver's slot types it.
KtStatus ou_layered_scan_out(KtNat32 row, void *pixels) noexcept {
  const KtOutputRendererVars *v = kv_ou_vars();
  if (!v || !v->layered_scan) return KI_STATUS_OK;
  using Bytes = KtStatus (*)(KtNat32, const KtNat8 *);
  using Floats = KtStatus (*)(KtNat32, const KtFloat *);
  if (v->layered_op == KI_DRIVER_OP_SCAN_RGB_NAT8)
    return reinterpret_cast<Bytes>(v->layered_scan)(row, static_cast<const KtNat8 *>(pixels));
  return reinterpret_cast<Floats>(v->layered_scan)(row, static_cast<const KtFloat *>(pixels));
}

// Step 3: the layered driver's scan-line operation for the pixel format as the scan-out hook.
KtStatus install_layered_scan_out(KtOutputRendererVars *v, KtDriver layered) noexcept {
  v->layered_scan = nullptr;
  if (!layered) return KI_STATUS_OK;  // the hook stays as it was
  KtData format{};
  const KtStatus s = KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &format);
  if (s != KI_STATUS_OK) return s;
  v->layered_op =
      format.value.n32 == KI_SCAN_LINE_PIXEL_RGB_NAT8 ? KI_DRIVER_OP_SCAN_RGB_NAT8 : KI_DRIVER_OP_SCAN_RGB_FLOAT;
  v->layered_scan = KiDriverGetCallBack(layered, v->layered_op);
  if (!v->layered_scan) return KI_STATUS_OK;
  return KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&ou_layered_scan_out));
}

KtStatus colour_pass(KtOutputRendererVars *v) noexcept {
  KtStatus s = KiDriverImageBegin(nullptr, KtNat32(v->x_min), KtNat32(v->x_max), KtNat32(v->y_min),
                                  KtNat32(v->y_max));
  if (s == KI_STATUS_OK) v->image_open = 1;
  // Without an active colour channel there is no channel image; the pass still renders.
  KtOutputChannel *first = v->active;
  if (first) s |= ou_execute_image_begin(first);
  s |= KiExecute(KI_EXECUTE_ADVANCED_FULL);
  if (first) s |= ou_execute_image_end(first);
  return s;
}

// Step 9: what the passes began and left open is ended, every active channel deactivated.
KtStatus finish(KtOutputRendererVars *v) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KtOutputChannel *c = v->active; c; c = c->next_active)
    if (c->image_open) s |= ou_execute_image_end(c);
  if (v->image_open) {
    v->image_open = 0;
    s |= KiDriverImageEnd(nullptr);
  }
  while (KtOutputChannel *c = v->active) {
    v->active = c->next_active;
    c->next_active = nullptr;
    s |= ou_deactivate_single_channel(c);
  }
  return s;
}

}  // namespace

KtStatus kv_ou_execute_farm_pixel(KtShaderGlobals *globals) noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  return v ? ou_execute_farm_pixel_data(v, globals) : KI_STATUS_OK;
}

KtStatus kv_ou_execute() noexcept {
  KtOutputRendererVars *v = kv_ou_vars();
  if (!v) return KI_STATUS_MODULE_NOT_INITIALISED;
  v->refused = KI_STATUS_OK;
  v->image_open = 0;
  const KtDriver layered = KiDriverFindFromName(kKvOuLayeredDriver);
  KtNat32 sub[4] = {};
  KtStatus status = KiViewGetSubImage(KiViewGet(), sub);
  if (status != KI_STATUS_OK) return status | finish(v);
  v->x_min = KtInt32(sub[0]), v->x_max = KtInt32(sub[1]), v->y_min = KtInt32(sub[2]), v->y_max = KtInt32(sub[3]);
  v->x = v->x_min, v->y = v->y_min;
  v->saved_scan_out = KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT);
  v->saved_empty_pixel = KiCallBackGet(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE);

  KtStatus steps = install_layered_scan_out(v, layered);
  const KtStatus activated = ou_activate_channels(v, true);
  if (steps == KI_STATUS_OK && activated == KI_STATUS_OK) steps |= colour_pass(v);
  steps |= activated;

  steps |= KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, reinterpret_cast<void *>(&ou_execute_scanline));
  steps |= KiCallBackSet(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE, reinterpret_cast<void *>(&kv_ou_execute_background));
  v->handler = KiEventHandlerCreate();
  if (!v->handler) {
    steps |= KI_STATUS_NO_MEMORY;
  } else {
    steps |= KiEventHandlerCallBackSet(v->handler, KI_SHADING_EVENT_FRONT_SAMPLE_END, &ou_eye_sample_end);
    steps |= KiEventHandlerRegister(v->handler);
  }
  steps |= ou_activate_channels(v, false);
  if (steps == KI_STATUS_OK) steps |= KiExecute(KI_EXECUTE_ADVANCED_INTERMEDIATE);

  if (v->handler) {
    KiEventHandlerUnregister(v->handler);
    KiEventHandlerDestroy(v->handler);
    v->handler = nullptr;
  }
  KiCallBackSet(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE, v->saved_empty_pixel);
  KiCallBackSet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT, v->saved_scan_out);
  return status | steps | finish(v) | v->refused;
}
