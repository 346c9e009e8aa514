// C++ only. The locks of an octree its frame's workers share (KvRtTree
// in the private header says what each guards), for the octree's own
// files: octree.cpp changes nodes under them, budget.cpp grows the budget.
#ifndef VELUM_RAYCORE_TREE_LOCKS_H
#define VELUM_RAYCORE_TREE_LOCKS_H

#include <pthread.h>

#include <cstdint>

#include "render/raytrace/core/raycore_private.h"

struct KvRtTreeLocks {
  pthread_rwlock_t tree;
  pthread_mutex_t charge;  // the budget's growth and the retired lists handed over, once borrowed
  pthread_mutex_t stripe[256];
};

// The locks of a change: the tree's lock shared with the stripe of the
// slot (a split, a box copy) or alone (an expansion). Uncontended on a
// tree of one thread.
class ChangeLock {
 public:
  ChangeLock(KvRtTree *t, KvRtNode **slot) noexcept : locks_(t->locks) {
    if (!locks_) return;
    if (slot) {
      pthread_rwlock_rdlock(&locks_->tree);
      const uint64_t h = (reinterpret_cast<uintptr_t>(slot) >> 3) * 0x9E3779B97F4A7C15u;
      stripe_ = &locks_->stripe[h >> 56];
      pthread_mutex_lock(stripe_);
    } else {
      pthread_rwlock_wrlock(&locks_->tree);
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
