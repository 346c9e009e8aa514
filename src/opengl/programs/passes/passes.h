/*
** The GPU program passes' private header: the conversion of a material
** into one program per pass, the build (parse, packing, compile by
** language), the invalidation, the common begin and end of a pass, and
** the GLSL and Cg compiles, uniforms, samplers and pass call-backs. A GL
** material keeps its programs in its `programs` array as KtOpenGLProgram
** pointers.
**
** Runs on the thread of the module's current GL context; nothing is
** locked. Included by src/opengl/programs/ (the passes, the validity
** test's rebuild, the uniform parse's texture maker) and by the GL core's
** material records, which destroy and invalidate the programs they hold.
*/
#ifndef KV_GL_PASSES_H
#define KV_GL_PASSES_H

#include <GL/gl.h>
#include <GL/glext.h>

#include "ki/opengl_programs.h"
#include "opengl/core/materials/gl_material.h"

// Statuses of the GLSL compile.
constexpr KtStatus KV_GL_NO_PROGRAM_OBJECT = KI_SEVERITY_WARNING | 0x112u;
constexpr KtStatus KV_GL_COMPILE_FAILED = 0x102u;  // compile, link or validation
// Language masks of the begin pass.
constexpr KtNat32 KV_GL_PASS_CG = 0x200, KV_GL_PASS_GLSL = 0x400;
// Render flags a conversion gives its GL material: blended, cut-out, colour by "base".
constexpr KtBitfield KV_GL_RENDER_BLENDED = 0x2, KV_GL_RENDER_CUT_OUT = 0x100, KV_GL_RENDER_BASE_COLOUR = 0x8;

KI_BEGIN_DECLS
KI_API KtStatus KvGLProgramBuild(KtOpenGLProgram *program, KtMaterial material, KtShader first_mask,
                                 KtShader second_mask, KtShader layer_texture_space) KI_NOEXCEPT;
KI_API KtStatus KvGLProgramInvalidate(KtOpenGLProgram *program, KtNat32 change) KI_NOEXCEPT;
KI_API KtInt32 kv_gl_literal_changed(KtOpenGLProgramShader *slot) KI_NOEXCEPT;
KI_API KtStatus KvGLProgramBeginPass(KtOpenGLMaterial *record, KtNat32 pass, KtNat32 language,
                                     KtShader texture_space) KI_NOEXCEPT;
KI_API KtStatus KvGLProgramSetRenderProps(KtOpenGLProgram *program) KI_NOEXCEPT;
KI_API KtStatus KvGLProgramEndPass(KtOpenGLMaterial *record, KtNat32 pass) KI_NOEXCEPT;
KI_API KtStatus kv_gl_glsl_compile(KtOpenGLProgram *program) KI_NOEXCEPT;
KI_API KtStatus gl_glsl_program_set_attribute(GLhandleARB object, const _KtOpenGLProgramAttribute *a) KI_NOEXCEPT;
KI_API KtStatus gl_glsl_program_set_attributes(GLhandleARB object, KtInt32 count,
                                               const _KtOpenGLProgramAttribute *a) KI_NOEXCEPT;
KI_API KtNat32 glsl_get_dummy_texture(GLenum target) KI_NOEXCEPT;
// The current context's 1 x 1 depth texture at the far plane, compared: a
// shadow sampler of a light without a map reads it and the light is unshadowed.
KtNat32 glsl_get_lit_shadow_map() noexcept;
KI_API KtStatus kv_gl_cg_compile(KtOpenGLProgram *program) KI_NOEXCEPT;
// The runtime's last error, counted when there is one; 0 none.
KI_API KtInt32 CheckCgError(void) KI_NOEXCEPT;
// Uploads into one Cg program: a uniform, every uniform of a parsed shader,
// and its texture parameters on and off.
KI_API KtStatus KvOpenGLProgramSetAttribute(void *cg_program, const _KtOpenGLProgramAttribute *a) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramSetAttributes(void *cg_program, const KtOpenGLProgramShader *shader) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramEnableTexAttributes(void *cg_program, const KtOpenGLProgramShader *shader) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLProgramDisableTexAttributes(void *cg_program, const KtOpenGLProgramShader *shader) KI_NOEXCEPT;
KI_API KtStatus KvOpenGLCreateTextureMap(const struct _KtTextureInfo *info, KtOpenGLTexture *texture) KI_NOEXCEPT;
KI_API GLenum translate_wrapping_mode(KtNat32 mode) KI_NOEXCEPT;
KI_END_DECLS

KtNat32 kv_gl_glsl_material_num_pass(KtOpenGLMaterial *record) noexcept;
KtStatus kv_gl_glsl_material_begin_pass(KtOpenGLMaterial *record, KtNat32 pass, KtTransform, KtShader space) noexcept;
KtStatus kv_gl_glsl_material_end_pass(KtOpenGLMaterial *record, KtNat32 pass) noexcept;
KtNat32 kv_gl_cg_material_num_pass(KtOpenGLMaterial *record) noexcept;
KtStatus kv_gl_cg_material_begin_pass(KtOpenGLMaterial *record, KtNat32 pass, KtTransform, KtShader space) noexcept;
KtStatus kv_gl_cg_material_end_pass(KtOpenGLMaterial *record, KtNat32 pass) noexcept;
KtStatus glsl_bind_samplers_to_texture_units(GLhandleARB object, KtInt32 count, const _KtOpenGLProgramAttribute *a,
                                             const KtOpenGLProgramInfo *fragment, GLint *unit) noexcept;
KtStatus glsl_bind_environment_map(KtOpenGLProgram *program, GLint *unit) noexcept;
KtStatus glsl_bind_environment_light(KtOpenGLProgram *program, GLint *unit) noexcept;
// The program of a GL material's pass; null past the count.
inline KtOpenGLProgram *kv_gl_pass_program(const KtOpenGLMaterial *r, KtNat32 pass) noexcept {
  return r && r->programs && KtInt32(pass) < r->program_count ? static_cast<KtOpenGLProgram *>(r->programs[pass])
                                                               : nullptr;
}
// The six slots of a description in the order uniforms and samplers go,
// and the dirty bit that has each slot's uniforms uploaded again.
inline void kv_gl_program_slots(const KtOpenGLProgramInfo *f, KtOpenGLProgramShader *out[6]) noexcept {
  out[0] = f->colour, out[1] = f->transparency, out[2] = f->first_mask, out[3] = f->second_mask;
  out[4] = f->displacement, out[5] = f->reflectance;
}
inline constexpr KtNat32 kv_gl_program_slot_dirty[6] = {
    KI_GL_PROGRAM_DIRTY_COLOUR,       KI_GL_PROGRAM_DIRTY_TRANSPARENCY, KI_GL_PROGRAM_DIRTY_TRANSPARENCY,
    KI_GL_PROGRAM_DIRTY_TRANSPARENCY, KI_GL_PROGRAM_DIRTY_DISPLACEMENT, KI_GL_PROGRAM_DIRTY_REFLECTANCE};

// What uniforms of either language take from the module and its lights.
struct KtGLShadowMap;
struct KtGLEnvironmentMap;
// The light's valid shadow map with its texture; null without one.
const KtGLShadowMap *kv_gl_light_shadow_map(const void *light) noexcept;
// "AreShadowsOn": the module's shadows are on and its maps are depth
// textures, the only maps a program's shadow sampler compares (the 8- and
// 16-bit maps are the texture combiners').
GLfloat kv_gl_program_shadows_on(const KtGLModule *g) noexcept;
// The enabled shadow map of the light a uniform of kind 7 or 8 names; null without one.
const KtGLShadowMap *kv_gl_uniform_shadow_map(const _KtOpenGLProgramAttribute *a) noexcept;
// 1 / the map's size for kind 8, 1.0 without a map.
KtFloat kv_gl_uniform_shadow_texel(const _KtOpenGLProgramAttribute *a) noexcept;
// The module value a uniform of kind 12, 13, 16 or 17 takes.
KtFloat kv_gl_uniform_module_value(const KtGLModule *g, KtNat32 kind) noexcept;
// The map of a program's environment (null: the module's current one).
const KtGLEnvironmentMap *kv_gl_program_environment(KtEnvironment e) noexcept;
// Whether a map has the fixed-distance uniforms (centre, radius; horizon for a hemisphere).
bool kv_gl_environment_placed(const KtGLEnvironmentMap *m) noexcept;
// The uniform names of one environment: the reflected one and the light's.
struct KvGLEnvironmentNames {
  const char *sampler, *centre, *radius, *horizon, *orientation;
};
inline constexpr KvGLEnvironmentNames kv_gl_reflection_names = {
    "EnvironmentMap", "EnvironmentCentre", "EnvironmentRadius", "EnvironmentHorizonPos", "EnvironmentOrien"};
inline constexpr KvGLEnvironmentNames kv_gl_environment_light_names = {
    "EnvironmentLightEnv", "EnvironmentLightCentre", "EnvironmentLightRadius", "EnvironmentLightHorizonPos",
    "EnvironmentLightOrien"};
// The values every begin pass sets, whatever the language: "PrimParams",
// "VertParams", "GammaParams", and the mirror call-back's matrix when it
// answers 0 (mirrored) for the mirror uniforms.
struct KvGLPassValues {
  KtFloat prim[4], vert[4], gamma[4];
  bool mirrored;
  KtDouble mirror[16];
};
KvGLPassValues kv_gl_pass_values(const KtGLModule *g) noexcept;

#endif
