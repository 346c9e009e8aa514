/*
** The OpenGL renderer's module (111, "kiopengl"): its entry, the module
** initialise and terminate that make and free kv_gl_vars, the execute
** ids, and KiOpenGLInitialise / KiOpenGLTerminate, which bracket the use
** of OpenGL (the facet refinements made, every GL resource released).
**
** Initialise runs its steps in their stated order and keeps going past
** an object it could not make, so the status says what is missing;
** terminate frees whatever exists, so a half-made record goes too.
** Runs on the thread that owns the GL context; nothing is locked.
*/
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/faceter.h"
#include "ki/free_list.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/opengl_device.h"
#include "ki/shader.h"
#include "ki/shading_context.h"
#include "ki/shading_environment.h"
#include "ki/system_ids.h"
#include "ki/transform.h"
#include "opengl/core/backgrounds/gl_background.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/prims/gl_prims.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/core/ssao/ssao.h"
#include "opengl/programs/cgfx/cgfx.h"
#include "system/kit/cells.h"
#include "system/kit/module_descriptor.h"

KI_API KtGLModule *kv_gl_state = nullptr;

namespace {

constexpr KtInt32 kContextStep = 16;
constexpr KtNat32 kCachedLights = 8;
constexpr KtInt32 kEnvironmentSide = 16;

constexpr KtNat32 kFacetCallBacks[6] = {
    KI_CALL_BACK_FACET_REFINEMENT_CREATE, KI_CALL_BACK_FACET_REFINEMENT_DESTROY, KI_CALL_BACK_FACET_PRIMITIVE_SET,
    KI_CALL_BACK_FACET_PRIMITIVE_GET, KI_CALL_BACK_FACET_REFINEMENT_SET, KI_CALL_BACK_FACET_REFINEMENT_GET};
// The faceter's own function types: a call through another type is undefined.
using RefinementCreate = decltype(&KiFacetRefinementCreate);
using RefinementDestroy = decltype(&KiFacetRefinementDestroy);
using CriterionSet = decltype(&KiFacetRefinementSetCriterion);

// The 16 x 16 grey-128 sphere environment.
KtEnvironment grey_environment() noexcept {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = image->Height = kEnvironmentSide;
  KtEnvironment e = nullptr;
  if (KiImageAllocateData(image) == KI_STATUS_OK) {
    for (KtNat32 y = 0; y < image->Height; ++y)
      std::memset(static_cast<char *>(image->Data) + size_t(y) * image->RowOffset, 128, size_t(image->Width) * 3);
    e = KiEnvironmentCreateSphere(image);
  }
  KiImageDestroy(image);
  return e;
}

// The module record and what it owns; on failure the record stays for the
// stop below, which releases what part of it was made.
KtStatus init_module_record() noexcept {
  void *block = KiAllocate(sizeof(KtGLModule));
  if (!block) return KI_STATUS_FAIL;
  std::memset(block, 0, sizeof(KtGLModule));
  kv_gl_state = new (block) KtGLModule;
  KtGLModule *g = kv_gl_state;
  kv_gl_defaults(g);
  g->contexts = static_cast<KtGLContextInfo **>(KiAllocate(sizeof(KtGLContextInfo *) * kContextStep));
  if (!g->contexts) return KI_STATUS_NO_MEMORY;
  std::memset(g->contexts, 0, sizeof(KtGLContextInfo *) * kContextStep);
  g->context_capacity = kContextStep;
  g->cache_node_list = KiFreeListCreate(KI_FREE_LIST_OPENGL_CACHE_NODES, 2 * sizeof(void *));
  if (!g->cache_node_list) return KI_STATUS_NO_MEMORY;
  g->cached_lights = KiAllocate(sizeof(void *) * kCachedLights);
  if (!g->cached_lights) return KI_STATUS_NO_MEMORY;
  g->cached_light_capacity = kCachedLights;
  if (!(g->light_cache = kv_gl_cache_create(kv_gl_light_compare, kv_gl_light_delete))) return KI_STATUS_NO_MEMORY;
  if (!(g->shadow_data = KiAllocate(sizeof(KtGLShadowData)))) return KI_STATUS_NO_MEMORY;
  kv_gl_shadow_init_data(kv_gl_shadow_data(g));
  if (const KtStatus s = kv_gl_materials_create(g)) return s;
  if (const KtStatus s = kv_gl_backgrounds_create(g)) return s;
  // Without a running geometry model there are no primitives to hang records on.
  if (KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0) == KI_STATUS_OK) {
    if (const KtStatus s = kv_gl_init_gl_prim_props(g)) return s;
  }
  g->faceting_available = 1;
  for (int i = 0; i < 6 && g->faceting_available; ++i)
    if (!(g->facet_call_backs[i] = KiCallBackGet(kFacetCallBacks[i]))) g->faceting_available = 0;
  KtData status{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &status) == KI_STATUS_OK)
    g->global_status = static_cast<KtNat32 *>(status.value.ptr);
  g->list_render = kv_gl_default_plist_render, g->image_begin = kv_gl_image_begin, g->image_end = kv_gl_image_end;
  g->pass_count = kv_gl_pass_count, g->pass_begin = kv_gl_pass_begin, g->pass_end = kv_gl_pass_end;
  g->tone_list_setup = kv_gl_autosetup_tone_list, g->draw = kv_gl_draw, g->invalidate = kv_gl_primitive_invalidate;
  g->texture_image_generate = reinterpret_cast<void *>(&kv_gl_generate_texture_image);
  KcDataCache::m_ObjCount = 0;
  return KI_STATUS_OK;
}

KtStatus kv_gl_term_module() noexcept;

KtStatus kv_gl_init_module() noexcept {
  if (kv_gl_state) return KI_STATUS_FAIL;
  const KtStatus status = init_module_record();
  if (KI_FAILED(status)) kv_gl_term_module();  // nothing stops a module whose start failed
  return status;
}

KtStatus kv_gl_term_module() noexcept {
  KtGLModule *g = kv_gl_state;
  if (!g) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (g->initialised) KiOpenGLTerminate();
  if (g->multipass) status |= kv_gl_multipass_destroy(static_cast<KtGLMultipass *>(g->multipass));
  g->multipass = g->active_multipass = nullptr;
  KiDeallocate(g->contexts);
  kv_gl_release_gl_prim_props(g);
  if (g->prim_props_list) KiFreeListDestroy(static_cast<KtFreeList>(g->prim_props_list));
  kv_gl_materials_destroy(g);
  kv_gl_programs_release(g);
  KiDeallocate(g->scramble_scratch);
  kv_gl_scramble_release(true);
  kv_gl_cgfx_destroy_light_list();
  kv_gl_backgrounds_destroy(g);
  if (g->light_cache) status |= kv_gl_cache_destroy(g->light_cache);
  if (g->shadow_data) kv_gl_shadow_delete_data(kv_gl_shadow_data(g)), KiDeallocate(g->shadow_data);
  KvGLDataCacheDestroy(static_cast<KcDataCache *>(g->vertex_cache));
  if (g->cache_node_list) KiFreeListDestroy(static_cast<KtFreeList>(g->cache_node_list));
  if (g->ao_light) KiShaderDestroy(g->ao_light);
  if (g->shade_context) KiShadeContextDestroy(static_cast<KtShadeContext>(g->shade_context));
  if (g->eye_reference) KiShaderReferenceDestroy(g->eye_reference, 1);
  else if (g->eye_light) KiShaderDestroy(g->eye_light);
  if (g->plain_coverage) KiShaderDestroy(g->plain_coverage);
  if (g->scratch_primitive) KiPrimitiveDestroy(g->scratch_primitive);
  KiDeallocate(g->cached_lights);
  if (g->z_plane) KiShaderDestroy(g->z_plane);
  if (g->default_environment) KiEnvironmentDestroy(g->default_environment);
  if (g->transform) KiTransformDestroy(static_cast<KtTransform>(g->transform));
  g->~KtGLModule();
  KiDeallocate(g);
  kv_gl_state = nullptr;
  return status;
}

KtStatus gl_execute(KtNat32 id) noexcept {
  switch (id) {
    case KI_EXECUTE_OPENGL_RENDER: return KiOpenGLRender();
    case KI_EXECUTE_OPENGL_RENDER_HIDDEN_LINE: return KiOpenGLRenderHiddenLine();
    default: return KV_GL_NOTHING_EXECUTED;
  }
}

const KtModuleDescriptor kGLModule = {
    .id = KI_MODULE_REALTIME, .name = "kiopengl", .control_set = kv_gl_control_set,
    .control_get = kv_gl_control_get, .initialise = kv_gl_init_module, .execute = gl_execute,
    .terminate = kv_gl_term_module, .update = kv_gl_register_vm_stubs, .call_back = kv_gl_call_back,
};

// The module's own shaders, environment, shade context, scratch
// primitive and transform (a primitive made at module start would shift
// the ids of every primitive a session makes).
// Their modules (the shader classes come with the interfaces module) may
// start after this one or not be installed at all, so they are made at
// the first KiOpenGLInitialise; what its engine lacks stays null.
KtStatus own_objects(KtGLModule *g) noexcept {
  if (!g->shade_context) g->shade_context = KiShadeContextCreate();
  if (!g->scratch_primitive && !(g->scratch_primitive = KiPrimitiveCreate(nullptr, 12))) return KI_REASON_NO_MEMORY;
  if (!g->transform && !(g->transform = KiTransformCreate())) return KI_STATUS_NO_MEMORY;
  if (!g->z_plane && (g->z_plane = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "z plane"))) KiShaderReset(g->z_plane);
  if (!g->default_environment) g->default_environment = grey_environment();
  if (!g->eye_light && (g->eye_light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye")))
    g->eye_reference = KiShaderReferenceCreate(g->eye_light);
  if (!g->plain_coverage && (g->plain_coverage = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "plain coverage"))) {
    KtData one = kv_cell_float(1.0f);
    KiShaderSetArg(g->plain_coverage, "coverage", &one);
  }
  return KI_STATUS_OK;
}

// A refinement made through the faceter with its four criteria, in order.
void *refinement(const KtGLModule *g, const double (&criteria)[4]) noexcept {
  KtFacetRefinement *r = reinterpret_cast<RefinementCreate>(g->facet_call_backs[0])();
  if (!r) return nullptr;
  constexpr KtNat32 kCriteria[4] = {3, 6, 0, 4};  // surface deviation, aspect ratio, flatness, normal deviation
  for (int i = 0; i < 4; ++i) {
    KtData d = kv_cell_double(criteria[i]);
    reinterpret_cast<CriterionSet>(g->facet_call_backs[4])(r, kCriteria[i], &d);
  }
  return r;
}

}  // namespace

void *kv_gl_record() noexcept { return kv_gl_state; }

extern "C" KtStatus KiOpenGLInitialise(void) noexcept {
  KtGLModule *g = kv_gl_state;
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (g->initialised) return KI_STATUS_FAIL;
  if (const KtStatus s = own_objects(g)) return s;
  if (g->faceting_available) {
    g->coarse_refinement = refinement(g, {0.0, 20.0, 0.0, 30.0});
    g->fine_refinement = refinement(g, {0.15, 8.0, 0.0, 15.0});
    if (!g->coarse_refinement || !g->fine_refinement) return KI_STATUS_NO_MEMORY;  // terminate lets go of the other
  }
  KtData off = kv_cell_boolean(0);
  KiControlSet(KI_CONTROL_OGLDRV_RESERVED_05, &off);
  g->device_releases = KvOGLDrvReleaseCount();  // names kept from here on are of the contexts after it
  g->initialised = 1;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOpenGLTerminate(void) noexcept {
  KtGLModule *g = kv_gl_state;
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtStatus status = g->initialised ? KI_STATUS_OK : KI_STATUS_FAIL;
  if (g->faceting_available) {
    auto destroy = reinterpret_cast<RefinementDestroy>(g->facet_call_backs[1]);
    if (g->coarse_refinement) destroy(static_cast<KtFacetRefinement *>(g->coarse_refinement));
    if (g->fine_refinement) destroy(static_cast<KtFacetRefinement *>(g->fine_refinement));
    g->coarse_refinement = g->fine_refinement = nullptr;
  }
  status |= kv_gl_release_kept(g);
  status |= KiOGLDrvReleaseState();
  g->device_releases = KvOGLDrvReleaseCount();
  g->initialised = 0;
  return status;
}

KtStatus kv_gl_release_kept(KtGLModule *g) noexcept {
  KtStatus status = kv_gl_ssao_release(g);  // its GL objects, while the contexts are there
  kv_gl_scramble_release(false);
  for (KtInt32 i = 0; i < g->context_capacity; ++i) {
    kv_gl_destroy_gl_context(g->contexts[i]);
    g->contexts[i] = nullptr;
  }
  g->context = nullptr;
  kv_gl_release_gl_prim_props(g);  // their display lists, while the contexts are there
  KvGLDataCacheDestroy(static_cast<KcDataCache *>(g->vertex_cache));
  g->vertex_cache = nullptr;
  status |= kv_gl_cache_clear(g->material_cache) | kv_gl_cache_clear(g->program_material_cache);
  status |= kv_gl_cache_clear(g->light_cache);
  status |= kv_gl_cache_clear(g->background_cache) | kv_gl_cache_clear(g->environment_cache);
  status |= kv_gl_delete_annotations(g);
  g->dummy_texture = g->lit_shadow_map = 0;  // names of contexts about to go, or gone
  return status;
}

KtStatus kv_gl_forget_dead_names(KtGLModule *g) noexcept {
  const KtNat32 releases = KvOGLDrvReleaseCount();
  if (releases == g->device_releases) return KI_STATUS_OK;
  g->device_releases = releases;
  g->forgetting = 1;
  const KtStatus status = kv_gl_release_kept(g);
  g->forgetting = 0;
  return status;
}

extern "C" KtStatus KiOpenGLReflectorListSet(void *) noexcept { return KV_GL_UNKNOWN_CONTROL; }
extern "C" KtStatus KiOpenGLReflectorListGet(void *) noexcept { return KI_STATUS_OK; }

extern "C" KtStatus KiEntryOpenGL(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kGLModule, query, answer);
}
