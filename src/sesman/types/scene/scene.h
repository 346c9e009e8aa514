/*
** The scene and scenery entity types, one sub-module with one slot. A
** scene holds the interface shader "scene" through a descriptor whose
** entity arguments point at its six entities (light studio, scenery,
** background, foreground, environment, radiosity refinement); its type
** data keeps what the shader last published for them. C++ only; included
** by the type sub-modules (types.cpp), the creators, the session views,
** the radiosity views and tests (which is why the three functions they
** call are exported).
*/
#ifndef KV_SN_SCENE_H
#define KV_SN_SCENE_H

#include <cstddef>

#include "ki/image.h"
#include "ki/shader_descriptor.h"
#include "sesman/types/type_module.h"

// The six entities of a scene, in the order of its type data.
enum KvSnSceneKind : KtNat32 {
  KV_SN_SCENE_LIGHT_STUDIO, KV_SN_SCENE_SCENERY, KV_SN_SCENE_BACKGROUND, KV_SN_SCENE_FOREGROUND,
  KV_SN_SCENE_ENVIRONMENT, KV_SN_SCENE_RADIOSITY_REFINEMENT, KV_SN_SCENE_KINDS
};

// Scene flag bits that switch a slot off.
constexpr KtNat32 KV_SN_SCENE_NO_BACKGROUND = 0x1u, KV_SN_SCENE_NO_FOREGROUND = 0x2u, KV_SN_SCENE_NO_SCENERY = 0x4u,
                  KV_SN_SCENE_NO_ENVIRONMENT = 0x8u, KV_SN_SCENE_NO_ENVIRONMENT_2 = 0x10u,
                  KV_SN_SCENE_NO_REFINEMENT = 0x20u, KV_SN_SCENE_NO_LIGHT_STUDIO = 0x40u;

// Image states: where the scene's icon came from.
constexpr KtNat32 KV_SN_SCENE_IMAGE_GIVEN = 1, KV_SN_SCENE_IMAGE_ARCHIVED = 2, KV_SN_SCENE_IMAGE_ON_DEMAND = 4;

struct KtSceneData {
  KtShaderDescriptor *descriptor;    // owned: the scene interface shader
  KtShader working;                  // owned; made by the update
  KtEntity slots[KV_SN_SCENE_KINDS];  // not owned: what the shader published, by KvSnSceneKind
  KtImage *image;                    // owned: the icon, or null
  KtNat32 image_state;               // KV_SN_SCENE_IMAGE_...
  KtNat32 flags;                     // "kisceneflags"
  void *unknown;                     // kept unknown archive elements
  KtEntityRef kept;                  // owned: entities read with a descriptor, until the scene goes
};
static_assert(offsetof(KtSceneData, descriptor) == 0, "the descriptor is the first word of the type data");
static_assert(offsetof(KtSceneData, image) == offsetof(KtSceneData, slots) + KV_SN_SCENE_KINDS * sizeof(KtEntity),
              "the six entity words follow the working shader");

// The module's own state beside the two type-data lists of the slot.
struct KtSceneState {
  KtEntity default_scene;    // owned
  KtEntity default_scenery;  // owned: the standalone default scenery
  KtNat32 stamp;             // advances whenever a scenery's primitives change
};

extern const TypeModuleSpec kv_sn_scene_type;

// The module state, null while the module is down.
KtSceneState *kv_sn_scene_state() noexcept;
// The module's start and stop (the state record).
KtStatus kv_sn_scene_start(KvSnTypeSlot *slot, KtEntityClassRecord *entity_class) noexcept;
KtStatus kv_sn_scene_stop(KvSnTypeSlot *slot) noexcept;

// A scene around the interface shader (taken; null: the default "scene"),
// or null.
KI_API KtEntity kv_sn_scene_create(const char *name, KtShader shader) noexcept;
// The scene's (or a reference's target's) entity of the kind after an
// update, null when the scene's flags switch it off; 0 or the failure.
KI_API KtStatus kv_sn_scene_get_entity(KtEntity entity, KtNat32 kind, KtEntity *out) noexcept;
// A scene with the default descriptor holding a copy of the default light
// studio and a default scenery under the names given, or null.
KtEntity kv_sn_scene_create_default(const char *name, const char *studio_name, const char *scenery_name) noexcept;
// The session manager's default scene (made at its first update), or null.
KI_API KtEntity kv_sn_scene_get_default() noexcept;
// 1 when a scene can own entities of the type, else 0.
KI_API KtInt32 kv_sn_scene_can_own_entity_type(KtNat32 type) noexcept;
// The kept unknown archive elements of scene data (null: none).
void *kv_sn_scene_get_unknown_data(void *scene_data) noexcept;

#endif
