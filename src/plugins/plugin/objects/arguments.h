// C++ only.
/*
** Named "KVD:" arguments of plug-ins and handlers as tables: one row per
** key with the type code a get answers and the record field it reads and
** writes. Both the plug-in object and the handler answer their get and
** set from such a table, so the key rule lives once: a key must contain
** "KVD" and then equal a row's key exactly; so does what bytecode may set.
** Private to module 148.
*/
#ifndef KV_PL_ARGUMENTS_H
#define KV_PL_ARGUMENTS_H

#include <cstddef>
#include <span>

#include "ki/status.h"
#include "ki/types.h"

enum class KvPlArgKind : KtNat8 {
  kWord,      // the value word, copied as it is
  kString,    // an owned string, replaced by a copy
  kReadOnly,  // answered, never set
  kSpecial,   // answered by the caller (locale texts)
};

struct KvPlArgRow {
  const char *key;
  KtNat32 type;   // the type code a get answers
  size_t offset;  // of the field in the record
  size_t size;    // of the field
  KvPlArgKind kind;
  bool host_only = false;  // a value the host later calls, frees or dispatches on: never set from bytecode
};

#define KV_PL_ARG(key, type, Record, member, kind) \
  KvPlArgRow{key, type, offsetof(Record, member), sizeof(Record::member), kind}
#define KV_PL_ARG_HOST_ONLY(key, type, Record, member) \
  KvPlArgRow{key, type, offsetof(Record, member), sizeof(Record::member), KvPlArgKind::kWord, true}

// The row a key names, or null with *status KI_STATUS_BAD_ARGUMENT (null
// key) or KI_STATUS_NOT_SUPPORTED (no "KVD", or no such key).
const KvPlArgRow *kv_pl_arg_find(std::span<const KvPlArgRow> rows, const char *key, KtStatus *status) noexcept;

// Fills the out cell's type code and value from the row's field (the rest
// of the value area cleared).
void kv_pl_arg_read(const KvPlArgRow &row, const void *record, KtData *out) noexcept;

// Stores the value cell's word (or a copy of its string) into the row's
// field; KI_STATUS_NOT_SUPPORTED for a read-only row, KI_STATUS_NO_MEMORY
// (the old string kept) when a string cannot be copied or is null.
KtStatus kv_pl_arg_write(const KvPlArgRow &row, void *record, const KtData *value) noexcept;

// What bytecode may hand a setter (`set`) or getter beyond what a native
// caller may. A set of a host-only row answers KI_STATUS_ACCESS_DENIED. The
// value cell of a string row's set, and the locale cell of both, must be
// string cells or null, since their value word is read as a text whatever
// the type code says (KI_STATUS_BAD_ARGUMENT otherwise). 0 when the call
// may go on, an unknown key included (the function answers it).
KtStatus kv_pl_arg_bytecode_check(std::span<const KvPlArgRow> rows, const char *key, const KtData *in,
                                  const KtData *value, bool set) noexcept;

#endif
