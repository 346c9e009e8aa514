// C++ only; the driver library's own. The relay between the session
// layer's render information and the studio's receiver (not owned), called
// on whichever thread renders.
#ifndef TSR_DRIVER_RENDER_INFO_H
#define TSR_DRIVER_RENDER_INFO_H

#include <atomic>

#include "snapshot_driver/vl_driver.h"
#include "velum/vl_render_info.h"

class TSR_DRIVER_API DriverRenderInfo : public velum::RenderInfo {
 public:
  explicit DriverRenderInfo(tessera::BaseRenderInfo *receiver) noexcept : mReceiver(receiver) {}
  ~DriverRenderInfo() override;
  int ProgressBegin() override;
  int ProgressPercent(float percentage) override;
  int ProgressEnd() override;
  int ImageBegin(unsigned width, unsigned height, unsigned x, unsigned y) override;
  int ImageScanline(float *pixels, unsigned row) override;
  int ImageEnd() override;
  int RealTimeImageEnd() override;
  void *Filename(void *question) override;
  int Diagnostic(void *text, unsigned messageId) override;
  float LastProgress() const noexcept { return mLast.load(); }

 private:
  tessera::BaseRenderInfo *mReceiver;
  std::atomic<float> mLast{0.0f};
};

#endif
