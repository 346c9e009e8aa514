/*
** Ids of the incremental re-shading module (114) that other modules test
** for: the execute ids of its renders. The module itself is not built.
** Constants only; compiles alone as C.
*/
#ifndef KI_INCREMENTAL_IDS_H
#define KI_INCREMENTAL_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). 5 and 6 trace rays; 1, 5 and 6 are special
   renders; 4 and 5 trace alpha rays in vertex shading. */
#define KI_EXECUTE_INCREMENTAL_1 0x720001u
#define KI_EXECUTE_INCREMENTAL_4 0x720004u
#define KI_EXECUTE_INCREMENTAL_5 0x720005u
#define KI_EXECUTE_INCREMENTAL_6 0x720006u

/* Call-backs (KiCallBackGet) of its per-view layer caches (IIR objects). */
#define KI_CALL_BACK_INCREMENTAL_CREATE 0x720002u  /* KiIIRObjectCreate: () -> object, null when none */
#define KI_CALL_BACK_INCREMENTAL_DESTROY 0x720003u /* KiIIRObjectDestroy: (object) -> status */
#define KI_CALL_BACK_INCREMENTAL_SET 0x720007u     /* KiIIRObjectSet: (object or null) -> status, makes it current */
#define KI_CALL_BACK_INCREMENTAL_GET 0x720008u     /* KiIIRObjectGet: () -> the current object */
#define KI_CALL_BACK_INCREMENTAL_SET_CONTROL 0x720004u /* KiIIRObjectSetControl */
#define KI_CALL_BACK_INCREMENTAL_GET_CONTROL 0x720005u /* KiIIRObjectGetControl */
/* Asked when a cache reaches its memory limit (settable):
   KtStatus (*)(void *, KtNat32 *limit, KtNat32 *decision), decision 1
   continues, 2 and 3 stop. */
#define KI_CALL_BACK_INCREMENTAL_MEMORY_LIMIT 0x72000Eu
/* Controls (KiControlSet); the progress and interrupt ones are read into IIR render methods. */
#define KI_CONTROL_INCREMENTAL_INITIAL_INTERRUPT 0x720001u
#define KI_CONTROL_INCREMENTAL_INTERRUPT_FREQUENCY 0x720002u
#define KI_CONTROL_INCREMENTAL_INITIAL_PROGRESS 0x720003u
#define KI_CONTROL_INCREMENTAL_PROGRESS_FREQUENCY 0x720004u
#define KI_CONTROL_INCREMENTAL_REGENERATE 0x720064u  /* bit field */
#define KI_CONTROL_INCREMENTAL_OUTPUT 0x720005u /* KtNat32: 1 into a temporary image beside the display, 3 the display */
#define KI_CONTROL_INCREMENTAL_LAYERS 0x720007u /* the session's layer setting, as read */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_INCREMENTAL_1) == KI_MODULE_INCREMENTAL, "incremental re-shading ids");
#endif

#endif
