/*
** The model state's building blocks: the process-wide record with its
** class registry, class instances and objects with their index, and the
** model-state start-up and shut-down steps.
**
** The registry maps a class id to its two callback tables; an instance
** shares its class's class table and an object its class's object table,
** so a callback set on a registration reaches every instance made after.
** Objects are indexed by kv_si_object_key: ascending unsigned id, id 0
** where 2000000000 sorts, both kept. One thread at a time, between renders.
*/
#include <new>

#include "kishader/model_state/model_state_private.h"
#include "kishader/shading_private.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// The initialisers are positional and must follow the field order of KtModelStateCallBacks.
// KiModelStateClassCreate copies both default tables into each new registration, so a later change
// to a registration leaves these untouched.
constexpr KtModelStateCallBacks kClassDefaults = {
    kv_si_def_model_state_class_compare, kv_si_def_model_state_class_update, kv_si_def_model_state_class_store,
    kv_si_def_model_state_class_enquire, kv_si_def_model_state_class_destroy};
constexpr KtModelStateCallBacks kObjectDefaults = {
    kv_si_def_model_state_object_compare, kv_si_def_model_state_object_update, kv_si_def_model_state_object_store,
    kv_si_def_model_state_object_enquire, kv_si_def_model_state_object_destroy};

// Item records by free list: their ids, and sizes from the records each
// class keeps (classes.cpp states them to the same list).
constexpr KtNat32 kListIds[kKvSiItemLists] = {
    KI_FREE_LIST_MODEL_STATE_CONTROL,       KI_FREE_LIST_MODEL_STATE_SHADER_COPY,
    KI_FREE_LIST_MODEL_STATE_LIGHT_GROUP,   KI_FREE_LIST_MODEL_STATE_TEXTURE_SPACE,
    KI_FREE_LIST_MODEL_STATE_MATERIAL,      KI_FREE_LIST_MODEL_STATE_GEOMETRY,
    KI_FREE_LIST_MODEL_STATE_MATERIAL_RECORD, KI_FREE_LIST_MODEL_STATE_TEXTURE_SPACE_RECORD};

// Id 0 is refused before the look-up because it stands for "no class" throughout. The record
// returned still belongs to the registry and lasts until the class is destroyed or the model state
// shuts down.
KtModelStateClass *registered(KtNat32 class_id) noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!m || class_id == 0) return nullptr;
  auto it = m->registry.find(class_id);
  return it == m->registry.end() ? nullptr : it->second;
}

// The table slot of a callback kind, null for another kind.
KtFunc *slot(KtModelStateCallBacks *t, KtNat32 kind) noexcept {
  // Each typed field is viewed as a plain KtFunc so that one setter and one getter serve them all.
  // The function filed under a kind must really have that field's signature, since the cast hides
  // a mismatch.
  switch (kind) {
    case KI_MODEL_STATE_CALL_BACK_STORE: return reinterpret_cast<KtFunc *>(&t->store);
    case KI_MODEL_STATE_CALL_BACK_UPDATE: return reinterpret_cast<KtFunc *>(&t->update);
    case KI_MODEL_STATE_CALL_BACK_ENQUIRE: return reinterpret_cast<KtFunc *>(&t->enquire);
    case KI_MODEL_STATE_CALL_BACK_COMPARE: return reinterpret_cast<KtFunc *>(&t->compare);
    case KI_MODEL_STATE_CALL_BACK_DESTROY: return reinterpret_cast<KtFunc *>(&t->destroy);
    default: return nullptr;
  }
}

// A null function is stored as given. For destroy, scene_store reads null as nothing to do.
KtStatus set_slot(KtModelStateCallBacks *t, KtNat32 kind, KtFunc f) noexcept {
  KtFunc *s = slot(t, kind);
  if (!s) return KI_STATUS_MODEL_STATE_UNSUPPORTED;
  *s = f;
  return KI_STATUS_OK;
}

KtStatus get_slot(KtModelStateCallBacks *t, KtNat32 kind, KtFunc *out) noexcept {
  if (!out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtFunc *s = slot(t, kind);
  if (!s) return KI_STATUS_MODEL_STATE_UNSUPPORTED;
  *out = *s;
  return KI_STATUS_OK;
}

// Writes the table pointer only on success, so the callers below test the status before they touch
// it.
KtStatus class_table(KtNat32 class_id, bool objects, KtModelStateCallBacks **out) noexcept {
  KtModelStateClass *c = registered(class_id);
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = objects ? c->object_call_backs : c->class_call_backs;
  return KI_STATUS_OK;
}

}  // namespace

// Null without a context, before kv_si_init_model_state and after kv_si_term_model_state; the
// functions here take that as "no model state" rather than as a failure of their own.
KvSiModelStateModule *kv_si_model_state_module() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? static_cast<KvSiModelStateModule *>(c->model_state[0]) : nullptr;
}

KtModelStateClass *kv_si_model_state_class(KtNat32 class_id) noexcept { return registered(class_id); }

// Returns a snapshot, so a caller can remove objects from the instance while walking the result;
// erasing during a walk of the index itself would invalidate the iterator.
std::vector<KtModelStateObject> kv_si_class_objects(KtModelStateClassInstance instance) noexcept {
  std::vector<KtModelStateObject> out;
  if (instance && instance->objects)
    for (auto &[key, object] : *instance->objects) out.push_back(object);
  return out;
}

// With count 0 the numbers pointer is not read and may be null.
void kv_si_model_state_report(KtStatus severity, KtInt32 number, const char *text, const KtNat32 *numbers,
                              KtNat32 count) noexcept {
  KiDiagnosticBegin(severity, number, KI_MODULE_SHADING);
  if (text) KiDiagnosticString(text);
  for (KtNat32 i = 0; i < count; ++i) KiDiagnosticNat32(numbers[i]);
  KiDiagnosticEnd();
}

// ---- Start-up and shut-down ----

KtStatus kv_si_init_model_state() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  // Running without a context is allowed: no module is made, and the later steps find none and do
  // nothing.
  if (!c) return KI_STATUS_OK;
  auto *m = new (std::nothrow) KvSiModelStateModule{};
  if (!m) return KI_STATUS_FATAL_NO_MEMORY;
  m->counter = 1;
  m->list_buffer = static_cast<KtNat32 *>(kv_si_zeroed(kKvSiListWords * sizeof(KtNat32)));
  bool ok = m->list_buffer != nullptr;
  static_assert(std::size(kListIds) == kKvSiItemLists);
  // The list is created on the left of the &&, so each slot is still attempted after an earlier
  // failure and ok remembers that failure.
  for (KtNat32 i = 0; i < kKvSiItemLists; ++i)
    ok = (m->lists[i] = KiFreeListCreate(kListIds[i], kv_si_item_size(static_cast<KvSiItemList>(i)))) && ok;
  // Filed before ok is tested, so after a failed start kv_si_term_model_state can still find and
  // free the parts that were made. It also has to precede class registration, which reaches the
  // registry through the context.
  c->model_state[0] = m;
  if (!ok) return KI_STATUS_FATAL_NO_MEMORY;
  return kv_si_register_model_state_classes();
}

// Frees the module, but not the probe it points to. kv_si_term_model_state_utils finds the probe
// through the module, so it has to run before this step.
KtStatus kv_si_term_model_state() noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!m) return KI_STATUS_OK;
  KtStatus status = kv_si_unregister_model_state_classes();
  // The entries are freed without being erased, since erasing here would upset the running loop.
  // The map itself goes with the module.
  for (auto &[id, cls] : m->registry) {  // registrations a caller left behind
    KiDeallocate(cls->class_call_backs);
    KiDeallocate(cls->object_call_backs);
    KiDeallocate(cls);
  }
  // The statuses are or-ed together, so one list that fails to go does not keep the others or the
  // module alive.
  for (KtFreeList list : m->lists)
    if (list) status |= KiFreeListDestroy(list);
  KiDeallocate(m->list_buffer);
  delete m;
  // Clearing the slot makes a repeated shut-down return OK at the top instead of using the freed
  // module.
  c->model_state[0] = nullptr;
  return status;
}

// Needs the module, so it runs after kv_si_init_model_state.
KtStatus kv_si_init_model_state_utils() noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!m) return KI_STATUS_OK;
  // Two records with host-sized pointers, not a fixed byte count.
  m->probe = static_cast<KtReflectanceProbeRecord *>(kv_si_zeroed(2 * sizeof(KtReflectanceProbeRecord)));
  m->probe_slot = 0;
  return m->probe ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_si_term_model_state_utils() noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!m) return KI_STATUS_OK;
  KiDeallocate(m->probe);
  m->probe = nullptr;
  m->probe_slot = 0;
  return KI_STATUS_OK;
}

// ---- Registered classes ----

KtStatus KiModelStateClassCreate(KtNat32 class_id) noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  if (!m || class_id == 0 || registered(class_id)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Zeroed, so the instance counter and the object size start at 0.
  auto *c = static_cast<KtModelStateClass *>(kv_si_zeroed(sizeof(KtModelStateClass)));
  auto *ct = static_cast<KtModelStateCallBacks *>(KiAllocate(sizeof(KtModelStateCallBacks)));
  auto *ot = static_cast<KtModelStateCallBacks *>(KiAllocate(sizeof(KtModelStateCallBacks)));
  bool filed = false;
  // Filing in the map is the one step that can throw. It comes after the three allocations and
  // before the record is filled, so a failure has only the three blocks to give back.
  if (c && ct && ot) {
    try {
      m->registry.emplace(class_id, c);
      filed = true;
    } catch (...) {
    }
  }
  if (!filed) {
    KiDeallocate(c);
    KiDeallocate(ct);
    KiDeallocate(ot);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *ct = kClassDefaults;
  *ot = kObjectDefaults;
  c->class_id = class_id;
  c->class_call_backs = ct;
  c->object_call_backs = ot;
  return KI_STATUS_OK;
}

// Instances and objects hold pointers to the two tables freed here, so those of this class have to
// be gone before it is destroyed.
KtStatus KiModelStateClassDestroy(KtNat32 class_id) noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  KtModelStateClass *c = registered(class_id);
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  m->registry.erase(class_id);
  KiDeallocate(c->class_call_backs);
  KiDeallocate(c->object_call_backs);
  KiDeallocate(c);
  return KI_STATUS_OK;
}

// An unregistered class id gives BAD_ARGUMENT, an unknown kind UNSUPPORTED. The bool passed to
// class_table picks the class table here and the object table in the KiModelStateObject pair
// below.
KtStatus KiModelStateClassSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) noexcept {
  KtModelStateCallBacks *t;
  KtStatus s = class_table(class_id, false, &t);
  return KI_FAILED(s) ? s : set_slot(t, kind, function);
}
KtStatus KiModelStateClassGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *out) noexcept {
  KtModelStateCallBacks *t;
  KtStatus s = class_table(class_id, false, &t);
  return KI_FAILED(s) ? s : get_slot(t, kind, out);
}
KtStatus KiModelStateObjectSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) noexcept {
  KtModelStateCallBacks *t;
  KtStatus s = class_table(class_id, true, &t);
  return KI_FAILED(s) ? s : set_slot(t, kind, function);
}
KtStatus KiModelStateObjectGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *out) noexcept {
  KtModelStateCallBacks *t;
  KtStatus s = class_table(class_id, true, &t);
  return KI_FAILED(s) ? s : get_slot(t, kind, out);
}

// A size for an unregistered class is dropped without a report.
void KiModelStateClassSetObjectSize(KtNat32 class_id, KtNat32 size) noexcept {
  if (KtModelStateClass *c = registered(class_id)) c->object_size = size;
}
// 0 means either an unregistered class or a size that was not set.
KtNat32 KiModelStateClassGetObjectSize(KtNat32 class_id) noexcept {
  KtModelStateClass *c = registered(class_id);
  return c ? c->object_size : 0;
}

// ---- State-level table access ----

KtStatus KiModelStateSetCallBack(KtModelState state, KtNat32 kind, KtFunc function) noexcept {
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return set_slot(state->call_backs, kind, function);
}
KtStatus KiModelStateGetCallBack(KtModelState state, KtNat32 kind, KtFunc *out) noexcept {
  if (!state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  return get_slot(state->call_backs, kind, out);
}

// ---- Class instances ----

KtModelStateClassInstance KiModelStateClassCreateInstance(KtModelState state, KtNat32 class_id) noexcept {
  KtModelStateClass *c = registered(class_id);
  if (!c) return nullptr;
  auto *i = static_cast<KtModelStateClassInstance>(kv_si_zeroed(sizeof(_KtModelStateClassInstance)));
  if (!i) return nullptr;
  i->objects = new (std::nothrow) KvSiObjectIndex;
  if (!i->objects) {
    KiDeallocate(i);
    return nullptr;
  }
  i->class_id = class_id;
  // Counted up before use, so the first instance gets 1 and 0 stays free for "no instance".
  // Destroying an instance counts down again, so ids are reused: after 1 and 2, destroying 2 makes
  // the next one 2 again.
  i->instance_id = ++c->instance_counter;
  i->status = KI_MODEL_STATE_CREATED;
  // The pointer is shared, not the contents, so a callback set later on the registration is seen
  // by this instance as well.
  i->call_backs = c->class_call_backs;
  i->owner = state;
  return i;
}

// Deletes the index but not the objects in it, so they must be released beforehand.
KtStatus KiModelStateClassDestroyInstance(KtModelStateClassInstance instance) noexcept {
  if (!instance) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The class may already be unregistered, in which case there is no counter to lower. The test
  // for 0 keeps the unsigned counter from wrapping to 4294967295.
  if (KtModelStateClass *c = registered(instance->class_id); c && c->instance_counter) --c->instance_counter;
  delete instance->objects;
  KiDeallocate(instance);
  return KI_STATUS_OK;
}

// When the key is taken the result is still OK but the new object is not filed. Look up the id
// first, as scene_store does, where that matters. On failure the object still belongs to the
// caller.
KtStatus KiModelStateClassAddObject(KtModelStateClassInstance instance, KtModelStateObject object) noexcept {
  if (!instance || !object) return KI_STATUS_ERROR_BAD_ARGUMENT;
  try {
    instance->objects->emplace(kv_si_object_key(object->id), object);  // a filed key stays as it is
  } catch (...) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

// Only unfiles the object; freeing it stays with the caller. The pointer is compared too, so
// another object with the same id is not removed in its place.
KtStatus KiModelStateClassRemoveObject(KtModelStateClassInstance instance, KtModelStateObject object) noexcept {
  if (!instance || !object) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto it = instance->objects->find(kv_si_object_key(object->id));
  if (it != instance->objects->end() && it->second == object) {
    instance->objects->erase(it);
    return KI_STATUS_OK;
  }
  const KtNat32 ids[] = {instance->class_id, object->id};
  kv_si_model_state_report(KI_STATUS_ERROR_BAD_ARGUMENT, KV_SI_MSG_MODEL_STATE_REMOVE_FAILED,
                           "KiModelStateClassRemoveObject", ids, 2);
  return KI_STATUS_MODEL_STATE_NOT_FOUND;
}

KtModelStateObject KiModelStateClassGetObject(KtModelStateClassInstance instance, KtNat32 object_id) noexcept {
  if (!instance) return nullptr;
  auto it = instance->objects->find(kv_si_object_key(object_id));
  return it == instance->objects->end() ? nullptr : it->second;
}

KtModelStateObject KiModelStateClassGetFirstObject(KtModelStateClassInstance instance) noexcept {
  if (!instance || instance->objects->empty()) return nullptr;
  return instance->objects->begin()->second;
}

// Does not return null at the end, so a loop has to stop when it meets its first object again:
// with ids 3 and 7 filed, the one after 7 is 3, and a lone object is followed by itself.
KtModelStateObject KiModelStateClassGetNextObject(KtModelStateClassInstance instance,
                                                  KtModelStateObject object) noexcept {
  if (!instance || !object) return nullptr;
  auto it = instance->objects->find(kv_si_object_key(object->id));
  if (it == instance->objects->end()) return nullptr;
  if (++it == instance->objects->end()) it = instance->objects->begin();  // wraps round
  return it->second;
}

// Changes the id alone: the instance keeps its callback table and its objects. Objects created
// afterwards take their table from the class of the new id, and the counter lowered at destruction
// is that class's.
KtStatus KiModelStateClassSetId(KtModelStateClassInstance instance, KtNat32 id) noexcept {
  if (!instance || !id) return KI_STATUS_ERROR_BAD_ARGUMENT;
  instance->class_id = id;
  return KI_STATUS_OK;
}
KtStatus KiModelStateClassSetInstanceId(KtModelStateClassInstance instance, KtNat32 id) noexcept {
  if (!instance || !id) return KI_STATUS_ERROR_BAD_ARGUMENT;
  instance->instance_id = id;
  return KI_STATUS_OK;
}
KtNat32 KiModelStateClassGetId(KtModelStateClassInstance instance) noexcept { return instance ? instance->class_id : 0; }
KtNat32 KiModelStateClassGetInstanceId(KtModelStateClassInstance instance) noexcept {
  return instance ? instance->instance_id : 0;
}

// ---- Objects ----

KtModelStateObject KiModelStateObjectCreateInstance(KtModelStateClassInstance instance, KtNat32 object_id) noexcept {
  if (!instance) return nullptr;
  KtModelStateClass *c = registered(instance->class_id);
  if (!c) return nullptr;
  auto *o = static_cast<KtModelStateObject>(kv_si_zeroed(sizeof(_KtModelStateObject)));
  if (!o) return nullptr;
  o->id = object_id;
  o->class_id = instance->class_id;
  o->status = KI_MODEL_STATE_CREATED;
  o->call_backs = c->object_call_backs;
  o->owner = instance;
  return o;
}

// Frees the object record alone. The item and the entry in the index have to be dealt with first,
// as both are reached through the object.
KtStatus KiModelStateObjectDestroyInstance(KtModelStateObject object) noexcept {
  if (!object) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDeallocate(object);
  return KI_STATUS_OK;
}

// Replaces the pointer without releasing the previous item.
KtStatus KiModelStateObjectSetItem(KtModelStateObject object, void *item) noexcept {
  if (!object) return KI_STATUS_ERROR_BAD_ARGUMENT;
  object->item = item;
  return KI_STATUS_OK;
}
KtStatus KiModelStateObjectGetItem(KtModelStateObject object, void **out) noexcept {
  if (!object || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = object->item;
  return KI_STATUS_OK;
}
// The index is keyed by the id the object had when it was added. Take a filed object out before
// changing its id and add it again after, or look-ups will search under the wrong key.
KtStatus KiModelStateObjectSetId(KtModelStateObject object, KtNat32 id) noexcept {
  if (!object || !id) return KI_STATUS_ERROR_BAD_ARGUMENT;
  object->id = id;
  return KI_STATUS_OK;
}
KtStatus KiModelStateObjectSetClassId(KtModelStateObject object, KtNat32 id) noexcept {
  if (!object || !id) return KI_STATUS_ERROR_BAD_ARGUMENT;
  object->class_id = id;
  return KI_STATUS_OK;
}
// 0 is returned for null but is also an id an object can have, so it does not prove that the
// object is missing.
KtNat32 KiModelStateObjectGetId(KtModelStateObject object) noexcept { return object ? object->id : 0; }
KtNat32 KiModelStateObjectGetClassId(KtModelStateObject object) noexcept { return object ? object->class_id : 0; }
