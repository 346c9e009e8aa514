// C++ only. A folder's children as the layer lists them (predefined mask
// 5: every entity), counted or named by position; the name handed out is
// the caller's kept engine string, replaced at each call.
#ifndef VL_INTERNAL_CHILD_NAMES_H
#define VL_INTERNAL_CHILD_NAMES_H

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "velum/vl_base.h"

namespace velum {

inline const _KtMask *EveryChild() noexcept { return reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL); }

// The number of the folder's children; 0 without a folder.
inline int CountChildren(_KtEntity *folder) noexcept {
  if (!folder) return 0;
  KtEntityRef list = nullptr;
  const KtInt32 count = KiEntityGetChildren(folder, EveryChild(), 0, &list);
  if (list) KiEntityRefDestroy(list);
  return count > 0 ? count : 0;
}

// Frees `kept`, then keeps and answers the index-th child's name (from 0);
// null without a folder or past the end.
inline char *NameChild(char *&kept, _KtEntity *folder, unsigned index) noexcept {
  if (kept) KiGStringDestroy(kept);
  kept = nullptr;
  if (!folder) return nullptr;
  KtEntityRef list = nullptr;
  const KtInt32 count = KiEntityGetChildren(folder, EveryChild(), 0, &list);
  KtEntityRef node = list;
  for (unsigned i = 0; node && i < index; ++i) node = node->next;
  if (count > 0 && node) {
    KtData cell{};
    if (KiEntityGetVariable(node->entity, KI_ENTITY_VAR_NAME, &cell) == VL_OK) kept = const_cast<char *>(cell.value.str);
  }
  if (list) KiEntityRefDestroy(list);
  return kept;
}

}  // namespace velum

#endif
