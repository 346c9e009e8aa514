/*
** The creators of the shader-backed entity types. Types with a layer of
** their own (texture spaces, RPC objects, tone maps, scenes, shaders,
** foregrounds, backgrounds, post-processes, environments, procedural
** geometry, control interfaces, lights and light studios) are made by their
** own creators; the rest (user classes, and classes whose layer has not
** arrived) are least creators: each makes an entity of its class whose
** type data is one record holding the shader it wraps. The entity takes the
** shader over and gives it back when its item goes; a wrapped shader
** answers KI_ENTITY_VARIABLE_SHADER. Materials are made by their type
** (sesman/types/material).
**
** Runs inside the interface guard on the caller's thread.
*/
#include "ki/memory.h"
#include "ki/shader.h"
#include "sesman/core/public_api.h"
#include "sesman/core/tree.h"
#include "sesman/types/control_interface/control_interface.h"
#include "sesman/types/environment/environment.h"
#include "sesman/types/fgbg/fgbg.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/postprocess/postprocess.h"
#include "sesman/types/procedural_geometry/procedural_geometry.h"
#include "sesman/types/rpc_object/rpc_object.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/shader/shader_type.h"
#include "sesman/types/texture_space/texture_space.h"
#include "sesman/types/tone_map/tone_map.h"
#include "system/kit/cells.h"

namespace {

// The type data of a wrapping entity.
struct KvSnWrapper {
  KtShader shader;
};

KtStatus wrapper_destroy(KtEntity, void *data, KtNat32) noexcept {
  auto *w = static_cast<KvSnWrapper *>(data);
  KiShaderDestroy(w->shader);
  KiDeallocate(w);
  return KI_STATUS_OK;
}

KtStatus wrapper_get_variable(KtEntity, void *data, KtNat32 variable, KtData *cell) noexcept {
  const auto *w = static_cast<const KvSnWrapper *>(data);
  const KtNat32 number = variable & ~(KI_ENTITY_ID_MODIFIERS | (~0u << KI_ENTITY_ID_TYPE_SHIFT));
  if (number != KI_ENTITY_VARIABLE_SHADER) return KI_STATUS_BAD_ARGUMENT;
  if (!(variable & KI_ENTITY_ID_PROBE) && cell) *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, w->shader);
  return KI_STATUS_OK;
}

// The class with the wrapper's callbacks in place; a class with a destroy
// callback of its own keeps its callbacks and cannot wrap.
KtEntityClassRecord *wrapper_class(KtEntityClassRecord *c) noexcept {
  if (!c) return nullptr;
  void *destroy = c->callbacks[kDestroy];
  if (destroy) return destroy == reinterpret_cast<void *>(&wrapper_destroy) ? c : nullptr;
  kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&wrapper_destroy));
  if (!c->callbacks[kGetVar])
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_GET_VAR, reinterpret_cast<void *>(&wrapper_get_variable));
  return c;
}

// On failure the shader stays the caller's.
KtEntity wrap(KtEntityClassRecord *entity_class, const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = shader ? wrapper_class(entity_class) : nullptr;
  auto *w = c ? static_cast<KvSnWrapper *>(KiAllocate(sizeof(KvSnWrapper))) : nullptr;
  if (!w) return nullptr;
  *w = {shader};
  KtEntity e = kv_sn_entity_create(name, c, w);
  if (!e) KiDeallocate(w);
  return e;
}

// A type's own creator, which takes the shader; a failure leaves the
// caller's use of it as it was.
KtEntity typed_create(KtEntity (*create)(const char *, KtShader), const char *name, KtShader shader) noexcept {
  if (!shader) return nullptr;
  KiShaderIncrementReferenceCount(shader);
  KtEntity e = create(name, shader);  // drops a use when it fails
  if (e) KiShaderDestroy(shader);
  return e;
}

const KvSnWrapper *wrapper_of(KtEntity entity) noexcept {
  void *data = nullptr;
  if (!entity || kv_sn_entity_get_data(entity, &data) != KI_STATUS_OK || !data) return nullptr;
  if (kv_sn_callback<void *>(entity->item->entity_class, kDestroy) != reinterpret_cast<void *>(&wrapper_destroy))
    return nullptr;
  return static_cast<const KvSnWrapper *>(data);
}

}  // namespace

KtEntity kv_sn_shader_backed_create(KtNat32 type, const char *name, KtShader shader) noexcept {
  if (type == KI_ENTITY_TYPE_TEXTURE_SPACE) return typed_create(kv_sn_texture_space_create, name, shader);
  if (type == KI_ENTITY_TYPE_RPC_OBJECT) return typed_create(kv_sn_rpc_object_create, name, shader);
  if (type == KI_ENTITY_TYPE_TONE_MAP) return typed_create(kv_sn_tone_map_create, name, shader);
  if (type == KI_ENTITY_TYPE_SCENE) return typed_create(kv_sn_scene_create, name, shader);
  if (type == KI_ENTITY_TYPE_SHADER) return typed_create(kv_sn_shader_create, name, shader);
  if (type == KI_ENTITY_TYPE_FOREGROUND) return typed_create(kv_sn_foreground_create, name, shader);
  if (type == KI_ENTITY_TYPE_BACKGROUND) return typed_create(kv_sn_background_create, name, shader);
  if (type == KI_ENTITY_TYPE_POST_PROCESS) return typed_create(kv_sn_postprocess_create, name, shader);
  if (type == KI_ENTITY_TYPE_ENVIRONMENT) return typed_create(kv_sn_environment_create, name, shader);
  if (type == KI_ENTITY_TYPE_PROCEDURAL_GEOMETRY)
    return typed_create(kv_sn_procedural_geom_create, name, shader);
  if (type == KI_ENTITY_TYPE_CONTROL_INTERFACE)
    return typed_create(kv_sn_control_interface_create, name, shader);
  if (type == KI_ENTITY_TYPE_LIGHT) return typed_create(kv_sn_light_create, name, shader);
  if (type == KI_ENTITY_TYPE_LIGHT_STUDIO) return typed_create(kv_sn_light_studio_create, name, shader);
  return wrap(kv_sn_entity_type_get_class(type), name, shader);
}

KtEntity kv_sn_shader_desc_entity_create(KtEntityClassRecord *entity_class, const char *name,
                                         KtShader shader) noexcept {
  return wrap(entity_class, name, shader);
}

KtShader kv_sn_shader_backed_get(KtEntity entity) noexcept {
  const KvSnWrapper *w = wrapper_of(entity);
  return w ? w->shader : nullptr;
}
