/*
** The area light's sample quadtree: each emitting polygon is the root of
** a tree of patches, each patch owning a light sample at its midpoint and
** sharing its corner samples with its neighbours. A shading point uses
** one cut of the tree (its active leaves), refined where the estimate is
** least certain. Splits reuse the edge midpoints of neighbouring patches
** and keep active neighbours within one level (a coarser neighbour is
** split first), which is what makes the midpoint sharing sound.
**
** Nodes stay in the tree once made and are re-activated for later points,
** up to the render data's node budget. One tree holds one point's
** estimate at a time: the render data is never refined by two threads at
** once. No lock; the free lists lock themselves.
*/
#include <cstring>

#include "ki/geometry.h"
#include "ki/photo.h"
#include "ki/status.h"
#include "shaders/cobalt/support/area/area_private.h"

namespace {

using Node = KtAreaQuadNode;
using Data = KtLightAreaRenderData;

// The direction of each edge, by shape; 0/2 and 1/3 are opposite.
constexpr int kDirections[3][4] = {{2, 1, 0, 3}, {2, 1, 3, -1}, {1, 0, 3, -1}};
// Sibling table: bit d set when the neighbour across direction d is a sibling.
constexpr KtNat32 kSibling[12] = {(1 << 2) | (1 << 3),
                                  (1 << 0) | (1 << 3),
                                  (1 << 0) | (1 << 1),
                                  (1 << 1) | (1 << 2),
                                  (1 << 2),
                                  (1 << 3),
                                  (1 << 1),
                                  (1 << 1) | (1 << 2) | (1 << 3),
                                  (1 << 1),
                                  (1 << 3),
                                  (1 << 0),
                                  (1 << 0) | (1 << 1) | (1 << 3)};
// Mirror table: the child index across direction d (3 where the shape has no
// such edge).
constexpr int kMirror[12][4] = {{1, 3, 1, 3}, {0, 2, 0, 2}, {3, 1, 3, 1}, {2, 0, 2, 0}, {3, 0, 3, 1}, {3, 2, 1, 3},
                                {3, 3, 0, 2}, {3, 1, 2, 0}, {2, 3, 3, 0}, {1, 0, 3, 3}, {3, 2, 3, 1}, {0, 1, 3, 2}};
// The children's corners, as indices into {V0..V3, M0..M3, C} (0-3, 4-7, 8),
// and codes.
struct ChildRow {
  // Corner order fixes edge order: edge i runs from corner i to the next, wrapping at the end.
  // Child 1 of a quadrilateral, {4, 1, 5, 8}, thus has M0-V1 as its edge 0, facing direction 2
  // like edge 0 of its parent. facing_midpoint also reads fixed slots of these rows, so the two
  // must change together. Triangles fill the fourth slot with -1.
  int corners[4];
  // The code modulo 4 is the child's index: 11 and 7 both give 3. The centre child of a triangle
  // takes its code from the other triangle row's range, because it lies upside down within its
  // parent.
  KtNat32 code;
};
constexpr ChildRow kChildren[3][4] = {
    {{{8, 5, 2, 6}, 0}, {{4, 1, 5, 8}, 1}, {{0, 4, 8, 7}, 2}, {{7, 8, 6, 3}, 3}},
    {{{6, 5, 2, -1}, 4}, {{4, 1, 5, -1}, 5}, {{0, 4, 6, -1}, 6}, {{4, 5, 6, -1}, 11}},
    {{{6, 5, 2, -1}, 8}, {{4, 1, 5, -1}, 9}, {{0, 4, 6, -1}, 10}, {{6, 4, 5, -1}, 7}},
};
// Results of co_locate_neighbour. kNeighbourSibling means an active leaf of the same size, whether
// or not it shares the parent; kNeighbourSplit is a same-size patch that is not a leaf;
// kNeighbourCoarser is a larger patch. 0 goes with a null neighbour.
constexpr int kNeighbourSibling = 2, kNeighbourSplit = 1, kNeighbourCoarser = 4;
// Indexed by whether the patch has four corners: 1/3 averages a triangle's corners, 1/4 a
// quadrilateral's.
constexpr KtFloat kChildWeight[2] = {1.0f / 3.0f, 0.25f};

bool sibling(KtNat32 code, int d) { return kSibling[code] & (1u << d); }

// The sample starts as a one-element ring with no record attached. Form factor and visibility
// start at -1, which keeps "not evaluated" apart from 0, the value the estimate code reads as
// hidden.
KtLightSample *new_light_sample(KtAreaSamplingContext *c) {
  auto *s = static_cast<KtLightSample *>(KiFreeListAllocate(c->light_samples));
  if (!s) return nullptr;
  std::memset(static_cast<void *>(s), 0, sizeof *s);
  s->next = s;
  s->form_factor = -1.0f;
  s->visibility = -1.0f;
  return s;
}

// The edge of a shape that runs in a direction; -1 when none.
int edge_of(KtNat32 shape, int d) {
  // A triangle has three edges for four directions, so one direction finds no match: shape 1 lacks
  // 0 and shape 2 lacks 2.
  for (int i = 0; i < (shape == 0 ? 4 : 3); ++i)
    if (kDirections[shape][i] == d) return i;
  return -1;
}

// The midpoint sample of a split neighbour's edge in direction d.
KtLightSample *facing_midpoint(const Node *n, int d) {
  // The children must already exist, though they need not be active. The midpoint is not stored on
  // the node itself; it is read back from a child that has it as a corner.
  const KtNat32 shape = kv_co_shape(n);
  const int e = edge_of(shape, d);
  if (e < 0) return nullptr;
  if (shape == 0) {
    // For edge 0 this picks child 1, whose corners are {M0, V1, M1, C}, and corner 0 of that is
    // M0. For edge 3 it picks child 2, {V0, M0, C, M3}, and corner 3 is M3.
    static constexpr int child[4] = {1, 0, 3, 2};
    return kv_co_record(n->children[child[e]])->corners[e];
  }
  static constexpr int second[3] = {1, 2, 0};  // child 3 is (M2, M0, M1)
  return kv_co_record(n->children[3])->corners[shape == 1 ? e : second[e]];
}

// The old index is cleared first, since or-ing alone would mix the two: 1 over 2 would read as 3.
void set_worst(Node *n, int index) {
  n->flags = (n->flags & ~KV_CO_NODE_WORST) | (KtNat32(index) << KV_CO_WORST_SHIFT);
}

// A node's error and worst-child bits from its children's errors.
void worst_of_children(Node *n) {
  // Starts from child 0 and replaces it only on a strictly larger error, so ties go to the lowest
  // index. Colour and weight are left alone, which lets propagate adjust those by differences.
  KtFloat e = kv_co_record(n->children[0])->error;
  int worst = 0;
  for (int k = 1; k < 4; ++k)
    if (kv_co_record(n->children[k])->error > e) e = kv_co_record(n->children[k])->error, worst = k;
  kv_co_record(n)->error = e;
  set_worst(n, worst);
}

// Colour, weight and error of a node rebuilt from its children (those with
// weight 0 left out).
void rebuild_from_children(Node *n) {
  // Overwrites the node's totals outright, so a caller that must tell the ancestors about the
  // change has to save the old colour and weight beforehand.
  KtLightSample *s = n->sample;
  const KtFloat area = kv_co_record(n)->area;
  KtFloat colour[3] = {0, 0, 0}, weight = 0, error = 0;
  int worst = 0;
  for (int k = 0; k < 4; ++k) {
    KtLightSample *cs = n->children[k]->sample;
    if (cs->visibility == 0) continue;
    // Weight is averaged by area while colour is summed, because each child's colour is already
    // its own contribution. Four equal children with visibilities 1, 1, 0 and 0.5 give a weight of
    // 0.625.
    weight += cs->visibility * kv_co_record(cs)->area / area;
    for (int j = 0; j < 3; ++j) colour[j] += cs->colour[j];
    if (kv_co_record(cs)->error > error) error = kv_co_record(cs)->error, worst = k;
  }
  std::memcpy(s->colour, colour, sizeof colour);
  s->visibility = weight;
  kv_co_record(n)->error = error;
  set_worst(n, worst);
}

// Which child of a split node holds the point x.
int child_holding(Node *n, const KtFloat *x) {
  // The cutting planes stand perpendicular to the patch and are built from its stored normal, so x
  // need not lie exactly in the patch. For a triangle, x belongs to a corner child when it is past
  // the line halfway between that corner and the opposite edge.
  const KtAreaSample *r = kv_co_record(n);
  const KtFloat *nrm = r->plane;
  auto pos = [&](int k) { return kv_co_vertex(r->corners[k])->position; };
  auto side = [](const KtFloat *plane, const KtFloat *p) { return kv_co_dot(plane, p) + plane[3]; };
  KtFloat plane[4];
  if (kv_co_shape(n) != 0) {
    co_eval_plane(pos(0), pos(1), nrm, plane);
    // Example: if V2 is 4 away from edge V0-V1 and x is 2.5 away, 5 > 4 puts x in child 0, the one
    // at V2. A point in none of the three corner children falls in the centre child.
    if (2 * side(plane, x) > side(plane, pos(2))) return 0;
    co_eval_plane(pos(1), pos(2), nrm, plane);
    if (2 * side(plane, x) > side(plane, pos(0))) return 2;
    co_eval_plane(pos(2), pos(0), nrm, plane);
    if (2 * side(plane, x) > side(plane, pos(1))) return 1;
    return 3;
  }
  KtFloat p1[4], p2[4];
  // p1 runs from M3 to M1 and is positive towards V2 and V3; p2 runs from M0 to M2 and is positive
  // towards V0 and V3. Both positive therefore means child 3, the one holding V3.
  co_eval_plane2(pos(0), pos(1), pos(3), pos(2), nrm, p1);
  co_eval_plane2(pos(1), pos(2), pos(0), pos(3), nrm, p2);
  if (side(p1, x) > 0) return side(p2, x) > 0 ? 3 : 0;
  return side(p2, x) > 0 ? 2 : 1;
}

// From a node up to its root: each ancestor takes the change of its
// child's colour and (area-weighted) weight, and its worst child again.
void propagate(Data *data, Node *n, const KtFloat *old_colour, KtFloat old_weight) {
  // Requires n's own colour, weight and error to be final, and the old values to be those the
  // ancestors were last built from; otherwise the differences drift from the true sums.
  KtFloat dc[3], dw = n->sample->visibility - old_weight;
  for (int k = 0; k < 3; ++k) dc[k] = n->sample->colour[k] - old_colour[k];
  for (Node *child = n, *p = n->parent; p; child = p, p = p->parent) {
    // The weight change shrinks by the area ratio at each level while the colour change passes up
    // unscaled. A rise of 0.4 in a quarter-area child adds 0.1 to the parent and 0.025 to the
    // grandparent.
    dw *= kv_co_record(child)->area / kv_co_record(p)->area;
    for (int k = 0; k < 3; ++k) p->sample->colour[k] += dc[k];
    p->sample->visibility += dw;
    worst_of_children(p);
    n = p;
  }
  // By now n has been moved up to the root. The roots are compared again only if this tree was the
  // current worst, since its error may have changed.
  if (n == data->worst_root) kv_co_choose_worst_root(data);
}

// The newly split step: the new corner samples and the children's samples
// evaluated, and with visibility the node's estimate rebuilt and carried up.
void newly_split(Data *data, KtLightContext *ctx, Node *n, const int *states, const KtFloat *noise, int b) {
  // A nonzero b also traces visibility and rebuilds the estimates; with b zero only the geometric
  // evaluation is done. A states entry of 2 marks an edge midpoint shared with a neighbour that is
  // split at present, so it already holds values for this shading point; lower values mean it must
  // be evaluated.
  const KtFloat *P = ctx->point, *N = ctx->no_normal ? nullptr : ctx->normal;
  const int edges = kv_co_corner_count(n);
  const bool quad = edges == 4;
  // The node's edge midpoints, as its children hold them, and a quadrilateral's
  // centre.
  KtLightSample *mid[5] = {};
  for (int i = 0; i < edges; ++i) mid[i] = facing_midpoint(n, kDirections[kv_co_shape(n)][i]);
  if (quad) mid[4] = kv_co_record(n->children[0])->corners[0];
  for (int i = 0; i < edges; ++i)
    if (states[i] < 2) {
      co_area_eval_sample(mid[i], P, N, 1);
      if (b) co_area_sample_visibility(data, ctx, mid[i], 1, noise);
    }
  if (quad) {
    co_area_eval_sample(mid[4], P, N, 1);
    if (b) co_area_sample_visibility(data, ctx, mid[4], 1, noise);
  }
  for (Node *child : n->children) {
    KtAreaSample *r = kv_co_record(child);
    // Unlike the shared corners, a child's midpoint sample belongs to that child alone, so it is
    // evaluated on each split, including a re-activation, where it still holds values from an
    // earlier point.
    co_area_eval_sample(child->sample, P, N, 0);
    r->distance_ratio = child->sample->distance / r->longest_edge;
    if (b) co_area_sample_visibility(data, ctx, child->sample, 0, noise);
  }
  if (!b) return;
  KtLightSample *s = n->sample;
  const KtFloat area = kv_co_record(n)->area;
  KtFloat old_colour[3];
  // Kept because propagate needs the change in this node, and both branches below overwrite the
  // colour and weight.
  std::memcpy(old_colour, s->colour, sizeof old_colour);
  const KtFloat old_weight = s->visibility;
  n->flags &= ~KV_CO_NODE_WORST;
  KtFloat sum = 0, colour[3] = {0, 0, 0}, error = 0;
  int worst = 0;
  for (int k = 0; k < 4; ++k) {
    KtLightSample *cs = n->children[k]->sample;
    if (cs->visibility == 0) continue;
    sum += cs->visibility * kv_co_record(cs)->area / area;
    for (int j = 0; j < 3; ++j) colour[j] += cs->colour[j];
    if (kv_co_record(cs)->error > error) error = kv_co_record(cs)->error, worst = k;
  }
  // The children's totals replace the node's unless the node was partly visible and the children
  // are not. With an old weight of 0.3, a sum of 0 or 1 goes to the other branch, while 0.5 is
  // accepted; an old weight of 1 accepts any sum.
  if (!(old_weight > 0 && old_weight < 1) || (sum > 0 && sum < 1)) {
    s->visibility = sum;
    kv_co_record(n)->error = error;
    std::memcpy(s->colour, colour, sizeof colour);
    set_worst(n, worst);
  } else {
    // A partly visible patch whose children came out all visible or all
    // hidden: the node's own estimate goes to the child holding its point.
    KtFloat x[3];
    // Rebuilds the position of the node's own sample from its direction and distance, to find the
    // child that covers it.
    for (int k = 0; k < 3; ++k) x[k] = P[k] + s->distance * s->direction[k];
    Node *to = n->children[child_holding(n, x)];
    KtLightSample *t = to->sample;
    std::memcpy(t->direction, s->direction, sizeof t->direction);
    t->distance = s->distance, t->squared_distance = s->squared_distance;
    t->inverse_distance = s->inverse_distance, t->visibility = s->visibility, t->cosine = s->cosine;
    if (sum <= 0) {
      // The colour and error stood for the whole patch, so the child receives only its share by
      // area. With an old weight of 0.3 and a quarter-area child, the node's new weight is 0.075,
      // and propagate carries -0.225 upwards.
      const KtFloat f = kv_co_record(to)->area / area;
      for (int k = 0; k < 3; ++k) t->colour[k] = s->colour[k] * f;
      kv_co_record(to)->error = kv_co_record(n)->error * f;
    } else {
      co_area_samples_splat(t);
    }
    // Needed because one child's sample has just been changed, so the sums gathered above no
    // longer match the children.
    rebuild_from_children(n);
  }
  propagate(data, n, old_colour, old_weight);
}

}  // namespace

// Links the sample into a ring through next_brother. data->vertex_samples points to the newest,
// whose next_brother is the oldest, so appending needs no walk and creation order is kept;
// destroy_vertex_samples depends on that order. The record stores pointers obtained from the
// vertex, so the vertex must outlive it. On failure the vertex stays with the caller.
KtLightSample *co_avs_from_KtVert(Data *data, KtAreaSamplingContext *c, void *primitive, void *vertex) noexcept {
  KtLightSample *s = new_light_sample(c);
  if (!s) return nullptr;
  auto *v = static_cast<KtAreaVertexSample *>(KiFreeListAllocate(c->vertex_samples));
  if (!v) {
    KiFreeListDeallocate(c->light_samples, s);
    return nullptr;
  }
  KtData pos{}, nrm{};
  KiVertexGetProperty(static_cast<KtPrim>(primitive), static_cast<KtVert>(vertex), KI_PROP_VERT_WORLD, &pos);
  KiVertexGetProperty(static_cast<KtPrim>(primitive), static_cast<KtVert>(vertex), KI_PROP_VERT_NORMAL, &nrm);
  *v = {primitive, vertex, static_cast<KtFloat *>(pos.value.ptr), static_cast<KtFloat *>(nrm.value.ptr), 0};
  s->light_data = v;
  if (KtLightSample *last = data->vertex_samples) {
    s->next_brother = last->next_brother;
    last->next_brother = s;
  } else {
    s->next_brother = s;
  }
  data->vertex_samples = s;
  return s;
}

// Makes a vertex at the equal-weight average of two to four corners: halves for an edge midpoint,
// quarters for a centre. On success the new vertex belongs to the sample in the render data's ring
// and goes when that ring is destroyed; on each failure after creation it is destroyed here and
// *out stays null.
KtStatus co_interpolate_vertex_props(Data *data, KtAreaSamplingContext *c, void *primitive, void *, int count,
                                     KtLightSample *const *corners, KtLightSample **out) noexcept {
  *out = nullptr;
  if (count < 2 || count > 4) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *prim = static_cast<KtPrim>(primitive);
  KtVert v = KiVertexCreate(prim);
  if (!v) return KI_STATUS_NO_MEMORY;
  KtVert sources[4];
  KtFloat weights[4];
  for (int k = 0; k < count; ++k) sources[k] = static_cast<KtVert>(kv_co_vertex(corners[k])->vertex);
  for (int k = 0; k < count; ++k) weights[k] = count == 2 ? 0.5f : count == 3 ? 1.0f / 3.0f : 0.25f;
  if (KtStatus s = KiVertexInterpolate(prim, nullptr, KtNat32(count), sources, weights, v)) {
    KiVertexDestroy(prim, v);
    return s;
  }
  *out = co_avs_from_KtVert(data, c, primitive, v);
  if (!*out) {
    KiVertexDestroy(prim, v);
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtInt32 co_ams_eval_midpoint(KtAreaSample *r, int corners) noexcept {
  const KtFloat w = kChildWeight[corners == 4];
  for (int k = 0; k < 3; ++k) {
    KtFloat m = 0;
    for (int i = 0; i < corners; ++i) m += kv_co_vertex(r->corners[i])->position[k];
    r->midpoint[k] = m * w;
  }
  return 1;
}

// Compares each pair of corners, so a quadrilateral's diagonals count too: a 3 by 4 rectangle
// gives 5. The result is stored even when it is too short and 0 is returned.
KtInt32 co_ams_eval_longest(KtAreaSample *r, int corners) noexcept {
  KtFloat longest = 0;
  for (int i = 0; i < corners; ++i)
    for (int j = i + 1; j < corners; ++j) {
      KtFloat v[3];
      kv_co_sub(kv_co_vertex(r->corners[i])->position, kv_co_vertex(r->corners[j])->position, v);
      longest = std::max(longest, kv_co_length(v));
    }
  r->longest_edge = longest;
  return longest > KV_CO_MIN_EDGE ? 1 : 0;
}

// Builds the plane through edge a-b that is perpendicular to the surface with normal n.
// Normalising must come before plane[3] is computed, so that the later dot products are true
// distances. If a and b coincide the normal stays zero and each point then measures 0.
void co_eval_plane(const KtFloat *a, const KtFloat *b, const KtFloat *n, KtFloat *plane) noexcept {
  KtFloat e[3];
  kv_co_sub(b, a, e);
  kv_co_cross(n, e, plane);
  const KtFloat len = kv_co_length(plane);
  if (len > 0)
    for (int k = 0; k < 3; ++k) plane[k] /= len;
  plane[3] = -kv_co_dot(plane, a);
}

// The plane passes through the midpoint of a and c and the midpoint of b and d, so the argument
// order decides both the line and which side is positive.
void co_eval_plane2(const KtFloat *a, const KtFloat *b, const KtFloat *c, const KtFloat *d, const KtFloat *n,
                    KtFloat *plane) noexcept {
  KtFloat p[3], q[3];
  for (int k = 0; k < 3; ++k) p[k] = (a[k] + c[k]) / 2, q[k] = (b[k] + d[k]) / 2;
  co_eval_plane(p, q, n, plane);
}

// Makes one child patch from corner samples it shares but does not own. *out is the signal of
// success: a patch that is too small gives a null node while the status can still be KI_STATUS_OK.
// The caller adds the child code to the flags and stores the node in its parent.
KtStatus co_qtree_from_verts(KtAreaSamplingContext *c, Data *data, Node *parent, KtLightSample *const *corners,
                             int count, Node **out) noexcept {
  *out = nullptr;
  auto *n = static_cast<Node *>(KiFreeListAllocate(c->nodes));
  if (!n) return KI_STATUS_NO_MEMORY;
  std::memset(static_cast<void *>(n), 0, sizeof *n);
  KtLightSample *s = new_light_sample(c);
  auto *r = s ? static_cast<KtAreaSample *>(KiFreeListAllocate(c->patch_samples)) : nullptr;
  if (!r) {
    if (s) KiFreeListDeallocate(c->light_samples, s);
    KiFreeListDeallocate(c->nodes, n);
    return KI_STATUS_NO_MEMORY;
  }
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  const KtAreaSample *pr = kv_co_record(parent);
  std::memcpy(r->plane, pr->plane, sizeof r->plane);
  for (int k = 0; k < count; ++k) r->corners[k] = corners[k];
  r->corner_count = KtNat32(count);
  s->light_data = r;
  n->sample = s;
  co_ams_eval_midpoint(r, count);
  const KtFloat *v0 = kv_co_vertex(corners[0])->position, *v1 = kv_co_vertex(corners[1])->position,
                *v2 = kv_co_vertex(corners[2])->position;
  KtFloat a[3], b[3], x[3];
  kv_co_sub(v1, v0, a);
  kv_co_sub(v2, v0, b);
  kv_co_cross(a, b, x);
  if (count == 4) {
    const KtFloat *v3 = kv_co_vertex(corners[3])->position;
    KtFloat y[3];
    kv_co_sub(v3, v2, a);
    kv_co_sub(v0, v2, b);
    kv_co_cross(a, b, y);
    // The two triangles on either side of diagonal V0-V2 are added as vectors before the length is
    // taken. For a unit square each cross product has length 1, and half of their sum gives 1.
    for (int k = 0; k < 3; ++k) x[k] += y[k];
  }
  KtFloat area = kv_co_length(x) / 2;
  // The scaling comes before the area is stored, so the minimum-area tests here and in the
  // refinement compare scaled values.
  KiUnitsSquareScale(&area);
  r->area = area;
  KtStatus status = KI_STATUS_OK;
  if (area > KV_CO_MIN_AREA && co_ams_eval_longest(r, count)) {
    status = co_ams_colour_filtering(r, pr->polygon, pr->filter_polygon, data->colour_filter_mode, count);
  } else {
    status |= KiFreeListDeallocate(c->patch_samples, r);
    status |= KiFreeListDeallocate(c->light_samples, s);
    status |= KiFreeListDeallocate(c->nodes, n);
    return status;
  }
  n->flags = KV_CO_NODE_LEAF | KV_CO_NODE_NEVER_SPLIT | (KtNat32(kv_co_depth(parent) + 1) << KV_CO_DEPTH_SHIFT);
  n->parent = parent;
  ++data->node_count;
  *out = n;
  return status;
}

Node *co_area_first_leaf(Node *n) noexcept {
  while (n && !kv_co_leaf(n)) n = n->children[0];
  return n;
}

// Continues a depth-first walk: step to the next brother's first leaf, or climb while the node is
// child 3. The walk ends at the root, so it covers one tree, and splitting or re-activating nodes
// during it changes what it visits.
Node *co_area_next_leaf(Node *n) noexcept {
  while (n && !(n->flags & KV_CO_NODE_ROOT)) {
    const KtNat32 index = n->flags & KV_CO_NODE_INDEX;
    if (index < 3) return co_area_first_leaf(n->parent->children[index + 1]);
    n = n->parent;
  }
  return nullptr;
}

// Climbs until an ancestor has a sibling across d, crosses to it, then descends by mirrored codes.
// Null means the edge lies on the root polygon's border, as neighbours are not sought in other
// trees.
Node *co_locate_neighbour(Node *node, int d, int *kind) noexcept {
  *kind = 0;
  if (node->flags & KV_CO_NODE_ROOT) return nullptr;
  const KtNat32 code = kv_co_code(node);
  if (sibling(code, d)) {
    Node *n = node->parent->children[kMirror[code][d]];
    *kind = kv_co_leaf(n) ? kNeighbourSibling : kNeighbourSplit;
    return n;
  }
  // Holds one code per level climbed, so KV_CO_MAX_DEPTH must not let a node need more than 16.
  KtNat32 codes[16];
  int depth = 0;
  Node *a = node->parent;
  for (;; a = a->parent) {
    if (a->flags & KV_CO_NODE_ROOT) return nullptr;
    if (sibling(kv_co_code(a), d)) break;
    codes[depth++] = kv_co_code(a);
  }
  // Example: a node with code 1 whose parent has code 2 looks in direction 1. Code 1 has no
  // sibling there, but code 2 does, and kMirror gives the parent's brother 1; if that has been
  // split, the neighbour is its child 2.
  Node *n = a->parent->children[kMirror[kv_co_code(a)][d]];
  // Down through the recorded codes to the level of the node's parent.
  while (depth > 0 && kv_co_split_before(n)) n = n->children[kMirror[codes[--depth]][d]];
  // A node that has children but is a leaf for this point also counts as coarser, since its
  // children are not part of the current cut.
  if (kv_co_leaf(n) || depth > 0 || !kv_co_split_before(n)) {
    *kind = kNeighbourCoarser;
    return n;
  }
  Node *child = n->children[kMirror[code][d]];
  *kind = kv_co_leaf(child) ? kNeighbourSibling : kNeighbourSplit;
  return child;
}

// Either re-activates children made for an earlier point or builds them for the first time.
// KI_STATUS_OK with *split at 0 is not a failure: a limit was reached or a child would have been
// too small, and the node remains a leaf.
KtStatus co_area_refine_qtree(Data *data, KtLightContext *ctx, Node *n, int b, int *split) noexcept {
  *split = 0;
  KtAreaSamplingContext *c = kv_co_area_context();
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 shape = kv_co_shape(n);
  const int edges = shape == 0 ? 4 : 3;
  Node *nb[4] = {};
  int kind[4] = {}, states[4] = {};
  for (int i = 0; i < edges; ++i) nb[i] = co_locate_neighbour(n, kDirections[shape][i], &kind[i]);
  const KtFloat *noise = data->noise;
  if (kv_co_split_before(n)) {
    for (int i = 0; i < edges; ++i) {
      // 1 means the midpoint exists but has to be evaluated for this point; 2, set below, means a
      // neighbour that is split now has done so already.
      states[i] = 1;
      if (nb[i] && kind[i] == kNeighbourCoarser) {
        int s = 0;
        if (KtStatus st = co_area_refine_qtree(data, ctx, nb[i], b, &s); KI_FAILED(st)) return st;
      } else if (nb[i] && kind[i] == kNeighbourSplit) {
        states[i] = 2;
      }
    }
    n->flags &= ~KV_CO_NODE_LEAF;
    // The children may have been split for an earlier point, so they are made leaves again; the
    // cut moves down exactly one level.
    for (Node *child : n->children) child->flags |= KV_CO_NODE_LEAF;
    newly_split(data, ctx, n, states, noise, b);
    *split = 1;
    return KI_STATUS_OK;
  }
  KtAreaSample *r = kv_co_record(n);
  // These limits apply only to new nodes, as the re-activation above allocates none. A split makes
  // four nodes, so one that exactly reaches the budget is still allowed.
  if (kv_co_depth(n) >= KV_CO_MAX_DEPTH || r->area < KV_CO_MIN_SPLIT_AREA || data->node_count + 4 > KV_CO_NODE_BUDGET)
    return KI_STATUS_OK;
  // The layout matches the indices in kChildren: corners in 0-3, edge midpoints in 4-7, centre in
  // 8. For a triangle, slots 3, 7 and 8 stay null and its rows do not refer to them.
  KtLightSample *points[9] = {};
  for (int k = 0; k < edges; ++k) points[k] = r->corners[k];
  for (int i = 0; i < edges; ++i) {
    const int d = kDirections[shape][i];
    Node *m = nb[i];
    if (m && kind[i] == kNeighbourSibling && kv_co_split_before(m)) {
      // d ^ 2 is the same edge seen from the other side: 1 becomes 3 and 0 becomes 2. This
      // neighbour is a leaf now, so its midpoint may hold an earlier point's values, hence state
      // 1.
      points[4 + i] = facing_midpoint(m, d ^ 2), states[i] = 1;
    } else if (m && kind[i] == kNeighbourSplit) {
      points[4 + i] = facing_midpoint(m, d ^ 2), states[i] = 2;
    } else if (m && kind[i] == kNeighbourCoarser) {
      // The larger neighbour may have children from an earlier point. If the one facing this node
      // was itself split, its midpoint is taken over instead of making a second vertex at the same
      // place.
      Node *across = kv_co_split_before(m) ? m->children[kMirror[kv_co_code(n)][d]] : nullptr;
      if (across && kv_co_split_before(across)) points[4 + i] = facing_midpoint(across, d ^ 2), states[i] = 1;
      int s = 0;
      if (KtStatus st = co_area_refine_qtree(data, ctx, m, b, &s); KI_FAILED(st)) return st;
    }
  }
  void *prim = r->polygon ? r->polygon->primitive : nullptr;
  void *contents = r->polygon ? r->polygon->contents : nullptr;
  for (int i = 0; i < edges; ++i) {
    // Only midpoints that no neighbour supplied are created; a duplicate would break the sharing
    // between the two patches.
    if (points[4 + i]) continue;
    KtLightSample *ends[2] = {r->corners[i], r->corners[(i + 1) % edges]};
    if (KtStatus st = co_interpolate_vertex_props(data, c, prim, contents, 2, ends, &points[4 + i])) return st;
  }
  if (edges == 4)
    if (KtStatus st = co_interpolate_vertex_props(data, c, prim, contents, 4, r->corners, &points[8])) return st;
  for (int k = 0; k < 4; ++k) {
    const ChildRow &row = kChildren[shape][k];
    KtLightSample *corners[4];
    const int count = shape == 0 ? 4 : 3;
    for (int j = 0; j < count; ++j) corners[j] = points[row.corners[j]];
    Node *child = nullptr;
    KtStatus st = co_qtree_from_verts(c, data, n, corners, count, &child);
    if (!child) {
      // Children made so far are undone and their slots cleared, leaving the node an unsplit leaf.
      // New midpoints are not freed here, as the render data's ring holds them.
      for (int j = 0; j < k; ++j) {
        st |= kv_co_qtree_destroy(c, n->children[j]);
        n->children[j] = nullptr;
      }
      return st;
    }
    child->flags |= row.code;
    n->children[k] = child;
  }
  // Cleared only once all four children are in place, because other code follows the child
  // pointers on the strength of these flags.
  n->flags &= ~(KV_CO_NODE_LEAF | KV_CO_NODE_NEVER_SPLIT);
  *split = 1;
  newly_split(data, ctx, n, states, noise, b);
  return KI_STATUS_OK;
}

// Recomputes a whole tree from its active leaves, children before parents, where propagate only
// carries one change upwards. Hidden leaves report zero colour and error, so they can neither add
// light nor attract refinement.
void co_all_up_from_leaves(Node *n, KtFloat *colour, KtFloat *weight, KtFloat *error) noexcept {
  KtLightSample *s = n->sample;
  if (kv_co_leaf(n)) {
    *weight = s->visibility;
    const bool lit = s->visibility != 0;
    for (int k = 0; k < 3; ++k) colour[k] = lit ? s->colour[k] : 0;
    *error = lit ? kv_co_record(n)->error : 0;
    return;
  }
  n->flags &= ~KV_CO_NODE_WORST;
  const KtFloat area = kv_co_record(n)->area;
  KtFloat sum[3] = {0, 0, 0}, w = 0, e = 0;
  int worst = 0;
  for (int k = 0; k < 4; ++k) {
    KtFloat cc[3], cw, ce;
    co_all_up_from_leaves(n->children[k], cc, &cw, &ce);
    if (cw == 0) continue;
    w += cw * kv_co_record(n->children[k])->area / area;
    for (int j = 0; j < 3; ++j) sum[j] += cc[j];
    if (ce > e) e = ce, worst = k;
  }
  set_worst(n, worst);
  std::memcpy(s->colour, sum, sizeof sum);
  s->visibility = w;
  kv_co_record(n)->error = e;
  std::memcpy(colour, sum, sizeof sum);
  *weight = w;
  *error = e;
}

// Only an error above 0 can win, so worst_root becomes null when nothing is left to refine.
// Excluded roots and those with almost no visible weight are passed over.
void kv_co_choose_worst_root(Data *data) noexcept {
  Node *best = nullptr;
  KtFloat e = 0;
  for (KtNat32 i = 0; i < data->root_count; ++i) {
    Node *r = data->roots[i];
    if ((r->flags & KV_CO_NODE_EXCLUDED) || !(r->sample->visibility > KV_CO_VISIBLE_WEIGHT)) continue;
    if (kv_co_record(r)->error > e) e = kv_co_record(r)->error, best = r;
  }
  data->worst_root = best;
}

// Takes a leaf out of the refinement search without touching its colour or visibility, so it still
// contributes light. Its ancestors must be redone from the bottom up, as each reads its children's
// errors.
void co_area_defunct_qtree(Data *data, Node *leaf) noexcept {
  kv_co_record(leaf)->error = 0;
  leaf->flags &= ~KV_CO_NODE_WORST;
  for (Node *p = leaf->parent; p; p = p->parent) worst_of_children(p);
  kv_co_choose_worst_root(data);
}

// Follows the worst-child bits down from the worst root. A leaf not worth splitting has its error
// zeroed and the search restarts; each pass removes one candidate, which is what ends the loop.
Node *co_area_worst_leaf(Data *data) noexcept {
  while (Node *n = data->worst_root) {
    while (!kv_co_leaf(n)) n = n->children[(n->flags & KV_CO_NODE_WORST) >> KV_CO_WORST_SHIFT];
    const KtAreaSample *r = kv_co_record(n);
    // The ratio is distance over longest edge, so a large value means a patch that looks small
    // from the point: 10 away with an edge of 2 gives 5, and a limit of 4 sets it aside.
    if (r->distance_ratio > data->refinement_limit || r->area < KV_CO_MIN_SPLIT_AREA ||
        r->longest_edge < KV_CO_MIN_EDGE) {
      co_area_defunct_qtree(data, n);
      continue;
    }
    return n;
  }
  return nullptr;
}

// Returns 1 when refinement can stop. Mode 0 looks for the root with the largest error; mode 1
// relies on worst_root being current. On a return of 0, worst_root is set for co_area_worst_leaf.
KtInt32 co_area_good_enough(Data *data, int mode) noexcept {
  KtFloat sum = 0, e = 0;
  Node *candidate = nullptr;
  if (mode == 1 && !data->worst_root) return 1;
  if (mode == 0 && data->root_count == 0) return 1;
  for (KtNat32 i = 0; i < data->root_count; ++i) {
    Node *r = data->roots[i];
    if ((r->flags & KV_CO_NODE_EXCLUDED) || !(r->sample->visibility > KV_CO_VISIBLE_WEIGHT)) continue;
    sum += KiPhotoConvertToPhoto(r->sample->colour);
    if (mode == 0 && kv_co_record(r)->error > e) e = kv_co_record(r)->error, candidate = r;
  }
  if (mode == 1) e = kv_co_record(data->worst_root)->error, candidate = data->worst_root;
  // The floor keeps a dim total from demanding endless refinement: with a sum of 0.02 and a bound
  // of 0.05 the accepted error is below 0.005, not 0.001. The 1e-4 test decides only when
  // error_bound is smaller than that, such as the zero of a fresh record.
  const KtFloat s = sum < 0.1f ? 0.1f : sum;
  if (e < s * 1e-4f || e < s * data->error_bound) return 1;
  data->worst_root = candidate;
  return 0;
}

KtLightSample *co_area_visible_samples(Data *data) noexcept {
  KtLightSample *list = nullptr;
  for (KtNat32 i = 0; i < data->root_count; ++i) {
    Node *root = data->roots[i];
    if (root->flags & KV_CO_NODE_EXCLUDED) continue;
    for (Node *n = co_area_first_leaf(root); n; n = co_area_next_leaf(n)) {
      KtLightSample *s = n->sample;
      if (!(s->visibility > KV_CO_VISIBLE_WEIGHT)) continue;
      // Cuts the sample loose from a list built earlier before it is appended again. The list
      // borrows samples that the tree still owns.
      s->next = s;
      list = KiLightSampleVisibleAppend(list, s);
    }
  }
  return list;
}

// Frees the subtree but not the corner samples, which neighbouring patches share and the render
// data's ring owns. The node itself goes last, because its flags and child pointers are read until
// then.
KtStatus kv_co_qtree_destroy(KtAreaSamplingContext *c, Node *n) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (n->sample) {
    if (n->sample->light_data) status |= KiFreeListDeallocate(c->patch_samples, n->sample->light_data);
    status |= KiFreeListDeallocate(c->light_samples, n->sample);
  }
  if (kv_co_split_before(n))
    for (Node *child : n->children)
      if (child) status |= kv_co_qtree_destroy(c, child);
  return status | KiFreeListDeallocate(c->nodes, n);
}
