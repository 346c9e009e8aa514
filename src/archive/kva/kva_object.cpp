/*
** Archive objects and the read stack.
**
** The read stack is the state of one archive read: the object reader
** pushes one KcTagStackElement per element it starts, the element's
** interpreter reads its attributes and children from it, and the object it
** builds goes to the parent element as a child record. Objects left in
** child records when an element ends are destroyed with it, unless the
** interpreter consumed them. When a child element fails, its parent
** destroys exactly what that child added: the records after the marker set
** when the child was pushed.
**
** A child record that cannot be made (or its object not entered in the
** source's reference map) is not kept: a failed Return leaves the object
** with its caller, who destroys it.
**
** Everything here belongs to one read on one thread.
*/
#include <cassert>

#include "archive/kva/kva_private.h"
#include "ki/kva_source.h"
#include "ki/memory.h"

/* ---- Archive objects ---- */

KcKVAObject::KcKVAObject(KtNat32 tag, void *object) noexcept
    : m_interpreter(KcTagManager::Find(tag)), m_object(object) {}

KtNat32 KcKVAObject::GetTag() const noexcept { return m_interpreter ? m_interpreter->GetId() : KI_KVA_TAG_NONE; }

void *KcKVAObject::GetReference() const noexcept {
  if (!m_interpreter) return nullptr;
  _KtKVAObject record{m_interpreter->GetId(), m_object};
  return m_interpreter->RefGenerator(&record);
}

KtStatus KcKVAObject::Destroy() noexcept {
  if (!m_interpreter) return KI_STATUS_BAD_ARGUMENT;
  _KtKVAObject record{m_interpreter->GetId(), m_object};
  return m_interpreter->Destroy(&record);
}

/* ---- Read-stack elements ----
** Invariant: m_marker is null or a node of the ring m_children; m_children
** is the ring's handle, its last node. */

KcTagStackElement::KcTagStackElement() noexcept { ResetMembers(); }

KcTagStackElement::KcTagStackElement(KcTagStackElement *parent) noexcept {
  ResetMembers();
  m_parent = parent;
  m_flags = parent ? parent->m_flags : 0;
}

KcTagStackElement::KcTagStackElement(KcTagStackElement *parent, KcDataSource *source) noexcept
    : KcTagStackElement(parent) {
  m_source = source;
}

KcTagStackElement::KcTagStackElement(const KcTagStackElement &other) noexcept {
  ResetMembers();
  m_flags = other.m_flags;
}

KcTagStackElement::~KcTagStackElement() {
  delete m_attributes;
  kv_la_child_list_destroy(m_children);
  m_user_data = nullptr;
}

void KcTagStackElement::Reuse(KcTagStackElement *parent, KcDataSource *source) noexcept {
  delete m_attributes;
  kv_la_child_list_destroy(m_children);
  ResetMembers();
  m_parent = parent;
  m_flags = parent ? parent->m_flags : 0;
  m_source = source;
}

// Forgets every member; destroys nothing.
void KcTagStackElement::ResetMembers() noexcept {
  m_interpreter = nullptr;
  m_attributes = nullptr;
  m_parent = nullptr;
  m_children = nullptr;
  m_marker = nullptr;
  m_user_data = nullptr;
  m_flags = 0;
  m_group = 0;
  m_sub_status = 0;
  m_result = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
  m_source = nullptr;
  m_pending_key = 0;
  m_pending_map = 0;
  m_last_returned = nullptr;
}

KtNat32 KcTagStackElement::GetTag() const noexcept {
  return m_interpreter ? m_interpreter->GetId() : KI_KVA_TAG_NONE;
}

void KcTagStackElement::SetAttributes(KcTagAttributes *attributes) noexcept {
  if (attributes == m_attributes) return;
  delete m_attributes;
  m_attributes = attributes;
}

KtKVAChild *KcTagStackElement::AppendChild(void *object, KtNat32 tag, KtNat32 group, KtNat32 flags,
                                           KtStatus *status) noexcept {
  KtKVAChild *record = kv_la_child_create(tag, object, group, flags);
  _gref *node = record ? KiGenericReferenceCreate(record) : nullptr;
  if (!node) {
    KiDeallocate(record);
    *status = KI_STATUS_NO_MEMORY;  // the list stays as it was
    return nullptr;
  }
  *status = 0;
  if (m_pending_key) {
    // This record is the object the archive numbered with the pending key.
    if (m_pending_key != KI_KVA_TAG_NONE && m_source) {
      m_source->NextIndex();
      *status = m_source->MapEnterObject(m_pending_map, m_pending_key, object, tag);  // the kind it is handed out as
    }
    m_pending_key = 0;
    record->flags |= KI_KVA_CHILD_SHARED;
  }
  if (*status) {
    // Not kept: the object stays the caller's, as every failed Return leaves it.
    KiGenericReferenceDestroy(node, nullptr);
    KiDeallocate(record);
    return nullptr;
  }
  m_children = KiGenericReferenceAppend(m_children, node);
  return record;
}

KtStatus KcTagStackElement::AddChild(void *object, KtNat32 tag, KtNat32 group, KtBoolean is_reference) noexcept {
  KtStatus status;
  AppendChild(object, tag, group, is_reference ? KI_KVA_CHILD_REFERENCE | KI_KVA_CHILD_SHARED : 0, &status);
  return status;
}

void KcTagStackElement::AddResultToPointerMap(KtNat32 key, KtNat32 map, KcDataSource *source) noexcept {
  m_pending_key = key;
  m_pending_map = map;
  m_source = source;
}

KtStatus KcTagStackElement::ReturnSpecial(void *object, KtNat32 tag) noexcept {
  if (!m_parent) {
    m_result = _KtKVAObject{tag, object};
    return 0;
  }
  KtStatus status;
  KtKVAChild *record = m_parent->AppendChild(object, tag, m_group, 0, &status);
  if (record) m_last_returned = record;
  return status;
}

KtStatus KcTagStackElement::Return(void *object) noexcept { return ReturnSpecial(object, GetTag()); }

KtData *KcTagStackElement::GetAttrValue(KtNat32 id, KtNat32 take) noexcept {
  return m_attributes ? m_attributes->GetValue(id, take) : nullptr;
}

KtNat32 KcTagStackElement::GetChildrenCount() const noexcept {
  if (!m_children) return 0;
  KtNat32 n = 0;
  const _gref *node = m_children;
  do {
    ++n;
    node = node->next;
  } while (node != m_children);
  return n;
}

KtNat32 KcTagStackElement::GetUnusedChildrenCount() const noexcept {
  if (!m_children) return 0;
  KtNat32 n = 0;
  const _gref *node = m_children;
  do {
    node = node->next;
    if (node->item && static_cast<const KtKVAChild *>(node->item)->object) ++n;
  } while (node != m_children);
  return n;
}

KtStatus KcTagStackElement::DestructResult() noexcept {
  KtStatus status = kv_la_destroy_kva_object(&m_result);
  m_result = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
  return status;
}

namespace {

// Destructs the records of ring list from node first to its last node.
KtStatus destruct_from(_gref *list, _gref *first) {
  KtStatus status = 0;
  for (_gref *node = first;; node = node->next) {
    status |= kv_la_child_destruct(static_cast<KtKVAChild *>(node->item));
    if (node == list) return status;
  }
}

}  // namespace

KtStatus KcTagStackElement::DestructAddedChildren() noexcept {
  if (!m_children || m_marker == m_children) return 0;  // nothing added since the mark
  return destruct_from(m_children, m_marker ? m_marker->next : m_children->next);
}

KtStatus KcTagStackElement::DestructChildren() noexcept {
  return m_children ? destruct_from(m_children, m_children->next) : 0;
}

KtNat32 KcTagStackElement::GetDepth() const noexcept {
  KtNat32 depth = 0;
  for (const KcTagStackElement *e = m_parent; e; e = e->m_parent) ++depth;
  return depth;
}

_gref *KcTagStackElement::DetachChildren() noexcept {
  _gref *children = m_children;
  m_children = nullptr;
  m_marker = nullptr;
  return children;
}

_KtKVAObject KcTagStackElement::TakeResult() noexcept {
  const _KtKVAObject result = m_result;
  m_result = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
  return result;
}

/* ---- The stack ---- */

KcTagStack::~KcTagStack() {
  while (KcTagStackElement *element = Pop()) delete element;
}

void KcTagStack::Push(KcTagStackElement *element) noexcept {
  if (!element) return;
  if (m_top) {
    element->SetParent(m_top);
    m_top->MarkChildren();
  }
  m_top = element;
}

KcTagStackElement *KcTagStack::Pop() noexcept {
  KcTagStackElement *element = m_top;
  if (element) m_top = element->GetParent();
  return element;
}

KtNat32 KcTagStack::GetDepth() const noexcept {
  KtNat32 depth = 0;
  for (const KcTagStackElement *e = m_top; e; e = e->GetParent()) ++depth;
  return depth;
}

/* ---- Flat interface ---- */

void *KvKVAReadStackGetData(KcTagStackElement *element) noexcept {
  return element ? element->GetUserData() : nullptr;
}

KtStatus KvKVAReadStackSetData(KcTagStackElement *element, void *data) noexcept {
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  element->SetUserData(data);
  return 0;
}

KtStatus KvKVAReadStackSetFlag(KcTagStackElement *element, KtNat32 flags) noexcept {
  if (!element) return KI_STATUS_FAIL;
  element->SetFlag(flags);
  return 0;
}

KtData *KvKVAReadStackGetAttribute(KcTagStackElement *element, KtNat32 id, KtNat32 keep) noexcept {
  return element ? element->GetAttrValue(id, keep ? 0 : 1) : nullptr;
}

KtStatus KiKVAObjectDestroy(_KtKVAObject *record) noexcept {
  if (!record) return 0;
  KtStatus status = kv_la_destroy_kva_object(record);
  *record = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
  return status;
}
