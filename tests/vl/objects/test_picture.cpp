// A square built through velum::Mesh with texture coordinates, under a
// spot placed and aimed through velum::Light, its material set through
// velum::Material (a "plastic" finish over a wrapped image that PIL wrote,
// red on its left half and blue on its right, read into a velum::Image),
// ray traced into a PNG file: pngcheck and PIL read the file back, the
// sky's colour is at the corner and both halves of the image show. (The
// test box carries no texture coordinates, so a wrapped image shows on it
// black.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

namespace velum_test {
namespace {

class PictureTest : public SessionLayerTest {};

TEST_F(PictureTest, ATexturedSquareShowsItsWrappedImageUnderASpot) {
  const std::string folder = ::testing::TempDir(), tag = std::to_string(::getpid());
  const std::string texture = folder + "velum_square_texture_" + tag + ".png", picture = folder + "velum_square_" + tag + ".png";
  ASSERT_EQ(Shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('RGB', (8, 8)); "
                  "[im.putpixel((x, y), (255, 0, 0) if x < 4 else (0, 0, 255)) for x in range(8) for y in range(8)]; "
                  "im.save('" + texture + "')\""),
            "");
  KtData threads = kv_cell_int32(-2);  // on this thread
  ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads)));

  velum_example::Failure f;
  velum_example::SessionBuilder b("square", f);
  velum::MaterialImpl *m = static_cast<velum::MaterialImpl *>(velum::Material::Copy(nullptr));
  ASSERT_NE(m, nullptr);
  float white[3] = {1, 1, 1};
  ASSERT_EQ(m->SetFinishPlastic(0.9f, 0.1f, 0.1f, white), VL_OK);
  velum::Image image;
  ASSERT_EQ(image.ReadImage(const_cast<char *>(texture.c_str())), VL_OK);
  ASSERT_EQ(m->SetTexture(&image, 1, 1, 0, white), VL_OK);
  KtEntity material = m->GetEntity();
  m->_SetEntity(nullptr);
  delete m;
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

}  // namespace
}  // namespace velum_test
