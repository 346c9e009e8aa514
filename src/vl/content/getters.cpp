/*
** The content getters: a pack item found by name in its kind's tree (or
** taken from an iterator of that tree), copied under the caller's name and
** wrapped in a new object of the kind's class. One table row per kind
** serves both forms.
*/
#include <string>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "velum/vl_background.h"
#include "velum/vl_camera.h"
#include "velum/vl_content_manager.h"
#include "velum/vl_controller.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#include "velum/vl_scenery.h"
#include "vl/internal/entity_copy.h"
#include "vl/internal/vl_text.h"

namespace velum {

namespace {

using Cm = ContentManager;
using Root = Cm::ContentIterator *(Cm::*)();

// A kind: its tree, whether the archetypes answer for a name it lacks, and
// the entity type its iterators must have.
struct Kind {
  // Called through the manager on each lookup by name, so the row itself holds no iterator. It may
  // give null, which ByName takes as nothing found in this tree.
  Root tree;
  // The second lookup is made only after the kind's own tree has given nothing, so an item present
  // in both comes from the kind's own tree.
  bool archetypes;
  // Read by ByIterator alone; a lookup by name relies on the tree and does not compare types.
  KtNat32 type;
};

// The general background row has no archetype fallback, unlike the rows for the particular
// background kinds. They all share one entity type, so the type test in ByIterator cannot tell a
// plain background's iterator from a horizon one's.
constexpr Kind kBackground{&Cm::backgroundIterator, false, KI_ENTITY_TYPE_BACKGROUND};
constexpr Kind kPlain{&Cm::plainBackgroundIterator, true, KI_ENTITY_TYPE_BACKGROUND};
constexpr Kind kGraduated{&Cm::graduatedBackgroundIterator, true, KI_ENTITY_TYPE_BACKGROUND};
constexpr Kind kHorizon{&Cm::horizonBackgroundIterator, true, KI_ENTITY_TYPE_BACKGROUND};
constexpr Kind kImage{&Cm::imageBackgroundIterator, true, KI_ENTITY_TYPE_BACKGROUND};
constexpr Kind kImage3D{&Cm::image3DBackgroundIterator, true, KI_ENTITY_TYPE_BACKGROUND};
constexpr Kind kReflection{&Cm::imageReflectionIterator, true, KI_ENTITY_TYPE_BACKGROUND};
constexpr Kind kForeground{&Cm::foregroundIterator, false, KI_ENTITY_TYPE_FOREGROUND};
constexpr Kind kCamera{&Cm::cameraIterator, false, KI_ENTITY_TYPE_VIEW_CONFIG};
constexpr Kind kController{&Cm::controllerIterator, false, KI_ENTITY_TYPE_CONTROL_INTERFACE};
constexpr Kind kLight{&Cm::lightIterator, false, KI_ENTITY_TYPE_LIGHT};
constexpr Kind kSceneryItems{&Cm::sceneryIterator, false, KI_ENTITY_TYPE_SCENERY};
constexpr Kind kThreeGraduatedItems{&Cm::threegraduatedBackgroundIterator, true, KI_ENTITY_TYPE_BACKGROUND};
// Same tree and type as kForeground: the two getters differ only in the class that wraps the copy.
constexpr Kind kDepthCueItems{&Cm::foregroundIterator, false, KI_ENTITY_TYPE_FOREGROUND};
constexpr Kind kEnvironmentMaterials{&Cm::materialEnvironmentIterator, false, KI_ENTITY_TYPE_MATERIAL};
constexpr Kind kStandardMaterials{&Cm::materialStandardIterator, false, KI_ENTITY_TYPE_MATERIAL};
constexpr Kind kAdvancedMaterials{&Cm::materialAdvancedIterator, false, KI_ENTITY_TYPE_MATERIAL};

// The copy of `found` named newName in a new Impl (on a null entity when the copy failed).
template <class Impl>
Impl *Wrap(_KtEntity *found, void *newName) noexcept {
  // Declared outside the try block because the pointer from c_str() must stay valid until WrapCopy
  // returns. The function is noexcept, so an exception from the conversion has to be caught here
  // and becomes a null result.
  std::string name;
  try {
    if (newName) name = vl_text::Narrow(newName);
  } catch (...) {
    return nullptr;
  }
  // A null newName is passed on as null, not as an empty string, so WrapCopy can tell "no name
  // given" from "named with empty text".
  return WrapCopy<Impl>(found, newName ? name.c_str() : nullptr, true);
}

// Gives null when the name is null or no tree has it; the copy is made only once an entity has
// been found.
template <class Impl>
Impl *ByName(Cm &manager, const Kind &kind, void *newName, void *name) noexcept {
  Cm::ContentIterator *root = (manager.*kind.tree)();
  _KtEntity *found = root && name ? root->FindEntity(name) : nullptr;
  // For example, GetPlainBackground with a name the plain tree lacks goes on to ask the
  // archetypes, while GetBackground with the same miss returns null at once.
  if (!found && kind.archetypes && name)
    if (Cm::ContentIterator *archetypes = manager.archetypeBackgroundIterator()) found = archetypes->FindEntity(name);
  return found ? Wrap<Impl>(found, newName) : nullptr;
}

template <class Impl>
Impl *ByIterator(const Kind &kind, Cm::ContentIterator *iterator, void *newName) noexcept {
  // The null test must come first, since the other two call through the iterator. A light's
  // iterator handed to GetCamera fails the type test and gives null, so a camera object is not
  // built on a light.
  if (!iterator || iterator->GetEntityType() != kind.type || !iterator->GetEntity()) return nullptr;
  return Wrap<Impl>(iterator->GetEntity(), newName);
}

}  // namespace

// Defines both overloads of one getter. The type of the second argument picks between them: a
// ContentIterator pointer takes the iterator form, while an unrelated object pointer converts to
// void * and is read as a name. Impl must derive from Type for the returned pointer to convert.
#define VL_GETTERS(Type, Impl, kind)                                                                \
  Type *ContentManager::Get##Type(void *newName, void *name) noexcept {                              \
    return ByName<Impl>(*this, kind, newName, name);                                                 \
  }                                                                                                  \
  Type *ContentManager::Get##Type(void *newName, ContentIterator *iterator) noexcept {               \
    return ByIterator<Impl>(kind, iterator, newName);                                                \
  }
VL_GETTERS(Background, BackgroundImpl, kBackground)
VL_GETTERS(PlainBackground, PlainBackgroundImpl, kPlain)
VL_GETTERS(GraduatedBackground, GraduatedBackgroundImpl, kGraduated)
VL_GETTERS(HorizonBackground, HorizonBackgroundImpl, kHorizon)
VL_GETTERS(ImageBackground, ImageBackgroundImpl, kImage)
VL_GETTERS(Image3DBackground, Image3DBackgroundImpl, kImage3D)
VL_GETTERS(ImageReflection, ImageReflectionImpl, kReflection)
VL_GETTERS(Foreground, ForegroundImpl, kForeground)
VL_GETTERS(Camera, ViewImpl, kCamera)
VL_GETTERS(Controller, ControllerImpl, kController)
VL_GETTERS(Light, LightImpl, kLight)
VL_GETTERS(Scenery, SceneryImpl, kSceneryItems)
VL_GETTERS(ThreeGraduatedBackground, ThreeGraduatedBackgroundImpl, kThreeGraduatedItems)
VL_GETTERS(DepthCueForeground, DepthCueForegroundImpl, kDepthCueItems)
#undef VL_GETTERS

Material *ContentManager::GetMaterial(void *newName, void *name, ContentLocatorType kind) noexcept {
  // Any kind other than environment or standard, including a value that is no material kind,
  // searches the advanced tree.
  const Kind &tree = kind == kMaterialEnvironment ? kEnvironmentMaterials
                     : kind == kMaterialStandard  ? kStandardMaterials
                                                  : kAdvancedMaterials;
  return ByName<MaterialImpl>(*this, tree, newName, name);
}

Material *ContentManager::GetMaterial(void *newName, ContentIterator *iterator) noexcept {
  // Only the row's type is used here, and the three material rows share it, so an iterator over
  // environment or standard materials is accepted too.
  return ByIterator<MaterialImpl>(kAdvancedMaterials, iterator, newName);
}

}  // namespace velum
