// Fuzz target for the GPU source scanners and the obfuscator: the input as
// a Cg and as a GLSL text, tokenized to its end by each scanner and
// obfuscated with every option bit; each call gives a status or a text,
// and a text's bytes before any NUL are all the result holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "opengl/programs/source/gpu_source.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);  // cut at a NUL, as a C text is
  for (KtNat32 language : {KV_GL_LANGUAGE_CG, KV_GL_LANGUAGE_GLSL}) {
    KtGLScanner *scanner = nullptr;
    KtGLToken *token = nullptr;
    if (kv_gl_scanner_create(&scanner, language) || kv_gl_token_create(&token)) std::abort();
    kv_gl_scanner_set_scan_str(scanner, text.c_str());
    // Each token takes at least one byte, so the end comes within size + 1.
    size_t tokens = 0;
    while (!scanner->get_token(scanner, token) && token->kind != KV_GL_TOKEN_END)
      if (++tokens > size + 1) std::abort();  // a scanner that stops advancing
    kv_gl_token_destroy(token);
    kv_gl_scanner_destroy(scanner);
    static const char *const kept[] = {"main", "gMap"};
    for (KtNat32 options : {0x3Cu, 0x3Eu}) {
      char *out = nullptr;
      const KtStatus s = kv_gl_obfuscate_program(text.c_str(), language, options, kept, 2, &out);
      if (!s == !out) std::abort();  // a text exactly when it succeeded
      std::free(out);
    }
    const char *texts[] = {text.c_str(), text.c_str()};
    char **outs = nullptr;
    if (!kv_gl_obfuscate_program_array(texts, 2, language, 0x3C, kept, 2, &outs)) {
      for (int i = 0; i < 2; ++i) std::free(outs[i]);
      std::free(outs);
    }
  }
  return 0;
}
