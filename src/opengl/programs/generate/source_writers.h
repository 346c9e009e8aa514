// C++ only. What the Cg and GLSL generators share beyond the text buffer:
// the call and function writers, literal values, the globals' declarations
// and first values, the varyings in their order, the calls of main, the
// environment look-ups, the reflectance's special uniforms, the kept-name
// list and the choice of the two environments. Where the languages differ
// only in spelling, one writer takes the language (KvGLLanguage). Runs on the thread of the module's GL context (the
// environment choice reads the module). Included by this folder only.
#ifndef KV_GL_SOURCE_WRITERS_H
#define KV_GL_SOURCE_WRITERS_H

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "ki/opengl_programs.h"

// Map kinds of the two environments a program samples: type (1 cube, 2
// sphere, 3 latitude-longitude, 4 angular; others read as cube) and, for
// type 3, the distance kind (1 infinite, 0 fixed, 2 fixed hemisphere).
struct KvGLEnvKind {
  KtInt32 type = 0, distance = 1;
  bool sphere() const noexcept { return type == 2; }
  bool panorama() const noexcept { return type == 3; }
  bool fixed() const noexcept { return type == 3 && (distance == 0 || distance == 2); }
  bool hemisphere() const noexcept { return type == 3 && distance == 2; }
};
struct KvGLEnvKinds {
  KvGLEnvKind reflection, light;
};
// The environments a description samples, through the module's cache;
// null when there is none (or no module).
struct KtGLEnvironmentMap;
extern "C" KtGLEnvironmentMap *get_reflect_environment(KtOpenGLProgramInfo *info) noexcept;
extern "C" KtGLEnvironmentMap *get_env_light_environment(KtOpenGLProgramInfo *info) noexcept;
// The kinds that get_reflect_environment and get_env_light_environment choose.
KvGLEnvKinds kv_gl_program_env_kinds(const KtOpenGLProgramInfo *info) noexcept;

// Appends pieces to a description's text, OR-ing their statuses.
struct KvGLWriter {
  KtOpenGLProgramInfo *info;
  KtStatus status = KI_STATUS_OK;
  KvGLWriter &operator<<(const char *text) noexcept {
    status |= program_source_output(info, text);
    return *this;
  }
  KvGLWriter &operator<<(KtInt32 n) noexcept {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%" PRId32, n);
    return *this << digits;
  }
  void global(const char *type, const char *name) noexcept { status |= output_global_var(info, type, name); }
  void uniform(const char *type, const char *name) noexcept { *this << "uniform " << type << "  " << name << ";\n"; }
  void assign(const char *name, const char *value) noexcept { status |= init_global_var(info, name, value); }
  // The vertex text's packing of P and LocalN into spare components: the
  // same statements in both languages.
  void packing(const KtOpenGLProgramInfo *v) noexcept {
    if (v->pack_p)
      *this << "\n  globals_Pw.w = globals_P.x;\n  globals_N.w = globals_P.y;\n  globals_TexCoords.z = globals_P.z;\n\n";
    if (v->pack_local_n)
      *this << "\n  globals_TexCoords.w = globals_LocalN.x;\n  globals_dPds.w = globals_LocalN.y;\n"
               "  globals_dPdt.w = globals_LocalN.z;\n\n";
  }
};

// Converts a GPU type code to the language's type text (null: none).
using KvGLTypeText = const char *(*)(KtInt32 code) noexcept;

// A shader is a shadowed light.
inline bool kv_gl_shadowed(const KtOpenGLProgramShader *s) noexcept { return s && (s->features & 0x400000u); }
inline bool kv_gl_literal(const _KtOpenGLProgramAttribute &a) noexcept { return a.flags & KI_GL_UNIFORM_LITERAL; }
// An attribute without a GPU type (internal uniforms the snippet never
// names) cannot be declared: it gets no uniform, parameter or argument,
// where an empty type text would make the program fail to compile.
inline bool kv_gl_typed(const _KtOpenGLProgramAttribute &a) noexcept {
  return a.gpu_type >= KI_GL_TYPE_FLOAT && a.gpu_type <= KI_GL_TYPE_SHADOW2D;
}
// Passed to the shader's function: typed and not a literal.
inline bool kv_gl_passed(const _KtOpenGLProgramAttribute &a) noexcept { return kv_gl_typed(a) && !kv_gl_literal(a); }

// The spellings of one language.
struct KvGLLanguage {
  KtNat32 id;             // KV_GL_LANGUAGE_CG or KV_GL_LANGUAGE_GLSL
  KvGLTypeText types;     // GPU type code -> type text
  const char *vec3, *vec4;  // constructors of literal values
  const char *params_end;   // closes a parameter list after its last parameter
};
extern const KvGLLanguage kv_gl_cg_language, kv_gl_glsl_language;

// "\n" "void " name "(" parameters ")" "{" literals body "}": the shader's
// function, its secondary text first; a literal uniform sets the shader's
// literal flag.
KtStatus kv_gl_output_shader_function(KtOpenGLProgramInfo *info, KtOpenGLProgramShader *s,
                                      const KvGLLanguage &l) noexcept;
// The literal's value as the language reads it (vec3(...) or float3(...)).
KtStatus kv_gl_output_literal_value(KtOpenGLProgramInfo *info, const _KtOpenGLProgramAttribute &a,
                                    const char *vec3, const char *vec4) noexcept;
// The functions of the slots and lights, in slot order; a later instance of
// a mask or light reuses the first instance's function.
KtStatus kv_gl_output_shader_functions(KtOpenGLProgramInfo *info, const KvGLLanguage &l) noexcept;

// "// Global vars declaration" and the globals by the globals word, the
// environments' globals (Cg also declares the map samplers), the view
// matrix, "ShadowsOn" and "gGammaParams"; the caller ends the section.
KtStatus kv_gl_output_global_declarations(KtOpenGLProgramInfo *info, const KvGLEnvKinds &env,
                                          const KvGLLanguage &l) noexcept;
// "  // Initialise global vars" and the globals' first values, up to
// "gGammaParams".
KtStatus kv_gl_output_global_inits(KtOpenGLProgramInfo *info, const KvGLEnvKinds &env, const KvGLLanguage &l) noexcept;
// The library texts of the language, then the look-ups of the two maps.
KtStatus kv_gl_output_libraries_and_lookups(KtOpenGLProgramInfo *info, const KvGLEnvKinds &env,
                                            const KvGLLanguage &l) noexcept;
// The calls of main from the first decal mask to the reflectance.
KtStatus kv_gl_output_main_calls(KtOpenGLProgramInfo *info) noexcept;
// The description's flag words from its feature flags: the first
// (special), the second (globals) and, for the fragment description, the
// third (varyings); a vertex description keeps the fragment's third. A
// fragment with a transparency or decal mask slot gets Alpha whatever its
// shaders declare: main reads and writes it around their calls.
void kv_gl_derive_words(KtOpenGLProgramInfo *info, bool fragment) noexcept;
// Either environment is a sphere map (the view matrix is needed).
bool kv_gl_any_sphere(KtBitfield features, const KvGLEnvKinds &k) noexcept;

// The varyings both texts of a program declare, in their one order: Pw, P
// (not packed), N, LocalN (not packed), TexCoords, dPds, dPdt, Radiosity,
// the shadowed lights' coordinates, then Ci and Ti (colour semantics).
struct KvGLVarying {
  KtInt32 type;  // GPU type code
  const char *name;
  const KtOpenGLProgramShader *light;  // a shadowed light's coordinates, else null
  KtInt32 colour;                      // -1 a texture coordinate, else the colour set
};
template <typename Visit>
void kv_gl_for_each_varying(const KtOpenGLProgramInfo *info, KtOpenGLProgramShader *const *lights, KtInt32 light_count,
                            bool packed_too, Visit visit) {
  const KtBitfield m = info->derived[2];
  struct Row { KtBitfield bit; KtInt32 type; const char *name; KtInt32 colour; };
  static constexpr Row kFirst[] = {
      {0x1, KI_GL_TYPE_FLOAT4, "globals_Pw", -1}, {0x4, KI_GL_TYPE_FLOAT4, "globals_P", -1},
      {0x2, KI_GL_TYPE_FLOAT4, "globals_N", -1}, {0x8, KI_GL_TYPE_FLOAT4, "globals_LocalN", -1},
      {0x1E00, KI_GL_TYPE_FLOAT4, "globals_TexCoords", -1}, {0x2000, KI_GL_TYPE_FLOAT4, "globals_dPds", -1},
      {0x4000, KI_GL_TYPE_FLOAT4, "globals_dPdt", -1}, {0x200000, KI_GL_TYPE_FLOAT3, "globals_Radiosity", -1}};
  static constexpr Row kLast[] = {{0x10, KI_GL_TYPE_FLOAT3, "globals_Ci", 0},
                                  {0x80, KI_GL_TYPE_FLOAT3, "globals_Ti", 1}};
  auto row = [&](const Row &r) {
    const bool packed = r.bit == 0x4 ? info->pack_p : r.bit == 0x8 ? info->pack_local_n : false;
    if ((m & r.bit) && (packed_too || !packed)) visit(KvGLVarying{r.type, r.name, nullptr, r.colour});
  };
  for (const Row &r : kFirst) row(r);
  for (KtInt32 i = 0; lights && i < light_count; ++i)
    if (kv_gl_shadowed(lights[i])) visit(KvGLVarying{KI_GL_TYPE_FLOAT4, "ShadowTexCoords", lights[i], -1});
  for (const Row &r : kLast) row(r);
}

// Replaces each description's text by the matching new one, all or none.
KtStatus kv_gl_replace_sources(KtOpenGLProgramInfo *const *infos, const char *const *texts, int n) noexcept;

// Kept names, malloc'd copies; on failure the copies made so far are freed.
class KvGLKeptNames {
 public:
  ~KvGLKeptNames();
  void reserve(size_t n) noexcept;
  void add(const char *name) noexcept;
  void add(const char *prefix, KtInt32 instance, const char *name) noexcept;
  // Hands over the array (the caller frees it with gl_free_symbol_array).
  KtStatus release(char ***list, KtInt32 *count) noexcept;

 private:
  std::vector<char *> names_;
  bool failed_ = false;
};

// The names of the globals the globals word declares, in their order.
void kv_gl_add_global_names(KvGLKeptNames &k, KtBitfield globals) noexcept;

#endif
