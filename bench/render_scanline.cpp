// The flat scan-line renderer against Mesa's llvmpipe (one thread,
// LP_NUM_THREADS=1) on the same constant-colour triangles at 1024 x 1024:
// 10^4, 10^5 and 10^6 triangles tiling the picture (two per cell of a
// square grid), drawn into an image in memory by the engine and into a
// pbuffer by OpenGL from client arrays. Prints, per size, the medians of
// five renders, the ratio (the engine's time over llvmpipe's; target at
// most 2, at 10^6 triangles at most 1.5) and the engine's time per
// triangle, whose spread across sizes
// should stay within 1.5x, and the time's growth from one size to the
// next (at most 11 times per tenfold).
//
//   velum_bench_render_scanline [k]   (one k x k grid instead)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ki/standard_renderer.h"
#include "render/scanline/gl_peer.h"
#include "scanline_scene.h"

using scanline_bench::EngineScene;
using scanline_bench::median_seconds;
using scanline_bench::Tiling;

int main(int argc, char **argv) {
  setenv("LP_NUM_THREADS", "1", 1);  // before Mesa reads it
  scanline_test::GlPeer gl(scanline_bench::kSize, scanline_bench::kSize);
  if (!gl.ok()) {
    std::printf("render.scanline: no headless EGL context, no peer: skipped\n");
    return 0;
  }
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture;
  if (!picture.ok) return 1;

  const float colour[3] = {0.5f, 0.5f, 0.5f}, clear[3] = {0, 0, 1};
  std::vector<double> per_triangle, seconds;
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
    seconds.push_back(ours);
    std::printf("render.scanline.flat %.0f triangles: velum %.2f ms, llvmpipe %.2f ms, ratio %.2f (target <= %s), %.1f ns a "
                "triangle\n",
                n, 1e3 * ours, 1e3 * theirs, ours / theirs, n > 5e5 ? "1.5" : "2", 1e9 * ours / n);
  }
  const auto [lo, hi] = std::minmax_element(per_triangle.begin(), per_triangle.end());
  std::printf("render.scanline.flat time per triangle across sizes: spread %.2f (target <= 1.5)\n", *hi / *lo);
  for (size_t i = 1; i < seconds.size(); ++i)  // the grids grow about x10 in triangles
    std::printf("render.scanline.flat growth from grid %d to %d: time x%.2f for triangles x%.2f (target <= 11 per x10)\n",
                grids[i - 1], grids[i], seconds[i] / seconds[i - 1],
                double(grids[i]) * grids[i] / (double(grids[i - 1]) * grids[i - 1]));
  return 0;
}
