// C++ only. The session layer's start and stop of the engine, over the
// engine's bring-up (ki/bringup.h), and its version text.
#ifndef VELUM_VL_BRINGUP_H
#define VELUM_VL_BRINGUP_H

#include "ki/types.h"
#include "velum/vl_api.h"

// KiInitialisePassive(null, null).
VL_API KtStatus VLInitialisePassive();
// KiInitialiseSesMan(flags, folder).
VL_API KtStatus VLInitialiseSessionManager(KtNat32 flags, const char *folder);
// KiTerminate().
VL_API KtStatus VLTerminatePassive();
// KiSessionManagerTerminate() OR-ed with KiTerminate(), in that order.
VL_API KtStatus VLTerminateSessionManager();
// Always 1: the session layer's plug-ins are loaded by its application object.
VL_API int VLInitialisePlugins();
// "2.4.<build>", with flag "2.4.<build>-8.3.<engine build>"; the calling
// thread's buffer, overwritten by its next call.
VL_API const char *VLGetVersion(int flag);

#endif
