/*
** The narrow/wide text functions, by the character type last given to
** Initialise (0 wide, 1 narrow). The conversion buffers are per thread.
*/
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/pelorin_impl.h"

namespace {
constexpr size_t kConversionSize = 1024;
}

int pel_strcmp(const void *a, const void *b) {
  if (!a || !b) return 0;
  switch (pel_char_type().load()) {
    case 0: return std::wcscmp(static_cast<const wchar_t *>(a), static_cast<const wchar_t *>(b)) == 0;
    case 1: return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    default: return 0;
  }
}

int pel_strlen(const void *s) {
  if (!s) return -1;
  switch (pel_char_type().load()) {
    case 0: return static_cast<int>(std::wcslen(static_cast<const wchar_t *>(s)));
    case 1: return static_cast<int>(std::strlen(static_cast<const char *>(s)));
    default: return -1;
  }
}

void *pel_strcat(const void *a, const void *b) {
  if (!a || !b) return nullptr;
  const int type = pel_char_type().load();
  if (type != 0 && type != 1) return nullptr;
  const size_t unit = type == 0 ? sizeof(wchar_t) : 1;
  const size_t la = static_cast<size_t>(pel_strlen(a)), lb = static_cast<size_t>(pel_strlen(b));
  char *joined = static_cast<char *>(std::calloc(la + lb + 1, unit));
  if (!joined) return nullptr;
  std::memcpy(joined, a, la * unit);
  std::memcpy(joined + la * unit, b, lb * unit);
  return joined;
}

void *pel_strcpy(const void *s) {
  static const char empty[sizeof(wchar_t)] = {};
  return s ? pel_strcat(s, empty) : nullptr;
}

wchar_t *pel_mbstowcs(const char *s) {
  thread_local wchar_t buffer[kConversionSize];
  if (!s) return nullptr;
  const size_t n = std::mbstowcs(buffer, s, kConversionSize);
  if (n == static_cast<size_t>(-1) || n >= kConversionSize) return nullptr;  // refused, never cut
  return buffer;
}

char *pel_wcstombs(const wchar_t *s) {
  thread_local char buffer[kConversionSize];
  if (!s) return nullptr;
  const size_t n = std::wcstombs(buffer, s, kConversionSize);
  if (n == static_cast<size_t>(-1) || n >= kConversionSize) return nullptr;
  return buffer;
}

void KVLog_OutputTextLineAndData(wchar_t *, unsigned long) {}
