/*
** Archive elements of parameter definitions: "ArgDef", its three locale
** elements and its sixteen constraint elements, their writers and readers,
** their one-time declaration and the schema enumerations of their
** attributes.
**
** System services do not link the archive module: every archive service
** is one of its call-backs that module 1 caches at each update, and while
** the module is absent nothing is declared and nothing is read or written
** here. Definitions are written whenever a shader prototype, a data
** dictionary or a plug-in is archived; each element is small, so records
** come straight from the engine heap.
**
** Reading an "ArgDef" element collects what its children carry (locale
** texts, constraints) in a read record hung on its read-stack entry; the
** definition is built when the element ends. String-list constraints are
** written but not restored; boolean, double-point, double-vector and
** interface constraints are readable but never written.
*/
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki/data.h"
#include "ki/ids.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/version.h"
#include "system/values/parameter_io_private.h"
#include "system/system_private.h"

namespace {

// ---- the archive module's call-backs ----

// Their signatures are those of the archive interface; decltype names
// them without linking the archive area.
using AttributeAddFn = decltype(&KvKVAAttributeAdd);
using WriteStartFn = decltype(&KvKVAWriteStartElement);
using WriteEndFn = decltype(&KvKVAWriteEndElement);
using WriteCommentFn = decltype(&KvKVAWriteComment);
using WriterFlagsFn = decltype(&KvKVAElementWriterGetFlags);
using StackGetDataFn = decltype(&KvKVAReadStackGetData);
using StackSetDataFn = decltype(&KvKVAReadStackSetData);
using StackGetPrevFn = decltype(&KvKVAReadStackGetPrev);
using StackGetAttributeFn = decltype(&KvKVAReadStackGetAttribute);
using StackReturnFn = decltype(&KvKVAReadStackReturn);
using StackSubElementsFn = decltype(&KvKVAReadStackGetSubElements);
using StackGetIdFn = decltype(&KvKVAReadStackGetId);
using DeclareFn = decltype(&KvKVAInterpreterDeclare);
using DeclareAttributeExFn = decltype(&KvKVAInterpreterDeclareAttributeEx);
using DefineEnumerationFn = decltype(&KvKVAInterpreterDefineEnumeration);
using InterpreterGetFn = decltype(&KvKVAInterpreterGet);
using InterpreterWriteFn = decltype(&KvKVAInterpreterWrite);
using DataTypeTagFn = decltype(&KvKVADataTypeGetTag);

// Call-back ids of module 150.
enum : KtNat32 {
  kAttributeAdd = KI_CALL_BACK_KVA_ATTRIBUTE_ADD,
  kWriteStart = KI_CALL_BACK_KVA_WRITE_START_ELEMENT,
  kWriteEnd = KI_CALL_BACK_KVA_WRITE_END_ELEMENT,
  kStackGetData = KI_CALL_BACK_KVA_READ_STACK_GET_DATA,
  kStackSetData = KI_CALL_BACK_KVA_READ_STACK_SET_DATA,
  kStackGetPrev = KI_CALL_BACK_KVA_READ_STACK_GET_PREV,
  kStackGetAttribute = KI_CALL_BACK_KVA_READ_STACK_GET_ATTRIBUTE,
  kStackReturn = KI_CALL_BACK_KVA_READ_STACK_RETURN,
  kStackSubElements = KI_CALL_BACK_KVA_READ_STACK_GET_SUB_ELEMENTS,
  kStackGetId = KI_CALL_BACK_KVA_READ_STACK_GET_ID,
  kDeclare = KI_CALL_BACK_KVA_INTERPRETER_DECLARE,
  kDeclareAttributeEx = KI_CALL_BACK_KVA_INTERPRETER_DECLARE_ATTRIBUTE_EX,
  kDefineEnumeration = KI_CALL_BACK_KVA_INTERPRETER_DEFINE_ENUMERATION,
  kInterpreterGet = KI_CALL_BACK_KVA_INTERPRETER_GET,
  kInterpreterWrite = KI_CALL_BACK_KVA_INTERPRETER_WRITE,
  kDataTypeTag = KI_CALL_BACK_KVA_DATA_TYPE_GET_TAG,
  kWriteComment = KI_CALL_BACK_KVA_WRITE_COMMENT,
  kWriterFlags = KI_CALL_BACK_KVA_ELEMENT_WRITER_GET_FLAGS,
};

template <class F>
F archive(KtNat32 id) noexcept {
  return reinterpret_cast<F>(kv_ss_cached_call_back(id));
}

// ---- small helpers over the call-backs ----

KtData nat_cell(KtNat32 type, KtNat32 value) noexcept {
  KtData cell{};
  cell.type = type;
  cell.value.n32 = value;
  return cell;
}

KtData pointer_cell(KtNat32 type, const void *pointer) noexcept {
  KtData cell{};
  cell.type = type;
  cell.value.ptr = const_cast<void *>(pointer);
  return cell;
}

KtStatus add_nat(KcTagAttributes *list, KtNat32 id, KtNat32 type, KtNat32 value) noexcept {
  auto add = archive<AttributeAddFn>(kAttributeAdd);
  if (!add) return KI_STATUS_FAIL;
  const KtData cell = nat_cell(type, value);
  return add(list, id, &cell, 0);
}

// Adds a copy of text that the list owns.
KtStatus add_text(KcTagAttributes *list, KtNat32 id, const char *text) noexcept {
  auto add = archive<AttributeAddFn>(kAttributeAdd);
  if (!add) return KI_STATUS_FAIL;
  char *copy = kv_ss_text_copy(text ? text : "");
  if (!copy) return KI_STATUS_NO_MEMORY;
  const KtData cell = pointer_cell(KI_TYPE_STRING, copy);
  KtStatus status = add(list, id, &cell, 1);
  if (status) KiDeallocate(copy);  // refused: still ours
  return status;
}

// Adds an array cell whose payload (from KiAllocate) the list then owns.
KtStatus add_owned(KcTagAttributes *list, KtNat32 id, KtData *cell) noexcept {
  auto add = archive<AttributeAddFn>(kAttributeAdd);
  KtStatus status = add ? add(list, id, cell, 1) : KI_STATUS_FAIL;
  if (status) KcTagAttrValue::FreePayload(cell);
  return status;
}

KtStatus start_element(KcWriter *writer, KtNat32 tag, KcTagAttributes *list) noexcept {
  auto start = archive<WriteStartFn>(kWriteStart);
  return start ? start(writer, tag, list) : KI_STATUS_FAIL;
}

// Elements are ended by the interpreter's write; the call is kept for
// writers of the archive module that want to see it.
KtStatus end_element(KcWriter *, KtNat32) noexcept {
  auto end = archive<WriteEndFn>(kWriteEnd);
  return end ? end() : KI_STATUS_OK;
}

KtStatus write_child(KtNat32 tag, KcWriter *writer, void *object) noexcept {
  auto write = archive<InterpreterWriteFn>(kInterpreterWrite);
  return write ? write(tag, writer, 0, 0, object) : KI_STATUS_FAIL;
}

KtStatus write_comment(KcWriter *writer, const char *text) noexcept {
  auto comment = archive<WriteCommentFn>(kWriteComment);
  return comment ? comment(writer, text) : KI_STATUS_OK;
}

KtInt32 type_tag(KtNat32 code) noexcept {
  auto tag = archive<DataTypeTagFn>(kDataTypeTag);
  return tag ? tag(code) : -1;
}

KtData *attribute(KcTagStackElement *element, KtNat32 id, bool take = false) noexcept {
  auto get = archive<StackGetAttributeFn>(kStackGetAttribute);
  return get ? get(element, id, take ? 0 : 1) : nullptr;
}

KtNat32 attribute_nat(KcTagStackElement *element, KtNat32 id, KtNat32 absent) noexcept {
  const KtData *cell = attribute(element, id);
  return cell ? cell->value.n32 : absent;
}

// Takes a text attribute's payload: the caller frees it.
char *take_text(KcTagStackElement *element, KtNat32 id) noexcept {
  KtData *cell = attribute(element, id, true);
  if (!cell || cell->type != KI_TYPE_STRING) return nullptr;
  char *text = const_cast<char *>(cell->value.str);
  cell->value.str = nullptr;
  return text;
}

void *stack_data(KcTagStackElement *element) noexcept {
  auto get = archive<StackGetDataFn>(kStackGetData);
  return get && element ? get(element) : nullptr;
}

void set_stack_data(KcTagStackElement *element, void *data) noexcept {
  if (auto set = archive<StackSetDataFn>(kStackSetData)) set(element, data);
}

KtInt32 stack_id(KcTagStackElement *element) noexcept {
  auto id = archive<StackGetIdFn>(kStackGetId);
  return id && element ? id(element) : -1;
}

KcTagStackElement *stack_parent(KcTagStackElement *element) noexcept {
  auto prev = archive<StackGetPrevFn>(kStackGetPrev);
  return prev ? prev(element) : nullptr;
}

// The first unconsumed child record that satisfies wanted, marked consumed;
// its object is the caller's. Null when there is none.
template <class Wanted>
void *consume_child(KcTagStackElement *element, Wanted wanted) noexcept {
  auto children = archive<StackSubElementsFn>(kStackSubElements);
  _gref *list = children ? children(element) : nullptr;
  if (!list) return nullptr;
  for (_gref *r = list->next;; r = r->next) {  // the ring is held by its last node
    auto *child = static_cast<KtKVAChild *>(r->item);
    if (child && child->tag != KI_KVA_TAG_NONE && child->object && !(child->flags & KI_KVA_CHILD_REFERENCE) &&
        wanted(child->tag)) {
      void *object = child->object;
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
      return object;
    }
    if (r == list) break;
  }
  return nullptr;
}

// Whether tag is the element of some data type's value.
bool is_value_tag(KtNat32 tag) noexcept {
  for (KtNat32 code = 1; code < KI_TYPE_COUNT; ++code)
    if (type_tag(code) == static_cast<KtInt32>(tag)) return true;
  return false;
}

// A value cell read from the archive: its text (code 10) and the cell go.
void release_value_cell(KtData *cell) noexcept {
  if (!cell) return;
  if (cell->type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell->value.str));
  cell->value.str = nullptr;
  KiDataDestroy(cell);
}

void free_texts(char **texts, KtNat32 count) noexcept {
  if (!texts) return;
  for (KtNat32 i = 0; i < count; ++i) KiDeallocate(texts[i]);
  KiDeallocate(texts);
}

// ---- the read record of an "ArgDef" element ----

// A growable array of locale entries; each entry owns its texts.
struct EntryArray {
  KvParamLocaleEntry *entries;
  KtNat32 count;
};

struct ArgDefRecord {
  KtNat32 data_type;
  EntryArray names;        // {locale, text}
  EntryArray value_names;  // {locale, value names, count}
  EntryArray help;         // {locale, text}
  KtParamConstraint range;
  KtParamConstraint hint;
};

void entry_free(KvParamLocaleEntry &e) noexcept {
  KiDeallocate(e.locale);
  KiDeallocate(e.text);
  free_texts(e.value_names, e.value_name_count);
  e = KvParamLocaleEntry{};
}

// Takes the entry's texts; on failure they are freed.
KtStatus entry_append(EntryArray &array, KvParamLocaleEntry entry) noexcept {
  void *grown = KiReallocate(array.entries, (size_t(array.count) + 1) * sizeof(KvParamLocaleEntry));
  if (!grown) {
    entry_free(entry);
    return KI_STATUS_NO_MEMORY;
  }
  array.entries = static_cast<KvParamLocaleEntry *>(grown);
  array.entries[array.count++] = entry;
  return KI_STATUS_OK;
}

void entries_free(EntryArray &array) noexcept {
  for (KtNat32 i = 0; i < array.count; ++i) entry_free(array.entries[i]);
  KiDeallocate(array.entries);
  array = EntryArray{};
}

void record_free(ArgDefRecord *record) noexcept {
  if (!record) return;
  entries_free(record->names);
  entries_free(record->value_names);
  entries_free(record->help);
  KiParamConstraintDestroy(record->range);
  KiParamConstraintDestroy(record->hint);
  KiDeallocate(record);
}

// The read record of the parent "ArgDef" of element, or null.
ArgDefRecord *parent_record(KcTagStackElement *element) noexcept {
  KcTagStackElement *parent = stack_parent(element);
  if (!parent || stack_id(parent) != static_cast<KtInt32>(KV_SS_TAG_ARG_DEF)) return nullptr;
  return static_cast<ArgDefRecord *>(stack_data(parent));
}

// ---- data types and their constraint elements ----

// Number of components of a range over data type code.
KtNat32 component_count(KtNat32 code) noexcept {
  switch (code) {
    case KI_TYPE_COLOUR: case KI_TYPE_POINT: case KI_TYPE_VECTOR:
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: return 3;
    default: return 1;
  }
}

struct ConstraintElement {
  KtNat32 tag;
  const char *name;
  KtNat32 value_type;  // of attribute 0
  KtNat32 data_type;   // of the constraint a read builds; 0: none built
  bool range;          // limits and flags, else listed values
};

const ConstraintElement kConstraintElements[] = {
    {KV_SS_TAG_CONSTRAINT_INT32, "ConstraintInt32", KI_TYPE_INT32_ARRAY, KI_TYPE_INT32, true},
    {KV_SS_TAG_CONSTRAINT_NAT32, "ConstraintNat32", KI_TYPE_NAT32_ARRAY, KI_TYPE_NAT32, true},
    {KV_SS_TAG_CONSTRAINT_NAT8, "ConstraintNat8", KI_TYPE_NAT8_ARRAY, KI_TYPE_NAT8, true},
    {KV_SS_TAG_CONSTRAINT_FLOAT, "ConstraintFloat", KI_TYPE_FLOAT_ARRAY, KI_TYPE_FLOAT, true},
    {KV_SS_TAG_CONSTRAINT_DOUBLE, "ConstraintDouble", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE, true},
    {KV_SS_TAG_CONSTRAINT_COLOUR, "ConstraintColour", KI_TYPE_FLOAT_ARRAY, KI_TYPE_COLOUR, true},
    {KV_SS_TAG_CONSTRAINT_POINT, "ConstraintPoint", KI_TYPE_FLOAT_ARRAY, KI_TYPE_POINT, true},
    {KV_SS_TAG_CONSTRAINT_VECTOR, "ConstraintVector", KI_TYPE_FLOAT_ARRAY, KI_TYPE_VECTOR, true},
    {KV_SS_TAG_CONSTRAINT_DOUBLE_POINT, "ConstraintDoublePoint", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE_POINT, true},
    {KV_SS_TAG_CONSTRAINT_DOUBLE_VECTOR, "ConstraintDoubleVector", KI_TYPE_DOUBLE_ARRAY, KI_TYPE_DOUBLE_VECTOR,
     true},
    {KV_SS_TAG_CONSTRAINT_ENUM, "ConstraintEnum", KI_TYPE_ENUM_ARRAY, KI_TYPE_ENUM, false},
    {KV_SS_TAG_CONSTRAINT_BITFIELD, "ConstraintBitfield", KI_TYPE_BITFIELD_ARRAY, KI_TYPE_BITFIELD, false},
    {KV_SS_TAG_CONSTRAINT_STRING, "ConstraintString", KI_TYPE_GENERIC_PTR_ARRAY, 0, false},
    {KV_SS_TAG_CONSTRAINT_SHADER, "ConstraintShader", KI_TYPE_ENUM_ARRAY, KI_TYPE_SHADER, false},
    {KV_SS_TAG_CONSTRAINT_INTERFACE, "ConstraintInterface", KI_TYPE_ENUM_ARRAY, KI_TYPE_INTERFACE, false},
    {KV_SS_TAG_CONSTRAINT_BOOLEAN, "ConstraintBoolean", KI_TYPE_ENUM_ARRAY, KI_TYPE_BOOLEAN, false},
};

const ConstraintElement *constraint_element(KtNat32 tag) noexcept {
  for (const ConstraintElement &e : kConstraintElements)
    if (e.tag == tag) return &e;
  return nullptr;
}

// The element a definition of data type code writes its constraints as; 0: none.
KtNat32 constraint_tag_of(KtNat32 code) noexcept {
  switch (code) {
    case KI_TYPE_INT32: return KV_SS_TAG_CONSTRAINT_INT32;
    case KI_TYPE_NAT32: return KV_SS_TAG_CONSTRAINT_NAT32;
    case KI_TYPE_FLOAT: return KV_SS_TAG_CONSTRAINT_FLOAT;
    case KI_TYPE_DOUBLE: return KV_SS_TAG_CONSTRAINT_DOUBLE;
    case KI_TYPE_ENUM: return KV_SS_TAG_CONSTRAINT_ENUM;
    case KI_TYPE_COLOUR: return KV_SS_TAG_CONSTRAINT_COLOUR;
    case KI_TYPE_VECTOR: return KV_SS_TAG_CONSTRAINT_VECTOR;
    case KI_TYPE_POINT: return KV_SS_TAG_CONSTRAINT_POINT;
    case KI_TYPE_STRING: return KV_SS_TAG_CONSTRAINT_STRING;
    case KI_TYPE_BITFIELD: return KV_SS_TAG_CONSTRAINT_BITFIELD;
    case KI_TYPE_NAT8: return KV_SS_TAG_CONSTRAINT_NAT8;
    case KI_TYPE_SHADER: return KV_SS_TAG_CONSTRAINT_SHADER;
    default: return 0;
  }
}

// Data types whose default is never written: pointers, functions and shaders.
bool default_written(KtNat32 code) noexcept {
  if (code >= 11 && code <= 20) return false;
  switch (code) {
    case 22: case 29: case 35: case 36: case 40: case 46: case 50: case 51: case 52: return false;
    default: return true;
  }
}

// ---- range values: limits of a base type to and from archive arrays ----

size_t element_size(KtNat32 array_code) noexcept {
  switch (array_code) {
    case KI_TYPE_NAT8_ARRAY: return 1;
    case KI_TYPE_DOUBLE_ARRAY: return sizeof(KtDouble);
    default: return 4;
  }
}

double limit_get(const void *limits, KtNat32 base, size_t i) noexcept {
  switch (base) {
    case KI_TYPE_INT32: return static_cast<const KtInt32 *>(limits)[i];
    case KI_TYPE_NAT32: return static_cast<const KtNat32 *>(limits)[i];
    case KI_TYPE_DOUBLE: return static_cast<const KtDouble *>(limits)[i];
    default: return static_cast<const KtFloat *>(limits)[i];
  }
}

void limit_set(void *limits, KtNat32 base, size_t i, double v) noexcept {
  switch (base) {
    case KI_TYPE_INT32: static_cast<KtInt32 *>(limits)[i] = static_cast<KtInt32>(v); break;
    case KI_TYPE_NAT32: static_cast<KtNat32 *>(limits)[i] = static_cast<KtNat32>(v); break;
    case KI_TYPE_DOUBLE: static_cast<KtDouble *>(limits)[i] = v; break;
    default: static_cast<KtFloat *>(limits)[i] = static_cast<KtFloat>(v); break;
  }
}

double array_get(const void *data, KtNat32 array_code, size_t i) noexcept {
  switch (array_code) {
    case KI_TYPE_INT32_ARRAY: return static_cast<const KtInt32 *>(data)[i];
    case KI_TYPE_NAT32_ARRAY: return static_cast<const KtNat32 *>(data)[i];
    case KI_TYPE_NAT8_ARRAY: return static_cast<const unsigned char *>(data)[i];
    case KI_TYPE_DOUBLE_ARRAY: return static_cast<const KtDouble *>(data)[i];
    default: return static_cast<const KtFloat *>(data)[i];
  }
}

void array_set(void *data, KtNat32 array_code, size_t i, double v) noexcept {
  switch (array_code) {
    case KI_TYPE_INT32_ARRAY: static_cast<KtInt32 *>(data)[i] = static_cast<KtInt32>(v); break;
    case KI_TYPE_NAT32_ARRAY: static_cast<KtNat32 *>(data)[i] = static_cast<KtNat32>(v); break;
    case KI_TYPE_NAT8_ARRAY: static_cast<unsigned char *>(data)[i] = static_cast<unsigned char>(v); break;
    case KI_TYPE_DOUBLE_ARRAY: static_cast<KtDouble *>(data)[i] = v; break;
    default: static_cast<KtFloat *>(data)[i] = static_cast<KtFloat>(v); break;
  }
}

// The value of a range element: 2n limits (0 where not finite), then 2n flags.
KtStatus range_value(const KtParamRangeConstraint *r, KtNat32 array_code, KtData *cell) noexcept {
  const size_t n2 = size_t(r->count) * 2;
  void *data = KiAllocate(n2 * 2 * element_size(array_code) + 1);
  if (!data) return KI_STATUS_NO_MEMORY;
  for (size_t i = 0; i < n2; ++i) {
    const bool finite = r->finite && r->finite[i];
    array_set(data, array_code, i, finite && r->limits ? limit_get(r->limits, r->base_type, i) : 0.0);
    array_set(data, array_code, n2 + i, finite ? 1.0 : 0.0);
  }
  cell->type = array_code;
  cell->value.array.count = static_cast<KtNat32>(n2 * 2);
  cell->value.array.data = data;
  return KI_STATUS_OK;
}

KtStatus listed_value(const KtParamEnumConstraint *e, KtData *cell) noexcept {
  void *data = KiAllocate(size_t(e->count) * sizeof(KtNat32) + 1);
  if (!data) return KI_STATUS_NO_MEMORY;
  if (e->count) std::memcpy(data, e->values, size_t(e->count) * sizeof(KtNat32));
  cell->type = KI_TYPE_ENUM_ARRAY;
  cell->value.array.count = e->count;
  cell->value.array.data = data;
  return KI_STATUS_OK;
}

KtStatus strings_value(const KtParamStringConstraint *s, KtData *cell) noexcept {
  auto **texts = static_cast<char **>(KiAllocate((size_t(s->count) + 1) * sizeof(char *)));
  if (!texts) return KI_STATUS_NO_MEMORY;
  for (KtNat32 i = 0; i < s->count; ++i) {
    if (!(texts[i] = kv_ss_text_copy(s->texts[i] ? s->texts[i] : ""))) {
      free_texts(texts, i);
      return KI_STATUS_NO_MEMORY;
    }
  }
  cell->type = KI_TYPE_GENERIC_PTR_ARRAY;
  cell->value.array.count = s->count;
  cell->value.array.data = texts;
  return KI_STATUS_OK;
}

// ---- constraint elements ----

KtStatus constraint_write(KtNat32 tag, KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const ConstraintElement *element = constraint_element(tag);
  auto *pair = static_cast<KvParamConstraintRole *>(object);
  if (!element || !pair || !pair->constraint || !pair->constraint->type) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (pair->role != KI_PARAM_QUERY_RANGE) status = add_nat(list, 1, KI_TYPE_NAT32, pair->role);
  if (status) return status;
  KtData value{};
  const KtNat32 type_id = pair->constraint->type->id;
  if (element->range) {
    if (type_id != KI_CONSTRAINT_TYPE_RANGE) return KI_STATUS_BAD_ARGUMENT;
    status = range_value(reinterpret_cast<const KtParamRangeConstraint *>(pair->constraint), element->value_type,
                         &value);
  } else if (element->value_type == KI_TYPE_GENERIC_PTR_ARRAY) {
    if (type_id != KI_CONSTRAINT_TYPE_STRING_LIST) return KI_STATUS_BAD_ARGUMENT;
    status = strings_value(reinterpret_cast<const KtParamStringConstraint *>(pair->constraint), &value);
  } else {
    if (type_id == KI_CONSTRAINT_TYPE_RANGE || type_id == KI_CONSTRAINT_TYPE_STRING_LIST)
      return KI_STATUS_BAD_ARGUMENT;
    status = listed_value(reinterpret_cast<const KtParamEnumConstraint *>(pair->constraint), &value);
    value.type = element->value_type;
  }
  if (status) return status;
  status = add_owned(list, KI_KVA_CONTENTS, &value);
  if (status) return status;
  status = start_element(writer, tag, list);
  return status | end_element(writer, tag);
}

template <KtNat32 Tag>
KtStatus constraint_write_of(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return constraint_write(Tag, writer, object, list);
}

// Builds the constraint a range element describes; null with *status set
// when the element is refused.
KtParamConstraint range_read(const ConstraintElement &element, const KtData *value, KtStatus *status) noexcept {
  const KtNat32 n = component_count(element.data_type);
  if (!value || value->type != element.value_type || value->value.array.count != 4 * n ||
      !value->value.array.data) {
    *status = KI_STATUS_BAD_ARGUMENT;
    return nullptr;
  }
  KtParamConstraint c = KiParamConstraintCreate(element.data_type, KiTypeGetDefaultConstraintType(element.data_type));
  if (!c) {
    *status = KI_STATUS_BAD_ARGUMENT;  // no range over this data type
    return nullptr;
  }
  const KtNat32 base = reinterpret_cast<KtParamRangeConstraint *>(c)->base_type;
  const size_t base_size = base == KI_TYPE_DOUBLE ? sizeof(KtDouble) : 4;
  void *limits = KiAllocate(2 * n * base_size);
  auto *finite = static_cast<KtBoolean *>(KiAllocate(2 * n * sizeof(KtBoolean)));
  if (limits && finite) {
    for (size_t i = 0; i < 2 * n; ++i) {
      limit_set(limits, base, i, array_get(value->value.array.data, element.value_type, i));
      finite[i] = std::fabs(array_get(value->value.array.data, element.value_type, 2 * n + i)) >= 1e-6 ? KI_TRUE
                                                                                                    : KI_FALSE;
    }
    KtData count = nat_cell(KI_TYPE_NAT32, n), l = pointer_cell(KI_TYPE_GENERIC_PTR, limits),
           f = pointer_cell(KI_TYPE_BOOLEAN_PTR, finite);
    KtData *const args[] = {&count, &l, &f};
    *status = KiParamConstraintModify(c, args);
    if (*status == KI_STATUS_OK) return c;
  } else {
    *status = KI_STATUS_NO_MEMORY;
  }
  KiDeallocate(limits);
  KiDeallocate(finite);
  KiParamConstraintDestroy(c);
  return nullptr;
}

KtParamConstraint listed_read(const ConstraintElement &element, const KtData *value, KtStatus *status) noexcept {
  if (!value || value->type != element.value_type || (value->value.array.count && !value->value.array.data)) {
    *status = KI_STATUS_BAD_ARGUMENT;
    return nullptr;
  }
  KtParamConstraint c = KiParamConstraintCreate(element.data_type, KiTypeGetDefaultConstraintType(element.data_type));
  if (!c) {
    *status = KI_STATUS_BAD_ARGUMENT;
    return nullptr;
  }
  const KtNat32 count = value->value.array.count;
  if (count == 0) return c;  // an empty list stays empty
  auto *values = static_cast<KtNat32 *>(KiAllocate(size_t(count) * sizeof(KtNat32)));
  if (!values) {
    KiParamConstraintDestroy(c);
    *status = KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  std::memcpy(values, value->value.array.data, size_t(count) * sizeof(KtNat32));
  KtData n = nat_cell(KI_TYPE_NAT32, count), v = pointer_cell(KI_TYPE_GENERIC_PTR, values);
  KtData *const args[] = {&n, &v, nullptr};  // names are not changed
  *status = KiParamConstraintModify(c, args);
  if (*status == KI_STATUS_OK) return c;
  KiDeallocate(values);
  KiParamConstraintDestroy(c);
  return nullptr;
}

KtStatus constraint_read(KcTagStackElement *stack, KtStatus status) noexcept {
  if (status) return status;
  const ConstraintElement *element = constraint_element(static_cast<KtNat32>(stack_id(stack)));
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  if (element->data_type == 0) return KI_STATUS_OK;  // string lists are not restored
  ArgDefRecord *record = parent_record(stack);
  if (!record) return KI_STATUS_FAIL;
  const KtData *value = attribute(stack, KI_KVA_CONTENTS);
  KtParamConstraint c = element->range ? range_read(*element, value, &status) : listed_read(*element, value, &status);
  if (!c) return status;
  const KtNat32 role = attribute_nat(stack, 1, KI_PARAM_QUERY_RANGE);
  KtParamConstraint &slot = role == KI_PARAM_QUERY_RANGE ? record->range : record->hint;
  KiParamConstraintDestroy(slot);  // a second element of one role replaces the first
  slot = c;
  return KI_STATUS_OK;
}

KtStatus constraint_destroy(_KtKVAObject *record) noexcept {
  return record ? KiParamConstraintDestroy(static_cast<KtParamConstraint>(record->object)) : KI_STATUS_OK;
}

// ---- locale elements ----

KtStatus locale_text_write(KtNat32 tag, KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const auto *entry = static_cast<const KvParamLocaleEntry *>(object);
  if (!entry) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = add_text(list, 2, entry->text);
  if (!status && entry->locale) status = add_text(list, 1, entry->locale);
  if (status) return status;
  return start_element(writer, tag, list) | end_element(writer, tag);
}

KtStatus locale_name_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return locale_text_write(KV_SS_TAG_LOCALE_ARG_NAME, writer, object, list);
}

KtStatus locale_help_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  return locale_text_write(KV_SS_TAG_LOCALE_ARG_HELP, writer, object, list);
}

KtStatus locale_names_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  const auto *entry = static_cast<const KvParamLocaleEntry *>(object);
  if (!entry) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = entry->locale ? add_text(list, 1, entry->locale) : KI_STATUS_OK;
  if (status) return status;
  status = start_element(writer, KV_SS_TAG_LOCALE_NAMES, list);
  if (KI_FAILED(status)) return status;
  const KtInt32 tag = type_tag(KI_TYPE_GENERIC_PTR_ARRAY);
  if (tag < 0) return status | KI_STATUS_FAIL;
  KtData names{};
  names.type = KI_TYPE_GENERIC_PTR_ARRAY;
  names.value.array.count = entry->value_name_count;
  names.value.array.data = entry->value_names;
  status |= write_child(static_cast<KtNat32>(tag), writer, &names);
  return status | end_element(writer, KV_SS_TAG_LOCALE_NAMES);
}

KtStatus locale_text_read(KcTagStackElement *stack, KtStatus status) noexcept {
  if (status & KI_STATUS_FAIL) return status;
  KvParamLocaleEntry entry{};
  entry.text = take_text(stack, 2);
  entry.locale = take_text(stack, 1);
  ArgDefRecord *record = parent_record(stack);
  if (!record) {
    entry_free(entry);
    return KI_STATUS_FAIL;
  }
  if (!entry.text) {  // nothing to say in that locale
    entry_free(entry);
    return KI_STATUS_OK;
  }
  const bool help = stack_id(stack) == static_cast<KtInt32>(KV_SS_TAG_LOCALE_ARG_HELP);
  return entry_append(help ? record->help : record->names, entry);
}

KtStatus locale_names_read(KcTagStackElement *stack, KtStatus status) noexcept {
  if (status & KI_STATUS_FAIL) return status;
  ArgDefRecord *record = parent_record(stack);
  if (!record) return KI_STATUS_FAIL;
  KvParamLocaleEntry entry{};
  entry.locale = take_text(stack, 1);
  const KtInt32 tag = type_tag(KI_TYPE_GENERIC_PTR_ARRAY);
  auto *cell = static_cast<KtData *>(
      consume_child(stack, [tag](KtNat32 child) { return static_cast<KtInt32>(child) == tag; }));
  KtData *names = cell ? cell : attribute(stack, 2, true);
  if (names && names->type == KI_TYPE_GENERIC_PTR_ARRAY) {
    entry.value_names = static_cast<char **>(names->value.array.data);
    entry.value_name_count = entry.value_names ? names->value.array.count : 0;
    names->value.array.data = nullptr;
    names->value.array.count = 0;
  }
  if (cell) KiDataDestroy(cell);
  if (!entry.value_names) {
    entry_free(entry);
    return KI_STATUS_OK;
  }
  return entry_append(record->value_names, entry);
}

// ---- "ArgDef": writing ----

KtStatus write_locale_child(KtNat32 tag, KcWriter *writer, const KvParamLocaleEntry &entry) noexcept {
  return write_child(tag, writer, const_cast<KvParamLocaleEntry *>(&entry));
}

// Each entry of list accepted by wanted, written as tag; *written counts them.
template <class Wanted>
KtStatus write_entries(_gref *list, KtNat32 tag, KcWriter *writer, Wanted wanted, bool *written) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (!list) return status;
  for (_gref *r = list->next;; r = r->next) {
    const auto *entry = static_cast<const KvParamLocaleEntry *>(r->item);
    if (entry && wanted(*entry)) {
      status |= write_locale_child(tag, writer, *entry);
      *written = true;
    }
    if (r == list) break;
  }
  return status;
}

// The sample "LocaleNames" of a template: one name per value of the range.
KtStatus write_sample_names(KtParameterDef d, KcWriter *writer) noexcept {
  const KtParamConstraint range = d->range;
  if (!range || !range->type) return KI_STATUS_OK;
  const auto *e = reinterpret_cast<const KtParamEnumConstraint *>(range);
  const KtNat32 id = range->type->id;
  const bool bitfield = id == KI_CONSTRAINT_TYPE_BITFIELD;
  if (!((id == KI_CONSTRAINT_TYPE_ENUMERATION && e->count >= 1) || (bitfield && e->count >= 2))) return KI_STATUS_OK;
  auto **names = static_cast<char **>(KiAllocate(size_t(e->count) * sizeof(char *)));
  if (!names) return KI_STATUS_NO_MEMORY;
  KtNat32 made = 0;
  for (; made < e->count; ++made) {
    char text[65];
    if (bitfield) std::snprintf(text, sizeof text, "name in locale for value 0x%x", e->values[made]);
    else std::snprintf(text, sizeof text, "name in locale for value %d", static_cast<int>(e->values[made]));
    if (!(names[made] = kv_ss_text_copy(text))) break;
  }
  KtStatus status = KI_STATUS_NO_MEMORY;
  if (made == e->count) {
    status = write_comment(writer,
                           "Use sample LocaleNames tag below to specify locale name and names for "
                           "enumeration/bitfield values in that locale.");
    KvParamLocaleEntry sample{const_cast<char *>("unknown"), nullptr, names, made};
    status |= write_locale_child(KV_SS_TAG_LOCALE_NAMES, writer, sample);
  }
  free_texts(names, made);
  return status;
}

KtStatus write_default_and_constraints(KtParameterDef d, KcWriter *writer) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (default_written(d->data_type)) {
    const KtInt32 tag = type_tag(d->data_type);
    if (tag < 0) status |= KI_STATUS_FAIL;
    else if (d->default_value) status |= write_child(static_cast<KtNat32>(tag), writer, d->default_value);
  }
  if (const KtNat32 tag = constraint_tag_of(d->data_type)) {
    KvParamConstraintRole range{d->range, KI_PARAM_QUERY_RANGE}, hint{d->hint, KI_PARAM_QUERY_HINT};
    if (range.constraint) status |= write_child(tag, writer, &range);
    if (hint.constraint) status |= write_child(tag, writer, &hint);
  }
  return status;
}

KtStatus write_locale(KtParameterDef d, KcWriter *writer, bool template_mode) noexcept {
  KtStatus status = KI_STATUS_OK;
  bool written = false;
  status |= write_entries(d->locale_names, KV_SS_TAG_LOCALE_ARG_NAME, writer,
                          [](const KvParamLocaleEntry &e) { return e.locale && e.text; }, &written);
  if (!written && template_mode) {
    status |= write_comment(writer,
                            "Use sample LocaleArgName tag below to specify locale name and argument's name in "
                            "that locale.");
    KvParamLocaleEntry sample{const_cast<char *>("unknown"), const_cast<char *>("parameter name in locale"), nullptr, 0};
    status |= write_locale_child(KV_SS_TAG_LOCALE_ARG_NAME, writer, sample);
  }
  written = false;
  status |= write_entries(d->locale_names, KV_SS_TAG_LOCALE_NAMES, writer,
                          [](const KvParamLocaleEntry &e) { return e.value_names != nullptr; }, &written);
  if (!written && template_mode) status |= write_sample_names(d, writer);
  written = false;
  status |= write_entries(d->locale_help, KV_SS_TAG_LOCALE_ARG_HELP, writer,
                          [](const KvParamLocaleEntry &e) { return e.locale && e.text; }, &written);
  if (!written && template_mode) {
    status |= write_comment(writer,
                            "Use sample LocaleArgHelp tag below to specify locale name and help string in that "
                            "locale.");
    KvParamLocaleEntry sample{const_cast<char *>("unknown"), const_cast<char *>("help string in locale"), nullptr, 0};
    status |= write_locale_child(KV_SS_TAG_LOCALE_ARG_HELP, writer, sample);
  }
  return status;
}

KtStatus arg_def_write(KcWriter *writer, void *object, KcTagAttributes *list) noexcept {
  auto d = static_cast<KtParameterDef>(object);
  if (!kv_ss_param_is_definition(d)) return KI_STATUS_BAD_ARGUMENT;
  auto flags_of = archive<WriterFlagsFn>(kWriterFlags);
  const bool template_mode = flags_of && (flags_of(writer) & 1u);

  // A definition derived from a standard one is written as standard; one
  // that merely is the standard one under its own uid is not local.
  KtNat32 flags = d->flags;
  const KtNat32 uses = d->used_standard_uid;
  if (uses) {
    if (uses == d->uid && !(flags & KI_PARAM_TYPE_STANDARD)) flags &= ~KI_PARAM_TYPE_LOCAL;
    flags |= KI_PARAM_TYPE_STANDARD;
  }
  const bool local = flags & KI_PARAM_TYPE_LOCAL;

  KtStatus status = add_nat(list, 11, KI_TYPE_BITFIELD, flags);
  if (!status && !template_mode) status = add_nat(list, 9, KI_TYPE_ENUM, d->extended_kind);
  if (!status) status = add_nat(list, 1, KI_TYPE_ENUM, d->data_type);
  if (!status && local && uses != d->uid) status = add_text(list, 2, d->name);
  if (!status) status = add_nat(list, 3, KI_TYPE_NAT32, d->uid);
  if (!status) status = add_nat(list, 4, KI_TYPE_ENUM, d->version);
  if (!status && uses && local) status = add_nat(list, 8, KI_TYPE_NAT32, uses);
  if (status) return status;

  status = start_element(writer, KV_SS_TAG_ARG_DEF, list);
  if (KI_FAILED(status)) return status;
  if (local && !template_mode) status |= write_default_and_constraints(d, writer);
  if (d->flags & KI_PARAM_TYPE_LOCAL) status |= write_locale(d, writer, template_mode);
  return status | end_element(writer, KV_SS_TAG_ARG_DEF);
}

// ---- "ArgDef": reading ----

KtStatus arg_def_read_push(KcTagStackElement *stack) noexcept {
  auto *record = static_cast<ArgDefRecord *>(KiAllocate(sizeof(ArgDefRecord)));
  if (!record) return KI_STATUS_NO_MEMORY;
  *record = ArgDefRecord{};
  record->data_type = attribute_nat(stack, 1, 0);
  set_stack_data(stack, record);
  return KI_STATUS_OK;
}

// Whether d is the data dictionary's own definition of its uid, which
// archives only name and never own.
bool is_dictionary_own(KtParameterDef d) noexcept {
  if (!(d->flags & KI_PARAM_TYPE_STANDARD)) return false;
  KtParameterDef standard = nullptr;
  return KvParameterGetStandard(d->uid, &standard) == KI_STATUS_OK && standard == d;
}

// The definition a standard-derived element describes: a clone of the
// dictionary's, or that one itself (*shared) when it is current.
KtStatus build_standard(KtNat32 flags, KtNat32 uid, KtNat32 uses, const char *name, const KtData *default_value,
                        KtVersion version, KtParameterDef *d, bool *shared) noexcept {
  const bool local = flags & KI_PARAM_TYPE_LOCAL;
  const KtNat32 standard_uid = local && uses ? uses : uid;
  KtParameterDef standard = nullptr;
  KtStatus status = KvParameterGetStandard(standard_uid, &standard);
  if (status) return status;
  if (!standard) return KI_STATUS_BAD_ARGUMENT;  // the dictionary does not know it
  if (!local && standard->version >= version) {
    *d = standard;
    *shared = true;
    return KI_STATUS_OK;
  }
  const KtNat32 clone_flags =
      ((flags | KI_PARAM_TYPE_LOCAL) & ~KI_PARAM_TYPE_STANDARD) | (standard->flags & ~0xFu);
  status = KiParameterClone(standard, clone_flags, name, default_value, version, uid, d);
  if (status) return status;
  const KtData used = nat_cell(KI_TYPE_NAT32, local ? uses : uid);
  status = KiParameterSetArg(*d, "KVD:used std param uid", nullptr, &used);
  if (status) {
    KiParameterDestroy(*d);
    *d = nullptr;
  }
  return status;
}

// Hands the collected locale texts to the definition, newest first.
KtStatus install_locale(KtParameterDef d, ArgDefRecord *record) noexcept {
  KtStatus status = KI_STATUS_OK;
  auto apply = [&](EntryArray &array, const char *key, KtNat32 code) {
    for (KtNat32 i = array.count; i-- > 0;) {
      const KvParamLocaleEntry &e = array.entries[i];
      const KtData selector = pointer_cell(KI_TYPE_STRING, e.locale);
      KtData value{};
      value.type = code;
      if (code == KI_TYPE_STRING) {
        value.value.str = e.text;
      } else {
        value.value.array.count = e.value_name_count;
        value.value.array.data = e.value_names;
      }
      status |= KiParameterSetArg(d, key, &selector, &value);
    }
  };
  apply(record->names, "KVD:locale name", KI_TYPE_STRING);
  apply(record->help, "KVD:help string", KI_TYPE_STRING);
  apply(record->value_names, d->data_type == KI_TYPE_BITFIELD ? "KVD:bitfield names" : "KVD:enum names",
        KI_TYPE_GENERIC_PTR_ARRAY);
  return status;
}

// Installs hint then range; a refused one is destroyed. The record lets
// each go once it is installed or destroyed.
KtStatus install_constraints(KtParameterDef d, ArgDefRecord *record) noexcept {
  auto install = [&](KtNat32 item, KtParamConstraint &slot) -> KtStatus {
    if (!slot) return KI_STATUS_OK;
    const KtData cell = pointer_cell(KI_TYPE_GENERIC_PTR, slot);
    KtStatus s = KiParameterOverride(d, item, &cell);
    if (s) KiParamConstraintDestroy(slot);
    slot = nullptr;
    return s;
  };
  KtStatus status = install(KI_PARAM_QUERY_HINT, record->hint);
  if (status) return status;
  return install(KI_PARAM_QUERY_RANGE, record->range);
}

KtStatus arg_def_read_pop(KcTagStackElement *stack, KtStatus status) noexcept {
  auto *record = static_cast<ArgDefRecord *>(stack_data(stack));
  set_stack_data(stack, nullptr);
  if (!record) return status ? status : KI_STATUS_NO_MEMORY;  // the pre-read found no memory
  if (status) {
    record_free(record);
    return status;
  }
  const KtData *name_cell = attribute(stack, 2);
  const char *name = name_cell && name_cell->type == KI_TYPE_STRING ? name_cell->value.str : nullptr;
  KtNat32 data_type = record->data_type;
  const KtNat32 uid = attribute_nat(stack, 3, 0);
  const KtVersion version = attribute_nat(stack, 4, 0x8030000u);
  const KtNat32 uses = attribute_nat(stack, 8, 0);
  const KtNat32 extended = attribute_nat(stack, 9, 0);
  const KtNat32 flags = attribute_nat(stack, 11, KI_PARAM_TYPE_LOCAL);

  // The default: the first value element among the children.
  auto *cell = static_cast<KtData *>(consume_child(stack, is_value_tag));
  KtData empty_text = pointer_cell(KI_TYPE_STRING, "");
  const KtData *default_value = cell;
  if (cell && cell->type && cell->type != data_type) {
    data_type = cell->type;
    status = KI_STATUS_WARNING;  // a default of another type discards the definition
  } else if (!cell && data_type == KI_TYPE_STRING) {
    default_value = &empty_text;
  }

  KtParameterDef d = nullptr;
  bool shared = false;
  KtStatus built;
  if (!(flags & KI_PARAM_TYPE_STANDARD))
    built = KiParameterCreate(flags, data_type, extended, name ? name : "Unnamed", default_value, version, uid, &d);
  else
    built = build_standard(flags, uid, uses, name, default_value, version, &d, &shared);
  status |= built;
  release_value_cell(cell);

  // The dictionary's own definition is only named here: it takes nothing
  // from the element and is never destroyed by it.
  if (KI_FAILED(status) || !d || shared) {
    if (!d && !KI_FAILED(status)) status |= KI_STATUS_FAIL;
    if (!shared && d && status) KiParameterDestroy(d);
    if (shared && !status) {
      auto give = archive<StackReturnFn>(kStackReturn);
      status = give ? give(stack, d) : KI_STATUS_FAIL;
    }
    record_free(record);
    return status;
  }

  if (d->flags & KI_PARAM_TYPE_LOCAL) status |= install_locale(d, record);
  if (status == KI_STATUS_OK) status = install_constraints(d, record);
  if (const KtData *predef = attribute(stack, 12)) {
    const KtData linked =
        pointer_cell(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(static_cast<uintptr_t>(predef->value.n32)));
    status |= KiParameterSetArg(d, "KVD:linked param", nullptr, &linked);
  }
  if (status == KI_STATUS_OK) {
    auto give = archive<StackReturnFn>(kStackReturn);
    status = give ? give(stack, d) : KI_STATUS_FAIL;
  }
  if (status) KiParameterDestroy(d);
  record_free(record);
  return status;
}

KtStatus arg_def_destroy(_KtKVAObject *record) noexcept {
  auto d = record ? static_cast<KtParameterDef>(record->object) : nullptr;
  if (!kv_ss_param_is_definition(d) || is_dictionary_own(d)) return KI_STATUS_OK;
  return KiParameterDestroy(d);
}

// Content of the element that no interpreter read: kept with the
// definition (replacing what was kept before) and written back with it.
KtStatus arg_def_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  auto d = record ? static_cast<KtParameterDef>(record->object) : nullptr;
  if (!kv_ss_param_is_definition(d) || !data) return KI_KVA_NOT_HANDLED;
  if (mode == KI_KVA_UNKNOWN_WRITE) {
    *data = d->unknown;
    return KI_STATUS_OK;
  }
  if (mode != KI_KVA_UNKNOWN_READ || is_dictionary_own(d)) return KI_KVA_NOT_HANDLED;
  void *old = d->unknown;
  d->unknown = *data;
  return old && old != *data ? kv_ss_param_unknown_release(old) : KI_STATUS_OK;
}

// ---- declarations ----

struct AttributeDecl {
  KtNat32 id;
  const char *name;
  KtNat32 type;
  KtNat32 required;
};

const AttributeDecl kArgDefAttributes[] = {
    {1, "type", KI_TYPE_ENUM, 1},        {2, "name", KI_TYPE_STRING, 1},      {3, "uid", KI_TYPE_ENUM, 1},
    {4, "kiversion", KI_TYPE_ENUM, 1},   {5, "kiobsolete", KI_TYPE_NAT32, 0}, {6, "kiscale", KI_TYPE_FLOAT, 0},
    {7, "kiangle", KI_TYPE_FLOAT, 0},    {8, "kiuses", KI_TYPE_ENUM, 0},      {9, "kiflags", KI_TYPE_ENUM, 0},
    {10, "kiextended", KI_TYPE_ENUM, 0}, {11, "param_type", KI_TYPE_BITFIELD, 1},
    {12, "kipredef", KI_TYPE_NAT32, 0},
};

KtStatus declare_attributes(KcTagIntBase *interpreter, const AttributeDecl *decls, size_t count) noexcept {
  auto declare = archive<DeclareAttributeExFn>(kDeclareAttributeEx);
  if (!declare) return KI_STATUS_NO_MEMORY;
  KtStatus status = KI_STATUS_OK;
  for (size_t i = 0; i < count; ++i)
    status |= declare(interpreter, decls[i].id, decls[i].name, decls[i].type, decls[i].required, nullptr);
  return status;
}

// Declares one element; 0x20000006 when no interpreter comes back.
KtStatus declare_element(KtNat32 tag, const char *name, KtVersion version, KtKVAReadPushFunc push,
                         KtKVAReadPopFunc pop, KtKVAWriteFunc write, KtKVADestroyFunc destroy,
                         KtKVAUnknownDataFunc unknown, const AttributeDecl *decls, size_t count) noexcept {
  auto declare = archive<DeclareFn>(kDeclare);
  KcTagIntUser *interpreter =
      declare ? declare(tag, name, version, push, pop, write, destroy, nullptr, unknown, nullptr) : nullptr;
  if (!interpreter) return KI_STATUS_NO_MEMORY;
  return declare_attributes(interpreter, decls, count);
}

#define KV_SS_WRITER(tag) constraint_write_of<tag>

const KtKVAWriteFunc kConstraintWriters[] = {
    KV_SS_WRITER(0x10002u), KV_SS_WRITER(0x10003u), KV_SS_WRITER(0x10004u), KV_SS_WRITER(0x10005u),
    KV_SS_WRITER(0x10006u), KV_SS_WRITER(0x10007u), KV_SS_WRITER(0x10008u), KV_SS_WRITER(0x10009u),
    KV_SS_WRITER(0x1000Au), KV_SS_WRITER(0x1000Bu), KV_SS_WRITER(0x1000Cu), KV_SS_WRITER(0x1000Du),
    KV_SS_WRITER(0x1000Eu), KV_SS_WRITER(0x1000Fu), KV_SS_WRITER(0x10012u), KV_SS_WRITER(0x10013u),
};
static_assert(sizeof kConstraintWriters / sizeof kConstraintWriters[0] ==
                  sizeof kConstraintElements / sizeof kConstraintElements[0],
              "one writer per constraint element, in table order");

#undef KV_SS_WRITER

// ---- schema enumerations ----

// The public KI_TYPE_ names of data types, in the order schemas list them.
const KtEnumerationValue kDataTypeNames[] = {
    {"KI_TYPE_FLOAT", 3},         {"KI_TYPE_DOUBLE", 4},
    {"KI_TYPE_INT32", 1},         {"KI_TYPE_NAT32", 2},
    {"KI_TYPE_ENUM", 5},          {"KI_TYPE_BOOLEAN", 6},
    {"KI_TYPE_COLOUR", 7},        {"KI_TYPE_COMPLEX", 48},
    {"KI_TYPE_POINT", 9},         {"KI_TYPE_HPOINT", 31},
    {"KI_TYPE_VECTOR", 8},        {"KI_TYPE_DOUBLE_POINT", 42},
    {"KI_TYPE_DOUBLE_VECTOR", 43}, {"KI_TYPE_COLOUR4", 49},
    {"KI_TYPE_BOUNDS", 44},       {"KI_TYPE_EXECUTE", 53},
    {"KI_TYPE_SCREEN_BUFFER_VAL", 54}, {"KI_TYPE_SCREEN_BUFFER", 55},
    {"KI_TYPE_SHADER", 52},       {"KI_TYPE_INTERFACE", 62},
    {"KI_TYPE_STRING", 10},       {"KI_TYPE_POINTER", 11},
    {"KI_TYPE_SHADE_CONTEXT", 56}, {"KI_TYPE_SC_REF", 57},
    {"KI_TYPE_PRIM_FLAG", 61},    {"KI_TYPE_CONTENTS", 60},
    {"KI_TYPE_PRIM", 58},         {"KI_TYPE_VERT", 59},
    {"KI_TYPE_BITFIELD", 39},     {"KI_TYPE_SINGLE", 63},
    {nullptr, 0},
};

const KtEnumerationValue kParamTypeNames[] = {
    {"KI_PARAM_TYPE_NONE", 0},        {"KI_PARAM_TYPE_LOCAL", 1},      {"KI_PARAM_TYPE_STANDARD", 2},
    {"KI_PARAM_TYPE_PREDEF", 4},      {"KI_PARAM_TYPE_OBSOLETE", 8},   {"KI_PARAM_TYPE_SCALE", 16},
    {"KI_PARAM_TYPE_ANGLE", 32},      {"KI_PARAM_TYPE_SEALED", 64},    {"KI_PARAM_TYPE_DIMENSION", 128},
    {"KI_PARAM_TYPE_UNIFORM", 256},   {"KI_PARAM_TYPE_CG", 512},       {"KI_PARAM_TYPE_OPENGL2", 1024},
    {"KI_PARAM_TYPE_TEXTURE", 2048},  {"KI_PARAM_TYPE_EXTENDED", 4096}, {nullptr, 0},
};

// Valued 10001 up, in this order.
const KtEnumerationValue kStandardParameterIds[] = {
    {"KI_PARAM_SCALE_ID", 10001},              {"KI_PARAM_Z_UP_ID", 10002},
    {"KI_PARAM_Y_UP_ID", 10003},               {"KI_PARAM_GRID_SIZE_ID", 10004},
    {"KI_PARAM_ROUGHNESS_ID", 10005},          {"KI_PARAM_AMBIENT_FACTOR_ID", 10006},
    {"KI_PARAM_DIFFUSE_FACTOR_ID", 10007},     {"KI_PARAM_SPECULAR_FACTOR_ID", 10008},
    {"KI_PARAM_MIRROR_FACTOR_ID", 10009},      {"KI_PARAM_TRANSMIT_FACTOR_ID", 10010},
    {"KI_PARAM_TRANSLUCENT_FACTOR_ID", 10011}, {"KI_PARAM_REFLECT_FACTOR_ID", 10012},
    {"KI_PARAM_MAX_WORLD_LUM_ID", 10013},      {"KI_PARAM_MIN_WORLD_LUM_ID", 10014},
    {"KI_PARAM_MAX_DISPLAY_LUM_ID", 10015},    {"KI_PARAM_MIN_DISPLAY_LUM_ID", 10016},
    {"KI_PARAM_LIGHT_INTENSITY_ID", 10017},    {"KI_PARAM_LIGHT_LOCATION_ID", 10018},
    {"KI_PARAM_LIGHT_TO_ID", 10019},           {"KI_PARAM_LIGHT_COLOUR_ID", 10020},
    {"KI_PARAM_LIGHT_COLOUR_TEMP_ID", 10021},  {"KI_PARAM_LIGHT_SHADOW_RES_ID", 10022},
    {"KI_PARAM_LIGHT_SHADOW_QUAL_ID", 10023},  {"KI_PARAM_LIGHT_SHADOWS_ID", 10024},
    {"KI_PARAM_LIGHT_SHADOW_TYPE_ID", 10025},  {"KI_PARAM_LIGHT_SHADOW_TRANS_ID", 10026},
    {"KI_PARAM_LIGHT_SHADOW_ACC_ID", 10027},   {"KI_PARAM_LIGHT_SHADOW_TOL_ID", 10028},
    {"KI_PARAM_LIGHT_SHADOW_SOFT_ID", 10029},  {"KI_PARAM_LIGHT_INTEN_UNITS_ID", 10030},
    {"KI_PARAM_LIGHT_FORWARDS_ID", 10031},     {"KI_PARAM_LIGHT_FALL_OFF_ID", 10032},
    {"KI_PARAM_LIGHT_NOISE_FACTOR_ID", 10033}, {"KI_PARAM_LIGHT_MIN_LOD_ID", 10034},
    {"KI_PARAM_LIGHT_MAX_LOD_ID", 10035},      {"KI_PARAM_LIGHT_ERROR_BOUND_ID", 10036},
    {"KI_PARAM_LIGHT_SCATTERING_ID", 10037},   {"KI_PARAM_RING_FUZZ_OUT_ID", 10038},
    {"KI_PARAM_RING_WIDTH_ID", 10039},         {"KI_PARAM_RING_FUZZ_GRAIN_ID", 10040},
    {"KI_PARAM_RING_COLOUR_ID", 10041},        {"KI_PARAM_RING_FUZZ_IN_ID", 10042},
    {"KI_PARAM_GNARL_ID", 10043},              {"KI_PARAM_GRAIN_ID", 10044},
    {"KI_PARAM_GRAIN_COLOUR_ID", 10045},       {"KI_PARAM_WOOD_COLOUR_ID", 10046},
    {"KI_PARAM_TRUNK_CENTRE_ID", 10047},       {"KI_PARAM_TRUNK_DIRECTION_ID", 10048},
    {"KI_PARAM_PLANK_LENGTH_ID", 10049},       {"KI_PARAM_PLANK_WIDTH_ID", 10050},
    {"KI_PARAM_PLANK_VARIATION_ID", 10051},    {"KI_PARAM_REPLICATION_TYPE_ID", 10052},
    {"KI_PARAM_WOOD_STRIPS_ID", 10053},        {"KI_PARAM_WOOD_OFFSET_ID", 10054},
    {"KI_PARAM_GROOVE_WIDTH_ID", 10055},       {"KI_PARAM_GROOVE_COLOUR_ID", 10056},
    {"KI_PARAM_FILE_NAME_ID", 10057},          {"KI_PARAM_ORIGIN_ID", 10058},
    {"KI_PARAM_X_ORIGIN_ID", 10059},           {"KI_PARAM_AXIS_DIRECTION_ID", 10060},
    {"KI_PARAM_CENTRE_POINT_ID", 10061},       {"KI_PARAM_IMAGE_ID", 10062},
    {"KI_PARAM_WHITE_COLOUR_ID", 10063},       {"KI_PARAM_BLACK_COLOUR_ID", 10064},
    {"KI_PARAM_CHROME_FACTOR_ID", 10065},      {"KI_PARAM_ENVIRON_FACTOR_ID", 10066},
    {"KI_PARAM_METAL_LAYER_FACTOR_ID", 10067}, {"KI_PARAM_GRAIN_SCALE_ID", 10068},
    {"KI_PARAM_PATTERN_SCALE_ID", 10069},      {"KI_PARAM_SKETCH_OBJ_COL_ID", 10070},
    {"KI_PARAM_ASPECT_RATIO_ID", 10071},       {"KI_PARAM_LOCAL_SCALE_ID", 10072},
    {"KI_PARAM_TRUNK_CENTRE_DIM_ID", 10073},   {"KI_PARAM_PLANK_LENGTH_DIM_ID", 10074},
    {"KI_PARAM_PLANK_WIDTH_DIM_ID", 10075},    {nullptr, 0},
};
static_assert(sizeof kStandardParameterIds / sizeof kStandardParameterIds[0] == 76, "75 standard ids and the end");

const KtEnumerationValue kQueryKinds[] = {
    {"KI_PARAM_QUERY_RANGE", KI_PARAM_QUERY_RANGE},
    {"KI_PARAM_QUERY_HINT", KI_PARAM_QUERY_HINT},
    {nullptr, 0},
};

}  // namespace

KtStatus kv_ss_define_xml_schema() noexcept {
  auto define = archive<DefineEnumerationFn>(kDefineEnumeration);
  if (!define) return KI_STATUS_NO_MEMORY;
  KtStatus status = define(KV_SS_TAG_ARG_DEF, 1, kDataTypeNames);
  status |= define(KV_SS_TAG_ARG_DEF, 11, kParamTypeNames);
  status |= define(KV_SS_TAG_ARG_DEF, 3, kStandardParameterIds);
  status |= define(KV_SS_TAG_ARG_DEF, 8, kStandardParameterIds);
  const KtEnumerationValue *versions = KvVersionGetEnumerationValues();
  status |= versions ? define(KV_SS_TAG_ARG_DEF, 4, versions) : KI_STATUS_NO_MEMORY;
  // The role enumerations are a help to schema readers only.
  for (const ConstraintElement &e : kConstraintElements)
    if (e.tag != KV_SS_TAG_CONSTRAINT_BOOLEAN) define(e.tag, 1, kQueryKinds);
  return status;
}

KtStatus kv_ss_parameters_io_update() noexcept {
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) return KI_STATUS_OK;
  auto get = archive<InterpreterGetFn>(kInterpreterGet);
  if (!get || get(KV_SS_TAG_ARG_DEF)) return KI_STATUS_OK;  // absent, or declared already

  KtStatus status = declare_element(KV_SS_TAG_ARG_DEF, "ArgDef", KV_SS_ARG_DEF_VERSION, arg_def_read_push,
                                    arg_def_read_pop, arg_def_write, arg_def_destroy, arg_def_unknown,
                                    kArgDefAttributes, sizeof kArgDefAttributes / sizeof kArgDefAttributes[0]);
  const AttributeDecl name_attributes[] = {{2, "name", KI_TYPE_STRING, 1}, {1, "locale", KI_TYPE_STRING, 0}};
  const AttributeDecl help_attributes[] = {{2, "help", KI_TYPE_STRING, 1}, {1, "locale", KI_TYPE_STRING, 0}};
  const AttributeDecl names_attributes[] = {{2, "names", KI_TYPE_GENERIC_PTR_ARRAY, 1},
                                            {1, "locale", KI_TYPE_STRING, 0}};
  status |= declare_element(KV_SS_TAG_LOCALE_ARG_NAME, "LocaleArgName", 0, nullptr, locale_text_read,
                            locale_name_write, nullptr, nullptr, name_attributes, 2);
  status |= declare_element(KV_SS_TAG_LOCALE_NAMES, "LocaleNames", 0, nullptr, locale_names_read,
                            locale_names_write, nullptr, nullptr, names_attributes, 2);
  status |= declare_element(KV_SS_TAG_LOCALE_ARG_HELP, "LocaleArgHelp", 0, nullptr, locale_text_read,
                            locale_help_write, nullptr, nullptr, help_attributes, 2);
  for (size_t i = 0; i < sizeof kConstraintElements / sizeof kConstraintElements[0]; ++i) {
    const ConstraintElement &e = kConstraintElements[i];
    const AttributeDecl attributes[] = {{1, "type", KI_TYPE_ENUM, 0}, {KI_KVA_CONTENTS, nullptr, e.value_type, 1}};
    status |= declare_element(e.tag, e.name, 0, nullptr, constraint_read, kConstraintWriters[i], constraint_destroy,
                              nullptr, attributes, 2);
  }
  return status | kv_ss_define_xml_schema();
}
