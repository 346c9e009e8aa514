/*
** The geometry, scene and light part of the begin step: the view's
** primitive-list set brought up to date and made current with the model
** bounds, the scene chosen and its lists, lights, background, foreground
** and environment taken, what changed since the view's last update, and
** for views that ask for it the image region of the primitives that
** changed, so that only that region is rendered again.
**
** The region is held as inclusive pixels (x min, x max, y min, y max)
** inside the effective image: a maximum is clamped at width - 1 and
** height - 1, since the screen buffers refuse a sub-image reaching one
** past the end. Runs on the updating thread, inside the begin step.
*/
#include <algorithm>
#include <cinttypes>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/session.h"
#include "ki/geometry_ids.h"
#include "ki/sesman_entity_table.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "ki/entity_search.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/light/light.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/scene/scene.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"

namespace {

constexpr KtNat32 kSetUpOnly = 0x40000000u;
// view_int_flags.
constexpr KtNat32 kNoChangeYet = 0x8u, kSubImage = 0x10u, kViewAsksSubImage = 0x20u, kSceneChanged = 0x10000u,
                  kViewChanged = 0x20000u, kGeometryChanged = 0x40000u, kSceneryChanged = 0x80000u;
constexpr KtNat32 kFitPending = KI_SESSION_VIEW_INT_FIT_PENDING;
constexpr KtNat32 kPreviewKinds[] = {20, 21, 22};
constexpr KtNat32 kChanged = 0x8000000u;          // a primitive update's answer: it changed
constexpr KtNat32 kRealTime = 212, kVectorOutput = 216, kPanorama = 219;
constexpr KtNat32 kRadiosityEnabled = 0x10u;      // radio_flags
constexpr KtNat32 kRadiosityContinues = 0x20u;     // radio_flags: go on after an interrupt
constexpr KtNat32 kRadiosityControl = 222;         // capability of a radiosity control
constexpr KtNat32 kControllerSearch = 0x4000000u;
constexpr KtStatus kInterrupted = 0x40u;
// The default light studio's light list and light groups.
constexpr KtNat32 kStudioLights = KI_LIGHT_STUDIO_VAR_LIGHT_LISTS, kStudioLightGroups = KI_LIGHT_STUDIO_VAR_LIGHT_GROUPS;
// Scene variables.
constexpr KtNat32 kSessionScene = 0xC08808u;
constexpr KtNat32 kSceneryStamp = 0x900004u;    // advances whenever the scenery's primitives change
constexpr KtNat32 kNoSceneMerge = 0x400u;        // session-manager flag: views take whole scenes
constexpr KtNat32 kIntoScene = 0x40030000u;      // exchange: move in quietly
constexpr const char *kMergedSceneName = "$ Merged Scene";
constexpr KtNat32 kSceneLights = 0x800002u, kSceneBackground = 0x800005u, kSceneForeground = 0x800006u,
                  kSceneEnvironment = 0x800007u, kSceneLightGroups = 0x80000Au;

bool preview(KtNat32 kind) noexcept { return std::find(std::begin(kPreviewKinds), std::end(kPreviewKinds), kind) != std::end(kPreviewKinds); }

bool capable(KtSessionViewData *v, KtNat32 capability) noexcept {
  return v->update_method && kv_sn_render_method_has_capability(v->update_method, capability);
}

void *pointer_of(KtEntity e, KtNat32 variable) noexcept {
  void *p = nullptr;
  return e && sn_sview_get_pointer(e, variable, &p) == KI_STATUS_OK ? p : nullptr;
}

void make_current(KtSessionViewData *v) noexcept {
  KiPrimitiveListSet(sn_session_view_render_list(v));
  if (auto set = reinterpret_cast<KtStatus (*)(const KtFloat *)>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_BOUNDS_SET)))
    set(v->bounds);
}

// The scene in use: none, the view's own, the session's, or the view's
// merged scene holding the view's own parts and the session's for the
// parts the view's scene lacks. The merged scene keeps a part while it is
// linked to the wanted one, so an unchanged merge changes nothing.
KtStatus merge_scene(KtSessionViewData *v, KtEntity const (&parts)[KV_SN_SCENE_KINDS]) noexcept {
  if (!v->merged_scene && !(v->merged_scene = kv_sn_scene_create(kMergedSceneName, nullptr))) return KI_STATUS_NO_MEMORY;
  for (KtNat32 k = 0; k < KV_SN_SCENE_KINDS; ++k) {
    KtEntity have = nullptr;
    KtStatus s = kv_sn_scene_get_entity(v->merged_scene, k, &have);
    if (KI_FAILED(s)) return s;
    if (have && parts[k] && kv_sn_entities_are_linked(have, parts[k])) continue;
    if (have && KI_FAILED(s = kv_sn_entity_destroy(have, KV_SN_DESTROY_DISCARD))) return s;
    if (!parts[k]) continue;
    KtEntity copy = kv_sn_entity_copy(parts[k], nullptr, KI_ENTITY_COPY_LINK);
    if (!copy) return KI_STATUS_NO_MEMORY;
    if (KI_FAILED(s = kv_sn_entity_exchange(copy, v->merged_scene, nullptr, kIntoScene))) {
      kv_sn_entity_destroy(copy, KV_SN_DESTROY_DISCARD);
      return s;
    }
  }
  return KI_STATUS_OK;
}

KtStatus choose_scene(KtSessionViewData *v, KtEntity *out) noexcept {
  *out = nullptr;
  if (v->view_flags & KI_SESSION_VIEW_DISABLE_SCENE) return KI_STATUS_OK;
  KtEntity own = kv_sn_entity_table_get_entity(&v->children, KI_SESSION_VIEW_KEY_SCENE);
  void *session_scene = nullptr;
  const bool readable = v->session && sn_sview_get_pointer(v->session, kSessionScene, &session_scene) == KI_STATUS_OK;
  const KtSesmanVars *vars = kv_sn_vars();
  if ((v->view_aux_flags & KI_SESSION_VIEW_DISABLE_SCENE_MERGE) || (vars && (vars->flags & kNoSceneMerge))) {
    *out = own ? own : session_scene ? static_cast<KtEntity>(session_scene) : kv_sn_scene_get_default();
    return KI_STATUS_OK;
  }
  KtEntity parts[KV_SN_SCENE_KINDS] = {};
  KtNat32 found = 0;
  for (KtNat32 k = 0; k < KV_SN_SCENE_KINDS; ++k) {
    const KtStatus s = kv_sn_scene_get_entity(own, k, &parts[k]);
    if (KI_FAILED(s)) return s;
    found += parts[k] != nullptr;
  }
  if (found == KV_SN_SCENE_KINDS) {
    *out = own;
    return KI_STATUS_OK;
  }
  KtEntity other = readable ? static_cast<KtEntity>(session_scene) : own;
  if (!found) {
    *out = other ? other : kv_sn_scene_get_default();
    return KI_STATUS_OK;
  }
  KtNat32 taken = 0;
  for (KtNat32 k = 0; k < KV_SN_SCENE_KINDS && other != own; ++k) {
    if (parts[k]) continue;
    const KtStatus s = kv_sn_scene_get_entity(other, k, &parts[k]);
    if (KI_FAILED(s)) return s;
    taken += parts[k] != nullptr;
  }
  if (!taken) {
    *out = own;
    return KI_STATUS_OK;
  }
  const KtStatus s = merge_scene(v, parts);
  if (s == KI_STATUS_OK) *out = v->merged_scene;
  return s;
}

// The light list and light groups of a scene or light studio, read with
// the interrupt test installed.
KtStatus read_lights(KvSnViewUpdate *u, KtEntity from, KtNat32 lights, KtNat32 groups) noexcept {
  KtSessionViewData *v = u->view;
  sn_sview_interrupt_hook_install(u);
  KtData cell{};
  const KtStatus s = kv_sn_entity_get_variable(from, lights, &cell);
  sn_sview_interrupt_hook_remove(u);
  if (s != KI_STATUS_OK) {
    // A failed build may still hand back the list it made; it is ours to free.
    if (cell.type != KI_TYPE_NULL && cell.value.ptr) KiShaderReferenceDestroy(static_cast<KtShaderRef>(cell.value.ptr), 0);
    return s;
  }
  if (cell.type == KI_TYPE_NULL || !cell.value.ptr) return s;
  v->lights = cell.value.ptr;
  cell = {};
  if (kv_sn_entity_get_variable(from, groups, &cell) == KI_STATUS_OK) v->light_groups = cell.value.ptr;
  return KI_STATUS_OK;
}

// The primitive entities' own update, as the views call it.
KtNat32 entity_primitive_update(KtPrim primitive, void *, KtNat32 mode, KtNat32 flags) noexcept {
  return kv_sn_primitive_update(primitive, nullptr, mode, flags);
}

KtPrimitiveUpdateFunc primitive_update() noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  return m && m->primitive_update ? m->primitive_update : entity_primitive_update;
}

// The entity classes whose changes reach listed primitives, and the change bits each gives.
struct ClassChange {
  KtNat32 type, bits;
};
constexpr ClassChange kClassChanges[] = {{KI_ENTITY_TYPE_MATERIAL, 0x1u},
                                         {KI_ENTITY_TYPE_DECAL, 0x1u},
                                         {KI_ENTITY_TYPE_TEXTURE_SPACE, 0x2u},
                                         {KI_ENTITY_TYPE_RADIOSITY_REF, 0x10u}};
constexpr KtNat32 kClassesChanged = 0x20000u;

// Primitives expanded while classes changed are brought up to date as they appear.
KtStatus sn_session_view_update_expanded_primitive(KtPrim primitive, KtPrim, void *, KtInt32) noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  const KtSessionViewModuleData *m = kv_sn_sview_data();
  if (u && m) primitive_update()(primitive, nullptr, 5, u->primitive_update_flags);
  return KI_STATUS_OK;
}

void class_changes(KvSnViewUpdate *u) noexcept {
  KtSessionViewData *v = u->view;
  KtNat32 bits = 0;
  for (size_t i = 0; i < std::size(kClassChanges); ++i) {
    KtData cell{};
    KtEntityClassRecord *c = kv_sn_entity_type_get_class(kClassChanges[i].type);
    if (!c || KiEntityClassGetAttribute(c, KI_ENTITY_CLASS_ATTR_MODIFIED_STAMP, &cell) != KI_STATUS_OK) continue;
    if (cell.value.n32 > v->class_stamps[i]) {
      v->class_stamps[i] = cell.value.n32;
      bits |= kClassChanges[i].bits;
    }
  }
  if (!bits) return;
  bits |= kClassesChanged;
  if (!u->hook_changed) {
    KiCallBackSet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK, reinterpret_cast<void *>(&sn_session_view_update_expanded_primitive));
    u->hook_changed = 1;
  }
  u->primitive_update_flags = bits;
}

KtStatus sn_session_view_update_scene(KvSnViewUpdate *u) noexcept {
  KtSessionViewData *v = u->view;
  sn_session_view_release_lights(v);
  KtEntity scene = nullptr;
  if (const KtStatus s = choose_scene(v, &scene); KI_FAILED(s)) return s;
  if (void **slots = v->prim_lists.slots) std::fill_n(slots, 3, nullptr);
  if (scene) {
    const bool radiosity = v->radiosity.radio_flags & kRadiosityEnabled;
    const KtStatus s = kv_sn_session_view_update_current_prim_list(v, v->session, scene, radiosity ? 0x2u : 0xEu, nullptr);
    if (KI_FAILED(s)) return s;
  }
  v->view_int_flags &= ~(kSceneChanged | kSceneryChanged);
  const KtNat32 state = scene ? kv_sn_entity_update_state(scene, 0, nullptr) : 0;
  if (state != v->scene_stamps[0] || scene != v->scene_in_use) v->view_int_flags |= kSceneChanged;
  v->scene_stamps[0] = state;
  v->scene_in_use = scene;
  if (!(v->view_flags & KI_SESSION_VIEW_DISABLE_SCENERY)) {
    KtEntity scenery = nullptr;
    KtData stamp{};
    if (scene && kv_sn_scene_get_entity(scene, KV_SN_SCENE_SCENERY, &scenery) == KI_STATUS_OK && scenery)
      kv_sn_entity_get_variable(scenery, kSceneryStamp, &stamp);
    if (stamp.value.n32 != v->scene_stamps[1]) {
      v->scene_stamps[1] = stamp.value.n32;
      v->view_int_flags |= kSceneryChanged;
    }
  }
  // A selection names primitives of the old geometry or scenery.
  if (v->view_int_flags & (kGeometryChanged | kSceneryChanged)) sn_session_view_release_selection(v);
  if (u->flags & kSetUpOnly) return KI_STATUS_OK;
  class_changes(u);
  if (capable(v, kVectorOutput) && !(v->radiosity.radio_flags & kRadiosityEnabled)) {
    v->background = v->foreground = v->environment = nullptr;
    return KI_STATUS_OK;
  }
  if (scene) {
    v->background = v->view_flags & KI_SESSION_VIEW_DISABLE_BACKGROUND ? nullptr : pointer_of(scene, kSceneBackground);
    v->foreground = v->view_flags & KI_SESSION_VIEW_DISABLE_FOREGROUND ? nullptr : pointer_of(scene, kSceneForeground);
    v->environment = v->view_flags & KI_SESSION_VIEW_DISABLE_ENVIRONMENT ? nullptr : pointer_of(scene, kSceneEnvironment);
    if (!(v->view_flags & KI_SESSION_VIEW_DISABLE_SCENE_LIGHTS)) {
      kv_sn_session_view_update_radiosity_flags(
          v, kv_sn_session_view_find_controller(v, kRadiosityControl, kControllerSearch, 1));
      const KtStatus s = read_lights(u, scene, kSceneLights, kSceneLightGroups);
      if (KI_FAILED(s) || (s & kInterrupted)) return s;
    }
  } else {
    v->background = v->foreground = v->environment = nullptr;
  }
  if (!v->lights && !(v->view_flags & KI_SESSION_VIEW_NO_DEFAULT_LIGHTS)) {
    const KtStatus s = sn_sview_get_default_lights(u);
    if (KI_FAILED(s) || (s & kInterrupted)) return s;
  }
  return KI_STATUS_OK;
}

// Grows the region by one changed primitive's image rectangle; false when its bounds cannot be read.
bool add_region(KtSessionViewData *v, KtPrim p, bool first) noexcept {
  KtBounds b;
  if (kv_sn_prim_get_bounds(p, &b) != KI_STATUS_OK) return false;
  KtInt32 r[4] = {};
  if (!KiViewProjectBoundsToImage(&b, r)) return true;  // outside the view: nothing to redraw
  sn_sview_output(v->session, "Prim (0x%" PRIxPTR "): [%d %d] [%d %d]\n", reinterpret_cast<uintptr_t>(p), r[0], r[2],
                  r[1], r[3]);
  const KtNat32 last_x = v->effective_width ? v->effective_width - 1 : 0;
  const KtNat32 last_y = v->effective_height ? v->effective_height - 1 : 0;
  const KtNat32 x0 = KtNat32(std::max(r[0], 0)), y0 = KtNat32(std::max(r[2], 0));
  const KtNat32 x1 = std::min(KtNat32(std::max(r[1], 0)), last_x), y1 = std::min(KtNat32(std::max(r[3], 0)), last_y);
  KtNat32 *s = v->sub_image;
  if (first) {
    s[0] = x0, s[1] = x1, s[2] = y0, s[3] = y1;
  } else {
    s[0] = std::min(s[0], x0), s[1] = std::max(s[1], x1), s[2] = std::min(s[2], y0), s[3] = std::max(s[3], y1);
  }
  return true;
}

bool whole_image(const KtSessionViewData *v) noexcept {
  const KtNat32 *s = v->sub_image;
  return s[0] == 0 && s[2] == 0 && s[1] + 1 >= v->effective_width && s[3] + 1 >= v->effective_height;
}

// Begin step 20: the listed primitives brought up to date, and the changed region.
void update_primitives(KvSnViewUpdate *u) noexcept {
  KtSessionViewData *v = u->view;
  auto l = static_cast<KtPrimRef>(v->prim_lists.slot0);
  if (!l) return;
  v->view_int_flags &= ~(kNoChangeYet | kSubImage);
  bool region = false;
  if (!capable(v, kRealTime) && !capable(v, kPanorama) &&
      (v->view_int_flags & (kViewChanged | kFitPending)) != (kViewChanged | kFitPending)) {
    if (v->view_int_flags & kViewAsksSubImage) {
      v->view_int_flags |= kSubImage;
    } else if (v->view_flags & KI_SESSION_VIEW_AUTO_SUB_IMAGE_RENDER) {
      v->view_int_flags |= kSubImage | kNoChangeYet;
      region = true;
    }
  }
  KtPrimitiveUpdateFunc update = primitive_update();
  if ((region || u->primitive_update_flags || (v->view_int_flags & kGeometryChanged))) {
    KtPrimRef n = l;
    do {
      const KtNat32 answer = update(n->primitive, nullptr, 5, u->primitive_update_flags);
      if (region && (answer & kChanged) && (v->view_int_flags & kSubImage)) {
        if (!add_region(v, n->primitive, v->view_int_flags & kNoChangeYet)) v->view_int_flags &= ~kSubImage;
        else v->view_int_flags &= ~kNoChangeYet;
        if ((v->view_int_flags & kSubImage) && !(v->view_int_flags & kNoChangeYet) && whole_image(v))
          v->view_int_flags &= ~kSubImage;
      }
      n = n->next;
    } while (n != l);
  }
  if (v->view_int_flags & kSubImage) {
    if (region ? (v->view_int_flags & kNoChangeYet) != 0 : whole_image(v)) v->view_int_flags &= ~kSubImage;
  }
}

}  // namespace

void sn_session_view_release_lights(KtSessionViewData *v) noexcept {
  if (auto l = static_cast<KtShaderRef>(v->lights)) {
    if (KiLightListGet() == l) KiLightListSet(nullptr);
    KiShaderReferenceDestroy(l, 0);
  }
  if (auto g = static_cast<KtLightGroupRef>(v->light_groups)) {
    if (KiLightGroupListGet() == g) KiLightGroupListSet(nullptr);
    KiLightGroupReferenceDestroy(g, 0);
  }
  v->lights = v->light_groups = nullptr;
}

KtStatus sn_sview_get_default_lights(KvSnViewUpdate *u) noexcept {
  KtEntity studio = kv_sn_light_get_default_studio();
  if (!studio) return KI_STATUS_OK;  // none before the session manager's first update
  return read_lights(u, studio, kStudioLights, kStudioLightGroups);
}

KtStatus sn_session_view_update_lists(KvSnViewUpdate *u, bool *scene_failed) noexcept {
  KtSessionViewData *v = u->view;
  *scene_failed = false;
  v->view_int_flags &= ~kGeometryChanged;
  if (void **slots = v->prim_lists.slots) std::fill_n(slots, 4, nullptr);
  KtNat32 stamp = 0;
  KtStatus s = kv_sn_session_view_update_current_prim_list(v, v->session, nullptr, 0x1u, &stamp);
  if (KI_FAILED(s)) return s;
  if (v->prim_lists.slot0_id != v->last_geometry_id) {
    v->last_geometry_id = v->prim_lists.slot0_id;
    v->view_int_flags |= kGeometryChanged;
  } else if (stamp > v->geometry_stamp) {
    v->geometry_stamp = stamp;
    v->view_int_flags |= kGeometryChanged;
  }
  if ((v->view_int_flags & kGeometryChanged) && (v->view_flags & KI_SESSION_VIEW_AUTO_FIT_VIEW) && !preview(v->geom_id) &&
      (!(v->view_int_flags & KI_SESSION_VIEW_INT_GEOMETRY_254) || v->last_geometry_id))
    v->view_int_flags |= kFitPending;
  if (v->view_int_flags & kFitPending) v->view_int_flags |= kViewChanged;
  make_current(v);
  s = sn_session_view_update_scene(u);
  if (s) {
    *scene_failed = true;
    return s;
  }
  make_current(v);
  if (u->flags & kSetUpOnly) return KI_STATUS_OK;  // the caller ends the update
  update_primitives(u);
  // Filing the lights into their groups takes memory: a refusal fails the update.
  KtStatus lit = KiLightListSet(static_cast<KtShaderRef>(v->lights));
  lit |= KiLightGroupListSet(static_cast<KtLightGroupRef>(v->light_groups));
  KiBackgroundSet(static_cast<KtShader>(v->background));
  KiForegroundSet(static_cast<KtShader>(v->foreground));
  return KI_FAILED(lit) ? lit : KI_STATUS_OK;
}

KtPrimitiveUpdateFunc kv_sn_session_view_bind_primitive_update(KtPrimitiveUpdateFunc update) noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!m) return nullptr;
  const KtPrimitiveUpdateFunc previous = m->primitive_update;
  m->primitive_update = update;
  return previous;
}

KtStatus kv_sn_session_view_update_radiosity_flags(KtSessionViewData *v, KtEntity controller) noexcept {
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  KtShader shader = controller && kv_sn_entity_get_variable(controller, KI_ENTITY_VAR_WORKING_SHADER, &cell) == KI_STATUS_OK
                        ? static_cast<KtShader>(cell.value.ptr)
                        : nullptr;
  KtNat32 &flags = v->radiosity.radio_flags;
  if (!shader) {
    flags &= ~kRadiosityEnabled;
    return KI_STATUS_OK;
  }
  const auto on = [&](const char *argument) {
    KtData value{};
    return KiShaderGetArg(shader, argument, &value) == KI_STATUS_OK && value.value.boolean;
  };
  flags = on("enabled") ? flags | kRadiosityEnabled : flags & ~kRadiosityEnabled;
  flags = on("continue after interrupt") ? flags | kRadiosityContinues : flags & ~kRadiosityContinues;
  return KI_STATUS_OK;
}
