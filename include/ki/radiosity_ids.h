/*
** Ids of the radiosity module (6) that other modules reach late-bound. The
** module itself is not built; while it is absent its call-backs are null,
** its controls unreadable and its executes refused. Constants only;
** compiles alone as C.
*/
#ifndef KI_RADIOSITY_IDS_H
#define KI_RADIOSITY_IDS_H

#include "ki/ids.h"

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_RADIOSITY_GET_SOLUTION 0x60001u       /* KiRadiosityGetSolution: () -> primitive list */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_CREATE 0x60002u  /* KiRadiosityRefinementCreate: () -> refinement */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_COPY 0x60003u    /* KiRadiosityRefinementCopy: (refinement) -> refinement */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_DESTROY 0x60004u /* KiRadiosityRefinementDestroy: (refinement) -> status */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_SET 0x60005u     /* KiRadiosityRefinementSetCriterion: (r, n, cell) */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_GET 0x60006u     /* KiRadiosityRefinementGetCriterion: (r, n, out) */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_UNSET 0x60007u   /* KiRadiosityRefinementUnSetCriterion: (r, n) */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_STATE 0x60008u   /* KiRadiosityRefinementCriterionState: (r, n) -> 1 set */
#define KI_CALL_BACK_RADIOSITY_PRIMITIVE_SET_REFINEMENT 0x60009u /* KiPrimitiveSetRadiosityRefinement */
#define KI_CALL_BACK_RADIOSITY_PRIMITIVE_GET_REFINEMENT 0x6000Au /* KiPrimitiveGetRadiosityRefinement */
#define KI_CALL_BACK_RADIOSITY_SAVE 0x6000Bu               /* KiRadiositySave: () -> status, through the mesh writer */
#define KI_CALL_BACK_RADIOSITY_RESTORE 0x6000Cu            /* KiRadiosityRestore: () -> status, through the mesh reader */
#define KI_CALL_BACK_RADIOSITY_REFINEMENT_DEBUG 0x6000Du   /* KiRadiosityRefinementDebug: (refinement) */
#define KI_CALL_BACK_RADIOSITY_FROM_INTERFACE 0x6001Eu     /* KvRadiosityRefinementFromInterface */
#define KI_CALL_BACK_RADIOSITY_TO_INTERFACE 0x6001Fu       /* KvInterfaceFromRadiosityRefinement: (r, shader) */
#define KI_CALL_BACK_RADIOSITY_HAS_SOLUTION 0x60020u       /* KvRadiosityHasSolution: () -> non-zero with one */
#define KI_CALL_BACK_RADIOSITY_INTERRUPTION_PROGRESS 0x60021u /* KvRadiosityInterruptionProgressGet: () -> double */

/* Executes (KiExecute). A run the interrupt check stops answers 64. */
#define KI_EXECUTE_RADIOSITY_PRE_HYBRID 0x60001u     /* the pass before a hybrid step */
#define KI_EXECUTE_RADIOSITY_PRIMARY 0x60002u        /* shoot the primary sources */
#define KI_EXECUTE_RADIOSITY_RESET 0x60003u          /* forget the solution */
#define KI_EXECUTE_RADIOSITY_INITIAL_MESH 0x60005u   /* initial meshing */
#define KI_EXECUTE_RADIOSITY_SECONDARY 0x60007u      /* secondary convergence */
#define KI_EXECUTE_RADIOSITY_REMOVE_DIRECT 0x6000Au  /* take the direct light out of the solution */
#define KI_EXECUTE_RADIOSITY_REPLACE_DIRECT 0x6000Bu /* put it back */

/* Controls. */
#define KI_CONTROL_RADIOSITY_DIRECT_UPDATE 0x60012u   /* KtBoolean */
#define KI_CONTROL_RADIOSITY_SHADOWS 0x60013u         /* KtBoolean */
#define KI_CONTROL_RADIOSITY_AMBIENT 0x60016u         /* KtBoolean */
#define KI_CONTROL_RADIOSITY_STEPS 0x60017u           /* KtNat32: solver steps done */
#define KI_CONTROL_RADIOSITY_RUN_ONCE 0x6001Du        /* KtBoolean, false while a view runs */
#define KI_CONTROL_RADIOSITY_START_FRACTION 0x6001Fu  /* KtFloat, 0 while a view runs */
#define KI_CONTROL_RADIOSITY_PHASE_LIMIT 0x60026u     /* KtFloat: convergence at which the phase ends */
#define KI_CONTROL_RADIOSITY_PRIMARY_MODE 0x60027u    /* KtNat32 */
#define KI_CONTROL_RADIOSITY_MESHING 0x6002Bu         /* KtBoolean */
#define KI_CONTROL_RADIOSITY_CONVERGENCE 0x6002Cu     /* KtFloat: percent */
#define KI_CONTROL_RADIOSITY_AREA_DIRECT 0x6002Fu     /* KtBoolean: area direct removal */
#define KI_CONTROL_RADIOSITY_PRIMARIES_LEFT 0x60031u  /* KtNat32: primary sources still to shoot */
#define KI_CONTROL_RADIOSITY_MESHED 0x60038u          /* KtFloat: initial meshing, percent */
#define KI_CONTROL_RADIOSITY_STEP_PERCENT 0x60039u    /* KtNat32, 100 while a view runs */
#define KI_CONTROL_RADIOSITY_REMOVE_AREA_DIRECT 0x6003Cu /* KtBoolean */
#define KI_CONTROL_RADIOSITY_UPDATE_DIRECT 0x60040u   /* KtBoolean */
#define KI_CONTROL_RADIOSITY_GLOBAL_REFINEMENT 0x60041u /* KtGenericPtr */
#define KI_CONTROL_RADIOSITY_TIME_LIMIT 0x60043u      /* KtFloat seconds */
#define KI_CONTROL_RADIOSITY_BOUNDS 0x60044u          /* KtBounds */
#define KI_CONTROL_RADIOSITY_SETUP_BITS 0x60045u      /* bit field (highlight flags), cleared while a tone list sets itself up */
#define KI_CONTROL_RADIOSITY_HIGHLIGHT_COLOUR 0x60046u /* KtColour */
#define KI_CONTROL_RADIOSITY_MIN_TRANSFER 0x60048u    /* KtFloat */
#define KI_CONTROL_RADIOSITY_MAX_BOUNCES 0x60049u     /* KtNat32 */
#define KI_CONTROL_RADIOSITY_OVERSHOOT 0x6004Au       /* KtFloat */
#define KI_CONTROL_RADIOSITY_SOLUTION_FILE 0x60400u   /* KtGenericPtr: FILE * of a solution being read */

/* Progress controls (KiProgressControlSet with module 6). */
#define KI_PROGRESS_RADIOSITY_ON 256u
#define KI_PROGRESS_RADIOSITY_INTERVAL 512u

/* Object type of a solution in object streams, and its archive interpreter. */
#define KI_OBJECT_RADIOSITY_SOLUTION 0x60002u
#define KI_OBJECT_RADIOSITY_REFINEMENT 0x1060001u
#define KI_INTERPRETER_RADIOSITY_SOLUTION 0x10060002u

#ifdef __cplusplus
static_assert(KI_CALL_BACK_RADIOSITY_HAS_SOLUTION == KI_ID(KI_MODULE_RADIOSITY, 0x20), "radiosity call-backs");
#endif

#endif
