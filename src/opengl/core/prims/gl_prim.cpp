/*
** A renderable primitive drawn from immediate client arrays: its polygons
** taken as fans of triangles into one position array (and a normal array
** when the layout has normals), drawn with one glDrawArrays in the
** current model-view, in the material's average colour (white without a
** material). The arrays live for the one draw: nothing is kept between
** frames yet. Primitives without polygons draw nothing.
** Runs on the thread of the current context; called by convert.cpp only.
*/
#include <GL/gl.h>

#include <new>
#include <vector>

#include "ki/geometry_fields.h"
#include "ki/shading_material.h"
#include "opengl/core/gl_module.h"

namespace {

KtPoly first_polygon(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtPoly *>(cell.value.ptr);
}

struct Arrays {
  std::vector<KtFloat> positions, normals;
};

// The fans of every polygon; false on a record without its fields.
bool gather(KtPrim p, Arrays &out) {
  const KtContents c = KiPrimitiveGetContents(p);
  const KvFieldRef next = KvContentsFieldRef(c, KI_PROP_POLY_NEXT), corners = KvContentsFieldRef(c, KI_PROP_POLY_VREFS),
                   world = KvContentsFieldRef(c, KI_PROP_VERT_WORLD), normal = KvContentsFieldRef(c, KI_PROP_VERT_NORMAL);
  if (next.offset < 0 || corners.offset < 0 || world.offset < 0) return false;
  const bool normals = normal.offset >= 0;
  auto put = [&](KtVert v) {
    const KtFloat *at = kv_field_array<KtFloat>(v, world, 3);
    out.positions.insert(out.positions.end(), at, at + 3);
    if (normals) {
      const KtFloat *n = kv_field_array<KtFloat>(v, normal, 3);
      out.normals.insert(out.normals.end(), n, n + 3);
    }
  };
  const KtPoly first = first_polygon(p);
  for (KtPoly q = first; q;) {
    const KtVref ring = kv_field_load<KtVref>(q, corners);
    if (ring) {
      const KtVref a = ring->next;  // the ring points at its last corner
      for (KtVref b = a->next; b != ring && b->next != a; b = b->next) put(a->vertex), put(b->vertex), put(b->next->vertex);
    }
    q = kv_field_load<KtPoly>(q, next);
    if (q == first) break;
  }
  return true;
}

}  // namespace

KtStatus kv_gl_prim_draw(KtGLModule *g, KtPrim p, KtMaterial material) noexcept {
  if (!first_polygon(p)) return KI_STATUS_OK;
  Arrays arrays;
  try {
    if (!gather(p, arrays)) return KI_STATUS_FAIL;
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
  if (arrays.positions.empty()) return KI_STATUS_OK;
  KtFloat colour[3] = {1, 1, 1};
  if (material && KI_FAILED(KiMaterialGetAverageColour(material, colour))) colour[0] = colour[1] = colour[2] = 1;
  if (!g->lighting) glDisable(GL_LIGHTING);
  glColor3fv(colour);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, arrays.positions.data());
  const bool normals = !arrays.normals.empty();
  if (normals) glEnableClientState(GL_NORMAL_ARRAY), glNormalPointer(GL_FLOAT, 0, arrays.normals.data());
  glDrawArrays(GL_TRIANGLES, 0, GLsizei(arrays.positions.size() / 3));
  if (normals) glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  return KI_STATUS_OK;
}
