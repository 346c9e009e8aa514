/*
** Ids of the implicit-geometry module (19, "kiimp"): call-back numbers,
** free lists, archive tags and version, record types and flag bits.
** Constants only; compiles alone as C. Stable numbers: archives, plug-ins
** and bytecode address them by value.
*/
#ifndef KI_ANALYTIC_IDS_H
#define KI_ANALYTIC_IDS_H

#include "ki/ids.h"

/* Call-back numbers (KiCallBackGet), get only. */
#define KI_CALL_BACK_IMP_QUERY 0x130400u               /* KiPrimitiveQueryImplicitSurface */
#define KI_CALL_BACK_IMP_FACE_EDGE_ELLIPSE 0x130401u   /* KiFaceEdgeCreateEllipse */
#define KI_CALL_BACK_IMP_SECTION_PARABOLOID 0x130402u  /* KiPrimitiveSectionParaboloid */
#define KI_CALL_BACK_IMP_CREATE_PARABOLOID 0x130403u   /* KiPrimitiveCreateParaboloid */
#define KI_CALL_BACK_IMP_SECTION_DISK 0x130404u        /* KiPrimitiveSectionDisk */
#define KI_CALL_BACK_IMP_CREATE_DISK 0x130405u         /* KiPrimitiveCreateDisk */
#define KI_CALL_BACK_IMP_SECTION_TORUS 0x130406u       /* KiPrimitiveSectionTorus */
#define KI_CALL_BACK_IMP_CREATE_TORUS 0x130407u        /* KiPrimitiveCreateTorus */
#define KI_CALL_BACK_IMP_SECTION_CONE 0x130408u        /* KiPrimitiveSectionCone */
#define KI_CALL_BACK_IMP_CREATE_CONE 0x130409u         /* KiPrimitiveCreateCone */
#define KI_CALL_BACK_IMP_SECTION_CYLINDER 0x13040Au    /* KiPrimitiveSectionCylinder */
#define KI_CALL_BACK_IMP_CREATE_CYLINDER 0x13040Bu     /* KiPrimitiveCreateCylinder */
#define KI_CALL_BACK_IMP_SECTION_SPHERE 0x13040Cu      /* KiPrimitiveSectionSphere */
#define KI_CALL_BACK_IMP_CREATE_SPHERE 0x13040Du       /* KiPrimitiveCreateSphere */

/* Free lists of the records, one per class. */
#define KI_FREE_LIST_IMP_CYLINDER 0x130001u
#define KI_FREE_LIST_IMP_SPHERE 0x130002u
#define KI_FREE_LIST_IMP_CONE 0x130003u
#define KI_FREE_LIST_IMP_PARABOLOID 0x130004u
#define KI_FREE_LIST_IMP_TORUS 0x130005u
#define KI_FREE_LIST_IMP_DISK 0x130006u
#define KI_FREE_LIST_IMP_HELIX 0x130007u
#define KI_FREE_LIST_IMP_ELLIPSE 0x130008u

/* Archive tags: the common "ImplicitSurf" and the class elements. */
#define KI_KVA_TAG_IMP_SURF 0x130001u
#define KI_KVA_TAG_IMP_CONE 0x130002u
#define KI_KVA_TAG_IMP_CYLINDER 0x130003u
#define KI_KVA_TAG_IMP_DISK 0x130004u
#define KI_KVA_TAG_IMP_HELIX 0x130005u
#define KI_KVA_TAG_IMP_PARABOLOID 0x130006u
#define KI_KVA_TAG_IMP_SPHERE 0x130007u
#define KI_KVA_TAG_IMP_TORUS 0x130008u
#define KI_KVA_IMP_VERSION 0x07040000u

/* Record types (KiImpSurfType). */
#define KI_IMP_SURF_CYLINDER 1u
#define KI_IMP_SURF_SPHERE 2u
#define KI_IMP_SURF_CONE 3u
#define KI_IMP_SURF_TORUS 4u
#define KI_IMP_SURF_DISK 5u
#define KI_IMP_SURF_PARABOLOID 6u
#define KI_IMP_SURF_HELIX 102u
#define KI_IMP_CURVE_ELLIPSE 1u

/* Kinds of KiPrimitiveQueryImplicitSurface. */
#define KI_IMP_QUERY_ORIGIN 0
#define KI_IMP_QUERY_U_AXIS 1
#define KI_IMP_QUERY_V_AXIS 2
#define KI_IMP_QUERY_W_AXIS 3
#define KI_IMP_QUERY_BOTTOM 4
#define KI_IMP_QUERY_TOP 5
#define KI_IMP_QUERY_APEX 6
#define KI_IMP_QUERY_AXIS 7
#define KI_IMP_QUERY_MINOR 8
#define KI_IMP_QUERY_MAJOR 9
#define KI_IMP_QUERY_RADIUS 10
#define KI_IMP_QUERY_SEMI_ANGLE 11
#define KI_IMP_QUERY_TYPE 12

/* Record flags (KiImpSurfFlag). */
#define KI_IMP_SURF_REVERSED 0x1u     /* normals are negated */
#define KI_IMP_SURF_FLIPPED_AXIS 0x2u /* the stored w axis is the negation of the built one */

#endif
