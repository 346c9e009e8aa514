/*
** The uniform parse: a shader's uniform definitions of one language's
** mask become _KtOpenGLProgramAttribute records named "%s%d%s" (prefix,
** instance number, parameter name), each with its GPU type and its value
** as a whole typed cell. Internal uniforms (flag 0x1000) take their value
** and GPU type by kind from one table; a re-parse refreshes values only.
** Texture uniforms hold the KtOpenGLTexture made from the shader's texture
** info in .ptr, or an empty texture when GL cannot take it.
*/
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_texture.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"
#include "system/kit/cells.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Where an internal uniform's value comes from.
enum class Source { kOwn, kShadowMap, kLightShader, kControl };
struct KindRow {
  Source source;
  KtInt32 gpu_type;
};
// Kinds 0-19; kind 6's GPU type also depends on the environment map.
constexpr KindRow kKinds[20] = {
    {Source::kOwn, KI_GL_TYPE_NONE},       {Source::kOwn, KI_GL_TYPE_SAMPLER3D},  {Source::kOwn, KI_GL_TYPE_SAMPLER3D},
    {Source::kOwn, KI_GL_TYPE_FLOAT3},     {Source::kShadowMap, KI_GL_TYPE_SHADOW2D},
    {Source::kOwn, KI_GL_TYPE_FLOAT},      {Source::kOwn, KI_GL_TYPE_SAMPLERCUBE}, {Source::kOwn, KI_GL_TYPE_NONE},
    {Source::kLightShader, KI_GL_TYPE_FLOAT}, {Source::kControl, KI_GL_TYPE_FLOAT},
    {Source::kControl, KI_GL_TYPE_FLOAT},  {Source::kControl, KI_GL_TYPE_FLOAT},   {Source::kControl, KI_GL_TYPE_FLOAT},
    {Source::kControl, KI_GL_TYPE_FLOAT},  {Source::kOwn, KI_GL_TYPE_SAMPLER2D},   {Source::kControl, KI_GL_TYPE_FLOAT},
    {Source::kControl, KI_GL_TYPE_FLOAT},  {Source::kControl, KI_GL_TYPE_FLOAT},   {Source::kOwn, KI_GL_TYPE_FLOAT},
    {Source::kControl, KI_GL_TYPE_FLOAT},
};

KtData enquire(KtParameterDef d, KtNat32 item) noexcept {
  KtData cell{};
  if (KiParameterEnquire(d, item, &cell)) cell = KtData{};
  return cell;
}

KtData control_value(const KtGLModule *g, KtNat32 kind) noexcept {
  switch (kind) {
    case 9: return kv_cell_int32(KtInt32(g->shadow_filter_size));
    case 10: return kv_cell_boolean(g->soft_shadows);
    case 11: return kv_cell_int32(KtInt32(g->penumbra_width));
    case 12: return kv_cell_float(g->shadow_map_bias);
    case 13: return kv_cell_float(KtFloat(std::tan(double(g->shadow_gradient_clamp) * kPi / 180.0)));
    case 15: {
      KtData q{};
      kv_gl_control_get(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, &q);
      return kv_cell_int32(kv_gl_program_sample_count(q.value.n32));
    }
    case 16: {
      const double a = std::fmin(90.0, std::fmax(0.0, double(g->environment_max_angle)));
      return kv_cell_float(KtFloat(1.0 - std::cos(a * kPi / 180.0)));
    }
    case 17: return kv_cell_float(g->environment_intensity);
    case 19: return kv_cell_boolean(g->program_attribute_option);
    default: return KtData{};
  }
}

// The environment map a kind-6 uniform samples: the global one, or for
// "environment" and "car paint" reflectances the one their arguments name.
KtGLEnvironmentMap *uniform_environment(KtShader shader) noexcept {
  KtEnvironment e = nullptr;
  if (kv_gl_shader_is_type(shader, "environment") || kv_gl_shader_is_type(shader, "car paint")) {
    const KtData global = kv_gl_shader_arg(shader, "use global environment");
    if (global.type != KI_TYPE_NULL && !global.value.boolean) {
      const KtData local = kv_gl_shader_arg(shader, "local environment");
      if (local.type == KI_TYPE_SHADER && local.value.ptr) e = KiInterfaceGetEnvironment(static_cast<KtShader>(local.value.ptr));
    }
  }
  return e ? kv_gl_get_environment(e) : kv_gl_get_current_environment();
}

KtData empty_texture() noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr); }

// A shadow-map sampler's record names the light's map texture as a depth
// texture; the record a re-parse finds is kept, so that a map made after
// the lights were parsed (shadow mode 2 makes them before every image) is
// sampled, and a light without a valid depth-texture map samples an empty
// texture. The map's texture is the shadow layer's: the record never
// deletes it.
KtData shadow_map_texture(KtShader light, KtData held) noexcept {
  auto *t = held.type == KI_TYPE_GENERIC_PTR ? static_cast<KtOpenGLTexture *>(held.value.ptr) : nullptr;
  const KtGLShadowMap *map = kv_gl_light_shadow_map(light);
  if (!map || map->depth_kind != kGLDepthTexture) {
    KiDeallocate(t);
    return empty_texture();
  }
  if (!t && (t = static_cast<KtOpenGLTexture *>(KiAllocate(sizeof(KtOpenGLTexture))))) *t = {}, t->pbuffer = -1;
  if (!t) return empty_texture();
  t->name = map->texture, t->target = GL_TEXTURE_2D, t->depth_texture = 1;
  t->width = t->height = map->size;
  return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t);
}

}  // namespace

extern "C" {

KtInt32 kv_gl_derive_attr_type(KtShader shader, KtParameterDef d) noexcept {
  const KtNat32 flags = enquire(d, KI_PARAM_ITEM_FLAGS).value.n32;
  if (flags & KI_GL_UNIFORM_INTERNAL) {
    const KtNat32 kind = enquire(d, KI_PARAM_ITEM_EXTENDED_KIND).value.n32;
    if (kind >= 20) return KI_GL_TYPE_NONE;
    if (kind == 6) {
      const KtGLEnvironmentMap *m = uniform_environment(shader);
      if (m && (m->type == 2 || m->type == 3 || m->type == 4)) return KI_GL_TYPE_SAMPLER2D;
    }
    return kKinds[kind].gpu_type;
  }
  KtData value{};
  if (shader) KvShaderGetUniformDataById(shader, enquire(d, KI_PARAM_ITEM_UID).value.n32, &value);
  if (flags & KI_GL_UNIFORM_TEXTURE) {
    const auto *info = value.type == KI_TYPE_GENERIC_PTR ? static_cast<const KtTextureInfo *>(value.value.ptr) : nullptr;
    return info && info->texture_type <= 4 ? KtInt32(KI_GL_TYPE_SAMPLER1D + info->texture_type) : KI_GL_TYPE_NONE;
  }
  switch (value.type) {
    case KI_TYPE_FLOAT: case KI_TYPE_DOUBLE: return KI_GL_TYPE_FLOAT;
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: return KI_GL_TYPE_FLOAT3;
    case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_DOUBLE_ARRAY: return KI_GL_TYPE_FLOAT4X4;
    case KI_TYPE_HPOINT: return KI_GL_TYPE_FLOAT4;
    default: return KI_GL_TYPE_NONE;
  }
}

KtStatus KvOpenGLProgramParseAttributeData(KtShader shader, KtParameterDef, _KtOpenGLProgramAttribute *a) noexcept {
  KtGLModule *g = kv_gl_program_module();
  if (!g || !a) return KI_STATUS_FAIL;
  if (a->flags & KI_GL_UNIFORM_INTERNAL) {
    const KindRow row = a->kind < 20 ? kKinds[a->kind] : KindRow{Source::kOwn, 0};
    switch (row.source) {
      case Source::kOwn: break;
      case Source::kShadowMap: a->value = shadow_map_texture(shader, a->value); break;
      case Source::kLightShader: a->value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, shader); break;
      case Source::kControl: a->value = control_value(g, a->kind); break;
    }
    return KI_STATUS_OK;
  }
  if (a->flags & KI_GL_UNIFORM_TEXTURE) {
    // The GL texture of the shader's texture info, made again into the
    // record a re-parse finds; without one the uniform holds an empty texture.
    KtData v{};
    if (shader) KvShaderGetUniformDataById(shader, a->id, &v);
    const auto *info = v.type == KI_TYPE_GENERIC_PTR ? static_cast<const KtTextureInfo *>(v.value.ptr) : nullptr;
    auto *t = a->value.type == KI_TYPE_GENERIC_PTR ? static_cast<KtOpenGLTexture *>(a->value.value.ptr) : nullptr;
    if (!info) return KI_STATUS_OK;
    const bool made = t != nullptr;
    if (!t && (t = static_cast<KtOpenGLTexture *>(KiAllocate(sizeof(KtOpenGLTexture))))) *t = {}, t->pbuffer = -1;
    if (!t) return KI_STATUS_NO_MEMORY;
    // A texture GL cannot take samples the dummy texture: the program still draws.
    if (KvOpenGLCreateTextureMap(info, t) && !made) {
      KiDeallocate(t);
      a->value = empty_texture();
      return KI_STATUS_OK;
    }
    a->value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t);
    return KI_STATUS_OK;
  }
  return KI_STATUS_OK;
}

KtStatus KvOpenGLProgramParseAttribute(KtShader shader, const char *prefix, KtInt32 instance, KtBoolean reparse,
                                       KtParameterDef d, _KtOpenGLProgramAttribute *a) noexcept {
  if (!a || !d) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtGLModule *g = kv_gl_program_module();
  a->id = enquire(d, KI_PARAM_ITEM_UID).value.n32;
  KtData value{};
  KtStatus status = KvShaderGetUniformDataById(shader, a->id, &value);
  const KtNat32 flags = enquire(d, KI_PARAM_ITEM_FLAGS).value.n32;
  const KtNat32 kind = enquire(d, KI_PARAM_ITEM_EXTENDED_KIND).value.n32;
  if (!reparse) {
    const KtData name = enquire(d, KI_PARAM_ITEM_NAME);
    a->parameter_name = name.type == KI_TYPE_STRING ? name.value.str : nullptr;
    if (!(a->uniform_name = kv_gl_uniform_name(prefix, instance, a->parameter_name))) status |= KI_REASON_NO_MEMORY;
    a->gpu_type = kv_gl_derive_attr_type(shader, d);
    a->data_type = value.type;
    a->flags = flags, a->kind = kind;
    if ((a->flags & (KI_GL_UNIFORM_TEXTURE | KI_GL_UNIFORM_LITERAL)) == (KI_GL_UNIFORM_TEXTURE | KI_GL_UNIFORM_LITERAL))
      a->flags &= ~KI_GL_UNIFORM_LITERAL;  // a texture cannot be written into the source
    if ((a->flags & KI_GL_UNIFORM_LITERAL) && (kind == 9 || kind == 15) && g && g->context && g->context->dynamic_loops)
      a->flags &= ~KI_GL_UNIFORM_LITERAL;  // loop counts stay uniforms where loops may vary
    // A texture uniform's value is the GL texture the parse makes (a shadow
    // map's record too), never the shader's own texture info (which the
    // shader frees).
    const bool internal = a->flags & KI_GL_UNIFORM_INTERNAL;
    const bool texture = (a->flags & KI_GL_UNIFORM_TEXTURE) && (!internal || kind == 4);
    a->value = texture ? empty_texture() : value;
    return status | KvOpenGLProgramParseAttributeData(shader, d, a);
  }
  if (a->flags & KI_GL_UNIFORM_INTERNAL) return status | KvOpenGLProgramParseAttributeData(shader, d, a);
  if (a->flags & KI_GL_UNIFORM_TEXTURE) return status | KvOpenGLProgramParseAttributeData(shader, d, a);
  a->value = value;
  return status;
}

KtStatus KvOpenGLProgramParseAttributes(KtShader shader, const char *prefix, KtInt32 instance, KtNat32 mask,
                                        KtInt32 *count, _KtOpenGLProgramAttribute **array) noexcept {
  if (!shader || !count || !array) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiShaderReset(shader);  // its answer says whether the uniforms changed, which every parse takes anyway
  KtStatus status = KI_STATUS_OK;
  KtParameterDef *list = nullptr;
  KtNat32 n = 0;
  if (KvShaderGetUniforms(shader, mask, &list, &n) || !list || n == 0) {
    if (list) KvShaderReleaseUniforms(list);
    if (!*array) *count = 0;
    return status;
  }
  const bool reparse = *array != nullptr;
  if (!reparse) {
    *array = static_cast<_KtOpenGLProgramAttribute *>(KiAllocate(n * sizeof(_KtOpenGLProgramAttribute)));
    if (!*array) {
      *count = 0;
      KvShaderReleaseUniforms(list);
      return status | KI_REASON_NO_MEMORY;
    }
    for (KtNat32 i = 0; i < n; ++i) new (&(*array)[i]) _KtOpenGLProgramAttribute{};
    *count = KtInt32(n);
  }
  const KtNat32 m = reparse ? std::min<KtNat32>(n, KtNat32(*count)) : n;  // a re-parse keeps the first layout
  for (KtNat32 i = 0; i < m; ++i)
    status |= KvOpenGLProgramParseAttribute(shader, prefix, instance, reparse, list[i], &(*array)[i]);
  KvShaderReleaseUniforms(list);
  return status;
}

}  // extern "C"
