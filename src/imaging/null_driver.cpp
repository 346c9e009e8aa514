/*
** The null driver "kidrvnul": the first driver of the module, current
** until another is made current, and the source of the functions that
** fill the operations other drivers lack. It draws nothing; its text
** output goes to standard error and its text input comes from standard
** input; its check interrupt answers 64 once after an interrupt signal.
**
** The signal handler only sets a process-wide flag; diagnostic 414 is
** reported by the next check interrupt, outside the handler.
*/
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "imaging/driver_private.h"
#include "ki/module.h"

namespace {

// Supplies a driver whose operations mostly do nothing, and hands those same functions out by
// operation id. kv_id_init_kidrvnul creates the driver from kidrvnul_entry, makes it current and
// installs the interrupt handler; kv_id_term_kidrvnul puts the earlier handler back. The entry
// function answers queries with function pointers, and its call_back goes through
// kv_id_null_operation to find an operation. The handler and check_interrupt share one
// process-wide flag, set by the first and cleared by the second.
constexpr KtInt32 kDiagInterrupt = 414;

// volatile sig_atomic_t is the type a signal handler may portably write while ordinary code reads
// it.
volatile std::sig_atomic_t g_interrupt = 0;
// Holds the handling that was in force before init, and is meaningful only while
// g_handler_installed is true.
struct sigaction g_previous;
bool g_handler_installed = false;

void on_interrupt(int signal) {
  if (signal == SIGINT) g_interrupt = 1;
}

// The functions from here to zero_pointer differ in parameter list because they are called through
// converted pointers: a call through a type that does not match the function is undefined. A new
// operation therefore needs a stub of its own exact shape.
KtStatus nothing() { return KV_ID_NOT_DONE; }
KtStatus nothing_word(KtNat32) { return KV_ID_NOT_DONE; }
KtStatus nothing_bounds(KtNat32, KtNat32, KtNat32, KtNat32) { return KV_ID_NOT_DONE; }
KtStatus nothing_pointer(const void *) { return KV_ID_NOT_DONE; }
KtStatus nothing_scan(KtNat32, const void *) { return KV_ID_NOT_DONE; }
KtStatus nothing_two_pointers(const void *, const void *) { return KV_ID_NOT_DONE; }
// Answers KV_ID_NO_ANSWER where its neighbours answer KV_ID_NOT_DONE, so it cannot be merged with
// nothing_two_pointers although the parameters agree.
KtStatus line2(const void *, const void *) { return KV_ID_NO_ANSWER; }
KtStatus nothing_three_words(KtNat32, KtNat32, const void *) { return KV_ID_NOT_DONE; }
KtStatus nothing_pointing(void *, void *, void *) { return KV_ID_NOT_DONE; }
KtStatus nothing_next_pointing(void *, void *, void *, void *) { return KV_ID_NOT_DONE; }
KtStatus nothing_cells(const void *, void *, KtNat32) { return KV_ID_NOT_DONE; }
KtStatus nothing_two_words(const void *, KtNat32) { return KV_ID_NOT_DONE; }
KtStatus nothing_thickness(KtFloat) { return KV_ID_NOT_DONE; }
KtStatus nothing_pattern(const KtFloat *, KtInt32) { return KV_ID_NOT_DONE; }
KtStatus nothing_channel_begin(const void *, KtNat32) { return KV_ID_NOT_DONE; }
KtStatus nothing_channel_scan(const void *, KtNat32, KtNat32, KtNat32, KtNat32, const void *) { return KV_ID_NOT_DONE; }
// This and zero_pointer report success, for operations whose absence a caller should not see as
// undone work.
KtStatus zero_word(KtNat32) { return KI_STATUS_OK; }
KtStatus zero_pointer(const void *) { return KI_STATUS_OK; }

KtStatus text_output(const char *text) {
  return std::fputs(text ? text : "", stderr) < 0 ? KV_ID_NOT_DONE : KI_STATUS_OK;
}

// Returns the length of the line without its trailing control characters, -1 on end of input or
// bad arguments, or size when nothing could be trimmed. With size 8, "abc" and a newline give 3;
// with size 4, "abcdef" leaves "abc" in the buffer and gives 4, telling the caller that the line
// end was not reached. An empty line gives 0.
KtInt32 text_input(char *buffer, KtNat32 size) {
  if (!buffer || size == 0 || !std::fgets(buffer, static_cast<int>(size), stdin)) return -1;
  size_t n = std::strlen(buffer);
  if (n == 0) return static_cast<KtInt32>(size);
  // The untrimmed length is kept to tell whether the loop removed anything. The cast to unsigned
  // char is needed because iscntrl is undefined for negative values.
  const size_t original = n;
  while (n > 0 && std::iscntrl(static_cast<unsigned char>(buffer[n - 1]))) buffer[--n] = '\0';
  if (n == original) return static_cast<KtInt32>(size);
  return static_cast<KtInt32>(n);
}

KtStatus check_interrupt() {
  if (!g_interrupt) return KI_STATUS_OK;
  // Cleared before reporting, so a signal that arrives during the report is kept for the next
  // check. Several signals between two checks count as one.
  g_interrupt = 0;
  kv_id_report(KI_STATUS_OK, kDiagInterrupt);
  return KI_DRIVER_INTERRUPTED;
}

KtStatus control_get(KtNat32 control, KtData *cell) {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (control == KI_CONTROL_DRIVER_NAME) {
    cell->type = KI_TYPE_STRING;
    cell->value.str = "kidrvnul";
    return KI_STATUS_OK;
  }
  // An unknown control still leaves a typed zero in the cell, so a caller that ignores the status
  // reads a defined value.
  cell->type = KI_TYPE_INT32;
  cell->value.i32 = 0;
  return KV_ID_NO_ANSWER;
}

KtStatus control_set(KtNat32, KtData *) { return KV_ID_NO_ANSWER; }

// Requests to set an operation are accepted and ignored. A lookup answers OK even for an unknown
// id, so the caller must test *function for null.
KtStatus call_back(KtNat32 set, KtNat32 operation, KtFunc *function) {
  if (set || !function) return KI_STATUS_OK;
  *function = kv_id_null_operation(operation);
  return KI_STATUS_OK;
}

KtStatus zero() { return KI_STATUS_OK; }

// The pointer's real type is lost here; whoever calls it must convert it back to the exact
// signature first.
template <class F>
KtFunc fn(F f) { return reinterpret_cast<KtFunc>(f); }

KtStatus kidrvnul_entry(KtNat32 query, KtData *answer) {
  if (!answer) return KI_STATUS_BAD_ARGUMENT;
  switch (query) {
    case KI_QUERY_CONTROL_SET: answer->type = KI_TYPE_FUNC; answer->value.func = fn(&control_set); return 0;
    case KI_QUERY_CONTROL_GET: answer->type = KI_TYPE_FUNC; answer->value.func = fn(&control_get); return 0;
    case KI_QUERY_INITIALISE:
    // Nothing is set up or torn down per driver, as the signal handling belongs to the init and
    // term functions below.
    case KI_QUERY_TERMINATE: answer->type = KI_TYPE_FUNC; answer->value.func = fn(&zero); return 0;
    case KI_QUERY_NAME: answer->type = KI_TYPE_STRING; answer->value.str = "kidrvnul"; return 0;
    case KI_QUERY_CALL_BACK: answer->type = KI_TYPE_FUNC; answer->value.func = fn(&call_back); return 0;
    default: KiEntryDriver(query, answer); return 0;
  }
}

}  // namespace

// Each id must map to a stub with the parameters its callers use. Ids outside the list, such as
// 0x1A0014, give null.
KtFunc kv_id_null_operation(KtNat32 operation) noexcept {
  switch (operation) {
    case 0x1A0001u: case 0x1A0002u: case 0x1A0004u: case 0x1A0006u: case 0x1A0007u: case 0x1A0023u:
    case 0x1A0026u: case 0x1A002Bu: case 0x1A002Cu:
      return fn(&nothing);
    case 0x1A0003u: return fn(&nothing_bounds);
    case 0x1A0005u: case 0x1A0008u: case 0x1A0009u: case 0x1A001Fu: return fn(&nothing_word);
    case 0x1A000Au: case 0x1A000Bu: case 0x1A000Cu: case 0x1A000Du: case 0x1A0011u: case 0x1A0012u:
    case 0x1A0013u: case 0x1A0015u: case 0x1A0018u: case 0x1A0019u: case 0x1A001Bu: case 0x1A002Fu:
    case 0x1A0031u: case 0x1A0037u:
      return fn(&nothing_pointer);
    case 0x1A000Eu: case 0x1A000Fu: case 0x1A0010u: case 0x1A0032u: case 0x1A003Au: return fn(&nothing_scan);
    case 0x1A0016u: return fn(&text_input);
    case 0x1A0017u: return fn(&text_output);
    case 0x1A001Au: return fn(&check_interrupt);
    case 0x1A001Cu: return fn(&line2);
    case 0x1A001Du: case 0x1A001Eu: return fn(&nothing_two_pointers);
    case 0x1A0020u: case 0x1A0039u: return fn(&zero_word);
    case 0x1A0021u: case 0x1A0022u: return fn(&nothing_three_words);
    case 0x1A0024u: return fn(&nothing_pointing);
    case 0x1A0025u: return fn(&nothing_next_pointing);
    case 0x1A002Du: return fn(&nothing_cells);
    case 0x1A002Eu: return fn(&zero_pointer);
    case 0x1A0030u: return fn(&nothing_two_words);
    case 0x1A0033u: return fn(&nothing_thickness);
    case 0x1A0034u: return fn(&nothing_pattern);
    case 0x1A0036u: return fn(&nothing_channel_begin);
    case 0x1A0038u: return fn(&nothing_channel_scan);
    default: return nullptr;  // ids that name no operation
  }
}

// Init and term must alternate: a second init without a term would save on_interrupt itself as the
// previous handling, and the host's would be lost.
KtStatus kv_id_init_kidrvnul(KvIdContext *c) noexcept {
  c->null_driver = KiDriverCreate(kidrvnul_entry);
  if (!c->null_driver) return KI_STATUS_FAIL;
  KtStatus status = KiDriverSet(c->null_driver);
  // Zeroed flags leave SA_RESTART off, so a system call blocked when the signal comes may return
  // early instead of resuming.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Reset before the handler goes in, so an interrupt left from an earlier session is not reported
  // in this one.
  g_interrupt = 0;
  g_handler_installed = sigaction(SIGINT, &action, &g_previous) == 0;
  return status;
}

KtStatus kv_id_term_kidrvnul(KvIdContext *) noexcept {
  // Skipped when installation failed, since g_previous would then hold nothing worth restoring.
  // Clearing the flag afterwards makes a repeated call do nothing.
  if (g_handler_installed) sigaction(SIGINT, &g_previous, nullptr);  // the host's handling comes back
  g_handler_installed = false;
  return KI_STATUS_OK;
}
