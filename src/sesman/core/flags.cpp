/*
** The flag-operation rule: every flag word of the session manager changes
** by one operation word (replace, set, clear or toggle the low 30 bits).
*/
#include "sesman/core/sesman_control.h"

#include "ki/status.h"

KtStatus kv_sn_flags_set(KtNat32 *word, KtNat32 operation) noexcept {
  if (word) *word = kv_sn_flag_operation(*word, operation);
  return KI_STATUS_OK;
}
