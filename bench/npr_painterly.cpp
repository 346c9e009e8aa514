// The painterly passes against OpenCV (a peer only, never linked into the
// engine) on the same 2 MPixel pictures, per pixel:
//   background resampling (KiNPRBackgroundCreate, stretched to 0.7 of each
//     side) against cv::resize(INTER_AREA) (target >= 1);
//   "line integral convolution" over a constant horizontal field, total
//     length L = 5, 10, 20, against cv::blur of the cells it averages
//     (L + 1 wide; target >= 0.5, its cost linear in L);
//   "lowpass filter" (9 x 9, cutoff 0.25) against cv::filter2D with the
//     same jinc kernel (target >= 0.5).
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/image.h"
#include "ki/npr.h"
#include "postprocess_image.h"
#include "ki/screen_buffer_ids.h"

namespace {

// The braces zero the whole cell before the type goes in, so a caller that fills one member of the
// value leaves no stray bytes behind.
KtData Cell(KtNat32 type) {
  KtData c{};
  c.type = type;
  return c;
}
KtData Float(KtFloat v) {
  KtData c = Cell(KI_TYPE_FLOAT);
  c.value.f32 = v;
  return c;
}
KtData Int(KtInt32 v) {
  KtData c = Cell(KI_TYPE_INT32);
  c.value.i32 = v;
  return c;
}

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::PostprocessImage;
using velum_bench::RunList;
using velum_bench::Unit;

// The picture as a 24-bit image and as 8-bit OpenCV matrix of the same bytes.
struct Picture {
  // Each early return leaves ok false, which VelumResample turns into a skipped run. The
  // destructor frees the image even when its pixels could not be allocated.
  explicit Picture(int scale) : source(scale) {
    image = KiImageCreate();
    if (!image) return;
    image->Width = KtNat32(source.width), image->Height = KtNat32(source.height);
    if (KiImageAllocateData(image) != 0) return;
    bytes.create(source.height, source.width, CV_8UC3);
    for (int y = 0; y < source.height; ++y)
      for (int x = 0; x < source.width; ++x)
        for (int k = 0; k < 3; ++k) {
          // The cast drops the fraction, so 0.5 becomes 127, and needs source values from 0 to 1
          // to fit a byte. The engine's image and the peer's matrix take the same b, so the
          // rounding favours neither.
          const auto b = static_cast<unsigned char>(source.mat.at<cv::Vec3f>(y, x)[k] * 255);
          // Rows are found through RowOffset, since an image row may be longer than three bytes a
          // pixel.
          static_cast<unsigned char *>(image->Data)[size_t(y) * image->RowOffset + size_t(x) * 3 + k] = b;
          bytes.at<cv::Vec3b>(y, x)[k] = b;
        }
    bytes.convertTo(floats, CV_32FC3, 1.0 / 255);
    ok = source.ok;
    // Counts the source's pixels, not the smaller output's: 100 x 100 gives 10000 although the
    // result holds 4900.
    work = double(source.width) * source.height;
  }
  ~Picture() {
    if (image) KiImageDestroy(image);
  }
  PostprocessImage source;
  KtImage *image = nullptr;
  cv::Mat bytes, floats, out;
  bool ok = false;
  double work = 1;
};

// Multiplying first keeps the last digit: 1009 gives 7063 / 10 = 706, where 1009 / 10 * 7 would
// give 700. Both sides take their output size from here, so they fill equally many pixels.
int Shrunk(int n) { return n * 7 / 10; }

void VelumResample(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no image");
  const KtFloat grey[3] = {0, 0, 0};
  for (auto _ : state) {
    // The background is made and destroyed inside the timed loop, so its allocation and release
    // count as part of the engine's cost.
    KtNPRBackground *b = KiNPRBackgroundCreate(p.image, Shrunk(p.source.width), Shrunk(p.source.height),
                                               KI_NPR_BACKGROUND_STRETCHED, grey);
    if (!b) return state.SkipWithError("no background");
    KiNPRBackgroundDestroy(b);
  }
}
void PeerResample(benchmark::State &state, Picture &p) {
  for (auto _ : state) {
    // f is a new matrix on every pass, so its allocation is timed too; p.out keeps its memory
    // after the first pass because the size stays the same.
    cv::Mat f;
    p.bytes.convertTo(f, CV_32FC3, 1.0 / 255);  // the background reads bytes too
    cv::resize(f, p.out, cv::Size(Shrunk(p.source.width), Shrunk(p.source.height)), 0, 0, cv::INTER_AREA);
  }
}

// L is a template argument so that each length becomes a plain function of state and image, the
// form Compare is given.
template <int L>
void VelumLic(benchmark::State &state, PostprocessImage &im) {
  std::vector<KtFloat> vectors(size_t(im.width) * im.height * 2, 0.0f);
  // Two floats a pixel, x then y: setting every second one to 1 makes the field (1, 0) everywhere.
  for (size_t i = 0; i < vectors.size(); i += 2) vectors[i] = 1;
  KtNPRVectorField field{KtNat32(im.width), KtNat32(im.height), vectors.data()};
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "line integral convolution");
  KtData f = Cell(KI_TYPE_GENERIC_PTR), length = Float(L);
  // The shader gets the address of a local that itself points into vectors, so both must outlive
  // RunList.
  f.value.ptr = &field;
  if (!s || KiShaderSetArg(s, "vector field", &f) || KiShaderSetArg(s, "integral length", &length))
    return state.SkipWithError("no shader");
  RunList(state, im, "line integral convolution", s);
  KiShaderDestroy(s);
}
template <int L>
void PeerLic(benchmark::State &state, PostprocessImage &im) {
  // A horizontal streamline stays in its row, hence a window one pixel high: 6, 11 and 21 wide for
  // L = 5, 10 and 20. With 6 it cannot be centred exactly, which shifts the result by half a pixel
  // but not the work.
  for (auto _ : state) cv::blur(im.mat, im.out, cv::Size(L + 1, 1));
}

constexpr int kLowSize = 9;
constexpr float kCutoff = 0.25f;
void VelumLowpass(benchmark::State &state, PostprocessImage &im) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "lowpass filter");
  KtData n = Int(kLowSize), f = Float(kCutoff);
  if (!s || KiShaderSetArg(s, "filter size", &n) || KiShaderSetArg(s, "cutoff frequency", &f))
    return state.SkipWithError("no shader");
  RunList(state, im, "lowpass filter", s);
  KiShaderDestroy(s);
}
void PeerLowpass(benchmark::State &state, PostprocessImage &im) {
  cv::Mat k(kLowSize, kLowSize, CV_32F);
  const double pi = 3.14159265358979323846, rmax = (kLowSize - 1) * 0.5;
  for (int i = 0; i < kLowSize; ++i)
    for (int j = 0; j < kLowSize; ++j) {
      // The integer 9 / 2 puts the centre at cell (4, 4), and rmax is 4: cell (4, 8) at r = 4
      // still counts, while corner (0, 0) at r = 5.66 becomes 0. The centre has its own case
      // because the formula divides by r.
      const double r = std::hypot(kLowSize / 2 - i, kLowSize / 2 - j);
      k.at<float>(i, j) = r == 0 ? float(pi * kCutoff * kCutoff / 4) : r <= rmax ? float(kCutoff / r * kv_np_j1(2 * pi * kCutoff * r)) : 0.0f;
    }
  // Scaled to a sum of 1, so that a constant area away from the border keeps its brightness.
  k /= cv::sum(k)[0];
  // Depth -1 keeps the source's type and anchor (-1, -1) is the kernel's centre. Pixels beyond the
  // border count as 0, so the edges darken. The kernel is built before the loop and stays out of
  // the timing.
  for (auto _ : state) cv::filter2D(im.mat, im.out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  cv::setNumThreads(1);  // the passes run on one thread
  KtData off = Cell(KI_TYPE_BOOLEAN);
  // Despite the cell's name the value is KI_TRUE: it switches the "no driver" control on.
  off.value.boolean = KI_TRUE;
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
  const Measure resample{"npr.background_resample", Unit::kItems, "pixel", ">= 1"};
  const Measure lic5{"npr.lic_L5", Unit::kItems, "pixel", ">= 0.5"};
  const Measure lic10{"npr.lic_L10", Unit::kItems, "pixel", ">= 0.5"};
  const Measure lic20{"npr.lic_L20", Unit::kItems, "pixel", ">= 0.5"};
  const Measure lowpass{"npr.lowpass_9x9", Unit::kItems, "pixel", ">= 0.5"};
  Compare(resample, MakeData<Picture>(4), 4, VelumResample, PeerResample);
  // One image serves the four comparisons below, so the three lengths and the lowpass filter work
  // on the same pixels.
  auto image = MakeData<PostprocessImage>(4);
  Compare(lic5, image, 4, VelumLic<5>, PeerLic<5>);
  Compare(lic10, image, 4, VelumLic<10>, PeerLic<10>);
  Compare(lic20, image, 4, VelumLic<20>, PeerLic<20>);
  Compare(lowpass, image, 4, VelumLowpass, PeerLowpass);
  std::printf("npr.lic: the peer is a stand-in, cv::blur of the L + 1 cells a constant field's streamline averages "
              "(OpenCV has no line integral convolution)\n");
  return velum_bench::Run(argc, argv, "npr_painterly");
}
