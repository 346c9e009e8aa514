/*
** Intersection in the geometric-operations module: primitives cut along
** the lines where their polygons pass through each other, so that they
** meet along shared edges afterwards; and the edge loops the cutting
** works on, exported for the engine's own tools and tests.
**
** While a primitive has loops, each polygon's boundary and holes are
** rings of edge uses (polygon property 531 names its first loop) and its
** corner rings are stale; destroying the loops re-forms the polygons.
*/
#ifndef KI_GEOMOPS_INTERSECT_H
#define KI_GEOMOPS_INTERSECT_H

#include "ki/geometry.h"

KI_BEGIN_DECLS

/* KiLoopKind. */
#define KI_LOOP_BOUNDARY 0u
#define KI_LOOP_ISLAND 1u       /* counter-clockwise, of interior edges only */
#define KI_LOOP_HOLE 2u
#define KI_LOOP_UNCLASSIFIED 3u

/* Bits of a use's flags. */
#define KI_EDGE_USE_FORWARD 0x1u   /* from the edge's start vertex to its end vertex */
#define KI_EDGE_USE_BACKWARD 0x2u
#define KI_EDGE_USE_DOUBLED 0x4u   /* the edge occurs elsewhere in the loop too */

/* One edge taken in one direction inside a loop. */
typedef struct KtEdgeUse {
  KtNat8 flags;
  KtEdge edge;
  struct KtEdgeUse *next; /* the uses form a ring */
} KtEdgeUse;

/* One loop of a polygon. */
typedef struct KtEdgeLoop {
  KtNat8 kind;            /* KI_LOOP_...; bits 0x10, 0x20, 0x40 are temporary marks */
  KtEdgeUse *uses;        /* the last use (its next is the first); null for a wiped loop */
  struct KtEdgeLoop *next; /* the loops of a polygon form a ring */
} KtEdgeLoop;

/* Intersects every primitive of the first list with every primitive of the second. */
KI_API KtStatus KiPrimitiveReferenceIntersect(KtPrimRef first, KtPrimRef second) KI_NOEXCEPT;
/* The loops of every polygon of a polygon or mesh primitive in the module's working layout. */
KI_API KtStatus kv_go_prim_create_loops(KtPrim primitive) KI_NOEXCEPT;
/* The polygons re-formed from their loops (holes bridged), the loops freed. */
KI_API KtStatus kv_go_prim_destroy_loops(KtPrim primitive) KI_NOEXCEPT;

KI_END_DECLS

#endif
