/*
** The per-thread context of the module: the segment, segment-loop and
** node lists that segment loops and their triangulation take records
** from, and the working state of a loop triangulation.
**
** The main context holds the main lists. Every thread copy (a farm
** worker, a ray-trace worker that facets on first hit) gets child lists
** of the main segment and loop lists, which share the main lists' lock
** and pages but have chains of their own, and a node list of its own; when
** the thread ends its blocks go back into the main lists. Registration,
** initialise and terminate run on the thread that starts the engine.
*/
#include <new>

#include "geometry/geomops/geomops_private.h"
#include "ki/context.h"
#include "ki/memory.h"

namespace {

void free_copy(KtGeopsContext *c) noexcept {
  if (c->current_segments && c->current_segments != c->segments) {
    KiFreeListAppend(c->segments, c->current_segments);
    KiFreeListChildDestroy(c->current_segments);
  }
  if (c->current_loops && c->current_loops != c->loops) {
    KiFreeListAppend(c->loops, c->current_loops);
    KiFreeListChildDestroy(c->current_loops);
  }
  if (c->nodes) KiFreeListDestroy(c->nodes);
  KiDeallocate(c);
}

KtStatus context_copy(void *source, void **slot) noexcept {
  auto *main = static_cast<KtGeopsContext *>(source);
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  *slot = nullptr;
  if (!main) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KtGeopsContext));
  if (!block) return KI_STATUS_NO_MEMORY;
  auto *c = new (block) KtGeopsContext{};
  c->segments = main->segments;
  c->loops = main->loops;
  c->copy = true;
  c->current_segments = main->segments ? KiFreeListChildCreate(main->segments) : nullptr;
  c->current_loops = main->loops ? KiFreeListChildCreate(main->loops) : nullptr;
  c->nodes = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_NODE_2D, sizeof(KvGoNode2d));
  if ((main->segments && !c->current_segments) || (main->loops && !c->current_loops) || !c->nodes) {
    free_copy(c);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  *slot = c;
  return KI_STATUS_OK;
}

KtStatus context_delete(void *context) noexcept {
  auto *c = static_cast<KtGeopsContext *>(context);
  if (c && c->copy) free_copy(c);
  return KI_STATUS_OK;
}

KtStatus go_contx_update(void *) noexcept { return KI_STATUS_OK; }

KtGeopsContext *kv_go_vars_static = nullptr;

}  // namespace

KtGeopsContext *kv_go_context() noexcept {
  return kv_go_vars_static ? static_cast<KtGeopsContext *>(KiContext(KI_MODULE_GEOMOPS)) : nullptr;
}

KtStatus kv_go_init_context(KtGeopsVars &) noexcept {
  void *block = KiAllocate(sizeof(KtGeopsContext));
  if (!block) return KI_STATUS_FAIL;
  auto *c = new (block) KtGeopsContext{};
  if (KiContextRegister(KI_MODULE_GEOMOPS, c, context_copy, context_delete, go_contx_update) != KI_STATUS_OK) {
    KiDeallocate(c);
    return KI_STATUS_FAIL;
  }
  kv_go_vars_static = c;
  return KI_STATUS_OK;
}

KtStatus kv_go_term_context() noexcept {
  if (!kv_go_vars_static) return KI_STATUS_OK;
  const KtStatus status = KiContextUnregister(KI_MODULE_GEOMOPS);
  KiDeallocate(kv_go_vars_static);
  kv_go_vars_static = nullptr;
  return status;
}

KtStatus kv_go_init_api() noexcept {
  KtGeopsContext *c = kv_go_vars_static;
  if (!c || c->current_segments) return KI_STATUS_ERROR_BAD_ARGUMENT;
  c->segments = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_SEGMENT, sizeof(KtSegment));
  c->loops = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_SEGMENT_LOOP, sizeof(KtSegmentLoop));
  c->current_segments = c->segments;
  c->current_loops = c->loops;
  return c->segments && c->loops ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus kv_go_term_api() noexcept {
  KtGeopsContext *c = kv_go_vars_static;
  if (!c || !c->current_segments) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (c->segments) KiFreeListDestroy(c->segments);
  if (c->loops) KiFreeListDestroy(c->loops);
  c->segments = c->loops = c->current_segments = c->current_loops = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvInitialiseSegs2dTriangulate() noexcept {
  KtGeopsContext *c = kv_go_vars_static;
  if (!c || c->nodes) return KI_STATUS_ERROR_BAD_ARGUMENT;
  c->nodes = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_NODE_2D, sizeof(KvGoNode2d));
  return c->nodes ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus KvTerminateSegs2dTriangulate() noexcept {
  KtGeopsContext *c = kv_go_vars_static;
  if (!c || !c->nodes) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiFreeListDestroy(c->nodes);
  c->nodes = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_go_purge_context() noexcept {
  KtGeopsContext *c = kv_go_context();
  KtStatus status = KI_STATUS_OK;
  if (!c || !c->current_segments) {
    status |= KI_STATUS_ERROR_BAD_ARGUMENT;
  } else {
    status |= KiFreeListPurge(c->current_segments);
    if (c->current_loops) status |= KiFreeListPurge(c->current_loops);
  }
  if (!c || !c->nodes) status |= KI_STATUS_ERROR_BAD_ARGUMENT;
  else status |= KiFreeListPurge(c->nodes);
  return status;
}
