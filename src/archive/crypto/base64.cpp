/*
** Base64 text coding of binary data, with the standard alphabet ("+" and
** "/", "=" padding). Encoded text breaks after every 72 characters (18
** groups) and after the last group with CR LF, so every line ends with CR
** LF and an empty input gives the empty text. Decoding is lenient: every
** character outside the alphabet is skipped ("=", line ends, blanks), and
** a short last group yields one byte less than its characters.
**
** Both directions size their output in a first pass and allocate it once
** with KiAllocate; the caller frees it. Lengths are 32-bit.
*/
#include <cassert>
#include <cstring>

#include "archive/crypto/crypto_private.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 18;

// 6-bit value of an alphabet character, or -1.
int sextet(unsigned char c) noexcept {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

extern "C" {

KtStatus KiBase64Encode(KtNat32 length, const void *bytes, KtString *text) noexcept {
  if (!text) {
    kv_cr_misuse("KiBase64Encode called with a null out text.");
    return KV_CR_STATUS_MISUSE;
  }
  *text = nullptr;
  if (!bytes && length) {
    kv_cr_misuse("KiBase64Encode called with null bytes.");
    return KV_CR_STATUS_MISUSE;
  }
  const size_t groups = (size_t(length) + 2) / 3;
  const size_t breaks = groups ? (groups - 1) / kGroupsPerLine + 1 : 0;
  const size_t size = groups * 4 + breaks * 2 + 1;
  char *out = static_cast<char *>(KiAllocate(size));
  if (!out) return KV_CR_STATUS_TEXT_NO_MEMORY;

  const auto *in = static_cast<const unsigned char *>(bytes);
  char *p = out;
  for (size_t g = 0; g < groups; ++g) {
    const size_t at = g * 3;
    const size_t have = length - at < 3 ? length - at : 3;
    const KtNat32 v = KtNat32(in[at]) << 16 | (have > 1 ? KtNat32(in[at + 1]) << 8 : 0) |
                      (have > 2 ? KtNat32(in[at + 2]) : 0);
    *p++ = kAlphabet[v >> 18 & 63];
    *p++ = kAlphabet[v >> 12 & 63];
    *p++ = have > 1 ? kAlphabet[v >> 6 & 63] : '=';
    *p++ = have > 2 ? kAlphabet[v & 63] : '=';
    if ((g + 1) % kGroupsPerLine == 0 || g + 1 == groups) {
      *p++ = '\r';
      *p++ = '\n';
    }
  }
  *p = '\0';
  assert(size_t(p - out) + 1 == size);
  *text = out;
  return KI_STATUS_OK;
}

KtStatus KiBase64Decode(const char *text, KtNat32 *length, KtNat8 **bytes) noexcept {
  if (!length || !bytes) {
    kv_cr_misuse("KiBase64Decode called with a null out length or out bytes.");
    return KV_CR_STATUS_MISUSE;
  }
  *length = 0;
  *bytes = nullptr;
  if (!text) {
    kv_cr_misuse("KiBase64Decode called with a null text.");
    return KV_CR_STATUS_MISUSE;
  }
  size_t characters = 0;
  for (const char *c = text; *c; ++c)
    if (sextet(static_cast<unsigned char>(*c)) >= 0) ++characters;
  const size_t rest = characters % 4;
  const size_t size = characters / 4 * 3 + (rest ? rest - 1 : 0);
  if (size == 0) return KI_STATUS_OK;
  if (size > 0xFFFFFFFFu) {
    kv_cr_misuse("KiBase64Decode called with a text of more than 4 GiB.");
    return KV_CR_STATUS_MISUSE;
  }
  auto *out = static_cast<KtNat8 *>(KiAllocate(size));
  if (!out) return KV_CR_STATUS_TEXT_NO_MEMORY;

  // Gather four sextets at a time; a short final group counts missing ones as 0.
  size_t written = 0;
  KtNat32 v = 0;
  int held = 0;
  for (const char *c = text; *c; ++c) {
    const int s = sextet(static_cast<unsigned char>(*c));
    if (s < 0) continue;
    v = v << 6 | KtNat32(s);
    if (++held == 4) {
      out[written++] = KtNat8(v >> 16);
      out[written++] = KtNat8(v >> 8);
      out[written++] = KtNat8(v);
      v = 0;
      held = 0;
    }
  }
  if (held > 1) {
    v <<= 6 * (4 - held);
    out[written++] = KtNat8(v >> 16);
    if (held > 2) out[written++] = KtNat8(v >> 8);
  }
  assert(written == size);
  *length = KtNat32(size);
  *bytes = out;
  return KI_STATUS_OK;
}

}  // extern "C"
