/*
** Functions to run once when something a read depends on goes (a stream,
** an archive's reference maps), each with its argument: a decoder asks for
** one so that what it keeps for the read's back references outlives every
** read that could still resolve them. Any module may include it; the list
** has its owner's thread rule.
*/
#ifndef KV_SS_END_HOOKS_H
#define KV_SS_END_HOOKS_H

#include "ki/memory.h"
#include "ki/status.h"

struct KvEndHook {
  KvEndHook *next;
  void (*run)(void *);
  void *argument;
};

// KI_STATUS_OK, KI_STATUS_WARNING when that hook and argument are on the
// list already, KI_STATUS_NO_MEMORY, KI_STATUS_BAD_ARGUMENT without a hook.
inline KtStatus kv_end_hook_add(KvEndHook **list, void (*run)(void *), void *argument) noexcept {
  if (!list || !run) return KI_STATUS_BAD_ARGUMENT;
  for (const KvEndHook *h = *list; h; h = h->next)
    if (h->run == run && h->argument == argument) return KI_STATUS_WARNING;
  auto *h = static_cast<KvEndHook *>(KiAllocate(sizeof(KvEndHook)));
  if (!h) return KI_STATUS_NO_MEMORY;
  *h = KvEndHook{*list, run, argument};
  *list = h;
  return KI_STATUS_OK;
}

// Runs each once, newest first, and empties the list.
inline void kv_end_hooks_run(KvEndHook **list) noexcept {
  while (KvEndHook *h = *list) {
    *list = h->next;
    h->run(h->argument);
    KiDeallocate(h);
  }
}

#endif
