/*
** Ids of the incremental re-shading module (114, "kiiir"): its executes,
** call-backs, controls, free lists and progress phases.
** Constants only; compiles alone as C.
*/
#ifndef KI_INCREMENTAL_IDS_H
#define KI_INCREMENTAL_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). 5 and 6 trace rays; 1, 5 and 6 are special
   renders; 4 and 5 trace alpha rays in vertex shading. */
#define KI_EXECUTE_INCREMENTAL_1 0x720001u
#define KI_EXECUTE_INCREMENTAL_2 0x720002u /* the A-buffer, without the layer hooks */
#define KI_EXECUTE_INCREMENTAL_3 0x720003u /* the full ray tracer, without the layer hooks */
#define KI_EXECUTE_INCREMENTAL_4 0x720004u
#define KI_EXECUTE_INCREMENTAL_5 0x720005u
#define KI_EXECUTE_INCREMENTAL_6 0x720006u

/* Call-backs (KiCallBackGet) of its per-view layer caches (IIR objects). */
/* The layer priority of a regeneration (settable, non-null):
   KtStatus (*)(void *material, KtDouble share, KtDouble share, KtNat32 flags, KtNat32 *priority). */
#define KI_CALL_BACK_INCREMENTAL_PRIORITY 0x720001u
#define KI_CALL_BACK_INCREMENTAL_PRIMITIVE_SET 0x720006u /* KiPrimitiveSetIIRObject */
#define KI_CALL_BACK_INCREMENTAL_DISK_CACHE 0x720009u    /* KiIIRObjectDiskCache */
#define KI_CALL_BACK_INCREMENTAL_QUERY 0x72000Au         /* KiIIRObjectQuery */
#define KI_CALL_BACK_INCREMENTAL_REGENERATE 0x72000Bu    /* KiIIRObjectRegenerate */
#define KI_CALL_BACK_INCREMENTAL_SAVE 0x72000Cu          /* KiIIRObjectSave */
#define KI_CALL_BACK_INCREMENTAL_LOAD 0x72000Du          /* KiIIRObjectLoad */
#define KI_CALL_BACK_INCREMENTAL_PRIMITIVE 0x720400u     /* KiPrimitiveSetIIRObject again */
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
#define KI_CONTROL_INCREMENTAL_VARIANT 0x720006u /* KtEnum: a regeneration runs only at 0 */
/* Pointer: the material being edited; the session writes its edited material entity's engine material here. */
#define KI_CONTROL_INCREMENTAL_LAYERS 0x720007u
#define KI_CONTROL_INCREMENTAL_RAY_CONTRIBUTION 0x720008u /* KtFloat, 0.05 */

/* Regenerate flags (control 0x720064). */
#define KI_INCREMENTAL_SKIP_GEOMETRY_CHECK 0x1u
#define KI_INCREMENTAL_MATERIAL_EDITING 0x2u
#define KI_INCREMENTAL_SECOND_PASS 0x4u

/* The view differences (KiViewCompare) a regeneration looks at: all but
   0x8000 and 0x2000000. */
#define KI_INCREMENTAL_VIEW_ALL 0x3FFFFFFu
#define KI_INCREMENTAL_VIEW_COMPARED 0xFDFF7FFFu

/* Free lists. */
#define KI_FREE_LIST_INCREMENTAL_LAYERS 0x720004u
#define KI_FREE_LIST_INCREMENTAL_RUNS 0x720006u
#define KI_FREE_LIST_INCREMENTAL_RUN_PAGES 0x720007u
#define KI_FREE_LIST_INCREMENTAL_SAMPLES 0x720008u
#define KI_FREE_LIST_INCREMENTAL_STATES 0x720009u
#define KI_FREE_LIST_INCREMENTAL_SET_NODES 0x72000Au

/* Progress phases (entry query 20); a report id is (phase << 8) | event. */
#define KI_PROCESS_INCREMENTAL_REGENERATION 1u
#define KI_PROCESS_INCREMENTAL_CACHE 2u
#define KI_PROGRESS_INCREMENTAL_BEGIN 0x720003u   /* an empty value */
#define KI_PROGRESS_INCREMENTAL_PERCENT 0x720005u /* KtDouble */
#define KI_PROGRESS_INCREMENTAL_END 0x720009u     /* an empty value */

/* Object controls (KiIIRObjectSetControl), with the types they take. */
#define KI_IIR_CONTROL_0 0u           /* KtEnum, 2: stored only */
#define KI_IIR_CONTROL_FIXED_PATHS 1u /* KtBoolean, 0 */
#define KI_IIR_CONTROL_BOUNCES 2u     /* KtNat32, 5 */
#define KI_IIR_CONTROL_LIGHT_GROUPS 3u /* KtBoolean, 1 */
#define KI_IIR_CONTROL_4 4u           /* KtBitField, 0xFFFF: stored only */
#define KI_IIR_CONTROL_MEMORY_LIMIT 5u /* KtNat32, 0: none */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_INCREMENTAL_1) == KI_MODULE_INCREMENTAL, "incremental re-shading ids");
#endif

#endif
