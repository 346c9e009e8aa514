/*
** The flag-operation rule: every flag word of the session manager changes
** by one operation word (replace, set, clear or toggle the low 30 bits).
*/
#include "sesman/core/sesman_control.h"

#include "ki/status.h"

KtNat32 KiFlagOperation(KtNat32 word, KtNat32 operation) noexcept {
  const KtNat32 operand = operation & ~KV_SN_FLAG_OPERATION_BITS;
  switch (operation & KV_SN_FLAG_OPERATION_BITS) {
    case KV_SN_FLAG_SET: return word | operand;
    case KV_SN_FLAG_CLEAR: return word & ~operand;
    case KV_SN_FLAG_TOGGLE: return word ^ operand;
    default: return operand;
  }
}

KtStatus kv_sn_flags_set(KtNat32 *word, KtNat32 operation) noexcept {
  if (word) *word = KiFlagOperation(*word, operation);
  return KI_STATUS_OK;
}
