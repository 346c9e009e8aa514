/*
** Module 23's controls, call-backs and execute ids, each from one table.
**
** A control row names the slot that owns its word (the module record or a
** sub-module's slot) and its set rule: plain store, flag operation,
** read-only or a rule function. A control whose owner has not started, or
** that no built layer serves, answers KI_STATUS_BAD_ARGUMENT.
**
** The call-back rows are the public functions in id order; an id without a
** built function answers KI_STATUS_BAD_ARGUMENT. Id
** KI_CALL_BACK_SESMAN_MATERIAL_NAME is the one settable call-back.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/module.h"
#include "ki/sesman.h"
#include "ki/session.h"
#include "sesman/core/sesman_control.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"

namespace {

void *vars_record() noexcept { return kv_sn_vars(); }

// One control: the kit's row plus the record that owns the word.
struct KvSnControlRow {
  KvControlRow field;
  void *(*owner)() noexcept;
};

#define SN_PLAIN(id, type, owner, Record, member) KvSnControlRow{KV_CONTROL_FIELD(id, type, Record, member), owner}
#define SN_READ_ONLY(id, type, owner, Record, member) \
  KvSnControlRow{KV_CONTROL_READ_ONLY(id, type, Record, member), owner}
#define SN_RULE(id, type, owner, Record, member, rule) \
  KvSnControlRow{KV_CONTROL_RULE_SET(id, type, Record, member, rule), owner}

const KvSnControlRow kControls[] = {
    SN_READ_ONLY(KI_CONTROL_SESMAN_VERSION, KI_TYPE_NAT32, vars_record, KtSesmanVars, version),
    SN_PLAIN(KI_CONTROL_SESMAN_CREATE_DEVICE, KI_TYPE_FUNC, vars_record, KtSesmanVars, create_device),
    SN_PLAIN(KI_CONTROL_SESMAN_DESTROY_DEVICE, KI_TYPE_FUNC, vars_record, KtSesmanVars, destroy_device),
    SN_PLAIN(KI_CONTROL_SESMAN_DEFERRED_READ, KI_TYPE_BOOLEAN, vars_record, KtSesmanVars, deferred_read),
    SN_PLAIN(KI_CONTROL_SESMAN_UPDATE_FOR_IMAGE, KI_TYPE_BOOLEAN, vars_record, KtSesmanVars, update_for_image),
    SN_PLAIN(KI_CONTROL_SESMAN_ANNOUNCE_DESTROY, KI_TYPE_BOOLEAN, vars_record, KtSesmanVars, announce_destroy),
};

const KvSnControlRow *find_control(KtNat32 id) noexcept {
  for (const KvSnControlRow &row : kControls)
    if (row.field.id == id) return &row;
  return nullptr;
}

// The kit answers one row at a time, with the row's owner as the record.
KvControlTable one_row(const KvSnControlRow &row) noexcept {
  return KvControlTable{.rows = {&row.field, 1}, .record = row.owner};
}

// ---- call-backs ----

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SESMAN_SESSION_NOTIFY, KiSessionNotify),
    KV_FUNCTION(0, KiEntrySessionManager),
};

}  // namespace

KtStatus kv_sn_control_get(KtNat32 id, KtData *cell) noexcept {
  const KvSnControlRow *row = find_control(id);
  if (!row) return KI_STATUS_BAD_ARGUMENT;
  return kv_control_get_answer(one_row(*row), id, cell);
}

KtStatus kv_sn_control_set(KtNat32 id, KtData *cell) noexcept {
  const KvSnControlRow *row = find_control(id);
  if (!row) return KI_STATUS_BAD_ARGUMENT;
  return kv_control_set_answer(one_row(*row), id, cell);
}

KtStatus kv_sn_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  static const KvCallBackTable table = {.functions = kFunctions};
  return kv_call_back_answer(table, mode, id, cell);
}

KtStatus kv_sn_execute(KtNat32 id) noexcept {
  (void)id;
  return KI_STATUS_BAD_ARGUMENT;
}
