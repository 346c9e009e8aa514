// The sketch tests' checks: a shader's prototype name, the NPR edge
// material and controls read back, the hidden-line renderer's visible
// lines of the current view (read from the scene fixture's in-memory
// image) and a mask's disc neighbourhood, against which a style's strokes
// are scored.
#ifndef VELUM_TEST_SKETCH_CHECKS_H
#define VELUM_TEST_SKETCH_CHECKS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/npr_ids.h"
#include "ki/shader.h"
#include "ki/vector_ids.h"
#include "ki/view.h"

namespace sketch_test {

inline const char *ShaderName(KtShader s) {
  const char *name = nullptr;
  if (!s || KiShaderEnquire(s, nullptr, &name, nullptr, nullptr) != KI_STATUS_OK) return "";
  return name;
}
inline KtData ControlCell(KtNat32 id) {
  KtData cell{};
  EXPECT_EQ(KiControlGet(id, &cell), 0u) << std::hex << id;
  return cell;
}
inline KtMaterial NPREdgeMaterial() { return static_cast<KtMaterial>(ControlCell(KI_CONTROL_NPR_MATERIAL).value.ptr); }

using Mask = std::vector<bool>;

// Dark lines on white from the continuous hidden-line render; pixel reads
// the fixture's image (x, y) as RGB floats.
inline Mask VisibleLines(KtImage *image, KtNat32 n, const std::function<float(KtInt32, KtInt32)> &red) {
  for (KtNat32 y = 0; y < n; ++y) std::memset(static_cast<KtNat8 *>(image->Data) + y * image->RowOffset, 255, 3 * n);
  EXPECT_EQ(KiExecute(KI_EXECUTE_VECTOR_CONTINUOUS), 0u);
  Mask line(size_t(n) * n);
  for (KtNat32 y = 0; y < n; ++y)
    for (KtNat32 x = 0; x < n; ++x) line[size_t(y) * n + x] = red(KtInt32(x), KtInt32(y)) < 0.5f;
  return line;
}

// Whether a set pixel of the n x n mask lies within r of (x, y).
inline bool Near(const Mask &mask, KtNat32 n, int x, int y, double r) {
  const int R = int(std::ceil(r));
  for (int dy = -R; dy <= R; ++dy)
    for (int dx = -R; dx <= R; ++dx) {
      const int u = x + dx, v = y + dy;
      if (dx * dx + dy * dy <= r * r && u >= 0 && v >= 0 && u < int(n) && v < int(n) && mask[size_t(v) * n + size_t(u)])
        return true;
    }
  return false;
}

// The share of the strokes' pixels within r of a line pixel (precision).
inline double Precision(const Mask &strokes, const Mask &lines, KtNat32 n, double r, size_t *count) {
  size_t all = 0, on = 0;
  for (int y = 0; y < int(n); ++y)
    for (int x = 0; x < int(n); ++x)
      if (strokes[size_t(y) * n + size_t(x)]) ++all, on += Near(lines, n, x, y, r);
  *count = all;
  return all ? double(on) / double(all) : 0;
}

}  // namespace sketch_test

#endif
