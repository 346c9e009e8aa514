/*
** Call-back answers from a module's function table (see function_table.h).
** Reads only constant tables and the module's own record; a large table's
** first search takes a lock to index it.
*/
#include "system/kit/function_table.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "system/kit/cells.h"

namespace {

// A large table's rows by id, first row first among equal ids, built on its
// first search and kept to the end of the process: every module's tables
// are constant and static, and a system update fetches every cached
// call-back again, a thousand-row walk each.
struct RowIndex {
  const KvFunctionRow *rows;
  size_t size;
  std::unique_ptr<const KvFunctionRow *[]> by_id;
};
constexpr size_t kIndexedFrom = 64, kIndexSlots = 64;
std::atomic<const RowIndex *> g_indexes[kIndexSlots];
std::mutex g_index_build;

const RowIndex *row_index(std::span<const KvFunctionRow> rows) noexcept {
  for (auto &slot : g_indexes) {
    const RowIndex *x = slot.load(std::memory_order_acquire);
    if (!x) break;
    if (x->rows == rows.data() && x->size == rows.size()) return x;
  }
  std::lock_guard<std::mutex> lock(g_index_build);
  for (auto &slot : g_indexes) {
    const RowIndex *x = slot.load(std::memory_order_acquire);
    if (x && x->rows == rows.data() && x->size == rows.size()) return x;
    if (x) continue;
    auto *made = new (std::nothrow) RowIndex{rows.data(), rows.size(), nullptr};
    if (!made) return nullptr;
    made->by_id.reset(new (std::nothrow) const KvFunctionRow *[rows.size()]);
    if (!made->by_id) {
      delete made;
      return nullptr;
    }
    for (size_t i = 0; i < rows.size(); ++i) made->by_id[i] = &rows[i];
    std::stable_sort(made->by_id.get(), made->by_id.get() + rows.size(),
                     [](const KvFunctionRow *a, const KvFunctionRow *b) { return a->id < b->id; });
    slot.store(made, std::memory_order_release);
    return made;
  }
  return nullptr;  // every slot taken: the walk serves
}

}  // namespace

const KvFunctionRow *kv_function_find(std::span<const KvFunctionRow> rows, KtNat32 id) noexcept {
  if (id == 0) return nullptr;  // bytecode-only rows have no call-back
  if (rows.size() >= kIndexedFrom)
    if (const RowIndex *x = row_index(rows)) {
      const KvFunctionRow *const *first = x->by_id.get(), *const *end = first + x->size;
      const KvFunctionRow *const *at =
          std::lower_bound(first, end, id, [](const KvFunctionRow *r, KtNat32 v) { return r->id < v; });
      return at != end && (*at)->id == id ? *at : nullptr;
    }
  // Plain pointers: the sanitizer builds call the span's iterator operations.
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
