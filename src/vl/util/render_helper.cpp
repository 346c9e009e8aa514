/*
** The layer's render thread. The flags are atomics: the requesting thread
** raises the cancel while the render thread reads it through the
** engine's interrupt query, and IsRendering is lowered by the render.
*/
#include <atomic>
#include <thread>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "velum/vl_render_helper.h"

namespace velum {

namespace {

// Runs a view's render on the calling thread or on a std::thread of its own, with state in
// file-wide variables shared by all callers. RenderView cancels and joins the previous thread,
// resets the status and raises the rendering flag; render_body then renders and stores the result.
// WaitForRender or RenderCancel joins and frees the thread.
constexpr KtNat32 kRealTime = 8;

std::atomic<int> g_rendering{0}, g_interrupted{0}, g_separate{0};
std::atomic<KtStatus> g_status{0};
std::thread *g_thread = nullptr;  // started and not yet joined; ordinary heap

KtStatus call_system(KtNat32 id) {
  using Fn = KtStatus (*)();
  Fn fn = reinterpret_cast<Fn>(KiCallBackGet(id));
  return fn ? fn() : VL_OK;
}

void render_body(_KtEntity *view, KtNat32 flags, bool onThread) {
  KtStatus status = 0;
  const bool engineThread = onThread && flags != kRealTime;
  if (engineThread) {
    status = call_system(KI_CALL_BACK_SYSTEM_RENDER_INITIALISE);
    status |= call_system(KI_CALL_BACK_SYSTEM_RENDER_SET);
  }
  status |= KiEntityAction(view, KI_ENTITY_ACTION_RENDER, flags);
  g_status.store(status);
  g_rendering.store(0);
  // Merged after the rendering flag falls, so the status is complete only once the thread is
  // joined, as in WaitForRender.
  if (engineThread) g_status.store(g_status.load() | call_system(KI_CALL_BACK_SYSTEM_RENDER_TERMINATE));
  if (onThread) KiThreadStopping();
}

void join() {
  if (!g_thread) return;
  if (g_thread->joinable()) g_thread->join();
  delete g_thread;
  g_thread = nullptr;
}

}  // namespace

KtStatus RenderHelper::RenderInSeparateThread(int flag) noexcept {
  g_separate.store(flag != 0);
  return VL_OK;
}

int RenderHelper::IsRendering() noexcept { return g_rendering.load(); }
int RenderHelper::IsInterrupted() noexcept { return g_interrupted.load(); }

KtStatus RenderHelper::WaitForRender() noexcept {
  join();
  return g_status.load();
}

KtStatus RenderHelper::RenderCancel() noexcept {
  if (!g_thread) return VL_OK;
  // Raised before the join so the running render can stop early, and lowered only after it, or the
  // next render would start out interrupted.
  g_interrupted.store(1);
  join();
  g_interrupted.store(0);
  return VL_OK;
}

KtStatus RenderHelper::RenderView(_KtEntity *view, KtNat32 flags) noexcept {
  RenderCancel();
  if (!view) return VL_INVALID;
  // Both are set before the thread exists; set later, they could overwrite what a quick render had
  // already stored.
  g_status.store(0);
  g_rendering.store(1);
  if (!g_separate.load() || flags == kRealTime) {
    render_body(view, flags, false);
    return g_status.load();
  }
  KiThreadStarting();
  try {
    g_thread = new std::thread(render_body, view, flags, true);
  } catch (...) {
    // render_body never ran, so the KiThreadStopping that pairs with KiThreadStarting is made
    // here.
    KiThreadStopping();
    g_rendering.store(0);
    return VL_FAIL;
  }
  return g_status.load();
}

}  // namespace velum
