// A cache render of the incremental re-shader (the preview A-buffer with
// every eye sample recorded into layers) against the plain preview render
// of the same 640 x 480 scene in the same run: medians of five renders and
// the ratio (target at most 1.3), then the cache's bytes per covered pixel
// beside the floor of one 144-byte sample per layer.
#include "iir_scene.h"

int main() {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  iir_bench::Scene scene;
  if (!scene.ok) {
    std::printf("iir.cache: the scene could not be set up\n");
    return 1;
  }
  KtStatus status = 0;
  const double plain = velum_bench::MedianSeconds([&] { status |= KiExecute(KI_EXECUTE_ADVANCED_PREVIEW); }, 5, true);
  const KtNat32 covered = scene.covered();
  const double cache = velum_bench::MedianSeconds([&] { status |= KiExecute(KI_EXECUTE_INCREMENTAL_1); }, 5, true);
  KtData bytes{};
  status |= KiIIRObjectQuery(scene.object, 0, &bytes);
  if (KI_FAILED(status)) {
    std::printf("iir.cache: a render failed: status 0x%08x\n", unsigned(status));
    return 1;
  }
  std::printf("iir.cache 640x480: preview %.4f s, cache render %.4f s, ratio %.2f (target <= 1.3)\n", plain, cache,
              cache / plain);
  std::printf("iir.cache: %u covered pixels, %.1f bytes per covered pixel (floor 144 per layer)\n", unsigned(covered),
              covered ? double(bytes.value.n32) / covered : 0.0);
  return 0;
}
