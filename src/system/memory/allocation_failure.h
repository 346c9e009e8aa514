/*
** The allocation-failure hook of test builds: KiAllocate, KiReallocate and
** the free lists' allocation path ask kv_mm_allocation_refused() before
** they allocate, and answer "no memory" when it says so. A test arms the
** hook to refuse the N-th allocation from now (once; the ones after it are
** served again) and reads back whether it fired; tests/support's
** ForEachAllocationFailure drives it.
**
** Compiled in only with VELUM_ALLOCATION_FAILURES (on in test builds), a
** property of the memory module's area: the check is then one relaxed
** atomic load while disarmed. Without it the hook answers false (inline
** in that area) and the arming functions do not exist. A
** refusal records its call stack, so that a sweep can say where it was.
** Included by the memory module, the free lists, the allocations a caller
** can do without (KvOptionalAllocations) and the tests' support.
*/
#ifndef VELUM_SYSTEM_MEMORY_ALLOCATION_FAILURE_H
#define VELUM_SYSTEM_MEMORY_ALLOCATION_FAILURE_H

#include <stdint.h>

#include "ki/api.h"

extern "C" {
#if VELUM_ALLOCATION_FAILURES
// Refuses the n-th allocation counted from this call (1 = the next one);
// 0 disarms. Also clears the fired flag.
KI_API void kv_mm_allocation_failure_arm(uint64_t n) noexcept;
// Whether the armed allocation has been refused since the last arming.
KI_API int kv_mm_allocation_failure_fired(void) noexcept;
// Heap blocks from KiAllocate/KiReallocate not yet given back.
KI_API int64_t kv_mm_heap_blocks_live(void) noexcept;
// The return addresses of the last refused allocation's call stack (at
// most max, innermost first); their count.
KI_API int kv_mm_allocation_failure_where(void **frames, int max) noexcept;
// Whether the last refused allocation was asked for inside a
// KvOptionalAllocations scope.
KI_API int kv_mm_allocation_failure_optional(void) noexcept;
#endif
// Whether the hook refuses this allocation (always 0 where it is compiled
// out). Every build has it, so a source outside the memory module's area
// needs no switch of its own to reach the hook.
KI_API int kv_mm_allocation_failure_refuses(void) noexcept;
// Enters (1) or leaves (-1) an optional scope on the calling thread.
KI_API void kv_mm_allocation_failure_scope(int delta) noexcept;
}

// The memory module's area says whether the hook is compiled in (its
// target's VELUM_ALLOCATION_FAILURES): where it is not, its allocation
// paths pay nothing. Everywhere else the answer comes from that area.
#if defined(VELUM_ALLOCATION_FAILURES) && !VELUM_ALLOCATION_FAILURES
static inline bool kv_mm_allocation_refused() noexcept { return false; }
#else
inline bool kv_mm_allocation_refused() noexcept { return kv_mm_allocation_failure_refuses() != 0; }
#endif

// The allocations this thread asks for while one lives are ones the caller
// does without when refused, unharmed (a sort's scratch buffer with a
// slower path, a shrink that keeps the larger block): a sweep lets the
// operation succeed when such a one was its refused allocation.
struct KvOptionalAllocations {
  KvOptionalAllocations() noexcept { kv_mm_allocation_failure_scope(1); }
  ~KvOptionalAllocations() { kv_mm_allocation_failure_scope(-1); }
  KvOptionalAllocations(const KvOptionalAllocations &) = delete;
  KvOptionalAllocations &operator=(const KvOptionalAllocations &) = delete;
};

#endif
