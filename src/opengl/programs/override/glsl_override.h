/*
** GLSL override materials: a material whose vertex-class and
** pipeline-class shaders carry complete GLSL texts is drawn by one program
** compiled from those texts unchanged, in one pass. The record below is
** the GL material's override slot; the conversion replaces it and the GL
** material's reset destroys it.
**
** Texts come from materials (archives, plug-ins, sessions): each is capped
** at KV_GL_OVERRIDE_TEXT_LIMIT bytes before it reaches the driver. Runs on
** the thread of the module's current GL context. Included by
** src/opengl/programs/override/ and by the tests.
*/
#ifndef KV_GL_GLSL_OVERRIDE_H
#define KV_GL_GLSL_OVERRIDE_H

#include "ki/opengl_programs.h"
#include "opengl/core/materials/gl_material.h"

constexpr size_t KV_GL_OVERRIDE_TEXT_LIMIT = size_t(1) << 20;  // a complete GLSL text, with no generator to bound it
constexpr KtInt32 KV_GL_DIAG_OVERRIDE_FAILED = 1380;
constexpr KtNat32 KV_GL_CHANGE_VERTEX = 0x20, KV_GL_CHANGE_PIPELINE = 0x40;

struct KtGLSLOverrideProgram {
  KtNat32 program;                    // GL program object
  KtNat32 vertex_shader, fragment_shader;  // 0 for a missing text
  _KtOpenGLProgramAttribute *vertex_attributes, *pipeline_attributes;
  KtNat32 vertex_count, pipeline_count;
  KtInt32 eye_location;    // -1 without a uniform "E"
  KtInt32 eye_components;  // 3 or 4, from the uniform's own type
};

// The conversion (kv_gl_glsl_material_override) is declared with the GL
// material records; its texts (each copy the caller's), uniforms and "E":
KtStatus gl_glsl_make_shaders(KtMaterial material, char **vertex, char **fragment) noexcept;
KtStatus gl_glsl_set_uniforms(KtMaterial material, KtGLSLOverrideProgram *program) noexcept;
KtStatus gl_glsl_set_global_offsets(KtGLSLOverrideProgram *program) noexcept;
KtStatus gl_glsl_set_global_parameters(KtGLSLOverrideProgram *program) noexcept;

KtNat32 gl_glsl_override_num_pass(KtOpenGLMaterial *record) noexcept;
KtStatus gl_glsl_override_begin_pass(KtOpenGLMaterial *record, KtNat32 pass, KtTransform, KtShader) noexcept;
KtStatus gl_glsl_override_end_pass(KtOpenGLMaterial *record, KtNat32 pass) noexcept;

#endif
