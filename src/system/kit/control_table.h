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
** where a row is marked document-safe.
**
** A row names its owner, the record that holds its field (null: the
** table's record, for modules whose controls live in one record), and the
** value types a set takes. A set of another type is refused before its
** value is read. By default a row takes its own type only; a row may take
** more where its module's text lets kinds stand for one another, and a
** table may let its plain values take the payload of a cell of any type
** where the module's text says its sets do not look at the type code. A
** text, pointer or function row takes only its own type whatever the row
** or table says: a set never follows a word it was not given as one.
** C++ only; included by module files.
*/
#ifndef KV_SS_CONTROL_TABLE_H
#define KV_SS_CONTROL_TABLE_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "ki/status.h"
#include "ki/types.h"

using KvControlGetRule = KtStatus (*)(const void *record, KtData *cell) noexcept;
using KvControlSetRule = KtStatus (*)(void *record, const KtData *cell) noexcept;

using KvControlOwner = void *(*)() noexcept;  // the record, or null while its module is not up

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
  KvControlOwner owner = nullptr;  // the record holding the field; null: the table's
  std::uint64_t accepts = 0;   // the types a set takes, bit n for type code n; 0: the table's rule
};

// Bit sets of type codes, for a row's `accepts`.
constexpr std::uint64_t kv_control_type_bit(KtNat32 type) noexcept { return type < 64 ? std::uint64_t{1} << type : 0; }
constexpr std::uint64_t kv_control_types(std::initializer_list<KtNat32> types) noexcept {
  std::uint64_t bits = 0;
  for (KtNat32 t : types) bits |= kv_control_type_bit(t);
  return bits;
}
constexpr std::uint64_t KV_CONTROL_ANY_TYPE = ~std::uint64_t{0};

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

// The same row, held in the owner's record instead of the table's.
constexpr KvControlRow kv_control_owned(KvControlRow row, KvControlOwner owner) noexcept {
  row.owner = owner;
  return row;
}

// The same row, taking these types on set (a plain value only, see above).
constexpr KvControlRow kv_control_accepting(KvControlRow row, std::uint64_t types) noexcept {
  row.accepts = types;
  return row;
}

struct KvControlTable {
  std::span<const KvControlRow> rows = {};
  void *(*record)() noexcept = nullptr;  // null while the module is not initialised
  KtStatus unknown = KI_STATUS_BAD_ARGUMENT;    // the answer for an id this module does not have
  KtStatus read_only = KI_STATUS_BAD_ARGUMENT;  // the answer for setting a read-only control
  // Rows without an `accepts` of their own: false, their own type; true,
  // for a plain value, a cell of any type (its payload as it comes).
  bool any_payload = false;
  KtStatus wrong_type = KI_STATUS_BAD_ARGUMENT;  // the answer for a set of a type the row does not take
};

// Whether a set of control `row` takes a cell of type `type`.
bool kv_control_takes(const KvControlTable &table, const KvControlRow &row, KtNat32 type) noexcept;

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
