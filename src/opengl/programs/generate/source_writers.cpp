/*
** The writers both source generators use around the text buffer: a
** shader's function and its call (parameters and arguments visited from
** the last attribute to the first, so they line up), literal values in
** the C locale at round-trip precision, the reflectance's specular
** exponent and shadow-catcher light types, the two environments' kinds
** and the kept-name list. Runs on the thread of the module's GL context.
*/
#include "opengl/programs/generate/source_writers.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "opengl/core/environment/gl_environment.h"
#include "opengl/programs/program.h"
#include "opengl/programs/source/gpu_source.h"
#include "opengl/programs/source/number_text.h"

namespace {

KtStatus out(KtOpenGLProgramInfo *info, const char *text) noexcept { return program_source_output(info, text); }

KtStatus out_instance(KtOpenGLProgramInfo *info, KtInt32 instance) noexcept {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%" PRId32, instance);
  return out(info, digits);
}

template <typename Real>
KtStatus out_real(KtOpenGLProgramInfo *info, Real v) noexcept {
  char text[KV_GL_NUMBER_TEXT_SIZE];
  const KtStatus s = kv_gl_real_text(v, text, nullptr);
  return s ? s : out(info, text);
}

KvGLEnvKind kind_of(const KtGLEnvironmentMap *m) noexcept {
  KvGLEnvKind k;
  if (m) k.type = m->type, k.distance = m->distance_kind;
  return k;
}

// The first attribute of the kind, null for none.
const _KtOpenGLProgramAttribute *attribute_of_kind(const KtOpenGLProgramShader *s, KtNat32 kind) noexcept {
  if (!s) return nullptr;
  for (KtInt32 i = 0; i < s->uniform_count; ++i)
    if (s->uniforms[i].kind == kind) return &s->uniforms[i];
  return nullptr;
}

KtStatus assign_special(KtOpenGLProgramInfo *info, const char *global, const _KtOpenGLProgramAttribute *a) noexcept {
  if (!a || !kv_gl_typed(*a)) return KI_STATUS_OK;
  KtStatus s = out(info, "\n  ");
  s |= out(info, global);
  s |= out(info, " = ");
  // A literal has no uniform to read: its value stands in.
  s |= kv_gl_literal(*a) ? kv_gl_output_literal_value(info, *a, "vec3", "vec4") : out(info, a->uniform_name);
  return s | out(info, ";\n");
}

}  // namespace

extern "C" {

KtGLEnvironmentMap *get_reflect_environment(KtOpenGLProgramInfo *info) noexcept {
  KtGLModule *g = kv_gl_program_module();
  if (!g || !info) return nullptr;
  if (!(info->state & KI_GL_STATE_GLOBAL_REFLECTION)) return kv_gl_get_environment(info->reflection_environment);
  if (!(info->state & KI_GL_STATE_ENVIRONMENT_REFLECTANCE) && g->reflect_background && g->reflection_environment)
    return kv_gl_get_environment(static_cast<KtEnvironment>(g->reflection_environment));
  return kv_gl_get_current_environment();
}

KtGLEnvironmentMap *get_env_light_environment(KtOpenGLProgramInfo *info) noexcept {
  if (!kv_gl_program_module() || !info) return nullptr;
  return info->state & KI_GL_STATE_GLOBAL_LIGHT_ENVIRONMENT ? kv_gl_get_current_environment()
                                                             : kv_gl_get_environment(info->light_environment);
}

KtStatus output_call_function(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *shader) noexcept {
  if (!shader) return KI_STATUS_OK;
  KtStatus s = out(info, "\n  ");
  s |= out(info, shader->function_name);
  s |= out(info, "(");
  const bool shadowed = kv_gl_shadowed(shader);
  if (!shadowed && shader->uniform_count == 0) return s | out(info, " );\n");
  s |= out(info, "\n");
  bool first = true;
  if (shadowed) {
    s |= out(info, "    ");
    s |= out(info, shader->function_name);
    s |= out_instance(info, shader->instance);
    s |= out(info, "ShadowTexCoords");
    first = false;
  }
  for (KtInt32 i = shader->uniform_count - 1; i >= 0; --i) {
    const _KtOpenGLProgramAttribute &a = shader->uniforms[i];
    if (!kv_gl_passed(a)) continue;
    s |= out(info, first ? "    " : ",\n    ");
    s |= out(info, a.uniform_name);
    first = false;
  }
  return s | out(info, ");\n");
}

KtStatus output_specular_exponent(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *reflectance) noexcept {
  return assign_special(info, "SpecExp", attribute_of_kind(reflectance, 5));
}

KtStatus output_shadowcatcher_lighttypes(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *reflectance) noexcept {
  return assign_special(info, "gSCLightTypes", attribute_of_kind(reflectance, 18));
}

}  // extern "C"

KvGLEnvKinds kv_gl_program_env_kinds(const KtOpenGLProgramInfo *info) noexcept {
  KvGLEnvKinds k;
  auto *i = const_cast<KtOpenGLProgramInfo *>(info);
  if (info->features & KI_GL_FEATURE_REFLECTS) k.reflection = kind_of(get_reflect_environment(i));
  if (info->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT) k.light = kind_of(get_env_light_environment(i));
  return k;
}

KtStatus kv_gl_output_literal_value(KtOpenGLProgramInfo *info, const _KtOpenGLProgramAttribute &a, const char *vec3,
                                    const char *vec4) noexcept {
  const KtData &v = a.value;
  switch (v.type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BOOLEAN: {
      char text[24];
      std::snprintf(text, sizeof text, "%" PRId32 ".0", v.value.i32);
      return out(info, text);
    }
    case KI_TYPE_FLOAT: return out_real(info, v.value.f32);
    case KI_TYPE_DOUBLE: return out_real(info, v.value.f64);
    case KI_TYPE_COLOUR: case KI_TYPE_POINT: case KI_TYPE_VECTOR: case KI_TYPE_HPOINT: {
      const int n = v.type == KI_TYPE_HPOINT ? 4 : 3;
      KtStatus s = out(info, n == 4 ? vec4 : vec3);
      for (int i = 0; i < n; ++i) s |= out(info, i ? ", " : "("), s |= out_real(info, v.value.f[i]);
      return s | out(info, ")");
    }
    default: return KV_GL_STATUS_MALFORMED;  // no value text: the program is not built
  }
}

KtStatus kv_gl_output_shader_function(KtOpenGLProgramInfo *info, const KtOpenGLProgramShader *sh, KvGLTypeText types,
                                      const char *in, const char *vec3, const char *vec4) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (sh->secondary_text) s |= out(info, sh->secondary_text), s |= out(info, "\n");
  s |= out(info, "\nvoid ");
  s |= out(info, sh->function_name);
  s |= out(info, "(");
  const bool shadowed = kv_gl_shadowed(sh);
  if (!shadowed && sh->uniform_count == 0) {
    s |= out(info, " void )\n");
  } else {
    s |= out(info, "\n");
    bool first = true;
    auto param = [&](const char *type, const char *name) {
      s |= out(info, first ? "  " : ",\n  ");
      s |= out(info, in);
      s |= out(info, type ? type : "");
      s |= out(info, "  ");
      s |= out(info, name);
      first = false;
    };
    if (shadowed) param(types(KI_GL_TYPE_FLOAT4), "ShadowTexCoords");
    for (KtInt32 i = sh->uniform_count - 1; i >= 0; --i)
      if (kv_gl_passed(sh->uniforms[i])) param(types(sh->uniforms[i].gpu_type), sh->uniforms[i].parameter_name);
    s |= out(info, first ? " void \n)\n" : "\n)\n");
  }
  s |= out(info, "{\n");
  if (sh->literal) {
    s |= out(info, "\n");
    for (KtInt32 i = sh->uniform_count - 1; i >= 0; --i) {
      const _KtOpenGLProgramAttribute &a = sh->uniforms[i];
      if (!kv_gl_literal(a) || !kv_gl_typed(a)) continue;
      const char *type = types(a.gpu_type);
      s |= out(info, "   const ");
      s |= out(info, type ? type : "");
      s |= out(info, "  ");
      s |= out(info, a.parameter_name);
      s |= out(info, " = ");
      s |= kv_gl_output_literal_value(info, a, vec3, vec4);
      s |= out(info, ";\n");
    }
  }
  if (sh->main_text) s |= out(info, sh->main_text);
  return s | out(info, "\n}\n\n");
}

KvGLKeptNames::~KvGLKeptNames() {
  for (char *n : names_) std::free(n);
}

void KvGLKeptNames::add(const char *name) noexcept {
  if (failed_ || !name) return;
  char *copy = gl_copy_sym(name);
  if (!copy) {
    failed_ = true;
    return;
  }
  try {
    names_.push_back(copy);
  } catch (const std::bad_alloc &) {
    std::free(copy);
    failed_ = true;
  }
}

void KvGLKeptNames::add(const char *prefix, KtInt32 instance, const char *name) noexcept {
  char text[320];
  std::snprintf(text, sizeof text, "%s%" PRId32 "%s", prefix, instance, name);
  add(text);
}

KtStatus KvGLKeptNames::release(char ***list, KtInt32 *count) noexcept {
  *list = nullptr, *count = 0;
  if (failed_) return KI_STATUS_FATAL_NO_MEMORY;
  auto **array = static_cast<char **>(std::malloc((names_.size() + 1) * sizeof(char *)));
  if (!array) return KI_STATUS_FATAL_NO_MEMORY;
  for (size_t i = 0; i < names_.size(); ++i) array[i] = names_[i];
  *list = array, *count = KtInt32(names_.size());
  names_.clear();
  return KI_STATUS_OK;
}
