/*
** The geometric-operations module (module 22, "kigeops"): meshing
** refinements and meshing call-back sets, the records of segment loops,
** and the triangle strips and fans of a mesh.
**
** Refinements and call-back sets are reference counted: the creator holds
** one reference (given back by ...Destroy), every primitive that holds a
** refinement in property 323 and every refinement that holds a set holds
** one more. A record is freed when its last reference goes.
**
** A triangle mesh (property 314) is shared by the copies of its primitive:
** each holds a reference, and converting a primitive again replaces only
** its own.
*/
#ifndef KI_GEOMOPS_H
#define KI_GEOMOPS_H

#include "ki/geometry.h"
#include "ki/geomops_ids.h"

KI_BEGIN_DECLS

/* ---- segment loops: two-dimensional point loops ---- */

typedef struct _KtSegment {
  KtDouble x, y;
  void *user;                /* the caller's pointer (a vertex when triangulating) */
  struct _KtSegment *next;   /* the next point of the loop */
} KtSegment;

#define KI_SEGMENT_LOOP_CLOSED 0x1u    /* the last segment links back to the first */
#define KI_SEGMENT_LOOP_SHARED 0x800u  /* destroying the loop leaves its segments */

typedef struct _KtSegmentLoop {
  KtNat32 flags;
  KtSegment *first;
  KtSegment *last;
  void *user;
} KtSegmentLoop;

/* ---- meshing refinements ---- */

/* Criteria of a refinement (KI_MESHING_CRITERION_...). */
typedef KtNat32 KiMeshingCriterion;
#define KI_MESHING_CRITERION_POLYGON_COUNT 0u   /* KtNat32: target count of method 1 */
#define KI_MESHING_CRITERION_EDGE_LENGTH 1u     /* KtDouble > 1e-6: maximum edge length */
#define KI_MESHING_CRITERION_PRESPLIT 2u        /* KtBoolean: split long edges first */
#define KI_MESHING_CRITERION_EDGE_SWAP 3u       /* KtEnum: KI_EDGE_SWAP_... */
#define KI_MESHING_CRITERION_CALL_BACKS 4u      /* KtGenericPtr: a KtMeshingCallBacks or null */
#define KI_MESHING_CRITERION_METHOD 5u          /* KtEnum: 0 none, 1 to the count, 2 to the length */
#define KI_MESHING_CRITERION_RENUMBER 6u        /* KtBoolean: a kept mesh numbers its triangles anew */
#define KI_MESHING_CRITERION_ORIENT 7u          /* KtEnum 0-2: 1 orients polygons by their vertex normals */
#define KI_MESHING_CRITERION_COUNT 8u

#define KI_EDGE_SWAP_NONE 0u
#define KI_EDGE_SWAP_ALL 1u
#define KI_EDGE_SWAP_NEW 2u

/* Flag bits of a refinement: bit n says criterion n is set. */
#define KI_MESHING_REFINEMENT_PRESPLIT 0x10000u  /* the value of criterion 2 */
#define KI_MESHING_REFINEMENT_RENUMBER 0x20000u  /* the value of criterion 6 */
#define KI_MESHING_DESTROYED 0x80000000u         /* the owner destroyed it (refinements and sets) */

typedef struct _KtMeshingCallBacks KtMeshingCallBacks;

typedef struct _KtMeshingRefinement {
  KtNat32 flags;
  KtInt32 references;
  KtNat32 polygon_count;         /* criterion 0 */
  KtDouble edge_length;          /* criterion 1 */
  KtNat32 edge_swap;             /* criterion 3 */
  KtNat32 orient;                /* criterion 7 */
  KtMeshingCallBacks *call_backs; /* criterion 4, a counted reference */
  KtNat32 method;                /* criterion 5 */
} KtMeshingRefinement;

/* The four calls through which triangulation changes a primitive. */
typedef KtPoly (*KtMeshingInsertBridgeFunc)(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b);
typedef KtVert (*KtMeshingEdgeSplitFunc)(KtPrim primitive, KtPoly polygon, KtVref vref, KtPoly other,
                                         KtVref other_vref, KtDouble t);
typedef KtStatus (*KtMeshingEdgeSwapFunc)(KtPrim primitive, KtPoly polygon1, KtVref vref1, KtPoly polygon2,
                                          KtVref vref2);
typedef KtStatus (*KtMeshingTriPropertiesFunc)(KtPrim primitive, KtPoly polygon);

/* Flag bits of a set: 0x1 << (id - KI_MESHING_CALL_INSERT_BRIDGE) says that call was set. */
struct _KtMeshingCallBacks {
  KtNat32 flags;
  KtInt32 references;
  KtMeshingInsertBridgeFunc insert_bridge;   /* KI_MESHING_CALL_INSERT_BRIDGE */
  KtMeshingEdgeSplitFunc edge_split;         /* KI_MESHING_CALL_EDGE_SPLIT */
  KtMeshingEdgeSwapFunc edge_swap;           /* KI_MESHING_CALL_EDGE_SWAP */
  KtMeshingTriPropertiesFunc tri_properties; /* KI_MESHING_CALL_TRI_PROPERTIES */
};

/* A new refinement with the defaults; null before initialise or without memory. */
KI_API KtMeshingRefinement *KiMeshingRefinementCreate(void) KI_NOEXCEPT;
/* A copy with its own reference of the call-back set; null for null. */
KI_API KtMeshingRefinement *KiMeshingRefinementCopy(KtMeshingRefinement *refinement) KI_NOEXCEPT;
/* Gives back the creator's reference; KI_STATUS_ERROR_BAD_ARGUMENT for null or twice. */
KI_API KtStatus KiMeshingRefinementDestroy(KtMeshingRefinement *refinement) KI_NOEXCEPT;
/* Sets a criterion from a cell of its type (see KI_MESHING_CRITERION_...). */
KI_API KtStatus KiMeshingRefinementSetCriterion(KtMeshingRefinement *refinement, KiMeshingCriterion criterion,
                                                KtData *value) KI_NOEXCEPT;
/* Clears a criterion's set bit; its value stays. */
KI_API KtStatus KiMeshingRefinementUnSetCriterion(KtMeshingRefinement *refinement,
                                                  KiMeshingCriterion criterion) KI_NOEXCEPT;
/* The stored value of a criterion, set or not. */
KI_API KtStatus KiMeshingRefinementGetCriterion(KtMeshingRefinement *refinement, KiMeshingCriterion criterion,
                                                KtData *out) KI_NOEXCEPT;
/* 1 set, 2 not set, 0 for null or an unknown criterion. */
KI_API KtInt32 KiMeshingRefinementCriterionState(KtMeshingRefinement *refinement,
                                                 KiMeshingCriterion criterion) KI_NOEXCEPT;
/* Debug diagnostic 1027 describing the refinement. */
KI_API KtStatus KiMeshingRefinementDebug(KtMeshingRefinement *refinement) KI_NOEXCEPT;
/* Attaches a refinement (null detaches) to a polygon or mesh, or to every member of a group. */
KI_API KtStatus KiPrimitiveSetMeshingRefinement(KtPrim primitive, KtMeshingRefinement *refinement) KI_NOEXCEPT;
/* The refinement a primitive holds, or null. */
KI_API KtMeshingRefinement *KiPrimitiveGetMeshingRefinement(KtPrim primitive) KI_NOEXCEPT;

/* ---- meshing call-back sets ---- */

/* A copy of the default set; null before initialise. */
KI_API KtMeshingCallBacks *KiMeshingCallBacksCreate(void) KI_NOEXCEPT;
/* A copy with one reference; null for null. */
KI_API KtMeshingCallBacks *KiMeshingCallBacksCopy(KtMeshingCallBacks *set) KI_NOEXCEPT;
/* Gives back the creator's reference; KI_STATUS_ERROR_BAD_ARGUMENT for null or twice. */
KI_API KtStatus KiMeshingCallBacksDestroy(KtMeshingCallBacks *set) KI_NOEXCEPT;
/* Stores the call of id (KI_MESHING_CALL_...); null allowed. */
KI_API KtStatus KiMeshingCallBacksSetCall(KtMeshingCallBacks *set, KtNat32 id, KtFunc function) KI_NOEXCEPT;
/* The stored call of id. */
KI_API KtStatus KiMeshingCallBacksGetCall(KtMeshingCallBacks *set, KtNat32 id, KtFunc *out) KI_NOEXCEPT;
/* 1 set, 2 not set, 0 for a null set or another id. */
KI_API KtInt32 KiMeshingCallBacksCallState(KtMeshingCallBacks *set, KtNat32 id) KI_NOEXCEPT;
/* Debug diagnostic 1067 describing the set. */
KI_API KtStatus KiMeshingCallBacksDebug(KtMeshingCallBacks *set) KI_NOEXCEPT;

/* The default calls. */
/* Cuts polygon along the chord a-b; the new polygon, or null. */
KI_API KtPoly KiMeshingInsertBridge(KtPrim primitive, KtPoly polygon, KtVref a, KtVref b) KI_NOEXCEPT;
/* A new vertex at fraction t of the edge leaving vref; null on failure. */
KI_API KtVert KiMeshingEdgeSplit(KtPrim primitive, KtPoly polygon, KtVref vref, KtPoly other, KtVref other_vref,
                                 KtDouble t) KI_NOEXCEPT;
/* Flips the diagonal shared by two triangles. */
KI_API KtStatus KiMeshingEdgeSwap(KtPrim primitive, KtPoly polygon1, KtVref vref1, KtPoly polygon2,
                                  KtVref vref2) KI_NOEXCEPT;
/* Re-evaluates every property of a new triangle. */
KI_API KtStatus KiMeshingTriProperties(KtPrim primitive, KtPoly polygon) KI_NOEXCEPT;

/* ---- triangle strips and fans ---- */

#define KI_TRI_STRIP 0x1u            /* the strip's vertices i, i+1, i+2 form triangle i */
#define KI_TRI_FAN 0x2u              /* the first vertex is the centre */
#define KI_TRI_STRIP_DIRECTION 0x10u /* the first triangle winds against the polygons */

typedef struct _KtTriStrip {
  KtVref vertices;                /* a ring, in strip order */
  struct _KtTriStrip *next;
  KtNat32 flags;
} KtTriStrip;

typedef struct _KtTriMesh {
  KtTriStrip *first;
  KtNat32 references;
} KtTriMesh;

/* Covers a mesh's triangles with strips or fans (control 0x16000E) in property 314. */
KI_API KtStatus KiPrimitiveTriMesh(KtPrim primitive) KI_NOEXCEPT;
/* The first strip, null for null. */
KI_API KtTriStrip *KiTriMeshGetTriStrip(KtTriMesh *mesh) KI_NOEXCEPT;
/* The next strip, null for null. */
KI_API KtTriStrip *KiTriStripGetNext(KtTriStrip *strip) KI_NOEXCEPT;
/* The strip's vertex-reference ring, null for null. */
KI_API KtVref KiTriStripGetFirstVertex(KtTriStrip *strip) KI_NOEXCEPT;
/* The flags masked with KI_TRI_STRIP_DIRECTION, 0 for null. */
KI_API KtNat32 KiTriStripGetPolygonDirection(KtTriStrip *strip) KI_NOEXCEPT;
/* The flags, 0 for null. */
KI_API KtNat32 KiTriStripGetFlags(KtTriStrip *strip) KI_NOEXCEPT;

/* Module entry of the geometric operations. */
KI_API KtStatus KiEntryGeometryOperators(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- orientation ---- */

/* Turns the primitive inside out: a surface primitive (kind 12) toggles its Reversed flag
   (0x400 of property 279; 2 without it); polygons (kinds 1-4) reverse their corners, planes,
   edges and vertex normals. KI_STATUS_ERROR_NOT_SUPPORTED for another kind. */
KI_API KtStatus KiPrimitiveReverse(KtPrim primitive) KI_NOEXCEPT;
/* Reverses every primitive of the list; 0x40000000 when a null link ended it (failures warned). */
KI_API KtStatus KiPrimitiveReferenceReverse(KtPrimRef list) KI_NOEXCEPT;
/* The parts of a mesh (kind 3 or 4), each facing one way and flagged CONSISTENT: the primitive
   itself keeps the first polygon's part, each further part is a new primitive; null on failure. */
KI_API KtPrimRef KiPrimitiveConsistentParts(KtPrim primitive) KI_NOEXCEPT;
/* The parts of every primitive of the list, or null when none were made. */
KI_API KtPrimRef KiPrimitiveReferenceConsistentParts(KtPrimRef list) KI_NOEXCEPT;
/* Makes a one-part mesh consistent, facing as polygon did (keep 1) or the other way (keep 0). */
KI_API KtStatus KiPrimitiveConsistentPolygon(KtPrim primitive, KtPoly polygon, KtInt32 keep) KI_NOEXCEPT;

/* ---- simplification ---- */

/* The mesh (kind 3) with coplanar neighbours merged, loose interior edges removed and the
   vertices inside straight runs of feature edges removed: itself, or with copy a simplified
   copy; null on failure (diagnostics 1138-1141; with copy the input is untouched). */
KI_API KtPrim KiPrimitiveSimplifyMesh(KtPrim primitive, KtNat32 copy) KI_NOEXCEPT;
/* One reference per simplified primitive of the list; null when none (1142-1144). */
KI_API KtPrimRef KiPrimitiveReferenceSimplifyMesh(KtPrimRef list, KtNat32 copy) KI_NOEXCEPT;

/* ---- duplicate sides ---- */

/* A two-sided polygon or mesh primitive (kinds 1-4) becomes a one-sided mesh holding each
   polygon and a reversed copy over copies of its vertices (normals negated); other kinds are
   left alone. A primitive that is not two-sided is duplicated too, with warning 1323. 0 for
   null; a failure leaves the primitive as it was. */
KI_API KtStatus KiPrimitiveDuplicateSides(KtPrim primitive) KI_NOEXCEPT;
/* Duplicates the sides of the list's two-sided primitives (all of them when all is non-zero),
   from the head; the OR of the statuses, 0 for a null list. */
KI_API KtStatus KiPrimitiveReferenceDuplicateSides(KtPrimRef list, KtNat32 all) KI_NOEXCEPT;

/* ---- polygon utilities ---- */

/* The polygon's area along its plane normal (else its Newell normal), in single precision; -1 when its corners cannot be read. */
KI_API KtFloat KiPolygonEvaluateArea(KtPrim primitive, KtPoly polygon) KI_NOEXCEPT;

KI_END_DECLS

#endif
