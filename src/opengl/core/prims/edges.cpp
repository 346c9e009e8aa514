/*
** The edges of a primitive in draw mode 4: its edge ring as GL lines,
** each edge kept by the include and exclude masks of its flag word, the
** silhouette bit worked out again for the eye of this frame when the
** include mask asks for silhouettes (an edge whose two polygons face the
** eye on opposite sides, or either edge-on within 1e-4). Without an edge
** ring each polygon is issued whole, and GL's line polygon mode outlines
** it. Runs on the thread of the current GL context, inside a pass.
*/
#include <GL/gl.h>

#include <cmath>

#include "ki/geometry.h"
#include "ki/geometry_fields.h"
#include "ki/view.h"
#include "opengl/core/prims/gl_prims.h"

namespace {

constexpr KtBitfield kSilhouette = 0x4, kNeverDrawn = 0x20;

void *first_of(KtPrim p, KtNat32 id) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, id, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<void **>(cell.value.ptr);
}

// The unit normal of a polygon by Newell's sum over its corners.
void normal_of(KtPoly q, const KvFieldRef &corners, const KvFieldRef &world, double n[3]) noexcept {
  n[0] = n[1] = n[2] = 0;
  const KtVref ring = kv_field_load<KtVref>(q, corners);
  if (!ring) return;
  KtVref c = ring;
  do {
    const KtFloat *a = kv_field_array<KtFloat>(c->vertex, world, 3), *b = kv_field_array<KtFloat>(c->next->vertex, world, 3);
    n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
    n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
    n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    c = c->next;
  } while (c != ring);
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l > 0)
    for (int i = 0; i < 3; ++i) n[i] /= l;
}

}  // namespace

KtStatus kv_gl_export_edges(KtPrim p) noexcept {
  const KtGLModule *g = kv_gl();
  const KtContents layout = p ? KiPrimitiveGetContents(p) : nullptr;
  if (!layout) return KI_STATUS_FAIL;
  const KvFieldRef world = KvContentsFieldRef(layout, KI_PROP_VERT_WORLD), normal = KvContentsFieldRef(layout, KI_PROP_VERT_NORMAL),
                   corners = KvContentsFieldRef(layout, KI_PROP_POLY_VREFS), poly_next = KvContentsFieldRef(layout, KI_PROP_POLY_NEXT),
                   edge_next = KvContentsFieldRef(layout, KI_PROP_EDGE_NEXT), flags = KvContentsFieldRef(layout, KI_PROP_EDGE_FLAGS),
                   edge_corner = KvContentsFieldRef(layout, KI_PROP_EDGE_VREFS), polys = KvContentsFieldRef(layout, KI_PROP_EDGE_POLYS);
  if (world.offset < 0) return KI_STATUS_FAIL;
  KiViewEvaluate(g->view);
  const double eye[3] = {g->eye[0], g->eye[1], g->eye[2]};
  void *const first = edge_next.offset >= 0 && edge_corner.offset >= 0 ? first_of(p, KI_PROP_PRIM_EDGES) : nullptr;
  auto vertex = [&](KtVert v) {
    if (normal.offset >= 0) glNormal3fv(kv_field_array<KtFloat>(v, normal, 3));
    glVertex3fv(kv_field_array<KtFloat>(v, world, 3));
  };
  if (!first) {
    auto *const start = static_cast<KtPoly>(first_of(p, KI_PROP_PRIM_POLYS));
    if (corners.offset < 0 || poly_next.offset < 0) return KI_STATUS_OK;
    for (KtPoly q = start; q;) {
      glBegin(GL_POLYGON);
      if (const KtVref ring = kv_field_load<KtVref>(q, corners)) {
        KtVref c = ring;
        do c = c->next, vertex(c->vertex);
        while (c != ring);
      }
      glEnd();
      q = kv_field_load<KtPoly>(q, poly_next);
      if (q == start) break;
    }
    return KI_STATUS_OK;
  }
  const bool silhouettes = (g->edge_include_mask & kSilhouette) && polys.offset >= 0 && corners.offset >= 0;
  glBegin(GL_LINES);
  for (void *e = first; e;) {
    KtBitfield f = flags.offset >= 0 ? kv_field_load<KtNat32>(e, flags) : 0;
    const KtVref c = kv_field_load<KtVref>(e, edge_corner);
    if (silhouettes && c) {
      const auto *sides = kv_field_array<KtPoly>(e, polys, 2);
      f &= ~kSilhouette;
      if (sides[0] && sides[1] && sides[0] != sides[1]) {
        const KtFloat *a = kv_field_array<KtFloat>(c->vertex, world, 3), *b = kv_field_array<KtFloat>(c->next->vertex, world, 3);
        double v[3], n1[3], n2[3];
        for (int i = 0; i < 3; ++i) v[i] = eye[i] - (double(a[i]) + b[i]) / 2;
        normal_of(sides[0], corners, world, n1), normal_of(sides[1], corners, world, n2);
        const double d1 = v[0] * n1[0] + v[1] * n1[1] + v[2] * n1[2], d2 = v[0] * n2[0] + v[1] * n2[1] + v[2] * n2[2];
        if (std::fabs(d1) < 1e-4 || std::fabs(d2) < 1e-4 || (d1 < 0) != (d2 < 0)) f |= kSilhouette;
      }
      if (flags.offset >= 0) kv_field_store<KtNat32>(e, flags, f);
    }
    if (c && !(f & (g->edge_exclude_mask | kNeverDrawn)) && (f & g->edge_include_mask)) vertex(c->vertex), vertex(c->next->vertex);
    e = kv_field_load<void *>(e, edge_next);
    if (e == first) break;
  }
  glEnd();
  return KI_STATUS_OK;
}
