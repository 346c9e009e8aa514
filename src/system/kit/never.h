/*
** KV_NEVER(condition): a branch the code's own invariants rule out. The
** test and sanitizer builds (assertions on) stop at it; a build without
** assertions takes the branch, which keeps the safe way out the code
** gives it. Use it as the condition of that branch:
**   if (KV_NEVER(destroy(head) != KI_STATUS_OK)) unlink(head);
** C++ only; any module may include it.
*/
#ifndef KV_SS_NEVER_H
#define KV_SS_NEVER_H

#include <cassert>

#define KV_NEVER(condition) (static_cast<bool>(condition) ? (assert(!"cannot happen: " #condition), true) : false)

#endif
