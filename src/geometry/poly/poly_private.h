/*
** The polygons module's private state: the variables record, the loop
** record of polygons with holes, and the operations its parts share. C++
** only; included by the files of src/geometry/poly/ alone.
**
** The record is process-wide, made at initialise and freed at terminate.
** The creators keep their state in locals; the contents cache is refilled
** under its own lock, and the loop free list has its own lock.
*/
#ifndef KV_PI_POLY_PRIVATE_H
#define KV_PI_POLY_PRIVATE_H

#include <mutex>

#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/status.h"
#include "ki/types.h"

// One loop of a polygon with holes: its corner ring, its extent in the
// coordinate plane it projects onto, and the next loop (a circular list).
struct KtPolyLoop {
  KtVref start;  // after initialising: the corner of smallest u, then v
  KtFloat u_min, u_max, v_min, v_max;
  KtPolyLoop *next;
  KtNat32 u_axis, v_axis;  // 0, 1 or 2 for x, y or z
  KtNat32 orientation;     // 1 when the normal points along the positive dropped axis
  KtPrim primitive;        // owner of the references
};

// 0x40000002: what the loops and the first creator start report as failure.
constexpr KtStatus kKvPiErrorFail = KI_SEVERITY_ERROR | KI_STATUS_FAIL;

struct kv_pi_vars {
  // the contents cache: the default last seen, then the polygon, mesh,
  // poly-line and poly-line-set layouts derived from it
  KtContents cache[5];
  std::mutex cache_lock;
  KtFloat tolerance;
  KtNat32 checks, options;
  KtFreeList loops;
};

// The module record; null while the module is not initialised.
kv_pi_vars *kv_pi_module() noexcept;
// The free list of loop records; null while the module is not initialised.
inline KtFreeList kv_pi_lv_loop_flist() noexcept { return kv_pi_module() ? kv_pi_module()->loops : nullptr; }

KtContents kv_pi_find_contents(bool closed, bool multi, KtNat32 count, const KtNat32 *ids) noexcept;
KtPrim kv_pi_create_polygon(KtContents contents, KtNat32 kind, KtNat32 vertex_count, KtNat32 count,
                            const KtNat32 *ids, const KtData *values) noexcept;
KtPrim kv_pi_create_mesh(KtContents contents, KtNat32 kind, KtNat32 polygon_count, const KtNat32 *loops,
                         const KtNat32 *corners, const KtNat32 *indices, KtNat32 count, const KtNat32 *ids,
                         const KtData *values) noexcept;
// Whether two positions are one corner under the module's tolerance.
bool kv_pi_coincide(const KtFloat a[3], const KtFloat b[3]) noexcept;

// ---- loops with holes ----
KtPolyLoop *kv_pi_loop_allocate(KtPrim primitive, KtVref ring) noexcept;
KtStatus kv_pi_loop_initialise(KtPolyLoop *loop, KtInt32 world_offset, KtFloat normal[3]) noexcept;
KtStatus kv_pi_loops_merge(KtPolyLoop **list, KtInt32 world_offset) noexcept;
KtStatus kv_pi_loop_deallocate(KtPolyLoop *loop) noexcept;

#endif
