/*
** Splitting along edges before vertex normals are averaged: the polygons
** round each vertex are walked as a fan across the primitive's edges, and
** where neighbours meet at a crease (their plane normals' dot product at
** most the cosine of the crease angle) the fan is cut into smooth regions,
** each with a copy of the vertex, and every crease edge is split into two
** border edges, one per side.
**
** Work is linear in corners: every edge end is handled once (bits 0x400
** and 0x800 of its flags while the walk runs, cleared at the end). The
** fan's records live in one vector reused from vertex to vertex, so a
** primitive costs one allocation per record of its largest fan. New
** vertices and edges join the rings only after the walk, which therefore
** never sees a ring change under it. No locks: the caller owns the
** primitive.
*/
#include <cstring>
#include <new>
#include <vector>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/topology/topology_private.h"

namespace {

constexpr KtNat32 kBorder = 0x2, kShared = 0x10, kStartHandled = 0x400, kEndHandled = 0x800;
constexpr KtNat32 kLayout[10] = {KI_PROP_POLY_FLAGS, KI_PROP_POLY_EDGES, KI_PROP_EDGE_EDGES, KI_PROP_EDGE_POLYS,
                                 KI_PROP_EDGE_VREFS, KI_PROP_EDGE_FLAGS, KI_PROP_EDGE_NEXT, KI_PROP_PRIM_EDGES,
                                 KI_PROP_VERT_SCREEN, KI_PROP_VERT_NEXT};
constexpr KtInt32 kWord = KtInt32(sizeof(void *));

// One edge round the vertex, in fan order.
struct Record {
  void *from, *far;  // the polygon the walk came from, the one beyond (null at a border)
  void *edge;
  KtVref corner;  // the corner of the edge's first polygon at the vertex
  bool crease;
};

class Splitter {
 public:
  explicit Splitter(KtPrim p, double t) noexcept : p_(p), t_(t) {
    const KvPgPrimOffsets o = kv_pg_primitive_get_offset(p);
    plane_ = o.poly_plane, vrefs_ = o.poly_vrefs, poly_edges_ = o.poly_edges;
    flags_ = o.edge_flags, corner_ = o.edge_vrefs, polys_ = o.edge_polys;
    links_ = o.edge_edges, edge_next_ = o.edge_next;
    covert_ = o.covert, vert_next_ = o.vert_next;
  }
  bool usable() const noexcept {
    return flags_ >= 0 && corner_ >= 0 && polys_ >= 0 && links_ >= 0 && edge_next_ >= 0 && vrefs_ >= 0 &&
           vert_next_ >= 0;
  }
  KtStatus walk() noexcept;

 private:
  void *poly(void *e, int s) const noexcept { return kv_rec_load<void *>(e, polys_ + s * kWord); }
  void *link(void *e, int s) const noexcept { return kv_rec_load<void *>(e, links_ + s * kWord); }
  KtVref corner(void *e) const noexcept { return kv_rec_load<KtVref>(e, corner_); }
  KtNat32 flags(void *e) const noexcept { return kv_rec_load<KtNat32>(e, flags_); }
  void set_flags(void *e, KtNat32 f) noexcept { kv_rec_store(e, flags_, f); }
  void *origin(void *v) const noexcept {
    void *o = covert_ >= 0 ? kv_rec_load<void *>(v, covert_) : nullptr;
    return o ? o : v;
  }
  bool same(void *a, void *b) const noexcept { return a == b || origin(a) == origin(b); }
  bool starts_at(void *e, void *v) const noexcept { return same(corner(e)->vertex, v); }
  bool touches(void *e, void *v) const noexcept { return starts_at(e, v) || same(corner(e)->next->vertex, v); }
  int side_of(void *e, void *q) const noexcept { return poly(e, 0) == q ? 0 : 1; }
  void *other(void *e, void *q) const noexcept { return poly(e, 1 - side_of(e, q)); }
  KtVref corner_at(void *e, void *v) const noexcept { return starts_at(e, v) ? corner(e) : corner(e)->next; }
  KtNat32 bit_for(void *e, void *v) const noexcept { return starts_at(e, v) ? kStartHandled : kEndHandled; }
  const KtFloat *normal(void *q) const noexcept {
    return reinterpret_cast<const KtFloat *>(kv_rec_ptr(q, plane_, alignof(KtFloat)));
  }

  // The next edge of q's ring after e that touches v; null when none does.
  void *across(void *e, void *q, void *v) const noexcept {
    void *n = e;
    for (size_t guard = 0; guard < (1u << 24); ++guard) {
      n = link(n, side_of(n, q));
      if (!n || n == e) return nullptr;
      if (touches(n, v)) return n;
    }
    return nullptr;
  }
  KtStatus push(std::vector<Record> &to, const Record &r) noexcept {
    try {
      to.push_back(r);
    } catch (...) {
      return fan_.empty() && back_.empty() ? KI_STATUS_NO_MEMORY : KI_STATUS_FATAL_NO_MEMORY;
    }
    return KI_STATUS_OK;
  }
  KtStatus gather(void *v, void *e, bool at_start, bool &closed) noexcept;
  KtStatus fan(void *e, bool at_start) noexcept;
  // The first corner of q at v now names vertex copy.
  void move_corner(void *q, void *v, void *copy) noexcept {
    KtVref ring = kv_rec_load<KtVref>(q, vrefs_);
    for (KtVref c = ring ? ring->next : nullptr; c; c = c->next) {
      if (same(c->vertex, v)) {
        c->vertex = static_cast<KtVert>(copy);
        return;
      }
      if (c == ring) return;
    }
  }
  void *copy_of(void *v) noexcept {
    void *copy = KiVertexCopy(p_, static_cast<KtVert>(v));
    if (!copy) return nullptr;
    try {
      verts_.push_back(copy);
    } catch (...) {
      KiVertexDestroy(p_, static_cast<KtVert>(copy));
      return nullptr;
    }
    return copy;
  }
  KtStatus split(void *e) noexcept;

  KtPrim p_;
  double t_;
  KtInt32 plane_, vrefs_, poly_edges_, flags_, corner_, polys_, links_, edge_next_, covert_, vert_next_;
  std::vector<Record> fan_, back_;  // reused by every fan
  std::vector<void *> verts_, edges_;
};

KtStatus Splitter::gather(void *v, void *e, bool at_start, bool &closed) noexcept {
  fan_.clear();
  back_.clear();
  closed = false;
  KtStatus status = push(fan_, {poly(e, at_start ? 1 : 0), poly(e, at_start ? 0 : 1), e, corner_at(e, v), false});
  if (status != KI_STATUS_OK) return status;
  set_flags(e, flags(e) | (at_start ? kStartHandled : kEndHandled));
  while (void *q = fan_.back().far) {
    void *n = across(fan_.back().edge, q, v);
    if (!n) break;
    if (n == e) {
      closed = true;
      break;
    }
    if (flags(n) & bit_for(n, v)) break;  // met from another fan: a vertex where fans touch
    if ((status = push(fan_, {q, other(n, q), n, corner_at(n, v), false})) != KI_STATUS_OK) return status;
    set_flags(n, flags(n) | bit_for(n, v));
  }
  if (closed) return KI_STATUS_OK;
  void *stop = fan_.back().edge;
  for (const Record *front = &fan_.front(); void *q = front->from;) {
    void *n = across(front->edge, q, v);
    if (!n || n == stop || (flags(n) & bit_for(n, v))) break;
    if ((status = push(back_, {other(n, q), q, n, corner_at(n, v), false})) != KI_STATUS_OK) return status;
    set_flags(n, flags(n) | bit_for(n, v));
    front = &back_.back();
  }
  if (!back_.empty()) {
    try {
      fan_.insert(fan_.begin(), back_.rbegin(), back_.rend());
    } catch (...) {
      return KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  return KI_STATUS_OK;
}

// The crease edge becomes two border edges: it stays with its first
// polygon, and a copy joins the second polygon's edge ring in its place.
KtStatus Splitter::split(void *e) noexcept {
  set_flags(e, (flags(e) | kBorder) & ~kShared);
  void *copy = KiEdgeCopy(p_, static_cast<KtEdge>(e));
  if (!copy) return KI_STATUS_NO_MEMORY;
  try {
    edges_.push_back(copy);
  } catch (...) {
    KiEdgeDestroy(p_, static_cast<KtEdge>(copy));
    return KI_STATUS_NO_MEMORY;
  }
  void *keeper = poly(e, 0), *taker = poly(e, 1);
  void *keep_link = link(e, 0), *take_link = link(e, 1);
  // The taker's ring reaches e through its predecessor there.
  void *before = e;
  for (size_t guard = 0; guard < (1u << 24); ++guard) {
    void *n = link(before, side_of(before, taker));
    if (!n || n == e) break;
    before = n;
  }
  if (before != e) kv_rec_store(before, links_ + side_of(before, taker) * kWord, copy);
  if (take_link == e) take_link = copy;
  // In the taker the edge runs the other way: it starts where e ends.
  KtVref own = corner(e);
  void *from = own->next->vertex, *to = own->vertex;
  KtVref ring = kv_rec_load<KtVref>(taker, vrefs_), start = nullptr;
  for (KtVref c = ring ? ring->next : nullptr; c; c = c->next) {
    if (same(c->vertex, from) && same(c->next->vertex, to)) {
      start = c;
      break;
    }
    if (c == ring) break;
  }
  kv_rec_store(e, polys_, keeper);
  kv_rec_store<void *>(e, polys_ + kWord, nullptr);
  kv_rec_store(e, links_, keep_link);
  kv_rec_store(e, links_ + kWord, keep_link);
  kv_rec_store(copy, polys_, taker);
  kv_rec_store<void *>(copy, polys_ + kWord, nullptr);
  kv_rec_store(copy, links_, take_link);
  kv_rec_store(copy, links_ + kWord, take_link);
  if (start) kv_rec_store(copy, corner_, start);
  const KtNat32 f = flags(copy);
  set_flags(copy, (f & ~(kStartHandled | kEndHandled)) | ((f & kStartHandled) ? kEndHandled : 0) |
                      ((f & kEndHandled) ? kStartHandled : 0));
  if (poly_edges_ >= 0) kv_rec_store(taker, poly_edges_, copy);
  return KI_STATUS_OK;
}

KtStatus Splitter::fan(void *e, bool at_start) noexcept {
  void *v = at_start ? corner(e)->vertex : corner(e)->next->vertex;
  bool closed;
  KtStatus status = gather(v, e, at_start, closed);
  if (status != KI_STATUS_OK) return status;
  const size_t m = fan_.size();
  if (m == 1) return KI_STATUS_OK;
  size_t creases = 0, borders = 0, started = 0;
  for (Record &r : fan_) {
    if (!r.from || !r.far) {
      ++borders;
    } else if (plane_ >= 0) {
      const KtFloat *a = normal(r.from), *b = normal(r.far);
      r.crease = !(t_ < double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2]);
      creases += r.crease;
    }
    started += (flags(r.edge) & kStartHandled) != 0;
  }
  if (m == 2 && !closed && (flags(fan_[0].edge) & kStartHandled) && (flags(fan_[1].edge) & kStartHandled)) {
    void *copy = copy_of(v);
    if (!copy) return KI_STATUS_NO_MEMORY;
    fan_[0].corner->vertex = static_cast<KtVert>(copy);
    return KI_STATUS_OK;
  }
  if (creases > 1 || (creases >= 1 && borders >= 1)) {
    // Creases split first, while both sides still name the vertex itself.
    for (const Record &r : fan_)
      if (r.crease && (status = split(r.edge)) != KI_STATUS_OK) return status;
    // Regions run between cuts (creases, borders); a closed fan starts at a
    // crease so that no region wraps round.
    size_t first = 0;
    while (closed && first < m && !fan_[first].crease) ++first;
    void *copy = nullptr;
    if (!closed && fan_[0].from) {  // a fan stopped short: the polygon before its first record
      if (!(copy = copy_of(v))) return KI_STATUS_NO_MEMORY;
      move_corner(fan_[0].from, v, copy);
    }
    for (size_t k = 0; k < m; ++k) {
      const Record &r = fan_[(first + k) % m];
      if (r.crease || !r.from || !r.far) copy = nullptr;  // a cut: the next polygon starts a region
      if (!r.far) continue;
      if (!copy && !(copy = copy_of(v))) return KI_STATUS_NO_MEMORY;
      move_corner(r.far, v, copy);
    }
    return KI_STATUS_OK;
  }
  if (borders >= 1 && started >= 1) {
    void *copy = copy_of(v);
    if (!copy) return KI_STATUS_NO_MEMORY;
    for (const Record &r : fan_) {
      if (r.far) move_corner(r.far, v, copy);
    }
    if (!closed && fan_[0].from) move_corner(fan_[0].from, v, copy);
  }
  return KI_STATUS_OK;
}

KtStatus Splitter::walk() noexcept {
  void *first = kv_pg_ring_first(p_, kKvPgEdge);
  KtStatus status = KI_STATUS_OK;
  auto handle = [&](void *e) {
    if (!(flags(e) & kStartHandled)) status = fan(e, true);
    if (status == KI_STATUS_OK && !(flags(e) & kEndHandled)) status = fan(e, false);
    if (status == KI_STATUS_OK && !(flags(e) & kStartHandled)) status = fan(e, true);
    return status;
  };
  for (void *e = first; e && status == KI_STATUS_OK;) {
    handle(e);
    e = kv_rec_load<void *>(e, edge_next_);
    if (e == first) break;
  }
  for (size_t i = 0; status == KI_STATUS_OK && i < edges_.size(); ++i) handle(edges_[i]);
  // What was made joins the rings even after a failure, so nothing is lost.
  void *head = kv_pg_ring_first(p_, kKvPgVertex);
  for (void *v : verts_) {
    kv_rec_store(v, vert_next_, kv_rec_load<void *>(head, vert_next_));
    kv_rec_store(head, vert_next_, v);
  }
  for (void *e : edges_) {
    kv_rec_store(e, edge_next_, kv_rec_load<void *>(first, edge_next_));
    kv_rec_store(first, edge_next_, e);
  }
  for (void *e = first; e;) {
    set_flags(e, flags(e) & ~(kStartHandled | kEndHandled));
    e = kv_rec_load<void *>(e, edge_next_);
    if (e == first) break;
  }
  return status;
}

}  // namespace

KtStatus kv_pg_split_along_edges(KtPrim p, double t) noexcept {
  KtContents contents = KiContentsUnion(KiPrimitiveGetContents(p), KtNat32(std::size(kLayout)), kLayout);
  if (!contents) return KI_STATUS_NO_MEMORY;
  KtStatus status = KiPrimitiveSetContents(p, contents);
  if (KI_FAILED(status)) return status;
  if (KI_FAILED(status = KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES))) return status;
  if (!kv_pg_ring_first(p, kKvPgEdge)) return KI_STATUS_OK;
  Splitter s(p, t);
  return s.usable() ? s.walk() : KI_STATUS_OK;
}
