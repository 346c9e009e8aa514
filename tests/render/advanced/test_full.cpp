// The Full mode rendering a real scene through the scan-line framework: a
// flat square whose borders fall at known fractions of pixels, without a
// background, so edge pixels carry exactly their coverage; shaders asking
// for the pixel polygon while it renders; the same bytes every time; and a
// lit matte square, the first render of its engine, against Lambert.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "ki/shading_material.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/filter.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "ki/shading_pixels.h"
#include "ki/system_ids.h"
#include "render/advanced/full/full_private.h"
#include "render/advanced/unlit_probe.h"
#include "render/scanline/scene_fixture.h"
#include "support/allocation_failure.h"
#include "support/files_support.h"
#include "support/shader_prototypes.h"

namespace {

// What a shader learns of the fragment it shades, through the module's
// call-backs and through the shading core's KiPixelPolygonGet, which asks
// the first of them while the filter module offers it.
constexpr float kLeft = 8, kRight = 20.5f, kTop = 4, kBottom = 28.5f;  // the square, in pixels
constexpr int kGrid = 32;
int g_probes = 0, g_polygons = 0, g_primitives = 0, g_core_polygons = 0;
KtFloat g_least_area = 2;
double g_worst_area = 0, g_worst_corner = 0;
KtPrim g_prim = nullptr;
KtPoly g_source = nullptr;
int g_plane_mismatches = 0;

// The clipped polygon's corners in pixels must bound the square's part of
// pixel (x, y), whose area is the product of the two overlaps.
void CheckPixelPolygon(KtPoly polygon, KtInt32 x, KtInt32 y) {
  KtData cell{};
  if (KiPolygonGetProperty(g_prim, polygon, KI_PROP_POLY_CLIPPED, &cell) || !cell.value.ptr) {
    g_worst_area = 1e9;
    return;
  }
  const KtVref ring = *static_cast<KtVref *>(cell.value.ptr);
  KtData own{};  // the plane comes from the fragment's own polygon
  if (KiPolygonGetProperty(g_prim, polygon, KI_PROP_POLY_PLANE, &cell) ||
      KiPolygonGetProperty(g_prim, g_source, KI_PROP_POLY_PLANE, &own) ||
      std::memcmp(cell.value.ptr, own.value.ptr, 4 * sizeof(KtFloat)) != 0)
    ++g_plane_mismatches;
  std::vector<std::array<double, 2>> corners;
  for (KtVref n = ring; n;) {
    if (KiVertexGetProperty(g_prim, n->vertex, KI_PROP_VERT_SCREEN, &cell)) break;
    const auto *s = static_cast<const KtFloat *>(cell.value.ptr);
    corners.push_back({double(s[0]) / s[3] * kGrid, double(s[1]) / s[3] * kGrid});
    n = n->next;
    if (n == ring) break;
  }
  double area = 0;
  for (size_t i = 0; i < corners.size(); ++i) {
    const auto &a = corners[i], &b = corners[(i + 1) % corners.size()];
    area += a[0] * b[1] - b[0] * a[1];
    const double outside = std::max({std::max(x, KtInt32(kLeft)) - a[0], a[0] - std::min(x + 1.0, double(kRight)),
                                     std::max(y, KtInt32(kTop)) - a[1], a[1] - std::min(y + 1.0, double(kBottom)), 0.0});
    g_worst_corner = std::max(g_worst_corner, outside);
  }
  const double across = std::min(x + 1.0, double(kRight)) - std::max(double(x), double(kLeft));
  const double down = std::min(y + 1.0, double(kBottom)) - std::max(double(y), double(kTop));
  g_worst_area = std::max(g_worst_area, std::fabs(std::fabs(area) / 2 - across * down));
}

KtStatus Probe(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_probes;
  auto polygon = reinterpret_cast<KtPoly (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_POLYGON));
  auto primitive = reinterpret_cast<KtPrim (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE));
  auto area = reinterpret_cast<KtFloat (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_AREA));
  if (polygon && polygon()) ++g_polygons;
  if (primitive && primitive() == g_prim) ++g_primitives;
  if (area) g_least_area = std::min(g_least_area, area());
  g_source = static_cast<KtPoly>(g->poly);
  if (KtPoly p = KiPixelPolygonGet()) {
    ++g_core_polygons;
    CheckPixelPolygon(p, g->xp, g->yp);
  }
  g->Co[0] = 0.8f, g->Co[1] = 0.4f, g->Co[2] = 0.2f;
  g->To[0] = g->To[1] = g->To[2] = 0;
  g->alpha = 1;
  return 0;
}

class FullTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "probe", {0x8030300u}, {}, Probe), 0u);
    PixelGrid(kGrid);
    // Facing the camera.
    scanline_test::Mesh m;
    m.points = {{kLeft, kTop, 0}, {kRight, kTop, 0}, {kRight, kBottom, 0}, {kLeft, kBottom, 0}};
    m.Face({0, 1, 2, 3});
    KtPrim prim = m.Make();
    ASSERT_NE(prim, nullptr);
    g_prim = prim;
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    KtMaterial mat = Material("probe", {1, 1, 1});
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, mat), 0u);
    KiMaterialDestroy(mat);
    list_ = KiPrimitiveReferenceCreate(prim);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    g_probes = g_polygons = g_primitives = g_core_polygons = 0;
    g_least_area = 2;
    g_worst_area = g_worst_corner = 0;
    g_plane_mismatches = 0;
  }
};

TEST_F(FullTest, EdgePixelsCarryTheirCoverage) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const scanline_test::Rgb inside = Pixel(12, 10);
  ASSERT_NEAR(inside[0], 0.8f, 1.5f / 255) << "the shader's colour inside";
  struct {
    int x, y;
    float coverage;
  } cases[] = {{12, 10, 1},     {8, 10, 1},   {7, 10, 0},    {20, 10, 0.5f}, {21, 10, 0},
               {12, 28, 0.5f}, {20, 28, 0.25f}, {12, 3, 0},  {12, 29, 0},    {25, 20, 0}};
  for (const auto &c : cases) {
    const scanline_test::Rgb p = Pixel(c.x, c.y);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(p[i], inside[i] * c.coverage, 1.5f / 255) << c.x << "," << c.y << " channel " << i;
  }
  EXPECT_GT(g_probes, 0);
  EXPECT_EQ(g_polygons, g_probes) << "the pixel polygon while a fragment is shaded";
  EXPECT_EQ(g_primitives, g_probes);
  EXPECT_EQ(g_core_polygons, g_probes) << "KiPixelPolygonGet while a fragment is shaded";
  EXPECT_LT(g_worst_area, 1e-4) << "the pixel polygon's area, in pixels";
  EXPECT_LT(g_worst_corner, 1e-4) << "corners outside the pixel's part of the square";
  EXPECT_EQ(g_plane_mismatches, 0);
  EXPECT_FLOAT_EQ(g_least_area, 0.25f) << "the corner pixel's fragment";
  auto polygon = reinterpret_cast<KtPoly (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_POLYGON));
  ASSERT_NE(polygon, nullptr);
  EXPECT_EQ(polygon(), nullptr) << "no render runs";
}

// Method start armed to refuse one of its allocations (the scan-line
// buffer, the edge buckets, the fragment array).
velum_test::AllocationSweepRun *g_run = nullptr;
KtStatus ArmedMethodStart() noexcept { return g_run->Armed([] { return full_initialise(); }); }

TEST_F(FullTest, MethodStartWithoutMemoryFailsAndRendersNothing) {
  const KtScanLineClass abuffer = kv_ar_vars()->classes[1];
  ASSERT_EQ(KiScanLineSetCallBack(abuffer, KI_SCAN_LINE_CALLBACK_INIT_METHOD, reinterpret_cast<void *>(&ArmedMethodStart)), 0u);
  const size_t bytes = size_t(image_->Height) * image_->RowOffset;
  auto *data = static_cast<KtNat8 *>(image_->Data);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    g_run = &run;
    g_probes = 0;
    std::memset(data, 0x5A, bytes);
    const KtStatus status = KiExecute(KI_EXECUTE_ADVANCED_FULL);
    if (run.refused()) {
      EXPECT_EQ(run.status(), KI_STATUS_NO_MEMORY);
      EXPECT_TRUE(KI_FAILED(status));
      EXPECT_EQ(g_probes, 0) << "nothing shaded";
      // The driver clears the image when it begins; the square never reaches it.
      EXPECT_EQ(std::count(data, data + bytes, data[0]), std::ptrdiff_t(bytes)) << "nothing written";
    } else {
      EXPECT_EQ(status, 0u);
      EXPECT_NEAR(Pixel(12, 10)[0], 0.8f, 1.5f / 255);
    }
  });
  g_run = nullptr;
  KiScanLineSetCallBack(abuffer, KI_SCAN_LINE_CALLBACK_INIT_METHOD, reinterpret_cast<void *>(&full_initialise));
  EXPECT_GE(points, 3u);
}

// A square across the image's left edge rendered with each of its
// allocations refused in turn (its clipped ring and crossing vertices, the
// references, active polygons, edges and their buckets): the render fails
// or draws the square whole, and keeps no block.
KtStatus Flat(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co[0] = 0.8f, g->Co[1] = 0.4f, g->Co[2] = 0.2f;
  g->To[0] = g->To[1] = g->To[2] = 0;
  g->alpha = 1;
  return 0;
}

TEST_F(FullTest, EveryRefusedAllocationFailsTheRenderOrDrawsItWhole) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "flat", {0x8030300u}, {}, Flat), 0u);
  scanline_test::Mesh m;
  m.points = {{-4, kTop, 0}, {kRight, kTop, 0}, {kRight, kBottom, 0}, {-4, kBottom, 0}};
  m.Face({0, 1, 2, 3});
  KtPrim across = m.Make();
  ASSERT_NE(across, nullptr);
  ASSERT_EQ(KiPrimitiveSetSidedness(across, 1), 0u);
  KtMaterial flat = Material("flat", {1, 1, 1});  // no pixel polygon asked for: no allocation per pixel
  ASSERT_EQ(KiPrimitiveSetMaterial(across, flat), 0u);
  KiMaterialDestroy(flat);
  KtPrim square = list_->primitive;
  list_->primitive = g_prim = across;
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const std::vector<scanline_test::Rgb> whole = Picture();
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const KtStatus status = run.Armed([] { return KiExecute(KI_EXECUTE_ADVANCED_FULL); });
    if (!KI_FAILED(status)) {
      EXPECT_EQ(Picture(), whole);
    }
    KvSystemSetGlobalStatus(0);
    KiSystemPurge();  // free lists' spare pages go, whichever path the run took
  });
  EXPECT_GT(points, 10u);
  list_->primitive = g_prim = square;
  EXPECT_EQ(KiPrimitiveListSet(list_), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(across), 0u);
}

TEST_F(FullTest, TwoRendersGiveTheSameBytes) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const std::vector<scanline_test::Rgb> first = Picture();
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  EXPECT_EQ(Picture(), first);
}

// A "generic filter" on the reflectance re-shades every fragment at its
// lattice's four samples; a constant colour comes out the same.
TEST_F(FullTest, AGenericFilterKeepsAConstantColour) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const std::vector<scanline_test::Rgb> plain = Picture();
  const int unfiltered = g_probes;
  KtShader filter = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
  ASSERT_NE(filter, nullptr);
  ASSERT_EQ(KiShaderReset(filter), 0u);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_REFLECTANCE, filter), 0u);
  g_probes = 0;
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  EXPECT_EQ(Picture(), plain);
  EXPECT_GE(g_probes, 3 * unfiltered) << "the lattice's samples were shaded";
  EXPECT_EQ(KiFilterSet(KI_SHADER_CLASS_REFLECTANCE, nullptr), 0u);
  KiShaderDestroy(filter);
}

// Squares over squares facing the camera; the module's resolution hook
// (asked once for every fragment a pixel's list resolves) records where
// lists were resolved.
std::set<std::pair<int, int>> g_resolved;
KtInt32 Resolving() {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  g_resolved.insert({g->xp, g->yp});
  return 0;
}

class RunTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "unlit", {0x8030300u}, {}, advanced_test::Unlit), 0u);
    PixelGrid(kGrid);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SYSTEM_STORED_POINTER, reinterpret_cast<void *>(&Resolving)), 0u);
    g_resolved.clear();
  }
  void TearDown() override {
    KiCallBackSet(KI_CALL_BACK_SYSTEM_STORED_POINTER, nullptr);
    SceneTest::TearDown();
  }
  void Square(float a, float b, float z, std::array<float, 3> colour) {
    scanline_test::Mesh m;
    m.points = {{a, a, z}, {b, a, z}, {b, b, z}, {a, b, z}};
    m.Face({0, 1, 2, 3});
    ASSERT_NE(advanced_test::AddUnlit(list_, m, Material("unlit", colour), colour), nullptr);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  // Pixels wholly inside [9, 23) on both axes that had a list resolved.
  size_t ResolvedInside() const {
    return size_t(std::count_if(g_resolved.begin(), g_resolved.end(), [](const std::pair<int, int> &p) {
      return p.first >= 9 && p.first < 23 && p.second >= 9 && p.second < 23;
    }));
  }
};

// Where a whole-pixel run lies over another polygon's wholly behind it at
// both ends, or over an opaque duplicate, the front (the earlier made of
// duplicates) shades the run alone and no pixel list is resolved.
TEST_F(RunTest, RunsOverHiddenOrDuplicatePolygonsAreShadedByOneSpan) {
  const std::array<float, 3> red = {0.8f, 0.1f, 0.1f}, blue = {0.1f, 0.2f, 0.9f};
  struct {
    const char *what;
    float back_z;
    float back_a, back_b;
  } cases[] = {{"a larger square behind", 10, 4.5f, 27.5f}, {"a duplicate made after", 0, 8.5f, 23.5f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ClearScene();
    g_resolved.clear();
    Square(8.5f, 23.5f, 0, red);
    Square(c.back_a, c.back_b, c.back_z, blue);
    ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
    EXPECT_FALSE(g_resolved.empty()) << "edge pixels resolve their lists";
    EXPECT_EQ(ResolvedInside(), 0u);
    for (int k = 9; k < 23; ++k)
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(Pixel(k, 16)[size_t(i)], red[size_t(i)], 1.5f / 255) << k;
    if (c.back_a < 8) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(Pixel(6, 16)[size_t(i)], blue[size_t(i)], 1.5f / 255);
    }
  }
}

// Overlapping triangles in one plane: every shared sample is settled
// between coplanar polygons, so a tie decided by record addresses would
// change the picture with each process's address layout.
class CoplanarSceneTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "unlit", {0x8030300u}, {}, advanced_test::Unlit), 0u);
    PixelGrid(kGrid);
    std::mt19937 random(82);
    std::uniform_real_distribution<float> at(0, kGrid), level(0, 1);
    for (int k = 0; k < 24; ++k) {
      scanline_test::Mesh m;
      for (int i = 0; i < 3; ++i) m.points.push_back({at(random), at(random), 0});
      m.Face({0, 1, 2});
      const std::array<float, 3> colour = {level(random), level(random), level(random)};
      ASSERT_NE(advanced_test::AddUnlit(list_, m, Material("unlit", colour), colour, 0), nullptr);
    }
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  std::string Render() {
    EXPECT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
    return std::string(static_cast<const char *>(image_->Data), size_t(image_->Height) * image_->RowOffset);
  }
};

// Run again as a child process (the picture's file named in the
// environment), the test renders and writes the bytes there.
constexpr const char *kPictureOut = "VELUM_TEST_ADVANCED_PICTURE";

TEST_F(CoplanarSceneTest, TwoProcessesRenderTheSameBytes) {
  if (const char *out = std::getenv(kPictureOut)) {
    std::ofstream(out, std::ios::binary) << Render();
    return;
  }
  const std::string here = Render();
  velum_test::ScratchFolder folder;
  for (int k = 0; k < 2; ++k) {
    const std::string path = folder / ("picture" + std::to_string(k));
    const std::string command = std::string(kPictureOut) + "='" + path + "' /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=CoplanarSceneTest.TwoProcessesRenderTheSameBytes >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    const std::string there((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(there.size(), here.size()) << "process " << k;
    EXPECT_TRUE(there == here) << "process " << k << " rendered other bytes";
  }
  std::set<std::string> colours;
  for (size_t i = 0; i + 3 <= here.size(); i += 3) colours.insert(here.substr(i, 3));
  EXPECT_GT(colours.size(), 24u) << "the triangles and their blended borders";
}

// Tilted, overlapping, partly transparent triangles: many fragments a
// pixel, composed, interpenetrating and merged. The digest is the picture
// the renderer drew before its fragment storage changed (FNV-1a, 64 bits,
// over the image's rows), so a faster storage that draws other bytes fails.
std::map<KtPrim, float> g_transmission;
KtStatus Glass(KtShaderPrototype p, void *globals, KtShaderData *d, void *c) {
  advanced_test::Unlit(p, globals, d, c);
  auto *g = static_cast<KtShaderGlobals *>(globals);
  auto primitive = reinterpret_cast<KtPrim (*)()>(KiCallBackGet(KI_CALL_BACK_ADVANCED_PIXEL_PRIMITIVE));
  const auto found = g_transmission.find(primitive ? primitive() : static_cast<KtPrim>(g->prim));
  const float t = found == g_transmission.end() ? 0.0f : found->second;
  for (int i = 0; i < 3; ++i) g->To[i] = t, g->Co[i] *= 1 - t;
  return 0;
}

class TransparentPileTest : public scanline_test::SceneTest {
 protected:
  static constexpr int kSize = 48;
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "glass", {0x8030300u}, {}, Glass), 0u);
    PixelGrid(kSize);
    std::mt19937 random(185);
    std::uniform_real_distribution<float> at(-8, kSize + 8), depth(-0.8f, 0.8f), level(0, 1);
    for (int k = 0; k < 40; ++k) {
      scanline_test::Mesh m;
      for (int i = 0; i < 3; ++i) m.points.push_back({at(random), at(random), depth(random)});
      m.Face({0, 1, 2});
      const std::array<float, 3> colour = {level(random), level(random), level(random)};
      KtPrim prim = advanced_test::AddUnlit(list_, m, Material("glass", colour), colour, 0);
      ASSERT_NE(prim, nullptr);
      g_transmission[prim] = k % 4 == 3 ? 0.0f : 0.2f + 0.6f * level(random);
    }
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  uint64_t Digest() const {
    uint64_t h = 0xcbf29ce484222325u;
    const auto *rows = static_cast<const unsigned char *>(image_->Data);
    for (KtNat32 y = 0; y < KtNat32(image_->Height); ++y)
      for (KtNat32 i = 0; i < 3u * KtNat32(image_->Width); ++i)
        h = (h ^ rows[size_t(y) * image_->RowOffset + i]) * 0x100000001b3u;
    return h;
  }
};

TEST_F(TransparentPileTest, DrawsTheBytesOfTheListStorageBefore) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  std::set<std::array<unsigned char, 3>> colours;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const scanline_test::Rgb p = Pixel(x, y);
      colours.insert({static_cast<unsigned char>(p[0] * 255), static_cast<unsigned char>(p[1] * 255),
                      static_cast<unsigned char>(p[2] * 255)});
    }
  EXPECT_GT(colours.size(), 400u) << "blended layers, not a few flat colours";
  EXPECT_EQ(Digest(), 0xed5d4ce35a9d3a30u);
}


// A lit matte square on a fresh engine, rendered Full before anything
// else has run: the materials are brought up to date by the render
// itself. Without ambient, under a point light of colour L (no fall-off) a
// pixel is C kd L cos(theta), theta between the normal and the light at
// the point the pixel's centre ray meets.
class LitSquareTest : public scanline_test::SceneTest {
 protected:
  static constexpr int kSize = 64;
  static constexpr KtFloat kHalf = 3, kKd = 0.9f;
  static constexpr std::array<KtFloat, 3> kColour = {0.8f, 0.6f, 0.4f}, kLight = {1.0f, 0.9f, 0.7f};
  static constexpr KtFloat kLightAt[3] = {1, 2, 6};
  void SetUp() override {
    SceneTest::SetUp();
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(kSize, kSize, from, to);
    scanline_test::Mesh m;  // z = 0, facing the eye
    m.points = {{-kHalf, -kHalf, 0}, {kHalf, -kHalf, 0}, {kHalf, kHalf, 0}, {-kHalf, kHalf, 0}};
    m.Face({0, 1, 2, 3});
    KtMaterial mat = Material("matte", kColour);
    KtShader matte = KiMaterialGetShader(mat, KI_SHADER_CLASS_REFLECTANCE);
    ASSERT_NE(matte, nullptr);
    KtData c{};
    c.type = KI_TYPE_FLOAT;
    c.value.f32 = 0;
    ASSERT_EQ(KiShaderSetArg(matte, "ambient factor", &c), 0u);
    c.value.f32 = kKd;
    ASSERT_EQ(KiShaderSetArg(matte, "diffuse factor", &c), 0u);
    KtPrim prim = m.Make();
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, mat), 0u);
    KiMaterialDestroy(mat);
    list_ = KiPrimitiveReferenceCreate(prim);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light, nullptr);
    c = KtData{};
    c.type = KI_TYPE_POINT;
    std::memcpy(c.value.f, kLightAt, sizeof kLightAt);
    ASSERT_EQ(KiShaderSetArg(light, "location", &c), 0u);
    c.type = KI_TYPE_COLOUR;
    std::memcpy(c.value.f, kLight.data(), sizeof kLight);
    ASSERT_EQ(KiShaderSetArg(light, "colour", &c), 0u);
    ASSERT_EQ(KiLightListSet(KiShaderListCreate(1, &light)), 0u);
  }
  // The closed form at the centre of pixel (x, y), in bytes; false off the square.
  static bool Lambert(KtInt32 x, KtInt32 y, std::array<double, 3> *bytes) {
    const KtInt32 pixel[2] = {x, y};
    KtPoint o;
    KtVector d;
    if (KiViewProjectImageToWorld(pixel, o, d) || d[2] == 0) return false;
    const double t = -double(o[2]) / d[2];
    const double p[3] = {o[0] + t * d[0], o[1] + t * d[1], 0};
    if (std::fabs(p[0]) > kHalf - 0.1 || std::fabs(p[1]) > kHalf - 0.1) return false;
    const double l[3] = {kLightAt[0] - p[0], kLightAt[1] - p[1], kLightAt[2]};
    const double cosine = l[2] / std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
    for (size_t i = 0; i < 3; ++i) (*bytes)[i] = 255.0 * kColour[i] * kKd * kLight[i] * cosine;
    return true;
  }
};

TEST_F(LitSquareTest, TheFirstFullRenderFollowsLambert) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const KtInt32 pixels[][2] = {{32, 32}, {14, 14}, {50, 18}, {18, 47}, {48, 48}};
  for (const auto &p : pixels) {
    SCOPED_TRACE(testing::Message() << "pixel " << p[0] << "," << p[1]);
    std::array<double, 3> want{};
    ASSERT_TRUE(Lambert(p[0], p[1], &want));
    const scanline_test::Rgb got = Pixel(p[0], p[1]);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(255.0 * got[i], want[i], 1.0) << "channel " << i;
  }
}

// A finely faceted lit sphere: neighbouring facets merge at the edge pixels
// they share. An edge-on tolerance above every |n.d| keeps each fragment
// from merging, which must draw exactly the picture of merging switched
// off; at the default tolerance the merged picture is another.
class MergedSphereTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    Add(scanline_test::Sphere({0, 0, 0}, 1, 48, 96), "matte", {0.8f, 0.5f, 0.3f});
    Light({3, 4, 6}, false);
    const KtPoint from = {0, 0, 4}, to = {0, 0, 0};
    Camera(64, 64, from, to);
  }
  static void SetControl(KtNat32 id, KtFloat value) {
    KtData d{};
    d.type = KI_TYPE_FLOAT;
    d.value.f32 = value;
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  std::vector<scanline_test::Rgb> Render(KtFloat threshold, KtFloat edge_on) {
    SetControl(KI_CONTROL_ADVANCED_MERGE_THRESHOLD, threshold);
    SetControl(KI_CONTROL_ADVANCED_EDGE_ON, edge_on);
    EXPECT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
    SetControl(KI_CONTROL_ADVANCED_MERGE_THRESHOLD, 0.99f);
    SetControl(KI_CONTROL_ADVANCED_EDGE_ON, 0);
    return Picture();
  }
};

TEST_F(MergedSphereTest, EdgeOnFragmentsNeverMerge) {
  const std::vector<scanline_test::Rgb> merged = Render(0.99f, 0), none = Render(-1, 0), edge_on = Render(0.99f, 2);
  ASSERT_EQ(merged.size(), none.size());
  EXPECT_NE(merged, none) << "facets merged somewhere";
  EXPECT_TRUE(edge_on == none);
}

// A triangle leaning far back under a perspective camera. A pixel its
// edges cross is shaded where the edge enters it, the start of the edge's
// segment in that pixel, with the vertex interpolated perspective-correct:
// the world point shaded projects back onto the shading point, which lies
// on a projected edge and on the pixel's border (or is a corner of the
// triangle): the left end of the edge's part in the pixel. An interior sample, or an affine interpolation along
// the edge, misses by whole pixels.
struct EdgeProbePoint {
  KtInt32 xp, yp;
  KtFloat xs, ys;
  std::array<KtFloat, 3> world;
};
std::vector<EdgeProbePoint> g_edge_points;
KtStatus PointProbe(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  EdgeProbePoint s{g->xp, g->yp, kv_ar_get_float(g->xs), kv_ar_get_float(g->ys), {}};
  if (g->Pw) std::memcpy(s.world.data(), g->Pw, sizeof s.world);
  g_edge_points.push_back(s);
  g->Co[0] = g->Co[1] = g->Co[2] = 0.5f;
  g->To[0] = g->To[1] = g->To[2] = 0;
  g->alpha = 1;
  return 0;
}

class EdgePointTest : public scanline_test::SceneTest {
 protected:
  static constexpr int kSize = 48;
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "points", {0x8030300u}, {}, PointProbe), 0u);
    const KtPoint from = {0, 0, 4}, to = {0, 0, 0};
    Camera(kSize, kSize, from, to);
    scanline_test::Mesh m;
    m.points = {{-0.45f, -0.4f, 2.5f}, {0.5f, -0.3f, 2.2f}, {0.3f, 1.5f, -20}};
    m.Face({0, 1, 2});
    for (const auto &q : m.points) corners_.push_back(ToPixels(q.data()));
    KtPrim prim = m.Make();
    ASSERT_NE(prim, nullptr);
    ASSERT_EQ(KiPrimitiveSetSidedness(prim, 1), 0u);
    KtMaterial mat = Material("points", {1, 1, 1});
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, mat), 0u);
    KiMaterialDestroy(mat);
    list_ = KiPrimitiveReferenceCreate(prim);
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
    g_edge_points.clear();
  }
  static std::array<double, 2> ToPixels(const KtFloat *world) {
    KtHPoint s{};
    EXPECT_EQ(KiViewProjectWorldToScreen(world, s), 0u);
    return {double(s[0]) / s[3] * kSize, double(s[1]) / s[3] * kSize};
  }
  // Distance in pixels from (x, y) to the nearest projected edge.
  double ToEdges(double x, double y) const {
    double best = 1e9;
    for (size_t i = 0; i < 3; ++i) {
      const auto &a = corners_[i], &b = corners_[(i + 1) % 3];
      const double dx = b[0] - a[0], dy = b[1] - a[1];
      const double t = std::clamp(((x - a[0]) * dx + (y - a[1]) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(x - a[0] - t * dx, y - a[1] - t * dy));
    }
    return best;
  }
  std::vector<std::array<double, 2>> corners_;
};

TEST_F(EdgePointTest, APartialPixelIsShadedWhereItsEdgeEntersIt) {
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  int edge_points = 0;
  for (const EdgeProbePoint &s : g_edge_points) {
    if (s.xs == s.xp + 0.5f && s.ys == s.yp + 0.5f) continue;  // a whole pixel, at its centre
    ++edge_points;
    SCOPED_TRACE(testing::Message() << "pixel " << s.xp << "," << s.yp << " shaded at " << s.xs << "," << s.ys);
    EXPECT_LT(ToEdges(s.xs, s.ys), 0.02) << "on an edge of the triangle";
    const bool corner = std::any_of(corners_.begin(), corners_.end(), [&](const std::array<double, 2> &c) {
      return std::hypot(c[0] - s.xs, c[1] - s.ys) < 0.02;
    });
    const bool side = std::fabs(s.xs - s.xp) < 1.0 / 256 || std::fabs(s.ys - s.yp) < 1.0 / 256 ||
                      std::fabs(s.ys - s.yp - 1) < 1.0 / 256;
    EXPECT_TRUE(corner || side) << "where the edge enters the pixel";
    EXPECT_GE(s.xs, s.xp - 1e-4f);
    EXPECT_LE(s.xs, s.xp + 1 + 1e-4f);
    const std::array<double, 2> back = ToPixels(s.world.data());
    EXPECT_NEAR(back[0], s.xs, 0.02) << "the world point shaded";
    EXPECT_NEAR(back[1], s.ys, 0.02);
  }
  EXPECT_GT(edge_points, 60) << "the edge pixels of the triangle";
}

}  // namespace

#if VELUM_TEST_EGL
#include "render/scanline/gl_peer.h"

namespace {

class PeerImageTest : public scanline_test::SceneTest {
 protected:
  static constexpr int kSize = 64, kSuper = 8;
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "unlit", {0x8030300u}, {}, advanced_test::Unlit), 0u);
    PixelGrid(kSize);
  }
};

// Flat opaque triangles against llvmpipe drawing them 8 x 8 times finer,
// box-filtered to the same pixels: A-buffer coverage is 32 samples a pixel.
TEST_F(PeerImageTest, FlatTrianglesAgreeWithASupersampledPeer) {
  scanline_test::GlPeer gl(kSize * kSuper, kSize * kSuper);
  VELUM_REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gl.ok());
  std::mt19937 random(32);
  std::uniform_real_distribution<float> at(0, kSize), depth(-0.9f, 0.9f), level(0, 1);
  std::vector<scanline_test::ScreenTriangle> fine;
  for (int k = 0; k < 40; ++k) {
    scanline_test::ScreenTriangle t{};
    const std::array<float, 3> colour = {level(random), level(random), level(random)};
    t.z = depth(random);
    for (int i = 0; i < 3; ++i) t.x[i] = at(random), t.y[i] = at(random), t.colour[i] = colour;
    scanline_test::Mesh m;
    for (int i = 0; i < 3; ++i) m.points.push_back({t.x[i], t.y[i], t.z});
    m.Face({0, 1, 2});
    ASSERT_NE(advanced_test::AddUnlit(list_, m, Material("unlit", colour), colour), nullptr);
    for (int i = 0; i < 3; ++i) t.x[i] *= kSuper, t.y[i] *= kSuper;
    fine.push_back(t);
  }
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  const float clear[3] = {0, 0, 0};
  gl.Draw(fine, clear);
  const std::vector<unsigned char> theirs = gl.Read();
  double sum = 0, worst = 0;
  int wx = -1, wy = -1, wc = -1;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      for (int c = 0; c < 3; ++c) {
        double box = 0;
        for (int j = 0; j < kSuper; ++j)
          for (int i = 0; i < kSuper; ++i)
            box += theirs[(size_t(y * kSuper + j) * kSize * kSuper + size_t(x * kSuper + i)) * 3 + size_t(c)];
        const double d = std::fabs(box / (kSuper * kSuper * 255.0) - Pixel(x, y)[size_t(c)]);
        sum += d;
        if (d > worst) worst = d, wx = x, wy = y, wc = c;
      }
  const double mean = sum / (kSize * kSize * 3);
  EXPECT_LE(mean, 1.0 / 128) << gl.renderer();
  // Edge ends snap to eighths across and quarters down: a pixel crossed by
  // two nearly level edges can misplace up to 1/8 of its area for each.
  EXPECT_LE(worst, 3.0 / 16) << "at " << wx << "," << wy << " channel " << wc;
}

}  // namespace
#endif
