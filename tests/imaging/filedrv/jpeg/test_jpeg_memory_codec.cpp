// The JPEG module's in-memory coder, reached as image codec 3: djpeg, an
// outside decoder, reads our streams back close to the pixels we coded,
// streams that cjpeg made decode to djpeg's own pixels, and a frame whose
// samples or coefficient buffer pass the image byte limit is refused
// before the library takes memory for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/jpeg_driver.h"
#include "ki/memory.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/shell_support.h"
#include "support/files_support.h"

namespace {

class JpegCodecTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverJPG), 0u);
  }
};

// Reads a binary PPM (P6, maxval 255) as djpeg writes it.
bool ReadPpm(const std::string &path, int *width, int *height, std::vector<unsigned char> *rgb) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int maxval = 0;
  const bool header = std::fscanf(f, "P6 %d %d %d", width, height, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF;
  rgb->resize(header ? size_t(*width) * size_t(*height) * 3 : 0);
  const bool body = header && std::fread(rgb->data(), 1, rgb->size(), f) == rgb->size();
  std::fclose(f);
  return body;
}

TEST_F(JpegCodecTest, DjpegDecodesOurStreamsCloseToTheSource) {
  struct Case {
    KtNat32 width, height, depth;
  } const cases[] = {{96, 64, 24}, {37, 21, 32}};  // odd sizes cross block edges; alpha is dropped
  velum_test::ScratchFolder folder;
  for (const Case &k : cases) {
    KtImage *im = KiImageCreate();
    ASSERT_EQ(KiImageSetDepth(im, k.depth), 0u);
    im->Width = k.width, im->Height = k.height;
    ASSERT_EQ(KiImageAllocateData(im), 0u);
    const KtNat32 bpp = k.depth / 8;
    for (KtNat32 y = 0; y < k.height; ++y)
      for (KtNat32 x = 0; x < k.width; ++x) {
        KtNat8 *p = static_cast<KtNat8 *>(im->Data) + y * im->RowOffset + x * bpp;
        p[0] = static_cast<KtNat8>(255 * x / (k.width - 1));
        p[1] = static_cast<KtNat8>(255 * y / (k.height - 1));
        p[2] = static_cast<KtNat8>(128 + 60 * std::sin(0.1 * (x + y)));
        if (bpp == 4) p[3] = 7;
      }
    KtImageCompressFunc compress = nullptr;
    ASSERT_EQ(KiImageCodecGetCallBack(KI_IMAGE_CODEC_JPEG, &compress, nullptr), 0u);
    void *block = nullptr;
    KtNat32 size = 0;
    ASSERT_EQ(compress(im, im->RowOffset * k.height, &block, &size), 0u);
    const std::string jpg = folder.path() + "/coded.jpg", ppm = folder.path() + "/coded.ppm";
    FILE *f = std::fopen(jpg.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(block, 1, size, f), size);
    std::fclose(f);
    KiDeallocate(block);
    ASSERT_EQ(velum_test::Shell("djpeg -ppm -outfile '" + ppm + "' '" + jpg + "'"), "");
    int w = 0, h = 0;
    std::vector<unsigned char> decoded;
    ASSERT_TRUE(ReadPpm(ppm, &w, &h, &decoded));
    ASSERT_EQ(w, int(k.width));
    ASSERT_EQ(h, int(k.height));
    double squared = 0;
    for (KtNat32 y = 0; y < k.height; ++y)
      for (KtNat32 x = 0; x < k.width; ++x)
        for (int c = 0; c < 3; ++c) {
          const double d = double(decoded[(size_t(y) * k.width + x) * 3 + c]) -
                           static_cast<KtNat8 *>(im->Data)[y * im->RowOffset + x * bpp + c];
          squared += d * d;
        }
    const double mse = squared / (double(k.width) * k.height * 3);
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
    EXPECT_GE(psnr, 35.0) << k.width << "x" << k.height << " depth " << k.depth;
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }
}

TEST_F(JpegCodecTest, AnImageWithoutPixelsTakesTheStreamsSize) {
  KtImage *source = KiImageCreate();
  source->Width = 20, source->Height = 12;
  ASSERT_EQ(KiImageAllocateData(source), 0u);
  for (KtNat32 i = 0; i < 20 * 12 * 3; ++i) static_cast<KtNat8 *>(source->Data)[i] = KtNat8(i % 200);
  void *block = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(KiDriverJPGCompress(source, &block, &size), 0u);
  KtImage *fresh = KiImageCreate();
  ASSERT_EQ(KiDriverJPGDecompress(block, size, fresh), 0u);
  EXPECT_EQ(fresh->Width, 20u);
  EXPECT_EQ(fresh->Height, 12u);
  EXPECT_NE(fresh->Data, nullptr);
  source->Width = 0;  // the coder refuses sizes a stream cannot carry
  void *none = nullptr;
  EXPECT_EQ(KiDriverJPGCompress(source, &none, &size), 0x40000002u);
  EXPECT_EQ(none, nullptr);
  source->Width = 20;
  KiDeallocate(block);
  EXPECT_EQ(KiImageDestroy(fresh), 0u);
  EXPECT_EQ(KiImageDestroy(source), 0u);
}

// Reads a whole file.
std::vector<unsigned char> Slurp(const std::string &path) {
  std::vector<unsigned char> bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
  }
  return bytes;
}

TEST_F(JpegCodecTest, OutsideStreamsDecodeToDjpegsPixels) {
  constexpr int kWidth = 29, kHeight = 19;  // crosses block and subsampling edges
  velum_test::ScratchFolder folder;
  const std::string source = folder.path() + "/source.ppm";
  FILE *f = std::fopen(source.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6 %d %d 255\n", kWidth, kHeight);
  for (int i = 0; i < kWidth * kHeight * 3; ++i) std::fputc((i * 37 + i / 91) & 255, f);
  std::fclose(f);
  struct Case {
    const char *cjpeg;
    KtNat32 depth;
  } const cases[] = {{"-quality 90", 24}, {"-quality 90", 32}, {"-grayscale", 24}, {"-progressive", 24}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.cjpeg) + " into depth " + std::to_string(k.depth));
    const std::string jpg = folder.path() + "/outside.jpg", ppm = folder.path() + "/outside.ppm";
    ASSERT_EQ(velum_test::Shell(std::string("cjpeg ") + k.cjpeg + " -outfile '" + jpg + "' '" + source + "'"), "");
    ASSERT_EQ(velum_test::Shell("djpeg -rgb -ppm -outfile '" + ppm + "' '" + jpg + "'"), "");
    int w = 0, h = 0;
    std::vector<unsigned char> expected;
    ASSERT_TRUE(ReadPpm(ppm, &w, &h, &expected));
    const std::vector<unsigned char> stream = Slurp(jpg);
    KtImage *im = KiImageCreate();
    ASSERT_EQ(KiImageSetDepth(im, k.depth), 0u);
    im->Width = kWidth, im->Height = kHeight;
    ASSERT_EQ(KiImageAllocateData(im), 0u);
    ASSERT_EQ(KiDriverJPGDecompress(stream.data(), KtNat32(stream.size()), im), 0u);
    const KtNat32 bpp = k.depth / 8;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const KtNat8 *p = static_cast<const KtNat8 *>(im->Data) + y * im->RowOffset + x * bpp;
        const unsigned char *e = &expected[(size_t(y) * kWidth + x) * 3];
        ASSERT_TRUE(p[0] == e[0] && p[1] == e[1] && p[2] == e[2]) << x << "," << y;
        if (bpp == 4) {
          ASSERT_EQ(p[3], 255);
        }
      }
    // A stream cut short is refused whole; a stream of another size too.
    EXPECT_EQ(KiDriverJPGDecompress(stream.data(), KtNat32(stream.size() / 2), im), KI_STATUS_FAIL);
    // So is one whose entropy data stops at an end marker: the library
    // would only warn and fill the rows after it.
    std::vector<unsigned char> ended(stream.begin(), stream.begin() + std::ptrdiff_t(stream.size() / 2));
    ended.insert(ended.end(), {0xFF, 0xD9});
    EXPECT_EQ(KiDriverJPGDecompress(ended.data(), KtNat32(ended.size()), im), KI_STATUS_FAIL);
    im->Width = kWidth + 1;
    EXPECT_EQ(KiDriverJPGDecompress(stream.data(), KtNat32(stream.size()), im), KI_STATUS_FAIL);
    im->Width = kWidth;
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }
}

// cjpeg's streams of a 29 x 19 picture, then the same with the frame
// header's size made huge: refused with diagnostic 1480 naming the part
// past the limit, whose size follows in closed form. A progressive stream
// keeps every coefficient (one 128-byte block per 8 x 8 samples of each
// component, rounded to whole sampling units); a single-scan one does not.
TEST_F(JpegCodecTest, AFramePastTheByteLimitIsRefusedBeforeItIsDecoded) {
  constexpr KtInt32 kPastByteLimit = 1480;
  velum_test::ScratchFolder folder;
  const std::string source = folder.path() + "/source.ppm";
  FILE *f = std::fopen(source.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "P6 29 19 255\n");
  for (int i = 0; i < 29 * 19 * 3; ++i) std::fputc((i * 37) & 255, f);
  std::fclose(f);
  auto stream = [&](const char *options) {
    const std::string jpg = folder.path() + "/made.jpg";
    EXPECT_EQ(velum_test::Shell(std::string("cjpeg ") + options + " -outfile '" + jpg + "' '" + source + "'"), "");
    return Slurp(jpg);
  };
  const std::vector<unsigned char> progressive = stream("-progressive"), baseline = stream("-baseline");
  ASSERT_FALSE(progressive.empty());
  ASSERT_FALSE(baseline.empty());
  auto set_limit = [](KtNat32 bytes) {
    KtData cell{};
    cell.type = KI_TYPE_NAT32;
    cell.value.n32 = bytes;
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT, &cell), 0u);
  };
  // Each case: the stream, the limit, and the part refused (null: decoded).
  constexpr KtNat32 kSamples = 29 * 19 * 3;
  constexpr KtNat32 kCoefficients = (4 * 4 + 2 * 2 + 2 * 2) * 128;  // 4:2:0: Y 4 x 3 blocks to 4 x 4, chroma 2 x 2
  struct Case {
    const std::vector<unsigned char> *bytes;
    KtNat32 limit;
    const char *refused;
    double asked;
  } const cases[] = {
      {&progressive, kCoefficients, nullptr, 0},
      {&progressive, kCoefficients - 1, "JPEG coefficient buffer", kCoefficients},
      {&progressive, kSamples - 1, "JPEG frame samples", kSamples},
      {&baseline, kSamples, nullptr, 0},
      {&baseline, kSamples - 1, "JPEG frame samples", kSamples},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.bytes == &progressive ? "progressive" : "baseline") + " at " + std::to_string(c.limit));
    set_limit(c.limit);
    velum_test::DiagnosticRecorder recorder;
    KtImage *im = KiImageCreate();
    const KtStatus status = KiDriverJPGDecompress(c.bytes->data(), KtNat32(c.bytes->size()), im);
    const std::vector<velum_test::Diagnostic> seen = recorder.With(kPastByteLimit);
    if (!c.refused) {
      EXPECT_EQ(status, 0u);
      EXPECT_NE(im->Data, nullptr);
      EXPECT_TRUE(seen.empty());
    } else {
      EXPECT_EQ(status, KI_STATUS_BAD_ARGUMENT);
      EXPECT_EQ(im->Data, nullptr) << "nothing allocated";
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].module, KI_MODULE_JPEG);
      EXPECT_EQ(seen[0].texts.at(0), c.refused);
      EXPECT_EQ(seen[0].cells.at(1).value.f64, c.asked);
      EXPECT_EQ(seen[0].Nat(2), c.limit);
    }
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }
  set_limit(KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT);
  // The same progressive header naming 16384 x 16384 at full chroma: 768
  // MiB of samples pass the 1 GiB limit's check, 1.5 GiB of coefficients do
  // not, and the refusal comes before the library takes any of it.
  std::vector<unsigned char> huge = stream("-progressive -sample 1x1");
  size_t sof = 0;
  while (sof + 12 < huge.size() && !(huge[sof] == 0xFF && huge[sof + 1] == 0xC2)) ++sof;
  ASSERT_LT(sof + 12, huge.size()) << "a progressive frame header";
  huge[sof + 5] = huge[sof + 7] = 0x40, huge[sof + 6] = huge[sof + 8] = 0x00;  // height, width 16384
  velum_test::DiagnosticRecorder recorder;
  KtImage *im = KiImageCreate();
  EXPECT_EQ(KiDriverJPGDecompress(huge.data(), KtNat32(huge.size()), im), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(recorder.With(kPastByteLimit).size(), 1u);
  EXPECT_EQ(recorder.With(kPastByteLimit)[0].cells.at(1).value.f64, 16384.0 * 16384 * 3 * 2);
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

}  // namespace
