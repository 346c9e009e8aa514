/*
** Covering a mesh's triangles with strips or fans (KiPrimitiveTriMesh).
**
** The triangles are read once into an array (three corners each, in
** polygon order); a triangle's neighbour across an edge is the triangle
** that holds the same edge the other way round, found in an open-addressed
** table keyed by the corner pair, so a mesh of n triangles is converted in
** time near n. Each polygon in ring order that no strip holds yet starts
** one: by default three strips are grown from it (one per pair of its
** edges) and the longest kept; with control 0x160008 one strip is grown
** forward, going on into the neighbour with fewer ways out and repeating
** a vertex where that means turning the other way; with
** strips off (control 0x16000E bit 0x1) a fan round one of its corners.
** Polygons that are not triangles are left out. All working state is
** this call's: conversions of two primitives on two threads share nothing
** but the module's free lists.
*/
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <deque>
#include <vector>

#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/strips/strips_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kNone = 0xFFFFFFFFu;
constexpr KtNat32 kPolygonSet = 4;  // the other primitive kind made of polygons

struct Triangle {
  KtVert v[3];   // corners in polygon order
  KtNat32 across[3] = {kNone, kNone, kNone};  // neighbour across edge i (v[i], v[i+1])
  bool canonical = true;
};

// Directed corner pairs to triangles: open addressing, linear probing.
class EdgeTable {
 public:
  explicit EdgeTable(size_t edges) {
    size_t n = 16;
    while (n < 2 * edges) n <<= 1;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
  }
  void put(const void *a, const void *b, KtNat32 value) {
    for (size_t i = hash(a, b);; i = (i + 1) & mask_) {
      Slot &s = slots_[i];
      if (s.value == kNone) {
        s = Slot{a, b, value};
        return;
      }
      if (s.a == a && s.b == b) return;  // a third triangle on the edge: the first keeps it
    }
  }
  KtNat32 get(const void *a, const void *b) const {
    for (size_t i = hash(a, b);; i = (i + 1) & mask_) {
      const Slot &s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.a == a && s.b == b) return s.value;
    }
  }

 private:
  struct Slot {
    const void *a = nullptr, *b = nullptr;
    KtNat32 value = kNone;
  };
  size_t hash(const void *a, const void *b) const {
    std::uint64_t x = reinterpret_cast<std::uintptr_t>(a) * 0x9E3779B97F4A7C15ull;
    x ^= reinterpret_cast<std::uintptr_t>(b) + 0x632BE59BD9B4E019ull + (x << 6) + (x >> 2);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(x ^ (x >> 32)) & mask_;
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

template <class T>
T load(const void *record, KtInt32 at) noexcept {
  T value;
  std::memcpy(&value, static_cast<const char *>(record) + at, sizeof value);
  return value;
}

// The mesh as the search sees it.
class Mesh {
 public:
  explicit Mesh(KtPrim p) : primitive_(p) {
    const KtContents c = KiPrimitiveGetContents(p);
    const KtInt32 corners = KiContentsFindOffset(c, KI_PROP_POLY_VREFS);
    const KtInt32 next = KiContentsFindOffset(c, KI_PROP_POLY_NEXT);
    covert_ = KiContentsFindOffset(c, KI_PROP_VERT_COVERT);
    KtData cell = kv_cell(KI_TYPE_NULL);
    if (corners < 0 || next < 0 || KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK ||
        !cell.value.ptr)
      return;
    const KtPoly first = *static_cast<KtPoly *>(cell.value.ptr);
    for (KtPoly poly = first; poly;) {
      ++polygons_;
      const KtVref ring = load<KtVref>(poly, corners);
      if (ring && ring->next != ring && ring->next->next != ring && ring->next->next->next == ring) {
        Triangle t;
        t.v[0] = ring->vertex, t.v[1] = ring->next->vertex, t.v[2] = ring->next->next->vertex;
        for (KtVert v : t.v) t.canonical = t.canonical && canonical(v);
        triangles_.push_back(t);
      }
      poly = load<KtPoly>(poly, next);
      if (poly == first) break;
    }
    EdgeTable table(3 * triangles_.size());
    for (KtNat32 i = 0; i < triangles_.size(); ++i)
      for (int e = 0; e < 3; ++e) table.put(id(triangles_[i].v[e]), id(triangles_[i].v[(e + 1) % 3]), i);
    for (KtNat32 i = 0; i < triangles_.size(); ++i) {
      Triangle &t = triangles_[i];
      for (int e = 0; e < 3; ++e) {
        const KtNat32 n = table.get(id(t.v[(e + 1) % 3]), id(t.v[e]));
        t.across[e] = n == i ? kNone : n;
      }
    }
  }

  KtPrim primitive() const { return primitive_; }
  size_t polygons() const { return polygons_; }
  std::vector<Triangle> &triangles() { return triangles_; }
  // The vertex a corner stands for (property 1029), else the corner's own.
  const void *id(KtVert v) const { return covert_ >= 0 ? load<const void *>(v, covert_) : v; }
  bool canonical(KtVert v) const { return id(v) == v; }
  bool same(KtVert a, KtVert b) const { return id(a) == id(b); }

 private:
  KtPrim primitive_;
  KtInt32 covert_ = -1;
  size_t polygons_ = 0;
  std::vector<Triangle> triangles_;
};

// One strip or fan being grown.
struct Run {
  std::deque<KtVert> vertices;
  std::deque<KtNat32> triangles;  // in strip order
  bool fan = false;
};

class Search {
 public:
  Search(Mesh &mesh, KtNat32 settings, bool swaps)
      : mesh_(mesh), t_(mesh.triangles()), used_(t_.size(), 0), trial_(t_.size(), 0), settings_(settings), swaps_(swaps) {}

  // Every triangle covered once, strips in front of the header's list.
  // A front triangle a direction fix-up gives back may lie before the
  // polygon being started: passes go on until every triangle is held (each
  // strip holds at least one more, so they end).
  KtStatus run(KtTriMesh *header) {
    for (released_ = true; released_ && status_ == KI_STATUS_OK;) {
      released_ = false;
      for (KtNat32 i = 0; i < t_.size() && status_ == KI_STATUS_OK; ++i) {
        if (used_[i]) continue;
        Run best = grow_from(i);
        for (KtNat32 t : best.triangles) used_[t] = 1;
        emit(best, header);
      }
    }
    return status_;
  }

 private:
  bool available(KtNat32 t) const { return t != kNone && !used_[t] && trial_[t] != stamp_ && t_[t].canonical; }

  // The corner of t that is not on edge {a, b}.
  KtVert third(KtNat32 t, KtVert a, KtVert b) const {
    for (KtVert v : t_[t].v)
      if (!mesh_.same(v, a) && !mesh_.same(v, b)) return v;
    return nullptr;
  }
  // The neighbour of t across its edge {a, b}.
  KtNat32 across(KtNat32 t, KtVert a, KtVert b) const {
    const Triangle &tri = t_[t];
    for (int e = 0; e < 3; ++e) {
      KtVert p = tri.v[e], q = tri.v[(e + 1) % 3];
      if ((mesh_.same(p, a) && mesh_.same(q, b)) || (mesh_.same(p, b) && mesh_.same(q, a))) return tri.across[e];
    }
    return kNone;
  }
  bool has(KtNat32 t, int e) const { return available(t_[t].across[e]); }
  int free_sides(KtNat32 t) const { return has(t, 0) + has(t, 1) + has(t, 2); }

  Run grow_from(KtNat32 start) {
    if (!t_[start].canonical) {  // a strip or fan of its own, its corners as they are
      Run r;
      r.fan = !(settings_ & KI_TRI_STRIP_SETTING_STRIPS);
      r.vertices = {t_[start].v[0], t_[start].v[1], t_[start].v[2]};
      r.triangles = {start};
      return r;
    }
    if (!(settings_ & KI_TRI_STRIP_SETTING_STRIPS)) return fan(start);
    const bool reversed = (settings_ & (KI_TRI_STRIP_SETTING_DIRECTION_0 | KI_TRI_STRIP_SETTING_DIRECTION_1)) ==
                          KI_TRI_STRIP_SETTING_DIRECTION_1;
    const bool n0 = has(start, 0), n1 = has(start, 1), n2 = has(start, 2);
    if (swaps_) {
      int a, b;
      if (!n0) a = 2, b = 1;
      else if (!n1) a = 0, b = 2;
      else if (used_[t_[start].across[0]]) a = 2, b = 1;
      else if (used_[t_[start].across[1]]) a = 2, b = 0;
      else a = 1, b = 0;
      if (reversed) std::swap(a, b);
      return strip(start, a, b, true);
    }
    int pairs[3][2];
    int count;
    if (n0 + n1 + n2 >= 2) {
      const int p[3][2] = {{0, 1}, {1, 2}, {2, 0}};
      std::memcpy(pairs, p, sizeof p), count = 3;
    } else if (n0) {
      const int p[2][2] = {{2, 0}, {0, 1}};
      std::memcpy(pairs, p, sizeof p), count = 2;
    } else if (n1) {
      const int p[2][2] = {{0, 1}, {1, 2}};
      std::memcpy(pairs, p, sizeof p), count = 2;
    } else {
      const int p[2][2] = {{2, 1}, {2, 0}};
      std::memcpy(pairs, p, sizeof p), count = 2;
    }
    Run best;
    for (int k = 0; k < count; ++k) {
      int a = pairs[k][0], b = pairs[k][1];
      if (reversed) std::swap(a, b);
      Run r = strip(start, a, b, false);
      if (r.triangles.size() >= best.triangles.size()) best = std::move(r);  // a tie goes to the later
    }
    return best;
  }

  // Leaves across edge a (forward) and edge b (backward); the shared corner in the middle.
  Run strip(KtNat32 start, int a, int b, bool swaps) {
    ++stamp_;
    const Triangle &t = t_[start];
    const int shared = (a == (b + 1) % 3) ? a : b;  // edges i and i+1 share corner i+1
    KtVert y = t.v[shared];
    KtVert z = t.v[a] == y ? t.v[(a + 1) % 3] : t.v[a];
    KtVert x = t.v[b] == y ? t.v[(b + 1) % 3] : t.v[b];
    Run r;
    r.vertices = {x, y, z};
    r.triangles = {start};
    trial_[start] = stamp_;
    for (;;) {  // forward
      const size_t n = r.vertices.size();
      KtVert p = r.vertices[n - 2], q = r.vertices[n - 1];
      KtNat32 last = r.triangles.back();
      KtNat32 next = across(last, p, q);
      const bool on = available(next) && mesh_.canonical(third(next, p, q));
      KtVert o = n >= 3 ? r.vertices[n - 3] : nullptr;
      const KtNat32 turn = swaps && o ? across(last, o, q) : kNone;
      const bool turns = turn != kNone && available(turn) && mesh_.canonical(third(turn, o, q));
      // With swaps, the neighbour with fewer ways on goes first, so that
      // no triangle is left alone; a tie goes on without a swap.
      if (on && !(turns && free_sides(turn) < free_sides(next))) {
        r.vertices.push_back(third(next, p, q));
      } else if (turns) {
        // Turn the other way: cross {o, q} with o repeated before q.
        next = turn;
        r.vertices.insert(r.vertices.end() - 1, o);
        r.vertices.push_back(third(next, o, q));
      } else {
        break;
      }
      r.triangles.push_back(next);
      trial_[next] = stamp_;
    }
    if (!swaps) {
      for (;;) {  // backward
        KtVert p = r.vertices[0], q = r.vertices[1];
        KtNat32 next = across(r.triangles.front(), p, q);
        if (!available(next) || !mesh_.canonical(third(next, p, q))) break;
        r.vertices.push_front(third(next, p, q));
        r.triangles.push_front(next);
        trial_[next] = stamp_;
      }
    }
    return r;
  }

  // Round the centre the neighbour rules choose; the start triangle's winding kept.
  Run fan(KtNat32 start) {
    ++stamp_;
    const Triangle &t = t_[start];
    const KtNat32 *n = t.across;
    int centre;
    if (n[0] == kNone) centre = 2;
    else if (n[1] == kNone) centre = 0;
    else if (used_[n[0]]) centre = 2;
    else if (!used_[n[1]]) centre = 1;
    else centre = 0;
    Run r;
    r.fan = true;
    const KtVert c = t.v[centre];
    r.vertices = {c, t.v[(centre + 1) % 3], t.v[(centre + 2) % 3]};
    r.triangles = {start};
    trial_[start] = stamp_;
    for (;;) {  // onward round the centre
      KtVert last = r.vertices.back();
      KtNat32 next = across(r.triangles.back(), c, last);
      if (!available(next) || !mesh_.canonical(third(next, c, last))) break;
      r.vertices.push_back(third(next, c, last));
      r.triangles.push_back(next);
      trial_[next] = stamp_;
    }
    for (;;) {  // and back, each far corner right after the centre
      KtVert first = r.vertices[1];
      KtNat32 next = across(r.triangles.front(), c, first);
      if (!available(next) || !mesh_.canonical(third(next, c, first))) break;
      r.vertices.insert(r.vertices.begin() + 1, third(next, c, first));
      r.triangles.push_front(next);
      trial_[next] = stamp_;
    }
    return r;
  }

  // Whether (a, b, c) turns as triangle t's corners do.
  bool winds_as(KtNat32 t, KtVert a, KtVert b, KtVert c) const {
    const Triangle &tri = t_[t];
    for (int k = 0; k < 3; ++k)
      if (mesh_.same(tri.v[k], a)) return mesh_.same(tri.v[(k + 1) % 3], b) && mesh_.same(tri.v[(k + 2) % 3], c);
    return false;
  }

  // The windows (i, i+1, i+2) of the strip that are triangles, not repeats.
  static bool real(const Run &r, size_t i) {
    const KtVert a = r.vertices[i], b = r.vertices[i + 1], c = r.vertices[i + 2];
    return a != b && b != c && a != c;
  }
  static size_t nth_real(const Run &r, int n) {
    for (size_t i = 0; i + 2 < r.vertices.size(); ++i)
      if (real(r, i) && n-- == 0) return i;
    return r.vertices.size();
  }
  // 0 when the first triangle turns as its polygon does (at an odd window, the other way), else the bit.
  KtNat32 direction(const Run &r) const {
    const size_t k = nth_real(r, 0);
    const bool same = winds_as(r.triangles.front(), r.vertices[k], r.vertices[k + 1], r.vertices[k + 2]);
    return same != bool(k & 1) ? 0 : KI_TRI_STRIP_DIRECTION;
  }
  bool allowed(KtNat32 direction) const {
    const KtNat32 d = settings_ & (KI_TRI_STRIP_SETTING_DIRECTION_0 | KI_TRI_STRIP_SETTING_DIRECTION_1);
    if (d == KI_TRI_STRIP_SETTING_DIRECTION_0) return direction == 0;
    if (d == KI_TRI_STRIP_SETTING_DIRECTION_1) return direction != 0;
    return true;
  }

  void emit(Run &r, KtTriMesh *header) {
    KtNat32 flags = r.fan ? KI_TRI_FAN : KI_TRI_STRIP;
    if (!r.fan) {
      KtNat32 d = direction(r);
      if (!allowed(d)) {
        if (r.triangles.size() == 1) {
          std::reverse(r.vertices.begin(), r.vertices.end());
        } else {
          // The front triangle goes back, to start a strip of its own later.
          used_[r.triangles.front()] = 0;
          released_ = true;
          r.triangles.pop_front();
          r.vertices.erase(r.vertices.begin(), r.vertices.begin() + nth_real(r, 1));
          if (!allowed(direction(r))) r.vertices.push_front(r.vertices.front());  // one repeat turns it
        }
        d = direction(r);
        assert(allowed(d));
      }
      flags |= d;
    }
    KtTriStrip *s = kv_go_tri_strip_new();
    KtVref first = nullptr, last = nullptr;
    for (KtVert v : r.vertices) {
      KtVref node = s ? KiVertexReferenceCreate(v) : nullptr;
      if (!node) {
        status_ |= KI_STATUS_FATAL_NO_MEMORY;
        break;
      }
      if (last) last->next = node;
      else first = node;
      last = node;
    }
    if (last) last->next = first;
    if (status_ != KI_STATUS_OK) {
      if (first) KiVertexReferenceDestroy(mesh_.primitive(), first, 0);
      kv_go_tri_strip_free(s);
      for (KtNat32 t : r.triangles) used_[t] = 0;
      return;
    }
    s->vertices = first;
    s->flags = flags;
    s->next = header->first;
    header->first = s;
  }

  Mesh &mesh_;
  std::vector<Triangle> &t_;
  std::vector<std::uint8_t> used_;
  std::vector<KtNat32> trial_;
  KtNat32 stamp_ = 0;
  bool released_ = false;  // a triangle went back in this pass
  KtNat32 settings_;
  bool swaps_;
  KtStatus status_ = KI_STATUS_OK;
};

}  // namespace

namespace {

// The layout a covered mesh keeps for its renderers: polygon flags and
// edges, the edges with their links, corners, polygons and neighbours, the
// primitive's edge list and the screen position of its vertices; the edge
// list made anew, so every edge knows its two polygons.
KtStatus kv_go_tri_mesh_edges(KtPrim primitive) noexcept {
  static constexpr KtNat32 kIds[] = {KI_PROP_POLY_FLAGS, KI_PROP_POLY_EDGES, KI_PROP_EDGE_NEXT,  KI_PROP_EDGE_FLAGS,
                                     KI_PROP_EDGE_VREFS, KI_PROP_EDGE_POLYS, KI_PROP_EDGE_EDGES, KI_PROP_PRIM_EDGES,
                                     KI_PROP_VERT_SCREEN};
  KtContents layout = KiPrimitiveGetContents(primitive);
  bool wide = true;
  for (KtNat32 id : kIds) wide = wide && KiContentsFindOffset(layout, id) >= 0;
  if (!wide) {
    KtContents wider = KiContentsUnion(layout, KtNat32(std::size(kIds)), kIds);
    if (!wider) return KI_STATUS_FATAL_NO_MEMORY;
    if (const KtStatus s = KiPrimitiveSetContents(primitive, wider)) return s;
  }
  return KiPrimitiveResetProperty(primitive, KI_PROP_PRIM_EDGES);
}

}  // namespace

KtStatus KiPrimitiveTriMesh(KtPrim primitive) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!primitive || !v) return KI_STATUS_OK;
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(primitive));
  if (kind != KI_PRIM_KIND_MESH && kind != kPolygonSet) return KI_STATUS_OK;
  const KtNat32 settings = v->strip_settings;
  const bool swaps = v->strip_swaps != 0;
  KtTriMesh *null_mesh = nullptr;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &null_mesh);
  KtTriMesh *old = nullptr;
  if (kv_go_tri_mesh_held(primitive, &old) == KI_STATUS_OK && old) {
    const KtStatus released = kv_go_tri_mesh_release(primitive, old);
    const KtStatus cleared = KiPrimitiveSetProperty(primitive, KI_PROP_PRIM_TRI_MESH, &cell);
    if (released) return released | cleared;
  }
  // The layout is widened first: widening moves the vertices, and with them
  // gives back any strips the primitive holds, the new header among them.
  KtStatus status = kv_go_tri_mesh_edges(primitive);
  if (KI_FAILED(status)) return status;
  KtTriMesh *header = kv_go_tri_mesh_new();
  if (!header) return KI_STATUS_FATAL_NO_MEMORY;
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &header);
  status |= KiPrimitiveSetProperty(primitive, KI_PROP_PRIM_TRI_MESH, &cell);
  if (KI_FAILED(status)) {
    kv_go_tri_mesh_free(header);
    return status;
  }
  try {
    Mesh mesh(primitive);
    if (mesh.polygons() == 0) return status | KI_STATUS_BAD_ARGUMENT;
    Search search(mesh, settings, swaps);
    return status | search.run(header);
  } catch (...) {  // the working arrays could not be had
    return status | KI_STATUS_FATAL_NO_MEMORY;
  }
}
