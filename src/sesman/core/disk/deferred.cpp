/*
** The defio sub-module: the state of entity reads and writes (the disk
** slot), the deferred-read proxies, and the taking of an item's content
** once it is read; and the journ sub-module, whose journal forms are empty
** in this system. Its start also declares the archive elements of
** entities, which need the object I/O manager and the archive
** module running (both start before the session manager).
**
** A proxy records where an item's children lie in an archive and holds its
** data source; completing it reads them with KvKVAReadChildren, on the
** thread of the operation that first needs the item. A read that fails
** leaves an entity of the class "unknown" (message 107, once).
*/
#include "ki/control.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/types_archive.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

// A child record of a read with what it still holds (the reader's records).
void child_destroy(void *item) {
  auto *child = static_cast<KtKVAChild *>(item);
  if (!child) return;
  _KtKVAObject record{child->tag, child->object};
  if (child->object && child->tag != KI_KVA_TAG_NONE) KiKVAObjectDestroy(&record);
  KiDeallocate(child);
}

KtStatus read_proxy(KtEntityItem *i, KvSnDeferredProxy *p) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  const KvSsControlSwitch sealed(KI_CONTROL_SHADERDB_ALLOW_SEALED, kv_cell_boolean(1));
  const KvSsControlSwitch quiet(KI_CONTROL_SHADERDB_WARNING_LEVEL, kv_cell_word(KI_TYPE_BITFIELD, 0));
  const KtNat32 flags = t->read_flags;
  t->read_flags |= KV_SN_READ_NO_DESTROY_NOTICES | KV_SN_READ_NO_TREE_NOTICES;
  // Entities among the children take the handle being completed as their
  // parent, as they would have in the read that deferred them.
  KvSnDiskSlot *d = kv_sn_disk();
  const KtEntity reading = d->reading;
  const KtEntity h = d->completing ? d->completing : (i->handles ? i->handles->entity : nullptr);
  const KtNat32 state = h ? h->state : 0;
  d->reading = h;
  if (h) h->state = KV_SN_READ_STATE_ITEM;  // its item is the one being read
  _gref *list = nullptr;
  KtStatus status = KvKVAReadChildren(p->source, p->address, 1, &list);
  if (h) h->state = state;
  d->reading = reading;
  t->read_flags = (t->read_flags & ~(KV_SN_READ_NO_DESTROY_NOTICES | KV_SN_READ_NO_TREE_NOTICES)) |
                  (flags & (KV_SN_READ_NO_DESTROY_NOTICES | KV_SN_READ_NO_TREE_NOTICES));
  if (list) {
    _gref *node = list;
    do {
      node = node->next;
      auto *child = static_cast<KtKVAChild *>(node->item);
      if (!child || !child->object || child->tag == KI_KVA_TAG_NONE) continue;
      if (!i->data && child->tag == i->entity_class->archive_tag) {
        i->data = child->object;
        child->tag = KI_KVA_TAG_NONE;
        child->object = nullptr;
      } else if (kv_sn_item_take_child(i, child) != KI_STATUS_OK) {
        status |= KI_STATUS_FAIL;  // neither type data nor user data
      }
    } while (node != list);
    KiGenericReferenceDestroy(list, child_destroy);
  }
  if (!i->data) status |= KI_STATUS_FAIL;
  return status;
}

}  // namespace

KvSnDiskSlot *kv_sn_disk() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KvSnDiskSlot *>(v->defio) : nullptr;
}

KtStatus kv_sn_defio_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->defio) return KI_STATUS_BAD_ARGUMENT;
  auto *d = kv_sn_record_new<KvSnDiskSlot>();
  if (!d) return KI_STATUS_NO_MEMORY;
  d->proxies = KiFreeListCreate(KI_FREE_LIST_SESMAN_DEFERRED, sizeof(KvSnDeferredProxy));
  if (!d->proxies) {
    KiDeallocate(d);
    return KI_STATUS_NO_MEMORY;
  }
  v->defio = d;
  // The entity elements and objects come with the tree's reading and writing.
  return kv_sn_entity_declare_elements() | kv_sn_entity_declare_objects();
}

KtStatus kv_sn_defio_purge() noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  return d ? KiFreeListPurge(d->proxies) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_defio_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnDiskSlot *d = kv_sn_disk();
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KiFreeListDestroy(d->proxies);
  KiDeallocate(d->restore_name);
  KiDeallocate(d->base_path);
  KiDeallocate(d);
  v->defio = nullptr;
  return KI_STATUS_OK;
}

KvSnDeferredProxy *kv_sn_defio_proxy_data_create() noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  auto *p = d ? static_cast<KvSnDeferredProxy *>(KiFreeListAllocate(d->proxies)) : nullptr;
  if (p) *p = KvSnDeferredProxy{nullptr, nullptr};
  return p;
}

KtStatus kv_sn_defio_proxy_data_destroy(KvSnDeferredProxy *p) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!p || !d) return KI_STATUS_BAD_ARGUMENT;
  KvKVAAddressDestroy(p->address);
  if (p->source) KvKVADataSourceRelease(p->source);
  return KiFreeListDeallocate(d->proxies, p);
}

KtStatus kv_sn_defio_proxy_remove_from_entity_item(KtEntityItem *i) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!i || !i->deferred || !d) return KI_STATUS_OK;
  auto *p = static_cast<KvSnDeferredProxy *>(i->deferred);
  i->deferred = nullptr;  // nested calls see nothing pending
  const KtStatus status = read_proxy(i, p);
  kv_sn_defio_proxy_data_destroy(p);
  if (!KI_FAILED(status)) return KI_STATUS_OK;
  KtEntity h = d->completing ? d->completing : (i->handles ? i->handles->entity : nullptr);
  kv_sn_entity_notify(KI_NOTIFY_WARNING, KV_SN_MSG_READ_FAILED, kv_sn_entity_printable(h));
  auto destroy = kv_sn_callback<KtEntityDestroyFunc>(i->entity_class, kDestroy);
  if (destroy && i->data) destroy(h, i->data, 1);
  i->data = kv_sn_unknown_create(i->entity_class->name);
  if (KtEntityClassRecord *unknown = kv_sn_entity_type_get_class(KI_ENTITY_TYPE_UNKNOWN)) i->entity_class = unknown;
  return status;
}

KtStatus kv_sn_defio_proxy_remove(KtEntity e) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!e || !e->item || !e->item->deferred || !d) return KI_STATUS_OK;
  const KtEntity previous = d->completing;
  d->completing = e;
  const KtStatus status = kv_sn_defio_proxy_remove_from_entity_item(e->item);
  d->completing = previous;
  return status;
}

KtStatus kv_sn_journ_initialise() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_journ_purge() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_journ_terminate() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_journal_gstring(const char *) noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_journal_entity_type(KtNat32) noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_journal_mask(const void *) noexcept { return KI_STATUS_OK; }
