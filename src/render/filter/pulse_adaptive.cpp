/*
** The adaptive pulse generator: a quadtree over the pixel. A quad's
** corners are shaded; when they disagree (or some lie outside the
** footprint) its centre is shaded and, when that disagrees too, it splits
** into four down to the level limit. When the work runs out, a weight pass
** fills every accepted region down to the deepest level reached with
** interpolated samples, so the reconstructor weighs regions by area.
**
** Points and quads come from the calling thread's spare lists, else from
** the module's pools, and go back to the spare lists at the end of the
** pixel: a pixel in steady state allocates nothing. A point handed out
** whose feedback never came (its shade failed) counts as outside, so a run
** always ends. Without the renderer's fragment call-backs every pixel
** counts as fully covered and the corners are the fixed ones.
*/
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "render/filter/filter_private.h"

namespace {

using Point = KtPulsePoint;
using Quad = KtPulseQuad;

constexpr KtNat32 kPointReleased = 5;  // on a spare list (marks a shared point released once)

struct KtPulseAdaptiveState {
  KtNat32 level;
  KtFloat threshold;
  KtFloat min_area;
  KtNat32 deepest;
  Point *queue;
  Point *current;
  Quad *work;
  Quad *root;
  KvFtThread *thread;  // the thread running the pixel, from reset to the end
};
using State = KtPulseAdaptiveState;

KtFloat min_area(KtNat32 level) noexcept { return 1.0f / KtFloat(1u << (2 * level)); }

// The head of the spare list, else a new block of the pool; cleared.
template <class T>
T *take(T *&spare, KtFreeList pool) noexcept {
  T *r = spare;
  if (r) spare = r->next;
  else r = static_cast<T *>(KiFreeListAllocate(pool));
  if (r) std::memset(r, 0, sizeof *r);
  return r;
}
Point *take_point(KvFtThread &t) noexcept { return take(t.spare_points, t.shared->points); }
Quad *take_quad(KvFtThread &t) noexcept { return take(t.spare_quads, t.shared->quads); }
Point *point_at(KvFtThread &t, KtFloat x, KtFloat y) noexcept {
  Point *p = take_point(t);
  if (p) p->x = x, p->y = y;
  return p;
}
Point *midpoint(KvFtThread &t, const Point *a, const Point *b) noexcept {
  return point_at(t, (a->x + b->x) * 0.5f, (a->y + b->y) * 0.5f);
}

void push(Point *&head, Point *p) noexcept { p->next = head, head = p; }
void push(Quad *&head, Quad *q) noexcept { q->next = head, head = q; }

KtFloat fragment_area(const KvFtThread &t) noexcept {
  return t.shared->fragment_area ? t.shared->fragment_area() : 1.0f;
}

void release(KvFtThread &t, Point *p) noexcept {
  if (!p || p->state == kPointReleased) return;
  p->state = kPointReleased;
  push(t.spare_points, p);
}
void release(KvFtThread &t, Quad *q) noexcept {
  if (!q) return;
  for (Quad *child : q->child) release(t, child);
  for (Point *p : q->c) release(t, p);
  release(t, q->centre);
  push(t.spare_quads, q);
}
void release_tree(KvFtThread &t, State &s) noexcept {
  release(t, s.root);
  for (Point *p = s.queue; p;) {  // queued points are corners of the tree; left only after a broken run
    Point *next = p->next;
    release(t, p);
    p = next;
  }
  s.root = nullptr, s.queue = nullptr, s.work = nullptr, s.current = nullptr;
}

bool agree(double threshold, KtFloat a, KtFloat b) noexcept {
  const double x = a, y = b;
  return std::fabs(x - y) < threshold * (std::fabs(x) + 1.0 + std::fabs(y));
}
// Alpha of every pair first, then red, green and blue pair by pair.
template <size_t N>
bool pairs_agree(const State &s, const Point *const (&a)[N], const Point *const (&b)[N]) noexcept {
  for (size_t i = 0; i < N; ++i)
    if (!agree(s.threshold, a[i]->alpha, b[i]->alpha)) return false;
  for (size_t i = 0; i < N; ++i)
    for (int k = 0; k < 3; ++k)
      if (!agree(s.threshold, a[i]->colour[k], b[i]->colour[k])) return false;
  return true;
}

void set_children(KvFtThread &t, State &s, Quad *q, Point *m01, Point *m13, Point *m23, Point *m02,
                  bool queue) noexcept {
  Point *const corners[4][4] = {{q->c[0], m01, m02, q->centre},
                                {m01, q->c[1], q->centre, m13},
                                {m02, q->centre, q->c[2], m23},
                                {q->centre, m13, m23, q->c[3]}};
  for (KtNat32 i = 0; i < 4; ++i) {
    Quad *child = take_quad(t);
    if (!child) return;  // pool exhausted: the rest stay unsplit
    child->level = q->level + 1;
    if (child->level > s.deepest) s.deepest = child->level;
    std::memcpy(child->c, corners[i], sizeof child->c);
    child->parent = q;
    child->which = i + 1;
    q->child[i] = child;
    if (queue) push(s.work, child);
  }
}

// Four children with pending edge midpoints queued (m02 sampled first).
void split(KvFtThread &t, State &s, Quad *q) noexcept {
  if (q->level >= s.level) return;
  Point *m01 = midpoint(t, q->c[0], q->c[1]), *m13 = midpoint(t, q->c[1], q->c[3]);
  Point *m23 = midpoint(t, q->c[2], q->c[3]), *m02 = midpoint(t, q->c[0], q->c[2]);
  if (!m01 || !m13 || !m23 || !m02) {
    for (Point *p : {m01, m13, m23, m02}) release(t, p);
    return;
  }
  for (Point *p : {m01, m13, m23, m02}) push(s.queue, p);
  set_children(t, s, q, m01, m13, m23, m02, true);
}

// The average of p and q, accumulated into the current filter's
// reconstructor through c when one is given.
void interpolate(const KvFtThread &t, const Point &p, const Point &q, Point &out, KtShadeContext c) noexcept {
  out.state = kPointInterpolated;
  out.x = (p.x + q.x) * 0.5f, out.y = (p.y + q.y) * 0.5f;
  for (int k = 0; k < 3; ++k) out.colour[k] = (p.colour[k] + q.colour[k]) * 0.5f;
  out.alpha = (p.alpha + q.alpha) * 0.5f;
  if (!c) return;
  for (int k = 0; k < 3; ++k) c->Co[k] = out.colour[k];
  c->alpha = out.alpha;
  c->alpha_present = 1;
  c->Xo = out.x;
  c->Yo = out.y;
  if (t.current && t.current->reconstructor) KiReconstructorAccumulate(t.current->reconstructor, c);
}
Point *interpolated(KvFtThread &t, const Point *p, const Point *q, KtShadeContext c) noexcept {
  Point *m = take_point(t);
  if (m) interpolate(t, *p, *q, *m, c);
  return m;
}

void weight_pass(KvFtThread &t, State &s, Quad *q, KtShadeContext c) noexcept {
  if (!q || q->state == kQuadOutside) return;
  if (q->child[0]) {
    for (Quad *child : q->child) weight_pass(t, s, child, c);
    return;
  }
  if (q->level >= s.deepest) return;
  if (!q->centre) {
    Point a{}, b{};
    interpolate(t, *q->c[0], *q->c[1], a, nullptr);
    interpolate(t, *q->c[2], *q->c[3], b, nullptr);
    q->centre = interpolated(t, &a, &b, c);
    if (!q->centre) return;
  }
  if (q->level >= s.level) return;
  Point *m01 = interpolated(t, q->c[0], q->c[1], c), *m13 = interpolated(t, q->c[1], q->c[3], c);
  Point *m23 = interpolated(t, q->c[2], q->c[3], c), *m02 = interpolated(t, q->c[0], q->c[2], c);
  if (!m01 || !m13 || !m23 || !m02) {
    for (Point *p : {m01, m13, m23, m02}) release(t, p);
    return;
  }
  set_children(t, s, q, m01, m13, m23, m02, false);
  for (Quad *child : q->child) weight_pass(t, s, child, c);
}

KtStatus pulse_adaptive_create(void **slot) noexcept {
  auto *s = static_cast<State *>(KiAllocate(sizeof(State)));
  if (!s) return KI_STATUS_NO_MEMORY;
  std::memset(s, 0, sizeof *s);
  s->level = 2;
  s->threshold = 0.1f;
  s->min_area = min_area(s->level);
  *slot = s;
  return KI_STATUS_OK;
}
KtStatus pulse_adaptive_destroy(void *state) noexcept {
  auto *s = static_cast<State *>(state);
  if (s->thread) release_tree(*s->thread, *s);
  KiDeallocate(s);
  return KI_STATUS_OK;
}
KtStatus pulse_adaptive_pre_sample(void *state) noexcept {
  const auto &s = *static_cast<const State *>(state);
  const KvFtThread *t = kv_ft_thread();
  return !t || s.min_area > fragment_area(*t) ? KI_STATUS_FAIL : KI_STATUS_OK;
}
KtStatus pulse_adaptive_reset(void *state) noexcept {
  auto &s = *static_cast<State *>(state);
  KvFtThread *t = kv_ft_thread();
  if (!t || s.min_area > fragment_area(*t)) return KI_STATUS_FAIL;
  if (s.thread) release_tree(*s.thread, s);  // a run broken off
  s.thread = t;
  KtFloat at[4][2] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.1f, 0.9f}, {0.9f, 0.9f}};
  if (t->shared->sample_hint) {
    KtFloat hint[4][2];
    std::memcpy(hint, at, sizeof at);
    if (!KI_FAILED(t->shared->sample_hint(hint[0], hint[1], hint[2], hint[3]))) std::memcpy(at, hint, sizeof at);
  }
  Quad *root = take_quad(*t);
  if (!root) return KI_STATUS_NO_MEMORY;
  for (int i = 0; i < 4; ++i) {
    root->c[i] = point_at(*t, at[i][0], at[i][1]);
    if (!root->c[i]) {
      s.root = root;
      release_tree(*t, s);
      return KI_STATUS_NO_MEMORY;
    }
    push(s.queue, root->c[i]);  // c3 is sampled first
  }
  s.root = s.work = root;
  s.deepest = 0;
  return KI_STATUS_OK;
}

KtStatus pulse_adaptive_feedback(void *state, KtShadeContext c) noexcept {
  auto &s = *static_cast<State *>(state);
  if (!s.current) return KI_STATUS_OK;
  if (!c) {
    s.current->state = kPointOutside;
    return KI_STATUS_OK;
  }
  s.current->state = kPointShaded;
  for (int k = 0; k < 3; ++k) s.current->colour[k] = c->Co[k];
  if (c->alpha_present) s.current->alpha = c->alpha;
  else KiShadeContextGetAlpha(c, &s.current->alpha);
  return KI_STATUS_OK;
}

// Quad q has a centre or needs one; false when it went back to wait.
bool refine(KvFtThread &t, State &s, Quad *q) noexcept {
  if (!q->centre) {
    const Point m0{0, (q->c[0]->x + q->c[1]->x) * 0.5f, (q->c[0]->y + q->c[1]->y) * 0.5f, {}, 0, nullptr};
    const Point m1{0, (q->c[2]->x + q->c[3]->x) * 0.5f, (q->c[2]->y + q->c[3]->y) * 0.5f, {}, 0, nullptr};
    q->centre = midpoint(t, &m0, &m1);
    if (!q->centre) return true;  // no memory: the quad stays as judged
    push(s.queue, q->centre);
    push(s.work, q);
    return false;
  }
  if (q->centre->state == kPointPending) {
    push(s.queue, q->centre);
    push(s.work, q);
    return false;
  }
  q->state = kQuadCentre;
  bool outside = q->centre->state == kPointOutside;
  for (const Point *p : q->c) outside |= p->state == kPointOutside;
  if (!outside) {
    const Point *const centre[4] = {q->centre, q->centre, q->centre, q->centre};
    const Point *const corners[4] = {q->c[0], q->c[1], q->c[2], q->c[3]};
    if (pairs_agree(s, corners, centre)) return true;
  }
  split(t, s, q);
  return true;
}

KtStatus pulse_adaptive_next(void *state, KtShadeContext c) noexcept {
  auto &s = *static_cast<State *>(state);
  KvFtThread *t = s.thread;
  if (!t) return KI_STATUS_FAIL;  // not reset
  if (s.current && s.current->state == kPointPending) s.current->state = kPointOutside;  // its shade failed
  s.current = nullptr;
  for (;;) {
    if (s.queue) {
      Point *p = s.queue;
      s.queue = p->next;
      p->next = nullptr;
      s.current = p;
      c->Xo = p->x;
      c->Yo = p->y;
      return KI_STATUS_OK;
    }
    if (!s.work) {
      weight_pass(*t, s, s.root, c);
      release_tree(*t, s);
      s.thread = nullptr;
      return KI_STATUS_FAIL;
    }
    Quad *q = s.work;
    s.work = q->next;
    q->next = nullptr;
    if (q->state == kQuadNew) {
      Point *waiting = nullptr;
      for (Point *p : q->c)
        if (p->state == kPointPending) {
          waiting = p;
          break;
        }
      if (waiting) {
        waiting->next = nullptr;
        s.queue = waiting;
        push(s.work, q);
        continue;
      }
      q->state = kQuadCorners;
      int outside = 0;
      for (const Point *p : q->c) outside += p->state == kPointOutside;
      if (outside == 4) {
        q->state = kQuadOutside;
        continue;
      }
      if (outside == 0) {
        const Point *const a[4] = {q->c[0], q->c[1], q->c[3], q->c[2]};
        const Point *const b[4] = {q->c[1], q->c[3], q->c[2], q->c[0]};
        if (pairs_agree(s, a, b)) continue;
      }
    }
    refine(*t, s, q);
  }
}

KtStatus pulse_adaptive_finished(void *state) noexcept {
  const auto &s = *static_cast<const State *>(state);
  return s.root == nullptr;
}

KtStatus pulse_adaptive_get_arg(void *state, KtNat32 index, KtData *cell) noexcept {
  const auto &s = *static_cast<const State *>(state);
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (index == KI_PULSE_ARG_LEVEL) {
    *cell = KtData{};
    cell->type = KI_TYPE_NAT32;
    cell->value.n32 = s.level;
  } else if (index == KI_PULSE_ARG_THRESHOLD) {
    *cell = KtData{};
    cell->type = KI_TYPE_FLOAT;
    cell->value.f32 = s.threshold;
  } else {
    return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}
KtStatus pulse_adaptive_set_arg(void *state, KtNat32 index, KtData *cell) noexcept {
  auto &s = *static_cast<State *>(state);
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (index == KI_PULSE_ARG_LEVEL) {
    s.level = kv_ft_capped(cell->value.n32, kv_ft_max_level, "adaptive level");
    s.min_area = min_area(s.level);
  } else if (index == KI_PULSE_ARG_THRESHOLD) {
    s.threshold = cell->value.f32;
  } else {
    return KI_STATUS_BAD_ARGUMENT;
  }
  return KI_STATUS_OK;
}

constexpr KvFtOpRow kAdaptiveOps[] = {&kv_ft_op<&pulse_adaptive_create>,   &kv_ft_op<&pulse_adaptive_destroy>,
                                   &kv_ft_op<&pulse_adaptive_reset>,    &kv_ft_op<&pulse_adaptive_next>,
                                   &kv_ft_op<&pulse_adaptive_finished>, &kv_ft_op<&pulse_adaptive_get_arg>,
                                   &kv_ft_op<&pulse_adaptive_set_arg>,  &kv_ft_op<&pulse_adaptive_feedback>,
                                   &kv_ft_op<&pulse_adaptive_pre_sample>};

}  // namespace

extern "C" KtStatus KiPulseAdaptiveRect(KtNat32 code, KtData *cell) noexcept {
  return kv_ft_answer(kAdaptiveOps, code, cell);
}
