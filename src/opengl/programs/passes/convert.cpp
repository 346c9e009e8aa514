/*
** A material made into GPU-program passes: one program per decal layer
** (one for a material without decals), each built by parse, packing and
** a compile in its language. A pass whose build fails is tried once more
** without its droppable shaders when its features say it has some, and
** left out otherwise; a material none of whose passes builds reports
** KI_STATUS_FAIL and is drawn by the default material.
**
** The build writes no source dumps (the Cg compile writes its own).
** Runs on the thread of the module's current GL context.
*/
#include "ki/memory.h"
#include "ki/shading_material.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"

namespace {

void destroy_layer(void *layer) { KvGLDecalMatDestroy(static_cast<KtGLDecalMat *>(layer)); }

KtOpenGLProgram *new_program(KtInt32 language) noexcept {
  auto *p = static_cast<KtOpenGLProgram *>(KiAllocate(sizeof(KtOpenGLProgram)));
  if (!p) return nullptr;
  *p = {};
  if (gl_program_initialise(p)) {
    KvOpenGLProgramDestroy(p, 0);
    return nullptr;
  }
  p->language = language;
  return p;
}

}  // namespace

KtStatus kv_gl_material_programs_destroy(KtOpenGLMaterial *r) noexcept {
  if (!r || !r->programs) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  for (KtInt32 i = r->program_count; i-- > 0;)
    if (r->programs[i]) s |= KvOpenGLProgramDestroy(static_cast<KtOpenGLProgram *>(r->programs[i]), r->context);
  KiDeallocate(r->programs);
  r->programs = nullptr, r->program_count = 0;
  return s;
}

extern "C" KtStatus KvGLProgramBuild(KtOpenGLProgram *p, KtMaterial material, KtShader first_mask,
                                     KtShader second_mask, KtShader layer_space) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  if (!p || !material) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KvOpenGLProgramParseMaterial(material, first_mask, second_mask, layer_space, p);  // generated from what was parsed
  KtOpenGLProgramInfo *f = p->fragment, *v = p->vertex;
  if (f && v && (f->features & (0x2000u | 0x4000u))) {
    if (f->features & 0x4u) f->pack_p = v->pack_p = 1;
    if (f->features & 0x8u) f->pack_local_n = v->pack_local_n = 1;
  }
  KtStatus status = KI_STATUS_OK;
  if (p->language == KI_GL_PROGRAM_GLSL) status = kv_gl_glsl_compile(p);
  else if (p->language == KI_GL_PROGRAM_CG) status = kv_gl_cg_compile(p);
  kv_gl_program_sources_free(p);
  p->dirty = 0;
  return status;
}

KtStatus KvGLProgramConvert(KtMaterial material, KtOpenGLMaterial *r, KtNat32 language) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!r || !g) return KI_STATUS_FAIL;
  kv_gl_material_programs_destroy(r);
  kv_gl_material_take(r, material);
  KtInt32 passes = 1;
  _gref *ring = nullptr;
  KtShader reflectance = KiMaterialGetShader(material, KI_SHADER_CLASS_REFLECTANCE),
           colour = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR);
  if (kv_gl_shader_is_type(reflectance, "decal")) ring = KvGLParseProgReflectanceDecal(material, &passes);
  else if (kv_gl_shader_is_type(colour, "decal")) ring = KvGLParseProgColourDecal(material, &passes);
  if (!ring) passes = 1;
  r->programs = static_cast<void **>(KiAllocate(sizeof(void *) * size_t(passes)));
  if (!r->programs) {
    if (ring) KiGenericReferenceDestroy(ring, destroy_layer);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  for (KtInt32 i = 0; i < passes; ++i) r->programs[i] = nullptr;
  g->program_drop = 0;
  KtStatus status = KI_STATUS_OK;
  KtInt32 stored = 0;
  _gref *at = ring;
  for (KtInt32 pass = 0; pass < passes;) {
    KtOpenGLProgram *p = new_program(KtInt32(language));
    if (!p) {
      status = KI_STATUS_FATAL_NO_MEMORY;
      break;
    }
    KtGLDecalMat *layer = nullptr;
    if (ring) {
      if (!g->program_drop) at = at->next;
      layer = static_cast<KtGLDecalMat *>(at->item);
      KiMaterialReset(layer->material);
      p->decal = layer;
    }
    const KtStatus built = layer ? KvGLProgramBuild(p, layer->material, layer->first_mask, layer->second_mask,
                                                    layer->texture_space)
                                 : KvGLProgramBuild(p, material, nullptr, nullptr, nullptr);
    if (built) {
      const bool retry = !g->program_drop && (p->fragment->features & KI_GL_FEATURE_DROPPABLE);
      p->decal = nullptr;  // the layer stays in the ring for a retry
      KvOpenGLProgramDestroy(p, 0);
      if (retry) {
        g->program_drop = 1;
        continue;
      }
      if (layer) at->item = nullptr, KvGLDecalMatDestroy(layer);
      g->program_drop = 0;
      ++pass;
      continue;
    }
    g->program_drop = 0;
    if (layer) at->item = nullptr;  // the program owns it now
    const KtBitfield features = p->fragment->features;
    if (features & (0x40u | 0x100u)) r->flags |= (features & 0x80000000u) ? 0x102u : KV_GL_RENDER_BLENDED;
    if (p->fragment->state & KI_GL_STATE_BASE_COLOUR) r->flags |= KV_GL_RENDER_BASE_COLOUR;
    p->occlusion_at_build = KtInt32(g->ao_in_effect);
    r->programs[stored++] = p;
    ++pass;
  }
  if (ring) KiGenericReferenceDestroy(ring, destroy_layer);
  r->program_count = stored, r->pass_count = 0;
  if (language == KI_GL_PROGRAM_GLSL) {
    r->num_passes = kv_gl_glsl_material_num_pass;
    r->begin_pass = kv_gl_glsl_material_begin_pass;
    r->end_pass = kv_gl_glsl_material_end_pass;
  } else if (language == KI_GL_PROGRAM_CG) {
    r->num_passes = kv_gl_cg_material_num_pass;
    r->begin_pass = kv_gl_cg_material_begin_pass;
    r->end_pass = kv_gl_cg_material_end_pass;
  } else {
    r->num_passes = nullptr, r->begin_pass = nullptr, r->end_pass = nullptr;
  }
  r->texture_space = KvGLMaterialGetTextureSpace(material);
  if (!stored) {
    kv_gl_material_programs_destroy(r);
    status |= KI_STATUS_FAIL;
  }
  return status;
}
