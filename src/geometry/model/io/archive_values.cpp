/*
** Property values in the tagged archive: each value is one child element
** of its record's element, chosen by the property's data type (a single
** value, or the typed array of its elements; colours and vectors as three
** floats each). Pointer-typed properties without an archive form of their
** own write an empty "NoProp", so every stored id has exactly one child and
** no host address reaches a file. Reading copies exactly what the property
** holds: a cell of another type or length is refused with KI_STATUS_FAIL.
**
** Also the archive functions the geometry elements call, fetched at module
** update (see archive_private.h).
*/
#include <cstring>

#include "geometry/model/io/archive_private.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/surfaces_ids.h"

namespace {

KvPgKva g_kva{};  // set at module update while the archive module runs

// The tags of the archive's value elements (those whose object is a cell),
// asked of the archive for every data-type code. The answer is a fixed
// table of the function that gives it: a module update asks again only when
// it fetched another function (asking is 63 calls, at every update).
struct ValueTags {
  KtNat32 tags[64];
  KtNat32 count;
  decltype(KvPgKva::type_tag) from;  // the function the tags were asked of; null: none asked
};
ValueTags g_value_tags{};

void fetch_value_tags() noexcept {
  if (g_kva.type_tag && g_kva.type_tag == g_value_tags.from) return;
  g_value_tags = {};
  if (!g_kva.type_tag) return;
  g_value_tags.from = g_kva.type_tag;
  for (KtNat32 code = 1; code < 64; ++code) {
    const KtInt32 tag = g_kva.type_tag(code);
    if (tag > 0) g_value_tags.tags[g_value_tags.count++] = KtNat32(tag);
  }
}

bool is_value_tag(KtNat32 tag) noexcept {
  for (KtNat32 i = 0; i < g_value_tags.count; ++i)
    if (g_value_tags.tags[i] == tag) return true;
  return false;
}

bool is_pointer(KtNat32 type) noexcept {
  return (type >= 11 && type <= 17) || type == 35 || type == 36 || type == 40;
}

// The cell type a property's value is stored as, and the number of 32-bit,
// 64-bit or 16-bit elements it holds; 0 for a type with no standard form.
struct Form {
  KtNat32 type;
  KtNat32 elements;
};
Form form_of(const KtPropertyDescriptor *d) noexcept {
  const KtNat32 n = d->count ? d->count : 1;
  const bool one = d->count <= 1;
  switch (d->type) {
    case KI_TYPE_INT32: case KI_TYPE_BOOLEAN: return {one ? KI_TYPE_INT32 : KI_TYPE_INT32_ARRAY, n};
    case KI_TYPE_NAT32: return {one ? KI_TYPE_NAT32 : KI_TYPE_NAT32_ARRAY, n};
    case KI_TYPE_FLOAT: return {one ? KI_TYPE_FLOAT : KI_TYPE_FLOAT_ARRAY, n};
    case KI_TYPE_DOUBLE: return {one ? KI_TYPE_DOUBLE : KI_TYPE_DOUBLE_ARRAY, n};
    case KI_TYPE_ENUM: return {one ? KI_TYPE_ENUM : KI_TYPE_ENUM_ARRAY, n};
    case KI_TYPE_BITFIELD: return {one ? KI_TYPE_BITFIELD : KI_TYPE_BITFIELD_ARRAY, n};
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: return {KI_TYPE_FLOAT_ARRAY, 3 * n};
    case KI_TYPE_INT16: return {KI_TYPE_INT16_ARRAY, n};
    case KI_TYPE_NAT16: return {KI_TYPE_NAT16_ARRAY, n};
    case KI_TYPE_STRING: return {KI_TYPE_GENERIC_PTR_ARRAY, n};
    default: return {0, 0};
  }
}

bool is_array(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY:
    case KI_TYPE_ENUM_ARRAY: case KI_TYPE_BITFIELD_ARRAY: case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY:
    case KI_TYPE_GENERIC_PTR_ARRAY: return true;
    default: return false;
  }
}

KtNat32 element_bytes(const KtPropertyDescriptor *d) noexcept {
  switch (d->type) {
    case KI_TYPE_DOUBLE: return 8;
    case KI_TYPE_INT16: case KI_TYPE_NAT16: return 2;
    case KI_TYPE_STRING: return sizeof(char *);
    default: return 4;
  }
}

KtStatus value_write(const KtPropertyDescriptor *d, unsigned char *at, void *writer) noexcept {
  const Form f = form_of(d);
  if (!f.type) return KI_STATUS_FAIL;
  KtData cell{};
  cell.type = f.type;
  if (is_array(f.type)) {
    cell.value.array.count = f.elements;
    cell.value.array.data = at;  // lent for the write
  } else {
    std::memcpy(cell.value.bytes, at, element_bytes(d));
  }
  const KtInt32 tag = g_kva.type_tag ? g_kva.type_tag(f.type) : -1;
  if (tag < 0) return KI_STATUS_FAIL;
  return kv_pg_kva_write(KtNat32(tag), writer, &cell);
}

KtStatus value_read(const KtPropertyDescriptor *d, unsigned char *at, const KtData *cell) noexcept {
  const Form f = form_of(d);
  if (!f.type || !cell || cell->type != f.type) return KI_STATUS_FAIL;
  const KtNat32 bytes = element_bytes(d);
  if (!is_array(f.type)) {
    std::memcpy(at, cell->value.bytes, bytes);
    return KI_STATUS_OK;
  }
  if (cell->value.array.count != f.elements || !cell->value.array.data) return KI_STATUS_FAIL;
  if (d->type != KI_TYPE_STRING) {
    std::memcpy(at, cell->value.array.data, size_t(f.elements) * bytes);
    return KI_STATUS_OK;
  }
  // The record keeps copies; the cell frees its own strings.
  auto *const *texts = static_cast<char *const *>(cell->value.array.data);
  for (KtNat32 i = 0; i < f.elements; ++i) {
    char *copy = nullptr;
    if (texts[i]) {
      const size_t n = std::strlen(texts[i]) + 1;
      copy = static_cast<char *>(KiAllocate(n));
      if (!copy) return KI_STATUS_NO_MEMORY;
      std::memcpy(copy, texts[i], n);
    }
    std::memcpy(at + i * sizeof copy, &copy, sizeof copy);
  }
  return KI_STATUS_OK;
}

bool has_slot(const KtPropertyDescriptor *d, KtNat32 kind_index, bool write) noexcept {
  return write ? (kind_index == 0 ? d->kva_write.prim != nullptr : d->kva_write.entity != nullptr)
               : (kind_index == 0 ? d->kva_read.prim != nullptr : d->kva_read.entity != nullptr);
}

}  // namespace

const KvPgKva &kv_pg_kva() noexcept { return g_kva; }

bool kv_pg_kva_present() noexcept {
  const void *const all[] = {
      reinterpret_cast<void *>(g_kva.declare),     reinterpret_cast<void *>(g_kva.declare_attribute),
      reinterpret_cast<void *>(g_kva.map),         reinterpret_cast<void *>(g_kva.start),
      reinterpret_cast<void *>(g_kva.end),         reinterpret_cast<void *>(g_kva.write),
      reinterpret_cast<void *>(g_kva.attribute_add), reinterpret_cast<void *>(g_kva.type_tag),
      reinterpret_cast<void *>(g_kva.hand_up),     reinterpret_cast<void *>(g_kva.children),
      reinterpret_cast<void *>(g_kva.attribute),   reinterpret_cast<void *>(g_kva.get_data),
      reinterpret_cast<void *>(g_kva.set_data),    reinterpret_cast<void *>(g_kva.destroy_unknown),
      reinterpret_cast<void *>(g_kva.destroy_object),
  };
  for (const void *f : all)
    if (!f) return false;
  return true;
}

void kv_pg_kva_fetch(bool present) noexcept {
  g_kva = {};
  if (!present) {
    g_value_tags = {};
    return;
  }
  KvCallBackInto(g_kva.declare, KI_CALL_BACK_KVA_INTERPRETER_DECLARE);
  KvCallBackInto(g_kva.declare_attribute, KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE);
  KvCallBackInto(g_kva.map, KI_CALL_BACK_KVA_MAP_TAG2LOB);
  KvCallBackInto(g_kva.start, KI_CALL_BACK_KVA_WRITE_START_ELEMENT);
  KvCallBackInto(g_kva.end, KI_CALL_BACK_KVA_WRITE_END_ELEMENT);
  KvCallBackInto(g_kva.write, KI_CALL_BACK_KVA_INTERPRETER_WRITE);
  KvCallBackInto(g_kva.attribute_add, KI_CALL_BACK_KVA_ATTRIBUTE_ADD);
  KvCallBackInto(g_kva.type_tag, KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG);
  KvCallBackInto(g_kva.hand_up, KI_CALL_BACK_KVA_READ_STACK_RETURN);
  KvCallBackInto(g_kva.children, KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS);
  KvCallBackInto(g_kva.attribute, KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE);
  KvCallBackInto(g_kva.get_data, KI_CALL_BACK_KVA_READ_STACK_GET_DATA);
  KvCallBackInto(g_kva.set_data, KI_CALL_BACK_KVA_READ_STACK_SET_DATA);
  KvCallBackInto(g_kva.destroy_unknown, KI_CALL_BACK_KVA_DESTROY_UNKNOWN_DATA);
  KvCallBackInto(g_kva.destroy_object, KI_CALL_BACK_KVA_OBJECT_DESTROY);
  KvCallBackInto(g_kva.read_address, KI_CALL_BACK_KVA_READ_ADDRESS);
  KvCallBackInto(g_kva.stack_source, KI_CALL_BACK_KVA_READ_STACK_GET_DATA_SOURCE);
  KvCallBackInto(g_kva.set_flag, KI_CALL_BACK_KVA_READ_STACK_SET_FLAG);
  KvCallBackInto(g_kva.is_text, KI_CALL_BACK_KVA_DATA_SOURCE_IS_TXT);
  KvCallBackInto(g_kva.caps, KI_CALL_BACK_KVA_DATA_SOURCE_GET_CAPS);
  KvCallBackInto(g_kva.source_hold, KI_CALL_BACK_KVA_DATA_SOURCE_INC_REF);
  KvCallBackInto(g_kva.source_release, KI_CALL_BACK_KVA_DESTROY_DATA_SOURCE);
  KvCallBackInto(g_kva.current_address, KI_CALL_BACK_KVA_DATA_SOURCE_GET_CURRENT_ADDRESS);
  KvCallBackInto(g_kva.address_destroy, KI_CALL_BACK_KVA_ADDRESS_DESTROY);
  fetch_value_tags();
}

KtStatus kv_pg_kva_write(KtNat32 tag, void *writer, void *object) noexcept {
  return g_kva.write ? g_kva.write(tag, static_cast<KcWriter *>(writer), 0, 0, object) : KI_STATUS_FAIL;
}

KtStatus kv_pg_kva_start(void *writer, KtNat32 tag, void *attributes, const KtNat32 (*values)[2],
                         KtNat32 count) noexcept {
  if (!g_kva.start || !g_kva.attribute_add) return KI_STATUS_FAIL;
  auto *list = static_cast<KcTagAttributes *>(attributes);
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < count; ++i) {
    KtData cell{};
    cell.type = KI_TYPE_NAT32;
    cell.value.n32 = values[i][1];
    status |= g_kva.attribute_add(list, values[i][0], &cell, 0);
  }
  if (KI_FAILED(status)) return status;
  return g_kva.start(static_cast<KcWriter *>(writer), tag, list);
}

void kv_pg_kva_consume(KtKVAChild *child, bool destroy_value) noexcept {
  const KtNat32 tag = child->tag & KI_KVA_TAG_MASK;
  const bool value = !kv_pg_is_geometry_tag(tag) || tag == KI_TAG_GEOMETRY_EDGE_POLYS || tag == KI_TAG_GEOMETRY_EDGE_EDGES;
  // A topology entity named again is handed out bare (its element makes no
  // use for a reference): only its definition holds the reader's use.
  const bool bare = tag == KI_TAG_SURF_ENTITY && (child->flags & KI_KVA_CHILD_REFERENCE);
  if (destroy_value && child->object && value && !bare && g_kva.destroy_object) {
    _KtKVAObject record{child->tag, child->object};
    g_kva.destroy_object(&record);
  }
  child->tag = KI_KVA_TAG_NONE;
  child->object = nullptr;
}

KtData kv_pg_kva_child_cell(const KtKVAChild *child) noexcept {
  KtData cell{};
  const KtNat32 tag = child->tag & KI_KVA_TAG_MASK;
  if (tag == KI_TAG_GEOMETRY_NO_PROPERTY) return cell;
  if (child->object && is_value_tag(tag)) {
    cell = *static_cast<const KtData *>(child->object);  // the payload stays the child's
  } else {  // a record, or an object of another module's element: never read as a cell
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = child->object;
  }
  cell.reserved = tag;
  if (tag == KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE && (child->flags & KI_KVA_CHILD_REFERENCE)) cell.reserved |= kKvPgSharedList;
  return cell;
}

bool kv_pg_kva_nat32(KcTagStackElement *element, KtNat32 id, KtNat32 *out) noexcept {
  const KtData *cell = g_kva.attribute ? g_kva.attribute(element, id, 1) : nullptr;
  if (!cell || (cell->type != KI_TYPE_NAT32 && cell->type != KI_TYPE_BITFIELD)) return false;
  *out = cell->value.n32;
  return true;
}

KtStatus kv_pg_kva_write_property(KtNat32 kind_index, KtNat32 index, KtPrim p, void *record, void *writer) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (!d || !p || !record) return KI_STATUS_BAD_ARGUMENT;
  if (has_slot(d, kind_index, true))
    return kv_pg_evaluate_property_kva_write(kind_index, index, p, record, writer, nullptr);
  if (is_pointer(d->type)) return kv_pg_kva_write(KI_TAG_GEOMETRY_NO_PROPERTY, writer, p);
  const KtEntityContents *layout = p->contents->entities[kind_index];
  if (!kv_pg_layout_stores(layout, index)) return KI_STATUS_FAIL;
  return value_write(d, kv_rec_ptr(record, layout->entries[index].offset, 1), writer);
}

KtStatus kv_pg_kva_read_property(KtNat32 kind_index, KtNat32 index, KtPrim p, void *record, KtData *cell) noexcept {
  KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
  if (!d || !p || !record || !cell) return KI_STATUS_BAD_ARGUMENT;
  if (has_slot(d, kind_index, false))
    return kv_pg_evaluate_property_kva_read(kind_index, index, p, record, cell);
  if (is_pointer(d->type)) return cell->type == KI_TYPE_NULL ? KI_STATUS_OK : KI_STATUS_FAIL;
  const KtEntityContents *layout = p->contents->entities[kind_index];
  if (!kv_pg_layout_stores(layout, index)) return KI_STATUS_OK;  // nothing stored to fill
  return value_read(d, kv_rec_ptr(record, layout->entries[index].offset, 1), cell);
}

bool kv_pg_kva_in_bulk(KtNat32 id) noexcept {
  switch (kv_pg_kind_of(id)) {
    case KI_PROP_KIND_VERTEX: return id == 1025 || (id >= 1027 && id <= 1036) || (id >= 1043 && id <= 1048);
    case KI_PROP_KIND_POLYGON:
      return id == 517 || id == 518 || id == 521 || id == 522 || id == 523 || id == 533 || id == 534;
    case KI_PROP_KIND_EDGE: return id == 770 || id == 773 || id == 774;
    default: return false;
  }
}
