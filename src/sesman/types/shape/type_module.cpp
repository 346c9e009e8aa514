/*
** The shared module steps of the entity types: a type sub-module names its
** slot and type descriptions, and these steps make, purge and stop what the type descriptions
** describe. Also the few rules every type's callbacks share: type-data
** records from the class's list, the create function's failure path and
** the "Bad type" refusal and probe answers of variables.
**
** Runs on the thread that starts and stops the engine (module steps) or
** inside the session manager's interface guard (the rest).
*/
#include "sesman/types/type_module.h"

#include <cstring>

#include "ki/kva_module.h"
#include "ki/notify.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "system/kit/cells.h"

namespace {

// The slot's callback functions in slot order, each the type's own or, where
// the type names none, the one of its shared set.
void set_callbacks(KtEntityClassRecord *c, const TypeModuleSpec &spec) noexcept {
  const KvSnTypeCallbacks &own = spec.callbacks;
  const KvSnTypeCallbacks none{};
  const KvSnTypeCallbacks &shared = spec.shared ? spec.shared->callbacks : none;
  auto pick = [](auto a, auto b) { return reinterpret_cast<void *>(a ? a : b); };
  void *const slots[KV_SN_CALLBACK_COUNT] = {
      pick(own.destroy, shared.destroy),   pick(own.default_entity, shared.default_entity),
      pick(own.copy, shared.copy),         pick(own.merge, shared.merge),
      pick(own.exchange, shared.exchange), pick(own.expand, shared.expand),
      pick(own.follow, shared.follow),     pick(own.set_var, shared.set_var),
      pick(own.get_var, shared.get_var),   pick(own.update, shared.update),
      pick(own.purge, shared.purge),       pick(own.action, shared.action),
      pick(own.save, shared.save),         pick(own.restore, shared.restore),
      pick(own.debug, shared.debug)};
  for (KtNat32 slot = 0; slot < KV_SN_CALLBACK_COUNT; ++slot)
    if (slots[slot]) kv_sn_entity_class_set_callback(c, slot, slots[slot]);
}

// The element and its attributes. An interpreter left by an earlier start
// of the engine in this process is taken as it stands.
KtStatus declare_element(const TypeModuleSpec &spec) noexcept {
  const KvSnTypeElement &e = spec.element;
  const KvSnTypeShared *s = spec.shared;
  auto or_shared = [s](auto own, auto KvSnTypeShared::*field) { return own ? own : (s ? s->*field : nullptr); };
  KcTagIntUser *interpreter = KvKVAInterpreterDeclare(
      e.tag, e.name, e.version, or_shared(e.read_push, &KvSnTypeShared::read_push),
      or_shared(e.read, &KvSnTypeShared::read), or_shared(e.write, &KvSnTypeShared::write),
      or_shared(e.destructor, &KvSnTypeShared::destructor), nullptr, or_shared(e.unknown, &KvSnTypeShared::unknown),
      nullptr);
  if (!interpreter) return KvKVAInterpreterGet(e.tag) ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (const KvSnTypeAttribute &a : spec.attributes)
    status |= KvKVAInterpreterDeclareAttributeEx(reinterpret_cast<KcTagIntBase *>(interpreter), a.id, a.name,
                                                 a.data_type, a.flags, a.default_value);
  return status;
}

// Steps 2 to 8 of one type description into slot position k. On failure the class and
// list made here are gone and the slot's words for k are null again.
KtStatus make_type(KvSnTypeSlot *slot, int k, const TypeModuleSpec &spec) noexcept {
  KtEntityClassRecord *c = kv_sn_entity_class_create(spec.class_name, spec.type_index);
  if (!c) return KI_STATUS_NO_MEMORY;
  set_callbacks(c, spec);
  if (spec.element.tag) kv_sn_entity_class_init_tag(c, spec.element.tag);
  KtFreeList list = KiFreeListCreate(spec.free_list, KtNat32(spec.data_size));
  if (!list) {
    kv_sn_entity_class_destroy(c);
    return KI_STATUS_NO_MEMORY;
  }
  const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, list);
  kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FREE_LIST, &cell);  // the class owns the list from here
  slot->data[k] = list;
  slot->classes[k] = c;
  slot->specs[k] = &spec;
  KtStatus status = KI_STATUS_OK;
  if (spec.class_data) {
    void *made = spec.class_data();
    const KtData data = kv_cell_pointer(KI_TYPE_GENERIC_PTR, made);
    status |= made ? kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_CHILDREN_MASK, &data)
                   : KtStatus(KI_STATUS_NO_MEMORY);
  }
  if (spec.class_flags) {
    const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, spec.class_flags);
    status |= kv_sn_entity_class_set_attrib(c, KI_ENTITY_CLASS_ATTR_FLAGS, &flags);
  }
  if (!KI_FAILED(status) && spec.element.tag) status |= declare_element(spec);
  if (!KI_FAILED(status) && spec.start) status |= spec.start(slot, c);
  if (KI_FAILED(status)) {
    kv_sn_entity_class_destroy(c);  // with its list
    slot->data[k] = nullptr;
    slot->classes[k] = nullptr;
    slot->specs[k] = nullptr;
  }
  return status;
}

}  // namespace

KvSnTypeSlot *kv_sn_type_slot(const KvSnTypeModule &module) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->*module.slot : nullptr;
}

KtEntityClassRecord *kv_sn_type_class(const KvSnTypeModule &module, int index) noexcept {
  KvSnTypeSlot *s = kv_sn_type_slot(module);
  return s && index >= 0 && index < 2 ? s->classes[index] : nullptr;
}

KtStatus kv_sn_type_module_initialise(const KvSnTypeModule &module) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->*module.slot) return KI_STATUS_BAD_ARGUMENT;
  auto *slot = kv_sn_record_new<KvSnTypeSlot>();
  if (!slot) return KI_STATUS_NO_MEMORY;
  v->*module.slot = slot;
  KtStatus status = KI_STATUS_OK;
  for (int k = 0; k < 2 && module.specs[k] && !KI_FAILED(status); ++k) status |= make_type(slot, k, *module.specs[k]);
  if (KI_FAILED(status)) {
    // A class made before the failing one stops too; its class stays with the tree.
    if (slot->specs[0] && slot->specs[0]->stop) slot->specs[0]->stop(slot);
    KiDeallocate(slot);
    v->*module.slot = nullptr;
  }
  return status;
}

KtStatus kv_sn_type_module_purge(const KvSnTypeModule &module) noexcept {
  KvSnTypeSlot *s = kv_sn_type_slot(module);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList list : s->data)
    if (list) status |= KiFreeListPurge(list);
  return status;
}

KtStatus kv_sn_type_module_terminate(const KvSnTypeModule &module) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnTypeSlot *s = v ? v->*module.slot : nullptr;
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (int k = 1; k >= 0; --k)
    if (s->specs[k] && s->specs[k]->stop) status |= s->specs[k]->stop(s);
  KiDeallocate(s);
  v->*module.slot = nullptr;
  return status;
}

KtStatus kv_sn_type_module_update(const KvSnTypeModule &module) noexcept {
  KvSnTypeSlot *s = kv_sn_type_slot(module);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (int k = 0; k < 2 && !KI_FAILED(status); ++k)
    if (s->specs[k] && s->specs[k]->update) status |= s->specs[k]->update(s);
  return status;
}

void *kv_sn_type_data_new(const KtEntityClassRecord *entity_class, size_t size) noexcept {
  if (!entity_class || !entity_class->type_data) return nullptr;
  void *data = KiFreeListAllocate(entity_class->type_data);
  if (data) std::memset(data, 0, size);
  return data;
}

KtStatus kv_sn_type_data_free(const KtEntityClassRecord *entity_class, void *data) noexcept {
  if (!data) return KI_STATUS_OK;
  if (!entity_class || !entity_class->type_data) return KI_STATUS_BAD_ARGUMENT;
  return KiFreeListDeallocate(entity_class->type_data, data);
}

KtEntity kv_sn_type_entity_create(const char *name, KtEntityClassRecord *entity_class, void *data) noexcept {
  if (!entity_class || !data) return nullptr;
  KtEntity e = kv_sn_entity_create(name, entity_class, data);
  if (e) return e;
  auto destroy = kv_sn_callback<KtEntityDestroyFunc>(entity_class, kDestroy);
  if (destroy)
    destroy(nullptr, data, KV_SN_DESTROY_DISCARD);
  else
    kv_sn_type_data_free(entity_class, data);
  return nullptr;
}

KtStatus kv_sn_type_check_value(KtNat32 variable, const KtData *value, KtNat32 expected) noexcept {
  if (value && value->type == expected) return KI_STATUS_OK;
  kv_sn_session_output_message(nullptr, "KiEntitySetVariable(): Bad type (%u) expected %u for variable 0x%x\n",
                               value ? value->type : 0u, expected, variable);
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_type_answer(KtNat32 variable, KtData *out, const KtData &value) noexcept {
  if (kv_sn_type_probe(variable)) return KI_STATUS_OK;
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = value;
  return KI_STATUS_OK;
}
