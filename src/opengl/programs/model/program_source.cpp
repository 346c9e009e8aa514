/*
** The text buffer of a description, which the source generators append
** to piece by piece: it grows by the smallest multiple of 2048 bytes that
** holds the next piece, stays NUL-terminated, and keeps its old text when
** it cannot grow. And the three line writers both generators use.
*/
#include <cstring>

#include "ki/memory.h"
#include "opengl/programs/program.h"

namespace {
constexpr size_t kStep = 2048;
size_t steps_for(size_t bytes) noexcept { return (bytes + kStep - 1) / kStep * kStep; }
}  // namespace

extern "C" KtStatus program_source_output(KtOpenGLProgramInfo *info, const char *text) noexcept {
  if (!info) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!text || !*text) return KI_STATUS_OK;
  const size_t n = std::strlen(text);
  if (!info->source || info->source_length + n + 1 >= info->source_capacity) {
    const size_t capacity = (info->source ? info->source_capacity : 0) + steps_for(n + 1);
    auto *grown = static_cast<char *>(info->source ? KiReallocate(info->source, capacity) : KiAllocate(capacity));
    if (!grown) return KI_REASON_NO_MEMORY;
    if (!info->source) grown[0] = '\0', info->source_length = info->source_end = 0;
    info->source = grown, info->source_capacity = capacity;
  }
  std::memcpy(info->source + info->source_length, text, n + 1);
  info->source_length += n;
  info->source_end = info->source_length;
  return KI_STATUS_OK;
}

extern "C" {

KtStatus output_global_var(KtOpenGLProgramInfo *info, const char *type, const char *name) noexcept {
  KtStatus s = program_source_output(info, type);
  s |= program_source_output(info, "  ");
  s |= program_source_output(info, name);
  return s | program_source_output(info, ";\n");
}

KtStatus init_global_var(KtOpenGLProgramInfo *info, const char *name, const char *value) noexcept {
  KtStatus s = program_source_output(info, "  ");
  s |= program_source_output(info, name);
  s |= program_source_output(info, " = ");
  s |= program_source_output(info, value);
  return s | program_source_output(info, ";\n");
}

KtStatus output_uniform_param(KtOpenGLProgramInfo *info, const char *type, const char *name) noexcept {
  KtStatus s = program_source_output(info, "\n         uniform ");
  s |= program_source_output(info, type);
  s |= program_source_output(info, "  ");
  return s | program_source_output(info, name);
}

}  // extern "C"

void kv_gl_program_sources_free(KtOpenGLProgram *p) noexcept {
  if (!p) return;
  for (KtOpenGLProgramInfo *i : {p->vertex, p->fragment}) {
    if (!i) continue;
    KiDeallocate(i->source);
    i->source = nullptr, i->source_capacity = i->source_length = i->source_end = 0;
  }
}
