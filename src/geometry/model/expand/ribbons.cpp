/*
** Ribbons: a poly-line or poly-line set expanded for shaded rendering
** becomes a mesh of quads, one per segment, a constant number of pixels
** wide in the calling thread's current view. Each quad is laid out on the
** screen around its segment and brought back into the world, onto the
** segment's plane when the view sees that plane well enough, else at the
** depth of the line.
**
** The view is read at use through the views' call-backs, on the calling
** thread: a render thread builds its ribbons in its own view. Without the
** views module a line has no ribbon (the expansion answers null).
**
** Runs under the expansion lock; re-laying out the line takes the relayout
** lock. A ribbon that runs out of memory is given up: its mesh destroyed,
** the list's node left without primitive.
*/
#include <cmath>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/expand/expand_private.h"
#include "ki/matrix.h"

namespace {

constexpr KtFloat kHalfWidthScale = 0.50005f;
constexpr KtFloat kDiagonalWidening = 0.207f;
constexpr KtFloat kTiny = 0.00001f;      // edge-on segments, level endpoints, the eye plane
constexpr KtFloat kPlaneFacing = 0.3f;   // |plane normal . view direction| below: at the line's depth

// The view parameter kinds read: x and y resolution, view direction, eye,
// screen-to-world matrix.
constexpr KtNat32 kResolution = 12, kViewDirection = 19, kEye = 4, kScreenToWorld = 32;

using ViewEvaluate = KtStatus (*)(KtView);
using ViewParamGet = KtStatus (*)(KtNat32, KtData *);
using ViewMap = KtStatus (*)(const KtFloat *, KtFloat *);

// What a ribbon needs of the current view, copied out when it is built:
// the corners go back through the view's screen-to-world matrix, as the
// views map a screen point, without a call per corner.
struct View {
  KtFloat width, height;
  KtFloat direction[3], eye[3];
  KtMatrix to_world;
  ViewMap to_screen;
};

template <class T>
const T *param(ViewParamGet get, KtNat32 kind) noexcept {
  KtData cell{};
  return get(kind, &cell) == KI_STATUS_OK ? static_cast<const T *>(cell.value.ptr) : nullptr;
}

// The calling thread's current view, evaluated; false without views.
bool read_view(View &view) noexcept {
  const KvPgFetched &f = kv_pg_module()->fetched;
  auto evaluate = reinterpret_cast<ViewEvaluate>(f.view_evaluate);
  auto get = reinterpret_cast<ViewParamGet>(f.view_param_get);
  view.to_screen = reinterpret_cast<ViewMap>(f.view_world_to_screen);
  if (!evaluate || !get || !view.to_screen) return false;
  evaluate(nullptr);
  const KtNat32 *resolution = param<KtNat32>(get, kResolution);
  const KtFloat *direction = param<KtFloat>(get, kViewDirection), *eye = param<KtFloat>(get, kEye);
  const KtDouble *to_world = param<KtDouble>(get, kScreenToWorld);
  if (!resolution || !direction || !eye || !to_world || !resolution[0] || !resolution[1]) return false;
  std::memcpy(view.to_world, to_world, sizeof view.to_world);
  view.width = KtFloat(resolution[0]);
  view.height = KtFloat(resolution[1]);
  for (int i = 0; i < 3; ++i) view.direction[i] = direction[i], view.eye[i] = eye[i];
  return true;
}

// Offsets of what the walk reads from the line and writes into the ribbon.
struct Offsets {
  const KtEntityContents *line_polys, *line_edges, *line_verts, *mesh_polys, *mesh_verts;
  KtInt32 world, screen, normal, colour;  // line vertices
  KtInt32 poly_plane, edge_polys;         // line polygons and edges
  KtInt32 ribbon_world, ribbon_colour;    // ribbon vertices
};

KtInt32 at(const KtEntityContents *layout, KtNat32 id) noexcept { return layout->entries[kv_pg_index_of(id)].offset; }

const KtFloat *floats(void *record, KtInt32 offset) noexcept {
  return reinterpret_cast<const KtFloat *>(kv_rec_ptr(record, offset, alignof(KtFloat)));
}

// The records of a ring being built: appended after the last, which links
// back to the first.
struct Ring {
  void *first = nullptr, *last = nullptr;
  void append(KtPrim mesh, const KtEntityContents *layout, KtNat32 head, KtNat32 next, void *record) noexcept {
    kv_pg_set_link(layout, record, next, first ? first : record);
    if (last)
      kv_pg_set_link(layout, last, next, record);
    else
      kv_pg_prim_put(mesh, head, record);
    if (!first) first = record;
    last = record;
  }
};

struct Ribbon {
  KtPrim mesh;
  Ring polys, verts;
  KtNat32 made = 0;
};

// The plane through a and b turned towards the mean of their normals.
void pg_eval_pline_plane(KtFloat plane[4], const KtFloat a[3], const KtFloat b[3], const KtFloat na[3],
                         const KtFloat nb[3]) noexcept {
  KtFloat mean[3], d[3], c[3], n[3];
  for (int i = 0; i < 3; ++i) mean[i] = nb[i] + (na[i] - nb[i]) * 0.5f, d[i] = a[i] - b[i];
  c[0] = mean[1] * d[2] - mean[2] * d[1], c[1] = mean[2] * d[0] - mean[0] * d[2], c[2] = mean[0] * d[1] - mean[1] * d[0];
  n[0] = d[1] * c[2] - d[2] * c[1], n[1] = d[2] * c[0] - d[0] * c[2], n[2] = d[0] * c[1] - d[1] * c[0];
  const double length = std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]);
  KtFloat m[3];
  for (int i = 0; i < 3; ++i) {
    plane[i] = length > 0 ? KtFloat(n[i] / length) : 0.0f;
    m[i] = b[i] + (a[i] - b[i]) * 0.5f;
  }
  plane[3] = -(plane[0] * m[0] + plane[1] * m[1] + plane[2] * m[2]);
}

// One corner of a quad: a vertex on the ribbon's ring and its corner on
// the quad's ring.
KtStatus add_vertex(Ribbon &r, KtVref &corners, const Offsets &o, const KtFloat *endpoint, const KtFloat corner[4],
                    const KtFloat *plane, const View &view, const KtFloat *colour) noexcept {
  KtVert v = KiVertexCreate(r.mesh);
  KtVref node = v ? KiVertexReferenceCreate(v) : nullptr;
  if (!node) {
    if (v) KiVertexDestroy(r.mesh, v);
    return KI_STATUS_NO_MEMORY;
  }
  corners = KiVertexReferenceAppend(corners, node);
  r.verts.append(r.mesh, o.mesh_verts, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, v);
  KtFloat q[3];
  if (const KtFloat w = corner[3]; w != 0) {
    const KtDouble h[4] = {corner[0] * w, corner[1] * w, corner[2] * w, w};
    KtDouble back[4];
    KiMatrixMultiplyDoubleHPoint(back, h, view.to_world);
    const KtDouble divide = std::fabs(back[3]) >= 1e-5 ? back[3] : 1.0;
    for (int i = 0; i < 3; ++i) q[i] = KtFloat(back[i] / divide);
  } else {
    for (int i = 0; i < 3; ++i) q[i] = endpoint[i];
  }
  KtFloat world[3] = {q[0], q[1], q[2]};
  if (plane && (plane[0] > 0 || plane[1] > 0 || plane[2] > 0) &&
      std::fabs(plane[0] * view.direction[0] + plane[1] * view.direction[1] + plane[2] * view.direction[2]) >=
          kPlaneFacing) {
    double u[3], length = 0;
    for (int i = 0; i < 3; ++i) u[i] = double(q[i]) - view.eye[i], length += u[i] * u[i];
    length = std::sqrt(length);
    const double facing = length > 0 ? (plane[0] * u[0] + plane[1] * u[1] + plane[2] * u[2]) / length : 0;
    if (facing != 0) {  // a ray along the plane never meets it: the corner stays at the line's depth
      const double t = -(plane[0] * view.eye[0] + plane[1] * view.eye[1] + plane[2] * view.eye[2] + plane[3]) / facing;
      for (int i = 0; i < 3; ++i) world[i] = KtFloat(view.eye[i] + t * u[i] / length);
    }
  }
  if (o.ribbon_world >= 0) kv_rec_store(v, o.ribbon_world, world);
  if (o.ribbon_colour >= 0 && colour) std::memcpy(kv_rec_ptr(v, o.ribbon_colour, alignof(KtFloat)), colour, 3 * sizeof(KtFloat));
  return KI_STATUS_OK;
}

// One quad around the segment from a to b (stored screen values); 0 also
// when the segment is too short on the screen to make one.
KtStatus add_polygon(Ribbon &r, const Offsets &o, KtFloat h, const KtFloat *a, const KtFloat *b, const KtFloat *plane,
                     const View &view, const KtFloat *colour_a, const KtFloat *colour_b) noexcept {
  KtPoly poly = KiPolygonCreate(r.mesh);
  if (!poly) return KI_STATUS_NO_MEMORY;
  const bool b_first = a[1] > b[1] || (std::fabs(a[1] - b[1]) < kTiny && a[0] > b[0]);
  const KtFloat *first = b_first ? b : a, *second = b_first ? a : b;
  const KtFloat *colour_first = b_first ? colour_b : colour_a, *colour_second = b_first ? colour_a : colour_b;
  const KtFloat dx = second[0] - first[0], dy = second[1] - first[1];
  const KtFloat length = std::sqrt(dx * dx + dy * dy);
  // Diagonal lines look thinner than level ones of the same width.
  if (std::fabs(dx) > std::fabs(dy))
    h += std::fabs(dy) / std::fabs(dx) * kDiagonalWidening;
  else if (std::fabs(dy) > 0)
    h += std::fabs(dx) / std::fabs(dy) * kDiagonalWidening;
  const KtFloat hx = h / view.width, hy = h / view.height;
  if (length <= kTiny) {
    KiPolygonDestroy(r.mesh, poly);
    return KI_STATUS_OK;
  }
  const KtFloat ox = hx * dy / length, oy = hy * dx / length;
  const KtFloat c1[4] = {first[0] - ox, first[1] + oy, first[2], first[3]};
  const KtFloat c2[4] = {second[0] - ox, second[1] + oy, second[2], second[3]};
  const KtFloat c3[4] = {second[0] + ox, second[1] - oy, second[2], second[3]};
  const KtFloat c4[4] = {first[0] + ox, first[1] - oy, first[2], first[3]};
  const struct {
    const KtFloat *endpoint, *corner, *colour;
  } quad[4] = {{first, c1, colour_first}, {second, c2, colour_second}, {second, c3, colour_second}, {first, c4, colour_first}};
  KtVref corners = nullptr;
  for (const auto &q : quad) {
    if (KtStatus s = add_vertex(r, corners, o, q.endpoint, q.corner, plane, view, q.colour); s != KI_STATUS_OK) {
      KiVertexReferenceDestroy(r.mesh, corners, 0);  // the vertices are on the ribbon's ring
      KiPolygonDestroy(r.mesh, poly);
      return s;
    }
  }
  kv_pg_set_link(o.mesh_polys, poly, KI_PROP_POLY_VREFS, corners);
  r.polys.append(r.mesh, o.mesh_polys, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, poly);
  for (KtNat32 id : {KtNat32(513), KtNat32(KI_PROP_POLY_PLANE), KtNat32(517)}) KiPolygonResetProperty(r.mesh, poly, id);
  ++r.made;
  return KI_STATUS_OK;
}

// The contents a ribbon is laid out by.
KtContents ribbon_contents(KtContents requested) noexcept {
  const KtNat32 material = KI_PROP_PRIM_MATERIAL, colour = KI_PROP_VERT_COLOUR;
  KtContents mesh = KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH);
  if (!mesh) return nullptr;
  if (!requested) {
    std::atomic<KtContents> &cached = kv_pg_module()->ribbon_contents;
    KtContents c = cached.load(std::memory_order_acquire);
    if (!c && (c = kv_pg_contents_change(mesh, 1, &material, true))) cached.store(c, std::memory_order_release);
    return c;
  }
  KtContents c = KiContentsUnionContents(requested, mesh, KI_CONTENTS_ALL_RECORDS);
  if (c) c = kv_pg_contents_change(c, 1, &material, true);
  if (c && kv_pg_find_offset(requested, colour) >= 0) c = kv_pg_contents_change(c, 1, &colour, true);
  return c;
}

// The line laid out by its contents and its kind's default (which holds
// the "screen" values the walk stores), its edges made again if it had any.
void relayout_line(KtPrim line) noexcept {
  KtContents defaults = KiPrimTypeGetDefaultContents(KI_PRIM_KIND(line->flags));
  if (!defaults || line->contents == defaults) return;
  KtContents wider = KiContentsUnionContents(line->contents, defaults, KI_CONTENTS_ALL_RECORDS);
  if (!wider || wider == line->contents) return;
  const bool had_edges = kv_pg_ring_first(line, kKvPgEdge) != nullptr;
  {
    std::lock_guard<std::mutex> hold(kv_pg_module()->relayout_lock);
    KiPrimitiveSetContents(line, wider);
  }
  if (had_edges) KiPrimitiveResetProperty(line, KI_PROP_PRIM_EDGES);
}

// Every vertex's projection into its "screen": (x/w, y/w, z/w, w), or
// only w = 0 on the eye plane.
void project_vertices(KtPrim line, const Offsets &o, const View &view) noexcept {
  if (o.world < 0 || o.screen < 0) return;
  const KtTransform t = (line->flags & KI_PRIM_FLAG_TRANSFORMED) ? kv_pg_transform_of(line) : nullptr;
  kv_pg_ring_each(line, kKvPgVertex, kv_pg_ring_first(line, kKvPgVertex), o.line_verts, [&](void *v) {
    KtFloat world[3], s[4];
    std::memcpy(world, floats(v, o.world), sizeof world);
    if (t) kv_pg_transform_point(world, world, t);
    view.to_screen(world, s);
    auto *screen = reinterpret_cast<KtFloat *>(kv_rec_ptr(v, o.screen, alignof(KtFloat)));
    if (std::fabs(s[3]) < kTiny) {
      screen[3] = 0;
    } else {
      for (int i = 0; i < 3; ++i) screen[i] = s[i] / s[3];
      screen[3] = s[3];
    }
    return KI_STATUS_OK;
  });
}

// A segment between two vertices of the line, and the plane it lies on.
struct Segment {
  void *a, *b;
  KtFloat plane[4];
  bool has_plane;
};

void segment_plane(const Offsets &o, Segment &s, void *polygon) noexcept {
  s.has_plane = false;
  if (o.normal >= 0 && o.world >= 0) {
    pg_eval_pline_plane(s.plane, floats(s.a, o.world), floats(s.b, o.world), floats(s.a, o.normal), floats(s.b, o.normal));
    s.has_plane = true;
  } else if (polygon && o.poly_plane >= 0) {
    std::memcpy(s.plane, floats(polygon, o.poly_plane), sizeof s.plane);
    s.has_plane = true;
  }
}

KtStatus add_segment(Ribbon &r, const Offsets &o, KtFloat h, const View &view, const Segment &s, bool colours) noexcept {
  if (s.a == s.b || !s.a || !s.b) return KI_STATUS_OK;
  const KtFloat *a = floats(s.a, o.screen), *b = floats(s.b, o.screen);
  // A vertex on the eye plane has no place on the screen: its segments make no quad.
  if (a[3] == 0 || b[3] == 0) return KI_STATUS_OK;
  const bool coloured = colours && o.colour >= 0;
  return add_polygon(r, o, h, a, b, s.has_plane ? s.plane : nullptr, view, coloured ? floats(s.a, o.colour) : nullptr,
                     coloured ? floats(s.b, o.colour) : nullptr);
}

// One quad per edge of the line.
KtStatus walk_edges(Ribbon &r, KtPrim line, const Offsets &o, KtFloat h, const View &view) noexcept {
  const KtInt32 next = at(o.line_edges, KI_PROP_EDGE_NEXT), vrefs = at(o.line_edges, KI_PROP_EDGE_VREFS);
  if (vrefs < 0) return KI_STATUS_OK;
  void *first = kv_pg_ring_first(line, kKvPgEdge);
  for (void *e = first; e;) {
    auto *corner = kv_rec_load<KtVref>(e, vrefs);
    if (corner) {
      Segment s{corner->vertex, corner->next->vertex, {}, false};
      void *polygon = o.edge_polys >= 0 ? kv_rec_load<void *>(e, o.edge_polys) : nullptr;
      segment_plane(o, s, polygon);
      if (KtStatus status = add_segment(r, o, h, view, s, false); status != KI_STATUS_OK) return status;
    }
    e = next < 0 ? nullptr : kv_rec_load<void *>(e, next);
    if (e == first) break;
  }
  return KI_STATUS_OK;
}

// One quad per pair of consecutive corners of each polygon, and a closing
// one from the last corner to the first unless the line is open.
KtStatus walk_polygons(Ribbon &r, KtPrim line, const Offsets &o, KtFloat h, const View &view) noexcept {
  const bool open = line->flags & KI_PRIM_FLAG_OPEN;
  return kv_pg_ring_each(line, kKvPgPolygon, kv_pg_ring_first(line, kKvPgPolygon), o.line_polys, [&](void *poly) {
    auto *handle = static_cast<KtVref>(kv_pg_link(o.line_polys, poly, KI_PROP_POLY_VREFS));
    if (!handle || handle->next == handle) return KI_STATUS_OK;
    const KtVref start = handle->next;  // the ring's handle is its last corner
    for (KtVref c = start; c != handle; c = c->next) {
      Segment s{c->vertex, c->next->vertex, {}, false};
      segment_plane(o, s, poly);
      if (KtStatus status = add_segment(r, o, h, view, s, true); status != KI_STATUS_OK) return status;
    }
    if (open) return KI_STATUS_OK;
    Segment s{handle->vertex, start->vertex, {}, false};
    segment_plane(o, s, poly);
    return add_segment(r, o, h, view, s, false);
  });
}

}  // namespace

KtPrimRef kv_pg_expand_poly_line(KtPrim line, KtContents contents, KtNat32 flags) noexcept {
  if (!line || !(flags & KI_EXPAND_RENDER)) return nullptr;
  View view;
  if (!read_view(view)) return nullptr;
  relayout_line(line);
  if (!kv_pg_ring_first(line, kKvPgVertex)) return nullptr;
  KtContents layout = ribbon_contents(contents);
  KtPrim mesh = layout ? KiPrimitiveCreate(layout, KI_PRIM_KIND_MESH) : nullptr;
  if (!mesh) return nullptr;
  KtPrimRef list = kv_pg_ref(mesh);
  if (!list) {
    KiPrimitiveDestroy(mesh);
    return nullptr;
  }
  KtData width{};
  KiPrimitiveGetProperty(line, KI_PROP_PRIM_LINE_WIDTH, &width);
  const KtFloat h = (width.value.ptr ? KtFloat(*static_cast<const KtNat32 *>(width.value.ptr)) : 1.0f) * kHalfWidthScale;

  KtStatus status = KiPrimitiveExpandUpdate(line, mesh, 1);
  mesh->flags |= line->flags & (KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE | KI_PRIM_FLAG_BACKDROP);
  status |= kv_pg_give_shading(mesh, kv_pg_prim_word<KtMaterial>(line, KI_PROP_PRIM_MATERIAL),
                               kv_pg_prim_word<KtShader>(line, KI_PROP_PRIM_TEXTURE_SPACE));
  if (flags & KI_EXPAND_PARENT) status |= kv_pg_prim_set_pointer(mesh, KI_PROP_PRIM_PARENT, line);
  if (KtTransform t = kv_pg_transform_of(line)) status |= kv_pg_primitive_set_transform(mesh, t);

  Offsets o{};
  o.line_polys = kv_pg_layout(line, kKvPgPolygon);
  o.line_edges = kv_pg_layout(line, kKvPgEdge);
  o.line_verts = kv_pg_layout(line, kKvPgVertex);
  o.mesh_polys = kv_pg_layout(mesh, kKvPgPolygon);
  o.mesh_verts = kv_pg_layout(mesh, kKvPgVertex);
  o.world = at(o.line_verts, KI_PROP_VERT_WORLD);
  o.screen = at(o.line_verts, KI_PROP_VERT_SCREEN);
  o.normal = at(o.line_verts, KI_PROP_VERT_NORMAL);
  o.colour = at(o.line_verts, KI_PROP_VERT_COLOUR);
  o.poly_plane = at(o.line_polys, KI_PROP_POLY_PLANE);
  o.edge_polys = o.poly_plane >= 0 ? at(o.line_edges, KI_PROP_EDGE_POLYS) : -1;
  o.ribbon_world = at(o.mesh_verts, KI_PROP_VERT_WORLD);
  o.ribbon_colour = at(o.mesh_verts, KI_PROP_VERT_COLOUR);

  Ribbon r{mesh, {}, {}};
  if (o.screen >= 0 && o.world >= 0) {
    project_vertices(line, o, view);
    status |= (line->flags & KI_PRIM_FLAG_EDGES) ? walk_edges(r, line, o, h, view) : walk_polygons(r, line, o, h, view);
  }
  if (KI_FAILED(status) || !r.made) {
    KiPrimitiveDestroy(mesh);
    list->primitive = nullptr;
    return list;
  }
  KiPrimitiveResetProperty(mesh, KI_PROP_PRIM_NPOLYS);
  KiPrimitiveResetProperty(mesh, KI_PROP_PRIM_BOUNDS);
  if (flags & KI_EXPAND_IN_PLACE) KiPrimitiveResetProperty(mesh, KI_PROP_PRIM_EDGES);
  return list;
}

KtStatus kv_pg_init_poly_line() noexcept {
  kv_pg_module()->ribbon_contents.store(nullptr, std::memory_order_relaxed);
  return KI_STATUS_OK;
}

KtStatus kv_pg_term_poly_line() noexcept { return KI_STATUS_OK; }
