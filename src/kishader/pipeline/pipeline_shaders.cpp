/*
** The module's pipeline shaders: the shading pipeline (class pipeline)
** and the vertex pipeline (class vertex) in effect, set through the
** controls KI_CONTROL_SHADING_PIPELINE and _VERTEX_PIPELINE, and the two
** built-in instances the module owns: "default", made the shading
** pipeline at the first update, and "shadow map" for shadow passes.
** Registration of the two prototypes ignores a refusal (the update then
** reports the instance it cannot make) but not running out of memory.
**
** Set-up and setters run on the thread that owns the module context,
** between renders.
*/
#include "kishader/pipeline/pipeline_private.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

// An update that cannot make an instance answers this.
constexpr KtStatus kNoInstance = KI_STATUS_FAIL;

struct Components {
  KtFunc entry = nullptr;
  void *data = nullptr;
  KtShaderPrototype prototype = nullptr;
};

Components full_components(KtShader shader) noexcept {
  Components out;
  KtShaderExecuteMethods *pair = nullptr;
  KvShaderGetComponents(&shader, 1, &out.prototype, &out.data, &pair);
  if (pair) out.entry = reinterpret_cast<KtFunc>(pair->full);
  return out;
}

KtShadingModuleContext *ready() noexcept { return kv_si_context(); }

// A registration's refusal is ignored (the update reports the missing
// instance), but running out of memory is the initialise's own failure.
KtStatus out_of_memory(KtStatus status) noexcept {
  return (status & KI_STATUS_NO_MEMORY) == KI_STATUS_NO_MEMORY ||
                 (status & KI_STATUS_FATAL_NO_MEMORY) == KI_STATUS_FATAL_NO_MEMORY
             ? status
             : KI_STATUS_OK;
}

// What initialise registered goes with terminate, so a module started
// again registers afresh and nothing outlives it.
void unregister(const char *name) noexcept {
  if (KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_PIPELINE, name)) {
    KiShaderPrototypeUnregister(p);
    KiShaderPrototypeDestroyInstance(p);
  }
}

}  // namespace

KtStatus kv_si_set_shading_pipeline(KtShader shader) noexcept {
  KtShadingModuleContext *c = ready();
  if (!c || kv_si_shader_class(shader) != KI_SHADER_CLASS_PIPELINE) return KI_STATUS_BAD_ARGUMENT;
  const Components k = full_components(shader);
  c->pipeline = shader;
  c->pipeline_entry = k.entry;
  c->pipeline_data = k.data;
  c->pipeline_prototype = k.prototype;
  if (KtShaderGlobals *g = c->current_block) g->slots[KV_SI_SLOT_PIPELINE] = {k.entry, k.data, k.prototype};
  return KI_STATUS_OK;
}

KtStatus kv_si_set_vertex_pipeline(KtShader shader) noexcept {
  KtShadingModuleContext *c = ready();
  if (!c || kv_si_shader_class(shader) != KI_SHADER_CLASS_VERTEX) return KI_STATUS_BAD_ARGUMENT;
  const Components k = full_components(shader);
  c->vertex_pipeline = shader;
  c->vertex_entry = k.entry;
  c->vertex_data = k.data;
  c->vertex_prototype = k.prototype;
  if (KtShaderGlobals *g = c->current_block) g->slots[KV_SI_SLOT_VERTEX] = {k.entry, k.data, k.prototype};
  return KI_STATUS_OK;
}

KtStatus kv_si_init_pipeline() noexcept {
  if (KtShadingModuleContext *c = ready(); c && !c->polygon_setup)
    c->polygon_setup = reinterpret_cast<KtFunc>(&kv_si_shad_init_poly);
  return out_of_memory(kvs_default_pipeline());  // "add displacement" comes in the built-in shaders' order
}

KtStatus kv_si_update_pipeline(KtShadingModuleContext *c) noexcept {
  if (!c) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (!c->own_pipeline) {
    c->own_pipeline = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "default");
    if (c->own_pipeline)
      kv_si_set_shading_pipeline(c->own_pipeline);
    else
      status = kNoInstance;
  }
  if (!c->shadow_map_pipeline && !(c->shadow_map_pipeline = KiShaderCreate(KI_SHADER_CLASS_PIPELINE, "shadow map")))
    status = kNoInstance;
  return status;
}

KtStatus kv_si_term_pipeline() noexcept {
  KtShadingModuleContext *c = ready();
  if (!c) {
    unregister("default");
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  for (KtShader *owned : {&c->own_pipeline, &c->shadow_map_pipeline}) {
    if (!*owned) continue;
    if (c->pipeline == *owned) {
      c->pipeline = nullptr;
      c->pipeline_entry = nullptr;
      c->pipeline_data = nullptr;
      c->pipeline_prototype = nullptr;
    }
    status = KiShaderDestroy(*owned);
    *owned = nullptr;
  }
  unregister("default");
  return status;
}

KtStatus kv_si_init_shadows() noexcept {
  if (KtShadingModuleContext *c = ready()) {
    c->shadows = 1;
    c->transparent_shadow = 0;
  }
  return out_of_memory(kvs_shadow_map_pipeline());
}

KtStatus kv_si_term_shadows() noexcept {
  unregister("shadow map");
  return KI_STATUS_OK;
}
