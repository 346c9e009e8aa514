/*
** The GPU program layer's private header: what the model (records and
** their life cycle), the parse (material, shaders, uniforms, lights,
** libraries, decals), the generators, the passes and the export share. The
** records themselves are public (ki/opengl_programs.h); the layer's
** module state lives in the renderer's one record (kv_gl()).
**
** Runs on the thread that holds the module's current GL context, which
** kv_gl_program_thread_check asserts; nothing is locked. Included only by
** src/opengl/programs/.
*/
#ifndef KV_GL_PROGRAM_H
#define KV_GL_PROGRAM_H

#include <cassert>
#include <thread>

#include "ki/opengl_ids.h"
#include "ki/opengl_programs.h"
#include "opengl/core/gl_module.h"

// GPU library shaders.
constexpr KtNat32 KV_GL_SHADER_CLASS_LIBRARY = KI_SHADER_CLASS_OPENGL_LIBRARY;
// Code kinds of the shader database's GPU texts.
constexpr KtNat32 KV_GL_CODE_CG = 2, KV_GL_CODE_GLSL = 3, KV_GL_CODE_CG_LIBRARY = 100, KV_GL_CODE_GLSL_LIBRARY = 101;
// Flag words of "KVD:default flags".
constexpr KtNat32 KV_GL_FLAGS_EMULATION = 0, KV_GL_FLAGS_FEATURES = 7;
// Emulation mask (control 0x6F0024) bits.
constexpr KtBitfield KV_GL_EMULATE_BAKE_COLOUR = 0x1, KV_GL_EMULATE_BAKE_TRANSPARENCY = 0x2,
                     KV_GL_EMULATE_BASE_COLOUR = 0x4, KV_GL_EMULATE_BASE_TRANSPARENCY = 0x8;
// A replacement prototype that is not registered.
constexpr KtStatus KV_GL_NOT_REGISTERED = KI_REASON_NOT_REGISTERED;

// Whether the caller is another thread than the one whose GL context the
// module holds: its GL calls would reach no context or another thread's.
// Such a call is reported (diagnostic 939) and the program entries answer
// 2 before touching anything.
bool kv_gl_program_off_thread() noexcept;

// The renderer's record on the thread that owns its GL context; asserts
// that the caller is that thread (the entries have refused any other).
inline KtGLModule *kv_gl_program_module() noexcept {
  KtGLModule *g = kv_gl();
  assert(!g || !g->context || g->context->owner == std::thread::id{} ||
         g->context->owner == std::this_thread::get_id());
  return g;
}

// A shader's class, 0 when it has none.
KtNat32 kv_gl_shader_class(KtShader shader) noexcept;
// An owned copy (KiAllocate) of a text; null when memory runs out.
char *kv_gl_program_strdup(const char *text) noexcept;
// The code kind of a language's main text and its uniform mask; 0 for another language.
KtNat32 kv_gl_program_code_kind(KtInt32 language) noexcept;
KtNat32 kv_gl_program_uniform_mask(KtInt32 language) noexcept;
// Flag word index of a shader, 0 when it cannot be read.
KtNat32 kv_gl_shader_flag_word(KtShader shader, KtNat32 index) noexcept;
// A shader argument as a cell; KI_TYPE_NULL when the shader has no such argument.
KtData kv_gl_shader_arg(KtShader shader, const char *name) noexcept;
// The library names of the shader's text for the language's code kind.
char **kv_gl_shader_library_names(KtShader shader, KtInt32 language) noexcept;
// The language a program or light parse uses on the current context: Cg
// for an NVIDIA context with Cg under preference 0 or 1, else GLSL when the
// context has it under preference 0 or 2, else Cg.
KtInt32 kv_gl_program_language(const KtGLModule *g) noexcept;
// The environment light's sample count that control 0x6F003A's quality chooses.
KtInt32 kv_gl_program_sample_count(KtNat32 quality) noexcept;
// An owned (KiAllocate) uniform name "%s%d%s", the bare name for a null
// prefix (an override's own texts); null when memory runs out.
char *kv_gl_uniform_name(const char *prefix, KtInt32 instance, const char *name) noexcept;
// The module's program light list freed.
void kv_gl_program_lights_release(KtGLModule *g) noexcept;
// The library cache's key test (strcmp of the key against the library's
// name) and its destructor (the shader and both uniform arrays).
KtInt32 kv_gl_library_compare(const char *key, const KtOpenGLProgramLibrary *library) noexcept;
void kv_gl_library_delete(KtOpenGLProgramLibrary *library) noexcept;
// A uniform array freed from the last to the first; the status of the texture releases.
KtStatus kv_gl_attributes_destroy(_KtOpenGLProgramAttribute *array, KtInt32 count) noexcept;

// Both GLSL texts generated with the given obfuscation bits in place of
// the module's (the export asks for none without touching the control).
KtStatus kv_gl_program_glsl_source_build_with(KtOpenGLProgram *program, KtBitfield obfuscation) noexcept;
// Both descriptions' texts freed (the build keeps none after its compile).
void kv_gl_program_sources_free(KtOpenGLProgram *program) noexcept;

#endif
