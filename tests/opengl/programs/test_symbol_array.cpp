// The generators' shared pieces: the GPU type texts of both languages by
// code (Cg's shadow sampler is a plain sampler2D, GLSL's rectangle sampler
// a sampler2D), and kept-name copies freed with their array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "opengl/programs/source/gpu_source.h"

namespace symbol_array {

TEST(GpuTypeTexts, EveryCodeHasItsTextInBothLanguages) {
  struct Row {
    KtInt32 code;
    const char *cg, *glsl;
  };
  const Row rows[] = {{0, nullptr, nullptr},        {1, "float ", "float "},
                      {2, "float2", "vec2"},        {3, "float3", "vec3"},
                      {4, "float4", "vec4"},        {5, "float4x4", "mat4"},
                      {6, "sampler1D", "sampler1D"}, {7, "sampler2D", "sampler2D"},
                      {8, "sampler3D", "sampler3D"}, {9, "samplerCUBE", "samplerCube"},
                      {10, "samplerRECT", "sampler2D"}, {11, "sampler2D", "sampler2DShadow"},
                      {12, nullptr, nullptr},       {-1, nullptr, nullptr}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    const char *cg = convert_type_to_cg(r.code), *glsl = convert_type_to_glsl(r.code);
    if (r.cg) EXPECT_STREQ(cg, r.cg);
    else EXPECT_EQ(cg, nullptr);
    if (r.glsl) EXPECT_STREQ(glsl, r.glsl);
    else EXPECT_EQ(glsl, nullptr);
  }
}

TEST(KeptNames, CopiesAreFreedWithTheirArray) {
  const char *names[] = {"mainFragmentShader", "PlainColour0Colour", "lib_0Scale"};
  auto array = static_cast<KtGLSymbolArray>(std::malloc(4 * sizeof(char *)));
  ASSERT_NE(array, nullptr);
  for (int i = 0; i < 3; ++i) {
    array[i] = gl_copy_sym(names[i]);
    ASSERT_NE(array[i], nullptr);
    EXPECT_NE(array[i], names[i]);
    EXPECT_STREQ(array[i], names[i]);
  }
  EXPECT_EQ(gl_copy_sym(nullptr), nullptr);
  EXPECT_EQ(gl_free_symbol_array(array, 3), 0u);  // the sanitizer build's leak check holds the rest
  EXPECT_EQ(gl_free_symbol_array(nullptr, 0), 0u);
}

}  // namespace symbol_array
