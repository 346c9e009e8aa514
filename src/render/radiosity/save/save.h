// C++ only.
/*
** Saved solutions: the state record of property 315, a saved source of
** property 538, and what the scene build calls to take a saved mesh in
** place of a new copy. Included by the module's own files.
*/
#ifndef KV_RP_SAVE_H
#define KV_RP_SAVE_H

#include <vector>

#include "ki/geometry.h"
#include "ki/types.h"

struct KtRadiosityEntity;
struct KtRadiosityRefinement;

constexpr KtNat32 KV_RP_SAVE_VERSION = 10;
constexpr KtNat32 KV_RP_SAVE_WORDS = 69;
constexpr KtStatus KV_RP_SAVE_TOO_NEW = 0x100;  // a state of a later version: nothing restored
constexpr KtInt32 KV_RP_MSG_RESTORE_OVER_SCENE = 886;
constexpr KtInt32 KV_RP_MSG_RESTORE_RECEIVE = 1322;
constexpr KtInt32 KV_RP_MSG_RESTORE_MISMATCH = 1497;  // the scene and the image disagree: text

// Property 536, 537, 315 and 538.
constexpr KtNat32 KV_RP_PROP_PATCH_UNSHOT = 536, KV_RP_PROP_PATCH_VERTICES = 537;
constexpr KtNat32 KV_RP_PROP_SAVE_STATE = 315, KV_RP_PROP_SAVE_SOURCE = 538;

struct KtRadiositySaveState {
  KtInt32 words[KV_RP_SAVE_WORDS];
};
static_assert(sizeof(KtRadiositySaveState) == 69 * 4, "69 words");

// One source of the shot in progress: word 0 1 for a light, 0 for a patch;
// 1-3 unshot; 4 the light's index or the patch's identifier; 5 the patch's entity position.
struct KtRadiositySavedSource {
  KtInt32 words[6];
};
static_assert(sizeof(KtRadiositySavedSource) == 6 * 4, "six words");

// Where a restore stands in the image's saved pairs.
struct KtRadiositySavedPairs {
  std::vector<KtPrim> meshes, patches;
  size_t next = 0;
};

// The receive-radiosity state of a global refinement: 1 on, 2 off, 3 not set, 4 none.
extern "C" KI_API KtNat32 rp_global_receive_state(const KtRadiosityRefinement *global) noexcept;
extern "C" KI_API KtStatus rp_fill_save_struct(KtRadiositySaveState *out, KtNat32 pending_sources,
                                              KtNat32 pending_position) noexcept;
// The stored words (count of them) as the present version reads them.
extern "C" KI_API KtStatus rp_extract_vars(const KtInt32 *stored, KtNat32 count, KtRadiositySaveState *out) noexcept;
extern "C" KI_API KtStatus rp_state_to_vars(const KtRadiositySaveState *state) noexcept;
// An entity of the scene primitive on the next saved mesh, with its patches.
KtStatus kv_rp_restore_enti(KtPrim primitive, KtPrim group, KtMaterial material, KtNat32 flags,
                            KtRadiositySavedPairs &pairs, KtRadiosityEntity **out) noexcept;
extern "C" KI_API KtStatus kv_rp_make_entity_edges(KtRadiosityEntity *e) noexcept;
KtStatus kv_rp_init_save() noexcept;
KtStatus kv_rp_term_save() noexcept;
KtStatus kv_rp_init_rest() noexcept;
KtStatus kv_rp_term_rest() noexcept;
// The scene built from the active list with saved meshes (scene/build.cpp).
KtStatus kv_rp_create_scene_from(KtRadiositySavedPairs &pairs) noexcept;
KtStatus kv_rp_create_scene_at(KtRadiositySavedPairs *pairs) noexcept;  // null: new copies
// Lights to sources; with saved pairs an emitter outside the scene takes its saved mesh.
KtStatus kv_rp_light_to_source_at(KtRadiositySavedPairs *pairs) noexcept;
// Declares the archive element "RadiositySolution" once the archive module
// is up, and the object type of a solution once the object I/O manager is.
KtStatus kv_rp_update_save() noexcept;

#endif
