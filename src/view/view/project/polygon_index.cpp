/*
** A polygon index kept for one primitive that is rendered many times from
** small views (the texture baker's pieces): a tree of the polygons' world
** bounds, so that a projection finds the polygons that may reach the view
** without projecting the others. A subtree is passed over only when every
** corner of its box lies outside one of the six plain planes by a margin
** far beyond the rounding of the float screen sums, so each polygon passed
** over is one every clip would have emptied.
**
** One primitive at a time holds an index; the record lives in the views'
** shared registry and goes with it at terminate.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "ki/memory.h"
#include "ki/status.h"
#include "view/view/view_private.h"

namespace {

constexpr KtNat32 kLeafSize = 4;
// The margin a box corner must lie outside a plane by, relative to the
// size of its screen values: the float sums err by a few 1e-7 of it.
constexpr double kMargin = 1e-4;

// The plain planes as weights of the screen values (x, y, z, w):
// w - x, x, y, w - y, z, w - z.
constexpr double kPlanes[6][4] = {{-1, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                  {0, -1, 0, 1}, {0, 0, 1, 0}, {0, 0, -1, 1}};

void build_node(KvPolygonIndex &x, KtNat32 first, KtNat32 count) {
  KvPolygonIndex::Node node{};
  node.lo[0] = node.lo[1] = node.lo[2] = HUGE_VALF;
  node.hi[0] = node.hi[1] = node.hi[2] = -HUGE_VALF;
  for (KtNat32 i = first; i < first + count; ++i)
    for (int k = 0; k < 3; ++k) {
      node.lo[k] = std::min(node.lo[k], x.boxes[x.order[i]].lo[k]);
      node.hi[k] = std::max(node.hi[k], x.boxes[x.order[i]].hi[k]);
    }
  const size_t at = x.nodes.size();
  x.nodes.push_back(node);
  if (count <= kLeafSize) {
    x.nodes[at].first = first, x.nodes[at].count = count;
    return;
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (node.hi[k] - node.lo[k] > node.hi[axis] - node.lo[axis]) axis = k;
  const KtNat32 half = count / 2;
  auto centre = [&](KtNat32 i) { return x.boxes[i].lo[axis] + x.boxes[i].hi[axis]; };
  std::nth_element(x.order.begin() + first, x.order.begin() + first + half, x.order.begin() + first + count,
                   [&](KtNat32 a, KtNat32 b) { return centre(a) < centre(b) || (centre(a) == centre(b) && a < b); });
  build_node(x, first, half);
  x.nodes[at].second = KtNat32(x.nodes.size());
  build_node(x, first + half, count - half);
}

// Whether every point of the box lies outside some plain plane by the margin.
bool box_outside(const KvPolygonIndex::Node &n, const double *m) noexcept {
  double s[8][4];
  for (int c = 0; c < 8; ++c) {
    const double p[3] = {(c & 1) ? n.hi[0] : n.lo[0], (c & 2) ? n.hi[1] : n.lo[1], (c & 4) ? n.hi[2] : n.lo[2]};
    for (int j = 0; j < 4; ++j) {
      s[c][j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
      if (!std::isfinite(s[c][j])) return false;  // endless bounds: always looked at
    }
  }
  double size = 0;
  for (const auto &corner : s) size = std::max(size, std::fabs(corner[0]) + std::fabs(corner[1]) + std::fabs(corner[2]) + std::fabs(corner[3]));
  for (const auto &plane : kPlanes) {
    double most = -HUGE_VAL;
    for (const auto &corner : s)
      most = std::max(most, plane[0] * corner[0] + plane[1] * corner[1] + plane[2] * corner[2] + plane[3] * corner[3]);
    if (most + kMargin * size < 0) return true;
  }
  return false;
}

}  // namespace

void kv_vc_polygon_index_build(KvPolygonIndex &x) {
  x.nodes.clear();
  x.order.resize(x.boxes.size());
  for (KtNat32 i = 0; i < x.order.size(); ++i) x.order[i] = i;
  if (!x.boxes.empty()) build_node(x, 0, KtNat32(x.boxes.size()));
}

void kv_vc_polygon_index_query(const KvPolygonIndex &x, const double *world_to_screen, std::vector<KtNat32> &found) {
  found.clear();
  if (x.nodes.empty()) return;
  KtNat32 stack[64], depth = 0;
  stack[depth++] = 0;
  while (depth) {
    const KvPolygonIndex::Node &n = x.nodes[stack[--depth]];
    if (box_outside(n, world_to_screen)) continue;
    if (n.count || !n.second) {
      found.insert(found.end(), x.order.begin() + n.first, x.order.begin() + n.first + n.count);
      continue;
    }
    stack[depth++] = n.second;
    stack[depth++] = KtNat32(&n - x.nodes.data()) + 1;
  }
  std::sort(found.begin(), found.end());  // ring order
}

KvPolygonIndex *kv_vc_polygon_index_of(_view_context *c, KtPrim prim) noexcept {
  if (!c || !c->shared || !prim) return nullptr;
  KvPolygonIndex *x = kv_vc_kept_index(c)->load(std::memory_order_acquire);
  return x && x->prim == prim ? x : nullptr;
}

void kv_vc_polygon_index_destroy(KvPolygonIndex *x) noexcept {
  if (!x) return;
  x->~KvPolygonIndex();
  KiDeallocate(x);
}

extern "C" KtStatus KvPrimitivePolygonIndexKeep(KtPrim primitive, KtInt32 keep) noexcept {
  _view_context *c = kv_vc_context();
  if (!c || !c->shared || (keep && !primitive)) return KI_STATUS_BAD_ARGUMENT;
  std::atomic<KvPolygonIndex *> &kept = *kv_vc_kept_index(c);
  KvPolygonIndex *fresh = nullptr;
  if (keep) {
    void *place = KiAllocate(sizeof(KvPolygonIndex));
    if (!place) return KI_STATUS_NO_MEMORY;
    fresh = new (place) KvPolygonIndex;
    fresh->prim = primitive;
  } else {
    KvPolygonIndex *x = kept.load(std::memory_order_acquire);
    if (!x || (primitive && x->prim != primitive)) return KI_STATUS_OK;
  }
  kv_vc_polygon_index_destroy(kept.exchange(fresh, std::memory_order_acq_rel));
  return KI_STATUS_OK;
}

extern "C" KtInt32 KvPrimitiveProjectedPolygons(KtPrim primitive, KtPoly const **polygons,
                                                  KtNat32 *count) noexcept {
  KvPolygonIndex *x = kv_vc_polygon_index_of(kv_vc_context(), primitive);
  if (!x || !x->served || !polygons || !count) return 0;
  *polygons = x->shown.data();
  *count = KtNat32(x->shown.size());
  return 1;
}
