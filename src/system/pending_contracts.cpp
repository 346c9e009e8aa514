// Weak fallbacks for cross-topic functions while the topics that own them are
// being written side by side; the owners' strong definitions win at link.
// This file goes away once every owner has landed.
#include "system/system_private.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void *kv_ss_slot_get(KtNat32) noexcept { return nullptr; }
KV_WEAK void kv_ss_slot_set(KtNat32, void *) noexcept {}
KV_WEAK void kv_ss_slot_define(KtNat32, void *) noexcept {}
KV_WEAK bool kv_ss_system_exists() noexcept { return false; }
KV_WEAK KtStatus kv_ss_diagnostics_initialise() noexcept { return 0; }
KV_WEAK KtStatus kv_ss_diagnostics_terminate() noexcept { return 0; }
KV_WEAK void kv_ss_diagnostics_route_output() noexcept {}
KV_WEAK void kv_ss_diagnostic_default_handler(KtStatus, KtInt32, KtNat32, KtInt32, const KtData *) {}
KV_WEAK KtStatus kv_ss_diagnostics_control_get(KtNat32, KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
KV_WEAK KtStatus kv_ss_diagnostics_control_set(KtNat32, const KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
KV_WEAK double *kv_ss_scene_time_address() noexcept { return nullptr; }
KV_WEAK KtStatus kv_ss_free_lists_purge_all() noexcept { return 0; }
KV_WEAK KtStatus kv_ss_free_lists_garbage_collect_all() noexcept { return 0; }
KV_WEAK KtStatus kv_ss_free_list_control_get(KtNat32, KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
KV_WEAK KtStatus kv_ss_free_list_control_set(KtNat32, const KtData *) noexcept { return KI_STATUS_UNKNOWN_ID; }
