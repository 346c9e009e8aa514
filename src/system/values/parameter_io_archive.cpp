/*
** Parameter-definition elements reach the archive module only through its
** call-backs, which module 1 caches at each update: these helpers wrap them
** (attributes, elements, the read stack) and answer a failure or nothing
** while the module is absent, so system services never link the archive.
*/
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "system/values/parameter_io_parts.h"

namespace kv_ss_param_io {

// ---- small helpers over the call-backs ----

KtStatus add_nat(KcTagAttributes *list, KtNat32 id, KtNat32 type, KtNat32 value) noexcept {
  auto add = archive<kv_kva_call::AttributeAdd>();
  if (!add) return KI_STATUS_FAIL;
  const KtData cell = kv_cell_word(type, value);
  return add(list, id, &cell, 0);
}

// Adds a copy of text that the list owns.
KtStatus add_text(KcTagAttributes *list, KtNat32 id, const char *text) noexcept {
  auto add = archive<kv_kva_call::AttributeAdd>();
  if (!add) return KI_STATUS_FAIL;
  char *copy = kv_ss_text_copy(text ? text : "");
  if (!copy) return KI_STATUS_NO_MEMORY;
  const KtData cell = kv_cell_pointer(KI_TYPE_STRING, copy);
  KtStatus status = add(list, id, &cell, 1);
  if (status) KiDeallocate(copy);  // refused: still ours
  return status;
}

// Adds an array cell whose payload (from KiAllocate) the list then owns.
// A refused payload is still ours: it is freed as it was made, texts
// first for a list of strings.
KtStatus add_owned(KcTagAttributes *list, KtNat32 id, KtData *cell) noexcept {
  auto add = archive<kv_kva_call::AttributeAdd>();
  KtStatus status = add ? add(list, id, cell, 1) : KI_STATUS_FAIL;
  if (status) {
    KtDataArray &array = cell->value.array;
    if (cell->type == KI_TYPE_GENERIC_PTR_ARRAY) free_texts(static_cast<char **>(array.data), array.count);
    else KiDeallocate(array.data);
    array.data = nullptr;
  }
  return status;
}

KtStatus start_element(KcWriter *writer, KtNat32 tag, KcTagAttributes *list) noexcept {
  auto start = archive<kv_kva_call::WriteStart>();
  return start ? start(writer, tag, list) : KI_STATUS_FAIL;
}

// Elements are ended by the interpreter's write; the call is kept for
// writers of the archive module that want to see it.
KtStatus end_element(KcWriter *, KtNat32) noexcept {
  auto end = archive<kv_kva_call::WriteEnd>();
  return end ? end() : KI_STATUS_OK;
}

KtStatus write_child(KtNat32 tag, KcWriter *writer, void *object) noexcept {
  auto write = archive<kv_kva_call::InterpreterWrite>();
  return write ? write(tag, writer, 0, 0, object) : KI_STATUS_FAIL;
}

KtStatus write_comment(KcWriter *writer, const char *text) noexcept {
  auto comment = archive<kv_kva_call::WriteComment>();
  return comment ? comment(writer, text) : KI_STATUS_OK;
}

KtInt32 type_tag(KtNat32 code) noexcept {
  auto tag = archive<kv_kva_call::DataTypeTag>();
  return tag ? tag(code) : -1;
}

KtData *attribute(KcTagStackElement *element, KtNat32 id, bool take) noexcept {
  auto get = archive<kv_kva_call::StackGetAttribute>();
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
  auto get = archive<kv_kva_call::StackGetData>();
  return get && element ? get(element) : nullptr;
}

void set_stack_data(KcTagStackElement *element, void *data) noexcept {
  if (auto set = archive<kv_kva_call::StackSetData>()) set(element, data);
}

KtInt32 stack_id(KcTagStackElement *element) noexcept {
  auto id = archive<kv_kva_call::StackGetId>();
  return id && element ? id(element) : -1;
}

KcTagStackElement *stack_parent(KcTagStackElement *element) noexcept {
  auto prev = archive<kv_kva_call::StackGetPrev>();
  return prev ? prev(element) : nullptr;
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

}  // namespace kv_ss_param_io
