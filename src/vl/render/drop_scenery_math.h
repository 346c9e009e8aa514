/*
** The arithmetic of drop scenery, as pure functions over plain data: where
** the catcher quads lie for the model's bounds and the view's up vector,
** where the shadow camera looks from, the shadow image's sizes and its
** pre-render's lighting quality, and the
** filter that turns the N x N shadow pre-render into the M x M image the
** sky catcher shows. No engine call, no allocation, no state: callable
** from any thread. Bad input (inverted or non-finite bounds, a null or
** non-finite up vector, a contrast outside 0..1, an image of no pixels)
** answers KI_STATUS_BAD_ARGUMENT and writes nothing.
**
** All in single precision, in the order the engine writes it, since the
** quads' float vertex arrays and the filter's bytes are compared exactly.
** Included by the drop-scenery build and its tests only (exported for
** them, so that they call the library's one copy). C++ only.
*/
#ifndef VL_RENDER_DROP_SCENERY_MATH_H
#define VL_RENDER_DROP_SCENERY_MATH_H

#include <cstddef>
#include <cstdint>

#include "ki/geometry.h"
#include "ki/status.h"
#include "velum/vl_base.h"

namespace velum::drop_scenery {

// The axis the quads are laid across, and the side of the model they lie on.
enum class UpAxis { PlusZ, MinusZ, PlusY, MinusY, PlusX, MinusX };

// What the bounds and the up vector give, before any quad is made.
struct Geometry {
  KtBounds bounds;   // x min, x max, y min, y max, z min, z max
  float centre[3];
  float extent[3];   // dx, dy, dz
  float largest;     // m
  float scale;       // s = max(m x 0.0001, 0.00001)
  float depth;       // d = 4 s
  UpAxis up;
  float horizontal;  // H: the larger extent across the up axis
  float vertical;    // V: the extent along it
  float quadSize;    // q = H + max(H, V)
};

VL_API KtStatus ComputeGeometry(const KtBounds &bounds, const double up[3], Geometry *out) noexcept;

enum class Quad { Sky = 0, Light = 1 };

// Which quads a scenery holds: the sky quad with the with-sky flag, the
// light quad with a light material; without one only the first of them
// considered is made (so neither flag still gives the bare light quad).
struct QuadSet {
  bool sky, light;
};
VL_API QuadSet QuadsToMake(bool withSky, bool hasLightMaterial) noexcept;

struct QuadCorners {
  float position[4][3];
  float texcoord[4][2];
};

// The quad's four corners and texture coordinates, in the engine's order
// (wound so that the normal points along the up vector). The half size
// is widened by 5 % with enlarge; the light quad's is also times baseScale
// (finite and > 0) and it lies twice as far below the model as the sky's.
VL_API KtStatus QuadFor(const Geometry &g, Quad which, bool enlarge, float baseScale, QuadCorners *out) noexcept;

// The shadow pre-render's pinhole: just outside the face of the bounds
// opposite the up side, looking away from the model.
struct ShadowCamera {
  float eye[3], target[3], up[3];
};
VL_API ShadowCamera ShadowCameraFor(const Geometry &g) noexcept;

// The pre-render's side N = 32 r (r the resolution quality, 1 when 0, at
// most 50) and the filtered image's M = N / 4.
struct ShadowSizes {
  unsigned render, shadow;
};
VL_API ShadowSizes ShadowSizesFor(unsigned resolutionQuality) noexcept;

// The shadow pre-render's lighting quality for a shadow quality: up to 15
// gives 40, to 30 gives 55, to 50 gives 75, above (100 and beyond) 90.
VL_API unsigned LightingQualityFor(unsigned shadowQuality) noexcept;

// T = int((1 - contrast) x 160) + 80, contrast in 0..1.
VL_API KtStatus ShadowThreshold(float contrast, int *out) noexcept;

// One channel value v of output row or column i of an M-wide image after
// that direction's fade to white over the ten outermost pixels (not yet
// clamped to 255).
VL_API int FadeToWhite(int v, int i, int m) noexcept;

// The N x N 8-bit RGB image (rows srcRow bytes apart) down to M x M
// (rows dstRow bytes apart, M = N / 4): 4 x 4 box, lifted towards T
// below it, faded to white at the edges. N a non-zero multiple of 4.
VL_API KtStatus FilterShadow(const std::uint8_t *src, std::size_t n, std::size_t srcRow, float contrast, std::uint8_t *dst,
                      std::size_t dstRow) noexcept;

}  // namespace velum::drop_scenery

#endif
