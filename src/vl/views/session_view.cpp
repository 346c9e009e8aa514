/*
** The session view's life: its defaults, the artificial and natural light
** studios it finds below a restored entity (or makes), the engine view a
** fresh one creates below its session, the process-wide active view and
** the order it destroys what it owns in. Also the plain settings the
** render operations read. Driven from one thread at a time, like the rest
** of the layer; the active view is a plain function-local static.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <tuple>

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
#include "vl/internal/vl_text.h"
#include "vl/objects/artificial_light_studio.h"
#include "vl/internal/find_named.h"
#include "vl/internal/render_helper.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

constexpr char kSun[] = "Sun";
constexpr KtNat32 kRealTimeUsage = 0x2;  // a studio whose usage has it is a real-time copy
constexpr KtNat32 kNoDefaultLights = KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;

// Set by the requesting thread while a render thread may run: atomic.
std::atomic<SessionView *> &ActiveView() noexcept {
  static std::atomic<SessionView *> active{nullptr};
  return active;
}

// The view stops being the active one (when it is).
void Unset(SessionView *view) noexcept {
  SessionView *expected = view;
  ActiveView().compare_exchange_strong(expected, nullptr);
}

// The bits of a studio's usage: the bit field reads as the list of the
// table entries of its set bits.
KtNat32 UsageBits(const KtData &usage) noexcept {
  if (usage.type != KI_TYPE_NAT16_ARRAY) return usage.value.n32;
  const auto *entries = static_cast<const KtNat16 *>(usage.value.array.data);
  KtNat32 bits = 0;
  for (KtNat32 i = 0; entries && i < usage.value.array.count; ++i) bits |= st::EnumValue(kv_cell_enum(entries[i]));
  return bits;
}

// The natural light studio of a restored view: the parent of a "Sun" whose
// usage reads without the real-time bit (the last such wins), but never a
// part of the artificial light studio, which owns its parts.
_KtEntity *NaturalStudioBelow(_KtEntity *view, const ArtificialLightStudioImpl *artificial) noexcept {
  EntityFind find(view);
  _KtEntity *found = nullptr;
  for (_KtEntity *sun = BeginFindNamed(find, kSun, KI_ENTITY_TYPE_LIGHT, Below::kAnyDepth, 0); sun;
       sun = find.GetNextFoundEntity()) {
    _KtEntity *parent = nullptr;
    if (st::ReadEntity(sun, KI_ENTITY_VAR_PARENT, &parent) != VL_OK || !parent) continue;
    if (artificial && (parent == artificial->GetFixedStudioEntity() || parent == artificial->GetRealTimeStudioEntity()))
      continue;
    KtData usage{};
    if (st::Read(parent, st::kLightStudioUsage, &usage) == VL_OK && !(UsageBits(usage) & kRealTimeUsage)) found = parent;
  }
  return found;
}

template <class T>
void Destroy(T *&object) noexcept {
  delete object;
  object = nullptr;
}

// Three floats, where both ends are given.
void Copy3(float *to, const float *from) noexcept {
  if (to && from) std::memcpy(to, from, 3 * sizeof(float));
}

float Unit(float factor) noexcept { return std::isnan(factor) ? factor : std::clamp(factor, 0.0f, 1.0f); }

}  // namespace

SessionView *SessionView::GetActiveSessionView() noexcept { return ActiveView().load(); }
void SessionView::SetActiveSessionView(SessionView *view) noexcept { ActiveView().store(view); }

SessionView::SessionView(_KtEntity *entity) noexcept
    : Entity(entity), mArtificialLightStudio(ArtificialLightStudioImpl::ForView(entity)) {
  if (_KtEntity *natural =
          entity ? NaturalStudioBelow(entity, static_cast<ArtificialLightStudioImpl *>(mArtificialLightStudio)) : nullptr)
    mNaturalLightStudio = new NaturalLightStudioImpl(natural);
}

SessionView::~SessionView() {
  Unset(this);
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
  Destroy(mArtificialLightStudio);
  Destroy(mScheme);
  if (mHeldImage) KiImageDestroy(mHeldImage), mHeldImage = nullptr;
  for (char *&name : mSchemeNames)
    if (name) KiGStringDestroy(name), name = nullptr;
  if (mBackgroundReflection) KiEntityDestroy(mBackgroundReflection), mBackgroundReflection = nullptr;
}

SessionViewImpl::~SessionViewImpl() {
  // A render of this view (the active one, or the one a thread was started
  // on) ends before the view goes.
  if (ActiveView().load() == this || TheRenderState().threadView.load() == this) RenderCancel();
  Unset(this);
  delete mRenderHelper;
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
  _KtEntity *artificial = mArtificialLightStudio ? mArtificialLightStudio->GetEntity() : nullptr;
  if (!entity || !artificial) return;
  if (_KtEntity *main = _GetLightStudio()) KiEntitySetEntity(main, artificial, nullptr, st::kSetAsComponent);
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
  Copy3(mUp, up);
  Copy3(mNorth, north);
  Copy3(mFrontFace, frontFace);
  if (mBackground) setUpHemiBackplates(mSession, mUp, mBackground);
  return VL_OK;
}

KtStatus SessionView::GetOrientationInfo(float *up, float *north, float *frontFace) const noexcept {
  Copy3(up, mUp);
  Copy3(north, mNorth);
  Copy3(frontFace, mFrontFace);
  return VL_OK;
}

void SessionView::SetRealTimeShadowsEnabled(int flag) noexcept {
  mRealTimeShadows = flag;
  if (auto *natural = dynamic_cast<NaturalLightStudioImpl *>(mNaturalLightStudio)) natural->SetRealTimeSunShadows(flag);
}

void SessionView::SetUpDeferredScenery(float sunLightBrightness, float reflectionBrightness, float reflectionBlur,
                                       int sunLightOn, int shadowOn, int reflectionOn) noexcept {
  DeferredScenery &d = mDeferredScenery;
  std::tie(d.sunLightBrightness, d.reflectionBrightness, d.reflectionBlur, d.sunLightOn, d.shadowOn, d.reflectionOn) =
      std::tie(sunLightBrightness, reflectionBrightness, reflectionBlur, sunLightOn, shadowOn, reflectionOn);
}

}  // namespace velum
