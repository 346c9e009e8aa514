/*
** The API journal: journalled interface calls written, as they are made,
** as a script an outside command interpreter can replay (ki/journal.h).
**
** One record, made by module 1's initialise step and freed by its
** terminate step, holds the journal file and flags, the identifier prefix,
** the statement being built and the state of the call in progress. Every
** recorder appends one fragment of text to the statement; KiJournalEnd ends
** it and hands its lines, one by one, to the journal text call-back
** (KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT), whose built-in writes them to the
** journal file.
**
** Limits and rules of the text:
**   - a physical line holds at most 197 characters before its line feed or
**     its continuation (a backslash and a line feed). A fragment that does not
**     fit on the current line starts the next; one longer than a line is
**     carried over several, broken only between whole characters or escapes;
**   - strings are double-quoted with backslash escapes, and free texts
**     (function names, module banners) are escaped the same way, so no text
**     ends a literal or a line early: the script only replays calls;
**   - the identifier prefix holds identifier characters only;
**   - set-up lines (typed values, property arrays) are built aside and
**     written before the call line they belong to, which stays open.
**
** The record has no lock: journalled calls come from one thread at a time,
** and call in progress only keeps nested calls out of the script. Every
** journalled call asks for the lock, so while the record exists with
** journalling off the lock answers from one atomic flag, kept with the
** flags word, without touching the record.
**
** This file holds the header, the record's life cycle and controls and the
** control of a call; journal_text.cpp builds the statement and
** journal_recorders.cpp holds the recorders.
*/
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "system/journal/journal_private.h"

namespace kv_ss_journal {

Journal *journal = nullptr;

}  // namespace kv_ss_journal

namespace {

// Set while the record exists with journalling off: the lock answers 0 at once.
std::atomic<bool> quiet{false};

// Every change of the record or its flags word passes here.
void flags_changed() noexcept {
  quiet.store(kv_ss_journal::journal && !(kv_ss_journal::journal->flags & kv_ss_journal::kOn),
              std::memory_order_relaxed);
}

}  // namespace

using namespace kv_ss_journal;

namespace {

// ---- the header ----

const char *system_text(KtNat32 query) noexcept {
  KtData a{};
  KiEntrySystem(query, &a);
  return a.type == KI_TYPE_STRING && a.value.str ? a.value.str : nullptr;
}

void write_header(Journal *j) noexcept {
  j->header_pending = 0;
  j->line_closed = 0;
  char when[64];
  time_t now = std::time(nullptr);
  add_raw("# Journal file generated: ");
  if (ctime_r(&now, when)) add_raw(when);  // ends in a line feed
  else add_raw("\n");
  add_raw("# Kavrin version: ");
  if (const char *banner = system_text(KI_QUERY_BANNER)) add_fragment({{banner, Mode::free}});
  add_raw("\n");
  add_raw("# KI_CODE = ");
  if (const char *tag = system_text(KI_QUERY_BUILD_TAG)) add_fragment({{tag, Mode::free}});
  add_raw("\n");
  KvSystemJournalModuleInfo();
  add_raw("ADV = KiDataCreate\n\n");
  KiJournalEnd();
  j->line_closed = 1;
  j->result_counter = 0;
}

bool is_identifier_text(const char *text) noexcept {
  for (const char *c = text; *c; ++c)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_'))
      return false;
  return true;
}

KtStatus set_prefix(Journal *j, const char *text) noexcept {
  if (!text) text = "";
  if (!is_identifier_text(text)) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiControlSet");
    return KI_STATUS_BAD_ARGUMENT;
  }
  size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(KiAllocate(n));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, text, n);
  KiDeallocate(j->prefix);
  j->prefix = copy;
  return 0;
}

void journal_free(Journal *j) noexcept {
  KiDeallocate(j->line.text);
  KiDeallocate(j->saved.text);
  KiDeallocate(j->prefix);
  KiDeallocate(j);
}

}  // namespace

// ---- life cycle and controls ----

KtStatus kv_ss_init_journ() noexcept {
  if (journal) return 0;
  void *block = KiAllocate(sizeof(Journal));
  if (!block) return KI_REASON_NO_MEMORY;
  Journal *j = new (block) Journal{};
  bool made = buffer_make(j->line);
  made = buffer_make(j->saved) && made;
  j->prefix = static_cast<char *>(KiAllocate(1));
  if (!made || !j->prefix) {
    journal_free(j);
    return KI_REASON_NO_MEMORY;
  }
  j->prefix[0] = '\0';
  j->line_state = kPlain;
  j->line_closed = 1;
  journal = j;
  flags_changed();
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_JOURNAL_OUTPUT, reinterpret_cast<void *>(&kv_default_journal_text));
  return 0;
}

KtStatus kv_ss_term_journ() noexcept {
  if (!journal) return 0;
  journal_free(journal);
  journal = nullptr;
  flags_changed();
  return 0;
}

void kv_default_journal_text(const char *line) noexcept {
  if (!journal || !journal->file || !line) return;
  std::fputs(line, journal->file);
  std::fflush(journal->file);
}

namespace {

// Setting the file or switching journalling on writes a pending header.
KtStatus header_if_due(Journal *j) noexcept {
  if (j->header_pending && j->file && (j->flags & kOn)) write_header(j);
  return 0;
}

KtStatus file_set(void *record, const KtData *cell) noexcept {
  auto *j = static_cast<Journal *>(record);
  if (cell->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_BAD_ARGUMENT;
  j->file = static_cast<FILE *>(cell->value.ptr);
  j->header_pending = 1;
  return header_if_due(j);
}

KtStatus flags_set(void *record, const KtData *cell) noexcept {
  auto *j = static_cast<Journal *>(record);
  if (cell->type != KI_TYPE_BITFIELD) return KI_STATUS_BAD_ARGUMENT;
  j->flags = cell->value.n32;
  flags_changed();
  return header_if_due(j);
}

KtStatus prefix_set(void *record, const KtData *cell) noexcept {
  auto *j = static_cast<Journal *>(record);
  if (cell->type != KI_TYPE_STRING) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus status = set_prefix(j, cell->value.str)) return status;
  return header_if_due(j);
}

void *journal_record() noexcept { return journal; }

const KvControlRow kJournalControlRows[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_SYSTEM_JOURNAL_FILE, KI_TYPE_GENERIC_PTR, Journal, file, file_set),
    KV_CONTROL_RULE_SET(KI_CONTROL_SYSTEM_JOURNAL_FLAGS, KI_TYPE_BITFIELD, Journal, flags, flags_set),
    KV_CONTROL_RULE_SET(KI_CONTROL_SYSTEM_JOURNAL_PREFIX, KI_TYPE_STRING, Journal, prefix, prefix_set),
};

}  // namespace

extern const KvControlTable kv_ss_journal_controls = {kJournalControlRows, journal_record, KI_STATUS_FAIL,
                                                      KI_STATUS_BAD_ARGUMENT};

// ---- control of a call ----

KtNat32 KiJournalLock(void) noexcept {
  if (quiet.load(std::memory_order_relaxed)) return 0;
  Journal *j = journal;
  if (!j) return 1;
  if (!(j->flags & kOn) || j->call_in_progress) return 0;
  j->call_in_progress = 1;
  j->line_closed = 1;
  j->result_seen = 0;
  j->line_state = kPlain;
  j->pending_output = nullptr;
  return 1;
}

KtNat32 KiJournalLockNewStyle(void) noexcept {
  if (quiet.load(std::memory_order_relaxed)) return 0;
  KtNat32 locked = KiJournalLock();
  if (locked && journal) journal->line_state = kNewStyle;
  return locked;
}

KtNat32 KiJournalUnlock(void) noexcept {
  if (Journal *j = journal) {
    j->call_in_progress = 0;
    j->pending_output = nullptr;  // the caller's cell does not outlive its call
  }
  return 0;
}

KtStatus KvJournalFunction(const char *name) noexcept {
  Journal *j = journal;
  if (!name || !on(j) || !j->line_closed) return 0;  // a second name on an open line is ignored
  if (name[0] == '#') {
    KiJournalText("# ");
    ++name;
    if (*name == ' ') ++name;
  }
  j->line_closed = 0;
  if (j->line_state == kNewStyle) {
    ++j->result_counter;
    char z[16];
    add_fragment({{result_variable(j->result_counter, z), Mode::raw}, {" = ", Mode::raw}});
    j->line_state = kResultOpen;
  } else if (j->result_seen) {
    KiJournalText("=");
  }
  KiJournalText(name);
  return 0;
}

KtStatus KiJournalFunction(const char *name) noexcept { return KvJournalFunction(name); }

KtNat32 KiJournalEnd(void) noexcept {
  Journal *j = journal;
  if (!j) return 0;
  for (;;) {
    if (finish_line(j)) j->line_closed = 1;
    switch (j->line_state) {
      case kResultOpen: j->line_state = kCallWritten; return 0;
      case kCallWritten: j->line_state = kResultWritten; return 0;
      case kResultWritten:
        if (!bind_pending_output(j)) return 0;
        break;  // again: that binding is a line of its own
      default: return 0;
    }
  }
}

KtNat32 KiJournalBeforeFunction(KtNat32 flag) noexcept {
  if (journal) journal->line_closed = flag;
  return flag;
}

KtStatus KiRemoteProcedureCallLock(void) noexcept {
  Journal *j = journal;
  if (!j) return 0;
  if (j->remote_depth == UINT32_MAX) return KI_STATUS_BAD_ARGUMENT;
  if (j->remote_depth++ == 0) j->remote_flags = j->flags;
  j->flags = 0;
  flags_changed();
  return 0;
}

KtStatus KiRemoteProcedureCallUnlock(void) noexcept {
  Journal *j = journal;
  if (!j) return 0;
  if (j->remote_depth == 0) {
    kv_ss_report_invalid_argument(KI_STATUS_BAD_ARGUMENT, "KiRemoteProcedureCallUnlock");
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (--j->remote_depth == 0) j->flags = j->remote_flags;
  flags_changed();
  return 0;
}
