/*
** The geometry module's bytecode bindings: every row of the module's
** function table that has a stub, the module's entry (refused: bytecode
** does not start or stop modules) and the twelve accessors of reference
** nodes, which have no engine function behind them.
**
** The accessors take nodes and items as handles of their own kinds, so a
** forged word, a node of another list kind (a primitive reference handed
** where a vertex reference is meant) or a vertex handed as a primitive
** stops the program with the machine's fault before any node is touched.
** Edge references are generic reference nodes, told apart from other
** generic lists by the kind the creator hands them out under.
**
** What the engine lends (its rings' nodes and what they name) the program
** holds for the run only, since the host may free it natively after, and
** render-list nodes only until a call that may drop the list; a
** primitive the engine may still hold in such a ring is not destroyed
** from bytecode. Geometry records that hold others (a state its elements,
** an element its queries, a query its results) take the held records'
** handles with them when bytecode frees them, and a held record is its
** holder's to free.
**
** Registration runs from the module's update until one pass succeeds.
*/
#include "geometry/model/frame/bindings.h"

#include <iterator>
#include <utility>

#include "geometry/model/expand/expand_private.h"
#include "geometry/model/model_private.h"
#include "geometry/model/state/state_private.h"
#include "ki/containers.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "system/kit/rings.h"
#include "system/kit/vm_guest.h"

namespace {

// Reference lists are rings. Bytecode may only reach nodes of rings that
// end where they start: a node on a tail into another ring, or a ring
// that two lists share, would be freed twice or walked after its free.

template <class Node>
bool is_ring(Node *head) noexcept {
  return kv_ring_is_ring(head);
}

bool refuse(KvGuestFault why, const char *binding) noexcept {
  if (KvGuest *guest = kv_ss_vm_guest_current()) guest->fault(why, binding);
  return false;
}

// A ring is the program's when it made its nodes through a bound creator
// or was handed them by a function that gives its result away: each node
// then has a handle of this kind too. Only such rings may be freed,
// relinked or changed from bytecode. Rings the engine lends (an input
// list, a primitive's ancestors, a query's result) are read only: their
// owner frees them, and a free or splice from bytecode would leave it
// walking freed nodes.
struct OwnedNode {};
constexpr KtNat32 kOwned = kv_guest_kind<OwnedNode>();

// A ring made for the caller: every node the program's.
template <class Node>
Node *made(Node *head) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest || !head || !is_ring(head)) return head;
  Node *n = head;
  do {
    guest->handle_of(n, kOwned);  // none made: the ring stays lent, never freed from here
    n = n->next;
  } while (n != head);
  return head;
}

// Whether every node of the ring through `head` is the program's.
template <class Node>
bool is_owned(Node *head) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest || !head || !is_ring(head)) return false;
  for (Node *n = head; guest->known(n, kOwned);)
    if ((n = n->next) == head) return true;
  return false;
}

// Whether the program may change the ring through `head` (null is none);
// false with a fault naming the binding otherwise.
template <class Node>
bool owns_ring(const char *binding, Node *head) noexcept {
  return !head || is_owned(head) || refuse(KV_GUEST_FAULT_REFUSED, binding);
}

// Ends every handle of the nodes of the ring through `head`: before a
// free, or when the program gives the ring to an engine owner, so none
// reaches the nodes once that owner frees them.
template <class Node>
void end_handles(Node *head) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest || !head) return;
  Node *n = head;
  do {
    guest->release(n);
    n = n->next;
  } while (n != head);
}

// A lent ring that goes with `holder` (of `kind`): each node gets its
// handle for the run now, held by the holder's, so that freeing the holder
// from bytecode, or release_held where it drops the ring, ends them too.
KtPrimRef lent_by(KtPrimRef head, const void *holder, KtNat32 kind) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest || !head || !holder || !is_ring(head) || !guest->handle_of(holder, kind)) return head;
  KtPrimRef n = head;
  do {
    if (guest->lend(n, kv_bind_kind<KtPrimRef>())) guest->adopt(n, holder);
    n = n->next;
  } while (n != head);
  return head;
}

// Render lists' nodes are held by their state and by this mark on the
// module's record, which every call that may drop a render list releases.
struct RenderLists {};
constexpr KtNat32 kRenderLists = kv_guest_kind<RenderLists>();

// Whether the program may change the item of `node`.
template <class Node>
bool owns_node(const char *binding, Node *node) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!node || (guest && guest->known(node, kOwned))) return true;
  return refuse(KV_GUEST_FAULT_REFUSED, binding);
}

// node->next = next as a splice: the node that led to `next` takes over
// node's old successor, so two rings become one (next's ring joins after
// node) or one ring parts in two (the nodes between node and next leave
// as a ring of their own). Every node stays on exactly one ring; node's
// successor is `next`, as the native accessor leaves it.
template <class Node>
void set_next(const char *binding, Node *node, Node *next) noexcept {
  if (!node || node->next == next) return;
  if (!next) return void(refuse(KV_GUEST_FAULT_REFUSED, binding));  // a ring has no end
  if (!owns_ring(binding, node) || !owns_ring(binding, next)) return;
  kv_ring_splice(node, next);
}

// Forgets the handles of every node of the ring through `head` (and of
// its items, when the call destroys them), before a call frees them; false
// with a fault when the ring is not the program's.
template <class Node, class Item>
bool forget_ring(const char *binding, Node *head, bool items, Item item) noexcept {
  if (!owns_ring(binding, head)) return false;
  KvGuest *guest = kv_ss_vm_guest_current();
  for (Node *n = head; items && n;) {
    if (void *object = item(n)) {
      guest->release(object);
      kv_guest_forget(object);
    }
    if ((n = n->next) == head) break;
  }
  end_handles(head);
  return true;
}

// An input list the state keeps (`set` makes it so): the program gives
// its ring up, so its handles go, the nodes being the engine's to free
// from then on; a lent ring only as the list the state already has.
template <class Current, class Set>
KtStatus kept_as_input(const char *binding, KtGeometryState state, KtPrimRef list, Current current, Set set) noexcept {
  const bool ours = !list || is_owned(list);
  if (!ours && current() != list) {
    refuse(KV_GUEST_FAULT_REFUSED, binding);
    return KI_STATUS_ACCESS_DENIED;
  }
  const KtStatus status = set();
  if (status != KI_STATUS_OK) return status;
  if (ours) end_handles(list);
  kv_pg_drop_render_lists();  // the render list follows the input
  return status;
}

// Items reached through a node of a lent ring carry this mark for the run:
// the engine may still hold them there, so bytecode does not free them.
struct LentItem {};
constexpr KtNat32 kLentItem = kv_guest_kind<LentItem>();
constexpr KtNat32 kEdgeReference = kv_bind_own("KiEdgeReferenceCreate", KV_VM_RESULT).kind;

// `next`, reached from a node: a node of a lent ring is lent for the run
// (its owner may free it natively once the run is over).
template <class Node>
Node *reached_node(Node *next, KtNat32 kind) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (guest && next && !guest->known(next, kOwned)) guest->lend(next, kind);
  return next;
}

// The item of `node`: lent for the run, and marked, when the node is not
// the program's; an item the program holds a handle of keeps it.
template <class Node, class Item>
Item *reached_item(Node *node, Item *item) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (guest && item && !guest->known(node, kOwned)) {
    guest->lend(item, kv_bind_kind<Item *>());
    guest->lend(item, kLentItem);
  }
  return item;
}

// Whether `ring` holds a node naming `primitive`.
bool names(KtPrimRef ring, KtPrim primitive) noexcept {
  if (!ring || !is_ring(ring)) return false;
  KtPrimRef n = ring;
  do {
    if (n->primitive == primitive) return true;
  } while ((n = n->next) != ring);
  return false;
}

// Whether the engine may still hold `primitive` in a ring it lends: the
// current input or render list, or a lent ring the run reached it through.
// Bytecode freeing it would leave that ring naming a freed primitive.
bool engine_holds(KtPrim primitive) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!primitive || !guest) return false;
  if (guest->known(primitive, kLentItem)) return true;
  kv_pg_vars *v = kv_pg_module();
  return names(::KiPrimitiveListGet(), primitive) ||
         (v && v->render_record && names(v->render_record->render, primitive));
}

// False, with a fault naming the binding, when the engine may still hold
// `primitive` (see engine_holds).
bool free_to_destroy(const char *binding, KtPrim primitive) noexcept {
  return !engine_holds(primitive) || refuse(KV_GUEST_FAULT_REFUSED, binding);
}

// Whether each primitive of the ring through `head` that the call would
// destroy (`goes`) is free to destroy (a ring not the program's is left
// to forget_ring to refuse).
template <class Goes>
bool primitives_free(const char *binding, KtPrimRef head, Goes goes) noexcept {
  if (!head || !is_ring(head)) return true;
  KtPrimRef n = head;
  do {
    if (n->primitive && goes(n->primitive) && !free_to_destroy(binding, n->primitive)) return false;
  } while ((n = n->next) != head);
  return true;
}

// What a geometry record holds (a state its elements, an element its
// queries, a query its results, a result its value) is marked so, and its
// handles go with the holder's: freeing the holder from bytecode ends them,
// and bytecode does not free a held record behind its holder's back.
struct HeldRecord {};
constexpr KtNat32 kHeld = kv_guest_kind<HeldRecord>();

template <class T, class Holder>
void held_by(T *object, Holder *holder) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (!guest || !object || !holder || !guest->handle_of(holder, kv_bind_kind<Holder *>())) return;
  if (guest->handle_of(object, kv_bind_kind<T *>()) && guest->handle_of(object, kHeld)) guest->adopt(object, holder);
}

// False, with a fault naming the binding, for a record something holds.
bool unheld(const char *binding, const void *record) noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  return !guest || !record || !guest->known(record, kHeld) || refuse(KV_GUEST_FAULT_REFUSED, binding);
}

// The accessors, named as their stubs: no engine function has these names.
KtPrim pg_autostub_KiPrimitiveReferenceGetPrim(KtPrimRef node) noexcept {
  return node ? reached_item(node, node->primitive) : nullptr;
}
KtPrimRef pg_autostub_KiPrimitiveReferenceGetNext(KtPrimRef node) noexcept {
  return node ? reached_node(node->next, kv_bind_kind<KtPrimRef>()) : nullptr;
}
void pg_autostub_KiPrimitiveReferenceSetPrim(KtPrimRef node, KtPrim primitive) noexcept {
  if (node && owns_node("KiPrimitiveReferenceSetPrim", node)) node->primitive = primitive;
}
void pg_autostub_KiPrimitiveReferenceSetNext(KtPrimRef node, KtPrimRef next) noexcept {
  set_next("KiPrimitiveReferenceSetNext", node, next);
}

KtEdge pg_autostub_KiEdgeReferenceGetEdge(_gref *node) noexcept {
  return node ? reached_item(node, static_cast<KtEdge>(node->item)) : nullptr;
}
_gref *pg_autostub_KiEdgeReferenceGetNext(_gref *node) noexcept {
  return node ? reached_node(node->next, kEdgeReference) : nullptr;
}
void pg_autostub_KiEdgeReferenceSetEdge(_gref *node, KtEdge edge) noexcept {
  if (node && owns_node("KiEdgeReferenceSetEdge", node)) node->item = edge;
}
void pg_autostub_KiEdgeReferenceSetNext(_gref *node, _gref *next) noexcept {
  set_next("KiEdgeReferenceSetNext", node, next);
}

KtVert pg_autostub_KiVertexReferenceGetVert(KtVref node) noexcept {
  return node ? reached_item(node, node->vertex) : nullptr;
}
KtVref pg_autostub_KiVertexReferenceGetNext(KtVref node) noexcept {
  return node ? reached_node(node->next, kv_bind_kind<KtVref>()) : nullptr;
}
void pg_autostub_KiVertexReferenceSetVert(KtVref node, KtVert vertex) noexcept {
  if (node && owns_node("KiVertexReferenceSetVert", node)) node->vertex = vertex;
}
void pg_autostub_KiVertexReferenceSetNext(KtVref node, KtVref next) noexcept {
  set_next("KiVertexReferenceSetNext", node, next);
}

// The item's size when it holds no host pointer; 0 otherwise (a fault
// naming the binding).
KtNat32 plain_size(const char *binding, KtNat32 id) noexcept {
  KtNat32 type = 0, count = 0;
  KtNat16 size = 0;
  const char *name = nullptr;
  const bool known = KiPropertyEnquire(id & 0x7FFFFFFFu, &name, &type, &count, &size) == KI_STATUS_OK;
  if (known && type < KI_TYPE_COUNT && KiTypeGetTransferType(type) != KI_TYPE_POINTER && type != KI_TYPE_STRING &&
      type != KI_TYPE_FUNC && type != KI_TYPE_GENERIC_PTR && type != KI_TYPE_DATA)
    return size;
  if (KvGuest *guest = kv_ss_vm_guest_current()) guest->fault(KV_GUEST_FAULT_REFUSED, binding);
  return 0;
}

// The item a getter pointed the cell at, as a byte array of its size: a
// copy the machine holds for the run, as the record may be destroyed while
// the run still holds the address. Changes go back through the setter.
KtStatus as_region(const char *binding, KtStatus status, KtNat32 id, KtData *cell) noexcept {
  if (status != KI_STATUS_OK || !cell || cell->type == KI_TYPE_NULL || !cell->value.ptr) return status;
  void *item = cell->value.ptr;
  *cell = KtData{};
  cell->type = KI_TYPE_NULL;
  const KtNat32 size = plain_size(binding, id);
  if (!size) return KI_STATUS_ACCESS_DENIED;
  KvGuest *guest = kv_ss_vm_guest_current();
  const KvGuestAddress copy = guest ? guest->export_copy(item, size, KV_GUEST_READ_WRITE) : 0;
  void *host = copy ? guest->map(copy, size, KV_GUEST_READ_WRITE) : nullptr;
  if (!host) {
    if (guest) guest->fault(KV_GUEST_FAULT_EXPORT, binding);
    return KI_STATUS_NO_MEMORY;
  }
  cell->type = KI_TYPE_NAT8_ARRAY;
  cell->value.array.count = size;
  cell->value.array.data = host;
  return KI_STATUS_OK;
}

// The value cell a setter reads the item from: the bytes of the guest's
// array when it covers the item; false, with a fault, otherwise.
bool from_region(const char *binding, KtNat32 id, const KtData *in, KtData *out) noexcept {
  const KtNat32 size = plain_size(binding, id);
  if (!size) return false;
  if (!in || in->type != KI_TYPE_NAT8_ARRAY || !in->value.array.data || in->value.array.count < size) {
    if (KvGuest *guest = kv_ss_vm_guest_current()) guest->fault(KV_GUEST_FAULT_ACCESS, binding);
    return false;
  }
  *out = KtData{};
  out->type = KI_TYPE_GENERIC_PTR;
  out->value.ptr = in->value.array.data;
  return true;
}

#define KV_PG_ACCESSOR(f) KV_BYTECODE_ONLY(f, pg_autostub_##f, kCall)

const KvFunctionRow kOwnRows[] = {
    KV_FUNCTION_AS(0, KiEntryGeometry, kRefused),
    KV_PG_ACCESSOR(KiPrimitiveReferenceGetPrim),
    KV_PG_ACCESSOR(KiPrimitiveReferenceGetNext),
    KV_PG_ACCESSOR(KiPrimitiveReferenceSetPrim),
    KV_PG_ACCESSOR(KiPrimitiveReferenceSetNext),
    KV_PG_ACCESSOR(KiEdgeReferenceGetEdge),
    KV_PG_ACCESSOR(KiEdgeReferenceGetNext),
    KV_PG_ACCESSOR(KiEdgeReferenceSetEdge),
    KV_PG_ACCESSOR(KiEdgeReferenceSetNext),
    KV_PG_ACCESSOR(KiVertexReferenceGetVert),
    KV_PG_ACCESSOR(KiVertexReferenceGetNext),
    KV_PG_ACCESSOR(KiVertexReferenceSetVert),
    KV_PG_ACCESSOR(KiVertexReferenceSetNext),
};

#undef KV_PG_ACCESSOR

// Both lists as one pass: the flag is set only when every row of both went in.
struct Pass {
  KtNat32 table = 0, own = 0;
};

}  // namespace

namespace kv_pg_shell {
KtStatus KiPrimitiveGetProperty(KtPrim primitive, KtNat32 id, KtData *cell) noexcept {
  return as_region("KiPrimitiveGetProperty", ::KiPrimitiveGetProperty(primitive, id, cell), id, cell);
}
KtStatus KiPolygonGetProperty(KtPrim primitive, KtPoly polygon, KtNat32 id, KtData *cell) noexcept {
  return as_region("KiPolygonGetProperty", ::KiPolygonGetProperty(primitive, polygon, id, cell), id, cell);
}
KtStatus KiEdgeGetProperty(KtPrim primitive, KtEdge edge, KtNat32 id, KtData *cell) noexcept {
  return as_region("KiEdgeGetProperty", ::KiEdgeGetProperty(primitive, edge, id, cell), id, cell);
}
KtStatus KiVertexGetProperty(KtPrim primitive, KtVert vertex, KtNat32 id, KtData *cell) noexcept {
  return as_region("KiVertexGetProperty", ::KiVertexGetProperty(primitive, vertex, id, cell), id, cell);
}

// A primitive the engine may still hold in a ring it lends stays.
KtStatus KiPrimitiveDestroy(KtPrim primitive) noexcept {
  if (!free_to_destroy("KiPrimitiveDestroy", primitive)) return KI_STATUS_ACCESS_DENIED;
  return ::KiPrimitiveDestroy(primitive);
}

// The engine's lists are lent for the run.
KtPrimRef KiPrimitiveListGet(void) noexcept {
  const KtPrimRef list = ::KiPrimitiveListGet();
  return reached_node(list, kv_bind_kind<KtPrimRef>());
}
KtStatus KiGeometryStateGetInputList(KtGeometryState state, KtPrimRef *list) noexcept {
  const KtStatus status = ::KiGeometryStateGetInputList(state, list);
  if (status == KI_STATUS_OK && list) reached_node(*list, kv_bind_kind<KtPrimRef>());
  return status;
}

// Records handed out or handed over go with their holder.
KtStatus KiGeometryStateGetElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                   KtGeometryElement **element) noexcept {
  const KtStatus status = ::KiGeometryStateGetElement(state, table, key, element);
  if (status == KI_STATUS_OK && element) held_by(*element, kv_pg_state_or_current(state));
  return status;
}
KtStatus KiGeometryStateAddElement(KtGeometryState state, KtNat32 table, uintptr_t key,
                                   KtGeometryElement *element) noexcept {
  const KtStatus status = ::KiGeometryStateAddElement(state, table, key, element);
  if (status == KI_STATUS_OK) held_by(element, kv_pg_state_or_current(state));
  return status;
}
KtStatus KiGeometryStateQuery(KtGeometryState state, uintptr_t klass, void *data, KtQueryResult **result) noexcept {
  const KtStatus status = ::KiGeometryStateQuery(state, klass, data, result);
  if (status == KI_STATUS_OK && result) held_by(*result, kv_pg_state_or_current(state));
  return status;
}
KtStatus KiGeometryElementAddQuery(KtGeometryElement *element, KtGeometryQuery *query) noexcept {
  const KtStatus status = ::KiGeometryElementAddQuery(element, query);
  if (status == KI_STATUS_OK) held_by(query, element);
  return status;
}
KtStatus KiGeometryElementGetQuery(KtGeometryElement *element, uintptr_t key, KtGeometryQuery **query) noexcept {
  const KtStatus status = ::KiGeometryElementGetQuery(element, key, query);
  if (status == KI_STATUS_OK && query) held_by(*query, element);
  return status;
}
KtStatus KiGeometryElementQuery(KtGeometryElement *element, uintptr_t key, void *data, KtQueryResult **result) noexcept {
  const KtStatus status = ::KiGeometryElementQuery(element, key, data, result);
  if (status == KI_STATUS_OK && result) held_by(*result, element);
  return status;
}
KtStatus KiGeometryQueryAddResult(KtGeometryQuery *query, void *data, KtQueryResult *result) noexcept {
  const KtStatus status = ::KiGeometryQueryAddResult(query, data, result);
  if (status == KI_STATUS_OK) held_by(result, query);
  return status;
}
KtStatus KiGeometryQueryGetResult(KtGeometryQuery *query, void *data, KtQueryResult **result) noexcept {
  const KtStatus status = ::KiGeometryQueryGetResult(query, data, result);
  if (status == KI_STATUS_OK && result) held_by(*result, query);
  return status;
}
KtStatus KiQueryResultGetResult(KtQueryResult *result, void **value) noexcept {
  const KtStatus status = ::KiQueryResultGetResult(result, value);
  if (status == KI_STATUS_OK && value) held_by(*value, result);
  return status;
}
KtStatus KiGeometryElementDestroy(KtGeometryElement *element) noexcept {
  if (!unheld("KiGeometryElementDestroy", element)) return KI_STATUS_ACCESS_DENIED;
  return ::KiGeometryElementDestroy(element);
}
KtStatus KiGeometryQueryDestroy(KtGeometryQuery *query) noexcept {
  if (!unheld("KiGeometryQueryDestroy", query)) return KI_STATUS_ACCESS_DENIED;
  return ::KiGeometryQueryDestroy(query);
}
KtStatus KiQueryResultDestroy(KtQueryResult *result) noexcept {
  if (!unheld("KiQueryResultDestroy", result)) return KI_STATUS_ACCESS_DENIED;
  return ::KiQueryResultDestroy(result);
}

// Lists freed: their nodes' handles (and the destroyed items') go first.
KtStatus KiPrimitiveReferenceDestroy(KtPrimRef list, KtNat32 destroy_primitives) noexcept {
  if (destroy_primitives && !primitives_free("KiPrimitiveReferenceDestroy", list, [](KtPrim) { return true; }))
    return KI_STATUS_ACCESS_DENIED;
  if (!forget_ring("KiPrimitiveReferenceDestroy", list, destroy_primitives != 0,
                   [](KtPrimRef n) -> void * { return n->primitive; }))
    return KI_STATUS_ACCESS_DENIED;
  return ::KiPrimitiveReferenceDestroy(list, destroy_primitives);
}
KtStatus KiPrimitiveReferenceContract(KtPrimRef list) noexcept {
  // temporaries go with their nodes
  if (!primitives_free("KiPrimitiveReferenceContract", list,
                       [](KtPrim p) { return (p->flags & KI_PRIM_FLAG_TEMPORARY) != 0; }))
    return KI_STATUS_ACCESS_DENIED;
  if (!forget_ring("KiPrimitiveReferenceContract", list, true, [](KtPrimRef n) -> void * {
        return n->primitive && (n->primitive->flags & KI_PRIM_FLAG_TEMPORARY) ? n->primitive : nullptr;
      }))
    return KI_STATUS_ACCESS_DENIED;
  return ::KiPrimitiveReferenceContract(list);
}
KtStatus KiVertexReferenceDestroy(KtPrim primitive, KtVref list, KtNat32 flag) noexcept {
  if (!forget_ring("KiVertexReferenceDestroy", list, flag != 0, [](KtVref n) -> void * { return n->vertex; }))
    return KI_STATUS_ACCESS_DENIED;
  return ::KiVertexReferenceDestroy(primitive, list, flag);
}
KtStatus KiEdgeReferenceDestroy(KtPrim primitive, _gref *list, KtNat32 flag) noexcept {
  if (!forget_ring("KiEdgeReferenceDestroy", list, flag != 0, [](_gref *n) { return n->item; }))
    return KI_STATUS_ACCESS_DENIED;
  return ::KiEdgeReferenceDestroy(primitive, list, flag);
}

// Rings made for the caller are the program's.
KtPrimRef KiPrimitiveReferenceCreate(KtPrim primitive) noexcept {
  return made(::KiPrimitiveReferenceCreate(primitive));
}
KtVref KiVertexReferenceCreate(KtVert vertex) noexcept { return made(::KiVertexReferenceCreate(vertex)); }
_gref *KiEdgeReferenceCreate(KtEdge edge) noexcept { return made(::KiEdgeReferenceCreate(edge)); }
KtPrimRef KiPrimitiveListCreate(KtInt32 count, KtPrim const *primitives) noexcept {
  return made(::KiPrimitiveListCreate(count, primitives));
}
KtPrimRef KiPrimitiveReferenceCopy(KtPrimRef list, KtNat32 deep) noexcept {
  return made(::KiPrimitiveReferenceCopy(list, deep));
}
// Without copy the primitive's own list: lent, and gone with it.
KtPrimRef KiPrimitiveGetAncestors(KtPrim primitive, KtNat32 copy) noexcept {
  const KtPrimRef list = ::KiPrimitiveGetAncestors(primitive, copy);
  return copy ? made(list) : lent_by(list, primitive, kv_bind_kind<KtPrim>());
}
KtPrimRef KiRenderPrimitiveListGet(void) noexcept {
  const KtGeometryState state = ::KiGeometryStateGet();
  const KtPrimRef list = lent_by(::KiRenderPrimitiveListGet(), state, kv_bind_kind<KtGeometryState>());
  return lent_by(list, kv_pg_module(), kRenderLists);
}
KtStatus KiRenderPrimitiveListRelease(void) noexcept {
  const KtStatus status = ::KiRenderPrimitiveListRelease();
  kv_pg_drop_render_lists();
  return status;
}

// Expansions hand back new references (copies of a retained list, or new
// references to what a retaining expansion keeps): the caller's.
KtPrimRef KiPrimitiveExpand(KtPrim primitive, KtContents contents, KtNat32 flags) noexcept {
  return made(::KiPrimitiveExpand(primitive, contents, flags));
}
KtPrimRef KiPrimitiveExpandBase(KtPrim primitive, KtContents contents, KtNat32 flags) noexcept {
  return made(::KiPrimitiveExpandBase(primitive, contents, flags));
}
KtPrimRef KiPrimitiveListExpandBase(KtPrimRef list, KtContents contents, KtNat32 flags) noexcept {
  return made(::KiPrimitiveListExpandBase(list, contents, flags));
}
KtPrimRef KiPrimitiveReferenceExpand(KtPrimRef list, KtNat32 flags) noexcept {
  return made(::KiPrimitiveReferenceExpand(list, flags));
}

// Joins and takes apart only the program's rings.
KtPrimRef KiPrimitiveReferenceAppend(KtPrimRef list, KtPrimRef node) noexcept {
  if (!owns_ring("KiPrimitiveReferenceAppend", list) || !owns_ring("KiPrimitiveReferenceAppend", node)) return nullptr;
  return ::KiPrimitiveReferenceAppend(list, node);
}
KtVref KiVertexReferenceAppend(KtVref ring, KtVref node) noexcept {
  if (!owns_ring("KiVertexReferenceAppend", ring) || !owns_ring("KiVertexReferenceAppend", node)) return nullptr;
  return ::KiVertexReferenceAppend(ring, node);
}
KtPrimRef KiPrimitiveReferenceRemove(KtPrimRef list, KtPrimRef *removed) noexcept {
  if (!owns_ring("KiPrimitiveReferenceRemove", list)) return nullptr;
  return ::KiPrimitiveReferenceRemove(list, removed);
}
KtVref KiVertexReferenceRemove(KtVref list, KtVref *removed) noexcept {
  if (!owns_ring("KiVertexReferenceRemove", list)) return nullptr;
  return ::KiVertexReferenceRemove(list, removed);
}

KtStatus KiGeometryStateSetInputList(KtGeometryState state, KtPrimRef list) noexcept {
  return kept_as_input(
      "KiGeometryStateSetInputList", state ? state : ::KiGeometryStateGet(), list,
      [&] {
        KtPrimRef current = nullptr;
        return ::KiGeometryStateGetInputList(state, &current) == KI_STATUS_OK ? current : nullptr;
      },
      [&] { return ::KiGeometryStateSetInputList(state, list); });
}
KtStatus KiPrimitiveListSet(KtPrimRef list) noexcept {
  return kept_as_input("KiPrimitiveListSet", ::KiGeometryStateGet(), list, [] { return ::KiPrimitiveListGet(); },
                       [&] { return ::KiPrimitiveListSet(list); });
}

KtStatus KiPrimitiveSetProperty(KtPrim primitive, KtNat32 id, KtData *cell) noexcept {
  KtData value;
  if (!from_region("KiPrimitiveSetProperty", id, cell, &value)) return KI_STATUS_ACCESS_DENIED;
  return ::KiPrimitiveSetProperty(primitive, id, &value);
}
KtStatus KiPolygonSetProperty(KtPrim primitive, KtPoly polygon, KtNat32 id, const KtData *cell) noexcept {
  KtData value;
  if (!from_region("KiPolygonSetProperty", id, cell, &value)) return KI_STATUS_ACCESS_DENIED;
  return ::KiPolygonSetProperty(primitive, polygon, id, &value);
}
KtStatus KiEdgeSetProperty(KtPrim primitive, KtEdge edge, KtNat32 id, const KtData *cell) noexcept {
  KtData value;
  if (!from_region("KiEdgeSetProperty", id, cell, &value)) return KI_STATUS_ACCESS_DENIED;
  return ::KiEdgeSetProperty(primitive, edge, id, &value);
}
KtStatus KiVertexSetProperty(KtPrim primitive, KtVert vertex, KtNat32 id, const KtData *cell) noexcept {
  KtData value;
  if (!from_region("KiVertexSetProperty", id, cell, &value)) return KI_STATUS_ACCESS_DENIED;
  return ::KiVertexSetProperty(primitive, vertex, id, &value);
}
}  // namespace kv_pg_shell

void kv_pg_drop_render_lists() noexcept {
  KvGuest *guest = kv_ss_vm_guest_current();
  if (kv_pg_vars *v = kv_pg_module(); guest && v) guest->release_held(v);
}

KtStatus kv_pg_register_vm_stubs() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || v->vm_stubs_registered) return KI_STATUS_OK;
  Pass pass;
  KtStatus status = kv_functions_register_once(pass.table, kv_pg_functions());
  if (status == KI_STATUS_OK && !pass.table) return KI_STATUS_OK;  // no machine yet
  status |= kv_functions_register_once(pass.own, std::span<const KvFunctionRow>(kOwnRows));
  if (status == KI_STATUS_OK) v->vm_stubs_registered = 1;
  return status;
}
