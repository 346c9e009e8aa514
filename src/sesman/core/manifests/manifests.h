/*
** The file-manifest sub-module's start and stop (its public functions are
** in ki/sesman_manifests.h). C++ only; included by the sub-module table.
*/
#ifndef KV_SN_MANIFESTS_H
#define KV_SN_MANIFESTS_H

#include "sesman/core/sesman_sub_modules.h"

KV_SN_SUB_MODULE_DECLARE(manif)

// True for the open call-back an inventory installs while it runs: it
// stands in for the engine's for a moment and must never be saved as it.
bool kv_sn_manif_is_open_switch(const void *function) noexcept;

// True on a thread whose inventory has file opening switched off: the
// file contexts open nothing for it either.
bool kv_sn_manif_opening_is_off() noexcept;

#endif
