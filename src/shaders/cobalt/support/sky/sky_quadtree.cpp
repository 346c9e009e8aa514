/*
** The sky's hemisphere quadtree: spherical triangles, each with a light
** sample at its centre and three corner samples shared with its
** neighbours, split into four (three corner children and an inverted
** centre child) with the midpoints of shared edges shared too. The tree
** lives as long as the render data; for each shading point only a cut of
** it, the active leaves, counts. An active node's descendants may keep
** marks from earlier points: every walk descends from the roots and stops
** at the first active node, so such marks are never read.
**
** The tree belongs to one render data record and so to one thread; nodes
** and sample records come from the sky sub-context's shared free lists.
** The number of nodes of one tree is bounded by the record's budget: past
** it a split is refused, and the caller retires the leaf.
*/
#include <cmath>
#include <cstring>

#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/photo.h"
#include "ki/status.h"
#include "shaders/cobalt/support/sky/sky_private.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void unit(KtFloat v[3]) noexcept {
  const double n = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (n > 0)
    for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] / n);
}

void cross_unit(const KtFloat a[3], const KtFloat b[3], double out[3]) noexcept {
  out[0] = double(a[1]) * b[2] - double(a[2]) * b[1];
  out[1] = double(a[2]) * b[0] - double(a[0]) * b[2];
  out[2] = double(a[0]) * b[1] - double(a[1]) * b[0];
  const double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (n > 0)
    for (int i = 0; i < 3; ++i) out[i] /= n;
}

double ddot(const double a[3], const double b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The spherical excess of the triangle: its three angles less pi.
KtFloat solid_angle(const KtFloat *v0, const KtFloat *v1, const KtFloat *v2) noexcept {
  double n1[3], n2[3], n3[3];
  cross_unit(v1, v0, n1);
  cross_unit(v0, v2, n2);
  cross_unit(v2, v1, n3);
  const double c[3] = {-ddot(n1, n2), -ddot(n1, n3), -ddot(n3, n2)};
  for (double x : c)
    if (x > 1) return 0;
  return KtFloat(std::acos(c[0]) + std::acos(c[1]) + std::acos(c[2]) - kPi);
}

KtSkySamplingContext *sky_lists() noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s && s->sky.initialised ? &s->sky : nullptr;
}

// Appends a vertex sample to the record's ring (the ring is named by its last element).
void ring_append(KtLightSkyRenderData *data, KtLightSample *s) noexcept {
  if (KtLightSample *last = data->vertex_ring) {
    s->next_brother = last->next_brother;
    last->next_brother = s;
  } else {
    s->next_brother = s;
  }
  data->vertex_ring = s;
}

KtNat32 child_index(const KtSkyNode *n) noexcept { return n->flags & kSkyIndexMask; }
KtSkyNode *parent_of(const KtSkyNode *n) noexcept {
  return (n->flags & kSkyRoot) ? nullptr : static_cast<KtSkyNode *>(n->parent);
}
bool has_children(const KtSkyNode *n) noexcept { return !(n->flags & kSkyUnsplit); }

// Where each edge of a child lies: a sibling's index (0-3), or 4 + the
// parent's edge it halves. Edges are 0 v0v1, 1 v1v2, 2 v2v0; the centre
// child's vertex order follows its parent's orientation.
constexpr KtNat32 kOnParent = 4;
constexpr KtNat32 kEdgeOf[2][4][3] = {
    // parent not inverted: centre child (m20, m01, m12)
    {{3, kOnParent + 1, kOnParent + 2}, {kOnParent + 0, kOnParent + 1, 3}, {kOnParent + 0, 3, kOnParent + 2}, {2, 1, 0}},
    // parent inverted: centre child (m01, m12, m20)
    {{3, kOnParent + 1, kOnParent + 2}, {kOnParent + 0, kOnParent + 1, 3}, {kOnParent + 0, 3, kOnParent + 2}, {1, 0, 2}},
};

bool has_vertex(const KtSkyNode *n, const KtLightSample *v) noexcept {
  return n->vertices[0] == v || n->vertices[1] == v || n->vertices[2] == v;
}

// The child of a split node that has both samples as corners, or null.
KtSkyNode *child_on(const KtSkyNode *n, const KtLightSample *a, const KtLightSample *b) noexcept {
  for (KtSkyNode *c : n->children)
    if (c && has_vertex(c, a) && has_vertex(c, b)) return c;
  return nullptr;
}

KtNat32 leaf_kind(const KtSkyNode *n) noexcept { return co_sky_is_active(n) ? kSkyNeighbourActive : kSkyNeighbourSplit; }

// The node across the edge (a, b) of n at n's level, or the coarser one
// that covers it (kind 4).
KtSkyNode *neighbour_across(KtSkyNode *n, KtNat32 edge, KtNat32 *kind) noexcept {
  if (n->flags & kSkyRoot) {
    if (edge == 0) return nullptr;  // the horizon
    auto **link = static_cast<KtSkyNode ***>(n->parent);
    KtSkyNode **pair = link[edge == 1 ? 0 : 1];
    KtSkyNode *other = pair[0] == n ? pair[1] : pair[0];
    *kind = kSkyNeighbourAcrossRoots | leaf_kind(other);
    return other;
  }
  KtSkyNode *p = parent_of(n);
  const KtNat32 where = kEdgeOf[(p->flags & kSkyInverted) ? 1 : 0][child_index(n)][edge];
  if (where < kOnParent) {
    KtSkyNode *sibling = p->children[where];
    *kind = leaf_kind(sibling);
    return sibling;
  }
  KtNat32 k = 0;
  KtSkyNode *y = neighbour_across(p, where - kOnParent, &k);
  if (!y) return nullptr;
  const KtNat32 roots = k & kSkyNeighbourAcrossRoots;
  if ((k & kSkyNeighbourCoarser) || co_sky_is_active(y) || !has_children(y)) {
    *kind = kSkyNeighbourCoarser | roots;
    return y;
  }
  KtSkyNode *z = child_on(y, n->vertices[edge], n->vertices[(edge + 1) % 3]);
  if (!z) {  // the midpoint is not shared: treat the neighbour as the coarser one
    *kind = kSkyNeighbourCoarser | roots;
    return y;
  }
  *kind = leaf_kind(z) | roots;
  return z;
}

// The midpoint of the split node's edge: a vertex of the children on it.
KtLightSample *midpoint_of(const KtSkyNode *n, KtNat32 edge) noexcept {
  switch (edge) {
    case 0: return n->children[2]->vertices[1];  // m01
    case 1: return n->children[1]->vertices[2];  // m12
    default: return n->children[0]->vertices[0]; // m20
  }
}

// The edge of n whose corners are a and b in either order, or 3.
KtNat32 edge_with(const KtSkyNode *n, const KtLightSample *a, const KtLightSample *b) noexcept {
  for (KtNat32 e = 0; e < 3; ++e) {
    const KtLightSample *p = n->vertices[e], *q = n->vertices[(e + 1) % 3];
    if ((p == a && q == b) || (p == b && q == a)) return e;
  }
  return 3;
}

}  // namespace

KtLightSample *co_sky_light_sample(KtLightSkyRenderData *data, KtSkySamplingContext *sky, KtSkyNode *node,
                                   const KtFloat direction[3]) noexcept {
  if (!sky) return nullptr;
  KtLightSample *s = KiLightSampleCreate();
  auto *r = s ? static_cast<KtSkySample *>(KiFreeListAllocate(sky->samples)) : nullptr;
  if (!r) {
    if (s) KiLightSampleDestroy(s);
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  r->node = node;
  std::memcpy(r->direction, direction, sizeof r->direction);
  r->luminance = KtFloat(co_sky_luminance(data, direction));
  r->radiance_ok = r->luminance > 0 && !KiPhotoConvertToRadio(r->luminance, data->colour_handle, r->radiance);
  std::memcpy(s->direction, direction, sizeof s->direction);
  s->distance = data->ray_length;
  s->squared_distance = data->ray_length_squared;
  s->inverse_distance = data->inverse_ray_length;
  s->visibility = -1;
  s->light_data = r;
  return s;
}

KtSkyNode *co_sky_qtree_from_verts(KtLightSkyRenderData *data, KtSkySamplingContext *sky, KtSkyNode *parent,
                                   KtLightSample *v0, KtLightSample *v1, KtLightSample *v2) noexcept {
  if (!sky) return nullptr;
  auto *n = static_cast<KtSkyNode *>(KiFreeListAllocate(sky->nodes));
  if (!n) return nullptr;
  std::memset(n, 0, sizeof *n);
  KtFloat c[3];
  for (int i = 0; i < 3; ++i) c[i] = v0->direction[i] + v1->direction[i] + v2->direction[i];
  unit(c);
  n->centre = co_sky_light_sample(data, sky, n, c);
  if (!n->centre) {
    KiFreeListDeallocate(sky->nodes, n);
    return nullptr;
  }
  n->vertices[0] = v0, n->vertices[1] = v1, n->vertices[2] = v2;
  for (KtLightSample *v : n->vertices) co_sky_record(v)->node = n;
  n->solid_angle = solid_angle(v0->direction, v1->direction, v2->direction);
  if (parent) {
    n->parent = parent;
    n->flags = ((co_sky_depth_of(parent) + 1) << kSkyDepthShift) | kSkyActive | kSkyUnsplit;
  } else {
    void *link = KiAllocate(2 * sizeof(KtSkyNode **));
    if (!link) {
      KiFreeListDeallocate(sky->samples, n->centre->light_data);
      KiLightSampleDestroy(n->centre);
      KiFreeListDeallocate(sky->nodes, n);
      return nullptr;
    }
    std::memset(link, 0, 2 * sizeof(KtSkyNode **));
    n->parent = link;
    n->flags = kSkyRoot | kSkyInverted | kSkyUnsplit;
  }
  ++data->nodes;
  return n;
}

KtSkyNode *co_sky_neighbour(KtSkyNode *node, KtNat32 edge, KtNat32 *kind) noexcept {
  KtNat32 k = 0;
  KtSkyNode *n = node && edge < 3 ? neighbour_across(node, edge, &k) : nullptr;
  if (kind) *kind = n ? k : 0;
  return n;
}

KtStatus co_sky_refine_qtree(KtLightSkyRenderData *data, KtLightContext *context, KtSkyNode *node,
                             const KtNat32 *limit, KtNat32 *split) noexcept {
  *split = 0;
  const KtNat32 depth = co_sky_depth_of(node), most = limit ? *limit : kSkyMaxDepth;
  if (depth >= most || depth >= kSkyMaxDepth) return KI_STATUS_OK;
  const bool had_children = has_children(node);
  if (!had_children && data->nodes + 4 > data->node_budget) return KI_STATUS_OK;  // this tree is full
  KtSkySamplingContext *sky = sky_lists();
  if (!sky) return KI_STATUS_MODULE_NOT_INITIALISED;

  KtNat32 states[3] = {kSkyEdgeNew, kSkyEdgeNew, kSkyEdgeNew};
  KtLightSample *mid[3] = {nullptr, nullptr, nullptr};
  // Re-activating children for a uniform refinement needs neither edge
  // states nor balance: the refinement brings every neighbour to the same
  // level, and every point starts with one.
  const bool reactivate_only = had_children && !limit;
  for (KtNat32 e = 0; e < 3 && !reactivate_only; ++e) {
    KtNat32 kind = 0;
    KtSkyNode *nb = co_sky_neighbour(node, e, &kind);
    if (nb && (kind & kSkyNeighbourCoarser)) {  // keep active leaves within one level of their neighbours
      KtNat32 done = 0;
      if (KtStatus s = co_sky_refine_qtree(data, context, nb, limit, &done)) return s;
      nb = co_sky_neighbour(node, e, &kind);
      if (kind & kSkyNeighbourCoarser) nb = nullptr;  // could not be split: a midpoint of our own
    }
    if (had_children) {
      states[e] = kSkyEdgeExisting;
      mid[e] = midpoint_of(node, e);
    }
    if (!nb || !has_children(nb)) continue;
    const KtNat32 theirs = edge_with(nb, node->vertices[e], node->vertices[(e + 1) % 3]);
    if (theirs == 3) continue;
    if (!had_children) mid[e] = midpoint_of(nb, theirs);
    const KtSkyNode *touching = child_on(nb, nb->vertices[theirs], mid[e]);
    const bool evaluated = !co_sky_is_active(nb) && touching && co_sky_is_active(touching);
    states[e] = evaluated ? kSkyEdgeEvaluated : kSkyEdgeExisting;
  }

  if (had_children) {
    node->flags &= ~kSkyActive;
    for (KtSkyNode *c : node->children) c->flags |= kSkyActive;
  } else {
    for (KtNat32 e = 0; e < 3; ++e) {
      if (mid[e]) continue;
      const KtLightSample *a = node->vertices[e], *b = node->vertices[(e + 1) % 3];
      KtFloat m[3];
      for (int i = 0; i < 3; ++i) m[i] = 0.5f * a->direction[i] + 0.5f * b->direction[i];
      unit(m);
      mid[e] = co_sky_light_sample(data, sky, nullptr, m);
      if (!mid[e]) return KI_STATUS_NO_MEMORY;
      ring_append(data, mid[e]);
    }
    KtLightSample *const m01 = mid[0], *const m12 = mid[1], *const m20 = mid[2], *const v0 = node->vertices[0],
                         *const v1 = node->vertices[1], *const v2 = node->vertices[2];
    const KtNat32 orientation = node->flags & kSkyInverted;
    const bool inverted = orientation != 0;
    KtLightSample *const corners[4][3] = {{m20, m12, v2}, {m01, v1, m12}, {v0, m01, m20},
                                          {inverted ? m01 : m20, inverted ? m12 : m01, inverted ? m20 : m12}};
    for (KtNat32 c = 0; c < 4; ++c) {
      if (node->children[c]) continue;  // made by an earlier attempt that ran out
      KtSkyNode *child = co_sky_qtree_from_verts(data, sky, node, corners[c][0], corners[c][1], corners[c][2]);
      if (!child) return KI_STATUS_NO_MEMORY;
      child->flags |= c | (c == 3 ? (inverted ? 0 : kSkyInverted) : orientation);
      node->children[c] = child;
    }
    node->flags &= ~(kSkyActive | kSkyUnsplit);
  }
  if (limit) {
    if (KtStatus s = co_sky_newly_split(data, context, node, states, mid, data->noise, limit)) return s;
  }
  *split = 1;
  return KI_STATUS_OK;
}

KtStatus co_sky_init_sampling(KtLightSkyRenderData *data, KtLightContext *context, KtSkyNode *node,
                              KtNat32 level) noexcept {
  if (!co_sky_is_active(node)) {
    KtStatus s = KI_STATUS_OK;
    if (has_children(node))
      for (KtSkyNode *c : node->children) s |= co_sky_init_sampling(data, context, c, level);
    return s;
  }
  if (co_sky_depth_of(node) >= level) return KI_STATUS_OK;
  KtNat32 split = 0;
  KtStatus s = co_sky_refine_qtree(data, context, node, nullptr, &split);
  if (s || !split) return s;
  for (KtSkyNode *c : node->children) s |= co_sky_init_sampling(data, context, c, level);
  return s;
}

KtSkyNode *co_sky_first_leaf(KtSkyNode *node) noexcept {
  while (node && !co_sky_is_active(node)) node = has_children(node) ? node->children[0] : nullptr;
  return node;
}

KtSkyNode *co_sky_next_leaf(KtSkyNode *leaf) noexcept {
  KtSkyNode *n = leaf;
  while (n && !(n->flags & kSkyRoot) && child_index(n) == 3) n = parent_of(n);
  if (!n || (n->flags & kSkyRoot)) return nullptr;
  return co_sky_first_leaf(parent_of(n)->children[child_index(n) + 1]);
}

void co_sky_worst_child(KtSkyNode *node) noexcept {
  KtFloat worst = 0;
  KtNat32 index = 0;
  for (KtNat32 c = 0; c < 4; ++c) {
    const KtFloat e = co_sky_error(node->children[c]);
    if (e > worst) worst = e, index = c;
  }
  co_sky_error(node) = worst;
  node->flags = (node->flags & ~kSkyWorstMask) | (index << kSkyWorstShift);
}

KtSkyNode *co_sky_worst_root(const KtLightSkyRenderData *data) noexcept {
  KtSkyNode *best = nullptr;
  KtFloat worst = 0;
  for (KtSkyNode *root : data->roots) {
    if (!(root->centre->visibility > 1e-6f)) continue;
    const KtFloat e = co_sky_error(root);
    if (e > worst) worst = e, best = root;
  }
  return best;
}

void co_sky_defunct_qtree(KtLightSkyRenderData *data, KtSkyNode *leaf) noexcept {
  co_sky_error(leaf) = 0;
  leaf->flags &= ~kSkyWorstMask;
  for (KtSkyNode *p = parent_of(leaf); p; p = parent_of(p)) co_sky_worst_child(p);
  co_sky_update_worst(data);
}

KtSkyNode *co_sky_worst_leaf(KtLightSkyRenderData *data) noexcept {
  while (KtSkyNode *n = data->worst) {
    while (!co_sky_is_active(n) && has_children(n)) n = n->children[(n->flags & kSkyWorstMask) >> kSkyWorstShift];
    if (co_sky_depth_of(n) < data->max_level && n->solid_angle >= 1e-6f) return n;
    co_sky_defunct_qtree(data, n);
  }
  return nullptr;
}

KtLightSample *co_sky_visible_samples(KtLightSkyRenderData *data) noexcept {
  KtLightSample *list = nullptr;
  for (KtSkyNode *root : data->roots)
    for (KtSkyNode *leaf = co_sky_first_leaf(root); leaf; leaf = co_sky_next_leaf(leaf)) {
      if (!(leaf->centre->visibility > 1e-6f)) continue;
      leaf->centre->next = leaf->centre;
      list = KiLightSampleVisibleAppend(list, leaf->centre);
    }
  return list;
}

KtStatus co_sky_qtree_destroy(KtSkySamplingContext *sky, KtSkyNode *node) noexcept {
  KtStatus s = KI_STATUS_OK;
  if (node->centre) {
    if (sky) KiFreeListDeallocate(sky->samples, node->centre->light_data);
    s |= KiLightSampleDestroy(node->centre);
  }
  for (KtSkyNode *c : node->children)
    if (c) s |= co_sky_qtree_destroy(sky, c);
  if (node->flags & kSkyRoot) KiDeallocate(node->parent);
  if (sky) KiFreeListDeallocate(sky->nodes, node);
  return s;
}
