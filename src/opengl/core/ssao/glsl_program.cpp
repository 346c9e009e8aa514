/*
** The public GLSL programs: a vertex and a fragment text compiled and
** linked through ARB_shader_objects into a KtGLSLProgram record, bound,
** given uniforms by name and destroyed. A text that does not compile or
** link reports diagnostic 1465 with the GL info log and gives null,
** leaving no GL object behind. The screen-space occlusion's programs are
** made here, and any caller with a current renderer context may make its
** own.
**
** Runs on the thread of the current GL context; every GL call goes
** through the extension wrappers of the context record in effect, so
** without one nothing is compiled and the create gives null.
*/
#include <string>

#include "ki/memory.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/ssao/ssao.h"

namespace {

void report_log(GLhandleARB object) {
  const KvGLInfoLog log(object);
  if (log.text[0]) kv_gl_report(KI_STATUS_WARNING, KV_GL_DIAG_NO_PROGRAMS, log.text);
}

GLhandleARB compiled(GLenum kind, const char *source) {
  const GLhandleARB shader = KV_glCreateShaderObjectARB(kind);
  if (!shader) return 0;
  KV_glShaderSourceARB(shader, 1, &source, nullptr);
  KV_glCompileShaderARB(shader);
  if (kv_gl_check_shader_compile(shader)) return shader;
  KV_glDeleteObjectARB(shader);
  return 0;
}

GLint location(const KtGLSLProgram *p, const char *name) {
  return KV_glGetUniformLocationARB(p->program, name);
}

}  // namespace

int kv_gl_check_shader_compile(KtNat32 shader) noexcept {
  GLint ok = 0;
  KV_glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
  if (ok) return 1;
  report_log(shader);
  return 0;
}

extern "C" KtGLSLProgram *KiOpenGLGLSLProgramCreate(const char *vertex_source, const char *fragment_source) noexcept {
  if (!vertex_source || !fragment_source) return nullptr;
  auto *p = static_cast<KtGLSLProgram *>(KiAllocate(sizeof(KtGLSLProgram)));
  if (!p) return nullptr;
  *p = {};
  if ((p->vertex = compiled(GL_VERTEX_SHADER_ARB, vertex_source)))
    if ((p->fragment = compiled(GL_FRAGMENT_SHADER_ARB, fragment_source)))
      if ((p->program = KV_glCreateProgramObjectARB())) {
        KV_glAttachObjectARB(p->program, p->vertex);
        KV_glAttachObjectARB(p->program, p->fragment);
        KV_glLinkProgramARB(p->program);
        GLint linked = 0;
        KV_glGetObjectParameterivARB(p->program, GL_OBJECT_LINK_STATUS_ARB, &linked);
        if (linked) return p;
        report_log(p->program);
        KV_glDetachObjectARB(p->program, p->vertex);
        KV_glDetachObjectARB(p->program, p->fragment);
        KV_glDeleteObjectARB(p->program);
      }
  if (p->vertex) KV_glDeleteObjectARB(p->vertex);
  if (p->fragment) KV_glDeleteObjectARB(p->fragment);
  KiDeallocate(p);
  return nullptr;
}

extern "C" KtStatus KiOpenGLGLSLProgramBind(const KtGLSLProgram *program) noexcept {
  KV_glUseProgramObjectARB(program ? program->program : 0);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLGLSLProgramDestroy(KtGLSLProgram *program) noexcept {
  if (!program) return KI_STATUS_BAD_ARGUMENT;
  KV_glDetachObjectARB(program->program, program->vertex);
  KV_glDetachObjectARB(program->program, program->fragment);
  KV_glDeleteObjectARB(program->vertex);
  KV_glDeleteObjectARB(program->fragment);
  KV_glDeleteObjectARB(program->program);
  KiDeallocate(program);
  return KI_STATUS_OK;
}

#define KV_GL_UNIFORM_SETTER(suffix, type, call)                                                   \
  extern "C" KtStatus KiOpenGLGLSLProgram##suffix(const KtGLSLProgram *program, const char *name, \
                                                  const type *values) noexcept {                 \
    if (!program || !name || !values) return KI_STATUS_BAD_ARGUMENT;                              \
    const GLint at = location(program, name);                                                      \
    if (at >= 0) call(at, 1, values);                                                              \
    return KI_STATUS_OK;                                                                           \
  }
KV_GL_UNIFORM_SETTER(Uniform1iv, KtInt32, KV_glUniform1ivARB)
KV_GL_UNIFORM_SETTER(Uniform1fv, KtFloat, KV_glUniform1fvARB)
KV_GL_UNIFORM_SETTER(Uniform2fv, KtFloat, KV_glUniform2fvARB)
KV_GL_UNIFORM_SETTER(Uniform3fv, KtFloat, KV_glUniform3fvARB)
KV_GL_UNIFORM_SETTER(Uniform4fv, KtFloat, KV_glUniform4fvARB)
#undef KV_GL_UNIFORM_SETTER
