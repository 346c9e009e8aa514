// C++ only. Pictures a program draws for a test: the command (velum_render
// as a user runs it) writes a PNG file, pngcheck passes it and libpng's
// bytes come back, the size checked; and how two masks over a picture
// overlap. Header only; gtest assertions, main thread.
#ifndef VELUM_TEST_COMMAND_PICTURE_H
#define VELUM_TEST_COMMAND_PICTURE_H

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "support/png_pixels.h"
#include "support/shell_support.h"

namespace velum_test {

// `command` run (it names its output `file`), then the file's RGB bytes.
inline std::vector<png_byte> CommandPicture(const std::string &command, const std::string &file, unsigned width,
                                            unsigned height) {
  EXPECT_EQ(Shell(command), "");
  EXPECT_EQ(Shell("pngcheck -q '" + file + "'"), "") << file;
  png_uint_32 w = 0, h = 0;
  std::vector<png_byte> rgb = ReadPngBytes(file, &w, &h);
  EXPECT_EQ(w, width);
  EXPECT_EQ(h, height);
  return rgb;
}

// Intersection over union of two masks of one size; 1 when both are empty.
inline double IoU(const std::vector<bool> &a, const std::vector<bool> &b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) both += a[i] && b[i], either += a[i] || b[i];
  return either ? double(both) / double(either) : 1.0;
}

}  // namespace velum_test

#endif
