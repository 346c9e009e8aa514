// velum_make_studio_scene CONTENT DATA SNAPSHOT: the studio's snapshot
// (SNAPSHOT, a snapshot document) applied to the first-image session and
// rendered through the driver, as the studio renders one, and the result
// written as DATA/scenes/studio-snapshot.kga for velum_render. The render
// is what builds the drop scenery (the studio defers it to the render, after
// the background, materials and camera are in place), so the file holds
// the scenery the studio's picture shows. The session layer starts on
// CONTENT (the pack "base" the snapshot names items of).
#include <QDomDocument>
#include <QFile>
#include <cstdio>
#include <string>

#include "ki/status.h"
#include "snapshot_driver/vl_driver.h"
#include "tessera/snapshot.h"
#include "tessera/xml_utils.h"
#include "velum/vl_application.h"
#include "velum/vl_session.h"

namespace {

constexpr const char *kProgram = "velum_make_studio_scene";

char *T(const std::string &text) { return const_cast<char *>(text.c_str()); }

int Fail(const char *step, KtStatus status) {
  std::fprintf(stderr, "%s: %s failed with status 0x%08x\n", kProgram, step, static_cast<unsigned>(status));
  return 1;
}

// The document's first snapshot, or null.
QDomElement FirstSnapshot(const QDomDocument &document) {
  return document.documentElement()
      .firstChildElement(QStringLiteral("snapshots"))
      .firstChildElement(QStringLiteral("snapshot"));
}

int Make(const std::string &data, const char *snapshotPath) {
  velum::ContentManager *packs = velum::Application::Instance()->GetContentManager();
  if (KtStatus s = packs->Initialise(); KI_FAILED(s)) return Fail("the content packs", s);
  QFile file(QString::fromLocal8Bit(snapshotPath));
  QDomDocument document;
  if (!file.open(QIODevice::ReadOnly) || !tessera::XMLUtils::Parse(document, QString::fromUtf8(file.readAll())) ||
      FirstSnapshot(document).isNull()) {
    std::fprintf(stderr, "%s: %s holds no snapshot\n", kProgram, snapshotPath);
    return 1;
  }
  tessera::SnapShot snapshot(FirstSnapshot(document));
  velum::Session session;
  if (KtStatus s = session.RestoreKGA(T(data + "/scenes/first-image.kga"), 0); s != 0) return Fail("RestoreKGA", s);
  velum::SessionView *view = session.GetSessionView(0);
  if (!view) return Fail("the session's view", VL_INVALID);
  // No screen: the display driver keeps the picture and shows nothing.
  int window = 0;
  if (KtStatus s = view->SetupDevice(velum::SessionView::kWindow, &window); s != 0) return Fail("SetupDevice", s);
  tessera::TesseraDriver::RenderSnapShot(&snapshot, nullptr, &session, view);
  if (KtStatus s = velum::SessionView::WaitForRender(); KI_FAILED(s)) return Fail("RenderSnapShot", s);
  const std::string out = data + "/scenes/studio-snapshot.kga";
  if (KtStatus s = session.ExportKGA(T(out), 0); KI_FAILED(s)) return Fail("ExportKGA", s);
  std::printf("wrote %s\n", out.c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CONTENT DATA SNAPSHOT\n", kProgram);
    return 2;
  }
  const std::string content = argv[1], data = argv[2];
  if (KtStatus s = velum::Application::Instance()->Initialise(T(content), nullptr, 6, 0, 0.0f); KI_FAILED(s))
    return Fail("the session layer's start", s);
  const int result = Make(data, argv[3]);
  velum::Application::Terminate();
  return result;
}
