/*
** Screen-space ambient occlusion: the quality presets, the occlusion
** programs built from the embedded texts, and the random rotations that
** turn each pixel's directions. The presets are one table; qualities 3
** and above 6 take the custom controls.
**
** Runs on the thread of the current GL context; the random draws take
** the shared generator's lock one draw at a time.
*/
#include "opengl/core/ssao/ssao.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

#include "ki/random.h"
#include "ki_opengl_gpu.h"
#include "opengl/core/gl_module.h"
#include "system/kit/hex_text.h"

namespace {

constexpr KtGLAOQuality kPresets[] = {
    {4, 4, -1, 0, 1}, {6, 8, -1, 0, 1}, {6, 16, 0, 0, 1}, {0, 0, 0, 0, 0},  // 3: custom
    {15, 30, 0, 0, 1}, {21, 30, 1, 1, 1}, {21, 30, 2, 1, 0},
};

std::string decoded(const char *hex) {
  const size_t n = std::strlen(hex);
  std::string out((n + 1) / 2 + 1, '\0');
  out.resize(kv_hex_decode(hex, n, out.data()));
  return out;
}

// Vertex and fragment text of each program, in the record's order.
const struct {
  const char *vertex, *fragment;
} kTexts[KV_GL_AO_PROGRAMS] = {
    {openglki_shader_function_glslAODataGenVert, openglki_shader_function_glslAODataGenFrag},
    {openglki_shader_function_glslSSAOVert, openglki_shader_function_glslSSAOFrag},
    {openglki_shader_function_glslSSAOVert, openglki_shader_function_glslBlurXFrag},
    {openglki_shader_function_glslSSAOVert, openglki_shader_function_glslBlurYFrag},
    {openglki_shader_function_glslAOBlendVert, openglki_shader_function_glslAOBlendFrag},
    {openglki_shader_function_glslAOBlendVert, openglki_shader_function_glslAOCopyTileFrag},
};

}  // namespace

KtGLAOQuality kv_gl_ao_quality(const KtGLModule *g, KtEnum quality) noexcept {
  if (quality != 3 && quality < std::size(kPresets)) return kPresets[quality];
  return {g->ao_custom_steps, g->ao_custom_directions, g->ao_custom_resolution_shift,
          g->ao_custom_tolerance_test ? 1 : 0, KtInt32(g->ao_custom_tile_level)};
}

KtStatus kv_gl_ao_programs_create(KtGLSLProgram *programs[KV_GL_AO_PROGRAMS]) noexcept {
  for (int i = 0; i < KV_GL_AO_PROGRAMS; ++i) programs[i] = nullptr;
  for (int i = 0; i < KV_GL_AO_PROGRAMS; ++i) {
    const std::string vertex = decoded(kTexts[i].vertex), fragment = decoded(kTexts[i].fragment);
    if (!(programs[i] = KiOpenGLGLSLProgramCreate(vertex.c_str(), fragment.c_str()))) {
      kv_gl_ao_programs_destroy(programs);
      return KI_STATUS_FAIL;
    }
  }
  return KI_STATUS_OK;
}

KtStatus kv_gl_ao_programs_destroy(KtGLSLProgram *programs[KV_GL_AO_PROGRAMS]) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (int i = 0; i < KV_GL_AO_PROGRAMS; ++i)
    if (programs[i]) s |= KiOpenGLGLSLProgramDestroy(programs[i]), programs[i] = nullptr;
  return s;
}

void kv_gl_ao_random_texels(KtFloat *texels, KtNat32 directions) noexcept {
  const double turn = directions ? 2 * M_PI / double(directions) : 0.0;
  for (int i = 0; i < KV_GL_AO_RANDOM_SIZE * KV_GL_AO_RANDOM_SIZE; ++i, texels += 4) {
    const double a = double(KiRandomFloat()) * turn;
    texels[0] = KtFloat(std::cos(a)), texels[1] = KtFloat(std::sin(a));
    texels[2] = KiRandomFloat(), texels[3] = 0;
  }
}
