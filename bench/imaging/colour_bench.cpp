// Colour and image operations against plain loops doing the same work:
//   RGB floats to shared-exponent RGBE words and back, 10^6 pixels,
//     against a frexp / ldexp loop (at most 1.2 times slower: ratio >= 0.83);
//   KiHDRIImageBlur with radius 8 on a 1024 x 512 float image against a
//     separable two-pass tent blur written here (at most 1.5 times slower:
//     ratio >= 0.67);
//   KiImageToDisplayFmt of a 2048 x 2048 true-colour image against a loop
//     copying its bytes into a new block (at most 2 times slower: ratio >= 0.5).
// Times are per pixel.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "ki/colour.h"
#include "ki/image.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// ---- RGBE ----

struct Colours {
  // Both sides share one data set. They only read rgb and overwrite words and back in full on each
  // iteration, so neither side's results change what the other has to do.
  explicit Colours(int) : rgb(kCount * 3), back(kCount * 3), words(kCount) {
    // The values run from 1 * 2^-20 to 1000 * 2^19, so the exponent byte varies from pixel to
    // pixel. For example, i = 1 gives 2654435761 % 1000 + 1 = 762, scaled by 2^-19.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::ldexp(float((i * 2654435761u) % 1000) + 1, int(i % 40) - 20);
    work = double(kCount);
  }
  static constexpr size_t kCount = 1000000;
  std::vector<KtFloat> rgb, back;
  std::vector<KtInt32> words;
  double work;
};

void VelumRgbe(benchmark::State &state, Colours &c) {
  for (auto _ : state) {
    for (size_t i = 0; i < Colours::kCount; ++i) KiColourRGBFloatToRGBEInt32(&c.rgb[i * 3], &c.words[i]);
    for (size_t i = 0; i < Colours::kCount; ++i) KiColourRGBEInt32ToRGBFloat(c.words[i], &c.back[i * 3]);
    benchmark::DoNotOptimize(c.back.data());
  }
}

// Encodes the whole array before decoding any of it, the same two passes as VelumRgbe, so memory
// is walked alike on both sides.
void LoopRgbe(benchmark::State &state, Colours &c) {
  for (auto _ : state) {
    for (size_t i = 0; i < Colours::kCount; ++i) {
      const float *p = &c.rgb[i * 3];
      const float v = std::max({p[0], p[1], p[2]});
      KtNat32 w = 0;
      // Darker pixels keep the word 0. At the threshold frexp gives e = -106, an exponent byte of
      // 22, so an encoded colour never has the zero byte that the decoder reads as black.
      if (v >= 1e-32f) {
        int e;
        // The fraction from frexp lies in [0.5, 1), which puts the largest channel in the upper
        // half of a byte. For v = 1 it is 0.5 with e = 1, so m = 128 and the exponent byte is 129.
        const float m = std::frexp(v, &e) * 256.0f / v;
        w = KtNat32(p[0] * m) << 24 | KtNat32(p[1] * m) << 16 | KtNat32(p[2] * m) << 8 | KtNat32(e + 128);
      }
      c.words[i] = KtInt32(w);
    }
    for (size_t i = 0; i < Colours::kCount; ++i) {
      const KtNat32 w = KtNat32(c.words[i]);
      float *o = &c.back[i * 3];
      if (!(w & 0xFF)) {
        o[0] = o[1] = o[2] = 0;
        continue;
      }
      const float f = std::ldexp(1.0f, int(w & 0xFF) - (128 + 8));
      // Encoding truncates, so the half puts the result in the middle of the lost step. Byte 128
      // with exponent byte 129 comes back as 128.5 / 128, about 1.004.
      o[0] = (float(w >> 24) + 0.5f) * f, o[1] = (float((w >> 16) & 0xFF) + 0.5f) * f,
      o[2] = (float((w >> 8) & 0xFF) + 0.5f) * f;
    }
    benchmark::DoNotOptimize(c.back.data());
  }
}

// ---- blur ----

constexpr int kBlurW = 1024, kBlurH = 512, kRadius = 8;

// The image and peer start from the same pixels, one for each side. ok turns true only once the
// data is allocated and filled, and the destructor frees the image even when allocation failed.
struct Picture {
  explicit Picture(int) {
    image = KiHDRIImageCreate();
    if (!image) return;
    image->Width = kBlurW, image->Height = kBlurH;
    if (KiImageAllocateData(image) != 0) return;
    auto *f = static_cast<float *>(image->Data);
    for (size_t i = 0; i < size_t{kBlurW} * kBlurH * 3; ++i) f[i] = float(i % 97) * 0.01f;
    peer.assign(f, f + size_t{kBlurW} * kBlurH * 3);
    across.resize(peer.size());
    work = double(kBlurW) * kBlurH;
    ok = true;
  }
  ~Picture() {
    if (image) KiImageDestroy(image);
  }
  KtImage *image = nullptr;
  std::vector<float> peer, across;
  bool ok = false;
  double work = 1;
};

void VelumBlur(benchmark::State &state, Picture &p) {
  if (!p.ok) return state.SkipWithError("no image");
  for (auto _ : state) benchmark::DoNotOptimize(KiHDRIImageBlur(p.image, kRadius, kRadius, 1, 1));
}

// Two passes of a normalised tent, wrapping at the edges.
void LoopBlur(benchmark::State &state, Picture &p) {
  float w[2 * kRadius + 1];
  float sum = 0;
  // The weights rise from 1 to 9 and fall back to 1, a sum of 81. Dividing by it keeps the overall
  // brightness unchanged.
  for (int i = 0; i <= 2 * kRadius; ++i) sum += w[i] = float(kRadius - std::abs(kRadius - i) + 1);
  for (float &v : w) v /= sum;
  for (auto _ : state) {
    for (int y = 0; y < kBlurH; ++y)
      for (int x = 0; x < kBlurW; ++x) {
        float s[3] = {0, 0, 0};
        for (int m = -kRadius; m <= kRadius; ++m) {
          // Adding the width first keeps the remainder from going negative: x = 0 with m = -8
          // reads column 1016.
          const float *q = &p.peer[(size_t(y) * kBlurW + (x + m + kBlurW) % kBlurW) * 3];
          const float k = w[m + kRadius];
          s[0] += k * q[0], s[1] += k * q[1], s[2] += k * q[2];
        }
        // The result goes to a second buffer because later pixels of the row still need the
        // unblurred neighbours.
        std::memcpy(&p.across[(size_t(y) * kBlurW + x) * 3], s, sizeof s);
      }
    for (int y = 0; y < kBlurH; ++y)
      for (int x = 0; x < kBlurW; ++x) {
        float s[3] = {0, 0, 0};
        for (int k = -kRadius; k <= kRadius; ++k) {
          const float *q = &p.across[(size_t((y + k + kBlurH) % kBlurH) * kBlurW + x) * 3];
          const float c = w[k + kRadius];
          s[0] += c * q[0], s[1] += c * q[1], s[2] += c * q[2];
        }
        // This pass reads only across, so peer can be overwritten. The next iteration then blurs
        // the already blurred picture, with the same amount of work.
        std::memcpy(&p.peer[(size_t(y) * kBlurW + x) * 3], s, sizeof s);
      }
    benchmark::DoNotOptimize(p.peer.data());
  }
}

// ---- display format ----

constexpr KtNat32 kSide = 2048;

struct TrueColour {
  explicit TrueColour(int) {
    image = KiImageCreate();
    if (!image) return;
    image->Width = image->Height = kSide;
    if (KiImageAllocateData(image) != 0) return;
    auto *b = static_cast<KtNat8 *>(image->Data);
    // Filled by RowOffset, so any padding at the row ends is set too; LoopDisplay copies whole
    // rows.
    for (size_t i = 0; i < size_t{image->RowOffset} * kSide; ++i) b[i] = KtNat8(i * 7);
    work = double(kSide) * kSide;
    ok = true;
  }
  ~TrueColour() {
    if (image) KiImageDestroy(image);
  }
  KtImage *image = nullptr;
  bool ok = false;
  double work = 1;
};

// Creating and destroying the result is part of the timed work, matched by malloc and free in
// LoopDisplay.
void VelumDisplay(benchmark::State &state, TrueColour &t) {
  if (!t.ok) return state.SkipWithError("no image");
  for (auto _ : state) {
    KtImage *out = nullptr;
    if (KiImageToDisplayFmt(t.image, &out) != 0 || !out) return state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out->Data);
    KiImageDestroy(out);
  }
}

void LoopDisplay(benchmark::State &state, TrueColour &t) {
  const size_t row = t.image->RowOffset;
  for (auto _ : state) {
    auto *block = static_cast<KtNat8 *>(std::malloc(row * kSide));
    if (!block) return state.SkipWithError("no memory");
    const auto *from = static_cast<const KtNat8 *>(t.image->Data);
    for (KtNat32 y = 0; y < kSide; ++y)
      for (size_t i = 0; i < row; ++i) block[y * row + i] = from[y * row + i];
    // Without this the compiler could drop the copy, as the block is freed unread.
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_DRIVER);
  if (!engine.ok()) return 1;
  const Measure rgbe{"imaging.rgbe.round_trip_vs_frexp_loop", Unit::kItems, "pixel", ">= 0.83"};
  const Measure blur{"imaging.hdr_blur.r8_vs_separable_loop", Unit::kItems, "pixel", ">= 0.67"};
  const Measure display{"imaging.to_display_fmt.vs_byte_copy", Unit::kItems, "pixel", ">= 0.5"};
  // The fixtures ignore the scale of 1; their sizes are the constants above.
  Compare(rgbe, MakeData<Colours>(1), 1, VelumRgbe, LoopRgbe);
  Compare(blur, MakeData<Picture>(1), 1, VelumBlur, LoopBlur);
  Compare(display, MakeData<TrueColour>(1), 1, VelumDisplay, LoopDisplay);
  return velum_bench::Run(argc, argv, "imaging");
}
