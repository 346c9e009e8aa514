/*
** A module's controls as one table. A control that is a plain field of the
** module's record is one row naming the field; a control with a rule (a
** range, a side effect, a computed value) names the function that keeps
** the rule. The module's control get and set are then a single call each.
**
** Each row also says whether bytecode may set the control: the one
** allow-list the bound KiControlSet consults. Plain values may be set (the
** default of every row of such a type); texts, pointers, handlers and
** functions never, nor a setting marked host-only (rights, the plug-ins
** policy, keys, logins and passwords). A control that no row answers is
** never set by bytecode. The same rows say which values a document (a
** session file) may bring: plain values as for bytecode, and texts only
** where a row is marked document-safe. C++ only; included by module files.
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
  bool bytecode;         // bytecode may set it
  bool document = false; // a text a document (a session file) may set: a path or name it names
};

// The kinds of value bytecode may set: numbers, booleans, enumerations,
// bit fields, statuses and the vectors and colours held in the cell itself.
constexpr bool kv_control_plain_value(KtNat32 type) noexcept {
  switch (type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE: case KI_TYPE_ENUM:
    case KI_TYPE_BOOLEAN: case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: case KI_TYPE_STATUS:
    case KI_TYPE_HPOINT: case KI_TYPE_INT16: case KI_TYPE_NAT16: case KI_TYPE_BITFIELD: case KI_TYPE_DOUBLE_POINT:
    case KI_TYPE_DOUBLE_VECTOR: case KI_TYPE_BOUNDS: case KI_TYPE_NAT8: case KI_TYPE_COMPLEX: case KI_TYPE_COLOUR4:
    case KI_TYPE_SINGLE:
      return true;
    default:
      return false;
  }
}

// A field read and written as it is.
#define KV_CONTROL_FIELD(id, type, Record, member)                                                  \
  KvControlRow{id, type, offsetof(Record, member), sizeof(Record::member), nullptr, nullptr, true, \
               kv_control_plain_value(type)}
// A field that can only be read.
#define KV_CONTROL_READ_ONLY(id, type, Record, member) \
  KvControlRow{id, type, offsetof(Record, member), sizeof(Record::member), nullptr, nullptr, false, false}
// A field read as it is and set through a rule.
#define KV_CONTROL_RULE_SET(id, type, Record, member, set_rule)                                      \
  KvControlRow{id, type, offsetof(Record, member), sizeof(Record::member), nullptr, set_rule, true, \
               kv_control_plain_value(type)}
// A control computed or kept by its two rules (either may be null: a null
// get answers the type with a zero value, a null set makes it read-only).
#define KV_CONTROL_RULES(id, type, get_rule, set_rule) \
  KvControlRow{id, type, 0, 0, get_rule, set_rule, set_rule != nullptr, set_rule != nullptr && kv_control_plain_value(type)}

// The same row, a setting only the host may change whatever its type.
constexpr KvControlRow kv_control_host_only(KvControlRow row) noexcept {
  row.bytecode = false;
  return row;
}

// The same row, a text setting a document may carry (texture and image
// paths, names): never a path the engine writes to or runs from.
constexpr KvControlRow kv_control_document(KvControlRow row) noexcept {
  row.document = true;
  return row;
}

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

// Whether bytecode may set control `id`, by the column of the row that
// serves it: `get` (the engine's routing of a get, which changes nothing)
// is run on the calling thread and the row that answers it is noted. False
// when no table's row answered (a module without one, or none installed).
bool kv_control_bytecode_may_set(KtNat32 id, KtStatus (*get)(KtNat32 id, KtData *cell) noexcept) noexcept;
// Whether a value a document carries may set control `id`: a plain value
// where bytecode may set it, a text where the row is marked a document's.
bool kv_control_document_may_set(KtNat32 id, KtNat32 type,
                                 KtStatus (*get)(KtNat32 id, KtData *cell) noexcept) noexcept;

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
