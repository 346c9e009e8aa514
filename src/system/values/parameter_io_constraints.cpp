/*
** Constraint elements of parameter definitions: which element a data type's
** range or hint is written as, range limits to and from archive arrays, and
** the sixteen elements' writers and readers. A read constraint is handed to
** the parent "ArgDef" read record; string-list constraints are written but
** not restored.
*/
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "system/values/parameter_io_parts.h"

namespace kv_ss_param_io {

// ---- data types and their constraint elements ----

// Number of components of a range over data type code.
KtNat32 component_count(KtNat32 code) noexcept {
  switch (code) {
    case KI_TYPE_COLOUR: case KI_TYPE_POINT: case KI_TYPE_VECTOR:
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: return 3;
    default: return 1;
  }
}

// The element a definition of data type code writes its constraints as; 0: none.
KtNat32 constraint_tag_of(KtNat32 code) noexcept {
  switch (code) {
    case KI_TYPE_INT32: return KI_TAG_SYSTEM_CONSTRAINT_INT32;
    case KI_TYPE_NAT32: return KI_TAG_SYSTEM_CONSTRAINT_NAT32;
    case KI_TYPE_FLOAT: return KI_TAG_SYSTEM_CONSTRAINT_FLOAT;
    case KI_TYPE_DOUBLE: return KI_TAG_SYSTEM_CONSTRAINT_DOUBLE;
    case KI_TYPE_ENUM: return KI_TAG_SYSTEM_CONSTRAINT_ENUM;
    case KI_TYPE_COLOUR: return KI_TAG_SYSTEM_CONSTRAINT_COLOUR;
    case KI_TYPE_VECTOR: return KI_TAG_SYSTEM_CONSTRAINT_VECTOR;
    case KI_TYPE_POINT: return KI_TAG_SYSTEM_CONSTRAINT_POINT;
    case KI_TYPE_STRING: return KI_TAG_SYSTEM_CONSTRAINT_STRING;
    case KI_TYPE_BITFIELD: return KI_TAG_SYSTEM_CONSTRAINT_BITFIELD;
    case KI_TYPE_NAT8: return KI_TAG_SYSTEM_CONSTRAINT_NAT8;
    case KI_TYPE_SHADER: return KI_TAG_SYSTEM_CONSTRAINT_SHADER;
    default: return 0;
  }
}

// Data types whose default is never written: pointers, functions and shaders.
bool default_written(KtNat32 code) noexcept {
  // Both ends of the span count. By the numbers in the schema's type table, 10 (string) passes and
  // its default is written, while 11 (pointer) and 52 (shader) are refused. A code not listed here
  // counts as written, so a new data type with a pointer-like value must be added by hand.
  if (code >= 11 && code <= 20) return false;
  switch (code) {
    case 22: case 29: case 35: case 36: case 40: case 46: case 50: case 51: case 52: return false;
    default: return true;
  }
}

// ---- range values: limits of a base type to and from archive arrays ----

size_t element_size(KtNat32 array_code) noexcept {
  // Has to match the widths array_set uses, since range_value sizes its buffer from this and then
  // fills it through array_set. A new array type of another width needs a case in both, or the
  // fill runs past the buffer. The default covers the 32-bit integer and float arrays.
  switch (array_code) {
    case KI_TYPE_NAT8_ARRAY: return 1;
    case KI_TYPE_DOUBLE_ARRAY: return sizeof(KtDouble);
    default: return 4;
  }
}

// Double is the common form between limits and archive cells, because it holds each 32-bit integer
// and each float exactly; 4294967295 comes through unchanged. Base types without a case of their
// own are read as floats.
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
  // Two limits per component. With count 3 and double cells n2 is 6, which gives 12 cells of 8
  // bytes, 96 in all; the extra byte keeps the request above zero when count is 0.
  const size_t n2 = size_t(r->count) * 2;
  void *data = KiAllocate(n2 * 2 * element_size(array_code) + 1);
  if (!data) return KI_STATUS_NO_MEMORY;
  for (size_t i = 0; i < n2; ++i) {
    // A constraint without a finite array counts as unbounded on each side: its limits and flags
    // all go out as 0. The flag, not the 0, tells the reader that a limit is absent, so a real
    // limit of 0 survives with flag 1.
    const bool finite = r->finite && r->finite[i];
    array_set(data, array_code, i, finite && r->limits ? limit_get(r->limits, r->base_type, i) : 0.0);
    array_set(data, array_code, n2 + i, finite ? 1.0 : 0.0);
  }
  cell->type = array_code;
  cell->value.array.count = static_cast<KtNat32>(n2 * 2);
  cell->value.array.data = data;
  return KI_STATUS_OK;
}

// Copies the values, so the cell can be handed to add_owned without giving away the constraint's
// own array. A count of 0 still yields a payload of one byte, and e->values is then not read.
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
    // A null text is written as an empty one. If the copy at i = 2 fails, texts 0 and 1 and the
    // array are freed, and the cell is left untouched.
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
  // The range role is left out since constraint_read assumes it when the attribute is absent.
  // Changing that default on one side alone would file constraints under the wrong role.
  if (pair->role != KI_PARAM_QUERY_RANGE) status = add_nat(list, 1, KI_TYPE_NAT32, pair->role);
  if (status) return status;
  KtData value{};
  const KtNat32 type_id = pair->constraint->type->id;
  // Each branch checks the type id before its cast, because the tag and the constraint arrive
  // separately and need not fit each other.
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
    // listed_value labels its cell as an enum array. An element declared with another value type
    // needs the label replaced, or listed_read would refuse the cell on reading.
    value.type = element->value_type;
  }
  if (status) return status;
  status = add_owned(list, KI_KVA_CONTENTS, &value);
  if (status) return status;
  status = start_element(writer, tag, list);
  // end_element runs even when the start failed. The two codes are combined by bits, so test the
  // result for zero and not for a given status.
  return status | end_element(writer, tag);
}

// Builds the constraint a range element describes; null with *status set
// when the element is refused.
KtParamConstraint range_read(const ConstraintElement &element, const KtData *value, KtStatus *status) noexcept {
  // n is 1 or 3, so the array must hold 4 or 12 cells: 2n limits, then 2n flags. The exact match
  // on type and count keeps the loop below inside the data.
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
  // The new constraint, not the archive array, says how its limits are stored: 8 bytes each for a
  // double base, otherwise 4. The two types may differ, as the values pass through double.
  const KtNat32 base = reinterpret_cast<KtParamRangeConstraint *>(c)->base_type;
  const size_t base_size = base == KI_TYPE_DOUBLE ? sizeof(KtDouble) : 4;
  void *limits = KiAllocate(2 * n * base_size);
  auto *finite = static_cast<KtBoolean *>(KiAllocate(2 * n * sizeof(KtBoolean)));
  if (limits && finite) {
    for (size_t i = 0; i < 2 * n; ++i) {
      limit_set(limits, base, i, array_get(value->value.array.data, element.value_type, i));
      // Flags start at cell 2n: for n = 3, the flag of limit 1 is cell 7. The small tolerance
      // avoids an exact comparison with 0.
      finite[i] = std::fabs(array_get(value->value.array.data, element.value_type, 2 * n + i)) >= 1e-6 ? KI_TRUE
                                                                                                    : KI_FALSE;
    }
    KtData count = kv_cell_word(KI_TYPE_NAT32, n), l = kv_cell_pointer(KI_TYPE_GENERIC_PTR, limits),
           f = kv_cell_pointer(KI_TYPE_BOOLEAN_PTR, finite);
    KtData *const args[] = {&count, &l, &f};
    *status = KiParamConstraintModify(c, args);
    if (*status == KI_STATUS_OK) return c;
  } else {
    *status = KI_STATUS_NO_MEMORY;
  }
  // Reached when an allocation failed or the constraint refused the values, with *status already
  // set. On success both arrays are left with the constraint and are not freed here.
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
  // The cell's payload stays with the read element, as the attribute was fetched without taking
  // it; the constraint therefore gets a copy.
  std::memcpy(values, value->value.array.data, size_t(count) * sizeof(KtNat32));
  KtData n = kv_cell_word(KI_TYPE_NAT32, count), v = kv_cell_pointer(KI_TYPE_GENERIC_PTR, values);
  KtData *const args[] = {&n, &v, nullptr};  // names are not changed
  *status = KiParamConstraintModify(c, args);
  if (*status == KI_STATUS_OK) return c;
  KiDeallocate(values);
  KiParamConstraintDestroy(c);
  return nullptr;
}

KtStatus constraint_read(KcTagStackElement *stack, KtStatus status) noexcept {
  if (status) return status;
  // One reader serves the sixteen elements; the tag on the read stack picks the table row that
  // says which data type and array type to expect.
  const ConstraintElement *element = constraint_element(static_cast<KtNat32>(stack_id(stack)));
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  if (element->data_type == 0) return KI_STATUS_OK;  // string lists are not restored
  ArgDefRecord *record = parent_record(stack);
  if (!record) return KI_STATUS_FAIL;
  const KtData *value = attribute(stack, KI_KVA_CONTENTS);
  KtParamConstraint c = element->range ? range_read(*element, value, &status) : listed_read(*element, value, &status);
  // Both readers set a failure status wherever they return null, so this cannot report success
  // without a constraint.
  if (!c) return status;
  const KtNat32 role = attribute_nat(stack, 1, KI_PARAM_QUERY_RANGE);
  // A role other than range lands in the hint slot. The slot is a reference, so the assignment
  // below changes the parent's record, which then holds the constraint.
  KtParamConstraint &slot = role == KI_PARAM_QUERY_RANGE ? record->range : record->hint;
  KiParamConstraintDestroy(slot);  // a second element of one role replaces the first
  slot = c;
  return KI_STATUS_OK;
}

KtStatus constraint_destroy(_KtKVAObject *record) noexcept {
  return record ? KiParamConstraintDestroy(static_cast<KtParamConstraint>(record->object)) : KI_STATUS_OK;
}

}  // namespace kv_ss_param_io
