// Pictures of the Quartz render styles over the whole engine, on the main
// job's scene (examples/scenes/first_image_scene.h):
// - "simple shaded" at its defaults draws every face in one colour, and
//   what it covers is what Mesa's llvmpipe covers drawing the same meshes
//   GL_FLAT through the same camera. The GL picture paints each face in a
//   colour of its own, so it is also the map of which face each pixel
//   shows;
// - "ray traced" gives the same bytes on one worker and on eight.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/shader.h"
#include "render/scanline/gl_peer.h"

namespace {

using first_image_scene::Cell;

constexpr KtNat32 kWidth = 400, kHeight = 300;

class StylePictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("style pictures test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }
  void SetUp() override {
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene_, &step), 0u) << step;
  }
  void TearDown() override { first_image_scene::Release(scene_); }

  // The style with its arguments (boolean or natural words).
  static KtShader Style(const char *name, std::initializer_list<std::pair<const char *, KtNat32>> args) {
    KtShader style = KiInterfaceCreate(name);
    EXPECT_NE(style, nullptr) << name;
    for (const auto &[arg, word] : args) {
      KtData cell{};
      EXPECT_EQ(KiShaderGetArg(style, arg, &cell), 0u) << arg;
      cell.value.n32 = word;
      EXPECT_EQ(KiShaderSetArg(style, arg, &cell), 0u) << arg;
    }
    return style;
  }

  // The style's picture of the current scene, RGB bytes from the top row.
  static std::vector<unsigned char> Render(KtShader style) {
    std::vector<unsigned char> rgb;
    KtImage *image = KiImageCreate();
    if (!image) return rgb;
    image->Width = kWidth, image->Height = kHeight;
    KtData c = Cell(KI_TYPE_GENERIC_PTR);
    c.value.ptr = image;
    if (KiImageSetDepth(image, 24) == 0 && KiImageAllocateData(image) == 0 &&
        KiDriverSet(KiDriverFindFromName("kidrvimg")) == 0 && KiControlSet(KI_CONTROL_DRIVER_IMAGE, &c) == 0) {
      EXPECT_EQ(KiRenderStyleExecute(style), 0u);
      for (KtNat32 y = 0; y < kHeight; ++y) {
        const KtNat8 *row = static_cast<const KtNat8 *>(image->Data) + size_t(y) * image->RowOffset;
        rgb.insert(rgb.end(), row, row + 3 * kWidth);
      }
    }
    EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
    KiImageDestroy(image);
    return rgb;
  }

  first_image_scene::Scene scene_;
};

// The scene's meshes, in Build's order, and its camera.
std::vector<first_image_scene::Mesh> Meshes() {
  using namespace first_image_scene;
  return {UvSphere({0, 1, 0}, 1, 64, 32), Ground(10), IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f)};
}
const double kEye[3] = {0, 2, 7}, kTo[3] = {0, 0.8, 0}, kFieldOfView = 45;  // degrees, bottom to top

// The meshes drawn GL_FLAT, face n (from 1, over the meshes in order) in
// the colour n as 24 bits; 0 where no face is. Top row first.
std::vector<KtNat32> GlFaceMap(scanline_test::GlPeer &gl) {
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const double n = 0.01, t = n * std::tan(kFieldOfView / 2 * M_PI / 180), a = double(kWidth) / kHeight;
  glFrustum(-t * a, t * a, -t, t, n, 100);
  // The camera's frame: forward f, right s = f x up, true up u = s x f.
  double f[3], s[3], u[3], l = 0;
  for (int i = 0; i < 3; ++i) f[i] = kTo[i] - kEye[i], l += f[i] * f[i];
  for (double &x : f) x /= std::sqrt(l);
  s[0] = -f[2], s[1] = 0, s[2] = f[0];  // f x (0, 1, 0)
  l = std::sqrt(s[0] * s[0] + s[2] * s[2]);
  for (double &x : s) x /= l;
  u[0] = s[1] * f[2] - s[2] * f[1], u[1] = s[2] * f[0] - s[0] * f[2], u[2] = s[0] * f[1] - s[1] * f[0];
  const double look[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(look);
  glTranslated(-kEye[0], -kEye[1], -kEye[2]);
  glDisable(GL_DITHER);
  glDisable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glShadeModel(GL_FLAT);
  glClearColor(0, 0, 0, 1);
  glClearDepth(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  KtNat32 face = 0;
  for (const first_image_scene::Mesh &m : Meshes()) {
    size_t at = 0;
    for (KtNat32 size : m.sizes) {
      ++face;
      glColor3ub(GLubyte(face), GLubyte(face >> 8), GLubyte(face >> 16));
      glBegin(GL_POLYGON);
      for (KtNat32 k = 0; k < size; ++k) glVertex3fv(m.points[m.indices[at + k]].data());
      glEnd();
      at += size;
    }
  }
  glFinish();
  const std::vector<unsigned char> rgb = gl.Read();
  std::vector<KtNat32> map(size_t(kWidth) * kHeight);
  for (size_t p = 0; p < map.size(); ++p) map[p] = rgb[3 * p] | rgb[3 * p + 1] << 8 | KtNat32(rgb[3 * p + 2]) << 16;
  return map;
}

TEST_F(StylePictures, SimpleShadedDrawsEachFaceInOneColourWhereGlFlatDrawsTheFace) {
  scanline_test::GlPeer gl(kWidth, kHeight);
  VELUM_REQUIRE_GL_CONTEXT();
  ASSERT_TRUE(gl.ok());
  const std::vector<KtNat32> faces = GlFaceMap(gl);
  KtShader style = Style("simple shaded", {});
  const std::vector<unsigned char> rgb = Render(style);
  KiShaderDestroy(style);
  ASSERT_EQ(rgb.size(), faces.size() * 3);

  // Coverage: everything but the sky (the top-left corner is sky in both).
  const unsigned char *sky = rgb.data();
  ASSERT_EQ(faces[0], 0u);
  size_t both = 0, either = 0;
  for (size_t p = 0; p < faces.size(); ++p) {
    const bool ours = std::memcmp(&rgb[3 * p], sky, 3) != 0, theirs = faces[p] != 0;
    both += ours && theirs, either += ours || theirs;
  }
  ASSERT_GT(either, faces.size() / 2);
  EXPECT_GE(double(both) / double(either), 0.99) << both << " of " << either;

  // One colour a face, over the pixels whose neighbours all show that face
  // (a pixel on an edge may be sampled across it).
  std::map<KtNat32, std::set<KtNat32>> colours;
  for (KtNat32 y = 1; y + 1 < kHeight; ++y)
    for (KtNat32 x = 1; x + 1 < kWidth; ++x) {
      const size_t p = size_t(y) * kWidth + x;
      bool inside = faces[p] != 0;
      for (int dy = -1; dy <= 1 && inside; ++dy)
        for (int dx = -1; dx <= 1 && inside; ++dx) inside = faces[p + size_t(dy * int(kWidth) + dx)] == faces[p];
      if (inside) colours[faces[p]].insert(rgb[3 * p] | rgb[3 * p + 1] << 8 | KtNat32(rgb[3 * p + 2]) << 16);
    }
  ASSERT_GT(colours.size(), 100u);  // both spheres' faces and the ground
  size_t shaded = 0;
  std::set<KtNat32> distinct;
  for (const auto &[face, seen] : colours) {
    EXPECT_EQ(seen.size(), 1u) << "face " << face << " shows " << seen.size() << " colours";
    distinct.insert(*seen.begin());
    shaded += seen.size() == 1;
  }
  // Faces turned differently to the light differ: not one colour overall.
  EXPECT_GT(distinct.size(), colours.size() / 4);
  EXPECT_EQ(shaded, colours.size());
}

TEST_F(StylePictures, RayTracedRendersTheSameBytesOnOneAndEightWorkers) {
  std::vector<unsigned char> pictures[2];
  const KtNat32 workers[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    KtShader style = Style("ray traced", {{"anti aliasing", 1}, {"multi threading", 1}, {"number of threads", workers[i]}});
    pictures[i] = Render(style);
    KiShaderDestroy(style);
  }
  ASSERT_EQ(pictures[0].size(), size_t(kWidth) * kHeight * 3);
  // A picture of the scene, not of the sky alone: the red sphere is there.
  size_t red = 0;
  for (size_t p = 0; p < pictures[0].size(); p += 3) red += pictures[0][p] > 2 * pictures[0][p + 1] + 10;
  EXPECT_GT(red, size_t(kWidth) * kHeight / 20);
  EXPECT_TRUE(pictures[0] == pictures[1]);
}

}  // namespace
