/*
** A module's controls as one table. A control that is a plain field of the
** module's record is one row naming the field; a control with a rule (a
** range, a side effect, a computed value) names the function that keeps
** the rule. The module's control get and set are then a single call each.
** C++ only; included by module files.
*/
#ifndef KV_SS_CONTROL_TABLE_H
#define KV_SS_CONTROL_TABLE_H

#include <cstddef>
#include <span>

#include "ki/status.h"
#include "ki/types.h"

using KvControlGetRule = KtStatus (*)(const void *record, KtData *cell) noexcept;
using KvControlSetRule = KtStatus (*)(void *record, const KtData *cell) noexcept;

struct KvControlRow {
  KtNat32 id;
  KtNat32 type;          // the cell type a get answers
  size_t offset;         // of the field in the record
  size_t size;           // of the field: copied to and from the start of the value area
  KvControlGetRule get;  // null: the field as it is
  KvControlSetRule set;  // null: the cell's value stored as it is
  bool settable;
};

// A field read and written as it is.
#define KV_CONTROL_FIELD(id, type, Record, member) \
  KvControlRow{id, type, offsetof(Record, member), sizeof(Record::member), nullptr, nullptr, true}
// A field that can only be read.
#define KV_CONTROL_READ_ONLY(id, type, Record, member) \
  KvControlRow{id, type, offsetof(Record, member), sizeof(Record::member), nullptr, nullptr, false}
// A field read as it is and set through a rule.
#define KV_CONTROL_RULE_SET(id, type, Record, member, set_rule) \
  KvControlRow{id, type, offsetof(Record, member), sizeof(Record::member), nullptr, set_rule, true}
// A control computed or kept by its two rules (either may be null: a null
// get answers the type with a zero value, a null set makes it read-only).
#define KV_CONTROL_RULES(id, type, get_rule, set_rule) \
  KvControlRow{id, type, 0, 0, get_rule, set_rule, set_rule != nullptr}

struct KvControlTable {
  std::span<const KvControlRow> rows = {};
  void *(*record)() noexcept = nullptr;  // null while the module is not initialised
  KtStatus unknown = KI_STATUS_BAD_ARGUMENT;    // the answer for an id this module does not have
  KtStatus read_only = KI_STATUS_BAD_ARGUMENT;  // the answer for setting a read-only control
};

const KvControlRow *kv_control_find(const KvControlTable &table, KtNat32 id) noexcept;

// The module's control get and set, answered from the table.
KtStatus kv_control_get_answer(const KvControlTable &table, KtNat32 id, KtData *cell) noexcept;
KtStatus kv_control_set_answer(const KvControlTable &table, KtNat32 id, const KtData *cell) noexcept;

// The same as a module's control functions, for its descriptor:
// `.control_get = kv_control_get_from<kControls>`.
template <const KvControlTable &T>
KtStatus kv_control_get_from(KtNat32 id, KtData *cell) noexcept {
  return kv_control_get_answer(T, id, cell);
}
template <const KvControlTable &T>
KtStatus kv_control_set_from(KtNat32 id, KtData *cell) noexcept {
  return kv_control_set_answer(T, id, cell);
}

#endif
