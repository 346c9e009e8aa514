/*
** The named-argument tables of plug-ins and handlers (arguments.h): the
** key rule, reading a field into a cell, writing a cell into a field, and
** what bytecode may not set.
*/
#include "plugins/plugin/objects/arguments.h"

#include <cstring>

#include "ki/memory.h"
#include "system/kit/text_copy.h"

const KvPlArgRow *kv_pl_arg_find(std::span<const KvPlArgRow> rows, const char *key, KtStatus *status) noexcept {
  if (!key) {
    *status = KI_STATUS_BAD_ARGUMENT;
    return nullptr;
  }
  *status = KI_STATUS_NOT_SUPPORTED;
  if (!std::strstr(key, "KVD")) return nullptr;
  for (const KvPlArgRow &row : rows)
    if (std::strcmp(row.key, key) == 0) {
      *status = KI_STATUS_OK;
      return &row;
    }
  return nullptr;
}

void kv_pl_arg_read(const KvPlArgRow &row, const void *record, KtData *out) noexcept {
  out->type = row.type;
  std::memset(&out->value, 0, sizeof out->value);
  std::memcpy(&out->value, static_cast<const char *>(record) + row.offset, row.size);
}

KtStatus kv_pl_arg_write(const KvPlArgRow &row, void *record, const KtData *value) noexcept {
  char *field = static_cast<char *>(record) + row.offset;
  switch (row.kind) {
    case KvPlArgKind::kWord:
      std::memcpy(field, &value->value, row.size);
      return KI_STATUS_OK;
    case KvPlArgKind::kString: {
      static_assert(sizeof(char *) == sizeof(void *));
      char *copy = kv_ss_text_copy(value->value.str);
      if (!copy) return KI_STATUS_NO_MEMORY;  // a null text too: a name is not cleared this way
      char *old;
      std::memcpy(&old, field, sizeof old);
      KiDeallocate(old);
      std::memcpy(field, &copy, sizeof copy);
      return KI_STATUS_OK;
    }
    case KvPlArgKind::kReadOnly:
    case KvPlArgKind::kSpecial:
      break;
  }
  return KI_STATUS_NOT_SUPPORTED;
}

namespace {

// A cell whose value word may be read as a text.
bool is_text(const KtData *cell) noexcept { return !cell || cell->type == KI_TYPE_STRING || !cell->value.str; }

}  // namespace

KtStatus kv_pl_arg_bytecode_check(std::span<const KvPlArgRow> rows, const char *key, const KtData *in,
                                  const KtData *value, bool set) noexcept {
  KtStatus status;
  const KvPlArgRow *row = kv_pl_arg_find(rows, key, &status);
  if (!row) return KI_STATUS_OK;
  if (set && row->host_only) return KI_STATUS_ACCESS_DENIED;
  if (row->kind == KvPlArgKind::kSpecial && !is_text(in)) return KI_STATUS_BAD_ARGUMENT;
  const bool text = row->kind == KvPlArgKind::kString || row->kind == KvPlArgKind::kSpecial;
  if (set && text && !is_text(value)) return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}
