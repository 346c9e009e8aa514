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

// A table's rows by id, first row first among equal ids, built on its first
// search and kept to the end of the process: every module's tables are
// constant and static, and a system update fetches every cached call-back
// again, hundreds of searches each. Ids close together (a module's ids
// mostly are) map straight to their row; others are found in a sorted
// array of the bare ids, which keeps the search off the rows themselves.
struct RowIndex {
  const KvFunctionRow *rows;
  size_t size;
  KtNat32 low = 0;   // direct: by_id[id - low] for id - low < span
  size_t span = 0;
  std::unique_ptr<const KvFunctionRow *[]> by_id;  // direct, or parallel to ids
  std::unique_ptr<KtNat32[]> ids;                  // sorted; null when direct
};
constexpr size_t kIndexedFrom = 16;
constexpr size_t kDirectSpan = 2048;  // pointers a direct index may hold beyond 4 a row
constexpr size_t kIndexSlots = 512;   // open addressing by the rows' address
std::atomic<const RowIndex *> g_indexes[kIndexSlots];
std::mutex g_index_build;

size_t slot_of(const KvFunctionRow *rows) noexcept {
  return size_t((reinterpret_cast<uintptr_t>(rows) >> 3) * 0x9E3779B97F4A7C15ull >> 32) % kIndexSlots;
}

bool indexes(const RowIndex *x, std::span<const KvFunctionRow> rows) noexcept {
  return x->rows == rows.data() && x->size == rows.size();
}

RowIndex *build_index(std::span<const KvFunctionRow> rows) noexcept {
  std::unique_ptr<RowIndex> made(new (std::nothrow) RowIndex{rows.data(), rows.size(), 0, 0, nullptr, nullptr});
  if (!made) return nullptr;
  std::unique_ptr<const KvFunctionRow *[]> sorted(new (std::nothrow) const KvFunctionRow *[rows.size()]);
  if (!sorted) return nullptr;
  size_t n = 0;
  for (const KvFunctionRow &row : rows)
    if (row.id) sorted[n++] = &row;
  std::stable_sort(sorted.get(), sorted.get() + n,
                   [](const KvFunctionRow *a, const KvFunctionRow *b) { return a->id < b->id; });
  if (!n) return made.release();
  const KtNat32 low = sorted[0]->id;
  const size_t span = size_t(sorted[n - 1]->id - low) + 1;
  if (span <= kDirectSpan + 4 * n) {
    made->by_id.reset(new (std::nothrow) const KvFunctionRow *[span]());
    if (!made->by_id) return nullptr;
    for (size_t i = n; i-- > 0;) made->by_id[sorted[i]->id - low] = sorted[i];  // the first of equal ids last
    made->low = low;
    made->span = span;
    return made.release();
  }
  made->ids.reset(new (std::nothrow) KtNat32[n]);
  if (!made->ids) return nullptr;
  for (size_t i = 0; i < n; ++i) made->ids[i] = sorted[i]->id;
  made->span = n;
  made->by_id = std::move(sorted);
  return made.release();
}

const RowIndex *row_index(std::span<const KvFunctionRow> rows) noexcept {
  const size_t home = slot_of(rows.data());
  for (size_t i = 0; i < kIndexSlots; ++i) {
    const RowIndex *x = g_indexes[(home + i) % kIndexSlots].load(std::memory_order_acquire);
    if (!x) break;
    if (indexes(x, rows)) return x;
  }
  std::lock_guard<std::mutex> lock(g_index_build);
  for (size_t i = 0; i < kIndexSlots; ++i) {
    auto &slot = g_indexes[(home + i) % kIndexSlots];
    const RowIndex *x = slot.load(std::memory_order_acquire);
    if (x && indexes(x, rows)) return x;
    if (x) continue;
    const RowIndex *made = build_index(rows);
    if (made) slot.store(made, std::memory_order_release);
    return made;
  }
  return nullptr;  // every slot taken: the walk serves
}

const KvFunctionRow *indexed_row(const RowIndex *x, KtNat32 id) noexcept {
  if (!x->ids) {
    const KtNat32 at = id - x->low;
    return id >= x->low && at < x->span ? x->by_id[at] : nullptr;
  }
  const KtNat32 *first = x->ids.get(), *end = first + x->span, *at = std::lower_bound(first, end, id);
  return at != end && *at == id ? x->by_id[at - first] : nullptr;
}

// A function's cell written in place, field by field: a cell built aside
// and copied over is read back wider than it was written, a store-forwarding
// stall at every fetch.
void answer_function(KtData *cell, void *function) noexcept {
  if (!cell) return;
  cell->type = KI_TYPE_FUNC;
  cell->reserved = 0;
  std::memset(&cell->value, 0, sizeof cell->value);
  cell->value.ptr = function;
}

}  // namespace

const KvFunctionRow *kv_function_find(std::span<const KvFunctionRow> rows, KtNat32 id) noexcept {
  if (id == 0) return nullptr;  // bytecode-only rows have no call-back
  if (rows.size() >= kIndexedFrom)
    if (const RowIndex *x = row_index(rows)) return indexed_row(x, id);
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
    answer_function(cell, *held);
    return KI_STATUS_OK;
  }
  const KvFunctionRow *row = kv_function_find(table.functions, id);
  if (!row) return table.unknown;
  if (mode != KI_CALL_BACK_GET) return table.get_only;
  answer_function(cell, row->function);
  return KI_STATUS_OK;
}

KtStatus kv_call_back_answer_strict(const KvCallBackTable &table, KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (!cell) return table.unknown;
  if (mode == KI_CALL_BACK_GET) *cell = kv_cell(KI_TYPE_NULL);
  return kv_call_back_answer(table, mode, id, cell);
}
