/*
** The data dictionary of standard parameter definitions (uids 10001 up):
** one record in the module state, made empty by the first
** KiDataDictionaryGet and filled once by KiDataDictionaryAdd with a
** prototype of class KI_SHADER_CLASS_DICTIONARY that is registered
** nowhere. System services reach the look-ups as the call-backs
** KI_CALL_BACK_SHADERDB_DICTIONARY_FIND and _GET.
**
** The dictionary owns every definition of its prototype, standard ones
** included. It lives until the module terminates.
*/
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

void kv_db_dictionary_terminate(KvDbState *s) noexcept {
  if (s->dictionary) KiDataDictionaryDestroy(s->dictionary);
  s->dictionary = nullptr;
}

extern "C" {

// Every caller gets the one dictionary; the kind of later calls is not looked at.
void *KiDataDictionaryGet(KtInt32 kind) noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return nullptr;
  if (!s->dictionary) {
    auto *d = static_cast<KvDbDictionary *>(KiAllocate(sizeof(KvDbDictionary)));
    if (!d) return nullptr;  // the next call tries again
    *d = {nullptr, kind};
    s->dictionary = d;
  }
  return s->dictionary;
}

KtStatus KiDataDictionaryAdd(void *dictionary, KtHistory identity, KtCollection parameters,
                             KtCollection histories) noexcept {
  auto *d = static_cast<KvDbDictionary *>(dictionary);
  if (!d) return KV_DB_INVALID;
  if (d->prototype) return KI_STATUS_NOT_SUPPORTED;
  KtShaderPrototype p = KiShaderPrototypeCreateInstance();
  if (!p) return KI_STATUS_NO_MEMORY;
  p->class_id = KI_SHADER_CLASS_DICTIONARY;
  p->identity = identity;
  p->parameters = parameters;
  p->histories = histories;
  KtStatus status = KiShaderPrototypeCreateInterfaces(p);
  if (KI_FAILED(status)) {  // the caller keeps what it handed over
    p->identity = nullptr;
    p->parameters = p->histories = nullptr;
    kv_db_shader_prototype_destroy(p);
    return status;
  }
  d->prototype = p;
  return status;
}

KtStatus KiDataDictionaryFindDefinition(void *dictionary, KtNat32 uid, KtParameterDef *definition) noexcept {
  if (!definition) return KV_DB_INVALID;
  *definition = nullptr;
  auto *d = static_cast<KvDbDictionary *>(dictionary);
  KtCollection list = d && d->prototype && d->prototype->current ? d->prototype->current->args : nullptr;
  if (!list) return KI_STATUS_OK;
  KtData key = kv_cell_nat32(uid);
  void *found = nullptr;
  KtStatus status = KiCollectionSearchBy(list, KI_INDEX_ID, &key, KI_SEARCH_EXACT, nullptr, &found);
  *definition = static_cast<KtParameterDef>(found);
  return status;
}

KtStatus KiDataDictionaryFindHistory(void *, KtNat32, KtParameterHistory *history) noexcept {
  if (history) *history = nullptr;
  return KI_STATUS_OK;
}

// The module forgets its own dictionary when it is destroyed early, so the
// next KiDataDictionaryGet makes a fresh one.
void KiDataDictionaryDestroy(void *dictionary) noexcept {
  auto *d = static_cast<KvDbDictionary *>(dictionary);
  if (!d) return;
  if (d->prototype) kv_db_prototype_destroy_all(d->prototype);
  KvDbState *s = kv_db_state();
  if (s && s->dictionary == d) s->dictionary = nullptr;
  KiDeallocate(d);
}

KtShaderPrototype KvDataDictionaryGetShaderProto(void *dictionary) noexcept {
  return dictionary ? static_cast<KvDbDictionary *>(dictionary)->prototype : nullptr;
}

}  // extern "C"
