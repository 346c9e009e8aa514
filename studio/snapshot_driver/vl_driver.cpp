/*
** The driver's life cycle over the session layer's application, and the
** progress mapping's setters. The application's statuses pass unchanged.
*/
#include "snapshot_driver/vl_driver.h"

#include "ki/status.h"
#include "pelorin/pel_diagnostic.h"
#include "snapshot_driver/driver_render_info.h"
#include "velum/vl_application.h"
#include "velum/vl_content_manager.h"

namespace tessera {

BaseRenderInfo::~BaseRenderInfo() = default;

ProgressMapping &Progress() {
  static ProgressMapping mapping;
  return mapping;
}

KtStatus VLDriver::AppInitialise(void *root, char *locale, unsigned units, int, float scale) {
  // The session layer keeps its default character type whatever the caller's.
  const KtStatus s = velum::Application::Instance()->Initialise(root, locale, units, 0, scale);
  static wchar_t started[] = L"VL initialised.";
  static wchar_t failed[] = L"VL failed to initialise!";
  if (s == 0) pelorin::pel_diagnostic(0, started);
  else pelorin::pel_diagnostic(2, failed);
  return s;
}

KtStatus VLDriver::AppInitialisePack(void *name, unsigned count, void **names) {
  return velum::Application::Instance()->InitialisePack(name, count, names);
}

KtStatus VLDriver::AppContentManagerInitialise() {
  velum::ContentManager *manager = velum::Application::Instance()->GetContentManager();
  return manager ? manager->Initialise() : VL_INVALID;
}

KtStatus VLDriver::AppTerminate() { return velum::Application::Terminate(); }

KtStatus TesseraDriver::AppSetRenderInfo(BaseRenderInfo *receiver) {
  ProgressMapping &m = Progress();
  m.ProgressStart = 0.0f;
  m.ProgressWeight = 1.0f;
  m.IntProgressStart = 0.0f;
  m.IntProgressWeight = 1.0f;
  m.UseIntProgress = 0;
  auto *relay = new DriverRenderInfo(receiver);  // the engine's heap
  if (!relay) return VL_FAIL;
  // The relay this made last is ours to free once replaced, unless the
  // handler no longer holds it (its end deleted it, or a caller replaced it).
  static DriverRenderInfo *last = nullptr;
  velum::Application *app = velum::Application::Instance();
  velum::RenderInfo *previous = app->GetRenderInfo();
  const KtStatus status = app->SetRenderInfo(relay);
  if (KI_FAILED(status)) {
    delete relay;
    return status;
  }
  if (last && previous == last) delete last;
  last = relay;
  return status;
}

KtStatus TesseraDriver::SetProgressWeight(float weight) {
  Progress().ProgressWeight = weight;
  Progress().IntProgressWeight = 1.0f;
  return 0;
}

KtStatus TesseraDriver::SetProgressStart(float start) {
  Progress().ProgressStart = start;
  Progress().IntProgressStart = 0.0f;
  return 0;
}

}  // namespace tessera
