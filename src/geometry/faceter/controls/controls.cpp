/*
** The faceter's settings and its failure report: five tolerances with their
** ranges, the process-wide precision tolerances derived from tolerance 4,
** the two subdivision sampling sets with their sixteen fractions, the
** stored words (share mode, quality, retention, generator mode, failure
** mask) and the module's control table over them. KvFacetCheckForFailure is
** the one place where a failure code becomes a status and a diagnostic.
**
** Settings are atomics in the shared settings record: any thread may read
** them while one sets them. The precision tolerances are process-wide
** atomics for the same reason; they are refreshed after every tolerance
** set, which runs while no faceting does.
*/
#include <cmath>
#include <new>

#include "geometry/faceter/faceter_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/control_table.h"

namespace {

constexpr KtDouble kToleranceDefaults[KV_FA_TOLERANCES] = {1e-5, 1e-10, 1e-10, 2.5e-7, 1e-10};
// All five tolerances share this range, and KvSetFacetTolerance holds values to it. A positive
// lower limit also keeps the logarithm in kv_fa_refresh_precision_tols finite.
constexpr KtDouble kToleranceMin = 1e-15;
constexpr KtDouble kToleranceMax = 1e-3;
// Equal to the default of tolerance 4, so at that default the exponent ratio in
// kv_fa_refresh_precision_tols is 1 and the angle keeps its own default.
constexpr KtDouble kPrecisionDefault = 1e-10;
constexpr KtDouble kAngleDefault = 2.5e-7;

// Fraction i of a subdivision step's interval at which extra sample i lies.
constexpr KtDouble kSamplingFractions[KV_FA_SAMPLES] = {
    0.318309886,        0.867879441,        0.1708280361062897, 0.7499019804849638,
    0.4460459090931117, 0.5685854232144472, 0.2603610948720672, 0.9590664494883754,
    0.367879441,        0.818309886,        0.2755089268683157, 0.5757882004827763,
    0.1631895102523586, 0.785799258839674,  0.4558251286597574, 0.6921941534586402,
};
static_assert(sizeof kSamplingFractions == 128, "the fractions are a 128-byte block");
// Count and level of each set. A count of 0 switches set 1 off, and reads of it then give set 0.
constexpr KtNat8 kSamplingDefault[2][2] = {{2, 2}, {0, 0}};
constexpr KtNat8 kSamplingMaxCount = 8;
// Two byte values that are never stored: one restores the default, the other leaves the stored
// byte alone, so a count can be set without knowing the level and the other way round.
constexpr KtNat32 kByteDefault = 254, kByteUnchanged = 255;

// Process-wide: a refresh from any thread holds for every thread.
kv_fa_precision_tols fa_precision_tols{{kPrecisionDefault, kPrecisionDefault, kAngleDefault}};

kv_fa_settings *settings() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? c->settings : nullptr;
}
using S = kv_fa_settings;

// One failure code's report: the bit, its diagnostic (0: none) and status,
// and whether a positive code may carry it. Rows in the order of the report.
struct Failure {
  KtNat32 bit;
  KtInt32 message;
  KtStatus status;
  bool negative_only;
};
constexpr Failure kFailures[] = {
    {KI_FACET_FAILURE_CULLED, KV_FA_MSG_CULLED, KI_STATUS_BAD_ARGUMENT, false},
    {KI_FACET_FAILURE_NOT_STARTED, KV_FA_MSG_NOT_STARTED, KI_STATUS_INVALID, true},
    {KI_FACET_FAILURE_ONE_CORNER, KV_FA_MSG_ONE_CORNER, KI_STATUS_BAD_ARGUMENT, true},
    {KI_FACET_FAILURE_TWO_CORNERS, KV_FA_MSG_TWO_CORNERS, KI_STATUS_BAD_ARGUMENT, true},
    {KI_FACET_FAILURE_NO_PLANE, KV_FA_MSG_NO_PLANE, KI_STATUS_BAD_ARGUMENT, true},
    {KI_FACET_FAILURE_TRIMMED_AWAY, KV_FA_MSG_TRIMMED_AWAY, KI_STATUS_BAD_ARGUMENT, true},
    {KI_FACET_FAILURE_UPDATE, KV_FA_MSG_UPDATE, KI_STATUS_BAD_ARGUMENT, false},
    {KI_FACET_FAILURE_INTERRUPTED, 0, KI_STATUS_FACET_INTERRUPTED, false},
    {KI_FACET_FAILURE_MEMORY, 0, KI_STATUS_NO_MEMORY, false},  // last: memory wins over the interrupt
};

// ---- Control rules (record: the shared settings) ----

KtData cell_of(KtNat32 type) noexcept {
  KtData cell{};
  cell.type = type;
  return cell;
}

KtStatus get_refinement(const void *, KtData *cell) noexcept {
  *cell = cell_of(KI_TYPE_GENERIC_PTR);
  cell->value.ptr = KvFacetRefinementGetDefault();
  return KI_STATUS_OK;
}
KtStatus set_refinement(void *, const KtData *cell) noexcept {
  return KvFacetRefinementSetDefault(static_cast<KtFacetRefinement *>(cell->value.ptr));
}
KtStatus get_view_dependent(const void *, KtData *cell) noexcept {
  *cell = cell_of(KI_TYPE_BOOLEAN);
  // The control speaks of view dependence, the stored switch of independence, so the getter and
  // the setter both negate.
  cell->value.boolean = !KvQueryViewIndepRefinements();
  return KI_STATUS_OK;
}
KtStatus set_view_dependent(void *, const KtData *cell) noexcept {
  return KvEnableViewIndepRefinements(!cell->value.boolean);
}

// A stored 32-bit word, through its accessors.
template <KtNat32 (*Get)() noexcept, KtNat32 Type>
KtStatus get_word(const void *, KtData *cell) noexcept {
  *cell = cell_of(Type);
  cell->value.n32 = Get();
  return KI_STATUS_OK;
}
template <KtStatus (*Set)(KtNat32) noexcept>
KtStatus set_word(void *, const KtData *cell) noexcept {
  return Set(cell->value.n32);
}

template <int I>
KtStatus get_tolerance(const void *, KtData *cell) noexcept {
  *cell = cell_of(KI_TYPE_DOUBLE);
  cell->value.f64 = KvGetFacetTolerance(I);
  return KI_STATUS_OK;
}
template <int I>
KtStatus set_tolerance(void *, const KtData *cell) noexcept {
  // A value above or below the range answers with a bad argument although the nearest limit has
  // been stored: 0.01 leaves 1e-3 in place.
  return KvSetFacetTolerance(I, cell->value.f64) ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// Packs four bytes, lowest first: count and level of set 0, then of set 1. While set 1 is off its
// bytes repeat those of set 0, so the defaults read as 0x02020202.
KtStatus get_sampling(const void *, KtData *cell) noexcept {
  KtNat8 c0 = 0, l0 = 0, c1 = 0, l1 = 0;
  KvGetFacetSubdivisionSampling(0, &c0, &l0);
  KvGetFacetSubdivisionSampling(1, &c1, &l1);
  *cell = cell_of(KI_TYPE_NAT32);
  cell->value.n32 = KtNat32(c0) | KtNat32(l0) << 8 | KtNat32(c1) << 16 | KtNat32(l1) << 24;
  return KI_STATUS_OK;
}
// Takes the packing of get_sampling, with the special byte values allowed in each part: 0xFFFF0304
// gives set 0 count 4 and level 3 and leaves set 1 alone. A count that is too high is lowered
// without an error.
KtStatus set_sampling(void *, const KtData *cell) noexcept {
  const KtNat32 w = cell->value.n32;
  KvSetFacetSubdivisionSampling(0, w & 0xFF, w >> 8 & 0xFF);
  KvSetFacetSubdivisionSampling(1, w >> 16 & 0xFF, w >> 24);
  return KI_STATUS_OK;
}

// Template arguments that contain a comma stand in parentheses, or the macro would split them into
// two arguments. Tolerances 2 and 3 have no row.
const KvControlRow kRows[] = {
    KV_CONTROL_RULES(KI_CONTROL_FACET_REFINEMENT, KI_TYPE_GENERIC_PTR, get_refinement, set_refinement),
    KV_CONTROL_RULES(KI_CONTROL_FACET_VIEW_DEPENDENT, KI_TYPE_BOOLEAN, get_view_dependent, set_view_dependent),
    KV_CONTROL_RULES(KI_CONTROL_FACET_RETAIN_EDGE_DATA, KI_TYPE_BOOLEAN,
                     (get_word<KvRetainDataForEdgeSharing, KI_TYPE_BOOLEAN>), set_word<KvSetRetainDataForEdgeSharing>),
    KV_CONTROL_RULES(KI_CONTROL_FACET_SHARING, KI_TYPE_BITFIELD, (get_word<KvGetFacetShareMode, KI_TYPE_BITFIELD>),
                     set_word<KvSetFacetShareMode>),
    KV_CONTROL_RULES(KI_CONTROL_FACET_TOLERANCE_0, KI_TYPE_DOUBLE, get_tolerance<0>, set_tolerance<0>),
    KV_CONTROL_RULES(KI_CONTROL_FACET_TOLERANCE_1, KI_TYPE_DOUBLE, get_tolerance<1>, set_tolerance<1>),
    KV_CONTROL_RULES(KI_CONTROL_FACET_SAMPLING, KI_TYPE_NAT32, get_sampling, set_sampling),
    KV_CONTROL_RULES(KI_CONTROL_FACET_GENERATOR_MODE, KI_TYPE_BOOLEAN,
                     (get_word<KvGetFacetGeneratorMode, KI_TYPE_BOOLEAN>), set_word<KvSetFacetGeneratorMode>),
    KV_CONTROL_RULES(KI_CONTROL_FACET_QUALITY, KI_TYPE_ENUM, (get_word<KvFacetGetQuality, KI_TYPE_ENUM>),
                     set_word<KvFacetSetQuality>),
    KV_CONTROL_RULES(KI_CONTROL_FACET_FAILURE_MASK, KI_TYPE_BITFIELD,
                     (get_word<KvFacetGetFailureMask, KI_TYPE_BITFIELD>), set_word<KvFacetSetFailureMask>),
    KV_CONTROL_RULES(KI_CONTROL_FACET_TOLERANCE_4, KI_TYPE_DOUBLE, get_tolerance<4>, set_tolerance<4>),
    // The cove's switch takes the payload whatever the type code says.
    kv_control_accepting(KV_CONTROL_RULES(KI_CONTROL_FACET_COVE_FAST_CONNECT, KI_TYPE_BOOLEAN,
                                          (get_word<KvCoveGetFastConnectLoops, KI_TYPE_BOOLEAN>),
                                          set_word<KvCoveSetFastConnectLoops>),
                         KV_CONTROL_ANY_TYPE),
};

void *settings_record() noexcept { return settings(); }

const KvControlTable kControls = {
    .rows = kRows,
    .record = settings_record,
    .unknown = KI_STATUS_BAD_ARGUMENT,
    .read_only = KI_STATUS_BAD_ARGUMENT,
    .wrong_type = KI_STATUS_BAD_ARGUMENT,
};

}  // namespace

KtStatus fa_entry_get_control_variable(KtNat32 id, KtData *cell) noexcept {
  return kv_control_get_answer(kControls, id, cell);
}
KtStatus fa_entry_set_control_variable(KtNat32 id, KtData *cell) noexcept {
  return kv_control_set_answer(kControls, id, cell);
}

// Plain reads and stores of the settings' words.
namespace {
// Answers 0 without settings, which a caller cannot tell from a stored 0. Relaxed order is enough
// where a word is used by itself and publishes no other data.
KtNat32 read_word(std::atomic<KtNat32> kv_fa_settings::*w) noexcept {
  kv_fa_settings *s = settings();
  return s ? (s->*w).load(std::memory_order_relaxed) : 0;
}
KtStatus store_word(std::atomic<KtNat32> kv_fa_settings::*w, KtNat32 value) noexcept {
  kv_fa_settings *s = settings();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  (s->*w).store(value, std::memory_order_relaxed);
  return KI_STATUS_OK;
}
}  // namespace

// shared() in face_loops.cpp asks this for an edge, and the answer decides what the edge's slot is
// taken to hold.
KtNat32 KvRetainDataForEdgeSharing() noexcept { return read_word(&S::retain_edge_data); }
KtStatus KvSetRetainDataForEdgeSharing(KtNat32 v) noexcept { return store_word(&S::retain_edge_data, v); }
KtNat32 KvGetFacetShareMode() noexcept { return read_word(&S::share_mode); }
KtStatus KvSetFacetShareMode(KtNat32 v) noexcept { return store_word(&S::share_mode, v); }
KtNat32 KvGetFacetGeneratorMode() noexcept { return read_word(&S::generator_mode); }
KtStatus KvSetFacetGeneratorMode(KtNat32 v) noexcept { return store_word(&S::generator_mode, v); }
KtNat32 KvFacetGetQuality() noexcept { return read_word(&S::quality); }
KtStatus KvFacetSetQuality(KtNat32 v) noexcept { return store_word(&S::quality, v); }
KtNat32 KvFacetGetFailureMask() noexcept { return read_word(&S::failure_mask); }
KtStatus KvFacetSetFailureMask(KtNat32 v) noexcept { return store_word(&S::failure_mask, v); }
KtNat32 KvCoveGetFastConnectLoops() noexcept { return read_word(&S::cove_fast_connect); }
KtStatus KvCoveSetFastConnectLoops(KtNat32 v) noexcept { return store_word(&S::cove_fast_connect, v); }

kv_fa_precision_tols *kv_fa_get_precision_tols() noexcept { return &fa_precision_tols; }

bool kv_fa_close(KtDouble a, KtDouble b) noexcept {
  const KtDouble p1 = fa_precision_tols.tol[1].load(std::memory_order_relaxed);
  return kv_fa_close_to(a, b, p1);
}

// Derives three precision tolerances and the cove tolerance from tolerance 4. Without settings, or
// while the default of tolerance 4 isn't positive, the precision tolerances fall back to fixed
// values and the answer is KI_STATUS_INVALID.
KtStatus kv_fa_refresh_precision_tols() noexcept {
  kv_fa_settings *s = settings();
  if (!s || !(s->tolerance_default[4] > 0)) {
    fa_precision_tols.tol[0].store(kPrecisionDefault);
    fa_precision_tols.tol[1].store(kPrecisionDefault);
    fa_precision_tols.tol[2].store(kAngleDefault);
    if (s) s->cove_tolerance.store(10 * kPrecisionDefault);
    return KI_STATUS_INVALID;
  }
  const KtDouble t4 = s->tolerance[4].load(std::memory_order_relaxed);
  // The ratio of the exponents moves the angle tolerance in step with tolerance 4. For 1e-8, c is
  // 0.8 and the angle tolerance about 5.2e-6; for 1e-10, c is 1 and it is 2.5e-7.
  const KtDouble c = std::log10(t4) / std::log10(kPrecisionDefault);
  fa_precision_tols.tol[0].store(t4);  // 10^(log10(1e-10) c) is tolerance 4 itself
  fa_precision_tols.tol[1].store(t4);
  fa_precision_tols.tol[2].store(std::pow(10.0, std::log10(kAngleDefault) * c));
  s->cove_tolerance.store(10 * t4);
  return KI_STATUS_OK;
}

// An index out of range answers 0 here, while KvSetFacetTolerance wraps it into range.
KtDouble KvGetFacetTolerance(KtInt32 index) noexcept {
  kv_fa_settings *s = settings();
  if (!s || index < 0 || index >= KV_FA_TOLERANCES) return 0;
  return s->tolerance[index].load(std::memory_order_relaxed);
}

// Answers 1 when the value was stored as given or, for a value that isn't positive, the default
// was restored. Answers 0 when the value was held to a limit or there are no settings.
KtInt32 KvSetFacetTolerance(KtInt32 index, KtDouble value) noexcept {
  kv_fa_settings *s = settings();
  if (!s) return 0;
  // The second remainder is for negative indexes, as % keeps the sign: -1 becomes 4, and 7 becomes
  // 2.
  const int i = int(((index % KV_FA_TOLERANCES) + KV_FA_TOLERANCES) % KV_FA_TOLERANCES);
  KtInt32 answer = 1;
  KtDouble stored = value;
  if (!(value > 0)) {
    stored = s->tolerance_default[i];  // NaN too restores the default
  } else if (value < s->tolerance_min[i]) {
    stored = s->tolerance_min[i];
    answer = 0;
  } else if (value > s->tolerance_max[i]) {
    stored = s->tolerance_max[i];
    answer = 0;
  }
  s->tolerance[i].store(stored, std::memory_order_relaxed);
  // Comes after the store, because the refresh reads tolerance 4 back from the settings. It runs
  // for every index, though only index 4 feeds the results.
  kv_fa_refresh_precision_tols();
  return answer;
}

// Returns the fractions, which both sets share. Without settings the answer is null and count and
// level stay unwritten, so the caller has to preset them or test the pointer. The block lives
// until KvTerminateFaceterControl frees it.
const KtDouble *KvGetFacetSubdivisionSampling(KtInt32 set, KtNat8 *count, KtNat8 *level) noexcept {
  kv_fa_settings *s = settings();
  if (!s) return nullptr;
  // With a count of 0, set 1 is passed over as a whole, its level included.
  const int use = set == 1 && s->sampling[1][0].load(std::memory_order_relaxed) ? 1 : 0;
  if (count) *count = s->sampling[use][0].load(std::memory_order_relaxed);
  if (level) *level = s->sampling[use][1].load(std::memory_order_relaxed);
  return s->fractions;
}

void KvSetFacetSubdivisionSampling(KtInt32 set, KtNat32 count, KtNat32 level) noexcept {
  kv_fa_settings *s = settings();
  if (!s || (set != 0 && set != 1)) return;
  // Only the low byte matters, so -1 passed as a count or level means unchanged.
  count &= 0xFF;
  level &= 0xFF;
  // A count of 12 is stored as 8. The level has no such limit: 0 to 253 are stored as given.
  if (count == kByteDefault) s->sampling[set][0].store(kSamplingDefault[set][0]);
  else if (count != kByteUnchanged) s->sampling[set][0].store(count > kSamplingMaxCount ? kSamplingMaxCount : KtNat8(count));
  if (level == kByteDefault) s->sampling[set][1].store(kSamplingDefault[set][1]);
  else if (level != kByteUnchanged) s->sampling[set][1].store(KtNat8(level));
}

// Turns the bits that pass the mask into diagnostics and one status. Each matching row with a
// message reports, but the last match sets the status, so the row order is a ranking: an interrupt
// together with a memory failure gives KI_STATUS_NO_MEMORY.
KtStatus KvFacetCheckForFailure(KtNat32 code, KtPrim primitive) noexcept {
  kv_fa_settings *s = settings();
  const KtNat32 mask = s ? s->failure_mask.load(std::memory_order_relaxed) : KI_FACET_FAILURE_MASK_DEFAULT;
  const KtNat32 m = code & mask;
  // The sign comes from the code before masking, so the mask cannot hide it. It lets the
  // negative_only rows through; a negative code with no bit left still ends as OK, as no row
  // matches.
  const bool negative = code & 0x80000000u;
  if (!negative && !m) return KI_STATUS_OK;
  KtStatus result = KI_STATUS_OK;
  for (const Failure &f : kFailures) {
    if (!(m & f.bit) || (f.negative_only && !negative)) continue;
    if (f.message) {
      KiDiagnosticBegin(f.status, f.message, KI_MODULE_FACETER);
      KiDiagnosticGenericPtr(primitive);
      KiDiagnosticEnd();
    }
    result = f.status;
  }
  return result;
}

// fractions doubles as the mark of initialised settings: a second call is refused until
// KvTerminateFaceterControl clears it. It is set only once the block exists, so after a failed
// allocation the call can be made again.
KtStatus KvInitialiseFaceterControl() noexcept {
  kv_fa_settings *s = settings();
  if (!s || s->fractions) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < KV_FA_TOLERANCES; ++i) {
    s->tolerance_default[i] = kToleranceDefaults[i];
    s->tolerance[i].store(kToleranceDefaults[i]);
    s->tolerance_min[i] = kToleranceMin;
    s->tolerance_max[i] = kToleranceMax;
  }
  // Has to follow the loop above, as the refresh first looks at the default of tolerance 4.
  kv_fa_refresh_precision_tols();
  s->retain_edge_data.store(0);
  s->share_mode.store(0);
  s->quality.store(0);
  for (int set = 0; set < 2; ++set)
    for (int b = 0; b < 2; ++b) s->sampling[set][b].store(kSamplingDefault[set][b]);
  s->generator_mode.store(0);
  s->cove_fast_connect.store(1);
  void *block = KiAllocate(sizeof kSamplingFractions);
  if (!block) return KI_STATUS_NO_MEMORY;
  s->fractions = new (block) KtDouble[KV_FA_SAMPLES];
  for (int i = 0; i < KV_FA_SAMPLES; ++i) s->fractions[i] = kSamplingFractions[i];
  s->failure_mask.store(KI_FACET_FAILURE_MASK_DEFAULT);
  return KI_STATUS_OK;
}

// Gives back the fractions alone and clears the pointer, which allows a new initialisation; the
// other settings keep their values until then.
KtStatus KvTerminateFaceterControl() noexcept {
  kv_fa_settings *s = settings();
  if (!s || !s->fractions) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(s->fractions);
  s->fractions = nullptr;
  return KI_STATUS_OK;
}
