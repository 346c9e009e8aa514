/*
** Inside of the mask engine, shared by its files (masks.cpp: interning
** and operations; masks_io.cpp: the object type, saving, restoring and
** debug text; masks_caps.cpp: entity types and capabilities). C++ only;
** included by src/sesman/core/masks only.
*/
#ifndef KV_SN_MASKS_PRIVATE_H
#define KV_SN_MASKS_PRIVATE_H

#include <array>

#include "ki/free_list.h"
#include "sesman/core/masks/masks.h"
#include "sesman/core/sesman_private.h"

constexpr KtNat32 KV_SN_MASK_WORKING_WORDS = 33;   // header and the 32 words of 1024 flags
constexpr KtNat32 KV_SN_MASK_COMPLEMENT = 0x80000000u;
constexpr KtNat32 KV_SN_MASK_SHARED_STEP = 30;     // the shared flag array grows by this
constexpr KtNat32 KV_SN_MASK_OBJECT_VERSION = 2;

using KvSnMaskWorking = std::array<KtNat32, KV_SN_MASK_WORKING_WORDS>;

// An interned mask; a _KtMask handle above 5 points at one.
struct KvSnMaskRecord {
  KtNat32 *words;        // the stored form, in the same block
  KvSnMaskRecord *next;  // the interned list, most recent first
  KtNat32 count;         // set bits, whatever the complement bit
};

// The mask slot of the module record.
struct KvSnMaskState {
  KtFreeList records;            // KI_FREE_LIST_SESMAN_MASKS
  KvSnMaskRecord *head;
  KtNat32 named_count;
  KvSnMaskRecord *named[KV_SN_MASK_NAMED];
  KtNat32 *shared;               // listings without a caller's buffer
  KtNat32 shared_capacity;
  KtStatus status;               // of the last operation
};

// Words of range 0, 1 or 2 that a stored form keeps (header bytes).
KtNat32 kv_sn_mask_range_words(KtNat32 header, KtNat32 range) noexcept;
void kv_sn_mask_compress(const KvSnMaskWorking &w, KtNat32 *stored) noexcept;
void kv_sn_mask_expand(const KtNat32 *stored, KvSnMaskWorking &w) noexcept;
// A stored form of length words that names its own length and ranges.
bool kv_sn_mask_stored_valid(const KtNat32 *stored, KtNat32 length) noexcept;
// The stored form of any handle; null while the masks are down.
const KtNat32 *kv_sn_mask_stored(const _KtMask *mask) noexcept;
bool kv_sn_mask_working(const _KtMask *mask, KvSnMaskWorking &w) noexcept;
// The name of a named mask, null for a record.
const char *kv_sn_mask_name(const _KtMask *mask) noexcept;
// The handle of a stored form ("None" and KI_STATUS_NO_MEMORY without memory).
_KtMask *kv_sn_mask_intern(const KtNat32 *stored, KtNat32 bits) noexcept;
// Lists the mask's flags into out (room for KV_SN_MASK_FLAGS, or null):
// the member count, negative for a complemented mask, 0 for "All" and "None".
KtInt32 kv_sn_mask_list(const _KtMask *mask, KtNat32 *out) noexcept;
// Declares object type KI_OBJECT_SESMAN_MASK with its codec.
KtStatus kv_sn_mask_declare_object() noexcept;

#endif
