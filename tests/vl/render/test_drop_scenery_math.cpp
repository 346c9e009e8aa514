// Drop scenery's arithmetic: the quads and the shadow camera for boxes
// and each up axis against the closed forms and the corner table, the
// up-axis choice on tilted and tied vectors, the shadow image's sizes,
// and the shadow filter byte for byte against numpy evaluating the same
// steps with float32 products in the written order, plus a hand-derived
// threshold and fade table on flat images. Bad input answers
// KI_STATUS_BAD_ARGUMENT and leaves the output as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/numpy_script.h"
#include "vl/render/drop_scenery_math.h"

namespace velum_test {
namespace {

namespace ds = velum::drop_scenery;
using Bytes = std::vector<unsigned char>;

KtBounds Box(float x0, float x1, float y0, float y1, float z0, float z1) { return KtBounds{{x0, x1, y0, y1, z0, z1}}; }

struct UpCase {
  double u[3];
  ds::UpAxis axis;
  const char *name;
};

// The six faces, then tilted vectors and the ties the rule settles.
const UpCase kUps[] = {
    {{0, 0, 1}, ds::UpAxis::PlusZ, "+Z"},          {{0, 0, -1}, ds::UpAxis::MinusZ, "-Z"},
    {{0, 1, 0}, ds::UpAxis::PlusY, "+Y"},          {{0, -1, 0}, ds::UpAxis::MinusY, "-Y"},
    {{1, 0, 0}, ds::UpAxis::PlusX, "+X"},          {{-1, 0, 0}, ds::UpAxis::MinusX, "-X"},
    {{0.2, -0.3, 0.9}, ds::UpAxis::PlusZ, "tilted +Z"}, {{0.1, -0.8, 0.5}, ds::UpAxis::MinusY, "tilted -Y"},
    {{-0.6, 0.5, 0.1}, ds::UpAxis::MinusX, "tilted -X"}, {{0, 0.7, 0.7}, ds::UpAxis::PlusY, "|uy| = |uz|: Y"},
    {{0.6, -0.6, 0.1}, ds::UpAxis::PlusX, "|ux| = |uy|: X"}, {{-0.5, 0.5, 0.5}, ds::UpAxis::MinusX, "all equal: X"},
    {{0.7, 0, -0.7}, ds::UpAxis::PlusX, "|ux| = |uz|: X"},
};

// The engine's quad corners, across the up axis (the first and second of x, y, z
// other than it), in order, and the coordinate along it.
struct Layout {
  int along, first, second;
  bool belowMin;
  const char *signs;  // the four corners' signs of +-h
};
Layout LayoutOf(ds::UpAxis a) {
  switch (a) {
    case ds::UpAxis::PlusZ: return {2, 0, 1, true, "++ -+ -- +-"};
    case ds::UpAxis::MinusZ: return {2, 0, 1, false, "+- -- -+ ++"};
    case ds::UpAxis::PlusY: return {1, 0, 2, true, "++ +- -- -+"};
    case ds::UpAxis::MinusY: return {1, 0, 2, false, "-+ -- +- ++"};
    case ds::UpAxis::PlusX: return {0, 1, 2, true, "+- ++ -+ --"};
    case ds::UpAxis::MinusX: return {0, 1, 2, false, "-- -+ ++ +-"};
  }
  return {};
}

const KtBounds kBoxes[] = {
    Box(0, 1, 0, 2, 0, 3),             // a different extent along each axis
    Box(-5, 5, -1, 1, -2, 8),          // tall along z, wide along x
    Box(10, 10.25f, 3, 3.5f, -1, -0.9f),  // m x 1e-4 below 1e-5: s is the floor
    Box(-400, 600, 0, 50, 0, 50),      // large and flat
};

TEST(DropSceneryGeometry, QuadsLieBelowTheModelAsTheClosedFormsAndCornerTableSay) {
  for (const KtBounds &b : kBoxes) {
    for (const UpCase &u : kUps) {
      SCOPED_TRACE(testing::Message() << "box x " << b.v[0] << ".." << b.v[1] << " up " << u.name);
      ds::Geometry g{};
      ASSERT_EQ(ds::ComputeGeometry(b, u.u, &g), KI_STATUS_OK);
      ASSERT_EQ(g.up, u.axis);
      const Layout l = LayoutOf(u.axis);
      const float ext[3] = {b.v[1] - b.v[0], b.v[3] - b.v[2], b.v[5] - b.v[4]};
      const float c[3] = {(b.v[0] + b.v[1]) / 2.0f, (b.v[2] + b.v[3]) / 2.0f, (b.v[4] + b.v[5]) / 2.0f};
      const float m = std::fmax(ext[0], std::fmax(ext[1], ext[2]));
      const float s = std::fmax(m * 0.0001f, 0.00001f);
      const float H = std::fmax(ext[l.first], ext[l.second]), V = ext[l.along];
      const float q = H + std::fmax(H, V);
      EXPECT_EQ(g.largest, m);
      EXPECT_EQ(g.scale, s);
      EXPECT_EQ(g.depth, 4.0f * s);
      EXPECT_EQ(g.horizontal, H);
      EXPECT_EQ(g.vertical, V);
      EXPECT_EQ(g.quadSize, q);
      for (int a = 0; a < 3; ++a) EXPECT_EQ(g.centre[a], c[a]);

      struct QuadCase {
        ds::Quad which;
        bool enlarge;
        float base, h, o;
      } quads[] = {{ds::Quad::Sky, true, 1, q / 2.0f * 1.05f, 20.0f * s},
                   {ds::Quad::Sky, false, 7, q / 2.0f, 20.0f * s},  // the base scale is the light quad's alone
                   {ds::Quad::Light, false, 1.5f, q / 2.0f * 1.5f, 40.0f * s},
                   {ds::Quad::Light, true, 0.5f, q / 2.0f * 1.05f * 0.5f, 40.0f * s}};
      for (const QuadCase &qc : quads) {
        SCOPED_TRACE(testing::Message() << (qc.which == ds::Quad::Sky ? "sky" : "light") << " enlarge " << qc.enlarge);
        ds::QuadCorners out{};
        ASSERT_EQ(ds::QuadFor(g, qc.which, qc.enlarge, qc.base, &out), KI_STATUS_OK);
        const float level = l.belowMin ? b.v[2 * l.along] - qc.o : b.v[2 * l.along + 1] + qc.o;
        const float tex[4][2] = {{0, 0}, {-1, 0}, {-1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
          const float *p = out.position[i];
          EXPECT_EQ(p[l.along], level) << "corner " << i;
          const char *sg = l.signs + 3 * i;
          EXPECT_EQ(p[l.first], sg[0] == '+' ? c[l.first] + qc.h : c[l.first] - qc.h) << "corner " << i;
          EXPECT_EQ(p[l.second], sg[1] == '+' ? c[l.second] + qc.h : c[l.second] - qc.h) << "corner " << i;
          EXPECT_EQ(out.texcoord[i][0], tex[i][0]);
          EXPECT_EQ(out.texcoord[i][1], tex[i][1]);
        }
        // Wound to face along u: the quad's normal points up, away from the model.
        if (qc.h > 0) {
          double e1[3], e2[3];
          for (int a = 0; a < 3; ++a) {
            e1[a] = double(out.position[1][a]) - out.position[0][a];
            e2[a] = double(out.position[2][a]) - out.position[1][a];
          }
          const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                               e1[0] * e2[1] - e1[1] * e2[0]};
          EXPECT_GT(n[0] * u.u[0] + n[1] * u.u[1] + n[2] * u.u[2], 0.0);
        }
      }
    }
  }
}

TEST(DropSceneryGeometry, ShadowCameraLooksAwayFromTheModelFromJustOutsideTheOppositeFace) {
  const KtBounds b = Box(-1, 3, 2, 4, -6, -5);
  struct Case {
    double u[3];
    int along;
    float eye, target;  // along that axis; the others are the centre's
    float up[3];
  };
  ds::Geometry g0{};
  const double zUp[3] = {0, 0, 1};
  ASSERT_EQ(ds::ComputeGeometry(b, zUp, &g0), KI_STATUS_OK);
  const float s = g0.scale, d = 4.0f * s;
  ASSERT_EQ(s, 0.0004f);  // m = 4
  const Case cases[] = {
      {{0, 0, 1}, 2, -6 - 0.5f * s, -6 - d, {0, 1, 0}}, {{0, 0, -1}, 2, -5 + 0.5f * s, -5 + d, {0, -1, 0}},
      {{0, 1, 0}, 1, 2 - 0.5f * s, 2 - d, {1, 0, 0}},   {{0, -1, 0}, 1, 4 + 0.5f * s, 4 + d, {-1, 0, 0}},
      {{1, 0, 0}, 0, -1 - 0.5f * s, -1 - d, {0, 1, 0}}, {{-1, 0, 0}, 0, 3 + 0.5f * s, 3 + d, {0, -1, 0}},
  };
  const float centre[3] = {1, 3, -5.5f};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "up " << c.u[0] << " " << c.u[1] << " " << c.u[2]);
    ds::Geometry g{};
    ASSERT_EQ(ds::ComputeGeometry(b, c.u, &g), KI_STATUS_OK);
    const ds::ShadowCamera cam = ds::ShadowCameraFor(g);
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(cam.eye[a], a == c.along ? c.eye : centre[a]);
      EXPECT_EQ(cam.target[a], a == c.along ? c.target : centre[a]);
      EXPECT_EQ(cam.up[a], c.up[a]);
    }
  }
  // Up (0, 0, -1): quads above z max, and the camera looks up.
  const double down[3] = {0, 0, -1};
  ds::Geometry g{};
  ASSERT_EQ(ds::ComputeGeometry(b, down, &g), KI_STATUS_OK);
  const ds::ShadowCamera cam = ds::ShadowCameraFor(g);
  EXPECT_GT(cam.eye[2], -5.0f);
  EXPECT_GT(cam.target[2], cam.eye[2]);
  ds::QuadCorners quad{};
  ASSERT_EQ(ds::QuadFor(g, ds::Quad::Light, false, 1, &quad), KI_STATUS_OK);
  for (auto &p : quad.position) EXPECT_EQ(p[2], -5 + 40.0f * s);
}

TEST(DropSceneryGeometry, QuadsMadeForTheFlags) {
  struct Case {
    bool withSky, light, sky, lightQuad;
  } cases[] = {
      {true, true, true, true},   // the drop scenery proper with the sky shadow
      {false, true, false, true},  // without it: the light catcher alone
      {true, false, true, false},  // the pre-render's bare sky catcher
      {false, false, false, true},  // the first quad considered is the light one
  };
  for (const Case &c : cases) {
    const ds::QuadSet q = ds::QuadsToMake(c.withSky, c.light);
    EXPECT_EQ(q.sky, c.sky) << c.withSky << c.light;
    EXPECT_EQ(q.light, c.lightQuad) << c.withSky << c.light;
  }
}

TEST(DropSceneryGeometry, LightingQualityStepsWithTheShadowQuality) {
  const unsigned cases[][2] = {{0, 40}, {15, 40}, {16, 55}, {30, 55}, {31, 75}, {50, 75}, {51, 90}, {100, 90}, {1000, 90}};
  for (const auto &c : cases) EXPECT_EQ(ds::LightingQualityFor(c[0]), c[1]) << c[0];
}

TEST(DropSceneryGeometry, ShadowSizesFollowTheResolutionQuality) {
  struct Case {
    unsigned quality, render, shadow;
  } cases[] = {{0, 32, 8},       {1, 32, 8},       {2, 64, 16},      {49, 1568, 392},
               {50, 1600, 400}, {80, 1600, 400}, {~0u, 1600, 400}};
  for (const Case &c : cases) {
    const ds::ShadowSizes z = ds::ShadowSizesFor(c.quality);
    EXPECT_EQ(z.render, c.render) << c.quality;
    EXPECT_EQ(z.shadow, c.shadow) << c.quality;
  }
}

TEST(DropSceneryGeometry, BadBoundsUpVectorOrBaseScaleAnswerBadArgument) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const double up[3] = {0, 0, 1};
  const KtBounds badBounds[] = {Box(1, 0, 0, 1, 0, 1), Box(0, 1, 0, 1, 2, -2), Box(0, nan, 0, 1, 0, 1),
                                Box(-inf, 1, 0, 1, 0, 1)};
  const ds::Geometry untouched{};
  for (const KtBounds &b : badBounds) {
    ds::Geometry g{};
    EXPECT_EQ(ds::ComputeGeometry(b, up, &g), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(g.quadSize, untouched.quadSize);
  }
  const KtBounds b = Box(0, 1, 0, 1, 0, 1);
  const double badUps[][3] = {{0, 0, 0}, {0, std::nan(""), 1}, {HUGE_VAL, 0, 0}};
  ds::Geometry g{};
  for (const auto &u : badUps) EXPECT_EQ(ds::ComputeGeometry(b, u, &g), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(ds::ComputeGeometry(b, nullptr, &g), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(ds::ComputeGeometry(b, up, nullptr), KI_STATUS_BAD_ARGUMENT);

  ASSERT_EQ(ds::ComputeGeometry(Box(0, 0, 0, 0, 0, 0), up, &g), KI_STATUS_OK);  // a point still stands somewhere
  EXPECT_EQ(g.scale, 0.00001f);
  ASSERT_EQ(ds::ComputeGeometry(b, up, &g), KI_STATUS_OK);
  for (float base : {0.0f, -1.0f, nan, inf}) {
    ds::QuadCorners q{};
    EXPECT_EQ(ds::QuadFor(g, ds::Quad::Light, false, base, &q), KI_STATUS_BAD_ARGUMENT) << base;
    EXPECT_EQ(q.position[0][0], 0.0f);
  }
  EXPECT_EQ(ds::QuadFor(g, ds::Quad::Sky, false, 1, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// A flat N x N image of one grey, rows packed.
Bytes Flat(size_t n, unsigned char v) { return Bytes(n * n * 3, v); }

Bytes Filter(const Bytes &src, size_t n, size_t row, float contrast, KtStatus *status = nullptr) {
  const size_t m = n / 4;
  Bytes out(m * m * 3, 0xA5);
  const KtStatus s = ds::FilterShadow(src.data(), n, row, contrast, out.data(), m * 3);
  if (status) *status = s;
  EXPECT_EQ(s, KI_STATUS_OK);
  return out;
}

TEST(DropSceneryShadow, ThresholdAndFadesOnFlatImages) {
  struct Threshold {
    float contrast;
    int t;
  } thresholds[] = {{1.0f, 80}, {0.0f, 240}, {0.5f, 160}, {0.25f, 200}, {0.75f, 120}};
  for (const Threshold &c : thresholds) {
    int t = 0;
    ASSERT_EQ(ds::ShadowThreshold(c.contrast, &t), KI_STATUS_OK);
    EXPECT_EQ(t, c.t) << c.contrast;
  }
  // Grey g, contrast c on a 128 x 128 image (M = 32): the interior is g
  // lifted by (2 (T - g)) / 3 below T; out from the tenth pixel each edge
  // adds int((255 - v) x 0.1 x f), f = 1 at index 9 up to 10 at index 0.
  // By hand: 0 at c = 1 lifts to 0 + 160 / 3 = 53; index 9 adds
  // int(202 x 0.1) = 20 (73); index 5 int(20.2 x 5) = 101 (154); index 0
  // int(20.2 x 10) = 202 (255). 200 at c = 0 lifts by 80 / 3 = 26 to 226;
  // index 9 adds int(2.9) = 2. 80 at c = 1 is not below T = 80.
  struct Case {
    unsigned char grey;
    float contrast;
    int interior, at9, at5, at0;
  } cases[] = {{0, 1.0f, 53, 73, 154, 255}, {200, 0.0f, 226, 228, 240, 255}, {80, 1.0f, 80, 97, 167, 255},
               {255, 0.5f, 255, 255, 255, 255}};
  const size_t n = 128, m = 32;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "grey " << int(c.grey) << " contrast " << c.contrast);
    const Bytes out = Filter(Flat(n, c.grey), n, 3 * n, c.contrast);
    auto at = [&](size_t r, size_t k, size_t ch) { return int(out[(r * m + k) * 3 + ch]); };
    for (size_t r = 0; r < m; ++r)
      for (size_t k = 0; k < m; ++k)
        for (size_t ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(at(r, k, ch), at(m - 1 - r, k, ch)) << r << "," << k;  // the fades mirror
          ASSERT_EQ(at(r, k, ch), at(r, m - 1 - k, ch)) << r << "," << k;
          if (r >= 10 && r < m - 10 && k >= 10 && k < m - 10) {
            ASSERT_EQ(at(r, k, ch), c.interior) << r << "," << k;
          }
        }
    EXPECT_EQ(at(16, 9, 0), c.at9);
    EXPECT_EQ(at(16, 5, 1), c.at5);
    EXPECT_EQ(at(16, 0, 2), c.at0);
    EXPECT_EQ(at(16, 10, 0), c.interior);
    EXPECT_EQ(at(16, m - 10, 0), c.at9);
    EXPECT_EQ(at(16, m - 11, 0), c.interior);
  }
}

// The filter written again in numpy, float32 products in the written
// order; then the thresholds of a list of contrasts.
const char kNumpyFilter[] = R"(
def filt(a, n, c):
    m = n // 4
    T = int((np.float32(1) - np.float32(c)) * np.float32(160)) + 80
    v = a.astype(np.int64).reshape(m, 4, m, 4, 3).sum(axis=(1, 3)) >> 4
    v = np.where(v < T, v + (2 * (T - v)) // 3, v)
    def fade(v, i):
        w = (255 - v).astype(np.float32)
        f1 = np.trunc(w * np.float32(0.1) * (10 - i).astype(np.float32)).astype(np.int64)
        f2 = np.trunc(w * np.float32(0.1) * (i - (m - 11)).astype(np.float32)).astype(np.int64)
        return np.where(i <= 9, v + f1, np.where(i > m - 11, v + f2, v))
    i = np.arange(m)
    v = fade(v, i[None, :, None])
    v = fade(v, i[:, None, None])
    return np.minimum(v, 255).astype(np.uint8)
out = b''
for name, n, row, c in CASES:
    a = np.fromfile(F + '/' + name, np.uint8).reshape(n, row)[:, :3 * n].reshape(n, n, 3)
    out += filt(a, n, c).tobytes()
for c in CONTRASTS:
    out += bytes([int((np.float32(1) - np.float32(c)) * np.float32(160)) + 80])
open(F + '/out', 'wb').write(out)
)";

std::string Float(float f) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", f);
  return buf;
}

TEST(DropSceneryShadow, FilterEqualsNumpyByteForByte) {
  if (!HaveNumpy()) GTEST_SKIP() << "no numpy";
  struct Case {
    size_t n, pad;
    float contrast;
    bool flat;
  } cases[] = {
      {64, 0, 0.3f, false},   {128, 5, 0.0f, false},  // rows padded past 3 N
      {128, 0, 0.5f, false},  {32, 0, 1.0f, false},   // M = 8: every pixel in both fades
      {96, 0, 0.77f, false},  {84, 4, 0.1f, false},   // M = 21: one interior column
      {128, 0, 0.6f, true},   {32, 0, 0.0f, true},
  };
  Numpy np;
  std::mt19937 gen(222);
  std::string script = "CASES = [";
  std::vector<Bytes> ours;
  int idx = 0;
  for (const Case &c : cases) {
    const size_t row = 3 * c.n + c.pad;
    Bytes src(row * c.n);
    // A ramp from dark to light across the image under noise, so that box
    // values fall on both sides of T and sums are not multiples of 16.
    for (size_t y = 0; y < c.n; ++y)
      for (size_t x = 0; x < row; ++x)
        src[y * row + x] = static_cast<unsigned char>(((x / 3) * 256 / c.n) ^ (gen() & 0x1F));
    if (c.flat) src.assign(src.size(), 117);
    const std::string name = "src" + std::to_string(idx++);
    np.Put(name, src);
    script += "('" + name + "', " + std::to_string(c.n) + ", " + std::to_string(row) + ", " + Float(c.contrast) + "), ";
    ours.push_back(Filter(src, c.n, row, c.contrast));
  }
  std::vector<float> contrasts;
  for (int i = 0; i <= 100; ++i) contrasts.push_back(i / 100.0f);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 200; ++i) contrasts.push_back(unit(gen));
  script += "]\nCONTRASTS = [";
  for (float c : contrasts) script += Float(c) + ", ";
  script += "]\n";
  const Bytes theirs = np.Run(script + kNumpyFilter);
  size_t expected = contrasts.size();
  for (const Bytes &o : ours) expected += o.size();
  ASSERT_EQ(theirs.size(), expected) << "the numpy script failed";
  size_t at = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    const Bytes want(theirs.begin() + at, theirs.begin() + at + ours[i].size());
    at += ours[i].size();
    size_t differ = 0, first = 0;
    for (size_t j = 0; j < want.size(); ++j)
      if (want[j] != ours[i][j] && differ++ == 0) first = j;
    EXPECT_EQ(differ, 0u) << "case " << i << ": first at byte " << first << ", ours " << int(ours[i][first])
                          << ", numpy " << int(want[first]);
  }
  for (float c : contrasts) {
    int t = 0;
    ASSERT_EQ(ds::ShadowThreshold(c, &t), KI_STATUS_OK);
    EXPECT_EQ(t, int(theirs[at++])) << Float(c);
  }
}

TEST(DropSceneryShadow, BadImagesAndContrastsAnswerBadArgumentAndWriteNothing) {
  const Bytes src = Flat(32, 10);
  Bytes dst(8 * 8 * 3, 0xA5);
  const Bytes before = dst;
  struct Case {
    const unsigned char *src;
    size_t n, row;
    float contrast;
    unsigned char *dst;
    size_t dstRow;
    const char *what;
  } cases[] = {
      {src.data(), 0, 96, 0.5f, dst.data(), 24, "zero size"},
      {src.data(), 30, 96, 0.5f, dst.data(), 24, "side not a multiple of 4"},
      {src.data(), 32, 95, 0.5f, dst.data(), 24, "source rows shorter than the side"},
      {src.data(), 32, 96, 0.5f, dst.data(), 23, "output rows shorter than M"},
      {nullptr, 32, 96, 0.5f, dst.data(), 24, "no source"},
      {src.data(), 32, 96, 0.5f, nullptr, 24, "no output"},
      {src.data(), 32, 96, -0.01f, dst.data(), 24, "contrast below 0"},
      {src.data(), 32, 96, 1.01f, dst.data(), 24, "contrast above 1"},
      {src.data(), 32, 96, std::numeric_limits<float>::quiet_NaN(), dst.data(), 24, "contrast NaN"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ds::FilterShadow(c.src, c.n, c.row, c.contrast, c.dst, c.dstRow), KI_STATUS_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(dst, before) << c.what;
  }
  int t = 7;
  EXPECT_EQ(ds::ShadowThreshold(2.0f, &t), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(t, 7);
  EXPECT_EQ(ds::ShadowThreshold(0.5f, nullptr), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
}  // namespace velum_test
