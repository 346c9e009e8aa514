/*
** Edge building: the edge records of a polygonal primitive made from its
** corner rings. A side that two polygons traverse in opposite directions
** is one edge of both; edges are classified by flag bits and threaded into
** one ring per primitive and one ring per polygon.
**
** Edges still waiting for their second polygon are kept per start vertex
** in a table local to the build (three slots searched in order, then a
** list searched newest first), so the vertices' own properties are never
** borrowed and a built primitive's vertex "screen" stays zero. Nothing is
** purged here: other threads may be allocating meanwhile. No locks; the
** primitive is changed by one thread.
*/
#include <cmath>
#include <new>
#include <cstring>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/topology/topology_private.h"

namespace {

constexpr KtNat32 kBorder = 0x2, kShared = 0x10, kSelf = 0x20, kCrease = 0x1000;

using Offsets = KvPgPrimOffsets;

struct Overflow {
  Overflow *next;
  void *edge;
};

// The edges pending at one start vertex.
struct Pending {
  void *slot[3] = {nullptr, nullptr, nullptr};
  Overflow *overflow = nullptr;  // newest first
};

// Pending edges by start vertex: open addressing over a power-of-two
// table of small entries sized once for every vertex, each naming its
// vertex's pending edges in an array filled in the order vertices are
// first met, so a build allocates twice and a look-up mostly touches one
// cache line of the table.
class PendingTable {
 public:
  ~PendingTable() {
    ::operator delete(entries_, std::nothrow);
    ::operator delete(pending_, std::nothrow);
  }
  bool reserve(size_t vertices) noexcept {
    size_t n = 16;
    shift_ = 60;
    while (n < 2 * vertices + 1) n <<= 1, --shift_;  // at most half full: short probes
    entries_ = static_cast<Entry *>(::operator new(n * sizeof(Entry), std::nothrow));
    pending_ = static_cast<Pending *>(::operator new((vertices + 1) * sizeof(Pending), std::nothrow));
    if (!entries_ || !pending_) return false;
    std::memset(static_cast<void *>(entries_), 0, n * sizeof(Entry));
    mask_ = n - 1;
    capacity_ = vertices + 1;
    return true;
  }
  Pending *find(void *vertex) noexcept {
    if (Pending *known = recent(vertex)) return known;
    for (size_t i = hash(vertex);; i = (i + 1) & mask_) {
      if (entries_[i].vertex == vertex) return remember(vertex, &pending_[entries_[i].index]);
      if (!entries_[i].vertex) return nullptr;
    }
  }
  // The vertex's entry, made when absent; null past the vertices counted.
  Pending *at(void *vertex) noexcept {
    if (Pending *known = recent(vertex)) return known;
    for (size_t i = hash(vertex);; i = (i + 1) & mask_) {
      if (entries_[i].vertex == vertex) return remember(vertex, &pending_[entries_[i].index]);
      if (!entries_[i].vertex) {
        if (used_ == capacity_) return nullptr;
        entries_[i] = {vertex, used_};
        return remember(vertex, new (&pending_[used_++]) Pending{});
      }
    }
  }
  template <class F>
  void each(F &&f) noexcept {
    for (size_t k = 0; k < used_; ++k) f(pending_[k]);
  }

 private:
  struct Entry {
    void *vertex;
    size_t index;
  };
  size_t hash(void *vertex) const noexcept {  // Fibonacci hashing: the product's top bits
    return size_t(reinterpret_cast<uintptr_t>(vertex) * 0x9E3779B97F4A7C15ull >> shift_);
  }
  // A polygon's sides look up each corner's vertex several times running:
  // the last two found answer without a probe (entries never move).
  Pending *recent(void *vertex) const noexcept {
    return recent_[0].vertex == vertex ? recent_[0].pending : recent_[1].vertex == vertex ? recent_[1].pending : nullptr;
  }
  Pending *remember(void *vertex, Pending *pending) noexcept {
    recent_[1] = recent_[0];
    recent_[0] = {vertex, pending};
    return pending;
  }
  struct Recent {
    void *vertex = nullptr;
    Pending *pending = nullptr;
  } recent_[2];
  Entry *entries_ = nullptr;
  Pending *pending_ = nullptr;
  size_t mask_ = 0, used_ = 0, capacity_ = 0;
  unsigned shift_ = 60;
};

class Builder {
 public:
  Builder(KtPrim p) noexcept : p_(p), o_(kv_pg_primitive_get_offset(p)) {}
  ~Builder() {
    table_.each([](Pending &pending) {
      for (Overflow *n = pending.overflow; n;) {
        Overflow *next = n->next;
        delete n;
        n = next;
      }
    });
    while (void *e = recycled()) kv_pg_entity_destroy(p_, kKvPgEdge, e);
  }

  KtStatus pg_poly_create_edge(void *poly) noexcept;
  KtStatus pg_poly_line_create_edge(void *poly, bool closed) noexcept;
  // Every edge still pending joins the output ring, as a border.
  void pg_term_free_space() noexcept {
    table_.each([this](Pending &pending) {
      for (void *e : pending.slot)
        if (e) pg_add_edge(e);
      for (Overflow *n = pending.overflow; n;) {
        Overflow *next = n->next;
        pg_add_edge(n->edge);
        delete n;
        n = next;
      }
      pending = Pending{};
    });
  }
  void *last() const noexcept { return last_; }
  // An existing edge waits at its corner's start vertex for its polygons.
  KtStatus pending(void *e) noexcept {
    KtVref c = o_.edge_vrefs >= 0 ? corner_of(e) : nullptr;
    return c ? pg_vref_add_edge(start_of(c), e) : KI_STATUS_OK;
  }
  // Room for a table entry per vertex, so that the table never rehashes.
  bool pg_init_free_space(size_t vertices) noexcept { return table_.reserve(vertices); }
  // The edges of an earlier build (their ring from first), whose records
  // the new edges reuse in place of fresh ones; those left over are freed.
  void recycle(void *first) noexcept { recycle_ = stop_ = first; }

 private:
  void *origin(void *vertex) const noexcept {
    return o_.covert >= 0 && vertex ? kv_rec_load<void *>(vertex, o_.covert) : vertex;
  }
  void *start_of(KtVref corner) const noexcept { return origin(corner->vertex); }
  KtVref corner_of(void *edge) const noexcept { return kv_rec_load<KtVref>(edge, o_.edge_vrefs); }
  void *side(void *edge, int s) const noexcept {
    return kv_rec_load<void *>(edge, o_.edge_polys + s * KtInt32(sizeof(void *)));
  }
  void set_side(void *edge, int s, void *poly) noexcept {
    kv_rec_store(edge, o_.edge_polys + s * KtInt32(sizeof(void *)), poly);
  }
  void or_flags(void *edge, KtNat32 bits) noexcept {
    if (o_.edge_flags >= 0) kv_rec_store(edge, o_.edge_flags, kv_rec_load<KtNat32>(edge, o_.edge_flags) | bits);
  }

  bool matches(void *e, void *a, void *b, void *poly, int s) const noexcept {
    KtVref c = corner_of(e);
    if (start_of(c) != a || start_of(c->next) != b) return false;
    return o_.edge_polys < 0 || !side(e, s) || side(e, s) == poly;
  }
  void *pg_vref_find_edge(void *a, void *b, void *poly, int s) noexcept {
    Pending *pending = table_.find(a);
    if (!pending) return nullptr;
    for (void *e : pending->slot) {
      if (!e) return nullptr;
      if (matches(e, a, b, poly, s)) return e;
    }
    for (Overflow *n = pending->overflow; n; n = n->next)
      if (matches(n->edge, a, b, poly, s)) return n->edge;
    return nullptr;
  }
  KtStatus pg_vref_add_edge(void *vertex, void *e) noexcept {
    Pending *pending = table_.at(vertex);
    if (!pending) return KI_STATUS_NO_MEMORY;
    for (void *&slot : pending->slot)
      if (!slot) {
        slot = e;
        return KI_STATUS_OK;
      }
    auto *n = new (std::nothrow) Overflow{pending->overflow, e};
    if (!n) return KI_STATUS_NO_MEMORY;
    pending->overflow = n;
    return KI_STATUS_OK;
  }
  void pg_vref_remove_edge(void *vertex, void *e) noexcept {
    Pending *found = table_.find(vertex);
    if (!found) return;
    Pending &pending = *found;
    for (int i = 0; i < 3; ++i) {
      if (pending.slot[i] != e) continue;
      for (int j = i; j < 2; ++j) pending.slot[j] = pending.slot[j + 1];
      pending.slot[2] = nullptr;
      if (Overflow *first = pending.overflow) {
        pending.slot[2] = first->edge;
        pending.overflow = first->next;
        delete first;
      }
      return;
    }
    for (Overflow **link = &pending.overflow; *link; link = &(*link)->next)
      if ((*link)->edge == e) {
        Overflow *gone = *link;
        *link = gone->next;
        delete gone;
        return;
      }
  }
  void pg_add_edge(void *e) noexcept {
    if (o_.edge_flags >= 0 && kv_rec_load<KtNat32>(e, o_.edge_flags) == 0) kv_rec_store(e, o_.edge_flags, kBorder);
    if (o_.edge_next >= 0) {
      kv_rec_store(e, o_.edge_next, last_ ? kv_rec_load<void *>(last_, o_.edge_next) : e);
      if (last_) kv_rec_store(last_, o_.edge_next, e);
    }
    last_ = e;
  }
  // The next record of the earlier build, emptied as a new one would be.
  void *recycled() noexcept {
    void *e = recycle_;
    if (!e) return nullptr;
    void *next = o_.edge_next >= 0 ? kv_rec_load<void *>(e, o_.edge_next) : nullptr;
    recycle_ = next == stop_ ? nullptr : next;
    // The ring is in no memory order: fetch the next record while this one is filled.
    if (recycle_) __builtin_prefetch(static_cast<char *>(recycle_) + o_.edge_next, 1);
    return e;
  }
  void *new_edge() noexcept {
    void *e = recycled();
    if (!e) return kv_pg_entity_create(p_, kKvPgEdge);
    const KtEntityContents *layout = kv_pg_layout(p_, kKvPgEdge);
    kv_pg_evaluate_layout_destroy(kKvPgEdge, layout, p_, e, kv_pg_max_props());
    std::memset(e, 0, layout->record_size);
    kv_pg_evaluate_layout_new(kKvPgEdge, layout, p_, e);
    return e;
  }
  void *pg_create_edge(void *poly, KtVref c) noexcept {
    void *e = new_edge();
    if (!e) return nullptr;
    if (o_.edge_vrefs >= 0) kv_rec_store(e, o_.edge_vrefs, c);
    if (o_.edge_polys >= 0) set_side(e, 0, poly), set_side(e, 1, nullptr);
    if (o_.edge_flags >= 0) kv_rec_store<KtNat32>(e, o_.edge_flags, 0);
    if (pg_vref_add_edge(start_of(c), e) != KI_STATUS_OK) {
      kv_pg_entity_destroy(p_, kKvPgEdge, e);
      return nullptr;
    }
    return e;
  }
  bool crease(void *e, KtVref c, KtVref n) const noexcept;
  void pg_update_edge(void *poly, void *e, KtVref c, KtVref n, int s) noexcept;

  KtPrim p_;
  Offsets o_;
  PendingTable table_;
  void *last_ = nullptr;
  void *recycle_ = nullptr, *stop_ = nullptr;
};

bool Builder::crease(void *e, KtVref c, KtVref n) const noexcept {
  if (o_.covert < 0 || o_.normal < 0) return false;
  KtVref own = corner_of(e);
  void *p = origin(c->vertex) == c->vertex ? own->vertex : c->vertex;
  void *q = origin(n->vertex) == n->vertex ? own->next->vertex : n->vertex;
  if (origin(p) == p || origin(q) == q) return false;  // both must be split copies
  if (o_.parametric >= 0) {
    KtFloat a[2], b[2];
    std::memcpy(a, kv_rec_ptr(p, o_.parametric, alignof(KtFloat)), sizeof a);
    std::memcpy(b, kv_rec_ptr(q, o_.parametric, alignof(KtFloat)), sizeof b);
    auto near = [](double x, double y) { return std::fabs(x - y) <= (std::fabs(x) + 1 + std::fabs(y)) * 0.00001; };
    if (!near(a[0], b[0]) && !near(a[1], b[1])) return false;
  }
  const double threshold = kv_pg_module()->edge_tolerance;
  for (void *v : {p, q}) {
    KtFloat x[3], y[3];
    std::memcpy(x, kv_rec_ptr(v, o_.normal, alignof(KtFloat)), sizeof x);
    std::memcpy(y, kv_rec_ptr(origin(v), o_.normal, alignof(KtFloat)), sizeof y);
    if (1 - (double(x[0]) * y[0] + double(x[1]) * y[1] + double(x[2]) * y[2]) < threshold) return false;
  }
  return true;
}

void Builder::pg_update_edge(void *poly, void *e, KtVref c, KtVref n, int s) noexcept {
  if (o_.edge_polys < 0) {
    pg_vref_remove_edge(start_of(corner_of(e)), e);
    bool again = false;
    KtVref ring = kv_rec_load<KtVref>(poly, o_.poly_vrefs);
    KtVref k = ring;
    do {
      const bool same = (k == c && k->next == n) || (k == n && k->next == c);
      void *a = start_of(k), *b = start_of(k->next), *x = start_of(c), *y = start_of(n);
      again = again || (!same && ((a == x && b == y) || (a == y && b == x)));
      k = k->next;
    } while (k != ring);
    or_flags(e, again ? kSelf : kShared);
    pg_add_edge(e);
    return;
  }
  set_side(e, s, poly);
  if (!side(e, 0) || !side(e, 1)) return;
  or_flags(e, side(e, 0) == side(e, 1) ? kSelf : crease(e, c, n) ? kCrease : kShared);
  pg_vref_remove_edge(start_of(corner_of(e)), e);
  pg_add_edge(e);
}

KtStatus Builder::pg_poly_create_edge(void *poly) noexcept {
  KtVref ring = o_.poly_vrefs >= 0 ? kv_rec_load<KtVref>(poly, o_.poly_vrefs) : nullptr;
  if (!ring) return KI_STATUS_OK;
  void *previous = nullptr;
  int previous_side = 0;
  KtVref c = ring;
  do {
    KtVref n = c->next;
    int s = 0;
    void *e = pg_vref_find_edge(start_of(c), start_of(n), poly, 0);
    if (e) {
      pg_update_edge(poly, e, c, n, 0);
    } else if ((e = pg_vref_find_edge(start_of(n), start_of(c), poly, 1))) {
      s = 1;
      pg_update_edge(poly, e, n, c, 1);
    } else if (!(e = pg_create_edge(poly, c))) {
      return KI_STATUS_NO_MEMORY;
    }
    if (o_.edge_edges >= 0) {
      const KtInt32 mine = o_.edge_edges + s * KtInt32(sizeof(void *));
      if (previous) {
        const KtInt32 theirs = o_.edge_edges + previous_side * KtInt32(sizeof(void *));
        kv_rec_store(e, mine, kv_rec_load<void *>(previous, theirs));
        kv_rec_store(previous, theirs, e);
      } else {
        kv_rec_store(e, mine, e);
      }
    }
    previous = e, previous_side = s;
    c = n;
  } while (c != ring);
  if (o_.poly_edges >= 0 && o_.edge_edges >= 0)
    kv_rec_store(poly, o_.poly_edges,
                 kv_rec_load<void *>(previous, o_.edge_edges + previous_side * KtInt32(sizeof(void *))));
  return KI_STATUS_OK;
}

// Lines share no edges: one per pair of consecutive corners, and a closing
// one unless the primitive is open; threaded through their first links.
KtStatus Builder::pg_poly_line_create_edge(void *poly, bool closed) noexcept {
  KtVref ring = o_.poly_vrefs >= 0 ? kv_rec_load<KtVref>(poly, o_.poly_vrefs) : nullptr;
  if (!ring) return KI_STATUS_OK;
  void *first = nullptr, *previous = nullptr;
  for (KtVref c = ring->next;; c = c->next) {
    if (c == ring && !closed) break;
    void *e = new_edge();
    if (!e) return KI_STATUS_NO_MEMORY;
    if (o_.edge_vrefs >= 0) kv_rec_store(e, o_.edge_vrefs, c);
    if (o_.edge_polys >= 0) set_side(e, 0, poly), set_side(e, 1, nullptr);
    if (o_.edge_flags >= 0) kv_rec_store<KtNat32>(e, o_.edge_flags, 0);
    if (o_.edge_edges >= 0) {
      kv_rec_store(e, o_.edge_edges, first ? first : e);
      if (previous) kv_rec_store(previous, o_.edge_edges, e);
    }
    pg_add_edge(e);
    if (!first) first = e;
    previous = e;
    if (c == ring) break;
  }
  if (o_.poly_edges >= 0) kv_rec_store(poly, o_.poly_edges, first);
  return KI_STATUS_OK;
}

}  // namespace

KvPgPrimOffsets kv_pg_primitive_get_offset(KtPrim p) noexcept {
  const KtEntityContents *poly = kv_pg_layout(p, kKvPgPolygon), *edge = kv_pg_layout(p, kKvPgEdge),
                         *vert = kv_pg_layout(p, kKvPgVertex);
  auto at = [](const KtEntityContents *l, KtNat32 id) { return l->entries[kv_pg_index_of(id)].offset; };
  return {at(poly, KI_PROP_POLY_VREFS), at(poly, KI_PROP_POLY_NEXT),   at(poly, KI_PROP_POLY_EDGES),
          at(poly, KI_PROP_POLY_FLAGS), at(poly, KI_PROP_POLY_PLANE),  at(edge, KI_PROP_EDGE_NEXT),
          at(edge, KI_PROP_EDGE_FLAGS), at(edge, KI_PROP_EDGE_VREFS),  at(edge, KI_PROP_EDGE_POLYS),
          at(edge, KI_PROP_EDGE_EDGES), at(vert, KI_PROP_VERT_NEXT),   at(vert, KI_PROP_VERT_SCREEN),
          at(vert, KI_PROP_VERT_COVERT), at(vert, KI_PROP_VERT_NORMAL), at(vert, KI_PROP_VERT_PARAMETRIC)};
}

KtVref pg_reverse_vref_list(KtVref ring) noexcept {
  if (!ring || ring->next == ring || ring->next->next == ring) return ring;
  KtVref previous = ring, node = ring->next;
  while (node != ring) {  // each successor of the handle is turned to face back
    KtVref next = node->next;
    node->next = previous;
    previous = node;
    node = next;
  }
  ring->next = previous;
  return ring;
}

KtStatus kv_pg_prim_update_edge(KtPrim p) noexcept {
  if (!p) return KI_STATUS_OK;
  const KtEntityContents *edge = kv_pg_layout(p, kKvPgEdge);
  void *first = kv_pg_ring_first(p, kKvPgEdge);
  const KtInt32 polys = kv_pg_primitive_get_offset(p).edge_polys;
  if (!first || polys < 0 || kv_rec_load<void *>(first, polys) ||
      kv_rec_load<void *>(first, polys + KtInt32(sizeof(void *))))
    return KI_STATUS_OK;
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  void *poly = kv_pg_ring_first(p, kKvPgPolygon);
  Builder b(p);
  if (!b.pg_init_free_space(kv_pg_ring_count(p, kKvPgVertex))) return KI_STATUS_NO_MEMORY;
  KtStatus status = kv_pg_ring_each(p, kKvPgEdge, first, edge, [&](void *e) { return b.pending(e); });
  if (status == KI_STATUS_OK && poly && kind >= 1 && kind <= 4)
    status = kv_pg_ring_each(p, kKvPgPolygon, poly, kv_pg_layout(p, kKvPgPolygon), [&](void *q) {
      return kind >= 3 || q == poly ? b.pg_poly_create_edge(q) : KI_STATUS_OK;
    });
  // Every edge goes back on the ring, also after a failure, so none is lost.
  b.pg_term_free_space();
  void *last = b.last();
  kv_pg_set_link(p->contents->entities[0], p->record, KI_PROP_PRIM_EDGES,
                 last ? kv_pg_link(edge, last, KI_PROP_EDGE_NEXT) : nullptr);
  return status;
}

KtStatus kv_pg_prim_create_edge(KtPrim p, KtEdge *out, void *old) noexcept {
  if (out) *out = nullptr;
  if (!p) return KI_STATUS_OK;
  Builder b(p);
  b.recycle(old);  // freed with the builder, whatever happens below
  if (!kv_pg_ring_first(p, kKvPgVertex)) return KI_STATUS_FAIL;
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  void *first = kv_pg_ring_first(p, kKvPgPolygon);
  if (kind < 1 || kind > 6 || !first) return KI_STATUS_OK;
  if (!b.pg_init_free_space(kv_pg_ring_count(p, kKvPgVertex))) return KI_STATUS_NO_MEMORY;
  const bool many = kind == 3 || kind == 4 || kind == 6;
  const bool lines = kind == 5 || kind == 6;
  const bool closed = !(p->flags & KI_PRIM_FLAG_OPEN);
  KtStatus status = kv_pg_ring_each(p, kKvPgPolygon, first, kv_pg_layout(p, kKvPgPolygon), [&](void *poly) {
    return many || poly == first ? (lines ? b.pg_poly_line_create_edge(poly, closed) : b.pg_poly_create_edge(poly)) : KI_STATUS_OK;
  });
  // After a failure the edges made so far are handed back all the same,
  // so that they are freed with the primitive instead of lost.
  b.pg_term_free_space();
  if (out) *out = static_cast<KtEdge>(b.last());
  return KI_FAILED(status) ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
}
