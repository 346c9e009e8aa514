/*
** Entity masks inside the session manager: the interface of
** ki/entity_masks.h, the named handles as C++ constants and the mask
** sub-module's life cycle. Searches, child listings, finds, merges and the
** capability mapping of shaders use it; every call runs under the
** interface guard. C++ only; included by src/sesman/core and its
** sub-folders.
*/
#ifndef KV_SN_MASKS_H
#define KV_SN_MASKS_H

#include <cstdint>

#include "ki/entity_masks.h"
#include "ki/status.h"

// The named handles; any other value is an interned record.
constexpr uintptr_t KV_SN_MASK_ALL = KI_MASK_ALL;                    // "All": every flag
constexpr uintptr_t KV_SN_MASK_NONE = KI_MASK_NONE;                  // "None"
constexpr uintptr_t KV_SN_MASK_PRE_DEFINED = KI_MASK_PRE_DEFINED;    // "Pre-Def-entities": 0-255
constexpr uintptr_t KV_SN_MASK_ALL_FLAGS = KI_MASK_ALL_FLAGS;        // "All-flags": 256-511
constexpr uintptr_t KV_SN_MASK_USER = KI_MASK_USER;                  // "User-entities": 512-1023
constexpr uintptr_t KV_SN_MASK_ALL_ENTITIES = KI_MASK_ALL_ENTITIES;  // 0-255 and 512-1023
constexpr KtNat32 KV_SN_MASK_NAMED = 6;

inline _KtMask *kv_sn_mask_handle(uintptr_t named) noexcept { return reinterpret_cast<_KtMask *>(named); }

constexpr KtNat32 KV_SN_MASK_ADD = KI_MASK_ADD;
constexpr KtNat32 KV_SN_MASK_KEEP = KI_MASK_KEEP;
constexpr KtNat32 KV_SN_MASK_REMOVE = KI_MASK_REMOVE;
constexpr KtNat32 KV_SN_MASK_TEST = KI_MASK_TEST;

constexpr KtNat32 KV_SN_MASK_FLAGS = 1024;

// Life cycle of the mask state in the module record (sub-module "mask").
KtStatus kv_sn_mask_initialise() noexcept;
KtStatus kv_sn_mask_purge() noexcept;
KtStatus kv_sn_mask_terminate() noexcept;

#endif
