/*
** The artificial light studio: two owning lists of light objects over the
** two parts of the studio entity. The ring lists put a new node at their
** head, so an append makes the old head lead again, and a removal puts
** it back: index 0 stays the first light added.
*/
#include "vl/objects/artificial_light_studio.h"

#include <new>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shading_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_light.h"
#include "vl/internal/child_names.h"
#include "vl/internal/find_named.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

constexpr KtNat32 kWorldAlignment = 0;  // 0x60800A: the studio placed in the world
// The render kinds as the usage bits' entries: a list written to the bit
// field sets exactly the bits it names.
constexpr KtNat16 kStandardKinds[] = {st::kUsageStandard, st::kUsageGi, st::kUsageAuto};
constexpr KtNat16 kRealTimeKinds[] = {st::kUsageActive};

// N is deduced from the array, so the count in the cell matches the table: three entries for the
// standard kinds, one for real time. The override flag is written first and its status is dropped.
template <size_t N>
KtStatus mark(_KtEntity *studio, const KtNat16 (&kinds)[N]) noexcept {
  if (!studio) return VL_INVALID;
  st::Write(studio, st::kLightStudioOverrideUsage, kv_cell_boolean(1));
  return st::Write(studio, st::kLightStudioUsage, kv_cell_array(KI_TYPE_NAT16_ARRAY, N, const_cast<KtNat16 *>(kinds)));
}

// The list is built in place in a VLAllocate block, so it must be ended by an explicit destructor
// call and VLDeallocate, as the studio's destructor does, and not by delete. Without memory it is
// null, which append, drop, nth and held all accept.
GenListHdlr *new_list() noexcept {
  void *block = Base::VLAllocate(sizeof(GenListHdlr));
  return block ? new (block) GenListHdlr(1) : nullptr;
}

// With A, B listed and A at the head, Add gives C, A, B; setting the head back to A makes the ring
// read A, B, C. In an empty list there is no old head and the new node stays first.
KtStatus append(GenListHdlr *list, Light *light) noexcept {
  GenericList *first = list ? list->mHead : nullptr;
  GenericList *node = list ? list->Add() : nullptr;
  if (!node) return VL_INVALID;
  node->mSlots[0] = light;
  if (first) list->mHead = first;  // the new node closes the ring
  return VL_OK;
}

// With A, B, C listed, dropping B puts A back at the head. Dropping A keeps the head that Remove
// has chosen, since the old pointer names a node already removed. The light itself is not deleted.
bool drop(GenListHdlr *list, Light *light) noexcept {
  GenericList *node = list && light ? list->InList(light, 0) : nullptr;
  if (!node) return false;
  GenericList *first = list->mHead;
  const bool wasFirst = node == first;
  list->Remove(node, 1);
  if (!wasFirst) list->mHead = first;  // the others keep their order
  return true;
}

Light *nth(const GenListHdlr *list, unsigned index) noexcept {
  GenericList *node = list ? list->GetList(index) : nullptr;
  return node ? static_cast<Light *>(node->mSlots[0]) : nullptr;
}

bool held(const GenListHdlr *list, Light *light) noexcept { return list && list->InList(light, 0); }

// Taking the entity out of its parent first keeps the parent from listing an entity that is gone.
void detach_and_destroy(_KtEntity *entity) noexcept {
  if (!entity) return;
  KiEntitySetEntity(nullptr, entity, nullptr, KI_ENTITY_MOVE_TAKE_OUT);
  KiEntityDestroy(entity);
}

}  // namespace

_KtEntity *CreateLightStudioEntity(const char *name) noexcept {
  const char *shaderName = kv_sn_shade_get_name(st::kLightStudio);
  KtShader shader = shaderName ? KiShaderCreate(KI_SHADER_CLASS_INTERFACE, shaderName) : nullptr;
  if (!shader) return nullptr;
  _KtEntity *studio = KiEntityCreateLightStudio(name, shader);
  if (!studio) {
    KiShaderDestroy(shader);  // a refused creator leaves the shader ours
    return nullptr;
  }
  // The statuses of these two settings are not checked: a studio that refuses one is still
  // returned.
  KtData alignment = kv_cell_enum(kWorldAlignment);
  KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_ALIGNMENT, &alignment);
  st::Write(studio, st::kLightStudioFixedInWorld, kv_cell_boolean(1));
  return studio;
}

KtStatus SetLightStudioStandard(_KtEntity *studio) noexcept { return mark(studio, kStandardKinds); }
KtStatus SetLightStudioRealTime(_KtEntity *studio) noexcept { return mark(studio, kRealTimeKinds); }

ArtificialLightStudioImpl *ArtificialLightStudioImpl::ForView(_KtEntity *view) noexcept {
  _KtEntity *found = FindNamed(view, kArtificialLightStudioName, KI_ENTITY_TYPE_LIGHT_STUDIO, Below::kAnyDepth);
  _KtEntity *studio = found ? found : CreateLightStudioEntity(kArtificialLightStudioName);
  if (!studio) return nullptr;
  ArtificialLightStudioImpl *made = new ArtificialLightStudioImpl(studio);
  if (!made && !found) detach_and_destroy(studio);  // the view's own stays
  return made;
}

Light *ArtificialLightStudioImpl::CreateLight(_KtEntity *light) noexcept { return new LightImpl(light); }

// Both lists are made in the initialiser list because part fills them in the body. If one could
// not be made, append fails for each child found and its wrapper is deleted again.
ArtificialLightStudioImpl::ArtificialLightStudioImpl(_KtEntity *studio) noexcept
    : ArtificialLightStudio(studio), mRealTimeStudio(nullptr), mFixedStudio(nullptr), mFixedLights(new_list()),
      mRealTimeLights(new_list()) {
  // A part found lists its lights; a missing one is made.
  const auto part = [&](const char *name, GenListHdlr *list, KtStatus (*marking)(_KtEntity *)) -> _KtEntity * {
    _KtEntity *found = FindNamed(mEntity, name, KI_ENTITY_TYPE_LIGHT_STUDIO, Below::kAnyDepth);
    if (found) {
      KtEntityRef children = nullptr;
      KiEntityGetChildren(found, EveryChild(), 0, &children);
      for (KtEntityRef node = children; node; node = node->next) {
        // Each child is wrapped, whatever its entity type. When no wrapper can be made, the child
        // stays below the part but is not listed.
        Light *light = CreateLight(node->entity);
        if (light && append(list, light) != VL_OK) {
          light->_SetEntity(nullptr);  // the entity stays the part's
          delete light;
        }
      }
      if (children) KiEntityRefDestroy(children);
      return found;
    }
    _KtEntity *made = mEntity ? CreateLightStudioEntity(name) : nullptr;
    if (!made) return nullptr;
    marking(made);
    KiEntitySetEntity(mEntity, made, nullptr, st::kSetAsComponent);
    return made;
  };
  mRealTimeStudio = part(kRealTimeLightStudioName, mRealTimeLights, &SetLightStudioRealTime);
  mFixedStudio = part(kFixedLightStudioName, mFixedLights, &SetLightStudioStandard);
  KtData flags{};
  // The user data is the inverse of the disabled flag: bit set gives 0, bit clear gives 1. With no
  // fixed part or no readable flags it is left alone.
  if (mFixedStudio && KiEntityGetVariable(mFixedStudio, KI_ENTITY_VAR_FLAGS, &flags) == VL_OK) {
    KtData enabled = kv_cell_boolean((flags.value.n32 & KI_ENTITY_DISABLED) ? 0 : 1);
    KiEntitySetUserData(mFixedStudio, "IsEnabled", 0, &enabled);
  }
}

// The lights are deleted while the parts above their entities still exist; the parts follow, and
// the studio entity is left to the base class.
ArtificialLightStudioImpl::~ArtificialLightStudioImpl() {
  for (GenListHdlr *list : {mFixedLights, mRealTimeLights}) {
    if (!list) continue;
    // Each pass deletes the light at the head and then its node, so the loop depends on Remove
    // moving mHead on and leaving it null after the last one.
    while (GenericList *node = list->mHead) {
      delete static_cast<Light *>(node->mSlots[0]);
      list->Remove(node, 1);
    }
    list->~GenListHdlr();
    VLDeallocate(list);
  }
  detach_and_destroy(mRealTimeStudio);
  detach_and_destroy(mFixedStudio);
}

KtStatus ArtificialLightStudioImpl::AddFixedLight(Light *light) noexcept {
  // append stands last in the chain, so a light turned away by another test is not listed. Testing
  // both lists keeps a light from being listed twice, which would delete it twice in the
  // destructor.
  if (!light || !light->GetEntity() || !mFixedStudio || held(mFixedLights, light) || held(mRealTimeLights, light) ||
      append(mFixedLights, light) != VL_OK)
    return VL_INVALID;
  return KiEntitySetEntity(mFixedStudio, light->GetEntity(), nullptr, st::kSetAsComponent);
}

KtStatus ArtificialLightStudioImpl::AddRealTimeLight(Light *light) noexcept {
  if (!light || !light->GetEntity() || !mRealTimeStudio || held(mFixedLights, light) ||
      held(mRealTimeLights, light) || append(mRealTimeLights, light) != VL_OK)
    return VL_INVALID;
  return KiEntitySetEntity(mRealTimeStudio, light->GetEntity(), nullptr, st::kSetAsComponent);
}

KtStatus ArtificialLightStudioImpl::RemoveFixedLight(Light *light) noexcept {
  if (!light || !light->GetEntity() || !drop(mFixedLights, light)) return VL_INVALID;
  return KiEntitySetEntity(nullptr, light->GetEntity(), nullptr, KI_ENTITY_MOVE_TAKE_OUT);
}

// A light whose entity went after it was added still leaves the list.
KtStatus ArtificialLightStudioImpl::RemoveRealTimeLight(Light *light) noexcept {
  // drop turns away a null light, so the GetEntity call below is not reached with one.
  if (!drop(mRealTimeLights, light)) return VL_INVALID;
  _KtEntity *entity = light->GetEntity();
  return entity ? KiEntitySetEntity(nullptr, entity, nullptr, KI_ENTITY_MOVE_TAKE_OUT) : VL_INVALID;
}

Light *ArtificialLightStudioImpl::GetFixedLight(unsigned index) noexcept { return nth(mFixedLights, index); }
Light *ArtificialLightStudioImpl::GetRealTimeLight(unsigned index) noexcept { return nth(mRealTimeLights, index); }

}  // namespace velum
