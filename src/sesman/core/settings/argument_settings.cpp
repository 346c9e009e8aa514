/*
** The units factors and file-name options of the session manager's record,
** read by the shader table's argument access. Plain fields: no lock, set
** from the manager's thread.
*/
#include "ki/sesman_settings.h"

#include "ki/status.h"
#include "sesman/core/sesman_private.h"

KtStatus KvSesmanSetUnitsFactors(KtFloat first, KtFloat second) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  v->units_factors[0] = first;
  v->units_factors[1] = second;
  return KI_STATUS_OK;
}

KtStatus KvSesmanGetUnitsFactors(KtFloat *first, KtFloat *second) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (first) *first = v->units_factors[0];
  if (second) *second = v->units_factors[1];
  return KI_STATUS_OK;
}

KtStatus KvSesmanSetFileNameOptions(KtNat32 options) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  v->file_name_options = options;
  return KI_STATUS_OK;
}

KtNat32 KvSesmanGetFileNameOptions(void) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->file_name_options : 0;
}
