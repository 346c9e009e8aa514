// Lens-flare drawing ("lens flares", full entry: glow, halo, rays with
// their supersampling, five ghosts) over a 512 x 512 RGB float picture:
//   megapixels per second with 1, 4 and 16 sources, and the cost of one
//     source at 4 and 16 against its cost at 1 (the draw is pixels x
//     sources: target about 1, so the cost grows linearly);
//   the 16-source draw with 1, 2, 4 and 8 farm workers against the same
//     draw on the calling thread (the speed-up; the picture is the same
//     bit for bit, which the tests pin).
// Each figure is the median of several runs in this process.
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/control.h"
#include "ki/multi_thread_ids.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"

namespace {

constexpr KtNat32 kSize = 512;

KtData Cell(KtNat32 type, KtNat32 word) {
  KtData c{};
  c.type = type;
  c.value.n32 = word;
  return c;
}

// The picture with n bright pixels on a grid, none touching.
std::vector<float> Picture(int n) {
  std::vector<float> rgb(size_t(kSize) * kSize * 3, 0.05f);
  const int side = n <= 1 ? 1 : n <= 4 ? 2 : 4;
  for (int i = 0; i < n; ++i) {
    const int x = int(kSize) * (2 * (i % side) + 1) / (2 * side), y = int(kSize) * (2 * (i / side) + 1) / (2 * side);
    for (int c = 0; c < 3; ++c) rgb[(size_t(y) * kSize + x) * 3 + c] = 200.0f + 100.0f * c;
  }
  return rgb;
}

struct Flares {
  KtScreenBuffer buffer = nullptr;
  KtShader shader = nullptr;
  KtShaderRef list = nullptr;
  Flares() {
    buffer = KiScreenBufferCreate();
    KtNat32 size[2] = {kSize, kSize};
    KtData cell{};
    cell.type = KI_TYPE_NAT32_PTR;
    cell.value.ptr = size;
    KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell);
    KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB);
    shader = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
    KtData ghosts = Cell(KI_TYPE_NAT32, 5), mixed = Cell(KI_TYPE_ENUM, 3);
    if (shader) KiShaderSetArg(shader, "ghosts", &ghosts), KiShaderSetArg(shader, "rays type", &mixed);
    list = shader ? KiShaderReferenceCreate(shader) : nullptr;
  }
  ~Flares() {
    KiPostprocessListSet(nullptr);
    KiScreenBufferSet(nullptr);
    if (list) KiShaderReferenceDestroy(list, 0);
    if (shader) KiShaderDestroy(shader);
    if (buffer) KiScreenBufferDestroy(buffer);
  }
  bool ok() const { return buffer && shader && list; }
  // One full draw over a fresh copy of the picture; the seconds it took.
  double Draw(const std::vector<float> &rgb, int threads) {
    KtData t = Cell(KI_TYPE_INT32, KtNat32(threads));
    KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &t);
    KiScreenBufferSet(buffer);
    KiPostprocessListSet(list);
    return velum_bench::MedianSeconds(
        [&] {
          for (KtNat32 y = 0; y < kSize; ++y) KiScreenBufferSetScanRGBFloat(buffer, y, &rgb[size_t(y) * kSize * 3]);
          if (KiExecute(KI_EXECUTE_POSTPROCESS_FULL) != 0) std::fprintf(stderr, "the flare run failed\n");
        },
        5, true);
  }
};

}  // namespace

int main() {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  KtData off = Cell(KI_TYPE_BOOLEAN, 1);  // nothing reaches a driver
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
  Flares f;
  if (!f.ok()) return std::fprintf(stderr, "no \"lens flares\"\n"), 1;
  const double pixels = double(kSize) * kSize;
  double one = 0;
  for (int n : {1, 4, 16}) {
    const double s = f.Draw(Picture(n), 0);
    if (n == 1) one = s;
    std::printf("postprocess.flares sources %2d: %s MPixel/s, %s MPixel-sources/s, cost per source %s x that at 1 (target about 1)\n",
                n, velum_bench::Figure(pixels / s / 1e6).c_str(), velum_bench::Figure(pixels * n / s / 1e6).c_str(),
                velum_bench::Figure(s / n / one).c_str());
  }
  const std::vector<float> sixteen = Picture(16);
  const double here = f.Draw(sixteen, 0);
  for (int threads : {1, 2, 4, 8}) {
    const double s = f.Draw(sixteen, threads);
    std::printf("postprocess.flares 16 sources on %d worker%s: %s MPixel/s, speed-up %s against the calling thread\n",
                threads, threads > 1 ? "s" : "", velum_bench::Figure(pixels / s / 1e6).c_str(),
                velum_bench::Figure(here / s).c_str());
  }
  return 0;
}
