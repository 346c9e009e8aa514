/*
** Units: the eleven lengths a model unit may stand for, the current units
** and the optional display units. The scale functions convert lengths and
** areas to metres through the current units. Module-wide and unlocked:
** units are chosen while the scene is set up.
*/
#include <cmath>

#include "geometry/model/model_private.h"
#include "ki/memory.h"

namespace {

constexpr KtNat32 kHeader = 0x1100;

constexpr _KtUnits kTable[] = {
    {kHeader, 0, "inches", 0.0254f, 39.370079f, 0.00064516f, 1550.0031f},
    {kHeader, 1, "feet", 0.3048f, 3.2808399f, 0.09290304f, 10.763910f},
    {kHeader, 2, "yards", 0.9144f, 1.0936133f, 0.83612734f, 1.1959901f},
    {kHeader, 3, "miles", 1609.344f, 0.00062137120f, 2.589988e6f, 3.8610216e-7f},
    {kHeader, 4, "millimetres", 0.001f, 1000.0f, 1e-6f, 1e6f},
    {kHeader, 5, "centimetres", 0.01f, 100.0f, 1e-4f, 1e4f},
    {kHeader, 6, "metres", 1.0f, 1.0f, 1.0f, 1.0f},
    {kHeader, 7, "kilometres", 1000.0f, 0.001f, 1e6f, 1e-6f},
    {kHeader, 12, "micrometres", 1e-6f, 1e6f, 1e-12f, 1e12f},
    {kHeader, 11, "nanometres", 1e-9f, 1e9f, 1e-18f, 1e18f},
    {kHeader, 33, "application defined", 0.0f, 0.0f, 0.0f, 0.0f},
};

_KtUnits *find(KtNat32 id) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !v->units) return nullptr;
  for (KtNat32 i = 0; i < v->units_count; ++i)
    if (v->units[i].id == id) return &v->units[i];
  return nullptr;
}

KtUnits scale(KtFloat *value, KtFloat _KtUnits::*factor) noexcept {
  kv_pg_vars *v = kv_pg_module();
  _KtUnits *u = v ? v->current_units : nullptr;
  if (u && value) *value *= u->*factor;
  return u;
}

void metres() noexcept { kv_pg_module()->current_units = find(KI_GEOMETRY_UNITS_METRES); }

}  // namespace

KtStatus kv_pg_units_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  v->units = static_cast<_KtUnits *>(KiAllocate(sizeof kTable));
  if (!v->units) return KI_STATUS_NO_MEMORY;
  std::memcpy(static_cast<void *>(v->units), kTable, sizeof kTable);
  v->units_count = std::size(kTable);
  v->display_units = nullptr;
  metres();
  return v->current_units ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_pg_units_stop() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  KiDeallocate(v->units);
  v->units = v->current_units = v->display_units = nullptr;
  v->units_count = 0;
  return KI_STATUS_OK;
}

KtStatus kv_pg_get_units(KiUnitsId id, KtUnits *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  kv_pg_vars *v = kv_pg_module();
  *out = id == KI_GEOMETRY_UNITS_CURRENT ? (v ? v->current_units : nullptr) : find(id);
  return *out ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_pg_units_select(KiUnitsId id) noexcept {
  _KtUnits *u = id == KI_GEOMETRY_UNITS_CURRENT ? nullptr : find(id);
  if (!u) {
    kv_pg_diagnostic(KI_STATUS_WARNING, KI_GEOMETRY_MSG_UNKNOWN_UNITS);
    metres();
    return KI_STATUS_WARNING;
  }
  kv_pg_module()->current_units = u;
  return KI_STATUS_OK;
}

KtStatus kv_pg_units_set_scale(KtFloat s) noexcept {
  // Not a number is as unusable as a scale too small to be a length.
  if (!(s >= 1e-6f)) {
    kv_pg_diagnostic(KI_STATUS_WARNING, KI_GEOMETRY_MSG_SCALE_TOO_SMALL);
    metres();
    return KI_STATUS_WARNING;
  }
  _KtUnits *u = find(KI_GEOMETRY_UNITS_CUSTOM);
  if (!u) return KI_STATUS_BAD_ARGUMENT;
  u->linear = s;
  u->inverse_linear = 1.0f / s;
  u->square = s * s;
  u->inverse_square = 1.0f / (s * s);
  kv_pg_module()->current_units = u;
  return KI_STATUS_OK;
}

KtUnits KiUnitsLinearScale(KtFloat *value) noexcept { return scale(value, &_KtUnits::linear); }
KtUnits KiUnitsInverseLinearScale(KtFloat *value) noexcept { return scale(value, &_KtUnits::inverse_linear); }
KtUnits KiUnitsSquareScale(KtFloat *value) noexcept { return scale(value, &_KtUnits::square); }
KtUnits KiUnitsInverseSquareScale(KtFloat *value) noexcept { return scale(value, &_KtUnits::inverse_square); }

KtStatus KiUnitsGetArg(KiUnitsId id, KtNat32 which, void *, KtData *cell) noexcept {
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  KtUnits u = nullptr;
  const KtStatus status = kv_pg_get_units(id, &u);
  if (u && which <= 1) {
    cell->type = KI_TYPE_FLOAT;
    cell->value.f32 = which == 0 ? u->linear : u->inverse_linear;
  }
  return status;
}
