/*
** Text forms of typed values for the XML form of the archive: value to
** text (kv_la_write_data, and kv_la_value_text, which also tells an empty
** text from no memory) and text to value (kv_la_parse_data), and the
** core value element of each data type (KvKVADataTypeGetTag).
**
** Numbers go through std::to_chars and std::from_chars, which know no
** locale, so a process running with a decimal comma still writes and reads
** "0.500000". Parsing follows formatted scanning: white space before a
** number is skipped and text after the last field is ignored, but every
** number must fit its type: one that does not is refused with diagnostic
** 1470 instead of wrapping or saturating. Array texts are split in place;
** their element count comes from the text itself, so no length read from
** input sizes an allocation.
*/
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "archive/kva/source_private.h"
#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/kva_text.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// What one element of a kind is.
enum class Form : unsigned char {
  kNone,
  kInt,       // KtInt32 "%ld"
  kNat,       // KtNat32 "%lu"
  kFloat,     // KtFloat, written widened to double, six decimals
  kDouble,    // KtDouble, six decimals
  kBoolean,   // "true" / "false"
  kString,    // the text itself
  kBitfield,  // written as kNat, read as numbers joined by bars
  kNat8,      // "%u", read as "%lu" that must fit 8 bits
  kBytes,     // KtNat8 array as Base64
  kStrings,   // array of texts split at commas; read only
};

struct Kind {
  Form form;
  unsigned char fields;  // components of a fixed-size kind
  bool array;            // count and pointer; elements of form
};

Kind kind_of(KtNat32 code) {
  switch (code) {
    case KI_TYPE_INT32: return {Form::kInt, 1, false};
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM: return {Form::kNat, 1, false};
    case KI_TYPE_FLOAT: return {Form::kFloat, 1, false};
    case KI_TYPE_DOUBLE: return {Form::kDouble, 1, false};
    case KI_TYPE_BOOLEAN: return {Form::kBoolean, 1, false};
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: return {Form::kFloat, 3, false};
    case KI_TYPE_STRING: return {Form::kString, 1, false};
    case KI_TYPE_INT32_ARRAY: return {Form::kInt, 0, true};
    case KI_TYPE_NAT32_ARRAY:
    case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY: return {Form::kNat, 0, true};
    case KI_TYPE_FLOAT_ARRAY: return {Form::kFloat, 0, true};
    case KI_TYPE_DOUBLE_ARRAY: return {Form::kDouble, 0, true};
    case KI_TYPE_HPOINT: return {Form::kFloat, 4, false};
    case KI_TYPE_GENERIC_PTR_ARRAY: return {Form::kStrings, 0, true};
    case KI_TYPE_BITFIELD: return {Form::kBitfield, 1, false};
    case KI_TYPE_DOUBLE_POINT:
    case KI_TYPE_DOUBLE_VECTOR: return {Form::kDouble, 3, false};
    case KI_TYPE_BOUNDS: return {Form::kFloat, 6, false};
    case KI_TYPE_NAT8: return {Form::kNat8, 1, false};
    case KI_TYPE_NAT8_ARRAY: return {Form::kBytes, 0, true};
    default: return {Form::kNone, 0, false};
  }
}

size_t element_size(Form form) {
  switch (form) {
    case Form::kDouble: return sizeof(KtDouble);
    case Form::kStrings: return sizeof(char *);
    case Form::kBytes: return 1;
    default: return 4;
  }
}

// ---- writing ----

// Fixed notation with six decimals, as every reader expects, when that
// gives the value back; otherwise the shortest text that does (six
// decimals would lose a value such as 1/3 or 1e-9 on its way through a
// file). A double needs at most 309 + 8 characters.
template <class T>
std::to_chars_result put_real(char *first, char *last, T v) {
  std::to_chars_result r = std::to_chars(first, last, double(v), std::chars_format::fixed, 6);
  if (r.ec != std::errc() || std::isnan(v)) return r;
  double back = 0;
  const std::from_chars_result b = std::from_chars(first, r.ptr, back);
  if (b.ec == std::errc() && b.ptr == r.ptr && T(back) == v && std::signbit(T(back)) == std::signbit(v)) return r;
  return std::to_chars(first, last, v);  // shortest round trip of the value's own type
}

void put_number(std::string &out, Form form, const void *element) {
  char buffer[400];
  std::to_chars_result r{buffer, std::errc()};
  switch (form) {
    case Form::kInt: {
      KtInt32 v;
      std::memcpy(&v, element, sizeof v);
      r = std::to_chars(buffer, buffer + sizeof buffer, v);
      break;
    }
    case Form::kNat:
    case Form::kBitfield: {
      KtNat32 v;
      std::memcpy(&v, element, sizeof v);
      r = std::to_chars(buffer, buffer + sizeof buffer, v);
      break;
    }
    case Form::kFloat: {
      KtFloat v;
      std::memcpy(&v, element, sizeof v);
      r = put_real(buffer, buffer + sizeof buffer, v);
      break;
    }
    case Form::kDouble: {
      KtDouble v;
      std::memcpy(&v, element, sizeof v);
      r = put_real(buffer, buffer + sizeof buffer, v);
      break;
    }
    case Form::kNat8:
      r = std::to_chars(buffer, buffer + sizeof buffer, unsigned(*static_cast<const KtNat8 *>(element)));
      break;
    default: assert(false); break;
  }
  assert(r.ec == std::errc());
  out.append(buffer, r.ptr);
}

char *heap_copy(const char *text, size_t length) {
  char *copy = static_cast<char *>(KiAllocate(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// The text of value; null for no text form or an empty text, and with
// *no_memory set when an allocation failed.
char *write_value(const KtData &value, bool *no_memory) {
  auto made = [no_memory](char *text) {
    if (!text) *no_memory = true;
    return text;
  };
  const Kind kind = kind_of(value.type);
  switch (kind.form) {
    case Form::kNone:
    case Form::kStrings: return nullptr;
    case Form::kBoolean: {
      const char *word = value.value.boolean ? "true" : "false";
      return made(heap_copy(word, std::strlen(word)));
    }
    case Form::kString:
      return value.value.str && *value.value.str ? made(heap_copy(value.value.str, std::strlen(value.value.str)))
                                                 : nullptr;
    case Form::kBytes: {
      if (value.value.array.count == 0 || !value.value.array.data) return nullptr;
      KtString text = nullptr;
      KiBase64Encode(value.value.array.count, value.value.array.data, &text);
      return made(text);  // null only when the encoder ran out of memory
    }
    default: break;
  }
  std::string out;
  if (kind.array) {  // every element followed by one blank
    const KtNat32 count = value.value.array.count;
    const auto *at = static_cast<const unsigned char *>(value.value.array.data);
    if (count == 0 || !at) return nullptr;
    for (KtNat32 i = 0; i < count; ++i, at += element_size(kind.form)) {
      put_number(out, kind.form, at);
      out += ' ';
    }
  } else {  // components separated by blanks
    const unsigned char *at = value.value.bytes;
    for (unsigned i = 0; i < kind.fields; ++i, at += element_size(kind.form)) {
      if (i) out += ' ';
      put_number(out, kind.form, at);
    }
  }
  return made(heap_copy(out.data(), out.size()));
}

// ---- parsing ----

enum class Scan { kOk, kNoNumber, kRange };

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }  // the C locale's

void report_range(const char *text, KtNat32 code) {
  KiDiagnosticBegin(KI_STATUS_WARNING | KI_STATUS_FAIL, KV_LA_MSG_TEXT_RANGE, KI_MODULE_KVAIO);
  KiDiagnosticString(text);
  KiDiagnosticString(KiTypeGetTypeName(code));
  KiDiagnosticEnd();
}

// A decimal integer as "%ld" or "%lu" read it, into [low, high].
Scan scan_integer(const char *&p, int64_t low, int64_t high, int64_t *out) {
  while (is_space(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return Scan::kNoNumber;
  uint64_t magnitude = 0;
  const char *end = p + std::strlen(p);
  const auto r = std::from_chars(p, end, magnitude);
  p = r.ptr;
  if (r.ec == std::errc::result_out_of_range) {
    while (*p >= '0' && *p <= '9') ++p;
    return Scan::kRange;
  }
  assert(low <= 0 && high >= 0 && low >= INT32_MIN);
  if (magnitude > (negative ? uint64_t(-low) : uint64_t(high))) return Scan::kRange;
  *out = negative ? -int64_t(magnitude) : int64_t(magnitude);
  return Scan::kOk;
}

// A real as "%f" or "%lf" read it: decimal, hexadecimal, inf or nan.
Scan scan_real(const char *&p, double *out) {
  while (is_space(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p == '-' || *p == '+') return Scan::kNoNumber;  // from_chars would take a second sign
  const char *end = p + std::strlen(p);
  const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  double v = 0;
  const auto r = hex ? std::from_chars(p + 2, end, v, std::chars_format::hex)
                     : std::from_chars(p, end, v, std::chars_format::general);
  if (r.ptr == (hex ? p + 2 : p)) {
    if (!hex) return Scan::kNoNumber;
    p += 1;  // "0x" without digits reads as the number 0
    *out = negative ? -0.0 : 0.0;
    return Scan::kOk;
  }
  p = r.ptr;
  if (r.ec == std::errc::result_out_of_range) return Scan::kRange;
  *out = negative ? -v : v;
  return Scan::kOk;
}

// One element of form at p into dst.
Scan scan_element(Form form, const char *&p, void *dst) {
  int64_t i = 0;
  double d = 0;
  Scan s = Scan::kOk;
  switch (form) {
    case Form::kInt:
      if ((s = scan_integer(p, INT32_MIN, INT32_MAX, &i)) == Scan::kOk) {
        const KtInt32 v = KtInt32(i);
        std::memcpy(dst, &v, sizeof v);
      }
      return s;
    case Form::kNat:
      if ((s = scan_integer(p, 0, UINT32_MAX, &i)) == Scan::kOk) {
        const KtNat32 v = KtNat32(i);
        std::memcpy(dst, &v, sizeof v);
      }
      return s;
    case Form::kNat8:
      if ((s = scan_integer(p, 0, UINT8_MAX, &i)) == Scan::kOk) *static_cast<KtNat8 *>(dst) = KtNat8(i);
      return s;
    case Form::kFloat:
      // Past this a float rounds to infinity.
      if ((s = scan_real(p, &d)) == Scan::kOk && std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127)
        s = Scan::kRange;
      if (s == Scan::kOk) {
        const KtFloat v = KtFloat(d);
        std::memcpy(dst, &v, sizeof v);
      }
      return s;
    case Form::kDouble:
      if ((s = scan_real(p, &d)) == Scan::kOk) std::memcpy(dst, &d, sizeof d);
      return s;
    default: assert(false); return Scan::kNoNumber;
  }
}

// Decimal numbers joined by bars, OR-ed; blanks around both; a bar may stand
// first or last, never twice in a row.
Scan scan_bitfield(const char *p, KtNat32 *out) {
  KtNat32 bits = 0;
  enum { kStart, kNumber, kBar } last = kStart;
  for (;;) {
    while (is_space(*p)) ++p;
    if (!*p) break;
    if (*p == '|') {
      if (last == kBar) return Scan::kNoNumber;
      last = kBar;
      ++p;
    } else if (*p >= '0' && *p <= '9' && last != kNumber) {
      uint64_t v = 0;
      const auto r = std::from_chars(p, p + std::strlen(p), v);
      if (r.ec == std::errc::result_out_of_range || v > UINT32_MAX) return Scan::kRange;
      bits |= KtNat32(v);
      p = r.ptr;
      last = kNumber;
    } else {
      return Scan::kNoNumber;
    }
  }
  *out = bits;
  return Scan::kOk;
}

bool is_delimiter(char c, const char *delimiters) { return c && std::strchr(delimiters, c); }

// Tokens between delimiters, as strtok finds them.
KtNat32 count_tokens(const char *p, const char *delimiters) {
  KtNat32 n = 0;
  for (bool in_token = false; *p; ++p) {
    const bool d = is_delimiter(*p, delimiters);
    if (!d && !in_token) ++n;
    in_token = !d;
  }
  return n;
}

// The next token at *p, cut off in place; null when none is left.
char *next_token(char *&p, const char *delimiters) {
  while (is_delimiter(*p, delimiters)) ++p;
  if (!*p) return nullptr;
  char *token = p;
  while (*p && !is_delimiter(*p, delimiters)) ++p;
  if (*p) *p++ = 0;
  return token;
}

void free_array(KtData &value, Form form) {
  if (form == Form::kStrings) {
    auto **texts = static_cast<char **>(value.value.array.data);
    for (KtNat32 i = 0; texts && i < value.value.array.count; ++i) KiDeallocate(texts[i]);
  }
  KiDeallocate(value.value.array.data);
  value.value.array.data = nullptr;
  value.value.array.count = 0;
}

KtStatus parse_array(char *text, const Kind &kind, KtData &value) {
  const char *delimiters = kind.form == Form::kStrings ? ",\t\r\n" : " \t\r\n";
  const KtNat32 count = count_tokens(text, delimiters);
  if (count == 0) return 0;  // an empty array
  value.value.array.data = KiAllocate(size_t(count) * element_size(kind.form));
  if (!value.value.array.data) return KI_STATUS_FAIL;
  if (kind.form == Form::kStrings) std::memset(value.value.array.data, 0, size_t(count) * sizeof(char *));
  value.value.array.count = count;
  auto *at = static_cast<unsigned char *>(value.value.array.data);
  char *p = text;
  for (KtNat32 i = 0; i < count; ++i, at += element_size(kind.form)) {
    char *token = next_token(p, delimiters);
    assert(token);
    Scan s = Scan::kOk;
    if (kind.form == Form::kStrings) {
      char *copy = heap_copy(token, std::strlen(token));
      std::memcpy(at, &copy, sizeof copy);
      if (!copy) s = Scan::kNoNumber;
    } else {
      const char *q = token;
      s = scan_element(kind.form, q, at);
    }
    if (s != Scan::kOk) {
      if (s == Scan::kRange) report_range(token, value.type);
      free_array(value, kind.form);
      return KI_STATUS_FAIL;
    }
  }
  return 0;
}

KtStatus parse_value(char *text, const Kind &kind, KtData &value) {
  switch (kind.form) {
    case Form::kBoolean:
      value.value.boolean = std::strstr(text, "TRUE") || std::strstr(text, "true") ? KI_TRUE : KI_FALSE;
      return 0;
    case Form::kString:
      value.value.ptr = heap_copy(text, std::strlen(text));
      return value.value.ptr ? 0 : KI_STATUS_FAIL;
    case Form::kBytes: {
      KtNat32 length = 0;
      KtNat8 *bytes = nullptr;
      const KtStatus status = KiBase64Decode(text, &length, &bytes);
      if (status || (length && !bytes)) {  // the decoder's no-memory answer lacks the failure bit
        KiDeallocate(bytes);
        return KI_STATUS_FAIL;
      }
      value.value.array.count = length;
      value.value.array.data = bytes;
      return 0;
    }
    case Form::kBitfield: {
      const Scan s = scan_bitfield(text, &value.value.n32);
      if (s == Scan::kRange) report_range(text, value.type);
      return s == Scan::kOk ? 0 : KI_STATUS_FAIL;
    }
    default: break;
  }
  if (kind.array) return parse_array(text, kind, value);
  const char *p = text;
  unsigned char *at = value.value.bytes;
  for (unsigned i = 0; i < kind.fields; ++i, at += element_size(kind.form)) {
    const Scan s = scan_element(kind.form, p, at);
    if (s == Scan::kRange) report_range(text, value.type);
    if (s != Scan::kOk) {
      std::memset(&value.value, 0, sizeof value.value);
      return KI_STATUS_FAIL;
    }
  }
  return 0;
}

}  // namespace

KtStatus kv_la_value_text(const KtData *value, char **text) noexcept {
  *text = nullptr;
  if (!value || kind_of(value->type).form == Form::kNone) return KI_STATUS_NOT_SUPPORTED;
  bool no_memory = false;
  try {
    *text = write_value(*value, &no_memory);
  } catch (...) {  // std::string out of memory
    no_memory = true;
  }
  return no_memory ? KI_STATUS_NO_MEMORY : 0;
}

char *kv_la_write_data(const KtData *value) noexcept {
  char *text = nullptr;
  kv_la_value_text(value, &text);
  return text;
}

KtBoolean kv_la_data_has_text(KtNat32 code) noexcept { return kind_of(code).form != Form::kNone; }

KtStatus kv_la_parse_data(char *text, KtNat32 code, KtData *value) noexcept {
  if (!text || !*text || !value) return KI_STATUS_BAD_ARGUMENT;
  value->type = code;
  std::memset(&value->value, 0, sizeof value->value);
  const Kind kind = kind_of(code);
  if (kind.form == Form::kNone) return KI_STATUS_BAD_ARGUMENT;
  while (*text == ' ') ++text;
  for (char *end = text + std::strlen(text); end > text && end[-1] == ' ';) *--end = 0;
  if (!*text) return KI_STATUS_FAIL;
  return parse_value(text, kind, *value);
}

KtInt32 KvKVADataTypeGetTag(KtNat32 code) noexcept {
  struct Pair {
    KtNat32 code;
    KtInt32 tag;
  };
  static constexpr Pair kTags[] = {
      {KI_TYPE_INT32, 1},          {KI_TYPE_NAT32, 2},          {KI_TYPE_NAT8, 3},
      {KI_TYPE_FLOAT, 4},          {KI_TYPE_DOUBLE, 5},         {KI_TYPE_COLOUR, 6},
      {KI_TYPE_COLOUR4, 7},        {KI_TYPE_VECTOR, 8},         {KI_TYPE_POINT, 9},
      {KI_TYPE_DOUBLE_POINT, 10},  {KI_TYPE_DOUBLE_VECTOR, 11}, {KI_TYPE_ENUM, 12},
      {KI_TYPE_BITFIELD, 13},      {KI_TYPE_BOOLEAN, 14},       {KI_TYPE_BOUNDS, 15},
      {KI_TYPE_COMPLEX, 16},       {KI_TYPE_STRING, 17},        {KI_TYPE_NAT16_ARRAY, 113},
      {KI_TYPE_INT16_ARRAY, 114},  {KI_TYPE_NAT32_ARRAY, 115},  {KI_TYPE_INT32_ARRAY, 116},
      {KI_TYPE_FLOAT_ARRAY, 117},  {KI_TYPE_DOUBLE_ARRAY, 118}, {KI_TYPE_ENUM_ARRAY, 119},
      {KI_TYPE_BITFIELD_ARRAY, 120}, {KI_TYPE_GENERIC_PTR_ARRAY, 121},
  };
  for (const Pair &p : kTags)
    if (p.code == code) return p.tag;
  return -1;
}
