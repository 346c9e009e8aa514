/*
** Facet refinement records: creation with the faceter's built-in defaults,
** the creator's release, and the criteria set and read by number with typed
** values. Use counts are atomic: primitives holding a record may be copied
** and destroyed on render threads while its creator lets it go.
*/
#include <atomic>
#include <cassert>
#include <cmath>
#include <new>

#include "geometry/faceter/faceter_private.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// The built-in default: flatness 0.5, aspect ratio 4, levels 0 to 10.
constexpr KtDouble kDefaultFlatness = 0.5;
constexpr KtDouble kDefaultAspectRatio = 4.0;
constexpr KtNat16 kDefaultMaxLevel = 10;

struct Criterion {
  KtNat32 number;
  KtDouble _KtFacetRefinement::*real;  // null for a level
  KtNat16 _KtFacetRefinement::*level;
};
const Criterion kCriteria[] = {
    {KI_FACET_CRITERION_FLATNESS, &_KtFacetRefinement::flatness, nullptr},
    {KI_FACET_CRITERION_NORMAL_DEVIATION, &_KtFacetRefinement::norm_dev, nullptr},
    {KI_FACET_CRITERION_ASPECT_RATIO, &_KtFacetRefinement::aspect_ratio, nullptr},
    {KI_FACET_CRITERION_MIN_LEVEL, nullptr, &_KtFacetRefinement::min_level},
    {KI_FACET_CRITERION_MAX_LEVEL, nullptr, &_KtFacetRefinement::max_level},
};

const Criterion *find(KtNat32 number) noexcept {
  for (const Criterion &c : kCriteria)
    if (c.number == number) return &c;
  return nullptr;
}

KtStatus refuse(KtInt32 message, KtNat32 criterion, const KtFacetRefinement *refinement) noexcept {
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, message, KI_MODULE_FACETER);
  KiDiagnosticNat32(criterion);
  KiDiagnosticGenericPtr(refinement);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

bool live(const KtFacetRefinement *r) noexcept { return r && !(r->flags & KV_FA_DESTROYED); }

// A real from a finite double or float.
bool real_of(const KtData &cell, KtDouble *out) noexcept {
  if (cell.type == KI_TYPE_DOUBLE) *out = cell.value.f64;
  else if (cell.type == KI_TYPE_FLOAT) *out = cell.value.f32;
  else return false;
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

}  // namespace

void kv_fa_refinement_use(KtFacetRefinement *r) noexcept {
  if (r) std::atomic_ref<KtNat32>(r->uses).fetch_add(1, std::memory_order_relaxed);
}

void kv_fa_refinement_delete(KtFacetRefinement *r) noexcept {
  if (!r) return;
  const KtNat32 before = std::atomic_ref<KtNat32>(r->uses).fetch_sub(1, std::memory_order_acq_rel);
  assert(before > 0);  // every holder counted its use
  if (before == 1) {
    r->~_KtFacetRefinement();
    KiDeallocate(r);
  }
}

KtFacetRefinement *KiFacetRefinementCreate(void) noexcept {
  void *block = KiAllocate(sizeof(KtFacetRefinement));
  if (!block) return nullptr;
  auto *r = new (block) KtFacetRefinement{};
  r->flatness = kDefaultFlatness;
  r->aspect_ratio = kDefaultAspectRatio;
  r->flags = KV_FA_IN_USE_FLATNESS | KV_FA_IN_USE_ASPECT_RATIO | KV_FA_IN_USE_MAX_LEVEL;
  r->max_level = kDefaultMaxLevel;
  r->uses = 1;
  return r;
}

KtStatus KiFacetRefinementDestroy(KtFacetRefinement *r) noexcept {
  if (!r) return KI_STATUS_OK;
  if (r->flags & KV_FA_DESTROYED) return KI_STATUS_BAD_ARGUMENT;
  r->flags |= KV_FA_DESTROYED;
  kv_fa_refinement_delete(r);
  return KI_STATUS_OK;
}

KtStatus KiFacetRefinementSetCriterion(KtFacetRefinement *r, KtNat32 criterion, KtData *value) noexcept {
  const Criterion *c = find(criterion);
  if (!live(r) || !value || !c) return refuse(KV_FA_MSG_SET_CRITERION, criterion, r);
  if (c->real) {
    KtDouble real = 0;
    if (!real_of(*value, &real)) return refuse(KV_FA_MSG_SET_CRITERION, criterion, r);
    r->*c->real = real;
  } else {
    KtNat16 level = 0;
    if (!level_of(*value, &level)) return refuse(KV_FA_MSG_SET_CRITERION, criterion, r);
    r->*c->level = level;
  }
  r->flags |= KV_FA_EDITED;
  return KI_STATUS_OK;
}

KtStatus KiFacetRefinementGetCriterion(KtFacetRefinement *r, KtNat32 criterion, KtData *value) noexcept {
  const Criterion *c = find(criterion);
  if (!live(r) || !value || !c) return refuse(KV_FA_MSG_GET_CRITERION, criterion, r);
  *value = KtData{};
  if (c->real) {
    value->type = KI_TYPE_DOUBLE;
    value->value.f64 = r->*c->real;
  } else {
    value->type = KI_TYPE_NAT32;
    value->value.n32 = r->*c->level;
  }
  return KI_STATUS_OK;
}
