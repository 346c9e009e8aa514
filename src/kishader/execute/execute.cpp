/*
** Shader execution on a globals block: KiShaderExecute runs an instance's
** shading entry on the calling thread's globals through the shader
** database, in the module's execution mode (the full entry in mode 3, the
** preview entry otherwise), with what its class asks around it: a
** reflectance shader starts and ends the point's lights, a texture-space
** shader rescales the derivatives, marks the texture space evaluated and
** announces the new texture coordinates, and a vertex pipeline runs only
** per vertex, through KvShaderExecute with the vertex record.
**
** On a render thread that holds duplicates of the image's shaders, a scene
** shader runs as the thread's own duplicate; any other shader as itself.
** A failure it answers is also kept for its thread's shading end, which
** answers it to the renderer. Per thread, no lock.
*/
#include "kishader/lights/light_points.h"
#include "kishader/pipeline/pipeline_private.h"
#include "ki/shader.h"
#include "ki/shading_events.h"
#include "ki/status.h"

namespace {

KtStatus execute(KtShader shader, KtShaderGlobals *g, KtShadingModuleContext *c) noexcept {
  shader = kv_si_thread_get_shader_func(&c->thread, shader);
  g->dPds = g->dPds_storage;
  g->dPdt = g->dPdt_storage;
  KtStatus status = KI_STATUS_OK;
  switch (kv_si_shader_class(shader)) {
    case KI_SHADER_CLASS_VERTEX:
      return KI_STATUS_SHADING_VERTEX_NOT_RUN;
    case KI_SHADER_CLASS_REFLECTANCE:
      if (c->texture_work_last) return KvShaderPerformExecution(shader, g, c->execution_mode);  // texture creation
      status |= kv_si_end_point_lights(c);  // clears the accumulators of the point
      status |= KvShaderPerformExecution(shader, g, c->execution_mode);
      status |= kv_si_end_point_lights(c);
      return status;
    case KI_SHADER_CLASS_TEXTURE_SPACE:
      status = KvShaderPerformExecution(shader, g, c->execution_mode);
      kv_si_rescale_derivatives(g, shader);
      g->texture_space_done = 1;
      return status | kv_si_event_signal(c, KI_SHADING_EVENT_ST_RESET, nullptr);
    default:
      return KvShaderPerformExecution(shader, g, c->execution_mode);
  }
}

}  // namespace

extern "C" {

KtStatus KiShaderExecute(KtShader shader) noexcept {
  if (!shader) return KI_STATUS_OK;
  KtShaderGlobals *g = kv_si_thread_block();
  KtShadingModuleContext *c = kv_si_block_context(g);
  if (!c || !g) return KI_STATUS_BAD_ARGUMENT;  // the module is not running on this thread
  return kv_si_note_failure(g, execute(shader, g, c));
}

KtStatus KvShaderExecute(KtShader shader, KtShaderGlobals *globals, void *vertex) noexcept {
  if (kv_si_shader_class(shader) != KI_SHADER_CLASS_VERTEX) return KiShaderExecute(shader);
  KtShaderPrototype prototype = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *pair = nullptr;
  KvShaderGetComponents(&shader, 1, &prototype, &data, &pair);
  if (!pair || !pair->full || !globals) return KI_STATUS_OK;
  return pair->full(prototype, globals, static_cast<KtShaderData *>(data), vertex);
}

KtStatus KiShaderPrepareVertex(KtShaderGlobals *globals, void *vertex) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? KvShaderExecute(c->own_vertex, globals, vertex) : KI_STATUS_OK;
}

}  // extern "C"
