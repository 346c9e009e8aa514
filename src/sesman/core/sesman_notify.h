// Private side of the session manager's notifications and progress (the
// notfy sub-module): its slot record and life-cycle operations. The calls
// are declared in ki/notify.h. C++ only; included by sesman_private.h.
// Each thread has its own bracket stack; only the bracket free list is
// locked.
#ifndef KV_SN_NOTIFY_H
#define KV_SN_NOTIFY_H

#include <atomic>

#include "ki/notify.h"

struct _KtSesmanLock;
struct _KtFreeList;

// The notification slot, behind the module record.
struct KtSnNotify {
  struct _KtFreeList *brackets;     // KtProgressBracket records
  KtNotifyHandler global;           // never null: the default when none is set
  void *saved_progress;             // the engine's progress call-back before ours
  KtNat32 saved_state;              // 1 not captured yet, 2 left alone, 0 captured
  KtNotifyData data;                // the global record
  std::atomic<KtNat32> depth;       // handler calls in progress, on any thread
  KtNat32 progress_flags;           // 0x1 aggregate mode
  std::atomic<KtNat32> interrupt;   // read by the render queue and views; any thread sets it
  KtNat32 update_pending;
  void *radiosity;                  // KvRadiosityInterruptionProgressGet, or null
  struct _KtSesmanLock *lock;       // guards the bracket free list
  KtNat32 generation;               // tells this start's per-thread stacks from older ones
};

// Handler calls in progress on the calling thread (a handler blocked on
// another thread does not count).
KtNat32 kv_sn_notify_depth_here() noexcept;

// The notification slot of the running module, or null.
KtSnNotify *kv_sn_notify_slot() noexcept;

// Whether a notice of the class reaches a handler that reads its text and
// arguments: not the default handler's silent classes (events, interrupt
// polls), nor a notice without a handler. A sender may leave out what only
// the text would show (an entity's printable name) when it does not.
bool kv_sn_notify_text_wanted(KtNat32 notification_class) noexcept;

// The notification slot as a control owner, and the rules of control
// KI_CONTROL_SESMAN_NOTIFY_HANDLER (a KtFunc; null sets the default).
void *kv_sn_notify_owner() noexcept;
KtStatus kv_sn_notify_handler_get(const void *record, KtData *cell) noexcept;
KtStatus kv_sn_notify_handler_set(void *record, const KtData *cell) noexcept;

// The default handler's streams: a text of the current encoding written
// in the multi-byte encoding, a plug-in's text as it stands ("<Null>" for
// none), and one line of standard input into a KV_SN_NOTIFY_INPUT_BYTES
// buffer (false at the end of the input or for a longer line).
void sn_notify_output_text(const char *text) noexcept;
void sn_notify_output_plugin_string(const char *text) noexcept;
bool sn_notify_input_text(char *buffer) noexcept;

// The start's update of notifications: start flag 0x200 leaves the
// engine's progress call-back alone; then as kv_sn_notfy_update.
KtStatus kv_sn_notify_start(KtNat32 flags) noexcept;

// Sub-module operations (KI_STATUS_BAD_ARGUMENT in the wrong state).
KtStatus kv_sn_notfy_initialise() noexcept;
KtStatus kv_sn_notfy_purge() noexcept;
KtStatus kv_sn_notfy_terminate() noexcept;
KtStatus kv_sn_notfy_update() noexcept;

#endif
