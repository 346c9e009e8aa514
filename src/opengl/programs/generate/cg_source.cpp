/*
** The Cg generator: the fragment text ("mainFragmentShader") and the
** vertex text ("mainVertexShader") of one GPU program, each scrambled on
** its own with the names its compile and passes look up. Varyings travel
** on numbered TEXCOORD semantics (below 100) and the two colours on COLOR0
** and COLOR1; both texts number them from one list, so the vertex outputs
** and the fragment inputs match one to one. The fragment text is written
** first and its varying mask and packing are copied into the vertex
** description. Runs on the thread of the module's GL context; keeps no
** state.
*/
#include <cstdlib>

#include "opengl/programs/generate/source_writers.h"
#include "opengl/programs/program.h"
#include "opengl/programs/source/gpu_source.h"

namespace {

// The first two masks are tested against derived[2], while kEyeVector is tested against the
// features word, so their bits must not be mixed. kTexCoords spans four bits (0x200 to 0x1000),
// and one set bit is enough to write the texture coordinates.
constexpr KtBitfield kTexCoords = 0x1E00u, kRadiosity = 0x200000u, kEyeVector = 0x800000u;
constexpr KtInt32 kTexCoordLimit = 100;  // TEXCOORD0 to TEXCOORD99

using Writer = KvGLWriter;

// A code without a Cg type gives an empty string, so the writer is not handed a null pointer.
const char *cg_type(KtInt32 code) noexcept {
  const char *t = convert_type_to_cg(code);
  return t ? t : "";
}

// The varyings as entry parameters: `out` (vertex outputs) or fragment inputs.
void varying_parameters(Writer &w, const KtOpenGLProgramInfo *info, KtOpenGLProgramShader *const *lights,
                        KtInt32 light_count, bool out) {
  // Counts only the varyings that take a TEXCOORD. A walk of a colour, a plain varying and a
  // light's shadow coordinates gives COLOR0, TEXCOORD0 and TEXCOORD1. The vertex and fragment
  // calls must walk the same lights in the same order, or the numbers stop matching.
  KtInt32 n = 0;
  kv_gl_for_each_varying(info, lights, light_count, false, [&](const KvGLVarying &v) {
    if (v.colour >= 0) {
      w << (out ? "            out " : "                 ") << cg_type(v.type) << (out ? "  " : "      ") << v.name
        << (v.colour ? "  :  COLOR1" : "  :  COLOR0") << ",\n";
      return;
    }
    // The 101st numbered varying finds n at 100: it is left out and the failure is recorded.
    // Writing goes on, so callers must look at w.status before using the text.
    if (n >= kTexCoordLimit) {
      w.status |= KI_STATUS_FAIL;  // no semantic left for it
      return;
    }
    // A shadow varying has no name of its own: it is built from the light's function name and
    // instance, and vertex_body assigns to the same spelling. Function "spot" with instance 2
    // gives spot2ShadowTexCoords.
    if (v.light)
      w << (out ? "            out float4   " : "                float4  ") << v.light->function_name << v.light->instance
        << "ShadowTexCoords";
    else
      w << (out ? "            out " : "                 ") << cg_type(v.type) << (out ? "  " : "      ") << v.name;
    w << "  :  TEXCOORD" << n++ << ",\n";
  });
}

// The caller supplies the ending because the last parameter of an entry point closes the list with
// ")" where the others need a comma. The status is or-ed in, so an earlier failure survives later
// successes.
void parameter(Writer &w, const char *type, const char *name, const char *end) {
  w.status |= output_uniform_param(w.info, type, name);
  w << end;
}

// A slot's non-literal uniforms as entry parameters, last to first; a literal marks the shader.
void shader_uniforms(Writer &w, KtOpenGLProgramShader *s) {
  // Program slots and light entries may be empty.
  if (!s) return;
  for (KtInt32 i = s->uniform_count - 1; i >= 0; --i) {
    const _KtOpenGLProgramAttribute &a = s->uniforms[i];
    if (!kv_gl_typed(a)) continue;
    // A literal gets no entry parameter. This writes to the shader record itself, so generating
    // the text has a lasting effect on the shader, and the mark is not cleared here.
    if (kv_gl_literal(a)) s->literal = 1;
    else w << "         uniform " << cg_type(a.gpu_type) << "  " << a.uniform_name << ",\n";
  }
}

// The map's uniforms; a kind other than 1 to 4 reads as a cube map, as its
// global and look-up do.
void environment_uniforms(Writer &w, const KvGLEnvKind &k, bool light) {
  // Sphere maps, panoramas and type 4 are sampled as 2-D textures. The sampler type declared here
  // has to agree with the look-up written for the same kind.
  const bool flat = k.sphere() || k.panorama() || k.type == 4;
  parameter(w, flat ? "sampler2D" : "samplerCUBE", light ? "EnvironmentLightEnv" : "EnvironmentMap", ",\n");
  // Only a map fixed in space needs a centre and a radius.
  if (k.fixed()) {
    parameter(w, "float3", light ? "EnvironmentLightCentre" : "EnvironmentCentre", ",\n");
    parameter(w, "float ", light ? "EnvironmentLightRadius" : "EnvironmentRadius", ",\n");
  }
  if (k.hemisphere()) parameter(w, "float ", light ? "EnvironmentLightHorizonPos" : "EnvironmentHorizonPos", ",\n");
  parameter(w, "float4x4", light ? "EnvironmentLightOrien" : "EnvironmentOrien", ",\n");
  if (!light) parameter(w, "float ", "EnvironmentIntensity", ",\n");
}

template <typename Visit>
void each_library_uniform(const KtOpenGLProgramInfo *f, Visit visit) {
  // The one walk over library uniforms, shared by the global declarations, the entry parameters,
  // the assignments between them and the kept names. Sharing it keeps those sets equal: a uniform
  // skipped in one is skipped in all. A node without a library is passed over and the walk
  // continues.
  for (const KtOpenGLLibraryNode *n = f->libraries; n; n = n->next)
    for (KtInt32 i = 0; n->library && i < n->library->cg_uniform_count; ++i)
      if (kv_gl_typed(n->library->cg_uniforms[i])) visit(n->library->cg_uniforms[i]);
}

void fragment_main(Writer &w, KtOpenGLProgramInfo *f, const KvGLEnvKinds &env) {
  w << "void mainFragmentShader(\n";
  varying_parameters(w, f, f->lights, f->light_count, false);
  w << "\n             out float4      Colour : COLOR,\n\n";
  // shader_uniforms accepts the null slots in this list, so no test is needed here.
  for (KtOpenGLProgramShader *s : {f->colour, f->transparency, f->reflectance, f->texture_space, f->displacement,
                                   f->first_mask, f->second_mask})
    shader_uniforms(w, s);
  for (KtInt32 i = 0; i < f->light_count; ++i) shader_uniforms(w, f->lights[i]);
  parameter(w, "float ", "AreShadowsOn", ",\n");
  parameter(w, "float4", "PrimParams", ",\n");
  parameter(w, "float4", "GammaParams", ",\n");
  if (f->features & KI_GL_FEATURE_REFLECTS) environment_uniforms(w, env.reflection, false);
  if (f->features & KI_GL_FEATURE_ENVIRONMENT_LIGHT) environment_uniforms(w, env.light, true);
  if (kv_gl_any_sphere(f->features, env)) parameter(w, "float4x4", "ViewMatrix", ",\n");
  if (f->features & kEyeVector) parameter(w, "float3", "eyeVector", ",\n");
  parameter(w, "float4x4", "fMirrorTransform", ",\n");
  each_library_uniform(f, [&](const _KtOpenGLProgramAttribute &a) { parameter(w, cg_type(a.gpu_type), a.uniform_name, ",\n"); });
  // Unconditional and last, so the parameter list is closed properly whichever optional parameters
  // came before it.
  parameter(w, "float3", "eyePosition", ")\n");
  w << "{\n";
  // The globals must be filled before the main calls below, because the shader and library
  // functions read them instead of the entry parameters.
  w.status |= kv_gl_output_global_inits(f, env, kv_gl_cg_language);
  each_library_uniform(f, [&](const _KtOpenGLProgramAttribute &a) { w.assign(a.parameter_name, a.uniform_name); });
  w << "\n  // Main Function Body\n";
  w.status |= kv_gl_output_main_calls(f);
  // GammaParams.x acts as a switch and z is the exponent: with z at 0.5, a channel of 0.25 becomes
  // 0.5. Only the colour is changed; alpha is written separately.
  w << "  if (gGammaParams.x > 0.5)\n    Co = pow(Co, gGammaParams.z);\n\n  Colour.rgb = Co;\n";
  // 0x140 is two feature bits, 0x100 and 0x40; either one makes the shader's Alpha the output,
  // otherwise the fragment is opaque.
  w << (f->features & 0x140 ? "  Colour.a   = Alpha;\n" : "  Colour.a   = 1.0;\n") << "}\n";
}

void vertex_head(Writer &w, const KtOpenGLProgramInfo *v, KtOpenGLProgramShader *const *lights, KtInt32 light_count) {
  // All nine inputs are declared whatever the body uses. Input semantics are separate from output
  // semantics, so iSTChange on TEXCOORD1 does not clash with a varying sent out on TEXCOORD1.
  w << "void mainVertexShader(\n";
  // iFilter carries the per-vertex filter colour that globals_Ti is set from.
  static constexpr const char *kInputs[][3] = {
      {"float4", "iPosition", "POSITION"}, {"float3", "iNormal", "NORMAL"},   {"float4", "iTexCoords", "TEXCOORD0"},
      {"float4", "iSTChange", "TEXCOORD1"}, {"float3", "iDPDS", "TEXCOORD2"}, {"float3", "iDPDT", "TEXCOORD3"},
      {"float3", "iRadiosity", "TEXCOORD5"}, {"float3", "iColour", "COLOR0"}, {"float3", "iFilter", "COLOR1"}};
  for (const auto &in : kInputs) w << "                " << in[0] << "  " << in[1] << "  :  " << in[2] << ",\n";
  w << "\n            out float4  oPosition  :  POSITION,\n\n";
  varying_parameters(w, v, lights, light_count, true);
  w << "\n";
  // The shadow test and the name built here must match those in vertex_body and
  // build_vertex_symbol_array; otherwise the matrix is used undeclared or loses its name when the
  // text is scrambled.
  for (KtInt32 i = 0; i < light_count; ++i)
    if (kv_gl_shadowed(lights[i]))
      w << "        uniform float4x4 " << lights[i]->function_name << lights[i]->instance << "ShadowMatrix,\n";
  for (const char *m : {"ViewMatrix", "InvViewMatrix", "MirrorTransform", "TransposeMirrorTransform"})
    parameter(w, "float4x4", m, ",\n");
  parameter(w, "float4x4", "vertexInverse", ",");
  parameter(w, "float4x4", "normalInverse", ",");
  parameter(w, "float4", "VertParams", ",");
  parameter(w, "float3", "NoLocalTrans", ",");
  parameter(w, "float3", "eyePosition", ")\n");
}

void vertex_body(Writer &w, const KtOpenGLProgramInfo *v, KtOpenGLProgramShader *const *lights, KtInt32 light_count) {
  // One bit per varying the fragment needs; gl_program_source_build copies the word from the
  // fragment description before this text is written.
  const KtBitfield m = v->derived[2];
  w << "{\n\n  // Main Function Body\n  oPosition = mul(glstate.matrix.mvp, iPosition);\n\n";
  // A packed P is not an output of its own, so it becomes a local under the same name and the
  // assignments below work for both cases. Starting at zero keeps it defined when the block below
  // does not set it.
  if (v->pack_p) w << "  float3 globals_P = float3(0.0, 0.0, 0.0);\n\n";
  if (v->pack_local_n) w << "  float3 globals_LocalN = float3(0.0, 0.0, 0.0);\n\n";
  // P (0x4) and LocalN (0x8) share one run-time branch. Each bit is tested again inside both arms,
  // so a varying that is not wanted is not assigned.
  if (m & 0xC) {
    w << "  if (VertParams.z > 0.0)\n  {\n  ";
    if (m & 0x4) w << "  globals_P.xyz = mul(vertexInverse, iPosition).xyz;\n";
    // A 4x4 matrix takes no 3-vector: the normal is turned by its upper 3x3.
    if (m & 0x8) w << "  globals_LocalN.xyz = mul((float3x3)normalInverse, iNormal);\n";
    w << "  }\n  else\n  {\n  ";
    // With VertParams.y above 0.5 the position is scaled per component: (2, 3, 4) with
    // NoLocalTrans (1, 1, 0) gives (2, 3, 0). This choice exists only in the arm without
    // vertexInverse.
    if (m & 0x4)
      w << "  if (VertParams.y > 0.5)\n    {\n      globals_P.xyz = iPosition.xyz  * NoLocalTrans;\n    }\n"
           "    else\n    {\n      globals_P.xyz = iPosition.xyz;\n    }\n";
    if (m & 0x8) w << "    globals_LocalN.xyz = iNormal;\n";
    w << "  }\n";
  }
  // This block declares wmat; the normal and derivative blocks below assign to it again, so it has
  // to stay ahead of them.
  if (m & 0x1)
    w << "  float4x4 wmat = mul(InvViewMatrix, glstate.matrix.modelview[0]);\n  wmat = mul(MirrorTransform, wmat);\n"
         "  globals_Pw = mul( wmat, iPosition);\n";
  // The cast to 3x3 drops the matrix's translation, which must not move a direction.
  if (m & 0x2)
    w << "  wmat = mul(ViewMatrix, glstate.matrix.invtrans.modelview[0]);\n"
         "  wmat = mul(TransposeMirrorTransform, wmat);\n  globals_N = float4(mul((float3x3)wmat, iNormal), 1.0);\n";
  // Only s and t are read. The 1.0 in w lets the texture matrix's translation apply: a scale of 2
  // and a shift of 0.5 turn s = 0.25 into 1.0.
  if (m & kTexCoords) w << "  globals_TexCoords = mul(glstate.matrix.texture[0],float4(iTexCoords.xy, 0.0, 1.0));\n";
  // Each derivative only when its varying exists: one alone is declared alone.
  if (m & 0x6000) {
    w << "  if (VertParams.x > 0.5)\n  {\n    wmat = mul(ViewMatrix, glstate.matrix.invtrans.modelview[0]);\n";
    if (m & 0x2000) w << "    globals_dPds.xyz = mul((float3x3)wmat, (float3)iDPDS);\n";
    if (m & 0x4000) w << "    globals_dPdt.xyz = mul((float3x3)wmat, (float3)iDPDT);\n";
    w << "  }\n  else\n  {\n";
    if (m & 0x2000) w << "    globals_dPds.xyz = (float3)iDPDS;\n";
    if (m & 0x4000) w << "    globals_dPdt.xyz = (float3)iDPDT;\n";
    w << "  }\n";
  }
  // The derivatives turn with s and t through the texture matrix (a
  // layout's placement), as the software texture space turns them: the
  // pair through the matrix's 2-D part, the fragment normalising them.
  if ((m & 0x6000) == 0x6000)
    w << "  {\n    float4x4 tcM = glstate.matrix.texture[0];\n"
         "    float3 tcS = globals_dPds.xyz, tcT = globals_dPdt.xyz;\n"
         "    globals_dPds.xyz = tcM[0][0] * tcS + tcM[1][0] * tcT;\n"
         "    globals_dPdt.xyz = tcM[0][1] * tcS + tcM[1][1] * tcT;\n  }\n";
  if (m & kRadiosity) w << "  globals_Radiosity = iRadiosity;\n";
  if (m & 0x10) w << "  globals_Ci = iColour;\n";
  if (m & 0x80) w << "  globals_Ti = iFilter;\n";
  // w is set to exactly 1 so that the translation in each light's shadow matrix takes full effect.
  w << "  float4  shadow_Pw = float4(globals_Pw.xyz, 1.0);\n";
  for (KtInt32 i = 0; i < light_count; ++i)
    if (kv_gl_shadowed(lights[i])) {
      const KtOpenGLProgramShader *l = lights[i];
      w << "  " << l->function_name << l->instance << "ShadowTexCoords = mul(" << l->function_name << l->instance
        << "ShadowMatrix, shadow_Pw);\n";
    }
  // Must come last: P and LocalN need their final values before they are packed into other
  // varyings.
  w.packing(v);
  w << "}\n";
}

// One shader's uniform names, last to first, literals included.
void fragment_symbol_array_add_function(KvGLKeptNames &k, const KtOpenGLProgramShader *s) {
  if (!s) return;
  // The kept name is joined from the function name, the instance and the parameter name, so
  // uniforms of two instances of one shader stay distinct.
  for (KtInt32 i = s->uniform_count - 1; i >= 0; --i) k.add(s->function_name, s->instance, s->uniforms[i].parameter_name);
}

// The module's scramble bits (control 0x6F0402); 0 without a module.
KtNat32 obfuscation_bits() noexcept {
  const KtGLModule *g = kv_gl_program_module();
  return g ? g->source_obfuscation : 0;
}

// The description's text replaced by its scramble with the kept names
// (freed here, whatever the result); left as written on failure.
KtStatus scramble(KtOpenGLProgramInfo *info, KtNat32 bits, char **kept, KtInt32 count) noexcept {
  // Stays null if the scramble fails before giving a text, and freeing null is harmless. The
  // source is replaced only when both the scramble and the release of the names succeeded.
  char *scrambled = nullptr;
  KtStatus s = kv_gl_obfuscate_program(info->source, KV_GL_LANGUAGE_CG, bits, kept, KtNat32(count), &scrambled);
  s |= gl_free_symbol_array(kept, count);
  if (!s) {
    const char *text = scrambled;
    s = kv_gl_replace_sources(&info, &text, 1);
  }
  std::free(scrambled);
  return s;
}

}  // namespace

extern "C" {

KtStatus build_vertex_symbol_array(KtOpenGLProgramShader **lights, KtInt32 light_count, char ***array,
                                   KtInt32 *count) noexcept {
  // A null light array is accepted when the count is zero or negative.
  if (!array || !count || (light_count > 0 && !lights)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvGLKeptNames k;
  // A negative count is clamped first, since converting it to size_t would ask for an enormous
  // reserve. The extra 32 leaves room for the 14 fixed names.
  k.reserve(size_t(light_count > 0 ? light_count : 0) + 32);
  for (KtInt32 i = 0; i < light_count; ++i)
    if (kv_gl_shadowed(lights[i])) k.add(lights[i]->function_name, lights[i]->instance, "ShadowMatrix");
  for (const char *n : {"mainVertexShader", "ViewMatrix", "InvViewMatrix", "ModelViewMatrix", "InvModelViewMatrix",
                        "MirrorTransform", "TransposeMirrorTransform", "modelMatrix", "invModelMatrix", "VertParams",
                        "NoLocalTrans", "vertexInverse", "normalInverse", "eyePosition"})
    k.add(n);
  // Ownership of the array passes to the caller, which frees it with gl_free_symbol_array, as
  // scramble does.
  return k.release(array, count);
}

KtStatus build_fragment_symbol_array(KtOpenGLProgramInfo *f, char ***array, KtInt32 *count) noexcept {
  if (!f || !array || !count) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvGLKeptNames k;
  // 128 covers the fixed and global names; the uniform counts of shaders, lights and libraries are
  // added before the single reserve.
  size_t capacity = 128;
  for (const KtOpenGLProgramShader *s : {f->colour, f->transparency, f->texture_space, f->displacement, f->reflectance,
                                         f->first_mask, f->second_mask})
    if (s) capacity += size_t(s->uniform_count);
  for (KtInt32 i = 0; i < f->light_count; ++i)
    if (f->lights[i]) capacity += size_t(f->lights[i]->uniform_count);
  each_library_uniform(f, [&](const _KtOpenGLProgramAttribute &) { ++capacity; });
  k.reserve(capacity);
  for (const char *n : {"mainFragmentShader", "AreShadowsOn", "PrimParams", "GammaParams"}) k.add(n);
  const KtBitfield flags = f->features;
  if (flags & 0x11000000u) k.add("ViewMatrix");
  // The names are kept for every map kind, although fragment_main declares the centre, radius and
  // horizon only for some. The list therefore does not depend on the environment kinds.
  if (flags & KI_GL_FEATURE_REFLECTS)
    for (const char *n : {"EnvironmentMap", "EnvironmentCentre", "EnvironmentRadius", "EnvironmentHorizonPos",
                          "EnvironmentOrien", "EnvironmentIntensity"})
      k.add(n);
  if (flags & KI_GL_FEATURE_ENVIRONMENT_LIGHT)
    for (const char *n : {"EnvironmentLightEnv", "EnvironmentLightCentre", "EnvironmentLightRadius",
                          "EnvironmentLightHorizonPos", "EnvironmentLightOrien"})
      k.add(n);
  if (flags & kEyeVector) k.add("eyeVector");
  each_library_uniform(f, [&](const _KtOpenGLProgramAttribute &a) { k.add(a.uniform_name); });
  k.add("eyePosition");
  kv_gl_add_global_names(k, f->derived[1]);
  if (f->derived[1] & 0x11000000u) k.add("gViewMatrix");
  k.add("ShadowsOn"), k.add("fMirrorTransform");
  for (const KtOpenGLProgramShader *s : {f->colour, f->transparency, f->first_mask, f->second_mask, f->reflectance,
                                         f->texture_space, f->displacement})
    fragment_symbol_array_add_function(k, s);
  for (KtInt32 i = 0; i < f->light_count; ++i) fragment_symbol_array_add_function(k, f->lights[i]);
  return k.release(array, count);
}

KtStatus kv_gl_cg_fragment_source_write(KtOpenGLProgramInfo *f, const KtInt32 *kinds) noexcept {
  if (!f || !kinds) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvGLEnvKinds env;
  // The array holds four values: type and distance of the reflection map, then type and distance
  // of the environment light.
  env.reflection.type = kinds[0], env.reflection.distance = kinds[1];
  env.light.type = kinds[2], env.light.distance = kinds[3];
  // Must run before the text is written, and its results outlive this call:
  // build_fragment_symbol_array reads derived[1], and gl_program_source_build hands derived[2] and
  // the packing on to the vertex description.
  kv_gl_derive_words(f, true);
  Writer w{f};
  w.status |= kv_gl_output_global_declarations(f, env, kv_gl_cg_language);
  each_library_uniform(f, [&](const _KtOpenGLProgramAttribute &a) { w.global(cg_type(a.gpu_type), a.parameter_name); });
  w << "\n";
  // Failures from the declarations are gathered up to here; from here on, each step stops the
  // build at once. Cg needs names declared before use, hence the order: globals, libraries and
  // look-ups, shader functions, entry point.
  if (w.status) return w.status;
  if ((w.status = kv_gl_output_libraries_and_lookups(f, env, kv_gl_cg_language))) return w.status;
  if ((w.status = kv_gl_output_shader_functions(f, kv_gl_cg_language))) return w.status;
  fragment_main(w, f, env);
  return w.status;
}

KtStatus fragment_program_source_build(KtOpenGLProgramInfo *f) noexcept {
  if (!f) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KvGLEnvKinds env = kv_gl_program_env_kinds(f);
  const KtInt32 kinds[4] = {env.reflection.type, env.reflection.distance, env.light.type, env.light.distance};
  KtStatus s = kv_gl_cg_fragment_source_write(f, kinds);
  const KtNat32 bits = obfuscation_bits();
  // Without scramble bits the readable text is the final result.
  if (s || !bits) return s;
  char **kept = nullptr;
  KtInt32 count = 0;
  // When the name list cannot be built, scramble is not reached and the unscrambled text stays in
  // place with the error returned. Otherwise scramble takes over the list and frees it.
  return (s = build_fragment_symbol_array(f, &kept, &count)) ? s : scramble(f, bits, kept, count);
}

KtStatus kv_gl_cg_vertex_source_write(KtOpenGLProgramInfo *v, KtOpenGLProgramShader **lights,
                                      KtInt32 light_count) noexcept {
  if (!v || (light_count > 0 && !lights)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  kv_gl_derive_words(v, false);
  Writer w{v};
  vertex_head(w, v, lights, light_count);
  // Stops before the body when the head failed, for instance by running out of TEXCOORD semantics.
  if (w.status) return w.status;
  vertex_body(w, v, lights, light_count);
  return w.status;
}

KtStatus vertex_program_source_build(KtOpenGLProgramInfo *v, KtOpenGLProgramShader **lights,
                                     KtInt32 light_count) noexcept {
  KtStatus s = kv_gl_cg_vertex_source_write(v, lights, light_count);
  const KtNat32 bits = obfuscation_bits();
  if (s || !bits) return s;
  char **kept = nullptr;
  KtInt32 count = 0;
  return (s = build_vertex_symbol_array(lights, light_count, &kept, &count)) ? s : scramble(v, bits, kept, count);
}

KtStatus gl_program_source_build(KtOpenGLProgram *p) noexcept {
  if (!p || !p->fragment || !p->vertex) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtOpenGLProgramInfo *f = p->fragment, *v = p->vertex;
  const KtStatus s = fragment_program_source_build(f);
  if (s) return s;
  // Copied only after the fragment build, which works these values out; building the vertex text
  // first would use stale ones.
  v->derived[2] = f->derived[2];
  // Both texts must agree on which varyings carry P and LocalN.
  v->pack_p = f->pack_p, v->pack_local_n = f->pack_local_n;
  // Passing the fragment's own light list gives both texts the same shadow varyings in the same
  // order. If this step fails, the fragment text already built is left in place.
  return vertex_program_source_build(v, f->lights, f->light_count);
}

}  // extern "C"
