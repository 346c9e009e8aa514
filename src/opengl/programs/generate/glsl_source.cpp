/*
** The GLSL generator: the fragment and vertex texts of one GPU program in
** the dialect of the ARB shader objects (no version line), the names the
** passes look up, and the scramble of both texts in one call so that one
** symbol table renames them alike. The fragment text is written first and
** its varying mask, lights and packing are copied into the vertex
** description, so that both texts declare the same varyings. Runs on the
** thread of the module's GL context; keeps no state.
*/
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ki/memory.h"
#include "opengl/programs/generate/source_writers.h"
#include "opengl/programs/program.h"
#include "opengl/programs/source/gpu_source.h"

namespace {

// These bits test different words: kViewport is read from derived[0], kTexCoords and kRadiosity
// from derived[2], and kEyeVector from the raw features. A bit that kv_gl_derive_words masks out
// of one word can't be tested there; kRadiosity, for one, is in the varying mask but not in the
// global mask.
constexpr KtBitfield kTexCoords = 0x1E00u, kViewport = 0x4000000u;
constexpr KtBitfield kRadiosity = 0x200000u, kEyeVector = 0x800000u;

using Writer = KvGLWriter;

// An unknown type code yields an empty string, because the writers stream the result directly and
// must not be handed a null.
const char *type_or_empty(KtInt32 code) noexcept {
  const char *t = convert_type_to_glsl(code);
  return t ? t : "";
}

// Whether a library's text declares the uniform itself (a line "uniform
// <type> name;"): the look-up tables' samplers are, and GLSL refuses a
// second declaration.
bool text_declares(const char *text, const char *name) noexcept {
  // An empty name would match at every position and never advance the search, so it is refused
  // here.
  if (!text || !name || !*name) return false;
  const std::size_t n = std::strlen(name);
  for (const char *at = std::strstr(text, name); at; at = std::strstr(at + n, name)) {
    const char *line = at;
    while (line > text && line[-1] != '\n') --line;
    while (*line == ' ' || *line == '\t') ++line;
    // The character after the match rules out longer names: looking for "map" in "uniform
    // sampler2D mapSize;" finds an 'S' there and goes on. The blank required before the match
    // rules out names that merely end in it.
    const char after = at[n];
    if (std::strncmp(line, "uniform ", 8) == 0 && (after == ';' || after == ' ' || after == '[') &&
        (at[-1] == ' ' || at[-1] == '\t'))
      return true;
  }
  return false;
}

// The varyings, written alike into both texts.
void varyings(Writer &w, const KtOpenGLProgramInfo *info, KtOpenGLProgramShader *const *lights, KtInt32 light_count) {
  // The walk takes its set of varyings from the description and the light list, so the two texts
  // agree only if both descriptions carry the same varying mask, packing flags and lights.
  // kv_gl_program_glsl_source_build_with copies them for that reason.
  kv_gl_for_each_varying(info, lights, light_count, false, [&](const KvGLVarying &v) {
    if (v.light) w << "varying vec4  " << v.light->function_name << v.light->instance << "ShadowTexCoords;\n";
    else w << "varying " << type_or_empty(v.type) << " " << v.name << ";\n";
  });
  w << "\n";
}

// Uniform lines of a shader's non-literal attributes, last to first; a literal marks the shader.
void shader_uniforms(Writer &w, KtOpenGLProgramShader *s) {
  if (!s) return;
  for (KtInt32 i = s->uniform_count - 1; i >= 0; --i) {
    const _KtOpenGLProgramAttribute &a = s->uniforms[i];
    if (!kv_gl_typed(a)) continue;
    // A literal gets no uniform. The mark makes kv_gl_output_shader_function write it as a
    // constant inside the function body, so this pass has to run before the functions are written.
    if (kv_gl_literal(a)) s->literal = 1;
    else w.uniform(type_or_empty(a.gpu_type), a.uniform_name);
  }
}

// Reflection map (light false) or environment light uniforms.
void environment_uniforms(Writer &w, const KvGLEnvKind &k, bool light) {
  // The names must equal the uniform names in kMapNames and kLightNames, which main's first values
  // read, and those in build_glslang_symbol_array, which keeps them from being renamed.
  const char *map = light ? "EnvironmentLightEnv" : "EnvironmentMap";
  w.uniform(k.sphere() || k.panorama() || k.type == 4 ? "sampler2D" : "samplerCube", map);
  // The centre and radius, and below them the horizon, are declared under the same kind tests that
  // init_environment uses to read them. Changing one side alone leaves main reading an undeclared
  // uniform.
  if (k.fixed()) {
    w.uniform("vec3", light ? "EnvironmentLightCentre" : "EnvironmentCentre");
    w.uniform("float ", light ? "EnvironmentLightRadius" : "EnvironmentRadius");
  }
  if (k.hemisphere()) w.uniform("float ", light ? "EnvironmentLightHorizonPos" : "EnvironmentHorizonPos");
  w.uniform("mat4", light ? "EnvironmentLightOrien" : "EnvironmentOrien");
  // The environment light has no intensity; kLightNames holds nulls in the matching places.
  if (!light) w.uniform("float ", "EnvironmentIntensity");
}

void uniforms(Writer &w, KtOpenGLProgramInfo *f, const KvGLEnvKinds &env) {
  for (KtOpenGLProgramShader *s : {f->colour, f->transparency, f->reflectance, f->texture_space, f->displacement,
                                   f->first_mask, f->second_mask})
    shader_uniforms(w, s);
  // ShadowsOn, gGammaParams and the other globals take their values from these uniforms at the
  // start of main, hence the unconditional declarations.
  w.uniform("vec3", "eyePosition"), w.uniform("float ", "AreShadowsOn");
  w.uniform("vec4", "PrimParams"), w.uniform("vec4", "GammaParams");
  if (f->derived[0] & kViewport) w.uniform("vec4", "gViewport");
  for (KtInt32 i = 0; i < f->light_count; ++i) shader_uniforms(w, f->lights[i]);
  // Library uniforms come from the attribute list, less those which the library's own text
  // declares. Nodes without a library are passed over by the loop condition.
  for (const KtOpenGLLibraryNode *n = f->libraries; n; n = n->next)
    for (KtInt32 i = 0; n->library && i < n->library->glsl_uniform_count; ++i)
      if (kv_gl_typed(n->library->glsl_uniforms[i]) &&
          !text_declares(n->library->glsl_text, n->library->glsl_uniforms[i].uniform_name))
        w.uniform(type_or_empty(n->library->glsl_uniforms[i].gpu_type), n->library->glsl_uniforms[i].uniform_name);
  if (f->features & KI_GL_FEATURE_REFLECTS) environment_uniforms(w, env.reflection, false);
  if (f->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT) environment_uniforms(w, env.light, true);
  // Sphere maps need the view matrix; the same test guards the gViewMatrix global and its first
  // value.
  if (kv_gl_any_sphere(f->features, env)) w.uniform("mat4", "ViewMatrix");
  if (f->features & kEyeVector) w.uniform("vec3", "eyeVector");
  w.uniform("mat4", "fMirrorTransform");
}

}  // namespace

// The kinds array holds the reflection's type and distance, then the environment light's type and
// distance. Taking them as plain numbers lets a caller write the text without any environment
// being looked up here.
extern "C" KtStatus kv_gl_glsl_fragment_source_write(KtOpenGLProgramInfo *f, const KtInt32 *kinds) noexcept {
  if (!f || !kinds) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvGLEnvKinds env;
  env.reflection.type = kinds[0], env.reflection.distance = kinds[1];
  env.light.type = kinds[2], env.light.distance = kinds[3];
  // This comes first because the declarations, varyings, look-ups and first values below read the
  // derived words. It may also add the alpha feature bit, which the output line at the end tests.
  kv_gl_derive_words(f, true);
  Writer w{f};
  w.status |= kv_gl_output_global_declarations(f, env, kv_gl_glsl_language);
  w << "\n";
  varyings(w, f, f->lights, f->light_count);
  uniforms(w, f, env);
  if (w.status) return w.status;
  // Libraries and look-ups stand ahead of the shader functions, since GLSL wants a function
  // declared before it is called. A failure here or above returns before the remaining text is
  // written.
  if ((w.status = kv_gl_output_libraries_and_lookups(f, env, kv_gl_glsl_language))) return w.status;
  w.status |= kv_gl_output_shader_functions(f, kv_gl_glsl_language);
  w << "void main(void)\n{\n";
  w.status |= kv_gl_output_global_inits(f, env, kv_gl_glsl_language);
  w.status |= kv_gl_output_main_calls(f);
  // The x component switches the correction on and z is the exponent, applied alike to the three
  // channels. It works on the finished Co, so it has to follow main's calls.
  w << "\n  if (gGammaParams.x > 0.5)\n    Co = pow(Co, gGammaParams.zzz);\n";
  // Bits 0x40 and 0x100 choose an output with the computed Alpha. A transparency shader or mask is
  // enough: kv_gl_derive_words has then set 0x40, and 0x40 & 0x140 is non-zero. With neither bit
  // the fragment is opaque.
  w << (f->features & 0x140 ? "\n  gl_FragColor = vec4(Co, Alpha);\n" : "\n  gl_FragColor = vec4(Co, 1.0);\n");
  w << "}\n";
  return w.status;
}

extern "C" KtStatus glsl_fragment_program_source_build(KtOpenGLProgramInfo *f) noexcept {
  if (!f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KvGLEnvKinds env = kv_gl_program_env_kinds(f);
  // The order must match the reading order in kv_gl_glsl_fragment_source_write.
  const KtInt32 kinds[4] = {env.reflection.type, env.reflection.distance, env.light.type, env.light.distance};
  return kv_gl_glsl_fragment_source_write(f, kinds);
}

// The caller must already have set derived[2], pack_p and pack_local_n from the fragment
// description, since nothing here works them out. A null light array is accepted when the count is
// zero.
extern "C" KtStatus glsl_vertex_program_source_build(KtOpenGLProgramInfo *v, KtOpenGLProgramShader **lights,
                                                     KtInt32 light_count) noexcept {
  if (!v || (light_count > 0 && !lights)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Passing false leaves derived[2] alone, so the varying mask copied from the fragment
  // description survives.
  kv_gl_derive_words(v, false);
  const KtBitfield m = v->derived[2];
  Writer w{v};
  varyings(w, v, lights, light_count);
  for (KtInt32 i = 0; i < light_count; ++i)
    if (kv_gl_shadowed(lights[i])) w << "uniform mat4 " << lights[i]->function_name << lights[i]->instance << "ShadowMatrix;\n";
  for (const char *name : {"TransViewMatrix", "InvViewMatrix", "MirrorTransform", "TransposeMirrorTransform",
                           "vertexInverse", "normalInverse"})
    w.uniform("mat4", name);
  w.uniform("vec3", "eyePosition"), w.uniform("vec4", "VertParams"), w.uniform("vec3", "NoLocalTrans");
  w << "\nvoid main(void)\n{\n\n  // Main Function Body\n  gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n";
  // When P is packed, globals_P is a local of main, so the code below can assign the same name
  // either way. The fragment text then rebuilds P from globals_Pw.w, globals_N.w and
  // globals_TexCoords.z.
  if (v->pack_p) w << "  vec3 globals_P = vec3(0.0, 0.0, 0.0);\n\n";
  if (v->pack_local_n) w << "  vec3 globals_LocalN = vec3(0.0, 0.0, 0.0);\n\n";
  // Bit 0x4 asks for P and bit 0x8 for LocalN. A positive VertParams.z sends both through the
  // inverse matrices; otherwise the vertex data is taken directly, with P scaled by NoLocalTrans
  // when VertParams.y is above 0.5.
  if (m & 0xC) {
    w << "  if (VertParams.z > 0.0)\n  {\n";
    if (m & 0x4) w << "    globals_P.xyz = vec3(vertexInverse * gl_Vertex);\n";
    // GLSL 1.10 has no mat3(mat4): the upper 3x3 applied through a vec4 with w = 0.
    if (m & 0x8) w << (m & 0x4 ? "   " : "    ") << "globals_LocalN.xyz = vec3(normalInverse * vec4(gl_Normal, 0.0));\n";
    w << "  }\n  else\n  {\n";
    if (m & 0x4)
      w << "    if (VertParams.y > 0.5)\n    {\n      globals_P.xyz = vec3(gl_Vertex) * NoLocalTrans;\n    }\n"
           "    else\n    {\n      globals_P.xyz = vec3(gl_Vertex);\n    }\n";
    if (m & 0x8) w << (m & 0x4 ? "    " : "      ") << "globals_LocalN.xyz = gl_Normal;\n";
    w << "  }\n";
  }
  // OpenGL keeps model and view in one matrix, so the inverse view is multiplied in to get back to
  // world space. The normal's lines below reuse wmat and shadow_Pw reads globals_Pw, so both rely
  // on bit 0x1 being set.
  if (m & 0x1) w << "  mat4 wmat = MirrorTransform * InvViewMatrix * gl_ModelViewMatrix;\n  globals_Pw = wmat * gl_Vertex;\n";
  if (m & 0x2)
    w << "  wmat = TransposeMirrorTransform * TransViewMatrix * gl_ModelViewMatrixInverseTranspose;\n"
         "  globals_N = wmat * vec4(gl_Normal, 0.0);\n";
  if (m & kTexCoords) w << "  globals_TexCoords = gl_TextureMatrix[0] * gl_MultiTexCoord0;\n";
  // Each derivative only when its varying exists: one alone is declared alone.
  if (m & 0x6000) {
    // VertParams.x above 0.5 means that the derivatives still need the normal matrix and the turn
    // out of view space; otherwise texture coordinate sets 2 and 3 are copied as they are.
    w << "  if (VertParams.x > 0.5)\n  {\n";
    if (m & 0x2000) w << "    vec3 derivNorm = gl_NormalMatrix * gl_MultiTexCoord2.xyz;\n"
                         "    globals_dPds = TransViewMatrix * vec4(derivNorm, 0.0);\n";
    // derivNorm is declared by whichever derivative comes first: with mask 0x6000 the dPds lines
    // declare it and this one only assigns, with 0x4000 alone this line declares it.
    if (m & 0x4000) w << (m & 0x2000 ? "    derivNorm" : "    vec3 derivNorm") << " = gl_NormalMatrix * gl_MultiTexCoord3.xyz;\n"
                         "    globals_dPdt = TransViewMatrix * vec4(derivNorm, 0.0);\n";
    w << "  }\n  else\n  {\n";
    if (m & 0x2000) w << "    globals_dPds = gl_MultiTexCoord2;\n";
    if (m & 0x4000) w << "    globals_dPdt = gl_MultiTexCoord3;\n";
    w << "  }\n";
  }
  // The derivatives turn with s and t through the texture matrix (a
  // layout's placement), as the software texture space turns them: the
  // pair through the matrix's 2-D part, the fragment normalising them.
  if ((m & 0x6000) == 0x6000)
    w << "  {\n    vec2 tcA = gl_TextureMatrix[0][0].xy, tcB = gl_TextureMatrix[0][1].xy;\n"
         "    vec3 tcS = globals_dPds.xyz, tcT = globals_dPdt.xyz;\n"
         "    globals_dPds.xyz = tcA.x * tcS + tcA.y * tcT;\n"
         "    globals_dPdt.xyz = tcB.x * tcS + tcB.y * tcT;\n  }\n";
  // The radiosity colour travels in texture coordinate set 5, as in the Cg text.
  if (m & kRadiosity) w << "  globals_Radiosity = gl_MultiTexCoord5.xyz;\n";
  if (m & 0x10) w << "  globals_Ci = gl_Color.rgb;\n";
  if (m & 0x80) w << "  globals_Ti = gl_SecondaryColor.rgb;\n";
  // The w is set to 1.0 afresh instead of being taken from globals_Pw, whose w component can carry
  // part of a packed P.
  w << "  vec4  shadow_Pw = vec4(globals_Pw.xyz, 1.0);\n";
  for (KtInt32 i = 0; i < light_count; ++i)
    if (kv_gl_shadowed(lights[i])) {
      const KtOpenGLProgramShader *l = lights[i];
      w << "  " << l->function_name << l->instance << "ShadowTexCoords = " << l->function_name << l->instance
        << "ShadowMatrix * shadow_Pw;\n";
    }
  // Packing goes last. The assignments above write whole vec4 values to globals_Pw, globals_N,
  // globals_TexCoords and the derivatives, and would overwrite anything stored earlier in their
  // spare components.
  w.packing(v);
  w << "\n}\n";
  return w.status;
}

extern "C" KtInt32 count_glslang_symbols(KtOpenGLProgram *p) noexcept {
  if (!p || !p->fragment || !p->vertex) return 0;
  const KtOpenGLProgramInfo *f = p->fragment;
  // This is an estimate used to reserve room, not a limit, as the list can still grow. Two lights
  // in both descriptions with three uniforms each and nothing else give 128 + 2 + 2 + 2 * (3 + 2)
  // = 142; the 2 per light covers its shadow matrix and shadow coordinates.
  KtInt32 n = 128 + p->vertex->light_count + f->light_count;
  for (const KtOpenGLProgramShader *s : {f->colour, f->transparency, f->texture_space, f->displacement, f->reflectance,
                                         f->first_mask, f->second_mask})
    if (s) n += s->uniform_count;
  for (KtInt32 i = 0; i < f->light_count; ++i) n += (f->lights[i] ? f->lights[i]->uniform_count : 0) + 2;
  for (const KtOpenGLLibraryNode *l = f->libraries; l; l = l->next)
    if (l->library) n += l->library->glsl_uniform_count;
  return n;
}

namespace {

void varying_names(KvGLKeptNames &k, const KtOpenGLProgramInfo *info) {
  // No lights are passed, so the shadow coordinates are not among these names;
  // build_glslang_symbol_array adds them itself.
  kv_gl_for_each_varying(info, nullptr, 0, true, [&](const KvGLVarying &v) { k.add(v.name); });
}

void attribute_names(KvGLKeptNames &k, const KtOpenGLProgramShader *s) {
  if (!s) return;
  for (KtInt32 i = s->uniform_count - 1; i >= 0; --i) k.add(s->uniforms[i].uniform_name);
}

}  // namespace

// Collects the names that must survive the scramble. On success the caller owns the list and frees
// it with gl_free_symbol_array; on failure the list is null and the count zero. A uniform written
// by name elsewhere in the generator needs an entry here if a pass is to find it afterwards.
extern "C" KtStatus build_glslang_symbol_array(KtOpenGLProgram *p, char ***list, KtInt32 *count) noexcept {
  if (!list || !count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *list = nullptr, *count = 0;
  if (!p || !p->fragment || !p->vertex) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtOpenGLProgramInfo *f = p->fragment, *v = p->vertex;
  KvGLKeptNames k;
  k.reserve(size_t(count_glslang_symbols(p)));
  for (const char *name : {"ViewMatrix", "TransViewMatrix", "InvViewMatrix", "TransInvViewMatrix", "ModelMirrorMat",
                           "MirrorTransform", "TransposeMirrorTransform", "ModelViewMatrix", "InvModelViewMatrix",
                           "modelMatrix", "invModelMatrix", "VertParams", "NoLocalTrans", "vertexInverse",
                           "normalInverse", "eyePosition", "AreShadowsOn", "ShadowsOn", "PrimParams", "GammaParams"})
    k.add(name);
  // The begin pass sets it by name too.
  k.add("gViewport");
  // The name is built from the same three parts as in the vertex text: function "spot" with
  // instance 2 gives "spot2ShadowMatrix".
  for (KtInt32 i = 0; i < f->light_count; ++i)
    if (kv_gl_shadowed(f->lights[i])) k.add(f->lights[i]->function_name, f->lights[i]->instance, "ShadowMatrix");
  varying_names(k, v);
  varying_names(k, f);
  for (KtInt32 i = 0; i < f->light_count; ++i)
    if (kv_gl_shadowed(f->lights[i])) k.add(f->lights[i]->function_name, f->lights[i]->instance, "ShadowTexCoords");
  // ViewMatrix is already in the fixed list above; the list does not filter duplicates.
  if (f->features & (KI_GL_FEATURE_REFLECTS | KI_GL_FEATURE_ENVIRONMENT_LIGHT)) k.add("ViewMatrix");
  if (f->features & KI_GL_FEATURE_REFLECTS)
    for (const char *name : {"EnvironmentMap", "EnvironmentCentre", "EnvironmentRadius", "EnvironmentHorizonPos",
                             "EnvironmentOrien", "EnvironmentIntensity"})
      k.add(name);
  if (f->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT)
    for (const char *name : {"EnvironmentLightEnv", "EnvironmentLightCentre", "EnvironmentLightRadius",
                             "EnvironmentLightHorizonPos", "EnvironmentLightOrien"})
      k.add(name);
  k.add("fMirrorTransform");
  if (f->features & kEyeVector) k.add("eyeVector");
  // These names come from the table that also drives the declarations, so a global added there is
  // kept without a change here.
  kv_gl_add_global_names(k, f->derived[1]);
  if (f->features & (KI_GL_FEATURE_REFLECTS | KI_GL_FEATURE_ENVIRONMENT_LIGHT)) k.add("gViewMatrix");
  for (const KtOpenGLProgramShader *s : {f->colour, f->transparency, f->first_mask, f->second_mask, f->reflectance,
                                         f->texture_space, f->displacement})
    attribute_names(k, s);
  for (KtInt32 i = 0; i < f->light_count; ++i) attribute_names(k, f->lights[i]);
  for (const KtOpenGLLibraryNode *l = f->libraries; l; l = l->next)
    for (KtInt32 i = 0; l->library && i < l->library->glsl_uniform_count; ++i)
      k.add(l->library->glsl_uniforms[i].uniform_name);
  return k.release(list, count);
}

extern "C" KtStatus kv_gl_program_glsl_source_build(KtOpenGLProgram *p) noexcept {
  const KtGLModule *g = kv_gl_program_module();
  // With no module current the setting counts as zero and the texts stay plain.
  return kv_gl_program_glsl_source_build_with(p, g ? g->source_obfuscation : 0);
}

KtStatus kv_gl_program_glsl_source_build_with(KtOpenGLProgram *p, KtBitfield obfuscation) noexcept {
  if (!p || !p->fragment || !p->vertex) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtOpenGLProgramInfo *f = p->fragment, *v = p->vertex;
  KtStatus s = glsl_fragment_program_source_build(f);
  if (s) return s;
  // The vertex writer reads this mask but does not derive it, so the copy has to come after the
  // fragment build and before the vertex build.
  v->derived[2] = f->derived[2];
  // The vertex description points at the fragment's own light array; no copy is made, so the array
  // must outlive both uses.
  v->lights = f->lights, v->light_count = f->light_count;
  // Both texts must agree on which varyings carry P and LocalN.
  v->pack_p = f->pack_p, v->pack_local_n = f->pack_local_n;
  if ((s = glsl_vertex_program_source_build(v, v->lights, v->light_count))) return s;
  if (!obfuscation) return KI_STATUS_OK;
  char **kept = nullptr;
  KtInt32 kept_count = 0;
  if ((s = build_glslang_symbol_array(p, &kept, &kept_count))) return s;
  // The vertex text comes first here and in infos below. The two orders must agree, or each
  // description would receive the other's text.
  const char *texts[2] = {v->source, f->source};
  char **scrambled = nullptr;
  s = kv_gl_obfuscate_program_array(texts, 2, KV_GL_LANGUAGE_GLSL, obfuscation & ~KV_GL_OBFUSCATE_ALL_NAMES,
                                    kept, KtNat32(kept_count), &scrambled);
  // The kept list is freed before the status is looked at, so a failed scramble doesn't leak it.
  // The descriptions still hold their plain texts at that point.
  gl_free_symbol_array(kept, kept_count);
  if (s) return s;
  KtOpenGLProgramInfo *infos[2] = {v, f};
  s = kv_gl_replace_sources(infos, scrambled, 2);
  // kv_gl_replace_sources has made its own copies, so the scrambled texts are freed whether it
  // succeeded or not.
  std::free(scrambled[0]), std::free(scrambled[1]), std::free(scrambled);
  return s;
}
