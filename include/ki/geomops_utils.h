/*
** The polygon utilities of the geometric-operations module (module 22)
** that its operations share: the per-layout cache of the property offsets
** the hot loops read, the working layout a primitive gets before
** intersection, and the reduction of an input list to polygon and mesh
** primitives.
**
** The offsets cache is module-wide and unlocked (one operation at a time).
** A record keeps its address until the cache is reset (kv_go_prune_input
** resets it), so callers may hold it across further look-ups.
*/
#ifndef KI_GEOMOPS_UTILS_H
#define KI_GEOMOPS_UTILS_H

#include "ki/geometry.h"

KI_BEGIN_DECLS

/* The byte offsets (-1: absent) of the properties the operations read, in
   the records of one layout. */
typedef struct KtGeomOffsets {
  KtContents contents;
  KtInt32 bounds;        /* primitive 267 */
  KtInt32 edge_ring;     /* primitive 268 */
  KtInt32 poly_ring;     /* primitive 262 */
  KtInt32 vert_ring;     /* primitive 266 */
  KtInt32 poly_edge;     /* polygon 529 */
  KtInt32 poly_corners;  /* polygon 514 */
  KtInt32 poly_plane;    /* polygon 518 */
  KtInt32 poly_area;     /* polygon 521 */
  KtInt32 poly_flags;    /* polygon 523 */
  KtInt32 poly_next;     /* polygon 516 */
  KtInt32 poly_loops;    /* polygon 531, d0_data */
  KtInt32 edge_next;     /* edge 769 */
  KtInt32 edge_flags;    /* edge 770 */
  KtInt32 edge_vrefs;    /* edge 771 */
  KtInt32 edge_polys;    /* edge 772 */
  KtInt32 edge_wings;    /* edge 775 */
  KtInt32 vert_position; /* vertex 1025 */
  KtInt32 vert_next;     /* vertex 1026 */
  KtInt32 vert_covert;   /* vertex 1029 */
} KtGeomOffsets;

/* The record of the primitive's layout, made on first use; null for a null primitive or without memory. */
KI_API KtGeomOffsets *kv_go_get_offsets(KtPrim primitive) KI_NOEXCEPT;
/* Kind 3 and the working layout (missing properties added), every polygon's loops cleared,
   edges and bounds evaluated again when the layout widened. */
KI_API KtStatus kv_go_init_contents(KtPrim primitive) KI_NOEXCEPT;
/* A bounds property (267), evaluated, when the layout lacks one. */
KI_API KtStatus kv_go_init_bounds_contents(KtPrim primitive) KI_NOEXCEPT;
/* *out := a new circular reference list of the list's polygon and mesh primitives, groups'
   members depth first (null when none); resets the offsets cache. 16 for a null list. */
KI_API KtStatus kv_go_prune_input(KtPrimRef list, KtPrimRef *out) KI_NOEXCEPT;

/* A transformed primitive's vertex positions, polygon planes and bounds carried through its
   transform (inverse 0) or back (inverse 1), all or none: a failing transform leaves it as it
   was. 0 for a primitive without KI_PRIM_FLAG_TRANSFORMED; KI_STATUS_ERROR_BAD_ARGUMENT for a
   transformed one while the transform module's calls are missing. */
KI_API KtStatus kv_go_transform_primitive(KtPrim primitive, KtNat32 inverse) KI_NOEXCEPT;

KI_END_DECLS

#endif
