/*
** Control answers from a module's control table (see control_table.h).
** A plain field is copied between the record and the start of the cell's
** value area, which is where every value kind keeps its first byte.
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

KtStatus kv_control_get_answer(const KvControlTable &table, KtNat32 id, KtData *cell) noexcept {
  const KvControlRow *row = kv_control_find(table, id);
  if (row && t_question.asking && t_question.id == id && !t_question.answered) {
    t_question.answered = true;
    t_question.may = row->settable && row->bytecode;
    t_question.document = row->settable && row->document && row->type == KI_TYPE_STRING;
  }
  void *record = table.record ? table.record() : nullptr;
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
  void *record = table.record ? table.record() : nullptr;
  if (!row || !record || !cell) return table.unknown;
  if (!row->settable) return table.read_only;
  if (row->set) return row->set(record, cell);
  assert(row->size <= sizeof cell->value);
  std::memcpy(static_cast<char *>(record) + row->offset, cell->value.bytes, row->size);
  return KI_STATUS_OK;
}
