/*
** Ids of the patch module (24, "kipatch"): its control, its call-back
** numbers, free lists, archive tags, the patch kinds and the flag bits of
** the generic patch record. Constants only; compiles alone as C. Stable
** numbers: archives, plug-ins and bytecode address them by value.
*/
#ifndef KI_PATCHES_IDS_H
#define KI_PATCHES_IDS_H

#include "ki/ids.h"

/* Control: the normal-discontinuity tolerance in degrees (KtDouble, 2.5). */
#define KI_CONTROL_PATCH_NORM_DISC_TOL 0x180001u

/* Call-back numbers (KiCallBackGet), get only. */
#define KI_CALL_BACK_PATCH_STANDARD_CUBIC_BASIS 0x180400u  /* KiGetStandardCubicBasis */
#define KI_CALL_BACK_PATCH_GET_BASES 0x180401u             /* KiPrimitiveGetBases */
#define KI_CALL_BACK_PATCH_SET_BASES 0x180402u             /* KiPrimitiveSetBases */
#define KI_CALL_BACK_PATCH_BSPLINE_TRIMMING 0x180403u      /* KiPrimitiveBSplineTrimming */
#define KI_CALL_BACK_PATCH_LINEAR_TRIMMING 0x180404u       /* KiPrimitiveLinearTrimming */
#define KI_CALL_BACK_PATCH_CREATE_BSPLINE 0x180405u        /* KiPrimitiveCreateBSplinePatch */
#define KI_CALL_BACK_PATCH_CREATE_BEZIER 0x180406u         /* KiPrimitiveCreateBezierPatch */
#define KI_CALL_BACK_PATCH_CREATE_BICUBIC_MESH 0x180407u   /* KiPrimitiveCreateBiCubicMesh */
#define KI_CALL_BACK_PATCH_CREATE_BICUBIC 0x180408u        /* KiPrimitiveCreateBiCubicPatch */
#define KI_CALL_BACK_PATCH_CREATE_BILINEAR_MESH 0x180409u  /* KiPrimitiveCreateBiLinearMesh */
#define KI_CALL_BACK_PATCH_CREATE_BILINEAR 0x18040Au       /* KiPrimitiveCreateBiLinearPatch */
#define KI_CALL_BACK_PATCH_FACE_EDGE_BSPLINE 0x18040Bu     /* KiFaceEdgeCreateBSpline */
#define KI_CALL_BACK_PATCH_FACE_EDGE_LINEAR 0x18040Cu      /* KiFaceEdgeCreateLinear */

/* Free lists. */
#define KI_FREE_LIST_PATCH_PIECEWISE_LINE 0x180001u
#define KI_FREE_LIST_PATCH_BSPLINE_CURVE2D 0x180002u
#define KI_FREE_LIST_PATCH_BILINEAR 0x180003u
#define KI_FREE_LIST_PATCH_BICUBIC 0x180004u
#define KI_FREE_LIST_PATCH_BSPLINE 0x180006u
#define KI_FREE_LIST_PATCH_MESH 0x180007u

/* Archive tags: the generic record "Patch", "BiCubicPatch", "BiLinearPatch" and "BSplinePatch". */
#define KI_KVA_TAG_PATCH 0x180001u
#define KI_KVA_TAG_BICUBIC_PATCH 0x180002u
#define KI_KVA_TAG_BILINEAR_PATCH 0x180004u
#define KI_KVA_TAG_BSPLINE_PATCH 0x180006u
#define KI_KVA_TAG_BSPLINE_CURVE2D 0x180005u
#define KI_KVA_TAG_PATCH_MESH 0x180007u
#define KI_KVA_TAG_PIECEWISE_LINE2D 0x180008u
#define KI_KVA_PATCH_VERSION 0x07040000u

/* Patch kinds (the type field; 0x10 marks a patch mesh of the kind in the low four bits). */
#define KI_PATCH_BILINEAR 1u
#define KI_PATCH_BICUBIC 2u
#define KI_PATCH_BEZIER 4u
#define KI_PATCH_BSPLINE 8u
#define KI_PATCH_MESH 0x10u

/* Basis type of a stored bicubic patch: 0-3 a standard cubic basis, else sixteen values follow. */
#define KI_PATCH_BASIS_USER 99u

/* Flag bits of the generic patch record. */
#define KI_PATCH_SHARED_MESH 0x01u
#define KI_PATCH_REVERSED 0x02u
#define KI_PATCH_PLANARITY 0x04u
#define KI_PATCH_PLANAR 0x08u
#define KI_PATCH_BOUNDABLE 0x10u
#define KI_PATCH_BOUNDED 0x20u
#define KI_PATCH_RATIONAL 0x40u
#define KI_PATCH_OWNS_BLOCK 0x80u /* with 0x01: the block at the first point pointer is owned */

/* Pole bits of a control mesh. */
#define KI_PATCH_POLE_FIRST_ROW 0x1u
#define KI_PATCH_POLE_LAST_COLUMN 0x2u
#define KI_PATCH_POLE_LAST_ROW 0x4u
#define KI_PATCH_POLE_FIRST_COLUMN 0x8u

#endif
