/*
** Private interface of the render farm (module 82, "kimultit"): the
** per-thread context record, the containers' records, the task record,
** the in-line lock helpers and what the module's topics share. Included by
** src/render/farm/ and its classes/ only.
**
** Contexts: the master is made at initialise and used by the thread that
** farms; every worker thread holds a copy made when it copies its module
** contexts. Copies share, through the pointers copied from the master, the
** channels, the task, the message free list, the once list and its lock,
** the request lock and the global status word; everything else is per
** thread from the copy on. The master is written by the farmer alone; a
** worker touches only its copy and the shared objects, each of which locks
** itself. The global status word is written only through atomic fetch_or
** (bit 0x40) and read through atomic loads.
*/
#ifndef KV_MT_FARM_PRIVATE_H
#define KV_MT_FARM_PRIVATE_H

#include <pthread.h>

#include <atomic>

#include "ki/control.h"
#include "ki/free_list.h"
#include "ki/handles.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/multi_thread.h"
#include "ki/status.h"
#include "ki/thread.h"

// ---- in-line locking (a failure ORs 2 into the caller's status) ----

// Whether the platform thread layer is there: without it nothing locks.
inline bool kv_mt_threads_usable() noexcept { return mac_can_use_pthreads() != 0; }

inline void kv_mt_lock(KtLock lock, KtStatus *status) noexcept {
  if (lock && kv_mt_threads_usable() && pthread_mutex_lock(&lock->mutex)) *status |= KI_STATUS_FAIL;
}
inline void kv_mt_unlock(KtLock lock, KtStatus *status) noexcept {
  if (lock && kv_mt_threads_usable() && pthread_mutex_unlock(&lock->mutex)) *status |= KI_STATUS_FAIL;
}
inline void kv_mt_wait(KtSignal signal, KtLock lock, KtStatus *status) noexcept {
  if (signal && lock && kv_mt_threads_usable() && pthread_cond_wait(&signal->condition, &lock->mutex))
    *status |= KI_STATUS_FAIL;
}
inline void kv_mt_signal(KtSignal signal, KtStatus *status) noexcept {
  if (signal && kv_mt_threads_usable() && pthread_cond_signal(&signal->condition)) *status |= KI_STATUS_FAIL;
}

// ---- containers (channels.cpp) ----

struct KvMtNode {
  KvMtNode *next;
  void *item;
};

struct _KtMultiThreadQueue {
  KtLock lock;
  KtSignal not_empty;
  KtSignal not_full;
  KtNat32 full;
  KvMtNode *tail;  // last node of a ring whose next is the head; null when empty
  KtNat32 count;
  KtNat32 capacity;  // 0: unbounded
  KtFreeList nodes;  // KI_FREE_LIST_MULTI_THREAD_QUEUE_NODES
  KtNat32 waiting_items, waiting_room;  // threads waiting on each signal: no signal without one
  KtNat32 signalling;                   // pushers signalling after the lock (atomic_ref)
};

struct _KtMultiThreadStack {
  KtLock lock;
  KtSignal not_empty;
  KtSignal not_full;
  KtNat32 full;
  KvMtNode *bottom;
  KvMtNode *top;  // next: the node below
  KtNat32 count;
  KtNat32 capacity;
};

// The item of a channel's queue.
struct KtMultiThreadChannelMessage {
  KtInt32 code;
  void *payload;     // owned by the message until the receiver copied it
  KtNat32 length;    // 0: no payload
  KtNat32 capacity;  // of payload
  KtInt32 sender;    // worker index; -1 the farmer
};

struct _KtMultiThreadChannel {
  struct _KtMultiThreadQueue queue;  // unbounded; items are KtMultiThreadChannelMessage
  void *owner;
  KtLock lock;  // guards only the spare buffer
  void *spare;
  KtNat32 spare_capacity;
};

// A queue's record made whole in place (the channel embeds one); false when a part is missing.
bool kv_mt_queue_make(_KtMultiThreadQueue *queue, KtNat32 capacity) noexcept;
KtStatus kv_mt_queue_unmake(_KtMultiThreadQueue *queue) noexcept;
// Pops under the lock without waiting; false (nothing taken) when empty.
bool kv_mt_queue_try_pop(_KtMultiThreadQueue *queue, void **item, KtStatus *status) noexcept;
// A channel pop that never waits: false when the channel is empty.
bool kv_mt_channel_try_pop(KtInt32 *code, KtInt32 *sender, void **buffer, KtNat32 *capacity,
                           KtMultiThreadChannel channel, KtStatus *status, KtNat32 *length = nullptr) noexcept;
// A blocking pop that also tells the payload's length (0: none; the buffer then holds older bytes).
KtStatus kv_mt_channel_pop_sized(KtInt32 *code, KtInt32 *sender, void **buffer, KtNat32 *capacity,
                                 KtNat32 *length, KtMultiThreadChannel channel) noexcept;

// ---- tasks (tasks.cpp) ----

struct _KtMultiThreadTask {
  KtMultiThreadTaskCreateFunc create;
  KtMultiThreadTaskStateFunc destroy;
  KtMultiThreadTaskFlagFunc finished;
  KtMultiThreadTaskNextFunc next;
  KtMultiThreadTaskReturnFunc give_back;  // the return function; stripe tasks only
  KtMultiThreadTaskStateFunc reset;
  KtMultiThreadTaskFlagFunc viable;
  void *data;  // the caller's data copied, or null
  KtNat32 data_size;
  void *state;
};

// Gives an unprocessed packet back; 0 when the task takes none.
KtStatus kv_mt_task_give_back(KtMultiThreadTask task, const void *packet) noexcept;
bool kv_mt_task_takes_back(KtMultiThreadTask task) noexcept;

// ---- once-objects (once.cpp) ----

struct _KtMultiThreadOnce {
  KtLock lock;
  KtNat32 done;
  _KtMultiThreadOnce *next;
};

// ---- the context ----

struct KtMultiThreadContext;


struct KtMultiThreadContext {
  KtInt32 thread_setting;          // KI_CONTROL_MULTI_THREAD_THREADS
  KtNat32 stripe_height;           // KI_CONTROL_MULTI_THREAD_STRIPE_HEIGHT
  KtNat32 min_stripe_height;       // KI_CONTROL_MULTI_THREAD_MIN_STRIPE
  KtEnum method;                   // KI_CONTROL_MULTI_THREAD_METHOD
  KtNat32 check_period;            // KI_CONTROL_MULTI_THREAD_CHECK_PERIOD
  KtBoolean channel_image;         // KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE
  KtStatus *status_word;           // the engine's global status word
  KtFreeList messages;             // KI_FREE_LIST_MULTI_THREAD_MESSAGES (shared)
  KtNat32 scan_line_size;
  KtEnum pixel_format;
  KtDriver driver;                 // the multithread output driver
  KtDriverOpText saved_text_output;
  KtDriverOpVoid check_interrupt;  // the farmer driver's, kept at farmer begin
  void *receive_buffer;
  KtNat32 receive_capacity;
  KtMultiThreadChannel *worker_channels;  // worker_count of them (shared)
  KtMultiThreadChannel farmer_channel;    // shared
  KtMultiThreadChannel reply_channel;     // shared
  KtMultiThreadTask task;                 // shared
  KtThread *threads;
  KtNat32 worker_count;
  KtNat32 packets_sent;
  KtNat32 packets_done;
  KtMultiThreadThreadFunc thread_function;
  KtMultiThreadWorkerHandler worker_handler;
  void *worker_data;
  KtStatus worker_status;
  KtNat32 multithreading;
  KtNat32 farmer;
  KtNat32 worker;
  KtNat32 worker_terminating;
  KtNat32 packet_reported;
  KtNat32 farming;
  KtNat32 terminations;
  KtNat32 terminations_requested;
  KtMultiThreadOnce once_head;     // master only
  KtMultiThreadOnce *once_cell;    // the master's head (shared)
  KtLock once_lock;                // shared
  KtMultiThreadOnce own_once;      // this thread's once-object
  KtNat32 worker_interrupt;
  KtDriverOpVoid check_function;   // the worker-side check interrupt
  KtInt32 check_countdown;
  KtMultiThreadHandler farmer_handler;
  void *farmer_data;
  KtProgressFunc saved_progress;
  KtDouble progress, progress_step, remaining_share;
  KtNat32 pass_level, post_process_steps;
  KtNat32 image_info;
  KtNat32 image_width, image_height;
  KtScreenBuffer screen_buffer;
  KtDriverChannelDesc channel_desc;  // the task's rectangle, then 1, the channel kind and 0
  KtNat32 output_busy;
  KtLock request_lock;             // shared
  KtInt32 worker_index;            // -1 in the master
  KtNat32 next_worker_index;       // master only
  KtNat32 restarting;
  KtNat32 stopped;
  KtBoolean progress_per_message;  // KI_CONTROL_MULTI_THREAD_PROGRESS_PER_MESSAGE
  KtNat32 farm_interrupt_period;   // KI_CONTROL_MULTI_THREAD_FARM_INTERRUPT_PERIOD
  // Beyond the record proper:
  KtNat32 again;                   // a packet of this pass asked for another
  KtNat32 worker_interrupt_seen;   // OR of the interrupt bits the farmer saw
  bool raised_interrupt;           // this farmer set 0x40 in the global word; the next job clears it
  KtStatus exit_status;            // OR of the workers' exit statuses (farmer end)
  KtNat32 live_workers;            // worker threads started and not yet joined
  KtNat32 processors;              // test override of the processor count; 0: the system's
  KtLock setup_lock;               // shared: workers make their driver current one at a time
  bool progress_saved;             // a progress call-back was installed over
  bool farmed_job;                 // the job was farmed (for the end report)
  bool master;
};

// The calling thread's context, or null while the module is not initialised.
KtMultiThreadContext *kv_mt_context() noexcept;
// The master context (the farmer's), or null.
KtMultiThreadContext *kv_mt_master() noexcept;

// The global status word, atomically.
inline KtStatus kv_mt_status_load(const KtMultiThreadContext *c) noexcept {
  return c && c->status_word ? std::atomic_ref<KtStatus>(*c->status_word).load(std::memory_order_acquire) : 0;
}
inline void kv_mt_status_or(const KtMultiThreadContext *c, KtStatus bits) noexcept {
  if (c && c->status_word) std::atomic_ref<KtStatus>(*c->status_word).fetch_or(bits, std::memory_order_acq_rel);
}

// Reports progress under id with a double value (none when value is null).
KtStatus kv_mt_progress(KtNat32 id, const KtDouble *value) noexcept;

// A once-object linked into the list the context names; null when missing.
KtMultiThreadOnce kv_mt_once_create(KtMultiThreadContext *c) noexcept;

// ---- the output driver (output_driver.cpp) ----

// Bytes a pixel of the scan operation carries.
KtNat32 kv_mt_scan_pixel_size(KtNat32 operation) noexcept;
// Begins (at farmer begin) and ends (at farmer end) the channel image.
KtStatus kv_mt_channel_image_begin(KtMultiThreadContext *c) noexcept;
KtStatus kv_mt_channel_image_end(KtMultiThreadContext *c) noexcept;
// Sets the late-bound screen-buffer store-only control.
void kv_mt_store_only(bool on) noexcept;
// The driver call-back answers of the module's call-back lookup: the
// function of a driver operation 0x1A0001-0x1A0034, or null.
KtFunc kv_mt_driver_operation(KtNat32 operation) noexcept;
bool kv_mt_is_driver_operation(KtNat32 id) noexcept;
// Serves a worker's image request (-11, -13) on the farmer: pushes the -12 reply.
// length 0 (a payload that could not be sent) is answered without reading the buffer.
KtStatus kv_mt_serve_image_request(KtMultiThreadContext *c, KtInt32 code, const void *payload, KtNat32 length) noexcept;
// Sets the scan-line renderer's pixel format when it differs (it is process-wide).
KtStatus kv_mt_pixel_format_set(KtEnum pixel_format) noexcept;

// ---- protocol (farmer.cpp, worker.cpp) ----

// Sends code without payload to every worker channel.
KtStatus kv_mt_send_all(KtMultiThreadContext *c, KtInt32 code) noexcept;
// Worker index of the thread being started (set by the start trampoline), or -1.
KtInt32 kv_mt_starting_slot() noexcept;
// Records the status the calling worker thread ends with when its thread function returns.
void kv_mt_worker_exit(KtStatus status) noexcept;

#endif
