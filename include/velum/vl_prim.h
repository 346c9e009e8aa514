// C++ only. An engine primitive held by the session layer, and a list of
// them handed out one by one. A Prim owns its primitive: deleting it
// destroys the primitive. The mesh and instance kinds derive from it.
#ifndef VELUM_VL_PRIM_H
#define VELUM_VL_PRIM_H

#include "velum/vl_base.h"

struct _KtPrim;

namespace velum {

class VL_API Prim : public Base {
 public:
  Prim() noexcept : mPrim(nullptr), mOwned(1) {}
  // Takes the primitive over (owned unless `owned` is 0).
  explicit Prim(_KtPrim *prim, int owned = 1) noexcept : mPrim(prim), mOwned(owned) {}
  virtual ~Prim();
  Prim(const Prim &) = delete;
  Prim &operator=(const Prim &) = delete;

  _KtPrim *GetPrim() const noexcept { return mPrim; }
  // Replaces the held primitive; the old one is destroyed when it was owned.
  void SetPrim(_KtPrim *prim, int owned) noexcept;
  // KiPrimitiveSetSidedness; VL_INVALID without a primitive.
  KtStatus SetSidedness(int sides) noexcept;

 protected:
  _KtPrim *mPrim;
  int mOwned;
};

// Not owning its prims; GetFirst starts an iteration, GetNext continues it.
class VL_API PrimList : public Base {
 public:
  PrimList() noexcept : mHead(nullptr), mTail(nullptr), mCursor(nullptr) {}
  virtual ~PrimList();
  PrimList(const PrimList &) = delete;
  PrimList &operator=(const PrimList &) = delete;

  // Appends the prim; VL_INVALID for null, KI_VL_STATUS_NO_MEMORY without memory.
  KtStatus Add(Prim *prim) noexcept;
  Prim *GetFirst() noexcept;
  // The prim after the last one handed out; null after the last.
  Prim *GetNext() noexcept;

 private:
  struct Node;
  Node *mHead, *mTail, *mCursor;
};

}  // namespace velum

#endif
