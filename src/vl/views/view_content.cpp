/*
** What a session view's scene holds and how objects get there: the Add
** operations (an object handed in that is taken belongs to the view; the
** one it replaces is destroyed; the one already held is refused), the
** natural light studio with its real-time copy, the background's inherited
** sub-shaders and reflect-backplate reference, an image shown and lighting
** the scene for a while, and a scheme replacing the whole set at once.
** Driven from one thread, like the rest of the layer.
*/
#include <iterator>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/status.h"
#include "velum/vl_background.h"
#include "velum/vl_controller.h"
#include "velum/vl_foreground.h"
#include "velum/vl_image.h"
#include "velum/vl_light_studio.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_scenery.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"
#include "vl/objects/artificial_light_studio.h"
#include "vl/internal/find_named.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"
#include "vl/internal/vl_text.h"
#include "vl/views/view_entities.h"

namespace velum {

using view_entities::Attach;
using view_entities::Detach;
using view_entities::kSceneOfView;

namespace {

constexpr KtNat32 kWorldAlignment = 0;     // the studio placed in the world
constexpr char kSun[] = "Sun";
constexpr char kInterior[] = "Interior";
constexpr char kEnvironment[] = "Environment";  // the packs' background lit by an image

_KtEntity *EntityOf(const Entity *object) noexcept { return object ? object->GetEntity() : nullptr; }

template <class T>
void Destroy(T *&object) noexcept {
  delete object;
  object = nullptr;
}

// The common form: refuse, destroy the one replaced, attach and keep.
template <class T>
KtStatus Take(_KtEntity *view, T *&held, T *object, _KtEntity *(SessionView::*parent)() noexcept, SessionView *self,
              KtStatus (*mark)(_KtEntity *) = nullptr) noexcept {
  if (!view || !EntityOf(object) || object == held) return VL_INVALID;
  delete held;
  held = object;
  if (mark) mark(object->GetEntity());
  return Attach((self->*parent)(), object->GetEntity());
}

_KtEntity *ViewScene(_KtEntity *view) noexcept {
  _KtEntity *scene = nullptr;
  return st::ReadEntity(view, kSceneOfView, &scene) == VL_OK ? scene : nullptr;
}

bool NamedInterior(_KtEntity *entity) noexcept {
  KtData cell{};
  if (!entity || KiEntityGetVariable(entity, KI_ENTITY_VAR_NAME, &cell) != VL_OK || !cell.value.str) return false;
  const bool interior = std::string_view(cell.value.str) == kInterior;
  KiGStringDestroy(const_cast<char *>(cell.value.str));
  return interior;
}

// Calls `use` with an engine string (narrow) as a text in the layer's
// character type; nothing for null or without memory.
template <class F>
void AsLayerText(const char *text, F use) noexcept {
  if (!text) return;
  if (!vl_text::IsWide()) return use(const_cast<char *>(text));
  try {
    std::wstring wide = vl_text::EngineKey<std::wstring>(text);
    use(wide.data());
  } catch (...) {
  }
}

void Forget(char *&name) noexcept {
  if (name) KiGStringDestroy(name), name = nullptr;
}

}  // namespace

KtStatus SessionView::AddController(Controller *controller) noexcept {
  if (!mEntity || !EntityOf(controller) || controller == mController) return VL_INVALID;
  Detach(mRealTimeStyleCopy);
  delete mController;
  mController = controller;
  const KtStatus attached = Attach(mEntity, controller->GetEntity());
  _KtEntity *post = nullptr;
  if (!mRealTimeStyleCopy || st::SubShader(controller->GetEntity(), st::kControllerRender, &post) != VL_OK || !post)
    return attached;
  return st::Write(post, st::kRenderRealTime, kv_cell_pointer(KI_TYPE_SHADER, mRealTimeStyleCopy));
}

KtStatus SessionView::AddScenery(Scenery *scenery) noexcept {
  return Take(mEntity, mScenery, scenery, &SessionView::_GetScene, this);
}

KtStatus SessionView::AddEnvironment(Environment *environment) noexcept {
  const KtStatus status = Take(mEntity, mEnvironment, environment, &SessionView::_GetScene, this);
  if (environment && environment == mEnvironment) environment->SetEnabledFromState();
  return status;
}

KtStatus SessionView::AddForeground(Foreground *foreground) noexcept {
  if (!mEntity || foreground == mForeground) return VL_INVALID;
  if (EntityOf(foreground)) {
    const KtStatus status = Take(mEntity, mForeground, foreground, &SessionView::_GetScene, this);
    foreground->SetEnabledFromState();
    return status;
  }
  if (!mForeground) return VL_INVALID;
  const KtStatus status = Detach(mForeground->GetEntity());
  Destroy(mForeground);
  return status;
}

KtStatus SessionView::AddKeyLightStudio(KeyLightStudio *studio) noexcept {
  return Take(mEntity, mKeyLightStudio, studio, &SessionView::_GetLightStudio, this, &SetLightStudioStandard);
}

KtStatus SessionView::AddFillLightStudio(FillLightStudio *studio) noexcept {
  return Take(mEntity, mFillLightStudio, studio, &SessionView::_GetLightStudio, this, &SetLightStudioStandard);
}

KtStatus SessionView::AddAmbientLightStudio(AmbientLightStudio *studio) noexcept {
  return Take(mEntity, mAmbientLightStudio, studio, &SessionView::_GetLightStudio, this, &SetLightStudioStandard);
}

KtStatus SessionView::AddRealTimeLightStudio(RealTimeLightStudio *studio) noexcept {
  return Take(mEntity, mRealTimeLightStudio, studio, &SessionView::_GetLightStudio, this, &SetLightStudioRealTime);
}

KtStatus SessionView::AddNaturalLightStudio(NaturalLightStudio *studio) noexcept {
  _KtEntity *entity = EntityOf(studio);
  if (!mEntity || !entity || studio == mNaturalLightStudio) return VL_INVALID;
  Destroy(mNaturalLightStudio);
  KtData alignment = kv_cell_enum(kWorldAlignment);
  KiEntitySetVariable(entity, KI_LIGHT_STUDIO_VAR_ALIGNMENT, &alignment);
  // A sun without intensity casts no shadows either.
  KtData intensity{};
  if (_KtEntity *sun = FindNamed(entity, kSun, KI_ENTITY_TYPE_LIGHT, Below::kAnyDepth))
    if (st::Read(sun, st::kSunIntensity, &intensity) == VL_OK && intensity.type == KI_TYPE_FLOAT &&
        intensity.value.f32 == 0.0f)
      st::Write(sun, st::kSunShadows, kv_cell_boolean(0));
  _KtEntity *copy = KiEntityCopy(entity, nullptr);
  SetLightStudioStandard(entity);
  _KtEntity *main = _GetLightStudio();
  KtStatus status = Attach(main, entity);
  if (copy) {
    SetLightStudioRealTime(copy);
    status |= Attach(main, copy);
  } else {
    status |= VL_INVALID;
  }
  if (auto *natural = dynamic_cast<NaturalLightStudioImpl *>(studio)) natural->SetRealTimeSunStudio(copy, mRealTimeShadows);
  mNaturalLightStudio = studio;
  return status;
}

KtStatus SessionView::AddBackground(Background *background) noexcept {
  _KtEntity *entity = EntityOf(background);
  if (!mEntity || !entity || background == mBackground) return VL_INVALID;
  if (_KtEntity *previous = EntityOf(mBackground)) {
    // An empty slot of the new one takes a copy of the previous one's.
    for (KtNat32 slot : {st::kMainSlot, st::kReflectionSlot, st::kFurtherImageSlot, st::kBackgroundSlots[2]}) {
      _KtEntity *mine = nullptr, *theirs = nullptr;
      st::SubShader(entity, slot, &mine);
      if (mine || st::SubShader(previous, slot, &theirs) != VL_OK || !theirs) continue;
      if (_KtEntity *copy = KiEntityCopy(theirs, nullptr))
        if (KI_FAILED(st::Write(entity, slot, kv_cell_pointer(KI_TYPE_SHADER, copy)))) KiEntityDestroy(copy);
    }
  }
  Destroy(mBackground);
  if (background->GetType() == 1 || dynamic_cast<Image3DBackground *>(background)) {
    Background *image3d = GetImage3DBackground(background);
    if (!image3d) return VL_INVALID;
    delete background;
    background = image3d;
  }
  mBackground = background;
  const KtStatus status = Attach(_GetScene(), background->GetEntity());
  background->SetEnabledFromState();
  setUpHemiBackplates(mSession, mUp, background);
  SetReflectBackplate(mReflectBackplate);
  return status;
}

KtStatus SessionView::SetReflectBackplate(int flag) noexcept {
  mReflectBackplate = flag;
  if (!mBackground) return VL_OK;
  _KtEntity *reflection = mBackgroundReflection;
  KtNat32 candidate = 1;
  bool backplate = false;
  if (flag) {
    _KtEntity *main = nullptr;
    KtNat32 index = 0;
    st::SubShader(mBackground->GetEntity(), st::kMainSlot, &main);
    reflection = main;
    if (main && st::ReadIndex(main, &index) == VL_OK && index != 0) {
      backplate = index == st::kEnvironmentBackground;
      candidate = 0;
    }
  }
  if (!backplate && mEnvironment && NamedInterior(mEnvironment->GetEntity())) candidate = 0;
  KtData on = kv_cell_boolean(backplate ? 1 : candidate);
  KiControlSet(KI_CONTROL_OPENGL_REFLECT_BACKGROUND, &on);
  if (!reflection) return VL_OK;
  _KtEntity *reference = KiEntityCreateReference(nullptr, reflection);
  if (!reference) return VL_INVALID;
  const KtStatus status = st::Write(mBackground->GetEntity(), st::kReflectionSlot, kv_cell_pointer(KI_TYPE_SHADER, reference));
  if (KI_FAILED(status)) KiEntityDestroy(reference);
  return status;
}

// The packs' "Environment" background, its environments showing the image
// and the first of them (a copy) lighting the scene. The image is the
// caller's and must outlive its use: the environments hold its engine image.
KtStatus SessionView::TempAddImageAsEnvironmentAndLight(Image *image) noexcept {
  RenderCancel();
  if (!mEntity) return VL_OK;
  if (!image || !image->GetImage()) return VL_INVALID;  // no image to show: nothing changes
  Background *background = view_entities::PackCopy(&ContentManager::GetBackground, kEnvironment);
  if (!background) return VL_INVALID;
  if (_KtEntity *entity = background->GetEntity()) {
    const KtNat32 type = KI_ENTITY_TYPE_ENVIRONMENT;
    KtEntityRef environments = nullptr;
    KiEntityFind(entity, nullptr, KiMaskOperation(nullptr, 1, 1, &type), nullptr, 0, 0, 0, &environments);
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image->GetImage());
    for (KtEntityRef node = environments; node; node = node->next) st::Write(node->entity, st::kEnvironmentImage.alternative, cell);
    if (environments)
      if (_KtEntity *light = KiEntityCopy(environments->entity, nullptr))
        if (KI_FAILED(Attach(_GetScene(), light))) KiEntityDestroy(light);
    if (environments) KiEntityRefDestroy(environments);
  }
  const Background *previous = mBackground;
  const KtStatus status = AddBackground(background);
  if (!mBackground || mBackground == previous) delete background;  // not taken: still ours
  return status;
}

// ---- schemes ----

namespace {

// One scheme-driven addition: where the scheme finds the part, the object
// built around the copy, the name kept for the replay and the add it ends in.
struct FromSchemeRow {
  SessionView::SchemeName remembered;
  _KtEntity *(Scheme::*lookup)(void *, int);
  Entity *(*wrap)(_KtEntity *) noexcept;
  KtStatus (*add)(SessionView *, Entity *) noexcept;
  Entity *(*held)(SessionView *) noexcept;
};

template <class Impl>
Entity *Wrap(_KtEntity *entity) noexcept {
  return new Impl(entity);  // Base's operator new: null without memory
}

template <class Kind, KtStatus (SessionView::*Add)(Kind *) noexcept>
KtStatus AddAs(SessionView *view, Entity *object) noexcept {
  return (view->*Add)(static_cast<Kind *>(object));
}

template <class Kind, Kind *(SessionView::*Get)()>
Entity *HeldAs(SessionView *view) noexcept {
  return (view->*Get)();
}

#define VL_FROM_SCHEME_ROW(Kind, Name, Impl)                                                              \
  {SessionView::kScheme##Name, &Scheme::Get##Kind##Entity, &Wrap<Impl>, &AddAs<Kind, &SessionView::Add##Kind>, \
   &HeldAs<Kind, &SessionView::Get##Kind>}
enum FromSchemeKind { kFromBackground, kFromForeground, kFromEnvironment, kFromAmbient, kFromFill, kFromRealTime,
                      kFromKey, kFromNatural, kFromController, kFromScenery };
constexpr FromSchemeRow kFromSchemeRows[] = {
    VL_FROM_SCHEME_ROW(Background, Background, BackgroundImpl),
    VL_FROM_SCHEME_ROW(Foreground, Foreground, ForegroundImpl),
    VL_FROM_SCHEME_ROW(Environment, Environment, EnvironmentImpl),
    VL_FROM_SCHEME_ROW(AmbientLightStudio, Ambient, AmbientLightStudioImpl),
    VL_FROM_SCHEME_ROW(FillLightStudio, Fill, FillLightStudioImpl),
    VL_FROM_SCHEME_ROW(RealTimeLightStudio, RealTime, RealTimeLightStudioImpl),
    VL_FROM_SCHEME_ROW(KeyLightStudio, Key, KeyLightStudioImpl),
    VL_FROM_SCHEME_ROW(NaturalLightStudio, Natural, NaturalLightStudioImpl),
    VL_FROM_SCHEME_ROW(Controller, Controller, ControllerImpl),
    VL_FROM_SCHEME_ROW(Scenery, Scenery, SceneryImpl),
};
#undef VL_FROM_SCHEME_ROW
static_assert(std::size(kFromSchemeRows) == kFromScenery + 1);

// The name is replaced before the add runs: a failed add keeps the new
// name, and the replay (fromScheme 1) passes the names it already holds.
KtStatus FromScheme(SessionView *view, _KtEntity *viewEntity, Scheme *scheme, int fromScheme, char **names,
                    FromSchemeKind kind, void *name) noexcept {
  const FromSchemeRow &row = kFromSchemeRows[kind];
  _KtEntity *entity = viewEntity && scheme && name ? (scheme->*row.lookup)(name, fromScheme) : nullptr;
  if (!entity) return VL_INVALID;
  Entity *object = row.wrap(entity);
  if (!object) {
    KiEntityDestroy(entity);
    return VL_INVALID;
  }
  if (!fromScheme) {
    char *copy = vl_text::Create(name);
    Forget(names[row.remembered]);
    names[row.remembered] = copy;
  }
  Entity *before = row.held(view);
  const KtStatus status = row.add(view, object);
  Entity *now = row.held(view);
  // Refused before the view changed (or with nothing put in its place): still ours.
  if (status == VL_INVALID && now != object && (now == before || !now)) delete object;
  return status;
}

}  // namespace

#define VL_FROM_SCHEME(Kind, Row)                                                          \
  KtStatus SessionView::Add##Kind##FromScheme(void *name) {                                \
    return FromScheme(this, mEntity, mScheme, mFromScheme, mSchemeNames, Row, name);       \
  }
VL_FROM_SCHEME(Background, kFromBackground)
VL_FROM_SCHEME(Foreground, kFromForeground)
VL_FROM_SCHEME(Environment, kFromEnvironment)
VL_FROM_SCHEME(AmbientLightStudio, kFromAmbient)
VL_FROM_SCHEME(FillLightStudio, kFromFill)
VL_FROM_SCHEME(RealTimeLightStudio, kFromRealTime)
VL_FROM_SCHEME(KeyLightStudio, kFromKey)
VL_FROM_SCHEME(NaturalLightStudio, kFromNatural)
VL_FROM_SCHEME(Controller, kFromController)
VL_FROM_SCHEME(Scenery, kFromScenery)
#undef VL_FROM_SCHEME

KtStatus SessionView::AddScheme(Scheme *scheme, int updateOnly, int preserveBackground, int preserveForeground,
                                int preserveScenery, int preserveEnvironment) noexcept {
  const bool replacing = EntityOf(scheme) && scheme != mScheme;
  if (!mEntity || !(replacing || (mScheme && updateOnly))) return VL_INVALID;
  _KtEntity *artificial = EntityOf(mArtificialLightStudio);
  Detach(artificial);
  // Preserved objects leave the old scene; the others go with it.
  auto release = [](auto *&object, int preserve) noexcept {
    if (preserve) Detach(EntityOf(object));
    else Destroy(object);
  };
  release(mBackground, preserveBackground);
  release(mForeground, preserveForeground);
  release(mEnvironment, preserveEnvironment);
  if (preserveScenery) {
    Detach(EntityOf(mScenery));
  } else if (mScenery) {
    mScenery->_SetEntity(nullptr);  // its entity dies with the scene
    Destroy(mScenery);
  }
  Destroy(mNaturalLightStudio);
  Destroy(mKeyLightStudio);
  Destroy(mFillLightStudio);
  Destroy(mRealTimeLightStudio);
  Destroy(mAmbientLightStudio);
  if (!updateOnly) {
    const int keep[kSchemeNames] = {preserveBackground, preserveForeground, preserveEnvironment, 0, 0, 0, 0, 0,
                                    preserveScenery, 0};
    for (int i = 0; i < kSchemeNames; ++i)
      if (!keep[i]) Forget(mSchemeNames[i]);
  }
  // The same or no scheme with updateOnly keeps the current one.
  if (replacing) {
    Destroy(mScheme);
    mScheme = scheme;
  }
  mScheme->SetSchemeInfo(mSession, this);
  if (_KtEntity *scene = ViewScene(mEntity)) KiEntityDestroy(scene);
  Attach(_GetLightStudio(), artificial);
  _KtEntity *scene = _GetScene();

  if (updateOnly) {
    mFromScheme = 1;
    // The names are the view's: each re-add replaces the one it is given.
    auto again = [this](KtStatus (SessionView::*add)(void *), SchemeName which) {
      char *name = mSchemeNames[which] ? KiGStringCreate(mSchemeNames[which]) : nullptr;
      AsLayerText(name, [&](void *text) { (this->*add)(text); });
      if (name) KiGStringDestroy(name);
    };
    again(&SessionView::AddBackgroundFromScheme, kSchemeBackground);
    again(&SessionView::AddForegroundFromScheme, kSchemeForeground);
    again(&SessionView::AddEnvironmentFromScheme, kSchemeEnvironment);
    again(&SessionView::AddSceneryFromScheme, kSchemeScenery);
    again(&SessionView::AddNaturalLightStudioFromScheme, kSchemeNatural);
    again(&SessionView::AddKeyLightStudioFromScheme, kSchemeKey);
    again(&SessionView::AddFillLightStudioFromScheme, kSchemeFill);
    again(&SessionView::AddRealTimeLightStudioFromScheme, kSchemeRealTime);
    again(&SessionView::AddAmbientLightStudioFromScheme, kSchemeAmbient);
    Detach(mRealTimeStyleCopy);
    Destroy(mController);
    again(&SessionView::AddControllerFromScheme, kSchemeController);
    mFromScheme = 0;
    return VL_OK;
  }
  // GetName's text is the scheme's until its next call: each is used at once.
  AsLayerText(mScheme->GetNameNaturalLightStudio(0), [this](void *name) { AddNaturalLightStudioFromScheme(name); });
  AsLayerText(mScheme->GetNameAmbientLightStudio(0), [this](void *name) { AddAmbientLightStudioFromScheme(name); });
  AsLayerText(mScheme->GetNameFillLightStudio(0), [this](void *name) { AddFillLightStudioFromScheme(name); });
  AsLayerText(mScheme->GetNameRealTimeLightStudio(0), [this](void *name) { AddRealTimeLightStudioFromScheme(name); });
  AsLayerText(mScheme->GetNameKeyLightStudio(0), [this](void *name) { AddKeyLightStudioFromScheme(name); });
  if (!preserveBackground) {
    const int flag = mReflectBackplate;
    mReflectBackplate = 0;
    if (mBackgroundReflection) KiEntityDestroy(mBackgroundReflection), mBackgroundReflection = nullptr;
    AsLayerText(mScheme->GetNameBackground(0), [this](void *name) { AddBackgroundFromScheme(name); });
    mReflectBackplate = flag;
    _KtEntity *reflection = nullptr;
    // Kept only once the background has let it go: never two owners.
    _KtEntity *still = nullptr;
    if (st::SubShader(EntityOf(mBackground), st::kReflectionSlot, &reflection) == VL_OK && reflection &&
        Detach(reflection) == VL_OK && (st::SubShader(mBackground->GetEntity(), st::kReflectionSlot, &still), still != reflection))
      mBackgroundReflection = reflection;
    SetReflectBackplate(flag);
  } else if (mBackground) {
    Attach(scene, mBackground->GetEntity());
  }
  if (!preserveForeground) AsLayerText(mScheme->GetNameForeground(0), [this](void *name) { AddForegroundFromScheme(name); });
  else if (mForeground) Attach(scene, mForeground->GetEntity());
  if (!preserveEnvironment) AsLayerText(mScheme->GetNameEnvironment(0), [this](void *name) { AddEnvironmentFromScheme(name); });
  else if (mEnvironment) Attach(scene, mEnvironment->GetEntity());
  if (!preserveScenery) AsLayerText(mScheme->GetNameScenery(0), [this](void *name) { AddSceneryFromScheme(name); });
  else if (mScenery) Attach(scene, mScenery->GetEntity());
  Detach(mRealTimeStyleCopy);
  Destroy(mController);
  AsLayerText(mScheme->GetNameController(0), [this](void *name) { AddControllerFromScheme(name); });
  return VL_OK;
}

}  // namespace velum
