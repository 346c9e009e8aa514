/*
** GPU library shaders (class 0x6F0001) a program's texts call: gathered
** per program into its list (new nodes at the head), made once per name
** into the module's library cache and shared by every program until the
** module ends. Of the noise family one library remains, the highest
** graded ("KVD noise" 1, "KVD inoise" 2, "KVD snoise" 3); "KVD dump
** source" is never added.
*/
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ki/memory.h"
#include "ki/shader.h"
#include "opengl/programs/program.h"

namespace {

// The cache: KtGLModule::library_cache.first heads a list of these.
struct CacheNode {
  KtOpenGLProgramLibrary library;
  CacheNode *next;
};

KtInt32 noise_grade(const char *name) noexcept {
  if (std::strcmp(name, "KVD noise") == 0) return 1;
  if (std::strcmp(name, "KVD inoise") == 0) return 2;
  if (std::strcmp(name, "KVD snoise") == 0) return 3;
  return 0;
}

// "KVD noise" as the context and the variant control want it.
const char *noise_variant(const KtGLModule *g, const char *name) noexcept {
  if (std::strcmp(name, "KVD noise") != 0) return name;
  const KtGLContextInfo *c = g->context;
  if (g->program_libraries && c && c->vendor == 2 && c->version && std::isdigit(static_cast<unsigned char>(c->version[0])) &&
      std::atoi(c->version) <= 2) return "KVD snoise";
  if (g->program_library_mode == 1) return "KVD inoise";
  if (g->program_library_mode == 2) return "KVD snoise";
  return name;
}

}  // namespace

// The cache's key test (0 for the library of that name) and its destructor.
KtInt32 kv_gl_library_compare(const char *key, const KtOpenGLProgramLibrary *l) noexcept {
  return std::strcmp(key, l->name);
}

void kv_gl_library_delete(KtOpenGLProgramLibrary *l) noexcept {
  kv_gl_attributes_destroy(l->cg_uniforms, l->cg_uniform_count);
  kv_gl_attributes_destroy(l->glsl_uniforms, l->glsl_uniform_count);
  if (l->shader) KiShaderDestroy(l->shader);
}

namespace {

KtOpenGLProgramLibrary *cache_find(const KtGLModule *g, const char *name) noexcept {
  for (auto *n = static_cast<CacheNode *>(g->library_cache.first); n; n = n->next)
    if (kv_gl_library_compare(name, &n->library) == 0) return &n->library;
  return nullptr;
}

}  // namespace

void kv_gl_programs_release(KtGLModule *g) noexcept {
  for (auto *n = static_cast<CacheNode *>(g->library_cache.first); n;) {
    CacheNode *next = n->next;
    kv_gl_library_delete(&n->library);
    KiDeallocate(n);
    n = next;
  }
  g->library_cache.first = nullptr;
  kv_gl_program_lights_release(g);
}

extern "C" {

KtStatus kv_gl_generate_library_info(const char *name, KtOpenGLLibraryNode *node) noexcept {
  KtGLModule *g = kv_gl_program_module();
  if (!node) return KI_STATUS_FAIL;
  if (!g || !name) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if ((node->library = cache_find(g, name))) return KI_STATUS_OK;
  auto *n = static_cast<CacheNode *>(KiAllocate(sizeof(CacheNode)));
  if (!n) return KI_REASON_NO_MEMORY;
  new (n) CacheNode{};
  KtOpenGLProgramLibrary &l = n->library;
  if (!(l.shader = KiShaderCreate(KV_GL_SHADER_CLASS_LIBRARY, name))) {
    KiDeallocate(n);
    return KV_GL_NOT_REGISTERED;
  }
  KiShaderReset(l.shader);
  l.name = kv_gl_shader_name(l.shader);
  if (!l.name) l.name = "";
  l.name_length = KtNat32(std::strlen(l.name));
  l.features = kv_gl_shader_flag_word(l.shader, KV_GL_FLAGS_FEATURES);
  KvShaderGetSource(l.shader, KV_GL_CODE_CG_LIBRARY, &l.cg_text);
  KvShaderGetSource(l.shader, KV_GL_CODE_GLSL_LIBRARY, &l.glsl_text);
  KtStatus status = KI_STATUS_OK;
  if (g->context && g->context->cg_available)
    status |= KvOpenGLProgramParseAttributes(l.shader, "lib_", 0, KI_GL_UNIFORM_CG, &l.cg_uniform_count, &l.cg_uniforms);
  if (g->context && g->context->glsl_available)
    status |= KvOpenGLProgramParseAttributes(l.shader, "lib_", 0, KI_GL_UNIFORM_GLSL, &l.glsl_uniform_count,
                                             &l.glsl_uniforms);
  n->next = static_cast<CacheNode *>(g->library_cache.first);
  g->library_cache.first = n;
  node->library = &l;
  return status;
}

KtOpenGLLibraryNode *kv_gl_prog_add_libs(KtOpenGLLibraryNode *list, char *const *names) noexcept {
  const KtGLModule *g = kv_gl_program_module();
  if (!g || !names) return list;
  for (; *names; ++names) {
    const char *name = noise_variant(g, *names);
    if (std::strcmp(name, "KVD dump source") == 0) continue;
    const KtInt32 grade = noise_grade(name);
    bool skip = false;
    for (KtOpenGLLibraryNode **at = &list; *at && !skip;) {
      const char *held = (*at)->library ? (*at)->library->name : "";
      const KtInt32 held_grade = noise_grade(held);
      if (std::strcmp(held, name) == 0 || (grade && held_grade >= grade)) {
        skip = true;
      } else if (grade && held_grade && held_grade < grade) {
        KtOpenGLLibraryNode *lower = *at;  // a lower-graded noise gives way
        *at = lower->next;
        KiDeallocate(lower);
      } else {
        at = &(*at)->next;
      }
    }
    if (skip) continue;
    auto *node = static_cast<KtOpenGLLibraryNode *>(KiAllocate(sizeof(KtOpenGLLibraryNode)));
    if (!node) continue;
    node->library = nullptr;
    if (kv_gl_generate_library_info(name, node) && !node->library) {
      KiDeallocate(node);
      continue;
    }
    node->next = list;
    list = node;
  }
  return list;
}

KtBitfield kv_gl_get_library_flags(const KtOpenGLLibraryNode *list) noexcept {
  KtBitfield flags = 0;
  for (; list; list = list->next)
    if (list->library) flags |= list->library->features;
  return flags;
}

void kv_gl_library_list_destroy(KtOpenGLLibraryNode *list) noexcept {
  while (list) {
    KtOpenGLLibraryNode *next = list->next;
    KiDeallocate(list);
    list = next;
  }
}

}  // extern "C"
