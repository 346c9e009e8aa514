/*
** Shared state of the diagnostics topic: the settings that the record
** keeper (diagnostics.cpp) owns and the formatter (diagnostic_format.cpp)
** reads. The settings exist from kv_ss_diagnostics_initialise to
** kv_ss_diagnostics_terminate; outside that span the accessor gives null and
** the formatter uses the defaults (no message file, every severity shown).
*/
#ifndef KV_SS_DIAGNOSTICS_PRIVATE_H
#define KV_SS_DIAGNOSTICS_PRIVATE_H

#include <stdio.h>

#include "ki/diagnostics.h"

// Nesting levels of Begin..End on one thread: a diagnostic issued from an
// argument expression, a handler or an output function gets its own record
// and text, so it never overwrites the one being built. Deeper ones are
// dropped, which also stops a handler that reports into itself.
#define KV_SS_DIAGNOSTIC_LEVELS 4
// Line buffer for the message file; fgets reads at most 511 characters.
#define KV_SS_DIAGNOSTIC_LINE_SIZE 512
// Scratch for one placeholder; widths are clamped to fit it.
#define KV_SS_DIAGNOSTIC_SCRATCH_SIZE 512

struct KvDiagnosticSettings {
  FILE *message_file;          // KI_CONTROL_SYSTEM_MESSAGE_FILE; never opened or closed here
  FILE *output_file;           // KI_CONTROL_SYSTEM_OUTPUT_FILE
  KtNat32 severity_mask;       // KI_CONTROL_SYSTEM_SEVERITY_MASK
  bool message_file_changed;   // set with the message file, cleared by the next format
  bool message_file_usable;    // holds messages 1, 2, 3 and 5
  char *line;                  // KV_SS_DIAGNOSTIC_LINE_SIZE characters
  char *text;                  // KV_SS_DIAGNOSTIC_LEVELS texts of KI_DIAGNOSTIC_TEXT_SIZE
  KtTextOutputFunc output;     // current text output, chosen by the routing
};

// Null before initialise and after terminate.
KvDiagnosticSettings *kv_ss_diagnostic_settings() noexcept;

// Takes the recursive diagnostic lock when threads are active; the answer
// says whether it did and must be handed back to the unlock, so a switch to
// multi-threaded mode in between never unbalances the lock.
bool kv_ss_diagnostic_lock() noexcept;
void kv_ss_diagnostic_unlock(bool locked) noexcept;

class KvDiagnosticLockGuard {
 public:
  KvDiagnosticLockGuard() noexcept : locked_(kv_ss_diagnostic_lock()) {}
  ~KvDiagnosticLockGuard() { kv_ss_diagnostic_unlock(locked_); }
  KvDiagnosticLockGuard(const KvDiagnosticLockGuard &) = delete;
  KvDiagnosticLockGuard &operator=(const KvDiagnosticLockGuard &) = delete;

 private:
  bool locked_;
};

#endif
