// Primitive entities on the real geometry model: the entity primitive made
// once, its bounds and expansion into an instance of the entity's
// geometry, shared geometry that only its last owner destroys, geom ids,
// prim flags and the enable action, directories of primitive entities and
// the predefined geometry cache.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "sesman/core/sesman_fixture.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive/primitive.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

#include "sesman/views/primitive_views.h"

namespace {

std::vector<std::pair<KtPrim, KtNat32>> g_invalidated;
KtStatus Invalidated(KtPrim p, KtNat32 changes) {
  g_invalidated.push_back({p, changes});
  return 0;
}

// Where a primitive's transform puts a point (the point itself without one).
std::vector<float> Placed(KtPrim p, std::vector<float> point) {
  const KtTransform t = KiPrimitiveGetTransform(p);
  std::vector<float> out = point;
  EXPECT_EQ(t ? KiTransformPoint(out.data(), point.data(), t) : 0u, 0u);
  return out;
}

std::vector<KtPrim> Primitives(KtPrimRef list) {
  std::vector<KtPrim> out;
  if (!list) return out;
  KtPrimRef n = list->next;
  for (;;) {
    out.push_back(n->primitive);
    if (n == list) break;
    n = n->next;
  }
  return out;
}

KtPrimRef Members(KtPrim p) {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) != 0 || !cell.value.ptr) return nullptr;
  return *static_cast<KtPrimRef *>(cell.value.ptr);
}

class PrimitiveEntity : public velum_test::SesmanTest {
 protected:
  static KtPrim EntityPrimitive(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &cell), 0u);
    return static_cast<KtPrim>(cell.value.ptr);
  }
  static KtStatus Bounds(KtEntity e, KtBounds *out) {
    KtData cell{};
    const KtStatus s = KiEntityGetVariable(e, KI_PRIMITIVE_VAR_BOUNDS_SHORT, &cell);
    if (s == 0) std::memcpy(out, &cell.value, sizeof *out);
    return s;
  }
  static KtPrim Sphere(double radius) {
    return kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, radius, 0, 0, 0, nullptr);
  }
  // The one instance an entity primitive expands into, and its members.
  static std::vector<KtPrim> Expanded(KtPrim p) {
    KtPrimRef out = KiPrimitiveExpand(p, nullptr, 0);
    EXPECT_NE(out, nullptr);
    std::vector<KtPrim> result = Primitives(out);
    EXPECT_EQ(result.size(), 1u);
    std::vector<KtPrim> members;
    if (result.size() == 1 && result[0]) {
      EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(result[0])), KI_PRIM_KIND_INSTANCE);
      members = Primitives(Members(result[0]));
    } else {
      members = result;
    }
    KiPrimitiveReferenceContract(out);
    return members;
  }
};

TEST_F(PrimitiveEntity, ItsPrimitiveIsMadeOnceAndExpandsIntoAnInstanceOfItsGeometry) {
  KtPrim sphere = Sphere(2);
  ASSERT_NE(sphere, nullptr);
  KtEntity e = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PRIMITIVE, sphere);
  ASSERT_NE(e, nullptr);
  const KtPrim p = EntityPrimitive(e);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(EntityPrimitive(e), p);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_PROCEDURAL);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_PROTECTED);
  EXPECT_EQ(KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_PRIMITIVE), e);
  KtBounds b{};
  ASSERT_EQ(Bounds(e, &b), 0u);
  KtFloat sphere_bounds[6];
  ASSERT_EQ(KiPrimitiveGetBounds(sphere, sphere_bounds), 0u);
  EXPECT_EQ(std::memcmp(sphere_bounds, b.v, sizeof b.v), 0);
  EXPECT_NEAR(b.v[5], 2, 1e-6);  // the poles lie on the grid
  KtFloat own[6];
  ASSERT_EQ(KiPrimitiveGetBounds(p, own), 0u);
  EXPECT_EQ(std::memcmp(own, b.v, sizeof own), 0);
  EXPECT_EQ(Expanded(p), std::vector<KtPrim>{sphere});
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PrimitiveEntity, ACopySharesItsPrimitiveUntilTheLastOwnerGoes) {
  KtPrim sphere = Sphere(1);
  KtEntity a = KiEntityCreatePrimitive("a", KI_PRIMITIVE_ENTITY_PRIMITIVE, sphere);
  ASSERT_NE(a, nullptr);
  KtEntity b = KiEntityCopy(a, "b");
  ASSERT_NE(b, nullptr);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(b, KI_PRIMITIVE_VAR_CONTENT, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, sphere);
  EXPECT_EQ(KiEntityDestroy(a), 0u);
  // The copy still holds it: its bounds read the live primitive (ASan would tell).
  KtBounds bounds{};
  ASSERT_EQ(Bounds(b, &bounds), 0u);
  EXPECT_NEAR(bounds.v[5], 1, 1e-6);
  EXPECT_EQ(Expanded(EntityPrimitive(b)), std::vector<KtPrim>{sphere});
  EXPECT_EQ(KiEntityDestroy(b), 0u);
}

TEST_F(PrimitiveEntity, GeomIdsFitTheirKind) {
  KtEntity predefined = KiEntityCreatePrimitive("p", KI_PRIMITIVE_ENTITY_PREDEFINED,
                                                reinterpret_cast<void *>(uintptr_t{KI_PREDEFINED_BOX}));
  KtEntity loose = KiEntityCreatePrimitive("l", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(1));
  ASSERT_NE(predefined, nullptr);
  ASSERT_NE(loose, nullptr);
  struct Case {
    KtEntity e;
    KtNat32 id;
    KtStatus status;
  } const cases[] = {
      {predefined, 0, KI_STATUS_BAD_ARGUMENT}, {predefined, 253, KI_STATUS_BAD_ARGUMENT},
      {predefined, KI_PREDEFINED_SPHERE, 0},   {loose, 5, KI_STATUS_BAD_ARGUMENT},
      {loose, 253, 0},                         {loose, 0, 0},
  };
  for (const Case &c : cases) {
    KtData before{};
    ASSERT_EQ(KiEntityGetVariable(c.e, KI_PRIMITIVE_VAR_GEOM_ID, &before), 0u);
    KtData v = kv_cell_word(KI_TYPE_NAT32, c.id);
    EXPECT_EQ(KiEntitySetVariable(c.e, KI_PRIMITIVE_VAR_GEOM_ID, &v), c.status) << c.id;
    KtData after{};
    ASSERT_EQ(KiEntityGetVariable(c.e, KI_PRIMITIVE_VAR_GEOM_ID, &after), 0u);
    EXPECT_EQ(after.value.n32, c.status ? before.value.n32 : c.id) << c.id;
  }
  // The predefined entity now shows the sphere: its bounds are the unit sphere's.
  KtBounds b{};
  ASSERT_EQ(Bounds(predefined, &b), 0u);
  EXPECT_NEAR(b.v[5], 0.5, 1e-5);
  EXPECT_EQ(KiEntityDestroy(predefined), 0u);
  EXPECT_EQ(KiEntityDestroy(loose), 0u);
}

TEST_F(PrimitiveEntity, PrimFlagsDisableAndTheEnableActionClearsThem) {
  KtEntity e = KiEntityCreatePrimitive("e", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(1));
  ASSERT_NE(e, nullptr);
  KtData v = kv_cell_word(KI_TYPE_BITFIELD, KI_PRIMITIVE_ENTITY_DISABLED | 0x100);
  ASSERT_EQ(KiEntitySetVariable(e, KI_PRIMITIVE_VAR_FLAGS, &v), 0u);
  KtData cell{};
  ASSERT_EQ(KiEntityGetVariable(e, KI_PRIMITIVE_VAR_FLAGS, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KI_PRIMITIVE_ENTITY_DISABLED | 0x100);
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_enable(e, KI_ENTITY_ENABLE_ON)));
  ASSERT_EQ(KiEntityGetVariable(e, KI_PRIMITIVE_VAR_FLAGS, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x100u);
  KtData wrong = kv_cell_word(KI_TYPE_NAT32, 1);
  EXPECT_EQ(KiEntitySetVariable(e, KI_PRIMITIVE_VAR_FLAGS, &wrong), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(PrimitiveEntity, ADirectoryShowsItsEnabledChildren) {
  KtEntity empty = KiEntityCreatePrimitive("none", KI_PRIMITIVE_ENTITY_DIRECTORY, nullptr);
  ASSERT_NE(empty, nullptr);
  KtBounds b{};
  EXPECT_EQ(Bounds(empty, &b), 2u);
  KtPrimRef out = KiPrimitiveExpand(EntityPrimitive(empty), nullptr, 0);
  EXPECT_EQ(Primitives(out), std::vector<KtPrim>{nullptr});
  KiPrimitiveReferenceContract(out);
  EXPECT_EQ(KiEntityDestroy(empty), 0u);

  KtEntity small = KiEntityCreatePrimitive("small", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(1));
  KtEntity large = KiEntityCreatePrimitive("large", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(3));
  ASSERT_NE(small, nullptr);
  ASSERT_NE(large, nullptr);
  KtEntityRef first = KiEntityRefPrepend(KiEntityRefPrepend(nullptr, large), small);
  ASSERT_NE(first, nullptr);
  KtEntity dir = KiEntityCreatePrimitive("dir", KI_PRIMITIVE_ENTITY_DIRECTORY, first);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(kv_sn_entity_get_parent(small), dir);
  ASSERT_EQ(Bounds(dir, &b), 0u);
  EXPECT_NEAR(b.v[5], 3, 1e-6);
  // Disabled, the large one leaves the bounds and the expansion.
  KtData v = kv_cell_word(KI_TYPE_BITFIELD, KI_PRIMITIVE_ENTITY_DISABLED);
  ASSERT_EQ(KiEntitySetVariable(large, KI_PRIMITIVE_VAR_FLAGS, &v), 0u);
  ASSERT_EQ(Bounds(dir, &b), 0u);
  EXPECT_NEAR(b.v[5], 1, 1e-6);
  EXPECT_EQ(Expanded(EntityPrimitive(dir)), std::vector<KtPrim>{EntityPrimitive(small)});
  EXPECT_EQ(KiEntityDestroy(dir), 0u);
}

// Only a directory takes primitive entities in: another kind refuses the
// add whether it holds its associations through references or directly
// (its exchange asks for references, 8, or answers 1; the public call
// reports either as a failure), and the child stays where it was.
TEST_F(PrimitiveEntity, OnlyADirectoryTakesPrimitiveEntitiesIn) {
  KtEntity ball = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(1));
  KtEntity child = KiEntityCreatePrimitive("child", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(2));
  KtEntity dir = KiEntityCreatePrimitive("dir", KI_PRIMITIVE_ENTITY_DIRECTORY, nullptr);
  ASSERT_TRUE(ball && child && dir);
  constexpr KtNat32 kAskAdd = KI_ENTITY_MOVE_PROBE | KI_ENTITY_MOVE_ADD;
  for (KtNat32 flags : {0u, KtNat32(KI_PRIMITIVE_ENTITY_DIRECT)}) {
    SCOPED_TRACE(flags);
    KtData f = kv_cell_word(KI_TYPE_BITFIELD, flags);
    ASSERT_EQ(KiEntitySetVariable(ball, KI_PRIMITIVE_VAR_FLAGS, &f), 0u);
    EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(ball, child, nullptr, kAskAdd)));
    EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(ball, child, nullptr, KI_ENTITY_MOVE_ADD)));
    EXPECT_EQ(kv_sn_entity_get_parent(child), nullptr);
  }
  EXPECT_EQ(KiEntitySetEntity(dir, child, nullptr, kAskAdd), 0u);
  ASSERT_EQ(KiEntitySetEntity(dir, child, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(kv_sn_entity_get_parent(child), dir);
  EXPECT_EQ(KiEntityDestroy(dir), 0u);
  EXPECT_EQ(KiEntityDestroy(ball), 0u);
}

// Removing properties takes 1 to 20 ids; 0 or more than 20 are refused and
// change nothing.
TEST_F(PrimitiveEntity, RemovingPropertiesTakesOneToTwentyIds) {
  KtPrim sphere = Sphere(1);
  ASSERT_NE(sphere, nullptr);
  const KtNat32 id = KI_PROP_PRIM_LINE_WIDTH;
  const auto add = [&] {
    ASSERT_EQ(KiPrimitiveSetContents(sphere, KiContentsUnion(KiPrimitiveGetContents(sphere), 1, &id)), 0u);
    ASSERT_GE(KiContentsFindOffset(KiPrimitiveGetContents(sphere), id), 0);
  };
  const auto present = [&] { return KiContentsFindOffset(KiPrimitiveGetContents(sphere), id) >= 0; };
  add();
  std::vector<KtNat32> ids(21, id);
  EXPECT_EQ(kv_sn_primitive_remove_props(sphere, 0, ids.data()), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(kv_sn_primitive_remove_props(sphere, 21, ids.data()), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(kv_sn_primitive_remove_props(sphere, 1, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_TRUE(present());
  EXPECT_EQ(kv_sn_primitive_remove_props(sphere, 1, ids.data()), 0u);
  EXPECT_FALSE(present());
  EXPECT_EQ(kv_sn_primitive_remove_props(sphere, 1, ids.data()), 0u) << "nothing left to remove";
  add();
  EXPECT_EQ(kv_sn_primitive_remove_props(sphere, 20, ids.data()), 0u);
  EXPECT_FALSE(present());
  KiPrimitiveDestroy(sphere);
}

TEST_F(PrimitiveEntity, AListEntityExpandsItsListInOrder) {
  KtPrim a = Sphere(1), b = Sphere(2);
  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  KtEntity e = KiEntityCreatePrimitive("l", KI_PRIMITIVE_ENTITY_LIST, list);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Expanded(EntityPrimitive(e)), (std::vector<KtPrim>{a, b}));
  KtBounds bounds{};
  ASSERT_EQ(Bounds(e, &bounds), 0u);
  EXPECT_NEAR(bounds.v[4], -2, 1e-6);
  KtEntity copy = KiEntityCopy(e, "c");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(Expanded(EntityPrimitive(copy)), (std::vector<KtPrim>{a, b}));
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
}

TEST_F(PrimitiveEntity, TheCacheBuildsKindsTogetherAndOnlyKindsWithGeometry) {
  ASSERT_EQ(kv_sn_prim_cached(KI_PREDEFINED_CUBE_BOTTOM), nullptr);
  ASSERT_NE(sn_primitive_get_pre_defined_geometry(KI_PREDEFINED_CUBE_SIDES), nullptr);
  EXPECT_NE(kv_sn_prim_cached(KI_PREDEFINED_CUBE_BOTTOM), nullptr);
  EXPECT_NE(kv_sn_prim_cached(KI_PREDEFINED_CUBE_TOP), nullptr);
  ASSERT_NE(sn_primitive_get_pre_defined_geometry(KI_PREDEFINED_ROUND_SIDES), nullptr);
  EXPECT_EQ(Primitives(kv_sn_prim_cached(KI_PREDEFINED_ROUND_SIDES)).size(), 3u);
  EXPECT_NE(kv_sn_prim_cached(KI_PREDEFINED_ROUND_BOTTOM), nullptr);
  EXPECT_NE(kv_sn_prim_cached(KI_PREDEFINED_ROUND_TOP), nullptr);
  for (KtNat32 kind : {8u, 10u, 11u, 12u, 13u, 14u, 30u, 31u, 32u, 33u, 34u})
    EXPECT_NE(sn_primitive_get_pre_defined_geometry(kind), nullptr) << kind;
  // Kind 34 is the outline cone with its outline cap; 14 the solid one.
  const std::vector<KtPrim> outline = Primitives(kv_sn_prim_cached(34)), solid = Primitives(kv_sn_prim_cached(14));
  ASSERT_EQ(outline.size(), 2u);
  ASSERT_EQ(solid.size(), 2u);
  for (KtPrim p : outline) EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_LINE_SET);
  for (KtPrim p : solid) EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_MESH);
  std::vector<KtNat32> none = {0, 1, 9, 50, 51, 1000};
  for (KtNat32 k = 15; k <= 19; ++k) none.push_back(k);
  for (KtNat32 k = 23; k <= 29; ++k) none.push_back(k);
  for (KtNat32 k = 35; k <= 49; ++k) none.push_back(k);
  for (KtNat32 kind : none) EXPECT_EQ(sn_primitive_get_pre_defined_geometry(kind), nullptr) << kind;
  // Kinds 20-22 are the thumbnail scenes' objects: the material, light-studio and render-style previews'.
  const struct {
    KtNat32 kind, entity_type;
    int objects;
  } thumbnails[] = {{20, 3, 6}, {21, 6, 2}, {22, 17, 6}};  // the studio box is one mesh
  for (const auto &t : thumbnails) {
    KtPrimRef list = sn_primitive_get_pre_defined_geometry(t.kind);
    KtPrimRef scene = nullptr;
    ASSERT_EQ(kv_sn_thumbnail_get_geometry(t.entity_type, &scene), 0u) << t.kind;
    EXPECT_EQ(list, scene) << t.kind;
    int n = 0;
    for (KtPrimRef r = list; r; r = r->next == list ? nullptr : r->next) ++n;
    EXPECT_EQ(n, t.objects) << t.kind;
  }
}

TEST_F(PrimitiveEntity, APredefinedPrimitiveExpandsIntoOneInstanceOfItsKind) {
  KtPrim p = kv_sn_primitive_create_predefined(KI_PREDEFINED_RECTANGLE);
  ASSERT_NE(p, nullptr);
  KtFloat b[6];
  ASSERT_EQ(KiPrimitiveGetBounds(p, b), 0u);
  EXPECT_NEAR(b[3], 0.5, 1e-6);  // the unit square in the plane x = 0
  EXPECT_EQ(Expanded(p), Primitives(kv_sn_prim_cached(KI_PREDEFINED_RECTANGLE)));
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// The entity holds a use of its transform; it reaches the entity primitive
// (made before or after the set), the instance it expands into and a copy
// of the entity, and a change of it reaches the invalidate hook once as the
// transform's change.
TEST_F(PrimitiveEntity, ItsTransformPlacesItsPrimitiveAndItsExpansion) {
  g_invalidated.clear();
  // A started session manager binds the transforms module's call-backs.
  ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
  ASSERT_EQ(kv_sn_primitive_set_invalidate_hook(Invalidated), 0u);
  KtEntity e = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(1));
  ASSERT_NE(e, nullptr);
  const std::vector<float> origin{0, 0, 0};
  // The first step sets the transform before anything reads the entity primitive.
  struct Step {
    const char *name;
    double shift;  // along x
  } const steps[] = {{"set before the primitive is made", 5}, {"set again once it exists", -3}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    KtTransform shift = KiTransformCreate();
    ASSERT_NE(shift, nullptr);
    const KtDouble by[3] = {step.shift, 0, 0};
    ASSERT_EQ(KiTransformTranslate(shift, by), 0u);
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, shift);
    ASSERT_EQ(KiEntitySetVariable(e, KI_PRIMITIVE_VAR_TRANSFORM, &cell), 0u);
    EXPECT_EQ(KiTransformDestroy(shift), 0u);  // the entity holds a use of its own
    KtData read{};
    ASSERT_EQ(KiEntityGetVariable(e, KI_PRIMITIVE_VAR_TRANSFORM, &read), 0u);
    ASSERT_NE(read.value.ptr, nullptr);
    const std::vector<float> expected{float(step.shift), 0, 0};
    const KtPrim p = EntityPrimitive(e);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED);
    EXPECT_EQ(Placed(p, origin), expected);
    KtPrimRef out = KiPrimitiveExpand(p, nullptr, 0);
    const std::vector<KtPrim> made = Primitives(out);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(Placed(made[0], origin), expected);
    KiPrimitiveReferenceContract(out);
    // A set transform is the transform's change, told once.
    g_invalidated.clear();
    EXPECT_EQ(kv_sn_primitive_update(p, nullptr, 5, 0xFF), 0x8000000u);
    EXPECT_EQ(g_invalidated, (std::vector<std::pair<KtPrim, KtNat32>>{{p, 4}}));
    EXPECT_EQ(kv_sn_primitive_update(p, nullptr, 5, 0xFF), 0u);
  }
  // Setting the transform it holds changes nothing.
  KtData held{};
  ASSERT_EQ(KiEntityGetVariable(e, KI_PRIMITIVE_VAR_TRANSFORM, &held), 0u);
  ASSERT_EQ(KiEntitySetVariable(e, KI_PRIMITIVE_VAR_TRANSFORM, &held), 0u);
  EXPECT_EQ(kv_sn_primitive_update(EntityPrimitive(e), nullptr, 5, 0xFF), 0u);
  // A copy places its primitive the same way, through its own transform.
  KtEntity copy = KiEntityCopy(e, "copy");
  ASSERT_NE(copy, nullptr);
  KtData copied{};
  ASSERT_EQ(KiEntityGetVariable(copy, KI_PRIMITIVE_VAR_TRANSFORM, &copied), 0u);
  EXPECT_NE(copied.value.ptr, nullptr);
  EXPECT_NE(copied.value.ptr, held.value.ptr);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  EXPECT_EQ(Placed(EntityPrimitive(copy), origin), (std::vector<float>{-3, 0, 0}));
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  kv_sn_primitive_set_invalidate_hook(nullptr);
}

// A thumbnail-sphere expansion splits its list: the first two primitives in
// one instance that takes the expanded primitive's material where it has
// one, the rest in a second that keeps its own; any other kind makes one
// instance of the whole list. Every instance is placed as the expanded
// primitive is.
TEST_F(PrimitiveEntity, APredefinedExpansionSplitsTheThumbnailSphereOnly) {
  KtMaterial material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  KtPrim parts[3] = {Sphere(1), Sphere(2), Sphere(3)};
  KtPrimRef list = nullptr;
  for (KtPrim p : parts) {
    ASSERT_NE(p, nullptr);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  }
  KtTransform lift = KiTransformCreate();
  const KtDouble up[3] = {0, 0, 7};
  ASSERT_EQ(KiTransformTranslate(lift, up), 0u);
  const std::vector<float> lifted{0, 0, 7};
  struct Case {
    KtNat32 kind;
    bool with_material;
    std::vector<std::vector<KtPrim>> instances;  // the members of each, handle node first
  } const cases[] = {
      {KI_PREDEFINED_THUMBNAIL_SPHERE, true, {{parts[0], parts[1]}, {parts[2]}}},
      {KI_PREDEFINED_THUMBNAIL_SPHERE, false, {{parts[0], parts[1]}, {parts[2]}}},
      {KI_PREDEFINED_SPHERE, true, {{parts[0], parts[1], parts[2]}}},
      {KI_PREDEFINED_THUMBNAIL_PLANE, false, {{parts[0], parts[1], parts[2]}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.with_material ? " with" : " without") << " material");
    KtPrim self = kv_sn_primitive_create_predefined(c.kind);
    ASSERT_NE(self, nullptr);
    if (c.with_material) {
      ASSERT_EQ(KiPrimitiveSetMaterial(self, material), 0u);
    }
    ASSERT_EQ(KiPrimitiveSetTransform(self, lift), 0u);
    KtPrimRef out = kv_sn_prim_predefined_instances(self, list, c.kind);
    ASSERT_NE(out, nullptr);
    std::vector<KtPrim> made;  // from the handle node on
    for (KtPrimRef n = out;;) {
      made.push_back(n->primitive);
      if ((n = n->next) == out) break;
    }
    ASSERT_EQ(made.size(), c.instances.size());
    for (size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "instance " << i);
      ASSERT_NE(made[i], nullptr);
      EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(made[i])), KI_PRIM_KIND_INSTANCE);
      EXPECT_EQ(Primitives(Members(made[i])), c.instances[i]);
      const bool takes = i == 0 && c.with_material;
      EXPECT_EQ(KiContentsFindOffset(KiPrimitiveGetContents(made[i]), KI_PROP_PRIM_MATERIAL) >= 0, takes);
      if (takes) {
        EXPECT_EQ(KiPrimitiveGetMaterial(made[i]), material);
      }
      EXPECT_EQ(Placed(made[i], {0, 0, 0}), lifted);
    }
    KiPrimitiveReferenceContract(out);
    EXPECT_EQ(KiPrimitiveDestroy(self), 0u);
  }
  // Without a list: one null reference.
  KtPrimRef none = kv_sn_prim_predefined_instances(nullptr, nullptr, KI_PREDEFINED_THUMBNAIL_SPHERE);
  EXPECT_EQ(Primitives(none), std::vector<KtPrim>{nullptr});
  KiPrimitiveReferenceContract(none);
  EXPECT_EQ(KiTransformDestroy(lift), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);
  EXPECT_EQ(KiMaterialDecrementReferenceCount(material), 0u);
}

}  // namespace
