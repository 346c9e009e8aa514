// C++ only. The render helper's class-wide state: one record for the
// process, its words atomic because the render and notification threads
// read what the requesting thread writes (and the render writes the
// status and the rendering flag back).
#ifndef VL_INTERNAL_RENDER_HELPER_H
#define VL_INTERNAL_RENDER_HELPER_H

#include <pthread.h>

#include <atomic>

#include "velum/vl_base.h"

namespace velum {

class Scheme;
class SessionView;

struct RenderState {
  std::atomic<Scheme *> currentScheme{nullptr};
  std::atomic<SessionView *> threadView{nullptr};  // the view a started thread renders, until it is joined
  pthread_t threadId{};                 // written before `started` is raised, read after
  std::atomic<int> started{0};          // a render thread runs or ended and is not yet joined
  std::atomic<int> rendering{0};
  std::atomic<int> interrupted{0};
  std::atomic<int> separateThread{1};
  std::atomic<KtStatus> status{0};
  // The deferred drop scenery, in the order SetUpDropScenery takes it.
  std::atomic<int> dropSceneryNextRender{0}, dropSkyShadow{0};
  std::atomic<unsigned> shadowQuality{0}, resolutionQuality{0};
  std::atomic<float> contrast{0}, baseScale{0};
  std::atomic<int> catchSpotLights{0};
  std::atomic<float> sunLightBrightness{0}, reflectionBrightness{0}, reflectionBlur{0};
  std::atomic<int> sunLightOn{0}, shadowOn{0}, reflectionOn{0};
};

RenderState &TheRenderState() noexcept;

// What the render body is told: the update flags, the view entity (null:
// the active session view's), the active session view as the requesting
// thread saw it (the render thread never reads the active view, which the
// requesting thread may change while it runs), and whether it runs on a
// thread of its own that was counted with KiThreadStarting.
struct RenderRequest {
  KtNat32 flags;
  _KtEntity *view;
  SessionView *active;
  bool ownThread;
};

// Calls the system call-back of that number (VL_OK when none is set): the
// render-thread set-up and end around a render on a thread of its own.
KtStatus SystemCallBack(KtNat32 id) noexcept;

// The render body; a thread's start routine takes a RenderRequest it frees.
void *renderThreadDoRender(void *request) noexcept;

}  // namespace velum

#endif
