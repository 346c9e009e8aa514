/*
** The render helper's requests and its render body. A render thread is
** joined by the next wait, cancel or request whether or not it is still
** rendering (`started` says a thread is there to join, not `rendering`,
** which the body lowers before it ends); every thread is counted with
** KiThreadStarting before it is made, and only a counted one stops. The
** body renders the active view the request saw: the requesting thread may
** make another view active while a render thread runs.
*/
#include <new>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"
#include "vl/internal/render_helper.h"

namespace velum {

namespace {

constexpr KtNat32 kRender = KI_SESSION_VIEW_UPDATE_STANDARD, kPostRender = 0x81, kRealTime = 8, kRepaint = 4;

_KtEntity *ActiveEntity() noexcept {
  SessionView *view = SessionView::GetActiveSessionView();
  return view ? view->GetEntity() : nullptr;
}

void Or(std::atomic<KtStatus> &status, KtStatus more) noexcept { status.fetch_or(more); }

// The drop scenery the next render builds first; false when it was asked
// for and none came, which leaves the view unrendered.
bool BuildDeferredScenery(RenderState &s, SessionView *view) noexcept {
  if (!s.dropSceneryNextRender.exchange(0)) return true;
  if (!view) return false;
  DropScenery *scenery = view->CreateDropScenery(s.dropSkyShadow, s.shadowQuality, s.resolutionQuality, s.contrast,
                                                 s.baseScale, s.catchSpotLights, 0, 0);
  if (!scenery) return false;
  scenery->SetDropSunLightBrightness(s.sunLightBrightness);
  scenery->SetDropReflectionBrightness(s.reflectionBrightness);
  scenery->SetDropReflectionBlur(s.reflectionBlur);
  scenery->EnableSunShadow(s.sunLightOn);
  scenery->EnableSkyShadow(s.shadowOn);
  scenery->EnableReflection(s.reflectionOn);
  view->AddScenery(scenery);
  return true;
}

// Joins the render thread there is to join.
void JoinRenderThread(RenderState &s) noexcept {
  if (!s.started.load()) return;
  pthread_join(s.threadId, nullptr);
  s.started.store(0);
  s.threadView.store(nullptr);
}

// Runs the body on a counted thread of its own; false (nothing running,
// the count given back) when no thread can be made.
bool StartRenderThread(RenderState &s, KtNat32 flags, _KtEntity *view) noexcept {
  auto *request = new (std::nothrow) RenderRequest{flags, view, SessionView::GetActiveSessionView(), true};
  if (!request) return false;
  s.threadView.store(request->active);
  KiThreadStarting();
  if (pthread_create(&s.threadId, nullptr, renderThreadDoRender, request) != 0) {
    delete request;
    KiThreadStopping();
    s.threadView.store(nullptr);
    return false;
  }
  s.started.store(1);
  return true;
}

// A request on the calling thread: the body with the flags.
KtStatus RenderHere(RenderState &s, KtNat32 flags, _KtEntity *view) noexcept {
  RenderRequest request{flags, view, SessionView::GetActiveSessionView(), false};
  renderThreadDoRender(&request);
  return s.status.load();
}

// Renders as the thread setting asks (real time always here): the render's
// status here, 0 once a thread started, VL_FAIL when none could be made.
KtStatus RenderAsAsked(RenderState &s, KtNat32 flags, _KtEntity *view) noexcept {
  s.rendering.store(1);
  if (!s.separateThread.load() || flags == kRealTime) return RenderHere(s, flags, view);
  // The last render's status is not this one's: the thread starts from 0.
  s.status.store(0);
  if (StartRenderThread(s, flags, view)) return VL_OK;
  s.rendering.store(0);
  return VL_FAIL;
}

}  // namespace

KtStatus SystemCallBack(KtNat32 id) noexcept {
  using Fn = KtStatus (*)();
  auto fn = reinterpret_cast<Fn>(KiCallBackGet(id));
  return fn ? fn() : VL_OK;
}

RenderState &TheRenderState() noexcept {
  static RenderState state;
  return state;
}

void *renderThreadDoRender(void *argument) noexcept {
  auto *request = static_cast<RenderRequest *>(argument);
  const RenderRequest r = *request;
  if (r.ownThread) delete request;
  RenderState &s = TheRenderState();
  s.status.store(0);
  const bool engineThread = s.separateThread.load() && r.flags != kRealTime;
  if (engineThread) {
    s.status.store(SystemCallBack(KI_CALL_BACK_SYSTEM_RENDER_INITIALISE));
    Or(s.status, SystemCallBack(KI_CALL_BACK_SYSTEM_RENDER_SET));
  }
  SessionView *active = r.active;
  _KtEntity *view = r.view;
  if (!view) {
    // A drop scenery asked for and not made renders nothing, and says so.
    if (BuildDeferredScenery(s, active)) view = active ? active->GetEntity() : nullptr;
    else Or(s.status, VL_FAIL);
  }
  if (view) Or(s.status, KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, r.flags));
  s.rendering.store(0);
  if (engineThread) Or(s.status, SystemCallBack(KI_CALL_BACK_SYSTEM_RENDER_TERMINATE));
  if (r.ownThread) KiThreadStopping();
  return nullptr;
}

RenderHelper::~RenderHelper() = default;
RenderHelperImpl::~RenderHelperImpl() = default;

RenderHelper *RenderHelper::Create() noexcept { return new RenderHelperImpl; }

KtStatus RenderHelper::RenderInSeparateThread(int flag) noexcept {
  TheRenderState().separateThread.store(flag);
  return VL_OK;
}

int RenderHelper::IsRendering() noexcept { return TheRenderState().rendering.load(); }
int RenderHelper::IsInterrupted() noexcept { return TheRenderState().interrupted.load(); }

KtStatus RenderHelper::WaitForRender() noexcept {
  RenderState &s = TheRenderState();
  JoinRenderThread(s);
  return s.status.load();
}

KtStatus RenderHelper::RenderCancel() noexcept {
  RenderState &s = TheRenderState();
  if (!s.started.load()) return VL_OK;
  s.interrupted.store(1);
  JoinRenderThread(s);
  s.interrupted.store(0);
  return VL_OK;
}

KtStatus RenderHelper::SetUpDropScenery(int photoRender, int dropSkyShadow, unsigned shadowQuality,
                                        unsigned resolutionQuality, float contrast, float baseScale,
                                        int catchSpotLights, float sunLightBrightness, float reflectionBrightness,
                                        float reflectionBlur, int sunLightOn, int shadowOn, int reflectionOn) noexcept {
  RenderState &s = TheRenderState();
  s.dropSceneryNextRender = photoRender;
  s.dropSkyShadow = dropSkyShadow;
  s.shadowQuality = shadowQuality;
  s.resolutionQuality = resolutionQuality;
  s.contrast = contrast;
  s.baseScale = baseScale;
  s.catchSpotLights = catchSpotLights;
  s.sunLightBrightness = sunLightBrightness;
  s.reflectionBrightness = reflectionBrightness;
  s.reflectionBlur = reflectionBlur;
  s.sunLightOn = sunLightOn;
  s.shadowOn = shadowOn;
  s.reflectionOn = reflectionOn;
  return VL_OK;
}

KtStatus RenderHelper::RenderView(_KtEntity *view, KtNat32 flags) noexcept {
  RenderCancel();
  if (!view) return VL_INVALID;
  return RenderAsAsked(TheRenderState(), flags, view);
}

KtStatus RenderHelperImpl::Render(void *name, Scheme *scheme) noexcept {
  (void)name;  // the style is installed by the view
  if (!Application::IsInitialised()) return VL_INVALID;
  RenderState &s = TheRenderState();
  s.currentScheme = scheme;
  if (scheme) scheme->PreRenderCallback();
  if (!SessionView::GetActiveSessionView()) return VL_INVALID;
  // A request never leaves a finished thread unjoined behind the new one.
  RenderCancel();
  if (!s.separateThread.load() && !ActiveEntity()) return VL_INVALID;
  return RenderAsAsked(s, kRender, nullptr);
}

KtStatus RenderHelperImpl::PostRender() noexcept {
  RenderCancel();
  if (!SessionView::GetActiveSessionView()) return VL_INVALID;
  RenderState &s = TheRenderState();
  if (s.separateThread.load()) {
    const KtStatus started = RenderAsAsked(s, kPostRender, nullptr);
    return KI_FAILED(started) ? started : VL_OK;
  }
  _KtEntity *view = ActiveEntity();
  if (!view) return VL_INVALID;
  s.rendering.store(1);
  const KtStatus status = KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, kPostRender);
  s.rendering.store(0);
  return status;
}

KtStatus RenderHelperImpl::RealTimeRender(void *name, _KtEntity *view, Scheme *scheme) noexcept {
  (void)name, (void)view;  // the active view renders
  RenderState &s = TheRenderState();
  s.currentScheme = scheme;
  SessionView *active = SessionView::GetActiveSessionView();
  if (!active) return VL_INVALID;
  RenderCancel();
  if (active->GetEntity()) {
    s.rendering.store(1);
    RenderHere(s, kRealTime, nullptr);
  }
  // Once shown in real time, the view is the user's: it stops fitting
  // itself to the model, so a later photo render keeps the camera (as a
  // restored view does).
  KtData shown = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_SESSION_VIEW_AUTO_FIT_GEOMETRY);
  const KtStatus flagged =
      active->GetEntity() ? KiEntitySetVariable(active->GetEntity(), KI_SESSION_VIEW_VAR_FLAGS, &shown) : VL_INVALID;
  return s.status.load() | flagged;
}

KtStatus RenderHelperImpl::Repaint(_KtEntity *view) noexcept {
  return view ? KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, kRepaint) : VL_INVALID;
}

}  // namespace velum
