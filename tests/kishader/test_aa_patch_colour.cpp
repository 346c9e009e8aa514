// A material's colour over a patch: a colour shader that filters over its
// footprint sees the patch's own s,t box through the fixed context of ray
// kind 7, one that does not is run once with anti-aliasing off, and every
// path leaves the set and the globals as it found them.
#include <algorithm>
#include <vector>

#include "kishader/aa_fixture.h"
#include "kishader/rays_fixture.h"
#include "ki/shading_material.h"
#include "ki/status.h"

namespace kishader_test {
namespace {

// What the probe colour shader saw.
struct Probe {
  int runs = 0;
  KtAAContext *context = nullptr;
  KtStatus range_status = 0;
  KtDouble range[4] = {};
};
Probe g_probe;

KtStatus RangeProbe(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_probe.runs;
  g_probe.context = KiAAContextGet();
  g_probe.range_status = KiShadingSTRange(g_probe.range);
  g->Co[0] = 0.25f, g->Co[1] = 0.5f, g->Co[2] = 0.75f;
  return KI_STATUS_OK;
}

class PatchColourTest : public AATest {
 protected:
  void SetUp() override {
    AATest::SetUp();
    g_probe = Probe{};
    ASSERT_EQ(Register(kColour, "patch probe", {}, RangeProbe), 0u);
    patch = MakePolygon({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}},
                        {{KI_PROP_VERT_TEXTURE, {0.1f, 0.2f, 0.7f, 0.25f, 0.6f, 0.9f, 0.15f, 0.8f}}});
    for (unsigned char *v : velum_test::Ring(patch, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT))
      corners.push_back(reinterpret_cast<KtVert>(v));
    ASSERT_EQ(corners.size(), 4u);
    material = KiMaterialCreate();
  }
  void TearDown() override {
    KiMaterialDestroy(material);
    KiPrimitiveDestroy(patch);
    AATest::TearDown();
  }
  // The material's colour shader a new probe, its flag word 4 as given.
  void UseProbe(KtNat32 word4) {
    KtShaderPrototype p = KiShaderPrototypeFindFromName(kColour, "patch probe");
    ASSERT_NE(p, nullptr);
    KtShaderDefaultFlags flags{};
    flags.words[4] = word4;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = flags.words;
    ASSERT_EQ(KiShaderPrototypeSetArg(p, "KVD:default flags", nullptr, &cell), 0u);
    KtShader s = KiShaderCreate(kColour, "patch probe");
    ASSERT_EQ(KiMaterialSetShader(material, s), 0u);
    KiShaderDecrementReferenceCount(s);
  }

  KtPrim patch = nullptr;
  std::vector<KtVert> corners;
  KtMaterial material = nullptr;
  const KtFloat up[3] = {0, 0, 1};
};

TEST_F(PatchColourTest, AShaderThatFiltersSeesThePatchsTextureBox) {
  UseProbe(1);
  KtFloat colour[3] = {};
  ASSERT_EQ(KiShadingEvalPatchColour(material, patch, 4, corners.data(), up, colour), 0u);
  EXPECT_EQ(std::vector<KtFloat>(colour, colour + 3), (std::vector<KtFloat>{0.25f, 0.5f, 0.75f}));
  ASSERT_EQ(g_probe.runs, 1);
  EXPECT_EQ(g_probe.context, KiAAContextGetShadingContext(KI_AA_RAY_PATCH_COLOUR));
  ASSERT_EQ(g_probe.range_status, 0u);
  const std::vector<KtDouble> want = {0.1f, 0.7f, 0.2f, 0.9f};  // the corners' s and t extremes
  EXPECT_EQ(std::vector<KtDouble>(g_probe.range, g_probe.range + 4), want);
  EXPECT_EQ(Set()->ray_kind, KI_AA_RAY_NONE);
  // A triangle of the same patch: its own three corners.
  ASSERT_EQ(KiShadingEvalPatchColour(material, patch, 3, corners.data(), up, colour), 0u);
  EXPECT_EQ(std::vector<KtDouble>(g_probe.range, g_probe.range + 4), (std::vector<KtDouble>{0.1f, 0.7f, 0.2f, 0.9f}));
}

TEST_F(PatchColourTest, AShaderThatDoesNotFilterRunsOnceWithoutAContext) {
  UseProbe(0);
  KtAAContext *patch_context = KiAAContextGetShadingContext(KI_AA_RAY_PATCH_COLOUR);
  KtData before{};
  ASSERT_EQ(KiAAContextSTGetArg(patch_context, KI_AA_ST_ARG_CORNER_COUNT, &before), 0u);
  KtFloat colour[3] = {};
  ASSERT_EQ(KiShadingEvalPatchColour(material, patch, 4, corners.data(), up, colour), 0u);
  EXPECT_EQ(colour[2], 0.75f);
  EXPECT_EQ(g_probe.runs, 1);
  EXPECT_EQ(g_probe.context, nullptr) << "anti-aliasing off";
  KtData after{};
  ASSERT_EQ(KiAAContextSTGetArg(patch_context, KI_AA_ST_ARG_CORNER_COUNT, &after), 0u);
  EXPECT_EQ(after.value.n32, before.value.n32) << "the kind-7 context untouched";
  EXPECT_EQ(Set()->on, 1) << "put back";
}

TEST_F(PatchColourTest, ANullVertexEndsTheEvaluationAndRestoresTheState) {
  UseProbe(1);
  KtShaderGlobals *const before = KiShaderGetGlobals();
  const std::vector<KtVert> holed = {corners[0], nullptr, corners[2]};
  KtFloat colour[3] = {-1, -1, -1};
  EXPECT_EQ(KiShadingEvalPatchColour(material, patch, 3, holed.data(), up, colour), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_probe.runs, 0);
  EXPECT_EQ(colour[0], -1.0f);
  EXPECT_EQ(KiShaderGetGlobals(), before);
  EXPECT_EQ(Set()->ray_kind, KI_AA_RAY_NONE);
  EXPECT_EQ(Set()->on, 1);
  EXPECT_EQ(KiShadingEvalPatchColour(material, patch, 5, corners.data(), up, colour), KI_STATUS_BAD_ARGUMENT)
      << "more corners than a patch has";
}

}  // namespace
}  // namespace kishader_test
