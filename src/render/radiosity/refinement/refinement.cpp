/*
** Radiosity refinements: the counted record from free list 0x60006, its
** criteria 0-24 (set, get, unset, state), the quality presets, the debug
** diagnostic, the derivation of the scene-unit sizes and the module's
** initialise, reset and terminate steps for them. Areas are relative (per
** cent of the scene box's largest face) until the absolute flag is on.
** One thread at a time, as the whole module.
*/
#include <algorithm>
#include <cmath>
#include <new>

#include "ki/diagnostics.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "system/kit/cells.h"

namespace {

// Criterion n: its name, the type of its cell and its `setbits` bit.
struct Criterion {
  // Null marks a number that is not in use, which numbered() tests.
  const char *name;
  KtNat32 type;
  // Zero for a criterion that can be read but not set, so that tests against setbits come out
  // false.
  KtNat32 bit;
  KtNat32 flag;  // the value flag of a boolean criterion
};
// The index is the criterion number, so an entry cannot be moved or dropped without shifting those
// after it; the empty entry holds place 12. The bits do not follow the numbers: FF accuracy, 10,
// has 0x800 and quality, 11, has 0x400.
constexpr Criterion kCriteria[KV_RP_LAST_CRITERION + 1] = {
    {"KI_RP_CRIT_ADAP_MESHING", KI_TYPE_BOOLEAN, 0x1, KV_RP_ADAPTIVE},
    {"KI_RP_CRIT_KEEP_EDGES", KI_TYPE_BOOLEAN, 0x2, KV_RP_KEEP_EDGES},
    {"KI_RP_CRIT_MESH_ACCURACY", KI_TYPE_FLOAT, 0x4, 0},
    {"KI_RP_CRIT_MIN_AREA", KI_TYPE_FLOAT, 0x8, 0},
    {"KI_RP_CRIT_MAX_AREA", KI_TYPE_FLOAT, 0x10, 0},
    {"KI_RP_CRIT_NUM_PATCHES", KI_TYPE_NAT32, 0x20, 0},
    {"KI_RP_CRIT_INIT_ELEMENTS", KI_TYPE_NAT32, 0x40, 0},
    {"KI_RP_CRIT_MAX_ELEMENTS", KI_TYPE_NAT32, 0x80, 0},
    {"KI_RP_CRIT_MIN_SAMPLES", KI_TYPE_NAT32, 0x100, 0},
    {"KI_RP_CRIT_MAX_SAMPLES", KI_TYPE_NAT32, 0x200, 0},
    {"KI_RP_CRIT_FF_ACCURACY", KI_TYPE_ENUM, 0x800, 0},
    {"KI_RP_CRIT_QUALITY", KI_TYPE_NAT32, 0x400, 0},
    {nullptr, 0, 0, 0},
    {"KI_RP_CRIT_MAX_ELT_AREA", KI_TYPE_FLOAT, 0x2000, 0},
    {"KI_RP_CRIT_REMOVE_AREA_DIRECT", KI_TYPE_BOOLEAN, 0x8000, KV_RP_REMOVE_AREA_DIRECT},
    {"KI_RP_CRIT_MESH_BITS", KI_TYPE_BITFIELD, 0x10000, 0},
    {"KI_RP_CRIT_RECEIVE_RAD", KI_TYPE_BOOLEAN, 0x20000, KV_RP_RECEIVE},
    {"KI_RP_CRIT_BOUNCE_RAD", KI_TYPE_BOOLEAN, 0x40000, KV_RP_BOUNCE},
    {"KI_RP_CRIT_DOUBLE_SIDED", KI_TYPE_BOOLEAN, 0x80000, KV_RP_DOUBLE_SIDED},
    {"KI_RP_CRIT_SET_BITS", KI_TYPE_BITFIELD, 0, 0},
    {"KI_RP_CRIT_ABSOLUTE_SIZE", KI_TYPE_BOOLEAN, 0x100000, KV_RP_ABSOLUTE},
    {"KI_RP_CRIT_MIN_PAT_AREA", KI_TYPE_FLOAT, 0x200000, 0},
    {"KI_RP_CRIT_DIRECT_OCCLUDER", KI_TYPE_BOOLEAN, 0x400000, KV_RP_DIRECT_OCCLUDER},
    {"KI_RP_CRIT_INDIRECT_OCCLUDER", KI_TYPE_BOOLEAN, 0x800000, KV_RP_INDIRECT_OCCLUDER},
    {"KI_RP_CRIT_MIN_BOUNDS_SIZE", KI_TYPE_FLOAT, 0x1000000, 0},
};

// The criteria a quality preset sets (and its unset clears).
constexpr KtNat32 kQualityBits = 0x400 | 0x1 | 0x4 | 0x8 | 0x10 | 0x100 | 0x200 | 0x800 | 0x2000 | 0x200000;

// The quality presets' criteria, by quality 0-9.
struct QualityRow {
  // Accuracy and areas are in per cent, as a caller would pass them to
  // KiRadiosityRefinementSetCriterion. The one max_area serves both the maximum area and the
  // maximum element area.
  bool adaptive;
  KtFloat accuracy, min_area, min_pat_area, max_area;
  KtNat32 min_samples, max_samples, ff;
};
// Rows run in pairs, so quality 5 is the second entry of the third line: accuracy 45, areas from
// 0.002 to 0.97, 3 samples at both ends, FF accuracy 1. From row to row the areas shrink and the
// sample counts never fall.
constexpr QualityRow kQuality[10] = {
    {false, 0, 0.05f, 0, 7, 1, 1, 0},       {true, 20, 0.025f, 0, 4.72f, 1, 1, 0},
    {true, 30, 0.01f, 0, 3.18f, 1, 1, 0},   {true, 35, 0.005f, 0, 2.14f, 1, 3, 1},
    {true, 40, 0.0035f, 0, 1.44f, 1, 3, 1}, {true, 45, 0.002f, 0, 0.97f, 3, 3, 1},
    {true, 50, 0.001f, 0, 0.65f, 3, 6, 2},  {true, 55, 0.00075f, 0, 0.44f, 3, 6, 2},
    {true, 60, 0.0005f, 0, 0.3f, 3, 9, 2},  {true, 65, 0.00025f, 0, 0.2f, 3, 10, 2},
};

constexpr KtRadiosityRefinement kModuleDefault = {
    .bits = KV_RP_DEFAULT_BITS, .setbits = 0, .mesh_accu = 0.3f, .min_area = 0.01f, .min_area_eps = -1,
    .min_pat_area = 0, .min_pat_area_eps = -1, .max_area = 3.18f, .max_edge_len = -1, .max_elt_area = 3.18f,
    .max_elt_edge_len = -1, .min_bounds_size = 0, .num_pats = 0, .init_elts = 0, .max_elts = 0,
    .min_samples = 1, .max_samples = 1, .quality = 2, .ref_count = 1, .min_samples_index = 0, .ff_accu = 0,
};

// The range test has to come first, as it guards the index. Numbers above the last criterion and
// the empty entry 12 both fail.
bool numbered(KtNat32 n) noexcept { return n <= KV_RP_LAST_CRITERION && kCriteria[n].name; }

void fail_number(KtInt32 message, KtNat32 n) noexcept {
  kv_rp_diagnostic(KI_STATUS_ERROR_BAD_ARGUMENT, message, {kv_cell_nat32(n)});
}

// Area criterion n's given, scene-unit and derived-flag fields.
struct AreaFields {
  // given is the number as the caller passed it, after clamping; unit is the same size in scene
  // units and counts once the derived flag is on in bits.
  KtFloat KtRadiosityRefinement::*given;
  KtFloat KtRadiosityRefinement::*unit;
  KtNat32 derived;
  bool edge;  // the scene-unit form is an edge length
};
AreaFields area_fields(KtNat32 n) noexcept {
  switch (n) {
    case KI_RP_CRIT_MIN_AREA:
      return {&KtRadiosityRefinement::min_area, &KtRadiosityRefinement::min_area_eps, KV_RP_MIN_AREA_DERIVED, false};
    case KI_RP_CRIT_MAX_AREA:
      return {&KtRadiosityRefinement::max_area, &KtRadiosityRefinement::max_edge_len, KV_RP_MAX_EDGE_DERIVED, true};
    case KI_RP_CRIT_MAX_ELT_AREA:
      return {&KtRadiosityRefinement::max_elt_area, &KtRadiosityRefinement::max_elt_edge_len,
              KV_RP_MAX_ELT_EDGE_DERIVED, true};
    default:
      return {&KtRadiosityRefinement::min_pat_area, &KtRadiosityRefinement::min_pat_area_eps,
              KV_RP_MIN_PAT_AREA_DERIVED, false};
  }
}

void set_area(KtRadiosityRefinement &r, KtNat32 n, KtFloat v) noexcept {
  const AreaFields f = area_fields(n);
  if (!(v >= 0)) v = 0;  // NaN as a negative value
  // An absolute area needs no scene box, so its scene-unit form is made at once and marked as
  // derived.
  if (r.bits & KV_RP_ABSOLUTE) {
    r.*f.given = v;
    r.*f.unit = f.edge ? kv_rp_edge_of(v) : v;
    r.bits |= f.derived;
  } else {
    // A relative area is a percentage, so 150 is stored as 100.
    r.*f.given = std::min(v, 100.0f);
    r.*f.unit = -1;
    // Dropping the flag makes rp_ref_derive or a merge compute the scene-unit form afresh; with
    // the flag left on they would go on using the -1.
    r.bits &= ~f.derived;
  }
}

// Zero samples become 1, and the upper cut keeps the count within the module's limit.
KtNat32 clamp_samples(KtNat32 m) noexcept { return m == 0 ? 1 : std::min(m, KV_RP_MAX_SAMPLES); }

void warn_global(KtRadiosityRefinement *r, const char *criterion, const char *a, const char *b) noexcept {
  kv_rp_diagnostic(KI_SEVERITY_WARNING, KV_RP_MSG_GLOBAL_LOCAL,
                   {kv_cell_pointer(KI_TYPE_GENERIC_PTR, r), kv_cell_string(criterion), kv_cell_string(a),
                    kv_cell_string(b)});
}

bool is_global(const KtRadiosityRefinement *r) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  // The test is on the address: a copy of the global refinement is not global.
  return s && s->global_refinement == r;
}

}  // namespace

// Squared, the result is the area times KV_RP_EDGE_FACTOR, the form in which rp_order_areas
// compares sizes.
KtFloat kv_rp_edge_of(KtFloat area) noexcept { return static_cast<KtFloat>(std::sqrt(area * KV_RP_EDGE_FACTOR)); }

extern "C" KI_API KtNat32 kv_rp_sort_sampling(KtDouble samples) noexcept {
  // Fifteen bounds make 16 levels, 0 to 15, and a count equal to a bound belongs to the level
  // above it: 3 gives 1, 4 gives 2, 64 gives 15. The loop tests i before it reads a bound.
  static constexpr double kBounds[] = {2.5, 4, 5.5, 8, 10, 13, 16, 19, 23.5, 27, 32.5, 41, 47.5, 52.5, 60};
  KtNat32 i = 0;
  while (i < 15 && !(samples < kBounds[i])) ++i;
  return i;
}

bool kv_rp_crit_set(const KtRadiosityRefinement *r, KtNat32 n) noexcept {
  // Null, an unused number and KI_RP_CRIT_SET_BITS, whose bit is 0, all answer false.
  return r && numbered(n) && (r->setbits & kCriteria[n].bit);
}
// Out of range and the empty entry both give 0, which changes nothing when it is ORed into
// setbits.
KtNat32 kv_rp_crit_bit(KtNat32 n) noexcept { return n <= KV_RP_LAST_CRITERION ? kCriteria[n].bit : 0; }
const char *kv_rp_crit_name(KtNat32 n) noexcept { return n <= KV_RP_LAST_CRITERION ? kCriteria[n].name : nullptr; }

void kv_rp_ref_hold(KtRadiosityRefinement *r) noexcept {
  // Each hold is to be matched by one kv_rp_ref_deallocate.
  if (r) ++r->ref_count;
}

bool kv_rp_ref_live(const KtRadiosityRefinement *r) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  // r is looked up by address and not read, so the question can be asked of a pointer whose block
  // is gone.
  return r && s && s->live_refinements && s->live_refinements->count(r);
}

KtStatus kv_rp_ref_deallocate(KtRadiosityRefinement *r) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!r || !s) return KI_STATUS_ERROR_BAD_ARGUMENT;
  assert(r->ref_count > 0);
  // The block survives while another holder counts on it; the last one out releases it.
  if (--r->ref_count > 0) return KI_STATUS_OK;
  // The address leaves the live set before the block goes back, so kv_rp_ref_live does not vouch
  // for a released block.
  if (s->live_refinements) s->live_refinements->erase(r);
  return KiFreeListDeallocate(s->refinements, r);
}

extern "C" KtRadiosityRefinement *KiRadiosityRefinementCreate(void) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->refinements) return nullptr;
  auto *r = static_cast<KtRadiosityRefinement *>(KiFreeListAllocate(s->refinements));
  if (!r) return nullptr;
  // The insertion may throw when memory runs out, and an exception leaving a noexcept function
  // would end the program. The block goes back to the list, so nothing is lost.
  try {
    s->live_refinements->insert(r);
  } catch (...) {
    KiFreeListDeallocate(s->refinements, r);
    return nullptr;
  }
  *r = s->module_default;
  // The caller owns this one reference and gives it up through KiRadiosityRefinementDestroy.
  r->ref_count = 1;
  return r;
}

extern "C" KtRadiosityRefinement *KiRadiosityRefinementCopy(KtRadiosityRefinement *from) noexcept {
  if (!kv_rp_ref_live(from)) return nullptr;  // not a block this module instance holds: never read
  KtRadiosityRefinement *r = KiRadiosityRefinementCreate();
  if (!r) return nullptr;
  *r = *from;
  // The assignment brought the source's count along, but nobody else holds the copy yet.
  r->ref_count = 1;
  // A source can be destroyed and still held by others. Its copy starts afresh, or
  // KiRadiosityRefinementDestroy would refuse it.
  r->bits &= ~KV_RP_DESTROYED;
  return r;
}

extern "C" KtStatus KiRadiosityRefinementDestroy(KtRadiosityRefinement *r) noexcept {
  // A refinement kept past the module's end lies in a free list since gone: refused untouched.
  if (!kv_rp_ref_live(r) || (r->bits & KV_RP_DESTROYED)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // The flag makes a second destroy fail while other holders keep the block: with a count of 2 the
  // first call leaves 1 and the record stays readable. It is set before the release because that
  // may free the block.
  r->bits |= KV_RP_DESTROYED;
  return kv_rp_ref_deallocate(r);
}

extern "C" KtNat32 KiRadiosityRefinementCriterionState(KtRadiosityRefinement *r, KtNat32 n) noexcept {
  if (!r || !numbered(n) || n == KI_RP_CRIT_SET_BITS) return 0;
  // 1 means set and 2 not set; 0 is kept for a null refinement or a number that has no state.
  return (r->setbits & kCriteria[n].bit) ? 1 : 2;
}

extern "C" KtStatus KiRadiosityRefinementUnSetCriterion(KtRadiosityRefinement *r, KtNat32 n) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (!numbered(n) || n == KI_RP_CRIT_SET_BITS) {
    fail_number(KV_RP_MSG_UNSET_CRITERION, n);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  if (n == KI_RP_CRIT_QUALITY) {
    // A set quality takes with it all the criteria a preset touches, including one the caller
    // changed by hand afterwards. If quality is not set, the others are left alone.
    if (r->setbits & kCriteria[n].bit) r->setbits &= ~kQualityBits;
  } else {
    // The stored value stays in its field and can still be read; it merely stops taking part in
    // merges.
    r->setbits &= ~kCriteria[n].bit;
  }
  return KI_STATUS_OK;
}

KtStatus kv_rp_set_ref_from_qual(KtRadiosityRefinement *r, KtNat32 quality) noexcept {
  const QualityRow &q = kQuality[std::min<KtNat32>(quality, 9)];
  r->quality = std::min<KtNat32>(quality, 9);
  // The quality bit is set here because KiRadiosityRefinementSetCriterion returns straight from
  // its quality case and does not reach its own marking line.
  r->setbits |= kCriteria[KI_RP_CRIT_QUALITY].bit;
  // Cell i belongs to criterion kOrder[i], so the two lists must change together. max_area stands
  // twice, for criteria 4 and 13.
  KtData cells[] = {kv_cell_boolean(q.adaptive ? KI_TRUE : KI_FALSE), kv_cell_float(q.accuracy),
                    kv_cell_float(q.min_area), kv_cell_float(q.min_pat_area), kv_cell_float(q.max_area),
                    kv_cell_float(q.max_area), kv_cell_nat32(q.min_samples), kv_cell_nat32(q.max_samples),
                    kv_cell_enum(q.ff)};
  // The minimum samples, 8, come before the maximum, 9. Setting the minimum may raise the maximum,
  // and the preset's own maximum then replaces it: on 1 and 1, preset 6 gives 3 and 3, then 3 and
  // 6.
  constexpr KtNat32 kOrder[] = {0, 2, 3, 21, 4, 13, 8, 9, 10};
  KtStatus status = 0;
  // A failure does not stop the rest; the codes are ORed together.
  for (size_t i = 0; i < std::size(kOrder); ++i) status |= KiRadiosityRefinementSetCriterion(r, kOrder[i], &cells[i]);
  return status;
}

extern "C" KtStatus KiRadiosityRefinementSetCriterion(KtRadiosityRefinement *r, KtNat32 n, KtData *value) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // A null value or a cell of type 0 is a request to unset, so it never counts as a type error.
  if (!value || value->type == 0) return KiRadiosityRefinementUnSetCriterion(r, n);
  if (!numbered(n) || n == KI_RP_CRIT_SET_BITS) {
    fail_number(KV_RP_MSG_SET_CRITERION, n);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  const Criterion &c = kCriteria[n];
  // No conversion is made: a float cell for a nat32 criterion is refused, and the refinement stays
  // as it was.
  if (value->type != c.type) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Two views of the same cell; each case uses the one that fits the type just checked.
  const KtNat32 word = value->value.n32;
  const KtFloat f = value->value.f32;
  switch (n) {
    case KI_RP_CRIT_MESH_ACCURACY:
      // Per cent in, fraction kept: 45 is stored as 0.45, 100 and above as 1, negative values and
      // NaN as 0.
      r->mesh_accu = f <= 0 || !(f == f) ? 0.0f : f >= 100 ? 1.0f : f * 0.01f;
      break;
    case KI_RP_CRIT_MIN_AREA: case KI_RP_CRIT_MAX_AREA: case KI_RP_CRIT_MAX_ELT_AREA: case KI_RP_CRIT_MIN_PAT_AREA:
      set_area(*r, n, f);
      break;
    case KI_RP_CRIT_NUM_PATCHES: case KI_RP_CRIT_INIT_ELEMENTS: {
      const bool patches = n == KI_RP_CRIT_NUM_PATCHES;
      (patches ? r->num_pats : r->init_elts) = word;
      // The masks are mesh bits in their stored place: 0x2 and 0x8 of the caller's word, moved up
      // by 2, are 0x8 and 0x20. The mesh bits case makes the same check from its side, so the
      // warning comes whichever criterion is set first.
      if (is_global(r) && (r->setbits & kCriteria[KI_RP_CRIT_MESH_BITS].bit) && (r->bits & (patches ? 0x8u : 0x20u)))
        warn_global(r, c.name, "per primitive", "globally");
      break;
    }
    case KI_RP_CRIT_MAX_ELEMENTS:
      r->max_elts = word;
      // A count above 1 means that someone besides the creator holds the global refinement.
      if (r->ref_count > 1 && is_global(r)) warn_global(r, c.name, "globally", "per primitive");
      break;
    case KI_RP_CRIT_MIN_SAMPLES: {
      const KtNat32 m = clamp_samples(word);
      r->min_samples = m;
      // The pair must stay in order, so a minimum of 5 over a maximum of 1 lifts the maximum to 5
      // and marks it as set too.
      if (r->max_samples < m) r->max_samples = m, r->setbits |= kCriteria[KI_RP_CRIT_MAX_SAMPLES].bit;
      r->min_samples_index = kv_rp_sort_sampling(m);
      break;
    }
    case KI_RP_CRIT_MAX_SAMPLES: {
      const KtNat32 m = clamp_samples(word);
      r->max_samples = m;
      if (m < r->min_samples) {
        r->min_samples = m, r->setbits |= kCriteria[KI_RP_CRIT_MIN_SAMPLES].bit;
        r->min_samples_index = kv_rp_sort_sampling(m);  // the index follows the count it stands for
      }
      break;
    }
    case KI_RP_CRIT_FF_ACCURACY:
      // Refused before anything is written. Other code uses the value as an index into three
      // names, as KiRadiosityRefinementDebug does.
      if (word > 2) {
        kv_rp_diagnostic(KI_STATUS_ERROR_BAD_ARGUMENT, KV_RP_MSG_FF_ACCURACY, {kv_cell_nat32(word)});
        return KI_STATUS_ERROR_BAD_ARGUMENT;
      }
      r->ff_accu = word;
      break;
    case KI_RP_CRIT_QUALITY:
      // Returns at once, as the preset marks its own criteria, quality among them.
      return kv_rp_set_ref_from_qual(r, std::min<KtNat32>(word, 9));
    case KI_RP_CRIT_MESH_BITS:
      // Four bits are taken from the word and moved up by 2, so 0xA is stored as 0x28; higher bits
      // are dropped.
      r->bits = (r->bits & ~KV_RP_MESH_BITS) | ((word & 0xF) << 2);
      if (is_global(r)) {
        if ((r->setbits & kCriteria[KI_RP_CRIT_NUM_PATCHES].bit) && (word & 0x2))
          warn_global(r, "KI_RP_CRIT_NUM_PATCHES", "per primitive", "globally");
        if ((r->setbits & kCriteria[KI_RP_CRIT_INIT_ELEMENTS].bit) && (word & 0x8))
          warn_global(r, "KI_RP_CRIT_INIT_ELEMENTS", "per primitive", "globally");
      }
      break;
    case KI_RP_CRIT_ABSOLUTE_SIZE: {
      const KtNat32 was = r->bits & KV_RP_ABSOLUTE;
      // The new flag has to be in place before the loop, because set_area reads it to decide how
      // to store an area.
      r->bits = word ? (r->bits | KV_RP_ABSOLUTE) : (r->bits & ~KV_RP_ABSOLUTE);
      // The numbers stay and their meaning changes. A set relative area of 2 becomes 2 in scene
      // units, ready at once; an absolute 250 turned relative is cut to 100 and waits to be
      // derived. Setting the same state again costs nothing.
      if ((r->bits & KV_RP_ABSOLUTE) != was)
        for (KtNat32 a : {3u, 13u, 21u, 4u})
          if (r->setbits & kCriteria[a].bit) set_area(*r, a, r->*area_fields(a).given);
      break;
    }
    case KI_RP_CRIT_MIN_BOUNDS_SIZE:
      // NaN fails the comparison and becomes 0 like a negative size.
      r->min_bounds_size = f >= 0 ? f : 0.0f;
      break;
    default:  // the booleans
      // The flag comes from the table, so a new boolean needs an entry in kCriteria but no case
      // here.
      r->bits = word ? (r->bits | c.flag) : (r->bits & ~c.flag);
      break;
  }
  // Reached after the value was accepted; a refused value leaves its criterion's set bit as it
  // was.
  r->setbits |= c.bit;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiRadiosityRefinementGetCriterion(KtRadiosityRefinement *r, KtNat32 n, KtData *out) noexcept {
  if (!r || !out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Unlike the setter, this accepts KI_RP_CRIT_SET_BITS, which returns the whole mask. A criterion
  // that is not set still yields its stored value; KiRadiosityRefinementCriterionState tells the
  // two apart.
  if (!numbered(n)) {
    fail_number(KV_RP_MSG_GET_CRITERION, n);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  switch (n) {
    // Back to per cent, the reverse of the setter.
    case KI_RP_CRIT_MESH_ACCURACY: *out = kv_cell_float(r->mesh_accu * 100); break;
    case KI_RP_CRIT_MIN_AREA: case KI_RP_CRIT_MAX_AREA: case KI_RP_CRIT_MAX_ELT_AREA: case KI_RP_CRIT_MIN_PAT_AREA:
      *out = kv_cell_float(r->*area_fields(n).given);
      break;
    case KI_RP_CRIT_MIN_BOUNDS_SIZE: *out = kv_cell_float(r->min_bounds_size); break;
    case KI_RP_CRIT_NUM_PATCHES: *out = kv_cell_nat32(r->num_pats); break;
    case KI_RP_CRIT_INIT_ELEMENTS: *out = kv_cell_nat32(r->init_elts); break;
    case KI_RP_CRIT_MAX_ELEMENTS: *out = kv_cell_nat32(r->max_elts); break;
    case KI_RP_CRIT_MIN_SAMPLES: *out = kv_cell_nat32(r->min_samples); break;
    case KI_RP_CRIT_MAX_SAMPLES: *out = kv_cell_nat32(r->max_samples); break;
    case KI_RP_CRIT_QUALITY: *out = kv_cell_nat32(r->quality); break;
    case KI_RP_CRIT_FF_ACCURACY: *out = kv_cell_enum(r->ff_accu); break;
    // Moved down by 2, so the caller gets the word in the form it was set.
    case KI_RP_CRIT_MESH_BITS: *out = kv_cell_word(KI_TYPE_BITFIELD, (r->bits & KV_RP_MESH_BITS) >> 2); break;
    case KI_RP_CRIT_SET_BITS: *out = kv_cell_word(KI_TYPE_BITFIELD, r->setbits); break;
    default: *out = kv_cell_boolean((r->bits & kCriteria[n].flag) ? KI_TRUE : KI_FALSE); break;
  }
  return KI_STATUS_OK;
}

extern "C" KtStatus KiRadiosityRefinementDebug(KtRadiosityRefinement *r) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  static constexpr const char *kMethods[] = {"SIMPLE", "SOLID", "EXACT"};
  // Guards the index into kMethods. An unknown value is still printed, as an error text, and the
  // status reports it.
  const bool known = r->ff_accu <= 2;
  kv_rp_diagnostic(
      KI_SEVERITY_DEBUG, KV_RP_MSG_REFINEMENT_DEBUG,
      {kv_cell_pointer(KI_TYPE_GENERIC_PTR, r), kv_cell_nat32(r->bits), kv_cell_nat32(r->setbits),
       kv_cell_double(r->max_area), kv_cell_double(r->max_elt_area), kv_cell_nat32(r->num_pats),
       kv_cell_nat32(r->init_elts), kv_cell_nat32(r->max_elts), kv_cell_string((r->bits & KV_RP_ADAPTIVE) ? "on" : "off"),
       kv_cell_double(r->min_area), kv_cell_double(r->mesh_accu * 100.0), kv_cell_nat32(r->min_samples),
       kv_cell_nat32(r->max_samples), kv_cell_nat32(r->quality),
       kv_cell_string((r->bits & KV_RP_KEEP_EDGES) ? "yes" : "no"),
       kv_cell_string(known ? kMethods[r->ff_accu] : "unknown (internal error)"), kv_cell_nat32(r->ref_count),
       kv_cell_string((r->bits & KV_RP_DESTROYED) ? "yes" : "no")});
  return known ? KI_STATUS_OK : KI_STATUS_RADIOSITY_INTERNAL;
}

// Derives the missing scene-unit forms of r from the scene box.
static KtStatus rp_ref_derive(const KtRadiosityModuleState &s, KtRadiosityRefinement &r) noexcept {
  constexpr KtNat32 kAll = KV_RP_MIN_AREA_DERIVED | KV_RP_MAX_EDGE_DERIVED | KV_RP_MAX_ELT_EDGE_DERIVED |
                           KV_RP_MIN_PAT_AREA_DERIVED;
  // With all four forms at hand the box is not needed, so a refinement whose areas are all
  // absolute passes before there is a valid box.
  if ((r.bits & kAll) == kAll) return KI_STATUS_OK;
  if (!s.box_face_area_valid) return KI_STATUS_ERROR_INVALID;
  // With a largest face of 200, x is 2: a maximum area of 3.18 gives 6.36 in scene units, and its
  // edge is the root of 6.36 times KV_RP_EDGE_FACTOR.
  const KtFloat x = s.box_face_area * 0.01f;
  for (KtNat32 a : {3u, 13u, 21u, 4u}) {
    const AreaFields f = area_fields(a);
    // Leaves absolute areas alone, which set_area has already put in scene units.
    if (r.bits & f.derived) continue;
    const KtFloat v = r.*f.given * x;
    r.*f.unit = f.edge ? kv_rp_edge_of(v) : v;
    r.bits |= f.derived;
  }
  return KI_STATUS_OK;
}

KtStatus kv_rp_ref_validate_global(KtRadiosityRefinement *r) noexcept {
  const KtRadiosityModuleState *s = kv_rp_state();
  if (!r || !s) return KI_STATUS_ERROR_INVALID;
  // Set even if the derivation then fails. kv_rp_ref_merge2 goes by this flag to take the element
  // limit as the scene's own.
  r->bits |= KV_RP_GLOBAL;
  return rp_ref_derive(*s, *r);
}

KtStatus kv_rp_ref_validate_scene() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->box_face_area_valid) return KI_STATUS_ERROR_INVALID;
  KtStatus status = KI_STATUS_OK;
  // Entities whose primitive has no refinement are passed over. One refinement may serve several
  // entities: after the first visit it is complete and returns early.
  for (KtRadiosityEntity *e = s->mesh.entity_list; e; e = e->next)
    if (KtRadiosityRefinement *r = KiPrimitiveGetRadiosityRefinement(e->source_primitive))
      status |= rp_ref_derive(*s, *r);
  if (s->default_refinement) status |= rp_ref_derive(*s, *s->default_refinement);
  return status;
}

// These four return -1 while the form has not been derived, and they expect a refinement that is
// not null.
KtFloat kv_rp_ref_get_min_area_eps(const KtRadiosityRefinement *r) noexcept { return r->min_area_eps; }
KtFloat kv_rp_ref_get_min_pat_area_eps(const KtRadiosityRefinement *r) noexcept { return r->min_pat_area_eps; }
KtFloat kv_rp_ref_get_max_edge_len(const KtRadiosityRefinement *r) noexcept { return r->max_edge_len; }
KtFloat kv_rp_ref_get_max_elt_edge_len(const KtRadiosityRefinement *r) noexcept { return r->max_elt_edge_len; }

// ---- the module's steps ----

KtStatus kv_rp_init_refs() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  // An existing free list means the step has already run; a second run would lose the list and its
  // records.
  if (!s || s->refinements) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Must precede the two creations below, which copy module_default. The live set has to exist by
  // then as well, since each creation enters itself there.
  s->module_default = kModuleDefault;
  s->refinements = KiFreeListCreate(KI_FREE_LIST_RADIOSITY_REFINEMENTS, sizeof(KtRadiosityRefinement));
  if (!s->refinements) return 6;
  s->live_refinements = new (std::nothrow) std::unordered_set<const KtRadiosityRefinement *>();
  if (!s->live_refinements) return KI_STATUS_FATAL_NO_MEMORY;
  s->default_refinement = KiRadiosityRefinementCreate();
  s->effective_refinement = KiRadiosityRefinementCreate();
  // What was made before a failure stays in the state; kv_rp_term_refs accepts either record being
  // null.
  if (!s->default_refinement || !s->effective_refinement) return KI_STATUS_FATAL_NO_MEMORY;
  // Merges start from a copy of this record, so the flag reaches the effective refinement unless
  // the element budget clears it.
  s->default_refinement->bits |= KV_RP_GLOBAL;
  s->global_refinement = nullptr;
  s->per_prim_refinements = 0;
  s->refinement_object_declared = 0;
  return KI_STATUS_OK;
}

KtStatus kv_rp_reset_refs(KtNat32 kind) noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->refinements) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Keeping the mesh keeps the refinements too. Otherwise the default is overwritten in place, so
  // pointers to it stay good.
  if (kind != KI_EXECUTE_RADIOSITY_RESET_KEEP_MESH) {
    *s->default_refinement = s->module_default;
    // The assignment has just replaced the bits, so the flag that kv_rp_init_refs gave has to be
    // added again.
    s->default_refinement->bits |= KV_RP_GLOBAL;
    kv_rp_global_release(*s);
  }
  return KiFreeListPurge(s->refinements);
}

KtStatus kv_rp_term_refs() noexcept {
  KtRadiosityModuleState *s = kv_rp_state();
  if (!s || !s->refinements) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Goes first, while the free list and the live set still exist.
  kv_rp_global_release(*s);
  KtStatus status = 0;
  // The module's own two records go straight back to the list whatever their count; the live set
  // that still names them is deleted below.
  if (s->default_refinement) status |= KiFreeListDeallocate(s->refinements, s->default_refinement);
  if (s->effective_refinement) status |= KiFreeListDeallocate(s->refinements, s->effective_refinement);
  s->default_refinement = s->effective_refinement = nullptr;
  status |= KiFreeListDestroy(s->refinements);
  // The null pointer is what lets kv_rp_init_refs run again and makes the other steps refuse until
  // then.
  s->refinements = nullptr;
  delete s->live_refinements;  // what primitives still name is no longer live
  s->live_refinements = nullptr;
  s->per_prim_refinements = 0;
  return status;
}
