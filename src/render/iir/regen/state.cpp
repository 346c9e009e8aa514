/*
** The regeneration state stack and the copies between a layer sample and
** the shading globals.
**
** Each ray of a pixel pushes the state it replaces (current sample, ray
** mode, current and parent layer, link index); the stack holds
** 2 x (ray depth at image begin + 1) frames and a push past them is
** refused, so a hall of mirrors deeper than the depth found at image begin
** ends with a status instead of writing past the stack. The globals never
** point into a sample: a sample lives in a run buffer that later rays
** recycle, so what the globals refer to is copied into storage the
** thread's record owns. One thread per record.
**
** Single samples come from one free list of the module (128 to a page),
** made at the module's start and gone at its end; thread copies share
** the master's list, which locks while threads run.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/incremental_ids.h"
#include "ki/memory.h"
#include "ki/ray_core_ids.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/standard_renderer_ids.h"
#include "render/iir/deep/sample.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kSamplesPerPage = 128;

void put(KtFloat *to, const KtFloat *from) noexcept {
  if (to) std::memcpy(to, from, 3 * sizeof(KtFloat));
}
void get(KtFloat *to, const KtFloat *from) noexcept {
  if (from) std::memcpy(to, from, 3 * sizeof(KtFloat));
}

}  // namespace

KtStatus kv_ir_state_image_begin(KtIIRObject *object, KtNat32 mode) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !object) return KI_STATUS_UNKNOWN_ID;
  KvIrRegenState &r = v->regen;
  KtStatus status = KI_STATUS_OK;
  r.self_hit_saved = KiControlGet(KI_CONTROL_RAY_CORE_SHADE_SELF_HIT, &r.saved_self_hit) == KI_STATUS_OK;
  KtData contribution{};
  contribution.type = KI_TYPE_FLOAT, contribution.value.f32 = v->ray_contribution;
  if (r.self_hit_saved) status |= KiControlSet(KI_CONTROL_RAY_CORE_SHADE_SELF_HIT, &contribution);
  r.depth_saved = KiControlGet(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, &r.saved_depth) == KI_STATUS_OK;
  r.found_depth = r.depth_saved ? r.saved_depth.value.n32 : 0;
  KtData enabled{};
  r.max_depth_plus_1 = 0, r.threshold = 1.0f;
  if (KiControlGet(KI_CONTROL_RAY_CORE_ENABLED, &enabled) == KI_STATUS_OK && enabled.value.n32) {
    const KtNat32 depth = std::min(r.found_depth, object->bounces);
    KtData capped = kv_cell_nat32(depth);
    if (r.depth_saved) status |= KiControlSet(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, &capped);
    r.max_depth_plus_1 = depth + 1;
    KtData threshold{};
    if (KiControlGet(KI_CONTROL_STANDARD_RENDERER_RAY_THRESHOLD, &threshold) == KI_STATUS_OK)
      r.threshold = threshold.value.f32;
  }
  r.depth = 0, r.weight = 1.0f;
  KiDeallocate(r.frames);
  r.capacity = 2 * (r.found_depth + 1);
  r.frames = static_cast<KvIrStateFrame *>(KiAllocate((r.capacity + 1) * sizeof(KvIrStateFrame)));  // from index 1
  if (!r.frames) r.capacity = 0, status |= KI_STATUS_NO_MEMORY;
  r.top = 0;
  v->ray_mode = mode;
  r.sample = nullptr, r.parent = nullptr, v->deep.layer = nullptr;
  r.link_index = -1;
  return status;
}

KtStatus kv_ir_state_image_end() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KvIrRegenState &r = v->regen;
  KiDeallocate(r.frames);
  r.frames = nullptr, r.capacity = r.top = 0;
  KtStatus status = KI_STATUS_OK;
  if (r.depth_saved) status |= KiControlSet(KI_CONTROL_STANDARD_RENDERER_RAY_DEPTH, &r.saved_depth);
  if (r.self_hit_saved) status |= KiControlSet(KI_CONTROL_RAY_CORE_SHADE_SELF_HIT, &r.saved_self_hit);
  r.depth_saved = r.self_hit_saved = 0;
  return status;
}

KtStatus kv_ir_state_push(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KvIrRegenState &r = v->regen;
  if (!r.frames || r.top >= r.capacity) return KI_STATUS_BAD_ARGUMENT;
  r.frames[++r.top] = KvIrStateFrame{r.sample, v->ray_mode, v->deep.layer, r.parent, r.link_index};
  r.parent = v->deep.layer;
  v->deep.layer = nullptr;
  ++r.depth;
  return KI_STATUS_OK;
}

KtStatus kv_ir_state_pop(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KvIrRegenState &r = v->regen;
  if (!r.frames || r.top == 0) return KI_STATUS_BAD_ARGUMENT;  // a pop without its push
  const KvIrStateFrame &f = r.frames[r.top--];
  r.sample = f.sample, v->ray_mode = f.ray_mode, v->deep.layer = f.layer, r.parent = f.parent;
  r.link_index = f.link_index;
  --r.depth;
  return KI_STATUS_OK;
}

KtStatus kv_ir_sample_get_globals(KtIIRModuleState *, const KtIIRLayer *layer, KvIrSample *s) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g || !layer || !s) return KI_STATUS_UNKNOWN_ID;
  get(s->Pw, g->Pw), get(s->P, g->P), get(s->N, g->N);
  std::memcpy(s->Ng, g->Ng, sizeof s->Ng);
  get(s->Ci, g->Ci);
  if (layer->plane_mask & 0x20u) {
    s->st[0] = g->s, s->st[1] = g->t, s->dst[0] = g->ds, s->dst[1] = g->dt;
    get(s->dPds, g->dPds), get(s->dPdt, g->dPdt);
  } else if (layer->plane_mask & 0x80u) {
    s->st[0] = g->u, s->st[1] = g->v, s->dst[0] = g->du, s->dst[1] = g->dv;
    get(s->dPds, g->dPdu), get(s->dPdt, g->dPdv);
  }
  s->kgauss = g->kgauss, s->kmean = g->kmean, s->kabs = g->kabs, s->kmin = g->kmin, s->kmax = g->kmax;
  s->modI = g->modI;
  s->reverse = g->reverse & 0xFFu, s->inside_solid = g->inside_solid & 0xFFu;
  return KI_STATUS_OK;
}

KtStatus kv_ir_sample_set_globals(KtIIRModuleState *v, const KtIIRLayer *layer, KvIrSample *s) noexcept {
  if (!v || !layer || !s) return KI_STATUS_UNKNOWN_ID;
  const KtStatus status = KiShaderGlobalsReset();
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return status | KI_STATUS_UNKNOWN_ID;
  const KtNat32 m = layer->plane_mask;
  g->modI = s->modI;
  std::memcpy(g->Ng, s->Ng, sizeof g->Ng);
  put(g->Pw, s->Pw);
  if (!(m & 0x2u)) std::memcpy(s->P, s->Pw, sizeof s->P);
  put(g->P, s->P);
  if (m & 0x4000u) put(g->Ci, s->Ci);
  put(g->N, (m & 0x8u) ? s->N : s->Ng);
  if (m & 0x20u) {
    put(g->dPds, s->dPds), put(g->dPdt, s->dPdt);
    g->s = s->st[0], g->t = s->st[1], g->ds = s->dst[0], g->dt = s->dst[1];
  } else {
    if (m & 0x80u) {
      std::memcpy(v->regen.dPdu, s->dPds, sizeof v->regen.dPdu);
      std::memcpy(v->regen.dPdv, s->dPdt, sizeof v->regen.dPdv);
      g->dPdu = v->regen.dPdu, g->dPdv = v->regen.dPdv;
      g->u = s->st[0], g->v = s->st[1], g->du = s->dst[0], g->dv = s->dst[1];
    }
    g->s = s->P[0], g->t = -s->P[1];
  }
  if (m & 0x400u) g->kgauss = s->kgauss;
  if (m & 0x800u) g->kmean = s->kmean;
  if (m & 0x200u) g->kabs = s->kabs;
  if (m & 0x1000u) g->kmin = s->kmin;
  if (m & 0x2000u) g->kmax = s->kmax;
  if (m & 0x40000u) g->reverse = s->reverse & 0xFFu;
  if (m & 0x80000u) g->inside_solid = s->inside_solid & 0xFFu;
  return status;
}

KtStatus kv_ir_init_samples() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_UNKNOWN_ID;
  if (v->sample_free_list) return KI_STATUS_OK;
  v->sample_free_list = KiFreeListCreateVariable(KI_FREE_LIST_INCREMENTAL_SAMPLES, sizeof(KvIrSample), kSamplesPerPage);
  return v->sample_free_list ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_ir_term_samples() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !v->sample_free_list) return KI_STATUS_OK;
  const KtStatus status = KiFreeListDestroy(v->sample_free_list);
  v->sample_free_list = nullptr;
  return status;
}

KvIrSample *kv_ir_sample_create(KtIIRModuleState *v, KtIIRObject *counter) noexcept {
  if (!v || !v->sample_free_list) return nullptr;
  if (!counter) return static_cast<KvIrSample *>(KiFreeListAllocate(v->sample_free_list));
  return static_cast<KvIrSample *>(kv_ir_obj_free_list_allocate(counter, v->sample_free_list, sizeof(KvIrSample)));
}

KtStatus kv_ir_sample_destroy(KtIIRModuleState *v, KtIIRObject *counter, KvIrSample *sample) noexcept {
  if (!v || !v->sample_free_list) return KI_STATUS_UNKNOWN_ID;
  if (!sample) return KI_STATUS_OK;
  if (!counter) return KiFreeListDeallocate(v->sample_free_list, sample);
  return kv_ir_obj_free_list_deallocate(counter, v->sample_free_list, sample, sizeof(KvIrSample));
}

KtStatus kv_ir_sample_purge(KtIIRModuleState *v) noexcept {
  if (!v || !v->sample_free_list) return KI_STATUS_UNKNOWN_ID;
  return KiFreeListPurge(v->sample_free_list);
}
