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

// Appends text between double quotes with `"` and `\` escaped by a
// backslash. A text with a control character (a line end among them) is
// refused: nothing is appended, diagnostic `message` of `module` names it
// and the answer is KI_STATUS_BAD_ARGUMENT.
KtStatus kv_ex_append_quoted(std::string &line, const char *text, KtNat32 module, KtInt32 message) noexcept;

#endif
