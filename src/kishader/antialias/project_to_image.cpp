/*
** The project-to-image s,t method: the region of texture space the pixel
** covers, found by relating the image to the surface. A primary sample
** measures how a small step in s and in t moves its image on the screen
** and inverts that for the pixel's half extents; a sample reached through
** reflections and refractions follows the rays through the pixel's
** corners back along the same chain (the backward steps) down to its
** tangent plane. Either way the result is a parallelogram of two
** half-diagonals around the sample's s,t.
**
** The primary projection runs in doubles from the view's own doubles: the
** derivative step is a few ten-thousandths of the texture, which floats
** would round away. The step stack is sized at thread start to what the
** renderer may nest plus ten; deeper steps are counted, not stored, so
** begin and end events stay balanced. One footprint per thread (kinds 2,
** 3 and 4 of a thread share one): no lock.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/context/space.h"
#include "kishader/rays/rays_private.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

using kv_si::V3;

constexpr double kStepFraction = 0.0005;   // derivative step per unit softness
constexpr double kJacobianScale = 2000.0;  // one over kStepFraction: screen offsets per unit of s or t
// Compared with squared lengths in the solver, so a derivative column counts as zero below a
// length of 1e-6. It also bounds the determinant there, and the homogeneous w of a primary
// sample's projection.
constexpr double kTiny = 1e-12;
constexpr double kNudge = 0.01;
constexpr KtFloat kDefaultHalf = 1e-5f;

// Without a thread block the callers read a zeroed record: numbers are 0 and pointers null, which
// is why the vector reads below go through load3 or fall back to the `_storage` fields.
const KtShaderGlobals &globals() noexcept {
  static const KtShaderGlobals kNone{};
  const KtShaderGlobals *g = kv_si_thread_block();
  return g ? *g : kNone;
}

V3 load3(const KtFloat *f) noexcept { return f ? kv_si::load(f) : V3{0, 0, 0}; }
V3 load3d(const KtDouble *d) noexcept { return d ? V3{d[0], d[1], d[2]} : V3{0, 0, 0}; }

bool perspective(const KtShadingModuleContext *c) noexcept { return kv_si_aa_perspective(c); }

// xi and yi hold the bits of a float in an integer word, so they are copied, not converted: the
// word 0x3F800000 gives 1.0, where a cast would give about 1.07e9.
KtFloat as_float(KtNat32 word) noexcept {
  KtFloat f;
  std::memcpy(&f, &word, sizeof f);
  return f;
}

// Null for a context configured for another method, whose data is a different record. The queries
// answer KI_STATUS_NOT_SUPPORTED on null and the event handlers do nothing.
KtAAFootprint *footprint_of(KtAAContext *a) noexcept {
  return a && a->method_kind == KV_AA_METHOD_PROJECT ? static_cast<KtAAFootprint *>(a->data) : nullptr;
}

// The primary projection's constants in doubles: the record keeps them as
// floats for other readers.
struct Projection {
  // The axes are the image-plane edges divided by their squared length, so a dot product with an
  // offset in the plane gives the fraction of the edge: on an edge of length 4, an offset of 2
  // gives 2·4/16 = 0.5. The normal is the plain cross product of the edges, not of unit length.
  V3 x_axis, y_axis, eye_minus_origin, normal, eye;
  double plane_distance;
};
// Written at the primary context's thread begin and read by every perspective projection, so that
// event must have run on the thread before a point is projected there.
thread_local Projection t_projection;  // of the calling thread's primary context

// Scales the vector from the eye to p until it meets the image plane, then measures the hit from
// the plane's origin. With the eye at 0, origin (-1,-1,-1), edges (2,0,0) and (0,2,0), normal
// (0,0,4) and plane_distance -4, the point (1,0,-2) has dw = -8 and s = 0.5, hits (0.5,0,-1) and
// yields (0.75, 0.5).
void screen_persp(const Projection &k, V3 p, double out[2]) noexcept {
  const V3 d = p - k.eye;
  const double dw = kv_si::dot(d, k.normal);
  // The length of the normal cancels in this ratio. A point level with the eye (dw = 0) gets s =
  // 0, so the result stays finite instead of dividing by zero.
  const double s = dw != 0.0 ? k.plane_distance / dw : 0.0;
  const V3 q = d * s + k.eye_minus_origin;
  out[0] = kv_si::dot(q, k.x_axis), out[1] = kv_si::dot(q, k.y_axis);
}

// The slot form, rounded to floats. screen_of recognises this function by address and calls
// screen_persp itself, because differences of nearby points need the doubles.
KtStatus si_w2screen_tr2scn_primsample_persp(const KtFloat world[3], KtFloat screen[2], KtAAFootprint *) noexcept {
  double out[2];
  screen_persp(t_projection, kv_si::load(world), out);
  screen[0] = KtFloat(out[0]), screen[1] = KtFloat(out[1]);
  return KI_STATUS_OK;
}

KtStatus view_screen(const KtFloat world[3], KtFloat screen[2], double guard) noexcept {
  if (KiModuleIsInitialised(KI_MODULE_VIEW, 0) != KI_STATUS_OK) return KI_STATUS_NOT_SUPPORTED;
  KtFloat h[4];
  const KtStatus status = KiViewProjectWorldToScreen(world, h);
  if (KI_FAILED(status)) return status;
  // The divide by w needs a w away from zero. Within the guard the status is degenerate and
  // `screen` is left as the caller set it.
  if (h[3] >= -guard && h[3] <= guard) return KI_STATUS_DEGENERATE;
  screen[0] = h[0] / h[3], screen[1] = h[1] / h[3];
  return status;
}

KtStatus si_w2screen_tr2scn_primsample_common(const KtFloat world[3], KtFloat screen[2], KtAAFootprint *) noexcept {
  return view_screen(world, screen, kTiny);
}

// A point's screen position through the context's world-to-screen slot;
// the perspective one in doubles.
KtStatus screen_of(KtAAContext *a, KtAAFootprint *f, V3 p, double out[2]) noexcept {
  if (a->world_to_screen == si_w2screen_tr2scn_primsample_persp) {
    screen_persp(t_projection, p, out);
    return KI_STATUS_OK;
  }
  if (!a->world_to_screen) return KI_STATUS_NOT_SUPPORTED;
  KtFloat world[3], screen[2] = {0, 0};
  kv_si::store(p, world);
  const KtStatus status = a->world_to_screen(world, screen, f);
  // `screen` starts at zero, so `out` holds defined numbers even when the slot fails; the status
  // tells whether they mean anything.
  out[0] = screen[0], out[1] = screen[1];
  return status;
}

// Forward differences: the point is moved by a small step along dPds and along dPdt, and the image
// shifts become the columns js and jt. With a step of 0.0005, a shift of 0.0001 in x gives js =
// (0.2, 0); with jt = (0, 0.2) and half extents of 0.001, the half-diagonals are (0.005, 0.005)
// and (0.005, -0.005).
KtStatus prim_parallelogram(KtAAContext *a, KtAAFootprint *f) noexcept {
  const KtShaderGlobals &g = globals();
  const double h = a->working_derivative_step;
  const V3 pw = load3(g.Pw), ps = pw + load3(g.dPds) * (g.ds * h), pt = pw + load3(g.dPdt) * (g.dt * h);
  double sw[2], ss[2], st[2];
  KtStatus status = screen_of(a, f, pw, sw);
  // The three status codes are merged with OR, so one test after the last call covers them all.
  status |= screen_of(a, f, ps, ss);
  status |= screen_of(a, f, pt, st);
  if (KI_FAILED(status)) return status;
  double js[2] = {(ss[0] - sw[0]) * kJacobianScale, (ss[1] - sw[1]) * kJacobianScale};
  double jt[2] = {(st[0] - sw[0]) * kJacobianScale, (st[1] - sw[1]) * kJacobianScale};
  const KtFloat *half = f->set ? f->set->footprint_half : nullptr;
  const double hx = half ? half[0] : 0.0, hy = half ? half[1] : 0.0;
  // Two neighbouring corners of the pixel relative to its centre. The other two are their mirror
  // images, which is why two half-diagonals describe the whole region.
  const double first[2] = {hx, hy}, second[2] = {hx, -hy};
  return kv_si_aa_solve_parallelogram(f, js, jt, first, second);
}

// The three view rays of the pixel (corner 2, corner 1, centre) from
// the screen to depth 0 and 1.
struct Ray {
  // The direction runs from depth 0 to depth 1 and is not of unit length; on_plane works with any
  // length.
  V3 origin, direction;
};

KtStatus view_rays(const KtAAFootprint *f, Ray rays[3]) noexcept {
  if (KiModuleIsInitialised(KI_MODULE_VIEW, 0) != KI_STATUS_OK) return KI_STATUS_NOT_SUPPORTED;
  const KtShaderGlobals &g = globals();
  const double x = as_float(g.xi), y = as_float(g.yi);
  const double hx = f->set ? f->set->footprint_half[0] : 0.0, hy = f->set ? f->set->footprint_half[1] : 0.0;
  // Users of these rays index by this order: the backward steps take entry 2 as the centre, and
  // the parallelogram code takes entry 1 as its first corner.
  const double at[3][2] = {{x + hx, y - hy}, {x + hx, y + hy}, {x, y}};
  KtStatus status = 0;
  for (int i = 0; i < 3; ++i) {
    // Unprojecting the same screen position at two depths gives a ray without needing an eye
    // point, so this does not depend on the view being a perspective one.
    KtFloat near_point[4] = {KtFloat(at[i][0]), KtFloat(at[i][1]), 0.0f, 1.0f}, far_point[4] = {near_point[0], near_point[1], 1.0f, 1.0f};
    KtFloat o[3], e[3];
    status |= KiViewProjectScreenToWorld(near_point, o);
    status |= KiViewProjectScreenToWorld(far_point, e);
    rays[i].origin = kv_si::load(o);
    rays[i].direction = kv_si::load(e) - rays[i].origin;
  }
  return status;
}

// The ray's point on the plane n·x = distance. A ray along the plane
// stays at its origin, or (signed) meets the plane as if its slope were
// ±1e-6: a corner far away, never at infinity.
V3 on_plane(const Ray &r, V3 n, double distance, bool signed_guard = false) noexcept {
  double nd = kv_si::dot(n, r.direction);
  if (std::fabs(nd) < 1e-6) {
    if (!signed_guard) return r.origin;
    // The sign bit keeps the side the ray was heading for: -1e-9 becomes -1e-6, not +1e-6, so the
    // far corner does not jump to the opposite side.
    nd = std::signbit(nd) ? -1e-6 : 1e-6;
  }
  // Solves n·(origin + t·direction) = distance. The normal need not be of unit length as long as
  // the distance was taken with the same one. From z = 5 with direction z = -10, the plane z = 0
  // is met at t = 0.5; a negative t, behind the origin, is accepted.
  return r.origin + r.direction * ((distance - kv_si::dot(n, r.origin)) / nd);
}

V3 normalised(V3 v) noexcept {
  // A zero vector comes back unchanged rather than as NaN.
  const double l = kv_si::length(v);
  return l > 0.0 ? v * (1.0 / l) : v;
}

// v turned about the unit axis by angle (radians).
V3 rotate(V3 v, V3 axis, double angle) noexcept {
  const double c = std::cos(angle), s = std::sin(angle);
  // Rodrigues' formula, which holds only for an axis of unit length; callers normalise theirs
  // first. Turning x about z by a quarter turn gives y.
  return v * c + kv_si::cross(axis, v) * s + axis * (kv_si::dot(axis, v) * (1.0 - c));
}

// step_count can run past the array, since deeper steps are only counted. Loops over the steps
// must use this bound: a count of 14 with a capacity of 12 reads 12.
KtNat32 stored_steps(const KtAAFootprint *f) noexcept { return std::min(f->step_count, f->step_capacity); }

// The normals at the three hit points of a step: interpolated over the
// step's polygon along the edges around the step's point when its layout
// has vertex normals, else the step's normal.
void step_normals(const KtAABackwardStep *step, const Ray rays[3], V3 out[3]) noexcept {
  KtInt32 i1, i2;
  // i1 and i2 are the two coordinates left after dropping the one where the normal is largest, so
  // the polygon keeps its widest outline when flattened to two dimensions.
  kv_si_aa_axes(step->normal, &i1, &i2);
  KvAAEdges e;
  if (!step->primitive || !kv_si_aa_find_edges(step->primitive, step->polygon, i1, i2, step->point, &e)) {
    for (int i = 0; i < 3; ++i) out[i] = kv_si::load(step->normal);
    return;
  }
  // The edges were found once, around the step's own point, and serve all three hits. A hit
  // outside the polygon therefore extrapolates the vertex normals instead of failing.
  for (int i = 0; i < 3; ++i) {
    const KtDouble p[3] = {rays[i].origin.x, rays[i].origin.y, rays[i].origin.z};
    KtFloat n[3];
    kv_si_aa_edge_normal(e, i1, i2, p, n);
    out[i] = kv_si::load(n);
  }
}

// Carries the three rays of the pixel through one backward step.
void kv_si_backward_ray_transform(const KtAABackwardStep *step, Ray rays[3]) noexcept {
  const V3 plane = kv_si::load(step->normal), d = normalised(kv_si::load(step->direction));
  // The origins must be moved onto the step's plane before the normals are looked up, because
  // step_normals takes the origins as the hit points.
  for (int i = 0; i < 3; ++i) rays[i].origin = on_plane(rays[i], plane, step->plane_distance);
  V3 n[3];
  step_normals(step, rays, n);
  if (step->kind == 1) {
    // Mirrors each direction about its own normal, which must be of unit length: (1,-1,0) about
    // (0,1,0) becomes (1,1,0). Differing normals on a curved surface are what spread or narrow the
    // pixel here.
    for (int i = 0; i < 3; ++i) rays[i].direction = rays[i].direction - n[i] * (2.0 * kv_si::dot(rays[i].direction, n[i]));
    const V3 c = normalised(rays[2].direction);
    // Rounding can carry the dot product of two unit vectors just past 1, where acos gives NaN;
    // hence the clamp.
    const double angle = std::acos(std::clamp(kv_si::dot(c, d), -1.0, 1.0));
    const V3 axis = kv_si::cross(c, d);
    // The recorded ray may not be the exact mirror direction. Beyond 0.01 radians the centre ray
    // takes the recorded direction and the corner rays turn by the same angle, which keeps their
    // spread. Opposite directions have a zero cross product, so there is no axis and no turn.
    if (angle > 0.01 && kv_si::length(axis) > 0.0) {
      const V3 u = normalised(axis);
      rays[0].direction = rotate(rays[0].direction, u, angle);
      rays[1].direction = rotate(rays[1].direction, u, angle);
      rays[2].direction = d;
    }
    return;
  }
  const V3 incident = kv_si::load(step->incident);
  // Squared sines of the angles that the outgoing and the incoming direction make with the normal.
  // The normal's length enters both alike and cancels in their ratio.
  const double dn = kv_si::dot(kv_si::cross(d, plane), kv_si::cross(d, plane));
  const double in = kv_si::dot(kv_si::cross(incident, plane), kv_si::cross(incident, plane));
  double eta = 1.0;
  // Leaving nearly along the normal, the sine is too small to divide by, and eta stays 1.
  if (std::fabs(dn) >= 1e-6 && in / dn >= 0.0) {
    // Snell's law gives the index ratio from the two sines: squared sines of 0.25 and 0.111 give
    // 1.5. The reverse crossing gives 0.667 and is inverted to 1.5 as well, so both directions
    // pass the same eta.
    eta = std::sqrt(in / dn);
    if (eta < 1.0 && eta > 0.0) eta = 1.0 / eta;
  }
  for (int i = 0; i < 3; ++i) {
    KtFloat in_f[3], out_f[3], nf[3];
    kv_si::store(normalised(rays[i].direction), in_f);
    kv_si::store(n[i], nf);
    // Each ray bends at its own normal. When KiRefract reports no refracted ray, that ray follows
    // the step's recorded direction.
    rays[i].direction = KiRefract(out_f, in_f, nf, eta) ? kv_si::load(out_f) : d;
  }
}

}  // namespace

// Finds how far to move in s and t so that the image moves by `first` and by `second`, storing the
// answers in f->a and f->b. js and jt are the image's movement per unit of s and t; degenerate
// columns are repaired in the caller's arrays.
KtStatus kv_si_aa_solve_parallelogram(KtAAFootprint *f, KtDouble js[2], KtDouble jt[2], const KtDouble first[2],
                                      const KtDouble second[2]) noexcept {
  const auto len2 = [](const KtDouble *v) { return v[0] * v[0] + v[1] * v[1]; };
  if (len2(js) < kTiny) {
    if (len2(jt) < kTiny) {
      // Neither s nor t moves the image, so there is nothing to invert. A tiny diamond is still
      // stored, together with the degenerate status, so a and b hold usable numbers.
      f->a[0] = f->a[1] = f->b[0] = kDefaultHalf;
      f->b[1] = -kDefaultHalf;
      return KI_STATUS_DEGENERATE;
    }
    // A missing column is replaced by the other one turned by 90 degrees. The determinant then has
    // the size of that column's squared length, at least kTiny, so the nudge below is not needed.
    js[0] = -jt[1], js[1] = jt[0];
  } else if (len2(jt) < kTiny) {
    jt[0] = -js[1], jt[1] = js[0];
  }
  double det = js[0] * jt[1] - js[1] * jt[0];
  if (std::fabs(det) < kTiny) {
    // For nearly parallel columns js is pushed sideways by a hundredth of jt, which changes the
    // determinant by 0.01 times jt's squared length. With js = jt = (1, 0), js becomes (1, 0.01)
    // and the determinant goes from 0 to -0.01.
    js[1] += kNudge * jt[0];
    js[0] -= kNudge * jt[1];
    det = js[0] * jt[1] - js[1] * jt[0];
  }
  // Cramer's rule for one corner. With js = (2, 0), jt = (0, 4) and r = (1, 1), the determinant is
  // 8 and the result (0.5, 0.25).
  const auto solve = [&](const KtDouble r[2], KtFloat out[2]) {
    out[0] = KtFloat((jt[1] * r[0] - jt[0] * r[1]) / det);
    out[1] = KtFloat((js[0] * r[1] - js[1] * r[0]) / det);
  };
  solve(first, f->a);
  solve(second, f->b);
  return KI_STATUS_OK;
}

namespace {

KtStatus si_st_decomp_tr2scn_primsample(KtAAContext *a, KtInt32 shape, KtDouble tolerance, KtInt32 clamp,
                                         KtNat32 *count, KtFloat **rectangles) noexcept {
  KtAAFootprint *f = footprint_of(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  // a and b are computed once and reused while the set's flag stays up, so several queries at one
  // sample cost one projection. The flag is raised only after success; a failure is tried again on
  // the next query.
  if (f->set && !f->set->st_area_valid) {
    if (KtStatus s = prim_parallelogram(a, f); KI_FAILED(s)) return s;
    f->set->st_area_valid = 1;
  }
  return kv_si_aa_decompose(f, shape, tolerance, clamp, count, rectangles, globals().s, globals().t);
}

// Estimates one axis-aligned rectangle from the pixel's angle and the ray length, without
// projecting points. `count` is read as well as written: a caller asking for more than one
// rectangle gets the full decomposition.
KtStatus si_st_decomp_tr2scn_primsample_simple(KtAAContext *a, KtInt32 shape, KtDouble tolerance, KtInt32 clamp,
                                                KtNat32 *count, KtFloat **rectangles) noexcept {
  if (*count > 1) return si_st_decomp_tr2scn_primsample(a, shape, tolerance, clamp, count, rectangles);
  KtAAFootprint *f = footprint_of(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  const KtShaderGlobals &g = globals();
  KtShadingModuleContext *c = kv_si_context();
  const V3 unit_i = kv_si::load(g.unitI), ng = kv_si::load(g.Ng);
  // Without a view direction the ray stands in for it, which makes the cosine below 1 for a unit
  // ray.
  const V3 view = c && c->view[KV_SI_VIEW_DIRECTION] ? load3(static_cast<const KtFloat *>(c->view[KV_SI_VIEW_DIRECTION]))
                                                     : unit_i;
  const auto *width = c ? static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_RESOLUTION]) : nullptr;
  const double hres = width ? *width : 0.0, hw = f->set ? f->set->footprint_half[0] : 0.0;
  const V3 dpds = load3(g.dPds), dpdt = load3(g.dPdt);
  // The cross product lies in the surface, at right angles to the tilt of the view. Its length is
  // the sine of the tilt, so dividing by u below leaves a vector sized by the pixel alone.
  V3 x = kv_si::cross(unit_i, ng);
  const double u = kv_si::length(x), cosine = kv_si::dot(unit_i, view);
  double hs, ht;
  if (u > 1e-4) {
    const double k = std::sqrt(std::max(cosine, 0.0)) * hres * f->pixel_angle * hw * g.ray_length / u;
    x = x * (k * cosine);
    const double in = kv_si::dot(unit_i, ng);
    // The second direction, along the tilt. Dividing by the cosine between ray and normal
    // lengthens it as the view grazes the surface, as the pixel's footprint does.
    const V3 across = in != 0.0 ? kv_si::cross(ng, x) * (1.0 / in) : V3{0, 0, 0};
    hs = std::max(std::fabs(kv_si::dot(x, dpds)), std::fabs(kv_si::dot(across, dpds)));
    ht = std::max(std::fabs(kv_si::dot(x, dpdt)), std::fabs(kv_si::dot(across, dpdt)));
  } else {
    // Seen head-on the cross product has no usable direction, and both extents take the plain
    // pixel size at this distance.
    hs = ht = f->pixel_angle * g.ray_length * cosine;
  }
  // Very small ds and dt are not divided by, since that would blow the extents up.
  if (std::fabs(g.ds) >= 0.001f) hs /= g.ds;
  if (std::fabs(g.dt) >= 0.001f) ht /= g.dt;
  kv_si_aa_one_rectangle(f, KtFloat(hs), KtFloat(ht), g.s, g.t, clamp);
  *count = 1;
  *rectangles = f->rectangles;
  return KI_STATUS_OK;
}

// The primary sample's projection constants from the module's view.
void projection_constants(KtShadingModuleContext *c, KtAAFootprint *f) noexcept {
  const V3 u = load3d(static_cast<const KtDouble *>(c->view[KV_SI_VIEW_EDGES_DOUBLE]));
  const V3 v = load3d(static_cast<const KtDouble *>(c->view[KV_SI_VIEW_Y_EDGE_DOUBLE]));
  const V3 o = load3d(static_cast<const KtDouble *>(c->view[KV_SI_VIEW_ORIGIN_DOUBLE]));
  const V3 e = load3(static_cast<const KtFloat *>(c->view[KV_SI_VIEW_EYE]));
  const auto *res = static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_RESOLUTION]);
  const auto *height = static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_HEIGHT]);
  Projection &k = t_projection;
  const double uu = kv_si::dot(u, u), vv = kv_si::dot(v, v);
  // A zero-length edge gets a zero axis, so its screen coordinate is constantly 0 instead of a
  // division by zero.
  k.x_axis = uu > 0 ? u * (1.0 / uu) : V3{0, 0, 0};
  k.y_axis = vv > 0 ? v * (1.0 / vv) : V3{0, 0, 0};
  k.eye_minus_origin = e - o;
  k.normal = kv_si::cross(u, v);
  k.plane_distance = kv_si::dot(k.normal, o) - kv_si::dot(k.normal, e);
  k.eye = e;
  kv_si::store(k.y_axis, f->y_axis);
  kv_si::store(k.x_axis, f->x_axis);
  kv_si::store(k.eye_minus_origin, f->eye_minus_origin);
  kv_si::store(k.normal, f->plane_normal);
  f->plane_distance = KtFloat(k.plane_distance);
  kv_si::store(e, f->eye);
  const double hres = res && *res ? *res : 1.0, vres = height && *height ? *height : 1.0;
  // The image centre is the plane's origin plus half of each edge.
  const double to_centre = kv_si::length(e - (o + u * 0.5 + v * 0.5));
  // The larger pixel side, halved, scaled by 2.2 and divided by the distance. An edge of 2 over
  // 1000 pixels at distance 1 gives 0.5 · 0.002 · 2.2 = 0.0022.
  f->pixel_angle = to_centre > 0 ? KtFloat(0.5 * std::max(std::sqrt(uu) / hres, std::sqrt(vv) / vres) * 2.2 / to_centre) : 0;
}

// Thread start of both forms: the ring, the working copies, the scale.
KtStatus thread_start(KtShadingModuleContext *c, KtAAContext *a, KtAAFootprint *f) noexcept {
  if (!f->corner_active)
    if (KtStatus s = kv_si_aac_spp_create(f); KI_FAILED(s)) return s;
  // The queries here read the working copies, so a new softness or step set on the context reaches
  // them at the next thread begin.
  a->working_softness = a->softness;
  a->working_derivative_step = a->derivative_step;
  f->scale = c ? c->softness : 1.0;
  f->scale_on = f->scale != 1.0;
  return KI_STATUS_OK;
}

KtStatus func_event_notify_tr2scn_prim_sample(KtShadingModuleContext *c, KtAAContext *a, KtNat32 event, void *,
                                              KtInt32 kind) noexcept {
  KtAAFootprint *f = footprint_of(a);
  if (!f || !c) return KI_STATUS_OK;
  if (event == KI_SHADING_EVENT_THREAD_BEGIN) {
    if (KtStatus s = thread_start(c, a, f); KI_FAILED(s)) return s;
    f->step_count = 0;
    // Saves the pixel-projection slots and may swap them; the thread end must restore them, so the
    // two calls stay paired.
    kv_si_aac_spp_set_mode(a, kind);
    // Must come before the distance below, which reads the eye from t_projection.
    projection_constants(c, f);
    const bool persp = perspective(c);
    const V3 u = load3d(static_cast<const KtDouble *>(c->view[KV_SI_VIEW_EDGES_DOUBLE]));
    const V3 v = load3d(static_cast<const KtDouble *>(c->view[KV_SI_VIEW_Y_EDGE_DOUBLE]));
    const V3 o = load3d(static_cast<const KtDouble *>(c->view[KV_SI_VIEW_ORIGIN_DOUBLE]));
    const double to_centre = kv_si::length(t_projection.eye - (o + u * 0.5 + v * 0.5));
    const KtInt32 level = f->set ? f->set->decomposition_level : 0;
    // The longer edge over twice the distance is the tangent of half the view's opening. An edge
    // of 2 at distance 1 gives 1 and passes; an edge of 4 gives 2 and takes the full method, as
    // the angle estimate suits narrow views.
    const bool narrow = to_centre > 0 && std::max(kv_si::length(u), kv_si::length(v)) / (2.0 * to_centre) < 1.73;
    a->decomposed_st_area = persp && (level == 1 || level == 2) && narrow ? si_st_decomp_tr2scn_primsample_simple
                                                                          : si_st_decomp_tr2scn_primsample;
    a->world_to_screen = persp ? si_w2screen_tr2scn_primsample_persp : si_w2screen_tr2scn_primsample_common;
  } else if (event == KI_SHADING_EVENT_THREAD_END) {
    if (f->corner_active) kv_si_aac_spp_destroy(f);
    kv_si_aac_spp_restore_mode(a, kind);
  }
  return KI_STATUS_OK;
}

// Unfolds the ray path from the newest step back to the first, so that the point lies where it
// appears in a straight line from the eye, then projects it with the view.
KtStatus func_world_to_screen_tr2scn_secnd_sample(const KtFloat world[3], KtFloat screen[2], KtAAFootprint *f) noexcept {
  V3 p = kv_si::load(world);
  for (KtNat32 i = stored_steps(f); i-- > 0;) {
    KtAABackwardStep &s = f->steps[i];
    const V3 n = kv_si::load(s.normal);
    if (s.kind == 1) {
      // Mirrors the point in the step's plane: with normal (0,1,0) and distance 0, (1,3,0) becomes
      // (1,-3,0).
      p = p + n * (2.0 * (s.plane_distance - kv_si::dot(n, p)));
    } else if (s.rotation_computed) {
      // The first point through a refraction settles the shift, and later points move by the same
      // amount until push_step reuses the slot. Nearby points thus keep their offsets from each
      // other.
      p = p + kv_si::load(s.translation);
    } else {
      const V3 d = kv_si::load(s.direction), in = kv_si::load(s.incident), axis = kv_si::cross(d, in);
      V3 moved = p;
      if (kv_si::length(axis) >= 0.001) {
        const double angle = std::acos(std::clamp(kv_si::dot(normalised(in), normalised(d)), -1.0, 1.0));
        const V3 centre = kv_si::load(s.point);
        // Turns the point about the hit so that the refracted direction falls onto the incident
        // one. Nearly parallel directions skip this and store a zero shift.
        moved = centre + rotate(p - centre, normalised(axis), angle);
      }
      kv_si::store(moved - p, s.translation);
      s.rotation_computed = 1;
      p = moved;
    }
  }
  KtFloat at[3];
  kv_si::store(p, at);
  return view_screen(at, screen, 1e-6);
}

void push_step(KtAAFootprint *f, KtInt32 kind, const KtShaderGlobals &g, const KtFloat *direction) noexcept {
  if (f->step_count < f->step_capacity && f->steps) {
    KtAABackwardStep &s = f->steps[f->step_count];
    s.kind = kind;
    s.primitive = static_cast<KtPrim>(g.prim);
    s.polygon = static_cast<KtPoly>(g.poly);
    kv_si::copy3(s.point, g.Pw ? g.Pw : g.Pw_storage);
    kv_si::copy3(s.normal, g.N ? g.N : g.N_storage);
    // Reflections leave these fields as an earlier step set them; code that reads them tests the
    // kind first.
    if (kind == 0) {
      kv_si::copy3(s.incident, g.unitI);
      s.rotation_computed = 0;
    }
    if (direction) kv_si::copy3(s.direction, direction);
    // Taken from the stored floats, so the distance agrees with the normal and point that later
    // code reads from the step.
    s.plane_distance = KtFloat(kv_si::dot(kv_si::load(s.normal), kv_si::load(s.point)));
  }
  ++f->step_count;  // past the array: counted, not stored
}

KtStatus size_steps(KtAAFootprint *f) noexcept {
  const KtNat32 capacity = kv_si_aa_nesting_capacity();
  // Contexts sharing a record each come here at thread begin; the later ones find the array
  // already sized and keep it.
  if (f->steps && f->step_capacity == capacity) return KI_STATUS_OK;
  kv_si_aa_free_steps(f);
  f->steps = static_cast<KtAABackwardStep *>(KiAllocate(capacity * sizeof(KtAABackwardStep)));
  if (!f->steps) return KI_STATUS_NO_MEMORY;
  std::memset(f->steps, 0, capacity * sizeof(KtAABackwardStep));
  f->step_capacity = capacity;
  return KI_STATUS_OK;
}

KtStatus func_event_notify_tr2scn_secnd_sample(KtShadingModuleContext *c, KtAAContext *a, KtNat32 event, void *data,
                                               KtInt32 kind) noexcept {
  KtAAFootprint *f = footprint_of(a);
  if (!f || !c) return KI_STATUS_OK;
  const KtShaderGlobals &g = globals();
  const auto *ray = static_cast<const KtShaderRay *>(data);
  const KtFloat *direction = ray ? ray->direction : nullptr;
  switch (event) {
    case KI_SHADING_EVENT_THREAD_BEGIN: {
      KtAAContextSet *set = f->set;
      KtAAContext *first = set ? set->contexts[KI_AA_RAY_REFLECTED] : nullptr;
      if ((kind == KI_AA_RAY_REFRACTED || kind == KI_AA_RAY_SECONDARY) && first && first != a &&
          first->method_kind == KV_AA_METHOD_PROJECT && first->data != a->data) {
        // The context's own record is released before it adopts the reflected context's, so rays
        // of all three kinds push and pop on one stack in the order they nest.
        if (a->destroy_data) a->destroy_data(a);
        a->data = first->data;  // one step stack for the three kinds
        // The reflected context stays the owner. With the callback left in place the shared record
        // would be destroyed twice.
        a->destroy_data = nullptr;
        // The earlier pointer refers to the record just given up and must not be used further.
        f = footprint_of(a);
      }
      if (KtStatus s = size_steps(f); KI_FAILED(s)) return s;
      f->step_count = 0;
      if (KtStatus s = thread_start(c, a, f); KI_FAILED(s)) return s;
      if (kind == KI_AA_RAY_REFLECTED) kv_si_aac_spp_set_mode(a, kind);
      return KI_STATUS_OK;
    }
    case KI_SHADING_EVENT_THREAD_END:
      kv_si_aa_free_steps(f);
      // With a shared record several contexts can reach this point; the flag lets the first
      // destroy the ring and the rest pass by.
      if (f->corner_active) kv_si_aac_spp_destroy(f);
      if (kind == KI_AA_RAY_REFLECTED) kv_si_aac_spp_restore_mode(a, kind);
      return KI_STATUS_OK;
    case KI_SHADING_EVENT_REFRACTED_BEGIN: push_step(f, 0, g, direction); return KI_STATUS_OK;
    case KI_SHADING_EVENT_REFLECTED_BEGIN: push_step(f, 1, g, direction); return KI_STATUS_OK;
    case KI_SHADING_EVENT_SECONDARY_BEGIN: {
      const V3 n = load3(g.N ? g.N : g.N_storage), ui = kv_si::load(g.unitI);
      // The sign tells whether the ray crosses the surface. For normal z, an incoming z of -0.8
      // and an outgoing z of -0.6 give +0.48, a refraction; an outgoing +0.6 gives -0.48, a
      // reflection. Without a direction the step counts as a reflection.
      const double through = direction ? kv_si::dot(n, kv_si::load(direction)) * kv_si::dot(n, ui) : 0.0;
      push_step(f, through > 0.0 ? 0 : 1, g, direction);
      return KI_STATUS_OK;
    }
    case KI_SHADING_EVENT_REFRACTED_END:
    case KI_SHADING_EVENT_REFLECTED_END:
    case KI_SHADING_EVENT_SECONDARY_END:
      // The count is unsigned, so an end without a begin must not take it below zero.
      if (f->step_count > 0) --f->step_count;
      return KI_STATUS_OK;
    default: return KI_STATUS_OK;
  }
}

// The corner rays carried through the steps and put on the sample's
// tangent plane: corner 2, corner 1, centre.
KtStatus traced_corners(KtAAFootprint *f, V3 out[3], bool signed_guard = false) noexcept {
  Ray rays[3];
  if (KtStatus s = view_rays(f, rays); KI_FAILED(s)) return s;
  // Oldest step first, the way the rays travel from the eye; the world-to-screen function walks
  // the same steps the other way.
  for (KtNat32 i = 0; i < stored_steps(f); ++i) kv_si_backward_ray_transform(&f->steps[i], rays);
  const KtShaderGlobals &g = globals();
  const V3 n = load3(g.N ? g.N : g.N_storage), pw = load3(g.Pw ? g.Pw : g.Pw_storage);
  for (int i = 0; i < 3; ++i) out[i] = on_plane(rays[i], n, kv_si::dot(n, pw), signed_guard);
  return KI_STATUS_OK;
}

double at(V3 v, int i) noexcept { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

KtStatus secnd_parallelogram(KtAAContext *a, KtAAFootprint *f) noexcept {
  V3 p[3];
  if (KtStatus s = traced_corners(f, p); KI_FAILED(s)) return s;
  const KtShaderGlobals &g = globals();
  KtInt32 i1, i2;
  // The corners and both derivatives lie in the tangent plane, so two coordinates are enough for
  // the 2×2 system. Dropping the normal's largest one keeps that system as far from singular as
  // possible.
  kv_si_aa_axes(g.N ? g.N : g.N_storage, &i1, &i2);
  const V3 dpds = load3(g.dPds), dpdt = load3(g.dPdt);
  // Softness scales the columns, and the solved half-diagonals change inversely: 0.95 makes them
  // about 1.05 times longer.
  const double ks = g.ds * a->working_softness, kt = g.dt * a->working_softness;
  double js[2] = {at(dpds, i1) * ks, at(dpds, i2) * ks}, jt[2] = {at(dpdt, i1) * kt, at(dpdt, i2) * kt};
  // p[1] is the corner at (x + hx, y + hy), p[0] the one at (x + hx, y - hy).
  const double first[2] = {at(p[1] - p[2], i1), at(p[1] - p[2], i2)};
  const double second[2] = {at(p[0] - p[2], i1), at(p[0] - p[2], i2)};
  return kv_si_aa_solve_parallelogram(f, js, jt, first, second);
}

KtStatus func_st_decomp_tr2scn_secnd_sample(KtAAContext *a, KtInt32 shape, KtDouble tolerance, KtInt32 clamp,
                                            KtNat32 *count, KtFloat **rectangles) noexcept {
  KtAAFootprint *f = footprint_of(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  if (f->set && !f->set->st_area_valid) {
    if (KtStatus s = secnd_parallelogram(a, f); KI_FAILED(s)) return s;
    f->set->st_area_valid = 1;
  }
  return kv_si_aa_decompose(f, shape, tolerance, clamp, count, rectangles, globals().s, globals().t);
}

// Goes by the corner rays for primary contexts too: their step count is 0 from thread begin, so
// the rays run straight from the screen to the tangent plane.
KtStatus poly_proj_to_image(KtAAContext *a, KtInt32, KtNat32 *count, KtFloat **points) noexcept {
  KtAAFootprint *f = footprint_of(a);
  if (!f) return KI_STATUS_NOT_SUPPORTED;
  if (f->set && !f->set->st_area_valid) {
    if (KtStatus s = secnd_parallelogram(a, f); KI_FAILED(s)) return s;
    f->set->st_area_valid = 1;
  }
  const KtFloat s = globals().s, t = globals().t;
  // Opposite corners are reflections through s,t, and the order runs round the outline: at (0.5,
  // 0.5) with a = (0.1, 0.05) and b = (0.1, -0.05) it is (0.6, 0.55), (0.6, 0.45), (0.4, 0.45),
  // (0.4, 0.55).
  const KtFloat corners[4][2] = {{s + f->a[0], t + f->a[1]}, {s + f->b[0], t + f->b[1]},
                                 {s - f->a[0], t - f->a[1]}, {s - f->b[0], t - f->b[1]}};
  // A polygon entry is three floats wide but only two are written; readers must step by three and
  // ignore the last.
  for (int i = 0; i < 4; ++i) f->polygon[i][0] = corners[i][0], f->polygon[i][1] = corners[i][1];
  f->polygon_count = 4;
  *count = 4;
  *points = &f->polygon[0][0];
  return KI_STATUS_OK;
}

}  // namespace

bool kv_si_aa_perspective(const KtShadingModuleContext *c) noexcept {
  // A missing context or view entry counts as not perspective, which sends the primary sample
  // through the view module's projection.
  const auto *p = c ? static_cast<const KtNat32 *>(c->view[KV_SI_VIEW_PROJECTION]) : nullptr;
  return p && *p == 2;
}

// The corner rays of the sample on its tangent plane (pixel projection).
KtStatus kv_si_aa_traced_corners(KtAAFootprint *f, KtFloat out[3][3]) noexcept {
  V3 p[3];
  // Asks for the signed guard, so a corner ray along the plane lands far out on it; the s,t query
  // instead leaves such a ray at its origin.
  if (KtStatus s = traced_corners(f, p, true); KI_FAILED(s)) return s;
  for (int i = 0; i < 3; ++i) kv_si::store(p[i], out[i]);
  return KI_STATUS_OK;
}

KtStatus kv_si_aac_conf_st_project_to_image(KtAAContext *a, KtInt32 ray_kind) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (a->method_kind != KV_AA_METHOD_PROJECT) {
    auto *f = static_cast<KtAAFootprint *>(KiAllocate(sizeof(KtAAFootprint)));
    auto *r = static_cast<KtFloat *>(KiAllocate(KV_AA_RECTANGLE_FLOATS * sizeof(KtFloat)));
    // Both blocks are obtained before the old record is touched, so a failure changes nothing in
    // the context.
    if (!f || !r) {
      KiDeallocate(f);
      KiDeallocate(r);
      return KI_STATUS_NO_MEMORY;  // the context keeps the record it had
    }
    if (a->destroy_data) a->destroy_data(a);
    // Zeroing gives the step, record and ring pointers a null start, which the clean-up calls
    // further down rely on.
    std::memset(f, 0, sizeof *f);
    f->rectangles = r;
    f->scale = 1.0;
    a->data = f;
    a->method_kind = KV_AA_METHOD_PROJECT;
  }
  auto *f = static_cast<KtAAFootprint *>(a->data);
  a->destroy_data = kv_si_aa_destroy_footprint;
  a->st_area_polygon = poly_proj_to_image;
  a->copy_data = kv_si_aa_copy_footprint;
  if (ray_kind == KI_AA_RAY_PRIMARY) {
    a->world_to_screen =
        c && perspective(c) ? si_w2screen_tr2scn_primsample_persp : si_w2screen_tr2scn_primsample_common;
    a->event_notification = func_event_notify_tr2scn_prim_sample;
    // A starting choice: thread begin decides again between this and the one-rectangle form once
    // the view is known.
    a->decomposed_st_area = si_st_decomp_tr2scn_primsample;
    a->softness = 1.0;
  } else if (ray_kind != KI_AA_RAY_LIGHTS) {  // lights evaluate their own footprint
    a->world_to_screen = func_world_to_screen_tr2scn_secnd_sample;
    a->event_notification = func_event_notify_tr2scn_secnd_sample;
    a->decomposed_st_area = func_st_decomp_tr2scn_secnd_sample;
    a->softness = 0.95;
  }
  f->rectangle_count = 0;
  f->rectangle_capacity = 1;
  kv_si_aa_free_steps(f);
  KtAAContextSet *set = kv_si_aa_set(c);
  // These minimums belong to the whole set, so configuring one ray kind resets them for the others
  // too.
  if (set) set->minimum_half_extent[0] = set->minimum_half_extent[1] = 0.0f;
  kv_si_aac_spp_destroy(f);
  // Must follow the softness set above: 1.0 gives a step of 0.0005, 0.95 gives 0.000475.
  a->derivative_step = a->softness * kStepFraction;
  f->set = set;
  return ray_kind == KI_AA_RAY_LIGHTS ? kv_si_aac_conf_transp_shadow(a) : KI_STATUS_OK;
}
