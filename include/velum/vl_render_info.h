// C++ only. What a front end receives of a render: progress, the image's
// start, scan lines and end, messages, file questions and shadow
// failures, called by the session layer's notification handler (possibly
// on a render thread). A front end derives from it; the base answers as a
// front end that takes no image and handles nothing.
#ifndef VELUM_VL_RENDER_INFO_H
#define VELUM_VL_RENDER_INFO_H

#include "velum/vl_base.h"

namespace velum {

class VL_API RenderInfo : public Base {
 public:
  RenderInfo() noexcept = default;
  virtual ~RenderInfo();
  virtual int ProgressBegin();              // 0
  virtual int ProgressPercent(float percentage);  // 0
  virtual int ProgressEnd();                // 0
  // 0 accepts the image: the view's render width, height and x, y offsets.
  virtual int ImageBegin(unsigned width, unsigned height, unsigned x, unsigned y);  // 2
  virtual int ImageScanline(float *pixels, unsigned row);  // 2
  // 0 lets the handler restore the driver's scan-line operation.
  virtual int ImageEnd();          // 2
  virtual int RealTimeImageEnd();  // 2
  // The file the engine asks for, or null for none.
  virtual void *Filename(void *question);  // null
  // Non-zero marks the message as handled.
  virtual int Diagnostic(void *text, unsigned messageId);  // 0
  // 0 answers yes (go on without the shadows).
  virtual int OnShadowCreationFailed();  // 1
};

}  // namespace velum

#endif
