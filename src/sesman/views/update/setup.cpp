/*
** Interactive set-up of one view for mouse manipulation (session-manager
** control KI_CONTROL_SESMAN_VIEW_SETTING): its primitive list, lights and
** background made current and kept so until the reset, while an update
** of that view only brings its state up to date. One view at a time.
**
** Runs inside the session manager's interface guard.
*/
#include "ki/control.h"
#include "ki/interfaces_ids.h"
#include "ki/sesman_ids.h"
#include "ki/shading.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
constexpr KtNat32 kKeepSetUp = KI_SESSION_VIEW_INT_INTERACTIVE;

bool setup_mode() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_SESMAN_VIEW_SETTING, &cell) == KI_STATUS_OK && cell.value.boolean;
}

}  // namespace

bool sn_sview_is_set_up(const KtSessionViewData *v) noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  return m && m->setup.view == v && setup_mode();
}

KtStatus kv_sn_session_view_setup(KtSessionViewData *v) noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!v || !m) return kBad;
  if (!setup_mode()) return KI_STATUS_OK;
  if (m->setup.view) return m->setup.view == v ? KI_STATUS_OK : kBad;
  if (!v->lights) return kBad;
  m->setup.primitives = KiPrimitiveListGet();
  m->setup.lights = KiLightListGet();
  m->setup.background = KiBackgroundGet();
  KiPrimitiveListSet(sn_session_view_render_list(v));
  KiLightListSet(static_cast<KtShaderRef>(v->lights));
  KiBackgroundSet(static_cast<KtShader>(v->background));
  m->setup.view = v;
  // The OpenGL renderer's interactive switch comes with the OpenGL modules.
  sn_sview_output(v->session, "***SESSION VIEW : \"%s\"\n", "SETUP");
  return KI_STATUS_OK;
}

KtStatus kv_sn_session_view_reset(KtSessionViewData *v) noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!v || !m) return kBad;
  if (!setup_mode() || (v->view_int_flags & kKeepSetUp)) return KI_STATUS_OK;
  if (m->setup.view != v) return kBad;
  KiPrimitiveListSet(m->setup.primitives);
  KiLightListSet(m->setup.lights);
  KiBackgroundSet(m->setup.background);
  m->setup = {};
  sn_sview_output(v->session, "***SESSION VIEW : \"%s\"\n", "RESET");
  return KI_STATUS_OK;
}

KtStatus kv_sn_session_view_update_state(KtSessionViewData *v) noexcept {
  if (!v) return kBad;
  const KtStatus s = sn_sview_initialise_view(v);
  if (KI_FAILED(s)) return s;
  KtRenderMethod *m = &v->active_method;
  if (kv_sn_render_method_update(m) != KI_STATUS_OK || !m->shader) return kBad;
  auto execute = reinterpret_cast<KtStatus (*)(KtShader)>(KiCallBackGet(KI_CALL_BACK_INTERFACES_RENDER_STYLE_EXECUTE));
  return execute ? execute(m->shader) : kBad;
}

KtBoolean kv_sn_sview_is_updating_in_rendering_thread() noexcept {
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  return kv_sn_view_update_current() && m && m->render_thread == 2;
}
