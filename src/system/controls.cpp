/*
** Control variables and execute ids: the public entry points that read and
** write a control of any module and run an execute of any module, routed
** by the id's top 16 bits (module_registry.cpp), plus KiSprintf.
**
** A control set is always preceded by a get, so a control keeps the type
** it was born with. An execute runs as often as the repeat control says, each
** run wrapped by the pre- and post-execute hooks and, with the timing control
** on, timed by a timer named "KiExecute"; the global status word is OR-ed
** into every result. The execute state is made by KiSystemInitialise and
** freed by KiSystemTerminate; nested executes restore the outer id.
**
** Bytecode's KiControlSet sets only what the control's table row allows it
** (control_table.h); the host's is not held to that.
*/
#include <atomic>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <type_traits>

#include "ki/clock.h"
#include "system/kernel_private.h"
#include "system/kit/vm_guest.h"

namespace {

struct ExecuteState {
  KtNat32 repeat;                // KI_CONTROL_SYSTEM_EXECUTE_REPEAT
  KtBoolean timing;              // KI_CONTROL_SYSTEM_EXECUTE_TIMING
  std::atomic<KtNat32> current;  // the id KiExecuteGet reports
  std::atomic<KtNat32> running;  // executes in progress (nested ones count)
};

ExecuteState *executes;  // created by KiSystemInitialise, freed by KiSystemTerminate

constexpr size_t kSprintfSize = 256;

}  // namespace

KtStatus kv_ss_execute_initialise() noexcept {
  assert(!executes);
  void *block = KiAllocate(sizeof(ExecuteState));
  if (!block) return KI_STATUS_NO_MEMORY;
  executes = new (block) ExecuteState{};
  executes->repeat = 1;
  executes->timing = KI_FALSE;
  return 0;
}

void kv_ss_execute_terminate() noexcept {
  static_assert(std::is_trivially_destructible_v<ExecuteState>);
  KiDeallocate(executes);
  executes = nullptr;
}

namespace {

void *execute_record() noexcept { return executes; }

const KvControlRow kExecuteControlRows[] = {
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_EXECUTE_REPEAT, KI_TYPE_NAT32, ExecuteState, repeat),
    KV_CONTROL_FIELD(KI_CONTROL_SYSTEM_EXECUTE_TIMING, KI_TYPE_BOOLEAN, ExecuteState, timing),
};

}  // namespace

extern const KvControlTable kv_ss_execute_controls = {kExecuteControlRows, execute_record, KI_STATUS_FAIL,
                                                      KI_STATUS_BAD_ARGUMENT};

void kv_ss_execute_set(KtNat32 execute) noexcept {
  if (executes) executes->current.store(execute, std::memory_order_relaxed);
}

void kv_ss_report_control_failed(KtStatus status, KtNat32 control, KtNat32 module, KtNat32 number) noexcept {
  KiDiagnosticBegin(status, KV_SS_MSG_CONTROL_FAILED, KI_MODULE_SYSTEM);
  KiDiagnosticNat32(control);
  KiDiagnosticNat32(module);
  KiDiagnosticNat32(number);
  KiDiagnosticEnd();
}

void kv_ss_report_type_mismatch(KtNat32 given, KtNat32 control, KtNat32 expected) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, KV_SS_MSG_CONTROL_TYPE, KI_MODULE_SYSTEM);
  KiDiagnosticNat32(given);
  KiDiagnosticNat32(control);
  KiDiagnosticNat32(expected);
  KiDiagnosticEnd();
}

KtStatus KvControlGetQuiet(KtNat32 control, KtData *cell) noexcept {
  if (!kv_ss_system_exists()) return KI_STATUS_NOT_READY;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return kv_control_get(control, cell);
}

KtStatus KiControlGet(KtNat32 control, KtData *cell) noexcept {
  const KtStatus status = KvControlGetQuiet(control, cell);
  if (status && status != KI_STATUS_NOT_READY && cell)
    kv_ss_report_control_failed(status, control, KI_ID_MODULE(control), control & 0xFFFFu);
  return status;
}

KtStatus KiControlSet(KtNat32 control, KtData *cell) noexcept {
  if (!kv_ss_system_exists()) return KI_STATUS_NOT_READY;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  return kv_ss_typed_set(
      control, cell, KI_ID_MODULE(control), control & 0xFFFFu,
      [control](KtData *current) { return kv_control_get(control, current); },
      [control](KtData *value) { return kv_control_set(control, value); });
}

KtStatus kv_ss_control_set_for_bytecode(KtNat32 control, KtData *cell) noexcept {
  if (!kv_ss_system_exists()) return KI_STATUS_NOT_READY;
  if (!kv_control_bytecode_may_set(control, kv_control_get)) {
    kv_ss_report_control_failed(KI_STATUS_ACCESS_DENIED, control, KI_ID_MODULE(control), control & 0xFFFFu);
    if (KvGuest *guest = kv_ss_vm_guest_current()) guest->fault(KV_GUEST_FAULT_REFUSED, "KiControlSet");
    return KI_STATUS_ACCESS_DENIED;
  }
  return KiControlSet(control, cell);
}

KtBoolean KvControlDocumentMaySet(KtNat32 control, const KtData *value) noexcept {
  if (!kv_ss_system_exists() || !value) return 0;
  return kv_control_document_may_set(control, value->type, kv_control_get) ? 1 : 0;
}

KtStatus KiExecute(KtNat32 execute) noexcept {
  if (!kv_ss_system_exists() || !executes) return KI_STATUS_FAIL;
  KtStatus result = 0;
  const KtNat32 repeat = executes->repeat;
  for (KtNat32 run = 0; run < repeat; ++run) {
    KtTimer timer = nullptr;
    if (executes->timing) {
      timer = KiTimerCreate("KiExecute", nullptr);
      kv_ss_timer_add_execute_clocks(timer);
      KiTimerStart(timer);
    }
    KtNat32 scratch = 0;  // what the pre-execute hook leaves for the post-execute hook
    if (auto pre = reinterpret_cast<KtPreExecuteFunc>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_PRE_EXECUTE)))
      result |= pre(&scratch);

    KtNat32 outer = executes->current.exchange(execute, std::memory_order_relaxed);
    executes->running.fetch_add(1, std::memory_order_relaxed);
    result |= kv_execute(execute);
    executes->running.fetch_sub(1, std::memory_order_relaxed);
    executes->current.store(outer, std::memory_order_relaxed);

    if (auto post = reinterpret_cast<KtPostExecuteFunc>(kv_ss_slot_get(KI_CALL_BACK_SYSTEM_POST_EXECUTE)))
      result |= post(scratch);
    if (timer) {
      KiTimerStop(timer);
      KiTimerOutput(timer);
      KiTimerDestroy(timer);
    }
  }
  result |= KvSystemGetGlobalStatus();
  if (result & 0x10u) {
    KiDiagnosticBegin(result, KV_SS_MSG_EXECUTE_FAILED, KI_MODULE_SYSTEM);
    KiDiagnosticNat32(execute);
    KiDiagnosticNat32(KI_ID_MODULE(execute));
    KiDiagnosticNat32(execute & 0xFFFFu);
    KiDiagnosticEnd();
  }
  return result;
}

KtStatus KiExecuteGet(KtNat32 *execute) noexcept {
  if (!executes || executes->running.load(std::memory_order_relaxed) == 0) return KI_STATUS_FAIL;
  if (!execute) return KI_STATUS_BAD_ARGUMENT;
  *execute = executes->current.load(std::memory_order_relaxed);
  return 0;
}

const char *KiSprintf(const char *format, ...) noexcept {
  thread_local char text[kSprintfSize];
  text[0] = '\0';
  if (!format) return text;
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);  // longer results are cut at 255
  va_end(args);
  return text;
}
