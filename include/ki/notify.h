/*
** Notifications and progress of the session manager: the one path by which
** it tells or asks the application anything (the handler type, classes
** 0-15, answers 0-8, the handler chain of a session's own, the global and
** the default handler on the standard streams), and progress brackets kept
** per thread. A handler is called on the thread that sent the notification.
** KiSessionNotify itself is declared in ki/session.h. Valid while the
** session manager is initialised.
*/
#ifndef KI_NOTIFY_H
#define KI_NOTIFY_H

#include <stdarg.h>
#include <stdio.h>

#include "ki/gstring.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* (entity, class, message id, text, reply or null, the sender's arguments) -> answer */
typedef KtNat32 (*KtNotifyHandler)(void *entity, KtNat32 notification_class, KtNat32 message, const char *text,
                                   KtData *reply, va_list args);

/* Notification classes. */
#define KI_NOTIFY_INFORMATION 0u
#define KI_NOTIFY_EVENT 1u
#define KI_NOTIFY_WARNING 2u
#define KI_NOTIFY_ERROR 3u
#define KI_NOTIFY_YES_NO 4u
#define KI_NOTIFY_YES_NO_CANCEL 5u
#define KI_NOTIFY_CHOOSE_FILE 6u
#define KI_NOTIFY_ENTER_POINT 7u
#define KI_NOTIFY_ENTER_VECTOR 8u
#define KI_NOTIFY_ENTER_TEXT 9u
#define KI_NOTIFY_INTERRUPT_POLL 10u
#define KI_NOTIFY_SHADER_ARGUMENTS 11u
#define KI_NOTIFY_PROGRESS 12u
#define KI_NOTIFY_PLUGIN_INSTALL 13u
#define KI_NOTIFY_NO_SENDER 14u
#define KI_NOTIFY_ENTER_FILE_NAME 15u
#define KI_NOTIFY_NO_HANDLER 0x2000000u /* class bit: only the session listener sees it */

/* Answers. */
#define KI_NOTIFY_NOTED 0u
#define KI_NOTIFY_REPLIED 1u
#define KI_NOTIFY_YES 2u
#define KI_NOTIFY_NO 3u
#define KI_NOTIFY_CANCEL 4u
#define KI_NOTIFY_NO_ANSWER 5u
#define KI_NOTIFY_INTERRUPT 6u
#define KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE 7u
#define KI_NOTIFY_STOP_ASKING 8u


/* Buffer sizes of a notification: format, text, input line, data text. */
#define KV_SN_NOTIFY_FORMAT_BYTES 12288
#define KV_SN_NOTIFY_TEXT_BYTES 6144
#define KV_SN_NOTIFY_INPUT_BYTES 4096
#define KV_SN_NOTIFY_DATA_BYTES 1542

/* A session's notification record (one global, one per session). */
typedef struct _KtNotifyData {
  KtNotifyHandler handler; /* the session's own, null when none */
  KtNat32 reserved;
  char *text; /* KV_SN_NOTIFY_DATA_BYTES */
  char *text_again; /* the same buffer */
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

/* Bracket flags and progress flags. */
#define KV_SN_PROGRESS_AGGREGATE 0x1u  /* progress flag: finished children add to their parent */
#define KV_SN_BRACKET_SILENT 0x10000u  /* no notifications; inherited by children */
#define KV_SN_BRACKET_STREAM 0x1000000u

KI_API KtNat32 kv_sn_session_notify(void *entity, KtNat32 notification_class, KtNat32 id, KtData *reply,
                             va_list args) KI_NOEXCEPT;
KI_API KtNat32 kv_sn_api_session_notify(void *session, KtNat32 notification_class, KtNat32 id, KtData *reply,
                                 va_list args) KI_NOEXCEPT;
KI_API KtStatus kv_sn_notify_set_handler(KtNotifyHandler *cell, KtNotifyHandler handler) KI_NOEXCEPT;
KI_API KtNotifyHandler kv_sn_notify_get_handler(KtNotifyHandler *cell) KI_NOEXCEPT;
KI_API KtStatus kv_sn_notify_data_initialise(KtNotifyData *record) KI_NOEXCEPT;
KI_API KtStatus kv_sn_notify_data_terminate(KtNotifyData *record) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_output_message(void *entity, const char *format, ...) KI_NOEXCEPT;
KI_API KtStatus kv_sn_session_output_data(void *entity, const KtData *value) KI_NOEXCEPT;
KI_API KtNat32 sn_notify_default_handler(void *entity, KtNat32 notification_class, KtNat32 id, KtConstGString text,
                                  KtData *reply, va_list args) KI_NOEXCEPT;

KI_API KtStatus kv_sn_progress_begin(void *entity, KtNat32 key, KtNat32 flags, KtNat32 message, ...) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_end(void *entity, KtNat32 key) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_percent(void *entity, KtNat32 key, KtDouble value, KtNat32 message, ...) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_counter(void *entity, KtNat32 key, KtNat32 count, KtNat32 message, ...) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_tick(void *entity, KtNat32 key, KtNat32 message, ...) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_set_weight(void *entity, KtNat32 key, KtDouble weight, KtInt32 direct) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_get_offset(KtDouble *out) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_begin_stream(const char *name, FILE *file, KtInt32 writing, KtInt32 size) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_stream_info(const char *text, KtNat32 count) KI_NOEXCEPT;
KI_API KtStatus kv_sn_progress_end_stream(void) KI_NOEXCEPT;
KI_API KtStatus sn_kero_progress(KtNat32 code, KtData *data) KI_NOEXCEPT;
/* The calling thread's current bracket, or null. */
KI_API KtProgressBracket *kv_sn_progress_current(void) KI_NOEXCEPT;
/* The interrupt request flag (raised by answer 6, cleared by a thread's last end). */
KI_API KtNat32 kv_sn_progress_interrupt(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
