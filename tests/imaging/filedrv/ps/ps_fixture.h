// The PostScript driver tests' fixture: an engine with the image-driver
// module and "kidrvps", documents written through the driver into files,
// and Ghostscript (an outside reader nobody here wrote) to render them.
#ifndef VELUM_TESTS_PS_FIXTURE_H
#define VELUM_TESTS_PS_FIXTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/ps_driver.h"
#include "ki/ps_ids.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "system/kit/cells.h"

namespace velum_test {

using Bytes = std::vector<unsigned char>;

inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a tool prints (standard output and error), with "exit N" first when it fails.
inline std::string ToolOutput(const std::string &command) {
  std::string out;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pipe ? pclose(pipe) : -1;
  return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
}

// A binary PPM (P6, maxval 255) as width, height and RGB bytes; the
// header's "#" comment lines skipped.
struct Raster {
  int width = 0, height = 0;
  Bytes rgb;
};
inline Raster ReadPpm(const std::string &path) {
  Raster r;
  FILE *f = std::fopen(path.c_str(), "rb");
  int fields[3] = {0, 0, 0}, n = 0;
  char magic[3] = {};
  if (f && std::fscanf(f, "%2s", magic) == 1 && std::string(magic) == "P6") {
    while (n < 3) {
      int c = std::fgetc(f);
      if (c == '#') {
        while (c != '\n' && c != EOF) c = std::fgetc(f);
      } else if (c == EOF) {
        break;
      } else if (!std::isspace(c)) {
        std::ungetc(c, f);
        if (std::fscanf(f, "%d", &fields[n++]) != 1) break;
      }
    }
  }
  r.width = fields[0], r.height = fields[1];
  if (n == 3 && fields[2] == 255 && std::fgetc(f) != EOF) {
    r.rgb.resize(size_t(r.width) * size_t(r.height) * 3);
    if (std::fread(r.rgb.data(), 1, r.rgb.size(), f) != r.rgb.size()) r.rgb.clear();
  }
  if (f) std::fclose(f);
  return r;
}

class PsTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverPS), 0u);
  }
  void SetUp() override {
    setenv("USER", "tester", 1);
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvps");
    ASSERT_NE(driver_, nullptr);
    Module(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_FALSE));
  }
  void TearDown() override {
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    EngineTest::TearDown();
  }
  void Module(KtNat32 id, KtData cell) { ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id; }
  void Control(KtNat32 id, KtData cell) { ASSERT_EQ(KiDriverSetControl(driver_, id, &cell), 0u) << std::hex << id; }
  void Encapsulated(bool on) { Control(KI_CONTROL_PS_ENCAPSULATED, kv_cell_boolean(on ? KI_TRUE : KI_FALSE)); }

  // A document of a w x h image through the driver: body runs between
  // image begin and image end. Its text.
  std::string Write(const std::string &name, KtNat32 w, KtNat32 h, const std::function<void()> &body) {
    const std::string path = folder_ / name;
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, f));
    EXPECT_EQ(KiDriverDisplayBegin(driver_), 0u);
    EXPECT_EQ(KiDriverImageBegin(driver_, 0, w - 1, 0, h - 1), 0u);
    body();
    EXPECT_EQ(KiDriverImageEnd(driver_), 0u);
    EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u);
    Control(KI_CONTROL_DRIVER_FILE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
    std::fclose(f);
    return ReadText(path);
  }
  // A raster document of pixels (w x h RGB, top row first).
  std::string WriteRaster(const std::string &name, KtNat32 w, KtNat32 h, const Bytes &pixels) {
    return Write(name, w, h, [&] {
      for (KtNat32 y = 0; y < h; ++y) EXPECT_EQ(KiDriverScanRGBNat8(driver_, y, &pixels[size_t{y} * w * 3]), 0u);
    });
  }
  // Ghostscript's rendering of an EPS at 72 dpi, cropped to its bounding box.
  Raster Render(const std::string &name, std::string *messages = nullptr) {
    const std::string out = folder_ / (name + ".ppm");
    const std::string said = ToolOutput("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dEPSCrop -sOutputFile=" + out + " " +
                                        (folder_ / name));
    if (messages) *messages = said;
    return ReadPpm(out);
  }

  KtDriver driver_ = nullptr;
  ScratchFolder folder_;
};

}  // namespace velum_test

#endif
