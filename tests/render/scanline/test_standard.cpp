// The standard renderer on real scenes: the first picture's scene by scan
// line (flat, Gouraud, Phong) against the full ray tracer's picture of the
// same scene without shadows, and a flat-shaded quad whose covered pixels
// are exactly those whose centres lie inside its projection; the shading
// module's direct light sum against the default oracle's whole walk, both
// forced, picture for picture.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "ki/context.h"
#include "ki/diagnostics.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry_ids.h"
#include "ki/ids.h"
#include "ki/ray_core_ids.h"
#include "ki/shading_light_sources.h"
#include "kishader/lights/light_state.h"
#include "render/scanline/scene_fixture.h"
#include "support/diagnostics_support.h"
#include "support/shader_prototypes.h"

namespace {

using scanline_test::Point;
using scanline_test::Rgb;

class StandardTest : public scanline_test::SceneTest {
 protected:
  // The first picture's matte half: a red sphere on a grey ground, one
  // point light, a plain sky.
  void MatteScene(KtNat32 w, KtNat32 h) {
    Add(scanline_test::Sphere({0, 1, 0}, 1, 48, 64), "matte", {0.8f, 0.2f, 0.2f});
    Add(scanline_test::Ground(10, 64), "matte", {0.7f, 0.7f, 0.7f});
    Light({4, 6, 5}, false);
    Sky({0.2f, 0.3f, 0.5f});
    const KtPoint from = {0, 2, 7}, to = {0, 0.8f, 0};
    Camera(w, h, from, to);
  }
};

TEST_F(StandardTest, TheMatteSceneAgreesWithTheRayTracer) {
  constexpr KtNat32 w = 96, h = 72;
  MatteScene(w, h);
  ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  const std::vector<Rgb> traced = Picture();
  for (KtNat32 id : {KI_EXECUTE_STANDARD_RENDERER_PHONG, KI_EXECUTE_STANDARD_RENDERER_GOURAUD}) {
    SCOPED_TRACE(id);
    ASSERT_EQ(KiExecute(id), 0u);
    const std::vector<Rgb> scanned = Picture();
    int close = 0, total = 0;
    double worst = 0;
    for (size_t i = 0; i < traced.size(); ++i) {
      double d = 0;
      for (int k = 0; k < 3; ++k) d = std::max(d, double(std::fabs(traced[i][k] - scanned[i][k])));
      ++total;
      if (d <= 4.0 / 255) ++close;
      worst = std::max(worst, d);
    }
    EXPECT_GE(close, total * 95 / 100) << "worst " << worst;  // the rest lie on silhouettes
  }
}

// A render widens the geometry's expansion flags for its pass and puts
// back what it found, of the control's own type: a plain number was
// refused (a type warning) and left the flags widened after the render.
TEST_F(StandardTest, ARenderLeavesTheExpansionFlagsAsItFoundThem) {
  MatteScene(32, 24);
  KtData before{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &before), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_STANDARD_RENDERER_GOURAUD), 0u);
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS, &after), 0u);
  EXPECT_EQ(after.type, before.type);
  EXPECT_EQ(after.value.n32, before.value.n32);
}

// Without light groups every light adds its share: two equal point lights
// at one place light a matte plane twice as brightly as one does (the
// Lambert sum), on both renderers.
TEST_F(StandardTest, TwoEqualLightsLightTwiceAsBrightlyAsOne) {
  Add(scanline_test::Ground(2, 2), "matte", {0.3f, 0.3f, 0.3f});
  const KtPoint from = {0, 4, 0.01f}, to = {0, 0, 0};
  Camera(8, 8, from, to);
  auto lights = [](int n) {
    std::vector<KtShader> made;
    for (int i = 0; i < n; ++i) {
      KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
      KtData at{};
      at.type = KI_TYPE_POINT;
      at.value.f[0] = 0.5f, at.value.f[1] = 3, at.value.f[2] = 0.5f;
      EXPECT_EQ(KiShaderSetArg(light, "location", &at), 0u);
      KtData off{};
      off.type = KI_TYPE_BOOLEAN;
      off.value.boolean = KI_FALSE;
      EXPECT_EQ(KiShaderSetArg(light, "shadows", &off), 0u);
      made.push_back(light);
    }
    if (KtShaderRef old = KiLightListGet()) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(old, 1);
    }
    EXPECT_EQ(KiLightListSet(KiShaderListCreate(KtNat32(n), made.data())), 0u);
  };
  for (KtNat32 id : {KI_EXECUTE_STANDARD_RENDERER_GOURAUD, KI_EXECUTE_FULL_TRACER}) {
    SCOPED_TRACE(id);
    lights(1);
    ASSERT_EQ(KiExecute(id), 0u);
    const Rgb one = Pixel(4, 4);
    ASSERT_GT(one[0], 0.1f);
    ASSERT_LT(one[0], 0.45f) << "twice stays below white";
    lights(2);
    ASSERT_EQ(KiExecute(id), 0u);
    const Rgb two = Pixel(4, 4);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(two[k], 2 * one[k], 2.0f / 255) << k;
  }
}

// A matte square lit by a point light is one picture whether it is one
// quad or tiled, on either query path of the ray core: eye rays that meet
// the tiles' shared edges (the view looks down the lines x = 0 and z = 0)
// take the edge's shading whichever tile the hit names. A hit on a tile's
// lowest edge, or just beyond it within the hit tolerance, took its first
// corner's shading alone (pixels along those lines 3 or 4 levels off).
TEST_F(StandardTest, ATiledGroundIsTheSamePictureAsOneQuad) {
  const KtPoint from = {0, 4, 0.01f}, to = {0, 0, 0};
  Camera(8, 8, from, to);
  Light({0.5f, 3, 0.5f}, false);
  for (const bool octree : {false, true}) {
    SCOPED_TRACE(octree ? "octree queries" : "accelerator queries");
    KtData queries{};
    queries.type = KI_TYPE_BOOLEAN;
    queries.value.boolean = octree ? KI_TRUE : KI_FALSE;
    ASSERT_EQ(KiControlSet(KI_CONTROL_RAY_CORE_OCTREE_QUERIES, &queries), 0u);
    std::vector<Rgb> pictures[2];
    const KtNat32 tiles[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
      ClearScene();
      Add(scanline_test::Ground(2, tiles[k]), "matte", {0.3f, 0.3f, 0.3f});
      ASSERT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
      pictures[k] = Picture();
    }
    ASSERT_GT(pictures[0][4 * 8 + 4][0], 0.1f) << "the ground is lit";
    int off = 0;
    float worst = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i)
      for (int c = 0; c < 3; ++c) {
        const float d = std::fabs(pictures[0][i][c] - pictures[1][i][c]);
        off += d > 2.0f / 255;
        worst = std::max(worst, d);
      }
    EXPECT_EQ(off, 0) << "worst " << worst * 255 << " levels";
  }
}

// The shading module's lights on this thread.
KvSiLights &ModuleLights() {
  KvSiLights *l = kv_si_lights(static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING)));
  EXPECT_NE(l, nullptr);
  return *l;
}

// Makes the list of lights the current one, destroying the one before.
void UseLights(const std::vector<KtShader> &lights) {
  if (KtShaderRef old = KiLightListGet()) {
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(old, 1);
  }
  if (!lights.empty()) {
    EXPECT_EQ(KiLightListSet(KiShaderListCreate(KtNat32(lights.size()), lights.data())), 0u);
  }
}

void SetPoint(KtShader s, const char *name, Point p) {
  KtData cell{};
  cell.type = KI_TYPE_POINT;
  cell.value.f[0] = p[0], cell.value.f[1] = p[1], cell.value.f[2] = p[2];
  EXPECT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name;
}

void SetFloat(KtShader s, const char *name, KtFloat v) {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f[0] = v;
  EXPECT_EQ(KiShaderSetArg(s, name, &cell), 0u) << name;
}

// A light of a prototype placed from "location" toward "to" where it has them.
KtShader MakeLight(const char *prototype, Point at, Point to) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, prototype);
  EXPECT_NE(s, nullptr) << prototype;
  if (std::string_view(prototype) == "ambient") {
    SetFloat(s, "intensity", 0.3f);
    return s;
  }
  SetPoint(s, "location", at);
  if (std::string_view(prototype) != "point") SetPoint(s, "to", to);
  if (std::string_view(prototype) == "spot") SetFloat(s, "cone angle", 40);
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  off.value.boolean = KI_FALSE;
  EXPECT_EQ(KiShaderSetArg(s, "shadows", &off), 0u);
  return s;
}

// A collector that adds a fixed grey to the light it is handed.
KtStatus AddGrey(KtLightCollector *, void *, void *, KtContribution *p) {
  for (KtFloat &c : p->colour) c += 0.2f;
  return 0;
}

// The pixels at which two pictures of one size differ.
size_t Differing(const std::vector<Rgb> &a, const std::vector<Rgb> &b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

class DirectLightsTest : public StandardTest {
 protected:
  // The scene rendered by one renderer with the direct light sum allowed
  // or not. The default oracle clears the contribution record at every
  // point and the direct sum leaves it alone, so a marked record tells
  // whether the oracle ran.
  std::vector<Rgb> Render(KtNat32 id, bool direct, bool *oracle_ran) {
    KvSiLights &l = ModuleLights();
    l.direct_off = direct ? 0 : 1;
    l.sources.contribution->covered = kMark;
    EXPECT_EQ(KiExecute(id), 0u);
    *oracle_ran = l.sources.contribution->covered != kMark;
    l.direct_off = 0;
    return Picture();
  }
  static constexpr KtNat32 kMark = 0x5a5a5a5au;
  static constexpr KtNat32 kRenderers[] = {KI_EXECUTE_STANDARD_RENDERER_FLAT, KI_EXECUTE_STANDARD_RENDERER_GOURAUD,
                                           KI_EXECUTE_STANDARD_RENDERER_PHONG};
};

// Without light groups, sources or collectors the reflectance terms sum
// the default group's lights directly; the pictures are those of the
// default oracle's whole walk, byte for byte, for every light kind the
// direct sum takes (the built-in eye light among them), each reflectance
// and each scan-line renderer.
TEST_F(DirectLightsTest, TheDirectSumGivesTheOraclesPictures) {
  const Point at = {4, 6, 5}, to = {0, 0.5f, 0};
  const std::vector<std::vector<const char *>> rigs = {
      {}, {"point"}, {"distant"}, {"spot"}, {"ambient", "point"}, {"point", "spot", "distant", "ambient"}};
  for (const char *reflectance : {"matte", "plastic", "metal", "phong"}) {
    ClearScene();
    Add(scanline_test::Sphere({0, 1, 0}, 1, 16, 24), reflectance, {0.8f, 0.3f, 0.2f});
    Add(scanline_test::Ground(10, 8), reflectance, {0.7f, 0.7f, 0.7f});
    if (!view_) {
      Sky({0.2f, 0.3f, 0.5f});
      const KtPoint from = {0, 2, 7}, look = {0, 0.8f, 0};
      Camera(48, 36, from, look);
    }
    for (const auto &rig : rigs) {
      std::vector<KtShader> lights;
      for (const char *kind : rig) lights.push_back(MakeLight(kind, at, to));
      UseLights(lights);  // none: the built-in eye light
      for (KtNat32 id : kRenderers) {
        SCOPED_TRACE(std::string(reflectance) + " " + (rig.empty() ? "eye" : rig[0]) + " lights " +
                     std::to_string(rig.size()) + " renderer " + std::to_string(id));
        bool oracle_direct = true, oracle_walk = false;
        const std::vector<Rgb> direct = Render(id, true, &oracle_direct);
        const std::vector<Rgb> walk = Render(id, false, &oracle_walk);
        EXPECT_FALSE(oracle_direct) << "the direct sum was taken";
        EXPECT_TRUE(oracle_walk);
        ASSERT_EQ(direct.size(), walk.size());
        EXPECT_EQ(Differing(direct, walk), 0u);
        EXPECT_NE(direct, std::vector<Rgb>(direct.size(), direct[0])) << "the scene is lit and seen";
      }
    }
  }
}

// A collector at the points is the oracle's to call: the direct sum is
// refused and the collector's light is in the picture.
TEST_F(DirectLightsTest, ACollectorIsRefusedTheDirectSum) {
  MatteScene(48, 36);
  bool oracle_ran = false;
  const std::vector<Rgb> alone = Render(KI_EXECUTE_STANDARD_RENDERER_GOURAUD, true, &oracle_ran);
  EXPECT_FALSE(oracle_ran);
  KtLightCollector *grey = KvLightCollectorCreate();
  ASSERT_NE(grey, nullptr);
  ASSERT_EQ(KvLightCollectorSetCallBack(grey, KI_LIGHT_SOURCE_CB_POINT, reinterpret_cast<KtFunc>(&AddGrey)), 0u);
  ASSERT_EQ(KvLightCollectorRegister(grey, 0), 0u);
  bool walk_ran = false;
  const std::vector<Rgb> allowed = Render(KI_EXECUTE_STANDARD_RENDERER_GOURAUD, true, &oracle_ran);
  const std::vector<Rgb> walk = Render(KI_EXECUTE_STANDARD_RENDERER_GOURAUD, false, &walk_ran);
  EXPECT_EQ(KvLightCollectorUnregister(grey, 0), 0u);
  EXPECT_EQ(KvLightCollectorDestroy(grey), 0u);
  EXPECT_TRUE(oracle_ran);
  EXPECT_TRUE(walk_ran);
  ASSERT_EQ(allowed.size(), walk.size());
  EXPECT_EQ(Differing(allowed, walk), 0u);
  EXPECT_GT(Differing(allowed, alone), 0u) << "the collector's grey is in the picture";
}

// A colour shader that refuses every point, with its own diagnostic.
constexpr KtStatus kRefusal = KI_STATUS_ERROR_INVALID;
constexpr KtInt32 kRefusalNumber = 4242;
KtStatus Refuse(KtShaderPrototype, void *, KtShaderData *, void *) {
  KiDiagnosticBegin(kRefusal, kRefusalNumber, 0);
  KiDiagnosticEnd();
  return kRefusal;
}

// The render fails with what the shader answered, not with success.
TEST_F(StandardTest, AShaderThatRefusesFailsTheRenderWithItsStatus) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "refusing", {0x8030300u}, {}, Refuse), 0u);
  KtPrim quad = scanline_test::Ground(2, 2).Make();
  ASSERT_NE(quad, nullptr);
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "refusing"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(quad, m), 0u);
  KiMaterialDestroy(m);
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(quad));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  Light({0, 6, 0}, false);
  const KtPoint from = {0, 4, 0.01f}, to = {0, 0, 0};
  Camera(8, 8, from, to);
  velum_test::DiagnosticRecorder recorder;
  for (KtNat32 id : {KI_EXECUTE_STANDARD_RENDERER_GOURAUD, KI_EXECUTE_FULL_TRACER}) {
    SCOPED_TRACE(id);
    recorder.Seen().clear();
    const KtStatus st = KiExecute(id);
    EXPECT_TRUE(KI_FAILED(st)) << std::hex << st;
    EXPECT_EQ(st & kRefusal, kRefusal) << std::hex << st;
    EXPECT_FALSE(recorder.With(kRefusalNumber).empty());
  }
}

}  // namespace
