/*
** Control answers from a module's control table (see control_table.h).
** A plain field is copied between the record (its row's owner, else the
** table's) and the start of the cell's value area, which is where every
** value kind keeps its first byte; a set first checks the cell's type
** against what the row takes.
*/
#include "system/kit/control_table.h"

#include <cassert>
#include <cstring>

#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

// The question of kv_control_bytecode_may_set, while its get runs.
struct BytecodeQuestion {
  KtNat32 id;
  bool asking, answered, may, document;
};
thread_local BytecodeQuestion t_question{};

}  // namespace

bool kv_control_bytecode_may_set(KtNat32 id, KtStatus (*get)(KtNat32, KtData *) noexcept) noexcept {
  assert(!t_question.asking);
  t_question = BytecodeQuestion{id, true, false, false, false};
  KtData scratch = kv_cell(KI_TYPE_NULL);
  get(id, &scratch);  // its status does not matter: only which row answered
  const bool may = t_question.answered && t_question.may;
  t_question = BytecodeQuestion{};
  return may;
}

bool kv_control_document_may_set(KtNat32 id, KtNat32 type, KtStatus (*get)(KtNat32, KtData *) noexcept) noexcept {
  assert(!t_question.asking);
  t_question = BytecodeQuestion{id, true, false, false, false};
  KtData scratch = kv_cell(KI_TYPE_NULL);
  get(id, &scratch);
  const bool may = t_question.answered &&
                   (type == KI_TYPE_STRING ? t_question.document : t_question.may && kv_control_plain_value(type));
  t_question = BytecodeQuestion{};
  return may;
}

const KvControlRow *kv_control_find(const KvControlTable &table, KtNat32 id) noexcept {
  for (const KvControlRow &row : table.rows)
    if (row.id == id) return &row;
  return nullptr;
}

bool kv_control_takes(const KvControlTable &table, const KvControlRow &row, KtNat32 type) noexcept {
  if (type == row.type) return true;
  if (!kv_control_plain_value(row.type)) return false;
  const std::uint64_t accepts = row.accepts ? row.accepts : table.any_payload ? KV_CONTROL_ANY_TYPE : 0;
  return (accepts & kv_control_type_bit(type)) != 0;
}

namespace {

void *record_of(const KvControlTable &table, const KvControlRow &row) noexcept {
  if (row.owner) return row.owner();
  return table.record ? table.record() : nullptr;
}

}  // namespace

KtStatus kv_control_get_answer(const KvControlTable &table, KtNat32 id, KtData *cell) noexcept {
  const KvControlRow *row = kv_control_find(table, id);
  if (row && t_question.asking && t_question.id == id && !t_question.answered) {
    t_question.answered = true;
    t_question.may = row->settable && row->bytecode;
    t_question.document = row->settable && row->document && row->type == KI_TYPE_STRING;
  }
  void *record = row ? record_of(table, *row) : nullptr;
  if (!row || !record || !cell) return table.unknown;
  *cell = kv_cell(row->type);
  if (row->get) return row->get(record, cell);
  if (row->size == 0) return KI_STATUS_OK;  // rules without a get: write-only
  assert(row->size <= sizeof cell->value);
  std::memcpy(cell->value.bytes, static_cast<const char *>(record) + row->offset, row->size);
  return KI_STATUS_OK;
}

KtStatus kv_control_set_answer(const KvControlTable &table, KtNat32 id, const KtData *cell) noexcept {
  const KvControlRow *row = kv_control_find(table, id);
  void *record = row ? record_of(table, *row) : nullptr;
  if (!row || !record || !cell) return table.unknown;
  if (!row->settable) return table.read_only;
  if (!kv_control_takes(table, *row, cell->type)) return table.wrong_type;
  if (row->set) return row->set(record, cell);
  assert(row->size <= sizeof cell->value);
  std::memcpy(static_cast<char *>(record) + row->offset, cell->value.bytes, row->size);
  return KI_STATUS_OK;
}
