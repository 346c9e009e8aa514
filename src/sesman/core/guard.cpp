/*
** The interface guard of the session manager's public functions and the
** life of the module record that holds it.
**
** Every public function enters through kv_sn_func_begin(key, object) and
** leaves through kv_sn_func_end. One descriptor exists per key (the
** caller's module id) in a table of 211 buckets, and one per (key, object)
** hung from the key's descriptor, newest first. Nested calls are counted,
** never refused: a call is refused only when no descriptor can be made, or
** when the module record (and so the table) does not exist.
**
** No lock: public functions run on one thread at a time (the application's,
** or the render queue's while it updates a session view). A descriptor is
** active exactly while its nesting is above zero; every end has its begin.
*/
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ki/entity_core.h"
#include "ki/memory.h"
#include "sesman/core/sesman_private.h"

KtSesmanVars *kv_sn_vars_static = nullptr;

namespace {

constexpr KtNat32 kGuardBuckets = 211;
constexpr KtNat32 kActive = 0x1u;
constexpr KtNat32 kReported = 0x1000000u;

}  // namespace

struct KvSnGuardDescriptor {
  KtNat32 key;
  uintptr_t object;  // null for the key's own descriptor; an action id is no address
  KtInt32 nesting;
  KtNat32 flags;
  KvSnGuardDescriptor *next;
};

namespace {

KvSnGuardDescriptor *make_descriptor(KtSesmanVars *v, KtNat32 key, uintptr_t object) noexcept {
  auto *d = static_cast<KvSnGuardDescriptor *>(KiFreeListAllocate(v->guard_descriptors));
  if (!d) return nullptr;
  *d = {key, object, 0, 0, nullptr};
  return d;
}

// Reported once per descriptor; always when there is none.
KvSnGuardDescriptor *refuse(KvSnGuardDescriptor *d) noexcept {
  if (d && (d->flags & kReported)) return nullptr;
  if (d) d->flags |= kReported;
  char text[128];
  std::snprintf(text, sizeof text, "kv_sn_func_begin(%d:%d): %s", d ? int(d->key) : 0, d ? int(d->object) : 0,
                "Function lookup failed");
  kv_sn_session_output_message(nullptr, "%s\n", text);
  return nullptr;
}

}  // namespace

KvSnGuardDescriptor *kv_sn_func_begin(KtNat32 key, uintptr_t object) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->guard_table) return nullptr;  // before initialise or after terminate
  auto *own = static_cast<KvSnGuardDescriptor *>(KiHashTableExtractRecord(v->guard_table, key));
  if (!own) {
    own = make_descriptor(v, key, 0);
    if (!own) return refuse(nullptr);
    if (KiHashTableStoreRecord(v->guard_table, key, own) != KI_STATUS_OK) {
      KiFreeListDeallocate(v->guard_descriptors, own);
      return refuse(nullptr);
    }
  }
  assert(own->key == key && own->object == 0 && "the table holds each key's own descriptor");
  KvSnGuardDescriptor *d = own;
  if (object) {
    d = own->next;
    while (d && d->object != object) d = d->next;
    if (!d) {
      d = make_descriptor(v, key, object);
      if (!d) return refuse(own);
      d->next = own->next;
      own->next = d;
    }
  }
  assert(d->nesting >= 0 && bool(d->flags & kActive) == (d->nesting > 0));
  if (d->nesting == 0) d->flags = (d->flags | kActive) & ~kReported;
  ++d->nesting;
  return d;
}

KtStatus kv_sn_func_end(KvSnGuardDescriptor *d) noexcept {
  if (!d) return KI_STATUS_FAIL;
  assert(d->nesting > 0 && (d->flags & kActive) && "an end without its begin");
  if (d->nesting-- == 1) d->flags &= ~kActive;
  return KI_STATUS_OK;
}

KtInt32 kv_sn_func_nesting(KtNat32 key, uintptr_t object) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->guard_table) return -1;
  auto *d = static_cast<KvSnGuardDescriptor *>(KiHashTableExtractRecord(v->guard_table, key));
  if (d && object) {
    d = d->next;
    while (d && d->object != object) d = d->next;
  }
  return d ? d->nesting : -1;
}

// ---- the module record ----

KtStatus kv_sn_vars_initialise() noexcept {
  auto *v = kv_sn_record_new<KtSesmanVars>();
  if (!v) return KI_STATUS_NO_MEMORY;
  v->version = 0x8030300u;
  v->deferred_read = 1;
  v->write_options = 3;
  v->guard_descriptors = KiFreeListCreate(KI_FREE_LIST_SESMAN_GUARD, sizeof(KvSnGuardDescriptor));
  v->guard_table = KiHashTableCreate(kGuardBuckets);
  if (!v->guard_descriptors || !v->guard_table) {
    if (v->guard_descriptors) KiFreeListDestroy(v->guard_descriptors);
    if (v->guard_table) KiHashTableDestroy(v->guard_table);
    KiDeallocate(v);
    return KI_STATUS_NO_MEMORY;
  }
  kv_sn_vars_static = v;
  return KI_STATUS_OK;
}

KtStatus kv_sn_vars_purge() noexcept { return KI_STATUS_OK; }

KtStatus kv_sn_vars_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_OK;
  if ((v->state & KI_SESMAN_STATE_SHUTDOWN_HOOK) && v->shutdown_hook) v->shutdown_hook();
  v->state &= ~KI_SESMAN_STATE_SHUTDOWN_HOOK;
  // Descriptors are free-list blocks: destroying the list frees them all.
  KiHashTableDestroy(v->guard_table);
  KiFreeListDestroy(v->guard_descriptors);
  KiDeallocate(v->data_directory);
  KiDeallocate(v->locale);
  KiDeallocate(v->shader_file);  // the table-file control's copy
  KiDeallocate(v);
  kv_sn_vars_static = nullptr;
  return KI_STATUS_OK;
}
