/*
** Call-back answers from a module's function table (see function_table.h).
** Reads only constant tables and the module's own record, and notes a
** row's answer in a record of the calling thread; a large table's first
** search takes a lock to index it.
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
// A slot holds its index itself, so a search reads no record on the way.
struct IndexSlot {
  std::atomic<const KvFunctionRow *> rows{nullptr};  // stored last: the fields below are then set
  size_t size = 0;
  KtNat32 low = 0;  // direct: by_id[id - low] for id - low < span
  size_t span = 0;
  const KvFunctionRow *const *by_id = nullptr;  // direct, or parallel to ids
  const KtNat32 *ids = nullptr;                 // sorted; null when direct
};
constexpr size_t kIndexedFrom = 16;
constexpr size_t kDirectSpan = 2048;  // pointers a direct index may hold beyond 4 a row
constexpr size_t kIndexSlots = 512;   // open addressing by the rows' address
IndexSlot g_indexes[kIndexSlots];
std::mutex g_index_build;

thread_local KvRowAnswer t_row_answer{};  // see kv_call_back_row_answer

size_t slot_of(const KvFunctionRow *rows) noexcept {
  return size_t((reinterpret_cast<uintptr_t>(rows) >> 3) * 0x9E3779B97F4A7C15ull >> 32) % kIndexSlots;
}

// Fills an empty slot (under the build lock) and publishes it; false when memory ran out.
bool build_index(IndexSlot &slot, std::span<const KvFunctionRow> rows) noexcept {
  std::unique_ptr<const KvFunctionRow *[]> sorted(new (std::nothrow) const KvFunctionRow *[rows.size()]);
  if (!sorted) return false;
  size_t n = 0;
  for (const KvFunctionRow &row : rows)
    if (row.id) sorted[n++] = &row;
  std::stable_sort(sorted.get(), sorted.get() + n,
                   [](const KvFunctionRow *a, const KvFunctionRow *b) { return a->id < b->id; });
  slot.size = rows.size();
  const KtNat32 low = n ? sorted[0]->id : 0;
  const size_t span = n ? size_t(sorted[n - 1]->id - low) + 1 : 0;
  if (span <= kDirectSpan + 4 * n) {
    std::unique_ptr<const KvFunctionRow *[]> by_id(new (std::nothrow) const KvFunctionRow *[span ? span : 1]());
    if (!by_id) return false;
    for (size_t i = n; i-- > 0;) by_id[sorted[i]->id - low] = sorted[i];  // the first of equal ids last
    slot.low = low;
    slot.span = span;
    slot.by_id = by_id.release();
  } else {
    std::unique_ptr<KtNat32[]> ids(new (std::nothrow) KtNat32[n]);
    if (!ids) return false;
    for (size_t i = 0; i < n; ++i) ids[i] = sorted[i]->id;
    slot.span = n;
    slot.ids = ids.release();
    slot.by_id = sorted.release();
  }
  slot.rows.store(rows.data(), std::memory_order_release);
  return true;
}

const IndexSlot *row_index(std::span<const KvFunctionRow> rows) noexcept {
  const size_t home = slot_of(rows.data());
  for (size_t i = 0; i < kIndexSlots; ++i) {
    const IndexSlot &slot = g_indexes[(home + i) % kIndexSlots];
    const KvFunctionRow *held = slot.rows.load(std::memory_order_acquire);
    if (!held) break;
    if (held == rows.data() && slot.size == rows.size()) return &slot;
  }
  std::lock_guard<std::mutex> lock(g_index_build);
  for (size_t i = 0; i < kIndexSlots; ++i) {
    IndexSlot &slot = g_indexes[(home + i) % kIndexSlots];
    const KvFunctionRow *held = slot.rows.load(std::memory_order_acquire);
    if (held == rows.data() && slot.size == rows.size()) return &slot;
    if (held) continue;
    return build_index(slot, rows) ? &slot : nullptr;
  }
  return nullptr;  // every slot taken: the walk serves
}

const KvFunctionRow *indexed_row(const IndexSlot *x, KtNat32 id) noexcept {
  if (!x->ids) {
    const KtNat32 at = id - x->low;
    return id >= x->low && at < x->span ? x->by_id[at] : nullptr;
  }
  const KtNat32 *first = x->ids, *end = first + x->span, *at = std::lower_bound(first, end, id);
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
    if (const IndexSlot *x = row_index(rows)) return indexed_row(x, id);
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
  t_row_answer = KvRowAnswer{id, row->function};
  return KI_STATUS_OK;
}

KvRowAnswer &kv_call_back_row_answer() noexcept { return t_row_answer; }

const KvFunctionRow *kv_call_back_row(std::span<const KvFunctionRow> rows, KtNat32 id) noexcept {
  const KvFunctionRow *row = kv_function_find(rows, id);
  if (row) t_row_answer = KvRowAnswer{id, row->function};
  return row;
}

KtStatus kv_call_back_answer_strict(const KvCallBackTable &table, KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (!cell) return table.unknown;
  if (mode == KI_CALL_BACK_GET) *cell = kv_cell(KI_TYPE_NULL);
  return kv_call_back_answer(table, mode, id, cell);
}
