/*
** The OpenGL step of the update's begin: the renderer started once, the
** view's OpenGL device made on first use and pointed at what the frame
** lands in (the view's window, a fresh temporary image, the view's own
** device, or a window of the display driver made for the view), then for
** real-time methods on a window the device made current and the scene
** passes of shadow maps asked for.
**
** Only while both OpenGL modules answer (their call-backs bound); without
** them the step does nothing. Runs on the updating thread, with the view's
** driver current.
*/
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/opengl_device_ids.h"
#include "ki/opengl_ids.h"
#include "ki/sesman_utilities.h"
#include "ki/shader_table.h"
#include "ki/status.h"
#include "sesman/core/public_api.h"
#include "sesman/descriptor/descriptor_private.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kRealTime = 212;
constexpr KtNat32 kTempImage = 0x4000u;   // view_int_flags: the frame lands in the temporary image
constexpr uintptr_t kDisplaySlot = 1;     // the session manager's display driver

bool can_render_into_image() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_OGLDRV_SOFTWARE_RENDERER, &cell) == KI_STATUS_OK && cell.value.boolean;
}

KtStatus set_arg(const KvSnOpenGLCalls &c, KtSessionViewData *v, KtNat32 key, void *target) noexcept {
  if (!c.device_set_arg) return KI_STATUS_BAD_ARGUMENT;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, target);
  return c.device_set_arg(reinterpret_cast<KtOGLDrvGLDevice *>(v->gl_device), key, &cell);
}

// Once per process: the renderer started; outside mode 1 the device's
// targets are the driver's, so making the view's device current is left out.
void first_use(KtSessionViewModuleData *m) noexcept {
  if (!(m->flags & KV_SN_SVIEW_GL_READY)) {
    KtData mode{};
    if (KiControlGet(KI_CONTROL_OGLDRV_MODE, &mode) == KI_STATUS_OK && mode.value.n32 != KI_OGLDRV_MODE_CALLER_TARGETS)
      m->flags |= KV_SN_SVIEW_GL_NO_SET_CURRENT;
    if (m->calls.opengl.initialise && m->calls.opengl.initialise() == KI_STATUS_OK) m->gl_started = 1;
    m->flags |= KV_SN_SVIEW_GL_READY;
  }
  if (m->flags & KV_SN_SVIEW_GL_NO_SET_CURRENT) m->calls.opengl.device_set_current = nullptr;
}

// A window of the display driver for a device that cannot render into an image.
KtStatus display_window(const KvSnOpenGLCalls &c, KtSessionViewData *v) noexcept {
  auto *driver = static_cast<KtDriver>(kv_sn_driver_lookup(kDisplaySlot));
  if (!driver) return KI_STATUS_BAD_ARGUMENT;
  void *window = kv_sn_session_create_device(v->session, v->entity, driver, v->effective_width, v->effective_height);
  if (!window) return KI_STATUS_BAD_ARGUMENT;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, window);
  KtStatus s = KiDriverSetControl(driver, KI_CONTROL_DRIVER_WINDOW, &cell);
  if (!KI_FAILED(s)) s = set_arg(c, v, KI_OGLDRV_DEVICE_WINDOW, window);
  if (KI_FAILED(s)) kv_sn_session_destroy_device(v->session, v->entity, driver, window);
  return s;
}

// Shadow maps need the renderer's scene passes when the context can hold their depths.
void ask_for_shadow_passes(KtSessionViewModuleData *m) noexcept {
  const KvSnOpenGLCalls &c = m->calls.opengl;
  if (!KiCallBackGet(KI_CALL_BACK_OPENGL_SHADOW_MAP_CREATE) || !c.image_begin) return;
  KvSnControlHold hold(KI_CONTROL_OPENGL_HOLD_IMAGE, kv_cell_boolean(1));
  if (c.image_begin() != KI_STATUS_OK) return;
  KtData depths{};
  if (KiControlGet(KI_CONTROL_OPENGL_SHADOW_DEPTHS_AVAILABLE, &depths) == KI_STATUS_OK && depths.value.n32)
    m->flags |= KV_SN_SVIEW_SHADOW_PASSES;
  if (c.image_end) c.image_end();
}

}  // namespace

void sn_session_view_opengl_target_gone(KtSessionViewData *v) noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!v || !(v->view_int_flags & KI_SESSION_VIEW_INT_GL_DEVICE)) return;
  if (m && m->calls.opengl.device_terminate) m->calls.opengl.device_terminate(reinterpret_cast<KtOGLDrvGLDevice *>(v->gl_device));
  v->view_int_flags &= ~KI_SESSION_VIEW_INT_GL_DEVICE;
}

KtStatus sn_session_view_init_opengl(KtSessionViewData *v, KtBoolean real_time) noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!v || !m || !m->calls.opengl.initialise) return KI_STATUS_OK;  // no OpenGL modules: nothing to set up
  first_use(m);
  const KvSnOpenGLCalls &c = m->calls.opengl;
  if (!v->gl_device) {
    KtOGLDrvGLDevice *device = c.device_create ? c.device_create() : nullptr;
    if (!device) return KI_STATUS_NO_MEMORY;
    v->gl_device = reinterpret_cast<uintptr_t>(device);
  }
  const KtNat32 kinds = v->view_int_flags & KI_SESSION_VIEW_INT_DRIVER_KINDS;
  if (kinds & KI_SESSION_VIEW_INT_DEVICE_DRIVER) {
    if (const KtStatus s = set_arg(c, v, KI_OGLDRV_DEVICE_WINDOW, v->device); KI_FAILED(s)) return s;
    if (!v->device) return KI_STATUS_OK;
  } else {
    if (!real_time) return KI_STATUS_OK;
    if (can_render_into_image()) {
      if (kinds) {  // a file or a given device: the frame goes to a temporary image, copied to the driver after
        // Outside mode 1 the device draws for the driver and hands it the
        // frame itself at image end: an image nobody draws into would be
        // copied to the driver after it, a second, empty picture.
        if (!c.device_set_current) return KI_STATUS_OK;
        KtImage *image = KiImageCreate();
        if (!image) return KI_STATUS_NO_MEMORY;
        sn_session_view_opengl_target_gone(v);
        if (v->backing_image) KiImageDestroy(v->backing_image);
        v->backing_image = image;
        v->view_int_flags |= kTempImage;
        return set_arg(c, v, KI_OGLDRV_DEVICE_IMAGE, image);
      }
      return set_arg(c, v, KI_OGLDRV_DEVICE_IMAGE, v->device);
    }
    if (const KtStatus s = display_window(c, v); KI_FAILED(s)) return s;
  }
  m->flags &= ~KV_SN_SVIEW_SHADOW_PASSES;
  if (!real_time) return KI_STATUS_OK;
  if (c.device_set_current)
    if (const KtStatus s = sn_sview_opengl_set_current(v); KI_FAILED(s)) return s;
  ask_for_shadow_passes(m);
  return KI_STATUS_OK;
}
