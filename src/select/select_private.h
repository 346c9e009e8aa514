/*
** The geometry-selection module's private header: its record, the ray a
** pick carries on its own stack, and the casting and list operations its
** files share. Included by src/select/ alone.
**
** The record is made at initialise and freed at terminate; once made it is
** only read (the status word's address, the interrupt check and the
** selection layout are set at update, before picks run), so picks on
** several threads share it without a lock. Everything a pick changes lives
** in its KvGsRay.
*/
#ifndef KV_GS_SELECT_PRIVATE_H
#define KV_GS_SELECT_PRIVATE_H

#include <atomic>

#include "ki/free_list.h"
#include "ki/geometry.h"
#include "ki/geometry_fields.h"
#include "ki/select.h"

struct KvGsModule {
  KtFreeList records;          // KtIntersection blocks
  KtContents selection;        // the layout primitives are expanded into
  KtNat32 *status_word;        // the engine's global status word (atomic access only)
  KtStatus (*check_interrupt)(void);  // the image driver's, or null
  KtNat32 bindings_registered;
};

// One polygon layout's fields, taken once per layout.
struct KvGsFields {
  KtContents contents = nullptr;
  KvFieldRef plane{-1, 0, 0}, corners{-1, 0, 0}, next{-1, 0, 0}, world{-1, 0, 0}, normal{-1, 0, 0};
};

// A ray being cast, with its slab data and limits, and the record whose
// hit call-back is being served (null while picking).
struct KvGsRay {
  KtFloat origin[3] = {0, 0, 0};
  KtFloat direction[3] = {0, 1, 0};
  double inverse[3] = {0, 1, 0};  // for signs other than 0
  int sign[3] = {0, 1, 0};
  KtFloat near_limit = 0, far_limit = KtFloat(KI_SELECT_FAR);
  KtIntersection *record = nullptr;
  KtStatus status = KI_STATUS_OK;  // call-back failures, OR-ed
  bool stopped = false;            // this call's own stop
  KvGsFields fields;               // the last layout seen
};

// The result of one ray-primitive test.
struct KvGsHit {
  bool hit = false;
  double distance = KI_SELECT_FAR;
  KtFloat normal[3] = {0, 0, 0};
};

KvGsModule *kv_gs_module() noexcept;

// Sets the ray from origin and direction (the slab signs and reciprocals).
void kv_gs_ray_set(KvGsRay &ray, const KtFloat origin[3], const KtFloat direction[3]) noexcept;
// Whether the pick should stop: its own stop or the global interrupt bit.
bool kv_gs_interrupted(KvGsRay &ray) noexcept;
// The same with the status word's address at hand (null: none), for the
// loops that ask after every polygon.
inline bool kv_gs_interrupted_at(KvGsRay &ray, KtNat32 *word) noexcept {
  if (!ray.stopped && word &&
      (std::atomic_ref<KtNat32>(*word).load(std::memory_order_relaxed) & KI_SELECT_INTERRUPTED))
    ray.stopped = true;
  return ray.stopped;
}
// Asks the driver's check; on an interrupt sets the global bit and answers 64.
KtStatus kv_gs_check_interrupt() noexcept;
// The ray-primitive test.
KvGsHit kv_gs_ray_prim_intersect(KvGsRay &ray, KtPrim primitive) noexcept;
// Casts the ray at every primitive of the input list into *list, nearest
// first; KI_STATUS_NO_MEMORY (list null) when a record cannot be made.
KtStatus kv_gs_intersection_pick(KvGsRay &ray, _gref **list) noexcept;
// The pixel pick and the processing of an intersection list.
KtPrimRef kv_gs_primitive_pick(KtNat32 x, KtNat32 y) noexcept;
KtStatus kv_gs_intersection_process(const KtDouble origin[3], const KtDouble direction[3], _gref *list,
                                    KtIntersectionHitFunc hit, KtIntersectionDestroyFunc destroy) noexcept;
// The primitive's bounds, transformed when it is flagged so.
bool kv_gs_bounds(KtPrim primitive, KtFloat bounds[6]) noexcept;

#endif
