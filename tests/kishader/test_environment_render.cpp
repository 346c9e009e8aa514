// Cube maps rendered from the scene by the A-buffer renderer: from inside
// a room whose six walls are each four unlit quarters of their own colour,
// every lookup towards a quarter's middle shows that quarter, so each face
// is the right wall and turned the way the lookups read it; the faces'
// side is the resolution rounded up to a power of two; the fixed cube's
// box is twice the farthest clipping; the view, the renderers' output and
// the globals come back; and a render already under way is not entered.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/shading_environment.h"
#include "ki/standard_renderer_ids.h"
#include "ki/view.h"
#include "render/advanced/unlit_probe.h"
#include "render/scanline/scene_fixture.h"
#include "support/shader_prototypes.h"
#include "support/sanitizers.h"

namespace {

constexpr KtFloat kHalf = 4;  // the room: [-4, 4] on each axis
using RenderRgb = std::array<float, 3>;

// The colour of quarter q (0..3) of wall f (+x, -x, +y, -y, +z, -z).
RenderRgb QuarterColour(int f, int q) { return {0.1f + 0.15f * KtFloat(f), 0.2f + 0.2f * KtFloat(q), 0.9f - 0.1f * KtFloat(f)}; }

// Wall f's axis and its two in-plane axes; quarter q lies at signs
// (a, b) = (q & 1 ? + : -, q & 2 ? + : -) along them.
void WallAxes(int f, int *axis, int *a, int *b) {
  *axis = f / 2;
  *a = (*axis + 1) % 3, *b = (*axis + 2) % 3;
}

KtEnvironment g_nested = reinterpret_cast<KtEnvironment>(1);
int g_nested_calls = 0;

// An unlit surface that also tries a cube render of its own while shaded.
KtStatus Nesting(KtShaderPrototype p, void *globals, KtShaderData *d, void *u) {
  if (g_nested_calls++ == 0) {
    const KtFloat at[3] = {0, 0, 0};
    g_nested = KiEnvironmentRenderInfiniteCube(2, at);
  }
  return advanced_test::Unlit(p, globals, d, u);
}

class CubeRenderTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "unlit", {0x8030300u}, {}, advanced_test::Unlit),
              0u);
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "nesting", {0x8030300u}, {}, Nesting), 0u);
    const KtPoint from = {0.5f, 0, 0}, to = {1, 0, 0};
    Camera(24, 16, from, to);
    for (int f = 0; f < 6; ++f)
      for (int q = 0; q < 4; ++q) {
        int axis, a, b;
        WallAxes(f, &axis, &a, &b);
        scanline_test::Mesh m;
        const KtFloat side = f & 1 ? -kHalf : kHalf;
        const KtFloat a0 = q & 1 ? 0 : -kHalf, b0 = q & 2 ? 0 : -kHalf;
        for (int k = 0; k < 4; ++k) {
          scanline_test::Point p{};
          p[size_t(axis)] = side;
          p[size_t(a)] = a0 + (k == 1 || k == 2 ? kHalf : 0);
          p[size_t(b)] = b0 + (k >= 2 ? kHalf : 0);
          m.points.push_back(p);
        }
        m.Face({0, 1, 2, 3});
        const RenderRgb colour = QuarterColour(f, q);
        ASSERT_NE(advanced_test::AddUnlit(list_, m, Material("unlit", colour), colour), nullptr);
      }
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  void TearDown() override {
    advanced_test::g_colours.clear();
    SceneTest::TearDown();
  }
  // Looks towards the middle of every quarter of every wall.
  static void ExpectQuarters(KtEnvironment cube, const KtFloat *from) {
    for (int f = 0; f < 6; ++f)
      for (int q = 0; q < 4; ++q) {
        int axis, a, b;
        WallAxes(f, &axis, &a, &b);
        KtFloat d[3] = {};
        d[axis] = f & 1 ? -1.0f : 1.0f;
        d[a] = q & 1 ? 0.5f : -0.5f;
        d[b] = q & 2 ? 0.5f : -0.5f;
        KtFloat colour[3] = {-1, -1, -1};
        KiEnvironmentSample(colour, cube, from, d, 0.0);
        const RenderRgb expected = QuarterColour(f, q);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(colour[k], expected[size_t(k)], 1.5f / 255) << "wall " << f << " quarter " << q << " channel " << k;
      }
  }
};

TEST_F(CubeRenderTest, EachFaceShowsItsWallTurnedAsLookupsReadIt) {
  const KtFloat centre[3] = {0, 0, 0};
  KtData format{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &format), 0u);
  KtEnvironment cube = KiEnvironmentRenderInfiniteCube(30, centre);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(KvEnvironmentMapGetType(cube), KI_ENVIRONMENT_TYPE_CUBE);
  EXPECT_EQ(KvEnvironmentMapGetKind(cube), 1) << "infinite";
  KtInt32 w = 0, h = 0;
  ASSERT_EQ(KvEnvironmentResolutionGet(cube, &w, &h), 0u);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  ExpectQuarters(cube, centre);

  // What the render borrowed is back.
  KtNat32 rw = 0, rh = 0;
  KtDouble aspect = 0;
  ASSERT_EQ(KiViewGetResolution(nullptr, &rw, &rh, &aspect), 0u);
  EXPECT_EQ(rw, 24u);
  EXPECT_EQ(rh, 16u);
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SCAN_LINE_OUTPUT, &after), 0u);
  EXPECT_EQ(after.value.n32, format.value.n32);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), nullptr);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  EXPECT_NE(Pixel(12, 8)[0], 0.0f) << "the camera's own render reaches its image again";

  // The picture to look at: the cube as a vertical cross.
  const std::string picture = ::testing::TempDir() + "velum_room_cube.png";
  if (KiDriverFindFromName("kidrvpng") && KiEnvironmentSave(cube, picture.c_str()) == 0u)
    std::printf("the room's cube map: %s\n", picture.c_str());
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
}

// The fixed cube sits in the box of twice the farthest clipping distance
// that the six views clipped to the scene used, and is looked up from
// points inside it along the walls they see.
TEST_F(CubeRenderTest, TheFixedCubesBoxIsTwiceTheFarthestClipping) {
  const KtFloat at[3] = {0.5f, -0.25f, 1};
  KtEnvironment cube = KiEnvironmentRenderCube(16, at);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(KvEnvironmentMapGetKind(cube), 0) << "fixed";
  KtFloat centre[3];
  ASSERT_EQ(KvEnvironmentMapGetCentre(cube, centre), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(centre[k], at[k]);
  // The six views again, on a copy of the camera.
  KtView copy = KiViewCopy(nullptr);
  ASSERT_NE(copy, nullptr);
  const KtFloat axes[6][2][3] = {{{1, 0, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}}, {{0, 1, 0}, {0, 0, 1}},
                                 {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {-1, 0, 0}}, {{0, 0, -1}, {1, 0, 0}}};
  KtDouble farthest = 0;
  for (const auto &face : axes) {
    const KtPoint target = {at[0] + face[0][0], at[1] + face[0][1], at[2] + face[0][2]};
    ASSERT_EQ(KiViewSetPinhole(copy, at, target, face[1], KI_VIEW_PROJECTION_PERSPECTIVE, 90.0), 0u);
    ASSERT_EQ(KiViewAutoClipping(copy), 0u);
    KtDouble near_distance = 0, far_distance = 0;
    ASSERT_EQ(KiViewGetClipping(copy, &near_distance, &far_distance), 0u);
    farthest = std::max(farthest, far_distance);
  }
  KiViewDestroy(copy);
  EXPECT_GT(farthest, 0.0);
  EXPECT_DOUBLE_EQ(KvEnvironmentMapGetSize(cube), 2 * farthest);
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
}

TEST_F(CubeRenderTest, FacesAreAPowerOfTwoAtLeastTheResolution) {
  const KtFloat centre[3] = {0, 0, 0};
  for (const auto &[asked, side] : std::vector<std::pair<KtInt32, KtInt32>>{{1, 1}, {-5, 1}, {2, 2}, {3, 4}, VELUM_TEST_ASAN || VELUM_TEST_TSAN ? std::pair{33, 64} : std::pair{300, 512}}) {
    KtEnvironment cube = KiEnvironmentRenderInfiniteCube(asked, centre);
    ASSERT_NE(cube, nullptr) << asked;
    KtInt32 w = 0, h = 0;
    ASSERT_EQ(KvEnvironmentResolutionGet(cube, &w, &h), 0u);
    EXPECT_EQ(w, side) << asked;
    EXPECT_EQ(h, side) << asked;
    if (side >= 32) ExpectQuarters(cube, centre);  // a lookup blends texels up to one and a half from its place
    EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
  }
  EXPECT_EQ(KiEnvironmentRenderInfiniteCube(4, nullptr), nullptr) << "no point";
}

// A shader asking for a cube render while the camera's image renders gets
// none: the renderer and the view are that render's.
TEST_F(CubeRenderTest, ARenderUnderWayIsNotEntered) {
  ClearScene();
  scanline_test::Mesh m;
  m.points = {{2, -1, -1}, {2, 1, -1}, {2, 1, 1}, {2, -1, 1}};
  m.Face({0, 1, 2, 3});
  ASSERT_NE(advanced_test::AddUnlit(list_, m, Material("nesting", {1, 0, 0}), {1, 0, 0}), nullptr);
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  g_nested_calls = 0;
  g_nested = reinterpret_cast<KtEnvironment>(1);
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  ASSERT_GT(g_nested_calls, 0);
  EXPECT_EQ(g_nested, nullptr);
  EXPECT_NEAR(Pixel(12, 8)[0], 1.0f, 1.5f / 255) << "the render went on";
}

}  // namespace
