/*
** Byte-order service: finds where each significance byte of a double lives
** in memory, and rearranges up to 16 bytes from one memory layout into
** another. An order table maps significance i (0 = least significant) to
** a memory position. Nothing is written on any error. Formats on disk do
** not use this; they go through the fixed-order helpers of endian.h.
*/
#include <string.h>

#include "ki/file.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kDoubleBytes = 8;
constexpr KtStatus kAmbiguousProbe = KI_STATUS_BYTE_ORDER_AMBIGUOUS;

// Probe i, as two 32-bit words in memory order, has its highest set bit in
// significance byte i of the double the two words make up.
constexpr KtNat32 kDoubleProbes[kDoubleBytes][2] = {
    {0x1Fu, 0u},        {0xFFFu, 0u},        {0xFFFFFu, 0u},        {0xFFFFFFFu, 0u},
    {0xFFFFFFFFu, 0xFu}, {0xFFFFFFFFu, 0xFFFu}, {0xFFFFFFFFu, 0xFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFu},
};

}  // namespace

KtStatus KiByteOrderEnquire(KtNat32 type, KtNat32 *count, KtNat32 *order) noexcept {
  if (!count || !order) return KI_STATUS_BAD_ARGUMENT;
  if (type != KI_BYTE_ORDER_DOUBLE) {
    *count = 0;
    return KI_STATUS_BAD_ARGUMENT;
  }
  static_assert(sizeof kDoubleProbes[0] == kDoubleBytes, "a probe is one double");
  KtStatus status = 0;
  bool claimed[kDoubleBytes] = {};
  *count = kDoubleBytes;
  for (KtNat32 i = 0; i < kDoubleBytes; ++i) {
    unsigned char bytes[kDoubleBytes];
    memcpy(bytes, kDoubleProbes[i], sizeof bytes);
    int found = -1;
    for (KtNat32 pos = 0; pos < kDoubleBytes; ++pos) {
      if (!bytes[pos] || claimed[pos]) continue;
      if (found < 0) {
        found = static_cast<int>(pos);
        claimed[pos] = true;
      } else {
        status |= kAmbiguousProbe;  // two new bytes: this probe is not decisive
      }
    }
    if (found < 0) status |= kAmbiguousProbe;
    order[i] = found < 0 ? 0 : static_cast<KtNat32>(found);
  }
  return status;
}

KtStatus KiByteOrderConvert(const KtNat32 *from, const KtNat32 *to, KtNat32 count,
                            const void *source, void *destination) noexcept {
  KtStatus status = 0;
  if (!from || !to || !source || !destination) status |= KI_STATUS_BAD_ARGUMENT;
  if (count > KI_BYTE_ORDER_MAX_BYTES) status |= KI_STATUS_NOT_SUPPORTED;
  if (status) return status;
  for (KtNat32 i = 0; i < count; ++i)
    if (from[i] >= count || to[i] >= count) return KI_STATUS_BAD_ARGUMENT;
  // Gather first so that source and destination may be the same buffer.
  const unsigned char *src = static_cast<const unsigned char *>(source);
  unsigned char significance[KI_BYTE_ORDER_MAX_BYTES];
  for (KtNat32 i = 0; i < count; ++i) significance[i] = src[from[i]];
  unsigned char *dst = static_cast<unsigned char *>(destination);
  for (KtNat32 i = 0; i < count; ++i) dst[to[i]] = significance[i];
  return 0;
}
