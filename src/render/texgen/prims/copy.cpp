/*
** The textured copy of a flat piece: the source's geometry with edges,
** simplified when a mesh, with texture coordinates s along d and t against
** m from the fitted rectangle's corner, and a material of a "constant"
** reflectance and a "wrapped image" colour showing the baked file; and its
** replacement of the source in the scene's primitive list (the whole
** primitive or first piece takes the node, further pieces are appended).
** The source stays in the copy's bake-state record for undo unless sources
** are discarded. The replacement owns the copy it is given: in the list,
** or destroyed when it is refused.
*/
#include <cmath>
#include <cstring>

#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/geomops.h"
#include "ki/status.h"
#include "render/texgen/texgen_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kCopyProperties[] = {KI_PROP_POLY_FLAGS, KI_PROP_POLY_EDGES, KI_PROP_EDGE_NEXT,
                                       KI_PROP_EDGE_FLAGS, KI_PROP_EDGE_VREFS, KI_PROP_EDGE_POLYS,
                                       773u /* edge length */, KI_PROP_EDGE_EDGES, KI_PROP_PRIM_EDGES,
                                       KI_PROP_PRIM_NVERTS};
constexpr KtNat32 kTexturedProperties[] = {KI_PROP_PRIM_TEXGEN_STATE, KI_PROP_VERT_TEXTURE};

// The offsets of the walked layout, looked up when it is another.
void tx_switch_vert_contents(KtTexGenState &s, KtContents contents) noexcept {
  if (contents == s.walked_contents) return;
  s.walked_contents = contents;
  s.vert_world_offset = contents ? KiContentsFindOffset(contents, KI_PROP_VERT_WORLD) : -1;
  s.vert_next_offset = contents ? KiContentsFindOffset(contents, KI_PROP_VERT_NEXT) : -1;
}

KtNat32 polygon_count(KtPrim p) noexcept {
  const KtPoly first = kv_tx_prim_value<KtPoly>(p, KI_PROP_PRIM_POLYS);
  KtNat32 n = 0;
  for (KtPoly poly = first; poly;) {
    ++n;
    poly = kv_tx_poly_value<KtPoly>(p, poly, KI_PROP_POLY_NEXT);
    if (poly == first) break;
  }
  return n;
}

// The longest side among the polygons' corners; a later side wins a tie.
bool longest_edge(KtPrim p, KtTexGenPlane *plane) noexcept {
  double best = -1;
  const KtPoly first = kv_tx_prim_value<KtPoly>(p, KI_PROP_PRIM_POLYS);
  kv_tx_prop_set_prim_offsets(p);
  for (KtPoly poly = first; poly;) {
    const KtVref ring = kv_tx_poly_value<KtVref>(p, poly, KI_PROP_POLY_VREFS);
    for (KtVref r = ring; r;) {
      const KtFloat *a = kv_tx_vert_world(r->vertex), *b = kv_tx_vert_world(r->next->vertex);
      if (a && b) {
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        const double len = dx * dx + dy * dy + dz * dz;
        if (len >= best) {
          best = len;
          for (int k = 0; k < 3; ++k) plane->p0[k] = a[k], plane->p1[k] = b[k];
        }
      }
      r = r->next;
      if (r == ring) break;
    }
    poly = kv_tx_poly_value<KtPoly>(p, poly, KI_PROP_POLY_NEXT);
    if (poly == first) break;
  }
  const double len = std::sqrt(best);
  if (!(len > 0)) return false;
  for (int k = 0; k < 3; ++k) plane->d[k] = KtFloat((plane->p0[k] - plane->p1[k]) / len);
  return true;
}

// The "constant" reflectance and "wrapped image" colour of the current
// file, in a new material; null with the status when one cannot be made.
KtMaterial textured_material(KtStatus *status) noexcept {
  const KtTexGenState &s = *kv_tx_state();
  KtShader reflectance = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "constant");
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  KtMaterial material = reflectance && colour ? KiMaterialCreate() : nullptr;
  KtStatus st = material ? KI_STATUS_OK : KI_STATUS_ERROR_NOT_SUPPORTED;
  if (material) {
    KtData name = kv_cell_pointer(KI_TYPE_STRING, s.current_file);
    st |= KiShaderSetArg(colour, "file name", &name);
    st |= KiMaterialSetShader(material, reflectance);
    st |= KiMaterialSetShader(material, colour);
  }
  // The material holds its own uses: the ones made here go.
  if (reflectance) KiShaderDestroy(reflectance);
  if (colour) KiShaderDestroy(colour);
  if (KI_FAILED(st) && material) KiMaterialDestroy(material), material = nullptr;
  *status = st;
  return material;
}

KtStatus dress(KtPrim copy, KtTexGenProjection *projection) noexcept {
  kv_tx_set_vert_texture_coords(projection, copy);
  KtStatus status = KI_STATUS_OK;
  KtMaterial material = textured_material(&status);
  if (!material) return status;
  status |= KiPrimitiveSetMaterial(copy, material);
  KiMaterialDestroy(material);  // the primitive holds its use
  return status | KiPrimitiveSetTextureSpace(copy, nullptr);
}

KtStatus attach_record(KtPrim copy, KtNat32 state, KtTexGenPrimState **out) noexcept {
  KtTexGenState &s = *kv_tx_state();
  KtContents c = KiContentsUnion(KiPrimitiveGetContents(copy), 2, kTexturedProperties);
  if (!c || KI_FAILED(KiPrimitiveSetContents(copy, c))) return KI_STATUS_FATAL_NO_MEMORY;
  KiPrimitiveResetProperty(copy, KI_PROP_PRIM_BOUNDS);
  auto *r = static_cast<KtTexGenPrimState *>(KiFreeListAllocate(s.states));
  if (!r) return KI_STATUS_FATAL_NO_MEMORY;
  *r = {nullptr, state};
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &r);
  const KtStatus status = KiPrimitiveSetProperty(copy, KI_PROP_PRIM_TEXGEN_STATE, &cell);
  if (KI_FAILED(status)) {
    KiFreeListDeallocate(s.states, r);
    return status;
  }
  *out = r;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_tx_prop_set_prim_offsets(KtPrim primitive) noexcept {
  KtTexGenState *s = kv_tx_state();
  if (!s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  tx_switch_vert_contents(*s, primitive ? KiPrimitiveGetContents(primitive) : nullptr);
  return KI_STATUS_OK;
}

const KtFloat *kv_tx_vert_world(KtVert v) noexcept {
  const KtTexGenState *s = kv_tx_state();
  if (!s || !v || s->vert_world_offset < 0) return nullptr;
  return reinterpret_cast<const KtFloat *>(reinterpret_cast<const char *>(v) + s->vert_world_offset);
}

KtVert kv_tx_vert_next(KtVert v) noexcept {
  const KtTexGenState *s = kv_tx_state();
  if (!s || !v || s->vert_next_offset < 0) return nullptr;
  KtVert next;
  std::memcpy(&next, reinterpret_cast<const char *>(v) + s->vert_next_offset, sizeof next);
  return next;
}

KtStatus tx_generate_new_prim(KtPrim source, KtPrim *copy, KtTexGenPlane *plane, KtContents *contents,
                              KtNat32 *vertex_count) noexcept {
  KtTexGenState &s = *kv_tx_state();
  *copy = nullptr;
  *contents = KiContentsUnion(KiPrimitiveGetContents(source), KtNat32(std::size(kCopyProperties)), kCopyProperties);
  if (!*contents) return KI_STATUS_FATAL_NO_MEMORY;
  KtPrim c = KiPrimitiveCopy(source, *contents);
  if (!c) return KI_STATUS_FATAL_NO_MEMORY;
  *copy = c;
  KtStatus status = KiPrimitiveResetProperty(c, KI_PROP_PRIM_EDGES);
  if (KI_FAILED(status)) return status;
  if (KI_PRIM_KIND(KiPrimitiveGetFlags(c)) == KI_PRIM_KIND_MESH) {
    const KtNat32 n = polygon_count(c);
    s.resolution_divisor = KtNat32(std::sqrt(double(std::max<KtNat32>(n + 1, 100))));
    if (!KiPrimitiveSimplifyMesh(c, 0)) return KI_STATUS_TEXGEN_FAILED;
    KiPrimitiveResetProperty(c, KI_PROP_PRIM_NVERTS);
    const KtNat32 flags = KiPrimitiveGetFlags(c);
    if ((flags & KI_PRIM_FLAG_TRIANGULATED) && kv_tx_prim_value<KtNat32>(c, KI_PROP_PRIM_NVERTS) != 3)
      if (KtStatus st = KiPrimitiveSetFlags(c, flags & ~KI_PRIM_FLAG_TRIANGULATED); KI_FAILED(st)) return st;
  } else {
    s.resolution_divisor = 10;
  }
  KiPrimitiveResetProperty(c, KI_PROP_PRIM_NVERTS);
  *vertex_count = kv_tx_prim_value<KtNat32>(c, KI_PROP_PRIM_NVERTS);
  if (!longest_edge(c, plane)) return KI_STATUS_TEXGEN_FAILED;
  return KiPrimitiveResetProperty(c, KI_PROP_PRIM_BOUNDS);
}

void kv_tx_set_vert_texture_coords(KtTexGenProjection *p, KtPrim copy) noexcept {
  for (int k = 0; k < 3; ++k)
    p->corner[k] = p->centre[k] - p->extent_d / 2 * p->direction[k] + p->extent_m / 2 * p->up[k];
  KtFloat plane1[4], plane2[4];
  tx_get_plane_equations(p->normal, p->direction, p->centre, plane1, plane2);
  const KtVert first = kv_tx_prim_value<KtVert>(copy, KI_PROP_PRIM_VERTS);
  kv_tx_prop_set_prim_offsets(copy);
  KtVert v = first;
  for (KtNat32 i = 0; v && i < p->vertex_count; ++i) {
    const KtFloat *x = kv_tx_vert_world(v);
    if (x) {
      KtFloat st[2] = {(p->extent_d / 2 + tx_get_dist_from_plane(x, plane1)) / p->extent_d,
                       (p->extent_m / 2 - tx_get_dist_from_plane(x, plane2)) / p->extent_m};
      KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, st);
      KiVertexSetProperty(copy, v, KI_PROP_VERT_TEXTURE, &cell);
    }
    v = kv_tx_vert_next(v);
    if (v == first) break;
  }
}

KtStatus kv_tx_swap_prim_for_textured(KtPrimRef node, KtNat32 kind, KtPrim copy,
                                      KtTexGenProjection *projection) noexcept {
  KtTexGenState &s = *kv_tx_state();
  if (kind == KI_TEXGEN_FURTHER_PIECE) {
    KtTexGenPrimState *r = nullptr;
    KtStatus status = KI_STATUS_OK;
    if (KiContentsFindOffset(KiPrimitiveGetContents(copy), KI_PROP_PRIM_TEXGEN_STATE) >= 0 && kv_tx_prim_state(copy))
      r = kv_tx_prim_state(copy), r->source = nullptr, r->state = KI_TEXGEN_FURTHER_PIECE;
    else
      status = attach_record(copy, KI_TEXGEN_FURTHER_PIECE, &r);
    KtPrimRef piece = KI_FAILED(status) ? nullptr : KiPrimitiveReferenceCreate(copy);
    if (!piece) {
      KiPrimitiveDestroy(copy);
      return KI_FAILED(status) ? status : KI_STATUS_FATAL_NO_MEMORY;
    }
    KiPrimitiveReferenceAppend(KiPrimitiveListGet(), piece);
    return dress(copy, projection);
  }
  KtTexGenPrimState *r = kind == KI_TEXGEN_REPLACE ? kv_tx_prim_state(copy) : nullptr;
  KtStatus refused = kind == KI_TEXGEN_REPLACE ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!refused && !r) refused = attach_record(copy, KI_TEXGEN_BAKED, &r);
  else if (!refused && r->state != KI_TEXGEN_FAILED && r->state != KI_TEXGEN_BAKED) refused = KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KI_FAILED(refused)) {
    KiPrimitiveDestroy(copy);
    return refused;
  }
  // A textured copy baked again (its source discarded, or its material
  // refused before) is replaced like any primitive.
  r->state = KI_TEXGEN_BAKED;
  KtPrim old = node->primitive;
  node->primitive = copy;
  // A copy baked again whose replacement had failed hands its source on:
  // one undo puts the original back.
  KtTexGenPrimState *before = kv_tx_prim_state(old);
  KtPrim source = before && before->source ? before->source : old;
  if (before && before->source) before->source = nullptr, KiPrimitiveDestroy(old);
  if (s.discard) {
    r->source = nullptr;
    KiPrimitiveDestroy(source);
  } else {
    r->source = source;
  }
  const KtStatus status = dress(copy, projection);
  r->state = KI_FAILED(status) ? KI_TEXGEN_FAILED : s.discard ? KI_TEXGEN_BAKED : KI_TEXGEN_HOLDS_SOURCE;
  return status;
}
