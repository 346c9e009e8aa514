/*
** Base64 text coding of binary data, with the standard alphabet ("+" and
** "/", "=" padding). Encoded text breaks after every 72 characters (18
** groups) and after the last group with CR LF, so every line ends with CR
** LF and an empty input gives the empty text. Decoding is lenient: every
** character outside the alphabet is skipped ("=", line ends, blanks), and
** a short last group yields one byte less than its characters.
**
** Both directions allocate their output once with KiAllocate; the caller
** frees it. Encoding sizes it exactly; decoding takes a block that the
** text's length bounds (so the text is read once), looks each character up
** in one table and takes a run of four alphabet characters as a whole
** group. Lengths are 32-bit.
*/
#include <cassert>
#include <cstring>

#include "archive/crypto/crypto_private.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupsPerLine = 18;

// 6-bit value of each character; kSkip for every character outside the
// alphabet (the terminator included).
constexpr KtNat8 kSkip = 0x80;
struct SextetTable {
  KtNat8 value[256];
  constexpr SextetTable() : value{} {
    for (KtNat8 &v : value) v = kSkip;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = KtNat8(i);
  }
};
constexpr SextetTable kSextets;

KtNat8 sextet(char c) noexcept { return kSextets.value[static_cast<unsigned char>(c)]; }

// Bytes that the alphabet characters of [text, end) decode to.
size_t decoded_size(const char *text, const char *end) noexcept {
  size_t characters = 0;
  for (const char *c = text; c < end; ++c) characters += (sextet(*c) & kSkip) ? 0 : 1;
  const size_t rest = characters % 4;
  return characters / 4 * 3 + (rest ? rest - 1 : 0);
}

// Decodes [text, end) into out: four sextets at a time, a short final
// group counting missing ones as 0. Between groups, four alphabet
// characters in a row (nearly all of an encoded text) are taken in one
// step; anything else goes one by one. Answers the bytes written.
size_t decode(const char *text, const char *end, KtNat8 *out) noexcept {
  size_t written = 0;
  KtNat32 v = 0;
  int held = 0;
  for (const char *c = text; c < end;) {
    if (held == 0) {
      while (end - c >= 4) {
        const KtNat32 a = sextet(c[0]), b = sextet(c[1]), d = sextet(c[2]), e = sextet(c[3]);
        if ((a | b | d | e) & kSkip) break;
        const KtNat32 group = a << 18 | b << 12 | d << 6 | e;
        out[written] = KtNat8(group >> 16);
        out[written + 1] = KtNat8(group >> 8);
        out[written + 2] = KtNat8(group);
        written += 3;
        c += 4;
      }
      if (c == end) break;
    }
    const KtNat8 s6 = sextet(*c++);
    if (s6 & kSkip) continue;
    v = v << 6 | s6;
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
  return written;
}

}  // namespace

extern "C" {

KtStatus KiBase64Encode(KtNat32 length, const void *bytes, KtString *text) noexcept {
  if (!text) {
    kv_cr_misuse("KiBase64Encode called with a null out text.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  *text = nullptr;
  if (!bytes && length) {
    kv_cr_misuse("KiBase64Encode called with null bytes.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const size_t groups = (size_t(length) + 2) / 3;
  const size_t breaks = groups ? (groups - 1) / kGroupsPerLine + 1 : 0;
  const size_t size = groups * 4 + breaks * 2 + 1;
  char *out = static_cast<char *>(KiAllocate(size));
  if (!out) return KI_STATUS_CRYPTO_TEXT_NO_MEMORY;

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
    return KI_STATUS_CRYPTO_MISUSE;
  }
  *length = 0;
  *bytes = nullptr;
  if (!text) {
    kv_cr_misuse("KiBase64Decode called with a null text.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  const char *end = text + std::strlen(text);
  if (end - text < 2) return KI_STATUS_OK;  // no byte in it
  // One pass into a block of the size every character could fill. The text
  // is sized exactly only where that answers otherwise: a text without a
  // byte in it answers 0 without memory, an overlong one misuse.
  const size_t bound = size_t(end - text) / 4 * 3 + 2;
  KtNat8 *out = nullptr;
  if (bound <= 0xFFFFFFFFu) {
    out = static_cast<KtNat8 *>(KiAllocate(bound));
    if (!out) return decoded_size(text, end) ? KI_STATUS_CRYPTO_TEXT_NO_MEMORY : KI_STATUS_OK;
  } else {
    const size_t size = decoded_size(text, end);
    if (size == 0) return KI_STATUS_OK;
    if (size > 0xFFFFFFFFu) {
      kv_cr_misuse("KiBase64Decode called with a text of more than 4 GiB.");
      return KI_STATUS_CRYPTO_MISUSE;
    }
    out = static_cast<KtNat8 *>(KiAllocate(size));
    if (!out) return KI_STATUS_CRYPTO_TEXT_NO_MEMORY;
  }
  const size_t written = decode(text, end, out);
  assert(written <= bound);
  if (written == 0) {
    KiDeallocate(out);
    return KI_STATUS_OK;
  }
  *length = KtNat32(written);
  *bytes = out;
  return KI_STATUS_OK;
}

}  // extern "C"
