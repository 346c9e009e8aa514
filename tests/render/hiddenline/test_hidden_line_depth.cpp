// The hidden-line renderer against Mesa's llvmpipe as a depth oracle:
// random triangles at distinct depths in a perspective view, drawn by GL
// from the engine's own homogeneous screen points into a depth buffer, and
// every output line sampled at 16 points. A visible sample lies on the
// front surface (nothing nearer round it, its own polygon within the depth
// bias), a hidden one behind it (something nearer all round). A sample
// whose 3 x 3 pixels disagree is let pass only within 2.5 pixels of
// another triangle's side, where those pixels straddle it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/poly.h"
#include "ki/vector_ids.h"
#include "ki/view.h"
#include "render/hiddenline/hl_private.h"
#include "support/engine_fixture.h"

#if VELUM_TEST_EGL
#include "render/scanline/gl_peer.h"
#endif

namespace hl_depth_test {

#if VELUM_TEST_EGL

struct Line {
  KtNat32 flags;
  double a[3], b[3];  // screen x, y, z
};
std::vector<Line> g_lines;
KtNat32 g_flags = 0;

KtStatus RecordLine(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  EXPECT_EQ(kind, KI_DRIVER_PRIMITIVE_POLYLINE | KI_DRIVER_PRIMITIVE_SCREEN_POINTS);
  EXPECT_EQ(count, 2u);
  auto *rec = static_cast<const KtImagePrimitiveData *>(data);
  Line l{g_flags, {}, {}};
  for (int j = 0; j < 3; ++j)
    l.a[j] = rec->screen_vertices[0][j] / rec->screen_vertices[0][3],
    l.b[j] = rec->screen_vertices[1][j] / rec->screen_vertices[1][3];
  g_lines.push_back(l);
  return 0;
}
KtStatus RecordFlags(KtNat32 flags) noexcept {
  g_flags = flags;
  return 0;
}

void SetWord(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData d{};
  d.type = type;
  d.value.n32 = value;
  ASSERT_EQ(KiControlSet(id, &d), 0u);
}

constexpr int kSide = 512;
constexpr int kLayers = 10;

// kLayers triangles, layer i near world z = −4 + 0.6 i and tilted by at
// most ±0.15 in z, so no two meet; each turned toward the eye at z = 10.
std::vector<KtFloat> RandomTriangles(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> centre(-1.6f, 1.6f), radius(0.6f, 1.2f), angle(0, 6.2831853f), tilt(-0.15f, 0.15f);
  std::vector<KtFloat> xyz;
  for (int i = 0; i < kLayers; ++i) {
    const float cx = centre(random), cy = centre(random), z = -4 + 0.6f * float(i), a0 = angle(random);
    float p[3][3];
    for (int k = 0; k < 3; ++k) {
      const float r = radius(random), a = a0 + 2.0944f * float(k) + 0.5f * tilt(random);
      p[k][0] = cx + r * std::cos(a), p[k][1] = cy + r * std::sin(a), p[k][2] = z + tilt(random);
    }
    const double n = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
    if (n < 0) std::swap(p[1], p[2]);  // counter-clockwise seen from +z: facing the eye
    for (auto &q : p) xyz.insert(xyz.end(), {q[0], q[1], q[2]});
  }
  return xyz;
}

// Distance in pixels from (x, y) to the nearest side of the triangles
// (corners in pixels, six doubles a triangle) other than the one the
// sample's line (ends a, b in pixels) runs along.
double ToOutline(const std::vector<double> &corners, const double a[2], const double b[2], double x, double y) {
  double best = 1e30;
  for (size_t t = 0; t < corners.size(); t += 6)
    for (size_t k = 0; k < 3; ++k) {
      const double *p = &corners[t + 2 * k], *q = &corners[t + 2 * ((k + 1) % 3)];
      const double dx = q[0] - p[0], dy = q[1] - p[1], len = std::hypot(dx, dy);
      const auto off = [&](const double *e) { return std::fabs((e[0] - p[0]) * dy - (e[1] - p[1]) * dx) / len; };
      if (off(a) < 1e-3 && off(b) < 1e-3) continue;  // the line's own side
      const double s = std::clamp(((x - p[0]) * dx + (y - p[1]) * dy) / (len * len), 0.0, 1.0);
      best = std::min(best, std::hypot(x - p[0] - s * dx, y - p[1] - s * dy));
    }
  return best;
}

class HiddenLineDepth : public velum_test::WholeEngineTest {};

TEST_F(HiddenLineDepth, PerspectiveLinesAgreeWithMesasDepthBuffer) {
  VELUM_REQUIRE_GL_CONTEXT();
  scanline_test::GlPeer gl(kSide, kSide);
  ASSERT_TRUE(gl.ok());
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40), 0u);
  ASSERT_EQ(KiViewSetResolution(nullptr, kSide, kSide, 1.0), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  KtData cell{};
  ASSERT_EQ(KiViewParamGet(1, &cell), 0u);
  const KtFloat *clip = static_cast<const KtFloat *>(cell.value.ptr);
  const double box[6] = {clip[0], clip[1], clip[2], clip[3], clip[4], clip[5]};
  const auto depth_of = [&](double x, double y, double z) {
    const KtPoint w = {KtFloat(x), KtFloat(y), KtFloat(z)};
    KtHPoint h;
    KiViewProjectWorldToScreen(w, h);
    return (h[2] / h[3] - box[4]) / (box[5] - box[4]);
  };
  // Nearer is smaller, as GL's test wants; the bias is a fifth of the gap
  // between layers at the farthest one, where the gap is the least.
  ASSERT_LT(depth_of(0, 0, 1), depth_of(0, 0, -1));
  const double bias = depth_of(0, 0, -4.3) - depth_of(0, 0, -4.18);
  ASSERT_GT(bias, 0);
  const auto px_of = [&](double x) { return (x - box[0]) / (box[1] - box[0]) * kSide; };
  const auto py_of = [&](double y) { return (y - box[2]) / (box[3] - box[2]) * kSide; };
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordLine)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_EDGE_FLAG, reinterpret_cast<void *>(&RecordFlags)), 0u);
  SetWord(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, KV_HL_VISIBLE | KV_HL_HIDDEN);
  for (unsigned seed : {7u, 11u, 29u}) {
    SCOPED_TRACE(seed);
    const std::vector<KtFloat> xyz = RandomTriangles(seed);
    const std::vector<KtNat32> sizes(kLayers, 3);
    std::vector<KtNat32> corners(3 * kLayers);
    for (size_t k = 0; k < corners.size(); ++k) corners[k] = KtNat32(k);
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData points{};
    points.type = KI_TYPE_FLOAT_PTR;
    points.value.ptr = const_cast<KtFloat *>(xyz.data());
    KtPrim mesh = KiPrimitiveCreateMesh(kLayers, nullptr, sizes.data(), corners.data(), 1, ids, &points);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(KiPrimitiveListSet(KiPrimitiveReferenceCreate(mesh)), 0u);
    g_lines.clear();
    ASSERT_EQ(KiExecute(KI_EXECUTE_VECTOR), 0u);
    // The same triangles through GL, from the engine's homogeneous points.
    std::vector<float> xyzw;
    for (size_t k = 0; k < xyz.size(); k += 3) {
      const KtPoint w = {xyz[k], xyz[k + 1], xyz[k + 2]};
      KtHPoint h;
      KiViewProjectWorldToScreen(w, h);
      xyzw.insert(xyzw.end(), {h[0], h[1], h[2], h[3]});
    }
    gl.DrawHomogeneous(xyzw, box);
    std::vector<double> outline;  // the triangles' corners in buffer pixels
    for (size_t k = 0; k < xyzw.size(); k += 4)
      outline.insert(outline.end(), {px_of(xyzw[k] / xyzw[k + 3]), py_of(xyzw[k + 1] / xyzw[k + 3])});
    const std::vector<float> depth = gl.ReadDepth();
    int visible = 0, hidden = 0, untold = 0, wrong = 0;
    for (const Line &l : g_lines) {
      const bool is_hidden = l.flags & KV_HL_HIDDEN;
      const double ends[2][2] = {{px_of(l.a[0]), py_of(l.a[1])}, {px_of(l.b[0]), py_of(l.b[1])}};
      for (int k = 0; k < 16; ++k) {
        const double t = (k + 0.5) / 16, x = l.a[0] + t * (l.b[0] - l.a[0]), y = l.a[1] + t * (l.b[1] - l.a[1]),
                     z = l.a[2] + t * (l.b[2] - l.a[2]);
        const int px = int(px_of(x)), py = int(py_of(y));
        const double d = (z - box[4]) / (box[5] - box[4]);
        int nearer = 0, level = 0, pixels = 0;
        for (int v = std::max(py - 1, 0); v <= std::min(py + 1, kSide - 1); ++v)
          for (int u = std::max(px - 1, 0); u <= std::min(px + 1, kSide - 1); ++u) {
            const double b = depth[size_t(v) * kSide + size_t(u)];
            ++pixels;
            nearer += b < d - bias;
            level += std::fabs(b - d) <= bias;
          }
        if (is_hidden && nearer == pixels) ++hidden;
        else if (!is_hidden && nearer == 0 && level > 0) ++visible;
        else if (nearer > 0 && nearer < pixels && ToOutline(outline, ends[0], ends[1], px_of(x), py_of(y)) < 2.5) ++untold;
        else if (++wrong <= 5)
          ADD_FAILURE() << (is_hidden ? "hidden" : "visible") << " sample at (" << x << ", " << y << ", " << z
                        << "): " << nearer << " of " << pixels << " pixels nearer, " << level << " level";
      }
    }
    EXPECT_EQ(wrong, 0) << "samples the depth buffer contradicts";
    EXPECT_GT(visible, 200);
    EXPECT_GT(hidden, 100);
    std::printf("seed %u: %zu lines, %d visible and %d hidden samples agree, %d untold\n", seed, g_lines.size(),
                visible, hidden, untold);
  }
}

#endif

}  // namespace hl_depth_test
