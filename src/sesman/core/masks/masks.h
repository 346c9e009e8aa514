/*
** Entity masks: interned sets of flag numbers 0-1023 (entity types 0-255,
** further flags 256-511, user entity types 512-1023), with the named
** handles 0-5 and record pointers for every other set. Two masks are equal
** exactly when their handles are equal. Used by searches, child listings,
** finds, merges and the capability mapping of shaders; every call runs
** under the session manager's interface guard. C++ only; included by
** src/sesman/core and its sub-folders.
*/
#ifndef KV_SN_MASKS_H
#define KV_SN_MASKS_H

#include <cstdint>

#include "ki/entity_core.h"
#include "ki/status.h"
#include "ki/types.h"

// The named handles; any other value is an interned record.
constexpr uintptr_t KV_SN_MASK_ALL = 0;           // "All": every flag
constexpr uintptr_t KV_SN_MASK_NONE = 1;          // "None"
constexpr uintptr_t KV_SN_MASK_PRE_DEFINED = 2;   // "Pre-Def-entities": 0-255
constexpr uintptr_t KV_SN_MASK_ALL_FLAGS = 3;     // "All-flags": 256-511
constexpr uintptr_t KV_SN_MASK_USER = 4;          // "User-entities": 512-1023
constexpr uintptr_t KV_SN_MASK_ALL_ENTITIES = 5;  // "All-entities": 0-255 and 512-1023
constexpr KtNat32 KV_SN_MASK_NAMED = 6;

inline _KtMask *kv_sn_mask_handle(uintptr_t named) noexcept { return reinterpret_cast<_KtMask *>(named); }

// Operation codes; any other code tests.
constexpr KtNat32 KV_SN_MASK_ADD = 0;
constexpr KtNat32 KV_SN_MASK_KEEP = 1;
constexpr KtNat32 KV_SN_MASK_REMOVE = 2;
constexpr KtNat32 KV_SN_MASK_TEST = 4;

constexpr KtNat32 KV_SN_MASK_FLAGS = 1024;

// Life cycle of the mask state in the module record.
KtStatus kv_sn_mask_initialise() noexcept;
KtStatus kv_sn_mask_purge() noexcept;
KtStatus kv_sn_mask_terminate() noexcept;

// The operation with a list of count flags (negative: the complement of
// the -count listed; 0: every flag). A non-test result is interned; a test
// answers the mask itself when every listed flag is in it, else 0.
_KtMask *kv_sn_mask_operation(_KtMask *mask, KtNat32 operation, KtInt32 count, const KtNat32 *flags) noexcept;
// The mask holding the one flag.
_KtMask *kv_sn_mask(KtNat32 flag) noexcept;
_KtMask *kv_sn_mask_flag_operation(_KtMask *mask, KtNat32 operation, KtNat32 flag) noexcept;
// 1 when the flag is in the mask, else 0.
KtInt32 kv_sn_mask_flag_in_mask(const _KtMask *mask, KtNat32 flag) noexcept;
_KtMask *kv_sn_mask_binary_operation(_KtMask *mask, KtNat32 operation, const _KtMask *second) noexcept;
// The member count (negative for a complemented mask, 0 for "All" and
// "None"); flags null: count only; *flags null: listed into the shared
// array, whose address *flags receives; else into the caller's array.
KtInt32 kv_sn_mask_get_flags(const _KtMask *mask, KtNat32 **flags) noexcept;

// A bit-field array cell holding a new copy of the stored form.
KtStatus kv_sn_mask_to_bitfield_array(const _KtMask *mask, KtData *cell) noexcept;
KtStatus kv_sn_mask_from_bitfield_array(_KtMask **mask, const KtData *cell) noexcept;

KtStatus kv_sn_mask_save(const _KtMask *mask, void *stream) noexcept;
KtStatus kv_sn_mask_restore(_KtMask **mask, void *stream) noexcept;
KtStatus kv_sn_mask_debug(const _KtMask *mask) noexcept;

// Entity types and shader capabilities (extra: null inside the engine).
_KtMask *kv_sn_entity_type_get_caps_mask(KtNat32 type, const void *extra) noexcept;
_KtMask *kv_sn_entity_mask_get_caps_mask(const _KtMask *mask, const void *extra) noexcept;
_KtMask *kv_sn_entity_mask_from_caps_mask(const _KtMask *caps) noexcept;

#endif
