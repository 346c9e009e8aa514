/*
** The per-layout offsets cache and the preparation of a primitive's layout
** for intersection. The cache is a chain of blocks of five records that
** never move (callers keep a record while they look up others); records
** are found by their layout in creation order. A reset forgets the
** records and keeps the blocks. Module-wide and unlocked: one operation
** at a time.
*/
#include <iterator>

#include "geometry/geomops/utils/utils_private.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

// Record i sits i / 5 blocks along the chain, at place i % 5: i = 12 follows two links and takes
// records[2]. The block must already exist, as the walk does not test for the end of the chain.
KtGeomOffsets *record_at(KtGeopsVars &v, KtNat32 i) noexcept {
  KvGoOffsetsBlock *b = v.offset_blocks;
  for (KtNat32 k = i / kKvGoOffsetsBlock; k-- > 0;) b = b->next;
  return &b->records[i % kKvGoOffsetsBlock];
}

// Offsets are stored as found, negative for a property the layout lacks, so users of a record test
// for >= 0 before reading through it.
void fill(KtGeomOffsets &r, KtContents c) noexcept {
  r.contents = c;
  r.bounds = KiContentsFindOffset(c, KI_PROP_PRIM_BOUNDS);
  r.edge_ring = KiContentsFindOffset(c, KI_PROP_PRIM_EDGES);
  r.poly_ring = KiContentsFindOffset(c, KI_PROP_PRIM_POLYS);
  r.vert_ring = KiContentsFindOffset(c, KI_PROP_PRIM_VERTS);
  r.poly_edge = KiContentsFindOffset(c, KI_PROP_POLY_EDGES);
  r.poly_corners = KiContentsFindOffset(c, KI_PROP_POLY_VREFS);
  r.poly_plane = KiContentsFindOffset(c, KI_PROP_POLY_PLANE);
  r.poly_area = KiContentsFindOffset(c, kKvGoPolygonArea);
  r.poly_flags = KiContentsFindOffset(c, KI_PROP_POLY_FLAGS);
  r.poly_next = KiContentsFindOffset(c, KI_PROP_POLY_NEXT);
  r.poly_loops = KiContentsFindOffset(c, kKvGoPolygonLoops);
  r.edge_next = KiContentsFindOffset(c, KI_PROP_EDGE_NEXT);
  r.edge_flags = KiContentsFindOffset(c, KI_PROP_EDGE_FLAGS);
  r.edge_vrefs = KiContentsFindOffset(c, KI_PROP_EDGE_VREFS);
  r.edge_polys = KiContentsFindOffset(c, KI_PROP_EDGE_POLYS);
  r.edge_wings = KiContentsFindOffset(c, KI_PROP_EDGE_EDGES);
  r.vert_position = KiContentsFindOffset(c, KI_PROP_VERT_WORLD);
  r.vert_next = KiContentsFindOffset(c, KI_PROP_VERT_NEXT);
  r.vert_covert = KiContentsFindOffset(c, KI_PROP_VERT_COVERT);
}

// Every polygon's loops pointer cleared (the layout now has one).
void clear_loops(KtPrim primitive, const KtGeomOffsets &o) noexcept {
  if (o.poly_loops < 0 || o.poly_next < 0) return;
  auto *first = static_cast<KtPoly>(kv_go_ring_head(primitive, KI_PROP_PRIM_POLYS));
  KtPoly p = first;
  while (p) {
    kv_go_set<void *>(p, o.poly_loops, nullptr);
    p = kv_go_get<KtPoly>(p, o.poly_next);
    // The polygon ring is circular: the walk ends on coming back to the first record, or at a null
    // link.
    if (p == first) break;
  }
}

// The kind is held in the low four bits of the flags; the rest are kept, so flags 0x123 with kind
// 4 become 0x124.
KtStatus set_kind(KtPrim primitive, KtNat32 kind) noexcept {
  return KiPrimitiveSetFlags(primitive, (KiPrimitiveGetFlags(primitive) & ~0xFu) | kind);
}

}  // namespace

// The property's cell points at the stored head, not at the first record, hence the copy out of
// c.value.ptr. A null primitive, a failed read and a cell without storage all give null, the same
// as an empty ring.
void *kv_go_ring_head(KtPrim primitive, KtNat32 id) noexcept {
  KtData c{};
  if (!primitive || KI_FAILED(KiPrimitiveGetProperty(primitive, id, &c)) || !c.value.ptr) return nullptr;
  void *head;
  std::memcpy(&head, c.value.ptr, sizeof head);
  return head;
}

KtStatus kv_go_set_ring_head(KtPrim primitive, KtNat32 id, void *head) noexcept {
  KtData c = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &head);
  return KiPrimitiveSetProperty(primitive, id, &c);
}

// A linear search by layout, which appends a record on a miss. The pointer returned stays good
// until the next reset; after that the same slots are filled again for whatever layouts come
// first.
extern "C" KtGeomOffsets *kv_go_get_offsets(KtPrim primitive) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !primitive) return nullptr;
  const KtContents c = KiPrimitiveGetContents(primitive);
  for (KtNat32 i = 0; i < v->offsets_count; ++i)
    if (KtGeomOffsets *r = record_at(*v, i); r->contents == c) return r;
  // A count that is a multiple of five means the blocks in use are full, or that none is in use
  // yet. At 5 the slot is the first block's next; at 0 it is the chain's head. After a reset the
  // slot already holds a block, which is used again without allocating.
  if (v->offsets_count % kKvGoOffsetsBlock == 0) {
    // Full: the next block of the chain, or a new one at its end.
    KvGoOffsetsBlock **slot = &v->offset_blocks;
    for (KtNat32 k = v->offsets_count / kKvGoOffsetsBlock; k-- > 0;) slot = &(*slot)->next;
    if (!*slot) {
      auto *b = static_cast<KvGoOffsetsBlock *>(KiAllocate(sizeof(KvGoOffsetsBlock)));
      if (!b) return nullptr;
      b->next = nullptr;
      *slot = b;
    }
  }
  // The count grows only once the block is there, so a failed allocation leaves the cache as it
  // was.
  KtGeomOffsets *r = record_at(*v, v->offsets_count++);
  fill(*r, c);
  return r;
}

void kv_go_reset_offsets() noexcept {
  if (KtGeopsVars *v = kv_go_vars()) v->offsets_count = 0;
}

void kv_go_free_offsets() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v) return;
  while (KvGoOffsetsBlock *b = v->offset_blocks) {
    // The chain moves on before the block is freed, since its next pointer cannot be read
    // afterwards.
    v->offset_blocks = b->next;
    KiDeallocate(b);
  }
  // The count has to fall with the chain: a later search would otherwise follow links that no
  // longer exist.
  v->offsets_count = 0;
}

// Turns the primitive into a mesh whose layout has all the working properties. One that has them
// already keeps its layout, edges and bounds and only has its loops pointers cleared.
extern "C" KtStatus kv_go_init_contents(KtPrim primitive) noexcept {
  if (!primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (const KtStatus s = set_kind(primitive, KI_PRIM_KIND_MESH)) return s;
  const KtContents c = KiPrimitiveGetContents(primitive);
  KtNat32 missing[std::size(kKvGoWorkingLayout)];
  KtNat32 n = 0;
  for (KtNat32 id : kKvGoWorkingLayout)
    if (KiContentsFindOffset(c, id) < 0) missing[n++] = id;
  if (n == 0) {
    const KtGeomOffsets *o = kv_go_get_offsets(primitive);
    if (!o) return KI_STATUS_FAIL;
    clear_loops(primitive, *o);
    return KI_STATUS_OK;
  }
  const KtContents wide = KiContentsUnion(c, n, missing);
  if (!wide) return KI_STATUS_FAIL;
  if (const KtStatus s = KiPrimitiveSetContents(primitive, wide); KI_FAILED(s)) return s;
  // Looked up after the layout was replaced: a record fetched earlier would describe the narrower
  // layout and give wrong offsets.
  const KtGeomOffsets *o = kv_go_get_offsets(primitive);
  if (!o) return KI_STATUS_FAIL;
  clear_loops(primitive, *o);
  // Reached whenever the layout was widened, even if the property missing was neither the edges
  // nor the bounds.
  if (const KtStatus s = KiPrimitiveResetProperty(primitive, KI_PROP_PRIM_EDGES)) return s;
  return KiPrimitiveResetProperty(primitive, KI_PROP_PRIM_BOUNDS);
}

// Adds room for the bounds alone; the kind and the other properties stay, and bounds already laid
// out are not reset.
extern "C" KtStatus kv_go_init_bounds_contents(KtPrim primitive) noexcept {
  if (!primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtContents c = KiPrimitiveGetContents(primitive);
  if (KiContentsFindOffset(c, KI_PROP_PRIM_BOUNDS) >= 0) return KI_STATUS_OK;
  const KtNat32 id = KI_PROP_PRIM_BOUNDS;
  const KtContents wide = KiContentsUnion(c, 1, &id);
  if (!wide) return KI_STATUS_FAIL;
  if (const KtStatus s = KiPrimitiveSetContents(primitive, wide); KI_FAILED(s)) return s;
  return KiPrimitiveResetProperty(primitive, KI_PROP_PRIM_BOUNDS);
}
