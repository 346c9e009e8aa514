/*
** Quad trees over a surface's parameter rectangle: their records, the
** subdivision driver with its codes and shapes, the restriction that keeps
** neighbouring leaves within the restriction level of each other, seam
** matching of periodic roots and alignment with neighbouring trees.
**
** Edges run towards growing u or v: a quad lies on the left of its south
** and east edges and on the right of its north and west ones. An edge's
** side slots name the smallest quad on each side that contains it; every
** split updates them down the halves. Records come from the context's
** pool of blocks that destroyed trees left, else from its lists: the
** module's on the main record, a copy's own locked children of them on a
** worker (falling back on the call's reserve), so any thread may build its
** own trees and a tree is destroyed on the thread that built it; one
** subdivision runs at a time per context. Each tree lists the records it
** was built from in its store, in the order they were made: its destroy
** reads that list and hands it to the pool whole.
**
** Forced subdivisions stop at KV_QUAD_LEVEL_STOP: a convergence call-back
** that never converges, or a chain of forced neighbours, ends there.
*/
#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/status.h"

namespace {

enum List { kVertex, kEdge, kQuad, kRoot };
constexpr KtNat32 kListIds[4] = {KI_FREE_LIST_FACET_QUAD_VERTEX, KI_FREE_LIST_FACET_QUAD_EDGE,
                                 KI_FREE_LIST_FACET_QUAD, KI_FREE_LIST_FACET_QUAD_ROOT};
constexpr KtNat32 kListSizes[4] = {sizeof(KtQuadVertex), sizeof(KtQuadEdge), sizeof(KtQuad), sizeof(KtQuadRoot)};
constexpr KtNat8 kGlobalMemoryBit = 0x4u;  // of the engine's global status word

KtFacetContext *context() noexcept { return KvFacetGetContext(); }

// The lists, context and tree store of the operation running on this
// thread, looked up once per operation rather than once per record, and
// one record so that a function finds all three with one look-up.
struct Operation {
  KtFreeList *lists;
  KtFacetContext *context;
  kv_fa_quad_store *store;
};
thread_local Operation t_op = {};
KtFreeList *lists_of(KtFacetContext *c) noexcept {
  if (!c || !c->settings->quad_lists[0]) return nullptr;
  return c->quad_lists[0] ? c->quad_lists : c->settings->quad_lists;
}
KtFreeList *lists() noexcept { return t_op.lists ? t_op.lists : lists_of(context()); }
// The records of `store` (null: none) are listed as they are made.
struct ListsScope {
  Operation saved = t_op;
  explicit ListsScope(kv_fa_quad_store *store = nullptr) noexcept {
    KtFacetContext *c = context();
    KtFreeList *l = lists_of(c);
    t_op = {l, c, l ? store : nullptr};
  }
  ~ListsScope() { t_op = saved; }
};
kv_fa_quad_store *store_of(const KtQuad *q) noexcept { return q && q->root ? q->root->store : nullptr; }

// A store's entry: the block, bit 0 marking one of the reserve.
constexpr uintptr_t kReserveBit = 1;
static_assert(alignof(KtQuadVertex) > 1 && alignof(KtQuadEdge) > 1 && alignof(KtQuad) > 1, "bit 0 is free");
void *block_of(void *entry) noexcept { return reinterpret_cast<void *>(uintptr_t(entry) & ~kReserveBit); }
bool reserve_entry(void *entry) noexcept { return uintptr_t(entry) & kReserveBit; }

template <typename T>
T *make(List list) noexcept {
  KtFreeList *l = lists();
  if (!l) return nullptr;
  kv_fa_quad_store *store = list == kRoot ? nullptr : t_op.store;
  void *block = nullptr, *entry = nullptr;
  if (store && !t_op.context->quad_pool.blocks[list].empty()) {
    std::vector<void *> &pool = t_op.context->quad_pool.blocks[list];
    block = entry = pool.back();
    pool.pop_back();
  } else if ((block = KiFreeListAllocate(l[list]))) {
    entry = block;
  } else if ((block = kv_fa_mem_allocate(kListSizes[list]))) {  // the reserve, recording the failure
    entry = reinterpret_cast<void *>(uintptr_t(block) | kReserveBit);
  } else {
    return nullptr;
  }
  if (store) {
    try {
      store->records[list].push_back(entry);
    } catch (...) {  // no room to list it: the tree could never give it back
      kv_fa_free_list_give_back(t_op.context, l[list], block);
      return nullptr;
    }
  }
  return new (block) T{};
}

// A build whose free-list blocks are heap blocks of their own (for the
// sanitizers) keeps none in the pool, so that a use after a tree's destroy
// is seen there too.
#ifndef VELUM_FREELIST_HEAP_BLOCKS
#define VELUM_FREELIST_HEAP_BLOCKS 0
#endif
constexpr bool kPoolBlocks = VELUM_FREELIST_HEAP_BLOCKS == 0;

// A block of `list` out of every store, to the pool or its list.
void release(KtFacetContext *c, KtFreeList *l, List list, void *entry) noexcept {
  void *block = block_of(entry);
  if (kPoolBlocks && !reserve_entry(entry) && list != kRoot) {
    try {
      return c->quad_pool.blocks[list].push_back(block);
    } catch (...) {  // no room in the pool: to the list
    }
  }
  kv_fa_free_list_give_back(c, l[list], block);
}

// A block just made, given back on a failure path: off its store first.
void give_back(List list, void *block) noexcept {
  KtFreeList *l = lists();
  if (!block || !l) return;
  KtFacetContext *c = t_op.lists ? t_op.context : context();
  if (t_op.store && list != kRoot) {
    std::vector<void *> &records = t_op.store->records[list];
    for (size_t i = records.size(); i-- > 0;)
      if (block_of(records[i]) == block) {
        void *entry = records[i];
        records.erase(records.begin() + std::ptrdiff_t(i));
        return release(c, l, list, entry);
      }
  }
  kv_fa_free_list_give_back(c, l[list], block);
}

// Every block of the pool back to the context's lists, and the spare stores freed.
void drain_pool(KtFacetContext *c) noexcept {
  KtFreeList *l = lists_of(c);
  kv_fa_quad_pool &pool = c->quad_pool;
  for (int k = 0; k < 3; ++k) {
    if (l)
      for (void *block : pool.blocks[k]) kv_fa_free_list_give_back(c, l[k], block);
    std::vector<void *>().swap(pool.blocks[k]);
  }
  pool.stores.clear();
}

bool left_of(KtInt32 edge) noexcept { return edge == KV_QUAD_SOUTH || edge == KV_QUAD_EAST; }
KtQuad *&own_side(KtQuadEdge *e, KtInt32 edge) noexcept { return left_of(edge) ? e->left : e->right; }
KtQuad *other_side(KtQuadEdge *e, KtInt32 edge) noexcept { return left_of(edge) ? e->right : e->left; }
bool interior(const KtQuadEdge *e) noexcept { return e && e->left && e->right; }
bool split(const KtQuadEdge *e) noexcept { return e && e->first; }

// One recorded split: the edge's index in the quad that split it.
struct SplitEdge {
  KtInt32 edge;
  KtQuad *quad;
};
// One subdivision splits at most four edges (a three-way split two and two).
struct Splits {
  SplitEdge at[4];
  int n = 0;
  void push_back(SplitEdge e) noexcept {
    assert(n < 4);
    at[n++] = e;
  }
  const SplitEdge *begin() const noexcept { return at; }
  const SplitEdge *end() const noexcept { return at + n; }
};

struct Run {
  kv_fa_quad_state &s;
  Splits *record;  // null below restriction level 1
};

// The side slot of e and every half below it, from one quad to another.
void hand_side(KtQuadEdge *e, KtInt32 edge, KtQuad *to) noexcept {
  if (!e) return;
  own_side(e, edge) = to;
  hand_side(e->first, edge, to);
  hand_side(e->second, edge, to);
}

bool split_at(KtQuadEdge *e, void *mid_point) noexcept;

// Splits the edge at a new midpoint unless it is split; true when new.
bool split_edge(KtQuadEdge *e, const KtQuadProcs &p) noexcept {
  if (!e || e->first) return false;
  return split_at(e, p.interpolate ? p.interpolate(e->start->point, e->end->point) : nullptr);
}

// Splits an unsplit edge at a vertex of the point, both halves keeping its sides.
bool split_at(KtQuadEdge *e, void *mid_point) noexcept {
  KtQuadVertex *mid = KvQuadVertexCreate(mid_point);
  if (!mid) return false;
  KtQuadEdge *a = KvQuadEdgeCreate(e->start, mid, e->left, e->right);
  KtQuadEdge *b = KvQuadEdgeCreate(mid, e->end, e->left, e->right);
  if (!a || !b) {  // out of blocks: the edge stays whole, the tree consistent
    give_back(kEdge, a);
    give_back(kEdge, b);
    give_back(kVertex, mid);
    return false;
  }
  e->first = a;
  e->second = b;
  return true;
}

KtQuadVertex *midpoint(KtQuadEdge *e) noexcept { return e->first->end; }

KtQuad *child(KtQuad *parent, KtNat8 du, KtNat8 dv) noexcept {
  KtQuad *q = KvQuadCreate();
  if (!q) return nullptr;
  q->root = parent->root;
  q->u_level = KtNat8(parent->u_level + du);
  q->v_level = KtNat8(parent->v_level + dv);
  q->refs = 1;
  return q;
}

// Splits the quad's edges of the code's bits, recording new interior ones.
bool split_edges(KtQuad *q, KtNat32 bits, Run &run) {
  for (KtInt32 i = 0; i < 4; ++i) {
    if (!(bits & (1u << i))) continue;
    KtQuadEdge *e = KvQuadFindEdge(q, i);
    if (!e) return false;
    if (split_edge(e, run.s.procs) && run.record && interior(e)) run.record->push_back({i, q});
    if (!split(e)) return false;
  }
  return true;
}

// Two-way split across u (west, east) or v (south, north); false leaves q whole.
bool split_two(KtQuad *q, bool in_u, Run &run) {
  const KtInt32 a = in_u ? KV_QUAD_SOUTH : KV_QUAD_WEST, b = in_u ? KV_QUAD_NORTH : KV_QUAD_EAST;
  if (!split_edges(q, (1u << a) | (1u << b), run)) return false;
  KtQuadEdge *ea = KvQuadFindEdge(q, a), *eb = KvQuadFindEdge(q, b);
  KtQuad *lo = child(q, in_u, !in_u), *hi = child(q, in_u, !in_u);
  KtQuadEdge *inner = lo && hi ? KvQuadEdgeCreate(midpoint(ea), midpoint(eb), in_u ? lo : hi, in_u ? hi : lo) : nullptr;
  if (!inner) {
    give_back(kQuad, lo);
    give_back(kQuad, hi);
    return false;
  }
  // lo: west or south; hi: east or north. The parent keeps the split pair
  // and hands the other two edges over.
  const KtInt32 lo_hand = in_u ? KV_QUAD_WEST : KV_QUAD_SOUTH, hi_hand = in_u ? KV_QUAD_EAST : KV_QUAD_NORTH;
  KtQuadEdge *hand_lo = KvQuadFindEdge(q, lo_hand), *hand_hi = KvQuadFindEdge(q, hi_hand);
  lo->edges[a] = ea->first;
  lo->edges[b] = eb->first;
  hi->edges[a] = ea->second;
  hi->edges[b] = eb->second;
  lo->edges[hi_hand] = inner;
  hi->edges[lo_hand] = inner;
  lo->edges[lo_hand] = hand_lo;
  hi->edges[hi_hand] = hand_hi;
  q->edges[lo_hand] = q->edges[hi_hand] = nullptr;
  hand_side(ea->first, a, lo);
  hand_side(eb->first, b, lo);
  hand_side(ea->second, a, hi);
  hand_side(eb->second, b, hi);
  hand_side(hand_lo, lo_hand, lo);
  hand_side(hand_hi, hi_hand, hi);
  q->children[0] = lo;
  q->children[1] = hi;
  q->child_count = 2;
  return true;
}

bool split_four(KtQuad *q, Run &run) {
  if (!split_edges(q, 0xFu, run)) return false;
  KtQuadEdge *e[4];
  for (KtInt32 i = 0; i < 4; ++i) e[i] = KvQuadFindEdge(q, i);
  const KtQuadProcs &p = run.s.procs;
  KtQuadVertex *centre =
      KvQuadVertexCreate(p.interpolate ? p.interpolate(midpoint(e[0])->point, midpoint(e[2])->point) : nullptr);
  KtQuad *sw = child(q, 1, 1), *se = child(q, 1, 1), *ne = child(q, 1, 1), *nw = child(q, 1, 1);
  KtQuadEdge *in[4] = {};
  if (centre && sw && se && ne && nw) {
    in[0] = KvQuadEdgeCreate(midpoint(e[0]), centre, sw, se);
    in[1] = KvQuadEdgeCreate(centre, midpoint(e[1]), ne, se);
    in[2] = KvQuadEdgeCreate(centre, midpoint(e[2]), nw, ne);
    in[3] = KvQuadEdgeCreate(midpoint(e[3]), centre, nw, sw);
  }
  if (!in[0] || !in[1] || !in[2] || !in[3]) {
    for (KtQuadEdge *x : in) give_back(kEdge, x);
    for (KtQuad *x : {sw, se, ne, nw}) give_back(kQuad, x);
    give_back(kVertex, centre);
    return false;
  }
  const auto set = [](KtQuad *c, KtQuadEdge *s, KtQuadEdge *east, KtQuadEdge *n, KtQuadEdge *w) {
    c->edges[0] = s;
    c->edges[1] = east;
    c->edges[2] = n;
    c->edges[3] = w;
  };
  set(sw, e[0]->first, in[0], in[3], e[3]->first);
  set(se, e[0]->second, e[1]->first, in[1], in[0]);
  set(ne, in[1], e[1]->second, e[2]->second, in[2]);
  set(nw, in[3], in[2], e[2]->first, e[3]->second);
  hand_side(e[0]->first, 0, sw);
  hand_side(e[0]->second, 0, se);
  hand_side(e[1]->first, 1, se);
  hand_side(e[1]->second, 1, ne);
  hand_side(e[2]->first, 2, nw);
  hand_side(e[2]->second, 2, ne);
  hand_side(e[3]->first, 3, sw);
  hand_side(e[3]->second, 3, nw);
  q->children[0] = sw;
  q->children[1] = se;
  q->children[2] = ne;
  q->children[3] = nw;
  q->child_count = 4;
  return true;
}

// Three-way: the split across, then one half split the other way; that
// half stays in slot 3 as the intermediate quad, owning its kept edges.
KtNat32 split_three(KtQuad *q, KtNat32 code, Run &run) {
  const bool in_u = code == 23 || code == 29;
  if (!split_two(q, in_u, run)) return 0;
  const int half = code == 23 || code == 30 ? 1 : 0;  // east or north half: the second child
  KtQuad *h = q->children[half], *other = q->children[1 - half];
  if (!split_two(h, !in_u, run)) return in_u ? KV_QUAD_SPLIT_U : KV_QUAD_SPLIT_V;  // left a two-way split
  KtQuad *h0 = h->children[0], *h1 = h->children[1];
  h->children[0] = h->children[1] = nullptr;
  h->child_count = 0;
  h->method = KV_QUAD_FINAL;
  switch (code) {
    case 27: q->children[0] = h0, q->children[1] = h1, q->children[2] = other; break;  // SW, SE, N
    case 23: q->children[0] = other, q->children[1] = h0, q->children[2] = h1; break;  // W, SE, NE
    case 30: q->children[0] = other, q->children[1] = h1, q->children[2] = h0; break;  // S, NE, NW
    default: q->children[0] = h0, q->children[1] = other, q->children[2] = h1; break;  // SW, E, NW
  }
  q->children[3] = h;
  q->child_count = 3;
  return code;
}

bool shape(KtNat32 code) noexcept {
  return code == 21 || code == 23 || code == 26 || code == 27 || code == 29 || code == 30 || code == 31;
}

// A split code the shapes do not name, made into one.
KtNat32 complete(KtQuad *q, KtNat32 code) noexcept {
  if (shape(code)) return code;
  KtNat32 bits = code & 0xFu;
  KtInt32 e = -1;
  for (KtInt32 i = 0; i < 4 && e < 0; ++i)
    if (bits & (1u << i)) e = i;
  const auto bit = [](KtInt32 i) { return 1u << ((i + 4) % 4); };
  if (!KvRespectQuadBoundaries(q)) {
    bits |= e < 0 ? bit(1) : bit(e + 2);
  } else {
    if (e == 0 && (bits & bit(3))) e = 3;
    const KtInt32 n = e + 1, o = e + 2, w = e + 3;
    const auto inner = [q](KtInt32 i) { return interior(KvQuadFindEdge(q, (i + 4) % 4)); };
    if (e >= 0 && (bits & bit(e)) && (bits & bit(n))) {
      bits |= inner(o) ? bit(o) : inner(w) ? bit(w) : bit(o);
    } else if (inner(o)) {
      bits |= bit(o);
    } else if (inner(w) && inner(n)) {
      bits |= bit(n) | bit(w);
    } else {
      bits |= bit(o);
    }
  }
  const KtNat32 done = 0x10u | bits;
  return shape(done) ? done : KV_QUAD_SPLIT_4;
}

bool check_edge_depth(const KtQuadEdge *e, KtInt32 n) noexcept {
  if (n < 0 || !split(e)) return false;
  return n == 0 || check_edge_depth(e->first, n - 1) || check_edge_depth(e->second, n - 1);
}

KtInt32 subdivide_quad(KtQuad *q, KtQuad *parent, KtInt32 forced, kv_fa_quad_state &s);

void apply_restriction(const SplitEdge &at, kv_fa_quad_state &s) {
  KtQuadEdge *e = KvQuadFindEdge(at.quad, at.edge);
  KtQuad *n = e ? other_side(e, at.edge) : nullptr;
  if (!n || n->method == KV_QUAD_FINAL || n->child_count) return;
  const KtInt32 facing = (at.edge + 2) % 4;
  if (check_edge_depth(KvQuadFindEdge(n, facing), s.restriction)) subdivide_quad(n, nullptr, facing, s);
}

// Builds the code's shape or splits its edges; the restriction follows.
KtInt32 subdivide_quad(KtQuad *q, KtQuad *parent, KtInt32 forced, kv_fa_quad_state &s) {
  if (q->child_count) return 1;  // never a shape on a quad with children
  Splits splits;
  Run run{s, s.restriction > 0 ? &splits : nullptr};
  s.restricted = forced >= 0;
  KtNat32 code = s.procs.converged ? s.procs.converged(q, parent) : KV_QUAD_LEAF;
  if (forced >= 0) {
    if (code) code |= 0x10u | (1u << forced);
    else q->method = KV_QUAD_FINAL;
  }
  const bool restricted = s.restricted;
  s.restricted = false;
  KtInt32 result = 0;
  if (code & 0x10u && code != KV_QUAD_LEAF && KvCurrentQuadLevel(q) < KV_QUAD_LEVEL_STOP) {
    code = complete(q, code);
    code = code == KV_QUAD_SPLIT_4   ? (split_four(q, run) ? code : 0)
           : code == KV_QUAD_SPLIT_U ? (split_two(q, true, run) ? code : 0)
           : code == KV_QUAD_SPLIT_V ? (split_two(q, false, run) ? code : 0)
                                     : split_three(q, code, run);
    if (code) {
      q->method = KtNat8(code);
      if (s.procs.notify) {
        s.restricted = restricted;
        s.procs.notify(q, q->children, code);
        s.restricted = false;
      }
      result = 1;
    }
  } else if (code & 0x10u) {
    q->method = KV_QUAD_LEAF;  // converged, or at the level stop
  } else if (code) {
    q->method = KtNat8(code);
    split_edges(q, code, run);
    result = 1;
  } else {
    q->method = KV_QUAD_FINAL;
  }
  for (const SplitEdge &at : splits) apply_restriction(at, s);
  return result;
}

void visit(KtQuad *q, KtQuad *parent, KtInt32 depth, kv_fa_quad_state &s) {
  if (!q->child_count) {
    if (q->method == KV_QUAD_FINAL || !subdivide_quad(q, parent, -1, s) || !q->child_count) return;
    ++depth;
  }
  if (depth == 0) return;
  const KtInt32 n = q->child_count == 3 ? 3 : q->child_count;
  for (KtInt32 i = 0; i < n; ++i) visit(q->children[i], q, depth, s);
}

bool memory_ran_out() noexcept {
  KtFacetContext *c = context();
  return c && c->memory.status_word && (std::atomic_ref<KtNat32>(*c->memory.status_word).load() & kGlobalMemoryBit);
}

// Subdivides the quad holding edge e on its own side until e is split.
void split_across(KtQuadEdge *e, KtInt32 edge, kv_fa_quad_state &s) {
  const KtNat32 code = edge == KV_QUAD_EAST || edge == KV_QUAD_WEST ? KV_QUAD_SPLIT_V : KV_QUAD_SPLIT_U;
  for (int guard = 0; !split(e) && guard < KV_QUAD_LEVEL_STOP; ++guard) {
    KtQuad *q = own_side(e, edge);
    if (!q || q->child_count || KvCurrentQuadLevel(q) >= KV_QUAD_LEVEL_STOP) break;
    Splits splits;
    Run run{s, s.restriction > 0 ? &splits : nullptr};
    if (!split_two(q, code == KV_QUAD_SPLIT_U, run)) break;
    q->method = KtNat8(code);
    if (s.procs.notify) s.procs.notify(q, q->children, code);
    for (const SplitEdge &at : splits) apply_restriction(at, s);
  }
}

// Makes `ours` (edge index `edge` of its tree) split as `theirs` is.
// Seam matching does it both ways; alignment only towards ours.
KtNat32 match(KtQuadEdge *ours, KtInt32 edge, KtQuadEdge *theirs, KtInt32 their_edge, bool both,
              kv_fa_quad_state &s) {
  if (!ours || !theirs || memory_ran_out()) return 0;
  KtNat32 bits = 0;
  if (split(theirs) && !split(ours)) {
    if (check_edge_depth(theirs, s.restriction)) {
      split_across(ours, edge, s);
      bits |= 0x2u;
    } else if (split_edge(ours, s.procs)) {
      bits |= 0x1u;
    }
  } else if (both && split(ours) && !split(theirs)) {
    return match(theirs, their_edge, ours, edge, both, s);
  }
  if (!split(ours) || !split(theirs)) return bits;
  bits |= match(ours->first, edge, theirs->first, their_edge, both, s);
  bits |= match(ours->second, edge, theirs->second, their_edge, both, s);
  return bits;
}

KtInt32 restriction_of(KtInt32 r) noexcept { return r < 0 ? -1 : r > 0 ? 1 : 0; }

}  // namespace

KtQuadVertex *KvQuadVertexCreate(void *point) noexcept {
  KtQuadVertex *v = make<KtQuadVertex>(kVertex);
  if (v) v->point = point;
  return v;
}

KtQuadEdge *KvQuadEdgeCreate(KtQuadVertex *start, KtQuadVertex *end, KtQuad *left, KtQuad *right) noexcept {
  KtQuadEdge *e = make<KtQuadEdge>(kEdge);
  if (!e) return nullptr;
  *e = {left, right, start, end, nullptr, nullptr, 0, 0};
  for (KtQuadVertex *v : {start, end})
    if (v) ++v->uses;
  for (KtQuad *q : {left, right})
    if (q) ++q->refs;
  return e;
}

KtQuad *KvQuadCreate(void) noexcept {
  KtQuad *q = make<KtQuad>(kQuad);
  if (q) q->method = KV_QUAD_LEAF;
  return q;
}

KtQuad *KvRootQuadCreate(void *const corners[4]) noexcept {
  if (!corners) return nullptr;
  ListsScope outer;
  if (!t_op.context) return nullptr;
  std::unique_ptr<kv_fa_quad_store> store;
  if (!t_op.context->quad_pool.stores.empty()) {
    store = std::move(t_op.context->quad_pool.stores.back());
    t_op.context->quad_pool.stores.pop_back();
  } else {
    store.reset(new (std::nothrow) kv_fa_quad_store);
    if (!store) return nullptr;
  }
  ListsScope scope(store.get());
  KtQuad *q = KvQuadCreate();
  KtQuadRoot *r = make<KtQuadRoot>(kRoot);
  KtQuadVertex *v[4] = {};
  for (int i = 0; i < 4 && q && r; ++i) v[i] = KvQuadVertexCreate(corners[i]);
  const bool vertices = v[0] && v[1] && v[2] && v[3];
  KtQuadEdge *e[4] = {};
  if (vertices) {
    e[0] = KvQuadEdgeCreate(v[0], v[1], q, nullptr);
    e[1] = KvQuadEdgeCreate(v[1], v[2], q, nullptr);
    e[2] = KvQuadEdgeCreate(v[3], v[2], nullptr, q);
    e[3] = KvQuadEdgeCreate(v[0], v[3], nullptr, q);
  }
  if (!e[0] || !e[1] || !e[2] || !e[3]) {
    for (KtQuadEdge *x : e) give_back(kEdge, x);
    for (KtQuadVertex *x : v) give_back(kVertex, x);
    give_back(kRoot, r);
    give_back(kQuad, q);
    try {
      t_op.context->quad_pool.stores.push_back(std::move(store));
    } catch (...) {  // freed with the pointer
    }
    return nullptr;
  }
  KtFacetContext *c = t_op.context;
  r->quad = q;
  r->store = store.release();
  r->flags = c && c->settings->respect_boundaries.load() ? KV_QUAD_ROOT_RESPECT : 0;
  q->root = r;
  q->refs = 1;
  for (int i = 0; i < 4; ++i) q->edges[i] = e[i];
  return q;
}

void KvQuadDestroy(KtQuad *root, KtQuadDestroyFunc destroy_point, KtQuadDestroyFunc destroy_data) noexcept {
  if (!KvRootQuad(root)) return;
  ListsScope scope;
  KtQuadRoot *r = root->root;
  std::unique_ptr<kv_fa_quad_store> store(r->store);
  give_back(kRoot, r);
  if (!store || !t_op.lists) return;  // a root is never made without both
  // The call-backs may build and destroy other trees: this store is no
  // longer the tree's, and the pool takes it only after them.
  if (destroy_point)
    for (void *x : store->records[kVertex]) {
      const auto *v = static_cast<KtQuadVertex *>(block_of(x));
      if (!(v->flags & KV_QUAD_VERTEX_SHARED) && v->point) destroy_point(v->point);
    }
  if (destroy_data)
    for (void *x : store->records[kQuad]) {
      const auto *q = static_cast<KtQuad *>(block_of(x));
      if (q->data) destroy_data(q->data);
    }
  // Backwards, so that the pool hands them out again in the order made.
  KtFacetContext *c = t_op.context;
  KtFreeList *l = t_op.lists;
  for (int k = 0; k < 3; ++k) {
    std::vector<void *> &records = store->records[k];
    for (size_t i = records.size(); i-- > 0;) release(c, l, List(k), records[i]);
    records.clear();
  }
  try {
    t_op.context->quad_pool.stores.push_back(std::move(store));
  } catch (...) {  // freed with the pointer
  }
}

void KvSetQuadPeriod(KtQuad *root, KtNat32 period) noexcept {
  if (KvRootQuad(root)) root->root->period = period;
}
KtNat32 KvGetQuadPeriod(KtQuad *quad) noexcept { return quad && quad->root ? quad->root->period : 0; }
KtNat32 KvSetQuadCollapsedEdges(KtQuad *root, KtNat32 edges) noexcept {
  if (!KvRootQuad(root)) return edges & 0xFFu;
  root->root->collapsed = KtNat8(edges & 0xFu);
  return edges & 0xFu;
}
void KvSetQuadBoundaryRespect(KtQuad *root, KtInt32 on) noexcept {
  if (!root || !root->root) return;
  KtNat32 &f = root->root->flags;
  f = on ? f | KV_QUAD_ROOT_RESPECT : f & ~KV_QUAD_ROOT_RESPECT;
}
KtInt32 KvRespectQuadBoundaries(KtQuad *root) noexcept {
  if (root && root->root) return (root->root->flags & KV_QUAD_ROOT_RESPECT) ? 1 : 0;
  KtFacetContext *c = context();
  return c ? c->settings->respect_boundaries.load() : 0;
}
const KtQuadProcs *KvQuadSetProcs(KtQuad *root, const KtQuadProcs *procs) noexcept {
  if (!root || !root->root) return nullptr;
  const KtQuadProcs *old = root->root->procs;
  root->root->procs = procs;
  return old;
}
const KtQuadProcs *KvQuadGetProcs(KtQuad *root) noexcept { return root && root->root ? root->root->procs : nullptr; }
void KvSetQuadNeighbour(KtQuad *root, KtInt32 edge, KtQuad *neighbour) noexcept {
  if (KvRootQuad(root) && edge >= 0 && edge < 4) root->root->neighbours[edge] = neighbour;
}
void KvSetRootQuadData(KtQuad *quad, void *data) noexcept {
  if (quad && quad->root) quad->root->data = data;
}
void *KvGetRootQuadData(KtQuad *quad) noexcept { return quad && quad->root ? quad->root->data : nullptr; }
void KvSetQuadData(KtQuad *quad, void *data) noexcept {
  if (quad) quad->data = data;
}
void *KvGetQuadData(KtQuad *quad) noexcept { return quad ? quad->data : nullptr; }

KtQuad *KvGetRootQuad(KtQuad *quad) noexcept { return quad && quad->root ? quad->root->quad : nullptr; }
KtInt32 KvRootQuad(KtQuad *quad) noexcept { return quad && quad->root && quad->root->quad == quad ? 1 : 0; }
KtInt32 KvLeafQuad(KtQuad *quad) noexcept { return quad && !quad->child_count ? 1 : 0; }
KtInt32 KvGetNumberOfQuadChildren(KtQuad *quad) noexcept { return quad ? quad->child_count : -1; }
KtQuad *KvGetQuadChild(KtQuad *quad, KtInt32 i) noexcept {
  return quad && i >= 0 && i < quad->child_count ? quad->children[i] : nullptr;
}
KtNat32 KvGetQuadSubdivisionMethod(KtQuad *quad) noexcept { return quad ? quad->method : 0; }
KtInt32 KvCurrentQuadLongitudinalLevel(KtQuad *quad) noexcept { return quad ? quad->u_level : -2; }
KtInt32 KvCurrentQuadLatitudinalLevel(KtQuad *quad) noexcept { return quad ? quad->v_level : -2; }
KtInt32 KvCurrentQuadLevel(KtQuad *quad) noexcept {
  return quad ? (quad->u_level > quad->v_level ? quad->u_level : quad->v_level) : -2;
}
KtInt32 KvRestrictedQuadSubdivision(void) noexcept {
  KtFacetContext *c = t_op.context ? t_op.context : context();  // asked by convergence call-backs, inside an operation
  return c && c->quads.restricted ? 1 : 0;
}

KtQuadEdge *KvQuadFindEdge(KtQuad *quad, KtInt32 i) noexcept {
  if (i < 0 || i > 3) return nullptr;
  while (quad && !quad->edges[i]) {
    if (!quad->child_count) return nullptr;
    switch (quad->method) {
      case 23: quad = i == 1 ? quad->children[3] : quad->children[0]; break;
      case 27: quad = i == 0 ? quad->children[3] : quad->children[2]; break;
      case 29: quad = i == 1 ? quad->children[1] : quad->children[3]; break;
      case 30: quad = i == 0 ? quad->children[0] : quad->children[3]; break;
      default: quad = i == 1 || i == 2 ? quad->children[1] : quad->children[0]; break;
    }
  }
  return quad ? quad->edges[i] : nullptr;
}

KtInt32 KvRelativeQuadEdgeDepth(KtQuadEdge *edge, KtQuadEdge *ancestor) noexcept {
  if (!edge || !ancestor) return -1;
  if (edge == ancestor) return 0;
  for (KtQuadEdge *half : {ancestor->first, ancestor->second}) {
    const KtInt32 d = KvRelativeQuadEdgeDepth(edge, half);
    if (d >= 0) return d + 1;
  }
  return -1;
}

KtQuadEdge *KvQuadEdgeHalf(KtQuadEdge *edge, KtInt32 second) noexcept {
  return edge ? (second ? edge->second : edge->first) : nullptr;
}
void *KvQuadEdgePoint(KtQuadEdge *edge, KtInt32 end) noexcept {
  KtQuadVertex *v = edge ? (end ? edge->end : edge->start) : nullptr;
  return v ? v->point : nullptr;
}
KtQuad *KvQuadEdgeSide(KtQuadEdge *edge, KtInt32 right) noexcept {
  return edge ? (right ? edge->right : edge->left) : nullptr;
}

KtInt32 KvSubdivideQuad(KtQuad *root, KtInt32 restriction, KtInt32 depth, KtQuadConvergedFunc converged,
                        KtQuadInterpolateFunc interpolate, KtQuadNotifyFunc notify) noexcept {
  KtFacetContext *c = context();
  if (!c || !KvRootQuad(root) || c->quads.running) return 0;
  kv_fa_quad_state &s = c->quads;
  ListsScope scope(root->root->store);
  s.running = true;
  root->root->flags |= KV_QUAD_ROOT_RUNNING;
  s.restriction = restriction_of(restriction);
  s.procs = {converged, interpolate, notify};
  root->root->procs = &s.procs;
  {
    visit(root, nullptr, depth ? depth : 255, s);
    const KtNat32 period = root->root->period;
    if (period & KV_QUAD_PERIODIC_U)
      match(KvQuadFindEdge(root, KV_QUAD_EAST), KV_QUAD_EAST, KvQuadFindEdge(root, KV_QUAD_WEST), KV_QUAD_WEST, true, s);
    if (period & KV_QUAD_PERIODIC_V)
      match(KvQuadFindEdge(root, KV_QUAD_SOUTH), KV_QUAD_SOUTH, KvQuadFindEdge(root, KV_QUAD_NORTH), KV_QUAD_NORTH,
            true, s);
  }
  root->root->procs = nullptr;
  root->root->flags &= ~KV_QUAD_ROOT_RUNNING;
  s.running = false;
  return 1;
}

KtNat32 KvQuadAlignEdges(KtQuad *root, KtNat32 mask, KtInt32 restriction, KtQuadInterpolateFunc interpolate,
                         KtQuadNotifyFunc notify) noexcept {
  KtFacetContext *c = context();
  if (!c || !KvRootQuad(root) || c->quads.running) return 0;
  kv_fa_quad_state &s = c->quads;
  ListsScope scope(root->root->store);
  const kv_fa_quad_state saved = s;
  const KtQuadProcs *previous = root->root->procs;
  s.running = true;
  s.restriction = restriction_of(restriction);
  s.procs = {[](KtQuad *, KtQuad *) -> KtNat8 { return KV_QUAD_LEAF; }, interpolate, notify};
  root->root->procs = &s.procs;
  KtNat32 bits = 0;
  {
    for (KtInt32 i = 0; i < 4; ++i) {
      KtQuad *n = root->root->neighbours[i];
      if (!(mask & (1u << i)) || !n) continue;
      const KtInt32 j = (i + 2) % 4;
      bits |= match(KvQuadFindEdge(root, i), i, KvQuadFindEdge(n, j), j, false, s);
    }
  }
  root->root->procs = previous;
  s = saved;
  return bits;
}

KtStatus KvInitialiseQuads() noexcept {
  KtFacetContext *c = context();
  if (!c || c->settings->quad_lists[0]) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < 4; ++i) {
    c->settings->quad_lists[i] = kv_fa_free_list_create(kListIds[i], kListSizes[i]);
    if (!c->settings->quad_lists[i]) {
      for (KtFreeList &l : c->settings->quad_lists)
        if (l) KiFreeListDestroy(l), l = nullptr;
      return KI_STATUS_NO_MEMORY;
    }
  }
  c->settings->respect_boundaries.store(0);
  return KI_STATUS_OK;
}

KtStatus KvPurgeQuads() noexcept {
  KtFacetContext *c = context();
  if (!c || !c->settings->quad_lists[0]) return KI_STATUS_BAD_ARGUMENT;
  drain_pool(c);
  for (KtFreeList l : c->settings->quad_lists) KiFreeListPurge(l);
  return KI_STATUS_OK;
}

KtStatus KvTerminateQuads() noexcept {
  KtFacetContext *c = context();
  if (!c || !c->settings->quad_lists[0]) return KI_STATUS_BAD_ARGUMENT;
  drain_pool(c);
  for (KtFreeList &l : c->settings->quad_lists) KiFreeListDestroy(l), l = nullptr;
  return KI_STATUS_OK;
}

// Runs while the copies' lock is held: no context look-up from here.
KtStatus KvThreadInitialiseQuads(KtFacetContext *thread) noexcept {
  if (!thread || !thread->settings->quad_lists[0]) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < 4; ++i) {
    thread->quad_lists[i] = KiFreeListChildCreate(thread->settings->quad_lists[i]);
    if (!thread->quad_lists[i]) {
      for (KtFreeList &l : thread->quad_lists)
        if (l) KiFreeListChildDestroy(l), l = nullptr;
      return KI_STATUS_BAD_ARGUMENT;
    }
    KiFreeListThreadSafetySet(thread->quad_lists[i], 0);  // locked: the family's heap is the module's
  }
  return KI_STATUS_OK;
}

KtStatus KvThreadTerminateQuads(KtFacetContext *thread) noexcept {
  if (thread) drain_pool(thread);
  if (!thread || !thread->quad_lists[0]) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < 4; ++i) {
    if (KtFreeList module = thread->settings->quad_lists[i]) status |= KiFreeListAppend(module, thread->quad_lists[i]);
    status |= KiFreeListChildDestroy(thread->quad_lists[i]);
    thread->quad_lists[i] = nullptr;
  }
  return status;
}

KtStatus KvInitialiseQuadSubdivision() noexcept {
  KtFacetContext *c = context();
  if (!c || c->settings->quad_subdivision_up) return KI_STATUS_BAD_ARGUMENT;
  c->quads = {};
  c->settings->quad_subdivision_up = true;
  return KI_STATUS_OK;
}

KtStatus KvPurgeQuadSubdivision() noexcept {
  KtFacetContext *c = context();
  return c && c->settings->quad_subdivision_up ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvTerminateQuadSubdivision() noexcept {
  KtFacetContext *c = context();
  if (!c || !c->settings->quad_subdivision_up) return KI_STATUS_BAD_ARGUMENT;
  c->settings->quad_subdivision_up = false;
  return KI_STATUS_OK;
}

KtInt32 KvQuadEdgeSplitAt(KtQuadEdge *edge, void *point) noexcept {
  if (!edge || edge->first) return 0;
  ListsScope scope(store_of(edge->left ? edge->left : edge->right));
  return split_at(edge, point) ? 1 : 0;
}
