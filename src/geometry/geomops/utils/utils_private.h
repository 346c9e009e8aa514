/*
** The services the module's intersection, loop, orientation and
** simplification files share: the per-layout cache of property offsets,
** the working layout a primitive gets before intersection, the reduction
** of an input list to polygon and mesh primitives, and typed access to
** record fields through a cached offset. C++ only; included by the files
** of src/geometry/geomops/ alone.
**
** The offsets cache is module-wide and unlocked: one operation at a time.
** Its records live in blocks of five that never move, so a caller may hold
** a record across further look-ups; kv_go_reset_offsets forgets them all
** (at the start of every intersection), and terminate frees the blocks.
*/
#ifndef KV_GO_UTILS_PRIVATE_H
#define KV_GO_UTILS_PRIVATE_H

#include <cassert>
#include <cstring>

#include "geometry/geomops/geomops_private.h"
#include "ki/geometry.h"
#include "ki/geomops_utils.h"

constexpr KtNat32 kKvGoOffsetsBlock = 5;  // records per block: the capacity grows by five
struct KvGoOffsetsBlock {
  KvGoOffsetsBlock *next;
  KtGeomOffsets records[kKvGoOffsetsBlock];
};

// The properties every primitive of an intersection gets.
constexpr KtNat32 kKvGoWorkingLayout[14] = {267, 268, 529, 531, 518, 521, 523, 516, 769, 770, 771, 772, 775, 1027};
constexpr KtNat32 kKvGoPolygonLoops = 531;
constexpr KtNat32 kKvGoPolygonArea = 521;

constexpr KtStatus kKvGoNoRecord = KI_SEVERITY_ERROR | KI_STATUS_FAIL;  // a record or reference that cannot be made
constexpr KtStatus kKvGoNoList = 0x10u;                                 // no input list

// Forgets every record (their blocks stay for reuse).
void kv_go_reset_offsets() noexcept;
// Frees the blocks (terminate).
void kv_go_free_offsets() noexcept;
// Appends the polygon and mesh primitives primitive stands for to *list.
KtStatus go_build_poly_mesh_pref(KtPrim primitive, KtPrimRef *list) noexcept;

// The transform calls for primitive: *calls null and 0 when it is not
// transformed; KI_STATUS_ERROR_BAD_ARGUMENT when it is and the transform
// module's calls are missing.
KtStatus kv_go_transforms_for(KtPrim primitive, const KvTransformCalls **calls) noexcept;

// Field access through a cached offset (asserted present).
template <class T>
inline T kv_go_get(const void *record, KtInt32 offset) noexcept {
  assert(record && offset >= 0);
  T value;
  std::memcpy(&value, static_cast<const unsigned char *>(record) + offset, sizeof value);
  return value;
}
template <class T>
inline void kv_go_set(void *record, KtInt32 offset, const T &value) noexcept {
  assert(record && offset >= 0);
  std::memcpy(static_cast<unsigned char *>(record) + offset, &value, sizeof value);
}
// A float triple (or quadruple) stored in place.
inline KtFloat *kv_go_floats(void *record, KtInt32 offset) noexcept {
  assert(record && offset >= 0);
  return reinterpret_cast<KtFloat *>(static_cast<unsigned char *>(record) + offset);
}
// The primitive's first record of a ring property (262, 266, 268), or null.
void *kv_go_ring_head(KtPrim primitive, KtNat32 id) noexcept;
KtStatus kv_go_set_ring_head(KtPrim primitive, KtNat32 id, void *head) noexcept;

#endif
