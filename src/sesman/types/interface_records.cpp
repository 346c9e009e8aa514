/*
** The material scale update the material interface pushes, a least layer
** until the material type arrives. Touches only what it is given.
*/
#include "sesman/types/interface_records.h"

#include <cmath>

namespace {

constexpr KtDouble kScaleTolerance = 0.00001;

}  // namespace

KtStatus kv_sn_material_update_from_interface(KvSnMaterialData *data, KtDouble scale) noexcept {
  if (!data) return KI_STATUS_BAD_ARGUMENT;
  if (std::fabs(scale - data->scale) > kScaleTolerance * std::fabs(data->scale)) {
    data->scale = scale;
    data->changes |= KV_SN_MATERIAL_SCALE_CHANGED;
  }
  return KI_STATUS_OK;
}

