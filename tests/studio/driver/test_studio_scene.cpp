// The studio scene the build writes (data/scenes/studio-snapshot.kga, the
// studio snapshot data/studio/studio.kvx applied to first-image): restored
// as a session, its camera and its two materials are the snapshot's, as
// the snapshot document states them.
#include <QFile>

#include "driver_fixture.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/snapshot.h"
#include "velum/vl_camera.h"

using tessera::TesseraDriver;
using V3 = std::vector<float>;

using DriverStudioScene = driver_test::LiveDriver;

TEST_F(DriverStudioScene, TheWrittenSceneHoldsTheSnapshotsCameraAndMaterials) {
  QFile file(QStringLiteral(TSR_STUDIO_SNAPSHOT));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QDomDocument document = driver_test::Parse(QString::fromUtf8(file.readAll()).toStdString());
  tessera::SnapShot snapshot(document.documentElement()
                                 .firstChildElement(QStringLiteral("snapshots"))
                                 .firstChildElement(QStringLiteral("snapshot")));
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
