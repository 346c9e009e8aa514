/*
** Call-back answers from a module's function table (see function_table.h).
** Reads only constant tables and the module's own record; no locks.
*/
#include "system/kit/function_table.h"

#include <cassert>
#include <cstring>

#include "system/kit/cells.h"

const KvFunctionRow *kv_function_find(std::span<const KvFunctionRow> rows, KtNat32 id) noexcept {
  if (id == 0) return nullptr;  // bytecode-only rows have no call-back
  // Plain pointers: every call-back fetch walks a table of up to a thousand
  // rows, and the sanitizer builds call the span's iterator operations.
  for (const KvFunctionRow *row = rows.data(), *end = row + rows.size(); row != end; ++row)
    if (row->id == id) return row;
  return nullptr;
}

KtStatus kv_call_back_answer(const KvCallBackTable &table, KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  for (const KvSlotRow *at = table.slots.data(), *end = at + table.slots.size(); at != end; ++at) {
    const KvSlotRow &slot = *at;
    if (slot.id != id) continue;
    assert(slot.size == sizeof(void *));
    void *record = table.record ? table.record() : nullptr;
    if (!record) return table.unknown;
    void **held = reinterpret_cast<void **>(static_cast<char *>(record) + slot.offset);
    if (mode == KI_CALL_BACK_SET) {
      if (!cell || (!cell->value.ptr && (slot.flags & KV_SLOT_NOT_NULL))) return KI_STATUS_BAD_ARGUMENT;
      *held = cell->value.ptr;
      return KI_STATUS_OK;
    }
    if (slot.flags & KV_SLOT_SET_ONLY) return KI_STATUS_BAD_ARGUMENT;
    kv_cell_answer(cell, kv_cell_pointer(KI_TYPE_FUNC, *held));
    return KI_STATUS_OK;
  }
  const KvFunctionRow *row = kv_function_find(table.functions, id);
  if (!row) return table.unknown;
  if (mode != KI_CALL_BACK_GET) return table.get_only;
  kv_cell_answer(cell, kv_cell_pointer(KI_TYPE_FUNC, row->function));
  return KI_STATUS_OK;
}

KtStatus kv_call_back_answer_strict(const KvCallBackTable &table, KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (!cell) return table.unknown;
  if (mode == KI_CALL_BACK_GET) *cell = kv_cell(KI_TYPE_NULL);
  return kv_call_back_answer(table, mode, id, cell);
}
