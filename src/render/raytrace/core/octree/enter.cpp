/*
** An expansion entering its polygons into the octree: the entries and
** indices of a record's primitives (update_environment), and their
** distribution from the record's home to the leaves their boxes meet
** (kv_rt_update_node).
**
** The first expansion of a large mesh is the start of every cold frame,
** and on a lent tree every other worker waits for it: so both steps run
** in chunks that the waiting threads take (tree_locks.h). Entering walks
** a primitive's ring links once for each chunk's first polygon (chunks of
** KV_RT_ENTRY_CHUNK positions), then sweeps the chunks twice: the first
** counts the polygons each chunk enters, the counts become each
** chunk's first entry number, the second fills the entries and indices
** and prints each chunk (the record's print joins the chunks' in ring
** order, as kv_rt_print_join says). A distribution classifies each index
** against the leaf's box and counts each chunk's meeting ones, the counts
** become offsets in the leaf's grown array, and a second sweep copies
** them there. Each chunk writes only its own part, so entry numbers,
** index order, prints and charges are the one sweep's in order, whoever
** runs which chunk. On one thread (or a small job) entering is a single
** sweep.
**
** Called by the expanding thread under the tree's lock held alone (or at
** the build, for the backdrop list); the chunks read its context only.
*/
#include <atomic>
#include <cstring>

#include "ki/memory.h"
#include "render/raytrace/core/octree/tree_locks.h"
#include "render/raytrace/core/raycore_private.h"

namespace {

bool grow_entries(KtRayTraceContext *c, KtNat32 more) noexcept {
  if (more > KV_RT_MAX_ENTRIES - c->tree->entry_count) return false;
  const KtNat32 wanted = c->tree->entry_count + more;
  if (!c->tree->pages) {
    c->tree->pages = static_cast<KtRayTracePolyEntry **>(KiAllocate(KV_RT_PAGE_TABLE * sizeof(KtRayTracePolyEntry *)));
    if (!c->tree->pages) return false;
    std::memset(c->tree->pages, 0, KV_RT_PAGE_TABLE * sizeof(KtRayTracePolyEntry *));
  }
  while (c->tree->page_count <= (wanted >> 15)) {
    if (c->tree->page_count >= KV_RT_PAGE_TABLE) return false;
    void *block = KiAllocate(KV_RT_PAGE_BYTES + 63);
    if (!block) return false;
    auto *page = reinterpret_cast<KtRayTracePolyEntry *>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
    std::memcpy(reinterpret_cast<char *>(page) + KV_RT_PAGE_BYTES - sizeof block, &block, sizeof block);
    c->tree->pages[c->tree->page_count++] = page;
    c->tree->entry_capacity += KV_RT_PAGE_ENTRIES;
  }
  return true;
}

// One primitive's ring in chunks: start[k] is the polygon at position
// k KV_RT_ENTRY_CHUNK; entered[k] the polygons chunk k enters, then its
// first entry number; print[k] its print from the seed.
struct EntrySweep {
  KtRayTraceContext *c;  // the expanding thread's, its layout current for the primitive: read only meanwhile
  KvRtRing ring;
  KtRayTracePrimRecord *record;
  const KtPoly *start;
  KtNat32 *entered;
  uint64_t *print;
  KtNat32 *indices;  // the expansion's index of entry number base
  KtNat32 base;
};

KtNat32 chunk_end(KtNat32 chunk, KtNat32 positions) noexcept {
  return std::min(positions, (chunk + 1) * KV_RT_ENTRY_CHUNK);
}

void count_chunk(const void *arg, KtNat32 chunk) noexcept {
  const auto &s = *static_cast<const EntrySweep *>(arg);
  KtNat32 n = 0;
  kv_rt_ring_walk(s.c, s.ring, s.start[chunk], chunk * KV_RT_ENTRY_CHUNK, chunk_end(chunk, s.ring.positions),
                  [&](KtPoly, KtNat32, KtNat32) { ++n; });
  s.entered[chunk] = n;
}

// Fills chunk k's entries, from polygon q (at the chunk's first position)
// and entry number first; answers the polygon after the chunk, the count
// it entered and its print.
KtPoly fill(const EntrySweep &s, KtPoly q, KtNat32 chunk, KtNat32 first, KtNat32 *entered, uint64_t *print) noexcept {
  KtNat32 n = first;
  uint64_t h = KV_RT_PRINT_SEED;
  const KtPrim p = s.ring.primitive;
  const KtPoly after = kv_rt_ring_walk(s.c, s.ring, q, chunk * KV_RT_ENTRY_CHUNK, chunk_end(chunk, s.ring.positions),
                                       [&](KtPoly polygon, KtNat32 k, KtNat32) {
                                         kv_rt_entry_fill(s.c, n, polygon, p, s.record, k);
                                         s.indices[n - s.base] = (n << 3) | k;
                                         h = kv_rt_polygon_print(s.c, h, polygon, k);
                                         ++n;
                                       });
  *entered = n - first;
  *print = h;
  return after;
}

void fill_chunk(const void *arg, KtNat32 chunk) noexcept {
  const auto &s = *static_cast<const EntrySweep *>(arg);
  KtNat32 entered;
  fill(s, s.start[chunk], chunk, s.entered[chunk], &entered, &s.print[chunk]);
  s.entered[chunk] = entered;
}

// Enters primitive p's polygons from entry number next, taking print on
// over them; answers the next free entry number.
KtNat32 enter_primitive(KtRayTraceContext *c, KtPrim p, KtRayTracePrimRecord *record, KvRtIndices *indices,
                        KtNat32 next, uint64_t *print) noexcept {
  EntrySweep s{c, {}, record, nullptr, nullptr, nullptr, indices->data + indices->count, next};
  if (!kv_rt_ring(c, p, &s.ring)) return next;
  const KtNat32 chunks = (s.ring.positions + KV_RT_ENTRY_CHUNK - 1) / KV_RT_ENTRY_CHUNK;
  // Shared, the chunks' first polygons are found by one walk of the ring
  // links, and their records kept in the scratch words.
  const size_t words = size_t(chunks) * (sizeof(KtPoly) + sizeof(uint64_t) + sizeof(KtNat32)) / sizeof(KtNat32);
  if (kv_rt_sharing(c->tree, chunks) && rt_update_poly_buffer_size(c, KtNat32(words))) {
    auto *start = reinterpret_cast<KtPoly *>(c->scratch);
    s.start = start;
    s.print = reinterpret_cast<uint64_t *>(start + chunks);
    s.entered = reinterpret_cast<KtNat32 *>(s.print + chunks);
    KtNat32 at = 0;
    for (KtPoly q = s.ring.first; q && at < s.ring.positions; q = kv_rt_ring_next(c, s.ring, q), ++at)
      if (at % KV_RT_ENTRY_CHUNK == 0) start[at / KV_RT_ENTRY_CHUNK] = q;
    s.ring.positions = at;  // a ring shorter than its count ends there
    const KtNat32 used = (at + KV_RT_ENTRY_CHUNK - 1) / KV_RT_ENTRY_CHUNK;
    kv_rt_share(c->tree, count_chunk, &s, used);
    for (KtNat32 k = 0; k < used; ++k) {  // counts become first entry numbers
      const KtNat32 n = s.entered[k];
      s.entered[k] = next;
      next += n;
    }
    kv_rt_share(c->tree, fill_chunk, &s, used);  // first entry numbers become counts again
    for (KtNat32 k = 0; k < used; ++k)
      if (s.entered[k]) *print = kv_rt_print_join(*print, s.print[k]);
  } else {  // alone: one sweep, each chunk starting where the last ended
    KtPoly q = s.ring.first;
    for (KtNat32 k = 0; k < chunks && q; ++k) {
      KtNat32 entered;
      uint64_t part;
      q = fill(s, q, k, next, &entered, &part);
      if (entered) *print = kv_rt_print_join(*print, part);
      next += entered;
    }
  }
  indices->count += next - s.base;
  return next;
}

// A distribution's sweeps of its indices against a leaf's box, in chunks
// any thread may run: the first marks each index meeting the box and
// counts each chunk's, the second (the counts made offsets) copies the
// chunk's meeting indices to their place in out.
struct BoxSweep {
  const KtFloat *box;
  const KtNat32 *indices;
  KtNat32 count;
  unsigned char *meets;
  KtNat32 *kept;  // a chunk's count, then its offset in out
  KtNat32 *out;
  KtRayTraceContext *c;  // the expanding thread's: read only meanwhile
};

void box_chunk(const void *arg, KtNat32 chunk) noexcept {
  const auto &s = *static_cast<const BoxSweep *>(arg);
  const KtNat32 end = std::min(s.count, (chunk + 1) * KV_RT_SWEEP_CHUNK);
  KtNat32 kept = 0;
  for (KtNat32 i = chunk * KV_RT_SWEEP_CHUNK; i < end; ++i) {
    s.meets[i] = kv_rt_box_classify(s.box, s.indices[i], s.c) != 2;
    kept += s.meets[i];
  }
  s.kept[chunk] = kept;
}

void gather_chunk(const void *arg, KtNat32 chunk) noexcept {
  const auto &s = *static_cast<const BoxSweep *>(arg);
  const KtNat32 end = std::min(s.count, (chunk + 1) * KV_RT_SWEEP_CHUNK);
  KtNat32 *w = s.out + s.kept[chunk];
  for (KtNat32 i = chunk * KV_RT_SWEEP_CHUNK; i < end; ++i)
    if (s.meets[i]) *w++ = s.indices[i];
}

}  // namespace

KtStatus kv_rt_update_node(KvRtNode **slot, KtInt32 flags, const int64_t voxel[4], const KtNat32 *indices,
                           KtNat32 count, KtRayTracePrimRecord *record, KtRayTraceContext *c) noexcept {
  KvRtNode *node = *slot;
  if (node == kv_rt_node(&c->tree->empty_leaf) || !count) return 0;
  KtFloat box[6];
  rt_find_voxel_box(c, voxel, flags, box);
  if (rt_voxel_disjoint_bounding_box(box, record->bounds)) return 0;
  if (kv_rt_marker(node) < 0) {
    auto *in = kv_rt_interior(node);
    for (int i = 0; i < 8; ++i) {
      int64_t v[4];
      kv_rt_child_voxel(voxel, i ^ flags, v);
      if (const KtStatus s = kv_rt_update_node(&in->child[i], flags, v, indices, count, record, c)) return s;
    }
    return 0;
  }
  auto *leaf = kv_rt_leaf(node);
  const KtNat32 chunks = (count + KV_RT_SWEEP_CHUNK - 1) / KV_RT_SWEEP_CHUNK;
  const KtNat32 mark_words = (count + 3) / 4;
  if (chunks > UINT32_MAX - mark_words || !rt_update_poly_buffer_size(c, mark_words + chunks)) return KI_STATUS_NO_MEMORY;
  BoxSweep sweep{box, indices, count, reinterpret_cast<unsigned char *>(c->scratch), c->scratch + mark_words, nullptr, c};
  kv_rt_share(c->tree, box_chunk, &sweep, chunks);
  KtNat32 kept = 0;
  for (KtNat32 k = 0; k < chunks; ++k) {  // each chunk's count becomes its offset
    const KtNat32 n = sweep.kept[k];
    sweep.kept[k] = kept;
    kept += n;
  }
  if (!kept) return 0;
  sweep.out = kv_rt_leaf_grow(c, leaf, kept);
  if (!sweep.out) return KI_STATUS_NO_MEMORY;
  kv_rt_share(c->tree, gather_chunk, &sweep, chunks);
  leaf->count += static_cast<KtInt32>(kept);
  return 0;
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
  KtNat32 next = c->tree->entry_count;  // its only writer: the lock's holder
  kv_rt_each_reference(list, [&](KtPrim p) {
    next = enter_primitive(c, p, record, indices, next, &print);
    return true;
  });
  std::atomic_ref<KtNat32>(c->tree->entry_count).store(next, std::memory_order_release);
  record->print = print;
  return 0;
}
