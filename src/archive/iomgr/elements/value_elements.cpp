/*
** Archive elements of typed values: the scalar and point elements, strings,
** binary and text code, the typed arrays (each one unnamed attribute
** carrying a KtData cell) and "KtStringArray", whose strings travel as
** "KtString" children.
**
** The object of these elements is a KtData cell of the value free list;
** a cell read from an archive owns its string or array, and destroying it
** frees that payload too.
*/
#include <cstring>

#include "archive/iomgr/elements/core_elements_private.h"
#include "ki/data.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kArrayVersion = 0x7040000u;

// Simple write: the cell as the unnamed attribute (lent), under the element's own tag.
template <KtNat32 Tag>
KtStatus simple_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  if (!object) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAAttributeAdd(attributes, KI_KVA_CONTENTS, static_cast<KtData *>(object), 0);
  return status | KvKVAWriteStartElement(writer, Tag, attributes);
}

// A new cell with the value's type and value area handed to the read
// stack; the payload is the cell's, and goes with it when refused.
KtStatus give_cell(KcTagStackElement *element, const KtData &value) {
  KtData *cell = KiDataCreate();
  if (!cell) {
    KtData payload = value;
    KcTagAttrValue::FreePayload(&payload);
    return KI_STATUS_NO_MEMORY;
  }
  cell->type = value.type;
  std::memcpy(&cell->value, &value.value, sizeof cell->value);
  const KtStatus s = KvKVAReadStackReturn(element, cell);
  if (KI_FAILED(s)) {
    KcTagAttrValue::FreePayload(cell);
    KiDataDestroy(cell);
  }
  return s;
}

// Simple read: a new cell with the unnamed attribute's type and value.
KtStatus simple_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtData *value = kv_io_take(element, KI_KVA_CONTENTS);
  return value ? give_cell(element, *value) : KI_STATUS_OK;
}

// A text element: one without contents (the XML form of the empty text)
// is the empty text, so that an empty text reads back as written.
KtStatus string_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status) || kv_io_peek(element, KI_KVA_CONTENTS)) return simple_read(element, status);
  auto *text = static_cast<char *>(KiAllocate(1));
  if (!text) return KI_STATUS_NO_MEMORY;
  *text = '\0';
  return give_cell(element, kv_cell_pointer(KI_TYPE_STRING, text));
}

// Frees the cell with what it owns (string, array or string list).
KtStatus simple_destroy(_KtKVAObject *record) {
  auto *cell = static_cast<KtData *>(record->object);
  if (!cell) return KI_STATUS_OK;
  KcTagAttrValue::FreePayload(cell);
  KiDataDestroy(cell);
  return KI_STATUS_OK;
}

KtStatus string_array_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *cell = static_cast<KtData *>(object);
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvKVAWriteStartElement(writer, KI_TAG_STRING_ARRAY, attributes);
  if (KI_FAILED(status)) return status;
  const KtDataArray &array = cell->value.array;
  auto *const *strings = static_cast<char *const *>(array.data);
  for (KtNat32 i = 0; strings && i < array.count; ++i) {
    KtData text = kv_cell_string(strings[i]);
    status |= KvKVAInterpreterWrite(KI_TAG_STRING, writer, 0, 0, &text);
  }
  return status;
}

bool is_string_child(const KtKVAChild *child) noexcept {
  return (child->tag & KI_KVA_TAG_MASK) == KI_TAG_STRING && child->object;
}

KtStatus string_array_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtNat32 count = 0;
  kv_io_for_each_child(element, [&](KtKVAChild *child) {
    if (is_string_child(child)) ++count;
    return true;
  });
  char **strings = nullptr;
  if (count) {
    strings = static_cast<char **>(KiAllocate(count * sizeof(char *)));
    if (!strings) return KI_STATUS_NO_MEMORY;
  }
  KtData *cell = KiDataCreate();
  if (!cell) {
    KiDeallocate(strings);
    return KI_STATUS_NO_MEMORY;
  }
  KtNat32 n = 0;
  kv_io_for_each_child(element, [&](KtKVAChild *child) {
    if (!is_string_child(child)) return true;
    auto *text = static_cast<KtData *>(child->object);
    strings[n++] = const_cast<char *>(text->value.str);  // the string is the array's now
    kv_io_consume(child);
    KiDataDestroy(text);
    return true;
  });
  cell->type = KI_TYPE_GENERIC_PTR_ARRAY;
  cell->value.array.count = n;
  cell->value.array.data = strings;
  status = KvKVAReadStackReturn(element, cell);
  if (KI_FAILED(status)) {
    KcTagAttrValue::FreePayload(cell);
    KiDataDestroy(cell);
  }
  return status;
}

template <KtNat32 Tag>
constexpr KvElementDecl value_element(const char *name, KtVersion version, const KvElementAttribute *attribute) {
  return {Tag, name, version, nullptr, simple_read, simple_write<Tag>, simple_destroy, attribute, 1};
}

#define KV_CONTENTS(type) {KI_KVA_CONTENTS, nullptr, type, false}
const KvElementAttribute kInt32[] = {KV_CONTENTS(KI_TYPE_INT32)}, kNat32[] = {KV_CONTENTS(KI_TYPE_NAT32)},
                         kNat8[] = {KV_CONTENTS(KI_TYPE_NAT8)}, kFloat[] = {KV_CONTENTS(KI_TYPE_FLOAT)},
                         kDouble[] = {KV_CONTENTS(KI_TYPE_DOUBLE)}, kColour[] = {KV_CONTENTS(KI_TYPE_COLOUR)},
                         kColour4[] = {KV_CONTENTS(KI_TYPE_COLOUR4)}, kVector[] = {KV_CONTENTS(KI_TYPE_VECTOR)},
                         kPoint[] = {KV_CONTENTS(KI_TYPE_POINT)},
                         kDoubleVector[] = {KV_CONTENTS(KI_TYPE_DOUBLE_VECTOR)},
                         kDoublePoint[] = {KV_CONTENTS(KI_TYPE_DOUBLE_POINT)}, kEnum[] = {KV_CONTENTS(KI_TYPE_ENUM)},
                         kBitfield[] = {KV_CONTENTS(KI_TYPE_BITFIELD)}, kBoolean[] = {KV_CONTENTS(KI_TYPE_BOOLEAN)},
                         kBounds[] = {KV_CONTENTS(KI_TYPE_BOUNDS)}, kComplex[] = {KV_CONTENTS(KI_TYPE_COMPLEX)},
                         kString[] = {KV_CONTENTS(KI_TYPE_STRING)}, kNat8Array[] = {KV_CONTENTS(KI_TYPE_NAT8_ARRAY)},
                         kNat16Array[] = {KV_CONTENTS(KI_TYPE_NAT16_ARRAY)},
                         kInt16Array[] = {KV_CONTENTS(KI_TYPE_INT16_ARRAY)},
                         kNat32Array[] = {KV_CONTENTS(KI_TYPE_NAT32_ARRAY)},
                         kInt32Array[] = {KV_CONTENTS(KI_TYPE_INT32_ARRAY)},
                         kFloatArray[] = {KV_CONTENTS(KI_TYPE_FLOAT_ARRAY)},
                         kDoubleArray[] = {KV_CONTENTS(KI_TYPE_DOUBLE_ARRAY)},
                         kEnumArray[] = {KV_CONTENTS(KI_TYPE_ENUM_ARRAY)},
                         kBitfieldArray[] = {KV_CONTENTS(KI_TYPE_BITFIELD_ARRAY)},
                         kStringList[] = {KV_CONTENTS(KI_TYPE_GENERIC_PTR_ARRAY)};
#undef KV_CONTENTS

// In declaration order: code, the values, the arrays, the string array.
const KvElementDecl kValueElements[] = {
    value_element<KI_TAG_BINARY_CODE>("BinaryCode", 0, kNat8Array),
    value_element<KI_TAG_TEXT_CODE>("TextCode", 0, kString),
    value_element<KI_TAG_INT32>("KtInt32", 0, kInt32),
    value_element<KI_TAG_NAT32>("KtNat32", 0, kNat32),
    value_element<KI_TAG_NAT8>("KtNat8", 0, kNat8),
    value_element<KI_TAG_FLOAT>("KtFloat", 0, kFloat),
    value_element<KI_TAG_DOUBLE>("KtDouble", 0, kDouble),
    value_element<KI_TAG_COLOUR>("KtColour", 0, kColour),
    value_element<KI_TAG_COLOUR4>("KtColour4", 0, kColour4),
    value_element<KI_TAG_VECTOR>("KtVector", 0, kVector),
    value_element<KI_TAG_POINT>("KtPoint", 0, kPoint),
    value_element<KI_TAG_DOUBLE_VECTOR>("KtDoubleVector", 0, kDoubleVector),
    value_element<KI_TAG_DOUBLE_POINT>("KtDoublePoint", 0, kDoublePoint),
    value_element<KI_TAG_ENUM>("KtEnum", 0, kEnum),
    value_element<KI_TAG_BITFIELD>("KtBitfield", 0, kBitfield),
    value_element<KI_TAG_BOOLEAN>("KtBoolean", 0, kBoolean),
    value_element<KI_TAG_BOUNDS>("KtBounds", 0, kBounds),
    value_element<KI_TAG_COMPLEX>("KtComplex", 0, kComplex),
    {KI_TAG_STRING, "KtString", 0, nullptr, string_read, simple_write<KI_TAG_STRING>, simple_destroy, kString, 1},
    value_element<KI_TAG_NAT8_ARRAY>("KtNat8Array", kArrayVersion, kNat8Array),
    value_element<KI_TAG_NAT16_ARRAY>("KtNat16Array", kArrayVersion, kNat16Array),
    value_element<KI_TAG_INT16_ARRAY>("KtInt16Array", kArrayVersion, kInt16Array),
    value_element<KI_TAG_NAT32_ARRAY>("KtNat32Array", kArrayVersion, kNat32Array),
    value_element<KI_TAG_INT32_ARRAY>("KtInt32Array", kArrayVersion, kInt32Array),
    value_element<KI_TAG_FLOAT_ARRAY>("KtFloatArray", kArrayVersion, kFloatArray),
    value_element<KI_TAG_DOUBLE_ARRAY>("KtDoubleArray", kArrayVersion, kDoubleArray),
    value_element<KI_TAG_ENUM_ARRAY>("KtEnumArray", kArrayVersion, kEnumArray),
    value_element<KI_TAG_BITFIELD_ARRAY>("KtBitfieldArray", kArrayVersion, kBitfieldArray),
    {KI_TAG_STRING_ARRAY, "KtStringArray", kArrayVersion, nullptr, string_array_read, string_array_write,
     simple_destroy, kStringList, 1},
};

}  // namespace

KtStatus kv_io_declare_value_elements() noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const KvElementDecl &decl : kValueElements) status |= kv_io_declare_element(decl);
  return status;
}
