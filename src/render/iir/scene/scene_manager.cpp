/*
** The scene manager: what a regeneration has to redo. A cache render keeps
** a snapshot of the scene; a regeneration takes another, compares them
** class by class (lights, light groups, lighting controls, foreground,
** background, tone, materials, geometry) and
** walks the primary layers and the layers linked from them, marking in
** each layer state what changed and giving each layer its action:
** re-shade or reuse, and for secondary rays whether their stored paths
** still hold. After a regeneration that succeeded and left no layer
** undone, the new snapshot becomes the cached one.
** On the thread of the regeneration, before any pixel is shaded.
*/
#include "ki/control.h"
#include "ki/shader_light.h"
#include "ki/shading_light_groups.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/shading_model_state.h"
#include "ki/shading_pixels.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kMaterialEditing = 0x2u;
// Bits of a layer state's flags, above the two low bits that hold its kind. kStateChecked makes
// the comparison run once per state, however many layers share it.
constexpr KtNat32 kStateChanged = 0x4u, kStateChecked = 0x10u, kStateDropLight = 0x20u, kStateRetrace = 0x40u;
// These three bits together are 0x38000, the mask kv_ir_regen_order passes to the priority
// function, so the two places must stay in step.
constexpr KtNat32 kStateLinksDropped = 0x8000u, kStateLightDropped = 0x10000u, kStateLinkedChanged = 0x20000u;
// 0x4 | 0x20 | 0x10000 = 0x10024: the state is re-shaded and each of its layers gives up its
// stored light when the walk reaches it.
constexpr KtNat32 kStateRelight = kStateChanged | kStateDropLight | kStateLightDropped;
constexpr KtNat32 kStateRetraceLinks = kStateRetrace | kStateLinksDropped | kStateLinkedChanged;
// check_links drops a linked list whose entry is anything but kLinkValid, once the state carries
// kStateRetrace.
constexpr KtNat32 kLinkValid = 0, kLinkRetrace = 3;
// Held in layer->action only while the links of that layer are walked; it lies outside the final
// actions 1 to 4.
constexpr KtNat32 kActionExploring = 5;
// Bits of the word KiShaderGetFlags answers for index 4. 0x20 and 0x40 also occur among the state
// flags above, but the two words are unrelated.
constexpr KtNat32 kForcesRegeneration = 0x80u, kForegroundDependent = 0x20u, kBackgroundDependent = 0x40u;

KtModelState ms(void *p) noexcept { return static_cast<KtModelState>(p); }

// What the class compares found, filled in kv_ir_sman_get_layers_for_regeneration and only read
// during the walk. L is lights or the transparent shadow control, G the structure of the light
// groups, S their common part; A is any of the three and LG is L or G. EMPTY joins TN, FG and BG.
struct Flags {
  bool L = false, G = false, S = false, A = false, LG = false;  // lighting
  bool BG = false, FG = false, TN = false, AM = false, EMPTY = false;  // scene
};

// Passed by reference through the whole walk. It borrows both snapshots and the object, and
// destroys none of them.
struct Check {
  KtIIRModuleState *v;
  KtIIRObject *o;
  KtModelState cached, current;
  Flags f;
  bool editing;

  // A change of a class or object: any result but "same" or "same set".
  bool changed(KtNat32 class_id, KtNat32 key, KtNat32 request, KtStatus *failure) const noexcept {
    // A request of 0 is sent as a null pointer. If the compare fails the answer is true, so an
    // unreadable class leads to more work and not to stale pixels; the status is added to failure
    // if the caller gave one.
    KtData req = kv_cell_word(KI_TYPE_ENUM, request), result{};
    const KtStatus s = KiModelStateCompare(cached, current, class_id, key, request ? &req : nullptr, &result);
    if (s) {
      if (failure) *failure |= s;
      return true;
    }
    return result.value.n32 != KI_MODEL_STATE_SAME && result.value.n32 != KI_MODEL_STATE_REQUEST_STRUCTURE;
  }
  // The result starts at 0, so a failed compare can look like "no bits set"; callers have to test
  // failed as well.
  KtNat32 bits(KtNat32 class_id, KtNat32 key, KtNat32 request, bool *failed) const noexcept {
    KtData req = kv_cell_word(KI_TYPE_ENUM, request), result{};
    *failed = KiModelStateCompare(cached, current, class_id, key, &req, &result) != KI_STATUS_OK;
    return result.value.n32;
  }
};

// Whether the shader's state bits ask for regeneration; unreadable bits do.
bool ir_check_shader_for_forced_regen(KtShader shader) noexcept {
  if (!shader) return false;
  KtNat32 word = 0;
  return KiShaderGetFlags(shader, 4, &word) != KI_STATUS_OK || (word & kForcesRegeneration);
}

// A foreground shader (what KiForegroundGet answers) is lit by the scene.
bool ir_empty_affected_by_lighting(KtShader shader, bool foreground, const Flags &f) noexcept {
  // Unlike ir_check_shader_for_forced_regen, a word that cannot be read is no change by itself
  // here; the lighting test still decides.
  if (!shader) return false;
  KtNat32 word = 0;
  if (KiShaderGetFlags(shader, 4, &word) == KI_STATUS_OK && (word & kForcesRegeneration)) return true;
  return f.A && foreground;
}

bool uses_texture_coordinates(KtShader shader) noexcept {
  KtNat32 word = 0;
  return shader && KiShaderGetFlags(shader, 0, &word) == KI_STATUS_OK && (word == 1 || word == 3);
}

KtShader part(KtMaterial m, KtNat32 class_id) noexcept { return m ? KiMaterialGetShader(m, class_id) : nullptr; }

// The shading of one layer state against the cached scene.
void ir_check_shading(Check &c, KtIIRLayerState *s, bool *retrace, bool *changed) noexcept {
  KtMaterial m = s->material;
  KtShader reflectance = part(m, KI_SHADER_CLASS_REFLECTANCE);
  bool failed = false, decided = false;
  // Each result is only ever raised to true in *changed, so the caller must pass it in as false.
  // decided tells that the shader bits below need no look.
  const KtNat32 d = c.bits(KI_MODEL_STATE_CLASS_MATERIAL, s->primitive_tag, KI_MODEL_STATE_REQUEST_PART_MASK, &failed);
  *retrace = false;
  if (failed || d) {
    *changed = decided = true;
    // Of the material parts, only displacement asks for new ray paths; the others just re-shade.
    if (d & KI_MATERIAL_PART_DISPLACEMENT) *retrace = true;
  } else {
    const KtNat32 g = c.bits(KI_MODEL_STATE_CLASS_GEOMETRY, s->primitive_tag, KI_MODEL_STATE_REQUEST_GEOMETRY_MASK,
                             &failed);
    // This geometry change matters only to shaders that use texture coordinates. If none does,
    // decided stays false and the shader bits are still tested below.
    if (failed || (g & 0x2u)) {
      if (uses_texture_coordinates(part(m, KI_SHADER_CLASS_DISPLACEMENT))) *retrace = true;
      if (failed || uses_texture_coordinates(reflectance) || *retrace ||
          uses_texture_coordinates(part(m, KI_SHADER_CLASS_TRANSPARENCY)))
        *changed = decided = true;
    }
  }
  // Material and geometry are the same, but the reflectance shader may force regeneration or
  // depend on a foreground or background that changed. An unreadable word counts as forced.
  if (!decided) {
    KtNat32 word = 0;
    const bool unreadable = reflectance && KiShaderGetFlags(reflectance, 4, &word) != KI_STATUS_OK;
    if (unreadable || (word & kForcesRegeneration) || ((word & kForegroundDependent) && c.f.FG) ||
        ((word & kBackgroundDependent) && c.f.BG))
      *changed = true;
  }
  // A shading change also drops the stored light, since kStateRelight carries kStateDropLight.
  if (*changed) s->flags |= kStateRelight;
}

// Declared ahead because check_links and this function call each other.
KtStatus ir_check_layer_recursive(Check &c, KtIIRLayer *layer, bool *out) noexcept;

void ir_mark_all_layer_links_valid(KtIIRLayerState *s) noexcept {
  for (KtNat32 &link : s->links) link = kLinkValid;
}

// Expects the entries of s->links to be settled for this regeneration. The entries belong to the
// state, while layer->linked belongs to the layer, so this runs for every layer and not once per
// state.
KtStatus check_links(Check &c, KtIIRLayer *layer, bool *changed) noexcept {
  KtIIRLayerState *s = layer->state;
  KtStatus status = KI_STATUS_OK;
  // Outdated lists are destroyed before the walk below, so no time goes into layers that are to be
  // traced anew.
  if (s->flags & kStateRetrace) {
    for (KtNat32 i = 0; i < KV_IR_LINKS; ++i)
      if (layer->linked[i] && layer->linked[i]->first && s->links[i] != kLinkValid)
        status |= kv_ir_di_layer_linked_destroy(c.o, layer, KtInt32(i));
    s->flags |= kStateLinksDropped;
  }
  // The action is kept aside, as the field doubles as the mark for "on the current path". The
  // loops end without returning on a failure, so it is put back in that case too.
  const KtNat32 action = layer->action;
  layer->action = kActionExploring;  // a cycle of links ends here
  for (KtNat32 i = 0; i < KV_IR_LINKS && !KI_FAILED(status); ++i) {
    if (!layer->linked[i]) continue;
    for (KtIIRLayer *l = layer->linked[i]->first; l; l = l->next) {
      if (l->action == kActionExploring) continue;
      bool linked = false;
      status |= ir_check_layer_recursive(c, l, &linked);
      // A change in a linked layer reaches the layer that links to it: kStateChanged is set on the
      // state, and the caller reads it when it picks the action.
      if (linked) *changed = true, s->flags |= kStateLinkedChanged | kStateChanged;
    }
  }
  layer->action = action;
  return status;
}

KtStatus ir_check_layer_recursive(Check &c, KtIIRLayer *layer, bool *out) noexcept {
  KtIIRLayerState *s = layer->state;
  if (!s) return KI_STATUS_UNKNOWN_ID;
  const bool empty = (s->flags & 3u) == KV_IR_STATE_EMPTY_LAYER;
  KtStatus status = KI_STATUS_OK;
  // Several layers can share a state. The first one to arrive does the comparisons; the others
  // take over its flags and go straight to their own light and links.
  if (!(s->flags & kStateChecked)) {
    bool changed = false;
    if (empty) {
      changed = c.f.EMPTY;
    } else {
      // Changed lights or group structure drop the stored light as well (0x10024). If only S is
      // set, LG is false and A is true, so the state gets just 0x4 and the light is kept.
      if (c.f.LG) changed = true, s->flags |= kStateRelight;
      else if (c.f.A || c.f.AM) changed = true, s->flags |= kStateChanged;
      bool retrace = false;
      if (!changed) ir_check_shading(c, s, &retrace, &changed);
      // Has to come before the marks below, which it would otherwise wipe out; it also clears
      // marks left by an earlier regeneration.
      ir_mark_all_layer_links_valid(s);
      bool failed = false;
      KtData req = kv_cell_word(KI_TYPE_ENUM, KI_MODEL_STATE_REQUEST_RAYS_LEFT_CHANGED), result{};
      failed = KiModelStateCompare(c.cached, c.current, KI_MODEL_STATE_CLASS_MATERIAL, s->primitive_tag, &req,
                                   &result) != KI_STATUS_OK;
      // If the changed rays cannot be told, every link is retraced, even when the object has fixed
      // paths.
      if (failed) {
        for (KtNat32 &link : s->links) link = kLinkRetrace;
        s->flags |= kStateRetrace, changed = true;
      } else if (!c.o->fixed_paths && result.type == KI_TYPE_ENUM_PTR && result.value.ptr) {
        const auto *ids = static_cast<const KtNat32 *>(result.value.ptr);  // ended by the list end
        // Reads at most KV_IR_LINKS + 1 entries even if no list end turns up, and passes over ids
        // that are no index into links.
        for (KtNat32 i = 0; i <= KV_IR_LINKS && ids[i] != KI_MODEL_STATE_LIST_END; ++i)
          if (ids[i] < KV_IR_LINKS) s->links[ids[i]] = kLinkRetrace, s->flags |= kStateRetraceLinks, changed = true;
      }
      // A displacement change outdates the first three links, unless the object keeps its paths
      // fixed.
      if (retrace && !c.o->fixed_paths) {
        for (KtNat32 i = 0; i < 3; ++i) s->links[i] = kLinkRetrace;
        s->flags |= kStateRetrace, changed = true;
      }
      // A changed foreground re-shades every state that is not empty, whatever its material says.
      changed |= c.f.FG;
      // The last and most detailed test, made only if nothing else asked for re-shading: one
      // shader of the material that forces regeneration is enough.
      if (!changed)
        for (KtNat32 k : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_REFLECTANCE,
                          KI_SHADER_CLASS_DISPLACEMENT})
          if (ir_check_shader_for_forced_regen(part(s->material, k))) changed = true;
    }
    s->flags = changed ? s->flags | kStateChanged : s->flags & ~kStateChanged;
    s->flags |= kStateChecked;
  }
  // Every layer of a state holds its own light and links: a state checked
  // through another layer of its tag still drops them here and walks them.
  if (s->flags & kStateDropLight) {
    status |= kv_ir_di_layer_data_destroy(layer, 2);
    s->flags |= kStateLightDropped;
  }
  // The answer in linked is not used here, because check_links also writes the change into the
  // state. That is why it must run before kStateChanged is read for the action.
  bool linked = false;
  if (!empty) status |= check_links(c, layer, &linked);
  *out = (s->flags & kStateChanged) != 0;
  // Empty layers get 3 if changed and 4 if not; the others get 2 if changed and 1 if not.
  layer->action = empty ? (*out ? 3 : 4) : (*out ? 2 : 1);
  layer->flags &= ~KV_IR_LAYER_UNCHECKED;
  return status;
}

// Every layer state starts a regeneration unmarked, with the live material.
void kv_ir_lstat_layer_state_reset_all(KtIIRObject *o) noexcept {
  // The states form a ring and the loop tests its end last, so an object without states has to
  // leave here.
  if (!o->state_ring) return;
  KtIIRLayerState *s = o->state_ring;
  do {
    // Clears kStateChecked along with the other marks; if it stayed, the next walk would skip the
    // comparison of this state.
    s->flags &= KV_IR_STATE_EMPTY_LAYER;
    s->material = s->primitive ? KiPrimitiveGetMaterial(s->primitive) : nullptr;
    s = s->next;
  } while (s != o->state_ring);
}

// An ambient light of the state that differs (by shader id) in the other.
bool ir_ambient_changed(KtModelState from, KtModelState to) noexcept {
  // Looks one way only: it finds lights of from that to lacks. The caller asks in both directions,
  // so that removed and added lights are both noticed.
  KtModelStateClassInstance lights = KiModelStateGetClass(from, KI_MODEL_STATE_CLASS_LIGHT);
  KtModelStateClassInstance others = KiModelStateGetClass(to, KI_MODEL_STATE_CLASS_LIGHT);
  if (!lights) return false;
  KtModelStateObject first = KiModelStateClassGetFirstObject(lights);
  for (KtModelStateObject o = first; o;
       o = KiModelStateClassGetNextObject(lights, o), o = o == first ? nullptr : o) {  // a ring
    void *item = nullptr;
    // An object without a readable item is passed over and counts as no change.
    if (KiModelStateObjectGetItem(o, &item) || !item) continue;
    KtGenericLight *light = KiLightAliasGetLight(static_cast<KtShader>(item));
    if (!light || light->kind != 1 || !(light->type_bit & 0x8u)) continue;
    if (!others || !KiModelStateClassGetObject(others, KiModelStateObjectGetId(o))) return true;
  }
  return false;
}

}  // namespace

KtStatus kv_ir_sman_image_begin(KtIIRObject *o, KtNat32 mode) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !o) return KI_STATUS_UNKNOWN_ID;
  // A cache render replaces the reference scene and has nothing to compare, so the rest is for
  // regenerations.
  if (mode == KV_IR_RAY_MODE_CACHE) return kv_ir_sman_cache_snapshot(o);
  // A regeneration that failed before its update left its snapshot here.
  if (o->current_state && o->current_state != o->cached_state) KiModelStateDestroy(ms(o->current_state));
  o->current_state = nullptr;
  // No new snapshot is taken: both pointers name the same state, so each place that destroys
  // current_state must first compare it with cached_state.
  if (v->regenerate_flags & kMaterialEditing) {
    o->current_state = o->cached_state;
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  void *fresh = kv_ir_sman_snapshot(&status);
  // current_state stays null on this path and the snapshot's status is not passed on;
  // kv_ir_sman_get_layers_for_regeneration answers KI_STATUS_UNKNOWN_ID afterwards.
  if (!fresh) return KI_STATUS_OK;
  status = kv_ir_sman_check_basic(o, o->cached_state, fresh);
  // A scene that fails the basic check gives up its snapshot at once, so current_state is never
  // set to one the cache cannot be used with.
  if (status) {
    KiModelStateDestroy(ms(fresh));
    return status;
  }
  // From here the object owns the snapshot, until kv_ir_sman_update_state promotes or destroys it.
  o->current_state = fresh;
  return KI_STATUS_OK;
}

// The snapshots outlive the image; kv_ir_sman_update_state settles them.
KtStatus kv_ir_sman_image_end() noexcept { return KI_STATUS_OK; }

// Needs both snapshots, so kv_ir_sman_image_begin has to run first. On success list holds the
// changed primary layers, or null if there are none; lighting and empty are optional.
KtStatus kv_ir_sman_get_layers_for_regeneration(_gref **list, KtNat32 *lighting, KtNat32 *empty) noexcept {
  if (!list) return KI_STATUS_UNKNOWN_ID;
  *list = nullptr;
  KtIIRModuleState *v = kv_ir_vars();
  KtIIRObject *o = v ? (v->deep.object ? v->deep.object : v->current) : nullptr;
  if (!o || !o->cached_state || !o->current_state) return KI_STATUS_UNKNOWN_ID;
  Check c{v, o, ms(o->cached_state), ms(o->current_state), {}, (v->regenerate_flags & kMaterialEditing) != 0};
  // Must come before the walk, which relies on unmarked states and on the live materials.
  kv_ir_lstat_layer_state_reset_all(o);
  KtStatus failure = KI_STATUS_OK;
  Flags &f = c.f;
  f.L = c.changed(KI_MODEL_STATE_CLASS_LIGHT, 0, 0, &failure);
  // The control is compared only if the lights are the same, as one change already sets L.
  if (!f.L) f.L = c.changed(KI_MODEL_STATE_CLASS_CONTROL, KI_CONTROL_SHADING_TRANSPARENT_SHADOW, 0, &failure);
  f.G = c.changed(KI_MODEL_STATE_CLASS_LIGHT_GROUP, 0, KI_MODEL_STATE_REQUEST_STRUCTURE, &failure);
  if (f.G) {
    // The map follows the group list, so a changed structure means building it again before any
    // layer is re-shaded.
    kv_ir_di_light_group_map_destroy(v);
    failure |= kv_ir_di_light_group_init(v);
    KtNat32 groups = 0;
    if (KtLightGroupRef r = KiLightGroupListGet()) {
      KtLightGroupRef n = r;
      do ++groups, n = n->next;
      while (n != r);
    }
    // One slot more than there are groups: three groups give 4 slots, and an empty list gives 1.
    o->light_group_slots = groups + 1;
    failure |= kv_ir_di_slots_resize(o, o->light_group_slots);
    f.S = true;
  } else {
    // With the same structure, the common part of the groups can still differ; this sets S and A
    // but not LG, so stored light is kept.
    f.S = c.changed(KI_MODEL_STATE_CLASS_LIGHT_GROUP, 0, KI_MODEL_STATE_REQUEST_COMMON, &failure);
  }
  // Has to be set before FG, because ir_empty_affected_by_lighting reads A.
  f.A = f.L || f.G || f.S, f.LG = f.L || f.G;
  if (lighting) *lighting = f.A;
  f.FG = c.changed(KI_MODEL_STATE_CLASS_FOREGROUND, 0, 0, &failure) || ir_empty_affected_by_lighting(KiForegroundGet(), true, f);
  f.BG = c.changed(KI_MODEL_STATE_CLASS_BACKGROUND, 0, 0, &failure) || ir_empty_affected_by_lighting(KiBackgroundGet(), false, f);
  f.TN = c.changed(KI_MODEL_STATE_CLASS_TONE, 0, 0, &failure);
  // The tone shaders form a ring, so the walk ends when next is the head again, or earlier once
  // one of them forces regeneration.
  for (KtShaderRef r = KiToneListGet(); r && !f.TN; r = r->next == KiToneListGet() ? nullptr : r->next)
    f.TN = ir_check_shader_for_forced_regen(r->shader);
  f.EMPTY = f.TN || f.FG || f.BG;
  if (empty) *empty = f.EMPTY;
  // Ambient lights are part of the light class, so they need no look while L is false.
  if (f.L) f.AM = ir_ambient_changed(c.cached, c.current) || ir_ambient_changed(c.current, c.cached);
  KtStatus status = failure;
  if (!KI_FAILED(status)) {
    _gref *primaries = kv_ir_di_get_primary_layers();
    if (primaries) {
      // The list pointer names the last node of a ring: starting at next and stopping after
      // primaries visits each node once, in list order.
      for (_gref *n = primaries->next;; n = n->next) {
        auto *layer = static_cast<KtIIRLayer *>(n->item);
        bool changed = false;
        status |= ir_check_layer_recursive(c, layer, &changed);
        // The walk has no test of TN for a layer that is not empty, so a tone change is applied to
        // the primary layers here, and the action is set to match.
        if (!changed && f.TN) {
          changed = true;
          layer->state->flags |= kStateChanged;
          layer->action = (layer->state->flags & 3u) == KV_IR_STATE_EMPTY_LAYER ? 3 : 2;
        }
        if (changed && !KI_FAILED(status)) {
          _gref *node = kv_ir_layer_list_create(layer);
          if (!node) status |= KI_STATUS_NO_MEMORY;
          else *list = kv_ir_layer_list_append(*list, node);
        }
        if (n == primaries) break;
      }
    }
  }
  // A failure hands back no partial list, so a caller never re-shades just some of the changed
  // layers.
  if (KI_FAILED(status) && *list) {
    kv_ir_layer_list_destroy(*list);
    *list = nullptr;
  }
  return status;
}

// Ends a regeneration: it decides which snapshot remains, destroys both lists and returns the
// status it was given unchanged.
KtStatus kv_ir_sman_update_state(KtIIRObject *o, _gref **done, _gref **not_done, KtStatus status) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  const bool editing = v && (v->regenerate_flags & kMaterialEditing);
  if (o && !editing && o->current_state && o->current_state != o->cached_state) {
    // Any other status, or one layer left undone, keeps the old snapshot. Such layers still show
    // the old scene, and comparing with the new one next time would hide their changes.
    if (status == KI_STATUS_OK && (!not_done || !*not_done)) {
      KiModelStateDestroy(ms(o->cached_state));
      o->cached_state = o->current_state;
    } else {
      KiModelStateDestroy(ms(o->current_state));
    }
  }
  // The object no longer owns a separate snapshot here, whichever was destroyed. With material
  // editing the pointer may stay, as it names the cached one.
  if (o && !editing) o->current_state = nullptr;
  if (done && *done) kv_ir_layer_list_destroy(*done), *done = nullptr;
  if (not_done && *not_done) kv_ir_layer_list_destroy(*not_done), *not_done = nullptr;
  return status;
}
