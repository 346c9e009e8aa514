/*
** The polygonal builder: one polygon or mesh primitive made from a stream
** of calls (begin, vertices under the caller's keys, corners, polygon and
** loop brackets, edge flags, end) instead of arrays.
**
** Its state is the polygons module's builder record: one builder per
** process, not guarded, so one thread builds at a time (asserted in debug
** builds). Once a call fails the error count grows and every later call
** fails fast until the primitive is ended. Every record made is either on
** the primitive's rings, in the current corner ring or loop list, or
** destroyed where it was made, so discarding the builder frees everything.
**
** The key table starts at 1999 buckets and is rebuilt four times larger
** whenever it holds twice as many keys as buckets, so a million keyed
** vertices still find their key in a short chain.
*/
#include <cassert>
#include <cstring>

#include "geometry/poly/poly_private.h"
#include "ki/memory.h"

namespace {

constexpr KtNat32 kKeyBuckets = 1999;
constexpr KtNat32 kCovert = 1029;
constexpr KtNat32 kEdgeFlags = 770, kEdgeVrefs = 771;
constexpr KtNat32 kLayoutDecided = 0x4, kLayoutNormals = 0x2;
constexpr KtNat32 kCheckLoopPoint = 0x2, kCheckPolygonPoint = 0x4;
constexpr KtNat32 kOptionTolerate = 0x1, kOptionUnique = 0x2;
enum : KtNat32 { kIdle = 0, kOpen = 1, kInPolygon = 2, kInLoop = 3, kEdges = 7, kEdgesEnded = 8 };

using Builder = kv_pi_builder;

Builder *builder() noexcept { return kv_pi_module() ? &kv_pi_module()->builder : nullptr; }
bool tolerated() noexcept { return kv_pi_module()->options & kOptionTolerate; }
KtNat32 checks() noexcept { return kv_pi_module()->checks; }

// Counts an error unless the options tolerate it; whether one was counted.
bool refuse(Builder &b) noexcept {
  if (tolerated()) return false;
  ++b.errors;
  return true;
}

// The common prologue: false (with *status set) when the call may not run.
bool may_run(Builder *b, KtStatus *status) noexcept {
  *status = kKvPiErrorFail;
  if (!b) return false;
  assert(b->state == kIdle || b->owner == std::this_thread::get_id());
  if (b->errors) {
    ++b->errors;
    return false;
  }
  if (b->state == kIdle) {
    b->errors = 1;
    return false;
  }
  *status = KI_STATUS_OK;
  return true;
}

// The builder when the call may run, else null with *status set.
Builder *enter(KtStatus *status) noexcept {
  Builder *b = builder();
  return may_run(b, status) ? b : nullptr;
}

void *word(KtPrim p, KtNat32 id) noexcept {
  KtData c{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, id, &c)) || !c.value.ptr) return nullptr;
  return *static_cast<void **>(c.value.ptr);
}

void refresh_offsets(Builder &b) noexcept {
  b.world = KiContentsFindOffset(KiPrimitiveGetContents(b.primitive), KI_PROP_VERT_WORLD);
}

// The primitive's layout widened by ids; its status, 0x40000006 when no
// layout can be had.
KtStatus widen(Builder &b, KtNat32 count, const KtNat32 *ids) noexcept {
  KtContents c = KiContentsUnion(KiPrimitiveGetContents(b.primitive), count, ids);
  if (!c) return KI_STATUS_FATAL_NO_MEMORY;
  const KtStatus status = KiPrimitiveSetContents(b.primitive, c);
  refresh_offsets(b);
  return status;
}

// A primitive whose edges cannot all be had counts an error: it is not
// handed out with some of them missing.
void build_edges(Builder &b) noexcept {
  const KtNat32 ids[2] = {KI_PROP_PRIM_EDGES, KI_PROP_VERT_SCREEN};
  if (KI_FAILED(widen(b, 2, ids)) || KI_FAILED(KiPrimitiveResetProperty(b.primitive, KI_PROP_PRIM_EDGES))) ++b.errors;
}

// Whether every corner lies exactly where the next one does.
bool all_at_one_point(const Builder &b, KtVref ring) noexcept {
  if (b.world < 0) return false;
  KtVref c = ring;
  do {
    if (std::memcmp(kv_pi_world_of(b.world, c->vertex), kv_pi_world_of(b.world, c->next->vertex),
                    3 * sizeof(KtFloat)) != 0)
      return false;
    c = c->next;
  } while (c != ring);
  return true;
}

void drop_ring(Builder &b) noexcept {
  if (b.ring) KiVertexReferenceDestroy(b.primitive, b.ring, 0);
  b.ring = nullptr;
  b.corners = 0;
}

void drop_loops(Builder &b) noexcept {
  if (!b.loops) return;
  KtPolyLoop *l = b.loops;
  do {
    KiVertexReferenceDestroy(b.primitive, l->start, 0);
    l = l->next;
  } while (l != b.loops);
  kv_pi_loop_deallocate(b.loops);
  b.loops = nullptr;
}

void add_loop(Builder &b, KtPolyLoop *loop) noexcept {
  if (!b.loops) {
    b.loops = loop;
  } else {
    loop->next = b.loops->next;
    b.loops->next = loop;
  }
}

// A kept polygon joins the ring right after the first polygon made.
void link_polygon(Builder &b, KtPoly poly) noexcept {
  KtData to_self = kv_pi_pointer_cell(&poly);
  if (!b.first_polygon) {
    b.first_polygon = poly;
    KiPolygonSetProperty(b.primitive, poly, KI_PROP_POLY_NEXT, &to_self);
    KiPrimitiveSetProperty(b.primitive, KI_PROP_PRIM_POLYS, &to_self);
    return;
  }
  KtData c{};
  KiPolygonGetProperty(b.primitive, b.first_polygon, KI_PROP_POLY_NEXT, &c);
  KtPoly after = *static_cast<KtPoly *>(c.value.ptr);
  KtData to_after = kv_pi_pointer_cell(&after);
  KiPolygonSetProperty(b.primitive, poly, KI_PROP_POLY_NEXT, &to_after);
  KiPolygonSetProperty(b.primitive, b.first_polygon, KI_PROP_POLY_NEXT, &to_self);
}

// ---- add-corner functions, one per mode ----

KtStatus corner_to_ring(Builder &b, KtVert v) noexcept {
  KtVref node = KiVertexReferenceCreate(v);
  if (!node) {
    ++b.errors;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  b.ring = KiVertexReferenceAppend(b.ring, node);
  ++b.corners;
  return KI_STATUS_OK;
}

// One triangle or quad of a strip or triangles mode, corners in order.
KtStatus make_face(Builder &b, std::initializer_list<KtVert> corners) noexcept {
  KtVref ring = nullptr;
  KtPoly poly = nullptr;
  size_t made = 0;
  for (KtVert v : corners) {
    KtVref node = KiVertexReferenceCreate(v);
    if (!node) break;
    ring = KiVertexReferenceAppend(ring, node);
    ++made;
  }
  if (made == corners.size()) poly = KiPolygonCreate(b.primitive);
  if (!poly) {
    if (ring) KiVertexReferenceDestroy(b.primitive, ring, 0);
    ++b.errors;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  if ((checks() & kCheckPolygonPoint) && all_at_one_point(b, ring)) {
    KiVertexReferenceDestroy(b.primitive, ring, 0);
    KiPolygonDestroy(b.primitive, poly);
    refuse(b);
    return kKvPiErrorFail;
  }
  kv_pi_set_corners(b.primitive, poly, ring);
  if (!kv_pi_plane_found(b.primitive, poly)) {
    KiPolygonDestroy(b.primitive, poly);
    refuse(b);
    return kKvPiErrorFail;
  }
  link_polygon(b, poly);
  return KI_STATUS_OK;
}

KtStatus corner_triangles(Builder &b, KtVert v) noexcept {
  if (!b.strip[0]) return b.strip[0] = v, KI_STATUS_OK;
  if (!b.strip[1]) return b.strip[1] = v, KI_STATUS_OK;
  const KtStatus status = make_face(b, {b.strip[0], b.strip[1], v});
  b.strip[0] = b.strip[1] = nullptr;
  return status;
}

KtStatus corner_triangle_strip(Builder &b, KtVert v) noexcept {
  if (!b.strip[0]) return b.strip[0] = v, KI_STATUS_OK;
  if (!b.strip[1]) return b.strip[1] = v, KI_STATUS_OK;
  const KtStatus status = make_face(b, {b.strip[0], b.strip[1], v});
  b.strip[b.parity] = v;  // A after the odd-numbered triangles, B after the even
  b.parity ^= 1;
  return status;
}

KtStatus corner_quad_strip(Builder &b, KtVert v) noexcept {
  for (KtVert &held : b.strip)
    if (!held) return held = v, KI_STATUS_OK;
  KtVert a = b.strip[0], bb = b.strip[1], c = b.strip[2];
  const KtStatus status = b.parity ? make_face(b, {a, bb, v, c}) : make_face(b, {a, bb, c, v});
  b.strip[0] = b.parity ? c : v;
  b.strip[1] = b.parity ? v : c;
  b.strip[2] = nullptr;
  b.parity ^= 1;
  return status;
}

constexpr KtStatus (*kAddCorner[5])(Builder &, KtVert) noexcept = {
    corner_to_ring, corner_to_ring, corner_triangle_strip, corner_quad_strip, corner_triangles};

// The corner joins as the mode says, and the state follows.
KtStatus add_corner(Builder &b, KtVert v) noexcept {
  const KtStatus status = b.add_corner(b, v);
  if (b.state == kOpen) b.state = kInPolygon;
  if (b.state == kInPolygon && b.loops && b.mode == 0) b.state = kInLoop;
  return status;
}

// ---- loops and polygons ----

void reset_polygon(Builder &b) noexcept {
  drop_ring(b);
  drop_loops(b);
  b.state = kOpen;
}

KtStatus end_loop(Builder &b) noexcept {
  if (b.corners > 2 && !((checks() & kCheckLoopPoint) && all_at_one_point(b, b.ring))) {
    KtPolyLoop *loop = kv_pi_loop_allocate(b.primitive, b.ring);
    if (!loop) {
      ++b.errors;
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    if (kv_pi_loop_initialise(loop, b.world, b.normal) == KI_STATUS_OK) {
      add_loop(b, loop);
      b.ring = nullptr;
      b.corners = 0;
      b.state = kInPolygon;
      return KI_STATUS_OK;
    }
    kv_pi_loop_deallocate(loop);
  }
  refuse(b);
  drop_ring(b);
  b.state = kInPolygon;
  return kKvPiErrorFail;
}

// Abandons the polygon under construction: counted unless tolerated.
KtStatus abandon(Builder &b) noexcept {
  refuse(b);
  reset_polygon(b);
  return kKvPiErrorFail;
}

// Closes the polygon in progress; link puts it on the polygon ring (mode
// 0), edges builds the edges of merged holes (at the end of the section).
KtStatus pgonl_polygon_end(Builder &b, bool link, bool edges) noexcept {
  // Too few corners: a failure unless the polygon is made of loops, or
  // there is nothing left to close after earlier polygons.
  if (b.corners < 3 && (b.ring || !link || (!b.loops && !b.first_polygon))) return abandon(b);
  KtPoly poly = nullptr;
  {
    if (b.ring && all_at_one_point(b, b.ring) &&
        (b.loops ? (checks() & kCheckLoopPoint) : (checks() & kCheckPolygonPoint))) {
      if (refuse(b)) {
        reset_polygon(b);
        return kKvPiErrorFail;
      }
      drop_ring(b);
    }
  }
  if (b.ring || b.loops) {
    if (!(poly = KiPolygonCreate(b.primitive))) {
      ++b.errors;
      reset_polygon(b);
      return KI_STATUS_FATAL_NO_MEMORY;
    }
    bool kept = true;
    KtVref ring = nullptr;
    if (b.ring && !b.loops) {
      ring = b.ring;
      b.ring = nullptr;
    } else {
      if (b.ring) {
        KtPolyLoop *loop = kv_pi_loop_allocate(b.primitive, b.ring);
        if (!loop) {
          KiPolygonDestroy(b.primitive, poly);
          ++b.errors;
          reset_polygon(b);
          return KI_STATUS_FATAL_NO_MEMORY;
        }
        b.ring = nullptr;
        add_loop(b, loop);
        kept = kv_pi_loop_initialise(loop, b.world, b.normal) == KI_STATUS_OK;
      }
      if (kept && b.loops->next != b.loops) {
        b.holes_merged = 1;
        kept = kv_pi_loops_merge(&b.loops, b.world) == KI_STATUS_OK;
      }
      if (kept) {
        ring = b.loops->start;
        kv_pi_loop_deallocate(b.loops);
        b.loops = nullptr;
      }
    }
    if (kept) {
      kv_pi_set_corners(b.primitive, poly, ring);
      kept = kv_pi_plane_found(b.primitive, poly);
    }
    b.corners = 0;
    if (!kept) {
      KiPolygonDestroy(b.primitive, poly);  // with its corners, when it has them
      if (refuse(b)) {
        reset_polygon(b);
        return kKvPiErrorFail;
      }
    } else if (link) {
      link_polygon(b, poly);
      KtData to_poly = kv_pi_pointer_cell(&poly);
      KiPrimitiveSetProperty(b.primitive, KI_PROP_PRIM_POLYS, &to_poly);  // the newest heads the ring
    } else {
      b.first_polygon = poly;
      KtData to_poly = kv_pi_pointer_cell(&poly);
      KiPrimitiveSetProperty(b.primitive, KI_PROP_PRIM_POLYS, &to_poly);
      KiPolygonResetProperty(b.primitive, poly, KI_PROP_POLY_NEXT);
    }
  }
  if (edges && b.holes_merged) build_edges(b);
  reset_polygon(b);
  return KI_STATUS_OK;
}

// Ends the polygons; a primitive left without any is destroyed.
void pi_end_polygonal_section(Builder &b) noexcept {
  b.section = 0;
  if (!b.primitive) return;
  KtStatus status = KI_STATUS_OK;
  if (b.mode <= 1) status = pgonl_polygon_end(b, b.mode == 0, true);
  if ((KI_FAILED(status) && b.errors) || !b.first_polygon) {
    drop_ring(b);
    drop_loops(b);
    KiPrimitiveDestroy(b.primitive);
    b.primitive = nullptr;
  }
}

// Everything of the last build let go; the key table stays.
void discard(Builder &b) noexcept {
  drop_ring(b);
  drop_loops(b);
  if (b.primitive) KiPrimitiveDestroy(b.primitive);
  b.primitive = nullptr;
  KiDeallocate(b.ids);
  b.ids = nullptr;
  b.id_count = 0;
}

KtVert find(const Builder &b, void *key) noexcept {
  return key ? static_cast<KtVert>(KiHashTableExtractRecord(b.keys, uintptr_t(key))) : nullptr;
}

// Rebuilds the key table four times larger; the old one stays on failure.
void grow_keys(Builder &b) noexcept {
  const KtNat32 buckets = b.key_buckets * 4 + 1;
  KtHashTable bigger = KiHashTableCreate(buckets);
  if (!bigger) return;
  uintptr_t key;
  void *record;
  for (int more = KiHashTableGetFirst(b.keys, &key, &record); more; more = KiHashTableGetNext(b.keys, &key, &record))
    if (KiHashTableStoreRecord(bigger, key, record) != KI_STATUS_OK) {
      KiHashTableDestroy(bigger);
      return;
    }
  KiHashTableDestroy(b.keys);
  b.keys = bigger;
  b.key_buckets = buckets;
}

KtStatus store_key(Builder &b, void *key, KtVert v) noexcept {
  const bool present = KiHashTableExtractRecord(b.keys, uintptr_t(key)) != nullptr;
  const KtStatus status = KiHashTableStoreRecord(b.keys, uintptr_t(key), v);
  if (status != KI_STATUS_OK) return status;
  b.key_stored = 1;
  if (!present && ++b.key_count > 2 * b.key_buckets) grow_keys(b);
  return KI_STATUS_OK;
}

bool declared(const Builder &b, KtNat32 id) noexcept {
  for (KtNat32 i = 0; i < b.id_count; ++i)
    if (b.ids[i] == id) return true;
  return false;
}

bool in_states_1_to_6(const Builder &b) noexcept { return b.state >= kOpen && b.state <= 6; }

// The builder for a call that handles corners: states 1-6, outside the
// add-vertices section; else null with *status set.
Builder *enter_corners(KtStatus *status) noexcept {
  Builder *b = enter(status);
  if (b && (!in_states_1_to_6(*b) || b->section)) {
    *status = kKvPiOutOfSequence;
    return nullptr;
  }
  return b;
}

KtStatus loop_call_in_other_modes(Builder &b) noexcept {
  if (b.mode >= 2) return kKvPiNoLoops;
  refuse(b);
  drop_ring(b);
  return kKvPiErrorFail;
}

}  // namespace

KtStatus kv_pi_builder_start(kv_pi_vars *v) noexcept {
  Builder &b = v->builder;
  if (b.keys) return kKvPiErrorFail;
  b = Builder{};
  if (!(b.keys = KiHashTableCreate(kKeyBuckets))) return KI_STATUS_NO_MEMORY;
  b.key_buckets = kKeyBuckets;
  return KI_STATUS_OK;
}

KtStatus kv_pi_builder_stop(kv_pi_vars *v) noexcept {
  Builder &b = v->builder;
  discard(b);
  if (!b.keys) return kKvPiErrorFail;
  KiHashTableDestroy(b.keys);
  b = Builder{};
  return KI_STATUS_OK;
}

KtStatus KiPrimitiveBeginPolygonal(KtNat32 mode) noexcept {
  Builder *bp = builder();
  if (!bp || !bp->keys) return kKvPiErrorFail;
  Builder &b = *bp;
  discard(b);
  if (b.key_stored) {
    if (b.key_buckets != kKeyBuckets) {
      KiHashTableDestroy(b.keys);
      b.keys = KiHashTableCreate(kKeyBuckets);
    } else {
      KiHashTableReset(&b.keys, kKeyBuckets);
    }
    if (!b.keys) {
      b.key_buckets = 0;
      return KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  KtHashTable keys = b.keys;
  b = Builder{};
  b.keys = keys;
  b.key_buckets = kKeyBuckets;
  b.owner = std::this_thread::get_id();
  if (mode > 4) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtContents contents = kv_pi_find_contents(true, mode != 1, 0, nullptr);
  b.primitive = contents ? KiPrimitiveCreate(contents, mode == 1 ? KI_PRIM_KIND_POLYGON : KI_PRIM_KIND_MESH) : nullptr;
  if (!b.primitive) return KI_STATUS_FATAL_NO_MEMORY;
  b.mode = mode;
  refresh_offsets(b);
  b.add_corner = kAddCorner[mode];
  b.state = kOpen;
  return KI_STATUS_OK;
}

KtStatus KiPolygonalSetProperties(KtInt32 count, const KtNat32 *ids) noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (b.state != kOpen || b.first_polygon || b.first_vertex || b.ids || b.section) return kKvPiOutOfSequence;
  if (count < 1 || !ids) return kKvPiErrorFail;
  for (KtInt32 i = 0; i < count; ++i)
    if (KI_PROP_KIND(ids[i]) != KI_PROP_KIND_VERTEX) return kKvPiErrorFail;
  b.ids = static_cast<KtNat32 *>(KiAllocate(size_t(count) * sizeof(KtNat32)));
  if (!b.ids) {
    ++b.errors;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  std::memcpy(b.ids, ids, size_t(count) * sizeof(KtNat32));
  b.id_count = KtNat32(count);
  status = widen(b, b.id_count, b.ids);
  if (status != KI_STATUS_OK) ++b.errors;
  return status;
}

KtStatus KiPolygonalBeginAddVertices() noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  if (!in_states_1_to_6(*bp) || bp->section) return kKvPiOutOfSequence;
  bp->section = 1;
  return KI_STATUS_OK;
}

KtStatus KiPolygonalEndAddVertices() noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  if (!in_states_1_to_6(*bp) || !bp->section) return kKvPiOutOfSequence;
  bp->section = 0;
  return KI_STATUS_OK;
}

KtStatus KiPolygonalAddNewVertex(void *key, const KtFloat position[3], const KtFloat *normal) noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (!in_states_1_to_6(b)) return kKvPiOutOfSequence;
  if (!position) return kKvPiErrorFail;
  if (KvPointsRefuseNonFinite(position, 1, "KiPolygonalAddNewVertex") != KI_STATUS_OK) {
    ++b.errors;  // the primitive would hold it: the build fails
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (key && (kv_pi_module()->options & kOptionUnique) && find(b, key)) return KI_STATUS_OK;
  if (!(b.layout & kLayoutDecided)) {
    b.layout = kLayoutDecided;
    if (normal) {
      const KtNat32 id = KI_PROP_VERT_NORMAL;
      if (KI_FAILED(status = widen(b, 1, &id))) {
        ++b.errors;
        return status;
      }
      b.layout |= kLayoutNormals;
    }
  }
  KtVert v = KiVertexCreate(b.primitive);
  if (!v) {
    ++b.errors;
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KtData where = kv_pi_pointer_cell(const_cast<KtFloat *>(position));
  KiVertexSetProperty(b.primitive, v, KI_PROP_VERT_WORLD, &where);
  if (b.layout & kLayoutNormals) {
    static const KtFloat kUp[3] = {0, 0, 1};
    KtData n = kv_pi_pointer_cell(const_cast<KtFloat *>(normal ? normal : kUp));
    KiVertexSetProperty(b.primitive, v, KI_PROP_VERT_NORMAL, &n);
  }
  // On the vertex ring before anything can fail, so the primitive owns it.
  kv_pi_ring_append(b.primitive, KiVertexSetProperty, KI_PROP_VERT_NEXT, KI_PROP_PRIM_VERTS, v, b.first_vertex,
                    b.last_vertex);
  if (key && (status = store_key(b, key, v)) != KI_STATUS_OK) {
    ++b.errors;
    return status;
  }
  return b.section ? KI_STATUS_OK : add_corner(b, v);
}

KtStatus KiPolygonalAddVertexRef(void *key) noexcept {
  KtStatus status;
  Builder *bp = enter_corners(&status);
  if (!bp) return status;
  Builder &b = *bp;
  KtVert v = find(b, key);
  return v ? add_corner(b, v) : kKvPiErrorFail;
}

KtStatus KiPolygonalAddVertexData(void *key, KtNat32 id, const KtData *value) noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (!declared(b, id) || !value) return kKvPiErrorFail;
  if (id == KI_PROP_VERT_WORLD &&
      KvPointsRefuseNonFinite(static_cast<const KtFloat *>(value->value.ptr), 1, "KiPolygonalAddVertexData") !=
          KI_STATUS_OK) {
    ++b.errors;
    return KI_STATUS_BAD_ARGUMENT;
  }
  KtVert v = key ? find(b, key) : b.last_vertex;
  return v ? KiVertexSetProperty(b.primitive, v, id, value) : kKvPiErrorFail;
}

KtStatus KiPolygonalSetCovert(void *key, void *covert_key) noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (!declared(b, kCovert) || !covert_key) return kKvPiErrorFail;
  KtVert v = key ? find(b, key) : b.last_vertex;
  KtVert covert = find(b, covert_key);
  if (!v || !covert) return kKvPiErrorFail;
  KtData to_covert = kv_pi_pointer_cell(&covert);
  if (KI_FAILED(status = KiVertexSetProperty(b.primitive, v, kCovert, &to_covert))) return status;
  KtData where{};
  KiVertexGetProperty(b.primitive, v, KI_PROP_VERT_WORLD, &where);
  KtFloat position[3];
  std::memcpy(position, where.value.ptr, sizeof position);
  KtData to_position = kv_pi_pointer_cell(position);
  KiVertexSetProperty(b.primitive, covert, KI_PROP_VERT_WORLD, &to_position);
  return KI_STATUS_OK;
}

KtStatus KiPolygonalEndPolygon() noexcept {
  KtStatus status;
  Builder *bp = enter_corners(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (b.mode != 0) return kKvPiOutOfSequence;
  if (b.ring) status = end_loop(b);  // a tolerated refusal leaves the other loops
  if (b.errors) {
    reset_polygon(b);
  } else {
    const KtStatus closed = pgonl_polygon_end(b, true, false);
    if (status == KI_STATUS_OK) status = closed;
  }
  b.normal[0] = b.normal[1] = b.normal[2] = 0;
  b.state = kOpen;
  return status;
}

KtStatus KiPolygonalBeginPolygon() noexcept {
  KtStatus status;
  Builder *bp = enter_corners(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (b.mode != 0) return kKvPiOutOfSequence;
  if (b.ring || b.loops) status = KiPolygonalEndPolygon();
  b.state = kInPolygon;
  return status;
}

KtStatus KiPolygonalBeginLoop() noexcept {
  KtStatus status;
  Builder *bp = enter_corners(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (b.mode != 0) return loop_call_in_other_modes(b);
  if (b.ring) status = end_loop(b);
  if (b.loops) {
    b.state = kInLoop;
    return status;
  }
  ++b.errors;
  drop_ring(b);
  return kKvPiErrorFail;
}

KtStatus KiPolygonalEndLoop() noexcept {
  KtStatus status;
  Builder *bp = enter_corners(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (b.mode != 0) return loop_call_in_other_modes(b);
  if (b.state != kInLoop) return kKvPiOutOfSequence;
  return end_loop(b);
}

KtStatus KiPolygonalBeginEdges() noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (!in_states_1_to_6(b)) return kKvPiOutOfSequence;
  pi_end_polygonal_section(b);
  if (!b.primitive) {
    b.state = kIdle;
    return KI_STATUS_OK;
  }
  b.state = kEdges;
  if (!word(b.primitive, KI_PROP_PRIM_EDGES)) build_edges(b);  // merged holes have them already
  return KI_STATUS_OK;
}

KtStatus KiPolygonalSetEdgeFlag(void *key_a, void *key_b, KtNat32 flags) noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  Builder &b = *bp;
  if (b.state != kEdges) return kKvPiOutOfSequence;
  KtVert a = find(b, key_a), c = find(b, key_b);
  auto first = static_cast<KtEdge>(word(b.primitive, KI_PROP_PRIM_EDGES));
  if (!a || !c || !first) return KI_STATUS_OK;
  KtEdge e = first;
  do {
    KtData cell{};
    if (KI_FAILED(KiEdgeGetProperty(b.primitive, e, kEdgeVrefs, &cell)) || !cell.value.ptr) break;
    KtVref corner = *static_cast<KtVref *>(cell.value.ptr);
    if (corner && ((corner->vertex == a && corner->next->vertex == c) ||
                   (corner->vertex == c && corner->next->vertex == a))) {
      KtData bits{};
      if (KI_FAILED(KiEdgeGetProperty(b.primitive, e, kEdgeFlags, &bits)) || !bits.value.ptr) break;
      KtNat32 now = *static_cast<KtNat32 *>(bits.value.ptr) | flags;
      KtData to_bits = kv_pi_pointer_cell(&now);
      KiEdgeSetProperty(b.primitive, e, kEdgeFlags, &to_bits);
      break;
    }
    if (KI_FAILED(KiEdgeGetProperty(b.primitive, e, KI_PROP_EDGE_NEXT, &cell)) || !cell.value.ptr) break;
    e = *static_cast<KtEdge *>(cell.value.ptr);
  } while (e && e != first);
  return KI_STATUS_OK;
}

KtStatus KiPolygonalEndEdges() noexcept {
  KtStatus status;
  Builder *bp = enter(&status);
  if (!bp) return status;
  if (bp->state != kEdges) return kKvPiOutOfSequence;
  bp->state = kEdgesEnded;
  return KI_STATUS_OK;
}

KtPrim KiPrimitiveEndPolygonal() noexcept {
  Builder *bp = builder();
  if (!bp) return nullptr;
  Builder &b = *bp;
  b.section = 0;
  if (b.errors) {
    b.errors = 0;
    b.state = kIdle;
    return nullptr;  // the next begin destroys what was made
  }
  if (b.state == kIdle) {
    b.errors = 1;
    return nullptr;
  }
  if (b.state < kEdges) pi_end_polygonal_section(b);
  KtPrim p = b.errors ? nullptr : b.primitive;  // a failure while closing leaves nothing usable
  if (!p) discard(b);
  b.primitive = nullptr;
  b.state = kIdle;
  b.errors = 0;
  if (p) kv_pi_recount(p, false);
  if (p && KvPrimitiveRefuseNonFinite(p, "KiPrimitiveEndPolygonal") != KI_STATUS_OK) {
    KiPrimitiveDestroy(p);  // its points came one by one: checked once they are all in
    return nullptr;
  }
  return p;
}
