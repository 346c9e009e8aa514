// Notifications and progress of the session manager: the one path by which
// it tells or asks the application anything (classes 0-15, answers 0-8),
// the handler chain (a session's own, the global, the default on the
// standard streams), and progress brackets kept per thread.
//
// Private to src/sesman/; C++ only. Notifications may be sent from any
// thread and the handler runs on the sender's thread. Each thread has its
// own bracket stack; only the bracket free list is locked.
#ifndef KV_SN_NOTIFY_H
#define KV_SN_NOTIFY_H

#include <cstdarg>
#include <cstdio>

#include "ki/gstring.h"
#include "ki/notify.h"
#include "ki/api.h"
#include "ki/types.h"

#define KV_SN_NOTIFY_FORMAT_BYTES 12288
#define KV_SN_NOTIFY_TEXT_BYTES 6144
#define KV_SN_NOTIFY_INPUT_BYTES 4096
#define KV_SN_NOTIFY_DATA_BYTES 1542

// A session's notification record (one global, one per session).
typedef struct _KtNotifyData {
  KtNotifyHandler handler;  // the session's own, null when none
  KtNat32 reserved;
  char *text;               // KV_SN_NOTIFY_DATA_BYTES
  char *text_again;         // the same buffer
} KtNotifyData;

typedef struct _KtProgressBracket {
  struct _KtProgressBracket *parent;
  KtInt32 depth;
  KtNat32 key;
  KtNat32 flags;
  KtDouble offset;
  KtDouble scale;
  KtDouble weight;
  KtGString stream_name;
  FILE *stream_file;
} KtProgressBracket;

struct _KtSesmanLock;
struct _KtFreeList;

// The notification slot, behind the module record.
struct KtSnNotify {
  struct _KtFreeList *brackets;     // KtProgressBracket records
  KtNotifyHandler global;           // never null: the default when none is set
  void *saved_progress;             // the engine's progress call-back before ours
  KtNat32 saved_state;              // 1 not captured yet, 2 left alone, 0 captured
  KtNotifyData data;                // the global record
  KtNat32 depth;                    // handler calls in progress
  KtNat32 progress_flags;           // 0x1 aggregate mode
  volatile KtNat32 interrupt;       // plain word read by the render queue and views
  KtNat32 update_pending;
  void *radiosity;                  // KvRadiosityInterruptionProgressGet, or null
  struct _KtSesmanLock *lock;       // guards the bracket free list
  KtNat32 generation;               // tells this start's per-thread stacks from older ones
};

#define KV_SN_PROGRESS_AGGREGATE 0x1u
#define KV_SN_BRACKET_SILENT 0x10000u
#define KV_SN_BRACKET_STREAM 0x1000000u

// The notification slot of the running module, or null.
KI_API KtSnNotify *kv_sn_notify_slot() noexcept;

extern "C" {

KI_API KtNat32 kv_sn_session_notify(void *entity, KtNat32 notification_class, KtNat32 id, KtData *reply,
                             va_list args) noexcept;
KI_API KtNat32 kv_sn_api_session_notify(void *session, KtNat32 notification_class, KtNat32 id, KtData *reply,
                                 va_list args) noexcept;
KI_API KtStatus kv_sn_notify_set_handler(KtNotifyHandler *cell, KtNotifyHandler handler) noexcept;
KI_API KtNotifyHandler kv_sn_notify_get_handler(KtNotifyHandler *cell) noexcept;
KI_API KtStatus kv_sn_notify_data_initialise(KtNotifyData *record) noexcept;
KI_API KtStatus kv_sn_notify_data_terminate(KtNotifyData *record) noexcept;
KI_API KtStatus kv_sn_session_output_message(void *entity, const char *format, ...) noexcept;
KI_API KtStatus kv_sn_session_output_data(void *entity, const KtData *value) noexcept;
KI_API KtNat32 sn_notify_default_handler(void *entity, KtNat32 notification_class, KtNat32 id, KtConstGString text,
                                  KtData *reply, va_list args) noexcept;

KI_API KtStatus kv_sn_progress_begin(void *entity, KtNat32 key, KtNat32 flags, KtNat32 message, ...) noexcept;
KI_API KtStatus kv_sn_progress_end(void *entity, KtNat32 key) noexcept;
KI_API KtStatus kv_sn_progress_percent(void *entity, KtNat32 key, KtDouble value, KtNat32 message, ...) noexcept;
KI_API KtStatus kv_sn_progress_counter(void *entity, KtNat32 key, KtNat32 count, KtNat32 message, ...) noexcept;
KI_API KtStatus kv_sn_progress_tick(void *entity, KtNat32 key, KtNat32 message, ...) noexcept;
KI_API KtStatus kv_sn_progress_set_weight(void *entity, KtNat32 key, KtDouble weight, KtInt32 direct) noexcept;
KI_API KtStatus kv_sn_progress_get_offset(KtDouble *out) noexcept;
KI_API KtStatus kv_sn_progress_begin_stream(const char *name, FILE *file, KtInt32 writing, KtInt32 size) noexcept;
KI_API KtStatus kv_sn_progress_stream_info(const char *text, KtNat32 count) noexcept;
KI_API KtStatus kv_sn_progress_end_stream(void) noexcept;
KI_API KtStatus sn_kero_progress(KtNat32 code, KtData *data) noexcept;
// The calling thread's current bracket, or null.
KI_API KtProgressBracket *kv_sn_progress_current(void) noexcept;
// The interrupt request flag (raised by answer 6, cleared by a thread's last end).
KI_API KtNat32 kv_sn_progress_interrupt(void) noexcept;

}  // extern "C"

// Sub-module operations (0x20000012 in the wrong state).
KtStatus kv_sn_notfy_initialise() noexcept;
KtStatus kv_sn_notfy_purge() noexcept;
KtStatus kv_sn_notfy_terminate() noexcept;
KtStatus kv_sn_notfy_update() noexcept;

#endif
