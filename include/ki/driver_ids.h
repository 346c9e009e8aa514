/*
** Ids of the image-driver module that other areas reach late-bound. Only
** the text output is named here: system services ask for it with
** KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT) and send each diagnostic
** line to it when no diagnostic output file is set. The answer is the
** current driver's text-output operation, or null when the driver module
** is absent or the current driver has none.
*/
#ifndef KI_DRIVER_IDS_H
#define KI_DRIVER_IDS_H

#include "ki/ids.h"

/* The image-driver module is KI_MODULE_DRIVER (26) of ki/ids.h. */

/* Call-back 0x17 of module 26: the current driver's text output, a
   KtDriverTextOutputFunc or null. */
#define KI_CALL_BACK_DRIVER_TEXT_OUTPUT 0x1A0017u

/* One zero-terminated text in, nothing out. */
typedef void (*KtDriverTextOutputFunc)(const char *text);

#ifdef __cplusplus
static_assert(KI_CALL_BACK_DRIVER_TEXT_OUTPUT == KI_ID(KI_MODULE_DRIVER, 0x17),
              "text output is call-back 0x17 of the image-driver module");
#endif

#endif
