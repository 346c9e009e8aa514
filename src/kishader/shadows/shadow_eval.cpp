/*
** The shadow factor of a map at a shading point: the point projected into
** the map for each kind, cube maps sampled across the edges of their
** faces (the neighbour table below), the penumbra of area lights from the
** nearest blocker, and light methods 7 (soft shadow) and 12 (the quick
** estimate that tells whether the exact test must follow), whose result
** a light context caches for its point.
**
** Runs on every shading thread at once; variants of a map are stack
** copies, so the map itself is never written.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/shadows/shadows_private.h"
#include "ki/status.h"

namespace {

// Face coordinates: u = 0.5 + u_sign * 0.5 * v[u_axis] / v[axis], w likewise.
struct FaceAxes {
  // The component divided by, then the two components that run across the face as u and w.
  int axis, u_axis, w_axis;
  KtDouble u_sign, w_sign;
};
// Indexed by the result of kv_si_primary_face: 0 and 1 are +x and -x, 2 and 3 the y pair, 4 and 5
// the z pair. The divisor keeps its sign, so the two faces of a pair need different signs here.
// For v = (2, 1, 0) face 0 gives u = 0.5 - 0.5 * 1 / 2 = 0.25 and w = 0.5. The ranges in
// kNeighbours hold for these orientations only, so the two tables must change together.
constexpr FaceAxes kFaceAxes[KI_SHADOW_MAP_FACES] = {
    {0, 1, 2, -1, -1}, {0, 1, 2, -1, 1}, {1, 0, 2, 1, -1}, {1, 0, 2, 1, 1}, {2, 1, 0, 1, -1}, {2, 1, 0, 1, 1},
};

// Ends of a neighbour's cell range, in terms of the primary face's filter
// rectangle x0..x1, y0..y1 and the resolution R: the part of the footprint
// beyond the shared edge, in the neighbour's own cells.
enum End : unsigned char {
  // When the footprint does not pass the edge in question, the conditional forms put both ends of
  // the range at 0 or both at R, so an edge that is not crossed yields a range of no width.
  Zero, Res, X0, X1, Y0, Y1,
  RPlusX0,   // R + x0 when x0 < 0, else R
  RPlusY0,
  X1MinusR,  // x1 - R when x1 > R, else 0
  Y1MinusR,
  RMinusX1, RMinusX0, RMinusY1, RMinusY0,
  NegX0,     // -x0 when x0 < 0, else 0
  NegY0,
  TwoRMinusX1,  // 2R - x1 when x1 > R, else R
  TwoRMinusY1,
};
// U sides are crossed by the columns of the footprint (x0, x1), W sides by its rows (y0, y1).
enum Side : unsigned char { ULow, UHigh, WLow, WHigh };
struct Neighbour {
  KtInt32 primary;
  Side side;
  KtInt32 face;
  // Columns c0..c1 and rows r0..r1 of the neighbour. Where its axis runs against the primary's,
  // the ends are mirrored and also swapped, so the range still ascends: with R = 512, x0 = 10 and
  // x1 = 14, RMinusX1..RMinusX0 is 498..502.
  End c0, c1, r0, r1;
};
// One entry for each of the four sides of each of the six faces, which lets omni_shadow use the
// result of neighbour() without a null test. As an example, leaving face 0 at ULow with R = 512
// and x0 = -3 lands on columns 509..512 of face 2, rows unchanged. Around faces 4 and 5 rows and
// columns can trade places: past ULow of face 4, the rows Y0..Y1 become columns of face 3.
constexpr Neighbour kNeighbours[24] = {
    {0, ULow, 2, RPlusX0, Res, Y0, Y1},           {0, UHigh, 3, Zero, X1MinusR, Y0, Y1},
    {0, WLow, 4, RMinusX1, RMinusX0, Zero, NegY0}, {0, WHigh, 5, X0, X1, Zero, Y1MinusR},
    {1, ULow, 3, RPlusX0, Res, Y0, Y1},           {1, UHigh, 2, Zero, X1MinusR, Y0, Y1},
    {1, WLow, 4, X0, X1, RPlusY0, Res},           {1, WHigh, 5, RMinusX1, RMinusX0, TwoRMinusY1, Res},
    {2, ULow, 1, RPlusX0, Res, Y0, Y1},           {2, UHigh, 0, Zero, X1MinusR, Y0, Y1},
    {2, WLow, 4, RPlusY0, Res, RMinusX1, RMinusX0}, {2, WHigh, 5, Zero, Y1MinusR, RMinusX1, RMinusX0},
    {3, ULow, 0, RPlusX0, Res, Y0, Y1},           {3, UHigh, 1, Zero, X1MinusR, Y0, Y1},
    {3, WLow, 4, Zero, NegY0, X0, X1},            {3, WHigh, 5, TwoRMinusY1, Res, X0, X1},
    {4, WLow, 0, RMinusX1, RMinusX0, Zero, NegY0}, {4, WHigh, 1, X0, X1, Zero, Y1MinusR},
    {4, ULow, 3, Y0, Y1, Zero, NegX0},            {4, UHigh, 2, RMinusY1, RMinusY0, Zero, X1MinusR},
    {5, WLow, 0, X0, X1, RPlusY0, Res},           {5, WHigh, 1, RMinusX1, RMinusX0, TwoRMinusY1, Res},
    {5, ULow, 2, RMinusY1, RMinusY0, RPlusX0, Res}, {5, UHigh, 3, Y0, Y1, TwoRMinusX1, Res},
};

// Turns one symbolic end into a cell number for the footprint f and resolution r. With r = 512 and
// x1 = 515, X1MinusR is 3 and TwoRMinusX1 is 509. The result may still lie outside 0..r, as Y0
// does for a footprint that hangs over a corner; sample_face clamps it.
KtInt32 end_value(End e, const KvSiShadowRect &f, KtInt32 r) noexcept {
  switch (e) {
    case Zero: return 0;
    case Res: return r;
    case X0: return f.x0;
    case X1: return f.x1;
    case Y0: return f.y0;
    case Y1: return f.y1;
    case RPlusX0: return f.x0 < 0 ? r + f.x0 : r;
    case RPlusY0: return f.y0 < 0 ? r + f.y0 : r;
    case X1MinusR: return f.x1 > r ? f.x1 - r : 0;
    case Y1MinusR: return f.y1 > r ? f.y1 - r : 0;
    case RMinusX1: return r - f.x1;
    case RMinusX0: return r - f.x0;
    case RMinusY1: return r - f.y1;
    case RMinusY0: return r - f.y0;
    case NegX0: return f.x0 < 0 ? -f.x0 : 0;
    case NegY0: return f.y0 < 0 ? -f.y0 : 0;
    case TwoRMinusX1: return f.x1 > r ? 2 * r - f.x1 : r;
    case TwoRMinusY1: return f.y1 > r ? 2 * r - f.y1 : r;
  }
  return 0;
}

// A linear search, so the order of the table's rows does not matter; null comes back only for a
// face outside 0..5.
const Neighbour *neighbour(KtInt32 primary, Side side) noexcept {
  for (const Neighbour &n : kNeighbours)
    if (n.primary == primary && n.side == side) return &n;
  return nullptr;
}

KtDouble dot3(const KtDouble a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length2(const KtDouble v[3]) noexcept { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// One face of a cube map: the occluded and counted samples of v's
// footprint restricted to the cells of rect (clamped to the face).
void sample_face(const KtShadowMap &map, KtInt32 face, const KtDouble v[3], KvSiShadowRect rect, KtDouble depth,
                 KtInt32 *occluded, KtInt32 *total) noexcept {
  *occluded = *total = 0;
  // The projection divides by this component. A neighbour whose axis is perpendicular to v cannot
  // be projected onto, and it adds no samples because both counts are already zero.
  if (std::fabs(v[kFaceAxes[face].axis]) < 1e-10) return;
  KtFloat u = 0, w = 0;
  si_get_shadow_uv(face, v, &u, &w);
  const KtInt32 r = map.resolution;
  // rect is a copy, so clamping leaves the caller's footprint whole for the neighbour ranges.
  // Cells beyond a corner of the cube are dropped here on each face.
  rect.x0 = std::clamp(rect.x0, 0, r), rect.x1 = std::clamp(rect.x1, 0, r);
  rect.y0 = std::clamp(rect.y0, 0, r), rect.y1 = std::clamp(rect.y1, 0, r);
  si_sample_shadow_region(rect, u, w, depth, &map, &map.regions[face], occluded, total);
}

KtFloat omni_shadow(const KtShadowMap &source, const KtFloat l[3], const KtFloat n[3], KtFloat d) noexcept {
  // The flag is set on a stack copy, since other threads read the same source map.
  KtShadowMap map = source;
  map.sampling_flags |= KI_SHADOW_SAMPLE_ON_MAP_ONLY;
  const KtDouble b = map.bias;
  // l points from the shading point to the light, so -d * l runs from the light to the point. The
  // shift along the normal grows with the distance: d = 4 and b = 0.01 move the point by 0.04.
  const KtDouble v[3] = {-d * l[0] + d * b * n[0], -d * l[1] + d * b * n[1], -d * l[2] + d * b * n[2]};
  // A squared distance from the light, which is the same whichever face v is projected on, so this
  // one value serves the primary face and its neighbours.
  const KtDouble depth = length2(v) * map.squared_tolerance_factor;
  KtFloat u, w;
  const KtInt32 primary = kv_si_shadow_face_uv(v, &u, &w);
  const KvSiShadowRect rect = si_get_shadow_region(u, w, &map);
  KtInt32 occluded, total, o, t;
  sample_face(map, primary, v, rect, depth, &occluded, &total);
  if (!rect.inside) {
    const KtInt32 r = map.resolution;
    // Only the u side and the w side nearer to the point are tried. That choice also fixes the
    // sign of the neighbour's divisor: on face 0, u below 0.5 means y is positive, and face 2 is
    // then the right half of the y axis. At y = 0 exactly, sample_face skips the neighbour.
    for (Side side : {u <= 0.5f ? ULow : UHigh, w <= 0.5f ? WLow : WHigh}) {
      const Neighbour *e = neighbour(primary, side);
      KvSiShadowRect across{end_value(e->c0, rect, r), end_value(e->c1, rect, r), end_value(e->r0, rect, r),
                            end_value(e->r1, rect, r), false};
      sample_face(map, e->face, v, across, depth, &o, &t);
      // Counts are added before the division, so faces weigh by their samples: 2 of 8 occluded on
      // one and 1 of 4 on the other give 1 - 3 / 12 = 0.75.
      occluded += o, total += t;
    }
  }
  // With no sample counted the point is taken as lit, which also avoids a division by zero.
  return total < 1 ? 1.0f : KtFloat(1.0 - KtDouble(occluded) / total);
}

KtFloat area_shadow(const KtShadowMap &source, const KtFloat point[3], const KtFloat n[3]) noexcept {
  KtShadowMap map = source;
  map.sampling_flags |= KI_SHADOW_SAMPLE_ON_MAP_ONLY;
  const KtDouble p[3] = {KtDouble(point[0]) - map.centre[0], KtDouble(point[1]) - map.centre[1],
                         KtDouble(point[2]) - map.centre[2]};
  // The bias scales with the sum of the absolute components, which needs no square root and is
  // never less than the true distance.
  const KtDouble offset = (std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2])) * map.bias;
  const KtDouble v[3] = {p[0] + offset * n[0], p[1] + offset * n[1], p[2] + offset * n[2]};
  const KtDouble distance = std::sqrt(length2(v));
  KtFloat u, w;
  const KtInt32 face = kv_si_shadow_face_uv(v, &u, &w);
  const KiShadowMapRegion &region = map.regions[face];
  const KtDouble depth = length2(v) * map.squared_tolerance_factor;
  // The radius of a disc with the emitter's area, or of a sphere (surface 4 pi r squared) when the
  // emitter expanded to several primitives. An area of 12.566 gives 2 for a single primitive and 1
  // otherwise. An area of 0, which KiLightAreaShadowMapCreate stores when it cannot measure, gives
  // 0 and takes the branch below.
  const KtDouble radius = std::sqrt(map.area / M_PI * (map.single_primitive ? 1.0 : 0.25));
  // An emitter without extent is a point light: the map's own footprint.
  if (!(radius > 0) || !std::isfinite(radius)) return KiLightSampleShadow(u, w, depth, &map, &region);
  KtDouble found = 0;
  // The search takes and returns squared distances, hence the square root on found. No blocker
  // means fully lit.
  if (!KiLightGetShadowDistance(u, w, 0.1, &map, &region, length2(v), &found)) return 1.0f;
  const KtDouble blocker = KtFloat(std::sqrt(found));
  if (!(blocker > 1e-6)) return 0.0f;  // a blocker at the light covers it
  // With radius 1 and distance 4 the limit is 4 / 5 = 0.8, so a blocker found at 0.7 from the
  // centre counts as lit.
  if (blocker < radius && blocker < radius * distance / (radius + distance)) return 1.0f;
  const KtDouble c = std::fabs(v[kFaceAxes[face].axis]) / distance;  // the face's axis points along v
  // Similar triangles give the emitter's radius as seen from the point through the blocker's
  // plane, and 2 * blocker * c is the width of a cube face at that depth. Distance 4, blocker 2,
  // radius 1 and c = 1 give 0.5 / 4 * 256 = 32.
  const KtDouble width = ((distance - blocker) * radius / distance) / (2.0 * blocker * c) * 256.0;
  // A blocker beyond the point makes the width negative and ends here as well.
  if (!(width > 0.1)) return 1.0f;  // NaN too
  // The cap keeps the conversion to KtFloat in range when the blocker is very close. Only the copy
  // is resampled, and the last comparison reads its tolerance from source, which this call cannot
  // alter.
  KiLightShadowMapSetSampling(&map, map.bias, map.samples, KtFloat(std::min(width * map.size_factor, 1e30)),
                              1.0f - source.tolerance_factor);
  return KiLightSampleShadow(u, w, length2(v) * source.squared_tolerance_factor, &map, &region);
}

// Null covers no light, no map and a map marked stale, so callers treat all three as having no
// map.
KtShadowMap *valid_map(const KtGenericLight *light) noexcept {
  auto *map = static_cast<KtShadowMap *>(light ? light->shadow_map : nullptr);
  return map && map->valid ? map : nullptr;
}

}  // namespace

KtInt32 kv_si_primary_face(const KtDouble v[3]) noexcept {
  // Ties go to x, then to y: (1, -1, 0) is face 0. A zero vector ends on face 1, because 0 > 0
  // fails.
  const KtDouble ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
  if (ax >= ay && ax >= az) return v[0] > 0 ? 0 : 1;
  if (ay > ax && ay >= az) return v[1] > 0 ? 2 : 3;
  return v[2] > 0 ? 4 : 5;
}

KtInt32 kv_si_shadow_face_uv(const KtDouble v[3], KtFloat *u, KtFloat *w) noexcept {
  // On its primary face neither cross component exceeds the divisor, so for a nonzero v both u and
  // w fall in 0..1.
  const KtInt32 face = kv_si_primary_face(v);
  si_get_shadow_uv(face, v, u, w);
  return face;
}

KtStatus si_get_shadow_uv(KtInt32 face, const KtDouble v[3], KtFloat *u, KtFloat *w) noexcept {
  // A bad face leaves u and w untouched. For a face that is not the primary one, the results may
  // lie outside 0..1, and the caller must make sure that the divisor is not zero.
  if (face < 0 || face >= KI_SHADOW_MAP_FACES) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const FaceAxes &f = kFaceAxes[face];
  *u = KtFloat(0.5 + f.u_sign * 0.5 * v[f.u_axis] / v[f.axis]);
  *w = KtFloat(0.5 + f.w_sign * 0.5 * v[f.w_axis] / v[f.axis]);
  return KI_STATUS_OK;
}

extern "C" {

KtStatus KiLightPointToPointSoftShadow(const KtShadowMap *map, const KtFloat point[3], const KtFloat direction[3],
                                       const KtFloat normal[3], KtFloat distance, KtFloat *factor) noexcept {
  if (!map || !point || !direction || !normal || !factor) return KI_STATUS_BAD_ARGUMENT;
  // Region 0 stands for the whole map; freed or never filled depths mean no shadow.
  if (!map->regions[0].depths) {
    *factor = 1.0f;
    return KI_STATUS_OK;
  }
  const KtDouble d = distance, b = map->bias;
  switch (map->kind) {
    case KI_SHADOW_MAP_SPOT: {
      const KtDouble v[3] = {-d * direction[0] + d * b * normal[0], -d * direction[1] + d * b * normal[1],
                             -d * direction[2] + d * b * normal[2]};
      // The perspective divide: offsets along right and down are scaled by the depth along the
      // view direction, and 0.5 moves the origin to the middle of the map.
      const KtDouble q = 1.0 / dot3(v, map->view_direction);
      *factor = KiLightSampleShadow(dot3(v, map->right) * q + 0.5, dot3(v, map->down) * q + 0.5,
                                    length2(v) * map->squared_tolerance_factor, map, &map->regions[0]);
      return KI_STATUS_OK;
    }
    case KI_SHADOW_MAP_PARALLEL:
    case KI_SHADOW_MAP_ORTHOGRAPHIC: {
      // Parallel rays have no distance to scale the bias by, so the map's width does it: width 10
      // and bias 0.001 shift the point by 0.01. The depth compared below is linear along the view
      // direction, from the near distance, and so takes the plain tolerance factor, not the
      // squared one.
      const KtDouble k = KtDouble(map->ortho_width) * b;
      const KtDouble p[3] = {point[0] - map->centre[0] + k * normal[0], point[1] - map->centre[1] + k * normal[1],
                             point[2] - map->centre[2] + k * normal[2]};
      *factor = KiLightSampleShadow(dot3(p, map->right) * map->inverse_ortho_width + 0.5,
                                    dot3(p, map->down) * map->inverse_ortho_width + 0.5,
                                    (dot3(p, map->view_direction) - map->near_distance) * map->tolerance_factor, map,
                                    &map->regions[0]);
      return KI_STATUS_OK;
    }
    case KI_SHADOW_MAP_OMNI: *factor = omni_shadow(*map, direction, normal, distance); return KI_STATUS_OK;
    case KI_SHADOW_MAP_AREA: *factor = area_shadow(*map, point, normal); return KI_STATUS_OK;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtStatus KiLightEvaluateSoftShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                   KtInt32 *visible) noexcept {
  if (!light || !context || !sample || !visible) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  KtFloat factor = 1.0f;
  if (const KtShadowMap *map = valid_map(light)) {
    // The cache is shared with KiLightApproximateHardShadow: whichever of the two runs first for a
    // context fixes the factor that both return until shadow_cache is cleared.
    if (context->shadow_cache) {
      factor = context->shadow_factor;
    } else {
      status = KiLightPointToPointSoftShadow(map, context->point, sample->direction, context->normal,
                                             sample->distance, &factor);
      context->shadow_cache = 1;
      context->shadow_factor = factor;
    }
  }
  sample->visibility = factor;
  *visible = factor > 0 ? 1 : 0;
  return status;
}

KtStatus KiLightApproximateHardShadow(KtGenericLight *light, KtLightContext *context, KtLightSample *sample,
                                      KtInt32 *visible, KtInt32 *state) noexcept {
  if (!light || !context || !sample || !visible || !state) return KI_STATUS_BAD_ARGUMENT;
  const KtShadowMap *map = valid_map(light);
  KtStatus status = KI_STATUS_OK;
  KtFloat factor = 1.0f;
  if (!map) {
    *state = 3;
  } else if (context->shadow_cache) {
    *state = context->shadow_cache;
    factor = context->shadow_factor;
  } else {
    // The estimate changes its sampling on a copy: at least 2 samples, a size factor of at least
    // 1.5 and a last argument of at most 0.05. A tolerance factor of 0.9 gives 0.05, one of 0.98
    // gives 0.02.
    KtShadowMap copy = *map;
    status |= KiLightShadowMapSetSampling(&copy, 0.001f, std::max(map->samples, 2), std::max(1.5f, map->size_factor),
                                          std::min(0.05f, 1.0f - map->tolerance_factor));
    status |= KiLightPointToPointSoftShadow(&copy, context->point, sample->direction, context->normal,
                                            sample->distance, &factor);
    if (context->transparent_mode & 0x1u) {
      // With bit 0 set, only a factor of exactly 1 gives state 1. An exact 0 goes on to state 2,
      // and 0.4 keeps its value with state 3.
      if (factor == 1.0f) *state = 1;
      else if (factor < 0.01f) factor = 0, *state = 2;
      else *state = 3;
    } else {
      // Without the bit an exact 0 is as final as an exact 1, and both give state 1.
      if (factor == 0.0f || factor == 1.0f) *state = 1;
      else if (factor < 0.01f || factor > 0.99f) factor = 0, *state = 2;
      else *state = 3;
    }
    // The state is 1, 2 or 3, never 0, so it also serves as the flag that the cache is filled.
    context->shadow_cache = *state;
    context->shadow_factor = factor;
  }
  sample->visibility = factor;
  *visible = factor > 0 ? 1 : 0;
  return status;
}

}  // extern "C"
