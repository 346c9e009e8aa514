/*
** Farm tasks: records of the functions a task entry answers, with a copy
** of the caller's data, that cut a job into work packets. Built in: stripes
** of an image rectangle, one band per worker, and the items of a ring of
** list nodes. The context's current task is the one made last; destroying
** any task clears it.
**
** Stripe rows are compared as unsigned values, so a rectangle starting at
** a negative row is handled as the callers' 32-bit words are. A returned
** stripe moves the next stripe back to it, and the stripes after it are
** handed out again even when they were done: callers render a row twice
** rather than lose one. Only the farmer thread uses a task.
*/
#include <algorithm>
#include <cstring>

#include "ki/memory.h"
#include "ki/view.h"
#include "render/farm/farm_private.h"

namespace {

// stripes_next and stripes_return copy the whole struct as raw bytes, so another member or padding
// would change the packet on both sides.
static_assert(sizeof(KtMultiThreadStripe) == 16, "a stripe packet is four words");
// The next functions are told no capacity, and the unfarmed loop in KiMultiThreadWorker gives them
// a buffer of KI_MULTI_THREAD_PACKET_MAX bytes, so a larger packet would be written past its end.
static_assert(sizeof(KtMultiThreadStripe) <= KI_MULTI_THREAD_PACKET_MAX, "packets fit the channel's packet size");
static_assert(sizeof(void *) <= KI_MULTI_THREAD_PACKET_MAX, "a primitive packet is one pointer");

// State of both rectangle tasks. next_first and next_last bound the stripe due next; next_last may
// lie beyond the rectangle's last row and is cut only when the packet is made.
struct KtMultiThreadStripes {
  KtInt32 rectangle[4];  // x min, x max, y min, y max
  KtNat32 next_first;
  KtNat32 next_last;
  KtNat32 height;
};

// given is the caller's own node, so the ring must outlive the task. current stands at given->next
// both at the start and after a full round, and finished tells the two apart.
struct KtMultiThreadPrimitiveList {
  _gref *given;
  KtNat32 finished;
  _gref *current;
};

// Both end rows belong to the rectangle: rows 0 to 99 make 100, and a y max one below y min makes
// 0.
KtNat32 rows_of(const KtInt32 r[4]) noexcept { return static_cast<KtNat32>(r[3]) - static_cast<KtNat32>(r[2]) + 1; }
KtNat32 y_max(const KtMultiThreadStripes *s) noexcept { return static_cast<KtNat32>(s->rectangle[3]); }

// Needs height to be set already, because the first stripe's last row is worked out from it.
void start_stripes(KtMultiThreadStripes *s) noexcept {
  s->next_first = static_cast<KtNat32>(s->rectangle[2]);
  s->next_last = s->next_first + s->height - 1;
}

KtMultiThreadContext *context() noexcept { return kv_mt_context(); }

// Chooses the stripe height once, for the life of the task. With 8 threads and a context height of
// 16, 1080 rows reach 8 * 16 = 128 and keep 16, while 100 rows do not and get 100 / 8 = 12. The
// product is taken in 64 bits so that it cannot wrap.
KtStatus stripes_make(const void *data, void **state, bool split) noexcept {
  auto *s = static_cast<KtMultiThreadStripes *>(KiAllocate(sizeof(KtMultiThreadStripes)));
  if (!s) return KI_STATUS_FAIL;
  std::memcpy(s->rectangle, data, sizeof s->rectangle);
  const KtNat32 n = KiMultiThreadThreads();
  const KtNat32 rows = rows_of(s->rectangle);
  KtMultiThreadContext *c = context();
  const KtNat32 h = c ? c->stripe_height : 16;
  // A split rounds down: 100 rows for 8 threads give 12, so eight bands of 12 go out and then one
  // of 4. Fewer rows than threads give 0, which stripes_next refuses.
  if (split) s->height = n <= 1 ? rows : rows / n;
  else if (n == 0) s->height = rows;
  else if (rows >= static_cast<uint64_t>(n) * h) s->height = h;
  else s->height = std::max<KtNat32>(rows / n, 1);
  start_stripes(s);
  *state = s;
  return 0;
}

KtStatus stripe_create(const void *data, void **state) { return stripes_make(data, state, false); }
KtStatus split_create(const void *data, void **state) { return stripes_make(data, state, true); }

KtStatus stripes_destroy(void *state) {
  KiDeallocate(state);
  return 0;
}

KtNat32 stripes_finished(void *state) {
  auto *s = static_cast<KtMultiThreadStripes *>(state);
  // A missing state counts as finished, so a loop that asks this first never goes on to
  // stripes_next.
  return !s || s->next_first > y_max(s) ? 1 : 0;
}

KtStatus stripes_next(void *packet, KtNat32 *size, void *state) {
  auto *s = static_cast<KtMultiThreadStripes *>(state);
  if (!s || s->height == 0) return KI_STATUS_FAIL;  // a height of 0 would hand out the same rows for ever
  KtMultiThreadStripe p{s->rectangle[0], s->rectangle[1], static_cast<KtInt32>(s->next_first), 0};
  // The last stripe is cut to the rectangle. With rows 0 to 99 and height 16 the seventh stripe is
  // due as 96 to 111 and goes out as 96 to 99; next_first then becomes 112, which stripes_finished
  // sees as past the end.
  if (s->next_last < y_max(s)) p.y_last = static_cast<KtInt32>(s->next_last);
  else if (s->next_first <= y_max(s)) p.y_last = s->rectangle[3];
  else return KI_STATUS_FAIL;
  std::memcpy(packet, &p, sizeof p);
  if (size) *size = sizeof p;
  s->next_first += s->height;
  s->next_last += s->height;
  return 0;
}

KtStatus stripes_reset(void *state) {
  if (auto *s = static_cast<KtMultiThreadStripes *>(state)) start_stripes(s);
  return 0;
}

KtNat32 stripes_viable(void *state) {
  auto *s = static_cast<KtMultiThreadStripes *>(state);
  KtMultiThreadContext *c = context();
  return s && c && s->height >= c->min_stripe_height && s->height > 0 ? 1 : 0;
}

KtStatus stripes_return(const void *packet, void *state) {
  auto *s = static_cast<KtMultiThreadStripes *>(state);
  if (!s || !packet) return KI_STATUS_BAD_ARGUMENT;
  KtMultiThreadStripe p;
  std::memcpy(&p, packet, sizeof p);
  // The minimum makes the order of returns irrelevant. If 80 to 95 is due and 32 to 47 comes back,
  // 32 to 47 is due again, followed by 48 to 63. Returning a stripe that lies after the one due
  // changes nothing.
  s->next_first = std::min(s->next_first, static_cast<KtNat32>(p.y_first));
  s->next_last = std::min(s->next_last, static_cast<KtNat32>(p.y_last));
  return 0;
}

// KtFunc is only a carrier type: KiMultiThreadTaskCreate casts each pointer back to its real
// signature before it is called, so the signatures here must match the types used there.
template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

KtFunc stripe_entry(KtNat32 query) {
  switch (query) {
    case KI_MULTI_THREAD_TASK_CREATE: return fn(&stripe_create);
    case KI_MULTI_THREAD_TASK_DESTROY: return fn(&stripes_destroy);
    case KI_MULTI_THREAD_TASK_FINISHED: return fn(&stripes_finished);
    case KI_MULTI_THREAD_TASK_NEXT: return fn(&stripes_next);
    case KI_MULTI_THREAD_TASK_RETURN: return fn(&stripes_return);
    case KI_MULTI_THREAD_TASK_RESET: return fn(&stripes_reset);
    case KI_MULTI_THREAD_TASK_VIABLE: return fn(&stripes_viable);
    default: return nullptr;
  }
}

KtFunc split_entry(KtNat32 query) {
  if (query == KI_MULTI_THREAD_TASK_CREATE) return fn(&split_create);
  // With no return function, kv_mt_task_takes_back is false for a split; the other answers are
  // shared with the stripe task.
  return query == KI_MULTI_THREAD_TASK_RETURN ? nullptr : stripe_entry(query);
}

// ---- primitive lists ----

KtStatus list_create(const void *data, void **state) {
  auto *l = static_cast<KtMultiThreadPrimitiveList *>(KiAllocate(sizeof(KtMultiThreadPrimitiveList)));
  if (!l) return KI_STATUS_FAIL;
  l->given = static_cast<_gref *>(const_cast<void *>(data));
  l->finished = 0;
  // The walk begins one past the given node, so for a ring A, B, C given as A the items come out
  // as B, C, A.
  l->current = l->given->next;
  *state = l;
  return 0;
}

KtStatus list_destroy(void *state) {
  KiDeallocate(state);
  return 0;
}

KtNat32 list_finished(void *state) {
  auto *l = static_cast<KtMultiThreadPrimitiveList *>(state);
  return !l || l->finished ? 1 : 0;
}

KtStatus list_next(void *packet, KtNat32 *size, void *state) {
  auto *l = static_cast<KtMultiThreadPrimitiveList *>(state);
  if (!l || l->finished || !l->current) return KI_STATUS_FAIL;
  void *item = l->current->item;
  std::memcpy(packet, &item, sizeof item);
  if (size) *size = sizeof item;
  l->current = l->current->next;
  // The round ends when the walk is back at its first node, after the given node's own item has
  // gone out. given->next is read afresh each time, so inserting or removing a node right after
  // given would move that mark.
  l->finished = l->current == l->given->next;
  return 0;
}

KtStatus list_reset(void *state) {
  if (auto *l = static_cast<KtMultiThreadPrimitiveList *>(state)) {
    l->current = l->given->next;
    l->finished = 0;
  }
  return 0;
}

KtNat32 list_viable(void *state) {
  auto *l = static_cast<KtMultiThreadPrimitiveList *>(state);
  // In a ring of one node given->next is given itself, so a list with a single item is not worth
  // farming.
  return l && l->current != l->given ? 1 : 0;
}

KtFunc list_entry(KtNat32 query) {
  switch (query) {
    case KI_MULTI_THREAD_TASK_CREATE: return fn(&list_create);
    case KI_MULTI_THREAD_TASK_DESTROY: return fn(&list_destroy);
    case KI_MULTI_THREAD_TASK_FINISHED: return fn(&list_finished);
    case KI_MULTI_THREAD_TASK_NEXT: return fn(&list_next);
    case KI_MULTI_THREAD_TASK_RESET: return fn(&list_reset);
    case KI_MULTI_THREAD_TASK_VIABLE: return fn(&list_viable);
    // Lists answer no return function, so a packet handed back to one is dropped by
    // kv_mt_task_give_back.
    default: return nullptr;
  }
}

// Destroys the record and clears the context's current task.
KtStatus task_free(KtMultiThreadTask task) noexcept {
  // state is still null when the task has no create function or creation stopped before setting
  // it; there is nothing to destroy then.
  KtStatus status = task->destroy && task->state ? task->destroy(task->state) : 0;
  KiDeallocate(task->data);
  KiDeallocate(task);
  if (KtMultiThreadContext *c = context()) c->task = nullptr;
  return status;
}

}  // namespace

KtMultiThreadTask KiMultiThreadTaskCreate(KtMultiThreadTaskEntry entry, const void *data, KtNat32 size) noexcept {
  if (!entry) return nullptr;
  auto *t = static_cast<KtMultiThreadTask>(KiAllocate(sizeof(_KtMultiThreadTask)));
  if (!t) return nullptr;
  // Clearing the record first lets task_free run on a half-built task.
  std::memset(t, 0, sizeof *t);
  if (size) {
    t->data = KiAllocate(size);
    if (!t->data) {
      KiDeallocate(t);
      return nullptr;
    }
    if (data) std::memcpy(t->data, data, size);
    else std::memset(t->data, 0, size);
    t->data_size = size;
  }
  // The entry is asked once for each function and the answers are kept in the record. Create,
  // destroy and return may be null. Create gets the caller's pointer, not the copy, which
  // list_create depends on.
  t->create = reinterpret_cast<KtMultiThreadTaskCreateFunc>(entry(KI_MULTI_THREAD_TASK_CREATE));
  t->destroy = reinterpret_cast<KtMultiThreadTaskStateFunc>(entry(KI_MULTI_THREAD_TASK_DESTROY));
  t->finished = reinterpret_cast<KtMultiThreadTaskFlagFunc>(entry(KI_MULTI_THREAD_TASK_FINISHED));
  t->next = reinterpret_cast<KtMultiThreadTaskNextFunc>(entry(KI_MULTI_THREAD_TASK_NEXT));
  t->give_back = reinterpret_cast<KtMultiThreadTaskReturnFunc>(entry(KI_MULTI_THREAD_TASK_RETURN));
  t->reset = reinterpret_cast<KtMultiThreadTaskStateFunc>(entry(KI_MULTI_THREAD_TASK_RESET));
  t->viable = reinterpret_cast<KtMultiThreadTaskFlagFunc>(entry(KI_MULTI_THREAD_TASK_VIABLE));
  KtMultiThreadContext *c = context();
  // The four required functions: without them the task could not be driven.
  if (!t->finished || !t->next || !t->reset || !t->viable || (t->create && t->create(data, &t->state) != 0)) {
    task_free(t);
    return nullptr;
  }
  // Without a context the task still works, but it must be passed explicitly, since nothing
  // records it as current.
  if (c) c->task = t;
  return t;
}

KtMultiThreadTask KiMultiThreadTaskImageHStripe(const KtInt32 rectangle[4]) noexcept {
  return rectangle ? KiMultiThreadTaskCreate(stripe_entry, rectangle, 4 * sizeof(KtInt32)) : nullptr;
}

KtMultiThreadTask KiMultiThreadTaskImageHSplit(const KtInt32 rectangle[4]) noexcept {
  return rectangle ? KiMultiThreadTaskCreate(split_entry, rectangle, 4 * sizeof(KtInt32)) : nullptr;
}

KtMultiThreadTask KiMultiThreadTaskPrimitiveList(_gref *node) noexcept {
  // list_create follows next without testing it, so an unlinked node is turned away here.
  if (!node || !node->next) return nullptr;
  // The data copy is the node's first word (pointer-sized); create works on the node itself.
  KtMultiThreadTask t = KiMultiThreadTaskCreate(list_entry, node, sizeof(void *));
  return t;
}

KtStatus KiMultiThreadTaskDestroy(KtMultiThreadTask task) noexcept { return task ? task_free(task) : 0; }

KtStatus KiMultiThreadTaskNext(void *packet, KtNat32 *size, KtMultiThreadTask task) noexcept {
  // Success with no packet written: callers have to ask KiMultiThreadTaskFinished first, which
  // answers 1 for a null task.
  if (!task) return 0;
  if (!packet) return KI_STATUS_BAD_ARGUMENT;
  return task->next(packet, size, task->state);
}

KtNat32 KiMultiThreadTaskFinished(KtMultiThreadTask task) noexcept { return task ? task->finished(task->state) : 1; }
KtStatus KiMultiThreadTaskReset(KtMultiThreadTask task) noexcept { return task ? task->reset(task->state) : 0; }
KtNat32 KiMultiThreadTaskViable(KtMultiThreadTask task) noexcept { return task ? task->viable(task->state) : 0; }

KtStatus KiMultiThreadTaskGetData(KtMultiThreadTask task, void *buffer) noexcept {
  // The buffer must hold the full data_size bytes given at creation; the result is 0 even when
  // nothing was copied.
  if (task && buffer && task->data) std::memcpy(buffer, task->data, task->data_size);
  return 0;
}

KtStatus KvMultiThreadTaskSetData(KtMultiThreadTask task, const void *data, KtNat32 size) noexcept {
  if (!task || !data || !task->data) return 0;
  if (size > task->data_size) return KI_STATUS_BAD_ARGUMENT;
  // Only the record's copy changes. The state built by create keeps its own rectangle, so stripes
  // already set up go on as before, even after a reset. A smaller size replaces just the leading
  // bytes.
  std::memcpy(task->data, data, size);
  return 0;
}

KtStatus KiMultiThreadTaskGetSubimage(KtMultiThreadTask task, KtInt32 rectangle[4]) noexcept {
  if (!rectangle) return KI_STATUS_BAD_ARGUMENT;
  KtMultiThreadContext *c = context();
  if (!task && c) task = c->task;
  if (task) {
    // Data shorter than four words leaves the remaining words 0.
    std::memset(rectangle, 0, 4 * sizeof(KtInt32));
    if (task->data) std::memcpy(rectangle, task->data, std::min<KtNat32>(task->data_size, 4 * sizeof(KtInt32)));
    return 0;
  }
  // With neither a task nor a current one, the rectangle is the current view's sub-image.
  KtNat32 view[4] = {};
  KiViewGetSubImage(KiViewGet(), view);
  for (int i = 0; i < 4; ++i) rectangle[i] = static_cast<KtInt32>(view[i]);
  return 0;
}

bool kv_mt_task_takes_back(KtMultiThreadTask task) noexcept { return task && task->give_back; }

KtStatus kv_mt_task_give_back(KtMultiThreadTask task, const void *packet) noexcept {
  return kv_mt_task_takes_back(task) ? task->give_back(packet, task->state) : 0;
}
