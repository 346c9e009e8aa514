/*
** The shader facts the parse reads: class, flag words, arguments, GPU
** texts and library names through the shader database, the language a
** context's programs are written in, and the generated function names
** ("wrapped image" colour is WrappedImageColour) that prefix every
** uniform of a shader.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "opengl/programs/program.h"

// A null shader, one without a prototype and a failing query all give 0.
KtNat32 kv_gl_shader_class(KtShader shader) noexcept {
  KtShaderPrototype p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  KtData cell{};
  if (!p || KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_CLASS, nullptr, &cell)) return 0;
  return cell.value.n32;
}

// Without a module, a context or a recorded owner there is nothing to compare, so the answer is
// false; callers must still check the module themselves. A default thread id means that no thread
// is recorded.
bool kv_gl_program_off_thread() noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !g->context || g->context->owner == std::thread::id{} || g->context->owner == std::this_thread::get_id())
    return false;
  kv_gl_report(KI_STATUS_FAIL, KV_GL_DIAG_GL_ERROR, "a GPU program call off the thread of the current GL context");
  return true;
}

// The caller owns the copy, which comes from KiAllocate. A null result means either a null text or
// no memory.
char *kv_gl_program_strdup(const char *text) noexcept {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// 0 marks a language without GPU texts, and the material and shader parses both refuse to go on
// with it.
KtNat32 kv_gl_program_code_kind(KtInt32 language) noexcept {
  return language == KI_GL_PROGRAM_CG ? KV_GL_CODE_CG : language == KI_GL_PROGRAM_GLSL ? KV_GL_CODE_GLSL : 0;
}

KtNat32 kv_gl_program_uniform_mask(KtInt32 language) noexcept {
  return language == KI_GL_PROGRAM_CG ? KI_GL_UNIFORM_CG : language == KI_GL_PROGRAM_GLSL ? KI_GL_UNIFORM_GLSL : 0;
}

KtNat32 kv_gl_shader_flag_word(KtShader shader, KtNat32 index) noexcept {
  KtNat32 word = 0;
  if (!shader || KiShaderGetFlags(shader, index, &word)) return 0;
  return word;
}

// The name is looked up in the argument list before its value is fetched. A failed fetch clears
// the cell again, so callers never see a half-written value.
KtData kv_gl_shader_arg(KtShader shader, const char *name) noexcept {
  KtData cell{};
  if (!shader || !kv_gl_in_arg_list(shader, name) || KiShaderGetArg(shader, name, &cell)) cell = KtData{};
  return cell;
}

char **kv_gl_shader_library_names(KtShader shader, KtInt32 language) noexcept {
  char **names = nullptr;
  const KtNat32 kind = kv_gl_program_code_kind(language);
  if (!shader || !kind || KvShaderGetRealTimeLibUse(shader, kind, &names)) return nullptr;
  return names;
}

KtInt32 kv_gl_program_language(const KtGLModule *g) noexcept {
  const KtGLContextInfo *c = g ? g->context : nullptr;
  const KtEnum preference = g ? g->program_language : 0;
  // With preference 0, vendor 1 gets Cg if available and others GLSL if available. Preference 2
  // skips this line; preference 1 skips the GLSL test and so ends in Cg on any vendor, as does
  // everything that finds no match.
  if (c && c->vendor == 1 && c->cg_available && preference <= 1) return KI_GL_PROGRAM_CG;
  if (c && c->glsl_available && (preference == 0 || preference == 2)) return KI_GL_PROGRAM_GLSL;
  return KI_GL_PROGRAM_CG;
}

KtInt32 kv_gl_program_sample_count(KtNat32 quality) noexcept {
  constexpr KtInt32 kCounts[] = {50, 25, 50, 75, 100, 150, 200, 300};
  // Quality 0 and values of 8 or more give 50, the same as quality 2; the highest, 7, gives 300.
  return quality < 8 ? kCounts[quality] : 50;
}

char *kv_gl_uniform_name(const char *prefix, KtInt32 instance, const char *name) noexcept {
  if (!name) name = "";
  if (!prefix) return kv_gl_program_strdup(name);  // a complete text's own uniform, as its author declared it
  // The first call only measures, so names of any length fit. Prefix "WrappedImageColour",
  // instance 0 and name "image" give "WrappedImageColour0image".
  const int n = std::snprintf(nullptr, 0, "%s%d%s", prefix, int(instance), name);
  auto *out = n < 0 ? nullptr : static_cast<char *>(KiAllocate(size_t(n) + 1));
  if (out) std::snprintf(out, size_t(n) + 1, "%s%d%s", prefix, int(instance), name);
  return out;
}

extern "C" char *convert_shader_name(KtShader shader) noexcept {
  const char *suffix = nullptr;
  // The suffix keeps shaders of the same name apart across classes: "wrapped image" becomes
  // WrappedImageColour or WrappedImageTrans.
  switch (kv_gl_shader_class(shader)) {
    case KI_SHADER_CLASS_COLOUR: suffix = "Colour"; break;
    case KI_SHADER_CLASS_REFLECTANCE: suffix = "Reflect"; break;
    case KI_SHADER_CLASS_TRANSPARENCY: suffix = "Trans"; break;
    case KI_SHADER_CLASS_DISPLACEMENT: suffix = "Displ"; break;
    case KI_SHADER_CLASS_TEXTURE_SPACE: suffix = "TexSp"; break;
    case KI_SHADER_CLASS_LIGHT: suffix = "Light"; break;
    default: return nullptr;
  }
  const char *name = kv_gl_shader_name(shader);
  if (!name) return nullptr;
  const size_t length = std::strlen(name), tail = std::strlen(suffix);
  // An upper bound, as spaces are dropped: "wrapped image" as a colour reserves 13 + 6 + 1 = 20
  // bytes and uses 19.
  auto *out = static_cast<char *>(KiAllocate(length + tail + 1));
  if (!out) return nullptr;
  size_t n = 0;
  bool word_start = true;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == ' ') {
      word_start = true;
      continue;
    }
    // Only ASCII letters at a word start are raised; bytes from 0x80 up pass unchanged, whatever
    // the locale.
    out[n++] = word_start && c < 0x80 ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    word_start = false;
  }
  // The extra byte copies the suffix's terminator, which ends the whole name.
  std::memcpy(out + n, suffix, tail + 1);
  return out;
}
