/*
** Formatted printing of the string service, and the printf whose
** conversions may end in ":n" to print argument n (1 to 32). Conversions
** without a number take the positions left free, in order; ":0" takes a
** position and prints nothing.
**
** The arguments are read once, by one vsnprintf of a format that lists the
** conversions in position order, each followed by the character of code 2;
** the pieces are then put where the given format asks for them. So every
** conversion is checked before anything is read: formats come from message
** files, and "%n" (which writes through an argument), "*" widths and
** anything else outside the conversion syntax fail with KI_STATUS_FAIL.
** Output is cut at the caller's size. Byte encodings only: the wide table
** has no formatting of its own.
*/
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ki/status.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/sesman_strings.h"

namespace {

constexpr char kPieceEnd = 2;
constexpr const char *kFlags = "-0+ #";              // special string 8
constexpr const char *kLengths = "lLhjzt";           // special string 9
constexpr const char *kConversions = "aAcdeEfgGiopsuxX";   // special string 10 without "n"

bool pf_in(const char *set, char c) noexcept { return c && std::strchr(set, c); }
bool pf_digit(char c) noexcept { return c >= '0' && c <= '9'; }

struct Conversion {
  std::string piece;   // "%" up to the conversion character
  long number;         // -1: none; 0: prints nothing
  size_t position = 0; // argument position, from 1
};

// One piece of the given format: text (conversion < 0) or a conversion.
struct Item {
  std::string text;
  int conversion = -1;
};

// Splits the format; KI_STATUS_FAIL for a malformed conversion or "%n",
// KI_STATUS_BAD_ARGUMENT for a number above 32.
KtStatus pf_parse(const char *format, std::vector<Item> &items, std::vector<Conversion> &conversions,
                  bool &numbered) {
  std::string text;
  for (const char *p = format; *p;) {
    if (*p != '%') {
      text += *p++;
      continue;
    }
    if (p[1] == '%') {
      text += '%';
      p += 2;
      continue;
    }
    const char *q = p + 1;
    while (pf_in(kFlags, *q)) ++q;
    while (pf_digit(*q)) ++q;
    if (*q == '.') {
      ++q;
      while (pf_digit(*q)) ++q;
    }
    for (int n = 0; n < 2 && pf_in(kLengths, *q); ++n) ++q;
    if (!pf_in(kConversions, *q)) return KI_STATUS_FAIL;
    Conversion c{std::string(p, q + 1), -1};
    p = q + 1;
    if (*p == ':' && pf_digit(p[1])) {
      long n = 0;
      for (++p; pf_digit(*p); ++p)
        if (n <= static_cast<long>(KI_SESMAN_PRINTF_ARGUMENTS)) n = n * 10 + (*p - '0');
      if (n > static_cast<long>(KI_SESMAN_PRINTF_ARGUMENTS)) return KI_STATUS_BAD_ARGUMENT;
      c.number = n;
      numbered = true;
    }
    if (!text.empty()) items.push_back({std::move(text), -1});
    text.clear();
    items.push_back({std::string(), static_cast<int>(conversions.size())});
    conversions.push_back(std::move(c));
  }
  if (!text.empty()) items.push_back({std::move(text), -1});
  return 0;
}

// Gives every conversion its argument position; the format for one pass
// over the arguments goes to order.
KtStatus pf_positions(std::vector<Conversion> &conversions, std::string &order) {
  int slot[KI_SESMAN_PRINTF_ARGUMENTS + 1];
  for (int &s : slot) s = -1;
  std::vector<size_t> listed;
  size_t last_slot = 0;
  for (size_t i = 0; i < conversions.size(); ++i) {
    long n = conversions[i].number;
    if (n >= 1) {
      if (slot[n] < 0) slot[n] = static_cast<int>(i);
      if (static_cast<size_t>(n) > last_slot) last_slot = static_cast<size_t>(n);
    } else {
      listed.push_back(i);
    }
  }
  if (listed.size() > KI_SESMAN_PRINTF_ARGUMENTS) return KI_STATUS_BAD_ARGUMENT;
  size_t next_listed = 0;
  for (size_t position = 1; position <= last_slot || next_listed < listed.size(); ++position) {
    int taker = position <= KI_SESMAN_PRINTF_ARGUMENTS ? slot[position] : -1;
    if (taker < 0) {
      if (next_listed == listed.size()) return KI_STATUS_BAD_ARGUMENT;   // nothing tells this argument's type
      taker = static_cast<int>(listed[next_listed++]);
    }
    conversions[taker].position = position;
    order += conversions[taker].piece;
    order += kPieceEnd;
  }
  for (Conversion &c : conversions)   // later conversions of a number share its argument
    if (c.number >= 1) c.position = conversions[slot[c.number]].position;
  return 0;
}

KtStatus pf_format(std::string &out, const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return KI_STATUS_BAD_ARGUMENT;
  out.assign(static_cast<size_t>(n) + 1, '\0');
  if (std::vsnprintf(out.data(), out.size(), format, args) < 0) return KI_STATUS_BAD_ARGUMENT;
  out.resize(static_cast<size_t>(n));
  return 0;
}

KtStatus pf_ext(std::string &result, const char *format, va_list args) {
  std::vector<Item> items;
  std::vector<Conversion> conversions;
  bool numbered = false;
  KtStatus status = pf_parse(format, items, conversions, numbered);
  if (status) return status;
  if (!numbered) return pf_format(result, format, args);
  std::string order, printed;
  if ((status = pf_positions(conversions, order)) != 0) return status;
  if ((status = pf_format(printed, order.c_str(), args)) != 0) return status;
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t end; (end = printed.find(kPieceEnd, start)) != std::string::npos; start = end + 1)
    pieces.push_back(printed.substr(start, end - start));
  for (const Item &item : items) {
    if (item.conversion < 0) {
      result += item.text;
      continue;
    }
    const Conversion &c = conversions[item.conversion];
    if (c.number == 0) continue;
    if (c.position == 0 || c.position > pieces.size()) return KI_STATUS_INVALID;   // an argument held code 2
    result += pieces[c.position - 1];
  }
  return 0;
}

// The byte table the output is written for; null for the wide encoding.
const KtGStringFuncs *pf_table() noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t) t = KvGStringGetFuncs(KI_GSTRING_ASCII);
  return t && t->encoding != KI_GSTRING_WIDE ? t : nullptr;
}

}  // namespace

KtStatus kv_sn_string_ext_vsprintf(KtGString out, size_t size, const char *format,
                                   va_list args) noexcept {
  if (!out || !format || size == 0) return KI_STATUS_BAD_ARGUMENT;
  const KtGStringFuncs *t = pf_table();
  if (!t) return KI_STATUS_NOT_SUPPORTED;
  try {
    std::string result;
    KtStatus status = pf_ext(result, format, args);
    if (status) return status;
    return kv_sn_string_copy_bounded(t, out, size, result.c_str());
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
}

KtStatus kv_sn_string_ext_sprintf(KtGString out, size_t size, const char *format, ...) noexcept {
  va_list args;
  va_start(args, format);
  KtStatus status = kv_sn_string_ext_vsprintf(out, size, format, args);
  va_end(args);
  return status;
}

KtStatus kv_sn_string_sprintf(KtGString out, size_t size, const char *format, ...) noexcept {
  if (!out || !format || size == 0) return KI_STATUS_BAD_ARGUMENT;
  const KtGStringFuncs *t = pf_table();
  if (!t) return KI_STATUS_NOT_SUPPORTED;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0) return KI_STATUS_BAD_ARGUMENT;
  // vsnprintf cuts at a byte; take back a UTF-8 character it split.
  if (static_cast<size_t>(n) >= size) return kv_sn_string_copy_bounded(t, out, size, out);
  return 0;
}
