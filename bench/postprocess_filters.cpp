// The post-process list run against OpenCV (a peer only, never linked into
// the engine) on the same RGB float images of 0.5, 2 and 8 megapixels:
//   separable 5 x 5 and 15 x 15 Gaussians through the fixed filter against
//     cv::sepFilter2D (target >= 1);
//   a non-separable 5 x 3 kernel against cv::filter2D (target >= 0.5);
//   averaging 4 frames against cv::accumulateWeighted (target >= 1);
//   a run of one shader that does nothing against a memcpy of the buffer
//     (at most 1.5 times slower: ratio >= 0.67).
// Borders are zero beyond the image on both sides. Times are per pixel.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "postprocess_image.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "support/shader_prototypes.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_bench::PostprocessImage;
using Image = PostprocessImage;
using velum_bench::RunList;

// The kernel the "bench kernel" shader gives: rows of columns, row-major.
int g_kw = 5, g_kh = 5;
std::vector<float> g_kernel;

KtStatus kernel_size(KtShaderData *) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->Fwidth = KtNat32(g_kw), g->Fheight = KtNat32(g_kh);
  return 0;
}
KtStatus kernel_cell(KtShaderPrototype, void *globals, KtShaderData *, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const float w = g_kernel[size_t(KtInt32(g->yf) + g_kh / 2) * g_kw + size_t(KtInt32(g->xf) + g_kw / 2)];
  g->Co[0] = g->Co[1] = g->Co[2] = w;
  return 0;
}
KtStatus nothing(KtShaderPrototype, void *, KtShaderData *, void *) { return 0; }

std::vector<float> Gaussian(int n) {
  const double sigma = n / 6.0;
  std::vector<float> k(static_cast<size_t>(n));
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += k[size_t(i)] = float(std::exp(-(i - n / 2) * (i - n / 2) / (2 * sigma * sigma)));
  for (float &v : k) v = float(v / sum);
  return k;
}

template <int N>
void VelumSeparable(benchmark::State &state, Image &im) {
  const std::vector<float> g = Gaussian(N);
  g_kw = g_kh = N;
  g_kernel.resize(size_t(N) * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) g_kernel[size_t(i) * N + j] = g[size_t(i)] * g[size_t(j)];
  RunList(state, im, "bench kernel");
}
template <int N>
void PeerSeparable(benchmark::State &state, Image &im) {
  std::vector<float> g = Gaussian(N);
  const cv::Mat k(1, N, CV_32F, g.data());
  for (auto _ : state) cv::sepFilter2D(im.mat, im.out, -1, k, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
}

const float kFive[15] = {1, 2, 0, 2, 1, 0, 3, 5, 3, 0, 1, 0, 4, 0, 1};
void VelumDirect(benchmark::State &state, Image &im) {
  g_kw = 5, g_kh = 3;
  g_kernel.assign(kFive, kFive + 15);
  RunList(state, im, "bench kernel");
}
void PeerDirect(benchmark::State &state, Image &im) {
  cv::Mat k = cv::Mat(3, 5, CV_32F, const_cast<float *>(kFive)).clone();
  k /= cv::sum(k)[0];
  for (auto _ : state) cv::filter2D(im.mat, im.out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
}

void VelumAverage(benchmark::State &state, Image &im) {
  if (!im.ok || KiScreenBufferSet(im.buffer) != 0) return state.SkipWithError("no image");
  for (auto _ : state)
    for (KtNat32 n = 0; n < 4; ++n) kv_sp_mblur_image(im.source, n, 0, 0, 1, 16);
}
void PeerAverage(benchmark::State &state, Image &im) {
  for (auto _ : state)
    for (int n = 0; n < 4; ++n) cv::accumulateWeighted(im.mat, im.out, 1.0 / (n + 1));
}

void VelumNone(benchmark::State &state, Image &im) { RunList(state, im, "bench nothing"); }
void PeerCopy(benchmark::State &state, Image &im) {
  for (auto _ : state) std::memcpy(im.out.ptr<float>(0), im.mat.ptr<float>(0), im.mat.total() * 3 * sizeof(float));
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  cv::setNumThreads(1);  // the list run's filters work on one thread
  // Nothing reaches a driver: the runs' display is off.
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  off.value.boolean = 1;
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
  velum_test::RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, "bench kernel", {0x8030300u}, {}, kernel_cell,
                                {.uniforms = kernel_size, .has_mode = true, .mode = 0x11,
                                 .globals = {"Co", "xf", "yf", "Fwidth", "Fheight"}});
  velum_test::RegisterPrototype(KI_SHADER_CLASS_POSTPROCESS, "bench nothing", {0x8030300u}, {}, nothing,
                                {.has_mode = true, .mode = 0x13});
  const Measure sep5{"postprocess.fixed.gauss5x5", Unit::kItems, "pixel", ">= 1"};
  const Measure sep15{"postprocess.fixed.gauss15x15", Unit::kItems, "pixel", ">= 1"};
  const Measure direct{"postprocess.fixed.direct5x3", Unit::kItems, "pixel", ">= 0.5"};
  const Measure average{"postprocess.average4", Unit::kItems, "pixel", ">= 1"};
  const Measure none{"postprocess.list.none", Unit::kItems, "pixel", ">= 0.67"};
  for (int scale : {1, 4, 16}) {
    auto image = MakeData<Image>(scale);
    Compare(sep5, image, scale, VelumSeparable<5>, PeerSeparable<5>);
    Compare(sep15, image, scale, VelumSeparable<15>, PeerSeparable<15>);
    Compare(direct, image, scale, VelumDirect, PeerDirect);
    Compare(average, image, scale, VelumAverage, PeerAverage);
    Compare(none, image, scale, VelumNone, PeerCopy);
  }
  return velum_bench::Run(argc, argv, "postprocess");
}
