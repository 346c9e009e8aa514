// The solution as light: the radiosity light source's contribution and
// masks on a solved floor, its highlight modes and barycentric edge test,
// its image bracket, and the view record's planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "ki/view.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/fakes/fake_render_list.h"
#include "support/triangle_soup.h"
#include "radiosity_fixture.h"

namespace {

// A unit floor (two triangles facing up) under a point light, solved by
// one primary step.
class RadiosityLight : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  // Both triangles wind so that their normals point to +z, towards the light at height 1. The
  // light stands over the floor but off its centre, so the vertices are lit unevenly and swapped
  // corners would show in the interpolated colours.
  void SetUp() override {
    Reset();
    if (HasFatalFailure()) return;
    velum_test::Soup floor;
    floor.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    floor.indices = {0, 1, 2, 0, 2, 3};
    floor_ = velum_test::MeshOf(floor, false);
    ASSERT_NE(floor_, nullptr);
    list_ = KiPrimitiveReferenceCreate(floor_);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    point_ = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(point_, nullptr);
    KtData at{};
    at.type = KI_TYPE_POINT, at.value.f[0] = 0.3f, at.value.f[1] = 0.6f, at.value.f[2] = 1.0f;
    EXPECT_EQ(KiShaderSetArg(point_, "location", &at), 0u);
    lights_ = KiShaderListCreate(1, &point_);
    ASSERT_EQ(KiLightListSet(lights_), 0u);
    s_->shadows = KI_FALSE;
    s_->mesh_points = KI_FALSE;
    s_->default_refinement->bits &= ~KV_RP_ADAPTIVE;
  }
  // The solution is reset while the lists are still set. The engine then lets go of each list
  // before its references are destroyed, and the floor itself goes last.
  void TearDown() override {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 0);
    KiPrimitiveDestroy(floor_);
  }
  // Returns the solved copy's entity, or null if the step made none, so callers check it first. It
  // also loads the mesh offsets, which the tests use to read element and vertex fields. The check
  // is an EXPECT because gtest's ASSERT cannot be used in a function that returns a value.
  KtRadiosityEntity *Solve() {
    EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRIMARY), 0u);
    KtRadiosityEntity *e = s_->mesh.entity_list;
    if (e) kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
    return e;
  }
  KtPrim floor_ = nullptr;
  KtPrimRef list_ = nullptr;
  KtShader point_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

// Gives a copy of the factor, or 0 if the primitive has no such property. A later change to the
// primitive does not show in the copy; tests that alter the factor fetch the pointer themselves.
KtFloat DiffuseOf(KtPrim p) {
  KtData c{};
  return KiPrimitiveGetProperty(p, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c) == 0 ? *static_cast<KtFloat *>(c.value.ptr) : 0;
}

TEST_F(RadiosityLight, TheSourceLightsImagesOnlyWhileASolutionExists) {
  KtLightSource *light = s_->radiosity_light;
  ASSERT_NE(light, nullptr);
  EXPECT_TRUE(KvLightSourceIsRegistered(light));
  EXPECT_EQ(light->type, 1u);
  // Beginning an image without a solution is not an error: the call succeeds and leaves the source
  // disabled, so a scene that was never solved can still be rendered.
  EXPECT_EQ(rp_light_source_image_begin(light), 0u);
  EXPECT_FALSE(light->flags & KI_LIGHT_SOURCE_ENABLED) << "no solution yet";
  ASSERT_NE(Solve(), nullptr);
  EXPECT_EQ(rp_light_source_image_begin(light), 0u);
  EXPECT_TRUE(light->flags & KI_LIGHT_SOURCE_ENABLED);
  EXPECT_EQ(rp_light_source_image_end(light), 0u);
  EXPECT_FALSE(light->flags & KI_LIGHT_SOURCE_ENABLED);
}

// At points of every element, the colour handed back is the radiosity
// interpolated there divided by the copy's diffuse factor: the material's
// own reflectance (that factor) turns it back into the solved radiosity.
TEST_F(RadiosityLight, AMeshPointGivesItsRadiosityOverTheDiffuseFactorWithTheMaskOfItsFlags) {
  KtRadiosityEntity *e = Solve();
  ASSERT_NE(e, nullptr);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  const KtFloat f = DiffuseOf(e->mesh_primitive);
  ASSERT_GT(f, 0.0f);
  KtReflectanceClass *diffuse = KiReflectanceClassFindById(KI_REFLECTANCE_DIFFUSE);
  KtReflectanceClass *other = KiReflectanceClassFindById(1);
  ASSERT_NE(diffuse, nullptr);
  ASSERT_NE(other, nullptr);
  KtShaderGlobals g{};
  g.prim = e->mesh_primitive;
  KtFloat Pw[3], Ci[3];
  // The globals point at these two arrays, so refilling them for each point below is enough to
  // move the sample.
  g.Pw = Pw, g.Ci = Ci;
  KtPoly p = e->elements;
  int points = 0;
  double worst = 0;
  do {
    g.poly = p;
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    const KtFloat *w[3], *rad[3];
    for (int k = 0; k < 3; ++k, c = c->next)
      w[k] = kv_rp_field<KtFloat>(c->vertex, o.vert_world), rad[k] = kv_rp_field<KtFloat>(c->vertex, o.vert_colour);
    // The weights of each triple sum to 1: first a corner itself, then two points inside the
    // element. The position and the radiosity are blended with the same weights, so Ci is what a
    // renderer would interpolate at Pw.
    for (const auto &b : {std::array<KtFloat, 3>{1, 0, 0}, {0.2f, 0.3f, 0.5f}, {0.6f, 0.3f, 0.1f}}) {
      for (int i = 0; i < 3; ++i) {
        Pw[i] = b[0] * w[0][i] + b[1] * w[1][i] + b[2] * w[2][i];
        Ci[i] = b[0] * rad[0][i] + b[1] * rad[1][i] + b[2] * rad[2][i];
      }
      for (KtReflectanceClass *cls : {diffuse}) {
        KtContribution r{};
        ASSERT_EQ(rp_light_source_execute(s_->radiosity_light, &g, cls, &r), 0u);
        EXPECT_EQ(r.covered, 0x47ffu) << "the solution stands for all of the point's light";
        // The error is relative to the channel, so dim points count as much as bright ones. A
        // radiosity of 0.6 with a factor of 0.5 should come back as 1.2, and 1.2 times 0.5 gives
        // 0.6 again. The largest error over all points is checked once after the loop.
        for (int i = 0; i < 3; ++i) worst = std::max(worst, double(std::fabs(r.colour[i] * f - Ci[i]) / Ci[i]));
        ++points;
      }
    }
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  // Three points per element shows that the walk along poly_next met as many elements as the
  // entity counts before it closed.
  EXPECT_EQ(points, 3 * static_cast<int>(e->element_count));
  EXPECT_GT(e->element_count, 2u) << "the default refinement splits the floor's two triangles";
  EXPECT_LT(worst, 1e-6);
  EXPECT_GT(Ci[0], 0.0f) << "the floor is lit";

  // The masks by the copy's flags, and what no radiosity copy gets.
  struct Case {
    KtNat32 flags, internal;
    KtNat32 mask;
  };
  const KtNat32 base = KiPrimitiveGetFlags(e->mesh_primitive);
  // Internal flag 2 takes bit 0x4000 out of the mask: 0x47ff becomes 0x7ff, and 0x4604 becomes
  // 0x604. Removing the direct light narrows the mask, and with the area light removed too nothing
  // is covered, whatever the internal flag says.
  for (const Case &k : {Case{0, 0, 0x47ff}, Case{0, 2, 0x7ff}, Case{KI_PRIM_FLAG_DIRECT_REMOVED, 0, 0x4604},
                        Case{KI_PRIM_FLAG_DIRECT_REMOVED, 2, 0x604},
                        Case{KI_PRIM_FLAG_DIRECT_REMOVED | KI_PRIM_FLAG_AREA_DIRECT_REMOVED, 0, 0},
                        Case{KI_PRIM_FLAG_DIRECT_REMOVED | KI_PRIM_FLAG_AREA_DIRECT_REMOVED, 2, 0}}) {
    // Each case builds on the flags saved before the loop, so no case inherits bits from the one
    // before it.
    KiPrimitiveSetFlags(e->mesh_primitive, base | k.flags);
    KiPrimitiveSetInternalFlags(e->mesh_primitive, k.internal);
    KtContribution r{};
    EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, diffuse, &r), 0u);
    EXPECT_EQ(r.covered, k.mask) << k.flags << " " << k.internal;
  }
  KiPrimitiveSetFlags(e->mesh_primitive, base);
  KiPrimitiveSetInternalFlags(e->mesh_primitive, 0);
  KtContribution r{};
  // The record is filled with other values first, to show that the call clears both the mask and
  // the colour when it has nothing to give.
  r.covered = 7, r.colour[0] = 9;
  EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, other, &r), 0u);
  EXPECT_EQ(r.covered, 0u) << "a class the solution does not stand for";
  EXPECT_EQ(r.colour[0], 0.0f);
  g.prim = floor_;  // the scene's own floor: its lights shade it as usual
  EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, diffuse, &r), 0u);
  EXPECT_EQ(r.covered, 0u);
  EXPECT_EQ(r.colour[0], 0.0f);
}

TEST_F(RadiosityLight, TheDiffuseFactorAndTheAmbientColourShapeTheContribution) {
  KtRadiosityEntity *e = Solve();
  ASSERT_NE(e, nullptr);
  KtData c{};
  ASSERT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c), 0u);
  // A reference into the primitive's own storage: assigning to f changes the factor the light
  // source reads, so the old value is kept and written back at the end.
  KtFloat &f = *static_cast<KtFloat *>(c.value.ptr);
  const KtFloat kept = f;
  KtShaderGlobals g{};
  KtFloat Ci[3] = {0.2f, 0.4f, 0.6f}, Pw[3] = {0.5f, 0.5f, 0};
  g.prim = e->mesh_primitive, g.poly = e->elements, g.Ci = Ci, g.Pw = Pw;
  KtReflectanceClass *diffuse = KiReflectanceClassFindById(KI_REFLECTANCE_DIFFUSE);
  f = 0.5f;
  s_->ambient = KI_TRUE;
  s_->ambient_radiosity[0] = 0.01f, s_->ambient_radiosity[1] = 0.02f, s_->ambient_radiosity[2] = 0.03f;
  KtContribution r{};
  EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, diffuse, &r), 0u);
  // The ambient colour is added after the division: 0.2 / 0.5 + 0.01 = 0.41. Adding it first would
  // give 0.21 / 0.5 = 0.42. The other channels follow as 0.8 + 0.02 and 1.2 + 0.03.
  EXPECT_FLOAT_EQ(r.colour[0], 0.41f);
  EXPECT_FLOAT_EQ(r.colour[1], 0.82f);
  EXPECT_FLOAT_EQ(r.colour[2], 1.23f);
  s_->ambient = KI_FALSE;
  EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, diffuse, &r), 0u);
  EXPECT_FLOAT_EQ(r.colour[2], 1.2f);
  f = 1e-7f;  // below 1e-6: black, light geometry or not
  // Dividing 0.2 by 1e-7 would give two million, so the result is black instead. The mask stays
  // full: the solution still stands for the point's light, it just adds none.
  EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, diffuse, &r), 0u);
  EXPECT_EQ(r.colour[0], 0.0f);
  EXPECT_EQ(r.covered, 0x47ffu);
  f = kept;
}

// Inside an image the call-back reads each copy from what image begin
// gathered: the same bits as the direct reads, the diffuse factor still
// read where it lives, and nothing kept over a scene an execute replaced.
TEST_F(RadiosityLight, InsideAnImageTheGatheredReadsGiveTheSameBitsAndGoWithTheScene) {
  KtRadiosityEntity *e = Solve();
  ASSERT_NE(e, nullptr);
  KtReflectanceClass *diffuse = KiReflectanceClassFindById(KI_REFLECTANCE_DIFFUSE);
  KtShaderGlobals g{};
  KtFloat Ci[3] = {0.3f, 0.2f, 0.1f}, Pw[3] = {0.5f, 0.5f, 0};
  g.prim = e->mesh_primitive, g.poly = e->elements, g.Ci = Ci, g.Pw = Pw;
  s_->ambient = KI_TRUE;
  s_->ambient_radiosity[0] = 0.01f, s_->ambient_radiosity[1] = 0.02f, s_->ambient_radiosity[2] = 0.03f;
  // Each look starts from a zeroed record, so that nothing left from an earlier call enters the
  // byte comparison. The class is an untyped pointer because one of the looks passes null for it.
  auto look = [&](KtPrim p, void *cls) {
    KtContribution r{};
    g.prim = p;
    EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, cls, &r), 0u);
    return r;
  };
  const KtNat32 internal = KiPrimitiveGetInternalFlags(e->mesh_primitive);
  std::vector<KtContribution> outside;
  // Each round sets the internal flag first, records three looks outside an image, then opens one
  // and repeats them. The flag has to be set before the image begins, since that is when the
  // copy's data is gathered.
  for (KtNat32 light : {0u, 2u}) {
    KiPrimitiveSetInternalFlags(e->mesh_primitive, internal | light);
    outside.push_back(look(e->mesh_primitive, diffuse));
    outside.push_back(look(e->mesh_primitive, nullptr));
    outside.push_back(look(floor_, diffuse));
    ASSERT_EQ(rp_light_source_image_begin(s_->radiosity_light), 0u);
    ASSERT_NE(s_->light_table, nullptr);
    // The index starts at this round's first record, 0 in the first round and 3 in the second.
    // Then k = 0 is the copy with the diffuse class, 1 the copy with no class and 2 the scene's
    // own floor.
    for (size_t k = 0, at = outside.size() - 3; k < 3; ++k) {
      const KtContribution in = look(k == 2 ? floor_ : e->mesh_primitive, k == 1 ? nullptr : diffuse);
      // The comparison is by bytes and has no tolerance, so the gathered path must do the same
      // float operations as the direct one.
      EXPECT_EQ(std::memcmp(&in, &outside[at + k], sizeof in), 0) << light << " " << k;
    }
    EXPECT_EQ(outside[outside.size() - 3].covered, light ? 0x7ffu : 0x47ffu);
    EXPECT_EQ(rp_light_source_image_end(s_->radiosity_light), 0u);
    EXPECT_EQ(s_->light_table, nullptr);
  }
  KiPrimitiveSetInternalFlags(e->mesh_primitive, internal);
  s_->ambient = KI_FALSE;

  // The ambient colour is off by now, so the expected values below are plain quotients: 0.3 / 0.5
  // = 0.6, and 0.3 / 0.25 = 1.2 after the new solve.
  ASSERT_EQ(rp_light_source_image_begin(s_->radiosity_light), 0u);
  KtData c{};
  ASSERT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c), 0u);
  *static_cast<KtFloat *>(c.value.ptr) = 0.5f;
  EXPECT_FLOAT_EQ(look(e->mesh_primitive, diffuse).colour[0], 0.6f) << "the factor is read where it lives";
  // A new scene while the image is open: the gathered reads go with the old one.
  ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  EXPECT_EQ(s_->light_table, nullptr);
  // The reset did away with the old copy, so the entity and the pointer to the diffuse factor are
  // both fetched again before use.
  e = Solve();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(KiPrimitiveGetProperty(e->mesh_primitive, KI_PROP_PRIM_RP_DIFFUSE_FACTOR, &c), 0u);
  *static_cast<KtFloat *>(c.value.ptr) = 0.25f;
  EXPECT_FLOAT_EQ(look(e->mesh_primitive, diffuse).colour[0], 1.2f);
  // Ending the image still succeeds although the reset has already dropped the gathered table.
  EXPECT_EQ(rp_light_source_image_end(s_->radiosity_light), 0u);
}

// Through the lighting oracle as a renderer's diffuse term asks for it:
// the registered source, enabled by the image bracket, gives the point
// its radiosity over the diffuse factor, so the material's reflectance
// (that factor) shades it to the solved radiosity.
TEST_F(RadiosityLight, ARenderersDiffuseTermTakesTheSolution) {
  KtRadiosityEntity *e = Solve();
  ASSERT_NE(e, nullptr);
  // These globals are shared with the engine and not local to the test, so they are saved below
  // before being changed and put back before the test ends.
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtNat32 flags = 0;
  ASSERT_FALSE(KI_FAILED(KiLightShadingInitialise(0, &flags)));
  ASSERT_EQ(rp_light_source_image_begin(s_->radiosity_light), 0u);
  const KtShaderGlobals kept = *g;
  KtFloat Ci[3] = {0.3f, 0.2f, 0.1f}, Pw[3] = {0.5f, 0.5f, 0};
  g->prim = e->mesh_primitive, g->poly = e->elements, g->Ci = Ci, g->Pw = Pw;
  const KtFloat f = DiffuseOf(e->mesh_primitive);
  // Starting at -1 shows that the term really writes its result, the zero after the image
  // included.
  KtFloat out[3] = {-1, -1, -1};
  EXPECT_EQ(KiDiffuseTerm(out), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(out[i] * f, Ci[i]) << i;
  EXPECT_EQ(rp_light_source_image_end(s_->radiosity_light), 0u);
  // With the source disabled again the same call still succeeds, but it gives black for the same
  // point.
  EXPECT_EQ(KiDiffuseTerm(out), 0u);
  EXPECT_EQ(out[0], 0.0f) << "no solution light outside an image";
  *g = kept;
  KiLightShadingTerminate();
}

// Highlighting: a point 0.03 (barycentric) from an edge of a bouncing
// patch, by the flag combinations.
TEST_F(RadiosityLight, HighlightModesPaintPatchesAndTheirEdges) {
  KtRadiosityEntity *e = Solve();
  ASSERT_NE(e, nullptr);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  // The corners below come from the patch and not from the element, because the highlighted edges
  // are the edges of patches.
  KtRadiosityPatch *patch = *kv_rp_field<KtRadiosityPatch *>(e->elements, o.poly_patch);
  ASSERT_NE(patch, nullptr);
  patch->flags &= ~KV_RP_PAT_NOT_BOUNCING;
  const KtFloat *c[3];
  for (int k = 0; k < 3; ++k) c[k] = kv_rp_field<KtFloat>(patch->corners[k], o.vert_world);
  KtFloat near[3], inside[3], Ci[3] = {0.1f, 0.1f, 0.1f};
  for (int i = 0; i < 3; ++i) {
    // The weights 0.03, 0.5 and 0.47 sum to 1 and put the point close to the edge opposite corner
    // 0. The other point is the centroid, with a weight of 1/3 for each corner.
    near[i] = 0.03f * c[0][i] + 0.5f * c[1][i] + 0.47f * c[2][i];
    inside[i] = (c[0][i] + c[1][i] + c[2][i]) / 3;
  }
  // The function returns the weight of the first corner it is given. Rotating the corners asks for
  // another corner's weight, as the centroid check does with corner 1 in front.
  EXPECT_NEAR(eval_barycentric(near, c[0], c[1], c[2]), 0.03f, 1e-5f);
  EXPECT_NEAR(eval_barycentric(inside, c[1], c[2], c[0]), 1.0f / 3, 1e-5f);
  KtReflectanceClass *diffuse = KiReflectanceClassFindById(KI_REFLECTANCE_DIFFUSE);
  s_->highlight_colour[0] = 0.25f, s_->highlight_colour[1] = 0.5f, s_->highlight_colour[2] = 0.75f;
  struct Case {
    KtNat32 flags;
    const KtFloat *at;
    KtNat32 resting;  // the patch no longer bounces
    bool lit;
  };
  // As the table shows, bit 1 paints near the edges and bit 2 the interior, while bit 4 picks
  // bouncing patches and bit 8 resting ones. A point is painted when one bit of each pair matches,
  // so 4 alone or 1 alone paints nothing, and 3 with 4 paints the inside as well.
  const Case cases[] = {
      {1 | 4, near, 0, true},   {2 | 4, near, 0, false},  {2 | 4, inside, 0, true}, {1 | 4, inside, 0, false},
      {3 | 4, inside, 0, true}, {1 | 8, near, 0, false},  {1 | 8, near, 1, true},   {1 | 12, near, 1, true},
      {4, near, 0, false},      {1, near, 0, false},      {0, near, 0, false},
  };
  for (const Case &k : cases) {
    s_->highlight_flags = k.flags;
    // The bit is set or cleared in each case, so the order of the cases does not matter.
    patch->flags = k.resting ? patch->flags | KV_RP_PAT_NOT_BOUNCING : patch->flags & ~KV_RP_PAT_NOT_BOUNCING;
    // Fresh globals for each case start Co at zero, so a value of 1 there can only come from this
    // call. A painted point has Co set to 1 along with the highlight colour.
    KtShaderGlobals g{};
    KtFloat Pw[3] = {k.at[0], k.at[1], k.at[2]};
    g.prim = e->mesh_primitive, g.poly = e->elements, g.Pw = Pw, g.Ci = Ci;
    KtContribution r{};
    EXPECT_EQ(rp_light_source_execute(s_->radiosity_light, &g, diffuse, &r), 0u);
    EXPECT_EQ(r.colour[0] == 0.25f && r.colour[2] == 0.75f, k.lit) << k.flags << " " << k.resting;
    EXPECT_EQ(g.Co[0] == 1.0f && g.Co[1] == 1.0f, k.lit) << k.flags;
    EXPECT_EQ(r.covered, 0x47ffu);
  }
  // A degenerate triangle gives weight 0: every point is near an edge.
  const KtFloat a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, m[3] = {2, 0, 0}, P[3] = {0.5f, 0.5f, 0};
  // The first three points lie on a line and the second set repeats a corner, so both triangles
  // have no area to divide by.
  EXPECT_EQ(eval_barycentric(P, a, b, m), 0.0f);
  EXPECT_EQ(eval_barycentric(P, a, b, a), 0.0f);
  s_->highlight_flags = 0;
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  EXPECT_EQ(s_->highlight_colour[1], 0.0f);
  EXPECT_EQ(s_->highlight_colour[0], 1.0f) << "the reset puts magenta back";
}

// Each plane passes through its three projected corners, the eye is view
// parameter 4, a point inside the volume is on one side of all six, and a
// new record replaces the old one (LSan sees none left).
TEST_F(RadiosityLight, TheViewRecordHoldsTheEyeAndTheVolumesSixPlanes) {
  KtView view = KiViewGet();
  const KtPoint from = {0, 0, 5}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, 2, 40.0), 0u);  // perspective
  // Repeated calls each put a new record in place of the last, so a record that was not freed
  // would show up as a leak. The pointer is read after the loop because the earlier records are
  // gone by then.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(kv_rp_view_dependence(), 0u);
  const KtRadiosityView *r = s_->view_planes;
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->eye[i], from[i], 1e-5) << i;
  // Three corners of the unit screen cube for each plane, in the order the record keeps them:
  // depth 0, depth 1, x = 0, x = 1, y = 0 and y = 1.
  const KtFloat corners[6][3][3] = {{{1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}},
                                    {{0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 1}, {1, 0, 0}, {1, 1, 0}},
                                    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}}};
  const KtHPoint centre = {0.5f, 0.5f, 0.5f, 1};
  KtPoint mid;
  ASSERT_EQ(KvViewProjectScreenToWorld(view, centre, mid), 0u);
  int sign = 0;
  for (int k = 0; k < 6; ++k) {
    const KtFloat *pl = r->planes[k];
    // The normals must have unit length, so that the plane equation gives a true distance and the
    // tolerances below are lengths in world space.
    EXPECT_NEAR(pl[0] * pl[0] + pl[1] * pl[1] + pl[2] * pl[2], 1.0f, 1e-5f);
    KtPoint w[3];
    KtFloat size = 0;  // float planes: good to the size of their farthest corner
    for (int j = 0; j < 3; ++j) {
      const KtHPoint sc = {corners[k][j][0], corners[k][j][1], corners[k][j][2], 1};
      ASSERT_EQ(KvViewProjectScreenToWorld(view, sc, w[j]), 0u);
      size = std::max(size, std::sqrt(w[j][0] * w[j][0] + w[j][1] * w[j][1] + w[j][2] * w[j][2]));
    }
    // The tolerance grows with the distance from the origin: a corner 99 units away may miss its
    // plane by 0.001.
    for (const KtPoint &p : w) EXPECT_NEAR(pl[0] * p[0] + pl[1] * p[1] + pl[2] * p[2] + pl[3], 0.0f, 1e-5f * (1 + size)) << k;
    const KtFloat d = pl[0] * mid[0] + pl[1] * mid[1] + pl[2] * mid[2] + pl[3];
    // The middle point must lie clearly off each plane, otherwise the sign compared below would be
    // rounding noise.
    EXPECT_GT(std::fabs(d), 1e-3f);
    // Which side counts as inside is not fixed here: plane 0 sets the sign, and the other five
    // have to agree with it.
    if (k == 0) sign = d > 0 ? 1 : -1;
    else EXPECT_EQ(d > 0 ? 1 : -1, sign) << "plane " << k << " faces the volume as the others do";
  }
  KtFloat plane[4] = {9, 9, 9, 9};
  const KtFloat a[3] = {0, 0, 0}, b[3] = {1, 1, 1}, c[3] = {2, 2, 2};
  EXPECT_EQ(plane_from_3points(a, b, c, plane), KI_STATUS_ERROR_BAD_ARGUMENT) << "points in a line";
  // On failure the output is left as it was, so the caller's old plane survives.
  EXPECT_EQ(plane[0], 9.0f);
  EXPECT_EQ(kv_rp_view_create(nullptr), nullptr);
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH), 0u);
  EXPECT_EQ(s_->view_planes, r) << "a keep-mesh reset keeps the view";
  // The full reset destroys the record, so from here on r must not be read; the test looks at the
  // engine's own pointer only.
  EXPECT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
  EXPECT_EQ(s_->view_planes, nullptr);
}

}  // namespace
