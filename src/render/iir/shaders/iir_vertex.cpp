/*
** The "IIR" vertex shader: a forwarding vertex pipeline. While an IIR
** image is recorded or regenerated an instance of it is the shading
** module's vertex pipeline, and each vertex it is given goes to the
** vertex initialisation of the calling thread's access (recording the
** sample, or putting a stored one back). Outside an IIR image it does
** nothing. Registered at module start, unregistered at its end.
*/
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading_ids.h"
#include "render/iir/iir_private.h"

namespace {

constexpr KtVersion kVersion = 0x7010300u;

KtStatus iir_vertex_shade(KtShaderPrototype, void *globals, KtShaderData *, void *vertex) noexcept {
  return kv_ir_vertex_forward(globals, vertex);
}

const ShaderSpec kSpec = {
    .user_name = "IIR",
    .class_id = KI_SHADER_CLASS_VERTEX,
    .version = kVersion,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = iir_vertex_shade, .uniforms = NothingToDo},
};

}  // namespace

KV_SHADER_ENTRIES(IIR_vertex, kSpec)
KtStatus kvs_IIR_vertex() noexcept { return RegisterShader(KV_SHADER(IIR_vertex)); }

void kv_ir_unregister_vertex() noexcept {
  if (KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_VERTEX, "IIR")) {
    KiShaderPrototypeUnregister(p);
    KiShaderPrototypeDestroyInstance(p);
  }
}
