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
** afterwards exceeding it fails and the caster rebuilds once (budget.cpp,
** with each thread's entry stamps). A final leaf tested by a ray keeps
** copies of its entries' boxes after its record, so that reaching the
** leaf and its boxes is one stretch of memory; the copies count in the
** total but take only room the budget has spare, so they never make the
** octree's own records fail or the budget grow.
**
** A split is linear in its leaf: one sweep classifies every index against
** the eight children (asking for the entries a few indices ahead), a
** second bins the indices into the children's arrays, made at their size.
** Both sweeps run in chunks of 2048 indices; on a lent tree a large one
** offers its chunks to the threads waiting for its locks or its leaf (tree_locks.h),
** and since each chunk writes only its own part, the result is the one
** sweep's in order. An expansion enters and distributes its polygons the
** same way (enter.cpp).
**
** An expansion also takes its record's print (the polygons it entered),
** against which a kept octree is checked at the next render (kept.cpp).
**
** A context's own tree is changed by its thread alone. A borrowed tree
** (the frame thread's, lent to the frame's workers) is changed under its
** locks only (KvRtTree in the private header says which): a split or a
** box copy publishes the new node by a release
** store into its slot, an expansion appends only to leaves still listing
** a record as pending, and a leaf replaced while a reader may hold it is
** retired (its charges given back at once, its blocks freed at release).
** A leaf that is final with no pending record is settled: nothing
** changes it again, so readers test it without the lock.
*/
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "render/raytrace/core/octree/tree_locks.h"
#include "render/raytrace/core/raycore_private.h"

namespace {

KvRtLeaf *query_box(KvRtLeaf *leaf, const KtFloat box[6], KtRayTraceContext *c, const unsigned char *marks,
                    unsigned bit, KtNat32 marked) noexcept;

KvRtLeaf *new_leaf(KtRayTraceContext *c) noexcept {
  auto *leaf = static_cast<KvRtLeaf *>(KiFreeListAllocate(c->tree->leaves));
  if (leaf) *leaf = KvRtLeaf{0, 0, 0, 0, nullptr, nullptr};
  return leaf;
}

void free_pending_list(KtRayTraceContext *c, KvRtPending *p) noexcept {
  while (p) {
    KvRtPending *next = p->next;
    KiFreeListDeallocate(c->tree->pendings, p);
    p = next;
  }
}

KtInt32 magnitude(KtInt32 pending) noexcept { return pending < 0 ? -pending : pending; }

// A leaf record comes from the free list; once its boxes are copied it is
// one heap block, the record followed by the copies.
void free_leaf_record(KtRayTraceContext *c, KvRtLeaf *leaf) noexcept {
  if (!leaf->copied) {
    KiFreeListDeallocate(c->tree->leaves, leaf);
    return;
  }
  kv_rt_uncharge_copy(c, kv_rt_copy_bytes(KtNat32(leaf->copied)));
  KiDeallocate(kv_rt_leaf_frame(leaf)->block);
}

// A root whose pending records were never charged (the build stopped
// before their charge, or the charge was refused) gives them back bare,
// so that the leaf's own release uncharges only what was charged.
void drop_uncharged_pending(KtRayTraceContext *c, KvRtLeaf *root) noexcept {
  free_pending_list(c, root->head);
  root->head = nullptr;
  root->pending = 0;
}

// The leaf's memory and records back; charges too.
void rt_dereference_leaf(KtRayTraceContext *c, KvRtLeaf *leaf) noexcept {
  if (leaf == &c->tree->empty_leaf) return;
  assert(leaf->count >= 0 && leaf->copied >= 0);
  kv_rt_uncharge(c, KV_RT_CHARGE_LEAF + KV_RT_CHARGE_INDEX * size_t(leaf->count) +
                        KV_RT_CHARGE_PENDING * size_t(magnitude(leaf->pending)));
  KiDeallocate(leaf->indices);
  free_pending_list(c, leaf->head);
  free_leaf_record(c, leaf);
}

// Room for n more retired blocks: a replacement that could not retire
// what it replaces is not made.
bool retire_reserve(KtRayTraceContext *c, KtNat32 n) noexcept {
  if (!c->tree->concurrent) return true;
  KvRtRetired *r = c->retired;
  if (r && r->capacity - r->count >= n) return true;
  const KtNat32 capacity = std::max<KtNat32>(r ? 2 * r->capacity : 256, (r ? r->count : 0) + n);
  auto *grown = static_cast<KvRtRetired *>(
      KiReallocate(r, offsetof(KvRtRetired, block) + size_t(capacity) * sizeof(void *)));
  if (!grown) return false;
  if (!r) grown->next = nullptr, grown->count = 0;
  grown->capacity = capacity;
  c->retired = grown;
  return true;
}

// Takes one place retire_reserve made.
void retire(KtRayTraceContext *c, void *block, bool listed) noexcept {
  KvRtRetired *r = c->retired;
  assert(r && r->count < r->capacity && "retire_reserve first");
  if (block) r->block[r->count++] = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(block) | listed);
}

void free_retired_list(KvRtTree *t, KvRtRetired *r) noexcept {
  while (r) {
    for (KtNat32 i = 0; i < r->count; ++i) {
      const uintptr_t b = reinterpret_cast<uintptr_t>(r->block[i]);
      if (b & 1) KiFreeListDeallocate(t->leaves, reinterpret_cast<void *>(b & ~uintptr_t(1)));
      else KiDeallocate(reinterpret_cast<void *>(b));
    }
    KvRtRetired *next = r->next;
    KiDeallocate(r);
    r = next;
  }
}

// The thread's retired blocks to the tree it gives back (or releases).
void hand_retired(KtRayTraceContext *c) noexcept {
  KvRtRetired *r = c->retired;
  if (!r) return;
  c->retired = nullptr;
  KvRtTree *t = c->tree;
  if (t->locks) pthread_mutex_lock(&t->locks->charge);
  r->next = t->retired;
  t->retired = r;
  if (t->locks) pthread_mutex_unlock(&t->locks->charge);
}

// A leaf record replaced in its slot: freed, or retired in a borrowed tree
// (its copies' charge given back either way).
void drop_leaf_record(KtRayTraceContext *c, KvRtLeaf *leaf) noexcept {
  if (!c->tree->concurrent) return free_leaf_record(c, leaf);
  if (!leaf->copied) return retire(c, leaf, true);
  kv_rt_uncharge_copy(c, kv_rt_copy_bytes(KtNat32(leaf->copied)));
  retire(c, kv_rt_leaf_frame(leaf)->block, false);
}

// A split leaf: its charges back, its pending records freed (read under
// the lock only), its record and indices freed or retired.
void drop_leaf(KtRayTraceContext *c, KvRtLeaf *leaf) noexcept {
  if (!c->tree->concurrent) return rt_dereference_leaf(c, leaf);
  kv_rt_uncharge(c, KV_RT_CHARGE_LEAF + KV_RT_CHARGE_INDEX * size_t(leaf->count) +
                        KV_RT_CHARGE_PENDING * size_t(magnitude(leaf->pending)));
  free_pending_list(c, leaf->head);
  retire(c, leaf->indices, false);
  drop_leaf_record(c, leaf);
}

// Replaces the final leaf in the slot by a record carrying copies of its
// entries' boxes, when the budget has room spare; null leaves the leaf as
// it is (its tests then read the entries' boxes).
KvRtLeaf *copy_boxes(KtRayTraceContext *c, KvRtNode **slot, KvRtLeaf *leaf) noexcept {
  const KtNat32 count = KtNat32(leaf->count);
  const size_t bytes = kv_rt_copy_bytes(count);
  if (!count || !retire_reserve(c, 1)) return nullptr;
  if (!kv_rt_charge_copy(c, bytes)) return nullptr;
  void *block = KiAllocate(sizeof(KvRtLeaf) + bytes + 63);
  if (!block) {
    kv_rt_uncharge_copy(c, bytes);
    return nullptr;
  }
  auto *fresh = reinterpret_cast<KvRtLeaf *>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
  // field by field: the marker is the claim the record it replaces keeps, which waiting threads read
  *fresh = KvRtLeaf{KV_RT_LEAF_FREE, leaf->count, leaf->pending, leaf->copied, leaf->indices, leaf->head};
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
  drop_leaf_record(c, leaf);
  kv_rt_publish(*slot, kv_rt_node(fresh));
  return fresh;
}

bool strictly_contains(const KtFloat outer[6], const KtFloat inner[6]) noexcept {
  for (int a = 0; a < 3; ++a)
    if (!(outer[2 * a] < inner[2 * a] && outer[2 * a + 1] > inner[2 * a + 1])) return false;
  return true;
}

void free_page(KtRayTracePolyEntry *page) noexcept {
  void *block;
  std::memcpy(&block, reinterpret_cast<char *>(page) + KV_RT_PAGE_BYTES - sizeof block, sizeof block);
  KiDeallocate(block);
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
        if (s != KI_STATUS_FAIL) c->tree->keepable = 0;  // only a kind never expanded gives up for good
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
        for (int a = 0; a < 4; ++a) voxel[a] = c->tree->grid;
        slot = &c->tree->root;
      }
      r->state = -1;  // before the distribution, so no leaf takes it as pending again
      const KtStatus d = kv_rt_update_node(slot, flags, voxel, fresh.data, fresh.count, r, c);
      KiDeallocate(fresh.data);
      if (d) return KI_STATUS_NO_MEMORY;
    }
    leaf->pending += leaf->pending < 0 ? 1 : -1;  // before the head: a reader finding none reads the count
    kv_rt_publish(leaf->head, p->next);
    KiFreeListDeallocate(c->tree->pendings, p);
    kv_rt_uncharge(c, KV_RT_CHARGE_PENDING);
  }
  return 0;
}

// A split's two sweeps over its leaf's indices, in chunks that any
// thread may run: the first classifies each index against the eight
// children and counts each child's per chunk, the second (the counts made
// offsets) bins the chunk's indices into the children's arrays where the
// whole sweep in order would have put them.
struct SplitSweep {
  const KvRtChildBoxes *children;
  const KtNat32 *indices;
  KtNat32 count;
  unsigned char *marks;
  KtNat32 *counts;  // 8 a chunk
  KtNat32 *const *arrays;
  KtRayTraceContext *c;  // the splitting thread's: read only meanwhile
};

void mark_chunk(const void *arg, KtNat32 chunk) noexcept {
  const auto &s = *static_cast<const SplitSweep *>(arg);
  const KtNat32 first = chunk * KV_RT_SWEEP_CHUNK, end = std::min(s.count, first + KV_RT_SWEEP_CHUNK);
  KtNat32 counted[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (KtNat32 k = first; k < std::min(end, first + KV_RT_PREFETCH_AHEAD); ++k) kv_rt_prefetch_entry(s.c, s.indices[k]);
  for (KtNat32 k = first; k < end; ++k) {
    if (k + KV_RT_PREFETCH_AHEAD < end) kv_rt_prefetch_entry(s.c, s.indices[k + KV_RT_PREFETCH_AHEAD]);
    const unsigned m = kv_rt_box_classify_children(*s.children, s.indices[k], s.c);
    s.marks[k] = static_cast<unsigned char>(m);
    for (unsigned left = m; left; left &= left - 1) ++counted[__builtin_ctz(left)];
  }
  std::memcpy(s.counts + 8 * chunk, counted, sizeof counted);
}

void bin_chunk(const void *arg, KtNat32 chunk) noexcept {
  const auto &s = *static_cast<const SplitSweep *>(arg);
  const KtNat32 first = chunk * KV_RT_SWEEP_CHUNK, end = std::min(s.count, first + KV_RT_SWEEP_CHUNK);
  KtNat32 *fill[8];
  for (int i = 0; i < 8; ++i) fill[i] = s.arrays[i] ? s.arrays[i] + s.counts[8 * chunk + i] : nullptr;
  for (KtNat32 k = first; k < end; ++k)
    for (unsigned left = s.marks[k]; left; left &= left - 1) *fill[__builtin_ctz(left)]++ = s.indices[k];
}

// Splits the leaf in the cursor's slot. 1 split, 0 the slot became empty, 2 out of memory.
int split(KtTraceRay *ray, KtSmartCursor *cursor, KvRtLeaf *leaf) noexcept {
  KtRayTraceContext *c = ray->context;
  if (!retire_reserve(c, 2)) return 2;
  if (!kv_rt_charge(c, KV_RT_CHARGE_INTERIOR)) return 2;
  auto *node = static_cast<KvRtInterior *>(KiFreeListAllocate(c->tree->interiors));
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
    kv_rt_child_voxel(voxel, i ^ ray->flags, v);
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
  const KtNat32 chunks = (count + KV_RT_SWEEP_CHUNK - 1) / KV_RT_SWEEP_CHUNK;
  const KtNat32 mark_words = (count + 3) / 4;
  unsigned char *marks = count && rt_update_poly_buffer_size(c, mark_words + 8 * chunks)
                             ? reinterpret_cast<unsigned char *>(c->scratch) : nullptr;
  KtNat32 marked[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  BusyMark busy(c->tree, chunks >= KV_RT_SHARED_CHUNKS, leaf);
  SplitSweep sweep{&children, leaf->indices, count, marks, c->scratch + mark_words, nullptr, c};
  if (marks) {
    kv_rt_share(c->tree, mark_chunk, &sweep, chunks);
    for (KtNat32 k = 0; k < chunks; ++k)  // each chunk's counts become its offsets in the children's arrays
      for (int i = 0; i < 8; ++i) {
        const KtNat32 n = sweep.counts[8 * k + i];
        sweep.counts[8 * k + i] = marked[i];
        marked[i] += n;
      }
  }
  bool any = false;
  for (int i = 0; i < 8; ++i) {
    KvRtLeaf *child = (leaf->count || leaf->head) ? query_box(leaf, child_box[i], c, marks, 1u << i, marked[i])
                                                  : &c->tree->empty_leaf;
    if (!child) {
      for (int j = 0; j < i; ++j) rt_dereference_leaf(c, kv_rt_leaf(node->child[j]));
      for (KvRtPending *p = leaf->head; p; p = p->next)
        if (p->record->home == node) p->record->home = nullptr;
      KiFreeListDeallocate(c->tree->interiors, node);
      kv_rt_uncharge(c, KV_RT_CHARGE_INTERIOR);
      return 2;
    }
    any = any || child != &c->tree->empty_leaf;
    node->child[i] = kv_rt_node(child);
  }
  if (marks) {
    KtNat32 *arrays[8];
    for (int i = 0; i < 8; ++i) arrays[i] = rt_isempty(c, node->child[i]) ? nullptr : kv_rt_leaf(node->child[i])->indices;
    for (int i = 0; i < 8; ++i)  // each child's array was made for the indices binned into it
      assert(marked[i] == 0 || (arrays[i] && KtNat32(kv_rt_leaf(node->child[i])->count) == marked[i]));
    sweep.arrays = arrays;
    kv_rt_share(c->tree, bin_chunk, &sweep, chunks);
  }
  for (KvRtPending *p = leaf->head; p; p = p->next)
    if (!any && p->record->home == node) p->record->home = nullptr;
  if (!any) {
    KiFreeListDeallocate(c->tree->interiors, node);
    kv_rt_uncharge(c, KV_RT_CHARGE_INTERIOR);
    kv_rt_publish(*cursor->slot, kv_rt_node(&c->tree->empty_leaf));
  } else {
    kv_rt_publish(*cursor->slot, kv_rt_node(node));
  }
  drop_leaf(c, leaf);
  return any ? 1 : 0;
}

// Entry (i + j) / 2 is the mean of entries i and j, down to neighbours.
void rt_recursive_fill(KtFloat *s, KtNat32 i, KtNat32 j) noexcept {
  if (j - i < 2) return;
  const KtNat32 m = (i + j) / 2;
  s[m] = (s[i] + s[j]) / 2;
  rt_recursive_fill(s, i, m);
  rt_recursive_fill(s, m, j);
}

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

// ---- scratch and leaf arrays ----

bool rt_update_poly_buffer_size(KtRayTraceContext *c, KtNat32 count) noexcept {
  if (count <= c->scratch_capacity) return true;
  auto *grown = static_cast<KtNat32 *>(KiReallocate(c->scratch, size_t(count) * sizeof(KtNat32)));
  if (!grown) return false;
  c->scratch = grown;
  c->scratch_capacity = count;
  return true;
}

KtNat32 *kv_rt_leaf_grow(KtRayTraceContext *c, KvRtLeaf *leaf, KtNat32 count) noexcept {
  assert(count && leaf->count >= 0 && count <= KtNat32(INT32_MAX - leaf->count) && "a leaf's count stays a positive 32-bit word");
  if (!kv_rt_charge(c, KV_RT_CHARGE_INDEX * count)) return nullptr;
  auto *grown = static_cast<KtNat32 *>(KiReallocate(leaf->indices, (size_t(leaf->count) + count) * sizeof(KtNat32)));
  if (!grown) {
    kv_rt_uncharge(c, KV_RT_CHARGE_INDEX * count);
    return nullptr;
  }
  leaf->indices = grown;
  return grown + leaf->count;
}

KtStatus kv_rt_reset_render_list(KtPrimRef list) noexcept {
  KtStatus resets = 0;
  kv_rt_each_reference(list, [&](KtPrim p) {
    if (KI_PRIM_KIND(KiPrimitiveGetFlags(p)) != KI_PRIM_KIND_GROUP) kv_rt_reset_primitive(p, &resets);
    return true;
  });
  return resets;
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
  auto *locks = static_cast<KvRtTreeLocks *>(KiAllocate(sizeof(KvRtTreeLocks)));
  if (!locks) return KI_STATUS_NO_MEMORY;
  for (KvRtTreeLocks::Readers &r : locks->readers) r.count = 0;
  locks->writer = 0;  // set, it stops new readers: an expansion waits for the splits under way, not later ones
  // The budget's growth is short: a thread waiting for it spins a while
  // before it sleeps.
  pthread_mutexattr_t spin;
  pthread_mutexattr_init(&spin);
  pthread_mutexattr_settype(&spin, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&locks->charge, &spin);
  pthread_mutexattr_destroy(&spin);
  for (KvRtTreeLocks::Offer &o : locks->offers) o.job = nullptr, o.helping = 0;
  locks->busy = 0;
  locks->posted = 0;
  locks->sleeping = 0;
  c->tree->locks = locks;
  c->tree->interiors = KiFreeListCreate(KI_FREE_LIST_RAY_CORE_INTERIOR, sizeof(KvRtInterior));
  c->tree->leaves = KiFreeListCreate(KI_FREE_LIST_RAY_CORE_LEAF, sizeof(KvRtLeaf));
  c->tree->pendings = KiFreeListCreate(KI_FREE_LIST_RAY_CORE_PENDING, sizeof(KvRtPending));
  if (!c->tree->interiors || !c->tree->leaves || !c->tree->pendings) return KI_STATUS_NO_MEMORY;
  for (KtFreeList l : {c->tree->interiors, c->tree->leaves, c->tree->pendings}) KiFreeListThreadSafetySet(l, 1);  // one thread's own
  return 0;
}

void kv_rt_octree_lists_destroy(KtRayTraceContext *c) noexcept {
  if (KvRtTreeLocks *locks = c->own.locks) {
    pthread_mutex_destroy(&locks->charge);
    KiDeallocate(locks);
  }
  c->own.locks = nullptr;
  for (KtFreeList *l : {&c->own.interiors, &c->own.leaves, &c->own.pendings}) {
    if (*l) KiFreeListDestroy(*l);
    *l = nullptr;
  }
}

// ---- voxels ----

void rt_find_voxel_box(const KtRayTraceContext *c, const int64_t voxel[4], KtInt32 flags, KtFloat box[6]) noexcept {
  const int64_t n = c->tree->grid, size = voxel[3];
  for (int a = 0; a < 3; ++a) {
    const int64_t x = voxel[a];
    if (flags & (1 << a)) {
      box[2 * a] = c->tree->split[a][x - size];
      box[2 * a + 1] = c->tree->split[a][x];
    } else {
      box[2 * a] = c->tree->split[a][n - x];
      box[2 * a + 1] = c->tree->split[a][n - x + size];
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
    auto *n = static_cast<KvRtPending *>(KiFreeListAllocate(c->tree->pendings));
    if (!n) return fail();
    *n = KvRtPending{r, head};
    head = n;
    ++pending;
    if (strictly_contains(r->bounds, box)) ++containing;
  }
  if (!kept && !pending) return &c->tree->empty_leaf;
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

namespace {

int test_leaf(KtTraceRay *ray, const KvRtLeaf *leaf, const KvRtLeaf *copied, int *hits) noexcept {
  if (!kv_rt_stamps_cover(ray->context)) return 2;
  *hits = copied ? rt_query_polygons_ray_copies(ray, copied)
                 : rt_query_polygons_ray(ray, leaf->indices, KtNat32(leaf->count));
  return 0;
}

}  // namespace

namespace {
// A line of its own: the words beside it are read by every ray.
struct alignas(64) RefinementSum {
  std::atomic<uint64_t> sum{0};
};
RefinementSum g_refinements;
}  // namespace

void kv_rt_sum_refinements(KtRayTraceContext *c) noexcept {
  if (c->refinements) g_refinements.sum.fetch_add(c->refinements, std::memory_order_relaxed);
  c->refinements = 0;
}
uint64_t kv_rt_refinements() noexcept { return g_refinements.sum.load(std::memory_order_relaxed); }

int kv_rt_leaf_visit(KtTraceRay *ray, KtSmartCursor *cursor, int *hits) noexcept {
  KtRayTraceContext *c = ray->context;
  *hits = 0;
  auto *leaf = kv_rt_leaf(kv_rt_load(*cursor->slot));
  if (leaf == &c->tree->empty_leaf) return 0;
  if (kv_rt_leaf_settled(c, leaf, cursor->size) && leaf->copied == leaf->count)
    return test_leaf(ray, leaf, leaf->copied ? leaf : nullptr, hits);
  // A split or a box copy shares the tree with the others and claims its
  // leaf; an expansion has the tree alone. Under either, nothing else
  // changes this slot's leaf.
  for (bool alone = false;; alone = true) {
    ChangeLock held(c->tree, alone, c);
    BusyMark busy(c->tree, alone);  // an expansion's distribution and the splits after it are large
    LeafClaim claim(c->tree);
    for (;;) {
      leaf = kv_rt_leaf(kv_rt_load(*cursor->slot));  // another thread may have changed it meanwhile
      if (kv_rt_marker(kv_rt_node(leaf)) < 0) return 1;
      if (leaf == &c->tree->empty_leaf) return 0;
      if (alone || claim.take(leaf, *cursor->slot)) break;
    }
    if (kv_rt_leaf_final(c, leaf, cursor->size) && leaf->head) {
      if (!alone) continue;
      kv_rt_count_refinement(c);
      if (expand_pending(ray, leaf)) return 2;
      leaf = kv_rt_leaf(*cursor->slot);
    }
    if (kv_rt_leaf_final(c, leaf, cursor->size)) {  // final after its expansions
      const bool settled = !leaf->head;
      const bool current = leaf->copied && leaf->copied == leaf->count;
      if (!current) kv_rt_count_refinement(c);
      const KvRtLeaf *copied = current ? leaf : copy_boxes(c, cursor->slot, leaf);
      if (settled) claim.release(), held.release();  // nothing changes it while it is tested
      return test_leaf(ray, leaf, copied, hits);
    }
    kv_rt_count_refinement(c);
    const int s = split(ray, cursor, leaf);
    return s == 1 ? 1 : s == 2 ? 2 : 0;
  }
}


// ---- build and release ----

void rt_free_octtree(KtRayTraceContext *c, KvRtNode *node) noexcept {
  if (!node || node == kv_rt_node(&c->tree->empty_leaf)) return;
  if (kv_rt_marker(node) < 0) {
    auto *in = kv_rt_interior(node);
    for (KvRtNode *child : in->child) rt_free_octtree(c, child);
    KiFreeListDeallocate(c->tree->interiors, in);
    kv_rt_uncharge(c, KV_RT_CHARGE_INTERIOR);
    return;
  }
  rt_dereference_leaf(c, kv_rt_leaf(node));
}

bool kv_rt_record_bounds(KtRayTracePrimRecord *r) noexcept {
  KtFloat b[6];
  r->bounded = kv_rt_prim_bounds(r->primitive, b) && kv_rt_finite(b, 6);
  if (!r->bounded) return false;
  std::memcpy(r->bounds, b, sizeof b);
  r->diagonal = KtFloat(std::sqrt(double(b[1] - b[0]) * (b[1] - b[0]) + double(b[3] - b[2]) * (b[3] - b[2]) +
                                  double(b[5] - b[4]) * (b[5] - b[4])));
  return true;
}

KtStatus kv_rt_create_octtree(KtRayTraceContext *c) noexcept {
  KtPrimRef list = c->shared ? c->shared->render_list : nullptr;
  kv_rt_count_refinement(c);
  if (!kv_rt_charge(c, KV_RT_CHARGE_LEAF)) return KI_STATUS_NO_MEMORY;
  KvRtLeaf *root = new_leaf(c);
  if (!root) {
    kv_rt_uncharge(c, KV_RT_CHARGE_LEAF);
    return KI_STATUS_NO_MEMORY;
  }
  c->tree->entry_count = 0;
  c->tree->records = nullptr;
  c->tree->record_count = 0;
  const KtNat32 count = rt_count_prims_in_prim_list(list);
  if (count) {
    c->tree->records = static_cast<KtRayTracePrimRecord *>(KiAllocate(count * sizeof(KtRayTracePrimRecord)));
    if (!c->tree->records) {
      rt_dereference_leaf(c, root);
      return KI_STATUS_NO_MEMORY;
    }
  }
  KtFloat scene[6] = {0, 0, 0, 0, 0, 0};
  bool scene_known = list && !KI_FAILED(KiBoundsGet(scene)) && kv_rt_finite(scene, 6);
  c->tree->keepable = 1;
  c->tree->built_controls[0] = c->depth_control, c->tree->built_controls[1] = c->leaf_limit, c->tree->built_controls[2] = c->budget_control;
  c->tree->built_scene_known = scene_known;
  std::memcpy(c->tree->built_scene, scene, sizeof scene);
  KtFloat running[6];
  for (int a = 0; a < 3; ++a) running[2 * a] = scene[2 * a + 1], running[2 * a + 1] = scene[2 * a];
  bool any_bounds = false;
  KtStatus status = 0;
  kv_rt_each_reference(list, [&](KtPrim p) {
    const KtNat32 flags = KiPrimitiveGetFlags(p);
    if (KI_PRIM_KIND(flags) == KI_PRIM_KIND_GROUP) return true;
    KtRayTracePrimRecord &r = c->tree->records[c->tree->record_count++];
    r = KtRayTracePrimRecord{p,  KiPrimitiveGetTag(p), {0, 0, 0, 0, 0, 0}, 0, nullptr, {0, 0, 0, 0}, -1, flags, 0,
                             KiPrimitiveGetContents(p), 0, 0};
    const bool bounded = kv_rt_record_bounds(&r);  // else never converted to cells
    const KtFloat *b = r.bounds;
    if (flags & KI_PRIM_FLAG_BACKDROP) {
      KtPrimRef expansion = nullptr;
      const KtStatus s = kv_rt_expand_prim_geom(p, &expansion, c);
      if (s && s != KI_STATUS_FAIL) c->tree->keepable = 0;
      if (!KI_FAILED(s) && expansion && update_environment(expansion, c, &r, &c->tree->backdrop)) status = KI_STATUS_NO_MEMORY;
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
    auto *n = static_cast<KvRtPending *>(KiFreeListAllocate(c->tree->pendings));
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
    drop_uncharged_pending(c, root);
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
    drop_uncharged_pending(c, root);
    rt_dereference_leaf(c, root);
    return KI_STATUS_NO_MEMORY;
  }
  if (!root->pending && !root->count) {
    rt_dereference_leaf(c, root);
    return kv_rt_global_status(c);
  }
  const KtNat32 depth = kv_rt_depth(c);
  c->tree->depth_used = depth;
  c->tree->grid = 1u << depth;
  const KtDouble N = c->tree->grid;
  for (int a = 0; a < 3; ++a) {
    const KtDouble extent = KtDouble(box[2 * a + 1]) - box[2 * a];
    const KtDouble pad = extent <= 1 ? 1e-4 : extent * 1e-4;
    const KtDouble E = (box[2 * a + 1] + pad) - (box[2 * a] - pad);
    c->tree->lower[a] = box[2 * a] - pad - (0.5 / N) * E;
    c->tree->upper[a] = box[2 * a + 1] + pad + (0.5 / N) * E;
    KtDouble size = c->tree->upper[a] - c->tree->lower[a];
    if (size < 1e-6) size = 1e-6;
    c->tree->inv_size[a] = 1.0 / size;
  }
  for (int a = 0; a < 3; ++a) {
    KiDeallocate(c->tree->split[a]);
    c->tree->split[a] = static_cast<KtFloat *>(KiAllocate((size_t(c->tree->grid) + 1) * sizeof(KtFloat)));
    if (!c->tree->split[a]) {
      rt_dereference_leaf(c, root);
      return KI_STATUS_NO_MEMORY;
    }
    KtFloat *s = c->tree->split[a];
    s[0] = KtFloat(c->tree->lower[a]);
    s[c->tree->grid] = KtFloat(c->tree->upper[a]);
    rt_recursive_fill(s, 0, c->tree->grid);
  }
  kv_rt_publish(c->tree->root, kv_rt_node(root));
  return kv_rt_global_status(c);
}

void kv_rt_detach(KtRayTraceContext *c) noexcept {
  if (c->tree == &c->own) return;
  hand_retired(c);
  std::atomic_ref<KtInt32>(c->tree->users).fetch_sub(1, std::memory_order_acq_rel);
  c->tree = &c->own;
  kv_rt_stamps_free(c);  // for entries of another tree
  c->passed_count = 0;
}

KtStatus kv_rt_release_octtree(KtRayTraceContext *c) noexcept {
  kv_rt_detach(c);
  KvRtTree *t = c->tree;
  assert(!std::atomic_ref<KtInt32>(t->users).load() && "a tree is released when no worker borrows it");
  kv_rt_accel_release(t);  // before the pages its scene reads
  c->passed_count = 0;  // its entries go with the pages
  if (t->root) rt_free_octtree(c, t->root);
  t->root = nullptr;
  hand_retired(c);
  free_retired_list(t, t->retired);
  t->retired = nullptr;
  if (t->concurrent)
    for (KtFreeList l : {t->interiors, t->leaves, t->pendings})
      if (l) KiFreeListThreadSafetySet(l, 1);
  t->concurrent = 0;
  if (t->pages)
    for (KtNat32 i = 0; i < t->page_count; ++i) free_page(t->pages[i]);
  KiDeallocate(t->pages);
  t->pages = nullptr;
  t->entry_count = t->entry_capacity = t->page_count = 0;
  KiDeallocate(t->records);
  t->records = nullptr;
  t->record_count = 0;
  KiDeallocate(c->scratch);
  c->scratch = nullptr;
  c->scratch_capacity = 0;
  kv_rt_stamps_free(c);
  KiDeallocate(t->backdrop.data);  // its entries are gone with the pages
  t->backdrop = KvRtIndices{};
  for (KtFreeList l : {t->interiors, t->leaves, t->pendings})
    if (l) KiFreeListPurge(l);
  return 0;
}

void kv_rt_destroy_octtree(KtRayTraceContext *c) noexcept {
  kv_rt_release_octtree(c);
  for (KtFloat *&s : c->tree->split) {
    KiDeallocate(s);
    s = nullptr;
  }
  c->tree->memory = c->tree->copies = 0;
}

// ---- shared work ----

// A helper counts itself into a slot before it looks for the slot's job
// and out after it last touches it; the job's owner takes it off the slot
// and then waits for every chunk and for the slot's helpers to be out.
// Both sides' store then load are sequentially consistent, so a helper
// counted in after the owner looked sees the slot empty.
namespace {

KtNat32 run_chunks(KvRtJob *j) noexcept {
  KtNat32 ran = 0;
  for (KtNat32 k; (k = std::atomic_ref<KtNat32>(j->next).fetch_add(1, std::memory_order_relaxed)) < j->chunks; ++ran) {
    j->run(j->arg, k);
    std::atomic_ref<KtNat32>(j->done).fetch_add(1, std::memory_order_release);
  }
  return ran;
}

}  // namespace

bool kv_rt_help(KvRtTreeLocks *l) noexcept {
  bool ran = false;
  for (KvRtTreeLocks::Offer &o : l->offers) {
    if (!std::atomic_ref<KvRtJob *>(o.job).load(std::memory_order_relaxed)) continue;
    std::atomic_ref<KtInt32>(o.helping).fetch_add(1, std::memory_order_seq_cst);
    if (KvRtJob *j = std::atomic_ref<KvRtJob *>(o.job).load(std::memory_order_seq_cst)) ran = run_chunks(j) || ran;
    std::atomic_ref<KtInt32>(o.helping).fetch_sub(1, std::memory_order_release);
  }
  return ran;
}

bool kv_rt_sharing(const KvRtTree *t, KtNat32 chunks) noexcept {
  return chunks >= KV_RT_SHARED_CHUNKS && t->concurrent && t->locks &&
         std::atomic_ref<KtInt32>(const_cast<KtInt32 &>(t->users)).load(std::memory_order_relaxed) > 0;
}

void kv_rt_share(KvRtTree *t, void (*run)(const void *arg, KtNat32 chunk) noexcept, const void *arg,
                 KtNat32 chunks) noexcept {
  KvRtTreeLocks *l = t->locks;
  KvRtJob job{run, arg, chunks, 0, 0};
  KvRtTreeLocks::Offer *offer = nullptr;
  if (kv_rt_sharing(t, chunks))
    for (KvRtTreeLocks::Offer &o : l->offers) {
      KvRtJob *none = nullptr;
      if (std::atomic_ref<KvRtJob *>(o.job).compare_exchange_strong(none, &job, std::memory_order_seq_cst)) {
        offer = &o;
        kv_rt_post(l);  // the threads asleep for a large change's jobs
        break;
      }
    }
  if (!offer) {  // every slot taken (or nobody to help): the owner runs it alone
    for (KtNat32 k = 0; k < chunks; ++k) run(arg, k);
    return;
  }
  run_chunks(&job);
  std::atomic_ref<KvRtJob *>(offer->job).store(nullptr, std::memory_order_seq_cst);
  while (std::atomic_ref<KtNat32>(job.done).load(std::memory_order_acquire) < chunks) __builtin_ia32_pause();
  while (std::atomic_ref<KtInt32>(offer->helping).load(std::memory_order_seq_cst)) __builtin_ia32_pause();
}

// ---- the thread's stamps ----

bool kv_rt_lend(KvRtTree *t) noexcept {
  if (t->concurrent) return true;  // lent already: its first borrower waits for no split (lock 3 is held)
  ChangeLock held(t, true);
  for (KtFreeList l : {t->interiors, t->leaves, t->pendings})
    if (l) KiFreeListThreadSafetySet(l, 0);  // splits on several threads take blocks at once
  t->concurrent = 1;  // from now on what a reader may hold is retired, not freed
  return true;
}

