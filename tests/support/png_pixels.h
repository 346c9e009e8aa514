// The bytes an 8-bit RGB or RGBA PNG file stores, read by libpng as
// stored: no gamma handling (the simplified reader turns a file marked
// linear into sRGB), alpha dropped. Header only, C++; tests only.
#ifndef VELUM_TESTS_SUPPORT_PNG_PIXELS_H
#define VELUM_TESTS_SUPPORT_PNG_PIXELS_H

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velum_test {

// Rows top first, three bytes a pixel; empty when libpng cannot read the file.
inline std::vector<png_byte> ReadPngBytes(const std::string &path, png_uint_32 *width, png_uint_32 *height) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> pixels;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_STRIP_ALPHA | PNG_TRANSFORM_EXPAND, nullptr);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    png_bytepp rows = png_get_rows(png, info);
    if (png_get_channels(png, info) == 3 && rows) {
      for (png_uint_32 y = 0; y < h; ++y) pixels.insert(pixels.end(), rows[y], rows[y] + 3 * size_t(w));
      *width = w, *height = h;
    }
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  std::fclose(file);
  return pixels;
}

}  // namespace velum_test

#endif
