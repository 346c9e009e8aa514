/*
** Vector records and the operations the store, the grid and chaining
** share: line equations and pixel boxes, size and redundancy tests,
** copying and freeing with the alternative chains, driving-edge chains
** for the call-backs, priority and the common-edge test, check lists, and
** the point and depth tests. Vectors, vector nodes and driving edges come
** from the lists kv_hl_init_hidpp makes; line equations and check nodes
** from the grid's.
*/
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

// Works on vector records, keeping their memory in free lists held in the module's shared state. A
// vector carries its equation record as a cache, filled on the first successful request and read
// again by the bounds tests. Pixel tests truncate scaled screen coordinates to whole pixels, so
// results depend on the grid's scales. Questions for call-backs go through temporary driving-edge
// chains copied from the vectors. The record lists must be created before the first vector is
// taken and outlive the last one.
KtHLVars &vars() noexcept { return *kv_hl_vars(); }

template <class T>
T *take(KtFreeList list) noexcept {
  return static_cast<T *>(hl_take(list, sizeof(T)));
}

// Truncates toward zero: 5.9 gives 5, and both -0.9 and 0.9 give 0.
KtInt32 pixel(KtDouble c, KtFloat scale) noexcept {
  const double p = c * scale;  // clamped first: out-of-range float to int is undefined
  return p >= 2e9 ? 2000000000 : p <= -2e9 ? -2000000000 : KtInt32(p);
}

}  // namespace

// Records come back zeroed, so links start null. A missing list counts as a shortage just like an
// exhausted one, and callers must handle null.
void *hl_take(KtFreeList list, size_t size) noexcept {
  void *b = list ? KiFreeListAllocate(list) : nullptr;
  if (!b) {
    ++vars().grid.shortages;
    return nullptr;
  }
  return std::memset(b, 0, size);
}

KtStatus kv_hl_init_hidpp() noexcept {
  KtHLStoreLists &s = vars().store;
  if (s.started) return 2;
  s.vectors = KiFreeListCreate(KI_FREE_LIST_VECTOR_VECTORS, sizeof(KtHLVector));
  s.nodes = KiFreeListCreate(KI_FREE_LIST_VECTOR_VECTOR_NODES, sizeof(KtHLVectorNode));
  s.driving_edges = KiFreeListCreate(KI_FREE_LIST_VECTOR_DRIVING_EDGES, sizeof(KtHLDrivingEdge));
  if (!s.vectors || !s.nodes || !s.driving_edges) {
    // Set before the call because kv_hl_term_hidpp returns early when not started, which would
    // leave the lists already made undestroyed.
    s.started = KI_TRUE;
    kv_hl_term_hidpp();
    return KI_STATUS_NO_MEMORY;
  }
  s.started = KI_TRUE;
  return 0;
}

KtStatus kv_hl_term_hidpp() noexcept {
  KtHLStoreLists &s = vars().store;
  if (!s.started) return 2;
  for (KtFreeList *l : {&s.vectors, &s.nodes, &s.driving_edges})
    if (*l) KiFreeListDestroy(*l), *l = nullptr;
  s.started = KI_FALSE;
  return 1;
}

KtHLVector *kv_hl_create_vector() noexcept { return take<KtHLVector>(vars().store.vectors); }

// Frees the whole alternative chain, not just the given vector; the next link is read before its
// record goes back. Null is accepted.
void kv_hl_destroy_vector(KtHLVector *v) noexcept {
  while (v) {
    KtHLVector *next = v->next_alternative;
    hl_free_line_equation(v);
    KiFreeListDeallocate(vars().store.vectors, v);
    v = next;
  }
}

KtInt32 kv_hl_pixel_coincident(const KtFloat *a, const KtFloat *b, KtInt32 n) noexcept {
  const KtHLGrid &g = vars().grid;
  return std::abs(pixel(b[0], g.pixel_x) - pixel(a[0], g.pixel_x)) <= n &&
         std::abs(pixel(b[1], g.pixel_y) - pixel(a[1], g.pixel_y)) <= n;
}

void hl_vector_image_bounds(const KtHLVector *v, KtInt32 box[4]) noexcept {
  const KtHLGrid &g = vars().grid;
  box[0] = pixel(std::fmin(v->start[0], v->end[0]), g.pixel_x);
  box[1] = pixel(std::fmax(v->start[0], v->end[0]), g.pixel_x);
  box[2] = pixel(std::fmin(v->start[1], v->end[1]), g.pixel_y);
  box[3] = pixel(std::fmax(v->start[1], v->end[1]), g.pixel_y);
}

// Solves for the minor axis, so the slope stays within -1 to 1. From (1,0) to (2,4), dx = 1 and dy
// = 4 give slope 0.25, intercept 1 and y_major 1, meaning x = 0.25y + 1. Equal extents count as
// y-major. A vector under 1e-6 on both axes returns 2 and leaves the outputs untouched.
KtStatus hl_vector_line_equation(KtHLVector *v, KtDouble *slope, KtDouble *intercept, KtInt32 *y_major) noexcept {
  if (const KtHLLineEquation *e = v->equation) {
    *slope = e->slope, *intercept = e->intercept, *y_major = (e->flags & KV_HL_Y_MAJOR) != 0;
    return 0;
  }
  const double dx = double(v->end[0]) - v->start[0], dy = double(v->end[1]) - v->start[1];
  double m, c;
  int ym;
  if (std::fabs(dx) > std::fabs(dy)) {
    if (std::fabs(dx) < 1e-6) return 2;
    m = dy / dx, c = v->start[1] - m * v->start[0], ym = 0;
  } else {
    if (std::fabs(dy) < 1e-6) return 2;
    m = dx / dy, c = v->start[0] - m * v->start[1], ym = 1;
  }
  *slope = m, *intercept = c, *y_major = ym;
  // The record is only a cache: when none can be had, the outputs are still valid and the next
  // call computes them again.
  if (auto *e = take<KtHLLineEquation>(vars().grid.equations)) {
    e->flags = (ym ? KV_HL_Y_MAJOR : KV_HL_X_MAJOR) | (dx >= 0 ? KV_HL_X_RISING : 0u) | (dy >= 0 ? KV_HL_Y_RISING : 0u);
    // Fills x_min, x_max, y_min and y_max as one array of four, so those fields must stay adjacent
    // and in this order.
    hl_vector_image_bounds(v, &e->x_min);
    e->slope = m, e->intercept = c;
    v->equation = e;
  }
  return 0;
}

KtStatus kv_hl_vector_equation(KtHLVector *v, KtFloat *slope, KtFloat *intercept, KtInt32 *y_major) noexcept {
  KtDouble m, c;
  const KtStatus s = hl_vector_line_equation(v, &m, &c, y_major);
  if (s == 0) *slope = KtFloat(m), *intercept = KtFloat(c);
  return s;
}

// The bucket links live in the equation, so a vector should leave its buckets first; a walk over a
// bucket list stops at a vector with no equation.
void hl_free_line_equation(KtHLVector *v) noexcept {
  if (!v->equation) return;
  KiFreeListDeallocate(vars().grid.equations, v->equation);
  v->equation = nullptr;
}

KtFloat hl_vector_limits(const KtHLVector *v, int y_axis, KtFloat *min, int *min_end, KtFloat *max,
                         int *max_end) noexcept {
  const KtFloat a = v->start[y_axis], b = v->end[y_axis];
  if (a < b)
    *min = a, *min_end = 0, *max = b, *max_end = 1;
  else
    *min = b, *min_end = 1, *max = a, *max_end = 0;  // equal: the end point is the smaller
  return *min;
}

// Refreshes the pixel box after the ends change. Slope and intercept are kept, so the new ends
// must lie on the same line.
void hl_update_pixel_bounds(KtHLVector *v) noexcept {
  if (v->equation) hl_vector_image_bounds(v, &v->equation->x_min);
}

// Passes when the gap between the boxes is at most t pixels on both axes. For x ranges 0 to 10 and
// 13 to 20 the gap is 3, so t = 3 passes and t = 2 fails.
int hl_vector_bounds_intersect(const KtHLVector *a, const KtHLVector *b, KtInt32 t) noexcept {
  KtInt32 ba[4], bb[4];
  const KtInt32 *pa = a->equation ? &a->equation->x_min : (hl_vector_image_bounds(a, ba), ba);
  const KtInt32 *pb = b->equation ? &b->equation->x_min : (hl_vector_image_bounds(b, bb), bb);
  return t >= pa[0] - pb[1] && t >= pb[0] - pa[1] && t >= pa[2] - pb[3] && t >= pb[2] - pa[3];
}

// Returns 0 only if both extents are below t; this is a box test, not a length test.
int hl_check_vect_size(const KtHLVector *v, KtFloat t) noexcept {
  return !(std::fabs(v->end[0] - v->start[0]) < t && std::fabs(v->end[1] - v->start[1]) < t);
}

int hl_check_redundant(const KtHLVector *v) noexcept {
  const KtHLGrid &g = vars().grid;
  if (hl_bucket_x_idx(v->start[0]) != hl_bucket_x_idx(v->end[0]) ||
      hl_bucket_y_idx(v->start[1]) != hl_bucket_y_idx(v->end[1]))
    return 1;
  // Doubled scales compare half pixels: 5.1 and 5.4 both become 10 and match, but 5.4 and 5.6
  // become 10 and 11. Only ends in the same bucket get this far.
  const KtFloat sx = 2 * g.pixel_x, sy = 2 * g.pixel_y;
  return pixel(v->start[0], sx) == pixel(v->end[0], sx) && pixel(v->start[1], sy) == pixel(v->end[1], sy) ? -1 : 1;
}

int kv_hl_vector_redundant(const KtHLVector *v) noexcept {
  return vars().remove_redundant && hl_check_redundant(v) < 0;
}

KtHLVector *hl_copy_vect(const KtHLVector *v) noexcept {
  KtHLVector *c = kv_hl_create_vector();
  if (!c) return nullptr;
  *c = *v;
  // The copy must not share these links, or destroying both vectors would free the equation and
  // the alternatives twice.
  c->next_alternative = nullptr, c->equation = nullptr, c->next = nullptr;
  return c;
}

void hl_dealloc_vect(KtHLVector *v) noexcept { kv_hl_destroy_vector(v); }

// The first record belongs to the caller and the rest come from the list, so each call needs a
// matching hl_destroy_drvedge. The vector must not be null, because the record is filled only
// inside the loop.
void hl_assign_drvedge(KtHLDrivingEdge *record, const KtHLVector *v) noexcept {
  KtHLDrivingEdge *r = record, *last = nullptr;
  for (const KtHLVector *m = v; m; m = m->next_alternative) {
    if (m != v && !(r = take<KtHLDrivingEdge>(vars().store.driving_edges))) break;  // the chain ends here
    r->primitive = m->primitive, r->edge = m->edge, r->flags = m->flags, r->user = m->user;
    std::memcpy(r->start, m->start, sizeof r->start);
    std::memcpy(r->end, m->end, sizeof r->end);
    std::memcpy(r->start_parameters, m->start_parameters, sizeof r->start_parameters);
    std::memcpy(r->end_parameters, m->end_parameters, sizeof r->end_parameters);
    r->next = nullptr;
    if (last) last->next = r;
    last = r;
  }
}

void hl_destroy_drvedge(KtHLDrivingEdge *record) noexcept {
  // Starts after the head, which is the caller's own storage, on the stack in hl_ask_pair.
  for (KtHLDrivingEdge *r = record->next; r;) {
    KtHLDrivingEdge *n = r->next;
    KiFreeListDeallocate(vars().store.driving_edges, r);
    r = n;
  }
  record->next = nullptr;
}

KtInt32 hl_ask_pair(KvHLPair f, const KtHLVector *a, const KtHLVector *b) noexcept {
  KtHLDrivingEdge da, db;
  hl_assign_drvedge(&da, a);
  hl_assign_drvedge(&db, b);
  // The call-back sees temporary copies that are released right after it returns, so it must not
  // keep pointers to them.
  const KtInt32 r = f(&da, &db);
  hl_destroy_drvedge(&da);
  hl_destroy_drvedge(&db);
  return r;
}

int hl_vector_priority(const KtHLVector *a, const KtHLVector *b) noexcept {
  const bool ha = a->flags & KV_HL_HIDDEN, hb = b->flags & KV_HL_HIDDEN;
  // Visibility decides before any call-back: a visible and b hidden gives 1, the reverse gives 0.
  if (ha != hb) return hb;
  KvHLPair f = vars().priority ? vars().priority : kv_hl_edge_priority;
  return hl_ask_pair(f, a, b) != 0;
}

int hl_edge_common(const KtHLVector *a, const KtHLVector *b) noexcept {
  if (a->primitive == b->primitive) {
    if (a->user == b->user) return 1;
    // With one primitive but different users, bit 0x10 on a alone gives 2 and on b alone gives 1.
    // Both or neither falls through to the call-back.
    const bool fa = a->flags & 0x10u, fb = b->flags & 0x10u;
    if (fa && !fb) return 2;
    if (fb && !fa) return 1;
  }
  return vars().common_edge ? hl_ask_pair(vars().common_edge, a, b) : 0;
}

// Returns 0 with the list unchanged when no node can be had. Adding at the tail walks the whole
// list.
int hl_add_vector_checklist(KtHLVector *v, KtInt32 value, KtHLCheckNode **list, int at_head) noexcept {
  auto *n = take<KtHLCheckNode>(vars().grid.checks);
  if (!n) return 0;
  n->vector = v, n->value = value;
  if (at_head || !*list) {
    n->next = *list, *list = n;
  } else {
    KtHLCheckNode *l = *list;
    while (l->next) l = l->next;
    l->next = n;
  }
  return 1;
}

int hl_del_vector_checklist(const KtHLVector *v, KtHLCheckNode **list) noexcept {
  for (KtHLCheckNode **p = list; *p; p = &(*p)->next)
    if ((*p)->vector == v) {
      *p = (*p)->next;
      return 1;
    }
  return 0;
}

void hl_destroy_vector_checklist(KtHLCheckNode *list) noexcept {
  while (list) {
    KtHLCheckNode *n = list->next;
    KiFreeListDeallocate(vars().grid.checks, list);
    list = n;
  }
}

void hl_destroy_vector_vectlist(KtHLVectorNode *list) noexcept {
  while (list) {
    KtHLVectorNode *n = list->next;
    KiFreeListDeallocate(vars().store.nodes, list);
    list = n;
  }
}

// The result is squared, so compare it with a squared tolerance.
KtFloat hl_screen_distsq(const KtFloat *p, const KtFloat *q) noexcept {
  const KtFloat dx = q[0] - p[0], dy = q[1] - p[1];
  return dx * dx + dy * dy;
}

// Gives two measures: for positions 4.9 and 5.1 pixels, real is about 0.2 while the returned
// whole-pixel difference is 1.
KtInt32 hl_pixel_diff(int along_y, KtFloat *real, KtDouble a, KtDouble b) noexcept {
  const KtFloat s = along_y ? vars().grid.pixel_y : vars().grid.pixel_x;
  *real = KtFloat(std::fabs((b - a) * s));
  return std::abs(pixel(b, s) - pixel(a, s));
}

// Measures the far end of each depth range against the near end of the other, so a vector's own
// depth span counts: two vectors both spanning 0 to 1 need t of at least 1.
int hl_test_lines_depth(const KtHLVector *a, const KtHLVector *b, KtDouble t) noexcept {
  const int k = vars().world_store ? 3 : 2;
  const double amin = std::fmin(a->start[k], a->end[k]), amax = std::fmax(a->start[k], a->end[k]);
  const double bmin = std::fmin(b->start[k], b->end[k]), bmax = std::fmax(b->start[k], b->end[k]);
  return std::fabs(amax - bmin) <= t && std::fabs(bmax - amin) <= t;
}

int hl_point_on_edge(const KtFloat *p, const KtFloat *s, const KtFloat *e, KtDouble t) noexcept {
  // The cross product is distance times edge length and is not normalised: with t = 0.5 and an
  // edge of length 10, the point may lie 0.05 off the line.
  const double cross = (double(s[0]) - e[0]) * (double(e[1]) - p[1]) - (double(s[1]) - e[1]) * (double(e[0]) - p[0]);
  if (cross < -t || cross > t) return 0;
  // Checks position along the longer axis, where the ends are best separated.
  const int k = std::fabs(e[0] - s[0]) > std::fabs(e[1] - s[1]) ? 0 : 1;
  const KtFloat tf = KtFloat(t), lo = std::fmin(s[k], e[k]), hi = std::fmax(s[k], e[k]);
  // Strictly inside, with t trimmed from both ends, so an edge no longer than 2t on this axis
  // holds no point.
  return lo + tf < p[k] && p[k] < hi - tf;
}

// Tries each end against the other vector, both ways round. Vectors that merely share an end do
// not match through that end.
int hl_test_point_on_line(const KtHLVector *a, const KtHLVector *b, KtDouble t) noexcept {
  return hl_point_on_edge(a->start, b->start, b->end, t) || hl_point_on_edge(a->end, b->start, b->end, t) ||
         hl_point_on_edge(b->start, a->start, a->end, t) || hl_point_on_edge(b->end, a->start, a->end, t);
}

KtInt32 hl_pair_pixels(const KtHLVector *a, const KtHLVector *b) noexcept {
  // Both vectors must carry the same kind bit; the line kind is tested first, and a mixed pair
  // gets 0.
  const KtNat32 both = a->flags & b->flags;
  return both & KV_HL_LINE ? vars().kind2_pixels : both & KV_HL_SILHOUETTE ? vars().kind4_pixels : 0;
}
