// C++ only. A search below a root entity through the session manager's
// find: the entities a name, mask, filter, depth and search flags select,
// handed out one by one. Not owning the root or the entities found.
#ifndef VELUM_VL_ENTITY_FIND_H
#define VELUM_VL_ENTITY_FIND_H

#include "velum/vl_base.h"

struct _KtMask;
struct _KtEntityRef;

namespace velum {

class VL_API EntityFind : public Base {
 public:
  explicit EntityFind(_KtEntity *root) noexcept : mRoot(root), mFound(nullptr), mNext(nullptr), mStarted(0) {}
  ~EntityFind();
  EntityFind(const EntityFind &) = delete;
  EntityFind &operator=(const EntityFind &) = delete;
  // Runs the find (mask null: the mask of `type` alone); the first entity found, or null.
  _KtEntity *BeginFind(void *name, _KtMask *mask, KtNat32 type, void *filter, int depth, KtNat32 flags,
                       int maximum) noexcept;
  // The first entity found on the first call after BeginFind (so a walk
  // after BeginFind meets the first result twice, as front ends expect),
  // then the next ones; null after the last, when the results go.
  _KtEntity *GetNextFoundEntity() noexcept;
  // A new root; the results go; 0.
  KtStatus SetEntity(_KtEntity *root) noexcept;
  // The results go; 0.
  KtStatus _Reset() noexcept;
  int NumResults() const noexcept;
  // The root's children the mask admits (0 without a root).
  int NumChildren(_KtMask *mask) noexcept;

 private:
  void Free() noexcept;
  _KtEntity *mRoot;
  _KtEntityRef *mFound;
  _KtEntityRef *mNext;
  int mStarted;
};

}  // namespace velum

#endif
