// C++ only; the session layer's own. The notification call-back that turns
// the session manager's messages and progress into calls on the
// application's render information.
#ifndef VL_APP_NOTIFICATION_H
#define VL_APP_NOTIFICATION_H

#include "ki/types.h"

namespace velum {

// Makes the call-back the session manager's notification handler.
KtStatus InstallNotificationRelay() noexcept;

}  // namespace velum

#endif
