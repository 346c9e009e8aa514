// C++ only. The session layer's notification handler: it installs
// velum::notificationHandler as the session manager's notification
// call-back and turns the engine's messages, progress, image start and
// end, interrupt queries, shadow failures and file questions into calls on
// one RenderInfo that the front end hands over. While a photorealistic
// image renders it hooks the current driver's float scan-line operation
// (vlScanlineRGBFloat), so every finished row also reaches the render
// information, unless the base plane of a drop scenery is being rendered.
//
// Threads: the call-back runs on whatever thread notifies (a render
// thread), the hook on the thread that writes scan lines. The hook state
// (the hooked driver and its own operation, remembered per driver) lives
// in the handler object behind a lock; one image renders at a time. The
// handler's destructor puts back every operation still hooked.
#ifndef VELUM_VL_NOTIFY_H
#define VELUM_VL_NOTIFY_H

#include <cstdarg>

#include "velum/vl_base.h"

struct _KtData;

namespace velum {

class RenderInfo;

class VL_API NotificationHandler : public Base {
 public:
  NotificationHandler() noexcept;
  // Deletes the render information and removes every hook left in a driver.
  virtual ~NotificationHandler();
  NotificationHandler(const NotificationHandler &) = delete;
  NotificationHandler &operator=(const NotificationHandler &) = delete;

  // Installs the call-back (session-manager control 0x170003); that status.
  KtStatus Initialise() noexcept;
  // Holds the object (deleted with the handler if still held then); the one
  // held before stays its caller's. 0.
  KtStatus SetRenderInfo(RenderInfo *info) noexcept;
  static RenderInfo *GetRenderInfo() noexcept { return m_renderInfo; }
  void SetRenderingBasePlane(int flag) noexcept { mRenderingBasePlane = flag; }
  int IsRenderingBasePlane() const noexcept { return mRenderingBasePlane; }
  // Puts every driver's own scan-line operation back (the drivers must still exist).
  void RemoveHooks() noexcept;
  // Whether a driver's scan-line operation is hooked now.
  int IsHooked(void *driver) const noexcept;

  static RenderInfo *m_renderInfo;

  // The hook state, for the call-back and the hook; not for front ends.
  struct Hooks;
  Hooks *mHooks;

 private:
  int mRenderingBasePlane;
};

// The session manager's call-back: (view entity or null, class, message id,
// formatted text, reply cell, the sender's data words).
VL_API KtNat32 notificationHandler(void *view, KtNat32 notifyClass, KtNat32 messageId, const char *text,
                                   _KtData *reply, va_list data) noexcept;
// The scan-line hook: the render information's ImageScanline, then the driver's own operation.
VL_API KtStatus vlScanlineRGBFloat(KtNat32 row, const KtFloat *pixels) noexcept;

}  // namespace velum

#endif
