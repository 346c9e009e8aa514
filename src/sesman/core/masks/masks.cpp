/*
** Entity masks: placeholder bodies until the mask engine lands; every set
** answers "None".
*/
#include "sesman/core/masks/masks.h"

KtStatus kv_sn_mask_initialise() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_mask_purge() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_mask_terminate() noexcept { return KI_STATUS_OK; }
_KtMask *kv_sn_mask_operation(_KtMask *, KtNat32, KtInt32, const KtNat32 *) noexcept {
  return kv_sn_mask_handle(KV_SN_MASK_NONE);
}
_KtMask *kv_sn_mask(KtNat32) noexcept { return kv_sn_mask_handle(KV_SN_MASK_NONE); }
_KtMask *kv_sn_mask_flag_operation(_KtMask *, KtNat32, KtNat32) noexcept { return kv_sn_mask_handle(KV_SN_MASK_NONE); }
KtInt32 kv_sn_mask_flag_in_mask(const _KtMask *, KtNat32) noexcept { return 0; }
_KtMask *kv_sn_mask_binary_operation(_KtMask *, KtNat32, const _KtMask *) noexcept {
  return kv_sn_mask_handle(KV_SN_MASK_NONE);
}
KtInt32 kv_sn_mask_get_flags(const _KtMask *, KtNat32 **) noexcept { return 0; }
KtStatus kv_sn_mask_to_bitfield_array(const _KtMask *, KtData *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus kv_sn_mask_from_bitfield_array(_KtMask **, const KtData *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus kv_sn_mask_save(const _KtMask *, void *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus kv_sn_mask_restore(_KtMask **, void *) noexcept { return KI_STATUS_BAD_ARGUMENT; }
KtStatus kv_sn_mask_debug(const _KtMask *) noexcept { return KI_STATUS_OK; }
_KtMask *kv_sn_entity_type_get_caps_mask(KtNat32, const void *) noexcept { return kv_sn_mask_handle(KV_SN_MASK_NONE); }
_KtMask *kv_sn_entity_mask_get_caps_mask(const _KtMask *, const void *) noexcept {
  return kv_sn_mask_handle(KV_SN_MASK_NONE);
}
_KtMask *kv_sn_entity_mask_from_caps_mask(const _KtMask *) noexcept { return kv_sn_mask_handle(KV_SN_MASK_NONE); }
