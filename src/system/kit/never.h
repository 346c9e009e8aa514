/*
** KV_NEVER(condition): a branch the code's own invariants rule out. The
** test and sanitizer builds (assertions on) stop at it; a build without
** assertions takes the branch, which keeps the safe way out the code
** gives it. Use it as the condition of that branch:
**   if (KV_NEVER(destroy(head) != KI_STATUS_OK)) unlink(head);
**
** KV_HOT_ASSERT(condition): an invariant checked on a hot path (once per
** ray, shading point or message). It is checked where
** VELUM_HOT_ASSERTIONS is set, which the build does for the sources that
** use it when the tests are built (the test and sanitizer builds); the
** release library without tests does not pay for it.
** C++ only; any module may include it.
*/
#ifndef KV_SS_NEVER_H
#define KV_SS_NEVER_H

#include <cassert>

#if VELUM_HOT_ASSERTIONS
#define KV_HOT_ASSERT(condition) assert(condition)
#else
#define KV_HOT_ASSERT(condition) static_cast<void>(0)
#endif

#define KV_NEVER(condition) (static_cast<bool>(condition) ? (assert(!"cannot happen: " #condition), true) : false)

#endif
