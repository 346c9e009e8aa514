/*
** What the archive element files of core values share: a table form of an
** element declaration (tag, name, version, call-backs, attributes with
** their required flag), the per-topic declaration passes, and small
** helpers for typed attributes and the children of an element being read.
*/
#ifndef VELUM_ARCHIVE_CORE_ELEMENTS_PRIVATE_H
#define VELUM_ARCHIVE_CORE_ELEMENTS_PRIVATE_H

#include <cstddef>

#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_module.h"

struct KvElementAttribute {
  KtNat32 id;
  const char *name;  // null: the unnamed contents
  KtNat32 type;
  bool required;
};

struct KvElementDecl {
  KtNat32 tag;
  const char *name;
  KtVersion version;
  KtKVAReadPushFunc read_push;
  KtKVAReadPopFunc read_pop;
  KtKVAWriteFunc write;
  KtKVADestroyFunc destroy;
  const KvElementAttribute *attributes;
  size_t attribute_count;
  KtKVARefGeneratorFunc reference = nullptr;
  KtKVAUnknownDataFunc unknown = nullptr;
};

// Declares the element and its attributes; the OR of the attribute
// declarations, KI_STATUS_FAIL when the tag cannot be declared (taken, or no memory).
KtStatus kv_io_declare_element(const KvElementDecl &decl) noexcept;

// Declaration passes, in the order of the manager's initialise.
KtStatus kv_io_declare_value_elements() noexcept;   // "BinaryCode" .. "KtStringArray"
KtStatus kv_io_declare_image_elements() noexcept;   // "KtImage", "KtImageAttr"
KtStatus kv_io_declare_embedded_object() noexcept;  // "EmbeddedLOB"
KtStatus kv_io_declare_view_elements() noexcept;    // "Matrix", "View"

// Typed attribute values; owned hands the payload to the list.
KtStatus kv_io_add_word(KcTagAttributes *attributes, KtNat32 id, KtNat32 type, KtNat32 value) noexcept;
KtStatus kv_io_add_float(KcTagAttributes *attributes, KtNat32 id, KtFloat value) noexcept;
KtStatus kv_io_add_double(KcTagAttributes *attributes, KtNat32 id, KtDouble value) noexcept;
KtStatus kv_io_add_triple(KcTagAttributes *attributes, KtNat32 id, KtNat32 type, const KtDouble value[3]) noexcept;
KtStatus kv_io_add_array(KcTagAttributes *attributes, KtNat32 id, KtNat32 type, KtNat32 count, void *data,
                         bool owned) noexcept;

// True when the element's parent is an element of kind parent_tag, whose
// object the caller may then take as that kind's. Otherwise reports
// KI_MSG_IOMGR_MISPLACED_ELEMENT: a reader must not trust a parent it
// did not expect.
bool kv_io_parent_is(KcTagStackElement *element, KtNat32 parent_tag) noexcept;

// A peeked attribute of the element; null when absent.
inline KtData *kv_io_peek(KcTagStackElement *element, KtNat32 id) noexcept {
  return KvKVAReadStackGetAttribute(element, id, 1);
}
// A taken attribute (its payload is the caller's); null when absent.
inline KtData *kv_io_take(KcTagStackElement *element, KtNat32 id) noexcept {
  return KvKVAReadStackGetAttribute(element, id, 0);
}

// The child records of the element in order; fn returns false to stop.
template <typename Fn>
void kv_io_for_each_child(KcTagStackElement *element, Fn fn) noexcept {
  _gref *ring = KvKVAReadStackGetSubElements(element);
  if (!ring) return;
  _gref *node = ring;
  do {
    node = node->next;
    if (node->item && !fn(static_cast<KtKVAChild *>(node->item))) return;
  } while (node != ring);
}

// Marks a child record consumed: its object is the caller's now.
inline void kv_io_consume(KtKVAChild *child) noexcept {
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
}

#endif
