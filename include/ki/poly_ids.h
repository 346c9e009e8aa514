/*
** Ids owned by the polygons module (module 3, "kipoly"): its controls,
** call-back numbers, free list and diagnostics. Constants only; compiles
** alone as C. Stable numbers: plug-ins and bytecode address them by value.
*/
#ifndef KI_POLY_IDS_H
#define KI_POLY_IDS_H

#include "ki/ids.h"

/* Controls (KiControlGet/KiControlSet). */
#define KI_CONTROL_POLY_TOLERANCE 0x30001u /* KtFloat: relative tolerance of coincident corners, 1.0e-8 */
#define KI_CONTROL_POLY_CHECKS 0x30002u    /* KtBitfield: builder checks, 0 */
#define KI_CONTROL_POLY_OPTIONS 0x30003u   /* KtBitfield: builder options, 1 */

/* Call-back numbers (KiCallBackGet); each answers the function of that name. */
#define KI_CALL_BACK_POLY_ADD_VERTEX_DATA 0x30400u
#define KI_CALL_BACK_POLY_ADD_VERTEX_REF 0x30401u
#define KI_CALL_BACK_POLY_ADD_NEW_VERTEX 0x30402u
#define KI_CALL_BACK_POLY_END_LOOP 0x30403u
#define KI_CALL_BACK_POLY_BEGIN_LOOP 0x30404u
#define KI_CALL_BACK_POLY_END_ADD_VERTICES 0x30405u
#define KI_CALL_BACK_POLY_BEGIN_ADD_VERTICES 0x30406u
#define KI_CALL_BACK_POLY_END_POLYGON 0x30407u
#define KI_CALL_BACK_POLY_BEGIN_POLYGON 0x30408u
#define KI_CALL_BACK_POLY_SET_PROPERTIES 0x30409u
#define KI_CALL_BACK_POLY_END_POLYGONAL 0x3040Au
#define KI_CALL_BACK_POLY_BEGIN_POLYGONAL 0x3040Bu
#define KI_CALL_BACK_POLY_CREATE_POLY_LINE_SET 0x3040Cu
#define KI_CALL_BACK_POLY_CREATE_POLY_LINE 0x3040Du
#define KI_CALL_BACK_POLY_CREATE_MESH 0x3040Eu
#define KI_CALL_BACK_POLY_CREATE_POLYGON 0x3040Fu

/* Free lists. */
#define KI_FREE_LIST_POLY_LOOPS 0x30001u /* KtPolyLoop records */

/* Diagnostics of module 3. */
#define KI_POLY_MSG_NO_MEMORY 104        /* one string: the public function */
#define KI_POLY_MSG_LOOP_AXES_DIFFER 964 /* loops of one polygon project onto different planes */

#endif
