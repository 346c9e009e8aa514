/*
** Chains: after the circular store has taken its vectors, every vector
** left in the grid is linked with those that follow it end to end into
** one poly-line, silhouettes first. A chain grows from a seed both ways:
** at each end the fork test looks at the vectors meeting the end point
** (one connectable vector continues the chain; two or more make a
** junction where every chain stops), else the gap search looks in the
** rings of cells round it. Each vector that joins leaves the grid; the
** chain's ends are classified and the chain drawn whole, or, when
** parameters are kept, as runs that each belong to one primitive. Where
** a gap may be jumped, the candidate choice looks one step ahead and
** clears short overlapping debris at the junction it passes.
*/
#include <cmath>
#include <cstdint>
#include <cstring>

#include "render/hiddenline/arcs/hl_circular.h"
#include "render/hiddenline/chains/hl_chains.h"
#include "render/hiddenline/hl_scene.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

KtHLVars &vars() noexcept { return *kv_hl_vars(); }
KtHLChainStore &chains() noexcept { return kv_hl_vars()->chains; }

KtHLBucket *cell_at(KtInt32 c, KtInt32 r) noexcept {
  KtHLBucket **b = kv_hl_bucket_from_coord(c, r);
  return b ? *b : nullptr;
}

template <class F>
void each_in(KtHLBucket *b, int k, F f) {
  for (KtHLVector *w = b ? b->list[k] : nullptr; w;) {
    KtHLVector *next = w->equation ? w->equation->next[k] : nullptr;
    f(w);
    w = next;
  }
}

// A candidate's side of the connect test: its driving edge from end k and
// its first alternative's.
struct Side {
  KtHLDrivingEdge main, alternative;
  Side(const KtHLVector *w, int k) noexcept {
    hl_assign_drvedge(main, w, k);
    if (w->next_alternative) {
      hl_assign_drvedge(alternative, w->next_alternative, k);
      main.next = &alternative;
    }
  }
};

bool has_visible_member(const KtHLDrivingEdge &main) noexcept {
  if (!(main.flags & KV_HL_HIDDEN)) return true;
  const KtHLDrivingEdge *a = main.next;
  return a && a->primitive && !(a->flags & KV_HL_HIDDEN);
}
bool has_visible_member(const KtHLVector *w) noexcept {
  if (!(w->flags & KV_HL_HIDDEN)) return true;
  return w->next_alternative && !(w->next_alternative->flags & KV_HL_HIDDEN);
}

bool hl_screen_equal(const KtFloat *p, const KtFloat *q, double t) noexcept {
  return std::fabs(p[0] - q[0]) < t && std::fabs(p[1] - q[1]) < t && std::fabs(p[2] - q[2]) < t;
}

struct Chain {
  KtHLDrivingEdge main, alternative;
  KtHLDrivingEdge *stack = nullptr;
  double tolerance;
  KtInt32 gap;
  bool exact = false;  // only vectors meeting the end point, through the fork test
};

// The fork test at V's end e (cell column, row); the number of vectors
// meeting it, a continuation left in candidates.
int hl_check_fork(KtHLVector *v, int e, Chain &ch, KtInt32 column, KtInt32 row, KvHLChainList &candidates,
                  bool nested) noexcept {
  KtHLBucket *b = cell_at(column, row);
  if (!b) return 0;
  const double tol = ch.tolerance;
  const KtFloat *p = hl_end(v, e);
  KvHLChainList fork;
  for (int k = 0; k < 2; ++k)
    each_in(b, k, [&](KtHLVector *w) {
      if (w == v) return;
      const int near = hl_point_on_end(p, w, tol);
      if (near < 0) return;
      w->flags |= hl_touch_flag(near);
      for (const KtHLChainNode *n = fork.head; n; n = n->next) {
        const KtFloat *far = hl_end(n->vector, n->end);
        if (n->vector == w || hl_screen_coincident(far, hl_end(w, 1 - near), tol) ||
            hl_screen_coincident(far, hl_end(w, near), tol))
          return;
      }
      auto *n = static_cast<KtHLChainNode *>(hl_take(chains().nodes, sizeof(KtHLChainNode)));
      if (!n) return;
      n->vector = w, n->end = 1 - near, n->next = fork.head, fork.head = n, ++fork.count;
    });
  const int count = fork.count;
  if (count) v->flags |= hl_touch_flag(e);
  if (count == 1) {
    KtHLVector *w = fork.head->vector;
    const int k = 1 - fork.head->end;
    const bool all = vars().keep_all;  // keeping everything: whole edge stacks are compared
    // As in the gap search, a visible and a hidden piece never join: the
    // chain would draw both in one kind of line.
    if (!(all ? hl_check_list_visprim(ch.stack, w, tol)
              : hl_check_chain_prim(ch.main, w) && has_visible_member(ch.main) == has_visible_member(w)) ||
        !hl_check_chain_direction(v, e, w, tol, k)) {
      hl_destroy_chain_list(fork);
      return 1;
    }
    Side side(w, k);
    KtHLDrivingEdge *their = all ? hl_create_edge_stack(w, k, tol) : nullptr;
    KtHLDrivingEdge &cand = their ? *their : side.main;
    const KtHLDrivingEdge *mine = all && ch.stack ? ch.stack : &ch.main;
    const KtInt32 r = hl_check_connect(mine, &cand);
    const auto stop = [&] { v->flags |= hl_stop_flag(e), w->flags |= hl_stop_flag(k); };
    const auto take = [&] {
      const KtFloat *q = hl_end(w, k);
      hl_add_chain_vector_to_list(w, k, 4, std::hypot(double(p[0]) - q[0], double(p[1]) - q[1]), candidates);
    };
    if (r == 5) {
      stop();
    } else if (r >= 1 && r <= 4) {
      take();
    } else if (r == 0 && !nested) {
      w->flags ^= KV_HL_SILHOUETTE, cand.flags ^= KV_HL_SILHOUETTE;
      const KtInt32 r2 = hl_check_connect(mine, &cand);
      if (r2 >= 1 && r2 <= 4) {
        KtInt32 c2, r2w;
        kv_hl_bucket_coord_from_vector(w, 1 - k, &c2, &r2w);
        KvHLChainList beyond;
        const int m = hl_check_fork(w, 1 - k, ch, c2, r2w, beyond, true);
        if (m == 0) {
          w->flags ^= KV_HL_SILHOUETTE;
        } else if (beyond.head) {
          hl_destroy_chain_list(beyond);
          take();  // keeping the toggled flag
        } else {
          w->flags ^= KV_HL_SILHOUETTE;
          stop();
        }
      } else {
        w->flags ^= KV_HL_SILHOUETTE;
        if (r2 == 5) stop();
      }
    }
    hl_destroy_edge_stack(their);
  } else if (count >= 2) {
    v->flags |= hl_stop_flag(e);
    for (const KtHLChainNode *n = fork.head; n; n = n->next) n->vector->flags |= hl_stop_flag(1 - n->end);
  }
  hl_destroy_chain_list(fork);
  return count;
}

// The kind of a gap candidate W met at its end t.
int gap_kind(const KtHLVector *v, const KtHLVector *w, int t) noexcept {
  const KtFloat *r = hl_end(v, t);
  if (hl_screen_equal(r, w->start, 1e-6) || hl_screen_equal(r, w->end, 1e-6)) return 4;
  if (hl_point_on_edge(r, w->start, w->end, 1e-6)) return 3;
  if (hl_point_on_edge(w->start, v->start, v->end, 1e-6)) return 1;
  if (hl_point_on_edge(w->end, v->start, v->end, 1e-6)) return 2;
  return 0;
}

// One list (end index t) of one cell of a gap search.
bool hl_list_next_vector_in_list(KtHLVector *v, Chain &ch, KtInt32 column, KtInt32 row, KtHLBucket *b, int t, int c,
                                 KvHLChainList &candidates) noexcept {
  bool added = false;
  const double tol = ch.tolerance;
  const KtFloat *p = hl_end(v, c);
  each_in(b, t, [&](KtHLVector *w) {
    if (w == v) return;
    const KtFloat *q = hl_end(w, t);
    KtInt32 qc, qr;
    kv_hl_bucket_coord_from_screen(q, &qc, &qr);
    if (std::abs(qc - column) > ch.gap || std::abs(qr - row) > ch.gap) return;
    if (!vars().areas) {
      if (w->flags & (hl_touch_flag(t) | hl_stop_flag(t))) return;
      bool junction = false;
      for (int k = 0; k < 2; ++k)
        each_in(cell_at(qc, qr), k, [&](KtHLVector *u) {
          if (u == w || u == v) return;
          const int near = hl_point_on_end(q, u, tol);
          if (near < 0) return;
          u->flags |= hl_touch_flag(near);
          junction = true;
        });
      if (junction) {
        w->flags |= hl_touch_flag(t);
        return;
      }
    }
    if (vars().keep_all) {
      if (!hl_check_list_visprim(ch.stack, w, tol) || !hl_check_chain_edge(v, c, w, tol, t)) return;
    } else if (!hl_check_chain_prim(ch.main, w) || !hl_check_chain_edge(v, c, w, tol, t) ||
               has_visible_member(ch.main) != has_visible_member(w)) {
      return;
    }
    if (!hl_check_chain_direction(v, c, w, tol, t)) return;
    const double d = std::hypot(double(p[0]) - q[0], double(p[1]) - q[1]);
    added |= hl_add_chain_vector_to_list(w, t, gap_kind(v, w, t), d, candidates) != 0;
  });
  return added;
}

// One cell of a gap search: the list of the joined end, then the other.
bool hl_find_bucket_chain_list(KtHLVector *v, Chain &ch, KtInt32 column, KtInt32 row, KtHLBucket *b, int j, int c,
                               KvHLChainList &candidates) noexcept {
  bool added = hl_list_next_vector_in_list(v, ch, column, row, b, j, c, candidates);
  added |= hl_list_next_vector_in_list(v, ch, column, row, b, c, c, candidates);
  return added;
}

// One ring of the gap search.
bool hl_chain_list_search(KtHLVector *v, Chain &ch, KtInt32 column, KtInt32 row, KtInt32 ring, int j, int c,
                          KvHLChainList &candidates) noexcept {
  const KtHLGrid &g = vars().grid;
  bool added = false;
  hl_each_ring_cell(column, row, ring, g.nx, g.ny, [&](KtInt32 x, KtInt32 y) {
    if (KtHLBucket *b = cell_at(x, y)) added |= hl_find_bucket_chain_list(v, ch, column, row, b, j, c, candidates);
  });
  return added;
}

// V's connect record: its main M and alternative A in the chain's
// identities, A linked behind M once set.
struct Record {
  KtHLDrivingEdge m{}, a{};
  bool a_set = false;
  Record() = default;
  Record(const Record &) = delete;
  void link() noexcept { m.next = a_set ? &a : nullptr; }
};

void connect_record(const KtHLVector *v, const Chain &ch, Record &rec) noexcept {
  KtHLDrivingEdge &m = rec.m, &a = rec.a;
  hl_assign_drvedge(m, v, 0);
  for (int q = 0; q < 2; ++q) a.start_parameters[q] = a.end_parameters[q] = -1;
  std::memcpy(a.start, v->start, sizeof a.start);
  std::memcpy(a.end, v->end, sizeof a.end);
  bool &a_set = rec.a_set;
  const KtPrim d = ch.main.primitive;
  const KtHLDrivingEdge *alt = ch.main.next && ch.main.next->primitive ? ch.main.next : nullptr;
  const KtHLVector *x = v->next_alternative;
  const auto take_alt = [&] {
    a.primitive = alt->primitive, a.edge = alt->edge, a.flags = alt->flags, a.user = ch.main.user;
    a_set = true;
  };
  if (v->primitive == d) {
    if (x && (!alt || alt->primitive == x->primitive)) hl_assign_drvedge(a, x, 0), a_set = true;
    else if (alt) take_alt();
  } else if (alt && v->primitive == alt->primitive) {
    if (x && x->primitive == d) hl_assign_drvedge(a, x, 0), a_set = true;
    else take_alt();
  } else if (x) {
    hl_assign_drvedge(a, x, 0), a_set = true;
    if (x->primitive == d && !alt) {
      a_set = false;
    } else {
      const KtHLDrivingEdge &who = x->primitive == d ? *alt : ch.main;
      m.primitive = who.primitive, m.edge = who.edge, m.flags = who.flags, m.user = ch.main.user;
      for (int q = 0; q < 2; ++q) m.start_parameters[q] = m.end_parameters[q] = -1;
    }
  }
  rec.link();
}

// The gap search from V's continuing end c, rings 0 to the ring count;
// whether any candidate was added.
bool gap_search(KtHLVector *v, Chain &ch, int j, int c, KvHLChainList &candidates) noexcept {
  KtInt32 column, row;
  kv_hl_bucket_coord_from_vector(v, c, &column, &row);
  bool added = false;
  for (KtInt32 ring = 0; ring <= chains().rings; ++ring)
    added |= hl_chain_list_search(v, ch, column, row, ring, j, c, candidates);
  return added;
}

KtHLVector *choose(Chain &ch, const Record &rec, int &kind, int &j, int &c,
                   KvHLChainList &candidates, bool look_ahead) noexcept;

// Looking one step ahead of candidate W joined at k: the vector that would
// follow it, chosen without looking further, or null.
KtHLVector *hl_look_ahead(KtHLVector *w, int k, Chain &ch, const Record &rec) noexcept {
  Chain la;  // the copies of M and A, A completed from W
  la.main = rec.m, la.alternative = rec.a;
  la.main.next = &la.alternative;
  hl_update_chain_drv_edge(la.main, w);
  la.stack = ch.stack, la.tolerance = ch.tolerance, la.gap = ch.gap;
  KvHLChainList next;
  KtHLVector *n = nullptr;
  if (gap_search(w, la, k, 1 - k, next)) {
    Record copies;
    copies.m = la.main, copies.a = la.alternative, copies.a_set = true;
    copies.link();
    int kind = 0, j = k, c = 1 - k;
    n = choose(la, copies, kind, j, c, next, false);
  }
  hl_destroy_chain_list(next);
  return n;
}

// Debris at the junction W (joined at k) passes, N following it: a short
// overlapping candidate (kind 1 to 3, no line) that no search from either
// of its ends continues, and that spans no more than twice the gap in
// pixels, leaves the grid and is destroyed.
void hl_remove_debris(KtHLVector *w, int k, KtHLVector *n, const Chain &ch, KvHLChainList &candidates) noexcept {
  hl_del_chain_vector_from_list(w, candidates);
  hl_del_chain_vector_from_list(n, candidates);
  const int cw = 1 - k;
  for (KtHLChainNode *node = candidates.head; node; node = node->next) {
    KtHLVector *u = node->vector;
    if (!u || (u->flags & KV_HL_LINE) || node->kind < 1 || node->kind > 3) continue;
    Chain du;
    hl_set_drv_edge(u, du.main, du.alternative);
    du.stack = hl_create_edge_stack(u, node->end, ch.tolerance);
    du.tolerance = ch.tolerance, du.gap = ch.gap - 1;
    bool kept = false;
    for (int e : {cw, 1 - cw}) {  // U's stack serves both searches
      if (kept) break;
      KvHLChainList found;
      gap_search(u, du, 1 - e, e, found);
      hl_del_chain_vector_from_list(w, found);
      if (found.head) {
        Record ru;
        connect_record(u, du, ru);
        int kind = 0, j = 1 - e, c = e;
        kept = choose(du, ru, kind, j, c, found, false) != nullptr;
      }
      hl_destroy_chain_list(found);
    }
    hl_destroy_edge_stack(du.stack);
    if (kept || !kv_hl_pixel_coincident(u->start, u->end, 2 * ch.gap)) continue;
    kv_hl_remove_vector_from_list(u, 0);
    kv_hl_remove_vector_from_list(u, 1);
    hl_free_line_equation(u);
    node->vector = nullptr;
    kv_hl_destroy_vector(u);
  }
}

// The candidate choice: the first candidate (nearest first) whose stack
// connects with V's record; looking ahead among two or more, the first
// that has a continuation of its own, else the first that connects.
KtHLVector *choose(Chain &ch, const Record &rec, int &kind, int &j, int &c,
                   KvHLChainList &candidates, bool look_ahead) noexcept {
  // Keeping everything, the chain's edge stack speaks for V and each
  // candidate's merged stack for it.
  const bool all = vars().keep_all && ch.stack;
  const KtHLDrivingEdge *mine = all ? ch.stack : &rec.m;
  const bool ahead = look_ahead && candidates.count >= 2;
  KtHLVector *fallback = nullptr;
  int fallback_end = 0, fallback_r = 0;
  const auto take = [&](KtHLVector *w, int k, int r) {
    if (k != j) std::swap(j, c);
    kind = r;
    return w;
  };
  for (const KtHLChainNode *node = candidates.head; node; node = node->next) {
    KtHLVector *w = node->vector;
    if (!w) continue;
    const int k = node->end;
    Side side(w, k);
    KtHLDrivingEdge *their = all ? hl_create_edge_stack(w, k, ch.tolerance) : nullptr;
    const KtInt32 r = hl_check_connect(mine, their ? their : &side.main);
    hl_destroy_edge_stack(their);
    if (r == 5) {
      kind = 5;
      break;
    }
    if (r < 1 || r > 4) continue;
    if (!ahead) return take(w, k, r);
    if (!fallback) fallback = w, fallback_end = k, fallback_r = r;
    if (KtHLVector *n = hl_look_ahead(w, k, ch, rec)) {
      take(w, k, r);
      if (candidates.count > 1) hl_remove_debris(w, k, n, ch, candidates);
      return w;
    }
  }
  if (ahead && fallback) return take(fallback, fallback_end, fallback_r);
  return nullptr;
}

// The candidate choice for V: its record in the chain's identities, then
// the choice among the candidates.
KtHLVector *hl_process_chain_list(KtHLVector *v, Chain &ch, int &kind, int &j, int &c, KvHLChainList &candidates,
                                  bool look_ahead) noexcept {
  Record rec;
  connect_record(v, ch, rec);
  return choose(ch, rec, kind, j, c, candidates, look_ahead);
}

KtHLVector *hl_find_next_chain(KtHLVector *v, Chain &ch, int &status, int &j, int &c) noexcept {
  const bool forks = !vars().areas;
  if (forks && (v->flags & hl_stop_flag(c))) {
    status = 1;
    return nullptr;
  }
  KtInt32 column, row;
  kv_hl_bucket_coord_from_vector(v, c, &column, &row);
  hl_update_drv_edge(ch.main, v, c);
  if (ch.stack) hl_update_drv_edge(*ch.stack, v, c);
  KvHLChainList candidates;
  if (forks) {
    const int n = hl_check_fork(v, c, ch, column, row, candidates, false);
    if (vars().keep_all && n > 1) {
      hl_destroy_chain_list(candidates);
      status = 4;
      return nullptr;
    }
    if (candidates.head) {
      KtHLVector *next = candidates.head->vector;
      if (candidates.head->end != j) std::swap(j, c);
      hl_destroy_chain_list(candidates);
      return next;
    }
    if (n) {
      status = 3;
      return nullptr;
    }
  }
  if (ch.exact) return nullptr;
  if (!gap_search(v, ch, j, c, candidates)) {
    status = 2;
    return nullptr;
  }
  // Nothing in the controls switches the look-ahead: it runs wherever a
  // gap may be jumped, so exact meetings never pay for it.
  int kind = 0;
  KtHLVector *next = hl_process_chain_list(v, ch, kind, j, c, candidates, ch.gap > 0);
  if (next) hl_update_chain_drv_edge(ch.main, v);
  else status = 3;
  hl_destroy_chain_list(candidates);
  return next;
}

void take_out(KtHLVector *v) noexcept {
  kv_hl_remove_vector_from_list(v, 0);
  kv_hl_remove_vector_from_list(v, 1);
  hl_free_line_equation(v);
}

int hl_chain_from_interior_point(KtHLVector *v, Chain &ch, int j, int c, bool append) noexcept {
  int status = 0;
  for (;;) {
    KtHLVector *n = hl_find_next_chain(v, ch, status, j, c);
    if (!n) return status;
    status = 0;
    take_out(n);
    const int touched = kv_hl_check_intersections(n);
    hl_add_vector_to_output_list(n, j, c, append);
    if (touched) return 4;
    v = n;
  }
}

const KtFloat *chain_first(const KtHLVector *v) noexcept { return (v->flags & KV_HL_FORWARD) ? v->start : v->end; }
const KtFloat *chain_last(const KtHLVector *v) noexcept { return (v->flags & KV_HL_FORWARD) ? v->end : v->start; }

bool hl_chain_redundant(const KtHLVector *first, const KtHLVector *last, KtInt32 gap) noexcept {
  const KtHLVars &v = vars();
  if (!v.remove_redundant) return false;
  const int fe = (first->flags & KV_HL_FORWARD) ? 0 : 1, le = (last->flags & KV_HL_FORWARD) ? 1 : 0;
  if (first->flags & (hl_touch_flag(fe) | hl_stop_flag(fe))) return false;
  if (last->flags & (hl_touch_flag(le) | hl_stop_flag(le))) return false;
  const double sx = v.grid.pixel_x, sy = v.grid.pixel_y;
  const KtFloat *p0 = chain_first(first);
  const KtInt32 x0 = KtInt32(p0[0] * sx), y0 = KtInt32(p0[1] * sy);
  for (const KtHLVector *w = first; w; w = w->next) {
    const KtFloat *q = chain_last(w);
    const KtInt32 d = std::max(std::abs(KtInt32(q[0] * sx) - x0), std::abs(KtInt32(q[1] * sy) - y0));
    if (d > gap) {
      if (gap) return false;
      const double dx = (q[0] - p0[0]) * sx, dy = (q[1] - p0[1]) * sy;
      if (dx * dx + dy * dy > 1.0) return false;
    }
  }
  return true;
}

bool member_of(const KtHLVector *v, KtPrim p) noexcept {
  return v->primitive == p || (v->next_alternative && v->next_alternative->primitive == p);
}

// The member of the vector (itself or its alternative) of primitive p.
KtHLVector *member(KtHLVector *v, KtPrim p) noexcept {
  return v->primitive == p || !v->next_alternative ? v : v->next_alternative;
}

// Parametric runs: the chain cut into runs of one primitive each.
KtStatus output_runs(KvHLOutput &out, Chain &ch) noexcept {
  KtHLChainStore &store = chains();
  KtStatus status = 0;
  while (store.head) {
    const KtHLDrivingEdge *d = hl_choose_param_chain_drv_edge(ch.main, ch.alternative, store.head);
    KtHLVector *first = nullptr, *last = nullptr;
    const KtInt32 n = hl_check_param_output_list(d->primitive, store.head, &first, &last);
    if (!n) break;
    store.head = last->next, store.count -= n;
    if (!store.head) store.tail = nullptr;
    last->next = nullptr;
    const KtHLDrivingEdge *d2 = hl_choose_param_chain_drv_edge(ch.main, ch.alternative, first);
    status |= kv_hl_flush_output_list(out, d2->primitive, d2->edge, d2->flags, nullptr, first, last, n);
    kv_hl_destroy_vector_chain(first);
  }
  return status;
}

// The vectors of one list (end index t) of cell b whose point t lies
// within gap cells of (column, row), each with its distance from V's line.
void hl_list_all_vector_in_list(const KtHLVector *v, KtHLBucket *b, int t, KtInt32 column, KtInt32 row, KtInt32 gap,
                                KvHLChainList &found) noexcept {
  const double dx = double(v->end[0]) - v->start[0], dy = double(v->end[1]) - v->start[1], l2 = dx * dx + dy * dy;
  each_in(b, t, [&](KtHLVector *w) {
    const KtFloat *q = hl_end(w, t);
    KtInt32 qc, qr;
    kv_hl_bucket_coord_from_screen(q, &qc, &qr);
    if (std::abs(qc - column) > gap || std::abs(qr - row) > gap) return;
    const double d = l2 < 1e-6 ? 0 : std::fabs((q[0] - v->start[0]) * dy - (q[1] - v->start[1]) * dx) / std::sqrt(l2);
    hl_add_chain_vector_to_list(w, t, 4, d, found);
  });
}

// One cell: its start-point list, then its end-point list.
void hl_find_bucket_vect_list(const KtHLVector *v, KtHLBucket *b, KtInt32 column, KtInt32 row, KtInt32 gap,
                              KvHLChainList &found) noexcept {
  for (int t = 0; t < 2 && b; ++t) hl_list_all_vector_in_list(v, b, t, column, row, gap, found);
}

// One ring round (column, row).
void hl_vect_list_search(const KtHLVector *v, KtInt32 column, KtInt32 row, KtInt32 ring, KtInt32 gap,
                         KvHLChainList &found) noexcept {
  const KtHLGrid &g = vars().grid;
  hl_each_ring_cell(column, row, ring, g.nx, g.ny,
                    [&](KtInt32 x, KtInt32 y) { hl_find_bucket_vect_list(v, cell_at(x, y), column, row, gap, found); });
}

// Moves the chain end point (end e of v) onto the nearest fitting vector
// end within the gap (grid cells).
void hl_check_silhouette_end_point(KtHLVector *v, int e, KtInt32 gap) noexcept {
  if (gap < 0) return;
  KtFloat *p = hl_end(v, e);
  KtInt32 column, row;
  kv_hl_bucket_coord_from_screen(p, &column, &row);
  KvHLChainList found;
  for (KtInt32 ring = 0; ring <= gap; ++ring) hl_vect_list_search(v, column, row, ring, gap, found);
  const KtNat32 visible = v->flags & KV_HL_VISIBLE;
  const KtHLChainNode *pick = nullptr;
  for (KtNat32 need : {KV_HL_LINE | KV_HL_SILHOUETTE, KtNat32{KV_HL_LINE}, KtNat32{KV_HL_SILHOUETTE}})
    for (const KtHLChainNode *n = found.head; n && !pick; n = n->next)
      if ((n->vector->flags & KV_HL_VISIBLE) == visible && (n->vector->flags & need) == need) pick = n;
  if (pick) {
    const KtFloat *q = hl_end(pick->vector, pick->end);
    p[0] = q[0], p[1] = q[1];
  }
  hl_destroy_chain_list(found);
}

// One chain from seed s; the status of its draw.
KtStatus chain_from(KvHLOutput &out, KtHLVector *s, bool first_pass) noexcept {
  KtHLVars &v = vars();
  KtHLChainStore &store = chains();
  Chain ch;
  ch.tolerance = 0.1 * v.screen_tolerance;
  ch.gap = first_pass ? v.chain_gap : (s->flags & KV_HL_LINE) ? v.line_chain_gap : 0;
  hl_set_drv_edge(s, ch.main, ch.alternative);
  ch.stack = hl_create_edge_stack(s, first_pass ? 0 : 1, ch.tolerance);
  take_out(s);
  const int touched = kv_hl_check_intersections(s);
  hl_add_vector_to_output_list(s, 0, 1, true);
  int forward = touched ? 4 : hl_chain_from_interior_point(s, ch, 0, 1, true);
  int backward = hl_chain_from_interior_point(s, ch, 1, 0, false);
  if (!first_pass && store.count == 1 && forward == 3 && backward == 3) {
    const auto toggle = [&] {
      s->flags ^= KV_HL_SILHOUETTE, ch.main.flags ^= KV_HL_SILHOUETTE;
      if (ch.stack) ch.stack->flags ^= KV_HL_SILHOUETTE;
    };
    toggle();
    forward = hl_chain_from_interior_point(s, ch, 0, 1, true);
    backward = hl_chain_from_interior_point(s, ch, 1, 0, false);
    if (store.count == 1) s->flags ^= KV_HL_SILHOUETTE;
  }
  KtNat32 ends = 0;
  if (backward == 3 || backward == 4) ends |= KV_HL_TOUCH_START;
  if (backward == 1) ends |= KV_HL_STOP_START;
  if (forward == 3 || forward == 4) ends |= KV_HL_TOUCH_END;
  if (forward == 1) ends |= KV_HL_STOP_END;
  KtHLVector *first = store.head, *last = store.tail;
  if (forward == 2 && backward == 2 && hl_screen_coincident(chain_first(first), chain_last(last), ch.tolerance))
    ends |= KV_HL_TOUCH_START | KV_HL_TOUCH_END;  // closed
  ch.main.flags |= ends, ch.alternative.flags |= ends;
  if (ch.stack) ch.stack->flags |= ends;
  const KtHLDrivingEdge &who = ch.stack ? *ch.stack : ch.main;
  KtStatus status;
  if (hl_chain_redundant(first, last, ch.gap))
    status = kv_hl_reset_output_list(out, who.primitive, who.edge, who.flags, ch.stack, store.count);
  else if (!v.keep_all && v.parametric)
    status = output_runs(out, ch);
  else if (v.keep_all && first_pass) {
    hl_check_silhouette_end_point(first, (first->flags & KV_HL_FORWARD) ? 0 : 1, ch.gap);
    hl_check_silhouette_end_point(last, (last->flags & KV_HL_FORWARD) ? 1 : 0, ch.gap);
    status = kv_hl_flush_output_list(out, who.primitive, who.edge, who.flags, ch.stack, first, last, store.count);
  } else
    status = kv_hl_flush_output_list(out, who.primitive, who.edge, who.flags, ch.stack, first, last, store.count);
  kv_hl_clean_output_list(store.head, store.tail, store.count);
  store.head = store.tail = nullptr, store.count = 0;
  hl_destroy_edge_stack(ch.stack);
  return status;
}

}  // namespace

const KtHLDrivingEdge *hl_choose_param_chain_drv_edge(const KtHLDrivingEdge &m, const KtHLDrivingEdge &a,
                                                      const KtHLVector *v) noexcept {
  const bool in_m = member_of(v, m.primitive), in_a = a.primitive && member_of(v, a.primitive);
  if (!a.primitive || a.primitive == m.primitive || (!in_m && !in_a)) return in_m ? &m : &a;
  const KtHLVector *x = v->next_alternative;
  if (v->primitive == m.primitive && !(x && x->primitive == a.primitive)) return &m;
  if (v->primitive == a.primitive && !(x && x->primitive == m.primitive)) return &a;
  if (v->primitive != m.primitive && v->primitive != a.primitive) return in_m ? &m : &a;
  // Both own the stretch: the visible one, else the one owning more of
  // the rest of the chain, else the lower tag, then the earlier in the
  // input list (never the handles' addresses: the drawing is the same
  // from run to run).
  const bool hm = m.flags & KV_HL_HIDDEN, ha = a.flags & KV_HL_HIDDEN;
  if (hm != ha) return hm ? &a : &m;
  int sm = 0, sa = 0;
  for (const KtHLVector *w = v; w; w = w->next) {
    sm += (w->primitive == m.primitive ? 2 : 0) + (w->next_alternative && w->next_alternative->primitive == m.primitive);
    sa += (w->primitive == a.primitive ? 2 : 0) + (w->next_alternative && w->next_alternative->primitive == a.primitive);
  }
  if (sm != sa) return sm > sa ? &m : &a;
  const uintptr_t tm = reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(m.primitive)),
                  ta = reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(a.primitive));
  if (tm != ta) return tm < ta ? &m : &a;
  return hl_prim_order(m.primitive) <= hl_prim_order(a.primitive) ? &m : &a;
}

KtInt32 hl_check_param_output_list(KtPrim p, KtHLVector *first, KtHLVector **run_first, KtHLVector **run_last) noexcept {
  if (!first) return 0;
  *run_first = *run_last = first;
  KtInt32 n = 1;
  for (KtHLVector *q = first->next; q;) {
    if (member_of(q, p)) {
      *run_last = q, ++n, q = q->next;
      continue;
    }
    KtHLVector *s = q->next;
    if (!s || !member_of(s, p)) break;
    // A bridge: its ends take the parameters and depth of its neighbours'
    // meeting ends, from their members of this primitive.
    const KtHLVector *before = member(*run_last, p), *after = member(s, p);
    const int qf = (q->flags & KV_HL_FORWARD) ? 0 : 1;  // q's chain-first end
    const int bl = ((*run_last)->flags & KV_HL_FORWARD) ? 1 : 0, sf = (s->flags & KV_HL_FORWARD) ? 0 : 1;
    const auto copy = [&](int qe, const KtHLVector *from, int fe) {
      KtFloat *to = qe ? q->end_parameters : q->start_parameters;
      const KtFloat *src = fe ? from->end_parameters : from->start_parameters;
      to[0] = src[0], to[1] = src[1];
      hl_end(q, qe)[2] = hl_end(from, fe)[2];
    };
    copy(qf, before, bl);
    copy(1 - qf, after, sf);
    *run_last = s, n += 2, q = s->next;
  }
  return n;
}

KtStatus kv_hl_output_chains(KvHLOutput &out) noexcept {
  KtHLVars &v = vars();
  if (!chains().initialised) return 2;
  const KtHLGrid &g = v.grid;
  if (!g.cells) return 0;
  KtStatus status = 0;
  for (int pass = 1; pass <= 2 && !status; ++pass)
    for (KtInt32 r = 0; r <= g.ny && !status; ++r) {
      if (!g.row_counts[r]) continue;
      for (KtInt32 c = 0; c <= g.nx && g.row_counts[r] && !status; ++c)
        while (!status) {
          KtHLBucket *b = cell_at(c, r);
          if (!b || !b->list[0]) break;
          KtHLVector *seed = b->list[0];
          if (pass == 1)
            while (seed && (seed->flags & 0x6u) != KV_HL_SILHOUETTE) seed = seed->equation->next[0];
          if (!seed) break;
          const int64_t listed = g.listed;
          status = chain_from(out, seed, pass == 1);
          hl_update_progress(6, status, double(listed - g.listed));
        }
    }
  return status;
}

KtStatus kv_hl_exact_chain(KtHLVector *v, KtDouble tolerance, KtHLVector **head, KtInt32 *count) noexcept {
  KtHLChainStore &store = chains();
  Chain ch;
  ch.tolerance = tolerance, ch.exact = true;
  ch.gap = (v->flags & KV_HL_LINE) ? vars().line_chain_gap : 0;
  hl_set_drv_edge(v, ch.main, ch.alternative);
  ch.stack = hl_create_edge_stack(v, 0, tolerance);
  hl_free_line_equation(v);
  store.head = store.tail = nullptr, store.count = 0;
  hl_add_vector_to_output_list(v, 0, 1, true);
  hl_chain_from_interior_point(v, ch, 0, 1, true);
  hl_chain_from_interior_point(v, ch, 1, 0, false);
  *head = store.head, *count = store.count;
  store.head = store.tail = nullptr, store.count = 0;  // the caller's now
  hl_destroy_edge_stack(ch.stack);
  return 0;
}
