/*
** The module's one door for changes to engine objects it may have
** converted: KiOpenGLInvalidate routes a notice by kind to the code that
** owns the cache (primitive records and display lists, materials, cached
** lights, environments and background shaders, the tone list, the GL
** state cache).
**
** Called between renders on the thread that owns the GL contexts.
*/
#include "ki/opengl.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "opengl/core/backgrounds/gl_background.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/lights/gl_lights.h"

namespace {

constexpr KtStatus kUnknownKind = KI_SEVERITY_WARNING | 0x100u;

}  // namespace

extern "C" KtStatus KiOpenGLShaderInvalidate(KtShader shader, KtNat32 flags) noexcept {
  if (!shader) return KI_STATUS_FAIL;
  KtNat32 class_id = 0;
  if (KiShaderEnquire(shader, &class_id, nullptr, nullptr, nullptr) != KI_STATUS_OK) return KI_STATUS_FAIL;
  switch (class_id) {
    case KI_SHADER_CLASS_BACKGROUND: return kv_gl_background_shader_invalidate(shader, flags);
    case KI_SHADER_CLASS_LIGHT: return kv_gl_light_shader_invalidate(shader, flags);
    default: return KI_STATUS_FAIL;
  }
}

// Without a program layer a decal's record is converted again whole, as
// for any other material change.
extern "C" KtStatus KiOpenGLDecalRepInvalidate(KtOpenGLMaterial *record, void *, KtNat32 flags) noexcept {
  return KiOpenGLMaterialRepInvalidate(record, flags);
}

extern "C" KtStatus KiOpenGLDecalInvalidate(KtMaterial material, void *, KtNat32 flags) noexcept {
  return KiOpenGLMaterialInvalidate(material, flags);
}

extern "C" KtStatus KiOpenGLInvalidate(void *object, KtNat32 kind, KtNat32 flags) noexcept {
  switch (kind) {
    case 1: return kv_gl_environment_invalidate(static_cast<KtEnvironment>(object), flags);
    case 2: return kv_gl_background_shader_invalidate(static_cast<KtShader>(object), flags);
    case 3: return kv_gl_light_shader_invalidate(static_cast<KtShader>(object), flags);
    case 4: return KiOpenGLToneListInvalidate(static_cast<KtShaderRef>(object), flags);
    case 5: return KiOpenGLPrimitiveListInvalidate(static_cast<KtPrimRef>(object), flags);
    case 6: return KiOpenGLPrimitiveInvalidate(static_cast<KtPrim>(object), flags);
    case 7: return KiOpenGLInvalidateState(flags);
    case 8: return KiOpenGLLightGroupInvalidate(static_cast<struct _KtLightGroup *>(object), flags);
    case 9: return KiOpenGLLightGroupReferenceInvalidate(static_cast<struct _KtLightGroupRef *>(object), flags);
    case 10: return KiOpenGLMaterialInvalidate(static_cast<KtMaterial>(object), flags);
    case 11: return KiOpenGLMaterialRepInvalidate(static_cast<KtOpenGLMaterial *>(object), flags);
    default: return kUnknownKind;
  }
}

extern "C" KtStatus KiOpenGLGeneralInvalidate(void *object, KtNat32 kind, KtNat32 flags) noexcept {
  return KiOpenGLInvalidate(object, kind, flags);
}
