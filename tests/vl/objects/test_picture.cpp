// A square built through velum::Mesh with texture coordinates, under a
// spot placed and aimed through velum::Light, its material set through
// velum::Material (a "plastic" finish over a wrapped image that PIL wrote,
// red on its left half and blue on its right, read into a velum::Image),
// ray traced into a PNG file: pngcheck and PIL read the file back, the
// sky's colour is at the corner and both halves of the image show. The
// test box, which carries no texture coordinates, under the same finish
// and lights with its image placed by a plane texture space over its top
// face: seen from straight above, the image's four corner texels lie at
// the face's corners, where the pinhole projection puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/multi_thread_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "session_builder.h"
#include "support/shell_support.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_image.h"
#include "velum/vl_light.h"
#include "velum/vl_material.h"
#include "velum/vl_mesh.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

class PictureTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    KtData threads = kv_cell_int32(-2);  // on this thread
    ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads)));
  }
  // A plastic material (diffuse 0.9, the given specular, roughness 0.1)
  // wrapping the image file read into `image`, made through the class and
  // handed back as its engine entity, which the caller places. The
  // material names the image's engine image: the caller keeps `image`
  // while the material renders.
  static KtEntity TexturedPlastic(const std::string &texture, float specular, velum::Image &image) {
    velum::MaterialImpl *m = static_cast<velum::MaterialImpl *>(velum::Material::Copy(nullptr));
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    float white[3] = {1, 1, 1};
    EXPECT_EQ(m->SetFinishPlastic(0.9f, specular, 0.1f, white), VL_OK);
    EXPECT_EQ(image.ReadImage(const_cast<char *>(texture.c_str())), VL_OK);
    EXPECT_EQ(m->SetTexture(&image, 1, 1, 0, white), VL_OK);
    KtEntity material = m->GetEntity();
    m->_SetEntity(nullptr);
    delete m;
    return material;
  }
  // The session's current view ray traced into the PNG file, which
  // pngcheck then reads; the session goes with it.
  static void Render(velum_example::SessionBuilder &b, const std::string &picture) {
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(b.session(), KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_VIEW, &cell), 0u);
    KtEntity view = static_cast<KtEntity>(cell.value.ptr);
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(KI_FAILED(KiSessionViewSetSession(view, b.session())));
    FILE *file = std::fopen(picture.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    KtData pointer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiDriverFindFromName("kidrvpng"));
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DRIVER, &pointer)));
    pointer.value.ptr = file;
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DEVICE, &pointer)));
    EXPECT_FALSE(KI_FAILED(KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0})));
    EXPECT_EQ(std::fclose(file), 0);
    b.Destroy();
    EXPECT_EQ(Shell("pngcheck -q " + picture), "");
    ::testing::Test::RecordProperty("picture", picture);
    if (const char *keep = std::getenv("VELUM_KEEP_PICTURES")) Shell("cp " + picture + " " + keep);
  }
};

TEST_F(PictureTest, ATexturedSquareShowsItsWrappedImageUnderASpot) {
  const std::string folder = ::testing::TempDir(), tag = std::to_string(::getpid());
  const std::string texture = folder + "velum_square_texture_" + tag + ".png", picture = folder + "velum_square_" + tag + ".png";
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (8, 8)); "
                  "[im.putpixel((x, y), (255, 0, 0) if x < 4 else (0, 0, 255)) for x in range(8) for y in range(8)]; "
                  "im.save('" + texture + "')\""),
            "");
  velum_example::Failure f;
  velum_example::SessionBuilder b("square", f);
  velum::Image image;
  KtEntity material = TexturedPlastic(texture, 0.1f, image);
  ASSERT_NE(material, nullptr);
  ASSERT_EQ(KiEntitySetEntity(b.session(), material, nullptr, 0), VL_OK);
  velum::Mesh *square = new velum::Mesh();
  {
    float c[4][3] = {{-3, 0, 0}, {3, 0, 0}, {3, 0, 5}, {-3, 0, 5}}, st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    square->BeginMesh(0, 1);
    square->BeginVertices();
    for (intptr_t k = 0; k < 4; ++k) square->AddVertex(reinterpret_cast<void *>(k + 1), c[k], nullptr, st[k]);
    square->EndVertices();
    square->BeginPolygon();
    for (intptr_t k = 0; k < 4; ++k) square->AddVertexRef(reinterpret_cast<void *>(k + 1));
    square->EndPolygon();
    ASSERT_EQ(square->EndMesh(), 0u);
    square->SetSidedness(1);
  }
  KtPrim prim = square->GetPrim();
  square->SetPrim(prim, 0);  // the session takes it
  delete square;
  b.Add(prim, material);
  KtShader spotShader = b.Light("key", "spot", {velum_example::SessionBuilder::Shadows(false)});
  ASSERT_NE(spotShader, nullptr);
  ASSERT_FALSE(KI_FAILED(b.Finish({0, 0.6f, 0}, {9, -12, 10}, {0, 0, 2}, 96, 72))) << f.step;

  // The spot placed and aimed through the light class.
  _KtEntity *key = KvShaderGetEntity(spotShader);
  ASSERT_NE(key, nullptr);
  velum::LightImpl spot(key);
  float at[3] = {6, -10, 12}, to[3] = {0, 0, 2};
  EXPECT_EQ(spot.SetLocation(at), VL_OK);
  EXPECT_EQ(spot.SetTo(to), VL_OK);
  EXPECT_EQ(spot.SetConeAngle(40, 5), VL_OK);
  EXPECT_EQ(spot.SetIntensity(1.5f), VL_OK);
  EXPECT_EQ(spot.SetFallOff(velum::Light::kNoFallOff), VL_OK);
  spot._SetEntity(nullptr);

  ASSERT_NO_FATAL_FAILURE(Render(b, picture));
  const std::string seen = ShellOutput(
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + picture +
      "').convert('RGB'); w, h = im.size; px = list(im.getdata()); "
      "print(w, h, *px[0], sum(1 for r, g, b in px if r > 2 * (g + b) and r > 40), "
      "sum(1 for r, g, b in px if b > 2 * (r + g) and b > 40))\"");
  unsigned w = 0, h = 0, r = 0, g = 0, bl = 0, red = 0, blue = 0;
  ASSERT_EQ(std::sscanf(seen.c_str(), "%u %u %u %u %u %u %u", &w, &h, &r, &g, &bl, &red, &blue), 7) << seen;
  EXPECT_EQ(w, 96u);
  EXPECT_EQ(h, 72u);
  EXPECT_NEAR(g, 153, 1);  // the sky at the corner
  EXPECT_EQ(r + bl, 0u);
  EXPECT_GT(red, 50u) << seen;
  EXPECT_GT(blue, 50u) << seen;
  std::remove(texture.c_str());
  std::remove(picture.c_str());
}

// The test box's top face (z = 4, x and y from -2 to 2) under an "arbitrary
// plane" texture space whose origin is the face's corner (-2, 2, 4) and
// whose unit is the face's side, so that one copy of a 4 x 4 image covers
// the face. The image (PIL) has a colour of its own in each corner texel
// and grey elsewhere; the camera looks straight down at the face. Each
// corner colour's centroid in the picture lies within a pixel of the
// projected centre of a corner texel, (+-1.5, +-1.5, 4), by the builder's
// pinhole (45 degrees across the height, up +y), one colour to a corner;
// red shares an image row with green and a column with blue, so the two
// share a face edge with it, and yellow is opposite.
TEST_F(PictureTest, TheTestBoxShowsItsCornerTexelsAtItsCorners) {
  const std::string folder = ::testing::TempDir(), tag = std::to_string(::getpid());
  const std::string texture = folder + "velum_box_texture_" + tag + ".png", picture = folder + "velum_box_" + tag + ".png";
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (4, 4), (128, 128, 128)); "
                  "im.putpixel((0, 0), (255, 0, 0)); im.putpixel((3, 0), (0, 255, 0)); "
                  "im.putpixel((0, 3), (0, 0, 255)); im.putpixel((3, 3), (255, 255, 0)); im.save('" + texture + "')\""),
            "");
  velum_example::Failure f;
  velum_example::SessionBuilder b("box", f);
  velum::Image image;
  KtEntity material = TexturedPlastic(texture, 0.05f, image);
  ASSERT_NE(material, nullptr);
  {
    using namespace velum::st;
    KtShader plane = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
    _KtEntity *space = plane ? KiEntityCreateTextureSpace(nullptr, plane) : nullptr;
    ASSERT_NE(space, nullptr);
    // By name: the plane's numbers are not the layer's to name.
    const KtData side = kv_cell_float(4), origin = kv_cell_triple(KI_TYPE_POINT, -2, 2, 4), normal = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1),
                 up = kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0);
    EXPECT_EQ(KiShaderSetArg(plane, "scale", &side), 0u);
    EXPECT_EQ(KiShaderSetArg(plane, "origin", &origin), 0u);
    EXPECT_EQ(KiShaderSetArg(plane, "normal vector", &normal), 0u);
    EXPECT_EQ(KiShaderSetArg(plane, "up", &up), 0u);
    ASSERT_EQ(KiEntitySetEntity(material, space, nullptr, kSetAsComponent), VL_OK);
    // Texels point-sampled ("softness" 0, which the material class does not
    // set): the area filter blends each texel with its neighbours over a
    // texel's width, wrapping round the image, and a texel here is a
    // quarter of the face.
    KtData colour{}, working{};
    ASSERT_EQ(KiEntityGetVariable(material, kMaterialColour, &colour), 0u);
    ASSERT_EQ(KiEntityGetVariable(static_cast<KtEntity>(colour.value.ptr), KI_ENTITY_VAR_WORKING_SHADER, &working), 0u);
    const KtData point = kv_cell_float(0);
    EXPECT_EQ(KiShaderSetArg(static_cast<KtShader>(working.value.ptr), "softness", &point), 0u);
  }
  ASSERT_EQ(KiEntitySetEntity(b.session(), material, nullptr, 0), VL_OK);
  velum::Mesh *box = velum::Mesh::CreateTestGeometry();
  ASSERT_NE(box, nullptr);
  KtPrim prim = box->GetPrim();
  ASSERT_NE(prim, nullptr);
  box->SetPrim(prim, 0);  // the session takes it
  delete box;
  b.Add(prim, material);
  KtShader spotShader = b.Light("key", "spot", {velum_example::SessionBuilder::Shadows(false)});
  ASSERT_NE(spotShader, nullptr);
  constexpr KtNat32 kWidth = 120, kHeight = 90;
  const float eye[3] = {0, 0, 14};
  ASSERT_FALSE(KI_FAILED(b.Finish({0.1f, 0.1f, 0.1f}, {eye[0], eye[1], eye[2]}, {0, 0, 4}, kWidth, kHeight)))
      << f.step;
  velum::LightImpl spot(KvShaderGetEntity(spotShader));
  float at[3] = {1, 1, 12}, to[3] = {0, 0, 4};
  EXPECT_EQ(spot.SetLocation(at), VL_OK);
  EXPECT_EQ(spot.SetTo(to), VL_OK);
  EXPECT_EQ(spot.SetConeAngle(80, 5), VL_OK);
  EXPECT_EQ(spot.SetIntensity(1.2f), VL_OK);
  EXPECT_EQ(spot.SetFallOff(velum::Light::kNoFallOff), VL_OK);
  spot._SetEntity(nullptr);
  ASSERT_NO_FATAL_FAILURE(Render(b, picture));

  // Centroids of pixel centres by colour: red, green, blue, yellow.
  const std::string seen = ShellOutput(
      "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + picture +
      "').convert('RGB'); w, h = im.size; px = im.load()\n"
      "kinds = [lambda r, g, b: r > 90 and g < r / 3 and b < r / 3, lambda r, g, b: g > 90 and r < g / 3 and b < g / 3,\n"
      "         lambda r, g, b: b > 90 and r < b / 3 and g < b / 3, lambda r, g, b: r > 90 and g > 90 and b < min(r, g) / 3]\n"
      "out = [w, h]\n"
      "for k in kinds:\n"
      "    c = [(x + 0.5, y + 0.5) for y in range(h) for x in range(w) if k(*px[x, y])]\n"
      "    out += [len(c), sum(p[0] for p in c) / max(len(c), 1), sum(p[1] for p in c) / max(len(c), 1)]\n"
      "print(*out)\"");
  std::istringstream in(seen);
  unsigned w = 0, h = 0;
  ASSERT_TRUE(in >> w >> h) << seen;
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  // The face is 4 units across at depth 10: a texel about 11 pixels.
  const double scale = kHeight / 2.0 / std::tan(22.5 * M_PI / 180), depth = eye[2] - 4;
  const double corners[4][2] = {{-1.5, -1.5}, {1.5, -1.5}, {-1.5, 1.5}, {1.5, 1.5}};
  int corner_of[4] = {-1, -1, -1, -1};
  for (int k = 0; k < 4; ++k) {
    unsigned count = 0;
    double cx = 0, cy = 0;
    ASSERT_TRUE(in >> count >> cx >> cy) << seen;
    EXPECT_GT(count, 40u) << "colour " << k << ": " << seen;
    for (int c = 0; c < 4; ++c) {
      const double px = kWidth / 2.0 + corners[c][0] / depth * scale, py = kHeight / 2.0 - corners[c][1] / depth * scale;
      if (std::hypot(cx - px, cy - py) <= 1.0) corner_of[k] = c;
    }
    EXPECT_GE(corner_of[k], 0) << "colour " << k << " at (" << cx << ", " << cy << "): " << seen;
  }
  // Corners c and d share an edge when they differ in one coordinate.
  auto edge = [&](int a, int b) {
    return (corners[a][0] == corners[b][0]) != (corners[a][1] == corners[b][1]);
  };
  if (std::find(std::begin(corner_of), std::end(corner_of), -1) == std::end(corner_of)) {
    EXPECT_TRUE(edge(corner_of[0], corner_of[1])) << seen;
    EXPECT_TRUE(edge(corner_of[0], corner_of[2])) << seen;
    EXPECT_TRUE(edge(corner_of[3], corner_of[1])) << seen;
    EXPECT_TRUE(edge(corner_of[3], corner_of[2])) << seen;
    EXPECT_NE(corner_of[0], corner_of[3]) << seen;
  }
  std::remove(texture.c_str());
  std::remove(picture.c_str());
}

}  // namespace
}  // namespace velum_test
