/*
** Sky light sampling at a shading point: the tree's cut reset to the four
** roots and refined uniformly to the minimum level; every active sample
** given a cosine and a visibility (a cached occluder per sample, optional
** jitter inside its triangle); each triangle's centre blended with its
** corners into the light of the whole triangle and an error; the errors
** carried up; and where the sky is partly hidden, the worst triangle split
** again and again until the estimate is good enough. The result is the list
** of the visible triangles' centre samples.
**
** Everything here changes the one render data record and its samples,
** which belong to the calling thread. Jitter draws the calling thread's
** shading random numbers.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/photo.h"
#include "ki/ray_core_ids.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "shaders/cobalt/support/sky/sky_private.h"

namespace {

constexpr KtFloat kFacing = 0.008726535f;        // cos 89.5 degrees
constexpr KtFloat kFacingDown = -0.9998477f;     // cos 179 degrees
constexpr KtFloat kCentreWeight = 0.41304347f;   // 9.5 / 23
constexpr KtFloat kCornerWeight = 0.19565217f;   // 4.5 / 23
constexpr KtNat32 kCodeVisible = 1, kCodePartly = 2, kCodeHidden = 4;
constexpr KtStatus kInterrupted = 0x40;

// The ray tracer's last hit on the calling thread, fetched by call-back number.
using LastPrimitiveFunc = KtPrim (*)() noexcept;
using LastPolygonFunc = KtPoly (*)() noexcept;

KtFloat dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

const KtFloat *normal_of(const KtLightContext *c) noexcept { return c->no_normal ? nullptr : c->normal; }

void black(KtFloat c[3]) noexcept { c[0] = c[1] = c[2] = 0; }

// The combined code of a set of leaf codes: 4 when all were 4, 1 when all were 1, else 2.
struct Codes {
  KtNat32 any = 0;
  void add(KtNat32 code) noexcept { any |= code; }
  KtNat32 result() const noexcept {
    if (any == kCodeHidden) return kCodeHidden;
    if (any == kCodeVisible) return kCodeVisible;
    return kCodePartly;
  }
};

// ---- the occluder cache ----

// Whether the ray from the point along d within distance meets the
// polygon (exactly, in the plane of the two coordinates other than the
// plane normal's largest).
bool polygon_blocks(KtPrim prim, KtPoly poly, const KtFloat point[3], const KtFloat d[3], KtFloat distance) noexcept {
  KtData cell{};
  if (KiPolygonGetProperty(prim, poly, KI_PROP_POLY_PLANE, &cell) || !cell.value.ptr) return false;
  const auto *plane = static_cast<const KtFloat *>(cell.value.ptr);
  const double dn = double(plane[0]) * d[0] + double(plane[1]) * d[1] + double(plane[2]) * d[2];
  if (std::fabs(dn) < 1e-6) return false;
  const double pn = double(plane[0]) * point[0] + double(plane[1]) * point[1] + double(plane[2]) * point[2];
  const double t = -(pn + plane[3]) / dn;
  if (!(t >= 1e-6) || t > distance) return false;
  double hit[3];
  for (int i = 0; i < 3; ++i) hit[i] = point[i] + t * d[i];
  const double an[3] = {std::fabs(plane[0]), std::fabs(plane[1]), std::fabs(plane[2])};
  const int axis = an[0] >= an[1] && an[0] >= an[2] ? 0 : an[1] >= an[2] ? 1 : 2;
  const int h = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
  // The hit point moved onto the plane along its normal's largest axis.
  const double pa = double(plane[axis]);
  double dot_rest = plane[3];
  for (int i = 0; i < 3; ++i)
    if (i != axis) dot_rest += double(plane[i]) * hit[i];
  hit[axis] = -dot_rest / pa;
  const double u0 = hit[h], v0 = hit[v];

  if (KiPolygonGetProperty(prim, poly, KI_PROP_POLY_VREFS, &cell) || !cell.value.ptr) return false;
  KtVref last = *static_cast<KtVref *>(cell.value.ptr);
  if (!last) return false;
  KtNat32 below = 0, above = 0;
  KtVref r = last->next;
  for (KtNat32 n = 0; n < (1u << 20); ++n) {
    KtData pa_cell{}, pb_cell{};
    if (KiVertexGetProperty(prim, r->vertex, KI_PROP_VERT_WORLD, &pa_cell) || !pa_cell.value.ptr) return false;
    if (KiVertexGetProperty(prim, r->next->vertex, KI_PROP_VERT_WORLD, &pb_cell) || !pb_cell.value.ptr) return false;
    const auto *a = static_cast<const KtFloat *>(pa_cell.value.ptr), *b = static_cast<const KtFloat *>(pb_cell.value.ptr);
    const double au = a[h], av = a[v], bu = b[h], bv = b[v];
    const double du = bu - au, dv = bv - av, length2 = du * du + dv * dv;
    const double c = du * (v0 - av) - dv * (u0 - au), along = (u0 - au) * du + (v0 - av) * dv;
    if (std::fabs(c) <= length2 * 1e-10 && along >= 0 && along <= length2) return true;  // on the edge
    // Counted half-open at the corners, so a corner on the point's line
    // counts once for the two edges that meet there.
    if ((av > v0) != (bv > v0)) {  // the edge straddles the point's line (half-open at its corners)
      if (au < u0 - 1e-6 && bu < u0 - 1e-6) {
        ++below;
      } else if (au > u0 + 1e-6 && bu > u0 + 1e-6) {
        ++above;
      } else {
        ((c > 0) == (dv > 0) ? above : below)++;  // left of an upward edge: it crosses beyond the point
      }
    }
    if (r == last) break;
    r = r->next;
  }
  return (below & 1) || (above & 1);
}

KtStatus co_context_shadow(KtLightContext *context, KtLightSample *sample, KtInt32 *out) noexcept {
  KtSkySample *rec = co_sky_record(sample);
  // The exact test must answer as the tracer would: an answer that hung on
  // which point came first would make the picture depend on their order.
  if (rec->occluder_polygon && rec->occluder_polygon != context->polygon) {
    if (polygon_blocks(static_cast<KtPrim>(rec->occluder_primitive), static_cast<KtPoly>(rec->occluder_polygon),
                       context->point, sample->direction, sample->distance)) {
      sample->visibility = 0;
      black(sample->colour);
      *out = 0;
      return KI_STATUS_OK;
    }
    rec->occluder_primitive = rec->occluder_polygon = nullptr;
  }
  KtGenericLight *light = context->light;
  sample->colour[0] = sample->colour[1] = sample->colour[2] = 1;
  const KtFloat distance = sample->distance;
  sample->distance = distance - 0.001f;
  KtStatus s = KI_STATUS_OK;
  KtInt32 settled = 0;
  *out = 1;
  sample->visibility = 1;
  if (auto pre = reinterpret_cast<KtLightApproximateShadowFunc>(light->approximate_shadow))
    s |= pre(light, context, sample, out, &settled);
  if (settled != 1)
    if (auto test = reinterpret_cast<KtLightSampleShadowFunc>(light->shadow_method)) s |= test(light, context, sample, out);
  if (*out == 0) {
    auto primitive = KvCallBackAs<LastPrimitiveFunc>(KI_CALL_BACK_RAY_CORE_INTERSECT_PRIMITIVE);
    auto polygon = KvCallBackAs<LastPolygonFunc>(KI_CALL_BACK_RAY_CORE_INTERSECT_POLYGON_2);
    rec->occluder_primitive = primitive ? primitive() : nullptr;
    rec->occluder_polygon = polygon ? polygon() : nullptr;
    if (!rec->occluder_primitive) rec->occluder_polygon = nullptr;
  }
  sample->distance = distance;
  return s;
}

// The node's corners' records and directions.
const KtSkyNode *node_of(const KtLightSample *centre) noexcept { return co_sky_record(centre)->node; }

}  // namespace

void co_sky_eval_sample(const KtFloat *normal, KtLightSample *sample) noexcept {
  sample->cosine = normal ? dot(sample->direction, normal) : 1.0f;
}

KtStatus co_sky_eval_root_samples(KtLightSkyRenderData *data, KtLightContext *context) noexcept {
  for (KtSkyNode *root : data->roots) {
    root->flags |= kSkyActive;
    co_sky_eval_sample(normal_of(context), root->centre);
  }
  return KI_STATUS_OK;
}

KtNat32 co_sky_sample_visibility(KtLightSkyRenderData *data, KtLightContext *context, KtLightSample *sample,
                                 bool corner, const KtFloat *noise, KtStatus *flags) noexcept {
  KtSkySample *rec = co_sky_record(sample);
  const KtSkyNode *node = corner ? nullptr : node_of(sample);
  bool faces = sample->cosine > kFacing;
  if (!faces && node && noise)
    for (const KtLightSample *v : node->vertices) faces = faces || v->cosine > kFacing;
  const KtFloat L = rec->luminance;
  const KtFloat *C = rec->radiance;  // KiPhotoConvertToRadio of L, made with the sample
  if (!faces || !(L > 0) || !rec->radiance_ok) {
    black(sample->colour);
    sample->visibility = 0;
    rec->estimate = 0;
    return kCodeHidden;
  }
  KtNat32 code;
  if (!context->shadows_wanted) {
    sample->visibility = 1;
    rec->estimate = L;
    std::memcpy(sample->colour, C, sizeof rec->radiance);
    code = kCodeVisible;
  } else {
    KtInt32 out = 1;
    KtStatus s = KI_STATUS_OK;
    if (node && noise && *noise > KiShadeRandomFloat()) {
      KtFloat r1, r2, r3;
      do {
        r1 = KiShadeRandomFloat(), r2 = KiShadeRandomFloat(), r3 = KiShadeRandomFloat();
      } while (r1 + r2 + r3 < 1e-6f);
      KtFloat d[3];
      for (int i = 0; i < 3; ++i)
        d[i] = r1 * node->vertices[0]->direction[i] + r2 * node->vertices[1]->direction[i] +
               r3 * node->vertices[2]->direction[i];
      const double n = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
      for (int i = 0; i < 3; ++i) sample->direction[i] = KtFloat(d[i] / n);
      co_sky_eval_sample(normal_of(context), sample);
      if (sample->cosine > 0)
        s = co_context_shadow(context, sample, &out);
      else
        sample->visibility = 0;
      std::memcpy(sample->direction, rec->direction, sizeof rec->direction);
    } else {
      s = co_context_shadow(context, sample, &out);
    }
    if (s & kInterrupted) *flags |= s;
    const KtFloat v = sample->visibility;
    if (v > 1e-6f) {
      code = v >= 1 ? kCodeVisible : kCodePartly;
      rec->estimate = v >= 1 ? L : v * L;
      if (code == kCodePartly && !(context->shadow_flags & 0x1u)) {
        for (int i = 0; i < 3; ++i) sample->colour[i] = v * C[i];
      } else if (code == kCodePartly) {
        for (int i = 0; i < 3; ++i) sample->colour[i] *= C[i];  // the filter colour of what the ray passed
      } else {
        std::memcpy(sample->colour, C, sizeof rec->radiance);
      }
    } else {
      black(sample->colour);
      sample->visibility = 0;
      rec->estimate = 0;
      code = kCodeHidden;
    }
  }
  return corner ? code : co_sky_samples_splat(sample);
}

KtNat32 co_sky_samples_splat(KtLightSample *centre) noexcept {
  KtSkySample *rec = co_sky_record(centre);
  const KtSkyNode *node = rec->node;
  KtFloat vis = centre->visibility * kCentreWeight, est = rec->estimate * kCentreWeight;
  KtFloat col[3];
  for (int i = 0; i < 3; ++i) col[i] = centre->colour[i] * kCentreWeight;
  KtFloat most = rec->estimate, least = rec->estimate;
  for (const KtLightSample *v : node->vertices) {
    if (v->visibility == 0) {
      least = 0;
      continue;
    }
    const KtFloat e = co_sky_record(v)->estimate;
    vis += kCornerWeight * v->visibility;
    est += kCornerWeight * e;
    for (int i = 0; i < 3; ++i) col[i] += kCornerWeight * v->colour[i];
    if (e > most) most = e;
    else least = std::fmin(least, e);
  }
  if (!(vis > 1e-6f)) {
    rec->estimate = 0;
    return kCodeHidden;
  }
  const KtFloat A = node->solid_angle;
  rec->estimate = std::fmax(most - est, est - least) * A;
  for (int i = 0; i < 3; ++i) centre->colour[i] = col[i] * A;
  centre->visibility = vis;
  return std::fabs(vis - 1) < (std::fabs(vis) + 2) * 0.0001f ? kCodeVisible : kCodePartly;
}

namespace {

// Corners then centre of every active leaf under the node, depth first.
void tree_visibility(KtLightSkyRenderData *data, KtLightContext *context, KtSkyNode *node, const KtFloat *noise,
                     KtStatus *flags, Codes &codes) noexcept {
  if (!co_sky_is_active(node)) {
    if (!(node->flags & kSkyUnsplit))
      for (KtSkyNode *c : node->children) tree_visibility(data, context, c, noise, flags, codes);
    return;
  }
  for (KtLightSample *v : node->vertices)
    if (v->visibility < 0) {
      co_sky_eval_sample(normal_of(context), v);
      co_sky_sample_visibility(data, context, v, true, noise, flags);
    }
  co_sky_eval_sample(normal_of(context), node->centre);
  codes.add(co_sky_sample_visibility(data, context, node->centre, false, noise, flags));
}

}  // namespace

KtNat32 co_sky_visibility(KtLightSkyRenderData *data, KtLightContext *context, const KtFloat *noise,
                          KtStatus *flags) noexcept {
  for (KtSkyNode *root : data->roots)
    for (KtSkyNode *leaf = co_sky_first_leaf(root); leaf; leaf = co_sky_next_leaf(leaf))
      for (KtLightSample *v : leaf->vertices) v->visibility = -1;
  Codes codes;
  for (KtSkyNode *root : data->roots) tree_visibility(data, context, root, noise, flags, codes);
  return codes.result();
}

void co_skytree_up_from_leaves(KtSkyNode *node, KtFloat colour[3], KtFloat *visibility, KtFloat *error) noexcept {
  if (co_sky_is_active(node) || (node->flags & kSkyUnsplit)) {
    *visibility = node->centre->visibility;
    const bool lit = *visibility != 0;
    for (int i = 0; i < 3; ++i) colour[i] = lit ? node->centre->colour[i] : 0;
    *error = lit ? co_sky_error(node) : 0;
    return;
  }
  node->flags &= ~kSkyWorstMask;
  KtFloat vis = 0, err = 0, col[3] = {0, 0, 0};
  KtNat32 worst = 0;
  for (KtNat32 c = 0; c < 4; ++c) {
    KtFloat cc[3], cv, ce;
    co_skytree_up_from_leaves(node->children[c], cc, &cv, &ce);
    if (cv == 0) continue;
    vis += cv * node->children[c]->solid_angle / node->solid_angle;
    for (int i = 0; i < 3; ++i) col[i] += cc[i];
    if (ce > err) err = ce, worst = c;
  }
  node->flags |= worst << kSkyWorstShift;
  node->centre->visibility = vis;
  std::memcpy(node->centre->colour, col, sizeof col);
  co_sky_error(node) = err;
  std::memcpy(colour, col, sizeof col);
  *visibility = vis;
  *error = err;
}

namespace {

// Whether the direction lies in the child's triangle.
bool contains(const KtSkyNode *child, const KtFloat p[3]) noexcept {
  const KtFloat *c = child->centre->direction;
  for (int i = 0; i < 3; ++i) {
    const KtFloat *a = child->vertices[i]->direction, *b = child->vertices[(i + 1) % 3]->direction;
    const KtFloat u[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]}, w[3] = {b[0] - p[0], b[1] - p[1], b[2] - p[2]};
    const KtFloat x[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    if (dot(x, c) < -0.0001f * child->solid_angle) return false;
  }
  return true;
}

// A node's aggregates from its four children, as up from leaves does one level.
void from_children(KtSkyNode *node) noexcept {
  KtFloat vis = 0, col[3] = {0, 0, 0};
  for (KtSkyNode *c : node->children) {
    if (c->centre->visibility == 0) continue;
    vis += c->centre->visibility * c->solid_angle / node->solid_angle;
    for (int i = 0; i < 3; ++i) col[i] += c->centre->colour[i];
  }
  node->centre->visibility = vis;
  std::memcpy(node->centre->colour, col, sizeof col);
  co_sky_worst_child(node);
}

}  // namespace

KtStatus co_sky_newly_split(KtLightSkyRenderData *data, KtLightContext *context, KtSkyNode *node,
                            const KtNat32 states[3], KtLightSample *const midpoints[3], const KtFloat *noise,
                            const KtNat32 *limit) noexcept {
  KtStatus flags = 0;
  const KtFloat *normal = normal_of(context);
  for (int e = 0; e < 3; ++e)
    if (states[e] < kSkyEdgeEvaluated && midpoints[e]) {
      co_sky_eval_sample(normal, midpoints[e]);
      co_sky_sample_visibility(data, context, midpoints[e], true, noise, &flags);
    }
  for (KtSkyNode *c : node->children) {
    for (KtLightSample *v : c->vertices)  // a corner no edge state covers (it is one of the node's)
      if (v->visibility < 0) {
        co_sky_eval_sample(normal, v);
        co_sky_sample_visibility(data, context, v, true, noise, &flags);
      }
    co_sky_eval_sample(normal, c->centre);
    co_sky_sample_visibility(data, context, c->centre, false, noise, &flags);
  }

  const KtFloat old_vis = node->centre->visibility, old_err = co_sky_error(node);
  KtFloat old_col[3];
  std::memcpy(old_col, node->centre->colour, sizeof old_col);
  from_children(node);
  const KtFloat new_vis = node->centre->visibility;
  if (old_vis > 0 && old_vis < 1 && (new_vis == 0 || new_vis >= 1)) {
    // The new samples missed what the old one saw: keep the old observation in the child that holds it.
    KtSkyNode *keeper = node->children[3];
    for (int c : {3, 2, 1, 0})
      if (contains(node->children[c], co_sky_record(node->centre)->direction)) {
        keeper = node->children[c];
        break;
      }
    KtLightSample *k = keeper->centre;
    std::memcpy(k->direction, co_sky_record(node->centre)->direction, sizeof k->direction);
    k->visibility = old_vis;
    k->cosine = node->centre->cosine;
    if (new_vis == 0) {
      const KtFloat share = keeper->solid_angle / node->solid_angle;  // the keeper now looks along the old direction
      for (int i = 0; i < 3; ++i) k->colour[i] = old_col[i] * share;
      co_sky_error(keeper) = old_err * share;
    } else {
      co_sky_samples_splat(k);
    }
    std::memcpy(k->direction, co_sky_record(k)->direction, sizeof k->direction);
    black(node->centre->colour);
    node->centre->visibility = 0;
    from_children(node);
  }

  // The ancestors take the differences.
  KtSkyNode *child = node;
  KtFloat d_vis = node->centre->visibility - old_vis;
  KtFloat d_col[3];
  for (int i = 0; i < 3; ++i) d_col[i] = node->centre->colour[i] - old_col[i];
  while (!(child->flags & kSkyRoot)) {
    auto *p = static_cast<KtSkyNode *>(child->parent);
    for (int i = 0; i < 3; ++i) p->centre->colour[i] += d_col[i];
    d_vis *= child->solid_angle / p->solid_angle;  // the change seen at the parent's scale
    p->centre->visibility += d_vis;
    co_sky_worst_child(p);
    child = p;
  }
  if (child == data->worst) co_sky_update_worst(data);
  if (limit && co_sky_depth_of(node) + 1 == *limit)
    for (KtSkyNode *c : node->children) co_sky_defunct_qtree(data, c);
  return flags & ~kInterrupted;
}

bool co_sky_good_enough(KtLightSkyRenderData *data, bool with_candidate) noexcept {
  double S = 0;
  for (KtSkyNode *root : data->roots)
    if (root->centre->visibility > 1e-6f) S += KiPhotoConvertToPhoto(root->centre->colour);
  double e;
  if (with_candidate) {
    if (!data->worst) return true;
    e = co_sky_error(data->worst);
  } else {
    data->worst = co_sky_worst_root(data);
    e = data->worst ? co_sky_error(data->worst) : 0;
  }
  const bool good = S >= 0.1 ? (e < 0.0001 * S || e < S * data->error_bound) : (e < 0.00001 || e < 0.1 * data->error_bound);
  if (!good && !with_candidate) data->worst = co_sky_worst_root(data);
  return good;
}

KtStatus co_sky_reset_cut(KtLightSkyRenderData *data, KtLightContext *context, KtNat32 level) noexcept {
  KtStatus s = co_sky_eval_root_samples(data, context);
  for (KtSkyNode *root : data->roots) s |= co_sky_init_sampling(data, context, root, level);
  return s;
}

KtStatus KiLightSkySamplesInitialise(KtLightContext *context, KtLightContext **cell, KtLightSkyRenderData *data) noexcept {
  if (!context || !cell || !data || !data->roots[0]) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!context->no_normal && dot(data->up, context->normal) < kFacingDown) {
    *cell = nullptr;
    return KI_STATUS_OK;
  }
  if (KtStatus s = co_sky_reset_cut(data, context, data->min_level)) return s;
  KtStatus flags = 0;
  const KtNat32 code = co_sky_visibility(data, context, data->noise, &flags);
  if (code == kCodePartly) {
    if (data->adaptive) {
      KtFloat colour[3], vis, err;
      for (KtSkyNode *root : data->roots) co_skytree_up_from_leaves(root, colour, &vis, &err);
      if (!co_sky_good_enough(data, false)) {
        context->refinement = KI_LIGHT_CONTEXT_REFINE;
        context->sample = nullptr;
        return flags;
      }
    }
  } else if (code != kCodeVisible) {
    *cell = nullptr;
    return flags;
  }
  context->sample = co_sky_visible_samples(data);
  context->refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  return flags;
}

KtStatus KiLightSkyRefineSolution(KtLightContext *context, KtFloat, KtFloat, KtFloat, KtInt32, KtInt32 *more,
                                  void *) noexcept {
  if (more) *more = 0;
  if (!context || !context->light || !context->light->render_data) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *data = static_cast<KtLightSkyRenderData *>(context->light->render_data);
  const KtNat32 limit = data->max_level;
  while (KtSkyNode *leaf = co_sky_worst_leaf(data)) {
    KtNat32 split = 0;
    if (KtStatus s = co_sky_refine_qtree(data, context, leaf, &limit, &split)) return s;
    if (!split) co_sky_defunct_qtree(data, leaf);
    if (co_sky_good_enough(data, true)) break;
  }
  context->sample = co_sky_visible_samples(data);
  context->refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  return KI_STATUS_OK;
}
