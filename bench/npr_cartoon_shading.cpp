// The cartoon reflectances' shading rate: one A-buffer "Full" render at
// 1024 x 1024 of a unit sphere (about 10^4 triangles) filling most of the
// picture, once under each of "3band mphong", "phong cartoon" and "phong
// cartoon 3" and once under "matte", in the same run. Prints the medians
// of five renders and each ratio to "matte" (target at most 1.1).
#include <cstdio>

#include "ki/advanced_renderer_ids.h"
#include "scanline_scene.h"

int main() {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  scanline_bench::Picture picture;
  if (!picture.ok) return 1;
  KtView view = KiViewCreate();
  const KtPoint from = {0, 0, 2.6f}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  if (!view || KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0) ||
      KiViewSetResolution(view, scanline_bench::kSize, scanline_bench::kSize, 1.0) || KiViewSet(view))
    return 1;
  const auto render = [](const char *reflectance) {
    if (!scanline_bench::SphereScene(50, reflectance)) return -1.0;
    KtStatus status = 0;
    const double t = scanline_bench::median_seconds([&] { status |= KiExecute(KI_EXECUTE_ADVANCED_FULL); });
    return status ? -1.0 : t;
  };
  const double matte = render("matte");
  for (const char *name : {"3band mphong", "phong cartoon", "phong cartoon 3"}) {
    const double t = render(name);
    if (t < 0 || matte < 0) {
      std::printf("npr.cartoon: a render failed\n");
      return 1;
    }
    std::printf("npr.cartoon \"%s\": %.2f ms, \"matte\" %.2f ms (ratio %.3f, target <= 1.1)\n", name, 1e3 * t,
                1e3 * matte, t / matte);
  }
  KiViewSet(picture.view);
  KiViewDestroy(view);
  return 0;
}
