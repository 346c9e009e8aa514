/*
** The built-in model-state classes: their registration at module start-up
** (callbacks and nominal object sizes, as one table), the model state's
** own store (everything, or the classes of a store mask in a fixed order),
** and the classes kept from the shading module's own state: foreground,
** background, lights, tones, controls and light groups.
**
** Scene classes that walk the render primitive list (materials, texture
** spaces, geometry) are in scene_classes.cpp. The view class keeps a copy
** of the current view and compares copies through the view module.
** Between renders, one thread; the light group being stored is one
** module-wide field.
*/
#include <cassert>
#include <cstring>
#include <limits>

#include "kishader/model_state/model_state_private.h"
#include "kishader/model_state/model_state_shaders.h"
#include "kishader/shading_private.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

using Store = KtModelStateStoreFunc;
using Compare = KtModelStateCompareFunc;
using Enquire = KtModelStateEnquireFunc;
using Update = KtModelStateUpdateFunc;
using Destroy = KtModelStateDestroyFunc;

KtModelStateObject O(void *t) noexcept { return static_cast<KtModelStateObject>(t); }
KtModelStateClassInstance I(void *t) noexcept { return static_cast<KtModelStateClassInstance>(t); }

// ---- Shared frame of the class stores that walk something ----

// Empties a non-empty instance through the default class destroy; the
// status is empty afterwards. Reports 1167 with the word on failure.
KtStatus begin_store(KtModelStateClassInstance i, const char *word) noexcept {
  // A failed instance is not CREATED either, so storing into it again also goes through the
  // destroy and drops whatever the failed store had filed.
  if (i->status != KI_MODEL_STATE_CREATED) {
    if (KtStatus s = kv_si_def_model_state_class_destroy(i)) {
      i->status = KI_MODEL_STATE_FAILED;
      kv_si_model_state_report(KI_STATUS_WARNING, KV_SI_MSG_MODEL_STATE_STORE_FAILED, word, nullptr, 0);
      return s;
    }
  }
  i->status = KI_MODEL_STATE_CREATED;
  return KI_STATUS_OK;
}

// Closes what begin_store opened. The status of the walk chooses STORED or FAILED and is handed
// back unchanged, so a class store can simply return this call. Objects filed before a failure
// stay in the instance; its FAILED status makes the next begin_store remove them.
KtStatus end_store(KtModelStateClassInstance i, const char *word, KtStatus s) noexcept {
  if (s) {
    kv_si_model_state_report(KI_STATUS_WARNING, KV_SI_MSG_MODEL_STATE_STORE_FAILED, word, nullptr, 0);
    i->status = KI_MODEL_STATE_FAILED;
  } else {
    i->status = KI_MODEL_STATE_STORED;
  }
  return s;
}

// Files an object of id holding item; the object is released on failure.
KtStatus file_object(KtModelStateClassInstance i, KtNat32 id, void *item) noexcept {
  // The item is attached before the object is added, so the class never holds an object still
  // waiting for its item. When this function fails the callers still count the item as theirs:
  // store_shader_list and store_light_group both destroy it themselves.
  KtModelStateObject o = KiModelStateObjectCreateInstance(i, id);
  if (!o) return KI_STATUS_MODEL_STATE_NO_OBJECT;
  o->item = item;
  if (KtStatus s = KiModelStateClassAddObject(i, o)) {
    KiModelStateObjectDestroyInstance(o);
    return s;
  }
  return KI_STATUS_OK;
}

// ---- Stored shaders: foreground, background, lights, tones ----

// A record of a copy of shader carrying its id; the record is the item.
KtStatus copy_shader(KtShader shader, bool nested, bool reset, KtModelStateShaderCopy **out) noexcept {
  *out = nullptr;
  KtShader copy = kv_si_copy_with_id(shader, KiShaderGetId(shader));
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  // The reset is run on the copy, and before a record exists, so a failure here has only the copy
  // to destroy. Among the callers only the scene light walk asks for it.
  if (reset) {
    if (KtStatus s = KiShaderReset(copy)) {
      KiShaderDestroy(copy);
      return s;
    }
  }
  *out = kv_si_shader_copy_create(shader, copy, nested);
  // Up to this point the copy belongs to this function. Once the record exists callers handle the
  // record alone and release it with kv_si_shader_copy_destroy.
  if (!*out) {
    KiShaderDestroy(copy);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus ground_store(KtModelStateObject o, KtShader ground, bool nested) noexcept {
  if (!o) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!ground) return KI_STATUS_OK;  // no ground: the object keeps no item
  KtModelStateShaderCopy *r;
  // The new copy is made before the old item is released, so a failing copy leaves the object with
  // the item it had.
  if (KtStatus s = copy_shader(ground, nested, false, &r)) return s;
  if (o->item) kv_si_shader_copy_destroy(static_cast<KtModelStateShaderCopy *>(o->item), true);
  o->item = r;
  return KI_STATUS_OK;
}

KtStatus kv_si_fg_object_store(void *t, KtNat32, KtData *) noexcept { return ground_store(O(t), KiForegroundGet(), false); }
// The background is the one shader stored as a nested record; the foreground and the list walks
// pass false. It is also the one whose compare goes through si_recursively_compare_shader_states.
KtStatus kv_si_bg_object_store(void *t, KtNat32, KtData *) noexcept { return ground_store(O(t), KiBackgroundGet(), true); }

// Hands out the stored copy itself, not a new one: the object still owns it, and the pointer is
// good only until the object is destroyed or stored again. A missing object and an object without
// an item both give a null pointer with an OK status.
KtStatus kv_si_shader_object_enquire(void *t, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  auto *r = O(t) ? static_cast<KtModelStateShaderCopy *>(O(t)->item) : nullptr;
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, r ? r->copy : nullptr);
  return KI_STATUS_OK;
}

// One or both objects missing: the answer without looking at items.
bool presence(KtModelStateObject l, KtModelStateObject r, KtData *result) noexcept {
  // False means that both objects exist and the result is untouched, so the callers may
  // dereference both straight away. True means the answer is already written: with only the left
  // object present it is DIFFERENT, with neither it is SAME.
  if (l && r) return false;
  kv_si_set_enum(result, !l && !r ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
  return true;
}

// ---- View ----

KtStatus kv_si_view_object_store(void *t, KtNat32, KtData *) noexcept {
  if (!O(t)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtView current = KiViewGet();
  if (!current) return KI_STATUS_OK;  // no view module, no view: the object keeps no item
  // Copying comes before the destroy below, so running out of memory keeps the earlier copy in
  // place.
  KtView copy = KiViewCopy(current);
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  if (O(t)->item) KiViewDestroy(static_cast<KtView>(O(t)->item));  // a second store replaces the first copy
  O(t)->item = copy;
  return KI_STATUS_OK;
}

// A missing view on either side, or on both, gives UNDECIDED. This differs from the shader,
// control and light group compares, where two objects without items are SAME.
KtStatus kv_si_view_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  if (presence(O(lt), O(rt), result)) return KI_STATUS_OK;
  auto *l = static_cast<KtView>(O(lt)->item), *r = static_cast<KtView>(O(rt)->item);
  if (!l || !r) {
    kv_si_set_enum(result, KI_MODEL_STATE_UNDECIDED);
    return KI_STATUS_OK;
  }
  KtNat32 mask = 0;
  // Each bit set in the mask stands for a difference found, so the answer needs only to know
  // whether the mask is zero. It starts at zero because the call reports by filling it in.
  const KtStatus s = KiViewCompare(l, r, 0x80000000u, &mask);
  kv_si_set_enum(result, mask ? KI_MODEL_STATE_DIFFERENT : KI_MODEL_STATE_SAME);
  return s;
}

// The item is cleared even when KiViewDestroy fails, so a second destroy of the same object finds
// nothing and returns OK instead of releasing the view twice.
KtStatus kv_si_view_object_destroy(void *t) noexcept {
  if (!O(t)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = O(t)->item ? KiViewDestroy(static_cast<KtView>(O(t)->item)) : KI_STATUS_OK;
  O(t)->item = nullptr;
  return s;
}

KtStatus kv_si_shader_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  if (presence(O(lt), O(rt), result)) return KI_STATUS_OK;
  kv_si_set_enum(result, KI_MODEL_STATE_UNDECIDED);
  auto *l = static_cast<KtModelStateShaderCopy *>(O(lt)->item);
  auto *r = static_cast<KtModelStateShaderCopy *>(O(rt)->item);
  if (!l || !r) {
    // Two objects without items are SAME, for example two states stored while no foreground was
    // set; an item on one side only is DIFFERENT.
    kv_si_set_enum(result, !l && !r ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
    return KI_STATUS_OK;
  }
  KtNat32 answer;
  KtStatus s = kv_si_shader_copy_compare(l, r, &answer);
  kv_si_set_enum(result, answer);
  return s;
}

KtStatus kv_si_bg_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  if (presence(O(lt), O(rt), result)) return KI_STATUS_OK;
  auto *l = static_cast<KtModelStateShaderCopy *>(O(lt)->item);
  auto *r = static_cast<KtModelStateShaderCopy *>(O(rt)->item);
  // A record whose copy is null counts as no background, just like a missing item. A left object
  // without an item against a right record without a copy is therefore SAME, while a left copy
  // against either of those is DIFFERENT.
  if (!l || !r || !l->copy || !r->copy) {
    const bool one = (l && l->copy) != (r && r->copy);
    kv_si_set_enum(result, one ? KI_MODEL_STATE_DIFFERENT : KI_MODEL_STATE_SAME);
    return KI_STATUS_OK;
  }
  KtData cell{};
  KtStatus s = si_recursively_compare_shader_states(l, r, &cell);
  // The status is tested first because the cell starts at zero: a compare that failed before
  // writing it would otherwise read as SAME. The failure is also returned, so UNDECIDED comes with
  // its cause.
  kv_si_set_enum(result, s ? KI_MODEL_STATE_UNDECIDED : cell.value.n32 ? KI_MODEL_STATE_DIFFERENT : KI_MODEL_STATE_SAME);
  return s;
}

// Declared ahead because the shader destroy below calls it, while its definition stands with the
// other polynomial helpers.
void release_polynomial(KtShader copy) noexcept;

KtStatus kv_si_shader_object_destroy(void *t) noexcept {
  if (!O(t)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *r = static_cast<KtModelStateShaderCopy *>(O(t)->item);
  // This has to come before the record is destroyed, since the table is found through the copy's
  // argument. The class test matters too: only tone copies went through own_polynomial, and a
  // table reached from another class's copy would not be the store's to free.
  if (r && O(t)->class_id == KI_MODEL_STATE_CLASS_TONE) release_polynomial(r->copy);  // the store's private block
  kv_si_shader_copy_destroy(r, true);
  O(t)->item = nullptr;
  return KI_STATUS_OK;
}
KtStatus kv_si_bg_object_destroy(void *t) noexcept { return kv_si_shader_object_destroy(t); }

// Tone shaders with a polynomial get a private copy of it: "interval
// count" rows of ("coefficient count" + 1) doubles, the counts checked
// (bounded, no overflow) before anything is read. Until then the copy
// shares the source's table, which the copy's unload would free with its
// own: a copy that cannot get its own holds none.
constexpr KtNat32 kMaxIntervals = 10000000, kMaxCoefficients = 16;

// Replaces the pointer with null and frees nothing, because the table the copy still names at this
// point is the source shader's. After it, unloading the copy cannot reach that table.
void drop_polynomial(KtShader copy) noexcept {
  KtData none{};
  none.type = KI_TYPE_GENERIC_PTR;
  KiShaderSetArg(copy, "polynomial function", &none);
}

// Gives the copy a table of its own, in place of the one it shares. A shader without the argument,
// or with a null table, needs nothing and returns OK. On success the new block belongs to the copy
// until release_polynomial takes it back.
KtStatus own_polynomial(KtShader copy) noexcept {
  KtBoolean has = 0;
  if (KtStatus s = KvShaderHasArg(copy, "polynomial function", &has)) return s;
  if (!has) return KI_STATUS_OK;
  KtData poly{}, intervals{}, coefficients{};
  if (KtStatus s = KiShaderGetArg(copy, "polynomial function", &poly)) return s;
  if (!poly.value.ptr) return KI_STATUS_OK;
  KtStatus s = KiShaderGetArg(copy, "interval count", &intervals);
  // Both counts are fetched before the status is looked at; the statuses are joined with an or, so
  // a failure of either one is seen by the single test below.
  s |= KiShaderGetArg(copy, "coefficient count", &coefficients);
  const KtNat32 n = intervals.value.n32, k = coefficients.value.n32;
  // The counts are unsigned here, so a stored -1 reads as 4294967295 and is refused by the limits.
  // At the limits the size is 10000000 * 17 * 8 = 1360000000 bytes, which still fits a 32-bit
  // size.
  if (s != KI_STATUS_OK || n > kMaxIntervals || k > kMaxCoefficients) {
    drop_polynomial(copy);
    return s != KI_STATUS_OK ? s : KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  // The extra one per row is part of the table's layout. With 4 intervals and 3 coefficients the
  // block is 4 * (3 + 1) * 8 = 128 bytes.
  const size_t bytes = static_cast<size_t>(n) * (static_cast<size_t>(k) + 1) * sizeof(KtDouble);
  // With no intervals there is nothing to copy, but one byte is still asked for, so that the copy
  // gets a block of its own to replace the shared pointer and release_polynomial has something to
  // free.
  void *block = KiAllocate(bytes ? bytes : 1);
  if (!block) {
    drop_polynomial(copy);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  if (bytes) std::memcpy(block, poly.value.ptr, bytes);
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = block;
  // Ownership of the block passes to the copy only when this succeeds. On failure the block is
  // still local and is freed here, and the copy is left without a table.
  if (KtStatus set = KiShaderSetArg(copy, "polynomial function", &cell)) {
    KiDeallocate(block);
    drop_polynomial(copy);
    return set;
  }
  return KI_STATUS_OK;
}

// Undoes own_polynomial. A null copy, a missing argument, a failing query or a null table all end
// it quietly, so it can be called for any tone record.
void release_polynomial(KtShader copy) noexcept {
  KtBoolean has = 0;
  KtData poly{};
  if (!copy || KvShaderHasArg(copy, "polynomial function", &has) || !has) return;
  if (KiShaderGetArg(copy, "polynomial function", &poly) || !poly.value.ptr) return;
  KtData none{};
  none.type = KI_TYPE_GENERIC_PTR;
  // The argument is nulled before the block is freed, so the copy's own unload, which comes later,
  // does not find a pointer to freed memory.
  KiShaderSetArg(copy, "polynomial function", &none);
  KiDeallocate(poly.value.ptr);
}

// Stores one record per shader of list into i, each filed by shader id:
// scene lights are brought up to date and checked for interrupts, tones
// get their own polynomial, a group's lights are copied as they are.
enum class ListKind { lights, tones, group_lights };

KtStatus store_shader_list(KtModelStateClassInstance i, KtShaderRef list, ListKind kind) noexcept {
  KtStatus status = KI_STATUS_OK;
  const bool lights = kind == ListKind::lights;
  // Returning false ends the walk, and the cause stays in the outer status, which is what the
  // caller gets. Records filed before the failure remain with the instance.
  kv_si_ring(list, [&](KtShaderRef n) {
    KtModelStateShaderCopy *r = nullptr;
    if ((status = copy_shader(n->shader, false, lights, &r))) return false;
    if (kind == ListKind::tones && (status = own_polynomial(r->copy))) {
      kv_si_shader_copy_destroy(r, true);
      return false;
    }
    // Filing hands the record over to the instance. Before it succeeds, every way out has to
    // destroy the record here.
    if ((status = file_object(i, KiShaderGetId(n->shader), r))) {
      kv_si_shader_copy_destroy(r, true);
      return false;
    }
    // The interrupt is checked after the light has been filed, so stopping here leaves no record
    // without an owner. The interrupt's status ends the walk, and end_store then marks the
    // instance FAILED.
    if (lights && (status = kv_si_check_interrupt())) return false;
    return true;
  });
  return status;
}

// A failing begin_store has already sent its warning and set FAILED, so it returns directly; going
// on to end_store would report the same failure twice.
KtStatus kv_si_light_class_store(void *t, KtNat32, KtData *) noexcept {
  auto *i = I(t);
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus s = begin_store(i, "LIGHTS")) return s;
  return end_store(i, "LIGHTS", store_shader_list(i, KiLightListGet(), ListKind::lights));
}

KtStatus kv_si_tone_class_store(void *t, KtNat32, KtData *) noexcept {
  auto *i = I(t);
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus s = begin_store(i, "TONE SHADERS")) return s;
  return end_store(i, "TONE SHADERS", store_shader_list(i, KiToneListGet(), ListKind::tones));
}

// ---- Controls ----

KtStatus kv_si_control_object_store(void *t, KtNat32, KtData *) noexcept {
  KtModelStateObject o = O(t);
  if (!o) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *item = static_cast<KvSiControlItem *>(o->item);
  // An object stored a second time keeps its item and only has the contents replaced. Memory from
  // the free list holds no constructed value, which is one reason for the full assignment that
  // follows for both old and new items.
  if (!item) {
    item = static_cast<KvSiControlItem *>(KiFreeListAllocate(kv_si_item_list(kKvSiListControl)));
    if (!item) return KI_STATUS_FATAL_NO_MEMORY;
    o->item = item;
  }
  *item = KvSiControlItem{};
  item->id = o->id;
  // The item is attached to the object before the control is read, so a failing read loses no
  // memory: the destroy callback still finds the item and gives it back.
  return KiControlGet(o->id, &item->value);
}

// Reads the control again into the existing item, using the id passed in and not the one kept in
// the item, which stays as it was. An object that was never stored has no item; it is left empty
// and the status is OK.
KtStatus kv_si_control_object_update(void *t, KtNat32, KtNat32 object_id, KtData *) noexcept {
  KtModelStateObject o = O(t);
  if (!o) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *item = static_cast<KvSiControlItem *>(o->item);
  return item ? KiControlGet(object_id, &item->value) : KI_STATUS_OK;
}

// The whole cell is copied out with its type, so the caller has to look at the type before reading
// the value. Without an item the answer is a null generic pointer.
KtStatus kv_si_control_object_enquire(void *t, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  auto *item = O(t) ? static_cast<KvSiControlItem *>(O(t)->item) : nullptr;
  if (!item) kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, nullptr);
  else if (result) *result = item->value;
  return KI_STATUS_OK;
}

KtStatus kv_si_control_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  if (presence(O(lt), O(rt), result)) return KI_STATUS_OK;
  auto *l = static_cast<KvSiControlItem *>(O(lt)->item);
  auto *r = static_cast<KvSiControlItem *>(O(rt)->item);
  if (!l || !r) {
    kv_si_set_enum(result, !l && !r ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
    return KI_STATUS_OK;
  }
  KtBoolean equal = 0;
  // On a failing compare the result is not written, so a caller must test the status before
  // reading it.
  if (KtStatus s = KiDataCompare(&l->value, &r->value, &equal)) return s;
  kv_si_set_enum(result, equal ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
  return KI_STATUS_OK;
}

KtStatus kv_si_control_object_destroy(void *t) noexcept {
  if (!O(t)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The item must go back to the list it was taken from, because each list has a single element
  // size, given by kv_si_item_size.
  if (O(t)->item) KiFreeListDeallocate(kv_si_item_list(kKvSiListControl), O(t)->item);
  O(t)->item = nullptr;
  return KI_STATUS_OK;
}

// ---- Light groups ----

KtStatus kv_si_light_group_lights_store(void *t, KtNat32, KtData *) noexcept {
  auto *nested = static_cast<KtModelState>(t);
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!nested || !m || !m->storing_light_group) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtModelStateClassInstance lights = KiModelStateGetClass(nested, KI_MODEL_STATE_CLASS_LIGHT);
  if (!lights) return KI_STATUS_MODEL_STATE_NOT_FOUND;
  KtShaderRef list = KiLightGroupGetLights(static_cast<KtLightGroup *>(m->storing_light_group));
  KtStatus status = store_shader_list(lights, list, ListKind::group_lights);
  // Set by hand because this path uses neither begin_store nor end_store: the nested state has
  // just been created and is empty. A failing walk is reported by the outer class store.
  if (!status) lights->status = KI_MODEL_STATE_STORED;
  // The list came from KiLightGroupGetLights for this call and is released whether or not the walk
  // succeeded. Joining the statuses keeps a failed walk visible when the release succeeds.
  return status | (list ? KiShaderReferenceDestroy(list, 0) : KI_STATUS_OK);
}

KtStatus light_group_item_destroy(KvSiLightGroupItem *item) noexcept {
  // The nested state goes first, while the item that points to it is still there. It may be null
  // when store_light_group failed before creating it. The item itself is returned even if
  // destroying the state fails.
  KtStatus s = item->nested ? KiModelStateDestroy(item->nested) : KI_STATUS_OK;
  KiFreeListDeallocate(kv_si_item_list(kKvSiListLightGroup), item);
  return s;
}

KtStatus store_light_group(KtModelStateClassInstance i, KtLightGroup *group) noexcept {
  const KtNat32 id = KiLightGroupGetId(group);
  // Tested before anything is allocated. If two groups in the list share an id, the first is
  // stored, the second is skipped, and the walk goes on with an OK status.
  if (KiModelStateClassGetObject(i, id)) return KI_STATUS_OK;  // an earlier object keeps its id
  auto *item = static_cast<KvSiLightGroupItem *>(KiFreeListAllocate(kv_si_item_list(kKvSiListLightGroup)));
  if (!item) return KI_STATUS_FATAL_NO_MEMORY;
  *item = KvSiLightGroupItem{};
  KtData intensity{}, colour{};
  // Each step from here on runs only while the status is still zero, so the first failure falls
  // through to the single clean-up at the end.
  KtStatus s = KiLightGroupGetArg(group, 0, &intensity);
  if (!s) s = KiLightGroupGetArg(group, 1, &colour);
  if (!s) {
    item->intensity = intensity.value.words[0];
    std::memcpy(item->colour, colour.value.words, sizeof item->colour);
    item->nested = KiModelStateCreate();
    if (!item->nested) s = KI_STATUS_FATAL_NO_MEMORY;
  }
  if (!s) {
    // With this callback in place, storing the nested state copies the lights of the group and not
    // the scene's light list. It has to be set before KiModelStateStore is called.
    KiModelStateSetCallBack(item->nested, KI_MODEL_STATE_CALL_BACK_STORE,
                            reinterpret_cast<KtFunc>(&kv_si_light_group_lights_store));
    KvSiModelStateModule *m = kv_si_model_state_module();
    // Set just around the store call and cleared whatever its status, so the callback cannot later
    // pick up a group that no longer exists. Being one module-wide field, it allows one such store
    // at a time.
    m->storing_light_group = group;
    KtData data{};
    data.type = KI_TYPE_ENUM;
    data.value.n32 = KI_MODEL_STATE_STORE_LIGHT;
    s = KiModelStateStore(item->nested, KI_MODEL_STATE_STORE_SELECTED, &data);
    m->storing_light_group = nullptr;
  }
  // Filing comes last, so only a complete item ever reaches the class. Until it succeeds the item
  // is local, and the next line destroys it with any nested state.
  if (!s) s = file_object(i, id, item);
  if (s) light_group_item_destroy(item);
  return s;
}

// Objects of an earlier store are released first, like every other store,
// so none leaks and no stale group survives.
KtStatus kv_si_light_group_class_store(void *t, KtNat32, KtData *) noexcept {
  auto *i = I(t);
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus s = begin_store(i, "LIGHT GROUPS")) return s;
  KtStatus status = KI_STATUS_OK;
  // The first group that fails ends the walk. The groups before it stay filed, under an instance
  // that end_store marks FAILED.
  kv_si_ring(KiLightGroupListGet(), [&](KtLightGroupRef n) {
    status = store_light_group(i, n->group);
    return status == KI_STATUS_OK;
  });
  return end_store(i, "LIGHT GROUPS", status);
}

KtStatus kv_si_light_group_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *request,
                                          KtData *result) noexcept {
  if (presence(O(lt), O(rt), result)) return KI_STATUS_OK;
  auto *l = static_cast<KvSiLightGroupItem *>(O(lt)->item);
  auto *r = static_cast<KvSiLightGroupItem *>(O(rt)->item);
  if (!l || !r) {
    kv_si_set_enum(result, !l && !r ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
    return KI_STATUS_OK;
  }
  // Two separate questions: a STRUCTURE request compares the stored lights through the nested
  // states, and any other request looks only at the group's own intensity and colour. Groups with
  // equal values but different lights are thus SAME unless the structure is asked for.
  if (kv_si_request_of(request) == KI_MODEL_STATE_REQUEST_STRUCTURE)
    return KiModelStateCompare(l->nested, r->nested, KI_MODEL_STATE_CLASS_LIGHT, 0, request, result);
  // Exact equality with no tolerance, and for the colour byte by byte, so the smallest change
  // counts as DIFFERENT.
  const bool same = l->intensity == r->intensity && std::memcmp(l->colour, r->colour, sizeof l->colour) == 0;
  kv_si_set_enum(result, same ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
  return KI_STATUS_OK;
}

KtStatus kv_si_light_group_object_destroy(void *t) noexcept {
  if (!O(t)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = O(t)->item ? light_group_item_destroy(static_cast<KvSiLightGroupItem *>(O(t)->item)) : 0;
  // Cleared whatever the status, so the object never keeps a pointer to an item already returned
  // to its list.
  O(t)->item = nullptr;
  return s;
}

// ---- Registration ----

enum class Size { none, shader, shaders4_148, fixed, view };

// One registration. The rows are filled by position, and class_store and store have the same type,
// so a callback put in the wrong one of them still compiles; keep the order. A null callback is
// not installed, and fixed is read only when size is Size::fixed.
struct ClassRow {
  KtNat32 id;
  Size size;
  KtNat32 fixed;
  Store class_store;
  Destroy class_destroy;
  Store store;
  Compare compare;
  Enquire enquire;
  Update update;
  Destroy destroy;
};

// Registration order; the nominal object sizes are those memory reports.
const ClassRow kClasses[] = {
    {KI_MODEL_STATE_CLASS_VIEW, Size::view, 0, nullptr, nullptr, kv_si_view_object_store, kv_si_view_object_compare,
     nullptr, nullptr, kv_si_view_object_destroy},
    {KI_MODEL_STATE_CLASS_FOREGROUND, Size::shader, 0, nullptr, nullptr, kv_si_fg_object_store,
     kv_si_shader_object_compare, kv_si_shader_object_enquire, nullptr, kv_si_shader_object_destroy},
    {KI_MODEL_STATE_CLASS_BACKGROUND, Size::shader, 0, nullptr, nullptr, kv_si_bg_object_store,
     kv_si_bg_object_compare, kv_si_shader_object_enquire, nullptr, kv_si_bg_object_destroy},
    {KI_MODEL_STATE_CLASS_LIGHT, Size::shader, 0, kv_si_light_class_store, nullptr, nullptr,
     kv_si_shader_object_compare, kv_si_shader_object_enquire, nullptr, kv_si_shader_object_destroy},
    {KI_MODEL_STATE_CLASS_MATERIAL, Size::shaders4_148, 0, kv_si_material_class_store, kv_si_material_class_destroy,
     nullptr, kv_si_material_object_compare, kv_si_material_object_enquire, kv_si_material_object_update,
     kv_si_material_object_destroy},
    {KI_MODEL_STATE_CLASS_TEXTURE_SPACE, Size::shader, 0, kv_si_tspace_class_store, kv_si_tspace_class_destroy,
     nullptr, kv_si_tspace_object_compare, kv_si_tspace_object_enquire, kv_si_tspace_object_update,
     kv_si_tspace_object_destroy},
    {KI_MODEL_STATE_CLASS_GEOMETRY, Size::fixed, 8, kv_si_geometry_class_store, nullptr, nullptr,
     kv_si_geometry_object_compare, kv_si_geometry_object_enquire, nullptr, kv_si_geometry_object_destroy},
    {KI_MODEL_STATE_CLASS_TONE, Size::shader, 0, kv_si_tone_class_store, nullptr, nullptr,
     kv_si_shader_object_compare, kv_si_shader_object_enquire, nullptr, kv_si_shader_object_destroy},
    {KI_MODEL_STATE_CLASS_CONTROL, Size::fixed, 32, nullptr, nullptr, kv_si_control_object_store,
     kv_si_control_object_compare, kv_si_control_object_enquire, kv_si_control_object_update,
     kv_si_control_object_destroy},
    {KI_MODEL_STATE_CLASS_LIGHT_GROUP, Size::fixed, 80, kv_si_light_group_class_store, nullptr, nullptr,
     kv_si_light_group_object_compare, nullptr, nullptr, kv_si_light_group_object_destroy},
};

// Shut-down order of the registrations.
constexpr KtNat32 kRemovalOrder[] = {
    KI_MODEL_STATE_CLASS_VIEW,        KI_MODEL_STATE_CLASS_GEOMETRY, KI_MODEL_STATE_CLASS_FOREGROUND,
    KI_MODEL_STATE_CLASS_BACKGROUND,  KI_MODEL_STATE_CLASS_LIGHT,    KI_MODEL_STATE_CLASS_LIGHT_GROUP,
    KI_MODEL_STATE_CLASS_MATERIAL,    KI_MODEL_STATE_CLASS_TEXTURE_SPACE, KI_MODEL_STATE_CLASS_TONE,
    KI_MODEL_STATE_CLASS_CONTROL};

// A null entry makes no call at all, so whatever callback the class was created with stays in
// force. The cast erases the type, and whoever fetches the callback must cast it back to the same
// type before calling it, as the selective store does.
template <class F>
KtStatus set(KtStatus (*setter)(KtNat32, KtNat32, KtFunc), KtNat32 id, KtNat32 kind, F f) noexcept {
  return f ? setter(id, kind, reinterpret_cast<KtFunc>(f)) : KI_STATUS_OK;
}

// The selective store's order of mask bits.
struct MaskBit {
  KtNat32 bit, class_id;
};
// Table order decides, not the order of the bits in the mask: a mask of tone and view stores the
// view first. Foreground and background have no entry, so a selective store does not reach them.
constexpr MaskBit kMaskOrder[] = {
    {KI_MODEL_STATE_STORE_VIEW, KI_MODEL_STATE_CLASS_VIEW},
    {KI_MODEL_STATE_STORE_LIGHT, KI_MODEL_STATE_CLASS_LIGHT},
    {KI_MODEL_STATE_STORE_TONE, KI_MODEL_STATE_CLASS_TONE},
    {KI_MODEL_STATE_STORE_CONTROL, KI_MODEL_STATE_CLASS_CONTROL},
    {KI_MODEL_STATE_STORE_LIGHT_GROUP, KI_MODEL_STATE_CLASS_LIGHT_GROUP},
    {KI_MODEL_STATE_STORE_MATERIAL, KI_MODEL_STATE_CLASS_MATERIAL},
    {KI_MODEL_STATE_STORE_TEXTURE_SPACE, KI_MODEL_STATE_CLASS_TEXTURE_SPACE},
    {KI_MODEL_STATE_STORE_GEOMETRY, KI_MODEL_STATE_CLASS_GEOMETRY},
};

}  // namespace

// The element size of each item list. It must match the structure the class code allocates from
// that list: a smaller size would let the item overrun its element.
KtNat32 kv_si_item_size(KvSiItemList which) noexcept {
  switch (which) {
    case kKvSiListControl: return sizeof(KvSiControlItem);
    case kKvSiListShaderCopy: return sizeof(KtModelStateShaderCopy);
    case kKvSiListLightGroup: return sizeof(KvSiLightGroupItem);
    case kKvSiListTextureSpace:
    case kKvSiListMaterial: return sizeof(KvSiSharedItem);
    case kKvSiListGeometry: return sizeof(KvSiGeometryItem);
    case kKvSiListMaterialRecord: return sizeof(KtModelStateMaterialRecord);
    case kKvSiListTextureSpaceRecord: return sizeof(KvSiTextureSpaceRecord);
    // A new list needs its own case above. The assertion catches a forgotten one in debug builds;
    // with assertions off the answer is 0.
    default: assert(false && "one size per item list"); return 0;
  }
}

KtStatus kv_si_register_model_state_classes() noexcept {
  const KtNat32 shader = KvShaderMemory();
  for (const ClassRow &row : kClasses) {
    // The class has to exist before callbacks can be set for it. A failure returns at once and
    // leaves the classes of the earlier rows registered.
    if (KtStatus s = KiModelStateClassCreate(row.id)) return s;
    KtStatus s = 0;
    // All seven settings are tried and their statuses joined, so the value returned tells that
    // something failed, but with several failures it need not equal any single status code.
    s |= set(KiModelStateClassSetCallBack, row.id, KI_MODEL_STATE_CALL_BACK_STORE, row.class_store);
    s |= set(KiModelStateClassSetCallBack, row.id, KI_MODEL_STATE_CALL_BACK_DESTROY, row.class_destroy);
    s |= set(KiModelStateObjectSetCallBack, row.id, KI_MODEL_STATE_CALL_BACK_STORE, row.store);
    s |= set(KiModelStateObjectSetCallBack, row.id, KI_MODEL_STATE_CALL_BACK_COMPARE, row.compare);
    s |= set(KiModelStateObjectSetCallBack, row.id, KI_MODEL_STATE_CALL_BACK_ENQUIRE, row.enquire);
    s |= set(KiModelStateObjectSetCallBack, row.id, KI_MODEL_STATE_CALL_BACK_UPDATE, row.update);
    s |= set(KiModelStateObjectSetCallBack, row.id, KI_MODEL_STATE_CALL_BACK_DESTROY, row.destroy);
    if (s) return s;
    KtNat32 size = 0;
    switch (row.size) {
      case Size::none: break;
      case Size::shader: size = shader; break;
      // If a shader takes 100 bytes, for example, the size reported is 4 * 100 + 148 = 548.
      case Size::shaders4_148: size = 4 * shader + 148; break;
      case Size::fixed: size = row.fixed; break;
      case Size::view: size = static_cast<KtNat32>(KiViewSize()); break;
    }
    KiModelStateClassSetObjectSize(row.id, size);
  }
  return KI_STATUS_OK;
}

KtStatus kv_si_unregister_model_state_classes() noexcept {
  KtStatus status = 0;
  // Goes on after a failure, so one class that cannot be destroyed does not keep the others
  // registered.
  for (KtNat32 id : kRemovalOrder) status |= KiModelStateClassDestroy(id);
  return status;
}

KtStatus kv_si_KERO_model_state_store(void *t, KtNat32 kind, KtData *data) noexcept {
  auto *state = static_cast<KtModelState>(t);
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Without data there is no mask to read, so a selective request that lacks it stores everything.
  if (kind == KI_MODEL_STATE_STORE_ALL || !data) {
    KvSiRenderListHold hold;
    KtStatus s = kv_si_def_model_state_store(state, kind, data);
    // The hold covers the whole default store. It is released explicitly because its status has to
    // reach the caller too.
    return s | hold.release();
  }
  const KtNat32 mask = data->value.n32;
  for (const MaskBit &b : kMaskOrder) {
    if (!(mask & b.bit)) continue;
    KtFunc f = nullptr;
    if (KtStatus s = KiModelStateClassGetCallBack(b.class_id, KI_MODEL_STATE_CALL_BACK_STORE, &f)) return s;
    KtModelStateClassInstance i = KiModelStateGetClass(state, b.class_id);
    // A class without a store callback, or without an instance in this state, is passed over and
    // is not an error, even though its bit was asked for.
    if (!f || !i) continue;
    // The first failure ends the store: if lights fail, tones and all later entries of the table
    // are not tried, and a view stored before them is kept.
    if (KtStatus s = reinterpret_cast<KtModelStateStoreFunc>(f)(i, kind, data)) return s;
  }
  return KI_STATUS_OK;
}
