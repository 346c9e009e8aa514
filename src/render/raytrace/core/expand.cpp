/*
** The ray-trace core's seam to the geometry model: turning one primitive
** of the render list into the base primitives whose polygons enter the
** octree, resetting their materials and texture spaces, and the layout
** cache through which the caster reads a polygon's plane, corners and
** ring link (offsets from KiContentsFindOffset, the model's one accessor
** of run-time record layouts).
**
** A polygon or mesh primitive that carries no transform is used as it
** stands. Any other primitive (a transformed mesh, an instance, a surface)
** goes through the geometry model's base expansion, retained under it and
** contracted when the render ends. Runs on the tracing thread; the primitives, their
** materials and texture spaces are shared read-only: the main context resets
** them all once before any worker traces (a reset writes what every worker
** reads while it shades).
*/
#include "ki/diagnostics.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "render/raytrace/core/raycore_private.h"

namespace {

KtPrimRef one_element(KtRayTraceContext *c, KtPrim primitive) noexcept {
  if (!c->one_element) c->one_element = KiPrimitiveReferenceCreate(primitive);
  else c->one_element->primitive = primitive;
  return c->one_element;
}

// A primitive the model expanded for this render, to be contracted at the
// end: its base primitives are kept under it while the octree holds them.
void remember(KtRayTraceContext *c, KtPrim primitive) noexcept {
  if (KtPrimRef one = KiPrimitiveReferenceCreate(primitive))
    c->expansions = c->expansions ? KiPrimitiveReferenceAppend(c->expansions, one) : one;
}

}  // namespace

KtStatus kv_rt_reset_primitive(KtPrim primitive, KtStatus *collected) noexcept {
  if (KtMaterial m = KiPrimitiveGetMaterial(primitive)) *collected |= KiMaterialReset(m);
  if (KtShader s = KiPrimitiveGetTextureSpace(primitive)) *collected |= KiShaderReset(s);
  return *collected;
}

KtStatus kv_rt_expand_prim_geom(KtPrim primitive, KtPrimRef *out, KtRayTraceContext *c) noexcept {
  *out = nullptr;
  if (const KtStatus s = KvRayTraceCheckInterrupt()) return s;
  if (const KtStatus s = kv_rt_global_status(c)) return s;
  const KtNat32 flags = KiPrimitiveGetFlags(primitive);
  const KtNat32 kind = KI_PRIM_KIND(flags);
  const bool as_it_stands = (kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_MESH) && !(flags & KI_PRIM_FLAG_TRANSFORMED);
  KtPrimRef list = as_it_stands ? one_element(c, primitive) : KiPrimitiveExpandBase(primitive, c->contents, 0x76u);
  if (!list) return as_it_stands ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_FAIL);
  if (!as_it_stands) remember(c, primitive);
  // The base primitives carry their sources' materials and texture spaces,
  // which the main context reset before any worker traced: a reset here,
  // on a worker, would write what the others read while they shade.
  for (KtPrimRef n = list;;) {
    if (KtPrim base = n->primitive) {
      if (KI_PRIM_KIND(KiPrimitiveGetFlags(base)) == KI_PRIM_KIND_MESH &&
          KiContentsFindOffset(KiPrimitiveGetContents(base), KI_PROP_POLY_PLANE) < 0) {
        KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_RT_MSG_MESH_WITHOUT_PLANES, KI_MODULE_RAY_CORE);
        KiDiagnosticGenericPtr(base);
        KiDiagnosticGenericPtr(KiPrimitiveGetTag(base));
        KiDiagnosticEnd();
        kv_rt_expansion_free(list, c);
        return KI_STATUS_BAD_ARGUMENT;
      }
    }
    n = n->next;
    if (!n || n == list) break;
  }
  *out = list;
  KtStatus status = KvRayTraceCheckInterrupt();
  return status | kv_rt_global_status(c);
}

void kv_rt_expansion_free(KtPrimRef list, KtRayTraceContext *c) noexcept {
  if (list && list != c->one_element) KiPrimitiveReferenceDestroy(list, 0);
}

bool kv_rt_layout(KtRayTraceContext *c, KtPrim primitive) noexcept {
  const KtContents contents = KiPrimitiveGetContents(primitive);
  if (contents == c->layout_contents && contents) return true;
  c->layout_contents = contents;
  c->off_vrefs = KiContentsFindOffset(contents, KI_PROP_POLY_VREFS);
  c->off_plane = KiContentsFindOffset(contents, KI_PROP_POLY_PLANE);
  c->off_vrefsclip = KiContentsFindOffset(contents, KI_PROP_POLY_CLIPPED);
  c->off_world = KiContentsFindOffset(contents, KI_PROP_VERT_WORLD);
  c->off_screen = KiContentsFindOffset(contents, KI_PROP_VERT_SCREEN);
  c->off_next = KiContentsFindOffset(contents, KI_PROP_POLY_NEXT);
  const bool usable = c->off_vrefs >= 0 && c->off_plane >= 0 && c->off_world >= 0;
  if (!usable) c->layout_contents = nullptr;
  return usable;
}
