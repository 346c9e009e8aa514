/*
** Ids of the progressive renderer (module 170) that other modules test
** for. The module itself is not built. Constants only; compiles alone as C.
*/
#ifndef KI_PROGRESSIVE_IDS_H
#define KI_PROGRESSIVE_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). */
#define KI_EXECUTE_PROGRESSIVE 0xAA0001u            /* progressive render */
#define KI_EXECUTE_PROGRESSIVE_RAY_TRACED 0xAA0002u /* advanced progressive ray tracer */

/* Controls (KiControlSet). */
#define KI_CONTROL_PROGRESSIVE_SETUP_RENDER 0xAA0065u /* KtBoolean: render a set-up image progressively */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_PROGRESSIVE) == KI_MODULE_PROGRESSIVE, "progressive renderer ids");
#endif

#endif
