/*
** The GL form of an engine environment: one record per environment in the
** module's environment cache, holding a cube-map texture (cube maps) or
** one 2-D texture (sphere, latitude-longitude, angular maps) and the
** map's placement. Records are built lazily by the look-up and rebuilt
** when the GL context, the environment or the flags say so. Also the
** environment backgrounds. Runs on the thread of the current GL context.
** Included only by src/opengl/core/.
*/
#ifndef KV_GL_ENVIRONMENT_H
#define KV_GL_ENVIRONMENT_H

#include "opengl/core/gl_module.h"

struct KtGLEnvironmentMap {
  KtEnvironment environment;  // the source of the last build
  KtNat32 texture;
  KtInt32 type;           // 0 not built, 1 cube, 2 sphere, 3 latitude-longitude, 4 angular
  KtInt32 distance_kind;  // 1 infinite, 0 fixed distance, 2 fixed hemisphere
  KtInt32 context;
  KtFloat orientation[16], inverse_orientation[16];
  KtFloat size;
  KtFloat centre[3];
  KtNat32 flags;  // 1 maps stale, 2 placement stale; valid only while 0
  KtFloat horizon_position;
  // Not in the stated record: the environment asked for, which is not the
  // source when it has no resolution and the default environment stands in.
  KtEnvironment asked;
};

KtStatus kv_gl_environment_initialise(KtGLEnvironmentMap *r) noexcept;
KtStatus kv_gl_environment_delete(KtGLEnvironmentMap *r) noexcept;
KtInt32 kv_gl_cachedenv_compare(const void *key, const void *record);
KtStatus kv_gl_cachedenv_delete(void *record) noexcept;
KtInt32 gl_environment_is_valid(KtGLEnvironmentMap *r, KtEnvironment environment) noexcept;
KtStatus gl_environment_validate(KtGLEnvironmentMap *r, KtEnvironment environment) noexcept;
// The record of the environment (null: the module's default), built; null when it cannot be.
KtGLEnvironmentMap *kv_gl_get_environment(KtEnvironment environment) noexcept;
KtGLEnvironmentMap *kv_gl_get_current_environment() noexcept;
// Forgets an environment's maps (flags bit 0) or its placement (bit 1); null: the global environment.
KtStatus kv_gl_environment_invalidate(KtEnvironment environment, KtNat32 flags) noexcept;
// In-place reflections of a square image.
void gl_mirror_vert(struct _KtImage *image) noexcept;
void gl_mirror_horiz(struct _KtImage *image) noexcept;
void gl_mirror_pos45(struct _KtImage *image) noexcept;
void gl_mirror_neg45(struct _KtImage *image) noexcept;

// "environment" reflectance materials: the conversion (KI_STATUS_FAIL for a null record) and the pass.
struct _KtOpenGLMaterial;
KtStatus kv_gl_env_material_convert(KtMaterial material, struct _KtOpenGLMaterial *r) noexcept;
KtNat32 gl_env_material_num_pass(struct _KtOpenGLMaterial *r) noexcept;
KtStatus gl_env_material_begin_pass(struct _KtOpenGLMaterial *r, KtNat32 pass, KtTransform transform,
                                    KtShader texture_space) noexcept;
KtStatus gl_env_material_end_pass(struct _KtOpenGLMaterial *r, KtNat32 pass) noexcept;
// The map's half of a pass: a cube map by reflection-map generation, a
// sphere map (sphere, latitude-longitude and angular environments) by sphere-map generation.
KtStatus gl_env_cube_material_begin_pass(struct _KtOpenGLMaterial *r, const KtGLEnvironmentMap *map) noexcept;
KtStatus gl_env_sphere_material_begin_pass(struct _KtOpenGLMaterial *r, const KtGLEnvironmentMap *map) noexcept;
KtStatus gl_env_cube_material_end_pass(struct _KtOpenGLMaterial *r, const KtGLEnvironmentMap *map) noexcept;
KtStatus gl_env_sphere_material_end_pass(struct _KtOpenGLMaterial *r, const KtGLEnvironmentMap *map) noexcept;
// The material's map: the global environment's or its own.
KtGLEnvironmentMap *gl_env_get_environment(struct _KtOpenGLMaterial *r) noexcept;

// The "environment" background: 0 drawn, KI_STATUS_FAIL nothing to draw.
KtStatus handle_environment_background(KtShader shader) noexcept;
// A latitude-longitude map through its program, by the map's distance kind.
KtStatus kv_gl_panorama_background(KtGLModule *g, KtShader shader, const KtGLEnvironmentMap *m,
                                   KtFloat intensity) noexcept;

#endif
