// The current scene drawn by the full ray tracer through the PNG driver,
// the file checked by pngcheck and read back by PIL (kept in
// VELUM_KEEP_PICTURES when that is set), for the library's picture tests.
#ifndef VELUM_TESTS_COBALT_FULL_TRACER_PNG_H
#define VELUM_TESTS_COBALT_FULL_TRACER_PNG_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace cobalt_test {

// *rgb gets the picture's bytes, rows from the top; stem names the file.
inline void FullTracerPng(const std::string &stem, unsigned width, unsigned height, std::vector<int> *rgb) {
  rgb->clear();
  const std::string path = ::testing::TempDir() + stem + "_" + std::to_string(getpid()) + ".png";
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
  ASSERT_EQ(d.width, width);
  ASSERT_EQ(d.height, height);
  for (size_t i = 0; i + 1 < d.hex.size(); i += 2) rgb->push_back(std::stoi(d.hex.substr(i, 2), nullptr, 16));
  ASSERT_EQ(rgb->size(), size_t(3) * width * height);
}

}  // namespace cobalt_test

#endif
