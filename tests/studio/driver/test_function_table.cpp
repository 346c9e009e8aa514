// The driver's function table: every row of its list is an exported
// function of the built library as nm names it; forwarders called on
// recording subclasses of the session-layer interfaces reach the named
// operation with their arguments, and on live objects return what the
// operation returns; the ResetTraversal rows each give the content
// manager's tree of their kind, checked against the manager's own
// accessor for that tree; and the rows with behaviour of their own.
#include <cstdio>
#include <functional>
#include <set>

#include "driver_fixture.h"
#include "support/shell_support.h"
#include "snapshot_driver/vl_driver.h"
#include "velum/vl_camera.h"
#include "velum/vl_natural_light_studio.h"
#include "velum/vl_scenery.h"
#include "velum/vl_selection.h"

using driver_test::Num;
using driver_test::RecordingMaterial;
using tessera::TesseraDriver;
using Calls = std::vector<std::string>;
using tessera::VLContentIterator;

namespace {

#define TSR_NAME_F(R, Name, ...) #Name,
#define TSR_NAME_TRAV(Name, kind) #Name,
#define TSR_NAME_OWN(R, Name, L) #Name,
const char *const kRows[] = {TSR_DRIVER_ROWS(TSR_NAME_F, TSR_NAME_F, TSR_NAME_F, TSR_NAME_F, TSR_NAME_TRAV, TSR_NAME_OWN)};

struct RecordingCamera : velum::Camera {
  RecordingCamera() : velum::Camera(nullptr) {}
  Calls calls;
  KtStatus SetPinhole(float *f, float *t, float *u, int o, double v) override {
    return calls.push_back("SetPinhole " + driver_test::Rgb(f) + " " + driver_test::Rgb(t) + " " +
                           driver_test::Rgb(u) + " " + Num(o) + " " + Num(v)),
           3;
  }
  KtStatus Orbit(double yaw, double pitch) override { return calls.push_back("Orbit " + Num(yaw) + " " + Num(pitch)), 4; }
  KtStatus GetPinhole(float *, float *, float *, int *, double *v) override { return *v = 33, calls.push_back("GetPinhole"), 5; }
  KtStatus SetOpenGLMatrices(double (*)[4][4], double (*)[4][4]) override { return 1; }
  KtStatus SetOrthographic(int) override { return 1; }
  KtStatus GetOpenGLMatrices(double (*)[4][4], double (*)[4][4]) override { return 1; }
  KtStatus SetOpenGLViewingVolume(int, double, double, double, double, double, double) override { return 1; }
  KtStatus GetOpenGLViewingVolume(int *, double *, double *, double *, double *, double *, double *) override { return 1; }
};

struct RecordingSun : velum::NaturalLightStudio {
  RecordingSun() : velum::NaturalLightStudio(nullptr) {}
  Calls calls;
  KtStatus SetAltitudeAzimuth(float a, float z) override { return calls.push_back("SetAltitudeAzimuth " + Num(a) + " " + Num(z)), 6; }
  KtStatus GetAltitudeAzimuth(float *a, float *z) override { return *a = 10, *z = 20, calls.push_back("GetAltitudeAzimuth"), 7; }
  KtStatus SetLocationTime(int, int, int, int, int, int, int, float, float, float) override { return 1; }
  KtStatus GetSunIntensity(float *i) override { return *i = 0.5f, calls.push_back("GetSunIntensity"), 8; }
  KtStatus SetSunIntensity(float) override { return 1; }
  KtStatus SetIntensityScale(float s) override { return calls.push_back("SetIntensityScale " + Num(s)), 9; }
};

}  // namespace

TEST(DriverTable, EveryRowIsAnExportedFunctionOfTheLibrary) {
  const std::string symbols = velum_test::ShellOutput(std::string("nm -DC --defined-only '") + TSR_DRIVER_LIBRARY + "'");
  ASSERT_NE(symbols.find("tessera::TesseraDriver::"), std::string::npos) << "nm read nothing";
  std::set<std::string> seen;
  for (const char *name : kRows) {
    if (!seen.insert(name).second) continue;  // an overload: both spellings below
    EXPECT_NE(symbols.find(std::string(" T tessera::TesseraDriver::") + name + "("), std::string::npos) << name;
  }
  EXPECT_GT(seen.size(), 150u);
  // Both overloads of each name that has two.
  for (const char *overload : {"tessera::TesseraDriver::SessGetMaterial(velum::Session*, unsigned int)",
                               "tessera::TesseraDriver::SessGetMaterial(velum::Session*, QString)",
                               "tessera::TesseraDriver::GetMaterial(void*)",
                               "tessera::TesseraDriver::GetMaterial(tessera::Material*)"})
    EXPECT_NE(symbols.find(overload), std::string::npos) << overload;
}

TEST(DriverTable, ForwardersReachTheNamedOperation) {
  RecordingMaterial material;
  RecordingCamera camera;
  RecordingSun sun;
  float colour[3] = {0.25f, 0.5f, 1}, from[3] = {1, 2, 3}, to[3] = {4, 5, 6}, up[3] = {0, 0, 1};
  char file[] = "wood.jpg";
  struct Case {
    std::function<KtStatus()> call;
    const Calls *calls;
    std::string want;
    KtStatus result;
  } cases[] = {
      {[&] { return TesseraDriver::MatSetPlainColour(&material, colour); }, &material.calls, "SetPlainColour 0.25 0.5 1", 0},
      {[&] { return TesseraDriver::MatSetTexture(&material, file, 2, 3, 0.5f, colour); }, &material.calls,
       "SetTexture wood.jpg 2 3 0.5 0.25 0.5 1", 0},
      {[&] { return TesseraDriver::MatSetTextureMapping(&material, 1, 0); }, &material.calls, "SetTextureMapping 1 0", 0},
      {[&] { return TesseraDriver::MatSetTextureOffset(&material, 0.5f, 0.25f); }, &material.calls,
       "SetTextureOffset 0.5 0.25", 0},
      {[&] { return TesseraDriver::MatSetTextureRotation(&material, 90); }, &material.calls, "SetTextureRotation 90", 0},
      {[&] { return TesseraDriver::CameraSetPinhole(&camera, from, to, up, 1, 45.5); }, &camera.calls,
       "SetPinhole 1 2 3 4 5 6 0 0 1 1 45.5", 3},
      {[&] {
         int o = 0;
         double v = 0;
         return TesseraDriver::CameraGetPinhole(&camera, from, to, up, &o, &v);
       },
       &camera.calls, "GetPinhole", 5},
      {[&] { return TesseraDriver::CameraOrbit(&camera, 15, -30); }, &camera.calls, "Orbit 15 -30", 4},
      {[&] {
         float i = 0;
         return TesseraDriver::NatLSGetSunIntensity(&sun, &i);
       },
       &sun.calls, "GetSunIntensity", 8},
      {[&] { return TesseraDriver::NatLSSetAltitudeAzimuth(&sun, 35, 120); }, &sun.calls, "SetAltitudeAzimuth 35 120", 6},
      {[&] {
         float a = 0, z = 0;
         return TesseraDriver::NatLSGetAltitudeAzimuth(&sun, &a, &z);
       },
       &sun.calls, "GetAltitudeAzimuth", 7},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), c.result) << c.want;
    ASSERT_FALSE(c.calls->empty()) << c.want;
    EXPECT_EQ(c.calls->back(), c.want);
  }
}

using DriverTableLive = driver_test::LiveDriver;

TEST_F(DriverTableLive, ForwardersOnLiveObjectsAnswerAsTheOperation) {
  TesseraDriver::SViewSetEnvironmentTwist(view, 22.5f);
  EXPECT_EQ(TesseraDriver::SViewGetEnvironmentTwist(view), 22.5f);
  EXPECT_EQ(TesseraDriver::SViewSetLightingQuality(view, 70), 0u);
  EXPECT_EQ(TesseraDriver::SViewGetLightingQuality(view), 70u);
  EXPECT_EQ(TesseraDriver::SViewSetMaterialQuality(view, 4), 0u);
  EXPECT_EQ(TesseraDriver::SViewGetMaterialQuality(view), 4u);
  const float up[3] = {0, 0, 1}, north[3] = {0, 1, 0}, front[3] = {1, 0, 0};
  float u[3], n[3], f[3];
  TesseraDriver::SViewSetOrientationInfo(view, up, north, front);
  TesseraDriver::SViewGetOrientationInfo(view, u, n, f);
  EXPECT_EQ(std::vector<float>(u, u + 3), std::vector<float>(up, up + 3));
  EXPECT_EQ(TesseraDriver::SViewGetSession(view), session.get());
  EXPECT_EQ(TesseraDriver::SessGetSessionView(session.get(), 0), view);
  EXPECT_EQ(TesseraDriver::SessGetMaterial(session.get(), 0u), session->GetMaterial(0));
  EXPECT_EQ(TesseraDriver::SessionIsValid(session.get()), 1);
  EXPECT_STREQ(static_cast<const char *>(TesseraDriver::EntityGetName(session->GetMaterial(0))),
               static_cast<const char *>(session->GetMaterial(0)->GetName()));
  EXPECT_EQ(TesseraDriver::SViewGetScenery(view), TesseraDriver::SViewGetDropScenery(view));
  EXPECT_EQ(TesseraDriver::AppIsUnicode(), velum::Application::Instance()->charType == 0 ? 1 : 0);
  std::unique_ptr<velum::Material> plastic(TesseraDriver::GetMaterial(driver_test::T("Plastic")));
  EXPECT_NE(plastic, nullptr) << "a standard material of the pack";

  // Drop-scenery rows on a scenery of another kind, and on none.
  velum::SceneryImpl plain(nullptr);
  for (velum::Scenery *s : {static_cast<velum::Scenery *>(&plain), static_cast<velum::Scenery *>(nullptr)}) {
    EXPECT_EQ(TesseraDriver::DropSceneryHasSkyShadow(s), 0);
    EXPECT_EQ(TesseraDriver::DropSceneryCopyScenery(s), nullptr);
    TesseraDriver::DropSceneryEnableSkyShadow(s, 1);  // does nothing
  }
  // Selection sets and cameras: null is allowed.
  EXPECT_EQ(TesseraDriver::SelSetHasSelection(nullptr), 0);
  TesseraDriver::SelSetDestroy(nullptr);
  TesseraDriver::CameraDestroy(nullptr);
  TesseraDriver::SessDelete(nullptr);
  velum::Session *made = TesseraDriver::SessNew();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(TesseraDriver::SessionIsValid(made), 0) << "no engine session until created";
  TesseraDriver::SessDelete(made);
}

TEST_F(DriverTableLive, ResetTraversalGivesTheTreeOfItsKind) {
  velum::ContentManager *m = velum::Application::Instance()->GetContentManager();
  struct Case {
    const char *row;
    VLContentIterator *(*call)();
    VLContentIterator *tree;
  } cases[] = {
      {"EnvMat", &TesseraDriver::ResetTraversalEnvMat, m->materialEnvironmentIterator()},
      {"StdMat", &TesseraDriver::ResetTraversalStdMat, m->materialStandardIterator()},
      {"AdvMat", &TesseraDriver::ResetTraversalAdvMat, m->materialAdvancedIterator()},
      {"EnvFin", &TesseraDriver::ResetTraversalEnvFin, m->materialEnvironmentFinishesIterator()},
      {"StdFin", &TesseraDriver::ResetTraversalStdFin, m->materialStandardFinishesIterator()},
      {"AdvFin", &TesseraDriver::ResetTraversalAdvFin, m->materialAdvancedFinishesIterator()},
      {"Bump", &TesseraDriver::ResetTraversalBump, m->materialBumpsIterator()},
      {"PlnBg", &TesseraDriver::ResetTraversalPlnBg, m->plainBackgroundIterator()},
      {"GrdBg", &TesseraDriver::ResetTraversalGrdBg, m->graduatedBackgroundIterator()},
      {"3Bg", &TesseraDriver::ResetTraversal3Bg, m->threegraduatedBackgroundIterator()},
      {"HorBg", &TesseraDriver::ResetTraversalHorBg, m->horizonBackgroundIterator()},
      {"ImgBg", &TesseraDriver::ResetTraversalImgBg, m->imageBackgroundIterator()},
      {"Lights", &TesseraDriver::ResetTraversalLights, m->lightIterator()},
      {"IntSc", &TesseraDriver::ResetTraversalIntSc, m->schemeInteriorIterator()},
      {"PrdSc", &TesseraDriver::ResetTraversalPrdSc, m->schemeProductIterator()},
      {"ExtSc", &TesseraDriver::ResetTraversalExtSc, m->schemeExteriorIterator()},
      {"Img3DBg", &TesseraDriver::ResetTraversalImg3DBg, m->image3DBackgroundIterator()},
      {"ImgReflection", &TesseraDriver::ResetTraversalImgReflection, m->imageReflectionIterator()},
      {"IESLights", &TesseraDriver::ResetTraversalIESLights, m->IESLightIterator()},
  };
  std::set<VLContentIterator *> trees;
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), c.tree) << c.row;
    if (c.tree) {
      EXPECT_TRUE(trees.insert(c.tree).second) << c.row << " shares its tree";
    }
  }
  // The pack "base" fills some: their items are where the rows say.
  auto names = [](VLContentIterator *tree) {
    std::set<std::string> out;
    for (VLContentIterator *i = tree ? TesseraDriver::IterGetFirstChild(tree) : nullptr; i; i = TesseraDriver::IterGetNext(i))
      if (!TesseraDriver::IterIsDirectory(i)) out.insert(static_cast<const char *>(i->GetName()));
    return out;
  };
  EXPECT_EQ(names(TesseraDriver::ResetTraversalPlnBg()), (std::set<std::string>{"Slate Grey", "White"}));
  EXPECT_EQ(names(TesseraDriver::ResetTraversalHorBg()), (std::set<std::string>{"Custom Horizon"}));
  EXPECT_EQ(names(TesseraDriver::ResetTraversalIntSc()), (std::set<std::string>{"Studio"}));
  EXPECT_EQ(names(TesseraDriver::ResetTraversalStdMat()), (std::set<std::string>{"Plain", "Plastic"}));
}

namespace {
// A view that records the output kinds it is set up with.
struct RecordingView : velum::SessionViewImpl {
  RecordingView() : velum::SessionViewImpl(nullptr) {}
  std::vector<int> kinds;
  KtStatus SetupDevice(FileExportType type, void *) noexcept override { return kinds.push_back(type), 0; }
};
}  // namespace

TEST_F(DriverTableLive, FileTypeWordsNameTheOutputKinds) {
  struct Case {
    const char *word;
    int kind;  // -1: refused
  } cases[] = {{"display", 0}, {"bmp", 1}, {"tif", 2}, {"jpg", 3}, {"tga", 4}, {"png", 5},
               {"JPG", -1},    {"jpeg", -1}, {"", -1}, {"tiff", -1}};
  for (const Case &c : cases) {
    RecordingView recording;
    const KtStatus s = TesseraDriver::SViewSetupDevice(&recording, QString::fromLatin1(c.word), nullptr);
    if (c.kind < 0) {
      EXPECT_EQ(s, VL_INVALID) << c.word;
      EXPECT_TRUE(recording.kinds.empty()) << c.word;
    } else {
      EXPECT_EQ(s, 0u) << c.word;
      EXPECT_EQ(recording.kinds, std::vector<int>{c.kind}) << c.word;
    }
  }
}

TEST_F(DriverTableLive, ALastRenderIsNotExportedToTheWindow) {
  RecordingView recording;
  EXPECT_EQ(TesseraDriver::SViewExportLastRender(&recording, QStringLiteral("display"), nullptr, 1), VL_INVALID);
  EXPECT_EQ(TesseraDriver::SViewExportLastRender(&recording, QStringLiteral("JPG"), nullptr, 1), VL_INVALID);
}
