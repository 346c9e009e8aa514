/*
** GL material records: defaults, reset, the path choice among the seven
** conversions (the fixed path is fixed.cpp), the fallback to the module's
** default material, and the standalone records of callers that draw on
** their own.
**
** A GPU-program material none of whose passes builds answers KI_STATUS_FAIL, which a primitive's conversion meets
** with the default material. Cg and effects are chosen only on a context
** whose record found the Cg runtime. Runs on the thread of the current GL
** context.
*/
#include <GL/gl.h>

#include <cstring>

#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/opengl_extensions.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/programs/cgfx/cgfx.h"

namespace {

constexpr KtInt32 kPathFixed = 1, kPathDecal = 2, kPathEnvironment = 3, kPathCg = 4, kPathGLSL = 6,
                  kPathOverride = 7, kPathEffect = 9;

KtStatus converted(KtOpenGLMaterial *r, KtInt32 path) noexcept {
  r->opacity = r->diffuse[3], r->pending = 0, r->mipmapped = kv_gl()->mipmapping, r->path = path, r->valid = 1;
  return KI_STATUS_OK;
}

// An environment material whose map GL can show (a cube map only with
// cube-map textures) is converted for that path; else the fixed path.
bool environment_path(KtMaterial material, KtOpenGLMaterial *r, KtStatus *status) noexcept {
  *status = kv_gl_env_material_convert(material, r);
  const KtGLEnvironmentMap *m = KI_FAILED(*status) ? nullptr : gl_env_get_environment(r);
  if (m && m->texture && (m->type == 2 || m->type == 3 || m->type == 4 || (m->type == 1 && hasARBTextureCubeMap())))
    return true;
  *status = KI_STATUS_OK;
  kv_gl_material_reset(r);
  return false;
}

KtFreeList records() noexcept { return static_cast<KtFreeList>(kv_gl()->material_list); }

// The module's GL context selected and made current for a standalone record.
bool module_context(KtGLModule *g) noexcept {
  if (g->current_context_id < 0) g->current_context_id = g->default_context;
  return kv_gl_set_gl_context(g) == KI_STATUS_OK;
}

KtStatus standalone_convert(KtGLModule *g, KtOpenGLMaterial *r) noexcept {
  KtStatus s = material_setup_default(r) | KiShaderPushEnvironment();
  s |= KiShaderGlobalsReset();
  if (!s) s = kv_gl_kero_material_convert(r->material, r);
  KiShaderPopEnvironment();
  r->context = g->current_context_id;
  return s;
}

}  // namespace

KtStatus mat_props_setup_default(KtGLMatProps *t) noexcept {
  *t = {};
  t->s_scale = t->t_scale = 1, t->colour_ratio = t->transparency_ratio = -1, t->matrix_scale = t->aspect = 1;
  return KI_STATUS_OK;
}

KtStatus material_setup_default(KtOpenGLMaterial *r) noexcept {
  if (!r) return KI_STATUS_FAIL;
  const KtFloat environment_factor = r->environment_factor;
  const KtEnvironment local = r->local_environment;
  const KtInt32 use_global = r->use_global_environment, stamp = r->stamp, uses = r->use_count;
  const KtMaterial material = r->material;
  const KtInt32 context = r->context;
  *r = {};
  r->material = material, r->context = context, r->use_count = uses;
  r->environment_factor = environment_factor, r->local_environment = local;
  r->use_global_environment = use_global, r->stamp = stamp;
  for (int i = 0; i < 3; ++i) r->base_colour[i] = 1;  // the flat colour stays 0 until converted
  for (KtFloat *c : {r->ambient, r->diffuse, r->undivided_diffuse, r->specular, r->emission}) c[3] = 1;
  r->opacity = 1, r->mirror_factor = -1, r->pending = 255;
  return KI_STATUS_OK;
}

KtStatus kv_gl_material_take(KtOpenGLMaterial *r, KtMaterial material) noexcept {
  const KtStatus status = material_setup_default(r);
  if (!r) return status;
  r->material = material;
  KiMaterialReset(material);
  KtFloat average[3] = {1, 1, 1};
  KiMaterialGetAverageColour(material, average);
  for (int i = 0; i < 3; ++i) r->base_colour[i] = r->flat_colour[i] = average[i];
  r->opacity = 1;
  return status;
}

KtStatus kv_gl_material_reset(KtOpenGLMaterial *r) noexcept {
  if (!r) return KI_STATUS_FAIL;
  KtStatus status = KI_STATUS_OK;
  for (KtGLMatProps *t = r->textures, *next; t; t = next) {
    next = t->next;
    if (t->texture) status |= kv_gl_delete_texture(t->texture, r->context);
    KiDeallocate(t);
  }
  r->textures = nullptr;
  status |= kv_gl_material_programs_destroy(r);
  status |= kv_gl_glsl_override_destroy(r);
  if (r->decals) KiShaderReferenceDestroy(r->decals, 1);
  r->decals = nullptr;
  if (r->effect) {  // the effect's runtime and textures are those of the record's own context
    status |= kv_gl_run_in_context(r->context, [](void *d) { KvGLCgFXDataDestroy(static_cast<KtGLCgFXData *>(d)); },
                                   r->effect);
    r->effect = nullptr;
  }
  return status;
}

KtStatus kv_gl_kero_material_convert(KtMaterial material, KtOpenGLMaterial *r) noexcept {
  KtGLModule *g = kv_gl();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const KtShader colour = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR),
                 reflectance = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE);
  const KtGLContextInfo *c = g->context;
  KtInt32 path = kPathFixed;
  KtStatus status;
  // The GLSL override needs both sources: vertex and fragment.
  if (g->glsl_override && c && c->glsl_available && kv_gl_glsl_override_wanted(material)) {
    path = kPathOverride, status = kv_gl_glsl_material_override(material, r);  // its status is final
  } else if (kv_gl_shader_is_type(reflectance, "cgfx") && c && c->cg_available) {
    path = kPathEffect, status = kv_gl_cgfx_material_convert(material, r);
  } else if (g->programs_in_effect && g->program_language_in_effect) {
    path = g->program_language_in_effect == 1 ? kPathCg : kPathGLSL;
    status = KvGLProgramConvert(material, r, KtNat32(g->program_language_in_effect));
  } else if (kv_gl_shader_is_type(colour, "decal") || kv_gl_shader_is_type(reflectance, "decal")) {
    path = kPathDecal, status = kv_gl_decal_material_convert(material, r);
  } else if (kv_gl_shader_is_type(reflectance, "environment") && environment_path(material, r, &status)) {
    path = kPathEnvironment;
  } else {
    status = kv_gl_simple_material_convert(material, r);
  }
  return status ? status : converted(r, path);
}

KtStatus kv_gl_material_get_gl(KtMaterial material, KtOpenGLMaterial *r) noexcept {
  KtGLModule *g = kv_gl();
  KtStatus status = kv_gl_kero_material_convert(material, r);
  // Out of memory is no reason to draw another material for good: the
  // record stays invalid and the next frame converts it again.
  if ((status & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY) return status;
  if (status & KI_STATUS_FAIL) {
    const KtMaterial fallback = kv_gl_get_default_kv_mat();
    status = fallback ? kv_gl_kero_material_convert(fallback, r) : KtStatus(KI_STATUS_FAIL);
    // A path that fails for every material (one whose layer is not built)
    // fails the default too: the fixed path always draws it.
    if ((status & KI_STATUS_FAIL) && fallback && !(status = kv_gl_simple_material_convert(fallback, r)))
      status = converted(r, kPathFixed);
    r->material = material;  // the cache goes on finding it under the material asked for
  }
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  r->context = id >= 0 ? id : g->current_context_id;
  r->identity = kv_gl_material_identity(material);
  return status;
}

KtMaterial kv_gl_get_default_kv_mat() noexcept {
  KtGLModule *g = kv_gl();
  if (!g->default_material) g->default_material = KiMaterialCreate();
  return static_cast<KtMaterial>(g->default_material);
}

KtStatus kv_gl_material_delete(void *record) {
  auto *r = static_cast<KtOpenGLMaterial *>(record);
  if (!r) return KI_STATUS_OK;
  const KtStatus s = kv_gl_material_reset(r);
  KiFreeListDeallocate(records(), r);
  return s;
}

extern "C" KtOpenGLMaterial *KiOpenGLMaterialCreate(KtMaterial material) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !material || !g->material_list) return nullptr;
  auto *r = static_cast<KtOpenGLMaterial *>(KiFreeListAllocate(records()));
  if (!r) return nullptr;
  *r = {};
  r->material = material;
  if (!module_context(g) || standalone_convert(g, r)) {
    kv_gl_material_delete(r);
    return nullptr;
  }
  return r;
}

extern "C" KtStatus KiOpenGLMaterialDestroy(KtOpenGLMaterial *r) noexcept { return kv_gl_material_delete(r); }

extern "C" KtNat32 KiOpenGLMaterialGetNumPasses(KtOpenGLMaterial *r) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !r || !module_context(g)) return 0;
  if (!r->valid) {
    kv_gl_material_reset(r);
    if (standalone_convert(g, r)) return 0;
  }
  return r->num_passes ? kv_gl_material_get_num_passes(r) : 0;
}

extern "C" void *KiOpenGLMaterialBeginPass(KtOpenGLMaterial *r, KtShader texture_space, KtNat32 pass,
                                           KtNat32 *flags) noexcept {
  KtGLModule *g = kv_gl();
  if (!g || !r || !flags) return nullptr;
  g->pass_material = nullptr;  // no primitive is being drawn
  void *c = kv_gl_material_begin_pass(r, texture_space, nullptr, pass, flags);
  g->material_begin_pass = pass;
  return c;
}

extern "C" KtStatus KiOpenGLMaterialEndPass(KtOpenGLMaterial *r) noexcept {
  KtGLModule *g = kv_gl();
  return g && r ? kv_gl_material_end_pass(r, g->material_begin_pass) : KtStatus(KI_STATUS_OK);
}
