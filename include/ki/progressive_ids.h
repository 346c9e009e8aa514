/*
** Ids of the progressive renderer (module 170, "kiprgren"): its two
** renders, its controls, its call-back and its progress reports.
** Constants only; compiles alone as C.
*/
#ifndef KI_PROGRESSIVE_IDS_H
#define KI_PROGRESSIVE_IDS_H

#include "ki/ids.h"

/* Execute ids (KiExecuteGet). */
#define KI_EXECUTE_PROGRESSIVE 0xAA0001u            /* progressive render */
#define KI_EXECUTE_PROGRESSIVE_RAY_TRACED 0xAA0002u /* advanced progressive ray tracer */

/* Controls (KiControlSet). */
#define KI_CONTROL_PROGRESSIVE_FIRST_RATIO 0xAA0001u        /* KtNat32, 8; 0 refused */
#define KI_CONTROL_PROGRESSIVE_LAST_RATIO 0xAA0002u         /* KtNat32, 2; 0 refused */
#define KI_CONTROL_PROGRESSIVE_PREVIEW_INTERFACE 0xAA0003u  /* KtShader: preview render style */
#define KI_CONTROL_PROGRESSIVE_FINAL_INTERFACE 0xAA0004u    /* KtShader: final render style */
#define KI_CONTROL_PROGRESSIVE_INTERRUPT_COUNTDOWN 0xAA0005u /* KtNat32 */
#define KI_CONTROL_PROGRESSIVE_INTERRUPT_RELOAD 0xAA0006u   /* KtNat32 */
#define KI_CONTROL_PROGRESSIVE_CURRENT_RATIO 0xAA0007u      /* KtNat32, read only */
#define KI_CONTROL_PROGRESSIVE_PREVIEW_LOW_QUALITY 0xAA0008u /* KtBoolean */
#define KI_CONTROL_PROGRESSIVE_FIRST_INTERRUPTIBLE 0xAA0009u /* KtBoolean, true */
#define KI_CONTROL_PROGRESSIVE_PASSES_DONE 0xAA000Au        /* KtNat32 */
#define KI_CONTROL_PROGRESSIVE_ADAPTIVE_AA 0xAA000Bu        /* KtBoolean, true */
#define KI_CONTROL_PROGRESSIVE_QUALITY 0xAA000Cu            /* KtNat32, at most 10 */
#define KI_CONTROL_PROGRESSIVE_SOFTNESS 0xAA000Du           /* KtFloat, clamped to 0-1 */
#define KI_CONTROL_PROGRESSIVE_SINGLE_PASS 0xAA000Eu        /* KtBoolean */
#define KI_CONTROL_PROGRESSIVE_WORKLOAD_PER_PASS 0xAA000Fu  /* KtFloat, clamped to 0-1 */
#define KI_CONTROL_PROGRESSIVE_FINAL_PROGRESS_MODE 0xAA0010u /* KtEnum: 1 post-processing progress only */
#define KI_CONTROL_PROGRESSIVE_CONTRACT_GEOMETRY 0xAA0011u  /* KtBoolean, true */
#define KI_CONTROL_PROGRESSIVE_DEBUG_PATH 0xAA0064u         /* KtString: debug images, host only */
#define KI_CONTROL_PROGRESSIVE_SETUP_RENDER 0xAA0065u       /* KtBoolean: render a set-up image progressively */
#define KI_CONTROL_PROGRESSIVE_ADV_IGNORED_OPTION 0xAA0066u /* KtBoolean */
#define KI_CONTROL_PROGRESSIVE_ADV_PIXEL_CENTRES 0xAA0067u  /* KtBoolean */
#define KI_CONTROL_PROGRESSIVE_ADV_ADAPTIVE 0xAA0068u       /* KtBoolean, true */
#define KI_CONTROL_PROGRESSIVE_ADV_IMPORTANCE_WEIGHT 0xAA0069u /* KtFloat */
#define KI_CONTROL_PROGRESSIVE_ADV_FILTER_KIND 0xAA006Au    /* KtEnum */
#define KI_CONTROL_PROGRESSIVE_ADV_FILTER_WIDTH 0xAA006Bu   /* KtFloat, 0.7 */
#define KI_CONTROL_PROGRESSIVE_ADV_MIN_SAMPLES 0xAA006Cu    /* KtNat32, 1 */
#define KI_CONTROL_PROGRESSIVE_ADV_MAX_SAMPLES 0xAA006Du    /* KtNat32, 1 */
#define KI_CONTROL_PROGRESSIVE_ADV_PASS_SAMPLES 0xAA006Eu   /* KtNat32, 1 */
#define KI_CONTROL_PROGRESSIVE_ADV_AA_QUALITY 0xAA006Fu     /* KtFloat */
#define KI_CONTROL_PROGRESSIVE_ADV_CENTRE_FIRST 0xAA0070u   /* KtBoolean */
#define KI_CONTROL_PROGRESSIVE_ADV_FILTERED 0xAA0071u       /* KtBoolean */
#define KI_CONTROL_PROGRESSIVE_ADV_SAMPLE_ORDER 0xAA0072u   /* KtEnum, 1 */
#define KI_CONTROL_PROGRESSIVE_ADV_DISPLAY_MODE 0xAA0073u   /* KtEnum */
#define KI_CONTROL_PROGRESSIVE_ADVANCED_CONTROLS 0xAA0074u  /* KtBoolean */
#define KI_CONTROL_PROGRESSIVE_ADV_MATERIAL_AA 0xAA0075u    /* KtBoolean, true */
#define KI_CONTROL_PROGRESSIVE_PIXEL_SKIP_FINAL 0xAA0076u   /* KtBoolean, true */
#define KI_CONTROL_PROGRESSIVE_FILTER_BORDER 0xAA0077u      /* KtBoolean, true */

/* Call-backs (KiCallBackGet). */
#define KI_CALL_BACK_PROGRESSIVE_IS_RENDERING 0xAA0400u /* KvProgressiveIsRendering: () -> KtBoolean */

/* Progress: process 1 "Progressive", its begin and end reports. */
#define KI_PROGRESSIVE_PROCESS 1u
#define KI_PROGRESS_PROGRESSIVE_BEGIN 0xAA0103u
#define KI_PROGRESS_PROGRESSIVE_END 0xAA0109u

/* Statuses of the progressive ray tracer. */
#define KI_STATUS_PROGRESSIVE_UNAVAILABLE 0x60000010u /* no renderer to call; a debug path without an extension */
#define KI_STATUS_PROGRESSIVE_NO_TASK 0x60000020u     /* a farmed window found no task */

/* Driver capability bits the passes test (KI_CONTROL_DRIVER_CAPABILITY). */
#define KI_PROGRESSIVE_CAP_ARCHIVE 0x10u  /* receives finished images only */
#define KI_PROGRESSIVE_CAP_IMAGE 0x20u    /* draws into an image of its own */
#define KI_PROGRESSIVE_CAP_GAMMA 0x4000u  /* has a gamma worth keeping */

#ifdef __cplusplus
static_assert(KI_ID_MODULE(KI_EXECUTE_PROGRESSIVE) == KI_MODULE_PROGRESSIVE, "progressive renderer ids");
#endif

#endif
