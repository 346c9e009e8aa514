/*
** Number text for generated GPU programs. std::to_chars knows no locale,
** so a render thread and Qt's setlocale(LC_ALL, "") never change a literal;
** the shortest round-trip form keeps 1e-20 and 3.4e38 exact where a fixed
** "%.16f" would lose or bloat them.
*/
#include "opengl/programs/source/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

template <typename Real>
KtStatus real_text(Real v, char (&out)[KV_GL_NUMBER_TEXT_SIZE], size_t *length) noexcept {
  out[0] = 0;
  if (length) *length = 0;
  if (!std::isfinite(v)) return KV_GL_STATUS_MALFORMED;
  auto r = std::to_chars(out, out + KV_GL_NUMBER_TEXT_SIZE - 3, v);
  if (r.ec != std::errc()) return KV_GL_STATUS_MALFORMED;  // cannot happen: 24 characters at most
  if (!std::memchr(out, '.', size_t(r.ptr - out)) && !std::memchr(out, 'e', size_t(r.ptr - out))) {
    *r.ptr++ = '.';  // an integral value still reads as a floating constant
    *r.ptr++ = '0';
  }
  *r.ptr = 0;
  if (length) *length = size_t(r.ptr - out);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_gl_real_text(double v, char (&out)[KV_GL_NUMBER_TEXT_SIZE], size_t *length) noexcept {
  return real_text(v, out, length);
}

KtStatus kv_gl_real_text(float v, char (&out)[KV_GL_NUMBER_TEXT_SIZE], size_t *length) noexcept {
  return real_text(v, out, length);
}
