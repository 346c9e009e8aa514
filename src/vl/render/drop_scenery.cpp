/*
** Drop scenery: the catcher quads under the session's model and the
** soft sky shadow pre-rendered into them.
**
** The build runs on the caller's thread (the pre-render optionally on a
** thread of its own, joined at once): it makes a temporary session view
** "DropShadowTempSessionView" with a bare sky quad, a sky light and a
** camera looking away from the model from just below it, renders that
** into an N x N image through the in-memory image driver, filters it to
** the M x M shadow image and builds the "Session Scenery" with its
** "SkyCatcher" and "LightCatcher" quads. The temporary view, its light and
** controller live only while the call runs; the shadow image outlives it
** as the view's held image. A pre-render that fails (or is interrupted)
** leaves nothing behind and gives null: a catcher over a blank image
** would show a black square.
*/
#include <cmath>
#include <thread>
#include <tuple>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/poly.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shading_ids.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "ki/view.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_content_utils.h"
#include "velum/vl_controller.h"
#include "velum/vl_notify.h"
#include "velum/vl_scenery.h"
#include "velum/vl_session.h"
#include "vl/internal/render_helper.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/render/drop_scenery_math.h"
#include "vl/views/view_entities.h"

namespace velum {

namespace {

namespace ds = drop_scenery;
using view_entities::Attach;

constexpr char kTempView[] = "DropShadowTempSessionView", kSessionScenery[] = "Session Scenery",
               kSkyCatcher[] = "SkyCatcher", kLightCatcher[] = "LightCatcher", kShadowCatcher[] = "ShadowCatcher",
               kReflectionCatcher[] = "ReflectionCatcher", kShadowControl[] = "ShadowControl",
               kShadowController[] = "Calculated Drop Shadow", kSkyLight[] = "Sky", kPreviewStyle[] = "Preview",
               kWindowDriver[] = "kidrvwin";
constexpr float kSkyQuadClip = 40;  // the shadow camera's far clip, in s: twice the sky quad's depth
constexpr uintptr_t kImageDriverSlot = 9;           // "kidrvimg"
constexpr KtNat32 kRenderFlags = 1;
constexpr KtNat32 kPhaseBit = 0x1u;                 // the render phase the pre-render leaves out
constexpr KtStatus kInterrupted = 0x40u;            // a render stopped part-way: its picture is incomplete
constexpr KtNat32 kPrimitiveFlags = KI_PRIM_FLAG_BACKDROP;
constexpr double kDefaultGamma = 2.2;

KtShader ShaderIndex(KtNat32 index) noexcept { return static_cast<KtShader>(st::IntegerPointer(index)); }

void SetName(_KtEntity *entity, const char *name) noexcept {
  KtData cell = kv_cell_string(name);
  KiEntitySetVariable(entity, KI_ENTITY_VAR_NAME, &cell);
}

void SetFlagBits(_KtEntity *entity, KtNat32 variable, bool set, KtNat32 bits) noexcept {
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, (set ? KI_ENTITY_ADD_FLAGS : KI_ENTITY_REMOVE_FLAGS) | bits);
  KiEntitySetVariable(entity, variable, &cell);
}

KtStatus WriteFloat(_KtEntity *shader, KtNat32 argument, float value) noexcept {
  return st::Write(shader, argument, kv_cell_float(value));
}

_KtEntity *Component(_KtEntity *material, KtNat32 variable, KtNat32 index) noexcept {
  _KtEntity *component = nullptr;
  if (st::ReadEntity(material, variable, &component) != VL_OK || st::Select(component, index) != VL_OK) return nullptr;
  return component;
}

// One catcher quad as a primitive entity of that name holding the material.
_KtEntity *QuadEntity(const ds::Geometry &g, ds::Quad which, bool enlarge, float baseScale, bool skyMaterialGiven,
                      _KtEntity *material) noexcept {
  ds::QuadCorners corners{};
  if (KI_FAILED(ds::QuadFor(g, which, enlarge, baseScale, &corners))) return nullptr;
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_TEXTURE};
  KtData cells[2]{};
  cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = &corners.position[0][0];
  cells[1].value.ptr = &corners.texcoord[0][0];
  KtPrim quad = KiPrimitiveCreatePolygon(4, 2, ids, cells);
  if (!quad) return nullptr;
  KtNat32 flags = KiPrimitiveGetFlags(quad) | kPrimitiveFlags;
  if (skyMaterialGiven) flags |= KI_PRIM_FLAG_SUPPORT_PLANE;
  if (which == ds::Quad::Light) flags |= KI_PRIM_FLAG_EMPIRICAL;
  KiPrimitiveSetFlags(quad, flags);
  KiPrimitiveSetSidedness(quad, 0);
  KiPrimitiveSetShadowCast(quad, 0);
  if (which == ds::Quad::Sky) KiPrimitiveSetShadowReceive(quad, 0);
  KtPrimRef reference = KiPrimitiveReferenceCreate(quad);
  _KtEntity *entity =
      reference ? KiEntityCreatePrimitive(which == ds::Quad::Sky ? kSkyCatcher : kLightCatcher, KI_PRIMITIVE_ENTITY_LIST,
                                          reference)
                : nullptr;
  if (!entity) {
    if (reference) KiPrimitiveReferenceDestroy(reference, 1);
    else KiPrimitiveDestroy(quad);
    return nullptr;
  }
  // The material is held directly (no reference entity between), so the
  // catchers' switches find it below the quad.
  SetFlagBits(entity, KI_PRIMITIVE_VAR_FLAGS, true, KI_PRIMITIVE_ENTITY_DIRECT);
  if (material && Attach(entity, material) != VL_OK) {
    KiEntityDestroy(entity);
    return nullptr;
  }
  return entity;
}

// The "Session Scenery": the sky quad with withSky, the light quad with a
// light material (without one, only the first quad considered); null when
// the scenery cannot be made.
_KtEntity *generateScenery(const ds::Geometry &g, _KtEntity *skyMaterial, bool enlarge, _KtEntity *lightMaterial,
                           bool withSky, float baseScale) noexcept {
  _KtEntity *scenery = KiEntityCreateScenery(kSessionScenery, 0);
  if (!scenery) return nullptr;
  // The quads are made in world space under the model: the scenery keeps
  // them there instead of fitting them to the model's bounds.
  SetFlagBits(scenery, KI_SCENERY_VAR_FLAGS, true, KI_SCENERY_FIXED_IN_WORLD);
  const ds::QuadSet quads = ds::QuadsToMake(withSky, lightMaterial != nullptr);
  if (quads.sky)
    if (_KtEntity *sky = QuadEntity(g, ds::Quad::Sky, enlarge, baseScale, skyMaterial, skyMaterial))
      Attach(scenery, sky);
  if (quads.light)
    if (_KtEntity *light = QuadEntity(g, ds::Quad::Light, enlarge, baseScale, skyMaterial, lightMaterial))
      Attach(scenery, light);
  return scenery;
}

// The pre-render's thread: the engine's render-thread context around the
// render action; the statuses go back to the caller.
struct PreRender {
  _KtEntity *view;
  KtStatus status;
};

void *dropShadowRenderThreadDoRender(void *job) noexcept {
  auto *p = static_cast<PreRender *>(job);
  KtStatus status = SystemCallBack(KI_CALL_BACK_SYSTEM_RENDER_INITIALISE);
  status |= SystemCallBack(KI_CALL_BACK_SYSTEM_RENDER_SET);
  status |= KiEntityAction(p->view, KI_SESSION_VIEW_ACTION_RENDER, kRenderFlags);
  status |= SystemCallBack(KI_CALL_BACK_SYSTEM_RENDER_TERMINATE);
  KiThreadStopping();
  p->status = status;
  return nullptr;
}

// The pre-render on its own thread, or here when asked or when no thread
// can be started (never waiting for one that was not).
KtStatus RunPreRender(_KtEntity *view, bool separateThread) noexcept {
  PreRender job{view, VL_OK};
  if (separateThread) {
    KiThreadStarting();
    try {
      std::thread thread(dropShadowRenderThreadDoRender, &job);
      thread.join();
      return job.status;
    } catch (...) {
      KiThreadStopping();  // balances the start that had no thread
    }
  }
  return KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, kRenderFlags);
}

bool PreRenderFailed(KtStatus status) noexcept { return KI_FAILED(status) || (status & kInterrupted); }

KtImage *NewImage(unsigned side) noexcept {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  KiImageSetWidth(image, side);
  KiImageSetHeight(image, side);
  if (KI_FAILED(KiImageAllocateData(image))) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// The N x N pre-render down to the M x M shadow image; the pre-render
// itself when the smaller image cannot be had.
KtImage *FilteredShadow(KtImage *render, float contrast) noexcept {
  const unsigned n = KiImageGetWidth(render);
  KtImage *shadow = NewImage(n / 4);
  const auto *src = static_cast<const std::uint8_t *>(KiImageGetData(render));
  auto *dst = shadow ? static_cast<std::uint8_t *>(KiImageGetData(shadow)) : nullptr;
  if (!shadow || !src || !dst ||
      KI_FAILED(ds::FilterShadow(src, n, KiImageGetRowOffset(render), contrast, dst, KiImageGetRowOffset(shadow)))) {
    if (shadow) KiImageDestroy(shadow);
    return render;
  }
  KiImageDestroy(render);
  return shadow;
}

double DisplayGamma() noexcept {
  KtDriver window = KiDriverFindFromName(kWindowDriver);
  KtData cell{};
  if (!window || KiDriverGetControl(window, KI_CONTROL_DRIVER_GAMMA, &cell) != VL_OK || !(cell.value.f32 > 0))
    return kDefaultGamma;
  return cell.value.f32;
}

_KtEntity *SkyCatcherMaterial(KtImage *shadow) noexcept {
  _KtEntity *material = KiEntityCreateMaterial(kSkyCatcher, nullptr);
  if (!material) return nullptr;
  const float black[3] = {0, 0, 0};
  if (_KtEntity *colour = Component(material, st::kMaterialColour, st::kPlain))
    st::Write(colour, st::kPlainColour, st::Colour(black));
  Component(material, st::kMaterialReflectance, st::kConstant);
  if (_KtEntity *mask = Component(material, st::kMaterialTransparency, st::kWrappedMask)) {
    st::Write(mask, st::kWrappedMaskImage, kv_cell_pointer(KI_TYPE_GENERIC_PTR, shadow));
    st::Write(mask, st::kWrappedMaskInvert, kv_cell_boolean(1));
    WriteFloat(mask, st::kWrappedMaskWidth, 1.0f);
    WriteFloat(mask, st::kWrappedMaskHeight, 1.0f);
  }
  return material;
}

_KtEntity *LightCatcherMaterial(bool catchSpotLights) noexcept {
  _KtEntity *material = KiEntityCreateMaterial(kLightCatcher, nullptr);
  if (!material) return nullptr;
  const float white[3] = {1, 1, 1};
  if (_KtEntity *colour = Component(material, st::kMaterialColour, st::kPlain))
    st::Write(colour, st::kPlainColour, st::Colour(white));
  _KtEntity *catcher = Component(material, st::kMaterialReflectance, st::kShadowCatcherShader);
  if (!catcher) return material;
  SetName(catcher, kShadowCatcher);
  WriteFloat(catcher, st::kShadowCatcherBrightness, 0.5f);
  KtNat16 kinds[2] = {st::kCatchDistantLights, st::kCatchSpotLights};
  st::Write(catcher, st::kShadowCatcherLightTypes, kv_cell_array(KI_TYPE_NAT16_ARRAY, catchSpotLights ? 2 : 1, kinds));
  st::Write(catcher, st::kShadowCatcherCatch, kv_cell_enum(2));
  if (_KtEntity *mirror = KiEntityCreateShader(kReflectionCatcher, ShaderIndex(st::kBlurredMirror))) {
    WriteFloat(mirror, st::kBlurredMirrorAmbient, 0);
    WriteFloat(mirror, st::kBlurredMirrorDiffuse, 0);
    WriteFloat(mirror, st::kBlurredMirrorSpecular, 0);
    WriteFloat(mirror, st::kBlurredMirrorFactor, 0.1f);
    WriteFloat(mirror, st::kBlurredMirrorRoughness, 0.0001f);
    WriteFloat(mirror, st::kBlurredMirrorSampling, 0);
    st::Write(mirror, st::kBlurredMirrorQuality, kv_cell_enum(st::kBlurQualityValue));
    WriteFloat(mirror, st::kBlurredMirrorBlur, 0.1f);
    st::Write(mirror, st::kBlurredMirrorEnvironment, kv_cell_boolean(0));
    if (st::Write(catcher, st::kShadowCatcherReflectance, kv_cell_pointer(KI_TYPE_SHADER, mirror)) != VL_OK)
      KiEntityDestroy(mirror);
  }
  return material;
}

// The drop shadow's settings on the controller's final-gather chain; a
// link that cannot be read ends the chain there.
void SetShadowControls(_KtEntity *controller, float contrast, float largest) noexcept {
  _KtEntity *gi = nullptr, *gather = nullptr, *occlusion = nullptr, *distances = nullptr;
  if (st::SubShader(controller, st::kControllerGi, &gi) != VL_OK || !gi) return;
  if (st::SubShader(gi, st::kGiFinalGather, &gather) != VL_OK || !gather) return;
  if (st::SubShader(gather, st::kFinalGatherOcclusion, &occlusion) == VL_OK && occlusion)
    WriteFloat(occlusion, st::kOcclusionContrast, contrast);
  if (st::SubShader(gather, st::kFinalGatherDistances, &distances) != VL_OK || !distances) return;
  if (WriteFloat(distances, st::kGatherNearest, largest * 0.01f) != VL_OK) {
    const float unit = st::UnitScale();
    WriteFloat(distances, st::kGatherNearest, 0.00011f / unit);
    WriteFloat(distances, st::kGatherFarthest, 0.0011f / unit);
  } else {
    WriteFloat(distances, st::kGatherFarthest, largest * 0.1f);
  }
}

// The sky light of the pre-render, below the scene's first light studio:
// its intensity and up alone. The sky quad's shadow under the model is the
// controller's final gather meeting the model where it hides the sky, not
// the light's own shadows.
void AddSkyLight(_KtEntity *scene, const float up[3]) noexcept {
  _KtEntity *sky = KiEntityCreateLight(kSkyLight, KiShaderCreateByIndex(KI_SHADER_CLASS_LIGHT, st::kSimpleSky));
  if (!sky) return;
  WriteFloat(sky, st::kSimpleSkyIntensity, 2.25f);
  st::Write(sky, st::kSimpleSkyUp, kv_cell_triple(KI_TYPE_VECTOR, up[0], up[1], up[2]));
  KtEntityRef studios = view_entities::Children(scene, KI_ENTITY_TYPE_LIGHT_STUDIO);
  if (!studios || Attach(studios->entity, sky) != VL_OK) KiEntityDestroy(sky);
  if (studios) KiEntityRefDestroy(studios);
}

// A copy of the packs' drop-shadow controller named "ShadowControl"; null without one.
Controller *ShadowController() noexcept {
  Application *app = Application::Instance();
  ContentManager *content = app ? app->GetContentManager() : nullptr;
  if (!content) return nullptr;
  Controller *control = nullptr;
  try {
    vl_text::Literal copyName(kShadowControl), name(kShadowController);
    control = content->GetController(copyName.get(), name.get());
  } catch (...) {
    return nullptr;
  }
  if (control && !control->GetEntity()) delete control, control = nullptr;
  return control;
}

// What the build changes outside itself, put back however it ends.
struct Restore {
  KtData phases{};
  bool phasesRead = false;
  SessionView *active = nullptr;
  Session *session = nullptr;
  SessionView *temporary = nullptr;
  NotificationHandler *notify = nullptr;
  ~Restore() {
    if (notify) notify->SetRenderingBasePlane(0);
    if (phasesRead) KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &phases);
    SessionView::SetActiveSessionView(active);
    if (temporary) session->DestroySessionView(temporary);
  }
};

}  // namespace

DropScenery *SessionView::CreateDropScenery(int dropSkyShadow, unsigned shadowQuality, unsigned resolutionQuality,
                                            float contrast, float baseScale, int catchSpotLights,
                                            int createNextPhotoRender, int renderInSeparateThread) noexcept {
  if (renderInSeparateThread) RenderCancel();
  if (createNextPhotoRender) {
    DeferredScenery &d = mDeferredScenery;
    std::tie(d.dropSkyShadow, d.shadowQuality, d.resolutionQuality, d.contrast, d.baseScale, d.catchSpotLights,
             d.withNextPhotoRender) =
        std::tie(dropSkyShadow, shadowQuality, resolutionQuality, contrast, baseScale, catchSpotLights,
                 createNextPhotoRender);
    return nullptr;
  }
  if (!mEntity || !mSession || !(baseScale > 0 && std::isfinite(baseScale))) return nullptr;
  int threshold = 0;
  if (dropSkyShadow && KI_FAILED(ds::ShadowThreshold(contrast, &threshold))) return nullptr;  // no filter for it
  KtBounds bounds{};
  mSession->GetBounds(bounds.v, 1);
  const double up[3] = {mUp[0], mUp[1], mUp[2]};
  ds::Geometry g{};
  if (KI_FAILED(ds::ComputeGeometry(bounds, up, &g))) return nullptr;  // no model, or no up: nothing to stand on

  Restore restore;
  restore.session = mSession;
  restore.active = GetActiveSessionView();
  restore.phasesRead = KiControlGet(KI_CONTROL_SESMAN_RENDER_PHASES, &restore.phases) == VL_OK;
  if (restore.phasesRead) {
    KtData cleared = kv_cell_word(restore.phases.type, restore.phases.value.n32 & ~kPhaseBit);
    KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &cleared);
  }
  if (_KtEntity *session = mSession->GetEntity()) {
    KtData modelUp{};
    modelUp.type = KI_TYPE_DOUBLE_VECTOR;
    for (int i = 0; i < 3; ++i) modelUp.value.d[i] = up[i];
    KiEntitySetVariable(session, KI_SESSION_VAR_MODEL_UP, &modelUp);
  }

  _KtEntity *skyMaterial = nullptr;
  if (dropSkyShadow) {
    SessionView *temp = nullptr;
    try {
      vl_text::Literal name(kTempView);
      temp = mSession->CreateSessionView(name.get(), nullptr);
    } catch (...) {
    }
    if (!temp || !temp->GetEntity()) return nullptr;
    restore.temporary = temp;
    _KtEntity *tempEntity = temp->GetEntity();
    // The shadow camera is fixed: the view must not fit itself to the model.
    KtData viewFlags = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_SESSION_VIEW_AUTO_FIT_GEOMETRY);
    KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_FLAGS, &viewFlags);
    if (_KtEntity *bare = generateScenery(g, nullptr, true, nullptr, true, baseScale)) {
      Scenery *scenery = new SceneryImpl(bare);
      if (!scenery) KiEntityDestroy(bare);
      else if (temp->AddScenery(scenery) != VL_OK) delete scenery;
    }
    if (Controller *control = ShadowController()) {
      if (temp->AddController(control) != VL_OK) delete control;
      else control->SetModelHint(Controller::kHint4, g.largest, 0, 0);
    }
    Controller *controller = temp->GetController();
    const unsigned lighting = ds::LightingQualityFor(shadowQuality);
    temp->SetLightingQuality(lighting);

    if (_KtEntity *scene = temp->_GetScene()) AddSkyLight(scene, mUp);
    const ds::ShadowSizes sizes = ds::ShadowSizesFor(resolutionQuality);
    const ds::ShadowCamera camera = ds::ShadowCameraFor(g);
    KtView shadowView = KiViewCreate();
    if (!shadowView) return nullptr;
    KiViewSetResolution(shadowView, sizes.render, sizes.render, 1.0);
    KiViewSetPinhole(shadowView, camera.eye, camera.target, camera.up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, g.quadSize);
    // The sky quad lies 20 s below the model, nearer than any clipping the
    // view would fit to the model's bounds (which cut it off, leaving the
    // image black): the camera clips from its eye to past the quad.
    KiViewSetClipping(shadowView, 0, kSkyQuadClip * g.scale);
    KtData noAutoClip = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_SESSION_VIEW_DISABLE_AUTO_CLIPPING);
    KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_FLAGS, &noAutoClip);
    KtData viewCell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, shadowView);
    if (KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_OWN_VIEW, &viewCell) != VL_OK) {
      KiViewDestroy(shadowView);
      return nullptr;
    }
    KtImage *render = NewImage(sizes.render);
    if (!render) return nullptr;
    KtData side = kv_cell_nat32(sizes.render);
    KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_WIDTH, &side);
    KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_HEIGHT, &side);
    KtData driver = kv_cell_pointer(KI_TYPE_GENERIC_PTR, st::IntegerPointer(kImageDriverSlot));
    KtData device = kv_cell_pointer(KI_TYPE_GENERIC_PTR, render);
    KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_DRIVER, &driver);
    KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_DEVICE, &device);
    if (controller && controller->GetEntity()) {
      try {
        vl_text::Literal style(kPreviewStyle);
        view_entities::InstallPackStyle(controller, style.get(), &ContentUtils::mPhotoRenders);
      } catch (...) {
      }
      SetShadowControls(controller->GetEntity(), contrast, g.largest);
      controller->SetLightingAccuracy(lighting, 0);
    }
    Application *app = Application::Instance();
    restore.notify = app ? app->GetNotificationHandler() : nullptr;
    if (restore.notify) restore.notify->SetRenderingBasePlane(1);

    const KtStatus rendered = RunPreRender(tempEntity, renderInSeparateThread != 0);
    KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    KiEntitySetVariable(tempEntity, KI_SESSION_VIEW_VAR_DEVICE, &none);  // the image is ours from here
    if (restore.notify) restore.notify->SetRenderingBasePlane(0);
    if (PreRenderFailed(rendered)) {
      KiImageDestroy(render);
      return nullptr;
    }
    KtImage *shadow = FilteredShadow(render, contrast);
    if (mHeldImage) KiImageDestroy(mHeldImage);
    mHeldImage = shadow;
    // Shown through the display's gamma twice. A file keeps pixels, not a
    // gamma, and a reader gives an image the display's gamma: the second
    // one goes into the pixels, so the shadow shows from a saved session
    // what it showed when it was made.
    const double gamma = DisplayGamma();
    KiImageSetGamma(shadow, gamma * gamma);
    KiImageApplyGamma(shadow, gamma);
    skyMaterial = SkyCatcherMaterial(shadow);
  }

  _KtEntity *lightMaterial = LightCatcherMaterial(catchSpotLights != 0);
  _KtEntity *made = generateScenery(g, skyMaterial, false, lightMaterial, dropSkyShadow != 0, baseScale);
  if (!made) {
    for (_KtEntity *m : {skyMaterial, lightMaterial})
      if (m) KiEntityDestroy(m);
    return nullptr;
  }
  DropScenery *scenery = new DropSceneryImpl(made);
  if (!scenery) KiEntityDestroy(made);
  return scenery;
}

}  // namespace velum
