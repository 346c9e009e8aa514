/*
** Environment maps leaving as pixels: the images of a map's textures, the
** map saved as one image file (a cube as a vertical cross, a sphere map
** remapped), the image writer that picks its driver by the name's
** extension, and the latitude-longitude float image of a map.
**
** Set-up thread only. The writer drives the file driver directly for one
** image and leaves no driver enabled or pointing at the closed file.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ki/driver_ids.h"
#include "ki/file.h"
#include "ki/memory.h"
#include "ki/transform.h"
#include "ki/status.h"
#include "kishader/environment/environment_map.h"
#include "kishader/texture/texture_cache.h"
#include "kishader/texture/texture_private.h"
#include "system/kit/cells.h"

namespace {

// Turns environment maps back into flat images and writes images to disk. A save first asks for
// one image per texture, folds six cube faces into a cross or resamples a sphere map, then hands a
// single image to the writer, which feeds it row by row to a file driver. Float images (Format 3)
// and byte images share these paths but differ in pixel size and row type. Images pass by
// ownership, so each step destroys what it consumed, also on failure. The latitude-longitude image
// is instead built by sampling the map once per pixel direction.
constexpr KtInt32 kNoLatLongMap = 1412;
constexpr double kPi = 3.14159265358979323846;

// Pixel (x, y) of a byte image as a packed value by its depth: 8-bit v, 24-bit three bytes, 32-bit four.
KtNat32 packed(const KtImage *im, KtNat32 x, KtNat32 y) noexcept {
  const KtNat32 b = im->Depth / 8;
  const KtNat8 *p = static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * b;
  KtNat32 v = 0;
  // Lowest byte first, the same order put_packed writes, so a pixel survives the round trip
  // unchanged at 8, 24 and 32 bits.
  for (KtNat32 k = 0; k < b && k < 4; ++k) v |= KtNat32(p[k]) << (8 * k);
  return v;
}

void put_packed(KtImage *im, KtNat32 x, KtNat32 y, KtNat32 v) noexcept {
  const KtNat32 b = im->Depth / 8;
  KtNat8 *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * b;
  for (KtNat32 k = 0; k < b && k < 4; ++k) p[k] = KtNat8(v >> (8 * k));
}

// Copies pixel (sx, sy) of one image to (dx, dy) of another of the same kind.
void copy_pixel(const KtImage *s, KtNat32 sx, KtNat32 sy, KtImage *d, KtNat32 dx, KtNat32 dy) noexcept {
  // Three floats do not fit the four bytes of a packed value, so float pixels are copied as a
  // block.
  if (s->Format == 3) {
    KtFloat rgb[3];
    kv_si_image_rgb(s, sx, sy, rgb);
    std::memcpy(static_cast<KtNat8 *>(d->Data) + size_t(dy) * d->RowOffset + size_t(dx) * (d->Depth / 8), rgb,
                sizeof rgb);
  } else {
    put_packed(d, dx, dy, packed(s, sx, sy));
  }
}

// The caller owns the result; null means no memory. A byte depth other than 8 or 32 becomes 24.
KtImage *blank_like(const KtImage *like, KtNat32 w, KtNat32 h) noexcept {
  KtImage *im = like->Format == 3 ? KiHDRIImageCreate() : KiImageCreate();
  if (!im) return nullptr;
  im->Width = w, im->Height = h;
  if (like->Format != 3) KiImageSetDepth(im, like->Depth == 32 ? 32 : like->Depth == 8 ? 8 : 24);
  if (KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  // Pixels that callers never write, such as the empty cells of the cross, rely on this clear to
  // be zero.
  std::memset(im->Data, 0, size_t(im->RowOffset) * h);
  return im;
}

// On failure *out is left as it was; the faces stay the caller's to destroy.
KtStatus cross_of(KtImage *faces[6], KtImage **out) noexcept {
  const KtNat32 n = faces[0]->Width;
  if (faces[0]->Height != n) return KI_STATUS_UNKNOWN_ID;  // faces are square
  KtImage *cross = blank_like(faces[0], 3 * n, 4 * n);
  if (!cross) return KI_STATUS_NO_MEMORY;
  // Column and row of each face's cell, counted in faces from the top left.
  static constexpr KtNat8 kCells[6][2] = {{1, 1}, {1, 3}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
  for (int f = 0; f < 6; ++f) {
    const KtImage *s = faces[f];
    // A face smaller than the first leaves the rest of its cell zero instead of being read past
    // its end.
    for (KtNat32 r = 0; r < n && r < s->Height; ++r)
      for (KtNat32 c = 0; c < n && c < s->Width; ++c) {
        const bool turned = f == kFaceNX;
        // This face fills cell (1, 3) turned by half a turn, so that its edges meet its neighbours
        // when the cross is folded. With n = 4, its pixel (0, 0) lands at column 7, row 15.
        const KtNat32 dr = turned ? 4 * n - 1 - r : kCells[f][1] * n + r;
        const KtNat32 dc = turned ? 2 * n - 1 - c : kCells[f][0] * n + c;
        copy_pixel(s, c, r, cross, dc, dr);
      }
  }
  *out = cross;
  return KI_STATUS_OK;
}

KtImage *sphere_remap(const KtImage *im) noexcept {
  KtImage *out = blank_like(im, im->Width, im->Height);
  if (!out) return nullptr;
  const double w = im->Width, h = im->Height;
  for (KtNat32 j = 0; j < im->Height; ++j)
    for (KtNat32 i = 0; i < im->Width; ++i) {
      // x and y run from -1 to 1 with y upwards. Only the disc of radius 0.5 is filled; the
      // corners keep the zero of blank_like.
      const double x = 2.0 * i / w - 1, y = -(2.0 * j / h - 1), r = std::sqrt(x * x + y * y);
      if (r > 0.5) continue;
      // asin covers the right half only, so the left half is mirrored about pi/2. The centre has
      // no angle and would divide by zero.
      const double phi = r < 1e-6 ? 0 : x >= 0 ? std::asin(y / r) : kPi - std::asin(y / r);
      // The radius becomes an angle of pi * r, whose sine is the distance from the centre in the
      // source. For a 200 x 200 image, i = 125, j = 100 gives r = 0.25 and sine 0.707, so source
      // column 171.
      const double dy = std::sin(kPi * r) * std::cos(phi), dz = std::sin(kPi * r) * std::sin(phi);
      const double sx = std::floor((dy / 2 + 0.5) * w + 0.5), sy = std::floor((-dz / 2 + 0.5) * h + 0.5);
      // At r = 0.5 the sine is 1 and the rounded position can equal the width, one past the last
      // column, hence the clamp.
      copy_pixel(im, KtNat32(std::clamp(sx, 0.0, w - 1)), KtNat32(std::clamp(sy, 0.0, h - 1)), out, i, j);
    }
  return out;
}

}  // namespace

KtStatus kv_si_image_save(const char *name, KtImage *im) noexcept {
  if (!name || !im || !im->Data) return KI_STATUS_FAIL;
  std::string file, driver_name;
  try {
    file = name;
    const size_t dot = file.rfind('.');
    // "sky.tif" selects the driver "kidrvtif"; a name without a dot gets ".exr" and "kidrvexr".
    const std::string ext = dot == std::string::npos ? "exr" : file.substr(dot + 1);
    if (dot == std::string::npos) file += ".exr";
    driver_name = "kidrv" + ext;
  } catch (...) {
    return KI_STATUS_FAIL;
  }
  if (file.size() > 254 || driver_name.size() > 254) return KI_STATUS_FAIL;
  // Found before the file is opened, so an unknown extension creates no file.
  KtDriver driver = KiDriverFindFromName(driver_name.c_str());
  if (!driver) return KI_STATUS_FAIL;
  FILE *out = KiFileOpen(file.c_str(), KI_FILE_WRITE);
  if (!out) return KI_STATUS_FAIL;
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, out);
  KtStatus status = KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &cell);
  if (KI_FAILED(status)) {
    KiFileClose(out);
    return status;
  }
  // A driver that is current has its display begun already; else begin it here.
  bool display = false;
  if (KI_FAILED(KiDriverImageBegin(driver, 0, im->Width - 1, 0, im->Height - 1))) {
    // Remembered so that only a display begun here is ended below.
    display = !KI_FAILED(KiDriverDisplayBegin(driver));
    status |= KiDriverImageBegin(driver, 0, im->Width - 1, 0, im->Height - 1);
  }
  const bool floats = im->Format == 3;
  void *row = KiAllocate(size_t(im->Width) * (floats ? 3 * sizeof(KtFloat) : 3));
  // Without a row the loop is skipped, but the driver and the file are still shut down below.
  if (!row) status |= KI_STATUS_NO_MEMORY;
  for (KtNat32 y = 0; row && y < im->Height && !KI_FAILED(status); ++y) {
    for (KtNat32 x = 0; x < im->Width; ++x) {
      KtFloat rgb[3];
      kv_si_image_rgb(im, x, y, rgb);
      if (floats) {
        std::memcpy(static_cast<KtFloat *>(row) + 3 * x, rgb, sizeof rgb);
      } else {
        // Truncated without scaling: byte images are taken to deliver 0 to 255 here.
        for (int k = 0; k < 3; ++k) static_cast<KtNat8 *>(row)[3 * x + k] = KtNat8(rgb[k]);
      }
    }
    status |= floats ? KiDriverScanRGBFloat(driver, y, static_cast<KtFloat *>(row))
                     : KiDriverScanRGBNat8(driver, y, static_cast<KtNat8 *>(row));
  }
  KiDeallocate(row);
  status |= KiDriverImageEnd(driver);
  if (display) status |= KiDriverDisplayEnd(driver);
  KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  // Cleared before the close, so the driver never holds a closed file.
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_FILE, &none);
  status |= KiFileClose(out);
  return status;
}

extern "C" {

KtStatus KvEnvironmentIsHDRI(KtEnvironment e, KtInt32 *flag) noexcept {
  if (!e || !e->textures[0] || !flag) return KI_STATUS_BAD_ARGUMENT;
  // The first texture speaks for all six faces of a cube.
  const KtInt32 kind = e->textures[0]->kind;
  *flag = kind == KI_TEXTURE_FLOAT_MIP_MAP || kind == KI_TEXTURE_FLOAT_SUMMED_AREA ||
          kind == KI_TEXTURE_TILED_FLOAT_SUMMED_AREA || kind == KI_TEXTURE_TILED_DOUBLE_SUMMED_AREA;
  return KI_STATUS_OK;
}

// The caller provides room for six images for a cube, one otherwise, and destroys them. A null or
// empty map succeeds without touching the array, so it should be preset to null.
KtStatus KvEnvironmentCreateImages(KtEnvironment e, KtNat32 width, KtNat32 height, KtImage **images) noexcept {
  if (!images) return KI_STATUS_FAIL;
  if (!e || e->type == KI_ENVIRONMENT_TYPE_NONE) return KI_STATUS_OK;
  const int count = e->type == KI_ENVIRONMENT_TYPE_CUBE ? 6 : 1;
  KtImage *made[6] = {};
  for (int i = 0; i < count; ++i) {
    made[i] = KvTextureToImage(e->textures[i], width, height);
    if (!made[i]) {
      for (int k = 0; k < i; ++k) KiImageDestroy(made[k]);
      return KI_STATUS_FAIL;
    }
  }
  // Handed over only once all exist; a failure part way leaves the caller's array untouched.
  for (int i = 0; i < count; ++i) images[i] = made[i];
  return KI_STATUS_OK;
}

KtStatus KiEnvironmentSave(KtEnvironment e, const char *name) noexcept {
  if (!e || !e->textures[0] || !name || std::strlen(name) > 1023) return KI_STATUS_BAD_ARGUMENT;
  KtImage *images[6] = {};
  KtStatus status = KvEnvironmentCreateImages(e, e->textures[0]->width, e->textures[0]->height, images);
  if (KI_FAILED(status)) return status;
  KtImage *out = nullptr;
  if (e->type == KI_ENVIRONMENT_TYPE_CUBE) {
    status |= cross_of(images, &out);
    // The faces are released whether or not the cross was made.
    for (KtImage *f : images) KiImageDestroy(f);
  } else if (e->type == KI_ENVIRONMENT_TYPE_SPHERE) {
    out = sphere_remap(images[0]);
    if (!out) status |= KI_STATUS_NO_MEMORY;
    KiImageDestroy(images[0]);
  } else {
    // Other types are saved as they are; out now owns the image and the common destroy below
    // releases it.
    out = images[0];
  }
  if (!KI_FAILED(status) && out) status |= kv_si_image_save(name, out);
  if (out) KiImageDestroy(out);
  return status;
}

KtImage *KvEnvironmentCreateLatLongMap(KtEnvironment map, KtNat32 width, KtNat32 height, KtBoolean upper) noexcept {
  KtEnvironment e = map ? map : kv_si_environment_global();
  if (!e || !width || height < 2) {  // the elevation step divides by half the height
    kv_si_texture_report(KI_STATUS_WARNING, kNoLatLongMap);
    return nullptr;
  }
  KtImage *im = KiHDRIImageCreate();
  if (!im) return nullptr;
  im->Width = width, im->Height = height;
  if (KI_FAILED(KiImageAllocateData(im))) {
    KiImageDestroy(im);
    return nullptr;
  }
  const double half = height / 2.0;
  const KtFloat origin[3] = {0, 0, 0};
  for (KtNat32 k = 0; k < height; ++k) {
    // Elevation starts at -pi/2 for k = 0, which goes to the last row. With height 180, k = 90 is
    // the horizon and k = 179 is 89 degrees, in row 0.
    const double el = (k - half) * (kPi / 2) / half;
    auto *row = reinterpret_cast<KtFloat *>(static_cast<KtNat8 *>(im->Data) + size_t(height - 1 - k) * im->RowOffset);
    for (KtNat32 i = 0; i < width; ++i) {
      double az = 2 * kPi * i / width - kPi;
      if (az < 0) az += 2 * kPi;
      const KtFloat d[3] = {KtFloat(std::cos(az) * std::cos(el)), KtFloat(std::sin(az) * std::cos(el)),
                            KtFloat(std::sin(el))};
      // Columns run against the azimuth, as latitude_longitude maps u. With width 360, i = 180 is
      // azimuth 0 and lands in column 179.
      KtFloat *px = row + 3 * size_t(width - 1 - i);
      bool below = std::sin(el) < 0;
      if (upper && e->flags & KI_ENVIRONMENT_ORIENTED && e->orientation) {
        KtFloat t[3];
        // For an oriented map, "below" is judged in the map's own space; if the transform fails
        // the pixel is sampled.
        below = !KI_FAILED(KiTransformVector(t, d, e->orientation)) && t[2] < 0;
      }
      if (upper && below) {
        px[0] = px[1] = px[2] = 0;
        continue;
      }
      // Sampled from the world origin with zero spread. The lookup blackens the pixel first, so
      // the image needs no clear. A sphere map goes through the current view's matrix, so its
      // result depends on that view.
      KiEnvironmentSample(px, e, origin, d, 0.0);
    }
  }
  return im;
}

}  // extern "C"
