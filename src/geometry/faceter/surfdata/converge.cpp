/*
** Convergence tests: the subdivision code of one quad of the tree under
** subdivision, from the useable refinement and the quad's corners. The
** cheap and view-dependent tests decide first: levels, failure and
** interrupt, the level limits, the view class of the quad's grown box,
** flatness on screen (with a quarter-point retest of a single failing
** edge), minimum pixel area, surface deviation, minimum facet size,
** normal deviation, aspect ratio, then the sampled confirmation.
**
** Runs on the thread subdividing, reading that context's record; the
** projected chord mid-points of the last tested edges live there too.
*/
#include <algorithm>
#include <cmath>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/matrix.h"
#include "ki/transform_calls.h"

namespace {

// Applied at both ends in quad_box, this makes a range 2.2 times as wide: [0, 10] becomes [-6,
// 16].
constexpr KtDouble kGrow = 1.6;
// Stands for a deviation or distance that can't be measured on screen. As a deviation it fails the
// tolerance test, and as an edge length it keeps the quad from counting as small.
constexpr KtDouble kFar = 1e20;
// Slot after the four edges in chord_mid. Both diagonals write it, so they never disturb the edge
// points that the quarter-point retest reads.
constexpr int kDiagonal = 4;

KtDouble t2() noexcept { return kv_fa_get_precision_tols()->tol[1].load(std::memory_order_relaxed); }
KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble dist2(const KtDouble a[3], const KtDouble b[3]) noexcept {
  const KtDouble d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return dot(d, d);
}

using Corners = KtSurfaceVertex *const[4];

// The test's running state: code byte and failed edge tests.
struct Tally {
  // Bit e stands for edge e, from corner e to corner (e + 1) % 4. Edges 0 and 2 run along u (mask
  // 0x5), edges 1 and 3 along v (mask 0xA).
  KtNat8 code = 0;
  // Counts calls of fail, not distinct bits, and carries over from one criterion to the next
  // together with the code.
  int failed = 0;
  void fail(int edge) noexcept {
    code |= KtNat8(1u << edge);
    ++failed;
  }
};

// The surface point at (u, v) in the faceting space.
void point_at(KtSurfaceData *sd, KtDouble u, KtDouble v, KtDouble p[3]) noexcept {
  KtSurface *s = sd->surface;
  const KtDouble uv[2] = {u, v};
  if (s->flags & KI_SURFACE_HAS_POINT) s->ops->point(s, uv, p);
  else {
    // Without a point evaluator the first-derivative one is used for its point, and du and dv are
    // dropped.
    KtDouble du[3], dv[3];
    s->ops->derivs1(s, uv, p, du, dv);
  }
  if (KtTransform t = sd->root->transform)
    if (auto map = KvCallFetch<kv_transform_call::DoublePoint>()) {
      // The mapped point goes to a temporary first, so the call-back never reads and writes the
      // same array.
      KtDouble q[3];
      map(q, p, t);
      std::copy(q, q + 3, p);
    }
}

KtDouble near_limit(const KtFacetView *view) noexcept { return view ? view->near_limit : 0; }

// Projects the true surface point at (u, v) into out and measures it against the given chord
// point. Component 3 of both must lie beyond the near limit, otherwise the offset has no meaning
// and kFar is returned. With a view, out is filled even then; without one it is left untouched.
KtDouble calculate_projected_deviation(KtSurfaceData *sd, KtDouble u, KtDouble v, const KtFloat chord[4],
                                       KtFloat out[4]) noexcept {
  const KtFacetView *view = kv_fa_sd_view(sd);
  if (!view) return kFar;
  KtDouble p[3];
  point_at(sd, u, v, p);
  KvFacetViewProjectPoint(view, p, out);
  const KtDouble n = near_limit(view);
  return n < chord[3] && n < out[3] ? KvCalculateOffset(view, chord, out) : kFar;
}

KtDouble get_chord_deviation(KtSurfaceData *sd, const KtSurfaceVertex *a, const KtSurfaceVertex *b, int i) noexcept {
  KtFloat chord[4];
  // The average is taken over the homogeneous coordinates, before any division by component 3, so
  // it stands for the middle of the chord in space rather than the middle of its screen image.
  for (int k = 0; k < 4; ++k) chord[k] = 0.5f * (a->projected[k] + b->projected[k]);
  // What is kept here is the projected surface point at the middle parameter, not the middle of
  // the chord. The single-edge retest in check_convergence uses it as the end of two shorter
  // chords.
  KtFloat *stored = KvFacetGetContext()->surface.chord_mid[i];
  return calculate_projected_deviation(sd, 0.5 * (a->u + b->u), 0.5 * (a->v + b->v), chord, stored);
}

// Squared distance from the surface point at the middle parameter to the line through a and b, so
// the tolerance is measured against a square. With a = (0,0,0), b = (4,0,0) and the point (2,1,0):
// dd = 16, ee = 5, de = 8, giving 5 - 64/16 = 1.
KtDouble get_surface_deviation(KtSurfaceData *sd, const KtSurfaceVertex *a, const KtSurfaceVertex *b, int) noexcept {
  KtDouble p[3];
  point_at(sd, 0.5 * (a->u + b->u), 0.5 * (a->v + b->v), p);
  const KtDouble d[3] = {b->point[0] - a->point[0], b->point[1] - a->point[1], b->point[2] - a->point[2]};
  const KtDouble e[3] = {p[0] - a->point[0], p[1] - a->point[1], p[2] - a->point[2]};
  const KtDouble dd = dot(d, d), ee = dot(e, e);
  // The corners practically coincide and give no line direction; the squared distance to a is
  // used, which also avoids dividing by a vanishing dd.
  if (dd < t2()) return ee;
  const KtDouble de = dot(d, e);
  return ee - de * de / dd;
}

using Deviation = KtDouble (*)(KtSurfaceData *, const KtSurfaceVertex *, const KtSurfaceVertex *, int) noexcept;

// The class bits of the corners are or-ed together: 1 and 2 on different corners make 3, and a
// single corner of class 3 is enough by itself. A class is computed just for corners that carry
// none.
bool quad_is_at_silhouette(KtFacetView *view, Corners c) noexcept {
  if (!view) return false;
  KtNat32 seen = 0;
  for (int i = 0; i < 4; ++i) {
    const KtNat32 v = c[i]->flags & KV_FA_VERTEX_VISIBILITY;
    seen |= v ? v : KtNat32(KvSurfaceVertexCalcVisibility(view, c[i]));
    if ((seen & 3u) == 3u) return true;
  }
  return false;
}

// 1 when the diagonals decided a split in four.
bool check_deviation(KtSurfaceData *sd, Corners c, bool silhouette, KtDouble tolerance, Deviation f,
                     Tally &t) noexcept {
  const KtNat32 sf = sd->surface->flags;
  const bool linear_u = sf & KI_SURF_FLAG_U_LINEAR, linear_v = sf & KI_SURF_FLAG_V_LINEAR;
  // The diagonals see bulges that the edges miss, so they are tried where the edges alone give too
  // little evidence.
  const auto diagonals = [&] {
    return f(sd, c[0], c[2], kDiagonal) >= tolerance || f(sd, c[1], c[3], kDiagonal) >= tolerance;
  };
  if (!linear_v) {
    if (f(sd, c[1], c[2], 1) >= tolerance) t.fail(1);
    if (f(sd, c[0], c[3], 3) >= tolerance) t.fail(3);
  }
  // Edges 0 and 2 are straight here and need no measuring. If v is linear too but the surface
  // isn't planar, it is twisted: on z = uv over the unit square each edge is straight, yet the
  // middle of diagonal 0-2 has z = 0.25 on the surface and 0.5 on the chord.
  if (linear_u) {
    if ((sf & (KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR)) == KI_SURF_FLAG_V_LINEAR && diagonals()) {
      t.code = KV_QUAD_SPLIT_4;
      return true;
    }
    return false;
  }
  if (f(sd, c[0], c[1], 0) >= tolerance) t.fail(0);
  if (f(sd, c[3], c[2], 2) >= tolerance) t.fail(2);
  // Two or more failed edges already force refinement, so the diagonals are measured only while at
  // most one has failed.
  if (silhouette && !linear_v && t.code <= KV_QUAD_LEAF && t.failed < 2 &&
      quad_is_at_silhouette(kv_fa_sd_view(sd), c) && diagonals()) {
    t.code = KV_QUAD_SPLIT_4;
    return true;
  }
  return false;
}

// Edges in the order 0, 2, 3, 1; pairs shorter than t2 never fail.
void check_angles(const KtDouble *const pairs[4][2], KtDouble tolerance, bool unit, Tally &t) noexcept {
  for (int e : {0, 2, 3, 1}) {
    if (t.code & (1u << e)) continue;
    const KtDouble *x = pairs[e][0], *y = pairs[e][1];
    // For unit vectors the dot product is the cosine itself. The tolerance is thus 1 minus the
    // cosine of the allowed angle: at 0.01, normals 10 degrees apart fail (0.0152) and 5 degrees
    // apart pass (0.0038).
    const KtDouble l = unit ? 1.0 : std::sqrt(dot(x, x) * dot(y, y));
    if (l > t2() && std::fabs(dot(x, y) / l - 1) >= tolerance) t.fail(e);
  }
}

// Pairs the tangents that run along each edge, du for edges 0 and 2, dv for 3 and 1, at its two
// ends. The pairs point into the caller's arrays, which must outlive them.
void derivative_pairs(KtDouble (*du)[3], KtDouble (*dv)[3], const KtDouble *pairs[4][2]) noexcept {
  pairs[0][0] = du[0], pairs[0][1] = du[1];
  pairs[2][0] = du[3], pairs[2][1] = du[2];
  pairs[3][0] = dv[0], pairs[3][1] = dv[3];
  pairs[1][0] = dv[1], pairs[1][1] = dv[2];
}

// The quad's box grown by 1.6 about each axis' range, from the surface's
// bounds where it gives them, else from corners and samples.
void quad_box(KtSurfaceData *sd, Corners c, KtFloat box[6]) noexcept {
  KtSurface *s = sd->surface;
  if ((s->flags & KI_SURFACE_HAS_BOUNDS) && s->ops->bound) {
    const KtDouble uv[4] = {c[0]->u, c[2]->u, c[0]->v, c[2]->v};
    KtBounds b{};
    if (s->ops->bound(s, uv, &b) == KI_STATUS_OK) {
      KtTransform t = sd->root->transform;
      auto map = KvCallFetch<kv_transform_call::Bounds>();
      // Bounds from the surface are used as they come, without growth; only the sampled box below
      // is grown. If the bounds can't be had or can't be transformed, control falls through to
      // sampling.
      if (!t) {
        std::copy(b.v, b.v + 6, box);
        return;
      }
      if (map && map(box, b.v, t) == KI_STATUS_OK) return;
    }
  }
  KtDouble samples[16][3];
  const KtInt32 n = KvCalcSamplePoints(sd, c, samples);
  // An inverted box, so that the first point taken sets both ends of each range.
  for (int k = 0; k < 3; ++k) box[2 * k] = 3e38f, box[2 * k + 1] = -3e38f;
  const auto take = [&](const KtDouble p[3]) {
    for (int k = 0; k < 3; ++k) {
      box[2 * k] = std::min(box[2 * k], KtFloat(p[k]));
      box[2 * k + 1] = std::max(box[2 * k + 1], KtFloat(p[k]));
    }
  };
  for (int i = 0; i < 4; ++i) take(c[i]->point);
  for (KtInt32 i = 0; i < n; ++i) take(samples[i]);
  const KtDouble less = 1 - kGrow;  // in double, as the growth rule asks
  for (int k = 0; k < 3; ++k) {
    // Both old ends are read before either is overwritten, since each new end depends on both. A
    // range of zero width stays as it is.
    const KtDouble a = box[2 * k], b = box[2 * k + 1];
    box[2 * k] = KtFloat(kGrow * a + less * b);
    box[2 * k + 1] = KtFloat(less * a + kGrow * b);
  }
}

bool in_front(const KtFacetView *view, const KtSurfaceVertex *v) noexcept { return v->projected[3] > near_limit(view); }

// The corner normals (and, for the derivative retest, derivatives) as pairs per edge.
void normal_pairs(Corners c, const KtDouble *pairs[4][2]) noexcept {
  // Edges 2 and 3 are walked the other way than in derivative_pairs, which doesn't matter because
  // the dot product is symmetric.
  for (int e = 0; e < 4; ++e) pairs[e][0] = c[e]->normal, pairs[e][1] = c[(e + 1) % 4]->normal;
}

}  // namespace

// Adds the other direction to a one-way split when the quad is too long that way. With r = 4, u
// edges of length 1 and v edges of length 5, a code splitting u (0x5) gets the v split as well, as
// 5 > 4.
KtNat8 check_aspect_ratio(KtSurfaceData *sd, KtSurfaceVertex *const c[4], KtNat8 code, KtDouble r) noexcept {
  const KtDouble floor = sd && sd->root && sd->root->aspect_floor > 0 ? sd->root->aspect_floor : 1e-4;
  const auto len = [](const KtSurfaceVertex *a, const KtSurfaceVertex *b) {
    const KtDouble d = dist2(a->point, b->point);
    return d < t2() ? 0.0 : KiSqrtFast(d);
  };
  // The longer of two opposite edges counts, so a quad with one side collapsed to a point is still
  // measured by the other.
  const KtDouble a = std::max(len(c[0], c[1]), len(c[3], c[2]));
  const KtDouble b = std::max(len(c[0], c[3]), len(c[1], c[2]));
  // A direction shorter than the floor isn't worth cutting, so the other one is split. This
  // happens whatever bits the code already holds, and u is looked at first.
  if (a < floor) return KtNat8(code | KV_QUAD_SPLIT_V);
  if (b < floor) return KtNat8(code | KV_QUAD_SPLIT_U);
  if (code & 0x5u) return b > r * a ? KtNat8(code | KV_QUAD_SPLIT_V) : code;
  if (code & 0xAu) return a > r * b ? KtNat8(code | KV_QUAD_SPLIT_U) : code;
  return code;
}

// Runs the tests in a fixed order, each able to end the decision. Edge failures collect in one
// tally, so later tests build on earlier ones. The root's refinement and all four corners must be
// non-null. Bits 0 to 3 of the result name the edges to split.
KtNat8 check_convergence(KtQuad *quad, KtSurfaceData *sd, KtSurfaceVertex *const c[4]) noexcept {
  KtSurfaceData *R = sd->root;
  const KtUseableFacetRefinement *F = R->refinement;
  const KtNat32 flags = F->r.flags, sf = sd->surface->flags;
  const auto aspect = [&](KtNat32 code) {
    if (!(flags & KV_FA_IN_USE_ASPECT_RATIO)) return KtNat8(code);
    return check_aspect_ratio(sd, c, KtNat8(code), F->r.aspect_ratio);
  };
  // Worked out afresh for each quad, because the aspect ratio depends on its corners.
  const KtNat8 default_code = aspect(R->default_code);
  const bool closed_u = sf & KI_SURF_FLAG_U_CLOSED, closed_v = sf & KI_SURF_FLAG_V_CLOSED;

  // 1. Levels; the root quad seen for the first time.
  const KtInt32 lu = KvCurrentQuadLongitudinalLevel(quad), lv = KvCurrentQuadLatitudinalLevel(quad);
  R->level[0] = KtNat16(lu), R->level[1] = KtNat16(lv);
  if (lu > R->deepest_level[0] || lv > R->deepest_level[1]) {
    R->deepest_level[0] = KtInt16(std::max<KtInt32>(R->deepest_level[0], lu));
    R->deepest_level[1] = KtInt16(std::max<KtInt32>(R->deepest_level[1], lv));
    // Both can be 0 here only if this very quad raised them from a negative start, which makes it
    // the first visit of the root.
    if (R->deepest_level[0] == 0 && R->deepest_level[1] == 0) {
      // Over a full turn in u, corners 0 and 1 coincide and their normals agree, so a comparison
      // of edge ends would see no bending. A closed direction is therefore split before any such
      // test.
      if (closed_u && closed_v) return KV_QUAD_SPLIT_4;
      if (closed_u) return aspect(KV_QUAD_SPLIT_U);
      if (closed_v) return aspect(KV_QUAD_SPLIT_V);
      if (!KvRandomSurfaceConvergence(sd, c, flags)) return default_code;
    }
  }
  // 2. Failure and interruption.
  if (kv_fa_sd_stopped(R)) return KV_QUAD_FINAL;
  // 3, 4, 5. Level limits; nothing else to test.
  if (lu >= F->r.max_level || lv >= F->r.max_level) return KV_QUAD_LEAF;
  if (!(flags & 0xBFu)) return default_code;
  KtNat32 code = KV_QUAD_LEAF;
  // Adding 5 marks edges 0 and 2. With minimum levels 2 and 1, a quad at levels 1 and 1 is short
  // in u only and is split that way, however flat it is.
  if (lu < R->min_level[0]) code += 5;
  if (lv < R->min_level[1]) code |= KV_QUAD_SPLIT_V;
  if (code != KV_QUAD_LEAF) return code == KV_QUAD_SPLIT_4 ? KV_QUAD_SPLIT_4 : aspect(code);

  Tally t;
  // Selects the boundary tolerances in the tests below; a face with loops never uses them.
  const bool bdy = !kv_fa_sd_face_loops(sd) && KvBoundaryQuad(quad) && (flags & KV_FA_IN_USE_BDY_FACTOR);
  KtFacetView *view = kv_fa_sd_view(sd);
  // Exactly one failed edge keeps its bare bit, such as 0x04. Any other outcome gets 0x10: edges 0
  // and 2 give 0x15, no failure gives 0x10.
  const auto final_code = [&] {
    if (!(t.code <= KV_QUAD_LEAF && t.failed == 1)) t.code |= 0x10u;
    return t.code;
  };
  const auto confirm = [&](KtNat8 result) {  // 15. the sampled confirmation
    // Sampling is limited to coarse levels, where a feature can still hide between the corners. A
    // result of 0 and a split carrying 0x10 pass unsampled.
    const KtNat8 level = R->facet_data.sampling[0][1];
    if (lu <= level && lv <= level && result != 0 && (result == KV_QUAD_LEAF || !(result & 0x10u)) &&
        !KvRandomSurfaceConvergence(sd, c, flags))
      return default_code;
    return result;
  };
  // Mode 1 skips the box and keeps the screen tests, mode 2 drops the screen tests, mode 0 acts on
  // both outside and partly visible boxes, and mode 3 acts on outside ones only.
  const KtNat32 view_mode = (sd->flags >> KV_FA_SD_VIEW_SHIFT) & 0x3u;
  bool screen = (flags & (KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SIL_TOL | KV_FA_IN_USE_MIN_PIXEL_AREA)) && view;

  // 7. View class of the quad's box.
  if (screen && view_mode != 1) {
    KtFloat box[6];
    quad_box(sd, c, box);
    const KtInt32 cls = KvClassifyBound(view, box);
    const bool independent = flags & KV_FA_VIEW_INDEPENDENT;
    if (view_mode == 2) {
      screen = false;
    } else if (cls == KtInt32(KV_FA_VIEW_OUTSIDE)) {
      // A view-independent mesh must not depend on what is visible, so only the screen tests are
      // dropped and the tests from 10 on still decide.
      if (independent) {
        screen = false;
      } else {
        const bool linear_u = sf & KI_SURF_FLAG_U_LINEAR, linear_v = sf & KI_SURF_FLAG_V_LINEAR;
        KtNat8 r;
        // A surface flagged as giving bounds ends at once. Otherwise the box may rest on samples,
        // so each direction must be linear or past its minimum level: with a minimum of 2, a
        // curved quad at level 2 gets the leaf code and one at level 3 gets 0.
        if (sd->surface->flags & KI_SURFACE_HAS_BOUNDS) r = 0;
        else if ((lu > R->min_level[0] || linear_u) && (lv > R->min_level[1] || linear_v)) r = 0;
        else if (lu < R->min_level[0] || lv < R->min_level[1]) r = default_code;
        else r = KV_QUAD_LEAF;
        return confirm(r);
      }
    } else if (cls == KtInt32(KV_FA_VIEW_PARTLY) && view_mode == 0) {
      if (independent) {
        screen = false;
      } else {
        // Each entry holds the two edges meeting at that corner. Exclusive-or cancels an edge with
        // both ends behind the near limit and keeps those crossing it: corners 0 and 1 behind give
        // 0x9 ^ 0x3 = 0xA, edges 1 and 3.
        static constexpr KtNat8 kCornerEdges[4] = {0x9, 0x3, 0x6, 0xC};
        KtNat8 r = 0;
        for (int i = 0; i < 4; ++i)
          if (!in_front(view, c[i])) r ^= kCornerEdges[i];
        if (r) {
          r |= 0x10u;
        } else {
          // No edge crosses, so the corners are all in front or all behind; the centre point
          // decides between a split in four and none.
          KtDouble p[3];
          KtFloat q[4];
          point_at(sd, 0.5 * (c[0]->u + c[2]->u), 0.5 * (c[0]->v + c[2]->v), p);
          KvFacetViewProjectPoint(view, p, q);
          r = q[3] > near_limit(view) ? KV_QUAD_SPLIT_4 : 0;
        }
        return confirm(r);
      }
    }
  }
  if (screen) {
    // 8. Flatness.
    if (flags & KV_FA_IN_USE_FLATNESS) {
      KtDouble tol;
      // At a silhouette its own tolerance replaces flatness, and on a boundary quad the smaller of
      // the two applies.
      if ((flags & KV_FA_IN_USE_SIL_TOL) && quad_is_at_silhouette(view, c))
        tol = bdy ? std::min(F->r.sil_tol, F->bdy_flatness) : F->r.sil_tol;
      else
        tol = bdy ? F->bdy_flatness : F->r.flatness;
      if (check_deviation(sd, c, !(sf & KI_SURF_FLAG_PLANAR), tol, get_chord_deviation, t)) return confirm(t.code);
      if (t.code == KV_QUAD_SPLIT_4 || t.failed == 4) return confirm(KtNat8(t.code | 0x10u));
      if (t.failed == 1 && t.code <= KV_QUAD_LEAF) {
        // Turns the single set bit (1, 2, 4 or 8) back into its edge index.
        const int e = t.code == 1 ? 0 : t.code == 2 ? 1 : t.code == 4 ? 2 : 3;
        const KtSurfaceVertex *a = c[e], *b = c[(e + 1) % 4];
        const KtDouble du = (b->u - a->u) / 4, dv = (b->v - a->v) / 4;
        // Filled by get_chord_deviation for this same edge just before. The edge is retested as
        // two chords meeting at that point, at 1/4 and 3/4 of its parameter range; if both are
        // within tolerance, one split of this edge is enough and the bare bit stays.
        const KtFloat *mid = KvFacetGetContext()->surface.chord_mid[e];
        KtFloat chord[4], out[4];
        for (int k = 0; k < 4; ++k) chord[k] = 0.5f * (a->projected[k] + mid[k]);
        bool close = calculate_projected_deviation(sd, a->u + du, a->v + dv, chord, out) < tol;
        if (close) {
          for (int k = 0; k < 4; ++k) chord[k] = 0.5f * (b->projected[k] + mid[k]);
          close = calculate_projected_deviation(sd, a->u + 3 * du, a->v + 3 * dv, chord, out) < tol;
        }
        if (!close) t.code |= 0x10u;
      }
    }
    // 9. Minimum pixel area.
    if (flags & KV_FA_IN_USE_MIN_PIXEL_AREA) {
      const auto d = [&](int i, int j) {
        // A corner not in front can't be divided by its component 3 meaningfully; kFar keeps such
        // an edge from passing as short.
        if (!in_front(view, c[i]) || !in_front(view, c[j])) return kFar;
        const KtDouble x = c[i]->projected[0] / c[i]->projected[3] - c[j]->projected[0] / c[j]->projected[3];
        const KtDouble y = c[i]->projected[1] / c[i]->projected[3] - c[j]->projected[1] / c[j]->projected[3];
        return x * x + y * y;
      };
      const KtDouble area = F->r.min_pixel_area;
      // Squared edge lengths are compared with the limit: at 4, two opposite edges of 1.5 (2.25)
      // end the tests. Edges that failed flatness stay in the code.
      if (std::max(d(0, 3), d(1, 2)) < area || std::max(d(0, 1), d(3, 2)) < area) return confirm(final_code());
    }
  }
  // 10. Surface deviation.
  if (flags & KV_FA_IN_USE_SURF_DEV) {
    const KtDouble tol = bdy ? F->bdy_surf_dev : F->r.surf_dev;
    if (check_deviation(sd, c, false, tol, get_surface_deviation, t)) return confirm(t.code);
  }
  // 11. Minimum facet size.
  if (flags & KV_FA_IN_USE_MIN_FACET_SIZE) {
    // Summed cross products of successive corners give twice the area vector; a unit square gives
    // (0, 0, 2) and so area 1.
    KtDouble s[3] = {0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      const KtDouble *a = c[i]->point, *b = c[(i + 1) % 4]->point;
      s[0] += a[1] * b[2] - a[2] * b[1], s[1] += a[2] * b[0] - a[0] * b[2], s[2] += a[0] * b[1] - a[1] * b[0];
    }
    const KtDouble area = 0.5 * std::sqrt(dot(s, s));
    // A nearly zero area isn't taken as small, since corners can coincide on a quad that still
    // bends. A small one becomes a leaf even if edges failed before.
    if (area >= t2() && area < F->r.min_facet_size) return confirm(KV_QUAD_LEAF);
  }
  // 12. Normal deviation.
  if (flags & KV_FA_IN_USE_NORM_DEV) {
    const KtDouble tol = bdy ? F->bdy_norm_dev : F->r.norm_dev;
    KtDouble du[4][3], dv[4][3];
    const KtDouble *pairs[4][2];
    // When set, the vertices already carry derivatives and the surface isn't evaluated again.
    const bool kept = R->facet_data.flags & KV_FA_NEEDS_DERIVATIVES;
    const auto derivatives = [&] {
      for (int i = 0; i < 4; ++i) {
        if (kept) {
          std::copy(c[i]->du, c[i]->du + 3, du[i]);
          std::copy(c[i]->dv, c[i]->dv + 3, dv[i]);
          continue;
        }
        KtSurface *s = sd->surface;
        const KtDouble uv[2] = {c[i]->u, c[i]->v};
        KtDouble p[3];
        s->ops->derivs1(s, uv, p, du[i], dv[i]);
        for (KtDouble *d : {du[i], dv[i]}) {
          // Vanishing derivatives, as at a pole, have no usable direction; zeroed, they make a
          // pair of length 0 that check_angles passes over.
          if (std::sqrt(dot(d, d)) < t2()) d[0] = d[1] = d[2] = 0;
          if (KtTransform tr = R->transform)
            if (auto map = KvCallFetch<kv_transform_call::DoubleVector>()) {
              KtDouble q[3];
              map(q, d, tr);
              std::copy(q, q + 3, d);
            }
        }
      }
      derivative_pairs(du, dv, pairs);
      check_angles(pairs, tol, false, t);
    };
    // A plane's normals are the same everywhere, so only the tangents can show uneven parameter
    // lines. Elsewhere the normals go first, and tangents are consulted only while fewer than two
    // edges have failed.
    if (sf & KI_SURF_FLAG_PLANAR) {
      derivatives();
    } else {
      normal_pairs(c, pairs);
      check_angles(pairs, tol, true, t);
      if (t.code <= KV_QUAD_LEAF && t.failed < 2 && (sd->surface->flags & KI_SURFACE_HAS_DERIVS1)) derivatives();
    }
  }
  // 13. Aspect ratio.
  if ((flags & KV_FA_IN_USE_ASPECT_RATIO) && (t.code | 0x10u) != KV_QUAD_LEAF && (t.code | 0x10u) != KV_QUAD_SPLIT_4)
    t.code = check_aspect_ratio(sd, c, t.code, F->r.aspect_ratio);
  return confirm(final_code());
}

// Adapts the test to the subdivision call-back, taking the surface from the calling thread's
// context. A missing context, surface, quad or corner ends subdivision here, which gives
// check_convergence its non-null corners.
KtNat8 converged_surface(KtQuad *quad, KtQuad *) noexcept {
  KtFacetContext *ctx = KvFacetGetContext();
  KtSurfaceData *sd = ctx ? ctx->surface.subdividing : nullptr;
  if (!sd || !quad) return KV_QUAD_FINAL;
  void *corners[4];
  KvGetQuadCorners(quad, corners);
  KtSurfaceVertex *c[4];
  for (int i = 0; i < 4; ++i)
    if (!(c[i] = static_cast<KtSurfaceVertex *>(corners[i]))) return KV_QUAD_FINAL;
  return check_convergence(quad, sd, c);
}
