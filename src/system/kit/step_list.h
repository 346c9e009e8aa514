/*
** A module's start, stop and update as lists of steps (rows with a `run`
** function answering a status) run in list order, every row whatever the
** rows before it answered: the OR of their statuses. Nothing stops a module
** whose start failed, so a start that failed runs the stop list itself
** (each stop step releases what part of its step was made), unless the
** module was up before it: a second start that is refused leaves it up.
** C++ only; any module may include it.
*/
#ifndef KV_SS_STEP_LIST_H
#define KV_SS_STEP_LIST_H

#include "ki/status.h"

template <const auto &Steps>
KtStatus kv_run_steps() noexcept {
  KtStatus status = 0;
  for (const auto &step : Steps) status |= step.run();
  return status;
}

template <const auto &Start, const auto &Stop, bool (*Up)() noexcept>
KtStatus kv_start_steps() noexcept {
  const bool was_up = Up();
  const KtStatus status = kv_run_steps<Start>();
  if (KI_FAILED(status) && !was_up) kv_run_steps<Stop>();
  return status;
}

#endif
