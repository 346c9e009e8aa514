/*
** Screen regeneration: the incremental re-shader's hooks in the shading
** core. While a cache renders, every eye sample and secondary ray is
** recorded into layers (the sample from the globals after the vertex
** shader, the light by the plug's collector); while a cache regenerates,
** each pixel of a chosen layer is shaded again from its stored sample,
** and secondary rays follow the stored links instead of tracing the scene
** unless the scene manager marked them for tracing again.
**
** The hooks are installed only between image begin and image end, on the
** thread of the IIR execute, and everything they reach is that thread's
** record. A ray the state stack cannot take gets the ambient term and the
** refusal is kept in the hooks' status for the execute to report.
*/
#include <algorithm>
#include <cstring>

#include "ki/control.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/screen_buffer_region.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_pixels.h"
#include "ki/shading_rays.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_vertex.h"
#include "ki/module.h"
#include "render/iir/deep/sample.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtFloat kFar = 1e20f;
// Tested both in the flags given to image begin and in the thread's ray mode.
constexpr KtNat32 kCacheFlag = 0x2u;

KtIIRObject *object_of(const KtIIRModuleState *v) noexcept { return v->deep.object; }

// The globals keep these fields as integer words that hold the bits of a float. An ordinary
// assignment would convert the value and turn 10.5 into 10.
void put_float(KtNat32 &word, KtFloat f) noexcept { std::memcpy(&word, &f, sizeof f); }

void black(KtFloat *c) noexcept { c[0] = c[1] = c[2] = 0.0f; }

void colour_into(KvIrSample *s, const KtFloat c[3]) noexcept {
  if (s) std::memcpy(s->colour, c, sizeof s->colour);
}

// ---- vertex initialisation ----

KtStatus run_saved_vertex(KtIIRModuleState *v, KtShaderGlobals *g, void *vertex) noexcept {
  // The \"IIR\" shader takes the place of the vertex shader that was in the pipeline, so that
  // shader has to be run from here. Without one there is nothing to do, which counts as success.
  return v->hooks.saved_vertex ? KvShaderExecute(v->hooks.saved_vertex, g, vertex) : KI_STATUS_OK;
}

// The saved shader runs before the globals are recorded, so the sample holds whatever it changed
// in them.
KtStatus ir_cache_init_vert(KtIIRModuleState *v, KtShaderGlobals *g, void *vertex) noexcept {
  KtStatus status = run_saved_vertex(v, g, vertex);
  if (v->regen.sample && v->deep.layer) status |= kv_ir_sample_get_globals(v, v->deep.layer, v->regen.sample);
  return status;
}

// The hit of a secondary ray: the parent's linked layer of the hit primitive.
KtStatus ir_cache_init_secondary_vert(KtIIRModuleState *v, KtShaderGlobals *g, void *vertex) noexcept {
  KtStatus status = run_saved_vertex(v, g, vertex);
  KtIIRLayer *layer = nullptr;
  KtIIRObject *o = object_of(v);
  if (!o || !v->regen.parent) return status;
  status |= kv_ir_layer_get_layer_by_prim(v, o, v->regen.parent, v->regen.link_index, static_cast<KtPrim>(g->prim),
                                          &layer);
  if (!layer) return status;
  KvIrSample *s = nullptr;
  status |= kv_ir_di_new_layer_sample(v, layer, v->deep.sample_x, v->deep.sample_row, &s);
  if (!s) return status;
  // Making the layer and sample current is how the result gets back: ir_action_trace_fun looks
  // here once the trace returns, to decide whether the ray still needs an empty layer and where
  // its colour goes.
  v->deep.layer = layer, v->regen.sample = s;
  return status | kv_ir_sample_get_globals(v, layer, s);
}

// The reverse of the cache versions: the globals are filled from the stored sample. The saved
// vertex shader is not run again, since its effect was recorded along with the sample.
KtStatus ir_regen_init_vert(KtIIRModuleState *v, KtShaderGlobals *, void *) noexcept {
  KtIIRLayer *layer = v->deep.layer;
  if (!layer || !v->regen.sample) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = kv_ir_sample_set_globals(v, layer, v->regen.sample);
  const KtIIRLayerState *s = layer->state;
  // The primitive of the layer's state wins, and the layer's own is the fallback when there is no
  // state. It is written to the globals last, and is written even when null, so no earlier
  // primitive stays behind.
  KtPrim primitive = s ? s->primitive : layer->primitive;
  if (primitive)
    status |= KvShadingInitialisePrimitive(primitive, s ? s->material : nullptr, nullptr,
                                           (layer->plane_mask & 0x40u) ? 2u : 0u);
  if (KtShaderGlobals *g = KiShaderGetGlobals()) g->prim = primitive;
  return status;
}

// ---- the actions of a secondary ray ----

KtInt32 ir_action_trace_fun(KtIIRModuleState *v, KvIrSample *, KtInt32 ray, const KtFloat *origin,
                            const KtFloat *direction, KtDouble weight) noexcept {
  // In cache mode ir_ray_trace does not look for stored hits, so rays spawned below this one are
  // traced as well. The mode found here is put back at the end, which lets nested traces unwind in
  // order.
  const KtNat32 mode = v->ray_mode;
  v->ray_mode = KV_IR_RAY_MODE_CACHE;
  // Hits of this ray must go to the linked layers of the parent, not to the eye layer. The old
  // initialisation is kept in a local because shading the hit can trace further rays through this
  // same function.
  const KvIrVertexInit previous = v->hooks.vertex_init;
  v->hooks.vertex_init = ir_cache_init_secondary_vert;
  KtFloat colour[3] = {0, 0, 0};
  auto trace = reinterpret_cast<KtRayTraceShadeFunc>(v->hooks.saved_trace);
  const KtInt32 hit = trace ? trace(colour, ray, origin, direction, weight) : 0;
  v->hooks.vertex_init = previous;
  if (KtIIRObject *o = object_of(v); o && v->regen.parent && v->deep.layer == nullptr) {
    // Nothing recorded: the ray's empty layer holds its pixel.
    KtIIRLayer *empty = nullptr;
    v->hooks.status |= kv_ir_layer_get_layer_by_prim(v, o, v->regen.parent, ray, nullptr, &empty);
    KvIrSample *s = nullptr;
    if (empty) v->hooks.status |= kv_ir_di_new_layer_sample(v, empty, v->deep.sample_x, v->deep.sample_row, &s);
    if (s) v->deep.layer = empty, v->regen.sample = s;
  }
  // The colour has to be put in the sample: run gives its caller the sample's colour and knows
  // nothing of this local one.
  if (v->deep.layer) colour_into(v->regen.sample, colour);
  v->ray_mode = mode;
  return hit;
}

// The stored colour is the answer. Returning 1 reports the hit, and run copies the colour out of
// the sample.
KtInt32 ir_action_fetch_fun(KtIIRModuleState *, KvIrSample *, KtInt32, const KtFloat *, const KtFloat *,
                            KtDouble) noexcept {
  return 1;
}

// Shades the stored hit again without searching the scene for it. The value left in seen is not
// used; the new colour is taken from Co in the globals, and run passes it on from the sample.
KtInt32 ir_action_shade_fun(KtIIRModuleState *v, KvIrSample *sample, KtInt32, const KtFloat *origin,
                            const KtFloat *direction, KtDouble) noexcept {
  v->hooks.status |= KiVertexShade(nullptr, nullptr) & ~KI_STATUS_OK;
  KtFloat seen[3];
  KiRayTraceAlpha(seen, direction, const_cast<KtFloat *>(origin));
  if (KtShaderGlobals *g = KiShaderGetGlobals()) colour_into(sample, g->Co);
  return 1;
}

// Shades a ray that hit nothing. The globals still describe an earlier point, so distance,
// primitive, origin and direction are set first. Without globals the sample keeps its old colour;
// either way the result is 0, no hit.
KtInt32 ir_action_empty_shade_fun(KtIIRModuleState *, KvIrSample *sample, KtInt32, const KtFloat *origin,
                                  const KtFloat *direction, KtDouble) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!g) return 0;
  g->modI = kFar, g->prim = g->poly = nullptr;
  std::memcpy(g->E, origin, sizeof g->E);
  std::memcpy(g->unitI, direction, sizeof g->unitI);
  KiEmptyPixelShade(0);
  colour_into(sample, g->Co);
  return 0;
}

KtInt32 ir_action_empty_fetch_fun(KtIIRModuleState *, KvIrSample *, KtInt32, const KtFloat *, const KtFloat *,
                                  KtDouble) noexcept {
  if (KtShaderGlobals *g = KiShaderGetGlobals()) g->alpha = 0.0f;
  return 0;
}

// The index is the action number kept in a layer: 0 traces, 1 returns the stored colour, 2 shades
// the hit, 3 shades the miss, 4 and 5 return a stored miss. The table is copied whole into the
// hooks at image begin, so order and length must agree with that array.
constexpr KvIrAction kActions[6] = {ir_action_trace_fun,       ir_action_fetch_fun,       ir_action_shade_fun,
                                    ir_action_empty_shade_fun, ir_action_empty_fetch_fun, ir_action_empty_fetch_fun};

// ---- the ray-trace hooks ----

// The linked layer of the parent that holds the pixel, current with its
// sample; null when the stored path has none (or its link must be traced).
KtIIRLayer *stored_hit(KtIIRModuleState *v, KtInt32 ray) noexcept {
  // The ray number indexes both the links and their states, hence the range test before either is
  // read. A link state other than 0 asks for a new trace and hides the stored layer.
  KtIIRLayer *parent = v->regen.parent;
  if (!parent || ray < 0 || ray >= KtInt32(KV_IR_LINKS) || !parent->linked[ray]) return nullptr;
  if (parent->state && parent->state->links[ray] != 0) return nullptr;
  KtIIRLayer *layer = nullptr;
  if (kv_ir_lset_find_layer_by_xy(parent->linked[ray], v->deep.sample_x, v->deep.sample_row, &layer) != KI_STATUS_OK ||
      !layer)
    return nullptr;
  KvIrSample *s = nullptr;
  KtNat32 is_new = 0;
  if (KI_FAILED(kv_ir_di_get_layer_sample(v, layer, v->deep.sample_x, v->deep.sample_row, &s, &is_new)) || !s)
    return nullptr;
  // Set once both layer and sample are found, so a null return leaves the record as it was.
  v->deep.layer = layer, v->regen.sample = s;
  return layer;
}

// Opens the ray's frame; false (the ambient term given) when the stack is full.
bool ray_begin(KtIIRModuleState *v, KtFloat *colour, KtInt32 ray) noexcept {
  // A refused push opens nothing, so after false the caller must return without calling ray_end;
  // after true it owes exactly one. The sample is cleared so that run gives black, not the colour
  // of an outer ray, if no action supplies one.
  if (const KtStatus s = kv_ir_state_push(v)) {
    v->hooks.status |= s;
    KiAmbientTerm(colour);
    return false;
  }
  v->regen.link_index = ray;
  v->regen.sample = nullptr;
  kv_ir_di_push_context(v, ray);
  return true;
}

void ray_end(KtIIRModuleState *v) noexcept {
  kv_ir_di_pop_context(v);
  kv_ir_state_pop(v);
}

// An action number past the table falls back to tracing. The sample is read again after the
// action, because a trace replaces the null one it was called with by the sample it recorded.
KtInt32 run(KtIIRModuleState *v, KtNat32 action, KtFloat *colour, KtInt32 ray, const KtFloat *origin,
            const KtFloat *direction, KtDouble weight) noexcept {
  const KtInt32 result = kActions[action < 6 ? action : 0](v, v->regen.sample, ray, origin, direction, weight);
  if (v->regen.sample) std::memcpy(colour, v->regen.sample->colour, 3 * sizeof(KtFloat));
  else black(colour);
  return result;
}

extern "C" KtInt32 ir_ray_trace(KtFloat *colour, KtInt32 ray, const KtFloat *origin, const KtFloat *direction,
                                KtDouble weight) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !colour) return 0;
  if (!ray_begin(v, colour, ray)) return 0;
  KvIrRegenState &r = v->regen;
  const KtFloat saved_weight = r.weight;
  // Weights multiply along the path: from 1, a ray of 0.5 and a ray of 0.25 below it reach 0.125,
  // and with a threshold of 0.2 the second gets the ambient term. The old value is restored
  // afterwards so that sibling rays do not inherit the product.
  r.weight *= static_cast<KtFloat>(weight);
  KtInt32 result = 0;
  // With max_depth_plus_1 at 3, depth 2 still passes (2 > 2 is false) and depth 3 does not. Zero
  // has its own test and refuses every ray.
  if (r.depth > r.max_depth_plus_1 - 1 || r.max_depth_plus_1 == 0 || r.weight < r.threshold) {
    KiAmbientTerm(colour);
  } else {
    KtNat32 action = 0;
    // Action 0, the trace, stands unless a stored hit names another one. While a cache is being
    // filled no stored hit is looked for.
    if (v->ray_mode != KV_IR_RAY_MODE_CACHE)
      if (KtIIRLayer *layer = stored_hit(v, ray)) action = layer->action;
    result = run(v, action, colour, ray, origin, direction, weight);
  }
  r.weight = saved_weight;
  ray_end(v);
  return result;
}

// Follows the stored path: where no hit is stored the ray is black, not traced. The weight is
// handed on but not compared with the threshold.
extern "C" KtInt32 ir_fixed_path_ray_trace(KtFloat *colour, KtInt32 ray, const KtFloat *origin,
                                           const KtFloat *direction, KtDouble weight) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !colour) return 0;
  if (!ray_begin(v, colour, ray)) return 0;
  KtInt32 result = 0;
  if (v->regen.depth > v->regen.max_depth_plus_1 - 1 || v->regen.max_depth_plus_1 == 0) {
    KiAmbientTerm(colour);
  } else if (KtIIRLayer *layer = stored_hit(v, ray)) {
    // Action 0 would trace the scene, so it is turned into 1 and the layer's stored colour is
    // used.
    result = run(v, layer->action ? layer->action : 1, colour, ray, origin, direction, weight);
  } else {
    black(colour);
  }
  ray_end(v);
  return result;
}

extern "C" KtStatus ir_connect_rt() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // The original connect goes first, because it may install the tracer's own function. Read any
  // earlier, the callback saved below could be an outdated one, and ir_action_trace_fun calls what
  // is saved here.
  if (auto connect = reinterpret_cast<KtStatus (*)()>(v->hooks.saved_connect)) status = connect();
  v->hooks.saved_trace = KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE);
  KtIIRObject *o = object_of(v);
  // Fixed paths apply when the object asks for them and the thread is not in cache mode. Without
  // an object the ordinary hook is used.
  const bool free_rays = (v->ray_mode & kCacheFlag) || !o || !o->fixed_paths;
  status |= KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE,
                          reinterpret_cast<void *>(free_rays ? &ir_ray_trace : &ir_fixed_path_ray_trace));
  return status;
}

// ---- eye samples of a cache render ----

KtStatus ir_eye_sample_begin(void *, KtNat32, void *) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtIIRObject *o = v ? object_of(v) : nullptr;
  if (!o || !g) return KI_STATUS_OK;
  // Set again for each eye sample, so its vertex goes to the primary layer. ir_eye_sample_end
  // closes what is opened here.
  v->hooks.vertex_init = ir_cache_init_vert;
  kv_ir_di_push_context(v, KV_IR_LINK_PRIMARY);
  v->regen.parent = nullptr, v->regen.link_index = KV_IR_LINK_PRIMARY, v->regen.sample = nullptr;
  KtIIRLayer *layer = nullptr;
  KtStatus status = kv_ir_layer_get_primary_layer(v, o, static_cast<KtPrim>(g->prim), &layer);
  // Stored even when null: together with the cleared sample, it stops a pixel without a layer from
  // recording into the previous one.
  v->deep.layer = layer;
  if (!layer) return status;
  KvIrSample *s = nullptr;
  status |= kv_ir_di_new_layer_sample(v, layer, g->xp, g->yp, &s);
  v->regen.sample = s;
  return status;
}

KtStatus ir_eye_sample_end(void *, KtNat32, void *) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !object_of(v)) return KI_STATUS_OK;
  // Co is read at the end of the sample, once shading is finished. The sample is stored while it
  // is still current, and the record is cleared after that.
  if (KtShaderGlobals *g = KiShaderGetGlobals(); g && v->regen.sample && v->deep.layer)
    colour_into(v->regen.sample, g->Co);
  const KtStatus status = kv_ir_di_store_sample() | kv_ir_di_pop_context(v);
  v->deep.layer = nullptr, v->regen.sample = nullptr;
  return status;
}

// ---- pixels of a regeneration ----

void ir_set_pixel_globals(KtIIRModuleState *v, KtShaderGlobals *g, KtInt32 x, KtInt32 y) noexcept {
  // Positions are those of the pixel centre: x = 10 in an image 200 wide gives xs = 10.5 and xi =
  // 0.0525. The far distance and null primitive clear what the previous pixel left.
  g->xp = x, g->yp = y;
  put_float(g->xs, KtFloat(x) + 0.5f), put_float(g->ys, KtFloat(y) + 0.5f);
  put_float(g->xi, (KtFloat(x) + 0.5f) * v->hooks.inv_width);
  put_float(g->yi, (KtFloat(y) + 0.5f) * v->hooks.inv_height);
  g->modI = kFar, g->prim = g->poly = nullptr;
}

// The one point through which vertices reach the current initialisation. That pointer changes
// during an image: a secondary trace swaps it and puts it back.
KtStatus ir_shader_globals_vertex(KtIIRModuleState *v, KtShaderGlobals *g, void *vertex) noexcept {
  return v->hooks.vertex_init ? v->hooks.vertex_init(v, g, vertex) : KI_STATUS_OK;
}

}  // namespace

// The "IIR" vertex shader's entry: the vertex goes to the access's initialisation.
KtStatus kv_ir_vertex_forward(void *globals, void *vertex) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  return v ? ir_shader_globals_vertex(v, static_cast<KtShaderGlobals *>(globals), vertex) : KI_STATUS_OK;
}

// Shades the pixel as background. No sample or light context is opened, and the layer is not used.
KtStatus kv_ir_sreg_process_empty_pixel(KtIIRModuleState *v, KtIIRLayer *, KtInt32 x, KtInt32 y,
                                        KtFloat colour[3]) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!v || !g) return KI_STATUS_UNKNOWN_ID;
  ir_set_pixel_globals(v, g, x, y);
  const KtStatus status = KiEmptyPixelShade(7);
  std::memcpy(colour, g->Co, sizeof g->Co);
  return status;
}

KtStatus kv_ir_sreg_process_object_pixel(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y,
                                         KtFloat colour[3]) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!v || !g || !layer) return KI_STATUS_UNKNOWN_ID;
  kv_ir_di_push_context(v, KV_IR_LINK_PRIMARY);
  KvIrSample *s = nullptr;
  KtNat32 is_new = 0;
  // On failure the context is closed before anything was made current. A lookup that reports OK
  // but gives no sample is turned into an error, so the caller does not take colour as filled.
  if (const KtStatus st = kv_ir_di_get_layer_sample(v, layer, x, y, &s, &is_new); KI_FAILED(st) || !s) {
    kv_ir_di_pop_context(v);
    return st ? st : KI_STATUS_UNKNOWN_ID;
  }
  v->deep.layer = layer, v->regen.sample = s;
  v->regen.parent = nullptr, v->regen.link_index = KV_IR_LINK_PRIMARY;
  // Goes before the shading call, since the vertex initialisation later replaces the null
  // primitive with that of the layer.
  ir_set_pixel_globals(v, g, x, y);
  const KtStatus status = KiEyeVertexShade(nullptr, nullptr, 1, 1.0, 1.0);
  std::memcpy(colour, g->Co, sizeof g->Co);
  // The new colour also replaces the one in the sample, so the sample agrees with the pixel handed
  // out.
  colour_into(s, g->Co);
  v->deep.layer = nullptr, v->regen.sample = nullptr;
  return status | kv_ir_di_pop_context(v);
}

// Walks the spans of the layer's sample region with one scanline held in row. The line is read
// from the screen buffer first, so pixels outside the spans keep their colour when it goes to
// output. The caller's row must hold three floats for each pixel of the sub-image's width.
KtStatus kv_ir_lreg_regen_primary(KtIIRModuleState *v, KtIIRObject *o, KtIIRLayer *layer, KtFloat *row,
                                  KvIrPixelFunc pixel, KvIrRowOutput output) noexcept {
  if (!v || !o || !layer || !row || !pixel || !output) return KI_STATUS_UNKNOWN_ID;
  KtNat32 rect[4] = {0, 0, 0, 0};
  KtStatus status = KiScreenBufferGetSubImage(o->screen_buffer, rect);
  if (KI_FAILED(status)) return status;
  KtInt32 cursor = 0;
  if (const KtStatus s = KiScreenBufferRegionAccessBegin(layer->sample_region, &cursor)) return s;
  // -1 means that no line is held yet, so the first span does not send out an unread row. From
  // here on errors leave the loop by break, not return, so that the region access is ended below.
  KtInt32 line = -1;
  for (;;) {
    KtInt32 y = 0, x0 = 0, x1 = 0, index = 0;
    KtEnum result = 0;
    status |= KiScreenBufferRegionSpanAccessNext(layer->sample_region, cursor, &y, &x0, &x1, &index, &result);
    if (KI_FAILED(status) || result != KI_SCREEN_BUFFER_ACCESS_SPAN) break;
    if (y < KtInt32(rect[2]) || y > KtInt32(rect[3])) continue;
    if (y != line) {
      if (line >= 0) status |= output(v, rect, KtNat32(line), row);
      if (KI_FAILED(status)) break;
      line = y;
      status |= KiScreenBufferGetScanRGBFloat(o->screen_buffer, KtNat32(y) - rect[2], row);
      if (KI_FAILED(status)) break;
    }
    // Clipped to the sub-image: 100 to 199 cuts a span of 90 to 120 to 100 to 120, and pixel 105
    // is written at row + 15. A span wholly outside ends with x0 above x1, and the loop does not
    // run.
    x0 = std::max(x0, KtInt32(rect[0])), x1 = std::min(x1, KtInt32(rect[1]));
    for (KtInt32 x = x0; x <= x1; ++x) status |= pixel(v, layer, x, y, row + 3 * (x - KtInt32(rect[0])));
    if (KI_FAILED(status)) break;
  }
  KiScreenBufferRegionAccessEnd(layer->sample_region, cursor);
  // Rows are sent out when the next one starts, so the last is still held here. After a failure it
  // is dropped.
  if (!KI_FAILED(status) && line >= 0) status |= output(v, rect, KtNat32(line), row);
  return status;
}

KtStatus kv_ir_sreg_image_begin(KtIIRObject *o, KtNat32 flags) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !o) return KI_STATUS_UNKNOWN_ID;
  KvIrHooks &h = v->hooks;
  // Kept as reciprocals for the per-pixel globals; a size of zero gives 0 instead of a division by
  // zero.
  h.inv_width = o->image_width ? 1.0f / KtFloat(o->image_width) : 0.0f;
  h.inv_height = o->image_height ? 1.0f / KtFloat(o->image_height) : 0.0f;
  h.status = KI_STATUS_OK;
  KtStatus status = KiSystemUpdate();
  // The old callbacks and vertex shader must be read before the new ones are set, or image end
  // would put this code's own hooks back.
  h.saved_polygon_setup = KiCallBackGet(KI_CALL_BACK_SHADING_POLYGON_SETUP);
  h.saved_connect = KiCallBackGet(KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER);
  h.saved_trace = KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE);
  KtData vertex{};
  // Remembers that the read succeeded, apart from the shader itself: a pipeline that held a null
  // shader is restored to null at the end.
  h.vertex_saved = KiControlGet(KI_CONTROL_SHADING_VERTEX_PIPELINE, &vertex) == KI_STATUS_OK;
  h.saved_vertex = h.vertex_saved ? static_cast<KtShader>(vertex.value.ptr) : nullptr;
  // The trace callback is not replaced yet. ir_connect_rt does that when the ray tracer is
  // connected, after saving the function found at that moment.
  status |= KiCallBackSet(KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER, reinterpret_cast<void *>(&ir_connect_rt));
  kv_ir_sreg_update_vars(v);
  if (h.shader) {
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, h.shader);
    status |= KiControlSet(KI_CONTROL_SHADING_VERTEX_PIPELINE, &cell);
  } else {
    // A missing shader is reported, but setup goes on and the hooks are marked installed, so image
    // end must still be called to take them out.
    status |= KI_STATUS_FAIL;
  }
  std::memcpy(h.actions, kActions, sizeof h.actions);
  if (flags & kCacheFlag) {
    if (!h.eye_samples)
      if (const KtStatus s = kv_ir_init_sample_regen(v)) return status | s;
    status |= KiEventHandlerRegister(h.eye_samples);
    h.vertex_init = ir_cache_init_vert;
  } else {
    h.vertex_init = ir_regen_init_vert;
  }
  h.installed = 1;
  return status | KiShaderGlobalsReset();
}

KtStatus kv_ir_sreg_image_end(KtIIRObject *, KtNat32 mode) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KvIrHooks &h = v->hooks;
  // With no hooks installed there is nothing to restore, so a repeated call does nothing.
  if (!h.installed) return KI_STATUS_OK;
  KtStatus status = KiCallBackSet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE, h.saved_trace);
  status |= KiCallBackSet(KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER, h.saved_connect);
  if (h.vertex_saved) {
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, h.saved_vertex);
    status |= KiControlSet(KI_CONTROL_SHADING_VERTEX_PIPELINE, &cell);
  }
  // The mode must match the flags given at image begin, or the eye-sample handler stays
  // registered. It is taken out but not destroyed, so the next cache render uses it again.
  if (mode == KV_IR_RAY_MODE_CACHE && h.eye_samples) status |= KiEventHandlerUnregister(h.eye_samples);
  h.vertex_init = nullptr, h.installed = 0;
  // Adds what the ray hooks gathered during the image, such as a refused push; they return a hit
  // count to the shading core and have no other way to report it.
  return status | h.status;
}

// The record's "IIR" vertex shader, made on first use.
KtStatus kv_ir_sreg_update_vars(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  if (!v->hooks.shader) v->hooks.shader = KiShaderCreate(KI_SHADER_CLASS_VERTEX, "IIR");
  return v->hooks.shader ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// The shader sits in the vertex pipeline from image begin to image end, so this call belongs after
// the last image end.
KtStatus kv_ir_sreg_term_vars(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_OK;
  KtStatus status = kv_ir_term_sample_regen(v);
  if (v->hooks.shader) status |= KiShaderDestroy(v->hooks.shader);
  v->hooks.shader = nullptr;
  return status;
}

// Makes the handler once and keeps it in the record. Its callbacks do not run until image begin
// registers it for a cache render.
KtStatus kv_ir_init_sample_regen(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KvIrHooks &h = v->hooks;
  if (h.eye_samples) return KI_STATUS_OK;
  h.eye_samples = KiEventHandlerCreate();
  if (!h.eye_samples) return KI_STATUS_NO_MEMORY;
  return KiEventHandlerCallBackSet(h.eye_samples, KI_SHADING_EVENT_FRONT_SAMPLE_BEGIN, ir_eye_sample_begin) |
         KiEventHandlerCallBackSet(h.eye_samples, KI_SHADING_EVENT_FRONT_SAMPLE_END, ir_eye_sample_end);
}

KtStatus kv_ir_term_sample_regen(KtIIRModuleState *v) noexcept {
  if (!v || !v->hooks.eye_samples) return KI_STATUS_OK;
  const KtStatus status = KiEventHandlerDestroy(v->hooks.eye_samples);
  // Cleared so that a second call finds nothing to destroy and a later cache render makes a new
  // handler.
  v->hooks.eye_samples = nullptr;
  return status;
}
