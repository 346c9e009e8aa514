/*
** Strokes: every edge becomes a ribbon mesh built in NPR image space
** (mitred or bevelled joins, square caps, a half-width that follows the
** distance from the eye, silhouettes and taper), carried back onto a
** plane through each segment in the world, and drawn with its edge
** material by the held renderer in a geometry state and view of its own.
** Texture t runs 0 on the plus side and 1 on the minus side of the band.
** The arrays are sized once per edge for the largest band.
*/
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/poly.h"
#include "ki/view.h"
#include "render/npr/np_private.h"

namespace {

using P2 = std::array<double, 3>;

double dot2(const P2 &a, const P2 &b) noexcept { return a[0] * b[0] + a[1] * b[1]; }
// A zero vector stays zero instead of becoming NaN, so later dot products with it give 0.
P2 unit2(const P2 &a) noexcept {
  const double l = std::hypot(a[0], a[1]);
  return l > 0 ? P2{a[0] / l, a[1] / l, 0} : P2{0, 0, 0};
}

// Intersects P + t·D with Q + s·E; parallel lines give P and 1e10.
P2 intersect_2D_lines(double &t, const P2 &P, double limit, const P2 &D, const P2 &Q, const P2 &E) noexcept {
  const double den = E[1] * D[0] - E[0] * D[1];
  if (std::fabs(den) < 1e-5) {
    // The value is deliberately outside the clamp, so a caller testing whether the crossing lies
    // past the segment's end sees that it does.
    t = 1e10;
    return P;
  }
  // With P = (0, 0), D = (1, 0), Q = (3, -1) and E = (0, 1), t is 3 and the lines meet at (3, 0).
  // A limit of 2 stops the point at (2, 0), still on the first line.
  t = -((E[1] * P[0] - E[0] * P[1]) - (E[1] * Q[0] - E[0] * Q[1])) / den;
  t = std::clamp(t, -limit, limit);
  return P2{P[0] + t * D[0], P[1] + t * D[1], 0};
}

// The plane holds the points x with n·x + q = 0. Crossings at or behind the ray's origin are
// refused, as is a ray nearly parallel to the plane; the output is then left untouched.
bool intersect_plane(double out[3], const double n[3], double q, const double o[3], const double d[3]) noexcept {
  const double e = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
  if (std::fabs(e) < 1e-5) return false;
  const double t = -(n[0] * o[0] + n[1] * o[1] + n[2] * o[2] + q) / e;
  if (t <= 0) return false;
  for (int j = 0; j < 3; ++j) out[j] = o[j] + t * d[j];
  return true;
}

// Follows the view ray of an image point to a plane that contains the segment and is turned toward
// the viewer, so that the ribbon lies at the edge's own depth.
void project_into_world(KtFloat out[3], const P2 &image, const KtFloat *P0, const KtFloat *P1) noexcept {
  const kv_np_vars_t &v = *kv_np_vars();
  double o[3], d[3], w[3];
  kv_np_image_to_world(image.data(), o, d);
  if (!v.stroke_depth || v.view.projection != 2) {
    const double *V = v.view.direction;
    const double dv = d[0] * V[0] + d[1] * V[1] + d[2] * V[2];
    // In the flat case the ray is scaled until its part along the view direction is 100, which
    // puts all strokes on one plane across the view.
    const double s = dv != 0 ? 100 / dv : 0;
    for (int j = 0; j < 3; ++j) out[j] = KtFloat(o[j] + d[j] * s);
    return;
  }
  double Dw[3] = {double(P1[0]) - P0[0], double(P1[1]) - P0[1], double(P1[2]) - P0[2]};
  const double dl = std::sqrt(Dw[0] * Dw[0] + Dw[1] * Dw[1] + Dw[2] * Dw[2]);
  // A segment without length has no direction, so an arbitrary axis stands in and the cross
  // products stay defined.
  if (dl < 1e-6) Dw[0] = 0, Dw[1] = 0, Dw[2] = 1;
  else
    for (double &x : Dw) x /= dl;
  const double C[3] = {Dw[1] * d[2] - Dw[2] * d[1], Dw[2] * d[0] - Dw[0] * d[2], Dw[0] * d[1] - Dw[1] * d[0]};
  const double cl = std::sqrt(C[0] * C[0] + C[1] * C[1] + C[2] * C[2]);
  double n[3];
  // The normal is the part of the ray at right angles to the segment: for a segment along x and a
  // ray (0.6, 0, 0.8) it is (0, 0, 1) after scaling. When the ray runs almost along the segment
  // that part vanishes, and the ray itself serves as normal.
  if (cl >= 0.001) {
    n[0] = C[1] * Dw[2] - C[2] * Dw[1], n[1] = C[2] * Dw[0] - C[0] * Dw[2], n[2] = C[0] * Dw[1] - C[1] * Dw[0];
  } else {
    std::memcpy(n, d, sizeof n);
  }
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double &x : n) x = nl > 0 ? x / nl : 0;
  const double p0[3] = {P0[0], P0[1], P0[2]};
  auto offset = [&](const double *m) { return -(m[0] * p0[0] + m[1] * p0[1] + m[2] * p0[2]); };
  // Tries the segment's plane, then the plane through its start facing the ray, and finally
  // settles for the start point, so a vertex always gets a position.
  if (!intersect_plane(w, n, offset(n), o, d) && !intersect_plane(w, d, offset(d), o, d))
    for (int j = 0; j < 3; ++j) w[j] = p0[j];
  for (int j = 0; j < 3; ++j) out[j] = KtFloat(w[j]);
}

// The band vectors at one end of a segment: its length, I along and J across.
double calc_image_space_vectors(P2 &I, P2 &J, double distance, const P2 &I0, const P2 &I1, KtNat32 k,
                                KtNat32 n) noexcept {
  // The length divides below, so the caller must already have skipped segments whose ends coincide
  // in the image.
  const double len = std::hypot(I1[0] - I0[0], I1[1] - I0[1]);
  const P2 d{(I1[0] - I0[0]) / len, (I1[1] - I0[1]) / len, 0};
  const double h = kv_np_half_width(distance, k, n);
  I = {d[0] * h, d[1] * h, 0};
  J = {d[1] * h, -d[0] * h, 0};
  return len;
}

// Appends to arrays that are already allocated and does not check their size; the bounds computed
// in the stroke builder must cover each call. The segment pointers have to be set before a vertex
// is added.
struct Builder {
  kv_np_stroke &s;
  const KtFloat *P0 = nullptr, *P1 = nullptr;  // the segment whose plane the vertices go onto
  KtNat32 add(const P2 &image, KtFloat t) noexcept {
    const KtNat32 i = s.vertices++;
    project_into_world(s.positions + 3 * size_t(i), image, P0, P1);
    s.texcoords[2 * size_t(i)] = 0, s.texcoords[2 * size_t(i) + 1] = t;
    return i;
  }
  void polygon(std::initializer_list<KtNat32> corners) noexcept {
    s.sizes[s.polygons++] = KtNat32(corners.size());
    for (KtNat32 c : corners) s.indices[s.corners++] = c;
  }
};

}  // namespace

double kv_np_half_width(double r, KtNat32 k, KtNat32 n) noexcept {
  const kv_np_vars_t &v = *kv_np_vars();
  const KtFloat rf = KtFloat(r);
  KtFloat w;
  // Testing near first and far second leaves the blend only distances between the two, so its
  // divisor is positive. Near 10 with size 2 and far 20 with size 1 give 1.5 at distance 15.
  if (rf < v.near_z) w = v.near_size;
  else if (rf >= v.far_z) w = v.far_size;
  else w = v.near_size + (v.far_size - v.near_size) * (rf - v.near_z) / (v.far_z - v.near_z);
  if (v.stroke_flags & KI_NPR_EDGE_SILHOUETTE) w *= v.silhouette_mul;
  // The taper grows from the thin factor at the start toward full width. With thin 0.2, point 5 of
  // 10 gets 0.2 + 0.8 · 0.5 = 0.6.
  if (v.sketchy) w *= k > 0 ? v.sketchy_thin + (1 - v.sketchy_thin) * KtFloat(k) / KtFloat(n) : v.sketchy_thin;
  // The floor keeps a band from collapsing to zero width, whatever the settings say.
  return std::max({v.view.min_half_width, 1e-5, double(w)});
}

// Copies the primitive's settings into the module once per stroke, because the width is computed
// twice for each segment. It must run before any width is asked for, or the previous stroke's
// settings apply.
void kv_np_stroke_settings(const KtNPREdge &e) noexcept {
  kv_np_vars_t &v = *kv_np_vars();
  v.near_size = KiPrimitiveGetNPREdgeNearZSize(e.prim);
  v.near_z = KiPrimitiveGetNPREdgeNearZ(e.prim);
  v.far_size = KiPrimitiveGetNPREdgeFarZSize(e.prim);
  v.far_z = KiPrimitiveGetNPREdgeFarZ(e.prim);
  v.silhouette_mul = KiPrimitiveGetNPREdgeSilhouetteMul(e.prim);
  v.sketchy = KiPrimitiveGetNPREdgeSketchyFlag(e.prim);
  v.sketchy_thin = KiPrimitiveGetNPREdgeSketchyThinMul(e.prim);
  v.stroke_flags = e.flags;
}

void kv_np_free_stroke(kv_np_stroke &s) noexcept {
  KiDeallocate(s.positions), KiDeallocate(s.texcoords), KiDeallocate(s.sizes), KiDeallocate(s.indices);
  s = kv_np_stroke{};
}

// On true the caller owns the four arrays and must free them; on false the stroke is empty.
bool kv_np_build_stroke(const KtNPREdge &e, kv_np_stroke &s) noexcept {
  s = kv_np_stroke{};
  const KtNat32 n = e.count;
  // The upper bound keeps the later 32-bit counts from wrapping: at most 2^28 points need fewer
  // than 2^31 corner indices.
  if (n < 2 || !e.points || n > 0x10000000u) return false;  // fewer than two points make no band
  const kv_np_vars_t &v = *kv_np_vars();
  kv_np_stroke_settings(e);
  // The start and the end take two vertices each and an inner join at most three, so 4n - 4 is
  // enough. A join makes at most two polygons and the end one more, hence 2n - 3. Three points
  // reserve 8 vertices and 3 polygons.
  const size_t nv = 4 * size_t(n) - 4, np = 2 * size_t(n) - 3;
  s.positions = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat) * nv));
  s.texcoords = static_cast<KtFloat *>(KiAllocate(2 * sizeof(KtFloat) * nv));
  s.sizes = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32) * np));
  s.indices = static_cast<KtNat32 *>(KiAllocate(4 * sizeof(KtNat32) * np));
  if (!s.positions || !s.texcoords || !s.sizes || !s.indices) {
    kv_np_free_stroke(s);
    return false;
  }
  Builder b{s};
  auto world_point = [&](KtNat32 i) { return e.points + 3 * size_t(i); };
  auto distance = [&](KtNat32 i) {
    const KtFloat *p = world_point(i);
    const double dx = p[0] - v.view.eye[0], dy = p[1] - v.view.eye[1], dz = p[2] - v.view.eye[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  bool drawn = false;
  P2 prev_plus_at{}, prev_plus{}, prev_minus_at{}, prev_minus{}, prev_d{}, Bp{}, Bm{};
  KtNat32 pP = 0, pM = 0;
  P2 image_i{}, image_j{};
  kv_np_world_to_image(world_point(0), image_j.data());
  image_j[2] = 0;
  for (KtNat32 i = 0; i + 1 < n; ++i) {
    image_i = image_j;
    kv_np_world_to_image(world_point(i + 1), image_j.data());
    image_j[2] = 0;
    const P2 &Ii = image_i, &Ij = image_j;
    auto same = [](double a, double c) { return std::fabs(a - c) < 1e-5 * (1 + std::fabs(a) + std::fabs(c)); };
    // Points that coincide in the image give no direction. The segment is skipped with the
    // previous band state kept, so the next drawn one joins on to the last drawn one.
    if (same(Ii[0], Ij[0]) && same(Ii[1], Ij[1])) continue;
    P2 I, J;
    double len = calc_image_space_vectors(I, J, distance(i), Ii, Ij, i, n);
    P2 Ap{Ii[0] + J[0], Ii[1] + J[1], 0}, Am{Ii[0] - J[0], Ii[1] - J[1], 0};
    // The first drawn segment is extended backwards by its half-width, which makes the square cap;
    // the far end is extended likewise at the last point.
    if (!drawn)
      for (int k = 0; k < 2; ++k) Ap[k] -= I[k], Am[k] -= I[k];
    len = calc_image_space_vectors(I, J, distance(i + 1), Ii, Ij, i + 1, n);
    Bp = {Ij[0] + J[0], Ij[1] + J[1], 0}, Bm = {Ij[0] - J[0], Ij[1] - J[1], 0};
    if (i + 2 == n)
      for (int k = 0; k < 2; ++k) Bp[k] += I[k], Bm[k] += I[k];
    // The sides have directions of their own because the half-width may differ between the two
    // ends, so they need not be parallel to the centre line.
    const P2 p = unit2({Bp[0] - Ap[0], Bp[1] - Ap[1], 0}), m = unit2({Bm[0] - Am[0], Bm[1] - Am[1], 0});
    const P2 d = unit2(I);
    b.P0 = world_point(i), b.P1 = world_point(i + 1);
    if (!drawn) {
      pP = b.add(Ap, 0), pM = b.add(Am, 1);
    } else {
      // For unit directions dt is the cosine of the turn, and the sign of turn tells which way it
      // goes. The limit stops a sharp join from running further than twice the segment's length.
      const double dt = dot2(prev_d, d), turn = prev_d[0] * d[1] - prev_d[1] * d[0], limit = 2 * len;
      double t1, t2, t3, t4;
      const P2 R1 = intersect_2D_lines(t1, Ap, limit, p, prev_plus_at, prev_plus);
      const P2 R2 = intersect_2D_lines(t2, Am, limit, m, prev_plus_at, prev_plus);
      const P2 R3 = intersect_2D_lines(t3, Ap, limit, p, prev_minus_at, prev_minus);
      const P2 R4 = intersect_2D_lines(t4, Am, limit, m, prev_minus_at, prev_minus);
      // The stroke doubles back by more than about 172 degrees, where the side lines hardly cross.
      // The new plus side lies over the old minus side, so the corners are listed plus first to
      // keep the quad from twisting.
      if (dt < -0.99) {  // reversal
        const KtNat32 a = b.add(Ap, 0), c = b.add(Am, 1);
        b.polygon({pP, pM, a, c});
      } else if (dt >= 0) {  // mitre
        // Up to a right angle the matching sides are simply extended until they meet. Sides that
        // are almost parallel have no dependable crossing, so the segment's own corner is used.
        const KtNat32 w1 = b.add(dot2(p, prev_plus) > 0.99 ? Ap : R1, 0);
        const KtNat32 w2 = b.add(dot2(m, prev_minus) > 0.99 ? Am : R4, 1);
        b.polygon({pP, pM, w2, w1});
      } else if (turn < 0) {  // bevel
        // On a sharper turn a quad ends the previous band and a triangle fills the outer corner.
        // Crossings before the segment's start or past its end are replaced by the band's own
        // corners.
        const KtNat32 wc = b.add(t3 < 0 ? Ap : R3, 1), wa = b.add(t1 > len ? Bp : R1, 0), wb = b.add(R2, 1);
        b.polygon({pP, pM, wc, wa});
        b.polygon({wa, wc, wb});
      } else {
        const KtNat32 w3 = b.add(t2 < 0 ? Am : R2, 0), w2 = b.add(R3, 0), w1 = b.add(t4 > len ? Bm : R4, 1);
        b.polygon({pP, pM, w1, w3});
        b.polygon({w3, w1, w2});
      }
      // Relies on the order of additions in each branch above: the plus vertex that starts the
      // next band is second to last and the minus vertex is last.
      pP = s.vertices - 2, pM = s.vertices - 1;
    }
    prev_plus_at = Ap, prev_plus = p, prev_minus_at = Am, prev_minus = m, prev_d = d;
    drawn = true;
  }
  // All points fell together in the image, so there is nothing to draw and the arrays are given
  // back.
  if (!drawn) {
    kv_np_free_stroke(s);
    return false;
  }
  // A join emits the quad of the segment before it, so the last drawn segment is still open and is
  // closed here with its far corners.
  const KtNat32 bp = b.add(Bp, 0), bm = b.add(Bm, 1);
  b.polygon({pP, pM, bm, bp});
  return true;
}

KtStatus kv_np_exec_render_edges() noexcept {
  // The strokes are built from the view's eye and projection, so these are refreshed before the
  // edges are drawn.
  kv_np_update_view_parameters();
  const kv_np_vars_t *v = kv_np_vars();
  return v ? kv_np_render_edges(v->edges) : KI_STATUS_FAIL;
}

KtStatus kv_np_render_edges(_gref *list) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!v) return KI_STATUS_FAIL;
  kv_np_assert_one_thread();
  // Without edges the held renderer still runs, in the caller's own geometry state and view.
  if (!list) return KiExecute(v->renderer);
  KtPrimRef meshes = nullptr;
  kv_np_each(list, [&](_gref *node) {
    const auto *e = static_cast<const KtNPREdge *>(node->item);
    kv_np_stroke s;
    if (!e || !kv_np_build_stroke(*e, s)) return;
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_TEXTURE};
    KtData cells[2]{};
    cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
    cells[0].value.ptr = s.positions, cells[1].value.ptr = s.texcoords;
    KtPrim mesh = KiPrimitiveCreateMesh(s.polygons, nullptr, s.sizes, s.indices, 2, ids, cells);
    // The arrays are released whether or not a mesh was made; nothing below reads them.
    kv_np_free_stroke(s);
    if (!mesh) return;
    KiPrimitiveSetSidedness(mesh, 1);  // a band's winding follows its stroke's direction: both sides are drawn
    if (KtMaterial m = KiPrimitiveGetNPREdgeMaterial(e->prim)) KiPrimitiveSetMaterial(mesh, m);
    // A mesh that gets no list reference would have no owner, so it is destroyed at once.
    if (KtPrimRef r = KiPrimitiveReferenceCreate(mesh)) meshes = KiPrimitiveReferenceAppend(meshes, r);
    else KiPrimitiveDestroy(mesh);
  });
  KtStatus status = 0;
  KtGeometryState kept = KiGeometryStateGet(), fresh = KiGeometryStateCreate();
  if (!fresh) {
    status = KI_STATUS_NO_MEMORY;
  } else if ((status = KiGeometryStateSet(fresh)) == 0) {
    KtView before = KiViewGet();
    // Automatic clipping changes the view it is given, so it works on a copy and the caller's view
    // keeps its settings.
    KtView copy = KiViewCopy(before);
    if (!copy) {
      status = KI_STATUS_NO_MEMORY;
    } else {
      // Failures are gathered rather than returned at once, so the steps that restore the view and
      // state still run.
      status |= KiViewSet(copy);
      status |= KiPrimitiveListSet(meshes);
      KiViewAutoClipping(copy);
      status |= KiExecute(v->renderer);
      // The list is taken out of the state before the meshes are destroyed, so the state does not
      // refer to them afterwards.
      KiPrimitiveListSet(nullptr);
      // The caller's view is made current again before the copy is destroyed, so the current view
      // is not a destroyed one.
      status |= KiViewSet(before);
      KiViewDestroy(copy);
    }
    status |= KiGeometryStateSet(kept);
  }
  if (fresh) status |= KiGeometryStateDestroy(fresh);
  // The meshes go last, when rendering is over and the temporary state has been given up.
  if (meshes) KiPrimitiveReferenceDestroy(meshes, 1);
  return status;
}
