/*
** Private state of the Cobalt library support module (76): the module
** record made by its initialise step, the diagnostics of its emission
** sets and the final-gather interface.
*/
#ifndef KV_CO_COBALT_PRIVATE_H
#define KV_CO_COBALT_PRIVATE_H

#include "ki/emission_set.h"
#include "ki/free_list.h"
#include "ki/status.h"

constexpr KtInt32 KV_CO_DIAG_FEW_VERTICAL = 1176;
constexpr KtInt32 KV_CO_DIAG_ONE_PLANE = 1013;
constexpr KtInt32 KV_CO_DIAG_BAD_ANGLES = 1014;
constexpr KtInt32 KV_CO_DIAG_BAD_CALL_BACK_KIND = 1273;
constexpr KtInt32 KV_CO_DIAG_UNKNOWN_CLASS = 1274;
constexpr KtInt32 KV_CO_DIAG_ARGUMENT_FAILED = 1275;
constexpr KtInt32 KV_CO_DIAG_ZERO_DIRECTION = 1276;
constexpr KtStatus KV_CO_ERROR = KI_SEVERITY_ERROR;

// The emission-set free list (KI_FREE_LIST_EMISSION_SET), or null while the module is not started.
KtFreeList kv_co_emission_free_list() noexcept;
KtStatus kv_co_emiss_init() noexcept;
KtStatus kv_co_emiss_term() noexcept;
// The final-gather classes and their free lists, made at start and freed at end.
KtStatus kv_co_gathr_init() noexcept;
KtStatus kv_co_gathr_term() noexcept;

#endif
