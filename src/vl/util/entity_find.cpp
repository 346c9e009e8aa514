/*
** A search below a root entity: the session manager's find, its result
** list kept until the next search or the object's end.
*/
#include <string>

#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/handles.h"
#include "ki/session.h"
#include "velum/vl_entity_find.h"
#include "vl/internal/vl_text.h"

namespace velum {

EntityFind::~EntityFind() { Free(); }

// mNext points into the list that mFound heads, so both are cleared together; a cursor left behind
// would point at destroyed nodes. With mFound null a second call does nothing.
void EntityFind::Free() noexcept {
  if (mFound) KiEntityRefDestroy(mFound);
  mFound = mNext = nullptr;
  mStarted = 0;
}

// The former result is dropped first, even when the new search then fails. The answer is the first
// match, but the cursor stays on it: for matches A and B this returns A, and GetNextFoundEntity
// then gives A, B and null.
_KtEntity *EntityFind::BeginFind(void *name, _KtMask *mask, KtNat32 type, void *filter, int depth, KtNat32 flags,
                                 int maximum) noexcept {
  Free();
  if (!mRoot) return nullptr;
  // The type counts only here, when the caller brings no mask.
  if (!mask) mask = KiMaskFlagOperation(nullptr, KI_MASK_KEEP, type);
  std::string text;
  try {
    text = vl_text::Narrow(name);
  } catch (...) {
    return nullptr;
  }
  KtEntityRef found = nullptr;
  if (KiEntityFind(mRoot, name ? text.c_str() : nullptr, mask, filter, depth, flags, maximum, &found) < 0 || !found) {
    if (found) KiEntityRefDestroy(found);
    return nullptr;
  }
  mFound = mNext = found;
  return found->entity;
}

// The call after the last match frees the list, so NumResults answers 0 from then on.
_KtEntity *EntityFind::GetNextFoundEntity() noexcept {
  if (!mNext) {
    Free();
    return nullptr;
  }
  _KtEntity *entity = mNext->entity;
  mNext = mNext->next;
  mStarted = 1;
  return entity;
}

KtStatus EntityFind::SetEntity(_KtEntity *root) noexcept {
  Free();
  mRoot = root;
  return VL_OK;
}

KtStatus EntityFind::_Reset() noexcept {
  Free();
  return VL_OK;
}

// Counts from mFound, not from the cursor, so a half-finished walk does not change the answer.
int EntityFind::NumResults() const noexcept {
  int count = 0;
  for (KtEntityRef node = mFound; node; node = node->next) ++count;
  return count;
}

// Only the count is wanted, so the engine's list is destroyed at once. The kept search result is
// not touched.
int EntityFind::NumChildren(_KtMask *mask) noexcept {
  if (!mRoot) return 0;
  KtEntityRef list = nullptr;
  const KtInt32 count = KiEntityGetChildren(mRoot, mask, 0, &list);
  if (list) KiEntityRefDestroy(list);
  return count;
}

}  // namespace velum
