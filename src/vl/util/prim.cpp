/*
** Primitives held by the session layer and their list.
*/
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/vl_ids.h"
#include "velum/vl_prim.h"

namespace velum {

struct PrimList::Node {
  Prim *prim;
  Node *next;
};

Prim::~Prim() { SetPrim(nullptr, 1); }

void Prim::SetPrim(_KtPrim *prim, int owned) noexcept {
  if (mPrim && mOwned && mPrim != prim) KiPrimitiveDestroy(mPrim);
  mPrim = prim;
  mOwned = owned;
}

KtStatus Prim::SetSidedness(int sides) noexcept {
  return mPrim ? KiPrimitiveSetSidedness(mPrim, sides) : VL_INVALID;
}

PrimList::~PrimList() {
  while (mHead) {
    Node *next = mHead->next;
    KiDeallocate(mHead);
    mHead = next;
  }
}

KtStatus PrimList::Add(Prim *prim) noexcept {
  if (!prim) return VL_INVALID;
  Node *node = static_cast<Node *>(KiAllocate(sizeof(Node)));
  if (!node) return KI_VL_STATUS_NO_MEMORY;
  node->prim = prim;
  node->next = nullptr;
  (mTail ? mTail->next : mHead) = node;
  mTail = node;
  return VL_OK;
}

Prim *PrimList::GetFirst() noexcept {
  mCursor = mHead;
  return mCursor ? mCursor->prim : nullptr;
}

Prim *PrimList::GetNext() noexcept {
  if (mCursor) mCursor = mCursor->next;
  return mCursor ? mCursor->prim : nullptr;
}

}  // namespace velum
