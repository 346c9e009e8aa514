/*
** Generic strings: one table of functions per encoding (ASCII, wide, the
** locale's multibyte encoding, UTF-8), a process-wide current table that
** the KvGString operations forward to, conversions between the encodings
** into a ring of ten temporary buffers, a few plain-text helpers and the
** wide primitives over 32-bit elements.
**
** UTF-8 is the RFC 2279 form: 1 to 6 bytes for code points up to
** 0x7FFFFFFF; overlong forms are invalid. Buffers sized by characters use
** the longest form of their encoding (6 bytes for UTF-8, the locale's
** maximum for multibyte text), so no conversion writes past its buffer.
** The character-wise operations of multibyte and UTF-8 text are written
** once over a small codec (decode, encode, step back).
**
** Limits: the state is process-wide and unlocked; temporary strings must
** not be taken from several threads at once. Destination buffers are the
** caller's and must hold the result; strings passed in must not overlap a
** destination.
*/
#include <cassert>
#include <cctype>
#include <cstddef>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "system/system_private.h"

namespace {

// 21 function words, then the encoding code and the unit size.
static_assert(sizeof(KtGStringFuncs) == 21 * sizeof(void *) + 2 * sizeof(KtNat32));
static_assert(offsetof(KtGStringFuncs, encoding) == 21 * sizeof(void *));

constexpr KtNat32 kEncodings = 4;
constexpr KtNat32 kTempSlots = 10;

KvGStringState *g_state = nullptr;  // the initialised state, else null

KtWChar *wide(char *p) { return reinterpret_cast<KtWChar *>(p); }
const KtWChar *wide(const char *p) { return reinterpret_cast<const KtWChar *>(p); }
KtGString mutable_string(const char *p) { return const_cast<char *>(p); }

// ---- UTF-8 (RFC 2279) ----

constexpr unsigned char kLeadMask[6] = {0x80, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
constexpr unsigned char kLeadValue[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
constexpr KtNat32 kRowMax[6] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
constexpr KtNat32 kRowMin[6] = {0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes of the character at s (the terminator: 1, code 0); -1 invalid; 0
// for a null position. Continuation bytes are read only while the lead
// byte asks for them, so a terminator is never passed.
int utf8_decode(const char *s, KtInt32 *code) {
  if (!s) return 0;
  auto *p = reinterpret_cast<const unsigned char *>(s);
  uint64_t value = p[0];
  for (int k = 0; k < 6; ++k) {
    if ((p[0] & kLeadMask[k]) == kLeadValue[k]) {
      auto v = KtNat32(value & kRowMax[k]);
      if (v < kRowMin[k]) return -1;  // overlong
      *code = KtInt32(v);
      return k + 1;
    }
    if (k == 5 || !continuation(p[k + 1])) return -1;
    value = (value << 6) | (p[k + 1] & 0x3F);
  }
  return -1;
}

// Bytes written to out (no terminator); -1 above 0x7FFFFFFF.
int utf8_encode(KtInt32 code, char *out) {
  if (code < 0) return -1;
  auto c = KtNat32(code);
  int len = 1;
  while (c > kRowMax[len - 1]) ++len;
  out[0] = char((c >> (6 * (len - 1))) | kLeadValue[len - 1]);
  for (int i = 1; i < len; ++i) out[i] = char(((c >> (6 * (len - 1 - i))) & 0x3F) | 0x80);
  return len;
}

// The start of the character that ends at p: back over continuation bytes
// to its lead byte, which must decode to exactly that length.
const char *utf8_back(const char *p) {
  int k = 0;
  while (continuation(static_cast<unsigned char>(p[-1 - k])))
    if (++k >= KI_UTF8_MAX_BYTES) return nullptr;
  const char *lead = p - 1 - k;
  KtInt32 code;
  return utf8_decode(lead, &code) == k + 1 ? lead : nullptr;
}

// ---- the locale's multibyte encoding ----

constexpr size_t kMbLimit = 10;  // longest locale character we handle

size_t mb_max() { return MB_CUR_MAX; }

// The C library's character sets all keep the ASCII bytes as they are;
// only the shift and escape bytes of the stateful ones mean something else.
// Such a byte is its own character, with no conversion call (names and
// most text are nothing else).
bool plain_ascii(unsigned int c) { return c < 0x80 && c != 0x0E && c != 0x0F && c != 0x1B; }

int mb_decode(const char *p, KtInt32 *code) {
  if (plain_ascii(static_cast<unsigned char>(*p))) {
    *code = static_cast<unsigned char>(*p);
    return 1;
  }
  size_t avail = strnlen(p, mb_max());  // never look past the terminator
  std::mbstate_t st{};
  wchar_t wc = 0;
  size_t r = std::mbrtowc(&wc, p, avail ? avail : 1, &st);
  if (r == 0) {
    *code = 0;
    return 1;
  }
  if (r == size_t(-1) || r == size_t(-2)) return -1;
  *code = KtInt32(wc);
  return int(r);
}

int mb_encode(KtInt32 code, char *out) {
  if (code >= 0 && plain_ascii(unsigned(code))) {
    *out = char(code);
    return 1;
  }
  if (mb_max() > kMbLimit) return -1;
  std::mbstate_t st{};
  size_t r = std::wcrtomb(out, wchar_t(code), &st);
  return r == size_t(-1) ? -1 : int(r);
}

// Tries 1, 2, ... up to the locale maximum bytes back for a character that
// ends exactly at p.
const char *mb_back(const char *p) {
  for (size_t k = 1; k <= mb_max(); ++k) {
    KtInt32 code;
    if (mb_decode(p - k, &code) == int(k)) return p - k;
  }
  return nullptr;
}

// ---- character-wise operations shared by multibyte and UTF-8 text ----

struct CharCodec {
  int (*decode)(const char *p, KtInt32 *code);  // bytes; terminator 1; -1 invalid
  int (*encode)(KtInt32 code, char *out);       // bytes; -1 cannot encode
  const char *(*back)(const char *p);           // previous character or null
};

const CharCodec kMbCodec = {mb_decode, mb_encode, mb_back};
const CharCodec kUtf8Codec = {utf8_decode, utf8_encode, utf8_back};

// Characters of s, -1 when one is invalid; its bytes (no terminator) in bytes.
KtInt32 count_chars(const CharCodec &k, const char *s, size_t *bytes) {
  KtInt32 n = 0;
  const char *p = s;
  while (*p) {
    KtInt32 code;
    int len = k.decode(p, &code);
    if (len < 0) return -1;
    p += len;
    ++n;
  }
  if (bytes) *bytes = size_t(p - s);
  return n;
}

// Bytes of the first n characters of s, which has at least n valid ones.
size_t prefix_bytes(const CharCodec &k, const char *s, KtInt32 n) {
  const char *p = s;
  for (KtInt32 i = 0; i < n; ++i) {
    KtInt32 code;
    p += k.decode(p, &code);
  }
  return size_t(p - s);
}

KtInt32 chars_compare(const CharCodec &k, const char *a, const char *b, KtInt32 n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  KtInt32 value = 1;
  while (n != 0 && *a && *b) {
    KtInt32 ca, cb;
    int la = k.decode(a, &ca), lb = k.decode(b, &cb);
    if (la < 0) ca = -1, la = 1;  // an invalid character sorts first
    if (lb < 0) cb = -1, lb = 1;
    if (ca < cb) return -value;
    if (ca > cb) return value;
    ++value;
    a += la;
    b += lb;
    if (n > 0) --n;
  }
  if (n == 0 || (!*a && !*b)) return 0;
  return *a ? value : -value;
}

// Replaces the first n characters of d by the first n of s; d holds room
// for the result, which always ends with a terminator.
KtStatus chars_ncopy(const CharCodec &k, char *d, const char *s, KtInt32 n) {
  if (!d || !s || n < 0) return KI_STATUS_BAD_ARGUMENT;
  size_t sb;
  KtInt32 sc = count_chars(k, s, &sb);
  if (sc < 0) return KI_STATUS_BAD_ARGUMENT;
  if (sc < n) {
    std::strncpy(d, s, sb + size_t(n - sc) + 1);
    return KI_STATUS_OK;
  }
  size_t sn = prefix_bytes(k, s, n);
  size_t db;
  KtInt32 dc = count_chars(k, d, &db);
  if (dc < 0 || n >= dc) {  // nothing of d survives
    std::memcpy(d, s, sn);
    d[sn] = '\0';
    return KI_STATUS_OK;
  }
  size_t dn = prefix_bytes(k, d, n);
  std::memmove(d + sn, d + dn, db - dn + 1);  // the rest of d, with its terminator
  std::memcpy(d, s, sn);
  return KI_STATUS_OK;
}

KtInt32 chars_contain(const CharCodec &k, const char *p, KtInt32 c, KtGString *where) {
  if (where) *where = nullptr;
  if (!p) return -1;
  for (KtInt32 i = 0; *p; ++i) {
    KtInt32 code;
    int len = k.decode(p, &code);
    if (len < 0) return -1;
    if (code == c) {
      if (where) *where = mutable_string(p);
      return i;
    }
    p += len;
  }
  return -1;
}

KtStatus chars_set(const CharCodec &k, char *p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  if (c == 0) {
    *p = '\0';
    return KI_STATUS_OK;
  }
  char buf[16];
  int n = k.encode(c, buf);
  if (n < 0) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(p, buf, size_t(n));
  return KI_STATUS_OK;
}

// The character at p becomes c; the rest of the text moves to follow it.
KtStatus chars_replace(const CharCodec &k, char *p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  if (c == 0) {
    *p = '\0';
    return KI_STATUS_OK;
  }
  char buf[16];
  int n = k.encode(c, buf);
  if (n < 0) return KI_STATUS_BAD_ARGUMENT;
  if (*p == '\0') {  // at the end: the character is appended
    std::memcpy(p, buf, size_t(n));
    p[n] = '\0';
    return KI_STATUS_OK;
  }
  KtInt32 old;
  int len = k.decode(p, &old);
  if (len < 0) len = 1;  // an invalid byte is replaced by itself alone
  if (len != n) std::memmove(p + n, p + len, std::strlen(p + len) + 1);
  std::memcpy(p, buf, size_t(n));
  return KI_STATUS_OK;
}

KtGString chars_set_prev(const CharCodec &k, char *p, KtInt32 c) {
  if (!p) return nullptr;
  if (const char *q = k.back(p)) {
    char *at = mutable_string(q);
    return chars_replace(k, at, c) == KI_STATUS_OK ? at : nullptr;
  }
  if (c == 0) {
    p[-1] = '\0';
    return p - 1;
  }
  char buf[16];
  int n = k.encode(c, buf);
  if (n < 0) return nullptr;
  std::memcpy(p - n, buf, size_t(n));
  return p - n;
}

// Moves n characters on (never past the terminator) or back; null when a
// step fails.
KtGString chars_offset(const CharCodec &k, const char *p, KtInt32 n) {
  if (!p) return nullptr;
  for (; n > 0; --n) {
    KtInt32 code;
    int len = k.decode(p, &code);
    if (len < 0 || code == 0) return nullptr;
    p += len;
  }
  for (; n < 0 && p; ++n) p = k.back(p);
  return mutable_string(p);
}

// ---- per-encoding character forms used by conversions ----

size_t max_bytes(KtNat32 encoding) {
  switch (encoding) {
    case KI_GSTRING_ASCII: return 1;
    case KI_GSTRING_WIDE: return sizeof(KtWChar);
    case KI_GSTRING_MULTIBYTE: return mb_max();
    default: return KI_UTF8_MAX_BYTES;
  }
}

int decode_any(KtNat32 encoding, const char *p, KtInt32 *code) {
  switch (encoding) {
    case KI_GSTRING_ASCII: *code = static_cast<signed char>(*p); return 1;
    case KI_GSTRING_WIDE: *code = KtInt32(*wide(p)); return int(sizeof(KtWChar));
    case KI_GSTRING_MULTIBYTE: return mb_decode(p, code);
    default: return utf8_decode(p, code);
  }
}

int encode_any(KtNat32 encoding, KtInt32 code, char *out) {
  switch (encoding) {
    case KI_GSTRING_ASCII: *out = char(code & 0xFF); return 1;
    case KI_GSTRING_WIDE: *wide(out) = KtWChar(code); return int(sizeof(KtWChar));
    case KI_GSTRING_MULTIBYTE: return code == 0 ? (*out = '\0', 1) : mb_encode(code, out);
    default: return utf8_encode(code, out);
  }
}

// A ring buffer for `characters` characters of an encoding, valid until ten
// further ones are taken; null when not initialised or out of memory.
char *ss_string_get_temp(KtNat32 encoding, size_t characters) {
  KvGStringState *st = g_state;
  if (!st) return nullptr;
  size_t unit = max_bytes(encoding);
  if (characters > SIZE_MAX / unit) return nullptr;
  size_t need = characters * unit;
  KtNat32 i = st->temp_next;
  assert(i < kTempSlots);
  st->temp_next = (i + 1) % kTempSlots;
  if (st->temp_size[i] < need) {
    KiDeallocate(st->temp[i]);
    st->temp[i] = static_cast<char *>(KiAllocate(need));
    st->temp_size[i] = st->temp[i] ? need : 0;  // a refusal leaves an empty slot
  }
  return st->temp[i];
}

// s from one encoding into another, terminator included, in a temporary
// string; null when a character is invalid or cannot be encoded.
KtGString convert_between(const char *s, KtNat32 from, KtNat32 to) {
  if (!s) return nullptr;
  if (from != KI_GSTRING_WIDE && to != KI_GSTRING_WIDE) {
    // Plain ASCII is the same bytes in every byte encoding: one copy.
    size_t n = 0;
    while (s[n] && plain_ascii(static_cast<unsigned char>(s[n]))) ++n;
    if (!s[n]) {
      char *out = ss_string_get_temp(to, n + 1);
      if (out) std::memcpy(out, s, n + 1);
      return out;
    }
  }
  size_t chars = 0;
  for (const char *p = s;;) {
    KtInt32 code;
    int len = decode_any(from, p, &code);
    if (len <= 0) return nullptr;
    ++chars;
    if (code == 0) break;
    p += len;
  }
  char *out = ss_string_get_temp(to, chars);
  if (!out) return nullptr;
  char *q = out;
  for (const char *p = s;;) {
    KtInt32 code = 0;  // the first pass proved every character decodes
    int len = decode_any(from, p, &code);
    int put = encode_any(to, code, q);
    if (put < 0) return nullptr;
    assert(size_t(q + put - out) <= chars * max_bytes(to));
    q += put;
    if (code == 0) return out;
    p += len;
  }
}

// ---- entries common to the byte encodings ----

KtGString zeroed(size_t bytes) {
  auto *p = static_cast<char *>(KiAllocate(bytes ? bytes : 1));
  if (p) std::memset(p, 0, bytes ? bytes : 1);
  return p;
}

template <KtNat32 E>
KtGString any_alloc(KtInt32 n) {
  if (n < 0 || size_t(n) > SIZE_MAX / max_bytes(E)) return nullptr;
  return zeroed(size_t(n) * max_bytes(E));
}

KtStatus any_dealloc(KtGString p) {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(p);
  return KI_STATUS_OK;
}

KtGString bytes_new(KtConstGString s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  auto *p = static_cast<char *>(KiAllocate(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

KtStatus bytes_copy(KtGString d, KtConstGString s) {
  if (!d || !s) return KI_STATUS_BAD_ARGUMENT;
  std::strcpy(d, s);
  return KI_STATUS_OK;
}

KtStatus bytes_concat(KtGString d, KtConstGString s) {
  if (!d || !s) return KI_STATUS_BAD_ARGUMENT;
  std::strcat(d, s);
  return KI_STATUS_OK;
}

KtInt32 bytes_is_null(KtConstGString p) { return !p || !*p; }

KtInt32 bytes_are_equal(KtConstGString a, KtConstGString b) {
  if (!a || !b) return !a && !b;
  return std::strcmp(a, b) == 0;
}

KtStatus bytes_vsprintf(KtGString buffer, const char *format, va_list args) {
  if (!buffer || !format) return KI_STATUS_BAD_ARGUMENT;
  return std::vsprintf(buffer, format, args) < 0 ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
}

template <KtNat32 E>
KtGString any_convert(KtConstGString s, KtNat32 to);

// ---- ASCII ----

// Copies at most n bytes and always terminates: d holds n + 1 bytes.
KtStatus ascii_ncopy(KtGString d, KtConstGString s, KtInt32 n) {
  if (!d || !s || n < 0) return KI_STATUS_BAD_ARGUMENT;
  std::strncpy(d, s, size_t(n));
  if (strnlen(s, size_t(n)) == size_t(n)) d[n] = '\0';
  return KI_STATUS_OK;
}

KtInt32 ascii_size(KtConstGString p, KtInt32 *bytes) {
  if (!p) return -1;
  auto n = KtInt32(std::strlen(p));
  if (bytes) *bytes = n;
  return n;
}

KtInt32 ascii_compare(KtConstGString a, KtConstGString b, KtInt32 n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return n < 0 ? std::strcmp(a, b) : std::strncmp(a, b, size_t(n));
}

KtInt32 ascii_contains(KtConstGString p, KtInt32 c, KtGString *where) {
  const char *q = p ? std::strchr(p, c) : nullptr;
  if (where) *where = mutable_string(q);
  return q ? KtInt32(q - p) : -1;
}

KtGString ascii_ascii_convert(const char *s) { return mutable_string(s); }

KtStatus ascii_set_char(KtGString p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  *p = char(c);
  return KI_STATUS_OK;
}

KtGString ascii_set_prev(KtGString p, KtInt32 c) {
  if (!p) return nullptr;
  p[-1] = char(c);
  return p - 1;
}

KtInt32 ascii_get_char(KtConstGString p) { return p ? static_cast<signed char>(*p) : 0; }

KtGString ascii_offset(KtConstGString p, KtInt32 n) { return p ? mutable_string(p + n) : nullptr; }

// ---- wide ----

KtGString wide_new(KtConstGString s) {
  if (!s) return nullptr;
  size_t n = (__ki_wcslen(wide(s)) + 1) * sizeof(KtWChar);
  auto *p = static_cast<char *>(KiAllocate(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

KtStatus wide_copy(KtGString d, KtConstGString s) {
  if (!d || !s) return KI_STATUS_BAD_ARGUMENT;
  __ki_wcscpy(wide(d), wide(s));
  return KI_STATUS_OK;
}

// Copies at most n elements and always terminates: d holds n + 1.
KtStatus wide_ncopy(KtGString d, KtConstGString s, KtInt32 n) {
  if (!d || !s || n < 0) return KI_STATUS_BAD_ARGUMENT;
  __ki_wcsncpy(wide(d), wide(s), size_t(n));
  KtInt32 len = 0;
  while (len < n && wide(s)[len]) ++len;
  if (len == n) wide(d)[n] = 0;  // a shorter source was zero filled already
  return KI_STATUS_OK;
}

KtStatus wide_concat(KtGString d, KtConstGString s) {
  if (!d || !s) return KI_STATUS_BAD_ARGUMENT;
  __ki_wcscat(wide(d), wide(s));
  return KI_STATUS_OK;
}

KtInt32 wide_is_null(KtConstGString p) { return !p || !*wide(p); }

KtInt32 wide_size(KtConstGString p, KtInt32 *bytes) {
  if (!p) return -1;
  auto n = KtInt32(__ki_wcslen(wide(p)));
  if (bytes) *bytes = n * KtInt32(sizeof(KtWChar));
  return n;
}

KtInt32 wide_compare(KtConstGString a, KtConstGString b, KtInt32 n) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  return n < 0 ? __ki_wcscmp(wide(a), wide(b)) : __ki_wcsncmp(wide(a), wide(b), size_t(n));
}

KtInt32 wide_are_equal(KtConstGString a, KtConstGString b) {
  if (!a || !b) return !a && !b;
  return __ki_wcscmp(wide(a), wide(b)) == 0;
}

KtInt32 wide_contains(KtConstGString p, KtInt32 c, KtGString *where) {
  const KtWChar *q = p ? __ki_wcschr(wide(p), KtWChar(c)) : nullptr;
  if (where) *where = reinterpret_cast<KtGString>(const_cast<KtWChar *>(q));
  return q ? KtInt32(q - wide(p)) : -1;
}

KtGString wide_ascii_convert(const char *s) {
  return convert_between(s, KI_GSTRING_ASCII, KI_GSTRING_WIDE);
}

KtStatus wide_set_char(KtGString p, KtInt32 c) {
  if (!p) return KI_STATUS_BAD_ARGUMENT;
  *wide(p) = KtWChar(c);
  return KI_STATUS_OK;
}

KtGString wide_set_prev(KtGString p, KtInt32 c) {
  if (!p) return nullptr;
  KtWChar *q = wide(p) - 1;
  *q = KtWChar(c);
  return reinterpret_cast<KtGString>(q);
}

KtInt32 wide_get_char(KtConstGString p) { return p ? KtInt32(*wide(p)) : 0; }

KtGString wide_offset(KtConstGString p, KtInt32 n) {
  return p ? reinterpret_cast<KtGString>(const_cast<KtWChar *>(wide(p) + n)) : nullptr;
}

KtStatus wide_vsprintf(KtGString, const char *, va_list) { return KI_STATUS_OK; }

// ---- multibyte and UTF-8 ----

template <const CharCodec &K>
KtStatus k_ncopy(KtGString d, KtConstGString s, KtInt32 n) { return chars_ncopy(K, d, s, n); }
template <const CharCodec &K>
KtInt32 k_compare(KtConstGString a, KtConstGString b, KtInt32 n) { return chars_compare(K, a, b, n); }
template <const CharCodec &K>
KtInt32 k_contains(KtConstGString p, KtInt32 c, KtGString *where) { return chars_contain(K, p, c, where); }
template <const CharCodec &K>
KtStatus k_replace(KtGString p, KtInt32 c) { return chars_replace(K, p, c); }
template <const CharCodec &K>
KtGString k_set_prev(KtGString p, KtInt32 c) { return chars_set_prev(K, p, c); }
template <const CharCodec &K>
KtGString k_offset(KtConstGString p, KtInt32 n) { return chars_offset(K, p, n); }

KtInt32 mb_size(KtConstGString p, KtInt32 *bytes) {
  if (!p) return -1;
  size_t b;
  KtInt32 n = count_chars(kMbCodec, p, &b);
  if (n >= 0 && bytes) *bytes = KtInt32(b);
  return n;
}

KtStatus mb_set_char(KtGString p, KtInt32 c) { return chars_set(kMbCodec, p, c); }

KtInt32 mb_get_char(KtConstGString p) {
  KtInt32 code;
  return p && *p && mb_decode(p, &code) > 0 ? code : 0;
}

KtGString mb_set_pos(KtConstGString p, KtInt32 n) {
  return p ? mutable_string(p + ptrdiff_t(n) * ptrdiff_t(mb_max())) : nullptr;
}

KtInt32 mb_char_size() { return KtInt32(mb_max()); }

// Characters are counted by their lead bytes; bytes counts them all.
KtInt32 utf8_size(KtConstGString p, KtInt32 *bytes) {
  if (!p) return -1;
  KtInt32 n = 0;
  const char *q = p;
  for (; *q; ++q) n += !continuation(static_cast<unsigned char>(*q));
  if (bytes) *bytes = KtInt32(q - p);
  return n;
}

KtGString utf8_ascii_convert(const char *s) {
  return convert_between(s, KI_GSTRING_MULTIBYTE, KI_GSTRING_UTF8);
}

KtStatus utf8_set_char(KtGString p, KtInt32 c) { return chars_set(kUtf8Codec, p, c); }

KtInt32 utf8_get_char(KtConstGString p) {
  KtInt32 code = 0;
  if (!p) return 0;
  return utf8_decode(p, &code) < 0 ? -1 : code;
}

template <KtNat32 E>
KtGString units_set_pos(KtConstGString p, KtInt32 n) {
  return p ? mutable_string(p + ptrdiff_t(n) * ptrdiff_t(max_bytes(E))) : nullptr;
}

// The tables as initialisation copies them into the state; internal code
// calls these directly, so that no conversion depends on the state.
const KtGStringFuncs kTables[kEncodings] = {
    {any_alloc<KI_GSTRING_ASCII>, any_dealloc, bytes_new, bytes_copy, ascii_ncopy, bytes_concat,
     bytes_is_null, ascii_size, ascii_compare, bytes_are_equal, ascii_contains,
     ascii_ascii_convert, any_convert<KI_GSTRING_ASCII>, ascii_set_char, ascii_set_char,
     ascii_set_prev, ascii_get_char, ascii_offset, ascii_offset, bytes_vsprintf, nullptr,
     KI_GSTRING_ASCII, 1},
    {any_alloc<KI_GSTRING_WIDE>, any_dealloc, wide_new, wide_copy, wide_ncopy, wide_concat,
     wide_is_null, wide_size, wide_compare, wide_are_equal, wide_contains, wide_ascii_convert,
     any_convert<KI_GSTRING_WIDE>, wide_set_char, wide_set_char, wide_set_prev, wide_get_char,
     wide_offset, wide_offset, wide_vsprintf, nullptr, KI_GSTRING_WIDE, sizeof(KtWChar)},
    {any_alloc<KI_GSTRING_MULTIBYTE>, any_dealloc, bytes_new, bytes_copy, k_ncopy<kMbCodec>,
     bytes_concat, bytes_is_null, mb_size, k_compare<kMbCodec>, bytes_are_equal,
     k_contains<kMbCodec>, ascii_ascii_convert, any_convert<KI_GSTRING_MULTIBYTE>, mb_set_char,
     k_replace<kMbCodec>, k_set_prev<kMbCodec>, mb_get_char, k_offset<kMbCodec>, mb_set_pos,
     bytes_vsprintf, mb_char_size, KI_GSTRING_MULTIBYTE, 0},
    {any_alloc<KI_GSTRING_UTF8>, any_dealloc, bytes_new, bytes_copy, k_ncopy<kUtf8Codec>,
     bytes_concat, bytes_is_null, utf8_size, k_compare<kUtf8Codec>, bytes_are_equal,
     k_contains<kUtf8Codec>, utf8_ascii_convert, any_convert<KI_GSTRING_UTF8>, utf8_set_char,
     k_replace<kUtf8Codec>, k_set_prev<kUtf8Codec>, utf8_get_char, k_offset<kUtf8Codec>,
     units_set_pos<KI_GSTRING_UTF8>, bytes_vsprintf, nullptr, KI_GSTRING_UTF8,
     KI_UTF8_MAX_BYTES},
};

// A string of encoding E towards `to`: itself when equal; ASCII text goes
// through the target's ASCII conversion.
template <KtNat32 E>
KtGString any_convert(KtConstGString s, KtNat32 to) {
  if (to >= kEncodings) return nullptr;
  if (E == KI_GSTRING_ASCII) return kTables[to].ascii_convert(s);
  if (to == E) return mutable_string(s);
  return convert_between(s, E, to);
}

const KtGStringFuncs *current() { return g_state ? g_state->current : &kTables[KI_GSTRING_ASCII]; }

KtNat32 current_encoding() { return g_state ? g_state->encoding : KI_GSTRING_ASCII; }

}  // namespace

KtStatus kv_ss_gstrg_initialise(KvGStringState *state) noexcept {
  if (!state || state->encoding != KI_GSTRING_CURRENT) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 e = 0; e < kEncodings; ++e) state->tables[e] = kTables[e];
  state->current = &state->tables[KI_GSTRING_ASCII];
  state->encoding = KI_GSTRING_ASCII;
  for (KtNat32 i = 0; i < kTempSlots; ++i) {
    state->temp[i] = nullptr;
    state->temp_size[i] = 0;
  }
  state->temp_next = 0;
  g_state = state;
  return KI_STATUS_OK;
}

KtStatus kv_ss_gstrg_terminate(KvGStringState *state) noexcept {
  if (!state || state->encoding == KI_GSTRING_CURRENT) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 i = 0; i < kTempSlots; ++i) {
    if (state->temp_size[i]) KiDeallocate(state->temp[i]);
    state->temp[i] = nullptr;
    state->temp_size[i] = 0;
  }
  state->encoding = KI_GSTRING_CURRENT;
  state->current = nullptr;
  if (g_state == state) g_state = nullptr;
  return KI_STATUS_OK;
}

extern "C" {

KtStatus KvGStringSetType(KtNat32 encoding) noexcept {
  if (encoding >= kEncodings) return KI_STATUS_BAD_ARGUMENT;
  if (!g_state) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  if (encoding == g_state->encoding) return KI_STATUS_OK;
  g_state->encoding = encoding;
  g_state->current = &g_state->tables[encoding];
  KiSystemUpdate();  // modules refresh what they cached in the old encoding
  return KI_STATUS_OK;
}

KtNat32 KvGStringGetType(const KtGStringFuncs **table) noexcept {
  if (table) *table = g_state ? g_state->current : nullptr;
  return g_state ? g_state->encoding : KI_GSTRING_CURRENT;
}

const KtGStringFuncs *KvGStringGetFuncs(KtNat32 encoding) noexcept {
  if (encoding >= kEncodings) return nullptr;
  return g_state ? &g_state->tables[encoding] : &kTables[encoding];
}

KtGString KvGStringAlloc(KtInt32 n) noexcept { return current()->alloc(n); }
KtStatus KvGStringDealloc(KtGString p) noexcept { return current()->dealloc(p); }
KtGString KvGStringNew(KtConstGString s) noexcept { return current()->new_string(s); }
KtStatus KvGStringCopy(KtGString d, KtConstGString s) noexcept { return current()->copy(d, s); }
KtStatus KvGStringNCopy(KtGString d, KtConstGString s, KtInt32 n) noexcept {
  return current()->ncopy(d, s, n);
}
KtStatus KvGStringConcat(KtGString d, KtConstGString s) noexcept { return current()->concat(d, s); }
KtInt32 KvGStringIsNull(KtConstGString p) noexcept { return current()->is_null(p); }
KtInt32 KvGStringSize(KtConstGString p, KtInt32 *bytes) noexcept { return current()->size(p, bytes); }
KtInt32 KvGStringCompare(KtConstGString a, KtConstGString b, KtInt32 n) noexcept {
  return current()->compare(a, b, n);
}
KtInt32 KvGStringsAreEqual(KtConstGString a, KtConstGString b) noexcept {
  return current()->are_equal(a, b);
}
KtInt32 KvGStringContainsChar(KtConstGString p, KtInt32 c, KtGString *where) noexcept {
  return current()->contains_char(p, c, where);
}
KtGString KvGStringASCIIConvert(const char *s) noexcept { return current()->ascii_convert(s); }
KtStatus KvGStringSetChar(KtGString p, KtInt32 c) noexcept { return current()->set_char(p, c); }
KtStatus KvGStringReplaceChar(KtGString p, KtInt32 c) noexcept { return current()->replace_char(p, c); }
KtGString KvGStringSetPrevChar(KtGString p, KtInt32 c) noexcept { return current()->set_prev_char(p, c); }
KtInt32 KvGStringGetChar(KtConstGString p) noexcept { return current()->get_char(p); }
KtGString KvGStringOffset(KtConstGString p, KtInt32 n) noexcept { return current()->offset(p, n); }
KtGString KvGStringSetPos(KtConstGString p, KtInt32 n) noexcept { return current()->set_pos(p, n); }
KtStatus KvGStringVSPrintF(KtGString buffer, const char *format, va_list args) noexcept {
  return current()->vsprintf(buffer, format, args);
}

KtStatus KvGStringSPrintF(KtGString buffer, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  KtStatus status = KvGStringVSPrintF(buffer, format, args);
  va_end(args);
  return status;
}

KtInt32 KvGStringCharSize(void) noexcept {
  const KtGStringFuncs *t = current();
  return t->unit_size ? KtInt32(t->unit_size) : t->char_size();
}

// Equal encodings need no conversion: the string itself is the answer.
KtGString KvGStringConvert(KtConstGString s, KtNat32 from, KtNat32 to) noexcept {
  if (!s) return nullptr;
  if (from == KI_GSTRING_CURRENT) from = current_encoding();
  if (to == KI_GSTRING_CURRENT) to = current_encoding();
  if (from >= kEncodings || to >= kEncodings) return nullptr;
  if (from == to) return mutable_string(s);
  return kTables[from].convert(s, to);
}

KtGString KvStringToGString(const char *text) noexcept {
  return kTables[KI_GSTRING_MULTIBYTE].convert(text, current_encoding());
}

KtGString KvStringNew(const char *text) noexcept { return bytes_new(text); }

KtInt32 KvStringsAreEqualIgnoreCase(const char *a, const char *b) noexcept {
  if (!a || !b) return !a && !b;
  for (;; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return 0;
    if (!*a) return 1;
  }
}

// A word starts at the beginning and after anything that is neither
// alphanumeric nor a hyphen; its first alphanumeric character, or a hyphen,
// ends the start.
KtStatus KvStringCapitalise(char *source, char *destination) noexcept {
  if (!source) return KI_STATUS_BAD_ARGUMENT;
  char *d = destination ? destination : source;
  if (d != source) std::memmove(d, source, std::strlen(source) + 1);
  bool word_start = true;
  for (char *p = d; *p; ++p) {
    auto ch = static_cast<unsigned char>(*p);
    if (std::isalnum(ch)) {
      if (word_start && std::islower(ch)) *p = char(std::toupper(ch));
      word_start = false;
    } else {
      word_start = ch != '-';
    }
  }
  return KI_STATUS_OK;
}

// ---- wide primitives ----

size_t __ki_wcslen(const KtWChar *s) noexcept {
  size_t n = 0;
  if (s)
    while (s[n]) ++n;
  return n;
}

KtWChar *__ki_wcscpy(KtWChar *d, const KtWChar *s) noexcept {
  if (!d || !s) return d;
  size_t i = 0;
  while ((d[i] = s[i]) != 0) ++i;
  return d;
}

KtWChar *__ki_wcscat(KtWChar *d, const KtWChar *s) noexcept {
  if (!d || !s) return d;
  __ki_wcscpy(d + __ki_wcslen(d), s);
  return d;
}

KtWChar *__ki_wcsncpy(KtWChar *d, const KtWChar *s, size_t n) noexcept {
  if (!d || !s) return d;
  size_t i = 0;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  for (; i < n; ++i) d[i] = 0;
  return d;
}

}  // extern "C"

namespace {

// Elements compare as signed 32-bit values; the difference keeps its sign.
KtInt32 element_difference(KtWChar a, KtWChar b) {
  int64_t d = int64_t(KtInt32(a)) - int64_t(KtInt32(b));
  return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : KtInt32(d);
}

}  // namespace

extern "C" {

KtInt32 __ki_wcsncmp(const KtWChar *a, const KtWChar *b, size_t n) noexcept {
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return element_difference(a[i], b[i]);
    if (!a[i]) break;
  }
  return 0;
}

KtInt32 __ki_wcscmp(const KtWChar *a, const KtWChar *b) noexcept { return __ki_wcsncmp(a, b, SIZE_MAX); }

KtWChar *__ki_wcschr(const KtWChar *s, KtWChar c) noexcept {
  if (!s) return nullptr;
  for (;; ++s) {
    if (*s == c) return const_cast<KtWChar *>(s);
    if (!*s) return nullptr;
  }
}

}  // extern "C"
