/*
** The octree kept from one render to the next. Refinement is the cost of
** a first pass: a render of an unchanged scene takes over the octree
** refined in the last render instead of refining a new one from nothing.
** Hits depend on the octree controls (the shape decides which of two tied
** polygons is tested first), never on how far rays have refined it, so
** pictures are the same with the octree kept or not (control 0x880013
** turns keeping off).
**
** What decides "unchanged" is read from the scene itself, not from any
** notice of change (the model's records are written in place): the render
** list holds the same primitives in the same order, each with the flags,
** contents and bounds its record was made from, and every expanded
** primitive still has the polygons its entries copied (the print over
** their addresses, kinds, planes and corner positions); the scene bounds
** and the controls 0x880001-3 are those of the build. Checking is one
** pass over the polygons already expanded, no refinement.
**
** A kept octree's old polygons and primitives are never read before the
** check has found each one live in the new list: the check walks the new
** list and only compares addresses with the records.
**
** A context keeps one between KiRayTraceTerminate and its next build:
** the module's own record (lock 3 guards its kept flag against a purge
** from another thread), or a worker's copy, parked when its frame ends
** and taken over whole by a worker of the next frame (raycore_module.cpp);
** a copy that borrowed the frame thread's octree parks nothing, the frame
** thread keeping the octree its workers refined.
** Called on the tracing thread; reads the shared scene only.
*/
#include <cstring>

#include "render/raytrace/core/raycore_private.h"

bool kv_rt_kept_octree_current(KtRayTraceContext *c) noexcept {
  if (!c->kept || !c->keep_octree || !c->tree->root || !c->shared) return false;
  if (bool(c->tree->accel) == bool(c->octree_queries)) return false;  // built for the other kind of query
  if (c->tree->accel && !kv_rt_accel_covers(c->tree, c->interior_tolerance)) return false;  // grown too little
  const KtNat32 controls[3] = {c->depth_control, c->leaf_limit, c->budget_control};
  if (std::memcmp(controls, c->tree->built_controls, sizeof controls)) return false;
  const KtPrimRef list = c->shared->render_list;
  // The module's accelerator scene takes changed polygons over record by
  // record (its parts are built again alone, kv_rt_accel_update); the
  // scene bounds shape only the octree, which its queries never walk.
  const bool update = c->tree->accel && c->main;
  KtFloat scene[6] = {0, 0, 0, 0, 0, 0};
  const bool scene_known = list && !KI_FAILED(KiBoundsGet(scene)) && kv_rt_finite(scene, 6);
  if (!update && (scene_known != bool(c->tree->built_scene_known) ||
                  (scene_known && std::memcmp(scene, c->tree->built_scene, sizeof scene))))
    return false;
  KtNat32 at = 0;
  bool same = true;
  kv_rt_each_reference(list, [&](KtPrim p) {
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    if (KI_PRIM_KIND(flags) == KI_PRIM_KIND_GROUP) return true;
    if (at >= c->tree->record_count) return same = false;
    const KtRayTracePrimRecord &r = c->tree->records[at++];
    if (r.primitive != p || r.flags != flags || r.tag != KiPrimitiveGetTag(p) || r.contents != KiPrimitiveGetContents(p))
      return same = false;
    KtFloat b[6];
    const bool bounded = kv_rt_prim_bounds(p, b) && kv_rt_finite(b, 6);
    if (bounded != bool(r.bounded)) return same = false;
    bool changed = bounded && std::memcmp(b, r.bounds, sizeof b);
    if (r.print) {  // else nothing entered yet: a later expansion reads the polygons as they are
      KvRtPrint print{KV_RT_PRINT_SEED};
      kv_rt_each_polygon(c, p, [&](KtPoly q, KtNat32 k, KtNat32 at) { print.add(c, q, k, at); });
      changed = changed || print.done() != r.print;
    }
    if (!changed) return true;
    if (!update || (flags & KI_PRIM_FLAG_BACKDROP) || !bounded) return same = false;
    c->tree->records[at - 1].stale = 1;
    return true;
  });
  const bool current = same && at == c->tree->record_count && (!update || kv_rt_accel_update_pays(c->tree));
  if (!current)
    for (KtNat32 i = 0; i < c->tree->record_count; ++i) c->tree->records[i].stale = 0;
  return current;
}
