/*
** Colinear detection: which stored vectors lie on a new vector's screen
** line, within the pair's pixel tolerance, and overlap it along its major
** axis. Found through the buckets along the whole clipped line (so that
** a stored vector containing the new one is met through its far ends);
** the application's colinear call-back (0x190004) has the last word.
*/
#include <cmath>

#include "render/hiddenline/store/hl_store.h"

int hl_common_interval(KtFloat *low, KtFloat *high, KtFloat b_min, KtFloat b_max, KtFloat a_min, KtFloat a_max,
                       KtFloat t) noexcept {
  if (!(b_max > a_min + t && a_max - t > b_min)) return 0;
  *low = a_min > b_min ? a_min : b_min;
  *high = a_max < b_max ? a_max : b_max;
  return 1;
}

int hl_test_common_interval(const KtHLVector *a, int axis, KtHLVector *b, KtFloat t, KtFloat *low,
                            KtFloat *high) noexcept {
  KtDouble m, c;
  KtInt32 ym;
  if (hl_vector_line_equation(b, &m, &c, &ym)) return 0;
  if (ym != axis && !(std::fabs(m) > 1e-6)) return 0;
  KtFloat amin, amax, bmin, bmax;
  int e0, e1;
  hl_vector_limits(a, axis, &amin, &e0, &amax, &e1);
  hl_vector_limits(b, axis, &bmin, &e0, &bmax, &e1);
  return hl_common_interval(low, high, bmin, bmax, amin, amax, t);
}

int hl_check_vector_colinear(KtHLVector *v, int a, KtHLVector *n, KtDouble m, KtDouble c, KtFloat t,
                             KtHLCheckNode **list, KtInt32 *count) noexcept {
  const KtHLVars &vs = *kv_hl_vars();
  const KtInt32 p = hl_pair_pixels(n, v) + (vs.colinear ? 1 : 0);
  if (!hl_vector_bounds_intersect(n, v, p)) return 0;
  KtFloat low, high;
  if (!hl_test_common_interval(v, a, n, t, &low, &high)) return 0;
  KtDouble nm, nc;
  KtInt32 b;
  if (hl_vector_line_equation(n, &nm, &nc, &b)) return 0;
  double u0, u1;
  if (b == a) {
    u0 = nm * low + nc, u1 = nm * high + nc;
  } else {
    if (!(std::fabs(nm) > 1e-6)) return 0;
    u0 = (low - nc) / nm, u1 = (high - nc) / nm;
  }
  const double v0 = m * low + c, v1 = m * high + c;
  KtFloat r0, r1;
  const KtInt32 w0 = hl_pixel_diff(a == 0, &r0, v0, u0), w1 = hl_pixel_diff(a == 0, &r1, v1, u1);
  const KtInt32 w = w0 > w1 ? w0 : w1;
  const KtFloat r = r0 > r1 ? r0 : r1;
  bool accept = w == 0;
  if (!accept) {
    if (w > p && !(p == 0 && w == 1 && r < 0.5f)) return 0;
    // Parallel lines a pixel apart stay apart; parallel ones under half a
    // pixel apart are one line that a pixel border happens to split (as
    // in one pixel row they would be one line whatever their distance).
    if (v->equation && n->equation && std::fabs(v->equation->slope - n->equation->slope) < t) {
      if (!(r < 0.5f)) return 0;
      accept = true;
    }
  }
  if (!accept) {
    if (!(v->flags & KV_HL_LINE) && !(n->flags & KV_HL_LINE) && v->primitive == n->primitive) {
      accept = true;
    } else {
      if (w != 1 && hl_test_point_on_line(v, n, t)) return 0;
      accept = (vs.keep_all && r < 1) || r < 0.75f || hl_test_lines_depth(n, v, 0.05);
      if (!accept) return 0;
    }
  }
  for (const KtHLCheckNode *l = *list; l; l = l->next)
    if (l->vector == n) return 1;
  KtInt32 answer = 1;
  if (vs.colinear && (answer = hl_ask_pair(vs.colinear, n, v)) == 0) return 0;
  if (hl_add_vector_checklist(n, answer, list, 1)) ++*count;
  return answer;
}

int hl_check_bucket_colinear(KtHLVector *v, int a, KtHLBucket *bucket, KtDouble m, KtDouble c, KtFloat t,
                             KtHLCheckNode **list, KtInt32 *count) noexcept {
  int found = 0;
  for (int k = 0; k < 2; ++k)
    for (KtHLVector *n = bucket->list[k]; n && n->equation; n = n->equation->next[k]) {
      if (n == v) continue;
      const int r = hl_check_vector_colinear(v, a, n, m, c, t, list, count);
      if (r == 3) return 3;
      if (r) found = 1;
    }
  return found;
}

namespace {

struct Search {
  KtHLVector *v;
  int axis;
  KtDouble m, c;
  KtFloat t;
  KtHLCheckNode **list;
  KtInt32 *count;
  bool refused;  // the call-back answered 3
};

int visit(void *ctx, KtHLBucket *b) {
  auto &s = *static_cast<Search *>(ctx);
  if (hl_check_bucket_colinear(s.v, s.axis, b, s.m, s.c, s.t, s.list, s.count) == 3) s.refused = true;
  return 0;  // every candidate answered 3 is wanted: the walk goes on
}

}  // namespace

int hl_find_colinear(KtHLVector *v, KtFloat t, KtHLCheckNode **list, KtInt32 *count) noexcept {
  KtInt32 ym;
  Search s{v, 0, 0, 0, t, list, count, false};
  if (hl_vector_line_equation(v, &s.m, &s.c, &ym)) return 0;
  s.axis = ym;
  kv_hl_search_line(v, visit, &s);
  return s.refused ? 3 : *list != nullptr;
}

int kv_hl_vectors_colinear(KtHLVector *a, KtHLVector *b, KtHLVectorNode **list) noexcept {
  KtDouble m, c;
  KtInt32 ym, count = 0;
  if (hl_vector_line_equation(a, &m, &c, &ym)) return 0;
  KtHLCheckNode *checks = nullptr;
  const int r = hl_check_vector_colinear(a, ym, b, m, c, kv_hl_vars()->screen_tolerance, &checks, &count);
  hl_destroy_vector_checklist(checks);
  if (!r) return 0;
  if (auto *node = static_cast<KtHLVectorNode *>(hl_take(kv_hl_vars()->store.nodes, sizeof(KtHLVectorNode))))
    node->vector = b, node->next = *list, *list = node;
  return 1;
}

int kv_hl_colinear_segments(KtHLVector *a, KtHLVector *b) noexcept {
  KtDouble ma, ca, mb, cb;
  KtInt32 ya, yb;
  if (hl_vector_line_equation(a, &ma, &ca, &ya) || hl_vector_line_equation(b, &mb, &cb, &yb)) return 0;
  const double t = kv_hl_vars()->screen_tolerance;
  return ya == yb && std::fabs(ma - mb) < t && std::fabs(ca - cb) < t;
}
