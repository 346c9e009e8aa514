// Shadow-map creation around a stand-in depth renderer (module 32) that
// delivers rows of depths we choose through the scan-line hook: faces
// rendered in their order with their views, each cropped to the cells
// that saw something and packed one after the other; a renderer that
// delivers a row too many is refused and the map destroyed, one that
// delivers too few leaves empty cells, a failing render gives its status;
// the engine state the preparation changed is back on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/shading.h"
#include "ki/shading_shadows.h"
#include "ki/standard_renderer.h"
#include "ki/standard_renderer_ids.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "support/fake_module_entry.h"

namespace {

using Hook = KtScanLineScanOutFunc;

// What the stand-in renders: each face's rectangle of seen cells at a
// depth, how many rows it delivers (-1: the resolution), its status.
struct Rectangle {
  KtInt32 x0, x1, y0, y1;
  KtFloat depth;
};
struct Plan {
  std::vector<Rectangle> faces;
  KtInt32 rows = -1;
  KtStatus status = 0;
  struct View {
    KtFloat direction[3], up[3];
    KtNat32 width;
    KtDouble dimension;
  };
  std::vector<View> seen;
} g_plan;

KtStatus FakeExecute(KtNat32 id) {
  if (id != KI_EXECUTE_ADVANCED_SHADOW_MAP) return KI_STATUS_UNKNOWN_ID;
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  KiViewGetResolution(KiViewGet(), &w, &h, &aspect);
  KtFloat from[3], to[3], up[3];
  KtEnum projection = 0;
  KtDouble dimension = 0;
  KiViewGetPinhole(KiViewGet(), from, to, up, &projection, &dimension);
  Plan::View v{{to[0] - from[0], to[1] - from[1], to[2] - from[2]}, {up[0], up[1], up[2]}, w, dimension};
  const size_t face = g_plan.seen.size();
  g_plan.seen.push_back(v);
  auto hook = reinterpret_cast<Hook>(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT));
  if (!hook) return KI_STATUS_BAD_ARGUMENT;
  const Rectangle r = face < g_plan.faces.size() ? g_plan.faces[face] : Rectangle{1, 0, 1, 0, 0};
  const KtInt32 rows = g_plan.rows < 0 ? KtInt32(h) : g_plan.rows;
  std::vector<KtFloat> row(w);
  for (KtInt32 y = 0; y < rows; ++y) {
    for (KtInt32 x = 0; x < KtInt32(w); ++x)
      row[size_t(x)] = x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1 ? r.depth + KtFloat(x + 100 * y) : 1e20f;
    if (const KtStatus s = hook(KtNat32(y), row.data())) return s;
  }
  return g_plan.status;
}
KtStatus Nothing() { return KI_STATUS_OK; }
const KtModuleDescriptor kDepthRenderer = {
    .id = KI_MODULE_ADVANCED_RENDERER,
    .name = "kirenadv",
    .initialise = Nothing,
    .execute = FakeExecute,
    .terminate = Nothing,
};

class ShadowMapRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_plan = Plan{};
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(velum_test::InstallEngineModulesReplacing({velum_test::FakeModuleEntry<kDepthRenderer>}), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    const KtFloat from[3] = {0, 0, 5}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 20, 10, 1.0), 0u);
    view_ = KiViewGet();
    // Something in the scene, so that there are bounds to render within.
    const KtFloat corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = const_cast<KtFloat *>(&corners[0][0]);
    list_ = KiPrimitiveReferenceCreate(KiPrimitiveCreatePolygon(3, 1, &id, &cell));
    ASSERT_NE(list_, nullptr);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  void TearDown() override {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list_, 1);
    KiLightShadowMapDestroy(map_);
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  void ExpectStateBack() {
    EXPECT_EQ(KiViewGet(), view_);
    KtNat32 w = 0, h = 0;
    KtDouble a = 0;
    KiViewGetResolution(nullptr, &w, &h, &a);
    EXPECT_EQ(w, 20u);
    EXPECT_EQ(h, 10u);
    EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), nullptr);
  }
  KtShadowMap *map_ = nullptr;
  KtView view_ = nullptr;
  KtPrimRef list_ = nullptr;
};

const KtFloat kRenderAt[3] = {1, 2, 3};

// Six faces along +x, -x, +y, -y (up +z), +z, -z (up +x); each face keeps
// its rectangle, the rectangles packed back to back in one block.
TEST_F(ShadowMapRenderTest, OmniFacesAreRenderedInOrderCroppedAndPacked) {
  g_plan.faces = {{2, 5, 3, 4, 10}, {0, 0, 0, 0, 20}, {1, 0, 1, 0, 0}, {7, 15, 0, 15, 40}, {15, 15, 15, 15, 50},
                  {3, 3, 2, 9, 60}};
  ASSERT_EQ(KiLightOmniShadowMapCreate(16, kRenderAt, &map_), 0u);
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(map_->valid, 1);
  ASSERT_EQ(g_plan.seen.size(), 6u);
  const KtFloat directions[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const KtFloat ups[6][3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}};
  const KtFloat *next = map_->regions[0].depths;
  for (int f = 0; f < 6; ++f) {
    SCOPED_TRACE(f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(g_plan.seen[size_t(f)].direction[i], directions[f][i], 1e-6);
      EXPECT_NEAR(g_plan.seen[size_t(f)].up[i], ups[f][i], 1e-6);
    }
    EXPECT_EQ(g_plan.seen[size_t(f)].width, 16u);
    const Rectangle &r = g_plan.faces[size_t(f)];
    const KiShadowMapRegion &g = map_->regions[f];
    if (r.x0 > r.x1) {
      EXPECT_EQ(g.first_column | g.last_column | g.first_row | g.last_row, 0);
      continue;
    }
    EXPECT_EQ(g.first_column, r.x0);
    EXPECT_EQ(g.last_column, r.x1);
    EXPECT_EQ(g.first_row, r.y0);
    EXPECT_EQ(g.last_row, r.y1);
    EXPECT_EQ(g.depths, next) << "packed after the face before";
    const KtInt32 width = r.x1 - r.x0 + 1;
    for (KtInt32 y = r.y0; y <= r.y1; ++y)
      for (KtInt32 x = r.x0; x <= r.x1; ++x)
        ASSERT_EQ(g.depths[size_t(y - r.y0) * size_t(width) + size_t(x - r.x0)], r.depth + KtFloat(x + 100 * y));
    next = g.depths + size_t(width) * size_t(r.y1 - r.y0 + 1);
  }
  ExpectStateBack();
}

// A row past the face is refused: no write beyond the block, the map is
// destroyed and the refusal is the creator's status.
TEST_F(ShadowMapRenderTest, ARowBeyondTheBlockIsRefused) {
  g_plan.faces = {{0, 7, 0, 7, 1}};
  g_plan.rows = 9;
  KtShadowMap *map = reinterpret_cast<KtShadowMap *>(this);
  const KtFloat down[3] = {0, 0, -1}, up[3] = {1, 0, 0};
  EXPECT_EQ(KiLightSpotShadowMapCreate(8, kRenderAt, down, up, 45, &map), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(map, nullptr);
  ExpectStateBack();
  g_plan.seen.clear();
  EXPECT_EQ(KiLightOmniShadowMapCreate(8, kRenderAt, &map), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(g_plan.seen.size(), 1u) << "the faces stop at the first failure";
  ExpectStateBack();
}

// Rows the renderer leaves out saw nothing.
TEST_F(ShadowMapRenderTest, RowsNotDeliveredAreEmptyCells) {
  g_plan.faces = {{0, 7, 0, 7, 1}};
  g_plan.rows = 3;
  const KtFloat down[3] = {0, 0, -1}, up[3] = {1, 0, 0};
  ASSERT_EQ(KiLightSpotShadowMapCreate(8, kRenderAt, down, up, 45, &map_), 0u);
  EXPECT_EQ(map_->regions[0].first_row, 0);
  EXPECT_EQ(map_->regions[0].last_row, 2);
}

// A failing render gives its status and no map; the spot view is the
// light's, with the cone as its field of view (179 at most).
TEST_F(ShadowMapRenderTest, AFailingRenderGivesItsStatusAndTheStateBack) {
  g_plan.faces = {{0, 7, 0, 7, 1}};
  g_plan.status = KI_STATUS_NOT_SUPPORTED;
  const KtFloat down[3] = {0, 0, -1}, up[3] = {1, 0, 0};
  KtShadowMap *map = reinterpret_cast<KtShadowMap *>(this);
  EXPECT_EQ(KiLightSpotShadowMapCreate(8, kRenderAt, down, up, 180, &map), KI_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(map, nullptr);
  ASSERT_EQ(g_plan.seen.size(), 1u);
  EXPECT_NEAR(g_plan.seen[0].dimension, 179.0, 1e-9);
  EXPECT_NEAR(g_plan.seen[0].direction[2], -1.0f, 1e-6);
  ExpectStateBack();
}

}  // namespace
