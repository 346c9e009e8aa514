/*
** The polygons module (module 3, "kipoly"): one-call creators that turn
** flat arrays into polygon, mesh, poly-line and poly-line-set primitives.
**
** Property arguments are vertex property ids with one KtData each; the
** cell's pointer word addresses a packed array of one element per vertex,
** each element as large as KiPropertyEnquire reports for the id (pointer
** properties take sizeof(void *) bytes). A creator answers the new
** primitive, or null: bad arguments and empty results give null without a
** diagnostic, exhausted memory gives diagnostic KI_POLY_MSG_NO_MEMORY.
*/
#ifndef KI_POLY_H
#define KI_POLY_H

#include "ki/geometry.h"
#include "ki/poly_ids.h"

KI_BEGIN_DECLS

/* The module's entry. */
KI_API KtStatus KiEntryPolygons(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* One polygon of vertex_count corners, element k of each array for corner k;
   flagged triangulated when vertex_count is 3. */
KI_API KtPrim KiPrimitiveCreatePolygon(KtNat32 vertex_count, KtNat32 property_count, const KtNat32 *ids,
                                       const KtData *values) KI_NOEXCEPT;
/* One open line through vertex_count points; flagged open. */
KI_API KtPrim KiPrimitiveCreatePolyLine(KtNat32 vertex_count, KtNat32 property_count, const KtNat32 *ids,
                                        const KtData *values) KI_NOEXCEPT;
/* A mesh over vertices 0..largest index: loops per polygon (null: one each;
   the first loop the outline, the others holes), corners per loop, the
   corner indices of all loops back to back. */
KI_API KtPrim KiPrimitiveCreateMesh(KtNat32 polygon_count, const KtNat32 *loops, const KtNat32 *corners,
                                    const KtNat32 *indices, KtNat32 property_count, const KtNat32 *ids,
                                    const KtData *values) KI_NOEXCEPT;
/* A set of open lines over vertices 0..largest index; flagged open. */
KI_API KtPrim KiPrimitiveCreatePolyLineSet(KtNat32 line_count, const KtNat32 *corners, const KtNat32 *indices,
                                           KtNat32 property_count, const KtNat32 *ids,
                                           const KtData *values) KI_NOEXCEPT;

KI_END_DECLS

#endif
