/*
** The deferred-object queue of a stream: objects of deferrable types met
** deeper than their threshold wait in a circular list (the stream holds its
** last node) until the chain unwinds, for writing and for reading alike.
** Nodes come from the module's free list, or the engine heap while the
** module is not running. A stream is used by one thread at a time.
*/
#include "archive/objstream/data_object_private.h"
#include "ki/memory.h"

namespace {

KvLoDeferred *node_new() noexcept {
  KvLoModuleState *state = kv_lo_state();
  KtFreeList list = state ? state->deferred_nodes : nullptr;
  auto *node = static_cast<KvLoDeferred *>(list ? KiFreeListAllocate(list) : KiAllocate(sizeof(KvLoDeferred)));
  if (node) node->list = list;
  return node;
}

void node_free(KvLoDeferred *node) noexcept {
  if (node->list) KiFreeListDeallocate(node->list, node);
  else KiDeallocate(node);
}

}  // namespace

KtStatus kv_lo_defer_io(_KtStream *s, KtDataObject *owner, KtDataObject *record, KtNat32 type_word,
                        void *object) noexcept {
  if (KvLoDeferred *last = s->deferred) {
    KvLoDeferred *n = last;
    do {
      n = n->next;
      if (n->type_word == type_word && n->object == object) return 0;
    } while (n != last);
  }
  KvLoDeferred *node = node_new();
  if (!node) return KI_STATUS_NO_MEMORY;
  node->owner = owner;
  node->type_word = type_word;
  node->object = object;
  if (s->deferred) {
    node->next = s->deferred->next;
    s->deferred->next = node;
  } else {
    node->next = node;
  }
  s->deferred = node;
  ++record->pending;
  return 0;
}

namespace {

// Takes the nodes `taken` holds off the stream's list, in their order; the
// rest stay on it in theirs.
template <class Taken>
KvLoDeferred *take_if(_KtStream *s, Taken taken) noexcept {
  if (!s->deferred) return nullptr;
  KvLoDeferred *kept_head = nullptr, *kept_tail = nullptr, *taken_head = nullptr, *taken_tail = nullptr;
  KvLoDeferred *n = s->deferred->next;  // first
  s->deferred->next = nullptr;
  while (n) {
    KvLoDeferred *next = n->next;
    n->next = nullptr;
    const bool take = taken(*n);
    KvLoDeferred *&head = take ? taken_head : kept_head;
    KvLoDeferred *&tail = take ? taken_tail : kept_tail;
    if (tail) tail->next = n;
    else head = n;
    tail = n;
    n = next;
  }
  if (kept_tail) kept_tail->next = kept_head;
  s->deferred = kept_tail;
  return taken_head;
}

}  // namespace

KvLoDeferred *kv_lo_take_deferred(_KtStream *s, KtNat32 type_word) noexcept {
  return take_if(s, [type_word](const KvLoDeferred &n) { return n.type_word == type_word; });
}

KvLoDeferred kv_lo_release_node(KvLoDeferred *node) noexcept {
  KvLoDeferred copy = *node;
  if (KtDataObject *r = kv_lo_type_of(copy.type_word))
    if (r->pending) --r->pending;
  node_free(node);
  return copy;
}

namespace {

void release_taken(KvLoDeferred *n) noexcept {
  while (n) {
    KvLoDeferred *next = n->next;
    kv_lo_release_node(n);
    n = next;
  }
}

}  // namespace

void kv_lo_drop_deferred(_KtStream *s, KtNat32 type_word) noexcept { release_taken(kv_lo_take_deferred(s, type_word)); }

void kv_lo_unqueue_deferred(_KtStream *s, const void *object) noexcept {
  release_taken(take_if(s, [object](const KvLoDeferred &n) { return n.object == object; }));
}

void kv_lo_clean_deferred_objects(_KtStream *s) noexcept {
  release_taken(take_if(s, [](const KvLoDeferred &) { return true; }));
}

void kv_lo_deferred_hand_over(_KtStream *internal, _KtStream *parent) noexcept {
  if (!internal->deferred) return;
  if (!parent->deferred) {
    parent->deferred = internal->deferred;
  } else {  // splice the two rings: the parent's first stays first
    KvLoDeferred *parent_first = parent->deferred->next;
    parent->deferred->next = internal->deferred->next;
    internal->deferred->next = parent_first;
    parent->deferred = internal->deferred;
  }
  internal->deferred = nullptr;
}
