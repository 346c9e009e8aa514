/*
** Text output shared by the scene exporters (the script and VRML
** writers): one text to a caller's stream or, without one, to the image
** driver's text output; numbers formatted in the C locale whatever the
** process locale (so a comma never stands for the decimal point); and
** quoted strings escaped so that outside text (names from scene files)
** cannot end the string it is written in. One file at a time from one
** thread, as the writers are. C++ only; included by the exporters.
*/
#ifndef KV_EX_EXPORT_TEXT_H
#define KV_EX_EXPORT_TEXT_H

#include <cstdio>
#include <string>

#include "ki/status.h"
#include "ki/types.h"

// Writes text to stream with fputs (0), or without a stream through
// KiDriverTextOutput and answers its status.
KtStatus kv_ex_output(FILE *stream, const char *text) noexcept;

// Appends printf text in the C locale to line.
void kv_ex_append(std::string &line, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

// How a quoted text escapes: a script escapes `"` and `\` with a
// backslash (as a shell-like reader takes them); VRML 1.0 escapes `"` alone
// and reads every other backslash as itself, so there a text that ends in
// a backslash cannot be written (it would escape the closing quote).
enum class KvExQuoting { kQuoteAndBackslash, kQuoteOnly };

// Appends text between double quotes, escaped as `quoting` says. A text
// with a control character (a line end among them), or one it cannot
// write, is refused: nothing is appended, diagnostic `message` of `module`
// names it and the answer is KI_STATUS_BAD_ARGUMENT.
KtStatus kv_ex_append_quoted(std::string &line, const char *text, KtNat32 module, KtInt32 message,
                             KvExQuoting quoting = KvExQuoting::kQuoteAndBackslash) noexcept;

#endif
