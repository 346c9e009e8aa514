/*
** The GPU program passes' private header: the conversion of a material
** into one program per pass, the build (parse, packing, compile by
** language), the invalidation, the common begin and end of a pass, and
** the GLSL compile, uniforms, samplers and pass call-backs. A GL material
** keeps its programs in its `programs` array as KtOpenGLProgram pointers.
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
KI_API KtStatus KvOpenGLCreateTextureMap(const struct _KtTextureInfo *info, KtOpenGLTexture *texture) KI_NOEXCEPT;
KI_API GLenum translate_wrapping_mode(KtNat32 mode) KI_NOEXCEPT;
KI_END_DECLS

KtNat32 kv_gl_glsl_material_num_pass(KtOpenGLMaterial *record) noexcept;
KtStatus kv_gl_glsl_material_begin_pass(KtOpenGLMaterial *record, KtNat32 pass, KtTransform, KtShader space) noexcept;
KtStatus kv_gl_glsl_material_end_pass(KtOpenGLMaterial *record, KtNat32 pass) noexcept;
KtStatus glsl_bind_samplers_to_texture_units(GLhandleARB object, KtInt32 count, const _KtOpenGLProgramAttribute *a,
                                             const KtOpenGLProgramInfo *fragment, GLint *unit) noexcept;
KtStatus glsl_bind_environment_map(KtOpenGLProgram *program, GLint *unit) noexcept;
KtStatus glsl_bind_environment_light(KtOpenGLProgram *program, GLint *unit) noexcept;
// The program of a GL material's pass; null past the count.
inline KtOpenGLProgram *kv_gl_pass_program(const KtOpenGLMaterial *r, KtNat32 pass) noexcept {
  return r && r->programs && KtInt32(pass) < r->program_count ? static_cast<KtOpenGLProgram *>(r->programs[pass])
                                                               : nullptr;
}
// The six slots of a description in the order uniforms and samplers go.
inline void kv_gl_program_slots(const KtOpenGLProgramInfo *f, KtOpenGLProgramShader *out[6]) noexcept {
  out[0] = f->colour, out[1] = f->transparency, out[2] = f->first_mask, out[3] = f->second_mask;
  out[4] = f->displacement, out[5] = f->reflectance;
}

#endif
