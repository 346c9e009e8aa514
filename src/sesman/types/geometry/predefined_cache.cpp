/*
** The predefined geometry cache: ready-made shapes by predefined kind (the
** pieces of a unit cube and of a rounded disc, the sphere through the
** cube's corners, unit rectangles, boxes, cylinders, spheres and cones
** solid and as outlines, the session views' thumbnail scenes), built by
** the factory on first request and kept until the primitive type stops;
** and the predefined procedural class that places one in a view.
**
** The cache lives in the primitive type's state. Filled inside the
** session manager's serialised operations; the expand call-back runs
** under the geometry model's expansion lock and never builds.
*/
#include <cmath>

#include "ki/shading_material.h"
#include "ki/transform.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/views/primitive_views.h"

namespace {

constexpr double kHalf = 0.5;
constexpr double kRoot2Half = 0.7071067811865476;
constexpr KvSnRange kWhole{0, 1, 0, 1};
constexpr KtNat32 kSolid = 0, kOutline = KI_GEOMETRY_OUTLINE | KI_GEOMETRY_ALL_ROWS | KI_GEOMETRY_ALL_COLUMNS;
constexpr KtNat32 kThumbnailKinds[3] = {3, 6, 17};

// One part of a shape: a factory call.
struct Part {
  KtNat32 kind, flags;
  double a, b, c, d;
  const KvSnRange *range;
};

KtPrimRef append(KtPrimRef list, KtPrim p) noexcept {
  if (!p) return list;
  KtPrimRef node = KiPrimitiveReferenceCreate(p);
  if (!node) {
    KiPrimitiveDestroy(p);
    return list;
  }
  return KiPrimitiveReferenceAppend(list, node);
}

// The parts that can be made, in order; null when none can.
template <size_t N>
KtPrimRef build(const Part (&parts)[N]) noexcept {
  KtPrimRef list = nullptr;
  for (const Part &p : parts) list = append(list, kv_sn_geometry_create(p.kind, p.flags, p.a, p.b, p.c, p.d, p.range));
  return list;
}

// Kinds 2-4: the cube's bottom, sides and top.
void build_cube(KtPrimRef *slots) noexcept {
  const float h = float(kHalf);
  const KtFloat bottom[4][3] = {{h, -h, -h}, {h, h, -h}, {-h, h, -h}, {-h, -h, -h}};
  const KtFloat top[4][3] = {{-h, -h, h}, {-h, h, h}, {h, h, h}, {h, -h, h}};
  KtFloat corners[8][3];
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 3; ++i) corners[k][i] = corners[k + 4][i] = bottom[k][i];
    corners[k + 4][2] = h;
  }
  static constexpr KtNat32 kSides[16] = {4, 5, 1, 0, 5, 6, 2, 1, 6, 7, 3, 2, 7, 4, 0, 3};
  const KtNat32 fours[4] = {4, 4, 4, 4};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &corners[0][0];
  slots[KI_PREDEFINED_CUBE_BOTTOM] = append(nullptr, kv_sn_geometry_quad(bottom));
  slots[KI_PREDEFINED_CUBE_SIDES] = append(nullptr, KiPrimitiveCreateMesh(4, nullptr, fours, kSides, 1, &id, &cell));
  slots[KI_PREDEFINED_CUBE_TOP] = append(nullptr, kv_sn_geometry_quad(top));
}

// Kinds 5-7: the rounded disc's bottom, curved rim and top.
void build_round(KtPrimRef *slots) noexcept {
  static constexpr KvSnRange kLowerRim{0, 1, 0.75, 1}, kUpperRim{0, 1, 0, 0.25};
  const double tube = 0.1464466094067262, ring = kRoot2Half, low = -0.3535533905932738;
  const Part sides[] = {{KI_GEOMETRY_KIND_TORUS, KI_GEOMETRY_REVERSED, tube, ring, 0, low, &kLowerRim},
                        {KI_GEOMETRY_KIND_CYLINDER, KI_GEOMETRY_REVERSED, 0.8535533905932737, ring, 0, low, nullptr},
                        {KI_GEOMETRY_KIND_TORUS, KI_GEOMETRY_REVERSED, tube, ring, 0, -low, &kUpperRim}};
  const Part bottom[] = {{KI_GEOMETRY_KIND_DISK, 0, 0, ring, 0, -kHalf, nullptr}};
  const Part top[] = {{KI_GEOMETRY_KIND_DISK, KI_GEOMETRY_REVERSED, 0, ring, 0, kHalf, nullptr}};
  slots[KI_PREDEFINED_ROUND_BOTTOM] = build(bottom);
  slots[KI_PREDEFINED_ROUND_SIDES] = build(sides);
  slots[KI_PREDEFINED_ROUND_TOP] = build(top);
}

// The solid shapes 10-14; outline (their kind + 20) draws every grid line.
KtPrimRef build_unit(KtNat32 kind, bool outline) noexcept {
  const KtNat32 f = outline ? kOutline : kSolid;
  const double cone = std::atan(0.5);
  switch (kind) {
    case KI_PREDEFINED_RECTANGLE: {
      const Part parts[] = {{KI_GEOMETRY_KIND_RECTANGLE, outline ? kOutline : KI_GEOMETRY_TWO_SIDED, 1, 1, 0, 0, nullptr}};
      return build(parts);
    }
    case KI_PREDEFINED_BOX: {
      const Part parts[] = {{KI_GEOMETRY_KIND_BOX, f, 1, 1, 1, 0, nullptr}};
      return build(parts);
    }
    case KI_PREDEFINED_CYLINDER: {
      const Part parts[] = {{KI_GEOMETRY_KIND_DISK, outline ? kOutline | KI_GEOMETRY_REVERSED : KI_GEOMETRY_REVERSED, 0,
                             kHalf, 0, -kHalf, nullptr},
                            {KI_GEOMETRY_KIND_CYLINDER, f, kHalf, 1, 0, -kHalf, nullptr},
                            {KI_GEOMETRY_KIND_DISK, f, 0, kHalf, 0, kHalf, nullptr}};
      return build(parts);
    }
    case KI_PREDEFINED_SPHERE: {
      const Part parts[] = {{KI_GEOMETRY_KIND_SPHERE, f, kHalf, 0, 0, 0, &kWhole}};
      return build(parts);
    }
    case KI_PREDEFINED_CONE: {
      const Part parts[] = {{KI_GEOMETRY_KIND_CONE, f, cone, 1, 0, -kHalf, nullptr},
                            {KI_GEOMETRY_KIND_DISK, f, 0, kHalf, 0, kHalf, nullptr}};
      return build(parts);
    }
    default: return nullptr;
  }
}

void build_kind(KvSnPrimState *s, KtNat32 kind) noexcept {
  KtPrimRef *slots = s->cache;
  switch (kind) {
    case KI_PREDEFINED_CUBE_BOTTOM:
    case KI_PREDEFINED_CUBE_SIDES:
    case KI_PREDEFINED_CUBE_TOP:
      for (KtNat32 k = KI_PREDEFINED_CUBE_BOTTOM; k <= KI_PREDEFINED_CUBE_TOP; ++k)
        if (slots[k]) return;  // built together, or not at all
      build_cube(slots);
      return;
    case KI_PREDEFINED_ROUND_BOTTOM:
    case KI_PREDEFINED_ROUND_SIDES:
    case KI_PREDEFINED_ROUND_TOP:
      for (KtNat32 k = KI_PREDEFINED_ROUND_BOTTOM; k <= KI_PREDEFINED_ROUND_TOP; ++k)
        if (slots[k]) return;
      build_round(slots);
      return;
    case KI_PREDEFINED_CORNER_SPHERE: {
      const Part parts[] = {{KI_GEOMETRY_KIND_SPHERE, KI_GEOMETRY_REVERSED, 0.8660254037844386, 0, 0, 0, &kWhole}};
      slots[kind] = build(parts);
      return;
    }
    case KI_PREDEFINED_THUMBNAIL_SPHERE:
    case KI_PREDEFINED_THUMBNAIL_PLANE:
    case KI_PREDEFINED_THUMBNAIL_CUBE: {
      KtPrimRef list = nullptr;
      if (kv_sn_thumbnail_get_geometry(kThumbnailKinds[kind - KI_PREDEFINED_THUMBNAIL_SPHERE], &list) == KI_STATUS_OK)
        slots[kind] = list;  // a failed scene caches nothing
      return;
    }
    default:
      if (kind >= KI_PREDEFINED_RECTANGLE && kind <= KI_PREDEFINED_CONE) slots[kind] = build_unit(kind, false);
      else if (kind >= KI_PREDEFINED_RECTANGLE + 20 && kind <= KI_PREDEFINED_CONE + 20)
        slots[kind] = build_unit(kind - 20, true);
      return;
  }
}

// The expanded primitive's own material and texture space, where it holds
// them: the getters answer the shading module's defaults for a primitive
// without, which would otherwise become the instance's own.
void copy_associations(KtPrim from, KtPrim to) noexcept {
  const KtContents c = KiPrimitiveGetContents(from);
  if (KiContentsFindOffset(c, KI_PROP_PRIM_MATERIAL) >= 0)
    if (KtMaterial m = KiPrimitiveGetMaterial(from)) KiPrimitiveSetMaterial(to, m);
  if (KiContentsFindOffset(c, KI_PROP_PRIM_TEXTURE_SPACE) >= 0)
    if (KtShader t = KiPrimitiveGetTextureSpace(from)) KiPrimitiveSetTextureSpace(to, t);
}

// Each node's primitive takes the expanded primitive's transform and flags.
void finish_node(KtPrim self, KtPrim made, KtNat32 number) noexcept {
  const KtNat32 own = KiPrimitiveGetFlags(self);
  if (own & KI_PRIM_FLAG_TRANSFORMED) KiPrimitiveSetTransform(made, KiPrimitiveGetTransform(self));
  const KtNat32 flags = KiPrimitiveGetFlags(made);
  KiPrimitiveSetFlags(made, (flags & 0xFu) | (own & ~0xFu) | (flags & KI_PRIM_FLAG_TRANSFORMED));
  KiPrimitiveExpandUpdate(self, made, 1);
  KiPrimitiveExpandUpdateProcedural(self, made, reinterpret_cast<void *>(uintptr_t(number)), 0);
}

}  // namespace

KtPrimRef kv_sn_prim_cached(KtNat32 kind) noexcept {
  const KvSnPrimState *s = kv_sn_prim_state();
  return s && kind < s->cache_slots ? s->cache[kind] : nullptr;
}

KtPrimRef sn_primitive_get_pre_defined_geometry(KtNat32 kind) noexcept {
  KvSnPrimState *s = kv_sn_prim_state();
  if (!s || kind >= s->cache_slots) return nullptr;
  if (!s->cache[kind]) build_kind(s, kind);
  return s->cache[kind];
}

KtPrim kv_sn_primitive_create_predefined(KtNat32 kind) noexcept {
  KvSnPrimState *s = kv_sn_prim_state();
  if (!s) return nullptr;
  KtPrim p = KiPrimitiveCreateProcedural(s->predefined_class, reinterpret_cast<void *>(uintptr_t(kind)));
  if (!p) return nullptr;
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  KtBounds b{};
  if (KtPrimRef list = sn_primitive_get_pre_defined_geometry(kind); list && kv_sn_prim_list_get_bounds(list, &b) == 0)
    KiPrimitiveSetBounds(p, b.v);
  return p;
}

KtPrimRef kv_sn_prim_predefined_expand(KtPrim self, void *data, KtContents, KtNat32) noexcept {
  const auto kind = KtNat32(reinterpret_cast<uintptr_t>(data));
  return kv_sn_prim_predefined_instances(self, kv_sn_prim_cached(kind), kind);
}

KtPrimRef kv_sn_prim_predefined_instances(KtPrim self, KtPrimRef cached, KtNat32 kind) noexcept {
  if (!cached) return KiPrimitiveReferenceCreate(nullptr);
  if (kv_sn_prim_share_members()) kv_sn_prim_list_flags(cached, KI_PRIM_FLAG_PROTECTED, 0);
  KtPrimRef result = nullptr;
  KtPrimRef shallow = KiPrimitiveReferenceCopy(cached, 0);
  if (!shallow) return KiPrimitiveReferenceCreate(nullptr);
  KtPrimRef rest = nullptr;
  if (kind == KI_PREDEFINED_THUMBNAIL_SPHERE) {
    // The first two primitives take the expanded primitive's material; the rest keep their own.
    KtPrimRef first = nullptr;
    for (int k = 0; k < 2 && shallow; ++k) {
      KtPrimRef node = nullptr;
      shallow = KiPrimitiveReferenceRemove(shallow, &node);
      first = KiPrimitiveReferenceAppend(first, node);
    }
    rest = shallow;
    shallow = first;
  }
  KtPrim lead = KiPrimitiveCreateInstance(shallow);
  KtPrim other = rest ? KiPrimitiveCreateInstance(rest) : nullptr;
  KiPrimitiveReferenceDestroy(shallow, 0);
  KiPrimitiveReferenceDestroy(rest, 0);
  if (lead) copy_associations(self, lead);
  // The handle node holds the first instance, the node after it the second.
  result = append(append(nullptr, other), lead);
  if (!result) return KiPrimitiveReferenceCreate(nullptr);
  KtNat32 number = 1;
  KtPrimRef n = result;
  do {
    if (n->primitive) finish_node(self, n->primitive, number++);
    n = n->next;
  } while (n != result);
  return result;
}
