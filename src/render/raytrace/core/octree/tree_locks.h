// C++ only. The locks of an octree its frame's workers share (KvRtTree
// in the private header says what each guards), for the octree's own
// files: octree.cpp changes nodes under them, budget.cpp grows the budget.
#ifndef VELUM_RAYCORE_TREE_LOCKS_H
#define VELUM_RAYCORE_TREE_LOCKS_H

#include <pthread.h>

#include <time.h>

#include <atomic>
#include <cstdint>

#include "render/raytrace/core/raycore_private.h"

// Work a large change shares out while it holds the locks: chunks that
// the threads waiting for those locks take instead of sleeping (a large
// split's sweep, an expansion's distribution). Every chunk writes only
// its own part of the result, so who runs it changes nothing.
constexpr KtNat32 KV_RT_SWEEP_CHUNK = 2048;  // indices a chunk of a split's sweeps
constexpr KtNat32 KV_RT_SHARED_CHUNKS = 4;   // chunks from which a split is large: its waiters help
constexpr int KV_RT_OFFERS = 4;              // large changes that offer chunks at once

struct KvRtJob {
  void (*run)(const void *arg, KtNat32 chunk) noexcept;
  const void *arg;
  KtNat32 chunks;
  KtNat32 next, done;  // atomic_ref
};

struct KvRtTreeLocks {
  pthread_rwlock_t tree;
  pthread_mutex_t charge;  // the budget's growth and the retired lists handed over, once borrowed
  pthread_mutex_t stripe[256];
  // Jobs on offer, one a slot, each a line long: job null when
  // none; helping counts the threads inside the slot (a job outlives them).
  struct Offer {
    KvRtJob *job;     // atomic_ref
    KtInt32 helping;  // atomic_ref
    char apart[64 - sizeof(KvRtJob *) - sizeof(KtInt32)];
  } offers[KV_RT_OFFERS];
  KtInt32 busy;       // large changes under way (atomic_ref): their waiters stay awake for jobs
};

// Runs chunks of the jobs on offer, if any; false when it ran none.
bool kv_rt_help(KvRtTreeLocks *l) noexcept;
// Whether a job of so many chunks is offered to the tree's waiting threads
// (else its owner runs it alone): the tree is lent and borrowed, the job large.
bool kv_rt_sharing(const KvRtTree *t, KtNat32 chunks) noexcept;
// Runs run(arg, k) for every chunk k, offering them to the tree's waiting
// threads when the tree is lent; returns when every chunk has run.
void kv_rt_share(KvRtTree *t, void (*run)(const void *arg, KtNat32 chunk) noexcept, const void *arg,
                 KtNat32 chunks) noexcept;

// A large change's mark: its waiters help rather than sleep meanwhile.
class BusyMark {
 public:
  explicit BusyMark(KvRtTree *t, bool large) noexcept : l_(large && t->concurrent ? t->locks : nullptr) {
    if (l_) std::atomic_ref<KtInt32>(l_->busy).fetch_add(1, std::memory_order_seq_cst);
  }
  ~BusyMark() {
    if (l_) std::atomic_ref<KtInt32>(l_->busy).fetch_sub(1, std::memory_order_release);
  }
  BusyMark(const BusyMark &) = delete;
  BusyMark &operator=(const BusyMark &) = delete;

 private:
  KvRtTreeLocks *l_;
};

// Takes a lock by try_lock, helping the tree's job meanwhile: while a
// large change is under way it naps between tries, else it spins a little
// and then sleeps in block (a timed lock, true when taken) a millisecond
// at a time, so that a job offered later still finds it.
template <class Try, class Block>
inline void kv_rt_acquire(KvRtTreeLocks *l, Try &&try_lock, Block &&block) noexcept {
  for (unsigned idle = 0; !try_lock();) {
    if (kv_rt_help(l)) {
      idle = 0;
    } else if (++idle <= 64) {
      __builtin_ia32_pause();
    } else if (std::atomic_ref<KtInt32>(l->busy).load(std::memory_order_acquire)) {
      const timespec nap{0, 20000};
      nanosleep(&nap, nullptr);
    } else {
      timespec until;
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_nsec += 1000000;
      if (until.tv_nsec >= 1000000000) until.tv_sec += 1, until.tv_nsec -= 1000000000;
      if (block(&until)) return;
      idle = 0;
    }
  }
}

// The locks of a change: the tree's lock shared with the stripe of the
// slot (a split, a box copy) or alone (an expansion). Uncontended on a
// tree of one thread.
class ChangeLock {
 public:
  ChangeLock(KvRtTree *t, KvRtNode **slot) noexcept : locks_(t->locks) {
    if (!locks_) return;
    KvRtTreeLocks *l = locks_;
    if (slot) {
      kv_rt_acquire(
          l, [l] { return pthread_rwlock_tryrdlock(&l->tree) == 0; }, [l](const timespec *t) { return pthread_rwlock_timedrdlock(&l->tree, t) == 0; });
      const uint64_t h = (reinterpret_cast<uintptr_t>(slot) >> 3) * 0x9E3779B97F4A7C15u;
      pthread_mutex_t *m = stripe_ = &l->stripe[h >> 56];
      kv_rt_acquire(
          l, [m] { return pthread_mutex_trylock(m) == 0; }, [m](const timespec *t) { return pthread_mutex_timedlock(m, t) == 0; });
    } else {
      kv_rt_acquire(
          l, [l] { return pthread_rwlock_trywrlock(&l->tree) == 0; }, [l](const timespec *t) { return pthread_rwlock_timedwrlock(&l->tree, t) == 0; });
    }
  }
  ~ChangeLock() { release(); }
  void release() noexcept {
    if (!locks_) return;
    if (stripe_) pthread_mutex_unlock(stripe_);
    pthread_rwlock_unlock(&locks_->tree);
    locks_ = nullptr;
  }

 private:
  KvRtTreeLocks *locks_;
  pthread_mutex_t *stripe_ = nullptr;
};

// The charge lock of a borrowed tree around f.
template <class F>
inline auto charged(KtRayTraceContext *c, F &&f) noexcept {
  KvRtTree *t = c->tree;
  const bool locked = t->concurrent && t->locks;
  if (locked) pthread_mutex_lock(&t->locks->charge);
  auto r = f();
  if (locked) pthread_mutex_unlock(&t->locks->charge);
  return r;
}

#endif
