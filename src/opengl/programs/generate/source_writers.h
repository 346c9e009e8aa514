// C++ only. What the Cg and GLSL generators share beyond the text buffer:
// the call and function writers, literal values, the reflectance's
// special uniforms, the kept-name list and the choice of the two
// environments. Runs on the thread of the module's GL context (the
// environment choice reads the module). Included by this folder only.
#ifndef KV_GL_SOURCE_WRITERS_H
#define KV_GL_SOURCE_WRITERS_H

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

// "\n" "void " name "(" parameters ")" "{" literals body "}": the shader's
// function, its secondary text first; `in` is the parameter keyword,
// vec3 and vec4 the language's constructors of literal values.
KtStatus kv_gl_output_shader_function(KtOpenGLProgramInfo *info, const KtOpenGLProgramShader *s, KvGLTypeText types,
                                      const char *in, const char *vec3, const char *vec4) noexcept;
// The literal's value as the language reads it (vec3(...) or float3(...)).
KtStatus kv_gl_output_literal_value(KtOpenGLProgramInfo *info, const _KtOpenGLProgramAttribute &a,
                                    const char *vec3, const char *vec4) noexcept;

// Kept names, malloc'd copies; on failure the copies made so far are freed.
class KvGLKeptNames {
 public:
  ~KvGLKeptNames();
  void reserve(size_t n) { names_.reserve(n); }
  void add(const char *name) noexcept;
  void add(const char *prefix, KtInt32 instance, const char *name) noexcept;
  // Hands over the array (the caller frees it with gl_free_symbol_array).
  KtStatus release(char ***list, KtInt32 *count) noexcept;

 private:
  std::vector<char *> names_;
  bool failed_ = false;
};

#endif
