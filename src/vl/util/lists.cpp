/*
** The ring list: nodes of a circular doubly linked ring, each with its
** data slots, and the handler that keeps the newest node at the head. A
** node out of any ring links to itself. Handler nodes live in the engine's
** heap (VLAllocate), their slot arrays in the ordinary heap.
*/
#include <new>

#include "ki/vl_ids.h"
#include "velum/vl_lists.h"

namespace velum {

namespace {

// The node was built by placement new in a block from VLAllocate, so it is destroyed by hand and
// its block given back to the same heap; a plain delete would go to the wrong one.
void free_node(GenericList *node) noexcept {
  node->~GenericList();
  Base::VLDeallocate(node);
}

// The test comes before the step, so the starting node itself is found. The null check ends the
// walk at a node that was never linked.
bool in_ring(GenericList *from, GenericList *node) noexcept {
  GenericList *at = from;
  do {
    if (at == node) return true;
    at = at->mNext;
  } while (at && at != from);
  return false;
}

}  // namespace

GenericList::~GenericList() { delete[] mSlots; }

// The trailing parentheses set the slots to null. The count is zeroed before the allocation, so a
// failure leaves no slots and a count that says so. A node already in a ring keeps its neighbours.
KtStatus GenericList::Init(unsigned count) noexcept {
  delete[] mSlots;
  mSlotCount = 0;
  mSlots = new (std::nothrow) void *[count ? count : 1]();
  if (!mSlots) return KI_VL_STATUS_NO_MEMORY;
  mSlotCount = count;
  if (!mNext) mNext = mPrevious = this;
  return VL_OK;
}

// In a ring the place before the head is also the place after the tail, so the linking is
// AddTail's and only the answer differs. Adding C to A, B gives the ring A, B, C; the caller
// stores the returned C as head and reads C, A, B.
GenericList *GenericList::AddHead(GenericList *node) noexcept {
  if (!node) return this;
  AddTail(node);
  return node;
}

// The node's own links are overwritten, so it must not be in another ring at the time.
GenericList *GenericList::AddTail(GenericList *node) noexcept {
  if (!node) return this;
  if (!mNext) mNext = mPrevious = this;
  GenericList *last = mPrevious;
  node->mNext = this;
  node->mPrevious = last;
  last->mNext = node;
  mPrevious = node;
  return this;
}

GenericList *GenericList::InList(void *data, unsigned slot) noexcept {
  GenericList *at = this;
  do {
    if (at->mSlots && slot < at->mSlotCount && at->mSlots[slot] == data) return at;
    at = at->mNext;
  } while (at && at != this);
  return nullptr;
}

unsigned GenericList::Length() const noexcept {
  unsigned n = 1;
  for (const GenericList *at = mNext; at && at != this; at = at->mNext) ++n;
  return n;
}

// Answers the node after the removed one, or null when the ring is now empty or the node was not
// in it. The removed node is linked to itself before it may be freed or reused.
GenericList *GenericList::Remove(GenericList *node, int freeIt) noexcept {
  if (!node || !in_ring(this, node)) return nullptr;
  GenericList *next = node->mNext;
  if (!next || next == node) {
    if (freeIt) free_node(node);
    return nullptr;
  }
  node->mPrevious->mNext = next;
  next->mPrevious = node->mPrevious;
  node->mNext = node->mPrevious = node;
  if (freeIt) free_node(node);
  return next;
}

GenListHdlr::~GenListHdlr() {
  while (mHead) mHead = mHead->Remove(mHead, 1);
}

unsigned GenListHdlr::Length() const noexcept { return mHead ? mHead->Length() : 0; }

GenericList *GenListHdlr::GetList(unsigned index) const noexcept {
  // An empty list has length 0, so this also keeps the walk below from starting at a null head.
  if (index >= Length()) return nullptr;
  GenericList *at = mHead;
  while (index--) at = at->mNext;
  return at;
}

GenericList *GenListHdlr::InList(void *data, unsigned slot) const noexcept {
  return mHead ? mHead->InList(data, slot) : nullptr;
}

GenericList *GenListHdlr::Add() noexcept {
  void *block = Base::VLAllocate(sizeof(GenericList));
  if (!block) return nullptr;
  GenericList *node = new (block) GenericList;
  // A node without its slots never enters the ring.
  if (node->Init(mSlotCount) != VL_OK) {
    free_node(node);
    return nullptr;
  }
  mHead = mHead ? mHead->AddHead(node) : node;
  return node;
}

KtStatus GenListHdlr::Remove(GenericList *node, int freeIt) noexcept {
  if (!node || !mHead) return KI_VL_STATUS_BAD_NODE;
  if (!in_ring(mHead, node)) return VL_OK;  // not ours: nothing changes
  mHead = mHead->Remove(node, freeIt);
  return VL_OK;
}

// Nodes move one by one from the other's head to this head, so their order turns round: X, Y moved
// onto A gives Y, X, A. Nothing is allocated or freed, and the other list ends empty.
KtStatus GenListHdlr::TransferAll(GenListHdlr *other) noexcept {
  if (!other || other == this) return VL_OK;
  while (GenericList *node = other->mHead) {
    other->mHead = node->Remove(node, 0);
    mHead = mHead ? mHead->AddHead(node) : node;
  }
  return VL_OK;
}

}  // namespace velum
