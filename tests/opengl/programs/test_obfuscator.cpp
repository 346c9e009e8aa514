// The obfuscator and its parts: the symbol table, the chunked builder,
// made-up names, number text, the option bits, and round trips through an
// outside preprocessor (glslangValidator -E), which expands the made-up
// names back.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "opengl/programs/source/gpu_source.h"
#include "opengl/programs/source/number_text.h"
#include "support/files_support.h"
#include "support/locale_support.h"
#include "opengl/programs/sample_programs.h"

namespace obfuscator_cases {

using namespace obfuscator_samples;

constexpr KtNat32 Cg = KV_GL_LANGUAGE_CG, Gl = KV_GL_LANGUAGE_GLSL, All = 0x3C;

std::string Obfuscate(const std::string &text, KtNat32 language, KtNat32 options, std::vector<const char *> kept = {},
                      KtStatus expect = 0) {
  char *out = nullptr;
  EXPECT_EQ(kv_gl_obfuscate_program(text.c_str(), language, options, kept.data(), KtNat32(kept.size()), &out), expect);
  std::string result = out ? out : "";
  std::free(out);
  return result;
}

TEST(GpuSymtabTest, KeepsSourceOrderAndFindsBothWays) {
  KtGLSymtab *t = nullptr;
  ASSERT_EQ(kv_gl_symtab_create(&t), 0u);
  for (const char *name : {"m", "c", "x", "a", "q"}) ASSERT_NE(kv_gl_symtab_add_sym(t, name, (std::string("z") + name).c_str()), nullptr);
  EXPECT_EQ(kv_gl_symtab_add_sym(t, "c", "other"), nullptr);  // one entry per source name
  EXPECT_EQ(t->count, 5u);
  std::string forward, backward;
  for (KtGLSymtabEntry *e = t->first; e; e = e->next) forward += e->source;
  for (KtGLSymtabEntry *e = t->last; e; e = e->previous) backward += e->source;
  EXPECT_EQ(forward, "acmqx");
  EXPECT_EQ(backward, "xqmca");
  ASSERT_NE(kv_gl_symtab_find_original_sym(t, "q"), nullptr);
  EXPECT_STREQ(kv_gl_symtab_find_original_sym(t, "q")->mangled, "zq");
  EXPECT_EQ(kv_gl_symtab_find_original_sym(t, "b"), nullptr);
  KtGLSymtab *r = nullptr;
  ASSERT_EQ(kv_gl_symtab_reverse(t, &r), 0u);
  ASSERT_NE(kv_gl_symtab_find_mangled_sym(r, "m"), nullptr);
  EXPECT_STREQ(kv_gl_symtab_find_mangled_sym(r, "m")->source, "zm");
  EXPECT_EQ(kv_gl_symtab_delete_sym(t, kv_gl_symtab_find_original_sym(t, "a")), 0u);  // the first
  EXPECT_EQ(kv_gl_symtab_delete_sym(t, kv_gl_symtab_find_original_sym(t, "x")), 0u);  // the last
  EXPECT_EQ(kv_gl_symtab_delete_sym(t, r->first), KI_STATUS_FAIL);  // another table's
  EXPECT_STREQ(t->first->source, "c");
  EXPECT_STREQ(t->last->source, "q");
  EXPECT_EQ(t->count, 3u);
  EXPECT_EQ(kv_gl_symtab_create(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_gl_symtab_delete_sym(t, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_gl_symtab_add_sym(nullptr, "a", "b"), nullptr);
  kv_gl_symtab_destroy(r);
  kv_gl_symtab_destroy(t);
}

TEST(GpuStringBuilderTest, ChunksNodesConcatAndCopies) {
  KtGLStringBuilder *a = nullptr, *b = nullptr;
  ASSERT_EQ(kv_gl_string_builder_create(&a, KV_GL_STRING_CHUNK), 0u);
  ASSERT_EQ(kv_gl_string_builder_create(&b, KV_GL_STRING_CHUNK), 0u);
  std::string expect_a, expect_b;
  for (int i = 0; i < 300; ++i) {  // short pieces crossing several chunks
    const std::string piece = "p" + std::to_string(i) + ";";
    ASSERT_EQ(kv_gl_string_builder_append(a, piece.c_str()), 0u);
    expect_a += piece;
  }
  const std::string big(3000, 'B');  // longer than a chunk: a node of its own
  const KtNat32 nodes = a->node_count;
  ASSERT_EQ(kv_gl_string_builder_append(a, big.c_str()), 0u);
  expect_a += big;
  EXPECT_EQ(a->node_count, nodes + 2);  // the closed chunk and the piece
  EXPECT_EQ(a->length, expect_a.size());
  ASSERT_EQ(kv_gl_string_builder_append(b, "tail"), 0u);
  expect_b = "tail";
  KtGLStringBuilder *copy = kv_gl_string_builder_duplicate(a);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(kv_gl_string_builder_concat(a, b), 0u);
  EXPECT_EQ(b->length, 0u);
  char *text = kv_gl_string_builder_to_string(a);
  EXPECT_EQ(std::string(text), expect_a + expect_b);
  std::free(text);
  text = kv_gl_string_builder_to_string(copy);
  EXPECT_EQ(std::string(text), expect_a);
  std::free(text);
  text = kv_gl_string_builder_to_string(b);
  EXPECT_STREQ(text, "");
  std::free(text);
  EXPECT_EQ(kv_gl_string_builder_append(a, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_gl_string_builder_concat(nullptr, a), KI_STATUS_ERROR_BAD_ARGUMENT);
  kv_gl_string_builder_destroy(copy);
  kv_gl_string_builder_destroy(b);
  kv_gl_string_builder_destroy(a);
}

TEST(GpuMadeUpNamesTest, GroupsAndRuns) {
  KtGLSymtab *t = nullptr;
  ASSERT_EQ(kv_gl_symtab_create(&t), 0u);
  char name[12 + KV_GL_MANGLE_RUN_MAX + 1];
  KtNat32 run = 0, group = 0;
  ASSERT_EQ(kv_gl_obfuscator_mangle_sym(t, '0', name, &run, &group), 0u);
  EXPECT_STREQ(name, "_0x00_0x00000");  // the first GLSL name: group 0, one '0'
  std::vector<std::string> made;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(kv_gl_obfuscator_mangle_sym(t, '_', name, &run, &group), 0u);
    made.push_back(name);
    t->run = run;
    t->group = group;
  }
  EXPECT_EQ(made[0], "_0x00_0x0000_");
  EXPECT_EQ(made[62], "_0x00_0x0000" + std::string(63, '_'));
  EXPECT_EQ(made[63], "_0x00_0x0001_");  // the 64th: group 1, one '_'
  t->group = 0xFFFF;
  t->run = 63;
  EXPECT_EQ(kv_gl_obfuscator_mangle_sym(t, '_', name, &run, &group), KV_GL_STATUS_MALFORMED);  // past the format
  kv_gl_symtab_destroy(t);
}

TEST(GpuNumberTextTest, ShortestRoundTripInTheCLocale) {
  struct {
    double v;
    const char *text;
  } rows[] = {{1e-20, "1e-20"}, {3.4e38, "3.4e+38"}, {0.1, "0.1"}, {2500, "2500.0"}, {1.5, "1.5"}, {0, "0.0"}, {1e30, "1e+30"}};
  for (auto &row : rows) {
    char text[KV_GL_NUMBER_TEXT_SIZE];
    size_t n = 0;
    EXPECT_EQ(kv_gl_real_text(row.v, text, &n), 0u);
    EXPECT_STREQ(text, row.text);
    EXPECT_EQ(n, std::strlen(row.text));
    EXPECT_EQ(std::strtod(text, nullptr), row.v);
  }
  char text[KV_GL_NUMBER_TEXT_SIZE];
  EXPECT_EQ(kv_gl_real_text(NAN, text, nullptr), KV_GL_STATUS_MALFORMED);
  EXPECT_EQ(kv_gl_real_text(-INFINITY, text, nullptr), KV_GL_STATUS_MALFORMED);
}

TEST(GpuObfuscatorTest, TheCgFloat4Example) {
  EXPECT_EQ(Obfuscate("float4 v = float4(1.5, 2);\n", Cg, All),
            "#define _0x00_0x0000_ float4\n"
            "_0x00_0x0000_ v=_0x00_0x0000_((0.0+1.5),(0x00-0x01+0x2+0x01));");
}

TEST(GpuObfuscatorTest, OptionBits) {
  const std::string text = "vec4 f(float x) {\n  return vec4(x * 2.0, 1e-20, 7, 0.5f); // c\n}\n";
  EXPECT_EQ(Obfuscate(text, Gl, 0), text);  // byte for byte
  EXPECT_EQ(Obfuscate(text, Gl, 0x100), text);  // only the low byte counts
  EXPECT_EQ(Obfuscate(text, Gl, 0x1), "vec4 f(float x){\nreturn vec4(x*2.0,1e-20,7,0.5f);\n}\n");
  EXPECT_EQ(Obfuscate(text, Gl, 0x4), "vec4 f(float x){return vec4(x*2.0,1e-20,7,0.5f);}");
  EXPECT_EQ(Obfuscate(text, Gl, 0x10 | 0x20 | 0x4),
            "vec4 f(float x){return vec4(x*(0.0+2.0),(0.0+1e-20),(0x00-0x01+0x7+0x01),(0.0f+0.5f));}");
  EXPECT_EQ(Obfuscate(text, Gl, 0x8 | 0x4),
            "#define _0x00_0x00000 vec4\n#define _0x00_0x000000 float\n#define _0x00_0x0000000 return\n"
            "_0x00_0x00000 f(_0x00_0x000000 x){_0x00_0x0000000 _0x00_0x00000(x*2.0,1e-20,7,0.5f);}");
  // 0x2: the other names too, without a "#define".
  EXPECT_EQ(Obfuscate("float a; a = b;", Gl, 0x2), "float _0x00_0x00000;_0x00_0x00000=_0x00_0x000000;");
}

TEST(GpuObfuscatorTest, CgRules) {
  // An index before "]" keeps its plain form in Cg, not in GLSL.
  EXPECT_EQ(Obfuscate("a[3]", Cg, 0x10), "a[3]");
  EXPECT_EQ(Obfuscate("a[3]", Gl, 0x10), "a[(0x00-0x01+0x3+0x01)]");
  EXPECT_EQ(Obfuscate("bind", Cg, 0x8), "bind");  // never replaced
  EXPECT_EQ(Obfuscate("texcoord3", Cg, 0x8), "#define _0x00_0x0000_ texcoord3\n_0x00_0x0000_");  // any case, 0-7
  EXPECT_EQ(Obfuscate("texcoord8", Cg, 0x8), "texcoord8");
  EXPECT_EQ(Obfuscate("c255 c256", Cg, 0x8), "#define _0x00_0x0000_ c255\n_0x00_0x0000_ c256");
  // A kept name that a semantic would match stays; "%s%d%s" uniforms too.
  EXPECT_EQ(Obfuscate("Diffuse gLight0Colour float", Cg, 0x3E, {"Diffuse", "gLight0Colour"}),
            "#define _0x00_0x0000_ float\nDiffuse gLight0Colour _0x00_0x0000_");
  EXPECT_EQ(Obfuscate("half h = 1.5h + 2x;", Cg, 0x28), "#define _0x00_0x0000_ half\n_0x00_0x0000_ h=(0.0h+1.5h)+(0.0x+2.0x);");
}

TEST(GpuObfuscatorTest, SeparationAndDirectiveLines) {
  // Operators that would fuse get a blank; names and numbers stay apart.
  EXPECT_EQ(Obfuscate("a - -b + +c / /*x*/ *d", Gl, 0x4), "a- -b+ +c/ *d");
  EXPECT_EQ(Obfuscate("i++; j += 1 -\n-k; a--b", Gl, 0x4), "i++;j+=1- -k;a--b");
  EXPECT_EQ(Obfuscate("a..b", Gl, 0x4), "a..b");
  EXPECT_EQ(Obfuscate("x = 1\n+y;", Gl, 0x4), "x=1+y;");
  // A directive keeps its own line; a continued one stays continued.
  EXPECT_EQ(Obfuscate("x;\n#define N 3\ny;\n#line 4\nz;\n", Gl, 0x4), "x;\n#define N 3\ny;\n#line 4\nz;");
  EXPECT_EQ(Obfuscate("#define A 1 \\\n + 2\nA;", Gl, 0x4), "\n#define A 1\\\n+2\nA;");
  // A comment over lines inside a directive is a blank there, not its end.
  EXPECT_EQ(Obfuscate("#define A 1 /*\n*/ + 2\nA;", Gl, 0x4), "\n#define A 1+2\nA;");
  // Written back as read: a large hex constant stays positive, a string keeps its escapes.
  EXPECT_EQ(Obfuscate("x = 0xFFFFFFFF;", Gl, 0x1), "x=0xffffffff;");
  EXPECT_EQ(Obfuscate("s = \"a\\\"b\\\\\";", Cg, 0x1), "s=\"a\\\"b\\\\\";");
  EXPECT_EQ(Obfuscate("#if 1\n#else\n#endif\n", Gl, 0x4), "\n#if 1\n#else \n\n#endif \n");
  // Errors of the scanner come back, without a result.
  Obfuscate("a /* open", Gl, All, {}, KV_GL_STATUS_MALFORMED);
  char *out = nullptr;
  EXPECT_EQ(kv_gl_obfuscate_program(nullptr, Gl, All, nullptr, 0, &out), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_gl_obfuscate_program("x", 2, All, nullptr, 0, &out), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_gl_obfuscate_program("x", Gl, All, nullptr, 1, &out), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

TEST(GpuObfuscatorTest, AnArrayCallSharesOneHeader) {
  const char *texts[] = {"vec3 a; float b;", "vec3 c; vec2 d;"};
  char **out = nullptr;
  ASSERT_EQ(kv_gl_obfuscate_program_array(texts, 2, Gl, All, nullptr, 0, &out), 0u);
  const std::string header0 = "#define _0x00_0x00000 vec3\n#define _0x00_0x000000 float\n";
  EXPECT_EQ(std::string(out[0]), header0 + "_0x00_0x00000 a;_0x00_0x000000 b;");
  EXPECT_EQ(std::string(out[1]), header0 + "#define _0x00_0x0000000 vec2\n_0x00_0x00000 c;_0x00_0x0000000 d;");
  for (int i = 0; i < 2; ++i) std::free(out[i]);
  std::free(out);
  ASSERT_EQ(kv_gl_obfuscate_program_array(texts, 2, Gl, 0, nullptr, 0, &out), 0u);
  EXPECT_STREQ(out[1], texts[1]);
  for (int i = 0; i < 2; ++i) std::free(out[i]);
  std::free(out);
}

TEST(GpuObfuscatorTest, TheProcessLocaleChangesNothing) {
  const std::string text = "float x = 0.25 * 1e-7 + 3.5;";
  const std::string c_locale = Obfuscate(text, Gl, All);
  velum_test::CommaLocale comma;
  ASSERT_TRUE(comma.active()) << "no locale with a decimal comma";
  const std::string before = std::localeconv()->decimal_point;
  EXPECT_EQ(before, ",");
  EXPECT_EQ(Obfuscate(text, Gl, All), c_locale);
  EXPECT_EQ(std::string(std::localeconv()->decimal_point), before);
  EXPECT_NE(c_locale.find("(0.0+0.25)"), std::string::npos);
}

// ---- round trips through glslangValidator

std::string RunTool(const std::string &command, int *rc) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  *rc = pipe ? pclose(pipe) : -1;
  return out;
}

std::string Glslang() {
#ifdef VELUM_GLSLANG
  return VELUM_GLSLANG;
#else
  return "";
#endif
}

// The tokens of a preprocessed text, by a tokenizer of the test's own
// (names, numbers, operators), numbers as their values; the obfuscator's
// shapes folded back.
std::vector<std::string> Tokens(const std::string &text) {
  static const std::regex token(R"([A-Za-z_][A-Za-z0-9_]*|0[xX][0-9a-fA-F]+|(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?[fhx]?|\S)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it) {
    std::string t = it->str();
    if (std::isdigit(static_cast<unsigned char>(t[0])) || (t[0] == '.' && t.size() > 1)) {
      const bool hex = t.size() > 1 && (t[1] == 'x' || t[1] == 'X');
      const bool real = !hex && t.find_first_of(".eE") != std::string::npos;
      std::ostringstream v;
      v.imbue(std::locale::classic());
      if (real) v << "r" << std::strtod(t.c_str(), nullptr);
      else v << "i" << std::strtoll(t.c_str(), nullptr, 0);
      t = v.str();
    }
    out.push_back(t);
  }
  // "( i0 - i1 + iN + i1 )" → iN and "( r0 + rX )" → rX
  std::vector<std::string> folded;
  for (size_t i = 0; i < out.size(); ++i) {
    auto at = [&](size_t k) { return i + k < out.size() ? out[i + k] : std::string(); };
    if (at(0) == "(" && at(1) == "i0" && at(2) == "-" && at(3) == "i1" && at(4) == "+" && at(5)[0] == 'i' && at(6) == "+" &&
        at(7) == "i1" && at(8) == ")") {
      folded.push_back(at(5));
      i += 8;
    } else if (at(0) == "(" && at(1) == "r0" && at(2) == "+" && at(3)[0] == 'r' && at(4) == ")") {
      folded.push_back(at(3));
      i += 4;
    } else {
      folded.push_back(out[i]);
    }
  }
  return folded;
}

std::string Preprocessed(const velum_test::ScratchFolder &folder, const std::string &name, const std::string &text) {
  const std::string path = folder / name;
  std::ofstream(path) << text;
  int rc = 0;
  const std::string out = RunTool(Glslang() + " -d -E " + path, &rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

std::vector<std::string> LandedGlslTexts() {
  std::vector<std::string> texts;
  for (auto &e : std::filesystem::recursive_directory_iterator(std::string(VELUM_SOURCE_DIR) + "/src"))
    if (e.path().extension() == ".glsl") {
      std::ifstream in(e.path());
      texts.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
    }
  return texts;
}

TEST(GpuObfuscatorTest, GlslangPreprocessesItBackToTheSameTokens) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  velum_test::ScratchFolder folder;
  std::vector<std::string> texts = LandedGlslTexts();
  ASSERT_GE(texts.size(), 10u);
  texts.push_back(kVertex);
  texts.push_back(kFragment);
  const std::vector<const char *> kept(std::begin(kKept), std::end(kKept));
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    for (KtNat32 options : {0x3Cu, 0x3Eu}) {
      const std::string obfuscated = Obfuscate(texts[i], Gl, options, kept);
      ASSERT_FALSE(obfuscated.empty());
      if (options == 0x3C) {
        EXPECT_EQ(Tokens(Preprocessed(folder, "o.frag", obfuscated)), Tokens(Preprocessed(folder, "p.frag", texts[i])))
            << obfuscated;
      }
    }
  }
  // The whole programs compile as written and as obfuscated.
  for (auto [text, stage] : {std::pair{kVertex, "vert"}, std::pair{kFragment, "frag"}}) {
    for (const std::string &t : {std::string(text), Obfuscate(text, Gl, All, kept)}) {
      const std::string path = folder / (std::string("whole.") + stage);
      std::ofstream(path) << t;
      int rc = 0;
      const std::string out = RunTool(Glslang() + " -d -S " + stage + " " + path, &rc);
      EXPECT_EQ(rc, 0) << out << "\n" << t;
    }
  }
}

}  // namespace obfuscator_cases
