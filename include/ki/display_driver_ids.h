/*
** Constants of the display driver module (171, "kidrvcca"): its
** capability word, the pointer flag bits and its statuses.
*/
#ifndef KI_DISPLAY_DRIVER_IDS_H
#define KI_DISPLAY_DRIVER_IDS_H

#include "ki/ids.h"

/* The driver's name, as KiDriverFindFromName finds it. */
#define KI_DISPLAY_DRIVER_NAME "kidrvcca"

/* What the CAPABILITY control answers; it holds KI_DRIVER_CAPABILITY_PRIMARY_DISPLAY. */
#define KI_DISPLAY_CAPABILITY 0x7A0Fu

/* Bits of the pointer state word. */
#define KI_DISPLAY_POINTER_PRESSED 0x1u
#define KI_DISPLAY_POINTER_RELEASED 0x2u
#define KI_DISPLAY_POINTER_EVENT_3 0x100000u
#define KI_DISPLAY_POINTER_INSIDE 0x200000u

/* Statuses. */
#define KI_STATUS_DISPLAY_NO_STATE 6u       /* the module's state could not be made */
#define KI_STATUS_DISPLAY_NO_DRIVER 2u      /* the driver could not be registered */
#define KI_STATUS_DISPLAY_NOT_READY 18u     /* image begin outside a display; scans and lines without a buffer */
#define KI_STATUS_DISPLAY_NO_CONTROL 258u   /* a control it lacks, or one that cannot be set */
#define KI_STATUS_DISPLAY_NOT_DRAWN 0x100u  /* an image primitive it does not take */

#endif
