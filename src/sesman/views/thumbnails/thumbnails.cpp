/*
** Thumbnails: the sub-module's steps, the environment of a kind (made at
** first use, its geometry before its view), one synchronous render of an
** environment's view into a new 48 x 48 image, and the previews of light
** studios (a reference in the studio scene), render styles (a copy of the
** style as the view's style, or a fixed renderer) and materials (the
** material set on the view's geometry, or the flat preview of a colour
** that is a wrapped image).
**
** A failed render leaves the entity's previous image in place. The
** thumbnails' directory and archive are made at the first thumbnail when
** the update step has not made them.
**
** Runs inside the session manager's guard, on the calling thread.
*/
#include <cstring>

#include "ki/entity_core.h"
#include "ki/entity_directory.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/entity_reference.h"
#include "ki/memory.h"
#include "ki/session.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/sesman_strings.h"
#include "ki/shading_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/type_module.h"
#include "ki/sesman_primitive_ids.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/primitive_views.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

// Starting size of the images. Renders read width and height from the state, which initialise sets
// to this value.
constexpr KtNat32 kSize = 48;
constexpr KtNat32 kDiscard = KV_SN_DESTROY_DISCARD;
constexpr KtNat32 kGeometry = 1, kSview = 2;
constexpr KtNat32 kStudioShown = 0x62800Au;
constexpr KtNat32 kStyleInterface = 0x1100001u, kStyleIndex = 0x1108002u;
constexpr KtNat32 kRealTime = 212, kFixedNotice = 0x4u, kNoticeMessage = 213;
constexpr KtNat32 kFixedStyleIndex = 1395, kFixedExecute = 0xA0001u, kOtherExecute = 0xC0003u;
constexpr KtNat32 kSetEntity = KI_SESSION_VIEW_ACTION_SET_ENTITY, kOnGeometry = 4;
constexpr KtNat32 kAllowFlat = 0x1u;   // flags: a wrapped-image colour may be previewed flat
constexpr KtNat32 kColourItem = 192;   // mask item: colour shader entities
constexpr KtNat32 kShaderIndex = 0x408002u;  // a shader entity's table index (low 16 bits)

// Each kind's environment: its directory, its slot in the state and its builders.
struct EnvKind {
  KtNat32 kind;
  const char *directory;
  // Pointer to member, so that sn_thumbnail_get_env can read and fill the right one of the state's
  // three environment pointers without a switch on the kind.
  KtThumbnailEnv *KtThumbnailState::*slot;
  KtStatus (*geometry)(KtThumbnailEnv *) noexcept;
  KtStatus (*sview)(KtThumbnailEnv *) noexcept;
};
// One row for each kind that has a scene. The wrapped-image preview has no row, since its record
// is a different type and is built in its own file.
constexpr EnvKind kEnvKinds[] = {
    {KV_SN_THUMB_MATERIAL, "$General Material", &KtThumbnailState::material,
     sn_thumbnail_create_general_material_geometry, sn_thumbnail_create_general_material_sview},
    {KV_SN_THUMB_STUDIO, "$Light Studio", &KtThumbnailState::studio, sn_thumbnail_create_light_studio_geometry,
     sn_thumbnail_create_light_studio_sview},
    {KV_SN_THUMB_STYLE, "$Render Style", &KtThumbnailState::style, sn_thumbnail_create_render_style_geometry,
     sn_thumbnail_create_render_style_sview},
};

// The row of a kind, or null when there is none: 17 finds the render-style row, while 5 matches
// nothing and sn_thumbnail_get_env answers bad argument.
const EnvKind *kind_of(KtNat32 kind) noexcept {
  for (const EnvKind &k : kEnvKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The studio is never placed in the scene itself. A reference to it is added for one render and
// destroyed on every way out after its creation, so the reused scene does not collect studios from
// earlier previews.
KtStatus studio_preview(KtThumbnailState *st, KtEntity studio, KtImage **image) noexcept {
  KtThumbnailEnv *env = nullptr;
  KtStatus s = sn_thumbnail_get_env(KV_SN_THUMB_STUDIO, kGeometry | kSview, &env);
  if (KI_FAILED(s)) return s;
  if (!env->view || !env->scene) return KI_STATUS_BAD_ARGUMENT;
  KtEntity ref = kv_sn_reference_create(kv_sn_string_get_constant("$Studio Reference"), 0, studio);
  if (!ref) return KI_STATUS_NO_MEMORY;
  // Until the reference has a parent nothing else holds it, so a failed placement destroys it
  // here.
  if (KI_FAILED(s = sn_thumbnail_entity_add(env->scene, ref))) {
    kv_sn_entity_destroy(ref, kDiscard);
    return s;
  }
  // The caller's studio is changed for the render, so its value is read first. If it can't be read
  // it couldn't be put back, and the preview stops before changing anything.
  KtData kept{};
  if (KI_FAILED(s = kv_sn_entity_get_variable(studio, kStudioShown, &kept))) {
    kv_sn_entity_destroy(ref, kDiscard);
    return s;
  }
  // Set to 0 for the length of the render. No return may be added between this and the restoring
  // call, or the caller's entity would keep the 0.
  KtData zero = kv_cell_enum(0);
  kv_sn_entity_set_variable(studio, kStudioShown, &zero);
  s = sn_thumbnail_create(st, env->view, image);
  kv_sn_entity_set_variable(studio, kStudioShown, &kept);  // whatever the render answered
  kv_sn_entity_destroy(ref, kDiscard);  // the next studio brings its own
  return s;
}

// Two ways to a preview: a style without the real-time capability is rendered through a copy of
// itself, while a style with it, or one whose capability can't be read, is shown by a fixed
// renderer chosen by its table index.
KtStatus style_preview(KtThumbnailState *st, KtEntity style, KtImage **image) noexcept {
  KtThumbnailEnv *env = nullptr;
  KtStatus s = sn_thumbnail_get_env(KV_SN_THUMB_STYLE, kGeometry | kSview, &env);
  if (KI_FAILED(s)) return s;
  if (!env->view) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  KtBoolean real_time = 0;
  // Both calls must succeed before real_time means anything. A failure of either makes read false,
  // which leads to the fixed renderer below.
  const bool read = !KI_FAILED(kv_sn_entity_get_variable(style, kStyleInterface, &cell)) &&
                    !KI_FAILED(KiShaderHasCapability(static_cast<KtShader>(cell.value.ptr), kRealTime, &real_time));
  if (read && !real_time) {
    // The view works with a copy, so the caller's style is not attached to a view that outlives
    // this call.
    KtEntity copy = kv_sn_entity_copy(style, nullptr, 1);
    if (!copy) return KI_STATUS_BAD_ARGUMENT;
    KtData styled = kv_cell_pointer(KI_TYPE_GENERIC_PTR, copy);
    s = kv_sn_entity_set_variable(env->view, KI_SESSION_VIEW_VAR_STD_STYLE, &styled);
    // Rendering goes ahead only once the view has accepted the copy. If it has not, the copy
    // belongs to nobody and is destroyed here.
    if (!KI_FAILED(s)) s |= sn_thumbnail_create(st, env->view, image);
    else kv_sn_entity_destroy(copy, kDiscard);
    // The view is kept for later previews, so its style is cleared whether or not the render
    // succeeded. The result combines both statuses, and a failure to clear is reported too.
    KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    return s | kv_sn_entity_set_variable(env->view, KI_SESSION_VIEW_VAR_STD_STYLE, &none);
  }
  // The bit lives in the state, so the notice goes out once between initialise and terminate,
  // however many such styles are previewed.
  if (!(st->notices & kFixedNotice)) {
    st->notices |= kFixedNotice;
    KiSessionNotify(nullptr, 2, kNoticeMessage, nullptr);
  }
  KtData index{};
  // The table index is the low 16 bits, so the upper half is masked off: 0x20573 gives 0x573,
  // which is 1395 and selects kFixedExecute. An index that can't be read counts as no match and
  // selects kOtherExecute.
  const bool fixed = !KI_FAILED(kv_sn_entity_get_variable(style, kStyleIndex, &index)) &&
                     (index.value.n32 & 0xFFFFu) == kFixedStyleIndex;
  KtData execute = kv_cell_enum(fixed ? kFixedExecute : kOtherExecute);
  kv_sn_entity_set_variable(env->view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &execute);
  return sn_thumbnail_create(st, env->view, image);
}

// The material's colour shader entity, when the material asks for the flat
// preview and its colour is the wrapped image; the list holds it.
KtEntity flat_colour(KtEntity material, KtNat32 flags, KtEntityRef *list) noexcept {
  *list = nullptr;
  // Without the flag the list stays null and the material goes to the sphere scene, whatever its
  // colour is.
  if (!(flags & kAllowFlat)) return nullptr;
  kv_sn_entity_expand(material, kv_sn_mask(kColourItem), KI_ENTITY_EXPAND_HIDDEN, list);
  if (!*list)  // the core filters a listing by entity type: the colour is the material's first shader entity
    kv_sn_entity_expand(material, kv_sn_mask(KI_ENTITY_TYPE_SHADER), KI_ENTITY_EXPAND_HIDDEN, list);
  // Just the first entry is examined; a wrapped image further down the list does not lead to the
  // flat preview.
  KtEntity colour = *list ? (*list)->entity : nullptr;
  KtData index{};
  // Low 16 bits again: 0x10019 gives 0x19, which is 25 and matches, while 0x1001A gives 26 and
  // does not.
  if (colour && !KI_FAILED(kv_sn_entity_get_variable(colour, kShaderIndex, &index)) &&
      (index.value.n32 & 0xFFFFu) == KV_SN_THUMB_FLAT_COLOUR_INDEX)
    return colour;
  // No match: the list is released here and the caller gets null for both. On a match the list
  // stays alive, because the returned entity was taken from it, and the caller must release it.
  kv_sn_entity_ref_destroy(*list);
  *list = nullptr;
  return nullptr;
}

// The flat preview is tried first and returns before sn_thumbnail_get_env is called, so a
// wrapped-image material does not cause the sphere scene to be built.
KtStatus material_preview(KtThumbnailState *st, KtEntity material, KtNat32 flags, KtImage **image) noexcept {
  KtEntityRef children = nullptr;
  if (KtEntity colour = flat_colour(material, flags, &children)) {
    const KtStatus s = sn_thumbnail_wrapped_image_preview(st, material, colour, image);
    // Released after the render and not before, since colour comes from this list.
    kv_sn_entity_ref_destroy(children);
    return s;
  }
  KtThumbnailEnv *env = nullptr;
  const KtStatus s = sn_thumbnail_get_env(KV_SN_THUMB_MATERIAL, kGeometry | kSview, &env);
  if (KI_FAILED(s)) return s;
  if (!env->view) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_entity_action_call(env->view, kSetEntity, KV_SN_THUMB_MATERIAL, material, kOnGeometry);
  return sn_thumbnail_create(st, env->view, image);
}

}  // namespace

KtThumbnailState *kv_sn_thumb_state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->thumb : nullptr;
}

// Finds or makes the record of a kind, then builds the parts asked for that are still null. With
// what = 3 the geometry comes first and the view second; parts already there are reused.
KtStatus sn_thumbnail_get_env(KtNat32 kind, KtNat32 what, KtThumbnailEnv **out) noexcept {
  KtThumbnailState *st = kv_sn_thumb_state();
  const EnvKind *k = kind_of(kind);
  if (!st || !k || !out) return KI_STATUS_BAD_ARGUMENT;
  if (!st->directory) kv_sn_thumb_update();  // the thumbnails' own tree, made at first use
  // A reference to the state's own pointer: assigning slot below is what keeps the environment for
  // the next call.
  KtThumbnailEnv *&slot = st->*(k->slot);
  if (!slot) {
    auto *env = static_cast<KtThumbnailEnv *>(KiAllocate(sizeof(KtThumbnailEnv)));
    if (!env) return KI_STATUS_NO_MEMORY;
    *env = {};
    // The record enters the state only after its directory exists. On failure it is freed and the
    // slot stays null, so the next call starts afresh.
    if (!(env->directory = sn_thumbnail_directory_create(k->directory))) {
      KiDeallocate(env);
      return KI_STATUS_NO_MEMORY;
    }
    // The parent can still be null if the update step could not make it; the environment's
    // directory then stands on its own.
    if (st->directory) sn_thumbnail_entity_add(st->directory, env->directory);
    slot = env;
  }
  KtThumbnailEnv *env = slot;
  *out = env;
  // A failing builder ends the call but leaves the record in its slot. The next call tries again
  // for whichever part is still null.
  if ((what & kGeometry) && !env->geometry)
    if (KtStatus s = k->geometry(env); KI_FAILED(s)) return s;
  if ((what & kSview) && !env->view)
    if (KtStatus s = k->sview(env); KI_FAILED(s)) return s;
  return KI_STATUS_OK;
}

// Hands out the environment's own list, not a copy: it must not be freed by the caller or used
// after terminate. The cell is cleared first, so it holds null after a failure, and a null cell
// merely gets the geometry built.
KtStatus kv_sn_thumbnail_get_geometry(KtNat32 kind, KtPrimRef *out) noexcept {
  if (out) *out = nullptr;
  KtThumbnailEnv *env = nullptr;
  const KtStatus s = sn_thumbnail_get_env(kind, kGeometry, &env);
  if (KI_FAILED(s)) return s;
  if (out) *out = env->geometry;
  return env->geometry ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_thumbnail_query(KtNat32 kind, KtEntity *scene, KtEntity *view) noexcept {
  KtThumbnailEnv *env = nullptr;
  KtStatus s = sn_thumbnail_get_env(kind, kSview, &env);
  if (KI_FAILED(s)) return s;
  if (view) {
    // What is copied is the configuration found below the session view, not the session view
    // itself.
    KtSessionViewData *d = env->view ? sn_session_view_get(env->view) : nullptr;
    KtEntity config = d ? kv_sn_session_view_get_child(d, KI_ENTITY_TYPE_VIEW_CONFIG) : nullptr;
    if (!config) return KI_STATUS_BAD_ARGUMENT;
    if (!(*view = kv_sn_entity_copy(config, nullptr, 2))) return KI_STATUS_NO_MEMORY;
  }
  if (scene) {
    if (!env->scene) return KI_STATUS_BAD_ARGUMENT;
    if (!(*scene = kv_sn_entity_copy(env->scene, nullptr, 2))) return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_thumbnail_create(KtEntity entity, KtNat32 flags, KtImage **image) noexcept {
  KtThumbnailState *st = kv_sn_thumb_state();
  if (!entity || !image || !st) return KI_STATUS_BAD_ARGUMENT;
  // The kinds are entity type numbers, so the type selects the preview directly. The flags matter
  // for materials alone.
  switch (kv_sn_entity_get_type(entity, nullptr)) {
    case KV_SN_THUMB_STUDIO: return studio_preview(st, entity, image);
    case KV_SN_THUMB_STYLE: return style_preview(st, entity, image);
    case KV_SN_THUMB_MATERIAL: return material_preview(st, entity, flags, image);
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

// The render shared by every preview. The image is lent to the view as its device for one
// synchronous update, then handed to the caller. On entry the caller's cell must hold null or an
// image that may be destroyed.
KtStatus sn_thumbnail_create(KtThumbnailState *st, KtEntity view, KtImage **image) noexcept {
  KtImage *made = KiImageCreate();
  if (!made) return KI_STATUS_NO_MEMORY;
  // The size has to be in place before the data is allocated for it.
  made->Width = st->width;
  made->Height = st->height;
  if (KI_FAILED(KiImageAllocateData(made))) {
    KiImageDestroy(made);
    return KI_STATUS_NO_MEMORY;
  }
  KtData w = kv_cell_nat32(st->width), h = kv_cell_nat32(st->height);
  KtData device = kv_cell_pointer(KI_TYPE_GENERIC_PTR, made);
  kv_sn_entity_set_variable(view, KI_SESSION_VIEW_VAR_WIDTH, &w);
  kv_sn_entity_set_variable(view, KI_SESSION_VIEW_VAR_HEIGHT, &h);
  KtStatus s = kv_sn_entity_set_variable(view, KI_SESSION_VIEW_VAR_DEVICE, &device);
  // Skipped when the view did not take the device, as the render would have no image to write to.
  if (!KI_FAILED(s)) s = kv_sn_entity_action_call(view, KI_SESSION_VIEW_ACTION_RENDER, KV_SN_THUMB_UPDATE_FLAGS);
  KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  // Detached before the image is destroyed or handed over; otherwise the reused view would keep a
  // pointer to an image it doesn't own.
  kv_sn_entity_set_variable(view, KI_SESSION_VIEW_VAR_DEVICE, &none);  // the image is the caller's from here
  if (KI_FAILED(s)) {
    KiImageDestroy(made);
    return s;
  }
  // The old image goes only now that its replacement is complete, which is how a failed render
  // leaves it untouched.
  if (*image) KiImageDestroy(*image);
  *image = made;
  return s;
}

KtEntity sn_thumbnail_directory_create(const char *name) noexcept {
  return kv_sn_directory_create(name, reinterpret_cast<void *>(KI_MASK_ALL_ENTITIES));
}

// ---- the sub-module's steps ----

KtStatus kv_sn_thumb_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  // A second start without a terminate between is refused, so a live state is not overwritten.
  if (!v || v->thumb) return KI_STATUS_BAD_ARGUMENT;
  auto *st = static_cast<KvSnThumbSlot *>(KiAllocate(sizeof(KvSnThumbSlot)));
  if (!st) return KI_STATUS_NO_MEMORY;
  std::memset(static_cast<KtThumbnailState *>(st), 0, sizeof(KtThumbnailState));
  st->properties[0] = 1025;
  st->properties[1] = 1030;
  st->width = st->height = kSize;
  st->archived_states = 3;
  const bool offered = KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "none");  // asked quietly: a library may lack it
  // When the library does not offer the shader both entries stay null and the start still
  // succeeds, so users must test an entry before setting it on a material.
  for (KtShader &t : st->transparency) t = offered ? KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "none") : nullptr;
  if (offered && (!st->transparency[0] || !st->transparency[1])) {  // offered but not made: out of memory
    // One of the two may have been made, so each is tested before it is destroyed.
    for (KtShader t : st->transparency)
      if (t) KiShaderDestroy(t);
    KiDeallocate(st);
    return KI_STATUS_NO_MEMORY;
  }
  // Published last: on every failure above, v->thumb is still null and the start can be repeated.
  v->thumb = st;
  return KI_STATUS_OK;
}

// The thumbnails directory and its archive, made once.
KtStatus kv_sn_thumb_update() noexcept {
  KtThumbnailState *st = kv_sn_thumb_state();
  if (!st) return KI_STATUS_BAD_ARGUMENT;
  // Makes repeated calls harmless, which matters because both this step and the first preview may
  // come here.
  if (st->directory) return KI_STATUS_OK;
  if (!(st->directory = sn_thumbnail_directory_create("$Thumbnails"))) return KI_STATUS_NO_MEMORY;
  st->archive = kv_sn_archive_create("$Thumbnails", nullptr, st->directory);
  if (!st->archive) return KI_STATUS_NO_MEMORY;
  sn_thumbnail_set_writeable(st->directory);
  return KI_STATUS_OK;
}

// Frees nothing: the environments are kept until terminate, and the answer just tells whether the
// sub-module is started.
KtStatus kv_sn_thumb_purge() noexcept { return kv_sn_thumb_state() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

// Takes everything down in dependency order: environments and the flat preview first, then the
// shared material and shaders, then the directory tree. Statuses are combined, so one failure does
// not stop the rest.
KtStatus kv_sn_thumb_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KtThumbnailState *st = v ? v->thumb : nullptr;
  if (!st) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = sn_thumbnail_env_destroy(st->material);
  st->material = nullptr;
  // Must run before the directory goes and while the state exists: it destroys the flat view and
  // its record, and leaves the plane to the directory tree.
  s |= sn_thumbnail_wrapped_image_destroy(st);
  s |= sn_thumbnail_env_destroy(st->studio);
  s |= sn_thumbnail_env_destroy(st->style);
  st->studio = st->style = nullptr;
  if (st->matte) KiMaterialDestroy(st->matte);
  st->matte = nullptr;
  for (KtShader &t : st->transparency) {
    if (t) KiShaderDestroy(t);
    t = nullptr;
  }
  // One or the other, not both: the archive was created over the directory, which is destroyed by
  // itself only if no archive was made.
  if (st->archive) s |= kv_sn_entity_destroy(st->archive, kDiscard);
  else if (st->directory) s |= kv_sn_entity_destroy(st->directory, kDiscard);
  KiDeallocate(v->thumb);
  // Cleared so that kv_sn_thumb_state answers null and a later initialise is accepted.
  v->thumb = nullptr;
  return s;
}
