/*
** What chaining rests on: the chain store's life cycle, chain lists
** sorted by distance with one entry per vector, the output list of the
** chain being built, driving edges and edge stacks that carry a chain's
** edge identity, the merging of common edges among a vector's
** alternatives, and the identity, direction and point tests. Allocation
** failures here are silent: an entry or record not had is left out.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/chains/hl_chains.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

KtHLVars &vars() noexcept { return *kv_hl_vars(); }
KtHLChainStore &chains() noexcept { return kv_hl_vars()->chains; }

// Sums both ends, so depths of 2 and 4 give 6, not the mean 3. Compare the result only with other
// results of this function.
double depth(const KtHLVector *v) noexcept {
  return vars().world_store ? double(v->start[3]) + v->end[3] : double(v->start[2]) + v->end[2];
}

// Visible wins: a hidden duplicate never hides the vector that survives it.
void merge_into(KtHLVector *into, const KtHLVector *from) noexcept {
  if (from->flags & KV_HL_VISIBLE) into->flags = (into->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN;
  if (from->flags & KV_HL_SILHOUETTE) into->flags |= KV_HL_SILHOUETTE;
}

// 1: b duplicates a; 2: a duplicates b; 0: different edges.
int edge_common(const KtHLVector *a, const KtHLVector *b) noexcept {
  // One primitive with the same non-null user counts as a duplicate without asking the callback.
  if (a->primitive == b->primitive && a->user && a->user == b->user) return 1;
  if (!vars().common_edge) return 0;
  KtHLDrivingEdge da, db;
  hl_assign_drvedge(da, a, 0), hl_assign_drvedge(db, b, 0);
  return vars().common_edge(&da, &db);
}

// The caller unlinks v first; clearing the link here keeps v from leading to the members that
// survive.
void destroy_alone(KtHLVector *v) noexcept {
  v->next_alternative = nullptr;
  hl_free_line_equation(v);
  kv_hl_destroy_vector(v);
}

}  // namespace

KtStatus kv_hl_init_chains() noexcept {
  KtHLChainStore &c = chains();
  if (c.initialised) return 2;
  const KtHLVars &v = vars();
  c.rings = 1;
  const KtInt32 w = v.image_size ? v.image_size[0] : 0, h = v.image_size ? v.image_size[1] : 0;
  // A zero image size would divide by zero, so rings then stays 1. A gap of 20 on 100 columns over
  // a width of 1000 gives 20 * 100 / 1000 + 1 = 3, and the largest result over both gaps and both
  // axes is kept.
  if (w && h)
    for (KtInt32 gap : {v.line_chain_gap, v.chain_gap})
      c.rings = std::max({c.rings, gap * v.grid.nx / w + 1, gap * v.grid.ny / h + 1});
  c.nodes = KiFreeListCreate(KI_FREE_LIST_VECTOR_CHAIN_NODES, sizeof(KtHLChainNode));
  if (!c.nodes) return KI_STATUS_NO_MEMORY;
  c.head = c.tail = nullptr, c.count = 0;
  c.initialised = KI_TRUE;
  return 0;
}

// Gives up only the node list; destroying the vectors of the output list is left to
// kv_hl_clean_chain.
KtStatus kv_hl_term_chains() noexcept {
  KtHLChainStore &c = chains();
  if (!c.initialised) return 2;
  KiFreeListDestroy(c.nodes);
  c.nodes = nullptr;
  c.initialised = KI_FALSE;
  return 0;
}

KtStatus kv_hl_clean_chain() noexcept {
  KtHLChainStore &c = chains();
  // Returns 0 here, not 2, so cleaning a store twice is no error.
  if (!c.initialised) return 0;
  kv_hl_destroy_vector_chain(c.head);
  c.head = c.tail = nullptr, c.count = 0;
  const KtStatus s = KiFreeListDestroy(c.nodes);
  c.nodes = nullptr;
  c.initialised = KI_FALSE;
  return s;
}

KtStatus kv_hl_reset_chains() noexcept {
  // Terminating an uninitialised store returns 2, so a reset never sets one up for the first time.
  if (const KtStatus s = kv_hl_term_chains()) return s;
  return kv_hl_init_chains();
}

int hl_add_chain_vector_to_list(KtHLVector *v, int end, int kind, double distance, KvHLChainList &list) noexcept {
  for (KtHLChainNode **at = &list.head; *at; at = &(*at)->next)
    if ((*at)->vector == v) {
      // The entry changes only for the other end at a strictly smaller distance. With end 0 held
      // at 5, end 1 at 3 replaces it, while end 1 at 5 does not.
      if ((*at)->end == end || !(distance < (*at)->distance)) return 0;
      KtHLChainNode *gone = *at;  // replaced: taken out and placed anew
      *at = gone->next;
      KiFreeListDeallocate(chains().nodes, gone);
      --list.count;
      break;
    }
  auto *n = static_cast<KtHLChainNode *>(hl_take(chains().nodes, sizeof(KtHLChainNode)));
  if (!n) return 0;
  n->vector = v, n->end = end, n->kind = kind, n->distance = distance;
  // Equal distances are passed over, so ties keep the order in which they were added.
  KtHLChainNode **at = &list.head;
  while (*at && (*at)->distance <= distance) at = &(*at)->next;
  n->next = *at, *at = n;
  ++list.count;
  return 1;
}

void hl_del_chain_vector_from_list(const KtHLVector *v, KvHLChainList &list) noexcept {
  for (KtHLChainNode **at = &list.head; *at; at = &(*at)->next)
    if ((*at)->vector == v) {
      KtHLChainNode *gone = *at;
      *at = gone->next;
      KiFreeListDeallocate(chains().nodes, gone);
      --list.count;
      return;
    }
}

void hl_destroy_chain_list(KvHLChainList &list) noexcept {
  for (KtHLChainNode *n = list.head; n;) {
    // The link is read before the node goes back to the free list, which may reuse it.
    KtHLChainNode *next = n->next;
    KiFreeListDeallocate(chains().nodes, n);
    --list.count;
    n = next;
  }
  list.head = nullptr;
}

void hl_add_vector_to_output_list(KtHLVector *v, int joined, int continuing, bool append) noexcept {
  KtHLChainStore &c = chains();
  // FORWARD means the chain runs through v from start to end. An appended vector does so when it
  // continues from its end, a prepended one when its end is what joined the old head.
  const bool forward = append ? continuing == 1 : joined == 1;
  v->flags = (v->flags & ~(KV_HL_FORWARD | KV_HL_REVERSED)) | (forward ? KV_HL_FORWARD : KV_HL_REVERSED);
  if (!c.head) {
    v->next = nullptr;
    c.head = c.tail = v;
  } else if (append) {
    v->next = nullptr;
    c.tail->next = v, c.tail = v;
  } else {
    v->next = c.head, c.head = v;
  }
  ++c.count;
}

// Turns the record so that it starts at the given end of v; identity, flags and link stay as they
// are. Parameters follow the same swap, or become -1 when none are kept.
void hl_update_drv_edge(KtHLDrivingEdge &d, const KtHLVector *v, int end) noexcept {
  std::memcpy(d.start, hl_end(v, end), sizeof d.start);
  std::memcpy(d.end, hl_end(v, 1 - end), sizeof d.end);
  const bool p = vars().parametric;
  const KtFloat *ps = end ? v->end_parameters : v->start_parameters, *pe = end ? v->start_parameters : v->end_parameters;
  for (int j = 0; j < 2; ++j) d.start_parameters[j] = p ? ps[j] : -1, d.end_parameters[j] = p ? pe[j] : -1;
}

void hl_assign_drvedge(KtHLDrivingEdge &d, const KtHLVector *v, int end) noexcept {
  d.primitive = v->primitive, d.edge = v->edge, d.user = v->user, d.flags = hl_filter_flag(v->flags);
  hl_update_drv_edge(d, v, end);
  // Clears the link, so callers must chain records after this call, not before.
  d.next = nullptr;
}

void hl_set_drv_edge(const KtHLVector *v, KtHLDrivingEdge &main, KtHLDrivingEdge &alternative) noexcept {
  hl_assign_drvedge(main, v, 0);
  if (v->next_alternative) {
    hl_assign_drvedge(alternative, v->next_alternative, 0);
  } else {
    // The null primitive marks the alternative as not yet known, which is what
    // hl_update_chain_drv_edge looks for.
    alternative = KtHLDrivingEdge{};
    std::memcpy(alternative.start, v->start, sizeof alternative.start);
    std::memcpy(alternative.end, v->end, sizeof alternative.end);
    for (int j = 0; j < 2; ++j) alternative.start_parameters[j] = alternative.end_parameters[j] = -1;
  }
  // Points into the caller's storage: both records must live equally long, and a copy of main
  // needs its link set again.
  main.next = &alternative;
}

void hl_update_chain_drv_edge(KtHLDrivingEdge &main, const KtHLVector *v) noexcept {
  KtHLDrivingEdge *a = main.next;
  // The alternative is filled once and then kept for the rest of the chain.
  if (!a || a->primitive) return;
  // For a chain of P, a vector of Q supplies Q itself, while a vector of P supplies its own first
  // alternative, if it has one.
  const KtHLVector *from = v->primitive == main.primitive ? v->next_alternative : v;
  if (!from) return;
  a->primitive = from->primitive, a->edge = from->edge, a->flags = hl_filter_flag(from->flags);
}

void hl_merge_common_edges(KtHLVector *v, double tolerance) noexcept {
  // Merging happens once per vector; later calls return here whatever tolerance they pass.
  if (v->flags & KV_HL_MERGED) return;
  const double d = depth(v);
  // Read before duplicates are folded in, so v's own state decides for its alternatives even if a
  // visible duplicate then makes v visible.
  const bool hidden = v->flags & KV_HL_HIDDEN;
  for (KtHLVector **a = &v->next_alternative; *a;) {
    // Either non-zero answer removes the alternative, because v heads the list and callers hold
    // it.
    if (edge_common(v, *a)) {
      KtHLVector *gone = *a;
      merge_into(v, gone);
      *a = gone->next_alternative;
      destroy_alone(gone);
    } else {
      a = &(*a)->next_alternative;
    }
  }
  for (KtHLVector **ap = &v->next_alternative; *ap;) {
    KtHLVector *a = *ap;
    // Larger depth is further back. With d = 4 and a tolerance of 0.5, an alternative at 4.3 stays
    // visible and one at 4.6 is hidden, but a hidden v hides them all.
    const bool behind = d < depth(a) - tolerance || hidden;
    a->flags = behind ? (a->flags | KV_HL_HIDDEN) & ~KV_HL_VISIBLE : (a->flags | KV_HL_VISIBLE) & ~KV_HL_HIDDEN;
    bool a_gone = false;
    for (KtHLVector **bp = &a->next_alternative; *bp;) {
      KtHLVector *b = *bp;
      const int r = edge_common(a, b);
      if (r == 1) {
        merge_into(a, b);
        *bp = b->next_alternative;
        destroy_alone(b);
      } else if (r == 2) {
        merge_into(b, a);
        *ap = a->next_alternative;
        destroy_alone(a);
        // a is destroyed and *ap already names its successor, so the inner loop must stop and the
        // outer one must not advance.
        a_gone = true;
        break;
      } else {
        bp = &b->next_alternative;
      }
    }
    if (!a_gone) ap = &a->next_alternative;
  }
  bool silhouette = false;
  // One silhouette member makes the whole set silhouettes.
  for (const KtHLVector *m = v; m; m = m->next_alternative) silhouette |= (m->flags & KV_HL_SILHOUETTE) != 0;
  if (silhouette)
    for (KtHLVector *m = v; m; m = m->next_alternative) m->flags |= KV_HL_SILHOUETTE;
  v->flags |= KV_HL_MERGED;
}

KtHLDrivingEdge *hl_create_edge_stack(KtHLVector *v, int end, double tolerance) noexcept {
  if (!v) return nullptr;
  hl_merge_common_edges(v, tolerance);
  KtHLDrivingEdge *top = nullptr, **link = &top;
  for (const KtHLVector *m = v; m; m = m->next_alternative) {
    auto *d = static_cast<KtHLDrivingEdge *>(hl_take(vars().store.driving_edges, sizeof(KtHLDrivingEdge)));
    // Without a record for v itself there is no stack, since the first record must be v's; a later
    // one is just left out.
    if (!d) {
      if (!top) return nullptr;
      continue;
    }
    hl_assign_drvedge(*d, m, end);
    *link = d, link = &d->next;
  }
  return top;
}

// Leaves the caller's pointer null, so a second call does nothing.
void hl_destroy_edge_stack(KtHLDrivingEdge *&stack) noexcept {
  while (stack) {
    KtHLDrivingEdge *n = stack->next;
    KiFreeListDeallocate(vars().store.driving_edges, stack);
    stack = n;
  }
}

int hl_check_chain_prim(const KtHLDrivingEdge &main, const KtHLVector *v) noexcept {
  const KtHLDrivingEdge *a = main.next;
  const KtPrim alt = a && a->primitive ? a->primitive : nullptr;
  if (v->primitive == main.primitive || (alt && v->primitive == alt)) return 1;
  const KtHLVector *x = v->next_alternative;
  // Once the chain has an alternative, v's own alternative must match that one. With chain P and
  // Q, a vector of R backed by P is refused, though it would pass while Q was unknown.
  return x && x->primitive == (alt ? alt : main.primitive);
}

int hl_check_chain_edge(const KtHLVector *v, int c, const KtHLVector *w, double tolerance, int t) noexcept {
  const auto same = [](const KtHLVector *a, const KtHLVector *b) {
    return a && b && a->primitive == b->primitive && a->edge == b->edge;
  };
  const KtHLVector *x = v->next_alternative;
  const bool one = same(w, v) || (x ? same(w, x) || same(w->next_alternative, x) : same(w->next_alternative, v));
  // Different edges pass at once. Pieces of one edge must meet in all three coordinates, so a gap
  // within an edge is not jumped.
  if (!one) return 1;
  const KtFloat *p = hl_end(v, c), *q = hl_end(w, t);
  return std::fabs(p[0] - q[0]) < tolerance && std::fabs(p[1] - q[1]) < tolerance && std::fabs(p[2] - q[2]) < tolerance;
}

int hl_check_chain_direction(const KtHLVector *v, int c, const KtHLVector *w, double tolerance, int t) noexcept {
  // Compares along v's longer screen axis; a tie uses x.
  const int axis = std::fabs(v->end[1] - v->start[1]) > std::fabs(v->end[0] - v->start[0]) ? 1 : 0;
  const double a = hl_end(v, c)[axis], b = hl_end(v, 1 - c)[axis], n = hl_end(w, t)[axis], f = hl_end(w, 1 - t)[axis];
  // w must run the same way, end beyond v's continuing end and begin beyond v's other end. For v
  // from 0 to 10 and a tolerance of 0.1, w from 9 to 20 passes despite the overlap, but 9 to 10
  // fails.
  if (a > b) return f > n && f > a + tolerance && n > b + tolerance;
  return f < n && f < a - tolerance && n < b - tolerance;
}

int hl_point_on_end(const KtFloat *p, const KtHLVector *v, double tolerance) noexcept {
  const double d0 = std::hypot(double(p[0]) - v->start[0], double(p[1]) - v->start[1]);
  const double d1 = std::hypot(double(p[0]) - v->end[0], double(p[1]) - v->end[1]);
  // The nearer end wins and a tie gives end 1; depth plays no part.
  const int k = d1 <= d0 ? 1 : 0;
  return (k ? d1 : d0) < tolerance ? k : -1;
}

int hl_check_list_visprim(const KtHLDrivingEdge *stack, KtHLVector *v, double tolerance) noexcept {
  if (!stack || !v) return 0;
  // Merged first, so that duplicates do not upset the member count compared below.
  hl_merge_common_edges(v, tolerance);
  int records = 0, members = 0;
  bool stack_visible = false, vector_visible = false;
  for (const KtHLDrivingEdge *d = stack; d; d = d->next) ++records, stack_visible |= (d->flags & KV_HL_VISIBLE) != 0;
  for (const KtHLVector *m = v; m; m = m->next_alternative) {
    ++members, vector_visible |= (m->flags & KV_HL_VISIBLE) != 0;
    bool matched = false;
    for (const KtHLDrivingEdge *d = stack; d && !matched; d = d->next)
      matched = d->primitive == m->primitive && (d->flags & KV_HL_HIDDEN) == (m->flags & KV_HL_HIDDEN);
    if (!matched) return 0;
  }
  // Equal counts refuse a stack with records to spare: P alone matches a stack of P and Q, but 1
  // is not 2.
  return stack_visible == vector_visible && members == records;
}
