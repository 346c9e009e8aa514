// The perceptual tone operator against OpenCV (a peer only, never linked
// into the engine) on the same HDR images of 1, 4 and 16 megapixels:
//   Setup against the core of a bilateral tone mapper: luminance from
//     cv::cvtColor, cv::log and cv::bilateralFilter (d = 7) (target >= 1,
//     and a time per pixel that stays flat across the three sizes);
//   the operator's bilateral pass against cv::bilateralFilter (d = 7) on
//     the same luminance (target >= 1);
//   Apply on one core against cv::cvtColor RGB to XYZ of the same colours,
//     the floor of any colour mapping (target >= 0.5, and velum's own rate
//     at least 100 M colours/s),
//     the image in one span call, again on saturated colours, most of them
//     outside the display, and once a call per colour;
//   then Setup against pfstmo_durand02 (pfstmo, installed with the set-up), the
//     bilateral tone mapper it was meant to face, on the same images (its
//     command run whole on the scene as a PFS stream: target >= 1), and
//     Apply's own rate in M colours/s.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_filter.h"
#include "bench_support.h"
#include "ki/screen_buffer.h"
#include "ki/tone_operator.h"
#include "render/tonemap/tone_analysis.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// An HDR scene of regions and ramps over six decades; scale 1, 4, 16:
// 1024², 2048², 4096². Its colours are l (1, g, b).
struct Scene {
  explicit Scene(int scale, float g = 0.8f, float b = 0.6f) : side(1024 * (scale >= 16 ? 4 : scale >= 4 ? 2 : 1)) {
    mat.create(side, side, CV_32FC3);
    velum_bench::Lcg lcg;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const float e = float(((x / 97) * 13 + (y / 89) * 7) % 60) / 10 - 3;
        const float l = std::pow(10.0f, e) * (0.9f + 0.2f * float(lcg.next()));
        mat.at<cv::Vec3f>(y, x) = cv::Vec3f(l, l * g, l * b);
      }
    buffer = KiScreenBufferCreate();
    KtNat32 size[2] = {KtNat32(side), KtNat32(side)};
    KtData cell{};
    cell.type = KI_TYPE_NAT32_PTR;
    cell.value.ptr = size;
    ok = buffer && KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell) == 0 &&
         KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_RGB) == 0;
    for (int y = 0; ok && y < side; ++y) ok = KiScreenBufferSetScanRGBFloat(buffer, KtNat32(y), mat.ptr<float>(y)) == 0;
    // The luminance as the operator sees it, and as OpenCV does.
    image = std::make_unique<KcHdrImage>(KtNat32(side), KtNat32(side));
    ok = ok && image->pixels;
    cv::Mat xyz;
    cv::cvtColor(mat, xyz, cv::COLOR_RGB2XYZ);
    cv::extractChannel(xyz, luminance, 1);
    for (int y = 0; ok && y < side; ++y)
      for (int x = 0; x < side; ++x) image->pixels[size_t(y) * side + x] = luminance.at<float>(y, x);
    guide.reset(ok ? co_median_filter(*image, 3) : nullptr);
    ok = ok && guide;
    op = KvPerceptualToneMappingOperatorCreate();
    ok = ok && op && KvPerceptualToneMappingOperatorSetup(op, buffer) == 0 && op->forward;
    work = double(side) * side;
  }
  ~Scene() {
    KvPerceptualToneMappingOperatorDestroy(op);
    if (buffer) KiScreenBufferDestroy(buffer);
  }
  int side;
  cv::Mat mat, luminance, out;
  KtScreenBuffer buffer = nullptr;
  std::unique_ptr<KcHdrImage> image, guide;
  KtPerceptualToneMappingOperator *op = nullptr;
  bool ok = false;
  double work = 1;
};

// The scene in saturated reds, most of whose bright colours the operator
// pulls back into the display along their hue.
struct SaturatedScene : Scene {
  explicit SaturatedScene(int scale) : Scene(scale, 0.25f, 0.1f) {}
};

void VelumSetup(benchmark::State &state, Scene &s) {
  if (!s.ok) return state.SkipWithError("no scene");
  for (auto _ : state) KvPerceptualToneMappingOperatorSetup(s.op, s.buffer);
}
void PeerSetup(benchmark::State &state, Scene &s) {
  for (auto _ : state) {
    cv::Mat xyz, y, logs, filtered;
    cv::cvtColor(s.mat, xyz, cv::COLOR_RGB2XYZ);
    cv::extractChannel(xyz, y, 1);
    cv::log(y + 2.3e-5, logs);
    cv::bilateralFilter(logs, filtered, 7, 0.5, 3);
  }
}

void VelumBilateral(benchmark::State &state, Scene &s) {
  if (!s.ok) return state.SkipWithError("no scene");
  for (auto _ : state) delete co_bilateral_filter(*s.image, 6, 0.8f, *s.guide);
}
void PeerBilateral(benchmark::State &state, Scene &s) {
  for (auto _ : state) cv::bilateralFilter(s.luminance, s.out, 7, 0.5, 3);
}

// The image in one span call, as a pass over a picture maps it.
template <class S>
void VelumApply(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("no scene");
  const float *in = s.mat.template ptr<float>(0);
  std::vector<float> out(size_t(s.side) * s.side * 3);
  for (auto _ : state)
    if (KvPerceptualToneMappingOperatorApplySpan(s.op, in, out.data(), out.size() / 3)) state.SkipWithError("apply failed");
  benchmark::DoNotOptimize(out.data());
}
// The same colours one call each, as a shader at a shading point maps them.
void VelumApplyEach(benchmark::State &state, Scene &s) {
  if (!s.ok) return state.SkipWithError("no scene");
  const float *in = s.mat.ptr<float>(0);
  std::vector<float> out(size_t(s.side) * s.side * 3);
  for (auto _ : state)
    for (size_t i = 0; i < out.size(); i += 3) KvPerceptualToneMappingOperatorApply(s.op, in + i, &out[i]);
  benchmark::DoNotOptimize(out.data());
}
template <class S>
void PeerApply(benchmark::State &state, S &s) {
  for (auto _ : state) cv::cvtColor(s.mat, s.out, cv::COLOR_RGB2XYZ);
}

// The scene as pfsin's PFM reader takes it (rows bottom up, little-endian
// floats, scale -1), turned into a PFS stream once: the file
// pfstmo_durand02 reads, or "" when pfstools cannot make it.
std::string PfsStream(const Scene &s, const std::string &folder) {
  const std::string pfm = folder + "/scene.pfm", pfs = folder + "/scene.pfs";
  FILE *f = std::fopen(pfm.c_str(), "wb");
  if (!f) return "";
  std::fprintf(f, "PF\n%d %d\n-1.0\n", s.side, s.side);
  for (int y = s.side - 1; y >= 0; --y) std::fwrite(s.mat.ptr<float>(y), sizeof(float), size_t(3) * s.side, f);
  std::fclose(f);
  return std::system(("pfsin '" + pfm + "' > '" + pfs + "' 2> /dev/null").c_str()) == 0 ? pfs : "";
}

// Setup against pfstmo_durand02 on the same images, and Apply's rate.
int AgainstDurand() {
  if (std::system("command -v pfstmo_durand02 > /dev/null && command -v pfsin > /dev/null") != 0) {
    // A peer of the set-up's packages: its absence fails the run.
    std::printf("tonemap.setup_durand02: failed: pfstmo_durand02 not installed (pfstmo, pfstools: scripts/install-deps.sh)\n");
    return 1;
  }
  char folder[] = "/tmp/velum-tonemap-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  int failed = 0;
  for (int scale : {1, 4, 16}) {
    Scene s(scale);
    const std::string pfs = s.ok ? PfsStream(s, folder) : "";
    if (pfs.empty()) {
      std::printf("tonemap.setup_durand02 %d: the scene could not be made\n", scale);
      failed = 1;
      continue;
    }
    int rc = 0;
    const std::string command = "pfstmo_durand02 < '" + pfs + "' > /dev/null";
    // A minute a run at 16 megapixels: once there.
    const double peer = velum_bench::MedianSeconds([&] { rc |= std::system(command.c_str()); }, scale >= 16 ? 1 : 3);
    KtStatus status = 0;
    const double ours = velum_bench::MedianSeconds([&] { status |= KvPerceptualToneMappingOperatorSetup(s.op, s.buffer); }, 3);
    const float *in = s.mat.ptr<float>(0);
    std::vector<float> out(size_t(s.side) * s.side * 3);
    const double apply = velum_bench::MedianSeconds([&] {
      status |= KvPerceptualToneMappingOperatorApplySpan(s.op, in, out.data(), out.size() / 3);
    }, 3);
    if (rc || status) {
      std::printf("tonemap.setup_durand02 %d: %s failed\n", scale, rc ? "pfstmo_durand02" : "the setup");
      failed = 1;
      continue;
    }
    std::printf("tonemap.setup_durand02 %dx%d: velum setup %.1f ms, pfstmo_durand02 %.1f ms: %.2f (target >= 1); "
                "apply %.1f M colours/s (target >= 100)\n",
                s.side, s.side, 1e3 * ours, 1e3 * peer, peer / ours, s.work / apply / 1e6);
  }
  std::system(("rm -rf '" + std::string(folder) + "'").c_str());
  return failed;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_POSTPROCESS);
  if (!engine.ok()) return 1;
  cv::setNumThreads(1);  // the operator works on one thread
  const Measure setup{"tonemap.setup", Unit::kItems, "pixel", ">= 1"};
  const Measure bilateral{"tonemap.bilateral", Unit::kItems, "pixel", ">= 1"};
  const Measure apply{"tonemap.apply", Unit::kItems, "colour", ">= 0.5, velum <= 10 ns/colour"};
  const Measure saturated{"tonemap.apply_saturated", Unit::kItems, "colour", ">= 0.5, velum <= 10 ns/colour"};
  const Measure each{"tonemap.apply_each", Unit::kItems, "colour", ">= 0.5, velum <= 10 ns/colour"};
  for (int scale : {1, 4, 16}) {
    auto scene = MakeData<Scene>(scale);
    Compare(setup, scene, scale, VelumSetup, PeerSetup);
    Compare(bilateral, scene, scale, VelumBilateral, PeerBilateral);
    Compare(apply, scene, scale, VelumApply<Scene>, PeerApply<Scene>);
  }
  Compare(saturated, MakeData<SaturatedScene>(1), 1, VelumApply<SaturatedScene>, PeerApply<SaturatedScene>);
  Compare(each, MakeData<Scene>(1), 1, VelumApplyEach, PeerApply<Scene>);
  std::printf("tonemap.apply: the peer is a stand-in, cv::cvtColor RGB to XYZ: a colour conversion, the floor of any "
              "colour mapping (OpenCV has no perceptual operator to face)\n");
  const int run = velum_bench::Run(argc, argv, "tonemap");
  // The peer program's section takes minutes: only when the filter names it.
  return (velum_bench::Selected(argc, argv, "tonemap.setup_durand02") ? AgainstDurand() : 0) | run;
}
