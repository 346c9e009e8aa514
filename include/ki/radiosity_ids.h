/*
** Ids of the radiosity module (6) that other modules reach late-bound. The
** module itself is not built; while it is absent its call-backs are null.
*/
#ifndef KI_RADIOSITY_IDS_H
#define KI_RADIOSITY_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_RADIOSITY_INTERRUPTION_PROGRESS 0x60021u /* KvRadiosityInterruptionProgressGet: () -> double */

/* Controls. */
#define KI_CONTROL_RADIOSITY_SETUP_BITS 0x60045u /* bit field, cleared while a tone list sets itself up */

#endif
