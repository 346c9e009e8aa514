/*
** Progress and interrupts of an IIR phase, counted in scan lines. The
** first interrupt check falls after the initial count of units and later
** ones every interrupt interval (the same for progress reports); both
** counts start at 0, so an initial count above the interval never wraps.
** A phase of no units reports 100.
*/
#include "ki/control.h"
#include "ki/incremental_ids.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kInterrupted = 0x40u;  // the status cell's bit, and the check's answer

KtNat32 progress_id(const KtIIRModuleState *v, KtNat32 event) noexcept { return (v->progress.phase << 8) | event; }

KtStatus report_percent(KtIIRModuleState *v, double percent) noexcept {
  KtData value = kv_cell_double(percent);
  return KiProgress(progress_id(v, KI_PROGRESS_INCREMENTAL_PERCENT), &value);
}

}  // namespace

KtStatus kv_ir_pint_image_begin(KtIIRModuleState *v, KtNat32 phase, KtNat32 scale, KtNat32 total) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  KvIrProgress &p = v->progress;
  p = KvIrProgress{};
  p.phase = phase, p.total = total;
  p.interrupt_interval = scale * v->interrupt_frequency;
  p.interrupt_next = scale * v->initial_interrupt;
  p.progress_interval = scale * v->progress_frequency;
  p.progress_next = scale * v->initial_progress;
  KtData none = kv_cell(KI_TYPE_NULL);
  KtStatus status = KiProgress(progress_id(v, KI_PROGRESS_INCREMENTAL_BEGIN), &none);
  return status | report_percent(v, 0.0);
}

KtStatus kv_ir_pint_image_end(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  const KtStatus status = report_percent(v, 100.0);
  KtData none = kv_cell(KI_TYPE_NULL);
  KiProgress(progress_id(v, KI_PROGRESS_INCREMENTAL_END), &none);
  return status;
}

KtStatus kv_ir_pint_check_interrupt(KtIIRModuleState *v) noexcept {
  if (!v || !v->check_interrupt || !v->check_interrupt()) return KI_STATUS_OK;
  if (v->status_cell) *v->status_cell |= kInterrupted;
  return kInterrupted;
}

KtStatus kv_ir_pint_report_progress(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_UNKNOWN_ID;
  const KvIrProgress &p = v->progress;
  return report_percent(v, p.total ? 100.0 * double(p.done) / double(p.total) : 100.0);
}

KtStatus kv_ir_pint_notify(KtIIRModuleState *v, KtNat32 units, KtStatus status) noexcept {
  if (!v) return status;
  KvIrProgress &p = v->progress;
  p.done += units, p.interrupt_count += units, p.progress_count += units;
  if (p.interrupt_count >= p.interrupt_next) {
    status = kv_ir_pint_check_interrupt(v);
    p.interrupt_count = 0, p.interrupt_next = p.interrupt_interval;
  }
  if (p.progress_count >= p.progress_next) {
    status = kv_ir_pint_report_progress(v);
    p.progress_count = 0, p.progress_next = p.progress_interval;
  }
  return status;
}
