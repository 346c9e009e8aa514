/*
** Facet refinement records: creation from the module's default or the
** built-in one, copies, the creator's release, the criteria set and read by
** number with typed values, the user flags, the module's default and mode,
** and the usable refinement a faceting call derives from a record. Use
** counts are atomic: primitives holding a record may be copied and
** destroyed on render threads while its creator lets it go. The usable
** copy is derived without writing the source, so threads faceting
** primitives that share a record do not race on it.
*/
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>

#include "geometry/faceter/faceter_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// The built-in default: flatness 0.5, aspect ratio 4, levels 0 to 10.
constexpr KtDouble kDefaultFlatness = 0.5;
constexpr KtDouble kDefaultAspectRatio = 4.0;
constexpr KtNat16 kDefaultMaxLevel = 10;
constexpr KtDouble kDefaultNormalDeviation = 20.0;  // degrees, supplied when nothing else bounds the faceting
constexpr KtNat16 kLevelCap = 255;
constexpr KtDouble kRightAngle = 90.0;

// The in-use bits are set by hand to match the non-zero values. KV_FA_EDITED is absent, so the
// derivation below takes these bits as they stand. The constant is only ever copied, never counted
// or released, hence uses 0.
constexpr KtFacetRefinement kBuiltIn = {
    .flatness = kDefaultFlatness,
    .sil_tol = 0, .min_pixel_area = 0, .surf_dev = 0, .norm_dev = 0, .min_facet_size = 0,
    .aspect_ratio = kDefaultAspectRatio,
    .uv_flatness = 0, .arc_length = 0, .bdy_factor = 0,
    .flags = KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_ASPECT_RATIO | KV_FA_IN_USE_MAX_LEVEL,
    .min_level = 0,
    .max_level = kDefaultMaxLevel,
    .uses = 0,
};

enum class Kind { real, level, user_flags };

// One criterion: its number, its field and the in-use bit the field has.
struct Criterion {
  KtNat32 number;
  Kind kind;
  // At most one of the two member pointers is set, and kind says which: real for Kind::real, level
  // for Kind::level, neither for Kind::user_flags. Test kind before following either.
  KtDouble _KtFacetRefinement::*real;
  KtNat16 _KtFacetRefinement::*level;
};
// uv_flatness has no row here, so the criterion calls cannot reach it, although kReals below still
// gives it an in-use bit.
const Criterion kCriteria[] = {
    {KI_FACET_CRITERION_FLATNESS, Kind::real, &_KtFacetRefinement::flatness, nullptr},
    {KI_FACET_CRITERION_SIL_TOL, Kind::real, &_KtFacetRefinement::sil_tol, nullptr},
    {KI_FACET_CRITERION_MIN_PIXEL_AREA, Kind::real, &_KtFacetRefinement::min_pixel_area, nullptr},
    {KI_FACET_CRITERION_SURF_DEV, Kind::real, &_KtFacetRefinement::surf_dev, nullptr},
    {KI_FACET_CRITERION_NORMAL_DEVIATION, Kind::real, &_KtFacetRefinement::norm_dev, nullptr},
    {KI_FACET_CRITERION_MIN_FACET_SIZE, Kind::real, &_KtFacetRefinement::min_facet_size, nullptr},
    {KI_FACET_CRITERION_ASPECT_RATIO, Kind::real, &_KtFacetRefinement::aspect_ratio, nullptr},
    {KI_FACET_CRITERION_MIN_LEVEL, Kind::level, nullptr, &_KtFacetRefinement::min_level},
    {KI_FACET_CRITERION_MAX_LEVEL, Kind::level, nullptr, &_KtFacetRefinement::max_level},
    {KI_FACET_CRITERION_BDY_FACTOR, Kind::real, &_KtFacetRefinement::bdy_factor, nullptr},
    {KI_FACET_CRITERION_USER_FLAGS, Kind::user_flags, nullptr, nullptr},
    {KI_FACET_CRITERION_ARC_LENGTH, Kind::real, &_KtFacetRefinement::arc_length, nullptr},
};

// The ten reals in record order, each with its in-use bit.
struct InUse {
  KtDouble _KtFacetRefinement::*real;
  KtNat32 bit;
};
// The two levels are missing because they count as in use when non-zero, not when they reach a
// tolerance.
constexpr InUse kReals[] = {
    {&_KtFacetRefinement::flatness, KV_FA_IN_USE_FLATNESS},
    {&_KtFacetRefinement::sil_tol, KV_FA_IN_USE_SIL_TOL},
    {&_KtFacetRefinement::min_pixel_area, KV_FA_IN_USE_MIN_PIXEL_AREA},
    {&_KtFacetRefinement::surf_dev, KV_FA_IN_USE_SURF_DEV},
    {&_KtFacetRefinement::norm_dev, KV_FA_IN_USE_NORM_DEV},
    {&_KtFacetRefinement::min_facet_size, KV_FA_IN_USE_MIN_FACET_SIZE},
    {&_KtFacetRefinement::aspect_ratio, KV_FA_IN_USE_ASPECT_RATIO},
    {&_KtFacetRefinement::uv_flatness, KV_FA_IN_USE_UV_FLATNESS},
    {&_KtFacetRefinement::arc_length, KV_FA_IN_USE_ARC_LENGTH},
    {&_KtFacetRefinement::bdy_factor, KV_FA_IN_USE_BDY_FACTOR},
};

const Criterion *find(KtNat32 number) noexcept {
  for (const Criterion &c : kCriteria)
    if (c.number == number) return &c;
  return nullptr;
}

// Reports the refusal and returns the same status, so a caller can refuse in one statement. The
// record is passed as a bare address and may be null.
KtStatus refuse(KtInt32 message, KtNat32 criterion, const KtFacetRefinement *refinement) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, message, KI_MODULE_FACETER);
  KiDiagnosticNat32(criterion);
  KiDiagnosticGenericPtr(refinement);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

// A record whose creator has let it go can still be in memory for other holders; the public
// criterion and copy calls refuse it through this test.
bool live(const KtFacetRefinement *r) noexcept { return r && !(r->flags & KV_FA_DESTROYED); }

// A real from a finite double or float.
bool real_of(const KtData &cell, KtDouble *out) noexcept {
  if (cell.type == KI_TYPE_DOUBLE) *out = cell.value.f64;
  else if (cell.type == KI_TYPE_FLOAT) *out = cell.value.f32;
  else return false;
  // NaN and infinities are refused, but *out has been written by then, so callers pass a local and
  // store it only on success.
  return std::isfinite(*out);
}

// A level from a Nat32 or a non-negative Int32; the record holds 16 bits,
// so a larger level is kept as the largest (the faceting cuts it to 255).
bool level_of(const KtData &cell, KtNat16 *out) noexcept {
  KtNat32 n = 0;
  if (cell.type == KI_TYPE_NAT32) n = cell.value.n32;
  else if (cell.type == KI_TYPE_INT32 && cell.value.i32 >= 0) n = KtNat32(cell.value.i32);
  else return false;
  *out = n > 0xFFFFu ? KtNat16(0xFFFFu) : KtNat16(n);
  return true;
}

kv_fa_settings *settings() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? c->settings : nullptr;
}

// Copies the values, user flags and edited mark. The source may be a default that its creator has
// already destroyed, so the destroyed mark is cleared, and the count starts at the one use the
// caller owns whatever the source's count was.
KtFacetRefinement *new_record(const KtFacetRefinement &from) noexcept {
  void *block = KiAllocate(sizeof(KtFacetRefinement));
  if (!block) return nullptr;
  auto *r = new (block) KtFacetRefinement(from);
  r->flags &= ~KV_FA_DESTROYED;
  r->uses = 1;
  return r;
}

KtDouble radians(KtDouble degrees) noexcept { return degrees * std::numbers::pi / 180.0; }

}  // namespace

void kv_fa_refinement_use(KtFacetRefinement *r) noexcept {
  // Relaxed order is enough for taking a use, because the caller must already hold the record by
  // some other use.
  if (r) std::atomic_ref<KtNat32>(r->uses).fetch_add(1, std::memory_order_relaxed);
}

void KvFacetRefinementDelete(KtFacetRefinement *r) noexcept {
  if (!r) return;
  // Acquire and release order make the other holders' writes visible to the thread that drops the
  // last use before it frees the block.
  const KtNat32 before = std::atomic_ref<KtNat32>(r->uses).fetch_sub(1, std::memory_order_acq_rel);
  assert(before > 0);  // every holder counted its use
  if (before == 1) {
    r->~_KtFacetRefinement();
    KiDeallocate(r);
  }
}

KtFacetRefinement *KvFacetRefinementCreate(void) noexcept {
  const KtFacetRefinement *from = KvFacetRefinementGetDefault();
  return new_record(from ? *from : kBuiltIn);
}

KtFacetRefinement *KiFacetRefinementCreate(void) noexcept { return KvFacetRefinementCreate(); }

KtFacetRefinement *KiFacetRefinementCopy(KtFacetRefinement *r) noexcept { return live(r) ? new_record(*r) : nullptr; }

// Gives up the creator's use and closes the record to further edits. With one primitive also
// holding it, the count goes from 2 to 1 and the primitive goes on using the record. The mark must
// be set before the release, since the release may free the block.
KtStatus KiFacetRefinementDestroy(KtFacetRefinement *r) noexcept {
  if (!r) return KI_STATUS_OK;
  if (r->flags & KV_FA_DESTROYED) return KI_STATUS_BAD_ARGUMENT;
  r->flags |= KV_FA_DESTROYED;
  KvFacetRefinementDelete(r);
  return KI_STATUS_OK;
}

KtStatus KvFacetRefinementSetUserFlags(KtFacetRefinement *r, KtNat32 value) noexcept {
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 low = value & 0xFFFFu;
  if (low & ~KtNat32{KI_FACET_USER_FLAG_SILHOUETTES}) return KI_STATUS_BAD_ARGUMENT;
  // The user flags occupy the upper 16 bits of flags; callers pass and receive them shifted down
  // to the lower 16.
  KtNat32 user = r->flags >> 16;
  // Adding is tested first, so it wins when both mode bits are given. Without a mode bit the low
  // half replaces the old flags, and a stray bit under 0x3FFF0000 is refused. Nothing is stored
  // until the value has been accepted.
  if (value & KI_FACET_USER_FLAGS_ADD) user |= low;
  else if (value & KI_FACET_USER_FLAGS_CLEAR) user &= ~low;
  else if (value & 0x3FFF0000u) return KI_STATUS_BAD_ARGUMENT;
  else user = low;
  r->flags = (r->flags & ~KV_FA_USER_FLAGS) | user << 16;
  return KI_STATUS_OK;
}

KtNat32 KvFacetRefinementGetUserFlags(const KtFacetRefinement *r) noexcept { return r ? r->flags >> 16 : 0; }

KtStatus KiFacetRefinementSetCriterion(KtFacetRefinement *r, KtNat32 criterion, KtData *value) noexcept {
  const Criterion *c = find(criterion);
  if (!live(r) || !value || !c) return refuse(KV_FA_MSG_SET_CRITERION, criterion, r);
  switch (c->kind) {
    case Kind::real: {
      KtDouble real = 0;
      if (!real_of(*value, &real)) return refuse(KV_FA_MSG_SET_CRITERION, criterion, r);
      // The value is stored even when it is zero or negative; whether it counts as in use is
      // decided later, when the usable copy is derived.
      r->*c->real = real;
      break;
    }
    case Kind::level: {
      KtNat16 level = 0;
      if (!level_of(*value, &level)) return refuse(KV_FA_MSG_SET_CRITERION, criterion, r);
      r->*c->level = level;
      break;
    }
    case Kind::user_flags:  // not an edit of the criteria: no 0x4000
      if (value->type != KI_TYPE_BITFIELD || KvFacetRefinementSetUserFlags(r, value->value.n32) != KI_STATUS_OK)
        return refuse(KV_FA_MSG_SET_CRITERION, criterion, r);
      return KI_STATUS_OK;
  }
  // The in-use bits are not updated here. The mark tells KvGetUseableFacetRefinement to work them
  // out from the values, so a criterion is switched off by setting it to 0.
  r->flags |= KV_FA_EDITED;
  return KI_STATUS_OK;
}

KtStatus KiFacetRefinementGetCriterion(KtFacetRefinement *r, KtNat32 criterion, KtData *value) noexcept {
  const Criterion *c = find(criterion);
  if (!live(r) || !value || !c) return refuse(KV_FA_MSG_GET_CRITERION, criterion, r);
  *value = KtData{};
  switch (c->kind) {
    case Kind::real:
      // A real comes back as a double even if it was set from a float, and a level as a Nat32 even
      // if set from an Int32. The stored value is given whether or not the criterion is in use.
      value->type = KI_TYPE_DOUBLE;
      value->value.f64 = r->*c->real;
      break;
    case Kind::level:
      value->type = KI_TYPE_NAT32;
      value->value.n32 = r->*c->level;
      break;
    case Kind::user_flags:
      value->type = KI_TYPE_BITFIELD;
      value->value.n32 = KvFacetRefinementGetUserFlags(r);
      break;
  }
  return KI_STATUS_OK;
}

KtStatus KiFacetRefinementDebug(KtFacetRefinement *r) noexcept { return KvFacetRefinementDebug(r); }

KtStatus KvFacetRefinementDebug(KtFacetRefinement *r) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_FA_MSG_DEBUG_RECORD, KI_MODULE_FACETER);
  KiDiagnosticGenericPtr(r);
  KiDiagnosticEnd();
  if (!r) return KI_STATUS_OK;
  const auto reals = [](KtInt32 message, std::initializer_list<KtDouble> values) {
    KiDiagnosticBegin(KI_STATUS_DEBUG, message, KI_MODULE_FACETER);
    for (KtDouble v : values) KiDiagnosticDouble(v);
    KiDiagnosticEnd();
  };
  reals(KV_FA_MSG_DEBUG_SCREEN, {r->flatness, r->sil_tol, r->min_pixel_area});
  reals(KV_FA_MSG_DEBUG_SPACE, {r->surf_dev, r->norm_dev, r->min_facet_size, r->aspect_ratio, r->bdy_factor});
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_FA_MSG_DEBUG_LEVELS, KI_MODULE_FACETER);
  KiDiagnosticInt32(r->min_level);
  KiDiagnosticInt32(r->max_level);
  KiDiagnosticEnd();
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_FA_MSG_DEBUG_FLAGS, KI_MODULE_FACETER);
  KiDiagnosticDouble(r->uv_flatness);
  KiDiagnosticNat32(r->flags);
  KiDiagnosticNat32(std::atomic_ref<KtNat32>(r->uses).load(std::memory_order_relaxed));
  KiDiagnosticEnd();
  return KI_STATUS_OK;
}

// The pointer is lent without a use of its own. Null means no default is set, or the module has no
// context, and callers then fall back on kBuiltIn.
KtFacetRefinement *KvFacetRefinementGetDefault() noexcept {
  kv_fa_settings *s = settings();
  return s ? s->default_refinement.load(std::memory_order_acquire) : nullptr;
}

KtStatus KvFacetRefinementSetDefault(KtFacetRefinement *r) noexcept {
  kv_fa_settings *s = settings();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // The new use is taken before the old default is released. Setting the current default again
  // thus goes from 1 use to 2 and back to 1, never through 0. A null record brings back the
  // built-in default.
  kv_fa_refinement_use(r);
  KvFacetRefinementDelete(s->default_refinement.exchange(r, std::memory_order_acq_rel));
  return KI_STATUS_OK;
}

KtNat32 KvQueryViewIndepRefinements() noexcept {
  kv_fa_settings *s = settings();
  return s ? s->view_independent.load(std::memory_order_relaxed) : 0;
}

KtStatus KvEnableViewIndepRefinements(KtNat32 on) noexcept {
  kv_fa_settings *s = settings();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  s->view_independent.store(on ? 1 : 0, std::memory_order_relaxed);
  return KI_STATUS_OK;
}

// Works on a local copy in three stages: in-use bits are settled, missing or conflicting bounds
// are resolved, and the values are converted to squares and cosines. The order matters, since the
// first two stages compare plain distances and degrees.
KtStatus KvGetUseableFacetRefinement(KtFacetRefinement *source, KtUseableFacetRefinement *usable) noexcept {
  if (!usable) return KI_STATUS_BAD_ARGUMENT;
  const bool independent = KvQueryViewIndepRefinements() != 0;
  if (!source) source = KvFacetRefinementGetDefault();
  const bool built_in = !source;
  KtFacetRefinement r = built_in ? kBuiltIn : *source;
  // The copy lives inside the caller's structure and is not counted, so it must not be passed to
  // KvFacetRefinementDelete.
  r.uses = 0;
  // An edited record's in-use bits, from its values; the source keeps its own.
  if (r.flags & KV_FA_EDITED) {
    // The magnitude is compared, so a negative value also counts as in use.
    const KtDouble p1 = kv_fa_get_precision_tols()->tol[1].load(std::memory_order_relaxed);
    KtNat32 bits = 0;
    for (const InUse &u : kReals)
      if (std::fabs(r.*u.real) >= p1) bits |= u.bit;
    if (r.min_level) bits |= KV_FA_IN_USE_MIN_LEVEL;
    if (r.max_level) bits |= KV_FA_IN_USE_MAX_LEVEL;
    // The old in-use bits are dropped, not merged, or a criterion since set to 0 would stay in
    // force.
    r.flags = (r.flags & KV_FA_USER_FLAGS) | bits;
  }
  r.flags &= ~(KV_FA_EDITED | KV_FA_DESTROYED);
  // The built-in values already agree with each other in the view-dependent mode, so there is
  // nothing to resolve and they go straight to the conversion.
  if (!(built_in && !independent)) {
    KtNat32 &f = r.flags;
    // A silhouette tolerance looser than the flatness is dropped: 0.8 against a flatness of 0.5
    // goes, 0.2 stays.
    if ((f & KV_FA_IN_USE_FLATNESS) && (f & KV_FA_IN_USE_SIL_TOL) && r.sil_tol > r.flatness) {
      f &= ~KV_FA_IN_USE_SIL_TOL;
    } else if ((f & KV_FA_IN_USE_SIL_TOL) && !(f & KV_FA_IN_USE_FLATNESS)) {
      // A silhouette tolerance without a flatness takes its place: 0.3 alone becomes a flatness of
      // 0.3.
      r.flatness = r.sil_tol;
      f = (f & ~KV_FA_IN_USE_SIL_TOL) | KV_FA_IN_USE_FLATNESS;
    }
    // Only the bit is cleared for a factor of 1 or more; the value stays and still enters the
    // boundary products below.
    if ((f & KV_FA_IN_USE_BDY_FACTOR) && (r.bdy_factor >= 1 || kv_fa_close(r.bdy_factor, 1))) f &= ~KV_FA_IN_USE_BDY_FACTOR;
    // Fills in only what is missing: a record with a normal deviation of 15 keeps it and gains
    // just the maximum level of 10.
    const auto supply_angle_and_depth = [&r, &f] {
      if (!(f & KV_FA_IN_USE_NORM_DEV)) {
        r.norm_dev = kDefaultNormalDeviation;
        f |= KV_FA_IN_USE_NORM_DEV;
      }
      if (!(f & KV_FA_IN_USE_MAX_LEVEL)) {
        r.max_level = kDefaultMaxLevel;
        f |= KV_FA_IN_USE_MAX_LEVEL;
      }
    };
    if (independent) {
      // Flatness does not count as a bound in this mode, so without a surface deviation the angle
      // and depth are supplied even if a flatness is set.
      if (!(f & KV_FA_IN_USE_SURF_DEV)) supply_angle_and_depth();
      f |= KV_FA_VIEW_INDEPENDENT;
    } else if (!(f & (KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_MAX_LEVEL))) {
      // A pixel area alone gets the default flatness as its companion; otherwise the angle and
      // depth are supplied. A normal deviation by itself also arrives here, and the warning is
      // given for it too.
      if (f & KV_FA_IN_USE_MIN_PIXEL_AREA) {
        r.flatness = kDefaultFlatness;
        f |= KV_FA_IN_USE_FLATNESS;
      } else {
        supply_angle_and_depth();
      }
      KiDiagnosticBegin(KI_STATUS_WARNING, KV_FA_MSG_DEFAULT_SUPPLIED, KI_MODULE_FACETER);
      KiDiagnosticGenericPtr(source);
      KiDiagnosticEnd();
    }
    // An unused maximum becomes 255 without gaining its bit, so later code can read max_level
    // without testing the bit. The minimum is then cut to fit: 12 under a maximum of 10 becomes
    // 10.
    if (!(r.flags & KV_FA_IN_USE_MAX_LEVEL) || r.max_level > kLevelCap) r.max_level = kLevelCap;
    r.min_level = std::min(r.min_level, r.max_level);
  }
  const KtDouble angle = radians(std::min(std::fabs(r.norm_dev), kRightAngle));  // -120 is 90, not 120
  const KtDouble bdy2 = r.bdy_factor * r.bdy_factor;
  // The tolerances are squared before the boundary products are taken. Flatness 0.5 becomes 0.25,
  // and a boundary factor of 0.5 gives 0.25 * 0.25 = 0.0625, the square of 0.25.
  r.flatness *= r.flatness;
  r.sil_tol *= r.sil_tol;
  r.surf_dev *= r.surf_dev;
  usable->bdy_flatness = r.flatness * bdy2;
  usable->bdy_surf_dev = r.surf_dev * bdy2;
  // The factor scales the angle, not the cosine: 20 degrees with a factor of 0.5 gives 1 - cos 10,
  // about 0.0152, beside about 0.0603 for the interior.
  usable->bdy_norm_dev = 1 - std::cos(r.bdy_factor * angle);
  r.norm_dev = 1 - std::cos(angle);
  r.aspect_ratio /= 2;
  usable->r = r;
  return KI_STATUS_OK;
}

// Takes a record already converted by KvGetUseableFacetRefinement, so the values written here must
// be in converted form as well.
void kv_fa_refinement_without_screen(KtUseableFacetRefinement *usable, const KtFacetRefinement *source) noexcept {
  KtFacetRefinement &r = usable->r;
  constexpr KtNat32 kScreen = KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_SIL_TOL | KV_FA_IN_USE_MIN_PIXEL_AREA;
  if (!(r.flags & kScreen)) return;
  r.flags &= ~kScreen;
  // A surface or normal deviation still bounds the faceting once the screen criteria are gone, so
  // nothing has to be supplied.
  if (r.flags & (KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_NORM_DEV)) return;
  const KtDouble angle = radians(kDefaultNormalDeviation);
  r.norm_dev = 1 - std::cos(angle);
  usable->bdy_norm_dev = 1 - std::cos(r.bdy_factor * angle);
  // An unused maximum was resolved to 255 earlier, so the smaller value is right either way: 255
  // becomes 10, and a chosen 6 stays 6.
  r.max_level = std::min(r.max_level, kDefaultMaxLevel);
  r.min_level = std::min(r.min_level, r.max_level);
  r.flags |= KV_FA_IN_USE_NORM_DEV | KV_FA_IN_USE_MAX_LEVEL;
  KiDiagnosticBegin(KI_STATUS_WARNING, KV_FA_MSG_DEFAULT_SUPPLIED, KI_MODULE_FACETER);
  KiDiagnosticGenericPtr(source);
  KiDiagnosticEnd();
}

// Tightening keeps the levels at or below the resolution's cap: a sum past
// it would pass a level the quad tree never reaches.
KtStatus KvFacetRefinementScale(KtUseableFacetRefinement *usable, KtDouble factor, KtInt32 levels) noexcept {
  if (!usable) return KI_STATUS_BAD_ARGUMENT;
  KtFacetRefinement &r = usable->r;
  // The distances are held squared, so a factor of 0.5 multiplies them by 0.25.
  const KtDouble f2 = factor * factor;
  const auto narrower = [factor](KtDouble one_minus_cos) {
    // Goes back to the angle, scales it and converts again: about 0.0603 is 20 degrees, and a
    // factor of 0.5 gives 10 degrees, about 0.0152. The clamp keeps a rounding error from taking
    // acos out of its domain.
    return 1 - std::cos(factor * std::acos(std::clamp(1 - one_minus_cos, -1.0, 1.0)));
  };
  if (r.flags & KV_FA_IN_USE_FLATNESS) {
    r.flatness *= f2;
    usable->bdy_flatness *= f2;
  }
  if (r.flags & KV_FA_IN_USE_SIL_TOL) r.sil_tol *= f2;
  if (r.flags & KV_FA_IN_USE_SURF_DEV) {
    r.surf_dev *= f2;
    usable->bdy_surf_dev *= f2;
  }
  if (r.flags & KV_FA_IN_USE_NORM_DEV) {
    r.norm_dev = narrower(r.norm_dev);
    usable->bdy_norm_dev = narrower(usable->bdy_norm_dev);
  }
  const auto raised = [levels](KtNat16 level) {
    // The sum is made in 64 bits so that no Int32 change can overflow: 250 + 10 is held at 255,
    // and 3 - 5 at 0.
    return KtNat16(std::clamp<std::int64_t>(std::int64_t(level) + levels, 0, kLevelCap));
  };
  if (r.flags & KV_FA_IN_USE_MIN_LEVEL) r.min_level = raised(r.min_level);
  if (r.flags & KV_FA_IN_USE_MAX_LEVEL) r.max_level = raised(r.max_level);
  // The levels move separately, each only if in use, so the minimum has to be brought back under
  // the maximum.
  r.min_level = std::min(r.min_level, r.max_level);
  return KI_STATUS_OK;
}

KtStatus KvInitialiseFacetRefinements() noexcept {
  kv_fa_settings *s = settings();
  // A second start is refused, since storing null over a default already set would lose the
  // module's use of it.
  if (!s || s->refinements_up) return KI_STATUS_BAD_ARGUMENT;
  s->default_refinement.store(nullptr);
  s->view_independent.store(0);
  s->refinements_up = true;
  return KI_STATUS_OK;
}

KtStatus KvPurgeFacetRefinements() noexcept {
  kv_fa_settings *s = settings();
  // There is nothing to discard here; the call only reports whether the refinements are up.
  return s && s->refinements_up ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

// The module's default gives its use back; holders keep theirs.
KtStatus KvTerminateFacetRefinements() noexcept {
  kv_fa_settings *s = settings();
  if (!s || !s->refinements_up) return KI_STATUS_BAD_ARGUMENT;
  KvFacetRefinementDelete(s->default_refinement.exchange(nullptr));
  // Allows a later start, which also resets the view-independent mode left as it is here.
  s->refinements_up = false;
  return KI_STATUS_OK;
}
