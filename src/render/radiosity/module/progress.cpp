/*
** Radiosity progress: the process ids (kind << 8) | 0x60000 | operation,
** the weighted sub-progress list that splits one simulation run into its
** meshing, primary, filler and converging parts under parent process 6,
** the resume offset of an interrupted run, and the progress entries' free
** list 0x60007. The solver walks the list; this file only builds, reports
** and frees it.
*/
#include <cmath>

#include "ki/control.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

// The operations are separate bits that leave bit 0 free, because process_id puts its flag there.
// An operation with bit 0 set would read as flagged whatever the caller passed.
constexpr KtNat32 kBegin = 2, kValue = 4, kEnd = 8, kWeight = 0x10;
constexpr KtNat32 kMeshing = 1, kStep = 4, kConverging = 5, kParent = 6;
constexpr KtDouble kFiller = 1.2173;  // the weight of one solution step
constexpr KtStatus kBadKind = KI_STATUS_RADIOSITY_BAD_PROCESS;

// Kind 6 with kBegin and the flag set gives 0x600 | 0x60000 | 2 | 1 = 0x60603. The mask keeps the
// shifted kind within 32 bits.
KtNat32 process_id(KtNat32 kind, KtNat32 operation, KtNat32 flag) noexcept {
  return ((kind & 0xFFFFFF) << 8) | KI_PROGRESS_RADIOSITY_BASE | operation | (flag ? 1u : 0u);
}

// A kind outside 1 to 7 still makes a progress call, with id 0, and kBadKind is or-ed into its
// result, so the caller sees an error whatever that call returns.
KtStatus edge(KtNat32 kind, KtNat32 operation, KtNat32 flag) noexcept {
  if (kind >= 1 && kind <= 7) return KiProgress(process_id(kind, operation, flag), nullptr);
  return KiProgress(0, nullptr) | kBadKind;
}

// These are the four executes for which kv_rp_prgrs_subplist builds entries; kv_rp_prgrs_clean
// uses the test to pass over the rest. An execute that gains a list there must be added here, or
// its entries are not freed.
bool simulation(KtNat32 id) noexcept {
  return id == KI_EXECUTE_RADIOSITY_PRE_HYBRID || id == KI_EXECUTE_RADIOSITY_PRIMARY ||
         id == KI_EXECUTE_RADIOSITY_SECONDARY || id == KI_EXECUTE_RADIOSITY_ONE_PRIMARY;
}

// Appends an entry to the circle held by its last entry.
KtStatus add(KtRadiosityModuleState &s, KtRadiosityProgressEntry *&last, KtNat32 kind, KtDouble weight) noexcept {
  // A missing free list counts as lack of memory. On failure `last` is untouched, so the circle
  // built so far stays closed.
  auto *e = static_cast<KtRadiosityProgressEntry *>(s.progress_entries ? KiFreeListAllocate(s.progress_entries) : nullptr);
  if (!e) return KI_STATUS_FATAL_NO_MEMORY;  // the run goes on with a shorter list
  *e = {kind, weight, nullptr};
  // The last entry's next is the head, so one pointer gives both ends. Adding B after a lone A
  // makes B point to A and A to B, and `last` moves on to B.
  if (last) e->next = last->next, last->next = e;
  else e->next = e;
  last = e;
  return KI_STATUS_OK;
}

// Meshing gets an entry only up to pass 5; its weight of 1.0 is the unit the step weights are
// measured against.
KtStatus rp_triang_subp(KtRadiosityModuleState &s, KtRadiosityProgressEntry *&last) noexcept {
  return s.meshing_pass <= 5 ? add(s, last, kMeshing, 1.0) : KI_STATUS_OK;
}
KtStatus rp_one_primary_subp(KtRadiosityModuleState &s, KtRadiosityProgressEntry *&last, KtNat32 index) noexcept {
  return s.primaries_to_go != 0 ? add(s, last, kStep, kv_rp_src_weight(index)) : KI_STATUS_OK;
}

// Expects d, the percentage still to converge, above 0. Past pass 5, d = 20, m = 0.5 and 1000
// patches give ln 0.8 / ln 0.5 = 0.322, times 1.2173 * 0.81116 * 1000, or about 318.
KtDouble converging_weight(KtRadiosityModuleState &s, KtDouble d) noexcept {
  if (s.meshing_pass <= 5) return d * 20 * kFiller;
  const KtDouble m = s.mean_reflectivity_luminance;  // evaluated with the form factors; 0 reads as dark
  // Near d = 100 the argument would reach 0 and its logarithm minus infinity, so a fixed value
  // close to 0.0001 takes over.
  const KtDouble t = d > 99.99 ? 0.00010002136230469194 : 1 - d / 100;
  // The constant is ln 0.0001, the floor for m; it keeps a zero reflectivity out of the logarithm.
  const KtDouble L = m > 0.0001 ? std::log(m) : -9.210340371976184;
  return std::log(t) / L * kFiller * 0.81116 * s.patch_count;
}

}  // namespace

// The primary `offset` places on from the pending step's light, else the
// cursor, else the list head, weighed by its light; a step with no listed
// primary there weighs as a filler.
KtDouble kv_rp_src_weight(KtNat32 offset) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  if (!s) return kFiller;
  const KtRadiositySources &r = s->sources;
  const KtRadiositySource *at = nullptr;
  if (r.pending)
    for (at = r.primaries; at && at->light != r.pending->light;) at = at->next;
  if (!at) at = r.cursor ? r.cursor : r.primaries;
  // Walking off the end of the list leaves `at` null, which also yields the filler weight.
  for (; at && offset; --offset) at = at->next;
  return at ? kv_rp_light_weight(at->light) : kFiller;
}

KtStatus kv_rp_prgrs_begin(KtNat32 kind, KtNat32 flag) noexcept { return edge(kind, kBegin, flag); }
KtStatus kv_rp_prgrs_end(KtNat32 kind, KtNat32 flag) noexcept { return edge(kind, kEnd, flag); }

KtStatus kv_rp_progress(KtNat32 kind, KtDouble value, KtDouble resume, KtNat32 flag) noexcept {
  // The resume value is stored before the report goes out, so a handler that asks
  // KvRadiosityInterruptionProgressGet during the call reads the new one. Without a state record
  // the report is still sent.
  if (KtRadiosityModuleState *s = kv_rp_state()) s->interruption_progress = resume;
  KtData cell = kv_cell_double(value);
  return KiProgress(process_id(kind, kValue, flag), &cell);
}

KtStatus kv_rp_prgrs_weight(KtNat32 kind, KtDouble weight) noexcept {
  KtData cell = kv_cell_double(weight);
  return KiProgress(process_id(kind, kWeight, 0), &cell);
}

extern "C" KtDouble KvRadiosityInterruptionProgressGet(void) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  return s ? s->interruption_progress : 0.0;
}

// Builds the circle for one execute, scales its weights and opens the parent process if there is
// more than one part. The caller owns the list and gives it back to kv_rp_prgrs_clean with the
// same id.
KtStatus kv_rp_prgrs_subplist(KtNat32 id, KtRadiosityProgressEntry **out) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  // Once iterations have run, the stored count is out of date and is worked out again; before that
  // the value already in the record is used.
  if (s->iterations_done != 0) s->primaries_to_go = kv_rp_primaries_2go();
  if (id < KI_EXECUTE_RADIOSITY_PRE_HYBRID || id > KI_EXECUTE_RADIOSITY_REPLACE_DIRECT ||
      id == KI_EXECUTE_RADIOSITY_REFUSED)
    return KI_STATUS_ERROR_INVALID;
  KtStatus status = 0;
  KtRadiosityProgressEntry *last = nullptr;
  switch (id) {
    case KI_EXECUTE_RADIOSITY_PRE_HYBRID: {
      status |= rp_triang_subp(*s, last);
      const KtNat32 n = std::min(s->num_primaries, s->primaries_to_go);
      for (KtNat32 i = 0; i < n; ++i) status |= rp_one_primary_subp(*s, last, i);
      // Fillers bring the step entries up to num_primaries: with 10 wanted and 3 to go, three
      // carry their light's weight and seven carry 1.2173.
      for (KtNat32 i = n; i < s->num_primaries; ++i) status |= add(*s, last, kStep, kFiller);
      break;
    }
    case KI_EXECUTE_RADIOSITY_PRIMARY:
    case KI_EXECUTE_RADIOSITY_SECONDARY: {
      status |= rp_triang_subp(*s, last);
      for (KtNat32 i = 0, n = s->primaries_to_go; i < n; ++i) status |= rp_one_primary_subp(*s, last, i);
      const KtDouble d = static_cast<KtDouble>(s->convergence_target) - s->percent_done;
      // A target of 20 with 5 percent done leaves d = 15. At or past the target there is nothing
      // to converge and no entry is added.
      if (id == KI_EXECUTE_RADIOSITY_SECONDARY && d > 0) status |= add(*s, last, kConverging, converging_weight(*s, d));
      break;
    }
    case KI_EXECUTE_RADIOSITY_ONE_PRIMARY:
      status |= rp_triang_subp(*s, last);
      status |= rp_one_primary_subp(*s, last, 0);
      break;
    default:
      return KI_STATUS_OK;
  }
  if (!last) return status;
  KtRadiosityProgressEntry *first = last->next;
  *out = first;
  // A run resumes only if it is the same execute that was interrupted and its offset is not
  // practically 100; otherwise the offset is dropped and the run counts from zero.
  const bool resumed = id == s->interrupted_kind && s->progress_offset <= 99.999;
  bool normalise = true;
  if (!resumed) {
    s->progress_offset = 0, s->interrupted_kind = 0;
    // A lone entry of weight 1 is already normal. A resumed one still has to be scaled down to the
    // part that is left.
    normalise = !(first == last && first->weight == 1.0);
  }
  if (normalise) {
    KtDouble sum = 0;
    KtRadiosityProgressEntry *e = first;
    do sum += e->weight, e = e->next;
    while (e != first);
    // A sum this small cannot be divided by sensibly, so the weights stay raw and the error is
    // or-ed in; the list is still handed out and must be freed.
    if (sum < 1e-6) {
      status |= KI_STATUS_ERROR_INVALID;
    } else {
      // The weights add up to the share still to do. Weights 1, 1.5 and 2.5 become 0.2, 0.3 and
      // 0.5; resumed at 40 percent, the scale 0.6 makes them 0.12, 0.18 and 0.3.
      const KtDouble scale = s->interrupted_kind ? 1 - 0.01 * s->progress_offset : 1.0;
      e = first;
      do e->weight = e->weight / sum * scale, e = e->next;
      while (e != first);
    }
  }
  // A single part needs no parent process. Clearing the flag keeps kv_rp_prgrs_clean from ending
  // one that was not begun.
  if (first == last) {
    s->progress_list_active = 0;
    return status;
  }
  status |= kv_rp_prgrs_begin(kParent, 1);
  s->progress_list_active = 1;
  status |= kv_rp_progress(kParent, resumed ? s->progress_offset : 0.0, resumed ? s->progress_offset : 0.0, 1);
  return status;
}

KtStatus kv_rp_prgrs_clean(KtNat32 id, KtRadiosityProgressEntry *list) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (id < KI_EXECUTE_RADIOSITY_PRE_HYBRID || id > KI_EXECUTE_RADIOSITY_REPLACE_DIRECT ||
      id == KI_EXECUTE_RADIOSITY_REFUSED)
    return KI_STATUS_ERROR_INVALID;
  if (!s || !simulation(id) || !list) return KI_STATUS_OK;
  KtStatus status = 0;
  if (s->progress_list_active) status |= kv_rp_prgrs_end(kParent, 1);
  // The second entry is fetched before the head is freed. In a circle of one it is the head
  // itself, and the loop below stops at once.
  KtRadiosityProgressEntry *e = list->next;
  list->next = nullptr;  // open the circle
  status |= KiFreeListDeallocate(s->progress_entries, list);
  while (e && e != list) {
    KtRadiosityProgressEntry *next = e->next;
    status |= KiFreeListDeallocate(s->progress_entries, e);
    e = next;
  }
  return status;
}

KtStatus kv_rp_init_prgrs() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || s->progress_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Set before the free list is made, so that terminate calls kv_rp_term_prgrs even after a failed
  // creation; that function accepts a null list.
  s->progress_initialised = true;
  s->progress_entries = KiFreeListCreate(KI_FREE_LIST_RADIOSITY_PROGRESS, sizeof(KtRadiosityProgressEntry));
  return s->progress_entries ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
}

KtStatus kv_rp_term_prgrs() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->progress_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  s->progress_initialised = false;
  if (!s->progress_entries) return KI_STATUS_OK;
  const KtStatus status = KiFreeListDestroy(s->progress_entries);
  if (!KI_FAILED(status)) s->progress_entries = nullptr;
  return status;
}

KtStatus kv_rp_reset_prgrs(KtNat32 id) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->progress_initialised) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (s->progress_entries) {
    const KtStatus status = KiFreeListPurge(s->progress_entries);
    if (KI_FAILED(status)) return status;
  }
  // Only the full reset forgets the reflectivity that converging_weight reads; the soft and
  // keep-mesh resets leave it.
  if (id == KI_EXECUTE_RADIOSITY_RESET) {
    for (KtFloat &c : s->mean_reflectivity) c = 0;
    s->mean_reflectivity_luminance = 0;
  }
  // With no interrupted kind on record, the next run starts from zero.
  s->interrupted_kind = 0;
  s->progress_offset = 0;
  return KI_STATUS_OK;
}
