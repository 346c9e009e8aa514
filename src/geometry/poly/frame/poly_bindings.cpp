/*
** The polygons module's bytecode bindings. The creators index the
** caller's arrays by counts and indices that the arrays themselves hold,
** and read one element per vertex from every property array: the adapters
** here walk the counts and indices first, each array checked to lie whole
** in the guest memory it came from, and call the creator only when
** everything it will read is there; otherwise the program stops with an
** access fault and the creator is not called. Properties that hold host
** pointers cannot be given from bytecode. Builder keys are plain values
** the builder never follows, so bytecode passes 32-bit words, not handles.
**
** Registration runs from the module's update, on the thread that runs it,
** until one pass of the whole list succeeds.
*/
#include "geometry/poly/frame/poly_bindings.h"

#include <cstdint>

#include "geometry/poly/poly_private.h"
#include "ki/data.h"
#include "system/kit/function_table.h"
#include "system/kit/vm_guest.h"

namespace {

void *key_of(KtNat32 key) noexcept { return reinterpret_cast<void *>(static_cast<uintptr_t>(key)); }

// A property whose values the program may give: no host pointer in them.
bool property_of_values(KtNat32 id, size_t *size) noexcept {
  KtNat32 type = 0;
  KtNat16 bytes = 0;
  if (KI_FAILED(KiPropertyEnquire(id, nullptr, &type, nullptr, &bytes))) return false;
  *size = bytes;
  if (type >= KI_TYPE_COUNT || type == KI_TYPE_STRING || type == KI_TYPE_FUNC ||
      KiTypeGetBaseType(type) == KI_TYPE_DATA)
    return false;
  return !(KiTypeGetTransferType(type) == KI_TYPE_POINTER && KiTypeGetTypeSize(type) == sizeof(void *));
}

// Whether every value cell's array holds `vertices` elements of its
// property in guest memory. A null array is left to the creator, which
// refuses it without reading.
bool values_held(KtNat32 count, const KtNat32 *ids, const KtData *values, uint64_t vertices,
                 const char *function) noexcept {
  for (KtNat32 j = 0; j < count; ++j) {
    size_t size = 0;
    if (!property_of_values(ids[j], &size)) {
      if (KvGuest *g = kv_ss_vm_guest_current()) g->fault(KV_GUEST_FAULT_REFUSED, function);
      return false;
    }
    if (values[j].value.ptr && !kv_guest_holds(values[j].value.ptr, vertices * size, function)) return false;
  }
  return true;
}

// The `n` words at p, checked to lie in guest memory; their sum and their
// largest. A null array is left to the creator.
bool words_held(const KtNat32 *p, uint64_t n, const char *function, uint64_t *sum, KtNat32 *largest) noexcept {
  *sum = 0;
  *largest = 0;
  if (!p) return true;
  if (!kv_guest_holds(p, n * sizeof(KtNat32), function)) return false;
  for (uint64_t i = 0; i < n; ++i) {
    *sum += p[i];
    if (p[i] > *largest) *largest = p[i];
  }
  return true;
}

// What a mesh or line set reads: `polygons` loop counts (or one loop each),
// a corner count per loop, an index per corner, and one element per vertex
// up to the largest index.
bool mesh_held(KtNat32 polygons, const KtNat32 *loops, const KtNat32 *corners, const KtNat32 *indices,
               KtNat32 count, const KtNat32 *ids, const KtData *values, const char *function) noexcept {
  uint64_t loop_total = polygons, corner_total = 0, ignored = 0;
  KtNat32 largest = 0;
  if (loops && !words_held(loops, polygons, function, &loop_total, &largest)) return false;
  if (!words_held(corners, loop_total, function, &corner_total, &largest)) return false;
  if (!corners) return true;  // refused by the creator unread
  if (!words_held(indices, corner_total, function, &ignored, &largest)) return false;
  const uint64_t vertices = indices && corner_total ? uint64_t(largest) + 1 : 0;
  return values_held(count, ids, values, vertices, function);
}

}  // namespace

namespace kv_pi_vm {

KtPrim KiPrimitiveCreatePolygon(KtNat32 vertex_count, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  if (!values_held(count, ids, values, vertex_count, "KiPrimitiveCreatePolygon")) return nullptr;
  return ::KiPrimitiveCreatePolygon(vertex_count, count, ids, values);
}

KtPrim KiPrimitiveCreatePolyLine(KtNat32 vertex_count, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  if (!values_held(count, ids, values, vertex_count, "KiPrimitiveCreatePolyLine")) return nullptr;
  return ::KiPrimitiveCreatePolyLine(vertex_count, count, ids, values);
}

KtPrim KiPrimitiveCreateMesh(KtNat32 polygon_count, const KtNat32 *loops, const KtNat32 *corners,
                             const KtNat32 *indices, KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  if (!mesh_held(polygon_count, loops, corners, indices, count, ids, values, "KiPrimitiveCreateMesh")) return nullptr;
  return ::KiPrimitiveCreateMesh(polygon_count, loops, corners, indices, count, ids, values);
}

KtPrim KiPrimitiveCreatePolyLineSet(KtNat32 line_count, const KtNat32 *corners, const KtNat32 *indices,
                                    KtNat32 count, const KtNat32 *ids, const KtData *values) noexcept {
  if (!mesh_held(line_count, nullptr, corners, indices, count, ids, values, "KiPrimitiveCreatePolyLineSet"))
    return nullptr;
  return ::KiPrimitiveCreatePolyLineSet(line_count, corners, indices, count, ids, values);
}

KtStatus KiPolygonalAddNewVertex(KtNat32 key, const KtFloat *position, const KtFloat *normal) noexcept {
  if (normal && !kv_guest_holds(normal, 3 * sizeof(KtFloat), "KiPolygonalAddNewVertex")) return kKvPiErrorFail;
  return ::KiPolygonalAddNewVertex(key_of(key), position, normal);
}

KtStatus KiPolygonalAddVertexRef(KtNat32 key) noexcept { return ::KiPolygonalAddVertexRef(key_of(key)); }

KtStatus KiPolygonalAddVertexData(KtNat32 key, KtNat32 id, const KtData *value) noexcept {
  if (value && !values_held(1, &id, value, 1, "KiPolygonalAddVertexData")) return kKvPiErrorFail;
  if (value && !value->value.ptr) return kKvPiErrorFail;  // the value is read through its pointer
  return ::KiPolygonalAddVertexData(key_of(key), id, value);
}

KtStatus KiPolygonalSetCovert(KtNat32 key, KtNat32 covert_key) noexcept {
  return ::KiPolygonalSetCovert(key_of(key), key_of(covert_key));
}

KtStatus KiPolygonalSetEdgeFlag(KtNat32 key_a, KtNat32 key_b, KtNat32 flags) noexcept {
  return ::KiPolygonalSetEdgeFlag(key_of(key_a), key_of(key_b), flags);
}

}  // namespace kv_pi_vm

KtStatus kv_pi_register_vm_stubs() noexcept {
  kv_pi_vars *v = kv_pi_module();
  return v ? kv_functions_register_once(v->stubs_registered, kv_pi_functions()) : KI_STATUS_OK;
}
