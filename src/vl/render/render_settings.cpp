/*
** What the render helper writes before a render: the view's accuracies,
** the lights' materials, the orientation into every entity that keeps an
** up or north of its own, the depth-of-field post-process, the final
** gather switch and the real-time style's occlusion radius. The argument
** numbers are the shader table's; an entity without one is left alone.
*/
#include <algorithm>
#include <cmath>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/sesman_session_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/shaderdb_ids.h"
#include "velum/vl_camera.h"
#include "velum/vl_controller.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_light.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_material.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_session.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

constexpr KtNat32 kFindThroughReferences = KI_ENTITY_FIND_ARCHIVE_PART | KI_ENTITY_FIND_REFERENCES;
constexpr KtNat32 kEnable = KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE;
constexpr KtNat32 kFinalGatherCapability = 260;
// Written on every call that turns the effect on; neither focus nor blur changes it.
constexpr float kDofFocalLength = 50.0f;
constexpr float kOcclusionShare = 0.025f;

KtData Vector(const float *v) noexcept { return kv_cell_triple(KI_TYPE_VECTOR, v[0], v[1], v[2]); }

KtData DoubleVector(double x, double y, double z) noexcept {
  KtData cell = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  cell.value.d[0] = x, cell.value.d[1] = y, cell.value.d[2] = z;
  return cell;
}

// The index starts at 0, so an entity for which ReadIndex writes nothing compares as shader 0 in
// the callers.
KtNat32 IndexOf(_KtEntity *entity) noexcept {
  KtNat32 index = 0;
  st::ReadIndex(entity, &index);
  return index;
}

// A null view and a view without a controller both give null, so callers need only the one check
// on the result.
_KtEntity *ControllerEntity(SessionView *view) noexcept {
  Controller *controller = view ? view->GetController() : nullptr;
  return controller ? controller->GetEntity() : nullptr;
}

// Calls `each` for every entity of the type below the root, references followed.
template <class Each>
void ForEachBelow(_KtEntity *root, KtNat32 type, Each each) noexcept {
  // Callers hand over GetEntity() unchecked; a null root simply visits nothing.
  if (!root) return;
  EntityFind find(root);
  for (_KtEntity *e = find.BeginFind(nullptr, nullptr, type, nullptr, 0, kFindThroughReferences, 0); e;
       e = find.GetNextFoundEntity())
    each(e);
}

bool ParentIsLight(_KtEntity *entity) noexcept {
  _KtEntity *parent = nullptr;
  // The parent's type is asked only once the read has succeeded; a failed read counts as no light
  // parent.
  return st::ReadEntity(entity, KI_ENTITY_VAR_PARENT, &parent) == VL_OK &&
         KiEntityGetType(parent, nullptr) == KI_ENTITY_TYPE_LIGHT;
}

// A sun, sky or simple sky takes the up (and the first two the north).
void OrientLight(_KtEntity *light, KtNat32 index, const float *up, const float *north, KtStatus *last) noexcept {
  // Each write replaces *last, so for the sun and the sky it ends as the north's status. An index
  // outside the three cases writes nothing and leaves *last as it was.
  switch (index) {
    case st::kSun: *last = st::Write(light, st::kSunUp, Vector(up)), *last = st::Write(light, st::kSunNorth, Vector(north)); break;
    case st::kSimpleSky: *last = st::Write(light, st::kSimpleSkyUp, Vector(up)); break;
    case st::kSky: *last = st::Write(light, st::kSkyUp, Vector(up)), *last = st::Write(light, st::kSkyNorth, Vector(north)); break;
    default: break;
  }
}

}  // namespace

KtStatus RenderHelper::ApplyQuality(SessionView *view, unsigned lightingQuality, unsigned materialQuality,
                                    int preserve) {
  if (Controller *controller = view ? view->GetController() : nullptr) {
    controller->SetLightingAccuracy(lightingQuality, preserve);
    // The quality is a percentage, so 50 becomes 0.5. It is not clamped here: 150 would pass on
    // 1.5.
    controller->SetMaterialAccuracy(static_cast<float>(materialQuality / 100.0));
  }
  return VL_OK;
}

// Works in two passes: first every session material gets the studio's switch, then the materials
// of the studio's own lights get their finish and their light's own switch. The second pass must
// come last, or the blanket switch would overwrite the individual ones.
KtStatus RenderHelper::SetUpLightMaterials(SessionView *view) {
  if (!view) return VL_OK;
  ArtificialLightStudio *studio = view->GetArtificialLightStudio();
  // Without a studio the session's materials are enabled, and the work ends there since there are
  // no lights to visit.
  const int enabled = studio ? studio->IsEnabled() : 1;
  if (Session *session = view->GetSession())
    for (unsigned i = 0; Material *m = session->GetMaterial(i); ++i) m->EnableLight(enabled);
  // With the studio disabled the loop above has already switched the materials off, and they stay
  // that way.
  if (!enabled || !studio) return VL_OK;
  auto glow = [](Light *light) {
    Material *m = light->GetLightMaterial();
    if (!m) return;
    // White is the starting value, kept if GetColour writes nothing.
    float colour[3] = {1, 1, 1};
    light->GetColour(colour);
    m->SetFinishLight(1.0f, 0.8f, 0.8f, 0.0f, 0.0625f, 1.1f, light->GetIntensity(), 0.0f, 0.0f, colour);
    // Turns the material off again for a light that is disabled on its own within an enabled
    // studio. If two lights share a material, the one visited later decides, and real-time lights
    // come after fixed ones.
    m->EnableLight(light->IsEnabled());
  };
  for (unsigned i = 0; Light *light = studio->GetFixedLight(i); ++i) glow(light);
  for (unsigned i = 0; Light *light = studio->GetRealTimeLight(i); ++i) glow(light);
  return VL_OK;
}

KtStatus RenderHelper::ApplyOrientation(SessionView *view, int realTime, float up[3], float north[3], float twist,
                                        float front[3]) {
  (void)front;  // the front written is the camera's
  // Overwritten by each write below, so the returned status is that of the most recent write and
  // not a summary of them all.
  KtStatus last = VL_OK;
  if (!view || !up || !north) return last;
  ForEachBelow(view->GetEntity(), KI_ENTITY_TYPE_ENVIRONMENT, [&](_KtEntity *e) {
    // In real time an environment hanging directly from a light is left untouched; otherwise it is
    // oriented like the rest.
    if (realTime && ParentIsLight(e)) return;
    const KtNat32 index = IndexOf(e);
    // The loop goes on after a match, so a shader listed in several rows gets the twist and up of
    // each row.
    for (const st::EnvironmentFrame &f : st::kEnvironmentFrames)
      if (f.shader == index) {
        last = st::Write(e, f.twist, kv_cell_double(twist));
        last = st::Write(e, f.up, Vector(up));
      }
  });
  ForEachBelow(view->GetEntity(), KI_ENTITY_TYPE_BACKGROUND, [&](_KtEntity *e) {
    if (IndexOf(e) == st::kHorizonBackground) last = st::Write(e, st::kHorizonUp, Vector(up));
  });
  // The real-time sun is reached through the implementation class. A null studio or another
  // implementation gives null from the cast, which skips this step but not the walk over the
  // studio's lights below.
  auto *natural = dynamic_cast<NaturalLightStudioImpl *>(view->GetNaturalLightStudio());
  if (_KtEntity *sun = natural ? natural->GetRealTimeSun() : nullptr)
    if (IndexOf(sun) == st::kSun) OrientLight(sun, st::kSun, up, north, &last);
  if (NaturalLightStudio *studio = view->GetNaturalLightStudio())
    ForEachBelow(studio->GetEntity(), KI_ENTITY_TYPE_LIGHT,
                 [&](_KtEntity *light) { OrientLight(light, IndexOf(light), up, north, &last); });

  Session *session = view->GetSession();
  _KtEntity *model = session ? session->GetEntity() : nullptr;
  if (!model) return last;
  KtData modelUp = DoubleVector(up[0], up[1], up[2]);
  last = KiEntitySetVariable(model, KI_SESSION_VAR_MODEL_UP, &modelUp);
  Camera *camera = view->GetCamera();
  float from[3], to[3], cameraUp[3];
  int orthographic = 0;
  double size = 0;
  // The three arrays have no initial values, so they are read only after GetPinhole has succeeded.
  if (camera && camera->GetPinhole(from, to, cameraUp, &orthographic, &size) == VL_OK) {
    const double d[3] = {double(to[0]) - from[0], double(to[1]) - from[1], double(to[2]) - from[2]};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // An eye that coincides with its target has no direction; the model's front then stays as it
    // was instead of being divided by zero.
    if (length > 0) {
      // Negated because d runs from the eye to the target. An eye at (0, 0, 10) looking at the
      // origin gives d = (0, 0, -10) and length 10, so the front written is (0, 0, 1).
      KtData towardsEye = DoubleVector(-d[0] / length, -d[1] / length, -d[2] / length);
      last = KiEntitySetVariable(model, KI_SESSION_VAR_MODEL_FRONT, &towardsEye);
    }
  }
  // The camera object from GetCamera is released here. No return may be placed between the two
  // without deleting it; a null one is harmless.
  delete camera;
  return last;
}

KtStatus RenderHelper::ApplyDepthOfField(SessionView *view, int use, float focus, float blur) {
  if (!view || !view->GetEntity()) return VL_OK;
  double nearDistance = 0, farDistance = 0;
  view->GetClipping(&nearDistance, &farDistance);
  _KtEntity *controller = ControllerEntity(view);
  _KtEntity *post = nullptr;
  if (!controller || st::SubShader(controller, st::kControllerPostProcess, &post) != VL_OK) return VL_OK;
  // A post-process that already exists is switched on or off here. Turning the effect off ends
  // with this, so nothing is created just to be disabled.
  if (post) KiEntityAction(post, kEnable, use);
  if (!use) return VL_OK;
  if (!post) {
    KtShader shader = KiShaderCreateByIndex(
        KI_SHADER_CLASS_INTERFACE, KiShaderStringGetIndex("interface", "post process controller", nullptr));
    post = shader ? KiEntityCreateControlInterface(nullptr, shader) : nullptr;
    if (!post) return VL_OK;
    // Until this write succeeds nothing refers to the new entity, so a failure destroys it here.
    // Afterwards the controller refers to it and it must be left alive.
    if (KI_FAILED(st::Write(controller, st::kControllerPostProcess, kv_cell_pointer(KI_TYPE_SHADER, post)))) {
      KiEntityDestroy(post);
      return VL_OK;
    }
  }
  _KtEntity *dof = nullptr;
  if (st::SubShader(post, st::kPostProcessEffect, &dof) != VL_OK) return VL_OK;
  if (!dof) {
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "depth of field");
    dof = shader ? KiEntityCreatePostprocess(nullptr, shader) : nullptr;
    if (!dof) return VL_OK;
    // Same rule as for the controller's slot: the new effect is destroyed only when it could not
    // be attached.
    if (KI_FAILED(st::Write(post, st::kPostProcessEffect, kv_cell_pointer(KI_TYPE_SHADER, dof)))) {
      KiEntityDestroy(dof);
      return VL_OK;
    }
  }
  st::Write(dof, st::kDofFocalLength, kv_cell_float(kDofFocalLength));
  // More blur gives a smaller aperture value: blur 0 writes 10, 0.5 writes 5.5 and 1 writes 1.
  st::Write(dof, st::kDofAperture, kv_cell_float((1.0f - blur) * 9.0f + 1.0f));
  // Focus runs linearly between the clipping distances, 0 at the near and 1 at the far. Near 2,
  // far 10 and focus 0.25 put the plane at 4.
  st::Write(dof, st::kDofFocusPlane, kv_cell_float(static_cast<float>(nearDistance + (farDistance - nearDistance) * focus)));
  st::Write(dof, st::kDofUnits, kv_cell_float(st::UnitScale()));
  return VL_OK;
}

KtStatus RenderHelper::SetupFG(SessionView *view) {
  _KtEntity *controller = ControllerEntity(view);
  if (!controller) return VL_OK;
  // Final gather stays on unless the style clearly says otherwise: a missing style, one without
  // the capability or an unreadable switch all leave this false.
  bool noFinalGather = false;
  _KtEntity *style = st::Follow(controller, {st::kControllerRender, st::kRenderStandard});
  KtBoolean answer = 0;
  // The call succeeding only means the question was answered; the answer itself must be true as
  // well.
  if (style && KiEntityAction(style, KI_ENTITY_ACTION_HAS_CAPABILITY, kFinalGatherCapability, &answer) == VL_OK && answer) {
    KtData on{};
    noFinalGather = st::Read(style, st::kStyleFinalGather, &on) == VL_OK && on.value.boolean == 0;
  }
  _KtEntity *gather = st::Follow(controller, {st::kControllerGi, st::kGiFinalGather, st::kFinalGatherSettings});
  _KtEntity *switches = st::Follow(gather, {st::kFinalGatherSwitches});
  if (!gather || !switches) return VL_OK;
  // The bitwise or makes both writes happen even if one fails, and merges their statuses into one
  // result.
  return st::Write(switches, st::kFinalGatherOn, kv_cell_boolean(noFinalGather ? 0 : 1)) |
         st::Write(gather, st::kFinalGatherCacheUpdateOff, kv_cell_boolean(0));
}

KtStatus RenderHelper::SetupSSAO(_KtEntity *style, float bounds[6]) {
  if (!bounds) return VL_OK;
  // Bounds come as min and max pairs per axis, and the longest side sets the radius: sides of 200,
  // 80 and 40 give 200 x 0.025 = 5.
  const float m = std::max({bounds[1] - bounds[0], bounds[3] - bounds[2], bounds[5] - bounds[4]});
  // A box shrunk to a point has no size to scale from, so the style keeps the radius it has.
  if (std::fabs(m) < 1e-6f) return VL_OK;
  return st::Write(style, st::kRealTimeOcclusionRadius, kv_cell_float(m * kOcclusionShare));
}

}  // namespace velum
