/*
** The exporters' text output: see export_text.h.
*/
#include "imaging/exporters/text/export_text.h"

#include <cstdarg>
#include <cstring>

#include "imaging/filedrv/frame/byte_io.h"
#include "ki/diagnostics.h"
#include "ki/image.h"

// Lines are built piece by piece in a caller's string by the append functions and then sent whole
// through kv_ex_output. All are noexcept, so memory failures from std::string are caught here.
KtStatus kv_ex_output(FILE *stream, const char *text) noexcept {
  if (!stream) return KiDriverTextOutput(nullptr, text);
  std::fputs(text, stream);
  return KI_STATUS_OK;
}

void kv_ex_append(std::string &line, const char *format, ...) noexcept {
  char buffer[512];  // a number, or a triple of them: far below this
  va_list args;
  va_start(args, format);
  const size_t n = kv_fd_vformat(buffer, sizeof buffer, format, args);
  va_end(args);
  // A failed append leaves line as it was, since std::string::append has the strong guarantee.
  try {
    line.append(buffer, n);
  } catch (...) {
  }
}

KtStatus kv_ex_append_quoted(std::string &line, const char *text, KtNat32 module, KtInt32 message,
                             KvExQuoting quoting) noexcept {
  if (!text) text = "";
  const size_t n = std::strlen(text);
  bool writable = !(quoting == KvExQuoting::kQuoteOnly && n && text[n - 1] == '\\');
  // The cast lets bytes from 0x80 up, as in UTF-8 names, pass where char is signed.
  for (const char *c = text; *c && writable; ++c) writable = static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7F;
  if (!writable) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, message, module);
    KiDiagnosticString(text);
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;
  }
  try {
    line += '"';
    for (const char *c = text; *c; ++c) {
      // In both modes a"b becomes "a\"b"; a\b gets a second backslash under kQuoteAndBackslash
      // alone.
      if (*c == '"' || (*c == '\\' && quoting == KvExQuoting::kQuoteAndBackslash)) line += '\\';
      line += *c;
    }
    line += '"';
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}
