// The current scene ray traced over the real engine and written as PNG by
// the engine's file driver, held to pngcheck and read back by PIL (kept in
// VELUM_KEEP_PICTURES when set), and its pixels found by world point: for
// the Cobalt tests that render whole pictures.
#ifndef VELUM_TESTS_COBALT_TRACED_PICTURE_H
#define VELUM_TESTS_COBALT_TRACED_PICTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/view.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace cobalt_test {

// The current scene ray traced into a 24-bit picture in memory through the
// image driver: its bytes, row after row (empty when the picture could not
// be made).
inline std::vector<int> RenderBytes(KtNat32 width, KtNat32 height) {
  std::vector<int> rgb;
  KtImage *image = KiImageCreate();
  EXPECT_NE(image, nullptr);
  if (!image) return rgb;
  image->Width = width, image->Height = height;
  EXPECT_EQ(KiImageSetDepth(image, 24), 0u);
  EXPECT_EQ(KiImageAllocateData(image), 0u);
  KtData c = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvimg")), 0u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
  for (KtNat32 y = 0; y < height; ++y) {
    const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
    rgb.insert(rgb.end(), row, row + 3 * width);
  }
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  KiImageDestroy(image);
  return rgb;
}

// The render's worker threads (-1: the engine's choice again).
inline void SetWorkers(KtInt32 n) {
  KtData threads = kv_cell_int32(n);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads), 0u);
}

class TracedPicture {
 public:
  using Rgb = std::array<int, 3>;
  TracedPicture(KtNat32 width, KtNat32 height) : width_(width), height_(height) {}
  // The picture of the current view through the PNG driver, named for the
  // file kept; its bytes in rgb().
  void Render(const std::string &name) {
    const std::string path = ::testing::TempDir() + name + std::to_string(getpid()) + ".png";
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    KtDriver png = KiDriverFindFromName("kidrvpng");
    ASSERT_NE(png, nullptr);
    KtData f = kv_cell_pointer(KI_TYPE_GENERIC_PTR, file);
    EXPECT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
    EXPECT_EQ(KiDriverSet(png), 0u);
    EXPECT_EQ(KiExecute(KI_EXECUTE_FULL_TRACER), 0u);
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    f.value.ptr = nullptr;
    EXPECT_EQ(KiDriverSetControl(png, KI_CONTROL_DRIVER_FILE, &f), 0u);
    std::fclose(file);
    EXPECT_EQ(velum_test::Shell("pngcheck -q " + path), "");
    if (const char *keep = std::getenv("VELUM_KEEP_PICTURES")) velum_test::Shell("cp " + path + " " + keep);
    const velum_test::PilDecoded d = velum_test::PilDecode(path);
    std::remove(path.c_str());
    ASSERT_EQ(d.mode, "RGB") << d.hex;
    ASSERT_EQ(d.width, width_);
    ASSERT_EQ(d.height, height_);
    rgb_.clear();
    for (size_t i = 0; i + 1 < d.hex.size(); i += 2) rgb_.push_back(std::stoi(d.hex.substr(i, 2), nullptr, 16));
    ASSERT_EQ(rgb_.size(), size_t(3) * width_ * height_);
  }
  // The pixel the world point projects to, when it is in the picture.
  std::optional<Rgb> AtWorld(std::array<double, 3> p) const {
    const KtPoint w = {KtFloat(p[0]), KtFloat(p[1]), KtFloat(p[2])};
    KtInt32 px[2];
    if (KiViewProjectWorldToImage(w, px) != 0 || px[0] < 0 || px[1] < 0 || px[0] >= KtInt32(width_) ||
        px[1] >= KtInt32(height_))
      return std::nullopt;
    const size_t i = 3 * (size_t(px[1]) * width_ + size_t(px[0]));
    return Rgb{rgb_[i], rgb_[i + 1], rgb_[i + 2]};
  }
  static int Sum(const Rgb &c) { return c[0] + c[1] + c[2]; }
  std::vector<int> &rgb() { return rgb_; }

 private:
  KtNat32 width_, height_;
  std::vector<int> rgb_;
};

}  // namespace cobalt_test

#endif
