/*
** The line-goniometric light at one shading point: each segment's tree is
** cut back to its root, intervals long against their distance are split at
** once, the end points and midpoints of the current leaves get colour and
** visibility (the goniometric distribution, fall-off and the light's
** shadow functions, with an optional jittered target along the interval),
** the values are gathered up the trees with weights 1/4, 1/2, 1/4, and the
** leaves of largest error are split until the error is small against the
** light's power. Neighbouring leaves never differ by more than one level,
** across segments too; the visible leaf midpoints are the samples.
**
** No lock: the render data belongs to one render thread's light record
** and holds one point's estimate at a time. Jitter draws from the calling
** thread's shading generator; the goniometric record is only read.
*/
#include <cmath>

#include "ki/geometry.h"
#include "ki/photo.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "shaders/cobalt/support/line_gonio/line_gonio_private.h"

namespace {

using Data = KtLightLineGonioRenderData;
using Node = KtLineGonioNode;

// The classes are bits so that a whole tree's answer can be ORed together: a result equal to
// kVisible or kHidden means every leaf agreed, and any mix, such as 1 | 4 = 5, goes on to the
// error tests.
constexpr int kVisible = 1, kPartly = 2, kHidden = 4;

KtLineGonioInterval *rec(const Node *n) { return kv_co_lg_interval(n); }
bool end_side(const Node *n) { return n->flags & KV_CO_LG_END_SIDE; }
bool unexpanded(const Node *n) { return n->flags & KV_CO_LG_UNEXPANDED; }
// Null at a root ends the loops that climb through the ancestors; a root's `parent` field is never
// followed as a tree node.
Node *parent_of(const Node *n) { return kv_co_lg_root(n) ? nullptr : static_cast<Node *>(n->parent); }
Node *child(const Node *n, bool end) { return end ? n->end_child : n->start_child; }

void co_lgon_eval_sample(KtLightSample *s, const KtFloat *p, const KtFloat *P, const KtFloat *N) {
  KtFloat d[3];
  kv_co_sub(p, P, d);
  s->squared_distance = kv_co_dot(d, d);
  s->distance = std::sqrt(s->squared_distance);
  // A target closer than this has no usable direction. Its cosine of 0 makes the later facing test
  // reject it, and the large finite inverse distance avoids a division by zero.
  if (s->distance > 1e-6f) {
    s->inverse_distance = 1 / s->distance;
    for (int k = 0; k < 3; ++k) s->direction[k] = d[k] * s->inverse_distance;
    // Without a normal the cosine is 1, so no target is rejected for lying behind the surface.
    s->cosine = N ? kv_co_dot(s->direction, N) : 1.0f;
  } else {
    s->direction[0] = s->direction[1] = s->direction[2] = 0;
    s->distance = s->squared_distance = s->cosine = 0;
    s->inverse_distance = 1e20f;
  }
}
const KtFloat *normal_of(const KtLightContext *c) { return c->no_normal ? nullptr : c->normal; }
void eval_end(KtLightSample *s, const KtLightContext *c) {
  co_lgon_eval_sample(s, kv_co_lg_end_point(s)->position, c->point, normal_of(c));
}
void eval_mid(Node *n, const KtLightContext *c) { co_lgon_eval_sample(n->sample, rec(n)->midpoint, c->point, normal_of(c)); }

// Needs the midpoint sample's distance to be set first. A length of 2 seen from a distance of 3
// gives 1.5; small ratios call for a split.
bool co_lgon_dist_ratio(Node *n) {
  KtLineGonioInterval *r = rec(n);
  if (r->length >= KV_CO_LG_MIN_LENGTH) {
    r->distance_ratio = n->sample->distance / r->length;
    return true;
  }
  // Too short to split: the huge ratio keeps the interval above ordinary thresholds, and false
  // lets the caller pass over a root of this kind.
  r->distance_ratio = 100000;
  return false;
}

void clear(KtLightSample *s) {
  s->colour[0] = s->colour[1] = s->colour[2] = 0;
  s->visibility = 0;
}

// The root beside a root on one side (0 before, 1 after), or null.
Node *root_beside(const Node *root, int dir) {
  KtLineGonioLink **t = kv_co_lg_links(root);
  KtLineGonioLink *l = t ? t[dir] : nullptr;
  return l ? (dir == 0 ? l->before : l->after) : nullptr;
}

// The node next to `node` on one side at its depth, or the coarser leaf
// covering that place; kind 0 same depth inner, 1 same depth leaf, 2 coarser leaf.
Node *co_lgon_neighbour(Node *node, int dir, int *kind) {
  auto answer = [&](Node *n, int leaf_kind) {
    *kind = n && kv_co_lg_leaf(n) ? leaf_kind : 0;
    return n;
  };
  if (kv_co_lg_root(node)) return answer(root_beside(node, dir), 1);
  Node *p = parent_of(node);
  // The sibling lies on the wanted side, for instance the start child when an end child looks
  // before itself.
  if (end_side(node) == (dir == 0)) return answer(child(p, dir == 1), 1);
  // Up to the first ancestor on the side opposite to the direction.
  bool path[KV_CO_LG_MAX_DEPTH + 1];
  // path[0] is the side of `node` itself and higher entries belong to its ancestors. When the
  // climb stops, x lies at the same depth as q, so `depth` levels remain to go down.
  int depth = 0;
  Node *q = node;
  Node *x = nullptr;
  for (;;) {
    if (kv_co_lg_root(q)) {
      x = root_beside(q, dir);
      break;
    }
    if (end_side(q) == (dir == 0)) {
      x = child(parent_of(q), dir == 1);
      break;
    }
    path[depth++] = end_side(q);
    q = parent_of(q);
  }
  if (!x) return *kind = 0, nullptr;
  // Down the mirrored path to the level above `node`; a leaf met there covers it.
  for (int i = depth - 1; i >= 1; --i) {
    // The leaf flag must be tested before going down: a node cut back to a leaf may still own
    // children from an earlier estimate, and these are not part of the current tree.
    if (kv_co_lg_leaf(x) || unexpanded(x)) return *kind = 2, x;
    // Mirroring keeps the walk against the shared border. Looking after an end child of an end
    // child, the way down takes the start child twice.
    x = child(x, !path[i]);
  }
  // x is now one level above `node`, so a leaf here is coarser by exactly one level.
  if (kv_co_lg_leaf(x) || unexpanded(x)) return *kind = 2, x;
  return answer(child(x, !path[0]), 1);
}

// The colour the light sends along the sample's direction, or false when
// its distribution sends none.
bool emission(const Data *d, const KtLightSample *s, KtFloat E[3]) {
  const KtGonioLight *G = d->gonio;
  if (!G) {
    E[0] = E[1] = E[2] = 1;
    return true;
  }
  // A light without an angular distribution sends the same colour in every direction, so no angles
  // are worked out.
  if (!d->gonio_flag) {
    for (int k = 0; k < 3; ++k) E[k] = G->uniform_intensity * G->colour[k];
    return true;
  }
  KtDouble phi = 0, gamma = 0;
  kv_co_extgon_angles_from_direction(G, d->mirrored, s->direction, &phi, &gamma);
  const KtFloat I = G->emission_func(G->emission_data, phi, gamma);
  // Written as a negated test so that a NaN intensity is rejected together with zero and negative
  // ones.
  if (!(I > 0)) return false;
  for (int k = 0; k < 3; ++k) E[k] = I * G->intensity_scale * G->colour[k];
  return true;
}

KtFloat Y(const KtFloat *c) { return KiPhotoConvertToPhoto(c); }

// The interval's estimate from its midpoint and end points, 1/4, 1/2, 1/4.
int gather(Node *n) {
  KtLightSample *s = n->sample;
  KtLineGonioInterval *r = rec(n);
  KtFloat V = 0, Ys = 0, colour[3] = {0, 0, 0}, hi = 0, lo = 0;
  // A visible midpoint starts both extremes at its own brightness; a hidden one leaves them at 0
  // and adds nothing to the sums.
  if (s->visibility != 0) {
    const KtFloat y = Y(s->colour);
    V = 0.5f * s->visibility, Ys = 0.5f * y, hi = lo = y;
    for (int k = 0; k < 3; ++k) colour[k] = 0.5f * s->colour[k];
  }
  for (KtLightSample *e : {r->start, r->end}) {
    if (e->visibility == 0) {
      // A hidden end point counts as brightness 0, which raises the error of an interval crossed
      // by a shadow edge.
      lo = 0;
      continue;
    }
    const KtFloat y = Y(e->colour);
    if (y > hi)
      hi = y;
    else
      lo = std::fmin(lo, y);
    V += 0.25f * e->visibility, Ys += 0.25f * y;
    for (int k = 0; k < 3; ++k) colour[k] += 0.25f * e->colour[k];
  }
  if (!(V > 0)) {
    // With nothing visible the error is zeroed too, so the interval is not chosen for splitting.
    r->error = 0;
    clear(s);
    return kHidden;
  }
  // The error is the larger distance from the mean to either extreme, times the weight. With a
  // midpoint of 4, one end of 4 and the other hidden, the mean is 3, the extremes 4 and 0, and the
  // error 3 times the weight.
  r->error = r->weight * (hi - Ys > Ys - lo ? hi - Ys : Ys - lo);
  // From here the sample's colour is the interval's weighted share and no longer the light at its
  // midpoint, so the shares of several intervals can simply be added.
  for (int k = 0; k < 3; ++k) s->colour[k] = colour[k] * r->weight;
  s->visibility = V;
  // Allows for rounding: near full visibility the margin is about 3e-5, so 0.99999 counts as
  // visible and 0.9999 as partly visible.
  return std::fabs(V - 1) < (V + 2) * 1e-5f ? kVisible : kPartly;
}

// Colour and visibility of one sample (an end point, or a leaf's midpoint,
// which is then gathered with its interval's end points).
int co_lgon_sample_visibility(Data *d, KtLightContext *ctx, KtLightSample *s, Node *leaf, const KtFloat *noise) {
  // A null leaf marks an end point, which has no interval to gather.
  const bool end = leaf == nullptr;
  auto hidden = [&]() {
    clear(s);
    return end ? kHidden : gather(leaf);
  };
  bool evaluate = s->cosine > 0;
  // With jitter the target may move to a part of the interval in front of the surface, so one end
  // point facing it is enough to go on; the jittered target gets its own facing test below.
  if (!evaluate && !end && noise) evaluate = rec(leaf)->start->cosine > 0 || rec(leaf)->end->cosine > 0;
  if (!evaluate) return hidden();
  KtFloat E[3];
  if (!emission(d, s, E)) return hidden();
  KtGenericLight *light = ctx->light;
  int cls = kVisible;
  KtFloat v = 1;
  if (ctx->shadows_wanted && light) {
    // A larger noise value jitters more often. The generator is only drawn from for leaf midpoints
    // with noise, so end points stay where they are.
    if (!end && noise && *noise > KiShadeRandomFloat()) {
      const KtFloat t = KiShadeRandomFloat();
      const KtFloat *a = kv_co_lg_end_point(rec(leaf)->start)->position, *b = kv_co_lg_end_point(rec(leaf)->end)->position;
      KtFloat p[3];
      for (int k = 0; k < 3; ++k) p[k] = (1 - t) * a[k] + t * b[k];
      // This overwrites the sample's direction, distance and cosine with those of the jittered
      // target, while the interval's stored midpoint stays. co_lgon_newly_split later recovers the
      // target from these values.
      co_lgon_eval_sample(s, p, ctx->point, normal_of(ctx));
      if (!(s->cosine > 0)) return hidden();
    } else if (!(s->cosine > 0)) {
      return hidden();
    }
    // The result is read back from the sample's visibility, and in the coloured mode below from
    // its colour as well.
    kv_co_shadow_test(light, ctx, s, 1);
    v = s->visibility;
    if (!(v > 0)) return hidden();
    cls = v < 1 ? kPartly : kVisible;
  } else {
    s->visibility = 1;
  }
  const bool coloured = ctx->transparent_mode & 0x1;
  const bool fall_off = light && light->fall_off_type != 1;
  const KtDouble f = fall_off ? kv_co_fall_off(light, s) : 1.0;
  for (int k = 0; k < 3; ++k) {
    KtDouble c = E[k] * f;
    // In the coloured mode the sample's colour after the shadow test stands in for v, so the two
    // are never both applied. A fully visible sample takes the factor 1.
    if (coloured)
      c *= cls == kPartly ? s->colour[k] : 1.0f;
    else if (fall_off || cls == kPartly)
      c *= v;
    s->colour[k] = KtFloat(c);
  }
  return end ? cls : gather(leaf);
}

// A split's new samples: geometry, distance ratios and, with visibility,
// their light; the node's estimate follows (and its ancestors' by the change).
void co_lgon_newly_split(Data *d, KtLightContext *ctx, Node *n, bool visibility, const KtFloat *noise) {
  Node *L = n->start_child, *R = n->end_child;
  // The halves share this end point: it is the end of L and the start of R.
  KtLightSample *M = rec(L)->end;
  eval_mid(L, ctx), eval_mid(R, ctx), eval_end(M, ctx);
  co_lgon_dist_ratio(L), co_lgon_dist_ratio(R);
  // The first splitting pass stops here, since it needs only geometry; co_lgon_tree_visibility
  // lights the final leaves afterwards.
  if (!visibility) return;
  // The shared end point must be lit before the halves, because gathering each half reads its
  // colour and visibility.
  co_lgon_sample_visibility(d, ctx, M, nullptr, noise);
  co_lgon_sample_visibility(d, ctx, L->sample, L, noise);
  co_lgon_sample_visibility(d, ctx, R->sample, R, noise);
  KtFloat t = 0, u = 0, colour[3] = {0, 0, 0};
  for (Node *c : {L, R})
    if (c->sample->visibility != 0) {
      // Visibility is a mean over the halves, while error and colour are sums, as gather has
      // already scaled them by each half's weight.
      t += 0.5f * c->sample->visibility, u += rec(c)->error;
      for (int k = 0; k < 3; ++k) colour[k] += c->sample->colour[k];
    }
  KtLightSample *s = n->sample;
  // The old values are kept before anything is overwritten; the ancestors are corrected by the
  // difference.
  const KtFloat e = s->visibility, old_error = rec(n)->error, old_colour[3] = {s->colour[0], s->colour[1], s->colour[2]};
  // The halves replace the old estimate unless it was partly visible and they now report all or
  // nothing, which would lose the shadow edge already found.
  if (!(e > 0 && e < 1) || (t > 0 && t < 1)) {
    s->visibility = t, rec(n)->error = u;
    for (int k = 0; k < 3; ++k) s->colour[k] = colour[k];
  } else {
    // Partly visible before, but the halves are all lit or all hidden: the
    // half holding the point the node's own sample looked at keeps it.
    KtFloat seen[3], off[3];
    // Rebuilds the point the sample aimed at, which jitter may have moved away from the stored
    // midpoint.
    for (int k = 0; k < 3; ++k) seen[k] = ctx->point[k] + s->direction[k] * s->distance;
    kv_co_sub(seen, kv_co_lg_end_point(rec(n)->start)->position, off);
    const KtFloat len = rec(n)->length;
    // Squared form of "nearer to the start than half the length": with a length of 4, the start
    // half is chosen while the squared offset is below 4.
    Node *heir = 0.25f * len * len > kv_co_dot(off, off) ? L : R, *other = heir == L ? R : L;
    KtLightSample *h = heir->sample;
    for (int k = 0; k < 3; ++k) h->direction[k] = s->direction[k], h->colour[k] = 0.5f * s->colour[k];
    h->distance = s->distance, h->squared_distance = s->squared_distance, h->inverse_distance = s->inverse_distance;
    h->cosine = s->cosine, h->visibility = e;
    rec(heir)->error = 0.5f * rec(n)->error;
    for (int k = 0; k < 3; ++k) rec(heir)->midpoint[k] = rec(n)->midpoint[k];
    rec(n)->error *= 0.5f;
    for (int k = 0; k < 3; ++k) s->colour[k] = h->colour[k];
    // The heir keeps the full old visibility and the node takes the mean of both halves. An old
    // value of 0.5 with the other half at 1 gives 0.25 + 0.5 = 0.75.
    s->visibility = 0.5f * e;
    if (other->sample->visibility != 0) {
      rec(n)->error += rec(other)->error;
      for (int k = 0; k < 3; ++k) s->colour[k] += other->sample->colour[k];
      s->visibility += 0.5f * other->sample->visibility;
    }
  }
  if (kv_co_lg_root(n)) return;
  // Colour and error changes reach every ancestor whole, but a visibility change halves at each
  // level: a change of 0.4 two levels down adds 0.2 to the parent and 0.1 to the root.
  KtFloat dc[3], de = rec(n)->error - old_error, dv = 0.5f * (s->visibility - e);
  for (int k = 0; k < 3; ++k) dc[k] = s->colour[k] - old_colour[k];
  for (Node *a = parent_of(n); a; a = parent_of(a)) {
    for (int k = 0; k < 3; ++k) a->sample->colour[k] += dc[k];
    rec(a)->error += de;
    a->sample->visibility += dv;
    dv *= 0.5f;
  }
}

// Splits one leaf, with `split` telling whether it happened. OK with `split` at 0 means the leaf
// is at its depth or length limit, which callers must handle apart from failure.
KtStatus co_lgon_refine_btree(Data *d, KtLightContext *ctx, Node *n, bool visibility, int *split) {
  *split = 0;
  if (unexpanded(n) && (kv_co_lg_depth(n) >= KV_CO_LG_MAX_DEPTH || rec(n)->length < KV_CO_LG_MIN_LENGTH))
    return KI_STATUS_OK;
  // Coarser neighbours are split first, so that this split does not leave a gap of two levels. The
  // recursion ends because each such neighbour lies higher up than the node that asked.
  for (int dir = 0; dir < 2; ++dir) {
    int kind = 0;
    Node *nb = co_lgon_neighbour(n, dir, &kind);
    if (nb && kind == 2) {
      int other = 0;
      if (KtStatus s = co_lgon_refine_btree(d, ctx, nb, visibility, &other); KI_FAILED(s)) return s;
    }
  }
  if (unexpanded(n)) {
    KtLineGonioSamplingContext *c = kv_co_line_gonio_context();
    KtLightSample *M = c ? co_lgon_new_endpt_sample(d, c, rec(n)->midpoint) : nullptr;
    if (!M) return KI_STATUS_NO_MEMORY;
    // Both halves are built before the node is touched, so a failed allocation leaves it an
    // unexpanded leaf as before.
    Node *L = co_btree_from_varia(c, n, rec(n)->start, M);
    Node *R = L ? co_btree_from_varia(c, n, M, rec(n)->end) : nullptr;
    if (!R) {
      if (L) co_lgon_btree_destroy(c, L);
      return KI_STATUS_NO_MEMORY;  // the end point stays in the ring for the destroy
    }
    n->start_child = L, n->end_child = R;
    n->flags &= ~(KV_CO_LG_LEAF | KV_CO_LG_UNEXPANDED);
  } else {
    n->flags &= ~KV_CO_LG_LEAF;
    // Children kept from an earlier estimate may have been inner nodes then. Marking them as
    // leaves hides their old subtrees until they are split again.
    n->start_child->flags |= KV_CO_LG_LEAF;
    n->end_child->flags |= KV_CO_LG_LEAF;
  }
  co_lgon_newly_split(d, ctx, n, visibility, visibility ? d->noise : nullptr);
  *split = 1;
  return KI_STATUS_OK;
}

// Lights the leaves and ORs their classes. `given_end` is the end point the caller has already
// lit, so the last leaf does not test it again; start children get null because their end points
// lie inside the tree.
int co_lgon_tree_visibility(Data *d, KtLightContext *ctx, Node *n, const KtFloat *noise, KtLightSample *given_end) {
  if (kv_co_lg_leaf(n)) {
    if (rec(n)->end != given_end) co_lgon_sample_visibility(d, ctx, rec(n)->end, nullptr, nullptr);
    return co_lgon_sample_visibility(d, ctx, n->sample, n, noise);
  }
  return co_lgon_tree_visibility(d, ctx, n->start_child, noise, nullptr) | co_lgon_tree_visibility(d, ctx, n->end_child, noise, given_end);
}

// A leaf's values as they stand (a hidden one cleared); an inner node's
// the sums over its children not hidden: visibility halved, colour and
// error whole (with all), else only the visibility.
void up_from_leaves(Node *n, bool all) {
  if (kv_co_lg_leaf(n)) {
    if (n->sample->visibility == 0) {
      clear(n->sample);
      rec(n)->error = 0;
    }
    return;
  }
  KtFloat v = 0, e = 0, colour[3] = {0, 0, 0};
  for (Node *c : {n->start_child, n->end_child}) {
    up_from_leaves(c, all);
    // A hidden child counts as zero: visibilities of 1 and 0 give the parent 0.5.
    if (c->sample->visibility == 0) continue;
    v += 0.5f * c->sample->visibility;
    e += rec(c)->error;
    for (int k = 0; k < 3; ++k) colour[k] += c->sample->colour[k];
  }
  n->sample->visibility = v;
  // The short form is enough when only co_btree_visible_samples follows, as it reads no inner
  // colour or error.
  if (!all) return;
  rec(n)->error = e;
  for (int k = 0; k < 3; ++k) n->sample->colour[k] = colour[k];
}
void co_all_up_from_leaves(Node *n) { up_from_leaves(n, true); }
void co_visi_up_from_leaves(Node *n) { up_from_leaves(n, false); }
void co_lgon_up_from_leaves(Data *d, bool all) {
  for (KtNat32 i = 0; i < d->root_count; ++i) all ? co_all_up_from_leaves(d->roots[i]) : co_visi_up_from_leaves(d->roots[i]);
}

void co_btree_visible_samples(Node *n, KtLightSample *&list) {
  // Cuts off whole hidden subtrees, so the inner visibilities must have been brought up to date
  // from the leaves first.
  if (!(n->sample->visibility > 0)) return;
  if (kv_co_lg_leaf(n)) {
    // The sample is made a ring of one before it is appended, which also drops any link left from
    // an earlier list.
    n->sample->next = n->sample;
    list = KiLightSampleVisibleAppend(list, n->sample);
    return;
  }
  co_btree_visible_samples(n->start_child, list);
  co_btree_visible_samples(n->end_child, list);
}

KtLightSample *co_lgon_visible_samples(Data *d) {
  KtLightSample *list = nullptr;
  for (KtNat32 i = 0; i < d->root_count; ++i) co_btree_visible_samples(d->roots[i], list);
  return list;
}

// Splits by geometry alone until each leaf's ratio reaches the threshold or the leaf refuses. A
// node already split to balance a neighbour goes straight on to its children.
KtStatus co_lgon_init_sampling(Data *d, KtLightContext *ctx, Node *n, KtFloat threshold) {
  if (kv_co_lg_leaf(n)) {
    if (!(rec(n)->distance_ratio < threshold)) return KI_STATUS_OK;
    int split = 0;
    if (KtStatus s = co_lgon_refine_btree(d, ctx, n, false, &split); KI_FAILED(s) || !split) return s;
  }
  return co_lgon_init_sampling(d, ctx, n->start_child, threshold) | co_lgon_init_sampling(d, ctx, n->end_child, threshold);
}

// Finds the leaf to split next. `worst` and `partial` carry over between subtrees and roots, so a
// later non-null answer always replaces an earlier one.
Node *co_btree_worst_leaf(Node *n, KtFloat &worst, bool &partial, KtFloat threshold) {
  const KtFloat v = n->sample->visibility, e = rec(n)->error;
  if (!(v > 0)) return nullptr;
  // Once a partly visible leaf has been found, fully visible ones no longer compete, however large
  // their error.
  if (v >= 1 && partial) return nullptr;
  // An inner node's error is the sum over its children, so a partly visible subtree not above
  // `worst` can be skipped whole.
  if (v < 1 && !(e > worst)) return nullptr;
  if (!kv_co_lg_leaf(n)) {
    Node *a = co_btree_worst_leaf(n->start_child, worst, partial, threshold);
    Node *b = co_btree_worst_leaf(n->end_child, worst, partial, threshold);
    // The end side was searched against the start side's result, so an answer from it has already
    // won.
    return b ? b : a;
  }
  if (rec(n)->distance_ratio > threshold || rec(n)->length < KV_CO_LG_MIN_LENGTH) return nullptr;
  if (!partial) {
    if (v >= 1) {
      if (!(e > worst)) return nullptr;
      worst = e;
      return n;
    }
    if (!(e > 1e-6f)) return nullptr;
    partial = true;
    worst = e;
    return n;
  }
  worst = e;  // partly visible, its error above worst
  return n;
}

// True while some partly visible leaf with a noticeable error can still be split;
// co_lgon_good_enough then asks for more work.
bool co_btree_good_partials(const Node *n, KtFloat threshold) {
  const KtFloat v = n->sample->visibility;
  if (!(v > 0 && v < 1) || rec(n)->error < 1e-6f) return false;
  if (kv_co_lg_leaf(n)) return rec(n)->length >= KV_CO_LG_MIN_LENGTH && rec(n)->distance_ratio <= threshold;
  return co_btree_good_partials(n->start_child, threshold) || co_btree_good_partials(n->end_child, threshold);
}

bool co_lgon_good_enough(const Data *d) {
  KtFloat s = 0;
  for (KtNat32 i = 0; i < d->root_count; ++i) s += rec(d->roots[i])->error;
  KtFloat P = d->photometric_power, tolerance = P * 1e-4f;
  // A very dim light, or a NaN power, is measured against a floor of 0.1, so the tolerance does
  // not shrink towards zero.
  if (!(P >= 0.1f)) P = 0.1f, tolerance = 1e-5f;
  // A negligible error ends the work at once, even with partly visible leaves remaining.
  if (tolerance > s) return true;
  // Error written off on leaves that cannot be split still counts. With a power of 100 and a bound
  // of 0.01 the limit is 1, so 0.6 remaining plus 0.5 discarded is not good enough.
  if (!(P * d->error_bound > s + d->discarded_error)) return false;
  for (KtNat32 i = 0; i < d->root_count; ++i)
    if (co_btree_good_partials(d->roots[i], d->max_ratio)) return false;
  return true;
}

void hand_back(KtLightContext *ctx, Data *d) {
  ctx->sample = co_lgon_visible_samples(d);
  ctx->refinement = KI_LIGHT_CONTEXT_EMBEDDED;
}

bool on_light(const Data *d, void *primitive) {
  if (!primitive) return false;
  void *tag = KiPrimitiveGetTag(static_cast<KtPrim>(primitive));
  // A primitive without a tag is compared by address; a tagged one matches through the light's tag
  // list.
  if (!tag) return primitive == d->primitive;
  for (KtNat32 i = 0; i < d->tag_count; ++i)
    if (d->tags[i] == tag) return true;
  return false;
}

}  // namespace

extern "C" {

KtStatus KiLightLineGonioSamplesInitialise(KtLightContext *ctx, KtLightContext **cell, Data *d) noexcept {
  if (!ctx || !cell || !d) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (d->root_count == 0) return *cell = nullptr, KI_STATUS_OK;
  // The shaded point lies on the light's own geometry, so one made-up sample along the normal
  // returns the light's colour, with no shadow test or fall-off.
  if (on_light(d, ctx->primitive)) {
    KtLightSample *s = d->roots[0]->sample;
    for (int k = 0; k < 3; ++k) s->colour[k] = d->colour[k], s->direction[k] = ctx->normal[k];
    s->distance = s->squared_distance = s->cosine = 1;
    s->next = s;
    ctx->sample = s;
    ctx->refinement = KI_LIGHT_CONTEXT_EMBEDDED;
    return KI_STATUS_OK;
  }
  if (KtLightSample *s = d->first_end)
    for (;; s = s->next_brother) {
      eval_end(s, ctx);
      // Tested after the work and before the step, so the last end point is included and its
      // successor is never visited.
      if (s == d->last_end) break;
    }
  for (KtNat32 i = 0; i < d->root_count; ++i) {
    // Marking the root as a leaf cuts the tree back without freeing anything; later splits reuse
    // the children.
    d->roots[i]->flags |= KV_CO_LG_LEAF;
    eval_mid(d->roots[i], ctx);
  }
  KtStatus status = KI_STATUS_OK;
  // All splitting by distance is finished before the first shadow test, so no visibility is spent
  // on intervals about to be divided.
  for (KtNat32 i = 0; i < d->root_count; ++i)
    if (co_lgon_dist_ratio(d->roots[i])) status |= co_lgon_init_sampling(d, ctx, d->roots[i], d->min_ratio);
  if (status) return status;
  int b = 0;
  for (KtNat32 i = 0; i < d->root_count; ++i) {
    Node *root = d->roots[i];
    // A root with another before it shares that root's end point, lit in the previous round; the
    // first root has no previous round.
    if (i == 0 || !root_beside(root, 0)) co_lgon_sample_visibility(d, ctx, rec(root)->start, nullptr, nullptr);
    KtLightSample *end = rec(root)->end;
    // In a closed outline the last end point is the first root's start, already lit. Three roots
    // in a ring thus light three corner points, not four.
    const bool closed_last = i + 1 == d->root_count && root_beside(root, 1);
    if (!closed_last) co_lgon_sample_visibility(d, ctx, end, nullptr, nullptr);
    b |= co_lgon_tree_visibility(d, ctx, root, d->noise, end);
  }
  if (b == kHidden) return *cell = nullptr, KI_STATUS_OK;
  // Nothing is shadowed, so the samples are handed back without an error test.
  if (b == kVisible) {
    co_lgon_up_from_leaves(d, false);
    hand_back(ctx, d);
    return KI_STATUS_OK;
  }
  d->discarded_error = 0;
  const bool adaptive = d->lod_range && ctx->shadows_wanted && ctx->shadow_type != 1 && ctx->shadow_cache != 1;
  // The error test reads the roots' errors, so the adaptive case needs the full sums.
  co_lgon_up_from_leaves(d, adaptive);
  if (adaptive && !co_lgon_good_enough(d)) return KI_STATUS_OK;  // left for refinement
  hand_back(ctx, d);
  return KI_STATUS_OK;
}

// Continues from the trees and values KiLightLineGonioSamplesInitialise left in the render data,
// splitting one leaf at a time until the estimate is good enough or no leaf qualifies.
KtStatus KiLightLineGonioRefineSolution(KtLightContext *ctx, KtFloat *, KtFloat *, KtFloat *, KtInt32, KtFloat *out,
                                        void *) noexcept {
  if (out) *out = 0;
  if (!ctx || !ctx->light || !ctx->light->render_data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *d = static_cast<Data *>(ctx->light->render_data);
  d->discarded_error = 0;
  for (;;) {
    KtFloat worst = 0;
    bool partial = false;
    Node *leaf = nullptr;
    for (KtNat32 i = 0; i < d->root_count; ++i)
      if (Node *n = co_btree_worst_leaf(d->roots[i], worst, partial, d->max_ratio)) leaf = n;
    if (!leaf) break;
    int split = 0;
    if (KtStatus s = co_lgon_refine_btree(d, ctx, leaf, true, &split); KI_FAILED(s)) return s;
    // A leaf that cannot be split has its error moved out of the tree, or it would be picked
    // forever. A leaf error of 0.02 under a root at 0.05 leaves 0.03 there and 0.02 discarded, so
    // the bound still sees 0.05.
    if (!split) {
      const KtFloat e = rec(leaf)->error;
      d->discarded_error += e;
      rec(leaf)->error = 0;
      // The clamp keeps rounding in the subtraction from leaving an ancestor with a negative
      // error.
      for (Node *a = parent_of(leaf); a; a = parent_of(a)) rec(a)->error = std::fmax(0.0f, rec(a)->error - e);
    }
    if (co_lgon_good_enough(d)) break;
  }
  ctx->sample = co_lgon_visible_samples(d);
  return KI_STATUS_OK;
}

}  // extern "C"
