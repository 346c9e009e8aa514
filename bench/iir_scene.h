// The incremental re-shader's benchmark scene: at 640 x 480, a large and a
// small matte sphere over a matte ground under one point light without
// shadows, a sky, an image in memory taking the rows and a current IIR
// object; the small sphere covers about a tenth of the picture.
#ifndef VELUM_BENCH_IIR_SCENE_H
#define VELUM_BENCH_IIR_SCENE_H

#include <cstdio>

#include "bench_support.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/driver_ids.h"
#include "ki/iir.h"
#include "ki/image.h"
#include "ki/incremental_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "render/scanline/scene_meshes.h"

namespace iir_bench {

constexpr KtNat32 kWidth = 640, kHeight = 480;

struct Scene {
  KtView view = nullptr;
  KtImage *image = nullptr;
  KtIIRObject *object = nullptr;
  KtPrimRef list = nullptr;
  KtShader light = nullptr;
  KtMaterial small = nullptr;  // the small sphere's
  bool ok = false;

  Scene() {
    add(scanline_test::Sphere({-0.6f, 1, 0}, 1, 48, 64), {0.8f, 0.3f, 0.2f});
    add(scanline_test::Sphere({1.6f, 0.6f, 1.2f}, 0.6f, 32, 48), {0.2f, 0.7f, 0.3f});
    add(scanline_test::Ground(4, 8), {0.5f, 0.6f, 0.7f});
    if (!list || KiPrimitiveListSet(list)) return;
    small = KiPrimitiveGetMaterial(list->next->next->primitive);  // the handle is the last node
    light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    KtData at{};
    at.type = KI_TYPE_POINT, at.value.f[0] = 2, at.value.f[1] = 5, at.value.f[2] = 4;
    KiShaderSetArg(light, "location", &at);
    KiLightListSet(KiShaderListCreate(1, &light));
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    KiBackgroundSet(sky);
    view = KiViewCreate();
    const KtPoint from = {0, 3, 8}, to = {0, 0.5f, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0);
    KiViewSetResolution(view, kWidth, kHeight, 1.0);
    if (KiViewSet(view)) return;
    image = KiImageCreate();
    image->Width = kWidth, image->Height = kHeight;
    KiImageSetDepth(image, 24);
    KiImageAllocateData(image);
    KiDriverSet(KiDriverFindFromName("kidrvimg"));
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR, cell.value.ptr = image;
    object = KiIIRObjectCreate();
    ok = KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell) == 0 && object && KiIIRObjectSet(object) == 0;
  }
  ~Scene() {
    KiIIRObjectSet(nullptr);
    if (object) KiIIRObjectDestroy(object);
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    KiPrimitiveListSet(nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 1);
    if (KtShaderRef lights = KiLightListGet()) KiLightListSet(nullptr), KiShaderReferenceDestroy(lights, 1);
    if (KtShader sky = KiBackgroundGet()) KiBackgroundSet(nullptr), KiShaderDestroy(sky);
    if (image) KiImageDestroy(image);
    if (view) KiViewSet(nullptr), KiViewDestroy(view);
  }
  void add(const scanline_test::Mesh &mesh, std::array<KtFloat, 3> colour) {
    KtPrim prim = mesh.Make();
    if (!prim) return;
    KtMaterial m = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
    KiMaterialSetColour(m, colour.data());
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
    KiPrimitiveSetMaterial(prim, m);
    KiMaterialDestroy(m);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prim));
  }
  // The pixels that show a primitive, from the picture against the sky's black.
  KtNat32 covered() const {
    KtNat32 n = 0;
    for (KtNat32 y = 0; y < kHeight; ++y) {
      const auto *row = static_cast<const KtNat8 *>(image->Data) + std::size_t(y) * image->RowOffset;
      for (KtNat32 x = 0; x < kWidth; ++x) n += row[3 * x] || row[3 * x + 1] || row[3 * x + 2];
    }
    return n;
  }
};

}  // namespace iir_bench

#endif
