/*
** Whether shading a primitive reads the parametric globals u and v, so
** that a renderer interpolates them only when a shader looks: 0x80 and
** 0x100 are the u and v bits. A shader with shader-valued arguments
** answers for the shaders it holds too. Read-only queries on any thread.
*/
#include "kishader/pipeline/pipeline_private.h"
#include "ki/shading_material.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kUV = 0x180u;
constexpr KtNat32 kU = 0x80u;

bool reads_uv(KtShader s) noexcept { return s && (KiShaderGetGlobalUse(s, "u") || KiShaderGetGlobalUse(s, "v")); }

bool composite(KtShader s) noexcept {
  KtNat32 word = 0;
  return s && !KI_FAILED(KiShaderGetFlags(s, 4, &word)) && (word & KI_SHADER_STATE_COMPOSITE);
}

KtNat32 derivative_need(KtShader s) noexcept {
  KtNat32 word = 0;
  return s && !KI_FAILED(KiShaderGetFlags(s, 0, &word)) ? word : 0;
}

}  // namespace

extern "C" {

KtNat32 KiShaderRequiresUVGlobals(KtShader shader, KtNat32 bits) noexcept {
  if (!shader) return bits;
  if (reads_uv(shader)) return bits | kUV;
  if (!composite(shader)) return bits;
  KtNat32 class_id = 0, count = 0;
  const char *name = nullptr;
  const char *const *names = nullptr;
  if (KI_FAILED(KiShaderEnquire(shader, &class_id, &name, &count, &names))) return bits;
  for (KtNat32 i = 0; i < count; ++i) {
    KtData arg{};
    if (KI_FAILED(KvShaderGetArgByIndex(shader, i, &arg)) || arg.type != KI_TYPE_SHADER || !arg.value.ptr) continue;
    if (const KtNat32 inner = KiShaderRequiresUVGlobals(static_cast<KtShader>(arg.value.ptr), 0)) return bits | inner;
  }
  return bits;
}

KtNat32 KiShadingRequiresUVGlobals(KtPrim primitive) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtMaterial m = primitive ? KiPrimitiveGetMaterial(primitive) : nullptr;
  if (!m && c) m = kv_si_default_material(c);
  if (!m) return 0;
  KtNat32 bits = 0;
  for (KtShader s : {m->colour, m->reflectance})
    if (composite(s)) bits |= KiShaderRequiresUVGlobals(s, 0);
  if (reads_uv(primitive ? KiPrimitiveGetTextureSpace(primitive) : nullptr) || reads_uv(m->texture_space)) {
    if (c && c->method == 2) {
      const KtNat32 d = derivative_need(m->displacement), r = derivative_need(m->reflectance);
      bits |= d == 1 || d == 3 || r == 1 || r == 3 ? kUV : kU;
    } else {
      bits |= kUV;
    }
  }
  return bits;
}

}  // extern "C"
