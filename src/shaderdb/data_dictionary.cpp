/*
** The data dictionary of standard parameter definitions (uids 10001 up):
** one record in the module state, made empty by the first
** KiDataDictionaryGet and filled once by KiDataDictionaryAdd with a
** prototype of class KI_SHADER_CLASS_DICTIONARY that is registered
** nowhere. System services reach the look-ups as the call-backs
** KI_CALL_BACK_SHADERDB_DICTIONARY_FIND and _GET.
**
** The dictionary owns every definition of its prototype, standard ones
** included. It lives until the module terminates: registered shaders may
** share its standard definitions, so the module's own dictionary destroyed
** early once it has lent one is only forgotten (the next KiDataDictionaryGet
** makes a fresh one) and freed at module end, after the shaders.
*/
#include "ki/memory.h"
#include "shaderdb/shaderdb_private.h"

namespace {

void destroy_record(KvDbDictionary *d) noexcept {
  if (d->prototype) kv_db_prototype_destroy_all(d->prototype);
  KiDeallocate(d);
}

}  // namespace

void kv_db_dictionary_lend(void *dictionary) noexcept {
  if (dictionary) static_cast<KvDbDictionary *>(dictionary)->lent = 1;
}

void kv_db_dictionary_terminate(KvDbState *s) noexcept {
  if (s->dictionary) destroy_record(s->dictionary);
  s->dictionary = nullptr;
  while (KvDbDictionary *d = s->retired_dictionaries) {
    s->retired_dictionaries = d->retired_next;
    destroy_record(d);
  }
}

extern "C" {

// Every caller gets the one dictionary; the kind of later calls is not looked at.
void *KiDataDictionaryGet(KtInt32 kind) noexcept {
  KvDbState *s = kv_db_state();
  if (!s) return nullptr;
  if (!s->dictionary) {
    auto *d = static_cast<KvDbDictionary *>(KiAllocate(sizeof(KvDbDictionary)));
    if (!d) return nullptr;  // the next call tries again
    *d = {nullptr, kind, 0, nullptr};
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

void KiDataDictionaryDestroy(void *dictionary) noexcept {
  auto *d = static_cast<KvDbDictionary *>(dictionary);
  if (!d) return;
  KvDbState *s = kv_db_state();
  if (s && s->dictionary == d) s->dictionary = nullptr;
  if (s && d->lent) {  // its definitions are in use: retired, not freed
    d->retired_next = s->retired_dictionaries;
    s->retired_dictionaries = d;
    return;
  }
  destroy_record(d);
}

KtShaderPrototype KvDataDictionaryGetShaderProto(void *dictionary) noexcept {
  return dictionary ? static_cast<KvDbDictionary *>(dictionary)->prototype : nullptr;
}

}  // extern "C"
