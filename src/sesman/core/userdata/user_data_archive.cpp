/*
** User data as archive elements: "UserData" (a name, the flags and a value
** of any type) and "UserDataImage" (a name, the flags and the image as a
** "KtImage" sub-element). A read entry travels to its item element as a
** KvSnUserDataEntry record; elements of a newer format stay with the entry
** and are written back with it.
**
** Only what an archive can hold by value is written: an entry whose value
** is a pointer is skipped with a warning, except a generic pointer to a
** live image, which becomes "UserDataImage". A value read with a pointer
** type, or without a name, fails the element. Texts of any length are read
** whole. Runs on the thread of the read or write.
*/
#include <cstring>

#include "ki/image.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "sesman/core/sesman_strings.h"
#include "sesman/core/userdata/user_data.h"
#include "system/kit/cells.h"

namespace {

using Entry = KvSnUserDataEntry;

enum : KtNat32 { kValue = KI_KVA_CONTENTS, kName = 1, kFlags = 2 };
constexpr KtNat32 kElementVersion = 0x1000000u;

// Codes whose cells an archive holds by value (numbers, vectors, colours,
// texts and arrays); every other code carries an address.
bool held_by_value(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_NULL: case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE: case KI_TYPE_ENUM:
    case KI_TYPE_BOOLEAN: case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: case KI_TYPE_STRING:
    case KI_TYPE_STATUS: case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY:
    case KI_TYPE_DOUBLE_ARRAY: case KI_TYPE_ENUM_ARRAY: case KI_TYPE_HPOINT: case KI_TYPE_GENERIC_PTR_ARRAY:
    case KI_TYPE_INT16: case KI_TYPE_NAT16: case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY:
    case KI_TYPE_BITFIELD: case KI_TYPE_BITFIELD_ARRAY: case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR:
    case KI_TYPE_BOUNDS: case KI_TYPE_NAT8: case KI_TYPE_NAT8_ARRAY: case KI_TYPE_COMPLEX: case KI_TYPE_COLOUR4:
    case KI_TYPE_SINGLE:
      return true;
    default:
      return false;
  }
}

bool is_array(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY:
    case KI_TYPE_ENUM_ARRAY: case KI_TYPE_GENERIC_PTR_ARRAY: case KI_TYPE_INT16_ARRAY: case KI_TYPE_NAT16_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY: case KI_TYPE_NAT8_ARRAY:
      return true;
    default:
      return false;
  }
}

bool is_image_entry(const Entry &e) noexcept {
  return e.value.type == KI_TYPE_GENERIC_PTR && e.value.value.ptr &&
         (e.value.reserved == KV_SN_USER_DATA_OWNED || KvImageIsKnown(static_cast<const KtImage *>(e.value.value.ptr)));
}

KtStatus add_head(const Entry &e, KcTagAttributes *attributes) noexcept {
  KtData flags = kv_cell_nat32(e.flags);
  return kv_sn_string_kva_write(e.name, attributes, kName) | KvKVAAttributeAdd(attributes, kFlags, &flags, 0);
}

KtStatus entry_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *e = static_cast<const Entry *>(object);
  if (!e || !e->name) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = add_head(*e, attributes);
  if (e->value.type == KI_TYPE_STRING) {
    status |= kv_sn_string_kva_write(e->value.value.str, attributes, kValue);
  } else if (e->value.type != KI_TYPE_NULL) {
    KtData value = e->value;
    value.reserved = 0;
    status |= KvKVAAttributeAdd(attributes, kValue, &value, 0);  // lent: the entry keeps its payload
  }
  return status | KvKVAWriteStartElement(writer, KI_TAG_SESMAN_USER_DATA, attributes);
}

KtStatus image_entry_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *e = static_cast<const Entry *>(object);
  if (!e || !e->name || !is_image_entry(*e)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = add_head(*e, attributes);
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_USER_DATA_IMAGE, attributes);
  if (!KI_FAILED(status)) status |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, e->value.value.ptr);
  return status;
}

// A heap copy of a generic string of the current table (which it frees).
char *plain_name(KtGString name) noexcept {
  if (!name) return nullptr;
  const size_t n = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, name, n);
  if (const KtGStringFuncs *t = kv_sn_string_funcs()) t->dealloc(name);
  return copy;
}

// The value of a read entry: the value attribute, else the first image
// sub-element (taken from the element). False for a value an archive
// cannot hold (a pointer) or a string that cannot be converted.
bool read_value(KcTagStackElement *element, KtData &value) noexcept {
  value = KtData{};
  const KtData *cell = KvKVAReadStackGetAttribute(element, kValue, 1);
  if (cell) {
    if (!held_by_value(cell->type)) return false;
    if (cell->type == KI_TYPE_STRING) {
      KtGString text = nullptr;
      if (KI_FAILED(kv_sn_string_kva_read(&text, element, kValue))) return false;
      value = kv_cell_pointer(KI_TYPE_STRING, text);
      return true;
    }
    if (!is_array(cell->type)) {
      value = *cell;
      value.reserved = 0;
      return true;
    }
    value = *KvKVAReadStackGetAttribute(element, kValue, 0);  // the payload is the entry's now
    value.reserved = KV_SN_USER_DATA_OWNED;
    return true;
  }
  _gref *list = KvKVAReadStackGetSubElements(element);
  _gref *node = list;
  while (node) {
    node = node->next;
    auto *child = static_cast<KtKVAChild *>(node->item);
    if (child && child->object && (child->tag & KI_KVA_TAG_MASK) == KI_TAG_IMAGE) {
      value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, child->object);
      value.reserved = KV_SN_USER_DATA_OWNED;
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      return true;
    }
    if (node == list) break;
  }
  return true;  // no value: an entry without one
}

KtStatus entry_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtGString text = nullptr;
  const KtStatus named = kv_sn_string_kva_read(&text, element, kName);
  char *name = plain_name(text);
  if (!name) return KI_FAILED(named) && named != KI_STATUS_BAD_ARGUMENT ? named : KtStatus(KI_STATUS_FAIL);
  const KtData *flags = KvKVAReadStackGetAttribute(element, kFlags, 1);
  auto *entry = static_cast<Entry *>(KiAllocate(sizeof(Entry)));
  if (!entry) {
    KiDeallocate(name);
    return KI_STATUS_NO_MEMORY;
  }
  *entry = Entry{name, {}, flags ? flags->value.n32 : 0u, nullptr};
  if (!read_value(element, entry->value)) {
    kv_sn_session_output_message(nullptr, "User data \"%s\" holds a value no archive keeps; refused\n", name);
    kv_sn_user_data_entry_release(entry);
    KiDeallocate(entry);
    return KI_STATUS_FAIL;
  }
  const KtStatus handed = KvKVAReadStackReturn(element, entry);
  if (KI_FAILED(handed)) {
    kv_sn_user_data_entry_release(entry);
    KiDeallocate(entry);
  }
  return handed;
}

KtStatus entry_destroy(_KtKVAObject *record) {
  auto *entry = static_cast<Entry *>(record ? record->object : nullptr);
  if (!entry) return KI_STATUS_OK;
  kv_sn_user_data_entry_release(entry);
  KiDeallocate(entry);
  return KI_STATUS_OK;
}

// Unknown elements of the entry: a read replaces them, a write asks for them.
KtStatus entry_unknown(_KtKVAObject *record, KtInt32 mode, void **data) {
  auto *entry = static_cast<Entry *>(record ? record->object : nullptr);
  if (!entry || !data) return KI_STATUS_BAD_ARGUMENT;
  if (mode != KI_KVA_UNKNOWN_READ) {
    *data = entry->unknown;
    return KI_STATUS_OK;
  }
  if (entry->unknown) KvKVADestroyUnknownData(entry->unknown);
  entry->unknown = *data;
  return KI_STATUS_OK;
}

KcTagIntUser *declare(KtNat32 tag, const char *name, KtKVAWriteFunc write) noexcept {
  KcTagIntUser *interpreter = KvKVAInterpreterDeclare(tag, name, kElementVersion, nullptr, entry_read, write,
                                                      entry_destroy, nullptr, entry_unknown, nullptr);
  // The registry outlives one start of the engine: a later start finds the
  // interpreter of the first, with the same call-backs.
  return interpreter ? interpreter : static_cast<KcTagIntUser *>(KvKVAInterpreterGet(tag));
}

}  // namespace

KtStatus kv_sn_user_data_declare_elements() noexcept {
  KcTagIntUser *data = declare(KI_TAG_SESMAN_USER_DATA, "UserData", entry_write);
  KcTagIntUser *image = declare(KI_TAG_SESMAN_USER_DATA_IMAGE, "UserDataImage", image_entry_write);
  if (!data || !image) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (KcTagIntUser *e : {data, image}) {
    if (!e->GetAttribute(kName)) status |= KvKVAInterpreterDeclareAttribute(e, kName, "name", KI_TYPE_STRING);
    if (!e->GetAttribute(kFlags)) status |= KvKVAInterpreterDeclareAttribute(e, kFlags, "flags", KI_TYPE_NAT32);
  }
  if (!data->GetAttribute(kValue)) status |= KvKVAInterpreterDeclareAttribute(data, kValue, nullptr, KI_TYPE_NULL);
  status |= KvKVAInterpreterAssignChildByObject(image, KI_TAG_IMAGE);
  return status;
}

KtStatus kv_sn_user_data_kva_write_all(KcWriter *writer, const void *list, KtNat32 flags) noexcept {
  if (!list) return KI_STATUS_OK;
  const auto *block = static_cast<const Entry *>(list);
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 k = 1; k <= block->value.value.n32 && !KI_FAILED(status); ++k) {
    const Entry &e = block[k];
    if (!e.name) continue;  // an empty entry has nothing to read back
    KtNat32 tag = KI_TAG_SESMAN_USER_DATA;
    if (is_image_entry(e)) {
      tag = KI_TAG_SESMAN_USER_DATA_IMAGE;
    } else if (!held_by_value(e.value.type)) {
      kv_sn_session_output_message(nullptr, "User data \"%s\" holds a pointer that is not an image; not written\n",
                                   e.name);
      status |= KI_STATUS_WARNING;
      continue;
    }
    status |= KvKVAInterpreterObjWrite(KvKVAInterpreterGet(tag), writer, flags, 0, const_cast<Entry *>(&e));
  }
  return status;
}
