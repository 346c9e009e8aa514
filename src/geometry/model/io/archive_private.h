/*
** Primitives in the tagged archive: the archive functions the geometry
** elements call, fetched at module update while the archive module runs
** (all null otherwise), and what the element readers and writers of
** src/geometry/model/io/ share. C++ only; included by the files of that
** folder.
**
** A child of an element being read reaches a property's archive-read
** call-back as a cell: a value element's own cell, or a generic pointer to
** the record a geometry element or the object another element delivered
** (null for a "Null" element), the child's tag riding in the cell's
** reserved word (marked when a list comes by reference). A "NoProp" child gives
** an empty cell (type 0).
*/
#ifndef KV_PG_ARCHIVE_PRIVATE_H
#define KV_PG_ARCHIVE_PRIVATE_H

#include "geometry/model/io/io_private.h"
#include "ki/iomgr_ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/kva_text.h"

struct KvPgKva {
  decltype(&KvKVAInterpreterDeclare) declare;
  decltype(&KvKVAInterpreterDeclareAttribute) declare_attribute;
  decltype(&KvKVAMapTAG2LOB) map;
  decltype(&KvKVAWriteStartElement) start;
  decltype(&KvKVAWriteEndElement) end;
  decltype(&KvKVAInterpreterWrite) write;
  decltype(&KvKVAAttributeAdd) attribute_add;
  decltype(&KvKVADataTypeGetTag) type_tag;
  decltype(&KvKVAReadStackReturn) hand_up;
  decltype(&KvKVAReadStackGetSubElements) children;
  decltype(&KvKVAReadStackGetAttribute) attribute;
  decltype(&KvKVAReadStackGetData) get_data;
  decltype(&KvKVAReadStackSetData) set_data;
  decltype(&KvKVADestroyUnknownData) destroy_unknown;
  decltype(&KiKVAObjectDestroy) destroy_object;
  // deferred reading (proxies)
  decltype(&KvKVAReadAddress) read_address;
  decltype(&KvKVAReadStackGetDataSource) stack_source;
  decltype(&KvKVAReadStackSetFlag) set_flag;
  decltype(&KvKVADataSourceIsTxt) is_text;
  decltype(&KvKVADataSourceGetCaps) caps;
  decltype(&KvKVADataSourceIncRef) source_hold;
  decltype(&KvKVADestroyDataSource) source_release;
  decltype(&KvKVADataSourceGetCurrentAddress) current_address;
  decltype(&KvKVAAddressDestroy) address_destroy;
};
const KvPgKva &kv_pg_kva() noexcept;
void kv_pg_kva_fetch(bool present) noexcept;
// Whether every function above is there.
bool kv_pg_kva_present() noexcept;

// Archive tags of the geometry elements, and their by-reference forms.
constexpr KtNat32 kKvPgTagRef = KI_KVA_TAG_AS_REFERENCE;
inline bool kv_pg_is_geometry_tag(KtNat32 tag) noexcept {
  return tag != KI_KVA_TAG_NONE && (tag & KI_KVA_TAG_MASK) >> 16 == KI_MODULE_GEOMETRY;
}

// Null primitive or record handed to an element writer.
constexpr KtStatus kKvPgNullToWriter = KI_STATUS_ERROR_BAD_ARGUMENT;  // a primitive element
constexpr KtStatus kKvPgNullRecord = KI_STATUS_BAD_ARGUMENT;          // a record or list element

// Writes one element of tag for object; KI_STATUS_FAIL without the archive.
KtStatus kv_pg_kva_write(KtNat32 tag, void *writer, void *object) noexcept;
// Starts an element with a list of Nat32 attributes (id, value), count of them.
KtStatus kv_pg_kva_start(void *writer, KtNat32 tag, void *attributes, const KtNat32 (*values)[2],
                         KtNat32 count) noexcept;

// The unconsumed children of an element (null objects included), in order.
template <class Visit>
void kv_pg_kva_each_child(KcTagStackElement *element, Visit visit) noexcept {
  _gref *list = kv_pg_kva().children ? kv_pg_kva().children(element) : nullptr;
  if (!list) return;
  _gref *node = list;
  do {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (child && child->tag != KI_KVA_TAG_NONE && !visit(child)) return;
  } while (node != list);
}
// Marks a child consumed; a value cell it held is destroyed.
void kv_pg_kva_consume(KtKVAChild *child, bool destroy_value) noexcept;
// The cell a property's archive read gets for a child (see the head).
KtData kv_pg_kva_child_cell(const KtKVAChild *child) noexcept;
// Marks the tag word of a list that another element read first and owns:
// a reader takes a copy of its nodes, never the list itself.
constexpr KtNat32 kKvPgSharedList = 0x80000000u;
// Whether a "PrimRef" element of this list is still being read on this
// thread (a list named by reference inside itself is not whole yet).
bool kv_pg_kva_list_open(const void *list) noexcept;
// A Nat32 attribute of the element being read.
bool kv_pg_kva_nat32(KcTagStackElement *element, KtNat32 id, KtNat32 *out) noexcept;

// One property's value as one child element: its own archive write when it
// has one, the standard element of its type otherwise, and "NoProp" for a
// pointer with no archive form, so that the reader pairs every stored id
// with exactly one child.
KtStatus kv_pg_kva_write_property(KtNat32 kind_index, KtNat32 index, KtPrim p, void *record, void *writer) noexcept;
// The read of one such child into the property; value cells are copied
// (exact lengths), not consumed.
KtStatus kv_pg_kva_read_property(KtNat32 kind_index, KtNat32 index, KtPrim p, void *record, KtData *cell) noexcept;

// Whether the element form of p, with its vertex, polygon and edge lists in
// ring order, nests its records at most limit deep (see entity_elements.cpp).
bool kv_pg_kva_nests_within(KtPrim p, const std::vector<void *> *lists, KtNat32 limit) noexcept;

// Ring members' standard values travel in bulk with their list element.
bool kv_pg_kva_in_bulk(KtNat32 id) noexcept;

// Declarations at module update: the entity elements ("Vert", "Poly",
// "Edge", "Vref", "EdgePolys", "EdgeEdges") and the archive call-backs of
// the reference properties; KI_STATUS_FAIL when one fails.
KtStatus kv_pg_entity_elements_declare() noexcept;
// "ProcClass" and the archive forms of "procclass" (proc_class.cpp).
KtStatus kv_pg_proc_class_declare() noexcept;
// The primitive's list elements (entity_lists.cpp).
KtStatus kv_pg_list_elements_declare() noexcept;

#endif
