/*
** What the pipeline's files share: running one slot of the globals' shader
** table, the derivative rescaling after a texture-space run, the surface
** and polygon set-up, the module's pipeline steps and the two built-in
** pipeline shaders. Included by src/kishader/pipeline/, execute/,
** filters/, gather/ and shadows/ only.
*/
#ifndef KV_SI_PIPELINE_PRIVATE_H
#define KV_SI_PIPELINE_PRIVATE_H

#include "kishader/context/shade_context_private.h"
#include "ki/shader.h"
#include "ki/shading_pipeline.h"

// A failure a shading entry answered, kept on the globals' context until
// its thread's shading ends: the steps that run slots answer nothing, so a
// shader that refuses would otherwise leave the render a success.
inline KtStatus kv_si_note_failure(const KtShaderGlobals *g, KtStatus status) noexcept {
  if (KI_FAILED(status) && g && g->owner) static_cast<KtShadingModuleContext *>(g->owner)->shader_failure |= status;
  return status;
}

// The calling form of every slot entry: (prototype, globals, shader data).
inline KtStatus kv_si_run_entry(KtFunc entry, KtShaderPrototype prototype, KtShaderGlobals *g, void *data) noexcept {
  return kv_si_note_failure(
      g, reinterpret_cast<KtShaderShadingFunc>(entry)(prototype, g, static_cast<KtShaderData *>(data), nullptr));
}

// Runs a slot when it holds an entry; 0 for an empty one.
inline KtStatus kv_si_run_slot(KtShaderGlobals *g, const KtShaderSlot &slot) noexcept {
  return slot.entry ? kv_si_run_entry(slot.entry, slot.prototype, g, slot.data) : KI_STATUS_OK;
}

inline void kv_si_set3(KtFloat *v, KtFloat x, KtFloat y, KtFloat z) noexcept { v[0] = x, v[1] = y, v[2] = z; }

// The derivative transform for the texture-space shader that just ran: the
// globals' dPds, dPdt, ds and dt become unit tangents in the plane of N and
// their footprint lengths.
void kv_si_rescale_derivatives(KtShaderGlobals *g, KtShader texture_space) noexcept;

// Surface set-up: fills the slot table from the material (the primitive's
// when null) and the texture space; answers the method used, or the
// method minus 1 for an unknown method (nothing filled then).
KtInt32 si_init_shaders_for_surface(KtPrim primitive, KtMaterial material, KtShader texture_space,
                                    KtShadingModuleContext *c, KtInt32 allow_default_texture_space) noexcept;
// Rebuilds the globals' vertex-field offset cache for the primitive's
// contents when they differ from the cached ones.
void kv_si_initialise_offsets(KtPrim primitive, KtShaderGlobals *g) noexcept;
// Makes the primitive (and polygon) the block's current ones with the
// primitive's offsets, transform and flags.
void kv_si_take_primitive(KtShaderGlobals *g, KtPrim primitive, KtPoly polygon) noexcept;
// The default polygon set-up (call-back KI_CALL_BACK_SHADING_POLYGON_SETUP).
KtStatus kv_si_shad_init_poly(KtPrim primitive, KtPoly polygon) noexcept;
// KiShadingInitialisePolygon on the calling thread's context c (the
// installed set-up), for callers that hold c already.
KtStatus kv_si_initialise_polygon(KtShadingModuleContext *c, KtPrim primitive, KtPoly polygon) noexcept;

// Module steps of the pipeline shaders.
KtStatus kv_si_set_shading_pipeline(KtShader shader) noexcept;
KtStatus kv_si_set_vertex_pipeline(KtShader shader) noexcept;
KtStatus kv_si_init_pipeline() noexcept;
KtStatus kv_si_update_pipeline(KtShadingModuleContext *c) noexcept;
KtStatus kv_si_term_pipeline() noexcept;
KtStatus kv_si_init_shadows() noexcept;
KtStatus kv_si_term_shadows() noexcept;

// The built-in pipelines' registration.
KtStatus kvs_default_pipeline() noexcept;
KtStatus kvs_shadow_map_pipeline() noexcept;
KI_API KtStatus kvs_add_displacement_pipeline() noexcept;  // exported for the pipeline tests

// Filters (full shading of eye samples): fills the colour, transparency,
// displacement and reflectance slots and the filter targets from the
// material's filter set, or the module's. pairs are the entries of those
// four shaders in that order (a pair may be null).
void kv_si_install_filters(KtShadingModuleContext *c, KtShaderGlobals *g, KtMaterial m,
                           const KtShaderPrototype prototypes[4], void *const data[4],
                           KtShaderExecuteMethods *const pairs[4]) noexcept;
// The "all" filter method (filter-target slot 0's entry).
KtStatus all_filter_method(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept;

#endif
