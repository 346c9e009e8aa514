// C++ only. The driver library's life cycle and render progress: the four
// calls through which the foundation starts and stops the session layer,
// and the relay that hands a render's progress, scan lines and messages to
// the studio's receiver, with progress mapped into one bar shared by
// several renders (outer segment) and a render's phases (inner segment):
//   sent = (p * inner weight + inner start) * outer weight + outer start.
// The mapping is written by the studio's thread between renders and read
// by the render thread, so its values are atomic.
#ifndef TSR_VL_DRIVER_H
#define TSR_VL_DRIVER_H

#include <atomic>

#include "ki/types.h"

#define TSR_API __attribute__((visibility("default")))

namespace tessera {

// What the studio's user interface implements to receive a render; the
// driver calls every operation but the destructors.
class TSR_API BaseRenderInfo {
 public:
  virtual ~BaseRenderInfo();
  virtual int ProgressBegin() = 0;
  virtual int ProgressPercent(float percentage) = 0;
  virtual int ProgressEnd() = 0;
  virtual int Diagnostic(void *text, unsigned messageId) = 0;
  virtual int ImageBegin(unsigned width, unsigned height, unsigned x, unsigned y) = 0;
  virtual int ImageScanline(float *pixels, unsigned row) = 0;
  virtual int ImageEnd() = 0;
  virtual int RealTimeImageEnd() = 0;
  virtual void *Filename(void *question) = 0;
};

// The progress mapping, process-wide; AppSetRenderInfo resets it.
struct ProgressMapping {
  std::atomic<float> ProgressStart{0.0f};
  std::atomic<float> ProgressWeight{1.0f};
  std::atomic<float> IntProgressStart{0.0f};
  std::atomic<float> IntProgressWeight{1.0f};
  std::atomic<int> UseIntProgress{0};
};
TSR_API ProgressMapping &Progress();

class TSR_API VLDriver {
 public:
  // Starts the session layer on `root` (always its default character type),
  // reports the outcome to the diagnostic sink and returns its status.
  static KtStatus AppInitialise(void *root, char *locale, unsigned units, int charType, float scale);
  static KtStatus AppInitialisePack(void *name, unsigned count, void **names);
  static KtStatus AppContentManagerInitialise();
  static KtStatus AppTerminate();
};

class TSR_API TesseraDriver {
 public:
  // A new relay to `receiver` becomes the session layer's render
  // information; the mapping starts afresh.
  static KtStatus AppSetRenderInfo(BaseRenderInfo *receiver);
  // Outer weight := weight, inner weight := 1.
  static KtStatus SetProgressWeight(float weight);
  // Outer start := start, inner start := 0.
  static KtStatus SetProgressStart(float start);
};

}  // namespace tessera

#endif
