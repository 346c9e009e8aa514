/*
** Emission sets: a grid of intensity values over planes and vertical
** angles, holding its own copies of the arrays it was made from. Records
** come from the module's free list KI_FREE_LIST_EMISSION_SET (in its
** shared record), so sets exist only while module 76 is started. A copy is made by create from the
** set's own arrays, so it shares nothing; it keeps the steps and the power
** too, since a resampled set's look-up divides by its steps. Resampling is
** in photometry/emission_resample.cpp, the image form beside it.
*/
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "shaders/cobalt/support/cobalt_private.h"
#include "system/kit/vm_guest.h"

namespace {

void report(KtInt32 number) {
  KiDiagnosticBegin(KV_CO_ERROR, number, KI_MODULE_COBALT);
  KiDiagnosticEnd();
}

// Strictly increasing, within -90..90 for types A and B, at least 0 for
// type C and for a resampled set (on the type C grid, whatever its type).
bool angles_valid(const KtFloat *angles, KtNat32 count, KtBitfield flags) {
  const bool ab = (flags & (KI_EMISSION_TYPE_A | KI_EMISSION_TYPE_B)) && !(flags & KI_EMISSION_RESAMPLED);
  for (KtNat32 i = 0; i < count; ++i) {
    const KtFloat a = angles[i];
    if (ab ? !(a >= -90.0f && a <= 90.0f) : !(a >= 0.0f)) return false;
    if (i + 1 < count && !(a < angles[i + 1])) return false;
  }
  return true;
}

// Every intensity a number, as the file readers take them.
bool values_finite(const KtFloat *values, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

KtFloat *copy_floats(const KtFloat *from, size_t count) {
  auto *to = static_cast<KtFloat *>(KiAllocate(count * sizeof(KtFloat)));
  if (to) std::memcpy(to, from, count * sizeof(KtFloat));
  return to;
}

void free_arrays(KtEmissionSet set) {
  kv_co_emission_revoke_arrays(set);
  KiDeallocate(set->h_angles);
  KiDeallocate(set->v_angles);
  KiDeallocate(set->values);
  set->h_angles = set->v_angles = set->values = nullptr;
}

}  // namespace

// Bytecode may have been handed the arrays (KiEmissionSetEnquire): a guest
// address kept past their end traps instead of reaching freed memory.
void kv_co_emission_revoke_arrays(KtEmissionSet set) noexcept {
  kv_guest_revoke(set->h_angles, size_t(set->h_count) * sizeof(KtFloat));
  kv_guest_revoke(set->v_angles, size_t(set->v_count) * sizeof(KtFloat));
  kv_guest_revoke(set->values, size_t(set->h_count) * set->v_count * sizeof(KtFloat));
}

KtFreeList kv_co_emission_free_list() noexcept {
  KtCobaltShared *s = kv_co_shared();
  return s ? s->emission_sets : nullptr;
}

KtStatus kv_co_emiss_init() noexcept {
  KtCobaltShared *s = kv_co_shared();
  if (!s || s->emission_sets) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->emission_sets = KiFreeListCreate(KI_FREE_LIST_EMISSION_SET, sizeof(struct _KtEmissionSet));
  return s->emission_sets ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_co_emiss_term() noexcept {
  KtCobaltShared *s = kv_co_shared();
  if (!s || !s->emission_sets) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiFreeListDestroy(s->emission_sets);
  s->emission_sets = nullptr;
  return KI_STATUS_OK;
}

KtEmissionSet KiEmissionSetCreate(KtNat32 h_count, const KtFloat *h_angles, KtNat32 v_count,
                                  const KtFloat *v_angles, const KtFloat *values, KtBitfield flags) noexcept {
  const KtFreeList sets = kv_co_emission_free_list();
  if (!sets) return nullptr;
  auto set = static_cast<KtEmissionSet>(KiFreeListAllocate(sets));
  if (!set) return nullptr;
  std::memset(set, 0, sizeof *set);
  const KtNat32 planes = h_count < 2 ? 1 : h_count;
  const uint64_t count = uint64_t{planes} * v_count;
  set->h_count = h_count;
  set->v_count = v_count;
  set->flags = flags;
  set->count = static_cast<KtNat32>(uint64_t{h_count} * v_count);
  bool ok = true;
  if (v_count < 2) {
    report(KV_CO_DIAG_FEW_VERTICAL);
    ok = false;
  } else if (h_count < 2 && v_count <= 2) {
    report(KV_CO_DIAG_ONE_PLANE);
    ok = false;
  } else if (!v_angles || !values || (planes > 1 && !h_angles) || v_count > KV_CO_MAX_ANGLES ||
             planes > KV_CO_MAX_ANGLES || count > KV_CO_MAX_VALUES) {
    ok = false;  // nothing to copy from, or more values than a measured grid holds
  } else if ((planes > 1 && !angles_valid(h_angles, h_count, flags)) || !angles_valid(v_angles, v_count, flags) ||
             !values_finite(values, count)) {
    report(KV_CO_DIAG_BAD_ANGLES);
    ok = false;
  }
  if (ok) {
    set->h_count = planes;  // fewer than two planes: rotationally symmetric
    set->count = static_cast<KtNat32>(count);
    if (planes > 1) ok = (set->h_angles = copy_floats(h_angles, planes)) != nullptr;
    ok = ok && (set->v_angles = copy_floats(v_angles, v_count)) != nullptr;
    ok = ok && (set->values = copy_floats(values, count)) != nullptr;
    if (!ok) free_arrays(set);
  }
  if (!ok) {
    KiFreeListDeallocate(sets, set);
    return nullptr;
  }
  return set;
}

KtEmissionSet KiEmissionSetCopy(KtEmissionSet set) noexcept {
  if (!set) return nullptr;
  // The set is already valid, so create refuses it only when memory runs out.
  KtEmissionSet copy =
      KiEmissionSetCreate(set->h_count, set->h_angles, set->v_count, set->v_angles, set->values, set->flags);
  if (copy) {
    copy->h_step = set->h_step;
    copy->v_step = set->v_step;
    copy->power = set->power;
  }
  return copy;
}

void *KiEmissionSetDebug() noexcept { return nullptr; }

KtStatus KiEmissionSetEnquire(KtEmissionSet set, KtNat32 *h_count, KtFloat **h_angles, KtNat32 *v_count,
                              KtFloat **v_angles, KtFloat **values, KtBitfield *flags) noexcept {
  if (!set) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (h_count) *h_count = set->h_count;
  if (h_angles) *h_angles = set->h_angles;
  if (v_count) *v_count = set->v_count;
  if (v_angles) *v_angles = set->v_angles;
  if (values) *values = set->values;
  if (flags) *flags = set->flags;
  return KI_STATUS_OK;
}

KtStatus KiEmissionSetDestroy(KtEmissionSet set) noexcept {
  if (!set) return KI_STATUS_ERROR_BAD_ARGUMENT;
  free_arrays(set);
  const KtFreeList sets = kv_co_emission_free_list();
  return sets ? KiFreeListDeallocate(sets, set) : KI_STATUS_ERROR_BAD_ARGUMENT;
}
