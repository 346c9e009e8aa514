// A room lit by the Cobalt "area goniometric" and "area sky" lights: the
// lights borrow their area lights' render data for the solution, so the
// scene build finds type data of kinds 1 and 2 and makes sources of
// those kinds from the real records, and the shot light reaches the floor.
#include <gtest/gtest.h>

#include <vector>

#include "ki/cobalt_calls.h"
#include "ki/cobalt_sky.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "render/radiosity/module/radiosity_private.h"
#include "radiosity_fixture.h"
#include "support/triangle_soup.h"
#include "system/kit/cells.h"

namespace borrowing_radiosity_test {

// Builds a floor at z = 0 and a small emitter facing it from z = 1, then checks which kind of
// source a light borrowing its area shader becomes. Each test makes its shaders, sets their
// arguments, calls Scene to reset and list them, runs the primary step and reads the result
// through FloorLight. The order matters: Scene resets the shaders after their arguments are set,
// and FloorLight needs the mesh the run leaves in s_. TearDown releases everything, even after a
// partial SetUp.
class RadiosityBorrowingLights : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  void SetUp() override {
    Reset();
    // A fatal failure inside Reset returns only from Reset, so SetUp has to check for it before
    // going on.
    if (HasFatalFailure()) return;
    velum_test::Soup floor;
    floor.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    floor.indices = {0, 1, 2, 0, 2, 3};
    floor_ = velum_test::MeshOf(floor, false);
    // The corner order sets the side: edges (0, 0.6, 0) and (0.6, 0, 0) have cross product (0, 0,
    // -0.36), towards the floor.
    KtFloat v[4][3] = {{-0.3f, -0.3f, 1}, {-0.3f, 0.3f, 1}, {0.3f, 0.3f, 1}, {0.3f, -0.3f, 1}};  // facing down
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v);
    emitter_ = KiPrimitiveCreatePolygon(4, 1, &id, &cell);
    ASSERT_NE(floor_, nullptr);
    ASSERT_NE(emitter_, nullptr);
    s_->shadows = KI_FALSE;
    // Vertex mode: light is received at the vertices, whose colours FloorLight reads.
    s_->mesh_points = KI_FALSE;
  }
  void TearDown() override {
    // The solution is dropped first, while the primitives and lights it was built from still
    // exist; each list is then taken off the engine before it is destroyed.
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 0);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    // Newest first, so a light goes before the area, goniometric or sky shader it names.
    for (auto it = shaders_.rbegin(); it != shaders_.rend(); ++it) KiShaderDestroy(*it);
    KiPrimitiveDestroy(emitter_);
    KiPrimitiveDestroy(floor_);
  }
  KtShader Make(const char *name) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    shaders_.push_back(s);
    return s;
  }
  void Set(KtShader s, const char *name, KtData v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  KtShader Area() {
    KtShader a = Make("area");
    Set(a, "primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, emitter_));
    return a;
  }
  // The floor and the emitter; the one light listed (the lights it names are held by it).
  void Scene(KtShader light) {
    for (KtShader s : shaders_) ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    list_ = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(floor_), KiPrimitiveReferenceCreate(emitter_));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    lights_ = KiShaderListCreate(1, &light);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }
  // The largest radiosity a floor vertex got.
  double FloorLight() {
    KtRadiosityEntity *floor = s_->mesh.entity_list;
    // The offsets must be fetched for this primitive before any field is read through them.
    // Failures return -1, which the tests' "greater than 0" check rejects just as it does an unlit
    // floor.
    if (!floor || kv_ra_prim_get_offset(&s_->mesh, floor->mesh_primitive)) return -1;
    const KtRadiosityOffsets &o = s_->mesh.offsets;
    KtData cell{};
    if (KiPrimitiveGetProperty(floor->mesh_primitive, KI_PROP_PRIM_VERTS, &cell)) return -1;
    const KtVert first = *static_cast<KtVert *>(cell.value.ptr);
    double most = 0;
    // The vertices form a ring, so the walk ends on coming back to the first one.
    for (KtVert v = first; v;) {
      most = std::max(most, double(kv_rp_field<KtFloat>(v, o.vert_colour)[0]));
      KtVert next = *kv_rp_field<KtVert>(v, o.vert_next);
      v = next == first ? nullptr : next;
    }
    return most;
  }
  KtPrim floor_ = nullptr, emitter_ = nullptr;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
  std::vector<KtShader> shaders_;
};

TEST_F(RadiosityBorrowingLights, AnAreaGoniometricLightIsASourceOfItsKind) {
  KtShader area = Area(), gonio = Make("goniometric"), light = Make("area goniometric");
  Set(light, "area shader", kv_cell_pointer(KI_TYPE_SHADER, area));
  Set(light, "goniometric shader", kv_cell_pointer(KI_TYPE_SHADER, gonio));
  Scene(light);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  // Only the outer light is listed, so the area shader it names must not add a second source.
  ASSERT_EQ(s_->sources.primary_count, 1u);
  EXPECT_EQ(s_->sources.primaries->kind, KI_RP_SOURCE_AREA_GONIOMETRIC);
  EXPECT_GT(FloorLight(), 0);
}

TEST_F(RadiosityBorrowingLights, AnAreaSkyLightIsASourceOfItsKind) {
  KtShader area = Area(), sky = Make("sky"), light = Make("area sky");
  Set(sky, "type", kv_cell_enum(KI_SKY_CIE_OVERCAST));
  Set(light, "area shader", kv_cell_pointer(KI_TYPE_SHADER, area));
  Set(light, "sky shader", kv_cell_pointer(KI_TYPE_SHADER, sky));
  Scene(light);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(s_->sources.primary_count, 1u);
  EXPECT_EQ(s_->sources.primaries->kind, KI_RP_SOURCE_AREA_SKY);
  EXPECT_GT(FloorLight(), 0);
}

}  // namespace borrowing_radiosity_test
