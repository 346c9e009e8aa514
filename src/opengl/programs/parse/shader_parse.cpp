/*
** One shader into a KtOpenGLProgramShader: its function name, instance
** number, feature flags, main and secondary GPU texts of the language and
** its uniforms. "none", a shader without a text for the language and, with
** the retry's drop switch on, a droppable one give no slot.
*/
#include <new>

#include "ki/memory.h"
#include "ki/shader.h"
#include "opengl/programs/program.h"

extern "C" KtStatus KvOpenGLProgramParseShader(KtShader shader, KtInt32 instance, KtInt32 language,
                                               KtOpenGLProgramShader **slot) noexcept {
  if (!slot) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *slot = nullptr;
  const KtNat32 kind = kv_gl_program_code_kind(language);
  if (!kind) return KI_STATUS_FAIL;
  if (!shader || kv_gl_shader_is_type(shader, "none")) return KI_STATUS_OK;
  const KtGLModule *g = kv_gl_program_module();
  const KtBitfield features = kv_gl_shader_flag_word(shader, KV_GL_FLAGS_FEATURES);
  const char *main_text = nullptr;
  // A shader without a text for the language is no error: it has no slot.
  if (KvShaderGetSource(shader, kind, &main_text) || !main_text) return KI_STATUS_OK;
  if ((features & KI_GL_FEATURE_DROPPABLE) && g && g->program_drop) return KI_STATUS_OK;
  const KtStatus found = KI_STATUS_OK;
  const char *secondary = nullptr;
  KvShaderGetSource(shader, kind == KV_GL_CODE_CG ? KV_GL_CODE_CG_LIBRARY : KV_GL_CODE_GLSL_LIBRARY, &secondary);
  auto *s = static_cast<KtOpenGLProgramShader *>(KiAllocate(sizeof(KtOpenGLProgramShader)));
  if (!s) return found | KI_REASON_NO_MEMORY;
  new (s) KtOpenGLProgramShader{};
  KtStatus status = found;
  if (!(s->function_name = convert_shader_name(shader))) status |= KI_REASON_NO_MEMORY;  // its class has a suffix
  s->instance = instance;
  s->shader = shader;
  s->shader_id = KiShaderGetId(shader);
  s->features = features;
  s->main_text = main_text;
  s->secondary_text = secondary;
  s->global_environment = 1;
  *slot = s;
  return status | KvOpenGLProgramParseAttributes(shader, s->function_name, instance,
                                                kv_gl_program_uniform_mask(language), &s->uniform_count, &s->uniforms);
}
