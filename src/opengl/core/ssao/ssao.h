/*
** Screen-space ambient occlusion's private pieces: the quality presets,
** the six programs made from the nine embedded texts, the random
** direction texels, and the compile check the GLSL program calls share.
** Runs on the thread of the current GL context. Included only by
** src/opengl/core/.
*/
#ifndef KV_GL_SSAO_H
#define KV_GL_SSAO_H

#include "ki/opengl.h"
#include "ki/types.h"

struct KtGLModule;

// 1 when the shader object compiled, else 0 with its log as diagnostic 1465.
int kv_gl_check_shader_compile(KtNat32 shader) noexcept;

// Steps, directions, resolution shift, tolerance test and tile level of a quality.
struct KtGLAOQuality {
  KtFloat steps, directions;
  KtInt32 shift;
  KtInt32 tolerance_test;
  KtInt32 tile_level;
};
// The preset of the quality, or the module's five custom values for 3 and above 6.
KtGLAOQuality kv_gl_ao_quality(const KtGLModule *g, KtEnum quality) noexcept;

// The six programs in their order: data, occlusion, blurs, blend, tile copy.
constexpr int KV_GL_AO_PROGRAMS = 6;
// All six made, or none (null entries) with each failure reported.
KtStatus kv_gl_ao_programs_create(KtGLSLProgram *programs[KV_GL_AO_PROGRAMS]) noexcept;
KtStatus kv_gl_ao_programs_destroy(KtGLSLProgram *programs[KV_GL_AO_PROGRAMS]) noexcept;

// The 64 x 64 RGBA texels (cos a, sin a, r2, 0), a = r1 2 pi / directions,
// r1 and r2 successive draws of the shared generator.
constexpr int KV_GL_AO_RANDOM_SIZE = 64;
void kv_gl_ao_random_texels(KtFloat *texels, KtNat32 directions) noexcept;

#endif
