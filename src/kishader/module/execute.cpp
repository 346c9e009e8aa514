/*
** KiShaderExecute: runs a shader's shading entry on the calling thread's
** globals through the shader database, in the module's execution mode.
** A vertex-pipeline shader runs only per vertex; a texture-space shader
** marks the pipeline's texture-space flag and announces the change of the
** texture coordinates. On a render thread that holds duplicates of the
** image's shaders, a scene shader runs as the thread's own duplicate; any
** other shader runs as itself.
*/
#include "kishader/shading_private.h"
#include "ki/shader.h"
#include "ki/shading_events.h"
#include "ki/status.h"

extern "C" KtStatus KiShaderExecute(KtShader shader) noexcept {
  if (!shader) return KI_STATUS_OK;
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!c || !g) return KI_STATUS_BAD_ARGUMENT;  // the module is not running on this thread
  shader = kv_si_thread_get_shader_func(&c->thread, shader);
  g->dPds = g->dPds_storage;
  g->dPdt = g->dPdt_storage;
  const KtNat32 class_id = kv_si_shader_class(shader);
  if (class_id == KI_SHADER_CLASS_VERTEX) return KI_STATUS_SHADING_VERTEX_NOT_RUN;
  KtStatus status = KvShaderPerformExecution(shader, g, c->execution_mode);
  if (class_id == KI_SHADER_CLASS_TEXTURE_SPACE) {
    g->texture_space_done = 1;
    status |= kv_si_event_signal(c, KI_SHADING_EVENT_ST_RESET, nullptr);
  }
  return status;
}
