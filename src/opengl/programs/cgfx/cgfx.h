// C++ only.
/*
** Effect materials, private to src/opengl/programs/cgfx/: the conversion
** and technique choice (effect_data.cpp), the passes and texture loading
** (effect_passes.cpp), the semantic setters (semantics.cpp) and the light
** bindings (light_bindings.cpp). Every runtime call goes through the Cg
** table of the current GL context record (kv_gl_cg()), which the material
** conversion checked; a function here reached without it does nothing.
**
** Runs on the thread of the module's current GL context; nothing is
** locked. Included by src/opengl/programs/cgfx/, the GL material code of
** src/opengl/core/ and the tests.
*/
#ifndef KV_GL_CGFX_H
#define KV_GL_CGFX_H

#include <string>

#include "ki/opengl_cgfx.h"
#include "opengl/core/materials/gl_material.h"

constexpr KtStatus KV_GL_CGFX_NO_MEMORY = KI_SEVERITY_ERROR | KI_REASON_NO_MEMORY;     // an array or node not made
constexpr KtStatus KV_GL_CGFX_NO_EFFECT = KI_SEVERITY_ERROR | KI_STATUS_FAIL;          // no effect made
constexpr KtStatus KV_GL_CGFX_NOT_FOUND = KI_SEVERITY_ERROR | 0x102u;                  // no such technique
constexpr KtStatus KV_GL_CGFX_BAD_LIGHT = KI_STATUS_BAD_ARGUMENT;                         // null light, a conflict
constexpr KtInt32 KV_GL_DIAG_CGFX_LIGHT = 1460;
// The largest image a texture annotation may bring, checked before its pixels are decoded.
constexpr KtNat32 KV_GL_CGFX_LARGEST_SIDE = 16384;
constexpr size_t KV_GL_CGFX_LARGEST_AREA = size_t(1) << 26;

// Kind 9 conversion and the pass call-backs.
KI_BEGIN_DECLS
KI_API KtStatus kv_gl_cgfx_material_convert(KtMaterial material, KtOpenGLMaterial *record) KI_NOEXCEPT;
KI_API KtNat32 kv_gl_cgfx_material_num_pass(KtOpenGLMaterial *record) KI_NOEXCEPT;
KI_API KtStatus kv_gl_cgfx_material_begin_pass(KtOpenGLMaterial *record, KtNat32 pass, KtTransform unused,
                                               KtShader texture_space) KI_NOEXCEPT;
KI_API KtStatus kv_gl_cgfx_material_end_pass(KtOpenGLMaterial *record, KtNat32 pass) KI_NOEXCEPT;
KI_API KtStatus kv_gl_cgfx_set_technique(KtOpenGLMaterial *record, const char *name) KI_NOEXCEPT;
KI_API KtStatus kv_gl_cgfx_unbind_light(KtShader light) KI_NOEXCEPT;
KI_API KtStatus kv_gl_cgfx_destroy_light_list(void) KI_NOEXCEPT;
KI_API KtGLCgFXLightBinding *create_cgfx_light_mapping(KtShader light, const char *name) KI_NOEXCEPT;
KI_END_DECLS

// The texture entry of a parameter marked to be made again (material option kind 5); 0 either way.
KtStatus kv_gl_cgfx_texture_stale(KtGLCgFXData *data, const void *parameter) noexcept;

// The setter of a semantic (compared ignoring case) and its code; null when the semantic has none.
KtGLCgFXSetter kv_gl_cgfx_semantic(const char *semantic, KtNat32 *code) noexcept;

// A valid shadow map of the light an effect parameter's "Object" annotation names, or null.
struct KtGLShadowMap *kv_gl_cgfx_shadow_map(void *parameter) noexcept;
struct KtGLShadowMap *kv_gl_cgfx_light_shadow_map(KtShader light) noexcept;

// Whether a name from data may be used: it stays under the folders it is
// looked for in, or the shading module trusts texture names.
bool kv_gl_cgfx_name_allowed(const char *name) noexcept;
// A name from data resolved: inside the folder (may be null) or along the
// texture search path; empty when refused or not found.
std::string kv_gl_cgfx_resolve(const char *name, const char *folder) noexcept;

#endif
