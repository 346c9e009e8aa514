/*
** Version words: the engine's current version, conversion of older
** encodings, the long banner text and the short text that parses back, and
** the table of named versions that archive schemas enumerate.
**
** Pure functions over one 32-bit word. The two text calls write into one
** 64-character buffer per thread; a text is valid until the next text call
** on that thread. Parsing accepts at most four numeric fields and one kind
** letter; the build field of a text is limited to 15 (the word holds 255).
*/
#include "ki/version.h"

#include <cstdio>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "system/values/values_private.h"

namespace {

constexpr size_t kTextSize = KI_VERSION_TEXT_SIZE;
thread_local char version_text[kTextSize];

constexpr const char *kProduct = "KERO";
constexpr const char *kKindWords[4] = {"dev", "alpha", "beta", "release"};
constexpr char kKindLetters[4] = {'d', 'a', 'b', 'r'};

constexpr KtEnumerationValue kNamedVersions[KI_VERSION_NAME_COUNT + 1] = {
    {"KI_VERSION_NONE", KI_VERSION_NONE},
    {"KI_VERSION_KERO56", KI_VERSION_KERO56},
    {"KI_VERSION_KERO561", KI_VERSION_KERO561},
    {"KI_VERSION_KERO562", KI_VERSION_KERO562},
    {"KI_VERSION_KERO563", KI_VERSION_KERO563},
    {"KI_VERSION_KERO564", KI_VERSION_KERO564},
    {"KI_VERSION_KERO565", KI_VERSION_KERO565},
    {"KI_VERSION_KERO566", KI_VERSION_KERO566},
    {"KI_VERSION_KERO567", KI_VERSION_KERO567},
    {"KI_VERSION_KERO568", KI_VERSION_KERO568},
    {"KI_VERSION_KERO569", KI_VERSION_KERO569},
    {"KI_VERSION_KERO60_DEV", KI_VERSION_KERO60_DEV},
    {"KI_VERSION_KERO60", KI_VERSION_KERO60},
    {"KI_VERSION_KERO601", KI_VERSION_KERO601},
    {"KI_VERSION_KERO65_DEV", KI_VERSION_KERO65_DEV},
    {"KI_VERSION_KERO65", KI_VERSION_KERO65},
    {"KI_VERSION_KERO651", KI_VERSION_KERO651},
    {"KI_VERSION_KERO66", KI_VERSION_KERO66},
    {"KI_VERSION_KERO70_DEV", KI_VERSION_KERO70_DEV},
    {"KI_VERSION_KERO70", KI_VERSION_KERO70},
    {"KI_VERSION_KERO71_DEV", KI_VERSION_KERO71_DEV},
    {"KI_VERSION_KERO71", KI_VERSION_KERO71},
    {"KI_VERSION_KERO72_DEV", KI_VERSION_KERO72_DEV},
    {"KI_VERSION_KERO72", KI_VERSION_KERO72},
    {"KI_VERSION_KERO73_DEV", KI_VERSION_KERO73_DEV},
    {"KI_VERSION_KERO73", KI_VERSION_KERO73},
    {"KI_VERSION_KERO74_DEV", KI_VERSION_KERO74_DEV},
    {"KI_VERSION_KERO74", KI_VERSION_KERO74},
    {"KI_VERSION_KERO75_DEV", KI_VERSION_KERO75_DEV},
    {"KI_VERSION_KERO75", KI_VERSION_KERO75},
    {"KI_VERSION_KERO76_DEV", KI_VERSION_KERO76_DEV},
    {"KI_VERSION_KERO76", KI_VERSION_KERO76},
    {"KI_VERSION_KERO77_DEV", KI_VERSION_KERO77_DEV},
    {"KI_VERSION_KERO77", KI_VERSION_KERO77},
    {"KI_VERSION_KERO78_DEV", KI_VERSION_KERO78_DEV},
    {"KI_VERSION_KERO78", KI_VERSION_KERO78},
    {"KI_VERSION_KERO80_DEV", KI_VERSION_KERO80_DEV},
    {"KI_VERSION_KERO80", KI_VERSION_KERO80},
    {nullptr, 0},
};

bool word_is_valid(KtVersion w) { return w != 0 && (w & KI_VERSION_MARKS) == 0; }

void report_text(KtInt32 number, const char *text, const char *rest) {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_SYSTEM);
  KiDiagnosticString(text);
  KiDiagnosticString(rest);
  KiDiagnosticEnd();
}

void report_field(const char *text, KtInt32 field) {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_VERSION_FIELD_RANGE, KI_MODULE_SYSTEM);
  KiDiagnosticString(text);
  KiDiagnosticInt32(field);
  KiDiagnosticEnd();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

KtVersion KiVersionCurrent(void) noexcept { return KI_VERSION_CURRENT; }

KtVersion KiVersionConvert(KtVersion w) noexcept {
  if (w == 0) return 0;  // "no version" stays no version
  if (w <= 210)          // old decimal number, e.g. 210 is 2.1
    return KI_VERSION_MAKE(w / 100, (w % 100) / 10, w % 10, KI_VERSION_KIND_RELEASE, 0);
  if (KI_VERSION_MAJOR(w) > 5) return w;
  // Old layout: low 16 bits held patch (0-3), kind (4-7) and build (8-15).
  return (w & 0xFFFF0000u) | ((w & 0xFu) << 12) | (((w >> 4) & 0xFu) << 8) | ((w >> 8) & 0xFFu);
}

const char *KiVersionString(KtVersion w) noexcept {
  char *out = version_text;
  if (w == 0) return std::strcpy(out, "unknown");
  switch (w & KI_VERSION_MARKS) {
    case KI_VERSION_MARK_INVALID: return std::strcpy(out, "invalid");
    case KI_VERSION_MARK_INCOMPATIBLE: return std::strcpy(out, "incompatible");
    case KI_VERSION_MARK_UNKNOWN: return std::strcpy(out, "unknown");
    default: break;
  }
  int n = std::snprintf(out, kTextSize, "%s %u.%u", kProduct, KI_VERSION_MAJOR(w), KI_VERSION_MINOR(w));
  if (KI_VERSION_PATCH(w) != 0)
    n += std::snprintf(out + n, kTextSize - n, ".%u", KI_VERSION_PATCH(w));
  const char *kind = kKindWords[KI_VERSION_KIND(w) & 3u];
  if (KI_VERSION_BUILD(w) != 0)
    std::snprintf(out + n, kTextSize - n, " (%s, build %u)", kind, KI_VERSION_BUILD(w));
  else
    std::snprintf(out + n, kTextSize - n, " (%s)", kind);
  return out;
}

KtStatus KiVersionToString(KtVersion w, KtString *text) noexcept {
  if (!text) {
    KiDiagnosticBegin(KI_STATUS_OK, KV_SS_MSG_VERSION_NULL_TEXT, KI_MODULE_SYSTEM);
    KiDiagnosticEnd();
    return KI_STATUS_OK;
  }
  char *out = version_text;
  *text = out;
  if (!word_is_valid(w)) {
    out[0] = '\0';
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_VERSION_INVALID_WORD, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(w);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  const unsigned patch = KI_VERSION_PATCH(w), build = KI_VERSION_BUILD(w);
  int n = std::snprintf(out, kTextSize, "%u.%u", KI_VERSION_MAJOR(w), KI_VERSION_MINOR(w));
  if (patch != 0 || build != 0) n += std::snprintf(out + n, kTextSize - n, ".%u", patch);
  if (build != 0) n += std::snprintf(out + n, kTextSize - n, ".%u", build);
  // Valid words have the marks clear, so the kind is 0-3.
  out[n] = kKindLetters[KI_VERSION_KIND(w) & 3u];
  out[n + 1] = '\0';
  return KI_STATUS_OK;
}

KtStatus KiStringToVersion(const char *text, KtVersion *word) noexcept {
  if (!word) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_VERSION_NULL_WORD, KI_MODULE_SYSTEM);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  *word = 0;
  if (!text || !*text) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_VERSION_NO_TEXT, KI_MODULE_SYSTEM);
    KiDiagnosticString(text);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  static constexpr unsigned kLimits[4] = {255, 255, 15, 15};  // major, minor, patch, build
  unsigned fields[4] = {0, 0, 0, 0};
  const char *p = text;
  for (int f = 0;; ++f) {
    if (f == 4) {
      report_text(KV_SS_MSG_VERSION_TOO_MANY, text, p);
      return KI_STATUS_BAD_ARGUMENT;
    }
    if (!is_digit(*p)) {
      report_text(KV_SS_MSG_VERSION_SYNTAX, text, p);
      return KI_STATUS_BAD_ARGUMENT;
    }
    unsigned value = 0;
    for (; is_digit(*p); ++p)
      if (value <= kLimits[f]) value = value * 10 + unsigned(*p - '0');  // stops growing once over
    if (value > kLimits[f]) {
      report_field(text, f + 1);
      return KI_STATUS_BAD_ARGUMENT;
    }
    fields[f] = value;
    if (*p != '.') break;
    ++p;
  }
  unsigned kind = KI_VERSION_KIND_RELEASE;
  if (*p) {
    const char *letter = static_cast<const char *>(std::memchr(kKindLetters, *p, 4));
    if (!letter) {
      report_text(KV_SS_MSG_VERSION_SYNTAX, text, p);
      return KI_STATUS_BAD_ARGUMENT;
    }
    kind = unsigned(letter - kKindLetters);
    if (*++p) {
      report_text(KV_SS_MSG_VERSION_TRAILING, text, p);
      return KI_STATUS_BAD_ARGUMENT;
    }
  }
  *word = KI_VERSION_MAKE(fields[0], fields[1], fields[2], kind, fields[3]);
  return KI_STATUS_OK;
}

const KtEnumerationValue *KvVersionGetEnumerationValues(void) noexcept { return kNamedVersions; }
