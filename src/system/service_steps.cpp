/*
** Order of system services' own start-up and shut-down (service_steps.h).
** The order is the contract; a topic fills its slot with its function.
*/
#include "system/service_steps.h"

#include "system/system_private.h"

// Module 1's initialise: clocks, threads, contexts, sorting, files, fast
// roots (table size 12), journal, progress, constraint types.
const KvServiceStep kv_ss_module_initialise_steps[] = {
    {"clocks", nullptr},
    {"threads", nullptr},
    {"contexts", nullptr},
    {"sorting", nullptr},
    {"files", nullptr},
    {"fast roots", nullptr},
    {"journal", nullptr},
    {"progress", nullptr},
    {"constraint types", nullptr},
    {nullptr, nullptr},
};

// The caller's second KiSystemStart: services the caller's modules need.
const KvServiceStep kv_ss_start_steps[] = {
    {"free lists", nullptr},
    {"typed values", nullptr},
    {"generic lists", nullptr},
    {"random numbers", nullptr},
    {"marshalling", nullptr},
    {"hash tables and binary trees", nullptr},
    {nullptr, nullptr},
};

// Module 1's terminate.
const KvServiceStep kv_ss_terminate_steps[] = {
    {"constraint types", nullptr},
    {"progress", nullptr},
    {"journal", nullptr},
    {"marshalling", nullptr},
    {"random numbers", nullptr},
    {"fast roots", nullptr},
    {"files", nullptr},
    {"generic lists", nullptr},
    {"typed values", nullptr},
    {"sorting", nullptr},
    {"hash tables", nullptr},
    {"binary trees", nullptr},
    {"free lists", nullptr},
    {"contexts", nullptr},
    {"threads", nullptr},
    {"clocks", nullptr},
    {nullptr, nullptr},
};

KtStatus kv_ss_run_steps(const KvServiceStep *steps) noexcept {
  KtStatus status = 0;
  for (const KvServiceStep *s = steps; s->name; ++s)
    if (s->run) status |= s->run();
  return status;
}
