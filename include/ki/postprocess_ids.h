/*
** Ids owned by the post-process module (module 68, "kishpost"): its
** controls, call-backs, execute ids, progress phases and report kinds.
** Constants only; compiles alone as C.
*/
#ifndef KI_POSTPROCESS_IDS_H
#define KI_POSTPROCESS_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/Set) of the calling thread's context. */
#define KI_CONTROL_POSTPROCESS_FLARE_CONSTANT 0x440001u /* KtFloat, 1000.0 */
#define KI_CONTROL_POSTPROCESS_RENDER_EXECUTE 0x440002u /* KtEnum, KI_EXECUTE_POSTPROCESS_NONE */
#define KI_CONTROL_POSTPROCESS_POST_EXECUTE 0x440003u   /* KtEnum, KI_EXECUTE_POSTPROCESS_NONE */
#define KI_CONTROL_POSTPROCESS_FIELD_VIEW_1 0x440004u   /* KtGenericPtr, null */
#define KI_CONTROL_POSTPROCESS_FIELD_VIEW_2 0x440005u
#define KI_CONTROL_POSTPROCESS_FIELD_BUFFER_1 0x440006u /* KtGenericPtr, null */
#define KI_CONTROL_POSTPROCESS_FIELD_BUFFER_2 0x440007u
#define KI_CONTROL_POSTPROCESS_FIELD_ORDER 0x440008u    /* KtEnum, 0x440002 */
#define KI_CONTROL_POSTPROCESS_FIELD_FILTER 0x440009u   /* KtGenericPtr: null default, KI_PP_NO_FIELD_FILTER none */
#define KI_CONTROL_POSTPROCESS_BATCH_MODE 0x44000Au     /* KtBoolean, true */
#define KI_CONTROL_POSTPROCESS_LIGHT_SELECTION 0x44000Bu /* KtBitfield, 1 */
#define KI_CONTROL_POSTPROCESS_FIELD_MODE 0x44000Cu     /* KtEnum, 0x440003 */
/* KtString, host only, empty: the folder "archive" writes into (empty: archiving refused). */
#define KI_CONTROL_POSTPROCESS_ARCHIVE_FOLDER 0x44000Du
/* KtBoolean, host only, false: "archive" may replace an existing plain file. */
#define KI_CONTROL_POSTPROCESS_ARCHIVE_OVERWRITE 0x44000Eu

/* Initial values of the field controls. */
#define KI_POSTPROCESS_FIELD_ORDER_DEFAULT 0x440002u /* even rows from field 1 */
#define KI_POSTPROCESS_FIELD_ORDER_SWAPPED 0x440001u /* even rows from field 2 */
#define KI_POSTPROCESS_FIELD_MODE_DEFAULT 0x440003u
#define KI_POSTPROCESS_FIELD_MODE_HALF 0x440005u
#define KI_POSTPROCESS_FIELD_MODE_SELECTING 0x440006u

/* The field filter's "no filter" value, an all-ones word. */
#define KI_PP_NO_FIELD_FILTER_WORD 0xFFFFFFFFu
#define KI_PP_NO_FIELD_FILTER ((void *)(uintptr_t)KI_PP_NO_FIELD_FILTER_WORD)

/* Call-back numbers (KiCallBackGet); each answers the function named. */
#define KI_CALL_BACK_POSTPROCESS_LIST_SET 0x440001u /* KiPostprocessListSet(list or null) */
#define KI_CALL_BACK_POSTPROCESS_LIST_GET 0x440002u /* KiPostprocessListGet() -> list */
/* The perceptual tone-mapping operator (ki/tone_operator.h), for the
   shader libraries above the module's library (ki/postprocess_calls.h). */
#define KI_CALL_BACK_POSTPROCESS_OPERATOR_CREATE 0x440400u        /* KvPerceptualToneMappingOperatorCreate */
#define KI_CALL_BACK_POSTPROCESS_OPERATOR_SET_PARAMETERS 0x440401u /* ...SetParameters */
#define KI_CALL_BACK_POSTPROCESS_OPERATOR_SETUP 0x440402u          /* ...Setup */
#define KI_CALL_BACK_POSTPROCESS_OPERATOR_APPLY 0x440403u          /* ...Apply */
#define KI_CALL_BACK_POSTPROCESS_OPERATOR_APPLY_INVERSE 0x440404u  /* ...ApplyInverse */
#define KI_CALL_BACK_POSTPROCESS_OPERATOR_DESTROY 0x440405u        /* ...Destroy */

/* Executes of this module nest at most this deep on a thread. */
#define KI_POSTPROCESS_MAX_NESTING 4u

/* Execute ids (KiExecute). */
#define KI_EXECUTE_POSTPROCESS_NONE 0x440000u       /* nothing; 0 */
#define KI_EXECUTE_POSTPROCESS 0x440001u            /* the list, preview entries */
#define KI_EXECUTE_POSTPROCESS_FULL 0x440002u       /* the list, full entries */
#define KI_EXECUTE_POSTPROCESS_LIGHTS 0x440003u     /* light render for lens flares */
#define KI_EXECUTE_POSTPROCESS_RENDER 0x440004u     /* render, then post-process */
#define KI_EXECUTE_POSTPROCESS_FIELD 0x440005u      /* field rendering */
#define KI_EXECUTE_POSTPROCESS_RAY_TRACED 0x440006u /* feature-following anti-aliased render */

/* Free lists of the lens flares: preset cameras, and a flare pixel
   buffer's clusters, runs and records. */
#define KI_FREE_LIST_POSTPROCESS_CAMERAS 0x440002u
#define KI_FREE_LIST_POSTPROCESS_CLUSTERS 0x440003u
#define KI_FREE_LIST_POSTPROCESS_RUNS 0x440004u
#define KI_FREE_LIST_POSTPROCESS_RECORDS 0x440005u

/* Progress phases (the process-name query's numbers). */
typedef enum KiPostprocessPhase {
  KI_POSTPROCESS_PHASE_NONE = 1,
  KI_POSTPROCESS_PHASE_PREVIEW = 2,
  KI_POSTPROCESS_PHASE_FULL = 3,
  KI_POSTPROCESS_PHASE_LIGHTS = 4,
  KI_POSTPROCESS_PHASE_RENDER = 5,
  KI_POSTPROCESS_PHASE_FIELD = 6,
  KI_POSTPROCESS_PHASE_FEATURE_FOLLOWING = 7,
  KI_POSTPROCESS_PHASE_SHADER = 8
} KiPostprocessPhase;

/* Progress ids: (phase << 8) | kind for a phase; the per-shader
   sub-process has ids of its own. */
#define KI_PROGRESS_POSTPROCESS_BEGIN 0x440003u
#define KI_PROGRESS_POSTPROCESS_VALUE 0x440004u
#define KI_PROGRESS_POSTPROCESS_END 0x440009u
#define KI_PROGRESS_POSTPROCESS_SHADER_BEGIN 0x440802u
#define KI_PROGRESS_POSTPROCESS_SHADER_END 0x440808u

/* Mode word of a post-process shader ("KVD:default mode"). */
#define KI_POSTPROCESS_METHOD_MASK 0xFu
#define KI_POSTPROCESS_METHOD_FIXED 1u
#define KI_POSTPROCESS_METHOD_VARIABLE 2u
#define KI_POSTPROCESS_METHOD_WHOLE 3u
#define KI_POSTPROCESS_OUTPUT_MASK 0xF0u
#define KI_POSTPROCESS_OUTPUT_SEPARATE 0x20u

#ifdef __cplusplus
static_assert(KI_CALL_BACK_POSTPROCESS_LIST_GET == KI_ID(KI_MODULE_POSTPROCESS, 2), "post-process call-backs");
static_assert(KI_PROGRESS_POSTPROCESS_SHADER_BEGIN == (KI_ID(KI_MODULE_POSTPROCESS, 2) | (KI_POSTPROCESS_PHASE_SHADER << 8)),
              "the shader sub-process is phase 8");
#endif

#endif
