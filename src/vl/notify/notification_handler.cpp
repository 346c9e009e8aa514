/*
** The notification call-back and the scan-line hook. The sender's data
** words are read in order with va_arg, each word its own type (pointers,
** a 32-bit key, a double), so no byte offsets are counted. The hook state
** sits in the handler: the driver hooked last, and for every driver hooked
** its own operation, so a second driver never forwards to the first's and
** the destructor can put every one back.
*/
#include "velum/vl_notify.h"

#include <mutex>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/notify.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "velum/vl_application.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_render_info.h"

namespace velum {

namespace {

using ScanFn = KtStatus (*)(KtNat32, const KtFloat *) noexcept;

constexpr KtNat32 kImageBegins = 506, kImageEnds = 507, kShadowFailed = 800, kInterruptQuery = 501;
constexpr KtNat32 kProgressBegins = 600, kProgressEnds = 601, kProgressPercent = 602;
constexpr KtNat32 kRealTimeCapability = 212;

KtFunc hook_fn() { return reinterpret_cast<KtFunc>(&vlScanlineRGBFloat); }

}  // namespace

struct NotificationHandler::Hooks {
  std::mutex lock;
  std::vector<std::pair<KtDriver, ScanFn>> original;  // drivers hooked now, with their own operation
  KtDriver current = nullptr;                         // the driver of the image that began last
  int realtime = 0;

  ScanFn OriginalOf(KtDriver d) {
    for (auto &o : original)
      if (o.first == d) return o.second;
    return nullptr;
  }
  void Forget(KtDriver d) {
    for (auto it = original.begin(); it != original.end(); ++it)
      if (it->first == d) {
        original.erase(it);
        return;
      }
  }
};

RenderInfo *NotificationHandler::m_renderInfo = nullptr;

NotificationHandler::NotificationHandler() noexcept : mHooks(nullptr), mRenderingBasePlane(0) {
  m_renderInfo = nullptr;
  try {
    mHooks = new Hooks;
  } catch (...) {
  }
}

NotificationHandler::~NotificationHandler() {
  RemoveHooks();
  delete mHooks;
  delete m_renderInfo;
  m_renderInfo = nullptr;
}

void NotificationHandler::RemoveHooks() noexcept {
  if (!mHooks) return;
  std::lock_guard<std::mutex> hold(mHooks->lock);
  for (auto &o : mHooks->original)
    if (KiDriverGetCallBack(o.first, KI_DRIVER_OP_SCAN_RGB_FLOAT) == hook_fn())
      KiDriverSetCallBack(o.first, KI_DRIVER_OP_SCAN_RGB_FLOAT, reinterpret_cast<KtFunc>(o.second));
  mHooks->original.clear();
}

KtStatus NotificationHandler::Initialise() noexcept {
  KtData cell{};
  cell.type = KI_TYPE_FUNC;
  cell.value.func = reinterpret_cast<KtFunc>(&notificationHandler);
  return KiControlSet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &cell);
}

KtStatus NotificationHandler::SetRenderInfo(RenderInfo *info) noexcept {
  m_renderInfo = info;  // a replaced one stays its caller's
  return VL_OK;
}

int NotificationHandler::IsHooked(void *driver) const noexcept {
  if (!mHooks) return 0;
  std::lock_guard<std::mutex> hold(mHooks->lock);
  return mHooks->OriginalOf(static_cast<KtDriver>(driver)) != nullptr;
}

namespace {

NotificationHandler *layer_handler() {
  Application *app = Application::m_instance;
  return app ? app->GetNotificationHandler() : nullptr;
}

KtNat32 read_word(_KtEntity *view, KtNat32 variable) {
  KtData cell{};
  return view && KiEntityGetVariable(view, variable, &cell) == VL_OK ? cell.value.n32 : 0;
}

void image_begins(va_list data) {
  void *view = va_arg(data, void *);
  va_arg(data, void *);  // the view's driver
  va_arg(data, void *);  // its device
  va_arg(data, KtFunc);  // the render method's execute
  KtShader style = va_arg(data, KtShader);
  NotificationHandler *handler = layer_handler();
  NotificationHandler::Hooks *hooks = handler ? handler->mHooks : nullptr;
  KtBoolean realtime = 0;
  if (KiShaderHasCapability(style, kRealTimeCapability, &realtime) != VL_OK) realtime = 0;
  if (hooks) {
    std::lock_guard<std::mutex> hold(hooks->lock);
    hooks->realtime = realtime != 0;
  }
  RenderInfo *info = NotificationHandler::m_renderInfo;
  if (realtime || !info || !hooks) return;
  _KtEntity *v = static_cast<_KtEntity *>(view);
  if (info->ImageBegin(read_word(v, KI_SESSION_VIEW_VAR_WIDTH), read_word(v, KI_SESSION_VIEW_VAR_HEIGHT),
                       read_word(v, KI_SESSION_VIEW_VAR_X_OFFSET), read_word(v, KI_SESSION_VIEW_VAR_Y_OFFSET)) != 0)
    return;
  KtDriver driver = KiDriverGet();
  if (!driver) return;
  std::lock_guard<std::mutex> hold(hooks->lock);
  hooks->current = driver;
  KtFunc own = KiDriverGetCallBack(driver, KI_DRIVER_OP_SCAN_RGB_FLOAT);
  if (own == hook_fn()) return;  // hooked already: its remembered operation stays
  if (!own) return;              // nothing to forward to
  try {
    hooks->original.emplace_back(driver, reinterpret_cast<ScanFn>(own));
  } catch (...) {
    return;
  }
  if (KiDriverSetCallBack(driver, KI_DRIVER_OP_SCAN_RGB_FLOAT, hook_fn()) != VL_OK) hooks->Forget(driver);
}

void image_ends() {
  NotificationHandler *handler = layer_handler();
  NotificationHandler::Hooks *hooks = handler ? handler->mHooks : nullptr;
  RenderInfo *info = NotificationHandler::m_renderInfo;
  int realtime = 0;
  if (hooks) {
    std::lock_guard<std::mutex> hold(hooks->lock);
    realtime = hooks->realtime;
  }
  if (realtime) {
    if (info) info->RealTimeImageEnd();
    return;
  }
  if (!info || info->ImageEnd() != 0 || !hooks) return;
  std::lock_guard<std::mutex> hold(hooks->lock);
  KtDriver driver = hooks->current;
  ScanFn own = hooks->OriginalOf(driver);
  if (!own) return;
  if (KiDriverGetCallBack(driver, KI_DRIVER_OP_SCAN_RGB_FLOAT) == hook_fn())
    KiDriverSetCallBack(driver, KI_DRIVER_OP_SCAN_RGB_FLOAT, reinterpret_cast<KtFunc>(own));
  hooks->Forget(driver);
}

}  // namespace

KtNat32 notificationHandler(void *, KtNat32 notifyClass, KtNat32 messageId, const char *text, _KtData *reply,
                            va_list data) noexcept {
  RenderInfo *info = NotificationHandler::m_renderInfo;
  void *message = const_cast<char *>(text);
  try {
    switch (notifyClass) {
      case KI_NOTIFY_INFORMATION:
      case KI_NOTIFY_WARNING:
      case KI_NOTIFY_ERROR:
        return info && info->Diagnostic(message, messageId) ? KI_NOTIFY_NOTED : KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
      case KI_NOTIFY_EVENT:
        if (messageId == kImageBegins) image_begins(data);
        else if (messageId == kImageEnds) image_ends();
        return KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
      case KI_NOTIFY_YES_NO:
        if (messageId != kShadowFailed) return KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
        return info && info->OnShadowCreationFailed() == 0 ? KI_NOTIFY_YES : KI_NOTIFY_NO;
      case KI_NOTIFY_INTERRUPT_POLL:
        return messageId == kInterruptQuery && RenderHelper::IsInterrupted() ? KI_NOTIFY_INTERRUPT
                                                                             : KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
      case KI_NOTIFY_PROGRESS:
        if (!info) return KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
        if (messageId == kProgressBegins) info->ProgressBegin();
        else if (messageId == kProgressEnds) info->ProgressEnd();
        else if (messageId == kProgressPercent) {
          va_arg(data, KtNat32);  // the bracket's key
          info->ProgressPercent(static_cast<float>(va_arg(data, double)));
        }
        info->Diagnostic(message, messageId);
        return KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
      case KI_NOTIFY_ENTER_FILE_NAME: {
        if (!info) return KI_NOTIFY_NO_ANSWER;
        void *t = info->Filename(va_arg(data, void *));
        if (!t) return KI_NOTIFY_NO_ANSWER;
        if (reply) {
          reply->type = KI_TYPE_STRING;
          reply->value.str = static_cast<const char *>(t);
        }
        return KI_NOTIFY_REPLIED;
      }
      default:
        return KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
    }
  } catch (...) {
    return KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
  }
}

KtStatus vlScanlineRGBFloat(KtNat32 row, const KtFloat *pixels) noexcept {
  NotificationHandler *handler = layer_handler();
  RenderInfo *info = NotificationHandler::m_renderInfo;
  if (info && (!handler || !handler->IsRenderingBasePlane())) {
    try {
      info->ImageScanline(const_cast<KtFloat *>(pixels), row);
    } catch (...) {
    }
  }
  ScanFn own = nullptr;
  if (handler && handler->mHooks) {
    std::lock_guard<std::mutex> hold(handler->mHooks->lock);
    own = handler->mHooks->OriginalOf(KiDriverGet());
    if (!own) own = handler->mHooks->OriginalOf(handler->mHooks->current);
  }
  return own ? own(row, pixels) : VL_OK;
}

}  // namespace velum
