// C++ only. The session layer's render helper: it hands a session view's
// quality, orientation, depth-of-field, final-gather and ambient-occlusion
// settings to the entities its controller owns, and renders the active
// session view, on the process's one render thread when asked (else on the
// caller's). Each view owns a helper; the render state is class-wide, so
// there is one render at a time in the process. Requests come from one
// thread; the render and notification threads read the state.
#ifndef VELUM_VL_RENDER_HELPER_H
#define VELUM_VL_RENDER_HELPER_H

#include "velum/vl_base.h"

namespace velum {

class Scheme;
class SessionView;

class VL_API RenderHelper : public Base {
 public:
  RenderHelper() noexcept = default;
  RenderHelper(const RenderHelper &) = delete;
  RenderHelper &operator=(const RenderHelper &) = delete;
  virtual ~RenderHelper();
  // Renders the active session view (update flags 1); the scheme's
  // pre-render call-back first. On the render thread the answer is the
  // status as it stood when the thread started; WaitForRender gives the
  // render's. VL_INVALID before the application starts or without an
  // active view (or, on the caller's thread, without its entity).
  virtual KtStatus Render(void *name, Scheme *scheme) = 0;
  // Cancels a running render, then a post render (flags 0x81).
  virtual KtStatus PostRender() = 0;
  // A real-time render (flags 8), always on the caller's thread; the
  // active view's auto-fit flags (0x4 and 0x8) cleared after it.
  virtual KtStatus RealTimeRender(void *name, _KtEntity *view, Scheme *scheme) = 0;
  // A repaint (flags 4) of the view entity; VL_INVALID for none.
  virtual KtStatus Repaint(_KtEntity *view) = 0;
  // The view's accuracies on its controller; 0.
  virtual KtStatus ApplyQuality(SessionView *view, unsigned lightingQuality, unsigned materialQuality, int preserve);
  // Every material of the session lit (or not) as the artificial light
  // studio is enabled; the studio's lights' materials glow as the lights.
  virtual KtStatus SetUpLightMaterials(SessionView *view);
  // The controller's depth-of-field post-process, made on first use,
  // focused between the near and far distances enclosing the model; 0.
  virtual KtStatus ApplyDepthOfField(SessionView *view, int use, float focus, float blur);
  // The up, north and twist into the environments, backgrounds and sun
  // and sky lights that take them, and the model's up and front into the
  // session; the last write's status (0 when none).
  virtual KtStatus ApplyOrientation(SessionView *view, int realTime, float up[3], float north[3], float twist,
                                    float front[3]);
  // Final gather on unless the installed style asks for none; 0 when the
  // controller's chain cannot be followed.
  virtual KtStatus SetupFG(SessionView *view);
  // The style's ambient-occlusion radius at 2.5 % of the model's largest
  // extent; 0 and nothing written for a flat model.
  virtual KtStatus SetupSSAO(_KtEntity *style, float bounds[6]);

  static RenderHelper *Create() noexcept;
  static KtStatus RenderInSeparateThread(int flag) noexcept;
  static int IsRendering() noexcept;
  // Non-zero while a cancel waits for the render thread.
  static int IsInterrupted() noexcept;
  // Joins a render thread that was started and not joined; the last render's status.
  static KtStatus WaitForRender() noexcept;
  // Asks a running render to stop and joins its thread; 0.
  static KtStatus RenderCancel() noexcept;
  // The drop scenery the next render builds first, and its settings; 0.
  static KtStatus SetUpDropScenery(int photoRender, int dropSkyShadow, unsigned shadowQuality,
                                   unsigned resolutionQuality, float contrast, float baseScale, int catchSpotLights,
                                   float sunLightBrightness, float reflectionBrightness, float reflectionBlur,
                                   int sunLightOn, int shadowOn, int reflectionOn) noexcept;
  // Renders the view entity with the update flags (1 render, 0x81 post
  // render, 8 real time) as a request does, for a view no session view
  // wraps; VL_INVALID for none.
  static KtStatus RenderView(_KtEntity *view, KtNat32 flags) noexcept;
};

class VL_API RenderHelperImpl : public RenderHelper {
 public:
  ~RenderHelperImpl() override;
  KtStatus Render(void *name, Scheme *scheme) noexcept override;
  KtStatus PostRender() noexcept override;
  KtStatus RealTimeRender(void *name, _KtEntity *view, Scheme *scheme) noexcept override;
  KtStatus Repaint(_KtEntity *view) noexcept override;
};

}  // namespace velum

#endif
