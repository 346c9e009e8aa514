/*
** "RadiosityState": a session's radiosity data as a child of the session's
** archive element (phase, mode, overridden shadows, flags, convergence,
** the three phase limits), then the solution through the solver's own
** interpreter. Reading makes the session's data current first, so the
** solution element loads into the solver. A phase outside -1..5, a number
** that is not finite or limits that are not three floats fail the element
** with a diagnostic and leave the data as it was. Runs on the thread of
** the read or write.
*/
#include "ki/control.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "ki/notify.h"
#include "ki/radiosity_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_messages.h"
#include "ki/session.h"
#include "sesman/radiosity/execute/radiosity_execute.h"
#include "system/kit/cells.h"

namespace {

enum : KtNat32 { kPhase = 1, kMode = 2, kShadows = 3, kFlags = 4, kConvergence = 5, kLimits = 6 };
constexpr KtNat32 kElementVersion = 0x1000000u;
constexpr KtStatus kMissing = 2;

KtStatus state_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  auto *d = static_cast<KtRadiosityData *>(object);
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!d || !s || !s->save || !s->restore) return KI_STATUS_BAD_ARGUMENT;
  kv_sn_session_output_message(nullptr, "Saving rdata data: 0x%p\n", object);
  KtFloat limits[3] = {d->limits[0], d->limits[1], d->limits[2]};
  const KtData cells[] = {kv_cell_int32(d->phase), kv_cell_enum(0), kv_cell_boolean(d->saved_shadows),
                          kv_cell_nat32(d->flags), kv_cell_float(d->convergence),
                          kv_cell_array(KI_TYPE_FLOAT_ARRAY, 3, limits)};
  const KtNat32 ids[] = {kPhase, kMode, kShadows, kFlags, kConvergence, kLimits};
  KtStatus status = KI_STATUS_OK;
  for (int k = 0; k < 6; ++k) status |= KvKVAAttributeAdd(attributes, ids[k], &cells[k], 0);  // lent
  status |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_RADIOSITY_STATE, attributes);
  if (KI_FAILED(status)) return status;
  // The solution written is the solver's: the data becomes current first.
  if (KI_FAILED(status = sn_radiosity_data_set(d))) return status;
  // The element's object is a solution file to copy; the data being
  // current, the solver's own solution is written: none is given.
  if (kv_sn_radiosity_data_get_solution(d))
    status = KvKVAInterpreterWrite(KI_INTERPRETER_RADIOSITY_SOLUTION, writer, 0, 0, nullptr);
  return status;
}

// Takes the attributes into a copy; kMissing when one is absent,
// KI_STATUS_BAD_ARGUMENT when the limits are not three floats.
KtStatus take_attributes(KcTagStackElement *element, KtRadiosityData *read) noexcept {
  KtStatus status = KI_STATUS_OK;
  const KtData *cell = KvKVAReadStackGetAttribute(element, kPhase, 1);
  if (cell) read->phase = cell->value.i32; else status |= kMissing;
  if ((cell = KvKVAReadStackGetAttribute(element, kShadows, 1)))
    read->saved_shadows = cell->value.n32 ? KI_TRUE : KI_FALSE;
  else
    status |= kMissing;
  if ((cell = KvKVAReadStackGetAttribute(element, kFlags, 1))) read->flags = cell->value.n32; else status |= kMissing;
  if ((cell = KvKVAReadStackGetAttribute(element, kConvergence, 1))) read->convergence = cell->value.f32;
  else status |= kMissing;
  if ((cell = KvKVAReadStackGetAttribute(element, kLimits, 1))) {
    if (cell->type != KI_TYPE_FLOAT_ARRAY || cell->value.array.count != 3 || !cell->value.array.data) {
      KiSessionNotify(nullptr, KI_NOTIFY_ERROR, KV_SN_MSG_DEBUG, nullptr,
                      "Radiosity: \"RadiosityState\": phase_limit is not three floats\n");
      return KI_STATUS_BAD_ARGUMENT;
    }
    const auto *limits = static_cast<const KtFloat *>(cell->value.array.data);
    for (int k = 0; k < 3; ++k) read->limits[k] = limits[k];
  } else {
    status |= kMissing;
  }
  return status;
}

// Pre-read: the session's data becomes current, and the solver reads the
// solution element that follows from the data's file control.
KtStatus state_read_push(KcTagStackElement *element) {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  KcTagStackElement *parent = KvKVAReadStackGetPrev(element);
  void *record = parent ? KvKVAReadStackGetData(parent) : nullptr;
  KtRadiosityData *d = s && s->session_data && record ? s->session_data(record) : nullptr;
  if (!d) return KI_STATUS_BAD_ARGUMENT;
  KtRadiosityData read = *d;
  KtStatus status = take_attributes(element, &read);
  if (status == kMissing) return status;  // the element is passed over
  if (!KI_FAILED(status) && KI_FAILED(kv_sn_radiosity_data_check(&read, "\"RadiosityState\"")))
    status = KI_STATUS_BAD_ARGUMENT;
  if (KI_FAILED(status)) {
    KvKVAReadStackSetFlag(element, KI_KVA_STACK_STOP);  // damaged: the whole read stops
    return status;
  }
  const KtStatus current = sn_radiosity_data_set(d);
  if (KI_FAILED(current)) return current;
  *d = read;
  kv_sn_radiosity_data_fractions_from_limits(d);
  KtData file = kv_cell_pointer(KI_TYPE_GENERIC_PTR, d->file);
  KiControlSet(KI_CONTROL_RADIOS_SOLUTION_FILE, &file);
  KvKVAReadStackSetData(element, d);
  return status;
}

KtStatus state_read(KcTagStackElement *, KtStatus status) { return status; }

}  // namespace

KtStatus kv_sn_radiosity_state_declare() noexcept {
  auto *e = static_cast<KcTagIntBase *>(KvKVAInterpreterGet(KI_TAG_SESMAN_RADIOSITY_STATE));
  if (!e) {
    e = KvKVAInterpreterDeclare(KI_TAG_SESMAN_RADIOSITY_STATE, "RadiosityState", kElementVersion, state_read_push,
                                state_read, state_write, nullptr, nullptr, nullptr, nullptr);
    if (!e) return KI_STATUS_NO_MEMORY;
  }
  const struct {
    KtNat32 id;
    const char *name;
    KtNat32 type;
  } attributes[] = {{kPhase, "phase", KI_TYPE_INT32},           {kMode, "mode", KI_TYPE_ENUM},
                    {kShadows, "overridden_shadows", KI_TYPE_BOOLEAN}, {kFlags, "int_flags", KI_TYPE_NAT32},
                    {kConvergence, "convergence", KI_TYPE_FLOAT}, {kLimits, "phase_limit", KI_TYPE_FLOAT_ARRAY}};
  KtStatus status = KI_STATUS_OK;
  for (auto &a : attributes)
    if (!e->GetAttribute(a.id)) status |= KvKVAInterpreterDeclareAttribute(e, a.id, a.name, a.type);
  return status;
}

KtStatus kv_sn_radio_set_session_lookup(KvSnRadioSessionLookup lookup) noexcept {
  KvSnRadioSlot *s = kv_sn_radio_slot();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  s->session_data = lookup;
  return KI_STATUS_OK;
}
