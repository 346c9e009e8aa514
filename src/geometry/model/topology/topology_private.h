/*
** Mesh topology over a primitive's records: vertex normals from polygon
** planes, and the edges of polygonal primitives. C++ only; included by the files of src/geometry/model/ alone.
*/
#ifndef KV_PG_TOPOLOGY_PRIVATE_H
#define KV_PG_TOPOLOGY_PRIVATE_H

#include "ki/geometry.h"

// Byte offsets, in a primitive's layouts, of the properties the topology
// walks read; -1 for each the layout lacks. Read once per primitive
// before a walk, and again after the walk widens the layout.
struct KvPgPrimOffsets {
  KtInt32 poly_vrefs, poly_next, poly_edges, poly_flags, poly_plane;
  KtInt32 edge_next, edge_flags, edge_vrefs, edge_polys, edge_edges;
  KtInt32 vert_next, vert_screen, covert, normal, parametric;
};
KvPgPrimOffsets kv_pg_primitive_get_offset(KtPrim p) noexcept;

// KiVertexResetProperty(p, null, "normal"): the normals of the whole
// primitive as the normal mode says; 2 for a kind other than polygon or mesh.
KtStatus kv_pg_reset_vertex_normals(KtPrim p) noexcept;

// Makes the edges of the primitive's polygons; *out is the ring (its last
// edge), or null. 2 without vertices; KI_STATUS_NO_MEMORY when an edge
// cannot be made, the ring then holding the edges made so far. old is the
// first edge of an earlier ring that no longer belongs to the primitive:
// its records are reused for the new edges and the rest are destroyed.
KtStatus kv_pg_prim_create_edge(KtPrim p, KtEdge *out, void *old = nullptr) noexcept;

// Builds the primitive's edges (its layout widened for them) and splits
// vertices and edges where neighbouring polygons' plane normals have a dot
// product of at most t; the caller averages the normals afterwards.
// KI_STATUS_NO_MEMORY (or KI_STATUS_FATAL_NO_MEMORY for a fan record
// past the first) stops the walk, what was made staying on the rings.
KtStatus kv_pg_split_along_edges(KtPrim p, double t) noexcept;

// Relinks edges whose polygon sides were cleared (both of the first edge's
// null) to the primitive's polygons, as after reversing every corner ring;
// the relinked ring becomes the primitive's "edges". 0 when there is
// nothing to relink; KI_STATUS_NO_MEMORY when an edge cannot be had.
KtStatus kv_pg_prim_update_edge(KtPrim p) noexcept;

// Reverses a corner ring in place: the handle h of h -> a1 -> ... -> an
// stays, and the ring becomes h -> an -> ... -> a1 -> h.
KtVref pg_reverse_vref_list(KtVref ring) noexcept;

#endif
