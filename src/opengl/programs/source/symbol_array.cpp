/*
** What the source generators share beside their text buffer: the names
** of the GPU type codes in Cg and GLSL, and the kept-name array handed to
** the obfuscator with each generated text (heap copies of identifiers
** that must come through unchanged). Pure text work; any thread.
*/
#include <cstdlib>
#include <cstring>

#include "opengl/programs/source/gpu_source.h"

namespace {

// GPU type codes 1 to 11 (0 and others have no name).
constexpr const char *kCgTypes[12] = {nullptr,      "float ",    "float2",    "float3",      "float4",      "float4x4",
                                      "sampler1D", "sampler2D", "sampler3D", "samplerCUBE", "samplerRECT", "sampler2D"};
constexpr const char *kGlslTypes[12] = {nullptr,     "float ",    "vec2",      "vec3",        "vec4",      "mat4",
                                        "sampler1D", "sampler2D", "sampler3D", "samplerCube", "sampler2D", "sampler2DShadow"};

}  // namespace

const char *convert_type_to_cg(KtInt32 code) noexcept { return code >= 0 && code < 12 ? kCgTypes[code] : nullptr; }

const char *convert_type_to_glsl(KtInt32 code) noexcept { return code >= 0 && code < 12 ? kGlslTypes[code] : nullptr; }

char *gl_copy_sym(const char *name) noexcept {
  if (!name) return nullptr;
  const size_t n = std::strlen(name) + 1;
  auto *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

KtStatus gl_free_symbol_array(KtGLSymbolArray array, KtInt32 count) noexcept {
  if (!array) return KI_STATUS_OK;
  for (KtInt32 i = 0; i < count; ++i) std::free(array[i]);
  std::free(array);
  return KI_STATUS_OK;
}
