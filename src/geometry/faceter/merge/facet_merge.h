// C++ only.
/*
** The facet merge's state for one call and the records it keeps, shared
** by the top level (facet_merge.cpp) and the edge zip (edge_zip.cpp).
** Included by those two files only.
**
** A merge call keeps its state in one record on the calling thread's
** stack (the pass number persists in the faceter context), so a merge
** needs no reset and two contexts merge at once. Records (nodes,
** replacements, samples) come from the module's merge free lists.
*/
#ifndef KV_FA_FACET_MERGE_H
#define KV_FA_FACET_MERGE_H

#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"

namespace kv_fa_merge {

// Polygon flags the merge reads and writes (property 523).
constexpr KtNat32 kReplaced = 0x80u;
constexpr KtNat32 kCompress = 0x20u;
constexpr KtNat32 kKeepOnCopy = 0x100u;
constexpr KtNat32 kInsertInto = 0x200u;
// A boundary vertex at an end of a shared edge (the boundary's mark).
constexpr KtNat16 kSharedEnd = 0x10u;

// A polygon of a retaining merge and the new polygon that stands for it.
struct Replacement {
  KtPoly source;
  KtPoly polygon;
  Replacement *next;
  KtNat32 active;
};
// A polygon split by copy: the record's layout, kept for its free list.
struct Split {
  KtPoly source, copy;
  KtVert edge[2];
  KtVert replaced;
  Split *next;
  KtNat32 active;
};
// One facet primitive taking part.
struct Node {
  KtPrim primitive;
  KtPoly polygons;  // a polygon of the ring collected for the result, or null
  KtVert vertices;  // a vertex of the ring collected for the result, or null
  Split *splits;
  Replacement *replacements;
  Node *next;
  KtNat32 begun;     // 1 once registered (2: its copies could not be made)
  KtNat32 finished;  // its polygons and vertices are collected
};
// One boundary sample of a stretch, in the edge's order.
struct Sample {
  KtSurfaceVertex *vertex;
  Sample *next;
  KtDouble t;
  KtPoly polygon;  // the facet polygon on the boundary segment from this sample to the next
};

enum List { kSamples, kNodes, kReplacements, kSplits };

struct State {
  KtNat32 retain;
  KtStatus error;
  KtNat32 pass;
  KtPrim result;
  KtContents contents;
  KtInt32 vert_next, prim_polys, prim_verts, vert_link, poly_vrefs, poly_next, poly_flags;
  Node *nodes;
  KtFreeList lists[4];
  std::unordered_set<KtPrim> surfaces;                  // the list's surfaces: companions must be among them
  std::unordered_map<const void *, KtVert> end_slots;  // the vertex every face meeting at an edge end shares
};

template <typename T>
T get(const void *record, KtInt32 offset) noexcept {
  return kv_fa_link_at<T>(record, offset);
}
template <typename T>
void put(void *record, KtInt32 offset, T value) noexcept {
  if (record && offset >= 0) std::memcpy(static_cast<char *>(record) + offset, &value, sizeof value);
}

// The vertex a vertex stands for one step on (itself when unlinked).
inline KtVert link(const State &s, KtVert v) noexcept {
  const KtVert l = get<KtVert>(v, s.vert_link);
  return l ? l : v;
}
// The vertex at the end of the links (bounded: links read from outside may cycle).
KtVert representative(const State &s, KtVert v) noexcept;
KtNat32 flags_of(const State &s, KtPoly p) noexcept;
void set_flags(const State &s, KtPoly p, KtNat32 flags) noexcept;
// Splices ring b into ring a through the next field at offset; the joined ring.
void *splice(void *a, void *b, KtInt32 offset) noexcept;
Node *node_of(State &s, KtPrim facets) noexcept;
// The replacement of a source polygon in a retaining merge, made on first asking.
KtPoly replacement_of(State &s, Node *node, KtPoly source) noexcept;

// The copy a polygon split on the shared edge takes its inserted corners in, made on first asking.
KtPoly split_of(State &s, Node *node, KtPoly source) noexcept;

// Zips one pair of merge-companion face edges; a side that inserts puts
// new corners into its polygons, the other splits them.
void merge_edge_pair(State &s, KtPrim first, KtFaceEdge *a, bool first_inserts, KtPrim second, KtFaceEdge *b,
                     bool second_inserts) noexcept;

}  // namespace kv_fa_merge

#endif
