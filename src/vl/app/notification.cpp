/*
** The session manager's notifications relayed to the render information:
** messages (classes 0, 2, 3) to Diagnostic, which may mark them handled,
** and progress (class 12: 600 begins, 601 ends, 602 the percentage, a
** double after the bracket's key) to the progress calls, each followed by
** Diagnostic with its text. Everything else is left unhandled (7). Called
** on whichever thread notifies (the render thread during a render).
*/
#include <cstdarg>

#include "ki/control.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_render_info.h"
#include "vl/app/notification.h"

namespace velum {

namespace {

constexpr KtNat32 kProgressBegins = 600, kProgressEnds = 601, kProgressPercent = 602;
constexpr KtNat32 kNotHandled = 7;

// The handler's exact type, KtNotifyHandler.
KtNat32 Relay(void *, KtNat32 notification_class, KtNat32 message, const char *text, KtData *, va_list args) {
  RenderInfo *info = Application::CurrentRenderInfo();
  if (!info) return kNotHandled;
  void *words = const_cast<char *>(text);
  switch (notification_class) {
    case KI_NOTIFY_INFORMATION:
    case KI_NOTIFY_WARNING:
    case KI_NOTIFY_ERROR:
      return info->Diagnostic(words, message) ? KI_NOTIFY_NOTED : kNotHandled;
    case KI_NOTIFY_PROGRESS:
      if (message == kProgressBegins) {
        info->ProgressBegin();
      } else if (message == kProgressEnds) {
        info->ProgressEnd();
      } else if (message == kProgressPercent) {
        va_list copy;
        va_copy(copy, args);
        va_arg(copy, KtNat32);  // the bracket's key
        const double percent = va_arg(copy, double);
        va_end(copy);
        info->ProgressPercent(static_cast<float>(percent));
      }
      info->Diagnostic(words, message);
      return kNotHandled;
    default:
      return kNotHandled;
  }
}

}  // namespace

KtStatus InstallNotificationRelay() noexcept {
  KtNotifyHandler handler = Relay;
  KtData cell = kv_cell_function(reinterpret_cast<void *>(handler));
  return KiControlSet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &cell);
}

}  // namespace velum
