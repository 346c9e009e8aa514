/*
** Ids owned by the NPR module (module 96, "kinpr"): its controls,
** call-backs, executes and free lists. Constants only; compiles alone as
** C. Stable numbers: plug-ins, bytecode and the sketch styles address them
** by value.
*/
#ifndef KI_NPR_IDS_H
#define KI_NPR_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_NPR_EDGE_LIST 0x600001u          /* generic pointer: the current edge reference list */
#define KI_CONTROL_NPR_STROKE_DEPTH 0x600002u       /* KtBoolean: strokes at their edge's depth, true */
#define KI_CONTROL_NPR_CONTINUOUS 0x600003u         /* KtBoolean: continuous hidden line, true */
#define KI_CONTROL_NPR_MATERIAL 0x600004u           /* generic pointer: the edge material */
#define KI_CONTROL_NPR_NEAR_Z 0x600005u             /* KtFloat 0.0 */
#define KI_CONTROL_NPR_NEAR_SIZE 0x600006u          /* KtFloat 0.002: near half-width, image units */
#define KI_CONTROL_NPR_FAR_Z 0x600007u              /* KtFloat 0.0 */
#define KI_CONTROL_NPR_FAR_SIZE 0x600008u           /* KtFloat 0.002 */
#define KI_CONTROL_NPR_SILHOUETTE_MUL 0x600009u     /* KtFloat 1.0 */
#define KI_CONTROL_NPR_SKETCHY 0x60000Au            /* KtBoolean false */
#define KI_CONTROL_NPR_SKETCHY_THIN 0x60000Bu       /* KtFloat 1.0 */
#define KI_CONTROL_NPR_WOBBLE 0x60000Cu             /* KtBoolean false */
#define KI_CONTROL_NPR_WOBBLE_INTERVAL 0x60000Du    /* KtFloat 1.0 */
#define KI_CONTROL_NPR_NOISE1_AMPLITUDE 0x60000Eu   /* KtFloat 1.0 */
#define KI_CONTROL_NPR_NOISE2_AMPLITUDE 0x60000Fu   /* KtFloat 1.0 */
#define KI_CONTROL_NPR_NOISE1_SCALE 0x600010u       /* KtFloat 10.0 */
#define KI_CONTROL_NPR_NOISE2_SCALE 0x600011u       /* KtFloat 10.0 */
#define KI_CONTROL_NPR_WOBBLE_RANDOM 0x600012u      /* KtFloat 0.0 */
#define KI_CONTROL_NPR_WOBBLE_OBJECT 0x600013u      /* KtBoolean false: wobble in object coordinates */
#define KI_CONTROL_NPR_SILHOUETTE_TOLERANCE 0x600014u /* KtFloat 0.0, world distance */
#define KI_CONTROL_NPR_NOISE_OFFSET 0x600015u       /* KtFloat 0.0 */
#define KI_CONTROL_NPR_HELD_BOOLEAN 0x600016u       /* KtBoolean false, held only */
#define KI_CONTROL_NPR_REMOVE_FALSE 0x600017u       /* KtBoolean false: remove false silhouettes */
#define KI_CONTROL_NPR_HELD_BITS 0x600018u          /* KtBitfield 4, held only */
#define KI_CONTROL_NPR_MIN_WIDTH 0x600019u          /* KtDouble 1.0: least stroke width, pixels */

/* Executes (KiExecute). */
#define KI_EXECUTE_NPR_COLLECT 0x600001u
#define KI_EXECUTE_NPR_PROCESS 0x600002u
#define KI_EXECUTE_NPR_RENDER 0x600003u
#define KI_EXECUTE_NPR_FULL 0x600004u     /* collect, process and render with the A-buffer "Full" */
#define KI_EXECUTE_NPR_PREVIEW 0x600005u  /* the same with "Preview" */

/* Call-backs (KiCallBackGet, get only), one a function. */
#define KI_CALL_BACK_NPR_BACKGROUND_SAMPLE 0x600400u /* KiNPRBackgroundSample */
#define KI_CALL_BACK_NPR_BACKGROUND_DESTROY 0x600401u /* KiNPRBackgroundDestroy */
#define KI_CALL_BACK_NPR_BACKGROUND_CREATE 0x600402u /* KiNPRBackgroundCreate */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_GROUP 0x600403u /* KiPrimitiveSetNPREdgeGroup */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_GROUP 0x600404u /* KiPrimitiveGetNPREdgeGroup */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_WOBBLE_USE_OBJ_COORS 0x600405u /* KiPrimitiveSetNPRWobbleUseObjCoors */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_WOBBLE_USE_OBJ_COORS 0x600406u /* KiPrimitiveGetNPRWobbleUseObjCoors */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_WOBBLE_NOISE2 0x600407u /* KiPrimitiveSetNPRWobbleNoise2 */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_WOBBLE_NOISE2 0x600408u /* KiPrimitiveGetNPRWobbleNoise2 */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_WOBBLE_NOISE1 0x600409u /* KiPrimitiveSetNPRWobbleNoise1 */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_WOBBLE_NOISE1 0x60040Au /* KiPrimitiveGetNPRWobbleNoise1 */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_WOBBLE_INTERVAL 0x60040Bu /* KiPrimitiveSetNPRWobbleInterval */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_WOBBLE_INTERVAL 0x60040Cu /* KiPrimitiveGetNPRWobbleInterval */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_WOBBLE_RANDOM 0x60040Du /* KiPrimitiveSetNPRWobbleRandom */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_WOBBLE_RANDOM 0x60040Eu /* KiPrimitiveGetNPRWobbleRandom */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_WOBBLE_ENABLED 0x60040Fu /* KiPrimitiveSetNPRWobbleEnabled */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_WOBBLE_ENABLED 0x600410u /* KiPrimitiveGetNPRWobbleEnabled */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_ENABLED 0x600411u /* KiPrimitiveSetNPREdgeEnabled */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_ENABLED 0x600412u /* KiPrimitiveGetNPREdgeEnabled */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_SKETCHY_THIN_MUL 0x600413u /* KiPrimitiveSetNPREdgeSketchyThinMul */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_SKETCHY_THIN_MUL 0x600414u /* KiPrimitiveGetNPREdgeSketchyThinMul */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_SKETCHY_FLAG 0x600415u /* KiPrimitiveSetNPREdgeSketchyFlag */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_SKETCHY_FLAG 0x600416u /* KiPrimitiveGetNPREdgeSketchyFlag */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_SILHOUETTE_MUL 0x600417u /* KiPrimitiveSetNPREdgeSilhouetteMul */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_SILHOUETTE_MUL 0x600418u /* KiPrimitiveGetNPREdgeSilhouetteMul */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_FAR_Z_SIZE 0x600419u /* KiPrimitiveSetNPREdgeFarZSize */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_FAR_Z_SIZE 0x60041Au /* KiPrimitiveGetNPREdgeFarZSize */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_FAR_Z 0x60041Bu /* KiPrimitiveSetNPREdgeFarZ */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_FAR_Z 0x60041Cu /* KiPrimitiveGetNPREdgeFarZ */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_NEAR_Z_SIZE 0x60041Du /* KiPrimitiveSetNPREdgeNearZSize */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_NEAR_Z_SIZE 0x60041Eu /* KiPrimitiveGetNPREdgeNearZSize */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_NEAR_Z 0x60041Fu /* KiPrimitiveSetNPREdgeNearZ */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_NEAR_Z 0x600420u /* KiPrimitiveGetNPREdgeNearZ */
#define KI_CALL_BACK_NPR_PRIMITIVE_SET_EDGE_MATERIAL 0x600421u /* KiPrimitiveSetNPREdgeMaterial */
#define KI_CALL_BACK_NPR_PRIMITIVE_GET_EDGE_MATERIAL 0x600422u /* KiPrimitiveGetNPREdgeMaterial */
#define KI_CALL_BACK_NPR_RESET_HINT_POINTS 0x600423u /* KiNPRResetHintPoints */
#define KI_CALL_BACK_NPR_ADD_HINT_POINT 0x600424u /* KiNPRAddHintPoint */
#define KI_CALL_BACK_NPR_EDGE_REFERENCE_DEBUG 0x600425u /* KiNPREdgeReferenceDebug */
#define KI_CALL_BACK_NPR_EDGE_REFERENCE_REMOVE 0x600426u /* KiNPREdgeReferenceRemove */
#define KI_CALL_BACK_NPR_EDGE_REFERENCE_APPEND 0x600427u /* KiNPREdgeReferenceAppend */
#define KI_CALL_BACK_NPR_EDGE_REFERENCE_DESTROY 0x600428u /* KiNPREdgeReferenceDestroy */
#define KI_CALL_BACK_NPR_EDGE_REFERENCE_COPY 0x600429u /* KiNPREdgeReferenceCopy */
#define KI_CALL_BACK_NPR_EDGE_REFERENCE_CREATE 0x60042Au /* KiNPREdgeReferenceCreate */
#define KI_CALL_BACK_NPR_EDGE_DEBUG 0x60042Bu /* KiNPREdgeDebug */
#define KI_CALL_BACK_NPR_EDGE_COPY 0x60042Cu /* KiNPREdgeCopy */
#define KI_CALL_BACK_NPR_EDGE_DESTROY 0x60042Du /* KiNPREdgeDestroy */
#define KI_CALL_BACK_NPR_EDGE_CREATE_FROM_POINTS 0x60042Eu /* KiNPREdgeCreateFromPoints */
#define KI_CALL_BACK_NPR_EDGE_CREATE_FROM_VERTS 0x60042Fu /* KiNPREdgeCreateFromVerts */
#define KI_CALL_BACK_NPR_EDGE_CREATE_FROM_H_POINTS 0x600430u /* KiNPREdgeCreateFromHPoints */

/* The module's build time stamp (seconds since 1970). */
#define KI_NPR_BUILD_TIME 0x4F26DC3Au

/* Free lists. */
#define KI_FREE_LIST_NPR_PRIM_DATA 0x600001u
#define KI_FREE_LIST_NPR_EDGES 0x600002u

/* Edge flags the hidden-line renderer reports. */
#define KI_NPR_EDGE_SILHOUETTE 0x4u

/* Per-primitive switches. */
#define KI_NPR_EDGES_ENABLED 0x1u
#define KI_NPR_SKETCHY 0x2u
#define KI_NPR_WOBBLE 0x4u
#define KI_NPR_WOBBLE_OBJECT 0x8u

#define KI_NPR_MAX_HINT_POINTS 64

#ifdef __cplusplus
static_assert(KI_CONTROL_NPR_MIN_WIDTH == KI_ID(KI_MODULE_NPR, 0x19), "npr controls");
static_assert(KI_CALL_BACK_NPR_EDGE_CREATE_FROM_H_POINTS == KI_ID(KI_MODULE_NPR, 0x430), "npr call-backs");
#endif

#endif
