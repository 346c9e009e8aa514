/*
** Output of the hidden-line render: each drawn piece goes to the image
** driver as a two-point line (kind 0x400), announced first (primitive and
** edge geometry under their controls, the edge flag when it changes) and
** bracketed by primitive begin and end. Screen points travel in slot 1;
** with world output (control 0x190014) the pieces' world points travel in
** slot 3 instead, found from the screen parameter with the perspective
** division undone, as are the parametric coordinates in slot 2 (control
** 0x190008, when the primitive has them). Called by stage 4 only.
*/
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "render/hiddenline/hl_scene.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

// With everything kept, a drawn primitive that comes with driving edges
// is announced under the first one's identity.
void hl_geometry_callbacks(KvHLOutput &out, KtPrim primitive, KtNat32 flags,
                           const KtHLDrivingEdge *d = nullptr) noexcept {
  if (out.v.keep_all && d) {
    primitive = d->primitive, flags = d->flags;
    if (out.v.geometry) out.v.geometry(d);
  }
  if (out.v.prim_geometry) KiDriverPrimGeometry(nullptr, primitive);
  if (out.v.edge_geometry) KiDriverEdgeGeometry(nullptr, primitive, 0);
  if (flags != out.flags) {
    out.flags = flags;
    KiDriverEdgeFlag(nullptr, flags);
  }
}

// The point at screen parameter t of an edge, screen (w = 1) or world,
// and its parametric coordinates.
void hl_piece_point(const KtHLVars &v, const KvHLEdge &e, double t, KtFloat out[4], KtFloat uv[2],
                    bool world) noexcept {
  // Screen positions are linear in t, world ones (and parameters) in s:
  // the two differ by the ends' w (both 1 in an orthographic view).
  const double d = t * e.p[3] + (1 - t) * e.q[3];
  const double s = d != 0 ? t * e.p[3] / d : t;
  for (int j = 0; j < 2; ++j) uv[j] = KtFloat(e.up[j] + s * (e.uq[j] - e.up[j]));
  if (world)
    for (int j = 0; j < 3; ++j) out[j] = KtFloat(e.wp[j] + s * (e.wq[j] - e.wp[j]));
  else
    for (int j = 0; j < 3; ++j) out[j] = KtFloat(e.p[j] + t * (e.q[j] - e.p[j]));
  out[3] = 1;
}

}  // namespace

KtStatus kv_hl_output_line(KvHLOutput &out, KtPrim primitive, KtNat32 flags, const KtFloat *start_parameters,
                           const KtFloat *end_parameters, KtFloat start[4], KtFloat end[4]) noexcept {
  const KtHLVars &v = out.v;
  if (!(flags & v.output_kinds)) return 0;  // passed on (keep everything) but not drawn
  hl_geometry_callbacks(out, primitive, flags);
  for (KtFloat *p : {start, end})
    for (int j = 0; j < 3; ++j) p[j] *= p[3];
  const KtFloat *points[2] = {start, end}, *parameters[2] = {start_parameters, end_parameters};
  KtFloat world[2][3];
  const KtFloat *world_points[2] = {world[0], world[1]};
  KtImagePrimitiveData data{};
  KtNat32 kind = KI_DRIVER_PRIMITIVE_POLYLINE;
  if (v.world_output) {
    std::memcpy(world[0], start, sizeof world[0]);
    std::memcpy(world[1], end, sizeof world[1]);
    data.world_vertices = world_points;
    kind |= KI_DRIVER_PRIMITIVE_WORLD_POINTS;
  } else {
    data.screen_vertices = points;
    kind |= KI_DRIVER_PRIMITIVE_SCREEN_POINTS;
  }
  if (start_parameters && end_parameters) {
    data.parameters = parameters;
    kind |= KI_DRIVER_PRIMITIVE_PARAMETERS;
  }
  if (auto f = reinterpret_cast<KtDriverOpWord>(v.op_primitive_begin)) f(0);
  const KtStatus s = KiDriverImagePrimitive(nullptr, kind, 2, &data);
  if (auto f = reinterpret_cast<KtDriverOpVoid>(v.op_primitive_end)) f();
  return s;
}

KtStatus kv_hl_output_piece(void *context, const KvHLEdge &e, KtNat32 flags, double t0, double t1) {
  auto &out = *static_cast<KvHLOutput *>(context);
  KtFloat a[4], b[4], ua[2], ub[2];
  hl_piece_point(out.v, e, t0, a, ua, out.v.world_output);
  hl_piece_point(out.v, e, t1, b, ub, out.v.world_output);
  return kv_hl_output_line(out, e.primitive, flags, e.parametric ? ua : nullptr, e.parametric ? ub : nullptr, a, b);
}

KtStatus kv_hl_output_hidden_edges(KvHLOutput &out, const KvHLScene &s, KvHLDraw draw) {
  KtStatus status = 0;
  for (int i : s.direct) {
    const KvHLEdge &e = s.edges[size_t(i)];
    const KtNat32 f = e.flags | KV_HL_HIDDEN;
    if (out.v.keep_all || (f & out.v.output_kinds)) status |= draw(&out, e, f, 0, 1);
  }
  return status;
}

KtStatus kv_hl_feed_piece(void *context, const KvHLEdge &e, KtNat32 flags, double t0, double t1) {
  auto &out = *static_cast<KvHLOutput *>(context);
  // Screen points for the store's grid (world ones under 0x190016).
  KtFloat a[4], b[4], ua[2], ub[2];
  hl_piece_point(out.v, e, t0, a, ua, out.v.world_store);
  hl_piece_point(out.v, e, t1, b, ub, out.v.world_store);
  return kv_hl_add_line_segment(e.primitive, const_cast<KvHLEdge *>(&e), flags, e.parametric ? ua : nullptr,
                                e.parametric ? ub : nullptr, a, b);
}

// A hatch line as the hatch groups draw it: homogeneous points in slot 1
// (kind 0x404), the primitive's geometry and the line's edge flag sent for
// every line; neither the geometry controls, the remembered flags nor the
// output kinds are looked at.
KtStatus kv_hl_output_hatch_line(void *context, const KtHLVector &vector) {
  auto &out = *static_cast<KvHLOutput *>(context);
  KtFloat p[2][4];
  std::memcpy(p[0], vector.start, sizeof p[0]);
  std::memcpy(p[1], vector.end, sizeof p[1]);
  for (KtFloat *q : p)
    for (int j = 0; j < 3; ++j) q[j] *= q[3];
  KiDriverPrimGeometry(nullptr, vector.primitive);
  KiDriverEdgeFlag(nullptr, vector.flags);
  out.flags = vector.flags;
  const KtFloat *points[2] = {p[0], p[1]};
  KtImagePrimitiveData data{};
  data.screen_vertices = points;
  if (auto f = reinterpret_cast<KtDriverOpWord>(out.v.op_primitive_begin)) f(0);
  const KtStatus s = KiDriverImagePrimitive(nullptr, KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS, 2, &data);
  if (auto f = reinterpret_cast<KtDriverOpVoid>(out.v.op_primitive_end)) f();
  return s;
}

namespace {

void screen_point(const KtHLVars &v, const KtFloat *p, KtHPoint out) noexcept {
  if (v.world_store) {
    const KtPoint w = {p[0], p[1], p[2]};
    KiViewProjectWorldToScreen(w, out);
    for (int j = 0; j < 3; ++j) out[j] = out[3] != 0 ? out[j] / out[3] : out[j];
    out[3] = 1;
  } else {
    for (int j = 0; j < 4; ++j) out[j] = p[j];
  }
}

// The records of a circle (a0 = a1 = none) or an arc from a0 to a1
// counter-clockwise, drawn by kv_hl_output_arc or kv_hl_output_circle:
// the screen or world record, the parameter record, and the drivers'
// record behind slot 0's first pointer (KtInt32 centre and radius in
// pixels; for an arc, floats centre, radii and start and end degrees as
// the image runs).
KtStatus hl_flush_round(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags, const KtHLDrivingEdge *d,
                        const KtFloat *sp, const KtFloat *ep, const KtFloat centre[4], double a0, double a1, double r,
                        bool arc) noexcept {
  const KtHLVars &v = out.v;
  if (!(flags & v.output_kinds)) return 0;
  const KtFloat *c = centre;
  KtFloat screen[13] = {}, world[10] = {}, parameters[4];
  // Screen: centre, the point(s) on the circle, radius.
  KtFloat *q = screen;
  for (int j = 0; j < 4; ++j) q[j] = c[j];
  const double angles[2] = {arc ? a0 : 0, a1};
  const int points = arc ? 2 : 1;
  for (int k = 0; k < points; ++k) {
    KtFloat *p = q + 4 + 4 * k;
    p[0] = KtFloat(c[0] + r * std::cos(angles[k])), p[1] = KtFloat(c[1] + r * std::sin(angles[k])), p[2] = c[2],
    p[3] = c[3];
  }
  q[4 + 4 * points] = KtFloat(r);
  const KtFloat *slot1 = nullptr, *slot3 = nullptr, *slot2 = nullptr;
  if (v.world_output) {
    for (int k = 0; k <= points; ++k) {
      KtFloat *w = world + 3 * k;
      const KtFloat *s = screen + 4 * k;
      if (v.world_store) {
        for (int j = 0; j < 3; ++j) w[j] = s[j];
      } else {
        const KtHPoint h = {s[0], s[1], s[2], 1};
        KtPoint wp = {0, 0, 0};
        KiViewProjectScreenToWorld(h, wp);
        for (int j = 0; j < 3; ++j) w[j] = wp[j];
      }
    }
    world[3 * (points + 1)] = v.world_store ? KtFloat(r)
                                            : KtFloat(std::hypot(world[3] - world[0], world[4] - world[1], world[5] - world[2]));
    slot3 = world;
  } else {
    slot1 = screen;
  }
  if (v.parametric && sp && ep) {
    parameters[0] = sp[0], parameters[1] = sp[1], parameters[2] = ep[0], parameters[3] = ep[1];
    slot2 = parameters;
  }
  // The drivers' record, in pixels.
  KtHPoint hc, hx, hy;
  screen_point(v, c, hc);
  const KtFloat px[4] = {KtFloat(c[0] + (v.world_store ? 0 : r)), c[1], c[2], c[3]};
  const KtFloat py[4] = {c[0], KtFloat(c[1] + (v.world_store ? 0 : r)), c[2], c[3]};
  screen_point(v, px, hx);
  screen_point(v, py, hy);
  if (v.world_store) {  // the radius as it shows on the screen
    KtHPoint w;
    screen_point(v, screen + 4, w);
    const double sr = std::hypot(double(w[0]) - hc[0], double(w[1]) - hc[1]);
    hx[0] = KtFloat(hc[0] + sr), hx[1] = hc[1], hy[0] = hc[0], hy[1] = KtFloat(hc[1] + sr);
  }
  KtInt32 pc[2] = {}, pxp[2] = {}, pyp[2] = {};
  KiViewProjectScreenToImage(hc, pc);
  KiViewProjectScreenToImage(hx, pxp);
  KiViewProjectScreenToImage(hy, pyp);
  const double rx = std::hypot(double(pxp[0]) - pc[0], double(pxp[1]) - pc[1]);
  const double ry = std::hypot(double(pyp[0]) - pc[0], double(pyp[1]) - pc[1]);
  KtInt32 round[3] = {pc[0], pc[1], KtInt32(std::lround(rx))};
  KtFloat sweep[6] = {KtFloat(pc[0]), KtFloat(pc[1]), KtFloat(rx), KtFloat(ry), 0, 0};
  if (!arc) return kv_hl_output_circle(out, primitive, edge, flags, d, slot1, slot2, slot3, round);
  // Screen y runs up; where the image's runs down the sweep turns round.
  const bool flip = pyp[1] < pc[1];
  constexpr double kDeg = 180 / 3.14159265358979323846;
  double st = (flip ? -a1 : a0) * kDeg, e = (a1 - a0) * kDeg;
  st = std::fmod(st, 360.0);
  if (st < 0) st += 360;
  sweep[4] = KtFloat(st), sweep[5] = KtFloat(std::fmod(st + e, 360.0));
  return kv_hl_output_arc(out, primitive, edge, flags, d, slot1, slot2, slot3, sweep);
}

// One circle or arc primitive: count 1, the record in each slot given.
KtStatus hl_output_round(KvHLOutput &out, KtPrim primitive, KtNat32 flags, const KtHLDrivingEdge *d, KtNat32 kind,
                         const KtFloat *screen, const KtFloat *parameters, const KtFloat *world,
                         const void *drivers) noexcept {
  const KtHLVars &v = out.v;
  if (!(flags & v.output_kinds)) return 0;
  hl_geometry_callbacks(out, primitive, flags, d);
  kind |= KI_DRIVER_PRIMITIVE_IMAGE_POINTS | (world ? KI_DRIVER_PRIMITIVE_WORLD_POINTS : KI_DRIVER_PRIMITIVE_SCREEN_POINTS);
  if (parameters) kind |= KI_DRIVER_PRIMITIVE_PARAMETERS;
  const KtInt32 *slot0 = static_cast<const KtInt32 *>(drivers);
  KtImagePrimitiveData data{};
  data.image_vertices = &slot0;
  if (screen && !world) data.screen_vertices = &screen;
  if (parameters) data.parameters = &parameters;
  if (world) data.world_vertices = &world;
  if (auto f = reinterpret_cast<KtDriverOpWord>(v.op_primitive_begin)) f(0);
  const KtStatus st = KiDriverImagePrimitive(nullptr, kind, 1, &data);
  if (auto f = reinterpret_cast<KtDriverOpVoid>(v.op_primitive_end)) f();
  return st;
}

}  // namespace

KtStatus kv_hl_output_arc(KvHLOutput &out, KtPrim primitive, void *, KtNat32 flags, const KtHLDrivingEdge *d,
                          const KtFloat *screen, const KtFloat *parameters, const KtFloat *world,
                          const KtFloat sweep[6]) noexcept {
  return hl_output_round(out, primitive, flags, d, KI_DRIVER_PRIMITIVE_ARC, screen, parameters, world, sweep);
}

KtStatus kv_hl_output_circle(KvHLOutput &out, KtPrim primitive, void *, KtNat32 flags, const KtHLDrivingEdge *d,
                             const KtFloat *screen, const KtFloat *parameters, const KtFloat *world,
                             const KtInt32 round[3]) noexcept {
  return hl_output_round(out, primitive, flags, d, KI_DRIVER_PRIMITIVE_CIRCLE, screen, parameters, world, round);
}

KtStatus kv_hl_flush_output_arc(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags,
                                const KtHLDrivingEdge *d, const KtFloat *sp, const KtFloat *ep,
                                const KtFloat centre[4], double a0, double a1, double radius) noexcept {
  return hl_flush_round(out, primitive, edge, flags, d, sp, ep, centre, a0, a1, radius, true);
}

KtStatus kv_hl_flush_output_circle(KvHLOutput &out, KtPrim primitive, void *edge, KtNat32 flags,
                                   const KtHLDrivingEdge *d, const KtFloat *sp, const KtFloat *ep,
                                   const KtFloat centre[4], double radius) noexcept {
  return hl_flush_round(out, primitive, edge, flags, d, sp, ep, centre, 0, 0, radius, false);
}

// ---- chains as poly-lines ----

namespace {

// The point buffers of one chain: each point with its parameter pair and,
// for every point but the first, the driving edge of the vector it ends.
struct PolyPoints {
  std::vector<std::array<KtFloat, 4>> points;
  std::vector<std::array<KtFloat, 2>> parameters;
  std::vector<KtHLDrivingEdge> edges;
};

void hl_copy_point_to_output_buffer(const KtHLVars &v, PolyPoints &b, KtPrim chain, const KtHLVector *w, int k,
                                    bool with_edge) {
  const KtHLVector *src = w;
  if (w->primitive != chain && w->next_alternative && w->next_alternative->primitive == chain)
    src = w->next_alternative, with_edge = false;  // the chain's own member speaks for it
  if (with_edge && v.polyline) {
    KtHLDrivingEdge d{};
    d.primitive = w->primitive, d.edge = w->edge, d.user = w->user, d.flags = w->flags & ~KV_HL_CHAIN_MARKS;
    std::memcpy(d.start, k ? w->start : w->end, sizeof d.start);
    std::memcpy(d.end, k ? w->end : w->start, sizeof d.end);
    const KtFloat *ps = k ? w->start_parameters : w->end_parameters, *pe = k ? w->end_parameters : w->start_parameters;
    for (int j = 0; j < 2; ++j) d.start_parameters[j] = v.parametric ? ps[j] : -1, d.end_parameters[j] = v.parametric ? pe[j] : -1;
    b.edges.push_back(d);
  }
  const KtFloat *pp = k ? src->end_parameters : src->start_parameters;
  b.parameters.push_back({pp[0], pp[1]});
  const KtFloat *q = k ? src->end : src->start;
  std::array<KtFloat, 4> p = {q[0], q[1], q[2], q[3]};
  if (v.world_output && !v.world_store) {  // projected back
    const KtHPoint h = {q[0], q[1], q[2], 1};
    KtPoint wp = {0, 0, 0};
    KiViewProjectScreenToWorld(h, wp);
    p = {wp[0], wp[1], wp[2], 1};
  } else if (!v.world_output) {
    for (int j = 0; j < 3; ++j) p[size_t(j)] *= p[3];
  }
  b.points.push_back(p);
}

// W's far end on V's line (near to far) within the tolerance.
bool carries_on(const KtHLVector *v, const KtHLVector *w, double t) noexcept {
  const bool vf = v->flags & 0x400u, wf = w->flags & 0x400u;
  const KtFloat *n = vf ? v->start : v->end, *f = vf ? v->end : v->start, *q = wf ? w->end : w->start;
  const double dx = double(f[0]) - n[0], dy = double(f[1]) - n[1];
  if (std::fabs(dy) > std::fabs(dx)) {
    const double u = std::fabs(dy) > 1e-6 ? (q[1] - n[1]) / dy : 0;
    return std::fabs(n[0] + u * dx - q[0]) < t;
  }
  const double u = std::fabs(dx) > 1e-6 ? (q[0] - n[0]) / dx : 0;
  return std::fabs(n[1] + u * dy - q[1]) < t;
}

}  // namespace

KtStatus kv_hl_output_polyline(KvHLOutput &out, KtPrim primitive, KtNat32 flags, const KtHLDrivingEdge *d,
                               const KtHLDrivingEdge *edges, const KtFloat *const *points,
                               const KtFloat *const *parameters, KtInt32 count) noexcept {
  const KtHLVars &v = out.v;
  if (!(flags & v.output_kinds)) return 0;
  hl_geometry_callbacks(out, primitive, flags, d);
  if (auto f = reinterpret_cast<KtDriverOpWord>(v.op_primitive_begin)) f(0);
  if (v.polyline) v.polyline(KtNat32(count - 1), count ? edges : nullptr);
  KtStatus s = 0;
  if (count) {
    KtImagePrimitiveData data{};
    KtNat32 kind = KI_DRIVER_PRIMITIVE_POLYLINE;
    if (v.world_output) data.world_vertices = points, kind |= KI_DRIVER_PRIMITIVE_WORLD_POINTS;
    else data.screen_vertices = points, kind |= KI_DRIVER_PRIMITIVE_SCREEN_POINTS;
    if (parameters) data.parameters = parameters, kind |= KI_DRIVER_PRIMITIVE_PARAMETERS;
    s = KiDriverImagePrimitive(nullptr, kind, KtNat32(count), &data);
  }
  if (auto f = reinterpret_cast<KtDriverOpVoid>(v.op_primitive_end)) f();
  return s;
}

KtStatus kv_hl_flush_output_list(KvHLOutput &out, KtPrim primitive, void *, KtNat32 flags, const KtHLDrivingEdge *d,
                                 KtHLVector *first, KtHLVector *, KtInt32 count) noexcept {
  if (!count || !first) return 0;
  const KtHLVars &v = out.v;
  try {
    PolyPoints b;
    b.points.reserve(size_t(count) + 1);
    const auto far = [](const KtHLVector *w) { return (w->flags & 0x400u) ? 1 : 0; };
    hl_copy_point_to_output_buffer(v, b, primitive, first, 1 - far(first), false);
    const KtHLVector *w = first;
    for (KtInt32 i = 1; i < count && w->next; ++i, w = w->next)
      if (!carries_on(w, w->next, 0.1 * v.screen_tolerance))
        hl_copy_point_to_output_buffer(v, b, primitive, w, far(w), true);
    hl_copy_point_to_output_buffer(v, b, primitive, w, far(w), true);
    std::vector<const KtFloat *> points, parameters;
    for (const auto &p : b.points) points.push_back(p.data());
    for (const auto &p : b.parameters) parameters.push_back(p.data());
    return kv_hl_output_polyline(out, primitive, flags, d, b.edges.data(), points.data(),
                                 v.parametric ? parameters.data() : nullptr, KtInt32(points.size()));
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
}

KtStatus kv_hl_reset_output_list(KvHLOutput &out, KtPrim primitive, void *, KtNat32 flags, const KtHLDrivingEdge *d,
                                 KtInt32) noexcept {
  return kv_hl_output_polyline(out, primitive, flags, d, nullptr, nullptr, nullptr, 0);
}

KtHLVector *kv_hl_clean_output_list(KtHLVector *first, KtHLVector *, KtInt32 count) noexcept {
  if (!count) return first;
  kv_hl_destroy_vector_chain(first);
  return nullptr;
}
