/*
** KcOpenGLPrim: the GL form of one renderable primitive. Its working
** geometry is the source itself (or a copy when the original must be
** kept, or the expansion of a kind GL cannot draw), triangulated by the
** geometric operations (so a concave polygon is drawn as its triangles,
** not as a fan that would spill over its notch) and cut into triangle
** strips when it has vertex normals. The counts and the settings it was
** made under are kept; a changed setting or an invalidation with bit 0x1
** makes it again at the next render.
**
** Stored drawing follows the geometry-cache control: 0 client arrays
** filled into the module's shared cache for each draw, 1 a display list
** compiled (and executed) once and called after, 3 a data cache of its
** own whose arrays are refilled only where dirty. An existing store
** forces its kind; a primitive whose enclosing instance fixed its
** material is drawn immediately. Each pass of the material asks for its
** arrays: positions and normals always, texture coordinates (the
** vertices' own or a texture space's evaluated on the CPU), per-vertex
** colours, and the final colours of the lights lit on the CPU, which GL
** adds as emission. Draw mode 4 draws the edges (edges.cpp) instead. Runs
** on the thread of the current GL context, inside an image.
*/
#include <GL/gl.h>

#include <cmath>
#include <cstring>

#include "ki/geomops.h"
#include "ki/geomops_ids.h"
#include "ki/geomops_triangulate.h"
#include "ki/faceter.h"
#include "ki/geometry_fields.h"
#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "ki/shading_bump.h"
#include "ki/shading_material.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/prims/gl_prims.h"

namespace {

// Bits of validity, where a set bit means stale. The constructor sets both for a real primitive,
// so the first Render expands the geometry and then reads its texture space.
constexpr KtBitfield kMustExpand = 0x1, kTextureSpaceStale = 0x8;
constexpr KtStatus kNotDrawable = KI_SEVERITY_WARNING | 0x102u;  // a group, instance or procedural reaching the expansion
// DrawMesh tests these together: immediate drawing needs kInInstance and at least one of the two
// kFixedMaterial bits. Flags 0x5 or 0x6 qualify, while 0x4 or 0x3 do not.
constexpr KtNat32 kFixedMaterial = 0x1 | 0x2, kInInstance = 0x4;
constexpr KtNat32 kKindPolygon = 1, kKindPolyLine = 5, kKindPolyLineSet = 6;
constexpr KtNat32 kExpandFlags = 14;
constexpr KtStatus kEmpty = KI_SEVERITY_INFO;  // counting found no polygons

KtPoly first_polygon(KtPrim p) noexcept {
  KtData cell{};
  // The property cell holds the address of the field that keeps the list head, not the head
  // itself, hence the second load. Null comes back both for a missing property and for an empty
  // list.
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  return *static_cast<KtPoly *>(cell.value.ptr);
}

// The triangle strips of a mesh, null without them or when one is a fan
// (drawn then from its triangles: a draw's one GL mode is a strip).
KtTriMesh *strips_of(KtPrim p) noexcept {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_TRI_MESH, &cell) != KI_STATUS_OK || !cell.value.ptr) return nullptr;
  auto *mesh = *static_cast<KtTriMesh **>(cell.value.ptr);
  if (!mesh) return nullptr;
  // One fan rejects the whole mesh. CountMeshVertices and RenderMesh both choose their path
  // through this function, so they agree on whether strips or single polygons are counted and
  // written.
  for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh); s; s = KiTriStripGetNext(s))
    if (KiTriStripGetFlags(s) & KI_TRI_FAN) return nullptr;
  return mesh;
}

// Takes a polygon list that either ends in null or closes on its first polygon. The link is read
// after f returns, so f must leave the polygon and its link in place.
template <typename F>
void for_each_polygon(KtPrim p, const KvFieldRef &next, F &&f) {
  const KtPoly first = first_polygon(p);
  for (KtPoly q = first; q;) {
    f(q);
    q = kv_field_load<KtPoly>(q, next);
    if (q == first) break;
  }
}

// Every corner of a ring that points at its last corner.
template <typename F>
void for_each_corner(KtVref ring, F &&f) {
  // Because ring is the last corner, stepping before the call visits the corners in order and
  // ring's own vertex at the end: with ring at C of A, B, C the calls are A, B, C. A null ring
  // makes no call.
  if (!ring) return;
  KtVref c = ring;
  do {
    c = c->next;
    f(c->vertex);
  } while (c != ring);
}

// Counts with the same walk that RenderMesh writes with, so the count is also the number of
// elements a polygon puts into the arrays.
KtNat32 ring_size(KtVref ring) noexcept {
  KtNat32 n = 0;
  for_each_corner(ring, [&](KtVert) { ++n; });
  return n;
}

bool has_field(KtPrim p, KtNat32 id) noexcept { return KvContentsFieldRef(KiPrimitiveGetContents(p), id).offset >= 0; }

// The unit normal of a polygon's corners (Newell's sum), for layouts without normals or planes.
void polygon_normal(KtVref ring, const KvFieldRef &world, KtFloat out[3]) noexcept {
  // For the unit square (0,0), (1,0), (1,1), (0,1) at z = 0, the third sum is 0 + 0 + 2 + 0 = 2
  // and the others are 0. Dividing by the length 2 gives (0, 0, 1), so counter-clockwise corners
  // face the viewer. The sum has no need of a convex polygon.
  double n[3] = {0, 0, 0};
  if (ring) {
    KtVref c = ring;
    do {
      const KtFloat *a = kv_field_array<KtFloat>(c->vertex, world, 3), *b = kv_field_array<KtFloat>(c->next->vertex, world, 3);
      n[0] += (a[1] - b[1]) * (a[2] + b[2]), n[1] += (a[2] - b[2]) * (a[0] + b[0]), n[2] += (a[0] - b[0]) * (a[1] + b[1]);
      c = c->next;
    } while (c != ring);
  }
  // A missing ring or a polygon without area sums to length 0 and gets the zero normal instead of
  // a division by zero.
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int i = 0; i < 3; ++i) out[i] = l > 0 ? KtFloat(n[i] / l) : 0.0f;
}

// dPds and dPdt of the strip's triangle that starts at node, from its
// positions and texture coordinates; out keeps the last triangle's where
// the strip ends, and its axes where the layout has no coordinates.
void strip_derivatives(KtVref first, KtVref node, const KvFieldRef &world, const KvFieldRef &normal,
                       const KvFieldRef &texture, KtFloat out[6]) noexcept {
  if (texture.offset < 0 || normal.offset < 0) return;
  // The result goes to a local first and is copied only when the call succeeds and reports a
  // complete triangle, so out never holds a half-made pair of vectors.
  KtFloat footprint[2], d[6];
  KtNat32 complete = 0;
  if (KvShadingTriStripEvaluateTextureDerivatives(first, kv_field_array<KtFloat>(node->vertex, normal, 3), world.offset,
                                                  texture.offset, node, footprint, d, &complete) == KI_STATUS_OK &&
      complete)
    std::memcpy(out, d, sizeof d);
}

// dPds and dPdt of one polygon, with its unit normal.
void polygon_derivatives(KtPrim p, KtPoly q, const KvFieldRef &plane, KtVref ring, const KvFieldRef &world,
                         KtFloat out[6]) noexcept {
  KtFloat n[3], footprint[2], d[6];
  // The first three plane values serve as the normal once scaled to unit length. Without a plane
  // in the layout the normal is summed from the corners.
  if (plane.offset >= 0) {
    const KtFloat *e = kv_field_array<KtFloat>(q, plane, 3);
    const double l = std::sqrt(double(e[0]) * e[0] + double(e[1]) * e[1] + double(e[2]) * e[2]);
    for (int i = 0; i < 3; ++i) n[i] = l > 0 ? KtFloat(e[i] / l) : 0.0f;
  } else {
    polygon_normal(ring, world, n);
  }
  // On failure out is left alone. RenderMesh passes the same six floats for each polygon, so the
  // previous polygon's vectors, or the starting axes, then stay in use.
  if (KvShadingPolygonEvaluateTextureDerivatives(p, q, n, footprint, d) == KI_STATUS_OK) std::memcpy(out, d, sizeof d);
}

}  // namespace

// Being noexcept, this allocator makes a new expression yield null when it returns null, and the
// constructor is then not run. KvGLPrimitiveCreate hands that null on to its caller.
void *KcOpenGLPrim::operator new(std::size_t size) noexcept { return KiAllocate(size); }
void KcOpenGLPrim::operator delete(void *block) noexcept { KiDeallocate(block); }

// The settings given here are placeholders until ExpandPrim records the real ones. A null
// primitive keeps content 0 and a validity with all bits set.
KcOpenGLPrim::KcOpenGLPrim(KtPrim primitive) noexcept
    : content(0), history(0), texture_space(nullptr), texture_space_kind(0), material(nullptr), material_stamp(0),
      transform(nullptr), owned_transform(nullptr), source(primitive), working(nullptr), working_kind(0),
      display_list(nullptr), data_cache(nullptr), reserved(-1), gl_mode(GL_POLYGON), vertex_count(0), strip_count(0),
      threshold_at_expansion(20), cache_at_expansion(0), faceting_at_expansion(1), refinements_at_expansion(0),
      draw_mode_at_expansion(1), validity(0xFFFFFFFFu) {
  if (!primitive) return;
  material = KiPrimitiveGetMaterial(primitive);
  const KtNat32 flags = KiPrimitiveGetFlags(primitive);
  // Maps layout properties to bits of content. Bits 0x4 and 0x8 decide later which vertex fields
  // an expansion asks for and which colour source a pass starts from. Ids 1046 and 1048 share bit
  // 0x4000, so either one sets it.
  constexpr struct {
    KtNat32 id, bit;
  } kLayout[] = {{KI_PROP_VERT_WORLD, 0x1}, {KI_PROP_VERT_NORMAL, 0x2}, {KI_PROP_VERT_COLOUR, 0x4},
                 {KI_PROP_VERT_TEXTURE, 0x8}, {1035, 0x10}, {1031, 0x80}, {1032, 0x100}, {1033, 0x200},
                 {1044, 0x400}, {1045, 0x800}, {1047, 0x2000}, {1046, 0x4000}, {1048, 0x4000}};
  for (const auto &row : kLayout)
    if (has_field(primitive, row.id)) content |= row.bit;
  // A generated primitive gets exactly one of 0x20 and 0x40. Either makes Render use the wider set
  // of base arrays and ask for texture coordinates in a pass.
  if (flags & KI_PRIM_FLAG_RP_GENERATED) content |= flags & KI_PRIM_FLAG_DIRECT_REMOVED ? 0x40 : 0x20;
  if (flags & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM) content |= 0x8000000;
  const KtTransform t = KiPrimitiveGetTransform(primitive);
  // A transform of type 0 is treated as none. The pointer is borrowed: the destructor destroys
  // owned_transform but not this one.
  if (t && KiTransformGetType(t)) {
    transform = t;
    content |= flags & KI_PRIM_FLAG_TRANSFORMED ? 0x20000000 : 0x10000000;
  }
  if (flags & KI_PRIM_FLAG_SIDEDNESS) content |= 0x80000000u;
  // The low eight bits cover kMustExpand and kTextureSpaceStale, so nothing is drawn before the
  // first expansion.
  validity = 255;
}

KcOpenGLPrim::~KcOpenGLPrim() {
  // The working geometry goes through its own function because it may be the source itself, which
  // this object does not own.
  DestroyWorkingPrim();
  if (owned_transform) KiTransformDestroy(owned_transform);
  delete data_cache;
  delete display_list;
}

KtStatus KcOpenGLPrim::DestroyWorkingPrim() noexcept {
  KtStatus s = KI_STATUS_OK;
  // Only a copy or an expansion is destroyed; when working is the source, just the pointer is
  // dropped. Render draws nothing while working is null.
  if (working && working != source) s = KiPrimitiveDestroy(working);
  working = nullptr;
  return s;
}

// Records the flags for the next Render and drops or dirties the stored drawing at once. The
// working geometry stays until ExpandPrim replaces it.
KtStatus KcOpenGLPrim::Invalidate(KtNat32 flags) noexcept {
  validity |= flags, history |= flags;
  struct Row {
    KtNat32 flags, dirty;
    bool drop_list;
  };
  // Several flags combine their rows. Flags 0x28 match the 0x8 and 0x20 rows, so the data cache
  // gains dirty bits 0x1C | 0x8000 = 0x801C and the list is dropped. Flag 0x10 drops the list and
  // leaves the cache as it is; flag 0x4 does the reverse, dirtying the cache and keeping the list.
  constexpr Row kRows[] = {{0x4, 0xB800, false}, {0x2 | 0x80, 0xF800, true}, {0x40, 0xB800, true},
                           {0x10, 0, true},      {0x8, 0x1C, true},           {0x20, 0x8000, true}};
  bool drop_list = false;
  for (const Row &r : kRows)
    if (flags & r.flags) {
      if (data_cache) data_cache->dirty |= r.dirty;
      drop_list |= r.drop_list;
    }
  // New geometry can have other counts, so the cache goes entirely instead of being marked dirty.
  // With both stores gone, the geometry-cache control again decides which kind DrawMesh uses.
  if (flags & kMustExpand) {
    delete data_cache;
    data_cache = nullptr;
    drop_list = true;
  }
  if (drop_list && display_list) {
    delete display_list;
    display_list = nullptr;
  }
  return KI_STATUS_OK;
}

// Compares the module's settings with those ExpandPrim recorded. The strict form wants equality,
// apart from the threshold under cache settings 0 and 2, and only reports. The other form accepts
// changes the existing geometry can serve, and asks for a remake when it cannot.
int KcOpenGLPrim::IsStateValid(int strict) noexcept {
  const KtGLModule *g = kv_gl();
  const KtNat32 cache = g->geometry_cache, quality = g->faceting_quality;
  bool valid;
  using RefinementOf = decltype(&KiPrimitiveGetFacetRefinement);  // reached by call-back id
  // The call-back is reached only when faceting is available; otherwise the short circuit leaves
  // the table untouched and a changed refinement count does not matter.
  const bool refinement_matters =
      g->faceting_available && reinterpret_cast<RefinementOf>(g->facet_call_backs[3])(source);
  if (strict) {
    valid = cache == cache_at_expansion && quality == faceting_at_expansion &&
            KtNat32(g->facet_refinements) == refinements_at_expansion &&
            (cache == 0 || cache == 2 || threshold_at_expansion == g->low_polygon_threshold);
  } else {
    // Examples of the one-way tests: under cache setting 1 or 3, lowering the threshold from 20 to
    // 10 invalidates, while raising it to 30 does not. Geometry made at quality 2 survives a
    // change to 1 but not to 0. Geometry made under cache setting 3 stays valid under 1, which the
    // strict form would refuse.
    valid = !((cache_at_expansion == 2 && cache != 2) || (cache_at_expansion == 0 && cache != 0 && cache != 2) ||
              (threshold_at_expansion > g->low_polygon_threshold && cache != 0 && cache != 2) ||
              (faceting_at_expansion == 1 && quality != 1) || (faceting_at_expansion == 2 && quality == 0) ||
              (KtNat32(g->facet_refinements) != refinements_at_expansion && refinement_matters));
  }
  if (valid) return 1;
  // The request goes through the source primitive. Render ignores the returned value and looks at
  // validity afterwards, so the request has to show up there to have effect.
  if (!strict) KiOpenGLPrimitiveInvalidate(source, kMustExpand);
  return 0;
}

KtStatus KcOpenGLPrim::CountPolyLineVertices() noexcept {
  gl_mode = 1, vertex_count = strip_count = 0;
  const KvFieldRef next = KvContentsFieldRef(KiPrimitiveGetContents(working), KI_PROP_POLY_NEXT),
                   corners = KvContentsFieldRef(KiPrimitiveGetContents(working), KI_PROP_POLY_VREFS);
  // A layout without polygon links counts as zero lines, not as a failure. RenderPolyLines makes
  // the same check and then issues nothing.
  if (next.offset < 0 || corners.offset < 0) return KI_STATUS_OK;
  for_each_polygon(working, next, [&](KtPoly q) { vertex_count += ring_size(kv_field_load<KtVref>(q, corners)), ++strip_count; });
  return KI_STATUS_OK;
}

// Sets the array sizes and GL mode that RenderMesh works within, so both must walk the geometry
// alike. Any extra element written there has to be counted here.
KtStatus KcOpenGLPrim::CountMeshVertices() noexcept {
  vertex_count = strip_count = 0;
  if (KtTriMesh *mesh = strips_of(working)) {
    gl_mode = GL_TRIANGLE_STRIP;
    // A strip's corners form a closed ring. A strip of 4 corners and one of 5 with its direction
    // flag set give 4 + 5 + 1 = 10 vertices and 2 strips.
    for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh); s; s = KiTriStripGetNext(s), ++strip_count) {
      const KtVref first = KiTriStripGetFirstVertex(s);
      KtVref c = first;
      do ++vertex_count, c = c->next;
      while (c != first);
      // Room for the element that RenderMesh repeats at the start of such a strip.
      if (KiTriStripGetPolygonDirection(s)) ++vertex_count;
    }
    return KI_STATUS_OK;
  }
  const KtContents layout = KiPrimitiveGetContents(working);
  const KvFieldRef next = KvContentsFieldRef(layout, KI_PROP_POLY_NEXT), corners = KvContentsFieldRef(layout, KI_PROP_POLY_VREFS);
  // Tested before the layout, so a primitive without polygons is reported as empty, not as failed.
  if (!first_polygon(working)) return kEmpty;
  if (next.offset < 0 || corners.offset < 0) return KI_STATUS_FAIL;
  // Without strips, each polygon is its own run: two triangles give vertex_count 6 and strip_count
  // 2.
  gl_mode = KiPrimitiveGetFlags(working) & KI_PRIM_FLAG_TRIANGULATED ? GL_TRIANGLES : GL_POLYGON;
  for_each_polygon(working, next, [&](KtPoly q) { vertex_count += ring_size(kv_field_load<KtVref>(q, corners)), ++strip_count; });
  return KI_STATUS_OK;
}

// Replaces the working geometry and recounts it. Bit kMustExpand is cleared only at the very end,
// so each early return leaves the work to be tried again at the next Render.
KtStatus KcOpenGLPrim::ExpandPrim(KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  DestroyWorkingPrim();
  const KtGLPrimProps *props = kv_gl_get_props(source);
  KtStatus status = KI_STATUS_OK;
  // A procedural class draws from the source by itself, so nothing is triangulated or counted for
  // it.
  if (props && props->proc_class) {
    working = source;
  } else {
    const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(source));
    bool expand = false;
    // Kinds 1 to 4 are used as they are, and lines only when bit 0 of expansion_mode is set. Kinds
    // 9, 10 and 15 leave with a warning while working is still null; any other kind is expanded.
    switch (kind) {
      case 1: case 2: case 3: case 4: break;
      case kKindPolyLine: case kKindPolyLineSet: expand = !(g->expansion_mode & 1); break;
      case 9: case 10: case 15: status = kNotDrawable; break;
      default: expand = true;
    }
    if (status) return status;
    if (!expand) {
      // Without a copy, working is the source, and the triangulation below changes the source
      // itself. Draw mode 4 needs no copy for this purpose because it skips that triangulation.
      working = g->preserve_original_geometry && g->draw_mode != 4 ? KiPrimitiveCopy(source, nullptr) : source;
      if (!working) return KI_STATUS_NO_MEMORY;
    } else {
      // The array is exactly large enough: 8 fixed ids, 2 for colour and texture, 3 for kind 12
      // and 3 for the flag bits make 16. A further id needs a larger array.
      KtNat32 ids[16] = {KI_PROP_PRIM_POLYS, KI_PROP_PRIM_VERTS, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT,
                         KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_NEXT, KI_PROP_PRIM_MATERIAL};
      KtNat32 n = 8;
      if (content & 0x4) ids[n++] = KI_PROP_VERT_COLOUR;
      if (content & 0x8) ids[n++] = KI_PROP_VERT_TEXTURE;
      if (kind == 12) ids[n++] = 1031, ids[n++] = 1032, ids[n++] = 1033;
      // Flags 0x100, 0x200 and 0x400 add ids 1044, 1045 and 1046. Render passes 0x8403 for
      // generated primitives, which contains 0x400 and so adds 1046; its other value, 0x3, adds
      // none.
      for (KtNat32 bit = 0; bit < 3; ++bit)
        if (flags & (0x100u << bit)) ids[n++] = 1044 + bit;
      const KtContents layout = KiContentsMatch(n, ids);
      const KtPrimRef results = layout ? KiPrimitiveExpand(source, layout, kExpandFlags) : nullptr;
      if (!results) return KI_STATUS_OK;  // nothing to draw
      working = results->next->primitive;  // the first; the others go
      // The kept primitive is taken out of the list before the list is destroyed, so from here on
      // it belongs to this object through working.
      results->next->primitive = nullptr;
      KiPrimitiveReferenceDestroy(results, 1);
    }
    working_kind = KI_PRIM_KIND(KiPrimitiveGetFlags(working));
    const KtNat32 wflags = KiPrimitiveGetFlags(working);
    const bool line = working_kind == kKindPolyLine || working_kind == kKindPolyLineSet;
    if (!(g->draw_mode == 4 || line || (KiPrimitiveGetFlags(source) & KI_PRIM_FLAG_RP_GENERATED))) {
      // A triangulation or strip cut that failed is made again next time.
      KtStatus cut = (wflags & KI_PRIM_FLAG_TRIANGULATED) || !first_polygon(working)
                         ? KtStatus(KI_STATUS_OK)
                         : KiPrimitiveTriangulate(working, KI_TRIANGULATE_ONLY);
      // The flags are read afresh because the triangulation just above may have set the
      // triangulated bit; wflags still holds the earlier state. Strips are cut only from triangles
      // with vertex normals, and not under cache setting 2.
      if (!cut && (KiPrimitiveGetFlags(working) & KI_PRIM_FLAG_TRIANGULATED) && g->geometry_cache != 2 &&
          g->triangle_meshes && has_field(working, KI_PROP_VERT_NORMAL) && !strips_of(working))
        cut = KiPrimitiveTriMesh(working);
      if (KI_FAILED(cut)) return cut;
    }
    // Counting comes after the cutting, since new triangles or strips change both counts and the
    // GL mode.
    status = line ? CountPolyLineVertices() : CountMeshVertices();
  }
  if (status == kEmpty) return KI_STATUS_OK;  // nothing to draw; looked at again next time
  if (status) return status;
  // Recorded only after a successful count, so IsStateValid compares against the settings this
  // geometry was really made under.
  threshold_at_expansion = g->low_polygon_threshold, cache_at_expansion = g->geometry_cache;
  faceting_at_expansion = g->faceting_quality, refinements_at_expansion = g->facet_refinements;
  draw_mode_at_expansion = g->draw_mode;
  validity &= ~kMustExpand;
  return KI_STATUS_OK;
}

// Writes the wanted arrays in one walk over the strips or polygons. The caller must have counted
// the same working geometry, as vertex_count and strip_count size the arrays and stop the writing.
KtStatus KcOpenGLPrim::RenderMesh(KtNat32 vertex_flags, KcDataCache *cache) noexcept {
  if (!cache || !working) return KI_STATUS_FAIL;
  const KtGLModule *g = kv_gl();
  const KtContents layout = KiPrimitiveGetContents(working);
  const KvFieldRef world = KvContentsFieldRef(layout, KI_PROP_VERT_WORLD), normal = KvContentsFieldRef(layout, KI_PROP_VERT_NORMAL),
                   plane = KvContentsFieldRef(layout, KI_PROP_POLY_PLANE), next = KvContentsFieldRef(layout, KI_PROP_POLY_NEXT),
                   corners = KvContentsFieldRef(layout, KI_PROP_POLY_VREFS),
                   vertex_colour = KvContentsFieldRef(layout, KI_PROP_VERT_COLOUR),
                   vertex_texture = KvContentsFieldRef(layout, KI_PROP_VERT_TEXTURE);
  if (world.offset < 0) return KI_STATUS_FAIL;
  KtTriMesh *mesh = strips_of(working);
  cache->InitialiseCache(vertex_count, strip_count, gl_mode);
  const KtNat32 v = vertex_flags;
  const bool positions = cache->dirty & kDirtyPositions, normals = (cache->dirty & kDirtyNormals) && (v & 0x1);
  // CPU lighting and per-vertex colours need the normals and positions of every corner.
  const bool lighting = (v & 0x20) != 0, colours = (v & 0x6) && (cache->dirty & kDirtyColours);
  const bool textures = (v & 0x18) && (cache->dirty & kDirtyTexture), finals = lighting;
  // The surface derivative vectors a GPU relief reads (texture units 2 and 3).
  const bool derivatives = (v & kWantsDerivatives) && (cache->dirty & kDirtyDerivatives);
  const bool evaluated = v & kEvaluatedTexture;
  KtFloat *at = cache->Floats(kSlotPositions, vertex_count, 3);
  KtFloat *nat = cache->Floats(kSlotNormals, vertex_count, 3);
  // One element count per strip is kept in a slot of floats, which relies on KtNat32 and KtFloat
  // having the same size.
  auto *lengths = reinterpret_cast<KtNat32 *>(cache->Floats(kSlotStrips, strip_count, 1));
  // CPU lighting requests the colour array even if the colours are not dirty: each corner's colour
  // is needed for its final colour and is stored along the way.
  KtFloat *cat = colours || finals ? cache->Floats(kSlotColours, vertex_count, 4) : nullptr;
  KtFloat *tat = textures ? cache->Floats(kSlotTexture, vertex_count, 2) : nullptr;
  KtFloat *fat = finals ? cache->Floats(kSlotFinal, vertex_count, 4) : nullptr;
  KtFloat *uat = derivatives ? cache->Floats(kSlotDPdu, vertex_count, 3) : nullptr;
  KtFloat *vat = derivatives ? cache->Floats(kSlotDPdv, vertex_count, 3) : nullptr;
  if (!at || !lengths || !nat || ((colours || finals) && !cat) || (textures && !tat) || (finals && !fat) ||
      (derivatives && (!uat || !vat)))
    return KI_STATUS_NO_MEMORY;
  const auto *m = static_cast<const KtOpenGLMaterial *>(g->current_material);
  const auto *ctx = static_cast<const _KtOpenGLProcRenContext *>(g->proc_render_context);
  KtStatus status = KI_STATUS_OK;
  KtNat32 written = 0;
  const KtFloat *flat = nullptr;  // the polygon's normal for corners without their own
  KtFloat computed[3];
  // Derivatives from the geometry: once a polygon, or at each strip corner (below).
  KtFloat geometric[6] = {1, 0, 0, 0, 1, 0};
  auto put = [&](KtVert x) {
    if (written >= vertex_count) return;  // the counts are the arrays' bounds
    const KtNat32 k = written++;
    const KtFloat *p = kv_field_array<KtFloat>(x, world, 3);
    const KtFloat *n = normal.offset >= 0 ? kv_field_array<KtFloat>(x, normal, 3) : flat;
    // Position and normal are stored first because the texture, colour and lighting calls below
    // read them back from the arrays at index k. A corner with neither its own normal nor a flat
    // one gets zeros.
    for (int i = 0; i < 3; ++i) at[3 * k + i] = p[i], nat[3 * k + i] = n ? n[i] : 0.0f;
    if (textures || derivatives) {
      KtFloat st[4] = {0, 0, 0, 0}, du[4] = {1, 0, 0, 0}, dv[4] = {0, 1, 0, 0};
      const KtFloat *uv = vertex_texture.offset >= 0 ? kv_field_array<KtFloat>(x, vertex_texture, 2) : nullptr;
      // An evaluated texture space delivers the coordinates and both derivative vectors in one
      // call. Otherwise the vertex's own coordinates are used, or 0, 0 without any, with the
      // derivatives taken from the geometry.
      if (evaluated) {
        KtFloat *blocks[] = {st, du, dv};
        status |= kv_gl_evaluate_texcoords(ctx, &at[3 * k], &nat[3 * k], uv, blocks, 3);
      } else {
        if (uv) st[0] = uv[0], st[1] = uv[1];
        std::memcpy(du, geometric, 3 * sizeof(KtFloat)), std::memcpy(dv, geometric + 3, 3 * sizeof(KtFloat));
      }
      if (tat) tat[2 * k] = st[0], tat[2 * k + 1] = st[1];
      if (uat)
        for (int i = 0; i < 3; ++i) uat[3 * k + i] = du[i], vat[3 * k + i] = dv[i];
    }
    KtFloat c[4] = {1, 1, 1, 1};
    bool own = false;
    // Vertex colours win over the solid colour evaluation when both bits are set, and the
    // material's flat colour comes last. If the bit is set but the layout has no colours, the
    // corner starts from white. Alpha is the material's opacity here, not a vertex value.
    if (v & 0x2) {
      if (vertex_colour.offset >= 0) {
        const KtFloat *vc = kv_field_array<KtFloat>(x, vertex_colour, 3);
        c[0] = vc[0], c[1] = vc[1], c[2] = vc[2];
      }
      KvGLApplyGamma(c);
      c[3] = m ? m->opacity : 1;
      own = true;
    } else if (v & 0x4) {
      status |= kv_gl_calc_solid_colour(&at[3 * k], &nat[3 * k], c, &c[3]);
      // With no CPU lighting to apply the material factors, they are multiplied in here: a value
      // of 0.5 with factors 0.6 and 0.2 becomes 0.4. Alpha is not scaled.
      if (!lighting && m && !m->unlit)
        for (int i = 0; i < 3; ++i) c[i] *= m->diffuse_factor + m->ambient_factor;
      own = true;
    }
    if (!own) {
      // Without a material, or with a textured one while texture coordinates are in use, the
      // corner stays opaque white.
      const bool white = !m || ((m->flags & KV_GL_MAT_TEXTURE) && g->texture_coordinates);
      if (!white) c[0] = m->flat_colour[0], c[1] = m->flat_colour[1], c[2] = m->flat_colour[2], c[3] = m->opacity;
    }
    if (cat)
      for (int i = 0; i < 4; ++i) cat[4 * k + i] = c[i];
    if (finals) {
      KtFloat A[3], D[3], S[3];
      kv_gl_calc_lighting(&at[3 * k], &nat[3 * k], ctx ? ctx->cpu_lighting : 0, ctx ? ctx->two_sided : 0, A, D, S);
      // The specular part is added after the surface colour, so it is not tinted by it. With A =
      // 0.1, D = 0.5, c = 0.5 and S = 0.2 the result is 0.6 * 0.5 + 0.2 = 0.5.
      for (int i = 0; i < 3; ++i) fat[4 * k + i] = (A[i] + D[i]) * c[i] + S[i];
      fat[4 * k + 3] = c[3];
    }
  };
  // At a strip's first corner with its direction flag the element is repeated: the winding flips.
  auto repeat = [&]() {
    if (!written || written >= vertex_count) return;
    // Copies the element just written across the arrays in use, so it must follow put. Corners a,
    // b, c, d become a, a, b, c, d: the triangle a, a, b has no area, and a, b, c moves to the
    // second place, where GL reverses the order.
    const KtNat32 k = written++, j = k - 1;
    for (int i = 0; i < 3; ++i) at[3 * k + i] = at[3 * j + i], nat[3 * k + i] = nat[3 * j + i];
    if (tat) tat[2 * k] = tat[2 * j], tat[2 * k + 1] = tat[2 * j + 1];
    for (KtFloat *a : {uat, vat})
      if (a)
        for (int i = 0; i < 3; ++i) a[3 * k + i] = a[3 * j + i];
    for (KtFloat *a : {cat, fat})
      if (a)
        for (int i = 0; i < 4; ++i) a[4 * k + i] = a[4 * j + i];
  };
  KtNat32 strip = 0;
  if (mesh) {
    for (KtTriStrip *s = KiTriMeshGetTriStrip(mesh); s && strip < strip_count; s = KiTriStripGetNext(s), ++strip) {
      const KtNat32 start = written;
      const KtVref first = KiTriStripGetFirstVertex(s);
      KtVref c = first;
      do {
        // Worked out before put, which copies the derivatives into the corner's elements.
        if (derivatives && !evaluated) strip_derivatives(first, c, world, normal, vertex_texture, geometric);
        put(c->vertex);
        if (c == first && KiTriStripGetPolygonDirection(s)) repeat();
        c = c->next;
      } while (c != first);
      // Taken as a difference so that a repeated first element is included in the strip's length.
      lengths[strip] = written - start;
    }
  } else {
    for_each_polygon(working, next, [&](KtPoly q) {
      if (strip >= strip_count) return;
      const KtVref ring = kv_field_load<KtVref>(q, corners);
      // One normal serves all corners of the polygon. It is held in a buffer that the next polygon
      // overwrites, which works because put copies it at once.
      if (normal.offset < 0) {
        if (plane.offset >= 0) {
          const KtFloat *e = kv_field_array<KtFloat>(q, plane, 3);
          const double l = std::sqrt(double(e[0]) * e[0] + double(e[1]) * e[1] + double(e[2]) * e[2]);
          for (int i = 0; i < 3; ++i) computed[i] = l > 0 ? KtFloat(e[i] / l) : 0.0f;
        } else {
          polygon_normal(ring, world, computed);
        }
        flat = computed;
      }
      if (derivatives && !evaluated) polygon_derivatives(working, q, plane, ring, world, geometric);
      const KtNat32 start = written;
      for_each_corner(ring, put);
      lengths[strip++] = written - start;
    });
  }
  (void)positions, (void)normals;
  cache->dirty &= ~(kDirtyPositions | kDirtyNormals);
  // Only what was refilled becomes clean. A cache filled without texture coordinates keeps that
  // bit dirty, so a later pass that wants them makes DrawMesh fill it again.
  if (textures) cache->dirty &= ~kDirtyTexture;
  if (derivatives) cache->dirty &= ~kDirtyDerivatives;
  if (colours) cache->dirty &= ~kDirtyColours;
  if (finals) cache->dirty &= ~(kDirtyLighting | kDirtyFinal);
  return status;
}

KtStatus KcOpenGLPrim::RenderPolyLines(KtOpenGLMaterial *gl_material) noexcept {
  const KtGLModule *g = kv_gl();
  glDisable(GL_LIGHTING);
  // In these draw modes the module's edge colour overrides the material's colour and also the
  // vertex colours further down.
  const bool fixed = (g->draw_mode == 2 || g->draw_mode == 4) && g->fixed_edge_colour;
  if (fixed) {
    glColor3fv(g->default_edge_colour);
  } else if (gl_material) {
    glColor3fv(gl_material->flat_colour);
  }
  // Bit 0x1 of the mask governs line primitives; Render tests bit 0x2 for the edges of draw modes
  // 2 and 4.
  const bool stipple = g->line_stipple_mask & 1;
  if (stipple) glLineStipple(g->stipple_factor, g->stipple_pattern), glEnable(GL_LINE_STIPPLE);
  KtData cell{};
  bool widened = false;
  // A width of 0 or a missing property leaves GL's current width alone. Only a width set here is
  // put back, to GL's default of 1.
  if (KiPrimitiveGetProperty(working, KI_PROP_PRIM_LINE_WIDTH, &cell) == KI_STATUS_OK && cell.value.ptr) {
    KtNat32 width = 0;
    std::memcpy(&width, cell.value.ptr, sizeof width);
    if (width) glLineWidth(KtFloat(width)), widened = true;
  }
  const KtContents layout = KiPrimitiveGetContents(working);
  const KvFieldRef world = KvContentsFieldRef(layout, KI_PROP_VERT_WORLD), next = KvContentsFieldRef(layout, KI_PROP_POLY_NEXT),
                   corners = KvContentsFieldRef(layout, KI_PROP_POLY_VREFS), colour = KvContentsFieldRef(layout, KI_PROP_VERT_COLOUR);
  if (world.offset >= 0 && next.offset >= 0 && corners.offset >= 0)
    for_each_polygon(working, next, [&](KtPoly q) {
      // The strip runs from the first corner to the last and is not closed, although the corners
      // are linked as a ring.
      glBegin(GL_LINE_STRIP);
      for_each_corner(kv_field_load<KtVref>(q, corners), [&](KtVert v) {
        if (colour.offset >= 0 && !fixed) glColor3fv(kv_field_array<KtFloat>(v, colour, 3));
        glVertex3fv(kv_field_array<KtFloat>(v, world, 3));
      });
      glEnd();
    });
  if (widened) glLineWidth(1.0f);
  if (stipple) glDisable(GL_LINE_STIPPLE);
  return KI_STATUS_OK;
}

// The mesh drawn once from the storage the geometry-cache control asks for.
KtStatus KcOpenGLPrim::DrawMesh(KtNat32 flags, KtNat32 v, KtNat32 arrays, bool one_pass) noexcept {
  KtGLModule *g = kv_gl();
  KtStatus status = KI_STATUS_OK;
  // The storage: 0 immediate, 1 display list, 2 data cache.
  int s = g->geometry_cache == 1 ? 1 : g->geometry_cache == 3 ? 2 : 0;
  // An existing store overrides the control, and the tests that follow can in turn override both
  // by setting s to 0. That choice holds for this draw alone: the store is not deleted and can
  // serve a later one.
  if (data_cache) s = 2;
  else if (display_list) s = 1;
  if ((flags & kInInstance) && (flags & kFixedMaterial)) s = 0;
  // A store holds the arrays of one pass; with several passes each would want its own, so they are
  // drawn immediately.
  if (!one_pass) s = 0;
  // An eye light lit on the CPU moves with the view: nothing stored would stay right.
  const auto *ctx = static_cast<const _KtOpenGLProcRenContext *>(g->proc_render_context);
  if (g->eye_light_on_cpu || (g->eye_light_bound && ctx && ctx->cpu_lighting == 2)) s = 0;
  if (s == 2) {
    // The two stores exclude each other: choosing one deletes the other, here and on the display
    // list path below.
    delete display_list;
    display_list = nullptr;
    if (!data_cache && !(data_cache = new KcDataCache)) return KI_STATUS_NO_MEMORY;
    // Skips the refill when the arrays this pass needs are clean; dirty arrays that it does not
    // need cause no work.
    if (arrays & data_cache->dirty) status |= RenderMesh(v, data_cache);
    if (!status) status |= data_cache->ExportData(vertex_count, strip_count, v);
    return status;
  }
  auto *shared = static_cast<KcDataCache *>(g->vertex_cache);
  if (!shared && !(g->vertex_cache = shared = new KcDataCache)) return KI_STATUS_NO_MEMORY;
  // The shared cache may still hold another primitive or pass, so everything in it counts as dirty
  // before filling.
  shared->dirty = 0xFFFFFFFFu;
  if (s == 0) {
    status |= RenderMesh(v, shared);
    if (!status) shared->ExportData(vertex_count, strip_count, v);
    return status;
  }
  delete data_cache;
  data_cache = nullptr;
  KcDisplayList *&list = display_list;
  // A list without colours serves any pass; one with them only a pass that wants them.
  const bool colours = list && ((list->dirty_after_compile & kDirtyColours) || (v & 0x6));
  // The list can be called again only if the arrays needed were compiled into it, in the context
  // that is current now. A new list has all its dirty bits set, so one whose compilation never
  // began fails here and is replaced.
  if (list && !(list->dirty_after_compile & arrays) && list->context == g->current_context_id && colours)
    return list->Execute();
  delete list;
  if (!(list = new KcDisplayList)) return KI_STATUS_FAIL;
  // Compiling also executes, so this draw needs no separate call of the list. GL reads client
  // arrays into a list while compiling, which lets the shared cache be refilled for something else
  // afterwards.
  if ((status = list->BeginCompile(GL_COMPILE_AND_EXECUTE))) return status;
  status |= RenderMesh(v, shared);
  // The shared cache started fully dirty, so the bits now cleared are the arrays that were filled
  // for this list.
  list->dirty_after_compile = shared->dirty;
  if (!status) shared->ExportData(vertex_count, strip_count, v);
  // Runs even when filling failed, since the list opened by BeginCompile must be closed before it
  // is deleted and before GL can open another.
  list->EndCompile();
  if (status) delete list, list = nullptr;  // a list without its draw calls is not kept
  return status;
}

// Brings the geometry up to date, then draws it once for each material pass. The order matters:
// checking the settings can demand an expansion, and the texture space is read from the expanded
// geometry.
KtStatus KcOpenGLPrim::Render(KtNat32 flags, KtOpenGLMaterial *gl_material) noexcept {
  // A changed material stamp drops the display list and dirties the data cache's 0xF800 arrays,
  // but keeps the geometry.
  if (gl_material && KtNat32(gl_material->stamp) != material_stamp) Invalidate(0x2);
  const KtNat32 base = content & (0x20 | 0x40) ? 0x8403u : 0x3u;
  IsStateValid(0);
  KtStatus status = KI_STATUS_OK;
  if (validity & kMustExpand) status |= ExpandPrim(base);
  if (validity & kTextureSpaceStale) {
    if (working) {
      texture_space = KvGLPrimitiveGetTextureSpace(working);
      texture_space_kind = KVDeduceTexSpaceFlags(texture_space);
    }
    validity &= ~kTextureSpaceStale;
  }
  // Leaves before any material pass begins when expansion failed or produced nothing. In the empty
  // case the status is still OK.
  if (status || !working || (validity & kMustExpand)) return status;
  // The sidedness flag is read again at each render because it can change after construction
  // without an expansion; the top bit is cleared and then set from the source.
  content = (content & 0x7FFFFFFFu) | (KiPrimitiveGetFlags(source) & KI_PRIM_FLAG_SIDEDNESS ? 0x80000000u : 0u);
  // Lines take no part in the material passes.
  if (working_kind == kKindPolyLine || working_kind == kKindPolyLineSet) return RenderPolyLines(gl_material);
  KtGLModule *g = kv_gl();
  bool edges = false, stippled = false;
  if (g->draw_mode == 4) {
    const KtNat32 own = KiPrimitiveGetFlags(source);
    if (!(own & KI_PRIM_FLAG_EDGES) && g->overlay_option && !(own & KI_PRIM_FLAG_RP_GENERATED)) {
      constexpr KtNat32 kEdgeIds[7] = {KI_PROP_PRIM_EDGES, KI_PROP_POLY_EDGES, KI_PROP_EDGE_POLYS, KI_PROP_EDGE_EDGES,
                                       KI_PROP_EDGE_NEXT,  KI_PROP_EDGE_VREFS, KI_PROP_EDGE_FLAGS};
      // The union keeps the fields the source already has and adds those the edge drawing reads.
      // It is the source's layout that changes, which is why kinds 1 to 4 are later passed to the
      // edge export as the source.
      const KtContents with = KiContentsUnion(KiPrimitiveGetContents(source), 7, kEdgeIds);
      if (with && KiPrimitiveSetContents(source, with) == KI_STATUS_OK) KiPrimitiveResetProperty(source, KI_PROP_PRIM_EDGES);
    }
    edges = true;
  }
  if ((g->draw_mode == 4 || g->draw_mode == 2) && (g->line_stipple_mask & 0x2)) {
    glLineStipple(g->stipple_factor, g->stipple_pattern), glEnable(GL_LINE_STIPPLE);
    stippled = true;
  }
  if (g->draw_mode == 2) edges = false;
  const KtGLPrimProps *props = kv_gl_get_props(source);
  const KtNat32 passes = kv_gl_material_get_num_passes(gl_material);
  const KtOpenGLProceduralClass *procedural = props ? props->proc_class : nullptr;
  for (KtNat32 pass = 0; pass < passes; ++pass) {
    KtNat32 v = 0x1;
    if (procedural) {  // the class says what it can deliver
      if (procedural->slots[3]) v = reinterpret_cast<KvGLProcFlags>(procedural->slots[3])(source, props->proc_data);
    } else {
      // Translates content bits into the pass's request. Content 0x4 | 0x20, vertex colours on a
      // generated primitive, gives v = 0x1 | 0x2 | 0x8 = 0xB.
      if (content & 0x40) v |= 0x10;
      if (content & 0x20) v |= 0x8;
      if (content & 0x80000000u) v |= 0x80000000u;
      if (content & 0x8) v |= 0x4;
      if (content & 0x4) v |= 0x2;
    }
    _KtOpenGLProcRenContext *ctx =
        kv_gl_material_begin_pass(gl_material, texture_space, props ? props->inverse : nullptr, pass, &v);
    // A pass that cannot begin is neither drawn nor ended; the failure is kept in the status and
    // the remaining passes still run.
    if (!ctx) {
      status |= KI_STATUS_FAIL;
      continue;
    }
    // Derived after the pass has begun because v is passed by address and may be changed there.
    // For v = 0x21 the base arrays are joined by the lighting and final colours only.
    KtNat32 arrays = base;
    // A pass with texture coordinates draws the mesh instead of the edges. The variable lives
    // outside the loop, so the following passes do the same.
    if (v & 0x18) arrays |= kDirtyTexture, edges = false;
    if (v & kWantsDerivatives) arrays |= kDirtyDerivatives;
    if (v & 0x20) arrays |= kDirtyLighting | kDirtyFinal;
    if (v & 0x6) arrays |= kDirtyColours;
    if (ctx->cpu_lighting) {  // the CPU-lit colours are added as emission to what GL lights
      // The tracked property is chosen before tracking is enabled. In the other order GL would at
      // once write the current colour into whichever property was selected before.
      glColorMaterial(GL_FRONT_AND_BACK, GL_EMISSION);
      kv_gl_state_switch(kv_gl(), KvGLStateSwitch::kColourMaterial, 1);
    }
    const bool two_sided = ctx->two_sided || (content & 0x80000000u);
    // Culling is remembered so that it is switched back on only if it was on before a two-sided
    // pass turned it off.
    const GLboolean culled = glIsEnabled(GL_CULL_FACE);
    if (ctx->two_sided) glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 1);
    if (two_sided) glDisable(GL_CULL_FACE);
    if (!procedural && edges) status |= kv_gl_export_edges(KI_PRIM_KIND(KiPrimitiveGetFlags(source)) <= 4 ? source : working);
    else if (!procedural) status |= DrawMesh(flags, v, arrays, passes == 1);
    else if (procedural->slots[0])
      status |= reinterpret_cast<KvGLProcRender>(procedural->slots[0])(source, props->proc_data, v, ctx);
    if (two_sided && culled) glEnable(GL_CULL_FACE);
    if (ctx->two_sided) glLightModelf(GL_LIGHT_MODEL_TWO_SIDE, 0);
    status |= kv_gl_material_end_pass(gl_material, pass);
  }
  // Remembered after drawing, so the next Render with an unchanged material does not invalidate
  // the stored arrays again.
  material_stamp = gl_material ? KtNat32(gl_material->stamp) : 0;
  if (stippled) glDisable(GL_LINE_STIPPLE);
  return status;
}

// Returns null for a null primitive and also when the allocation yields null. The functions below
// accept such a null object.
KcOpenGLPrim *KvGLPrimitiveCreate(KtPrim primitive) noexcept {
  return primitive ? new KcOpenGLPrim(primitive) : nullptr;
}
KtStatus KvGLPrimitiveDestroy(KcOpenGLPrim *object) noexcept { return delete object, KI_STATUS_OK; }
KtStatus KvGLPrimitiveRender(KcOpenGLPrim *object, KtNat32 flags, KtOpenGLMaterial *gl_material) noexcept {
  return object ? object->Render(flags, gl_material) : KtStatus(KI_STATUS_OK);
}
KtStatus KvGLPrimitiveInvalidate(KcOpenGLPrim *object, KtNat32 flags) noexcept {
  return object ? object->Invalidate(flags) : KtStatus(KI_STATUS_OK);
}
KtStatus KvGLPrimitiveValidate(KcOpenGLPrim *object) noexcept { return object ? object->Validate() : KtStatus(KI_STATUS_OK); }
// A null object counts as not valid here, although rendering or invalidating one reports OK.
KtInt32 KvGLPrimitiveIsValid(KcOpenGLPrim *object) noexcept { return object ? object->IsValid() : 0; }
