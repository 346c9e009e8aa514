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

/* ---- the polygonal builder: one primitive from a stream of calls ----
   One builder per process, used by one thread at a time. After a failed
   call every later call fails fast (KI_SEVERITY_ERROR | KI_STATUS_FAIL)
   until KiPrimitiveEndPolygonal; a call out of its sequence answers
   KI_SEVERITY_WARNING and changes nothing. Keys are the caller's non-null
   pointer-sized values naming vertices. */

/* Starts a primitive: mode 0 mesh with holes, 1 one polygon, 2 triangle
   strip, 3 quad strip, 4 independent triangles. Discards any unfinished one. */
KI_API KtStatus KiPrimitiveBeginPolygonal(KtNat32 mode) KI_NOEXCEPT;
/* Vertex property ids (count of at least 1) that vertices will carry; before any vertex. */
KI_API KtStatus KiPolygonalSetProperties(KtInt32 count, const KtNat32 *ids) KI_NOEXCEPT;
/* Vertices added between these two are stored under their keys, not used as corners. */
KI_API KtStatus KiPolygonalBeginAddVertices(void) KI_NOEXCEPT;
KI_API KtStatus KiPolygonalEndAddVertices(void) KI_NOEXCEPT;
/* A new vertex at position, with normal (or null), stored under key (or null). */
KI_API KtStatus KiPolygonalAddNewVertex(void *key, const KtFloat position[3], const KtFloat *normal) KI_NOEXCEPT;
/* The vertex stored under key becomes the next corner. */
KI_API KtStatus KiPolygonalAddVertexRef(void *key) KI_NOEXCEPT;
/* Sets a declared property of the vertex under key (null: the last vertex added). */
KI_API KtStatus KiPolygonalAddVertexData(void *key, KtNat32 id, const KtData *value) KI_NOEXCEPT;
/* The vertex under key (null: the last added) gets the covert vertex, which takes its position. */
KI_API KtStatus KiPolygonalSetCovert(void *key, void *covert_key) KI_NOEXCEPT;
/* Mode 0: polygon brackets. */
KI_API KtStatus KiPolygonalBeginPolygon(void) KI_NOEXCEPT;
KI_API KtStatus KiPolygonalEndPolygon(void) KI_NOEXCEPT;
/* Mode 0: brackets of a further loop (a hole) after the polygon's outline. */
KI_API KtStatus KiPolygonalBeginLoop(void) KI_NOEXCEPT;
KI_API KtStatus KiPolygonalEndLoop(void) KI_NOEXCEPT;
/* Ends the polygons and builds the edges, which KiPolygonalSetEdgeFlag may then flag. */
KI_API KtStatus KiPolygonalBeginEdges(void) KI_NOEXCEPT;
/* ORs flags into the edge between the two keyed vertices, in either order. */
KI_API KtStatus KiPolygonalSetEdgeFlag(void *key_a, void *key_b, KtNat32 flags) KI_NOEXCEPT;
KI_API KtStatus KiPolygonalEndEdges(void) KI_NOEXCEPT;
/* The finished primitive, or null after a failure or with nothing begun. */
KI_API KtPrim KiPrimitiveEndPolygonal(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
