/*
** Helpers shared by the image pixel operations (image_pixels.cpp,
** image_hdr.cpp, image_resample.cpp); private to src/imaging/image/.
*/
#ifndef VELUM_IMAGING_IMAGE_PIXELS_H
#define VELUM_IMAGING_IMAGE_PIXELS_H

#include <cmath>

#include "ki/image.h"
#include "ki/status.h"

// Floats per pixel of a high-dynamic-range image: 32 one, 128 four, else three.
inline unsigned kv_id_hdr_channels(KtNat32 depth) noexcept { return depth == 32 ? 1u : depth == 128 ? 4u : 3u; }

// Tolerant equality a ~ b: |a - b| < (|a| + 1 + |b|) x factor, in double.
inline bool kv_id_nearly(double a, double b, double factor = 1e-6) noexcept {
  return std::fabs(a - b) < (std::fabs(a) + 1.0 + std::fabs(b)) * factor;
}

#endif
