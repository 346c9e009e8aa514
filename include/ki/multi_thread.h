/*
** The render farm (module 82, "kimultit"): thread-safe queues, stacks and
** message channels; tasks that cut a job into work packets; the farmer and
** worker protocol by which a job's packets run on worker threads while the
** calling thread (the farmer) alone writes to the image driver; the
** multithread output driver that turns a worker's scan lines, text,
** interrupt checks and image requests into messages; once-objects.
**
** Every function answers from the calling thread's farm context: the
** master on the thread that began the job, a copy on each worker. With no
** worker threads (control KI_CONTROL_MULTI_THREAD_THREADS at 0 or -2, one
** processor, a task not worth farming) the same calls run the job on the
** caller's thread. Statuses are OR-ed, never replaced.
*/
#ifndef KI_MULTI_THREAD_H
#define KI_MULTI_THREAD_H

#include "ki/containers.h"
#include "ki/handles.h"
#include "ki/multi_thread_ids.h"
#include "ki/types.h"

KI_BEGIN_DECLS

typedef struct _KtMultiThreadQueue *KtMultiThreadQueue;
typedef struct _KtMultiThreadStack *KtMultiThreadStack;
typedef struct _KtMultiThreadChannel *KtMultiThreadChannel;
typedef struct _KtMultiThreadTask *KtMultiThreadTask;
typedef struct _KtMultiThreadOnce *KtMultiThreadOnce;

/* A flush or farmer handler: (message code, receive buffer, data). */
typedef KtStatus (*KtMultiThreadHandler)(KtInt32 code, void *buffer, void *data);
/* A worker handler: (KI_MT_MSG_PACKET, packet, data). */
typedef KtStatus (*KtMultiThreadWorkerHandler)(KtInt32 code, void *packet, void *data);
/* A job's thread function, run on each worker with a null argument. */
typedef KtStatus (*KtMultiThreadThreadFunc)(void *argument);
/* A worker's initialise or terminate function, and a once-object's function. */
typedef KtStatus (*KtMultiThreadDataFunc)(void *data);
/* The per-line output function of KiMultiThreadScanlineOutput. */
typedef KtStatus (*KtMultiThreadLineFunc)(KtInt32 row, const void *pixels);

/* ---- queues, stacks and channels ---- */

/* A queue of pointer-sized items (capacity 0: unbounded), or null. */
KI_API KtMultiThreadQueue KiMultiThreadQueueCreate(KtNat32 capacity) KI_NOEXCEPT;
/* KI_STATUS_BAD_ARGUMENT for null. Items are the caller's. */
KI_API KtStatus KiMultiThreadQueueDestroy(KtMultiThreadQueue queue) KI_NOEXCEPT;
/* Appends; blocks while a bounded queue is full; 6 without a node. */
KI_API KtStatus KiMultiThreadQueuePush(void *item, KtMultiThreadQueue queue) KI_NOEXCEPT;
/* Takes the oldest item; blocks while the queue is empty. */
KI_API KtStatus KiMultiThreadQueuePop(void **item, KtMultiThreadQueue queue) KI_NOEXCEPT;
/* Items held; 0 when locking fails. */
KI_API KtNat32 KiMultiThreadQueueLength(KtMultiThreadQueue queue) KI_NOEXCEPT;

KI_API KtMultiThreadStack KiMultiThreadStackCreate(KtNat32 capacity) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadStackDestroy(KtMultiThreadStack stack) KI_NOEXCEPT;
/* Pushes; blocks while a bounded stack is full; 6 without a node. */
KI_API KtStatus KiMultiThreadStackPush(void *item, KtMultiThreadStack stack) KI_NOEXCEPT;
/* Takes the newest item; blocks while the stack is empty. */
KI_API KtStatus KiMultiThreadStackPop(void **item, KtMultiThreadStack stack) KI_NOEXCEPT;
KI_API KtNat32 KiMultiThreadStackLength(KtMultiThreadStack stack) KI_NOEXCEPT;

/* A channel of messages (code, copied payload, sender); owner is kept, not used. */
KI_API KtMultiThreadChannel KiMultiThreadChannelCreate(void *owner) KI_NOEXCEPT;
/* Drops the messages still queued with their payloads. */
KI_API KtStatus KiMultiThreadChannelDestroy(KtMultiThreadChannel channel) KI_NOEXCEPT;
/* Queues a copy of length bytes of payload; 6 without a message record. A
   payload buffer that cannot be had queues the code alone (length 0) and
   answers KI_STATUS_NO_MEMORY. */
KI_API KtStatus KiMultiThreadChannelPush(KtInt32 code, const void *payload, KtNat32 length,
                                         KtMultiThreadChannel channel) KI_NOEXCEPT;
/* Takes the oldest message, blocking while there is none: its code, its
   sender's worker index (-1 the farmer), its payload copied into *buffer
   (grown to the payload's length when *capacity is smaller). A message
   without payload leaves the buffer as it was. */
KI_API KtStatus KvMultiThreadChannelPop(KtInt32 *code, KtInt32 *sender, void **buffer, KtNat32 *capacity,
                                        KtMultiThreadChannel channel) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadChannelPop(KtInt32 *code, void **buffer, KtNat32 *capacity,
                                        KtMultiThreadChannel channel) KI_NOEXCEPT;
/* Hands at most the messages present on entry to handler, never waiting. */
KI_API KtStatus KiMultiThreadChannelFlush(KtMultiThreadHandler handler, void **buffer, KtNat32 *capacity,
                                          KtMultiThreadChannel channel, void *data) KI_NOEXCEPT;

/* ---- tasks ---- */

/* A task entry answers the function of a task query (KI_MULTI_THREAD_TASK_...), or null. */
typedef KtFunc (*KtMultiThreadTaskEntry)(KtNat32 query);
/* The functions a task entry answers. */
typedef KtStatus (*KtMultiThreadTaskCreateFunc)(const void *data, void **state);
typedef KtStatus (*KtMultiThreadTaskStateFunc)(void *state);  /* destroy, reset */
typedef KtNat32 (*KtMultiThreadTaskFlagFunc)(void *state);    /* finished, viable */
typedef KtStatus (*KtMultiThreadTaskNextFunc)(void *packet, KtNat32 *size, void *state);
typedef KtStatus (*KtMultiThreadTaskReturnFunc)(const void *packet, void *state);

/* A stripe packet: the rectangle's columns and the stripe's rows, inclusive. */
typedef struct KtMultiThreadStripe {
  KtInt32 x_min, x_max, y_first, y_last;
} KtMultiThreadStripe;

/* Stripes of the rectangle (x min, x max, y min, y max), or null. */
KI_API KtMultiThreadTask KiMultiThreadTaskImageHStripe(const KtInt32 rectangle[4]) KI_NOEXCEPT;
/* One band of the rectangle per worker, or null. */
KI_API KtMultiThreadTask KiMultiThreadTaskImageHSplit(const KtInt32 rectangle[4]) KI_NOEXCEPT;
/* The items of a ring given by its node, one a packet, starting after it; null on failure. */
KI_API KtMultiThreadTask KiMultiThreadTaskPrimitiveList(_gref *node) KI_NOEXCEPT;
/* A task of the caller's kind over a copy of size bytes of data, or null. */
KI_API KtMultiThreadTask KiMultiThreadTaskCreate(KtMultiThreadTaskEntry entry, const void *data,
                                                 KtNat32 size) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadTaskDestroy(KtMultiThreadTask task) KI_NOEXCEPT;
/* Writes the next packet (at most KI_MULTI_THREAD_PACKET_MAX bytes) and its size. */
KI_API KtStatus KiMultiThreadTaskNext(void *packet, KtNat32 *size, KtMultiThreadTask task) KI_NOEXCEPT;
KI_API KtNat32 KiMultiThreadTaskFinished(KtMultiThreadTask task) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadTaskReset(KtMultiThreadTask task) KI_NOEXCEPT;
KI_API KtNat32 KiMultiThreadTaskViable(KtMultiThreadTask task) KI_NOEXCEPT;
/* Copies the task's data copy into buffer; 0. */
KI_API KtStatus KiMultiThreadTaskGetData(KtMultiThreadTask task, void *buffer) KI_NOEXCEPT;
/* Copies size bytes (at most the copy's size) over the task's data copy. */
KI_API KtStatus KvMultiThreadTaskSetData(KtMultiThreadTask task, const void *data, KtNat32 size) KI_NOEXCEPT;
/* The task's (null: the current task's, else the view's sub-image) rectangle; 0. */
KI_API KtStatus KiMultiThreadTaskGetSubimage(KtMultiThreadTask task, KtInt32 rectangle[4]) KI_NOEXCEPT;

/* ---- farmer side ---- */

/* Prepares a job; farmed only with worker threads and a viable task. */
KI_API KtStatus KiMultiThreadBegin(KtMultiThreadTask task) KI_NOEXCEPT;
/* Starts the workers running function and waits until each has reported. */
KI_API KtStatus KiMultiThreadFarmerBegin(KtMultiThreadThreadFunc function) KI_NOEXCEPT;
/* Runs the farmer loop until the job is done, halted or stopped. */
KI_API KtStatus KiMultiThreadFarmer(KtMultiThreadHandler handler, void *data) KI_NOEXCEPT;
/* Terminates the workers and joins them; their exit statuses are OR-ed in. */
KI_API KtStatus KiMultiThreadFarmerEnd(void) KI_NOEXCEPT;
/* Destroys the job's channels and puts the progress call-back back. */
KI_API KtStatus KiMultiThreadEnd(void) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadFarmerInput(KtInt32 *code, void **buffer, KtNat32 *capacity) KI_NOEXCEPT;
/* Pushes a message on the first worker's channel. */
KI_API KtStatus KiMultiThreadFarmerOutput(KtInt32 code, const void *payload, KtNat32 length) KI_NOEXCEPT;
/* Stops every worker in mid-job, giving their queued packets back to the task. */
KI_API KtStatus KvMultiThreadWorkersTerminate(void) KI_NOEXCEPT;
/* Starts new workers for the rest of the task. */
KI_API KtStatus KvMultiThreadWorkersRestart(void) KI_NOEXCEPT;
/* Non-zero while the workers are being restarted (KI_CALL_BACK_MULTI_THREAD_RESTARTING). */
KI_API KtNat32 KvMultiThreadWorkersRestarting(void) KI_NOEXCEPT;
typedef KtNat32 (*KtMultiThreadWorkersRestartingFunc)(void);
KI_API KtStatus KvMultiThreadCreateChannels(void) KI_NOEXCEPT;
KI_API KtStatus KvMultiThreadDestroyChannels(void) KI_NOEXCEPT;
KI_API KtStatus KvMultiThreadFlushChannels(void) KI_NOEXCEPT;

/* ---- worker side ---- */

/* Copies the thread's contexts, sets the driver up, runs initialise; reports ready or failure. */
KI_API KtStatus KiMultiThreadWorkerBegin(KtMultiThreadDataFunc initialise, void *data) KI_NOEXCEPT;
/* Processes packets until told to terminate. */
KI_API KtStatus KiMultiThreadWorker(KtMultiThreadWorkerHandler handler, void *data) KI_NOEXCEPT;
/* Reports the end and, on a worker thread, ends it with the OR-ed status. */
KI_API KtStatus KiMultiThreadWorkerEnd(KtMultiThreadDataFunc terminate, void *data, KtStatus status) KI_NOEXCEPT;
/* The current packet is done and wants another pass / is done. */
KI_API KtStatus KiMultiThreadWorkerActive(void) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadWorkerFinished(void) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadWorkerInput(KtInt32 *code, void **buffer, KtNat32 *capacity) KI_NOEXCEPT;
/* Pushes a message on the farmer channel. */
KI_API KtStatus KiMultiThreadWorkerOutput(KtInt32 code, const void *payload, KtNat32 length) KI_NOEXCEPT;
KI_API KtStatus KvMultiThreadProgressiveRenderingProgress(KtNat32 progress, KtFloat value) KI_NOEXCEPT;
KI_API KtStatus KvMultiThreadPostProcessProgress(void) KI_NOEXCEPT;

/* ---- the multithread output driver ---- */

/* Makes the context's driver when it has none; 6 when it cannot be made. */
KI_API KtStatus KvMultiThreadDriverCreate(void) KI_NOEXCEPT;
/* Makes the driver current on the calling thread with the pixel format. */
KI_API KtStatus KiMultiThreadDriverSetup(KtEnum pixel_format) KI_NOEXCEPT;
/* Records the job's image geometry (before KiMultiThreadFarmerBegin); 0. */
KI_API KtStatus KiMultiThreadSetImageInfo(KtNat32 bytes_per_pixel, KtNat32 width, KtNat32 height) KI_NOEXCEPT;
/* Farmer side: hands one scan line on (KI_CALL_BACK_MULTI_THREAD_SCANLINE_OUTPUT). */
KI_API KtStatus KiMultiThreadScanlineOutput(KtInt32 row, const void *pixels, KtMultiThreadLineFunc output) KI_NOEXCEPT;
/* Worker side: the image the farmer read, or null (KI_CALL_BACK_MULTI_THREAD_IMAGE_READ). */
KI_API KtImage *KiMultiThreadImageRead(const char *name) KI_NOEXCEPT;
/* Worker side: the status of the farmer's destruction (KI_CALL_BACK_MULTI_THREAD_IMAGE_DESTROY). */
KI_API KtStatus KiMultiThreadImageDestroy(KtImage *image) KI_NOEXCEPT;

/* ---- frame: thread count, flags, once-objects ---- */

/* Worker threads a job gets: -1 the processors (0 on one), n > 0 n, else 0. */
KI_API KtNat32 KiMultiThreadThreads(void) KI_NOEXCEPT;
/* Counts the processors as n in place of the system's answer (0: the system's); for tests. */
KI_API KtStatus KvMultiThreadSetProcessors(KtNat32 processors) KI_NOEXCEPT;
/* The calling thread's flags (0, 1, 1 and 1 without a module context). */
KI_API KtBoolean KiMultiThreadIsMultiThreading(void) KI_NOEXCEPT;
KI_API KtBoolean KiMultiThreadIsFarming(void) KI_NOEXCEPT;
typedef KtBoolean (*KtMultiThreadIsFarmingFunc)(void);
KI_API KtBoolean KiMultiThreadIsFarmer(void) KI_NOEXCEPT;
KI_API KtBoolean KiMultiThreadIsWorker(void) KI_NOEXCEPT;
KI_API KtBoolean KiMultiThreadIsWorkerTerminating(void) KI_NOEXCEPT;
KI_API KtStatus KvMultiThreadSetMultiThreading(KtNat32 flag) KI_NOEXCEPT;
KI_API KtStatus KvMultiThreadSetWorker(KtNat32 flag) KI_NOEXCEPT;
KI_API KtStatus KvMultiThreadSetWorkerInterrupt(KtNat32 value) KI_NOEXCEPT;

/* A once-object on the module's list, or null. */
KI_API KtMultiThreadOnce KiMultiThreadOnceCreate(void) KI_NOEXCEPT;
/* 0 for null; 2 for an object not on the list. */
KI_API KtStatus KiMultiThreadOnceDestroy(KtMultiThreadOnce once) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadOnceReset(KtMultiThreadOnce once) KI_NOEXCEPT;
KI_API KtStatus KiMultiThreadOnceResetAll(void) KI_NOEXCEPT;
/* Outside a farmed job calls function every time; inside once per object. */
KI_API KtStatus KiMultiThreadOnce(KtMultiThreadOnce once, KtMultiThreadDataFunc function, void *data) KI_NOEXCEPT;
/* As KiMultiThreadOnce on the calling thread's own once-object. */
KI_API KtStatus KiMultiThreadWorkerOnce(KtMultiThreadDataFunc function, void *data) KI_NOEXCEPT;

/* The module's entry. */
KI_API KtStatus KiEntryMultiThread(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
