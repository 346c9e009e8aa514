/*
** Meshing call-back sets: reference-counted records of the four calls
** through which triangulation changes a primitive (insert a bridge, split
** an edge, swap an edge, fill in a new triangle). Records come from free
** list 0x160011; the module keeps one set of its own, held by its own
** refinement. A null call, or no set at all, means the built-in default.
** Shared by all threads without locks: triangulation runs one at a time.
*/
#include "geometry/geomops/geomops_private.h"
#include "ki/diagnostics.h"

namespace {

// These are the same four functions kv_go_call_* falls back to, so a newly created set behaves
// like no set at all.
constexpr KtMeshingCallBacks go_default_callbacks = {0, 1, KiMeshingInsertBridge, KiMeshingEdgeSplit, KiMeshingEdgeSwap,
                                         KiMeshingTriProperties};

// The bit of call id in a set's flags, 0 for another id.
KtNat32 call_bit(KtNat32 id) noexcept {
  // Relies on the four ids being consecutive: the first gives bit 1, the one two further on gives
  // 4. Callers use the 0 as their test for a bad id.
  return id >= KI_MESHING_CALL_INSERT_BRIDGE && id <= KI_MESHING_CALL_TRI_PROPERTIES
             ? 1u << (id - KI_MESHING_CALL_INSERT_BRIDGE) : 0;
}

// The calls and their flag bits are carried over, but not the reference count or the destroyed
// mark, so copying a destroyed set that is still held gives a live one. The single reference
// belongs to the caller, who ends it with KiMeshingCallBacksDestroy.
KtMeshingCallBacks *allocate(const KtMeshingCallBacks &from) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->call_back_sets) return nullptr;
  auto *s = static_cast<KtMeshingCallBacks *>(KiFreeListAllocate(v->call_back_sets));
  if (!s) return nullptr;
  *s = from;
  s->references = 1;
  s->flags &= ~KI_MESHING_DESTROYED;
  return s;
}

}  // namespace

void kv_go_callbacks_hold(KtMeshingCallBacks *set) noexcept {
  if (set) ++set->references;
}

// The record goes back to the free list when the count reaches 0, so the set must not be touched
// after giving up one's own reference. The free list must still exist at that point.
KtStatus kv_go_callbacks_release(KtMeshingCallBacks *set) noexcept {
  if (!set) return KI_STATUS_OK;
  if (--set->references > 0) return KI_STATUS_OK;
  KtGeopsVars *v = kv_go_vars();
  return v && v->call_back_sets ? KiFreeListDeallocate(v->call_back_sets, set) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

// The new set is held and stored before the old one is released, so the slot never points at a
// returned record. A null set just empties the slot. The status is that of releasing the old set.
KtStatus kv_go_callbacks_assign(KtMeshingCallBacks *&slot, KtMeshingCallBacks *set) noexcept {
  if (slot == set) return KI_STATUS_OK;
  KtMeshingCallBacks *old = slot;
  kv_go_callbacks_hold(set);
  slot = set;
  return kv_go_callbacks_release(old);
}

// The choice is made per call: a set with only edge_split filled in still uses the built-in
// functions for the other three.
#define GO_CALL(name, Func, member, fallback)                                  \
  Func kv_go_call_##name(const KtMeshingRefinement &r) noexcept {              \
    return r.call_backs && r.call_backs->member ? r.call_backs->member : fallback; \
  }
GO_CALL(insert_bridge, KtMeshingInsertBridgeFunc, insert_bridge, KiMeshingInsertBridge)
GO_CALL(edge_split, KtMeshingEdgeSplitFunc, edge_split, KiMeshingEdgeSplit)
GO_CALL(edge_swap, KtMeshingEdgeSwapFunc, edge_swap, KiMeshingEdgeSwap)
GO_CALL(tri_properties, KtMeshingTriPropertiesFunc, tri_properties, KiMeshingTriProperties)
#undef GO_CALL

KtStatus kv_go_init_call_backs() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v) return KI_STATUS_FATAL_NO_MEMORY;
  // A second initialisation is refused, so a list with records in use is never replaced.
  if (v->call_back_sets) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->call_back_sets = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_MESHING_CALL_BACKS, sizeof(KtMeshingCallBacks));
  return v->call_back_sets ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_go_term_call_backs() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->call_back_sets) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // The module's own set must go first, because its last release hands the record back to the free
  // list destroyed below.
  if (KtMeshingCallBacks *own = v->own_call_backs) {
    v->own_call_backs = nullptr;
    status |= KiMeshingCallBacksDestroy(own);
  }
  status |= KiFreeListDestroy(v->call_back_sets);
  v->call_back_sets = nullptr;
  return status;
}

KtMeshingCallBacks *KiMeshingCallBacksCreate(void) noexcept { return allocate(go_default_callbacks); }

KtMeshingCallBacks *KiMeshingCallBacksCopy(KtMeshingCallBacks *set) noexcept { return set ? allocate(*set) : nullptr; }

// Gives up the creator's reference; holders keep the set working. With one refinement holding it
// the count goes from 2 to 1, and the record is returned when that refinement lets go. The mark
// makes a second destroy fail in the meantime, and is set before the release because the record
// may be gone afterwards.
KtStatus KiMeshingCallBacksDestroy(KtMeshingCallBacks *set) noexcept {
  if (!set || (set->flags & KI_MESHING_DESTROYED)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  set->flags |= KI_MESHING_DESTROYED;
  return kv_go_callbacks_release(set);
}

// A null function is stored as null, which brings back the built-in default through kv_go_call_*.
// The bit is set all the same, so KiMeshingCallBacksCallState then answers 1.
KtStatus KiMeshingCallBacksSetCall(KtMeshingCallBacks *set, KtNat32 id, KtFunc function) noexcept {
  const KtNat32 bit = call_bit(id);
  if (!set || !bit) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (id) {
    case KI_MESHING_CALL_INSERT_BRIDGE: set->insert_bridge = reinterpret_cast<KtMeshingInsertBridgeFunc>(function); break;
    case KI_MESHING_CALL_EDGE_SPLIT: set->edge_split = reinterpret_cast<KtMeshingEdgeSplitFunc>(function); break;
    case KI_MESHING_CALL_EDGE_SWAP: set->edge_swap = reinterpret_cast<KtMeshingEdgeSwapFunc>(function); break;
    // Only the tri-properties id can get here, since call_bit has already turned away ids out of
    // range.
    default: set->tri_properties = reinterpret_cast<KtMeshingTriPropertiesFunc>(function); break;
  }
  set->flags |= bit;
  return KI_STATUS_OK;
}

// Gives the stored pointer, which is null after a null was set; the fallback is not substituted.
KtStatus KiMeshingCallBacksGetCall(KtMeshingCallBacks *set, KtNat32 id, KtFunc *out) noexcept {
  if (!set || !out || !call_bit(id)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (id) {
    case KI_MESHING_CALL_INSERT_BRIDGE: *out = reinterpret_cast<KtFunc>(set->insert_bridge); break;
    case KI_MESHING_CALL_EDGE_SPLIT: *out = reinterpret_cast<KtFunc>(set->edge_split); break;
    case KI_MESHING_CALL_EDGE_SWAP: *out = reinterpret_cast<KtFunc>(set->edge_swap); break;
    default: *out = reinterpret_cast<KtFunc>(set->tri_properties); break;
  }
  return KI_STATUS_OK;
}

// 0 means a null set or a bad id, 1 that the id's bit is set, 2 that it is not. The bit is also
// inherited through KiMeshingCallBacksCopy.
KtInt32 KiMeshingCallBacksCallState(KtMeshingCallBacks *set, KtNat32 id) noexcept {
  const KtNat32 bit = call_bit(id);
  if (!set || !bit) return 0;
  return (set->flags & bit) ? 1 : 2;
}

KtStatus KiMeshingCallBacksDebug(KtMeshingCallBacks *set) noexcept {
  if (!set) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvGoMsgCallBacksDebug, KI_MODULE_GEOMOPS);
  KiDiagnosticGenericPtr(set);
  KiDiagnosticNat32(set->flags);
  KiDiagnosticNat32(static_cast<KtNat32>(set->references));
  KiDiagnosticGenericPtr(reinterpret_cast<const void *>(set->insert_bridge));
  KiDiagnosticGenericPtr(reinterpret_cast<const void *>(set->edge_split));
  KiDiagnosticGenericPtr(reinterpret_cast<const void *>(set->edge_swap));
  // Dead is reported for a set that was destroyed but is still held by someone.
  KiDiagnosticString(set->flags & KI_MESHING_DESTROYED ? "Dead" : "Alive");
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}
