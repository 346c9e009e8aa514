/*
** Materials: records from the module's free list, the default material
** (made on first use, owned by the module until it terminates) and the
** functions over slots, use counts and the average colour.
**
** Every filled slot holds one use of its shader. The default material is
** not use-counted: increments ignore it, and only termination destroys it.
** Derived shading properties are not cached: the average colour runs the
** colour shader at every call, since shader argument changes are not
** signalled here.
*/
#include <cstring>
#include <initializer_list>

#include "kishader/shading_private.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

// The slot of a class, null for a class no slot holds.
KtShader *slot_of(KtMaterial m, KtNat32 class_id) noexcept {
  switch (class_id) {
    case KI_SHADER_CLASS_COLOUR: return &m->colour;
    case KI_SHADER_CLASS_REFLECTANCE: return &m->reflectance;
    case KI_SHADER_CLASS_TRANSPARENCY: return &m->transparency;
    case KI_SHADER_CLASS_DISPLACEMENT: return &m->displacement;
    case KI_SHADER_CLASS_TEXTURE_SPACE: return &m->texture_space;
    case KI_SHADER_CLASS_PIPELINE: return &m->pipeline;
    case KI_SHADER_CLASS_VERTEX: return &m->vertex;
    default: return nullptr;
  }
}

KtMaterial new_record(KtShadingModuleContext *c) noexcept {
  auto *m = static_cast<KtMaterial>(KiFreeListAllocate(c->shared->materials));
  if (!m) return nullptr;
  std::memset(m, 0, sizeof *m);
  m->reference_count = 1;
  m->average_colour[0] = m->average_colour[1] = m->average_colour[2] = 1.0f;
  m->id = c->shared->next_material_id++;
  return m;
}

KtStatus release(KtShader *slot) noexcept {
  KtStatus status = *slot ? KiShaderDestroy(*slot) : KI_STATUS_OK;
  *slot = nullptr;
  return status;
}

KtStatus destroy_record(KtShadingModuleContext *c, KtMaterial m) noexcept {
  KtStatus status = 0;
  for (KtShader *slot : {&m->colour, &m->reflectance, &m->displacement, &m->transparency, &m->texture_space,
                         &m->pipeline, &m->vertex})
    status |= release(slot);
  status |= KiFreeListDeallocate(c->shared->materials, m);
  return status;
}

}  // namespace

void kv_si_set_by_prototype(KtMaterial m, KtNat32 class_id, const char *name) noexcept {
  KtShader shader = KiShaderCreate(class_id, name);
  if (!shader) return;
  KiMaterialSetShader(m, shader);
  KiShaderDecrementReferenceCount(shader);  // the material keeps the only use
}

KtMaterial kv_si_default_material(KtShadingModuleContext *c) noexcept {
  if (!c || !c->shared || !c->shared->materials) return nullptr;
  if (c->shared->default_material) return c->shared->default_material;
  KtMaterial m = new_record(c);
  if (!m) return nullptr;
  m->has_transparency = m->has_displacement = 1;
  c->shared->default_material = m;
  kv_si_set_by_prototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  kv_si_set_by_prototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  kv_si_set_by_prototype(m, KI_SHADER_CLASS_TRANSPARENCY, "none");
  kv_si_set_by_prototype(m, KI_SHADER_CLASS_DISPLACEMENT, "none");
  KtData entry{};
  if (m->displacement && !KI_FAILED(KiShaderGetEntry(m->displacement, KI_SHADER_ENTRY_FULL, &entry)))
    c->shared->none_displacement = entry.value.func;  // shade contexts skip it
  return m;
}

namespace {

KtShader copy_of(KtShader shader) noexcept { return shader ? KiShaderCopy(shader) : nullptr; }

// Runs the colour shader at a neutral point on the calling thread's block
// and takes Co; the block is put back as it was.
KtStatus evaluate_colour(KtShadingModuleContext *c, KtShader colour, KtFloat out[3]) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  auto *saved = static_cast<KtShaderGlobals *>(KiAllocate(sizeof(KtShaderGlobals)));
  if (!saved) return KI_STATUS_NO_MEMORY;
  std::memcpy(saved, g, sizeof *g);
  kv_si_shader_globals_reset(c, g);
  g->u = g->v = 0.0f;
  g->ds = g->dt = g->du = g->dv = 1.0f;
  KtStatus status = KiShaderExecute(colour);
  std::memcpy(out, g->Co, sizeof g->Co);
  std::memcpy(g, saved, sizeof *g);
  KiDeallocate(saved);
  return status;
}

}  // namespace

KtStatus kv_si_init_materials(KtShadingModuleContext *c) noexcept {
  if (!c || !c->shared) return KI_STATUS_NO_MEMORY;  // the context step failed before
  c->shared->next_material_id = 1;
  c->shared->materials = KiFreeListCreate(KI_FREE_LIST_SHADING_MATERIALS, sizeof(struct _KtMaterial));
  return c->shared->materials ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_si_term_materials(KtShadingModuleContext *c) noexcept {
  if (!c || !c->shared || !c->shared->materials) return KI_STATUS_OK;
  KtStatus status = 0;
  if (c->shared->default_material) status |= destroy_record(c, c->shared->default_material);
  c->shared->default_material = nullptr;
  status |= KiFreeListDestroy(c->shared->materials);
  c->shared->materials = nullptr;
  return status;
}

extern "C" {

KtMaterial KiMaterialCreate(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->shared->materials) return nullptr;
  KtMaterial source = kv_si_default_material(c);
  if (!source) return nullptr;
  KtMaterial m = new_record(c);
  if (!m) return nullptr;
  m->has_transparency = source->has_transparency;
  m->has_displacement = source->has_displacement;
  m->colour = copy_of(source->colour);
  m->transparency = copy_of(source->transparency);
  m->reflectance = copy_of(source->reflectance);
  m->displacement = copy_of(source->displacement);
  m->texture_space = copy_of(source->texture_space);
  m->pipeline = copy_of(source->pipeline);
  m->vertex = copy_of(source->vertex);
  return m;
}

KtStatus KiMaterialDestroy(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_DESTROY_NULL, material, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (material->reference_count > 1) {
    --material->reference_count;
    return KI_STATUS_OK;
  }
  if (material == c->shared->default_material) c->shared->default_material = nullptr;
  return destroy_record(c, material);
}

KtNat32 KiMaterialIncrementReferenceCount(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c || material == c->shared->default_material) return 0;
  return ++material->reference_count;
}

KtShader KiMaterialGetShader(KtMaterial material, KtNat32 class_id) noexcept {
  if (!material) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_GET_NULL, nullptr, nullptr);
    return nullptr;
  }
  // The vertex slot is reached only through the pipeline.
  KtShader *slot = class_id == KI_SHADER_CLASS_VERTEX ? nullptr : slot_of(material, class_id);
  if (!slot) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SI_MSG_MATERIAL_GET_CLASS, KI_MODULE_SHADING);
    KiDiagnosticInt32(static_cast<KtInt32>(class_id));
    KiDiagnosticGenericPtr(material);
    KiDiagnosticEnd();
    return nullptr;
  }
  return *slot;
}

KtStatus KiMaterialSetShader(KtMaterial material, KtShader shader) noexcept {
  if (!material) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_SET_NULL, nullptr, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtShader *slot = shader ? slot_of(material, kv_si_shader_class(shader)) : nullptr;
  if (!slot) {
    kv_si_diagnostic(KV_SI_MSG_MATERIAL_BAD_CLASS, shader, material);
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (*slot == shader) return KI_STATUS_OK;
  KiShaderIncrementReferenceCount(shader);  // first: the old shader may hold the only other use of the new one
  KtStatus status = release(slot);
  *slot = shader;
  return status;
}

KtShader KiMaterialGetTextureSpace(KtMaterial material) noexcept {
  return material ? material->texture_space : nullptr;
}

KtStatus KiMaterialSetTextureSpace(KtMaterial material, KtShader shader) noexcept {
  if (!material) return KI_STATUS_BAD_ARGUMENT;
  if (!shader) return release(&material->texture_space);
  if (kv_si_shader_class(shader) != KI_SHADER_CLASS_TEXTURE_SPACE) return KI_STATUS_BAD_ARGUMENT;
  if (material->texture_space == shader) return KI_STATUS_OK;
  KiShaderIncrementReferenceCount(shader);
  KtStatus status = release(&material->texture_space);
  material->texture_space = shader;
  return status;
}

KtStatus KiMaterialGetAverageColour(KtMaterial material, KtFloat colour[3]) noexcept {
  if (!material || !colour) {
    if (colour) colour[0] = colour[1] = colour[2] = 0.0f;
    kv_si_diagnostic(KV_SI_MSG_AVERAGE_COLOUR_NULL, material, nullptr);
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtShadingModuleContext *c = kv_si_context();
  KtStatus status = 0;
  for (KtShader shader : {material->colour, material->reflectance, material->transparency, material->displacement}) {
    if (!shader) continue;
    status |= KiShaderReset(shader);
    if (KI_FAILED(status)) break;
  }
  if (!KI_FAILED(status) && c && material->colour)
    status |= evaluate_colour(c, material->colour, material->average_colour);
  std::memcpy(colour, material->average_colour, sizeof material->average_colour);
  return status;
}

}  // extern "C"

KtMaterial kv_si_material_copy_exact(KtMaterial material) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!material || !c || !c->shared || !c->shared->materials) return nullptr;
  auto *m = static_cast<KtMaterial>(KiFreeListAllocate(c->shared->materials));
  if (m) std::memcpy(m, material, sizeof *m);  // same shaders, no uses taken
  return m;
}

KtStatus kv_si_material_destroy_exact(KtMaterial copy) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c && c->shared && copy ? KiFreeListDeallocate(c->shared->materials, copy) : KI_STATUS_OK;
}

extern "C" KtStatus KiMaterialGetFlags(KtMaterial material, KtNat32 kind, KtNat32 *word) noexcept {
  if (!material || !word || kind != 0) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  *word = 0;
  for (KtShader s : {material->colour, material->transparency}) {
    KtNat32 flags = 0;
    if (s) status |= KiShaderGetFlags(s, 0, &flags);
    *word |= flags;
  }
  return status;
}
