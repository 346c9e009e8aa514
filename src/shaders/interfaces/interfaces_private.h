/*
** Private record of the interfaces module (140): the one state of the
** process, made by the module's initialise and freed by its terminate,
** and the accessor every file of this folder reaches it through.
**
** The active style, the executing flag and the global status are atomics:
** any thread may set the global status while a style runs on another.
*/
#ifndef KV_IF_INTERFACES_PRIVATE_H
#define KV_IF_INTERFACES_PRIVATE_H

#include <atomic>

#include "ki/handles.h"
#include "ki/types.h"

struct KvIfState {
  std::atomic<KtShader> active{nullptr};  // the style KiRenderStyleExecute runs, null outside it
  std::atomic<KtStatus> global_status{0};
  std::atomic<KtNat32> executing{0};      // 1 while the active style's execute entry runs
  KtNat32 stubs_bound = 0;                // every binding succeeded once
  KtNat32 property = 0;                   // the declared interface property, 0 without a geometry model
};

// The state; null outside initialise .. terminate.
KvIfState *kv_if_state() noexcept;

// Declares the primitive property (0 when no geometry model is linked).
KtStatus kv_if_declare_property(KvIfState *s) noexcept;

#endif
