/*
** An entity type's variables and actions as tables, with the one
** dispatcher every type uses. A variable row names its id, the type code a
** get answers and a set must carry, either a word field of the type's
** record or the functions that read and write it, whether it is writable,
** whether bytecode may set it, and an owner check: whether this entity
** serves the id now (a light kind without a target serves no target). An
** action row names its id, its handler, the argument types it takes and
** whether it writes.
**
** The dispatcher keeps the order every type answers in: the id is found
** (none: the table's next function, a shared set or a table of the type's
** own, else the unknown status), a set of a read-only row gets the table's
** read-only answer (a probe of one, unknown), the owner check runs, a probe answers 0
** without reading or writing, a set of another type is refused through the
** table's refusal (its diagnostic and status) before the row sees the
** value, and a set from bytecode reaches only rows that allow it
** (KI_STATUS_ACCESS_DENIED otherwise). A writing action asked without the
** right to write answers the unknown status, as if not served.
**
** Stateless apart from the bytecode mark, which is per thread: the bound
** setter raises it around its call and the first dispatch takes it, so a
** set the type makes on its own behalf is the host's. C++ only; included
** by entity types and the session view.
*/
#ifndef KV_SS_VARIABLE_TABLE_H
#define KV_SS_VARIABLE_TABLE_H

#include <cstdarg>
#include <cstddef>
#include <span>

#include "ki/api.h"
#include "ki/handles.h"
#include "ki/status.h"
#include "ki/types.h"

// Row flags.
constexpr KtNat32 KV_VAR_WRITABLE = 0x1u;  // a set is served
constexpr KtNat32 KV_VAR_BYTECODE = 0x2u;  // bytecode may set it
constexpr KtNat32 KV_VAR_ANY_TYPE = 0x4u;  // the row's set checks the value itself
constexpr KtNat32 KV_VAR_UNREAD = 0x8u;    // set only: a get is not served
constexpr KtNat32 KV_VAR_SET_UNSERVED = 0x10u;  // read only: a set is unknown, not the read-only answer

// The bytecode mark of this thread: raised by the bound setter around its
// call, taken (and cleared) by the first set dispatched under it.
extern "C" KI_API void kv_variable_mark_bytecode(bool raised) noexcept;
extern "C" KI_API bool kv_variable_take_bytecode() noexcept;

// Raises the mark for a scope.
struct KvVariableBytecodeScope {
  KvVariableBytecodeScope() noexcept { kv_variable_mark_bytecode(true); }
  ~KvVariableBytecodeScope() { kv_variable_mark_bytecode(false); }
  KvVariableBytecodeScope(const KvVariableBytecodeScope &) = delete;
  KvVariableBytecodeScope &operator=(const KvVariableBytecodeScope &) = delete;
};

template <class Data>
struct KvVariableRow {
  using Get = KtStatus (*)(KtEntity e, Data *t, KtNat32 variable, KtData *out) noexcept;
  using Set = KtStatus (*)(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept;
  using Serves = KtStatus (*)(const Data *t, KtNat32 id) noexcept;

  KtNat32 id;
  KtNat32 type;                // a get's type code; a set must carry it unless KV_VAR_ANY_TYPE
  KtNat32 Data::*word;         // a word field read and written as it is (null: get and set)
  Get get;                     // writes its answer (a probe never reaches it)
  Set set;                     // null with a word: the word stored
  KtNat32 flags;
  Serves serves;               // null: always served; else 0 or the answer
};

// A readable word field; writable words are plain values bytecode may set.
template <class Data>
constexpr KvVariableRow<Data> kv_var_word(KtNat32 id, KtNat32 type, KtNat32 Data::*word, bool writable) noexcept {
  return {id, type, word, nullptr, nullptr, writable ? KV_VAR_WRITABLE | KV_VAR_BYTECODE : 0u, nullptr};
}
// A variable its functions keep; a null set makes it read-only. Bytecode
// may set it unless it holds a function (a host address). Which of the
// two is missing is told by the overload, not by testing the pointers: a
// function's address compared with null is no constant expression under
// g++'s undefined-behaviour checks.
template <class Data>
constexpr KvVariableRow<Data> kv_var(KtNat32 id, KtNat32 type, typename KvVariableRow<Data>::Get get,
                                     typename KvVariableRow<Data>::Set set) noexcept {
  return {id, type, nullptr, get, set, KV_VAR_WRITABLE | (type == KI_TYPE_FUNC ? 0u : KV_VAR_BYTECODE), nullptr};
}
template <class Data>
constexpr KvVariableRow<Data> kv_var(KtNat32 id, KtNat32 type, typename KvVariableRow<Data>::Get get,
                                     std::nullptr_t = nullptr) noexcept {
  return {id, type, nullptr, get, nullptr, 0u, nullptr};
}
template <class Data>
constexpr KvVariableRow<Data> kv_var(KtNat32 id, KtNat32 type, std::nullptr_t,
                                     typename KvVariableRow<Data>::Set set) noexcept {
  return {id, type, nullptr, nullptr, set, KV_VAR_UNREAD | KV_VAR_WRITABLE | (type == KI_TYPE_FUNC ? 0u : KV_VAR_BYTECODE),
          nullptr};
}
// The same row with an owner check.
template <class Data>
constexpr KvVariableRow<Data> kv_var_served(KvVariableRow<Data> row, typename KvVariableRow<Data>::Serves s) noexcept {
  row.serves = s;
  return row;
}
// The same row, its set checking the value's type itself.
template <class Data>
constexpr KvVariableRow<Data> kv_var_any_type(KvVariableRow<Data> row) noexcept {
  row.flags |= KV_VAR_ANY_TYPE;
  return row;
}
// The same read-only row, its set not served rather than refused.
template <class Data>
constexpr KvVariableRow<Data> kv_var_set_unserved(KvVariableRow<Data> row) noexcept {
  row.flags |= KV_VAR_SET_UNSERVED;
  return row;
}
// The same row, set only by the host.
template <class Data>
constexpr KvVariableRow<Data> kv_var_host_only(KvVariableRow<Data> row) noexcept {
  row.flags &= ~KV_VAR_BYTECODE;
  return row;
}

// What a table hands on an id no row serves (a shared set of variables).
using KvVariableNext = KtStatus (*)(KtEntity e, void *data, KtNat32 variable, KtData *cell) noexcept;

template <class Data>
struct KvVariableTable {
  std::span<const KvVariableRow<Data>> rows;
  KtNat32 (*id_of)(KtNat32 variable) noexcept;  // the id rows are found by (0: none)
  KtNat32 probe;                                // the probe bit of a variable
  // A set of another type: the diagnostic and the status.
  KtStatus (*refuse)(KtNat32 variable, const KtData *value, KtNat32 expected) noexcept;
  KtStatus unknown;    // an id no row serves
  KtStatus no_cell;    // a word read into no cell
  KtStatus read_only;  // a set of a read-only row (a probe of one answers unknown)
  KvVariableNext next_get = nullptr;  // null: unknown
  KvVariableNext next_set = nullptr;
};

// What the rows say of an id, for a table's walkers.
struct KvVariableKey {
  KtNat32 id;
  KtNat32 type;
  KtNat32 flags;
};
template <const auto &Table>
struct KvVariableKeys {
  static constexpr auto make() noexcept {
    constexpr size_t n = Table.rows.size();
    struct Keys {
      KvVariableKey at[n];
    } keys{};
    for (size_t i = 0; i < n; ++i) keys.at[i] = {Table.rows[i].id, Table.rows[i].type, Table.rows[i].flags};
    return keys;
  }
  static constexpr auto keys = make();
  static constexpr std::span<const KvVariableKey> list{keys.at};
};

template <class Data>
const KvVariableRow<Data> *kv_variable_find(const KvVariableTable<Data> &table, KtNat32 id) noexcept {
  if (!id) return nullptr;
  for (const auto &r : table.rows)
    if (r.id == id) return &r;
  return nullptr;
}

template <class Data>
KtStatus kv_variable_get(const KvVariableTable<Data> &table, KtEntity e, Data *t, KtNat32 variable,
                         KtData *out) noexcept {
  const KvVariableRow<Data> *r = kv_variable_find(table, table.id_of(variable));
  if (r && (r->flags & KV_VAR_UNREAD)) r = nullptr;
  if (!r) return table.next_get ? table.next_get(e, t, variable, out) : table.unknown;
  if (r->serves)
    if (const KtStatus s = r->serves(t, r->id); s != KI_STATUS_OK) return s;
  if (variable & table.probe) return KI_STATUS_OK;
  if (r->word) {
    if (!out) return table.no_cell;
    *out = KtData{};
    out->type = r->type;
    out->value.n32 = t->*(r->word);
    return KI_STATUS_OK;
  }
  return r->get(e, t, variable, out);
}

template <class Data>
KtStatus kv_variable_set(const KvVariableTable<Data> &table, KtEntity e, Data *t, KtNat32 variable,
                         KtData *value) noexcept {
  const bool from_bytecode = kv_variable_take_bytecode();
  const KvVariableRow<Data> *r = kv_variable_find(table, table.id_of(variable));
  if (!r) {
    if (from_bytecode) kv_variable_mark_bytecode(true);  // the next set decides
    return table.next_set ? table.next_set(e, t, variable, value) : table.unknown;
  }
  if (!(r->flags & KV_VAR_WRITABLE))
    return (variable & table.probe) || (r->flags & KV_VAR_SET_UNSERVED) ? table.unknown : table.read_only;
  if (r->serves)
    if (const KtStatus s = r->serves(t, r->id); s != KI_STATUS_OK) return s;
  if (variable & table.probe) return KI_STATUS_OK;
  if (from_bytecode && !(r->flags & KV_VAR_BYTECODE)) return KI_STATUS_ACCESS_DENIED;
  if (!(r->flags & KV_VAR_ANY_TYPE))
    if (const KtStatus s = table.refuse(variable, value, r->type); KI_FAILED(s)) return s;
  if (!r->set) {
    t->*(r->word) = value->value.n32;
    return KI_STATUS_OK;
  }
  return r->set(e, t, variable, value);
}

template <class Data>
struct KvActionRow {
  using Handler = KtStatus (*)(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept;
  KtNat32 id;
  Handler handler;
  KtNat32 arguments[6];  // the type codes of the arguments, in order; 0 ends the list
  bool writes;           // refused without the right to write
};

// The number of arguments a row takes.
template <class Data>
constexpr int kv_action_argument_count(const KvActionRow<Data> &r) noexcept {
  int n = 0;
  while (n < 6 && r.arguments[n]) ++n;
  return n;
}

template <class Data>
struct KvActionTable {
  std::span<const KvActionRow<Data>> rows;
  KtNat32 modifiers;  // the bits an action id carries besides its id
  KtNat32 read_only;  // the bit saying the caller may not write
  KtStatus unknown;   // an action no row serves
  typename KvActionRow<Data>::Handler next = nullptr;  // asked instead of answering unknown
};

template <class Data>
const KvActionRow<Data> *kv_action_find(const KvActionTable<Data> &table, KtNat32 action) noexcept {
  for (const auto &r : table.rows)
    if (r.id == (action & ~table.modifiers)) return &r;
  return nullptr;
}

// The handler reads its arguments, answers a probe and journals.
template <class Data>
KtStatus kv_action_dispatch(const KvActionTable<Data> &table, KtEntity e, Data *t, KtNat32 action,
                            va_list args) noexcept {
  const KvActionRow<Data> *r = kv_action_find(table, action);
  if (!r) return table.next ? table.next(e, t, action, args) : table.unknown;
  if (r->writes && (action & table.read_only)) return table.unknown;
  return r->handler(e, t, action, args);
}

#endif
