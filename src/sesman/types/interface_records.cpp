/*
** Least layers of the records the content interfaces write: the
** orientation record's reset, the material scale update and the light
** studio's update (refusal of a null studio only, until its type keeps a
** record). Any thread; each call touches only the record it is given.
*/
#include "sesman/types/interface_records.h"

#include <cmath>

namespace {

constexpr KtNat32 kOrientations = 6, kScaleTypes = 4;
constexpr KtDouble kScaleTolerance = 0.00001;

void set3(KtFloat *v, KtFloat x, KtFloat y, KtFloat z) noexcept { v[0] = x, v[1] = y, v[2] = z; }

}  // namespace

KtStatus kv_sn_orient_initialise(KvSnOrientation *r, KtNat32 orientation, KtNat32 scale_type) noexcept {
  if (!r || orientation >= kOrientations || scale_type >= kScaleTypes) return KI_STATUS_BAD_ARGUMENT;
  *r = KvSnOrientation{};
  const KtFloat sign = orientation % 2 ? -1.0f : 1.0f;
  const KtNat32 axis = orientation / 2;  // 0 x, 1 y, 2 z
  r->up[axis] = sign;
  r->forward[(axis + 1) % 3] = 1.0f;  // any axis at right angles to up
  set3(r->scale, 1, 1, 1);
  r->orientation = orientation;
  r->scale_type = scale_type;
  return KI_STATUS_OK;
}

KtStatus kv_sn_material_update_from_interface(KvSnMaterialData *data, KtDouble scale) noexcept {
  if (!data) return KI_STATUS_BAD_ARGUMENT;
  if (std::fabs(scale - data->scale) > kScaleTolerance * std::fabs(data->scale)) {
    data->scale = scale;
    data->changes |= KV_SN_MATERIAL_SCALE_CHANGED;
  }
  return KI_STATUS_OK;
}

KtStatus kv_sn_light_studio_update_from_interface(KtEntity studio, const KvSnOrientation *, KtDouble, KtNat32,
                                                  KtNat32, KtNat32, KtNat32) noexcept {
  return studio ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}
