// C++ only. The text of a number in generated GPU programs: C locale always
// (std::to_chars, never the process locale), the shortest text that reads
// back to the same value. Any thread may call. Used by the obfuscator and
// by every generator that writes literals.
#ifndef KV_GL_NUMBER_TEXT_H
#define KV_GL_NUMBER_TEXT_H

#include <cstddef>

#include "opengl/programs/source/gpu_source.h"

// Enough for any double's shortest text plus ".0" and a NUL.
constexpr size_t KV_GL_NUMBER_TEXT_SIZE = 40;

// v as the shortest round-trip text, always holding '.' or 'e' so that it
// reads as a floating constant; NaN and infinities are refused with
// KV_GL_STATUS_MALFORMED and leave out empty. *length excludes the NUL.
KtStatus kv_gl_real_text(double v, char (&out)[KV_GL_NUMBER_TEXT_SIZE], size_t *length) noexcept;
// The same for a single-precision value (shortest text that reads back to that float).
KtStatus kv_gl_real_text(float v, char (&out)[KV_GL_NUMBER_TEXT_SIZE], size_t *length) noexcept;

#endif
