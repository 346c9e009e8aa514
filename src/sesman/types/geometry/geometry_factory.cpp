/*
** The predefined geometry factory. The tessellated kinds are a grid of
** nu columns (u, around the z axis) by nv rows (v, along it); its vertices
** carry positions, normals, parametric coordinates and derivatives, and
** the duplicates along seams and at poles carry a covert link to the
** vertex they coincide with. Covert links always end at a vertex without
** one: a link that would close a ring is left out.
**
** Workload: a few hundred vertices per shape, made when a shape is first
** asked for. No locks: the level is read at every call and changed only
** inside the session manager's serialised operations.
*/
#include "sesman/types/geometry/geometry_factory.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <vector>

#include "ki/poly.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/types_private.h"
#include "system/kit/cells.h"

namespace {

// Builds polygon or line primitives of simple shapes. kv_sn_geometry_create checks the module
// state and sends rectangles and boxes to fixed corner tables; other kinds go through
// sn_create_primitive, which lays two axes, computes the vertices, joins them into polygons, makes
// the mesh and only then writes the covert links onto its vertices. An outline leaves that path
// early with positions alone. The level in the shared KvSnGeomState sets how fine the grid is, and
// kv_sn_geom_initialise must have run before a shape can be created through it or a level set.
constexpr KtNat32 kCovert = 1029, kParametric = KI_PROP_VERT_PARAMETRIC, kDerivs = KI_PROP_VERT_PARAMETRIC_DERIVATIVES;
constexpr KtNat32 kChange = KI_PROP_VERT_PARAMETRIC_CHANGE;
constexpr double kClosedLimit = double(1e-5f);  // the single-precision limit
constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr KvSnRange kWhole{0, 1, 0, 1};
constexpr KtNat32 kGridClosedV = 1, kGridClosedU = 2, kGridPoleFirst = 4, kGridPoleLast = 8;

KvSnGeomState *geom_state() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->geom ? static_cast<KvSnGeomState *>(v->geom->own) : nullptr;
}

KtData array_cell(const void *values) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, values); }

KtPrim finish(KtPrim p, KtNat32 flags) noexcept {
  if (p && (flags & KI_GEOMETRY_TWO_SIDED)) KiPrimitiveSetSidedness(p, 1);
  return p;
}

// ---- rectangle and box ----

KtPrim rectangle(KtNat32 flags, double a, double b, double d) noexcept {
  // The rectangle lies in the plane x = 0, a wide along y and b high along z, centred at height d.
  // With a = 4, b = 2 and d = 1 it spans y from -2 to 2 and z from 0 to 2.
  const float w = float(a / 2), h = float(b / 2), z = float(d);
  if (flags & KI_GEOMETRY_OUTLINE) {
    const KtFloat line[5][3] = {{0, w, z + h}, {0, -w, z + h}, {0, -w, z - h}, {0, w, z - h}, {0, w, z + h}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    const KtData cell = array_cell(line);
    return KiPrimitiveCreatePolyLine(5, 1, &id, &cell);
  }
  const KtFloat world[4][3] = {{0, -w, z - h}, {0, w, z - h}, {0, w, z + h}, {0, -w, z + h}};
  const bool reversed = flags & KI_GEOMETRY_REVERSED;
  KtFloat uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  if (reversed)
    for (auto &c : uv) c[0] = 1 - c[0];
  KtFloat derivs[4][6], change[4][2];
  for (int k = 0; k < 4; ++k) {
    // The derivatives are unit directions, u along y and v along z; the real lengths go into
    // change. Reversing turns only u, so the corner order stays as it is.
    const KtFloat row[6] = {0, reversed ? -1.0f : 1.0f, 0, 0, 0, 1};
    for (int j = 0; j < 6; ++j) derivs[k][j] = row[j];
    change[k][0] = float(a);
    change[k][1] = float(b);
  }
  const KtNat32 ids[4] = {KI_PROP_VERT_WORLD, kParametric, kDerivs, kChange};
  const KtData cells[4] = {array_cell(world), array_cell(uv), array_cell(derivs), array_cell(change)};
  return KiPrimitiveCreatePolygon(4, 4, ids, cells);
}

KtPrim box(KtNat32 flags, double a, double b, double c, double d) noexcept {
  const float x = float(a / 2), y = float(b / 2), z = float(c / 2), h = float(d);
  const KtFloat corners[8][3] = {{-x, -y, h + z}, {x, -y, h + z}, {x, y, h + z}, {-x, y, h + z},
                                 {-x, -y, h - z}, {x, -y, h - z}, {x, y, h - z}, {-x, y, h - z}};
  // Each ring of kInward is the matching ring of kOutward run backwards. The outline uses kOutward
  // too: its runs of four corners are open, three edges each, and together they cover all twelve
  // edges of the box, so changing where a ring starts can lose an edge.
  static constexpr KtNat32 kOutward[24] = {1, 5, 6, 2, 4, 7, 6, 5, 7, 3, 2, 6, 3, 0, 1, 2, 0, 4, 5, 1, 0, 3, 7, 4};
  static constexpr KtNat32 kInward[24] = {2, 6, 5, 1, 5, 6, 7, 4, 6, 2, 3, 7, 2, 1, 0, 3, 1, 5, 4, 0, 4, 7, 3, 0};
  const KtNat32 fours[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  const KtData cell = array_cell(corners);
  if (flags & KI_GEOMETRY_OUTLINE) return KiPrimitiveCreatePolyLineSet(6, fours, kOutward, 1, &id, &cell);
  return KiPrimitiveCreateMesh(6, nullptr, fours, (flags & KI_GEOMETRY_REVERSED) ? kInward : kOutward, 1, &id, &cell);
}

// ---- the tessellated kinds ----

// The used grid lines of one direction: parameters, values and the edges.
struct Axis {
  KtNat32 count = 0;        // grid lines
  KtNat32 first = 0, last = 0;  // first used line and the bounding one (p >= end)
  std::vector<double> value;    // per used line, first..last
};

bool closed(double start, double end) noexcept {
  return std::fabs(start) < kClosedLimit && std::fabs(end - 1) < kClosedLimit;
}

// The least number of grid lines: 5 for a whole turn, 3 for a half, 2 for a quarter or less. It
// matters at level 1, where 2 * e is only 4 but a whole turn still gets quarter steps.
KtNat32 minimum_of(double span) noexcept { return span > 0.75 ? 5 : span > 0.5 ? 4 : span > 0.25 ? 3 : 2; }

bool lay_axis(Axis &axis, KtNat32 count, double start, double end) {
  axis.count = count;
  const double step = 1.0 / (count - 1);
  bool any = false, bounded = false;
  for (KtNat32 k = 0; k < count && !bounded; ++k) {
    const double p = k == count - 1 ? 1.0 : k * step;
    if (!(p + step >= start && p - step <= end)) continue;
    if (!any) {
      axis.first = k;
      axis.value.push_back(start);
      any = true;
    } else {
      axis.value.push_back(p >= end ? end : p);
    }
    axis.last = k;
    // Past the end every further line lies beyond the range.
    bounded = p >= end;
  }
  return any && axis.value.size() >= 2;
}

struct Vertex {
  KtFloat world[3], normal[3], uv[2], derivs[6];
};

// u is a turn about z for each kind, while v and the sizes change meaning. A cylinder has radius a
// and rises from d to d + b; a sphere runs from its bottom pole at v = 0 to the top at v = 1; a
// torus has tube radius a and ring radius b; a disk goes from radius b at v = 0 to a at v = 1. Any
// other kind is treated as a cone, so a new kind needs its own case.
void shape_vertex(KtNat32 kind, double a, double b, double d, double u, double v, Vertex &out) noexcept {
  const double th = kTwoPi * u, ct = std::cos(th), st = std::sin(th);
  double p[3], n[3], du[3], dv[3];
  switch (kind) {
    case KI_GEOMETRY_KIND_CYLINDER:
      p[0] = a * ct, p[1] = a * st, p[2] = b * v + d;
      n[0] = ct, n[1] = st, n[2] = 0;
      du[0] = -kTwoPi * a * st, du[1] = kTwoPi * a * ct, du[2] = 0;
      dv[0] = 0, dv[1] = 0, dv[2] = 1;
      break;
    case KI_GEOMETRY_KIND_SPHERE: {
      const double ph = std::numbers::pi * v, sp = std::sin(ph), cp = std::cos(ph);
      p[0] = a * sp * ct, p[1] = a * sp * st, p[2] = d - a * cp;
      n[0] = sp * ct, n[1] = sp * st, n[2] = -cp;
      du[0] = -kTwoPi * a * sp * st, du[1] = kTwoPi * a * sp * ct, du[2] = 0;
      const double pa = std::numbers::pi * a;
      dv[0] = pa * cp * ct, dv[1] = pa * cp * st, dv[2] = pa * sp;
      break;
    }
    case KI_GEOMETRY_KIND_TORUS: {
      const double ps = kTwoPi * v, cs = std::cos(ps), ss = std::sin(ps), r = b + a * cs;
      p[0] = r * ct, p[1] = r * st, p[2] = d + a * ss;
      n[0] = cs * ct, n[1] = cs * st, n[2] = ss;
      du[0] = -kTwoPi * r * st, du[1] = kTwoPi * r * ct, du[2] = 0;
      dv[0] = -kTwoPi * a * ss * ct, dv[1] = -kTwoPi * a * ss * st, dv[2] = kTwoPi * a * cs;
      break;
    }
    case KI_GEOMETRY_KIND_DISK: {
      const double r = b + v * (a - b);
      p[0] = r * ct, p[1] = r * st, p[2] = d;
      n[0] = 0, n[1] = 0, n[2] = 1;
      du[0] = -kTwoPi * r * st, du[1] = kTwoPi * r * ct, du[2] = 0;
      dv[0] = (a - b) * ct, dv[1] = (a - b) * st, dv[2] = 0;
      break;
    }
    default: {  // cone of half-angle a, size b, apex at d
      const double t = std::tan(a), ca = std::cos(a);
      p[0] = b * t * v * ct, p[1] = b * t * v * st, p[2] = b * v * ca + d;
      // The surface normal of the unscaled cone, unit length.
      const double nz = -t / ca, len = std::sqrt(1 + nz * nz);
      n[0] = ct / len, n[1] = st / len, n[2] = nz / len;
      du[0] = -kTwoPi * t * v * st, du[1] = kTwoPi * t * v * ct, du[2] = 0;
      dv[0] = 0, dv[1] = 0, dv[2] = 1;
      break;
    }
  }
  for (int i = 0; i < 3; ++i) {
    out.world[i] = float(p[i]);
    out.normal[i] = float(n[i]);
    out.derivs[i] = float(du[i]);
    out.derivs[3 + i] = float(dv[i]);
  }
  out.uv[0] = float(u);
  out.uv[1] = float(v);
}

// The grid: vertices by (used row, used column) and the covert links.
struct Grid {
  Axis u, v;
  std::vector<Vertex> vertices;
  std::vector<KtInt32> covert;  // per vertex, -1 for none
  std::vector<KtNat32> corners, indices;  // polygons or lines

  KtNat32 columns() const noexcept { return KtNat32(u.value.size()); }
  // The vertex at grid row and column (absolute numbers).
  KtNat32 at(KtNat32 row, KtNat32 col) const noexcept { return (row - v.first) * columns() + (col - u.first); }
  // Follows links to the vertex that has none. The step count bounds the walk by the number of
  // vertices, so it ends even on a ring.
  KtNat32 root(KtNat32 k) const noexcept {
    for (KtNat32 steps = 0; covert[k] >= 0 && steps < covert.size(); ++steps) k = KtNat32(covert[k]);
    return k;
  }
  // from coincides with to; left out when it would close a ring.
  void link(KtNat32 from, KtNat32 to) {
    // After link(0, 7), link(7, 0) finds root(0) = 7 and does nothing. A vertex that already had a
    // link gets the newer one in its place.
    if (root(to) != from) covert[from] = KtInt32(to);
  }
  void polygon(std::initializer_list<KtNat32> ring) {
    corners.push_back(KtNat32(ring.size()));
    indices.insert(indices.end(), ring.begin(), ring.end());
  }
};

// Needs the vertices laid row by row and covert filled with -1. A row that shrinks to a point is
// kept out of the quads and joined by triangles. For a whole sphere at level 2, 8 columns by 4
// rows, that makes 7 quads between rows 1 and 2 and 7 triangles at each pole.
void sn_create_polys_from_grid(Grid &g, KtNat32 grid, bool reversed) {
  const KtNat32 nu = g.u.count, nv = g.v.count, r0 = g.v.first, r1 = g.v.last, c0 = g.u.first, c1 = g.u.last;
  const KtNat32 row_from = (grid & kGridPoleFirst) ? std::max(r0, 1u) : r0;
  const KtNat32 row_to = std::min(r1, (grid & kGridPoleLast) ? nv - 2 : nv - 1);
  const KtNat32 col_to = std::min(c1, nu - 1);
  for (KtNat32 row = row_from; row < row_to; ++row)
    for (KtNat32 col = c0; col < col_to; ++col) {
      const KtNat32 a = g.at(row, col), b = g.at(row, col + 1), c = g.at(row + 1, col + 1), d = g.at(row + 1, col);
      if (reversed) g.polygon({a, d, c, b});
      else g.polygon({a, b, c, d});
    }
  if (grid & kGridPoleFirst) {
    for (KtNat32 col = c0; col < col_to; ++col) {
      // The corners of a quad with its first one dropped, as two of them coincide here, so the
      // winding matches. Each triangle takes the pole vertex of its own column, which keeps
      // separate parametric coordinates; the loop below links these to the one in column c0.
      const KtNat32 pole = g.at(0, col + 1), b = g.at(1, col + 1), c = g.at(1, col);
      if (reversed) g.polygon({pole, c, b});
      else g.polygon({pole, b, c});
    }
    for (KtNat32 col = c0 + 1; col <= c1; ++col) g.link(g.at(0, col), g.at(0, c0));
  }
  if (grid & kGridPoleLast) {
    const KtNat32 e = std::min(r1, nv - 2);
    for (KtNat32 col = c0; col < col_to; ++col) {
      const KtNat32 a = g.at(e, col), b = g.at(e, col + 1), pole = g.at(e + 1, col + 1);
      if (reversed) g.polygon({a, pole, b});
      else g.polygon({a, b, pole});
    }
    for (KtNat32 col = c0 + 1; col <= c1; ++col) g.link(g.at(e + 1, col), g.at(e + 1, c0));
  }
  const KtNat32 end_row = std::min(r1, nv - 1);
  if (grid & kGridClosedV)
    for (KtNat32 col = c0; col <= col_to; ++col) g.link(g.at(end_row, col), g.at(0, col));
  // The row of a first pole is left out, being linked already. At a last pole, link refuses the
  // seam, since the last column already leads back to column 0.
  if (grid & kGridClosedU)
    for (KtNat32 row = row_from; row <= end_row; ++row) g.link(g.at(row, 0), g.at(row, nu - 1));
}

void lines_from_grid(Grid &g, KtNat32 flags) {
  const KtNat32 rows = KtNat32(g.v.value.size()), cols = g.columns();
  for (KtNat32 r = 0; r < rows; ++r) {
    // The border lines are always drawn, inner ones by flag: 3 rows of 5 columns give, without
    // flags, two lines of 5 points and two of 3. Rows count from the first used line here, unlike
    // in at().
    if (!(flags & KI_GEOMETRY_ALL_ROWS) && r != 0 && r != rows - 1) continue;
    g.corners.push_back(cols);
    for (KtNat32 c = 0; c < cols; ++c) g.indices.push_back(r * cols + c);
  }
  for (KtNat32 c = 0; c < cols; ++c) {
    if (!(flags & KI_GEOMETRY_ALL_COLUMNS) && c != 0 && c != cols - 1) continue;
    g.corners.push_back(rows);
    for (KtNat32 r = 0; r < rows; ++r) g.indices.push_back(r * cols + c);
  }
}

// The vertices of a primitive in the order the creator made them.
std::vector<KtVert> vertices_of(KtPrim p) {
  // The properties yield pointers to a vertex handle, hence the extra dereference. A failed query
  // cuts the list short, which the caller notices by comparing its length with the number of
  // vertices supplied.
  std::vector<KtVert> out;
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell)) || !cell.value.ptr) return out;
  KtVert first = *static_cast<KtVert *>(cell.value.ptr);
  for (KtVert v = first; v;) {
    out.push_back(v);
    if (KI_FAILED(KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &cell)) || !cell.value.ptr) break;
    v = *static_cast<KtVert *>(cell.value.ptr);
    if (v == first) break;
  }
  return out;
}

KtPrim sn_create_primitive(KtNat32 kind, KtNat32 flags, double a, double b, double d, const KvSnRange *range, KtNat32 e) {
  const KvSnRange &r = range ? *range : kWhole;
  const bool u_closed = closed(r.u0, r.u1);
  const bool v_closed = kind == KI_GEOMETRY_KIND_TORUS && closed(r.v0, r.v1);
  KtNat32 nu_min = range ? minimum_of(r.u1 - r.u0) : 5, nv_min = 2;
  if (kind == KI_GEOMETRY_KIND_SPHERE) nv_min = range ? (r.v1 - r.v0 > 0.5 ? 3 : 2) : 3;
  if (kind == KI_GEOMETRY_KIND_TORUS) nv_min = range ? minimum_of(r.v1 - r.v0) : 5;
  // e is two to the power of the level. Cylinder and disk are straight along v, so two lines do:
  // at level 3 a whole cylinder is 16 by 2, a sphere 16 by 8 and a torus 16 by 16.
  const KtNat32 nv_asked = kind == KI_GEOMETRY_KIND_TORUS ? 2 * e
                           : kind == KI_GEOMETRY_KIND_SPHERE || kind == KI_GEOMETRY_KIND_CONE ? e
                                                                                               : 1;
  Grid g;
  if (!lay_axis(g.u, std::max(nu_min, 2 * e), r.u0, r.u1) || !lay_axis(g.v, std::max(nv_min, nv_asked), r.v0, r.v1))
    return nullptr;
  const bool reversed = flags & KI_GEOMETRY_REVERSED;
  // Row by row with u fastest: at() and the later match between grid and mesh vertices depend on
  // this order.
  for (double v : g.v.value)
    for (double u : g.u.value) {
      Vertex x;
      shape_vertex(kind, a, b, d, u, v, x);
      // Turns the normal and the u derivative and mirrors u; positions and the v derivative stay.
      // The polygons are wound the other way further down to agree.
      if (reversed) {
        x.uv[0] = float(1 - u);
        for (int i = 0; i < 3; ++i) x.normal[i] = -x.normal[i], x.derivs[i] = -x.derivs[i];
      }
      g.vertices.push_back(x);
    }
  g.covert.assign(g.vertices.size(), -1);
  const size_t n = g.vertices.size();
  std::vector<KtFloat> world(3 * n), normal(3 * n), uv(2 * n), derivs(6 * n);
  for (size_t k = 0; k < n; ++k) {
    std::copy_n(g.vertices[k].world, 3, &world[3 * k]);
    std::copy_n(g.vertices[k].normal, 3, &normal[3 * k]);
    std::copy_n(g.vertices[k].uv, 2, &uv[2 * k]);
    std::copy_n(g.vertices[k].derivs, 6, &derivs[6 * k]);
  }
  if (flags & KI_GEOMETRY_OUTLINE) {
    lines_from_grid(g, flags);
    const KtNat32 id = KI_PROP_VERT_WORLD;
    const KtData cell = array_cell(world.data());
    return KiPrimitiveCreatePolyLineSet(KtNat32(g.corners.size()), g.corners.data(), g.indices.data(), 1, &id, &cell);
  }
  KtNat32 grid = u_closed ? kGridClosedU : 0;
  switch (kind) {
    case KI_GEOMETRY_KIND_SPHERE:
      // An exact comparison, without the tolerance closed() allows: a range starting at 0.000001
      // has no pole and gets quads.
      if (!range || r.v0 == 0) grid |= kGridPoleFirst;
      if (!range || r.v1 == 1) grid |= kGridPoleLast;
      break;
    case KI_GEOMETRY_KIND_TORUS: grid |= v_closed ? kGridClosedV : 0; break;
    case KI_GEOMETRY_KIND_DISK:
      if (a == 0 && (!range || r.v1 == 1)) grid |= kGridPoleLast;
      break;
    default: break;
  }
  sn_create_polys_from_grid(g, grid, reversed);
  // The four corners of a closed torus are one point. With 8 by 8 lines they are vertices 0, 7, 56
  // and 63: 0 already leads to 7, so the link from 7 is refused, while 56 and 63 go to 0 and
  // through it to 7.
  if (u_closed && v_closed) {
    const KtNat32 first = 0, last_row = g.v.last, last_col = g.u.last;
    for (KtNat32 k : {g.at(0, last_col), g.at(last_row, last_col), g.at(last_row, 0), g.at(0, 0)})
      if (k != first) g.link(k, first);  // the first itself keeps its seam link
  }
  if (g.corners.empty()) return nullptr;
  // Links are vertex handles, which do not exist until the mesh is made, so the property is
  // created empty and filled in afterwards.
  std::vector<void *> none(n, nullptr);
  const KtNat32 ids[5] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, kParametric, kDerivs, kCovert};
  const KtData cells[5] = {array_cell(world.data()), array_cell(normal.data()), array_cell(uv.data()),
                           array_cell(derivs.data()), array_cell(none.data())};
  KtPrim p = KiPrimitiveCreateMesh(KtNat32(g.corners.size()), nullptr, g.corners.data(), g.indices.data(), 5, ids,
                                   cells);
  if (!p) return nullptr;
  const std::vector<KtVert> made = vertices_of(p);
  // Vertex k of the mesh is taken to be vertex k of the grid; with a different count the links
  // would land on the wrong vertices.
  if (made.size() != n) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  for (size_t k = 0; k < n; ++k) {
    // A vertex with no original is its own, as the geometry model makes every new one.
    KtVert target = made[g.covert[k] < 0 ? k : size_t(g.covert[k])];
    const KtData cell = array_cell(&target);
    if (KI_FAILED(KiVertexSetProperty(p, made[k], kCovert, &cell))) {
      KiPrimitiveDestroy(p);
      return nullptr;
    }
  }
  KiPrimitiveResetProperty(p, KI_PROP_PRIM_BOUNDS);
  return p;
}

}  // namespace

KtPrim kv_sn_geometry_quad(const KtFloat (&corners)[4][3]) noexcept {
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&corners[0][0]);
  return KiPrimitiveCreatePolygon(4, 1, &id, &cell);
}

KtPrim kv_sn_geometry_create(KtNat32 kind, KtNat32 flags, KtDouble a, KtDouble b, KtDouble c, KtDouble d,
                             const KvSnRange *range) noexcept {
  const KvSnGeomState *s = geom_state();
  if (!s || s->state != 0 || kind > KI_GEOMETRY_KIND_CONE) return nullptr;
  // The grid's vectors may throw, which would end the program in a noexcept function, so running
  // out of memory is turned into null.
  try {
    switch (kind) {
      case KI_GEOMETRY_KIND_RECTANGLE: return finish(rectangle(flags, a, b, d), flags);
      case KI_GEOMETRY_KIND_BOX: return finish(box(flags, a, b, c, d), flags);
      default: return finish(sn_create_primitive(kind, flags, a, b, d, range, 1u << s->level), flags);
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

KtNat32 kv_sn_geometry_level() noexcept {
  const KvSnGeomState *s = geom_state();
  return s && s->state == 0 ? s->level : 0;
}

KtStatus kv_sn_geometry_set_level(KtNat32 level) noexcept {
  KvSnGeomState *s = geom_state();
  if (!s || s->state != 0 || level < 1 || level > 8) return KI_STATUS_BAD_ARGUMENT;
  // Takes effect with the next shape; those already made keep their grid.
  s->level = level;
  return KI_STATUS_OK;
}

// ---- the sub-module ----

KtStatus kv_sn_geom_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->geom) return KI_STATUS_BAD_ARGUMENT;
  auto *slot = kv_sn_record_new<KvSnTypeSlot>();
  // The slot is given back with KiDeallocate, the state with delete. The slot is published in
  // v->geom only when both exist, so a failed start can be tried again.
  auto *s = slot ? new (std::nothrow) KvSnGeomState{0, KI_GEOMETRY_DEFAULT_LEVEL} : nullptr;
  if (!s) {
    KiDeallocate(slot);
    return KI_STATUS_NO_MEMORY;
  }
  slot->own = s;
  v->geom = slot;
  return KI_STATUS_OK;
}

KtStatus kv_sn_geom_purge() noexcept { return geom_state() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_geom_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->geom) return KI_STATUS_BAD_ARGUMENT;
  // The state goes first, since its address is kept in the slot. Clearing v->geom makes later
  // calls report a bad argument or null and lets the module be initialised again.
  delete static_cast<KvSnGeomState *>(v->geom->own);
  KiDeallocate(v->geom);
  v->geom = nullptr;
  return KI_STATUS_OK;
}
