/*
** The facet merge: the facets of a list of faceted surfaces joined into
** one primitive whose faces meet without gaps or T-junctions along every
** pair of merge-companion face edges (the zip is edge_zip.cpp).
**
** Vertices are unified through their links (property 1029): a corner
** stands for the vertex at the end of its vertex's links. Moving mode
** takes the surfaces' facets apart into the result; retaining mode works
** on copies of the vertices and new polygons, and leaves the sources, their
** vertices and their links exactly as they were.
**
** A retaining merge that fails (memory) gives back what it made and
** answers null, so a partial mesh never passes for the merge; a moving
** merge answers what it collected (the surfaces not reached keep their
** facets, so nothing is lost).
**
** Limits: a companion face is zipped only when its surface is in the list
** (its facets would otherwise be shared by two owners); links are
** compressed to the end of their chains, not one step, once every edge
** has been zipped, so a vertex linked again after its face finished still
** reaches the vertex it stands for.
*/
#include "geometry/faceter/merge/facet_merge.h"

#include <new>

#include "ki/faceter.h"
#include "ki/faceter_surface_data.h"
#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/status.h"
#include "ki/surfaces_ids.h"

namespace kv_fa_merge {

constexpr long kMaxWalk = 1L << 24;  // rings read from outside may not close

KtVert representative(const State &s, KtVert v) noexcept {
  for (long n = 0; v && n < kMaxWalk; ++n) {
    const KtVert l = link(s, v);
    if (l == v) return v;
    v = l;
  }
  return v;
}

KtNat32 flags_of(const State &s, KtPoly p) noexcept { return get<KtNat32>(p, s.poly_flags); }
void set_flags(const State &s, KtPoly p, KtNat32 flags) noexcept { put(p, s.poly_flags, flags); }

void *splice(void *a, void *b, KtInt32 offset) noexcept {
  if (!a) return b;
  if (!b || a == b) return a;
  void *an = get<void *>(a, offset), *bn = get<void *>(b, offset);
  put(a, offset, bn ? bn : b);
  put(b, offset, an ? an : a);
  return a;
}

Node *node_of(State &s, KtPrim facets) noexcept {
  for (Node *n = s.nodes; n; n = n->next)
    if (n->primitive == facets) return n;
  void *block = KiFreeListAllocate(s.lists[kNodes]);
  if (!block) {
    s.error |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  Node *n = new (block) Node{};
  n->primitive = facets;
  n->next = s.nodes;
  s.nodes = n;
  return n;
}

namespace {

// Each member of a ring through the next field at offset, until it closes.
template <typename T, typename F>
void each(T first, KtInt32 offset, F &&f) noexcept {
  T x = first;
  for (long n = 0; x && n < kMaxWalk; ++n) {
    T next = get<T>(x, offset);
    f(x);
    if (!next || next == first) break;
    x = next;
  }
}

KtVref corners(const State &s, KtPoly p) noexcept { return get<KtVref>(p, s.poly_vrefs); }

// A new polygon of the result with the source's corners, or their links.
KtPoly copy_through_links(State &s, KtPoly source, bool through = true) noexcept {
  KtPoly q = KiPolygonCreate(s.result);
  if (!q) {
    s.error |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  KtVref last = nullptr;
  bool failed = false;
  each(corners(s, source) ? corners(s, source)->next : nullptr, 0, [&](KtVref c) {
    if (failed) return;
    KtVref node = KiVertexReferenceCreate(through ? link(s, c->vertex) : c->vertex);
    if (!node) {
      failed = true;
      return;
    }
    if (last) node->next = last->next, last->next = node;
    last = node;
  });
  put(q, s.poly_vrefs, last);
  put(q, s.poly_next, q);
  set_flags(s, q, flags_of(s, source) & ~kReplaced);
  if (failed) {
    s.error |= KI_STATUS_NO_MEMORY;
    KiPolygonDestroy(s.result, q);
    return nullptr;
  }
  return q;
}

void compress(State &s, KtPoly p) noexcept {
  each(corners(s, p), 0, [&](KtVref c) {
    if (c->vertex) put(c->vertex, s.vert_link, representative(s, c->vertex));
  });
}

bool look_up_offsets(State &s, KtContents contents) noexcept {
  s.vert_next = KiContentsFindOffset(contents, KI_PROP_VERT_NEXT);
  s.prim_polys = KiContentsFindOffset(contents, KI_PROP_PRIM_POLYS);
  s.prim_verts = KiContentsFindOffset(contents, KI_PROP_PRIM_VERTS);
  s.vert_link = KiContentsFindOffset(contents, KI_PROP_VERT_COVERT);
  s.poly_vrefs = KiContentsFindOffset(contents, KI_PROP_POLY_VREFS);
  s.poly_next = KiContentsFindOffset(contents, KI_PROP_POLY_NEXT);
  s.poly_flags = KiContentsFindOffset(contents, KI_PROP_POLY_FLAGS);
  return s.vert_link >= 0 && s.vert_next >= 0 && s.poly_vrefs >= 0;
}

template <typename T>
T first_of(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  return KiPrimitiveGetProperty(p, id, &cell) == KI_STATUS_OK && cell.value.ptr ? *static_cast<T *>(cell.value.ptr)
                                                                                 : T{};
}
void set_first(KtPrim p, KtNat32 id, void *value) noexcept { kv_fa_set_pointer(p, id, value); }

// Registers a facet primitive once: moving takes its vertex ring; retaining
// points each source at a copy (the source's old link kept in the copy's
// next) and links the copies as their sources were linked.
void begin_facets(State &s, KtPrim facets) noexcept {
  Node *node = node_of(s, facets);
  if (!node || node->begun) return;
  node->begun = 1;
  const KtVert first = first_of<KtVert>(facets, KI_PROP_PRIM_VERTS);
  if (!s.retain) {
    node->vertices = static_cast<KtVert>(splice(node->vertices, first, s.vert_next));
    return;
  }
  long made = 0;
  bool failed = false;
  each(first, s.vert_next, [&](KtVert v) {
    if (failed) return;
    KtVert c = KiVertexCopy(facets, v);
    if (!c) {
      failed = true;
      return;
    }
    put(c, s.vert_next, get<KtVert>(v, s.vert_link));  // the source's own link, as it was
    put(v, s.vert_link, c);
    ++made;
  });
  if (failed) {  // give every source copied its link back
    s.error |= KI_STATUS_NO_MEMORY;
    each(first, s.vert_next, [&](KtVert v) {
      if (made-- <= 0) return;
      const KtVert c = get<KtVert>(v, s.vert_link);
      put(v, s.vert_link, get<KtVert>(c, s.vert_next));
      KiVertexDestroy(facets, c);
    });
    node->begun = 2;  // nothing to restore at the finish
    return;
  }
  each(first, s.vert_next, [&](KtVert v) {
    const KtVert c = get<KtVert>(v, s.vert_link), old = get<KtVert>(c, s.vert_next);
    put(c, s.vert_link, old && old != v ? link(s, old) : c);
  });
}

// A triangle of the result over three corners, with the flags a copy keeps.
KtPoly triangle(State &s, KtNat32 flags, const KtVert v[3]) noexcept {
  KtPoly q = KiPolygonCreate(s.result);
  KtVref last = nullptr;
  for (int k = 0; q && k < 3; ++k) {
    KtVref node = KiVertexReferenceCreate(v[k]);
    if (!node) {
      put(q, s.poly_vrefs, last);
      KiPolygonDestroy(s.result, q);
      q = nullptr;
      break;
    }
    if (last) node->next = last->next, last->next = node;
    last = node;
  }
  if (!q) {
    s.error |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  put(q, s.poly_vrefs, last);
  put(q, s.poly_next, q);
  set_flags(s, q, flags & kKeepOnCopy);
  return q;
}

// A split polygon's pieces: its copy with the inserted corners cut into a
// fan from the source corner whose neighbours are both the source's (the
// corner across the shared edge), so each inserted vertex is a corner of
// the pieces on both of its sides. Without such a corner the copy stays
// whole: inserted corners, never a side through one.
void split_pieces(State &s, Node *node, Split *r) noexcept {
  KtVref ring = corners(s, r->copy);
  auto original = [&](KtVert v) {
    bool found = false;
    each(corners(s, r->source), 0, [&](KtVref c) { found = found || (s.retain ? link(s, c->vertex) : c->vertex) == v; });
    return found;
  };
  KtVref apex = nullptr;
  long count = 0;
  each(ring, 0, [&](KtVref c) {
    ++count;
    if (!apex && original(c->vertex) && original(c->next->vertex)) {
      KtVref prev = c;
      while (prev->next != c) prev = prev->next;
      if (original(prev->vertex)) apex = c;
    }
  });
  if (!apex || count <= 3) {
    node->polygons = static_cast<KtPoly>(splice(node->polygons, r->copy, s.poly_next));
    return;
  }
  KtPoly pieces = nullptr;
  for (KtVref c = apex->next; c->next != apex && !(s.error & 0x2u); c = c->next) {
    const KtVert v[3] = {apex->vertex, c->vertex, c->next->vertex};
    pieces = static_cast<KtPoly>(splice(pieces, triangle(s, flags_of(s, r->source), v), s.poly_next));
  }
  if (s.error & 0x2u) {  // the pieces go; the copy stays whole
    each(pieces, s.poly_next, [&](KtPoly p) { KiPolygonDestroy(s.result, p); });
    node->polygons = static_cast<KtPoly>(splice(node->polygons, r->copy, s.poly_next));
    return;
  }
  KiPolygonDestroy(s.result, r->copy);
  node->polygons = static_cast<KtPoly>(splice(node->polygons, pieces, s.poly_next));
}

void end_splits(State &s, Node *node, bool keep) noexcept {
  while (Split *r = node->splits) {
    node->splits = r->next;
    if (r->active && keep) split_pieces(s, node, r);
    else if (r->active) KiPolygonDestroy(s.result, r->copy), set_flags(s, r->source, flags_of(s, r->source) & ~kReplaced);
    KiFreeListDeallocate(s.lists[kSplits], r);
  }
}

// The face's polygons and vertices collected into its node, marked
// polygons dropped (moving) or unmarked (retaining).
void finish_facets(State &s, KtPrim facets) noexcept {
  Node *node = node_of(s, facets);
  if (!node || node->finished) return;
  node->finished = 1;
  end_splits(s, node, true);
  each(node->polygons, s.poly_next, [&](KtPoly p) { compress(s, p); });
  const KtPoly first = first_of<KtPoly>(facets, KI_PROP_PRIM_POLYS);
  if (!s.retain) {
    if (first && s.poly_next < 0) {  // one polygon, no ring
      compress(s, first);
      node->polygons = static_cast<KtPoly>(splice(node->polygons, first, s.poly_next));
    } else if (first) {
      KtPoly kept = nullptr;
      each(first, s.poly_next, [&](KtPoly p) {
        put(p, s.poly_next, p);
        if (flags_of(s, p) & kReplaced) {  // superseded by its pieces
          KiPolygonDestroy(facets, p);
          return;
        }
        if (flags_of(s, p) & kCompress) compress(s, p);
        kept = static_cast<KtPoly>(splice(kept, p, s.poly_next));
      });
      node->polygons = static_cast<KtPoly>(splice(node->polygons, kept, s.poly_next));
    }
    set_first(facets, KI_PROP_PRIM_POLYS, nullptr);
    set_first(facets, KI_PROP_PRIM_VERTS, nullptr);
    return;
  }
  KtPoly collected = nullptr;
  each(first, s.poly_next, [&](KtPoly p) {
    if (flags_of(s, p) & kReplaced) {
      set_flags(s, p, flags_of(s, p) & ~kReplaced);
      return;
    }
    if (node->begun != 1) return;  // without copies a polygon would take the sources' vertices
    KtPoly q = copy_through_links(s, p);
    if (!q) return;
    if (flags_of(s, q) & kCompress) compress(s, q);
    collected = static_cast<KtPoly>(splice(collected, q, s.poly_next));
  });
  node->polygons = static_cast<KtPoly>(splice(node->polygons, collected, s.poly_next));
  if (node->begun != 1) return;
  KtVert copies = nullptr;
  each(first_of<KtVert>(facets, KI_PROP_PRIM_VERTS), s.vert_next, [&](KtVert v) {
    const KtVert c = get<KtVert>(v, s.vert_link);
    put(v, s.vert_link, get<KtVert>(c, s.vert_next));
    put(c, s.vert_next, c);
    copies = static_cast<KtVert>(splice(copies, c, s.vert_next));
  });
  node->vertices = static_cast<KtVert>(splice(node->vertices, copies, s.vert_next));
}

// The nodes' rings into the result, every corner standing for the vertex
// at the end of its links; the records go back to their lists.
void collect(State &s) noexcept {
  KtPoly polygons = nullptr;
  KtVert vertices = nullptr;
  for (Node *n = s.nodes; n; n = n->next)
    if (!n->finished && s.retain) finish_facets(s, n->primitive);  // the sources get their links back
  while (Node *n = s.nodes) {
    s.nodes = n->next;
    if (!n->finished) {  // a companion the walk stopped before: its facets keep their own
      end_splits(s, n, false);
      each(n->vertices, s.vert_next, [&](KtVert v) { put(v, s.vert_link, v); });
      n->vertices = nullptr;
      n->polygons = nullptr;
    }
    polygons = static_cast<KtPoly>(splice(polygons, n->polygons, s.poly_next));
    vertices = static_cast<KtVert>(splice(vertices, n->vertices, s.vert_next));
    while (Replacement *r = n->replacements) {
      n->replacements = r->next;
      if (r->active) {
        compress(s, r->polygon);
        polygons = static_cast<KtPoly>(splice(polygons, r->polygon, s.poly_next));
      }
      KiFreeListDeallocate(s.lists[kReplacements], r);
    }
    KiFreeListDeallocate(s.lists[kNodes], n);
  }
  each(polygons, s.poly_next, [&](KtPoly p) { compress(s, p); });
  set_first(s.result, KI_PROP_PRIM_POLYS, polygons);
  set_first(s.result, KI_PROP_PRIM_VERTS, vertices);
  for (KtNat32 id : {KV_FA_PROP_POLY_PREV, 513u, 515u}) KiPolygonResetProperty(s.result, nullptr, id);
  for (KtNat32 id : {265u, 270u, 269u}) KiPrimitiveResetProperty(s.result, id);
  for (KtNat32 id : {KV_FA_PROP_POLY_NVERTS, KtNat32(KI_PROP_POLY_PLANE)}) KiPolygonResetProperty(s.result, nullptr, id);
}

bool shared_edge(const KtFaceEdge *e) noexcept {
  return e && KvRetainDataForEdgeSharing() && kv_sf_edge_of(e) && e->reserved;
}
KtFaceEdgeSegList *list_of(KtFaceEdge *e) noexcept { return static_cast<KtFaceEdgeSegList *>(e->reserved); }

// A planar surface takes inserted corners, unless its facet mode is set without 0x2000.
bool inserts(KtPrim surface) noexcept {
  const KtNat32 f = KiPrimitiveGetSurfaceFlags(surface, 0xFFFFFFFFu);
  const KtNat32 mode = f & 0x7000u;
  return (f & KI_SURF_FLAG_PLANAR) && !(mode && !(mode & 0x2000u));
}

KtPrim facets_of(KtPrim surface) noexcept {
  void *held = nullptr;
  kv_fa_held_pointer(surface, KI_PROP_PRIM_FACETS, &held);
  return static_cast<KtPrim>(held);
}

// Every qualifying face edge of the surface's face zipped with its companion.
void merge_face_edges(State &s, KtPrim surface, KtPrim facets) noexcept {
  KtStatus read = KI_STATUS_OK;
  KtPrimFace *face = kv_sf_prim_face(surface, &read);
  s.error |= read;
  if (s.error || !face) return;
  long guard = 0;
  for (KtFaceLoop *loop = face->loops; loop && !s.error && ++guard < kMaxWalk; loop = loop->next) {
    KtFaceEdge *last = kv_get_last_face_edge(loop);
    for (KtFaceEdge *e = kv_get_first_face_edge(loop); e && !(s.error & 0x2u) && ++guard < kMaxWalk;
         e = kv_get_next_face_edge(e)) {
      KtFaceEdge *c = shared_edge(e) && list_of(e)->pass_mark < s.pass ? KvFaceEdgeGetMergeCompanion(e) : nullptr;
      if (c && c != e && shared_edge(c) && list_of(c)->pass_mark < s.pass) {
        const KtPrim other = KvEntityGetPrimitive(&c->header);
        const KtPrim other_facets = other && s.surfaces.count(other) ? facets_of(other) : nullptr;
        if (other_facets && KiPrimitiveGetContents(other_facets) == s.contents) {
          begin_facets(s, other_facets);
          merge_edge_pair(s, facets, e, inserts(surface), other_facets, c, inserts(other));
          list_of(e)->pass_mark = list_of(c)->pass_mark = s.pass;
        }
      }
      if (e == last) break;
    }
  }
}

}  // namespace

KtPoly replacement_of(State &s, Node *node, KtPoly source) noexcept {
  for (Replacement *r = node->replacements; r; r = r->next)
    if (r->source == source) return r->polygon;
  void *block = KiFreeListAllocate(s.lists[kReplacements]);
  KtPoly q = block ? copy_through_links(s, source) : nullptr;
  if (!q) {
    if (block) KiFreeListDeallocate(s.lists[kReplacements], block);
    s.error |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  node->replacements = new (block) Replacement{source, q, node->replacements, 1};
  set_flags(s, source, flags_of(s, source) | kReplaced);
  return q;
}

KtPoly split_of(State &s, Node *node, KtPoly source) noexcept {
  for (Split *r = node->splits; r; r = r->next)
    if (r->active && r->source == source) return r->copy;
  void *block = KiFreeListAllocate(s.lists[kSplits]);
  KtPoly q = block ? copy_through_links(s, source, s.retain != 0) : nullptr;
  if (!q) {
    if (block) KiFreeListDeallocate(s.lists[kSplits], block);
    s.error |= KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  node->splits = new (block) Split{source, q, {nullptr, nullptr}, nullptr, node->splits, 1};
  set_flags(s, source, flags_of(s, source) | kReplaced);
  return q;
}

}  // namespace kv_fa_merge

using namespace kv_fa_merge;

namespace {

kv_fa_settings *settings() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? c->settings : nullptr;
}

}  // namespace

KtStatus KvInitialiseFacetMerge() noexcept {
  kv_fa_settings *v = settings();
  if (!v || v->merge_lists[0]) return KI_STATUS_BAD_ARGUMENT;
  v->merge_lists[kSamples] = KiFreeListCreate(KI_FREE_LIST_FACET_MERGE_SAMPLE, sizeof(Sample));
  v->merge_lists[kNodes] = KiFreeListCreate(KI_FREE_LIST_FACET_MERGE_NODE, sizeof(Node));
  v->merge_lists[kReplacements] = KiFreeListCreate(KI_FREE_LIST_FACET_MERGE_REPLACEMENT, sizeof(Replacement));
  v->merge_lists[kSplits] = KiFreeListCreate(KI_FREE_LIST_FACET_MERGE_SPLIT, sizeof(Split));
  for (KtFreeList l : v->merge_lists)
    if (!l) return KI_STATUS_NO_MEMORY;  // the module's failed start gives back those made
  return KI_STATUS_OK;
}

KtStatus KvPurgeFacetMerge() noexcept {
  kv_fa_settings *v = settings();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList l : v->merge_lists)
    if (l) status |= KiFreeListPurge(l);
  return status;
}

KtStatus KvTerminateFacetMerge() noexcept {
  kv_fa_settings *v = settings();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList &l : v->merge_lists) {
    if (l) status |= KiFreeListDestroy(l);
    l = nullptr;
  }
  return status;
}

KtPrim KvPrimitiveMergeFacets(KtPrimRef list, KtNat32 retain) noexcept {
  KtFacetContext *c = KvFacetGetContext();
  if (!list || !c || !c->settings) return nullptr;
  for (KtFreeList l : c->settings->merge_lists)
    if (!l) return nullptr;
  State s{};
  s.retain = retain;
  s.pass = ++c->merge_pass;
  std::memcpy(s.lists, c->settings->merge_lists, sizeof s.lists);
  try {
    long n = 0;
    for (KtPrimRef r = list; r && n < kMaxWalk; r = r->next, ++n) {
      if (r->primitive) s.surfaces.insert(r->primitive);
      if (r->next == list) break;
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  long n = 0;
  for (KtPrimRef r = list; r && !s.error && n < kMaxWalk; r = r->next, ++n) {
    KtPrim surface = r->primitive;
    KtPrim facets = surface && KI_PRIM_KIND(KiPrimitiveGetFlags(surface)) == KI_PRIM_KIND_SURFACE
                        ? facets_of(surface)
                        : nullptr;
    if (facets && !s.result) {
      const KtNat32 flags = KiPrimitiveGetFlags(facets);
      s.contents = KiPrimitiveGetContents(facets);
      s.result = KiPrimitiveCreate(s.contents, flags & 0xFu);
      if (!s.result) return nullptr;
      KiPrimitiveSetFlags(s.result, flags & ~KtNat32(0x200u | 0x400u | 0x1000u | 0x2000u));
      if (!look_up_offsets(s, s.contents)) {  // without links nothing can be unified
        KiPrimitiveDestroy(s.result);
        s.result = nullptr;
        facets = nullptr;
      }
    } else if (facets && KiPrimitiveGetContents(facets) != s.contents) {
      facets = nullptr;
    }
    if (facets) {
      begin_facets(s, facets);
      if (!s.error) merge_face_edges(s, surface, facets);
      finish_facets(s, facets);
      if (!s.retain) {
        KtStatus read = KI_STATUS_OK;
        KvPrimFaceCleanFacets(kv_sf_prim_face(surface, &read), facets);
        KiPrimitiveDestroy(facets);
        kv_fa_set_pointer(surface, KI_PROP_PRIM_FACETS, nullptr);
      }
    }
    if (r->next == list) break;
  }
  if (s.result && s.nodes) collect(s);
  if (s.retain && KI_FAILED(s.error) && s.result) {  // a part would pass for the whole; the sources are whole
    KiPrimitiveDestroy(s.result);
    return nullptr;
  }
  return s.result;
}

KtPrim KiPrimitiveMergeFacets(KtPrimRef list, KtNat32 retain) noexcept { return KvPrimitiveMergeFacets(list, retain); }
