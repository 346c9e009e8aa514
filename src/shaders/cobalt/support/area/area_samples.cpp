/*
** An area light at one shading point: whether it contributes there at all
** (its lighting components against the light-source context), the point
** on the emitter itself, and otherwise the trees reset to their roots,
** split to the initial level without visibility, evaluated, and either
** handed back as visible samples or left for refinement, which splits the
** worst leaf until the estimate is good enough. Each returned sample
** carries the light of one whole patch.
**
** No lock: the render data belongs to the light record (one render
** thread's alias) whose prerender made it, and holds one point's
** estimate at a time.
*/
#include "ki/geometry.h"
#include "ki/shading_light_sources.h"
#include "ki/status.h"
#include "shaders/cobalt/support/area/area_private.h"

namespace {

using Data = KtLightAreaRenderData;
using Node = KtAreaQuadNode;

// Stands for a mode the caller has not settled: it equals neither 0 nor 1, the two values the
// dispatch acts on.
constexpr KtNat32 kUndecided = 0xFFFFFFFu;

// Bit 0x200 must be set with 0x10 clear: 0x200 passes, 0x210 and 0x10 fail.
bool group_a(KtNat32 bits) { return (bits & 0x200u) && (bits & 0x210u) != 0x210u; }
// The same test on another pair: 0x40 passes, 0x60 and 0x20 fail.
bool group_b(KtNat32 bits) { return (bits & 0x40u) && (bits & 0x60u) != 0x60u; }

// True when the primitive is the emitter or has it among its ancestors. The last answer that
// needed the ancestor walk is remembered in the render data, so repeated points on one primitive
// skip it.
bool on_emitter(Data *d, void *primitive) {
  if (!primitive) return false;
  if (primitive == d->primitive) return true;
  if (primitive == d->last_shaded) return d->last_result == 1;
  bool found = false;
  const KtPrimRef first = KiPrimitiveGetAncestors(static_cast<KtPrim>(primitive), 0);
  for (KtPrimRef r = first; r && !found;) {
    found = r->primitive == d->primitive;
    r = r->next;
    // The ancestor list may be a ring, so the walk also ends on coming back to its first entry.
    if (r == first) break;
  }
  d->last_shaded = primitive;
  d->last_result = found ? 1 : 0;
  return found;
}

// No contribution is a success with a null context, which callers can tell apart from a failure
// status.
KtStatus nothing(KtLightContext **cell) {
  *cell = nullptr;
  return KI_STATUS_OK;
}

void hand_back(KtLightContext *ctx, KtLightSample *list) {
  ctx->sample = list;
  ctx->refinement = KI_LIGHT_CONTEXT_EMBEDDED;
}

// The emitter's own sample for a point on it: the light's power along the
// normal.
KtStatus co_samples_for_light_prim(KtLightContext *ctx, KtLightContext **cell, Data *d) {
  if (d->root_count == 0) return nothing(cell);
  // Borrows the first root's sample rather than allocating one. The values written over it do not
  // leak into a later point, since co_area_scene_samples evaluates every root sample again.
  KtLightSample *s = d->roots[0]->sample;
  for (int k = 0; k < 3; ++k) s->colour[k] = d->power[k], s->direction[k] = ctx->normal[k];
  s->distance = s->squared_distance = s->inverse_distance = s->cosine = 1;
  s->visibility = 1;
  // A list of one, closed on itself.
  s->next = s;
  hand_back(ctx, s);
  return KI_STATUS_OK;
}

KtStatus co_area_init_sampling(Data *d, KtLightContext *ctx, Node *n, KtFloat limit) {
  if (!kv_co_leaf(n)) {
    KtStatus status = KI_STATUS_OK;
    for (Node *child : n->children) status |= co_area_init_sampling(d, ctx, child, limit);
    return status;
  }
  if (!(kv_co_record(n)->distance_ratio < limit)) return KI_STATUS_OK;
  int split = 0;
  KtStatus status = co_area_refine_qtree(d, ctx, n, 0, &split);
  if (KI_FAILED(status) || !split) return status;
  for (Node *child : n->children) status |= co_area_init_sampling(d, ctx, child, limit);
  return status;
}

KtStatus co_area_scene_samples(KtLightContext *ctx, KtLightContext **cell, Data *d) {
  const KtFloat *P = ctx->point, *N = ctx->no_normal ? nullptr : ctx->normal;
  // Corners come first because the facing test below reads their cosines. The walk ends at
  // last_corner even if the chain goes on.
  for (KtLightSample *s = d->first_corner; s; s = s->next_brother) {
    co_area_eval_sample(s, P, N, 1);
    if (s == d->last_corner) break;
  }
  bool any = false;
  for (KtNat32 i = 0; i < d->root_count; ++i) {
    Node *root = d->roots[i];
    // Makes the root count as undivided again, whatever splits the previous point left under it.
    root->flags |= KV_CO_NODE_LEAF;
    co_area_eval_sample(root->sample, P, N, 0);
    const KtAreaSample *r = kv_co_record(root);
    bool facing = false;
    // One corner with a positive cosine is enough, so a patch partly below the horizon still
    // counts.
    for (KtNat32 k = 0; k < r->corner_count; ++k) facing |= r->corners[k]->cosine > KV_CO_POSITIVE_COSINE;
    if (!(r->emitter_cosine > KV_CO_POSITIVE_COSINE) || !facing) {
      root->flags |= KV_CO_NODE_EXCLUDED;
    } else {
      root->flags &= ~KV_CO_NODE_EXCLUDED;
      any = true;
    }
  }
  if (!any) return nothing(cell);
  for (KtNat32 i = 0; i < d->root_count; ++i) {
    Node *root = d->roots[i];
    if (root->flags & KV_CO_NODE_EXCLUDED) continue;
    // Distance in units of the patch's longest edge: 6 away with an edge of 3 gives 2. It must be
    // set before co_area_init_sampling compares it with the limit.
    kv_co_record(root)->distance_ratio = root->sample->distance / kv_co_record(root)->longest_edge;
    if (KtStatus s = co_area_init_sampling(d, ctx, root, d->initial_split_limit); KI_FAILED(s)) return s;
  }
  auto each_leaf = [&](auto &&f) {
    for (KtNat32 i = 0; i < d->root_count; ++i)
      if (!(d->roots[i]->flags & KV_CO_NODE_EXCLUDED))
        for (Node *n = co_area_first_leaf(d->roots[i]); n; n = co_area_next_leaf(n)) f(n);
  };
  // Marks corners as not yet tested. This needs a pass of its own: leaves can share corners, and
  // marking during the evaluation would wipe results already found.
  each_leaf([](Node *n) {
    const KtAreaSample *r = kv_co_record(n);
    for (KtNat32 k = 0; k < r->corner_count; ++k) r->corners[k]->visibility = -1;
  });
  int seen = 0;
  each_leaf([&](Node *n) {
    const KtAreaSample *r = kv_co_record(n);
    for (KtNat32 k = 0; k < r->corner_count; ++k)
      if (r->corners[k]->visibility == -1) {
        co_area_eval_sample(r->corners[k], P, N, 1);
        co_area_sample_visibility(d, ctx, r->corners[k], 1, d->noise);
      }
    co_area_eval_sample(n->sample, P, N, 0);
    // Only the leaves' own samples add to seen, not their corners. A 1 from one leaf and a 4 from
    // another give 5, which takes neither shortcut below.
    seen |= co_area_sample_visibility(d, ctx, n->sample, 0, d->noise);
  });
  if (seen == 4) return nothing(cell);
  if (seen != 1 && d->lod_range && ctx->shadow_type != 1 && ctx->shadow_cache != 1) {
    for (KtNat32 i = 0; i < d->root_count; ++i) {
      if (d->roots[i]->flags & KV_CO_NODE_EXCLUDED) continue;
      KtFloat colour[3], weight, error;
      co_all_up_from_leaves(d->roots[i], colour, &weight, &error);
    }
    if (!co_area_good_enough(d, 0)) return KI_STATUS_OK;  // left for refinement
  }
  hand_back(ctx, co_area_visible_samples(d));
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_co_area_create_context(KtGenericLight *light, KtLightContext **cell, KvCoAreaSamplesFunc samples,
                                   KtStatus missing) noexcept {
  if (!cell || !*cell) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext *context = *cell;
  // Set before the sampler runs: hand_back replaces it when samples are ready, and a sampler that
  // succeeds without calling it leaves the context asking for refinement.
  context->refinement = KI_LIGHT_CONTEXT_REFINE;
  auto *d = light ? static_cast<KtLightAreaRenderData *>(light->render_data) : nullptr;
  KtData type{};
  // Type data is required; without it the caller's chosen status is returned and no context is
  // left.
  if (!d || KiLightAreaRenderDataGetArg(d, KI_AREA_LIGHT_ARG_TYPE_DATA, &type) || !type.value.ptr) {
    *cell = nullptr;
    return missing;
  }
  context->light_data = type.value.ptr;
  return samples(context, cell, d);
}

// The flag is optional, but colour is written on both paths and must not be null.
KtStatus kv_co_area_power_method(KtGenericLight *light, KtFloat colour[3], KtNat32 *flag) noexcept {
  if (flag) *flag = 1;  // power per unit area
  if (!light) {
    colour[0] = colour[1] = colour[2] = 0;
    return 0x10u;
  }
  KiLightAreaEvaluatePower(light, colour);
  return KI_STATUS_OK;
}

KtStatus kv_co_area_refine_method(KtLightContext *context, KtFloat a, KtFloat b, KtFloat c, KtInt32 zero, KtInt32 *more,
                                  void *) noexcept {
  return KiLightAreaRefineSolution(context, &a, &b, &c, zero, more);
}

extern "C" {

KtStatus KiLightAreaSamplesInitialise(KtLightContext *ctx, KtLightContext **cell, Data *d) noexcept {
  if (!ctx || !cell || !d) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiLightComponents bits = 0;
  if (ctx->light) KvLightGetComponents(ctx->light, &bits);
  const KtNat32 source = KvLightSourceContextGet();
  KtNat32 undecided = kUndecided;
  // With no illuminate_out the mode lives in a local, so a decision made below lasts for this call
  // only.
  KtNat32 &mode = ctx->illuminate_out ? *static_cast<KtNat32 *>(ctx->illuminate_out) : undecided;
  d->worst_root = nullptr;
  if (on_emitter(d, ctx->primitive)) {
    if (source == 4) {
      if ((bits & 0x210u) != 0x210u && (bits & 0x60u) != 0x60u) return nothing(cell);
      return mode == 0 || mode == kUndecided ? co_samples_for_light_prim(ctx, cell, d) : nothing(cell);
    }
    return co_samples_for_light_prim(ctx, cell, d);
  }
  if (source == 4) return bits & 0x08u ? co_area_scene_samples(ctx, cell, d) : nothing(cell);
  if (source == 3) {
    if (mode == 1) return group_b(bits) ? co_area_scene_samples(ctx, cell, d) : nothing(cell);
    if (mode == 0) return group_a(bits) ? co_area_scene_samples(ctx, cell, d) : nothing(cell);
    if (mode != kUndecided) return nothing(cell);
    // The mode is fixed only when one group alone passes. Bits 0x200 settle it at 0 and 0x40 at 1,
    // while 0x240 passes both and leaves it undecided.
    if (group_a(bits)) {
      if (!group_b(bits)) mode = 0;
      return co_area_scene_samples(ctx, cell, d);
    }
    if (group_b(bits)) {
      mode = 1;
      return co_area_scene_samples(ctx, cell, d);
    }
    return nothing(cell);
  }
  return co_area_scene_samples(ctx, cell, d);
}

KtStatus KiLightAreaRefineSolution(KtLightContext *ctx, KtFloat *, KtFloat *, KtFloat *, KtInt32,
                                   KtInt32 *flag) noexcept {
  if (flag) *flag = 0;
  if (!ctx || !ctx->light || !ctx->light->render_data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *d = static_cast<Data *>(ctx->light->render_data);
  // Ends when the estimate is good enough or no leaf is left to pick. A failed split returns
  // early, before any samples are handed back.
  while (Node *leaf = co_area_worst_leaf(d)) {
    int split = 0;
    if (KtStatus s = co_area_refine_qtree(d, ctx, leaf, 1, &split); KI_FAILED(s)) return s;
    // A leaf that cannot be split is retired, otherwise it could be picked as the worst again
    // without end.
    if (!split) co_area_defunct_qtree(d, leaf);
    if (co_area_good_enough(d, 1)) break;
  }
  hand_back(ctx, co_area_visible_samples(d));
  return KI_STATUS_OK;
}

}  // extern "C"
