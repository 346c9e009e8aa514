/*
** The bytecode mark of the variable tables: one flag per thread, raised by
** the bound setter and taken by the first set dispatched under it.
*/
#include "system/kit/variable_table.h"

namespace {
thread_local bool bytecode_mark = false;
}

void kv_variable_mark_bytecode(bool raised) noexcept { bytecode_mark = raised; }

bool kv_variable_take_bytecode() noexcept {
  const bool raised = bytecode_mark;
  bytecode_mark = false;
  return raised;
}
