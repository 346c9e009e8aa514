/*
** Ids owned by the geometry-selection module (module 16, "kiselect"): its
** call-back numbers (get only), its free list, the kinds of the
** intersection data operations and the pick-region modes. Constants only;
** compiles alone as C. Stable numbers: plug-ins and bytecode address them
** by value.
*/
#ifndef KI_SELECT_IDS_H
#define KI_SELECT_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet); each answers the function of that name. */
#define KI_CALL_BACK_SELECT_INTERSECTION_PROCESS 0x100400u
#define KI_CALL_BACK_SELECT_INTERSECTION_PICK_RAY 0x100401u
#define KI_CALL_BACK_SELECT_INTERSECTION_SET_DATA 0x100402u
#define KI_CALL_BACK_SELECT_INTERSECTION_GET_DATA 0x100403u
#define KI_CALL_BACK_SELECT_INTERSECTION_DESTROY 0x100404u
#define KI_CALL_BACK_SELECT_INTERSECTION_CREATE 0x100405u
#define KI_CALL_BACK_SELECT_REFERENCE_REMOVE 0x100406u
#define KI_CALL_BACK_SELECT_REFERENCE_DESTROY 0x100407u
#define KI_CALL_BACK_SELECT_REFERENCE_CREATE 0x100408u
#define KI_CALL_BACK_SELECT_REFERENCE_APPEND 0x100409u
#define KI_CALL_BACK_SELECT_PRIMITIVE_PICK 0x10040Au

/* The free list of intersection records. */
#define KI_FREE_LIST_SELECT_INTERSECTION 0x100002u

/* Kinds of KiIntersectionGetData / KiIntersectionSetData. */
#define KI_INTERSECTION_PRIMITIVE 0u     /* generic pointer (11): the primitive */
#define KI_INTERSECTION_POINT_DOUBLE 1u  /* KtDoublePoint (42): the point */
#define KI_INTERSECTION_USER_DATA 2u     /* the stored cell, whole */
#define KI_INTERSECTION_NORMAL 3u        /* KtVector (8): the normal */
#define KI_INTERSECTION_POINT 4u         /* KtPoint (9): the point, as floats */
#define KI_INTERSECTION_DISTANCE 5u      /* KtFloat (3): the distance, as a float */
#define KI_INTERSECTION_NORMAL_DOUBLE 6u /* KtDoubleVector (43): the normal, as doubles */
#define KI_INTERSECTION_KIND_LAST 6u

/* Mode bits of KvPrimitivePickInRegion. */
#define KI_PICK_REGION_BOUNDS_ONLY 0x1u /* decide by bounding boxes alone */
#define KI_PICK_REGION_PARTLY 0x2u      /* a primitive partly in the region counts */

/* The global status word's bit that stops a pick (other threads set it). */
#define KI_SELECT_INTERRUPTED 0x40u

/* Probes of the light arriving at a point (bits of the pick flags). */
#define KI_SELECT_PROBE_DIRECT 0x80000u        /* direct lighting from the current lights */
#define KI_SELECT_PROBE_FINAL_GATHER 0x100000u /* final gather of the radiosity solution */

/* The farthest ray parameter a pick reports. */
#define KI_SELECT_FAR 1e20

#endif
