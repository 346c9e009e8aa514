// Environment maps against programs nobody here wrote: lookups at and
// across the twelve cube edges against Mesa llvmpipe's seamless cube
// sampling of the same faces, and saved files (the vertical cross, the
// latitude-longitude export) judged by OpenImageIO's idiff against
// references this test writes from direct lookups.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kishader/environment_fixture.h"
#include "ki/shading_environment.h"
#include "support/files_support.h"
#if VELUM_TEST_EGL
#include "render/scanline/gl_peer.h"
#endif

namespace {

using namespace environment_test;

// Face f's texel (x, y) of an n x n face whose 2 x 2 blocks agree, so that
// the level of n / 2 texels holds exactly the block colours: the face in
// red, the block's column and row in green and blue.
void BlockColour(int f, KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
  rgb[0] = KtNat8(20 + 40 * f), rgb[1] = KtNat8(6 + 13 * (x / 2)), rgb[2] = KtNat8(6 + 13 * (y / 2));
}

KtEnvironment BlockCube(KtNat32 n) {
  KtImage *faces[6];
  for (int f = 0; f < 6; ++f)
    faces[f] = MakeImage(n, n, 24, [f](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) { BlockColour(f, x, y, rgb); });
  KtEnvironment cube = KiEnvironmentCreateCube(faces);
  for (KtImage *f : faces) KiImageDestroy(f);
  return cube;
}

#if VELUM_TEST_EGL
using EnvironmentSeamTest = EnvironmentMapTest;

// Level 4 of a cube of 32-texel faces (the first bordered level, 16 x 16)
// against llvmpipe's linear, seamless sampling of the 16 x 16 faces. GL's
// faces, in our order +x, -x, +y, -y, +z, -z, take s and t from its
// cube-map table; ours take (u, v) from the face table: per face, (u, v) is
// (t, s), (1 - t, 1 - s), (s, 1 - t), (1 - s, t), (t, s), (t, s). On each
// edge, directions from its middle towards both corners (the corner texels,
// which GL averages over three faces, left aside) step from the edge into
// each face by up to 1.2 texels: GL and we agree within 1/255 everywhere,
// and our two faces agree at the edge.
TEST_F(EnvironmentSeamTest, LookupsAcrossCubeEdgesAgreeWithSeamlessSampling) {
  constexpr int kSide = 32;
  constexpr KtNat32 n = 32, m = n / 2;
  scanline_test::GlPeer gl(kSide, kSide);
  VELUM_REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gl.ok());
  const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
  if (!extensions || !std::strstr(extensions, "GL_ARB_seamless_cube_map")) GTEST_SKIP() << "no seamless cube maps";
  SetAAMode(kMipMaps);
  KtEnvironment cube = BlockCube(n);
  SetAAMode(kSummedAreas);
  ASSERT_NE(cube, nullptr);

  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_CUBE_MAP, texture);
  std::vector<KtNat8> texels(size_t(m) * m * 3);
  for (int f = 0; f < 6; ++f) {
    for (KtNat32 j = 0; j < m; ++j)
      for (KtNat32 i = 0; i < m; ++i) {
        const double s = (i + 0.5) / m, t = (j + 0.5) / m;
        const double uv[6][2] = {{t, s}, {1 - t, 1 - s}, {s, 1 - t}, {1 - s, t}, {t, s}, {t, s}};
        BlockColour(f, 2 * KtNat32(uv[f][0] * m), 2 * KtNat32(uv[f][1] * m), &texels[(size_t(j) * m + i) * 3]);
      }
    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + GLenum(f), 0, GL_RGB8, GLsizei(m), GLsizei(m), 0, GL_RGB,
                 GL_UNSIGNED_BYTE, texels.data());
  }
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);

  // An edge: the major axes a and b of its two faces with their signs; c runs along it.
  struct Sample {
    std::array<KtFloat, 3> d;
    int edge;
    bool at_edge, on_a;
  };
  std::vector<Sample> samples;
  int edges = 0;
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
      for (KtFloat sa : {1.0f, -1.0f})
        for (KtFloat sb : {1.0f, -1.0f}) {
          const int c = 3 - a - b, edge = edges++;
          for (KtFloat along : {-0.7f, -0.25f, 0.15f, 0.6f})
            for (KtFloat step : {1e-5f, 0.01f, 0.04f, 0.08f, 0.15f})  // a texel is 0.125
              for (bool on_a : {true, false}) {
                Sample s{{}, edge, step < 1e-4f, on_a};
                s.d[a] = on_a ? sa : sa * (1 - step), s.d[b] = on_a ? sb * (1 - step) : sb, s.d[c] = along;
                samples.push_back(s);
              }
        }
  ASSERT_EQ(edges, 12);
  ASSERT_LE(samples.size(), size_t(kSide) * kSide);
  std::vector<std::array<double, 3>> directions;
  for (const Sample &s : samples) directions.push_back({s.d[0], s.d[1], s.d[2]});
  const std::vector<unsigned char> pixels = gl.SampleCube(directions);
  glDeleteTextures(1, &texture);

  const double level4 = (kPi / 2) / 16;  // L = log2((pi/2) / spread) = 4
  double worst_gl = 0, worst_sides = 0;
  std::array<KtFloat, 3> seen = {};
  for (size_t i = 0; i < samples.size(); ++i) {
    const Sample &s = samples[i];
    KtFloat colour[3] = {-1, -1, -1};
    KiEnvironmentSample(colour, cube, nullptr, s.d.data(), level4);
    for (int k = 0; k < 3; ++k) {
      const double off = std::fabs(colour[k] * 255.0 - pixels[i * 3 + size_t(k)]);
      worst_gl = std::max(worst_gl, off);
      EXPECT_LE(off, 1.0) << "edge " << s.edge << " (" << s.d[0] << ", " << s.d[1] << ", " << s.d[2] << ") channel " << k;
    }
    if (!s.at_edge) continue;
    // The two directions just either side of the edge follow each other in the list.
    if (s.on_a) {
      seen = {colour[0], colour[1], colour[2]};
    } else {
      for (int k = 0; k < 3; ++k) {
        worst_sides = std::max(worst_sides, std::fabs(double(seen[k]) - colour[k]) * 255);
        EXPECT_NEAR(seen[k], colour[k], 1.0f / 255) << "edge " << s.edge << " channel " << k;
      }
    }
  }
  RecordProperty("worst_against_gl", std::to_string(worst_gl));
  RecordProperty("worst_between_faces", std::to_string(worst_sides));
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
}
#endif

// ---- saves judged by idiff

// idiff's verdict on two images: its exit status (0 pass, 1 warning, 2
// failure) and its last line; -1 when it cannot be run.
struct Verdict {
  int status = -1;
  std::string line;
};

Verdict Idiff(const std::string &a, const std::string &b, const std::string &options = "") {
  Verdict v;
  const std::string command = "idiff " + options + " '" + a + "' '" + b + "' 2>&1";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return v;
  char buffer[512];
  std::string last;
  while (std::fgets(buffer, sizeof buffer, p)) last = buffer;
  const int raw = pclose(p);
  if (raw == -1 || !WIFEXITED(raw)) return v;
  while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
  v.status = WEXITSTATUS(raw), v.line = last;
  return v;
}

// A binary PPM of w x h 8-bit RGB pixels, rows from the top.
void WritePpm(const std::string &file, KtNat32 w, KtNat32 h, const std::vector<KtNat8> &rgb) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char *>(rgb.data()), std::streamsize(rgb.size()));
}

KtNat8 Byte(KtFloat c) { return KtNat8(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

// The reference passes idiff as it stands and fails it with one pixel
// moved by 3/255, so the verdict rests on the pixels.
void ExpectIdiffPasses(const std::string &saved, const std::string &reference, KtNat32 w, KtNat32 h,
                       std::vector<KtNat8> rgb, const std::string &options) {
  WritePpm(reference, w, h, rgb);
  const Verdict same = Idiff(reference, saved, options);
  EXPECT_EQ(same.status, 0) << same.line;
  EXPECT_EQ(same.line, "PASS");
  const size_t at = (size_t(h / 2) * w + w / 3) * 3 + 1;
  rgb[at] = KtNat8(rgb[at] < 128 ? rgb[at] + 3 : rgb[at] - 3);
  WritePpm(reference + ".off.ppm", w, h, rgb);
  const Verdict off = Idiff(reference + ".off.ppm", saved, options);
  EXPECT_EQ(off.status, 2) << off.line;
  EXPECT_EQ(off.line, "FAILURE");
}

class EnvironmentSaveTest : public EnvironmentMapTest {
 protected:
  void SetUp() override {
    EnvironmentMapTest::SetUp();
    if (std::system("command -v idiff > /dev/null 2>&1") != 0) GTEST_SKIP() << "idiff (openimageio-tools) is missing";
  }
};

// The cross is 3n x 4n, the faces in the layout's cells (column, row):
// +x (1, 1), -x (1, 3) turned by 180 degrees, +y (0, 1), -y (2, 1),
// +z (1, 0), -z (1, 2), the other six black. Each face pixel of the
// reference is the map's own lookup through that texel's centre, so the
// file must place and turn every face as the lookups see it.
TEST_F(EnvironmentSaveTest, TheSavedCrossIsTheMapsOwnLookups) {
  constexpr KtNat32 n = 16;
  KtEnvironment cube = BlockCube(n);
  ASSERT_NE(cube, nullptr);
  velum_test::ScratchFolder folder;
  const std::string file = folder / "cross.png";
  ASSERT_EQ(KiEnvironmentSave(cube, file.c_str()), 0u);
  const int cells[6][2] = {{1, 1}, {1, 3}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
  std::vector<KtNat8> rgb(size_t(3 * n) * 4 * n * 3, 0);
  for (int f = 0; f < 6; ++f)
    for (KtNat32 r = 0; r < n; ++r)
      for (KtNat32 c = 0; c < n; ++c) {
        KtFloat d[3], colour[3];
        FacePoint(f, (c + 0.5) / n, (r + 0.5) / n, d);
        KiEnvironmentSample(colour, cube, nullptr, d, 0.0);
        const KtNat32 x = f == 1 ? 2 * n - 1 - c : cells[f][0] * n + c;
        const KtNat32 y = f == 1 ? 4 * n - 1 - r : cells[f][1] * n + r;
        for (int k = 0; k < 3; ++k) rgb[(size_t(y) * 3 * n + x) * 3 + size_t(k)] = Byte(colour[k]);
      }
  ExpectIdiffPasses(file, folder / "cross.ppm", 3 * n, 4 * n, rgb, "");
  EXPECT_EQ(KiEnvironmentDestroy(cube), 0u);
}

// The latitude-longitude export of a cube, in bytes (maps are made from
// 8-bit images), made a map and saved through the PNG driver: texel (row, column) looks along elevation (k - H/2) (pi/2)
// / (H/2) with k = H - 1 - row and azimuth 2 pi i / W - pi with i = W - 1 -
// column. The reference is the cube's lookups along those directions;
// the export turns azimuths below 0 by a full turn, which may move a
// float lookup across a byte's rounding, so idiff allows one step.
TEST_F(EnvironmentSaveTest, TheSavedLatitudeLongitudeExportIsTheCubesLookups) {
  KtEnvironment cube = BlockCube(16);
  ASSERT_NE(cube, nullptr);
  constexpr KtNat32 W = 64, H = 32;
  KtImage *ll = KvEnvironmentCreateLatLongMap(cube, W, H, 0);
  ASSERT_NE(ll, nullptr);
  ASSERT_EQ(ll->Format, 3u);
  KtImage *bytes = MakeImage(W, H, 24, [ll](KtNat32 x, KtNat32 y, KtNat8 rgb[3]) {
    KtFloat px[3];
    KiImageGetPixelRGBFloat(ll, KtInt32(x), KtInt32(y), px);
    for (int k = 0; k < 3; ++k) rgb[k] = Byte(px[k]);
  });
  KiImageDestroy(ll);
  KtEnvironment map = KiEnvironmentCreateLatitudeLongitude(bytes);
  ASSERT_NE(map, nullptr);
  velum_test::ScratchFolder folder;
  const std::string file = folder / "ll.png";
  ASSERT_EQ(KiEnvironmentSave(map, file.c_str()), 0u);
  std::vector<KtNat8> rgb(size_t(W) * H * 3);
  for (KtNat32 row = 0; row < H; ++row)
    for (KtNat32 col = 0; col < W; ++col) {
      const KtNat32 k = H - 1 - row, i = W - 1 - col;
      const double el = (k - H / 2.0) * (kPi / 2) / (H / 2.0), az = 2 * kPi * i / W - kPi;
      const KtFloat d[3] = {KtFloat(std::cos(az) * std::cos(el)), KtFloat(std::sin(az) * std::cos(el)),
                            KtFloat(std::sin(el))};
      KtFloat colour[3];
      KiEnvironmentSample(colour, cube, nullptr, d, 0.0);
      for (int c = 0; c < 3; ++c) rgb[(size_t(row) * W + col) * 3 + size_t(c)] = Byte(colour[c]);
    }
  ExpectIdiffPasses(file, folder / "ll.ppm", W, H, rgb, "-fail 0.004 -warn 0.004");
  for (KtEnvironment e : {map, cube}) EXPECT_EQ(KiEnvironmentDestroy(e), 0u);
  KiImageDestroy(bytes);
}

}  // namespace
