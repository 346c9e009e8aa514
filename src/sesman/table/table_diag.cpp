/*
** The shader table's diagnostics: one text with a prefix by kind (debug,
** plain, warning, error) sent as session notification 54, and the entry
** and argument forms built on it. Texts are formatted with bounded
** snprintf from this module's own formats; text that comes from a table
** file (names, words) is only ever an argument, never a format. A text
** longer than the notification buffer is cut.
*/
#include <cstdarg>
#include <cstdio>

#include "ki/session.h"
#include "sesman/table/table_private.h"

namespace {

constexpr size_t kTextBytes = 12288;
const char *const kPrefix[] = {"Debug: ", "", "Warning: ", "Error: "};

}  // namespace

KtStatus sn_shade_issue_diag(KtNat32 kind, const char *text) noexcept {
  if (kind > KV_SN_SHADE_ERROR) return KI_STATUS_BAD_ARGUMENT;
  static thread_local char buffer[kTextBytes];
  // The count is read so the compiler knows a cut text is meant.
  if (std::snprintf(buffer, sizeof buffer, "%s%s", kPrefix[kind], text ? text : "") < 0) buffer[0] = '\0';
  KiSessionNotify(nullptr, kind, KV_SN_NOTIFY_SHADE_DIAG, nullptr, buffer);
  return kind == KV_SN_SHADE_ERROR ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
}

KtStatus sn_shade_issue_diagf(KtNat32 kind, const char *format, ...) noexcept {
  static thread_local char text[kTextBytes];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return sn_shade_issue_diag(kind, text);
}

KtStatus sn_shade_entry_diag(KtNat32 kind, KtNat32 index, const char *text) noexcept {
  return sn_shade_issue_diagf(kind, "Reading shader table entry for %u: (%s)\n", unsigned(index), text ? text : "");
}

namespace {

KtStatus ArgDiag(KtNat32 kind, const KtShaderTableEntry *shader, KtShaderTableEntry *argument, const char *name,
                 const char *reason) {
  const char *arg_name = argument && argument->name ? argument->name : name ? name : "<Unknown>";
  const KtNat32 index = argument ? argument->index : shader ? shader->index : 0;
  if (argument) argument->flags |= KI_SHADER_TABLE_DISABLED;
  sn_shade_issue_diagf(kind, "Shader \"%s\": (%u): Arg = \"%s\"\n   %s\n", shader && shader->name ? shader->name : "",
                       unsigned(index), arg_name, reason ? reason : "");
  return kind == KV_SN_SHADE_ERROR ? KI_STATUS_FAIL : KI_STATUS_OK;
}

}  // namespace

KtStatus sn_shade_arg_error(KtShaderTable *, const KtShaderTableEntry *shader, KtShaderTableEntry *argument,
                            const char *name, const char *reason) noexcept {
  return ArgDiag(KV_SN_SHADE_ERROR, shader, argument, name, reason);
}

KtStatus sn_shade_arg_warning(KtShaderTable *, const KtShaderTableEntry *shader, KtShaderTableEntry *argument,
                              const char *name, const char *reason) noexcept {
  return ArgDiag(KV_SN_SHADE_WARNING, shader, argument, name, reason);
}
