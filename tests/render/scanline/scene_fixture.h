// The scan-line renderer's tests: the whole engine, a camera, a scene of
// meshes with "plain"/"matte" materials and a point light, and an RGB
// image in memory that the in-memory driver fills.
#ifndef VELUM_TEST_SCANLINE_SCENE_FIXTURE_H
#define VELUM_TEST_SCANLINE_SCENE_FIXTURE_H

#include <array>
#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/scanline/scene_meshes.h"
#include "support/engine_fixture.h"

namespace scanline_test {


// Keeps one scene for each test, partly in its own fields and partly in the engine's current view,
// primitive list, lights and background. Camera or PixelGrid makes the view and the image that the
// driver writes to, Add, Light and Sky fill the scene, and after rendering Pixel and Picture read
// the image's bytes. Camera is meant for one call a test, as view_ and image_ hold one object
// each. TearDown detaches each object from the engine before destroying it.
class SceneTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    KtData mask{};
    mask.type = KI_TYPE_NAT32;
    mask.value.n32 = KI_SEVERITY_ERROR;
    KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask);
  }
  void TearDown() override {
    // Camera gave the image driver a bare pointer to image_, so another driver takes over before
    // the image is destroyed.
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    // The scene's lists are the caller's: give them back before closing.
    ClearScene();
    // Light and Sky are static and keep no handle, so the engine's current list and background are
    // asked for here.
    if (KtShaderRef lights = KiLightListGet()) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights, 1);
    }
    if (KtShader sky = KiBackgroundGet()) {
      KiBackgroundSet(nullptr);
      KiShaderDestroy(sky);
    }
    if (image_) KiImageDestroy(image_);
    if (view_) {
      KiViewSet(nullptr);
      KiViewDestroy(view_);
    }
    // Comes last, since the calls above still need the running engine.
    WholeEngineTest::TearDown();
  }

  // Empties the primitive list and destroys what it held.
  void ClearScene() {
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 1);
    // Lets Add start a new list within the same test, and makes a second call, as from TearDown,
    // harmless.
    list_ = nullptr;
  }
  // The caller owns the result. Checks are EXPECT because ASSERT can't be used in a function that
  // returns a value.
  static KtMaterial Material(const char *reflectance, Rgb colour) {
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    EXPECT_EQ(KiMaterialSetColour(m, colour.data()), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
    return m;
  }
  // Adds the mesh with its material to the scene's list.
  void Add(const Mesh &mesh, const char *reflectance, Rgb colour) {
    KtPrim prim = mesh.Make();
    ASSERT_NE(prim, nullptr);
    KtMaterial m = Material(reflectance, colour);
    ASSERT_EQ(KiPrimitiveSetMaterial(prim, m), 0u);
    // Gives up only the local handle; the primitive goes on using the material.
    KiMaterialDestroy(m);
    // The first append starts from null, so the returned head is stored and handed to the engine
    // again.
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(prim));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  // Installs a list of exactly one light, so a second call replaces the first instead of adding to
  // it.
  static void Light(Point at, bool shadows) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    ASSERT_NE(light, nullptr);
    KtData cell{};
    cell.type = KI_TYPE_POINT;
    cell.value.f[0] = at[0], cell.value.f[1] = at[1], cell.value.f[2] = at[2];
    ASSERT_EQ(KiShaderSetArg(light, "location", &cell), 0u);
    cell = KtData{};
    cell.type = KI_TYPE_BOOLEAN;
    cell.value.boolean = shadows ? KI_TRUE : KI_FALSE;
    ASSERT_EQ(KiShaderSetArg(light, "shadows", &cell), 0u);
    cell = KtData{};
    cell.type = KI_TYPE_INT32;
    cell.value.i32 = 0;
    ASSERT_EQ(KiShaderSetArg(light, "shadow resolution", &cell), 0u);
    ASSERT_EQ(KiLightListSet(KiShaderListCreate(1, &light)), 0u);
  }
  static void Sky(Rgb colour) {
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(sky, nullptr);
    KtData c{};
    c.type = KI_TYPE_COLOUR;
    c.value.f[0] = colour[0], c.value.f[1] = colour[1], c.value.f[2] = colour[2];
    ASSERT_EQ(KiShaderSetArg(sky, "colour", &c), 0u);
    ASSERT_EQ(KiBackgroundSet(sky), 0u);
  }
  void Camera(KtNat32 w, KtNat32 h, const KtPoint from, const KtPoint to, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
    view_ = KiViewCreate();
    ASSERT_NE(view_, nullptr);
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view_, from, to, up, projection, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(view_, w, h, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
    image_ = KiImageCreate();
    ASSERT_NE(image_, nullptr);
    image_->Width = w, image_->Height = h;
    // Three bytes a pixel, the layout Pixel relies on; size and depth must be set before the data
    // is allocated.
    ASSERT_EQ(KiImageSetDepth(image_, 24), 0u);
    ASSERT_EQ(KiImageAllocateData(image_), 0u);
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = image_;
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  }
  // A size x size view whose screen is the pixel grid: screen x = world x /
  // size, y = world y / size, depth = 0.5 + z / 64 (smaller z nearer).
  void PixelGrid(KtNat32 size) {
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(size, size, from, to, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
    KtMatrix m{};
    // The offset sits in m[14], so points are row vectors. With size 64, world x 16 gives 0.25, a
    // quarter across the screen; z from -32 to 32 gives depth 0 to 1.
    m[0] = 1.0 / size, m[5] = 1.0 / size, m[10] = 1.0 / 64, m[14] = 0.5, m[15] = 1;
    ASSERT_EQ(KiViewSetMatrices(view_, m, nullptr), 0u);
    ASSERT_EQ(KiViewSet(view_), 0u);
  }
  // Coordinates aren't checked and must lie inside the image. RowOffset counts bytes: x = 2 reads
  // bytes 6 to 8 of its row, and a byte of 51 becomes 0.2.
  Rgb Pixel(KtInt32 x, KtInt32 y) const {
    const auto *row = static_cast<const KtNat8 *>(image_->Data) + size_t(y) * image_->RowOffset;
    return Rgb{row[3 * x] / 255.0f, row[3 * x + 1] / 255.0f, row[3 * x + 2] / 255.0f};
  }
  // Row by row: in an image 4 wide, pixel (1, 2) is element 9.
  std::vector<Rgb> Picture() const {
    std::vector<Rgb> p;
    for (KtNat32 y = 0; y < image_->Height; ++y)
      for (KtNat32 x = 0; x < image_->Width; ++x) p.push_back(Pixel(KtInt32(x), KtInt32(y)));
    return p;
  }

  KtImage *image_ = nullptr;
  KtView view_ = nullptr;
  KtPrimRef list_ = nullptr;
};

}  // namespace scanline_test

#endif
