/*
** The geometry-selection module (16, "kiselect"): its record, entry,
** function table (call-backs and bytecode bindings from one list) and the
** bytecode adapters of intersection lists.
**
** The record is made at initialise and freed at terminate; update fetches
** the global status word's address and the driver's interrupt check and
** registers the bindings until one pass succeeds. Picks only read it.
**
** Bytecode reaches intersection lists as handles of their own kind
** ("intersection reference"), never as raw words: the node accessors take
** such handles, relink only nodes that lie on rings (every node staying on
** exactly one ring), and a list freed from bytecode takes the handles of
** its nodes, and of its records when they go too, with it.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "select/select_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/kit/rings.h"
#include "system/kit/vm_guest.h"

namespace {

KvGsModule *g_module = nullptr;

// The properties primitives are expanded into for the polygon test.
constexpr KtNat32 kSelectionIds[] = {KI_PROP_PRIM_POLYS,  KI_PROP_PRIM_VERTS, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT,
                                     KI_PROP_POLY_PLANE, KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};

KtStatus select_terminate() noexcept;

KtStatus select_initialise() noexcept {
  if (g_module) return KI_STATUS_OK;
  g_module = static_cast<KvGsModule *>(KiAllocate(sizeof(KvGsModule)));
  if (!g_module) return KI_STATUS_NO_MEMORY;
  std::memset(g_module, 0, sizeof *g_module);
  g_module->records = KiFreeListCreate(KI_FREE_LIST_SELECT_INTERSECTION, sizeof(KtIntersection));
  g_module->kept = kv_gs_kept_create();  // none: picks walk
  if (!g_module->records) {
    select_terminate();
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus select_terminate() noexcept {
  if (!g_module) return KI_STATUS_OK;
  kv_gs_kept_destroy(g_module->kept);
  KtStatus status = g_module->records ? KiFreeListDestroy(g_module->records) : KI_STATUS_OK;
  KiDeallocate(g_module);
  g_module = nullptr;
  return status;
}

// ---- bytecode adapters ----

bool refuse(const char *binding) noexcept {
  if (KvGuest *guest = kv_ss_vm_guest_current()) guest->fault(KV_GUEST_FAULT_REFUSED, binding);
  return false;
}

bool on_ring(const char *binding, _gref *node) noexcept { return !node || kv_ring_is_ring(node) || refuse(binding); }

// Ends the handles of the ring's nodes, and of their records when they go too.
void forget(_gref *list, bool records) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest || !list) return;
  _gref *n = list;
  do {
    if (records && n->item) {
      guest->release(n->item);
      kv_guest_forget(n->item);
    }
    guest->release(n);
    n = n->next;
  } while (n != list);
}

// Lists a call hands back through an out word: handles of the lists' own
// kind, so the accessors take them (the generated adapter would answer a
// plain generic reference's).
constexpr KtNat32 kReferenceKind = kv_bind_own("KiIntersectionReferenceCreate", KV_VM_RESULT).kind;

KvGuestAddress list_handle(_gref *list) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  return guest && list ? guest->handle_of(list, kReferenceKind) : 0;
}

namespace vm {
KtStatus KiIntersectionPickRay(const KtDouble *origin, const KtDouble *direction, void *reserved,
                               KvGuestAddress *list) noexcept {
  _gref *made = nullptr;
  const KtStatus status = ::KiIntersectionPickRay(origin, direction, reserved, list ? &made : nullptr);
  if (list && !reserved) *list = list_handle(made);
  return status;
}
_gref *KiIntersectionReferenceRemove(_gref *list, KvGuestAddress *node) noexcept {
  if (!on_ring("KiIntersectionReferenceRemove", list)) return list;
  _gref *first = nullptr;
  _gref *rest = ::KiIntersectionReferenceRemove(list, node ? &first : nullptr);
  if (node) *node = list_handle(first);
  return rest;
}
KtStatus KiEntryGeometrySelection(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(::KiEntryGeometrySelection, query, answer);
}
_gref *KiIntersectionReferenceAppend(_gref *list, _gref *other) noexcept {
  if (!on_ring("KiIntersectionReferenceAppend", list) || !on_ring("KiIntersectionReferenceAppend", other)) return list;
  return ::KiIntersectionReferenceAppend(list, other);
}
KtStatus KiIntersectionReferenceDestroy(_gref *list, KtNat32 flag) noexcept {
  if (!on_ring("KiIntersectionReferenceDestroy", list)) return KI_STATUS_ACCESS_DENIED;
  forget(list, flag != 0);
  return ::KiIntersectionReferenceDestroy(list, flag);
}
}  // namespace vm

// The four node accessors, named as their stubs: no engine function has these names.
KtIntersection *gs_get_intersection(_gref *node) noexcept {
  return node ? static_cast<KtIntersection *>(node->item) : nullptr;
}
void gs_set_intersection(_gref *node, KtIntersection *record) noexcept {
  if (node) node->item = record;
}
_gref *gs_get_next(_gref *node) noexcept { return node ? node->next : nullptr; }
void gs_set_next(_gref *node, _gref *next) noexcept {
  if (!node || node->next == next) return;
  if (!next) return void(refuse("KiIntersectionReferenceSetNext"));  // a ring has no end
  if (!on_ring("KiIntersectionReferenceSetNext", node) || !on_ring("KiIntersectionReferenceSetNext", next)) return;
  kv_ring_splice(node, next);
}

// ---- functions: the call-back table and the bytecode bindings ----

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_SELECT_INTERSECTION_PROCESS, KiIntersectionProcess),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_SELECT_INTERSECTION_PICK_RAY, KiIntersectionPickRay, vm::KiIntersectionPickRay,
                        kChecked),
    KV_FUNCTION(KI_CALL_BACK_SELECT_INTERSECTION_SET_DATA, KiIntersectionSetData),
    KV_FUNCTION(KI_CALL_BACK_SELECT_INTERSECTION_GET_DATA, KiIntersectionGetData),
    KV_FUNCTION(KI_CALL_BACK_SELECT_INTERSECTION_DESTROY, KiIntersectionDestroy),
    KV_FUNCTION(KI_CALL_BACK_SELECT_INTERSECTION_CREATE, KiIntersectionCreate),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_SELECT_REFERENCE_REMOVE, KiIntersectionReferenceRemove,
                        vm::KiIntersectionReferenceRemove, kCall),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_SELECT_REFERENCE_DESTROY, KiIntersectionReferenceDestroy,
                        vm::KiIntersectionReferenceDestroy, kCall),
    KV_FUNCTION(KI_CALL_BACK_SELECT_REFERENCE_CREATE, KiIntersectionReferenceCreate),
    KV_FUNCTION_THROUGH(KI_CALL_BACK_SELECT_REFERENCE_APPEND, KiIntersectionReferenceAppend,
                        vm::KiIntersectionReferenceAppend, kCall),
    KV_FUNCTION(KI_CALL_BACK_SELECT_PRIMITIVE_PICK, KiPrimitivePick),
    KV_BYTECODE_ONLY(KiEntryGeometrySelection, vm::KiEntryGeometrySelection, kCall),
    KV_BYTECODE_ONLY(KiIntersectionReferenceGetIntersection, gs_get_intersection, kCall),
    KV_BYTECODE_ONLY(KiIntersectionReferenceSetIntersection, gs_set_intersection, kCall),
    KV_BYTECODE_ONLY(KiIntersectionReferenceGetNext, gs_get_next, kCall),
    KV_BYTECODE_ONLY(KiIntersectionReferenceSetNext, gs_set_next, kCall),
};

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .get_only = KI_STATUS_BAD_ARGUMENT,
};

KtStatus select_update() noexcept {
  if (!g_module) return KI_STATUS_OK;
  KtData cell{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK)
    g_module->status_word = static_cast<KtNat32 *>(cell.value.ptr);
  g_module->check_interrupt = reinterpret_cast<KtStatus (*)(void)>(KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT));
  if (!g_module->selection) g_module->selection = KiContentsMatch(std::size(kSelectionIds), kSelectionIds);
  if (!g_module->selection) return KI_STATUS_NO_MEMORY;  // asked again at the next update
  return kv_functions_register_once(g_module->bindings_registered, kFunctions);
}

const KtModuleDescriptor kSelectModule = {
    .id = KI_MODULE_SELECT, .name = "kiselect",
    .initialise = select_initialise, .terminate = select_terminate, .update = select_update,
    .call_back = kv_call_back_strict_from<kCallBacks>,
};

}  // namespace

KvGsModule *kv_gs_module() noexcept { return g_module; }

extern "C" KtStatus KiEntryGeometrySelection(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kSelectModule, query, answer);
}
