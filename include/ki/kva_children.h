// C++ only.
/*
** The child records of an element being read from a tagged archive, as the
** element's pop call-back sees them: every reader that takes its children
** walks them here. C++ only; include from engine sources.
*/
#ifndef KI_KVA_CHILDREN_H
#define KI_KVA_CHILDREN_H

#include "ki/kva.h"
#include "ki/kva_module.h"

// Visits the child records of a sub-element list that still hold an object,
// in element order (a record taken over has tag KI_KVA_TAG_NONE). Readers
// that reach the archive through call-backs pass the list they were given.
template <class Visit>
inline void kv_kva_each_child_in(_gref *list, Visit visit) noexcept {
  if (!list) return;
  _gref *node = list;
  do {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (child && child->object && child->tag != KI_KVA_TAG_NONE) visit(child);
  } while (node != list);
}

template <class Visit>
inline void kv_kva_each_child(KcTagStackElement *element, Visit visit) noexcept {
  kv_kva_each_child_in(KvKVAReadStackGetSubElements(element), visit);
}

// Takes a child's object over: the read stack leaves the record alone.
inline void *kv_kva_take(KtKVAChild *child) noexcept {
  void *object = child->object;
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
  return object;
}

#endif
