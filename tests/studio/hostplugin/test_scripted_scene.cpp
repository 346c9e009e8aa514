// A scene built only through the plug-in's scripting methods, as a host
// script builds one: a session, a quad mesh in the packs' "Plastic", a
// view with the packs' "Spot" over it and a pinhole camera, then exported.
// velum_render ray-traces the exported file (the view's photo render is
// not in the session layer yet); pngcheck and PIL read the picture,
// which shows the lit quad in its middle and not at its corners.
#include <cstdio>
#include <cstdlib>

#include "fake_host/fake_host.h"
#include "velum/vl_content_manager.h"

namespace fastglow_test {
namespace {

using fastglow::Bool;

std::string Shell(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

using ScriptedScene = FakeHost;

TEST_F(ScriptedScene, BuiltByScriptAndExportedItRendersThePicture) {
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

  const std::string saved = velum_test::TempName("scripted.kga");
  ASSERT_EQ(Send<Bool>(object, "sessionExportKGA:fileName:embedMaterials:", session, saved.c_str(), Bool{1}), 1);
  Send<void>(object, "deleteSession:", session);
  Send<void>(object, "deleteMesh:", mesh);

#ifdef VELUM_RENDER
  const std::string png = velum_test::TempName("scripted.png");
  ASSERT_EQ(std::system((std::string(VELUM_RENDER) + " -q -j 1 -s 64x48 -r raytrace -v 'Scripted view' -o '" + png + "' '" + saved + "'").c_str()),
            0);
  EXPECT_EQ(Shell("pngcheck -q '" + png + "' 2>&1"), "");
  const std::string pixels = Shell("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + png +
                                   "').convert('RGB'); print(*im.getpixel((32, 24)), *im.getpixel((0, 0)))\" 2>&1");
  int centre[3], corner[3];
  ASSERT_EQ(std::sscanf(pixels.c_str(), "%d %d %d %d %d %d", &centre[0], &centre[1], &centre[2], &corner[0], &corner[1],
                        &corner[2]), 6) << pixels;
  EXPECT_NE(std::vector<int>(centre, centre + 3), std::vector<int>(corner, corner + 3)) << pixels;
  EXPECT_GT(centre[0], centre[2]) << "the red plastic, lit: " << pixels;
#endif
}

}  // namespace
}  // namespace fastglow_test
