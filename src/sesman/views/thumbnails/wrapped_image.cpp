/*
** The flat preview of a material whose colour is a wrapped image: a unit
** plane seen from straight above by an orthographic camera (lengths over
** the unit scale, as in every preview), whose own material ("plain"
** colour, "constant" reflectance) takes a reference to the previewed
** colour, and to the previewed texture space unless the session manager
** says otherwise. Built at the first such preview, kept to shut-down; the
** plane lies in its own directory below the thumbnails directory, which
** takes it down.
**
** Runs inside the session manager's guard, on the calling thread.
*/
#include "ki/entity_masks.h"
#include "ki/entity_reference.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/memory.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_utilities.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/type_module.h"
#include "sesman/views/thumbnails/thumbnails.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kDiscard = KV_SN_DESTROY_DISCARD;
constexpr KtNat32 kViewFlags = 0x40000410u;
constexpr KtNat32 kOnGeometry = 4, kEntityGeometry = 255;
constexpr KtNat32 kFindFlags = 0x1000002u;
constexpr KtNat32 kNoTextureSpace = 0x8u;  // session-manager flag: the flat preview shows the image alone
constexpr KtFloat kEye[3] = {0.5f, 0.5f, 1}, kBelow[3] = {0.5f, 0.5f, 0};
constexpr KtFloat kUp[3] = {0, 1, 0};
constexpr KtDouble kViewSize = 1;

void set(KtEntity e, KtNat32 variable, KtData value) noexcept {
  if (e) kv_sn_entity_set_variable(e, variable, &value);
}

// The plane's material: "plain" and "constant", transparency "none".
KtMaterial plane_material(KtThumbnailState *st) noexcept {
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
  if (st->transparency[0]) KiMaterialSetShader(m, st->transparency[0]);
  return m;
}

// Straight down on the plane, orthographic, the plane's width across.
KtEntity flat_view(KtEntity plane, KtDouble s) noexcept {
  KtEntity e = sn_thumbnail_view_create("$Wrapped-image view", kEye, kBelow, kUp, KI_VIEW_PROJECTION_ORTHOGRAPHIC,
                                        kViewSize / s, s);
  if (!e) return nullptr;
  set(e, KI_SESSION_VIEW_VAR_FLAGS, kv_cell_word(KI_TYPE_BITFIELD, kViewFlags));
  if (plane) kv_sn_entity_action_call(e, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, kOnGeometry, kEntityGeometry, plane);
  set(e, KI_SESSION_VIEW_VAR_STD_EXECUTE, kv_cell_enum(KV_SN_THUMB_FLAT_EXECUTE));
  return e;
}

KtStatus build(KtThumbnailState *st) noexcept {
  auto *env = static_cast<KtWrappedImageEnv *>(KiAllocate(sizeof(KtWrappedImageEnv)));
  if (!env) return KI_STATUS_NO_MEMORY;
  *env = {};
  st->wrapped = env;
  KtEntity dir = sn_thumbnail_directory_create("$Wrapped image material");
  if (dir && KI_FAILED(sn_thumbnail_entity_add(st->directory, dir))) {
    kv_sn_entity_destroy(dir, kDiscard);
    dir = nullptr;
  }
  const KtDouble s = sn_thumbnail_unit_scale();
  KtFloat quad[4][3];
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) quad[i][k] = KtFloat(kv_sn_thumb_flat_quad[i][k] / s);
  const KtNat32 id = st->properties[0];
  KtData corners = kv_cell_pointer(KI_TYPE_FLOAT_PTR, &quad[0][0]);
  if (dir)
    env->plane = sn_thumbnail_create_entity_primitive(dir, "$Wrapped-image plane",
                                                      KiPrimitiveCreatePolygon(4, 1, &id, &corners),
                                                      plane_material(st),
                                                      KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane"));
  KtEntityRef found = nullptr;
  if (env->plane &&
      kv_sn_entity_find(env->plane, nullptr, kv_sn_mask(KI_ENTITY_TYPE_MATERIAL), nullptr, 0, kFindFlags, 1, &found) > 0 &&
      found)
    env->plane_material = found->entity;
  kv_sn_entity_ref_destroy(found);
  env->view = flat_view(env->plane, s);
  return KI_STATUS_OK;
}

// A reference of that name to the target, placed in the parent; null when it cannot be made or placed.
KtEntity place_reference(KtEntity parent, const char *name, KtEntity target) noexcept {
  KtEntity ref = kv_sn_reference_create(kv_sn_string_get_constant(name), 0, target);
  if (ref && KI_FAILED(sn_thumbnail_entity_add(parent, ref))) {
    kv_sn_entity_destroy(ref, kDiscard);
    return nullptr;
  }
  return ref;
}

}  // namespace

KtStatus sn_thumbnail_wrapped_image_preview(KtThumbnailState *st, KtEntity material, KtEntity colour,
                                            KtImage **image) noexcept {
  if (!st->directory) kv_sn_thumb_update();
  if (!st->wrapped)
    if (KtStatus s = build(st); KI_FAILED(s)) return s;
  KtWrappedImageEnv *env = st->wrapped;
  if (!env->view || !env->plane_material) return KI_STATUS_BAD_ARGUMENT;
  // The colour reference stays: the next preview's replaces it.
  place_reference(env->plane_material, "$Material ref", colour);
  KtEntityRef spaces = nullptr;
  KtEntity space_ref = nullptr;
  const KtSesmanVars *v = kv_sn_vars();
  if (!(v && (v->flags & kNoTextureSpace))) {
    kv_sn_entity_expand(material, kv_sn_mask(KI_ENTITY_TYPE_TEXTURE_SPACE), KI_ENTITY_EXPAND_HIDDEN, &spaces);
    if (spaces) space_ref = place_reference(env->plane_material, "$Material tex-sp ref", spaces->entity);
  }
  kv_sn_entity_update_state(env->plane, 0, nullptr);
  const KtStatus s = sn_thumbnail_create(st, env->view, image);
  if (space_ref) kv_sn_entity_destroy(space_ref, kDiscard);
  kv_sn_entity_ref_destroy(spaces);
  return s;
}

KtStatus sn_thumbnail_wrapped_image_destroy(KtThumbnailState *st) noexcept {
  KtWrappedImageEnv *env = st->wrapped;
  if (!env) return KI_STATUS_OK;
  const KtStatus s = env->view ? kv_sn_entity_destroy(env->view, kDiscard) : KtStatus(KI_STATUS_OK);
  KiDeallocate(env);
  st->wrapped = nullptr;
  return s;
}
