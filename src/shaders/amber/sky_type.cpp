/*
** Sky types of the Amber library: four floats (pressure, aerosol optical
** depth, alpha, cloudiness) read and set by argument number 1-4 as KtFloat
** cells, each kept within its range; a copy is a new record sharing nothing. A sky type is a plain heap record
** that needs no module state.
*/
#include <cstring>

#include "ki/memory.h"
#include "ki/sky_type.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

struct Argument {
  KtFloat _KtSkyType::*field;
  KtFloat minimum;
  KtFloat maximum;  // no upper bound when below the minimum
};

// Argument n is kArguments[n - 1].
const Argument kArguments[] = {
    {&_KtSkyType::cloudiness, 0.0f, 1.0f},
    {&_KtSkyType::aod, 0.0f, -1.0f},
    {&_KtSkyType::alpha, 0.0f, -1.0f},
    {&_KtSkyType::pressure, 0.0f, 2000.0f},
};

const Argument *argument_of(KtNat32 n) {
  return n >= KI_SKY_ARG_CLOUDINESS && n <= KI_SKY_ARG_PRESSURE ? &kArguments[n - 1] : nullptr;
}

}  // namespace

KtSkyType KiSkyTypeCreate(void) noexcept {
  auto sky = static_cast<KtSkyType>(KiAllocate(sizeof(struct _KtSkyType)));
  if (sky) KiSkyTypeSetDefault(sky);
  return sky;
}

KtSkyType KiSkyTypeCopy(KtSkyType sky) noexcept {
  if (!sky) return nullptr;
  KtSkyType copy = KiSkyTypeCreate();
  if (copy) *copy = *sky;
  return copy;
}

KtStatus KiSkyTypeDestroy(KtSkyType sky) noexcept {
  if (!sky) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(sky);
  return KI_STATUS_OK;
}

KtStatus KiSkyTypeSetDefault(KtSkyType sky) noexcept {
  if (!sky) return KI_STATUS_BAD_ARGUMENT;
  sky->pressure = KI_SKY_DEFAULT_PRESSURE;
  sky->aod = KI_SKY_DEFAULT_AOD;
  sky->alpha = KI_SKY_DEFAULT_ALPHA;
  sky->cloudiness = KI_SKY_DEFAULT_CLOUDINESS;
  return KI_STATUS_OK;
}

KtStatus KiSkyTypeGetArg(KtSkyType sky, KtNat32 argument, KtData *value) noexcept {
  const Argument *a = argument_of(argument);
  if (!sky || !value || !a) return KI_STATUS_BAD_ARGUMENT;
  *value = kv_cell_float(sky->*(a->field));
  return KI_STATUS_OK;
}

KtStatus KiSkyTypeSetArg(KtSkyType sky, KtNat32 argument, const KtData *value) noexcept {
  const Argument *a = argument_of(argument);
  if (!sky || !value || !a || value->type != KI_TYPE_FLOAT) return KI_STATUS_BAD_ARGUMENT;
  const KtFloat v = value->value.f32;
  // Written so that NaN fails both tests.
  if (!(v >= a->minimum)) return KI_STATUS_BAD_ARGUMENT;
  if (a->maximum >= a->minimum && !(v <= a->maximum)) return KI_STATUS_BAD_ARGUMENT;
  sky->*(a->field) = v;
  return KI_STATUS_OK;
}
