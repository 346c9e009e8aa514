// A scene built only through the plug-in's scripting methods, as a host
// script builds one: a session, a quad mesh in the packs' "Plastic", a
// view with the packs' "Spot" over it and a pinhole camera. The view's
// photo render, waited for on the render thread, is exported as a PNG that
// pngcheck accepts and PIL reads as the quad's outline where the pinhole
// puts it (the view's own style: the packs give no photo style or
// controller); velum_render draws the session file exported after it to
// the same bytes, and ray-traces it as the lit quad on black.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fake_host/fake_host.h"
#include "support/shell_support.h"
#include "velum/vl_content_manager.h"

namespace fastglow_test {
namespace {

using fastglow::Bool;

using ScriptedScene = FakeHost;

TEST_F(ScriptedScene, BuiltByScriptItsPhotoRenderIsExportedAsThePicture) {
  ASSERT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1);
  void *content = Send<void *>(object, "applicationGetContentManager");
  ASSERT_NE(content, nullptr);
  void *session = Send<void *>(object, "newSession");
  ASSERT_EQ(Send<Bool>(object, "sessionCreate:name:", session, "scripted"), 1);

  // A 2 x 2 quad in the z = 0 plane, facing +z.
  void *mesh = Send<void *>(object, "newMesh");
  float corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, up[3] = {0, 0, 1};
  ASSERT_EQ(Send<Bool>(object, "meshBeginMesh:normals:textureCoords:", mesh, Bool{0}, Bool{0}), 1);
  ASSERT_EQ(Send<Bool>(object, "meshBeginVertices:", mesh), 1);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(Send<Bool>(object, "meshAddVertex:index:point:normal:textureCoord:", mesh, i, corners[i], up,
                         (float *)nullptr), 1) << i;
  ASSERT_EQ(Send<Bool>(object, "meshEndVertices:", mesh), 1);
  ASSERT_EQ(Send<Bool>(object, "meshBeginPolygon:", mesh), 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Send<Bool>(object, "meshAddVertexRef:index:", mesh, i), 1) << i;
  ASSERT_EQ(Send<Bool>(object, "meshEndPolygon:", mesh), 1);
  ASSERT_EQ(Send<Bool>(object, "meshEndMesh:", mesh), 1);
  float bounds[6] = {};
  ASSERT_EQ(Send<Bool>(object, "primGetBounds:bnds:", mesh, bounds), 1);
  EXPECT_EQ(bounds[0], -1.0f);  // the four vertices, keyed from 1, made one polygon
  EXPECT_EQ(bounds[1], 1.0f);
  void *plastic = Send<void *>(object, "contentManagerGetMaterial:name:contentName:locatorType:", content, "quad paint",
                               "Plastic", int{velum::ContentManager::kMaterialStandard});
  ASSERT_NE(plastic, nullptr);
  ASSERT_EQ(Send<Bool>(object, "sessionAddMaterial:material:", session, plastic), 1);
  ASSERT_EQ(Send<Bool>(object, "primSetMaterial:material:", mesh, plastic), 1);
  ASSERT_EQ(Send<Bool>(object, "sessionAddPrim:instance:", session, mesh), 1);

  void *view = Send<void *>(object, "sessionCreateSessionView:sessionViewName:", session, "Scripted view");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Send<void *>(object, "sessionViewGetSession:", view), session);
  void *light = Send<void *>(object, "contentManagerGetLight:name:contentName:", content, "key", "Spot");
  ASSERT_NE(light, nullptr);
  float from[3] = {0, 0, 4}, at[3] = {0, 0, 0};
  ASSERT_EQ(Send<Bool>(object, "lightSetLocation:point:", light, from), 1);
  ASSERT_EQ(Send<Bool>(object, "lightSetTo:to:", light, at), 1);
  void *studio = Send<void *>(object, "sessionViewGetArtificialLightStudio:", view);
  ASSERT_EQ(Send<Bool>(object, "artificialLightStudioAddFixedLight:light:", studio, light), 1);

  void *camera = Send<void *>(object, "contentManagerGetCamera:name:contentName:", content, "eye", "Perspective");
  ASSERT_NE(camera, nullptr);
  float eye[3] = {0, 0, 5}, north[3] = {0, 1, 0};
  ASSERT_EQ(Send<Bool>(object, "cameraSetPinhole:from:to:up:orthographic:fieldOfView:", camera, eye, at, north, Bool{0},
                       40.0), 1);
  Bool ortho = 7;
  double fov = 0;
  ASSERT_EQ(Send<Bool>(object, "cameraGetPinhole:from:to:up:orthographic:fieldOfView:", camera, eye, at, north, &ortho,
                       &fov), 1);
  EXPECT_EQ(ortho, 0);
  ASSERT_EQ(Send<Bool>(object, "sessionViewAddCamera:camera:", view, camera), 1);

  int window = 0;  // no screen: the view keeps its last picture for export
  ASSERT_EQ(Send<Bool>(object, "sessionViewSetupDeviceSize:renderWidth:renderHeight:deviceWidth:deviceHeight:"
                               "renderOffsetX:renderOffsetY:fillColour:centreImage:",
                       view, 64u, 48u, 64u, 48u, 0u, 0u, (float *)nullptr, Bool{1}), 1);
  ASSERT_EQ(Send<Bool>(object, "sessionViewSetupDevice:fType:device:", view, int{velum::SessionView::kWindow},
                       (void *)&window), 1);
  const std::string png = velum_test::TempName("scripted.png");
  FILE *file = std::fopen(png.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Send<Bool>(object, "sessionViewExportLastRender:fType:filePtr:checkExistanceOnly:", view,
                       int{velum::SessionView::kPNG}, (void *)file, Bool{1}), 0) << "nothing rendered yet";
  ASSERT_EQ(Send<Bool>(object, "sessionViewRenderInSeparateThread:", Bool{1}), 1);
  ASSERT_EQ(Send<Bool>(object, "sessionViewPhotoRender:PhotoRender:", view, (fastglow::Text) nullptr), 1);
  ASSERT_EQ(Send<Bool>(object, "sessionViewWaitForRender"), 1);
  EXPECT_EQ(Send<Bool>(object, "sessionViewIsRendering"), 0);
  EXPECT_EQ(Send<Bool>(object, "sessionViewExportLastRender:fType:filePtr:checkExistanceOnly:", view,
                       int{velum::SessionView::kPNG}, (void *)file, Bool{0}), 1);
  std::fclose(file);
  void *copy = Send<void *>(object, "sessionViewGetLastRenderAsImage:", view);  // the host's to free
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Send<unsigned>(object, "imageGetImageWidth:", copy), 64u);
  EXPECT_EQ(Send<unsigned>(object, "imageGetImageHeight:", copy), 48u);
  Send<void>(object, "deleteImage:", copy);
  EXPECT_EQ(velum_test::Shell("pngcheck -q '" + png + "'"), "");
  const velum_test::PilDecoded ours = velum_test::PilDecode(png);
  ASSERT_EQ(ours.width, 64u) << ours.hex;
  ASSERT_EQ(ours.height, 48u);
  const size_t channels = ours.hex.size() / 2 / (64 * 48);
  ASSERT_GE(channels, 3u) << ours.mode;
  auto grey = [&](unsigned x, unsigned y) {
    int sum = 0;
    for (unsigned c = 0; c < 3; ++c) sum += std::stoi(ours.hex.substr(((y * 64 + x) * channels + c) * 2, 2), nullptr, 16);
    return sum / 3;
  };
  // A new view draws in its own style, the wire frame: the quad's outline
  // on white. Its top edge lies where the pinhole puts it: the quad's half
  // side 1 at distance 5 under a 40 degree field spans 24 (1/5) / tan(20 deg)
  // rows above the middle.
  const double half = 24.0 * (1.0 / 5.0) / std::tan(20.0 * M_PI / 180.0);
  const unsigned top = unsigned(std::lround(24.0 - half));
  EXPECT_EQ(grey(0, 0), 255) << "the background";
  EXPECT_EQ(grey(32, 24), 255) << "inside the outline";
  EXPECT_LT(std::min({grey(32, top - 1), grey(32, top), grey(32, top + 1)}), 128) << "the top edge near row " << top;
  for (unsigned y = top + 3; y + top + 3 <= 48; ++y) EXPECT_EQ(grey(32, y), 255) << y;

  const std::string saved = velum_test::TempName("scripted.kga");
  ASSERT_EQ(Send<Bool>(object, "sessionExportKGA:fileName:embedMaterials:", session, saved.c_str(), Bool{1}), 1);
  Send<void>(object, "deleteSession:", session);
  Send<void>(object, "deleteMesh:", mesh);

#ifdef VELUM_RENDER
  // velum_render draws the exported view in the same style to the same bytes.
  const std::string theirs = velum_test::TempName("scripted-render.png");
  ASSERT_EQ(velum_test::Shell(std::string(VELUM_RENDER) + " -q -s 64x48 -v 'Scripted view' -o '" + theirs + "' '" +
                              saved + "'"), "");
  const velum_test::PilDifference apart = velum_test::Difference(ours, velum_test::PilDecode(theirs));
  EXPECT_EQ(apart.largest, 0) << "mean " << apart.mean;
  // Ray-traced, the same file shows the lit red quad on black.
  const std::string traced = velum_test::TempName("scripted-traced.png");
  ASSERT_EQ(velum_test::Shell(std::string(VELUM_RENDER) + " -q -j 1 -s 64x48 -r raytrace -v 'Scripted view' -o '" +
                              traced + "' '" + saved + "'"), "");
  EXPECT_EQ(velum_test::Shell("pngcheck -q '" + traced + "'"), "");
  const std::string pixels = velum_test::ShellOutput("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" +
                                                     traced + "').convert('RGB'); print(*im.getpixel((32, 24)), "
                                                     "*im.getpixel((0, 0)))\"");
  int centre[3], corner[3];
  ASSERT_EQ(std::sscanf(pixels.c_str(), "%d %d %d %d %d %d", &centre[0], &centre[1], &centre[2], &corner[0], &corner[1],
                        &corner[2]), 6) << pixels;
  EXPECT_EQ(corner[0] + corner[1] + corner[2], 0) << pixels;
  EXPECT_GT(centre[0], centre[2]) << "the red plastic, lit: " << pixels;
#endif
}

}  // namespace
}  // namespace fastglow_test
