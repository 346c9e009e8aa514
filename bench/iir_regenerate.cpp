// Regeneration by the incremental re-shader against a full preview A-buffer
// render of the same 640 x 480 scene in the same run, per change kind: a
// light's intensity (target at most 0.1 of the full render's time), the
// colour of a material covering about a tenth of the pixels (at most 0.3)
// and no change (at most 0.02). Beside each, the bytes the regeneration
// touched (the cache's bytes in use) and the time a memcpy of as many
// bytes takes in the same run: the memory-bandwidth floor.
//
//   velum_bench_iir_regenerate [DIR]   (also writes DIR/regenerated.ppm and
//   DIR/full.ppm: a light change regenerated, and the full render of it)
#include <cstring>
#include <string>
#include <vector>

#include "iir_scene.h"

namespace {

void write_ppm(const KtImage *image, const std::string &path) {
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%u %u\n255\n", unsigned(image->Width), unsigned(image->Height));
    for (KtNat32 y = 0; y < image->Height; ++y)
      std::fwrite(static_cast<const char *>(image->Data) + std::size_t(y) * image->RowOffset, 1, 3 * image->Width, f);
    std::fclose(f);
  }
}

double copy_seconds(std::size_t bytes) {
  std::vector<char> a(bytes, 1), b(bytes);
  return velum_bench::MedianSeconds([&] { std::memcpy(b.data(), a.data(), bytes); }, 5, true);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  iir_bench::Scene scene;
  if (!scene.ok) {
    std::printf("iir.regenerate: the scene could not be set up\n");
    return 1;
  }
  KtStatus status = 0;
  const double full = velum_bench::MedianSeconds([&] { status |= KiExecute(KI_EXECUTE_ADVANCED_PREVIEW); }, 5, true);
  status |= KiExecute(KI_EXECUTE_INCREMENTAL_1);
  KtData bytes{};
  status |= KiIIRObjectQuery(scene.object, 0, &bytes);
  const double floor = copy_seconds(bytes.value.n32 ? bytes.value.n32 : 1);
  int flip = 0;
  struct Kind {
    const char *name;
    double target;
    void (*change)(iir_bench::Scene &, int);
  };
  const Kind kinds[] = {
      {"a light's intensity", 0.1,
       [](iir_bench::Scene &s, int k) {
         KtData v{};
         v.type = KI_TYPE_FLOAT, v.value.f32 = k & 1 ? 0.7f : 1.0f;
         KiShaderSetArg(s.light, "intensity", &v);
       }},
      {"a material on a tenth", 0.3,
       [](iir_bench::Scene &s, int k) {
         const KtFloat c[3] = {0.2f, k & 1 ? 0.3f : 0.7f, 0.3f};
         KiMaterialSetColour(s.small, c);
       }},
      {"no change", 0.02, [](iir_bench::Scene &, int) {}},
  };
  std::printf("iir.regenerate 640x480: full preview render %.4f s; cache %u bytes, memcpy of them %.5f s\n", full,
              unsigned(bytes.value.n32), floor);
  for (const Kind &k : kinds) {
    const double t = velum_bench::MedianSeconds(
        [&] {
          k.change(scene, ++flip);
          status |= KiExecute(KI_EXECUTE_INCREMENTAL_4);
        },
        5);
    std::printf("iir.regenerate %-22s %.4f s, ratio %.3f (target <= %.2f), %.1f x the memcpy floor\n", k.name, t,
                t / full, k.target, t / floor);
  }
  if (argc > 1) {
    KtData v{};
    v.type = KI_TYPE_FLOAT, v.value.f32 = 0.5f;
    KiShaderSetArg(scene.light, "intensity", &v);
    const KtFloat c[3] = {0.9f, 0.8f, 0.1f};
    KiMaterialSetColour(scene.small, c);
    status |= KiExecute(KI_EXECUTE_INCREMENTAL_4);
    write_ppm(scene.image, std::string(argv[1]) + "/regenerated.ppm");
    status |= KiExecute(KI_EXECUTE_ADVANCED_PREVIEW);
    write_ppm(scene.image, std::string(argv[1]) + "/full.ppm");
  }
  if (KI_FAILED(status)) {
    std::printf("iir.regenerate: a render failed: status 0x%08x\n", unsigned(status));
    return 1;
  }
  return 0;
}
