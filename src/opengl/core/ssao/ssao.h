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

// The programs' uniforms, each program's locations looked up once when it is made.
enum KvGLAOUniform {
  KV_GL_AO_U_BUFFER, KV_GL_AO_U_RANDOM, KV_GL_AO_U_ST_NORMALISATION, KV_GL_AO_U_NUM_STEPS, KV_GL_AO_U_NUM_DIR,
  KV_GL_AO_U_R_DIM, KV_GL_AO_U_R, KV_GL_AO_U_ANGLE_BIAS, KV_GL_AO_U_ATTENUATION, KV_GL_AO_U_CONTRAST,
  KV_GL_AO_U_DEPTH_BIAS, KV_GL_AO_U_ORTHO_VIEW, KV_GL_AO_U_TOLERANCE_TEST, KV_GL_AO_U_TOLERANCE_ANGLE,
  KV_GL_AO_U_INV_R, KV_GL_AO_U_SQR_R, KV_GL_AO_U_INV_TAN_TOLERANCE, KV_GL_AO_U_FOCAL_LEN, KV_GL_AO_U_RESOLUTION,
  KV_GL_AO_U_DEPTH_RANGE, KV_GL_AO_U_TILED_A, KV_GL_AO_U_TILED_B, KV_GL_AO_U_INV_FOCAL_LEN,
  KV_GL_AO_U_INV_RESOLUTION, KV_GL_AO_U_DEPTH_BUFFER, KV_GL_AO_U_BLUR_RADIUS, KV_GL_AO_U_SHARPNESS,
  KV_GL_AO_U_BLUR_FALLOFF, KV_GL_AO_U_TILE, KV_GL_AO_U_TILE_SPLIT,
  KV_GL_AO_UNIFORMS
};

// The occlusion's GL objects and settings, one per module (g->ao_data),
// zero-filled at creation; fields in their stated order.
struct KtGLSSAOData {
  KtInt32 mode;
  KtInt32 context;
  KtGLSLProgram *programs[KV_GL_AO_PROGRAMS];
  KtNat32 framebuffer, previous_framebuffer, depth_renderbuffer;
  KtNat32 data_texture, result_a, result_b;
  KtInt32 buffer_width, buffer_height;
  KtNat32 random_texture, random_directions;
  KtFloat steps, directions;
  KtInt32 shift;
  KtFloat blur_radius;
  KtInt32 tolerance_test, tile_level;
  KtNat32 tile_split, tile_count, current_tile;
  KtNat32 tile_image;
  KtInt32 tile_image_width, tile_image_height;
  KtInt32 tile_width, tile_height, full_width, full_height, border_x, border_y;
  KtInt32 projection;
  KtDouble volume[6];
  // Not in the stated record: the share group the GL objects belong to (0:
  // one the device did not make; the context identifier alone decides), so
  // a context remade under the same identifier never sees these names; and
  // each program's uniform locations, -1 where it has none.
  uint64_t group;
  KtInt32 uniforms[KV_GL_AO_PROGRAMS][KV_GL_AO_UNIFORMS];
};

// The occlusion multipass of a frame (type 3), or null.
struct KtGLMultipass;
KtGLMultipass *kv_gl_AO_multipass_setup() noexcept;
// Deletes the record's GL objects in its context; 0x20000012 for null.
KtStatus kv_gl_destroy_SSAO_data(KtGLSSAOData *d) noexcept;
// At module terminate: the record's objects deleted and the record freed.
KtStatus kv_gl_ssao_release(KtGLModule *g) noexcept;

#endif
