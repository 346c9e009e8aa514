/*
** KcGLGlobalVars: the traversable module's shared state beside its record
** (the current traversable, the traversables its render hook made itself)
** and the call-backs through which frames are announced and delayed
** redraws asked for, each with a default that does nothing. Initialised at
** the module's initialise, refreshed at each update, cleared at terminate.
** C++ only; included by the module's files.
*/
#ifndef VELUM_RENDER_SCENEGRAPH_TRAVERSABLE_GL_GLOBALS_H
#define VELUM_RENDER_SCENEGRAPH_TRAVERSABLE_GL_GLOBALS_H

#include "ki/containers.h"
#include "ki/handles.h"
#include "ki/traversable.h"

class KcGLGlobalVars {
 public:
  using InteractionPending = KtInt32 (*)(void *window) noexcept;
  using TimerEvent = KtStatus (*)(void *window, KtNat32) noexcept;
  using WindowHook = void (*)(void *window) noexcept;
  using ToneListSetup = KtStatus (*)(KtShaderRef tones, KtView view, KtPrimRef list) noexcept;

  static bool m_is_initialised;
  static _KtTraversable *m_current_traversable;
  static _gref *m_auto_created_travs;
  static InteractionPending m_cb_interaction_pending;
  static TimerEvent m_cb_send_timer_event;
  static TimerEvent m_cb_on_timer_event;
  static WindowHook m_cb_postrender;
  static WindowHook m_cb_prerender;
  static ToneListSetup m_cb_gl_tone_list_autosetup;

  static KtStatus Initialise() noexcept;
  static KtStatus UpdateCallBacks() noexcept;
  static KtStatus AppendTraversable(_KtTraversable *traversable) noexcept;
  // Takes a traversable out of the made list (when it is there), so that
  // whoever destroys it first is the only one to.
  static void RemoveTraversable(_KtTraversable *traversable) noexcept;
  static KtStatus Terminate() noexcept;
};

#endif
