/*
** The two caches of GL material records, keyed by the engine material
** and shared by use counts: a primitive's GL record holds the record it
** uses in one of two slots (the program-material cache's while programs
** are in effect). A record is valid for the context it was converted in
** (and, without programs, while mipmapping is not newly on) and for the
** shaders it was converted from (their serial ids: a new material at a
** freed one's address has others); an invalid one is reset and converted
** again in place, keeping its use count. A
** record whose last user lets go is deleted from its cache. Runs on the
** thread of the current GL context.
*/
#include "ki/free_list.h"
#include "ki/opengl_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/core/prims/gl_prims.h"

namespace {

KtGLCache *cache_of(const KtGLModule *g, bool programs) noexcept {
  return programs ? g->program_material_cache : g->material_cache;
}

// Programs in effect on a context that can run the language set.
bool program_slot(const KtGLModule *g) noexcept {
  const KtGLContextInfo *c = g->context;
  return g->programs_in_effect && c &&
         ((c->cg_available && g->program_language < 2) ||
          (c->glsl_available && (g->program_language == 0 || g->program_language == 2)));
}

// A record looked up or made, converted, in the cache.
KtStatus lookup(KtGLModule *g, KtGLCache *cache, KtMaterial material, KtOpenGLMaterial **out) noexcept {
  *out = static_cast<KtOpenGLMaterial *>(kv_gl_cache_find_element(cache, material));
  if (*out) return KI_STATUS_OK;
  auto *r = static_cast<KtOpenGLMaterial *>(KiFreeListAllocate(static_cast<KtFreeList>(g->material_list)));
  if (!r) return KI_STATUS_FAIL;
  *r = {};
  r->material = material;
  KtStatus s = kv_gl_material_get_gl(material, r);
  if (const KtStatus added = kv_gl_cache_add_element(cache, material, r)) {
    kv_gl_material_delete(r);
    return s | added;
  }
  *out = r;
  return s;
}

}  // namespace

KtNat32 kv_gl_material_identity(KtMaterial material) noexcept {
  KtNat32 h = 2166136261u;  // FNV-1a over the ids
  for (KtNat32 c : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY,
                    KI_SHADER_CLASS_DISPLACEMENT, KI_SHADER_CLASS_TEXTURE_SPACE})
    h = (h ^ KiShaderGetId(KiMaterialGetShader(material, c))) * 16777619u;
  return h;
}

KtInt32 kv_gl_material_compare(const void *material, const void *record) {
  const void *own = static_cast<const KtOpenGLMaterial *>(record)->material;
  return own == material ? 0 : material < own ? -1 : 1;
}

KtStatus kv_gl_materials_create(KtGLModule *g) noexcept {
  if (!(g->material_list = KiFreeListCreate(KI_FREE_LIST_OPENGL_MATERIALS, sizeof(KtOpenGLMaterial))))
    return KI_STATUS_NO_MEMORY;
  g->material_cache = kv_gl_cache_create(kv_gl_material_compare, kv_gl_material_delete);
  g->program_material_cache = kv_gl_cache_create(kv_gl_material_compare, kv_gl_material_delete);
  if (!g->material_cache || !g->program_material_cache) return KI_STATUS_NO_MEMORY;
  _KtOpenGLProcRenContext *c = nullptr;
  const KtStatus s = kv_gl_create_proc_ren_context(&c);
  g->proc_render_context = c;
  return s;
}

void kv_gl_materials_destroy(KtGLModule *g) noexcept {
  kv_gl_cache_destroy(g->material_cache);
  kv_gl_cache_destroy(g->program_material_cache);
  g->material_cache = g->program_material_cache = nullptr;
  if (g->material_list) KiFreeListDestroy(static_cast<KtFreeList>(g->material_list));
  g->material_list = nullptr;
  kv_gl_destroy_proc_ren_context(static_cast<_KtOpenGLProcRenContext *>(g->proc_render_context));
  g->proc_render_context = nullptr;
  if (g->default_material) KiMaterialDestroy(static_cast<KtMaterial>(g->default_material));
  g->default_material = nullptr;
}

extern "C" KtInt32 KvOpenGLMaterialIsValid(KtOpenGLMaterial *r) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !r || !r->valid) return 0;
  bool ok = r->context == g->current_context_id;
  if (g->programs_in_effect) {
    // Each program says whether it stands, and is rebuilt in place when it asks to be.
    for (KtInt32 i = 0; ok && i < r->program_count; ++i)
      ok = r->programs[i] && KvOpenGLProgramIsValid(static_cast<KtOpenGLProgram *>(r->programs[i]));
    return ok;
  }
  if (r->program_count || r->pending || (ok && g->mipmapping && !r->mipmapped)) return 0;
  return ok;
}

KtStatus kv_gl_material_release(KtOpenGLMaterial *r, bool programs, bool keep) noexcept {
  if (!r) return KI_STATUS_OK;
  if (--r->use_count > 0 || keep) {
    if (r->use_count > 0) r->valid = 0;
    return KI_STATUS_OK;
  }
  return kv_gl_cache_delete_element(cache_of(kv_gl(), programs), r->material);
}

KtStatus kv_gl_material_convert(KtMaterial material, KtGLPrimProps *props, KtOpenGLMaterial **out) noexcept {
  KtGLModule *g = kv_gl();
  *out = nullptr;
  if (!g->colour_quality) return KI_STATUS_OK;
  const bool programs = program_slot(g);
  KtGLCache *cache = cache_of(g, programs);
  auto *&slot = reinterpret_cast<KtOpenGLMaterial *&>(programs ? props->material_element_2 : props->material_element);
  KtStatus status = KI_STATUS_OK;
  // A slot holding another material's record lets it go.
  if (slot && slot->material != material) {
    status |= kv_gl_material_release(slot, programs, false);
    slot = nullptr;
  }
  if (!slot) {
    KtOpenGLMaterial *r = nullptr;
    status |= lookup(g, cache, material, &r);
    if (!r) return status;
    ++r->use_count;
    slot = r;
  }
  KtOpenGLMaterial *r = slot;
  if (!KvOpenGLMaterialIsValid(r) || r->identity != kv_gl_material_identity(material)) {
    const KtInt32 uses = r->use_count;
    status |= kv_gl_material_reset(r);
    status |= kv_gl_material_get_gl(material, r);
    r->use_count = uses;
  }
  if (status) {
    r->valid = 0;
    return status;
  }
  *out = r;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLMaterialRepInvalidate(KtOpenGLMaterial *r, KtNat32 flags) noexcept {
  if (!r || !r->valid) return KI_STATUS_OK;
  // Programs mark what changed and rebuild at their next validity test;
  // until the texture and reflectance layers land every other change but
  // a texture-space one (0x84) is converted again.
  if (r->program_count) {
    for (KtInt32 i = 0; i < r->program_count; ++i)
      KvGLProgramInvalidate(static_cast<KtOpenGLProgram *>(r->programs[i]), flags);
  } else if (flags & ~0x84u) r->valid = 0;
  else r->texture_space = KiMaterialGetShader(r->material, KI_SHADER_CLASS_TEXTURE_SPACE);
  ++r->stamp;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLMaterialInvalidate(KtMaterial material, KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtGLCache *cache : {g->material_cache, g->program_material_cache}) {
    auto *r = static_cast<KtOpenGLMaterial *>(kv_gl_cache_find_element(cache, material));
    if (!r) continue;
    status |= r->use_count ? KiOpenGLMaterialRepInvalidate(r, flags) : kv_gl_cache_delete_element(cache, material);
  }
  return status;
}
