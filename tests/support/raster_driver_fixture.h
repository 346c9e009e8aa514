// The fixture of the raster file drivers' tests: an engine with the
// image-driver module and one file driver, files written through that
// driver (rows in any order, at any offset), files read back through the
// engine's image reader, and PIL (an outside decoder) for the pixels the
// same bytes hold. Tests only.
#ifndef VELUM_TEST_RASTER_DRIVER_FIXTURE_H
#define VELUM_TEST_RASTER_DRIVER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace velum_test {

using Bytes = std::vector<unsigned char>;

inline Bytes FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
inline void PutFile(const std::string &path, const Bytes &b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}
inline KtNat32 GetLe16(const Bytes &b, size_t at) { return KtNat32(b.at(at)) | KtNat32(b.at(at + 1)) << 8; }
inline KtNat32 GetLe32(const Bytes &b, size_t at) { return GetLe16(b, at) | GetLe16(b, at + 2) << 16; }
inline void AppendLe(Bytes &b, KtNat32 v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Standard output of a command; "exit N" and what it printed when it fails.
inline std::string ToolText(const std::string &command) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pipe ? pclose(pipe) : -1;
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// What PIL decodes from the file, as RGB (or RGBA) bytes top row first,
// preceded by "w h\n"; the tool's complaint when it cannot.
inline std::string PilPixels(const std::string &path, bool alpha = false) {
  return ToolText(std::string("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); ") +
                  "im = im.convert('" + (alpha ? "RGBA" : "RGB") +
                  "'); sys.stdout.write('%d %d\\n' % im.size); sys.stdout.flush(); sys.stdout.buffer.write(im.tobytes())\" '" +
                  path + "'");
}
inline std::string SizedPixels(KtNat32 w, KtNat32 h, const Bytes &p) {
  return std::to_string(w) + " " + std::to_string(h) + "\n" + std::string(p.begin(), p.end());
}

// A w x h RGB pattern, rows top first, no two neighbours alike.
inline Bytes PatternRgb(KtNat32 w, KtNat32 h) {
  Bytes p(size_t{w} * h * 3);
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      unsigned char *q = &p[(size_t{y} * w + x) * 3];
      q[0] = static_cast<unsigned char>(x * 9 + y * 3), q[1] = static_cast<unsigned char>(y * 17 + 5),
      q[2] = static_cast<unsigned char>((x * 31) ^ y);
    }
  return p;
}

class RasterDriverTest : public EngineTest {
 protected:
  RasterDriverTest(KtModuleEntry entry, const char *name) : entry_(entry), name_(name) {}
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(entry_), 0u);
  }
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    setenv("USER", "tester", 1);
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName(name_);
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(driver_), 0u);
    recorder_.emplace();
  }
  void TearDown() override {
    for (KtImage *im : images_) KiImageDestroy(im);
    recorder_.reset();
    EngineTest::TearDown();
  }
  void Control(KtNat32 id, KtData cell) { ASSERT_EQ(KiDriverSetControl(driver_, id, &cell), 0u) << std::hex << id; }
  // Writes w x h pixels (top row first) as rows y0..y0+h-1 after `lead`
  // bytes of other data, in the given order of rows (default increasing;
  // entries past the picture send nothing). The OR of the statuses, or
  // image begin's when it fails.
  KtStatus Write(const std::string &path, KtNat32 w, KtNat32 h, const Bytes &pixels, std::vector<KtNat32> order = {},
                 size_t lead = 0, KtInt32 y0 = 0) {
    if (order.empty())
      for (KtNat32 y = 0; y < h; ++y) order.push_back(y);
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return KI_STATUS_FAIL;
    for (size_t i = 0; i < lead; ++i) std::fputc(int(0x30 + i % 40), f);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
    KtStatus s = KiDriverDisplayBegin(driver_);
    const KtStatus begun = KiDriverImageBegin(driver_, 0, w - 1, KtNat32(y0), KtNat32(y0 + KtInt32(h) - 1));
    for (KtNat32 y : order)
      if (!begun && y < h) s |= KiDriverScanRGBNat8(driver_, KtNat32(y0 + KtInt32(y)), &pixels[size_t{y} * w * 3]);
    if (!begun) s |= KiDriverImageEnd(driver_);
    s |= KiDriverDisplayEnd(driver_);
    end_position_ = std::ftell(f);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    std::fclose(f);
    return begun ? begun : s;
  }
  // The image the engine's reader makes of the file from `at` (null when
  // refused); where the stream stood afterwards in *after.
  KtImage *Read(const std::string &path, long at = 0, long *after = nullptr) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    std::fseek(f, at, SEEK_SET);
    KtImage *im = KiImageReadFromFile(f, path.c_str());
    if (after) *after = std::ftell(f);
    std::fclose(f);
    if (im) images_.push_back(im);
    return im;
  }
  // Its pixels (RGB or RGBA by depth), top row first.
  static Bytes ImagePixels(const KtImage *im) {
    Bytes out;
    const size_t bpp = (im->Depth + 7) / 8;
    for (KtNat32 y = 0; y < im->Height; ++y) {
      const auto *row = static_cast<const unsigned char *>(im->Data) + size_t{y} * im->RowOffset;
      out.insert(out.end(), row, row + size_t{im->Width} * bpp);
    }
    return out;
  }
  // The engine's reading of the file in the form PilPixels gives.
  std::string OurPixels(const std::string &path) {
    const KtImage *im = Read(path);
    return im ? SizedPixels(im->Width, im->Height, ImagePixels(im)) : "refused";
  }

  KtModuleEntry entry_;
  const char *name_;
  KtDriver driver_ = nullptr;
  long end_position_ = 0;
  std::vector<KtImage *> images_;
  std::optional<DiagnosticRecorder> recorder_;
  ScratchFolder folder_;
};

}  // namespace velum_test

#endif
