// The Cg and GLSL tokenizers: each row a text, its language and the tokens
// it must give (kind, text, value), or the status it must fail with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opengl/programs/source/gpu_source.h"

namespace scanner_rows {

struct Tok {
  int kind;
  std::string text;  // "" for none
  double value;      // integer or real by kind
  int directive;
};

// Every token of text up to the end token, or the failing status.
KtStatus Scan(KtNat32 language, const std::string &text, std::vector<Tok> *out) {
  KtGLScanner *s = nullptr;
  KtGLToken *t = nullptr;
  EXPECT_EQ(kv_gl_scanner_create(&s, language), 0u);
  EXPECT_EQ(kv_gl_token_create(&t), 0u);
  EXPECT_EQ(kv_gl_scanner_set_scan_str(s, text.c_str()), 0u);
  KtStatus status = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    if ((status = s->get_token(s, t))) break;
    if (t->kind == KV_GL_TOKEN_END) break;
    const bool real = t->kind >= KV_GL_TOKEN_FLOAT_F && t->kind <= KV_GL_TOKEN_FLOAT;
    const bool integer = t->kind == KV_GL_TOKEN_INTEGER || t->kind < 256;
    out->push_back({t->kind, t->text ? t->text : "", real ? t->value.real : integer ? double(t->value.integer) : 0.0,
                    int(s->in_directive)});
  }
  kv_gl_token_destroy(t);
  kv_gl_scanner_destroy(s);
  return status;
}

constexpr KtNat32 Cg = KV_GL_LANGUAGE_CG, Gl = KV_GL_LANGUAGE_GLSL;
constexpr int Id = KV_GL_TOKEN_IDENT, Raw = KV_GL_TOKEN_RAW, Sw = KV_GL_TOKEN_SWIZZLED, Str = KV_GL_TOKEN_STRING,
              Int = KV_GL_TOKEN_INTEGER, Ff = KV_GL_TOKEN_FLOAT_F, Fh = KV_GL_TOKEN_FLOAT_H, Fl = KV_GL_TOKEN_FLOAT,
              Dir = KV_GL_TOKEN_DIRECTIVE;

struct Row {
  const char *what;
  KtNat32 language;
  std::string text;
  std::vector<Tok> tokens;
  KtStatus status = 0;
};

const std::string kLong(300, 'q');

const std::vector<Row> kRows = {
    {"a float with a swizzle (Cg)", Cg, "1.0.xxx", {{Fl, ".xxx", 1.0, 0}}},
    {"a float with a swizzle (GLSL)", Gl, "1.0.xxx", {{Fl, ".xxx", 1.0, 0}}},
    {"no four-letter swizzle in GLSL", Gl, "1.0.xxxx", {{Fl, "", 1.0, 0}, {'.', "", '.', 0}, {Id, "xxxx", 0, 0}}},
    {"four letters in Cg", Cg, "v.xyzw", {{Sw, "v.xyzw", 0, 0}}},
    {"bracket and swizzle are one raw token", Gl, "(a+b).xyz",
     {{'(', "", '(', 0}, {Id, "a", 0, 0}, {'+', "", '+', 0}, {Id, "b", 0, 0}, {Raw, ").xyz", 0, 0}}},
    {"a dot after a bracket without letters stays apart", Gl, "(a).q1",
     {{'(', "", '(', 0}, {Id, "a", 0, 0}, {Raw, ")", 0, 0}, {'.', "", '.', 0}, {Id, "q1", 0, 0}}},
    {"octal, decimal with a zero, hex", Gl, "017 08 0x1F", {{Int, "", 15, 0}, {Int, "", 8, 0}, {Int, "", 31, 0}}},
    {"exponents either case", Gl, "2.5e3 2.5E3 1e-2", {{Fl, "", 2500, 0}, {Fl, "", 2500, 0}, {Fl, "", 0.01, 0}}},
    {"suffixed Cg floats", Cg, "1f 2h .5", {{Ff, "", 1, 0}, {Fh, "", 2, 0}, {Fl, "", 0.5, 0}}},
    {"a leading-zero run with a point is decimal", Gl, "017.5", {{Fl, "", 17.5, 0}}},
    {"matrix swizzles (Cg)", Cg, "m._m00_m11 n._11_44", {{Sw, "m._m00_m11", 0, 0}, {Sw, "n._11_44", 0, 0}}},
    {"length is a Cg swizzle", Cg, "v . length", {{Sw, "v.length", 0, 0}}},
    {"a swizzle must end the word", Gl, "p.xyz2", {{Id, "p", 0, 0}, {'.', "", '.', 0}, {Id, "xyz2", 0, 0}}},
    {"no swizzle over a line feed", Gl, "p\n.x",
     {{Id, "p", 0, 0}, {'\n', "", '\n', 0}, {'.', "", '.', 0}, {Id, "x", 0, 0}}},
    {"multi-line block comment is one line feed", Gl, "a/* 1\n2\n */b", {{Id, "a", 0, 0}, {'\n', "", '\n', 0}, {Id, "b", 0, 0}}},
    {"one-line block comment is nothing", Gl, "a/* x */b", {{Id, "a", 0, 0}, {Id, "b", 0, 0}}},
    {"line comment ends in its line feed", Gl, "a // x\nb", {{Id, "a", 0, 0}, {'\n', "", '\n', 0}, {Id, "b", 0, 0}}},
    {"#define and its flagged line", Gl, "#define N 3\nx",
     {{Dir, "#define", 0, 1}, {Id, "N", 0, 1}, {Int, "", 3, 1}, {'\n', "", '\n', 0}, {Id, "x", 0, 0}}},
    {"#line is one raw token", Gl, "#line 12 3\nx", {{Raw, "#line 12 3", 0, 1}, {'\n', "", '\n', 0}, {Id, "x", 0, 0}}},
    {"#pragma raw in GLSL only", Cg, "#pragma x", {{Dir, "#pragma", 0, 1}, {Id, "x", 0, 1}}},
    {"#pragma raw in GLSL", Gl, "#pragma x", {{Raw, "#pragma x", 0, 1}}},
    {"a lone # is a character", Gl, "# x", {{'#', "", '#', 0}, {Id, "x", 0, 0}}},
    {"the largest decimal", Gl, "2147483647", {{Int, "", 2147483647.0, 0}}},
    {"one past it", Gl, "2147483648", {}, KV_GL_STATUS_MALFORMED},
    {"eight hex digits, not nine", Gl, "0xFFFFFFFF 0x100000000", {}, KV_GL_STATUS_MALFORMED},
    {"hex without digits", Gl, "0x", {}, KV_GL_STATUS_MALFORMED},
    {"octal with an 8", Gl, "018", {}, KV_GL_STATUS_MALFORMED},
    {"exponent without digits", Gl, "1.0e+", {}, KV_GL_STATUS_MALFORMED},
    {"a float past the largest double", Gl, "1e999", {}, KV_GL_STATUS_MALFORMED},
    {"unclosed comment", Gl, "a /* b", {}, KV_GL_STATUS_MALFORMED},
    {"string with escapes", Cg, "\"a\\\"b\\\\\"", {{Str, "a\"b\\", 0, 0}}},
    {"string cut by a line feed", Cg, "\"ab\n\"", {}, KV_GL_STATUS_MALFORMED},
    {"string cut after a backslash", Cg, "\"ab\\", {}, KV_GL_STATUS_MALFORMED},
    {"two operators stay two tokens", Gl, "a - -b", {{Id, "a", 0, 0}, {'-', "", '-', 0}, {'-', "", '-', 0}, {Id, "b", 0, 0}}},
    {"two dots are two tokens, the rest still read", Gl, "a..b",
     {{Id, "a", 0, 0}, {'.', "", '.', 0}, {'.', "", '.', 0}, {Id, "b", 0, 0}}},
    {"a 300-character name whole", Gl, kLong + " x", {{Id, kLong, 0, 0}, {Id, "x", 0, 0}}},
    {"bytes from 0x80 are characters", Gl, "a\xC3\xA9", {{Id, "a", 0, 0}, {0xC3, "", 0xC3, 0}, {0xA9, "", 0xA9, 0}}},
};

TEST(GpuScannerTest, TheRowsGiveTheirTokens) {
  for (const Row &row : kRows) {
    SCOPED_TRACE(row.what);
    std::vector<Tok> got;
    const KtStatus s = Scan(row.language, row.text, &got);
    EXPECT_EQ(s, row.status);
    if (row.status) continue;
    ASSERT_EQ(got.size(), row.tokens.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].kind, row.tokens[i].kind);
      EXPECT_EQ(got[i].text, row.tokens[i].text);
      EXPECT_DOUBLE_EQ(got[i].value, row.tokens[i].value);
      EXPECT_EQ(got[i].directive, row.tokens[i].directive);
    }
  }
}

TEST(GpuScannerTest, BadArgumentsAndSavedPositions) {
  KtGLScanner *s = nullptr;
  EXPECT_EQ(kv_gl_scanner_create(nullptr, Cg), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kv_gl_scanner_create(&s, 2), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kv_gl_scanner_destroy(nullptr), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kv_gl_scanner_reset(nullptr), KI_STATUS_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(kv_gl_token_create(nullptr), KI_STATUS_ERROR_NOT_SUPPORTED);
  ASSERT_EQ(kv_gl_scanner_create(&s, Gl), 0u);
  EXPECT_EQ(kv_gl_scanner_set_scan_str(s, nullptr), KI_STATUS_ERROR_NOT_SUPPORTED);
  const char *text = "ab";
  ASSERT_EQ(kv_gl_scanner_set_scan_str(s, text), 0u);
  EXPECT_EQ(s->getch(s), 'a');
  s->mark(s, 3);
  EXPECT_EQ(s->getch(s), 'b');
  EXPECT_EQ(s->getch(s), 0);
  EXPECT_EQ(s->getch(s), 0);  // the NUL is never passed
  s->restore(s, 3);
  EXPECT_EQ(s->getch(s), 'b');
  s->ungetch(s);
  s->ungetch(s);
  s->ungetch(s);  // not before the start
  EXPECT_EQ(s->getch(s), 'a');
  EXPECT_EQ(kv_gl_scanner_reset(s), 0u);
  EXPECT_EQ(s->position, text);
  EXPECT_EQ(kv_gl_scanner_destroy(s), 0u);
}

}  // namespace scanner_rows
