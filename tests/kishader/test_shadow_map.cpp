// Shadow maps made by the real depth render: a square occluder over a
// plane lit by a spot, an omni and a distant light casts the shadow its
// analytic projection says, but within one map cell of its outline (and,
// with the jitter and bias of shading, within the reach of the jitter);
// the map is cropped to what was seen and the engine state comes back;
// validators compare exactly; creators running out of memory answer so
// and leak nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "kishader/shading_private.h"
#include "ki/context.h"
#include "ki/memory.h"
#include "ki/shading_shadows.h"
#include "render/scanline/scene_fixture.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"

namespace {

using scanline_test::Ground;

constexpr KtFloat kOccluderHalf = 0.5f, kHeight = 1.0f;  // the occluder: x, z in [-0.5, 0.5] at y = 1

class ShadowMapTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    const KtPoint from = {0, 8, 8}, to = {0, 0, 0};
    Camera(16, 16, from, to);
    Add(Ground(4), "matte", {1, 1, 1});
    Add(Ground(kOccluderHalf, 1, kHeight), "matte", {1, 1, 1});
  }
  void TearDown() override {
    KiLightShadowMapDestroy(map_);
    SceneTest::TearDown();
  }
  // Whether the segment from a ground point toward the light (along dir)
  // crosses the occluder's plane inside the square, and how far from its
  // outline it crosses.
  static bool Shadowed(const KtFloat p[3], const KtFloat dir[3], KtFloat *margin) {
    const KtFloat t = (kHeight - p[1]) / dir[1];
    const KtFloat x = p[0] + t * dir[0], z = p[2] + t * dir[2];
    *margin = std::fabs(std::fabs(x) <= kOccluderHalf && std::fabs(z) <= kOccluderHalf
                            ? std::min(kOccluderHalf - std::fabs(x), kOccluderHalf - std::fabs(z))
                            : std::max(std::fabs(x) - kOccluderHalf, std::fabs(z) - kOccluderHalf));
    return std::fabs(x) <= kOccluderHalf && std::fabs(z) <= kOccluderHalf;
  }
  // The shading context's jitter table swapped for zeros while alive: each
  // sample then falls in the cell its point projects to.
  struct NoJitter {
    KtShadingModuleContext *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
    KtFloat *saved = c->random_table;
    std::vector<KtFloat> zeros = std::vector<KtFloat>(KV_SI_JITTER_VALUES + KV_SI_JITTER_TAIL, 0.0f);
    NoJitter() { c->random_table = zeros.data(); }
    ~NoJitter() { c->random_table = saved; }
  };
  // Ground points around the shadow against the map, lit from `light` or
  // along -direction, with one sample a point. `cell` is a map cell's
  // extent on the occluder's plane. The lookup lifts a point along its
  // normal by the bias (times its distance from the light, or times the
  // map's width for a distant light); the lifted point's projection is
  // the expected shadow, and points within `margin` cells of its outline
  // are left aside.
  void ExpectHardShadow(const KtFloat *light, const KtFloat *direction, KtFloat cell, KtFloat bias, KtFloat tolerance,
                        KtFloat margin) {
    ASSERT_NE(map_, nullptr);
    ASSERT_EQ(map_->valid, 1);
    KiLightShadowMapSetSampling(map_, bias, 1, 1, tolerance);
    const KtFloat n[3] = {0, 1, 0};
    int shadowed = 0, lit = 0, wrong = 0;
    for (KtFloat x = -2.0f; x <= 2.0f; x += 0.00731f)  // no multiple of a cell
      for (KtFloat z = -2.0f; z <= 2.0f; z += 0.00731f) {
        const KtFloat p[3] = {x, 0, z};
        KtFloat l[3], d = 1000, lift = map_->ortho_width * bias;
        if (light) {
          for (int i = 0; i < 3; ++i) l[i] = light[i] - p[i];
          d = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
          for (KtFloat &c : l) c /= d;
          lift = d * bias;
        } else {
          for (int i = 0; i < 3; ++i) l[i] = -direction[i];
        }
        const KtFloat lifted[3] = {x, lift, z};
        KtFloat towards[3] = {l[0], l[1], l[2]};
        if (light) {
          for (int i = 0; i < 3; ++i) towards[i] = light[i] - lifted[i];
        }
        KtFloat outline = 0;
        const bool expected = Shadowed(lifted, towards, &outline);
        if (outline < margin * cell) continue;
        KtFloat factor = -1;
        ASSERT_EQ(KiLightPointToPointSoftShadow(map_, p, l, n, d, &factor), 0u);
        (expected ? shadowed : lit)++;
        if ((factor == 0) != expected || (factor != 0 && factor != 1)) ++wrong;
      }
    EXPECT_GT(shadowed, 5000);
    EXPECT_GT(lit, 50000);
    EXPECT_EQ(wrong, 0);
  }
  // Without jitter, with the least bias and a depth tolerance that keeps
  // the plane from shadowing itself, the shadow is the projection up to
  // the cell a point falls in: one cell. As shaded, the one sample of a
  // point is moved by its jitter value j times the filter radius, R / 256
  // cells (2 at 512), along the map's column and row axes at once: up to
  // 2·√2 cells across the outline, and one more for the cell.
  void ExpectHardShadows(const KtFloat *light, const KtFloat *direction, KtFloat cell) {
    {
      NoJitter none;
      SCOPED_TRACE("without jitter");
      ExpectHardShadow(light, direction, cell, 1e-6f, 0.02f, 1);
    }
    SCOPED_TRACE("as shaded");
    ExpectHardShadow(light, direction, cell, 0.01f, 0, 1 + std::sqrt(2.0f) * KtFloat(map_->resolution) / 256);
  }

  KtShadowMap *map_ = nullptr;
};

const KtFloat kMapLight[3] = {0.3f, 3.0f, 0.2f};

TEST_F(ShadowMapTest, ASpotMapShadowsTheOccludersProjection) {
  const KtFloat down[3] = {0, -1, 0};
  KtFloat up[3];
  ASSERT_EQ(KiLightCalculateUpVector(down, up), 0u);
  ASSERT_EQ(KiLightSpotShadowMapCreate(512, kMapLight, down, up, 120, &map_), 0u);
  EXPECT_EQ(map_->kind, KI_SHADOW_MAP_SPOT);
  // The image plane is level: a cell at the occluder, 2 below the light,
  // spans 2 * 2 * tan(60°) / 512 world units.
  ExpectHardShadows(kMapLight, nullptr, 4 * std::tan(1.0472f) / 512);
}

TEST_F(ShadowMapTest, AnOmniMapShadowsTheOccludersProjection) {
  // Seen on the -y face, level too: 2 * 2 / 512 at the occluder.
  ASSERT_EQ(KiLightOmniShadowMapCreate(512, kMapLight, &map_), 0u);
  EXPECT_EQ(map_->kind, KI_SHADOW_MAP_OMNI);
  ExpectHardShadows(kMapLight, nullptr, 2.0f * 2 / 512);
}

TEST_F(ShadowMapTest, ADistantLightsMapShadowsTheOccludersProjection) {
  KtFloat dir[3] = {0.3f, -1, 0.2f};
  const KtFloat length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  for (KtFloat &c : dir) c /= length;
  KtFloat up[3];
  KiLightCalculateUpVector(dir, up);
  const KtFloat at[3] = {-3, 10, -2};
  ASSERT_EQ(KiLightOrthoShadowMapCreate(512, at, dir, up, 1e20f, &map_), 0u);
  EXPECT_EQ(map_->kind, KI_SHADOW_MAP_ORTHOGRAPHIC);
  // The square across the light covers the scene's bounds: at most their diagonal.
  EXPECT_GT(map_->ortho_width, 8.0f);
  EXPECT_LT(map_->ortho_width, 8.0f * std::sqrt(3.0f));
  // A cell across the light, stretched on the level occluder by 1 / |dir.y|.
  ExpectHardShadows(nullptr, dir, map_->ortho_width / 512 / std::fabs(dir[1]));
}

// Faces that see only what lies below the light keep nothing: the +y face
// of an omni light over the scene is empty, and the block holds no more
// than the cropped rectangles. The state the preparation changed is back.
TEST_F(ShadowMapTest, AnOmniMapKeepsOnlyTheCellsThatSawSomething) {
  const KtShaderRef lights = KiLightListGet();
  const KtView view = KiViewGet();
  KtData repeat{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &repeat), 0u);
  ASSERT_EQ(KiLightOmniShadowMapCreate(64, kMapLight, &map_), 0u);
  const KiShadowMapRegion &up = map_->regions[2], &below = map_->regions[3];
  EXPECT_EQ(up.first_column | up.last_column | up.first_row | up.last_row, 0);
  EXPECT_EQ(below.first_column, 0);
  EXPECT_EQ(below.last_column, 63);
  size_t stored = 0;
  for (const KiShadowMapRegion &r : map_->regions)
    if (r.last_column || r.last_row)
      stored += size_t(r.last_column - r.first_column + 1) * size_t(r.last_row - r.first_row + 1);
  EXPECT_LT(stored, size_t(64) * 64 * 6);
  EXPECT_EQ(KiLightListGet(), lights);
  EXPECT_EQ(KiViewGet(), view);
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, &after), 0u);
  EXPECT_EQ(after.value.n32, repeat.value.n32);
  // A cell under the light holds its squared distance to the occluder.
  const KtFloat d = below.depths[size_t(32 - below.first_row) * size_t(below.last_column - below.first_column + 1) +
                                 size_t(32 - below.first_column)];
  EXPECT_NEAR(d, (kMapLight[1] - kHeight) * (kMapLight[1] - kHeight), 0.1f);
}

// An omni light with nothing around it keeps no depths and no valid map.
TEST_F(ShadowMapTest, AnEmptySceneGivesAnInvalidMapWithoutDepths) {
  ClearScene();
  ASSERT_EQ(KiLightOmniShadowMapCreate(32, kMapLight, &map_), 0u);
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(map_->valid, 0);
  EXPECT_EQ(map_->regions[0].depths, nullptr);
}

// The resolution is limited to 8192 while the request is remembered; the
// validators compare every stored value exactly. The wide cone leaves the
// occluder a small part of the 8192-square map: its drawing was most of
// the test's time, and the limit is the map's size, not what it shows.
TEST_F(ShadowMapTest, ValidatorsCompareExactlyAndRememberTheRequest) {
  const KtFloat down[3] = {0, -1, 0}, up[3] = {0, 0, 1};
  constexpr KtFloat kCone = 150;
  ClearScene();
  Add(Ground(kOccluderHalf, 1, kHeight), "matte", {1, 1, 1});
  ASSERT_EQ(KiLightSpotShadowMapCreate(10000, kMapLight, down, up, kCone, &map_), 0u);
  EXPECT_EQ(map_->resolution, 8192);
  EXPECT_EQ(map_->requested_resolution, 10000);
  ASSERT_EQ(map_->valid, 1);
  KiLightSpotShadowMapValidate(map_, 10000, kMapLight, down, up, kCone);
  KiLightSpotShadowMapValidate(map_, 0, kMapLight, down, up, kCone);
  EXPECT_EQ(map_->valid, 1);
  KtFloat moved[3] = {kMapLight[0], kMapLight[1], std::nextafter(kMapLight[2], 1.0f)};
  KiLightSpotShadowMapValidate(map_, 0, moved, down, up, kCone);
  EXPECT_EQ(map_->valid, 0);
  map_->valid = 1;
  KiLightSpotShadowMapValidate(map_, 8192, kMapLight, down, up, kCone);
  EXPECT_EQ(map_->valid, 0) << "compared with the request";
  map_->valid = 1;
  KiLightClippedSpotShadowMapValidate(map_, 0, kMapLight, down, up, kCone, 0, 1e-300);
  EXPECT_EQ(map_->valid, 0);
  KtFloat v[3];
  const KtFloat near_z[3] = {0.0005f, 0.0005f, -1}, off_z[3] = {0.002f, 0, 1};
  KiLightCalculateUpVector(near_z, v);
  EXPECT_EQ(v[0], 1.0f);
  KiLightCalculateUpVector(off_z, v);
  EXPECT_EQ(v[2], 1.0f);
}

// Every allocation a creator makes may fail: a failure status with a null
// map, or (where the engine absorbs the refusal) a map; never 0 with
// nothing, and every block given back.
TEST_F(ShadowMapTest, CreatorsOutOfMemoryAnswerSoAndLeakNothing) {
#if !VELUM_ALLOCATION_FAILURES
  GTEST_SKIP() << "the allocation-failure hook is not compiled in";
#else
  const KtFloat down[3] = {0, -1, 0}, up[3] = {0, 0, 1};
  ClearScene();
  Add(Ground(kOccluderHalf, 1, kHeight), "matte", {1, 1, 1});
  using Create = std::function<KtStatus(KtShadowMap **)>;
  const Create creators[] = {
      [&](KtShadowMap **m) { return KiLightSpotShadowMapCreate(8, kMapLight, down, up, 60, m); },
      [&](KtShadowMap **m) { return KiLightOrthoShadowMapCreate(8, kMapLight, down, up, 1e20f, m); },
      [&](KtShadowMap **m) { return KiLightOmniShadowMapCreate(8, kMapLight, m); },
      [&](KtShadowMap **m) { return KiLightSpotShadowMapCreate(8, kMapLight, down, up, 60, m); },
  };
  for (const Create &create : creators) {
    SCOPED_TRACE(::testing::Message() << "creator " << (&create - creators));
    KtShadowMap *warm = nullptr;
    ASSERT_EQ(create(&warm), 0u);
    KiLightShadowMapDestroy(warm);
    int failures = 0;
    // The shading environment keeps one popped block for its next push and
    // the renderer some buffers between renders, so single runs may end a
    // block or two apart; over the whole sweep nothing accumulates.
    const int64_t live = kv_mm_heap_blocks_live();
    for (uint64_t point = 1; point < 5000; ++point) {
      SCOPED_TRACE(::testing::Message() << "allocation point " << point);
      velum_test::AllocationSweepRun run(point);
      KtShadowMap *m = reinterpret_cast<KtShadowMap *>(this);
      const KtStatus s = run.Armed([&] { return create(&m); });
      if (KI_FAILED(s)) {
        ++failures;
        EXPECT_EQ(m, nullptr);
      } else {
        EXPECT_EQ(s, 0u);
        EXPECT_NE(m, nullptr) << "a success makes a map";
      }
      KiLightShadowMapDestroy(KI_FAILED(s) ? nullptr : m);
      if (!run.refused()) break;
    }
    // The first sweep also makes what the engine keeps once a render has
    // failed part way (the renderer's buffers); the spot map is swept again
    // last for that reason.
    if (&create != creators) {
      EXPECT_LE(std::llabs(kv_mm_heap_blocks_live() - live), 1) << "blocks kept over the sweep";
    }
    EXPECT_GT(failures, 2) << "the record, the depths and the view copy at least";
  }
#endif
}

}  // namespace
