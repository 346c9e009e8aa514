/*
** The constraint-type registry: a collection "ParamConstraintTypes" of
** constraint types (KI_KIND_CONSTRAINT_TYPE) looked up by id, and the one slot in which
** a new type is built before it is committed to the registry.
**
** System services register their built-in types at initialise; the shader
** database and plug-ins add theirs later, one at a time. A handful of
** types, looked up by bisection of the id index. Neither the registry nor
** the slot is locked: types are registered from one thread while modules
** start. Both records live from system-services initialise to terminate.
*/
#include <cassert>
#include <cstring>

#include "ki/collection.h"
#include "ki/constraint.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/values/params_private.h"
#include "system/system_private.h"

namespace {

KtCollection registry = nullptr;           // made at the first commit
KtParamConstraintType pending = nullptr;   // the type under construction

void report(KtInt32 number, bool with_value, KtNat32 value) {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SYSTEM);
  if (with_value) KiDiagnosticNat32(value);
  KiDiagnosticEnd();
}

// A slot that cannot take a new type: one is pending, or no system.
bool slot_busy() { return pending || !kv_ss_system_exists(); }

KtStatus refuse_taken(KtNat32 id) {
  report(KV_SS_MSG_CONSTRAINT_TYPE_TAKEN, true, id);
  return KI_STATUS_BAD_ARGUMENT;
}

KtStatus start(const _KtParamConstraintType &model) {
  auto *t = static_cast<KtParamConstraintType>(KiAllocate(sizeof(_KtParamConstraintType)));
  if (!t) return KI_STATUS_NO_MEMORY;
  *t = model;
  pending = t;
  return KI_STATUS_OK;
}

KtStatus destroy_type(void *element, KtNat32) {
  KiDeallocate(element);
  return KI_STATUS_OK;
}

}  // namespace

KtParamConstraintType kv_ss_const_type_get(KtNat32 id) noexcept {
  if (!registry) return nullptr;
  KtNat32 count = 0;
  if (KiCollectionGetCount(registry, KI_INDEX_ID, &count) != KI_STATUS_OK || count == 0) return nullptr;
  KtData key{};
  key.type = KI_TYPE_NAT32;
  key.value.n32 = id;
  void *found = nullptr;
  KiCollectionSearchBy(registry, KI_INDEX_ID, &key, KI_SEARCH_EXACT, nullptr, &found);
  return static_cast<KtParamConstraintType>(found);
}

KtStatus KiParamConstraintTypeCreate(KtNat32 id) noexcept {
  if (slot_busy()) return KI_STATUS_BAD_ARGUMENT;
  if (kv_ss_const_type_get(id)) return refuse_taken(id);
  _KtParamConstraintType model{};
  model.tag = KI_KIND_CONSTRAINT_TYPE;
  model.id = id;
  return start(model);
}

KtStatus KiParamConstraintTypeClone(KtNat32 new_id, KtNat32 existing_id) noexcept {
  if (slot_busy() || !registry) return KI_STATUS_BAD_ARGUMENT;
  if (kv_ss_const_type_get(new_id)) return refuse_taken(new_id);
  KtParamConstraintType existing = kv_ss_const_type_get(existing_id);
  if (!existing) {
    report(KV_SS_MSG_CONSTRAINT_TYPE_UNKNOWN, true, existing_id);
    return KI_STATUS_BAD_ARGUMENT;
  }
  _KtParamConstraintType model = *existing;
  model.id = new_id;
  return start(model);
}

KtStatus KiParamConstraintTypeSetFunc(KtNat32 operation, KtFunc function) noexcept {
  if (!pending) return KI_STATUS_BAD_ARGUMENT;
  switch (operation) {
    case KI_PARAM_CONSTRAINT_OP_CHECK: pending->check = reinterpret_cast<KtParamConstraintCheckFunc>(function); break;
    case KI_PARAM_CONSTRAINT_OP_PREPARE: pending->prepare = reinterpret_cast<KtParamConstraintPrepareFunc>(function); break;
    case KI_PARAM_CONSTRAINT_OP_CREATE: pending->create = reinterpret_cast<KtParamConstraintCreateFunc>(function); break;
    case KI_PARAM_CONSTRAINT_OP_DESTROY: pending->destroy = reinterpret_cast<KtParamConstraintDestroyFunc>(function); break;
    case KI_PARAM_CONSTRAINT_OP_ENQUIRE: pending->enquire = reinterpret_cast<KtParamConstraintEnquireFunc>(function); break;
    case KI_PARAM_CONSTRAINT_OP_MODIFY: pending->modify = reinterpret_cast<KtParamConstraintModifyFunc>(function); break;
    case KI_PARAM_CONSTRAINT_OP_TEXT: pending->text = reinterpret_cast<KtParamConstraintTextFunc>(function); break;
    case KI_PARAM_CONSTRAINT_OP_COMPARE: pending->compare = reinterpret_cast<KtParamConstraintCompareFunc>(function); break;
    default:
      report(KV_SS_MSG_CONSTRAINT_TYPE_OPERATION, true, operation);
      return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

// The slot is emptied only when the type is in the registry; a refused
// type stays under construction for its builder to complete.
KtStatus KiParamConstraintTypeCommit(void) noexcept {
  if (!pending) return KI_STATUS_BAD_ARGUMENT;
  if (!pending->create || !pending->check) {
    report(KV_SS_MSG_CONSTRAINT_TYPE_INCOMPLETE, false, 0);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (!registry && !(registry = KiCollectionCreate("ParamConstraintTypes"))) return KI_STATUS_NO_MEMORY;
  // Ids are unique in the registry, or look-ups would pick one at random.
  if (kv_ss_const_type_get(pending->id)) return refuse_taken(pending->id);
  KtStatus status = KiCollectionAddElement(registry, pending);
  if (status == KI_STATUS_OK) pending = nullptr;
  return status;
}

KtStatus kv_ss_init_const_type() noexcept {
  if (registry) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (const KvBuiltinConstraintType *b = kv_ss_builtin_constraint_types; b->id; ++b) {
    KtStatus s = b->clone_of ? KiParamConstraintTypeClone(b->id, b->clone_of) : KiParamConstraintTypeCreate(b->id);
    for (KtNat32 op = 0; s == KI_STATUS_OK && op < KI_PARAM_CONSTRAINT_OP_COUNT; ++op)
      if (b->functions[op]) s = KiParamConstraintTypeSetFunc(op, b->functions[op]);
    if (s == KI_STATUS_OK) s = KiParamConstraintTypeCommit();
    if (s != KI_STATUS_OK && pending) {  // leave the slot free for the next one
      KiDeallocate(pending);
      pending = nullptr;
    }
    status |= s;
  }
  return status;
}

KtStatus kv_ss_term_const_type() noexcept {
  KtStatus status = KI_STATUS_OK;
  if (registry) status = KiCollectionDestroy(registry, destroy_type);
  registry = nullptr;
  KiDeallocate(pending);
  pending = nullptr;
  return status;
}
