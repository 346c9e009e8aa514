/*
** The multiplexer "vozoziro": the driver that is current while several
** drivers are enabled (KiDriverEnable). The thread's multiplexed list
** names its members; sending each operation to every member is still to
** come, so until then its operations are the null driver's.
*/
#include "imaging/driver/driver_private.h"
#include "system/kit/cells.h"

namespace {

KtStatus control_get(KtNat32 control, KtData *cell) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (control != KI_CONTROL_DRIVER_NAME) return KI_STATUS_DRIVER_NO_ANSWER;
  *cell = kv_cell_string("vozoziro");
  return KI_STATUS_OK;
}

KtStatus control_set(KtNat32, KtData *) { return KI_STATUS_DRIVER_NO_ANSWER; }

// No operation of its own yet: the record is filled from the null driver.
KtStatus call_back(KtNat32 set, KtNat32, KtFunc *function) {
  if (!set && function) *function = nullptr;
  return KI_STATUS_OK;
}

const KvIdBuiltInDriver kMultiplexer = {
    .name = "vozoziro",
    .control_set = control_set,
    .control_get = control_get,
    .call_back = call_back,
};

KtStatus vozoziro_entry(KtNat32 query, KtData *answer) { return kv_id_built_in_entry(kMultiplexer, query, answer); }

}  // namespace

KtStatus kv_id_init_vozoziro(KvIdContext *c) noexcept {
  c->shared->multiplexer = KiDriverCreate(vozoziro_entry);
  return c->shared->multiplexer ? KI_STATUS_OK : KI_STATUS_FAIL;
}
