/*
** Touch checks: whether an end of a stored vector lies inside a vector,
** or an end of the vector inside a stored one (a T-junction that ends a
** chain). Only in the keep-everything mode (control 0x190015); the walk
** runs along the vector through the buckets near it, and a stored vector
** is seen through the buckets of its own two ends.
*/
#include "render/hiddenline/store/hl_store.h"

namespace {

struct Touch {
  KtHLVector *v;
  KtHLVectorNode *list;
  int count;
};

int visit(void *ctx, KtHLBucket *b) {
  auto &t = *static_cast<Touch *>(ctx);
  t.count += hl_check_bucket_intersect(t.v, b, &t.list);
  return 0;
}

}  // namespace

int hl_check_bucket_intersect(KtHLVector *v, KtHLBucket *bucket, KtHLVectorNode **list) noexcept {
  if (!bucket) return 0;
  const KtHLVars &vs = *kv_hl_vars();
  int found = 0;
  for (int k = 0; k < 2; ++k)
    for (KtHLVector *n = bucket->list[k]; n && n->equation; n = n->equation->next[k]) {
      const KtInt32 t = hl_pair_pixels(n, v) + 1;
      if (!hl_vector_bounds_intersect(n, v, t) || !hl_test_point_on_line(v, n, vs.screen_tolerance / 2)) continue;
      bool listed = false;
      for (const KtHLVectorNode *l = *list; l && !listed; l = l->next) listed = l->vector == n;
      if (listed) continue;
      auto *node = static_cast<KtHLVectorNode *>(hl_take(vs.store.nodes, sizeof(KtHLVectorNode)));
      if (node) node->vector = n, node->next = *list, *list = node;
      ++found;  // counted even when no node could be had: the answer stays right
    }
  return found;
}

int kv_hl_check_intersections(KtHLVector *v) noexcept {
  if (!kv_hl_vars()->keep_all) return 0;
  KtDouble m, c;
  KtInt32 ym;
  if (hl_vector_line_equation(v, &m, &c, &ym)) return 0;
  Touch t{v, nullptr, 0};
  hl_intersect_walk(v, visit, &t);
  hl_destroy_vector_vectlist(t.list);
  return t.count > 0;
}
