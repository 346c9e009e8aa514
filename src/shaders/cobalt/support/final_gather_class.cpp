/*
** The final-gather interface: a registry of classes of call-backs under
** numeric ids, and runs that pass each call to their class. A provider
** (radiosity) creates its class at its start and destroys it at its end;
** clients begin a run for an owner object and ask it for samples or
** irradiance without knowing the provider. The registry and the two free
** lists of classes and runs are the final-gather sub-context of the
** module's shared record, so they exist only while module 76 is started.
** The interface keeps only the class table, the runs' four own fields and
** the diagnostics; what the call-backs do is the provider's. Classes and
** their call-backs are set from native code only (bytecode is not given
** these functions). No lock: the registry is changed at module start and
** end, on the module thread.
*/
#include <cmath>

#include "ki/cobalt_calls.h"
#include "ki/diagnostics.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/cells.h"

// Six call-backs in the record's order: begin, end, irradiance, samples, set and get argument.
struct KtFinalGatherClass {
  KtFunc begin, end, irradiance, samples, set_arg, get_arg;
};

struct _KtFinalGatherData {
  void *owner;
  void *user_data;  // a provider's word: a pointer on this host
  KtInt32 state;    // 1 once begun
  KtBitfield flags;
  KtFinalGatherClass *klass;
};

namespace {

constexpr KtStatus kBad = KI_STATUS_ERROR_BAD_ARGUMENT;

// The started module's registry, or null.
KtFinalGatherContext *registry() noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s && s->gather.class_list ? &s->gather : nullptr;
}

void warn(KtInt32 number) { KiDiagnosticBegin(KI_STATUS_WARNING, number, KI_MODULE_COBALT); }

KtFinalGatherClass *find(KtNat32 id) noexcept {
  KtFinalGatherContext *g = registry();
  if (!g) return nullptr;
  const auto it = g->classes.find(id);
  return it == g->classes.end() ? nullptr : it->second;
}

// The slot of a kind, or null with diagnostic 1273 or 1274.
KtFunc *slot(KtNat32 id, KtNat32 kind) noexcept {
  KtFinalGatherClass *c = find(id);
  if (!c) {
    warn(KV_CO_DIAG_UNKNOWN_CLASS);
    KiDiagnosticNat32(id);
    KiDiagnosticEnd();
    return nullptr;
  }
  switch (kind) {
    case KI_FINAL_GATHER_CB_BEGIN: return &c->begin;
    case KI_FINAL_GATHER_CB_END: return &c->end;
    case KI_FINAL_GATHER_CB_SET_ARG: return &c->set_arg;
    case KI_FINAL_GATHER_CB_GET_ARG: return &c->get_arg;
    case KI_FINAL_GATHER_CB_SAMPLES: return &c->samples;
    case KI_FINAL_GATHER_CB_IRRADIANCE: return &c->irradiance;
    default:
      warn(KV_CO_DIAG_BAD_CALL_BACK_KIND);
      KiDiagnosticNat32(kind);
      KiDiagnosticEnd();
      return nullptr;
  }
}

// A missing or failing argument call-back says so (1275).
KtStatus argument_failed(const char *function, KtNat32 number, KtStatus status) noexcept {
  warn(KV_CO_DIAG_ARGUMENT_FAILED);
  KiDiagnosticString(function);
  KiDiagnosticNat32(number);
  KiDiagnosticEnd();
  return status;
}

template <class F>
F as(KtFunc f) noexcept {
  return reinterpret_cast<F>(f);
}

}  // namespace

KtStatus kv_co_gathr_init(KtFinalGatherContext *g) noexcept {
  if (!g || g->class_list || g->run_list) return kBad;
  g->class_list = KiFreeListCreate(KI_FREE_LIST_FINAL_GATHER_CLASS, sizeof(KtFinalGatherClass));
  g->run_list = KiFreeListCreate(KI_FREE_LIST_FINAL_GATHER_RUN, sizeof(KtFinalGatherData));
  if (g->class_list && g->run_list) return KI_STATUS_OK;
  kv_co_gathr_term(g);
  return KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_co_gathr_term(KtFinalGatherContext *g) noexcept {
  if (!g) return kBad;
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList *list : {&g->class_list, &g->run_list}) {
    status |= *list ? KiFreeListDestroy(*list) : KI_STATUS_ERROR_INVALID;
    *list = nullptr;
  }
  g->classes.clear();  // their records went with the list
  return status;
}

KtStatus KiFinalGatherClassCreate(KtNat32 class_id) noexcept {
  KtFinalGatherContext *g = registry();
  if (!g || find(class_id)) return kBad;
  auto *c = static_cast<KtFinalGatherClass *>(KiFreeListAllocate(g->class_list));
  if (!c) return KI_STATUS_FATAL_NO_MEMORY;
  *c = KtFinalGatherClass{};
  try {
    g->classes.emplace(class_id, c);
  } catch (...) {
    KiFreeListDeallocate(g->class_list, c);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus KiFinalGatherClassDestroy(KtNat32 class_id) noexcept {
  KtFinalGatherContext *g = registry();
  if (!g) return kBad;
  const auto it = g->classes.find(class_id);
  if (it == g->classes.end()) return KI_STATUS_OK;
  KiFreeListDeallocate(g->class_list, it->second);
  g->classes.erase(it);
  return KI_STATUS_OK;
}

KtStatus KiFinalGatherClassSetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc function) noexcept {
  KtFunc *s = slot(class_id, kind);
  if (!s) return kBad;
  *s = function;
  return KI_STATUS_OK;
}

KtStatus KiFinalGatherClassGetCallBack(KtNat32 class_id, KtNat32 kind, KtFunc *out) noexcept {
  KtFunc *s = out ? slot(class_id, kind) : nullptr;
  if (!s) return kBad;
  *out = *s;
  return KI_STATUS_OK;
}

KtStatus KiFinalGatherBegin(void *owner, KtNat32 class_id, KtFinalGatherData **run) noexcept {
  if (!run) return kBad;
  *run = nullptr;
  KtFinalGatherContext *g = registry();
  if (!g) return kBad;
  auto *r = static_cast<KtFinalGatherData *>(KiFreeListAllocate(g->run_list));
  if (!r) return KI_STATUS_FATAL_NO_MEMORY;
  KtFinalGatherClass *c = find(class_id);
  if (!c) {
    warn(KV_CO_DIAG_UNKNOWN_CLASS);
    KiDiagnosticNat32(class_id);
    KiDiagnosticEnd();
    KiFreeListDeallocate(g->run_list, r);
    return kBad;
  }
  *r = KtFinalGatherData{};
  r->owner = owner, r->klass = c;
  KtFinalGatherData *cell = r;
  const KtStatus status = c->begin ? as<KtFinalGatherBeginFunc>(c->begin)(owner, class_id, &cell) : KI_STATUS_OK;
  if (status != KI_STATUS_OK) {
    KiFreeListDeallocate(g->run_list, r);
    return status;
  }
  r->state = 1;
  *run = r;
  return KI_STATUS_OK;
}

KtStatus KiFinalGatherEnd(KtFinalGatherData *run) noexcept {
  KtFinalGatherContext *g = registry();
  if (!g || !run || run->state != 1 || !run->klass->end) return kBad;  // a run without an end is kept
  const KtStatus status = as<KtFinalGatherEndFunc>(run->klass->end)(run);
  *run = KtFinalGatherData{};
  return status | KiFreeListDeallocate(g->run_list, run);
}

KtStatus KiFinalGatherDataSetArg(KtFinalGatherData *run, KtNat32 number, const KtData *value) noexcept {
  if (!run || !value) return kBad;
  switch (number) {
    case KI_FINAL_GATHER_ARG_OWNER: run->owner = value->value.ptr; return KI_STATUS_OK;
    case KI_FINAL_GATHER_ARG_USER_DATA: run->user_data = value->value.ptr; return KI_STATUS_OK;
    case KI_FINAL_GATHER_ARG_FLAGS: run->flags = value->value.n32; return KI_STATUS_OK;
    default: break;
  }
  const KtStatus status = run->klass->set_arg ? as<KtFinalGatherSetArgFunc>(run->klass->set_arg)(run, number, value) : kBad;
  return status ? argument_failed("KiFinalGatherDataSetArg", number, status) : status;
}

KtStatus KiFinalGatherDataGetArg(KtFinalGatherData *run, KtNat32 number, KtData *out) noexcept {
  if (!run || !out) return kBad;
  switch (number) {
    case KI_FINAL_GATHER_ARG_OWNER: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, run->owner); return KI_STATUS_OK;
    case KI_FINAL_GATHER_ARG_USER_DATA: *out = kv_cell_pointer(KI_TYPE_GENERIC_PTR, run->user_data); return KI_STATUS_OK;
    case KI_FINAL_GATHER_ARG_FLAGS: *out = kv_cell_word(KI_TYPE_BITFIELD, run->flags); return KI_STATUS_OK;
    default: break;
  }
  const KtStatus status = run->klass->get_arg ? as<KtFinalGatherGetArgFunc>(run->klass->get_arg)(run, number, out) : kBad;
  return status ? argument_failed("KiFinalGatherDataGetArg", number, status) : status;
}

KtStatus KiFinalGatherSamples(KtFinalGatherData *run, const KtFloat *point, const KtFloat *normal, void *out) noexcept {
  if (!run || !run->klass->samples) return kBad;
  return as<KtFinalGatherSamplesFunc>(run->klass->samples)(run, point, normal, out);
}

// The engine's global status is left alone: gathering runs on render
// threads, and clearing it would erase an interrupt or a memory failure
// another thread posted, so a gathering render could not be stopped.
KtStatus KiFinalGatherIrradiance(KtFinalGatherData *run, const KtFloat *point, const KtFloat *direction,
                                 KtFloat *colour, KtNat32 *word) noexcept {
  if (!run || run->state != 1 || !direction) return kBad;
  const double length = std::sqrt(double(direction[0]) * direction[0] + double(direction[1]) * direction[1] +
                                  double(direction[2]) * direction[2]);
  if (length < 1e-6) {
    warn(KV_CO_DIAG_ZERO_DIRECTION);
    KiDiagnosticEnd();
    return kBad;
  }
  if (!run->klass->irradiance) return kBad;
  const KtFloat unit[3] = {KtFloat(direction[0] / length), KtFloat(direction[1] / length), KtFloat(direction[2] / length)};
  return as<KtFinalGatherIrradianceFunc>(run->klass->irradiance)(run, point, unit, colour, word);
}
