// C++ only. The session layer's render thread: at most one render at a
// time, on its own thread when asked (else on the caller's), cancelled
// through the engine's interrupt query, which the notification handler
// answers with IsInterrupted. Requests come from one thread; the flags
// are read by the render and notification threads.
#ifndef VELUM_VL_RENDER_HELPER_H
#define VELUM_VL_RENDER_HELPER_H

#include "velum/vl_base.h"

namespace velum {

class VL_API RenderHelper : public Base {
 public:
  // Renders on a thread of its own from now on (flag non-zero) or on the caller's; 0.
  static KtStatus RenderInSeparateThread(int flag) noexcept;
  static int IsRendering() noexcept;
  // Non-zero while a cancel of the render is asked for.
  static int IsInterrupted() noexcept;
  // Joins a render thread that was started; the last render's status.
  static KtStatus WaitForRender() noexcept;
  // Asks a running render to stop and joins it; 0.
  static KtStatus RenderCancel() noexcept;
  // Cancels a running render, then renders the view entity with the update
  // flags (1 render, 0x81 post render, 8 real time; real time always on
  // the caller's thread). VL_INVALID without a view; else the status so
  // far (a render on its thread reports through WaitForRender).
  static KtStatus RenderView(_KtEntity *view, KtNat32 flags) noexcept;
};

}  // namespace velum

#endif
