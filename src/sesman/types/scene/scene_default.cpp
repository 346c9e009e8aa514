/*
** The scene module's defaults: the standalone default scenery and the
** default scene, made once at the session manager's first update (after
** the light type's, whose default light studio the scene copies) and
** destroyed at the module's stop. A session makes its own default scene
** the same way. The names stay as they always were: the scene's copy of
** the studio is called "Default scenery" and its scenery "Default scene
** lights", which readers of older archives find by those names.
**
** Runs on the thread that updates the session manager, inside its guard.
*/
#include "ki/entity_variables.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/light/light.h"
#include "sesman/types/scene/scene_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kIntoScene = 0x40030000u;   // exchange: move in quietly
constexpr KtNat32 kFlagsDefaultParts = 0x2u;  // session option: sceneries with parts by default
constexpr KtNat32 kSceneryFlagsVar = 0x90C001u, kAxisMode1Var = 0x90800Au, kAxisMode2Var = 0x90800Bu;
constexpr KtNat32 kKindPlain = 1, kKindParts = 2;

KtStatus set_var(KtEntity e, KtNat32 id, KtData cell) noexcept { return kv_sn_entity_set_variable(e, id, &cell); }

// Moves the entity into the scene; an entity that does not go in is destroyed.
void place(KtEntity scene, KtEntity e) noexcept {
  if (e && KI_FAILED(kv_sn_entity_exchange(e, scene, nullptr, kIntoScene)))
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
}

}  // namespace

KtEntity sn_scenery_create_default(const char *name) noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  if (!v || !(v->flags & kFlagsDefaultParts)) return kv_sn_scenery_create(name, kKindPlain);
  KtEntity e = kv_sn_scenery_create(name, kKindParts);
  if (!e) return nullptr;
  set_var(e, kSceneryFlagsVar, kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | 0x60000u));  // "Sides", "Top" hidden
  set_var(e, kAxisMode2Var, kv_cell_enum(3));
  set_var(e, kAxisMode1Var, kv_cell_enum(2));
  return e;
}

KtEntity kv_sn_scene_create_default(const char *name, const char *studio_name, const char *scenery_name) noexcept {
  KtEntity scene = kv_sn_scene_create(name, nullptr);
  if (!scene) return nullptr;
  if (KtEntity studio = kv_sn_light_get_default_studio()) place(scene, kv_sn_entity_copy(studio, studio_name, 0));
  place(scene, sn_scenery_create_default(scenery_name));
  return scene;
}

KtStatus kv_sn_scene_make_defaults(KvSnTypeSlot *slot) noexcept {
  auto *state = slot ? static_cast<KtSceneState *>(slot->own) : nullptr;
  if (!state) return KI_STATUS_BAD_ARGUMENT;
  if (state->default_scene) return KI_STATUS_OK;
  if (!state->default_scenery) state->default_scenery = sn_scenery_create_default("Default scene lights");
  state->default_scene = kv_sn_scene_create_default("Default scene", "Default scenery", "Default scene lights");
  return state->default_scene ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_NO_MEMORY);
}

KtEntity kv_sn_scene_get_default() noexcept {
  const KtSceneState *state = kv_sn_scene_state();
  return state ? state->default_scene : nullptr;
}
