// NPR strokes of a faceted sphere at 1024 x 1024 (10^3, 10^4 and 10^5
// triangles): collection, stylisation and the stroke render of one
// all-in-one execute against the hidden-line execute alone on the same
// scene (target ratio at most 1.5) and against one A-buffer "Full" render
// of the scene (target at most 2). Prints the medians of five runs, the
// ratios and the growth from one size to the next.
//
//   velum_bench_npr_edges [rings]   (one sphere of rings x 2·rings quads instead)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ki/advanced_renderer_ids.h"
#include "ki/npr.h"
#include "ki/vector_ids.h"
#include "scanline_scene.h"

namespace {

// A sphere of about 4·rings² triangles, its faces turned outwards.
bool SphereScene(int rings) {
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
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture;
  if (!picture.ok) return 1;
  // A perspective view of the unit sphere in place of the pixel grid.
  KtView view = KiViewCreate();
  const KtPoint from = {0, 0.5f, 4}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  if (!view || KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0) ||
      KiViewSetResolution(view, scanline_bench::kSize, scanline_bench::kSize, 1.0) || KiViewSet(view))
    return 1;
  std::vector<int> sizes = {16, 50, 158};  // about 10^3, 10^4 and 10^5 triangles
  if (argc > 1) sizes.assign(1, std::atoi(argv[1]));
  double last = 0;
  for (int rings : sizes) {
    if (!SphereScene(rings)) return 1;
    const double n = 4.0 * rings * rings;
    KtStatus status = 0;
    const double ours = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_NPR_FULL); });
    const double lines = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_VECTOR); });
    const double full = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_ADVANCED_FULL); });
    if (status) {
      std::printf("npr.edges: a render failed with 0x%08x\n", unsigned(status));
      break;
    }
    std::printf("npr.edges %.0f triangles: strokes %.2f ms, hidden line %.2f ms (ratio %.2f, target <= 1.5), "
                "A-buffer Full %.2f ms (ratio %.2f, target <= 2)",
                n, 1e3 * ours, 1e3 * lines, ours / lines, 1e3 * full, ours / full);
    if (last > 0) std::printf(", growth %.2f over the last size", ours / last);
    std::printf("\n");
    last = ours;
  }
  KiViewSet(picture.view);
  KiViewDestroy(view);
  return 0;
}
