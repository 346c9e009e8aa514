/*
** The layout of one environment image: its "EnvironmentLayout" attribute,
** else crosses whose unused cells are nearly the top-left colour, angular
** images whose corners outside the disc are, strips six times as high as
** wide, else latitude-longitude. Counts are 64-bit: a cross of any size
** that fits in memory is measured exactly. Reads only; any thread.
*/
#include <cmath>
#include <cstdint>

#include "ki/data.h"
#include "ki/status.h"
#include "kishader/environment/environment_map.h"

namespace {

// The top-left colour of an image, against which other pixels are compared.
struct Reference {
  const KtImage *image;
  KtFloat rgb[3];
  bool matches(KtNat32 x, KtNat32 y) const noexcept {
    KtFloat p[3];
    kv_si_image_rgb(image, x, y, p);
    for (int k = 0; k < 3; ++k) {
      const KtFloat a = p[k], r = rgb[k];
      // Format 3 uses a tolerance that grows with the values: 1 against 1 allows about 3e-6. The
      // negated test also makes a NaN count as different. Other formats allow one step, so 200
      // matches 201 but not 202.
      if (image->Format == 3 ? !(std::fabs(a - r) < (1 + std::fabs(a) + std::fabs(r)) * 1e-6f)
                             : std::fabs(a - r) > 1)
        return false;
    }
    return true;
  }
};

struct Tally {
  std::uint64_t examined = 0, differing = 0;
  void add(const Reference &ref, KtNat32 x, KtNat32 y) noexcept {
    ++examined;
    if (!ref.matches(x, y)) ++differing;
  }
  // The percentage is rounded down: 199 differing of 1000 gives 19 and passes, 200 gives 20 and
  // fails. With nothing examined the answer is no.
  bool uniform() const noexcept { return examined && differing * 100 / examined < 20; }
};

// Each cell is a column and a row, counted in squares of n pixels.
bool cross(const Reference &ref, KtNat32 n, const KtNat8 (*cells)[2], int count) noexcept {
  Tally t;
  for (int i = 0; i < count; ++i)
    for (KtNat32 y = 0; y < n; ++y)
      for (KtNat32 x = 0; x < n; ++x) t.add(ref, cells[i][0] * n + x, cells[i][1] * n + y);
  return t.uniform();
}

// Walks the top-left quarter and mirrors each pixel into the other three corners. The disc is
// widened by two pixels to spare its edge. For h = 8, r is 4 and even the corner has 32 <= 36, so
// nothing is examined and the image is not angular.
bool angular(const Reference &ref, KtNat32 w, KtNat32 h) noexcept {
  const std::int64_t r = h / 2;
  Tally t;
  for (std::int64_t y = 0; y < r; ++y)
    for (std::int64_t x = 0; x < r; ++x) {
      if ((r - x) * (r - x) + (r - y) * (r - y) <= (r + 2) * (r + 2)) continue;
      t.add(ref, KtNat32(x), KtNat32(y));
      t.add(ref, KtNat32(w - 1 - x), KtNat32(y));
      t.add(ref, KtNat32(x), KtNat32(h - 1 - y));
      t.add(ref, KtNat32(w - 1 - x), KtNat32(h - 1 - y));
    }
  return t.uniform();
}

constexpr KtNat8 kVerticalUnused[6][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {0, 3}, {2, 3}};
constexpr KtNat8 kHorizontalUnused[6][2] = {{0, 0}, {2, 0}, {3, 0}, {0, 2}, {2, 2}, {3, 2}};

KtInt32 detect(const KtImage *im) noexcept {
  if (im->Format > 3 || !im->Data || !im->Width || !im->Height) return KI_ENVIRONMENT_LAYOUT_UNKNOWN;
  Reference ref{im, {}};
  kv_si_image_rgb(im, 0, 0, ref.rgb);
  const KtNat32 w = im->Width, h = im->Height;
  // Whole-number division tolerates a remainder: 770 by 1025 still gives cells of 256. The test
  // for a nonzero cell keeps out tiny images.
  if (w / 3 == h / 4 && w / 3 && cross(ref, w / 3, kVerticalUnused, 6)) return KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS;
  if (w / 4 == h / 3 && w / 4 && cross(ref, w / 4, kHorizontalUnused, 6))
    return KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS;
  if (w == h && angular(ref, w, h)) return KI_ENVIRONMENT_LAYOUT_ANGULAR;
  if (std::uint64_t(h) == 6ull * w) return KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP;
  return KI_ENVIRONMENT_LAYOUT_LATITUDE_LONGITUDE;
}

}  // namespace

extern "C" KtInt32 KiEnvironmentDetectMapType(KtImage *image) noexcept {
  if (!image) return KI_ENVIRONMENT_LAYOUT_UNKNOWN;
  KtData value{};
  // The attribute outranks the pixels and is returned unchecked; one of another type gives UNKNOWN
  // without a look at the image.
  if (!KI_FAILED(KiImageGetAttribute(image, "EnvironmentLayout", &value))) {
    switch (value.type) {
      case KI_TYPE_INT32: return value.value.i32;
      case KI_TYPE_NAT32: return KtInt32(value.value.n32);
      default: return KI_ENVIRONMENT_LAYOUT_UNKNOWN;
    }
  }
  if (KI_FAILED(KiImageDataBegin(image))) return KI_ENVIRONMENT_LAYOUT_UNKNOWN;
  const KtInt32 layout = detect(image);
  KiImageDataEnd(image);
  return layout;
}
