/*
** Ids owned by the post-process module (module 68): the call-backs of its
** post-process shader list, which the shader database fetches so that an
** automatic set-up can run the list over its buffer. The module is not
** built yet; a call-back that is not there answers null. Constants only;
** compiles alone as C.
*/
#ifndef KI_POSTPROCESS_IDS_H
#define KI_POSTPROCESS_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_POSTPROCESS_LIST_SET 0x440001u /* KiPostprocessListSet(list or null) */
#define KI_CALL_BACK_POSTPROCESS_LIST_GET 0x440002u /* KiPostprocessListGet() -> list */

/* Execute ids (KiExecuteGet): the post-process list over the current screen
   buffer in its preview and its full mode, and a post-process render that
   traces rays. */
#define KI_EXECUTE_POSTPROCESS 0x440001u
#define KI_EXECUTE_POSTPROCESS_FULL 0x440002u
#define KI_EXECUTE_POSTPROCESS_RAY_TRACED 0x440006u

#ifdef __cplusplus
static_assert(KI_CALL_BACK_POSTPROCESS_LIST_GET == KI_ID(KI_MODULE_POSTPROCESS, 2), "post-process call-backs");
#endif

#endif
