/*
** The platform thread layer: starting system-scope POSIX threads, counting
** the layer's running threads, the processor count, and the 128 slots of
** thread-specific data.
**
** Thread-specific data has two modes. While no thread of the layer runs, a
** slot's value is one process-wide word, so single-threaded use pays no
** POSIX look-up. When the first thread starts, the creating thread's words
** are copied into its POSIX keys and every read and write goes to the keys;
** when the last one ends, the layer marks the words stale and the next read
** or write copies the calling thread's key values back. Values survive both
** switches.
**
** The layer is used before the system is initialised and by modules that
** call it directly, so its state is one constant-initialised record (no
** static constructor runs); module 1's terminate deletes every POSIX key and
** clears the slots, so start-ups in one process never run out of keys.
*/
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "ki/thread.h"
#include "system/system_private.h"

namespace {

struct TspSlot {
  void *local = nullptr;   // the value while no thread of the layer runs
  pthread_key_t key = 0;   // valid while in_use
  std::atomic<bool> in_use{false};
};

// Invariant: running and must_sync_local change only under lock, and
// must_sync_local is set before running drops to 0, so a reader that sees
// running == 0 also sees the flag. Slots are taken and freed under lock.
struct ThreadLayer {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;   // the thread-specific-data lock
  std::atomic<bool> initialised{false};
  std::atomic<KtNat32> running{0};
  std::atomic<bool> must_sync_local{false};   // local words older than the keys
  TspSlot slots[KI_THREAD_TSD_SLOTS];
};

constinit ThreadLayer layer;

struct ThreadStart {
  KtThreadFunc function;
  void *argument;
};

struct LayerLock {
  LayerLock() noexcept { pthread_mutex_lock(&layer.lock); }
  ~LayerLock() { pthread_mutex_unlock(&layer.lock); }
};

// The calling thread's key values become the local words. Lock held.
void tp_sync_local() noexcept {
  for (TspSlot &s : layer.slots)
    if (s.in_use.load(std::memory_order_relaxed)) s.local = pthread_getspecific(s.key);
  layer.must_sync_local.store(false, std::memory_order_release);
}

void tp_sync_if_stale() noexcept {
  if (!layer.must_sync_local.load(std::memory_order_acquire)) return;
  LayerLock guard;
  if (layer.must_sync_local.load(std::memory_order_relaxed) &&
      layer.running.load(std::memory_order_relaxed) == 0)
    tp_sync_local();
}

// A thread of the layer is about to run. The first one moves the words into
// the calling thread's keys; stale words are refreshed first, or a value set
// in threaded mode would be lost when threads start again before any read.
KtStatus tp_enter() noexcept {
  KtStatus status = 0;
  LayerLock guard;
  if (layer.running.load(std::memory_order_relaxed) == 0) {
    if (layer.must_sync_local.load(std::memory_order_relaxed)) tp_sync_local();
    for (TspSlot &s : layer.slots)
      if (s.in_use.load(std::memory_order_relaxed) && pthread_setspecific(s.key, s.local))
        status |= KI_STATUS_FAIL;
  }
  layer.running.fetch_add(1, std::memory_order_release);
  kv_ss_thread_activity.fetch_add(1, std::memory_order_acq_rel);
  return status;
}

// A thread of the layer has ended; false when none was counted.
bool tp_leave() noexcept {
  LayerLock guard;
  KtNat32 n = layer.running.load(std::memory_order_relaxed);
  if (n == 0) return false;
  if (n == 1) layer.must_sync_local.store(true, std::memory_order_release);
  layer.running.store(n - 1, std::memory_order_release);
  kv_ss_thread_activity.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

void tp_cleanup(void *) { tp_leave(); }

// Not noexcept: KiThreadExit's unwinding passes through here and runs the
// clean-up. The start record is freed before the call, since a thread that
// exits never comes back to it.
void *tp_start(void *record) {
  ThreadStart start = *static_cast<ThreadStart *>(record);
  KiDeallocate(record);
  pthread_cleanup_push(tp_cleanup, nullptr);
  start.function(start.argument);
  pthread_cleanup_pop(1);
  return nullptr;
}

TspSlot *tp_slot(KtNat32 slot) noexcept {
  if (slot >= KI_THREAD_TSD_SLOTS) return nullptr;
  TspSlot *s = &layer.slots[slot];
  return s->in_use.load(std::memory_order_acquire) ? s : nullptr;
}

}  // namespace

// A line of its own: every free-list block reads it.
alignas(64) constinit std::atomic<KtNat32> kv_ss_thread_activity{0};

KtNat32 kv_ss_thread_layer_running() noexcept {
  return layer.running.load(std::memory_order_acquire);
}

void kv_ss_thread_layer_initialise() noexcept { mac_can_use_pthreads(); }

void kv_ss_thread_layer_terminate() noexcept {
  LayerLock guard;
  for (TspSlot &s : layer.slots) {
    if (s.in_use.load(std::memory_order_relaxed)) pthread_key_delete(s.key);
    s.in_use.store(false, std::memory_order_relaxed);
    s.local = nullptr;
  }
  layer.must_sync_local.store(false, std::memory_order_relaxed);
  layer.initialised.store(false, std::memory_order_relaxed);
}

int mac_can_use_pthreads(void) noexcept {
  layer.initialised.store(true, std::memory_order_relaxed);   // nothing else to set up on POSIX
  return 1;
}

void *mac_tsd_key_get_value(KtNat32 slot) noexcept {
  TspSlot *s = tp_slot(slot);
  if (!s) return nullptr;
  if (layer.running.load(std::memory_order_acquire) > 0) return pthread_getspecific(s->key);
  tp_sync_if_stale();
  return s->local;
}

KtStatus mac_tsd_key_set_value(KtNat32 slot, void *value) noexcept {
  TspSlot *s = tp_slot(slot);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  if (layer.running.load(std::memory_order_acquire) > 0)
    return pthread_setspecific(s->key, value) ? KI_STATUS_FAIL : 0;
  tp_sync_if_stale();
  s->local = value;
  return 0;
}

KtThread mac_pthread_create(KtThreadFunc function, void *argument) noexcept {
  if (!function) return nullptr;
  mac_can_use_pthreads();
  auto *handle = static_cast<KtThread>(KiAllocate(sizeof(struct _KtThread)));
  auto *start = static_cast<ThreadStart *>(KiAllocate(sizeof(ThreadStart)));
  if (!handle || !start) {
    KiDeallocate(handle);
    KiDeallocate(start);
    return nullptr;
  }
  start->function = function;
  start->argument = argument;
  tp_enter();
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) {
    pthread_attr_setscope(&attributes, PTHREAD_SCOPE_SYSTEM);
    rc = pthread_create(&handle->thread, &attributes, tp_start, start);
    pthread_attr_destroy(&attributes);
  }
  if (rc != 0) {
    tp_leave();
    KiDeallocate(handle);
    KiDeallocate(start);
    return nullptr;
  }
  return handle;
}

KtNat32 mac_num_cpus_online(void) noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<KtNat32>(CPU_COUNT(&set));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<KtNat32>(n) : 1;
}

KtStatus KiThreadStarting(void) noexcept {
  mac_can_use_pthreads();
  return tp_enter();
}

KtStatus KiThreadStopping(void) noexcept {
  kv_ss_free_list_caches_give_back();  // while the lists still lock
  if (tp_leave()) return 0;
  kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiThreadStopping");
  return KI_STATUS_BAD_ARGUMENT;
}

KtThreadKey KiThreadSpecificDataCreate(void) noexcept {
  auto *key = static_cast<KtThreadKey>(KiAllocate(sizeof(struct _KtThreadKey)));
  if (!key) return nullptr;
  mac_can_use_pthreads();
  LayerLock guard;
  for (KtNat32 i = 0; i < KI_THREAD_TSD_SLOTS; ++i) {
    TspSlot &s = layer.slots[i];
    if (s.in_use.load(std::memory_order_relaxed)) continue;
    if (pthread_key_create(&s.key, nullptr) != 0) break;
    s.local = nullptr;
    s.in_use.store(true, std::memory_order_release);
    key->slot = i;
    return key;
  }
  KiDeallocate(key);
  return nullptr;
}

KtStatus KiThreadSpecificDataDestroy(KtThreadKey key) noexcept {
  if (!key) return KI_STATUS_BAD_ARGUMENT;
  if (key->slot >= KI_THREAD_TSD_SLOTS) return KI_STATUS_FAIL;   // not a cell of ours
  KtStatus status = KI_STATUS_FAIL;   // a slot already freed (by terminate) is reported
  {
    LayerLock guard;
    TspSlot &s = layer.slots[key->slot];
    if (s.in_use.load(std::memory_order_relaxed)) {
      s.in_use.store(false, std::memory_order_release);
      status = pthread_key_delete(s.key) ? KI_STATUS_FAIL : 0;
      s.local = nullptr;
    }
  }
  KiDeallocate(key);
  return status;
}

void *KiThreadDebugTSDGet(KtThreadKey key) noexcept {
  return key ? mac_tsd_key_get_value(key->slot) : nullptr;
}

KtStatus KiThreadDebugTSDSet(KtThreadKey key, void *value) noexcept {
  return key ? mac_tsd_key_set_value(key->slot, value) : KI_STATUS_BAD_ARGUMENT;
}
