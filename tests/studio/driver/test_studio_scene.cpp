// The studio scene the build writes (data/scenes/studio-snapshot.kga, the
// studio snapshot data/studio/studio.kvx rendered on first-image): restored
// as a session, its camera and its two materials are the snapshot's, as
// the snapshot document states them; the snapshot rendered through the
// driver is the picture velum_render draws of the file, and its sky is the
// horizon the snapshot describes.
#include <QFile>

#include <cmath>
#include <cstdio>

#include "driver_fixture.h"
#include "ki/control.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/snapshot.h"
#include "velum/vl_camera.h"

using tessera::TesseraDriver;
using V3 = std::vector<float>;

using DriverStudioScene = driver_test::LiveDriver;

namespace {

tessera::SnapShot *StudioSnapshot(QDomDocument &document) {
  QFile file(QStringLiteral(TSR_STUDIO_SNAPSHOT));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  document = driver_test::Parse(QString::fromUtf8(file.readAll()).toStdString());
  return new tessera::SnapShot(document.documentElement()
                                   .firstChildElement(QStringLiteral("snapshots"))
                                   .firstChildElement(QStringLiteral("snapshot")));
}

}  // namespace

TEST_F(DriverStudioScene, TheWrittenSceneHoldsTheSnapshotsCameraAndMaterials) {
  QDomDocument document;
  std::unique_ptr<tessera::SnapShot> owned(StudioSnapshot(document));
  tessera::SnapShot &snapshot = *owned;
  ASSERT_NE(snapshot.camera, nullptr);
  float from[3], to[3], up[3], fov = 0;
  int orthographic = -1;
  ASSERT_EQ(snapshot.camera->GetPinhole(from, to, up, &orthographic, &fov), 0);

  velum::Session studio;
  const std::string scene = std::string(VELUM_DATA_DIR) + "/scenes/studio-snapshot.kga";
  ASSERT_EQ(studio.RestoreKGA(driver_test::T(scene.c_str()), 0), 0u) << scene;
  ASSERT_NE(studio.GetSessionView(0), nullptr);
  std::unique_ptr<velum::Camera> camera(studio.GetSessionView(0)->GetCamera());
  ASSERT_NE(camera, nullptr);
  float f[3], t[3], u[3];
  int o = -1;
  double angle = 0;
  ASSERT_EQ(camera->GetPinhole(f, t, u, &o, &angle), 0u);
  EXPECT_EQ(V3(f, f + 3), V3(from, from + 3));
  EXPECT_EQ(V3(t, t + 3), V3(to, to + 3));
  EXPECT_EQ(V3(u, u + 3), V3(up, up + 3));
  EXPECT_EQ(o, orthographic);
  EXPECT_NEAR(angle, fov, 1e-4);  // the view keeps its own form of the angle

  int checked = 0;
  for (tessera::Material *m = snapshot.materialRepository->GetFirstMaterial(); m; m = m->GetNext(), ++checked) {
    float want[3] = {}, got[3] = {};
    ASSERT_EQ(m->GetColour(0)->GetDiffuse()->GetColour()->GetPlainColour(0)->GetColour(want), 0);
    velum::Material *material = TesseraDriver::SessGetMaterial(&studio, m->GetLinkName());
    ASSERT_NE(material, nullptr) << m->GetLinkName().toStdString();
    ASSERT_EQ(material->GetPlainColour(got), 0u);
    EXPECT_EQ(V3(got, got + 3), V3(want, want + 3)) << m->GetLinkName().toStdString();
  }
  EXPECT_EQ(checked, 2);
}


// RenderSnapShot of the snapshot into a PNG, under two display gammas: 1.0,
// velum_render's (it runs the engine at its defaults), where the picture is
// the one velum_render draws of the written scene within 1/255; and 2.2,
// the application's start. Its sky rows are the horizon shader's blend of
// the snapshot's sky and horizon-sky colours: the colours raised to the
// gamma, mixed by the row's distance from the horizon line (the pack's
// horizon has no band, and its sky side spans 1.1 times the distance to
// the top edge), the mix written back at 1 / gamma.
TEST_F(DriverStudioScene, TheRenderedSnapshotIsVelumRendersPictureOfTheSceneWithTheSnapshotsSky) {
  QDomDocument document;
  std::unique_ptr<tessera::SnapShot> snapshot(StudioSnapshot(document));
  ASSERT_NE(snapshot->background, nullptr);
  ASSERT_NE(snapshot->camera, nullptr);
  float sky[3], horizonSky[3], from[3], to[3], up[3], fov = 0;
  int orthographic = -1;
  ASSERT_EQ(snapshot->background->GetSkyColour(sky), 0);
  ASSERT_EQ(snapshot->background->GetHorizonSkyColour(horizonSky), 0);
  ASSERT_EQ(snapshot->camera->GetPinhole(from, to, up, &orthographic, &fov), 0);
  ASSERT_EQ(orthographic, 0);
  constexpr unsigned kWide = 64, kHigh = 48;
  // The horizontal ray from the eye meets the picture this many rows below
  // its top (the camera has no roll; its field spans the picture's height).
  const double down = to[1] - from[1], across = std::hypot(to[0] - from[0], to[2] - from[2]);
  const double horizon = kHigh / 2.0 - kHigh / 2.0 * (-down / across) / std::tan(fov / 2.0 * M_PI / 180.0);
  ASSERT_GT(horizon, 2.0) << "the sky is in the picture";

  const std::string scene = std::string(VELUM_DATA_DIR) + "/scenes/studio-snapshot.kga";
  const std::string theirs = ::testing::TempDir() + "tsr_studio_velum_render.png";
  ASSERT_EQ(velum_test::Shell(std::string(VELUM_RENDER) + " -q -s " + std::to_string(kWide) + "x" +
                              std::to_string(kHigh) + " -o '" + theirs + "' '" + scene + "'"),
            "");
  for (float gamma : {1.0f, 2.2f}) {
    // A session restored under the gamma: a shader takes the gamma into its
    // colours when it is first set up.
    KtData display = kv_cell_float(gamma);
    ASSERT_EQ(velum::Application::Instance()->SetControl(3, &display), 0u) << gamma;
    session = std::make_unique<velum::Session>();
    const std::string first = std::string(VELUM_DATA_DIR) + "/scenes/first-image.kga";
    ASSERT_EQ(session->RestoreKGA(driver_test::T(first.c_str()), 0), 0u);
    view = session->GetSessionView(0);
    ASSERT_NE(view, nullptr);
    const std::string png = ::testing::TempDir() + "tsr_studio_snapshot.png";
    FILE *file = std::fopen(png.c_str(), "wb+");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(TesseraDriver::SViewSetupDevice(view, QStringLiteral("png"), file), 0u);
    ASSERT_EQ(view->SetupDeviceSize(kWide, kHigh, 0, 0, 0, 0, nullptr, 1), 0u);
    EXPECT_EQ(TesseraDriver::RenderSnapShot(snapshot.get(), nullptr, session.get(), view), 0);
    EXPECT_EQ(TesseraDriver::SViewWaitForRender(view), 0u) << gamma;
    std::fclose(file);
    EXPECT_EQ(velum_test::Shell("pngcheck -q '" + png + "'"), "") << gamma;
    const velum_test::PilDecoded ours = velum_test::PilDecode(png);
    ASSERT_EQ(ours.width, kWide) << gamma;
    ASSERT_EQ(ours.height, kHigh);
    const size_t channels = ours.hex.size() / 2 / (kWide * kHigh);
    ASSERT_GE(channels, 3u) << ours.mode;
    auto level = [&](unsigned x, unsigned y, unsigned c) {
      return std::stoi(ours.hex.substr(((y * kWide + x) * channels + c) * 2, 2), nullptr, 16);
    };
    int rows = 0;
    for (unsigned y = 0; y + 1 <= horizon; ++y, ++rows) {
      const double t = (horizon - (y + 0.5)) / (1.1 * horizon);
      for (unsigned c = 0; c < 3; ++c) {
        const double mixed = std::pow(horizonSky[c], gamma) + t * (std::pow(sky[c], gamma) - std::pow(horizonSky[c], gamma));
        const double expected = 255.0 * std::pow(mixed, 1.0 / gamma);
        for (unsigned x = 0; x < kWide; ++x)
          ASSERT_NEAR(level(x, y, c), expected, 1.0) << "gamma " << gamma << " row " << y << " column " << x;
      }
    }
    EXPECT_GE(rows, 3);
    if (gamma == 1.0f) {
      const velum_test::PilDifference apart = velum_test::Difference(ours, velum_test::PilDecode(theirs));
      EXPECT_LE(apart.largest, 1) << "mean " << apart.mean;
    }
    std::remove(png.c_str());
  }
  std::remove(theirs.c_str());
}
