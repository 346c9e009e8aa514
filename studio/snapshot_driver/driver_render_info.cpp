/*
** The relay: every call goes to the receiver's same-named operation;
** progress is mapped into the shared bar, and a progress display opens
** only for the first segment of a sequence (outer start below 1e-11).
*/
#include "snapshot_driver/driver_render_info.h"

namespace {
constexpr float kFirstSegment = 1e-11f;
}

DriverRenderInfo::~DriverRenderInfo() = default;

int DriverRenderInfo::ProgressBegin() {
  if (tessera::Progress().ProgressStart.load() >= kFirstSegment) return 0;
  return mReceiver->ProgressBegin();
}

int DriverRenderInfo::ProgressPercent(float percentage) {
  const tessera::ProgressMapping &m = tessera::Progress();
  const float sent =
      (percentage * m.IntProgressWeight.load() + m.IntProgressStart.load()) * m.ProgressWeight.load() +
      m.ProgressStart.load();
  mLast.store(sent);
  return mReceiver->ProgressPercent(sent);
}

int DriverRenderInfo::ProgressEnd() { return mReceiver->ProgressEnd(); }
int DriverRenderInfo::ImageBegin(unsigned width, unsigned height, unsigned x, unsigned y) {
  return mReceiver->ImageBegin(width, height, x, y);
}
int DriverRenderInfo::ImageScanline(float *pixels, unsigned row) { return mReceiver->ImageScanline(pixels, row); }
int DriverRenderInfo::ImageEnd() { return mReceiver->ImageEnd(); }
int DriverRenderInfo::RealTimeImageEnd() { return mReceiver->RealTimeImageEnd(); }
void *DriverRenderInfo::Filename(void *question) { return mReceiver->Filename(question); }
int DriverRenderInfo::Diagnostic(void *text, unsigned messageId) { return mReceiver->Diagnostic(text, messageId); }
