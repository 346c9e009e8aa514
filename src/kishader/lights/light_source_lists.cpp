/*
** The records around light sources: data contexts, collectors,
** contributions, the circular reference lists of sources and collectors
** (named by their last node), and the interface calls kept without
** effect. Records come from the calling context's source free lists,
** which are thread-safe; the records themselves are their owners'.
*/
#include <type_traits>

#include "kishader/lights/light_state.h"
#include "ki/free_list.h"
#include "ki/status.h"

namespace {

constexpr KtStatus kNotDone = 0x100;  // the answer of the calls kept without effect

// The defaults keep the types the slots are called through.
KtStatus no_data(KtLightSourceContext) noexcept { return 0; }
// The default copy shares the pointer between both contexts. That goes with the default destroy,
// which frees nothing; a call-back that frees the data needs a copy call-back that duplicates it.
void *same_data(KtLightSourceContext old) noexcept { return old->data; }

// A block from the free list may hold an earlier record, so it is value-initialised: pointers
// start null and counts 0, which the creators below rely on.
template <class T>
T *take(KvSiSourceList which) noexcept {
  KtFreeList list = kv_si_source_list(which);
  auto *x = list ? static_cast<T *>(KiFreeListAllocate(list)) : nullptr;
  if (x) *x = T{};
  return x;
}
// Does not test x; the callers rule out null first.
KtStatus give(KvSiSourceList which, void *x) noexcept {
  KtFreeList list = kv_si_source_list(which);
  return list ? KiFreeListDeallocate(list, x) : KI_STATUS_BAD_ARGUMENT;
}

// Two overloads hide that the nodes name their item differently, so node_create can be written
// once for both.
KtLightSource *&item_of(KtLightSourceRef n) noexcept { return n->source; }
KtLightCollector *&item_of(KtLightCollectorRef n) noexcept { return n->collector; }

// Circular node lists of sources and of collectors share these.
template <class N, class T>
N node_create(KvSiSourceList which, T *item) noexcept {
  N n = take<std::remove_pointer_t<N>>(which);
  if (!n) return nullptr;
  n->next = n;
  item_of(n) = item;
  return n;
}

}  // namespace

extern "C" {

KtLightSourceContext KvLightSourceContextCreate(void) noexcept {
  auto *c = take<_KtLightSourceContext>(KV_SI_LIST_DATA_CONTEXTS);
  if (!c) return nullptr;
  // The slots share one generic function type. The destroy and copy calls below cast back to the
  // type the function really has, which the language requires for the call to be defined.
  c->create_data = reinterpret_cast<KtFunc>(&no_data);
  c->destroy_data = reinterpret_cast<KtFunc>(&no_data);
  c->copy_data = reinterpret_cast<KtFunc>(&same_data);
  return c;
}

// The call-back runs before the record is given back, because it is passed the context and may
// need its data. Its answer becomes the result, but the record is freed whatever it says.
KtStatus KvLightSourceContextDestroy(KtLightSourceContext context) noexcept {
  if (!context) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status =
      context->destroy_data ? reinterpret_cast<KtStatus (*)(KtLightSourceContext)>(context->destroy_data)(context) : 0;
  give(KV_SI_LIST_DATA_CONTEXTS, context);
  return status;
}

// The call-backs and other fields come over by assignment. The copy call-back then receives the
// original, not the copy, and its answer replaces the data pointer; with no call-back both
// contexts share the same data.
KtLightSourceContext KvLightSourceContextCopy(KtLightSourceContext context) noexcept {
  if (!context) return nullptr;
  auto *c = take<_KtLightSourceContext>(KV_SI_LIST_DATA_CONTEXTS);
  if (!c) return nullptr;
  *c = *context;
  if (context->copy_data) c->data = reinterpret_cast<void *(*)(KtLightSourceContext)>(context->copy_data)(context);
  return c;
}

// Slot 0 is create, 1 copy, 2 destroy; 3 and above are refused. A null function is accepted, since
// copy and destroy test their slot before calling it.
KtStatus KvLightSourceContextSetCallBack(KtLightSourceContext context, KtNat32 which, KtFunc function) noexcept {
  KtFunc *at = !context ? nullptr : which == 0 ? &context->create_data : which == 1 ? &context->copy_data
                                     : which == 2 ? &context->destroy_data : nullptr;
  if (!at) return KI_STATUS_BAD_ARGUMENT;
  *at = function;
  return KI_STATUS_OK;
}

// Uses the same slot numbers as the setter; on a bad argument the caller's variable is not
// written.
KtStatus KvLightSourceContextGetCallBack(KtLightSourceContext context, KtNat32 which, KtFunc *function) noexcept {
  const KtFunc *at = !context ? nullptr : which == 0 ? &context->create_data : which == 1 ? &context->copy_data
                                           : which == 2 ? &context->destroy_data : nullptr;
  if (!at || !function) return KI_STATUS_BAD_ARGUMENT;
  *function = *at;
  return KI_STATUS_OK;
}

// A collector owns one data context, made here and released with it. If that context cannot be
// had, the half-built record goes back to its list, so the caller gets a whole collector or null.
KtLightCollector *KvLightCollectorCreate(void) noexcept {
  auto *x = take<KtLightCollector>(KV_SI_LIST_COLLECTORS);
  if (!x) return nullptr;
  if (!(x->data = KvLightSourceContextCreate())) {
    give(KV_SI_LIST_COLLECTORS, x);
    return nullptr;
  }
  return x;
}

KtStatus KvLightCollectorDestroy(KtLightCollector *collector) noexcept {
  if (!collector) return KI_STATUS_BAD_ARGUMENT;
  // Released first, while the collector that points to it can still be read. Its status is not
  // passed on; the result tells just whether the record went back.
  KvLightSourceContextDestroy(collector->data);
  return give(KV_SI_LIST_COLLECTORS, collector);
}

KtStatus KvLightCollectorSetCallBack(KtLightCollector *collector, KtNat32 slot, KtFunc function) noexcept {
  // The slot is unsigned, so this one comparison keeps the index inside the call_backs array.
  if (!collector || slot >= KI_LIGHT_SOURCE_CALL_BACKS) return KI_STATUS_BAD_ARGUMENT;
  collector->call_backs[slot] = function;
  return KI_STATUS_OK;
}

KtContribution *KvContributionCreate(void) noexcept { return take<KtContribution>(KV_SI_LIST_CONTRIBUTIONS); }

KtStatus KvContributionDestroy(KtContribution *contribution) noexcept {
  return contribution ? give(KV_SI_LIST_CONTRIBUTIONS, contribution) : KI_STATUS_BAD_ARGUMENT;
}

// The node refers to the source without owning it: the source goes with the node only if the
// destroy call is told so.
KtLightSourceRef KvLightSourceReferenceCreate(KtLightSource *source) noexcept {
  return node_create<KtLightSourceRef>(KV_SI_LIST_SOURCE_REFS, source);
}

KtLightSourceRef KvLightSourceReferenceAppend(KtLightSourceRef list, KtLightSourceRef other) noexcept {
  return kv_si_ring_join(list, other);
}

// Takes the first node off and closes the ring behind it. From A, B, C named by C, C is relinked
// to B, A becomes a ring of one and C is returned. A ring of one leaves null.
KtLightSourceRef KvLightSourceReferenceRemove(KtLightSourceRef list, KtLightSourceRef *first) noexcept {
  KtLightSourceRef head = list ? list->next : nullptr;
  if (first) *first = head;
  if (!head) return nullptr;
  KtLightSourceRef rest = head == list ? nullptr : list;
  if (rest) list->next = head->next;
  head->next = head;
  return rest;
}

// Copies the nodes in order, with their flags, while the sources stay shared with the original
// list. The result is a full copy or null.
KtLightSourceRef KvLightSourceReferenceCopy(KtLightSourceRef list) noexcept {
  if (!list) return nullptr;
  KtLightSourceRef out = nullptr, n = list;
  do {
    n = n->next;
    KtLightSourceRef copy = KvLightSourceReferenceCreate(n->source);
    if (!copy) {
      // Takes the partial copy apart from its first node. The 0 keeps the sources, which still
      // belong to the original list.
      while (out) {
        KtLightSourceRef head = nullptr;
        out = KvLightSourceReferenceRemove(out, &head);
        KvLightSourceReferenceDestroy(head, 0);
      }
      return nullptr;
    }
    copy->flags = n->flags;
    out = kv_si_ring_join(out, copy);
  } while (n != list);
  return out;
}

// Frees this one node and does not mend its neighbours, so a node in a longer ring must be
// unlinked first, as KvLightSourceListRemove does.
KtStatus KvLightSourceReferenceDestroy(KtLightSourceRef node, KtInt32 destroy_source) noexcept {
  if (!node) return KI_STATUS_BAD_ARGUMENT;
  if (destroy_source && node->source) KvLightSourceDestroy(node->source);
  return give(KV_SI_LIST_SOURCE_REFS, node);
}

// The node that holds the source is freed; a list without it comes back
// as it was.
KtLightSourceRef KvLightSourceListRemove(KtLightSourceRef list, const KtLightSource *source) noexcept {
  if (!list || !source) return list;
  // Starting from the last node makes the first node the first one tested, with its predecessor at
  // hand for the relinking. The walk stops at the first match, so a source listed twice keeps its
  // second node.
  KtLightSourceRef before = list;
  do {
    KtLightSourceRef n = before->next;
    if (n->source == source) {
      if (n == before) list = nullptr;  // the only node
      else {
        before->next = n->next;
        // Removing the last node passes the list's name to its predecessor: from A, B, C named by
        // C, taking out C links B to A and returns B.
        if (n == list) list = before;
      }
      KvLightSourceReferenceDestroy(n, 0);
      return list;
    }
    before = n;
  } while (before != list);
  return list;
}

KtLightCollectorRef KvLightCollectorReferenceCreate(KtLightCollector *collector) noexcept {
  return node_create<KtLightCollectorRef>(KV_SI_LIST_COLLECTOR_REFS, collector);
}

KtLightCollectorRef KvLightCollectorReferenceAppend(KtLightCollectorRef list, KtLightCollectorRef other) noexcept {
  return kv_si_ring_join(list, other);
}

// Like the source version, this frees one node without relinking its ring; a nonzero
// destroy_collector takes the collector and its data context along.
KtStatus KvLightCollectorReferenceDestroy(KtLightCollectorRef node, KtInt32 destroy_collector) noexcept {
  if (!node) return KI_STATUS_BAD_ARGUMENT;
  if (destroy_collector && node->collector) KvLightCollectorDestroy(node->collector);
  return give(KV_SI_LIST_COLLECTOR_REFS, node);
}

// These calls take no arguments and change nothing; the nonzero 0x100 tells the caller that the
// request had no effect.
KtStatus KvLightSourceEnableByCapability(void) noexcept { return kNotDone; }
KtStatus KvLightSourceEnableById(void) noexcept { return kNotDone; }
KtStatus KvLightSourceListSet(void) noexcept { return kNotDone; }
KtStatus KvLightCollectorGetCallBack(void) noexcept { return kNotDone; }
KtStatus KvLightCollectorEnable(void) noexcept { return kNotDone; }
KtStatus KvLightCollectorEnableByCapability(void) noexcept { return kNotDone; }
KtStatus KvLightCollectorEnableById(void) noexcept { return kNotDone; }
KtStatus KvMaterialLightCollectorAttach(void) noexcept { return kNotDone; }
KtStatus KvMaterialLightCollectorDetach(void) noexcept { return kNotDone; }
KtStatus KvLightSourceCopy(void) noexcept { return 0; }
KtStatus KvLightSourceListGet(void) noexcept { return 0; }
KtStatus KvLightCollectorIsRegistered(void) noexcept { return 0; }
KtStatus KvMaterialLightCollectorIsAttached(void) noexcept { return 0; }

}  // extern "C"
