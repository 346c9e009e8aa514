// Area lights and portals as radiosity sources: an emitting square over a
// floor lights each floor vertex by its point-to-rectangle form factor (the
// radiation catalogue's corner formula by superposition), whether the
// emitter is part of the scene or meshed on its own; a group of polygons
// is one source over several entities; a portal outside the scene and an
// unknown area-light type are refused. Entities whose meshing failed leave
// the scene, their primitives standing in the solution. A two-sided
// primitive asking for both sides is meshed on both.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/cobalt_calls.h"
#include "ki/geometry.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"
#include "support/fakes/fake_session.h"
#include "support/triangle_soup.h"
#include "radiosity_fixture.h"

namespace {

using velum_test::Soup;
using velum_test::V3;

// Runs the radiosity module on tiny scenes whose answers can be worked out by hand, and reads its
// internal state afterwards. A fake area light answers the module's questions through callbacks
// that read the global g, so a test chooses the emitter by filling g before it executes. The
// fixture resets the module and g, builds the floor, and offers Emitter, AreaLight and Scene to
// put a scene together; ExpectFloorLitByTheSquare then compares the floor's vertex colours with
// the closed-form factor. The gather tests near the end swap in a second fake with two fixed
// samples. Teardown lets go of the module's state before the primitives it was built from.
constexpr double kPi = 3.141592653589793;
constexpr double kHeight = 1.0, kHalf = 0.5;  // the emitter: [-0.5, 0.5]^2 at z = 1, facing down
constexpr KtFloat kPower[3] = {4, 2, 1};
constexpr int kGrid = 48;  // midpoint samples per side of the emitter

// What the fake area light emits from and how it is typed.
struct AreaLightSeen {
  KtPrim emitter = nullptr;
  // Reached by the module through render.type_data, which SetUp points here again after each reset
  // of g.
  KtLightAreaTypeData type_word{KI_AREA_LIGHT_TYPE_PLAIN, nullptr, 0, 0, nullptr};
  KtLightAreaRenderData render{};
  // The list handed to the module links straight into this vector, so it must outlive the
  // callback.
  std::vector<KtLightSample> samples;
} g;

KtStatus EmitterOf(KtGenericLight *, KtPrim *p) {
  *p = g.emitter;
  return 0;
}
KtStatus PowerOf(KtGenericLight *, KtFloat colour[3], KtNat32 *flag) {
  // With red at 4, an emitter of area 1 should come out at 4 per unit area, and the group of area
  // 3 at 4/3.
  for (int c = 0; c < 3; ++c) colour[c] = kPower[c];
  *flag = 0;  // total power: radiosity divides by the emitting area
  return 0;
}
// A Lambertian square of exitance power / area: one sample per cell,
// colour (M / pi) cos_e dA / r^2 and the receiver's cosine.
KtStatus SampleSquare(KtGenericLight *, KtLightContext **context) {
  KtLightContext &c = **context;
  // Sized in full before any linking, since a later reallocation would break the pointers between
  // samples. There are 48 x 48 = 2304 of them.
  g.samples.assign(kGrid * kGrid, KtLightSample{});
  const double side = 2 * kHalf, dA = side * side / (kGrid * kGrid), area = side * side;
  KtLightSample *list = nullptr;
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j) {
      // Cell midpoints: the first lies at -0.5 + 0.5/48, about -0.4896, and the last at +0.4896.
      const double at[3] = {-kHalf + (i + 0.5) * side / kGrid, -kHalf + (j + 0.5) * side / kGrid, kHeight};
      double d[3], r2 = 0;
      for (int k = 0; k < 3; ++k) d[k] = at[k] - c.point[k], r2 += d[k] * d[k];
      const double r = std::sqrt(r2);
      // This is a true cosine only while the context's normal has unit length.
      const double cos_r = (d[0] * c.normal[0] + d[1] * c.normal[1] + d[2] * c.normal[2]) / r;
      const double cos_e = d[2] / r;  // the emitter faces -z
      // Cells behind the receiver, or seen from behind the emitter, add no light; their slots stay
      // zeroed and unlinked.
      if (cos_r <= 0 || cos_e <= 0) continue;
      KtLightSample &s = g.samples[i * kGrid + j];
      // A sample starts as a ring of one before it is appended.
      s.next = &s;
      for (int k = 0; k < 3; ++k) {
        // The receiver's cosine is left out here and passed on separately below. For a cell right
        // above the point, red is about 4 / pi / 2304 = 5.5e-4.
        s.colour[k] = static_cast<KtFloat>(kPower[k] / area / kPi * cos_e * dA / r2);
        s.direction[k] = static_cast<KtFloat>(d[k] / r);
      }
      s.distance = static_cast<KtFloat>(r), s.squared_distance = static_cast<KtFloat>(r2);
      s.cosine = static_cast<KtFloat>(cos_r);
      list = KiLightSampleVisibleAppend(list, &s);
    }
  c.sample = list;
  c.refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  return 0;
}
// Nothing to free: the samples belong to g or, in the gather test, to gather.
KtStatus Release(KtLightContext *) { return 0; }

// The point-to-parallel-rectangle factor over a corner (radiation catalogue).
double Corner(double a, double b, double h) {
  // A side of length zero covers nothing. Under the emitter's edge, at x = 0.5, two of the four
  // corners in FactorAt drop out this way.
  if (a == 0 || b == 0) return 0;
  const double A = std::fabs(a) / h, B = std::fabs(b) / h;
  const double f = (A / std::sqrt(1 + A * A) * std::atan(B / std::sqrt(1 + A * A)) +
                    B / std::sqrt(1 + B * B) * std::atan(A / std::sqrt(1 + B * B))) /
                   (2 * kPi);
  // The sign follows the quadrant the corner lies in, so that the differences in FactorAt add up
  // both for points under the emitter and for points beside it.
  return (a > 0) == (b > 0) ? f : -f;
}
// The emitter seen from a floor point facing up, by superposition of corners.
double FactorAt(double x, double y) {
  // At the floor's centre the four signed corners are equal in size, about 0.0599 each, and add up
  // to 0.2395. Further out they partly cancel.
  return Corner(kHalf - x, kHalf - y, kHeight) - Corner(-kHalf - x, kHalf - y, kHeight) -
         Corner(kHalf - x, -kHalf - y, kHeight) + Corner(-kHalf - x, -kHalf - y, kHeight);
}

// An n x n grid of squares over [x0, x1] x [y0, y1] at height z, facing up or down.
Soup Grid(int n, double x0, double x1, double y0, double y1, double z, bool up) {
  Soup s;
  // Neighbouring squares share their vertices: n = 4 gives 25 vertices for 16 squares, or 32
  // triangles.
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      s.vertices.push_back({KtFloat(x0 + (x1 - x0) * i / n), KtFloat(y0 + (y1 - y0) * j / n), KtFloat(z)});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // The square's corners in turn; for n = 4 the first one has a = 0, b = 1, c = 6, d = 5. Both
      // windings cut it along a-c, and the order of the corners decides which way the triangles
      // face.
      const KtNat32 a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      if (up) s.indices.insert(s.indices.end(), {a, b, c, a, c, d});
      else s.indices.insert(s.indices.end(), {a, c, b, a, d, c});
    }
  return s;
}

// Owns what a test builds: the floor, the primitives in made_, and the current scene and light
// lists. A test that builds a second scene must free the first lists itself, because Scene
// overwrites the pointers.
class RadiosityAreaLight : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base's, so the engine start has to be called by name, and before the
    // fake shader is registered.
    RadiosityEngineTest::SetUpTestSuite();
    ASSERT_EQ(fake_session::Register(KI_SHADER_CLASS_LIGHT, "rp test area", {}), 0u);
    ASSERT_EQ(fake_session::SetLightData("rp test area", KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA, 2), 0u);
  }
  void SetUp() override {
    Reset();
    // An assertion inside Reset returns from Reset alone, so without this check a null s_ would be
    // used below.
    if (HasFatalFailure()) return;
    g = AreaLightSeen{};
    // Assigning a fresh g cleared this pointer, so it is set again for every test.
    g.render.type_data = &g.type_word;
    floor_ = velum_test::MeshOf(Grid(4, -1, 1, -1, 1, 0, true), false);
    ASSERT_NE(floor_, nullptr);
    // The closed-form factor takes nothing to stand between emitter and floor.
    s_->shadows = KI_FALSE;
    s_->mesh_points = KI_FALSE;
    s_->default_refinement->bits &= ~(KV_RP_ADAPTIVE | KV_RP_MESH_BITS);  // patches and elements as triangulated
  }
  void TearDown() override {
    // The module is reset first, while the primitives its entities refer to still exist. The lists
    // are then taken off the engine before they are destroyed, and the primitives go last.
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    // Destroyed in the order of the vector, which is why the group test puts its group at the
    // front.
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    KiPrimitiveDestroy(floor_);
  }
  // The scene: the floor and the given primitives; one light.
  void Scene(std::initializer_list<KtPrim> also, KtShader light) {
    // The floor goes in first; the tests count on it being the first entity, with the emitters
    // after it.
    list_ = KiPrimitiveReferenceCreate(floor_);
    for (KtPrim p : also) list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    lights_ = KiShaderListCreate(1, &light);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }
  KtShader AreaLight() {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "rp test area");
    EXPECT_NE(light, nullptr);
    auto *d = static_cast<KtGenericLight *>(KiShaderGetData(light));
    EXPECT_NE(d, nullptr);
    // The function returns a value, so it cannot use the fatal assertions and leaves by hand
    // instead.
    if (!d) return light;
    KiLightSetMethod(d, KI_LIGHT_METHOD_GET_PRIMITIVE, reinterpret_cast<KtFunc>(&EmitterOf));
    KiLightSetMethod(d, KI_LIGHT_METHOD_EVALUATE_POWER, reinterpret_cast<KtFunc>(&PowerOf));
    KiLightSetMethod(d, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&SampleSquare));
    KiLightSetMethod(d, KI_LIGHT_METHOD_RELEASE_CONTEXT, reinterpret_cast<KtFunc>(&Release));
    // Methods and render data are all in place before the light is initialised.
    d->render_data = &g.render;
    EXPECT_EQ(KiLightGenericLightInitialise(d), 0u);
    return light;
  }
  KtPrim Emitter() {
    KtPrim p = velum_test::MeshOf(Grid(1, -kHalf, kHalf, -kHalf, kHalf, kHeight, false), false);
    // Kept for TearDown, so a caller need not destroy it.
    made_.push_back(p);
    return p;
  }
  // Every floor vertex's radiosity against the diffuse share of M x F.
  void ExpectFloorLitByTheSquare(KtRadiosityEntity *floor) {
    ASSERT_NE(floor, nullptr);
    // Fills s_->mesh.offsets for this primitive; the field reads below are wrong without it.
    ASSERT_EQ(kv_ra_prim_get_offset(&s_->mesh, floor->mesh_primitive), 0u);
    const KtRadiosityOffsets &o = s_->mesh.offsets;
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(floor->mesh_primitive, KI_PROP_PRIM_VERTS, &cell), 0u);
    const KtVert first = *static_cast<KtVert *>(cell.value.ptr);
    int seen = 0;
    for (KtVert v = first; v;) {
      const KtFloat *at = kv_rp_field<KtFloat>(v, o.vert_world);
      const KtFloat *colour = kv_rp_field<KtFloat>(v, o.vert_colour);
      const double f = FactorAt(at[0], at[1]);
      // At the centre red should be 0.7 x 4 x 0.2395 = 0.671. The tolerance is relative, 0.2
      // percent, which leaves room for the midpoint sum standing in for the exact integral.
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(colour[c], 0.7 * kPower[c] * f, 2e-3 * 0.7 * kPower[c] * f) << at[0] << ", " << at[1];
      ++seen;
      // The vertices form a ring, so coming back to the first one ends the walk.
      KtVert next = *kv_rp_field<KtVert>(v, o.vert_next);
      v = next == first ? nullptr : next;
    }
    // The 5 x 5 grid vertices and no more: the mesh was neither refined nor split.
    EXPECT_EQ(seen, 25);
  }
  KtPrim floor_ = nullptr;
  std::vector<KtPrim> made_;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

TEST_F(RadiosityAreaLight, AnEmitterInTheSceneShootsItsPowerPerUnitAreaAndLightsTheFloorByItsFormFactor) {
  g.emitter = Emitter();
  Scene({g.emitter}, AreaLight());
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(s_->sources.primary_count, 1u);
  const KtRadiositySource *src = s_->sources.primaries;
  EXPECT_EQ(src->kind, KI_RP_SOURCE_AREA);
  const auto *a = static_cast<const KtRadiosityAreaSourceData *>(src->data);
  EXPECT_FLOAT_EQ(a->area, 1.0f);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(a->colour[c], kPower[c]) << "power over an area of 1";
  // 1 x (4 + 2 + 1) = 7.
  EXPECT_FLOAT_EQ(s_->initial_unshot, 7.0f) << "area x (R + G + B)";
  ASSERT_EQ(s_->mesh.entity_count, 2u);
  KtRadiosityEntity *floor = s_->mesh.entity_list, *emitter = floor->next;
  // The tie runs both ways: the source names its entity and the entity its source.
  EXPECT_EQ(a->entity, emitter);
  EXPECT_EQ(emitter->light_source, src);
  EXPECT_TRUE(emitter->flags & KV_RP_ENT_SHARES_SOURCE);
  EXPECT_FALSE(floor->flags & KV_RP_ENT_SHARES_SOURCE);
  // The copy stands for the emitter to the lighting module.
  KtPrimRef ancestors = KiPrimitiveGetAncestors(emitter->mesh_primitive, 0);
  ASSERT_NE(ancestors, nullptr);
  EXPECT_EQ(ancestors->primitive, g.emitter);
  ExpectFloorLitByTheSquare(floor);
}

TEST_F(RadiosityAreaLight, AnEmitterOutsideTheSceneIsMeshedLastAndBlocksNothing) {
  g.emitter = Emitter();
  // Only the floor is in the scene; the emitter reaches the module through the light's callback
  // alone.
  Scene({}, AreaLight());
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(s_->mesh.entity_count, 2u);
  KtRadiosityEntity *floor = s_->mesh.entity_list;
  EXPECT_EQ(floor->next->source_primitive, g.emitter);
  EXPECT_EQ(floor->next->light_source, s_->sources.primaries);
  // The list is a ring, so a node that is its own successor is the sole member.
  EXPECT_EQ(s_->solution_primitives, s_->solution_primitives->next) << "only the floor's copy";
  EXPECT_EQ(s_->solution_primitives->primitive, floor->mesh_primitive);
  EXPECT_EQ(s_->occluders, s_->occluders->next);
  // Occluders hold the scene's own primitive, whereas the solution list above holds the meshed
  // copy.
  EXPECT_EQ(s_->occluders->primitive, floor_);
  ExpectFloorLitByTheSquare(floor);
}

TEST_F(RadiosityAreaLight, AGroupOfThreePolygonsIsOneSourceOverThreeEntities) {
  KtPrimRef members = nullptr;
  for (int k = 0; k < 3; ++k) {
    // Unit squares side by side, from x = 2 to x = 5, facing down at the emitter's height.
    KtPrim p = velum_test::MeshOf(Grid(1, 2 + k, 3 + k, 0, 1, kHeight, false), false);
    made_.push_back(p);
    KtPrimRef r = KiPrimitiveReferenceCreate(p);
    members = members ? KiPrimitiveReferenceAppend(members, r) : r;
  }
  KtPrim group = KiPrimitiveCreateGroup(members);
  // The group is still used after this list of references has gone.
  KiPrimitiveReferenceDestroy(members, 0);
  ASSERT_NE(group, nullptr);
  g.emitter = group;
  Scene({group}, AreaLight());
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(s_->sources.primary_count, 1u);
  const KtRadiositySource *src = s_->sources.primaries;
  const auto *a = static_cast<const KtRadiosityAreaSourceData *>(src->data);
  EXPECT_FLOAT_EQ(a->area, 3.0f) << "the total over the run";
  // The power is spread over the whole group, not given to each square: red is 4/3, not 4.
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(a->colour[c], kPower[c] / 3);
  ASSERT_EQ(s_->mesh.entity_count, 4u);
  int tied = 0;
  // Starts past the floor, so just the three squares are counted.
  for (KtRadiosityEntity *e = s_->mesh.entity_list->next; e; e = e->next, ++tied) {
    EXPECT_EQ(e->light_source, src);
    EXPECT_TRUE(e->flags & KV_RP_ENT_SHARES_SOURCE);
  }
  EXPECT_EQ(tied, 3);
  EXPECT_EQ(a->entity, s_->mesh.entity_list->next) << "the first of the run holds the area";
  made_.insert(made_.begin(), group);  // destroyed before its members
}

TEST_F(RadiosityAreaLight, UnusableLightsAreRefused) {
  {  // an area-light type the module has no source kind for
    g.emitter = Emitter();
    g.type_word.kind = 7;
    Scene({g.emitter}, AreaLight());
    EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(s_->sources.primary_count, 0u);
  }
  // The same steps as in TearDown, done by hand because the second block calls Scene again.
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights_, 1);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list_, 0);
  {  // a portal whose primitive is not in the scene
    // Made before the portal, so that messages from its whole block are recorded.
    velum_test::DiagnosticRecorder log;
    KtShader portal = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "portal");
    ASSERT_NE(portal, nullptr);
    KtShader sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(sun, nullptr);
    const KtData emitter = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g.emitter), through = kv_cell_pointer(KI_TYPE_SHADER, sun);
    ASSERT_EQ(KiShaderSetArg(portal, "primitive", &emitter), 0u);
    ASSERT_EQ(KiShaderSetArg(portal, "light shader", &through), 0u);
    Scene({}, portal);
    EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), KI_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(log.With(106).size(), 1u);
    EXPECT_EQ(s_->sources.primary_count, 0u);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    // Cleared so that TearDown does not destroy the list a second time.
    lights_ = nullptr;
    KiShaderDestroy(sun);  // the portal only borrowed it
  }
}

TEST_F(RadiosityAreaLight, EntitiesThatFailedMeshingLeaveTheSceneAndTheirPrimitivesStand) {
  KtPrim other = Emitter();
  list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(floor_), KiPrimitiveReferenceCreate(other));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  const KtStatus built = KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH);
  EXPECT_FALSE(KI_FAILED(built)) << std::hex << built;
  ASSERT_EQ(s_->mesh.entity_count, 2u);
  // The 2 x 2 floor gives 4 and the unit square 1.
  EXPECT_NEAR(s_->surface_area, 5.0f, 1e-5f);
  // 32 triangles from the floor and 2 from the square.
  EXPECT_EQ(s_->element_count, 34u);
  KtRadiosityEntity *floor = s_->mesh.entity_list;
  floor->next->flags &= ~KV_RP_ENT_MESHED;  // as a meshing that made nothing leaves it
  velum_test::DiagnosticRecorder log;
  // The argument is the number of failed entities. When it equals the entity count there would be
  // no scene left, so the call is refused and the mesh stays as it was.
  EXPECT_EQ(kv_rp_clean_bad_entities(2), KI_STATUS_ERROR_BAD_ARGUMENT) << "every entity failed";
  EXPECT_EQ(log.With(1319).size(), 1u);
  EXPECT_EQ(s_->mesh.entity_count, 2u) << "nothing removed";
  EXPECT_EQ(kv_rp_clean_bad_entities(1), 0u);
  ASSERT_EQ(s_->mesh.entity_count, 1u);
  EXPECT_EQ(s_->mesh.entity_list, floor);
  EXPECT_EQ(floor->next, nullptr);
  // The removed entity's share is taken off the totals: 5 - 1 = 4 here, and 34 - 2 = 32 elements
  // below.
  EXPECT_NEAR(s_->surface_area, 4.0f, 1e-5f);
  EXPECT_EQ(s_->element_count, 32u);
  EXPECT_EQ(floor->element_count, 32u);
  ASSERT_NE(s_->solution_primitives, nullptr);
  EXPECT_EQ(s_->solution_primitives->primitive, other) << "the scene primitive in its copy's place";
  EXPECT_EQ(s_->solution_primitives->next->primitive, floor->mesh_primitive);
  floor->flags &= ~KV_RP_ENT_MESHED;
  // One failure was acceptable above with two entities; now that one is left, the same argument
  // means everything.
  EXPECT_EQ(kv_rp_clean_bad_entities(1), KI_STATUS_ERROR_BAD_ARGUMENT);  // as the whole scene
  EXPECT_EQ(log.With(1319).size(), 2u);
}

// An emitter whose meshing failed goes, and its light's source keeps no
// pointer to it (the solver's next read of the source would touch a freed
// entity).
TEST_F(RadiosityAreaLight, AFailedEmitterLeavesItsSourceWithoutGeometry) {
  g.emitter = Emitter();
  Scene({g.emitter}, AreaLight());
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), 0u);
  ASSERT_EQ(s_->mesh.entity_count, 2u);
  KtRadiosityEntity *emitter = s_->mesh.entity_list->next;
  // Kept across the cleaning, since the source itself survives it and only its entity pointer
  // changes.
  const auto *a = static_cast<const KtRadiosityAreaSourceData *>(s_->sources.primaries->data);
  ASSERT_EQ(a->entity, emitter);
  emitter->flags &= ~KV_RP_ENT_MESHED;
  EXPECT_EQ(kv_rp_clean_bad_entities(1), 0u);
  EXPECT_EQ(s_->mesh.entity_count, 1u);
  EXPECT_EQ(a->entity, nullptr);
}

TEST_F(RadiosityAreaLight, ATwoSidedPrimitiveAskingForBothSidesIsMeshedOnBoth) {
  for (const bool asked : {false, true}) {
    s_->default_refinement->bits &= ~KV_RP_MESH_BITS;  // the last pass's reset put the default back
    KtPrim wall = velum_test::MeshOf(Grid(1, 0, 1, 0, 1, 0.5, true), true);
    ASSERT_NE(wall, nullptr);
    made_.push_back(wall);
    KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
    KtData on = kv_cell_boolean(asked ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, KI_RP_CRIT_DOUBLE_SIDED, &on), 0u);
    ASSERT_EQ(KiPrimitiveSetRadiosityRefinement(wall, r), 0u);
    // The primitive goes on using the criteria after this, so the local handle can go at once.
    KiRadiosityRefinementDestroy(r);
    list_ = KiPrimitiveReferenceCreate(wall);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    EXPECT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH)));
    ASSERT_EQ(s_->mesh.entity_count, 1u);
    KtRadiosityEntity *e = s_->mesh.entity_list;
    ASSERT_EQ(kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive), 0u);
    int up = 0, down = 0, other = 0;
    KtPoly q = e->elements;
    do {
      // The third plane component is the normal's z, near 1 on the upper side and near -1 on the
      // lower.
      const KtFloat z = kv_rp_field<KtFloat>(q, s_->mesh.offsets.poly_plane)[2];
      (z > 0.99f ? up : z < -0.99f ? down : other) += 1;
      q = *kv_rp_field<KtPoly>(q, s_->mesh.offsets.poly_next);
    } while (q != e->elements);
    EXPECT_EQ(up, 2) << (asked ? "asked" : "not asked");
    EXPECT_EQ(down, asked ? 2 : 0);
    EXPECT_EQ(other, 0);
    // Meshing both sides counts the unit square's area twice.
    EXPECT_NEAR(s_->surface_area, asked ? 2.0f : 1.0f, 1e-6f);
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    // The next pass makes a new list, and after the last one TearDown must find nothing left to
    // free.
    list_ = nullptr;
  }
}

// What the gather's "area" light was asked: two samples of its own, and
// the light record's probe word seen at each call.
struct GatherSeen {
  // Stored here because the list built by GatherSamples points to them after it returns.
  KtLightSample samples[2]{};
  std::vector<KtInt32> probe_words;
  std::vector<KtFloat> lods;
} gather;

KtStatus GatherSamples(KtGenericLight *light, KtLightContext **context) {
  KtLightContext &c = **context;
  // Read on entry, so the test can tell how often the light was called and with what value each
  // time.
  gather.probe_words.push_back(light->transfer_mode);
  // Weighted by their cosines, these sum to 0.625, 1.0625 and 1.53125.
  const KtFloat colours[2][3] = {{1, 2, 3}, {0.5f, 0.25f, 0.125f}}, cosines[2] = {0.5f, 0.25f};
  KtLightSample *list = nullptr;
  for (int i = 0; i < 2; ++i) {
    KtLightSample &s = gather.samples[i];
    s = KtLightSample{};
    s.next = &s;
    for (int k = 0; k < 3; ++k) s.colour[k] = colours[i][k];
    s.direction[2] = 1, s.distance = s.squared_distance = 1, s.cosine = cosines[i];
    list = KiLightSampleVisibleAppend(list, &s);
  }
  c.sample = list;
  c.refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  return 0;
}

KtRadiosityGatherData *GatherDataOf(KtFinalGatherData *run) {
  KtData cell{};
  // The value may be null: a run begun without primitives has no gather data.
  EXPECT_EQ(KiFinalGatherDataGetArg(run, KI_FINAL_GATHER_ARG_USER_DATA, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_GENERIC_PTR);
  return static_cast<KtRadiosityGatherData *>(cell.value.ptr);
}

// Class 1 wraps the owner's primitives, as copies, in one "area" light and
// sums its samples' weighted colours, the ambient colour on top when on.
TEST_F(RadiosityAreaLight, TheGatherClassWrapsCopiesOfItsPrimitivesAsOneAreaLight) {
  KtFunc begin = nullptr;
  ASSERT_EQ(KiFinalGatherClassGetCallBack(KI_FINAL_GATHER_CLASS_RADIOSITY, KI_FINAL_GATHER_CB_BEGIN, &begin), 0u);
  EXPECT_EQ(begin, reinterpret_cast<KtFunc>(&rp_final_gather_begin)) << "made at the module's start";
  KtPrim emitter = Emitter();
  // The test owns this list and frees it after the run has ended.
  KtPrimRef owner = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(floor_), KiPrimitiveReferenceCreate(emitter));
  KtFinalGatherData *run = nullptr;
  ASSERT_EQ(KiFinalGatherBegin(owner, KI_FINAL_GATHER_CLASS_RADIOSITY, &run), 0u);
  ASSERT_NE(run, nullptr);
  KtRadiosityGatherData *d = GatherDataOf(run);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->shader, nullptr);
  EXPECT_EQ(d->flags, 0u);
  // The light emits from a group of copies, never the owner's primitives.
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(d->shader, "primitive", &cell), 0u);
  ASSERT_NE(cell.value.ptr, nullptr);
  int copies = 0;
  // Starts one past the handle and stops after the handle itself, so a full turn of the ring is
  // made.
  for (KtPrimRef r = d->primitives->next;; r = r->next) {
    EXPECT_NE(r->primitive, floor_);
    EXPECT_NE(r->primitive, emitter);
    ++copies;
    if (r == d->primitives) break;
  }
  EXPECT_EQ(copies, 2);
  for (const char *name : {"colour filtering", "shadows"}) {
    ASSERT_EQ(KiShaderGetArg(d->shader, name, &cell), 0u);
    EXPECT_EQ(cell.value.n32, KI_TRUE) << name;
  }
  ASSERT_EQ(KiShaderGetArg(d->shader, "shadow type", &cell), 0u);
  EXPECT_EQ(cell.value.n32, 2u);
  auto *light = static_cast<KtGenericLight *>(KiShaderGetData(d->shader));
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->group, nullptr);
  EXPECT_EQ(light->reserved2, 3u);
  // From here on the light gives the two fixed samples, whatever the geometry.
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&GatherSamples));
  KiLightSetMethod(light, KI_LIGHT_METHOD_RELEASE_CONTEXT, reinterpret_cast<KtFunc>(&Release));
  // Arguments 2-4 are the light's levels of detail; a change waits for the next samples' prerender.
  const KtData lod = kv_cell_float(0.25f);
  ASSERT_EQ(KiFinalGatherDataSetArg(run, 3, &lod), 0u);
  // The change is only marked; the flag returns to 0 at the next irradiance call, which is checked
  // in the loop below.
  EXPECT_EQ(d->flags, 1u);
  ASSERT_EQ(KiFinalGatherDataGetArg(run, 3, &cell), 0u);
  EXPECT_EQ(cell.value.f[0], 0.25f);
  {
    velum_test::DiagnosticRecorder log;
    // One past the last level-of-detail argument, so it is refused and reported.
    EXPECT_EQ(KiFinalGatherDataSetArg(run, 5, &lod), KI_STATUS_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(log.With(1275).size(), 1u);
  }
  ASSERT_EQ(KiLightShadingInitialise(7, nullptr) & KI_STATUS_FAIL, 0u);
  // The normal is deliberately not of unit length: the expected colours below contain no factor of
  // 4.
  const KtFloat point[3] = {0, 0, 0}, up[3] = {0, 0, 4};
  struct Case {
    bool probe, ambient;
  };
  // The plain call, then a probe, then the ambient term, each switched on by itself.
  for (const Case &c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, c.probe ? 1 : 0);
    ASSERT_EQ(KiFinalGatherDataSetArg(run, KI_FINAL_GATHER_ARG_FLAGS, &flags), 0u);
    s_->ambient = c.ambient ? KI_TRUE : KI_FALSE;
    s_->ambient_radiosity[0] = 0.01f, s_->ambient_radiosity[1] = 0.02f, s_->ambient_radiosity[2] = 0.03f;
    gather.probe_words.clear();
    // Starts at a value the sum cannot give, so an output left unwritten fails.
    KtFloat colour[3] = {-1, -1, -1};
    KtNat32 lit = 0;
    ASSERT_EQ(KiFinalGatherIrradiance(run, point, up, colour, &lit), 0u);
    EXPECT_EQ(d->flags, 0u) << "prerendered again";
    const KtFloat extra[3] = {c.ambient ? 0.01f : 0, c.ambient ? 0.02f : 0, c.ambient ? 0.03f : 0};
    // Red is 0.5 + 0.125 = 0.625, or 0.635 with the ambient term, which is added without any
    // cosine.
    EXPECT_FLOAT_EQ(colour[0], 0.5f * 1 + 0.25f * 0.5f + extra[0]);
    EXPECT_FLOAT_EQ(colour[1], 0.5f * 2 + 0.25f * 0.25f + extra[1]);
    EXPECT_FLOAT_EQ(colour[2], 0.5f * 3 + 0.25f * 0.125f + extra[2]);
    EXPECT_EQ(lit, 1u);
    // A probe first sees the record's word 4 at 1, then the full call sees it as it was.
    const std::vector<KtInt32> want = c.probe ? std::vector<KtInt32>{1, 2} : std::vector<KtInt32>{2};
    EXPECT_EQ(gather.probe_words, want);
    // A probe changes this word for its first call, so it has to be back at 2 afterwards.
    EXPECT_EQ(light->transfer_mode, 2);
  }
  // The state belongs to the module, not to the run, so it is put back here.
  s_->ambient = KI_FALSE;
  KiLightShadingTerminate();
  EXPECT_EQ(KiFinalGatherEnd(run), 0u);
  KiPrimitiveReferenceDestroy(owner, 0);
}

// Nothing to gather from: no light and no data, and samples give none.
TEST_F(RadiosityAreaLight, AGatherOfNothingHasNoLightAndNoSamples) {
  KtFinalGatherData *run = nullptr;
  ASSERT_EQ(KiFinalGatherBegin(nullptr, KI_FINAL_GATHER_CLASS_RADIOSITY, &run), 0u);
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(GatherDataOf(run), nullptr);
  // Starts non-null, so the null found below must have been written by the call.
  KtLightSample *samples = &gather.samples[0];
  const KtFloat point[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  EXPECT_EQ(KiFinalGatherSamples(run, point, up, &samples), 0u);
  EXPECT_EQ(samples, nullptr);
  const KtData lod = kv_cell_float(1);
  EXPECT_EQ(KiFinalGatherDataSetArg(run, 2, &lod), 0u) << "without a light: nothing done";
  EXPECT_EQ(KiFinalGatherEnd(run), 0u);
}

}  // namespace
