/*
** Two-dimensional texture spaces: one record that keeps a part per layout
** family for its whole life and the current family's methods, copied from
** that family's constant table when the kind changes family. Arguments go
** to the parts in a fixed order (replicated, transform, tile) until one
** takes them. Set up on one thread, then only read while shading.
*/
#include <cstring>

#include "kishader/texture/space2d_private.h"
#include "ki/memory.h"
#include "ki/status.h"

namespace {

// The replicated layouts' functions through the families' common types.
template <KtStatus (*F)(const KtReplLayout *, KtReplFilterState *, KtFloat *, KtFloat *, KtInt32 *, KtFloat *,
                        KtFloat *, KtFloat *, KtFloat *) noexcept>
KtStatus repl_transform(void *part, void *scratch, KtFloat *s, KtFloat *t, KtInt32 *e, KtFloat *ds, KtFloat *dt,
                        KtFloat *a, KtFloat *b) {
  // F is a template argument, so each layout gets a plain function whose address fits the method
  // table. The cast holds only while current points at the replicated part, which install sees to.
  return F(static_cast<const KtReplLayout *>(part), static_cast<KtReplFilterState *>(scratch), s, t, e, ds, dt, a, b);
}
void *repl_create() { return kv_si_repl_create(); }
KtStatus repl_destroy(void *p) { return kv_si_repl_destroy(static_cast<KtReplLayout *>(p)); }
KtStatus repl_reset(void *p) { return kv_si_repl_reset(static_cast<KtReplLayout *>(p)); }
KtStatus repl_filter(void *p, void *scratch) {
  return kv_si_repl_filter(static_cast<KtReplLayout *>(p), static_cast<KtReplFilterState *>(scratch));
}

// These adapters turn the untyped part back into the transform part; they are valid only with the
// pointer that install pairs with family 1.
void *tf2d_create() { return kv_si_tf2d_create(); }
KtStatus tf2d_destroy(void *p) { return kv_si_tf2d_destroy(static_cast<KtTransformLayout2D *>(p)); }
KtStatus tf2d_reset(void *p) { return kv_si_tf2d_reset(static_cast<KtTransformLayout2D *>(p)); }
KtStatus tf2d_matrix(void *p, void *scratch, KtFloat *s, KtFloat *t, KtInt32 *e, KtFloat *ds, KtFloat *dt,
                     KtFloat *a, KtFloat *b) {
  return kv_si_tf2d_matrix(static_cast<const KtTransformLayout2D *>(p), scratch, s, t, e, ds, dt, a, b);
}
KtStatus tf2d_filter(void *p, void *scratch) { return kv_si_tf2d_filter(static_cast<KtTransformLayout2D *>(p), scratch); }

// The same adapters for family 2, whose part is the tile record.
void *tile_create() { return kv_si_tile_create(); }
KtStatus tile_destroy(void *p) { return kv_si_tile_destroy(static_cast<KtTileLayout2D *>(p)); }
KtStatus tile_reset(void *p) { return kv_si_tile_reset(static_cast<KtTileLayout2D *>(p)); }
KtStatus tile_shift(void *p, void *scratch, KtFloat *s, KtFloat *t, KtInt32 *e, KtFloat *ds, KtFloat *dt, KtFloat *a,
                    KtFloat *b) {
  return kv_si_tile_shift(static_cast<const KtTileLayout2D *>(p), scratch, s, t, e, ds, dt, a, b);
}
KtStatus tile_filter(void *p, void *scratch) { return kv_si_tile_filter(static_cast<KtTileLayout2D *>(p), scratch); }

// By family; the replicated family's transform is the kind's layout.
constexpr KvSiSpaceMethods kFamilies[3] = {
    {repl_create, repl_destroy, repl_reset, repl_transform<kv_si_repl_squares>, repl_filter},
    {tf2d_create, tf2d_destroy, tf2d_reset, tf2d_matrix, tf2d_filter},
    {tile_create, tile_destroy, tile_reset, tile_shift, tile_filter},
};
// Indexed by kind - 1, for kinds 1 to 4 only; kind 3 picks entry 2, the floorboards.
constexpr KvSiSpaceTransform kLayouts[4] = {
    repl_transform<kv_si_repl_squares>, repl_transform<kv_si_repl_herringbone>,
    repl_transform<kv_si_repl_floorboards>, repl_transform<kv_si_repl_ladder>};

// Methods and current part change together, because a method casts its part without any check. The
// parts must exist before the call. For family 0 the transform becomes squares again, so a caller
// wanting another layout writes it afterwards. The kind is left to the caller.
void install(KtTextureSpace2D *space, KtNat32 family) noexcept {
  const KvSiSpaceMethods &m = kFamilies[family];
  space->create = m.create, space->destroy = m.destroy, space->reset = m.reset;
  space->transform = m.transform, space->filter = m.filter;
  space->family = family;
  space->current = family == 0 ? static_cast<void *>(space->replicated)
                   : family == 1 ? static_cast<void *>(space->transform_part)
                                 : static_cast<void *>(space->tile_part);
}

// Accepts a partly built set: null parts are skipped, so the failure paths of create and copy can
// share it.
void free_parts(KtReplLayout *r, KtTransformLayout2D *f, KtTileLayout2D *t) noexcept {
  if (r) kv_si_repl_destroy(r);
  if (f) kv_si_tf2d_destroy(f);
  if (t) kv_si_tile_destroy(t);
}

}  // namespace

// Counts holders beyond the first, so a new space stands at 0. The result is the new count, or 0
// for a null space.
KtInt32 kv_si_increment_texturespace2d_ref_count(KtTextureSpace2D *space) noexcept {
  return space ? ++space->extra_references : 0;
}

// Only lowers the count; the space is freed by KiTextureSpace2DDestroy alone.
KtInt32 kv_si_decrement_texturespace2d_ref_count(KtTextureSpace2D *space) noexcept {
  return space ? --space->extra_references : 0;
}

extern "C" {

KtTextureSpace2D *KiTextureSpace2DCreate() noexcept {
  auto *space = static_cast<KtTextureSpace2D *>(KiAllocate(sizeof(KtTextureSpace2D)));
  if (!space) return nullptr;
  // Clearing first gives the count its start of 0 and makes family 0 agree with the install below.
  std::memset(space, 0, sizeof *space);
  space->replicated = kv_si_repl_create();
  space->transform_part = kv_si_tf2d_create();
  space->tile_part = kv_si_tile_create();
  // All three parts are made at once, whatever the kind, since arguments are offered to parts of
  // families not in use. If one is missing, the others are released with the record.
  if (!space->replicated || !space->transform_part || !space->tile_part) {
    free_parts(space->replicated, space->transform_part, space->tile_part);
    KiDeallocate(space);
    return nullptr;
  }
  // Must follow the creation of the parts, as it copies the replicated pointer into current.
  install(space, 0);
  space->kind = KI_TEXTURE_SPACE_2D_SQUARES;
  return space;
}

KtStatus KiTextureSpace2DSetArg(KtTextureSpace2D *space, KtNat32 id, const KtData *value) noexcept {
  if (!space || !space->current || !value) return kKvSiSpaceMissing;
  // The kind is checked in full before anything changes, so a bad one leaves the space as it was.
  // Kind 2 maps to family 0 with the herringbone layout, kind 5 to family 1 and kind 6 to family
  // 2.
  if (id == 1) {
    const KtNat32 kind = value->value.n32;
    if (value->type != KI_TYPE_ENUM || kind < 1 || kind > 6) return kKvSiSpaceMissing;
    const KtNat32 family = kind <= 4 ? 0 : kind == 5 ? 1 : 2;
    if (space->family != family) install(space, family);
    // Needed even when the family stays the same: going from kind 1 to kind 4 skips install and
    // changes just this pointer.
    if (family == 0) space->transform = kLayouts[kind - 1];
    space->kind = kind;
  }
  // The kind argument also goes on to the parts, after the record has taken it. The first part to
  // return 0 ends the search, so later parts never see that argument.
  if (kv_si_repl_set_arg(space->replicated, id, value) == 0) return KI_STATUS_OK;
  if (kv_si_tf2d_set_arg(space->transform_part, id, value) == 0) return KI_STATUS_OK;
  if (kv_si_tile_set_arg(space->tile_part, id, value) == 0) return KI_STATUS_OK;
  return kKvSiSpaceRefused;
}

KtStatus KiTextureSpace2DGetArg(const KtTextureSpace2D *space, KtNat32 id, KtData *value) noexcept {
  if (!space || !value) return kKvSiSpaceMissing;
  // Answered from the record, so the parts' own kind fields are not consulted.
  if (id == 1) {
    std::memset(value, 0, sizeof *value);
    value->type = KI_TYPE_ENUM;
    value->value.n32 = space->kind;
    return KI_STATUS_OK;
  }
  if (kv_si_repl_get_arg(space->replicated, id, value) == 0) return KI_STATUS_OK;
  if (kv_si_tf2d_get_arg(space->transform_part, id, value) == 0) return KI_STATUS_OK;
  if (kv_si_tile_get_arg(space->tile_part, id, value) == 0) return KI_STATUS_OK;
  // An id that no part knows gives the missing status here, whereas setting one gives the refused
  // status.
  return kKvSiSpaceMissing;
}

// Resets the current part only. Setting an argument does not call this, so values a part derives
// in its reset, such as the tile margin, stay old until the caller resets again.
KtStatus KiTextureSpace2DReset(KtTextureSpace2D *space) noexcept {
  if (!space || !space->reset || !space->current) return kKvSiSpaceMissing;
  return space->reset(space->current);
}

KtStatus KiTextureSpace2DTransform(KtTextureSpace2D *space, KtFloat *s, KtFloat *t, KtInt32 *element, KtFloat *ds,
                                   KtFloat *dt, KtFloat *dPds, KtFloat *dPdt) noexcept {
  if (!space || !space->current || !space->transform) return kKvSiSpaceMissing;
  // The common placement without the calls through the family's table.
  if (space->transform == tf2d_matrix && s && t)
    if (const auto *part = static_cast<const KtTransformLayout2D *>(space->current); kv_si_tf2d_plain(part)) {
      // This path reports element 0 itself and leaves dPds and dPdt untouched.
      if (element) *element = 0;
      kv_si_tf2d_scale_translate(part, s, t, ds, dt);
      return KI_STATUS_OK;
    }
  return space->transform(space->current, nullptr, s, t, element, ds, dt, dPds, dPdt);
}

KtStatus KiTextureSpace2DFilter(KtTextureSpace2D *space) noexcept {
  if (!space || !space->current || !space->filter) return kKvSiSpaceRefused;
  return space->filter(space->current, nullptr);
}

KtTextureSpace2D *KiTextureSpace2DCopy(const KtTextureSpace2D *space) noexcept {
  if (!space) return nullptr;
  auto *copy = static_cast<KtTextureSpace2D *>(KiAllocate(sizeof(KtTextureSpace2D)));
  if (!copy) return nullptr;
  *copy = *space;
  // The record copy brought over the source's part pointers, so each must be replaced before
  // anything is freed. Every step runs only if the one before succeeded, so testing the tile part
  // alone covers all three.
  copy->replicated = kv_si_repl_copy(space->replicated);
  copy->transform_part = copy->replicated ? kv_si_tf2d_copy(space->transform_part) : nullptr;
  copy->tile_part = copy->transform_part ? kv_si_tile_copy(space->tile_part) : nullptr;
  if (!copy->tile_part) {
    free_parts(copy->replicated, copy->transform_part, nullptr);
    KiDeallocate(copy);
    return nullptr;
  }
  // Saved because install would put squares back: a copy of a kind 4 space would still report kind
  // 4 but lose its ladder layout.
  const KvSiSpaceTransform transform = space->transform;
  install(copy, space->family);
  copy->transform = transform;  // the replicated kind's own layout
  return copy;
}

KtStatus KiTextureSpace2DDestroy(KtTextureSpace2D *space) noexcept {
  if (!space) return KI_STATUS_OK;
  // With a count of 2, two calls just lower it and the third frees the space.
  if (space->extra_references > 0) {
    --space->extra_references;
    return KI_STATUS_OK;
  }
  KtStatus status = KI_STATUS_OK;
  // A failure here returns before the other parts are touched. Freed parts have their fields
  // cleared, because the record outlives a failure and a repeated call must not free them twice.
  if (kv_si_tile_destroy(space->tile_part)) return kKvSiSpaceMissing;
  space->tile_part = nullptr;
  if (kv_si_tf2d_destroy(space->transform_part)) status = kKvSiSpaceMissing;
  else space->transform_part = nullptr;
  if (kv_si_repl_destroy(space->replicated)) status = kKvSiSpaceMissing;
  else space->replicated = nullptr;
  // The record goes last, and only once every part is gone, so after a failure the caller still
  // holds it.
  if (status == KI_STATUS_OK) KiDeallocate(space);
  return status;
}

}  // extern "C"
