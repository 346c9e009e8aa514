/*
** Raising bits in the engine's global status word from a call whose answer
** is a count, a record or nothing, so that a failure inside it (memory ran
** out) still reaches the result of the execute around it: KiExecute ORs the
** word in, renderers clear it at their start and read it at their end.
** C++ only; any module may include it. Any thread: the bits go in by one
** atomic OR at the word's address.
*/
#ifndef KV_SS_GLOBAL_STATUS_H
#define KV_SS_GLOBAL_STATUS_H

#include <atomic>

#include "ki/control.h"
#include "ki/system_ids.h"

inline void kv_ss_global_status_raise(KtStatus bits) noexcept {
  KtData cell{};
  if (KvControlGetQuiet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) != 0 || !cell.value.ptr) return;
  std::atomic_ref<KtStatus>(*static_cast<KtStatus *>(cell.value.ptr)).fetch_or(bits, std::memory_order_relaxed);
}

#endif
