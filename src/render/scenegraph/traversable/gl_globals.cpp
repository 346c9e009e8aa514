/*
** KcGLGlobalVars (gl_globals.h): the call-backs are read anew at every
** update of the module, so hooks set on the OpenGL device layer or under
** the module's own pre- and postrender ids take effect then. The list of
** made traversables is a circular generic-reference list.
*/
#include "render/scenegraph/traversable/gl_globals.h"

#include "ki/control.h"
#include "ki/opengl.h"
#include "ki/status.h"

namespace {

// With these in place a frame runs without hooks: no interaction is pending, and each status call
// succeeds.
KtInt32 oo_default_interaction_pending(void *) noexcept { return 0; }
KtStatus oo_default_send_timer_event(void *, KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus oo_default_on_timer_event(void *, KtNat32) noexcept { return KI_STATUS_OK; }
void oo_default_postrender(void *) noexcept {}
void oo_default_prerender(void *) noexcept {}
KtStatus oo_default_tone_list_autosetup(KtShaderRef, KtView, KtPrimRef) noexcept { return KI_STATUS_OK; }

// Reads one hook by id. An id with no hook gives null, which becomes the fallback, so a slot is
// never left null here and callers call through it without a test. A hook that was taken away
// gives way to the default at the next update.
template <class F>
void fetch(F &slot, KtNat32 id, F fallback) noexcept {
  slot = KvCallBackAs<F>(id);
  if (!slot) slot = fallback;
}

}  // namespace

bool KcGLGlobalVars::m_is_initialised = false;
_KtTraversable *KcGLGlobalVars::m_current_traversable = nullptr;
_gref *KcGLGlobalVars::m_auto_created_travs = nullptr;
// The slots start at the defaults, so they can be called even before Initialise.
KcGLGlobalVars::InteractionPending KcGLGlobalVars::m_cb_interaction_pending = oo_default_interaction_pending;
KcGLGlobalVars::TimerEvent KcGLGlobalVars::m_cb_send_timer_event = oo_default_send_timer_event;
KcGLGlobalVars::TimerEvent KcGLGlobalVars::m_cb_on_timer_event = oo_default_on_timer_event;
KcGLGlobalVars::WindowHook KcGLGlobalVars::m_cb_postrender = oo_default_postrender;
KcGLGlobalVars::WindowHook KcGLGlobalVars::m_cb_prerender = oo_default_prerender;
KcGLGlobalVars::ToneListSetup KcGLGlobalVars::m_cb_gl_tone_list_autosetup = oo_default_tone_list_autosetup;

KtStatus KcGLGlobalVars::Initialise() noexcept {
  // A second call is refused before the hooks are read again; UpdateCallBacks is the way to
  // refresh them.
  if (m_is_initialised) return KI_STATUS_BAD_ARGUMENT;
  m_is_initialised = true;
  return UpdateCallBacks();
}

KtStatus KcGLGlobalVars::UpdateCallBacks() noexcept {
  fetch(m_cb_interaction_pending, KI_CALL_BACK_OGLDRV_INTERACTION_PENDING, &oo_default_interaction_pending);
  fetch(m_cb_send_timer_event, KI_CALL_BACK_OGLDRV_SEND_TIMER_EVENT, &oo_default_send_timer_event);
  fetch(m_cb_on_timer_event, KI_CALL_BACK_OGLDRV_ON_TIMER_EVENT, &oo_default_on_timer_event);
  fetch(m_cb_postrender, KI_CALL_BACK_TRAVERSABLE_POSTRENDER, &oo_default_postrender);
  fetch(m_cb_prerender, KI_CALL_BACK_TRAVERSABLE_PRERENDER, &oo_default_prerender);
  fetch(m_cb_gl_tone_list_autosetup, KI_CALL_BACK_OPENGL_TONE_LIST_SETUP, &oo_default_tone_list_autosetup);
  return KI_STATUS_OK;
}

KtStatus KcGLGlobalVars::AppendTraversable(_KtTraversable *traversable) noexcept {
  // The reference only wraps the pointer. On failure the list is unchanged and the caller still
  // has the traversable to destroy.
  _gref *one = KiGenericReferenceCreate(traversable);
  if (!one) return KI_STATUS_NO_MEMORY;
  m_auto_created_travs = KiGenericReferenceAppend(m_auto_created_travs, one);
  return KI_STATUS_OK;
}

// Drains the list entry by entry and gathers those that stay in a second list, which then becomes
// the made list. When the traversable is not on it, the same entries remain.
void KcGLGlobalVars::RemoveTraversable(_KtTraversable *traversable) noexcept {
  _gref *kept = nullptr;
  while (m_auto_created_travs) {
    _gref *first = nullptr;
    m_auto_created_travs = KiGenericReferenceRemove(m_auto_created_travs, &first);
    // After a match the sought pointer is null, so a later entry for the same traversable is kept.
    if (first->item == traversable) {
      KiGenericReferenceDestroy(first, nullptr);
      traversable = nullptr;  // only the first occurrence
    } else {
      kept = KiGenericReferenceAppend(kept, first);
    }
  }
  m_auto_created_travs = kept;
}

KtStatus KcGLGlobalVars::Terminate() noexcept {
  if (!m_is_initialised) return KI_STATUS_BAD_ARGUMENT;
  m_is_initialised = false;
  KtStatus status = KI_STATUS_OK;
  // Each is taken off the list before it is destroyed, which would take it
  // off again.
  while (m_auto_created_travs) {
    _gref *first = nullptr;
    m_auto_created_travs = KiGenericReferenceRemove(m_auto_created_travs, &first);
    // The item is read out before its reference is destroyed, as it is needed for the call after
    // that.
    auto *t = static_cast<_KtTraversable *>(first->item);
    // Statuses are gathered as bits, so one failure does not stop the rest from being destroyed.
    status |= KiGenericReferenceDestroy(first, nullptr);
    status |= KiTraversableDestroy(t);
  }
  // The current traversable may be one the caller created; it is forgotten here, not destroyed.
  m_current_traversable = nullptr;
  return status;
}
