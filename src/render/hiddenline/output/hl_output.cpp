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
#include <cstring>

#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "render/hiddenline/hl_scene.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

void hl_geometry_callbacks(KvHLOutput &out, KtPrim primitive, KtNat32 flags) noexcept {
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
  // Hatch lines group by the polygon beside them; other pieces keep their edge.
  const void *edge = &e;
  if ((flags & KV_HL_HATCH) && out.scene && e.polys[0] >= 0) edge = &out.scene->polys[size_t(e.polys[0])];
  return kv_hl_add_line_segment(e.primitive, const_cast<void *>(edge), flags, e.parametric ? ua : nullptr,
                                e.parametric ? ub : nullptr, a, b);
}

KtStatus kv_hl_output_vector(void *context, const KtHLVector &vector) {
  auto &out = *static_cast<KvHLOutput *>(context);
  KtFloat p[2][4];
  for (int k = 0; k < 2; ++k) {
    const KtFloat *q = k ? vector.end : vector.start;
    std::memcpy(p[k], q, sizeof p[k]);
    if (out.v.world_output && !out.v.world_store) {  // projected back
      const KtHPoint h = {q[0], q[1], q[2], 1};
      KtPoint w = {0, 0, 0};
      KiViewProjectScreenToWorld(h, w);
      p[k][0] = w[0], p[k][1] = w[1], p[k][2] = w[2], p[k][3] = 1;
    }
  }
  const bool params = vector.start_parameters[0] != -1 || vector.end_parameters[0] != -1;
  return kv_hl_output_line(out, vector.primitive, vector.flags, params ? vector.start_parameters : nullptr,
                           params ? vector.end_parameters : nullptr, p[0], p[1]);
}
