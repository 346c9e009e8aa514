/*
** The per-thread lazy octree: built over the bounding boxes of the render
** list's primitives, refined only where rays arrive. A leaf a ray enters
** either expands its pending primitives into polygon entries, or splits
** into eight, or is final and tested. Polygon entries live in pages of
** 32768; leaves hold 32-bit entry indices (entry number << 3 | kind).
**
** Invariant: the root's grid and split arrays are fixed from build to
** release; a record's home node is an interior node of the live tree (or
** null for the root). Every node and index is charged to the budget
** (sizeof the real records, so the budget control means bytes); while the
** executors' row counter is at most 4 the budget grows to cover the total,
** afterwards exceeding it fails and the caster rebuilds once. A page of
** entries keeps their stamps in a dense array after them. A final leaf tested by a ray keeps
** copies of its entries' boxes after its record, so that reaching the
** leaf and its boxes is one stretch of memory; the copies count in the
** total but take only room the budget has spare, so they never make the
** octree's own records fail or the budget grow.
**
** A split is linear in its leaf: one sweep classifies every index against
** the eight children (asking for the entries a few indices ahead), a
** second bins the indices into the children's arrays, made at their size.
**
** An expansion also takes its record's print (the polygons it entered),
** against which a kept octree is checked at the next render (kept.cpp).
**
** One thread's context only: no locks.
*/
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "render/raytrace/core/raycore_private.h"

namespace {

KvRtLeaf *query_box(KvRtLeaf *leaf, const KtFloat box[6], KtRayTraceContext *c, const unsigned char *marks,
                    unsigned bit, KtNat32 marked) noexcept;

KvRtLeaf *new_leaf(KtRayTraceContext *c) noexcept {
  auto *leaf = static_cast<KvRtLeaf *>(KiFreeListAllocate(c->leaves));
  if (leaf) *leaf = KvRtLeaf{0, 0, 0, 0, nullptr, nullptr};
  return leaf;
}

void free_pending_list(KtRayTraceContext *c, KvRtPending *p) noexcept {
  while (p) {
    KvRtPending *next = p->next;
    KiFreeListDeallocate(c->pendings, p);
    p = next;
  }
}

KtInt32 magnitude(KtInt32 pending) noexcept { return pending < 0 ? -pending : pending; }

// A leaf record comes from the free list; once its boxes are copied it is
// one heap block, the record followed by the copies.
void free_leaf_record(KtRayTraceContext *c, KvRtLeaf *leaf) noexcept {
  if (!leaf->copied) {
    KiFreeListDeallocate(c->leaves, leaf);
    return;
  }
  kv_rt_uncharge_copy(c, kv_rt_copy_bytes(KtNat32(leaf->copied)));
  KiDeallocate(kv_rt_leaf_frame(leaf)->block);
}

// The leaf's memory and records back; charges too.
void rt_dereference_leaf(KtRayTraceContext *c, KvRtLeaf *leaf) noexcept {
  if (leaf == &c->empty_leaf) return;
  assert(leaf->count >= 0 && leaf->copied >= 0);
  kv_rt_uncharge(c, KV_RT_CHARGE_LEAF + KV_RT_CHARGE_INDEX * size_t(leaf->count) +
                        KV_RT_CHARGE_PENDING * size_t(magnitude(leaf->pending)));
  KiDeallocate(leaf->indices);
  free_pending_list(c, leaf->head);
  free_leaf_record(c, leaf);
}

// Replaces the final leaf in the slot by a record carrying copies of its
// entries' boxes, when the budget has room spare; null leaves the leaf as
// it is (its tests then read the entries' boxes).
KvRtLeaf *copy_boxes(KtRayTraceContext *c, KvRtNode **slot, KvRtLeaf *leaf) noexcept {
  const KtNat32 count = KtNat32(leaf->count);
  const size_t bytes = kv_rt_copy_bytes(count);
  if (!count || !kv_rt_charge_copy(c, bytes)) return nullptr;
  void *block = KiAllocate(sizeof(KvRtLeaf) + bytes + 63);
  if (!block) {
    kv_rt_uncharge_copy(c, bytes);
    return nullptr;
  }
  auto *fresh = reinterpret_cast<KvRtLeaf *>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
  *fresh = *leaf;
  // The frame: the finite boxes' extent, its centre and a step putting
  // every bound within 30001 steps of it.
  KtFloat low[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF}, high[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
  for (KtNat32 i = 0; i < std::min(count, KV_RT_PREFETCH_AHEAD); ++i) kv_rt_prefetch_entry(c, leaf->indices[i]);
  for (KtNat32 i = 0; i < count; ++i) {
    if (i + KV_RT_PREFETCH_AHEAD < count) kv_rt_prefetch_entry(c, leaf->indices[i + KV_RT_PREFETCH_AHEAD]);
    const KvRtBox b = kv_rt_box(c, leaf->indices[i]);
    if (!std::isfinite(b.low[0])) continue;  // the whole space: every bound or none is finite
    for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], b.low[a]), high[a] = std::max(high[a], b.high[a]);
  }
  auto *frame = reinterpret_cast<KvRtLeafFrame *>(fresh + 1);
  KtDouble extent = 0, scale = 0;
  for (int a = 0; a < 3; ++a) {
    if (low[a] > high[a]) low[a] = high[a] = 0;  // no finite box
    frame->center[a] = KtFloat(0.5 * (KtDouble(low[a]) + high[a]));
    extent = std::max(extent, KtDouble(high[a]) - low[a]);
    scale = std::max(scale, std::fabs(KtDouble(frame->center[a])));
  }
  frame->step = extent > 0 ? KtFloat(extent / 60000 * (1 + 0x1p-20)) : 1.0f;
  frame->scale = KtFloat((scale + 30001.0 * frame->step) * (1 + 0x1p-20));
  frame->unused = 0;
  frame->block = block;
  auto *groups = const_cast<KvRtLeafGroup *>(kv_rt_leaf_groups(fresh));
  for (KtNat32 i = 0; i < 4 * kv_rt_group_count(count); ++i) {
    KvRtLeafGroup &g = groups[i / 4];
    const KtNat32 lane = i % 4;
    const KvRtBox box = kv_rt_box(c, leaf->indices[i < count ? i : 0]);
    const KvRtBox *b = i < count ? &box : nullptr;
    for (int a = 0; a < 3; ++a) {
      if (!b || !kv_rt_finite(b->low, 3) || !kv_rt_finite(b->high, 3)) {
        g.low[a][lane] = 32767, g.high[a][lane] = -32768;  // the whole space
        continue;
      }
      // outwards by a step more than the rounding of the quotient could take
      const KtDouble lo = std::floor((KtDouble(b->low[a]) - frame->center[a]) / frame->step) - 1;
      const KtDouble hi = std::ceil((KtDouble(b->high[a]) - frame->center[a]) / frame->step) + 1;
      g.low[a][lane] = KtInt16(std::max(lo, -32768.0));
      g.high[a][lane] = KtInt16(std::min(hi, 32767.0));
    }
    if (b && kv_rt_finite(b->low, 3) && kv_rt_finite(b->high, 3))
      for (int a = 0; a < 3; ++a)  // beyond 16 bits (the frame keeps every bound within them): the whole space
        if (g.low[a][lane] == -32768 || g.high[a][lane] == 32767) g.low[0][lane] = 32767, g.high[0][lane] = -32768;
    g.index[lane] = b ? b->index : g.index[0];  // a lane past the count: the group's first entry
  }
  fresh->copied = KtInt32(count);
  free_leaf_record(c, leaf);
  *slot = kv_rt_node(fresh);
  return fresh;
}

bool strictly_contains(const KtFloat outer[6], const KtFloat inner[6]) noexcept {
  for (int a = 0; a < 3; ++a)
    if (!(outer[2 * a] < inner[2 * a] && outer[2 * a + 1] > inner[2 * a + 1])) return false;
  return true;
}

bool grow_entries(KtRayTraceContext *c, KtNat32 more) noexcept {
  if (more > KV_RT_MAX_ENTRIES - c->entry_count) return false;
  const KtNat32 wanted = c->entry_count + more;
  if (!c->pages) {
    c->pages = static_cast<KtRayTracePolyEntry **>(KiAllocate(KV_RT_PAGE_TABLE * sizeof(KtRayTracePolyEntry *)));
    if (!c->pages) return false;
    std::memset(c->pages, 0, KV_RT_PAGE_TABLE * sizeof(KtRayTracePolyEntry *));
  }
  while (c->page_count <= (wanted >> 15)) {
    if (c->page_count >= KV_RT_PAGE_TABLE) return false;
    void *block = KiAllocate(KV_RT_PAGE_BYTES + 63);
    if (!block) return false;
    auto *page = reinterpret_cast<KtRayTracePolyEntry *>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
    std::memcpy(reinterpret_cast<char *>(page) + KV_RT_PAGE_BYTES - sizeof block, &block, sizeof block);
    c->pages[c->page_count++] = page;
    c->entry_capacity += KV_RT_PAGE_ENTRIES;
  }
  return true;
}

void free_page(KtRayTracePolyEntry *page) noexcept {
  void *block;
  std::memcpy(&block, reinterpret_cast<char *>(page) + KV_RT_PAGE_BYTES - sizeof block, sizeof block);
  KiDeallocate(block);
}

// Appends the kept indices to a leaf's array: charged, heap-backed.
KtStatus leaf_append(KtRayTraceContext *c, KvRtLeaf *leaf, const KtNat32 *kept, KtNat32 count) noexcept {
  if (!count) return 0;
  assert(leaf->count >= 0 && count <= KtNat32(INT32_MAX - leaf->count) && "a leaf's count stays a positive 32-bit word");
  if (!kv_rt_charge(c, KV_RT_CHARGE_INDEX * count)) return KI_STATUS_NO_MEMORY;
  auto *grown = static_cast<KtNat32 *>(KiReallocate(leaf->indices, (size_t(leaf->count) + count) * sizeof(KtNat32)));
  if (!grown) {
    kv_rt_uncharge(c, KV_RT_CHARGE_INDEX * count);
    return KI_STATUS_NO_MEMORY;
  }
  std::memcpy(grown + leaf->count, kept, count * sizeof(KtNat32));
  leaf->indices = grown;
  leaf->count += static_cast<KtInt32>(count);
  return 0;
}

bool rt_update_poly_buffer_size(KtRayTraceContext *c, KtNat32 count) noexcept {
  if (count <= c->scratch_capacity) return true;
  auto *grown = static_cast<KtNat32 *>(KiReallocate(c->scratch, size_t(count) * sizeof(KtNat32)));
  if (!grown) return false;
  c->scratch = grown;
  c->scratch_capacity = count;
  return true;
}

void child_voxel(const int64_t parent[4], int octant_in_frame, int64_t out[4]) noexcept {
  const int64_t h = parent[3] >> 1;
  for (int a = 0; a < 3; ++a) out[a] = parent[a] - ((octant_in_frame >> a) & 1 ? h : 0);
  out[3] = h;
}

// Expands the leaf's pending records (a final leaf), distributing their
// polygons from each record's home. 0, or 0x20000006 when out of memory.
KtStatus expand_pending(KtTraceRay *ray, KvRtLeaf *leaf) noexcept {
  KtRayTraceContext *c = ray->context;
  while (leaf->head) {
    KvRtPending *p = leaf->head;
    KtRayTracePrimRecord *r = p->record;
    if (r->state >= 0) {
      KtPrimRef list = nullptr;
      const KtStatus s = kv_rt_expand_prim_geom(r->primitive, &list, c);
      if (s || !list) {  // given up; the rest stay pending for the next ray
        r->state = -1;
        if (s != KI_STATUS_FAIL) c->keepable = 0;  // only a kind never expanded gives up for good
        kv_rt_expansion_free(list, c);
        return 0;
      }
      KvRtIndices fresh;
      const KtStatus u = update_environment(list, c, r, &fresh);
      kv_rt_expansion_free(list, c);
      if (u) {
        KiDeallocate(fresh.data);
        return KI_STATUS_NO_MEMORY;
      }
      const KtInt32 flags = r->home ? r->state : ray->flags;
      int64_t voxel[4];
      KvRtNode **slot;
      KvRtNode *home_holder = kv_rt_node(r->home);
      if (r->home) {
        for (int a = 0; a < 4; ++a) voxel[a] = r->home_voxel[a];
        slot = &home_holder;
      } else {
        for (int a = 0; a < 4; ++a) voxel[a] = c->grid;
        slot = &c->root;
      }
      r->state = -1;  // before the distribution, so no leaf takes it as pending again
      const KtStatus d = kv_rt_update_node(slot, flags, voxel, fresh.data, fresh.count, r, c);
      KiDeallocate(fresh.data);
      if (d) return KI_STATUS_NO_MEMORY;
    }
    leaf->head = p->next;
    KiFreeListDeallocate(c->pendings, p);
    kv_rt_uncharge(c, KV_RT_CHARGE_PENDING);
    leaf->pending += leaf->pending < 0 ? 1 : -1;
  }
  return 0;
}

// Splits the leaf in the cursor's slot. 1 split, 0 the slot became empty, 2 out of memory.
int split(KtTraceRay *ray, KtSmartCursor *cursor, KvRtLeaf *leaf) noexcept {
  KtRayTraceContext *c = ray->context;
  if (!kv_rt_charge(c, KV_RT_CHARGE_INTERIOR)) return 2;
  auto *node = static_cast<KvRtInterior *>(KiFreeListAllocate(c->interiors));
  if (!node) {
    kv_rt_uncharge(c, KV_RT_CHARGE_INTERIOR);
    return 2;
  }
  node->marker = -1;
  const int64_t voxel[4] = {cursor->X, cursor->Y, cursor->Z, cursor->size};
  KtFloat box[6];
  rt_find_voxel_box(c, voxel, ray->flags, box);
  for (KvRtPending *p = leaf->head; p; p = p->next) {
    KtRayTracePrimRecord *r = p->record;
    if (r->state >= 0 && strictly_contains(box, r->bounds)) {
      r->home = node;
      for (int a = 0; a < 4; ++a) r->home_voxel[a] = static_cast<KtInt32>(voxel[a]);
      r->state = ray->flags;
    }
  }
  KvRtChildBoxes children;
  KtFloat (*child_box)[6] = children.box;
  for (int i = 0; i < 8; ++i) {
    int64_t v[4];
    child_voxel(voxel, i ^ ray->flags, v);
    rt_find_voxel_box(c, v, ray->flags, child_box[i]);
  }
  // One sweep classifies each index against all eight children while its
  // entry is at hand (the lines of the entries ahead asked for: they lie
  // scattered over the pages), marking and counting; the children's arrays
  // are then made at their size, charged in the children's order, and a
  // second sweep over the marks bins every index into them. Without room
  // for the marks, each child classifies the indices itself.
  kv_rt_child_bounds(&children);
  const KtNat32 count = KtNat32(leaf->count);
  unsigned char *marks = count && rt_update_poly_buffer_size(c, (count + 3) / 4)
                             ? reinterpret_cast<unsigned char *>(c->scratch) : nullptr;
  KtNat32 marked[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (marks) {
    const KtNat32 *indices = leaf->indices;
    for (KtNat32 k = 0; k < std::min(count, KV_RT_PREFETCH_AHEAD); ++k) kv_rt_prefetch_entry(c, indices[k]);
    for (KtNat32 k = 0; k < count; ++k) {
      if (k + KV_RT_PREFETCH_AHEAD < count) kv_rt_prefetch_entry(c, indices[k + KV_RT_PREFETCH_AHEAD]);
      const unsigned m = kv_rt_box_classify_children(children, indices[k], c);
      marks[k] = static_cast<unsigned char>(m);
      for (unsigned left = m; left; left &= left - 1) ++marked[__builtin_ctz(left)];
    }
  }
  bool any = false;
  for (int i = 0; i < 8; ++i) {
    KvRtLeaf *child = (leaf->count || leaf->head) ? query_box(leaf, child_box[i], c, marks, 1u << i, marked[i])
                                                  : &c->empty_leaf;
    if (!child) {
      for (int j = 0; j < i; ++j) rt_dereference_leaf(c, kv_rt_leaf(node->child[j]));
      for (KvRtPending *p = leaf->head; p; p = p->next)
        if (p->record->home == node) p->record->home = nullptr;
      KiFreeListDeallocate(c->interiors, node);
      kv_rt_uncharge(c, KV_RT_CHARGE_INTERIOR);
      return 2;
    }
    any = any || child != &c->empty_leaf;
    node->child[i] = kv_rt_node(child);
  }
  if (marks) {
    KtNat32 *fill[8];
    for (int i = 0; i < 8; ++i) fill[i] = rt_isempty(c, node->child[i]) ? nullptr : kv_rt_leaf(node->child[i])->indices;
    for (KtNat32 k = 0; k < count; ++k)
      for (unsigned left = marks[k]; left; left &= left - 1) *fill[__builtin_ctz(left)]++ = leaf->indices[k];
    for (int i = 0; i < 8; ++i)  // each child's array was made for the indices binned into it
      assert(!fill[i] || fill[i] - kv_rt_leaf(node->child[i])->indices <= kv_rt_leaf(node->child[i])->count);
  }
  for (KvRtPending *p = leaf->head; p; p = p->next)
    if (!any && p->record->home == node) p->record->home = nullptr;
  rt_dereference_leaf(c, leaf);
  if (!any) {
    KiFreeListDeallocate(c->interiors, node);
    kv_rt_uncharge(c, KV_RT_CHARGE_INTERIOR);
    *cursor->slot = kv_rt_node(&c->empty_leaf);
    return 0;
  }
  *cursor->slot = kv_rt_node(node);
  return 1;
}

// Entry (i + j) / 2 is the mean of entries i and j, down to neighbours.
void rt_recursive_fill(KtFloat *s, KtNat32 i, KtNat32 j) noexcept {
  if (j - i < 2) return;
  const KtNat32 m = (i + j) / 2;
  s[m] = (s[i] + s[j]) / 2;
  rt_recursive_fill(s, i, m);
  rt_recursive_fill(s, m, j);
}

size_t own_memory(const KtRayTraceContext *c) noexcept { return c->memory > c->copies ? c->memory - c->copies : 0; }

// Records the build needs: every primitive of the list but groups.
KtNat32 rt_count_prims_in_prim_list(KtPrimRef list) noexcept {
  KtNat32 count = 0;
  kv_rt_each_reference(list, [&](KtPrim p) {
    if (KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_GROUP) ++count;
    return true;
  });
  return count;
}

}  // namespace

KtStatus kv_rt_reset_render_list(KtPrimRef list) noexcept {
  KtStatus resets = 0;
  kv_rt_each_reference(list, [&](KtPrim p) {
    if (KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_GROUP) kv_rt_reset_primitive(p, &resets);
    return true;
  });
  return resets;
}

// ---- budget ----

// The leaves' copies count in the total but never make the octree's own
// records fail: they are only taken from room the budget has spare.
bool kv_rt_charge(KtRayTraceContext *c, size_t bytes) noexcept {
  c->memory += bytes;
  if (own_memory(c) <= c->budget) return true;
  if (c->rows <= 4) {
    while (c->budget < own_memory(c))  // doubling saturates instead of wrapping to 0
      c->budget = c->budget > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max()
                                                                      : c->budget * 2;
    return true;
  }
  c->memory -= bytes;
  return false;
}

// The charge never goes below nothing: every uncharge gives back bytes a
// charge took (a build without assertions stops at 0).
void kv_rt_uncharge(KtRayTraceContext *c, size_t bytes) noexcept {
  assert(bytes <= c->memory && "uncharging bytes never charged");
  c->memory = bytes > c->memory ? 0 : c->memory - bytes;
}

bool kv_rt_charge_copy(KtRayTraceContext *c, size_t bytes) noexcept {
  if (c->memory > c->budget || bytes > c->budget - c->memory) return false;
  c->memory += bytes;
  c->copies += bytes;
  return true;
}

void kv_rt_uncharge_copy(KtRayTraceContext *c, size_t bytes) noexcept {
  assert(bytes <= c->copies && c->copies <= c->memory);
  kv_rt_uncharge(c, bytes);
  c->copies = bytes > c->copies ? 0 : c->copies - bytes;
}

KtNat32 kv_rt_depth(KtRayTraceContext *c) noexcept {
  KtNat32 n = c->depth_control;  // the whole word: a masked one would wrap 32 to 0
  if (n > KV_RT_MAX_DEPTH) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_RT_MSG_DEPTH_CLAMPED, KI_MODULE_RAY_CORE);
    KiDiagnosticNat32(n);
    KiDiagnosticNat32(KV_RT_MAX_DEPTH);
    KiDiagnosticEnd();
    n = KV_RT_MAX_DEPTH;
  }
  return n;
}

// ---- free lists ----

KtStatus kv_rt_octree_lists_create(KtRayTraceContext *c) noexcept {
  c->interiors = KiFreeListCreate(KI_FREE_LIST_RAY_CORE_INTERIOR, sizeof(KvRtInterior));
  c->leaves = KiFreeListCreate(KI_FREE_LIST_RAY_CORE_LEAF, sizeof(KvRtLeaf));
  c->pendings = KiFreeListCreate(KI_FREE_LIST_RAY_CORE_PENDING, sizeof(KvRtPending));
  if (!c->interiors || !c->leaves || !c->pendings) return KI_STATUS_NO_MEMORY;
  for (KtFreeList l : {c->interiors, c->leaves, c->pendings}) KiFreeListThreadSafetySet(l, 1);  // one thread's own
  return 0;
}

void kv_rt_octree_lists_destroy(KtRayTraceContext *c) noexcept {
  for (KtFreeList *l : {&c->interiors, &c->leaves, &c->pendings}) {
    if (*l) KiFreeListDestroy(*l);
    *l = nullptr;
  }
}

// ---- voxels ----

void rt_find_voxel_box(const KtRayTraceContext *c, const int64_t voxel[4], KtInt32 flags, KtFloat box[6]) noexcept {
  const int64_t n = c->grid, size = voxel[3];
  for (int a = 0; a < 3; ++a) {
    const int64_t x = voxel[a];
    if (flags & (1 << a)) {
      box[2 * a] = c->split[a][x - size];
      box[2 * a + 1] = c->split[a][x];
    } else {
      box[2 * a] = c->split[a][n - x];
      box[2 * a + 1] = c->split[a][n - x + size];
    }
  }
}

// ---- leaves ----

KvRtLeaf *rt_query_polygons_box(KvRtLeaf *leaf, const KtFloat box[6], KtRayTraceContext *c) noexcept {
  return query_box(leaf, box, c, nullptr, 0, 0);
}

namespace {

// The leaf's indices and pending records that meet the box, as a new leaf
// (the shared empty leaf when none). With marks, a split's sweep has
// classified every index already (bit set in marks[i] when index i meets
// the box, marked of them): the array is made that size and left for the
// split's second sweep to fill.
KvRtLeaf *query_box(KvRtLeaf *leaf, const KtFloat box[6], KtRayTraceContext *c, const unsigned char *marks,
                    unsigned bit, KtNat32 marked) noexcept {
  KtNat32 kept = marked;
  if (!marks) {
    if (!rt_update_poly_buffer_size(c, KtNat32(leaf->count))) return nullptr;
    kept = 0;
    for (KtInt32 i = 0; i < leaf->count; ++i)
      if (kv_rt_box_classify(box, leaf->indices[i], c) != 2) c->scratch[kept++] = leaf->indices[i];
  }
  if (!kv_rt_charge(c, KV_RT_CHARGE_INDEX * kept)) return nullptr;
  size_t charged = KV_RT_CHARGE_INDEX * kept;
  KtNat32 *array = nullptr;
  if (kept) {
    array = static_cast<KtNat32 *>(KiAllocate(kept * sizeof(KtNat32)));
    if (!array) {
      kv_rt_uncharge(c, charged);
      return nullptr;
    }
    if (!marks) std::memcpy(array, c->scratch, kept * sizeof(KtNat32));
  }
  KvRtPending *head = nullptr;
  KtInt32 pending = 0, containing = 0;
  auto fail = [&]() -> KvRtLeaf * {
    KiDeallocate(array);
    free_pending_list(c, head);
    kv_rt_uncharge(c, charged);
    return nullptr;
  };
  for (KvRtPending *p = leaf->head; p; p = p->next) {
    KtRayTracePrimRecord *r = p->record;
    if (r->state < 0 || rt_voxel_disjoint_bounding_box(r->bounds, box)) continue;
    if (!kv_rt_charge(c, KV_RT_CHARGE_PENDING)) return fail();
    charged += KV_RT_CHARGE_PENDING;
    auto *n = static_cast<KvRtPending *>(KiFreeListAllocate(c->pendings));
    if (!n) return fail();
    *n = KvRtPending{r, head};
    head = n;
    ++pending;
    if (strictly_contains(r->bounds, box)) ++containing;
  }
  if (!kept && !pending) return &c->empty_leaf;
  if (!kv_rt_charge(c, KV_RT_CHARGE_LEAF)) return fail();
  charged += KV_RT_CHARGE_LEAF;
  KvRtLeaf *out = new_leaf(c);
  if (!out) return fail();
  out->count = static_cast<KtInt32>(kept);
  out->indices = array;
  out->head = head;
  out->pending = pending && containing == pending ? -pending : pending;
  return out;
}

}  // namespace

int kv_rt_leaf_visit(KtTraceRay *ray, KtSmartCursor *cursor, int *hits) noexcept {
  KtRayTraceContext *c = ray->context;
  auto *leaf = kv_rt_leaf(*cursor->slot);
  *hits = 0;
  if (leaf == &c->empty_leaf) return 0;
  if (kv_rt_leaf_final(c, leaf, cursor->size) && leaf->head) {
    if (expand_pending(ray, leaf)) return 2;
    leaf = kv_rt_leaf(*cursor->slot);
  }
  if (kv_rt_leaf_final(c, leaf, cursor->size)) {  // final after its expansions
    const KvRtLeaf *copied = leaf->copied && leaf->copied == leaf->count ? leaf : copy_boxes(c, cursor->slot, leaf);
    *hits = copied ? rt_query_polygons_ray_copies(ray, copied)
                   : rt_query_polygons_ray(ray, leaf->indices, KtNat32(leaf->count));
    return 0;
  }
  const int s = split(ray, cursor, leaf);
  return s == 1 ? 1 : s == 2 ? 2 : 0;
}

KtStatus kv_rt_update_node(KvRtNode **slot, KtInt32 flags, const int64_t voxel[4], const KtNat32 *indices,
                           KtNat32 count, KtRayTracePrimRecord *record, KtRayTraceContext *c) noexcept {
  KvRtNode *node = *slot;
  if (node == kv_rt_node(&c->empty_leaf) || !count) return 0;
  KtFloat box[6];
  rt_find_voxel_box(c, voxel, flags, box);
  if (rt_voxel_disjoint_bounding_box(box, record->bounds)) return 0;
  if (kv_rt_marker(node) < 0) {
    auto *in = kv_rt_interior(node);
    for (int i = 0; i < 8; ++i) {
      int64_t v[4];
      child_voxel(voxel, i ^ flags, v);
      if (const KtStatus s = kv_rt_update_node(&in->child[i], flags, v, indices, count, record, c)) return s;
    }
    return 0;
  }
  auto *leaf = kv_rt_leaf(node);
  if (!rt_update_poly_buffer_size(c, count)) return KI_STATUS_NO_MEMORY;
  KtNat32 kept = 0;
  for (KtNat32 i = 0; i < count; ++i)
    if (kv_rt_box_classify(box, indices[i], c) != 2) c->scratch[kept++] = indices[i];
  return leaf_append(c, leaf, c->scratch, kept);
}

bool kv_rt_indices_grow(KvRtIndices *list, KtNat32 more) noexcept {
  if (more <= list->capacity - list->count) return true;
  const size_t wanted = size_t(list->count) + more;
  if (wanted > 0xFFFFFFFFu) return false;
  auto *grown = static_cast<KtNat32 *>(KiReallocate(list->data, wanted * sizeof(KtNat32)));
  if (!grown) return false;
  list->data = grown;
  list->capacity = KtNat32(wanted);
  return true;
}

KtStatus update_environment(KtPrimRef list, KtRayTraceContext *c, KtRayTracePrimRecord *record,
                            KvRtIndices *indices) noexcept {
  KtNat32 total = 0;
  bool overflow = false;
  kv_rt_each_reference(list, [&](KtPrim p) {
    const KtNat32 n = kv_rt_polygon_count(p);
    overflow = overflow || n > KV_RT_MAX_ENTRIES - total;
    total += overflow ? 0 : n;
    return !overflow;
  });
  if (overflow || !grow_entries(c, total) || !kv_rt_indices_grow(indices, total)) return KI_STATUS_NO_MEMORY;
  uint64_t print = record->print ? record->print : KV_RT_PRINT_SEED;
  kv_rt_each_reference(list, [&](KtPrim p) {
    kv_rt_each_polygon(c, p, [&](KtPoly q, KtNat32 k) {
      const KtNat32 n = c->entry_count++;
      kv_rt_entry_fill(c, n, q, p, record, k);
      indices->data[indices->count++] = (n << 3) | k;
      print = kv_rt_polygon_print(c, print, q, k);
    });
    return true;
  });
  record->print = print;
  return 0;
}

// ---- build and release ----

void rt_free_octtree(KtRayTraceContext *c, KvRtNode *node) noexcept {
  if (!node || node == kv_rt_node(&c->empty_leaf)) return;
  if (kv_rt_marker(node) < 0) {
    auto *in = kv_rt_interior(node);
    for (KvRtNode *child : in->child) rt_free_octtree(c, child);
    KiFreeListDeallocate(c->interiors, in);
    kv_rt_uncharge(c, KV_RT_CHARGE_INTERIOR);
    return;
  }
  rt_dereference_leaf(c, kv_rt_leaf(node));
}

KtStatus kv_rt_create_octtree(KtRayTraceContext *c) noexcept {
  KtPrimRef list = c->shared ? c->shared->render_list : nullptr;
  if (!kv_rt_charge(c, KV_RT_CHARGE_LEAF)) return KI_STATUS_NO_MEMORY;
  KvRtLeaf *root = new_leaf(c);
  if (!root) {
    kv_rt_uncharge(c, KV_RT_CHARGE_LEAF);
    return KI_STATUS_NO_MEMORY;
  }
  c->entry_count = 0;
  c->records = nullptr;
  c->record_count = 0;
  const KtNat32 count = rt_count_prims_in_prim_list(list);
  if (count) {
    c->records = static_cast<KtRayTracePrimRecord *>(KiAllocate(count * sizeof(KtRayTracePrimRecord)));
    if (!c->records) {
      rt_dereference_leaf(c, root);
      return KI_STATUS_NO_MEMORY;
    }
  }
  KtFloat scene[6] = {0, 0, 0, 0, 0, 0};
  bool scene_known = list && !KI_FAILED(KiBoundsGet(scene)) && kv_rt_finite(scene, 6);
  c->keepable = 1;
  c->built_controls[0] = c->depth_control, c->built_controls[1] = c->leaf_limit, c->built_controls[2] = c->budget_control;
  c->built_scene_known = scene_known;
  std::memcpy(c->built_scene, scene, sizeof scene);
  KtFloat running[6];
  for (int a = 0; a < 3; ++a) running[2 * a] = scene[2 * a + 1], running[2 * a + 1] = scene[2 * a];
  bool any_bounds = false;
  KtStatus status = 0;
  kv_rt_each_reference(list, [&](KtPrim p) {
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    if (KI_PRIM_KIND(flags) == KI_PRIM_KIND_GROUP) return true;
    KtRayTracePrimRecord &r = c->records[c->record_count++];
    r = KtRayTracePrimRecord{p,  KiPrimitiveGetTag(p), {0, 0, 0, 0, 0, 0}, 0, nullptr, {0, 0, 0, 0}, -1, flags, 0,
                             KiPrimitiveGetContents(p), 0};
    KtFloat b[6];
    const bool bounded = kv_rt_prim_bounds(p, b) && kv_rt_finite(b, 6);  // else never converted to cells
    if (bounded) {
      r.bounded = 1;
      std::memcpy(r.bounds, b, sizeof b);
      r.diagonal = KtFloat(std::sqrt(double(b[1] - b[0]) * (b[1] - b[0]) + double(b[3] - b[2]) * (b[3] - b[2]) +
                                     double(b[5] - b[4]) * (b[5] - b[4])));
    }
    if (flags & KI_PRIM_FLAG_BACKDROP) {
      KtPrimRef expansion = nullptr;
      const KtStatus s = kv_rt_expand_prim_geom(p, &expansion, c);
      if (s && s != KI_STATUS_FAIL) c->keepable = 0;
      if (!KI_FAILED(s) && expansion && update_environment(expansion, c, &r, &c->backdrop)) status = KI_STATUS_NO_MEMORY;
      kv_rt_expansion_free(expansion, c);
      return !status;
    }
    if (!bounded) return true;  // nothing to place: never hit
    r.state = 0;
    if (!scene_known) {
      for (int a = 0; a < 3; ++a) {
        if (!any_bounds || b[2 * a] < scene[2 * a]) scene[2 * a] = b[2 * a];
        if (!any_bounds || b[2 * a + 1] > scene[2 * a + 1]) scene[2 * a + 1] = b[2 * a + 1];
      }
    }
    if (!any_bounds && !scene_known)
      for (int a = 0; a < 3; ++a) running[2 * a] = b[2 * a], running[2 * a + 1] = b[2 * a + 1];
    any_bounds = true;
    for (int a = 0; a < 3; ++a) {
      running[2 * a] = std::fmin(running[2 * a], b[2 * a]);
      running[2 * a + 1] = std::fmax(running[2 * a + 1], b[2 * a + 1]);
    }
    auto *n = static_cast<KvRtPending *>(KiFreeListAllocate(c->pendings));
    if (!n) {
      status = KI_STATUS_NO_MEMORY;
      return false;
    }
    *n = KvRtPending{&r, root->head};
    root->head = n;
    ++root->pending;
    return true;
  });
  if (status) {
    rt_dereference_leaf(c, root);
    return status;
  }
  KtFloat box[6];
  for (int a = 0; a < 3; ++a) {
    KtFloat lo = std::fmax(running[2 * a], scene[2 * a]), hi = std::fmin(running[2 * a + 1], scene[2 * a + 1]);
    if (lo > hi) std::swap(lo, hi);
    box[2 * a] = lo, box[2 * a + 1] = hi;
  }
  if (!kv_rt_charge(c, KV_RT_CHARGE_PENDING * size_t(root->pending))) {
    rt_dereference_leaf(c, root);
    return KI_STATUS_NO_MEMORY;
  }
  if (!root->pending && !root->count) {
    rt_dereference_leaf(c, root);
    return kv_rt_global_status(c);
  }
  const KtNat32 depth = kv_rt_depth(c);
  c->depth_used = depth;
  c->grid = 1u << depth;
  const KtDouble N = c->grid;
  for (int a = 0; a < 3; ++a) {
    const KtDouble extent = KtDouble(box[2 * a + 1]) - box[2 * a];
    const KtDouble pad = extent <= 1 ? 1e-4 : extent * 1e-4;
    const KtDouble E = (box[2 * a + 1] + pad) - (box[2 * a] - pad);
    c->lower[a] = box[2 * a] - pad - (0.5 / N) * E;
    c->upper[a] = box[2 * a + 1] + pad + (0.5 / N) * E;
    KtDouble size = c->upper[a] - c->lower[a];
    if (size < 1e-6) size = 1e-6;
    c->inv_size[a] = 1.0 / size;
  }
  for (int a = 0; a < 3; ++a) {
    KiDeallocate(c->split[a]);
    c->split[a] = static_cast<KtFloat *>(KiAllocate((size_t(c->grid) + 1) * sizeof(KtFloat)));
    if (!c->split[a]) {
      rt_dereference_leaf(c, root);
      return KI_STATUS_NO_MEMORY;
    }
    KtFloat *s = c->split[a];
    s[0] = KtFloat(c->lower[a]);
    s[c->grid] = KtFloat(c->upper[a]);
    rt_recursive_fill(s, 0, c->grid);
  }
  c->root = kv_rt_node(root);
  return kv_rt_global_status(c);
}

KtStatus kv_rt_release_octtree(KtRayTraceContext *c) noexcept {
  c->passed_count = 0;  // its entries go with the pages
  if (c->root) rt_free_octtree(c, c->root);
  c->root = nullptr;
  if (c->pages)
    for (KtNat32 i = 0; i < c->page_count; ++i) free_page(c->pages[i]);
  KiDeallocate(c->pages);
  c->pages = nullptr;
  c->entry_count = c->entry_capacity = c->page_count = 0;
  KiDeallocate(c->records);
  c->records = nullptr;
  c->record_count = 0;
  KiDeallocate(c->scratch);
  c->scratch = nullptr;
  c->scratch_capacity = 0;
  KiDeallocate(c->backdrop.data);  // its entries are gone with the pages
  c->backdrop = KvRtIndices{};
  for (KtFreeList l : {c->interiors, c->leaves, c->pendings})
    if (l) KiFreeListPurge(l);
  return 0;
}

void kv_rt_destroy_octtree(KtRayTraceContext *c) noexcept {
  kv_rt_release_octtree(c);
  for (KtFloat *&s : c->split) {
    KiDeallocate(s);
    s = nullptr;
  }
  c->memory = c->copies = 0;
}
