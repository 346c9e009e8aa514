/*
** Order of system services' own start-up and shut-down (service_steps.h).
** The order is the contract; a topic fills its slot with its function.
*/
#include "system/service_steps.h"

#include "system/system_private.h"

// Module 1's initialise: clocks, threads, contexts, sorting, files, fast
// roots (table size 12), journal, progress, constraint types.
const KvServiceStep kv_ss_module_initialise_steps[] = {
    {"clocks", kv_ss_init_clock},
    {"threads", kv_ss_init_threads},
    {"contexts", kv_ss_init_contexts},
    {"sorting", kv_ss_init_sort},
    {"files", kv_ss_init_files},
    {"fast roots", [] { return kv_ss_init_fast_root(12); }},
    {"journal", kv_ss_init_journ},
    {"progress", kv_ss_init_progress},
    {"constraint types", kv_ss_init_const_type},
    {nullptr, nullptr},
};

// The caller's second KiSystemStart: services the caller's modules need.
const KvServiceStep kv_ss_start_steps[] = {
    {"free lists", kv_ss_init_free_list},
    {"typed values", kv_ss_init_data},
    {"generic lists", kv_ss_init_generic_list},
    {"random numbers", kv_ss_init_random},
    {"marshalling", kv_ss_init_marsh},
    {"hash tables and binary trees", [] { return kv_ss_init_hasht() | kv_ss_init_btree(); }},
    {nullptr, nullptr},
};

// Module 1's terminate.
const KvServiceStep kv_ss_terminate_steps[] = {
    {"constraint types", kv_ss_term_const_type},
    {"progress", kv_ss_term_progress},
    {"journal", kv_ss_term_journ},
    {"marshalling", kv_ss_term_marsh},
    {"random numbers", kv_ss_term_random},
    {"fast roots", kv_ss_term_fast_root},
    {"files", kv_ss_term_files},
    {"generic lists", kv_ss_term_generic_list},
    {"typed values", kv_ss_term_data},
    {"sorting", kv_ss_term_sort},
    {"hash tables", kv_ss_term_hasht},
    {"binary trees", kv_ss_term_btree},
    {"free lists", kv_ss_term_free_list},
    {"contexts", kv_ss_term_contexts},
    {"threads", kv_ss_term_threads},
    {"clocks", kv_ss_term_clock},
    {nullptr, nullptr},
};

KtStatus kv_ss_run_steps(const KvServiceStep *steps) noexcept {
  KtStatus status = 0;
  for (const KvServiceStep *s = steps; s->name; ++s)
    if (s->run) status |= s->run();
  return status;
}
