/*
** Drop scenery's arithmetic (see drop_scenery_math.h): the quads, the
** shadow camera, the shadow image's sizes and its filter. Pure functions;
** every product is a float product in the written order, so the bytes and
** vertices match the engine's to the bit.
*/
#include "vl/render/drop_scenery_math.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

namespace velum::drop_scenery {
namespace {

// One up axis: the coordinate along it, the two across it, the face of
// the bounds the quads sit beyond (min or max), the corners' signs across
// (in corner order, wound to face along the up vector) and the shadow
// camera's up.
struct AxisLayout {
  int along, first, second;
  bool belowMin;
  signed char corner[4][2];
  float cameraUp[3];
};

constexpr AxisLayout kLayouts[] = {
    /* +Z */ {2, 0, 1, true, {{+1, +1}, {-1, +1}, {-1, -1}, {+1, -1}}, {0, 1, 0}},
    /* -Z */ {2, 0, 1, false, {{+1, -1}, {-1, -1}, {-1, +1}, {+1, +1}}, {0, -1, 0}},
    /* +Y */ {1, 0, 2, true, {{+1, +1}, {+1, -1}, {-1, -1}, {-1, +1}}, {1, 0, 0}},
    /* -Y */ {1, 0, 2, false, {{-1, +1}, {-1, -1}, {+1, -1}, {+1, +1}}, {-1, 0, 0}},
    /* +X */ {0, 1, 2, true, {{+1, -1}, {+1, +1}, {-1, +1}, {-1, -1}}, {0, 1, 0}},
    /* -X */ {0, 1, 2, false, {{-1, -1}, {-1, +1}, {+1, +1}, {+1, -1}}, {0, -1, 0}},
};

constexpr float kTexcoords[4][2] = {{0, 0}, {-1, 0}, {-1, 1}, {0, 1}};

const AxisLayout &Layout(UpAxis a) noexcept { return kLayouts[static_cast<int>(a)]; }

float Lo(const KtBounds &b, int axis) noexcept { return b.v[2 * axis]; }
float Hi(const KtBounds &b, int axis) noexcept { return b.v[2 * axis + 1]; }

// The point beyond the face opposite the up side, at distance o from it.
float Beyond(const Geometry &g, const AxisLayout &l, float o) noexcept {
  return l.belowMin ? Lo(g.bounds, l.along) - o : Hi(g.bounds, l.along) + o;
}

UpAxis AxisOf(const double u[3]) noexcept {
  const double ax = std::fabs(u[0]), ay = std::fabs(u[1]), az = std::fabs(u[2]);
  if (az > ay && az > ax) return u[2] > 0 ? UpAxis::PlusZ : UpAxis::MinusZ;
  if (az <= ay && ay > ax) return u[1] > 0 ? UpAxis::PlusY : UpAxis::MinusY;
  return u[0] > 0 ? UpAxis::PlusX : UpAxis::MinusX;
}

}  // namespace

KtStatus ComputeGeometry(const KtBounds &b, const double up[3], Geometry *out) noexcept {
  if (!up || !out) return KI_STATUS_BAD_ARGUMENT;
  for (int a = 0; a < 3; ++a)  // an empty session reports inverted bounds: nothing to stand on
    if (!std::isfinite(Lo(b, a)) || !std::isfinite(Hi(b, a)) || Lo(b, a) > Hi(b, a)) return KI_STATUS_BAD_ARGUMENT;
  if (!std::isfinite(up[0]) || !std::isfinite(up[1]) || !std::isfinite(up[2])) return KI_STATUS_BAD_ARGUMENT;
  if (up[0] == 0 && up[1] == 0 && up[2] == 0) return KI_STATUS_BAD_ARGUMENT;  // no side is "below"

  Geometry g{};
  g.bounds = b;
  for (int a = 0; a < 3; ++a) {
    g.centre[a] = (Lo(b, a) + Hi(b, a)) / 2.0f;
    g.extent[a] = Hi(b, a) - Lo(b, a);
  }
  g.largest = std::max({g.extent[0], g.extent[1], g.extent[2]});
  g.scale = std::max(g.largest * 0.0001f, 0.00001f);
  g.depth = 4.0f * g.scale;
  g.up = AxisOf(up);
  const AxisLayout &l = Layout(g.up);
  g.horizontal = std::max(g.extent[l.first], g.extent[l.second]);
  g.vertical = g.extent[l.along];
  g.quadSize = g.horizontal + std::max(g.horizontal, g.vertical);
  *out = g;
  return KI_STATUS_OK;
}

QuadSet QuadsToMake(bool withSky, bool hasLightMaterial) noexcept {
  return {withSky, hasLightMaterial || !withSky};
}

KtStatus QuadFor(const Geometry &g, Quad which, bool enlarge, float baseScale, QuadCorners *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  if (which == Quad::Light && !(std::isfinite(baseScale) && baseScale > 0)) return KI_STATUS_BAD_ARGUMENT;
  float h = g.quadSize / 2.0f;
  if (enlarge) h = h * 1.05f;
  float o = 20.0f * g.scale;
  if (which == Quad::Light) {
    o = 40.0f * g.scale;
    h = h * baseScale;
  }
  const AxisLayout &l = Layout(g.up);
  const float level = Beyond(g, l, o);
  for (int i = 0; i < 4; ++i) {
    float *p = out->position[i];
    p[l.along] = level;
    p[l.first] = l.corner[i][0] > 0 ? g.centre[l.first] + h : g.centre[l.first] - h;
    p[l.second] = l.corner[i][1] > 0 ? g.centre[l.second] + h : g.centre[l.second] - h;
    out->texcoord[i][0] = kTexcoords[i][0];
    out->texcoord[i][1] = kTexcoords[i][1];
  }
  return KI_STATUS_OK;
}

ShadowCamera ShadowCameraFor(const Geometry &g) noexcept {
  const AxisLayout &l = Layout(g.up);
  ShadowCamera c{};
  for (int a = 0; a < 3; ++a) {
    c.eye[a] = c.target[a] = g.centre[a];
    c.up[a] = l.cameraUp[a];
  }
  c.eye[l.along] = Beyond(g, l, 0.5f * g.scale);
  c.target[l.along] = Beyond(g, l, g.depth);
  return c;
}

ShadowSizes ShadowSizesFor(unsigned resolutionQuality) noexcept {
  const unsigned r = std::min(resolutionQuality == 0 ? 1u : resolutionQuality, 50u);
  return {32 * r, 32 * r / 4};
}

unsigned LightingQualityFor(unsigned shadowQuality) noexcept {
  if (shadowQuality <= 15) return 40;
  if (shadowQuality <= 30) return 55;
  if (shadowQuality <= 50) return 75;
  return 90;
}

KtStatus ShadowThreshold(float contrast, int *out) noexcept {
  if (!out || !(contrast >= 0.0f && contrast <= 1.0f)) return KI_STATUS_BAD_ARGUMENT;  // NaN fails too
  *out = static_cast<int>((1.0f - contrast) * 160.0f) + 80;
  return KI_STATUS_OK;
}

int FadeToWhite(int v, int i, int m) noexcept {
  if (i <= 9) return v + static_cast<int>(static_cast<float>(255 - v) * 0.1f * static_cast<float>(10 - i));
  if (i > m - 11) return v + static_cast<int>(static_cast<float>(255 - v) * 0.1f * static_cast<float>(i - (m - 11)));
  return v;
}

KtStatus FilterShadow(const std::uint8_t *src, std::size_t n, std::size_t srcRow, float contrast, std::uint8_t *dst,
                      std::size_t dstRow) noexcept {
  int t = 0;
  if (KI_FAILED(ShadowThreshold(contrast, &t))) return KI_STATUS_BAD_ARGUMENT;
  // The side fits an int (the fades count in int) and a row its bytes.
  if (!src || !dst || n == 0 || n % 4 != 0 || n > (1u << 20) || srcRow < 3 * n) return KI_STATUS_BAD_ARGUMENT;
  const std::size_t m = n / 4;
  if (dstRow < 3 * m) return KI_STATUS_BAD_ARGUMENT;
  const int mi = static_cast<int>(m);
  for (std::size_t r = 0; r < m; ++r) {
    std::uint8_t *out = dst + r * dstRow;
    for (std::size_t k = 0; k < m; ++k) {
      for (std::size_t ch = 0; ch < 3; ++ch) {
        int sum = 0;
        for (std::size_t y = 0; y < 4; ++y) {
          const std::uint8_t *in = src + (4 * r + y) * srcRow + 4 * k * 3 + ch;
          sum += in[0] + in[3] + in[6] + in[9];
        }
        int v = sum >> 4;
        if (v < t) v = v + (2 * (t - v)) / 3;
        v = FadeToWhite(v, static_cast<int>(k), mi);
        v = FadeToWhite(v, static_cast<int>(r), mi);
        assert(v >= 0);
        out[3 * k + ch] = static_cast<std::uint8_t>(std::min(v, 255));
      }
    }
  }
  return KI_STATUS_OK;
}

}  // namespace velum::drop_scenery
