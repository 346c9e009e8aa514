/*
** The archive forms of two entity types that entity trees on disk need
** now: a directory's children as the "Directory" element (one "Entity"
** element per child, in order), and the type data of the class "unknown",
** which keeps the archived class name of an item whose class this engine
** lacks, so that the item is written back under that name. In legacy
** object streams a directory keeps its count of children and each child
** as a nested entity object.
**
** Runs on the thread of the archive read or write.
*/
#include <cstring>

#include "ki/data_object.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/types_archive.h"
#include "sesman/types/types_private.h"

namespace {

constexpr KtNat32 kElementVersion = 0x1000000u;

struct UnknownData {
  char *class_name;
};

KtStatus unknown_destroy(KtEntity, void *data, KtNat32) noexcept {
  auto *u = static_cast<UnknownData *>(data);
  if (u) KiDeallocate(u->class_name);
  KiDeallocate(u);
  return KI_STATUS_OK;
}

KtFreeList directory_list() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->dir && v->dir->classes[0] ? v->dir->classes[0]->type_data : nullptr;
}

KtStatus directory_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *d = static_cast<KvSnDirectory *>(object);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAWriteStartElement(writer, KI_TAG_SESMAN_DIRECTORY, attributes);
  for (KtEntity c = d->first; c && !KI_FAILED(status); c = c->next)
    status |= KvKVAInterpreterWrite(KI_TAG_SESMAN_ENTITY, writer, 0, 0, c);
  return status;
}

KtStatus directory_push(KcTagStackElement *element) {
  KtFreeList list = directory_list();
  auto *d = list ? static_cast<KvSnDirectory *>(KiFreeListAllocate(list)) : nullptr;
  if (!d) return KI_STATUS_NO_MEMORY;
  *d = {nullptr, nullptr, nullptr, 0};
  return KvKVAReadStackSetData(element, d);
}

void directory_discard(KvSnDirectory *d) noexcept {
  for (KtEntity c = d->first; c;) {
    KtEntity next = c->next;
    c->parent = c->previous = c->next = nullptr;
    kv_sn_entity_discard(c);
    c = next;
  }
  KiFreeListDeallocate(directory_list(), d);
}

// The children read are the entities of the element, in order; each has
// the directory's handle as its parent already (the enclosing entity).
KtStatus directory_pop(KcTagStackElement *element, KtStatus status) {
  auto *d = static_cast<KvSnDirectory *>(KvKVAReadStackGetData(element));
  if (!d) return KI_STATUS_FAIL;
  KvKVAReadStackSetData(element, nullptr);
  _gref *list = KvKVAReadStackGetSubElements(element);
  if (list) {
    _gref *node = list;
    do {
      node = node->next;
      auto *child = static_cast<KtKVAChild *>(node->item);
      if (!child || !child->object || child->tag != KI_TAG_SESMAN_ENTITY) continue;
      auto c = static_cast<KtEntity>(child->object);
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      c->previous = d->last;
      c->next = nullptr;
      (d->last ? d->last->next : d->first) = c;
      d->last = c;
    } while (node != list);
  }
  if (!KI_FAILED(status)) status |= KvKVAReadStackReturn(element, d);
  if (KI_FAILED(status)) directory_discard(d);
  return status;
}

KtStatus directory_destroy(_KtKVAObject *record) {
  auto *d = static_cast<KvSnDirectory *>(record ? record->object : nullptr);
  if (d) directory_discard(d);
  return KI_STATUS_OK;
}

// The object-stream form: the number of children, then each as a nested
// entity object. A child read names the directory's handle its parent.
KtStatus directory_save(KtEntity, void *data, _KtStream *stream) noexcept {
  auto *d = static_cast<KvSnDirectory *>(data);
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 count = 0;
  for (KtEntity c = d->first; c; c = c->next) ++count;
  KtStatus status = KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  for (KtEntity c = d->first; c && !KI_FAILED(status); c = c->next) status |= kv_sn_entity_encode(c, stream);
  return status;
}

KtStatus directory_restore(KtEntity, void *, _KtStream *stream, void **out) noexcept {
  KtFreeList list = directory_list();
  auto *d = list ? static_cast<KvSnDirectory *>(KiFreeListAllocate(list)) : nullptr;
  if (!d || !out) return KI_STATUS_NO_MEMORY;
  *d = {nullptr, nullptr, nullptr, 0};
  KtNat32 count = 0;
  // Each child is read before the next count is trusted: a damaged count
  // runs out of stream, never out of memory.
  KtStatus status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &count, stream);
  for (KtNat32 k = 0; k < count && !KI_FAILED(status); ++k) {
    KtEntity c = nullptr;
    status |= kv_sn_entity_decode(&c, stream);
    if (KI_FAILED(status) || !c) continue;
    c->previous = d->last;
    c->next = nullptr;
    (d->last ? d->last->next : d->first) = c;
    d->last = c;
  }
  if (KI_FAILED(status)) {
    directory_discard(d);
    return status;
  }
  *out = d;
  return status;
}

}  // namespace

KtStatus kv_sn_dir_archive_initialise(KtEntityClassRecord *directory) noexcept {
  KtStatus status = kv_sn_entity_class_init_tag(directory, KI_TAG_SESMAN_DIRECTORY);
  status |= kv_sn_entity_class_set_callback(directory, KI_ENTITY_CALLBACK_SAVE, reinterpret_cast<void *>(&directory_save));
  status |= kv_sn_entity_class_set_callback(directory, KI_ENTITY_CALLBACK_RESTORE,
                                            reinterpret_cast<void *>(&directory_restore));
  if (!KvKVAInterpreterDeclare(KI_TAG_SESMAN_DIRECTORY, "Directory", kElementVersion, directory_push, directory_pop,
                               directory_write, directory_destroy, nullptr, nullptr, nullptr) &&
      !KvKVAInterpreterGet(KI_TAG_SESMAN_DIRECTORY))
    status |= KI_STATUS_NO_MEMORY;
  status |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_ENTITY_ITEM, KI_TAG_SESMAN_DIRECTORY);
  status |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_DIRECTORY, KI_TAG_SESMAN_ENTITY);
  return status;
}

void *kv_sn_unknown_create(const char *class_name) noexcept {
  KtEntityClassRecord *c = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_UNKNOWN);
  if (!c || !class_name) return nullptr;
  // The unknown class frees what it keeps; its own layer sets nothing else yet.
  kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&unknown_destroy));
  kv_sn_entity_class_init_tag(c, KI_TAG_SESMAN_UNKNOWN_ENTITY);
  auto *u = static_cast<UnknownData *>(KiAllocate(sizeof(UnknownData)));
  const size_t n = std::strlen(class_name) + 1;
  char *copy = u ? static_cast<char *>(KiAllocate(n)) : nullptr;
  if (!copy) {
    KiDeallocate(u);
    return nullptr;
  }
  std::memcpy(copy, class_name, n);
  u->class_name = copy;
  return u;
}

const char *kv_sn_unknown_get_class(const void *data) noexcept {
  return data ? static_cast<const UnknownData *>(data)->class_name : nullptr;
}
