// Direct light out of a finished solution and back: what is taken out is
// the light's own irradiance times the diffuse factor (clamped at 0), what
// is put back restores the solution within float error, each once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/radiosity_ids.h"
#include "ki/system_ids.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/triangle_soup.h"
#include "system/kit/cells.h"
#include "radiosity_fixture.h"

namespace {

// An open box of five faces (no lid) under a point light inside it.
class RadiosityDirect : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  // The box has corners 0 to 3 on the floor, 4 to 7 on the rim and vertex 8 in the middle of the
  // floor. The floor is a fan of four triangles around vertex 8, and each wall is two triangles.
  // The winding turns the normals inward: triangle 0, 1, 8 gives +z and triangle 0, 4, 5 gives +y,
  // so the faces look at the light.
  void SetUp() override {
    Reset();
    if (HasFatalFailure()) return;
    velum_test::Soup box;
    box.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5f, 0.5f, 0}};
    box.indices = {0, 1, 8, 1, 2, 8, 2, 3, 8, 3, 0, 8,  0, 4, 5, 0, 5, 1,  1, 5, 6, 1, 6, 2,  2, 6, 7, 2, 7, 3,  3, 7, 4, 3, 4, 0};
    box_ = velum_test::MeshOf(box, false);
    ASSERT_NE(box_, nullptr);
    list_ = KiPrimitiveReferenceCreate(box_);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    point_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    KtData at{};
    at.type = KI_TYPE_POINT, at.value.f[0] = 0.4f, at.value.f[1] = 0.5f, at.value.f[2] = 0.7f;
    KiShaderSetArg(point_, "location", &at);
    lights_ = KiShaderListCreate(1, &point_);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    // Shadows are off, and with mesh points off the light is taken at the vertices themselves,
    // which lets the first test compare each floor vertex with the irradiance at its own position.
    s_->shadows = KI_FALSE, s_->mesh_points = KI_FALSE;
    s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
    s_->default_refinement->ff_accu = 2;
    s_->num_primaries = 1000, s_->convergence_target = 99.0f;
  }
  // The reset comes first, while the lists it worked from are still set. Each list is then taken
  // out of the engine before its references are destroyed, and the box goes last because the
  // primitive list refers to it.
  void TearDown() override {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    KiPrimitiveDestroy(box_);
  }
  // Every vertex's radiosity and position, in ring order.
  struct Vertex {
    KtFloat at[3], colour[3];
  };
  // Walks the closed vertex ring once from the primitive's first vertex and copies what it finds,
  // so a snapshot keeps its values when the solution changes later. Index i means the same vertex
  // in two snapshots as long as the ring is not rebuilt between them, and the tests compare on
  // that basis.
  std::vector<Vertex> Vertices(KtRadiosityEntity *e) {
    std::vector<Vertex> out;
    // This fills the offsets that the field reads below go through. They stay in the shared mesh
    // record, and the mesh-point test reads them from there after calling this method.
    kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
    const KtRadiosityOffsets &o = s_->mesh.offsets;
    KtData c{};
    KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_VERTS, &c);
    const KtVert first = *static_cast<KtVert *>(c.value.ptr);
    KtVert v = first;
    do {
      Vertex x;
      std::copy_n(kv_rp_field<KtFloat>(v, o.vert_world), 3, x.at);
      std::copy_n(kv_rp_field<KtFloat>(v, o.vert_colour), 3, x.colour);
      out.push_back(x);
      v = *kv_rp_field<KtVert>(v, o.vert_next);
    } while (v != first);
    return out;
  }
  // The handles start null so that TearDown, which gtest runs even after a fatal failure in SetUp,
  // does not read an unset pointer.
  KtPrim box_ = nullptr;
  KtPrimRef list_ = nullptr;
  KtShader point_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

// Covers two solutions in turn: one with the light's shot alone, where removal must leave exactly
// zero, and one with bounces, where removal must leave the bounced part and replacement must bring
// the rest back.
TEST_F(RadiosityDirect, RemovedLightIsTheLightsOwnAndReplacingItRestoresTheSolution) {
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  EXPECT_EQ(KiPrimitiveRemoveDirect(s_->mesh.entity_list->mesh_primitive), 0u);
  {  // only the light was shot: the shortcut leaves no radiosity at all
    const std::vector<Vertex> none = Vertices(s_->mesh.entity_list);
    for (const Vertex &v : none) EXPECT_EQ(v.colour[0] + v.colour[1] + v.colour[2], 0.0f);
    EXPECT_EQ(KiPrimitiveReplaceDirect(s_->mesh.entity_list->mesh_primitive), 0u);
  }
  // The first solution has its direct light put back, but it holds no bounces, so the scene is
  // solved afresh. SetUp's settings are written again after the reset, so that the second solution
  // is made under the same conditions whatever the reset does to them.
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  s_->shadows = KI_FALSE, s_->mesh_points = KI_FALSE;
  s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
  s_->default_refinement->ff_accu = 2;
  s_->num_primaries = 1000, s_->convergence_target = 99.0f;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  KtRadiosityEntity *e = s_->mesh.entity_list;
  ASSERT_NE(e, nullptr);
  // Without at least one shot beyond the primaries the whole solution would be direct light, and
  // the later check that something remains could not pass.
  EXPECT_GT(s_->iterations_done, s_->primary_iterations) << "light bounced";
  const std::vector<Vertex> full = Vertices(e);
  KtData c{};
  ASSERT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c), 0u);
  const KtFloat rho = *static_cast<KtFloat *>(c.value.ptr);
  ASSERT_EQ(KiPrimitiveListSet(KiRadiosityGetSolution()), 0u);  // as a hybrid render of the solution has it
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REMOVE_DIRECT), 0u);
  const KtNat32 flags = KiPrimitiveGetFlags(e->mesh_primitive);
  // The two flags are kept apart: removing the light of this scene, whose one light is a point,
  // sets the first and leaves the area flag clear.
  EXPECT_TRUE(flags & KI_PRIM_FLAG_DIRECT_REMOVED);
  EXPECT_FALSE(flags & KI_PRIM_FLAG_AREA_DIRECT_REMOVED);
  const std::vector<Vertex> indirect = Vertices(e);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REMOVE_DIRECT), 0u);
  // A second removal must change no bit. Comparing raw bytes works because Vertex is six floats
  // with no padding between them.
  EXPECT_EQ(std::memcmp(Vertices(e).data(), indirect.data(), indirect.size() * sizeof(Vertex)), 0) << "once only";
  // What went at the floor's centre (one plane only) is the light's
  // irradiance there times the diffuse factor.
  KtNat32 lflags = 0;
  ASSERT_FALSE(KI_FAILED(KiLightShadingInitialise(0, &lflags)));
  int checked = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    // Keeps vertices strictly inside the floor. A vertex at (0.5, 0.5, 0) passes, while (0, 0.5,
    // 0) also lies on a wall, so its light is a mix over two planes and a single upward normal
    // would not predict it.
    if (full[i].at[2] != 0.0f || full[i].at[0] <= 0 || full[i].at[0] >= 1 || full[i].at[1] <= 0 || full[i].at[1] >= 1) continue;
    const KtFloat up[4] = {0, 0, 1, 0};
    KtFloat want[3] = {};
    KtInt32 positive = 0;
    ASSERT_EQ(KiLightIrradianceAtPoint(point_, 0, nullptr, nullptr, full[i].at, up, 0.0f, 1.0f, 0.01f, want, &positive), 0u);
    // With a full value of 2.0 and a diffuse factor times irradiance of 1.5, for example, 0.5 must
    // be left, within 2e-5. The clamp matters where the light's share exceeds the stored value.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(indirect[i].colour[k], std::max(0.0f, full[i].colour[k] - rho * want[k]), 1e-5f * full[i].colour[k]);
    ++checked;
  }
  KiLightShadingTerminate();
  // Corners on three faces are averaged by plane: here the sums only.
  double before = 0, after = 0;
  // The sums take the red channel over all vertices without area weights, so they show the trend
  // and are not an energy balance. If before is 10, after has to lie between 0 and 9.
  for (size_t i = 0; i < full.size(); ++i) before += full[i].colour[0], after += indirect[i].colour[0];
  EXPECT_LT(after, before * 0.9) << "most of the light was direct";
  EXPECT_GT(after, 0.0) << "the bounced light stays";
  EXPECT_GT(checked, 1) << "the default refinement meshes the floor finer than its centre";
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REPLACE_DIRECT), 0u);
  EXPECT_FALSE(KiPrimitiveGetFlags(e->mesh_primitive) & KI_PRIM_FLAG_DIRECT_REMOVED);
  const std::vector<Vertex> back = Vertices(e);
  // Subtracting and adding back in float is not exact. The tolerance is near 2e-6 for dark
  // vertices and grows with the value: a channel of 3 may be off by 8e-6.
  for (size_t i = 0; i < full.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[i].colour[k], full[i].colour[k], 2e-6f * (1 + full[i].colour[k])) << i;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REPLACE_DIRECT), 0u);  // nothing removed: nothing added
  // The tolerance of zero demands equality: with the flag already cleared, a second replacement
  // must not add the light twice.
  EXPECT_NEAR(Vertices(e)[0].colour[0], back[0].colour[0], 0.0f);
  // The solution was made the active list above. The fixture's own list goes back before TearDown
  // resets the solution.
  KiPrimitiveListSet(list_);
}

// Mesh-point mode: the light at each element's centre comes off its
// corners by their inverse face counts, so what goes is what the primary
// left, and the floor's centre loses its elements' shares of the light.
TEST_F(RadiosityDirect, MeshPointLightComesOffTheCornersByTheirShares) {
  // Overrides the fixture's choice before the first execute, so the primary step already shoots in
  // this mode.
  s_->mesh_points = KI_TRUE;
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  KtRadiosityEntity *e = s_->mesh.entity_list;
  ASSERT_NE(e, nullptr);
  // Taken between the two executes, this snapshot holds the light's own contribution and no
  // bounces, which makes it the amount the removal should subtract later.
  const std::vector<Vertex> direct = Vertices(e);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  EXPECT_GT(s_->iterations_done, s_->primary_iterations) << "light bounced";
  const std::vector<Vertex> full = Vertices(e);
  ASSERT_EQ(KiPrimitiveRemoveDirect(e->mesh_primitive), 0u);
  EXPECT_TRUE(KiPrimitiveGetFlags(e->mesh_primitive) & KI_PRIM_FLAG_DIRECT_REMOVED);
  const std::vector<Vertex> indirect = Vertices(e);
  double left = 0;
  for (size_t i = 0; i < full.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(indirect[i].colour[k], std::max(0.0f, full[i].colour[k] - direct[i].colour[k]),
                  1e-5f * (1 + full[i].colour[k])) << i;
      left += indirect[i].colour[k];
    }
  EXPECT_GT(left, 0.0) << "the bounced light stays";
  // The floor's centre: the light at each of its elements' centres, a share each.
  KtData c{};
  ASSERT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c), 0u);
  const KtFloat rho = *static_cast<KtFloat *>(c.value.ptr);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  KtNat32 lflags = 0;
  ASSERT_FALSE(KI_FAILED(KiLightShadingInitialise(0, &lflags)));
  const KtFloat up[4] = {0, 0, 1, 0};
  // The value -1 marks a centre vertex that was not found: it cannot come near the positive sum
  // expected.
  double want = 0, got = -1;
  int around = 0;
  KtPoly p = e->elements;
  do {
    // The walk starts one past the head of the element's corner list and takes three corners from
    // there.
    KtVref v = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, v = v->next) {
      const KtFloat *x = kv_rp_field<KtFloat>(v->vertex, o.vert_world);
      // Exact comparison is possible because the centre is an input vertex and 0.5 has an exact
      // float value.
      if (x[0] != 0.5f || x[1] != 0.5f || x[2] != 0.0f) continue;
      KtFloat ev[3] = {};
      KtInt32 positive = 0;
      ASSERT_EQ(KiLightIrradianceAtPoint(point_, 0, nullptr, nullptr, kv_rp_field<KtFloat>(p, o.poly_centre), up, 0.0f,
                                         1.0f, 0.01f, ev, &positive), 0u);
      // Each element touching the centre adds its own light times the vertex's share. With four
      // elements of share 0.25 whose reflected light is 2, 2, 4 and 4, the vertex is expected to
      // lose 3.
      want += rho * ev[0] * *kv_rp_field<KtFloat>(v->vertex, o.vert_inverse_face_count);
      ++around;
    }
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  KiLightShadingTerminate();
  for (size_t i = 0; i < full.size(); ++i)
    if (full[i].at[0] == 0.5f && full[i].at[1] == 0.5f && full[i].at[2] == 0.0f) got = full[i].colour[0] - indirect[i].colour[0];
  // Four floor triangles already meet at this vertex in the input, so fewer would mean that the
  // walk missed some.
  EXPECT_GE(around, 4);
  EXPECT_NEAR(got, want, 1e-5 * want);
  ASSERT_EQ(KiPrimitiveReplaceDirect(e->mesh_primitive), 0u);
  const std::vector<Vertex> back = Vertices(e);
  for (size_t i = 0; i < full.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[i].colour[k], full[i].colour[k], 2e-6f * (1 + full[i].colour[k])) << i;
}

// The recorder is a plain function with no context argument, so its records go to a variable at
// namespace scope, which the test clears before use.
std::vector<std::pair<KtNat32, double>> g_progress;
// Ids whose upper 16 bits differ from the radiosity base are ignored. A null value, or one that is
// not a double, is stored as -1, which tells a step without a percentage from a real 0.
KtStatus RecordProgress(KtNat32 id, KtData *value) {
  if ((id & 0xFFFF0000u) == KI_PROGRESS_RADIOSITY_BASE)
    g_progress.push_back({id, value && value->type == KI_TYPE_DOUBLE ? value->value.f64 : -1.0});
  return 0;
}

// The executes show their work as processes 2 (remove) and 3 (replace),
// cumulatively: begun, 0, one step per primitive of the active list, ended.
TEST_F(RadiosityDirect, TheExecutesShowTheirProgressAsProcessesTwoAndThree) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_SECONDARY), 0u);
  // The solution's list is copied before the box is appended, so that the solution's own list is
  // not the one extended. Two primitives make the steps 50 and 100.
  KtPrimRef both = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCopy(KiRadiosityGetSolution(), 0),
                                              KiPrimitiveReferenceCreate(box_));
  ASSERT_EQ(KiPrimitiveListSet(both), 0u);  // the copy, and a primitive the executes pass over
  KtData on = kv_cell_boolean(KI_TRUE), mask{};
  mask.type = KI_TYPE_BITFIELD, mask.value.n32 = 0xFE;
  ASSERT_EQ(KiProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_CONTROL_ENABLED, &on), 0u);
  ASSERT_EQ(KiProgressControlSet(KI_MODULE_RADIOSITY, KI_PROGRESS_CONTROL_MASK, &mask), 0u);
  void *before = KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&RecordProgress)), 0u);
  g_progress.clear();
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REMOVE_DIRECT), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REPLACE_DIRECT), 0u);
  // The earlier call-back returns before any cleanup, and the combined list leaves the engine
  // before its references are destroyed.
  KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, before);
  KiPrimitiveListSet(list_);
  KiPrimitiveReferenceDestroy(both, 0);
  // For process 2 and op 4 the id is the base with 0x205 set: 2 shifted to 0x200, then 4, then the
  // low bit.
  const auto id = [](KtNat32 process, KtNat32 op) { return (process << 8) | KI_PROGRESS_RADIOSITY_BASE | op | 1; };
  std::vector<std::pair<KtNat32, double>> want;
  for (KtNat32 process : {2u, 3u})
    want.insert(want.end(), {{id(process, 2), -1}, {id(process, 4), 0}, {id(process, 4), 50}, {id(process, 4), 100},
                             {id(process, 8), -1}});
  EXPECT_EQ(g_progress, want);
}

// Goes through three states: with no mesh the removal succeeds and does nothing, with a mesh whose
// light has not been shot it is refused, and a null primitive is refused as well.
TEST_F(RadiosityDirect, DirectLightWaitsUntilEveryPrimaryIsShot) {
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REMOVE_DIRECT), 0u) << "no primaries yet: nothing to do";
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_INITIAL_MESH), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_REMOVE_DIRECT), KI_STATUS_ERROR_BAD_ARGUMENT) << "a primary is still to go";
  EXPECT_EQ(KiPrimitiveRemoveDirect(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

}  // namespace
