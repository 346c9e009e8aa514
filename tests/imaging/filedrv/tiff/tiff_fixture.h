// The TIFF driver tests' fixture: an engine with the image-driver module and
// "kidrvtif", files written through the driver, read back through the image
// reader, and libtiff (an outside reader and writer nobody here wrote).
#ifndef VELUM_TESTS_TIFF_FIXTURE_H
#define VELUM_TESTS_TIFF_FIXTURE_H

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/tiff_driver.h"
#include "ki/tiff_ids.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace velum_test {

using Bytes = std::vector<unsigned char>;

inline Bytes ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void WriteBytes(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}
inline KtNat32 Le16(const Bytes &b, size_t at) { return KtNat32(b.at(at)) | KtNat32(b.at(at + 1)) << 8; }
inline KtNat32 Le32(const Bytes &b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }
inline void PutLe32(Bytes &b, size_t at, KtNat32 v) {
  for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = static_cast<unsigned char>(v >> (8 * i));
}

// The entry of tag in the first IFD of a little-endian file: its offset.
inline size_t EntryOf(const Bytes &b, KtNat32 tag) {
  const KtNat32 ifd = Le32(b, 4);
  for (KtNat32 i = 0; i < Le16(b, ifd); ++i)
    if (Le16(b, ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// What a tool prints (standard output and error), with "exit N" first
// when it fails.
inline std::string ToolOutput(const std::string &command) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pipe ? pclose(pipe) : -1;
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// A w x h RGB pattern, rows top first, each pixel distinct enough to show a
// misplaced row or column.
inline Bytes Pattern(KtNat32 w, KtNat32 h) {
  Bytes p(size_t{w} * h * 3);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      unsigned char *q = &p[(size_t{y} * w + x) * 3];
      q[0] = static_cast<unsigned char>(x * 7 + y), q[1] = static_cast<unsigned char>(y * 13), q[2] = static_cast<unsigned char>(x ^ y);
    }
  return p;
}

// The RGB pixels libtiff decodes (scan lines, contiguous 8-bit RGB only);
// empty when it cannot read the file. Only the first IFD, from its header.
inline Bytes LibtiffRgb(const std::string &path, KtNat32 *w = nullptr, KtNat32 *h = nullptr) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return {};
  uint32_t width = 0, height = 0;
  uint16_t spp = 0, bits = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  Bytes out;
  if (spp == 3 && bits == 8) {
    out.resize(size_t{width} * height * 3);
    for (uint32_t y = 0; y < height; ++y)
      if (TIFFReadScanline(t, &out[size_t{y} * width * 3], y, 0) < 0) out.clear();
  }
  TIFFClose(t);
  if (w) *w = width;
  if (h) *h = height;
  return out;
}

class TiffTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverTif), 0u);
  }
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    unsetenv("KI_ARCH");
    setenv("USER", "tester", 1);
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvtif");
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    quiet_.emplace();
  }
  void TearDown() override {
    for (KtImage *im : images_) KiImageDestroy(im);
    quiet_.reset();
    EngineTest::TearDown();
  }
  void Control(KtNat32 id, KtData cell) { ASSERT_EQ(KiDriverSetControl(driver_, id, &cell), 0u) << std::hex << id; }
  // The rows of pixels (w x h RGB, top first) written as y min..y max from
  // y0, at the stream's position after `lead` bytes of other data; rows
  // sent bottom first when reversed. The image begin status.
  KtStatus Write(const std::string &path, KtNat32 w, KtNat32 h, const Bytes &pixels, bool reversed = false,
                 size_t lead = 0, KtInt32 y0 = 0) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return KI_STATUS_FAIL;
    for (size_t i = 0; i < lead; ++i) std::fputc(int(0xA0 + i % 16), f);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
    KtStatus s = KiDriverDisplayBegin(driver_);
    const KtStatus begun = KiDriverImageBegin(driver_, 0, w - 1, KtNat32(y0), KtNat32(y0 + KtInt32(h) - 1));
    s |= begun;
    for (KtNat32 i = 0; i < h && !begun; ++i) {
      const KtNat32 y = reversed ? h - 1 - i : i;
      s |= KiDriverScanRGBNat8(driver_, KtNat32(y0 + KtInt32(y)), &pixels[size_t{y} * w * 3]);
    }
    s |= KiDriverImageEnd(driver_) | KiDriverDisplayEnd(driver_);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    std::fclose(f);
    return begun ? begun : s;
  }
  // The image the engine's reader makes of the file (null when refused).
  KtImage *Read(const std::string &path, const char *name = nullptr) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    KtImage *im = KiImageReadFromFile(f, name ? name : path.c_str());
    std::fclose(f);
    if (im) images_.push_back(im);
    return im;
  }
  // Its pixels as RGB (or RGBA) bytes, top row first.
  static Bytes Pixels(const KtImage *im) {
    Bytes out;
    const size_t bpp = (im->Depth + 7) / 8;
    for (KtNat32 y = 0; y < im->Height; ++y) {
      const auto *row = static_cast<const unsigned char *>(im->Data) + size_t{y} * im->RowOffset;
      out.insert(out.end(), row, row + size_t{im->Width} * bpp);
    }
    return out;
  }
  void ReadLzw(KtNat32 on) {
    KtData cell = kv_cell_nat32(on);
    ASSERT_EQ(KiControlSet(KI_CONTROL_TIFF_READ_LZW, &cell), 0u);
  }

  KtDriver driver_ = nullptr;
  std::vector<KtImage *> images_;
  std::optional<DiagnosticRecorder> quiet_;  // refused reads report 518: kept off the log
  ScratchFolder folder_;
};

}  // namespace velum_test

#endif
