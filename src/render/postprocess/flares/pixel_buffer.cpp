/*
** The flare pixel buffer: flare sources stored row by row, left to right,
** as records on pixels, pixels in horizontal runs, runs in clusters of
** touching pixels (a cluster is one light blob; its id seeds the blob's
** rays). Read back through cursors: clusters newest first, runs newest
** first, columns left to right, a pixel's records newest first.
**
** One thread fills a buffer before any cursor is reset; then any number
** of threads read it, each through its own cursor, without a lock.
** Records, runs and clusters come from the buffer's free lists and go
** with it; a run is linked in only once it holds its first record.
*/
#include <cstring>

#include "ki/memory.h"
#include "render/postprocess/flares/flare_private.h"

namespace {

// Whether the cluster has a run on the pixel's row spanning its column.
bool covers(const KtFlarePixelCluster *c, KtInt32 x, KtInt32 y) noexcept {
  if (y < c->low_row || y > c->high_row) return false;
  for (const KtFlarePixelRun *r = c->runs; r; r = r->next)
    if (r->row == y && r->first <= x && x <= r->last) return true;
  return false;
}

KtFlarePixelCluster *covering(const KtFlarePixelBuffer *b, KtInt32 x, KtInt32 y) noexcept {
  for (KtFlarePixelCluster *c = b->clusters; c; c = c->next)
    if (covers(c, x, y)) return c;
  return nullptr;
}

// Adds the record at column x of the run (x within first..last).
KtStatus add(KtFlarePixelRun *run, KtInt32 x, KtFlarePixelInfo *record) noexcept {
  const KtNat32 need = KtNat32(run->last - run->first) + 1;
  if (run->slot_count < need) {
    auto *slots = static_cast<KtFlarePixelInfo **>(KiReallocate(run->slots, sizeof(KtFlarePixelInfo *) * need));
    if (!slots) return KI_STATUS_NO_MEMORY;
    for (KtNat32 i = run->slot_count; i < need; ++i) slots[i] = nullptr;
    run->slots = slots;
    run->slot_count = need;
  }
  KtFlarePixelInfo *&head = run->slots[x - run->first];
  record->next = head;
  head = record;
  return KI_STATUS_OK;
}

}  // namespace

KtFlarePixelBuffer *kv_sp_pixbuf_create() noexcept {
  auto *b = static_cast<KtFlarePixelBuffer *>(KiAllocate(sizeof(KtFlarePixelBuffer)));
  if (!b) return nullptr;
  std::memset(b, 0, sizeof *b);
  b->run_list = KiFreeListCreate(KV_SP_FREE_RUNS, sizeof(KtFlarePixelRun));
  b->cluster_list = KiFreeListCreate(KV_SP_FREE_CLUSTERS, sizeof(KtFlarePixelCluster));
  b->record_list = KiFreeListCreate(KV_SP_FREE_RECORDS, sizeof(KtFlarePixelInfo));
  if (!b->run_list || !b->cluster_list || !b->record_list) {
    kv_sp_pixbuf_destroy(b);
    return nullptr;
  }
  return b;
}

KtStatus kv_sp_pixbuf_destroy(KtFlarePixelBuffer *b) noexcept {
  if (!b) return KI_STATUS_OK;
  for (KtFlarePixelCluster *c = b->clusters; c; c = c->next)
    for (KtFlarePixelRun *r = c->runs; r; r = r->next) KiDeallocate(r->slots);
  for (KtFreeList l : {b->run_list, b->cluster_list, b->record_list})
    if (l) KiFreeListDestroy(l);
  KiDeallocate(b);
  return KI_STATUS_OK;
}

KtFlarePixelInfo *kv_sp_pixbuf_create_info(KtFlarePixelBuffer *b) noexcept {
  if (!b) return nullptr;
  auto *r = static_cast<KtFlarePixelInfo *>(KiFreeListAllocate(b->record_list));
  if (r) std::memset(r, 0, sizeof *r);
  return r;
}

KtStatus kv_sp_pixbuf_destroy_info(KtFlarePixelBuffer *b, KtFlarePixelInfo *record) noexcept {
  if (b && record) KiFreeListDeallocate(b->record_list, record);
  return KI_STATUS_OK;
}

KtStatus kv_sp_pixbuf_store(KtFlarePixelBuffer *b, KtInt32 x, KtInt32 y, KtFlarePixelInfo *record) noexcept {
  if (!b || !record) return KI_STATUS_BAD_ARGUMENT;
  if (KtFlarePixelRun *last = b->last_run; last && last->row == y) {
    if (x == last->last) return add(last, x, record);
    if (x == last->last + 1) {
      ++last->last;
      const KtStatus s = add(last, x, record);
      if (s) --last->last;  // the run keeps only columns that hold a record
      return s;
    }
  }
  KtFlarePixelCluster *cluster = covering(b, x, y - 1);
  if (!cluster) cluster = covering(b, x - 1, y - 1);
  const bool fresh = !cluster;
  if (fresh) {
    cluster = static_cast<KtFlarePixelCluster *>(KiFreeListAllocate(b->cluster_list));
    if (!cluster) return KI_STATUS_NO_MEMORY;
    std::memset(cluster, 0, sizeof *cluster);
    cluster->id = b->clusters ? b->clusters->id + 1 : 0;
  }
  auto *run = static_cast<KtFlarePixelRun *>(KiFreeListAllocate(b->run_list));
  if (!run) {
    if (fresh) KiFreeListDeallocate(b->cluster_list, cluster);
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(run, 0, sizeof *run);
  run->row = y;
  run->first = run->last = x;
  if (const KtStatus s = add(run, x, record)) {
    KiFreeListDeallocate(b->run_list, run);
    if (fresh) KiFreeListDeallocate(b->cluster_list, cluster);
    return s;
  }
  if (fresh) {
    cluster->next = b->clusters;
    b->clusters = cluster;
  }
  if (!cluster->runs) {
    cluster->low_row = cluster->high_row = y;
  } else {
    if (y < cluster->low_row) cluster->low_row = y;
    if (y > cluster->high_row) cluster->high_row = y;
  }
  run->next = cluster->runs;
  cluster->runs = run;
  b->current = cluster;
  b->last_run = run;
  return KI_STATUS_OK;
}

KtFlarePixelCursor *kv_sp_pixbuf_cursor_create(const KtFlarePixelBuffer *b) noexcept {
  auto *c = static_cast<KtFlarePixelCursor *>(KiAllocate(sizeof(KtFlarePixelCursor)));
  if (!c) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->buffer = b;
  kv_sp_pixbuf_cursor_reset(c);
  return c;
}

KtStatus kv_sp_pixbuf_cursor_destroy(KtFlarePixelCursor *c) noexcept {
  KiDeallocate(c);
  return KI_STATUS_OK;
}

KtStatus kv_sp_pixbuf_cursor_reset(KtFlarePixelCursor *c) noexcept {
  if (!c || !c->buffer) return KI_STATUS_BAD_ARGUMENT;
  c->first = c->buffer->clusters;
  c->cluster = c->first;
  c->run = c->first ? c->first->runs : nullptr;
  c->index = 0;
  c->record = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sp_pixbuf_next_pixel(KtFlarePixelCursor *c, KtInt32 *x, KtInt32 *y, KtFlarePixelInfo **record,
                                 KtNat32 *cluster) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (!c->first || !c->cluster) return KV_SP_PIXBUF_END;
  while (!c->run || c->index > KtNat32(c->run->last - c->run->first)) {
    if (c->run && c->run->next) {
      c->run = c->run->next;
    } else {
      c->cluster = c->cluster->next;
      if (!c->cluster) return KV_SP_PIXBUF_END;
      c->run = c->cluster->runs;
    }
    c->index = 0;
    c->record = nullptr;
  }
  KtFlarePixelInfo *r = c->record ? c->record : c->run->slots[c->index];
  if (x) *x = c->run->first + KtInt32(c->index);
  if (y) *y = c->run->row;
  if (record) *record = r;
  if (cluster) *cluster = c->cluster->id;
  c->record = r->next;
  if (!c->record) ++c->index;
  return KI_STATUS_OK;
}
