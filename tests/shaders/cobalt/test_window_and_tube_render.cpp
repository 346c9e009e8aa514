// The main job's scene (a red sphere, a mirror ball and a grey ground)
// lit through a window by an "area sky" light of a "CIE overcast" sky,
// and by a "line goniometric" tube over the sphere, ray traced over the
// real engine and written as PNG by the engine's file driver, held to
// pngcheck and read back by PIL (kept in VELUM_KEEP_PICTURES when set).
// Pinned where geometry decides it: the sky's patch of light falls on the
// ground under the window, and the sphere hides the tube above it from
// its foot (the tube's long soft shadow) while open ground sees it whole.
// And with 1, 2 and 8 render threads the picture is the unfarmed one byte
// for byte, each light's fixed part built once per render for all the
// threads' aliases and gone with the render.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/multi_thread_ids.h"
#include "ki/poly.h"
#include "shaders/cobalt/support/render_share.h"
#include "first_image_lights.h"
#include "traced_picture.h"
#include "ki/shading.h"
#include "system/kit/cells.h"
#include "support/sanitizers.h"

namespace window_tube_render_test {

using V = std::array<double, 3>;
using Rgb = cobalt_test::TracedPicture::Rgb;

class WindowAndTubeRenderTest : public cobalt_test::FirstImageLights {
 protected:
  static void SetUpTestSuite() { StartEngine("window and tube render test"); }
  KtShader Make(const char *name, std::initializer_list<std::pair<const char *, KtData>> args) {
    return FirstImageLights::Make(KI_SHADER_CLASS_LIGHT, name, args);
  }
  // The window: a 2 x 2 opening 4 above the ground, left of the sphere,
  // facing down; it is no geometry of the scene, so it hides nothing.
  KtShader WindowLight() {
    KtFloat v[4][3] = {{-3.5f, 4, 0.5f}, {-1.5f, 4, 0.5f}, {-1.5f, 4, 2.5f}, {-3.5f, 4, 2.5f}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v);
    prims_.push_back(KiPrimitiveCreatePolygon(4, 1, &id, &cell));
    KtShader sky = Make("sky", {{"type", kv_cell_enum(1)},
                                {"north", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1)},
                                {"up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0)},
                                {"intensity", kv_cell_float(300)},
                                {"intensity units", kv_cell_enum(7)}});
    KtShader area = Make("area", {{"primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, prims_.back())},
                                  {"shadows", kv_cell_boolean(1)},
                                  {"shadow type", kv_cell_enum(2)}});
    return Make("area sky", {{"area shader", kv_cell_pointer(KI_TYPE_SHADER, area)},
                             {"sky shader", kv_cell_pointer(KI_TYPE_SHADER, sky)}});
  }
  // The tube: a line 4 long, 3 above the ground, straight over the sphere.
  KtShader TubeLight() {
    KtFloat v[2][3] = {{-2, 3, 0}, {2, 3, 0}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v);
    prims_.push_back(KiPrimitiveCreatePolyLine(2, 1, &id, &cell));
    return Make("line goniometric", {{"primitive", kv_cell_pointer(KI_TYPE_GENERIC_PTR, prims_.back())},
                                     {"min lod", kv_cell_float(0.5f)},
                                     {"max lod", kv_cell_float(1.5f)}});
  }
  void Render(const char *name) { picture_.Render(name); }
  std::optional<Rgb> AtWorld(V p) const { return picture_.AtWorld(p); }
  static int Sum(const Rgb &c) { return cobalt_test::TracedPicture::Sum(c); }

  cobalt_test::TracedPicture picture_{kWidth, kHeight};
};

TEST_F(WindowAndTubeRenderTest, TheSkysPatchOfLightFallsUnderTheWindow) {
  Light(WindowLight());
  Render("window_");
  const auto under = AtWorld({-2.5, 0, 1.5}), far = AtWorld({2.5, 0, 2.5});
  ASSERT_TRUE(under && far);
  EXPECT_GT(Sum(*under), 30) << "the ground under the window is lit";
  EXPECT_GT(Sum(*under), 2 * Sum(*far)) << "and more than ground far from it";
}

TEST_F(WindowAndTubeRenderTest, TheSphereHidesTheTubeFromItsFoot) {
  Light(TubeLight());
  Render("tube_");
  const auto foot = AtWorld({0, 0, 1.05}), open = AtWorld({-3, 0, 2.5});
  ASSERT_TRUE(foot && open);
  EXPECT_GT(Sum(*open), 30) << "open ground sees the whole tube";
  EXPECT_LT(Sum(*foot), Sum(*open) / 2) << "the sphere hides most of the tube from its foot";
}

// Both at once, the picture of the pair: each lights its own part.
TEST_F(WindowAndTubeRenderTest, WindowAndTubeTogether) {
  Light(WindowLight(), TubeLight());
  Render("window_and_tube_");
  const auto under = AtWorld({-2.5, 0, 1.5}), open = AtWorld({2.5, 0, 2.5}), foot = AtWorld({0, 0, 1.05});
  ASSERT_TRUE(under && open && foot);
  EXPECT_GT(Sum(*under), Sum(*open)) << "the window adds its patch";
  EXPECT_LT(Sum(*foot), Sum(*open)) << "the tube's shadow stays";
}

// The render's threads read one emitter, one sky part and one tube for
// all their aliases: a second build on any thread count, or a part left
// after the render, is a fault; and whatever each thread's trees saw
// before, every pixel is the unfarmed picture's (no jitter).
TEST_F(WindowAndTubeRenderTest, EveryWorkerCountSharesOneBuildAndDrawsTheUnfarmedPicture) {
  Light(WindowLight(), TubeLight());
  KtData threads = kv_cell_int32(0);
  std::vector<int> alone;
  constexpr KvCoShareKind kKinds[] = {KvCoShareKind::area, KvCoShareKind::sky, KvCoShareKind::line};
  for (const KtInt32 n : {0, 1, 2, 8}) {
    SCOPED_TRACE(n);
    threads.value.i32 = n;
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
    KtNat32 before[3];
    for (int k = 0; k < 3; ++k) before[k] = kv_co_share_builds(kKinds[k]);
    Render("window_and_tube_threads_");
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(kv_co_share_builds(kKinds[k]) - before[k], 1u) << "kind " << k << ": one build per render";
      EXPECT_EQ(kv_co_share_alive(kKinds[k]), 0u) << "kind " << k << ": gone with the render";
    }
    const std::vector<int> &rgb = picture_.rgb();
    if (n == 0) {
      alone = rgb;
      continue;
    }
    ASSERT_EQ(rgb.size(), alone.size());
    size_t differ = 0;
    for (size_t i = 0; i < rgb.size(); ++i) differ += rgb[i] != alone[i];
    EXPECT_EQ(differ, 0u) << n << " workers";
  }
  threads.value.i32 = -1;
  KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads);
}

}  // namespace window_tube_render_test
