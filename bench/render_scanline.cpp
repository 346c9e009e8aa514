// The flat scan-line renderer against Mesa's llvmpipe (one thread,
// LP_NUM_THREADS=1) on the same constant-colour triangles at 1024 x 1024:
// 10^4, 10^5 and 10^6 triangles tiling the picture (two per cell of a
// square grid), drawn into an image in memory by the engine and into a
// pbuffer by OpenGL from client arrays. Prints, per size, the medians of
// five renders, the ratio (the engine's time over llvmpipe's; target at
// most 2) and the engine's time per triangle, whose spread across sizes
// should stay within 1.5x.
//
//   velum_bench_render_scanline [k]   (one k x k grid instead)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/material.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/standard_renderer.h"
#include "ki/view.h"
#include "render/scanline/gl_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSize = 1024;

template <class F>
double median_seconds(F &&f) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[2];
}

// Two triangles per cell of a k x k grid over the picture, nine floats each.
std::vector<float> Tiling(int k) {
  std::vector<float> xyz;
  const float cell = float(kSize) / k;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      const float x0 = i * cell, x1 = (i + 1) * cell, y0 = j * cell, y1 = (j + 1) * cell;
      const float tri[18] = {x0, y0, 0, x0, y1, 0, x1, y1, 0, x0, y0, 0, x1, y1, 0, x1, y0, 0};
      xyz.insert(xyz.end(), tri, tri + 18);
    }
  return xyz;
}

// The triangles as one two-sided mesh, the only primitive of the scene.
bool EngineScene(const std::vector<float> &xyz) {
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

}  // namespace

int main(int argc, char **argv) {
  setenv("LP_NUM_THREADS", "1", 1);  // before Mesa reads it
  scanline_test::GlPeer gl(kSize, kSize);
  if (!gl.ok()) {
    std::printf("render.scanline: no headless EGL context, no peer: skipped\n");
    return 0;
  }
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  // The screen is the pixel grid; an image in memory takes the rows.
  KtView view = KiViewCreate();
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 45.0);
  KiViewSetResolution(view, kSize, kSize, 1.0);
  KtMatrix m{};
  m[0] = 1.0 / kSize, m[5] = 1.0 / kSize, m[10] = 1.0 / 64, m[14] = 0.5, m[15] = 1;
  if (KiViewSetMatrices(view, m, nullptr) || KiViewSet(view)) return 1;
  KtImage *image = KiImageCreate();
  image->Width = image->Height = kSize;
  KiImageSetDepth(image, 24);
  KiImageAllocateData(image);
  KiDriverSet(KiDriverFindFromName("kidrvimg"));
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = image;
  KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);

  const float colour[3] = {0.5f, 0.5f, 0.5f}, clear[3] = {0, 0, 1};
  std::vector<double> per_triangle;
  std::vector<int> grids = {71, 224, 707};  // about 10^4, 10^5, 10^6 triangles
  if (argc > 1) grids.assign(1, std::atoi(argv[1]));  // one grid of k x k cells
  for (int k : grids) {
    const std::vector<float> xyz = Tiling(k);
    const double n = double(xyz.size() / 9);
    if (!EngineScene(xyz)) return 1;
    KtStatus status = 0;
    const double ours = median_seconds([&] { status |= KiExecute(KI_EXECUTE_STANDARD_RENDERER_FLAT); });
    if (status) {
      std::printf("render.scanline: the render failed with 0x%08x\n", unsigned(status));
      return 1;
    }
    const double theirs = median_seconds([&] { gl.DrawArrays(xyz, colour, clear); });
    per_triangle.push_back(ours / n);
    std::printf("render.scanline.flat %.0f triangles: velum %.2f ms, llvmpipe %.2f ms, ratio %.2f (target <= 2), %.1f ns a triangle\n",
                n, 1e3 * ours, 1e3 * theirs, ours / theirs, 1e9 * ours / n);
  }
  const auto [lo, hi] = std::minmax_element(per_triangle.begin(), per_triangle.end());
  std::printf("render.scanline.flat time per triangle across sizes: spread %.2f (target <= 1.5)\n", *hi / *lo);
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  KiViewDestroy(view);  // the default view is current again
  return 0;
}
