/*
** The worker's side of a farmed job: begin (copy the thread's contexts,
** set the driver up, report ready or failure), the packet loop, the packet
** reports, progress messages and the end. Each worker pops only its own
** channel, picked by the worker index its context copy holds, and pushes
** only on the farmer channel. Unfarmed, the same calls run the whole task
** on the caller's thread.
**
** A handler that fails makes the worker abort, and its status stays in
** the worker's status, so the farmer sees it in the thread's exit status
** and not only as the interrupt the abort causes.
*/
#include <cstring>

#include "ki/context.h"
#include "ki/memory.h"
#include "render/farm/farm_private.h"

namespace {

bool farmed(const KtMultiThreadContext *c) noexcept { return c && c->multithreading; }

KtStatus to_farmer(KtMultiThreadContext *c, KtInt32 code, const void *payload, KtNat32 length) noexcept {
  return c->farmer_channel ? KiMultiThreadChannelPush(code, payload, length, c->farmer_channel) : KI_STATUS_FAIL;
}

KtMultiThreadChannel own_channel(const KtMultiThreadContext *c) noexcept {
  const bool known = c->worker_channels && c->worker_index >= 0 && static_cast<KtNat32>(c->worker_index) < c->worker_count;
  return known ? c->worker_channels[c->worker_index] : nullptr;
}

KtStatus report_done(KtInt32 again) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_MODULE_NOT_INITIALISED;
  c->packet_reported = 1;
  return to_farmer(c, KI_MT_MSG_PACKET_DONE, &again, sizeof again);
}

}  // namespace

KtStatus KiMultiThreadWorkerBegin(KtMultiThreadDataFunc initialise, void *data) noexcept {
  // The main or render thread, or a thread with contexts of its own, works for itself.
  if (!KiThreadIsChild() || KiContextDebug(KI_MODULE_MULTI_THREAD)) return 0;
  KtStatus status = KiContextCopy();
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return status | KI_STATUS_NO_MEMORY;
  if (!farmed(c)) return status;
  c->worker = 1;
  c->farmer = 0;
  c->worker_terminating = 0;
  c->check_countdown = static_cast<KtInt32>(c->check_period);
  if (!KI_FAILED(status)) {
    status |= KiMultiThreadDriverSetup(c->pixel_format);
    if (initialise && !KI_FAILED(status)) status |= initialise(data);
    if (!KI_FAILED(status)) return status | to_farmer(c, KI_MT_MSG_READY, nullptr, 0);
  }
  const bool out_of_memory = (status & KI_STATUS_NO_MEMORY) == KI_STATUS_NO_MEMORY;
  c->worker_status |= status;
  return status | to_farmer(c, out_of_memory ? KI_MT_MSG_TERMINATE : KI_MT_MSG_ABORT, nullptr, 0);
}

KtStatus KiMultiThreadWorker(KtMultiThreadWorkerHandler handler, void *data) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c || !handler) return KI_STATUS_BAD_ARGUMENT;
  c->worker_handler = handler;
  c->worker_data = data;
  if (!farmed(c)) {
    KtStatus status = 0;
    unsigned char packet[KI_MULTI_THREAD_PACKET_MAX];
    while (!KiMultiThreadTaskFinished(c->task)) {
      KtNat32 size = 0;
      const KtStatus next = KiMultiThreadTaskNext(packet, &size, c->task);
      status |= next;
      if (KI_FAILED(next)) break;
      status |= handler(KI_MT_MSG_PACKET, packet, data);
    }
    return status;
  }
  KtMultiThreadChannel channel = own_channel(c);
  if (!channel) return KI_STATUS_BAD_ARGUMENT;
  c->packet_reported = 0;
  void *buffer = nullptr;
  KtNat32 capacity = 0;
  bool stopped = false, halted = false;
  for (;;) {
    KtInt32 code = 0;
    const KtStatus popped = KiMultiThreadChannelPop(&code, &buffer, &capacity, channel);
    switch (code) {
      case KI_MT_MSG_PACKET: {
        if (stopped) break;
        const KtStatus handled = handler(KI_MT_MSG_PACKET, buffer, data);
        if (KI_FAILED(handled) || KI_FAILED(popped)) {
          c->worker_status |= handled | popped;
          to_farmer(c, KI_MT_MSG_ABORT, nullptr, 0);
          stopped = true;
        } else if (c->check_function && c->check_function()) {
          to_farmer(c, KI_MT_MSG_ABORT, nullptr, 0);
          stopped = true;
        } else if (!c->packet_reported) {
          report_done(0);
        }
        c->packet_reported = 0;
        break;
      }
      case KI_MT_MSG_HALT:
        if (!halted) to_farmer(c, KI_MT_MSG_HALTED, nullptr, 0);
        halted = stopped = true;
        break;
      case KI_MT_MSG_ABORT: stopped = true; break;
      case KI_MT_MSG_TERMINATE: {
        KiDeallocate(buffer);
        const KtStatus answer = popped | kv_mt_status_load(c);
        c->worker_status |= answer;
        return answer;
      }
      default: break;
    }
  }
}

KtStatus KiMultiThreadWorkerEnd(KtMultiThreadDataFunc terminate, void *data, KtStatus status) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!farmed(c) || !c->worker) {
    if (c) c->worker_status = status;
    return 0;
  }
  status |= c->worker_status;
  if (terminate) status |= terminate(data);
  c->worker_terminating = 1;
  status |= to_farmer(c, KI_MT_MSG_TERMINATE, nullptr, 0);
  status |= KiContextDestroy();
  kv_mt_worker_exit(status);  // the thread ends with it once its function returns
  return status;
}

KtStatus KiMultiThreadWorkerActive(void) noexcept { return report_done(1); }
KtStatus KiMultiThreadWorkerFinished(void) noexcept { return report_done(0); }

KtStatus KiMultiThreadWorkerInput(KtInt32 *code, void **buffer, KtNat32 *capacity) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  KtMultiThreadChannel channel = c ? own_channel(c) : nullptr;
  return channel ? KiMultiThreadChannelPop(code, buffer, capacity, channel) : KI_STATUS_FAIL;
}

KtStatus KiMultiThreadWorkerOutput(KtInt32 code, const void *payload, KtNat32 length) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return c ? to_farmer(c, code, payload, length) : KI_STATUS_FAIL;
}

KtStatus KvMultiThreadProgressiveRenderingProgress(KtNat32 progress, KtFloat value) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  if (!c) return KI_STATUS_FAIL;
  unsigned char payload[sizeof progress + sizeof value];
  std::memcpy(payload, &progress, sizeof progress);
  std::memcpy(payload + sizeof progress, &value, sizeof value);
  return to_farmer(c, KI_MT_MSG_PROGRESS, payload, sizeof payload);
}

KtStatus KvMultiThreadPostProcessProgress(void) noexcept {
  KtMultiThreadContext *c = kv_mt_context();
  return c ? to_farmer(c, KI_MT_MSG_POST_PROCESS, nullptr, 0) : KI_STATUS_FAIL;
}
