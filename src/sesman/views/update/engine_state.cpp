/*
** What an update changes of the engine's current state, captured before
** its begin step and put back by its end step; the open updates of each
** thread as a stack of records, each made by a begin step and destroyed
** by its end step; and the session output the update's messages go to.
**
** The geometry and screen-buffer modules are reached through their
** call-backs (this area does not link them); a module that is not there
** leaves its piece alone. Runs on the updating thread only.
*/
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/notify.h"
#include "ki/standard_renderer_ids.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "ki/sesman_messages.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

// Call-back table row of KiScreenBufferSet.
constexpr KtNat32 kScreenBufferSet = KI_CALL_BACK_SCREEN_BUFFER_TABLE + 0x21u;

thread_local KvSnViewUpdate *tl_updates = nullptr;  // this thread's open updates, innermost first

template <class Get>
auto optional_get(Get get) noexcept -> decltype(get()) {
  return get ? get() : nullptr;
}

template <class Set, class Value>
void optional_set(Set set, Value value) noexcept {
  if (set) set(value);
}

}  // namespace

KtSessionViewModuleData *kv_sn_sview_data() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->sview ? &v->sview->data : nullptr;
}

KvSnViewUpdate *kv_sn_view_update_current() noexcept { return tl_updates; }

KvSnEngineState kv_sn_engine_state_capture(const KvSnOptionalCalls &calls) noexcept {
  KvSnEngineState s{};
  s.primitives = KiPrimitiveListGet();
  s.bounds_valid = KiBoundsGet(s.bounds) == KI_STATUS_OK;
  s.view = KiViewGet();
  s.lights = KiLightListGet();
  s.tones = KiToneListGet();
  s.light_groups = KiLightGroupListGet();
  s.background = KiBackgroundGet();
  s.foreground = KiForegroundGet();
  s.driver = KiDriverGet();
  if (auto get = KvCallBackAs<KtScreenBuffer (*)()>(KI_CALL_BACK_SCREEN_BUFFER_GET)) s.screen_buffer = get();
  s.postprocess = optional_get(calls.postprocess_get);
  s.sketch = optional_get(calls.sketch_get);
  KtData cell{};
  s.scan_output = KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell) == KI_STATUS_OK ? cell.value.n32
                                                                                     : KI_SCAN_LINE_PIXEL_RGB_NAT8;
  cell = {};
  s.shading_switch = KiControlGet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &cell) == KI_STATUS_OK ? cell.value.boolean : 1;
  s.expansion_hook = reinterpret_cast<KtFunc>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK));
  return s;
}

KtStatus kv_sn_engine_state_restore(const KvSnEngineState &s, const KvSnOptionalCalls &calls) noexcept {
  KtStatus status = KI_STATUS_OK;
  auto take = [&](KtStatus step) { status |= KI_FAILED(step) ? step : 0; };
  // Only what the update changed is set again: each set may rebuild a module's caches.
  if (KiPrimitiveListGet() != s.primitives) take(KiPrimitiveListSet(s.primitives));
  if (auto set = KvCallBackAs<KtStatus (*)(const KtFloat *)>(KI_CALL_BACK_GEOMETRY_BOUNDS_SET); set && s.bounds_valid)
    take(set(s.bounds));
  if (s.view && KiViewGet() != s.view) take(KiViewSet(s.view));
  if (KiLightListGet() != s.lights) take(KiLightListSet(s.lights));
  if (KiToneListGet() != s.tones) take(KiToneListSet(s.tones));
  if (KiLightGroupListGet() != s.light_groups) take(KiLightGroupListSet(s.light_groups));
  if (KiBackgroundGet() != s.background) take(KiBackgroundSet(s.background));
  if (KiForegroundGet() != s.foreground) take(KiForegroundSet(s.foreground));
  if (s.driver && KiDriverGet() != s.driver) take(KiDriverSet(s.driver));
  if (auto set = KvCallBackAs<KtStatus (*)(KtScreenBuffer)>(kScreenBufferSet)) take(set(s.screen_buffer));
  optional_set(calls.postprocess_set, s.postprocess);
  optional_set(calls.sketch_set, s.sketch);
  KtData cell = kv_cell_enum(s.scan_output);
  KiControlSet(KI_CONTROL_SCAN_LINE_OUTPUT, &cell);
  cell = kv_cell_boolean(s.shading_switch);
  KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &cell);
  return status;
}

KvSnViewUpdate::KvSnViewUpdate(KtSessionViewData *v, KtNat32 f) noexcept
    : view(v), entity(v->entity), session(v->session), flags(f), outer_(tl_updates) {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  saved = kv_sn_engine_state_capture(m ? m->calls : KvSnOptionalCalls{});
  tl_updates = this;
}

KtStatus KvSnViewUpdate::restore() noexcept {
  if (restored_) return KI_STATUS_OK;
  restored_ = true;
  // A hook left installed would call into a finished update.
  if (interrupt_depth) {
    interrupt_depth = 1;
    sn_sview_interrupt_hook_remove(this);
  }
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  KtStatus status = kv_sn_engine_state_restore(saved, m ? m->calls : KvSnOptionalCalls{});
  if (hook_changed)
    status |= KiCallBackSet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK, reinterpret_cast<void *>(saved.expansion_hook));
  return status;
}

KvSnViewUpdate::~KvSnViewUpdate() {
  restore();
  assert(tl_updates == this);  // updates end innermost first
  tl_updates = outer_;
}

bool sn_sview_driver_has(KtDriver driver, KtNat32 mask) noexcept {
  KtData cell{};
  return driver && KiDriverGetControl(driver, KI_CONTROL_DRIVER_CAPABILITY, &cell) == KI_STATUS_OK &&
         (cell.value.n32 & mask) == mask;
}

bool sn_sview_driver_has_capabilities(const KtSessionViewData *view, KtNat32 mask) noexcept {
  return sn_sview_driver_has(view->image_driver, mask);
}

void sn_sview_output(KtEntity session, const char *format, ...) noexcept {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  sn_sview_notify(session, KI_NOTIFY_INFORMATION, KV_SN_MSG_DEBUG, nullptr, "%s", text);
}

KtNat32 sn_sview_notify(void *entity, KtNat32 notification_class, KtNat32 id, KtData *reply, ...) noexcept {
  va_list args;
  va_start(args, reply);
  const KtNat32 answer = kv_sn_session_notify(entity, notification_class, id, reply, args);
  va_end(args);
  return answer;
}
