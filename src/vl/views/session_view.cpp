/*
** The session view's life: its defaults, the artificial and natural light
** studios it finds below a restored entity (or makes), the engine view a
** fresh one creates below its session, the process-wide active view and
** the order it destroys what it owns in. Also the plain settings the
** render operations read. Driven from one thread at a time, like the rest
** of the layer; the active view is a plain function-local static.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/image.h"
#include "ki/sesman_session_view_ids.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_controller.h"
#include "velum/vl_entity_find.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"
#include "vl/internal/find_named.h"
#include "vl/internal/light_studios.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

constexpr char kArtificialLightStudio[] = "Artificial Light Studio";
constexpr char kSun[] = "Sun";
constexpr KtNat32 kRealTimeUsage = 0x2;  // a studio whose usage has it is a real-time copy
constexpr KtNat32 kNoDefaultLights = KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;

SessionView *&ActiveView() noexcept {
  static SessionView *active = nullptr;
  return active;
}

// The natural light studio of a restored view: the parent of a "Sun" whose
// usage reads without the real-time bit (the last such wins).
_KtEntity *NaturalStudioBelow(_KtEntity *view) {
  EntityFind find(view);
  const std::wstring wide = vl_text::EngineKey<std::wstring>(kSun);
  void *name = vl_text::IsWide() ? static_cast<void *>(const_cast<wchar_t *>(wide.c_str()))
                                 : static_cast<void *>(const_cast<char *>(kSun));
  _KtEntity *found = nullptr;
  for (_KtEntity *sun = find.BeginFind(name, nullptr, KI_ENTITY_TYPE_LIGHT, nullptr, 0, 1, 0); sun;
       sun = find.GetNextFoundEntity()) {
    _KtEntity *parent = nullptr;
    if (st::ReadEntity(sun, KI_ENTITY_VAR_PARENT, &parent) != VL_OK || !parent) continue;
    KtData usage{};
    if (st::Read(parent, st::kLightStudioUsage, &usage) == VL_OK && !(usage.value.n32 & kRealTimeUsage)) found = parent;
  }
  return found;
}

template <class T>
void Destroy(T *&object) noexcept {
  delete object;
  object = nullptr;
}

float Unit(float factor) noexcept { return std::isnan(factor) ? factor : std::clamp(factor, 0.0f, 1.0f); }

}  // namespace

SessionView *SessionView::GetActiveSessionView() noexcept { return ActiveView(); }
void SessionView::SetActiveSessionView(SessionView *view) noexcept { ActiveView() = view; }

SessionView::SessionView(_KtEntity *entity) noexcept : Entity(entity) {
  _KtEntity *artificial = entity ? FindNamed(entity, kArtificialLightStudio, KI_ENTITY_TYPE_LIGHT_STUDIO) : nullptr;
  if (!artificial) artificial = st::NewLightStudio(kArtificialLightStudio);
  mArtificialEntity = artificial;
  try {
    if (_KtEntity *natural = entity ? NaturalStudioBelow(entity) : nullptr)
      mNaturalLightStudio = new NaturalLightStudioImpl(natural);
  } catch (...) {
  }
}

SessionView::~SessionView() {
  if (ActiveView() == this) ActiveView() = nullptr;
  Destroy(mCamera);
  Destroy(mController);
  Destroy(mScenery);
  Destroy(mBackground);
  Destroy(mForeground);
  Destroy(mEnvironment);
  Destroy(mNaturalLightStudio);
  Destroy(mFillLightStudio);
  Destroy(mRealTimeLightStudio);
  Destroy(mAmbientLightStudio);
  Destroy(mKeyLightStudio);
  if (mArtificialLightStudio) Destroy(mArtificialLightStudio);
  else if (mArtificialEntity) KiEntityDestroy(mArtificialEntity);
  mArtificialEntity = nullptr;
  Destroy(mScheme);
  if (mHeldImage) KiImageDestroy(mHeldImage), mHeldImage = nullptr;
  for (char *&name : mSchemeNames)
    if (name) KiGStringDestroy(name), name = nullptr;
  if (mBackgroundReflection) KiEntityDestroy(mBackgroundReflection), mBackgroundReflection = nullptr;
}

SessionViewImpl::~SessionViewImpl() {
  if (ActiveView() == this) ActiveView() = nullptr;
  delete mPickInfo;
}

KtStatus SessionViewImpl::Create(void *name, Session *session) noexcept {
  if (mEntity) return VL_OK;
  _KtEntity *owner = session ? session->GetEntity() : nullptr;
  if (!owner) return VL_INVALID;
  mSession = session;
  st::TextCell text(name);
  _KtEntity *view = KiEntityCreateSessionView(text.copy, owner, 0, nullptr, nullptr);
  if (!view) return VL_INVALID;
  // Later failures are not the caller's: the view exists.
  KtData lights = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | kNoDefaultLights);
  KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_FLAGS, &lights);
  KtData grey = kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.5f, 0.5f);
  KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_FILL_COLOUR, &grey);
  KiEntitySetEntity(owner, view, nullptr, st::kSetAsComponent);
  _SetEntity(view);
  EnableClearScreen(0);
  EnableHighlight(0);
  SetCameraMode(kCameraMode3);
  return VL_OK;
}

void SessionViewImpl::_SetEntity(void *entity) noexcept {
  Entity::_SetEntity(entity);
  if (!entity || !mArtificialEntity) return;
  if (_KtEntity *main = _GetLightStudio()) KiEntitySetEntity(main, mArtificialEntity, nullptr, st::kSetAsComponent);
}

// ---- plain settings ----

KtStatus SessionView::SetLightingQuality(unsigned quality) noexcept {
  mLightingQuality = std::min(quality, 100u);
  return VL_OK;
}

KtStatus SessionView::SetMaterialQuality(unsigned quality) noexcept {
  mMaterialQuality = std::min(quality, 100u);
  return VL_OK;
}

KtStatus SessionView::SetDepthOfFieldInfo(int useDepthOfField, float focusFactor, float blurFactor) noexcept {
  mUseDepthOfField = useDepthOfField;
  mFocusFactor = Unit(focusFactor);
  mBlurFactor = Unit(blurFactor);
  return VL_OK;
}

KtStatus SessionView::GetDepthOfFieldInfo(int *useDepthOfField, float *focusFactor, float *blurFactor) const noexcept {
  if (useDepthOfField) *useDepthOfField = mUseDepthOfField;
  if (focusFactor) *focusFactor = mFocusFactor;
  if (blurFactor) *blurFactor = mBlurFactor;
  return VL_OK;
}

KtStatus SessionView::SetOrientationInfo(const float *up, const float *north, const float *frontFace) noexcept {
  if (up) std::memcpy(mUp, up, sizeof mUp);
  if (north) std::memcpy(mNorth, north, sizeof mNorth);
  if (frontFace) std::memcpy(mFrontFace, frontFace, sizeof mFrontFace);
  if (mBackground) setUpHemiBackplates(mSession, mUp, mBackground);
  return VL_OK;
}

KtStatus SessionView::GetOrientationInfo(float *up, float *north, float *frontFace) const noexcept {
  if (up) std::memcpy(up, mUp, sizeof mUp);
  if (north) std::memcpy(north, mNorth, sizeof mNorth);
  if (frontFace) std::memcpy(frontFace, mFrontFace, sizeof mFrontFace);
  return VL_OK;
}

void SessionView::SetRealTimeShadowsEnabled(int flag) noexcept {
  mRealTimeShadows = flag;
  if (auto *natural = dynamic_cast<NaturalLightStudioImpl *>(mNaturalLightStudio)) natural->SetRealTimeSunShadows(flag);
}

void SessionView::SetUpDeferredScenery(float sunLightBrightness, float reflectionBrightness, float reflectionBlur,
                                       int sunLightOn, int shadowOn, int reflectionOn) noexcept {
  mDeferredScenery.sunLightBrightness = sunLightBrightness;
  mDeferredScenery.reflectionBrightness = reflectionBrightness;
  mDeferredScenery.reflectionBlur = reflectionBlur;
  mDeferredScenery.sunLightOn = sunLightOn;
  mDeferredScenery.shadowOn = shadowOn;
  mDeferredScenery.reflectionOn = reflectionOn;
}

}  // namespace velum
