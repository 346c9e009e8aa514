/*
** The engine's bring-up and shut-down: the one place that checks the
** platform, starts system services, installs every engine module in the
** engine's install order (ki/engine_modules.h), starts them and hands the
** session manager its data folder. Run on the application's main thread,
** before any render thread exists and after all have ended; nothing here
** locks. A start after KiTerminate makes everything again.
*/
#ifndef KI_BRINGUP_H
#define KI_BRINGUP_H

#include "ki/api.h"
#include "ki/diagnostics.h"
#include "ki/types.h"

/* The data alignment the engine is built for (8 on a 64-bit host): a start
   on a host whose KiAlignmentGet answers otherwise is refused. */
#ifndef KI_ALIGNMENT
#define KI_ALIGNMENT 8
#endif

KI_BEGIN_DECLS

/* The longest KI_DIR-based message file path and data folder, zero included:
   a longer one is refused (KI_STATUS_BAD_ARGUMENT and a diagnostic), never cut. */
#define KI_BRINGUP_MESSAGE_PATH_SIZE 256
#define KI_BRINGUP_FOLDER_SIZE 512

/* The whole engine: KiInitialisePassive(null, null) OR-ed with
   KiInitialiseSesMan(2, null); the second is tried even when the first failed. */
KI_API KtStatus KiInitialise(void) KI_NOEXCEPT;
/* System services, the memory module, the image and display drivers and then
   every other module, started; with a window, the display driver becomes
   current with that window output. KI_STATUS_UNSUPPORTED_PLATFORM, nothing
   initialised, on a host of another alignment than KI_ALIGNMENT. */
KI_API KtStatus KiInitialisePassive(KtDiagnosticHandler handler, void *window) KI_NOEXCEPT;
/* As the passive start, the display driver installed at once and no window. */
KI_API KtStatus KiInitialiseActive(KtDiagnosticHandler handler) KI_NOEXCEPT;
/* Installs the modules after the display driver (statuses not examined) and
   answers the status of the KiSystemStart that follows. */
KI_API KtStatus KiInitialiseModules(void) KI_NOEXCEPT;
/* The engine's installed data folder: VELUM_DATA when set, else the folder
   the install puts beside the library (share/velum next to its lib folder)
   when it is there; null for neither. The next call overwrites the text. */
KI_API const char *KvDataFolder(void) KI_NOEXCEPT;
/* The session manager over its data folder: folder, else KI_VESNA_DIR, else
   KI_DIR + "/smdata", else KvDataFolder(), else "."; nothing more once the
   folder is set. */
KI_API KtStatus KiInitialiseSesMan(KtNat32 flags, const char *folder) KI_NOEXCEPT;
/* Terminates every module in reverse install order, then closes the message file. */
KI_API KtStatus KiTerminate(void) KI_NOEXCEPT;
/* KiSessionManagerTerminate alone. */
KI_API KtStatus KiTerminateSesMan(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
