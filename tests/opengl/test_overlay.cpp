// The overlay module (142) against closed forms: its call-backs as the
// module's table says, a watermark blended alpha over a known frame, a
// stored frame's rows top first, the axes' three colours where the
// projection of their tips falls, and a frame that cannot be stored
// (its image refused) answering out of memory with the earlier frame kept.
#include <GL/gl.h>

#include <cmath>
#include <functional>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/opengl.h"
#include "ki/opengl_overlay.h"
#include "ki/overlay_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "opengl/gl_image_engine.h"
#include "support/allocation_failure.h"
#include "support/gl_support.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace {

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    KtDouble volume[6];
    engine_.StartFacingZ(kSize, 10, 2, volume);
  }
  void TearDown() override { engine_.Stop(); }
  // A frame begun and cleared to colour; the overlay is drawn and the
  // frame read back (bottom row first) before the image ends.
  std::vector<GLubyte> Frame(GLfloat r, GLfloat g, GLfloat b, const std::function<void()> &draw) {
    EXPECT_EQ(KiOpenGLImageBegin(), 0u);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
    std::vector<GLubyte> pixels(size_t(kSize) * kSize * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(KiOpenGLImageEnd(), 0u);
    return pixels;
  }
  static const GLubyte *At(const std::vector<GLubyte> &p, int x, int y) { return &p[(size_t(y) * kSize + x) * 4]; }

  static constexpr KtNat32 kSize = 256;
  velum_test::GLImageEngine engine_;
};

TEST_F(OverlayTest, TheCallBacksAreGetOnly) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_OVERLAY, 0), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OVERLAY_CREATE_WATERMARK), reinterpret_cast<void *>(&KvGLUtilCreateWatermark));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OVERLAY_RENDER_FOREGROUND), reinterpret_cast<void *>(&KvGLUtilRenderForeground));
  KtData entry{};
  ASSERT_EQ(KiEntryGLUtil(12, &entry), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(entry.value.func);
  ASSERT_NE(call_back, nullptr);
  KtData cell{};
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_OVERLAY_RENDER_FOREGROUND + 1, &cell), 0x20000012u);
  KtData other = kv_cell_function(reinterpret_cast<void *>(&KvGLUtilDestroyImage));
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_OVERLAY_CREATE_WATERMARK, &other), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OVERLAY_CREATE_WATERMARK), reinterpret_cast<void *>(&KvGLUtilCreateWatermark));
  KtData word{};
  ASSERT_EQ(KiEntryGLUtil(13, &word), 0u);
  EXPECT_EQ(word.value.n32, 0x8039303u);
  ASSERT_EQ(KiEntryGLUtil(6, &word), 0u);
  EXPECT_STREQ(word.value.str, "kiglutil");
  KtData execute{};
  ASSERT_EQ(KiEntryGLUtil(8, &execute), 0u);
  EXPECT_EQ(reinterpret_cast<KtExecuteFunc>(execute.value.func)(1), 256u);
}

// Each pixel under the watermark is alpha over the frame, alpha 127.
TEST_F(OverlayTest, AWatermarkBlendsAlphaOverTheFrame) {
  KtImage *mark = KiImageCreate();
  ASSERT_NE(mark, nullptr);
  mark->Width = 4, mark->Height = 2, mark->Depth = 24;
  ASSERT_EQ(KiImageAllocateData(mark), 0u);
  for (KtNat32 y = 0; y < 2; ++y)
    for (KtNat32 x = 0; x < 4; ++x) {
      auto *p = static_cast<GLubyte *>(mark->Data) + y * mark->RowOffset + 3 * x;
      p[0] = GLubyte(200 * y + 10 * x), p[1] = GLubyte(255 - 60 * x), p[2] = GLubyte(40 + 100 * y);
    }
  void *w = KvGLUtilCreateWatermark(mark, 3, 5, 2, 1, 0.5f);
  ASSERT_NE(w, nullptr);
  const auto frame = Frame(0.2f, 0.4f, 0.6f, [&] { EXPECT_EQ(KvGLUtilAnnotateWatermark(w), 0u); });
  const double a = 127 / 255.0, under[3] = {51, 102, 153};
  for (int c = 0; c < 2; ++c)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(testing::Message() << "tile " << c << " pixel " << i << "," << j);
        // the window's row j (from the bottom) shows the image's row 1 - j
        const auto *src = static_cast<const GLubyte *>(mark->Data) + (1 - j) * mark->RowOffset + 3 * i;
        const GLubyte *got = At(frame, 3 + 4 * c + i, 5 + j);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], src[k] * a + under[k] * (1 - a), 1.0) << k;
      }
  const GLubyte *outside = At(frame, 11, 5);
  EXPECT_NEAR(outside[0], 51, 1);
  EXPECT_NEAR(outside[2], 153, 1);
  EXPECT_EQ(KvGLUtilDestroyWatermark(w), 0u);
  void *none = KvGLUtilCreateWatermark(mark, 0, 0, 0, 3, 1.0f);  // no columns: nothing drawn
  const auto plain = Frame(0.2f, 0.4f, 0.6f, [&] { EXPECT_EQ(KvGLUtilAnnotateWatermark(none), 0u); });
  EXPECT_NEAR(At(plain, 0, 0)[0], 51, 1);
  EXPECT_EQ(KvGLUtilDestroyWatermark(none), 0u);
  EXPECT_EQ(KvGLUtilAnnotateWatermark(nullptr), 2u);
  EXPECT_EQ(KvGLUtilCreateWatermark(nullptr, 0, 0, 1, 1, 1.0f), nullptr);
  KiImageDestroy(mark);
}

// "top half red" over green comes back with its red rows first; a store
// whose image is refused answers out of memory and keeps the earlier one.
TEST_F(OverlayTest, AStoredFrameHoldsItsTopRowFirst) {
  VELUM_NEEDS_ALLOCATION_HOOK();
  auto *holder = static_cast<KtGLUtilImage *>(KvGLUtilCreateImage());
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->image, nullptr);
  Frame(0, 1, 0, [&] {
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, kSize / 2, kSize, kSize / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(KvGLUtilStoreImage(holder), 0u);
  });
  KtImage *stored = holder->image;
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->Width, kSize);
  ASSERT_EQ(stored->Height, kSize);
  for (KtNat32 y : {0u, kSize / 2 - 1, kSize / 2, kSize - 1}) {
    const auto *row = static_cast<const GLubyte *>(stored->Data) + size_t(y) * stored->RowOffset;
    const bool top = y < kSize / 2;
    EXPECT_EQ(row[0], top ? 255 : 0) << y;
    EXPECT_EQ(row[1], top ? 0 : 255) << y;
  }
  Frame(0, 0, 1, [&] {
    velum_test::AllocationSweepRun run(1);
    EXPECT_EQ(run.Armed([&] { return KvGLUtilStoreImage(holder); }), 0x20000006u);
    EXPECT_TRUE(run.refused());
  });
  EXPECT_EQ(holder->image, stored) << "the frame stored before stays";
  EXPECT_EQ(KvGLUtilStoreImage(nullptr), 2u);
  EXPECT_EQ(KvGLUtilDestroyImage(holder), 0u);
}

// Looking down -z with y up, the tips' projection through gluLookAt and
// the (-1.1, 1.1) square of the corner: x to the right, y up, z at the
// centre (towards the viewer).
TEST_F(OverlayTest, TheAxesShowTheirColoursWhereTheirTipsProject) {
  void *axes = KvGLUtilAnnotationCreate(KI_GLUTIL_ANNOTATION_AXES);
  ASSERT_NE(axes, nullptr);
  const auto frame = Frame(0, 0, 0, [&] { EXPECT_EQ(KvGLUtilAnnotationRender(axes), 0u); });
  const int side = kSize / 8;
  const auto pixel = [&](double wx, double wy) {  // a world point of the corner square
    return At(frame, int((wx + 1.1) / 2.2 * side), int((wy + 1.1) / 2.2 * side));
  };
  const struct {
    double x, y;
    int channel;
  } tips[] = {{0.6, 0.0, 0}, {0.0, 0.6, 1}, {0.0, 0.0, 2}};
  for (const auto &t : tips) {
    SCOPED_TRACE(t.channel);
    const GLubyte *p = pixel(t.x, t.y);
    for (int k = 0; k < 3; ++k)
      if (k == t.channel) EXPECT_GT(p[k], 100);
      else EXPECT_LT(p[k], 60);
  }
  EXPECT_EQ(At(frame, side + 1, side + 1)[0], 0) << "outside the corner square";
  EXPECT_EQ(KvGLUtilAnnotationDestroy(axes), 0u);
  EXPECT_EQ(KvGLUtilAnnotationRender(nullptr), 0x20000012u);
  EXPECT_EQ(KvGLUtilAnnotationDestroy(nullptr), 0x20000012u);
}

// A bounds box collapsed to the origin and an invisible light draw nothing.
TEST_F(OverlayTest, EmptyGizmosDrawNothing) {
  void *bounds = KvGLUtilAnnotationCreate(KI_GLUTIL_ANNOTATION_BOUNDS);
  void *light = KvGLUtilAnnotationCreate(KI_GLUTIL_ANNOTATION_LIGHT);
  ASSERT_NE(bounds, nullptr);
  ASSERT_NE(light, nullptr);
  const auto frame = Frame(0, 0, 0, [&] {
    EXPECT_EQ(KvGLUtilAnnotationRender(bounds), 0u);
    EXPECT_EQ(KvGLUtilAnnotationRender(light), 0u);
  });
  for (size_t i = 0; i < frame.size(); i += 4) ASSERT_EQ(frame[i] | frame[i + 1] | frame[i + 2], 0) << i / 4;
  EXPECT_EQ(KvGLUtilAnnotationDestroy(bounds), 0u);
  EXPECT_EQ(KvGLUtilAnnotationDestroy(light), 0u);
}


// A 300 x 200 red foreground whose 8-bit mask is 0 on its left half and
// 255 on its right: over a blue frame the left half stays blue and the
// right half turns red. GLU scales it to 512 x 256 in the current GL
// context, so without one no foreground is made.
TEST_F(OverlayTest, AForegroundShowsTheFrameWhereItsMaskIsZero) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_FOREGROUND, "overlay test foreground", {0x08030300},
                                          {{"image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
                                           {"file name", kv_cell_string("")},
                                           {"mask image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
                                           {"mask file name", kv_cell_string("")},
                                           {"image brightness", kv_cell_float(1)},
                                           {"coverage", kv_cell_float(1)}}),
            0u);
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "overlay test foreground");
  ASSERT_NE(shader, nullptr);
  const auto image = [](KtNat32 depth, const std::function<void(KtNat32, GLubyte *)> &fill) {
    KtImage *i = KiImageCreate();
    i->Width = 300, i->Height = 200, i->Depth = depth;
    EXPECT_EQ(KiImageAllocateData(i), 0u);
    for (KtNat32 y = 0; y < i->Height; ++y)
      for (KtNat32 x = 0; x < i->Width; ++x) fill(x, static_cast<GLubyte *>(i->Data) + y * i->RowOffset + x * depth / 8);
    return i;
  };
  KtImage *red = image(24, [](KtNat32, GLubyte *p) { p[0] = 255, p[1] = 0, p[2] = 0; });
  KtImage *mask = image(8, [](KtNat32 x, GLubyte *p) { p[0] = x < 150 ? 0 : 255; });
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, red);
  ASSERT_EQ(KiShaderSetArg(shader, "image", &cell), 0u);
  cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, mask);
  ASSERT_EQ(KiShaderSetArg(shader, "mask image", &cell), 0u);
  EXPECT_EQ(KvGLUtilCreateForeground(shader), nullptr) << "no GL context to scale in";
  void *fg = nullptr;
  Frame(0, 0, 0, [&] { fg = KvGLUtilCreateForeground(shader); });
  ASSERT_NE(fg, nullptr);
  const auto frame = Frame(0, 0, 1, [&] { EXPECT_EQ(KvGLUtilRenderForeground(fg), 0u); });
  for (int y : {kSize / 4, kSize / 2, 3 * kSize / 4}) {
    const GLubyte *left = At(frame, kSize / 4, y), *right = At(frame, 3 * kSize / 4, y);
    EXPECT_EQ(left[0], 0) << y;
    EXPECT_EQ(left[2], 255) << y;
    EXPECT_EQ(right[0], 255) << y;
    EXPECT_EQ(right[2], 0) << y;
  }
  EXPECT_EQ(KvGLUtilDestroyForeground(fg), 0u);
  EXPECT_EQ(KvGLUtilRenderForeground(nullptr), 0x20000012u);
  EXPECT_EQ(KvGLUtilCreateForeground(nullptr), nullptr);
  KiShaderDestroy(shader);
  KiImageDestroy(red);
  KiImageDestroy(mask);
}

}  // namespace
