// C++ only. The locks of an octree its frame's workers share (KvRtTree
// in the private header says what each guards) and the claims of its
// leaves, for the octree's own files: octree.cpp changes nodes under
// them, budget.cpp grows the budget. Every wait here spins a little,
// helps the jobs on offer and then sleeps on a futex word (a leaf's claim
// or the tree's post counter) that the change it waits for wakes: Linux.
#ifndef VELUM_RAYCORE_TREE_LOCKS_H
#define VELUM_RAYCORE_TREE_LOCKS_H

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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

constexpr int KV_RT_READER_SHARDS = 16;  // lines the tree's readers count themselves on

struct KvRtTreeLocks {
  // The tree's lock: a thread sharing it counts itself on its shard's
  // line (no line every reader writes); one having it alone sets writer,
  // then waits until every shard is empty.
  struct Readers {
    KtInt32 count;  // atomic_ref
    char apart[64 - sizeof(KtInt32)];
  } readers[KV_RT_READER_SHARDS];
  KtInt32 writer;          // atomic_ref: a thread has the tree alone, or waits for its readers to leave
  pthread_mutex_t charge;  // the budget's growth and the retired lists handed over, once borrowed
  // Jobs on offer, one a slot, each a line long: job null when
  // none; helping counts the threads inside the slot (a job outlives them).
  struct Offer {
    KvRtJob *job;     // atomic_ref
    KtInt32 helping;  // atomic_ref
    char apart[64 - sizeof(KvRtJob *) - sizeof(KtInt32)];
  } offers[KV_RT_OFFERS];
  KtInt32 busy;       // large changes under way (atomic_ref): their waiters stay awake for jobs
  KtNat32 posted;     // bumped (and waited on) when a job is offered or a large change ends (atomic_ref)
  KtInt32 sleeping;   // threads asleep on posted (atomic_ref): a post with none makes no call
};

// A word's sleepers (the kernel's futex on it, this process only): wait
// returns at once unless the word still holds seen, and may return early;
// callers look at the word again. No lock is held meanwhile.
template <class W>
inline void kv_rt_word_wait(W &word, W seen) noexcept {
  static_assert(sizeof(W) == 4, "a futex word is 32 bits");
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
template <class W>
inline void kv_rt_word_wake(W &word) noexcept {
  syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

inline std::atomic_ref<KtInt32> kv_rt_busy(KvRtTreeLocks *l) noexcept { return std::atomic_ref<KtInt32>(l->busy); }
inline std::atomic_ref<KtNat32> kv_rt_posted(KvRtTreeLocks *l) noexcept { return std::atomic_ref<KtNat32>(l->posted); }
// Wakes the threads waiting for a job or the end of a large change.
inline void kv_rt_post(KvRtTreeLocks *l) noexcept {
  kv_rt_posted(l).fetch_add(1, std::memory_order_seq_cst);
  if (std::atomic_ref<KtInt32>(l->sleeping).load(std::memory_order_seq_cst)) kv_rt_word_wake(l->posted);
}

// Sleeps until the next post after seen (at once if there was one).
inline void kv_rt_sleep_for_post(KvRtTreeLocks *l, KtNat32 seen) noexcept {
  std::atomic_ref<KtInt32>(l->sleeping).fetch_add(1, std::memory_order_seq_cst);
  kv_rt_word_wait(l->posted, seen);
  std::atomic_ref<KtInt32>(l->sleeping).fetch_sub(1, std::memory_order_relaxed);
}

// Runs chunks of the jobs on offer, if any; false when it ran none.
bool kv_rt_help(KvRtTreeLocks *l) noexcept;
// Whether a job of so many chunks is offered to the tree's waiting threads
// (else its owner runs it alone): the tree is lent and borrowed, the job large.
bool kv_rt_sharing(const KvRtTree *t, KtNat32 chunks) noexcept;
// Runs run(arg, k) for every chunk k, offering them to the tree's waiting
// threads when the tree is lent; returns when every chunk has run.
void kv_rt_share(KvRtTree *t, void (*run)(const void *arg, KtNat32 chunk) noexcept, const void *arg,
                 KtNat32 chunks) noexcept;

// A leaf's claim is its marker word (atomic_ref): free, held by the thread
// that splits or copies it, held with threads asleep on the word (its
// release wakes them), or held while that thread offers the change's
// chunks (its waiters help then).
constexpr KtInt32 KV_RT_LEAF_FREE = 0, KV_RT_LEAF_CLAIMED = 1, KV_RT_LEAF_SHARING = 2, KV_RT_LEAF_SLEEPERS = 3;
inline std::atomic_ref<KtInt32> kv_rt_claim_word(KvRtLeaf *leaf) noexcept { return std::atomic_ref<KtInt32>(leaf->marker); }

// A large change's mark: its waiters help rather than sleep meanwhile. A
// split's leaf says so to the threads waiting for its claim.
class BusyMark {
 public:
  explicit BusyMark(KvRtTree *t, bool large, KvRtLeaf *claimed = nullptr) noexcept
      : l_(large && t->concurrent ? t->locks : nullptr), leaf_(l_ ? claimed : nullptr) {
    if (!l_) return;
    kv_rt_busy(l_).fetch_add(1, std::memory_order_seq_cst);
    if (leaf_) {
      held_ = kv_rt_claim_word(leaf_).exchange(KV_RT_LEAF_SHARING, std::memory_order_acq_rel);  // free under the tree alone
      if (held_ == KV_RT_LEAF_SLEEPERS) held_ = KV_RT_LEAF_CLAIMED, kv_rt_word_wake(leaf_->marker);  // to help
    }
  }
  ~BusyMark() {
    if (!l_) return;
    if (leaf_) kv_rt_claim_word(leaf_).store(held_, std::memory_order_release);
    kv_rt_busy(l_).fetch_sub(1, std::memory_order_release);
    kv_rt_post(l_);
  }
  BusyMark(const BusyMark &) = delete;
  BusyMark &operator=(const BusyMark &) = delete;

 private:
  KvRtTreeLocks *l_;
  KvRtLeaf *leaf_;
  KtInt32 held_ = KV_RT_LEAF_FREE;
};

// Waits until ready() holds, helping the tree's jobs meanwhile: it spins
// a little, then sleeps until the next post (a job offered, a large change
// ended, the tree's lock given up or wanted alone).
template <class Ready>
inline void kv_rt_wait_until(KvRtTreeLocks *l, Ready &&ready) noexcept {
  for (unsigned idle = 0;;) {
    const KtNat32 seen = kv_rt_posted(l).load(std::memory_order_acquire);  // before the test: no post is missed
    if (ready()) return;
    if (kv_rt_help(l)) {
      idle = 0;
    } else if (++idle <= 64) {
      __builtin_ia32_pause();
    } else {
      kv_rt_sleep_for_post(l, seen);
      idle = 0;
    }
  }
}

// The tree's lock: shared by splits and box copies (which claim their
// leaf besides), alone for an expansion; a thread sharing it counts on the
// shard its context hashes to. Uncontended on a tree of one thread.
class ChangeLock {
 public:
  ChangeLock(KvRtTree *t, bool alone, const void *context = nullptr) noexcept : locks_(t->locks) {
    if (!locks_) return;
    KvRtTreeLocks *l = locks_;
    std::atomic_ref<KtInt32> writer(l->writer);
    if (alone) {
      kv_rt_wait_until(l, [&] {
        KtInt32 none = 0;
        return writer.compare_exchange_strong(none, 1, std::memory_order_seq_cst);
      });
      kv_rt_wait_until(l, [l] {
        for (KvRtTreeLocks::Readers &r : l->readers)
          if (std::atomic_ref<KtInt32>(r.count).load(std::memory_order_seq_cst)) return false;
        return true;
      });
      return;
    }
    const uint64_t h = reinterpret_cast<uintptr_t>(context) * 0x9E3779B97F4A7C15u;
    readers_ = &l->readers[h >> 60].count;
    static_assert(KV_RT_READER_SHARDS == 16, "the hash's top four bits pick the shard");
    kv_rt_wait_until(l, [&] {
      if (writer.load(std::memory_order_seq_cst)) return false;
      std::atomic_ref<KtInt32>(*readers_).fetch_add(1, std::memory_order_seq_cst);
      if (!writer.load(std::memory_order_seq_cst)) return true;
      leave();  // a writer came first: it may be waiting for this shard
      return false;
    });
  }
  ~ChangeLock() { release(); }
  void release() noexcept {
    if (!locks_) return;
    if (readers_) {
      leave();
    } else {
      std::atomic_ref<KtInt32>(locks_->writer).store(0, std::memory_order_seq_cst);
      kv_rt_post(locks_);
    }
    locks_ = nullptr;
  }

 private:
  void leave() noexcept {
    std::atomic_ref<KtInt32>(*readers_).fetch_sub(1, std::memory_order_seq_cst);
    if (std::atomic_ref<KtInt32>(locks_->writer).load(std::memory_order_seq_cst)) kv_rt_post(locks_);
  }
  KvRtTreeLocks *locks_;
  KtInt32 *readers_ = nullptr;
};

// Waits until the claim of a leaf is given up: helping while its holder
// offers chunks (asleep on the tree's posts between them), else asleep on
// the leaf's word (no other thread's change wakes it).
inline void kv_rt_claim_wait(KvRtTreeLocks *l, KvRtLeaf *leaf) noexcept {
  for (unsigned idle = 0;;) {
    const KtNat32 seen = kv_rt_posted(l).load(std::memory_order_acquire);  // before the word: no post is missed
    const KtInt32 m = kv_rt_claim_word(leaf).load(std::memory_order_acquire);
    KtInt32 held = KV_RT_LEAF_CLAIMED;
    if (m == KV_RT_LEAF_FREE) return;
    if (kv_rt_help(l)) {
      idle = 0;
    } else if (++idle <= 64) {
      __builtin_ia32_pause();
    } else if (m == KV_RT_LEAF_SHARING) {  // its next job, or its end (the mark's post)
      kv_rt_sleep_for_post(l, seen);
    } else if (m == KV_RT_LEAF_SLEEPERS || kv_rt_claim_word(leaf).compare_exchange_strong(held, KV_RT_LEAF_SLEEPERS)) {
      kv_rt_word_wait(leaf->marker, KV_RT_LEAF_SLEEPERS);
    }
  }
}

// The claim of the leaf in a slot, held by one thread at a time while the
// tree's lock is shared: take() answers false, having waited for another
// holder, when the caller must look at the slot again. Only a lent tree's
// leaves are claimed: a tree of one thread frees a replaced leaf at once
// (its free list then owns the marker word), a lent one retires it.
class LeafClaim {
 public:
  explicit LeafClaim(KvRtTree *t) noexcept : locks_(t->concurrent ? t->locks : nullptr) {}
  ~LeafClaim() { release(); }
  bool take(KvRtLeaf *leaf, KvRtNode *const &slot) noexcept {
    if (!locks_) return true;
    KtInt32 free = KV_RT_LEAF_FREE;
    if (!kv_rt_claim_word(leaf).compare_exchange_strong(free, KV_RT_LEAF_CLAIMED, std::memory_order_acquire)) {
      kv_rt_claim_wait(locks_, leaf);
      return false;
    }
    leaf_ = leaf;
    if (kv_rt_load(slot) == reinterpret_cast<KvRtNode *>(leaf)) return true;
    release();  // replaced before the claim: the slot holds its successor
    return false;
  }
  // After the slot's change is published: its waiters then find the successor.
  void release() noexcept {
    if (!leaf_) return;
    if (kv_rt_claim_word(leaf_).exchange(KV_RT_LEAF_FREE, std::memory_order_acq_rel) == KV_RT_LEAF_SLEEPERS)
      kv_rt_word_wake(leaf_->marker);
    leaf_ = nullptr;
  }

 private:
  KvRtTreeLocks *locks_;
  KvRtLeaf *leaf_ = nullptr;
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
