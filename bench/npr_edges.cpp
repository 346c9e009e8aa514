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
    if (!scanline_bench::SphereScene(rings)) return 1;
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
