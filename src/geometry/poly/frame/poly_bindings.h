// C++ only.
/*
** The polygons module's functions as bytecode calls them (poly_bindings.cpp):
** the adapters that stand in front of the creators and the builder calls
** whose arguments reach further than their signatures say, and the
** registration run from the module's update. Included by poly_module.cpp.
*/
#ifndef KV_PI_POLY_BINDINGS_H
#define KV_PI_POLY_BINDINGS_H

#include "ki/poly.h"

namespace kv_pi_vm {

// The creators: every count, index and per-vertex array is checked against
// the guest memory it came in before the creator reads any of it.
KtPrim KiPrimitiveCreatePolygon(KtNat32 vertex_count, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept;
KtPrim KiPrimitiveCreatePolyLine(KtNat32 vertex_count, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept;
KtPrim KiPrimitiveCreateMesh(KtNat32 polygon_count, const KtNat32 *loops, const KtNat32 *corners,
                             const KtNat32 *indices, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept;
KtPrim KiPrimitiveCreatePolyLineSet(KtNat32 line_count, const KtNat32 *corners, const KtNat32 *indices,
                                    KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept;
// The builder: keys as the program's 32-bit values, a normal of three
// floats, a value cell as large as its property.
KtStatus KiPolygonalAddNewVertex(KtNat32 key, const KtFloat *position, const KtFloat *normal) noexcept;
KtStatus KiPolygonalAddVertexRef(KtNat32 key) noexcept;
KtStatus KiPolygonalAddVertexData(KtNat32 key, KtNat32 id, const KtData *value) noexcept;
KtStatus KiPolygonalSetCovert(KtNat32 key, KtNat32 covert_key) noexcept;
KtStatus KiPolygonalSetEdgeFlag(KtNat32 key_a, KtNat32 key_b, KtNat32 flags) noexcept;

}  // namespace kv_pi_vm

#endif
