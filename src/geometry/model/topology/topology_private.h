/*
** Mesh topology over a primitive's records: vertex normals from polygon
** planes. C++ only; included by the files of src/geometry/model/ alone.
*/
#ifndef KV_PG_TOPOLOGY_PRIVATE_H
#define KV_PG_TOPOLOGY_PRIVATE_H

#include "ki/geometry.h"

// KiVertexResetProperty(p, null, "normal"): the normals of the whole
// primitive as the normal mode says; 2 for a kind other than polygon or mesh.
KtStatus kv_pg_reset_vertex_normals(KtPrim p) noexcept;

#endif
