/*
** The writers both source generators use around the text buffer: a
** shader's function and its call (parameters and arguments visited from
** the last attribute to the first, so they line up), literal values in
** the C locale at round-trip precision, the reflectance's specular
** exponent and shadow-catcher light types, the globals' declarations and
** first values, main's calls, the environment look-ups, the two
** environments' kinds and the kept-name list. Where Cg and GLSL differ only
** in spelling, the writer takes the language. Runs on the thread of the
** module's GL context.
*/
#include "opengl/programs/generate/source_writers.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ki/memory.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/programs/generate/environment_texts.inc"
#include "opengl/programs/program.h"
#include "opengl/programs/source/gpu_source.h"
#include "opengl/programs/source/number_text.h"

namespace {

// Appends to the description's text buffer. The callers OR the statuses together and keep writing
// after a failure, so a combined status tells reliably that something failed, but after two
// different failures it need not equal either code.
KtStatus out(KtOpenGLProgramInfo *info, const char *text) noexcept { return program_source_output(info, text); }

KtStatus out_instance(KtOpenGLProgramInfo *info, KtInt32 instance) noexcept {
  // The longest 32-bit value, -2147483648, takes 11 characters and the terminator, so 16 is
  // enough.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%" PRId32, instance);
  return out(info, digits);
}

// Kept generic so that a float reaches the number writer as a float and is not widened to a double
// first. Nothing is appended when the conversion fails.
template <typename Real>
KtStatus out_real(KtOpenGLProgramInfo *info, Real v) noexcept {
  char text[KV_GL_NUMBER_TEXT_SIZE];
  const KtStatus s = kv_gl_real_text(v, text, nullptr);
  return s ? s : out(info, text);
}

KvGLEnvKind kind_of(const KtGLEnvironmentMap *m) noexcept {
  KvGLEnvKind k;
  // A null map leaves the kind at its defaults, so a program whose environment can't be found
  // still gets a kind to write text for.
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

// Overrides a global with an attribute's value inside main. With no such attribute, or an untyped
// one, nothing is written and the global keeps the value from kv_gl_output_global_inits: 1.0 for
// SpecExp, 0.0 for gSCLightTypes.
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

// Picks the map in three steps. A program without the global reflection state uses its own
// environment. Otherwise the module's reflection environment applies, if the module reflects the
// background, has one set, and the reflectance does not ask for the environment itself. Failing
// that, the current environment is taken.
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

// Writes the call that matches kv_gl_output_shader_function. Both put the shadow coordinates
// first, walk the attributes from the last to the first and skip those that are not passed;
// changing the order or the filter in one of them would hand arguments to the wrong parameters.
// With attributes a and b, both passed, the call reads b, a.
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
    // The instance number picks this light's own varying; the function's parameter is plainly
    // called ShadowTexCoords, so all instances can share one body.
    s |= out_instance(info, shader->instance);
    s |= out(info, "ShadowTexCoords");
    first = false;
  }
  for (KtInt32 i = shader->uniform_count - 1; i >= 0; --i) {
    const _KtOpenGLProgramAttribute &a = shader->uniforms[i];
    if (!kv_gl_passed(a)) continue;
    // The separator depends on whether an argument has been written, not on the index, because
    // attributes may be skipped. The shadow coordinates count as the first argument.
    s |= out(info, first ? "    " : ",\n    ");
    s |= out(info, a.uniform_name);
    first = false;
  }
  return s | out(info, ");\n");
}

KtStatus output_specular_exponent(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *reflectance) noexcept {
  // A null reflectance is fine: the search returns null and nothing is written.
  return assign_special(info, "SpecExp", attribute_of_kind(reflectance, 5));
}

KtStatus output_shadowcatcher_lighttypes(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *reflectance) noexcept {
  return assign_special(info, "gSCLightTypes", attribute_of_kind(reflectance, 18));
}

}  // extern "C"

KvGLEnvKinds kv_gl_program_env_kinds(const KtOpenGLProgramInfo *info) noexcept {
  KvGLEnvKinds k;
  // The two getters take a pointer to non-const but only read the description, so casting the
  // const away changes nothing in it.
  auto *i = const_cast<KtOpenGLProgramInfo *>(info);
  // Each environment is looked up only if its feature bit is set; otherwise the default kind stays
  // and the writers' own feature tests ignore it.
  if (info->features & KI_GL_FEATURE_REFLECTS) k.reflection = kind_of(get_reflect_environment(i));
  if (info->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT) k.light = kind_of(get_env_light_environment(i));
  return k;
}

// Writes a constant's value as source text. The caller supplies the vector constructors, as these
// are the part that differs between the two languages.
KtStatus kv_gl_output_literal_value(KtOpenGLProgramInfo *info, const _KtOpenGLProgramAttribute &a, const char *vec3,
                                    const char *vec4) noexcept {
  const KtData &v = a.value;
  switch (v.type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BOOLEAN: {
      char text[24];
      // The ".0" turns the integer into a float literal, 3 becoming 3.0, since GLSL 1.10 does not
      // convert integers to floats by itself. The longest result is 13 characters and the
      // terminator.
      std::snprintf(text, sizeof text, "%" PRId32 ".0", v.value.i32);
      return out(info, text);
    }
    case KI_TYPE_FLOAT: return out_real(info, v.value.f32);
    case KI_TYPE_DOUBLE: return out_real(info, v.value.f64);
    case KI_TYPE_COLOUR: case KI_TYPE_POINT: case KI_TYPE_VECTOR: case KI_TYPE_HPOINT: {
      // Only the homogeneous point has a fourth component to read; the other three types use the
      // three-component constructor.
      const int n = v.type == KI_TYPE_HPOINT ? 4 : 3;
      KtStatus s = out(info, n == 4 ? vec4 : vec3);
      // The first pass writes the opening bracket and the later ones a comma, so the constructor
      // name, the bracket and the values join up as vec3(x, y, z).
      for (int i = 0; i < n; ++i) s |= out(info, i ? ", " : "("), s |= out_real(info, v.value.f[i]);
      return s | out(info, ")");
    }
    default: return KV_GL_STATUS_MALFORMED;  // no value text: the program is not built
  }
}

// A language record carries its id, type converter, vector constructors and the ending of a
// parameter list. Code that writes both languages takes spellings from here and tests the id only
// where the structure differs.
const KvGLLanguage kv_gl_cg_language = {KV_GL_LANGUAGE_CG, convert_type_to_cg, "float3", "float4", ")\n"};
const KvGLLanguage kv_gl_glsl_language = {KV_GL_LANGUAGE_GLSL, convert_type_to_glsl, "vec3", "vec4", "\n)\n"};

// Writes one shader's function: helper text, signature, constants, then the body. Passed
// attributes become parameters under their parameter names, while the call uses the uniform names,
// so one body can serve several instances with different uniforms.
KtStatus kv_gl_output_shader_function(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *sh,
                                      const KvGLLanguage &l) noexcept {
  KtStatus s = KI_STATUS_OK;
  // The helper text stands ahead of the function, so that the body can call what it defines.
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
      s |= out(info, first ? "  in " : ",\n  in ");
      s |= out(info, type ? type : "");
      s |= out(info, "  ");
      s |= out(info, name);
      first = false;
    };
    if (shadowed) param(l.types(KI_GL_TYPE_FLOAT4), "ShadowTexCoords");
    for (KtInt32 i = sh->uniform_count - 1; i >= 0; --i) {
      const _KtOpenGLProgramAttribute &a = sh->uniforms[i];
      // A typed attribute that isn't passed is a literal. Marking the shader here makes the
      // constants block below run even if no earlier pass has set the mark.
      if (kv_gl_passed(a)) param(l.types(a.gpu_type), a.parameter_name);
      else if (kv_gl_typed(a)) sh->literal = 1;  // its constant goes inside
    }
    // Reached when there are attributes but all were skipped, for instance when each is a literal;
    // the list would otherwise be left blank.
    if (first) s |= out(info, " void ");
    s |= out(info, l.params_end);
  }
  s |= out(info, "{\n");
  // The constants come before the body because it uses them under the same parameter names that
  // uniforms would have had.
  if (sh->literal) {
    s |= out(info, "\n");
    for (KtInt32 i = sh->uniform_count - 1; i >= 0; --i) {
      const _KtOpenGLProgramAttribute &a = sh->uniforms[i];
      if (!kv_gl_literal(a) || !kv_gl_typed(a)) continue;
      const char *type = l.types(a.gpu_type);
      s |= out(info, "   const ");
      s |= out(info, type ? type : "");
      s |= out(info, "  ");
      s |= out(info, a.parameter_name);
      s |= out(info, " = ");
      s |= kv_gl_output_literal_value(info, a, l.vec3, l.vec4);
      s |= out(info, ";\n");
    }
  }
  if (sh->main_text) s |= out(info, sh->main_text);
  return s | out(info, "\n}\n\n");
}

KtStatus kv_gl_output_shader_functions(KtOpenGLProgramInfo *f, const KvGLLanguage &l) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KtOpenGLProgramShader *sh : {f->colour, f->transparency, f->texture_space, f->displacement, f->reflectance})
    if (sh) s |= kv_gl_output_shader_function(f, sh, l);
  // Instances of one mask or light share a function, so its text is written for instance 0 alone;
  // a second body with the same signature would not compile. Two lights with instances 0 and 1
  // give one function and two calls, so an instance 0 must be present in the list.
  for (KtOpenGLProgramShader *sh : {f->first_mask, f->second_mask})
    if (sh && sh->instance == 0) s |= kv_gl_output_shader_function(f, sh, l);
  for (KtInt32 i = 0; i < f->light_count; ++i)
    if (f->lights[i] && f->lights[i]->instance == 0) s |= kv_gl_output_shader_function(f, f->lights[i], l);
  return s;
}

// Splits the feature bits into the three words that the writers test: special uniforms, globals
// and varyings. The vertex description's varying word is left untouched, as it has to be the
// fragment's.
void kv_gl_derive_words(KtOpenGLProgramInfo *info, bool fragment) noexcept {
  constexpr KtBitfield kSpecialMask = 0x04008000u, kGlobalMask = 0x5B9FFFFFu, kVaryingMask = 0x11207E9Fu;
  // Transparency and masks work through Alpha, so its bit is added to the features themselves. It
  // must be set before the masking below, or the Alpha global would not be declared; setting it
  // again on a second run changes nothing.
  if (fragment && (info->transparency || info->first_mask || info->second_mask)) info->features |= 0x40;
  info->derived[0] = info->features & kSpecialMask;
  info->derived[1] = info->features & kGlobalMask;
  if (fragment) info->derived[2] = info->features & kVaryingMask;
}

// The kind alone is not enough: an environment counts only if its feature bit is also set.
bool kv_gl_any_sphere(KtBitfield flags, const KvGLEnvKinds &k) noexcept {
  return ((flags & KI_GL_FEATURE_REFLECTS) && k.reflection.sphere()) ||
         ((flags & KI_GL_FEATURE_ENVIRONMENT_LIGHT) && k.light.sphere());
}

namespace {

// kTexCoords and kEye hold several bits. The writers test for any of them, so one is enough to
// bring in the whole global.
constexpr KtBitfield kTexCoords = 0x1E00u, kEye = 0x11008000u, kShadowCatcher = 0x2000000u, kEyeVector = 0x800000u;

// Names of one environment's globals and uniforms.
struct EnvNames {
  const char *sampler, *centre, *radius, *horizon, *orien, *intensity;  // globals
  const char *map, *u_centre, *u_radius, *u_horizon, *u_orien, *u_intensity;  // uniforms
  const char *centre_local;  // the mirrored centre
};
// The strings are shared by the declarations and the first values. The uniform names must match
// what the GLSL generator declares in environment_uniforms.
constexpr EnvNames kMapNames = {"gEnvMap", "gEnvCentre", "gEnvR", "gEnvHorizonPos", "gEnvOrien", "gEnvIntensity",
                                "EnvironmentMap", "EnvironmentCentre", "EnvironmentRadius", "EnvironmentHorizonPos",
                                "EnvironmentOrien", "EnvironmentIntensity", "EnvC"};
// A null intensity makes both declare_environment and init_environment leave that global out.
constexpr EnvNames kLightNames = {"gEnvLight", "gEnvLightCentre", "gEnvLightR", "gEnvLightHorizonPos",
                                  "gEnvLightOrien", nullptr, "EnvironmentLightEnv", "EnvironmentLightCentre",
                                  "EnvironmentLightRadius", "EnvironmentLightHorizonPos", "EnvironmentLightOrien",
                                  nullptr, "EnvLC"};

// The shading globals by the bits of the globals word, in declaration order.
struct Global { KtBitfield bit; KtInt32 type; const char *name; };
// One bit may bring in several globals: 0x80000 declares Specular and SpecExp, and the
// shadow-catcher bit three names. The table also feeds kv_gl_add_global_names, so an entry added
// here is declared and kept from renaming, but it still needs its first value in
// kv_gl_output_global_inits.
constexpr Global kGlobals[] = {
    {0x1, KI_GL_TYPE_FLOAT3, "Pw"}, {0x4, KI_GL_TYPE_FLOAT3, "P"}, {0x2, KI_GL_TYPE_FLOAT3, "N"},
    {0x8, KI_GL_TYPE_FLOAT3, "LocalN"}, {0x10, KI_GL_TYPE_FLOAT3, "Ci"}, {0x20, KI_GL_TYPE_FLOAT3, "Co"},
    {0x40, KI_GL_TYPE_FLOAT, "Alpha"}, {0x80, KI_GL_TYPE_FLOAT3, "Ti"}, {0x100, KI_GL_TYPE_FLOAT3, "To"},
    {kTexCoords, KI_GL_TYPE_FLOAT4, "TexCoords"}, {0x2000, KI_GL_TYPE_FLOAT3, "dPds"},
    {0x4000, KI_GL_TYPE_FLOAT3, "dPdt"}, {kEye, KI_GL_TYPE_FLOAT3, "E"}, {kEyeVector, KI_GL_TYPE_FLOAT3, "EyeVec"},
    {0x10000, KI_GL_TYPE_FLOAT3, "UnitI"}, {0x20000, KI_GL_TYPE_FLOAT3, "Ambient"},
    {0x40000, KI_GL_TYPE_FLOAT3, "Diffuse"}, {0x80000, KI_GL_TYPE_FLOAT3, "Specular"},
    {0x80000, KI_GL_TYPE_FLOAT, "SpecExp"}, {0x100000, KI_GL_TYPE_FLOAT3, "Ng"},
    {kShadowCatcher, KI_GL_TYPE_FLOAT4, "gShadowColour"}, {kShadowCatcher, KI_GL_TYPE_FLOAT4, "gLitColour"},
    {kShadowCatcher, KI_GL_TYPE_FLOAT, "gSCLightTypes"}};

bool cg(const KvGLLanguage &l) noexcept { return l.id == KV_GL_LANGUAGE_CG; }

KtStatus declare(KtOpenGLProgramInfo *info, const KvGLLanguage &l, KtInt32 type, const char *name) noexcept {
  return output_global_var(info, l.types(type), name);
}

// Each optional global is declared under the same test by which init_environment later assigns it,
// so the two functions have to change together.
KtStatus declare_environment(KtOpenGLProgramInfo *info, const KvGLEnvKind &k, const EnvNames &n,
                             const KvGLLanguage &l) noexcept {
  KtStatus s = KI_STATUS_OK;
  // Cg passes the map through a global sampler; GLSL samples the uniform.
  if (cg(l)) s |= declare(info, l, k.sphere() || k.panorama() || k.type == 4 ? KI_GL_TYPE_SAMPLER2D : KI_GL_TYPE_SAMPLERCUBE, n.sampler);
  if (k.fixed()) s |= declare(info, l, KI_GL_TYPE_FLOAT3, n.centre), s |= declare(info, l, KI_GL_TYPE_FLOAT, n.radius);
  if (k.hemisphere()) s |= declare(info, l, KI_GL_TYPE_FLOAT, n.horizon);
  s |= declare(info, l, KI_GL_TYPE_FLOAT4X4, n.orien);
  if (n.intensity) s |= declare(info, l, KI_GL_TYPE_FLOAT, n.intensity);
  return s;
}

// "X = mirror * (uniform, 1.0)": the mirrored eye point, eye vector or map
// centre; the eye vector's line is spaced apart from the others'.
KtStatus mirrored(KtOpenGLProgramInfo *info, const KvGLLanguage &l, const char *local, const char *uniform,
                  bool vector = false) noexcept {
  KtStatus s = out(info, cg(l) ? "float4 " : "  vec4 ");
  s |= out(info, local);
  s |= out(info, !cg(l) ? " = fMirrorTransform * vec4(" : vector ? " =  mul(fMirrorTransform, float4("
                                                                 : " = mul(fMirrorTransform, float4(");
  s |= out(info, uniform);
  s |= out(info, vector ? ",1.0" : ", 1.0");
  return s | out(info, cg(l) ? "));\n" : ");\n");
}

KtStatus init_environment(KtOpenGLProgramInfo *info, const KvGLEnvKind &k, const EnvNames &n,
                          const KvGLLanguage &l) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (cg(l)) s |= init_global_var(info, n.sampler, n.map);
  if (k.fixed()) {
    // Room for the longest value, "EnvLC.xyz"; a longer local name in EnvNames needs a larger
    // buffer.
    char value[16];
    std::snprintf(value, sizeof value, "%s.xyz", n.centre_local);
    // The local is declared by this line, so it must be written before the centre is assigned from
    // it.
    s |= mirrored(info, l, n.centre_local, n.u_centre);
    s |= init_global_var(info, n.centre, value), s |= init_global_var(info, n.radius, n.u_radius);
  }
  if (k.hemisphere()) s |= init_global_var(info, n.horizon, n.u_horizon);
  s |= init_global_var(info, n.orien, n.u_orien);
  if (n.intensity) s |= init_global_var(info, n.intensity, n.u_intensity);
  return s;
}

}  // namespace

// Writes the file-scope variables through which main and the shader functions exchange values.
// They have to precede the libraries and functions that use them. The globals word must have been
// derived beforehand.
KtStatus kv_gl_output_global_declarations(KtOpenGLProgramInfo *f, const KvGLEnvKinds &env,
                                          const KvGLLanguage &l) noexcept {
  const KtBitfield g = f->derived[1];
  KtStatus s = out(f, "// Global vars declaration\n");
  for (const Global &x : kGlobals)
    if (g & x.bit) s |= declare(f, l, x.type, x.name);
  if (g & KI_GL_FEATURE_REFLECTS) s |= declare_environment(f, env.reflection, kMapNames, l);
  if (g & KI_GL_FEATURE_ENVIRONMENT_LIGHT) s |= declare_environment(f, env.light, kLightNames, l);
  if (kv_gl_any_sphere(f->features, env)) s |= declare(f, l, KI_GL_TYPE_FLOAT4X4, "gViewMatrix");
  // These last two don't depend on any feature bit, and kv_gl_output_global_inits assigns them
  // equally without a test.
  s |= declare(f, l, KI_GL_TYPE_FLOAT, "ShadowsOn");
  return s | declare(f, l, KI_GL_TYPE_FLOAT4, "gGammaParams");
}

// Fills the globals at the top of main, before any shader function is called. The order matters,
// as later values are computed from earlier ones: UnitI from Pw and E, Ng from N.
KtStatus kv_gl_output_global_inits(KtOpenGLProgramInfo *f, const KvGLEnvKinds &env, const KvGLLanguage &l) noexcept {
  const KtBitfield g = f->derived[1];
  KtStatus s = out(f, "  // Initialise global vars\n");
  // A value made of the language's constructor and its arguments.
  auto made = [&](KtBitfield bit, const char *name, const char *constructor, const char *arguments) {
    if (!(g & bit)) return;
    // The longest value, the packed LocalN with the Cg constructor, is under 60 characters.
    char value[96];
    std::snprintf(value, sizeof value, "%s%s", constructor, arguments);
    s |= init_global_var(f, name, value);
  };
  auto set = [&](KtBitfield bit, const char *name, const char *value) {
    if (g & bit) s |= init_global_var(f, name, value);
  };
  set(0x1, "Pw", "globals_Pw.xyz");
  // The three components sit in the unused places of other varyings, and the vertex text must have
  // stored them in this same order. Both sides follow pack_p, which is copied between the
  // descriptions.
  if (f->pack_p) made(0x4, "P", l.vec3, "(globals_Pw.w, globals_N.w, globals_TexCoords.z)");
  else set(0x4, "P", "globals_P.xyz");
  set(0x2, "N", "normalize(globals_N.xyz)");
  if (f->pack_local_n) made(0x8, "LocalN", l.vec3, "(globals_TexCoords.w, globals_dPds.w, globals_dPdt.w)");
  else set(0x8, "LocalN", "normalize(globals_LocalN.xyz)");
  set(0x10, "Ci", "globals_Ci");
  set(0x80, "Ti", "globals_Ti");
  set(kTexCoords, "TexCoords", "globals_TexCoords");
  set(0x2000, "dPds", "normalize(globals_dPds.xyz)");
  set(0x4000, "dPdt", "normalize(globals_dPdt.xyz)");
  // EyeP is the mirrored eye position as a local of main; E takes its xyz and is needed by UnitI
  // below.
  if (g & kEye) s |= mirrored(f, l, "EyeP", "eyePosition"), s |= init_global_var(f, "E", "EyeP.xyz");
  if (g & kEyeVector)
    s |= mirrored(f, l, "EyeV", "eyeVector", true), s |= init_global_var(f, "EyeVec", "normalize(EyeV.xyz)");
  if (g & 0x10000) {
    // Points from the eye to the surface, so this bit relies on the bits of Pw, E and N being set
    // with it.
    s |= init_global_var(f, "UnitI", "normalize(Pw - E)");
    // Turns N towards the eye when PrimParams.x is above 0.5. With UnitI and N both (0,0,-1) the
    // dot product is 1, so N becomes (0,0,1); a negative product leaves it alone. Ng is assigned
    // further down and therefore copies the turned normal.
    s |= out(f, "  if (PrimParams.x > 0.5)\n    N = (dot(UnitI, N) < 0.0) ? N : -N;\n");
  }
  // A global without an initialiser has no defined value in GLSL, so the results that shader
  // functions may read or add to get a start value here.
  made(0x100, "To", l.vec3, "(0.0,0.0,0.0)");
  made(0x20, "Co", l.vec3, "(1.0,1.0,1.0)");
  set(0x40, "Alpha", "float(1.0)");
  made(0x20000, "Ambient", l.vec3, "(0.0,0.0,0.0)");
  made(0x40000, "Diffuse", l.vec3, "(0.0,0.0,0.0)");
  made(0x80000, "Specular", l.vec3, "(0.0,0.0,0.0)");
  set(0x80000, "SpecExp", "1.0");
  set(0x100000, "Ng", "N");
  made(kShadowCatcher, "gShadowColour", l.vec4, "(0.0,0.0,0.0,0.0)");
  made(kShadowCatcher, "gLitColour", l.vec4, "(0.0,0.0,0.0,0.0)");
  set(kShadowCatcher, "gSCLightTypes", "0.0");
  if (g & KI_GL_FEATURE_REFLECTS) s |= init_environment(f, env.reflection, kMapNames, l);
  if (g & KI_GL_FEATURE_ENVIRONMENT_LIGHT) s |= init_environment(f, env.light, kLightNames, l);
  // The test uses the full features, as the declaration does, not the masked globals word.
  if (kv_gl_any_sphere(f->features, env)) s |= init_global_var(f, "gViewMatrix", "ViewMatrix");
  s |= init_global_var(f, "ShadowsOn", "AreShadowsOn");
  return s | init_global_var(f, "gGammaParams", "GammaParams");
}

namespace {

// Chooses the look-up text for a kind. Panoramas are tested first and split by distance: 0 gives
// 3, 2 gives 4, any other gives 2. After them type 4 gives 5, a sphere 1 and everything else 0, so
// each text table needs six entries in this order.
int env_index(const KvGLEnvKind &k) noexcept {
  if (k.panorama()) return k.distance == 0 ? 3 : k.distance == 2 ? 4 : 2;
  return k.type == 4 ? 5 : k.sphere() ? 1 : 0;
}

}  // namespace

KtStatus kv_gl_output_libraries_and_lookups(KtOpenGLProgramInfo *f, const KvGLEnvKinds &env,
                                            const KvGLLanguage &l) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (const KtOpenGLLibraryNode *n = f->libraries; n; n = n->next) {
    // A node without a library, or a library without text in this language, adds nothing and is
    // not an error.
    const char *text = !n->library ? nullptr : cg(l) ? n->library->cg_text : n->library->glsl_text;
    if (text) s |= out(f, text), s |= out(f, "\n\n");
  }
  const KvGLEnvTexts &texts = cg(l) ? cCgEnvTexts : cGlslEnvTexts;
  // The look-ups follow the varying word, derived[2], whereas the environment's globals follow
  // derived[1].
  if (f->derived[2] & KI_GL_FEATURE_REFLECTS) s |= out(f, texts.map[env_index(env.reflection)]);
  if (f->derived[2] & KI_GL_FEATURE_ENVIRONMENT_LIGHT) s |= out(f, texts.light[env_index(env.light)]);
  return s;
}

// Writes the body of main in shading order: first mask, texture space, displacement, opacity,
// colour, lights, reflectance. The functions share their results through the globals, so moving a
// call changes what the later ones read.
KtStatus kv_gl_output_main_calls(KtOpenGLProgramInfo *f) noexcept {
  KtStatus s = KI_STATUS_OK;
  // The first mask runs ahead of everything else, so a fragment it cuts out is discarded before
  // the remaining shading.
  if (f->first_mask) s |= output_call_function(f, f->first_mask), s |= out(f, "\n  if (Alpha == 0.0)\n    discard;\n");
  s |= output_call_function(f, f->texture_space);
  s |= output_call_function(f, f->displacement);
  if (f->transparency || f->second_mask) {
    // Sets the first mask's result aside while the opacity shaders reuse Alpha. If the first mask
    // leaves 0.5, transparency sets 0.8 and the second mask 0.5, DecalAlpha becomes 0.8 and then
    // 0.4, and Alpha ends as 0.5 * 0.4 = 0.2.
    s |= out(f, "\n  float tmpAlpha = Alpha;\n\n  float DecalAlpha = 1.0;\n");
    if (f->transparency)
      s |= output_call_function(f, f->transparency), s |= out(f, "\n  DecalAlpha = Alpha;\n  Alpha = 1.0;\n");
    if (f->second_mask) s |= output_call_function(f, f->second_mask), s |= out(f, "\n  DecalAlpha *= Alpha;\n");
    s |= out(f, "\n  if (DecalAlpha == 0.0)\n    discard;\n\n  Alpha = tmpAlpha * DecalAlpha;\n");
  }
  s |= output_call_function(f, f->colour);
  // The exponent and the light types are assigned ahead of the lights, so that the light functions
  // see the reflectance's values and not the start values.
  if (f->derived[1] & 0x80000) s |= output_specular_exponent(f, f->reflectance);
  if (f->derived[1] & kShadowCatcher) s |= output_shadowcatcher_lighttypes(f, f->reflectance);
  for (KtInt32 i = 0; i < f->light_count; ++i) s |= output_call_function(f, f->lights[i]);
  return s | output_call_function(f, f->reflectance);
}

// Swaps in new texts for one or two descriptions, all or none. The texts stay the caller's; the
// descriptions get their own copies. Both arrays must be in the same order.
KtStatus kv_gl_replace_sources(KtOpenGLProgramInfo *const *infos, const char *const *texts, int n) noexcept {
  KtOpenGLProgramInfo fresh[2]{};
  // The limit of two comes from the size of the local array above.
  if (n < 1 || n > 2) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  // Copies are made for all the texts before any description is touched, so running out of memory
  // on the second one leaves both old sources in place.
  for (int i = 0; i < n; ++i) s |= program_source_output(&fresh[i], texts[i]);
  if (s) {
    for (int i = 0; i < n; ++i) KiDeallocate(fresh[i].source);
    return s;
  }
  for (int i = 0; i < n; ++i) {
    KtOpenGLProgramInfo *info = infos[i];
    KiDeallocate(info->source);
    // The description takes over the new buffer together with its capacity, length and end, which
    // have to move as a set for later appends to work.
    info->source = fresh[i].source, info->source_capacity = fresh[i].source_capacity;
    info->source_length = fresh[i].source_length, info->source_end = fresh[i].source_end;
  }
  return KI_STATUS_OK;
}

void kv_gl_add_global_names(KvGLKeptNames &k, KtBitfield globals) noexcept {
  for (const Global &x : kGlobals)
    if (globals & x.bit) k.add(x.name);
}

KvGLKeptNames::~KvGLKeptNames() {
  // Frees the names that were not handed over; after a successful release the list is empty and
  // there is nothing to free.
  for (char *n : names_) std::free(n);
}

void KvGLKeptNames::reserve(size_t n) noexcept {
  try {
    // Only saves reallocations. A low estimate is harmless, since add can still grow the list.
    names_.reserve(n);
  } catch (const std::bad_alloc &) {
    failed_ = true;  // reported by release
  }
}

void KvGLKeptNames::add(const char *name) noexcept {
  // After one failure further names are ignored, so callers can add without checking and learn of
  // it from release. Null names are skipped without counting as a failure.
  if (failed_ || !name) return;
  // The copy is needed because callers may pass a short-lived buffer, as the overload below does.
  char *copy = gl_copy_sym(name);
  if (!copy) {
    failed_ = true;
    return;
  }
  try {
    names_.push_back(copy);
  } catch (const std::bad_alloc &) {
    // The list did not take the copy, so the destructor would not find it.
    std::free(copy);
    failed_ = true;
  }
}

void KvGLKeptNames::add(const char *prefix, KtInt32 instance, const char *name) noexcept {
  // Room for 319 characters, of which the instance number takes at most 11.
  char text[320];
  std::snprintf(text, sizeof text, "%s%" PRId32 "%s", prefix, instance, name);
  add(text);
}

// Hands the strings and a new array to the caller. After an earlier failure it returns the memory
// error with a null list, and the destructor frees what had been collected.
KtStatus KvGLKeptNames::release(char ***list, KtInt32 *count) noexcept {
  *list = nullptr, *count = 0;
  if (failed_) return KI_STATUS_FATAL_NO_MEMORY;
  // The extra slot keeps the size above zero, as malloc(0) may return null and an empty list would
  // then look like a lack of memory. The slot is not filled, so the count marks the end, not a
  // null entry.
  auto **array = static_cast<char **>(std::malloc((names_.size() + 1) * sizeof(char *)));
  if (!array) return KI_STATUS_FATAL_NO_MEMORY;
  for (size_t i = 0; i < names_.size(); ++i) array[i] = names_[i];
  *list = array, *count = KtInt32(names_.size());
  // Ownership has passed to the caller's array; without this the destructor would free the same
  // strings again.
  names_.clear();
  return KI_STATUS_OK;
}
