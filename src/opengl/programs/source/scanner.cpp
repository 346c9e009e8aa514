/*
** The Cg and GLSL tokenizers the obfuscator reads its texts with. They
** keep what a token needs to be written back (names, values, strings,
** preprocessor words), take swizzles after names, brackets and numbers so
** that swizzle letters are never renamed, and flag the tokens of a
** preprocessor line.
** ASCII classes on unsigned bytes, no locale: bytes from 0x80 up are
** single-character tokens. Names, digit runs and raw lines are read whole
** whatever their length. Two dots are two '.' tokens (ending the scan there
** would hand a truncated program to the driver). The text is NUL-ended and
** never read past its NUL.
*/
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "opengl/programs/source/gpu_source.h"

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word(int c) { return is_letter(c) || is_digit(c) || c == '_'; }
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
int hex_digit(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int peek(const KtGLScanner *s, size_t ahead = 0) {
  for (size_t i = 0; i < ahead; ++i)
    if (!s->position[i]) return 0;  // never past the NUL
  return static_cast<unsigned char>(s->position[ahead]);
}

// Step 2's single characters: everything but quote, '#', ')', '.', '/',
// digits, letters, ']' and '_', which start longer tokens.
bool is_single(int c) { return !(c == '"' || c == '#' || c == ')' || c == '.' || c == '/' || c == ']' || is_word(c)); }

size_t run_of(const char *p, const char *set, size_t most) {
  size_t n = 0;
  while (n < most && p[n] && std::strchr(set, p[n])) ++n;
  return n;
}

// Length of the swizzle letters at p (after the '.'), 0 when none.
size_t swizzle_letters(const char *p, KtNat32 language) {
  size_t n = 0;
  if (language == KV_GL_LANGUAGE_CG) {
    if (!std::strncmp(p, "length", 6)) n = 6;
    else if (p[0] == '_') {
      for (int group = 0; group < 4; ++group) {
        const char *g = p + n;
        if (g[0] == '_' && g[1] == 'm' && g[2] >= '0' && g[2] <= '3' && g[3] >= '0' && g[3] <= '3') n += 4;
        else if (g[0] == '_' && g[1] >= '1' && g[1] <= '4' && g[2] >= '1' && g[2] <= '4') n += 3;
        else break;
      }
    } else {
      for (const char *set : {"rgba", "xyzw", "st"}) {
        n = run_of(p, set, std::strlen(set) == 2 ? 2 : 4);
        if (n) break;
      }
    }
  } else {
    for (const char *set : {"rgba", "stpq", "xyzw"}) {
      n = run_of(p, set, 3);
      if (n) break;
    }
  }
  return n && !is_word(static_cast<unsigned char>(p[n])) ? n : 0;
}

// A swizzle at the current position: blanks, '.', blanks, letters; a line
// feed anywhere means none. Read, text gets ".letters"; else the position
// stays.
bool read_swizzle(KtGLScanner *s, std::string &text) {
  const char *p = s->position;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  if (*p != '.') return false;
  ++p;
  while (is_blank(static_cast<unsigned char>(*p))) ++p;
  const size_t n = swizzle_letters(p, s->language);
  if (!n) return false;
  text.append(".").append(p, n);
  s->position = p + n;
  return true;
}

KtStatus set_text(KtGLToken *t, const std::string &text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  std::free(t->text);
  t->text = copy;
  return KI_STATUS_OK;
}

// The per-language forms, as the tokenizers name them; the language's own
// letters come from the scanner.
bool gl_cg_scanner_get_swizzle(KtGLScanner *s, std::string &text) { return read_swizzle(s, text); }
bool gl_gl_scanner_get_swizzle(KtGLScanner *s, std::string &text) { return read_swizzle(s, text); }
bool get_swizzle(KtGLScanner *s, std::string &text) {
  return s->language == KV_GL_LANGUAGE_CG ? gl_cg_scanner_get_swizzle(s, text) : gl_gl_scanner_get_swizzle(s, text);
}

// After the digits (and a '.') of a floating constant: fraction, exponent,
// suffix, swizzle.
KtStatus read_float(KtGLScanner *s, KtGLToken *t, std::string &digits) {
  kv_gl_scanner_mark_pos(s, 1);
  if (peek(s) == '.') {
    digits += '.';
    s->position++;
    while (is_digit(peek(s))) digits += char(*s->position++);
  }
  if (peek(s) == 'e' || peek(s) == 'E') {
    size_t at = 1;
    std::string exponent = "e";
    if (peek(s, 1) == '+' || peek(s, 1) == '-') exponent += char(peek(s, at++));
    if (!is_digit(peek(s, at))) {
      kv_gl_scanner_restore_pos(s, 1);
      return KV_GL_STATUS_MALFORMED;
    }
    while (is_digit(peek(s, at))) exponent += char(peek(s, at++));
    s->position += at;
    digits += exponent;
  }
  double v = 0;
  if (!digits.empty() && digits != ".") {
    const std::string text = digits[0] == '.' ? "0" + digits : digits;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // Out of range (past the largest double, or below the least) would
    // change the constant: refused, like a malformed one.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return KV_GL_STATUS_MALFORMED;
  }
  t->value.real = v;
  t->kind = KV_GL_TOKEN_FLOAT;
  const int c = peek(s);
  if (c == 'f') t->kind = KV_GL_TOKEN_FLOAT_F;
  else if (s->language == KV_GL_LANGUAGE_CG && c == 'h') t->kind = KV_GL_TOKEN_FLOAT_H;
  else if (s->language == KV_GL_LANGUAGE_CG && c == 'x') t->kind = KV_GL_TOKEN_FLOAT_X;
  if (t->kind != KV_GL_TOKEN_FLOAT) s->position++;
  std::string swizzle;
  if (get_swizzle(s, swizzle)) return set_text(t, swizzle);
  return KI_STATUS_OK;
}

KtStatus gl_cg_scanner_get_float(KtGLScanner *s, KtGLToken *t, std::string &digits) { return read_float(s, t, digits); }
KtStatus gl_gl_scanner_get_float(KtGLScanner *s, KtGLToken *t, std::string &digits) { return read_float(s, t, digits); }
KtStatus get_float(KtGLScanner *s, KtGLToken *t, std::string &digits) {
  return s->language == KV_GL_LANGUAGE_CG ? gl_cg_scanner_get_float(s, t, digits) : gl_gl_scanner_get_float(s, t, digits);
}

KtStatus get_number(KtGLScanner *s, KtGLToken *t) {
  kv_gl_scanner_mark_pos(s, 0);
  KtNat32 value = 0;
  if (peek(s) == '0' && (peek(s, 1) == 'x' || peek(s, 1) == 'X')) {
    s->position += 2;
    if (hex_digit(peek(s)) < 0) return KV_GL_STATUS_MALFORMED;
    for (int d; (d = hex_digit(peek(s))) >= 0; s->position++) {
      if (value >= 0x10000000u) return KV_GL_STATUS_MALFORMED;
      value = value * 16 + KtNat32(d);
    }
  } else {
    // The whole run first: "017.5" is the float 17.5, not 15 and then .5.
    std::string digits;
    const char *p = s->position;
    while (is_digit(static_cast<unsigned char>(*p))) digits += *p++;
    const char after = *p;
    if (after == '.' || after == 'e' || after == 'E' || after == 'f' || after == 'h' || after == 'x') {
      s->position = p;
      const size_t zeros = digits.find_first_not_of('0');
      digits.erase(0, zeros == std::string::npos ? digits.size() : zeros);
      return get_float(s, t, digits);
    }
    if (digits.size() > 1 && digits[0] == '0' && digits[1] <= '7') {
      for (size_t i = 1; i < digits.size(); ++i) {
        // 8 or 9 in an octal run is no constant of either language.
        if (digits[i] > '7' || value > 0x1FFFFFFFu) return KV_GL_STATUS_MALFORMED;
        value = value * 8 + KtNat32(digits[i] - '0');
      }
    } else {
      for (char d : digits) {
        if (value > (2147483647u - KtNat32(d - '0')) / 10) return KV_GL_STATUS_MALFORMED;
        value = value * 10 + KtNat32(d - '0');
      }
    }
    s->position = p;
  }
  t->kind = KV_GL_TOKEN_INTEGER;
  t->value.integer = static_cast<KtInt32>(value);
  std::string swizzle;
  if (get_swizzle(s, swizzle)) return set_text(t, swizzle);
  return KI_STATUS_OK;
}

KtStatus get_token(KtGLScanner *s, KtGLToken *t) {
  if (!s || !t || !s->position) return KI_STATUS_ERROR_NOT_SUPPORTED;
  std::free(t->text);
  t->text = nullptr;
  t->value.real = 0;
  t->value.integer = 0;
  t->spaced = s->after_line_feed;
  s->after_line_feed = 0;
  try {
    for (;;) {
      while (is_blank(peek(s))) {
        s->position++;
        t->spaced = 1;
      }
      const int c = peek(s);
      if (c == 0) {
        t->kind = KV_GL_TOKEN_END;
        return KI_STATUS_OK;
      }
      if (c == '\n') {
        s->position++;
        s->in_directive = 0;
        s->after_line_feed = 1;
        t->kind = '\n';
        t->value.integer = '\n';
        return KI_STATUS_OK;
      }
      if (is_single(c) || (c == '.' && !is_digit(peek(s, 1))) || (c == '/' && peek(s, 1) != '/' && peek(s, 1) != '*') ||
          (c == '#' && !is_word(peek(s, 1)))) {
        s->position++;
        t->kind = KtNat16(c);
        t->value.integer = c;
        return KI_STATUS_OK;
      }
      std::string text;
      switch (c) {
        case '"':
          for (s->position++;;) {
            int d = peek(s);
            const bool escaped = d == '\\';
            if (escaped) {
              s->position++;
              d = peek(s);
            }
            if (d == 0 || d == '\n') return KV_GL_STATUS_MALFORMED;
            s->position++;
            if (d == '"' && !escaped) break;
            text += char(d);
          }
          t->kind = KV_GL_TOKEN_STRING;
          return set_text(t, text);
        case '#': {
          const char *p = s->position + 1;
          while (is_word(static_cast<unsigned char>(*p))) ++p;
          text.assign(s->position, p);
          const bool raw = text == "#error" || text == "#line" || (s->language == KV_GL_LANGUAGE_GLSL && text == "#pragma");
          if (raw) {
            while (*p && *p != '\n') ++p;
            text.assign(s->position, p);
          }
          s->position = p;
          s->in_directive = 1;
          t->kind = raw ? KV_GL_TOKEN_RAW : KV_GL_TOKEN_DIRECTIVE;
          return set_text(t, text);
        }
        case ')':
        case ']':
          text = char(c);
          s->position++;
          kv_gl_scanner_mark_pos(s, 0);
          get_swizzle(s, text);
          t->kind = KV_GL_TOKEN_RAW;
          return set_text(t, text);
        case '.':
          return get_float(s, t, text);  // a digit follows
        case '/':
          if (peek(s, 1) == '/') {
            while (*s->position && *s->position != '\n') s->position++;
            if (!*s->position) {
              t->kind = KV_GL_TOKEN_END;
              return KI_STATUS_OK;
            }
            continue;  // the line feed is the next token
          } else {
            const char *close = std::strstr(s->position + 2, "*/");
            if (!close) return KV_GL_STATUS_MALFORMED;
            const bool lines = std::memchr(s->position + 2, '\n', size_t(close - s->position - 2)) != nullptr;
            s->position = close + 2;
            // Inside a directive the comment is a blank, as the preprocessor
            // sees it: a line feed there would cut the directive.
            t->spaced = 1;
            if (lines && !s->in_directive) {
              s->after_line_feed = 1;
              t->kind = '\n';
              t->value.integer = '\n';
              return KI_STATUS_OK;
            }
            continue;
          }
        default:
          if (is_digit(c)) return get_number(s, t);
          // a letter or '_'
          {
            const char *p = s->position;
            while (is_word(static_cast<unsigned char>(*p))) ++p;
            text.assign(s->position, p);
            s->position = p;
            kv_gl_scanner_mark_pos(s, 0);
            t->kind = get_swizzle(s, text) ? KV_GL_TOKEN_SWIZZLED : KV_GL_TOKEN_IDENT;
            return set_text(t, text);
          }
      }
    }
  } catch (const std::bad_alloc &) {
    return KI_STATUS_FATAL_NO_MEMORY;
  }
}

}  // namespace

int kv_gl_scanner_getch(KtGLScanner *s) noexcept {
  if (!s || !s->position || !*s->position) return 0;  // the NUL reads as 0 and is never passed
  return static_cast<unsigned char>(*s->position++);
}

void kv_gl_scanner_ungetch(KtGLScanner *s) noexcept {
  if (s && s->position && s->position > s->text) s->position--;
}

void kv_gl_scanner_mark_pos(KtGLScanner *s, int slot) noexcept {
  if (s && s->saved && slot >= 0 && slot < 4) s->saved[slot] = s->position;
}

void kv_gl_scanner_restore_pos(KtGLScanner *s, int slot) noexcept {
  if (s && s->saved && slot >= 0 && slot < 4 && s->saved[slot]) s->position = s->saved[slot];
}

void kv_gl_scanner_destroy_pos(KtGLScanner *s) noexcept {
  if (!s) return;
  std::free(s->saved);
  s->saved = nullptr;
}

KtStatus kv_gl_cg_scanner_get_token(KtGLScanner *s, KtGLToken *t) noexcept {
  return get_token(s, t);
}

KtStatus kv_gl_gl_scanner_get_token(KtGLScanner *s, KtGLToken *t) noexcept {
  return get_token(s, t);
}

KtStatus kv_gl_scanner_create(KtGLScanner **out, KtNat32 language) noexcept {
  if (!out || language > KV_GL_LANGUAGE_GLSL) return KI_STATUS_ERROR_NOT_SUPPORTED;
  auto *s = static_cast<KtGLScanner *>(std::calloc(1, sizeof(KtGLScanner)));
  const char **saved = static_cast<const char **>(std::calloc(4, sizeof(const char *)));
  if (!s || !saved) {
    std::free(s);
    std::free(saved);
    *out = nullptr;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  s->language = language;
  s->get_token = language == KV_GL_LANGUAGE_CG ? kv_gl_cg_scanner_get_token : kv_gl_gl_scanner_get_token;
  s->getch = kv_gl_scanner_getch;
  s->ungetch = kv_gl_scanner_ungetch;
  s->saved = saved;
  s->mark = kv_gl_scanner_mark_pos;
  s->restore = kv_gl_scanner_restore_pos;
  s->destroy_positions = kv_gl_scanner_destroy_pos;
  *out = s;
  return KI_STATUS_OK;
}

KtStatus kv_gl_scanner_destroy(KtGLScanner *s) noexcept {
  if (!s) return KI_STATUS_ERROR_NOT_SUPPORTED;
  s->destroy_positions(s);
  std::free(s);
  return KI_STATUS_OK;
}

KtStatus kv_gl_scanner_set_scan_str(KtGLScanner *s, const char *text) noexcept {
  if (!s || !text) return KI_STATUS_ERROR_NOT_SUPPORTED;
  s->text = s->position = text;
  s->in_directive = s->after_line_feed = 0;
  return KI_STATUS_OK;
}

KtStatus kv_gl_scanner_reset(KtGLScanner *s) noexcept {
  if (!s || !s->text) return KI_STATUS_ERROR_NOT_SUPPORTED;
  s->position = s->text;
  s->in_directive = s->after_line_feed = 0;
  return KI_STATUS_OK;
}

KtStatus kv_gl_token_create(KtGLToken **out) noexcept {
  if (!out) return KI_STATUS_ERROR_NOT_SUPPORTED;
  *out = static_cast<KtGLToken *>(std::calloc(1, sizeof(KtGLToken)));
  return *out ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_gl_token_destroy(KtGLToken *t) noexcept {
  if (!t) return KI_STATUS_ERROR_NOT_SUPPORTED;
  std::free(t->text);
  std::free(t);
  return KI_STATUS_OK;
}

KtStatus kv_gl_token_assign_ident(KtGLToken *t, const char *text, KtNat16 kind) noexcept {
  if (!t || !text) return KI_STATUS_ERROR_NOT_SUPPORTED;
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (!copy) return KI_STATUS_FATAL_NO_MEMORY;
  std::memcpy(copy, text, n);
  std::free(t->text);
  t->text = copy;
  t->kind = kind;
  return KI_STATUS_OK;
}
