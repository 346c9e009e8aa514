// C++ only.
/*
** The geometry module's bytecode bindings (bindings.cpp): the guard of the
** rows that install a function, used by the module's function table, and
** the registration its update calls. Private to the module.
*/
#ifndef KV_PG_BINDINGS_H
#define KV_PG_BINDINGS_H

#include <cstring>
#include <span>
#include <tuple>

#include "ki/geometry.h"
#include "system/kit/function_table.h"

// The rows that install a function take it only as a host function the
// engine handed this program (or none); anything else is refused with a
// fault naming the binding and the failure value, before any conversion.
template <auto F, KvVmName Name, unsigned FunctionCell>
struct KvPgHostFunctionOnly {
  using Stub = KvVmStubFor<F, Name>;
  using P = std::tuple_element_t<FunctionCell, typename decltype(kv_bind_signature_of(F))::Parameters>;

  static void call(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
    KvGuest *guest = kv_ss_vm_guest_current();
    if (guest && count > FunctionCell && kv_bind_code_is_address(cells[FunctionCell].type) &&
        cells[FunctionCell].value.address) {
      const KvGuestAddress a = cells[FunctionCell].value.address;
      const void *function = guest->object_of(a, KV_GUEST_KIND_FUNCTION);
      if (!function) function = guest->object_of(a, kv_bind_kind<P>());
      if (!function) {
        kv_bind_failure_value<typename Stub::R>(result, KI_STATUS_ACCESS_DENIED);
        guest->fault(KV_GUEST_FAULT_REFUSED, Name.text);
        return;
      }
      // The stub resolves the parameter under its own type's kind.
      _data cell = cells[FunctionCell];
      cell.value.address = guest->handle_of(function, kv_bind_kind<P>());
      if (!cell.value.address) {
        kv_bind_failure_value<typename Stub::R>(result, KI_STATUS_NO_MEMORY);
        guest->fault(KV_GUEST_FAULT_EXPORT, Name.text);
        return;
      }
      _data copy[FunctionCell + 1];
      std::memcpy(copy, cells, sizeof copy);
      copy[FunctionCell] = cell;
      return deliver(copy, FunctionCell + 1, result);
    }
    deliver(cells, count, result);
  }

 private:
  static void deliver(_data *cells, unsigned count, _KtVMReturnValue *result) noexcept {
    if constexpr (Stub::kTakesFunction) Stub::call_vouched(cells, count, result);
    else Stub::call(cells, count, result);
  }
};

// The row of such a function; its last parameter is the function.
#define KV_PG_HOST_FUNCTION_ONLY(id, f)                                                              \
  KvFunctionRow {                                                                                    \
    id, #f, reinterpret_cast<void *>(&f),                                                            \
        &KvPgHostFunctionOnly<&f, #f, decltype(kv_bind_signature_of(&f))::kCount - 1>::call            \
  }

// The property getters and setters as bytecode calls them: the item goes
// out as a region of exactly its size over the record (an array of bytes),
// never as the record's address, and comes in only as such an array at
// least as long as the item; an item holding host pointers is refused.
namespace kv_pg_shell {
KtStatus KiPrimitiveSetProperty(KtPrim primitive, KtNat32 id, KtData *cell) noexcept;
KtStatus KiPolygonSetProperty(KtPrim primitive, KtPoly polygon, KtNat32 id, const KtData *cell) noexcept;
KtStatus KiEdgeSetProperty(KtPrim primitive, KtEdge edge, KtNat32 id, const KtData *cell) noexcept;
KtStatus KiVertexSetProperty(KtPrim primitive, KtVert vertex, KtNat32 id, const KtData *cell) noexcept;
KtStatus KiPrimitiveGetProperty(KtPrim primitive, KtNat32 id, KtData *cell) noexcept;
KtStatus KiPolygonGetProperty(KtPrim primitive, KtPoly polygon, KtNat32 id, KtData *cell) noexcept;
KtStatus KiEdgeGetProperty(KtPrim primitive, KtEdge edge, KtNat32 id, KtData *cell) noexcept;
KtStatus KiVertexGetProperty(KtPrim primitive, KtVert vertex, KtNat32 id, KtData *cell) noexcept;
// Reference rings from bytecode: made ones are the program's, only those
// are joined, taken apart or freed (the handles of every node going with
// them), one handed to the geometry state is given up, and the handles of
// lent ones end with their owner.
KtPrimRef KiPrimitiveReferenceCreate(KtPrim primitive) noexcept;
KtVref KiVertexReferenceCreate(KtVert vertex) noexcept;
struct _gref *KiEdgeReferenceCreate(KtEdge edge) noexcept;
KtPrimRef KiPrimitiveListCreate(KtInt32 count, KtPrim const *primitives) noexcept;
KtPrimRef KiPrimitiveReferenceCopy(KtPrimRef list, KtNat32 deep) noexcept;
KtPrimRef KiPrimitiveGetAncestors(KtPrim primitive, KtNat32 copy) noexcept;
KtPrimRef KiRenderPrimitiveListGet(void) noexcept;
KtStatus KiRenderPrimitiveListRelease(void) noexcept;
KtPrimRef KiPrimitiveExpand(KtPrim primitive, KtContents contents, KtNat32 flags) noexcept;
KtPrimRef KiPrimitiveExpandBase(KtPrim primitive, KtContents contents, KtNat32 flags) noexcept;
KtPrimRef KiPrimitiveListExpandBase(KtPrimRef list, KtContents contents, KtNat32 flags) noexcept;
KtPrimRef KiPrimitiveReferenceExpand(KtPrimRef list, KtNat32 flags) noexcept;
KtPrimRef KiPrimitiveReferenceAppend(KtPrimRef list, KtPrimRef node) noexcept;
KtVref KiVertexReferenceAppend(KtVref ring, KtVref node) noexcept;
KtPrimRef KiPrimitiveReferenceRemove(KtPrimRef list, KtPrimRef *removed) noexcept;
KtVref KiVertexReferenceRemove(KtVref list, KtVref *removed) noexcept;
KtStatus KiGeometryStateSetInputList(KtGeometryState state, KtPrimRef list) noexcept;
KtStatus KiPrimitiveListSet(KtPrimRef list) noexcept;
KtStatus KiPrimitiveReferenceDestroy(KtPrimRef list, KtNat32 destroy_primitives) noexcept;
KtStatus KiPrimitiveReferenceContract(KtPrimRef list) noexcept;
KtStatus KiVertexReferenceDestroy(KtPrim primitive, KtVref list, KtNat32 flag) noexcept;
KtStatus KiEdgeReferenceDestroy(KtPrim primitive, struct _gref *list, KtNat32 flag) noexcept;
KtStatus KiPrimitiveDestroy(KtPrim primitive) noexcept;
KtPrimRef KiPrimitiveListGet(void) noexcept;
KtStatus KiGeometryStateGetInputList(KtGeometryState state, KtPrimRef *list) noexcept;
// Geometry records as bytecode sees them: what one hands out or is handed
// goes with it, and is not freed on its own.
KtStatus KiGeometryStateGetElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                   KtGeometryElement **element) noexcept;
KtStatus KiGeometryStateAddElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                   KtGeometryElement *element) noexcept;
KtStatus KiGeometryStateQuery(KtGeometryState state, uintptr_t klass, void *data, KtQueryResult **result) noexcept;
KtStatus KiGeometryElementAddQuery(KtGeometryElement *element, KtGeometryQuery *query) noexcept;
KtStatus KiGeometryElementGetQuery(KtGeometryElement *element, uintptr_t key, KtGeometryQuery **query) noexcept;
KtStatus KiGeometryElementQuery(KtGeometryElement *element, uintptr_t key, void *data, KtQueryResult **result) noexcept;
KtStatus KiGeometryQueryAddResult(KtGeometryQuery *query, void *data, KtQueryResult *result) noexcept;
KtStatus KiGeometryQueryGetResult(KtGeometryQuery *query, void *data, KtQueryResult **result) noexcept;
KtStatus KiQueryResultGetResult(KtQueryResult *result, void **value) noexcept;
KtStatus KiGeometryElementDestroy(KtGeometryElement *element) noexcept;
KtStatus KiGeometryQueryDestroy(KtGeometryQuery *query) noexcept;
KtStatus KiQueryResultDestroy(KtQueryResult *result) noexcept;
}  // namespace kv_pg_shell

// Calls that may drop a render list (a clear, a change notice, new data,
// an element removed) end the handles of every render list's nodes after.
void kv_pg_drop_render_lists() noexcept;
template <auto F>
struct KvPgDropsRenderLists;
template <class... A, KtStatus (*F)(A...) noexcept>
struct KvPgDropsRenderLists<F> {
  static KtStatus call(A... a) noexcept {
    const KtStatus status = F(a...);
    kv_pg_drop_render_lists();
    return status;
  }
};
#define KV_PG_DROPS_LISTS(id, f) KV_FUNCTION_THROUGH(id, f, KvPgDropsRenderLists<&f>::call, kChecked)

// The row of such a getter or setter.
#define KV_PG_PROPERTY_ITEM(id, f) KV_FUNCTION_THROUGH(id, f, kv_pg_shell::f, kCall)
// The row of a function that makes, frees, edits or hands over a reference
// ring, or a primitive or geometry record something may hold.
#define KV_PG_RING(id, f) KV_FUNCTION_THROUGH(id, f, kv_pg_shell::f, kChecked)

// The module's function table (geometry_module.cpp).
std::span<const KvFunctionRow> kv_pg_functions() noexcept;

// Registers every bound name unless a pass has succeeded; 0 without a
// machine, else the OR of the registrations (a failed pass is retried in
// full at the next update).
KtStatus kv_pg_register_vm_stubs() noexcept;

#endif
