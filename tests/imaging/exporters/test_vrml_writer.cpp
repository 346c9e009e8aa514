// The VRML writer: version 1 and 2 files read back by Coin (an Open
// Inventor and VRML reader nobody here wrote): no read error, the scene's
// triangle count and bounds, the camera's orientation against the rotation
// the view asks for; texture names escaped; controls and statuses.
#include <cmath>
#include <cstring>
#include <array>
#include <regex>
#include <sstream>

#include "exporters_fixture.h"
#include "support/sanitizers.h"
#include "support/vm_fixture.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "ki/vrml.h"
#include "system/kit/cells.h"

#if VELUM_HAVE_COIN
#include <Inventor/SbViewportRegion.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoGetPrimitiveCountAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/fields/SoSFString.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#endif

namespace {

using velum_test::ExporterTest;
using velum_test::MakeCube;
using velum_test::MakeMesh;
using velum_test::SetScene;

velum_test::Written Vrml() { return velum_test::RunExporter(KI_CONTROL_VRML_FILE, KI_EXECUTE_VRML_OUTPUT); }

void SetWord(KtNat32 id, KtNat32 type, KtNat32 value) {
  KtData cell = kv_cell_word(type, value);
  ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
}

void LookAt(const KtPoint from, const KtPoint to, const KtVector up, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(KiViewSetPinhole(view, from, to, up, projection, 45.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
}

#if VELUM_HAVE_COIN
struct Read {
  SoSeparator *root = nullptr;
  ~Read() {
    if (root) root->unref();
  }
};
// Coin's reading of the text: the root, or null on a read error.
SoSeparator *CoinRead(const std::string &text) {
  static bool ready = (SoDB::init(), true);
  (void)ready;
  SoInput in;
  in.setBuffer(const_cast<char *>(text.data()), text.size());
  SoSeparator *root = SoDB::readAll(&in);
  if (root) root->ref();
  return root;
}
#endif

// The scene the README renders: a cube and a tetrahedron beside it, with
// vertex normals pointing away from each one's centre.
void MakeScene(KtFloat bounds[6]) {
  static const std::vector<KtFloat> cube = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  static const std::vector<KtFloat> tet = {2, 0, 0, 3, 0, 0, 2.5f, 1, 0, 2.5f, 0.5f, 1.5f};
  auto away = [](const std::vector<KtFloat> &xyz, KtFloat cx, KtFloat cy, KtFloat cz) {
    std::vector<KtFloat> n;
    for (size_t i = 0; i < xyz.size(); i += 3) {
      const KtFloat d[3] = {xyz[i] - cx, xyz[i + 1] - cy, xyz[i + 2] - cz};
      const KtFloat r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (KtFloat c : d) n.push_back(c / r);
    }
    return n;
  };
  static const std::vector<KtFloat> cube_n = away(cube, 0.5f, 0.5f, 0.5f), tet_n = away(tet, 2.5f, 0.4f, 0.4f);
  SetScene({MakeMesh({{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}}, cube, &cube_n),
            MakeMesh({{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}}, tet, &tet_n)});
  const KtFloat b[6] = {0, 3, 0, 1, 0, 1.5f};
  std::copy(b, b + 6, bounds);
}

TEST_F(ExporterTest, VrmlFilesOfBothVersionsReadInCoinWithTheScenesTrianglesAndBounds) {
#if !VELUM_HAVE_COIN
  GTEST_SKIP() << "Coin is not installed";
#else
  KtFloat bounds[6];
  MakeScene(bounds);
  const KtPoint from = {1.5f, 0.5f, 8}, to = {1.5f, 0.5f, 0};
  const KtVector up = {0, 1, 0};
  LookAt(from, to, up);
  for (KtNat32 version : {1u, 2u}) {
    for (bool normals : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "version " << version << " normals " << normals);
      SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, version);
      SetWord(KI_CONTROL_VRML_NORMALS, KI_TYPE_BOOLEAN, normals);
      const auto w = Vrml();
      EXPECT_EQ(w.status, 0u);
      EXPECT_EQ(w.text.rfind(version == 1 ? "#VRML V1.0 ascii\n" : "#VRML V2.0 utf8\n", 0), 0u) << w.text;
      Read r{CoinRead(w.text)};
      ASSERT_NE(r.root, nullptr) << w.text;
      SbViewportRegion viewport(100, 100);
      SoGetPrimitiveCountAction count(viewport);
      count.apply(r.root);
      EXPECT_EQ(count.getTriangleCount(), 6 * 2 + 4);
      SoGetBoundingBoxAction box(viewport);
      box.apply(r.root);
      float x0, y0, z0, x1, y1, z1;
      box.getBoundingBox().getBounds(x0, y0, z0, x1, y1, z1);
      const float got[6] = {x0, x1, y0, y1, z0, z1};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], bounds[i], 1e-4) << i;
    }
  }
  SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, 1);
  SetWord(KI_CONTROL_VRML_NORMALS, KI_TYPE_BOOLEAN, 0);
#endif
}

// The camera's rotation turns the default view (-z, up +y) onto the view's
// direction and its up vector made perpendicular to it.
TEST_F(ExporterTest, VrmlCameraOrientationTurnsTheDefaultViewOntoTheViews) {
#if !VELUM_HAVE_COIN
  GTEST_SKIP() << "Coin is not installed";
#else
  KtFloat bounds[6];
  MakeScene(bounds);
  struct Case {
    KtFloat from[3], to[3], up[3];
  } cases[] = {
      {{0, 0, 5}, {0, 0, 0}, {0, 1, 0}},   // straight down -z: no turn
      {{0, 0, -5}, {0, 0, 0}, {0, 1, 0}},  // along +z: a half turn about y
      {{-5, 0, 0}, {0, 0, 0}, {0, 0, 1}},  // along +x with z up
      {{3, 4, 5}, {0, 0.5f, 0}, {0, 1, 0.2f}},
      {{0, 6, 0}, {0, 0, 0}, {0, 0, -1}},  // straight down -y
  };
  for (const Case &c : cases) {
    LookAt(c.from, c.to, c.up);
    const auto w = Vrml();
    Read r{CoinRead(w.text)};
    ASSERT_NE(r.root, nullptr) << w.text;
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.apply(r.root);
    ASSERT_NE(search.getPath(), nullptr) << w.text;
    auto *camera = static_cast<SoCamera *>(search.getPath()->getTail());
    SbVec3f d, u;
    camera->orientation.getValue().multVec(SbVec3f(0, 0, -1), d);
    camera->orientation.getValue().multVec(SbVec3f(0, 1, 0), u);
    SbVec3f F(c.to[0] - c.from[0], c.to[1] - c.from[1], c.to[2] - c.from[2]);
    F.normalize();
    SbVec3f U(c.up[0], c.up[1], c.up[2]);
    U.normalize();
    SbVec3f U2 = U - F * F.dot(U);
    U2.normalize();
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(d[i], F[i], 1e-3) << w.text;
      EXPECT_NEAR(u[i], U2[i], 1e-3) << w.text;
    }
    const SbVec3f p = camera->position.getValue();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.from[i], 1e-4);
  }
  // The two stated cases, as text.
  LookAt(cases[0].from, cases[0].to, cases[0].up);
  EXPECT_NE(Vrml().text.find("\t\torientation 1 0 0  0\n"), std::string::npos);
  LookAt(cases[1].from, cases[1].to, cases[1].up);
  EXPECT_NE(Vrml().text.find("\t\torientation 0 1 0  3.1416\n"), std::string::npos);
#endif
}

TEST_F(ExporterTest, VrmlParallelViewGetsAnOrthographicCameraWithAHeight) {
  KtFloat bounds[6];
  MakeScene(bounds);
  const KtPoint from = {0, 0, 5}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  LookAt(from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC);
  const auto w = Vrml();
  EXPECT_NE(w.text.find("\tOrthographicCamera {\n"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("\t\theight 45\n"), std::string::npos) << w.text;
  EXPECT_EQ(w.text.find("heightAngle"), std::string::npos);
#if VELUM_HAVE_COIN
  Read r{CoinRead(w.text)};
  EXPECT_NE(r.root, nullptr);
#endif
}

// A textured mesh: the image's name goes out escaped and the texture
// coordinates with t turned over; Coin reads the name back whole.
TEST_F(ExporterTest, VrmlTexturedMeshEscapesItsNameAndRefusesALineEnd) {
  ASSERT_EQ(KvRegisterShaderSpec(&velum_test::kWrappedImage), 0u);
  const std::vector<KtFloat> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  const std::vector<KtFloat> st = {0, 0, 1, 0, 1, 0.25f, 0, 1};
  KtPrim quad = MakeMesh({{0, 1, 2, 3}}, xyz, nullptr, &st);
  ASSERT_NE(quad, nullptr);
  KtMaterial m = KiMaterialCreate();
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  const char *name = "dir\\wood \"oak\".png";
  KtData file = kv_cell_pointer(KI_TYPE_STRING, name);
  ASSERT_EQ(KiShaderSetArg(colour, "file name", &file), 0u);
  KiMaterialSetShader(m, colour);
  KiPrimitiveSetMaterial(quad, m);
  KiMaterialDestroy(m);  // the primitive holds its own use
  SetScene({quad});
  SetWord(KI_CONTROL_VRML_TEXTURES, KI_TYPE_BOOLEAN, 1);
  auto w = Vrml();
  EXPECT_EQ(w.status, 0u);
  EXPECT_NE(w.text.find("\t\t\tfilename \"dir\\wood \\\"oak\\\".png\"\n"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("\t\t\temissiveColor [ 1 1 1 ]\n"), std::string::npos);
  EXPECT_NE(w.text.find("\t\t\t\t0 1, 1 1, 1 0.75, 0 0, \n"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("\t\t\ttextureCoordIndex [\n"), std::string::npos);
#if VELUM_HAVE_COIN
  {
    Read r{CoinRead(w.text)};
    ASSERT_NE(r.root, nullptr) << w.text;
    SoSearchAction search;
    search.setName(SbName());
    search.setType(SoType::fromName("Texture2"));
    search.apply(r.root);
    ASSERT_NE(search.getPath(), nullptr);
    SoField *field = search.getPath()->getTail()->getField("filename");
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isOfType(SoSFString::getClassTypeId()));
    EXPECT_STREQ(static_cast<SoSFString *>(field)->getValue().getString(), name);  // unescaped whole
  }
#endif
  // A line end, and a last backslash that would escape the closing quote.
  for (const char *bad : {"x\"\n}\nSeparator { \"", "maps\\"}) {
    file = kv_cell_pointer(KI_TYPE_STRING, bad);
    ASSERT_EQ(KiShaderSetArg(colour, "file name", &file), 0u);
    w = Vrml();
    EXPECT_EQ(w.status, KI_STATUS_BAD_ARGUMENT) << bad;
    EXPECT_EQ(w.text.find("filename"), std::string::npos) << w.text;
  }
  SetWord(KI_CONTROL_VRML_TEXTURES, KI_TYPE_BOOLEAN, 0);
  KiShaderDestroy(colour);
  velum_test::ClearScene();
}

// Every vertex moved to one point: the positions give no order at all.
void Collapse(KtPrim p, const KtFloat at[3]) {
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell), 0u);
  KtVert first;
  std::memcpy(&first, cell.value.ptr, sizeof first);
  for (KtVert v = first; v;) {
    ASSERT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &cell), 0u);
    std::memcpy(cell.value.ptr, at, 3 * sizeof(KtFloat));
    ASSERT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &cell), 0u);
    std::memcpy(&v, cell.value.ptr, sizeof v);
    if (v == first) break;
  }
}

TEST_F(ExporterTest, VrmlOfDegenerateMeshesNumbersEveryCorner) {
  const std::vector<KtFloat> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  KtPrim mesh = MakeMesh({{0, 1, 2}, {0, 2, 3}}, square);
  ASSERT_NE(mesh, nullptr);
  const KtFloat point[3] = {1, 1, 1};
  Collapse(mesh, point);
  SetScene({mesh});
  const auto w = Vrml();
  EXPECT_EQ(w.status, 0u);
  // Two faces on two lines, the second with four tabs, over four vertices
  // numbered as the vertex ring lists them.
  const std::regex two(R"(coordIndex \[\n\t\t\t(\d),(\d),(\d),-1,\n\t\t\t\t(\d),(\d),(\d),-1,\n\t\t\t\]\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(w.text, m, two)) << w.text;
  const std::vector<std::string> got(m.begin() + 1, m.end());
  EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "0", "2", "3"}));
#if VELUM_HAVE_COIN
  Read r{CoinRead(w.text)};
  EXPECT_NE(r.root, nullptr);
#endif
}

TEST_F(ExporterTest, VrmlControlsHooksAndStatusesAreAsStated) {
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_CONTROL_VRML_CAMERA, &cell), 0u);
  EXPECT_EQ(cell.value.boolean, KI_TRUE);
  EXPECT_EQ(KiControlGet(KI_CONTROL_VRML_VERSION, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  EXPECT_EQ(KiControlGet(KI_CONTROL_VRML_BUFFER_SIZE, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1024u);
  KtData prefix = kv_cell_pointer(KI_TYPE_STRING, "maps/");
  EXPECT_EQ(KiControlSet(KI_CONTROL_VRML_TEXTURE_PREFIX, &prefix), 0u);
  EXPECT_EQ(KiControlGet(KI_CONTROL_VRML_TEXTURE_PREFIX, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "maps/");
  SetWord(KI_CONTROL_VRML_POINT_FIX, KI_TYPE_BOOLEAN, 1);  // answers, changes nothing
  // An empty scene writes nothing at all; an unknown execute id answers a
  // value KI_FAILED does not call a failure.
  KiPrimitiveListSet(nullptr);
  EXPECT_EQ(Vrml().text, "");
  const KtStatus other = velum_test::RunExporter(KI_CONTROL_VRML_FILE, 0x430002u).status;
  EXPECT_EQ(other, 0x40000000u);
  EXPECT_FALSE(KI_FAILED(other));
  // Version 2 calls the header hook once and the shape hook per shape.
  static int headers, shapes;
  headers = shapes = 0;
  auto header = +[](FILE *) { ++headers; };
  auto shape = +[](FILE *, KtPrim) { ++shapes; };
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_VRML_HEADER, reinterpret_cast<void *>(header)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_VRML_SHAPE, reinterpret_cast<void *>(shape)), 0u);
  KtFloat bounds[6];
  MakeScene(bounds);
  SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, 2);
  const auto w = Vrml();
  EXPECT_EQ(headers, 1);
  EXPECT_EQ(shapes, 2);
  EXPECT_EQ(w.text.find("materialIndex"), std::string::npos);
  SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, 3);
  EXPECT_EQ(Vrml().text, "");
  SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, 1);
}

}  // namespace

namespace {

class VrmlModule : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryVRMLOutput), 0u); }
};
class VrmlBindings : public velum_test::WithFakeMachine<VrmlModule> {};

// Bytecode reaches the entry under its name once, and gets values from it
// but never a function of the module.
TEST_F(VrmlBindings, TheEntryAnswersBytecodeValuesOnly) {
  using velum_test::FakeMachine;
  EXPECT_EQ(FakeMachine::Count("KiEntryVRMLOutput"), 1u);
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::Count("KiEntryVRMLOutput"), 1u);
  const KvGuestAddress cell = FakeMachine::guest.Allocate(28);
  velum_test::VmResult r =
      FakeMachine::Call("KiEntryVRMLOutput", {velum_test::GuestNat(KI_QUERY_ID), velum_test::GuestAddress(cell)});
  EXPECT_EQ(r.value.n32, 0u);
  for (KtNat32 q : {KI_QUERY_INITIALISE, KI_QUERY_EXECUTE, KI_QUERY_CONTROL_SET, KI_QUERY_CALL_BACK}) {
    r = FakeMachine::Call("KiEntryVRMLOutput", {velum_test::GuestNat(q), velum_test::GuestAddress(cell)});
    EXPECT_EQ(r.value.n32, KI_STATUS_REFUSED) << q;
  }
}

}  // namespace

namespace {

// A large grid: every index line names exactly its face's corners, in
// order (a smaller grid under the sanitizers).
TEST_F(ExporterTest, VrmlOfALargeGridNamesEveryCornerExactly) {
  const int k = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 60 : 200;
  std::vector<KtFloat> xyz;
  for (int j = 0; j <= k; ++j)
    for (int i = 0; i <= k; ++i) xyz.insert(xyz.end(), {KtFloat(i), KtFloat(j), 0});
  std::vector<std::vector<KtNat32>> faces;
  auto at = [k](int i, int j) { return KtNat32(j * (k + 1) + i); };
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  KtPrim grid = MakeMesh(faces, xyz);
  ASSERT_NE(grid, nullptr);
  SetScene({grid});
  SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, 2);
  const auto w = Vrml();
  SetWord(KI_CONTROL_VRML_VERSION, KI_TYPE_ENUM, 1);
  EXPECT_EQ(w.status, 0u);
  // The vertex numbers are the vertex ring's order: read the ring's
  // positions from the coordinate list and map each index back.
  const size_t points = w.text.find("point [\n"), index = w.text.find("coordIndex [\n");
  ASSERT_NE(points, std::string::npos);
  ASSERT_NE(index, std::string::npos);
  std::vector<std::array<float, 2>> ring;
  {
    std::istringstream in(w.text.substr(points + 8, index - points - 8));
    float x, y, z;
    char comma;
    while (in >> x >> y >> z >> comma) ring.push_back({x, y});
  }
  ASSERT_EQ(ring.size(), size_t((k + 1) * (k + 1)));
  std::istringstream in(w.text.substr(index + 13));
  size_t face = 0;
  for (std::string line; std::getline(in, line) && line.find(']') == std::string::npos; ++face) {
    ASSERT_LT(face, faces.size());
    std::istringstream l(line);
    std::vector<KtNat32> got;
    int v;
    char comma;
    while (l >> v >> comma && v >= 0) got.push_back(KtNat32(ring.at(size_t(v))[1] * (k + 1) + ring.at(size_t(v))[0]));
    ASSERT_EQ(got, faces[face]) << line;
  }
  EXPECT_EQ(face, faces.size());
}

}  // namespace
