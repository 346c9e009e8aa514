/*
** The preview environments' building blocks: placing an entity (writable)
** in its parent, the shared matte material, materials of a few shaders,
** preview objects of the geometry lists (the primitive with its material
** and texture space, entities of both beside it) and primitive entities
** of the sceneries, the preview session views, and taking an environment
** down.
**
** What they are given they take: a part that cannot be made is left out
** and what it would have held is released, so the builders never fail
** for it.
**
** Runs inside the session manager's guard.
*/
#include <cmath>

#include "ki/shading_material.h"
#include "ki/entity.h"
#include "ki/memory.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/sesman_utilities.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/types/material/material_private.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/texture_space/texture_space.h"
#include "sesman/views/thumbnails/thumbnails.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kPlace = 0x40030000u;  // quiet, taken out of any parent, added
constexpr KtNat32 kWritable = 0x40000092u, kCommonFlags = 0x88009u;
constexpr KtNat32 kDirect = 0x40000002u;  // flag operation: the entity holds its associations directly
constexpr KtNat32 kAssociations[2] = {KI_PROP_PRIM_MATERIAL, KI_PROP_PRIM_TEXTURE_SPACE};
constexpr KtNat32 kDiscard = KV_SN_DESTROY_DISCARD;
constexpr uintptr_t kImageDriverSlot = 9;  // the session manager's icon image driver
constexpr KtNat32 kAuxFlags = 0x40000001u;

// Places a new entity, or destroys it when the parent refuses it.
void place_or_drop(KtEntity parent, KtEntity child) noexcept {
  if (child && KI_FAILED(sn_thumbnail_entity_add(parent, child))) kv_sn_entity_destroy(child, kDiscard);
}

void release(KtMaterial material, KtShader texture_space) noexcept {
  if (material) KiMaterialDestroy(material);
  if (texture_space) KiShaderDestroy(texture_space);
}

}  // namespace

KtDouble sn_thumbnail_unit_scale() noexcept {
  // The utility divides a length by the scale: one unit gives its inverse.
  const KtDouble per_unit = kv_sn_utils_get_linear_scale(1.0, nullptr);
  const KtDouble s = per_unit > 0 ? 1.0 / per_unit : 1.0;
  return std::fabs(s - 1.0) < 1e-5 ? 1.0 : s;
}

KtStatus sn_thumbnail_set_writeable(KtEntity entity) noexcept {
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, kWritable);
  return kv_sn_entity_set_variable(entity, kCommonFlags, &flags);
}

KtStatus sn_thumbnail_entity_add(KtEntity parent, KtEntity child) noexcept {
  if (!child) return KI_STATUS_INVALID;
  sn_thumbnail_set_writeable(child);
  return kv_sn_entity_exchange(child, parent, nullptr, kPlace);
}

KtMaterial sn_thumbnail_material(std::initializer_list<KtShader> shaders) noexcept {
  KtThumbnailState *st = kv_sn_thumb_state();
  KtMaterial m = KiMaterialCreate();
  for (KtShader s : shaders) {
    if (!s) continue;
    if (m) KiMaterialSetShader(m, s);
    KiShaderDestroy(s);
  }
  if (m && st && st->transparency[0]) KiMaterialSetShader(m, st->transparency[0]);
  return m;
}

KtMaterial sn_thumb_get_plain_matte() noexcept {
  KtThumbnailState *st = kv_sn_thumb_state();
  if (!st) return nullptr;
  if (!st->matte) {
    if (!st->transparency[0]) st->transparency[0] = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "none");
    st->matte = sn_thumbnail_material(
        {kv_sn_mat_shader(KI_SHADER_CLASS_COLOUR, "plain", {{"colour", kv_cell_triple(KI_TYPE_COLOUR, 1.0f, 1.0f, 1.0f)}}),
         kv_sn_mat_shader(KI_SHADER_CLASS_REFLECTANCE, "matte",
                          {{"ambient factor", kv_cell_float(1.0f)}, {"diffuse factor", kv_cell_float(1.0f)}})});
  }
  return st->matte;
}

KtEntity sn_thumbnail_create_entity_primitive(KtEntity parent, const char *name, KtPrim primitive,
                                              KtMaterial material, KtShader texture_space) noexcept {
  if (!primitive) {
    release(material, texture_space);
    return nullptr;
  }
  // The entity's material and texture space come from the entities below it.
  kv_sn_primitive_remove_props(primitive, 2, kAssociations);
  KtEntity e = kv_sn_primitive_create(name, KI_PRIMITIVE_ENTITY_PRIMITIVE, primitive);
  if (!e) {
    KiPrimitiveDestroy(primitive);
    release(material, texture_space);
    return nullptr;
  }
  if (KI_FAILED(sn_thumbnail_entity_add(parent, e))) {
    kv_sn_entity_destroy(e, kDiscard);
    release(material, texture_space);
    return nullptr;
  }
  KtData direct = kv_cell_word(KI_TYPE_BITFIELD, kDirect);
  kv_sn_entity_set_variable(e, KI_PRIMITIVE_VAR_FLAGS, &direct);
  if (material) {
    KtEntity m = kv_sn_material_create(name, material);
    if (!m) KiMaterialDestroy(material);
    place_or_drop(e, m);
  }
  if (texture_space) place_or_drop(e, kv_sn_texture_space_create(name, texture_space));
  KtData built{};
  kv_sn_entity_get_variable(e, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &built);  // builds the entity's primitive now
  return e;
}

KtStatus sn_thumbnail_append_geometry(KtEntity parent, const char *name, KtPrim primitive, KtMaterial material,
                                      KtShader texture_space, KtThumbnailEnv *env) noexcept {
  if (!primitive || !env) {
    if (primitive) KiPrimitiveDestroy(primitive);
    release(material, texture_space);
    return KI_STATUS_OK;
  }
  if (material) {
    KiPrimitiveSetMaterial(primitive, material);  // the primitive's own use
    KtEntity m = kv_sn_material_create(name, material);
    if (!m) KiMaterialDestroy(material);
    place_or_drop(parent, m);
  }
  if (texture_space) {
    KiPrimitiveSetTextureSpace(primitive, texture_space);
    place_or_drop(parent, kv_sn_texture_space_create(name, texture_space));  // takes the shader
  }
  KtPrimRef r = KiPrimitiveReferenceCreate(primitive);
  if (!r) {
    KiPrimitiveDestroy(primitive);
    return KI_STATUS_OK;
  }
  env->geometry = env->geometry ? KiPrimitiveReferenceAppend(env->geometry, r) : r;
  return KI_STATUS_OK;
}

KtEntity sn_thumbnail_view_create(const char *name, const KtFloat from[3], const KtFloat to[3], const KtFloat up[3],
                                  KtEnum projection, KtDouble dimension, KtDouble s) noexcept {
  KtView v = KiViewCreate();
  if (!v) return nullptr;
  KtPoint eye, target;
  KtVector upward;
  for (int i = 0; i < 3; ++i) eye[i] = KtFloat(from[i] / s), target[i] = KtFloat(to[i] / s), upward[i] = up[i];
  KtEntity e = KI_FAILED(KiViewSetPinhole(v, eye, target, upward, projection, dimension))
                   ? nullptr
                   : kv_sn_session_view_create(name, 1, kv_sn_driver_lookup(kImageDriverSlot), nullptr, v);
  KiViewDestroy(v);  // the session view keeps a copy
  if (!e) return nullptr;
  KtData aux = kv_cell_word(KI_TYPE_BITFIELD, kAuxFlags);
  KiEntitySetVariable(e, KI_SESSION_VIEW_VAR_AUX_FLAGS, &aux);
  return e;
}

KtStatus sn_thumbnail_env_destroy(KtThumbnailEnv *env) noexcept {
  if (!env) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  if (env->view) s |= kv_sn_entity_destroy(env->view, kDiscard);  // before the scene it looks at
  if (env->scene) s |= kv_sn_entity_destroy(env->scene, kDiscard);
  // Geometry the predefined cache took is the primitive type's to free.
  bool cached = false;
  for (KtNat32 k = KI_PREDEFINED_THUMBNAIL_SPHERE; k <= KI_PREDEFINED_THUMBNAIL_CUBE; ++k)
    cached |= env->geometry && kv_sn_prim_cached(k) == env->geometry;
  if (env->geometry && !cached) KiPrimitiveReferenceDestroy(env->geometry, 1);
  KiDeallocate(env);
  return s;
}
