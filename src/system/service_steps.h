/*
** The fixed, ordered steps in which the system-services module brings its
** own services up and takes them down. Module 1's initialise runs the
** "module" list; the second KiSystemStart runs the "start" list; module 1's
** terminate runs the "terminate" list. An empty slot is a service that is
** not part of this build and is skipped. Every step does nothing when it is
** already in the state asked for, so starts may repeat.
*/
#ifndef KV_SS_SERVICE_STEPS_H
#define KV_SS_SERVICE_STEPS_H

#include "ki/types.h"

struct KvServiceStep {
  const char *name;
  KtStatus (*run)(void);
};

// Each list ends with a null name. Statuses of the steps are OR-ed.
extern const KvServiceStep kv_ss_module_initialise_steps[];
extern const KvServiceStep kv_ss_start_steps[];
extern const KvServiceStep kv_ss_terminate_steps[];

KtStatus kv_ss_run_steps(const KvServiceStep *steps) noexcept;

#endif
