/*
** The steps the render queue's own files share beyond render_queue.h.
** C++ only; included by src/sesman/views/queue/ alone.
*/
#ifndef KV_SN_QUEUE_PRIVATE_H
#define KV_SN_QUEUE_PRIVATE_H

#include "sesman/views/queue/render_queue.h"

// The serial of a request run at once, which is never the current one.
constexpr KtNat32 KV_SN_QUEUE_NOT_CURRENT = 0;

// True on the render thread, or on the thread that holds the update lock.
bool sn_render_queue_in_update_here(const KtRenderQueue *q) noexcept;
// Takes and releases the update lock: the running update has ended. A
// thread that holds it is refused (KI_STATUS_BAD_ARGUMENT) instead of
// waiting for itself.
KtStatus sn_render_queue_wait_update(KtRenderQueue *q) noexcept;
// Runs one update under the update lock; serial names the current request
// it runs, or KV_SN_QUEUE_NOT_CURRENT for a request run at once.
KtStatus sn_render_queue_do_update(KtRenderQueue *q, KtSessionViewData *view, KtNat32 flags,
                                   KtNat32 serial) noexcept;
// Queue lock held: puts the interrupted current request back (see the file).
KtStatus sn_render_queue_requeue(KtRenderQueue *q, bool restart) noexcept;
// Queue lock held: queues a request by priority with notification message (550 or 551).
KtStatus sn_render_queue_add(KtRenderQueue *q, KtSessionViewData *view, KtNat32 flags, KtNat32 priority,
                             KtNat32 message) noexcept;
// Queue lock held: lets a waiter go whatever it waits for (the queue stops).
void sn_render_queue_release_waiters(KtRenderQueue *q) noexcept;
// Queue lock held once: sleeps on signal, letting the lock go meanwhile.
KtStatus sn_render_queue_sleep(KtRenderQueue *q, KtSesmanSignal *signal) noexcept;
// Queue lock held: waits until the suspends of other threads are resumed.
KtStatus sn_render_queue_wait_resume(KtRenderQueue *q) noexcept;

#endif
