/*
** The farmer's side of a farmed job: begin and end of the job, starting
** and ending the workers, the farmer loop that hands out packets and
** collects scan lines and requests, progress, interrupts, and stopping
** and restarting the workers in mid-job. Everything runs on the thread
** that began the job and lives in its (the master) context.
**
** Workers start through a trampoline that gives each thread its worker
** index before the job's thread function copies its contexts, and that
** ends the thread with the status the worker recorded (ending a thread
** unwinds it, which no noexcept engine function may do).
**
** Each worker holds two packets when the task takes unprocessed packets
** back (the next one waits in its channel while it renders), one
** otherwise; a report of a packet done is answered with one more.
**
** While workers start, the farmer counts each worker's first report only
** and keeps their texts until all have reported: a worker still copying
** the contexts must not see the farmer's (or the driver's) change.
**
** Blocking: the farmer waits only in pops of the farmer channel (start
** wait, loop, termination wait) and in joins. While workers start, the
** farmer writes nothing in its context: they copy it meanwhile.
**
** Mended against the protocol as first described: a job whose channels
** could not all be made is not farmed; a worker's failure status reaches
** the farmer's answer through the thread's exit status, not only as the
** interrupt bit; a loop whose workers were stopped and could not be
** started again ends instead of waiting for acknowledgements; a
** termination wait ends once every requested end has come, however many
** ends failed starts sent besides; a job starts without the 0x40 its
** predecessor's halt left in the global word (its workers answer that
** word); unfarmed, the farmer answers the thread function's status.
*/
#include <cstdint>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/screen_buffer_ids.h"
#include "render/farm/farm_private.h"
#include "system/kit/cells.h"

namespace {

thread_local KtInt32 tl_slot = -1;        // the worker index the trampoline gave this thread
thread_local KtStatus tl_exit = 0;        // what the worker's end recorded
thread_local bool tl_exit_set = false;

constexpr KtStatus kInterrupted = 0x40;

// A worker thread's body: its index, the job's thread function, its exit.
void *trampoline(void *argument) {
  tl_slot = static_cast<KtInt32>(reinterpret_cast<intptr_t>(argument));
  KtMultiThreadContext *m = kv_mt_master();
  KtMultiThreadThreadFunc function = m ? m->thread_function : nullptr;
  const KtStatus answer = function ? function(nullptr) : KI_STATUS_BAD_ARGUMENT;
  KiThreadExit(tl_exit_set ? tl_exit : answer);
}

// The halt's bit in the global word, remembered so that the next job
// starts without it (its workers answer the word).
void raise_interrupt(KtMultiThreadContext *c) noexcept {
  kv_mt_status_or(c, kInterrupted);
  c->raised_interrupt = true;
}

KtStatus push_to(KtMultiThreadChannel channel, KtInt32 code, const void *payload, KtNat32 length) noexcept {
  return channel ? KiMultiThreadChannelPush(code, payload, length, channel) : KI_STATUS_FAIL;
}

KtStatus send_packet(KtMultiThreadContext *c, KtNat32 worker) noexcept {
  unsigned char packet[KI_MULTI_THREAD_PACKET_MAX];
  KtNat32 size = 0;
  KtStatus status = KiMultiThreadTaskNext(packet, &size, c->task);
  if (KI_FAILED(status)) return status;
  if (size > sizeof packet) return KI_STATUS_BAD_ARGUMENT;
  status |= push_to(c->worker_channels[worker], KI_MT_MSG_PACKET, packet, size);
  if (!KI_FAILED(status)) ++c->packets_sent;
  return status;
}

// Packets a worker holds at once. With one, a worker that finishes a
// stripe waits for the farmer to reach its report behind every scan line
// queued before it, and only then gets the next: with a second one queued
// in its channel it goes straight on. Only a task that takes unprocessed
// packets back gets the second, since stopping the workers in mid-job
// hands back what their channels still hold.
KtNat32 packets_ahead(const KtMultiThreadContext *c) noexcept { return kv_mt_task_takes_back(c->task) ? 2 : 1; }

// Packets to each worker in turn, a round per packet ahead, while the task
// has some; stops at the first failure.
KtStatus send_initial_packets(KtMultiThreadContext *c) noexcept {
  c->packets_sent = 0;
  KtStatus status = 0;
  for (KtNat32 round = 0; round < packets_ahead(c); ++round)
    for (KtNat32 i = 0; i < c->worker_count && !KiMultiThreadTaskFinished(c->task); ++i) {
      status |= send_packet(c, i);
      if (KI_FAILED(status)) return status;
    }
  return status;
}

KtStatus send_terminate(KtMultiThreadContext *c, KtNat32 *requested) noexcept {
  KtStatus status = 0;
  for (KtNat32 i = 0; i < c->worker_count; ++i)
    if (c->threads && c->threads[i]) {
      status |= push_to(c->worker_channels[i], KI_MT_MSG_TERMINATE, nullptr, 0);
      ++*requested;
    }
  return status;
}

KtStatus pop_farmer(KtMultiThreadContext *c, KtInt32 *code, KtInt32 *sender, KtNat32 *length) noexcept {
  return kv_mt_channel_pop_sized(code, sender, &c->receive_buffer, &c->receive_capacity, length, c->farmer_channel);
}

KtStatus text_to_driver(const void *text, KtNat32 length) noexcept {
  const char *t = static_cast<const char *>(text);
  return length && t[length - 1] == '\0' ? KiDriverTextOutput(nullptr, t) : 0;
}

void report_progress(KtMultiThreadContext *c, KtNat32 id) noexcept { kv_mt_progress(id, &c->progress); }

// A scan line (or another code the farmer does not handle) for the handler.
KtStatus to_handler(KtMultiThreadContext *c, KtInt32 code, KtNat32 length, bool per_message) noexcept {
  if (code >= 0 && c->scan_line_size && length == 0) return KI_STATUS_NO_MEMORY;  // its row never came
  KtStatus status = c->farmer_handler ? c->farmer_handler(code, c->receive_buffer, c->farmer_data) : 0;
  if (per_message && c->saved_progress) {
    c->progress += c->progress_step;
    report_progress(c, KI_PROGRESS_MULTI_THREAD_MESSAGE);
  }
  return status;
}

// Pops until every requested end has come, then joins the workers.
KtStatus termination_wait(KtMultiThreadContext *c) noexcept {
  KtStatus status = 0;
  while (c->terminations < c->terminations_requested) {
    KtInt32 code = 0;
    KtNat32 length = 0;
    const KtStatus popped = pop_farmer(c, &code, nullptr, &length);
    status |= popped;
    if (popped == KI_STATUS_FAIL) break;  // no thread layer: nothing more will come
    switch (code) {
      case KI_MT_MSG_IMAGE_DESTROY:
      case KI_MT_MSG_IMAGE_READ: status |= kv_mt_serve_image_request(c, code, c->receive_buffer, length); break;
      case KI_MT_MSG_TEXT: status |= text_to_driver(c->receive_buffer, length); break;
      case KI_MT_MSG_TERMINATE: ++c->terminations; break;
      case KI_MT_MSG_CHECK_INTERRUPT:
      case KI_MT_MSG_UNUSED:
      case KI_MT_MSG_ABORT:
      case KI_MT_MSG_PACKET_DONE: break;
      default: status |= to_handler(c, code, length, true); break;
    }
  }
  for (KtNat32 i = 0; c->threads && i < c->worker_count; ++i) {
    if (!c->threads[i]) continue;
    KtStatus exit = 0;
    status |= KiThreadJoin(c->threads[i], &exit);
    c->exit_status |= exit;
    status |= exit;
    c->threads[i] = nullptr;
    if (c->live_workers) --c->live_workers;
  }
  c->next_worker_index = 0;
  return status | KvMultiThreadFlushChannels();
}

// Starts the workers and waits for one report from each.
KtStatus start_workers(KtMultiThreadContext *c) noexcept {
  c->stopped = 0;
  c->terminations = c->terminations_requested = c->packets_done = 0;
  const KtNat32 n = c->worker_count;
  bool missing = false;
  for (KtNat32 i = 0; i < n; ++i) {
    c->threads[i] = KiThreadCreate(trampoline, reinterpret_cast<void *>(static_cast<intptr_t>(i)), nullptr);
    missing = missing || !c->threads[i];
  }
  // From here until every report is in, workers copy this context: only locals change.
  KtNat32 requested = 0, ended = 0, reports = 0;
  KtNat32 started = 0;
  for (KtNat32 i = 0; i < n; ++i) started += c->threads[i] ? 1 : 0;
  if (missing) {
    KtStatus status = send_terminate(c, &requested);
    c->live_workers = started;
    c->terminations_requested = requested;
    c->stopped = 1;
    return status | KI_STATUS_FAIL;
  }
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  bool stopped = false, pop_failed = false;
  KtStatus status = 0;
  // A worker whose start failed may end (a second terminate) before a
  // slower one has copied this context: only each worker's first report
  // counts, so nothing here is written while a copy may still be made.
  auto *reported = static_cast<unsigned char *>(KiAllocate(n));
  if (reported) std::memset(reported, 0, n);
  auto first_report = [&](KtInt32 sender) {
    if (!reported || sender < 0 || static_cast<KtNat32>(sender) >= n) return true;
    const bool first = !reported[sender];
    reported[sender] = 1;
    return first;
  };
  // Texts wait until every worker has reported: writing one through the
  // driver changes the driver's context, which a starting worker copies.
  char *texts = nullptr;
  size_t texts_length = 0;
  auto keep_text = [&](const void *text, KtNat32 length) {
    if (!length || static_cast<const char *>(text)[length - 1] != '\0') return;
    auto *grown = static_cast<char *>(KiReallocate(texts, texts_length + length));
    if (!grown) {
      status |= KI_STATUS_NO_MEMORY;
      return;
    }
    std::memcpy(grown + texts_length, text, length);
    texts = grown, texts_length += length;
  };
  while (reports < n) {
    KtInt32 code = 0, sender = -1;
    KtNat32 length = 0;
    const KtStatus popped = kv_mt_channel_pop_sized(&code, &sender, &buffer, &capacity, &length, c->farmer_channel);
    if (popped) pop_failed = true;
    if (popped == KI_STATUS_FAIL) break;
    switch (code) {
      case KI_MT_MSG_TEXT: keep_text(buffer, length); break;
      case KI_MT_MSG_IMAGE_READ:
      case KI_MT_MSG_IMAGE_DESTROY: status |= kv_mt_serve_image_request(c, code, buffer, length); break;
      case KI_MT_MSG_READY: reports += first_report(sender); break;
      case KI_MT_MSG_ABORT: reports += first_report(sender); stopped = true; break;
      case KI_MT_MSG_TERMINATE: reports += first_report(sender); stopped = true; ++ended; break;
      default: break;
    }
  }
  KiDeallocate(reported);
  KiDeallocate(buffer);
  for (size_t at = 0; at < texts_length; at += std::strlen(texts + at) + 1) status |= KiDriverTextOutput(nullptr, texts + at);
  KiDeallocate(texts);
  c->live_workers = started;
  c->terminations = ended;
  if (pop_failed || stopped) {
    status |= send_terminate(c, &requested);
    c->terminations_requested = requested;
    c->stopped = 1;
    return status;
  }
  return status | send_initial_packets(c);
}

// Passes a progress report on only from the farmer's thread and only to a saved call-back.
KtStatus progress_filter(KtNat32 id, KtData *value) {
  KtMultiThreadContext *m = kv_mt_master();
  if (!m || !m->saved_progress || KiThreadIsChild()) return 0;
  return m->saved_progress(id, value);
}

bool farmed(const KtMultiThreadContext *c) noexcept { return c && c->multithreading; }

}  // namespace

KtInt32 kv_mt_starting_slot() noexcept { return tl_slot; }

void kv_mt_worker_exit(KtStatus status) noexcept {
  tl_exit = status;
  tl_exit_set = true;
}

KtStatus kv_mt_send_all(KtMultiThreadContext *c, KtInt32 code) noexcept {
  KtStatus status = 0;
  for (KtNat32 i = 0; c->worker_channels && i < c->worker_count; ++i)
    status |= push_to(c->worker_channels[i], code, nullptr, 0);
  return status;
}

// ---- channels ----

KtStatus KvMultiThreadCreateChannels(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtStatus status = 0;
  if (!c->farmer_channel) c->farmer_channel = KiMultiThreadChannelCreate(c);
  if (!c->reply_channel) c->reply_channel = KiMultiThreadChannelCreate(c);
  if (!c->farmer_channel || !c->reply_channel || !c->driver || c->worker_channels) {
    if (!c->worker_channels) status |= KI_STATUS_NO_MEMORY;
    return status;
  }
  KtNat32 n = KiMultiThreadThreads();
  if (n == 0) n = 1;
  c->worker_channels = static_cast<KtMultiThreadChannel *>(KiAllocate(n * sizeof(KtMultiThreadChannel)));
  if (!c->worker_channels) return KI_STATUS_NO_MEMORY;
  c->worker_count = n;
  for (KtNat32 i = 0; i < n; ++i) {
    c->worker_channels[i] = KiMultiThreadChannelCreate(c);
    if (!c->worker_channels[i]) status |= KI_STATUS_NO_MEMORY;
  }
  return status;
}

KtStatus KvMultiThreadDestroyChannels(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtStatus status = 0;
  if (c->farmer_channel) status |= KiMultiThreadChannelDestroy(c->farmer_channel);
  if (c->reply_channel) status |= KiMultiThreadChannelDestroy(c->reply_channel);
  for (KtNat32 i = 0; c->worker_channels && i < c->worker_count; ++i)
    if (c->worker_channels[i]) status |= KiMultiThreadChannelDestroy(c->worker_channels[i]);
  KiDeallocate(c->worker_channels);
  c->worker_channels = nullptr;
  c->farmer_channel = c->reply_channel = nullptr;
  return status;
}

KtStatus KvMultiThreadFlushChannels(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !c->farmer_channel) return 0;
  KtStatus status = 0;
  const KtNat32 present = KiMultiThreadQueueLength(&c->farmer_channel->queue);
  for (KtNat32 i = 0; i < present; ++i) {
    KtInt32 code = 0;
    KtNat32 length = 0;
    if (!kv_mt_channel_try_pop(&code, nullptr, &c->receive_buffer, &c->receive_capacity, c->farmer_channel, &status,
                               &length))
      break;
    if (code == KI_MT_MSG_TEXT) status |= text_to_driver(c->receive_buffer, length);
    else if (code == KI_MT_MSG_TERMINATE) ++c->terminations;
    else if (code >= 0 && c->farmer_handler) status |= to_handler(c, code, length, false);
  }
  return status;
}

// ---- the job ----

KtStatus KiMultiThreadBegin(KtMultiThreadTask task) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  c->task = task;
  if (c->raised_interrupt && c->status_word)  // the last job's halt is not this job's
    std::atomic_ref<KtStatus>(*c->status_word).fetch_and(~kInterrupted, std::memory_order_acq_rel);
  c->raised_interrupt = false;
  c->scan_line_size = 0;
  c->worker_channels = nullptr;
  c->farmer_channel = c->reply_channel = nullptr;
  c->image_info = c->image_width = c->image_height = 0;
  c->check_countdown = static_cast<KtInt32>(c->check_period);
  c->exit_status = 0;
  c->farmed_job = false;
  if (!c->own_once) c->own_once = kv_mt_once_create(c);  // KiMultiThreadWorkerOnce on the farmer too
  KtStatus status = KiMultiThreadOnceResetAll();
  if (KiMultiThreadThreads() == 0 || !KiMultiThreadTaskViable(task)) {
    c->multithreading = 0;
    return status;
  }
  kv_mt_progress(KI_PROGRESS_MULTI_THREAD_BEGIN, nullptr);
  if (KvMultiThreadDriverCreate()) status |= KI_STATUS_NO_MEMORY;
  auto get_buffer = reinterpret_cast<KtScreenBuffer (*)(void)>(KiCallBackGet(KI_CALL_BACK_SCREEN_BUFFER_GET));
  c->screen_buffer = get_buffer ? get_buffer() : nullptr;
  status |= KvMultiThreadCreateChannels();
  c->saved_progress = reinterpret_cast<KtProgressFunc>(KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS));
  status |= KvCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&progress_filter));
  c->progress_saved = true;
  c->progress = c->progress_step = 0;
  // A job short of a channel or of its driver is not farmed: its workers would have nowhere to talk.
  c->multithreading = KI_FAILED(status) ? 0 : 1;
  c->farmed_job = c->multithreading != 0;
  return status;
}

KtStatus KiMultiThreadFarmerBegin(KtMultiThreadThreadFunc function) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  c->thread_function = function;
  c->worker_interrupt_seen = 0;
  c->terminations_requested = 0;
  if (!farmed(c)) return 0;
  c->check_interrupt = reinterpret_cast<KtDriverOpVoid>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CHECK_INTERRUPT));
  c->farmer = 1;
  c->worker = 0;
  c->farmer_handler = nullptr;
  c->saved_text_output = reinterpret_cast<KtDriverOpText>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT));
  c->threads = static_cast<KtThread *>(KiAllocate(c->worker_count * sizeof(KtThread)));
  if (!c->threads) return KI_STATUS_NO_MEMORY;
  std::memset(c->threads, 0, c->worker_count * sizeof(KtThread));
  KiDeallocate(c->receive_buffer);
  c->receive_buffer = nullptr;
  c->receive_capacity = 0;
  c->next_worker_index = 0;
  if (c->image_info) kv_mt_pixel_format_set(c->pixel_format);  // once, before any worker looks
  KtStatus status = start_workers(c);
  if (c->channel_image && c->image_info) {
    const KtStatus channel = kv_mt_channel_image_begin(c);
    if (channel == KI_STATUS_BAD_ARGUMENT) return channel;  // a pixel format without a channel kind
    status |= channel;
  }
  return status;
}

KtStatus KiMultiThreadFarmer(KtMultiThreadHandler handler, void *data) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (c->stopped) return 0;
  if (!farmed(c)) return c->thread_function ? c->thread_function(nullptr) : 0;  // the caller's worker: its status
  c->farming = 1;
  c->farmer_handler = handler;
  c->farmer_data = data;
  c->terminations = c->packets_done = 0;
  c->progress = 0;
  c->remaining_share = 100.0;
  c->pass_level = c->post_process_steps = 0;
  c->progress_step = c->image_height ? 100.0 / c->image_height : 0.0;
  c->again = 0;
  KtStatus status = 0;
  KtNat32 acknowledged = 0;
  bool halted = false;
  auto halt = [&] {
    if (halted) return;
    status |= kv_mt_send_all(c, KI_MT_MSG_HALT);
    halted = true;
  };
  // A restart that could not start its workers leaves it stopped: nobody would acknowledge.
  while (acknowledged < c->worker_count && c->farming && !c->stopped) {
    KtInt32 code = 0, sender = -1;
    KtNat32 length = 0;
    const KtStatus popped = pop_farmer(c, &code, &sender, &length);
    status |= popped;
    if (popped == KI_STATUS_FAIL) break;
    const unsigned char *payload = static_cast<const unsigned char *>(c->receive_buffer);
    switch (code) {
      case KI_MT_MSG_PROGRESS: {
        KtNat32 id = 0;
        KtFloat value = 0;
        if (length != sizeof id + sizeof value) break;
        std::memcpy(&id, payload, sizeof id);
        std::memcpy(&value, payload + sizeof id, sizeof value);
        const KtDouble v = value;
        status |= kv_mt_progress(id, &v);
        break;
      }
      case KI_MT_MSG_POST_PROCESS: {
        if (c->image_height == 0) break;  // a level needs a height
        ++c->post_process_steps;
        const KtNat32 level = c->post_process_steps / c->image_height + 1;
        if (level > c->pass_level) {
          c->progress = 100.0 - c->remaining_share;
          c->progress_step = c->remaining_share / (2.0 * c->image_height);
          c->remaining_share /= 2.0;
          c->pass_level = level;
        }
        c->progress += c->progress_step;
        report_progress(c, KI_PROGRESS_MULTI_THREAD_VALUE);
        break;
      }
      case KI_MT_MSG_HALTED: ++acknowledged; break;
      case KI_MT_MSG_IMAGE_DESTROY:
      case KI_MT_MSG_IMAGE_READ: status |= kv_mt_serve_image_request(c, code, payload, length); break;
      case KI_MT_MSG_CHECK_INTERRUPT:
        if (!halted) {
          const KtStatus asked = c->check_interrupt ? c->check_interrupt() : 0;
          if ((asked | status | kv_mt_status_load(c)) & kInterrupted) {
            raise_interrupt(c);
            c->worker_interrupt_seen |= kv_mt_status_load(c);
            halt();
          }
        }
        break;
      case KI_MT_MSG_UNUSED: break;
      case KI_MT_MSG_TEXT: status |= text_to_driver(payload, length); break;
      case KI_MT_MSG_TERMINATE: ++c->terminations; break;
      case KI_MT_MSG_ABORT:
        raise_interrupt(c);
        halt();
        break;
      case KI_MT_MSG_PACKET_DONE: {
        ++c->packets_done;
        KtInt32 again = 0;
        if (length == sizeof again) std::memcpy(&again, payload, sizeof again);
        c->again |= again ? 1 : 0;
        if (!KiMultiThreadTaskFinished(c->task)) {
          if (!halted && sender >= 0 && static_cast<KtNat32>(sender) < c->worker_count)
            status |= send_packet(c, static_cast<KtNat32>(sender));
        } else if (c->packets_done >= c->packets_sent) {
          if (c->again && !halted) {  // another pass over the whole task
            status |= KiMultiThreadTaskReset(c->task);
            status |= send_initial_packets(c);
            c->packets_done = 0;
            c->again = 0;
          } else if (!halted) {
            if (c->progress < 100.0) {
              c->progress = 100.0;
              report_progress(c, KI_PROGRESS_MULTI_THREAD_VALUE);
            }
            halt();
          }
        }
        break;
      }
      default: status |= to_handler(c, code, length, c->progress_per_message != 0); break;
    }
  }
  return status | KvMultiThreadFlushChannels();
}

KtStatus KiMultiThreadFarmerEnd(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!farmed(c) || !c->farmer) return 0;
  KtStatus status = 0;
  if (!c->stopped) status |= send_terminate(c, &c->terminations_requested);
  status |= termination_wait(c);
  if (c->channel_image) status |= kv_mt_channel_image_end(c);
  KiDeallocate(c->threads);
  c->threads = nullptr;
  KiDeallocate(c->receive_buffer);
  c->receive_buffer = nullptr;
  c->receive_capacity = 0;
  if (c->saved_text_output &&
      reinterpret_cast<KtFunc>(c->saved_text_output) != KiDriverGetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT))
    status |= KiDriverSetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT, reinterpret_cast<KtFunc>(c->saved_text_output));
  c->saved_text_output = nullptr;
  c->farmer = 0;
  return status;
}

KtStatus KiMultiThreadEnd(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtStatus status = KvMultiThreadDestroyChannels();
  if (c->progress_saved) {
    status |= KvCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(c->saved_progress));
    c->progress_saved = false;
  }
  c->saved_progress = nullptr;
  status |= KiMultiThreadOnceResetAll();
  if (c->farmed_job) kv_mt_progress(KI_PROGRESS_MULTI_THREAD_END, nullptr);
  c->farmed_job = false;
  c->multithreading = 0;
  c->image_info = c->image_width = c->image_height = 0;
  c->scan_line_size = 0;
  c->worker_count = 0;
  return status;
}

KtStatus KiMultiThreadFarmerInput(KtInt32 *code, void **buffer, KtNat32 *capacity) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return c && c->farmer_channel ? KiMultiThreadChannelPop(code, buffer, capacity, c->farmer_channel) : KI_STATUS_FAIL;
}

KtStatus KiMultiThreadFarmerOutput(KtInt32 code, const void *payload, KtNat32 length) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return c && c->worker_channels ? push_to(c->worker_channels[0], code, payload, length) : KI_STATUS_FAIL;
}

// ---- stopping and restarting in mid-job ----

KtStatus KvMultiThreadWorkersTerminate(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!farmed(c) || !c->farmer) return 0;
  KtStatus status = 0;
  if (kv_mt_task_takes_back(c->task)) {
    void *buffer = nullptr;
    KtNat32 capacity = 0;
    for (KtNat32 i = 0; i < c->worker_count; ++i) {
      KtInt32 code = 0;
      KtNat32 length = 0;
      // What the worker has not taken yet; it may take one meanwhile, and this never waits.
      while (kv_mt_channel_try_pop(&code, nullptr, &buffer, &capacity, c->worker_channels[i], &status, &length))
        if (code == KI_MT_MSG_PACKET && length) status |= kv_mt_task_give_back(c->task, buffer);
    }
    KiDeallocate(buffer);
  }
  c->terminations = c->terminations_requested = 0;
  status |= send_terminate(c, &c->terminations_requested);
  status |= termination_wait(c);
  c->farming = 0;
  return status;
}

KtStatus KvMultiThreadWorkersRestart(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!farmed(c) || !c->farmer) return 0;
  c->restarting = 1;
  if (!KiMultiThreadTaskFinished(c->task)) {
    c->next_worker_index = 0;
    start_workers(c);
    c->farming = 1;
  }
  c->restarting = 0;
  return 0;
}
