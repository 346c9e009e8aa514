/*
** Tracing one ray query: clipped to the octree's grid, turned into SMART
** integer form, walked through the octree front to back (refining leaves
** as it goes) and tested against each leaf's polygon entries until the
** walk passes the voxel of the nearest accepted hit. An out-of-memory
** walk throws the octree away and rebuilds it once; a second failure sets
** the sticky status and every later query on the thread misses.
** A tree with an accelerator scene (accel/accel.cpp) answers its queries
** through it instead, every candidate going to the same exact test.
**
** The walk uses integer additions, subtractions and comparisons only; its
** cursor is 64-bit so that the doubling per level cannot overflow. Hit
** points are single precision, as the tie-break and edge rules expect.
** One thread's context; its octree may be the frame's, borrowed: the walk
** reads slots by acquire and leaves their changes to the octree's lock
** (octree.cpp). A borrower whose walk runs out of memory rebuilds an
** octree of its own; the lender, out of memory while it lends, fails.
*/
#include <atomic>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ki/diagnostics.h"
#include "ki/shading.h"
#include "render/raytrace/core/raycore_private.h"

namespace {

constexpr KtDouble kParallel = 1e-6;

void voxel_of_point(const KtTraceRay *ray, const KtFloat P[3]) noexcept {
  const KtRayTraceContext *c = ray->context;
  const KtDouble N = c->tree->grid;
  auto *exit = const_cast<int64_t *>(ray->exit);
  for (int a = 0; a < 3; ++a) {
    KtDouble f = (ray->flags >> a & 1) ? (c->tree->upper[a] - P[a]) * c->tree->inv_size[a] : (P[a] - c->tree->lower[a]) * c->tree->inv_size[a];
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    exit[a] = int64_t(c->tree->grid) - int64_t(std::trunc(N * f));
  }
}

// The backdrop polygons: tested only when the octree yields no hit.
void test_backdrop(KtTraceRay *ray) noexcept { kv_rt_test_backdrop(ray); }

// True when the step (its axes) has taken the walk past the exit (or the
// best hit's) voxel.
[[gnu::always_inline]] inline bool passed_exit(const KtTraceRay *ray, const KtSmartCursor &ch, int step) noexcept {
  return ((step & 1) && uint64_t(ch.X) < uint64_t(ray->exit[0])) ||
         ((step & 2) && uint64_t(ch.Y) < uint64_t(ray->exit[1])) ||
         ((step & 4) && uint64_t(ch.Z) < uint64_t(ray->exit[2]));
}

// A leaf the lazy processing would only test, through its current copies.
[[gnu::always_inline]] inline bool tested_as_copied(const KtRayTraceContext *c, const KvRtLeaf *leaf, int64_t size) noexcept {
  return kv_rt_leaf_settled(c, leaf, size) && leaf->copied && leaf->copied == leaf->count;
}

// The walk's steps between the children of one node. A step is chosen
// by the signs of p, q and r alone (the axes whose boundary the ray
// crosses first, ties crossing together), and p, q and r after it depend
// on nothing else but D: so the children a node's walk will visit can be
// foreseen from those three words before any is visited.
[[gnu::always_inline]] inline int step_of(int64_t p, int64_t q, int64_t r) noexcept {
  if (p > 0) return r < 0 ? 2 : r == 0 ? 3 : 1;
  if (p == 0) return q < 0 ? 1 : q == 0 ? 7 : 6;
  return q < 0 ? 1 : q == 0 ? 5 : 4;
}

[[gnu::always_inline]] inline void step_pqr(int step, int64_t Dx, int64_t Dy, int64_t Dz, int64_t &p, int64_t &q, int64_t &r) noexcept {
  switch (step) {
    case 2: r += Dx, p -= Dz; break;
    case 3: r = Dx - Dy, p -= Dz, q += Dz; break;
    case 1: q += Dz, r -= Dy; break;
    case 7: p = Dy - Dz, q = Dz - Dx, r = Dx - Dy; break;
    case 6: p = Dy - Dz, q -= Dx, r += Dx; break;
    case 5: q = Dz - Dx, r -= Dy, p += Dy; break;
    default: p += Dy, q -= Dx; break;  // 4
  }
}

// One level of the walk: the interior node it is in, the cursor of the
// child it visits (or last visited) and the octants (in the ray's frame)
// visited so far.
struct Level {
  KvRtInterior *node;
  KtSmartCursor ch;
  int flags;
};

// The cursor of the first child the walk visits in the node of cur (an
// interior node), and its octant flags; asks for the lines of the
// children the walk will visit until it leaves the node (at most four:
// each is a miss of its own, a leaf's first groups with its record).
[[gnu::always_inline]] inline void enter_node(const KtTraceRay *ray, const KtSmartCursor &cur, KvRtInterior *in, Level *level) noexcept {
  const int64_t Dx = ray->D[0], Dy = ray->D[1], Dz = ray->D[2];
  const int64_t h = cur.size >> 1;
  KtSmartCursor &ch = level->ch;
  ch.size = h;
  ch.e = cur.e;
  ch.a = cur.a * 2, ch.b = cur.b * 2, ch.c = cur.c * 2;
  ch.p = cur.p * 2, ch.q = cur.q * 2, ch.r = cur.r * 2;
  ch.X = cur.X, ch.Y = cur.Y, ch.Z = cur.Z;
  // The entry half per axis, without a branch to mispredict: near (all
  // ones) when 2 value - e > 0.
  const int64_t near_x = -int64_t(ch.a - ch.e > 0), near_y = -int64_t(ch.b - ch.e > 0),
                near_z = -int64_t(ch.c - ch.e > 0);
  ch.a -= ch.e & near_x, ch.q -= Dz & near_x, ch.r += Dy & near_x, ch.X -= h & ~near_x;
  ch.b -= ch.e & near_y, ch.r -= Dx & near_y, ch.p += Dz & near_y, ch.Y -= h & ~near_y;
  ch.c -= ch.e & near_z, ch.p -= Dy & near_z, ch.q += Dx & near_z, ch.Z -= h & ~near_z;
  int flags = int((1 & ~near_x) | (2 & ~near_y) | (4 & ~near_z));
  level->node = in;
  level->flags = flags;
  ch.slot = &in->child[flags ^ ray->flags];
  int64_t p = ch.p, q = ch.q, r = ch.r;
  for (int k = 0;; ++k) {  // the first and up to three more
    const auto *next = reinterpret_cast<const char *>(kv_rt_load(in->child[flags ^ ray->flags]));
    for (int line = 0; line < 3; ++line) __builtin_prefetch(next + 64 * line);
    const int step = step_of(p, q, r);
    if (k == 3 || (step & flags)) break;
    step_pqr(step, Dx, Dy, Dz, p, q, r);
    flags |= step;
  }
}

// Moves the level's cursor to the next child its node's walk visits: the
// step taken, or 0 when the step leaves the node.
[[gnu::always_inline]] inline int next_child(const KtTraceRay *ray, Level *level) noexcept {
  KtSmartCursor &ch = level->ch;
  const int64_t Dx = ray->D[0], Dy = ray->D[1], Dz = ray->D[2];
  int64_t &a = ch.a, &b = ch.b, &cc = ch.c, &e = ch.e, &p = ch.p, &q = ch.q, &r = ch.r;
  const int step = step_of(p, q, r);
  if (step & level->flags) return 0;
  switch (step) {  // the entry values from p, q and r before the step
    case 2: a = -r, cc = p, e = b = Dy; break;  // y
    case 3: cc = p, e = a = b = Dy; break;  // x and y
    case 1: cc = -q, b = r, e = a = Dx; break;  // x
    case 7: a = e = Dx, b = Dy, cc = Dz; break;  // x, y and z
    case 6: a = q, e = b = cc = Dz; break;  // y and z
    case 5: b = r, e = a = cc = Dx; break;  // x and z
    default: b = -p, a = q, e = cc = Dz; break;  // 4: z
  }
  step_pqr(step, Dx, Dy, Dz, p, q, r);
  level->flags |= step;
  const int64_t h = ch.size;
  if (step & 1) ch.X -= h;
  if (step & 2) ch.Y -= h;
  if (step & 4) ch.Z -= h;
  ch.slot = &level->node->child[level->flags ^ ray->flags];
  return step;
}

// The walk front to back from the root's cursor, without recursion: a
// stack of levels, one an octree level (the grid is at most 2^15 a side).
// In each node the children are visited in the order of the steps, until
// a step leaves the node or passes the exit (or the best hit's) voxel,
// which a hit in a child moves (nearer, or past it for a tie accepted
// within epsilon beyond far), so it is asked as each step is taken. A
// leaf is refined as the walk enters it (kv_rt_leaf_visit) but for the
// usual one, final with current copies, which is tested at once. 1 when
// out of memory.
int rt_smart_traverse(KtTraceRay *ray, KtSmartCursor *root) noexcept {
  KtRayTraceContext *c = ray->context;
  Level stack[KV_RT_MAX_DEPTH + 2];
  int top = -1;
  KtSmartCursor *cur = root;  // the cursor of the node entered next
  for (;;) {
    KvRtNode *node = kv_rt_load(*cur->slot);
    bool descend = false;
    if (rt_isempty(c, node)) {
    } else if (kv_rt_marker(node) < 0) {
      descend = true;
    } else if (const auto *leaf = reinterpret_cast<const KvRtLeaf *>(node); tested_as_copied(c, leaf, cur->size)) {
      if (!kv_rt_stamps_cover(c)) return 1;
      rt_query_polygons_ray_copies(ray, leaf);  // the usual leaf, at once
    } else {
      int hits = 0;
      const int r = kv_rt_leaf_visit(ray, cur, &hits);
      if (r == 2) return 1;
      if (r == 1) node = kv_rt_load(*cur->slot), descend = true;  // split: walk its children
    }
    if (descend) {
      assert(top + 1 < int(sizeof stack / sizeof stack[0]));
      enter_node(ray, *cur, kv_rt_interior(node), &stack[++top]);
      cur = &stack[top].ch;
      continue;
    }
    // The next child of the innermost node not done.
    for (;;) {
      if (top < 0) return 0;
      Level &level = stack[top];
      const int step = next_child(ray, &level);
      if (step && !passed_exit(ray, level.ch, step)) break;
      --top;  // the step leaves the node, or passes the exit voxel
    }
    cur = &stack[top].ch;
  }
}

// Clips the segment from t0 to t1 along the ray to the grid box: the
// points where the outcode clip puts them, reached from the origin by ray
// parameter (a far end at 1e20 would cancel every digit of a point
// interpolated from it). False when the segment misses the box.
bool clip(const KtRayTraceContext *c, const KtTraceRay *ray, KtDouble t0, KtDouble t1, KtDouble S[3],
          KtDouble T[3]) noexcept {
  for (int a = 0; a < 3; ++a) {
    const KtDouble o = ray->origin[a], d = ray->direction[a];
    if (d == 0) {
      if (o < c->tree->lower[a] || o > c->tree->upper[a]) return false;
      continue;
    }
    KtDouble ta = (c->tree->lower[a] - o) / d, tb = (c->tree->upper[a] - o) / d;
    if (ta > tb) std::swap(ta, tb);
    t0 = ta > t0 ? ta : t0;
    t1 = tb < t1 ? tb : t1;
  }
  if (t0 > t1) return false;
  for (int a = 0; a < 3; ++a) {
    const KtDouble o = ray->origin[a], d = ray->direction[a];
    S[a] = std::clamp(o + t0 * d, c->tree->lower[a], c->tree->upper[a]);
    T[a] = std::clamp(o + t1 * d, c->tree->lower[a], c->tree->upper[a]);
  }
  return true;
}

}  // namespace

KtInt32 kv_rt_poly_rejected_for_view(const KtTraceRay *, KtPrim primitive, KtPoly, KtDouble den) {
  return den > 0 && !(KiPrimitiveGetFlags(primitive) & KI_PRIM_FLAG_SIDEDNESS);
}

KtInt32 kv_rt_poly_rejected_for_view_visibility(const KtTraceRay *ray, KtPrim primitive, KtPoly polygon,
                                                KtDouble den) {
  if (ray->context->kind == KtInt32(KI_RAY_CORE_KIND_VISIBILITY) && !KiPrimitiveGetVisibility(primitive)) return 1;
  return kv_rt_poly_rejected_for_view(ray, primitive, polygon, den);
}

// Light stops at a face whichever side the ray meets: a one-sided face
// that turned its front to the point (a roof seen from the room under it)
// once let the light through, though the view sees it there.
KtInt32 poly_rejected_for_shadow(const KtTraceRay *, KtPrim primitive, KtPoly, KtDouble) {
  return (KiPrimitiveGetFlags(primitive) & KI_PRIM_FLAG_NO_SHADOW_CAST) ? 1 : 0;
}

namespace {

// A float not below x (the next one up when x is not a float).
KtFloat float_up(KtDouble x) noexcept {
  const KtFloat f = KtFloat(x);
  return KtDouble(f) < x ? f + std::fabs(f) * 0x1p-23f + 0x1p-126f : f;
}

KvRtLanes lanes_of(KtFloat x) noexcept { return KvRtLanes{x, x, x, x}; }
KvRtLanes lanes_min(KvRtLanes a, KvRtLanes b) noexcept { return a < b ? a : b; }
KvRtLanes lanes_max(KvRtLanes a, KvRtLanes b) noexcept { return a > b ? a : b; }

// Four entries' boxes, a lane each.
struct BoxLanes {
  KvRtLanes low[3], high[3], scale;
};

KvRtLanes lanes_of(const KtInt16 q[4]) noexcept {
#if defined(__SSE2__)
  const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(q));
  return KvRtLanes(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)));
#else
  return KvRtLanes{KtFloat(q[0]), KtFloat(q[1]), KtFloat(q[2]), KtFloat(q[3])};
#endif
}

// The pre-test's terms for one leaf's quantized copies: a bound q of axis
// a is reached at t = q k[a] + base[a] (base[0] for low bounds with the
// inflation taken off, base[1] for high ones with it added). The rounding
// of these products and sums is within a few units in the 24th bit of
// |origin| + the leaf's scale, which the inflation's room covers as for the
// plain boxes; terms that are not finite (a huge frame along an axis the
// ray does not move along) leave the leaf to the exact tests.
struct LeafLanes {
  KvRtLanes k[3], base[2][3];
  bool usable;
};

LeafLanes lanes_of(const KtTraceRay *ray, const KvRtLeafFrame &f) noexcept {
  // the three axes in three lanes at once, then each spread over four
  KvRtLanes center;
  std::memcpy(&center, f.center, sizeof center);  // x, y, z and the step
  const KvRtLanes mu = ray->pre_reach + lanes_of(0x1p-17f) * lanes_of(f.scale);
  const KvRtLanes k = lanes_of(f.step) * ray->pre_inverse_xyz;
  const KvRtLanes b0 = (center - mu - ray->pre_origin_xyz) * ray->pre_inverse_xyz;
  const KvRtLanes b1 = (center + mu - ray->pre_origin_xyz) * ray->pre_inverse_xyz;
  const KvRtLanes sum = k + b0 + b1;  // inf or NaN when any term is not finite
  LeafLanes L;
  L.usable = std::isfinite(sum[0] + sum[1] + sum[2]);
  for (int a = 0; a < 3; ++a) L.k[a] = lanes_of(k[a]), L.base[0][a] = lanes_of(b0[a]), L.base[1][a] = lanes_of(b1[a]);
  return L;
}

// The pre-test of a group of a leaf's copies (see pretest).
unsigned pretest(const KtTraceRay *ray, const LeafLanes &L, const KvRtLeafGroup &g) noexcept {
  KvRtLanes tn = ray->pre_lowest, tf = ray->pre_far, whole{};
  for (int a = 0; a < 3; ++a) {
    const KvRtLanes q0 = lanes_of(g.low[a]), q1 = lanes_of(g.high[a]);
    if (a == 0) whole = q0 > q1 ? lanes_of(-1.0f) : lanes_of(0.0f);
    const KvRtLanes t0 = q0 * L.k[a] + L.base[0][a], t1 = q1 * L.k[a] + L.base[1][a];
    tn = lanes_max(tn, lanes_min(t0, t1));
    tf = lanes_min(tf, lanes_max(t0, t1));
  }
  return kv_rt_lane_mask(tn <= tf, 15) | kv_rt_lane_mask(reinterpret_cast<KvRtLaneBits>(whole), 15);
}

#if defined(__x86_64__)
// The same pre-test of two groups at once (entries first to first + 7 of
// a leaf), in eight lanes: each lane the four-lane test's arithmetic, in
// its order (no fused multiply-add), so the masks are the same bits.
typedef KtFloat KvRtLanes8 __attribute__((vector_size(32)));
typedef KtInt32 KvRtLaneBits8 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) inline KvRtLanes8 spread(KvRtLanes x) noexcept {
  return __builtin_shufflevector(x, x, 0, 1, 2, 3, 0, 1, 2, 3);
}

// Bounds of one axis of two groups (4 + 4), widened.
__attribute__((target("avx2"))) inline KvRtLanes8 bounds(const KtInt16 *a, const KtInt16 *b) noexcept {
  const __m128i q = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
  return KvRtLanes8(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(q)));
}

__attribute__((target("avx2"))) unsigned pretest_pair(const KtTraceRay *ray, const LeafLanes &L,
                                                      const KvRtLeafGroup *g) noexcept {
  KvRtLanes8 tn = spread(ray->pre_lowest), tf = spread(ray->pre_far), whole{};
  const KvRtLanes8 none{}, all = none - 1.0f;
  for (int a = 0; a < 3; ++a) {
    const KvRtLanes8 q0 = bounds(g[0].low[a], g[1].low[a]), q1 = bounds(g[0].high[a], g[1].high[a]);
    if (a == 0) whole = q0 > q1 ? all : none;
    const KvRtLanes8 k = spread(L.k[a]);
    const KvRtLanes8 t0 = q0 * k + spread(L.base[0][a]), t1 = q1 * k + spread(L.base[1][a]);
    const KvRtLanes8 low = t0 < t1 ? t0 : t1, high = t0 > t1 ? t0 : t1;
    tn = tn > low ? tn : low;
    tf = tf < high ? tf : high;
  }
  const KvRtLaneBits8 in = tn <= tf;
  return unsigned(_mm256_movemask_ps(KvRtLanes8(in))) | unsigned(_mm256_movemask_ps(whole));
}
#endif

BoxLanes lanes_of(const KvRtBox box[4]) noexcept {
  BoxLanes b;
  for (int k = 0; k < 4; ++k) {
    for (int a = 0; a < 3; ++a) b.low[a][k] = box[k].low[a], b.high[a][k] = box[k].high[a];
    b.scale[k] = box[k].scale;
  }
  return b;
}

// The pre-test of four entries: a lane is clear when the ray, between
// near minus epsilon and far plus epsilon, passes the entry's corner box
// by more than the inflation on some axis. The exact test of such an
// entry finds nothing and changes nothing (but for a shadow query,
// which the pre-test leaves alone): a point it accepts lies within the
// reach of the triangle (beyond it the answer is plain geometry), so
// within twice the reach of its box in space (the plane's slope in the
// projection is at most 1 on either axis), and the float hit point lies
// within a few units in the 24th bit of the ray. The inflation,
// 2 reach + 2^-17 (1 + |origin| + |box|), covers both with room to spare
// for the float arithmetic here (a few units in the 24th bit of the same
// magnitudes); the t bounds are rounded outwards. No lane meets a NaN:
// the set-up leaves out rays that are not finite and the boxes are finite
// or the whole space.
unsigned pretest(const KtTraceRay *ray, const BoxLanes &b) noexcept {
  const KvRtLanes mu = ray->pre_reach + lanes_of(0x1p-17f) * b.scale;
  KvRtLanes tn = ray->pre_lowest, tf = ray->pre_far;
  for (int a = 0; a < 3; ++a) {
    const KvRtLanes t0 = (b.low[a] - mu - ray->pre_origin[a]) * ray->pre_inverse[a];
    const KvRtLanes t1 = (b.high[a] + mu - ray->pre_origin[a]) * ray->pre_inverse[a];
    tn = lanes_max(tn, lanes_min(t0, t1));
    tf = lanes_min(tf, lanes_max(t0, t1));
  }
  return kv_rt_lane_mask(tn <= tf, 15);
}

// The pre-test's set-up for one query: off on the scalar path (one
// lane: every entry to the exact test), for shadow queries (a slot
// beyond far clears its stamp, wherever the ray passes it), for a ray or
// tolerance not finite, a NaN near or far, and for a direction too short
// for its inverse (an axis the ray does not move along, below 1e-30, takes
// an inverse of 1e30: its slab then spans more than any t a hit can have).
void pretest_setup(KtTraceRay *ray) noexcept {
  const KtRayTraceContext *c = ray->context;
  KtFloat longest = 0, farthest_origin = 0;
  bool finite = std::isfinite(ray->reach) && !std::isnan(ray->nearest) && !std::isnan(ray->farthest);
  for (int a = 0; a < 3; ++a) {
    finite = finite && std::isfinite(ray->origin[a]) && std::isfinite(ray->direction[a]);
    longest = std::max(longest, std::fabs(ray->direction[a]));
    farthest_origin = std::max(farthest_origin, std::fabs(ray->origin[a]));
  }
  ray->pretest = finite && longest >= 1e-20f && c->kind != KtInt32(KI_RAY_CORE_KIND_SHADOW) && c->lanes > 1;
  if (!ray->pretest) return;
  for (int a = 0; a < 3; ++a) {
    const KtFloat d = ray->direction[a];
    ray->pre_origin[a] = lanes_of(ray->origin[a]);
    ray->pre_inverse[a] = lanes_of(std::fabs(d) < 1e-30f ? std::copysign(1e30f, d) : 1 / d);
    ray->pre_origin_xyz[a] = ray->pre_origin[a][0], ray->pre_inverse_xyz[a] = ray->pre_inverse[a][0];
  }
  ray->pre_origin_xyz[3] = ray->pre_inverse_xyz[3] = 0;
  ray->pre_reach = lanes_of(KtFloat((2 * ray->reach + 0x1p-17 * (1 + KtDouble(farthest_origin))) * (1 + 0x1p-20)));
  ray->pre_lowest = lanes_of(-float_up(-(ray->nearest - c->epsilon)));
  ray->pre_far = lanes_of(float_up(ray->farthest + c->epsilon));
}

// What the exact test reads of an entry.
struct Slot {
  KtNat32 index;
  const KtFloat *plane;
  KtPrim primitive;
  KtPoly polygon;
  const KtFloat (*corner)[3];  // a triangle's corners
};

// The test of one slot once stamped; inside(slot, point) is its point
// test; true when the hit is accepted. The rejection filter only reads the
// primitive and the query's kind, so it is asked where its answer changes
// anything (a hit, or a shadow ray's stamp beyond far) rather than first:
// the same outcome for every slot, at a call per candidate instead of one
// per slot.
template <class Inside>
[[gnu::always_inline]] inline bool test_slot(KtTraceRay *ray, const Slot &s, Inside &&inside) noexcept {
  KtRayTraceContext *c = ray->context;
  if (s.polygon == ray->skip_polygon) return false;
  const bool shadow = c->kind == KtInt32(KI_RAY_CORE_KIND_SHADOW);
  const KtDouble eps = c->epsilon;
  const KtFloat *n = s.plane;
  const KtDouble den = KtDouble(ray->direction[0]) * n[0] + KtDouble(ray->direction[1]) * n[1] +
                       KtDouble(ray->direction[2]) * n[2];
  if (std::fabs(den) <= kParallel) return false;
  const KtDouble t = -(KtDouble(n[0]) * ray->origin[0] + KtDouble(n[1]) * ray->origin[1] +
                       KtDouble(n[2]) * ray->origin[2] + n[3]) / den;
  if (t < ray->nearest - eps) return false;
  const KvRtRejectFunc reject = ray->reject;
  if (t > ray->farthest + eps || (t > ray->farthest - eps && den > c->hit_denominator)) {
    if (shadow && !(reject && reject(ray, s.primitive, s.polygon, den))) kv_rt_stamp(c, s.index) = 0;
    return false;
  }
  const KtFloat tf = KtFloat(t);
  KtFloat P[3];
  for (int a = 0; a < 3; ++a) P[a] = ray->origin[a] + tf * ray->direction[a];
  const KtFloat off = KtFloat(n[0] * P[0] + n[1] * P[1] + n[2] * P[2] + n[3]);
  KtFloat Q[3];
  for (int a = 0; a < 3; ++a) Q[a] = P[a] - n[a] * off;
  if (!inside(s, Q)) return false;
  if (reject && reject(ray, s.primitive, s.polygon, den)) return false;
  if (shadow) kv_rt_stamp(c, s.index) = 0;
  if (!shadow && c->kind != KtInt32(KI_RAY_CORE_KIND_VISIBILITY) && ray->skip_primitive) {  // the self-hit rule
    const KtRayTracePrimRecord *record = kv_rt_entry(c, s.index)->record;
    if (std::fabs(t) <= KtDouble(record->diagonal) * c->self_hit_factor &&
        record->tag == KiPrimitiveGetTag(ray->skip_primitive)) {
      const KtShaderGlobals *g = KiShaderGetGlobals();
      if (g && KtDouble(n[0]) * g->Ng[0] + KtDouble(n[1]) * g->Ng[1] + KtDouble(n[2]) * g->Ng[2] > c->self_hit_cosine)
        return false;
    }
  }
  // A tie accepted within epsilon beyond far moves far out: an entry put
  // off against the old far could now be accepted where its stamp would
  // have kept it out, so the stamps put off are written first.
  if (t > ray->farthest) kv_rt_stamp_passed(c);
  c->hit_distance = t;
  c->hit_denominator = den;
  ray->farthest = t;
  if (ray->pretest) ray->pre_far = lanes_of(float_up(t + eps));
  c->hit_index = s.index;
  c->hit_polygon = s.polygon;
  c->hit_primitive = s.primitive;
  c->hit_point[0] = Q[0], c->hit_point[1] = Q[1], c->hit_point[2] = Q[2];
  return true;
}

// The point test of a triangle of the index's kind at Q, given its
// corners in the kind's projection.
[[gnu::always_inline]] inline bool triangle_inside(const KtTraceRay *ray, KtNat32 index, const KtFloat (*uv)[2],
                                                   const KtFloat Q[3]) noexcept {
  const KtDouble pu = Q[KV_RT_U[index & 3]], pv = Q[KV_RT_V[index & 3]];
  const int sure = kv_rt_triangle_sure(uv, pu, pv, ray->reach);
  return sure >= 0 ? sure != 0 : kv_rt_triangle_inside(pu, pv, uv, ray->context->interior_tolerance, ray->reach) != 0;
}

// The point test of a slot's polygon at Q, the hit point on its plane.
[[gnu::always_inline]] inline bool slot_inside(const KtTraceRay *ray, const Slot &s, const KtFloat Q[3]) noexcept {
  KtRayTraceContext *c = ray->context;
  if (s.index & 4) {
    const KtDouble q[3] = {Q[0], Q[1], Q[2]};
    return kv_rt_point_inside(q, nullptr, s.index, c->interior_tolerance, c) != 0;
  }
  KtFloat uv[3][2];
  kv_rt_project_corners(s.corner, s.index, uv);
  return triangle_inside(ray, s.index, uv, Q);
}

// After a list: a hit moves the exit voxel to the hit's.
int finish_list(KtTraceRay *ray, int hits) noexcept {
  if (hits && kv_rt_load(ray->context->tree->root)) voxel_of_point(ray, ray->context->hit_point);
  return hits;
}

// The tests of count entries in order, four at a time through the
// pre-test; lanes(first) are its lanes for entries first to first + 3
// (from their own boxes or a leaf's copies) and index(first, k) is entry
// first + k's index, or for a lane past the count entry first's. An entry
// the pre-test passes over is only noted, to be stamped (whether the
// query had tested it or not, it ends stamped), and its test record is
// not read. Its stamp is put off: within the query a later visit finds it
// passed over again or, through another leaf's rounding of its box, finds
// nothing in its exact test (the pre-test has shown there is nothing to
// find up to far, which only shrinks while stamps are put off) and stamps
// it; later queries take fresh stamps but for a shadow-next query, which
// writes the stamps put off first.
template <class Lanes, class Index>
[[gnu::always_inline]] inline int query_list(KtTraceRay *ray, KtNat32 count, Lanes &&lanes_at, Index &&index_of) noexcept {
  KtRayTraceContext *c = ray->context;
  const KtNat32 mark = ray->stamp;
  if (c->passed_stamp != mark) {  // another query's: stamp them now
    kv_rt_stamp_passed(c);
    c->passed_stamp = mark;
  }
  const auto inside = [&](const Slot &s, const KtFloat Q[3]) __attribute__((always_inline)) {
    return slot_inside(ray, s, Q);
  };
  int hits = 0;
  for (KtNat32 first = 0; first < count; first += 4) {
    const KtNat32 n = std::min<KtNat32>(4, count - first);
    const unsigned lanes = (ray->pretest ? lanes_at(first) : 15) & ((1u << n) - 1);
    if (c->passed_count > KV_RT_PASSED - 4) kv_rt_stamp_passed(c);
    if (!lanes) {  // the usual case: all passed over (a lane past the count notes entry first again)
      for (KtNat32 k = 0; k < 4; ++k) c->passed[c->passed_count + k] = index_of(first, k);
      c->passed_count += 4;
      continue;
    }
    for (unsigned left = lanes; left; left &= left - 1)  // the candidates' misses at once, stamps too
    {
      const KtNat32 index = index_of(first, KtNat32(__builtin_ctz(left)));
      const char *e = reinterpret_cast<const char *>(kv_rt_entry(c, index));
      __builtin_prefetch(e);
      __builtin_prefetch(e + 64);
      __builtin_prefetch(&kv_rt_stamp(c, index));
    }
    for (KtNat32 k = 0; k < n; ++k) {
      const KtNat32 index = index_of(first, k);
      if (!(lanes >> k & 1)) {
        c->passed[c->passed_count++] = index;
        continue;
      }
      KtNat32 &stamp = kv_rt_stamp(c, index);
      if (stamp == mark) continue;
      stamp = mark;
      const KtRayTracePolyEntry &e = *kv_rt_entry(c, index);
      hits += test_slot(ray, Slot{index, e.plane, e.primitive, e.polygon, e.corner}, inside);
    }
  }
  return finish_list(ray, hits);
}

}  // namespace

int rt_query_polygons_ray(KtTraceRay *ray, const KtNat32 *indices, KtNat32 count) noexcept {
  const KtRayTraceContext *c = ray->context;
  return query_list(
      ray, count,
      [&](KtNat32 first) {
        KvRtBox box[4];
        for (KtNat32 k = 0; k < 4; ++k) box[k] = kv_rt_box(c, indices[first + k < count ? first + k : first]);
        return pretest(ray, lanes_of(box));
      },
      [&](KtNat32 first, KtNat32 k) { return indices[first + k < count ? first + k : first]; });
}

int rt_query_polygons_ray_copies(KtTraceRay *ray, const KvRtLeaf *leaf) noexcept {
  const LeafLanes lanes = lanes_of(ray, *kv_rt_leaf_frame(leaf));
  const KvRtLeafGroup *groups = kv_rt_leaf_groups(leaf);
  const KtNat32 count = KtNat32(leaf->count);
#if defined(__x86_64__)
  const bool wide = ray->context->lanes == 8;
#else
  const bool wide = false;
#endif
  unsigned pair = 0;  // the eight lanes' mask of the pair of groups under way
  return query_list(
      ray, count,
      [&](KtNat32 first) __attribute__((always_inline)) {
        if (!lanes.usable) return 15u;
#if defined(__x86_64__)
        if (wide && first + 4 < count) {  // a pair: its first group
          if (first % 8 == 0) return (pair = pretest_pair(ray, lanes, groups + first / 4)) & 15;
        }
        if (wide && first % 8 == 4) return pair >> 4;  // a pair's second group
#endif
        return pretest(ray, lanes, groups[first / 4]);
      },
      [&](KtNat32 first, KtNat32 k) __attribute__((always_inline)) { return groups[first / 4].index[k]; });
}

bool kv_rt_test_entry(KtTraceRay *ray, KtNat32 index, bool stamped) noexcept {
  KtRayTraceContext *c = ray->context;
  if (stamped) {
    KtNat32 &stamp = kv_rt_stamp(c, index);
    if (stamp == ray->stamp) return false;
    stamp = ray->stamp;
  }
  const KtRayTracePolyEntry &e = *kv_rt_entry(c, index);
  return test_slot(ray, Slot{index, e.plane, e.primitive, e.polygon, e.corner},
                   [&](const Slot &s, const KtFloat Q[3]) { return slot_inside(ray, s, Q); });
}

bool kv_rt_test_triangle(KtTraceRay *ray, const KvRtTriangle &t, bool stamped) noexcept {
  if (stamped) {
    KtNat32 &stamp = kv_rt_stamp(ray->context, t.index);
    if (stamp == ray->stamp) return false;
    stamp = ray->stamp;
  }
  return test_slot(ray, Slot{t.index, t.plane, t.primitive, t.polygon, nullptr},
                   [&](const Slot &, const KtFloat Q[3]) { return triangle_inside(ray, t.index, t.uv, Q); });
}

void kv_rt_test_backdrop(KtTraceRay *ray) noexcept {
  KtRayTraceContext *c = ray->context;
  if (c->tree->backdrop.count && kv_rt_stamps_cover(c))
    rt_query_polygons_ray(ray, c->tree->backdrop.data, c->tree->backdrop.count);
}

void kv_rt_stamp_passed(KtRayTraceContext *c) noexcept {
  for (KtNat32 i = 0; i < c->passed_count; ++i) kv_rt_stamp(c, c->passed[i]) = c->passed_stamp;
  c->passed_count = 0;
}

KtInt32 kv_rt_lanes() noexcept {
  const char *asked = std::getenv("VELUM_RAY_LANES");
  if (asked && std::strcmp(asked, "1") == 0) return 1;
  if (asked && std::strcmp(asked, "4") == 0) return 4;
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") ? 8 : 4;
#else
  return 4;
#endif
}

KtNat32 kv_rt_raytrace_vis(KtTraceRay *ray) noexcept {
  KtRayTraceContext *c = ray->context;
  if (!c || !c->enabled || c->sticky) return 0;
  if (!c->initialised) {
    if (KI_FAILED(KiRayTraceInitialise()) || c->sticky || !c->initialised) return 0;
  }
  if (!ray->reject) ray->reject = c->alternative_filter;
  ray->reach = kv_rt_reach(c->interior_tolerance);
  ray->pretest = false;  // set up once the ray meets the grid: the backdrop alone takes the exact tests
  c->hit_index = 0;
  c->hit_denominator = 2.0;
  if (!ray->stamp) {
    c->passed_count = 0;  // put off for a stamp no query takes again
    if (++c->stamp == 0) {  // wrapped: no entry may keep a stamp a new ray could take
      for (KtNat32 p = 0; p < c->stamp_pages; ++p) std::memset(c->stamps[p], 0, KV_RT_PAGE_ENTRIES * sizeof(KtNat32));
      c->stamp = 1;
    }
    ray->stamp = c->stamp;
  } else if (ray->stamp == c->passed_stamp) {
    kv_rt_stamp_passed(c);  // a query taking a stamp again sees every entry its first query tested stamped
  }
  if (c->tree->accel) {  // the accelerator answers for every entry the octree holds
    if (ray->farthest >= ray->nearest && kv_rt_stamps_cover(c)) kv_rt_accel_query(ray);
    if (!c->hit_index) test_backdrop(ray);
    return c->hit_index;
  }
  if (!kv_rt_load(c->tree->root)) {
    test_backdrop(ray);
    return c->hit_index;
  }
  if (ray->farthest < ray->nearest) {
    test_backdrop(ray);
    return c->hit_index;
  }
  bool rebuilt = false;
  int failed = 0;
  for (;;) {
    KtDouble S[3], T[3];
    const KtDouble t0 = std::fabs(ray->nearest) > 1e-6 ? ray->nearest : 0;
    if (!kv_rt_load(c->tree->root) || !clip(c, ray, t0, ray->farthest, S, T)) break;
    ray->flags = 0;
    KtDouble f[3], g[3], m[3], M = 0;
    for (int a = 0; a < 3; ++a) {
      if (ray->direction[a] < 0) ray->flags |= 1 << a;
      const bool flip = ray->flags >> a & 1;
      f[a] = flip ? (c->tree->upper[a] - S[a]) * c->tree->inv_size[a] : (S[a] - c->tree->lower[a]) * c->tree->inv_size[a];
      g[a] = flip ? (c->tree->upper[a] - T[a]) * c->tree->inv_size[a] : (T[a] - c->tree->lower[a]) * c->tree->inv_size[a];
      m[a] = std::fabs(KtDouble(ray->direction[a])) * c->tree->inv_size[a];
      M = m[a] > M ? m[a] : M;
    }
    if (M <= 0) break;
    pretest_setup(ray);
    const int64_t N = c->tree->grid;
    int64_t D[3], v[3];
    for (int a = 0; a < 3; ++a) {
      KtDouble d = m[a] / M * 32767 + 0.5;
      d = d < 0 ? 0 : d > 4294967295.0 ? 4294967295.0 : d;
      D[a] = int64_t(uint32_t(d));
      ray->exit[a] = N - int64_t(std::trunc(KtDouble(N) * g[a]));
      v[a] = 0x8000 - int64_t(std::trunc(f[a] * 32768));
    }
    KtSmartCursor root;
    root.slot = &c->tree->root;
    root.X = root.Y = root.Z = root.size = N;
    root.e = 0x8000;
    root.a = v[0], root.b = v[1], root.c = v[2];
    root.p = v[2] * D[1] - v[1] * D[2];
    root.q = v[0] * D[2] - v[2] * D[0];
    root.r = v[1] * D[0] - v[0] * D[1];
    for (int a = 0; a < 3; ++a) ray->D[a] = D[a] << 15;
    failed = rt_smart_traverse(ray, &root);
    if (!failed || rebuilt) break;
    kv_rt_diagnostic_budget(KI_STATUS_DEBUG, KV_RT_MSG_OUT_OF_MEMORY_REBUILD, c);
    if (c->tree == &c->own && std::atomic_ref<KtInt32>(c->own.users).load()) {  // lent to workers: kept as it is
      rebuilt = true;
      break;
    }
    kv_rt_destroy_octtree(c);  // a borrower rebuilds an octree of its own
    c->rows = 0;
    rebuilt = true;
    c->hit_index = 0;
    c->hit_denominator = 2.0;
    if (KI_FAILED(kv_rt_create_octtree(c))) break;
    c->passed_count = 0;
    if (++c->stamp == 0) c->stamp = 1;  // the entries are new: any stamp will do
    ray->stamp = c->stamp;
  }
  if (!c->hit_index) test_backdrop(ray);
  if (failed && rebuilt) {
    c->sticky |= KI_STATUS_NO_MEMORY;
    kv_rt_status_or(c, KI_STATUS_NO_MEMORY);
    kv_rt_diagnostic_budget(KI_STATUS_NO_MEMORY, KV_RT_MSG_OUT_OF_MEMORY, c);
    c->hit_index = 0;
  }
  return c->hit_index;
}
