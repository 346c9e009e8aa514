// The scan-line benchmarks' shared scene: constant-colour triangles
// tiling a square picture (1024 x 1024 unless told) (two per cell of a square grid) as one
// two-sided mesh, a view whose screen is the pixel grid and an image in
// memory taking the rows, with the medians of five timed runs; and a
// faceted unit sphere under a chosen reflectance.
#ifndef VELUM_BENCH_SCANLINE_SCENE_H
#define VELUM_BENCH_SCANLINE_SCENE_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shading_material.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/view.h"

namespace scanline_bench {
using Clock = std::chrono::steady_clock;
constexpr int kSize = 1024;

template <class F>
inline double median_seconds(F &&f) {
  return velum_bench::MedianSeconds(std::forward<F>(f), 5);
}

// Two triangles per cell of a k x k grid over the picture, nine floats each.
inline std::vector<float> Tiling(int k, int size = kSize) {
  std::vector<float> xyz;
  const float cell = float(size) / k;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      const float x0 = i * cell, x1 = (i + 1) * cell, y0 = j * cell, y1 = (j + 1) * cell;
      const float tri[18] = {x0, y0, 0, x0, y1, 0, x1, y1, 0, x0, y0, 0, x1, y1, 0, x1, y0, 0};
      xyz.insert(xyz.end(), tri, tri + 18);
    }
  return xyz;
}

// A unit sphere of about 4·rings² triangles, its faces turned outwards,
// grey under the reflectance, the only primitive of the scene.
inline bool SphereScene(int rings, const char *reflectance = "matte") {
  const int segments = 2 * rings;
  const double pi = std::acos(-1.0);
  std::vector<float> xyz;
  std::vector<KtNat32> sizes, index;
  for (int j = 0; j <= rings; ++j)
    for (int i = 0; i <= segments; ++i) {
      const double a = pi * j / rings, b = 2 * pi * i / segments;
      xyz.insert(xyz.end(), {float(std::sin(a) * std::cos(b)), float(std::cos(a)), float(-std::sin(a) * std::sin(b))});
    }
  const KtNat32 w = KtNat32(segments + 1);
  for (int j = 0; j < rings; ++j)
    for (int i = 0; i < segments; ++i) {
      const KtNat32 a = KtNat32(j) * w + KtNat32(i), b = a + 1, d = a + w, e = d + 1;
      sizes.insert(sizes.end(), {3, 3});
      index.insert(index.end(), {a, d, b, b, d, e});
    }
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = xyz.data();
  KtPrim prim = KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), index.data(), 1, ids, &cell);
  if (!prim) return false;
  KtMaterial m = KiMaterialCreate();
  const KtFloat grey[3] = {0.5f, 0.5f, 0.5f};
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetColour(m, grey);
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance);
  KiPrimitiveSetMaterial(prim, m);
  KiMaterialDestroy(m);
  KtPrimRef old = KiPrimitiveListGet();
  const bool ok = KiPrimitiveListSet(KiPrimitiveReferenceCreate(prim)) == 0;
  if (old) KiPrimitiveReferenceDestroy(old, 1);
  return ok;
}


// The triangles as one two-sided mesh, the only primitive of the scene.
inline bool EngineScene(const std::vector<float> &xyz) {
  const KtNat32 corners = KtNat32(xyz.size() / 3), faces = corners / 3;
  std::vector<KtNat32> sizes(faces, 3), index(corners);
  for (KtNat32 i = 0; i < corners; ++i) index[i] = i;
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<float *>(xyz.data());
  KtPrim prim = KiPrimitiveCreateMesh(faces, nullptr, sizes.data(), index.data(), 1, ids, &cell);
  if (!prim || KiPrimitiveSetSidedness(prim, 1)) return false;
  KtMaterial m = KiMaterialCreate();
  const KtFloat grey[3] = {0.5f, 0.5f, 0.5f};
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetColour(m, grey);
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  KiPrimitiveSetMaterial(prim, m);
  KiMaterialDestroy(m);
  KtPrimRef old = KiPrimitiveListGet();
  const bool ok = KiPrimitiveListSet(KiPrimitiveReferenceCreate(prim)) == 0;
  if (old) KiPrimitiveReferenceDestroy(old, 1);
  return ok;
}


// The pixel-grid view and the image in memory; destroyed with the picture.
struct Picture {
  KtView view = nullptr;
  KtImage *image = nullptr;
  bool ok = false;
  explicit Picture(int size = kSize) {
    // The screen is the pixel grid; an image in memory takes the rows.
    view = KiViewCreate();
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 45.0);
    KiViewSetResolution(view, KtNat32(size), KtNat32(size), 1.0);
    KtMatrix m{};
    m[0] = 1.0 / size, m[5] = 1.0 / size, m[10] = 1.0 / 64, m[14] = 0.5, m[15] = 1;
    if (KiViewSetMatrices(view, m, nullptr) || KiViewSet(view)) return;
    image = KiImageCreate();
    image->Width = image->Height = KtNat32(size);
    KiImageSetDepth(image, 24);
    KiImageAllocateData(image);
    KiDriverSet(KiDriverFindFromName("kidrvimg"));
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = image;
    ok = KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell) == 0;
  }
  ~Picture() {
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    if (image) KiImageDestroy(image);
    if (view) KiViewDestroy(view);  // the default view is current again
  }
};

}  // namespace scanline_bench

#endif
