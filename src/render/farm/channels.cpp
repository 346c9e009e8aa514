/*
** The farm's thread-safe containers: a blocking FIFO queue of pointer-sized
** items (nodes from the queue's own free list), a blocking LIFO stack
** (nodes from the engine allocator) and message channels, each an
** unbounded queue of message records from the module's free list with one
** spare payload buffer.
**
** Workload: one message per scan line and per control message of a
** farmed job. In steady traffic of like-sized payloads a push reuses the
** buffer the previous pop gave back and the receiver's buffer only grows,
** so no heap block is made per message.
**
** Locks: each container's lock is held only inside one operation; waits
** release it and re-test count and full flag, so a spurious or stolen
** wake-up is harmless. A queue counts its waiters and signals only when
** one waits, a push after letting its lock go; its node list takes no
** lock of its own. A channel's own lock guards only its spare buffer;
** message order comes from the queue's lock. Without the platform thread
** layer nothing locks or waits: callers must then not pop an empty
** container nor push into a full one.
*/
#include <atomic>
#include <cassert>
#include <cstring>
#include <sched.h>

#include "ki/memory.h"
#include "render/farm/farm_private.h"

namespace {

constexpr KtNat32 kLockMissing = 0;

// A queue's or stack's lock and two signals; false when one is missing.
template <class C>
bool make_sync(C *c) noexcept {
  c->lock = KiThreadLockCreate();
  c->not_empty = KiThreadSignalCreate();
  c->not_full = KiThreadSignalCreate();
  return c->lock && c->not_empty && c->not_full;
}

template <class C>
KtStatus unmake_sync(C *c) noexcept {
  KtStatus s = KiThreadSignalDestroy(c->not_full) | KiThreadSignalDestroy(c->not_empty) | KiThreadLockDestroy(c->lock);
  c->lock = nullptr;
  c->not_empty = c->not_full = nullptr;
  return s;
}

// Waits while the container is full; then the caller may add one.
template <class C>
void wait_room(C *c, KtStatus *status) noexcept {
  while (c->full && kv_mt_threads_usable()) kv_mt_wait(c->not_full, c->lock, status);
}

template <class C>
void wait_item(C *c, KtStatus *status) noexcept {
  while (c->count == 0 && kv_mt_threads_usable()) kv_mt_wait(c->not_empty, c->lock, status);
}

// A queue's waits count their waiters (under the lock), so that a push or
// pop nobody waits for signals nothing: a channel carries a message per
// scan line, and a signal per message is a call into the kernel's futex
// path whenever the other side has ever waited.
void queue_wait_room(_KtMultiThreadQueue *q, KtStatus *status) noexcept {
  while (q->full && kv_mt_threads_usable()) {
    ++q->waiting_room;
    kv_mt_wait(q->not_full, q->lock, status);
    --q->waiting_room;
  }
}

void queue_wait_item(_KtMultiThreadQueue *q, KtStatus *status) noexcept {
  while (q->count == 0 && kv_mt_threads_usable()) {
    ++q->waiting_items;
    kv_mt_wait(q->not_empty, q->lock, status);
    --q->waiting_items;
  }
}

// Invariant: tail is null exactly when count is 0; tail->next is the head.
void queue_link(_KtMultiThreadQueue *q, KvMtNode *node) noexcept {
  if (q->tail) {
    node->next = q->tail->next;
    q->tail->next = node;
  } else {
    node->next = node;
  }
  q->tail = node;
}

KvMtNode *queue_unlink(_KtMultiThreadQueue *q) noexcept {
  assert(q->tail && q->count > 0);
  KvMtNode *head = q->tail->next;
  if (head == q->tail) q->tail = nullptr;
  else q->tail->next = head->next;
  return head;
}

// Takes the head with the lock held; the queue must hold an item.
void *queue_take(_KtMultiThreadQueue *q, KtStatus *status) noexcept {
  KvMtNode *head = queue_unlink(q);
  void *item = head->item;
  *status |= KiFreeListDeallocate(q->nodes, head);
  --q->count;
  q->full = 0;
  assert((q->count == 0) == (q->tail == nullptr));
  if (q->waiting_room) kv_mt_signal(q->not_full, status);
  return item;
}

KtStatus queue_push(void *item, _KtMultiThreadQueue *q) noexcept {
  KtStatus status = 0;
  kv_mt_lock(q->lock, &status);
  queue_wait_room(q, &status);
  auto *node = static_cast<KvMtNode *>(KiFreeListAllocate(q->nodes));
  if (!node) {
    kv_mt_unlock(q->lock, &status);
    return status | 6;
  }
  node->item = item;
  assert((!q->capacity || q->count < q->capacity) && "a push into a full queue");
  queue_link(q, node);
  ++q->count;
  q->full = q->count == q->capacity;
  const bool room = q->capacity && !q->full && q->waiting_room;  // the next waiting pusher may go
  const bool taker = q->waiting_items != 0;
  const bool wake = room || taker;
  if (wake) std::atomic_ref<KtNat32>(q->signalling).fetch_add(1, std::memory_order_relaxed);
  kv_mt_unlock(q->lock, &status);
  // Signalled once the lock is let go: the woken thread then finds it
  // free rather than waking into a wait for it. A waiter counted under
  // the lock is in its wait by then (or re-tests the count), so no wake-up
  // is lost; the queue is not unmade while a signal is under way.
  if (room) kv_mt_signal(q->not_full, &status);
  if (taker) kv_mt_signal(q->not_empty, &status);
  if (wake) std::atomic_ref<KtNat32>(q->signalling).fetch_sub(1, std::memory_order_release);
  return status;
}

KtStatus queue_pop(void **item, _KtMultiThreadQueue *q) noexcept {
  KtStatus status = 0;
  kv_mt_lock(q->lock, &status);
  queue_wait_item(q, &status);
  void *taken = q->count ? queue_take(q, &status) : nullptr;
  kv_mt_unlock(q->lock, &status);
  if (item) *item = taken;
  return status;
}

template <class C>
KtNat32 length_of(C *c) noexcept {
  if (!c) return 0;
  KtStatus status = 0;
  kv_mt_lock(c->lock, &status);
  const KtNat32 n = c->count;
  kv_mt_unlock(c->lock, &status);
  return status ? kLockMissing : n;
}

// The module's message list, shared by every thread's context.
KtFreeList message_list() noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return c ? c->messages : nullptr;
}

// Gives a message's payload buffer back as the channel's spare, or frees it.
KtStatus recycle_payload(KtMultiThreadChannel ch, KtMultiThreadChannelMessage *m) noexcept {
  if (!m->payload) return 0;
  KtStatus status = 0;
  kv_mt_lock(ch->lock, &status);
  if (!ch->spare) {
    ch->spare = m->payload;
    ch->spare_capacity = m->capacity;
    m->payload = nullptr;
  }
  kv_mt_unlock(ch->lock, &status);
  KiDeallocate(m->payload);
  m->payload = nullptr;
  return status;
}

// Delivers a popped message into the caller's cells and recycles it.
KtStatus deliver(KtMultiThreadChannelMessage *m, KtInt32 *code, KtInt32 *sender, void **buffer, KtNat32 *capacity,
                 KtMultiThreadChannel ch, KtNat32 *length = nullptr) noexcept {
  KtStatus status = 0;
  if (code) *code = m->code;
  if (length) *length = m->length;
  if (sender) *sender = m->sender;
  if (m->length) {
    assert(m->payload && m->capacity >= m->length);
    if (!buffer || !capacity) {
      status |= KI_STATUS_BAD_ARGUMENT;
    } else {
      if (m->length > *capacity || !*buffer) {
        void *grown = KiReallocate(*buffer, m->length);
        if (grown) {
          *buffer = grown;
          *capacity = m->length;
        }
      }
      if (*buffer && *capacity >= m->length) std::memcpy(*buffer, m->payload, m->length);
      else status |= KI_STATUS_NO_MEMORY;  // dropped; code and sender are stored
    }
  }
  status |= recycle_payload(ch, m);
  status |= KiFreeListDeallocate(message_list(), m);
  return status;
}

}  // namespace

// ---- shared with the module ----

bool kv_mt_queue_make(_KtMultiThreadQueue *q, KtNat32 capacity) noexcept {
  std::memset(q, 0, sizeof *q);
  q->nodes = KiFreeListCreate(KI_FREE_LIST_MULTI_THREAD_QUEUE_NODES, sizeof(KvMtNode));
  if (!make_sync(q) || !q->nodes) {
    kv_mt_queue_unmake(q);
    return false;
  }
  KiFreeListThreadSafetySet(q->nodes, 1);  // its nodes come and go under the queue's own lock
  q->capacity = capacity;
  return true;
}

KtStatus kv_mt_queue_unmake(_KtMultiThreadQueue *q) noexcept {
  // A pusher whose message was taken may still be signalling (queue_push).
  while (std::atomic_ref<KtNat32>(q->signalling).load(std::memory_order_acquire)) sched_yield();
  KtStatus s = unmake_sync(q);
  if (q->nodes) s |= KiFreeListDestroy(q->nodes);
  q->nodes = nullptr;
  q->tail = nullptr;
  q->count = 0;
  return s;
}

bool kv_mt_queue_try_pop(_KtMultiThreadQueue *q, void **item, KtStatus *status) noexcept {
  kv_mt_lock(q->lock, status);
  const bool any = q->count > 0;
  void *taken = any ? queue_take(q, status) : nullptr;
  kv_mt_unlock(q->lock, status);
  if (any) *item = taken;
  return any;
}

bool kv_mt_channel_try_pop(KtInt32 *code, KtInt32 *sender, void **buffer, KtNat32 *capacity,
                           KtMultiThreadChannel ch, KtStatus *status, KtNat32 *length) noexcept {
  void *item = nullptr;
  if (!ch || !kv_mt_queue_try_pop(&ch->queue, &item, status)) return false;
  *status |= deliver(static_cast<KtMultiThreadChannelMessage *>(item), code, sender, buffer, capacity, ch, length);
  return true;
}

KtStatus kv_mt_channel_pop_sized(KtInt32 *code, KtInt32 *sender, void **buffer, KtNat32 *capacity,
                                 KtNat32 *length, KtMultiThreadChannel channel) noexcept {
  if (!channel) return KI_STATUS_BAD_ARGUMENT;
  void *item = nullptr;
  KtStatus status = queue_pop(&item, &channel->queue);
  if (!item) return status | KI_STATUS_FAIL;  // only without the thread layer: an empty channel
  return status | deliver(static_cast<KtMultiThreadChannelMessage *>(item), code, sender, buffer, capacity, channel, length);
}

// ---- queues ----

KtMultiThreadQueue KiMultiThreadQueueCreate(KtNat32 capacity) noexcept {
  auto *q = static_cast<KtMultiThreadQueue>(KiAllocate(sizeof(_KtMultiThreadQueue)));
  if (!q) return nullptr;
  if (!kv_mt_queue_make(q, capacity)) {
    KiDeallocate(q);
    return nullptr;
  }
  return q;
}

KtStatus KiMultiThreadQueueDestroy(KtMultiThreadQueue queue) noexcept {
  if (!queue) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = kv_mt_queue_unmake(queue);
  KiDeallocate(queue);
  return s;
}

KtStatus KiMultiThreadQueuePush(void *item, KtMultiThreadQueue queue) noexcept {
  return queue ? queue_push(item, queue) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KiMultiThreadQueuePop(void **item, KtMultiThreadQueue queue) noexcept {
  return queue ? queue_pop(item, queue) : KI_STATUS_BAD_ARGUMENT;
}

KtNat32 KiMultiThreadQueueLength(KtMultiThreadQueue queue) noexcept { return length_of(queue); }

// ---- stacks ----

KtMultiThreadStack KiMultiThreadStackCreate(KtNat32 capacity) noexcept {
  auto *s = static_cast<KtMultiThreadStack>(KiAllocate(sizeof(_KtMultiThreadStack)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  if (!make_sync(s)) {
    unmake_sync(s);
    KiDeallocate(s);
    return nullptr;
  }
  s->capacity = capacity;
  return s;
}

KtStatus KiMultiThreadStackDestroy(KtMultiThreadStack stack) noexcept {
  if (!stack) return KI_STATUS_BAD_ARGUMENT;
  for (KvMtNode *n = stack->top; n;) {  // nodes, never the caller's items
    KvMtNode *below = n->next;
    KiDeallocate(n);
    n = below;
  }
  KtStatus s = unmake_sync(stack);
  KiDeallocate(stack);
  return s;
}

KtStatus KiMultiThreadStackPush(void *item, KtMultiThreadStack stack) noexcept {
  if (!stack) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  kv_mt_lock(stack->lock, &status);
  wait_room(stack, &status);
  auto *node = static_cast<KvMtNode *>(KiAllocate(sizeof(KvMtNode)));
  if (!node) {
    kv_mt_unlock(stack->lock, &status);
    return status | 6;
  }
  node->item = item;
  assert((!stack->capacity || stack->count < stack->capacity) && "a push onto a full stack");
  node->next = stack->top;
  if (!stack->top) stack->bottom = node;
  stack->top = node;
  ++stack->count;
  stack->full = stack->count == stack->capacity;
  kv_mt_signal(stack->not_empty, &status);
  kv_mt_unlock(stack->lock, &status);
  return status;
}

KtStatus KiMultiThreadStackPop(void **item, KtMultiThreadStack stack) noexcept {
  if (!stack) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  kv_mt_lock(stack->lock, &status);
  wait_item(stack, &status);
  void *taken = nullptr;
  assert((stack->top == nullptr) == (stack->count == 0));
  if (KvMtNode *top = stack->top) {
    stack->top = top->next;
    if (!stack->top) stack->bottom = nullptr;
    taken = top->item;
    KiDeallocate(top);
    --stack->count;
    stack->full = 0;
    kv_mt_signal(stack->not_full, &status);
  }
  kv_mt_unlock(stack->lock, &status);
  if (item) *item = taken;
  return status;
}

KtNat32 KiMultiThreadStackLength(KtMultiThreadStack stack) noexcept { return length_of(stack); }

// ---- channels ----

KtMultiThreadChannel KiMultiThreadChannelCreate(void *owner) noexcept {
  auto *ch = static_cast<KtMultiThreadChannel>(KiAllocate(sizeof(_KtMultiThreadChannel)));
  if (!ch) return nullptr;
  std::memset(ch, 0, sizeof *ch);
  if (!kv_mt_queue_make(&ch->queue, 0)) {
    KiDeallocate(ch);
    return nullptr;
  }
  ch->lock = KiThreadLockCreate();
  if (!ch->lock) {
    kv_mt_queue_unmake(&ch->queue);
    KiDeallocate(ch);
    return nullptr;
  }
  ch->owner = owner;
  return ch;
}

KtStatus KiMultiThreadChannelDestroy(KtMultiThreadChannel channel) noexcept {
  if (!channel) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  void *item = nullptr;
  while (kv_mt_queue_try_pop(&channel->queue, &item, &status)) {  // queued messages are dropped whole
    auto *m = static_cast<KtMultiThreadChannelMessage *>(item);
    KiDeallocate(m->payload);
    status |= KiFreeListDeallocate(message_list(), m);
  }
  status |= kv_mt_queue_unmake(&channel->queue);
  KiDeallocate(channel->spare);
  status |= KiThreadLockDestroy(channel->lock);
  KiDeallocate(channel);
  return status;
}

KtStatus KiMultiThreadChannelPush(KtInt32 code, const void *payload, KtNat32 length,
                                  KtMultiThreadChannel channel) noexcept {
  if (!channel || (length && !payload)) return KI_STATUS_BAD_ARGUMENT;
  KtMultiThreadContext *c = kv_mt_context();
  auto *m = static_cast<KtMultiThreadChannelMessage *>(KiFreeListAllocate(c ? c->messages : nullptr));
  if (!m) return 6;
  KtStatus status = 0;
  m->code = code;
  m->payload = nullptr;
  m->length = 0;
  m->capacity = 0;
  m->sender = c->worker_index;
  if (length) {
    void *too_small = nullptr;  // a spare that cannot hold it makes room for the bigger buffer
    kv_mt_lock(channel->lock, &status);
    if (channel->spare_capacity >= length) {
      m->payload = channel->spare;
      m->capacity = channel->spare_capacity;
    } else {
      too_small = channel->spare;
    }
    channel->spare = nullptr;
    channel->spare_capacity = 0;
    kv_mt_unlock(channel->lock, &status);
    KiDeallocate(too_small);
    if (!m->payload) {
      m->payload = KiAllocate(length);
      m->capacity = m->payload ? length : 0;
    }
    if (m->payload) {
      std::memcpy(m->payload, payload, length);
      m->length = length;
    } else {
      status |= KI_STATUS_NO_MEMORY;  // the code still goes, without payload
    }
  }
  return status | queue_push(m, &channel->queue);
}

KtStatus KvMultiThreadChannelPop(KtInt32 *code, KtInt32 *sender, void **buffer, KtNat32 *capacity,
                                 KtMultiThreadChannel channel) noexcept {
  return kv_mt_channel_pop_sized(code, sender, buffer, capacity, nullptr, channel);
}

KtStatus KiMultiThreadChannelPop(KtInt32 *code, void **buffer, KtNat32 *capacity, KtMultiThreadChannel channel) noexcept {
  return KvMultiThreadChannelPop(code, nullptr, buffer, capacity, channel);
}

KtStatus KiMultiThreadChannelFlush(KtMultiThreadHandler handler, void **buffer, KtNat32 *capacity,
                                   KtMultiThreadChannel channel, void *data) noexcept {
  if (!channel) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  const KtNat32 present = length_of(&channel->queue);
  for (KtNat32 i = 0; i < present; ++i) {
    KtInt32 code = 0;
    if (!kv_mt_channel_try_pop(&code, nullptr, buffer, capacity, channel, &status)) break;  // another thread took it
    if (handler) status |= handler(code, buffer ? *buffer : nullptr, data);
  }
  return status;
}
