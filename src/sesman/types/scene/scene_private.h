/*
** What the scene type's files share: the per-kind table (published
** argument, switch-off flag, table argument, archive child index), the
** element attributes, and the workers the archive and stream forms call.
** C++ only; included by src/sesman/types/scene.
*/
#ifndef KV_SN_SCENE_PRIVATE_H
#define KV_SN_SCENE_PRIVATE_H

#include <cstdarg>

#include "ki/kva.h"
#include "sesman/types/scene/scene.h"

struct KvSnSceneSlot {
  const char *name;  // the "kiscene..." argument that publishes it
  KtNat32 off;       // the scene flag that switches it off
  KtNat32 arg;       // its entity argument in the shader table
  KtNat32 child;     // its "Entity" child's index in "SceneEntity"
};
extern const KvSnSceneSlot kv_sn_scene_slots[KV_SN_SCENE_KINDS];

constexpr KtNat32 KV_SN_SCENE_ATTR_FLAGS = 1, KV_SN_SCENE_ATTR_USER_IMAGE = 2;

// The descriptor of a new interface shader of the name, or null.
KtShaderDescriptor *kv_sn_scene_default_descriptor(const char *interface) noexcept;
// Releases what scene and scenery records both hold (each may be null);
// the statuses ORed.
KtStatus kv_sn_scene_release_shared(KtShaderDescriptor *descriptor, KtShader working, KtImage *image,
                                    void *unknown, KtNat32 flags) noexcept;

// Type data around the descriptor (taken; null: the default "scene"), or
// null (a given descriptor then stays the caller's).
KtSceneData *kv_sn_scene_data_create(KtShaderDescriptor *descriptor) noexcept;
KtStatus sn_scene_destroy(KtEntity entity, void *data, KtNat32 flags) noexcept;
// The flags (and, with entities, the slots) into the descriptor's arguments
// when it holds the table's scene interface.
KtStatus sn_scene_update_shader_desc(KtEntity entity, KtSceneData *data, bool with_entities) noexcept;
// The scene's update callback: the working shader brought up to date and
// the slots read from what it publishes.
KtStatus sn_scene_update(KtEntity entity, void *data, KtInt32 mode, KtNat32 *state) noexcept;
// Renders the scene's 48 x 48 icon into *slot; the old one stays on failure.
KtStatus sn_scene_create_image(KtEntity entity, KtImage **slot) noexcept;

// The icon of a scene or a scenery: its image slot, its state and the
// renderer that makes it.
struct KvSnIcon {
  KtImage **image;
  KtNat32 *state;
  KtStatus (*make)(KtEntity entity, KtImage **slot) noexcept;
};
// Variable 0x8040: the icon, made first when images are made on demand.
KtStatus kv_sn_scene_icon_get(KtEntity entity, const KvSnIcon &icon, KtNat32 variable, KtData *value) noexcept;
// A given icon replaces the old one (destroyed).
void kv_sn_scene_icon_set(const KvSnIcon &icon, KtImage *image) noexcept;
// The action of a scene or a scenery (icon null without type data): the
// icon action (0x8001 or the type's own id) makes the image and sets its
// state; any other goes to the descriptor's shader.
KtStatus kv_sn_scene_action(KtEntity entity, const KvSnIcon *icon, KtShaderDescriptor *descriptor, KtNat32 own_id,
                            KtNat32 action, va_list args) noexcept;

// The module's update step: the standalone default scenery and the
// default scene, once.
KtStatus kv_sn_scene_make_defaults(KvSnTypeSlot *slot) noexcept;
// A scenery of the session's default kind (with parts: only "Base" shown).
KtEntity sn_scenery_create_default(const char *name) noexcept;

KtStatus sn_scene_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept;
KtStatus sn_scene_kva_read(KcTagStackElement *element, KtStatus status) noexcept;
KtStatus sn_scene_save(KtEntity entity, void *data, _KtStream *stream) noexcept;
KtStatus sn_scene_restore(KtEntity entity, void *data, _KtStream *stream, void **out) noexcept;

#endif
