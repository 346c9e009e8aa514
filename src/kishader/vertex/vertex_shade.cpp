/*
** Vertex shading: the pipeline run for one vertex record (a primitive's
** vertex, or a record interpolated at a hit by the ray shading), the two
** public entries with the tone handling they need, and the bulk pass that
** bakes shading into the vertex colours of the current primitive list.
**
** The slots are those of the calling thread's slot table, filled by the
** polygon or primitive set-up; the bulk pass sets each primitive up
** itself. Per thread, on the calling thread's globals; no lock.
*/
#include <cstring>

#include "kishader/rays/rays_private.h"
#include "kishader/tone/tone_private.h"
#include "kishader/vertex/vertex_private.h"
#include "ki/shading_material.h"
#include "ki/shading_events.h"
#include "ki/shading_tone.h"
#include "ki/shading_vertex.h"
#include "ki/status.h"

namespace {

constexpr KtInt32 kEyeSample = KI_RAY_KIND_EYE;

KtShadingModuleContext *ready() noexcept {
  KtShadingModuleContext *c = kv_si_block_context();
  return c && c->current_block ? c : nullptr;
}

// The vertex records of a primitive's vertex ring, in ring order.
template <class Visit>
void each_vertex(KtPrim primitive, Visit visit) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_VERTS, &cell))) return;
  const KtInt32 next = kv_si_offset(primitive, KI_PROP_VERT_NEXT);
  auto *const *head = static_cast<void *const *>(cell.value.ptr);
  void *first = head ? *head : nullptr;
  for (void *v = first; v;) {
    visit(v);
    void **link = kv_si_field<void *>(v, next);
    v = link ? *link : nullptr;
    if (v == first) break;
  }
}

}  // namespace

bool kv_si_empirical(KtPrim primitive) noexcept {
  return primitive && (KiPrimitiveGetFlags(primitive) & KI_PRIM_FLAG_EMPIRICAL);
}

KtStatus si_vertex_shade(KtPrim primitive, void *vertex, KtShadingModuleContext *c) noexcept {
  KtShaderGlobals *g = c->current_block;
  kv_si_event_signal(c, KI_SHADING_EVENT_PIPELINE_BEGIN, vertex);
  g->prim = primitive;
  kv_si_initialise_offsets(primitive, g);  // the layout the vertex record is read by
  kv_si_run_vertex_slot(g, vertex);
  if (g->sample_type == kEyeSample) g->ray_length = g->alpha_depth = g->ray_length_book = g->modI;
  if (const KtShaderSlot &all = g->filter_targets[0]; all.entry)
    all_filter_method(all.prototype, g, static_cast<KtShaderData *>(all.data), nullptr);
  else
    kv_si_run_pipeline_clamped(g);
  kv_si_event_signal(c, KI_SHADING_EVENT_PIPELINE_END, nullptr);
  return KI_STATUS_OK;
}

KtStatus kv_si_shaded_tone(KtShadingModuleContext *c, KtPrim primitive) noexcept {
  return kv_si_empirical(primitive) && !kv_si_tone_deferred(c) ? KiInverseToneShade() : KI_STATUS_OK;
}

KtStatus kv_si_eye_sample_tone(KtShadingModuleContext *c, KtPrim primitive) noexcept {
  const bool empirical = kv_si_empirical(primitive);
  if (kv_si_tone_deferred(c)) return empirical ? KiInverseToneShade() : KI_STATUS_OK;
  return empirical ? KI_STATUS_OK : kv_si_tone_and_clamp(c);
}

extern "C" {

KtStatus KiVertexShade(KtPrim primitive, KtVert vertex) noexcept {
  KtShadingModuleContext *c = ready();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  return si_vertex_shade(primitive, vertex, c) | kv_si_shaded_tone(c, primitive);
}

KtStatus KiEyeVertexShade(KtPrim primitive, KtVert vertex, KtInt32 front, KtDouble x, KtDouble y) noexcept {
  KtShadingModuleContext *c = ready();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtShaderGlobals *g = c->current_block;
  KtDouble at[2] = {x, y};
  kv_si_event_signal(c, front ? KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN : KI_SHADING_EVENT_BACK_SAMPLE_BEGIN, at);
  if (c->pixel_ray) reinterpret_cast<KtStatus (*)(void *, void *)>(c->pixel_ray)(primitive, vertex);
  KtStatus status = si_vertex_shade(primitive, vertex, c);
  if (status == KI_STATUS_OK) {
    status = kv_si_eye_sample_tone(c, primitive);
    if (c->vertex_alpha_rays) {
      KtFloat seen[3];
      KiRayTraceAlpha(seen, g->unitI, g->Pw);  // on through the surface; its status is not kept
    }
  }
  kv_si_event_signal(c, front ? KI_SHADING_EVENT_FRONT_SAMPLE_END : KI_SHADING_EVENT_BACK_SAMPLE_END, nullptr);
  return status;
}

KtMaterial KiApplyVertexShading(KtDouble scale) noexcept {
  KtPrimRef list = KiPrimitiveListGet();
  KtShadingModuleContext *c = ready();
  if (!list || !c) return nullptr;
  KtMaterial material = KiMaterialCreate();
  if (!material) return nullptr;
  kv_si_set_by_prototype(material, KI_SHADER_CLASS_COLOUR, "base");
  kv_si_set_by_prototype(material, KI_SHADER_CLASS_REFLECTANCE, "constant");
  KtShaderGlobals *g = c->current_block;
  KtPrimRef node = list;
  do {
    KtPrim primitive = node->primitive;
    if (primitive) {
      // Each primitive is shaded by its own material, not the last one set up.
      KvShadingInitialisePrimitive(primitive, nullptr, nullptr, 0);
      const KtInt32 colour = kv_si_offset(primitive, KI_PROP_VERT_COLOUR);
      each_vertex(primitive, [&](void *vertex) {
        KiVertexShade(primitive, static_cast<KtVert>(vertex));
        if (KtFloat *ci = kv_si_field<KtFloat>(vertex, colour))
          for (int i = 0; i < 3; ++i) ci[i] = static_cast<KtFloat>(g->Co[i] * scale);
      });
    }
    node = node->next;
  } while (node && node != list);
  node = list;
  do {
    if (node->primitive) KiPrimitiveSetMaterial(node->primitive, material);
    node = node->next;
  } while (node && node != list);
  return material;
}

}  // extern "C"
