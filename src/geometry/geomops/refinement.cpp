/*
** Meshing refinements: reference-counted criteria that tell triangulation
** how far to go, attached to polygon and mesh primitives as property 323.
** Records come from free list 0x160010. The module keeps its own
** refinement (holding its own call-back set) and the default of control
** 0x16000F; a triangulation merges the criteria its primitive sets over
** that base into the call's refinement in force, so nothing of one
** triangulation is left in module state for another.
*/
#include "geometry/geomops/counted_property.h"
#include "geometry/geomops/geomops_private.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "system/kit/cells.h"

namespace {

constexpr char kPropertyName[] = "kigeops:meshing_refinement:323";

// Flags 0x20000: nothing set, criterion 6 true.
constexpr KtMeshingRefinement go_default_meshref = {KI_MESHING_REFINEMENT_RENUMBER, 1, 0, 1.0, KI_EDGE_SWAP_NONE, 0, nullptr, 0};

// Indexed by KiMeshingCriterion, so the order must follow that enumeration.
// KiMeshingRefinementSetCriterion refuses a value whose type differs from its entry.
constexpr KtNat32 kCriterionType[KI_MESHING_CRITERION_COUNT] = {
    KI_TYPE_NAT32, KI_TYPE_DOUBLE, KI_TYPE_BOOLEAN, KI_TYPE_ENUM,
    KI_TYPE_GENERIC_PTR, KI_TYPE_ENUM, KI_TYPE_BOOLEAN, KI_TYPE_ENUM,
};

// One bit for each criterion, 1 << c, telling that it was set. The same flags word also holds the
// values of presplit and renumber and the destroyed mark, so bits are changed one by one and the
// word is not overwritten as a whole.
constexpr KtNat32 kCriterionBits = 0xFFu;
// Groups nest at most this deep (a group that holds itself stops here).
constexpr int kMaxGroupDepth = 64;

// Makes a record with one reference, the caller's, whatever the count of the source was. Null when
// the free list is not there or gives nothing.
KtMeshingRefinement *allocate(const KtMeshingRefinement &from) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->refinements) return nullptr;
  auto *r = static_cast<KtMeshingRefinement *>(KiFreeListAllocate(v->refinements));
  if (!r) return nullptr;
  *r = from;
  r->references = 1;
  // A source that was destroyed but is still held by a primitive can be copied; the copy starts
  // alive.
  r->flags &= ~KI_MESHING_DESTROYED;
  // The structure copy duplicated the pointer to the call-back set, so the new record needs its
  // own hold on it, given back in kv_go_refinement_release.
  kv_go_callbacks_hold(r->call_backs);
  return r;
}

const char *swap_name(KtNat32 mode) noexcept {
  switch (mode) {
    case KI_EDGE_SWAP_NONE: return "KI_EDGE_SWAP_NONE";
    case KI_EDGE_SWAP_ALL: return "KI_EDGE_SWAP_ALL";
    case KI_EDGE_SWAP_NEW: return "KI_EDGE_SWAP_NEW";
    default: return "INVALID";
  }
}

// ---- property 323 ----

KtStatus release_of(KtPrim, KtMeshingRefinement *r) noexcept { return kv_go_refinement_release(r); }
using Property = KvGoCountedProperty<KI_PROP_PRIM_MESHING_REFINEMENT, KtMeshingRefinement, kv_go_refinement_hold,
                                     release_of>;

KtStatus held_by(KtPrim primitive, KtMeshingRefinement **out) noexcept { return Property::held_by(primitive, out); }

// The property owns one reference. A null refinement detaches: null is written, the held one
// released, and the hold on null does nothing.
KtStatus set_on_one(KtPrim primitive, KtMeshingRefinement *refinement) noexcept {
  KtMeshingRefinement *held = nullptr;
  const KtStatus read = held_by(primitive, &held);
  if (read != KI_STATUS_OK) return read;
  // Setting the same refinement again must not change its count, since the primitive still holds
  // it only once.
  if (held == refinement) return KI_STATUS_OK;
  // Taken before the write, so the property never points at a record it has no reference to. From
  // a count of 1 the new refinement goes to 2, and back to 1 if the write is refused.
  kv_go_refinement_hold(refinement);
  KtData value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &refinement);
  const KtStatus write = KiPrimitiveSetProperty(primitive, KI_PROP_PRIM_MESHING_REFINEMENT, &value);
  // A refused write keeps the old reference and gives back the new one.
  kv_go_refinement_release(KI_FAILED(write) ? refinement : held);
  return read | write;
}

// A group passes the refinement down to each member, nested groups included, and stops at the
// first status that is not KI_STATUS_OK; members set before that keep it. Kinds other than
// polygon, mesh and group are refused.
KtStatus set_on(KtPrim primitive, KtMeshingRefinement *refinement, int depth) noexcept {
  switch (KI_PRIM_KIND(KiPrimitiveGetFlags(primitive))) {
    case KI_PRIM_KIND_POLYGON:
    case KI_PRIM_KIND_MESH: return set_on_one(primitive, refinement);
    case KI_PRIM_KIND_GROUP: {
      // The outermost group has depth 0, so 64 nested groups pass (depths 0 to 63) and one more is
      // refused. This bounds the recursion when a group contains itself.
      if (depth >= kMaxGroupDepth) return KI_STATUS_ERROR_BAD_ARGUMENT;
      KtData cell = kv_cell(KI_TYPE_NULL);
      KtPrimRef ring = nullptr;
      // The cell points at the field that holds the list, hence the second dereference. A group
      // with no members ends as a bad argument.
      if (KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_PREFS, &cell) == KI_STATUS_OK && cell.value.ptr)
        ring = *static_cast<KtPrimRef *>(cell.value.ptr);
      if (!ring) return KI_STATUS_ERROR_BAD_ARGUMENT;
      KtPrimRef r = ring;
      do {
        if (!r->primitive) return KI_STATUS_ERROR_BAD_ARGUMENT;
        if (const KtStatus s = set_on(r->primitive, refinement, depth + 1)) return s;
        r = r->next;
      } while (r && r != ring);
      return KI_STATUS_OK;
    }
    default: return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
}

// Finds the pointer inside the given record through Property::slot_in; a record with no slot or no
// refinement prints nothing and is no error.
KtStatus go_meshref_debug(KtPrim primitive, void *record) noexcept {
  KtMeshingRefinement **slot = Property::slot_in(primitive, record);
  return slot && *slot ? KiMeshingRefinementDebug(*slot) : KI_STATUS_OK;
}

KtStatus declare_property() noexcept {
  return Property::declare(kPropertyName, reinterpret_cast<KtFunc>(&go_meshref_debug)) ? (KI_SEVERITY_ERROR | KI_STATUS_FAIL)
                                                                                      : KI_STATUS_OK;
}

}  // namespace

void kv_go_refinement_hold(KtMeshingRefinement *r) noexcept {
  if (r) ++r->references;
}

// Drops one reference and frees the record with the last. With the creator and two meshes the
// count is 3, so the record outlives Destroy until both meshes let go. Null is accepted.
KtStatus kv_go_refinement_release(KtMeshingRefinement *r) noexcept {
  if (!r || --r->references > 0) return KI_STATUS_OK;
  // The set is released first, as its pointer is read from the record about to go back to the free
  // list.
  KtStatus status = kv_go_callbacks_release(r->call_backs);
  KtGeopsVars *v = kv_go_vars();
  status |= v && v->refinements ? KiFreeListDeallocate(v->refinements, r) : KI_STATUS_ERROR_BAD_ARGUMENT;
  return status;
}

// The new default is held and stored before the old one is released, so the module never points at
// a freed record. Null takes the default away, and kv_go_meshref_merge then uses the module's own
// refinement as base.
KtStatus kv_go_set_default_refinement(KtGeopsVars &v, KtMeshingRefinement *r) noexcept {
  if (v.default_refinement == r) return KI_STATUS_OK;
  KtMeshingRefinement *old = v.default_refinement;
  kv_go_refinement_hold(r);
  v.default_refinement = r;
  kv_go_refinement_release(old);
  return KI_STATUS_OK;
}

// The call-back sets' list must exist already, and a second call without a terminate between is
// refused.
KtStatus kv_go_init_refinements() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v) return KI_STATUS_FATAL_NO_MEMORY;
  if (v->refinements) return KI_STATUS_ERROR_BAD_ARGUMENT;
  v->refinements = KiFreeListCreate(KI_FREE_LIST_GEOMOPS_MESHING_REFINEMENT, sizeof(KtMeshingRefinement));
  if (!v->refinements || !v->call_back_sets) return KI_STATUS_FATAL_NO_MEMORY;
  KtStatus status = declare_property();
  v->own_refinement = KiMeshingRefinementCreate();
  v->own_call_backs = KiMeshingCallBacksCreate();
  if (!v->own_refinement || !v->own_call_backs) return status | KI_STATUS_FATAL_NO_MEMORY;
  status |= kv_go_callbacks_assign(v->own_refinement->call_backs, v->own_call_backs);  // the set's count is 2
  // Marks the criterion as set, because the line above assigns the set directly and not through
  // KiMeshingRefinementSetCriterion.
  v->own_refinement->flags |= 1u << KI_MESHING_CRITERION_CALL_BACKS;
  v->default_refinement = nullptr;
  v->refinement_given = false;
  return status;
}

// The own refinement must go while v->refinements still exists, since its release hands the record
// back to that list.
KtStatus kv_go_term_refinements() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->refinements) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (KtMeshingRefinement *own = v->own_refinement) {
    v->own_refinement = nullptr;
    status |= KiMeshingRefinementDestroy(own);
  }
  // The default's reference stays with it; its record goes with the list.
  v->default_refinement = nullptr;
  status |= KiFreeListDestroy(v->refinements);
  v->refinements = nullptr;
  return status;
}

// Fills call.in_force for one triangulation: the primitive's criteria where it sets them,
// otherwise the base's. The base is the default if there is one, else the module's own refinement;
// the two are not mixed.
KtStatus kv_go_meshref_merge(KtPrim primitive, KvGoCall &call) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtMeshingRefinement *base = v->default_refinement ? v->default_refinement : v->own_refinement;
  KtMeshingRefinement &f = call.in_force;
  KtMeshingRefinement *own = nullptr;
  // Until some primitive has been given a refinement, the property read is skipped altogether.
  if (v->refinement_given && primitive) {
    const KtStatus read = held_by(primitive, &own);
    if (read != KI_STATUS_OK) return read;
  }
  if (!base) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!own || own == base) {
    // The structure copy would overwrite the set the call already holds. Its pointer is kept aside
    // and put back, so that the assign swaps it for the base's set with the counts kept right.
    KtMeshingCallBacks *set = f.call_backs;
    f = *base;
    f.call_backs = set;
    f.references = 1;
    return kv_go_callbacks_assign(f.call_backs, base->call_backs);
  }
  // Chooses the source for each criterion on its own. If the primitive sets only a polygon count
  // of 500 and the base has edge length 0.25, the call gets 500 and 0.25. A criterion the base
  // does not set either still yields the value stored there.
  auto from = [&](KiMeshingCriterion c) -> const KtMeshingRefinement & {
    return (own->flags & (1u << c)) ? *own : *base;
  };
  f.polygon_count = from(KI_MESHING_CRITERION_POLYGON_COUNT).polygon_count;
  f.edge_length = from(KI_MESHING_CRITERION_EDGE_LENGTH).edge_length;
  // Presplit and renumber live in the flags word, so each is masked out of its own source and
  // joined again below.
  const KtNat32 presplit = from(KI_MESHING_CRITERION_PRESPLIT).flags & KI_MESHING_REFINEMENT_PRESPLIT;
  f.edge_swap = from(KI_MESHING_CRITERION_EDGE_SWAP).edge_swap;
  f.orient = from(KI_MESHING_CRITERION_ORIENT).orient;
  if (const KtStatus s = kv_go_callbacks_assign(f.call_backs, from(KI_MESHING_CRITERION_CALL_BACKS).call_backs))
    return s;
  f.method = from(KI_MESHING_CRITERION_METHOD).method;
  const KtNat32 renumber = from(KI_MESHING_CRITERION_RENUMBER).flags & KI_MESHING_REFINEMENT_RENUMBER;
  // After the merge all eight criteria count as set, and no destroyed mark is carried over from
  // either source.
  f.flags = kCriterionBits | presplit | renumber;
  f.references = 1;
  return KI_STATUS_OK;
}

// Gives back the call's hold on its call-back set. The in-force record itself is part of the call
// and not from the free list, so it must not go through kv_go_refinement_release.
void kv_go_call_release(KvGoCall &call) noexcept {
  kv_go_callbacks_assign(call.in_force.call_backs, nullptr);
}

// ---- the public functions ----

KtMeshingRefinement *KiMeshingRefinementCreate(void) noexcept { return allocate(go_default_meshref); }

// The copy has its own criteria and count but shares the call-back set, which gains a hold.
KtMeshingRefinement *KiMeshingRefinementCopy(KtMeshingRefinement *refinement) noexcept {
  return refinement ? allocate(*refinement) : nullptr;
}

// Gives up the creator's reference only. Created and set on one mesh, the count is 2; Destroy
// leaves 1 and the mark, and the mesh's release frees the record. The mark makes a second Destroy
// fail while the record lives, so it cannot take the mesh's reference.
KtStatus KiMeshingRefinementDestroy(KtMeshingRefinement *refinement) noexcept {
  if (!refinement || (refinement->flags & KI_MESHING_DESTROYED)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Marked before the release, which may free the record.
  refinement->flags |= KI_MESHING_DESTROYED;
  return kv_go_refinement_release(refinement);
}

KtStatus KiMeshingRefinementSetCriterion(KtMeshingRefinement *r, KiMeshingCriterion c, KtData *value) noexcept {
  if (!r || !value || c >= KI_MESHING_CRITERION_COUNT || value->type != kCriterionType[c])
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Values 0 to 2 are accepted for each enumerated criterion.
  if (value->type == KI_TYPE_ENUM && value->value.n32 > 2) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtNat32 bit = 1u << c;
  switch (c) {
    case KI_MESHING_CRITERION_POLYGON_COUNT: r->polygon_count = value->value.n32; break;
    case KI_MESHING_CRITERION_EDGE_LENGTH:
      // Written as a negated comparison so that NaN is refused too. 1e-6 itself is refused, and a
      // refused value leaves both the old length and the criterion's bit as they were.
      if (!(value->value.f64 > 1e-6)) {
        KiDiagnosticBegin(KI_STATUS_WARNING, kKvGoMsgEdgeLength, KI_MODULE_GEOMOPS);
        KiDiagnosticDouble(value->value.f64);
        KiDiagnosticEnd();
        return KI_STATUS_ERROR_BAD_ARGUMENT;
      }
      r->edge_length = value->value.f64;
      break;
    case KI_MESHING_CRITERION_PRESPLIT:
      // The value bit is separate from the criterion's bit set below: a given false still counts
      // as set, and so overrides a true in the base when merged.
      r->flags = value->value.n32 ? r->flags | KI_MESHING_REFINEMENT_PRESPLIT : r->flags & ~KI_MESHING_REFINEMENT_PRESPLIT;
      break;
    case KI_MESHING_CRITERION_EDGE_SWAP: r->edge_swap = value->value.n32; break;
    case KI_MESHING_CRITERION_CALL_BACKS: {
      const KtStatus s = kv_go_callbacks_assign(r->call_backs, static_cast<KtMeshingCallBacks *>(value->value.ptr));
      // The bit is set here, and only on success, because this case returns before the common line
      // at the end.
      if (s == KI_STATUS_OK) r->flags |= bit;
      return s;
    }
    case KI_MESHING_CRITERION_METHOD: r->method = value->value.n32; break;
    case KI_MESHING_CRITERION_RENUMBER:
      r->flags = value->value.n32 ? r->flags | KI_MESHING_REFINEMENT_RENUMBER : r->flags & ~KI_MESHING_REFINEMENT_RENUMBER;
      break;
    // The range was checked above and the other seven criteria have their cases, so this is the
    // orientation.
    default: r->orient = value->value.n32; break;
  }
  r->flags |= bit;
  return KI_STATUS_OK;
}

// Clears the bit alone. The stored value stays and can still be read, but a merge takes the base's
// instead.
KtStatus KiMeshingRefinementUnSetCriterion(KtMeshingRefinement *r, KiMeshingCriterion c) noexcept {
  if (!r || c >= KI_MESHING_CRITERION_COUNT) return KI_STATUS_ERROR_BAD_ARGUMENT;
  r->flags &= ~(1u << c);
  return KI_STATUS_OK;
}

// Returns the stored value whether or not the criterion is set; KiMeshingRefinementCriterionState
// tells the two apart. The call-back set is handed out without a hold being taken for the caller.
KtStatus KiMeshingRefinementGetCriterion(KtMeshingRefinement *r, KiMeshingCriterion c, KtData *out) noexcept {
  if (!r || !out || c >= KI_MESHING_CRITERION_COUNT) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (c) {
    case KI_MESHING_CRITERION_POLYGON_COUNT: *out = kv_cell_nat32(r->polygon_count); break;
    case KI_MESHING_CRITERION_EDGE_LENGTH: *out = kv_cell_double(r->edge_length); break;
    case KI_MESHING_CRITERION_PRESPLIT: *out = kv_cell_boolean(r->flags & KI_MESHING_REFINEMENT_PRESPLIT); break;
    case KI_MESHING_CRITERION_EDGE_SWAP: *out = kv_cell_enum(r->edge_swap); break;
    case KI_MESHING_CRITERION_CALL_BACKS: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, r->call_backs); break;
    case KI_MESHING_CRITERION_METHOD: *out = kv_cell_enum(r->method); break;
    case KI_MESHING_CRITERION_RENUMBER: *out = kv_cell_boolean(r->flags & KI_MESHING_REFINEMENT_RENUMBER); break;
    default: *out = kv_cell_enum(r->orient); break;
  }
  return KI_STATUS_OK;
}

// 1 for set, 2 for not set, 0 for a null refinement or a criterion out of range.
KtInt32 KiMeshingRefinementCriterionState(KtMeshingRefinement *r, KiMeshingCriterion c) noexcept {
  if (!r || c >= KI_MESHING_CRITERION_COUNT) return 0;
  return (r->flags & (1u << c)) ? 1 : 2;
}

KtStatus KiMeshingRefinementDebug(KtMeshingRefinement *r) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvGoMsgRefinementDebug, KI_MODULE_GEOMOPS);
  KiDiagnosticGenericPtr(r);
  KiDiagnosticNat32(r->flags);
  KiDiagnosticNat32(static_cast<KtNat32>(r->references));
  KiDiagnosticNat32(r->polygon_count);
  KiDiagnosticDouble(r->edge_length);
  KiDiagnosticDouble(0.0);
  KiDiagnosticString(swap_name(r->edge_swap));
  // "Dead" is a record whose creator destroyed it while others still hold it.
  KiDiagnosticString(r->flags & KI_MESHING_DESTROYED ? "Dead" : "Alive");
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

KtStatus KiPrimitiveSetMeshingRefinement(KtPrim primitive, KtMeshingRefinement *refinement) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!primitive || !v) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const KtStatus status = set_on(primitive, refinement, 0);
  // One switch for the whole module: from here on each merge for a primitive reads its property.
  if (status == KI_STATUS_OK) v->refinement_given = true;
  return status;
}

// Null stands for a failed read as well as for no refinement. No reference is added, so the result
// lasts only as long as someone else holds it.
KtMeshingRefinement *KiPrimitiveGetMeshingRefinement(KtPrim primitive) noexcept {
  KtMeshingRefinement *r = nullptr;
  if (!primitive || held_by(primitive, &r) != KI_STATUS_OK) return nullptr;
  return r;
}
