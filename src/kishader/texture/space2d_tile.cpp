/*
** The tile part of the 2D texture spaces (kind 6): rows (or columns) of a
** tiled texture shifted by whole multiples of a shift, the coordinate
** across them squeezed by a margin of two texels so that lookups stay off
** the neighbouring row. Read only while shading.
*/
#include <cmath>
#include <cstring>

#include "kishader/texture/space2d_private.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

// Shifts the coordinate `along` by whole rows of `across`; the row index
// is a floor in double, so huge coordinates cannot overflow it.
void shift_rows(KtFloat *across, KtFloat *along, KtFloat margin, KtFloat shift) noexcept {
  // Floor, unlike truncation, also keeps the fraction within the row for negative values: -0.25
  // lies in row -1 at 0.75. With margin 0.1 and shift 0.5, across 2.25 becomes 0.1 + 0.8 * 0.25 +
  // 2 = 2.3, and along grows by 1.
  const double k = std::floor(double(*across));
  *across = KtFloat(margin + (1 - 2 * margin) * (*across - k) + k);
  *along = KtFloat(*along + k * shift);
}

}  // namespace

// The part starts zeroed, with both inverse factors 0, so ids 16 and 17 must be set before
// coordinates are shifted.
KtTileLayout2D *kv_si_tile_create() noexcept {
  auto *p = static_cast<KtTileLayout2D *>(KiAllocate(sizeof(KtTileLayout2D)));
  if (p) std::memset(p, 0, sizeof *p);
  return p;
}

// The texture pointer is shared with the source; destroying a part does not release the texture.
KtTileLayout2D *kv_si_tile_copy(const KtTileLayout2D *part) noexcept {
  if (!part) return nullptr;
  KtTileLayout2D *p = kv_si_tile_create();
  if (p) *p = *part;
  return p;
}

KtStatus kv_si_tile_destroy(KtTileLayout2D *part) noexcept {
  KiDeallocate(part);
  return KI_STATUS_OK;
}

KtStatus kv_si_tile_set_arg(KtTileLayout2D *p, KtNat32 id, const KtData *v) noexcept {
  if (!p) return kKvSiSpaceRefused;
  switch (id) {
    case 1:
      // The cell's type is not tested here; KiTextureSpace2DSetArg has already done so for calls
      // through a space.
      if (v->value.n32 != KI_TEXTURE_SPACE_2D_TILE) return kKvSiSpaceNotMine;
      p->kind = KI_TEXTURE_SPACE_2D_TILE;
      return KI_STATUS_OK;
    case 13:
      if (v->type != KI_TYPE_POINTER) return kKvSiSpaceRefused;
      p->texture = static_cast<KtTexture *>(v->value.ptr);
      return KI_STATUS_OK;
    case 14:
      if (v->type != KI_TYPE_ENUM) return kKvSiSpaceNotMine;
      p->direction = v->value.n32;
      return KI_STATUS_OK;
    case 15:
      if (v->type != KI_TYPE_FLOAT) return kKvSiSpaceNotMine;
      p->shift = v->value.f32;
      return KI_STATUS_OK;
    // The reciprocal is stored, so shading multiplies coordinates: 4 is kept as 0.25.
    case 16:
    case 17:
      if (v->type != KI_TYPE_FLOAT) return kKvSiSpaceNotMine;
      if (!(std::fabs(v->value.f32) >= 1e-6f)) return kKvSiSpaceTooSmall;  // NaN too
      (id == 16 ? p->inverse_scale : p->inverse_aspect) = 1.0f / v->value.f32;
      return KI_STATUS_OK;
    default:
      return kKvSiSpaceNotMine;
  }
}

KtStatus kv_si_tile_get_arg(const KtTileLayout2D *p, KtNat32 id, KtData *v) noexcept {
  if (!p) return kKvSiSpaceRefused;
  switch (id) {
    case 1: *v = kv_cell_enum(p->kind); break;
    case 13: *v = kv_cell_pointer(KI_TYPE_POINTER, p->texture); break;
    case 14: *v = kv_cell_enum(p->direction); break;
    case 15: *v = kv_cell_float(p->shift); break;
    case 16: *v = kv_cell_float(p->inverse_scale); break;
    case 17: *v = kv_cell_float(p->inverse_aspect); break;
    default: return kKvSiSpaceNotMine;
  }
  return KI_STATUS_OK;
}

// Derives the margin from the texture and direction, so it must run again after either changes. A
// part of another kind is left alone.
KtStatus kv_si_tile_reset(KtTileLayout2D *p) noexcept {
  if (!p) return kKvSiSpaceRefused;
  if (p->kind != KI_TEXTURE_SPACE_2D_TILE) return KI_STATUS_OK;
  p->margin = 0;
  if (!p->texture) return kKvSiSpaceMissing;
  if (p->direction == 1 || p->direction == 2) {
    KtData size{};
    // Rows take the texture's property 1 and columns property 0: a size of 512 gives 2 / 512 =
    // 0.00390625. A failed query leaves the margin 0.
    if (KiTexturePropertyGet(p->texture, p->direction == 1 ? 1 : 0, &size) == 0 && size.value.n32 > 2)
      p->margin = 2.0f / KtFloat(size.value.n32);
  }
  // Clearing the direction makes the shift function skip shift_rows, and with it the margin
  // squeeze.
  if (std::fabs(p->shift) < 1e-6f) p->direction = 0;
  return KI_STATUS_OK;
}

KtStatus kv_si_tile_shift(const KtTileLayout2D *p, void *, KtFloat *s, KtFloat *t, KtInt32 *, KtFloat *ds, KtFloat *dt,
                          KtFloat *, KtFloat *) noexcept {
  if (!p) return kKvSiSpaceNoTile;
  if (!s || !t) return kKvSiSpaceRefused;
  *s *= p->inverse_scale * p->inverse_aspect;
  *t *= p->inverse_scale;
  // The lengths are divided by the factors that multiplied the coordinates, and only when both are
  // given.
  if (ds && dt) *ds /= p->inverse_scale * p->inverse_aspect, *dt /= p->inverse_scale;
  // Runs after the scaling, since the row index is the floor of the scaled coordinate. Direction 1
  // finds rows in t and moves s; direction 2 does the reverse.
  if (p->direction == 1) shift_rows(t, s, p->margin, p->shift);
  else if (p->direction == 2) shift_rows(s, t, p->margin, p->shift);
  return KI_STATUS_OK;
}

// Does nothing, but the table needs an entry: KiTextureSpace2DFilter refuses a space whose filter
// is null.
KtStatus kv_si_tile_filter(KtTileLayout2D *, void *) noexcept { return KI_STATUS_OK; }
