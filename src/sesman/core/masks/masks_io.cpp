/*
** Masks in files and in text: object type KI_OBJECT_SESMAN_MASK (version
** 2: the header and every stored word as 32-bit data objects), the older
** single-word form of entity items before revision 3, the upgrade of
** masks stored by version 1 of the object type, and the debug text.
** Called by the entity types' save and restore callbacks inside an entity
** write or read, under the interface guard.
*/
#include <cinttypes>

#include "ki/data_object.h"
#include "ki/io_manager.h"
#include "ki/notify.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/masks/masks_private.h"
#include "sesman/core/tree.h"

namespace {

constexpr KtNat32 kFirstMaskRevision = 3;  // entity items store whole masks from here on
// Version 1 kept two flags of range 1 in the seventh stored word as well.
constexpr KtNat32 kOldFlagsSeventh = 0x6u, kOldFlagsFirst = 0x12u;

// Whether the item revision written has reached the revision: the running
// write's, else the current one, which readers find as the stream's item
// version.
bool writing_from(KtNat32 revision) noexcept { return kv_sn_entity_encode_revision() >= revision; }

KtStatus put_word(KtNat32 word, _KtStream *s) noexcept { return KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &word, s); }

KtStatus get_word(KtNat32 *word, _KtStream *s) noexcept {
  *word = 0;
  return KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, word, s);
}

// Object: the address of a mask handle.
KtStatus encode(void *object, _KtStream *s) noexcept {
  const KtNat32 *stored = object ? kv_sn_mask_stored(*static_cast<const _KtMask *const *>(object)) : nullptr;
  if (!stored) return KI_STATUS_FAIL;
  const KtNat32 n = 1 + kv_sn_mask_range_words(stored[0], 0) + kv_sn_mask_range_words(stored[0], 1) +
                    kv_sn_mask_range_words(stored[0], 2);
  for (KtNat32 k = 0; k < n; ++k)
    if (KtStatus status = put_word(stored[k], s); KI_FAILED(status)) return status;
  return KI_STATUS_OK;
}

// Destination: a mask handle; "None" unless the whole mask was read.
KtStatus decode(void *destination, _KtStream *s) noexcept {
  if (!destination) return KI_STATUS_FAIL;
  auto *out = static_cast<_KtMask **>(destination);
  *out = kv_sn_mask_handle(KV_SN_MASK_NONE);
  KtNat32 stored[KV_SN_MASK_WORKING_WORDS] = {};
  KtStatus status = get_word(&stored[0], s);
  if (KI_FAILED(status)) return status;
  KtNat32 n = 1;
  for (KtNat32 r = 0; r < 3; ++r) n += kv_sn_mask_range_words(stored[0], r);
  if (n > KV_SN_MASK_WORKING_WORDS || !kv_sn_mask_stored_valid(stored, n)) return KI_STATUS_FAIL;
  for (KtNat32 k = 1; k < n; ++k)
    if (KI_FAILED(status = get_word(&stored[k], s))) return status;
  if (KiDataObjectGetVersion(s, KI_OBJECT_SESMAN_MASK) <= 1 && n - 1 > 6 && (stored[7] & kOldFlagsSeventh))
    stored[1] |= kOldFlagsFirst;
  KvSnMaskWorking w;
  kv_sn_mask_expand(stored, w);
  KtNat32 canonical[KV_SN_MASK_WORKING_WORDS];
  kv_sn_mask_compress(w, canonical);  // a foreign trailing zero word is no new set
  KtNat32 bits = 0;
  for (KtNat32 k = 1; k < KV_SN_MASK_WORKING_WORDS; ++k) bits += KtNat32(__builtin_popcount(w[k]));
  *out = kv_sn_mask_intern(canonical, bits);
  return kv_sn_mask_status();
}

// A mask read is a handle to a named or interned mask, a plain value the
// mask table keeps: a reader that lets a read object go (a failed read, or
// a caller done with it) has nothing to free.
void keep_handle(void *) {}

}  // namespace

KtStatus kv_sn_mask_declare_object() noexcept {
  const KtStatus status =
      KiObjectDeclare(KI_OBJECT_SESMAN_MASK, KV_SN_MASK_OBJECT_VERSION, encode, decode, nullptr, keep_handle);
  // The registry outlives the module: a type left by an earlier start that
  // now carries this codec is declared.
  if (KI_FAILED(status) && KiObjectGetFunc(KI_OBJECT_SESMAN_MASK, KI_OBJECT_FUNCTION_ENCODER) ==
                               reinterpret_cast<void *>(encode) &&
      KiObjectGetFunc(KI_OBJECT_SESMAN_MASK, KI_OBJECT_FUNCTION_DECODER) == reinterpret_cast<void *>(decode) &&
      KiObjectGetFunc(KI_OBJECT_SESMAN_MASK, KI_OBJECT_FUNCTION_DEALLOCATOR) == reinterpret_cast<void *>(keep_handle))
    return KiObjectSetVersion(KI_OBJECT_SESMAN_MASK, KV_SN_MASK_OBJECT_VERSION);
  return status;
}

KtStatus kv_sn_mask_save(const _KtMask *mask, _KtStream *stream) noexcept {
  const KtNat32 *stored = kv_sn_mask_stored(mask);
  if (!stored || !stream) return KI_STATUS_BAD_ARGUMENT;
  if (writing_from(kFirstMaskRevision)) return KvDataObjectWrite(nullptr, KI_OBJECT_SESMAN_MASK, &mask, stream);
  return put_word(kv_sn_mask_range_words(stored[0], 0) ? stored[1] : 0, stream);
}

KtStatus kv_sn_mask_restore(_KtMask **mask, _KtStream *stream) noexcept {
  if (!mask || !stream) return KI_STATUS_BAD_ARGUMENT;
  *mask = kv_sn_mask_handle(KV_SN_MASK_NONE);
  if (KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM) >= kFirstMaskRevision)
    return KvDataObjectRead(nullptr, KI_OBJECT_SESMAN_MASK, mask, stream);
  KtNat32 word = 0;
  KtStatus status = get_word(&word, stream);
  if (KI_FAILED(status)) return status;
  KtNat32 flags[32], n = 0;
  for (KtNat32 j = 0; j < 32; ++j)
    if (word & (1u << j)) flags[n++] = j;
  *mask = kv_sn_mask_operation(kv_sn_mask_handle(KV_SN_MASK_ALL), KV_SN_MASK_KEEP, KtInt32(n), flags);
  return status | kv_sn_mask_status();
}

KtStatus kv_sn_mask_debug(const _KtMask *mask) noexcept {
  if (const char *name = kv_sn_mask_name(mask)) return kv_sn_session_output_message(nullptr, "Mask: %s\n", name);
  const KtNat32 *stored = kv_sn_mask_stored(mask);
  if (!stored) return KI_STATUS_BAD_ARGUMENT;
  KtNat32 flags[KV_SN_MASK_FLAGS];
  const KtInt32 count = kv_sn_mask_list(mask, flags);
  kv_sn_session_output_message(nullptr, "Mask: %" PRId32 " %u %u %u %u\n", count, kv_sn_mask_range_words(stored[0], 0),
                               kv_sn_mask_range_words(stored[0], 1), kv_sn_mask_range_words(stored[0], 2),
                               stored[0] >> 31);
  const KtNat32 n = KtNat32(count < 0 ? -count : count);
  KtNat32 i = 0;
  for (; i + 16 <= n; i += 16)
    kv_sn_session_output_message(nullptr,
                                 " %4u %4u %4u %4u %4u %4u %4u %4u %4u %4u %4u %4u %4u %4u %4u %4u\n", flags[i],
                                 flags[i + 1], flags[i + 2], flags[i + 3], flags[i + 4], flags[i + 5], flags[i + 6],
                                 flags[i + 7], flags[i + 8], flags[i + 9], flags[i + 10], flags[i + 11],
                                 flags[i + 12], flags[i + 13], flags[i + 14], flags[i + 15]);
  for (; i < n; ++i) kv_sn_session_output_message(nullptr, " %4u", flags[i]);
  kv_sn_session_output_message(nullptr, "\n");
  return KI_STATUS_OK;
}
