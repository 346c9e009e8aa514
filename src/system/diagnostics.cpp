/*
** The diagnostic record: KiDiagnosticBegin, the argument functions and
** KiDiagnosticEnd collect one numbered message with its typed arguments and
** hand it to the handler in system call-back slot
** KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER. The default
** handler formats it (diagnostic_format.cpp) and sends the line to the
** current text output: the diagnostic output file, the image driver's text
** output (KI_CALL_BACK_DRIVER_TEXT_OUTPUT) or the standard error stream.
** Its three controls (message file, output file, severity mask) are a
** control table that module 1's control get and set consult.
**
** The argument functions sit on hot paths: they store a type code and a
** value. A text is copied into the record's own room (the heap only once
** that is full), so a caller may free or reuse its text before End; the
** copies live until End returns. A record holds at most 20 arguments;
** later ones are dropped. The state exists from kv_ss_diagnostics_initialise to
** kv_ss_diagnostics_terminate; diagnostics outside that span are ignored.
** While threads are active a thread holds the recursive diagnostic lock
** from Begin to End; nested diagnostics of the same thread (from an
** argument expression, a handler or an output) each get a record of their
** own, up to KV_SS_DIAGNOSTIC_LEVELS deep.
*/
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "ki/driver_ids.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "system/diagnostics_private.h"
#include "system/kit/control_table.h"
#include "system/system_private.h"

namespace {

// Fields 2-6 of the record; field 1, the handler, is a call-back slot.
struct KvDiagnosticRecord {
  KtStatus status;
  KtInt32 number;
  KtNat32 module;
  KtInt32 count;  // 0..KI_DIAGNOSTIC_MAX_ARGS
  KtData cells[KI_DIAGNOSTIC_MAX_ARGS];
  // Copies of the record's texts: in `texts` while they fit, else heap
  // blocks listed in `spilled`, freed at End.
  size_t texts_used;
  KtInt32 spilled_count;
  char *spilled[KI_DIAGNOSTIC_MAX_ARGS];
  char texts[1024];
};

void free_spilled(KvDiagnosticRecord &r) noexcept {
  for (KtInt32 i = 0; i < r.spilled_count; ++i) KiDeallocate(r.spilled[i]);
  r.spilled_count = 0;
  r.texts_used = 0;
}

struct KvDiagnosticState {
  KvDiagnosticSettings settings;
  KvDiagnosticRecord records[KV_SS_DIAGNOSTIC_LEVELS];  // one per nesting level
  KtRecursiveLock lock;                                 // the recursive diagnostic lock
  char *buffers;                                        // line, then the level texts
};

constexpr size_t kBufferBytes = KV_SS_DIAGNOSTIC_LINE_SIZE + KV_SS_DIAGNOSTIC_LEVELS * KI_DIAGNOSTIC_TEXT_SIZE;

KvDiagnosticState *g_diagnostics = nullptr;

// Begin..End nesting of this thread. Bit i of tl_locked says whether level
// i took the lock, so End releases exactly what its Begin took.
thread_local KtNat32 tl_depth = 0;
thread_local KtNat32 tl_locked = 0;
static_assert(KV_SS_DIAGNOSTIC_LEVELS <= 32, "lock bits fit one word");

// The driver's text output returns a status; it is kept among the outputs
// as a KtTextOutputFunc but always called through its own type.
using KvDriverTextOutput = KtStatus (*)(const char *text);

// Write-to-file: the output file, else the driver's text output when there
// is one now, else standard error.
void write_to_file(const char *text) {
  if (!g_diagnostics) return;
  KvDiagnosticSettings &s = g_diagnostics->settings;
  if (s.output_file) {
    fputs(text, s.output_file);
    fflush(s.output_file);
    return;
  }
  if (void *driver = KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT)) {
    s.output = reinterpret_cast<KtTextOutputFunc>(driver);
    reinterpret_cast<KvDriverTextOutput>(driver)(text);
    return;
  }
  if (*text) fprintf(stderr, "*%s", text);  // a masked diagnostic leaves no mark
}

// The output chosen at the last routing, unless it was the driver's and the
// driver module no longer gives that function (driver changed, module gone).
KtTextOutputFunc current_output() {
  KvDiagnosticSettings &s = g_diagnostics->settings;
  if (s.output != write_to_file) {
    auto now = reinterpret_cast<KtTextOutputFunc>(KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT));
    if (now != s.output) s.output = now ? now : write_to_file;
  }
  return s.output;
}

// The record this thread's innermost open diagnostic fills, or null when
// none is open here or it was too deep to keep.
KvDiagnosticRecord *open_record() {
  if (!g_diagnostics || tl_depth == 0 || tl_depth > KV_SS_DIAGNOSTIC_LEVELS) return nullptr;
  return &g_diagnostics->records[tl_depth - 1];
}

KtData *next_cell() {
  KvDiagnosticRecord *r = open_record();
  if (!r || r->count >= KI_DIAGNOSTIC_MAX_ARGS) return nullptr;  // extra arguments are dropped
  KtData *c = &r->cells[r->count++];
  *c = KtData{};
  return c;
}


}  // namespace

KvDiagnosticSettings *kv_ss_diagnostic_settings() noexcept {
  return g_diagnostics ? &g_diagnostics->settings : nullptr;
}

bool kv_ss_diagnostic_lock() noexcept {
  if (!g_diagnostics || !kv_ss_threads_active()) return false;
  KtStatus s = 0;
  KiThreadLockRecursive(g_diagnostics->lock, &s);
  return !KI_FAILED(s);
}

void kv_ss_diagnostic_unlock(bool locked) noexcept {
  if (!locked || !g_diagnostics) return;
  KtStatus s = 0;
  KiThreadUnlockRecursive(g_diagnostics->lock, &s);
}

void KiDiagnosticBegin(KtStatus status, KtInt32 number, KtNat32 module) noexcept {
  if (!g_diagnostics) return;
  KtNat32 level = tl_depth++;
  if (level >= KV_SS_DIAGNOSTIC_LEVELS) return;  // dropped; End still balances the depth
  KtNat32 bit = 1u << level;
  if (kv_ss_diagnostic_lock())
    tl_locked |= bit;
  else
    tl_locked &= ~bit;
  KvDiagnosticRecord &r = g_diagnostics->records[level];
  r.status = status;
  r.number = number;
  r.module = module;
  r.count = 0;
  free_spilled(r);
}

void KiDiagnosticInt32(KtInt32 value) noexcept {
  if (KtData *c = next_cell()) {
    c->type = KI_TYPE_INT32;
    c->value.i32 = value;
  }
}

void KiDiagnosticNat32(KtNat32 value) noexcept {
  if (KtData *c = next_cell()) {
    c->type = KI_TYPE_NAT32;
    c->value.n32 = value;
  }
}

void KiDiagnosticDouble(KtDouble value) noexcept {
  if (KtData *c = next_cell()) {
    c->type = KI_TYPE_DOUBLE;
    c->value.f64 = value;
  }
}

void KiDiagnosticString(const char *text) noexcept {
  if (!text) return;  // a null text adds no argument
  KvDiagnosticRecord *r = open_record();
  if (!r || r->count >= KI_DIAGNOSTIC_MAX_ARGS) return;
  const size_t n = std::strlen(text) + 1;
  const size_t room = sizeof r->texts - r->texts_used;
  char *copy = r->texts + r->texts_used;
  size_t kept = n;
  if (n <= room) {
    r->texts_used += n;
  } else if (char *block = static_cast<char *>(KiAllocate(n))) {
    copy = block;
    r->spilled[r->spilled_count++] = block;  // one per cell at most, so it fits
  } else if (room) {  // no memory: what fits, cut
    kept = room;
    r->texts_used += room;
  } else {
    return;
  }
  std::memcpy(copy, text, kept - 1);
  copy[kept - 1] = 0;
  KtData *c = next_cell();
  c->type = KI_TYPE_STRING;
  c->value.str = copy;
}

void KiDiagnosticGenericPtr(const void *pointer) noexcept {
  if (KtData *c = next_cell()) {
    c->type = KI_TYPE_GENERIC_PTR;
    c->value.ptr = const_cast<void *>(pointer);
  }
}

void KiDiagnosticEnd(void) noexcept {
  if (tl_depth == 0) return;  // no Begin of this thread is open
  KtNat32 level = tl_depth - 1;
  if (level < KV_SS_DIAGNOSTIC_LEVELS && g_diagnostics) {
    // The depth stays until the handler returns, so a diagnostic it issues
    // takes the next record instead of this one.
    const KvDiagnosticRecord &r = g_diagnostics->records[level];
    auto handler = reinterpret_cast<KtDiagnosticHandler>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER));
    if (handler) {
      try {
        handler(r.status, r.number, r.module, r.count, r.cells);
      } catch (...) {  // an installed handler must not unwind through the engine
      }
    }
  }
  tl_depth = level;
  if (level < KV_SS_DIAGNOSTIC_LEVELS) {
    if (g_diagnostics) free_spilled(g_diagnostics->records[level]);
    KtNat32 bit = 1u << level;
    bool locked = (tl_locked & bit) != 0;
    tl_locked &= ~bit;
    kv_ss_diagnostic_unlock(locked);
  }
}

void kv_ss_diagnostic_default_handler(KtStatus status, KtInt32 number, KtNat32 module, KtInt32 count,
                                      const KtData *cells) {
  if (!g_diagnostics) return;
  KvDiagnosticLockGuard guard;  // also when a client calls the handler itself
  KtNat32 level = tl_depth == 0 ? 0 : tl_depth - 1;
  if (level >= KV_SS_DIAGNOSTIC_LEVELS) level = KV_SS_DIAGNOSTIC_LEVELS - 1;
  char *text = g_diagnostics->settings.text + level * KI_DIAGNOSTIC_TEXT_SIZE;
  KvDiagnosticFormat(text, KI_DIAGNOSTIC_TEXT_SIZE, status, number, module, count, cells);
  const KtTextOutputFunc output = current_output();  // a cut text is still sent
  if (output == write_to_file) write_to_file(text);
  else reinterpret_cast<KvDriverTextOutput>(reinterpret_cast<void *>(output))(text);
}

void kv_ss_diagnostics_route_output() noexcept {
  if (!g_diagnostics) return;
  KvDiagnosticLockGuard guard;
  KvDiagnosticSettings &s = g_diagnostics->settings;
  if (s.output_file) {
    s.output = write_to_file;
    return;
  }
  auto driver = reinterpret_cast<KtTextOutputFunc>(KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT));
  s.output = driver ? driver : write_to_file;
}

// ---- controls: the settings, read and written under the lock ----

namespace {

KvDiagnosticSettings &settings_of(const void *record) noexcept {
  return static_cast<KvDiagnosticState *>(const_cast<void *>(record))->settings;
}

KtStatus message_file_get(const void *record, KtData *cell) noexcept {
  KvDiagnosticLockGuard guard;
  cell->value.ptr = settings_of(record).message_file;
  return KI_STATUS_OK;
}

KtStatus message_file_set(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_BAD_ARGUMENT;
  KvDiagnosticLockGuard guard;
  KvDiagnosticSettings &s = settings_of(record);
  s.message_file = static_cast<FILE *>(cell->value.ptr);
  s.message_file_changed = true;  // checked for messages 1, 2, 3, 5 at the next format
  s.message_file_usable = false;
  return KI_STATUS_OK;
}

KtStatus output_file_get(const void *record, KtData *cell) noexcept {
  KvDiagnosticLockGuard guard;
  cell->value.ptr = settings_of(record).output_file;
  return KI_STATUS_OK;
}

KtStatus output_file_set(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_GENERIC_PTR) return KI_STATUS_BAD_ARGUMENT;
  KvDiagnosticLockGuard guard;
  settings_of(record).output_file = static_cast<FILE *>(cell->value.ptr);
  kv_ss_diagnostics_route_output();
  return KI_STATUS_OK;
}

KtStatus severity_mask_get(const void *record, KtData *cell) noexcept {
  KvDiagnosticLockGuard guard;
  cell->value.n32 = settings_of(record).severity_mask;
  return KI_STATUS_OK;
}

KtStatus severity_mask_set(void *record, const KtData *cell) noexcept {
  if (cell->type != KI_TYPE_NAT32) return KI_STATUS_BAD_ARGUMENT;
  KvDiagnosticLockGuard guard;
  settings_of(record).severity_mask = cell->value.n32;
  return KI_STATUS_OK;
}

void *diagnostics_record() noexcept { return g_diagnostics; }

const KvControlRow kDiagnosticControlRows[] = {
    KV_CONTROL_RULES(KI_CONTROL_SYSTEM_MESSAGE_FILE, KI_TYPE_GENERIC_PTR, message_file_get, message_file_set),
    KV_CONTROL_RULES(KI_CONTROL_SYSTEM_OUTPUT_FILE, KI_TYPE_GENERIC_PTR, output_file_get, output_file_set),
    KV_CONTROL_RULES(KI_CONTROL_SYSTEM_SEVERITY_MASK, KI_TYPE_NAT32, severity_mask_get, severity_mask_set),
};

}  // namespace

extern const KvControlTable kv_ss_diagnostics_controls = {
    kDiagnosticControlRows, diagnostics_record, KI_STATUS_NOT_READY, KI_STATUS_BAD_ARGUMENT};

KtStatus kv_ss_diagnostics_initialise() noexcept {
  if (g_diagnostics) return KI_STATUS_OK;
  void *block = KiAllocate(sizeof(KvDiagnosticState));
  if (!block) return KI_STATUS_FATAL_NO_MEMORY;
  auto *st = new (block) KvDiagnosticState{};
  st->buffers = static_cast<char *>(KiAllocate(kBufferBytes));
  st->lock = KiThreadLockRecursiveCreate();
  if (!st->buffers || !st->lock) {
    KiThreadLockRecursiveDestroy(st->lock);
    KiDeallocate(st->buffers);
    KiDeallocate(st);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KvDiagnosticSettings &s = st->settings;
  s.line = st->buffers;
  s.text = st->buffers + KV_SS_DIAGNOSTIC_LINE_SIZE;
  s.line[0] = s.text[0] = 0;
  s.severity_mask = ~0u;  // every severity shown
  s.output = write_to_file;
  tl_depth = 0;
  tl_locked = 0;
  g_diagnostics = st;
  kv_ss_slot_define(KI_CALL_BACK_SYSTEM_DIAGNOSTIC_HANDLER, reinterpret_cast<void *>(&kv_ss_diagnostic_default_handler));
  kv_ss_diagnostics_route_output();
  return KI_STATUS_OK;
}

KtStatus kv_ss_diagnostics_terminate() noexcept {
  KvDiagnosticState *st = g_diagnostics;
  if (!st) return KI_STATUS_OK;
  g_diagnostics = nullptr;  // from here on diagnostics are ignored
  tl_depth = 0;
  tl_locked = 0;
  KtStatus status = KiThreadLockRecursiveDestroy(st->lock);
  for (KvDiagnosticRecord &r : st->records) free_spilled(r);  // a record left open
  KiDeallocate(st->buffers);
  st->~KvDiagnosticState();
  KiDeallocate(st);
  return status;
}
