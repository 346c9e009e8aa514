/*
** Copying a primitive with its polygons, edges and vertices so that the
** copy names only its own records, and copying one record alone.
**
** While a list is copied each source record's "next" is pointed at its
** copy, so the copy of any source record a copied field names is that
** record's "next". The source's links are saved first, in arrays sized
** from the rings themselves (stored counts go stale when corners are
** split), and restored on every path. Corner nodes are entered in the
** thread's equivalence map, where edges find the copies of their corners.
** A subset copy (some polygons over exactly their vertices) reads no ring
** of the source and leaves its links alone: the copies of its records are
** kept in a map, and its edges are built afresh.
** A source must not be read by another thread while it is being copied;
** copies of different sources on different threads do not meet.
*/
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "geometry/model/entities/entities_private.h"

namespace {

constexpr KtNat32 kPolyPrim = 513, kPolyPrev = 520, kPolyEdges = 529, kPolyNverts = 517, kEdgeVrefs = 771,
                  kEdgePolys = 772, kEdgeEdges = 775, kEdgeClipped = 776, kCovert = 1029;

bool holds(KtContents c, KtNat32 id) noexcept { return kv_pg_find_offset(c, id) >= 0; }

// Copies the properties both layouts hold from one record to another: in
// mode 0 through their copy call-backs, else the stored bytes as they are.
KtStatus kv_pg_copy_entity(KtNat32 kind_index, KtPrim source, const void *from, KtPrim target, void *to,
                     KtNat32 mode) noexcept {
  const KtEntityContents *a = source->contents->entities[kind_index], *b = target->contents->entities[kind_index];
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 n = 0; n < b->present_count; ++n) {
    const KtNat32 index = b->present[n];
    const KvPgEntry &s = a->entries[index], &t = b->entries[index];
    if (s.offset < 0) continue;
    if (mode) std::memcpy(kv_rec_ptr(to, t.offset, 1), kv_rec_ptr(const_cast<void *>(from), s.offset, 1), t.size);
    else status |= kv_pg_copy_property(kind_index, index, source, const_cast<void *>(from), target, to, s.offset, t.offset);
  }
  return status;
}

KtInt32 offset_in(const KtEntityContents *layout, KtNat32 id) noexcept {
  return layout->entries[kv_pg_index_of(id)].offset;
}

// How kv_pg_copy_entity moves the values of one kind's records, worked out
// once for a whole list: runs of stored bytes, and the properties whose
// copy call-back runs instead, in the same index order.
class FieldPlan {
 public:
  void make(KtNat32 kind_index, const KtEntityContents *a, const KtEntityContents *b, KtNat32 mode) {
    steps_.clear();
    for (KtNat32 n = 0; n < b->present_count; ++n) {
      const KtNat32 index = b->present[n];
      const KvPgEntry &s = a->entries[index], &t = b->entries[index];
      if (s.offset < 0) continue;
      KvPgEntityCopyFunc call = nullptr;
      if (!mode) {
        const KtPropertyDescriptor *d = kv_pg_descriptor(kind_index, index);
        if (!d) continue;
        call = d->copy.entity;
      }
      if (!call && !steps_.empty()) {
        Step &last = steps_.back();
        if (!last.call && last.from + KtInt32(last.size) == s.offset && last.to + KtInt32(last.size) == t.offset) {
          last.size += t.size;
          continue;
        }
      }
      steps_.push_back({s.offset, t.offset, t.size, call});
    }
  }
  void apply(KtPrim source, void *from, KtPrim target, void *to) const noexcept {
    for (const Step &s : steps_)
      if (s.call) s.call(source, from, target, to, from, to, s.from, s.to);
      else std::memcpy(kv_rec_ptr(to, s.to, 1), kv_rec_ptr(from, s.from, 1), s.size);
  }

 private:
  struct Step {
    KtInt32 from, to;
    KtNat32 size;
    KvPgEntityCopyFunc call;
  };
  std::vector<Step> steps_;
};

struct Copy {
  Copy(const KvPgCopyRequest &r, KtPrim s, KtPrim c) : request(r), source(s), copy(c) {}
  const KvPgCopyRequest &request;
  KtPrim source, copy;
  bool lists[kKvPgKinds] = {};             // copied (not shared) lists, by kind
  bool shared[kKvPgKinds] = {};            // lists the copy takes from the source
  std::vector<void *> saved[kKvPgKinds];   // the source's records in ring order
  std::vector<void *> made[kKvPgKinds];    // their copies, in the same order
  bool redirected[kKvPgKinds] = {};
  KtInt32 source_next[kKvPgKinds] = {};  // the source layouts' "next" offsets
  void *map = nullptr;                    // the thread's equivalence map, or null
  // A subset leaves the source's links alone: its copies are found here.
  std::unordered_map<const void *, void *> copies;

  const KtEntityContents *from(KtNat32 k) const { return source->contents->entities[k]; }
  const KtEntityContents *to(KtNat32 k) const { return copy->contents->entities[k]; }

  // The copy of a source record of kind k, null for none; a record of a
  // shared list is its own.
  void *counterpart(KtNat32 k, void *record) const {
    if (!record) return nullptr;
    if (shared[k]) return record;
    if (request.subset) {
      const auto found = copies.find(record);
      return found == copies.end() ? nullptr : found->second;
    }
    if (!redirected[k]) return saved[k].size() == 1 && record == saved[k][0] ? made[k][0] : nullptr;
    return kv_rec_load<void *>(record, source_next[k]);  // redirected: the layout has "next"
  }

  void restore() noexcept {
    for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
      if (!redirected[k]) continue;
      const size_t n = saved[k].size();
      for (size_t i = 0; i < n; ++i) kv_pg_set_link(from(k), saved[k][i], kKvPgRings[k].next, saved[k][(i + 1) % n]);
      redirected[k] = false;
    }
  }

  // The source's ring of kind k, by its own links, or the subset's records.
  void collect(KtNat32 k) {
    if (const KvPgSubset *subset = request.subset) {
      if (k == kKvPgPolygon) saved[k].assign(subset->polygons, subset->polygons + subset->polygon_count);
      else if (k == kKvPgVertex) saved[k].assign(subset->vertices, subset->vertices + subset->vertex_count);
      made[k].reserve(saved[k].size());
      return;
    }
    kv_pg_ring_each(source, k, kv_pg_ring_first(source, k), from(k), [&](void *r) {
      saved[k].push_back(r);
      return KI_STATUS_OK;
    });
    made[k].reserve(saved[k].size());
  }

  // Copies of every record of the ring, joined in the copy's layout.
  KtStatus copy_list(KtNat32 k) {
    const KtEntityContents *layout = to(k);
    const KtInt32 next = offset_in(layout, kKvPgRings[k].next);
    // Nothing of the source's may stay in a copy that could be destroyed.
    const bool corners = k == kKvPgPolygon || k == kKvPgEdge;
    const KtInt32 vrefs = corners && !*request.share_vertices
                              ? offset_in(layout, k == kKvPgPolygon ? KI_PROP_POLY_VREFS : kEdgeVrefs)
                              : -1;
    const KtInt32 clipped = k == kKvPgEdge                                   ? offset_in(layout, kEdgeClipped)
                            : k == kKvPgPolygon && !*request.share_vertices ? offset_in(layout, KI_PROP_POLY_CLIPPED)
                                                                            : -1;
    // A subset's polygons name none of the source's edges.
    const KtInt32 edges = k == kKvPgPolygon && request.subset ? offset_in(layout, kPolyEdges) : -1;
    FieldPlan plan;
    plan.make(k, from(k), layout, request.copy_mode);
    void *previous = nullptr;
    for (void *r : saved[k]) {
      void *c = kv_pg_entity_create(copy, k);
      if (!c) return KI_STATUS_NO_MEMORY;
      made[k].push_back(c);
      plan.apply(source, r, copy, c);
      // A move looks up the counterpart of one record afterwards.
      if (request.copy_mode && kv_pg_equivalence_add_to(map, r, c) != KI_STATUS_OK) return KI_STATUS_NO_MEMORY;
      if (vrefs >= 0) kv_rec_store<void *>(c, vrefs, nullptr);
      if (clipped >= 0) kv_rec_store<void *>(c, clipped, nullptr);
      if (edges >= 0) kv_rec_store<void *>(c, edges, nullptr);
      if (request.subset) copies.emplace(r, c);
      if (next >= 0) {
        kv_rec_store<void *>(c, next, previous ? kv_rec_load<void *>(previous, next) : c);
        if (previous) kv_rec_store<void *>(previous, next, c);
      }
      previous = c;
    }
    kv_pg_set_link(copy->contents->entities[0], copy->record, kKvPgRings[k].first,
                   made[k].empty() ? nullptr : made[k][0]);
    return KI_STATUS_OK;
  }

  void redirect(KtNat32 k) {
    if (request.subset) return;
    if (from(k)->entries[kv_pg_index_of(kKvPgRings[k].next)].offset < 0) return;
    // After a failure part-way only the records copied so far point at copies.
    for (size_t i = 0; i < made[k].size(); ++i) kv_pg_set_link(from(k), saved[k][i], kKvPgRings[k].next, made[k][i]);
    redirected[k] = true;
  }

  // A new ring naming the copies of the vertices of ring, in order; entered
  // node by node in the equivalence map.
  KtStatus copy_corners(KtVref ring, KtVref *out) {
    *out = nullptr;
    if (!ring) return KI_STATUS_OK;
    for (KtVref n = ring->next;; n = n->next) {
      KtVref node = KiVertexReferenceCreate(static_cast<KtVert>(counterpart(kKvPgVertex, n->vertex)));
      if (!node) {
        KiVertexReferenceDestroy(copy, *out, 0);
        *out = nullptr;
        return KI_STATUS_NO_MEMORY;
      }
      *out = KiVertexReferenceAppend(*out, node);
      const KtStatus status = kv_pg_equivalence_add_to(map, n, node);
      if (status != KI_STATUS_OK) return status;
      if (n == ring) break;
    }
    return KI_STATUS_OK;
  }

  // Shared polygons over copied vertices: each corner is its own
  // counterpart for the edges; re-pointed only once nothing can fail.
  KtStatus enter_shared_corners() {
    return each_shared_corner([&](KtVref n) { return kv_pg_equivalence_add_to(map, n, n); });
  }
  void repoint_shared_corners() {
    each_shared_corner([&](KtVref n) {
      n->vertex = static_cast<KtVert>(counterpart(kKvPgVertex, n->vertex));
      return KI_STATUS_OK;
    });
    kv_pg_ring_each(copy, kKvPgPolygon, kv_pg_ring_first(copy, kKvPgPolygon), to(kKvPgPolygon), [&](void *poly) {
      kv_pg_set_link(to(kKvPgPolygon), poly, KI_PROP_POLY_CLIPPED, nullptr);
      return KI_STATUS_OK;
    });
  }
  template <class F>
  KtStatus each_shared_corner(F &&f) {
    const KtEntityContents *polys = to(kKvPgPolygon);
    return kv_pg_ring_each(copy, kKvPgPolygon, kv_pg_ring_first(copy, kKvPgPolygon), polys, [&](void *poly) {
      auto ring = static_cast<KtVref>(kv_pg_link(polys, poly, KI_PROP_POLY_VREFS));
      KtStatus status = KI_STATUS_OK;
      for (KtVref n = ring; n;) {
        status |= f(n);
        n = n->next;
        if (n == ring) break;
      }
      return status;
    });
  }

  KtStatus corners() {
    if (shared[kKvPgPolygon]) return enter_shared_corners();
    if (!lists[kKvPgPolygon]) return KI_STATUS_OK;
    const KtInt32 in = offset_in(from(kKvPgPolygon), KI_PROP_POLY_VREFS), out = offset_in(to(kKvPgPolygon), KI_PROP_POLY_VREFS);
    for (size_t i = 0; i < saved[kKvPgPolygon].size(); ++i) {
      KtVref ring = nullptr;
      const KtStatus status = copy_corners(in < 0 ? nullptr : kv_rec_load<KtVref>(saved[kKvPgPolygon][i], in), &ring);
      if (out >= 0) kv_rec_store<void *>(made[kKvPgPolygon][i], out, ring);
      if (status != KI_STATUS_OK) return status;
    }
    return KI_STATUS_OK;
  }

  KtStatus edge_links() {
    if (!lists[kKvPgEdge]) return KI_STATUS_OK;
    const KtEntityContents *e = to(kKvPgEdge);
    const bool polygon_ring = from(kKvPgPolygon)->entries[kv_pg_index_of(KI_PROP_POLY_NEXT)].offset >= 0;
    for (size_t i = 0; i < saved[kKvPgEdge].size(); ++i) {
      void *s = saved[kKvPgEdge][i], *c = made[kKvPgEdge][i];
      if (!*request.share_vertices) {
        auto corner = static_cast<KtVref>(kv_pg_link(from(kKvPgEdge), s, kEdgeVrefs));
        void *found = kv_pg_equivalence_find(corner);
        if (!found && corner) {  // a corner ring of the edge's own
          KtVref own = nullptr;
          const KtStatus status = copy_corners(corner->next, &own);
          found = own ? own->next : nullptr;
          if (status != KI_STATUS_OK) return status;
        }
        kv_pg_set_link(e, c, kEdgeVrefs, found);
      }
      const KtInt32 polys = e->entries[kv_pg_index_of(kEdgePolys)].offset;
      if (lists[kKvPgPolygon] && polys >= 0)
        for (KtInt32 side = 0; side < 2; ++side) {
          const KtInt32 at = polys + side * KtInt32(sizeof(void *));
          if (!polygon_ring && side == 1) break;
          void *poly = kv_rec_load<void *>(c, at);
          kv_rec_store<void *>(c, at, polygon_ring ? counterpart(kKvPgPolygon, poly) : made[kKvPgPolygon].empty() ? nullptr : made[kKvPgPolygon][0]);
        }
      const KtInt32 edges = e->entries[kv_pg_index_of(kEdgeEdges)].offset;
      if (edges >= 0 && from(kKvPgEdge)->entries[kv_pg_index_of(kEdgeEdges)].offset >= 0)
        for (KtInt32 side = 0; side < 2; ++side) {
          const KtInt32 at = edges + side * KtInt32(sizeof(void *));
          kv_rec_store<void *>(c, at, counterpart(kKvPgEdge, kv_rec_load<void *>(c, at)));
        }
    }
    if (lists[kKvPgPolygon])
      for (void *poly : made[kKvPgPolygon])
        kv_pg_set_link(to(kKvPgPolygon), poly, kPolyEdges, counterpart(kKvPgEdge, kv_pg_link(to(kKvPgPolygon), poly, kPolyEdges)));
    return KI_STATUS_OK;
  }

  // Shared edges beside copied polygons: their corners and polygons follow.
  KtStatus shared_edge_links() {
    const KtEntityContents *e = to(kKvPgEdge);
    const KtInt32 polys = e->entries[kv_pg_index_of(kEdgePolys)].offset;
    return kv_pg_ring_each(copy, kKvPgEdge, kv_pg_ring_first(copy, kKvPgEdge), e, [&](void *edge) {
      if (!*request.share_vertices)
        kv_pg_set_link(e, edge, kEdgeVrefs, kv_pg_equivalence_find(kv_pg_link(e, edge, kEdgeVrefs)));
      if (polys >= 0)
        for (KtInt32 side = 0; side < 2; ++side) {
          const KtInt32 at = polys + side * KtInt32(sizeof(void *));
          kv_rec_store<void *>(edge, at, counterpart(kKvPgPolygon, kv_rec_load<void *>(edge, at)));
        }
      return KI_STATUS_OK;
    });
  }

  void links_of_copies() {
    const KvPgCreateFunc prev = kv_pg_reset_call(to(kKvPgPolygon), kPolyPrev);
    const KvPgCreateFunc prim = kv_pg_reset_call(to(kKvPgPolygon), kPolyPrim);
    if (lists[kKvPgPolygon] && (prev || prim))
      for (void *poly : made[kKvPgPolygon]) {
        if (prev) prev(copy, poly, kKvPgPolygon, kv_pg_index_of(kPolyPrev));
        if (prim) prim(copy, poly, kKvPgPolygon, kv_pg_index_of(kPolyPrim));
      }
    if (lists[kKvPgVertex] && holds(copy->contents, kCovert)) {
      const bool had = holds(source->contents, kCovert);
      for (size_t i = 0; i < made[kKvPgVertex].size(); ++i) {
        void *v = made[kKvPgVertex][i];
        void *original = had ? counterpart(kKvPgVertex, kv_pg_link(from(kKvPgVertex), saved[kKvPgVertex][i], kCovert)) : v;
        kv_pg_set_link(to(kKvPgVertex), v, kCovert, original ? original : v);
      }
    }
  }

  // Before destroying a failed copy: what it must not free.
  void disown() {
    for (KtNat32 k : {kKvPgPolygon, kKvPgEdge})
      if (*request.share_vertices && lists[k])
        for (void *r : made[k]) kv_pg_set_link(to(k), r, k == kKvPgPolygon ? KI_PROP_POLY_VREFS : kEdgeVrefs, nullptr);
    for (KtNat32 k = 1; k < kKvPgKinds; ++k)
      if (!lists[k]) kv_pg_set_link(copy->contents->entities[0], copy->record, kKvPgRings[k].first, nullptr);
    if (!request.copy_mode) return;
    // A move holds the source's values byte for byte, which the source
    // keeps: the copy's records go without their destroy call-backs.
    for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
      if (!lists[k]) continue;
      for (void *r : made[k]) kv_pg_deallocate_geom(copy, k, copy->contents->entities[k], r);
      made[k].clear();
      kv_pg_set_link(copy->contents->entities[0], copy->record, kKvPgRings[k].first, nullptr);
    }
    if (copy->record) std::memset(copy->record, 0, copy->contents->entities[0]->record_size);
  }

  // A subset is refused unless its polygons are the source's, each once,
  // and its vertices exactly those their corners name, each once; its
  // corner count is what the equivalence map may hold.
  KtStatus check_subset(KtNat32 *corners) const {
    const KvPgSubset &subset = *request.subset;
    if ((subset.polygon_count && !subset.polygons) || (subset.vertex_count && !subset.vertices))
      return KI_STATUS_ERROR_BAD_ARGUMENT;
    std::unordered_map<const void *, bool> vertices;  // used by a corner yet
    vertices.reserve(subset.vertex_count);
    for (KtNat32 i = 0; i < subset.vertex_count; ++i)
      if (!subset.vertices[i] || !vertices.emplace(subset.vertices[i], false).second) return KI_STATUS_ERROR_BAD_ARGUMENT;
    std::unordered_map<const void *, bool> polygons;
    polygons.reserve(subset.polygon_count);
    const KtInt32 vrefs = offset_in(from(kKvPgPolygon), KI_PROP_POLY_VREFS);
    KtNat32 used = 0;
    *corners = 0;
    for (KtNat32 i = 0; i < subset.polygon_count; ++i) {
      const KtPoly poly = subset.polygons[i];
      if (!poly || kv_pg_polygon_owner(poly) != source || !polygons.emplace(poly, true).second)
        return KI_STATUS_ERROR_BAD_ARGUMENT;
      const KtVref ring = vrefs < 0 ? nullptr : kv_rec_load<KtVref>(poly, vrefs);
      for (KtVref n = ring; n; n = n->next == ring ? nullptr : n->next) {
        const auto found = vertices.find(n->vertex);
        if (found == vertices.end()) return KI_STATUS_ERROR_BAD_ARGUMENT;
        if (!found->second) found->second = true, ++used;
        ++*corners;
      }
    }
    return used == subset.vertex_count ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
  }

  KtStatus run() {
    KtNat32 subset_corners = 0;
    if (request.subset) {
      // Nothing is shared or moved, and the edges are built afresh.
      if (request.share_polygons || request.share_edges || *request.share_vertices || request.copy_mode)
        return KI_STATUS_ERROR_BAD_ARGUMENT;
      if (const KtStatus status = check_subset(&subset_corners); status != KI_STATUS_OK) return status;
    }
    const bool shares[kKvPgKinds] = {false, request.share_polygons, request.share_edges, *request.share_vertices};
    // The map holds corners for the edges, and every record when moving; a
    // copy without edges needs none.
    KtNat32 entries = request.copy_mode ? 1 : 0;
    for (KtNat32 k = 1; k < kKvPgKinds; ++k) {
      shared[k] = shares[k] && holds(copy->contents, kKvPgRings[k].first);
      if (!holds(copy->contents, kKvPgRings[k].first) || shares[k]) continue;
      if (request.subset && k == kKvPgEdge) continue;
      lists[k] = true;
      collect(k);
      if (request.copy_mode) entries += KtNat32(saved[k].size());
    }
    if (holds(copy->contents, KI_PROP_PRIM_EDGES) && !*request.share_vertices)
      entries += (request.subset ? subset_corners : kv_pg_count_vrefs_in_prim(source)) + (request.copy_mode ? 0 : 1);
    KtStatus status = kv_pg_equivalence_begin(entries);
    if (status != KI_STATUS_OK) return status;
    map = kv_pg_context()->equivalence;
    for (KtNat32 k = 1; k < kKvPgKinds; ++k) source_next[k] = offset_in(from(k), kKvPgRings[k].next);
    // The primitive's own properties; its lists are set below, never the source's.
    status = kv_pg_copy_entity(0, source, source->record, copy, copy->record, request.copy_mode);
    if (KI_FAILED(status)) status = KI_STATUS_NO_MEMORY;
    for (KtNat32 k = 1; k < kKvPgKinds; ++k)
      kv_pg_set_link(copy->contents->entities[0], copy->record, kKvPgRings[k].first,
                     shares[k] ? kv_pg_ring_first(source, k) : nullptr);
    kv_pg_set_link(copy->contents->entities[0], copy->record, KI_PROP_PRIM_NEXT, nullptr);
    if (!holds(source->contents, KI_PROP_PRIM_PARENT))
      kv_pg_set_link(copy->contents->entities[0], copy->record, KI_PROP_PRIM_PARENT, source);
    if (status != KI_STATUS_OK) return status;
    for (KtNat32 k : {kKvPgPolygon, kKvPgEdge, kKvPgVertex}) {
      if (!lists[k]) continue;
      status = copy_list(k);
      redirect(k);
      if (status != KI_STATUS_OK) return status;
    }
    links_of_copies();
    if (!*request.share_vertices && (status = corners()) != KI_STATUS_OK) return status;
    if ((status = edge_links()) != KI_STATUS_OK) return status;
    // Nothing fails from here on: what the copy takes from the source changes now.
    if (shared[kKvPgEdge] && lists[kKvPgPolygon]) shared_edge_links();
    if (shared[kKvPgPolygon]) {
      if (!*request.share_vertices) repoint_shared_corners();
      kv_pg_ring_each(copy, kKvPgPolygon, kv_pg_ring_first(copy, kKvPgPolygon), to(kKvPgPolygon), [&](void *poly) {
        std::memcpy(static_cast<unsigned char *>(poly) - sizeof copy, &copy, sizeof copy);  // the owner word
        return kv_pg_reset_entity_property(copy->contents->entities[kKvPgPolygon], copy, poly, kPolyPrim);
      });
    }
    return KI_STATUS_OK;
  }
};

}  // namespace

KtPrim kv_pg_primitive_copy_begin(const KvPgCopyRequest &request) noexcept {
  KtPrim source = request.source;
  if (!source) return nullptr;
  KtContents contents = request.contents ? request.contents : source->contents;
  KtPrim copy = KiPrimitiveCreate(contents, KI_PRIM_KIND(source->flags));
  if (!copy) return nullptr;
  copy->flags = source->flags & ~KI_PRIM_FLAG_RETAINED;
  if (holds(contents, KI_PROP_PRIM_EDGES) && !holds(contents, KI_PROP_VERT_SCREEN)) *request.share_vertices = false;
  Copy work(request, source, copy);
  KtStatus status;
  try {
    status = work.run();
  } catch (const std::bad_alloc &) {
    status = KI_STATUS_NO_MEMORY;
  }
  work.restore();
  // Edges are built only where none came across: a reset rebuilds them,
  // and shared ones are the source's. A copy short of edges is no copy.
  KtEntityContents *own = contents->entities[0];
  if (status == KI_STATUS_OK && !kv_pg_ring_first(copy, kKvPgEdge) &&
      KI_FAILED(kv_pg_reset_entity_property(own, copy, copy->record, KI_PROP_PRIM_EDGES)))
    status = KI_STATUS_NO_MEMORY;
  if (status != KI_STATUS_OK) {
    work.disown();
    KiPrimitiveDestroy(copy);
    return nullptr;
  }
  // The copy took the corner rings of shared vertices from the source.
  if (*request.share_vertices) {
    if (work.lists[kKvPgPolygon])
      for (void *poly : work.saved[kKvPgPolygon]) kv_pg_set_link(work.from(kKvPgPolygon), poly, KI_PROP_POLY_VREFS, nullptr);
    if (work.lists[kKvPgEdge])
      for (void *edge : work.saved[kKvPgEdge]) kv_pg_set_link(work.from(kKvPgEdge), edge, kEdgeVrefs, nullptr);
  }
  for (KtNat32 id : {KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_NEDGES, KI_PROP_PRIM_NVERTS})
    kv_pg_reset_entity_property(own, copy, copy->record, id);
  if (work.lists[kKvPgPolygon]) {
    kv_pg_entity_reset(copy, kKvPgPolygon, nullptr, kPolyNverts);
    if (request.reset_planes) kv_pg_entity_reset(copy, kKvPgPolygon, nullptr, KI_PROP_POLY_PLANE);
  }
  return copy;
}

void kv_pg_primitive_copy_end() noexcept { kv_pg_equivalence_end(); }

KtPrim kv_pg_primitive_copy(KtPrim primitive, KtContents contents) noexcept {
  bool share_vertices = false;
  const KvPgCopyRequest request{primitive, contents, false, false, false, &share_vertices, 0, nullptr};
  KtPrim copy = kv_pg_primitive_copy_begin(request);
  kv_pg_primitive_copy_end();
  return copy;
}

KtPrim KiPrimitiveCopy(KtPrim primitive, KtContents contents) noexcept {
  bool share_vertices = false;
  const KvPgCopyRequest request{primitive, contents, false, false, true, &share_vertices, 0, nullptr};
  KtPrim copy = kv_pg_primitive_copy_begin(request);
  kv_pg_primitive_copy_end();
  return copy;
}

KtPrim KvPrimitiveCopySubset(KtPrim primitive, KtContents contents, KtNat32 polygon_count, const KtPoly *polygons,
                             KtNat32 vertex_count, const KtVert *vertices) noexcept {
  bool share_vertices = false;
  const KvPgSubset subset{polygons, polygon_count, vertices, vertex_count};
  const KvPgCopyRequest request{primitive, contents, false, false, true, &share_vertices, 0, &subset};
  KtPrim copy = kv_pg_primitive_copy_begin(request);
  kv_pg_primitive_copy_end();
  return copy;
}

// ---- one record alone ----

KtVert KiVertexCopy(KtPrim p, KtVert vertex) noexcept {
  if (!p || !vertex) return nullptr;
  void *c = kv_pg_entity_create(p, kKvPgVertex);
  if (!c) return nullptr;
  kv_pg_copy_entity(kKvPgVertex, p, vertex, p, c, 0);  // "covert" stays the source's original
  kv_pg_set_link(kv_pg_layout(p, kKvPgVertex), c, KI_PROP_VERT_NEXT, nullptr);
  return static_cast<KtVert>(c);
}

KtEdge KiEdgeCopy(KtPrim p, KtEdge edge) noexcept {
  if (!p || !edge) return nullptr;
  const KtEntityContents *layout = kv_pg_layout(p, kKvPgEdge);
  void *c = kv_pg_entity_create(p, kKvPgEdge);
  if (!c) return nullptr;
  kv_pg_copy_entity(kKvPgEdge, p, edge, p, c, 0);
  kv_pg_set_link(layout, c, KI_PROP_EDGE_NEXT, nullptr);
  // A corner ring of the edge's own is freed with the edge: the copy gets its own.
  auto corner = static_cast<KtVref>(kv_pg_link(layout, c, kEdgeVrefs));
  if (corner && corner->next->next == corner) {
    KtVref own = KiVertexReferenceCreate(corner->vertex);
    if (own && corner->next != corner) {
      KtVref second = KiVertexReferenceCreate(corner->next->vertex);
      if (!second) KiVertexReferenceDestroy(p, own, 0);
      own = second ? KiVertexReferenceAppend(second, own) : nullptr;
    }
    kv_pg_set_link(layout, c, kEdgeVrefs, own);
    if (!own) {
      kv_pg_entity_destroy(p, kKvPgEdge, c);
      return nullptr;
    }
  }
  return static_cast<KtEdge>(c);
}

KtPoly KiPolygonCopy(KtPrim p, KtPoly polygon) noexcept {
  if (!p || !polygon) return nullptr;
  const KtEntityContents *layout = kv_pg_layout(p, kKvPgPolygon);
  void *c = kv_pg_entity_create(p, kKvPgPolygon);
  if (!c) return nullptr;
  kv_pg_copy_entity(kKvPgPolygon, p, polygon, p, c, 0);
  kv_pg_set_link(layout, c, KI_PROP_POLY_NEXT, c);
  kv_pg_set_link(layout, c, kPolyPrev, c);
  // Its own corner ring over the same vertices: a shared ring would be freed twice.
  auto ring = static_cast<KtVref>(kv_pg_link(layout, polygon, KI_PROP_POLY_VREFS));
  KtVref own = nullptr;
  bool failed = false;
  if (ring)
    for (KtVref n = ring->next;; n = n->next) {
      KtVref node = KiVertexReferenceCreate(n->vertex);
      if (!node) {
        failed = true;
        break;
      }
      own = KiVertexReferenceAppend(own, node);
      if (n == ring) break;
    }
  kv_pg_set_link(layout, c, KI_PROP_POLY_VREFS, own);
  if (failed) {
    kv_pg_entity_destroy(p, kKvPgPolygon, c);
    return nullptr;
  }
  return static_cast<KtPoly>(c);
}
