/*
** The context registry: every module's main state record under its module
** id, and the per-thread tables through which KiContext answers each thread
** its own records.
**
** A table is a count and an array of record pointers indexed by module id.
** The main table lives in the registry and only its array moves when a
** large id makes it grow, so the pointer each thread keeps under the
** context key stays valid. The main thread's key value is the main table; a
** worker's is a table of copies made by the copy call-backs (KiContextCopy),
** the render thread's a table of the main records themselves. KiContext
** reads the key only while threads are active, so single-threaded use costs
** one flag test and one indexed load. Ids at or past a table's count answer
** null.
**
** Registration is for module start-up and shut-down and takes no lock; the
** making and dropping of thread tables are serialised by the cloning lock.
*/
#include <assert.h>
#include <string.h>

#include "ki/context.h"
#include "system/system_private.h"

namespace {

constexpr KtNat32 kInitialSize = 50;
constexpr KtNat32 kLargestModule = 0xFFFF;   // module ids fill 16 bits

struct ContextTable {
  size_t count;
  void **entries;   // count pointers
};

// Fields in the documented order.
struct ContextRegistration {
  KtNat32 module;
  void *context;
  KtContextCopyFunc copy;
  KtContextDestroyFunc destroy;
  KtContextUpdateFunc update;   // kept, never called
  ContextRegistration *next;
  ContextRegistration *previous;
};

// Invariant: every registration's id is below main.count, and a thread's
// table holds size + 1 >= main.count entries, so every registered id indexes
// every table.
struct ContextRegistry {
  ContextRegistration *first;
  ContextRegistration *last;
  ContextTable main;
  KtNat32 size;
  KtLock clone_lock;
  KtThreadKey key;   // per thread: its ContextTable
};

ContextRegistry *registry = nullptr;

ContextRegistration *ct_find(ContextRegistry *r, KtNat32 module) noexcept {
  for (ContextRegistration *g = r->first; g; g = g->next)
    if (g->module == module) return g;
  return nullptr;
}

ContextTable *ct_own_table(ContextRegistry *r) noexcept {
  return static_cast<ContextTable *>(KiThreadDebugTSDGet(r->key));
}

// A new, empty table for the calling thread, set as its key value. A thread
// that has one already is refused: on the main thread (or any thread while
// no thread of the layer runs, when all share the main thread's value) a
// new table would replace the main one.
KtStatus ct_thread_table_create(ContextRegistry *r, const char *function, ContextTable **out) noexcept {
  *out = nullptr;
  if (ct_own_table(r)) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, function);
    return KI_STATUS_BAD_ARGUMENT;
  }
  size_t count = size_t{r->size} + 1;
  assert(count >= r->main.count);
  auto *t = static_cast<ContextTable *>(KiAllocate(sizeof(ContextTable) + count * sizeof(void *)));
  if (!t) {
    KiDiagnosticBegin(KI_STATUS_NO_MEMORY, KV_SS_MSG_CONTEXT_NO_MEMORY, KI_MODULE_SYSTEM);
    KiDiagnosticEnd();
    return KI_STATUS_NO_MEMORY;
  }
  t->count = count;
  t->entries = reinterpret_cast<void **>(t + 1);
  memset(t->entries, 0, count * sizeof(void *));
  if (KiThreadDebugTSDSet(r->key, t) != 0) {
    KiDeallocate(t);
    return KI_STATUS_FAIL;
  }
  *out = t;
  return 0;
}

// Drops the calling thread's table (not the main one); null when it has none.
ContextTable *ct_thread_table_take(ContextRegistry *r, const char *function, KtStatus *status) noexcept {
  ContextTable *t = ct_own_table(r);
  if (t == &r->main) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, function);
    *status |= KI_STATUS_BAD_ARGUMENT;
    return nullptr;
  }
  return t;
}

void ct_thread_table_free(ContextRegistry *r, ContextTable *t, KtStatus *status) noexcept {
  KiDeallocate(t);
  *status |= KiThreadDebugTSDSet(r->key, nullptr);
}

}  // namespace

KtStatus kv_ss_init_contexts() noexcept {
  if (registry) return 0;
  auto *r = static_cast<ContextRegistry *>(KiAllocate(sizeof(ContextRegistry)));
  void **entries = static_cast<void **>(KiAllocate(kInitialSize * sizeof(void *)));
  KtLock lock = KiThreadLockCreate();
  KtThreadKey key = KiThreadSpecificDataCreate();
  if (!r || !entries || !lock || !key || KiThreadDebugTSDSet(key, &r->main) != 0) {
    KiDeallocate(r);
    KiDeallocate(entries);
    KiThreadLockDestroy(lock);
    KiThreadSpecificDataDestroy(key);
    return KI_STATUS_NO_MEMORY;
  }
  memset(entries, 0, kInitialSize * sizeof(void *));
  *r = ContextRegistry{nullptr, nullptr, ContextTable{kInitialSize, entries}, kInitialSize, lock, key};
  registry = r;
  return 0;
}

KtStatus kv_ss_term_contexts() noexcept {
  ContextRegistry *r = registry;
  if (!r) return 0;
  registry = nullptr;
  while (ContextRegistration *g = r->first) {
    r->first = g->next;
    KiDeallocate(g);
  }
  KtStatus status = KiThreadSpecificDataDestroy(r->key) | KiThreadLockDestroy(r->clone_lock);
  KiDeallocate(r->main.entries);
  KiDeallocate(r);
  return status;
}

KtStatus KiContextRegister(KtNat32 module, void *context, KtContextCopyFunc copy,
                           KtContextDestroyFunc destroy, KtContextUpdateFunc update) noexcept {
  ContextRegistry *r = registry;
  if (!r) return KI_STATUS_NOT_READY;
  if (module > kLargestModule) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiContextRegister");
    return KI_STATUS_BAD_ARGUMENT;
  }
  // A render thread may be cloning the main table while a module starts or
  // ends: the list and the table change only under the cloning lock.
  KtStatus lock_status = 0;
  KvSsLockScope cloning(r->clone_lock, &lock_status);
  // A second registration of an id replaces the first in place: two would
  // clone one slot twice and leak a copy per thread.
  ContextRegistration *g = ct_find(r, module);
  bool added = !g;
  if (added) {
    g = static_cast<ContextRegistration *>(KiAllocate(sizeof(ContextRegistration)));
    if (!g) return KI_STATUS_NO_MEMORY;
  }
  if (module >= r->size) {
    size_t count = size_t{module} + 1;
    if (count > r->main.count) {
      void *grown = KiReallocate(r->main.entries, count * sizeof(void *));
      if (!grown) {
        if (added) KiDeallocate(g);
        return KI_STATUS_NO_MEMORY;
      }
      r->main.entries = static_cast<void **>(grown);
      memset(r->main.entries + r->main.count, 0, (count - r->main.count) * sizeof(void *));
      r->main.count = count;
    }
    r->size = module;
  }
  g->module = module;
  g->context = context;
  g->copy = copy;
  g->destroy = destroy;
  g->update = update;
  if (added) {
    g->next = nullptr;
    g->previous = r->last;
    if (r->last)
      r->last->next = g;
    else
      r->first = g;
    r->last = g;
  }
  r->main.entries[module] = context;
  return 0;
}

KtStatus KiContextUnregister(KtNat32 module) noexcept {
  ContextRegistry *r = registry;
  if (!r) return 0;
  KtStatus lock_status = 0;
  KvSsLockScope cloning(r->clone_lock, &lock_status);
  if (module < r->main.count) r->main.entries[module] = nullptr;
  ContextRegistration *g = ct_find(r, module);
  if (!g) return 0;
  if (g->previous)
    g->previous->next = g->next;
  else
    r->first = g->next;
  if (g->next)
    g->next->previous = g->previous;
  else
    r->last = g->previous;
  KiDeallocate(g);
  return 0;
}

void *KiContext(KtNat32 module) noexcept {
  ContextRegistry *r = registry;
  if (!r) return nullptr;
  const ContextTable *t = kv_ss_threads_active() ? ct_own_table(r) : &r->main;
  return t && module < t->count ? t->entries[module] : nullptr;
}

void *KiContextDebug(KtNat32 module) noexcept {
  ContextRegistry *r = registry;
  if (!r) return nullptr;
  const ContextTable *t = ct_own_table(r);
  return t && module < t->count ? t->entries[module] : nullptr;
}

KtThreadKey *KiContextThreadSpecificData(void) noexcept {
  return registry ? &registry->key : nullptr;
}

KtStatus KiContextCopy(void) noexcept {
  ContextRegistry *r = registry;
  if (!r) return KI_STATUS_NOT_READY;
  KvSsLockScope cloning(r->clone_lock);
  ContextTable *t;
  KtStatus status = ct_thread_table_create(r, "KiContextCopy", &t);
  if (status) return status;
  // A failure leaves the table partly filled; KiContextDestroy still drops it.
  for (ContextRegistration *g = r->first; g; g = g->next) {
    if (!g->copy) continue;
    status = g->copy(r->main.entries[g->module], &t->entries[g->module]);
    if (status == 0) continue;
    if (status & 0x4u) {
      KiDiagnosticBegin(KI_STATUS_NO_MEMORY, KV_SS_MSG_CONTEXT_COPY_FAILED, KI_MODULE_SYSTEM);
      KiDiagnosticNat32(g->module);
      KiDiagnosticEnd();
    }
    return status;
  }
  return 0;
}

KtStatus KiContextDestroy(void) noexcept {
  ContextRegistry *r = registry;
  if (!r) return KI_STATUS_NOT_READY;
  KtStatus status = 0;
  KvSsLockScope cloning(r->clone_lock, &status);
  ContextTable *t = ct_thread_table_take(r, "KiContextDestroy", &status);
  if (!t) return status;
  for (ContextRegistration *g = r->last; g; g = g->previous) {
    void **entry = &t->entries[g->module];
    if (g->destroy) status |= g->destroy(*entry);
    *entry = nullptr;
  }
  ct_thread_table_free(r, t, &status);
  return status;
}

KtStatus kv_ss_context_render_share() noexcept {
  ContextRegistry *r = registry;
  if (!r) return KI_STATUS_NOT_READY;
  KvSsLockScope cloning(r->clone_lock);
  ContextTable *t;
  KtStatus status = ct_thread_table_create(r, "KiThreadRenderInitialise", &t);
  if (status) return status;
  for (ContextRegistration *g = r->first; g; g = g->next)
    if (g->copy) t->entries[g->module] = r->main.entries[g->module];
  return 0;
}

KtStatus kv_ss_context_render_release() noexcept {
  ContextRegistry *r = registry;
  if (!r) return KI_STATUS_NOT_READY;
  KtStatus status = 0;
  KvSsLockScope cloning(r->clone_lock, &status);
  if (ContextTable *t = ct_thread_table_take(r, "KiThreadRenderTerminate", &status))
    ct_thread_table_free(r, t, &status);
  return status;
}
