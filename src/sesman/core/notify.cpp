// The notification path of the session manager: formatting a message from
// the catalogue with the caller's arguments, choosing the handler (the
// session's own, the application's global one, else the default), and the
// default handler on the standard streams.
//
// Any thread may notify; the text is formatted into fixed buffers on the
// sender's stack (12288 bytes for the format, 6144 for the text; longer
// texts are cut), so a notification allocates nothing. The default handler
// answers a plug-in installation question only when standard input is a
// terminal; otherwise a document never installs code without a person.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/radiosity_ids.h"
#include "ki/session.h"
#include "sesman/types/session/session.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_threads.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/version.h"
#include "sesman/core/sesman_messages.h"
#include "sesman/core/sesman_notify.h"
#include "sesman/core/sesman_private.h"
#include "system/kit/cells.h"

namespace {

std::atomic<KtNat32> g_generation{0};

constexpr const char *kUnknown = "Warning: Unknown message id: %d\n";

// Formats come from message files, so the string service's printf does the
// work: it bounds the text and refuses "%n" before reading any argument. A
// refused format is shown as it stands, its arguments unread.
void Format(char *out, size_t size, const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  KtStatus s = kv_sn_string_ext_vsprintf(out, size, format, copy);
  va_end(copy);
  if (s != KI_STATUS_OK) kv_sn_copy_cut(out, format, size);
}

void FormatWith(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  Format(out, size, format, args);
  va_end(args);
}

void Write(const char *text) {
  std::fputs(text ? text : "<Null>", stderr);
  std::fflush(stderr);
}

}  // namespace

// A text of the current encoding on standard error, in the multi-byte
// encoding the terminal reads; "<Null>" for none or one that cannot be
// converted.
void sn_notify_output_text(const char *text) noexcept {
  char converted[KV_SN_NOTIFY_TEXT_BYTES];
  bool ok = text && kv_sn_string_convert(converted, sizeof converted, KI_GSTRING_MULTIBYTE, text,
                                         KI_GSTRING_CURRENT) == KI_STATUS_OK;
  Write(ok ? converted : nullptr);
}

// A plug-in's own text (name, version, supplier) as it stands.
void sn_notify_output_plugin_string(const char *text) noexcept { Write(text); }

// One line of standard input without its line end; false at the end of the
// input or for a line longer than the buffer, which is then skipped.
bool sn_notify_input_text(char *buffer) noexcept {
  if (!std::fgets(buffer, KV_SN_NOTIFY_INPUT_BYTES, stdin)) {
    buffer[0] = '\0';
    return false;
  }
  size_t n = std::strlen(buffer);
  if (n && buffer[n - 1] == '\n') {
    buffer[--n] = '\0';
    if (n && buffer[n - 1] == '\r') buffer[--n] = '\0';
    return true;
  }
  if (std::feof(stdin)) return true;  // a last line without its line end
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
  }
  buffer[0] = '\0';
  return false;
}

namespace {

thread_local char t_reply[KV_SN_NOTIFY_INPUT_BYTES];

KtNat32 PluginInstall(KtNat32 id, va_list args) {
  if (id == 901 || id == 902) return KI_NOTIFY_NOTED;
  if (id == 903) {
    const char *name = va_arg(args, const char *);
    const KtVersion version = va_arg(args, KtVersion);
    const char *supplier = va_arg(args, const char *);
    KtNat32 state = va_arg(args, KtNat32);
    KtString version_text = nullptr;
    if (KiVersionToString(version, &version_text) != KI_STATUS_OK) version_text = nullptr;
    for (const char *part : {name, " ", static_cast<const char *>(version_text), " (", supplier, ")"})
      sn_notify_output_plugin_string(part);
    static constexpr KtNat32 kReasons[][2] = {
        {0x2000, 147},   {0x4000, 148},   {0x8000, 149},    {0x10000, 150},   {0x20000, 151},
        {0x40000, 152},  {0x80000, 153},  {0x100000, 154},  {0x200000, 155},  {0x400000, 156},
        {0x800000, 157}, {0x1000000, 158}, {0x2000000, 159}, {0x4000000, 161}};
    KtNat32 reason = state & ~0xFFFu, message = 146;
    for (const auto &r : kReasons)
      if (r[0] == reason) message = r[1];
    char text[KV_SN_NOTIFY_TEXT_BYTES];
    if (kv_sn_message_lookup_ascii(message, text, sizeof text) == KI_STATUS_OK) {
      Write(" : ");
      Write(text);
    }
    Write("\n");
    return KI_NOTIFY_NOTED;
  }
  if (id != 900) return KI_NOTIFY_UNKNOWN_PLUGIN_MESSAGE;
  KtEntityRef list = va_arg(args, KtEntityRef);
  KtNat32 *choices = va_arg(args, KtNat32 *);
  KtNat32 count = va_arg(args, KtNat32);
  (void)list;
  if (count == 0 || !choices) return KI_NOTIFY_YES;
  bool interactive = ::isatty(STDIN_FILENO) == 1;
  enum { kAsk, kAll, kNone } mode = interactive ? kAsk : kNone;  // no person, no installation
  for (KtNat32 i = 0; i < count; ++i) {
    if (choices[i] != 1) continue;
    if (mode == kAll) continue;
    if (mode == kNone) {
      choices[i] = 0;
      continue;
    }
    Write("Install ? ([y]es/[n]o/[a]ll/n[o]ne): ");
    if (!sn_notify_input_text(t_reply)) {
      choices[i] = 0;
      mode = kNone;
      continue;
    }
    switch (t_reply[0]) {
      case 'a': choices[i] = 1, mode = kAll; break;
      case 'o': choices[i] = 0, mode = kNone; break;
      case 'y': choices[i] = 1; break;
      default: choices[i] = 0; break;
    }
  }
  return KI_NOTIFY_YES;
}

}  // namespace

KtSnNotify *kv_sn_notify_slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KtSnNotify *>(v->notfy) : nullptr;
}

void *kv_sn_notify_owner() noexcept { return kv_sn_notify_slot(); }

KtStatus kv_sn_notify_handler_get(const void *, KtData *cell) noexcept {
  cell->value.func = reinterpret_cast<KtFunc>(kv_sn_notify_get_handler(nullptr));
  return KI_STATUS_OK;
}

KtStatus kv_sn_notify_handler_set(void *, const KtData *cell) noexcept {
  return kv_sn_notify_set_handler(nullptr, reinterpret_cast<KtNotifyHandler>(cell->value.func));
}

// Handler calls in progress on this thread.
static thread_local KtNat32 tl_depth = 0;

// The default handler prints a notice, a warning or an error only when the
// engine reports diagnostics of that severity (the system's severity
// mask), so that one mask quiets a program's standard error.
static bool Shown(KtNat32 notification_class) noexcept {
  KtNat32 severity = 0;
  switch (notification_class) {
    case KI_NOTIFY_INFORMATION:
    case KI_NOTIFY_PROGRESS: severity = KI_SEVERITY_INFO; break;
    case KI_NOTIFY_WARNING: severity = KI_SEVERITY_WARNING; break;
    case KI_NOTIFY_ERROR: severity = KI_SEVERITY_ERROR; break;
    default: return true;
  }
  KtData mask{};
  return KI_FAILED(KiControlGet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask)) || (mask.value.n32 & severity);
}

KtNat32 kv_sn_notify_depth_here() noexcept { return tl_depth; }

extern "C" {

KtNat32 sn_notify_default_handler(void *, KtNat32 notification_class, KtNat32 id, KtConstGString text,
                                  KtData *reply, va_list args) noexcept {
  // Event notices follow every tree change: printed they would flood the
  // terminal, so the default handler notes them silently.
  if (notification_class == KI_NOTIFY_INTERRUPT_POLL || notification_class == KI_NOTIFY_EVENT) return KI_NOTIFY_NOTED;
  if (!Shown(notification_class)) return notification_class == KI_NOTIFY_PROGRESS ? KI_NOTIFY_NO_ANSWER : KI_NOTIFY_NOTED;
  sn_notify_output_text(text);
  switch (notification_class) {
    case KI_NOTIFY_INFORMATION:
    case KI_NOTIFY_EVENT:
    case KI_NOTIFY_WARNING:
    case KI_NOTIFY_ERROR: return KI_NOTIFY_NOTED;
    case KI_NOTIFY_YES_NO:
    case KI_NOTIFY_YES_NO_CANCEL:
      if (!sn_notify_input_text(t_reply)) return KI_NOTIFY_NO_ANSWER;
      if (t_reply[0] == 'y') return KI_NOTIFY_YES;
      if (t_reply[0] == 'n') return KI_NOTIFY_NO;
      if (t_reply[0] == 'c' && notification_class == KI_NOTIFY_YES_NO_CANCEL) return KI_NOTIFY_CANCEL;
      return KI_NOTIFY_NO_ANSWER;
    case KI_NOTIFY_CHOOSE_FILE:
    case KI_NOTIFY_ENTER_TEXT:
    case KI_NOTIFY_ENTER_FILE_NAME:
      if (!sn_notify_input_text(t_reply)) return KI_NOTIFY_NO_ANSWER;
      if (reply) *reply = kv_cell_string(t_reply);
      return KI_NOTIFY_REPLIED;
    case KI_NOTIFY_ENTER_POINT:
    case KI_NOTIFY_ENTER_VECTOR: {
      if (!sn_notify_input_text(t_reply)) return KI_NOTIFY_NO_ANSWER;
      float xyz[3] = {0, 0, 0};
      char *p = t_reply;
      for (float &f : xyz) {
        char *end = p;
        f = std::strtof(p, &end);
        p = end;
      }
      if (reply)
        *reply = kv_cell_triple(notification_class == KI_NOTIFY_ENTER_POINT ? KI_TYPE_POINT : KI_TYPE_VECTOR,
                                xyz[0], xyz[1], xyz[2]);
      return KI_NOTIFY_REPLIED;
    }
    case KI_NOTIFY_PLUGIN_INSTALL: {
      va_list copy;
      va_copy(copy, args);
      KtNat32 a = PluginInstall(id, copy);
      va_end(copy);
      return a;
    }
    default: return KI_NOTIFY_NO_ANSWER;
  }
}

}  // extern "C"

bool kv_sn_notify_text_wanted(KtNat32 notification_class) noexcept {
  if (notification_class & KI_NOTIFY_NO_HANDLER) return false;
  const KtSnNotify *n = kv_sn_notify_slot();
  const KtNat32 c = notification_class & 0xFFFFFFu;
  const bool own_handler = n && n->global && n->global != sn_notify_default_handler;
  return own_handler || (c != KI_NOTIFY_EVENT && c != KI_NOTIFY_INTERRUPT_POLL);
}

extern "C" {

// The text is made only for a handler that reads it: the default handler
// reads none for the silent classes, and without a handler nobody does.
// So the notices of every tree change cost no catalogue lookup.
KtNat32 kv_sn_session_notify(void *entity, KtNat32 notification_class, KtNat32 id, KtData *reply,
                             va_list args) noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  KtSesmanVars *v = kv_sn_vars();
  // The sessions' listener hears every entity notification first.
  kv_sn_session_check_notify(id, args);
  if (notification_class & KI_NOTIFY_NO_HANDLER) return KI_NOTIFY_NOTED;
  assert(!n || n->global);  // the default from the slot's start on, and a set of null puts it back
  if (!kv_sn_notify_text_wanted(notification_class)) {
    if (reply) reply->type = KI_TYPE_NULL;
    return KI_NOTIFY_NOTED;
  }
  KtNotifyHandler handler = n && n->global ? n->global : sn_notify_default_handler;
  const KtNat32 c = notification_class & 0xFFFFFFu;
  char format[KV_SN_NOTIFY_FORMAT_BYTES];
  char text[KV_SN_NOTIFY_TEXT_BYTES];
  if (kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, id, format, sizeof format) != KI_STATUS_OK) {
    if (kv_sn_message_lookup(KV_SN_CATALOGUE_MAIN, KV_SN_MSG_UNKNOWN, format, sizeof format) != KI_STATUS_OK) {
      if (!v || !(v->state & KI_SESMAN_STATE_INITIALISED)) return KI_NOTIFY_NOTED;
      kv_sn_copy_cut(format, kUnknown, sizeof format);
    }
    FormatWith(text, sizeof text, format, static_cast<int>(id));
  } else if (id == KV_SN_MSG_DEBUG) {
    va_list copy;
    va_copy(copy, args);
    const char *inner_format = va_arg(copy, const char *);
    char inner[KV_SN_NOTIFY_TEXT_BYTES];
    if (inner_format)
      Format(inner, sizeof inner, inner_format, copy);
    else
      inner[0] = '\0';
    va_end(copy);
    FormatWith(text, sizeof text, format, inner);
  } else
    Format(text, sizeof text, format, args);
  if (reply) reply->type = KI_TYPE_NULL;
  if (n) ++n->depth;
  ++tl_depth;
  va_list copy;
  va_copy(copy, args);
  KtNat32 answer = handler(entity, c, id, text, reply, copy);
  va_end(copy);
  if (n) --n->depth;
  --tl_depth;
  if ((c == KI_NOTIFY_CHOOSE_FILE || c == KI_NOTIFY_ENTER_FILE_NAME) && answer == KI_NOTIFY_REPLIED &&
      (!reply || reply->type != KI_TYPE_STRING || !reply->value.str || !reply->value.str[0]))
    answer = KI_NOTIFY_NO_ANSWER;
  return answer;
}

KtNat32 kv_sn_api_session_notify(void *session, KtNat32 notification_class, KtNat32 id, KtData *reply,
                                 va_list args) noexcept {
  if (reinterpret_cast<uintptr_t>(session) == 1) return KI_NOTIFY_NO_ANSWER;
  return kv_sn_session_notify(session, notification_class, id, reply, args);
}

KI_API KtStatus KiSessionNotify(void *session, KtNat32 notification_class, KtNat32 message, KtData *result,
                                ...) noexcept {
  va_list args;
  va_start(args, result);
  // the public form's guard and session check, in one place
  const KtStatus answer = KvSessionNotify(session, notification_class, message, result, args);
  va_end(args);
  return answer;
}

KtStatus kv_sn_notify_set_handler(KtNotifyHandler *cell, KtNotifyHandler handler) noexcept {
  if (cell) {
    *cell = handler;
    return KI_STATUS_OK;
  }
  KtSnNotify *n = kv_sn_notify_slot();
  if (!n) return KI_STATUS_BAD_ARGUMENT;
  n->global = handler ? handler : sn_notify_default_handler;
  return KI_STATUS_OK;
}

KtNotifyHandler kv_sn_notify_get_handler(KtNotifyHandler *cell) noexcept {
  if (cell) return *cell;
  KtSnNotify *n = kv_sn_notify_slot();
  return n ? n->global : nullptr;
}

KtStatus kv_sn_notify_data_initialise(KtNotifyData *record) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  record->handler = nullptr;
  record->reserved = 0;
  record->text = static_cast<char *>(KiAllocate(KV_SN_NOTIFY_DATA_BYTES));
  record->text_again = record->text;
  if (!record->text) return KI_STATUS_NO_MEMORY;
  record->text[0] = '\0';
  return KI_STATUS_OK;
}

KtStatus kv_sn_notify_data_terminate(KtNotifyData *record) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(record->text);
  record->text = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_sn_session_output_message(void *, const char *, ...) noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_session_output_data(void *, const KtData *) noexcept { return KI_STATUS_OK; }

}  // extern "C"

KtStatus kv_sn_notfy_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->notfy) return KI_STATUS_BAD_ARGUMENT;
  auto *n = kv_sn_record_new<KtSnNotify>();
  if (!n) return KI_STATUS_NO_MEMORY;
  if (kv_sn_list_and_lock_create(KI_FREE_LIST_SESMAN_NOTIFY, sizeof(KtProgressBracket), &n->brackets, &n->lock) !=
      KI_STATUS_OK) {
    KiDeallocate(n);
    return KI_STATUS_NO_MEMORY;
  }
  n->global = sn_notify_default_handler;
  n->saved_state = 1;
  n->update_pending = 1;
  n->generation = g_generation.fetch_add(1) + 1;
  v->notfy = n;
  return KI_STATUS_OK;
}

KtStatus kv_sn_notfy_update() noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  if (!n) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  if (n->update_pending) {
    if (n->saved_state == 1) {
      n->saved_progress = KiCallBackGet(KI_CALL_BACK_SYSTEM_PROGRESS);
      n->saved_state = 0;
      s |= KiCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, reinterpret_cast<void *>(&sn_kero_progress));
    }
    s |= kv_sn_notify_data_initialise(&n->data);
    n->update_pending = 0;
  }
  if (KiModuleIsInitialised(KI_MODULE_RADIOSITY, 0) == 0) {
    if (!n->radiosity) n->radiosity = KiCallBackGet(KI_CALL_BACK_RADIOSITY_INTERRUPTION_PROGRESS);
  } else
    n->radiosity = nullptr;
  return s;
}

KtStatus kv_sn_notify_start(KtNat32 flags) noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  if (!n) return KI_STATUS_BAD_ARGUMENT;
  if ((flags & 0x200u) && n->saved_state == 1) n->saved_state = 2;
  return kv_sn_notfy_update();
}

KtStatus kv_sn_notfy_purge() noexcept {
  KtSnNotify *n = kv_sn_notify_slot();
  return n ? KiFreeListPurge(n->brackets) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_notfy_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KtSnNotify *n = kv_sn_notify_slot();
  if (!n) return KI_STATUS_BAD_ARGUMENT;
  KiFreeListDestroy(n->brackets);
  kv_sn_lock_destroy(n->lock);
  if (!n->update_pending) {
    if (n->saved_state != 2) KvCallBackSet(KI_CALL_BACK_SYSTEM_PROGRESS, n->saved_progress);
    kv_sn_notify_data_terminate(&n->data);
  }
  KiDeallocate(n);
  v->notfy = nullptr;
  return KI_STATUS_OK;
}
